// The live-translation session loop on a real PulseAudio server (support/with_pulseaudio.sh) with the
// local HTTP server in front of the cloud transcription and chat APIs: espeak-ng sentences played into the
// virtual microphone become segments that close on their silence, each showing its live rows before its
// final one, finals in ascending order with the server's translation, all kept in the session's file; a
// sound server that goes away during a session ends it with its error, "idle" and its closed record; a
// session started once the server is back hears speech again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/audio_format/wav.hpp"
#include "base/http/server_addresses.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "chat_api.hpp"
#include "flac_decoder.hpp"
#include "mpris_player.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/loop.hpp"
#include "translation/translate/loop_testing.hpp"
#include "translation/translate/session.hpp"
#include "translation/translate/session_testing.hpp"
#include "translation/translate/store.hpp"
#include "voxquill_native.h"

namespace translate {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using testing_support::TestHttpServer;
using Strings = std::vector<std::string>;

constexpr const char* KEY = "sk-test-loop-77a0";
const std::string TRANSLATION = "你好，世界。";

// Waits, for at most `limit` of real time, until `done` holds (a real server must answer).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
  return testing_support::eventually(done, limit);
}

// Samples of an upload (WAV or FLAC, 16 kHz 16-bit) above a twentieth of full scale; 0 without audio.
size_t loud_samples(const testing_support::RecordedRequest& r) {
  for (const auto& part : r.parts) {
    if (part.name != "file") continue;
    const std::vector<uint8_t> bytes(part.content.begin(), part.content.end());
    std::vector<int16_t> samples;
    if (part.file_name == "audio.flac") {
      auto flac = testing_support::decode_flac(bytes);
      if (!flac.ok) return 0;
      samples = flac.samples;
    } else {
      auto wav = audio_format::decode_wav(bytes);
      if (!wav) return 0;
      samples = wav->samples;
    }
    return static_cast<size_t>(
        std::count_if(samples.begin(), samples.end(), [](int16_t v) { return std::abs(v) > 1600; }));
  }
  return 0;
}

class TranslateLoopPulse : public ::testing::Test {
 protected:
  TranslateLoopPulse() : app(emitter), addresses(http::ServerAddresses::all_at(server.url())) {
    testing_support::clear_proxy_env();
    ::setenv("OPENAI_API_KEY", KEY, 1);
    static const bool installed = platform::install(platform::make_linux_platform());
    (void)installed;
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = settings::SttProvider::OpenAi;
      s.provider.online_stt_model = "gpt-4o-mini-transcribe";
      s.provider.custom_llm = "openai:gpt-4o-mini";
      s.translate.language_pair = "en-zh";
    });
    // Audio with a tenth of a second of loud samples is heard as a new text each time, so that no segment
    // repeats the one before it; quieter audio as nothing.
    server.on_each("POST", "/v1/audio/transcriptions", [this](const testing_support::RecordedRequest& r) {
      if (loud_samples(r) < 1600) return TestHttpServer::Reply::json(200, R"({"text":""})");
      return TestHttpServer::Reply::json(200,
                                         R"({"text":"Heard request )" + std::to_string(++heard) + R"(."})");
    });
    // A translation request gets the translation; a polish request its own text back.
    server.on_each("POST", "/v1/chat/completions", [](const testing_support::RecordedRequest& r) {
      const auto request = testing_support::read_chat_request(r);
      const bool polish = !request.system_has("ranslat") && request.last;
      return testing_support::chat_reply(polish ? *request.last : TRANSLATION, request.stream);
    });
    // Every task the loop and its passes start is counted, so that the fixture outlives them: a pass
    // still finishing the last segment would otherwise reach a server and an app handle already gone.
    LoopEnv e;
    e.spawn = counted(LoopEnv::process().spawn);
    PassEnv p = PassEnv::process();
    p.spawn = counted(p.spawn);
    e.passes = std::move(p);
    e.dbg = [this](std::string_view line) {
      std::lock_guard lock(mu);
      dbg.emplace_back(line);
    };
    install_loop_env_for_tests(std::move(e));
    // The session thread too: it reaches the app handle after its loop ended, and so does the summary.
    reset_session_env_for_tests();
    const SessionEnv process = session_env();
    SessionEnv s;
    s.spawn = counted(process.spawn);
    s.spawn_task = counted(process.spawn_task);
    s.start_downloads = [](const app::AppHandle*) {};
    s.load_engine = [](const app::AppHandle*, local_stt::Engine) {};
    s.prepare_engine = [](const app::AppHandle*, local_stt::Engine) {};
    s.load_text_model = [](const app::AppHandle*, std::string_view) {};
    s.warm_punctuation = [](const app::AppHandle*) {};
    s.show_window = [](const app::AppHandle*) {};
    s.close_window = [](const app::AppHandle*) {};
    s.shrink_window_for_card = [](const app::AppHandle*) {};
    install_session_env_for_tests(std::move(s));
  }
  ~TranslateLoopPulse() override {
    stop_session();
    eventually([&] { return !TRANSLATE_ACTIVE.load(); }, 5000ms);
    EXPECT_TRUE(eventually([&] { return tasks->load() == 0; }, 30000ms)) << tasks->load() << " tasks left";
    reset_session_env_for_tests();
    reset_loop_env_for_tests();
    reset_sessions_for_tests();
    settings::reset_user_settings_for_tests();
    ::unsetenv("OPENAI_API_KEY");
  }

  using Spawn = std::function<void(std::function<void()>)>;
  Spawn counted(Spawn base) {
    return [base = std::move(base), n = tasks](std::function<void()> job) {
      n->fetch_add(1);
      base([job = std::move(job), n] {
        job();
        n->fetch_sub(1);
      });
    };
  }

  // The loop's lines and every update, on standard error (when a test is about to fail).
  void dump() {
    std::lock_guard lock(mu);
    for (const auto& l : dbg) std::fprintf(stderr, "  %s\n", l.c_str());
    for (const auto& p : emitter->payloads(TRANSLATE_UPDATE_EVENT))
      std::fprintf(stderr, "  U %s\n", vq::json::to_compact(p).c_str());
  }
  Strings dbg_with(std::string_view tag) {
    std::lock_guard lock(mu);
    Strings out;
    for (const auto& l : dbg)
      if (l.rfind(tag, 0) == 0) out.push_back(l);
    return out;
  }
  // A WAV of the sentences spoken by espeak-ng, each followed by `gap` seconds of silence, at 48 kHz mono.
  fs::path sentences(const Strings& lines, double gap) {
    const fs::path dir = fs::path(testing_support_dir.path());
    std::string parts;
    for (size_t i = 0; i < lines.size(); ++i) {
      const fs::path one = dir / ("s" + std::to_string(i) + ".wav");
      EXPECT_EQ(testing_support::shell_status("espeak-ng -w '" + one.string() + "' '" + lines[i] + "'"), 0);
      const fs::path padded = dir / ("p" + std::to_string(i) + ".wav");
      EXPECT_EQ(testing_support::shell_status("sox '" + one.string() + "' -r 48000 -c 1 -b 16 '" +
                                              padded.string() + "' pad 0 " + std::to_string(gap)),
                0);
      parts += " '" + padded.string() + "'";
    }
    const fs::path all = dir / "all.wav";
    EXPECT_EQ(testing_support::shell_status("sox" + parts + " '" + all.string() + "'"), 0);
    return all;
  }
  std::vector<std::pair<std::string, uint64_t>> updates() const {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const auto& p : emitter->payloads(TRANSLATE_UPDATE_EVENT))
      out.emplace_back(p["status"].get<std::string>(), p["id"].get<uint64_t>());
    return out;
  }
  std::vector<vq::json::Value> finals() const {
    std::vector<vq::json::Value> out;
    for (const auto& p : emitter->payloads(TRANSLATE_UPDATE_EVENT))
      if (p["status"].get<std::string>() == "final") out.push_back(p);
    return out;
  }

  // Starts the sound server again when a test before sent it away for good.
  void bring_the_server_back() {
    if (testing_support::shell_status("pactl info >/dev/null 2>&1") == 0) return;
    ASSERT_EQ(testing_support::start_pulse_server_again("pulse-again.log"), "");
    ASSERT_TRUE(
        eventually([] { return testing_support::shell_status("pactl info >/dev/null 2>&1") == 0; }, 10000ms));
  }

  // Starts a session on the microphone or, interpreting, on system audio, and plays a sentence into
  // `device`: a row holds what was said (a segment of silence closes as an empty final).
  void a_session_hears_a_sentence(bool interpret, const std::string& device) {
    if (interpret) {
      audio::set_sys_tap_calls(
          {.start = pl_sysaudio_start, .stop = pl_sysaudio_stop, .running = pl_sysaudio_running});
    }
    settings::with_settings_mut(
        [interpret](settings::UserSettings& s) { s.translate.interpret = interpret; });
    const fs::path wav = sentences({"The weather is fine today."}, 2.0);
    toggle_now(app.handle(), state);
    ASSERT_TRUE(TRANSLATE_ACTIVE.load());
    ASSERT_TRUE(eventually([&] { return !dbg_with("SEG-START").empty(); }, 10000ms));
    if (interpret) {
      ASSERT_EQ(dbg_with("CAPTURE"), (Strings{"CAPTURE sys-audio"}));
    }
    ASSERT_EQ(testing_support::shell_status("paplay --device=" + device + " '" + wav.string() + "'"), 0);
    const auto heard = [&] {
      const auto all = finals();
      return std::any_of(all.begin(), all.end(),
                         [](const vq::json::Value& f) { return !f["source"].get<std::string>().empty(); });
    };
    const bool said = eventually(heard);
    if (!said) dump();
    ASSERT_TRUE(said) << finals().size() << " finals";
  }

  // The sound server goes away (as `pactl exit` ends it) and is started again; a session started after
  // that hears speech. A server started again has nothing recording its monitors, as on a desktop.
  void after_the_server_came_back(bool interpret, const std::string& device) {
    if (testing_support::shell_status("pactl info >/dev/null 2>&1") == 0) {
      ASSERT_EQ(testing_support::shell_status("pactl exit"), 0);
      ASSERT_TRUE(eventually([] { return testing_support::shell_status("pactl info >/dev/null 2>&1") != 0; },
                             10000ms));
    }
    bring_the_server_back();
    if (HasFatalFailure()) return;
    a_session_hears_a_sentence(interpret, device);
    if (HasFatalFailure()) return;
    stop_session();
    EXPECT_TRUE(eventually([&] { return emitter->logged(std::string(ENDED_LINE)); }, 5000ms));
    EXPECT_TRUE(emitter->texts(TRANSLATE_ERROR_EVENT).empty());
  }

  // The sound server dies under a session (killed outright) and is started again; see the tests below.
  void run_case(bool interpret, const std::string& device, const std::string& logged) {
    bring_the_server_back();
    if (HasFatalFailure()) return;
    a_session_hears_a_sentence(interpret, device);
    if (HasFatalFailure()) return;
    const auto session_id = CURRENT_SESSION.copy()->session.id;

    ASSERT_EQ(testing_support::kill_pulse_server(), "");
    // The interpretation's tap has ended for good: the server may come back at once. A microphone opened
    // again on a server that is back is a capture that works, so it comes back after the session ended.
    if (interpret) {
      ASSERT_EQ(testing_support::start_pulse_server_again("pulse-restarted.log"), "");
    }
    const bool ended = eventually([&] { return !TRANSLATE_ACTIVE.load(); }, 20000ms);
    if (!interpret) {
      ASSERT_EQ(testing_support::start_pulse_server_again("pulse-restarted.log"), "");
    }
    if (!ended) dump();
    ASSERT_TRUE(ended) << "the session still listens";
    ASSERT_TRUE(eventually([&] { return emitter->logged(std::string(ENDED_LINE)); }, 5000ms));
    EXPECT_EQ(emitter->texts(TRANSLATE_ERROR_EVENT), (Strings{"recordingFailed"}));
    const Strings lines = emitter->log_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(logged, 0) == 0;
    })) << logged;
    EXPECT_EQ(get_translate_start_error(), std::optional<TranslateError>(TranslateError::RecordingFailed));
    const Strings status = emitter->texts(TRANSLATE_STATUS_EVENT);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), "idle");
    const auto stored = load_session_from_disk(app.handle(), session_id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_GE(stored->segments.size(), 1u);
    EXPECT_TRUE(stored->ended_at.has_value());
    // The server is back and answers.
    EXPECT_TRUE(
        eventually([] { return testing_support::shell_status("pactl info >/dev/null 2>&1") == 0; }, 10000ms));
  }

  std::shared_ptr<std::atomic<int>> tasks = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app;
  TestHttpServer server;
  http::ScopedServerAddresses addresses;
  state::SharedRuntimeState state = state::make_runtime_state();
  testing_support::TempDir testing_support_dir;
  std::mutex mu;
  Strings dbg;
  std::atomic<int> heard{0};
};

TEST_F(TranslateLoopPulse, SpokenSentencesBecomeOrderedTranslatedRowsKeptInTheSessionFile) {
  const fs::path wav = sentences(
      {"The weather is fine today.", "We will meet at the station.", "Please bring the tickets with you."},
      2.0);
  toggle_now(app.handle(), state);
  ASSERT_TRUE(TRANSLATE_ACTIVE.load());
  ASSERT_TRUE(eventually([&] { return !dbg_with("SEG-START").empty(); }, 5000ms));
  ASSERT_EQ(testing_support::shell_status("paplay --device=mic_feed '" + wav.string() + "'"), 0);
  const bool three = eventually([&] { return finals().size() >= 3; });
  if (!three) dump();
  ASSERT_TRUE(three) << finals().size() << " finals";
  const auto session_id = CURRENT_SESSION.copy()->session.id;
  stop_session();

  // Each sentence closed its own segment on its silence.
  EXPECT_GE(dbg_with("SEG-CLOSE").size(), 3u);
  const auto fin = finals();
  std::vector<uint64_t> ids;
  for (const auto& f : fin) {
    ids.push_back(f["id"].get<uint64_t>());
    EXPECT_EQ(f["translated"].get<std::string>(), TRANSLATION);
    EXPECT_FALSE(f["source"].get<std::string>().empty());
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  // A segment's live rows come before its final.
  const auto all = updates();
  for (uint64_t id : ids) {
    SCOPED_TRACE(id);
    size_t first_live = all.size(), final_at = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].second != id) continue;
      if (all[i].first == "partial-source" && first_live == all.size()) first_live = i;
      if (all[i].first == "final") final_at = i;
    }
    EXPECT_LT(first_live, final_at);
  }
  auto stored = load_session_from_disk(app.handle(), session_id);
  ASSERT_TRUE(stored.has_value());
  ASSERT_GE(stored->segments.size(), 3u);
  for (const auto& seg : stored->segments) EXPECT_EQ(seg.translated, TRANSLATION);
}

TEST_F(TranslateLoopPulse, InterpretationHearsOtherPlayersThroughSystemAudioButNotItself) {
  audio::set_sys_tap_calls(
      {.start = pl_sysaudio_start, .stop = pl_sysaudio_stop, .running = pl_sysaudio_running});
  settings::with_settings_mut([](settings::UserSettings& s) { s.translate.interpret = true; });
  const fs::path wav = sentences({"The train leaves at nine.", "Please wait on the platform."}, 2.0);
  toggle_now(app.handle(), state);
  ASSERT_TRUE(TRANSLATE_ACTIVE.load());
  ASSERT_TRUE(eventually([&] { return !dbg_with("CAPTURE").empty(); }, 10000ms));
  EXPECT_EQ(dbg_with("CAPTURE"), (Strings{"CAPTURE sys-audio"}));
  EXPECT_TRUE(emitter->texts(TRANSLATE_ERROR_EVENT).empty());

  // What this process plays is not heard: no row comes of it.
  platform::current()->sound_player().play_file(wav);
  // Through the whole playback (two sentences and their pauses) no update may come.
  EXPECT_FALSE(eventually([&] { return !updates().empty(); }, 9000ms))
      << updates().size() << " updates from our own playback";

  // Another player is.
  ASSERT_EQ(testing_support::shell_status("paplay --device=speakers '" + wav.string() + "'"), 0);
  ASSERT_TRUE(eventually([&] { return finals().size() >= 2; })) << finals().size() << " finals";
  for (const auto& f : finals()) EXPECT_EQ(f["translated"].get<std::string>(), TRANSLATION);
  stop_session();
}

TEST_F(TranslateLoopPulse, AChunkedSessionOnTheOfflineToneModelShowsItsRows) {
  const fs::path models = testing_support::tiny_stt_models();
  ASSERT_FALSE(models.empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  fs::create_directories(app.file("models"));
  fs::copy(models / "tones" / "sensevoice", app.file("models") / "sensevoice", fs::copy_options::recursive);
  local_stt::check_model(app.handle(), local_stt::Engine::Sensevoice);
  auto loaded = local_stt::load_model(app.handle(), local_stt::Engine::Sensevoice);
  ASSERT_TRUE(loaded) << loaded.error().message();
  settings::with_settings_mut([](settings::UserSettings& s) {
    s.provider.stt_provider = settings::SttProvider::SenseVoice;
    s.translate.interpret = false;
  });
  // "hi" three times (a low tone is "h", a high one "i"), each followed by 3 s of silence (a second of voice
  // needs 1.9 s). A segment that only repeats the one before it is stripped to nothing, so every other burst
  // makes a row. A second of silence comes first: the segment's silence watcher learns the background from
  // its first reading, which on a loaded machine can come well after the segment opened; a first reading in
  // the burst would take the tone for the background and run the first two bursts into one row. The silence
  // is digital silence (sox without its dither): the tone model hears the dither's scattered least
  // significant bits as the high tone, so a dithered pause decodes as "iii…" whenever the capture's phase
  // against the file keeps a few of them.
  const fs::path wav = fs::path(testing_support_dir.path()) / "his.wav";
  std::string synth = " synth 1 sine 300 vol 0";
  for (int i = 0; i < 3; ++i)
    synth += " : synth 0.5 sine 300 vol 0.3 : synth 0.5 sine 3000 vol 0.3 : synth 3 sine 300 vol 0";
  ASSERT_EQ(testing_support::shell_status("sox -D -n -r 48000 -c 1 -b 16 '" + wav.string() + "'" + synth), 0);
  // Two sessions in a row, as a user has them in one run of the program: the second hears its own audio as
  // the first did.
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE("session " + std::to_string(session + 1));
    const size_t from = emitter->payloads(TRANSLATE_UPDATE_EVENT).size();
    const size_t segments_before = dbg_with("SEG-START").size();
    const auto updates_since = [&] {
      auto all = emitter->payloads(TRANSLATE_UPDATE_EVENT);
      return std::vector<vq::json::Value>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    };
    const auto finals_since = [&] {
      std::vector<vq::json::Value> out;
      for (const auto& p : updates_since())
        if (p["status"].get<std::string>() == "final") out.push_back(p);
      return out;
    };
    toggle_now(app.handle(), state);
    ASSERT_TRUE(TRANSLATE_ACTIVE.load()) << emitter->texts(TRANSLATE_ERROR_EVENT).size();
    ASSERT_TRUE(eventually([&] { return dbg_with("SEG-START").size() > segments_before; }, 5000ms));
    ASSERT_EQ(testing_support::shell_status("paplay --device=mic_feed '" + wav.string() + "'"), 0);
    const bool two = eventually([&] { return finals_since().size() >= 2; });
    if (!two) dump();
    ASSERT_TRUE(two) << finals_since().size() << " finals";
    stop_session();
    ASSERT_TRUE(eventually([&] { return !TRANSLATE_ACTIVE.load(); }, 10000ms));
    size_t live_rows = 0;
    for (const auto& p : updates_since())
      if (p["status"].get<std::string>() == "partial-source") {
        ++live_rows;
        EXPECT_EQ(p["source"].get<std::string>().find_first_not_of("hi"), std::string::npos);
      }
    EXPECT_GE(live_rows, 2u);
    Strings sources;
    for (const auto& f : finals_since()) {
      if (f["source"].get<std::string>().empty()) continue;
      sources.push_back(f["source"].get<std::string>());
      EXPECT_EQ(f["translated"].get<std::string>(), TRANSLATION);
    }
    // The first burst is "hi"; every row holds only what the tones say.
    ASSERT_GE(sources.size(), 2u);
    if (sources[0] != "hi") dump();
    EXPECT_EQ(sources[0], "hi");
    for (const auto& src : sources) EXPECT_EQ(src.find_first_not_of("hi"), std::string::npos) << src;
  }
  // Nothing went to the cloud transcription.
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/v1/audio/transcriptions");
}

// The sound server dies under a session (killed outright) and is started again. The system-audio tap ends
// with it and nothing restarts it; the microphone cannot be opened again while the server is away. Either
// way the session ends with recordingFailed (the window's error) instead of listening to nothing, and the
// rows it heard stay in its file.
TEST_F(TranslateLoopPulse, ASoundServerRestartDuringInterpretationEndsTheSession) {
  run_case(true, "speakers",
           "Translate capture ended: system-audio capture ended (its sound server went away)");
}

TEST_F(TranslateLoopPulse, ASoundServerRestartDuringAMicrophoneSessionEndsTheSession) {
  run_case(false, "mic_feed", "Translate capture ended: ");
}

TEST_F(TranslateLoopPulse, TheSoundServerGoingAwayEndsTheSessionWithItsError) {
  toggle_now(app.handle(), state);
  ASSERT_TRUE(TRANSLATE_ACTIVE.load());
  ASSERT_TRUE(eventually([&] { return !dbg_with("SEG-START").empty(); }, 5000ms));
  testing::internal::CaptureStderr();
  ASSERT_EQ(testing_support::shell_status("pactl exit"), 0);
  ASSERT_TRUE(eventually([&] { return !TRANSLATE_ACTIVE.load(); }, 20000ms));
  ASSERT_TRUE(eventually([&] { return emitter->logged(std::string(ENDED_LINE)); }, 5000ms));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("translate capture error: "), std::string::npos) << err;
  // A microphone that went away with its server is a failed recording, not a missing microphone.
  const Strings errors = emitter->texts(TRANSLATE_ERROR_EVENT);
  EXPECT_EQ(errors, (Strings{"recordingFailed"}));
  const Strings status = emitter->texts(TRANSLATE_STATUS_EVENT);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back(), "idle");
  EXPECT_FALSE(CURRENT_SESSION.running());  // the record is closed
}

// A new session once the server is back hears speech, on system audio as on the microphone.
TEST_F(TranslateLoopPulse, ANewInterpretationSessionAfterTheSoundServerCameBackHearsSpeech) {
  after_the_server_came_back(true, "speakers");
}

TEST_F(TranslateLoopPulse, ANewMicrophoneSessionAfterTheSoundServerCameBackHearsSpeech) {
  after_the_server_came_back(false, "mic_feed");
}

}  // namespace
}  // namespace translate
