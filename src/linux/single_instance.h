// The single-instance guard: an abstract Unix socket named after the app
// identifier and the user. The first process listens on it; a later start
// connects, hands over and exits. Abstract sockets vanish with their owner,
// so no stale files are ever left behind.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kivo {

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver, Unguarded };

  // Tries to become the running instance. HandedOver: another instance of
  // this user runs and was asked to come forward; this process should exit
  // with 0. Unguarded: the name is held by a process of another user, so
  // this one runs without a guard (reported on stderr).
  static Outcome acquire(std::string_view identifier, std::unique_ptr<SingleInstance>& guard);

  // Serves later starts on the GLib main loop; `on_second_start` runs on the
  // UI thread for each.
  void listen(std::function<void()> on_second_start);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The abstract socket name (without the leading NUL).
  static std::string socket_name(std::string_view identifier);

 private:
  explicit SingleInstance(int fd) : fd_(fd) {}
  int fd_ = -1;
  unsigned source_ = 0;
  std::function<void()> on_second_start_;
  static int on_ready(int fd, unsigned condition, void* data);
};

}  // namespace kivo
