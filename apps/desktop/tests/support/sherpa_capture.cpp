#include "sherpa_capture.hpp"

#include <cstring>
#include <stdexcept>

#include "voxquill/json.hpp"

namespace testing_support {
namespace {

#define VQ_TEXT(cfg, out, path) \
  out.texts[#path] = cfg.path ? std::optional<std::string>(cfg.path) : std::nullopt;

CapturedConfig<sherpa_c::OfflineRecognizerConfig> capture(const sherpa_c::OfflineRecognizerConfig& c) {
  CapturedConfig<sherpa_c::OfflineRecognizerConfig> out{c, {}};
  VQ_TEXT(c, out, model_config.transducer.encoder)
  VQ_TEXT(c, out, model_config.transducer.decoder)
  VQ_TEXT(c, out, model_config.transducer.joiner)
  VQ_TEXT(c, out, model_config.paraformer.model)
  VQ_TEXT(c, out, model_config.whisper.encoder)
  VQ_TEXT(c, out, model_config.whisper.decoder)
  VQ_TEXT(c, out, model_config.whisper.language)
  VQ_TEXT(c, out, model_config.whisper.task)
  VQ_TEXT(c, out, model_config.tokens)
  VQ_TEXT(c, out, model_config.model_type)
  VQ_TEXT(c, out, model_config.sense_voice.model)
  VQ_TEXT(c, out, model_config.sense_voice.language)
  VQ_TEXT(c, out, model_config.funasr_nano.encoder_adaptor)
  VQ_TEXT(c, out, model_config.funasr_nano.llm)
  VQ_TEXT(c, out, model_config.funasr_nano.embedding)
  VQ_TEXT(c, out, model_config.funasr_nano.tokenizer)
  VQ_TEXT(c, out, model_config.funasr_nano.hotwords)
  VQ_TEXT(c, out, model_config.qwen3_asr.conv_frontend)
  VQ_TEXT(c, out, model_config.qwen3_asr.encoder)
  VQ_TEXT(c, out, model_config.qwen3_asr.decoder)
  VQ_TEXT(c, out, model_config.qwen3_asr.tokenizer)
  VQ_TEXT(c, out, model_config.qwen3_asr.hotwords)
  return out;
}

CapturedConfig<sherpa_c::OnlineRecognizerConfig> capture(const sherpa_c::OnlineRecognizerConfig& c) {
  CapturedConfig<sherpa_c::OnlineRecognizerConfig> out{c, {}};
  VQ_TEXT(c, out, model_config.transducer.encoder)
  VQ_TEXT(c, out, model_config.transducer.decoder)
  VQ_TEXT(c, out, model_config.transducer.joiner)
  VQ_TEXT(c, out, model_config.tokens)
  return out;
}

#undef VQ_TEXT

}  // namespace

void CaptureFunctions::set_create_outcome(Outcome outcome) {
  std::lock_guard lock(mu_);
  outcome_ = outcome;
}

std::vector<std::string> CaptureFunctions::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
std::vector<CapturedConfig<sherpa_c::OfflineRecognizerConfig>> CaptureFunctions::offline_configs() const {
  std::lock_guard lock(mu_);
  return offline_;
}
std::vector<CapturedConfig<sherpa_c::OnlineRecognizerConfig>> CaptureFunctions::online_configs() const {
  std::lock_guard lock(mu_);
  return online_;
}
size_t CaptureFunctions::live_handles() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

void CaptureFunctions::set_result_text(std::string text) {
  std::lock_guard lock(mu_);
  result_text_ = std::move(text);
}
void CaptureFunctions::queue_offline_results(std::vector<std::optional<std::string>> texts) {
  std::lock_guard lock(mu_);
  offline_results_.assign(texts.begin(), texts.end());
}
void CaptureFunctions::set_ready_rounds(int rounds) {
  std::lock_guard lock(mu_);
  ready_rounds_ = rounds;
}
void CaptureFunctions::set_accept_hook(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  accept_hook_ = std::move(hook);
}
void CaptureFunctions::set_create_hook(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  create_hook_ = std::move(hook);
}
void CaptureFunctions::run_create_hook() const {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = create_hook_;
  }
  if (hook) hook();
}
void CaptureFunctions::set_punctuation_suffix(std::string suffix) {
  std::lock_guard lock(mu_);
  punctuation_suffix_ = std::move(suffix);
}
std::vector<std::string> CaptureFunctions::stream_options() const {
  std::lock_guard lock(mu_);
  return options_;
}
std::vector<int32_t> CaptureFunctions::accepted_counts() const {
  std::lock_guard lock(mu_);
  return accepted_;
}
std::vector<std::string> CaptureFunctions::punctuated_inputs() const {
  std::lock_guard lock(mu_);
  return punctuated_;
}

const char* CaptureFunctions::hand_out(const std::string& text) const {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  std::lock_guard lock(mu_);
  texts_.insert(copy);
  return copy;
}

void CaptureFunctions::take_back(const char* text) const {
  std::lock_guard lock(mu_);
  if (texts_.erase(text)) delete[] text;
}

void CaptureFunctions::accepted(const char* name, int32_t n) const {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    calls_.emplace_back(name);
    accepted_.push_back(n);
    ready_left_ = ready_rounds_;
    hook = accept_hook_;
  }
  if (hook) hook();
}

uintptr_t CaptureFunctions::record(const char* name, bool create) const {
  std::unique_lock lock(mu_);
  calls_.emplace_back(name);
  if (!create) return 0;
  switch (outcome_) {
    case Outcome::Handle:
      next_ += 0x10;
      live_.insert(next_);
      return next_;
    case Outcome::Null:
      return 0;
    case Outcome::Throw:
      lock.unlock();
      throw std::runtime_error("Load model from encoder.onnx failed: Protobuf parsing failed.");
  }
  return 0;
}

void CaptureFunctions::release(const char* name, const void* handle) const {
  std::lock_guard lock(mu_);
  calls_.emplace_back(name);
  live_.erase(reinterpret_cast<uintptr_t>(handle));
}

const sherpa_c::OnlineRecognizer* CaptureFunctions::create_online_recognizer(
    const sherpa_c::OnlineRecognizerConfig* c) const {
  {
    std::lock_guard lock(mu_);
    online_.push_back(capture(*c));
  }
  run_create_hook();
  return reinterpret_cast<const sherpa_c::OnlineRecognizer*>(record("create_online_recognizer", true));
}
void CaptureFunctions::destroy_online_recognizer(const sherpa_c::OnlineRecognizer* r) const {
  release("destroy_online_recognizer", r);
}
const sherpa_c::OnlineStream* CaptureFunctions::create_online_stream(
    const sherpa_c::OnlineRecognizer*) const {
  return reinterpret_cast<const sherpa_c::OnlineStream*>(record("create_online_stream", true));
}
void CaptureFunctions::destroy_online_stream(const sherpa_c::OnlineStream* s) const {
  release("destroy_online_stream", s);
}
void CaptureFunctions::online_accept_waveform(const sherpa_c::OnlineStream*, int32_t, const float*,
                                              int32_t n) const {
  accepted("online_accept_waveform", n);
}
void CaptureFunctions::online_input_finished(const sherpa_c::OnlineStream*) const {
  record("online_input_finished", false);
  std::lock_guard lock(mu_);
  ready_left_ = ready_rounds_;
}
void CaptureFunctions::online_set_option(const sherpa_c::OnlineStream*, const char* key,
                                         const char* value) const {
  record("online_set_option", false);
  std::lock_guard lock(mu_);
  options_.push_back(std::string(key) + "=" + value);
}
int32_t CaptureFunctions::online_is_ready(const sherpa_c::OnlineRecognizer*,
                                          const sherpa_c::OnlineStream*) const {
  record("online_is_ready", false);
  std::lock_guard lock(mu_);
  if (ready_left_ <= 0) return 0;
  --ready_left_;
  return 1;
}
void CaptureFunctions::online_decode(const sherpa_c::OnlineRecognizer*, const sherpa_c::OnlineStream*) const {
  record("online_decode", false);
}
const char* CaptureFunctions::online_result_json(const sherpa_c::OnlineRecognizer*,
                                                 const sherpa_c::OnlineStream*) const {
  record("online_result_json", false);
  vq::json::Value v = vq::json::Value::object();
  {
    std::lock_guard lock(mu_);
    v["text"] = result_text_;
  }
  return hand_out(vq::json::to_compact(v));
}
void CaptureFunctions::destroy_online_result_json(const char* json) const {
  record("destroy_online_result_json", false);
  take_back(json);
}

const sherpa_c::OfflineRecognizer* CaptureFunctions::create_offline_recognizer(
    const sherpa_c::OfflineRecognizerConfig* c) const {
  {
    std::lock_guard lock(mu_);
    offline_.push_back(capture(*c));
  }
  run_create_hook();
  return reinterpret_cast<const sherpa_c::OfflineRecognizer*>(record("create_offline_recognizer", true));
}
void CaptureFunctions::destroy_offline_recognizer(const sherpa_c::OfflineRecognizer* r) const {
  release("destroy_offline_recognizer", r);
}
const sherpa_c::OfflineStream* CaptureFunctions::create_offline_stream(
    const sherpa_c::OfflineRecognizer*) const {
  return reinterpret_cast<const sherpa_c::OfflineStream*>(record("create_offline_stream", true));
}
void CaptureFunctions::destroy_offline_stream(const sherpa_c::OfflineStream* s) const {
  release("destroy_offline_stream", s);
}
void CaptureFunctions::offline_accept_waveform(const sherpa_c::OfflineStream*, int32_t, const float*,
                                               int32_t n) const {
  accepted("offline_accept_waveform", n);
}
void CaptureFunctions::offline_decode(const sherpa_c::OfflineRecognizer*,
                                      const sherpa_c::OfflineStream*) const {
  record("offline_decode", false);
}
const char* CaptureFunctions::offline_result_json(const sherpa_c::OfflineStream*) const {
  record("offline_result_json", false);
  std::optional<std::string> text;
  {
    std::lock_guard lock(mu_);
    if (offline_results_.empty()) {
      text = result_text_;
    } else {
      text = offline_results_.front();
      offline_results_.pop_front();
    }
  }
  if (!text) return nullptr;
  vq::json::Value v = vq::json::Value::object();
  v["text"] = *text;
  return hand_out(vq::json::to_compact(v));
}
void CaptureFunctions::destroy_offline_result_json(const char* json) const {
  record("destroy_offline_result_json", false);
  take_back(json);
}
const sherpa_c::OfflinePunctuation* CaptureFunctions::create_offline_punctuation(
    const sherpa_c::OfflinePunctuationConfig*) const {
  return reinterpret_cast<const sherpa_c::OfflinePunctuation*>(record("create_offline_punctuation", true));
}
void CaptureFunctions::destroy_offline_punctuation(const sherpa_c::OfflinePunctuation* p) const {
  release("destroy_offline_punctuation", p);
}
const char* CaptureFunctions::punctuation_add(const sherpa_c::OfflinePunctuation*, const char* text) const {
  record("punctuation_add", false);
  std::string out;
  {
    std::lock_guard lock(mu_);
    punctuated_.emplace_back(text);
    out = std::string(text) + punctuation_suffix_;
  }
  return hand_out(out);
}
void CaptureFunctions::punctuation_free_text(const char* text) const {
  record("punctuation_free_text", false);
  take_back(text);
}

}  // namespace testing_support
