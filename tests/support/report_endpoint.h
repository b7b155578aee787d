// A small HTTP endpoint for the diagnostic report: answers one POST per
// connection with a fixed status and body and keeps what it was sent.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantle::test {

using namespace std::chrono_literals;
using nlohmann::json;

// Serves HTTP from a background thread on a loopback socket. The constructor binds the socket and
// starts the thread, which takes connections one at a time, stores the raw bytes under a mutex and
// then replies. Each connection replaces the stored request, so only the latest can be read. The
// report is cut from that request's form body, URL-decoded and parsed as JSON.
inline std::string urlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      // For "%7B", the digits "7B" read as hex give 123, an opening brace; i then skips both
      // digits.
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Answers one POST per connection with a fixed status and body, and keeps
// what it was sent. Listens on a random 127.x.y.z so port 8080 is free.
class ReportEndpoint {
 public:
  ReportEndpoint(int status, std::string body, int port = 8080) : status_(status), body_(std::move(body)) {
    std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 20 && lfd_ < 0; ++attempt) {
      address_ = "127." + std::to_string(rng() % 250 + 1) + "." + std::to_string(rng() % 250 + 1) +
                 "." + std::to_string(rng() % 250 + 2);
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) {
        lfd_ = fd;
        // Reads the port back, since a requested port of 0 lets the system choose one.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
      } else {
        ::close(fd);
      }
    }
    if (lfd_ < 0) throw std::runtime_error("no loopback address free for the endpoint");
    // Started last, once the socket is listening and all members exist.
    thread_ = std::thread([this] { serve(); });
  }
  ~ReportEndpoint() {
    // The flag must be set before the join, or the loop would never end; the socket closes only
    // after the thread has stopped using it.
    quit_ = true;
    thread_.join();
    ::close(lfd_);
  }
  std::string host() const { return address_ + ":" + std::to_string(port_); }
  std::string request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }
  // The report as the endpoint decoded it from the form.
  json report() {
    std::string r = request();
    auto body = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("report_data=", 0), 0u) << body;
    // An ampersand inside the report must arrive as %26; a bare one would start another form
    // field.
    EXPECT_EQ(body.find('&'), std::string::npos);
    return json::parse(urlDecode(body.substr(std::string("report_data=").size())));
  }

 private:
  void serve() {
    while (!quit_) {
      pollfd p{lfd_, POLLIN, 0};
      // The short timeout lets an idle loop notice quit_ within about 20 ms.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string req;
      auto end = std::chrono::steady_clock::now() + 5s;
      // npos means the headers are not complete yet. With the blank line at 120 and a
      // Content-Length of 300, it becomes 120 + 4 + 300 = 424.
      size_t want = std::string::npos;
      while (std::chrono::steady_clock::now() < end) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
        auto head = req.find("\r\n\r\n");
        if (head != std::string::npos && want == std::string::npos) {
          std::smatch m;
          std::string headers = req.substr(0, head);
          if (std::regex_search(headers, m, std::regex("Content-Length: *(\\d+)", std::regex::icase)))
            want = head + 4 + std::stoul(m[1]);
          else
            want = head + 4;
        }
        if (want != std::string::npos && req.size() >= want) break;
        if (!req.empty() && req[0] == '\x16') break;  // a TLS hello, not HTTP
      }
      {
        // Stored before the reply goes out, so a client that has its answer can already read the
        // request.
        std::lock_guard<std::mutex> lock(mutex_);
        request_ = req;
      }
      std::string resp = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: text/plain\r\n" +
                         "Content-Length: " + std::to_string(body_.size()) +
                         "\r\nConnection: close\r\n\r\n" + body_;
      if (req.empty() || req[0] != '\x16') ::send(fd, resp.data(), resp.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }
  int status_;
  std::string body_;
  std::string address_;
  int lfd_ = -1, port_ = 0;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::string request_;
};

}  // namespace vantle::test
