// The single-instance guard. The first process of a user listens on a Unix
// socket named after the app identifier; a later start connects, hands over
// and exits.
//
// The socket lives in $XDG_RUNTIME_DIR, a folder only this user can enter,
// beside a lock file that the running instance holds (flock) for its whole
// life: whoever takes the lock is the running instance, and a socket file
// found while holding it is stale and replaced. Without XDG_RUNTIME_DIR the
// socket is an abstract one ("kivo-instance:<identifier>:<uid>"), which
// another user can occupy first; SO_PEERCRED checks on both ends keep such a
// socket from ever bringing a window forward.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

namespace kivo {

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver, Unguarded };

  // Tries to become the running instance. HandedOver: another instance of
  // this user runs and was asked to come forward; this process should exit
  // with 0. Unguarded: no guard could be set up (reported on stderr), so
  // this one runs without.
  static Outcome acquire(std::string_view identifier, std::unique_ptr<SingleInstance>& guard);

  // Serves later starts on the GLib main loop without ever blocking it:
  // each connection is read as it becomes readable and dropped after
  // kClientTimeoutMs. `on_second_start` runs on the UI thread for each
  // start that asked to come forward, with the activation token that start
  // was given (empty: none); the message is read by
  // parse_activation_message, anything else is dropped unanswered.
  void listen(std::function<void(const std::string& token)> on_second_start);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The abstract socket name (without the leading NUL).
  static std::string socket_name(std::string_view identifier);
  // The socket and lock file names inside $XDG_RUNTIME_DIR.
  static std::string socket_file_name(std::string_view identifier);
  static std::string lock_file_name(std::string_view identifier);

  static constexpr unsigned kClientTimeoutMs = 2000;
  // Connections served at once; more are closed at once.
  static constexpr size_t kMaxClients = 32;

 private:
  struct Client;
  SingleInstance(int fd, int lock_fd, std::string socket_path);
  static int on_ready(int fd, unsigned condition, void* data);
  static int on_client_ready(int fd, unsigned condition, void* data);
  static int on_client_timeout(void* data);
  void drop(Client* client);

  int fd_ = -1;
  int lock_fd_ = -1;          // held for the instance's whole life; -1: abstract socket
  std::string socket_path_;   // empty: abstract socket
  unsigned source_ = 0;
  std::function<void(const std::string& token)> on_second_start_;
  std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace kivo
