// Ordered emission on a manual clock: finals wait for older segments (or 6 s), everything else goes out at
// once, and the look for an older segment and the hold are one step.
#include "translation/translate/emit.hpp"
#include "translation/translate/emit_testing.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace translate {
namespace {

using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;

class TranslateEmitTest : public ::testing::Test {
 protected:
  TranslateEmitTest() {
    clear_segments();
    EmitEnv env;
    env.holds = &holds;
    env.dbg = [this](std::string_view line) {
      std::lock_guard lock(mu);
      dbg_lines.emplace_back(line);
    };
    env.speak = [this](const app::AppHandle*, const TranslateUpdate& u) {
      std::lock_guard lock(mu);
      spoken.push_back(u.translated + " after " + std::to_string(emitter->events().size()) + " events");
    };
    env.after_hold_look = [this] {
      if (hook) hook();
    };
    install_emit_env_for_tests(std::move(env));
  }
  ~TranslateEmitTest() override {
    reset_emit_env_for_tests();
    clear_segments();
    INTERPRET = false;
  }

  static void clear_segments() { clear_open_segments(); }

  static TranslateUpdate update(uint64_t id, UpdateStatus status, std::string translated = "t") {
    TranslateUpdate u;
    u.id = id;
    u.status = status;
    u.translated = std::move(translated);
    return u;
  }

  // The rows the window keeps live after what went out (its merge: a discarded row goes, a final one never
  // goes back, an update without text for an unknown row is dropped), ids relative to `base`.
  std::vector<uint64_t> live_rows() const {
    std::map<uint64_t, bool> rows;  // id -> final
    for (const auto& p : emitter->payloads(TRANSLATE_UPDATE_EVENT)) {
      const uint64_t id = p["id"].get<uint64_t>() - base;
      const std::string status = p["status"].get<std::string>();
      const bool text =
          !p["source"].get<std::string>().empty() || !p["translated"].get<std::string>().empty();
      auto row = rows.find(id);
      if (status == "discarded") {
        if (row != rows.end()) rows.erase(row);
      } else if (row != rows.end()) {
        row->second = row->second || status == "final";
      } else if (text) {
        rows[id] = status == "final";
      }
    }
    std::vector<uint64_t> live;
    for (const auto& [id, final] : rows) {
      if (!final) live.push_back(id);
    }
    return live;
  }

  // What went out, as "id status translated" relative to `base`.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& p : emitter->payloads(TRANSLATE_UPDATE_EVENT)) {
      out.push_back(std::to_string(p["id"].get<uint64_t>() - base) + " " + p["status"].get<std::string>() +
                    " " + p["translated"].get<std::string>());
    }
    return out;
  }
  std::vector<std::string> dbg_with(std::string_view tag) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& l : dbg_lines) {
      if (l.rfind(tag, 0) == 0) out.push_back(l);
    }
    return out;
  }
  bool open(uint64_t id) {
    std::lock_guard lock(OPEN_SEGS.mutex);
    return OPEN_SEGS.ids.count(id) > 0;
  }
  size_t held() {
    std::lock_guard lock(HELD_FINALS.mutex);
    return HELD_FINALS.updates.size();
  }
  // Opens n segments; numbers relative to `base` run 1..n.
  void open_segments(int n) {
    base = SEG_COUNTER.load() - 1;
    for (int i = 0; i < n; ++i) next_seg();
  }
  uint64_t seg(uint64_t relative) const { return base + relative; }
  void step(runtime::Duration d) {
    clock.advance(d);
    holds.run_due();
  }

  runtime::ManualClock clock;
  runtime::SerialQueue holds{"test-holds", clock};
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle handle{emitter};
  const app::AppHandle* app = handle.handle();
  std::mutex mu;
  std::vector<std::string> dbg_lines;
  std::vector<std::string> spoken;
  std::function<void()> hook;
  uint64_t base = 0;
};

TEST_F(TranslateEmitTest, ALaterFinalWaitsForTheOlderOneAndFollowsIt) {
  open_segments(4);  // 1 2 3 4; 1 and 2 close without an update
  seg_close(app, seg(1));
  seg_close(app, seg(2));
  emit_update(app, update(seg(4), UpdateStatus::Final, "four"));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(dbg_with("HOLD-FINAL"),
            std::vector<std::string>{"HOLD-FINAL id=" + std::to_string(seg(4)) + " (older segment open)"});
  emit_update(app, update(seg(3), UpdateStatus::Final, "three"));
  EXPECT_EQ(sent(), (std::vector<std::string>{"3 final three", "4 final four"}));
  EXPECT_FALSE(open(seg(3)));
  EXPECT_FALSE(open(seg(4)));
  // The hold's time-out finds nothing left.
  step(HOLD_TIMEOUT);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_TRUE(dbg_with("HOLD-TIMEOUT").empty());
}

TEST_F(TranslateEmitTest, AFinalWhoseOlderSegmentNeverClosesLeavesAfterSixSeconds) {
  open_segments(2);
  emit_update(app, update(seg(2), UpdateStatus::Final));
  step(HOLD_TIMEOUT - std::chrono::milliseconds(1));
  EXPECT_TRUE(sent().empty());
  step(std::chrono::milliseconds(1));
  EXPECT_EQ(sent(), std::vector<std::string>{"2 final t"});
  EXPECT_EQ(dbg_with("HOLD-TIMEOUT"), std::vector<std::string>{"HOLD-TIMEOUT id=" + std::to_string(seg(2)) +
                                                               " \u2014 releasing out of order"});
  EXPECT_FALSE(open(seg(2)));
  EXPECT_TRUE(open(seg(1)));
  EXPECT_EQ(held(), 0u);
}

TEST_F(TranslateEmitTest, ReleasesAndHolds) {
  struct Case {
    const char* name;
    int open;
    std::vector<TranslateUpdate> updates;  // ids relative
    std::vector<uint64_t> closes;          // then these seg_close calls
    std::vector<std::string> sent;
  } cases[] = {
      {"a discarded older segment releases the younger final",
       3,
       {update(2, UpdateStatus::Final), update(1, UpdateStatus::Discarded, "")},
       {},
       {"1 discarded ", "2 final t"}},
      {"a second final of a held segment replaces the first",
       2,
       {update(2, UpdateStatus::Final, "one"), update(2, UpdateStatus::Final, "two")},
       {1},
       {"2 final two"}},
      {"one close releases a whole run, in order",
       4,
       {update(4, UpdateStatus::Final, "four"), update(3, UpdateStatus::Final, "three"),
        update(2, UpdateStatus::Final, "two")},
       {1},
       {"2 final two", "3 final three", "4 final four"}},
      {"a run stops at a segment still open",
       4,
       {update(4, UpdateStatus::Final, "four"), update(2, UpdateStatus::Final, "two")},
       {1},
       {"2 final two"}},
      {"partials are never held",
       2,
       {update(2, UpdateStatus::PartialSource, ""), update(2, UpdateStatus::Partial, "p")},
       {},
       {"2 partial-source ", "2 partial p"}},
      {"a final whose own number is the oldest open goes at once",
       2,
       {update(1, UpdateStatus::Final)},
       {},
       {"1 final t"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_segments();
    emitter->clear();
    open_segments(c.open);
    for (auto u : c.updates) {
      u.id = seg(u.id);
      emit_update(app, u);
    }
    for (uint64_t id : c.closes) seg_close(app, seg(id));
    EXPECT_EQ(sent(), c.sent);
    holds.run_until_idle();  // pending time-outs of this case
  }
}

// However a segment closes, every row the window was sent ends with a final or a discarded update.
TEST_F(TranslateEmitTest, EveryRowTheWindowWasSentEnds) {
  enum class Do { Send, Close, Stop, TimeOut };
  struct Step {
    Do what;
    uint64_t id = 0;  // relative
    UpdateStatus status = UpdateStatus::PartialSource;
  };
  const auto send = [](uint64_t id, UpdateStatus status) { return Step{Do::Send, id, status}; };
  const auto close = [](uint64_t id) { return Step{Do::Close, id}; };
  const Step stop{Do::Stop};
  const Step time_out{Do::TimeOut};
  const UpdateStatus source = UpdateStatus::PartialSource, partial = UpdateStatus::Partial,
                     final = UpdateStatus::Final, discarded = UpdateStatus::Discarded;
  struct Case {
    const char* name;
    int open;
    std::vector<Step> steps;
    std::vector<std::string> sent;
  } cases[] = {
      {"a finalize pass with text (a retire's rows before it)",
       1,
       {send(1, source), send(1, partial), send(1, source), send(1, final)},
       {"1 partial-source ", "1 partial t", "1 partial-source ", "1 final t"}},
      {"a finalize pass that finds nothing after rows went out",
       1,
       {send(1, source), send(1, partial), close(1)},
       {"1 partial-source ", "1 partial t", "1 discarded "}},
      {"a segment that never showed a row closes silently", 1, {close(1)}, {}},
      {"a dictation's pause discards the row",
       1,
       {send(1, source), send(1, discarded)},
       {"1 partial-source ", "1 discarded "}},
      {"a held final released by the older segment's empty close",
       2,
       {send(1, source), send(2, source), send(2, final), close(1)},
       {"1 partial-source ", "2 partial-source ", "1 discarded ", "2 final t"}},
      {"a held final released by its time-out",
       2,
       {send(2, source), send(2, final), time_out},
       {"2 partial-source ", "2 final t"}},
      {"a late partial after the final changes nothing",
       1,
       {send(1, source), send(1, final), send(1, partial)},
       {"1 partial-source ", "1 final t", "1 partial t"}},
      {"the session's stop: held finals and live rows end in order",
       4,
       {send(1, source), send(2, source), send(2, final), send(3, source), send(4, source), send(4, final),
        stop},
       {"1 partial-source ", "2 partial-source ", "3 partial-source ", "4 partial-source ", "1 final ",
        "2 final t", "3 final ", "4 final t"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_segments();
    emitter->clear();
    open_segments(c.open);
    for (const Step& s : c.steps) {
      switch (s.what) {
        case Do::Send: {
          TranslateUpdate u = update(seg(s.id), s.status, s.status == source ? "" : "t");
          if (s.status == source) u.source = "s";
          if (s.status == discarded) u.translated.clear();
          emit_update(app, u);
          break;
        }
        case Do::Close:
          seg_close(app, seg(s.id));
          break;
        case Do::Stop:
          end_open_segments(app);
          break;
        case Do::TimeOut:
          step(HOLD_TIMEOUT);
          break;
      }
    }
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(live_rows(), std::vector<uint64_t>{});
    EXPECT_EQ(held(), 0u);
    if (c.steps.back().what == Do::Stop) {
      for (int i = 1; i <= c.open; ++i) EXPECT_FALSE(open(seg(i)));
    }
    holds.run_until_idle();  // pending time-outs of this case
  }
}

TEST_F(TranslateEmitTest, SegmentNumbersGoOnAcrossSessions) {
  const uint64_t first = next_seg();
  const uint64_t second = next_seg();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(second, first + 1);
  clear_segments();  // what a new session's start does
  EXPECT_EQ(next_seg(), second + 1);
}

TEST_F(TranslateEmitTest, TheLookAndTheHoldAreOneStep) {
  open_segments(2);
  // Between the look (segment 1 open) and the hold, segment 1 closes on another thread. That close must
  // either wait for the hold and release the final, or have happened before the look; a final held after
  // the close would wait the full 6 s.
  std::thread closer;
  std::mutex m;
  std::condition_variable cv;
  bool closer_past_lock_probe = false;
  hook = [&] {
    closer = std::thread([&] {
      const bool free = OPEN_SEGS.mutex.try_lock();
      if (free) {
        OPEN_SEGS.mutex.unlock();
        seg_close(app, seg(1));  // runs to its end before the hold
      }
      {
        std::lock_guard lock(m);
        closer_past_lock_probe = true;
      }
      cv.notify_all();
      if (!free) seg_close(app, seg(1));  // waits for the hold, then releases it
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return closer_past_lock_probe; });
  };
  emit_update(app, update(seg(2), UpdateStatus::Final));
  closer.join();
  EXPECT_EQ(sent(), std::vector<std::string>{"2 final t"});
  EXPECT_EQ(held(), 0u);
}

TEST_F(TranslateEmitTest, EmitNowWritesItsLineSpeaksFirstAndSends) {
  TranslateUpdate u = update(7, UpdateStatus::Final, "hey");
  u.source = "你好";
  u.committed_source = "你";
  INTERPRET = true;
  emit_now(app, u);
  EXPECT_EQ(dbg_with("EMIT id="), std::vector<std::string>{"EMIT id=7 st=final src=2ch com=1ch tr=3ch"});
  u.no_translation = true;
  emit_now(app, u);  // not spoken
  INTERPRET = false;
  u.no_translation = false;
  emit_now(app, u);  // not spoken
  EXPECT_EQ(spoken, std::vector<std::string>{"hey after 0 events"});
  ASSERT_EQ(emitter->payloads(TRANSLATE_UPDATE_EVENT).size(), 3u);
  // To the translation window alone: no other page listens to the rows.
  EXPECT_EQ(emitter->payloads_to("translate", TRANSLATE_UPDATE_EVENT).size(), 3u);
  TranslateUpdate first = update(7, UpdateStatus::Final, "hey");
  first.source = "你好";
  first.committed_source = "你";
  EXPECT_EQ(emitter->payloads(TRANSLATE_UPDATE_EVENT)[0], vq::json::write(first));
}

TEST_F(TranslateEmitTest, PartialTranslationsAreWrappedAndSentAtOnce) {
  open_segments(2);
  emit_partial_translation(app, seg(2), "part", "cs", "ct", "b", "gpt-4o-mini");
  const auto payloads = emitter->payloads(TRANSLATE_UPDATE_EVENT);
  ASSERT_EQ(payloads.size(), 1u);
  TranslateUpdate expect{seg(2), "", "part", UpdateStatus::Partial, "cs", "ct", "b", "gpt-4o-mini", false};
  EXPECT_EQ(payloads[0], vq::json::write(expect));
}

TEST(TranslateSourceSideTest, SidesOfThePair) {
  struct Case {
    const char* text;
    const char* pair;
    const char* side;
  } cases[] = {
      {"你好世界", "zh-en", "a"},
      {"hello world", "zh-en", "b"},
      {"-- !", "zh-en", ""},
      {"...?!", "zh-en", ""},
      {"", "zh-en", ""},
      {"hello", "en-fr", "a"},
      {"bonjour", "en-fr", "a"},
      {"你好", "en-zh", "b"},
      {"hello", "en-zh", "a"},
      {"hello", "zh", "a"},
      {"你好", "zh-en-ja", "a"},
      {"привет", "en-ru", "b"},
      {"こんにちは", "zh-ja", "b"},
      {"안녕하세요", "ko-en", "a"},
      {"42", "zh-en", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pair);
    EXPECT_EQ(source_side(c.text, c.pair), c.side);
  }
}

}  // namespace
}  // namespace translate
