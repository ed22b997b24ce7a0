// Fields: text.
#include <algorithm>

#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/lexicon_spacing.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

using fuzz_support::show;

void check_spacing(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view text = in.text();
  const bool ok = fuzz_support::valid(text);

  // Spacing only ever inserts U+0020, and a second pass finds nothing more to space.
  const std::string spaced = lexicon::add_mixed_script_spaces(text);
  const std::string ctx = show(text) + " -> " + show(spaced);
  FUZZ_EXPECT(spaced.size() >= text.size(), ctx);
  FUZZ_EXPECT(fuzz_support::without_spaces(spaced) == fuzz_support::without_spaces(text), ctx);
  if (ok) {
    FUZZ_EXPECT(fuzz_support::valid(spaced), ctx);
    FUZZ_EXPECT(lexicon::add_mixed_script_spaces(spaced) == spaced, ctx);
  }
  // Every original character keeps its place: deleting the inserted spaces one by one gives the text back,
  // so the count of spaces grows by exactly the bytes added.
  const auto spaces = [](std::string_view t) {
    return static_cast<size_t>(std::count(t.begin(), t.end(), ' '));
  };
  FUZZ_EXPECT(spaces(spaced) - spaces(text) == spaced.size() - text.size(), ctx);

  (void)lexicon::is_url_like(text);
  (void)lexicon::is_version_like(text);
}

}  // namespace fuzz_checks
