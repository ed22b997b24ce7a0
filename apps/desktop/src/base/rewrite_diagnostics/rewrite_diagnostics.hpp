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

namespace rewrite_diagnostics {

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

}  // namespace rewrite_diagnostics

template <>
struct vq::json::Codec<rewrite_diagnostics::GateVerdictDiagnostic> {
  static vq::json::Value write(const rewrite_diagnostics::GateVerdictDiagnostic& d);
};
template <>
struct vq::json::Codec<rewrite_diagnostics::RewriteBlockDiagnostic> {
  static vq::json::Value write(const rewrite_diagnostics::RewriteBlockDiagnostic& d);
};
template <>
struct vq::json::Codec<rewrite_diagnostics::HomophoneEditDiagnostic> {
  static vq::json::Value write(const rewrite_diagnostics::HomophoneEditDiagnostic& d);
};
template <>
struct vq::json::Codec<rewrite_diagnostics::RewriteDiagnostics> {
  static vq::json::Value write(const rewrite_diagnostics::RewriteDiagnostics& d);
};
