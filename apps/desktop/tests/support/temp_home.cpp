#include "temp_home.hpp"

#include <cstdlib>

namespace testing_support {

namespace fs = std::filesystem;

TempHome::TempHome() {
  fs::create_directories(downloads());
  fs::create_directories(path() / ".config/gtk-3.0");
  // Where the program saves downloads: the XDG user folder, as xdg-user-dirs writes it.
  write_file(path() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  // No animations: what a view shows is its end state at once.
  write_file(path() / ".config/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=false\n");
}

fs::path TempHome::data() const {
  const fs::path d = path() / ".local/share/net.moorfen.voxquill";
  if (!fs::exists(d)) {
    fs::create_directories(d);
    fs::permissions(d, fs::perms::owner_all);
  }
  return d;
}

void TempHome::write_settings(const std::function<void(settings::UserSettings&)>& set) {
  settings::UserSettings s;
  s.general.onboarded = true;
  s.general.sound_feedback = false;
  if (set) set(s);
  write_file(data() / "settings.json", vq::json::to_pretty(settings::write_user_settings(s)));
}

std::string TempHome::settings_text() const {
  const fs::path f = path() / ".local/share/net.moorfen.voxquill/settings.json";
  return fs::exists(f) ? read_file(f) : std::string();
}

bool TempHome::set_up_live_session(const fs::path& tiny_models,
                                   const std::function<void(settings::UserSettings&)>& set) {
  std::error_code ec;
  fs::create_directories(data() / "models", ec);
  fs::copy(tiny_models / "tones" / "zipformer", data() / "models" / "zipformer", fs::copy_options::recursive,
           ec);
  write_settings([&](settings::UserSettings& s) {
    s.provider.mode = settings::EngineMode::Custom;
    s.provider.stt_provider = settings::SttProvider::Zipformer;
    s.provider.custom_llm = "openai:gpt-4o-mini";
    s.output.rewrite_level = settings::RewriteLevel::Raw;
    s.translate.language_pair = "zh-en";
    s.translate.interpret = true;
    if (set) set(s);
  });
  return !ec;
}

void TempHome::write_data(const std::string& name, const std::string& bytes) {
  write_file(data() / name, bytes);
}

void TempHome::set_model_host(const std::string& base) {
  for (const char* name :
       {"VOXQUILL_SPEECH_MODEL_ARCHIVES", "VOXQUILL_SPEECH_MODEL_FILES", "VOXQUILL_TEXT_MODEL_HOST"})
    addresses_[name] = base;
}

void TempHome::set_cloud_base(const std::string& base) {
  for (const char* name : {"VOXQUILL_OPENAI_API", "VOXQUILL_GROQ_API"}) addresses_[name] = base;
}

std::map<std::string, std::string> TempHome::env(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> e{
      {"HOME", path().string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  if (!test_fontconfig().empty()) e["FONTCONFIG_FILE"] = test_fontconfig().string();
  for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* v = std::getenv(name)) e[name] = v;
  }
  for (const auto& [k, v] : addresses_) e[k] = v;
  for (const auto& [k, v] : extra) e[k] = v;
  return e;
}

fs::path test_fontconfig() {
  const char* f = std::getenv("VOXQUILL_TEST_FONTCONFIG");
  return f ? fs::path(f) : fs::path();
}

}  // namespace testing_support
