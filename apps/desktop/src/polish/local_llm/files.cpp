#include "polish/local_llm/files.hpp"

#include <gguf.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

namespace local_llm::download {

bool metadata_readable(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec;
}

bool gguf_complete(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  const uintmax_t file_size = std::filesystem::file_size(p, ec);
  if (ec) return false;
  gguf_init_params params{};
  params.no_alloc = true;
  params.ctx = nullptr;
  std::unique_ptr<gguf_context, void (*)(gguf_context*)> ctx(gguf_init_from_file(p.c_str(), params),
                                                             gguf_free);
  if (!ctx) return false;
  uintmax_t end = gguf_get_data_offset(ctx.get());
  const int64_t n = gguf_get_n_tensors(ctx.get());
  for (int64_t i = 0; i < n; ++i) {
    end = std::max<uintmax_t>(end, gguf_get_data_offset(ctx.get()) + gguf_get_tensor_offset(ctx.get(), i) +
                                       gguf_get_tensor_size(ctx.get(), i));
  }
  return end <= file_size;
}

vq::Result<std::filesystem::path> model_dir(const app::AppHandle* app) {
  if (app == nullptr || !app->data_dir) return vq::fail("no app data dir");
  return *app->data_dir / "models" / "local_llm";
}

vq::Result<std::filesystem::path> model_path(const app::AppHandle* app, LlmVariant variant) {
  VQ_TRY(dir, model_dir(app));
  return dir / std::string(variant.file_name());
}

std::vector<LlmVariant> installed_variants(const app::AppHandle* app) {
  std::vector<LlmVariant> out;
  auto dir = model_dir(app);
  if (!dir) return out;
  for (LlmVariant v : LlmVariant::ALL) {
    if (metadata_readable(*dir / std::string(v.file_name()))) out.push_back(v);
  }
  return out;
}

vq::Result<void> remove_variant(const app::AppHandle* app, LlmVariant variant) {
  VQ_TRY(dir, model_dir(app));
  const std::string file(variant.file_name());
  for (const std::string& name : {file, file + ".downloading"}) {
    const auto path = dir / name;
    std::error_code ec;
    (void)std::filesystem::symlink_status(path, ec);
    if (ec) continue;  // not there
    if (!std::filesystem::remove(path, ec) && ec) {
      return vq::fail(vq::Error(ec.message()).context("remove " + name));
    }
  }
  return {};
}

}  // namespace local_llm::download
