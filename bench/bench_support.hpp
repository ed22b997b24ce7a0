// Shared pieces of the benchmarks: the transcript fixtures of bench/data/, a lexicon pack of a realistic size
// built with the test fixture's pack writer, one minute of speech-like audio, the per-1,000-character
// counter, and the start of a program of ours in a fresh HOME (the start-up and footprint benchmarks).
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "voxquill/lexicon.hpp"

namespace bench_support {

// The transcript sizes every text benchmark runs at (characters).
inline constexpr int64_t SIZES[] = {100, 500, 2000};

// bench/data/<name>, trimmed of the final line feed.
std::string fixture(const std::string& name);
// The raw transcript of `chars` characters (transcript-<chars>.txt) and a model's rewrite of it
// (polished-<chars>.txt).
const std::string& transcript(int64_t chars);
const std::string& polished(int64_t chars);

// Pack folders: the lexicon pack generated for this build tree (tools/lexicon-pack), and the shared mini
// pack of the core tests written once per process. `zh_lines` and `en_lines` count the lines.
struct PackFolder {
  std::filesystem::path dir;
  size_t zh_lines = 0;
  size_t en_lines = 0;
};
const PackFolder& full_pack_folder();
const PackFolder& mini_pack_folder();
// The generated pack, loaded once.
const lexicon::Lexicon& full_pack();

// One minute of 16 kHz audio: phrases of voiced harmonics with pauses between them over a low noise floor.
const std::vector<float>& minute_of_speech();
std::vector<int16_t> to_i16(const std::vector<float>& samples);

// The floor of a chat request: a bare libcurl POST of `body` (JSON, bearer "sk-bench") to `url` on a fresh
// easy handle, the reply's bytes kept as they come. Nothing when the transfer failed.
std::optional<std::string> bare_chat_post(const std::string& url, const std::string& body);

// Sets the counters "chars" (per call) and "per_1k_chars" (time per 1,000 characters, shown as a time).
void count_chars(benchmark::State& state, size_t chars);

// A fresh HOME under the temporary folder, removed with everything in it when the object goes. Onboarded:
// its data folder holds settings that are onboarded, without cue sounds, and dictate offline with the tiny
// streaming model, which is installed there; Empty: nothing (a bare program's home).
class ProgramHome {
 public:
  enum class Kind { Empty, Onboarded };
  explicit ProgramHome(Kind kind);
  ~ProgramHome();
  ProgramHome(const ProgramHome&) = delete;
  ProgramHome& operator=(const ProgramHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A program started in `home` with `args`: its environment is HOME, PATH, VOXQUILL_PLATFORM=linux, this
// session's display, sound server, buses and VOXQUILL_FN_KEY, and `extra_env` ("NAME=value"), nothing else
// of this process's. Standard error goes to /dev/null, standard output too unless `read_output`: then
// `output` reads it (the caller closes it). `pid` is -1 when the start failed.
struct Started {
  int pid = -1;
  FILE* output = nullptr;
};
Started start_in_home(const std::string& program, const std::filesystem::path& home,
                      const std::vector<std::string>& args = {}, bool read_output = false,
                      const std::vector<std::string>& extra_env = {});

}  // namespace bench_support
