// The one download protocol of every model the system installs (the on-device speech models, the
// punctuation model, the local text models), and `ModelFailure`, the small user-presentable reason a model
// download or load failed.
//
// `download_to_file` fetches one file into a temporary file beside its destination and publishes it by
// renaming, after checking the reply and the free disk space, reporting progress at most once per 100 ms.
// Only https:// addresses are fetched (http:// only for the loopback host, where the test servers live);
// redirects are followed, at most 10, each checked the same way. The reply must be 200 without a
// Content-Range; a body without a Content-Length is taken only when its end is framed (chunked encoding or
// an HTTP/2 stream), since a close-delimited body that was cut looks exactly like a complete one. Nothing is
// retried; a failed download leaves neither a temporary file nor a partial destination.
//
// Temporary names carry the process id: ".voxquill-model-<pid>-<6 random>" (".downloading" added for a file
// being downloaded), so `attempt_prefix` can clear what dead processes left behind. Entries of the running
// process and of every live process stay, so two downloads to one destination never delete each other's
// file (the last rename wins).
//
// Each download is a libcurl transfer of its own (system CA store and proxy variables, as libcurl reads
// them), not the shared client of the cloud calls: libcurl's buffer goes straight into the temporary file.
//
// Thread rules: every function may be called from any thread; `download_to_file` blocks its caller for the
// whole transfer (run it on a blocking worker) and calls `on_progress` on that thread.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app/paths.hpp"
#include "base/runtime/clock.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace download_util {

namespace fs = std::filesystem;

// Why a model download or load failed.
struct ModelFailure {
  enum class Kind { Network, Disk, Server, Interrupted, Load, Other };
  Kind kind = Kind::Other;
  std::optional<uint64_t> missing_bytes;  // Disk only: the bytes missing, when known

  static ModelFailure network() { return {Kind::Network, std::nullopt}; }
  static ModelFailure disk(std::optional<uint64_t> missing = std::nullopt) { return {Kind::Disk, missing}; }
  static ModelFailure server() { return {Kind::Server, std::nullopt}; }
  static ModelFailure interrupted() { return {Kind::Interrupted, std::nullopt}; }
  static ModelFailure load() { return {Kind::Load, std::nullopt}; }
  static ModelFailure other() { return {Kind::Other, std::nullopt}; }

  // "Network", "Server", "Interrupted", "Load", "Other"; "Disk { missing_bytes: 50 }" or
  // "Disk { missing_bytes: unknown }". Used in logs and in an engine's error state.
  std::string text() const;
  // {"kind": "network"}; {"kind": "disk", "missingBytes": 50 or null}: the error value of the download
  // commands.
  vq::json::Value to_json() const;

  // The failure as an error of its own: its text as the message, the record attached.
  vq::Error error() const;
  // The failure as the context of a lower error: "Network: Connection refused", the record attached.
  vq::Error over(vq::Error lower) const;

  // The failure an error carries (the outermost attached); else Disk without missing bytes when the error
  // came from a system call that ran out of space (ENOSPC); else Other.
  static ModelFailure classify(const vq::Error& error);

  bool operator==(const ModelFailure&) const = default;
};

// The start of every temporary name of model downloads.
inline constexpr std::string_view TEMP_PREFIX = ".voxquill-model-";

// Deletes the entries of `folder` whose name is ".voxquill-model-<pid>-..." for a pid greater than 1 that
// no longer exists (kill(pid, 0) fails with ESRCH): folders with everything in them, links themselves, never
// what they point to. Listing and deletion errors are ignored. Returns this process's prefix,
// ".voxquill-model-<own pid>-".
std::string attempt_prefix(const fs::path& folder);

// Gives the owner read, write and search permission on `root` and every folder below it (links are not
// followed), so that what an archive made read-only can be deleted by the user who unpacked it. Errors are
// ignored.
void make_owner_writable(const fs::path& root);

// The free bytes for an unprivileged user of the file system holding `folder` (statvfs), or nothing.
std::optional<uint64_t> free_disk_bytes(const fs::path& folder);

// A temporary folder inside `folder`, named by `attempt_prefix` and 6 random characters, deleted with its
// contents (links unfollowed, read-only folders made writable first) when the owner lets it go.
class ExtractionDir {
 public:
  ExtractionDir() = default;
  explicit ExtractionDir(fs::path path) : path_(std::move(path)) {}
  ~ExtractionDir() { remove(); }
  ExtractionDir(ExtractionDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ExtractionDir& operator=(ExtractionDir&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  ExtractionDir(const ExtractionDir&) = delete;
  ExtractionDir& operator=(const ExtractionDir&) = delete;

  const fs::path& path() const { return path_; }
  // Deletes the folder now (errors ignored).
  void remove();

 private:
  fs::path path_;
};

// Creates the folder (mode 0700); the file-system error when it cannot.
vq::Result<ExtractionDir> extraction_dir(const fs::path& folder);

// Called with the bytes received so far and the Content-Length (0 when the server sent none).
using Progress = std::function<void(uint64_t downloaded, uint64_t total)>;

// Writes one whole chunk to the open file; a failure of the system call as an error from `from_errno`.
using ChunkWriter = std::function<vq::Result<void>(int fd, std::string_view chunk)>;
// The free bytes of the file system holding the folder, or nothing when unknown.
using FreeSpace = std::function<std::optional<uint64_t>(const fs::path& folder)>;

inline constexpr std::chrono::milliseconds CONNECT_LIMIT = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds READ_LIMIT = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds OVERALL_LIMIT = std::chrono::seconds(3600);
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL = std::chrono::milliseconds(100);
inline constexpr int MAX_REDIRECTS = 10;

struct DownloadOptions {
  // The progress gate's clock (nothing: the real clock). The transfer's own limits always run on real time.
  runtime::Clock* clock = nullptr;
  std::chrono::milliseconds connect_limit = CONNECT_LIMIT;
  // The read limit, before and after the reply's head: libcurl's low-speed limit (less than one byte a second
  // for this long, in whole seconds, at least 1).
  std::chrono::milliseconds read_limit = READ_LIMIT;
  std::chrono::milliseconds overall_limit = OVERALL_LIMIT;
  ChunkWriter write_chunk;  // nothing: write(2) until the whole chunk is written
  FreeSpace free_space;     // nothing: statvfs of the folder
  std::stop_token stop;     // cancels the transfer (Interrupted)
  // Tests: addresses for names ("host:port:address", libcurl's resolve entries), a certificate file to
  // trust, and where proxy variables are read (nothing: the process environment).
  std::vector<std::string> resolve;
  std::string ca_file;
  paths::EnvLookup env;
};

// Downloads `url` to `destination` (a full path whose folder exists). Failures, each found by `classify`:
// Network (no connection, or a time-out before the reply's head), Server (a refused or unusable reply: a
// status other than 200, a Content-Range, a close-delimited body, a refused address or redirect), Disk (a
// Content-Length above the free space, with the missing bytes; or ENOSPC while writing), Interrupted (the
// body broke off, stalled, or came short or long), Other ("download destination directory", "create model
// temp file", "write chunk", "flush model temp file", "publish model file").
vq::Result<void> download_to_file(std::string_view url, const fs::path& destination,
                                  const Progress& on_progress, const DownloadOptions& options = {});

// Whether `url` may be fetched: https://, or http:// to a loopback host (127.0.0.0/8, ::1, localhost).
bool allowed_download_url(std::string_view url);

// Whether a host names this machine or a private network by its text: localhost (and *.localhost), an
// IPv4 address in 127/8, 10/8, 172.16/12, 192.168/16, 169.254/16, 100.64/10 or 0/8, an IPv6 address ::,
// ::1, fe80::/10, fc00::/7, or an IPv4-mapped one of those. A name is not resolved.
bool local_or_private_host(std::string_view host);
// The same for a connected socket address (a local socket counts as local).
bool local_or_private_address(const sockaddr* address);
// Whether a redirect from `from` to `to` may be followed: a host elsewhere may not send the download to a
// local or private address (a local host may redirect anywhere the scheme rule allows).
bool allowed_redirect(std::string_view from, std::string_view to);

}  // namespace download_util
