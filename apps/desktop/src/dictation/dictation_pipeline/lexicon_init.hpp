// Start-up of the text core's lexicon: where the pack is looked for, and the provider through which the text
// core reads the user's glossary and lexicon language.
//
// init_lexicon is called once by the start-up hook. It returns at once: the pack loads as a job of the
// blocking pool (the text core's synchronous loader), and the returned future tells when it is done. Thread
// rules: any thread. The provider runs on whichever thread calls a text-core function that needs the
// user configuration; the application's provider takes the settings lock, so such functions must never be
// called while that lock is held.
#pragma once

#include <filesystem>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "voxquill/lexicon.hpp"

namespace dictation_pipeline {

// The pack folders in the order they are tried: the data folder's "models/lexicon" (a pack the user or a
// download placed there wins), then the resource folder's "resources/lexicon" and "lexicon". A base folder
// that is not resolved contributes no candidate.
std::vector<std::filesystem::path> lexicon_candidates(const app::AppHandle& app);

// Hands the loading of the pack from those candidates to `pool` and installs `provider` into the text core's
// USER_CONFIG. Only the first installation takes effect; a later provider is discarded. The load does nothing
// once a pack is loaded. Waiting on the future is optional: dropping it leaves the load running.
runtime::BlockingFuture<void> init_lexicon(const app::AppHandle& app, lexicon::UserConfigProvider provider,
                                           runtime::BlockingPool& pool = runtime::blocking_pool());

}  // namespace dictation_pipeline
