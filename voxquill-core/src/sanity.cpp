#include "voxquill/sanity.hpp"

#include "voxquill/lexicon_provenance.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "voxquill/char_classes.hpp"
#include "voxquill/sentence_marks.hpp"
#include "voxquill/unicode.hpp"

namespace sanity {
namespace {

namespace uni = vq::unicode;

using Tokens = std::vector<std::string>;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return contains(haystack, n); });
}

// ---- phrase tables ----------------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> EN_QUESTION_WORDS{"what", "why", "how",  "where",
                                                            "when", "who", "which"};

constexpr std::array<std::string_view, 15> EN_AUXILIARIES{"is",   "am",   "do",    "are",   "was",
                                                          "did",  "can",  "has",   "were",  "does",
                                                          "will", "have", "could", "would", "should"};

constexpr std::array<std::string_view, 21> ZH_QUESTION_MARKERS{
    "吗",   "么", "呢",   "为什么", "为何", "怎么",     "怎样",   "如何",   "哪里",     "哪儿",  "哪个",
    "哪些", "谁", "什么", "多少",   "几时", "什么时候", "是不是", "能不能", "可不可以", "有没有"};

// A-not-A questions ("是不是" ...): the last four markers.
constexpr std::array<std::string_view, 4> ZH_A_NOT_A{"是不是", "能不能", "可不可以", "有没有"};

constexpr std::array<std::string_view, 7> EN_REQUESTS{"please", "tell me", "help me", "explain",
                                                      "list",   "write",   "generate"};

constexpr std::array<std::string_view, 8> ZH_REQUEST_OPENERS{"请",       "帮我", "告诉我", "给我",
                                                             "解释一下", "列出", "写一",   "生成"};

// Shapes of a composed reply (a letter, a list of suggestions, a code block); matched as written.
constexpr std::array<std::string_view, 10> ANSWER_SHAPES{
    "尊敬的", "您好", "此致", "Dear", "Sincerely", "建议如下", "以下是", "Here is", "Here are", "```"};

constexpr std::array<std::string_view, 19> REFUSAL_IDENTITY{"as an llm",
                                                            "as an ai",
                                                            "as a language model",
                                                            "ai language model",
                                                            "ai assistant",
                                                            "ethical guidelines",
                                                            "my purpose is to provide",
                                                            "content policy",
                                                            "usage policies",
                                                            "derogatory",
                                                            "inappropriate language",
                                                            "作为一个人工智能",
                                                            "作为人工智能",
                                                            "作为一个语言模型",
                                                            "作为语言模型",
                                                            "人工智能助手",
                                                            "违反使用政策",
                                                            "违反内容政策",
                                                            "不当内容"};

constexpr std::array<std::string_view, 5> REFUSAL_APOLOGY{"i'm sorry", "i am sorry", "i apologize", "抱歉",
                                                          "对不起，我"};

constexpr std::array<std::string_view, 14> REFUSAL_INABILITY{
    "cannot translate", "can't translate", "unable to translate",
    "cannot assist",    "can't assist",    "cannot fulfill",
    "cannot help with", "can't help with", "无法翻译",
    "不能翻译",         "无法协助",        "不能协助",
    "无法提供",         "不能提供"};

// Token lists of the English question words and requests ("tell me" → tell, me), built once.
const std::vector<Tokens>& en_wh_tokens() {
  static const std::vector<Tokens> EN_WH_TOKENS = [] {
    std::vector<Tokens> out;
    for (auto w : EN_QUESTION_WORDS) out.push_back(en_tokens(uni::to_lower(w)));
    return out;
  }();
  return EN_WH_TOKENS;
}

const std::vector<Tokens>& en_request_tokens() {
  static const std::vector<Tokens> EN_REQUEST_TOKENS = [] {
    std::vector<Tokens> out;
    for (auto w : EN_REQUESTS) out.push_back(en_tokens(uni::to_lower(w)));
    return out;
  }();
  return EN_REQUEST_TOKENS;
}

// True when `needle` occurs as a contiguous run of `hay` (an empty needle never does).
bool has_run(const Tokens& hay, const Tokens& needle) {
  if (needle.empty() || needle.size() > hay.size()) return false;
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

bool starts_with_run(const Tokens& hay, const Tokens& needle) {
  return !needle.empty() && needle.size() <= hay.size() &&
         std::equal(needle.begin(), needle.end(), hay.begin());
}

// ---- Chinese question markers -----------------------------------------------------------------------

// Characters that make "么" part of a word (怎么, 要么, 这么, 那么, 什么, 多么, 干么) rather than a particle.
bool bonds_with_me(char32_t c) {
  switch (c) {
    case U'怎':
    case U'要':
    case U'这':
    case U'那':
    case U'什':
    case U'多':
    case U'干':
      return true;
    default:
      return false;
  }
}

// True when some clause of the text ends with the particle `p` (吗, 呢 or 么).
bool some_clause_ends_with(const std::u32string& chars, char32_t p) {
  size_t start = 0;
  for (size_t i = 0; i <= chars.size(); ++i) {
    if (i < chars.size() && !uni::is_in_class(chars[i], uni::CharClass::CLAUSE_BREAK)) continue;
    size_t end = i;
    while (end > start && chars[end - 1] == U' ') --end;
    if (end > start && chars[end - 1] == p) {
      if (p != U'么' || end - 1 == start || !bonds_with_me(chars[end - 2])) return true;
    }
    start = i + 1;
  }
  return false;
}

std::vector<std::string_view> zh_markers_of(std::string_view raw) {
  const std::u32string chars = uni::decode(raw);
  std::vector<std::string_view> found;
  for (auto marker : ZH_QUESTION_MARKERS) {
    bool counts;
    if (marker == "吗") {
      counts = some_clause_ends_with(chars, U'吗');
    } else if (marker == "呢") {
      counts = some_clause_ends_with(chars, U'呢');
    } else if (marker == "么") {
      counts = some_clause_ends_with(chars, U'么');
    } else {
      counts = contains(raw, marker);
    }
    if (counts) found.push_back(marker);
  }
  return found;
}

// ---- lines ------------------------------------------------------------------------------------------

bool some_line_opens_a_list(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = uni::trim_start(line);
    if (line.starts_with("- ") || line.starts_with("1.") || line.starts_with("1、")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> en_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char ch : text) {
    if (uni::is_ascii_alnum(static_cast<unsigned char>(ch))) {
      current.push_back(ch);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool looks_like_answer_with(std::string_view raw, std::string_view output, const SourcedCount& sourced) {
  if (raw == output) return false;

  // Evidence that the raw text is a question.
  const bool raw_q = contains(raw, "?") || contains(raw, "？");
  const bool out_q = contains(output, "?") || contains(output, "？");
  const Tokens r_tokens = en_tokens(uni::to_lower(raw));
  const Tokens o_tokens = en_tokens(uni::to_lower(output));
  const std::vector<std::string_view> markers = zh_markers_of(raw);

  std::vector<const Tokens*> wh_words;
  for (const auto& wh : en_wh_tokens()) {
    if (has_run(r_tokens, wh)) wh_words.push_back(&wh);
  }
  const bool aux = !r_tokens.empty() && std::find(EN_AUXILIARIES.begin(), EN_AUXILIARIES.end(),
                                                  r_tokens.front()) != EN_AUXILIARIES.end();
  const bool particle = std::any_of(markers.begin(), markers.end(),
                                    [](std::string_view m) { return m == "吗" || m == "呢" || m == "么"; });
  const bool a_not_a = contains_any(raw, ZH_A_NOT_A);

  // Does the output take the question up again (and so still is the question, rephrased)?
  const bool echo =
      std::any_of(markers.begin(), markers.end(), [&](std::string_view m) { return contains(output, m); }) ||
      std::any_of(wh_words.begin(), wh_words.end(),
                  [&](const Tokens* wh) { return has_run(o_tokens, *wh); }) ||
      (aux && std::find(o_tokens.begin(), o_tokens.end(), r_tokens.front()) != o_tokens.end());

  if ((raw_q || aux || particle || a_not_a) && !out_q && !echo) return true;

  // A request: did the output carry it out instead of writing it down?
  const std::string_view raw_lead = uni::trim_start(raw);
  const bool zh_request = std::any_of(ZH_REQUEST_OPENERS.begin(), ZH_REQUEST_OPENERS.end(),
                                      [&](std::string_view o) { return raw_lead.starts_with(o); });
  const auto& requests = en_request_tokens();
  const bool en_request = std::any_of(requests.begin(), requests.end(),
                                      [&](const Tokens& t) { return starts_with_run(r_tokens, t); });
  if (!zh_request && !en_request) return false;

  if (contains_any(output, ZH_REQUEST_OPENERS)) return false;
  if (std::any_of(requests.begin(), requests.end(), [&](const Tokens& t) { return has_run(o_tokens, t); })) {
    return false;
  }

  const uint64_t l = std::max<uint64_t>(uni::char_count(raw), 1);
  const uint64_t m = uni::char_count(output);
  const uint64_t limit = 120 * l / 100 + 8;
  if (m == 0) return false;
  const uint64_t v = sourced(raw, output);
  if (m <= limit && 100 * v >= 70 * m) return false;  // a plausible rewrite of the request

  return contains_any(output, ANSWER_SHAPES) || some_line_opens_a_list(output);
}

bool looks_like_refusal(std::string_view text) {
  const std::string head = uni::to_lower(uni::prefix_chars(text, 200));
  if (contains_any(head, REFUSAL_IDENTITY)) return true;
  const std::string_view opening = uni::prefix_chars(head, 30);
  if (contains_any(opening, REFUSAL_APOLOGY)) return contains_any(head, REFUSAL_INABILITY);
  return false;
}

std::string scrub_asr_artifacts(std::string_view text) {
  // Recognizer control tags such as <|zh|><|NEUTRAL|> end the useful text.
  if (const size_t tag = text.find("<|"); tag != std::string_view::npos) text = text.substr(0, tag);

  constexpr size_t MAX_NOTE_CHARS = 40;
  const std::u32string chars = uni::decode(text);
  const auto is_round_open = [](char32_t c) { return c == U'(' || c == U'（'; };
  const auto is_round_close = [](char32_t c) { return c == U')' || c == U'）'; };
  const auto is_square_open = [](char32_t c) { return c == U'[' || c == U'［'; };
  const auto is_square_close = [](char32_t c) { return c == U']' || c == U'］'; };

  std::u32string kept;
  kept.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (is_round_open(c) || is_square_open(c)) {
      const auto closes = is_round_open(c) ? +is_round_close : +is_square_close;
      // The next closer, with at most 40 characters between it and the opener.
      const size_t window_end = std::min(chars.size(), i + 1 + MAX_NOTE_CHARS + 1);
      size_t j = i + 1;
      while (j < window_end && !closes(chars[j])) ++j;
      if (j < window_end) {
        i = j;
        continue;
      }
    } else if (c == U'♪' || c == U'♫') {
      continue;
    }
    kept.push_back(c);
  }
  return std::string(uni::trim(uni::encode(kept)));
}

std::string tame_preview_caps(std::string_view text, bool strict) {
  const std::u32string chars = uni::decode(text);
  uint64_t letters = 0;
  uint64_t capitals = 0;
  bool full_width_marks = false;
  bool cjk = false;
  for (char32_t c : chars) {
    if (uni::is_ascii_alpha(c)) ++letters;
    if (uni::is_ascii_upper(c)) ++capitals;
    if (uni::ascii_mark(c) != 0) full_width_marks = true;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
        (c >= 0xAC00 && c <= 0xD7AF)) {
      cjk = true;
    }
  }
  const bool lower = strict ? (letters >= 8 && 10 * capitals >= 8 * letters) : letters >= 1;
  const bool normalise = full_width_marks && !cjk;
  if (!lower && !normalise) return std::string(text);

  std::u32string out;
  out.reserve(chars.size() + 8);
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t ascii = normalise ? uni::ascii_mark(chars[i]) : 0;
    if (ascii == 0) {
      out.push_back(chars[i]);
      continue;
    }
    out.push_back(ascii);
    if (i + 1 < chars.size() && !uni::is_white_space(chars[i + 1])) out.push_back(U' ');
  }
  if (!lower) return uni::encode(out);

  std::u32string cased = uni::decode(uni::to_lower(uni::encode(out)));
  bool sentence_start = true;
  for (char32_t& c : cased) {
    if (sentence_start && uni::is_alphanumeric(c)) {
      c = uni::ascii_upper(c);
      sentence_start = false;
    }
    switch (c) {
      case U'.':
      case U'!':
      case U'?':
      case U'…':
      case U'。':
      case U'！':
      case U'？':
        sentence_start = true;
        break;
      default:
        break;
    }
  }
  std::string result = uni::encode(cased);
  if (result.find(" i") != std::string::npos) {
    const auto replace_all = [&result](std::string_view from, std::string_view to) {
      std::string replaced;
      size_t pos = 0;
      for (size_t hit; (hit = result.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        replaced.append(result, pos, hit - pos);
        replaced.append(to);
      }
      replaced.append(result, pos);
      result = std::move(replaced);
    };
    replace_all(" i ", " I ");
    replace_all(" i'", " I'");
  }
  return result;
}

bool looks_like_answer(const lexicon::Lexicon* lex, std::string_view raw, std::string_view output,
                       const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  return looks_like_answer_with(raw, output, [&](std::string_view r, std::string_view o) {
    return lexicon::overlap_impl(lex, r, o, vocabulary, false);
  });
}

bool looks_like_answer(std::string_view raw, std::string_view output,
                       const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  return looks_like_answer(lexicon::current(), raw, output, vocabulary);
}

}  // namespace sanity
