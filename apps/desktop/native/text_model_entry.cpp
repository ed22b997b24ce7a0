#include "text_model_entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/platform.hpp"
#include "polish/reply_gate/reply_gate.hpp"
#include "voxquill/unicode.hpp"
#include "voxquill_native.h"

namespace native {
namespace {

constexpr std::string_view FENCE = "```";
// A fenced block's first line is a language tag when it has no space and at most this many characters.
constexpr size_t LANGUAGE_TAG_CHARS = 15;

std::string_view base_of(std::string_view code) { return code.substr(0, code.find('-')); }

bool ignored_in_overlap(char32_t c) {
  return vq::unicode::is_white_space(c) || vq::unicode::is_punctuation(c) || c == U'，' || c == U'。' ||
         c == U'？' || c == U'！' || c == U'：' || c == U'；' || c == U'、';
}

std::set<char32_t> distinct_chars(std::string_view text) {
  std::set<char32_t> out;
  for (char32_t c : vq::unicode::decode(text)) {
    if (!ignored_in_overlap(c)) out.insert(c);
  }
  return out;
}

char* heap_copy(std::string_view s) {
  auto* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

}  // namespace

std::optional<int> punct_strength(char32_t c) {
  switch (c) {
    case U'。':
    case U'.':
      return 4;
    case U'！':
    case U'!':
      return 3;
    case U'？':
    case U'?':
      return 2;
    case U'；':
    case U'：':
    case U';':
    case U':':
      return 1;
    case U'，':
    case U'、':
    case U',':
      return 0;
    default:
      return std::nullopt;
  }
}

std::string collapseDoubledPunct(std::string_view text) {
  std::u32string out;
  for (char32_t c : vq::unicode::decode(text)) {
    const auto next = punct_strength(c);
    const auto last = out.empty() ? std::nullopt : punct_strength(out.back());
    if (next && last) {
      if (*next > *last) out.back() = c;
      continue;
    }
    out.push_back(c);
  }
  return vq::unicode::encode(out);
}

std::optional<std::string> extractPolished(std::string_view reply_in, std::string_view original) {
  std::string reply(reply_in);
  // 1. A fenced block stands for the reply.
  if (const size_t first = reply.find(FENCE); first != std::string::npos) {
    const std::string after = reply.substr(first + FENCE.size());
    if (const size_t second = after.find(FENCE); second != std::string::npos) {
      std::string_view inner = std::string_view(after).substr(0, second);
      if (const size_t nl = inner.find('\n'); nl != std::string_view::npos) {
        const std::string_view line = inner.substr(0, nl);
        if (line.find(' ') == std::string_view::npos && vq::unicode::char_count(line) <= LANGUAGE_TAG_CHARS)
          inner = inner.substr(nl + 1);
      }
      reply = std::string(vq::unicode::trim(inner));
    }
  }
  // 2. An answer instead of a rewrite.
  for (std::string_view p : reply_gate::REPLY_OPENERS) {
    if (std::string_view(reply).starts_with(p)) return std::nullopt;
  }
  // 3. Lengths.
  const size_t n = vq::unicode::char_count(original);
  const size_t m = vq::unicode::char_count(reply);
  if (m == 0 || m > std::max<size_t>(3 * n, 32) || (n >= 8 && m < n / 2)) return std::nullopt;
  // 4. The reply keeps most of the transcript's characters.
  if (n >= 4) {
    const auto o = distinct_chars(original);
    const auto r = distinct_chars(reply);
    if (!o.empty()) {
      size_t both = 0;
      for (char32_t c : o) both += r.count(c);
      if (static_cast<double>(both) / static_cast<double>(o.size()) < 0.75) return std::nullopt;
    }
  }
  // 5. Leading commas, full stops and enumeration commas go.
  std::string_view rest = reply;
  for (;;) {
    size_t pos = 0;
    const char32_t c = rest.empty() ? 0 : vq::unicode::decode_at(rest, pos);
    if (c != U'，' && c != U'。' && c != U'、') break;
    rest.remove_prefix(pos);
  }
  // 6.
  std::string out(vq::unicode::trim(collapseDoubledPunct(rest)));
  if (out.empty()) return std::nullopt;
  return out;
}

TranslateDirection translate_direction(const std::optional<std::string>& detected, std::string_view a,
                                       std::string_view b) {
  const std::string_view d = detected ? std::string_view(*detected) : a;
  TranslateDirection out{std::string(base_of(d)), std::string(a), std::string(b)};
  if (base_of(d) != base_of(a) && base_of(d) == base_of(b)) std::swap(out.source, out.target);
  return out;
}

std::string translate_line(const TranslateDirection& d) {
  return "[at_translate] detected=" + d.detected + " → translate " + d.source + "→" + d.target + " " +
         "(falling back to OpenAI — headless TranslationSession not yet wired)";
}

}  // namespace native

extern "C" int32_t fm_availability(void) { return native::FM_UNSUPPORTED_SYSTEM; }

extern "C" char* fm_polish(const char* text) {
  if (!text) return nullptr;
  // With no model on this system a polish returns its input unchanged, whitespace included.
  return native::heap_copy(text);
}

extern "C" int32_t at_availability(void) { return native::FM_UNSUPPORTED_SYSTEM; }

extern "C" char* at_translate(const char* text, const char* lang_a, const char* lang_b) {
  if (!text) return nullptr;
  const std::string_view t(text);
  if (!vq::unicode::trim(t).empty()) {
    std::optional<std::string> detected;
    if (platform::Platform* p = platform::current()) {
      detected = p->language_recognizer().dominant_language(vq::unicode::to_valid_utf8(t));
    }
    const auto d = native::translate_direction(detected, lang_a ? lang_a : "", lang_b ? lang_b : "");
    const std::string line = native::translate_line(d) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return native::heap_copy(t);
}

extern "C" void pl_string_free(char* s) { std::free(s); }
