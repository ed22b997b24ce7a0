#include "base/app/paths.hpp"

#include <cstdlib>

#include "base/file_io/file_io.hpp"

namespace paths {

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> app_data_dir(const EnvLookup& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return std::filesystem::path(*xdg) / APP_IDENTIFIER;
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / APP_IDENTIFIER;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir_from_env() { return app_data_dir(process_env); }

bool create_private_dirs(const std::filesystem::path& dir) { return file_io::create_private_dirs(dir); }

}  // namespace paths
