#include "polish/local_llm/prompt_engine.hpp"

#include "voxquill/unicode.hpp"

namespace local_llm {

LlamaPromptEngine::LlamaPromptEngine(llama_model* model, llama_context* context, PrefixCache& cache)
    : model_(model), context_(context), cache_(cache), batch_(static_cast<int32_t>(ENGINE_BATCH_TOKENS)) {}

vq::Result<std::string> LlamaPromptEngine::render(const std::vector<ChatMessage>& messages) {
  return render_prompt(model_, messages);
}
vq::Result<std::vector<Token>> LlamaPromptEngine::tokenize(std::string_view text) {
  return local_llm::tokenize(model_, text);
}
vq::Result<size_t> LlamaPromptEngine::prefill(const std::vector<Token>& prompt) {
  return local_llm::prefill(context_, cache_, batch_, prompt);
}
vq::Result<Generation> LlamaPromptEngine::generate(size_t prompt_len, size_t cap, CapEnd end) {
  return local_llm::generate(context_, batch_, prompt_len, cap, end);
}

vq::Result<ChatMessage> chat_message(std::string role, std::string_view content, std::string_view context) {
  if (content.find('\0') != std::string_view::npos) {
    return vq::fail(vq::Error("embedded NUL").context(std::string(context)));
  }
  return ChatMessage{std::move(role), std::string(content)};
}

vq::Result<std::vector<Token>> prompt_tokens_of(PromptEngine& engine,
                                                const std::vector<ChatMessage>& messages) {
  VQ_TRY(rendered, engine.render(messages));
  return engine.tokenize(rendered);
}

std::string without_reasoning(std::string_view reply) {
  const std::string repaired = vq::unicode::to_valid_utf8(reply);
  const std::string_view text = vq::unicode::trim(repaired);
  const size_t open = text.find("<think>");
  const size_t close = text.find("</think>");
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    return std::string(vq::unicode::trim(text.substr(close + 8)));
  }
  return std::string(text);
}

}  // namespace local_llm
