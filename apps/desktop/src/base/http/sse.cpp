#include "base/http/sse.hpp"

#include "voxquill/unicode.hpp"

namespace http {

namespace {

constexpr std::string_view DATA_FIELD = "data:";
constexpr std::string_view END_MARKER = "[DONE]";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Where the valid start of a multi-byte character that the bytes end inside begins; the size when the
// bytes end on a character boundary (or in bytes that are malformed anyway).
size_t incomplete_tail_start(std::string_view bytes) {
  size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(bytes[n - back]);
    if (is_continuation(b)) continue;
    size_t len = vq::unicode::sequence_length(b);
    return len > back ? n - back : n;
  }
  return n;
}

}  // namespace

bool SseReader::feed(std::string_view chunk, const SseHandler& handler) {
  if (finished_ || overlong_) return false;
  pending_bytes_.append(chunk);
  size_t cut = incomplete_tail_start(pending_bytes_);
  size_t scan_from = buffer_.size();
  buffer_ += vq::unicode::to_valid_utf8(std::string_view(pending_bytes_).substr(0, cut));
  pending_bytes_.erase(0, cut);

  // A line feed right after a carriage return (perhaps in the next chunk) ends no line of its own.
  if (after_cr_ && scan_from == 0 && !buffer_.empty()) {
    if (buffer_.front() == '\n') {
      buffer_.erase(0, 1);
    }
    after_cr_ = false;
  }
  size_t line_start = 0;
  for (size_t end = buffer_.find_first_of("\r\n", scan_from); end != std::string::npos;
       end = buffer_.find_first_of("\r\n", line_start)) {
    take_line(std::string_view(buffer_).substr(line_start, end - line_start), handler);
    line_start = end + 1;
    if (buffer_[end] == '\r') {
      if (line_start < buffer_.size()) {
        if (buffer_[line_start] == '\n') ++line_start;
      } else {
        after_cr_ = true;
      }
    }
    if (finished_) {
      buffer_.clear();
      pending_bytes_.clear();
      return false;
    }
  }
  buffer_.erase(0, line_start);
  if (buffer_.size() > SSE_MAX_LINE_BYTES) {
    overlong_ = true;
    buffer_.clear();
    pending_bytes_.clear();
    return false;
  }
  return true;
}

void SseReader::take_line(std::string_view raw, const SseHandler& handler) {
  std::string_view line = vq::unicode::trim(raw);
  if (!line.starts_with(DATA_FIELD)) return;
  std::string_view payload = line.substr(DATA_FIELD.size());
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  if (payload == END_MARKER) {
    finished_ = true;
    return;
  }
  auto value = vq::json::parse(payload, vq::json::DuplicateKeys::LaterWins);
  if (value) handler(*value);
}

Expected<SseEnd> sse_read(BodySource& body, const SseHandler& handler, const std::function<bool()>& stop) {
  SseReader reader;
  while (true) {
    auto chunk = body.next_chunk();
    if (!chunk) return vq::unexpected(std::move(chunk.error()));
    if (!*chunk) return SseEnd::BodyEnd;
    if (!reader.feed(**chunk, handler)) return reader.overlong() ? SseEnd::Overlong : SseEnd::Marker;
    if (stop && stop()) return SseEnd::Stopped;
  }
}

}  // namespace http
