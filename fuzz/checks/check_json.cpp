// Fields: the text to parse.
#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/json.hpp"

namespace fuzz_checks {

using fuzz_support::show;

void check_json(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every parsed value writes as valid UTF-8 that reads back to the same value, in both forms.
  for (const auto dup : {vq::json::DuplicateKeys::Error, vq::json::DuplicateKeys::LaterWins}) {
    const auto v = vq::json::parse(text, dup);
    if (!v) continue;
    const std::string compact = vq::json::to_compact(*v);
    const std::string pretty = vq::json::to_pretty(*v);
    FUZZ_EXPECT(fuzz_support::valid(compact) && fuzz_support::valid(pretty), show(text));
    const auto again = vq::json::parse(compact, vq::json::DuplicateKeys::Error);
    FUZZ_EXPECT(again && *again == *v, show(text) + " -> " + show(compact));
    const auto again_pretty = vq::json::parse(pretty, vq::json::DuplicateKeys::Error);
    FUZZ_EXPECT(again_pretty && *again_pretty == *v, show(text) + " -> " + show(pretty));
  }
}

}  // namespace fuzz_checks
