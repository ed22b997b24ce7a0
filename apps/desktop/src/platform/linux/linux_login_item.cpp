#include "platform/linux/linux_login_item.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/file_io/file_io.hpp"
#include "voxquill/unicode.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

std::string errno_text(int err) { return std::strerror(err); }

class LinuxLoginItem final : public LoginItem {
 public:
  LinuxLoginItem(EnvReader env, ProgramPath program) : env_(std::move(env)), program_(std::move(program)) {}

  vq::Result<void> enable() override {
    std::lock_guard lock(mu_);
    VQ_TRY(file, entry_path());
    const auto program = program_();
    if (!program) return vq::fail("the path of the running program is unknown");
    VQ_TRY(text, autostart_entry(*program));
    if (!file_io::create_private_dirs(file.parent_path()))
      return vq::fail("could not create the folder " + file.parent_path().string());
    // The folder is shared with other programs: only leftovers standing for our own entry are ours to remove.
    file_io::remove_stale_temp_files(file.parent_path(), AUTOSTART_FILE_NAME);
    return file_io::write_file_atomic(file, text, 0644);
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
         "Name=Voxquill\n"
         "Comment=Start Voxquill in the background\n"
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
