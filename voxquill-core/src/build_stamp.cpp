#include "voxquill/build_stamp.hpp"

#include <sys/stat.h>

#include <ctime>

namespace {

constexpr const char* UNKNOWN = "?";

// The kernel's link to the file this process was started from; stat() follows it to the file itself, even
// when the file has since been renamed.
constexpr const char* RUNNING_PROGRAM = "/proc/self/exe";

}  // namespace

std::string build_stamp() { return build_stamp_of_file(RUNNING_PROGRAM); }

std::string build_stamp_of_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return UNKNOWN;
  const auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return build_stamp_of(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

std::string build_stamp_of(std::chrono::system_clock::time_point time) {
  // Whole seconds, rounded down so that a time just before a minute boundary stays in that minute.
  const auto secs = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  const auto t = static_cast<std::time_t>(secs);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return UNKNOWN;
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%y%m%d.%H%M", &local);
  if (n == 0) return UNKNOWN;
  return std::string(buf, n);
}
