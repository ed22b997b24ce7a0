// The system prompts of the model rewrites: the dictation prompts for the cloud and the local model, which
// `dictation_polish_config` assembles from the rewrite level's switches, and the correction-only prompts of
// live translation's rows. Each prompt is lines joined with line feeds, without one after the last line.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace agent {

struct PolishConfig {
  std::string cloud_prompt;
  uint8_t gate_level = 2;
  std::string local_prompt;
};

// `organize`: the rewrite level is organize (numbered lists only on explicit enumeration), else polish.
// `simplified`: Chinese content in simplified characters.
PolishConfig dictation_polish_config(bool organize, bool simplified);

std::string cloud_dictation_prompt(bool organize, bool simplified);
std::string local_dictation_prompt(bool organize, bool simplified);
// The correction-only prompts (gate level 1).
std::string cloud_correction_prompt();
std::string local_correction_prompt();

}  // namespace agent
