// Helpers shared by the lexicon sources; not part of the module's interface.
#pragma once

#include <optional>
#include <string_view>

#include "voxquill/lexicon.hpp"

namespace lexicon::detail {

// "heard=written" cut at the first "=" or full-width "＝", both sides trimmed of White_Space (a side may come
// out empty); nothing when the text holds neither sign.
std::optional<Rule> split_rule(std::string_view text);

}  // namespace lexicon::detail
