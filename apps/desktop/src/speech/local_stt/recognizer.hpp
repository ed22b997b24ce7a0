// Building toolkit recognizers for an installed engine: the exact configuration of each engine, the thread
// counts, the checks before the toolkit is called, and the shared handles kept in the registry's caches.
//
// Config -> check -> create: the configuration of an engine is filled in full first (`offline_config`,
// `online_config`), the model files' metadata is checked (a file the toolkit would end the process on is
// refused with the creation error), then the toolkit is asked. Every call into the toolkit is guarded.
//
// Thread rules: `build_recognizer` touches no shared state except the once-per-process performance-core
// count; it may run on any thread (a blocking worker or a loader thread, never the main thread: building
// loads hundreds of megabytes). Handles are shared and may be used from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/app/paths.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/sherpa_functions.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

// A toolkit configuration together with the texts its fields point to. Move-only: the texts live in a deque,
// whose elements keep their addresses when it grows or moves.
template <class C>
struct OwnedConfig {
  C c{};
  std::deque<std::string> texts;

  // Every byte zero, padding included, so that a copy of the bytes shows exactly what was set.
  OwnedConfig() { std::memset(&c, 0, sizeof(c)); }
  OwnedConfig(const OwnedConfig&) = delete;
  OwnedConfig& operator=(const OwnedConfig&) = delete;
  OwnedConfig(OwnedConfig&& o) noexcept : texts(std::move(o.texts)) { std::memcpy(&c, &o.c, sizeof(c)); }
  OwnedConfig& operator=(OwnedConfig&& o) noexcept {
    std::memcpy(&c, &o.c, sizeof(c));
    texts = std::move(o.texts);
    return *this;
  }

  // Keeps the text and returns the pointer to store in a field.
  const char* keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }
};
using OfflineConfig = OwnedConfig<sherpa_c::OfflineRecognizerConfig>;
using OnlineConfig = OwnedConfig<sherpa_c::OnlineRecognizerConfig>;

using OfflineHandle = std::shared_ptr<const sherpa_c::OfflineRecognizer>;
using OnlineHandle = std::shared_ptr<const sherpa_c::OnlineRecognizer>;

// What a recognizer cache holds. Handles are reference-counted; the last owner's drop calls the toolkit's
// destroy function.
struct OfflineModel {
  OfflineHandle recognizer;
};
struct OnlineModel {
  OnlineHandle recognizer;
  // Whether the vocabulary has lower-case letters (or no letters at all); false for a vocabulary written in
  // capitals, whose output the streaming sessions turn into ordinary case.
  bool cased_vocabulary = true;
};
using LoadedModel = std::variant<OfflineModel, OnlineModel>;

// Where a build gets the toolkit, the environment and the core count. The default is the real process.
struct BuildContext {
  const SherpaFunctions* functions = &library_functions();
  paths::EnvLookup env = paths::process_env;
  std::function<int32_t()> performance_cores;  // empty: get_performance_core_count
};

// "create <label> recognizer (check model files)".
std::string creation_error(Engine engine);

// Attached to a build error that the model files caused (a file the check refused, or the toolkit refusing
// them), as opposed to anything else that can fail a load. Only such a failure may cost the user the files.
struct DamagedFiles {};
inline bool blames_files(const vq::Error& error) { return error.find<DamagedFiles>() != nullptr; }

// A signed 32-bit decimal integer: an optional "+" or "-", then digits only; nothing for anything else.
std::optional<int32_t> parse_thread_count(std::string_view text);
// VOXQUILL_NUM_THREADS when it parses, clamped to 1 ... the number of cores (a value the toolkit would refuse
// must not fail the load, nor a huge one starve the machine); else the performance-core count. A value that
// does not parse or lies outside the bounds is one warning line on standard error.
int32_t offline_thread_count(const paths::EnvLookup& env, const std::function<int32_t()>& performance_cores,
                             const std::function<int32_t()>& cores = {});
// The cores the machine has online (at least 1).
int32_t online_core_count();
// Streaming recognizers always use two threads.
inline constexpr int32_t ONLINE_THREADS = 2;

// The performance-core count of the installed platform, computed once per process (4 when no platform is
// installed yet).
int32_t detect_performance_core_count();
int32_t get_performance_core_count();

// The configurations of one engine, every field not named by the engine left zero. An empty or "auto"
// language and empty hot words are left unset. offline_config fails for a streaming engine and
// online_config for an offline one.
vq::Result<OfflineConfig> offline_config(Engine engine, const std::filesystem::path& folder,
                                         std::string_view language, std::string_view hotwords,
                                         int32_t num_threads);
vq::Result<OnlineConfig> online_config(Engine engine, const std::filesystem::path& folder, bool endpoint);

// The handle types over a created recognizer; the deleter calls the table's destroy function (guarded).
OfflineHandle own_offline(const SherpaFunctions& functions, const sherpa_c::OfflineRecognizer* r);
OnlineHandle own_online(const SherpaFunctions& functions, const sherpa_c::OnlineRecognizer* r);

// cased_vocabulary of a tokens.txt (true when the file cannot be read).
bool cased_vocabulary(const std::filesystem::path& tokens_file);

// Fills the engine's configuration, checks its model files and creates the recognizer. Every failure is the
// creation error, with the cause beneath it when there is one. Never touches the registry.
vq::Result<LoadedModel> build_recognizer(Engine engine, const std::filesystem::path& folder,
                                         std::string_view language, std::string_view hotwords, bool endpoint,
                                         const BuildContext& ctx = BuildContext{});

}  // namespace local_stt
