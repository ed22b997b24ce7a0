// The process-wide registry of on-device speech engines (`ENGINES`): per engine the state of its model
// files (`ModelState`) and a cache of at most two recognizers built from them, keyed by language and hot
// words. It also loads recognizers into the cache, checks and removes model folders, and chooses the engine
// that previews a dictation live. Every engine always has an entry, created on first use in state not
// installed.
//
// Thread rules: one reader-writer lock guards the table; it is held only for a map operation (read or
// replace a state, clone a handle out of a cache, insert into or clear a cache) and while `check_model`
// tests the files, never while a model downloads, builds or decodes. Two threads may build the same key at
// once; the later insert wins and the earlier recognizer is freed with its last user. Callers may hold the
// settings lock while they read states here; loads read the settings and the text core, so they must not.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "persist/model_state/model_state.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/load_check.hpp"
#include "speech/local_stt/recognizer.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

using model_state::ModelState;

// Built recognizers of one engine by cache key, with the keys in the order they were last loaded (oldest
// first). Using a recognizer does not move its key: eviction is least recently loaded.
struct RecognizerCache {
  static constexpr size_t CAPACITY = 2;
  std::map<std::string, LoadedModel> models;
  std::deque<std::string> order;

  // Stores the model under the key and moves the key to the back; when the cache is full and the key is new,
  // the oldest key is evicted first.
  void insert(const std::string& key, LoadedModel model);
  void clear();
};

struct EngineEntry {
  ModelState state = ModelState::not_installed();
  RecognizerCache cache;
  // Moved on by every removal: a load that began before it delivers nothing.
  uint64_t generation = 0;
};

// The engine that serves live preview for a dictation with another engine, and whether it is borrowed (a
// different engine standing in) or the engine itself.
struct LiveEngine {
  Engine engine;
  bool borrowed;
  bool operator==(const LiveEngine&) const = default;
};

// The cache key of an engine: a language part (sensevoice and whisper only) and a hot-word part (qwen3asr
// and funasr only), written "language|hotwords".
struct SettingsKey {
  std::string language;
  std::string hotwords;
  std::string text() const { return language + "|" + hotwords; }
  bool operator==(const SettingsKey&) const = default;
};

// The event that carries model download progress.
inline constexpr std::string_view DOWNLOAD_PROGRESS_EVENT = "voxquill://stt-engine-download-progress";

// The model folder: <application data folder>/models/<engine id>; "no app data dir" when there is none.
vq::Result<std::filesystem::path> model_dir(const app::AppHandle* handle, Engine engine);
// Whether every file of the engine's list exists below the folder (stops at the first missing one).
bool is_model_installed(const std::filesystem::path& folder, Engine engine);
// Sets the payload's member `engine` to the engine id (replacing one of that name) and emits the download
// progress event; a failure to emit is ignored.
void emit_progress(const app::AppHandle* handle, Engine engine, vq::json::Value payload);

// Where loads take the current language hint and hot words, and how they build.
struct RegistryContext {
  BuildContext build;
  std::function<std::string(Engine)> configured_language;  // empty: configured_language_hint
  std::function<std::string()> hotwords;                   // empty: the text core's engine_hotwords
  // How a file set's first load is checked in a child, with the marker around loads in this process;
  // nothing: every load runs here unguarded (tests over a recording table). The process-wide registry
  // checks with the program beside voxquill.
  std::optional<LoadCheck> first_load = std::nullopt;
};

class Registry {
 public:
  explicit Registry(RegistryContext ctx = {});

  // A copy of the engine's current state.
  ModelState status(Engine engine) const;
  // Replaces the engine's state.
  void set_state(Engine engine, ModelState state);

  // sensevoice, paraformer, nemotron and zipformer preview themselves (not borrowed), whatever their state.
  // qwen3asr, whisper, funasr and parakeet borrow the first of zipformer, nemotron, sensevoice, paraformer
  // whose model is downloaded or ready; nothing when none is.
  std::optional<LiveEngine> live_engine(Engine engine) const;

  // The engine's key now: the given language, or when none the configured language hint (sensevoice and
  // whisper); the text core's hot words (qwen3asr and funasr).
  SettingsKey settings_key(Engine engine, std::optional<std::string_view> language = std::nullopt) const;

  // Re-tests the files under the write lock: from not installed, downloaded or error to downloaded when all
  // files exist, else not installed; downloading, loading and ready stay. Returns the resulting state (the
  // current one unchanged when the model folder cannot be resolved).
  ModelState check_model(const app::AppHandle* handle, Engine engine);

  // The cached recognizer of a key, sharing ownership; nothing when not cached.
  std::optional<LoadedModel> cached(Engine engine, const std::string& key) const;
  // The recognizer cached under the key, else any recognizer cached for the engine (the oldest load), in
  // one look under the read lock; nothing when the cache is empty.
  std::optional<LoadedModel> cached_or_any(Engine engine, const std::string& key) const;
  // How this registry builds recognizers (the toolkit table among it), for builds that are not cached.
  const BuildContext& build_context() const { return ctx_.build; }
  // How a file set's first load is checked (nothing: not at all), for builds that are not cached.
  const std::optional<LoadCheck>& first_load_check() const { return ctx_.first_load; }

  // Loads the recognizer of the engine's current key (see settings_key).
  vq::Result<void> load_model(const app::AppHandle* handle, Engine engine);
  // Builds the recognizer of (language, hot words) and caches it: state loading, then ready; on failure
  // ready when the cache still holds a recognizer, else error with the message. Logs either way. With a
  // first-load check, a file set without a matching stamp is loaded in a child first and never here when
  // the child fails; the load here runs inside the engine's marker. A load
  // overtaken by a removal of the engine caches nothing and leaves the state to the removal ("the model
  // was removed while it loaded"); a build that throws is a failure like any other.
  vq::Result<void> load_model_with_language(const app::AppHandle* handle, Engine engine,
                                            std::string_view language, std::string_view hotwords);
  // Start-up's load of the current key: when the last load of the engine did not finish (its marker is
  // still there), nothing is loaded; the file set is checked in a child again at the next load, and the
  // state becomes an error saying so. Otherwise load_model.
  vq::Result<void> load_at_startup(const app::AppHandle* handle, Engine engine);
  // Loads the current key when the state is downloaded, or ready without that key cached; true only when
  // it loaded during this call and succeeded. Other states load nothing.
  bool ensure_ready(const app::AppHandle* handle, Engine engine);
  // Empties the cache and moves the engine's generation on, then deletes the model folder (an absent
  // folder is success). The state is left.
  vq::Result<void> remove_model(const app::AppHandle* handle, Engine engine);

 private:
  friend struct RegistryTesting;  // the test seams, in registry_testing.hpp
  RegistryContext ctx_;
  mutable std::shared_mutex mu_;
  std::array<EngineEntry, Engine::COUNT> entries_{};
  LoadMarkers markers_;
};

// The process-wide registry, created on first use, and thin wrappers over it.
Registry& registry();
ModelState status(Engine engine);
void set_state(Engine engine, ModelState state);
std::optional<LiveEngine> live_engine(Engine engine);
SettingsKey settings_key(Engine engine, std::optional<std::string_view> language = std::nullopt);
ModelState check_model(const app::AppHandle* handle, Engine engine);
vq::Result<void> load_model(const app::AppHandle* handle, Engine engine);
vq::Result<void> load_at_startup(const app::AppHandle* handle, Engine engine);
vq::Result<void> load_model_with_language(const app::AppHandle* handle, Engine engine,
                                          std::string_view language, std::string_view hotwords);
bool ensure_ready(const app::AppHandle* handle, Engine engine);
vq::Result<void> remove_model(const app::AppHandle* handle, Engine engine);

}  // namespace local_stt
