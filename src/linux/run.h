// The app's entry point, declared without any GTK or WebKit header so that
// `main` compiles in a moment.
#pragma once

namespace kivo {

// Reads the app's payload from this executable, then parses its documents,
// runs start-up and the event loop; returns the process exit status.
int run_app();

}  // namespace kivo
