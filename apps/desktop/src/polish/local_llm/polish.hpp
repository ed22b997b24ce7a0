// Local polish: rewrites a dictated transcript with the loaded local model. The transcript is split into
// blocks that fit the prompt budget; every block is rewritten by greedy generation, its reply cleaned,
// judged as written (reply_gate: answer, length, opener, repetition, refusal), and only then reconciled for
// sound-alike substitutions and passed through the gate's overlap tests; a block that fails a check keeps
// its input text, and the white space between blocks stays as it was. The joined text passes the gate once
// more as a whole; when every block with content was turned down, the rewrite reports itself not admitted.
//
// The block logic runs over `PromptEngine` (render, tokenize, prefill, generate), which the loaded llama.cpp
// model implements and a scripted engine replaces in tests. One rewrite holds the inference lock for its
// whole run; the prefix cache carries over between blocks and rewrites, so the shared system text is decoded
// again only when it changes. `PolishProgress` is the only state shared with the caller while it runs.
//
// Thread rules: `polish` may be called from any thread and returns at once; the `*_blocking` and
// `polish_with_*` functions run on a worker of the blocking pool, never on the main thread. `PolishProgress`
// is read and written only under its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rewrite_diagnostics/rewrite_diagnostics.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/prompt_engine.hpp"
#include "polish/reply_gate/reply_gate.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/result.hpp"

namespace local_llm {

inline constexpr size_t POLISH_PROMPT_BUDGET = 1984;      // prompt tokens per block
inline constexpr size_t POLISH_GENERATION_BUDGET = 2048;  // prompt plus reply tokens
inline constexpr size_t POLISH_REPLY_CAP = 512;
inline constexpr size_t POLISH_BLOCK_CHARS = 40;  // sentence-block size
inline constexpr std::string_view BLOCK_BOUNDARY = "\n---8<-block-boundary-8<---\n";

// The gate's verdict on a rewrite with the two texts' character counts, and one rejected block of a
// block-wise rewrite: the dictation's diagnostic records.
using GateVerdictDiagnostic = rewrite_diagnostics::GateVerdictDiagnostic;
using RewriteBlockDiagnostic = rewrite_diagnostics::RewriteBlockDiagnostic;
GateVerdictDiagnostic gate_diagnostic(const polish::GateVerdict& verdict, uint64_t input_chars,
                                      uint64_t output_chars);

struct RewriteDiagnostics {
  std::string rewrite_raw;  // all replies joined with BLOCK_BOUNDARY
  std::vector<RewriteBlockDiagnostic> rewrite_blocks;
  GateVerdictDiagnostic rewrite_gate;
};

struct PolishResult {
  std::string text;
  std::optional<RewriteDiagnostics> diagnostics;
  std::vector<homophone::HomophoneEdit> edits;
};

// The progress of one polish, shared by the caller and the worker.
struct PolishProgress {
  std::mutex mutex;
  uint64_t consumed_bytes = 0;  // input bytes whose blocks are done
  std::string text;             // the polished text so far
  bool abandoned = false;       // set by the caller that stopped waiting: a polish not yet started is dropped
};

// Called once per block with (untrimmed block, decoded reply, finished piece with the block's leading and
// trailing white space).
using BlockCallback =
    std::function<void(std::string_view block, std::string_view reply, std::string_view piece)>;

// ---- the rewrite --------------------------------------------------------------------------------------

using PolishFuture = runtime::BlockingFuture<vq::Result<PolishResult>>;
// Runs `polish_blocking` on the model worker (engine.hpp), each finished block added to `progress` (its
// input bytes to `consumed_bytes`, its piece joined to `text`). The caller decides how long to wait; a
// caller that gives up marks `progress` abandoned: a polish that has not started by then fails with
// "polish abandoned before it started" without touching the model; one that has started stops at its next
// token ("generation stopped") and gives the model back to whatever waits for it.
PolishFuture polish(std::string text, std::vector<lexicon::VocabularyTerm> vocabulary, uint8_t level,
                    std::string system_prompt, std::shared_ptr<PolishProgress> progress);

// Takes the inference lock; a white-space-only text returns at once without it. "model not loaded" when
// nothing is resident. `stop` ends a generation early (see generate_from).
vq::Result<PolishResult> polish_blocking(std::string_view text,
                                         const std::vector<lexicon::VocabularyTerm>& vocabulary,
                                         uint8_t level, std::string_view system_prompt,
                                         const BlockCallback& callback, const StopRequest& stop = {});
vq::Result<PolishResult> polish_with_model_blocking(llama_model* model, llama_context* context,
                                                    PrefixCache& cache, std::string_view text,
                                                    const std::vector<lexicon::VocabularyTerm>& vocabulary,
                                                    uint8_t level, std::string_view system_prompt,
                                                    const BlockCallback& callback,
                                                    const StopRequest& stop = {});
// The rewrite itself over any engine. `system_prompt` is extended with the vocabulary hint here.
vq::Result<PolishResult> polish_with_engine(PromptEngine& engine, std::string_view text,
                                            const std::vector<lexicon::VocabularyTerm>& vocabulary,
                                            uint8_t level, std::string_view system_prompt,
                                            const BlockCallback& callback);

// ---- pieces of the rewrite ----------------------------------------------------------------------------

// Blocks of whole sentences of at most POLISH_BLOCK_CHARS characters (a longer sentence stands alone);
// contiguous slices covering the text.
std::vector<std::string_view> polish_sentence_chunks(std::string_view text);
// Slices of the text whose two-message prompt fits the budget, cut after sentence ends where possible.
vq::Result<std::vector<std::string_view>> polish_budget_chunks(PromptEngine& engine,
                                                               std::string_view system_prompt,
                                                               std::string_view text);
// Token count of the rendered ("system", system prompt), ("user", slice) prompt.
vq::Result<size_t> prompt_tokens(PromptEngine& engine, std::string_view system_prompt,
                                 std::string_view slice);
// Appends `piece`, with one space first when the text ends in a visible ASCII character and the piece
// starts with an ASCII letter or digit.
void join_polish_chunks(std::string& accumulated, std::string_view piece);
// The reply as text: UTF-8 repaired, trimmed, a leading reasoning block and a code fence removed.
std::string clean_reply(std::string_view reply);
// True when `output` opens with a reply opener ("Sure", "好的", ...) that `input` does not contain.
using reply_gate::opens_with_foreign_opener;

}  // namespace local_llm
