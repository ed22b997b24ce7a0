#include "test_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/runtime/clock.hpp"
#include "voxquill/unicode.hpp"

namespace testing_support {

namespace {

// The bound of every wait of these servers: long enough for any healthy exchange on a loaded machine, short
// enough that a broken test fails instead of hanging.
constexpr auto WAIT_BOUND = std::chrono::seconds(10);
constexpr int POLL_MS = 20;
constexpr size_t MAX_CONNECTIONS = 256;
constexpr size_t MAX_REQUEST_BYTES = 64 << 20;

bool ieq(std::string_view a, std::string_view b) { return vq::unicode::eq_ignore_ascii_case(a, b); }

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The request line and header lines of a request head (without its closing blank line).
RecordedRequest parse_head(std::string_view h) {
  RecordedRequest rec;
  std::string_view request_line = h.substr(0, h.find("\r\n"));
  size_t sp1 = request_line.find(' ');
  size_t sp2 = request_line.find(' ', sp1 + 1);
  rec.method = std::string(request_line.substr(0, sp1));
  if (sp1 != std::string_view::npos) rec.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t pos = h.find("\r\n");
  while (pos != std::string_view::npos) {
    size_t next = h.find("\r\n", pos + 2);
    std::string_view line = h.substr(pos + 2, next == std::string_view::npos ? h.npos : next - pos - 2);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      rec.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(vq::unicode::trim_ascii(line.substr(colon + 1))));
    pos = next;
  }
  return rec;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ieq(n, name)) return v;
  }
  return std::nullopt;
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}

bool Gate::wait() { return wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(WAIT_BOUND)); }

bool Gate::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return open_; });
}

void RequestLog::add(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  cv_.notify_all();
}

std::vector<RecordedRequest> RequestLog::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RequestLog::wait_for(size_t n) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, WAIT_BOUND, [&] { return requests_.size() >= n; });
}

// ---- TestHttpServer -----------------------------------------------------------------------------------

TestHttpServer::Reply TestHttpServer::Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TestHttpServer::Reply TestHttpServer::Reply::json(int status, std::string body) {
  Reply r = text(status, std::move(body));
  r.content_type = "application/json";
  return r;
}

TestHttpServer::Reply TestHttpServer::Reply::events(std::vector<Chunk> chunks) {
  Reply r;
  r.content_type = "text/event-stream";
  r.chunks = std::move(chunks);
  return r;
}

TestHttpServer::Reply TestHttpServer::Reply::throttled(std::string body, size_t bytes,
                                                       std::chrono::milliseconds pause) {
  Reply r;
  r.content_type = "application/octet-stream";
  r.body = std::move(body);
  r.throttle = {bytes, pause};
  return r;
}

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_max_count(1);
  auto handle = [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader* reader) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    for (const auto& [n, v] : req.headers) rec.headers.emplace_back(n, v);
    if (reader != nullptr) {
      if (req.is_multipart_form_data()) {
        (*reader)(
            [&](const httplib::MultipartFormData& file) {
              rec.parts.push_back({file.name, file.filename, file.content_type, {}});
              return true;
            },
            [&](const char* data, size_t n) {
              rec.parts.back().content.append(data, n);
              return true;
            });
      } else {
        (*reader)([&](const char* data, size_t n) {
          rec.body.append(data, n);
          return true;
        });
      }
    } else {
      rec.body = req.body;
    }
    std::optional<Reply> reply = find(rec, req.path);
    log_.add(std::move(rec));

    if (!reply) {
      res.status = 404;
      res.set_content("no route", "text/plain");
      return;
    }
    res.status = reply->status;
    for (const auto& [n, v] : reply->headers) res.set_header(n, v);
    if (reply->chunks.empty() && reply->throttle.bytes > 0) {
      auto body = std::make_shared<std::string>(std::move(reply->body));
      res.set_content_provider(
          body->size(), reply->content_type,
          [body, throttle = reply->throttle, stopping = stopping_](size_t offset, size_t,
                                                                   httplib::DataSink& sink) {
            runtime::real_clock().sleep_for(throttle.pause);  // a slow host, in real time
            if (*stopping) return false;
            const size_t n = std::min(throttle.bytes, body->size() - offset);
            return sink.write(body->data() + offset, n);
          });
      return;
    }
    if (reply->chunks.empty()) {
      res.set_content(reply->body, reply->content_type);
      return;
    }
    auto chunks = std::make_shared<std::vector<Chunk>>(std::move(reply->chunks));
    res.set_chunked_content_provider(reply->content_type,
                                     [chunks, next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                       if (next == chunks->size()) {
                                         sink.done();
                                         return true;
                                       }
                                       const Chunk& c = (*chunks)[next++];
                                       if (c.gate && !c.gate->wait()) return false;
                                       return sink.write(c.data.data(), c.data.size());
                                     });
  };
  const std::string any = ".*";
  server_->Get(any,
               [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
  server_->Delete(
      any, [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
  server_->Post(any, [handle](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) { handle(req, res, &reader); });
  server_->Put(any, [handle](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { handle(req, res, &reader); });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // The socket listens from here on: connections wait in its backlog until the thread accepts them.
  if (port_ <= 0) return;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the accept loop runs would be lost and leave the loop running: wait until it runs.
  auto deadline = std::chrono::steady_clock::now() + WAIT_BOUND;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

TestHttpServer::~TestHttpServer() { stop(); }

void TestHttpServer::on(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(routes_mutex_);
  routes_.push_back({std::move(method), std::move(path), std::move(reply), nullptr});
}

void TestHttpServer::on_each(std::string method, std::string path, MakeReply make) {
  std::lock_guard lock(routes_mutex_);
  routes_.push_back({std::move(method), std::move(path), Reply{}, std::move(make)});
}

std::optional<TestHttpServer::Reply> TestHttpServer::find(const RecordedRequest& request,
                                                          const std::string& path) const {
  MakeReply make;
  {
    std::lock_guard lock(routes_mutex_);
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method != request.method || it->path != path) continue;
      if (!it->make) return it->reply;
      make = it->make;
      break;
    }
  }
  if (!make) return std::nullopt;
  return make(request);
}

std::optional<TestHttpServer::Reply> TestHttpServer::find(const std::string& method,
                                                          const std::string& path) const {
  std::lock_guard lock(routes_mutex_);
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (it->method == method && it->path == path) return it->reply;
  }
  return std::nullopt;
}

void TestHttpServer::stop() {
  *stopping_ = true;
  {
    std::lock_guard lock(routes_mutex_);
    for (auto& route : routes_) {
      for (auto& c : route.reply.chunks) {
        if (c.gate) c.gate->open();
      }
    }
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// ---- RawHttpServer ------------------------------------------------------------------------------------

std::string RawHttpServer::head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  return out + "\r\n";
}

RawHttpServer::RawHttpServer(std::vector<Step> script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() { stop(); }

std::string LocalServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawHttpServer::stop() {
  stopping_ = true;
  for (auto& step : script_) {
    if (step.gate) step.gate->open();
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

void RawHttpServer::serve() {
  for (size_t served = 0; served < MAX_CONNECTIONS && !stopping_;) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, POLL_MS) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++served;
    serve_connection(fd);
  }
}

void RawHttpServer::serve_connection(int fd) {
  // Read the request: the head, then a body of its Content-Length.
  std::string in;
  size_t head_end = std::string::npos;
  RecordedRequest rec;
  size_t body_length = 0;
  auto deadline = std::chrono::steady_clock::now() + WAIT_BOUND;
  while (!stopping_ && std::chrono::steady_clock::now() < deadline && in.size() < MAX_REQUEST_BYTES) {
    if (head_end != std::string::npos && in.size() >= head_end + 4 + body_length) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, POLL_MS) <= 0) continue;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      rec = parse_head(std::string_view(in.data(), head_end));
      if (auto length = rec.header("Content-Length"))
        std::from_chars(length->data(), length->data() + length->size(), body_length);
    }
  }
  if (head_end == std::string::npos) {
    ::close(fd);
    return;
  }
  rec.body = in.substr(head_end + 4);
  log_.add(std::move(rec));

  for (const Step& step : script_) {
    switch (step.kind) {
      case Step::Kind::Send:
        send_all(fd, step.data);
        break;
      case Step::Kind::Wait:
        step.gate->wait();
        break;
      case Step::Kind::Call:
        step.call();
        break;
      case Step::Kind::Reset: {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        return;
      }
    }
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace testing_support
