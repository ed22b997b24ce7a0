// Helpers shared by the lexicon sources; not part of the module's interface.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "voxquill/lexicon.hpp"

namespace lexicon::detail {

// "heard=written" cut at the first "=" or full-width "＝", both sides trimmed of White_Space (a side may come
// out empty); nothing when the text holds neither sign.
std::optional<Rule> split_rule(std::string_view text);

}  // namespace lexicon::detail

namespace lexicon {

// Reads a gzip word file line by line as read_gz_lines does, handing each line to `on_line` as it is
// inflated; the same errors fail the whole file. `text_size_hint`, when given, receives the text size the
// gzip trailer states, before the first line.
vq::Result<void> for_each_gz_line(const std::filesystem::path& path,
                                  const std::function<void(std::string_view)>& on_line,
                                  size_t* text_size_hint = nullptr);

}  // namespace lexicon
