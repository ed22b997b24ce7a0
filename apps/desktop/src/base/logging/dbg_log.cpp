#include "base/logging/dbg_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "base/app/paths.hpp"
#include "base/file_io/unique_fd.hpp"
#include "base/logging/logging.hpp"

namespace logging {
namespace {

// One lock for every write and roll-over in the process: two threads rolling over at once would otherwise
// move a fresh file over the generation just kept.
std::mutex g_dbg_mu;

// Opens the log for appending. A symbolic link or a FIFO planted under its name is never followed or waited
// on, and only a regular file is written to.
file_io::unique_fd open_log(const std::filesystem::path& file) {
  file_io::unique_fd fd(::open(
      file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat st {};
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

}  // namespace

void dbg_log(std::string_view message) {
  std::optional<std::filesystem::path> file;
  if (auto dir = paths::app_data_dir_from_env()) file = *dir / "translate-debug.log";
  dbg_log_to(file, now_epoch_ms(), message);
}

void dbg_log_to(const std::optional<std::filesystem::path>& file, uint64_t epoch_ms,
                std::string_view message) {
  if (!file) return;
  std::string line = "[" + std::to_string(epoch_ms) + "] ";
  // One call, one line: a control character in the message (a window class, a file name with a line
  // break) is written escaped, so it can never forge a line of its own.
  static constexpr char HEX[] = "0123456789abcdef";
  for (char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      line += ch;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += "\\x";
      line += HEX[c >> 4];
      line += HEX[c & 0xf];
    }
  }
  line += '\n';

  std::lock_guard lock(g_dbg_mu);
  paths::create_private_dirs(file->parent_path());
  file_io::unique_fd fd = open_log(*file);
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > DBG_LOG_ROLL_BYTES) {
    auto older = *file;
    older.replace_extension("log.1");
    fd.reset();
    std::rename(file->c_str(), older.c_str());
    fd = open_log(*file);
    if (!fd) return;
  }
  [[maybe_unused]] auto n = ::write(fd.get(), line.data(), line.size());
}

}  // namespace logging
