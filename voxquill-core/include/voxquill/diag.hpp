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

// Writes `text` (one or more whole lines, each ending in '\n') to standard error, retrying partial and
// interrupted writes, so that a line is never cut short. The one writer of standard error for the core and
// the back end; it never goes through the sink.
void write_stderr(std::string_view text);

}  // namespace vq::diag
