// The reader of server-sent events that every streamed reply of the OpenAI-style endpoints goes through.
// It hands the JSON value of every "data: " line to a handler, in arrival order.
//
// The body is decoded as one UTF-8 stream: a multi-byte character split between two chunks waits for the
// rest, malformed bytes become U+FFFD. Lines end as the event-stream format has them: a line feed, a
// carriage return, or both. Each line is trimmed of Unicode white space and counts only when it begins
// with the field name "data:"; the value is what follows, less one blank when there is one. The value
// "[DONE]" ends the reading, another value is parsed as JSON and skipped when it is not valid. The end of
// the body ends the reading too; a last line without a line end is not read. An unfinished line longer
// than SSE_MAX_LINE_BYTES stops the reading (`overlong`), so a stream without line ends cannot take
// memory without bound. A reader lives for one reply, on the thread that reads it; the handler runs on
// that thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/http/client.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace http {

using SseHandler = std::function<void(const vq::json::Value&)>;

// The longest line the reader holds while waiting for its end.
inline constexpr size_t SSE_MAX_LINE_BYTES = size_t{1} << 20;

// The line buffer of one reply, fed chunk by chunk.
class SseReader {
 public:
  // Appends a chunk and hands on the data of every line it completes. Returns false once the end marker
  // has been read, or once the unfinished line has grown past SSE_MAX_LINE_BYTES; nothing after either
  // is looked at.
  bool feed(std::string_view chunk, const SseHandler& handler);
  bool finished() const { return finished_; }
  bool overlong() const { return overlong_; }

 private:
  void take_line(std::string_view line, const SseHandler& handler);

  std::string pending_bytes_;  // the start of a multi-byte character cut by the chunk's end
  std::string buffer_;         // decoded text of the unfinished line
  bool finished_ = false;
  bool overlong_ = false;
  bool after_cr_ = false;  // the last line ended with a carriage return: a line feed next belongs to it
};

// What a reply whose unfinished line grew past SSE_MAX_LINE_BYTES is told apart by.
inline constexpr std::string_view SSE_OVERLONG_TEXT = "stream line longer than 1 MiB";

// How the reading of one reply ended.
enum class SseEnd {
  Marker,    // the end marker was read
  BodyEnd,   // the body ended without it
  Overlong,  // an unfinished line grew past SSE_MAX_LINE_BYTES
  Stopped,   // the caller's `stop` said so
};

// Reads the body chunk by chunk through one reader until one of the ends above; `stop`, when given, is
// asked after each chunk has been handed on. A failed chunk read gives that read's failure.
Expected<SseEnd> sse_read(BodySource& body, const SseHandler& handler,
                          const std::function<bool()>& stop = {});

}  // namespace http
