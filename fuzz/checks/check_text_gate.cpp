// Fields: raw transcript, model output.
#include <algorithm>

#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/sanity.hpp"
#include "voxquill/script.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

void check_text_gate(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view raw = in.text();
  const std::string_view output = in.text();
  const bool ok = fuzz_support::all_valid({raw, output});

  // Scrubbing recognizer artefacts: trimmed, valid (malformed bytes become U+FFFD), and for valid text only
  // ever shorter.
  const std::string scrubbed = sanity::scrub_asr_artifacts(raw);
  FUZZ_EXPECT(u::trim(scrubbed) == scrubbed, show(raw) + " -> " + show(scrubbed));
  FUZZ_EXPECT(fuzz_support::valid(scrubbed), show(raw) + " -> " + show(scrubbed));
  if (ok) FUZZ_EXPECT(scrubbed.size() <= raw.size(), show(raw) + " -> " + show(scrubbed));

  for (const bool strict : {false, true}) {
    const std::string tamed = sanity::tame_preview_caps(output, strict);
    if (ok) FUZZ_EXPECT(fuzz_support::valid(tamed), show(output) + " -> " + show(tamed));
  }

  // English tokens: maximal ASCII letter-and-digit runs, in order.
  size_t at = 0;
  for (const std::string& t : sanity::en_tokens(output)) {
    FUZZ_EXPECT(
        !t.empty() && std::all_of(t.begin(), t.end(),
                                  [](char c) { return u::is_ascii_alnum(static_cast<unsigned char>(c)); }),
        show(output) + " token " + show(t));
    const size_t found = output.find(t, at);
    FUZZ_EXPECT(found != std::string_view::npos, show(output) + " token " + show(t));
    at = found + t.size();
  }

  (void)sanity::looks_like_refusal(output);
  const auto sourced = [](std::string_view, std::string_view o) {
    return static_cast<uint64_t>(u::char_count(o));
  };
  (void)sanity::looks_like_answer_with(raw, output, sourced);
  const auto none = [](std::string_view, std::string_view) { return uint64_t{0}; };
  (void)sanity::looks_like_answer_with(raw, output, none);

  const double ratio = script::cjk_char_ratio(output);
  FUZZ_EXPECT(ratio >= 0.0 && ratio <= 1.0, show(output));
  (void)script::is_predominantly_cjk(output);
  (void)script::dominant_script(output);
}

}  // namespace fuzz_checks
