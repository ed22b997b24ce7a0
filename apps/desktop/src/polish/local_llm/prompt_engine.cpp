#include "polish/local_llm/prompt_engine.hpp"

#include "voxquill/unicode.hpp"

namespace local_llm {

LlamaPromptEngine::LlamaPromptEngine(llama_model* model, llama_context* context, PrefixCache& cache,
                                     StopRequest stop)
    : model_(model),
      context_(context),
      cache_(cache),
      stop_(std::move(stop)),
      batch_(static_cast<int32_t>(ENGINE_BATCH_TOKENS)) {}

vq::Result<std::string> LlamaPromptEngine::render(const std::vector<ChatMessage>& messages) {
  return render_prompt(model_, messages);
}
vq::Result<PromptParts> LlamaPromptEngine::render_parts(const std::vector<ChatMessage>& messages) {
  return split_prompt([this](const std::vector<ChatMessage>& m) { return render_prompt(model_, m); },
                      messages);
}
vq::Result<std::vector<Token>> LlamaPromptEngine::tokenize(std::string_view text) {
  return local_llm::tokenize(model_, text);
}
vq::Result<std::vector<Token>> LlamaPromptEngine::tokenize_text(std::string_view text) {
  return local_llm::tokenize(model_, text, /*parse_special=*/false);
}
vq::Result<size_t> LlamaPromptEngine::prefill(const std::vector<Token>& prompt) {
  return local_llm::prefill(context_, cache_, batch_, prompt);
}
vq::Result<Generation> LlamaPromptEngine::generate(size_t prompt_len, size_t cap, CapEnd end) {
  return local_llm::generate(context_, batch_, prompt_len, cap, end, nullptr, stop_);
}

vq::Result<ChatMessage> chat_message(std::string role, std::string_view content, std::string_view context) {
  if (content.find('\0') != std::string_view::npos) {
    return vq::fail(vq::Error("embedded NUL").context(std::string(context)));
  }
  return ChatMessage{std::move(role), std::string(content)};
}

namespace {

std::string content_marker(size_t index) { return "\x1F#vq-content-" + std::to_string(index) + "#\x1F"; }

std::string defused(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (i + 1 < text.size() &&
        ((text[i] == '<' && text[i + 1] == '|') || (text[i] == '|' && text[i + 1] == '>')))
      out += ' ';
  }
  return out;
}

}  // namespace

vq::Result<PromptParts> split_prompt(const RenderFn& render, const std::vector<ChatMessage>& messages) {
  std::vector<ChatMessage> marked = messages;
  for (size_t i = 0; i < marked.size(); ++i) marked[i].content = content_marker(i);
  VQ_TRY(rendered, render(marked));
  VQ_TRY(whole, render(messages));

  PromptParts parts;
  size_t from = 0;
  bool carried = true;
  for (size_t i = 0; i < marked.size() && carried; ++i) {
    const size_t at = rendered.find(marked[i].content, from);
    if (at == std::string::npos) {
      carried = false;
      break;
    }
    parts.frames.push_back(rendered.substr(from, at - from));
    parts.contents.push_back(messages[i].content);
    from = at + marked[i].content.size();
  }
  if (carried) {
    // The split holds only when the real prompt is the template's text around the contents as they are.
    parts.frames.push_back(rendered.substr(from));
    std::string rebuilt;
    for (size_t i = 0; i < parts.frames.size(); ++i) {
      rebuilt += parts.frames[i];
      if (i < parts.contents.size()) rebuilt += parts.contents[i];
    }
    if (rebuilt == whole) return parts;
  }
  std::vector<ChatMessage> safe = messages;
  for (auto& m : safe) m.content = defused(m.content);
  VQ_TRY(defused_whole, render(safe));
  return PromptParts{{std::move(defused_whole)}, {}};
}

vq::Result<std::vector<Token>> prompt_tokens_of(PromptEngine& engine,
                                                const std::vector<ChatMessage>& messages) {
  VQ_TRY(parts, engine.render_parts(messages));
  std::vector<Token> tokens;
  for (size_t i = 0; i < parts.frames.size(); ++i) {
    VQ_TRY(frame, engine.tokenize(parts.frames[i]));
    tokens.insert(tokens.end(), frame.begin(), frame.end());
    if (i < parts.contents.size()) {
      VQ_TRY(content, engine.tokenize_text(parts.contents[i]));
      tokens.insert(tokens.end(), content.begin(), content.end());
    }
  }
  return tokens;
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
