// Joining pieces of a live-preview transcript. Pure, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace dictation_pipeline {

// `a` and `b` joined: an empty side yields the other; one space goes between them only when the last
// character of `a` and the first of `b` are both ASCII letters or digits; otherwise they are concatenated
// (no space next to Chinese text, punctuation or other scripts; spaces already there stay).
std::string join_preview(std::string_view a, std::string_view b);

}  // namespace dictation_pipeline
