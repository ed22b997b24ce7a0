// The records of live translation: a stored session (`TranslateSession`) with its rows (`SessionSegment`),
// the list item of the history (`SessionSummary`), the payload of `voxquill://translate-update`
// (`TranslateUpdate`) and the error code of a session (`TranslateError`, a bare JSON string). Keys are
// written in the order of the fields below.
//
// Reading a session is strict: the text must be one JSON object and nothing but white space after it; a
// duplicate key anywhere, a missing required key, a value of the wrong type (a segment id that is not an
// unsigned 64-bit integer, a null where none is allowed) or an array in place of an object makes the whole
// text unreadable. Unknown keys are ignored. A session written here and read back writes the same bytes.
//
// Texts that reach these records from outside go through `clean_text` (malformed UTF-8 becomes U+FFFD), so
// that what is written is what is held. A session's title, summary and tags are shown on one line or in a
// short block: they are bounded and cleaned (`clean_summary_texts`) both where they are made and where a
// file is read, so a file an older version or an editor left (a title of half a megabyte, a tag holding a
// line break or a direction override) shows as short, plain lines. Thread rules: plain values and pure
// functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace translate {

// One row of a stored session. `side` is always stored empty; `get_translate_session` fills it on reading.
struct SessionSegment {
  uint64_t id = 0;          // the segment number (process-wide counter)
  std::string source;       // the recognised text
  std::string translated;   // its translation, empty while there is none
  uint64_t started_at = 0;  // ms since the Unix epoch
  std::string side;         // "a", "b" or ""

  bool operator==(const SessionSegment&) const = default;
};

struct TranslateSession {
  std::string id;  // the decimal start time in ms, also the file name stem
  uint64_t started_at = 0;
  std::optional<uint64_t> ended_at;  // set by the stop
  std::string language_pair;         // "zh-en"
  std::string model;                 // label of the translation model
  std::string stt_engine;            // label of the speech engine
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::vector<std::string> tags;  // at most four topic tags of a cloud summary
  std::vector<SessionSegment> segments;

  bool operator==(const TranslateSession&) const = default;
};

// The history's list item; only written.
struct SessionSummary {
  std::string id;
  uint64_t started_at = 0;
  std::optional<uint64_t> ended_at;
  uint64_t duration_ms = 0;
  uint64_t segment_count = 0;
  std::string language_pair;
  std::string preview;
  std::optional<std::string> title;
  std::optional<std::string> summary;

  bool operator==(const SessionSummary&) const = default;
};

enum class UpdateStatus : uint8_t { PartialSource, Partial, Final, Discarded };

inline constexpr std::array<std::pair<UpdateStatus, std::string_view>, 4> UPDATE_STATUS_NAMES{{
    {UpdateStatus::PartialSource, "partial-source"},
    {UpdateStatus::Partial, "partial"},
    {UpdateStatus::Final, "final"},
    {UpdateStatus::Discarded, "discarded"},
}};

std::string_view update_status_name(UpdateStatus s);

// One change of a row of the translation window; only written.
struct TranslateUpdate {
  uint64_t id = 0;  // segment number
  std::string source;
  std::string translated;
  UpdateStatus status = UpdateStatus::PartialSource;
  std::string committed_source;
  std::string committed_translated;
  std::string side;
  std::string engine;
  bool no_translation = false;

  bool operator==(const TranslateUpdate&) const = default;
};

inline constexpr std::string_view TRANSLATE_ERROR_EVENT = "voxquill://translate-error";

enum class TranslateError : uint8_t {
  NoMicrophone,
  MicrophonePermissionOff,
  RecordingFailed,
  SpeechModelNotInstalled,
  SpeechModelNotLoaded,
  SpeechModelNotReady,
  InvalidCloudSpeechModel,
  MissingCloudSpeechKey,
  TranslationModelDisabled,
  InvalidCloudTranslationModel,
  MissingCloudTranslationKey,
  SystemAudioFallback,
  TranslationSpeechFailed,
  TranslationFailed,
};

inline constexpr std::array<std::pair<TranslateError, std::string_view>, 14> TRANSLATE_ERROR_NAMES{{
    {TranslateError::NoMicrophone, "noMicrophone"},
    {TranslateError::MicrophonePermissionOff, "microphonePermissionOff"},
    {TranslateError::RecordingFailed, "recordingFailed"},
    {TranslateError::SpeechModelNotInstalled, "speechModelNotInstalled"},
    {TranslateError::SpeechModelNotLoaded, "speechModelNotLoaded"},
    {TranslateError::SpeechModelNotReady, "speechModelNotReady"},
    {TranslateError::InvalidCloudSpeechModel, "invalidCloudSpeechModel"},
    {TranslateError::MissingCloudSpeechKey, "missingCloudSpeechKey"},
    {TranslateError::TranslationModelDisabled, "translationModelDisabled"},
    {TranslateError::InvalidCloudTranslationModel, "invalidCloudTranslationModel"},
    {TranslateError::MissingCloudTranslationKey, "missingCloudTranslationKey"},
    {TranslateError::SystemAudioFallback, "systemAudioFallback"},
    {TranslateError::TranslationSpeechFailed, "translationSpeechFailed"},
    {TranslateError::TranslationFailed, "translationFailed"},
}};

std::string_view translate_error_name(TranslateError e);

// A text from outside made safe to hold and write: valid UTF-8 unchanged, malformed bytes as U+FFFD.
std::string clean_text(std::string_view text);
// `text` as a title, summary or tag holds it: valid UTF-8 (as `clean_text`), on one line (each run of
// white space, control characters (Cc) and line or paragraph separators (U+2028, U+2029) one space,
// trimmed), without the direction controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069),
// and cut to its first `max_chars` characters (white space the cut leaves at the end trimmed).
std::string summary_line(std::string_view text, size_t max_chars);
// The session's title and summary through `summary_line` with the bounds of a summary reply
// (MAX_SUMMARY_TITLE_CHARS, MAX_SUMMARY_TEXT_CHARS), absent when nothing is left; its tags likewise
// (MAX_SUMMARY_TAG_CHARS), empty ones dropped, the first MAX_SUMMARY_TAGS kept.
void clean_summary_texts(TranslateSession& s);
// Every text of the record through `clean_text`, then `clean_summary_texts`.
void clean_texts(TranslateSession& s);
void clean_texts(TranslateUpdate& u);

// The session file's text: pretty-printed with a two-space indent, no newline after the closing brace.
std::string session_to_text(const TranslateSession& s);
// A session file's text read by the rules above.
vq::Result<TranslateSession> session_from_text(std::string_view text);

}  // namespace translate

template <>
struct vq::json::Codec<translate::SessionSegment> {
  static vq::Result<translate::SessionSegment> read(const Value& v);
  static Value write(const translate::SessionSegment& s);
};

template <>
struct vq::json::Codec<translate::TranslateSession> {
  static vq::Result<translate::TranslateSession> read(const Value& v);
  static Value write(const translate::TranslateSession& s);
};

template <>
struct vq::json::Codec<translate::SessionSummary> {
  static Value write(const translate::SessionSummary& s);
};

template <>
struct vq::json::Codec<translate::UpdateStatus> {
  static vq::Result<translate::UpdateStatus> read(const Value& v);
  static Value write(translate::UpdateStatus s);
};

template <>
struct vq::json::Codec<translate::TranslateUpdate> {
  static Value write(const translate::TranslateUpdate& u);
};

template <>
struct vq::json::Codec<translate::TranslateError> {
  static vq::Result<translate::TranslateError> read(const Value& v);
  static Value write(translate::TranslateError e);
};
