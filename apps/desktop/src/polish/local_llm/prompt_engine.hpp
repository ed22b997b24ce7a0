// The engine seam of the prompt-driven calls (local polish, translation and summary): the four model
// operations one request needs, so that the request logic runs against the loaded llama.cpp model or
// against a scripted model in tests. The llama.cpp implementation works on the resident model and its
// prefix cache; its caller holds the inference lock throughout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "polish/local_llm/engine.hpp"
#include "voxquill/result.hpp"

namespace local_llm {

class PromptEngine {
 public:
  virtual ~PromptEngine() = default;
  virtual vq::Result<std::string> render(const std::vector<ChatMessage>& messages) = 0;
  virtual vq::Result<std::vector<Token>> tokenize(std::string_view text) = 0;
  // Returns the number of reused prompt tokens.
  virtual vq::Result<size_t> prefill(const std::vector<Token>& prompt) = 0;
  virtual vq::Result<Generation> generate(size_t prompt_len, size_t cap, CapEnd end) = 0;
};

// Token batch of the llama.cpp engine: prompts are decoded in slices of at most the context's batch size,
// which this covers.
inline constexpr size_t ENGINE_BATCH_TOKENS = 2048;

// The engine over a loaded model, with one batch of ENGINE_BATCH_TOKENS tokens.
class LlamaPromptEngine final : public PromptEngine {
 public:
  LlamaPromptEngine(llama_model* model, llama_context* context, PrefixCache& cache);
  vq::Result<std::string> render(const std::vector<ChatMessage>& messages) override;
  vq::Result<std::vector<Token>> tokenize(std::string_view text) override;
  vq::Result<size_t> prefill(const std::vector<Token>& prompt) override;
  vq::Result<Generation> generate(size_t prompt_len, size_t cap, CapEnd end) override;

 private:
  llama_model* model_;
  llama_context* context_;
  PrefixCache& cache_;
  Batch batch_;
};

// A chat message; content with an embedded NUL (which the C API would cut) fails with "embedded NUL"
// under `context`.
vq::Result<ChatMessage> chat_message(std::string role, std::string_view content, std::string_view context);
// The rendered and tokenized prompt of the messages.
vq::Result<std::vector<Token>> prompt_tokens_of(PromptEngine& engine,
                                                const std::vector<ChatMessage>& messages);

// A reply as text: UTF-8 repaired and trimmed; when a "<think>" comes before the first "</think>", only
// what follows that "</think>", trimmed.
std::string without_reasoning(std::string_view reply);

}  // namespace local_llm
