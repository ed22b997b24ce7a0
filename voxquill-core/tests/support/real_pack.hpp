// The lexicon pack the build generates from open data (tools/lexicon-pack), for tests that need the real
// ranks, readings and tags. The build passes its folder in VOXQUILL_LEXICON_PACK_DIR.
#pragma once

#include <string>

#include "voxquill/lexicon.hpp"

namespace lexicon_testing {

// The pack, loaded on the first call and kept for the rest of the process; null when it cannot be loaded,
// and then real_pack_error() says why.
const lexicon::Lexicon* real_pack();
std::string real_pack_error();

}  // namespace lexicon_testing
