// Where the local text model's files live: the folder models/local_llm of the application data folder, one
// GGUF file per variant. A variant is installed when its file's metadata can be read (size and content are
// not examined). Nothing here creates a folder or touches the loaded model. Safe from any thread.
#pragma once

#include <filesystem>
#include <vector>

#include "base/app/app_handle.hpp"
#include "polish/local_llm/variant.hpp"
#include "voxquill/result.hpp"

namespace local_llm::download {

// Whether the file system reports metadata for the path (what "installed" means for a model file).
bool metadata_readable(const std::filesystem::path& p);
// Whether the file is a whole GGUF model: its header, metadata and tensor table parse (ggml's reader, no
// tensor data loaded) and every tensor's data ends within the file. What decides whether a download may be
// skipped, never what "installed" means.
bool gguf_complete(const std::filesystem::path& p);
// The model folder, or "no app data dir" when the application data folder is unknown.
vq::Result<std::filesystem::path> model_dir(const app::AppHandle* app);
// The variant's model file in that folder, or the same error.
vq::Result<std::filesystem::path> model_path(const app::AppHandle* app, LlmVariant variant);
// The installed variants in catalogue order (none when the folder is unknown).
std::vector<LlmVariant> installed_variants(const app::AppHandle* app);
// Deletes the variant's model file and then "<file>.downloading"; a file that is not there is skipped. A
// failed deletion ends it with "remove <file name>" over the system error (the second file is not tried).
vq::Result<void> remove_variant(const app::AppHandle* app, LlmVariant variant);

}  // namespace local_llm::download
