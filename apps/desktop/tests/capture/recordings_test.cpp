#include "capture/recordings/recordings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "base/audio_format/wav.hpp"
#include "base/file_io/file_io.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using recordings::RecordingMetadata;
using testing_support::TempDir;

// 2026-01-01 00:00:00 UTC, where a ManualClock starts.
constexpr uint64_t START_MS = 1767225600000;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void put_file(const fs::path& p, uint64_t size = 4) {
  std::ofstream(p) << "data";
  fs::resize_file(p, size);  // sparse beyond what was written
}

std::string read_text(const fs::path& p) {
  auto r = file_io::read_regular_file(p);
  EXPECT_EQ(r.status, file_io::ReadStatus::Ok) << p;
  return r.bytes;
}

RecordingMetadata full_metadata() {
  RecordingMetadata m;
  m.transcript = "hello word";
  m.cleaned_transcript = "hello word";
  m.final_text = "Hello, world.";
  m.stt_engine = "sensevoice";
  m.stt_model = "small";
  m.rewrite_model = "qwen";
  m.rewrite_outcome = "rewritten";
  m.rewrite_raw = "Hello, world.";
  rewrite_diagnostics::GateVerdictDiagnostic gate{true, true, true, true, 2, 2, 10, 13};
  m.rewrite_gate = gate;
  m.rewrite_blocks = std::vector<rewrite_diagnostics::RewriteBlockDiagnostic>{{"in", "out", gate}};
  m.homophone_edits = {{"word", "world", "homophone"}};
  m.audio_duration_ms = 1500;
  m.wait_ms = 20;
  m.transcription_ms = 300;
  m.rewrite_ms = 400;
  m.processing_ms = 720;
  return m;
}

class Recordings : public ::testing::Test {
 protected:
  void TearDown() override { recordings::store_hooks().reset(); }
  fs::path folder() const { return tmp_ / "data" / "recordings"; }
  TempDir tmp_;
  runtime::ManualClock clock_;
};

// The data folder removed under the running program (before or after the recordings folder was made): a
// save makes neither again and fails saying why.
TEST_F(Recordings, ASaveAfterTheDataFolderWentMakesNothingAgain) {
  testing_support::ScopedAppHandle h;
  const fs::path folder = h.data_dir() / "recordings";
  for (const bool saved_before : {false, true}) {
    SCOPED_TRACE(saved_before);
    fs::create_directories(h.data_dir());
    if (saved_before) {
      ASSERT_TRUE(recordings::write_recording(folder, std::vector<int16_t>{1}, {}, clock_));
    }
    fs::remove_all(h.data_dir());
    auto saved = recordings::write_recording(folder, std::vector<int16_t>{1}, {}, clock_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              "the data folder " + h.data_dir().string() + " is gone; the folder recordings is not made");
    EXPECT_FALSE(fs::exists(h.data_dir()));
  }
}

TEST_F(Recordings, OffOrWithoutAFolderWritesNothing) {
  int spawned = 0;
  auto spawn = [&](std::function<void()>) { ++spawned; };
  recordings::save_if_enabled(false, folder(), {1, 2, 3}, full_metadata(), clock_, spawn);
  recordings::save_if_enabled(true, std::nullopt, {1, 2, 3}, full_metadata(), clock_, spawn);
  EXPECT_EQ(spawned, 0);
  EXPECT_FALSE(fs::exists(tmp_ / "data"));
}

TEST_F(Recordings, OnWritesTheWavAndTheRecordOnItsOwnThread) {
  std::function<void()> task;
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
  recordings::save_if_enabled(true, folder(), samples, full_metadata(), clock_,
                              [&](std::function<void()> t) { task = std::move(t); });
  ASSERT_TRUE(task);
  EXPECT_FALSE(fs::exists(folder())) << "the write belongs to the spawned task";
  task();

  const std::string stem = std::to_string(START_MS);
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{stem + ".wav", stem + ".json"}));
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);

  const std::string wav_bytes = read_text(folder() / (stem + ".wav"));
  auto wav = audio_format::decode_wav(
      std::span(reinterpret_cast<const uint8_t*>(wav_bytes.data()), wav_bytes.size()));
  ASSERT_TRUE(wav) << wav.error().message();
  EXPECT_EQ(wav->sample_rate, 16000u);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->samples, samples);

  EXPECT_EQ(read_text(folder() / (stem + ".json")), R"({
  "transcript": "hello word",
  "cleanedTranscript": "hello word",
  "finalText": "Hello, world.",
  "sttEngine": "sensevoice",
  "sttModel": "small",
  "rewriteModel": "qwen",
  "rewriteOutcome": "rewritten",
  "rewriteRaw": "Hello, world.",
  "rewriteGate": {
    "admits": true,
    "lengthOk": true,
    "provenanceOk": true,
    "answerOk": true,
    "sourced": 2,
    "provenanceLen": 2,
    "inputChars": 10,
    "outputChars": 13
  },
  "rewriteBlocks": [
    {
      "input": "in",
      "raw": "out",
      "gate": {
        "admits": true,
        "lengthOk": true,
        "provenanceOk": true,
        "answerOk": true,
        "sourced": 2,
        "provenanceLen": 2,
        "inputChars": 10,
        "outputChars": 13
      }
    }
  ],
  "homophoneEdits": [
    {
      "from": "word",
      "to": "world",
      "kind": "homophone"
    }
  ],
  "audioDurationMs": 1500,
  "waitMs": 20,
  "transcriptionMs": 300,
  "rewriteMs": 400,
  "processingMs": 720
})");
}

TEST_F(Recordings, ARecordWithOnlyTheRequiredFieldsLeavesTheRestOut) {
  RecordingMetadata m;
  m.transcript = "a";
  m.final_text = "A.";
  m.stt_engine = "whisper";
  EXPECT_EQ(vq::json::to_pretty(vq::json::write(m)), R"({
  "transcript": "a",
  "finalText": "A.",
  "sttEngine": "whisper"
})");
}

TEST_F(Recordings, AFailedSaveWritesOneLineToStandardError) {
  put_file(tmp_ / "blocker");
  testing::internal::CaptureStderr();
  recordings::save_if_enabled(true, tmp_ / "blocker" / "recordings", {1}, full_metadata(), clock_,
                              [](std::function<void()> t) { t(); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind(recordings::SAVE_FAILED, 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(names_in(tmp_.path()), std::set<std::string>{"blocker"});
}

TEST_F(Recordings, ATakenStampMovesOnByAMillisecondSoNothingIsReplaced) {
  // A name taken by either file of the stamp moves the write on.
  for (const char* stray : {".wav", ".json"}) {
    SCOPED_TRACE(stray);
    fs::remove_all(folder());
    fs::create_directories(folder());
    put_file(folder() / (std::to_string(START_MS) + stray));
    auto stem = recordings::write_recording(folder(), std::vector<int16_t>{1}, {}, clock_);
    ASSERT_TRUE(stem) << stem.error().message();
    EXPECT_EQ(*stem, std::to_string(START_MS + 1));
  }
  // Three recordings in one millisecond are all kept, each with its own record.
  fs::remove_all(folder());
  std::vector<std::string> stems;
  for (int i = 0; i < 3; ++i) {
    RecordingMetadata m;
    m.transcript = "take " + std::to_string(i);
    auto stem = recordings::write_recording(folder(), std::vector<int16_t>{int16_t(i)}, m, clock_);
    ASSERT_TRUE(stem) << stem.error().message();
    stems.push_back(*stem);
    EXPECT_NE(read_text(folder() / (*stem + ".json")).find(m.transcript), std::string::npos);
  }
  EXPECT_EQ(stems, (std::vector<std::string>{std::to_string(START_MS), std::to_string(START_MS + 1),
                                             std::to_string(START_MS + 2)}));
  EXPECT_EQ(names_in(folder()).size(), 6u);
  // Time moves on: the next stamp is the clock's again.
  clock_.advance(std::chrono::seconds(1));
  auto later = recordings::write_recording(folder(), std::vector<int16_t>{1}, {}, clock_);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, std::to_string(START_MS + 1000));
}

TEST_F(Recordings, ConcurrentWritersInOneMillisecondLoseNothing) {
  constexpr int WRITERS = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < WRITERS; ++i) {
    threads.emplace_back([&, i] {
      RecordingMetadata m;
      m.transcript = std::to_string(i);
      EXPECT_TRUE(recordings::write_recording(folder(), std::vector<int16_t>{int16_t(i)}, m, clock_));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> transcripts;
  for (const auto& name : names_in(folder())) {
    if (fs::path(name).extension() != ".json") continue;
    auto v = vq::json::parse(read_text(folder() / name));
    ASSERT_TRUE(v);
    transcripts.insert((*v)["transcript"].get<std::string>());
    EXPECT_TRUE(fs::exists(folder() / fs::path(name).replace_extension(".wav")));
  }
  EXPECT_EQ(transcripts.size(), size_t(WRITERS));
}

TEST_F(Recordings, ACleanUpPassWaitsForThePairBeingWritten) {
  std::future<void> pass;
  bool pass_done_during_write = true;
  recordings::store_hooks().install({.after_wav = [&](const fs::path&) {
    pass = std::async(std::launch::async, [this] { recordings::cleanup(folder()); });
    // The pass must not get through while this pair has only its ".wav".
    pass_done_during_write = pass.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
  }});
  auto stem = recordings::write_recording(folder(), std::vector<int16_t>{7}, {}, clock_);
  ASSERT_TRUE(stem);
  pass.get();
  EXPECT_FALSE(pass_done_during_write);
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{*stem + ".wav", *stem + ".json"}));
}

TEST_F(Recordings, AJsonThatCannotBeWrittenTakesItsWav) {
  recordings::store_hooks().install({.after_wav = [](const fs::path& wav) {
    fs::create_directory(fs::path(wav).replace_extension(".json"));  // nothing can be renamed over it
  }});
  auto stem = recordings::write_recording(folder(), std::vector<int16_t>{7}, {}, clock_);
  ASSERT_FALSE(stem);
  EXPECT_EQ(names_in(folder()), std::set<std::string>{std::to_string(START_MS) + ".json"});
  EXPECT_TRUE(fs::is_directory(folder() / (std::to_string(START_MS) + ".json")));
}

TEST_F(Recordings, CleanUpDeletesOrphansAndLeavesOtherFiles) {
  fs::create_directories(folder());
  // Only names of the store's own form are its files; whatever else the user put there stays.
  const std::set<std::string> users = {
      "notes.txt", "4.WAV",  "4.json.bak", "5",       "notes.json",
      "song.wav",  "07.wav", "-8.json",    "9 .json", "99999999999999999999999.wav"};
  for (const char* name : {"1.wav", "2.json", "3.wav", "3.json"}) put_file(folder() / name);
  for (const auto& name : users) put_file(folder() / name);
  recordings::cleanup(folder());
  std::set<std::string> expected = users;
  expected.insert({"3.wav", "3.json"});
  EXPECT_EQ(names_in(folder()), expected);
}

TEST_F(Recordings, TheWriteThatMakes201PairsDeletesTheSmallestStem) {
  fs::create_directories(folder());
  for (uint64_t i = 0; i < 200; ++i) {
    const std::string stem = std::to_string(START_MS - 1000 + i);
    put_file(folder() / (stem + ".wav"));
    put_file(folder() / (stem + ".json"));
  }
  auto stem = recordings::write_recording(folder(), std::vector<int16_t>{1}, {}, clock_);
  ASSERT_TRUE(stem);
  const auto names = names_in(folder());
  EXPECT_EQ(names.size(), 400u);
  EXPECT_EQ(names.count(std::to_string(START_MS - 1000) + ".wav"), 0u);
  EXPECT_EQ(names.count(std::to_string(START_MS - 999) + ".wav"), 1u);
  EXPECT_EQ(names.count(*stem + ".json"), 1u);
}

TEST_F(Recordings, PairsOverTheByteLimitGoOldestFirst) {
  struct Case {
    const char* what;
    std::vector<uint64_t> wav_sizes;  // of pairs "1", "2", ... (each with a 4-byte ".json")
    std::set<std::string> kept;
  };
  const uint64_t big = recordings::MAX_TOTAL_BYTES;  // a pair of it is 4 bytes over on its own
  const uint64_t third = recordings::MAX_TOTAL_BYTES / 3;
  const std::vector<Case> cases = {
      {"exactly at the limit stays", {recordings::MAX_TOTAL_BYTES - 8, 0}, {"1", "2"}},
      {"one byte over drops the oldest", {third, third, third}, {"2", "3"}},
      {"a pair over the limit alone goes in the same pass", {4, big, 4}, {"3"}},
      {"the newest pair over the limit goes too", {4, big}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    fs::create_directories(folder());
    for (size_t i = 0; i < c.wav_sizes.size(); ++i) {
      put_file(folder() / (std::to_string(i + 1) + ".wav"), c.wav_sizes[i]);
      put_file(folder() / (std::to_string(i + 1) + ".json"));
    }
    recordings::cleanup(folder());
    std::set<std::string> kept;
    for (const auto& name : names_in(folder())) kept.insert(fs::path(name).stem().string());
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(Recordings, PruningGoesByTheStampsNumberNotItsDigits) {
  // A clock that started in 1970 leaves stamps with fewer digits; they are the oldest all the same.
  fs::create_directories(folder());
  for (uint64_t stamp = 5; stamp < 205; ++stamp) {
    put_file(folder() / (std::to_string(stamp) + ".wav"));
    put_file(folder() / (std::to_string(stamp) + ".json"));
  }
  auto stem = recordings::write_recording(folder(), std::vector<int16_t>{1}, {}, clock_);
  ASSERT_TRUE(stem);
  const auto names = names_in(folder());
  EXPECT_EQ(names.size(), 400u);
  EXPECT_EQ(names.count("5.wav"), 0u);
  EXPECT_EQ(names.count("100.wav"), 1u);
  EXPECT_EQ(names.count(*stem + ".wav"), 1u);

  // Over the byte limit: 9 is older than 10 and 100.
  fs::remove_all(folder());
  fs::create_directories(folder());
  for (const char* s : {"9", "10", "100"}) {
    put_file(folder() / (std::string(s) + ".wav"), recordings::MAX_TOTAL_BYTES / 3);
    put_file(folder() / (std::string(s) + ".json"));
  }
  recordings::cleanup(folder());
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{"10.wav", "10.json", "100.wav", "100.json"}));
}

TEST_F(Recordings, ALinkedRecordCountsAsTheLinkNotItsTarget) {
  fs::create_directories(folder());
  for (const char* s : {"1", "2", "3"}) {
    put_file(folder() / (std::string(s) + ".wav"));
    put_file(folder() / (std::string(s) + ".json"));
  }
  const fs::path big = tmp_ / "film.mkv";
  put_file(big, 2 * recordings::MAX_TOTAL_BYTES);
  put_file(folder() / "4.wav");
  fs::create_symlink(big, folder() / "4.json");
  recordings::cleanup(folder());
  EXPECT_EQ(names_in(folder()).size(), 8u);
  EXPECT_EQ(fs::file_size(big), 2 * recordings::MAX_TOTAL_BYTES);
}

TEST_F(Recordings, ARecordingsFolderThatIsALinkIsRefusedAndItsTargetLeftAlone) {
  // The link's target holds files of the store's form: 201 pairs and an orphan, all of them someone else's.
  const fs::path elsewhere = tmp_ / "elsewhere";
  fs::create_directories(elsewhere);
  for (uint64_t i = 0; i < 201; ++i) {
    put_file(elsewhere / (std::to_string(i + 1) + ".wav"));
    put_file(elsewhere / (std::to_string(i + 1) + ".json"));
  }
  put_file(elsewhere / "500.wav");
  const auto before = names_in(elsewhere);
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(elsewhere, folder());

  auto stem = recordings::write_recording(folder(), std::vector<int16_t>{1}, {}, clock_);
  ASSERT_FALSE(stem);
  EXPECT_NE(stem.error().message().find("symbolic link"), std::string::npos) << stem.error().message();
  recordings::cleanup(folder());
  EXPECT_EQ(names_in(elsewhere), before);
  EXPECT_TRUE(fs::is_symlink(folder()));
}

TEST_F(Recordings, TheStampSearchGivesUpAfterAThousandTakenStamps) {
  struct Case {
    uint64_t taken;  // stamps taken from the clock's on
    bool saved;
  };
  for (const Case& c : {Case{999, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.taken);
    fs::remove_all(folder());
    fs::create_directories(folder());
    for (uint64_t i = 0; i < c.taken; ++i) put_file(folder() / (std::to_string(START_MS + i) + ".wav"));
    auto stem = recordings::write_recording(folder(), std::vector<int16_t>{1}, {}, clock_);
    EXPECT_EQ(bool(stem), c.saved);
    if (stem) {
      EXPECT_EQ(*stem, std::to_string(START_MS + c.taken));
    } else {
      EXPECT_NE(stem.error().message().find("no free recording name"), std::string::npos);
    }
  }
}

// A recordings folder the save cannot use fails that save with the reason and leaves the store free for
// the next one. Each case runs in a child process under a ten-second alarm, so a save that never returns
// fails the case instead of hanging the suite; run as root, the child turns into "nobody" first where the
// case is about permissions, because root reads and writes through any mode.
TEST_F(Recordings, AFolderTheSaveCannotUseFailsTheSaveAndBlocksNoOther) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& base)> make;  // the hostile folder, made under `base`
    bool as_normal_user;
  };
  const auto with_mode = [](mode_t mode) {
    return [mode](const fs::path& base) {
      const fs::path f = base / "recordings";
      fs::create_directories(f);
      if (::geteuid() == 0) {
        EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
      }
      EXPECT_EQ(::chmod(f.c_str(), mode), 0);
      return f;
    };
  };
  const std::vector<Case> cases = {
      {"a folder the user cannot enter", with_mode(0600), true},
      {"a folder the user cannot read, write or enter", with_mode(0000), true},
      {"a folder the user cannot write", with_mode(0500), true},
      {"a folder whose entries' names are too long for the system",
       [](const fs::path& base) {
         fs::path f = base;
         while (f.native().size() < PATH_MAX - 20) {
           f /= std::string(std::min<size_t>(200, PATH_MAX - 20 - f.native().size()), 'r');
         }
         fs::create_directories(f);
         return f;
       },
       false},
  };
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = tmp_ / "case";
    fs::remove_all(base);
    fs::create_directories(base);
    const fs::path good = base / "good";
    fs::create_directories(good);
    ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(good.c_str(), 0777), 0);
    const fs::path hostile = c.make(base);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(10);
      if (c.as_normal_user && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
      runtime::ManualClock clock;
      auto bad = recordings::write_recording(hostile, std::vector<int16_t>{1}, {}, clock);
      const std::string why = bad ? std::string() : bad.error().message();
      [[maybe_unused]] const auto n = ::write(out[1], why.data(), why.size());
      if (bad) ::_exit(4);
      auto next = recordings::write_recording(good, std::vector<int16_t>{1}, {}, clock);
      ::_exit(next ? 0 : 5);
    }
    ::close(out[1]);
    std::string why;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) why.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the save did not return (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the hostile save succeeded, 5: the next save failed";
    EXPECT_FALSE(why.empty());
    std::printf("  %s: %s\n", c.what, why.c_str());
    ::chmod(hostile.c_str(), 0700);
  }
}

}  // namespace
