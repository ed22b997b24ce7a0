#include "translation/translate/store.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "base/data_files/data_files.hpp"
#include "base/file_io/file_io.hpp"
#include "translation/translate/store_testing.hpp"
#include "voxquill/unicode.hpp"

namespace translate {

CurrentSession CURRENT_SESSION;

namespace {

std::atomic<uint64_t> g_revision{0};

constexpr std::string_view SESSION_KIND = "a translation session";

// One lock per session file, with the newest revision that reached the file (written or removed).
// `removals_waiting` counts removals that have asked for the lock and not yet got it: a reload-and-write
// that finds one gives way, so a deletion made while the summary rewrites the file is not undone by it.
struct FileSlot {
  std::mutex mutex;
  uint64_t newest = 0;
  std::atomic<int> removals_waiting{0};
};

std::mutex g_slots_mutex;
std::map<std::string, std::shared_ptr<FileSlot>, std::less<>> g_slots;

std::shared_ptr<FileSlot> slot_of(std::string_view id) {
  std::lock_guard lock(g_slots_mutex);
  auto it = g_slots.find(id);
  if (it == g_slots.end()) it = g_slots.emplace(std::string(id), std::make_shared<FileSlot>()).first;
  return it->second;
}

// Writes under the slot's lock, which the caller holds; a failure is logged once per cause.
bool write_locked(const std::filesystem::path& dir, const std::filesystem::path& file,
                  const TranslateSession& session) {
  if (auto made = data_files::make_data_folder(dir); !made)
    return data_files::report_write(SESSION_KIND, made);
  // Sides are judged when a session is read back, never stored.
  const bool sided = std::any_of(session.segments.begin(), session.segments.end(),
                                 [](const SessionSegment& seg) { return !seg.side.empty(); });
  std::string text;
  if (sided) {
    TranslateSession unsided = session;
    for (auto& seg : unsided.segments) seg.side.clear();
    text = session_to_text(unsided);
  } else {
    text = session_to_text(session);
  }
  return data_files::report_write(SESSION_KIND, file_io::write_file_atomic(file, text, SESSION_FILE_MODE));
}

// The session of a file named after `id`: its id is the file's name, whatever the file says inside (a
// copied or edited file must not name another session, nor a path). Its title, summary and tags come
// bounded and cleaned, whatever wrote the file.
std::optional<TranslateSession> read_file(const std::filesystem::path& file, std::string_view id) {
  file_io::FileRead read = file_io::read_regular_file(file);
  if (read.status != file_io::ReadStatus::Ok) return std::nullopt;
  auto session = session_from_text(read.bytes);
  if (!session) return std::nullopt;
  session->id = std::string(id);
  clean_summary_texts(*session);
  return std::move(*session);
}

// Whether a segment element would read as a `SessionSegment`, without copying its texts.
bool valid_segment(const vq::json::Value& v) {
  if (!v.is_object()) return false;
  auto u64 = [&v](const char* key) {
    auto it = v.find(key);
    return it != v.end() && vq::json::read_u64(*it).has_value();
  };
  auto text = [&v](const char* key, bool required) {
    auto it = v.find(key);
    return it == v.end() ? !required : it->is_string();
  };
  return u64("id") && text("source", true) && text("translated", true) && u64("startedAt") &&
         text("side", false);
}

// The list item of a session file's text, by the rules of `session_from_text`; the rows are checked but
// not kept, since the list needs only their number and the first one's source.
std::optional<SessionSummary> summary_from_text(std::string_view text, uint64_t now_ms) {
  auto v = vq::json::parse(text, vq::json::DuplicateKeys::Error);
  if (!v || !v->is_object()) return std::nullopt;
  auto segs = v->find("segments");
  if (segs == v->end() || !segs->is_array()) return std::nullopt;
  for (const auto& seg : *segs) {
    if (!valid_segment(seg)) return std::nullopt;
  }
  const size_t count = segs->size();
  vq::json::Value rows = std::move(*segs);
  *segs = vq::json::Value::array();
  if (count > 0) segs->push_back(std::move(rows[0]));
  auto head = vq::json::read<TranslateSession>(*v);
  if (!head) return std::nullopt;
  clean_summary_texts(*head);
  SessionSummary out = summarize(*head, now_ms);
  out.segment_count = count;
  return out;
}

// The text of one segment for summaries: its source trimmed, else its translation trimmed.
std::string_view segment_text(const SessionSegment& seg) {
  std::string_view t = vq::unicode::trim(seg.source);
  if (t.empty()) t = vq::unicode::trim(seg.translated);
  return t;
}

}  // namespace

bool is_safe_session_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_SESSION_ID_DIGITS) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::filesystem::path> sessions_dir(const app::AppHandle* app) {
  if (!app || !app->data_dir) return std::nullopt;
  return *app->data_dir / std::string(SESSIONS_FOLDER);
}

std::optional<std::filesystem::path> session_path(const app::AppHandle* app, std::string_view id) {
  if (!is_safe_session_id(id)) return std::nullopt;
  auto dir = sessions_dir(app);
  if (!dir) return std::nullopt;
  return *dir / (std::string(id) + ".json");
}

uint64_t next_revision() { return g_revision.fetch_add(1, std::memory_order_relaxed) + 1; }

void discard_segment(TranslateSession& session, uint64_t seg_id) {
  std::erase_if(session.segments, [seg_id](const SessionSegment& s) { return s.id == seg_id; });
}

// ---- the running record ----------------------------------------------------------------------------

void CurrentSession::start(TranslateSession session) {
  clean_texts(session);
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
  revision_ = next_revision();
}

std::optional<SessionCopy> CurrentSession::take() {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  SessionCopy out{std::move(*session_), next_revision()};
  session_.reset();
  return out;
}

std::optional<SessionCopy> CurrentSession::copy() const {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return SessionCopy{*session_, revision_};
}

bool CurrentSession::running() const {
  std::lock_guard lock(mutex_);
  return session_.has_value();
}

bool CurrentSession::upsert_segment(uint64_t seg_id, std::string_view source, std::string_view translated,
                                    uint64_t started_at) {
  std::string src = clean_text(source);
  std::string tr = clean_text(translated);
  std::lock_guard lock(mutex_);
  if (!session_) return false;
  auto& segs = session_->segments;
  auto it =
      std::find_if(segs.begin(), segs.end(), [seg_id](const SessionSegment& s) { return s.id == seg_id; });
  if (it == segs.end()) {
    segs.push_back(SessionSegment{seg_id, std::move(src), std::move(tr), started_at, ""});
  } else {
    if (!src.empty()) it->source = std::move(src);
    if (!tr.empty()) it->translated = std::move(tr);
  }
  revision_ = next_revision();
  return true;
}

bool CurrentSession::discard(uint64_t seg_id) {
  std::lock_guard lock(mutex_);
  if (!session_) return false;
  discard_segment(*session_, seg_id);
  revision_ = next_revision();
  return true;
}

std::optional<SessionCopy> CurrentSession::edit_translation(uint64_t seg_id, std::string_view translated) {
  std::string tr = clean_text(translated);
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  auto& segs = session_->segments;
  auto it =
      std::find_if(segs.begin(), segs.end(), [seg_id](const SessionSegment& s) { return s.id == seg_id; });
  if (it == segs.end()) return std::nullopt;
  it->translated = std::move(tr);
  revision_ = next_revision();
  return SessionCopy{*session_, revision_};
}

std::optional<SessionCopy> CurrentSession::delete_segment(uint64_t seg_id) {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  discard_segment(*session_, seg_id);
  revision_ = next_revision();
  return SessionCopy{*session_, revision_};
}

// ---- files -----------------------------------------------------------------------------------------

bool save_session_to_disk(const app::AppHandle* app, const SessionCopy& copy) {
  auto file = session_path(app, copy.session.id);
  if (!file) return false;
  auto slot = slot_of(copy.session.id);
  std::lock_guard lock(slot->mutex);
  if (copy.revision < slot->newest) return false;
  if (!write_locked(file->parent_path(), *file, copy.session)) return false;
  slot->newest = copy.revision;
  return true;
}

bool save_session_to_disk(const app::AppHandle* app, const TranslateSession& session) {
  TranslateSession clean = session;
  clean_texts(clean);
  return save_session_to_disk(app, SessionCopy{std::move(clean), next_revision()});
}

std::optional<TranslateSession> load_session_from_disk(const app::AppHandle* app, std::string_view id) {
  auto file = session_path(app, id);
  if (!file) return std::nullopt;
  auto slot = slot_of(id);
  std::lock_guard lock(slot->mutex);
  return read_file(*file, id);
}

bool remove_session_file(const app::AppHandle* app, std::string_view id, std::optional<uint64_t> revision) {
  auto file = session_path(app, id);
  if (!file) return false;
  const uint64_t rev = revision ? *revision : next_revision();
  auto slot = slot_of(id);
  slot->removals_waiting.fetch_add(1);
  std::unique_lock lock(slot->mutex);
  slot->removals_waiting.fetch_sub(1);
  if (rev < slot->newest) return false;
  slot->newest = rev;
  std::error_code ec;
  return std::filesystem::remove(*file, ec);
}

bool rewrite_session_file(const app::AppHandle* app, std::string_view id,
                          const std::function<bool(TranslateSession&)>& change) {
  auto file = session_path(app, id);
  if (!file) return false;
  auto slot = slot_of(id);
  std::lock_guard lock(slot->mutex);
  auto session = read_file(*file, id);
  if (!session || !change(*session)) return false;
  if (slot->removals_waiting.load() > 0) return false;
  clean_texts(*session);
  if (!write_locked(file->parent_path(), *file, *session)) return false;
  slot->newest = next_revision();
  return true;
}

int removals_waiting_for_tests(std::string_view id) { return slot_of(id)->removals_waiting.load(); }

void flush_current_session(const app::AppHandle* app) {
  auto copy = CURRENT_SESSION.copy();
  if (!copy || copy->session.segments.empty()) return;
  (void)save_session_to_disk(app, *copy);  // a failed write is tried again by the next flush
}

void upsert_session_segment(uint64_t seg_id, std::string_view source, std::string_view translated,
                            uint64_t started_at) {
  (void)CURRENT_SESSION.upsert_segment(seg_id, source, translated, started_at);
}

// ---- lists and summaries ---------------------------------------------------------------------------

std::string truncate_chars(std::string_view text, size_t n) {
  std::string_view head = vq::unicode::prefix_chars(text, n);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "\u2026";
}

SessionSummary summarize(const TranslateSession& s, uint64_t now_ms) {
  SessionSummary out;
  out.id = s.id;
  out.started_at = s.started_at;
  out.ended_at = s.ended_at;
  const uint64_t end = s.ended_at ? *s.ended_at : now_ms;
  out.duration_ms = end > s.started_at ? end - s.started_at : 0;
  out.segment_count = s.segments.size();
  out.language_pair = s.language_pair;
  out.preview = s.segments.empty() ? std::string() : truncate_chars(s.segments.front().source, 60);
  out.title = s.title;
  out.summary = s.summary;
  return out;
}

std::vector<SessionSummary> list_sessions_summaries(const app::AppHandle* app, uint64_t now_ms) {
  std::vector<SessionSummary> out;
  auto dir = sessions_dir(app);
  if (!dir) return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) return out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& p = it->path();
    if (p.extension() != ".json") continue;
    // The row's id is the file's name, the one open and delete use; a name that is no id is no session.
    const std::string id = p.stem().string();
    if (!is_safe_session_id(id)) continue;
    file_io::FileRead read = file_io::read_regular_file(p);
    if (read.status != file_io::ReadStatus::Ok) continue;
    if (auto s = summary_from_text(read.bytes, now_ms)) {
      s->id = id;
      out.push_back(std::move(*s));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const SessionSummary& a, const SessionSummary& b) {
    return a.started_at > b.started_at;
  });
  return out;
}

bool has_meaningful_content(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = vq::unicode::decode_at(text, pos);
    if (vq::unicode::is_ascii_alnum(c) || vq::unicode::is_alphanumeric(c) || c >= 0x2E80) {
      if (++count >= 2) return true;
    }
  }
  return false;
}

std::string transcript_for_summary(const TranslateSession& session) {
  constexpr size_t LIMIT = 3000;
  std::string out;
  size_t chars = 0;
  for (const auto& seg : session.segments) {
    const std::string_view text = segment_text(seg);
    if (text.empty()) continue;
    const size_t n = vq::unicode::char_count(text);
    if (chars + n >= LIMIT) {
      out += vq::unicode::prefix_chars(text, LIMIT - chars);
      chars = LIMIT;
      break;
    }
    out += text;
    out += '\n';
    chars += n + 1;
  }
  return std::string(vq::unicode::trim(out));
}

std::optional<HeuristicSummary> heuristic_summary(const TranslateSession& session) {
  std::vector<std::string_view> texts;
  for (const auto& seg : session.segments) {
    const std::string_view t = segment_text(seg);
    if (!t.empty()) texts.push_back(t);
    if (texts.size() == 2) break;
  }
  if (texts.empty()) return std::nullopt;
  std::string joined(texts[0]);
  if (texts.size() > 1) {
    joined += ' ';
    joined += texts[1];
  }
  return HeuristicSummary{truncate_chars(texts[0], 36), truncate_chars(joined, 140)};
}

}  // namespace translate
