#include "voxquill/undo_rewrite.hpp"

#include <limits>
#include <vector>

#include "voxquill/unicode.hpp"

namespace undo_rewrite {

namespace u = vq::unicode;

namespace {

// Start offsets of every occurrence of `needle` in `hay`, scanning from the start and resuming, after an
// occurrence at m, at the character after the one at m (so occurrences may overlap). Knuth–Morris–Pratt
// keeps this linear in the field's length even for repetitive texts.
std::vector<size_t> occurrences(std::string_view hay, std::string_view needle) {
  std::vector<size_t> found;
  const size_t m = needle.size();
  if (m == 0 || m > hay.size()) return found;
  std::vector<size_t> fail(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
  size_t resume = 0;  // the next start the scan may report
  for (size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = fail[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == m) {
      const size_t start = i + 1 - m;
      if (start >= resume) {
        found.push_back(start);
        size_t next = start;
        u::decode_at(hay, next);
        resume = next;
      }
      k = fail[k - 1];
    }
  }
  return found;
}

}  // namespace

std::optional<SwapPlan> plan_swap(const LastPasted& last) {
  const std::string_view raw = u::trim(last.raw);
  const std::string_view polished = u::trim(last.polished);
  if (raw == polished) return std::nullopt;
  if (last.showing_raw) return SwapPlan{std::string(raw), std::string(polished)};
  return SwapPlan{std::string(polished), std::string(raw)};
}

bool commit_swap(std::optional<LastPasted>& current, const LastPasted& planned) {
  if (!current || *current != planned) return false;
  current->showing_raw = !current->showing_raw;
  return true;
}

std::optional<ByteRange> locate_shown(std::string_view field_text, std::string_view shown,
                                      std::optional<size_t> near) {
  const std::string_view needle = u::trim(shown);
  if (needle.empty()) return std::nullopt;
  const std::vector<size_t> starts = occurrences(field_text, needle);
  if (starts.empty()) return std::nullopt;
  if (starts.size() == 1) return ByteRange{starts[0], starts[0] + needle.size()};
  if (!near) return std::nullopt;
  const size_t p = *near;
  size_t best = std::numeric_limits<size_t>::max();
  size_t best_count = 0;
  size_t best_start = 0;
  for (const size_t s : starts) {
    const size_t e = s + needle.size();
    const size_t after = p > e ? p - e : 0;
    const size_t before = s > p ? s - p : 0;
    const size_t distance = after > before ? after : before;
    if (distance < best) {
      best = distance;
      best_count = 1;
      best_start = s;
    } else if (distance == best) {
      ++best_count;
    }
  }
  if (best_count != 1) return std::nullopt;
  return ByteRange{best_start, best_start + needle.size()};
}

size_t byte_to_utf16(std::string_view text, size_t byte_offset) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < byte_offset) {
    if (pos >= text.size()) return 0;  // beyond the text
    const char32_t c = u::decode_at(text, pos);
    units += c >= 0x10000 ? 2 : 1;
  }
  return pos == byte_offset ? units : 0;  // stepped past the offset: it lay inside a character
}

std::optional<size_t> utf16_to_byte(std::string_view text, size_t utf16_offset) {
  return u::utf16_to_byte(text, utf16_offset);
}

std::string raw_after_fix(std::string_view raw, std::string_view shown, std::string_view span,
                          std::string_view fix, std::string_view fixed_shown) {
  if (raw == shown) return std::string(fixed_shown);
  const auto in_raw = locate_shown(raw, span, std::nullopt);
  const auto in_shown = locate_shown(shown, span, std::nullopt);
  if (!in_raw || !in_shown) return std::string(fixed_shown);
  std::string out;
  out.reserve(raw.size() - (in_raw->end - in_raw->start) + fix.size());
  out.append(raw.substr(0, in_raw->start));
  out.append(fix);
  out.append(raw.substr(in_raw->end));
  return out;
}

}  // namespace undo_rewrite
