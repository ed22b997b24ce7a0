// The texts of a cloud translation request and the reading of a model's JSON reply: the system prompt that
// tells a chat model how to translate one utterance of a live-translation session, the JSON object pulled
// out of a reply that may wrap it in prose or a code fence, and the title, summary and tags of a session
// summary reply. Pure functions, safe from any thread; a leaf module beside text_checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/json.hpp"

namespace translate {

// The system prompt for translating `text` between the names `first` and `second`: "You are a real-time
// speech translator. Translate the input into <target>.", a line feed and eight lines of rules (no line
// feed after the last), the target named wherever the rules speak of it. The target is
// `detect_target_lang(text, first, second)`. The quality gate checks a cloud answer against this text.
std::string translation_system_prompt(std::string_view text, std::string_view first, std::string_view second);

// The JSON value of a model reply: the whole text when it parses, else the text from its first "{" to its
// last "}" when that parses, else nothing.
std::optional<vq::json::Value> extract_json_block(std::string_view text);

// The most tags a summary keeps, and the longest title, summary and tag it keeps, in characters: a title
// a line long (as the local model's), a summary as long as the reply's tokens could carry, a tag a word or
// two. A server that ignores the request's limits gets no more than these shown or stored.
inline constexpr size_t MAX_SUMMARY_TAGS = 4;
inline constexpr size_t MAX_SUMMARY_TITLE_CHARS = 60;
inline constexpr size_t MAX_SUMMARY_TEXT_CHARS = 1000;
inline constexpr size_t MAX_SUMMARY_TAG_CHARS = 24;

struct SummaryReply {
  std::string title;              // trimmed; empty when missing or not a string
  std::string summary;            // likewise
  std::vector<std::string> tags;  // at most MAX_SUMMARY_TAGS, each trimmed and without leading "#"

  friend bool operator==(const SummaryReply&, const SummaryReply&) = default;
};

// A summary reply's message content, trimmed and read through `extract_json_block`: the string members
// `title` and `summary`, and from an array `tags` its string elements in order (trimmed, every leading "#"
// removed, trimmed again, empty ones skipped), the first four of them. Anything missing reads as empty.
// Each text is cut to its bound above at a character boundary, and white space the cut leaves at its end
// is trimmed.
SummaryReply read_summary_reply(std::string_view content);

}  // namespace translate
