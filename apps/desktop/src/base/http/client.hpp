// The process-wide HTTP client that every cloud call goes through (transcription, chat, translation and
// summaries), over libcurl.
//
// System TLS and proxy settings, as Linux has them: TLS is OpenSSL with the system's CA bundle
// (/etc/ssl/certs/ca-certificates.crt, libcurl's built-in default on Debian), and the proxy is what libcurl
// itself reads from the environment of each transfer: `http_proxy` (lower case only, so a CGI-injected
// HTTP_PROXY has no effect) for http:// addresses, `https_proxy` or `HTTPS_PROXY` for https://,
// `all_proxy`/`ALL_PROXY` for both, and `no_proxy`/`NO_PROXY` for the hosts that bypass them. Nothing is set
// here that would override that behaviour. Only http:// and https:// addresses are accepted, also after a
// redirect.
//
// A request is sent with `Client::send`, which returns once the response head (status line and headers) has
// arrived; the body is then pulled chunk by chunk from the `Response`, so a streamed reply reaches its
// reader as it arrives. Each request has limits, all measured on a `runtime::Clock` (the manual clock in
// tests):
//   connect  establishing the connection (libcurl's own connect time-out, always real time);
//   head     from the start of the request until the whole response head has arrived;
//   body     from the arrival of the head until the end of the body;
//   idle     the longest gap without any received byte;
//   total    from the start until the end of the body.
// A limit left unset takes the client's default; the shared client's default is a total of 60 s. A request
// can be cancelled from any thread through its stop token; the transfer notices at once.
//
// Threads: the shared client is created once and then used from any thread without a lock; each request
// builds its own transfer. A `Response` belongs to one thread at a time; its body is read on the thread that
// pulls it. Failures are values (`Failure`) that say what went wrong in a form callers branch on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime/clock.hpp"
#include "voxquill/result.hpp"

namespace http {

using Duration = std::chrono::milliseconds;

// Which limit a time-out hit.
enum class Limit { Connect, Head, Body, Idle, Total };

struct Limits {
  std::optional<Duration> connect;
  std::optional<Duration> head;
  std::optional<Duration> body;
  std::optional<Duration> idle;
  std::optional<Duration> total;
};

enum class FailureKind {
  InvalidRequest,  // the request could not be built (bad address, a header with a line break)
  Connect,         // no connection: name not resolved, refused, unreachable
  Tls,             // the TLS handshake or the certificate check failed
  Timeout,         // a limit expired (see `limit`)
  Cancelled,       // the caller's stop token was triggered
  Protocol,        // the server answered unusably before a complete head (garbage, closed, reset)
  Interrupted,     // the body broke off: cut short, reset, or a broken chunked encoding
};

struct Failure {
  FailureKind kind = FailureKind::Protocol;
  std::optional<Limit> limit;  // for a time-out
  bool head_received = false;  // whether the failure came after the response head
  std::string message;  // the transport's words ("Connection refused", "no response head within 2.5 s")

  // The failure as an error: its message as the innermost cause, the matching kind, and this record
  // attached, so a caller several contexts up still finds it.
  vq::Error error() const;
};

template <class T>
using Expected = vq::Expected<T, Failure>;

// A body that arrives in pieces: each call returns the next non-empty chunk, nothing at the end of the
// body, or the failure that ended it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual Expected<std::optional<std::string>> next_chunk() = 0;
};

// One part of a multipart/form-data body. A part with a file name is sent as a file upload.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // sent as is (with a Content-Type header of the caller's)
  std::vector<FormPart> form;  // when not empty: a multipart/form-data body in this part order
  Limits limits;               // unset fields take the client's defaults
  bool follow_redirects = false;
  std::stop_token stop;                   // cancellation
  const runtime::Clock* clock = nullptr;  // nullptr: the client's clock

  Request& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // Authorization with the bearer scheme. The key travels only in the header, never in a message.
  Request& bearer(std::string_view key) { return header("Authorization", "Bearer " + std::string(key)); }
};

enum class Version { Unknown, Http1_0, Http1_1, Http2, Http3 };

// How the end of the body is known: by a Content-Length, by the chunked encoding, by the stream's end
// (HTTP/2 and HTTP/3), only by the server closing the connection, or there is no body (HEAD, 204, 304).
enum class Framing { Length, Chunked, Stream, CloseDelimited, NoBody };

class Transfer;

class Response final : public BodySource {
 public:
  explicit Response(std::unique_ptr<Transfer> transfer);
  ~Response() override;
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;

  int status() const;
  bool success() const { return status() >= 200 && status() <= 299; }
  Version version() const;
  // Every header of the final head in arrival order, names as received.
  const std::vector<std::pair<std::string, std::string>>& headers() const;
  // The first header of that name (compared without case), its value trimmed.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<uint64_t> content_length() const;
  Framing framing() const;

  Expected<std::optional<std::string>> next_chunk() override;
  // Hands every remaining chunk to `on_chunk`, in order.
  Expected<void> for_each_chunk(const std::function<void(std::string_view)>& on_chunk);
  // The remaining body as one string.
  Expected<std::string> text();

 private:
  std::unique_ptr<Transfer> transfer_;
};

struct ClientOptions {
  Limits limits;                          // defaults for requests that leave a limit unset
  const runtime::Clock* clock = nullptr;  // nullptr: runtime::real_clock()
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Sends the request and waits for the final response head (1xx heads and followed redirects are passed
  // over). Any status is a response; only transport problems, limits and cancellation are failures.
  Expected<Response> send(Request request) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// The shared client: created on first use with a total limit of 60 s per request. A failure to set up the
// HTTP library ends the process with "build http client".
const Client& http_client();

// The shared client's total limit.
inline constexpr Duration DEFAULT_TOTAL_LIMIT = std::chrono::seconds(60);

// "2.5 s", "60 s", "250 ms": a limit as messages print it.
std::string describe_duration(Duration d);

}  // namespace http
