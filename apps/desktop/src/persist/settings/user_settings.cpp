#include "persist/settings/user_settings.hpp"

#include <cmath>

#include "voxquill/json_record.hpp"

namespace settings {

vq::Result<UserSettings> read_user_settings(const vq::json::Value& v) {
  return vq::json::read<UserSettings>(v);
}

vq::json::Value write_user_settings(const UserSettings& s) { return vq::json::write(s); }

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

using settings::AppConfig;
using settings::GeneralSettings;
using settings::OutputSettings;
using settings::ProviderSettings;
using settings::UserSettings;

// Every key is optional.
const RecordTable GENERAL{
    "struct GeneralSettings",
    field("launchAtLogin", &GeneralSettings::launch_at_login),
    field("hideDockIcon", &GeneralSettings::hide_dock_icon),
    field("soundFeedback", &GeneralSettings::sound_feedback),
    field("uiLanguage", &GeneralSettings::ui_language),
    field("appearance", &GeneralSettings::appearance),
    field("onboarded", &GeneralSettings::onboarded),
    field("retainDictationRecordings", &GeneralSettings::retain_dictation_recordings),
};

// Every key is required.
const RecordTable AUDIO{
    "struct AppConfig",
    field("silenceMs", &AppConfig::silence_ms).required(),
    field("voiceThreshold", &AppConfig::voice_threshold).required().read_with(read_finite_f32),
    field("minVoiceMs", &AppConfig::min_voice_ms).required(),
    field("maxUtteranceSecs", &AppConfig::max_utterance_secs).required(),
};

const RecordTable OUTPUT{
    "struct OutputSettings",
    field("autoCopyTranscript", &OutputSettings::auto_copy_transcript).required(),
    field("restoreFocus", &OutputSettings::restore_focus),
    field("customVocabulary", &OutputSettings::custom_vocabulary),
    field("lexiconMode", &OutputSettings::lexicon_mode),
    field("rewriteLevel", &OutputSettings::rewrite_level),
    field("learnFromEdits", &OutputSettings::learn_from_edits),
};

const RecordTable PROVIDER{
    "struct ProviderSettings",
    // A stored section without `mode` predates the presets: its engines are a custom combination.
    field("mode", &ProviderSettings::mode).if_absent(settings::EngineMode::Custom),
    field("offlineSttEngine", &ProviderSettings::offline_stt_engine),
    field("offlineLlm", &ProviderSettings::offline_llm),
    field("sttProvider", &ProviderSettings::stt_provider),
    field("customLlm", &ProviderSettings::custom_llm),
    field("onlineSttModel", &ProviderSettings::online_stt_model),
    field("onlineTextModel", &ProviderSettings::online_text_model),
    field("sttLanguage", &ProviderSettings::stt_language),
};

// Every section is optional; a missing one is the section built from nothing.
const RecordTable USER_SETTINGS{
    "struct UserSettings",
    field("general", &UserSettings::general),
    field("audio", &UserSettings::audio),
    field("shortcuts", &UserSettings::shortcuts),
    field("output", &UserSettings::output),
    field("provider", &UserSettings::provider),
    field("translate", &UserSettings::translate),
};

}  // namespace

Result<GeneralSettings> Codec<GeneralSettings>::read(const Value& v) { return read_record(v, GENERAL); }
Value Codec<GeneralSettings>::write(const GeneralSettings& g) { return write_record(g, GENERAL); }

Result<AppConfig> Codec<AppConfig>::read(const Value& v) { return read_record(v, AUDIO); }
Value Codec<AppConfig>::write(const AppConfig& a) { return write_record(a, AUDIO); }

Result<OutputSettings> Codec<OutputSettings>::read(const Value& v) { return read_record(v, OUTPUT); }
Value Codec<OutputSettings>::write(const OutputSettings& o) { return write_record(o, OUTPUT); }

Result<ProviderSettings> Codec<ProviderSettings>::read(const Value& v) { return read_record(v, PROVIDER); }
Value Codec<ProviderSettings>::write(const ProviderSettings& p) { return write_record(p, PROVIDER); }

Result<UserSettings> Codec<UserSettings>::read(const Value& v) { return read_record(v, USER_SETTINGS); }
Value Codec<UserSettings>::write(const UserSettings& s) { return write_record(s, USER_SETTINGS); }

}  // namespace vq::json
