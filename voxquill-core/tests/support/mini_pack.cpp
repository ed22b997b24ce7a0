#include "mini_pack.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace lexicon_testing {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "voxquill-core-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  // 16 + MAX_WBITS writes a gzip wrapper with a zeroed header (no name, mtime 0).
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(produced);
  return out;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

fs::path test_data_dir() {
  const char* dir = std::getenv("VOXQUILL_CORE_TEST_DATA");
  if (dir == nullptr) throw std::runtime_error("VOXQUILL_CORE_TEST_DATA is not set");
  return dir;
}

struct DiagCapture::State {
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

DiagCapture::DiagCapture() : state_(std::make_shared<State>()) {
  auto st = state_;
  previous_ = vq::diag::set_sink([st](std::string_view whole_line) {
    if (!whole_line.empty() && whole_line.back() == '\n') whole_line.remove_suffix(1);
    std::lock_guard lock(st->mu);
    st->lines.emplace_back(whole_line);
  });
}

DiagCapture::~DiagCapture() { vq::diag::set_sink(std::move(previous_)); }

std::vector<std::string> DiagCapture::lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

MiniPack MiniPack::standard() {
  MiniPack p;
  // Characters: readings, shared readings, polyphones, ranks on the thresholds, tags d/p/c.
  p.add_zh("是", "shi", 250, "v")
      .add_zh("事", "shi", 180, "n")
      .add_zh("示", "shi", 110, "v")
      .add_zh("十", "shi", 150, "m")
      .add_zh("时", "shi", 149, "n")
      .add_zh("的", "de/di", 255, "u")
      .add_zh("得", "de/dei", 200, "u")
      .add_zh("地", "de/di", 190, "n")
      .add_zh("在", "zai", 240, "p")
      .add_zh("再", "zai", 170, "d")
      .add_zh("行", "xing/hang", 150, "v")
      .add_zh("中", "zhong", 220, "f")
      .add_zh("国", "guo", 200, "n")
      .add_zh("人", "ren", 230, "n")
      .add_zh("民", "min", 149, "n")
      .add_zh("和", "he/huo", 230, "c")
      .add_zh("就", "jiu", 230, "d")
      .add_zh("把", "ba", 200, "p")
      .add_zh("那", "na", 220, "r")
      .add_zh("个", "ge", 240, "q")
      .add_zh("嗯", "en", 8, "e")
      .add_zh("呃", "e", 8, "e")
      .add_zh("啊", "a", 96, "y");
  // Words: ranks 8 / 95 / 96 / 110 / 149 / 150 around the index and correction thresholds.
  p.add_zh("中国", "zhong'guo", 200, "ns")
      .add_zh("中国人", "zhong'guo'ren", 150, "n")
      .add_zh("人民", "ren'min", 149, "n")
      .add_zh("银行", "yin'hang", 150, "n")
      .add_zh("行业", "hang'ye", 110, "n")
      .add_zh("行人", "xing'ren", 96, "n")
      .add_zh("事实", "shi'shi", 150, "n")
      .add_zh("实施", "shi'shi", 149, "v")
      .add_zh("时事", "shi'shi", 150, "n")
      .add_zh("十四", "shi'si", 95, "m")
      .add_zh("然后", "ran'hou", 200, "c")
      .add_zh("但是", "dan'shi", 200, "c")
      .add_zh("已经", "yi'jing", 190, "d")
      .add_zh("就是", "jiu'shi", 200, "d")
      .add_zh("那个", "na'ge", 180, "r")
      .add_zh("现在", "xian'zai", 190, "t")
      .add_zh("再见", "zai'jian", 110, "v")
      .add_zh("在于", "zai'yu", 110, "v")
      .add_zh("得到", "de'dao", 150, "v")
      .add_zh("的确", "di'que", 96, "d")
      .add_zh("公司", "gong'si", 200, "n")
      .add_zh("百度", "bai'du", 110, "nz")
      .add_zh("千年", "qian'nian", 96, "m")
      .add_zh("苹果", "ping'guo", 150, "n")
      .add_zh("平果", "ping'guo", 8, "ns");
  p.add_en("the", 255)
      .add_en("hello", 200)
      .add_en("world", 190)
      .add_en("open", 200)
      .add_en("meeting", 150)
      .add_en("apple", 150)
      .add_en("okay", 96)
      .add_en("hellow", 95)
      .add_en("didn", 180)
      .add_en("gonna", 170);
  p.add_bias("OpenAI")
      .add_bias("ChatGPT")
      .add_bias("VoxQuill")
      .add_rule("open ai", "OpenAI")
      .add_rule("chat gpt", "ChatGPT");
  return p;
}

std::string zh_entry_line(std::string_view word, const lexicon::ZhEntry& entry) {
  return std::string(word) + "\t" + std::to_string(entry.rank) + "\t\t" + std::string(entry.pos_tag()) +
         "\t" + std::to_string(entry.frequency);
}

MiniPack& MiniPack::add_zh(std::string_view word, std::string_view pinyin, uint8_t rank,
                           std::string_view pos) {
  std::string line = std::string(word) + "\t" + std::to_string(rank) + "\t" + std::string(pinyin);
  if (!pos.empty()) line += "\t" + std::string(pos);
  zh_.push_back(std::move(line));
  return *this;
}

MiniPack& MiniPack::add_zh_line(std::string_view line) {
  zh_.emplace_back(line);
  return *this;
}

MiniPack& MiniPack::add_en(std::string_view word, uint8_t rank) {
  en_.push_back(std::string(word) + "\t" + std::to_string(rank));
  return *this;
}

MiniPack& MiniPack::add_en_line(std::string_view line) {
  en_.emplace_back(line);
  return *this;
}

MiniPack& MiniPack::add_bias(std::string_view line) {
  bias_.emplace_back(line);
  return *this;
}

MiniPack& MiniPack::add_rule(std::string_view heard, std::string_view written) {
  bias_.push_back(std::string(heard) + "=" + std::string(written));
  return *this;
}

MiniPack& MiniPack::disfluency(bool enabled) {
  manifest_ = enabled ? R"({"disfluency":{"version":2,"min_rank":8}})"
                      : R"({"disfluency":{"version":3,"min_rank":8}})";
  return *this;
}

MiniPack& MiniPack::manifest_text(std::string_view text) {
  manifest_ = std::string(text);
  return *this;
}

MiniPack& MiniPack::no_manifest() {
  manifest_.reset();
  return *this;
}

MiniPack& MiniPack::no_bias_file() {
  bias_file_ = false;
  return *this;
}

MiniPack& MiniPack::line_end(std::string_view end) {
  line_end_ = std::string(end);
  return *this;
}

void MiniPack::write_to(const fs::path& dir) const {
  const auto join = [&](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + line_end_;
    return text;
  };
  fs::create_directories(dir);
  write_bytes(dir / lexicon::ZH_FILE, gzip(join(zh_)));
  write_bytes(dir / lexicon::EN_FILE, gzip(join(en_)));
  if (bias_file_) {
    std::string text;
    for (const auto& l : bias_) text += l + "\n";
    write_bytes(dir / lexicon::BIAS_FILE, text);
  }
  if (manifest_) write_bytes(dir / lexicon::MANIFEST_FILE, *manifest_);
}

lexicon::Lexicon MiniPack::load() const {
  ScratchDir dir;
  write_to(dir.path());
  auto lex = lexicon::load_from(dir.path());
  if (!lex) {
    ADD_FAILURE() << "mini pack failed to load: " << lex.error().message();
    return lexicon::Lexicon{};
  }
  return std::move(*lex);
}

}  // namespace lexicon_testing
