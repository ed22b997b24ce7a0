#include "dictation/learning/word_tests.hpp"

namespace learning {

learn::Replacement::WordJudge learn_word_test(const lexicon::Lexicon* lex) {
  return [lex](std::string_view word) { return lex != nullptr && !lexicon::lookup(lex, word).found; };
}

learn::Replacement::KnownName known_name_test(const lexicon::Lexicon* lex) {
  return [lex](std::string_view name) { return lex == nullptr || lexicon::lookup(lex, name).found; };
}

learn::Replacement::WordJudge learn_word_test() { return learn_word_test(lexicon::current()); }
learn::Replacement::KnownName known_name_test() { return known_name_test(lexicon::current()); }

}  // namespace learning
