// Desktop emulation for page-script tests: the platform the page scripts
// read (navigator.userAgentData, navigator.platform) and, when given, the
// user-agent string. Headless Chromium reports Linux; other desktops are
// emulated by overriding the getters on Navigator.prototype, before the
// page loads or, for the scripts' call-time tests, in the running page.

// Platform strings as the engines report them.
export const PLATFORMS = Object.freeze({
  linux: 'Linux x86_64',
  windows: 'Win32',
  mac: 'MacIntel',
});

export const MAC_USER_AGENT =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';

// Runs in the page: no user-agent data (as in WebKitGTK), so that the
// platform string decides.
export function overridePlatformInPage({ platform, userAgent = null, userAgentData = null }) {
  const define = (name, value) => Object.defineProperty(Navigator.prototype, name, {
    get: () => value, configurable: true,
  });
  define('userAgentData', userAgentData === null ? undefined : { platform: userAgentData });
  define('platform', platform);
  if (userAgent !== null) define('userAgent', userAgent);
}

// For every document the page loads from now on.
export async function emulatePlatform(page, options) {
  await page.addInitScript(overridePlatformInPage, options);
}
