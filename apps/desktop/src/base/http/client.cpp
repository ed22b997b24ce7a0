#include "base/http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "voxquill/unicode.hpp"

namespace http {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, MimeDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

// The transfer loop looks at the clock and the stop token at least this often, also when the clock is a
// manual one that real time does not move.
constexpr int MAX_POLL_MS = 20;
// Received bytes held for the reader before the transfer pauses until it pulls them.
constexpr size_t MAX_PENDING_BYTES = 1 << 20;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("build http client\n", stderr);
      std::abort();
    }
  });
}

bool ieq(std::string_view a, std::string_view b) { return vq::unicode::eq_ignore_ascii_case(a, b); }

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && c != ':';
  });
}

bool valid_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Limits merged(const Limits& request, const Limits& defaults) {
  Limits l = request;
  if (!l.connect) l.connect = defaults.connect;
  if (!l.head) l.head = defaults.head;
  if (!l.body) l.body = defaults.body;
  if (!l.idle) l.idle = defaults.idle;
  if (!l.total) l.total = defaults.total;
  return l;
}

struct Wake {
  CURLM* multi;
  void operator()() const noexcept { curl_multi_wakeup(multi); }
};

}  // namespace

vq::Error Failure::error() const {
  vq::ErrorKind k = vq::ErrorKind::unavailable;
  switch (kind) {
    case FailureKind::InvalidRequest:
      k = vq::ErrorKind::invalid_argument;
      break;
    case FailureKind::Timeout:
      k = vq::ErrorKind::deadline_exceeded;
      break;
    case FailureKind::Cancelled:
      k = vq::ErrorKind::cancelled;
      break;
    case FailureKind::Connect:
    case FailureKind::Tls:
    case FailureKind::Protocol:
    case FailureKind::Interrupted:
      k = vq::ErrorKind::unavailable;
      break;
  }
  return vq::Error(k, message).attach(*this);
}

std::string describe_duration(Duration d) {
  long long ms = d.count();
  if (ms < 1000 && ms > -1000) return std::to_string(ms) + " ms";
  std::string out = std::to_string(ms / 1000);
  long long frac = ms % 1000;
  if (frac < 0) frac = -frac;
  if (frac != 0) {
    char digits[4] = {char('0' + frac / 100), char('0' + frac / 10 % 10), char('0' + frac % 10), 0};
    std::string f(digits);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + " s";
}

// One request in flight: its libcurl handles, the head as it arrives and the body bytes not yet pulled.
class Transfer {
 public:
  Transfer(Request request, const ClientOptions& options)
      : req_(std::move(request)),
        clock_(req_.clock      ? req_.clock
               : options.clock ? options.clock
                               : &runtime::real_clock()),
        limits_(merged(req_.limits, options.limits)) {}

  ~Transfer() {
    wake_.reset();
    detach();
    easy_.reset();
    mime_.reset();
    header_list_.reset();
    multi_.reset();
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Expected<void> start();
  Expected<void> wait_head();
  Expected<std::optional<std::string>> next_chunk();

  int status = 0;
  Version version = Version::Unknown;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<uint64_t> content_length;
  Framing framing = Framing::CloseDelimited;

 private:
  Expected<void> step();
  void wait_io();
  void detach();
  Failure fail_with(Failure f);
  Failure failure_from_code(CURLcode code) const;
  std::optional<Failure> expired_limit(runtime::TimePoint now) const;
  void finish_head();
  std::string take_pending();

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_write(char* data, size_t size, size_t count, void* self);

  Request req_;
  const runtime::Clock* clock_;
  Limits limits_;
  runtime::TimePoint start_{};
  runtime::TimePoint head_at_{};
  runtime::TimePoint last_byte_{};
  char errbuf_[CURL_ERROR_SIZE] = {};

  MultiHandle multi_;
  EasyHandle easy_;
  MimeHandle mime_;
  SlistHandle header_list_;
  bool attached_ = false;

  int parsing_status_ = 0;
  std::vector<std::pair<std::string, std::string>> parsing_headers_;
  bool head_done_ = false;

  std::string pending_;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<Failure> failed_;

  std::optional<std::stop_callback<Wake>> wake_;
};

Expected<void> Transfer::start() {
  auto invalid = [](std::string message) {
    return vq::unexpected(Failure{FailureKind::InvalidRequest, std::nullopt, false, std::move(message)});
  };
  for (const auto& [name, value] : req_.headers) {
    if (!valid_header_name(name)) return invalid("invalid header name");
    if (!valid_header_value(value)) return invalid("header " + name + " holds a line break");
  }
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) return invalid("build http request");
  CURL* e = easy_.get();

  curl_easy_setopt(e, CURLOPT_URL, req_.url.c_str());
  if (curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK)
    return invalid("build http request");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (req_.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  }
  if (limits_.connect)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect->count()));

  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    header_list_.release();
    header_list_.reset(list);
    return true;
  };
  for (const auto& [name, value] : req_.headers) {
    if (!append(name + ": " + value)) return invalid("build http request");
  }
  // No "Expect: 100-continue" round trip before an upload.
  if (!append("Expect:")) return invalid("build http request");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_.get());

  if (!req_.form.empty()) {
    mime_.reset(curl_mime_init(e));
    if (!mime_) return invalid("build multipart form");
    for (const FormPart& part : req_.form) {
      curl_mimepart* p = curl_mime_addpart(mime_.get());
      if (p == nullptr || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
          curl_mime_data(p, part.data.data(), part.data.size()) != CURLE_OK ||
          (part.file_name && curl_mime_filename(p, part.file_name->c_str()) != CURLE_OK) ||
          (part.content_type && curl_mime_type(p, part.content_type->c_str()) != CURLE_OK))
        return invalid("build multipart form");
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime_.get());
  } else if (req_.method == "POST" || !req_.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req_.body.data());
  }
  if (req_.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req_.method == "GET" && req_.body.empty() && req_.form.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req_.method != "POST") {
    if (!valid_header_name(req_.method)) return invalid("invalid method");
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req_.method.c_str());
  }

  if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) return invalid("build http request");
  attached_ = true;
  start_ = last_byte_ = clock_->now();
  wake_.emplace(req_.stop, Wake{multi_.get()});
  return {};
}

void Transfer::detach() {
  if (attached_) {
    curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
  }
}

Failure Transfer::fail_with(Failure f) {
  detach();
  failed_ = f;
  return f;
}

std::optional<Failure> Transfer::expired_limit(runtime::TimePoint now) const {
  auto timeout = [&](Limit which, std::string message) {
    return Failure{FailureKind::Timeout, which, head_done_, std::move(message)};
  };
  if (limits_.total && now - start_ >= *limits_.total)
    return timeout(Limit::Total, "request not complete within " + describe_duration(*limits_.total));
  if (!head_done_ && limits_.head && now - start_ >= *limits_.head)
    return timeout(Limit::Head, "no response head within " + describe_duration(*limits_.head));
  if (head_done_ && limits_.body && now - head_at_ >= *limits_.body)
    return timeout(Limit::Body, "response body not complete within " + describe_duration(*limits_.body));
  if (limits_.idle && now - last_byte_ >= *limits_.idle)
    return timeout(Limit::Idle, "no data received for " + describe_duration(*limits_.idle));
  return std::nullopt;
}

Failure Transfer::failure_from_code(CURLcode code) const {
  Failure f;
  f.head_received = head_done_;
  f.message = errbuf_[0] != 0 ? std::string(errbuf_) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      f.kind = FailureKind::InvalidRequest;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      f.kind = FailureKind::Connect;
      break;
    case CURLE_OPERATION_TIMEDOUT:  // the only limit libcurl itself keeps
      f.kind = FailureKind::Timeout;
      f.limit = Limit::Connect;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      f.kind = head_done_ ? FailureKind::Interrupted : FailureKind::Tls;
      break;
    default:
      f.kind = head_done_ ? FailureKind::Interrupted : FailureKind::Protocol;
      break;
  }
  return f;
}

Expected<void> Transfer::step() {
  if (failed_) return vq::unexpected(*failed_);
  if (req_.stop.stop_requested())
    return vq::unexpected(
        fail_with(Failure{FailureKind::Cancelled, std::nullopt, head_done_, "request cancelled"}));
  if (auto expired = expired_limit(clock_->now())) return vq::unexpected(fail_with(std::move(*expired)));
  int running = 0;
  CURLMcode mc = curl_multi_perform(multi_.get(), &running);
  if (mc != CURLM_OK)
    return vq::unexpected(
        fail_with(Failure{FailureKind::Protocol, std::nullopt, head_done_, curl_multi_strerror(mc)}));
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) {
      done_ = true;
      result_ = msg->data.result;
    }
  }
  return {};
}

void Transfer::wait_io() { curl_multi_poll(multi_.get(), nullptr, 0, MAX_POLL_MS, nullptr); }

Expected<void> Transfer::wait_head() {
  while (!head_done_ && !done_) {
    if (auto r = step(); !r) return r;
    if (head_done_ || done_) break;
    wait_io();
  }
  if (failed_) return vq::unexpected(*failed_);
  if (!head_done_) {
    if (result_ != CURLE_OK) return vq::unexpected(fail_with(failure_from_code(result_)));
    // libcurl takes a connection closed inside the head for a reply; without its closing blank line the
    // head may lack any header (a Content-Length among them), so it is not one.
    return vq::unexpected(fail_with(
        Failure{FailureKind::Protocol, std::nullopt, false,
                parsing_status_ == 0 ? "no response head" : "connection closed inside the response head"}));
  }
  return {};
}

std::string Transfer::take_pending() {
  std::string out = std::move(pending_);
  pending_.clear();
  if (paused_ && attached_) {
    paused_ = false;
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  }
  return out;
}

Expected<std::optional<std::string>> Transfer::next_chunk() {
  if (!pending_.empty()) return take_pending();
  while (!done_) {
    if (auto r = step(); !r) return vq::unexpected(r.error());
    if (!pending_.empty()) return take_pending();
    if (done_) break;
    wait_io();
  }
  if (failed_) return vq::unexpected(*failed_);
  if (result_ != CURLE_OK) return vq::unexpected(fail_with(failure_from_code(result_)));
  return std::optional<std::string>();
}

void Transfer::finish_head() {
  head_done_ = true;
  head_at_ = clock_->now();
  status = parsing_status_;
  headers = std::move(parsing_headers_);
  long v = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_VERSION, &v);
  switch (v) {
    case CURL_HTTP_VERSION_1_0:
      version = Version::Http1_0;
      break;
    case CURL_HTTP_VERSION_1_1:
      version = Version::Http1_1;
      break;
    case CURL_HTTP_VERSION_2_0:
      version = Version::Http2;
      break;
    case CURL_HTTP_VERSION_3:
      version = Version::Http3;
      break;
    default:
      version = Version::Unknown;
      break;
  }
  // The status as libcurl read it, where it read one: the reply's framing is libcurl's, so its reading of
  // the status line is the one that holds.
  long code = 0;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0) {
    status = static_cast<int>(code);
  }
  bool chunked = false;
  bool conflicting_length = false;
  for (const auto& [name, value] : headers) {
    if (ieq(name, "Content-Length")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size()) continue;
      if (!content_length) {
        content_length = n;
      } else if (*content_length != n) {
        conflicting_length = true;
      }
    } else if (ieq(name, "Transfer-Encoding")) {
      std::string lower = vq::unicode::ascii_lower(value);
      chunked = chunked || lower.find("chunked") != std::string::npos;
    }
  }
  if (conflicting_length) {
    // Two lengths frame no body: whichever one a reader believed, the other side meant the other.
    fail_with(Failure{FailureKind::Protocol, std::nullopt, true, "conflicting Content-Length headers"});
  }
  if (req_.method == "HEAD" || status == 204 || status == 304) {
    framing = Framing::NoBody;
  } else if (chunked && version != Version::Http2 && version != Version::Http3) {
    framing = Framing::Chunked;
  } else if (content_length) {
    framing = Framing::Length;
  } else if (version == Version::Http2 || version == Version::Http3) {
    framing = Framing::Stream;
  } else {
    framing = Framing::CloseDelimited;
  }
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = size * count;
  t->last_byte_ = t->clock_->now();
  if (t->head_done_) return n;  // trailers of a chunked body
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->parsing_headers_.clear();
    t->parsing_status_ = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      int s = 0;
      auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), s);
      if (ec == std::errc() && end == code.data() + code.size()) t->parsing_status_ = s;
    }
    return n;
  }
  if (line.empty()) {
    int s = t->parsing_status_;
    bool informational = s >= 100 && s < 200;
    bool redirect_followed = false;
    if (t->req_.follow_redirects && (s == 301 || s == 302 || s == 303 || s == 307 || s == 308)) {
      redirect_followed = std::any_of(t->parsing_headers_.begin(), t->parsing_headers_.end(),
                                      [](const auto& h) { return ieq(h.first, "Location"); });
    }
    if (s != 0 && !informational && !redirect_followed) {
      t->finish_head();
      if (t->failed_) return 0;  // ends the transfer
    }
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->parsing_headers_.empty()) {
    t->parsing_headers_.back().second += " ";
    t->parsing_headers_.back().second += vq::unicode::trim_ascii(line);
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->parsing_headers_.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(vq::unicode::trim_ascii(line.substr(colon + 1))));
  return n;
}

size_t Transfer::on_write(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = size * count;
  if (!t->head_done_) {
    t->finish_head();
    if (t->failed_) return 0;  // ends the transfer
  }
  if (!t->pending_.empty() && t->pending_.size() + n > MAX_PENDING_BYTES) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->pending_.append(data, n);
  t->last_byte_ = t->clock_->now();
  return n;
}

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::~Response() = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;

int Response::status() const { return transfer_->status; }
Version Response::version() const { return transfer_->version; }
const std::vector<std::pair<std::string, std::string>>& Response::headers() const {
  return transfer_->headers;
}
std::optional<uint64_t> Response::content_length() const { return transfer_->content_length; }
Framing Response::framing() const { return transfer_->framing; }

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : transfer_->headers) {
    if (ieq(n, name)) return v;
  }
  return std::nullopt;
}

Expected<std::optional<std::string>> Response::next_chunk() { return transfer_->next_chunk(); }

Expected<void> Response::for_each_chunk(const std::function<void(std::string_view)>& on_chunk) {
  while (true) {
    auto chunk = next_chunk();
    if (!chunk) return vq::unexpected(chunk.error());
    if (!*chunk) return {};
    on_chunk(**chunk);
  }
}

Expected<std::string> Response::text() {
  std::string out;
  auto r = for_each_chunk([&](std::string_view c) { out += c; });
  if (!r) return vq::unexpected(r.error());
  return out;
}

Client::Client(ClientOptions options) : options_(std::move(options)) { init_library(); }

Expected<Response> Client::send(Request request) const {
  auto transfer = std::make_unique<Transfer>(std::move(request), options_);
  if (auto r = transfer->start(); !r) return vq::unexpected(r.error());
  if (auto r = transfer->wait_head(); !r) return vq::unexpected(r.error());
  return Response(std::move(transfer));
}

const Client& http_client() {
  static const Client client = [] {
    ClientOptions options;
    options.limits.total = DEFAULT_TOTAL_LIMIT;
    return Client(options);
  }();
  return client;
}

}  // namespace http
