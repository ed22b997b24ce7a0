// What the in-process live-translation benchmarks on a real sound server share: a HOME with the tiny
// streaming tone model (as zipformer) and the tiny punctuation model, the model's utterances as a sound file,
// the local HTTP server as the chat API with the settings that send the session's text model to it, and the
// speech roles over the HOME.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/http/server_addresses.hpp"
#include "base/translate_pause/pause.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "test_http_server.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/loop.hpp"
#include "translation/translate/requests.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/streaming.hpp"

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
  return std::system(("sox -D -n -r 48000 -c 1 -b 16 '" + wav.string() + "'" + synth).c_str()) == 0;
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
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.custom_llm = MODEL_ID;
    });
  }
  ~ChatApi() { settings::reset_user_settings_for_tests(); }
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

// The store's current session of a "zh-en" session started now, on the microphone or (`interpret`) on
// system audio, no dictation pausing it; and the requests' key for the chat API.
inline void start_session(bool interpret) {
  translate::TranslateSession session;
  session.id = "1767225600000";
  session.started_at = 1767225600000;
  session.language_pair = "zh-en";
  translate::CURRENT_SESSION.start(session);
  translate::INTERPRET = interpret;
  translate::PAUSED_BY_DICTATION = false;
}
inline translate::RequestEnv chat_requests() {
  translate::RequestEnv requests;
  requests.cloud_key = [](std::string_view) { return std::optional<std::string>("sk-bench"); };
  return requests;
}

// A segment's settings: the tone model as the streaming zipformer, the chat API's text model.
inline translate::SegmentSettings tone_segment_settings() {
  translate::SegmentSettings s;
  s.language_pair = "zh-en";
  s.model = MODEL_ID;
  s.provider = settings::SttProvider::OpenAi;
  s.streaming = local_stt::LiveEngine{local_stt::Engine::Zipformer, false};
  return s;
}

// The roles as given: no model is looked up.
inline settings::SttProvider same_role(settings::SttProvider p, std::span<const local_stt::Engine>) {
  return p;
}

// The streaming recognition thread's environment over the speech roles: each stream a fresh endpoint stream
// of the engine (handed to `wrap` when given), the tiny punctuation model, the roles as given, the passes'.
using StreamWrap =
    std::function<std::unique_ptr<translate::RecognizerStream>(std::unique_ptr<translate::RecognizerStream>)>;
inline translate::StreamingEnv tone_streaming_env(const local_stt::SpeechEnv& speech,
                                                  const translate::PassEnv& passes,
                                                  std::function<void(std::string_view)> dbg,
                                                  std::function<void(std::string_view)> diag,
                                                  StreamWrap wrap = {}) {
  translate::StreamingEnv s;
  s.clock = &runtime::real_clock();
  s.open = [&speech, wrap](
               const app::AppHandle*, local_stt::Engine engine,
               std::string_view hint) -> vq::Result<std::unique_ptr<translate::RecognizerStream>> {
    auto session = local_stt::start_endpoint_stream(speech, engine, hint);
    if (!session) return vq::fail(session.error());
    auto stream = translate::recognizer_stream(std::move(*session));
    return wrap ? wrap(std::move(stream)) : std::move(stream);
  };
  s.punctuate = [&speech](const app::AppHandle*, std::string_view text) {
    return local_stt::punctuate(speech, text);
  };
  s.role = same_role;
  s.dbg = std::move(dbg);
  s.diag = std::move(diag);
  s.passes = passes;
  return s;
}

// The chat API's translation as the passes take it.
inline vq::Result<translate::Translated> chat_translation(std::string_view text, std::string_view pair,
                                                          translate::OnPartial on_partial,
                                                          const translate::RequestEnv& requests) {
  auto r = translate::translate_text_streaming(text, pair, std::move(on_partial), requests);
  if (!r) return vq::fail(r.error());
  return translate::Translated{r->translation, r->label};
}

}  // namespace bench_tone
