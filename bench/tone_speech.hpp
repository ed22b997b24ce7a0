// What the in-process live-translation benchmarks on a real sound server share: a HOME with the tiny streaming
// tone model (as zipformer) and the tiny punctuation model, the model's utterances as a sound file, the local
// HTTP server as the chat API with the settings that send the session's text model to it, and the speech roles
// over the HOME.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/app/app_handle.hpp"
#include "base/http/server_addresses.hpp"
#include "persist/settings/settings_access.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "test_http_server.hpp"

namespace bench_tone {

namespace fs = std::filesystem;

inline constexpr const char* MODEL_ID = "openai:gpt-4o-mini";

// A HOME of its own for this process, named after `tag`, with the models where the speech roles look.
inline fs::path tone_home(const std::string& tag) {
  const fs::path models = fs::path(VOXQUILL_BENCH_STT_MODELS);
  const fs::path home = fs::temp_directory_path() / (tag + "-" + std::to_string(::getpid()));
  fs::create_directories(home / "models" / "punct");
  fs::copy(models / "tones" / "zipformer", home / "models" / "zipformer",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::copy_file(models / "punct" / "model.onnx", home / "models" / "punct" / "model.int8.onnx",
                fs::copy_options::overwrite_existing);
  return home;
}

// `count` utterances of the tone model ("hihi": low, high, low, high, 0.5 s each), each followed by `gap`
// seconds of silence, as a 48 kHz mono file; false when sox fails.
inline bool write_utterances(const fs::path& wav, int count, const std::string& gap) {
  std::string synth;
  for (int i = 0; i < count; ++i) {
    synth += std::string(i ? " :" : "") +
             " synth 0.5 sine 300 vol 0.27 : synth 0.5 sine 3000 vol 0.27 : synth 0.5 sine 300 vol 0.27 :"
             " synth 0.5 sine 3000 vol 0.27 : synth " +
             gap + " sine 300 vol 0";
  }
  return std::system(("sox -n -r 48000 -c 1 -b 16 '" + wav.string() + "'" + synth).c_str()) == 0;
}

inline std::string chat_reply(int n) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"这是第" + std::to_string(n) +
         "句翻译。\"}}]}\n\ndata: [DONE]\n\n";
}

// The chat API: each request answered with the next numbered sentence, streamed; the user settings send the
// session's text model there while this lives.
struct ChatApi {
  testing_support::TestHttpServer server;
  std::atomic<int> replies{0};
  http::ScopedServerAddresses addresses{http::ServerAddresses::all_at(server.url())};

  ChatApi() {
    server.on_each("POST", "/v1/chat/completions", [this](const testing_support::RecordedRequest&) {
      return testing_support::TestHttpServer::Reply::events({{chat_reply(++replies), nullptr}});
    });
    settings::USER_SETTINGS.reset_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.custom_llm = MODEL_ID;
    });
  }
  ~ChatApi() { settings::USER_SETTINGS.reset_for_tests(); }
  ChatApi(const ChatApi&) = delete;
  ChatApi& operator=(const ChatApi&) = delete;
};

// The speech roles over a HOME of `tone_home`.
struct ToneSpeech {
  app::AppHandle handle;
  local_stt::Registry registry{local_stt::RegistryContext{
      local_stt::BuildContext{&local_stt::library_functions(), {}, [] { return 1; }},
      [](local_stt::Engine) { return std::string("auto"); }, [] { return std::string(); }}};
  local_stt::Punctuator punct;
  local_stt::SpeechEnv speech{&registry, &punct, &handle};

  explicit ToneSpeech(const fs::path& home) : handle{home, std::nullopt, nullptr} {}
  ToneSpeech(const ToneSpeech&) = delete;
  ToneSpeech& operator=(const ToneSpeech&) = delete;
};

}  // namespace bench_tone
