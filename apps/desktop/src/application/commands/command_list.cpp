// The declarations of every command the web front end may send: mode, JSON parameters in the handler's
// order, and the windows that call it. A window is granted only the commands its views send (the main
// window also those that no view sends); everything else is refused before the body runs, so a flaw in one
// view reaches no command that view has no use for.
#include <algorithm>

#include "application/commands/commands.hpp"

namespace commands {
namespace {

using settings::AppConfig;
using settings::DockRect;
using settings::UserSettings;
using Resolution = dictation_pipeline::CorrectionReviewResolution;
using Strings = std::vector<std::string>;

constexpr Windows ALL_VIEWS = MAIN | OVERLAY | TRANSLATE | NOTICE;
constexpr std::string_view NOTICE_ONLY = "Only the notice window may drive itself";
constexpr std::string_view OVERLAY_ONLY = "Only the overlay can report its hit region";

std::vector<Declaration> build() {
  const Mode S = Mode::Sync;
  const Mode A = Mode::Async;
  std::vector<Declaration> d = {
      {"active_stt_model", S, {}, MAIN, {}},
      {"audio_capture_permission_status", A, {}, MAIN, {}},
      {"begin_shortcut_capture", S, {param<std::string>("device")}, MAIN, {}},
      {"claim_correction_review", S, {param<uint64_t>("nonce")}, OVERLAY, {}},
      {"cloud_key_delete", S, {param<std::string>("provider")}, MAIN, {}},
      {"cloud_key_set", S, {param<std::string>("provider"), param<std::string>("key")}, MAIN, {}},
      {"cloud_key_status", S, {param<std::string>("provider")}, MAIN, {}},
      {"delete_current_segment", S, {param<uint64_t>("segId")}, TRANSLATE, {}},
      {"delete_translate_session", S, {param<std::string>("id")}, MAIN, {}},
      {"dismiss_overlay", S, {}, MAIN | OVERLAY, {}},
      {"edit_current_segment",
       S,
       {param<uint64_t>("segId"), param<std::string>("translated")},
       TRANSLATE,
       {}},
      {"end_shortcut_capture", S, {param<uint64_t>("id")}, MAIN, {}},
      {"force_reset", S, {}, OVERLAY, {}},
      {"get_activities", S, {}, MAIN, {}},
      {"get_amplitude", S, {}, MAIN, {}},
      {"get_app_icon", A, {param<std::string>("bundleId")}, MAIN, {}},
      {"get_build_stamp", S, {}, MAIN | TRANSLATE, {}},
      {"get_config", S, {}, MAIN, {}},
      {"get_daily_stats", S, {}, MAIN, {}},
      {"get_logs", S, {}, MAIN, {}},
      {"get_mode", S, {}, MAIN, {}},
      {"get_modes", S, {}, MAIN, {}},
      {"get_settings", S, {}, ALL_VIEWS, {}},
      {"get_status", S, {}, MAIN | OVERLAY | NOTICE, {}},
      {"get_system_specs", S, {}, MAIN, {}},
      {"get_translate_interpret", S, {}, TRANSLATE, {}},
      {"get_translate_latency", S, {}, MAIN, {}},
      {"get_translate_paused", S, {}, TRANSLATE, {}},
      {"get_translate_session", S, {param<std::string>("id")}, MAIN, {}},
      {"get_translate_start_error", S, {}, TRANSLATE, {}},
      {"get_translate_status", S, {}, MAIN | TRANSLATE, {}},
      {"get_translate_view_mode", S, {}, TRANSLATE, {}},
      {"glossary_add_terms", S, {param<Strings>("terms")}, MAIN, {}},
      {"glossary_set", S, {param<std::string>("vocabulary")}, MAIN, {}},
      {"hide_main_window", S, {}, MAIN, {}},
      {"learn_blocklist_allow", S, {param<std::string>("term")}, MAIN, {}},
      {"learn_blocklist_block",
       S,
       {param<std::string>("term"), optional_param<std::string>("observed")},
       MAIN,
       {}},
      {"learn_blocklist_list", S, {}, MAIN, {}},
      {"learn_restore", S, {param<std::string>("term")}, NOTICE, {}},
      {"learn_undo", S, {param<Strings>("ids")}, MAIN | NOTICE, {}},
      {"learned_terms_list", S, {}, MAIN, {}},
      {"lexicon_lookup", S, {param<std::string>("word")}, MAIN, {}},
      {"lexicon_sample", S, {param<std::string>("pack"), param<uint64_t>("n")}, MAIN, {}},
      {"lexicon_status", S, {}, MAIN, {}},
      {"list_translate_sessions", S, {}, MAIN, {}},
      {"local_llm_check", S, {}, MAIN, {}},
      {"local_llm_download", A, {optional_param<std::string>("variant")}, MAIN, {}},
      {"local_llm_installed_variants", S, {}, MAIN, {}},
      {"local_llm_load", A, {optional_param<std::string>("variant")}, MAIN, {}},
      {"local_llm_loaded_variant", S, {}, MAIN, {}},
      {"local_llm_remove_variant", A, {param<std::string>("variant")}, MAIN, {}},
      {"local_llm_status", S, {}, MAIN, {}},
      {"lock_dictation", S, {}, MAIN, {}},
      {"notice_cue", S, {}, NOTICE, NOTICE_ONLY},
      {"notice_hide", S, {param<bool>("animate")}, NOTICE, NOTICE_ONLY},
      {"notice_open", S, {param<std::string>("target")}, NOTICE, NOTICE_ONLY},
      {"notice_show", S, {param<double>("height"), param<bool>("animate")}, NOTICE, NOTICE_ONLY},
      {"online_stt_provider", S, {param<std::string>("model")}, MAIN, {}},
      {"open_session_detail", S, {param<std::string>("id")}, TRANSLATE, {}},
      {"open_settings_section", S, {param<std::string>("section")}, TRANSLATE, {}},
      {"openai_key_present", S, {}, MAIN, {}},
      {"permissions_status", A, {}, MAIN, {}},
      {"report_overlay_dock",
       S,
       {optional_param<DockRect>("rect"), optional_param<DockRect>("strip")},
       OVERLAY,
       OVERLAY_ONLY},
      {"request_audio_capture_permission", S, {}, MAIN, {}},
      {"request_ax_permission", A, {}, MAIN, {}},
      {"request_mic_permission", A, {}, MAIN, {}},
      {"resize_overlay", S, {param<double>("width"), param<double>("height")}, OVERLAY, {}},
      {"resolve_correction_review", S, {param<Resolution>("resolution")}, OVERLAY, {}},
      {"save_settings", S, {param<UserSettings>("settings")}, MAIN, {}},
      {"set_config", S, {param<AppConfig>("config")}, MAIN, {}},
      {"set_translate_view_mode", S, {param<std::string>("mode")}, TRANSLATE, {}},
      {"start_listening", S, {}, MAIN, {}},
      {"stop_listening_with_app", S, {}, MAIN, {}},
      {"stt_engine_check", S, {param<std::string>("engine")}, MAIN, {}},
      {"stt_engine_download", A, {param<std::string>("engine")}, MAIN, {}},
      {"stt_engine_load", A, {param<std::string>("engine")}, MAIN, {}},
      {"stt_engine_remove", A, {param<std::string>("engine")}, MAIN, {}},
      {"stt_engine_status", S, {param<std::string>("engine")}, MAIN, {}},
      {"toggle_translate", S, {}, TRANSLATE, {}},
      {"translate_close_window", S, {}, TRANSLATE, {}},
      {"translate_set_interpret", S, {param<bool>("on")}, MAIN | TRANSLATE, {}},
      {"translate_set_paused", S, {param<bool>("paused")}, TRANSLATE, {}},
      {"undo_rewrite_copy_raw", A, {}, NOTICE, NOTICE_ONLY},
      {"unlock_dictation", S, {}, MAIN, {}},
  };
  std::sort(d.begin(), d.end(), [](const Declaration& a, const Declaration& b) { return a.name < b.name; });
  return d;
}

}  // namespace

const std::vector<Declaration>& declarations() {
  static const std::vector<Declaration> list = build();
  return list;
}

const Declaration* declaration_of(std::string_view name) {
  const auto& list = declarations();
  auto it = std::lower_bound(list.begin(), list.end(), name,
                             [](const Declaration& d, std::string_view n) { return d.name < n; });
  return it != list.end() && it->name == name ? &*it : nullptr;
}

vq::json::Value declarations_json() {
  vq::json::Value list = vq::json::Value::array();
  for (const Declaration& d : declarations()) {
    vq::json::Value params = vq::json::Value::array();
    for (const Param& p : d.params) {
      vq::json::Value one = vq::json::Value::object();
      one["key"] = p.key;
      one["type"] = std::string(p.type);
      one["optional"] = p.optional;
      params.push_back(std::move(one));
    }
    vq::json::Value windows = vq::json::Value::array();
    for (std::string_view label : window_labels(d.windows)) windows.push_back(std::string(label));
    vq::json::Value entry = vq::json::Value::object();
    entry["name"] = std::string(d.name);
    entry["mode"] = d.mode == Mode::Sync ? "sync" : "async";
    entry["params"] = std::move(params);
    entry["windows"] = std::move(windows);
    list.push_back(std::move(entry));
  }
  vq::json::Value out = vq::json::Value::object();
  out["commands"] = std::move(list);
  return out;
}

std::vector<std::string> owed_bodies(const CommandTable& table) {
  std::vector<std::string> out;
  for (const auto& [name, entry] : table.entries())
    if (!entry.has_body()) out.push_back(name);
  return out;
}

}  // namespace commands
