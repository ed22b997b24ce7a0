#include "base/rewrite_diagnostics/rewrite_diagnostics.hpp"

#include "voxquill/unicode.hpp"

namespace rewrite_diagnostics {

GateVerdictDiagnostic GateVerdictDiagnostic::from(const polish::GateVerdict& verdict, std::string_view input,
                                                  std::string_view output) {
  GateVerdictDiagnostic d;
  d.admits = verdict.admits;
  d.length_ok = verdict.length_ok;
  d.provenance_ok = verdict.provenance_ok;
  d.answer_ok = verdict.answer_ok;
  d.sourced = verdict.sourced;
  d.provenance_len = verdict.provenance_len;
  d.input_chars = vq::unicode::char_count(input);
  d.output_chars = vq::unicode::char_count(output);
  return d;
}

HomophoneEditDiagnostic HomophoneEditDiagnostic::from_edit(const homophone::HomophoneEdit& edit) {
  return {edit.from, edit.to, std::string(homophone::stored_name(edit.kind))};
}

}  // namespace rewrite_diagnostics

using rewrite_diagnostics::GateVerdictDiagnostic;
using rewrite_diagnostics::HomophoneEditDiagnostic;
using rewrite_diagnostics::RewriteBlockDiagnostic;
using rewrite_diagnostics::RewriteDiagnostics;

vq::json::Value vq::json::Codec<GateVerdictDiagnostic>::write(const GateVerdictDiagnostic& d) {
  vq::json::Value v = vq::json::Value::object();
  v["admits"] = d.admits;
  v["lengthOk"] = d.length_ok;
  v["provenanceOk"] = d.provenance_ok;
  v["answerOk"] = d.answer_ok;
  v["sourced"] = d.sourced;
  v["provenanceLen"] = d.provenance_len;
  v["inputChars"] = d.input_chars;
  v["outputChars"] = d.output_chars;
  return v;
}

vq::json::Value vq::json::Codec<RewriteBlockDiagnostic>::write(const RewriteBlockDiagnostic& d) {
  vq::json::Value v = vq::json::Value::object();
  v["input"] = d.input;
  v["raw"] = d.raw;
  v["gate"] = vq::json::write(d.gate);
  return v;
}

vq::json::Value vq::json::Codec<HomophoneEditDiagnostic>::write(const HomophoneEditDiagnostic& d) {
  vq::json::Value v = vq::json::Value::object();
  v["from"] = d.from;
  v["to"] = d.to;
  v["kind"] = d.kind;
  return v;
}

vq::json::Value vq::json::Codec<RewriteDiagnostics>::write(const RewriteDiagnostics& d) {
  vq::json::Value v = vq::json::Value::object();
  v["rewriteRaw"] = vq::json::write(d.rewrite_raw);
  v["rewriteBlocks"] = vq::json::write(d.rewrite_blocks);
  v["rewriteGate"] = vq::json::write(d.rewrite_gate);
  return v;
}
