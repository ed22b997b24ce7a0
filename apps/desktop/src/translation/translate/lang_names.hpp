// Language names of a language pair: "zh-en" is ("Chinese (Simplified)", "English"). A code is named from a
// table of ten when it is exactly two characters and matches case-sensitively; any other code is its own
// name. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace translate {

// The name of one language code ("en" → "English", "EN" → "EN", "xx" → "xx").
std::string lang_name(std::string_view code);

// The two names of the pair (first, second), or nothing when the pair has not exactly two parts around one
// "-" ("zh", "zh-en-ja" and "zh-en-" give nothing). An empty part is named by itself, the empty text.
std::optional<std::pair<std::string, std::string>> pair_lang_names(std::string_view pair);

}  // namespace translate
