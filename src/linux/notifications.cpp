/*
 * Shows desktop notifications over D-Bus through the org.freedesktop.Notifications service. Each
 * one passes through the same steps: its icon is settled (decoded from a data URL, read from the
 * cache or fetched, on a worker thread), the service's capabilities are known or have been asked
 * for, and then Notify is called, with a limit on the calls in flight. A Pending carries the
 * notification along these steps, while a shared State holds the queues, the tracked ids and the
 * subscriptions. Answers and signals reach State through weak pointers, so those that come after
 * the Notifier is gone stop there.
 */
#include "linux/notifications.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "core/hand_over.h"
#include "core/notification_rules.h"
#include "core/persistence.h"
#include "linux/desktop.h"
#include "linux/transfers.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Images go to the service as raw pixels: 128 px a side is 64 KiB per
// notification, which a burst of notifications must not multiply.
constexpr int kMaxIconSideShown = 128;
// Notify calls waiting for the service's answer at once; the others wait
// in the app (small: the request and a reference to its icon), so a slow
// service does not pile up serialised images in the process.
constexpr size_t kMaxNotifyInFlight = 8;
// Ids of this process's notifications that the service has not closed;
// the oldest are forgotten beyond this.
constexpr size_t kMaxTrackedIds = 4096;
// Also bounds how long an unanswered Notify can hold one of the kMaxNotifyInFlight places: after
// 10 s the call ends with an error and the place is given on.
constexpr int kCallTimeoutMs = 10000;

// GVariant strings must be UTF-8; page text is, but nothing here relies on it.
std::string valid_utf8(const std::string& text) {
  // With an explicit length, a NUL inside the text fails this check too. Callers pass the result
  // on as a C string, which such a NUL would cut short.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed.get();
}

// Builds the value of the image-data hint: width, height, row stride, alpha flag, bits per sample,
// channels, pixels. The 8 and 4 are constants, so the image must be 8-bit RGB; the alpha channel
// is added here if it is missing. The result is a floating variant that its first container takes
// over. A 128x128 image has rows of 512 bytes, 65536 bytes in all.
GVariant* image_data(GdkPixbuf* pixbuf) {
  GPtr<GdkPixbuf> rgba = gdk_pixbuf_get_has_alpha(pixbuf)
                             ? GPtr<GdkPixbuf>::ref(pixbuf)
                             : GPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int rowstride = gdk_pixbuf_get_rowstride(rgba.get());
  guint length = 0;
  // The library's own length is used because the last row may lack the padding of the others, so
  // height times rowstride can be more than the buffer holds.
  const guchar* pixels = gdk_pixbuf_get_pixels_with_length(rgba.get(), &length);
  // The variant keeps the pixels' image alive: it gets the reference.
  GVariant* data = g_variant_new_from_data(G_VARIANT_TYPE("ay"), pixels, length, TRUE,
                                           g_object_unref, rgba.release());
  return g_variant_new("(iiibii@ay)", width, height, rowstride, TRUE, 8, 4, data);
}

// Fits the longer side to kMaxIconSideShown and never enlarges: 512x128 has scale 0.25 and becomes
// 128x32. A smaller image comes back as a new reference to the same pixbuf, so the caller owns the
// result either way.
GPtr<GdkPixbuf> scaled_for_notification(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int longest = std::max(width, height);
  if (longest <= kMaxIconSideShown) return GPtr<GdkPixbuf>::ref(pixbuf);
  const double scale = static_cast<double>(kMaxIconSideShown) / longest;
  // A side must not shrink to 0: 1024x4 has scale 0.125, and 4 * 0.125 truncates to 0, so the
  // height is held at 1.
  return GPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(
      pixbuf, std::max(1, static_cast<int>(width * scale)),
      std::max(1, static_cast<int>(height * scale)), GDK_INTERP_BILINEAR));
}

// What the worker thread needs to resolve one icon.
struct IconJob {
  IconSource source;
  CookieHeaderLookup cookies;
  std::optional<std::string> user_agent;
  fs::path cache_dir;
};

// The cache holds icons already decoded and scaled (at most
// kMaxIconSideShown a side), saved as PNG: a few KiB each, never the
// page's bytes. A file's modification time is when it was fetched, its
// access time when it was last used.
constexpr uint64_t kMaxCachedIconBytes = 256 * 1024;

// The digest gives any URL, however long and whatever characters it has, a name of 64 hex digits
// without path separators. The same URL maps to the same file.
fs::path cache_file(const fs::path& cache_dir, const std::string& url) {
  GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, url.c_str(), -1));
  return cache_dir / "notification-icons" / digest.get();
}

CachedIconFile::Time from_timespec(const struct timespec& time) {
  return CachedIconFile::Time(std::chrono::duration_cast<CachedIconFile::Time::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// A fresh cached icon, marked as used; nothing when there is none or it
// does not decode (it is fetched again).
std::optional<GPtr<GdkPixbuf>> read_cached(const fs::path& file) {
  GStatBuf info;
  if (g_stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Freshness is judged by the modification time, so using an icon does not prolong its life; it
  // is fetched again once it is too old.
  if (!icon_cache_fresh(from_timespec(info.st_mtim), std::chrono::system_clock::now())) {
    return std::nullopt;
  }
  // Checked before reading, so an oversized file in the folder is not loaded into memory.
  // store_cached keeps to the same limit.
  if (static_cast<uint64_t>(info.st_size) > kMaxCachedIconBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  Result<GPtr<GdkPixbuf>> icon = decode_icon(bytes.str());
  if (!icon) return std::nullopt;
  // Used now; fetched when it was.
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  (void)utimensat(AT_FDCWD, file.c_str(), times, 0);
  // The access time was set just above, explicitly, because file systems are often mounted so that
  // reads do not update it, and sweep_cache needs it to find the least recently used.
  return std::move(icon).value();
}

// Deletes what the cache policy evicts: expired entries and the least
// recently used beyond the limits.
void sweep_cache(const fs::path& folder) {
  std::vector<CachedIconFile> entries;
  std::error_code error;
  // With the error code, a folder that cannot be opened yields no entries instead of an exception,
  // and nothing is evicted.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    GStatBuf info;
    // lstat does not follow links, so symbolic links and subfolders are neither counted nor
    // removed.
    if (g_lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entries.push_back({entry.path().filename().string(), static_cast<uint64_t>(info.st_size),
                       from_timespec(info.st_mtim), from_timespec(info.st_atim)});
  }
  for (const std::string& name : icon_cache_evictions(std::move(entries), std::chrono::system_clock::now())) {
    // A file that cannot be removed is left for a later sweep; the error is deliberately not
    // looked at.
    fs::remove(folder / name, error);
  }
}

// Keeps the decoded icon; a failure to keep it only costs a fetch next time.
void store_cached(const fs::path& file, GdkPixbuf* icon) {
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(icon, &buffer, &size, "png", nullptr, nullptr)) return;
  // Takes ownership of the buffer at once, so that the early return below frees it too.
  GCharPtr png(buffer);
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) return;
  // An icon above the limit is not written, since read_cached would refuse it each time. The
  // atomic write keeps a reader on another worker thread from seeing half a file.
  if (size <= kMaxCachedIconBytes) (void)write_file_atomically(file, std::string_view(png.get(), size));
  sweep_cache(file.parent_path());
}

// Runs on the worker thread and may block on disk and network. A data URL is decoded directly and
// never cached; any other source is looked up in the cache, then fetched.
Result<GPtr<GdkPixbuf>> resolve_icon(const IconJob& job) {
  if (job.source.kind == IconSourceKind::Data) {
    Result<DecodedData> decoded = decode_image_data_url(job.source.url);
    if (!decoded) return fail(decoded.error());
    return decode_icon(decoded->bytes);
  }
  const fs::path cached = cache_file(job.cache_dir, job.source.url);
  if (std::optional<GPtr<GdkPixbuf>> icon = read_cached(cached)) return std::move(*icon);
  Result<Url> url = Url::parse(job.source.url);
  if (!url) return fail(url.error());
  MemoryFetch request;
  request.url = *url;
  request.user_agent = job.user_agent;
  request.max_bytes = kMaxIconBytes;
  request.deadline = kIconDeadline;
  request.proxy_url = page_request_proxy();
  Result<FetchedBody> fetched = fetch_to_memory(request, job.cookies);
  if (!fetched) return fail(fetched.error());
  Result<GPtr<GdkPixbuf>> icon = decode_icon(fetched->body);
  // Only an image that decoded is kept, so a failed fetch or a broken image is tried again with
  // the next notification.
  if (icon) store_cached(cached, icon->get());
  return icon;
}

// One notification on its way: icon, then capabilities, then Notify.
struct Pending {
  // Weak, because State's own queues hold Pendings: a strong pointer back would be a cycle that
  // keeps both alive.
  std::weak_ptr<Notifier::State> state;
  NotificationRequest request;
  std::function<void(Result<ShownNotification>)> done;
  // Set by the first of the icon's result and the deadline to arrive; settle_icon ignores the
  // other.
  bool icon_settled = false;
  // The timer's source id, 0 when none is running.
  guint deadline = 0;
  // Null means that send_notify falls back to the app's image.
  GPtr<GdkPixbuf> icon;
};

}  // namespace

// Turns untrusted bytes into a pixbuf of at most kMaxIconSideShown a side. The format and the
// dimensions are probed first, so an image with too many pixels is refused before the decoder
// allocates room for them.
Result<GPtr<GdkPixbuf>> decode_icon(const std::string& bytes) {
  const std::optional<ImageInfo> info = probe_image(bytes);
  if (!info) return fail("not a PNG, JPEG or GIF image");
  if (!icon_size_allowed(*info)) {
    return fail("image of " + std::to_string(info->width) + "x" + std::to_string(info->height) +
                " pixels is too large");
  }
  GError* error = nullptr;
  // The loader is tied to the probed format, so gdk-pixbuf does not guess and hand the bytes to
  // some other decoder it has installed.
  GPtr<GdkPixbufLoader> loader = GPtr<GdkPixbufLoader>::adopt(
      gdk_pixbuf_loader_new_with_type(std::string(image_format_name(info->format)).c_str(), &error));
  if (!loader) return fail(take_error(error, "no image decoder"));
  const bool written = gdk_pixbuf_loader_write(loader.get(),
                                               reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), &error);
  if (!written) {
    // Closed on this path as well; its own error is dropped because the one from the write is
    // reported.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return fail(take_error(error, "cannot decode the image"));
  }
  // Closing parses what is left, so an image that is cut short can fail here although the write
  // succeeded.
  if (!gdk_pixbuf_loader_close(loader.get(), &error)) {
    return fail(take_error(error, "cannot decode the image"));
  }
  // The loader owns this pixbuf. scaled_for_notification returns a reference of its own or a new
  // image, so the result outlives the loader.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("cannot decode the image");
  // image_data describes the pixels as 8 bits per sample and passes them on unconverted, so other
  // layouts must stop here.
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return fail("unsupported pixel format");
  }
  return scaled_for_notification(pixbuf);
}

struct Notifier::State {
  NotifierSettings settings;
  NotifierEvents events;
  GDBusConnection* bus = nullptr;
  guint action_subscription = 0;
  guint closed_subscription = 0;
  guint token_subscription = 0;
  // The activation token the service sent for a click (ActivationToken,
  // which comes just before the click's ActionInvoked), by notification id.
  // One at most: it belongs to the click that follows it.
  std::optional<std::pair<uint32_t, std::string>> activation_token;
  guint service_watch = 0;
  // The service's capabilities, asked once per service owner.
  std::optional<std::vector<std::string>> capabilities;
  // The same ids as in order: the set answers lookups, the deque knows the age. Change them
  // together, as remember and forget do.
  std::set<uint32_t> ours;
  std::deque<uint32_t> order;
  // The app's image as the image-data hint, built once.
  GVariant* app_image_data = nullptr;
  // True only while a GetCapabilities call is unanswered.
  bool capabilities_asked = false;
  std::vector<std::shared_ptr<Pending>> awaiting_capabilities;
  // Raised by whoever calls send_notify, just before the call, and lowered once per answer in
  // notify_answered.
  size_t in_flight = 0;
  std::deque<std::shared_ptr<Pending>> waiting;

  ~State() {
    if (app_image_data) g_variant_unref(app_image_data);
  }

  // False as well while the capabilities are unknown, so a notification sent without them gets no
  // click action.
  bool has_capability(std::string_view name) const {
    return capabilities &&
           std::find(capabilities->begin(), capabilities->end(), name) != capabilities->end();
  }

  void remember(uint32_t id) {
    // An id already tracked must not enter order twice, or dropping the older entry would forget
    // an id still in use.
    if (!ours.insert(id).second) return;
    order.push_back(id);
    // The 4097th id pushes out the first. Later clicks and closings of that one are then ignored.
    while (order.size() > kMaxTrackedIds) {
      ours.erase(order.front());
      order.pop_front();
    }
  }

  // Returns whether the id was tracked, which lets on_signal report a closing once and only for
  // this process's notifications.
  bool forget(uint32_t id) {
    if (ours.erase(id) == 0) return false;
    order.erase(std::remove(order.begin(), order.end(), id), order.end());
    return true;
  }
};

namespace {


// Declared ahead because the two call each other: an answer to send_notify frees a place, and
// notify_answered fills it with another send_notify.
void notify_answered(Notifier::State& state);

// Makes the Notify call for a notification already counted in in_flight. The answer frees that
// place, records the id and runs the request's callback.
void send_notify(std::shared_ptr<Pending> pending) {
  auto state = pending->state.lock();
  if (!state) return;
  const NotificationRequest& request = pending->request;
  const bool actions = state->has_capability("actions");

  GVariantBuilder action_list;
  g_variant_builder_init(&action_list, G_VARIANT_TYPE("as"));
  // The list alternates action keys and labels. "default" is the key the service reports when the
  // notification itself is clicked; without support for actions the list stays empty.
  if (actions) {
    g_variant_builder_add(&action_list, "s", "default");
    g_variant_builder_add(&action_list, "s", "Open");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(valid_utf8(state->settings.desktop_entry).c_str()));
  if (request.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (pending->icon) {
    // Page icons come from decode_icon already scaled, so this normally just adds a reference.
    GPtr<GdkPixbuf> shown_image = scaled_for_notification(pending->icon.get());
    g_variant_builder_add(&hints, "{sv}", "image-data", image_data(shown_image.get()));
  } else if (GdkPixbuf* app_image = state->settings.app_image.get()) {
    // Converted with the first notification that needs it, then shared by the later ones.
    if (!state->app_image_data) {
      GPtr<GdkPixbuf> shown_image = scaled_for_notification(app_image);
      // The new variant is floating, and the first message would take it over. Sinking it gives
      // State a reference of its own, which ~State releases.
      state->app_image_data = g_variant_ref_sink(image_data(shown_image.get()));
    }
    g_variant_builder_add(&hints, "{sv}", "image-data", state->app_image_data);
  }
  // Where the service reads the body as markup, the page's text stays text.
  std::string body = valid_utf8(request.body);
  if (state->has_capability("body-markup")) {
    GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
    body = escaped.get();
  }
  // The 0 asks for a new notification instead of replacing one, the empty icon name leaves the
  // image to the hints, and -1 leaves the time on screen to the service. Building the arguments
  // consumes both builders.
  g_dbus_connection_call(
      state->bus, kService, kPath, kInterface, "Notify",
      g_variant_new("(susssasa{sv}i)", valid_utf8(state->settings.app_name).c_str(), 0u, "",
                    valid_utf8(request.title).c_str(), body.c_str(), &action_list, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto pending = unbox<std::shared_ptr<Pending>>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto state = (*pending)->state.lock();
        // Runs for failures too, before the result is looked at. If a failed call kept its place,
        // eight failures would stop the queue for good.
        if (state) notify_answered(*state);
        if (!reply) {
          const std::string text = take_error(error, "notification not shown");
          if (state) (*pending)->done(fail(text));
          return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        // With the Notifier gone there is nobody to tell: the callback is not run, on success or
        // on failure.
        if (!state) return;
        // Tracked before the callback runs, so the caller never holds an id whose signals would be
        // ignored.
        state->remember(id);
        (*pending)->done(ShownNotification{id, state->has_capability("actions")});
      },
      box(pending));
}

// Sends now, or once fewer than kMaxNotifyInFlight calls are unanswered.
void queue_notify(std::shared_ptr<Pending> pending) {
  auto state = pending->state.lock();
  if (!state) return;
  // With ten notifications ready at once, eight are sent and two wait; the first answer sends the
  // ninth. The waiting ones leave in the order they came.
  if (state->in_flight >= kMaxNotifyInFlight) {
    state->waiting.push_back(std::move(pending));
    return;
  }
  ++state->in_flight;
  send_notify(std::move(pending));
}

void notify_answered(Notifier::State& state) {
  if (state.in_flight > 0) --state.in_flight;
  while (!state.waiting.empty() && state.in_flight < kMaxNotifyInFlight) {
    std::shared_ptr<Pending> next = std::move(state.waiting.front());
    state.waiting.pop_front();
    // Counted before sending, as in queue_notify, so the loop's condition holds for the next
    // round.
    ++state.in_flight;
    send_notify(std::move(next));
  }
}

// The capabilities are asked once per service owner; notifications that
// arrive meanwhile wait for the one answer.
void with_capabilities(std::shared_ptr<Pending> pending) {
  auto state = pending->state.lock();
  if (!state) return;
  if (state->capabilities) {
    queue_notify(std::move(pending));
    return;
  }
  state->awaiting_capabilities.push_back(std::move(pending));
  // A call is already on its way, and its answer releases this notification along with the others.
  if (state->capabilities_asked) return;
  state->capabilities_asked = true;
  g_dbus_connection_call(
      state->bus, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto weak = unbox<std::weak_ptr<Notifier::State>>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto state = weak->lock();
        if (!state) {
          if (reply) g_variant_unref(reply);
          return;
        }
        // Cleared on failure too, so that the next notification asks again instead of waiting for
        // an answer that will not come.
        state->capabilities_asked = false;
        if (reply) {
          std::vector<std::string> capabilities;
          // "&s" yields strings that point into the reply, so they are copied before it is
          // released.
          GVariantIter* names = nullptr;
          g_variant_get(reply, "(as)", &names);
          const gchar* name = nullptr;
          while (g_variant_iter_next(names, "&s", &name)) capabilities.emplace_back(name);
          g_variant_iter_free(names);
          g_variant_unref(reply);
          state->capabilities = std::move(capabilities);
        }
        // Without an answer Notify goes ahead and reports the service's error.
        for (std::shared_ptr<Pending>& waiting : std::exchange(state->awaiting_capabilities, {})) {
          queue_notify(std::move(waiting));
        }
      },
      box(std::weak_ptr<Notifier::State>(state)));
}

// The one way on from the icon step, reached at once for the app's icon, by the deadline or by the
// worker's result. The first call wins; a later icon is just released, though the worker may have
// cached it for next time.
void settle_icon(const std::shared_ptr<Pending>& pending, GPtr<GdkPixbuf> icon) {
  if (pending->icon_settled) return;
  pending->icon_settled = true;
  if (pending->deadline) g_source_remove(std::exchange(pending->deadline, 0));
  pending->icon = std::move(icon);
  with_capabilities(pending);
}

// Handles the three signals the service sends. Each branch checks the parameters' type first,
// since g_variant_get requires a matching format.
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer data) {
  auto state = static_cast<std::weak_ptr<Notifier::State>*>(data)->lock();
  if (!state) return;
  if (g_strcmp0(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    std::string token;
    // The token counts only for its own notification. After a token for 7, a click on 7 gets it; a
    // click on 9 gets an empty token, and the one for 7 is dropped below.
    if (state->activation_token && state->activation_token->first == id) {
      token = std::move(state->activation_token->second);
    }
    state->activation_token.reset();
    // Ids that are not tracked, such as those of other programs' notifications, go no further.
    if (state->ours.contains(id) && state->events.action_invoked) {
      state->events.action_invoked(id, action, token);
    }
  } else if (g_strcmp0(signal, "ActivationToken") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    // The previous token goes even if the new one is refused, so an old token cannot be paired
    // with a later click.
    state->activation_token.reset();
    if (state->ours.contains(id) && valid_activation_token(token)) {
      state->activation_token.emplace(id, token);
    }
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Forgotten before the event runs, so a repeated signal for the id is not reported twice.
    if (state->forget(id) && state->events.closed) state->events.closed(id, reason);
  }
}

// Runs when the service's name gets an owner, also at the start if it already has one. Another
// owner may support other things, so the next notification asks again.
void on_service_changed(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* state = static_cast<Notifier::State*>(data);
  state->capabilities.reset();
}

// Also runs at the start when nobody owns the name yet; no ids are tracked then, so nothing is
// reported.
void on_service_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* state = static_cast<Notifier::State*>(data);
  state->capabilities.reset();
  // A service that went away took its notifications with it.
  const std::deque<uint32_t> gone = std::exchange(state->order, {});
  state->ours.clear();
  for (uint32_t id : gone) {
    if (state->events.closed) state->events.closed(id, 4);
  }
}

}  // namespace

Result<std::unique_ptr<Notifier>> Notifier::create(NotifierSettings settings, NotifierEvents events) {
  Result<std::unique_ptr<State>> made = new_bus_state<State>(std::move(settings), std::move(events));
  if (!made) return fail(made.error());
  std::shared_ptr<State> state = std::move(made).value();
  // Each subscription gets its own boxed weak pointer, released by its destroy function when the
  // subscription ends.
  for (auto [signal, subscription] : {std::pair{"ActionInvoked", &state->action_subscription},
                                       std::pair{"NotificationClosed", &state->closed_subscription},
                                       std::pair{"ActivationToken", &state->token_subscription}}) {
    *subscription = g_dbus_connection_signal_subscribe(
        state->bus, kService, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_signal, box(std::weak_ptr<State>(state)), boxed_destroy<std::weak_ptr<State>>);
  }
  // Unlike the signals, the watch gets a plain pointer, so it must end before State does;
  // ~Notifier sees to that.
  state->service_watch = g_bus_watch_name_on_connection(
      state->bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE, on_service_changed, on_service_vanished,
      state.get(), nullptr);
  return std::unique_ptr<Notifier>(new Notifier(std::move(state)));
}

// Notifications still on their way are dropped: their weak pointers no longer lock, and their
// callbacks are not run.
Notifier::~Notifier() {
  g_dbus_connection_signal_unsubscribe(state_->bus, state_->action_subscription);
  g_dbus_connection_signal_unsubscribe(state_->bus, state_->closed_subscription);
  g_dbus_connection_signal_unsubscribe(state_->bus, state_->token_subscription);
  g_bus_unwatch_name(state_->service_watch);
}

// The callback is called without a check, so it must not be empty. It runs later, from the main
// loop, once the service has answered Notify.
void Notifier::show(NotificationRequest request,
                    std::function<void(Result<ShownNotification>)> done) {
  auto pending = std::make_shared<Pending>();
  pending->state = state_;
  pending->done = std::move(done);
  const IconSource source = notification_icon_source(request.icon, request.page_url);
  // The job copies from the request, so it has to be made before the request is moved into the
  // Pending.
  auto job = std::make_unique<IconJob>(
      IconJob{source, request.cookies, request.user_agent, state_->settings.cache_dir});
  pending->request = std::move(request);
  if (source.kind == IconSourceKind::AppIcon) {
    settle_icon(pending, {});
    return;
  }
  // The icon gets kIconDeadline; whatever it is then, the notification goes.
  pending->deadline = run_after(static_cast<guint>(kIconDeadline.count()), [pending] {
    // Cleared first, so that settle_icon does not try to remove the source that is running this
    // callback.
    pending->deadline = 0;
    settle_icon(pending, {});
  });

  // The thread function resolves the icon; the callback above it runs back in the main context
  // that created the task, so Pending and State are touched there alone.
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto pending = unbox<std::shared_ptr<Pending>>(data);
        auto* icon = static_cast<GdkPixbuf*>(g_task_propagate_pointer(G_TASK(result), nullptr));
        settle_icon(*pending, GPtr<GdkPixbuf>::adopt(icon));
      },
      box(pending));
  g_task_set_task_data(task, job.release(), boxed_destroy<IconJob>);
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    Result<GPtr<GdkPixbuf>> icon = resolve_icon(*static_cast<IconJob*>(data));
    if (!icon) {
      // The reason is dropped: a null icon makes the notification go out with the app's image.
      g_task_return_pointer(task, nullptr, nullptr);
      return;
    }
    // The reference passes to the task, which releases it itself if nobody collects the result.
    g_task_return_pointer(task, icon->release(), g_object_unref);
  });
  // The running task keeps its own reference until the callback is done.
  g_object_unref(task);
}

// Only asks the service. The id stays tracked until the NotificationClosed signal arrives, which
// is also what triggers the closed event.
void Notifier::close(uint32_t id, std::function<void(Status)> done) {
  g_dbus_connection_call(
      state_->bus, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto done = unbox<std::function<void(Status)>>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        Status status;
        if (reply) {
          g_variant_unref(reply);
        } else {
          status = fail(take_error(error, "notification not closed"));
        }
        // The callback may be empty here. It does not depend on State, so it can still run after
        // the Notifier is gone.
        if (*done) (*done)(status);
      },
      box(std::move(done)));
}

}  // namespace kivo
