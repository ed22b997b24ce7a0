// A small lexicon pack for tests, written as real files (gzip through zlib) and loaded by the real loader.
//
// MiniPack::standard() holds a few dozen Chinese words whose ranks sit on the thresholds the text core uses
// (8, 95/96, 110, 149/150), the tags d, p and c, polyphones (行 xing/hang, 的 de/di), sets of characters that
// share a reading (是/事/示/十/时 shi, 的/得/地 de, 在/再 zai), multi-character words sharing a pinyin key
// (事实/实施/时事 shi'shi), some English words, bias terms, the built-in rules "open ai=OpenAI" and
// "chat gpt=ChatGPT", and a manifest that enables disfluency clean-up. Tests of other modules extend it with
// the builder calls (later lines for the same word win, as in a real pack) or start from an empty MiniPack.
//
//   lexicon::Lexicon lex = lexicon_testing::MiniPack::standard().add_zh("语音", "yu'yin", 150, "n").load();
//   lexicon::lookup(&lex, "语音");
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/diag.hpp"
#include "voxquill/lexicon.hpp"

namespace lexicon_testing {

// A fresh folder under the system temp folder, removed with its contents when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// One gzip member holding `data` (zlib, default level, no file name, mtime 0).
std::string gzip(std::string_view data);
// Writes bytes to a file (creating its folder), replacing what was there.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
// The folder of the checked-in test data (VOXQUILL_CORE_TEST_DATA).
std::filesystem::path test_data_dir();

// Collects the "[tag] message" lines of vq::diag while it lives (without their line feed).
class DiagCapture {
 public:
  DiagCapture();
  ~DiagCapture();
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;
  std::vector<std::string> lines() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  vq::diag::Sink previous_;
};

// The zh line "word TAB rank TAB TAB pos TAB frequency" that gives the word exactly this entry: its empty
// pinyin field adds no reading and no index entry.
std::string zh_entry_line(std::string_view word, const lexicon::ZhEntry& entry);

class MiniPack {
 public:
  // The shared fixture described above.
  static MiniPack standard();

  // One zh line "word TAB rank TAB pinyin[ TAB pos]" (the pos field is left out when empty).
  MiniPack& add_zh(std::string_view word, std::string_view pinyin, uint8_t rank, std::string_view pos = "");
  // A zh line exactly as given (for malformed lines); no line feed.
  MiniPack& add_zh_line(std::string_view line);
  // One en line "word TAB rank".
  MiniPack& add_en(std::string_view word, uint8_t rank);
  MiniPack& add_en_line(std::string_view line);
  // One line of bias-core.txt (a term, or a rule "heard=written").
  MiniPack& add_bias(std::string_view line);
  MiniPack& add_rule(std::string_view heard, std::string_view written);

  // Manifest: enabled (version 2, min_rank 8), a mismatching one (version 3), exact text, or no file.
  MiniPack& disfluency(bool enabled);
  MiniPack& manifest_text(std::string_view text);
  MiniPack& no_manifest();
  // Leaves bias-core.txt out.
  MiniPack& no_bias_file();

  // Line ends of the two word files: "\n" (default) or "\r\n".
  MiniPack& line_end(std::string_view end);

  // Writes lex-zh.tsv.gz, lex-en.tsv.gz and, unless left out, bias-core.txt and MANIFEST.json into `dir`
  // (created when missing).
  void write_to(const std::filesystem::path& dir) const;
  // Writes into a scratch folder and loads it with lexicon::load_from (failing the test on an error). The
  // manifest diagnostics go to vq::diag as usual (a DiagCapture of the caller sees them).
  lexicon::Lexicon load() const;

  const std::vector<std::string>& zh_lines() const { return zh_; }
  const std::vector<std::string>& en_lines() const { return en_; }

 private:
  std::vector<std::string> zh_;
  std::vector<std::string> en_;
  std::vector<std::string> bias_;
  bool bias_file_ = true;
  std::optional<std::string> manifest_ = std::string(R"({"disfluency":{"version":2,"min_rank":8}})");
  std::string line_end_ = "\n";
};

}  // namespace lexicon_testing
