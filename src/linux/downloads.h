// Downloads on Linux: the web view's own downloads (WebKit's
// download-started / decide-destination), the worker threads of the
// download command with the web view's cookies, toasts in pages, and
// revealing a file in the file manager.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/download_transfer.h"
#include "core/result.h"

namespace kivo {

class App;
struct KivoConfig;

// Steers every download the web views of `context` start into the download
// directory under a free name. Called once, where the context is created.
void attach_download_handler(WebKitWebContext* context, App& app);

// The download directory of `config`, with the XDG downloads folder as the
// default ($HOME/Downloads when the desktop names none).
Result<std::filesystem::path> download_directory(const KivoConfig& config);

// Evaluates a toast script in `view`'s page; failures are logged.
void show_toast_in(WebKitWebView* view, const std::string& script);

// Runs `job` on a worker thread; cookies come from the web view labelled
// `label` (read on the UI thread), `done` runs on the UI thread.
void start_download_thread(App& app, std::string label, TransferJob job,
                           std::function<void(TransferOutcome)> done);

// Asks running downloads to stop and waits a little for them to remove
// their partial files. Called when the event loop has ended.
void stop_downloads();

// org.freedesktop.FileManager1.ShowItems, falling back to opening the
// containing folder with the default handler.
void reveal_in_file_manager(const std::filesystem::path& file, std::function<void(Status)> done);

}  // namespace kivo
