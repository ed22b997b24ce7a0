// Reading a lexicon pack folder into a Lexicon: the two gzip word lists, the bias-core text and the manifest.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include "lexicon_internal.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace fs = std::filesystem;
namespace uni = vq::unicode;

namespace {

constexpr size_t READ_BUFFER = 8 * 1024;

std::string errno_text(int err) { return std::system_category().message(err); }

// Owns a POSIX file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One read() that retries on EINTR; -1 with errno on failure.
ssize_t read_some(int fd, char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The whole file as bytes; the error is the system's text.
vq::Result<std::string> read_file_bytes(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return vq::fail(errno_text(errno));
  std::string out;
  char buf[READ_BUFFER];
  for (;;) {
    const ssize_t got = read_some(fd.get(), buf, sizeof buf);
    if (got < 0) return vq::fail(errno_text(errno));
    if (got == 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// Splits at LF; a CR right before the LF is removed. A final LF ends the last line (no empty line after).
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

// Cuts inflated text into lines at LF (a CR right before the LF removed; a final LF ends the last line)
// and hands each one on, checking UTF-8 line by line. After an invalid line no further line is handed on,
// but inflating goes on, so that a gzip fault later in the file is still the error reported.
class LineCutter {
 public:
  explicit LineCutter(const std::function<void(std::string_view)>& on_line) : on_line_(on_line) {}

  void feed(std::string_view text) {
    while (!text.empty()) {
      const size_t lf = text.find('\n');
      if (lf == std::string_view::npos) {
        partial_.append(text);
        return;
      }
      if (partial_.empty()) {
        emit(text.substr(0, lf), true);
      } else {
        partial_.append(text.substr(0, lf));
        emit(partial_, true);
        partial_.clear();
      }
      text.remove_prefix(lf + 1);
    }
  }
  void finish() {
    if (!partial_.empty()) emit(partial_, false);
    partial_.clear();
  }
  bool valid() const { return valid_; }

 private:
  void emit(std::string_view line, bool ended) {
    if (!valid_) return;
    if (!uni::is_valid_utf8(line)) {
      valid_ = false;
      return;
    }
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line_(line);
  }

  const std::function<void(std::string_view)>& on_line_;
  std::string partial_;
  bool valid_ = true;
};

// Inflates the first gzip member read from `fd` into `cutter`.
vq::Result<void> inflate_first_member(int fd, LineCutter& cutter) {
  z_stream zs{};
  // 16 + MAX_WBITS: gzip wrapper only (no raw deflate, no zlib wrapper), header and trailer checked.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return vq::fail("cannot start the gzip decoder");
  struct Guard {
    z_stream* zs;
    ~Guard() { inflateEnd(zs); }
  } guard{&zs};

  unsigned char in[READ_BUFFER];
  unsigned char chunk[8 * READ_BUFFER];
  size_t total_in = 0;
  for (;;) {
    const ssize_t got = read_some(fd, reinterpret_cast<char*>(in), sizeof in);
    if (got < 0) return vq::fail(errno_text(errno));
    if (got == 0) {
      if (total_in == 0) return vq::fail("empty file, not gzip data");
      return vq::fail("gzip data ends before the end of its first member");
    }
    total_in += static_cast<size_t>(got);
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(got);
    // Inflate until the output buffer is not filled: then all of this input has been consumed.
    do {
      zs.next_out = chunk;
      zs.avail_out = sizeof chunk;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return vq::fail(std::string("invalid gzip data: ") +
                        (zs.msg ? zs.msg : "error " + std::to_string(rc)));
      }
      cutter.feed(std::string_view(reinterpret_cast<const char*>(chunk), sizeof chunk - zs.avail_out));
      if (rc == Z_STREAM_END) return {};  // later members, if any, are not read
    } while (zs.avail_out == 0);
  }
}

// The size the gzip trailer gives for the file's text (modulo 2^32): a hint for sizing, never trusted.
size_t stated_text_size(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  unsigned char tail[4];
  const bool ok = end >= 4 && ::pread(fd, tail, 4, end - 4) == 4;
  ::lseek(fd, 0, SEEK_SET);
  if (!ok) return 0;
  return size_t{tail[0]} | size_t{tail[1]} << 8 | size_t{tail[2]} << 16 | size_t{tail[3]} << 24;
}

// Where the first "=" or full-width "＝" of a text starts, and its byte length.
std::optional<std::pair<size_t, size_t>> find_equals(std::string_view text) {
  static constexpr std::string_view WIDE = "\xEF\xBC\x9D";  // U+FF1D
  const size_t ascii = text.find('=');
  const size_t wide = text.find(WIDE);
  if (ascii == std::string_view::npos && wide == std::string_view::npos) return std::nullopt;
  if (wide == std::string_view::npos || (ascii != std::string_view::npos && ascii < wide)) {
    return std::make_pair(ascii, size_t{1});
  }
  return std::make_pair(wide, WIDE.size());
}

void append_escaped_byte(std::string& out, unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  out += buf;
}

}  // namespace

std::optional<Rule> detail::split_rule(std::string_view text) {
  const auto eq = find_equals(text);
  if (!eq) return std::nullopt;
  return Rule{std::string(uni::trim(text.substr(0, eq->first))),
              std::string(uni::trim(text.substr(eq->first + eq->second)))};
}

std::string_view ZhEntry::pos_tag() const {
  size_t n = 0;
  while (n < pos.size() && pos[n] != '\0') ++n;
  return std::string_view(pos.data(), n);
}

uint8_t parse_rank(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return 0;
  unsigned value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return 0;  // also keeps long digit strings from overflowing
  }
  return static_cast<uint8_t>(value);
}

std::array<char, 4> parse_pos(std::string_view field) {
  std::array<char, 4> tag{};
  if (field.empty() || field.size() > tag.size()) return tag;
  for (const char c : field) {
    if (c < 'a' || c > 'z') return {};
  }
  std::copy(field.begin(), field.end(), tag.begin());
  return tag;
}

BiasCore parse_bias_core(std::string_view text) {
  BiasCore out;
  if (!uni::is_valid_utf8(text)) return out;
  for (const auto& raw : split_lines(text)) {
    const std::string_view line = uni::trim(raw);
    if (line.empty()) continue;
    if (auto rule = detail::split_rule(line)) {
      if (!rule->first.empty() && !rule->second.empty()) out.rules.push_back(std::move(*rule));
      continue;
    }
    out.terms.emplace_back(line);
  }
  return out;
}

vq::Result<LexiconManifest> parse_manifest(std::string_view text) {
  // A hand-edited manifest may repeat a key: the later value wins, as in the settings file.
  VQ_TRY(doc, vq::json::parse(text, vq::json::DuplicateKeys::LaterWins));
  VQ_TRY(top, vq::json::RecordReader::open(doc, "struct LexiconManifest",
                                           vq::json::RecordReader::Forms::ObjectOnly));
  LexiconManifest manifest;
  const vq::json::Value* d = top.next("disfluency");
  if (d != nullptr && !d->is_null()) {
    auto meta = [&]() -> vq::Result<DisfluencyMetadata> {
      VQ_TRY(inner, vq::json::RecordReader::open(*d, "struct DisfluencyMetadata",
                                                 vq::json::RecordReader::Forms::ObjectOnly));
      VQ_TRY(version, inner.required<uint32_t>("version"));
      VQ_TRY(min_rank, inner.required<uint8_t>("min_rank"));
      VQ_TRY_VOID(inner.finish());
      return DisfluencyMetadata{version, min_rank};
    }();
    if (!meta) return vq::Unexpected(std::move(meta).error().context("disfluency"));
    manifest.disfluency = *meta;
  }
  VQ_TRY_VOID(top.finish());
  return manifest;
}

bool manifest_enables_disfluency(const LexiconManifest& manifest) {
  return manifest.disfluency && manifest.disfluency->version == DISFLUENCY_VERSION &&
         manifest.disfluency->min_rank == DISFLUENCY_MIN_RANK;
}

std::optional<fs::path> find_pack_dir(const std::vector<fs::path>& candidates) {
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (fs::exists(dir / ZH_FILE, ec)) return dir;
  }
  return std::nullopt;
}

vq::Result<void> for_each_gz_line(const fs::path& path, const std::function<void(std::string_view)>& on_line,
                                  size_t* text_size_hint) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return vq::fail(vq::Error(errno_text(errno)).context("cannot open " + quote_path(path)));
  if (text_size_hint != nullptr) *text_size_hint = stated_text_size(fd.get());
  LineCutter cutter(on_line);
  if (auto done = inflate_first_member(fd.get(), cutter); !done) {
    return vq::fail(std::move(done).error().context("cannot read " + quote_path(path)));
  }
  cutter.finish();
  if (!cutter.valid())
    return vq::fail(vq::Error("not valid UTF-8").context("cannot read " + quote_path(path)));
  return {};
}

vq::Result<std::vector<std::string>> read_gz_lines(const fs::path& path) {
  std::vector<std::string> lines;
  VQ_TRY_VOID(for_each_gz_line(path, [&](std::string_view line) { lines.emplace_back(line); }));
  return lines;
}

vq::Result<Lexicon> load_from(const fs::path& folder) {
  // Lines go straight from the inflater into the tables. The arena is sized once from the two files'
  // stated text sizes (capped: a hint from the file, not a promise).
  constexpr size_t ARENA_HINT_CAP = size_t{64} << 20;
  LexiconBuilder builder;
  Lexicon lex;
  try {
    size_t hint = 0;
    VQ_TRY_VOID(for_each_gz_line(
        folder / ZH_FILE,
        [&](std::string_view line) {
          if (hint != 0) {
            builder.reserve_text(std::min(hint, ARENA_HINT_CAP));
            hint = 0;
          }
          builder.add_zh_line(line);
        },
        &hint));
    VQ_TRY_VOID(
        for_each_gz_line(folder / EN_FILE, [&](std::string_view line) { builder.add_en_line(line); }));
    lex = std::move(builder).finish();
  } catch (const std::length_error& e) {
    return vq::fail(vq::Error(e.what()).context("cannot load " + quote_path(folder)));
  } catch (const std::bad_alloc&) {
    return vq::fail(vq::Error("out of memory").context("cannot load " + quote_path(folder)));
  }

  if (auto bias = read_file_bytes(folder / BIAS_FILE)) {
    BiasCore core = parse_bias_core(*bias);
    lex.bias_terms = std::move(core.terms);
    lex.builtin_rules = std::move(core.rules);
  }

  const fs::path manifest_path = folder / MANIFEST_FILE;
  auto manifest_text = read_file_bytes(manifest_path);
  if (manifest_text && !uni::is_valid_utf8(*manifest_text)) manifest_text = vq::fail("not valid UTF-8");
  if (!manifest_text) {
    vq::diag::line("lexicon", "cannot read " + quote_path(manifest_path) + ": " +
                                  manifest_text.error().message() + " — destructive cleanup disabled");
  } else {
    auto manifest = parse_manifest(*manifest_text);
    if (manifest && manifest_enables_disfluency(*manifest)) {
      lex.disfluency_enabled = true;
    } else {
      vq::diag::line("lexicon", "disfluency metadata mismatch — destructive cleanup disabled");
    }
  }

  return lex;
}

std::string quote_path(const fs::path& path) {
  const std::string& bytes = path.native();
  std::string out = "\"";
  size_t pos = 0;
  while (pos < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[pos]);
    if (b >= 0x80) {
      const size_t len = uni::sequence_length(b);
      if (len > 1 && pos + len <= bytes.size() &&
          uni::is_valid_utf8(std::string_view(bytes).substr(pos, len))) {
        out.append(bytes, pos, len);
        pos += len;
      } else {
        append_escaped_byte(out, b);
        ++pos;
      }
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          append_escaped_byte(out, b);
        } else {
          out += static_cast<char>(b);
        }
    }
    ++pos;
  }
  out += '"';
  return out;
}

std::optional<LoadedPack> load_first(const std::vector<fs::path>& candidates) {
  auto folder = find_pack_dir(candidates);
  if (!folder) {
    vq::diag::line("lexicon", "no pack found — correction disabled");
    return std::nullopt;
  }
  auto lex = load_from(*folder);
  if (!lex) {
    vq::diag::line("lexicon", "load failed: " + lex.error().message());
    return std::nullopt;
  }
  return LoadedPack{std::move(*lex), std::move(*folder)};
}

}  // namespace lexicon
