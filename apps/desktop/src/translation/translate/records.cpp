#include "translation/translate/records.hpp"

#include "polish/translate_text/prompts.hpp"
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

bool is_direction_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Breaks the line: white space, controls and the line and paragraph separators.
bool is_line_break_or_space(char32_t c) {
  return vq::unicode::is_white_space(c) || vq::unicode::is_control(c) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string summary_line(std::string_view text, size_t max_chars) {
  const std::string valid = clean_text(text);
  std::string out;
  size_t chars = 0;
  bool space = false;  // a space is owed before the next character kept
  // Stops once the bound is reached, so a text of any length costs no more than its first characters.
  for (size_t pos = 0; pos < valid.size() && chars < max_chars;) {
    const char32_t c = vq::unicode::decode_at(valid, pos);
    if (is_direction_control(c)) continue;
    if (is_line_break_or_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) {
      out += ' ';
      space = false;
      if (++chars == max_chars) break;
    }
    vq::unicode::append_utf8(out, c);
    ++chars;
  }
  return std::string(vq::unicode::trim_end(out));
}

void clean_summary_texts(TranslateSession& s) {
  const auto line = [](std::optional<std::string>& text, size_t max_chars) {
    if (!text) return;
    *text = summary_line(*text, max_chars);
    if (text->empty()) text.reset();
  };
  line(s.title, MAX_SUMMARY_TITLE_CHARS);
  line(s.summary, MAX_SUMMARY_TEXT_CHARS);
  std::vector<std::string> tags;
  for (const std::string& tag : s.tags) {
    if (tags.size() == MAX_SUMMARY_TAGS) break;
    std::string t = summary_line(tag, MAX_SUMMARY_TAG_CHARS);
    if (!t.empty()) tags.push_back(std::move(t));
  }
  s.tags = std::move(tags);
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
  clean_summary_texts(s);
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
