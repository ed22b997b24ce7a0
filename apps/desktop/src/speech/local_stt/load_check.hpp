// The guard around loading a model's files into this process. The toolkit is not ours: a file set it has
// never loaded may crash it, end the process or loop for ever, and no check of ours can rule that out. So
// the first load of a file set (after an install or any change of its files) runs in a short-lived child
// process, `voxquill-load-check`, which loads it and decodes one second of silence; a child that crashes,
// exits or runs past its time marks the files damaged ("Model files are damaged: ..."), and this process
// never loads them. A file set that passed is remembered by a stamp beside the model (names, sizes and
// modification times), so later loads go straight to this process. Around every load in this process a
// marker file stands; a marker found at start-up means the last load ended the process, and start-up then
// leaves the model unloaded with a message the user can act on, instead of crashing on every start.
//
// Thread rules: every function may run on any thread; the child check blocks its caller until the child
// ends (a blocking worker or a loader thread, never the main thread). The marker of one engine is shared by
// its loads in this process: `LoadMarker` counts them, the first writes it and the last removes it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/clock.hpp"
#include "speech/local_stt/engine.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

// Beside the model files, in the model folder.
inline constexpr std::string_view LOAD_STAMP_FILE = ".voxquill-load-passed";
inline constexpr std::string_view LOAD_MARKER_FILE = ".voxquill-load-running";
// The checker program, beside the voxquill program.
inline constexpr std::string_view LOAD_CHECK_PROGRAM = "voxquill-load-check";

// The child's exit status when the build failed the ordinary way (our check or the toolkit refused the
// files); its standard output then starts with LOAD_CHECK_REFUSED, a blank, "files" or "other", a line feed
// and the error text.
inline constexpr int LOAD_CHECK_REFUSED_STATUS = 3;
inline constexpr std::string_view LOAD_CHECK_REFUSED = "voxquill-load-check refused";

// How long a child may take: a minute, and two more per GiB of model files (a 1 GiB model gets 3 min).
runtime::Duration load_check_limit(uint64_t model_bytes);

// The stamp of the engine's file set as it is now: one line per model file (name, size, modification time
// in nanoseconds), after a format line. Nothing when a file cannot be examined.
std::optional<std::string> file_set_stamp(const std::filesystem::path& folder, Engine engine);
// The total size of the engine's model files (0 for those that cannot be examined).
uint64_t file_set_bytes(const std::filesystem::path& folder, Engine engine);
// Whether the stamp kept in the folder is the file set's stamp now.
bool stamp_matches(const std::filesystem::path& folder, Engine engine);

struct LoadCheck {
  std::filesystem::path program;                         // the checker
  const runtime::Clock* clock = &runtime::real_clock();  // the time limit runs on it
  // Nothing: load_check_limit of the file set's size.
  std::optional<runtime::Duration> limit = std::nullopt;
};
// The checker beside the running program (/proc/self/exe).
LoadCheck default_load_check();

// What the child check found.
vq::Result<void> check_in_child(const LoadCheck& check, Engine engine, const std::filesystem::path& folder,
                                std::string_view language, std::string_view hotwords, int32_t threads);

// The child check unless the kept stamp already matches; on a pass the stamp is written. A failure the
// files caused carries `DamagedFiles`.
vq::Result<void> check_first_load(const LoadCheck& check, Engine engine, const std::filesystem::path& folder,
                                  std::string_view language, std::string_view hotwords, int32_t threads);

// Forgets that the file set passed: its next load is checked in a child again.
void forget_stamp(const std::filesystem::path& folder);

// The "last load did not finish" marker of each engine, for the loads that run in this process.
class LoadMarkers {
 public:
  // Writes the marker for the first load of the engine in this process; the last `leave` removes it.
  void enter(Engine engine, const std::filesystem::path& folder);
  void leave(Engine engine, const std::filesystem::path& folder);

 private:
  std::mutex mu_;
  std::array<int, Engine::COUNT> running_{};
};
// Whether a marker was left in the folder (by a load that never finished).
bool marker_left(const std::filesystem::path& folder);

// The state message of an engine whose last load did not finish.
std::string unfinished_load_message(Engine engine);

// The child's side: loads the files named by the arguments (engine id, folder, language, hot words, thread
// count), decodes one second of silence, and returns the exit status. `argv` without the program name.
int run_load_check_child(const std::vector<std::string>& args);

}  // namespace local_stt
