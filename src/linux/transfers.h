// The download command's transfers on worker threads of their own: each
// runs the core transfer with the calling web view's cookies, which the
// worker asks the UI thread for before every request, and hands its outcome
// back to the UI thread.
#pragma once

#include <string>
#include <vector>

#include "core/download.h"

#include "core/download_transfer.h"
#include "core/ports.h"

namespace kivo {

class WindowRegistry;

// Runs `job` on a worker thread with the cookies of the web view `label`;
// `done` runs on the UI thread with that window, or null when it has gone.
void start_transfer(WindowRegistry& windows, std::string label, TransferJob job, WindowPort::TransferDone done);

// The cookies that the web view `label` holds for `url`, read on the UI
// thread for a worker thread, which waits for them; none when the window is
// gone or the app is stopping. Never call it on the UI thread.
std::vector<CookieRecord> window_cookies(WindowRegistry& windows, const std::string& label, const Url& url);

// The proxy_url that the app's own requests on a page's behalf take
// (download_file transfers, notification icons): the configuration's, which
// the web view has through its data manager. Set once at start-up, before
// any window exists; read from any thread after that.
void set_page_request_proxy(std::string proxy_url);
const std::string& page_request_proxy();

// Asks running transfers to stop and waits a little for them to remove
// their partial files. Called when the event loop has ended.
void stop_downloads();

}  // namespace kivo
