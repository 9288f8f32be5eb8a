// A small HTTP/1.1 server on a loopback address (127.0.0.1 unless told
// otherwise) for the download tests: prepared responses by request target, a
// record of every request with its headers, responses that break off or
// stall in the middle of the body, and responses that wait until several
// requests have arrived.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivo::testing_support {

class HttpServer {
 public:
  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sends only this many bytes of the body, then closes the connection
    // (the Content-Length still announces the whole body).
    std::optional<size_t> cut_after;
    // Holds the answer until this many requests for the target arrived.
    int wait_for_requests = 0;
    // Sends nothing (more) and keeps the connection open until the client
    // gives up: before the head, or after the part of the body that
    // `cut_after` allows.
    enum class Stall { Never, BeforeHead, AfterCut };
    Stall stall = Stall::Never;
    // Sends no Content-Length: the body ends when the connection closes.
    bool no_content_length = false;
  };

  struct Request {
    std::string method;
    std::string target;
    // Header lines in the order received; names as sent.
    std::vector<std::pair<std::string, std::string>> headers;

    std::vector<std::string> values(std::string_view name) const {
      std::vector<std::string> found;
      for (const auto& [key, value] : headers) {
        if (lower(key) == lower(std::string(name))) found.push_back(value);
      }
      return found;
    }
  };

  // Another loopback address than 127.0.0.1 (Linux answers on all of
  // 127.0.0.0/8) makes a server of another site.
  explicit HttpServer(std::string address_text = "127.0.0.1") : address_(std::move(address_text)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &address.sin_addr);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~HttpServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      arrived_.notify_all();
      connections = std::move(connections_);
    }
    for (auto& connection : connections) connection.join();
  }

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const { return "http://" + address_ + ":" + std::to_string(port_); }
  std::string url(std::string_view target) const { return origin() + std::string(target); }

  void route(const std::string& target, Response response) {
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(response);
  }

  void redirect(const std::string& target, const std::string& location, int status = 302) {
    route(target, Response{status, {{"Location", location}}, "", std::nullopt, 0});
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> found;
    for (const Request& request : requests()) found.push_back(request.target);
    return found;
  }

 private:
  static std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }

  void accept_loop() {
    while (true) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      head.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t first_space = request_line.find(' ');
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, request_line.rfind(' ') - first_space - 1);
    for (size_t start = line_end + 2; start < head.size();) {
      const size_t end = head.find("\r\n", start);
      if (end == start || end == std::string::npos) break;
      const std::string line = head.substr(start, end - start);
      const size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
      start = end + 2;
    }

    Response response{404, {}, "Not Found", std::nullopt, 0};
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      arrived_.notify_all();
      if (auto it = routes_.find(request.target); it != routes_.end()) response = it->second;
      const std::string target = request.target;
      arrived_.wait(lock, [&] {
        const auto count = std::count_if(requests_.begin(), requests_.end(),
                                         [&](const Request& r) { return r.target == target; });
        return stopping_ || count >= response.wait_for_requests;
      });
    }

    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
    for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
    if (!response.no_content_length) {
      text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    text += "Connection: close\r\n\r\n";
    if (response.stall != Response::Stall::BeforeHead && send_all(fd, text)) {
      const size_t length = std::min(response.body.size(), response.cut_after.value_or(SIZE_MAX));
      send_all(fd, std::string_view(response.body).substr(0, length));
    }
    if (response.stall == Response::Stall::Never) ::shutdown(fd, SHUT_WR);
    // Drain what the client still sends so the close does not reset the
    // connection before the client has read the response. A stalled answer
    // waits here until the client gives up.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }

  std::string address_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  bool stopping_ = false;
  std::map<std::string, Response> routes_;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace kivo::testing_support
