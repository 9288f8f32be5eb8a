#include "linux/transfers.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/download.h"
#include "linux/app_window.h"
#include "linux/cookies.h"
#include "glib/gutil.h"
#include "linux/window_registry.h"

namespace kivo {

namespace {

// Runs `task` on the UI thread (the default main context). Safe from any
// thread; the task, and everything it owns, is also destroyed there.
void post_to_ui(std::function<void()> task) { run_idle(std::move(task), G_PRIORITY_DEFAULT); }

// Threads still running, and the request to stop them at exit. Never
// destroyed: a worker may outlive the event loop by a moment.
struct Workers {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  std::atomic<bool> stopping{false};
};

Workers& workers() {
  static Workers* state = new Workers();
  return *state;
}

std::string& proxy_url_of_requests() {
  static std::string* proxy_url = new std::string();
  return *proxy_url;
}

// One cookie read, handed from the worker to the UI thread and back.
struct CookieRead {
  WindowRegistry* windows = nullptr;
  std::string label;
  std::string uri;
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::vector<CookieRecord> cookies;

  void finish(std::vector<CookieRecord> value) {
    std::lock_guard lock(mutex);
    cookies = std::move(value);
    done = true;
    ready.notify_all();
  }
};

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<CookieRead>> read = unbox<std::shared_ptr<CookieRead>>(data);
  GError* error = nullptr;
  GList* cookies =
      webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  take_error(error);
  std::vector<CookieRecord> records;
  for (GList* item = cookies; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    const char* name = soup_cookie_get_name(cookie);
    const char* value = soup_cookie_get_value(cookie);
    records.push_back({name ? name : "", value ? value : "", same_site_of(cookie)});
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  (*read)->finish(std::move(records));
}

// The cookies that the web view `label` holds for `url`. Blocks the worker
// until the UI thread has read the web view's cookie store; none when the
// window is gone, the store has none, or the app is stopping.
std::vector<CookieRecord> cookies_for(WindowRegistry& windows, const std::string& label, const Url& url) {
  auto read = std::make_shared<CookieRead>();
  read->windows = &windows;
  read->label = label;
  read->uri = url.href();
  post_to_ui([read] {
    AppWindow* window = read->windows->find(read->label);
    if (!window) {
      read->finish({});
      return;
    }
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(window->view());
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data);
    webkit_cookie_manager_get_cookies(manager, read->uri.c_str(), nullptr, on_cookies,
                                      box(read));
  });
  std::unique_lock lock(read->mutex);
  while (!read->done) {
    if (workers().stopping.load()) return {};
    read->ready.wait_for(lock, std::chrono::milliseconds(200));
  }
  return read->cookies;
}

using Done = WindowPort::TransferDone;

void worker(WindowRegistry* windows, std::string label, TransferJob job, Done* done) {
  TransferOutcome outcome;
  try {
    const CookieLookup cookies = [windows, &label](const Url& url) {
      return cookies_for(*windows, label, url);
    };
    outcome = run_transfer(job, cookies, log_line, &workers().stopping);
  } catch (const std::exception& e) {
    outcome.error = std::string("Download failed: ") + e.what();
    outcome.toast = DownloadMessage::Failed;
  }
  // `done` holds the page's reply, which must be settled and released on
  // the UI thread.
  // The window is looked up again there: it may have gone meanwhile.
  post_to_ui([windows, label, done, outcome = std::move(outcome)] {
    std::unique_ptr<Done> owned(done);
    (*owned)(outcome, windows->find(label));
  });
  Workers& state = workers();
  std::lock_guard lock(state.mutex);
  --state.running;
  state.idle.notify_all();
}

}  // namespace

std::vector<CookieRecord> window_cookies(WindowRegistry& windows, const std::string& label, const Url& url) {
  return cookies_for(windows, label, url);
}

void set_page_request_proxy(std::string proxy_url) { proxy_url_of_requests() = std::move(proxy_url); }

const std::string& page_request_proxy() { return proxy_url_of_requests(); }

void start_transfer(WindowRegistry& windows, std::string label, TransferJob job, Done done) {
  job.proxy_url = page_request_proxy();
  auto owned = std::make_unique<Done>(std::move(done));
  Workers& state = workers();
  {
    std::lock_guard lock(state.mutex);
    ++state.running;
  }
  try {
    std::thread(worker, &windows, label, std::move(job), owned.get()).detach();
    owned.release();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(state.mutex);
      --state.running;
    }
    TransferOutcome outcome;
    outcome.error = std::string("Failed to start the download: ") + e.what();
    outcome.toast = DownloadMessage::Failed;
    (*owned)(outcome, windows.find(label));
  }
}

void stop_downloads() {
  Workers& state = workers();
  state.stopping = true;
  std::unique_lock lock(state.mutex);
  // Long enough for a transfer to notice and remove its partial file; a
  // stuck connect does not hold up the exit for longer.
  state.idle.wait_for(lock, std::chrono::seconds(5), [&] { return state.running == 0; });
}

}  // namespace kivo
