// The autostart entry read back the way desktop sessions read it: GLib's key-file parser undoes the value
// escaping, and its shell-style argument parser undoes the Exec quoting (the same rules the Desktop Entry
// format uses); "%%" stands for a literal percent sign.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "platform/linux/glib/glib_owners.hpp"
#include "platform/linux/linux_login_item.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> exec_argv(const fs::path& entry) {
  std::vector<std::string> out;
  glib::KeyFilePtr file(g_key_file_new());
  GError* raw_error = nullptr;
  EXPECT_TRUE(g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, &raw_error));
  glib::ErrorPtr load_error(std::exchange(raw_error, nullptr));
  glib::CharPtr exec(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", &raw_error));
  glib::ErrorPtr read_error(std::exchange(raw_error, nullptr));
  EXPECT_NE(exec, nullptr);
  gchar** raw_argv = nullptr;
  const bool parsed = exec && g_shell_parse_argv(exec.get(), nullptr, &raw_argv, &raw_error);
  glib::StrvPtr argv(raw_argv);
  glib::ErrorPtr parse_error(raw_error);
  if (parsed) {
    for (gchar** a = argv.get(); *a; ++a) {
      std::string arg = *a;
      for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) arg.erase(at, 1);
      out.push_back(arg);
    }
  }
  return out;
}

TEST(LoginItemEntryTest, DesktopParsersReadBackTheProgramAndHidden) {
  const std::vector<std::string> programs = {
      "/usr/bin/voxquill",   "/opt/Vox Quill/voxquill", "/opt/a$b `c` \"d\"/voxquill",
      "/opt/back\\slash/vq", "/opt/100% sure/vq",       "/opt/it's (mine); #1 & more/vq",
      "/opt/名前/voxquill",
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    testing_support::TempDir dir;
    auto item = make_linux_login_item(
        [&](std::string_view name) -> std::optional<std::string> {
          if (name == "XDG_CONFIG_HOME") return dir.path().string();
          return std::nullopt;
        },
        [&] { return fs::path(program); });
    ASSERT_TRUE(item->enable());
    EXPECT_EQ(exec_argv(dir / "autostart" / "net.moorfen.voxquill.desktop"),
              (std::vector<std::string>{program, "--hidden"}));
  }
}

}  // namespace
}  // namespace platform
