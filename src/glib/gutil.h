// Small helpers for GLib and GObject values, shared by the backend and the
// packer: owning pointers, error texts and the diagnostic line. GLib and GIO
// only: no GTK or WebKit header here.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kivo {

// A move-only owning pointer to a GObject. Two explicit ways in: adopt a
// reference the caller already owns, or add one.
template <class T>
class GPtr {
 public:
  GPtr() = default;
  static GPtr adopt(T* object) { return GPtr(object); }
  static GPtr ref(T* object) {
    if (object) g_object_ref(object);
    return GPtr(object);
  }
  GPtr(GPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GPtr& operator=(GPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  ~GPtr() { reset(); }

  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }
  T* get() const { return object_; }
  // Gives the reference to the caller, who then owns it.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// An owning pointer to a value that `Free` releases: a boxed type with a
// free function of its own.
template <class T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* value) const {
    if (value) Free(value);
  }
};
template <class T, void (*Free)(T*)>
using GOwned = std::unique_ptr<T, FreeWith<T, Free>>;

// The text of `error`, or `fallback` when there is none; frees the error.
inline std::string take_error(GError* error, std::string_view fallback = "unknown error") {
  if (!error) return std::string(fallback);
  std::string text = error->message ? error->message : std::string(fallback);
  g_error_free(error);
  return text;
}

// The same for the error of a D-Bus call: a remote service's error name
// ("GDBus.Error:org.example.Failed: ") is taken off its message.
inline std::string take_dbus_error(GError* error, std::string_view fallback = "unknown error") {
  if (error) g_dbus_error_strip_remote_error(error);
  return take_error(error, fallback);
}

// Callback data for GLib. `box` moves a callable (or any value) to the heap
// as a callback's user data; `boxed_destroy<T>` / `boxed_closure_destroy<T>`
// are the destroy notifies that free it with the source, subscription or
// signal handler it was given to; `unbox<T>` takes it back in a one-shot
// callback (an async call's reply), which then frees it on return.
template <class T>
gpointer box(T value) {
  return new T(std::move(value));
}
template <class T>
void boxed_destroy(gpointer data) {
  delete static_cast<T*>(data);
}
template <class T>
void boxed_closure_destroy(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}
template <class T>
std::unique_ptr<T> unbox(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

// Runs `task` once from the main loop: when it is idle, or after `ms`
// milliseconds. Returns the source's id.
inline guint run_idle(std::function<void()> task, int priority = G_PRIORITY_DEFAULT_IDLE) {
  using Task = std::function<void()>;
  return g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      box(std::move(task)), boxed_destroy<Task>);
}
inline guint run_after(guint ms, std::function<void()> task) {
  using Task = std::function<void()>;
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      box(std::move(task)), boxed_destroy<Task>);
}

// Writes one diagnostic line ("[Kivo] ...") to the standard error stream.
inline void log_line(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace kivo
