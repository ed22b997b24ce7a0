// A sherpa-onnx function table for unit tests: it records every call and a copy of every configuration,
// hands out fake handles, and can be told how the next create call ends (a handle, NULL, or an exception
// as onnxruntime throws through the C interface). Nothing here touches the real library.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "local_stt/sherpa_functions.hpp"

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

  const sherpa_c::OnlineRecognizer* create_online_recognizer(
      const sherpa_c::OnlineRecognizerConfig* c) const override;
  void destroy_online_recognizer(const sherpa_c::OnlineRecognizer* r) const override;
  const sherpa_c::OnlineStream* create_online_stream(const sherpa_c::OnlineRecognizer* r) const override;
  void destroy_online_stream(const sherpa_c::OnlineStream* s) const override;
  void online_accept_waveform(const sherpa_c::OnlineStream*, int32_t, const float*, int32_t) const override;
  void online_input_finished(const sherpa_c::OnlineStream*) const override;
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

  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
  mutable std::vector<CapturedConfig<sherpa_c::OfflineRecognizerConfig>> offline_;
  mutable std::vector<CapturedConfig<sherpa_c::OnlineRecognizerConfig>> online_;
  mutable std::set<uintptr_t> live_;
  mutable uintptr_t next_ = 0x1000;
  Outcome outcome_ = Outcome::Handle;
};

}  // namespace testing_support
