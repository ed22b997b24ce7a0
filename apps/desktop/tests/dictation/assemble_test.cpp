#include "dictation/dictation_flow/assemble.hpp"

#include <gtest/gtest.h>

namespace dictation_pipeline {
namespace {

using agent::RewriteOutcome;

SegmentResult piece(std::string raw, std::string cleaned, std::string text, bool planned = false,
                    RewriteOutcome outcome = RewriteOutcome::Disabled,
                    std::optional<std::string> rules = {}) {
  SegmentResult s;
  s.raw = std::move(raw);
  s.cleaned = std::move(cleaned);
  s.text = std::move(text);
  s.planned = planned;
  s.outcome = outcome;
  s.rules_text = std::move(rules);
  s.rewrite_ms = 40;
  return s;
}

SegmentResult planned(RewriteOutcome outcome) { return piece("a", "a", "a", true, outcome); }

TEST(AssembleTest, TheOutcomeIsASuccessOnlyWhenAPlannedPieceSucceeded) {
  const auto S = RewriteOutcome::Success, G = RewriteOutcome::GateRejected, T = RewriteOutcome::Timeout,
             F = RewriteOutcome::ModelFailed, D = RewriteOutcome::Disabled;
  const struct {
    std::vector<SegmentResult> pieces;
    RewriteOutcome outcome;
  } cases[] = {
      {{piece("a", "a", "a")}, D},
      {{planned(S), planned(G)}, S},  // one accepted, one rejected
      {{planned(G), planned(G)}, G},
      {{planned(T)}, T},  // a timed-out rewrite is no success
      {{planned(G), planned(F)}, F},
      {{planned(F), planned(T), piece("a", "a", "a")}, T},  // the last planned piece's outcome
  };
  for (const auto& c : cases) {
    const AssembledRewrite a = assemble_pieces(c.pieces, 0);
    EXPECT_EQ(a.outcome, c.outcome) << agent::outcome_name(c.outcome);
    EXPECT_EQ(a.planned, c.outcome != D);
  }
}

TEST(AssembleTest, ASpaceTheTranscriptHadBetweenPiecesIsKeptInEveryFieldButNotNextToChinese) {
  const struct {
    const char* name;
    std::vector<SegmentResult> pieces;
    std::string raw, cleaned, text, unrewritten;
  } cases[] = {
      {"Latin pieces, polished without the space",
       {piece("hello there.", "hello there.", "Hello there.", true, RewriteOutcome::Success, "Hello there."),
        piece(" how are you", "how are you", "How are you?")},
       "hello there. how are you",
       "hello there. how are you",
       "Hello there. How are you?",
       "Hello there. How are you?"},
      {"letters meeting without any space in the raw texts",
       {piece("see", "see", "See"), piece("you", "you", "you.")},
       "see you",
       "see you",
       "See you.",
       "See you."},
      {"a Chinese side takes no space",
       {piece("你好。 ", "你好。", "你好。"), piece("我们 meet", "我们 meet", "我们 meet")},
       "你好。 我们 meet",
       "你好。我们 meet",
       "你好。我们 meet",
       "你好。我们 meet"},
      {"Chinese and then Latin",
       {piece("开会 ", "开会", "开会"), piece("ok", "ok", "OK")},
       "开会 ok",
       "开会ok",
       "开会OK",
       "开会OK"},
      {"no space in the transcript, none put in",
       {piece("hello", "hello", "Hello"), piece(",world", ",world", ",world")},
       "hello,world",
       "hello,world",
       "Hello,world",
       "Hello,world"},
  };
  for (const auto& c : cases) {
    const AssembledRewrite a = assemble_pieces(c.pieces, 0);
    EXPECT_EQ(a.raw, c.raw) << c.name;
    EXPECT_EQ(a.cleaned, c.cleaned) << c.name;
    EXPECT_EQ(a.text, c.text) << c.name;
    EXPECT_EQ(a.unrewritten, c.unrewritten) << c.name;
  }
}

TEST(AssembleTest, TheTailGivesModelAndTimeAndTheLastDiagnosedPieceItsDiagnostics) {
  SegmentResult first = piece("one", "one", "One.", true, RewriteOutcome::Success, "One");
  first.diagnostics = rewrite_diagnostics::RewriteDiagnostics{"first reply", {}, std::nullopt};
  first.homophone_edits = {{"a", "b", homophone::HomophoneEditKind::Repair}};
  SegmentResult tail = piece(" two", "two", "two");
  tail.model = "";
  const AssembledRewrite unplanned_tail = assemble_pieces(std::vector{first, tail}, 300);
  EXPECT_EQ(unplanned_tail.diagnostics->rewrite_raw, "first reply");
  EXPECT_FALSE(unplanned_tail.rewrite_ms);
  EXPECT_EQ(unplanned_tail.unrewritten, "One two");  // the rule text, or the text where a piece has none
  EXPECT_EQ(unplanned_tail.homophone_edits.size(), 1u);

  tail.planned = true;
  tail.model = "qwen35_2b";
  tail.outcome = RewriteOutcome::GateRejected;
  tail.diagnostics = rewrite_diagnostics::RewriteDiagnostics{"tail reply", {}, std::nullopt};
  const AssembledRewrite planned_tail = assemble_pieces(std::vector{first, tail}, 300);
  EXPECT_EQ(planned_tail.diagnostics->rewrite_raw, "tail reply");
  EXPECT_EQ(planned_tail.rewrite_ms, 340u);
  EXPECT_EQ(planned_tail.model, "qwen35_2b");
  EXPECT_TRUE(planned_tail.changed);
}

TEST(AssembleTest, TheRecordingGetsTheDiagnosticsItHoldsAndNoKeysForWhatIsAbsent) {
  rewrite_diagnostics::GateVerdictDiagnostic verdict{true, true, false, true, 3, 4, 5, 6};
  const struct {
    const char* name;
    std::optional<rewrite_diagnostics::RewriteDiagnostics> diagnostics;
    bool raw, gate, blocks;
  } cases[] = {
      {"none", std::nullopt, false, false, false},
      {"reply only", rewrite_diagnostics::RewriteDiagnostics{"reply", {}, std::nullopt}, true, false, false},
      {"verdict and blocks",
       rewrite_diagnostics::RewriteDiagnostics{"reply", {{"in", "out", verdict}}, verdict}, true, true, true},
  };
  for (const auto& c : cases) {
    SegmentResult tail = piece("a", "a", "a", true, RewriteOutcome::GateRejected);
    tail.model = " ";
    tail.diagnostics = c.diagnostics;
    tail.homophone_edits = {{"from", "to", homophone::HomophoneEditKind::Repair}};
    recordings::RecordingMetadata m;
    fill_rewrite_metadata(assemble_pieces(std::vector{tail}, 0), m);
    const vq::json::Value json = vq::json::write(m);
    EXPECT_EQ(json.contains("rewriteRaw") && !json["rewriteRaw"].is_null(), c.raw) << c.name;
    EXPECT_EQ(json.contains("rewriteGate") && !json["rewriteGate"].is_null(), c.gate) << c.name;
    EXPECT_EQ(json.contains("rewriteBlocks") && !json["rewriteBlocks"].is_null(), c.blocks) << c.name;
    EXPECT_FALSE(json.contains("rewriteModel") && !json["rewriteModel"].is_null()) << c.name;  // blank model
    EXPECT_EQ(json["rewriteOutcome"], "gate-rejected");
    EXPECT_EQ(vq::json::to_compact(json["homophoneEdits"]), R"([{"from":"from","to":"to","kind":"repair"}])");
  }
}

}  // namespace
}  // namespace dictation_pipeline
