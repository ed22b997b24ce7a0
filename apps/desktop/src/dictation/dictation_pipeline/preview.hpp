// Joining pieces of a live-preview transcript. Pure, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace dictation_pipeline {

// `a` and `b` joined: an empty side yields the other; one space goes between them when `b` begins with a
// letter or digit of a spaced script (Latin, Greek, Cyrillic...) and `a` ends with one, or with a closing
// mark (. , ! ? ; : ) ] } % " … ” ’): "Hello world," + "next" gives "Hello world, next". Otherwise they are
// concatenated: never a space next to Chinese or Japanese text or inside CJK, none before punctuation, and
// spaces already there stay.
std::string join_preview(std::string_view a, std::string_view b);

}  // namespace dictation_pipeline
