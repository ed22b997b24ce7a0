// The local text model engine: at most one GGUF model loaded in the process through llama.cpp, the model
// state the front end shows, and the primitives that local polish, translation and summary are built from
// (chat prompt rendering, prompt decoding with prefix reuse, one fixed greedy sampling setup).
//
// Locks: the inference lock (`infer_lock().mutex`) serialises every load, unload and generation for its
// whole run, so one local-model operation runs at a time. The engine record (`engine()`) has its own
// reader-writer lock, held only for short reads and writes of the state and variant. The engine lock may be
// taken while the inference lock is held, never the other way round. A caller's time-out never interrupts a
// running generation; the work finishes and keeps the inference lock until then. Loads run on the blocking
// pool; generations (polish, translation, summary) on the model worker, one thread of their own, so a
// generation whose caller gave up never holds a worker of the shared pool. Never on the main thread.
// Nothing here touches the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "persist/model_state/model_state.hpp"
#include "polish/local_llm/llama_handles.hpp"
#include "polish/local_llm/variant.hpp"
#include "voxquill/result.hpp"

namespace local_llm {

using model_state::ModelState;
using Token = llama_token;

inline constexpr std::string_view LOCAL_LLM_STATE_EVENT = "voxquill://local-llm-state";
// Context size of the loaded model, in tokens.
inline constexpr uint32_t CONTEXT_TOKENS = 4096;
// Appended to every rendered prompt so that generation starts after an empty reasoning block.
inline constexpr std::string_view EMPTY_THINK_BLOCK = "<think>\n\n</think>\n\n";

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

// What one model has learned of the prompts it was given, to spare decoding a shared prefix again.
struct PrefixCache {
  struct Saved {
    std::vector<Token> tokens;   // a prompt prefix
    std::vector<uint8_t> state;  // sequence 0's state right after exactly those tokens
  };
  std::vector<Token> prev_tokens;  // the last prompt that was prefilled
  size_t prev_common_len = 0;      // common prefix of that prompt and the one before it
  std::optional<Saved> saved_prefix;
};

// The loaded model. The model is declared first so that it is destroyed after the context borrowing it.
struct Resident {
  ModelPtr model;
  ContextPtr context;
  PrefixCache cache;
};

// The inference lock and what it guards: the resident model, absent while none is loaded.
struct InferenceSlot {
  std::mutex mutex;
  std::optional<Resident> resident;
};
InferenceSlot& infer_lock();

// The one worker that runs the model's generations, in the order they were handed over (the model admits
// one at a time anyway). On the real clock; never destroyed, like the shared pool.
runtime::BlockingPool& model_worker();

// The shared record of the local model.
struct EngineInner {
  ModelState state = ModelState::not_installed();
  // Loaded, being loaded, or chosen for the next load that names none; unloading keeps it.
  std::optional<LlmVariant> variant;
};
struct EngineRecord {
  std::shared_mutex lock;
  EngineInner inner;
};
EngineRecord& engine();

// Initialises llama.cpp's backend once per process and routes its log (see `open_model`).
void backend();

// Loads the variant (holding the inference lock throughout). Already ready: nothing happens. File missing:
// "variant <id> not installed", everything stays as it was. Otherwise the old model is dropped, the state is
// loading, and then ready, or error with the failure's message (the variant stays set, nothing resident).
vq::Result<void> load_variant(const app::AppHandle* app, LlmVariant variant);
// Loads the selected variant (whether or not its file is still there), else the last installed one in
// catalogue order; "no variant installed" when there is none.
vq::Result<void> load_model(const app::AppHandle* app);
// Re-derives downloaded or notInstalled from the disk unless a download or load runs or a model is ready.
void check_model(const app::AppHandle* app);
ModelState status();
void set_state(ModelState state);
std::optional<LlmVariant> loaded_variant();
// Drops the resident model under the inference lock; state and variant stay as they are.
void unload();
// True when it loaded the variant now and the load succeeded; false for an unknown id, a variant already
// ready, or a failed load (the state holds the failure). Emits the state event unless it returned early.
bool ensure_variant_loaded(const app::AppHandle* app, std::string_view id);

// A GGUF file read with llama.cpp's default model parameters. A failure carries "load GGUF" over the error
// text llama.cpp wrote to its log while loading.
vq::Result<ModelPtr> open_model(const std::string& path);
// llama.cpp's default context parameters with the engine's context size.
llama_context_params engine_context_params();
// A context on the model; a failure carries "new context".
vq::Result<ContextPtr> new_context(llama_model* model, const llama_context_params& params);

// The chat prompt in the model's own template ("chatml" when it has none), assistant turn opened, followed
// by the empty reasoning block. An unknown template fails with the context "apply chat template".
vq::Result<std::string> render_prompt(const llama_model* model, const std::vector<ChatMessage>& messages);
// The tokens of a text, no beginning-of-sequence token added ("tokenize" on failure); special tokens are
// parsed only with `parse_special` (the chat template's own text, never user text).
vq::Result<std::vector<Token>> tokenize(const llama_model* model, std::string_view text,
                                        bool parse_special = true);

// Decodes tokens [first, end) at their own positions in sequence 0, in slices of the context's batch size,
// with logits only for token end - 1 when `logits_for_last` is set.
vq::Result<void> decode_range(llama_context* context, Batch& batch, const std::vector<Token>& tokens,
                              size_t first, size_t end, bool logits_for_last);
// Decodes a prompt, restoring the saved prefix when the prompt starts with it and is longer; saves a new
// prefix once three prompts in a row share one. Returns the number of restored tokens.
vq::Result<size_t> prefill(llama_context* context, PrefixCache& cache, Batch& batch,
                           const std::vector<Token>& tokens);

// One greedy generation after a prefilled prompt of `prompt_len` tokens.
struct Generation {
  std::string text;      // the collected bytes as UTF-8, invalid sequences replaced by U+FFFD
  size_t tokens = 0;     // appended tokens, the end-of-generation token not counted
  bool hit_cap = false;  // stopped at the cap instead of at end of generation
  double first_ms = 0;   // from the start to the first sampled token
  double total_ms = 0;
};

// What a generation does at its cap of `cap` tokens.
enum class CapEnd {
  DecodeLast,  // the token that uses up the cap is appended and decoded, then it stops (polish)
  AppendLast,  // the token that uses up the cap is appended but not decoded (summary)
  SampleNext,  // after `cap` appended and decoded tokens one more is sampled: end of generation finishes
               // normally, any other token stops at the cap without being appended (translation)
};

// The steps of one generation: the loop in `generate_from` decides when to stop, a source does the work.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // The next token from the sampler chain (which accepts it itself).
  virtual Token sample() = 0;
  virtual bool is_end(Token token) const = 0;
  // Appends the token's bytes.
  virtual void append_piece(Token token, std::string& bytes) const = 0;
  // Decodes the token at `pos`, so that the next sample follows it.
  virtual vq::Result<void> decode(Token token, size_t pos) = 0;
};

// The sampler chain: repetition penalty over the last 64 tokens (1.1, no frequency or presence penalty),
// then greedy selection; performance counters on. `extra`, when given, is appended to the chain.
SamplerPtr make_sampler(const llama_model* model, SamplerPtr extra = nullptr);
// Asked before every token after the first: true ends the generation with "generation stopped" (its
// caller no longer wants the reply). Empty: never.
using StopRequest = std::function<bool()>;

// Generates until end of generation, until the cap (see CapEnd) or until `stop` says so, calling the test
// hook after every appended token. Errors are the source's.
vq::Result<Generation> generate_from(TokenSource& source, size_t prompt_len, size_t cap, CapEnd end,
                                     const StopRequest& stop = {});
// The same over the context with the sampler chain; errors carry "add gen" or "decode gen".
vq::Result<Generation> generate(llama_context* context, Batch& batch, size_t prompt_len, size_t cap,
                                CapEnd end = CapEnd::DecodeLast, SamplerPtr extra = nullptr,
                                const StopRequest& stop = {});

}  // namespace local_llm
