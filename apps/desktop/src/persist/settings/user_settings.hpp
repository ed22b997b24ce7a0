// The settings record: every user setting of the application in six sections, with their defaults, and the
// two JSON forms of the record. The same reader serves `settings.json` and the `settings` argument of the
// save command; the same writer serves the file (pretty) and the reply of `get_settings` (compact).
//
// Reading is strict but forgiving: unknown keys are ignored (and gone after the next write), missing optional
// keys take their defaults, a missing required key, a wrong JSON type, a null, an integer written with a
// fraction or out of range, or an unknown enumeration name is an error, and the first error ends the read
// (no partial record). Each record and section may also be given as an array read by position.
//
// The record owns all its data; copying it is a deep copy. Thread rules: it has no lock of its own: the
// process-wide settings holder guards it.
#pragma once

#include <cstdint>
#include <string>

#include "persist/settings/settings_enums.hpp"
#include "persist/settings/shortcuts.hpp"
#include "persist/settings/translate_settings.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace settings {

// `general`. Every key is optional.
struct GeneralSettings {
  bool launch_at_login = false;
  bool hide_dock_icon = false;
  bool sound_feedback = true;
  std::string ui_language = "system";  // "system", "en", "zh"; any string is kept
  std::string appearance = "system";   // "system" or a theme name; any string is kept
  bool onboarded = false;
  bool retain_dictation_recordings = false;

  bool operator==(const GeneralSettings&) const = default;
};

// `audio`: the capture settings that the runtime state copies at start-up and at every save. All four keys
// are required when the section is present.
struct AppConfig {
  uint32_t silence_ms = 700;
  float voice_threshold = 0.002f;
  uint32_t min_voice_ms = 180;
  uint32_t max_utterance_secs = 60;

  bool operator==(const AppConfig&) const = default;
};

// `output`. `autoCopyTranscript` is required when the section is present.
struct OutputSettings {
  bool auto_copy_transcript = false;
  bool restore_focus = false;
  std::string custom_vocabulary;     // the user's glossary text; changed only by the glossary commands
  std::string lexicon_mode = "all";  // "all", "zh", "en"; anything else means no lexicon
  RewriteLevel rewrite_level = RewriteLevel::Polish;
  bool learn_from_edits = true;

  bool operator==(const OutputSettings&) const = default;
};

// `provider`. The in-class defaults are the section built from nothing (mode online); a stored `provider`
// that lacks `mode` reads as custom.
struct ProviderSettings {
  EngineMode mode = EngineMode::Online;
  std::string offline_stt_engine = "qwen3asr";
  std::string offline_llm = "qwen35_2b";
  SttProvider stt_provider = SttProvider::OpenAi;
  std::string custom_llm = "openai:gpt-4o-mini";
  std::string online_stt_model = "gpt-4o-mini-transcribe";
  std::string online_text_model = "groq:openai/gpt-oss-20b";
  std::string stt_language = "auto";

  bool operator==(const ProviderSettings&) const = default;
};

// The whole record, sections in their written order. A value-initialised record is the default record.
struct UserSettings {
  GeneralSettings general;
  AppConfig audio;
  ShortcutSettings shortcuts;
  OutputSettings output;
  ProviderSettings provider;
  translate::TranslateSettings translate;

  bool operator==(const UserSettings&) const = default;
};

// Reads a parsed JSON value (object or array) as the whole record; never a partial record.
vq::Result<UserSettings> read_user_settings(const vq::json::Value& v);

// The record as JSON, every key of every section in the fixed order: the file holds its pretty form
// (two-space indent, no newline at the end), the `get_settings` reply its compact one.
vq::json::Value write_user_settings(const UserSettings& s);

// `validate_shortcuts` on the record's `shortcuts` section.
inline vq::Result<void> validate_shortcuts(UserSettings& s) { return validate_shortcuts(s.shortcuts); }

}  // namespace settings

template <>
struct vq::json::Codec<settings::GeneralSettings> {
  static vq::Result<settings::GeneralSettings> read(const Value& v);
  static Value write(const settings::GeneralSettings& g);
};
template <>
struct vq::json::Codec<settings::AppConfig> {
  static vq::Result<settings::AppConfig> read(const Value& v);
  static Value write(const settings::AppConfig& a);
};
template <>
struct vq::json::Codec<settings::OutputSettings> {
  static vq::Result<settings::OutputSettings> read(const Value& v);
  static Value write(const settings::OutputSettings& o);
};
template <>
struct vq::json::Codec<settings::ProviderSettings> {
  static vq::Result<settings::ProviderSettings> read(const Value& v);
  static Value write(const settings::ProviderSettings& p);
};
template <>
struct vq::json::Codec<settings::UserSettings> {
  static vq::Result<settings::UserSettings> read(const Value& v);
  static Value write(const settings::UserSettings& s);
};
