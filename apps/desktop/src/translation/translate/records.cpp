#include "translation/translate/records.hpp"

#include "voxquill/json_record.hpp"
#include "voxquill/unicode.hpp"

namespace translate {

std::string_view update_status_name(UpdateStatus s) { return vq::json::enum_name(s, UPDATE_STATUS_NAMES); }

std::string_view translate_error_name(TranslateError e) {
  return vq::json::enum_name(e, TRANSLATE_ERROR_NAMES);
}

std::string clean_text(std::string_view text) {
  if (vq::unicode::is_valid_utf8(text)) return std::string(text);
  return vq::unicode::to_valid_utf8(text);
}

namespace {
void clean(std::string& s) {
  if (!vq::unicode::is_valid_utf8(s)) s = vq::unicode::to_valid_utf8(s);
}
void clean(std::optional<std::string>& s) {
  if (s) clean(*s);
}
}  // namespace

void clean_texts(TranslateSession& s) {
  clean(s.id);
  clean(s.language_pair);
  clean(s.model);
  clean(s.stt_engine);
  clean(s.title);
  clean(s.summary);
  for (auto& tag : s.tags) clean(tag);
  for (auto& seg : s.segments) {
    clean(seg.source);
    clean(seg.translated);
    clean(seg.side);
  }
}

void clean_texts(TranslateUpdate& u) {
  clean(u.source);
  clean(u.translated);
  clean(u.committed_source);
  clean(u.committed_translated);
  clean(u.side);
  clean(u.engine);
}

std::string session_to_text(const TranslateSession& s) { return vq::json::to_pretty(vq::json::write(s)); }

vq::Result<TranslateSession> session_from_text(std::string_view text) {
  VQ_TRY(value, vq::json::parse(text, vq::json::DuplicateKeys::Error));
  return vq::json::read<TranslateSession>(value);
}

}  // namespace translate

namespace vq::json {
namespace {

using translate::SessionSegment;
using translate::SessionSummary;
using translate::TranslateSession;
using translate::TranslateUpdate;

const RecordTable SEGMENT{
    "struct SessionSegment",
    field("id", &SessionSegment::id).required(),
    field("source", &SessionSegment::source).required(),
    field("translated", &SessionSegment::translated).required(),
    field("startedAt", &SessionSegment::started_at).required(),
    field("side", &SessionSegment::side),
};

const RecordTable SESSION{
    "struct TranslateSession",
    field("id", &TranslateSession::id).required(),
    field("startedAt", &TranslateSession::started_at).required(),
    field("endedAt", &TranslateSession::ended_at),
    field("languagePair", &TranslateSession::language_pair).required(),
    field("model", &TranslateSession::model).required(),
    field("sttEngine", &TranslateSession::stt_engine),
    field("title", &TranslateSession::title),
    field("summary", &TranslateSession::summary),
    field("tags", &TranslateSession::tags),
    field("segments", &TranslateSession::segments).required(),
};

const RecordTable SUMMARY{
    "struct SessionSummary",
    field("id", &SessionSummary::id),
    field("startedAt", &SessionSummary::started_at),
    field("endedAt", &SessionSummary::ended_at),
    field("durationMs", &SessionSummary::duration_ms),
    field("segmentCount", &SessionSummary::segment_count),
    field("languagePair", &SessionSummary::language_pair),
    field("preview", &SessionSummary::preview),
    field("title", &SessionSummary::title),
    field("summary", &SessionSummary::summary),
};

const RecordTable UPDATE{
    "struct TranslateUpdate",
    field("id", &TranslateUpdate::id),
    field("source", &TranslateUpdate::source),
    field("translated", &TranslateUpdate::translated),
    field("status", &TranslateUpdate::status),
    field("committedSource", &TranslateUpdate::committed_source),
    field("committedTranslated", &TranslateUpdate::committed_translated),
    field("side", &TranslateUpdate::side),
    field("engine", &TranslateUpdate::engine),
    field("noTranslation", &TranslateUpdate::no_translation),
};

// Session files are objects; an array by position is not a form they are ever written in.
template <class R, class... M>
Result<R> read_object(const Value& v, const RecordTable<R, M...>& table) {
  if (!v.is_object()) return Unexpected(invalid_type(v, table.what()));
  return read_record(v, table);
}

}  // namespace

Result<SessionSegment> Codec<SessionSegment>::read(const Value& v) { return read_object(v, SEGMENT); }
Value Codec<SessionSegment>::write(const SessionSegment& s) { return write_record(s, SEGMENT); }

Result<TranslateSession> Codec<TranslateSession>::read(const Value& v) { return read_object(v, SESSION); }
Value Codec<TranslateSession>::write(const TranslateSession& s) { return write_record(s, SESSION); }

Value Codec<SessionSummary>::write(const SessionSummary& s) { return write_record(s, SUMMARY); }

Result<translate::UpdateStatus> Codec<translate::UpdateStatus>::read(const Value& v) {
  return read_enum(v, translate::UPDATE_STATUS_NAMES);
}
Value Codec<translate::UpdateStatus>::write(translate::UpdateStatus s) {
  return Value(std::string(translate::update_status_name(s)));
}

Value Codec<TranslateUpdate>::write(const TranslateUpdate& u) { return write_record(u, UPDATE); }

Result<translate::TranslateError> Codec<translate::TranslateError>::read(const Value& v) {
  return read_enum(v, translate::TRANSLATE_ERROR_NAMES);
}
Value Codec<translate::TranslateError>::write(translate::TranslateError e) {
  return Value(std::string(translate::translate_error_name(e)));
}

}  // namespace vq::json
