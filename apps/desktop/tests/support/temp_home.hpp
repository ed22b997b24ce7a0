// A temporary HOME for a test that runs the real program: its data folder with an onboarded settings.json
// (or one the test changes), history and statistics files written as the program stores them, the XDG
// download folder, GTK settings without animations, and the test fontconfig. `env` is the whole environment
// of the program: this session's display and buses, the home, and what the case adds. Removed with
// everything in it when the object goes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "persist/settings/user_settings.hpp"
#include "test_support.hpp"

namespace testing_support {

class TempHome {
 public:
  TempHome();

  const std::filesystem::path& path() const { return dir_.path(); }
  // The application data folder (~/.local/share/net.moorfen.voxquill), made on first use.
  std::filesystem::path data() const;
  // The XDG download folder that ~/.config/user-dirs.dirs names.
  std::filesystem::path downloads() const { return path() / "Downloads"; }

  // Writes an onboarded settings.json (no cue sounds), changed by `set` first.
  void write_settings(const std::function<void(settings::UserSettings&)>& set = {});
  // settings.json as it is on disk now ("" when there is none).
  std::string settings_text() const;
  // Sets the home up for a live translation session with interpretation: the tiny tone model of
  // `tiny_models` (the tiny speech models' folder) as the zipformer engine, the chat API's gpt-4o-mini,
  // no polish, Chinese to English; `set` changes the settings further. False when the model could not be
  // copied.
  bool set_up_live_session(const std::filesystem::path& tiny_models,
                           const std::function<void(settings::UserSettings&)>& set = {});
  // Writes a file of the data folder (history.json, stats.json, ...) as given.
  void write_data(const std::string& name, const std::string& bytes);

  // Where the program fetches models from (speech model archives and per-file repositories, local text
  // models) and where it finds both cloud APIs (OpenAI and Groq): a base address such as the local test
  // server's url(), which the program's address overrides then name. Unset, the program keeps its own
  // addresses. The text models' publisher account stays.
  void set_model_host(const std::string& base);
  void set_cloud_base(const std::string& base);

  // The program's environment: HOME, PATH, LANG=C.UTF-8, the test fontconfig, and
  // DISPLAY, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS as this process has them, the model host and cloud
  // base set above; `extra` is laid over it.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const;

 private:
  TempDir dir_;
  std::map<std::string, std::string> addresses_;  // the address override variables set above
};

// The test fontconfig file (support/fonts/fonts.conf), from VOXQUILL_TEST_FONTCONFIG; empty when unset (the
// program then uses the machine's fonts).
std::filesystem::path test_fontconfig();

}  // namespace testing_support
