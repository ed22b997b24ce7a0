#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/linux/linux_app_presence.hpp"
#include "platform/linux/linux_login_item.hpp"
#include "platform/platform.hpp"
#include "platform/sim/sim_platform.hpp"
#include "platform/sim/sim_presence.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AutostartTest, FolderFollowsTheBaseDirectoryRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"config home", {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, fs::path("/cfg/autostart")},
      {"home", {{"HOME", "/home/u"}}, fs::path("/home/u/.config/autostart")},
      {"relative config home is ignored",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
       fs::path("/home/u/.config/autostart")},
      {"empty config home is ignored",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       fs::path("/home/u/.config/autostart")},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(autostart_dir(env_of(c.vars)), c.expected);
  }
}

TEST(AutostartTest, ExecArgumentsAreQuotedAndEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/voxquill", "/usr/bin/voxquill"},
      {"/opt/Vox Quill/voxquill", "\"/opt/Vox Quill/voxquill\""},
      {"/opt/a$b/voxquill", "\"/opt/a\\\\$b/voxquill\""},
      {"/opt/a\"b`c/voxquill", "\"/opt/a\\\\\"b\\\\`c/voxquill\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/100%/voxquill", "/opt/100%%/voxquill"},
      {"/opt/it's/voxquill", "\"/opt/it's/voxquill\""},
      {"/opt/名前/voxquill", "/opt/名前/voxquill"},
  };
  for (const auto& [arg, expected] : cases) {
    SCOPED_TRACE(arg);
    auto quoted = exec_argument(arg);
    ASSERT_TRUE(quoted) << quoted.error().message();
    EXPECT_EQ(*quoted, expected);
  }
  EXPECT_FALSE(exec_argument("/opt/new\nline"));
  EXPECT_FALSE(exec_argument("/opt/\xff"));
}

TEST(LinuxLoginItemTest, EnableWritesTheAutostartEntryAndDisableRemovesIt) {
  TempDir dir;
  const fs::path config = dir / "config";
  auto item = make_linux_login_item(env_of({{"XDG_CONFIG_HOME", config.string()}}),
                                    [] { return fs::path("/opt/Vox Quill/voxquill"); });
  const fs::path entry = config / "autostart" / "net.moorfen.voxquill.desktop";

  ASSERT_TRUE(item->enable());
  const std::string text = read_file(entry);
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Voxquill\nComment=Start Voxquill in the background\n"
            "Exec=\"/opt/Vox Quill/voxquill\" --hidden\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_all);
  // Enabling again rewrites the entry in place; nothing else is left in the folder.
  ASSERT_TRUE(item->enable());
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(item->disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(item->disable());
}

TEST(LinuxLoginItemTest, EnableRemovesOnlyItsOwnStaleTempFiles) {
  TempDir dir;
  const fs::path autostart = dir / "config" / "autostart";
  fs::create_directories(autostart);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string ours = "net.moorfen.voxquill.desktop.tmp-" + std::to_string(gone) + "-Ab3dE9";
  const std::string theirs = "other.desktop.tmp-" + std::to_string(gone) + "-Ab3dE9";
  write_file(autostart / ours, "half");
  write_file(autostart / theirs, "half");
  auto item = make_linux_login_item(env_of({{"XDG_CONFIG_HOME", (dir / "config").string()}}),
                                    [] { return fs::path("/usr/bin/voxquill"); });
  ASSERT_TRUE(item->enable());
  EXPECT_FALSE(fs::exists(autostart / ours));
  EXPECT_TRUE(fs::exists(autostart / theirs));  // another program's, in a shared folder
}

TEST(LinuxLoginItemTest, FailuresAreReportedAsText) {
  auto no_home = make_linux_login_item(env_of({}), [] { return fs::path("/usr/bin/voxquill"); });
  auto r = no_home->enable();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  EXPECT_FALSE(no_home->disable());

  TempDir dir;
  write_file(dir / "config", "a plain file where the folder should be");
  auto blocked = make_linux_login_item(env_of({{"XDG_CONFIG_HOME", (dir / "config").string()}}),
                                       [] { return fs::path("/usr/bin/voxquill"); });
  r = blocked->enable();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("could not create the folder"), std::string::npos)
      << r.error().message();

  auto no_program =
      make_linux_login_item(env_of({{"HOME", dir.path().string()}}), [] { return std::nullopt; });
  EXPECT_FALSE(no_program->enable());
  EXPECT_FALSE(fs::exists(dir / ".config"));
}

TEST(LinuxLoginItemTest, TheRunningProgramIsFound) {
  const auto program = running_program();
  ASSERT_TRUE(program);
  EXPECT_TRUE(fs::exists(*program));
}

TEST(AppPresenceTest, LinuxKeepsTheWishAndThePendingActivation) {
  LinuxAppPresence presence;
  EXPECT_EQ(presence.activation_policy(), ActivationPolicy::Regular);
  EXPECT_FALSE(presence.take_activation_request());
  presence.set_activation_policy(ActivationPolicy::Accessory);
  presence.activate_ignoring_other_apps();
  EXPECT_EQ(presence.activation_policy(), ActivationPolicy::Accessory);
  EXPECT_TRUE(presence.take_activation_request());
  EXPECT_FALSE(presence.take_activation_request());
}

TEST(AppPresenceTest, SimRecordsLoginItemAndPresenceCalls) {
  auto sim = make_sim_platform();
  SimLoginItem& login = sim->sim_login_item();
  SimAppPresence& presence = sim->sim_app_presence();
  ASSERT_TRUE(login.enable());
  EXPECT_TRUE(login.enabled());
  login.set_failure("denied");
  auto r = login.disable();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "denied");
  EXPECT_TRUE(login.enabled());
  EXPECT_EQ(login.calls(),
            (std::vector<SimLoginItem::Call>{SimLoginItem::Call::Enable, SimLoginItem::Call::Disable}));

  presence.set_activation_policy(ActivationPolicy::Accessory);
  presence.activate_ignoring_other_apps();
  using Call = SimAppPresence::Call;
  EXPECT_EQ(presence.calls(), (std::vector<Call>{{Call::Kind::SetPolicy, ActivationPolicy::Accessory},
                                                 {Call::Kind::Activate, ActivationPolicy::Regular}}));
}

}  // namespace
}  // namespace platform
