// A sherpa-onnx function table for unit tests: it records every call and a copy of every configuration,
// hands out fake handles, and can be told how the next create call ends (a handle, NULL, or an exception
// as onnxruntime throws through the C interface). Nothing here touches the real library.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech/local_stt/sherpa_functions.hpp"

namespace testing_support {

// A configuration as passed: its bytes, and the texts of the text fields our code may set, read at call time
// (the pointers dangle afterwards). Keys are the field paths, e.g. "model_config.sense_voice.model".
template <class C>
struct CapturedConfig {
  C raw;
  std::map<std::string, std::optional<std::string>> texts;
};

class CaptureFunctions final : public local_stt::SherpaFunctions {
 public:
  enum class Outcome { Handle, Null, Throw };
  // How the create calls end from now on.
  void set_create_outcome(Outcome outcome);

  std::vector<std::string> calls() const;
  std::vector<CapturedConfig<sherpa_c::OfflineRecognizerConfig>> offline_configs() const;
  std::vector<CapturedConfig<sherpa_c::OnlineRecognizerConfig>> online_configs() const;
  // Handles handed out and not destroyed yet.
  size_t live_handles() const;

  // ---- scripted decoding ----
  // The text of every result from now on (JSON-escaped into {"text": ...}); "" at first.
  void set_result_text(std::string text);
  // Texts of the next offline results, one per result call, before the default text; nothing for a
  // result call makes it return NULL (no result).
  void queue_offline_results(std::vector<std::optional<std::string>> texts);
  // How many times `online_is_ready` answers 1 after each accept or input-finished call (0 at first).
  void set_ready_rounds(int rounds);
  // Runs inside every accept call (online and offline), outside the table's lock: a test can block a
  // decoding job there.
  void set_accept_hook(std::function<void()> hook);
  // Runs inside every recognizer creation, outside the table's lock: a test can hold a load there.
  void set_create_hook(std::function<void()> hook);
  // What `punctuation_add` appends to its input ("" at first: the text comes back unchanged).
  void set_punctuation_suffix(std::string suffix);
  // The options set on streams, as "key=value", in call order.
  std::vector<std::string> stream_options() const;
  // The sample counts given to accept calls, in call order.
  std::vector<int32_t> accepted_counts() const;
  // The texts given to punctuation_add, in call order.
  std::vector<std::string> punctuated_inputs() const;

  const sherpa_c::OnlineRecognizer* create_online_recognizer(
      const sherpa_c::OnlineRecognizerConfig* c) const override;
  void destroy_online_recognizer(const sherpa_c::OnlineRecognizer* r) const override;
  const sherpa_c::OnlineStream* create_online_stream(const sherpa_c::OnlineRecognizer* r) const override;
  void destroy_online_stream(const sherpa_c::OnlineStream* s) const override;
  void online_accept_waveform(const sherpa_c::OnlineStream*, int32_t, const float*, int32_t) const override;
  void online_input_finished(const sherpa_c::OnlineStream*) const override;
  void online_set_option(const sherpa_c::OnlineStream*, const char* key, const char* value) const override;
  int32_t online_is_ready(const sherpa_c::OnlineRecognizer*, const sherpa_c::OnlineStream*) const override;
  void online_decode(const sherpa_c::OnlineRecognizer*, const sherpa_c::OnlineStream*) const override;
  const char* online_result_json(const sherpa_c::OnlineRecognizer*,
                                 const sherpa_c::OnlineStream*) const override;
  void destroy_online_result_json(const char*) const override;
  const sherpa_c::OfflineRecognizer* create_offline_recognizer(
      const sherpa_c::OfflineRecognizerConfig* c) const override;
  void destroy_offline_recognizer(const sherpa_c::OfflineRecognizer* r) const override;
  const sherpa_c::OfflineStream* create_offline_stream(const sherpa_c::OfflineRecognizer* r) const override;
  void destroy_offline_stream(const sherpa_c::OfflineStream* s) const override;
  void offline_accept_waveform(const sherpa_c::OfflineStream*, int32_t, const float*, int32_t) const override;
  void offline_decode(const sherpa_c::OfflineRecognizer*, const sherpa_c::OfflineStream*) const override;
  const char* offline_result_json(const sherpa_c::OfflineStream*) const override;
  void destroy_offline_result_json(const char*) const override;
  const sherpa_c::OfflinePunctuation* create_offline_punctuation(
      const sherpa_c::OfflinePunctuationConfig* c) const override;
  void destroy_offline_punctuation(const sherpa_c::OfflinePunctuation* p) const override;
  const char* punctuation_add(const sherpa_c::OfflinePunctuation*, const char*) const override;
  void punctuation_free_text(const char*) const override;

 private:
  // Records the call; for a create call, applies the outcome and returns a fresh fake handle or 0.
  uintptr_t record(const char* name, bool create) const;
  void release(const char* name, const void* handle) const;
  // A library-owned copy of the JSON result (or of a punctuated text), freed by the matching destroy call.
  const char* hand_out(const std::string& text) const;
  void take_back(const char* text) const;
  void accepted(const char* name, int32_t n) const;

  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
  mutable std::vector<CapturedConfig<sherpa_c::OfflineRecognizerConfig>> offline_;
  mutable std::vector<CapturedConfig<sherpa_c::OnlineRecognizerConfig>> online_;
  mutable std::set<uintptr_t> live_;
  mutable uintptr_t next_ = 0x1000;
  Outcome outcome_ = Outcome::Handle;
  std::string result_text_;
  mutable std::deque<std::optional<std::string>> offline_results_;
  int ready_rounds_ = 0;
  mutable int ready_left_ = 0;
  std::function<void()> accept_hook_;
  std::function<void()> create_hook_;
  void run_create_hook() const;
  std::string punctuation_suffix_;
  mutable std::vector<std::string> options_;
  mutable std::vector<int32_t> accepted_;
  mutable std::vector<std::string> punctuated_;
  mutable std::set<const char*> texts_;
};

}  // namespace testing_support
