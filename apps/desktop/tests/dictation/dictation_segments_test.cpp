// The hand-over machinery of pieces frozen during a recording: the 32-slot channel, the rewriter's runs and
// the epoch preview's freeze rules.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "dictation/dictation_flow/epoch_preview.hpp"
#include "dictation/dictation_flow/frozen_segments.hpp"
#include "dictation/dictation_flow/recording_session.hpp"

namespace dp = dictation_pipeline;

namespace {

TEST(FrozenChannelTest, A33rdPieceIsDroppedAndTheChannelEndsWithItsLastSender) {
  auto [sender, receiver] = dp::frozen_channel();
  auto second = sender;
  for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(sender.offer({i, "x"}), runtime::SendStatus::Sent);
  EXPECT_EQ(second.offer({32, "dropped"}), runtime::SendStatus::Full);
  sender.release();
  for (uint64_t i = 0; i < 32; ++i) ASSERT_EQ(receiver.recv()->index, i);
  second.release();  // the last sender: the channel ends
  EXPECT_FALSE(receiver.recv().has_value());

  auto [s2, r2] = dp::frozen_channel();
  r2.close();  // no rewriter: every piece is refused
  EXPECT_EQ(s2.offer({0, "a"}), runtime::SendStatus::Closed);
}

TEST(SegmentRunsTest, ARunIsRewrittenOnlyWithThirteenCharactersEndingASentence) {
  struct Case {
    std::string text;
    bool ready;
  } cases[] = {
      {"一二三四五六七八九十一。", false},   // 12 characters with a sentence end
      {"abcdefghijklm", false},              // 13 without one
      {"一二三四五六七八九十一二。", true},  // 13 with one
      {"Version 1.5 of it", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dp::run_is_ready(c.text), c.ready) << c.text;
}

TEST(SegmentRunsTest, PiecesJoinIntoOneRunUnderTheLastIndexAndLeftoversAreDropped) {
  auto [sender, receiver] = dp::frozen_channel();
  sender.offer({4, "Hello there my"});
  sender.offer({5, "friend."});
  sender.offer({6, "tail without end"});
  sender.release();
  std::vector<std::pair<uint64_t, std::string>> runs;
  dp::rewrite_runs(receiver, [&](uint64_t i, const std::string& run) { runs.emplace_back(i, run); });
  EXPECT_EQ(runs, (std::vector<std::pair<uint64_t, std::string>>{{5, "Hello there my friend."}}));
}

TEST(SegmentRunsTest, TheSegmentRewriterStoresEachRunAndEndsWithTheChannel) {
  runtime::BlockingPool pool(1, runtime::real_clock());
  auto [sender, receiver] = dp::frozen_channel();
  std::vector<std::optional<std::string>> bundles;
  auto started = dp::segment_rewriter(
      std::move(receiver), "com.example.mail",
      [&](std::string_view text, const std::optional<std::string>& bundle) {
        bundles.push_back(bundle);
        dp::SegmentResult r;
        r.raw = std::string(text);
        r.text = "[" + std::string(text) + "]";
        return r;
      },
      pool);
  sender.offer({0, "The first sentence."});
  sender.offer({1, "And a second"});
  sender.offer({2, "one right here."});
  sender.offer({3, "left over"});
  EXPECT_FALSE(started.task.wait_for(std::chrono::milliseconds(0)).has_value());  // a sender is still there
  sender.release();
  ASSERT_TRUE(started.task.wait().has_value());
  std::lock_guard lock(started.results->mutex);
  ASSERT_EQ(started.results->items.size(), 2u);
  EXPECT_EQ(started.results->items[0].first, 0u);
  EXPECT_EQ(started.results->items[0].second.text, "[The first sentence.]");
  EXPECT_EQ(started.results->items[1].first, 2u);
  EXPECT_EQ(started.results->items[1].second.raw, "And a second one right here.");
  EXPECT_EQ(bundles, (std::vector<std::optional<std::string>>(2, "com.example.mail")));
}

// A slow rewriter (each run takes as long as the test holds it) with runs queued when the key goes up:
// the run under way finishes, and no queued run is started after it; the task ends at once.
TEST(SegmentRunsTest, NoRunStartsAfterTheKeyIsUp) {
  runtime::BlockingPool pool(1, runtime::real_clock());
  auto [sender, receiver] = dp::frozen_channel();
  auto key_up = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> first_started, release_first;
  auto released = release_first.get_future().share();
  std::atomic<int> runs{0};
  auto started = dp::segment_rewriter(
      std::move(receiver), std::nullopt,
      [&](std::string_view text, const std::optional<std::string>&) {
        if (runs.fetch_add(1) == 0) {
          first_started.set_value();
          released.wait();
        }
        dp::SegmentResult r;
        r.raw = r.text = std::string(text);
        return r;
      },
      pool, key_up);
  const char* words[] = {"zero", "one", "two", "three", "four", "five"};
  for (uint64_t i = 0; i < 6; ++i) sender.offer({i, std::string("Sentence number ") + words[i] + "."});
  first_started.get_future().wait();
  key_up->store(true);
  release_first.set_value();
  ASSERT_TRUE(started.task.wait_for(std::chrono::seconds(10)).has_value()) << "the rewriter waited on";
  EXPECT_EQ(runs.load(), 1);
  std::lock_guard lock(started.results->mutex);
  ASSERT_EQ(started.results->items.size(), 1u);
  EXPECT_EQ(started.results->items[0].second.raw, "Sentence number zero.");
  // The channel is closed: later pieces are refused without waiting.
  EXPECT_EQ(sender.offer({6, "Late."}), runtime::SendStatus::Closed);
}

constexpr uint32_t RATE = 16000;

TEST(EpochStepTest, SentenceFreezeNeedsTwoSecondsAndTheSameTextAndFreezesWhereItFirstAppeared) {
  dp::EpochState st;
  // 1.5 s: the text appears; 1.9 s: the same text, but the epoch is shorter than 2 s.
  auto a = dp::epoch_step(st, RATE * 3 / 2, "你好。", RATE, 20, false);
  EXPECT_FALSE(a.froze);
  EXPECT_EQ(a.latest, (dp::PairValue{"你好。", RATE * 3 / 2}));
  EXPECT_FALSE(dp::epoch_step(st, RATE * 19 / 10, "你好。", RATE, 20, false).froze);
  // 2.5 s, unchanged: frozen at 1.5 s, where the text was first seen.
  auto b = dp::epoch_step(st, RATE * 5 / 2, "你好。", RATE, 20, false);
  ASSERT_TRUE(b.froze);
  EXPECT_EQ(b.sentence_freeze_at, RATE * 3 / 2);
  EXPECT_EQ(b.frozen, (dp::FrozenSegment{0, "你好。"}));
  EXPECT_EQ(b.committed, (dp::PairValue{"你好。", RATE * 3 / 2}));
  EXPECT_EQ(st.epoch_start, RATE * 3 / 2);
  EXPECT_TRUE(st.previous.empty());

  // A changed text never freezes on a sentence end, however long the epoch.
  dp::EpochState other;
  dp::epoch_step(other, RATE * 3, "One.", RATE, 20, false);
  EXPECT_FALSE(dp::epoch_step(other, RATE * 4, "One more.", RATE, 20, false).froze);
}

TEST(EpochStepTest, LengthFreezeAtTwentySecondsAndASubstituteOnlyShows) {
  for (bool substitute : {false, true}) {
    dp::EpochState st;
    st.committed = "Earlier.";
    EXPECT_FALSE(dp::epoch_step(st, RATE * 20 - 1, "going on", RATE, 20, substitute).froze);
    auto a = dp::epoch_step(st, RATE * 20, "going on and on", RATE, 20, substitute);
    ASSERT_TRUE(a.froze);
    EXPECT_FALSE(a.sentence_freeze_at.has_value());
    EXPECT_EQ(a.joined, "Earlier. going on and on");
    EXPECT_EQ(st.epoch_start, RATE * 20);
    EXPECT_EQ(st.next_index, 1u);
    EXPECT_EQ(a.latest.has_value(), !substitute);
    EXPECT_EQ(a.frozen.has_value(), !substitute);
    EXPECT_EQ(a.committed.has_value(), !substitute);
  }
}

TEST(EpochPreviewTest, ADecodeDuringWhichTheStopCameIsNeitherShownNorStored) {
  runtime::ManualClock clock;
  auto captured = std::make_shared<audio::SampleBuffer>();
  captured->data.assign(RATE, 0.1f);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  dp::EpochPreviewParams p;
  p.captured = captured;
  p.rate = RATE;
  p.stop = stop;
  p.latest = std::make_shared<dp::TextPair>();
  p.committed = std::make_shared<dp::TextPair>();
  p.clock = &clock;
  std::vector<std::string> diag;
  p.diag = [&](std::string_view l) { diag.emplace_back(l); };
  int decodes = 0;
  p.decode = [&](std::vector<int16_t> samples) -> vq::Result<std::string> {
    ++decodes;
    EXPECT_EQ(samples.size(), RATE * decodes);
    if (decodes == 2) stop->store(true);
    return std::string("hello");
  };
  auto latest = p.latest;
  dp::EpochPreview preview(std::move(p));
  EXPECT_EQ(preview.pass(), dp::EpochPreview::Next::Again);
  EXPECT_EQ(latest->get(), (dp::PairValue{"hello", RATE}));
  EXPECT_EQ(preview.pass(), dp::EpochPreview::Next::Wait);  // less than 1/8 s new
  captured->data.resize(RATE * 2, 0.1f);
  latest->set("", 0);
  EXPECT_EQ(preview.pass(), dp::EpochPreview::Next::Again);
  EXPECT_EQ(latest->get(), (dp::PairValue{"", 0}));  // stopped during the decode: discarded
  EXPECT_EQ(preview.pass(), dp::EpochPreview::Next::Stopped);
  ASSERT_EQ(diag.size(), 1u);
  EXPECT_EQ(diag[0].rfind("[DICT-PERF] Preview total: ", 0), 0u);
}

// A minute of recording, fed 125 ms at a time as the capture grows, with preview engines that never give
// text: the running epoch is frozen as empty at its third textless decode, so the preview decodes about
// twice the recording rather than the whole growing epoch at every pass (about 240 times the recording for
// this minute before), and nothing is committed.
TEST(EpochPreviewTest, AnEpochWithoutTextIsFrozenEmptyAtItsThirdDecode) {
  struct Case {
    const char* name;
    std::function<vq::Result<std::string>(int decode)> answer;
  };
  const std::vector<Case> cases = {
      {"no text", [](int) -> vq::Result<std::string> { return std::string(); }},
      {"only spaces", [](int) -> vq::Result<std::string> { return std::string("  "); }},
      {"every decode fails", [](int) -> vq::Result<std::string> { return vq::unexpected(vq::Error("no")); }},
  };
  constexpr uint64_t seconds = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    auto captured = std::make_shared<audio::SampleBuffer>();
    dp::EpochPreviewParams p;
    p.captured = captured;
    p.rate = RATE;
    p.stop = std::make_shared<std::atomic<bool>>(false);
    p.latest = std::make_shared<dp::TextPair>();
    p.committed = std::make_shared<dp::TextPair>();
    p.clock = &clock;
    uint64_t decoded = 0;
    int decodes = 0;
    p.decode = [&](std::vector<int16_t> samples) {
      decoded += samples.size();
      return c.answer(++decodes);
    };
    auto committed = p.committed;
    dp::EpochPreview preview(std::move(p));
    for (uint64_t at = 0; at < seconds * RATE; at += RATE / 8) {
      captured->data.insert(captured->data.end(), RATE / 8, 0.1f);
      while (preview.pass() == dp::EpochPreview::Next::Again) {
      }
    }
    EXPECT_LE(decoded, 21 * seconds * RATE / 10);
    EXPECT_GT(decodes, 0);
    EXPECT_EQ(committed->get(), (dp::PairValue{"", 0}));
  }
}

// The decode budget over five minutes, fed 125 ms at a time: decodes that show nothing cost at most twice the
// recording so far at every moment (with the freeze alone, 2.25 times after the first half second), while
// an engine that shows text is decoded at every pass, as before.
TEST(EpochPreviewTest, DecodesWithoutTextStayWithinTwiceTheRecordingAndTextIsNeverHeldBack) {
  struct Case {
    const char* name;
    std::function<vq::Result<std::string>(int decode)> answer;
    bool paced;
  };
  const std::vector<Case> cases = {
      {"no text", [](int) -> vq::Result<std::string> { return std::string(); }, true},
      {"every decode fails", [](int) -> vq::Result<std::string> { return vq::unexpected(vq::Error("no")); },
       true},
      // A text that changes at every decode: the epoch grows to its 20 s cap each time.
      {"text", [](int d) -> vq::Result<std::string> { return "word" + std::to_string(d); }, false},
  };
  constexpr uint64_t seconds = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    auto captured = std::make_shared<audio::SampleBuffer>();
    dp::EpochPreviewParams p;
    p.captured = captured;
    p.rate = RATE;
    p.stop = std::make_shared<std::atomic<bool>>(false);
    p.latest = std::make_shared<dp::TextPair>();
    p.committed = std::make_shared<dp::TextPair>();
    p.clock = &clock;
    uint64_t decoded = 0;
    int decodes = 0;
    p.decode = [&](std::vector<int16_t> samples) {
      decoded += samples.size();
      return c.answer(++decodes);
    };
    dp::EpochPreview preview(std::move(p));
    int steps = 0;
    uint64_t over_budget = 0;  // steps after which more than the budget had been decoded
    for (uint64_t at = 0; at < seconds * RATE; at += RATE / 8) {
      captured->data.insert(captured->data.end(), RATE / 8, 0.1f);
      ++steps;
      while (preview.pass() == dp::EpochPreview::Next::Again) {
      }
      if (decoded > dp::TEXTLESS_DECODE_BUDGET * captured->data.size()) ++over_budget;
    }
    if (c.paced) {
      EXPECT_EQ(over_budget, 0u);
      EXPECT_GT(decodes, 2 * int(seconds));  // still decoding as the recording goes on
    } else {
      EXPECT_EQ(decodes, steps - 1);  // every step from the first quarter second on
    }
  }
}

}  // namespace
