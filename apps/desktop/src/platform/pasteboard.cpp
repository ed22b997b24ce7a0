#include "platform/pasteboard.hpp"

#include <array>

namespace platform {

bool Pasteboard::is_text_alias(std::string_view type) {
  static constexpr std::array<std::string_view, 8> ALIASES = {TEXT_TYPE,
                                                              "UTF8_STRING",
                                                              "STRING",
                                                              "TEXT",
                                                              "COMPOUND_TEXT",
                                                              "text/plain",
                                                              "text/plain;charset=utf-8",
                                                              "text/plain;charset=UTF-8"};
  for (auto a : ALIASES)
    if (a == type) return true;
  return false;
}

bool Pasteboard::is_meta_target(std::string_view type) {
  static constexpr std::array<std::string_view, 6> META = {"TARGETS",      "TIMESTAMP", "MULTIPLE",
                                                           "SAVE_TARGETS", "DELETE",    "INSERT_SELECTION"};
  for (auto m : META)
    if (m == type) return true;
  return false;
}

}  // namespace platform
