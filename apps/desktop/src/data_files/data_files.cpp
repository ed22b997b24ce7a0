#include "data_files/data_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "app/paths.hpp"
#include "logging/logging.hpp"
#include "voxquill/unicode.hpp"

namespace data_files {
namespace {

std::mutex g_damaged_mu;
std::map<Path, std::string> g_damaged;
std::atomic<uint64_t> g_tmp_counter{0};

std::string errno_text(int err) { return std::strerror(err); }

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

}  // namespace

std::optional<Path> app_data_file(const app::AppHandle* handle, std::string_view name) {
  if (!handle || !handle->data_dir) return std::nullopt;
  return *handle->data_dir / std::string(name);
}

std::optional<Path> app_data_file(std::string_view name) { return app_data_file(app::app_handle(), name); }

TextRead read_text_file(const Path& path) {
  TextRead out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return out;
    out.status = ReadStatus::Damaged;
    out.error = errno_text(errno);
    return out;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.status = ReadStatus::Damaged;
      out.error = errno_text(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!vq::unicode::is_valid_utf8(text)) {
    out.status = ReadStatus::Damaged;
    out.error = "invalid UTF-8";
    return out;
  }
  out.status = ReadStatus::Ok;
  out.text = std::move(text);
  return out;
}

void mark_damaged(const Path& path, std::string_view reason) {
  std::lock_guard lock(g_damaged_mu);
  g_damaged[path] = std::string(reason);
}

void clear_damaged(const Path& path) {
  std::lock_guard lock(g_damaged_mu);
  g_damaged.erase(path);
}

bool is_marked_damaged(const Path& path) {
  std::lock_guard lock(g_damaged_mu);
  return g_damaged.count(path) != 0;
}

std::optional<Path> move_aside(const Path& path, std::string_view reason) {
  Path aside = path;
  aside += ".bad-" + std::to_string(logging::now_epoch_ms());
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  {
    std::lock_guard lock(g_damaged_mu);
    g_damaged.erase(path);
  }
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    logging::error("could not keep the unreadable " + path.filename().string() + " aside: " + ec.message());
    return std::nullopt;
  }
  logging::error("kept the unreadable " + path.filename().string() + " as " + aside.filename().string() + " (" +
                 std::string(reason) + ")");
  return aside;
}

vq::Result<void> write_file_atomic(const Path& path, std::string_view bytes) {
  const Path dir = path.has_parent_path() ? path.parent_path() : Path(".");
  if (!paths::create_private_dirs(dir)) {
    return vq::fail("could not create the folder " + dir.string());
  }
  std::optional<std::string> damaged;
  {
    std::lock_guard lock(g_damaged_mu);
    if (auto it = g_damaged.find(path); it != g_damaged.end()) damaged = it->second;
  }
  if (damaged) move_aside(path, *damaged);

  Path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_tmp_counter.fetch_add(1));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return vq::fail("could not write " + path.filename().string() + ": " + errno_text(errno));
  const bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  const int write_errno = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return vq::fail("could not write " + path.filename().string() + ": " + errno_text(write_errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return vq::fail("could not write " + path.filename().string() + ": " + errno_text(err));
  }
  // Make the rename itself durable; a failure here does not undo the write.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace data_files
