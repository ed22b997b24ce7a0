#include "dictation/dictation_pipeline/preview.hpp"

#include "voxquill/script.hpp"

namespace dictation_pipeline {

std::string join_preview(std::string_view a, std::string_view b) { return script::join_pieces(a, b); }

}  // namespace dictation_pipeline
