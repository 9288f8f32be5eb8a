#include "linux/single_instance.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kivo {
namespace {

constexpr char kActivate[] = "activate\n";

socklen_t make_address(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);  // sun_path[0] = 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// The user id of the process at the other end of a connected socket.
bool peer_uid(int fd, uid_t& uid) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  uid = credentials.uid;
  return true;
}

enum class HandOver { Done, NobodyListening, ForeignOwner };

HandOver hand_over(const sockaddr_un& address, socklen_t length) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::NobodyListening;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return HandOver::NobodyListening;
  }
  uid_t owner = 0;
  if (!peer_uid(fd, owner) || owner != getuid()) {
    close(fd);
    return HandOver::ForeignOwner;
  }
  (void)!write(fd, kActivate, sizeof kActivate - 1);
  // Wait for the running instance to acknowledge, so that the second start
  // ends only once the first one has been told.
  pollfd waiting{fd, POLLIN, 0};
  if (poll(&waiting, 1, 10000) > 0) {
    char ack;
    (void)!read(fd, &ack, 1);
  }
  close(fd);
  return HandOver::Done;
}

}  // namespace

std::string SingleInstance::socket_name(std::string_view identifier) {
  return "kivo-instance:" + std::string(identifier) + ":" + std::to_string(getuid());
}

SingleInstance::Outcome SingleInstance::acquire(std::string_view identifier,
                                                std::unique_ptr<SingleInstance>& guard) {
  sockaddr_un address;
  const socklen_t length = make_address(socket_name(identifier), address);
  // A few rounds cover the moment between another instance's bind and
  // listen, or its exit.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 16) == 0) {
      guard.reset(new SingleInstance(fd));
      return Outcome::Primary;
    }
    const int bind_error = errno;
    close(fd);
    if (bind_error != EADDRINUSE) break;
    switch (hand_over(address, length)) {
      case HandOver::Done:
        return Outcome::HandedOver;
      case HandOver::ForeignOwner:
        std::fprintf(stderr, "[Kivo] The single-instance socket is held by another user; "
                             "running without the single-instance guard\n");
        return Outcome::Unguarded;
      case HandOver::NobodyListening:
        usleep(20000);
        break;
    }
  }
  std::fprintf(stderr, "[Kivo] Could not set up the single-instance guard: %s\n",
               std::strerror(errno));
  return Outcome::Unguarded;
}

void SingleInstance::listen(std::function<void()> on_second_start) {
  on_second_start_ = std::move(on_second_start);
  source_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_ready),
                          this);
}

int SingleInstance::on_ready(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  for (;;) {
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    uid_t uid = 0;
    // Only a start by the same user may bring the window forward.
    if (peer_uid(client, uid) && uid == getuid()) {
      pollfd waiting{client, POLLIN, 0};
      char buffer[64];
      if (poll(&waiting, 1, 2000) > 0 && read(client, buffer, sizeof buffer) > 0 &&
          self->on_second_start_) {
        self->on_second_start_();
      }
      (void)!write(client, "k", 1);
    }
    close(client);
  }
  return G_SOURCE_CONTINUE;
}

SingleInstance::~SingleInstance() {
  if (source_) g_source_remove(source_);
  if (fd_ >= 0) close(fd_);
}

}  // namespace kivo
