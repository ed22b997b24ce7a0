#include "dictation/dictation_pipeline/lexicon_init.hpp"

#include "platform/platform.hpp"

namespace dictation_pipeline {

std::vector<std::filesystem::path> lexicon_candidates(const app::AppHandle& app) {
  std::vector<std::filesystem::path> candidates;
  if (app.data_dir) candidates.push_back(*app.data_dir / "models" / "lexicon");
  if (app.resource_dir) {
    candidates.push_back(*app.resource_dir / "resources" / "lexicon");
    candidates.push_back(*app.resource_dir / "lexicon");
  }
  return candidates;
}

runtime::BlockingFuture<void> init_lexicon(const app::AppHandle& app, lexicon::UserConfigProvider provider,
                                           runtime::BlockingPool& pool) {
  auto load = pool.spawn_blocking([candidates = lexicon_candidates(app)] {
    if (lexicon::is_loaded()) return;
    lexicon::run_loader(candidates);
    // Building the tables grew them step by step and inflated the files through buffers; what that left
    // free in the heap (megabytes) goes back to the system.
    platform::release_free_memory();
  });
  lexicon::install_user_config(std::move(provider));
  return load;
}

}  // namespace dictation_pipeline
