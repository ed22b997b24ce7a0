// Decoding, streaming sessions and punctuation on the real sherpa-onnx library with the tiny tone models
// (tools/tiny-models/stt/tones): a low tone is "h", a high tone "i", silence nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "speech/local_stt/decode.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/registry_testing.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "test_support.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

fs::path models() { return testing_support::tiny_stt_models(); }

constexpr double LOW_HZ = 300.0;
constexpr double HIGH_HZ = 3000.0;

void append_tone(std::vector<int16_t>& out, double hz, double seconds) {
  const size_t n = static_cast<size_t>(seconds * 16000);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(
        static_cast<int16_t>(9000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 16000.0)));
  }
}
void append_silence(std::vector<int16_t>& out, double seconds) {
  out.insert(out.end(), static_cast<size_t>(seconds * 16000), 0);
}
// 0.5 s low then 0.5 s high, with a little silence around: "hi".
std::vector<int16_t> hi(double lead = 0.2, double tail = 0.3) {
  std::vector<int16_t> out;
  append_silence(out, lead);
  append_tone(out, LOW_HZ, 0.5);
  append_tone(out, HIGH_HZ, 0.5);
  append_silence(out, tail);
  return out;
}

// A registry over the real library whose data folder holds the tone models under the engines' names.
struct Fixture {
  TempDir dir;
  app::AppHandle handle{dir.path(), std::nullopt, nullptr};
  Registry registry{RegistryContext{BuildContext{&library_functions(), {}, [] { return 1; }},
                                    [](Engine) { return std::string("auto"); },
                                    [] { return std::string(); }}};
  Punctuator punct;
  SpeechEnv env{&registry, &punct, &handle};

  Fixture() {
    settings::reset_user_settings_for_tests();
    install("tones/zipformer", Engine::Zipformer);
    install("tones/sensevoice", Engine::Sensevoice);
  }
  ~Fixture() { settings::reset_user_settings_for_tests(); }
  void install(const std::string& from, Engine e) {
    fs::create_directories(dir.path() / "models");
    fs::copy(models() / from, dir.path() / "models" / std::string(e.id()), fs::copy_options::recursive);
  }
  fs::path punct_path() const { return dir.path() / "models" / "punct" / "model.int8.onnx"; }
  void install_punct() {
    fs::create_directories(punct_path().parent_path());
    fs::copy_file(models() / "punct" / "model.onnx", punct_path(), fs::copy_options::overwrite_existing);
  }
  void load(Engine e) { ASSERT_TRUE(registry.load_model_with_language(&handle, e, "", "")); }
};

TEST(ToneDecodingTest, StreamingSessionFeedsRenewsAndFinalizes) {
  ASSERT_FALSE(models().empty());
  Fixture f;
  f.load(Engine::Zipformer);
  auto session = start_stream(f.env, Engine::Zipformer, "auto");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_TRUE(session->cased_vocabulary());

  const std::vector<int16_t> audio = hi();
  std::vector<std::string> partials;
  for (size_t at = 0; at < audio.size(); at += 1600) {
    const size_t n = std::min<size_t>(1600, audio.size() - at);
    partials.push_back(feed(*session, std::span<const int16_t>(audio).subspan(at, n)));
  }
  // The text grows as the tones arrive: never something that "hi" does not start with.
  for (const std::string& p : partials) EXPECT_EQ(std::string("hi").rfind(p, 0), 0u) << p;
  EXPECT_EQ(partials.back().substr(0, 1), "h");
  const std::string before = partials.back();
  EXPECT_EQ(feed(*session, {}), before);  // zero samples: the text so far

  renew(*session, "auto");
  std::vector<int16_t> quiet;
  append_silence(quiet, 1.0);
  EXPECT_EQ(feed(*session, quiet), "");
  const std::string again = feed(*session, hi(0.0));
  EXPECT_EQ(feed(*session, {}), again);
  EXPECT_EQ(finalize(std::move(*session)), "hi");
}

TEST(ToneDecodingTest, EndpointSessionIsUncachedAndLeavesTheStateAlone) {
  Fixture f;
  auto session = start_endpoint_stream(f.env, Engine::Zipformer, "auto");
  ASSERT_TRUE(session) << session.error().message();
  feed(*session, hi());
  EXPECT_EQ(finalize(std::move(*session)), "hi");
  EXPECT_TRUE(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Zipformer).empty());
  EXPECT_EQ(f.registry.status(Engine::Zipformer), ModelState::not_installed());
  // And the preview still has nothing to start on.
  auto preview = start_stream(f.env, Engine::Zipformer, "auto");
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().message(), "Zipformer zh-en model not loaded");
}

TEST(ToneDecodingTest, WholeRecordingsDecodeOnBothKinds) {
  Fixture f;
  f.load(Engine::Zipformer);
  f.load(Engine::Sensevoice);
  for (Engine e : {Engine::Zipformer, Engine::Sensevoice}) {
    SCOPED_TRACE(e.id());
    auto text = transcribe_with_resolved_language(f.env, e, hi(), "auto");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "hi");
  }
  // 40 s with a long quiet gap: the offline engine gets two pieces, joined with one space.
  std::vector<int16_t> long_audio = hi(1.0, 0.0);
  append_silence(long_audio, 27.0);
  const std::vector<int16_t> second = hi(0.0, 0.0);
  long_audio.insert(long_audio.end(), second.begin(), second.end());
  append_silence(long_audio, 40.0 - static_cast<double>(long_audio.size()) / 16000.0);
  ASSERT_EQ(long_audio.size(), 640000u);
  auto joined = transcribe_with_resolved_language(f.env, Engine::Sensevoice, long_audio, "auto");
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(*joined, "hi hi");
}

TEST(ToneDecodingTest, PunctuationComesFromItsFileAndARefusedFileIsRetried) {
  Fixture f;
  f.load(Engine::Zipformer);
  auto plain = transcribe_with_resolved_language(f.env, Engine::Zipformer, hi(), "auto");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "hi");  // no punctuation file

  // A damaged file: a tampered model that lacks a key the toolkit's loader would end the process on, then
  // one that is no model at all. Neither fails the transcription, and nothing is cached.
  fs::create_directories(f.punct_path().parent_path());
  std::string bytes = testing_support::read_file(models() / "punct" / "model.onnx");
  const size_t at = bytes.find("punctuations");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 12, "punctuatiomz");
  for (const std::string& damaged : {bytes, std::string("not a model")}) {
    testing_support::write_file(f.punct_path(), damaged);
    auto text = transcribe_with_resolved_language(f.env, Engine::Zipformer, hi(), "auto");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hi");
    EXPECT_FALSE(f.punct.loaded());
  }

  f.install_punct();
  auto punctuated = transcribe_with_resolved_language(f.env, Engine::Zipformer, hi(), "auto");
  ASSERT_TRUE(punctuated);
  EXPECT_NE(*punctuated, "hi");
  EXPECT_EQ(punctuated->rfind("hi", 0), 0u) << *punctuated;
  EXPECT_TRUE(f.punct.loaded());
  // SenseVoice texts are left as they are.
  f.load(Engine::Sensevoice);
  auto sensevoice = transcribe_with_resolved_language(f.env, Engine::Sensevoice, hi(), "auto");
  ASSERT_TRUE(sensevoice);
  EXPECT_EQ(*sensevoice, "hi");
  // Once created, the model stays even when its file goes.
  fs::remove(f.punct_path());
  EXPECT_EQ(punctuate(f.env, "hi"), *punctuated);
}

}  // namespace
}  // namespace local_stt
