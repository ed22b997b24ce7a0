#include "voxquill/cloud_provider.hpp"

std::string_view provider_name(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::OpenAi:
      return "openai";
    case CloudProvider::Groq:
      return "groq";
  }
  return "openai";
}
