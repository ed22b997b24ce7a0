// The final stage of an on-device dictation as the running process builds it, on the real sherpa-onnx library
// with the tiny tone models (a low tone is "h", a high one "i", silence nothing): when the live preview has
// committed the first part of the recording, only the audio after the committed point is decoded and its
// text is joined to the committed text, with one space between Latin pieces and none next to Chinese.
//
// The recording is a lone high tone, then a low and a high one. Decoded whole it says "ihi"; the committed
// part ends after the first tone, so a decoder that saw only the tail says "hi", and a committed text that no
// tone could produce shows where each part of the pasted text came from.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "final_stage_world.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"
#include "test_support.hpp"

namespace dp = dictation_pipeline;
namespace fs = std::filesystem;
using testing_support::FinalStageWorld;

namespace {

constexpr uint32_t MIC_RATE = 48000;

void tone(std::vector<int16_t>& out, double hz, double seconds) {
  const size_t n = static_cast<size_t>(seconds * 16000);
  for (size_t i = 0; i < n; ++i)
    out.push_back(
        static_cast<int16_t>(8800.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 16000.0)));
}
void silence(std::vector<int16_t>& out, double seconds) {
  out.insert(out.end(), static_cast<size_t>(seconds * 16000), 0);
}

struct Recording {
  std::vector<int16_t> samples;
  size_t committed_16k = 0;  // where the committed part ends
};

// [high tone, pause] [low tone, high tone, pause]: the committed part is the first bracket.
Recording high_then_low_high() {
  Recording r;
  tone(r.samples, 3000, 0.5);
  silence(r.samples, 0.3);
  r.committed_16k = r.samples.size();
  tone(r.samples, 300, 0.5);
  tone(r.samples, 3000, 0.5);
  silence(r.samples, 0.3);
  return r;
}

TEST(FinalStageLocalTest, OnlyTheAudioAfterTheCommittedPrefixIsDecodedAndJoinedToIt) {
  const fs::path models = testing_support::tiny_stt_models();
  ASSERT_FALSE(models.empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  struct Case {
    std::string name;
    local_stt::Engine engine;
    std::string committed;
    std::string transcript;  // what the stage transcribed, prefix joined
    std::string pasted;      // the transcript after the rule polish (which spaces Chinese from Latin)
  };
  const std::vector<Case> cases = {
      {"a Latin prefix, offline engine", local_stt::Engine::Sensevoice, "Send it to the team",
       "Send it to the team hi", "Send it to the team hi."},
      {"a Chinese prefix takes no space", local_stt::Engine::Sensevoice, "发给团队", "发给团队hi",
       "发给团队 hi."},
      {"a Latin prefix, streaming engine", local_stt::Engine::Zipformer, "Send it to the team",
       "Send it to the team hi", "Send it to the team hi."},
      // Without a committed text the committed point means nothing: the whole recording is decoded, and
      // the first tone is heard.
      {"no committed text", local_stt::Engine::Sensevoice, "", "ihi", "ihi."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalStageWorld w([&](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = c.engine.stt_provider();
      s.general.retain_dictation_recordings = true;
      s.output.rewrite_level = settings::RewriteLevel::Raw;
      s.output.learn_from_edits = false;
    });
    // The engine's model installed in the data folder and loaded, as the start-up loader does.
    const std::string folder = std::string(c.engine.id());
    fs::create_directories(w.app.file("models"));
    fs::copy(models / "tones" / folder, w.app.file("models") / folder, fs::copy_options::recursive);
    local_stt::check_model(w.app.handle(), c.engine);
    auto loaded = local_stt::load_model(w.app.handle(), c.engine);
    ASSERT_TRUE(loaded) << loaded.error().message();

    const Recording rec = high_then_low_high();
    dp::HandOver h = w.handover(rec.samples);
    h.stt_engine = folder;
    h.capture_rate = MIC_RATE;
    h.committed->set(c.committed, rec.committed_16k * MIC_RATE / 16000);

    EXPECT_EQ(w.run(h), dp::FinishOutcome{});

    // The transcript is the committed text joined with the tail's decode; the windows saw it once, whole.
    EXPECT_TRUE(w.logged("Transcript: " + c.transcript)) << testing::PrintToString(w.log_lines());
    EXPECT_EQ(w.emitter->texts("voxquill://transcript-partial"), std::vector<std::string>{c.transcript});
    // What is pasted, kept in the history and recorded is that transcript after the rule polish.
    const std::string pasted = w.field_value();
    EXPECT_EQ(pasted, c.pasted);
    ASSERT_EQ(w.activities().size(), 1u);
    EXPECT_EQ(w.activities()[0].text, pasted);
    EXPECT_EQ(w.cues(), std::vector<std::string>{"done"});
    auto kept = w.kept_recording();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->samples, rec.samples);
    EXPECT_EQ(kept->metadata["transcript"].get<std::string>(), c.transcript);
    EXPECT_EQ(kept->metadata["finalText"].get<std::string>(), pasted);
    EXPECT_EQ(kept->metadata["sttEngine"].get<std::string>(), folder);
    EXPECT_FALSE(kept->metadata.contains("sttModel"));
    EXPECT_EQ(kept->metadata["rewriteOutcome"].get<std::string>(), "disabled");
  }
}

}  // namespace
