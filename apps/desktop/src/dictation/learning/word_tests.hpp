// The two lexicon-based word tests that learning from the user's edits passes to the text core's judgement
// of a replacement. Each holds the lexicon pack as it was when the test was made (the pack is published once
// and never changes, so holding the pointer is holding the "loaded" answer of that moment):
//   learn_word_test — a word is worth learning when the pack is loaded and does not know the word (without a
//                     pack nothing Chinese is learned);
//   known_name_test — a name is known (so it gets no automatic rule) when no pack is loaded, or the pack
//                     knows the name.
//   learnable_term  — a word that may go into the glossary at all: every space-separated piece is a word or
//                     a name (letters, with hyphens, apostrophes or dots only between letters) and none looks
//                     like a secret (`looks_like_a_secret`). A password typed over a pasted word is never
//                     learned, so it never reaches the settings, the ledger or a transcription prompt.
// Pure and lock-free; safe from any thread.
#pragma once

#include <string_view>

#include "voxquill/learn.hpp"
#include "voxquill/lexicon.hpp"

namespace learning {

learn::Replacement::WordJudge learn_word_test(const lexicon::Lexicon* lex);
learn::Replacement::KnownName known_name_test(const lexicon::Lexicon* lex);

// A token shaped like a password or a key: 8 or more characters mixing letters with digits or symbols (a
// hyphen, apostrophe or dot between two letters is part of a word, not a symbol), a
// hex run (12 or more of 0-9a-f) or a base64-like run (12 or more characters of that alphabet whose letters
// switch case 4 or more times), or 6 or more ASCII letters without a vowel (y counts as one).
bool looks_like_a_secret(std::string_view token);

// True when `word` (one or more pieces separated by spaces) may be learned; see above.
bool learnable_term(std::string_view word);

// The same with the pack published at this moment (none while it loads).
learn::Replacement::WordJudge learn_word_test();
learn::Replacement::KnownName known_name_test();

}  // namespace learning
