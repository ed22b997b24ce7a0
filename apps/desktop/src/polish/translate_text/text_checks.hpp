// Three text helpers of the translation paths, shared by the local text model and the cloud translation:
// the repetition-loop test of a model's output, the choice of the language an utterance is translated into,
// and the user message that carries the utterance. Pure functions, safe from any thread. A leaf module:
// both the local text model and live translation include it, and it includes neither.
#pragma once

#include <string>
#include <string_view>

#include "voxquill/result.hpp"
#include "voxquill/script.hpp"

namespace translate {

// True when, for some period p from 2 to 12 characters (tried in increasing order, stopping at the first p
// for which the text has fewer than 5 × p characters), 4 × p consecutive characters each equal the
// character p places before them: a block repeated five times in a row.
bool looks_degenerate(std::string_view text);

// The script class of a language name: "Chinese (Simplified)" Han, "Japanese" kana, "Korean" Hangul,
// "Russian" Cyrillic, any other name Latin.
script::Script language_script(std::string_view name);

// The one of the pair's two names that `text` is translated into: `second` when both names share a script
// class; otherwise `first` when the text's dominant script is the class of `second`, else `second`.
std::string_view detect_target_lang(std::string_view text, std::string_view first, std::string_view second);

// The user message of a translation request: "Translate to <target> the utterance encoded as a JSON
// string:", a line feed, and the utterance as a JSON string literal in which every "<|" became "< |" and
// then every "|>" became "| >" (so the utterance cannot close or open a chat-template token). Fails with
// the context "serialize utterance" when the utterance cannot be encoded (text that is not UTF-8).
vq::Result<std::string> wrap_translation_input(std::string_view utterance, std::string_view target);

}  // namespace translate
