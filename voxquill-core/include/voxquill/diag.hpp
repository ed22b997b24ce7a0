// Tagged diagnostic lines of the text core: "[lexicon] pack loaded ...", written to standard error in one
// write each so that lines of concurrent threads do not interleave. They never reach the user. Tests may
// install a capture sink to read them back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vq::diag {

// Writes "[tag] message\n".
void line(std::string_view tag, std::string_view message);

// Replaces where lines go (nothing: back to standard error). Returns the previous sink.
using Sink = std::function<void(std::string_view whole_line)>;
Sink set_sink(Sink sink);

}  // namespace vq::diag
