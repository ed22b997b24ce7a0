#include "persist/state/activity.hpp"

using vq::json::RecordReader;
using vq::json::Value;

vq::Result<state::ActivityEntry> vq::json::Codec<state::ActivityEntry>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct ActivityEntry"));
  state::ActivityEntry e;
  VQ_TRY(at, r.required<uint64_t>("at"));
  VQ_TRY(kind, r.custom("kind", [](const Value& k) {
    return vq::json::read_enum(k, state::ACTIVITY_KIND_NAMES, vq::json::EnumForm::NameOrUnitObject);
  }));
  VQ_TRY(text, r.required<std::string>("text"));
  VQ_TRY(app, r.optional<std::optional<std::string>>("app", std::nullopt));
  // rawText and bundleId are strings when present; a null is not accepted for them.
  std::optional<std::string> raw_text, bundle_id;
  if (const Value* raw = r.next("rawText")) {
    VQ_TRY(s, vq::with_context(vq::json::read_string(*raw), "rawText"));
    raw_text = std::move(s);
  }
  if (const Value* bundle = r.next("bundleId")) {
    VQ_TRY(s, vq::with_context(vq::json::read_string(*bundle), "bundleId"));
    bundle_id = std::move(s);
  }
  VQ_TRY_VOID(r.finish());
  e.at = at;
  e.kind = kind;
  e.text = std::move(text);
  e.app = std::move(app);
  e.raw_text = std::move(raw_text);
  e.bundle_id = std::move(bundle_id);
  return e;
}

Value vq::json::Codec<state::ActivityEntry>::write(const state::ActivityEntry& e) {
  Value v = Value::object();
  v["at"] = e.at;
  v["kind"] = std::string(vq::json::enum_name(e.kind, state::ACTIVITY_KIND_NAMES));
  v["text"] = e.text;
  v["app"] = vq::json::write(e.app);
  if (e.raw_text) v["rawText"] = *e.raw_text;
  if (e.bundle_id) v["bundleId"] = *e.bundle_id;
  return v;
}
