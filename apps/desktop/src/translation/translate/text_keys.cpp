#include "translation/translate/text_keys.hpp"

#include <algorithm>

#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace translate {
namespace {

namespace uni = vq::unicode;

bool left_out_of_comparison(char32_t c) { return uni::is_transcript_mark(c); }

// Appends the lower-cased word that `word` holds, if any, and empties it. An ASCII word (most of them, in
// the prompts) is folded without the full Unicode case mapping, which gives the same result.
void end_word(std::string& word, bool ascii, std::vector<std::string>& out) {
  if (word.empty()) return;
  out.push_back(ascii ? uni::ascii_lower(word) : uni::to_lower(word));
  word.clear();
}

}  // namespace

std::string spoken_text_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = uni::decode_at(text, pos);
    if (!stability::is_core_char(c)) continue;
    for (char32_t lower : uni::to_lower(c)) uni::append_utf8(out, lower);
  }
  return out;
}

void prune_recent_speech(std::deque<RecentSpeech>& recent, runtime::TimePoint now) {
  std::erase_if(recent, [now](const RecentSpeech& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.spoken_at) >= RECENT_SPEECH_WINDOW;
  });
}

std::string comparison_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = uni::decode_at(text, pos);
    if (!left_out_of_comparison(c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  bool ascii = true;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = uni::decode_at(text, pos);
    if (uni::is_ascii(c) ? uni::is_ascii_alnum(c) : uni::is_alphanumeric(c)) {
      word.append(text.substr(start, pos - start));
      ascii = ascii && uni::is_ascii(c);
    } else {
      end_word(word, ascii, out);
      ascii = true;
    }
  }
  end_word(word, ascii, out);
  return out;
}

std::vector<std::vector<std::string>> word_pieces(std::string_view text, std::u32string_view separators) {
  std::vector<std::vector<std::string>> out;
  auto take = [&out](std::string_view piece) {
    auto w = words(piece);
    if (!w.empty()) out.push_back(std::move(w));
  };
  size_t piece_start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = uni::decode_at(text, pos);
    if (separators.find(c) != std::u32string_view::npos) {
      take(text.substr(piece_start, start - piece_start));
      piece_start = pos;
    }
  }
  take(text.substr(piece_start));
  return out;
}

}  // namespace translate
