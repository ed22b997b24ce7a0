// A small lexicon pack built in memory for the fuzz checks: common characters and words with their
// readings (polyphones, shared keys, numerals, fillers), some English words, bias terms and built-in rules,
// and disfluency clean-up enabled. Built once per process with the pack's own line readers.
#pragma once

#include "voxquill/lexicon.hpp"

namespace fuzz_support {

const lexicon::Lexicon& fuzz_pack();

}  // namespace fuzz_support
