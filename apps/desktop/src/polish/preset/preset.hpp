// The preset rules: what the stored engine mode and model ids put into effect. The speech provider of
// dictation, the text model id for polishing and translation, what a text model id means, the tray icon and
// the live-preview engine of live translation all follow from the `provider` section (and the rewrite
// level), never from the `translate` section's own engine keys.
//
// Thread rules: every function reads only the record it is given (callers run them inside `with_settings`)
// and cannot fail; unknown ids take the documented fallback silently. `live_translation_engine` also reads
// the table of speech-model states under its read lock, which may be taken while the settings lock is held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persist/settings/user_settings.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"

namespace preset {

// What a text model id means.
struct TextModel {
  enum class Kind { None, OpenAi, Groq, Local };
  Kind kind = Kind::None;
  // OpenAi and Groq: the provider's own model name; Local: the id unchanged ("local" or a variant id).
  std::string model;

  static TextModel none() { return {}; }
  static TextModel open_ai(std::string model) { return {Kind::OpenAi, std::move(model)}; }
  static TextModel groq(std::string model) { return {Kind::Groq, std::move(model)}; }
  static TextModel local(std::string id) { return {Kind::Local, std::move(id)}; }

  bool is_cloud() const { return kind == Kind::OpenAi || kind == Kind::Groq; }
  bool operator==(const TextModel&) const = default;
};

// Which template image the tray shows: everything dictation uses runs on this computer, or at least one
// part of it runs in the cloud.
enum class TrayIconMode { OnDevice, Cloud };

// The speech provider for an on-device engine id: sensevoice, whisper, funasr, paraformer, nemotron and
// parakeet map to themselves (exact, case-sensitive); every other id, "qwen3asr" and "zipformer" included,
// gives qwen3asr.
settings::SttProvider offline_stt(std::string_view engine_id);

// The speech provider of dictation: online, the provider of `onlineSttModel` in the cloud speech catalogue
// (openai when the id is unknown); offline, offline_stt(`offlineSttEngine`); custom, `sttProvider` as stored.
settings::SttProvider dictation_stt(const settings::UserSettings& s);

// The text model id by engine mode, as stored and unchecked: online `onlineTextModel`, offline `offlineLlm`,
// custom `customLlm`. Polishing and translation use the same id.
std::string polish_provider(const settings::UserSettings& s);
std::string translation_provider(const settings::UserSettings& s);

// The meaning of a text model id, first rule first: "off" is None; "local" is Local "local"; a local variant
// id is Local with the id; a cloud catalogue id is OpenAi or Groq with the provider's model name; anything
// else (the empty id included) is None. Exact and case-sensitive, never trimmed.
TextModel resolve_text_model(std::string_view id);

// Whether dictation's speech runs in the cloud: online yes, offline no, custom when `sttProvider` is openai
// or groq.
bool speech_in_cloud(const settings::UserSettings& s);

// Cloud when the speech is in the cloud, or when there is a rewrite plan whose text model is a cloud model;
// otherwise on-device.
TrayIconMode tray_icon_mode(const settings::UserSettings& s);

// The on-device engine of the same name as a provider; nothing for openai and groq.
std::optional<local_stt::Engine> engine_of(settings::SttProvider provider);

// The live-preview engine of live translation: nothing for a cloud dictation provider; otherwise the engine
// that `live_engine` gives for the dictation engine, kept (with its replacement flag) only when it is one of
// the two streaming engines (nemotron, zipformer).
std::optional<local_stt::LiveEngine> live_translation_engine(const settings::UserSettings& s,
                                                             const local_stt::Registry& registry);
std::optional<local_stt::LiveEngine> live_translation_engine(const settings::UserSettings& s);

}  // namespace preset
