// Local HTTP servers that play the cloud APIs and model hosts in tests. Both listen on 127.0.0.1 on a port
// the system picks, record every request they receive, and stop when the test stops them (or at
// destruction).
//
// TestHttpServer: cpp-httplib, scripted per method and path with a status, headers and a body, or a chunked
// body (server-sent events) whose pieces may each wait for a Gate the test opens, or a throttled body (a
// slow model host: the body with its length, in pieces with pauses between them).
//
// RawHttpServer: a plain socket that plays one script of steps on every connection, for what a correct
// server library never sends: a stall before the head or in the middle of the body, a body cut short, a
// reply that ends by closing without a Content-Length, hand-written chunked encoding, 206 with
// Content-Range, a reset connection. A step may also run a function of the test (move a manual clock on,
// cancel a request) at a known point of the exchange.
//
// Stalls never end by themselves: a Gate is opened by the test (or by stop()). Every wait here is bounded so
// that a broken test fails instead of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testing_support {

struct RecordedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: a path with its query, or an absolute address when sent to a proxy
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // empty for a multipart form (see parts)
  std::vector<RecordedPart> parts;  // a multipart form's parts, in order

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// A latch opened once by the test; waiting on it lets a scripted server go on.
class Gate {
 public:
  void open();
  // True once the gate is open; false when it stayed shut for 10 s of real time (a broken test).
  bool wait();
  // True once the gate is open; false when it stayed shut for `limit` of real time.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class RequestLog {
 public:
  void add(RecordedRequest request);
  std::vector<RecordedRequest> all() const;
  // Waits (10 s at most, real time) until at least n requests have arrived.
  bool wait_for(size_t n) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
};

// What both servers share: the port on 127.0.0.1 and the log of received requests.
class LocalServer {
 public:
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;
  std::vector<RecordedRequest> requests() const { return log_.all(); }
  bool wait_for_requests(size_t n) const { return log_.wait_for(n); }

 protected:
  int port_ = 0;
  RequestLog log_;
};

class TestHttpServer : public LocalServer {
 public:
  struct Chunk {
    std::string data;
    std::shared_ptr<Gate> gate;  // when set, waited for before this piece is sent
  };
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type = "text/plain";
    std::string body;
    std::vector<Chunk> chunks;  // when not empty: a chunked body of these pieces instead of `body`
    // When `bytes` is above 0 (and there are no chunks): `body` is sent with its Content-Length in pieces
    // of `bytes`, each after a pause of `pause` (real time), as a slow host sends a download. stop()
    // cuts a throttled body short.
    struct Throttle {
      size_t bytes = 0;
      std::chrono::milliseconds pause{0};
    } throttle;

    static Reply text(int status, std::string body);
    static Reply json(int status, std::string body);
    // A text/event-stream body sent in chunked encoding, one chunk per piece.
    static Reply events(std::vector<Chunk> chunks);
    // `body` as application/octet-stream, in pieces of `bytes` with `pause` before each.
    static Reply throttled(std::string body, size_t bytes, std::chrono::milliseconds pause);
  };

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Answers requests with this method and exact path (query ignored); unscripted requests get 404.
  void on(std::string method, std::string path, Reply reply);
  // The same with a reply made for each request from what it carried (called on the server's thread).
  using MakeReply = std::function<Reply(const RecordedRequest& request)>;
  void on_each(std::string method, std::string path, MakeReply make);

  // Opens every gate of the script and stops serving; idempotent.
  void stop();

 private:
  struct Route {
    std::string method;
    std::string path;
    Reply reply;
    MakeReply make;  // when set, makes the reply instead
  };
  std::optional<Reply> find(const std::string& method, const std::string& path) const;
  std::optional<Reply> find(const RecordedRequest& request, const std::string& path) const;

  std::unique_ptr<httplib::Server> server_;
  // Set by stop(): throttled bodies end at their next piece.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex routes_mutex_;
  std::vector<Route> routes_;
  std::thread thread_;
};

class RawHttpServer : public LocalServer {
 public:
  struct Step {
    enum class Kind { Send, Wait, Call, Reset };
    Kind kind;
    std::string data;
    std::shared_ptr<Gate> gate;
    std::function<void()> call;
  };
  static Step send(std::string bytes) { return {Step::Kind::Send, std::move(bytes), nullptr, nullptr}; }
  static Step wait(std::shared_ptr<Gate> gate) { return {Step::Kind::Wait, {}, std::move(gate), nullptr}; }
  static Step call(std::function<void()> f) { return {Step::Kind::Call, {}, nullptr, std::move(f)}; }
  // Ends the connection with a TCP reset instead of an orderly close.
  static Step reset() { return {Step::Kind::Reset, {}, nullptr, nullptr}; }

  // A status line and headers ending with the blank line: head(206, {{"Content-Range", "bytes 0-3/10"}}).
  static std::string head(int status, const std::vector<std::pair<std::string, std::string>>& headers);

  // Plays `script` on every connection after reading its request; the connection is closed after the last
  // step unless the script reset it.
  explicit RawHttpServer(std::vector<Step> script);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  void stop();

 private:
  void serve();
  void serve_connection(int fd);

  std::vector<Step> script_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace testing_support
