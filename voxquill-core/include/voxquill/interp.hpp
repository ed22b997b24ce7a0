// Interpretation segmenter for live translation. A streaming recognizer delivers an ever-changing partial
// transcript of the open segment of speech; `InterpSegmenter` locks the part that has stopped changing, cuts
// complete sentences out of the locked text once they are safely finished, and decides when the open segment
// should close (a sentence and a pause, a long pause, or a segment grown too long). Alongside are the text
// functions live translation uses to show and join rows.
//
// Time is passed in as a duration since the start of the session; nothing here reads a clock. The
// segmenter has no lock of its own: its owner uses it under the session's mutex. The text functions are pure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace interp {

using Duration = std::chrono::nanoseconds;

// What one tick hands out: the sentences that became complete (in order, trimmed) and the locked text after
// everything handed out so far.
struct TickText {
  std::vector<std::string> sentences;
  std::string stable;

  bool operator==(const TickText&) const = default;
};

enum class CloseReason : uint8_t { Sentence = 0, Pause = 1, Length = 2 };

// "Sentence", "Pause" or "Length".
std::string_view to_string(CloseReason reason);

struct CloseDecision {
  bool long_pause = false;  // the pause reached the long-pause length
  bool forced = false;      // closed without a full pause (always for Length, never for Sentence)
  CloseReason reason = CloseReason::Sentence;

  bool operator==(const CloseDecision&) const = default;
};

class InterpSegmenter {
 public:
  struct Seen {
    Duration time;  // when this partial was first seen
    std::string text;
  };

  // Feeds the current partial at time `now`: locks what has agreed with a partial seen at least
  // `stable_after` ago and cuts the sentences that are now complete.
  TickText tick_text(std::string_view text, Duration now);

  // Whether the open segment should close now. `speech` is the voiced audio of the segment, `pause` the
  // current run of silence, `age` the time since the segment opened. Nothing keeps it open.
  std::optional<CloseDecision> should_close(Duration speech, Duration pause, Duration age) const;
  std::optional<CloseDecision> decide_close(Duration speech, Duration pause, Duration age) const;

  // Clears the partial history, the locked text and the count handed out, for a new segment; the settings
  // stay.
  void reset();

  const std::deque<Seen>& history() const { return history_; }
  const std::string& locked() const { return locked_; }
  size_t emitted() const { return emitted_; }

  // Settings.
  Duration max_segment = std::chrono::seconds(20);           // an open segment this old is closed
  Duration min_speech = std::chrono::milliseconds(1000);     // speech before a sentence or clause may close
  Duration long_pause = std::chrono::milliseconds(1500);     // a pause this long is reported as long
  Duration pause = std::chrono::milliseconds(1500);          // closes without a sentence end
  Duration sentence_pause = std::chrono::milliseconds(900);  // closes after a sentence end
  Duration stable_after = std::chrono::milliseconds(600);    // age a partial needs before it may lock text

 private:
  std::deque<Seen> history_;
  std::string locked_;
  size_t emitted_ = 0;  // leading characters of locked_ already handed out as sentences
};

// ---- row text helpers -----------------------------------------------------------------------------------

// A word character: a core character outside the CJK ideograph, kana and Hangul syllable blocks, or one of
// ' - ’.
bool word_char(char32_t c);

// Cleans a row for display: drops spaces between two wide (CJK, kana, full-width) characters and puts a
// space between an ASCII letter and a digit that follows it.
std::string tidy_display(std::string_view text);

// Splits into sentences: each piece ends at a terminator (with the closing quotes and brackets after it);
// pieces are trimmed and empty ones dropped; the rest after the last terminator is the last piece.
std::vector<std::string> split_sentences(std::string_view text);

// The leading complete sentences of a text, joined as rows are; failing that, the text up to the last
// clause mark reached after at least 30 core characters. May be empty.
std::string complete_sentence_prefix(std::string_view text);

// The text without its first n core characters (and, when the n-th is not CJK, without the rest of the word
// it began), from its next core character on. Nothing when the text has fewer than n core characters.
std::optional<std::string> strip_locked_prefix(std::string_view text, size_t n);

// Appends row b to row a: directly when b starts with anything but an ASCII letter or digit, else after a
// space, capitalising a lower-case start when a ends a sentence.
std::string join_rows(std::string_view a, std::string_view b);

}  // namespace interp
