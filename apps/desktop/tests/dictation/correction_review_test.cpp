#include "dictation/dictation_flow/correction_review.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/commands/commands.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/dictation_flow/install_testing.hpp"
#include "persist/state/runtime_state.hpp"
#include "test_support.hpp"

namespace dictation_pipeline {
namespace {

using namespace std::chrono_literals;
using vq::json::Value;

const std::string TEXT = "call pel lorin today";  // the suspect "pel lorin" is bytes 5..14
const std::vector<corrections::CandidateSuggestion> SUSPECTS = {{"pel lorin", "Pellorin", 5, 14}};

std::string error_of(const vq::Result<void>& r) { return r ? "" : r.error().message(); }

// One review run on its own thread, the test playing the overlay on the manual clock.
class CorrectionReviewTest : public ::testing::Test {
 protected:
  void SetUp() override { dismiss_correction_review(); }
  void TearDown() override {
    dismiss_correction_review();
    if (runner.joinable()) runner.join();
  }

  // Starts the review and returns its nonce once the event is out.
  uint64_t open(std::optional<std::string> bundle = std::nullopt, ReviewedText before = {TEXT, TEXT}) {
    std::promise<uint64_t> emitted;
    auto got = emitted.get_future();
    ReviewEnv env;
    env.clock = &clock;
    env.emit = [&emitted, this](const Value& payload) {
      payloads.push_back(payload);
      emitted.set_value(payload["nonce"].get<uint64_t>());
    };
    env.remember = [this](const ReviewRule& rule) {
      remembered.push_back(rule);
      return vq::Result<void>{};
    };
    runner = std::thread([this, env, bundle, before] {
      result.set_value(run_correction_review(before, SUSPECTS, bundle, env));
    });
    return got.get();
  }

  // The review's answer; fails the test when it is not there within a few real seconds.
  ReviewedText finished() {
    auto f = result.get_future();
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    runner.join();
    return f.get();
  }

  // Advances the clock once the review waits on it.
  void step(runtime::Duration d) {
    ASSERT_TRUE(clock.wait_parked(1));
    clock.advance(d);
  }

  // Waits (a few real seconds at most) until the review's wait ends at `deadline`.
  void await_deadline(runtime::TimePoint deadline) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (clock.next_deadline() != deadline && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    ASSERT_EQ(clock.next_deadline(), deadline);
  }

  runtime::ManualClock clock;
  std::thread runner;
  std::promise<ReviewedText> result;
  std::vector<Value> payloads;
  std::vector<ReviewRule> remembered;
  // The overlay the test plays is listening.
  std::optional<ReviewViewRegistration> view{std::in_place};
};

CorrectionReviewResolution fix(uint64_t nonce, std::string action, uint64_t start = 5, uint64_t end = 14,
                               std::optional<std::string> replacement = " Pellorin ") {
  return {nonce, std::move(action), start, end, std::move(replacement)};
}

TEST_F(CorrectionReviewTest, AClaimedReviewIsAnsweredAndTheEventCarriesTheSuspects) {
  const uint64_t nonce = open(std::string("net.example.mail"));
  EXPECT_EQ(
      vq::json::to_compact(payloads.at(0)),
      R"({"nonce":)" + std::to_string(nonce) +
          R"(,"text":"call pel lorin today","suspects":[{"start":5,"end":14,"observed":"pel lorin","candidate":"Pellorin"}]})");
  EXPECT_EQ(error_of(claim_correction_review(nonce + 1)), "stale correction review");
  EXPECT_EQ(error_of(claim_correction_review(nonce)), "");
  EXPECT_EQ(error_of(claim_correction_review(nonce)), "");  // a second claim is harmless
  step(1900ms);  // past the claim window: a claimed review waits on
  EXPECT_EQ(error_of(resolve_correction_review(fix(nonce + 1, "app"))), "stale correction review");
  EXPECT_EQ(error_of(resolve_correction_review(fix(nonce, "app"))), "");
  const ReviewedText out = finished();
  EXPECT_EQ(out.text, "call Pellorin today");
  EXPECT_EQ(out.unrewritten, "call Pellorin today");
  ASSERT_EQ(remembered.size(), 1u);
  EXPECT_EQ(remembered[0], (ReviewRule{"pel lorin", "Pellorin", false, "net.example.mail"}));
  EXPECT_EQ(error_of(resolve_correction_review(fix(nonce, "once"))), "no active correction review");
}

TEST_F(CorrectionReviewTest, AnUnclaimedReviewExpiresAfterTheClaimWindowButAnEarlyResolutionCounts) {
  uint64_t nonce = open();
  step(1800ms);
  EXPECT_EQ(finished().text, TEXT);
  EXPECT_EQ(error_of(claim_correction_review(nonce)), "no active correction review");

  result = {};
  nonce = open();
  EXPECT_EQ(error_of(resolve_correction_review(fix(nonce, "global"))), "");
  const ReviewedText out = finished();
  EXPECT_EQ(out.text, "call Pellorin today");
  ASSERT_EQ(remembered.size(), 1u);
  EXPECT_EQ(remembered[0], (ReviewRule{"pel lorin", "Pellorin", true, std::nullopt}));
}

// Before the windows exist, or with the overlay closed, nobody can claim a review: it is skipped at once
// with one debug line, and the paste does not wait out the claim window. With a view listening (the
// fixture's), the same review waits for its claim as above.
TEST_F(CorrectionReviewTest, WithoutAListeningOverlayViewTheReviewIsSkippedAtOnce) {
  view.reset();
  EXPECT_FALSE(review_view_registered());
  std::vector<std::string> dbg;
  ReviewEnv env;
  env.clock = &clock;
  env.emit = [this](const Value& payload) { payloads.push_back(payload); };
  env.dbg = [&dbg](std::string_view line) { dbg.emplace_back(line); };
  const runtime::TimePoint before = clock.now();
  // On this thread: a review that waited would never return, since nothing moves the clock.
  auto answer = std::async(std::launch::async, [&] {
    return run_correction_review({TEXT, TEXT}, SUSPECTS, std::nullopt, env).text;
  });
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the review waited for a claim";
  EXPECT_EQ(answer.get(), TEXT);
  EXPECT_EQ(clock.now(), before);
  EXPECT_TRUE(payloads.empty());
  EXPECT_EQ(dbg, std::vector<std::string>{std::string(REVIEW_SKIPPED_LINE)});
  EXPECT_EQ(error_of(claim_correction_review(CORRECTION_NONCE.load() - 1)), "no active correction review");

  // A second view registered and gone again leaves the first's registration standing.
  view.emplace();
  { ReviewViewRegistration other; }
  EXPECT_TRUE(review_view_registered());
}

TEST_F(CorrectionReviewTest, AClaimedReviewIsGivenUpAfterSixtySecondsOrWhenDismissed) {
  uint64_t nonce = open();
  const runtime::TimePoint claimed_at = clock.now();
  ASSERT_EQ(error_of(claim_correction_review(nonce)), "");
  await_deadline(claimed_at + 60s);
  step(59s);
  step(1s);
  EXPECT_EQ(finished().text, TEXT);
  EXPECT_EQ(error_of(resolve_correction_review(fix(nonce, "once"))), "no active correction review");

  result = {};
  nonce = open();
  ASSERT_EQ(error_of(claim_correction_review(nonce)), "");
  ASSERT_TRUE(clock.wait_parked(1));
  EXPECT_TRUE(dismiss_correction_review());  // a force reset
  EXPECT_EQ(finished().text, TEXT);
  EXPECT_TRUE(remembered.empty());

  // With the dictation flow installed, cancelling the recording ends the claimed review the same way.
  dictation_flow::install_dictation_flow();
  result = {};
  nonce = open();
  ASSERT_EQ(error_of(claim_correction_review(nonce)), "");
  ASSERT_TRUE(clock.wait_parked(1));
  control::cancel_active_recording(state::make_runtime_state(), nullptr, "cancelled");
  dictation_flow::reset_dictation_flow_for_tests();
  EXPECT_EQ(finished().text, TEXT);
  EXPECT_EQ(error_of(resolve_correction_review(fix(nonce, "once"))), "no active correction review");
  EXPECT_TRUE(remembered.empty());
}

TEST(CorrectionReviewApplyTest, OnlyAKnownActionOnAWholeCharacterSpanWithARealReplacementChangesTheText) {
  const ReviewedText before{"写 pel lorin 吧", "写 pel lorin 吧"};  // "写" is bytes 0..3
  const struct {
    const char* name;
    CorrectionReviewResolution resolution;
    std::string text;
    bool rule;
  } cases[] = {
      {"app span", fix(1, "app", 4, 13, "Pellorin"), "写 Pellorin 吧", true},
      {"empty span inserts", fix(1, "once", 3, 3, "X"), "写X pel lorin 吧", false},
      {"end past the text", fix(1, "once", 4, 99, "X"), before.text, false},
      {"start after end", fix(1, "once", 9, 4, "X"), before.text, false},
      {"inside a character", fix(1, "global", 1, 13, "X"), before.text, false},
      {"spaces only", fix(1, "global", 4, 13, "   "), before.text, false},
      {"no replacement", fix(1, "app", 4, 13, std::nullopt), before.text, false},
      {"dismiss", fix(1, "dismiss", 4, 13, "X"), before.text, false},
      {"action is exact", fix(1, "Once", 4, 13, "X"), before.text, false},
  };
  for (const auto& c : cases) {
    const AppliedResolution a = apply_resolution(before, c.resolution, std::string("net.example.mail"));
    EXPECT_EQ(a.result.text, c.text) << c.name;
    EXPECT_EQ(a.rule.has_value(), c.rule) << c.name;
  }
}

TEST(CorrectionReviewApplyTest, AnAppFixWithoutALandingApplicationAppliesOnceAndStoresNothing) {
  const ReviewedText before{"call pel lorin", "call pel lorin"};
  for (const std::optional<std::string>& bundle :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    const AppliedResolution a = apply_resolution(before, fix(1, "app", 5, 14, "Pellorin"), bundle);
    EXPECT_EQ(a.result.text, "call Pellorin");
    EXPECT_FALSE(a.rule);
  }
}

TEST(CorrectionReviewCommandsTest, ResolutionsAreReadStrictlyAsObjectsOrArraysBeforeTheHandlerRuns) {
  dismiss_correction_review();
  const commands::CommandTable table = commands::default_command_table();
  commands::Context overlay;  // the review's commands serve the overlay
  overlay.window = "overlay";
  auto call = [&](const char* name, const char* args) {
    std::optional<commands::Answer> out;
    commands::dispatch_command(table,
                               {name, *vq::json::parse(args), overlay, [&](commands::Answer a) { out = a; }});
    return out ? (*out ? std::string("null") : out->error().dump()) : std::string("unknown");
  };
  // Well-formed: the handler runs and finds no open review.
  for (const char* ok :
       {R"({"resolution": {"nonce": 3, "action": "once", "start": 0, "end": 1, "extra": 1}})",
        R"({"resolution": [3, "once", 0, 1, null]})", R"({"resolution": [3, "app", 0, 1]})"}) {
    EXPECT_EQ(call("resolve_correction_review", ok), R"("no active correction review")") << ok;
  }
  for (const char* bad : {R"({"resolution": {"nonce": 3, "action": "once", "start": 0}})",
                          R"({"resolution": {"nonce": -3, "action": "once", "start": 0, "end": 1}})",
                          R"({"resolution": {"nonce": 3.5, "action": "once", "start": 0, "end": 1}})",
                          R"({"resolution": [3, "once", 0, 1, null, 9]})", R"({"resolution": "3"})"}) {
    const std::string answer = call("resolve_correction_review", bad);
    EXPECT_NE(answer.find("invalid argument `resolution`"), std::string::npos) << bad << " -> " << answer;
  }
  EXPECT_EQ(call("claim_correction_review", R"({"nonce": 1})"), R"("no active correction review")");
}

}  // namespace
}  // namespace dictation_pipeline
