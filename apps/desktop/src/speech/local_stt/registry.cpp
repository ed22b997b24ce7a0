#include "speech/local_stt/registry.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/app/events.hpp"
#include "speech/download_util/download.hpp"
#include "speech/local_stt/language_hint.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/lexicon.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;

bool usable_for_preview(const ModelState& s) {
  return s.kind == ModelState::Kind::Downloaded || s.kind == ModelState::Kind::Ready;
}

bool uses_language(Engine engine) { return engine == Engine::Sensevoice || engine == Engine::Whisper; }
bool uses_hotwords(Engine engine) { return engine == Engine::Qwen3asr || engine == Engine::Funasr; }

}  // namespace

void RecognizerCache::insert(const std::string& key, LoadedModel model) {
  const bool known = models.count(key) != 0;
  order.erase(std::remove(order.begin(), order.end(), key), order.end());
  if (models.size() >= CAPACITY && !known && !order.empty()) {
    models.erase(order.front());
    order.pop_front();
  }
  order.push_back(key);
  models.insert_or_assign(key, std::move(model));
}

void RecognizerCache::clear() {
  models.clear();
  order.clear();
}

vq::Result<fs::path> model_dir(const app::AppHandle* handle, Engine engine) {
  if (!handle || !handle->data_dir) return vq::fail("no app data dir");
  return *handle->data_dir / "models" / std::string(engine.id());
}

bool is_model_installed(const fs::path& folder, Engine engine) {
  for (std::string_view file : engine.model_files()) {
    std::error_code ec;
    if (!fs::exists(folder / file, ec)) return false;
  }
  return true;
}

void emit_progress(const app::AppHandle* handle, Engine engine, vq::json::Value payload) {
  if (!payload.is_object()) payload = vq::json::Value::object();
  payload["engine"] = std::string(engine.id());
  app::emit_to_all(handle, DOWNLOAD_PROGRESS_EVENT, payload);
}

Registry::Registry(RegistryContext ctx) : ctx_(std::move(ctx)) {
  if (!ctx_.configured_language) ctx_.configured_language = configured_language_hint;
  if (!ctx_.hotwords) ctx_.hotwords = [] { return lexicon::engine_hotwords(); };
}

ModelState Registry::status(Engine engine) const {
  std::shared_lock lock(mu_);
  return entries_[engine.index()].state;
}

void Registry::set_state(Engine engine, ModelState state) {
  std::unique_lock lock(mu_);
  entries_[engine.index()].state = std::move(state);
}

std::optional<LiveEngine> Registry::live_engine(Engine engine) const {
  switch (engine) {
    case Engine::Sensevoice:
    case Engine::Paraformer:
    case Engine::Nemotron:
    case Engine::Zipformer:
      return LiveEngine{engine, false};
    case Engine::Qwen3asr:
    case Engine::Whisper:
    case Engine::Funasr:
    case Engine::Parakeet:
      break;
  }
  static constexpr std::array<Engine::Value, 4> STAND_INS{Engine::Zipformer, Engine::Nemotron,
                                                          Engine::Sensevoice, Engine::Paraformer};
  std::shared_lock lock(mu_);
  for (Engine candidate : STAND_INS) {
    if (usable_for_preview(entries_[candidate.index()].state)) return LiveEngine{candidate, true};
  }
  return std::nullopt;
}

SettingsKey Registry::settings_key(Engine engine, std::optional<std::string_view> language) const {
  // Only the parts the engine uses are read, so other engines take neither the settings nor the text core.
  std::string lang, hot;
  if (uses_language(engine)) lang = language ? std::string(*language) : ctx_.configured_language(engine);
  if (uses_hotwords(engine)) hot = ctx_.hotwords();
  return SettingsKey{std::move(lang), std::move(hot)};
}

ModelState Registry::check_model(const app::AppHandle* handle, Engine engine) {
  auto dir = model_dir(handle, engine);
  std::unique_lock lock(mu_);
  ModelState& state = entries_[engine.index()].state;
  if (!dir) return state;
  switch (state.kind) {
    case ModelState::Kind::NotInstalled:
    case ModelState::Kind::Downloaded:
    case ModelState::Kind::Error:
      state = is_model_installed(*dir, engine) ? ModelState::downloaded() : ModelState::not_installed();
      break;
    case ModelState::Kind::Downloading:
    case ModelState::Kind::Loading:
    case ModelState::Kind::Ready:
      break;
  }
  return state;
}

std::optional<LoadedModel> Registry::cached(Engine engine, const std::string& key) const {
  std::shared_lock lock(mu_);
  const auto& models = entries_[engine.index()].cache.models;
  auto it = models.find(key);
  if (it == models.end()) return std::nullopt;
  return it->second;
}

std::optional<LoadedModel> Registry::cached_or_any(Engine engine, const std::string& key) const {
  std::shared_lock lock(mu_);
  const RecognizerCache& cache = entries_[engine.index()].cache;
  auto it = cache.models.find(key);
  if (it != cache.models.end()) return it->second;
  for (const std::string& other : cache.order) {
    auto found = cache.models.find(other);
    if (found != cache.models.end()) return found->second;
  }
  return std::nullopt;
}

vq::Result<void> Registry::load_model(const app::AppHandle* handle, Engine engine) {
  const SettingsKey key = settings_key(engine);
  return load_model_with_language(handle, engine, key.language, key.hotwords);
}

vq::Result<void> Registry::load_model_with_language(const app::AppHandle* handle, Engine engine,
                                                    std::string_view language, std::string_view hotwords) {
  VQ_TRY(dir, model_dir(handle, engine));
  uint64_t generation = 0;
  {
    std::unique_lock lock(mu_);
    EngineEntry& entry = entries_[engine.index()];
    entry.state = ModelState::loading();
    generation = entry.generation;
  }
  auto built = [&]() -> vq::Result<LoadedModel> {
    try {
      if (!ctx_.first_load) return build_recognizer(engine, dir, language, hotwords, false, ctx_.build);
      // The thread count is read once, so a bad VOXQUILL_NUM_THREADS is one warning for the child and here.
      BuildContext build = ctx_.build;
      int32_t threads = ONLINE_THREADS;
      if (!engine.is_streaming()) {
        threads = offline_thread_count(build.env, build.performance_cores);
        build.env = [](std::string_view) { return std::optional<std::string>(); };
        build.performance_cores = [threads] { return threads; };
      }
      VQ_TRY_VOID(check_first_load(*ctx_.first_load, engine, dir, language, hotwords, threads));
      markers_.enter(engine, dir);
      struct Leave {
        LoadMarkers& markers;
        Engine engine;
        const fs::path& dir;
        ~Leave() { markers.leave(engine, dir); }
      } leave{markers_, engine, dir};
      return build_recognizer(engine, dir, language, hotwords, false, build);
    } catch (const std::exception& e) {
      return vq::fail(std::string("the loading job ended abnormally: ") + e.what());
    } catch (...) {
      return vq::fail("the loading job ended abnormally");
    }
  }();
  const std::string key = std::string(language) + "|" + std::string(hotwords);
  const std::string tag(engine.label());
  {
    std::unique_lock lock(mu_);
    EngineEntry& entry = entries_[engine.index()];
    if (entry.generation != generation) {
      // The folder was removed meanwhile: what was built from it is dropped, the removal owns the state.
      lock.unlock();
      vq::diag::line(tag, "load " + key + " dropped: the model was removed while it loaded");
      return vq::fail("the model was removed while it loaded");
    }
    if (!built) {
      entry.state =
          entry.cache.models.empty() ? ModelState::error(built.error().message()) : ModelState::ready();
    } else {
      entry.cache.insert(key, std::move(*built));
      entry.state = ModelState::ready();
    }
  }
  if (!built) {
    vq::diag::line(tag, "load " + key + " failed: " + built.error().message());
    return vq::Unexpected(std::move(built).error());
  }
  vq::diag::line(tag, "Model loaded from " + dir.string());
  return {};
}

vq::Result<void> Registry::load_at_startup(const app::AppHandle* handle, Engine engine) {
  if (ctx_.first_load) {
    VQ_TRY(dir, model_dir(handle, engine));
    if (marker_left(dir)) {
      // That load ended the process: the files are checked in a child before they come here again, and
      // the marker stays until a load finishes, so no start-up retries it.
      forget_stamp(dir);
      const std::string message = unfinished_load_message(engine);
      set_state(engine, ModelState::error(message));
      vq::diag::line(std::string(engine.label()), message);
      return vq::fail(message);
    }
  }
  return load_model(handle, engine);
}

bool Registry::ensure_ready(const app::AppHandle* handle, Engine engine) {
  const std::string key = settings_key(engine).text();
  {
    std::shared_lock lock(mu_);
    const EngineEntry& entry = entries_[engine.index()];
    switch (entry.state.kind) {
      case ModelState::Kind::Downloaded:
        break;
      case ModelState::Kind::Ready:
        if (entry.cache.models.count(key)) return false;
        break;
      default:
        return false;
    }
  }
  return load_model(handle, engine).has_value();
}

vq::Result<void> Registry::remove_model(const app::AppHandle* handle, Engine engine) {
  {
    std::unique_lock lock(mu_);
    entries_[engine.index()].cache.clear();
    ++entries_[engine.index()].generation;
  }
  VQ_TRY(dir, model_dir(handle, engine));
  std::error_code ec;
  const bool exists = fs::exists(dir, ec);
  if (ec) return vq::fail("check model folder " + dir.string() + ": " + ec.message());
  if (!exists) return {};
  download_util::make_owner_writable(dir);
  fs::remove_all(dir, ec);
  if (ec) return vq::fail("remove model folder " + dir.string() + ": " + ec.message());
  return {};
}

Registry& registry() {
  static Registry r(RegistryContext{BuildContext{}, {}, {}, default_load_check()});
  return r;
}

ModelState status(Engine engine) { return registry().status(engine); }
void set_state(Engine engine, ModelState state) { registry().set_state(engine, std::move(state)); }
std::optional<LiveEngine> live_engine(Engine engine) { return registry().live_engine(engine); }
SettingsKey settings_key(Engine engine, std::optional<std::string_view> language) {
  return registry().settings_key(engine, language);
}
ModelState check_model(const app::AppHandle* handle, Engine engine) {
  return registry().check_model(handle, engine);
}
vq::Result<void> load_model(const app::AppHandle* handle, Engine engine) {
  return registry().load_model(handle, engine);
}
vq::Result<void> load_at_startup(const app::AppHandle* handle, Engine engine) {
  return registry().load_at_startup(handle, engine);
}
vq::Result<void> load_model_with_language(const app::AppHandle* handle, Engine engine,
                                          std::string_view language, std::string_view hotwords) {
  return registry().load_model_with_language(handle, engine, language, hotwords);
}
bool ensure_ready(const app::AppHandle* handle, Engine engine) {
  return registry().ensure_ready(handle, engine);
}
vq::Result<void> remove_model(const app::AppHandle* handle, Engine engine) {
  return registry().remove_model(handle, engine);
}

}  // namespace local_stt
