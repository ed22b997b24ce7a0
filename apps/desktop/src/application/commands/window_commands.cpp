#include "application/commands/window_commands.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "application/commands/app_icon_command.hpp"
#include "application/commands/window_commands_testing.hpp"
#include "application/main_window/main_window.hpp"
#include "application/notice/notice.hpp"
#include "base/app/events.hpp"
#include "base/data_files/data_files.hpp"
#include "base/logging/dbg_log.hpp"
#include "capture/sounds/sounds.hpp"
#include "voxquill/quoted.hpp"
#include "voxquill/unicode.hpp"

namespace commands {
namespace {

constexpr size_t ICON_ID_MAX = 128;

std::mutex g_writer_mu;
AppIconWriter& writer() {
  static auto* w = new AppIconWriter;
  return *w;
}

std::optional<std::vector<uint8_t>> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

main_window::Env window_env(const Context& c) {
  main_window::Env env;
  if (c.platform) {
    env.desktop = &c.platform->desktop_shell();
    env.presence = &c.platform->app_presence();
  }
  env.settings = c.settings;
  env.app = c.app;
  return env;
}

}  // namespace

void install_app_icon_writer(AppIconWriter w) {
  std::lock_guard lock(g_writer_mu);
  writer() = std::move(w);
}

void reset_app_icon_writer_for_tests() { install_app_icon_writer(nullptr); }

bool is_icon_id(std::string_view id) {
  if (id.empty() || id.size() > ICON_ID_MAX || id.front() == '.') return false;
  for (char ch : id) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '.' || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::vector<uint8_t>> cached_app_icon(const app::AppHandle* handle, const std::string& id) {
  if (!is_icon_id(id)) return std::nullopt;
  const auto folder = data_files::app_data_file(handle, "app-icons");
  if (!folder) return std::nullopt;
  const std::filesystem::path file = *folder / (id + ".png");
  if (auto cached = read_bytes(file)) return cached;
  if (!data_files::make_data_folder(*folder)) return std::nullopt;
  const std::string& path = file.native();
  if (!vq::unicode::is_valid_utf8(path) || path.find('\0') != std::string::npos) return std::nullopt;
  AppIconWriter write;
  {
    std::lock_guard lock(g_writer_mu);
    write = writer();
  }
  if (!write) return std::nullopt;
  if (const int32_t code = write(id.c_str(), path.c_str(), APP_ICON_SIZE); code != 0) {
    logging::dbg_log("APP-ICON " + id + " failed code=" + std::to_string(code));
    return std::nullopt;
  }
  return read_bytes(file);
}

void add_notice_commands(CommandTable& t) {
  t.add("notice_show", Mode::Sync, [](const Context&, const Args& a) -> Answer {
    auto height = a.get<double>("height");
    if (!height) return reject(height.error());
    auto animate = a.get<bool>("animate");
    if (!animate) return reject(animate.error());
    auto h = notice::card_height(*height);
    if (!h) return reject(h.error());
    if (auto c = notice::card()) c->post_show(*h, *animate);
    return answer_null();
  });
  t.add("notice_hide", Mode::Sync, [](const Context&, const Args& a) -> Answer {
    auto animate = a.get<bool>("animate");
    if (!animate) return reject(animate.error());
    if (auto c = notice::card()) c->post_hide(*animate);
    return answer_null();
  });
  t.add("notice_cue", Mode::Sync, [](const Context&, const Args&) {
    sounds::play("done");
    return answer_null();
  });
  t.add("notice_open", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto target = a.get<std::string>("target");
    if (!target) return reject(target.error());
    if (*target != "terms" && *target != "blocked")
      return reject("Unknown target " + vq::quoted_prefix(*target));
    main_window::show_main_window(window_env(c));
    app::emit_to_all(c.app, main_window::NAVIGATE_SETTINGS_EVENT, "dictation");
    app::emit_to_all(c.app, notice::LEARN_OPEN_EVENT, *target);
    return answer_null();
  });
}

void add_main_window_commands(CommandTable& t) {
  t.add("hide_main_window", Mode::Sync, [](const Context& c, const Args&) -> Answer {
    if (auto hidden = main_window::hide_main_window(window_env(c)); !hidden)
      return reject(hidden.error().message());
    return answer_null();
  });
  t.add("open_settings_section", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto section = a.get<std::string>("section");
    if (!section) return reject(section.error());
    main_window::open_settings_section(window_env(c), *section);
    return answer_null();
  });
  t.add("open_session_detail", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto id = a.get<std::string>("id");
    if (!id) return reject(id.error());
    main_window::open_session_detail(window_env(c), *id);
    return answer_null();
  });
  t.add("get_modes", Mode::Sync, [](const Context&, const Args&) { return answer(main_window::modes()); });
  add_app_icon_command(t, cached_app_icon);
}

}  // namespace commands
