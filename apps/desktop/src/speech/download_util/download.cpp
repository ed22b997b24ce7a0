#include "speech/download_util/download.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/app/paths.hpp"
#include "base/file_io/file_io.hpp"
#include "base/file_io/unique_fd.hpp"
#include "voxquill/unicode.hpp"

namespace download_util {

namespace {

constexpr size_t RANDOM_LEN = 6;
constexpr std::string_view DOWNLOADING_SUFFIX = ".downloading";

std::string_view kind_name(ModelFailure::Kind kind) {
  switch (kind) {
    case ModelFailure::Kind::Network:
      return "Network";
    case ModelFailure::Kind::Disk:
      return "Disk";
    case ModelFailure::Kind::Server:
      return "Server";
    case ModelFailure::Kind::Interrupted:
      return "Interrupted";
    case ModelFailure::Kind::Load:
      return "Load";
    case ModelFailure::Kind::Other:
      return "Other";
  }
  return "Other";
}

// The pid of a temporary name of ours: the digits between the prefix and the next "-".
std::optional<long long> pid_of(std::string_view name) {
  if (!name.starts_with(TEMP_PREFIX)) return std::nullopt;
  std::string_view rest = name.substr(TEMP_PREFIX.size());
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::string_view digits = rest.substr(0, dash);
  if (digits.front() == '+') digits.remove_prefix(1);
  int32_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return pid;
}

vq::Result<void> write_whole(int fd, std::string_view chunk) {
  while (!chunk.empty()) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return vq::fail(vq::Error::from_errno(errno, "write"));
    }
    chunk.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Bytes available to unprivileged users on the file system of `folder` (available blocks times fragment size,
// saturating); nothing when the query fails.
std::optional<uint64_t> statvfs_free_bytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  const uint64_t blocks = st.f_bavail;
  const uint64_t size = st.f_frsize;
  if (size != 0 && blocks > UINT64_MAX / size) return UINT64_MAX;
  return blocks * size;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool loopback_host(std::string_view host) {
  std::string h = vq::unicode::ascii_lower(host);
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  // 127.0.0.0/8 in dotted form.
  if (!h.starts_with("127.")) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Resolves `location` against `base` (a relative redirect target); nothing when it does not parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view location) {
  CurlUrl u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// ---- ModelFailure ---------------------------------------------------------------------------------------

std::string ModelFailure::text() const {
  if (kind != Kind::Disk) return std::string(kind_name(kind));
  return "Disk { missing_bytes: " +
         (missing_bytes ? std::to_string(*missing_bytes) : std::string("unknown")) + " }";
}

vq::json::Value ModelFailure::to_json() const {
  vq::json::Value o = vq::json::Value::object();
  o["kind"] = vq::unicode::ascii_lower(kind_name(kind));
  if (kind == Kind::Disk) o["missingBytes"] = missing_bytes ? vq::json::Value(*missing_bytes) : nullptr;
  return o;
}

vq::Error ModelFailure::error() const { return vq::Error(text()).attach(*this); }

vq::Error ModelFailure::over(vq::Error lower) const { return std::move(lower).context(text()).attach(*this); }

ModelFailure ModelFailure::classify(const vq::Error& error) {
  if (const ModelFailure* f = error.find<ModelFailure>()) return *f;
  if (error.os_error() && *error.os_error() == ENOSPC) return disk();
  return other();
}

// ---- temporary names ------------------------------------------------------------------------------------

std::string attempt_prefix(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (!vq::unicode::is_valid_utf8(name)) continue;
      auto pid = pid_of(name);
      if (!pid || *pid <= 1) continue;
      if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
      std::error_code rm;
      fs::remove_all(it->path(), rm);  // removes links themselves, never what they point to
    }
  }
  return std::string(TEMP_PREFIX) + std::to_string(::getpid()) + "-";
}

void make_owner_writable(const fs::path& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(root.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    make_owner_writable(it->path());
  }
}

std::optional<uint64_t> free_disk_bytes(const fs::path& folder) { return statvfs_free_bytes(folder); }

void ExtractionDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  make_owner_writable(path_);
  fs::remove_all(path_, ec);
  path_.clear();
}

vq::Result<ExtractionDir> extraction_dir(const fs::path& folder) {
  const std::string prefix = attempt_prefix(folder);
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path p = folder / (prefix + file_io::random_chars(RANDOM_LEN));
    if (::mkdir(p.c_str(), 0700) == 0) return ExtractionDir(std::move(p));
    if (errno != EEXIST)
      return vq::fail(vq::Error::from_errno(errno, "create extraction folder " + p.string()));
  }
  return vq::fail(vq::Error::from_errno(EEXIST, "create extraction folder in " + folder.string()));
}

namespace {

std::optional<std::string> host_of(std::string_view url) {
  CurlUrl u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!host) return std::nullopt;
  std::string h = vq::unicode::ascii_lower(*host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

bool private_v4(const uint8_t a[4]) {
  return a[0] == 127 || a[0] == 10 || a[0] == 0 || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
         (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254) || (a[0] == 100 && (a[1] & 0xc0) == 64);
}

}  // namespace

bool local_or_private_host(std::string_view host_text) {
  std::string host = vq::unicode::ascii_lower(host_text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  uint8_t v4[4];
  if (::inet_pton(AF_INET, host.c_str(), v4) == 1) return private_v4(v4);
  const size_t zone = host.find('%');
  uint8_t v6[16];
  if (::inet_pton(AF_INET6, host.substr(0, zone).c_str(), v6) != 1) return false;
  static const uint8_t ZERO[10] = {};
  const bool mapped = std::memcmp(v6, ZERO, 10) == 0 && v6[10] == 0xff && v6[11] == 0xff;
  if (mapped) return private_v4(v6 + 12);
  bool unspecified_or_loopback = true;
  for (int i = 0; i < 15; ++i) unspecified_or_loopback = unspecified_or_loopback && v6[i] == 0;
  if (unspecified_or_loopback && v6[15] <= 1) return true;   // :: and ::1
  if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return true;  // fe80::/10 link-local
  return (v6[0] & 0xfe) == 0xfc;                             // fc00::/7 unique local
}

bool allowed_redirect(std::string_view from, std::string_view to) {
  auto from_host = host_of(from);
  auto to_host = host_of(to);
  if (!from_host || !to_host) return false;
  return local_or_private_host(*from_host) || !local_or_private_host(*to_host);
}

bool local_or_private_address(const sockaddr* address) {
  if (!address) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return true;
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (!::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return true;
  } else {
    return true;  // a local socket
  }
  return local_or_private_host(text);
}

bool proxy_in_effect(std::string_view url, const paths::EnvLookup& env) {
  const bool https = vq::unicode::ascii_lower(url.substr(0, 6)) == "https:";
  const std::vector<std::string_view> names =
      https ? std::vector<std::string_view>{"all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY"}
            : std::vector<std::string_view>{"all_proxy", "ALL_PROXY", "http_proxy"};
  for (std::string_view name : names) {
    if (auto v = env(name); v && !v->empty()) return true;
  }
  return false;
}

bool allowed_download_url(std::string_view url) {
  CurlUrl u(curl_url());
  if (!u) return false;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  const std::string s = vq::unicode::ascii_lower(*scheme);
  if (s == "https") return true;
  return s == "http" && loopback_host(*host);
}

// ---- download_to_file -----------------------------------------------------------------------------------

namespace {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// One request of a download: libcurl writes the body straight into the temporary file from its own buffer.
// The reply's head is judged the moment it is complete, before any of the body is stored.
class Hop {
 public:
  Hop(const DownloadOptions& options, const fs::path& folder, const Progress& on_progress)
      : options_(options),
        folder_(folder),
        on_progress_(on_progress),
        clock_(options.clock ? *options.clock : runtime::real_clock()) {}

  ~Hop() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  // Runs the request. Afterwards either `redirect()` names the next address, or the outcome is final. With
  // `refuse_local_peer`, a connection to a local or private address is not made (a redirect from a host
  // elsewhere to a name that resolves to this machine or its network).
  vq::Result<void> perform(const std::string& url, std::chrono::milliseconds remaining,
                           bool refuse_local_peer = false) {
    easy_.reset(curl_easy_init());
    CURL* e = easy_.get();
    if (!e) return vq::fail("build http client");
    url_ = url;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_limit.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    // The read limit: less than one byte a second for that long, before the head or after it.
    const auto read_secs = std::chrono::duration_cast<std::chrono::seconds>(options_.read_limit).count();
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(read_secs, 1)));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Hop::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (refuse_local_peer) {
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Hop::on_open_socket);
      curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    }
    struct SlistDeleter {
      void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    std::unique_ptr<curl_slist, SlistDeleter> resolve;
    for (const std::string& entry : options_.resolve) {
      curl_slist* grown = curl_slist_append(resolve.get(), entry.c_str());
      if (!grown) return vq::fail("build http client");
      (void)resolve.release();
      resolve.reset(grown);
    }
    if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
    if (!options_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (options_.stop.stop_possible()) {
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Hop::on_xfer);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    }
    const CURLcode code = curl_easy_perform(e);
    if (refused_peer_)
      return vq::fail(ModelFailure::server().over(vq::Error("redirect to a local address refused")));
    if (redirect_) return {};
    if (failure_) return vq::fail(std::move(*failure_));
    if (code != CURLE_OK) return vq::fail(transport_failure(code));
    if (!head_done_) return vq::fail(ModelFailure::server().over(vq::Error("no response head")));
    if (downloaded_ == 0 || (total_ != 0 && downloaded_ != total_)) {
      const std::string what = total_ == 0 ? "empty reply body"
                                           : "received " + std::to_string(downloaded_) + " of " +
                                                 std::to_string(total_) + " bytes";
      return vq::fail(ModelFailure::interrupted().over(vq::Error(what)));
    }
    return {};
  }

  const std::optional<std::string>& redirect() const { return redirect_; }

  // Flushes the file and renames it to the destination.
  vq::Result<void> publish(const fs::path& destination) {
    if (::fsync(fd_.get()) != 0)
      return vq::fail(vq::Error::from_errno(errno, "fsync").context("flush model temp file"));
    if (::close(fd_.release()) != 0)
      return vq::fail(vq::Error::from_errno(errno, "close").context("flush model temp file"));
    if (::rename(temp_.c_str(), destination.c_str()) != 0)
      return vq::fail(vq::Error::from_errno(errno, "rename").context("publish model file"));
    temp_.clear();
    return {};
  }

 private:
  vq::Error transport_failure(CURLcode code) const {
    vq::Error lower(errbuf_[0] != 0 ? std::string(errbuf_) : std::string(curl_easy_strerror(code)));
    switch (code) {
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
        return ModelFailure::network().over(std::move(lower));
      case CURLE_OPERATION_TIMEDOUT:
        return (head_done_ ? ModelFailure::interrupted() : ModelFailure::network()).over(std::move(lower));
      case CURLE_ABORTED_BY_CALLBACK:
        return ModelFailure::interrupted().over(vq::Error("download cancelled"));
      default:
        return (head_done_ ? ModelFailure::interrupted() : ModelFailure::server()).over(std::move(lower));
    }
  }

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers_) {
      if (vq::unicode::eq_ignore_ascii_case(n, name)) return v;
    }
    return std::nullopt;
  }

  // The final head: the reply checks, the free space and the temporary file. False aborts the transfer.
  bool on_head() {
    head_done_ = true;
    if (is_redirect(status_)) {
      if (auto location = header("Location")) {
        redirect_ = resolve_url(url_, *location);
        if (!redirect_) failure_ = ModelFailure::server().over(vq::Error("unusable redirect address"));
        return false;
      }
    }
    if (status_ != 200) {
      failure_ = ModelFailure::server().over(vq::Error("download refused: " + std::to_string(status_)));
      return false;
    }
    if (header("Content-Range")) {
      failure_ = ModelFailure::server().over(vq::Error("partial content refused"));
      return false;
    }
    long version = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_VERSION, &version);
    const bool stream = version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3;
    const bool chunked =
        !stream && header("Transfer-Encoding") &&
        vq::unicode::ascii_lower(*header("Transfer-Encoding")).find("chunked") != std::string::npos;
    std::optional<uint64_t> length;
    if (auto cl = header("Content-Length")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
      if (ec == std::errc() && end == cl->data() + cl->size()) length = n;
    }
    // A close-delimited body cut short cannot be told from a whole one.
    if (!chunked && !stream && !length) {
      failure_ = ModelFailure::server().over(vq::Error("reply body without a length or framing"));
      return false;
    }
    total_ = chunked ? 0 : length.value_or(0);

    const std::string prefix = attempt_prefix(folder_);
    const auto free = options_.free_space ? options_.free_space(folder_) : statvfs_free_bytes(folder_);
    if (free && total_ != 0 && *free < total_) {
      failure_ = ModelFailure::disk(total_ - *free).error();
      return false;
    }
    for (int attempt = 0; attempt < 16 && !fd_; ++attempt) {
      fs::path temp =
          folder_ / (prefix + file_io::random_chars(RANDOM_LEN) + std::string(DOWNLOADING_SUFFIX));
      fd_.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd_) {
        temp_ = std::move(temp);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!fd_) {
      failure_ = vq::Error::from_errno(errno, "open").context("create model temp file");
      return false;
    }
    timer_ = clock_.now();
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* h = static_cast<Hop*>(self);
    const size_t n = size * count;
    if (h->head_done_) return n;  // trailers
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      h->headers_.clear();
      h->status_ = 0;
      const size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view code = line.substr(sp + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), h->status_);
      }
      return n;
    }
    if (line.empty()) {
      if (h->status_ >= 100 && h->status_ < 200) return n;
      return h->on_head() ? n : 0;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      h->headers_.emplace_back(std::string(line.substr(0, colon)),
                               std::string(vq::unicode::trim_ascii(line.substr(colon + 1))));
    return n;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    auto* h = static_cast<Hop*>(self);
    const size_t n = size * count;
    if (!h->fd_) return 0;
    const std::string_view chunk(data, n);
    auto written = h->options_.write_chunk ? h->options_.write_chunk(h->fd_.get(), chunk)
                                           : write_whole(h->fd_.get(), chunk);
    if (!written) {
      h->failure_ = std::move(written).error().context("write chunk");
      return 0;
    }
    h->downloaded_ += n;
    if (h->clock_.now() - h->timer_ > PROGRESS_INTERVAL) {
      if (h->on_progress_) h->on_progress_(h->downloaded_, h->total_);
      h->timer_ = h->clock_.now();
    }
    return n;
  }

  // Before every connection: the address the name resolved to is judged, not the name.
  static curl_socket_t on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* h = static_cast<Hop*>(self);
    if (local_or_private_address(&address->addr)) {
      h->refused_peer_ = true;
      return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static int on_xfer(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Hop*>(self)->options_.stop.stop_requested() ? 1 : 0;
  }

  const DownloadOptions& options_;
  const fs::path& folder_;
  const Progress& on_progress_;
  runtime::Clock& clock_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::string url_;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool head_done_ = false;
  bool refused_peer_ = false;
  std::optional<std::string> redirect_;
  std::optional<vq::Error> failure_;
  uint64_t total_ = 0;
  uint64_t downloaded_ = 0;
  runtime::TimePoint timer_{};
  file_io::unique_fd fd_;
  fs::path temp_;
};

}  // namespace

vq::Result<void> download_to_file(std::string_view url, const fs::path& destination,
                                  const Progress& on_progress, const DownloadOptions& options) {
  const fs::path folder = destination.parent_path();
  if (folder.empty() || destination.filename().empty()) return vq::fail("download destination directory");
  init_curl();
  std::string current(url);
  // Whether the address that sent us here is a host elsewhere: then this hop may not connect to this
  // machine or its network, whatever name it uses. Through a proxy the proxy resolves the names (and the
  // connection is the proxy's), so the connected address says nothing there.
  bool from_elsewhere = false;
  const runtime::TimePoint start = runtime::real_clock().now();
  for (int hop = 0;; ++hop) {
    if (!allowed_download_url(current)) {
      const std::string what = hop == 0 ? "download address must use https" : "redirect must use https";
      return vq::fail((hop == 0 ? ModelFailure::other() : ModelFailure::server()).over(vq::Error(what)));
    }
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(runtime::real_clock().now() - start);
    Hop h(options, folder, on_progress);
    const bool guard =
        from_elsewhere && !proxy_in_effect(current, options.env ? options.env : paths::process_env);
    VQ_TRY_VOID(
        h.perform(current, std::max(options.overall_limit - spent, std::chrono::milliseconds(1)), guard));
    if (!h.redirect()) return h.publish(destination);
    if (hop + 1 > MAX_REDIRECTS)
      return vq::fail(ModelFailure::server().over(vq::Error("too many redirects")));
    // A host elsewhere may not send the download to this machine or its network.
    if (!allowed_redirect(current, *h.redirect()))
      return vq::fail(ModelFailure::server().over(vq::Error("redirect to a local address refused")));
    const auto from_host = host_of(current);
    from_elsewhere = from_elsewhere || !from_host || !local_or_private_host(*from_host);
    current = *h.redirect();
  }
}

}  // namespace download_util
