// Downloads that the web views start by themselves (WebKit's
// download-started / decide-destination): each is steered into the download
// directory under a name reserved for it, with toasts in the page.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "core/result.h"

namespace kivo {

class WindowRegistry;
struct KivoConfig;

// Steers every download the web views of `context` start into the download
// directory of `config` under a free name, with the messages in the page of
// a window of `windows`. Called once, where the context is created; both
// live as long as the context.
void attach_download_handler(WebKitWebContext* context, WindowRegistry& windows, const KivoConfig& config);

// The download directory of `config`, with the XDG downloads folder as the
// default ($HOME/Downloads when the desktop names none).
Result<std::filesystem::path> download_directory(const KivoConfig& config);

// Evaluates a toast script in `view`'s page; failures are logged.
void show_toast_in(WebKitWebView* view, const std::string& script);

}  // namespace kivo
