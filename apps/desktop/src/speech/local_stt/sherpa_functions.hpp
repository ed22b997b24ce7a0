// One table over every sherpa-onnx C call VoxQuill makes. Code that builds or runs recognizers calls the
// toolkit only through a `SherpaFunctions`, so tests can put a recording table in place of the library.
// `library_functions()` is the table bound to libsherpa-onnx-c-api.so.
//
// The library lets onnxruntime's C++ exceptions cross its C interface (a damaged model file throws from a
// create call), so every caller wraps each call in `catch (const std::exception&)`; `guarded` does that.
//
// Thread rules: the library table is stateless and safe from any thread; each call follows the toolkit's
// rules (a recognizer may serve many threads, a stream one at a time).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "speech/local_stt/sherpa_c_api.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

class SherpaFunctions {
 public:
  virtual ~SherpaFunctions() = default;

  virtual const sherpa_c::OnlineRecognizer* create_online_recognizer(
      const sherpa_c::OnlineRecognizerConfig* c) const = 0;
  virtual void destroy_online_recognizer(const sherpa_c::OnlineRecognizer* r) const = 0;
  virtual const sherpa_c::OnlineStream* create_online_stream(const sherpa_c::OnlineRecognizer* r) const = 0;
  virtual void destroy_online_stream(const sherpa_c::OnlineStream* s) const = 0;
  virtual void online_accept_waveform(const sherpa_c::OnlineStream* s, int32_t sample_rate,
                                      const float* samples, int32_t n) const = 0;
  virtual void online_input_finished(const sherpa_c::OnlineStream* s) const = 0;
  // Sets a per-stream option ("language" for a multilingual streaming model).
  virtual void online_set_option(const sherpa_c::OnlineStream* s, const char* key,
                                 const char* value) const = 0;
  virtual int32_t online_is_ready(const sherpa_c::OnlineRecognizer* r,
                                  const sherpa_c::OnlineStream* s) const = 0;
  virtual void online_decode(const sherpa_c::OnlineRecognizer* r, const sherpa_c::OnlineStream* s) const = 0;
  virtual const char* online_result_json(const sherpa_c::OnlineRecognizer* r,
                                         const sherpa_c::OnlineStream* s) const = 0;
  virtual void destroy_online_result_json(const char* json) const = 0;

  virtual const sherpa_c::OfflineRecognizer* create_offline_recognizer(
      const sherpa_c::OfflineRecognizerConfig* c) const = 0;
  virtual void destroy_offline_recognizer(const sherpa_c::OfflineRecognizer* r) const = 0;
  virtual const sherpa_c::OfflineStream* create_offline_stream(
      const sherpa_c::OfflineRecognizer* r) const = 0;
  virtual void destroy_offline_stream(const sherpa_c::OfflineStream* s) const = 0;
  virtual void offline_accept_waveform(const sherpa_c::OfflineStream* s, int32_t sample_rate,
                                       const float* samples, int32_t n) const = 0;
  virtual void offline_decode(const sherpa_c::OfflineRecognizer* r,
                              const sherpa_c::OfflineStream* s) const = 0;
  virtual const char* offline_result_json(const sherpa_c::OfflineStream* s) const = 0;
  virtual void destroy_offline_result_json(const char* json) const = 0;

  virtual const sherpa_c::OfflinePunctuation* create_offline_punctuation(
      const sherpa_c::OfflinePunctuationConfig* c) const = 0;
  virtual void destroy_offline_punctuation(const sherpa_c::OfflinePunctuation* p) const = 0;
  virtual const char* punctuation_add(const sherpa_c::OfflinePunctuation* p, const char* text) const = 0;
  virtual void punctuation_free_text(const char* text) const = 0;
};

// The table bound to the sherpa-onnx library.
const SherpaFunctions& library_functions();

// Runs one library call; an exception thrown through the C interface becomes an error with its text.
template <class F>
auto guarded(F&& call) -> vq::Result<std::invoke_result_t<F>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(call)();
      return {};
    } else {
      return std::forward<F>(call)();
    }
  } catch (const std::exception& e) {
    return vq::fail(std::string("sherpa-onnx: ") + e.what());
  }
}

// Runs a release call (destroy, free) where nothing can be reported: an exception is dropped.
template <class F>
void guarded_release(F&& call) noexcept {
  try {
    std::forward<F>(call)();
  } catch (const std::exception&) {
  }
}

}  // namespace local_stt
