// Fields: raw, polished, field text, span, fix, fixed shown text, near (two bytes, 0xFFFF-free), flags.
#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/undo_rewrite.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

void check_undo_rewrite(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view raw = in.text();
  const std::string_view polished = in.text();
  const std::string_view field = in.text();
  const std::string_view span = in.text();
  const std::string_view fix = in.text();
  const std::string_view fixed_shown = in.text();
  const uint8_t near_byte = in.byte();
  const uint8_t flags = in.byte();
  const bool ok = fuzz_support::all_valid({raw, polished, field, span, fix, fixed_shown});

  // The swap plan exchanges the two trimmed texts, and a swap flips the record only once.
  const undo_rewrite::LastPasted last{std::string(raw), std::string(polished), (flags & 1) != 0};
  const auto plan = undo_rewrite::plan_swap(last);
  if (plan) {
    const std::string_view shown = last.showing_raw ? u::trim(raw) : u::trim(polished);
    const std::string_view other = last.showing_raw ? u::trim(polished) : u::trim(raw);
    FUZZ_EXPECT(plan->find == shown && plan->put == other, show(raw) + " / " + show(polished));
  } else {
    FUZZ_EXPECT(u::trim(raw) == u::trim(polished), show(raw) + " / " + show(polished));
  }
  std::optional<undo_rewrite::LastPasted> current = last;
  FUZZ_EXPECT(undo_rewrite::commit_swap(current, last) && current->showing_raw != last.showing_raw, "swap");
  FUZZ_EXPECT(!undo_rewrite::commit_swap(current, last), "second swap of the same plan");

  // The located range holds exactly the trimmed shown text and, in valid text, sits on character
  // boundaries.
  const std::optional<size_t> near =
      (flags & 2) ? std::optional<size_t>(near_byte * field.size() / 255) : std::nullopt;
  const auto range = undo_rewrite::locate_shown(field, polished, near);
  if (range) {
    const std::string ctx = show(field) + " / " + show(polished);
    FUZZ_EXPECT(range->start <= range->end && range->end <= field.size(), ctx);
    FUZZ_EXPECT(field.substr(range->start, range->end - range->start) == u::trim(polished), ctx);
    if (ok)
      FUZZ_EXPECT(u::is_char_boundary(field, range->start) && u::is_char_boundary(field, range->end), ctx);
  }

  // UTF-16 offsets: every character boundary goes there and back; every UTF-16 offset maps to a boundary or
  // to nothing.
  if (ok) {
    const size_t len16 = u::utf16_length(field);
    for (size_t b = 0; b <= field.size(); ++b) {
      if (!u::is_char_boundary(field, b)) {
        FUZZ_EXPECT(undo_rewrite::byte_to_utf16(field, b) == 0, show(field) + " b=" + std::to_string(b));
        continue;
      }
      const size_t w = undo_rewrite::byte_to_utf16(field, b);
      FUZZ_EXPECT(w <= len16, show(field));
      FUZZ_EXPECT(undo_rewrite::utf16_to_byte(field, w) == b, show(field) + " b=" + std::to_string(b));
    }
    for (size_t w = 0; w <= len16 + 1; ++w) {
      const auto b = undo_rewrite::utf16_to_byte(field, w);
      if (b) FUZZ_EXPECT(*b <= field.size() && u::is_char_boundary(field, *b), show(field));
      if (w > len16) FUZZ_EXPECT(!b, show(field));
    }
  } else {
    for (size_t b = 0; b <= field.size() + 1; ++b) (void)undo_rewrite::byte_to_utf16(field, b);
    (void)undo_rewrite::utf16_to_byte(field, near_byte);
  }

  // Carrying a fix over gives valid text from valid text, and the fixed shown text when raw was shown.
  const std::string fixed = undo_rewrite::raw_after_fix(raw, polished, span, fix, fixed_shown);
  if (ok) FUZZ_EXPECT(fuzz_support::valid(fixed), show(raw) + " / " + show(polished) + " -> " + show(fixed));
  if (raw == polished) FUZZ_EXPECT(fixed == fixed_shown, show(raw));
}

}  // namespace fuzz_checks
