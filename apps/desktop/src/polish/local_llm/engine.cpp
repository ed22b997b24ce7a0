#include "polish/local_llm/engine.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/app/events.hpp"
#include "base/runtime/clock.hpp"
#include "polish/local_llm/engine_testing.hpp"
#include "polish/local_llm/files.hpp"
#include "voxquill/unicode.hpp"

namespace local_llm {
namespace {

// ---- llama.cpp's log ----------------------------------------------------------------------------------
// llama.cpp reports why a load failed only through its log. While a load runs the error lines logged on
// its own thread are collected and become the failure's cause (a line another thread logs meanwhile, say
// a file check, is not the load's); otherwise errors go to standard error and everything else is dropped.

std::mutex g_log_mutex;
thread_local std::string* t_log_capture = nullptr;  // the capture of the load running on this thread
ggml_log_level g_last_level = GGML_LOG_LEVEL_NONE;

void route_log(ggml_log_level level, const char* text, void* /*user*/) {
  std::lock_guard lock(g_log_mutex);
  if (level == GGML_LOG_LEVEL_CONT) {
    level = g_last_level;
  } else {
    g_last_level = level;
  }
  if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
  if (t_log_capture != nullptr) {
    t_log_capture->append(text);
  } else {
    std::fprintf(stderr, "[llama] %s", text);
  }
}

class LogCapture {
 public:
  LogCapture() : outer_(t_log_capture) { t_log_capture = &text_; }
  ~LogCapture() { t_log_capture = outer_; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The collected lines, trimmed, joined by "; ".
  std::string cause() {
    std::lock_guard lock(g_log_mutex);
    std::string out;
    size_t start = 0;
    while (start < text_.size()) {
      size_t end = text_.find('\n', start);
      if (end == std::string::npos) end = text_.size();
      auto line = vq::unicode::trim(std::string_view(text_).substr(start, end - start));
      if (!line.empty()) {
        if (!out.empty()) out += "; ";
        out += line;
      }
      start = end + 1;
    }
    return out.empty() ? std::string("llama.cpp gave no reason") : out;
  }

 private:
  std::string* outer_;
  std::string text_;
};

std::function<void(size_t)>& token_hook() {
  static std::function<void(size_t)> hook;
  return hook;
}

double ms_since(runtime::TimePoint start) {
  return std::chrono::duration<double, std::milli>(runtime::real_clock().now() - start).count();
}

vq::Result<Resident> load_resident(const std::string& path) {
  backend();
  VQ_TRY(model, open_model(path));
  VQ_TRY(context, new_context(model.get(), engine_context_params()));
  return Resident{std::move(model), std::move(context), PrefixCache{}};
}

std::optional<LlmVariant> last_installed(const app::AppHandle* app) {
  auto installed = download::installed_variants(app);
  if (installed.empty()) return std::nullopt;
  return installed.back();
}

}  // namespace

InferenceSlot& infer_lock() {
  static InferenceSlot* slot = new InferenceSlot();  // never destroyed: an abandoned job may still hold it
  return *slot;
}

runtime::BlockingPool& model_worker() {
  static runtime::BlockingPool* worker = new runtime::BlockingPool(1, runtime::real_clock(), "text-model");
  return *worker;
}

EngineRecord& engine() {
  static EngineRecord* record = new EngineRecord();
  return *record;
}

void backend() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(route_log, nullptr);
    llama_backend_init();
  });
}

// ---- state --------------------------------------------------------------------------------------------

ModelState status() {
  std::shared_lock lock(engine().lock);
  return engine().inner.state;
}

void set_state(ModelState state) {
  std::unique_lock lock(engine().lock);
  engine().inner.state = std::move(state);
}

std::optional<LlmVariant> loaded_variant() {
  std::shared_lock lock(engine().lock);
  return engine().inner.variant;
}

vq::Result<void> load_variant(const app::AppHandle* app, LlmVariant variant) {
  auto& slot = infer_lock();
  std::lock_guard infer(slot.mutex);
  {
    std::shared_lock lock(engine().lock);
    if (engine().inner.variant == variant && engine().inner.state.kind == ModelState::Kind::Ready) return {};
  }
  VQ_TRY(path, download::model_path(app, variant));
  if (!download::metadata_readable(path))
    return vq::fail("variant " + std::string(variant.id()) + " not installed");

  slot.resident.reset();
  {
    std::unique_lock lock(engine().lock);
    engine().inner.state = ModelState::loading();
    engine().inner.variant = variant;
  }
  auto resident = load_resident(path.string());
  if (!resident) {
    set_state(ModelState::error(resident.error().message()));
    return vq::fail(std::move(resident).error());
  }
  slot.resident = std::move(*resident);
  set_state(ModelState::ready());
  return {};
}

vq::Result<void> load_model(const app::AppHandle* app) {
  if (auto selected = loaded_variant()) return load_variant(app, *selected);
  auto last = last_installed(app);
  if (!last) return vq::fail("no variant installed");
  return load_variant(app, *last);
}

void check_model(const app::AppHandle* app) {
  if (!download::model_dir(app)) return;
  auto last = last_installed(app);
  std::unique_lock lock(engine().lock);
  auto& inner = engine().inner;
  using K = ModelState::Kind;
  if (inner.state.kind == K::Downloading || inner.state.kind == K::Loading || inner.state.kind == K::Ready)
    return;
  if (last) {
    if (!inner.variant) inner.variant = *last;
    inner.state = ModelState::downloaded();
  } else {
    inner.state = ModelState::not_installed();
  }
}

void unload() {
  auto& slot = infer_lock();
  std::lock_guard infer(slot.mutex);
  slot.resident.reset();
}

bool ensure_variant_loaded(const app::AppHandle* app, std::string_view id) {
  auto variant = LlmVariant::from_id(id);
  if (!variant) return false;
  {
    std::shared_lock lock(engine().lock);
    if (engine().inner.variant == *variant && engine().inner.state.kind == ModelState::Kind::Ready)
      return false;
  }
  const bool loaded = load_variant(app, *variant).has_value();
  app::emit_to_all(app, LOCAL_LLM_STATE_EVENT, model_state::to_json(status()));
  return loaded;
}

// ---- model and context --------------------------------------------------------------------------------

vq::Result<ModelPtr> open_model(const std::string& path) {
  backend();
  LogCapture capture;
  ModelPtr model(llama_model_load_from_file(path.c_str(), llama_model_default_params()));
  if (!model) return vq::fail(vq::Error(capture.cause()).context("load GGUF"));
  return model;
}

llama_context_params engine_context_params() {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = CONTEXT_TOKENS;
  return params;
}

vq::Result<ContextPtr> new_context(llama_model* model, const llama_context_params& params) {
  LogCapture capture;
  ContextPtr context(llama_init_from_model(model, params));
  if (!context) return vq::fail(vq::Error(capture.cause()).context("new context"));
  return context;
}

// ---- prompts ------------------------------------------------------------------------------------------

vq::Result<std::string> render_prompt(const llama_model* model, const std::vector<ChatMessage>& messages) {
  const char* tmpl = llama_model_chat_template(model, nullptr);
  if (tmpl == nullptr) tmpl = "chatml";
  std::vector<llama_chat_message> chat;
  size_t total = 0;
  chat.reserve(messages.size());
  for (const auto& m : messages) {
    chat.push_back({m.role.c_str(), m.content.c_str()});
    total += m.role.size() + m.content.size();
  }
  std::string buf(2 * total + 256, '\0');
  int32_t n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, buf.data(),
                                        static_cast<int32_t>(buf.size()));
  if (n > static_cast<int32_t>(buf.size())) {
    buf.assign(static_cast<size_t>(n), '\0');
    n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, buf.data(), n);
  }
  if (n < 0) {
    return vq::fail(
        vq::Error("llama.cpp does not support the model's chat template").context("apply chat template"));
  }
  buf.resize(static_cast<size_t>(n));
  buf += EMPTY_THINK_BLOCK;
  return buf;
}

vq::Result<std::vector<Token>> tokenize(const llama_model* model, std::string_view text, bool parse_special) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  auto fail = [](std::string why) { return vq::fail(vq::Error(std::move(why)).context("tokenize")); };
  if (text.size() > static_cast<size_t>(INT32_MAX)) return fail("text too long");
  const auto len = static_cast<int32_t>(text.size());
  int32_t n = llama_tokenize(vocab, text.data(), len, nullptr, 0, false, parse_special);
  if (n == INT32_MIN) return fail("token count overflows");
  std::vector<Token> tokens(static_cast<size_t>(n < 0 ? -n : n));
  if (tokens.empty()) return tokens;
  n = llama_tokenize(vocab, text.data(), len, tokens.data(), static_cast<int32_t>(tokens.size()), false,
                     parse_special);
  if (n < 0) return fail("llama.cpp could not tokenize the text");
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

// ---- decoding -----------------------------------------------------------------------------------------

vq::Result<void> decode_range(llama_context* context, Batch& batch, const std::vector<Token>& tokens,
                              size_t first, size_t end, bool logits_for_last) {
  const size_t slice = std::max<size_t>(1, llama_n_batch(context));
  while (first < end) {
    batch.clear();
    const size_t stop = std::min(first + slice, end);
    for (size_t i = first; i < stop; ++i) {
      if (!batch.add(tokens[i], static_cast<llama_pos>(i), logits_for_last && i + 1 == end)) {
        return vq::fail(vq::Error("batch full").context("add prompt token"));
      }
    }
    if (int32_t rc = llama_decode(context, batch.get()); rc != 0) {
      return vq::fail(vq::Error("llama_decode returned " + std::to_string(rc)).context("decode prompt"));
    }
    first = stop;
  }
  return {};
}

vq::Result<size_t> prefill(llama_context* context, PrefixCache& cache, Batch& batch,
                           const std::vector<Token>& tokens) {
  const size_t len = tokens.size();
  if (len == 0) return vq::fail("empty prompt");

  size_t reused = 0;
  const auto& saved = cache.saved_prefix;
  if (saved && saved->tokens.size() <= len - 1 &&
      std::equal(saved->tokens.begin(), saved->tokens.end(), tokens.begin()) &&
      llama_state_seq_set_data(context, saved->state.data(), saved->state.size(), 0) != 0) {
    reused = saved->tokens.size();
  } else if (!llama_memory_seq_rm(llama_get_memory(context), 0, -1, -1)) {
    return vq::fail(vq::Error("llama.cpp kept sequence 0").context("reset kv cache"));
  }

  const size_t compare = std::min(len - 1, cache.prev_tokens.size());
  const size_t common =
      static_cast<size_t>(std::mismatch(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(compare),
                                        cache.prev_tokens.begin())
                              .first -
                          tokens.begin());
  const size_t stable = std::min(cache.prev_common_len, common);
  cache.prev_common_len = common;
  cache.prev_tokens.clear();

  size_t resume = reused;
  if (stable > reused) {
    VQ_TRY_VOID(decode_range(context, batch, tokens, reused, stable, false));
    std::vector<Token> prefix(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(stable));
    std::vector<uint8_t> state(llama_state_seq_get_size(context, 0), 0);
    const size_t written = llama_state_seq_get_data(context, state.data(), state.size(), 0);
    if (written == 0) return vq::fail("capture sequence state");
    state.resize(written);
    cache.saved_prefix = PrefixCache::Saved{std::move(prefix), std::move(state)};
    resume = stable;
  }
  VQ_TRY_VOID(decode_range(context, batch, tokens, resume, len, true));
  cache.prev_tokens = tokens;
  return reused;
}

// ---- generation ---------------------------------------------------------------------------------------

SamplerPtr make_sampler(const llama_model* model, SamplerPtr extra) {
  llama_sampler_chain_params params = llama_sampler_chain_default_params();
  params.no_perf = false;
  SamplerPtr chain(llama_sampler_chain_init(params));
  const int32_t n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(n_vocab, 64, 1.1f, 0.0f, 0.0f));
  if (extra) llama_sampler_chain_add(chain.get(), extra.release());
  llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
  return chain;
}

namespace {

class ContextTokens final : public TokenSource {
 public:
  ContextTokens(llama_context* context, Batch& batch, SamplerPtr sampler)
      : context_(context),
        vocab_(llama_model_get_vocab(llama_get_model(context))),
        batch_(batch),
        sampler_(std::move(sampler)) {}

  Token sample() override { return llama_sampler_sample(sampler_.get(), context_, -1); }
  bool is_end(Token token) const override { return llama_vocab_is_eog(vocab_, token); }
  void append_piece(Token token, std::string& bytes) const override {
    std::array<char, 128> piece{};
    const int32_t n =
        llama_token_to_piece(vocab_, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
    if (n > 0) bytes.append(piece.data(), static_cast<size_t>(n));
  }
  vq::Result<void> decode(Token token, size_t pos) override {
    batch_.clear();
    if (!batch_.add(token, static_cast<llama_pos>(pos), true)) {
      return vq::fail(vq::Error("batch full").context("add gen"));
    }
    if (int32_t rc = llama_decode(context_, batch_.get()); rc != 0) {
      return vq::fail(vq::Error("llama_decode returned " + std::to_string(rc)).context("decode gen"));
    }
    return {};
  }

 private:
  llama_context* context_;
  const llama_vocab* vocab_;
  Batch& batch_;
  SamplerPtr sampler_;
};

}  // namespace

vq::Result<Generation> generate_from(TokenSource& source, size_t prompt_len, size_t cap, CapEnd end,
                                     const StopRequest& stop) {
  const auto start = runtime::real_clock().now();
  Generation out;
  std::string bytes;
  bool sampled = false;
  while (true) {
    if (sampled && stop && stop()) return vq::fail("generation stopped");
    const Token token = source.sample();
    if (!sampled) {
      out.first_ms = ms_since(start);
      sampled = true;
    }
    if (source.is_end(token)) break;
    if (end == CapEnd::SampleNext && out.tokens >= cap) {
      out.hit_cap = true;
      break;
    }
    source.append_piece(token, bytes);
    const size_t pos = prompt_len + out.tokens;
    ++out.tokens;
    if (auto& hook = token_hook()) hook(out.tokens);
    const bool at_cap = end != CapEnd::SampleNext && out.tokens >= cap;
    if (!(at_cap && end == CapEnd::AppendLast)) {
      VQ_TRY_VOID(source.decode(token, pos));
    }
    if (at_cap) {
      out.hit_cap = true;
      break;
    }
  }
  out.total_ms = ms_since(start);
  out.text = vq::unicode::to_valid_utf8(bytes);
  return out;
}

vq::Result<Generation> generate(llama_context* context, Batch& batch, size_t prompt_len, size_t cap,
                                CapEnd end, SamplerPtr extra, const StopRequest& stop) {
  ContextTokens source(context, batch, make_sampler(llama_get_model(context), std::move(extra)));
  return generate_from(source, prompt_len, cap, end, stop);
}

// ---- test support -------------------------------------------------------------------------------------

void set_token_hook_for_tests(std::function<void(size_t)> hook) { token_hook() = std::move(hook); }

void reset_for_tests() {
  {
    auto& slot = infer_lock();
    std::lock_guard infer(slot.mutex);
    slot.resident.reset();
  }
  std::unique_lock lock(engine().lock);
  engine().inner = EngineInner{};
  token_hook() = nullptr;
}

}  // namespace local_llm
