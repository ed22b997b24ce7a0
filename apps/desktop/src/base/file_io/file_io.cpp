#include "base/file_io/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "base/file_io/unique_fd.hpp"

namespace file_io {
namespace {

constexpr std::string_view TEMP_MARK = ".tmp-";
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t RANDOM_LEN = 6;

std::string errno_text(int err) { return std::strerror(err); }

// The temporary files this process is writing now: never stale, whatever the sweep finds. Never destroyed:
// a writer thread may still be writing while the process exits.
struct WritingNow {
  std::mutex mu;
  std::set<Path> paths;
};
WritingNow& writing_now() {
  static auto* w = new WritingNow();
  return *w;
}

bool being_written(const Path& p) {
  std::lock_guard lock(writing_now().mu);
  return writing_now().paths.count(p) != 0;
}

// Registers a temporary file for the lifetime of the object.
class Writing {
 public:
  explicit Writing(Path p) : path_(std::move(p)) {
    std::lock_guard lock(writing_now().mu);
    writing_now().paths.insert(path_);
  }
  ~Writing() {
    std::lock_guard lock(writing_now().mu);
    writing_now().paths.erase(path_);
  }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

 private:
  Path path_;
};

bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

bool create_private_dirs(const Path& dir) {
  if (dir.empty()) return false;
  std::vector<Path> missing;
  std::error_code ec;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return std::filesystem::is_directory(dir, ec);
}

FileRead read_regular_file(const Path& path, uint64_t max_bytes) {
  FileRead out;
  // Without O_NONBLOCK, opening a FIFO waits for a writer that never comes.
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return out;
    out.status = ReadStatus::Refused;
    out.error = errno_text(errno);
    return out;
  }
  out.status = ReadStatus::Refused;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.error = errno_text(errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.error = "not a regular file";
    return out;
  }
  const std::string too_big = "larger than " + std::to_string(max_bytes >> 20) + " MiB";
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    out.error = too_big;
    return out;
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno_text(errno);
      return out;
    }
    if (n == 0) break;
    // The size can grow while we read (or was not known, as for kernel files): the cap holds regardless.
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
      out.error = too_big;
      return out;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  out.status = ReadStatus::Ok;
  out.bytes = std::move(bytes);
  return out;
}

std::string random_chars(size_t n) {
  std::string out(n, 'x');
  std::vector<unsigned char> noise(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(noise.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(r);
  }
  if (got < n) {
    std::random_device rd;
    for (; got < n; ++got) noise[got] = static_cast<unsigned char>(rd());
  }
  for (size_t i = 0; i < n; ++i) out[i] = ALPHABET[noise[i] % ALPHABET.size()];
  return out;
}

std::optional<TempName> parse_temp_name(std::string_view name) {
  const size_t mark = name.rfind(TEMP_MARK);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view rest = name.substr(mark + TEMP_MARK.size());
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view pid_text = rest.substr(0, dash);
  const std::string_view tail = rest.substr(dash + 1);
  // Earlier writers put a counter where the random characters are now: both are stale the same way.
  if (tail.empty() || tail.size() > 20) return std::nullopt;
  for (char c : tail) {
    if (ALPHABET.find(c) == std::string_view::npos) return std::nullopt;
  }
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return TempName{std::string(name.substr(0, mark)), pid};
}

size_t remove_stale_temp_files(const Path& dir, std::string_view target) {
  size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return 0;
  const pid_t self = ::getpid();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const Path p = it->path();
    auto temp = parse_temp_name(p.filename().string());
    if (!temp || (!target.empty() && temp->target != target)) continue;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const bool stale = temp->pid == self ? !being_written(p) : process_gone(temp->pid);
    if (stale && ::unlink(p.c_str()) == 0) ++removed;
  }
  return removed;
}

vq::Result<void> write_file_atomic(const Path& path, std::string_view bytes, mode_t mode) {
  const Path dir = path.has_parent_path() ? path.parent_path() : Path(".");
  const std::string what = "could not write " + path.filename().string() + ": ";
  const std::string prefix = path.string() + std::string(TEMP_MARK) + std::to_string(::getpid()) + "-";

  Path tmp;
  unique_fd fd;
  std::optional<Writing> writing;
  // A clash of six random characters is rare; a few tries make it vanishingly so.
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    tmp = prefix + random_chars(RANDOM_LEN);
    writing.emplace(tmp);
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) return vq::fail(what + errno_text(errno));
  }
  if (!fd) return vq::fail(what + errno_text(EEXIST));

  bool ok = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  int err = errno;
  if (::close(fd.release()) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return vq::fail(what + errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return vq::fail(what + errno_text(err));
  }
  // Make the rename itself durable; a failure here does not undo the write.
  unique_fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return {};
}

vq::Result<unique_fd> lock_file_exclusive(const Path& path) {
  unique_fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return vq::fail("could not open " + path.string() + ": " + errno_text(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return vq::fail(vq::ErrorKind::unavailable, path.string() + " is locked");
    return vq::fail("could not lock " + path.string() + ": " + errno_text(errno));
  }
  // A file left by an older version, or made by hand, may be readable by others: it is ours now. Should
  // the mode not change (a file of another owner), the lock holds all the same.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 07777) != 0600) (void)::fchmod(fd.get(), 0600);
  return fd;
}

}  // namespace file_io
