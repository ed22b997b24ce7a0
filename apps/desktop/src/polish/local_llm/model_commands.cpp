#include "polish/local_llm/model_commands.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/app/events.hpp"
#include "base/data_files/data_files.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/files.hpp"
#include "polish/local_llm/model_commands_testing.hpp"
#include "voxquill/quoted.hpp"

namespace local_llm {
namespace {

using download_util::ModelFailure;

std::mutex g_options_mutex;
download_util::DownloadOptions& options_slot() {
  static download_util::DownloadOptions options;
  return options;
}

download_util::DownloadOptions download_options() {
  std::lock_guard lock(g_options_mutex);
  return options_slot();
}

void emit_state(const app::AppHandle* app) {
  app::emit_to_all(app, LOCAL_LLM_STATE_EVENT, model_state::to_json(status()));
}

// The transfer into the model folder: nothing when a complete file is already there. An incomplete file
// left by the transfer is deleted.
vq::Result<void> fetch_model_file(const app::AppHandle* app, LlmVariant variant) {
  VQ_TRY(dir, download::model_dir(app));
  if (auto made = data_files::make_data_folder(dir); !made)
    return vq::fail(std::move(made).error().context("create model dir"));
  VQ_TRY(path, download::model_path(app, variant));
  if (download::gguf_complete(path)) return {};

  auto progress = [app, variant](uint64_t downloaded, uint64_t total) {
    app::emit_to_all(app, LOCAL_LLM_DOWNLOAD_PROGRESS_EVENT,
                     download_progress_json(variant, downloaded, total, false));
  };
  VQ_TRY_VOID(download_util::download_to_file(variant.download_url(), path, progress, download_options()));
  if (!download::gguf_complete(path)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return vq::fail(ModelFailure::interrupted().over(vq::Error("the downloaded GGUF file is incomplete")));
  }
  return {};
}

}  // namespace

vq::json::Value download_progress_json(LlmVariant variant, uint64_t downloaded, uint64_t total, bool done) {
  vq::json::Value o = vq::json::Value::object();
  o["variant"] = std::string(variant.id());
  o["downloaded"] = downloaded;
  o["total"] = total;
  if (done) o["done"] = true;
  return o;
}

std::string failure_state_text(const ModelFailure& failure) {
  if (failure.kind != ModelFailure::Kind::Disk) return failure.text();
  return "Disk { missing_bytes: " +
         (failure.missing_bytes ? "Some(" + std::to_string(*failure.missing_bytes) + ")"
                                : std::string("None")) +
         " }";
}

vq::Expected<void, ModelFailure> download_and_load(const app::AppHandle* app, std::optional<std::string> id) {
  std::optional<LlmVariant> named = id ? LlmVariant::from_id(*id) : std::nullopt;
  const LlmVariant variant = named.value_or(LlmVariant::DEFAULT_DOWNLOAD);
  set_state(ModelState::downloading(0));
  emit_state(app);

  auto fetched = runtime::spawn_blocking([app, variant] { return fetch_model_file(app, variant); }).wait();
  if (!fetched || !*fetched) {
    const vq::Error error = fetched ? fetched->error() : vq::Error("the download job gave no result");
    const ModelFailure failure = ModelFailure::classify(error);
    std::fprintf(stderr, "[LLM] model download failed: %s\n", error.message().c_str());
    set_state(ModelState::error(failure_state_text(failure)));
    emit_state(app);
    return vq::unexpected(failure);
  }
  app::emit_to_all(app, LOCAL_LLM_DOWNLOAD_PROGRESS_EVENT, download_progress_json(variant, 1, 1, true));
  set_state(ModelState::downloaded());
  emit_state(app);

  if (!load_command(app, std::string(variant.id()))) return vq::unexpected(ModelFailure::load());
  return {};
}

vq::Result<void> load_command(const app::AppHandle* app, std::optional<std::string> id) {
  app::emit_to_all(app, LOCAL_LLM_STATE_EVENT, model_state::to_json(ModelState::loading()));
  const std::optional<LlmVariant> variant = id ? LlmVariant::from_id(*id) : std::nullopt;
  std::optional<vq::Result<void>> loaded;
  try {
    loaded = runtime::spawn_blocking([app, variant] {
               return variant ? load_variant(app, *variant) : load_model(app);
             }).wait();
  } catch (const std::exception& e) {
    return vq::fail(std::string("load task failed: ") + e.what());
  }
  if (!loaded) return vq::fail("load task failed: no result");
  emit_state(app);
  return std::move(*loaded);
}

vq::Result<void> remove_command(const app::AppHandle* app, std::string_view id) {
  const std::optional<LlmVariant> variant = LlmVariant::from_id(id);
  if (!variant) return vq::fail("unknown variant: " + vq::quoted_prefix(id));
  auto removed = runtime::spawn_blocking([app, v = *variant]() -> vq::Result<void> {
                   VQ_TRY_VOID(download::remove_variant(app, v));
                   if (loaded_variant() == v) {
                     unload();
                     set_state(ModelState::not_installed());
                     emit_state(app);
                   }
                   return {};
                 }).wait();
  if (!removed) return vq::fail("the removal job gave no result");
  return std::move(*removed);
}

void set_download_options_for_tests(download_util::DownloadOptions options) {
  std::lock_guard lock(g_options_mutex);
  options_slot() = std::move(options);
}

}  // namespace local_llm
