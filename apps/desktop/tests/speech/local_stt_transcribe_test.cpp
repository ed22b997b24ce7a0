// Decoding, sessions and the transcription entry over the capture table (no real library), the hot-word
// echo strip and the hallucination filter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "sherpa_capture.hpp"
#include "speech/local_stt/decode.hpp"
#include "speech/local_stt/language_hint.hpp"
#include "speech/local_stt/registry_testing.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "test_support.hpp"

namespace local_stt {
namespace {

using settings::SttProvider;
using testing_support::CaptureFunctions;
using testing_support::RecordingEmitter;
using testing_support::TempDir;

std::vector<int16_t> voice(double seconds) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(9000.0 * std::sin(0.1 * static_cast<double>(i)));
  return out;
}
std::vector<int16_t> silence(double seconds) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * 16000), 0);
}

// A cloud client that records what it was asked and answers from a script.
class FakeCloud final : public CloudTranscriber {
 public:
  mutable std::vector<std::string> calls;
  std::optional<std::string> route_error;
  std::vector<std::string> deltas{"Hel", "lo "};
  std::string reply = "Hello";
  std::function<void()> after_first_delta;  // e.g. the caller abandoning the transcription mid-stream
  mutable bool stopped = false;             // whether the request's stop was requested at its end

  vq::Result<CloudRoute> route(std::string_view model_id) const override {
    calls.push_back("route " + std::string(model_id));
    if (route_error) return vq::fail(vq::Error(*route_error).context("outer"));
    return CloudRoute{cloud_stt::CloudSttModel{std::string(model_id), CloudProvider::OpenAi, false}, "key"};
  }
  vq::Result<std::string> transcribe(const CloudRoute&, std::span<const int16_t>, std::string_view prompt,
                                     const std::optional<std::string>& language,
                                     std::stop_token stop) const override {
    stopped = stop.stop_requested();
    calls.push_back("transcribe " + std::string(prompt) + " " + language.value_or("-"));
    return reply;
  }
  vq::Result<std::string> transcribe_streaming(const CloudRoute&, std::span<const int16_t>,
                                               std::string_view prompt,
                                               const std::optional<std::string>& language,
                                               const OnDelta& on_delta, std::stop_token stop) const override {
    calls.push_back("stream " + std::string(prompt) + " " + language.value_or("-"));
    for (size_t i = 0; i < deltas.size(); ++i) {
      on_delta(deltas[i]);
      if (i == 0 && after_first_delta) after_first_delta();
    }
    stopped = stop.stop_requested();
    return reply;
  }
};

struct Fixture {
  Fixture() { settings::reset_user_settings_for_tests(); }
  ~Fixture() { settings::reset_user_settings_for_tests(); }

  CaptureFunctions capture;
  std::string hotwords;
  TempDir dir;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  app::AppHandle handle{dir.path(), std::nullopt, emitter};
  bool hotwords_fail = false;  // the registry's hot-word reader throws, as a failing text core would
  Registry registry{RegistryContext{BuildContext{&capture, {}, [] { return 4; }},
                                    [](Engine) { return std::string("auto"); },
                                    [this] {
                                      if (hotwords_fail) throw std::runtime_error("worker died");
                                      return hotwords;
                                    }}};
  Punctuator punct;
  FakeCloud cloud;
  runtime::ManualClock clock;
  // Last: destroyed first, after its jobs (which use everything above) have ended.
  runtime::BlockingPool pool{2, clock};

  SpeechEnv speech(const app::AppHandle* h) { return SpeechEnv{&registry, &punct, h}; }
  TranscribeEnv env() {
    return TranscribeEnv{speech(&handle), &cloud, [this] { return hotwords; }, &pool};
  }
  void load(Engine e, const std::string& language = "") {
    ASSERT_TRUE(registry.load_model_with_language(&handle, e, language, ""));
  }
  TranscribeResult run(TranscribeRequest req) { return *transcribe_impl(std::move(req), env()).wait(); }
  std::vector<vq::json::Value> partials() const { return emitter->payloads(TRANSCRIPT_PARTIAL_EVENT); }
};

TranscribeRequest request(SttProvider provider, std::vector<int16_t> samples, const app::AppHandle* h) {
  TranscribeRequest r;
  r.model_id = "gpt-4o-mini-transcribe";
  r.samples = std::move(samples);
  r.prompt = "vocabulary";
  r.handle = h;
  r.cloud_language = "zh";
  r.provider = provider;
  return r;
}

// ---- text rules ------------------------------------------------------------------------------------------

TEST(StripHotwordEchoTest, RemovesVerbatimListsAndStreaksOfTerms) {
  const std::string list = "Kubernetes, Grafana, Prometheus, Loki";
  struct Case {
    std::string transcript, hotwords, expected;
  };
  const std::vector<Case> cases = {
      {"Kubernetes, Grafana, Prometheus, Loki 部署好了", list, "部署好了"},
      {"grafana prometheus loki are up", list, "are up"},
      {"Grafana and Loki", list, "Grafana and Loki"},
      {"  kept as it is  ", "eleven char", "  kept as it is  "},  // hot words under 12 characters
      {"说 Kubernetes, Grafana, Prom", list, "说"},               // the transcript ends inside the echo
      {"Loki，Grafana。Kubernetes：好的", list, "好的"},          // full-width delimiters
      {" observability observability observability ", "Observability",
       "observability observability observability"},
      {"", list, ""},
      // Speech that begins like the list is kept; three of its terms in order are an echo.
      {"Kubernetes, Grafana is up", "Kubernetes, Grafana, Prometheus", "Kubernetes, Grafana is up"},
      {"Kubernetes, Grafana", "Kubernetes, Grafana, Prometheus", "Kubernetes, Grafana"},
      {"Kubernetes, Grafana, Prometheus is up", "Kubernetes, Grafana, Prometheus", "is up"},
      {"ok Kubernetes, Grafana, Prometheus, Lo", list, "ok"},
      {"Kubernetes, Grafana, Prometheus and more", list, "and more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transcript);
    EXPECT_EQ(strip_hotword_echo(c.transcript, c.hotwords), c.expected);
  }
}

TEST(SuppressHallucinationTest, EmptiesHallucinationsAndKeepsRealSentences) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"Thank you for watching!", ""},
      {"本期字幕由志愿者提供", ""},
      {"字幕由ABC社区提供", ""},
      {"请订阅我的频道", ""},
      {"Um.", ""},
      {"嗯，嗯。", ""},
      {"。。。", ""},
      {"   ", ""},
      {"Mhm!", ""},
      // A listed phrase in passing is not a hallucination.
      {"帮我给这个视频加上字幕再发出去", "帮我给这个视频加上字幕再发出去"},
      {"Subscribe to the team calendar", "Subscribe to the team calendar"},
      {"Subscribers are up", "Subscribers are up"},
      {"please subscribe", "please subscribe"},  // case-sensitive
      {"Hmm, okay", "Hmm, okay"},
      {"《》", "《》"},
      {" word ", " word "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(suppress_hallucination(c.text), c.expected);
  }
}

TEST(SuppressHallucinationTest, UnitsCountScriptsAndRuns) {
  struct Case {
    std::string text;
    PhraseShare share;
  };
  const std::vector<Case> cases = {
      {"本期字幕由志愿者提供", {3, 10}},
      {"字幕由ABC社区提供", {3, 8}},
      {"Subscribers are up", {0, 3}},
      {"Thanks for watching, v2!", {3, 4}},
      {"，。!", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hallucination_phrase_share(c.text), c.share);
  }
}

// ---- decoding over the capture table -------------------------------------------------------------------

TEST(CaptureDecodingTest, SilenceTouchesNoModel) {
  Fixture f;
  f.load(Engine::Zipformer);
  const size_t before = f.capture.calls().size();
  auto text = transcribe_with_resolved_language(f.speech(&f.handle), Engine::Zipformer, silence(2), "zh");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  EXPECT_EQ(f.capture.calls().size(), before);
  // Also through the entry, on the device and in the cloud.
  EXPECT_EQ(*f.run(request(SttProvider::Zipformer, silence(2), &f.handle)), "");
  EXPECT_EQ(*f.run(request(SttProvider::OpenAi, silence(2), &f.handle)), "");
  EXPECT_EQ(f.capture.calls().size(), before);
  EXPECT_EQ(f.cloud.calls, (std::vector<std::string>{"route gpt-4o-mini-transcribe"}));
}

TEST(CaptureDecodingTest, StreamLanguageOptionFollowsTheHint) {
  struct Case {
    std::string pair, requested;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"en-zh", "auto", {"language=zh"}},
      {"en-fr", "auto", {}},
      {"en-zh", "detect", {}},
      {"zh-en", "ja", {"language=ja"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair + " " + c.requested);
    Fixture f;
    settings::with_settings_mut([&](settings::UserSettings& s) { s.translate.language_pair = c.pair; });
    f.load(Engine::Zipformer);
    auto session = start_stream(f.speech(&f.handle), Engine::Zipformer, c.requested);
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_EQ(f.capture.stream_options(), c.options);
    renew(*session, c.requested);
    std::vector<std::string> twice = c.options;
    twice.insert(twice.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(f.capture.stream_options(), twice);
  }
}

TEST(CaptureDecodingTest, SessionsNeedACachedStreamingRecognizer) {
  Fixture f;
  auto none = start_stream(f.speech(&f.handle), Engine::Nemotron, "auto");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Nemotron 3.5 model not loaded");
  f.load(Engine::Paraformer);
  auto offline = f.registry.cached(Engine::Paraformer, "|");
  ASSERT_TRUE(offline);
  auto refused = online_session(f.capture, Engine::Paraformer, *offline, "auto");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Paraformer is not a streaming engine");
}

TEST(CaptureDecodingTest, SessionTextsCoverTheCurrentStream) {
  Fixture f;
  f.load(Engine::Zipformer);
  auto session = start_stream(f.speech(&f.handle), Engine::Zipformer, "auto");
  ASSERT_TRUE(session);
  f.capture.set_ready_rounds(2);
  f.capture.set_result_text("  你好 ");
  EXPECT_EQ(feed(*session, voice(0.1)), "你好");
  EXPECT_EQ(f.capture.accepted_counts(), (std::vector<int32_t>{1600}));
  const auto calls = f.capture.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "online_decode"), 2);
  f.capture.set_result_text("");
  renew(*session, "auto");
  EXPECT_EQ(feed(*session, silence(0.1)), "");
  f.capture.set_result_text("世界");
  EXPECT_EQ(finalize(std::move(*session)), "世界");
  const auto after = f.capture.calls();
  EXPECT_EQ(std::count(after.begin(), after.end(), "online_input_finished"), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), "destroy_online_stream"), 2);
}

TEST(CaptureDecodingTest, LongOfflineRecordingsAreDecodedInPiecesAndJoined) {
  Fixture f;
  f.load(Engine::Sensevoice, "auto");
  f.capture.queue_offline_results({std::string(" hi "), std::string("<|en|>"), std::string("hi")});
  std::vector<int16_t> audio = voice(20);
  const auto gap = silence(1);
  audio.insert(audio.end(), gap.begin(), gap.end());
  const auto rest = voice(19);
  audio.insert(audio.end(), rest.begin(), rest.end());
  // 40 s: not one piece. The artefact-only middle text (if a third piece exists) adds nothing.
  auto text = transcribe_with_resolved_language(f.speech(&f.handle), Engine::Sensevoice, audio, "auto");
  ASSERT_TRUE(text) << text.error().message();
  const auto counts = f.capture.accepted_counts();
  ASSERT_GE(counts.size(), 2u);
  size_t total = 0;
  for (int32_t n : counts) {
    EXPECT_LE(n, 450000);
    total += static_cast<size_t>(n);
  }
  EXPECT_EQ(total, audio.size());
  EXPECT_EQ(*text, counts.size() == 2 ? "hi" : "hi hi");

  f.capture.queue_offline_results({std::nullopt});
  auto missing = transcribe_with_resolved_language(f.speech(&f.handle), Engine::Sensevoice, voice(1), "auto");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "SenseVoice returned no result");
}

TEST(CaptureDecodingTest, ReadyEngineLoadsANewLanguageOnlyWithTheHandle) {
  Fixture f;
  auto none = transcribe_with_resolved_language(f.speech(&f.handle), Engine::Paraformer, voice(1), "auto");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Paraformer model not loaded");

  f.load(Engine::Sensevoice, "en");
  // Without the application handle the cached "en" recognizer serves a "ja" request.
  ASSERT_TRUE(transcribe_with_resolved_language(f.speech(nullptr), Engine::Sensevoice, voice(1), "ja"));
  EXPECT_EQ(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Sensevoice),
            (std::vector<std::string>{"en|"}));
  ASSERT_TRUE(transcribe_with_resolved_language(f.speech(&f.handle), Engine::Sensevoice, voice(1), "ja"));
  EXPECT_EQ(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Sensevoice),
            (std::vector<std::string>{"en|", "ja|"}));
  // A failed on-demand load is the error.
  f.capture.set_create_outcome(CaptureFunctions::Outcome::Null);
  auto failed = transcribe_with_resolved_language(f.speech(&f.handle), Engine::Sensevoice, voice(1), "ko");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "create SenseVoice recognizer (check model files)");
}

// ---- the transcription entry ---------------------------------------------------------------------------

TEST(TranscribeEntryTest, OnDeviceSendsExactlyOneFilteredPartialWithAHandle) {
  struct Case {
    std::string decoded, expected;
    bool with_handle;
  };
  const std::vector<Case> cases = {
      {"hello there", "hello there", true},
      {"hello there", "hello there", false},
      {"Thank you for watching!", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoded + (c.with_handle ? " +handle" : ""));
    Fixture f;
    f.load(Engine::Zipformer);
    f.capture.set_result_text(c.decoded);
    auto text = f.run(request(SttProvider::Zipformer, voice(1), c.with_handle ? &f.handle : nullptr));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.expected);
    if (c.with_handle) {
      EXPECT_EQ(f.partials(), (std::vector<vq::json::Value>{c.expected}));
    } else {
      EXPECT_TRUE(f.partials().empty());
    }
    EXPECT_TRUE(f.cloud.calls.empty());
  }
}

TEST(TranscribeEntryTest, EchoStripAndFilterRunInOppositeOrders) {
  // Strip first (on the device) leaves a lone filler the filter empties; filter first (cloud) keeps it.
  const std::string hot = "Kubernetes, Grafana, Prometheus, Loki";
  const std::string heard = hot + " 嗯";
  Fixture f;
  f.hotwords = hot;
  f.load(Engine::Zipformer);
  f.capture.set_result_text(heard);
  EXPECT_EQ(*f.run(request(SttProvider::Zipformer, voice(1), nullptr)), "");
  f.cloud.reply = heard;
  EXPECT_EQ(*f.run(request(SttProvider::Groq, voice(1), nullptr)), "嗯");
}

TEST(TranscribeEntryTest, CloudStreamsPartialsPerDeltaAndNoFinalOne) {
  Fixture f;
  f.cloud.reply = "Hello";
  auto streamed = f.run(request(SttProvider::OpenAi, voice(1), &f.handle));
  ASSERT_TRUE(streamed);
  EXPECT_EQ(*streamed, "Hello");
  EXPECT_EQ(f.partials(), (std::vector<vq::json::Value>{"Hel", "Hello "}));
  EXPECT_EQ(f.cloud.calls,
            (std::vector<std::string>{"route gpt-4o-mini-transcribe", "stream vocabulary zh"}));

  f.cloud.calls.clear();
  f.emitter->clear();
  auto plain = f.run(request(SttProvider::OpenAi, voice(1), nullptr));
  ASSERT_TRUE(plain);
  EXPECT_EQ(f.cloud.calls,
            (std::vector<std::string>{"route gpt-4o-mini-transcribe", "transcribe vocabulary zh"}));
  EXPECT_TRUE(f.partials().empty());

  f.cloud.route_error = "OPENAI_API_KEY is not set";
  auto refused = f.run(request(SttProvider::OpenAi, voice(1), nullptr));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "outer: OPENAI_API_KEY is not set");
}

TEST(TranscribeEntryTest, AnAbandonedTranscriptionReachesTheCloudClientAndSendsNoMorePartials) {
  Fixture f;
  std::stop_source abandon;
  f.cloud.after_first_delta = [&] { abandon.request_stop(); };
  TranscribeRequest cloud = request(SttProvider::OpenAi, voice(1), &f.handle);
  cloud.stop = abandon.get_token();
  ASSERT_TRUE(f.run(std::move(cloud)));
  EXPECT_TRUE(f.cloud.stopped);
  EXPECT_EQ(f.partials(), (std::vector<vq::json::Value>{"Hel"}));

  // On the device the decode runs to its end, but its text goes to no window.
  f.emitter->clear();
  f.load(Engine::Zipformer);
  f.capture.set_result_text("hello there");
  TranscribeRequest local = request(SttProvider::Zipformer, voice(1), &f.handle);
  local.stop = abandon.get_token();
  ASSERT_TRUE(f.run(std::move(local)));
  EXPECT_TRUE(f.partials().empty());
}

TEST(TranscribeEntryTest, AFailedDecodingJobIsTheTaskJoinError) {
  Fixture f;
  f.load(Engine::Qwen3asr);
  f.hotwords_fail = true;
  auto text = f.run(request(SttProvider::Qwen3Asr, voice(1), &f.handle));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "local stt task join: worker died");
  EXPECT_TRUE(f.partials().empty());
  // An exception out of the toolkit itself is a decoding error of its own.
  f.hotwords_fail = false;
  f.capture.set_accept_hook([] { throw std::runtime_error("bad model"); });
  auto toolkit = f.run(request(SttProvider::Qwen3Asr, voice(1), &f.handle));
  ASSERT_FALSE(toolkit);
  EXPECT_EQ(toolkit.error().message(), "sherpa-onnx: bad model");
}

TEST(TranscribeEntryTest, ThinEntriesPassTheirLanguages) {
  Fixture f;
  settings::with_settings_mut([](settings::UserSettings& s) {
    s.provider.stt_language = "fr";
    s.translate.language_pair = "en-zh";
  });
  f.load(Engine::Zipformer);
  f.capture.set_result_text("ok");
  // Live translation decodes with "auto" whatever the setting says: no language option.
  auto live = transcribe_audio_with_provider("", voice(1), "", SttProvider::Zipformer, f.env()).wait();
  ASSERT_TRUE(live && *live);
  EXPECT_TRUE(f.capture.stream_options().empty());
  // A segment, asked for as the recording session asks (the cloud hint of the settings, no on-device
  // language), takes the configured hint ("fr" for a streaming engine).
  TranscribeRequest request;
  request.samples = voice(1);
  request.cloud_language = cloud_language_hint();
  request.provider = SttProvider::Zipformer;
  auto segment = transcribe_impl(std::move(request), f.env()).wait();
  ASSERT_TRUE(segment && *segment);
  EXPECT_EQ(f.capture.stream_options(), (std::vector<std::string>{"language=fr"}));
  EXPECT_TRUE(f.partials().empty());
}

TEST(TranscribeEntryTest, AnAbandonedWaitLeavesTheJobToFinishWithItsRecognizer) {
  Fixture f;
  f.load(Engine::Zipformer);
  f.capture.set_result_text("late");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The job reports when it is inside the toolkit, holding its recognizer, before the wait is given up.
  auto entered = std::make_shared<std::promise<void>>();
  std::future<void> inside = entered->get_future();
  f.capture.set_accept_hook([released, entered, once = std::make_shared<std::once_flag>()] {
    std::call_once(*once, [&] { entered->set_value(); });
    released.wait();
  });

  auto future = transcribe_impl(request(SttProvider::Zipformer, voice(1), &f.handle), f.env());
  std::thread timer([&] {
    inside.wait();
    ASSERT_TRUE(f.clock.wait_parked(1));
    f.clock.advance(std::chrono::seconds(40));
  });
  EXPECT_FALSE(future.wait_for(std::chrono::seconds(40)).has_value());
  timer.join();
  // The engine is removed meanwhile; the job still holds its recognizer.
  ASSERT_TRUE(f.registry.remove_model(&f.handle, Engine::Zipformer));
  EXPECT_GT(f.capture.live_handles(), 0u);
  release.set_value();
  auto late = future.wait();
  ASSERT_TRUE(late && *late);
  EXPECT_EQ(**late, "late");
  EXPECT_EQ(f.capture.live_handles(), 0u);
}

}  // namespace
}  // namespace local_stt
