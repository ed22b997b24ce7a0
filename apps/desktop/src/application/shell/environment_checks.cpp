#include "application/shell/environment_checks.hpp"

#include "base/llm_variant/llm_variant.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "polish/preset/model_plan.hpp"
#include "polish/preset/preset.hpp"
#include "speech/local_stt/engine.hpp"

namespace shell {

std::optional<std::string> hotkeys_unavailable(const paths::EnvLookup& env) {
  const auto session_type = env("XDG_SESSION_TYPE");
  const bool wayland_display = env("WAYLAND_DISPLAY").has_value();
  if (session_type == "wayland" || (wayland_display && session_type != "x11")) {
    return "Hot keys off: this is a Wayland session; the hold key needs an X11 session (log in with an X11 "
           "session to dictate)";
  }
  const auto display = env("DISPLAY");
  if (!display || display->empty()) {
    return "Hot keys off: no X display (DISPLAY is not set); start Voxquill inside an X11 session to dictate "
           "with the hold key";
  }
  return std::nullopt;
}

std::string no_microphone_line() {
  return "No microphone: no sound server or input device was found; a hold will show noMicrophone until one "
         "is there";
}

std::string dictation_locked_line(bool onboarding_shown,
                                  const std::optional<std::filesystem::path>& settings_file) {
  if (onboarding_shown)
    return "Dictation is locked until onboarding is finished: the onboarding window is open";
  const std::string where = settings_file ? " in " + settings_file->string() : "";
  // Only what the user can do: the override the running process keeps is no setting of theirs.
  return "Dictation is locked until onboarding is finished (general.onboarded is false" + where +
         "): open Voxquill's main window from the tray to finish it";
}

namespace {

std::string_view cloud_label(std::string_view provider) { return provider == "groq" ? "Groq" : "OpenAI"; }

std::string missing_key(std::string_view provider) {
  return "no key (set " + cloud_keys::env_var_name(provider) + " or the keyring entry)";
}

}  // namespace

std::string engine_keys_line(const settings::UserSettings& s, const KeyPresent& key_present,
                             const ModelsOnDisk& models) {
  std::string line = "Speech: ";
  if (preset::speech_in_cloud(s)) {
    const std::string_view provider =
        preset::dictation_stt(s) == settings::SttProvider::Groq ? "groq" : "openai";
    line += std::string(cloud_label(provider)) + ", " +
            (key_present(provider) ? "key found" : missing_key(provider));
  } else {
    line += "on this computer";
    if (const auto engine = local_stt::Engine::of_provider(preset::dictation_stt(s));
        engine && !models.speech(engine->id())) {
      line += ", " + std::string(engine->label()) + " model not downloaded";
    }
  }
  line += "; Polish: ";
  const auto plan = dictation_pipeline::model_plan(s);
  const preset::TextModel model =
      plan ? preset::resolve_text_model(plan->model_id) : preset::TextModel::none();
  if (model.is_cloud()) {
    const std::string_view provider = model.kind == preset::TextModel::Kind::Groq ? "groq" : "openai";
    line += std::string(cloud_label(provider)) + ", ";
    line += key_present(provider) ? std::string("key found") : missing_key(provider) + ": rule polish only";
  } else if (model.kind == preset::TextModel::Kind::Local) {
    line += "on this computer";
    if (!models.text(model.model)) {
      const auto variant = llm_variant::LlmVariant::from_id(model.model);
      line += variant ? ", " + std::string(variant->display_name()) + " model not downloaded"
                      : std::string(", no text model downloaded");
      line += ": rule polish only";
    }
  } else {
    line += "rule polish only";
  }
  return line;
}

}  // namespace shell
