#include "settings/user_settings.hpp"

#include <cmath>

namespace settings {

vq::Result<UserSettings> read_user_settings(const vq::json::Value& v) {
  return vq::json::read<UserSettings>(v);
}

vq::json::Value write_user_settings(const UserSettings& s) { return vq::json::write(s); }

std::string to_pretty_text(const UserSettings& s) { return vq::json::to_pretty(write_user_settings(s)); }

std::string to_compact_text(const UserSettings& s) { return vq::json::to_compact(write_user_settings(s)); }

}  // namespace settings

namespace vq::json {
namespace {

// Any JSON number, held in single precision. A number beyond the float range would become infinity, which
// JSON cannot hold: the next save would write null and the next load would then discard the whole file, so
// such a number is refused here instead.
Result<float> read_finite_f32(const Value& v) {
  VQ_TRY(d, read_f64(v));
  const float f = static_cast<float>(d);
  if (!std::isfinite(f))
    return fail("invalid value: " + describe(v) + ", expected a number within f32 range");
  return f;
}

}  // namespace

Result<settings::GeneralSettings> Codec<settings::GeneralSettings>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct GeneralSettings"));
  const settings::GeneralSettings d;
  settings::GeneralSettings g;
  VQ_TRY(launch_at_login, r.optional<bool>("launchAtLogin", d.launch_at_login));
  VQ_TRY(hide_dock_icon, r.optional<bool>("hideDockIcon", d.hide_dock_icon));
  VQ_TRY(sound_feedback, r.optional<bool>("soundFeedback", d.sound_feedback));
  VQ_TRY(ui_language, r.optional<std::string>("uiLanguage", d.ui_language));
  VQ_TRY(appearance, r.optional<std::string>("appearance", d.appearance));
  VQ_TRY(onboarded, r.optional<bool>("onboarded", d.onboarded));
  VQ_TRY(retain, r.optional<bool>("retainDictationRecordings", d.retain_dictation_recordings));
  VQ_TRY_VOID(r.finish());
  g.launch_at_login = launch_at_login;
  g.hide_dock_icon = hide_dock_icon;
  g.sound_feedback = sound_feedback;
  g.ui_language = std::move(ui_language);
  g.appearance = std::move(appearance);
  g.onboarded = onboarded;
  g.retain_dictation_recordings = retain;
  return g;
}

Value Codec<settings::GeneralSettings>::write(const settings::GeneralSettings& g) {
  Value o = Value::object();
  o["launchAtLogin"] = g.launch_at_login;
  o["hideDockIcon"] = g.hide_dock_icon;
  o["soundFeedback"] = g.sound_feedback;
  o["uiLanguage"] = g.ui_language;
  o["appearance"] = g.appearance;
  o["onboarded"] = g.onboarded;
  o["retainDictationRecordings"] = g.retain_dictation_recordings;
  return o;
}

Result<settings::AppConfig> Codec<settings::AppConfig>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct AppConfig"));
  settings::AppConfig a;
  VQ_TRY(silence_ms, r.required<uint32_t>("silenceMs"));
  VQ_TRY(voice_threshold, r.custom("voiceThreshold", read_finite_f32));
  VQ_TRY(min_voice_ms, r.required<uint32_t>("minVoiceMs"));
  VQ_TRY(max_utterance_secs, r.required<uint32_t>("maxUtteranceSecs"));
  VQ_TRY_VOID(r.finish());
  a.silence_ms = silence_ms;
  a.voice_threshold = voice_threshold;
  a.min_voice_ms = min_voice_ms;
  a.max_utterance_secs = max_utterance_secs;
  return a;
}

Value Codec<settings::AppConfig>::write(const settings::AppConfig& a) {
  Value o = Value::object();
  o["silenceMs"] = a.silence_ms;
  o["voiceThreshold"] = f32_value(a.voice_threshold);
  o["minVoiceMs"] = a.min_voice_ms;
  o["maxUtteranceSecs"] = a.max_utterance_secs;
  return o;
}

Result<settings::OutputSettings> Codec<settings::OutputSettings>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct OutputSettings"));
  const settings::OutputSettings d;
  settings::OutputSettings o;
  VQ_TRY(auto_copy, r.required<bool>("autoCopyTranscript"));
  VQ_TRY(restore_focus, r.optional<bool>("restoreFocus", d.restore_focus));
  VQ_TRY(vocabulary, r.optional<std::string>("customVocabulary", d.custom_vocabulary));
  VQ_TRY(lexicon_mode, r.optional<std::string>("lexiconMode", d.lexicon_mode));
  VQ_TRY(level, r.optional<settings::RewriteLevel>("rewriteLevel", d.rewrite_level));
  VQ_TRY(learn, r.optional<bool>("learnFromEdits", d.learn_from_edits));
  VQ_TRY_VOID(r.finish());
  o.auto_copy_transcript = auto_copy;
  o.restore_focus = restore_focus;
  o.custom_vocabulary = std::move(vocabulary);
  o.lexicon_mode = std::move(lexicon_mode);
  o.rewrite_level = level;
  o.learn_from_edits = learn;
  return o;
}

Value Codec<settings::OutputSettings>::write(const settings::OutputSettings& s) {
  Value o = Value::object();
  o["autoCopyTranscript"] = s.auto_copy_transcript;
  o["restoreFocus"] = s.restore_focus;
  o["customVocabulary"] = s.custom_vocabulary;
  o["lexiconMode"] = s.lexicon_mode;
  o["rewriteLevel"] = json::write(s.rewrite_level);
  o["learnFromEdits"] = s.learn_from_edits;
  return o;
}

Result<settings::ProviderSettings> Codec<settings::ProviderSettings>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct ProviderSettings"));
  const settings::ProviderSettings d;
  settings::ProviderSettings p;
  // A stored section without `mode` predates the presets: its engines are a custom combination.
  VQ_TRY(mode, r.optional<settings::EngineMode>("mode", settings::EngineMode::Custom));
  VQ_TRY(offline_stt_engine, r.optional<std::string>("offlineSttEngine", d.offline_stt_engine));
  VQ_TRY(offline_llm, r.optional<std::string>("offlineLlm", d.offline_llm));
  VQ_TRY(stt_provider, r.optional<settings::SttProvider>("sttProvider", d.stt_provider));
  VQ_TRY(custom_llm, r.optional<std::string>("customLlm", d.custom_llm));
  VQ_TRY(online_stt_model, r.optional<std::string>("onlineSttModel", d.online_stt_model));
  VQ_TRY(online_text_model, r.optional<std::string>("onlineTextModel", d.online_text_model));
  VQ_TRY(stt_language, r.optional<std::string>("sttLanguage", d.stt_language));
  VQ_TRY_VOID(r.finish());
  p.mode = mode;
  p.offline_stt_engine = std::move(offline_stt_engine);
  p.offline_llm = std::move(offline_llm);
  p.stt_provider = stt_provider;
  p.custom_llm = std::move(custom_llm);
  p.online_stt_model = std::move(online_stt_model);
  p.online_text_model = std::move(online_text_model);
  p.stt_language = std::move(stt_language);
  return p;
}

Value Codec<settings::ProviderSettings>::write(const settings::ProviderSettings& p) {
  Value o = Value::object();
  o["mode"] = json::write(p.mode);
  o["offlineSttEngine"] = p.offline_stt_engine;
  o["offlineLlm"] = p.offline_llm;
  o["sttProvider"] = json::write(p.stt_provider);
  o["customLlm"] = p.custom_llm;
  o["onlineSttModel"] = p.online_stt_model;
  o["onlineTextModel"] = p.online_text_model;
  o["sttLanguage"] = p.stt_language;
  return o;
}

Result<settings::UserSettings> Codec<settings::UserSettings>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct UserSettings"));
  settings::UserSettings s;
  VQ_TRY(general, r.optional<settings::GeneralSettings>("general", {}));
  VQ_TRY(audio, r.optional<settings::AppConfig>("audio", {}));
  VQ_TRY(shortcuts, r.optional<settings::ShortcutSettings>("shortcuts", {}));
  VQ_TRY(output, r.optional<settings::OutputSettings>("output", {}));
  VQ_TRY(provider, r.optional<settings::ProviderSettings>("provider", {}));
  VQ_TRY(translate, r.optional<translate::TranslateSettings>("translate", {}));
  VQ_TRY_VOID(r.finish());
  s.general = std::move(general);
  s.audio = audio;
  s.shortcuts = std::move(shortcuts);
  s.output = std::move(output);
  s.provider = std::move(provider);
  s.translate = std::move(translate);
  return s;
}

Value Codec<settings::UserSettings>::write(const settings::UserSettings& s) {
  Value o = Value::object();
  o["general"] = json::write(s.general);
  o["audio"] = json::write(s.audio);
  o["shortcuts"] = json::write(s.shortcuts);
  o["output"] = json::write(s.output);
  o["provider"] = json::write(s.provider);
  o["translate"] = json::write(s.translate);
  return o;
}

}  // namespace vq::json
