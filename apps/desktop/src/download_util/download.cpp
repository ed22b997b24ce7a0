#include "download_util/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>
#include <system_error>

#include "file_io/file_io.hpp"
#include "file_io/unique_fd.hpp"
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

// The kind of a failure to get a reply at all.
ModelFailure request_failure(const http::Failure& f) {
  switch (f.kind) {
    case http::FailureKind::Connect:
      return ModelFailure::network();
    case http::FailureKind::Timeout:
      return f.head_received ? ModelFailure::interrupted() : ModelFailure::network();
    case http::FailureKind::Cancelled:
      return ModelFailure::interrupted();
    case http::FailureKind::Interrupted:
      return f.head_received ? ModelFailure::interrupted() : ModelFailure::server();
    case http::FailureKind::InvalidRequest:
    case http::FailureKind::Tls:
    case http::FailureKind::Protocol:
      return ModelFailure::server();
  }
  return ModelFailure::server();
}

// Sends GET and follows redirects, checking every address; returns the final reply.
vq::Result<http::Response> fetch(std::string_view url, const DownloadOptions& options) {
  const http::Client client;
  std::string current(url);
  const runtime::TimePoint start = runtime::real_clock().now();
  for (int hop = 0;; ++hop) {
    if (!allowed_download_url(current)) {
      const std::string what = hop == 0 ? "download address must use https" : "redirect must use https";
      return vq::fail((hop == 0 ? ModelFailure::other() : ModelFailure::server()).over(vq::Error(what)));
    }
    http::Request req;
    req.url = current;
    req.clock = &runtime::real_clock();
    req.stop = options.stop;
    req.limits.connect = options.connect_limit;
    req.limits.idle = options.read_limit;
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(runtime::real_clock().now() - start);
    req.limits.total = std::max(options.overall_limit - spent, std::chrono::milliseconds(1));
    auto reply = client.send(std::move(req));
    if (!reply) return vq::fail(request_failure(reply.error()).over(reply.error().error()));
    if (!is_redirect(reply->status())) return std::move(*reply);
    auto location = reply->header("Location");
    if (!location) return std::move(*reply);  // refused below as a status other than 200
    if (hop + 1 > MAX_REDIRECTS)
      return vq::fail(ModelFailure::server().over(vq::Error("too many redirects")));
    auto next = resolve_url(current, *location);
    if (!next) return vq::fail(ModelFailure::server().over(vq::Error("unusable redirect address")));
    current = std::move(*next);
  }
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

void ExtractionDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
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

vq::Result<void> download_to_file(std::string_view url, const fs::path& destination,
                                  const Progress& on_progress, const DownloadOptions& options) {
  const fs::path folder = destination.parent_path();
  if (folder.empty() || destination.filename().empty()) return vq::fail("download destination directory");

  VQ_TRY(reply, fetch(url, options));
  if (reply.status() != 200)
    return vq::fail(
        ModelFailure::server().over(vq::Error("download refused: " + std::to_string(reply.status()))));
  if (reply.header("Content-Range"))
    return vq::fail(ModelFailure::server().over(vq::Error("partial content refused")));
  // A close-delimited body cut short cannot be told from a whole one.
  if (reply.framing() == http::Framing::CloseDelimited)
    return vq::fail(ModelFailure::server().over(vq::Error("reply body without a length or framing")));
  const uint64_t total =
      reply.framing() == http::Framing::Length ? reply.content_length().value_or(0) : uint64_t{0};

  const std::string prefix = attempt_prefix(folder);
  const auto free = options.free_space ? options.free_space(folder) : statvfs_free_bytes(folder);
  if (free && total != 0 && *free < total) return vq::fail(ModelFailure::disk(total - *free).error());

  file_io::unique_fd fd;
  fs::path temp;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = folder / (prefix + file_io::random_chars(RANDOM_LEN) + std::string(DOWNLOADING_SUFFIX));
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST)
      return vq::fail(vq::Error::from_errno(errno, "open").context("create model temp file"));
  }
  if (!fd) return vq::fail(vq::Error::from_errno(EEXIST, "open").context("create model temp file"));

  // From here on every way out but the publishing rename deletes the temporary file.
  struct TempGuard {
    fs::path path;
    ~TempGuard() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } guard{temp};

  runtime::Clock& clock = options.clock ? *options.clock : runtime::real_clock();
  const ChunkWriter& writer = options.write_chunk;
  uint64_t downloaded = 0;
  runtime::TimePoint timer = clock.now();
  while (true) {
    auto chunk = reply.next_chunk();
    if (!chunk) return vq::fail(ModelFailure::interrupted().over(chunk.error().error()));
    if (!*chunk) break;
    auto written = writer ? writer(fd.get(), **chunk) : write_whole(fd.get(), **chunk);
    if (!written) return vq::fail(std::move(written).error().context("write chunk"));
    downloaded += (*chunk)->size();
    if (clock.now() - timer > PROGRESS_INTERVAL) {
      if (on_progress) on_progress(downloaded, total);
      timer = clock.now();
    }
  }
  if (downloaded == 0 || (total != 0 && downloaded != total)) {
    const std::string what =
        total == 0 ? "empty reply body"
                   : "received " + std::to_string(downloaded) + " of " + std::to_string(total) + " bytes";
    return vq::fail(ModelFailure::interrupted().over(vq::Error(what)));
  }
  if (::fsync(fd.get()) != 0)
    return vq::fail(vq::Error::from_errno(errno, "fsync").context("flush model temp file"));
  if (::close(fd.release()) != 0)
    return vq::fail(vq::Error::from_errno(errno, "close").context("flush model temp file"));
  if (::rename(temp.c_str(), destination.c_str()) != 0)
    return vq::fail(vq::Error::from_errno(errno, "rename").context("publish model file"));
  guard.path.clear();
  return {};
}

}  // namespace download_util
