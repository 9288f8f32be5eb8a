// The app's entry point, declared without any GTK or WebKit header so that
// `main` compiles in a moment.
#pragma once

#include "linux/embedded.h"

namespace kivo {

// Parses the documents, runs start-up and the event loop; returns the
// process exit status.
int run_app(const embedded::Documents& documents);

}  // namespace kivo
