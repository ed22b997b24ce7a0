#include "logging/dbg_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "app/paths.hpp"
#include "logging/logging.hpp"

namespace logging {

void dbg_log(std::string_view message) {
  std::optional<std::filesystem::path> file;
  if (auto dir = paths::app_data_dir_from_env()) file = *dir / "translate-debug.log";
  dbg_log_to(file, now_epoch_ms(), message);
}

void dbg_log_to(const std::optional<std::filesystem::path>& file, uint64_t epoch_ms, std::string_view message) {
  if (!file) return;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*file, ec);
  if (!ec && size > DBG_LOG_ROLL_BYTES) {
    auto older = *file;
    older.replace_extension("log.1");
    std::filesystem::rename(*file, older, ec);
  }
  paths::create_private_dirs(file->parent_path());
  const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = "[" + std::to_string(epoch_ms) + "] ";
  line += message;
  line += '\n';
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace logging
