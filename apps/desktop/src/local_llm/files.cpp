#include "local_llm/files.hpp"

#include <string>
#include <system_error>

namespace local_llm::download {

bool metadata_readable(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec;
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
