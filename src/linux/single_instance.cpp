#include "linux/single_instance.h"

#include "glib/gutil.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "core/hand_over.h"
#include "core/result.h"

namespace kivo {
namespace {

constexpr char kAcknowledgement = 'k';
// How long a second start waits for the running instance, for the
// connection and for the acknowledgement each.
constexpr int kHandOverTimeoutMs = 10000;
// Rounds of a second start that finds the lock held but nobody answering:
// the moment between another instance's lock and its listen, or its exit.
constexpr int kAttempts = 50;
constexpr useconds_t kAttemptPauseUs = 20000;


void report_unguarded(const std::string& reason) {
  log_line("[Kivo] Could not set up the single-instance guard: " + reason);
}

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
};

Address abstract_address(const std::string& name) {
  Address out;
  out.address.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof out.address.sun_path - 1);
  std::memcpy(out.address.sun_path + 1, name.data(), length);  // sun_path[0] = 0: abstract
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  return out;
}

Result<Address> path_address(const std::string& path) {
  Address out;
  out.address.sun_family = AF_UNIX;
  if (path.size() >= sizeof out.address.sun_path) {
    return fail(path + ": the path is too long for a socket");
  }
  std::memcpy(out.address.sun_path, path.data(), path.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

// The folder of the socket: $XDG_RUNTIME_DIR, which must be a folder of
// this user that nobody else may enter. Nothing when the variable is unset.
Result<std::optional<std::string>> runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || !*dir) return std::optional<std::string>();
  const std::string path = dir;
  if (path.front() != '/') return fail("XDG_RUNTIME_DIR " + path + " is not an absolute path");
  struct stat info {};
  // lstat: a link could be turned to another folder between this check and
  // the use.
  if (lstat(path.c_str(), &info) != 0) return fail(error_text("XDG_RUNTIME_DIR " + path));
  if (!S_ISDIR(info.st_mode)) return fail("XDG_RUNTIME_DIR " + path + " is not a folder");
  if (info.st_uid != getuid()) {
    return fail("XDG_RUNTIME_DIR " + path + " belongs to another user");
  }
  if ((info.st_mode & 077) != 0) {
    return fail("XDG_RUNTIME_DIR " + path + " is open to other users");
  }
  return std::optional<std::string>(path);
}

// The user id of the process at the other end of a connected socket.
bool peer_uid(int fd, uid_t& uid) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  uid = credentials.uid;
  return true;
}

// Refused: the peer took the connection and closed it without an answer,
// as an instance on its way out does, and as one that predates tokens does
// with a message that carries one.
enum class HandOver { Done, NobodyListening, Refused, ForeignOwner };

HandOver hand_over(const Address& address, const std::string& message) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::NobodyListening;
  // A connection to a listener whose queue is full waits this long at most.
  timeval limit{kHandOverTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    close(fd);
    return HandOver::NobodyListening;
  }
  uid_t owner = 0;
  if (!peer_uid(fd, owner) || owner != getuid()) {
    close(fd);
    return HandOver::ForeignOwner;
  }
  if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size())) {
    close(fd);
    return HandOver::NobodyListening;
  }
  // Wait for the running instance to acknowledge, so that the second start
  // ends only once the first one has been told. An instance that closes
  // without acknowledging is on its way out: the caller tries again.
  pollfd waiting{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&waiting, 1, kHandOverTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  HandOver outcome = HandOver::Done;  // no answer in time: it runs, but is busy
  if (ready > 0) {
    char ack = 0;
    outcome = read(fd, &ack, 1) == 1 && ack == kAcknowledgement ? HandOver::Done
                                                                 : HandOver::Refused;
  }
  close(fd);
  return outcome;
}

int listening_socket(const Address& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 &&
      ::listen(fd, 16) == 0) {
    return fd;
  }
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}

SingleInstance::Outcome held_by_another_user() {
  log_line("[Kivo] The single-instance socket is held by another user; "
         "running without the single-instance guard");
  return SingleInstance::Outcome::Unguarded;
}

}  // namespace

// One connection of a later start, read as it arrives.
struct SingleInstance::Client {
  SingleInstance* owner = nullptr;
  int fd = -1;
  unsigned watch = 0;
  unsigned timer = 0;
  std::string received;
};

SingleInstance::SingleInstance(int fd, int lock_fd, std::string socket_path)
    : fd_(fd), lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

std::string SingleInstance::socket_name(std::string_view identifier) {
  return "kivo-instance:" + std::string(identifier) + ":" + std::to_string(getuid());
}

std::string SingleInstance::socket_file_name(std::string_view identifier) {
  return "kivo-" + std::string(identifier) + ".socket";
}

std::string SingleInstance::lock_file_name(std::string_view identifier) {
  return "kivo-" + std::string(identifier) + ".lock";
}

SingleInstance::Outcome SingleInstance::acquire(std::string_view identifier,
                                                std::unique_ptr<SingleInstance>& guard) {
  // The activation token this start was given goes to the running
  // instance, which needs it to come to the front; a running instance that
  // refuses the token is asked again without it.
  std::string message = activation_message(
      activation_token_from(std::getenv("XDG_ACTIVATION_TOKEN"), std::getenv("DESKTOP_STARTUP_ID")));
  auto dir = runtime_dir();
  if (!dir) {
    report_unguarded(dir.error());
    return Outcome::Unguarded;
  }

  if (!*dir) {
    const Address address = abstract_address(socket_name(identifier));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const int fd = listening_socket(address);
      if (fd >= 0) {
        guard.reset(new SingleInstance(fd, -1, ""));
        return Outcome::Primary;
      }
      if (errno != EADDRINUSE) {
        report_unguarded(error_text("abstract socket"));
        return Outcome::Unguarded;
      }
      switch (hand_over(address, message)) {
        case HandOver::Done:
          return Outcome::HandedOver;
        case HandOver::ForeignOwner:
          return held_by_another_user();
        case HandOver::Refused:
          message = activation_message("");
          [[fallthrough]];
        case HandOver::NobodyListening:
          usleep(kAttemptPauseUs);
          break;
      }
    }
    report_unguarded("the running instance does not answer");
    return Outcome::Unguarded;
  }

  const std::string socket_path = **dir + "/" + socket_file_name(identifier);
  auto address = path_address(socket_path);
  if (!address) {
    report_unguarded(address.error());
    return Outcome::Unguarded;
  }
  const std::string lock_path = **dir + "/" + lock_file_name(identifier);
  const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                           0600);
  if (lock_fd < 0) {
    report_unguarded(error_text(lock_path));
    return Outcome::Unguarded;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // Whoever holds the lock serves the socket; nobody did, so a socket
      // file left behind (by an instance that crashed) is stale. No other
      // start can get here at the same time.
      if (unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        report_unguarded(error_text(socket_path));
        close(lock_fd);
        return Outcome::Unguarded;
      }
      const int fd = listening_socket(*address);
      if (fd < 0) {
        report_unguarded(error_text(socket_path));
        close(lock_fd);
        return Outcome::Unguarded;
      }
      guard.reset(new SingleInstance(fd, lock_fd, socket_path));
      return Outcome::Primary;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      report_unguarded(error_text(lock_path));
      close(lock_fd);
      return Outcome::Unguarded;
    }
    switch (hand_over(*address, message)) {
      case HandOver::Done:
        close(lock_fd);
        return Outcome::HandedOver;
      case HandOver::ForeignOwner:
        close(lock_fd);
        return held_by_another_user();
      case HandOver::Refused:
        message = activation_message("");
        [[fallthrough]];
      case HandOver::NobodyListening:
        usleep(kAttemptPauseUs);
        break;
    }
  }
  close(lock_fd);
  report_unguarded("the running instance does not answer");
  return Outcome::Unguarded;
}

void SingleInstance::listen(std::function<void(const std::string& token)> on_second_start) {
  on_second_start_ = std::move(on_second_start);
  source_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_ready),
                          this);
}

int SingleInstance::on_ready(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  for (;;) {
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EINTR) continue;
      break;
    }
    uid_t uid = 0;
    // Only a start by the same user may bring the window forward.
    if (!peer_uid(client, uid) || uid != getuid() || self->clients_.size() >= kMaxClients) {
      close(client);
      continue;
    }
    auto owned = std::make_unique<Client>();
    Client* entry = owned.get();
    entry->owner = self;
    entry->fd = client;
    entry->watch = g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_client_ready),
                                 entry);
    entry->timer = g_timeout_add(kClientTimeoutMs, &SingleInstance::on_client_timeout, entry);
    self->clients_.push_back(std::move(owned));
  }
  return G_SOURCE_CONTINUE;
}

int SingleInstance::on_client_ready(int fd, unsigned, void* data) {
  auto* client = static_cast<Client*>(data);
  SingleInstance* self = client->owner;
  char buffer[64];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (got <= 0) break;  // closed or failed before a whole request
    client->received.append(buffer, static_cast<size_t>(got));
    ActivationRequest request;
    const MessageState state = parse_activation_message(client->received, request);
    if (state == MessageState::Incomplete) continue;
    if (state == MessageState::Complete) {
      if (self->on_second_start_) self->on_second_start_(request.token);
      (void)!send(fd, &kAcknowledgement, 1, MSG_NOSIGNAL);
    }
    break;
  }
  client->watch = 0;  // removed by the return value
  self->drop(client);
  return G_SOURCE_REMOVE;
}

int SingleInstance::on_client_timeout(void* data) {
  auto* client = static_cast<Client*>(data);
  client->timer = 0;  // removed by the return value
  client->owner->drop(client);
  return G_SOURCE_REMOVE;
}

void SingleInstance::drop(Client* client) {
  if (client->watch) g_source_remove(client->watch);
  if (client->timer) g_source_remove(client->timer);
  close(client->fd);
  clients_.remove_if([client](const std::unique_ptr<Client>& entry) { return entry.get() == client; });
}

SingleInstance::~SingleInstance() {
  while (!clients_.empty()) drop(clients_.front().get());
  if (source_) g_source_remove(source_);
  if (fd_ >= 0) close(fd_);
  // The socket file goes while the lock is still held, so that a start
  // that takes the lock next never finds it in use.
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace kivo
