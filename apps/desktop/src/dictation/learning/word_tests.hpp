// The two lexicon-based word tests that learning from the user's edits passes to the text core's judgement
// of a replacement. Each holds the lexicon pack as it was when the test was made (the pack is published once
// and never changes, so holding the pointer is holding the "loaded" answer of that moment):
//   learn_word_test — a word is worth learning when the pack is loaded and does not know the word (without a
//                     pack nothing Chinese is learned);
//   known_name_test — a name is known (so it gets no automatic rule) when no pack is loaded, or the pack
//                     knows the name.
// Pure and lock-free; safe from any thread.
#pragma once

#include "voxquill/learn.hpp"
#include "voxquill/lexicon.hpp"

namespace learning {

learn::Replacement::WordJudge learn_word_test(const lexicon::Lexicon* lex);
learn::Replacement::KnownName known_name_test(const lexicon::Lexicon* lex);

// The same with the pack published at this moment (none while it loads).
learn::Replacement::WordJudge learn_word_test();
learn::Replacement::KnownName known_name_test();

}  // namespace learning
