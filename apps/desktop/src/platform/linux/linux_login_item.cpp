#include "platform/linux/linux_login_item.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "voxquill/unicode.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

std::string errno_text(int err) { return std::strerror(err); }

// Creates `dir` and its missing ancestors, each new one private (0700).
bool make_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir && !make_dirs(dir.parent_path())) return false;
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return fs::is_directory(dir, ec);
  return false;
}

vq::Result<void> write_replacing(const fs::path& path, std::string_view text) {
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return vq::fail("could not write " + path.string() + ": " + errno_text(errno));
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int cause = ok ? errno : err;
    ::unlink(tmp.c_str());
    return vq::fail("could not write " + path.string() + ": " + errno_text(cause));
  }
  return {};
}

class LinuxLoginItem final : public LoginItem {
 public:
  LinuxLoginItem(EnvReader env, ProgramPath program) : env_(std::move(env)), program_(std::move(program)) {}

  vq::Result<void> enable() override {
    std::lock_guard lock(mu_);
    VQ_TRY(file, entry_path());
    const auto program = program_();
    if (!program) return vq::fail("the path of the running program is unknown");
    VQ_TRY(text, autostart_entry(*program));
    if (!make_dirs(file.parent_path()))
      return vq::fail("could not create the folder " + file.parent_path().string());
    return write_replacing(file, text);
  }

  vq::Result<void> disable() override {
    std::lock_guard lock(mu_);
    VQ_TRY(file, entry_path());
    if (::unlink(file.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return vq::fail("could not remove " + file.string() + ": " + errno_text(errno));
  }

 private:
  vq::Result<fs::path> entry_path() const {
    auto dir = autostart_dir(env_);
    if (!dir) return vq::fail("no autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
    return *dir / std::string(AUTOSTART_FILE_NAME);
  }

  std::mutex mu_;
  EnvReader env_;
  ProgramPath program_;
};

}  // namespace

std::optional<fs::path> autostart_dir(const EnvReader& env) {
  if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && fs::path(*config).is_absolute()) {
    return fs::path(*config) / "autostart";
  }
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".config" / "autostart";
  return std::nullopt;
}

vq::Result<std::string> exec_argument(std::string_view arg) {
  if (!vq::unicode::is_valid_utf8(arg)) return vq::fail("the program path is not valid UTF-8 text");
  for (unsigned char c : arg) {
    if (c < 0x20 || c == 0x7f) return vq::fail("the program path holds a control character");
  }
  std::string quoted;
  if (arg.empty() || arg.find_first_of(RESERVED) != std::string_view::npos) {
    quoted += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = std::string(arg);
  }
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

vq::Result<std::string> autostart_entry(const fs::path& program) {
  VQ_TRY(exec, exec_argument(program.string()));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=VoxQuill\n"
         "Comment=Start VoxQuill in the background\n"
         "Exec=" +
         exec +
         " --hidden\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<fs::path> running_program() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::unique_ptr<LoginItem> make_linux_login_item(EnvReader env, ProgramPath program) {
  return std::make_unique<LinuxLoginItem>(std::move(env), std::move(program));
}

std::unique_ptr<LoginItem> make_linux_login_item() {
  return make_linux_login_item(
      [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      },
      [] { return running_program(); });
}

}  // namespace platform
