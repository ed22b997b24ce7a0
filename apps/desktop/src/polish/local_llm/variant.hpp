// The local text model's variants as the engine and its commands name them: the catalogue itself is
// `llm_variant::LlmVariant` in the foundation, where the settings hooks can reach it too. Pure data.
#pragma once

#include "base/llm_variant/llm_variant.hpp"

namespace local_llm {

using LlmVariant = llm_variant::LlmVariant;

}  // namespace local_llm
