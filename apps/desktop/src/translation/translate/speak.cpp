#include "translation/translate/speak.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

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

// The sentences of `text`, each up to and including its sentence end; a rest without one comes last.
std::vector<std::string_view> sentences(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0, pos = 0;
  while (pos < text.size()) {
    const char32_t c = uni::decode_at(text, pos);
    if (ends_spoken_sentence(c)) {
      out.push_back(text.substr(start, pos - start));
      start = pos;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The byte just after the last sentence end that lies wholly within the first `shared` bytes of `text`;
// 0 when there is none. Always the start of a character.
size_t last_sentence_end_within(std::string_view text, size_t shared) {
  size_t end = 0, pos = 0;
  while (pos < shared) {
    const char32_t c = uni::decode_at(text, pos);
    if (pos <= shared && ends_spoken_sentence(c)) end = pos;
  }
  return end;
}

size_t common_prefix(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// What a row's committed translation brings to say: the finished sentences after the part already said,
// as one text. A committed text that no longer starts with the part said was rewritten: speech resumes
// after the last sentence end the two share (the start when none), sentence by sentence, leaving out the
// sentences the old part already said. The part said moves on only when a sentence end follows.
std::vector<std::string> committed_pieces(std::string_view committed, uint64_t seg) {
  std::lock_guard lock(SEG_COMMIT_SPOKEN.mutex);
  auto& spoken = SEG_COMMIT_SPOKEN.spoken;
  auto it = spoken.find(seg);
  const std::string said = it == spoken.end() ? std::string() : it->second;
  size_t from = said.size();
  const bool rewritten = !committed.starts_with(said);
  if (rewritten) {
    if (std::string_view(said).starts_with(committed)) return {};  // only shorter: nothing new yet
    from = last_sentence_end_within(committed, common_prefix(committed, said));
  }
  if (committed.size() <= from) return {};
  const std::string_view rest = committed.substr(from);
  const auto end = after_last_sentence_end(rest);
  if (!end) return {};  // the open sentence waits for more text
  spoken[seg] = std::string(committed.substr(0, from + *end));
  const std::string_view piece = rest.substr(0, *end);
  if (!rewritten) return {std::string(uni::trim(piece))};
  std::set<std::string> said_keys;
  for (std::string_view s : sentences(std::string_view(said).substr(from)))
    said_keys.insert(spoken_text_key(s));
  std::vector<std::string> out;
  for (std::string_view s : sentences(piece)) {
    if (!said_keys.contains(spoken_text_key(s))) out.emplace_back(uni::trim(s));
  }
  return out;
}

void speak_trimmed(std::string_view piece, uint64_t seg) {
  const std::string_view trimmed = uni::trim(piece);
  if (!trimmed.empty()) interpret_speak(trimmed, seg);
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
      SEG_COMMIT_SPOKEN.spoken.erase(update.id);
      return;
    }
    case UpdateStatus::Final: {
      bool spoke_committed = false;
      {
        std::lock_guard lock(SEG_COMMIT_SPOKEN.mutex);
        spoke_committed = SEG_COMMIT_SPOKEN.spoken.erase(update.id) > 0;
      }
      if (spoke_committed) return;
      speak_trimmed(update.translated.empty() ? update.committed_translated : update.translated, update.id);
      return;
    }
    default:
      if (update.committed_translated.empty()) return;
      for (const std::string& piece : committed_pieces(update.committed_translated, update.id)) {
        speak_trimmed(piece, update.id);
      }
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
    SEG_COMMIT_SPOKEN.spoken.clear();
  }
  std::lock_guard lock(SPOKEN_RECENT.mutex);
  SPOKEN_RECENT.entries.clear();
}

}  // namespace translate
