// The real sherpa-onnx library in this process, with the tiny generated models (tools/tiny-models/stt).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "onnx_fixture.hpp"
#include "speech/local_stt/model_check.hpp"
#include "speech/local_stt/recognizer.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/registry_testing.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

fs::path models() { return testing_support::tiny_stt_models(); }

BuildContext real() {
  return BuildContext{&library_functions(), {}, [] { return 1; }};
}

std::vector<float> audio() {
  std::vector<float> a(16000);
  for (size_t i = 0; i < a.size(); ++i) {
    const float t = static_cast<float>(i);
    a[i] = 0.3f * std::sin(t * 0.05f) + 0.2f * std::sin(t * 0.31f * (1 + t / 8000.0f));
  }
  return a;
}

// Decodes one second with a streaming recognizer and returns the text of its JSON result.
std::string decode_online(const sherpa_c::OnlineRecognizer* r) {
  const SherpaFunctions& f = library_functions();
  const sherpa_c::OnlineStream* s = f.create_online_stream(r);
  const auto samples = audio();
  f.online_accept_waveform(s, 16000, samples.data(), static_cast<int32_t>(samples.size()));
  f.online_input_finished(s);
  while (f.online_is_ready(r, s)) f.online_decode(r, s);
  const char* json = f.online_result_json(r, s);
  auto parsed = vq::json::parse(json);
  f.destroy_online_result_json(json);
  f.destroy_online_stream(s);
  return parsed ? (*parsed)["text"].get<std::string>() : "(unparsable)";
}

std::string decode_offline(const sherpa_c::OfflineRecognizer* r) {
  const SherpaFunctions& f = library_functions();
  const sherpa_c::OfflineStream* s = f.create_offline_stream(r);
  const auto samples = audio();
  f.offline_accept_waveform(s, 16000, samples.data(), static_cast<int32_t>(samples.size()));
  f.offline_decode(r, s);
  const char* json = f.offline_result_json(s);
  auto parsed = vq::json::parse(json);
  f.destroy_offline_result_json(json);
  f.destroy_offline_stream(s);
  return parsed ? (*parsed)["text"].get<std::string>() : "(unparsable)";
}

TEST(SherpaLibraryTest, EveryTinyModelLoadsForItsEngine) {
  ASSERT_FALSE(models().empty());
  for (Engine e : {Engine::Zipformer, Engine::Nemotron, Engine::Sensevoice, Engine::Paraformer}) {
    SCOPED_TRACE(e.id());
    EXPECT_TRUE(is_model_installed(models() / std::string(e.id()), e));
    auto built =
        build_recognizer(e, models() / std::string(e.id()), "zh", "", e == Engine::Zipformer, real());
    ASSERT_TRUE(built) << built.error().message();
    if (e.is_streaming()) {
      EXPECT_FALSE(decode_online(std::get<OnlineModel>(*built).recognizer.get()).empty());
      EXPECT_TRUE(std::get<OnlineModel>(*built).cased_vocabulary);
    } else if (e == Engine::Paraformer) {
      EXPECT_FALSE(decode_offline(std::get<OfflineModel>(*built).recognizer.get()).empty());
    }
  }
}

TEST(SherpaLibraryTest, LateFieldsReachTheLibrary) {
  const SherpaFunctions& f = library_functions();
  // A missing homophone lexicon (the last member) makes create fail, offline and online; the same
  // configuration without it loads.
  for (bool with_lexicon : {false, true}) {
    SCOPED_TRACE(with_lexicon);
    auto offline = offline_config(Engine::Paraformer, models() / "paraformer", "", "", 1);
    auto online = online_config(Engine::Zipformer, models() / "zipformer", false);
    ASSERT_TRUE(offline && online);
    if (with_lexicon) {
      offline->c.hr.lexicon = online->c.hr.lexicon = "/nonexistent/lexicon.txt";
      offline->c.hr.rule_fsts = online->c.hr.rule_fsts = "/nonexistent/replace.fst";
    }
    auto off = guarded([&] { return f.create_offline_recognizer(&offline->c); });
    auto on = guarded([&] { return f.create_online_recognizer(&online->c); });
    ASSERT_TRUE(off && on);
    EXPECT_EQ(*off == nullptr, with_lexicon);
    EXPECT_EQ(*on == nullptr, with_lexicon);
    if (*off) f.destroy_offline_recognizer(*off);
    if (*on) f.destroy_online_recognizer(*on);
  }
  // debug sits before provider offline (after it online): a swap would hand the library a bad pointer.
  auto debug = offline_config(Engine::Paraformer, models() / "paraformer", "", "", 1);
  ASSERT_TRUE(debug);
  debug->c.model_config.debug = 1;
  const sherpa_c::OfflineRecognizer* r = f.create_offline_recognizer(&debug->c);
  ASSERT_NE(r, nullptr);
  f.destroy_offline_recognizer(r);
}

TEST(SherpaLibraryTest, HotWordUnderModifiedBeamSearchChangesTheTranscript) {
  const SherpaFunctions& f = library_functions();
  std::vector<std::string> texts;
  for (std::string hotwords : {"", "上人"}) {
    auto config = online_config(Engine::Zipformer, models() / "zipformer", false);
    ASSERT_TRUE(config);
    config->c.decoding_method = "modified_beam_search";
    config->c.max_active_paths = 4;
    if (!hotwords.empty()) {
      config->c.hotwords_buf = hotwords.c_str();
      config->c.hotwords_buf_size = static_cast<int32_t>(hotwords.size());
      config->c.hotwords_score = 20.0f;
    }
    const sherpa_c::OnlineRecognizer* r = f.create_online_recognizer(&config->c);
    ASSERT_NE(r, nullptr);
    texts.push_back(decode_online(r));
    f.destroy_online_recognizer(r);
  }
  EXPECT_NE(texts[0], texts[1]);
  EXPECT_EQ(texts[1].rfind("上人", 0), 0u) << texts[1];
}

TEST(SherpaLibraryTest, DamagedModelFilesGiveTheCreationErrorAndTheProcessLives) {
  struct Case {
    const char* name;
    fs::path folder;
    std::string damage;  // replaces the encoder
    std::string cause;
  };
  TempDir dir;
  const std::string enc = "encoder-epoch-99-avg-1.int8.onnx";
  std::string bad_op = testing_support::read_file(models() / "zipformer" / enc);
  const size_t at = bad_op.find("MatMul");
  ASSERT_NE(at, std::string::npos);
  bad_op.replace(at, 6, "MatMux");  // still well-formed, but onnxruntime throws on the unknown operator
  const std::vector<Case> cases = {
      {"missing metadata key", models() / "zipformer-missing-key", "", "metadata key \"T\" is missing"},
      {"garbage encoder", dir / "garbage", "garbage bytes", "not an ONNX model file"},
      {"unknown operator", dir / "bad-op", bad_op, "sherpa-onnx: "},
      {"missing encoder", dir / "missing", "-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.damage.empty()) {
      fs::copy(models() / "zipformer", c.folder, fs::copy_options::recursive);
      if (c.damage == "-") {
        fs::remove(c.folder / enc);
      } else {
        testing_support::write_file(c.folder / enc, c.damage);
      }
    }
    auto built = build_recognizer(Engine::Zipformer, c.folder, "", "", false, real());
    ASSERT_FALSE(built);
    const std::string message = built.error().message();
    EXPECT_EQ(message.rfind("create Zipformer zh-en recognizer (check model files)", 0), 0u) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
  }
}

TEST(SherpaLibraryTest, TokensFileLinesTheLoaderWouldEndTheProcessOnAreRefused) {
  struct Case {
    const char* name;
    std::string tokens;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"symbol and id per line", "<blk> 0\na 1\nb 2\n", ""},
      {"a lone id is the space token, blank lines and CRLF pass", "<blk> 0\r\n\r\n1\r\nb 2\r\n", ""},
      {"id not a number", "<blk> 0\na one\n", "line 2 does not end in a token id"},
      {"three fields", "<blk> 0\na 1 2\n", "line 2 holds more than a token and its id"},
      {"id with trailing text", "<blk> 0\na 1x\n", "line 2 does not end in a token id"},
      {"id past 32 bits", "<blk> 0\na 99999999999\n", "line 2 does not end in a token id"},
      {"negative id", "<blk> 0\na -1\n", "line 2 does not end in a token id"},
      {"repeated id", "<blk> 0\na 1\nb 1\n", "line 3 repeats the token id 1"},
      {"ids with a gap", "<blk> 0\na 2\n", "the token ids skip 1"},
      {"empty file", "", "holds no tokens"},
      {"fewer tokens than the model's vocabulary", "<blk> 0\na 1\n", "holds 2 tokens for a model of 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::copy(models() / "paraformer", dir / "m", fs::copy_options::recursive);
    // The tiny models' vocabulary is 16: pad the accepted files to it so that only the lines decide.
    std::string tokens = c.tokens;
    if (c.error.empty()) {
      for (int id = 3; id < 16; ++id) tokens += "t" + std::to_string(id) + " " + std::to_string(id) + "\n";
    }
    testing_support::write_file(dir / "m" / "tokens.txt", tokens);
    auto checked = check_model_metadata(Engine::Paraformer, dir / "m");
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().message().find(c.error), std::string::npos) << checked.error().message();
    }
  }
}

TEST(SherpaLibraryTest, EveryModelFileMustBeARegularFileAndAFifoNeverBlocks) {
  const fs::path tiny = models();
  struct Case {
    const char* name;
    Engine engine;
    std::string file;
    bool fifo;  // else a folder
  };
  const std::vector<Case> cases = {
      {"FIFO as the ONNX file that is read", Engine::Paraformer, "model.int8.onnx", true},
      {"FIFO as the tokens file", Engine::Paraformer, "tokens.txt", true},
      {"FIFO as the joiner, which only the toolkit opens", Engine::Zipformer,
       "joiner-epoch-99-avg-1.int8.onnx", true},
      {"folder as the tokens file", Engine::Zipformer, "tokens.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::copy(tiny / std::string(c.engine.id()), dir / "m", fs::copy_options::recursive);
    const fs::path target = dir / "m" / c.file;
    fs::remove(target);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    } else {
      fs::create_directory(target);
    }
    auto checked = check_model_metadata(c.engine, dir / "m");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), target.string() + ": not a regular file");
  }
  // The intact copies pass.
  for (Engine e : {Engine::Paraformer, Engine::Zipformer, Engine::Sensevoice, Engine::Nemotron}) {
    SCOPED_TRACE(e.id());
    auto checked = check_model_metadata(e, tiny / std::string(e.id()));
    EXPECT_TRUE(checked) << checked.error().message();
  }
}

TEST(SherpaLibraryTest, ValuesTheToolkitWouldCrashOrHangOnAreRefusedBeforeItSeesThem) {
  // Each case damages one file of an intact tiny model: an appended metadata entry overrides the key (the
  // last value wins), or the tokens file is replaced.
  struct Case {
    const char* name;
    Engine engine;
    std::string file;
    std::string key;  // empty: `value` replaces the whole file
    std::string value;
    std::string cause;
  };
  const std::string zenc = "encoder-epoch-99-avg-1.int8.onnx", zdec = "decoder-epoch-99-avg-1.onnx";
  const std::vector<Case> cases = {
      {"unknown encoder type (a crash at load)", Engine::Zipformer, zenc, "model_type", "mystery",
       "unknown encoder type"},
      {"decoder context_size 0", Engine::Zipformer, zdec, "context_size", "0",
       "\"context_size\" holds \"0\""},
      {"decoder context_size 1000", Engine::Nemotron, "decoder.int8.onnx", "context_size", "1000",
       "\"context_size\" holds \"1000\""},
      {"decode_chunk_len 0 (an endless loop)", Engine::Zipformer, zenc, "decode_chunk_len", "0",
       "\"decode_chunk_len\" holds \"0\""},
      {"neg_mean not numbers (exit 255)", Engine::Paraformer, "model.int8.onnx", "neg_mean", "a,b",
       "\"neg_mean\" holds \"a,b\""},
      {"inv_stddev not numbers (exit 255)", Engine::Sensevoice, "model.int8.onnx", "inv_stddev", "1,x",
       "\"inv_stddev\" holds \"1,x\""},
      {"lfr_window_size 0", Engine::Sensevoice, "model.int8.onnx", "lfr_window_size", "0",
       "\"lfr_window_size\" holds \"0\""},
      {"lfr_window_shift 0", Engine::Paraformer, "model.int8.onnx", "lfr_window_shift", "0",
       "\"lfr_window_shift\" holds \"0\""},
      {"malformed tokens line (exit 255)", Engine::Paraformer, "tokens.txt", "", "<blk> 0\nx y z\n",
       "line 2 holds more than a token and its id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "m";
    fs::copy(models() / std::string(c.engine.id()), folder, fs::copy_options::recursive);
    testing_support::write_file(
        folder / c.file,
        testing_support::damaged_model_bytes(testing_support::read_file(folder / c.file), c.key, c.value));
    auto built = build_recognizer(c.engine, folder, "", "", false, real());
    ASSERT_FALSE(built);
    const std::string message = built.error().message();
    EXPECT_EQ(message.rfind(creation_error(c.engine), 0), 0u) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    EXPECT_TRUE(blames_files(built.error()));
  }
}

TEST(SherpaLibraryTest, RegistryLoadsAndPunctuationModelRuns) {
  testing_support::ScopedAppHandle app;
  fs::create_directories(app.data_dir() / "models");
  fs::copy(models() / "nemotron", app.data_dir() / "models" / "nemotron", fs::copy_options::recursive);
  Registry registry(RegistryContext{real(), {}, [] { return std::string(); }});
  EXPECT_EQ(registry.check_model(app.handle(), Engine::Nemotron), ModelState::downloaded());
  EXPECT_TRUE(registry.ensure_ready(app.handle(), Engine::Nemotron));
  EXPECT_EQ(registry.status(Engine::Nemotron), ModelState::ready());
  EXPECT_EQ(local_stt::RegistryTesting::cached_keys_for_tests(registry, Engine::Nemotron),
            std::vector<std::string>{"|"});

  const SherpaFunctions& f = library_functions();
  const std::string model = (models() / "punct" / "model.onnx").string();
  sherpa_c::OfflinePunctuationConfig config{};
  config.model.ct_transformer = model.c_str();
  config.model.num_threads = 1;
  const sherpa_c::OfflinePunctuation* p = f.create_offline_punctuation(&config);
  ASSERT_NE(p, nullptr);
  const char* text = f.punctuation_add(p, "你好世界我们是中国人");
  ASSERT_NE(text, nullptr);
  EXPECT_GT(std::string(text).size(), std::string("你好世界我们是中国人").size());
  f.punctuation_free_text(text);
  f.destroy_offline_punctuation(p);
}

}  // namespace
}  // namespace local_stt
