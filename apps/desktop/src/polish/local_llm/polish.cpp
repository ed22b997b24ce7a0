#include "polish/local_llm/polish.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "base/runtime/clock.hpp"
#include "polish/translate_text/text_checks.hpp"
#include "voxquill/commit.hpp"
#include "voxquill/lexicon_provenance.hpp"
#include "voxquill/unicode.hpp"

namespace local_llm {
namespace {

namespace uni = vq::unicode;

vq::Result<std::vector<Token>> prompt_for(PromptEngine& engine, std::string_view system,
                                          std::string_view user) {
  VQ_TRY(system_message, chat_message("system", system, "build system msg"));
  VQ_TRY(user_message, chat_message("user", user, "build user msg"));
  return prompt_tokens_of(engine, {std::move(system_message), std::move(user_message)});
}

double ms_since(runtime::TimePoint start) {
  return std::chrono::duration<double, std::milli>(runtime::real_clock().now() - start).count();
}

long long whole_ms(double ms) { return static_cast<long long>(ms); }

// The leading and the trailing white space of a block.
std::string_view leading_space(std::string_view block) {
  return block.substr(0, block.size() - uni::trim_start(block).size());
}
std::string_view trailing_space(std::string_view block) {
  const std::string_view rest = uni::trim_start(block);
  return rest.substr(uni::trim_end(rest).size());
}

}  // namespace

GateVerdictDiagnostic gate_diagnostic(const polish::GateVerdict& v, uint64_t input_chars,
                                      uint64_t output_chars) {
  return {v.admits,  v.length_ok,      v.provenance_ok, v.answer_ok,
          v.sourced, v.provenance_len, input_chars,     output_chars};
}

// ---- pieces -------------------------------------------------------------------------------------------

std::vector<std::string_view> polish_sentence_chunks(std::string_view text) {
  std::vector<std::string_view> sentences;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    uni::decode_at(text, pos);
    if (!commit::ends_sentence_at(text, pos)) continue;
    size_t cut = pos;
    while (cut < text.size()) {
      size_t next = cut;
      if (!uni::is_white_space(uni::decode_at(text, next))) break;
      cut = next;
    }
    sentences.push_back(text.substr(start, cut - start));
    start = pos = cut;
  }
  if (start < text.size()) sentences.push_back(text.substr(start));

  std::vector<std::string_view> blocks;
  size_t block_start = 0;
  size_t block_end = 0;
  size_t block_chars = 0;
  for (std::string_view s : sentences) {
    const size_t chars = uni::char_count(s);
    if (block_end > block_start && block_chars + chars > POLISH_BLOCK_CHARS) {
      blocks.push_back(text.substr(block_start, block_end - block_start));
      block_start = block_end;
      block_chars = 0;
    }
    block_end += s.size();
    block_chars += chars;
  }
  if (block_end > block_start) blocks.push_back(text.substr(block_start, block_end - block_start));
  return blocks;
}

vq::Result<size_t> prompt_tokens(PromptEngine& engine, std::string_view system_prompt,
                                 std::string_view slice) {
  VQ_TRY(tokens, prompt_for(engine, system_prompt, slice));
  return tokens.size();
}

vq::Result<std::vector<std::string_view>> polish_budget_chunks(PromptEngine& engine,
                                                               std::string_view system_prompt,
                                                               std::string_view text) {
  VQ_TRY(whole, prompt_tokens(engine, system_prompt, text));
  if (whole <= POLISH_PROMPT_BUDGET) return std::vector<std::string_view>{text};

  std::vector<std::string_view> blocks;
  size_t start = 0;
  while (start < text.size()) {
    std::vector<size_t> ends;  // every character boundary after the start, and the end of the text
    for (size_t p = start; p < text.size();) {
      uni::decode_at(text, p);
      ends.push_back(p);
    }
    // Largest index whose slice fits, taking the token count as growing with the slice.
    size_t lo = 0;
    size_t hi = ends.size();  // answer in [lo, hi); lo - 1 known to fit once found
    bool any = false;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      VQ_TRY(n, prompt_tokens(engine, system_prompt, text.substr(start, ends[mid] - start)));
      if (n <= POLISH_PROMPT_BUDGET) {
        any = true;
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (!any) return vq::fail("local polish prompt leaves no context for input");
    const size_t end = ends[lo - 1];
    size_t cut = end;
    for (size_t p = end; p > start; --p) {
      if (commit::ends_sentence_at(text, p)) {
        cut = p;
        break;
      }
    }
    blocks.push_back(text.substr(start, cut - start));
    start = cut;
  }
  return blocks;
}

void join_polish_chunks(std::string& accumulated, std::string_view piece) {
  if (!accumulated.empty() && !piece.empty()) {
    const char last = accumulated.back();
    if (last >= '!' && last <= '~' && uni::is_ascii_alnum(static_cast<unsigned char>(piece.front()))) {
      accumulated += ' ';
    }
  }
  accumulated.append(piece);
}

std::string clean_reply(std::string_view reply) {
  std::string text = without_reasoning(reply);
  constexpr std::string_view FENCE = "```";
  if (text.size() >= 3 && text.starts_with(FENCE)) {
    const std::string_view rest = std::string_view(text).substr(3);
    const size_t last = rest.rfind(FENCE);
    if (last != std::string_view::npos) {
      std::string_view body = rest.substr(0, last);
      if (const size_t nl = body.find('\n'); nl != std::string_view::npos) body.remove_prefix(nl + 1);
      text = std::string(uni::trim(body));
    }
  }
  return text;
}

// ---- the rewrite --------------------------------------------------------------------------------------

vq::Result<PolishResult> polish_with_engine(PromptEngine& engine, std::string_view text,
                                            const std::vector<lexicon::VocabularyTerm>& vocabulary,
                                            uint8_t level, std::string_view system_prompt,
                                            const BlockCallback& callback) {
  if (uni::trim(text).empty()) return PolishResult{std::string(text), std::nullopt, {}};
  const std::string system = lexicon::vocab_hint(system_prompt);

  std::vector<std::string_view> blocks;
  if (level == 2) {
    for (std::string_view sentences : polish_sentence_chunks(text)) {
      VQ_TRY(parts, polish_budget_chunks(engine, system, sentences));
      blocks.insert(blocks.end(), parts.begin(), parts.end());
    }
  } else {
    VQ_TRY(parts, polish_budget_chunks(engine, system, text));
    blocks = std::move(parts);
  }
  std::fprintf(stderr, "[polish timing] chunks=%zu\n", blocks.size());

  std::string output;
  std::string raw;
  std::vector<homophone::HomophoneEdit> edits;
  std::vector<RewriteBlockDiagnostic> rejected;
  size_t judged = 0;  // blocks whose reply went before the gate
  for (std::string_view block : blocks) {
    const std::string_view input = uni::trim(block);
    VQ_TRY(prompt, prompt_for(engine, system, input));
    if (prompt.empty() || prompt.size() > POLISH_PROMPT_BUDGET) {
      return vq::fail("prompt token count out of range: " + std::to_string(prompt.size()));
    }
    const auto prefill_start = runtime::real_clock().now();
    VQ_TRY(reused, engine.prefill(prompt));
    const double prefill_ms = ms_since(prefill_start);

    const size_t input_chars = uni::char_count(input);
    const size_t cap = std::min(
        {std::max<size_t>(3 * input_chars, 64), POLISH_GENERATION_BUDGET - prompt.size(), POLISH_REPLY_CAP});
    VQ_TRY(gen, engine.generate(prompt.size(), cap, CapEnd::DecodeLast));
    std::fprintf(
        stderr,
        "[polish timing] prompt=%zutok reused=%zutok prefill=%lldms first=%lldms generate=%lldms/%zutok\n",
        prompt.size(), reused, whole_ms(prefill_ms), whole_ms(gen.first_ms), whole_ms(gen.total_ms),
        gen.tokens);
    if (gen.hit_cap) return vq::fail("local polish generation hit output cap");

    const std::string cleaned = clean_reply(gen.text);
    std::string result;
    if (cleaned.empty()) {
      if (lexicon::provenance_content_len(input) != 0) return vq::fail("local polish generation was empty");
    } else {
      ++judged;
      reply_gate::Judgement judged_reply = reply_gate::judge_reply(level, input, cleaned, vocabulary);
      const size_t final_chars = uni::char_count(judged_reply.text);
      const bool rejected_block = !judged_reply.admitted || judged_reply.text.empty() ||
                                  (level == 0 && 100 * final_chars < 50 * std::max<size_t>(input_chars, 1));
      if (rejected_block) {
        result = std::string(input);
        rejected.push_back({std::string(input), gen.text,
                            gate_diagnostic(judged_reply.verdict, input_chars, uni::char_count(cleaned))});
      } else {
        result = std::move(judged_reply.text);
        edits.insert(edits.end(), judged_reply.edits.begin(), judged_reply.edits.end());
      }
    }
    // The white space around the block stays as it was: line breaks between blocks are the user's.
    const std::string piece = std::string(leading_space(block)) + result + std::string(trailing_space(block));
    if (callback) callback(block, gen.text, piece);
    join_polish_chunks(output, piece);
    if (!raw.empty()) raw += BLOCK_BOUNDARY;
    raw += gen.text;
  }

  const polish::GateVerdict whole = polish::explain_joined_blocks(level, text, output, vocabulary);
  const auto whole_diag = [&](bool admits) {
    GateVerdictDiagnostic d = gate_diagnostic(whole, uni::char_count(text), uni::char_count(output));
    d.admits = admits;
    return d;
  };
  // Every reply turned down: the text is the input again, which the whole-text gate would wave through.
  const bool all_rejected = judged > 0 && rejected.size() == judged;
  if (!whole.admits || all_rejected) {
    return PolishResult{
        std::string(text), RewriteDiagnostics{raw, std::move(rejected), whole_diag(false)}, {}};
  }
  if (!rejected.empty()) {
    return PolishResult{output, RewriteDiagnostics{raw, std::move(rejected), whole_diag(true)},
                        std::move(edits)};
  }
  return PolishResult{output, std::nullopt, std::move(edits)};
}

vq::Result<PolishResult> polish_with_model_blocking(llama_model* model, llama_context* context,
                                                    PrefixCache& cache, std::string_view text,
                                                    const std::vector<lexicon::VocabularyTerm>& vocabulary,
                                                    uint8_t level, std::string_view system_prompt,
                                                    const BlockCallback& callback, const StopRequest& stop) {
  if (uni::trim(text).empty()) return PolishResult{std::string(text), std::nullopt, {}};
  LlamaPromptEngine engine(model, context, cache, stop);
  return polish_with_engine(engine, text, vocabulary, level, system_prompt, callback);
}

PolishFuture polish(std::string text, std::vector<lexicon::VocabularyTerm> vocabulary, uint8_t level,
                    std::string system_prompt, std::shared_ptr<PolishProgress> progress) {
  return model_worker().spawn_blocking([text = std::move(text), vocabulary = std::move(vocabulary), level,
                                        system_prompt = std::move(system_prompt),
                                        progress = std::move(progress)]() -> vq::Result<PolishResult> {
    const auto abandoned = [&progress] {
      std::lock_guard lock(progress->mutex);
      return progress->abandoned;
    };
    if (abandoned()) return vq::fail("polish abandoned before it started");
    return polish_blocking(
        text, vocabulary, level, system_prompt,
        [&progress](std::string_view block, std::string_view, std::string_view piece) {
          std::lock_guard lock(progress->mutex);
          progress->consumed_bytes += block.size();
          join_polish_chunks(progress->text, piece);
        },
        abandoned);
  });
}

vq::Result<PolishResult> polish_blocking(std::string_view text,
                                         const std::vector<lexicon::VocabularyTerm>& vocabulary,
                                         uint8_t level, std::string_view system_prompt,
                                         const BlockCallback& callback, const StopRequest& stop) {
  if (uni::trim(text).empty()) return PolishResult{std::string(text), std::nullopt, {}};
  auto& slot = infer_lock();
  std::lock_guard infer(slot.mutex);
  if (!slot.resident) return vq::fail("model not loaded");
  Resident& r = *slot.resident;
  return polish_with_model_blocking(r.model.get(), r.context.get(), r.cache, text, vocabulary, level,
                                    system_prompt, callback, stop);
}

}  // namespace local_llm
