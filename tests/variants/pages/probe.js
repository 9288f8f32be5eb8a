// A packaged script: loads only from the app's own host.
window.kivoProbeLoaded = true;
