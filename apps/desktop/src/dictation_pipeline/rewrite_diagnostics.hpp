// The diagnostic records of one model rewrite, as they are written into a dictation's recording metadata:
// the gate's verdict on a text, each rejected block of a block-wise rewrite, and each homophone edit. Their
// JSON keys come in a fixed order, the order the readers of that metadata expect.
//
// Thread rules: plain values; building and writing them touches nothing shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/homophone.hpp"
#include "voxquill/json.hpp"
#include "voxquill/polish.hpp"

namespace dictation_pipeline {

// {"admits", "lengthOk", "provenanceOk", "answerOk", "sourced", "provenanceLen", "inputChars", "outputChars"}
struct GateVerdictDiagnostic {
  bool admits = false;
  bool length_ok = false;
  bool provenance_ok = false;
  bool answer_ok = false;
  uint64_t sourced = 0;
  uint64_t provenance_len = 0;
  uint64_t input_chars = 0;   // characters of the text the model was given
  uint64_t output_chars = 0;  // characters of its answer

  static GateVerdictDiagnostic from(const polish::GateVerdict& verdict, std::string_view input,
                                    std::string_view output);
  bool operator==(const GateVerdictDiagnostic&) const = default;
};

// {"input", "raw", "gate"}: one rejected block.
struct RewriteBlockDiagnostic {
  std::string input;
  std::string raw;
  GateVerdictDiagnostic gate;
  bool operator==(const RewriteBlockDiagnostic&) const = default;
};

// {"from", "to", "kind"}: one homophone edit; the kind by its stored name ("homophone", "reverted", ...).
struct HomophoneEditDiagnostic {
  std::string from;
  std::string to;
  std::string kind;

  static HomophoneEditDiagnostic from_edit(const homophone::HomophoneEdit& edit);
  bool operator==(const HomophoneEditDiagnostic&) const = default;
};

// What the rewrite itself records: the model's raw reply, the rejected blocks and the whole-text verdict.
// {"rewriteRaw", "rewriteBlocks", "rewriteGate"}; a missing reply or verdict is written as null.
struct RewriteDiagnostics {
  std::optional<std::string> rewrite_raw;
  std::vector<RewriteBlockDiagnostic> rewrite_blocks;
  std::optional<GateVerdictDiagnostic> rewrite_gate;
  bool operator==(const RewriteDiagnostics&) const = default;
};

}  // namespace dictation_pipeline

template <>
struct vq::json::Codec<dictation_pipeline::GateVerdictDiagnostic> {
  static vq::json::Value write(const dictation_pipeline::GateVerdictDiagnostic& d);
};
template <>
struct vq::json::Codec<dictation_pipeline::RewriteBlockDiagnostic> {
  static vq::json::Value write(const dictation_pipeline::RewriteBlockDiagnostic& d);
};
template <>
struct vq::json::Codec<dictation_pipeline::HomophoneEditDiagnostic> {
  static vq::json::Value write(const dictation_pipeline::HomophoneEditDiagnostic& d);
};
template <>
struct vq::json::Codec<dictation_pipeline::RewriteDiagnostics> {
  static vq::json::Value write(const dictation_pipeline::RewriteDiagnostics& d);
};
