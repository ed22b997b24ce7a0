// The function table bound to libsherpa-onnx-c-api.so (linked through the imported `sherpa_onnx` target).
#include "speech/local_stt/sherpa_functions.hpp"

namespace local_stt {
namespace {

class LibraryFunctions final : public SherpaFunctions {
 public:
  const sherpa_c::OnlineRecognizer* create_online_recognizer(
      const sherpa_c::OnlineRecognizerConfig* c) const override {
    return SherpaOnnxCreateOnlineRecognizer(c);
  }
  void destroy_online_recognizer(const sherpa_c::OnlineRecognizer* r) const override {
    SherpaOnnxDestroyOnlineRecognizer(r);
  }
  const sherpa_c::OnlineStream* create_online_stream(const sherpa_c::OnlineRecognizer* r) const override {
    return SherpaOnnxCreateOnlineStream(r);
  }
  void destroy_online_stream(const sherpa_c::OnlineStream* s) const override {
    SherpaOnnxDestroyOnlineStream(s);
  }
  void online_accept_waveform(const sherpa_c::OnlineStream* s, int32_t sample_rate, const float* samples,
                              int32_t n) const override {
    SherpaOnnxOnlineStreamAcceptWaveform(s, sample_rate, samples, n);
  }
  void online_input_finished(const sherpa_c::OnlineStream* s) const override {
    SherpaOnnxOnlineStreamInputFinished(s);
  }
  void online_set_option(const sherpa_c::OnlineStream* s, const char* key, const char* value) const override {
    SherpaOnnxOnlineStreamSetOption(s, key, value);
  }
  int32_t online_is_ready(const sherpa_c::OnlineRecognizer* r,
                          const sherpa_c::OnlineStream* s) const override {
    return SherpaOnnxIsOnlineStreamReady(r, s);
  }
  void online_decode(const sherpa_c::OnlineRecognizer* r, const sherpa_c::OnlineStream* s) const override {
    SherpaOnnxDecodeOnlineStream(r, s);
  }
  const char* online_result_json(const sherpa_c::OnlineRecognizer* r,
                                 const sherpa_c::OnlineStream* s) const override {
    return SherpaOnnxGetOnlineStreamResultAsJson(r, s);
  }
  void destroy_online_result_json(const char* json) const override {
    SherpaOnnxDestroyOnlineStreamResultJson(json);
  }

  const sherpa_c::OfflineRecognizer* create_offline_recognizer(
      const sherpa_c::OfflineRecognizerConfig* c) const override {
    return SherpaOnnxCreateOfflineRecognizer(c);
  }
  void destroy_offline_recognizer(const sherpa_c::OfflineRecognizer* r) const override {
    SherpaOnnxDestroyOfflineRecognizer(r);
  }
  const sherpa_c::OfflineStream* create_offline_stream(const sherpa_c::OfflineRecognizer* r) const override {
    return SherpaOnnxCreateOfflineStream(r);
  }
  void destroy_offline_stream(const sherpa_c::OfflineStream* s) const override {
    SherpaOnnxDestroyOfflineStream(s);
  }
  void offline_accept_waveform(const sherpa_c::OfflineStream* s, int32_t sample_rate, const float* samples,
                               int32_t n) const override {
    SherpaOnnxAcceptWaveformOffline(s, sample_rate, samples, n);
  }
  void offline_decode(const sherpa_c::OfflineRecognizer* r, const sherpa_c::OfflineStream* s) const override {
    SherpaOnnxDecodeOfflineStream(r, s);
  }
  const char* offline_result_json(const sherpa_c::OfflineStream* s) const override {
    return SherpaOnnxGetOfflineStreamResultAsJson(s);
  }
  void destroy_offline_result_json(const char* json) const override {
    SherpaOnnxDestroyOfflineStreamResultJson(json);
  }

  const sherpa_c::OfflinePunctuation* create_offline_punctuation(
      const sherpa_c::OfflinePunctuationConfig* c) const override {
    return SherpaOnnxCreateOfflinePunctuation(c);
  }
  void destroy_offline_punctuation(const sherpa_c::OfflinePunctuation* p) const override {
    SherpaOnnxDestroyOfflinePunctuation(p);
  }
  const char* punctuation_add(const sherpa_c::OfflinePunctuation* p, const char* text) const override {
    return SherpaOfflinePunctuationAddPunct(p, text);
  }
  void punctuation_free_text(const char* text) const override { SherpaOfflinePunctuationFreeText(text); }
};

}  // namespace

const SherpaFunctions& library_functions() {
  static const LibraryFunctions table;
  return table;
}

}  // namespace local_stt
