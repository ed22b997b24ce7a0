#include "translation/translate/lang_names.hpp"

#include <array>

namespace translate {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> NAMES{{
    {"en", "English"},
    {"zh", "Chinese (Simplified)"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
    {"es", "Spanish"},
    {"fr", "French"},
    {"de", "German"},
    {"ru", "Russian"},
    {"pt", "Portuguese"},
    {"ar", "Arabic"},
}};

}  // namespace

std::string lang_name(std::string_view code) {
  for (const auto& [c, name] : NAMES) {
    if (c == code) return std::string(name);
  }
  return std::string(code);
}

std::optional<std::pair<std::string, std::string>> pair_lang_names(std::string_view pair) {
  const size_t dash = pair.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = pair.substr(0, dash);
  const std::string_view second = pair.substr(dash + 1);
  if (second.find('-') != std::string_view::npos) return std::nullopt;
  return std::make_pair(lang_name(first), lang_name(second));
}

}  // namespace translate
