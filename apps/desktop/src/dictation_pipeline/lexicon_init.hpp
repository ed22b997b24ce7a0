// Start-up of the text core's lexicon: where the pack is looked for, and the provider through which the text
// core reads the user's glossary and lexicon language.
//
// init_lexicon is called once by the start-up hook. It returns at once: the pack loads on the text core's
// own background thread. The provider runs on whichever thread calls a text-core function that needs the
// user configuration; the application's provider takes the settings lock, so such functions must never be
// called while that lock is held.
#pragma once

#include <filesystem>
#include <vector>

#include "app/app_handle.hpp"
#include "voxquill/lexicon.hpp"

namespace dictation_pipeline {

// The pack folders in the order they are tried: the data folder's "models/lexicon" (a pack the user or a
// download placed there wins), then the resource folder's "resources/lexicon" and "lexicon". A base folder
// that is not resolved contributes no candidate.
std::vector<std::filesystem::path> lexicon_candidates(const app::AppHandle& app);

// Starts loading the pack from those candidates and installs `provider` into the text core's USER_CONFIG.
// Only the first installation takes effect; a later provider is discarded.
void init_lexicon(const app::AppHandle& app, lexicon::UserConfigProvider provider);

}  // namespace dictation_pipeline
