// Small helpers for GLib and GObject values, shared by the backend and the
// packer: owning pointers, error texts and the diagnostic line. GLib and GIO
// only: no GTK or WebKit header here.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <cstdio>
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
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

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

// Writes one diagnostic line ("[Kivo] ...") to the standard error stream.
inline void log_line(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace kivo
