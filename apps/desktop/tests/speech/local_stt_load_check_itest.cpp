// The first load of a model's files in a child process: the real checker program (voxquill-load-check)
// with the real sherpa-onnx library on copies of the tiny generated models, some of them damaged. This
// process builds through a recording table, so a test sees whether a load ever reached it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "onnx_fixture.hpp"
#include "sherpa_capture.hpp"
#include "speech/local_stt/load_check.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"
#include "voxquill_process.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;
using testing_support::CaptureFunctions;
using testing_support::TempDir;

// Steady time that moves a minute on every reading: a child's time limit passes after a few readings,
// without anyone waiting for it.
class MinutePerReadingClock final : public runtime::Clock {
 public:
  runtime::TimePoint now() const override {
    return runtime::TimePoint{} + std::chrono::minutes(readings_.fetch_add(1) + 1);
  }
  runtime::SystemTime system_now() const override { return {}; }
  bool sleep_until(runtime::TimePoint, std::stop_token) override { return true; }
  bool is_manual() const override { return true; }

 protected:
  void wait_step(std::unique_lock<std::mutex>&, std::condition_variable&, runtime::TimePoint) override {}

 private:
  mutable std::atomic<int> readings_{0};
};

size_t creates(const CaptureFunctions& capture) {
  size_t n = 0;
  for (const std::string& call : capture.calls())
    if (call.find("create_o") == 0 && call.find("recognizer") != std::string::npos) ++n;
  return n;
}

RegistryContext context(CaptureFunctions& capture, LoadCheck check) {
  return RegistryContext{BuildContext{&capture, {}, [] { return 2; }}, [](Engine) { return std::string(); },
                         [] { return std::string(); }, std::move(check)};
}

struct Fixture {
  explicit Fixture(LoadCheck c = default_load_check()) : check(std::move(c)) {}
  testing_support::ScopedAppHandle app;
  CaptureFunctions capture;
  LoadCheck check;
  Registry registry{context(capture, check)};
  fs::path folder(Engine e) const { return app.data_dir() / "models" / std::string(e.id()); }
  void install(Engine e) {
    fs::create_directories(folder(e).parent_path());
    fs::copy(testing_support::tiny_stt_models() / std::string(e.id()), folder(e),
             fs::copy_options::recursive);
  }
};

const LoadCheck NO_CHECKER{"/nonexistent/voxquill-load-check"};

fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  testing_support::write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(FirstLoadCheckTest, AFileSetThatPassedInTheChildLoadsHereAndItsStampSkipsTheChildUntilAFileChanges) {
  for (Engine engine : {Engine(Engine::Zipformer), Engine(Engine::Sensevoice), Engine(Engine::Paraformer)}) {
    SCOPED_TRACE(std::string(engine.id()));
    Fixture f;
    ASSERT_TRUE(fs::exists(f.check.program)) << f.check.program;
    f.install(engine);
    bool marked_while_building = false;
    f.capture.set_create_hook([&] { marked_while_building = marker_left(f.folder(engine)); });
    auto loaded = f.registry.load_model(f.app.handle(), engine);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(f.registry.status(engine), ModelState::ready());
    EXPECT_EQ(creates(f.capture), 1u);
    EXPECT_TRUE(marked_while_building);
    EXPECT_FALSE(marker_left(f.folder(engine)));
    EXPECT_TRUE(stamp_matches(f.folder(engine), engine));

    // The stamp stands for the child: with no checker at all the same files load (a later start).
    CaptureFunctions later;
    Registry restarted{context(later, NO_CHECKER)};
    EXPECT_TRUE(restarted.load_model(f.app.handle(), engine));
    EXPECT_EQ(creates(later), 1u);
    // One file touched: the child is needed again, and without it nothing loads.
    const fs::path last = f.folder(engine) / std::string(engine.model_files().back());
    fs::last_write_time(last, fs::last_write_time(last) + std::chrono::seconds(5));
    auto changed = restarted.load_model(f.app.handle(), engine);
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().message().find("the model check program is missing"), std::string::npos);
    EXPECT_FALSE(blames_files(changed.error()));
    EXPECT_EQ(creates(later), 1u);
  }
}

TEST(FirstLoadCheckTest, FilesTheChildRefusesAreBlamedAndNeverLoadedHere) {
  struct Case {
    const char* name;
    Engine engine;
    std::string file;
    std::string key;  // empty: `value` replaces the whole file
    std::string value;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"decoder context_size 0", Engine::Zipformer, "decoder-epoch-99-avg-1.onnx", "context_size", "0",
       "\"context_size\" holds \"0\""},
      {"lfr_window_size 0", Engine::Sensevoice, "model.int8.onnx", "lfr_window_size", "0",
       "\"lfr_window_size\" holds \"0\""},
      {"malformed tokens line", Engine::Paraformer, "tokens.txt", "", "<blk> 0\nx y z\n",
       "line 2 holds more than a token and its id"},
      {"joiner cut in half", Engine::Zipformer, "joiner-epoch-99-avg-1.int8.onnx", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.install(c.engine);
    const fs::path file = f.folder(c.engine) / c.file;
    testing_support::write_file(
        file, testing_support::damaged_model_bytes(testing_support::read_file(file), c.key, c.value));
    auto loaded = f.registry.load_model(f.app.handle(), c.engine);
    ASSERT_FALSE(loaded);
    const std::string message = loaded.error().message();
    EXPECT_EQ(message.rfind(creation_error(c.engine), 0), 0u) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    EXPECT_TRUE(blames_files(loaded.error()));
    EXPECT_EQ(f.registry.status(c.engine), ModelState::error(message));
    EXPECT_EQ(creates(f.capture), 0u);
    EXPECT_FALSE(fs::exists(f.folder(c.engine) / LOAD_STAMP_FILE));
  }
}

TEST(FirstLoadCheckTest, AChildThatCrashesExitsOrOverrunsMarksTheFilesDamagedOneKilledFromOutsideDoesNot) {
  TempDir bin;
  MinutePerReadingClock clock;
  struct Case {
    const char* name;
    std::string body;  // of the stand-in checker
    std::string message;
  };
  const std::vector<Case> cases = {
      {"crash", "kill -SEGV $$", "Model files are damaged: loading them crashed the check (signal 11)"},
      {"the toolkit's own exit", "echo 'invalid model' >&2; exit 255",
       "Model files are damaged: loading them ended the check with exit status 255"},
      {"endless loop", "exec sleep 60", "Model files are damaged: loading them took longer than 3 min"},
      {"our refusal status without our report", "exit 3",
       "Model files are damaged: loading them ended the check with exit status 3"},
      // As the kernel does when memory runs out: the load fails, but the files are not blamed.
      {"killed from outside", "kill -KILL $$",
       "the model check was killed before it finished (signal 9); the model was not loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(LoadCheck{script(bin, std::string("check-") + std::to_string(&c - cases.data()), c.body),
                        &clock, std::chrono::minutes(3)});
    f.install(Engine::Zipformer);
    auto loaded = f.registry.load_model(f.app.handle(), Engine::Zipformer);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.message);
    EXPECT_EQ(blames_files(loaded.error()), c.message.rfind("Model files are damaged: ", 0) == 0);
    EXPECT_EQ(f.registry.status(Engine::Zipformer), ModelState::error(c.message));
    EXPECT_EQ(creates(f.capture), 0u);
    EXPECT_FALSE(fs::exists(f.folder(Engine::Zipformer) / LOAD_STAMP_FILE));
  }
}

TEST(FirstLoadCheckTest, LiveTranslationsOwnRecognizerIsCheckedInTheChildFirstToo) {
  TempDir bin;
  Fixture crashing(LoadCheck{script(bin, "check", "kill -SEGV $$")});
  crashing.install(Engine::Zipformer);
  SpeechEnv env{&crashing.registry, nullptr, crashing.app.handle()};
  auto refused = start_endpoint_stream(env, Engine::Zipformer, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Model files are damaged: loading them crashed the check (signal 11)");
  EXPECT_EQ(creates(crashing.capture), 0u);

  Fixture f;
  f.install(Engine::Zipformer);
  SpeechEnv real{&f.registry, nullptr, f.app.handle()};
  auto opened = start_endpoint_stream(real, Engine::Zipformer, "");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(creates(f.capture), 1u);
  EXPECT_TRUE(stamp_matches(f.folder(Engine::Zipformer), Engine::Zipformer));
}

TEST(FirstLoadCheckTest, ALoadThatNeverFinishedIsNotRetriedAtStartUpAndTheNextLoadIsCheckedAgain) {
  Fixture f;
  const Engine e = Engine::Nemotron;
  f.install(e);
  ASSERT_TRUE(f.registry.load_model(f.app.handle(), e));
  ASSERT_TRUE(stamp_matches(f.folder(e), e));
  // The process ended inside a later load: its marker stayed. The next start:
  testing_support::write_file(f.folder(e) / LOAD_MARKER_FILE, "loading\n");
  const std::string message =
      "The last load of Nemotron 3.5 did not finish, so it was not loaded at start-up; load it again to "
      "check its files, or remove it";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    CaptureFunctions capture;
    Registry restarted{context(capture, f.check)};
    ASSERT_EQ(restarted.check_model(f.app.handle(), e), ModelState::downloaded());
    auto loaded = restarted.load_at_startup(f.app.handle(), e);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), message);
    EXPECT_EQ(restarted.status(e), ModelState::error(message));
    EXPECT_EQ(creates(capture), 0u);
    EXPECT_TRUE(marker_left(f.folder(e)));
    EXPECT_FALSE(fs::exists(f.folder(e) / LOAD_STAMP_FILE));
  }
  // The user loads it: without its stamp the files go through the child again; the load finishes, the
  // marker goes, and the start after that loads as usual.
  CaptureFunctions capture;
  Registry restarted{context(capture, NO_CHECKER)};
  EXPECT_FALSE(restarted.load_model(f.app.handle(), e));
  ASSERT_TRUE(f.registry.load_model(f.app.handle(), e));
  EXPECT_TRUE(stamp_matches(f.folder(e), e));
  EXPECT_FALSE(marker_left(f.folder(e)));
  EXPECT_TRUE(restarted.load_at_startup(f.app.handle(), e));
  EXPECT_EQ(creates(capture), 1u);
}

// The real program in smoke mode against a home folder, ended by SIGTERM once start-up is complete (smoke
// mode runs on): its exit status and output.
int run_smoke(const TempDir& home, std::string& output) {
  testing_support::VoxquillProcess p(
      {{"HOME", home.path().string()}, {"VOXQUILL_SMOKE", "1"}, {"VOXQUILL_PLATFORM", "sim"}},
      home / "out.txt");
  if (!p.started()) return -1;
  const int rc = p.wait_for("] INFO start-up complete", std::chrono::seconds(60))
                     ? p.terminate()
                     : p.wait_exit(std::chrono::seconds(10));
  output = p.output();
  return rc;
}

TEST(FirstLoadCheckTest, StartUpWithADamagedOrHalfLoadedModelStaysUpAndSaysWhy) {
  ASSERT_NE(std::getenv("VOXQUILL_BIN"), nullptr);
  struct Case {
    const char* name;
    std::string damage;  // "marker": the last load did not finish; "": intact
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"intact", "", "[Zipformer zh-en] Model loaded from "},
      {"damaged decoder", "decoder",
       "[Zipformer zh-en] load | failed: create Zipformer zh-en recognizer (check model files): "},
      {"last load did not finish", "marker",
       "[Zipformer zh-en] The last load of Zipformer zh-en did not finish, so it was not loaded at start-up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    std::string out;
    ASSERT_EQ(run_smoke(home, out), 0) << out;  // the first start writes the default settings
    const fs::path data = home / ".local/share/net.moorfen.voxquill";
    auto settings = vq::json::parse(testing_support::read_file(data / "settings.json"));
    ASSERT_TRUE(settings);
    (*settings)["provider"]["mode"] = "offline";
    (*settings)["provider"]["offlineSttEngine"] = "zipformer";
    testing_support::write_file(data / "settings.json", vq::json::to_compact(*settings));
    const fs::path folder = data / "models" / "zipformer";
    fs::create_directories(folder.parent_path());
    fs::copy(testing_support::tiny_stt_models() / "zipformer", folder, fs::copy_options::recursive);
    if (c.damage == "decoder") {
      const fs::path dec = folder / "decoder-epoch-99-avg-1.onnx";
      testing_support::write_file(
          dec, testing_support::read_file(dec) + testing_support::onnx_metadata_entry("context_size", "0"));
    } else if (c.damage == "marker") {
      testing_support::write_file(folder / LOAD_MARKER_FILE, "loading\n");
    }
    ASSERT_EQ(run_smoke(home, out), 0) << out;
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    EXPECT_NE(out.find("start-up complete"), std::string::npos) << out;
    EXPECT_EQ(fs::exists(folder / LOAD_STAMP_FILE), c.damage.empty()) << out;
  }
}

}  // namespace
}  // namespace local_stt
