// The two cloud providers whose OpenAI-style endpoints serve transcription and chat models. The provider's
// text name selects its API key and is what the user sees. Constant data, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

enum class CloudProvider : uint8_t {
  OpenAi = 0,
  Groq = 1,
};

// "openai" or "groq".
std::string_view provider_name(CloudProvider provider);
