#include "speech/local_stt/onnx_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace local_stt {
namespace {

// ModelProto and GraphProto field numbers, and the wire types of the protobuf encoding.
constexpr uint64_t MODEL_GRAPH = 7;
constexpr uint64_t MODEL_METADATA_PROPS = 14;
constexpr uint64_t GRAPH_OUTPUT = 12;
constexpr uint64_t ENTRY_KEY = 1;
constexpr uint64_t ENTRY_VALUE = 2;
enum WireType : uint64_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// Reads a file through a small buffer with positioned reads, so that skipping a field is a change of offset.
class FileReader {
 public:
  FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}

  uint64_t pos() const { return pos_; }
  uint64_t size() const { return size_; }

  std::optional<uint8_t> byte() {
    if (pos_ >= size_) return std::nullopt;
    if (pos_ < buf_start_ || pos_ >= buf_start_ + buf_len_) {
      if (!fill()) return std::nullopt;
    }
    return buf_[pos_++ - buf_start_];
  }

  bool skip_to(uint64_t target) {
    if (target > size_) return false;
    pos_ = target;
    return true;
  }

  bool read_text(uint64_t len, std::string& out) {
    if (len > size_ - pos_) return false;
    out.resize(len);
    for (uint64_t i = 0; i < len; ++i) {
      auto b = byte();
      if (!b) return false;
      out[i] = static_cast<char>(*b);
    }
    return true;
  }

 private:
  bool fill() {
    ssize_t n;
    do {
      n = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(pos_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buf_start_ = pos_;
    buf_len_ = static_cast<uint64_t>(n);
    return true;
  }

  int fd_;
  uint64_t size_;
  uint64_t pos_ = 0;
  std::array<uint8_t, 16 * 1024> buf_{};
  uint64_t buf_start_ = 0;
  uint64_t buf_len_ = 0;
};

class WireParser {
 public:
  explicit WireParser(FileReader& r) : r_(r) {}

  std::optional<uint64_t> varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      auto b = r_.byte();
      if (!b) return std::nullopt;
      v |= static_cast<uint64_t>(*b & 0x7f) << shift;
      if (!(*b & 0x80)) return v;
    }
    return std::nullopt;
  }

  // The end offset of a length-delimited field whose length comes next, within `limit`.
  std::optional<uint64_t> field_end(uint64_t limit) {
    auto len = varint();
    if (!len || *len > limit - r_.pos()) return std::nullopt;
    return r_.pos() + *len;
  }

  bool skip(uint64_t wire_type, uint64_t limit) {
    switch (wire_type) {
      case Varint:
        return varint().has_value();
      case Fixed64:
        return r_.pos() + 8 <= limit && r_.skip_to(r_.pos() + 8);
      case Fixed32:
        return r_.pos() + 4 <= limit && r_.skip_to(r_.pos() + 4);
      case LengthDelimited: {
        auto end = field_end(limit);
        return end && r_.skip_to(*end);
      }
      default:
        return false;  // groups are not used by ONNX
    }
  }

  FileReader& reader() { return r_; }

 private:
  FileReader& r_;
};

bool read_entry(WireParser& p, uint64_t end, OnnxSummary& out) {
  std::string key, value;
  while (p.reader().pos() < end) {
    auto tag = p.varint();
    if (!tag) return false;
    const uint64_t field = *tag >> 3, wire = *tag & 7;
    if ((field == ENTRY_KEY || field == ENTRY_VALUE) && wire == LengthDelimited) {
      auto field_end = p.field_end(end);
      if (!field_end) return false;
      if (!p.reader().read_text(*field_end - p.reader().pos(), field == ENTRY_KEY ? key : value))
        return false;
    } else if (!p.skip(wire, end)) {
      return false;
    }
  }
  out.metadata[key] = value;
  return p.reader().pos() == end;
}

bool count_outputs(WireParser& p, uint64_t end, OnnxSummary& out) {
  while (p.reader().pos() < end) {
    auto tag = p.varint();
    if (!tag) return false;
    if ((*tag >> 3) == GRAPH_OUTPUT && (*tag & 7) == LengthDelimited) ++out.graph_outputs;
    if (!p.skip(*tag & 7, end)) return false;
  }
  return p.reader().pos() == end;
}

}  // namespace

vq::Result<RegularFile> open_regular_file(const std::filesystem::path& file) {
  file_io::unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return vq::fail(file.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return vq::fail(file.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return vq::fail(file.string() + ": not a regular file");
  return RegularFile{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

vq::Result<OnnxSummary> read_onnx_summary(const std::filesystem::path& file, GraphOutputs outputs) {
  auto opened = open_regular_file(file);
  if (!opened) return vq::fail(opened.error());
  FileReader reader(opened->fd.get(), opened->size);
  WireParser p(reader);
  OnnxSummary out;
  bool graph_seen = false;
  const auto malformed = [&] { return vq::fail(file.string() + ": not an ONNX model file"); };
  while (reader.pos() < reader.size()) {
    auto tag = p.varint();
    if (!tag) return malformed();
    const uint64_t field = *tag >> 3, wire = *tag & 7;
    if (field == MODEL_METADATA_PROPS && wire == LengthDelimited) {
      auto end = p.field_end(reader.size());
      if (!end || !read_entry(p, *end, out)) return malformed();
    } else if (field == MODEL_GRAPH && wire == LengthDelimited) {
      graph_seen = true;
      auto end = p.field_end(reader.size());
      if (!end) return malformed();
      if (outputs == GraphOutputs::Count) {
        if (!count_outputs(p, *end, out)) return malformed();
      } else if (!reader.skip_to(*end)) {
        return malformed();
      }
    } else if (field == 0 || !p.skip(wire, reader.size())) {
      return malformed();
    }
  }
  if (!graph_seen) return malformed();
  return out;
}

}  // namespace local_stt
