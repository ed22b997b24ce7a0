// The session store: the running session's record (`CURRENT_SESSION`), one JSON file per session in the
// folder `translate_sessions` of the application data folder, the history's list of stored sessions, and
// the texts for the end-of-session summary.
//
// Ids reach file names only through `session_path`, which accepts nothing but 1 to 20 ASCII digits (every
// id the program makes: a start time in ms): an empty id, "../x", "12a", an id with a NUL byte or a longer
// one names no file, and whatever asked for it reads nothing, writes nothing and removes nothing. A session
// read from a file (the list's rows, an opened session, a summary written back) takes its id from the file's
// name, whatever the file says inside, so a copied or edited file can name neither another session nor a
// path; a file whose name is no id is not listed. Its title, summary and tags are read bounded and cleaned
// (`clean_summary_texts`), as they are written, so an older file's cannot flood a view. The folder
// is created private (0700) and the files are written 0600 with `file_io::write_file_atomic`: they hold what
// was said. A failed write is logged (error level, once per cause until a write succeeds again,
// `data_files::report_write`); the file written before stays as it was.
//
// Order of writes: every change of the running record takes a new revision from one process-wide counter,
// and each copy of the record carries the revision it was taken at. One file lock per session id guards
// every write, removal and reload-and-write of that id's file and remembers the newest revision that
// reached the file, so a copy older than the one last written is dropped instead of landing over it (a
// flush taken before the stop cannot overwrite the stop's save).
//
// Thread rules: any thread. `CURRENT_SESSION`'s lock is held only for short in-memory steps and never while a
// file is written; a file lock is held only around that file's own read, write or removal, and is never
// taken while `CURRENT_SESSION` is locked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "translation/translate/records.hpp"

namespace translate {

inline constexpr std::string_view SESSIONS_FOLDER = "translate_sessions";
inline constexpr mode_t SESSION_FILE_MODE = 0600;
inline constexpr size_t MAX_SESSION_ID_DIGITS = 20;

// 1 to 20 ASCII digits.
bool is_safe_session_id(std::string_view id);

// `translate_sessions` in the handle's data folder; nothing without a handle or a data folder. Not created.
std::optional<std::filesystem::path> sessions_dir(const app::AppHandle* app);
// The folder joined with the id and ".json"; nothing for an id that `is_safe_session_id` refuses.
std::optional<std::filesystem::path> session_path(const app::AppHandle* app, std::string_view id);

// A new revision, greater than every one handed out before.
uint64_t next_revision();

// A copy of a session record with the revision of the change it shows.
struct SessionCopy {
  TranslateSession session;
  uint64_t revision = 0;
};

// Removes every segment with this id from the list.
void discard_segment(TranslateSession& session, uint64_t seg_id);

// The running session's record behind its own lock.
class CurrentSession {
 public:
  // Puts a new record in place (its texts cleaned), replacing any.
  void start(TranslateSession session);
  // Takes the record out (the slot is empty afterwards), with a new revision: the stop's copy is newer than
  // any copy taken before it.
  std::optional<SessionCopy> take();
  // A copy of the record as it stands, if one runs.
  std::optional<SessionCopy> copy() const;
  bool running() const;

  // The first segment with this id gets the source and the translation that are not empty (its start time
  // stays); no such segment: one is appended. False (and nothing changed) when no session runs.
  bool upsert_segment(uint64_t seg_id, std::string_view source, std::string_view translated,
                      uint64_t started_at);
  // `discard_segment` on the running record; false when no session runs.
  bool discard(uint64_t seg_id);
  // The first segment with this id gets `translated` (the empty text too); the changed record's copy, or
  // nothing when no session runs or no segment has this id.
  std::optional<SessionCopy> edit_translation(uint64_t seg_id, std::string_view translated);
  // `discard_segment`, then the record's copy whether or not a segment matched; nothing when none runs.
  std::optional<SessionCopy> delete_segment(uint64_t seg_id);

 private:
  mutable std::mutex mutex_;
  std::optional<TranslateSession> session_;
  uint64_t revision_ = 0;
};

extern CurrentSession CURRENT_SESSION;

// Writes the copy to its file (the folder created first), unless a newer revision has reached that file
// already. True when the file was written; false when it was dropped as stale, the id is refused, there is
// no folder or the write failed (logged).
bool save_session_to_disk(const app::AppHandle* app, const SessionCopy& copy);
// The same for a record that is newer than everything written before (a fresh revision).
bool save_session_to_disk(const app::AppHandle* app, const TranslateSession& session);
// The session of that id's file; nothing for a refused id, a missing or unreadable file.
std::optional<TranslateSession> load_session_from_disk(const app::AppHandle* app, std::string_view id);
// Removes the file; with a revision only when no newer one has reached it. True when a file was removed.
bool remove_session_file(const app::AppHandle* app, std::string_view id,
                         std::optional<uint64_t> revision = std::nullopt);
// Reads the file, lets `change` edit the session and writes it back, all under the file's lock, so no
// other write of the file lands in between (the summary's reload-and-write). A removal of the file that is
// waiting for the lock when `change` returns wins: nothing is written, and the removal runs next. False
// when the file does not read, `change` declines (returns false), a removal is waiting or the write fails.
bool rewrite_session_file(const app::AppHandle* app, std::string_view id,
                          const std::function<bool(TranslateSession&)>& change);

// Writes a copy of the running record when it has at least one segment.
void flush_current_session(const app::AppHandle* app);
// `CURRENT_SESSION.upsert_segment`; no file is written.
void upsert_session_segment(uint64_t seg_id, std::string_view source, std::string_view translated,
                            uint64_t started_at);

// The first `n` characters (Unicode scalar values), followed by "…" only when the text was longer.
std::string truncate_chars(std::string_view text, size_t n);

// The list item of a session at `now_ms` (a running session's duration counts up to it).
SessionSummary summarize(const TranslateSession& session, uint64_t now_ms);
// Every readable "*.json" file of the folder, newest `startedAt` first; unreadable files are skipped.
std::vector<SessionSummary> list_sessions_summaries(const app::AppHandle* app, uint64_t now_ms);

// At least two characters that are letters or digits (ASCII, Unicode Alphabetic or Numeric) or lie at or
// above U+2E80.
bool has_meaningful_content(std::string_view text);
// The segments' texts (source trimmed, else translation trimmed), each followed by a line feed, cut at 3000
// characters, trimmed.
std::string transcript_for_summary(const TranslateSession& session);

struct HeuristicSummary {
  std::string title;    // the first text, at most 36 characters and "…"
  std::string summary;  // the first two texts joined by a space, at most 140 characters and "…"
  bool operator==(const HeuristicSummary&) const = default;
};
// The fallback summary; nothing when no segment has a text.
std::optional<HeuristicSummary> heuristic_summary(const TranslateSession& session);

}  // namespace translate
