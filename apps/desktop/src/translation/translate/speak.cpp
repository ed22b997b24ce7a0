#include "translation/translate/speak.hpp"

#include <optional>
#include <string>

#include "base/translate_pause/pause.hpp"
#include "capture/audio/speech_calls.hpp"
#include "translation/translate/emit.hpp"
#include "voxquill/unicode.hpp"

namespace translate {

SegCommitSpoken SEG_COMMIT_SPOKEN;
SpokenRecent SPOKEN_RECENT;
std::atomic<uint64_t> SPOKEN_SEG{0};

namespace {

namespace uni = vq::unicode;

// Raises `SPOKEN_SEG` to at least `value`; the value it held before.
uint64_t raise_spoken_seg(uint64_t value) {
  uint64_t prev = SPOKEN_SEG.load();
  while (prev < value && !SPOKEN_SEG.compare_exchange_weak(prev, value)) {
  }
  return prev;
}

// The byte just after the last sentence end in `text`, or nothing when it has none.
std::optional<size_t> after_last_sentence_end(std::string_view text) {
  std::optional<size_t> end;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = uni::decode_at(text, pos);
    if (ends_spoken_sentence(c)) end = pos;
  }
  return end;
}

void speak_trimmed(std::string_view piece, uint64_t seg) {
  const std::string_view trimmed = uni::trim(piece);
  if (!trimmed.empty()) interpret_speak(trimmed, seg);
}

// A row's committed translation: the finished sentences not yet said, as one piece.
void speak_committed(std::string_view committed, uint64_t seg) {
  size_t done = 0;
  {
    std::lock_guard lock(SEG_COMMIT_SPOKEN.mutex);
    auto it = SEG_COMMIT_SPOKEN.offsets.find(seg);
    if (it != SEG_COMMIT_SPOKEN.offsets.end()) done = it->second;
  }
  if (committed.size() <= done) return;
  const std::string_view rest = committed.substr(done);
  const auto end = after_last_sentence_end(rest);
  if (!end) return;  // the open sentence waits for more text
  {
    std::lock_guard lock(SEG_COMMIT_SPOKEN.mutex);
    SEG_COMMIT_SPOKEN.offsets[seg] = done + *end;
  }
  speak_trimmed(rest.substr(0, *end), seg);
}

}  // namespace

bool ends_spoken_sentence(char32_t c) {
  switch (c) {
    case U'\n':
    case U'!':
    case U'.':
    case U';':
    case U'?':
    case U'\uFF01':
    case U'\uFF1B':
    case U'\uFF1F':
    case U'\u2026':
    case U'\u3002':
      return true;
    default:
      return false;
  }
}

void speak_update(const TranslateUpdate& update) {
  switch (update.status) {
    case UpdateStatus::Discarded: {
      std::lock_guard lock(SEG_COMMIT_SPOKEN.mutex);
      SEG_COMMIT_SPOKEN.offsets.erase(update.id);
      return;
    }
    case UpdateStatus::Final: {
      bool spoke_committed = false;
      {
        std::lock_guard lock(SEG_COMMIT_SPOKEN.mutex);
        spoke_committed = SEG_COMMIT_SPOKEN.offsets.erase(update.id) > 0;
      }
      if (spoke_committed) return;
      speak_trimmed(update.translated.empty() ? update.committed_translated : update.translated, update.id);
      return;
    }
    default:
      if (!update.committed_translated.empty()) speak_committed(update.committed_translated, update.id);
      return;
  }
}

void interpret_speak(std::string_view text, uint64_t seg) {
  if (!TRANSLATE_ACTIVE.load() || PAUSED_BY_USER.load() || PAUSED_BY_DICTATION.load()) return;
  // Speech never goes back to an older segment once a newer one got this far; the same one may go on.
  if (seg + 1 < raise_spoken_seg(seg + 1)) return;
  std::string key = spoken_text_key(text);
  if (uni::char_count(key) < MIN_SPOKEN_KEY_CHARS) return;
  const EmitEnv env = emit_env();
  const runtime::TimePoint now = env.clock->now();
  bool repeat = false;
  {
    std::lock_guard lock(SPOKEN_RECENT.mutex);
    prune_recent_speech(SPOKEN_RECENT.entries, now);
    for (const RecentSpeech& entry : SPOKEN_RECENT.entries) repeat = repeat || entry.key == key;
    if (!repeat) {
      SPOKEN_RECENT.entries.push_back({std::move(key), now});
      if (SPOKEN_RECENT.entries.size() > SPOKEN_RECENT_MAX) SPOKEN_RECENT.entries.pop_front();
    }
  }
  if (repeat) {
    if (env.dbg) env.dbg("SPEAK-DUP id=" + std::to_string(seg));
    return;
  }
  if (env.dbg)
    env.dbg("SPEAK id=" + std::to_string(seg) + " " + std::to_string(uni::char_count(text)) + "ch");
  audio::speak(text);
}

void reset_spoken_state() {
  {
    std::lock_guard lock(SEG_COMMIT_SPOKEN.mutex);
    SEG_COMMIT_SPOKEN.offsets.clear();
  }
  std::lock_guard lock(SPOKEN_RECENT.mutex);
  SPOKEN_RECENT.entries.clear();
}

}  // namespace translate
