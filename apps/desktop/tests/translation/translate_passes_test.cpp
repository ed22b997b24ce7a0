// The re-decoding passes of a live-translation row (confirm, retire, finalize) with a decoder scripted per
// call, a polish fake (instant, delayed or silent on the manual clock) and a translation fake. The passes
// run on a real blocking pool and a real decode gate; time moves only when a test steps the manual clock.
#include "translation/translate/passes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "mpris_player.hpp"
#include "persist/state/runtime_state.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "translate_session_state.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/store.hpp"
#include "voxquill/commit.hpp"

namespace translate {
namespace {

using namespace std::chrono_literals;
using testing_support::Gate;
using Strings = std::vector<std::string>;

// Counts the pass tasks handed out and not yet finished.
class TaskTracker {
 public:
  void started() {
    std::lock_guard lock(mu_);
    ++open_;
  }
  void finished() {
    std::lock_guard lock(mu_);
    --open_;
    cv_.notify_all();
  }
  bool wait_idle() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return open_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int open_ = 0;
};

// Answers each decode with the next scripted result (the empty text once the script is used up); an
// answer may be held back until its gate opens.
class ScriptedDecoder {
 public:
  void push(std::string text, std::shared_ptr<Gate> hold = nullptr) {
    std::lock_guard lock(mu_);
    answers_.push_back({std::move(text), std::move(hold)});
  }
  void push_failure() {
    std::lock_guard lock(mu_);
    answers_.push_back({vq::fail("decode failed"), nullptr});
  }
  vq::Result<std::string> decode(settings::SttProvider engine, const std::vector<int16_t>& pcm) {
    const int now = ++active_;
    int seen = max_active_.load();
    while (now > seen && !max_active_.compare_exchange_weak(seen, now)) {
    }
    Answer answer{std::string(), nullptr};
    {
      std::lock_guard lock(mu_);
      calls_.push_back({engine, pcm.size()});
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (answer.hold) {
      EXPECT_TRUE(answer.hold->wait());
    }
    --active_;
    return std::move(answer.text);
  }
  size_t calls() const {
    std::lock_guard lock(mu_);
    return calls_.size();
  }
  std::vector<std::pair<settings::SttProvider, size_t>> call_log() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int active() const { return active_.load(); }
  int max_active() const { return max_active_.load(); }

 private:
  struct Answer {
    vq::Result<std::string> text;
    std::shared_ptr<Gate> hold;
  };
  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  std::vector<std::pair<settings::SttProvider, size_t>> calls_;
  std::atomic<int> active_{0};
  std::atomic<int> max_active_{0};
};

// Translates "x" as "T(x)" with the label "fake-model", unless told to fail or to wait for a gate; the
// streaming form hands its translation to the callback once, as the real one does after its check.
class TranslationFake {
 public:
  vq::Result<Translated> translate(std::string_view text, bool streaming, const OnPartial& on_partial) {
    std::shared_ptr<Gate> hold;
    bool fail = false;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::string(streaming ? "stream " : "text ") + std::string(text));
      hold = hold_;
      fail = failing_;
      ++entered_;
    }
    cv_.notify_all();
    if (hold) {
      EXPECT_TRUE(hold->wait());
    }
    if (fail) return vq::fail("translation failed");
    Translated t{"T(" + std::string(text) + ")", "fake-model"};
    if (on_partial) on_partial(t.text);
    return t;
  }
  Strings calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void hold_until(std::shared_ptr<Gate> gate) {
    std::lock_guard lock(mu_);
    hold_ = std::move(gate);
  }
  void set_failing(bool failing) {
    std::lock_guard lock(mu_);
    failing_ = failing;
  }
  bool wait_entered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return entered_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Strings calls_;
  std::shared_ptr<Gate> hold_;
  bool failing_ = false;
  int entered_ = 0;
};

// The polish: `map` changes a text (else it comes back as it was), after `delay` on the manual clock.
struct PolishFake {
  std::map<std::string, std::string> map;
  runtime::Duration delay{0};
  agent::RewriteOutcome outcome = agent::RewriteOutcome::Success;
};

// What the passes send to the window, one line per update:
// "status|source|translated|committedSource|committedTranslated|side|engine|noTranslation".
std::string describe(const vq::json::Value& p) {
  return p["status"].get<std::string>() + "|" + p["source"].get<std::string>() + "|" +
         p["translated"].get<std::string>() + "|" + p["committedSource"].get<std::string>() + "|" +
         p["committedTranslated"].get<std::string>() + "|" + p["side"].get<std::string>() + "|" +
         p["engine"].get<std::string>() + "|" + (p["noTranslation"].get<bool>() ? "true" : "false");
}

class PassWorld : public testing_support::TranslateWorld {
 public:
  PassWorld() : TranslateWorld(1700000000000) {}
  ~PassWorld() {
    // Silent polish jobs still sleep on the manual clock: wake them so the pool can close.
    clock.advance(1h);
    EXPECT_TRUE(tasks.wait_idle());
  }

  PassEnv env() {
    PassEnv e;
    e.clock = &clock;
    e.pool = &pool;
    e.spawn = [this](std::function<void()> job) { spawn(std::move(job)); };
    e.gate = gate.get();
    e.decode = [this](settings::SttProvider engine, std::vector<int16_t> pcm) {
      return decoder.decode(engine, pcm);
    };
    e.polish = [this](std::string_view text) {
      agent::RewriteResult r;
      if (polish.delay > runtime::Duration::zero()) clock.sleep_for(polish.delay);
      auto it = polish.map.find(std::string(text));
      r.text = it == polish.map.end() ? std::string(text) : it->second;
      r.outcome = polish.outcome;
      return r;
    };
    e.translation.translate_text = [this](std::string_view text, std::string_view) {
      return translation.translate(text, false, nullptr);
    };
    e.translation.translate_text_streaming = [this](std::string_view text, std::string_view, OnPartial on) {
      return translation.translate(text, true, on);
    };
    e.skip_same_language = [this] { return skip_same_language.load(); };
    e.dbg = [this](std::string_view line) { note(line); };
    return e;
  }

  void spawn(std::function<void()> job) {
    tasks.started();
    (void)pool.spawn_blocking([this, job = std::move(job)]() mutable {
      struct Done {
        TaskTracker& t;
        ~Done() { t.finished(); }
      } done{tasks};
      // The job and what it holds are gone before the task counts as finished.
      std::function<void()> run = std::move(job);
      run();
    });
  }

  void settle() { ASSERT_TRUE(tasks.wait_idle()); }

  // A finalize job of a new "zh-en" segment with a second of 16 kHz audio.
  FinalizeJob second_of_speech() {
    FinalizeJob job;
    job.app = app.handle();
    job.runtime = state::make_runtime_state();
    job.language_pair = "zh-en";
    job.segment_id = next_seg();
    job.audio.assign(16000, 1000);
    return job;
  }

  // A segment context over `samples` samples of 16 kHz audio, its row the given new segment.
  std::shared_ptr<ConfirmCtx> context(size_t samples, std::string pair = "zh-en", std::string prev = "") {
    ConfirmCtx::Params p;
    p.samples = std::make_shared<audio::SampleBuffer>();
    p.samples->data.assign(samples, 0.1f);
    p.sample_rate = 16000;
    p.role = settings::SttProvider::SenseVoice;
    p.language_pair = std::move(pair);
    p.prev_text = std::move(prev);
    p.segment_started_ms = epoch_ms();
    p.current_segment = std::make_shared<std::atomic<uint64_t>>(next_seg());
    return ConfirmCtx::create(std::move(p), clock.now());
  }

  Strings updates() const {
    Strings out;
    for (const auto& p : emitter->payloads(TRANSLATE_UPDATE_EVENT)) out.push_back(describe(p));
    return out;
  }
  std::optional<SessionSegment> stored(uint64_t id) const {
    auto copy = CURRENT_SESSION.copy();
    if (!copy) return std::nullopt;
    for (const auto& s : copy->session.segments)
      if (s.id == id) return s;
    return std::nullopt;
  }
  static bool open(uint64_t id) {
    std::lock_guard lock(OPEN_SEGS.mutex);
    return OPEN_SEGS.ids.count(id) > 0;
  }

  TaskTracker tasks;
  std::shared_ptr<DecodeGate> gate =
      DecodeGate::make([this](std::function<void()> job) { spawn(std::move(job)); });
  ScriptedDecoder decoder;
  PolishFake polish;
  TranslationFake translation;
  std::atomic<bool> skip_same_language{false};
  // Declared last: destroyed first, after the destructor has woken and waited for every job.
  runtime::BlockingPool pool{8, clock};
};

std::string cjk(size_t n) {
  static const char* const chars[] = {"我", "们", "今", "天", "去", "公", "园", "走", "走", "吧"};
  std::string out;
  for (size_t i = 0; i < n; ++i) out += chars[i % 10];
  return out;
}

// ---- the confirm trigger ---------------------------------------------------------------------------------

TEST(KernelIngestTest, TriggersOnGrowthAfterTheIntervalOrOnANewPiece) {
  struct Case {
    std::string name;
    size_t confirmed_cores;
    std::string text;
    runtime::Duration after;  // since the context was made
    bool retiring;
    bool running;
    size_t spawned;  // confirm passes started
    bool again;      // a rerun was asked for
  };
  const std::vector<Case> cases = {
      {"14 cores of growth", 0, cjk(14), 1200ms, false, false, 0, false},
      {"15 cores at 1.2 s", 0, cjk(15), 1200ms, false, false, 1, false},
      {"15 cores before 1.2 s", 0, cjk(15), 1199ms, false, false, 0, false},
      {"growth counts from the confirmed cores", 1, cjk(15), 1200ms, false, false, 0, false},
      {"a retire pass runs", 0, cjk(15), 1200ms, true, false, 0, false},
      {"a pass runs: one rerun asked for", 0, cjk(15), 1200ms, false, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    std::vector<std::function<void()>> spawned;
    PassEnv env = w.env();
    env.spawn = [&](std::function<void()> job) { spawned.push_back(std::move(job)); };
    auto ctx = w.context(16000);
    ctx->confirmed_cores = c.confirmed_cores;
    ctx->retire.in_flight = c.retiring;
    ctx->confirm_running = c.running;
    SharedSegmenter seg;
    w.clock.advance(c.after);
    kernel_ingest(w.app.handle(), seg, ctx, c.text, ctx->segment_started_ms, env);
    EXPECT_EQ(spawned.size(), c.spawned);
    EXPECT_EQ(ctx->confirm_again.load(), c.again);
    EXPECT_EQ(ctx->confirm_running.load(), c.running || c.spawned > 0);
  }
}

TEST(KernelIngestTest, ANewlyLockedPieceTriggersAtOnceAndTheIntervalRestartsOnGrowth) {
  PassWorld w;
  std::vector<std::function<void()>> spawned;
  PassEnv env = w.env();
  env.spawn = [&](std::function<void()> job) { spawned.push_back(std::move(job)); };
  auto ctx = w.context(16000);
  SharedSegmenter seg;
  const std::string text = "好的。我们走吧";
  EXPECT_EQ(kernel_ingest(w.app.handle(), seg, ctx, text, ctx->segment_started_ms, env), "");
  EXPECT_TRUE(spawned.empty());
  // Seen for the stable time, the text locks and "好的。" is cut: a confirm pass starts long before 1.2 s.
  w.clock.advance(600ms);
  EXPECT_EQ(kernel_ingest(w.app.handle(), seg, ctx, text, ctx->segment_started_ms, env), "我们走吧");
  EXPECT_EQ(spawned.size(), 1u);

  // Growth fires at 1.2 s since the context's creation and then not again until 1.2 s later.
  ctx->confirm_running = false;
  w.clock.advance(600ms);
  kernel_ingest(w.app.handle(), seg, ctx, cjk(20), ctx->segment_started_ms, env);
  EXPECT_EQ(spawned.size(), 2u);
  ctx->confirm_running = false;
  w.clock.advance(1199ms);
  kernel_ingest(w.app.handle(), seg, ctx, cjk(30), ctx->segment_started_ms, env);
  EXPECT_EQ(spawned.size(), 2u);
  w.clock.advance(1ms);
  kernel_ingest(w.app.handle(), seg, ctx, cjk(30), ctx->segment_started_ms, env);
  EXPECT_EQ(spawned.size(), 3u);
}

TEST(ConfirmPassTest, TwoTriggersWhileAPassRunsGiveExactlyOneRerun) {
  PassWorld w;
  auto ctx = w.context(16000);
  SharedSegmenter seg;
  auto hold = std::make_shared<Gate>();
  w.decoder.push("我们", hold);
  w.clock.advance(1200ms);
  kernel_ingest(w.app.handle(), seg, ctx, cjk(15), ctx->segment_started_ms, w.env());
  ASSERT_TRUE(testing_support::eventually([&] { return w.decoder.active() == 1; }));
  for (size_t n : {30, 45}) {
    w.clock.advance(1200ms);
    kernel_ingest(w.app.handle(), seg, ctx, cjk(n), ctx->segment_started_ms, w.env());
  }
  EXPECT_TRUE(ctx->confirm_again.load());
  hold->open();
  w.settle();
  EXPECT_EQ(w.decoder.calls(), 2u);
  EXPECT_FALSE(ctx->confirm_running.load());
  EXPECT_FALSE(ctx->confirm_again.load());
  EXPECT_EQ(w.dbg_with("CONFIRM-RUN").size(), 2u);
}

// ---- the confirm pass
// --------------------------------------------------------------------------------------

TEST(ConfirmPassTest, ConfirmsWholeSentencesThatTwoDecodesAgreeOn) {
  struct Case {
    std::string name;
    size_t samples;
    std::string last_decode;  // the previous decode
    std::string agreed;       // agreed text before the pass
    std::string confirmed;    // confirmed source before the pass
    size_t confirmed_cores;
    size_t locked_cores;
    size_t snap;                        // live_cores when the pass starts
    std::optional<std::string> decode;  // nothing: the decode fails
    bool closed;
    bool skip;  // skipSameLanguage on
    std::map<std::string, std::string> polish;
    // After the pass:
    size_t decodes;
    std::string want_last_decode;
    std::string want_agreed;
    std::string want_confirmed;
    size_t want_confirmed_cores;
    size_t want_locked_cores;
    bool want_rows_changed;
    Strings want_translations;
  };
  const std::vector<Case> cases = {
      {"a first decode agrees with nothing",
       16000,
       "",
       "",
       "",
       0,
       0,
       6,
       "你好。我们走吧",
       false,
       false,
       {},
       1,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       false,
       {}},
      // 2 sentence cores of 6 decoded with 6 live cores: 6 × 2 / 6 − 1 = 1 core is hidden.
      {"a second agreeing decode confirms its whole sentence",
       16000,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       6,
       "你好。我们走吧",
       false,
       false,
       {},
       1,
       "你好。我们走吧",
       "你好。",
       "你好。",
       2,
       1,
       true,
       {"text 你好。"}},
      {"the polished sentence is shown, the decoded one translated",
       16000,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       6,
       "你好。我们走吧",
       false,
       false,
       {{"你好。", "您好。"}},
       1,
       "你好。我们走吧",
       "你好。",
       "您好。",
       2,
       1,
       true,
       {"text 你好。"}},
      {"no complete sentence changes nothing",
       16000,
       "我们走吧",
       "",
       "",
       0,
       0,
       4,
       "我们走吧",
       false,
       false,
       {},
       1,
       "我们走吧",
       "",
       "",
       0,
       0,
       false,
       {}},
      // The agreed text covers 2 cores: only what follows is new; 8 × (4 + 2) / 8 − 1 = 5.
      {"newly agreed text after the agreed part",
       16000,
       "你好。我们走吧。再见",
       "你好。",
       "你好。",
       2,
       1,
       8,
       "你好。我们走吧。再见",
       false,
       false,
       {},
       1,
       "你好。我们走吧。再见",
       "你好。我们走吧。",
       "你好。我们走吧。",
       6,
       5,
       true,
       {"text 我们走吧。"}},
      {"the hidden length never lowers",
       16000,
       "你好。我们走吧",
       "",
       "",
       0,
       50,
       6,
       "你好。我们走吧",
       false,
       false,
       {},
       1,
       "你好。我们走吧",
       "你好。",
       "你好。",
       2,
       50,
       true,
       {"text 你好。"}},
      {"audio under 0.3 s is not decoded",
       4799,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       6,
       "你好。我们走吧",
       false,
       false,
       {},
       0,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       false,
       {}},
      {"0.3 s is decoded",
       4800,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       6,
       "你好。我们走吧",
       false,
       false,
       {},
       1,
       "你好。我们走吧",
       "你好。",
       "你好。",
       2,
       1,
       true,
       {"text 你好。"}},
      {"a failed decode agrees with nothing",
       16000,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       6,
       std::nullopt,
       false,
       false,
       {},
       1,
       "",
       "",
       "",
       0,
       0,
       false,
       {}},
      // Its audio may already be the next segment's: the round does not decode it.
      {"a closed segment decodes and publishes nothing",
       16000,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       6,
       "你好。我们走吧",
       true,
       false,
       {},
       0,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       false,
       {}},
      // "zh-en": an English row is already in the pair's second language.
      {"skip-same-language: no translation",
       16000,
       "Good morning. We",
       "",
       "",
       0,
       0,
       13,
       "Good morning. We",
       false,
       true,
       {},
       1,
       "Good morning. We",
       "Good morning.",
       "Good morning.",
       11,
       10,
       true,
       {}},
      {"skip-same-language keeps translating the other language",
       16000,
       "你好。我们走吧",
       "",
       "",
       0,
       0,
       6,
       "你好。我们走吧",
       false,
       true,
       {},
       1,
       "你好。我们走吧",
       "你好。",
       "你好。",
       2,
       1,
       true,
       {"text 你好。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    w.polish.map = c.polish;
    w.skip_same_language = c.skip;
    auto ctx = w.context(c.samples);
    ctx->last_decode.set(c.last_decode);
    ctx->agreed_text.set(c.agreed);
    ctx->confirmed_source.set(c.confirmed);
    ctx->confirmed_cores = c.confirmed_cores;
    ctx->locked_cores = c.locked_cores;
    ctx->live_cores = c.snap;
    ctx->closed = c.closed;
    if (c.decode) {
      w.decoder.push(*c.decode);
    } else {
      w.decoder.push_failure();
    }
    ctx->confirm_running = true;
    trigger_confirm(w.app.handle(), ctx, w.env());
    w.settle();
    EXPECT_EQ(w.decoder.calls(), c.decodes);
    EXPECT_EQ(ctx->last_decode.get(), c.want_last_decode);
    EXPECT_EQ(ctx->agreed_text.get(), c.want_agreed);
    EXPECT_EQ(ctx->confirmed_source.get(), c.want_confirmed);
    EXPECT_EQ(ctx->confirmed_cores.load(), c.want_confirmed_cores);
    EXPECT_EQ(ctx->locked_cores.load(), c.want_locked_cores);
    EXPECT_EQ(ctx->rows_changed.load(), c.want_rows_changed);
    EXPECT_EQ(w.translation.calls(), c.want_translations);
    EXPECT_FALSE(ctx->confirm_running.load());
    // The row is stored at once; its translation follows with the confirm translation's update.
    const auto stored = w.stored(ctx->segment());
    if (c.want_rows_changed) {
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->source, c.want_confirmed);
    } else {
      EXPECT_FALSE(stored);
    }
    if (c.want_translations.empty()) {
      EXPECT_EQ(w.updates(), Strings{});
    } else {
      const std::string tr = "T(" + c.want_agreed.substr(c.agreed.size()) + ")";
      EXPECT_EQ(w.updates(),
                Strings{"partial||" + tr + "|" + c.want_confirmed + "|" + tr + "|a|fake-model|false"});
      EXPECT_EQ(ctx->confirmed_translation.get(), tr);
      EXPECT_EQ(stored->translated, tr);
    }
  }
}

TEST(ConfirmPassTest, AnEnglishPassConfirmsItsLastSentenceOnceTwoDecodesAgree) {
  PassWorld w;
  auto ctx = w.context(32000, "zh-en");
  ctx->live_cores = 20;
  w.decoder.push("Hello there. We are done.");
  w.decoder.push("Hello there. We are done.");
  for (int round = 0; round < 2; ++round) {
    ctx->confirm_running = true;
    trigger_confirm(w.app.handle(), ctx, w.env());
    w.settle();
  }
  // The full stop after "done" is kept in the agreed text, so the last sentence is complete.
  EXPECT_EQ(ctx->confirmed_source.get(), "Hello there. We are done.");
  EXPECT_EQ(ctx->agreed_text.get(), "Hello there. We are done.");
  EXPECT_EQ(ctx->confirmed_cores.load(), 19u);
  EXPECT_EQ(w.translation.calls(), Strings{"text Hello there. We are done."});
}

// Each round decodes the segment as it stands, converted to 16 kHz as a whole, whether it grew since the
// last round (only the new samples are converted) or was cut and refilled (as at a retire).
TEST(ConfirmPassTest, EachRoundDecodesTheWholeSegmentAsItStandsAt16k) {
  PassWorld w;
  constexpr uint32_t RATE = 48000;
  auto ctx = w.context(0);
  ConfirmCtx::Params p;
  p.samples = std::make_shared<audio::SampleBuffer>();
  p.sample_rate = RATE;
  p.current_segment = ctx->current_segment;
  ctx = ConfirmCtx::create(std::move(p), w.clock.now());
  std::mutex mu;
  std::vector<std::vector<int16_t>> heard;
  PassEnv env = w.env();
  env.decode = [&](settings::SttProvider, std::vector<int16_t> pcm) -> vq::Result<std::string> {
    std::lock_guard lock(mu);
    heard.push_back(std::move(pcm));
    return std::string();
  };
  size_t made = 0;
  const auto grow = [&](size_t n) {
    std::lock_guard lock(ctx->samples->mutex);
    for (size_t i = 0; i < n; ++i, ++made)
      ctx->samples->data.push_back(static_cast<float>(0.6 * std::sin(0.013 * double(made) * (1 + made % 7))));
  };
  std::vector<std::vector<int16_t>> want;
  const auto round = [&] {
    {
      std::lock_guard lock(ctx->samples->mutex);
      want.push_back(audio::resample_to_16k_and_pcm16(ctx->samples->data, RATE));
    }
    ctx->confirm_running = true;
    trigger_confirm(w.app.handle(), ctx, env);
    w.settle();
  };
  grow(RATE);
  round();
  grow(RATE * 3 / 2 + 7);
  round();
  round();
  {
    std::lock_guard lock(ctx->samples->mutex);
    ctx->samples->data.erase(ctx->samples->data.begin(), ctx->samples->data.end() - RATE / 4);
    ++ctx->samples->rewrites;
  }
  grow(RATE);
  round();
  ASSERT_EQ(heard.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    EXPECT_EQ(heard[i], want[i]);
  }
}

TEST(ConfirmPassTest, ThePolishIsWaitedForAtMostTwoAndAHalfSeconds) {
  struct Case {
    std::string name;
    runtime::Duration delay;
    runtime::Duration step;  // how far the test moves the clock once the polish runs
    agent::RewriteOutcome outcome;
    std::string polished;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a polish within the limit", 2400ms, 2400ms, agent::RewriteOutcome::Success, "您好。", "您好。"},
      {"a polish silent past 2.5 s", 2600ms, 2500ms, agent::RewriteOutcome::Success, "您好。", "你好。"},
      {"a failed polish", 1s, 1s, agent::RewriteOutcome::ModelFailed, "您好。", "你好。"},
      {"a blank polish", 1s, 1s, agent::RewriteOutcome::Success, " ", "你好。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    w.polish.delay = c.delay;
    w.polish.outcome = c.outcome;
    w.polish.map = {{"你好。", c.polished}};
    auto ctx = w.context(16000);
    ctx->last_decode.set("你好。我们走吧");
    ctx->live_cores = 6;
    w.decoder.push("你好。我们走吧");
    ctx->confirm_running = true;
    trigger_confirm(w.app.handle(), ctx, w.env());
    // The pass waits for the polish and the polish sleeps: both on the manual clock.
    ASSERT_TRUE(w.clock.wait_parked(2));
    w.clock.advance(c.step);
    w.settle();
    EXPECT_EQ(ctx->confirmed_source.get(), c.want);
  }
}

TEST(ConfirmPassTest, GreyShowsTheRetiringTailAndTheLiveTextAfterItsHiddenCores) {
  struct Case {
    std::string name;
    std::string tail;
    size_t locked_cores;
    std::string live;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing hidden", "", 0, "你好我们走吧", "你好我们走吧"},
      {"hidden cores go", "", 2, "你好，我们走吧", "我们走吧"},
      {"a half-hidden Latin word goes whole", "", 1, "Hello there", "there"},
      {"all hidden", "", 6, "你好我们走吧", ""},
      {"more hidden than there is", "", 9, "你好", ""},
      {"the retiring tail first", "去公园", 2, "你好我们走吧", "去公园我们走吧"},
      {"the retiring tail alone", "and then", 2, "你好", "and then"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    auto ctx = w.context(0);
    ctx->retire.text = c.tail;
    ctx->locked_cores = c.locked_cores;
    EXPECT_EQ(ctx->grey(c.live), c.want);
    EXPECT_EQ(ctx->live_cores.load(), commit::core_count(c.live));
    ctx->retired_source.set("rs");
    ctx->retired_translation.set("rt");
    ctx->confirmed_source.set("cs");
    ctx->confirmed_translation.set("ct");
    EXPECT_EQ(RowCarry::of(*ctx, c.live), (RowCarry{"rs", "rt", "cs", "ct", c.want}));
  }
}

// ---- the retire pass
// ---------------------------------------------------------------------------------------

TEST(RetirePassTest, AddsWhatTheConfirmPassesHadNotConfirmed) {
  struct Case {
    std::string name;
    size_t samples;
    std::string tail;
    std::string agreed;                 // the agreed text at the cut
    std::string confirmed;              // confirmed source and translation before
    std::optional<std::string> decode;  // nothing: the decode fails
    bool skip;
    size_t decodes;
    std::string want_confirmed;
    size_t want_added_cores;
    Strings want_updates;
    Strings want_translations;
  };
  const std::vector<Case> cases = {
      {"0.2 s: the tail is confirmed without a decode",
       3200,
       "我们走吧",
       "",
       "你好。",
       "",
       false,
       0,
       "你好。我们走吧",
       4,
       {"partial-source|你好。我们走吧||你好。我们走吧|Hello.|a||false",
        "partial||Hello. T(我们走吧)|你好。我们走吧|Hello. T(我们走吧)|a|fake-model|false"},
       {"text 我们走吧"}},
      {"words covered by the agreed text are not added again",
       16000,
       "走吧",
       "你好",
       "你好。",
       "你好我们走吧",
       false,
       1,
       "你好。我们走吧",
       4,
       {"partial-source|你好。我们走吧||你好。我们走吧|Hello.|a||false",
        "partial||Hello. T(我们走吧)|你好。我们走吧|Hello. T(我们走吧)|a|fake-model|false"},
       {"text 我们走吧"}},
      {"all agreed already: the tail goes, nothing is added",
       16000,
       "走吧",
       "你好我们",
       "你好。",
       "你好我们",
       false,
       1,
       "你好。",
       0,
       {},
       {}},
      {"a failed decode confirms the tail",
       16000,
       "我们走吧",
       "",
       "你好。",
       std::nullopt,
       false,
       1,
       "你好。我们走吧",
       4,
       {"partial-source|你好。我们走吧||你好。我们走吧|Hello.|a||false",
        "partial||Hello. T(我们走吧)|你好。我们走吧|Hello. T(我们走吧)|a|fake-model|false"},
       {"text 我们走吧"}},
      {"an empty decode and a tail without content",
       16000,
       "。",
       "",
       "你好。",
       "",
       false,
       1,
       "你好。",
       0,
       {},
       {}},
      {"skip-same-language: no translation",
       16000,
       "",
       "",
       "",
       "see you later",
       true,
       1,
       "see you later",
       11,
       {"partial-source|see you later||see you later||b||true"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    w.skip_same_language = c.skip;
    auto ctx = w.context(0);
    ctx->confirmed_source.set(c.confirmed);
    ctx->confirmed_translation.set(c.confirmed.empty() ? "" : "Hello.");
    ctx->confirmed_cores = commit::core_count(c.confirmed);
    ctx->retire.in_flight = true;
    ctx->retire.text = c.tail;
    if (c.decode) {
      w.decoder.push(*c.decode);
    } else {
      w.decoder.push_failure();
    }
    spawn_retire(w.app.handle(), ctx, std::vector<int16_t>(c.samples, 1000), "", c.agreed, w.env());
    w.settle();
    EXPECT_EQ(w.decoder.calls(), c.decodes);
    EXPECT_EQ(ctx->confirmed_source.get(), c.want_confirmed);
    EXPECT_EQ(ctx->confirmed_cores.load(), commit::core_count(c.confirmed) + c.want_added_cores);
    EXPECT_EQ(w.updates(), c.want_updates);
    EXPECT_EQ(w.translation.calls(), c.want_translations);
    // The guard cleared the tail and the flag, so confirm passes may run again.
    EXPECT_EQ(ctx->retiring_tail(), "");
    EXPECT_FALSE(ctx->retiring());
    if (c.want_added_cores > 0) {
      EXPECT_EQ(ctx->retired_source.get(), c.want_confirmed);
      EXPECT_EQ(w.stored(ctx->segment())->source, c.want_confirmed);
    } else {
      EXPECT_EQ(ctx->retired_source.get(), "");
    }
    if (!c.want_translations.empty()) {
      EXPECT_EQ(ctx->retired_translation.get(), "T(我们走吧)");
    }
  }
}

TEST(RetirePassTest, ATranslationThatEndsAfterTheCloseIsKeptButNotShown) {
  PassWorld w;
  auto ctx = w.context(0);
  ctx->retire.in_flight = true;
  ctx->retire.text = "我们走吧";
  auto hold = std::make_shared<Gate>();
  w.translation.hold_until(hold);
  spawn_retire(w.app.handle(), ctx, {}, "", "", w.env());
  ASSERT_TRUE(w.translation.wait_entered(1));
  ctx->close();
  hold->open();
  w.settle();
  EXPECT_EQ(ctx->confirmed_translation.get(), "T(我们走吧)");
  EXPECT_EQ(ctx->retired_translation.get(), "T(我们走吧)");
  EXPECT_EQ(w.updates(), Strings{"partial-source|我们走吧||我们走吧||a||false"});
  EXPECT_EQ(w.stored(ctx->segment())->translated, "");
}

// ---- the finalize pass
// -------------------------------------------------------------------------------------

TEST(FinalizePassTest, PlanRowClose) {
  EXPECT_EQ(plan_row_close("decoded", "grey part", "latest"), (RowClose{"decoded", true}));
  EXPECT_EQ(plan_row_close("", "grey part", "latest"), (RowClose{"grey part", false}));
  EXPECT_EQ(plan_row_close("", "a", " latest \n"), (RowClose{"latest", false}));
  EXPECT_EQ(plan_row_close("", "", ""), (RowClose{"", false}));
}

TEST(FinalizePassTest, FinishesTheRowFromTheDecodeTheGreyPartOrTheCommittedTexts) {
  struct Case {
    std::string name;
    size_t samples;
    std::optional<std::string> latest;
    CommitState commit;
    RowCarry carry;
    std::optional<std::string> decode;  // nothing: the decode fails
    bool skip;
    bool translation_fails;
    size_t decodes;
    Strings want_updates;
    Strings want_translations;
    std::optional<SessionSegment> want_stored;  // source and translation; nothing: no row stored
    bool want_error;                            // translationFailed sent
  };
  const RowCarry none;
  const RowCarry confirmed{"", "", "你好。", "Hello.", ""};
  const RowCarry confirmed_grey{"", "", "你好。", "Hello.", "我们走吧"};
  const RowCarry retired{"你好。", "Hello.", "你好。再见。", "Hello. Bye.", ""};
  const std::vector<Case> cases = {
      {"4799 samples and no latest text: the committed texts, no decode",
       4799,
       std::nullopt,
       {"已说", "said"},
       none,
       "你好",
       false,
       false,
       0,
       {"final|||已说|said|a||false"},
       {},
       std::nullopt,
       false},
      {"4800 samples are decoded",
       4800,
       std::nullopt,
       {},
       none,
       "你好",
       false,
       false,
       1,
       {"partial||T(你好)|||a||false", "final|你好|T(你好)|||a|fake-model|false"},
       {"stream 你好"},
       SessionSegment{0, "你好", "T(你好)", 0, ""},
       false},
      {"punctuation only: the confirmed text unchanged",
       16000,
       "我们",
       {},
       confirmed,
       "?!",
       false,
       false,
       1,
       {"final|你好。|Hello.|你好。|Hello.|a||false"},
       {},
       SessionSegment{0, "你好。", "Hello.", 0, ""},
       false},
      {"punctuation only and committed texts",
       16000,
       "我们",
       {"已说", "said"},
       none,
       "?!",
       false,
       false,
       1,
       {"final|||已说|said|||false"},
       {},
       std::nullopt,
       false},
      {"an empty decode: the grey part after the confirmed text",
       16000,
       "我们走吧",
       {},
       confirmed_grey,
       "",
       false,
       false,
       1,
       {"partial||T(我们走吧)|||a||false",
        "final|你好。我们走吧|Hello. T(我们走吧)|你好。|Hello.|a|fake-model|false"},
       {"stream 我们走吧"},
       SessionSegment{0, "你好。我们走吧", "Hello. T(我们走吧)", 0, ""},
       false},
      {"a failed decode: the latest text",
       16000,
       " 我们走吧 ",
       {},
       confirmed,
       std::nullopt,
       false,
       false,
       1,
       {"partial||T(我们走吧)|||a||false",
        "final|你好。我们走吧|Hello. T(我们走吧)|你好。|Hello.|a|fake-model|false"},
       {"stream 我们走吧"},
       SessionSegment{0, "你好。我们走吧", "Hello. T(我们走吧)", 0, ""},
       false},
      {"a decode after a retire: the retired texts are the prefix",
       16000,
       "再见",
       {},
       retired,
       "我们走吧",
       false,
       false,
       1,
       {"partial||T(我们走吧)|||a||false",
        "final|你好。我们走吧|Hello. T(我们走吧)|你好。|Hello.|a|fake-model|false"},
       {"stream 我们走吧"},
       SessionSegment{0, "你好。我们走吧", "Hello. T(我们走吧)", 0, ""},
       false},
      {"skip-same-language: the prefix translation, no request",
       16000,
       "ok",
       {},
       retired,
       "see you",
       true,
       false,
       1,
       {"final|你好。 See you|Hello.|你好。|Hello.|b||true"},
       {},
       SessionSegment{0, "你好。 See you", "Hello.", 0, ""},
       false},
      {"a failed translation: translationFailed and the prefix translation",
       16000,
       "我们",
       {},
       retired,
       "我们走吧",
       false,
       true,
       1,
       {"final|你好。我们走吧|Hello.|你好。|Hello.|a||false"},
       {"stream 我们走吧"},
       SessionSegment{0, "你好。我们走吧", "Hello.", 0, ""},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    w.skip_same_language = c.skip;
    w.translation.set_failing(c.translation_fails);
    if (c.decode) {
      w.decoder.push(*c.decode);
    } else {
      w.decoder.push_failure();
    }
    FinalizeJob job;
    job.app = w.app.handle();
    job.runtime = state::make_runtime_state();
    job.commit = std::make_shared<SharedCommitState>();
    job.commit->state = c.commit;
    job.language_pair = "zh-en";
    job.latest_text = c.latest;
    job.segment_id = next_seg();
    job.segment_start_ms = 1700000000500;
    job.audio.assign(c.samples, 1000);
    job.engine = settings::SttProvider::Qwen3Asr;
    job.carry = c.carry;
    const uint64_t id = job.segment_id;
    finalize_segment(std::move(job), w.env());
    w.settle();
    EXPECT_EQ(w.decoder.calls(), c.decodes);
    if (c.decodes > 0) {
      EXPECT_EQ(w.decoder.call_log()[0].first, settings::SttProvider::Qwen3Asr);
    }
    EXPECT_EQ(w.updates(), c.want_updates);
    EXPECT_EQ(w.translation.calls(), c.want_translations);
    EXPECT_EQ(FINALIZING_TRANSLATIONS.load(), 0u);
    const auto stored = w.stored(id);
    if (c.want_stored) {
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->source, c.want_stored->source);
      EXPECT_EQ(stored->translated, c.want_stored->translated);
      EXPECT_EQ(stored->started_at, 1700000000500u);
      // The row reached the session file too.
      auto on_disk = load_session_from_disk(w.app.handle(), "1700000000000");
      ASSERT_TRUE(on_disk);
      ASSERT_EQ(on_disk->segments.size(), 1u);
      EXPECT_EQ(on_disk->segments[0].source, c.want_stored->source);
    } else {
      EXPECT_FALSE(stored);
    }
    EXPECT_EQ(w.emitter->texts(TRANSLATE_ERROR_EVENT),
              c.want_error ? Strings{"translationFailed"} : Strings{});
    EXPECT_EQ(w.dbg_with("TRANSLATE-FINAL failed").size(), c.want_error ? 1u : 0u);
    // The final update closed the segment.
    EXPECT_FALSE(PassWorld::open(id));
  }
}

TEST(FinalizePassTest, NothingToShowClosesTheSegmentWithoutAnUpdate) {
  PassWorld w;
  w.decoder.push(", .");
  const uint64_t id = next_seg();
  const uint64_t later = next_seg();
  // The final of a later segment waits for this one; the silent close lets it out.
  TranslateUpdate held;
  held.id = later;
  held.status = UpdateStatus::Final;
  held.source = "later";
  emit_update(w.app.handle(), held);
  ASSERT_EQ(w.updates(), Strings{});
  FinalizeJob job;
  job.app = w.app.handle();
  job.commit = std::make_shared<SharedCommitState>();
  job.language_pair = "zh-en";
  job.segment_id = id;
  job.audio.assign(16000, 1000);
  finalize_segment(std::move(job), w.env());
  w.settle();
  EXPECT_EQ(w.dbg_with("FINALIZE-EMPTY"), Strings{"FINALIZE-EMPTY id=" + std::to_string(id) + " pcm=16000"});
  EXPECT_FALSE(PassWorld::open(id));
  EXPECT_FALSE(PassWorld::open(later));
  EXPECT_EQ(w.updates(), Strings{"final|later||||||false"});
  EXPECT_FALSE(w.stored(id));
}

// A segment cut where its decode finds nothing after the window was shown a row for it (a cut at the
// length cap, a row of a letter or two): the row goes from the window and from the stored session.
TEST(FinalizePassTest, NothingToShowAfterARowWentOutDiscardsTheRow) {
  PassWorld w;
  w.decoder.push(", .");
  const uint64_t id = next_seg();
  upsert_session_segment(id, "o", "", w.epoch_ms());
  TranslateUpdate shown;
  shown.id = id;
  shown.status = UpdateStatus::PartialSource;
  shown.source = "o";
  emit_update(w.app.handle(), shown);
  ASSERT_TRUE(w.stored(id));
  FinalizeJob job;
  job.app = w.app.handle();
  job.commit = std::make_shared<SharedCommitState>();
  job.language_pair = "zh-en";
  job.segment_id = id;
  job.latest_text = "o";
  job.audio.assign(16000, 1000);
  finalize_segment(std::move(job), w.env());
  w.settle();
  EXPECT_EQ(w.dbg_with("FINALIZE-EMPTY"), Strings{"FINALIZE-EMPTY id=" + std::to_string(id) + " pcm=16000"});
  EXPECT_EQ(w.updates(), (Strings{"partial-source|o||||||false", "discarded|||||||false"}));
  EXPECT_FALSE(PassWorld::open(id));
  EXPECT_FALSE(w.stored(id));
}

TEST(FinalizePassTest, ASuccessfulTranslationIsLoggedWithItsLengths) {
  PassWorld w;
  w.decoder.push("你好");
  FinalizeJob job = w.second_of_speech();
  finalize_segment(std::move(job), w.env());
  w.settle();
  EXPECT_TRUE(w.emitter->logged("Translated: src=2ch tr=5ch"))
      << testing::PrintToString(w.emitter->log_lines());
}

// A finished segment hands what it freed back to the system, once, when its final update is out.
TEST(FinalizePassTest, AFinishedSegmentGivesItsMemoryBack) {
  PassWorld w;
  w.decoder.push("你好");
  PassEnv env = w.env();
  std::atomic<int> given{0};
  std::string last_status;  // of the last update out when it gave back
  env.give_back = [&] {
    ++given;
    const auto updates = w.emitter->payloads(TRANSLATE_UPDATE_EVENT);
    if (!updates.empty()) last_status = updates.back().at("status").get<std::string>();
  };
  FinalizeJob job = w.second_of_speech();
  finalize_segment(std::move(job), env);
  w.settle();
  EXPECT_EQ(given.load(), 1);
  EXPECT_EQ(last_status, "final");
}

TEST(FinalizePassTest, NoPartialTranslationStartsWhileAFinalTranslationStreams) {
  PassWorld w;
  w.decoder.push("你好");
  auto hold = std::make_shared<Gate>();
  w.translation.hold_until(hold);
  FinalizeJob job;
  job.language_pair = "zh-en";
  job.segment_id = next_seg();
  job.audio.assign(16000, 1000);
  std::atomic<bool> row_in_flight{false};
  EXPECT_TRUE(claim_partial_translation(row_in_flight));
  row_in_flight = false;
  finalize_segment(std::move(job), w.env());
  ASSERT_TRUE(w.translation.wait_entered(1));
  EXPECT_EQ(FINALIZING_TRANSLATIONS.load(), 1u);
  EXPECT_FALSE(claim_partial_translation(row_in_flight));
  EXPECT_FALSE(row_in_flight.load());
  hold->open();
  w.settle();
  EXPECT_EQ(FINALIZING_TRANSLATIONS.load(), 0u);
  EXPECT_TRUE(claim_partial_translation(row_in_flight));
  EXPECT_FALSE(claim_partial_translation(row_in_flight));  // one per row
}

// ---- the throttle
// ------------------------------------------------------------------------------------------

TEST(ThrottleTest, DropsACallWithin120MsOfTheLastOneThatWentOut) {
  runtime::ManualClock clock;
  Strings out;
  auto cb = throttled(PARTIAL_INTERVAL, clock, [&](std::string_view p) { out.emplace_back(p); });
  const std::vector<std::pair<int, std::string>> calls = {{0, "a"},   {119, "b"}, {120, "c"}, {200, "d"},
                                                          {239, "e"}, {240, "f"}, {600, "g"}};
  int at = 0;
  for (const auto& [t, text] : calls) {
    clock.advance(std::chrono::milliseconds(t - at));
    at = t;
    cb(text);
  }
  // "d" is 80 ms after "c", which went out; "f" is 120 ms after "c".
  EXPECT_EQ(out, (Strings{"a", "c", "f", "g"}));
}

TEST(ThrottleTest, TheRowFormDropsPartialsOfARowThatMovedOn) {
  struct Case {
    std::string name;
    bool moved;    // the current-segment cell holds another id
    bool closing;  // the segment is closing
    Strings want;
  };
  const std::vector<Case> cases = {
      {"the open row: joined after the confirmed translation",
       false,
       false,
       {"partial||Hello. Bye||Hello.|a||false"}},
      {"another segment is current", true, false, {}},
      {"the segment is closing", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    auto ctx = w.context(0);
    ctx->confirmed_translation.set("Hello.");
    const uint64_t id = ctx->segment();
    auto closing = std::make_shared<std::atomic<bool>>(c.closing);
    auto cb = throttled_row(w.app.handle(), ctx, id, closing, "a", w.env());
    if (c.moved) ctx->current_segment->store(id + 1);
    cb("bye");
    EXPECT_EQ(w.updates(), c.want);
    // A dropped partial still counts as the last emission: the next one within 120 ms goes nowhere.
    ctx->current_segment->store(id);
    closing->store(false);
    w.emitter->clear();
    w.clock.advance(119ms);
    cb("again");
    EXPECT_EQ(w.updates(), Strings{});
  }
}

TEST(ThrottleTest, TheFinalFormSendsThePartialUnchangedWithTheCommittedTexts) {
  PassWorld w;
  auto cb = throttled_final(w.app.handle(), 7, "已说", "said", "b", w.env());
  cb("bye");
  cb("dropped");
  w.clock.advance(120ms);
  cb("bye now");
  EXPECT_EQ(w.updates(), (Strings{"partial||bye|已说|said|b||false", "partial||bye now|已说|said|b||false"}));
}

// ---- the decode gate
// ---------------------------------------------------------------------------------------

TEST(PassGateTest, PassesOfTwoSegmentsNeverDecodeAtOnce) {
  PassWorld w;
  auto hold = std::make_shared<Gate>();
  w.decoder.push("我们", hold);
  w.decoder.push("你好");
  auto first = w.context(16000);
  first->confirm_running = true;
  trigger_confirm(w.app.handle(), first, w.env());
  ASSERT_TRUE(testing_support::eventually([&] { return w.decoder.active() == 1; }));
  FinalizeJob job;
  job.language_pair = "zh-en";
  job.segment_id = next_seg();
  job.audio.assign(16000, 1000);
  finalize_segment(std::move(job), w.env());
  // The finalize pass of the other segment queues on the gate instead of decoding beside the confirm pass.
  EXPECT_TRUE(testing_support::eventually([&] { return w.gate->waiting() == 1 || w.decoder.active() == 2; }));
  EXPECT_EQ(w.gate->waiting(), 1u);
  EXPECT_EQ(w.decoder.active(), 1);
  hold->open();
  w.settle();
  EXPECT_EQ(w.decoder.calls(), 2u);
  EXPECT_EQ(w.decoder.max_active(), 1);
  EXPECT_FALSE(w.gate->held());
}

TEST(PassGateTest, ACancelledRetireStillClearsItsTail) {
  PassWorld w;
  // A gate whose runner drops every job: the pass waiting for the permit is cancelled.
  auto cancelling = DecodeGate::make([](std::function<void()>) {});
  PassEnv env = w.env();
  env.gate = cancelling.get();
  auto ctx = w.context(0);
  ctx->retire.in_flight = true;
  ctx->retire.text = "我们走吧";
  spawn_retire(w.app.handle(), ctx, std::vector<int16_t>(16000, 1000), "", "", env);
  w.settle();
  EXPECT_EQ(ctx->retiring_tail(), "");
  EXPECT_FALSE(ctx->retiring());
  EXPECT_EQ(w.decoder.calls(), 0u);
  EXPECT_EQ(w.updates(), Strings{});

  // The same for a confirm pass: a dropped round gives the context back.
  auto other = w.context(16000);
  other->confirm_running = true;
  trigger_confirm(w.app.handle(), other, env);
  w.settle();
  EXPECT_FALSE(other->confirm_running.load());
}

}  // namespace
}  // namespace translate
