#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "polish/agent/agent.hpp"
#include "polish/agent/rules_polish.hpp"
#include "polish/local_llm/local_model.hpp"
#include "test_http_server.hpp"
#include "voxquill/unicode.hpp"

namespace {

using namespace std::chrono_literals;
using agent::RewriteOutcome;
using local_llm::PolishProgress;
using local_llm::PolishResult;
using model_state::ModelState;
using testing_support::Gate;
using testing_support::TestHttpServer;

// The local model as the orchestration sees it, scripted: its states in turn (the last one stays), and the
// work each polish does on a worker of a pool that runs on the test's manual clock. Sentence chunks and the
// joining of pieces are the real ones.
class ScriptedLocal final : public local_llm::LocalModel {
 public:
  struct Call {
    std::string text;
    uint8_t level;
    std::string prompt;
  };
  using Job = std::function<vq::Result<PolishResult>(PolishProgress&)>;

  explicit ScriptedLocal(runtime::Clock& clock) : pool_(2, clock) {}
  ~ScriptedLocal() override { release->open(); }

  ModelState status() override {
    std::lock_guard lock(mutex_);
    ModelState s = states.front();
    if (states.size() > 1) states.erase(states.begin());
    return s;
  }
  local_llm::PolishFuture polish(std::string text, std::vector<lexicon::VocabularyTerm> /*vocabulary*/,
                                 uint8_t level, std::string system_prompt,
                                 std::shared_ptr<PolishProgress> progress) override {
    {
      std::lock_guard lock(mutex_);
      calls.push_back({text, level, system_prompt});
    }
    Job work = job;
    auto finished_gate = finished;
    return pool_.spawn_blocking([work, progress, finished_gate]() -> vq::Result<PolishResult> {
      struct Finish {
        std::shared_ptr<Gate> gate;
        ~Finish() { gate->open(); }
      } finish{finished_gate};
      return work(*progress);
    });
  }
  std::vector<std::string_view> polish_sentence_chunks(std::string_view text) override {
    return local_llm::polish_sentence_chunks(text);
  }
  void join_polish_chunks(std::string& accumulated, std::string_view piece) override {
    local_llm::join_polish_chunks(accumulated, piece);
  }
  bool ensure_variant_loaded(const app::AppHandle* /*app*/, std::string_view id) override {
    std::lock_guard lock(mutex_);
    loads.emplace_back(id);
    return true;
  }

  std::vector<Call> calls_made() {
    std::lock_guard lock(mutex_);
    return calls;
  }

  std::vector<ModelState> states{ModelState::ready()};
  Job job;
  std::vector<std::string> loads;
  std::shared_ptr<Gate> release = std::make_shared<Gate>();   // a job that waits for it
  std::shared_ptr<Gate> finished = std::make_shared<Gate>();  // opened when a job has ended

 private:
  std::mutex mutex_;
  std::vector<Call> calls;
  runtime::BlockingPool pool_;
};

// A job that holds its worker until the test releases it.
ScriptedLocal::Job held(std::shared_ptr<Gate> release, std::function<void(PolishProgress&)> before = {}) {
  return [release, before](PolishProgress& progress) -> vq::Result<PolishResult> {
    if (before) before(progress);
    release->wait();
    return PolishResult{"the late result", std::nullopt, {}};
  };
}

local_llm::RewriteDiagnostics local_diagnostics(bool admits) {
  local_llm::RewriteDiagnostics d;
  d.rewrite_raw = "raw reply";
  d.rewrite_blocks.push_back({"block in", "block raw", {false, true, false, true, 1, 2, 3, 4}});
  d.rewrite_gate = {admits, true, admits, true, 9, 10, 11, 12};
  return d;
}

class PolishTest : public ::testing::Test {
 protected:
  agent::PolishEnv env() {
    agent::PolishEnv e;
    e.polish_model_id = [this] {
      ++settings_reads;
      return model_id;
    };
    e.cloud_key = [](std::string_view) { return std::optional<std::string>("sk-orchestration"); };
    e.clock = &clock;
    e.local = &local;
    e.app_handle = [this]() -> const app::AppHandle* { return have_handle ? &handle : nullptr; };
    if (server) e.addresses = http::ServerAddresses::all_at(server->url());
    return e;
  }

  agent::RewriteResult run(std::string_view text, uint8_t level = 2,
                           std::optional<runtime::TimePoint> deadline = std::nullopt) {
    return agent::polish_transcript("cloud prompt", "local prompt", deadline, text, level, env());
  }

  // The rewrite on a thread of its own, for waits that the test ends by stepping the clock.
  struct Running {
    std::thread thread;
    std::atomic<bool> done{false};
    agent::RewriteResult result;
    agent::RewriteResult join() {
      thread.join();
      return result;
    }
  };
  std::unique_ptr<Running> start(agent::PolishEnv e, std::string text, uint8_t level,
                                 std::optional<runtime::TimePoint> deadline = std::nullopt) {
    auto r = std::make_unique<Running>();
    Running* raw = r.get();
    r->thread = std::thread([raw, e = std::move(e), text = std::move(text), level, deadline] {
      raw->result = agent::polish_transcript("cloud prompt", "local prompt", deadline, text, level, e);
      raw->done = true;
    });
    return r;
  }

  runtime::ManualClock clock;
  ScriptedLocal local{clock};
  std::string model_id = "qwen35_2b";
  int settings_reads = 0;
  app::AppHandle handle;
  bool have_handle = true;
  std::unique_ptr<TestHttpServer> server;
};

TEST_F(PolishTest, BlankTextReadsNothing) {
  agent::RewriteResult r = run(" \n\t \n");
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.model, "none");
  EXPECT_EQ(r.outcome, RewriteOutcome::Success);
  EXPECT_TRUE(r.homophone_edits.empty());
  EXPECT_FALSE(r.diagnostics);
  EXPECT_EQ(settings_reads, 0);
  EXPECT_TRUE(local.calls_made().empty());
}

TEST_F(PolishTest, NoTextModelGivesTheRulePolish) {
  for (const char* id : {"off", "mystery-model", ""}) {
    SCOPED_TRACE(id);
    model_id = id;
    agent::RewriteResult r = run("我很好,谢谢");
    EXPECT_EQ(r.outcome, RewriteOutcome::Disabled);
    EXPECT_EQ(r.text, "我很好\uFF0C谢谢\u3002");
    EXPECT_EQ(r.model, id);
  }
  EXPECT_TRUE(local.calls_made().empty());
}

TEST_F(PolishTest, CloudRepliesPassTheGateAndTheRulePolish) {
  model_id = "openai:gpt-4o-mini";
  struct Case {
    const char* name;
    uint8_t level;
    std::string transcript;
    std::string reply;
    RewriteOutcome outcome;
    std::string text;
  };
  // The reply is judged as the model wrote it, at either level: an answer stays an answer.
  const std::vector<Case> cases{
      {"a rewrite", 2, "今天天气很好我们去公园吧", "今天天气很好，我们去公园吧", RewriteOutcome::Success,
       "今天天气很好\uFF0C我们去公园吧\u3002"},
      {"an answer instead of a rewrite", 1, "what time does the meeting start tomorrow",
       "The meeting starts at ten tomorrow morning.", RewriteOutcome::GateRejected,
       "what time does the meeting start tomorrow."},
      {"an answer at the dictation level", 2, "what time does the meeting start tomorrow",
       "The meeting starts at ten tomorrow morning.", RewriteOutcome::GateRejected,
       "what time does the meeting start tomorrow."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server = std::make_unique<TestHttpServer>();
    server->on("POST", "/v1/chat/completions",
               TestHttpServer::Reply::events(
                   {{"data: {\"choices\":[{\"delta\":{\"content\":\"" + c.reply + "\"}}]}\n\n", nullptr},
                    {"data: [DONE]\n\n", nullptr}}));
    agent::RewriteResult r = run(c.transcript, c.level);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.model, "openai:gpt-4o-mini");
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_NE(server->requests()[0].body.find("cloud prompt"), std::string::npos);
    if (c.outcome == RewriteOutcome::GateRejected) {
      ASSERT_TRUE(r.diagnostics);
      EXPECT_EQ(r.diagnostics->rewrite_raw, c.reply);
      EXPECT_TRUE(r.diagnostics->rewrite_blocks.empty());
      ASSERT_TRUE(r.diagnostics->rewrite_gate);
      EXPECT_FALSE(r.diagnostics->rewrite_gate->admits);
      EXPECT_EQ(r.diagnostics->rewrite_gate->input_chars, vq::unicode::char_count(c.transcript));
      EXPECT_TRUE(r.homophone_edits.empty());
    } else {
      EXPECT_FALSE(r.diagnostics);
    }
  }
}

TEST_F(PolishTest, LocalModelNotReadyStartsNoWorker) {
  for (const auto& states :
       {std::vector<ModelState>{ModelState::downloaded()}, std::vector<ModelState>{ModelState::loading()},
        std::vector<ModelState>{ModelState::error("broken")}}) {
    local.states = states;
    agent::RewriteResult r = run("我很好");
    EXPECT_EQ(r.outcome, RewriteOutcome::ModelNotReady);
    EXPECT_EQ(r.text, "我很好\u3002");
  }
  // Ready at the first look, gone at the second.
  local.states = {ModelState::ready(), ModelState::loading()};
  EXPECT_EQ(run("我很好").outcome, RewriteOutcome::ModelFailed);
  EXPECT_TRUE(local.calls_made().empty());
}

TEST_F(PolishTest, FinishedLocalRewrites) {
  struct Case {
    const char* name;
    ScriptedLocal::Job job;
    RewriteOutcome outcome;
    std::string text;
    bool diagnostics;
  };
  const std::vector<Case> cases{
      {"accepted without diagnostics",
       [](PolishProgress&) -> vq::Result<PolishResult> {
         return PolishResult{"今天天气很好,我们去公园吧", std::nullopt, {}};
       },
       RewriteOutcome::Success, "今天天气很好\uFF0C我们去公园吧\u3002", false},
      {"accepted with diagnostics",
       [](PolishProgress&) -> vq::Result<PolishResult> {
         return PolishResult{"今天天气很好,我们去公园吧", local_diagnostics(true), {}};
       },
       RewriteOutcome::Success, "今天天气很好\uFF0C我们去公园吧\u3002", true},
      {"refused by its gate",
       [](PolishProgress&) -> vq::Result<PolishResult> {
         return PolishResult{"something else",
                             local_diagnostics(false),
                             {{"天", "田", homophone::HomophoneEditKind::Homophone}}};
       },
       RewriteOutcome::GateRejected, "今天天气很好我们去公园吧\u3002", true},
      {"an error", [](PolishProgress&) -> vq::Result<PolishResult> { return vq::fail("model not loaded"); },
       RewriteOutcome::ModelFailed, "今天天气很好我们去公园吧\u3002", false},
      {"a fault inside the worker",
       [](PolishProgress&) -> vq::Result<PolishResult> { throw std::runtime_error("bad alloc"); },
       RewriteOutcome::ModelFailed, "今天天气很好我们去公园吧\u3002", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    local.job = c.job;
    agent::RewriteResult r = run("今天天气很好我们去公园吧");
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.model, "qwen35_2b");
    EXPECT_TRUE(r.homophone_edits.empty());
    ASSERT_EQ(r.diagnostics.has_value(), c.diagnostics);
    if (c.diagnostics) {
      EXPECT_EQ(r.diagnostics->rewrite_raw, "raw reply");
      ASSERT_EQ(r.diagnostics->rewrite_blocks.size(), 1u);
      EXPECT_EQ(r.diagnostics->rewrite_blocks[0].input, "block in");
      EXPECT_EQ(r.diagnostics->rewrite_blocks[0].gate.output_chars, 4u);
      ASSERT_TRUE(r.diagnostics->rewrite_gate);
      EXPECT_EQ(r.diagnostics->rewrite_gate->admits, c.outcome == RewriteOutcome::Success);
      EXPECT_EQ(r.diagnostics->rewrite_gate->output_chars, 12u);
    }
  }
  auto calls = local.calls_made();
  ASSERT_EQ(calls.size(), cases.size());
  EXPECT_EQ(calls[0].text, "今天天气很好我们去公园吧");
  EXPECT_EQ(calls[0].level, 2);
  EXPECT_EQ(calls[0].prompt, "local prompt");
}

TEST_F(PolishTest, LocalTimeLimits) {
  std::string sentence45(44, 'a');
  sentence45 += '.';
  std::string sentence80(79, 'b');
  sentence80 += '.';
  struct Case {
    const char* name;
    std::string text;
    uint8_t level;
    std::optional<std::chrono::milliseconds> deadline_in;
    std::chrono::milliseconds limit;
  };
  const std::vector<Case> cases{
      {"100 characters at level 1", std::string(100, 'x'), 1, std::nullopt, 28s},
      {"10 characters", std::string(10, 'x'), 2, std::nullopt, 12s},
      {"two chunks at level 2", sentence45 + " " + sentence45, 2, std::nullopt, 34s},
      {"the same at level 1", sentence45 + " " + sentence45, 1, std::nullopt, 26s},
      {"400 characters in 5 chunks", sentence80 + sentence80 + sentence80 + sentence80 + sentence80, 2,
       std::nullopt, 45s},
      {"a deadline", std::string(100, 'x'), 2, 3s, 3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLocal model(clock);
    model.job = held(model.release);
    std::optional<runtime::TimePoint> deadline;
    if (c.deadline_in) deadline = clock.now() + *c.deadline_in;
    agent::PolishEnv e = env();
    e.local = &model;
    auto running = start(e, c.text, c.level, deadline);
    ASSERT_TRUE(clock.wait_parked(1));
    clock.advance(c.limit - 1ms);
    ASSERT_TRUE(clock.wait_parked(1));
    EXPECT_FALSE(running->done) << "gave up before the limit";
    clock.advance(1ms);
    agent::RewriteResult r = running->join();
    EXPECT_EQ(r.outcome, RewriteOutcome::Timeout);
    EXPECT_EQ(r.text, rules_polish::polish(c.text));
    EXPECT_TRUE(r.homophone_edits.empty());
    // The abandoned worker was never stopped: it goes on until it is done.
    model.release->open();
    EXPECT_TRUE(model.finished->wait());
  }
}

TEST_F(PolishTest, ExpiredLimitUsesTheFinishedBlocks) {
  const std::string text = "first we check the budget. then we visit the site. finally we sign it.";
  const std::string done_input = "first we check the budget. then we visit the site. ";
  struct Case {
    const char* name;
    uint64_t consumed;
    std::string polished;
    RewriteOutcome outcome;
    std::string result;
  };
  const std::vector<Case> cases{
      {"two of three blocks", done_input.size(), "first, we check the budget. then, we visit the site.",
       RewriteOutcome::Success, "first, we check the budget. then, we visit the site. finally we sign it."},
      {"no block", 0, "", RewriteOutcome::Timeout, text},
      {"a partial text the gate refuses", done_input.size(),
       "Sure! Here is a completely different answer about something else entirely, with extra words.",
       RewriteOutcome::Timeout, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLocal model(clock);
    auto blocks_done = std::make_shared<Gate>();
    model.job = held(model.release, [&c, blocks_done](PolishProgress& p) {
      {
        std::lock_guard lock(p.mutex);
        p.consumed_bytes = c.consumed;
        p.text = c.polished;
      }
      blocks_done->open();
    });
    agent::PolishEnv e = env();
    e.local = &model;
    auto running = start(e, text, 2);
    ASSERT_TRUE(blocks_done->wait());
    ASSERT_TRUE(clock.wait_parked(1));
    clock.advance(45s);
    agent::RewriteResult r = running->join();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.text, rules_polish::polish(c.result));
    EXPECT_FALSE(r.diagnostics);
    model.release->open();
    EXPECT_TRUE(model.finished->wait());
  }
}

TEST_F(PolishTest, APastDeadlineGivesUpAtOnce) {
  auto seen = std::make_shared<PolishProgress*>(nullptr);
  auto started = std::make_shared<Gate>();
  local.job = held(local.release, [seen, started](PolishProgress& p) {
    *seen = &p;
    started->open();
  });
  agent::RewriteResult r = run("我很好", 2, clock.now() - 1s);
  EXPECT_EQ(r.outcome, RewriteOutcome::Timeout);
  EXPECT_EQ(r.text, "我很好\u3002");
  EXPECT_EQ(local.calls_made().size(), 1u);
  // The polish that nobody waits for any more is marked, so a model that has not started it drops it.
  ASSERT_TRUE(started->wait());
  {
    std::lock_guard lock((*seen)->mutex);
    EXPECT_TRUE((*seen)->abandoned);
  }
  local.release->open();
  EXPECT_TRUE(local.finished->wait());
}

TEST_F(PolishTest, ReadableTranscriptLoadsTheLocalModelFirst) {
  local.job = [](PolishProgress&) -> vq::Result<PolishResult> {
    return PolishResult{"好的", std::nullopt, {}};
  };
  agent::RewriteResult r = agent::polish_readable_transcript("好的", env());
  EXPECT_EQ(r.outcome, RewriteOutcome::Success);
  EXPECT_EQ(local.loads, std::vector<std::string>{"qwen35_2b"});
  auto calls = local.calls_made();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].level, 1);
  EXPECT_EQ(calls[0].prompt, agent::local_correction_prompt());

  // Before start-up has stored the application handle nothing is loaded.
  have_handle = false;
  (void)agent::polish_readable_transcript("好的", env());
  EXPECT_EQ(local.loads.size(), 1u);

  // A cloud model is not loaded; its request carries the correction prompt.
  have_handle = true;
  model_id = "groq:openai/gpt-oss-20b";
  server = std::make_unique<TestHttpServer>();
  server->on("POST", "/openai/v1/chat/completions",
             TestHttpServer::Reply::events(
                 {{"data: {\"choices\":[{\"delta\":{\"content\":\"好的\"}}]}\n\n", nullptr},
                  {"data: [DONE]\n\n", nullptr}}));
  r = agent::polish_readable_transcript("好的", env());
  EXPECT_EQ(r.outcome, RewriteOutcome::Success);
  EXPECT_EQ(local.loads.size(), 1u);
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_NE(server->requests()[0].body.find("你是一个语音转写修正器。"), std::string::npos);
}

}  // namespace
