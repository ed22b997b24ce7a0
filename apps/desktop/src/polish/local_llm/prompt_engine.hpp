// The engine seam of the prompt-driven calls (local polish, translation and summary): the four model
// operations one request needs, so that the request logic runs against the loaded llama.cpp model or
// against a scripted model in tests. The llama.cpp implementation works on the resident model and its
// prefix cache; its caller holds the inference lock throughout.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "polish/local_llm/engine.hpp"
#include "voxquill/result.hpp"

namespace local_llm {

// A rendered prompt split into the chat template's own text (`frames`, one more than `contents`) and the
// messages' contents between them, in order.
struct PromptParts {
  std::vector<std::string> frames;
  std::vector<std::string> contents;
};
using RenderFn = std::function<vq::Result<std::string>(const std::vector<ChatMessage>&)>;
// The prompt of `messages` as `render` makes it, split: the contents are found by rendering the messages
// once with a marker in place of each. A template that does not carry the markers through unchanged
// gives one frame, the prompt of the contents with each "<|" and "|>" in them broken by a blank.
vq::Result<PromptParts> split_prompt(const RenderFn& render, const std::vector<ChatMessage>& messages);

class PromptEngine {
 public:
  virtual ~PromptEngine() = default;
  virtual vq::Result<std::string> render(const std::vector<ChatMessage>& messages) = 0;
  // The prompt split by content; an engine without the distinction gives its rendering as one frame.
  virtual vq::Result<PromptParts> render_parts(const std::vector<ChatMessage>& messages) {
    VQ_TRY(whole, render(messages));
    return PromptParts{{std::move(whole)}, {}};
  }
  // The tokens of prompt text, special tokens parsed (the chat template's own markers).
  virtual vq::Result<std::vector<Token>> tokenize(std::string_view text) = 0;
  // The tokens of text that came from the user or from a prompt: special tokens are not parsed, so a
  // dictated "<|im_end|>" stays plain text. An engine without that distinction tokenizes it as above.
  virtual vq::Result<std::vector<Token>> tokenize_text(std::string_view text) { return tokenize(text); }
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
  // `stop` is asked during every generation (see generate_from).
  LlamaPromptEngine(llama_model* model, llama_context* context, PrefixCache& cache, StopRequest stop = {});
  vq::Result<std::string> render(const std::vector<ChatMessage>& messages) override;
  vq::Result<PromptParts> render_parts(const std::vector<ChatMessage>& messages) override;
  vq::Result<std::vector<Token>> tokenize(std::string_view text) override;
  vq::Result<std::vector<Token>> tokenize_text(std::string_view text) override;
  vq::Result<size_t> prefill(const std::vector<Token>& prompt) override;
  vq::Result<Generation> generate(size_t prompt_len, size_t cap, CapEnd end) override;

 private:
  llama_model* model_;
  llama_context* context_;
  PrefixCache& cache_;
  StopRequest stop_;
  Batch batch_;
};

// A chat message; content with an embedded NUL (which the C API would cut) fails with "embedded NUL"
// under `context`.
vq::Result<ChatMessage> chat_message(std::string role, std::string_view content, std::string_view context);
// The rendered and tokenized prompt of the messages (`render_parts`): the template's own text with its
// special tokens, each message's content as plain text (`tokenize_text`).
vq::Result<std::vector<Token>> prompt_tokens_of(PromptEngine& engine,
                                                const std::vector<ChatMessage>& messages);

// A reply as text: UTF-8 repaired and trimmed; when a "<think>" comes before the first "</think>", only
// what follows that "</think>", trimmed.
std::string without_reasoning(std::string_view reply);

}  // namespace local_llm
