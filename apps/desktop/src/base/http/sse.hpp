// The reader of server-sent events that every streamed reply of the OpenAI-style endpoints goes through.
// It hands the JSON value of every "data: " line to a handler, in arrival order.
//
// The body is decoded as one UTF-8 stream: a multi-byte character split between two chunks waits for the
// rest, malformed bytes become U+FFFD. Each line (ended by a line feed) is trimmed of Unicode white space
// and counts only when it begins with "data: " (with the blank); its payload "[DONE]" ends the reading,
// another payload is parsed as JSON and skipped when it is not valid. The end of the body ends the reading
// too; a last line without a line feed is not read. A line longer than 1 MiB ends the reading as a broken
// reply (`overflowed`), so a server that never sends a line feed cannot fill the memory. A reader lives for
// one reply, on the thread that reads it; the handler runs on that thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/http/client.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace http {

using SseHandler = std::function<void(const vq::json::Value&)>;

// The line buffer of one reply, fed chunk by chunk.
class SseReader {
 public:
  static constexpr size_t MAX_LINE_BYTES = size_t{1} << 20;

  // Appends a chunk and hands on the data of every line it completes. Returns false once the end marker
  // has been read or a line has grown past the bound; nothing after that is looked at.
  bool feed(std::string_view chunk, const SseHandler& handler);
  bool finished() const { return finished_; }
  // Whether the reading ended on a line longer than MAX_LINE_BYTES.
  bool overflowed() const { return overflowed_; }

 private:
  void take_line(std::string_view line, const SseHandler& handler);

  std::string pending_bytes_;  // the start of a multi-byte character cut by the chunk's end
  std::string buffer_;         // decoded text of the unfinished line
  bool finished_ = false;
  bool overflowed_ = false;
};

// Reads the whole body; a failed chunk read fails with the context "read stream chunk", a line past the
// bound with "stream line longer than 1 MiB".
vq::Result<void> sse_for_each_data(BodySource& body, const SseHandler& handler);

}  // namespace http
