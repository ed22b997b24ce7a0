// The part of the sherpa-onnx 1.13.8 C interface that VoxQuill calls, declared here from the toolkit's
// documented ABI (libsherpa-onnx-c-api.so ships without headers). Only what we call is declared; the field
// order of every structure follows the library's, and each size is checked below, because a wrong layout
// shows up only as an ignored field or a crash inside the library.
//
// Zero means "unset" for every field: the library substitutes its own default for a zero number and a NULL
// text. Keep every configuration value-initialised (`Config c{};`) before filling it.
//
// Thread rules: declarations only; who may call what from which thread is in local_stt/sherpa_functions.hpp.
#pragma once

#include <cstdint>

namespace sherpa_c {

// ---- feature extraction and shared pieces -------------------------------------------------------------

struct FeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

struct HomophoneReplacerConfig {
  const char* dict_dir;  // unused by the library, kept for the layout
  const char* lexicon;
  const char* rule_fsts;
};

// ---- streaming recognizer ------------------------------------------------------------------------------

struct OnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct OnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
};

struct OnlineSingleModelConfig {  // the zipformer2 CTC, NeMo CTC and T-One CTC slots
  const char* model;
};

struct OnlineModelConfig {
  OnlineTransducerModelConfig transducer;
  OnlineParaformerModelConfig paraformer;
  OnlineSingleModelConfig zipformer2_ctc;
  const char* tokens;
  int32_t num_threads;
  const char* provider;  // provider before debug here; the offline model config has them the other way round
  int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* tokens_buf;
  int32_t tokens_buf_size;
  OnlineSingleModelConfig nemo_ctc;
  OnlineSingleModelConfig t_one_ctc;
};

struct OnlineCtcFstDecoderConfig {
  const char* graph;
  int32_t max_active;
};

struct OnlineRecognizerConfig {
  FeatureConfig feat_config;
  OnlineModelConfig model_config;
  const char* decoding_method;
  int32_t max_active_paths;
  int32_t enable_endpoint;
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char* hotwords_file;
  float hotwords_score;
  OnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  const char* hotwords_buf;
  int32_t hotwords_buf_size;
  HomophoneReplacerConfig hr;
};

struct OnlineRecognizer;  // opaque
struct OnlineStream;      // opaque

// ---- offline recognizer --------------------------------------------------------------------------------

struct OfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct OfflineSingleModelConfig {  // every family configured by one model file
  const char* model;
};

struct OfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};

struct OfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};

struct OfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};

struct OfflineEncoderDecoderModelConfig {  // the FireRedAsr slot
  const char* encoder;
  const char* decoder;
};

struct OfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};

struct OfflineLMConfig {
  const char* model;
  float scale;
};

struct OfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};

struct OfflineFunAsrNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
};

struct OfflineQwen3AsrModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};

struct OfflineModelConfig {
  OfflineTransducerModelConfig transducer;
  OfflineSingleModelConfig paraformer;
  OfflineSingleModelConfig nemo_ctc;
  OfflineWhisperModelConfig whisper;
  OfflineSingleModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;  // debug before provider here; the online model config has them the other way round
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  OfflineSenseVoiceModelConfig sense_voice;
  OfflineMoonshineModelConfig moonshine;
  OfflineEncoderDecoderModelConfig fire_red_asr;
  OfflineSingleModelConfig dolphin;
  OfflineSingleModelConfig zipformer_ctc;
  OfflineCanaryModelConfig canary;
  OfflineSingleModelConfig wenet_ctc;
  OfflineSingleModelConfig omnilingual;
  OfflineSingleModelConfig medasr;
  OfflineFunAsrNanoModelConfig funasr_nano;
  OfflineSingleModelConfig fire_red_asr_ctc;
  OfflineQwen3AsrModelConfig qwen3_asr;
  OfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct OfflineRecognizerConfig {
  FeatureConfig feat_config;
  OfflineModelConfig model_config;
  OfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  HomophoneReplacerConfig hr;
};

struct OfflineRecognizer;  // opaque
struct OfflineStream;      // opaque

// ---- offline punctuation -------------------------------------------------------------------------------

struct OfflinePunctuationModelConfig {
  const char* ct_transformer;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
};

struct OfflinePunctuationConfig {
  OfflinePunctuationModelConfig model;
};

struct OfflinePunctuation;  // opaque

// The sizes of the library's x86-64 ABI.
static_assert(sizeof(FeatureConfig) == 8);
static_assert(sizeof(HomophoneReplacerConfig) == 24);
static_assert(sizeof(OnlineTransducerModelConfig) == 24);
static_assert(sizeof(OnlineParaformerModelConfig) == 16);
static_assert(sizeof(OnlineSingleModelConfig) == 8);
static_assert(sizeof(OnlineModelConfig) == 136);
static_assert(sizeof(OnlineCtcFstDecoderConfig) == 16);
static_assert(sizeof(OnlineRecognizerConfig) == 272);
static_assert(sizeof(OfflineTransducerModelConfig) == 24);
static_assert(sizeof(OfflineSingleModelConfig) == 8);
static_assert(sizeof(OfflineWhisperModelConfig) == 48);
static_assert(sizeof(OfflineCanaryModelConfig) == 40);
static_assert(sizeof(OfflineCohereTranscribeModelConfig) == 32);
static_assert(sizeof(OfflineEncoderDecoderModelConfig) == 16);
static_assert(sizeof(OfflineMoonshineModelConfig) == 40);
static_assert(sizeof(OfflineLMConfig) == 16);
static_assert(sizeof(OfflineSenseVoiceModelConfig) == 24);
static_assert(sizeof(OfflineFunAsrNanoModelConfig) == 88);
static_assert(sizeof(OfflineQwen3AsrModelConfig) == 64);
static_assert(sizeof(OfflineModelConfig) == 504);
static_assert(sizeof(OfflineRecognizerConfig) == 608);
static_assert(sizeof(OfflinePunctuationModelConfig) == 24);
static_assert(sizeof(OfflinePunctuationConfig) == 24);

}  // namespace sherpa_c

// The library's entry points. The result texts are JSON objects owned by the library until freed with the
// matching destroy call.
extern "C" {
const sherpa_c::OnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(
    const sherpa_c::OnlineRecognizerConfig* config);
void SherpaOnnxDestroyOnlineRecognizer(const sherpa_c::OnlineRecognizer* recognizer);
const sherpa_c::OnlineStream* SherpaOnnxCreateOnlineStream(const sherpa_c::OnlineRecognizer* recognizer);
void SherpaOnnxDestroyOnlineStream(const sherpa_c::OnlineStream* stream);
void SherpaOnnxOnlineStreamAcceptWaveform(const sherpa_c::OnlineStream* stream, int32_t sample_rate,
                                          const float* samples, int32_t n);
void SherpaOnnxOnlineStreamInputFinished(const sherpa_c::OnlineStream* stream);
void SherpaOnnxOnlineStreamSetOption(const sherpa_c::OnlineStream* stream, const char* key,
                                     const char* value);
int32_t SherpaOnnxIsOnlineStreamReady(const sherpa_c::OnlineRecognizer* recognizer,
                                      const sherpa_c::OnlineStream* stream);
void SherpaOnnxDecodeOnlineStream(const sherpa_c::OnlineRecognizer* recognizer,
                                  const sherpa_c::OnlineStream* stream);
const char* SherpaOnnxGetOnlineStreamResultAsJson(const sherpa_c::OnlineRecognizer* recognizer,
                                                  const sherpa_c::OnlineStream* stream);
void SherpaOnnxDestroyOnlineStreamResultJson(const char* json);

const sherpa_c::OfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const sherpa_c::OfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const sherpa_c::OfflineRecognizer* recognizer);
const sherpa_c::OfflineStream* SherpaOnnxCreateOfflineStream(const sherpa_c::OfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const sherpa_c::OfflineStream* stream);
void SherpaOnnxAcceptWaveformOffline(const sherpa_c::OfflineStream* stream, int32_t sample_rate,
                                     const float* samples, int32_t n);
void SherpaOnnxDecodeOfflineStream(const sherpa_c::OfflineRecognizer* recognizer,
                                   const sherpa_c::OfflineStream* stream);
const char* SherpaOnnxGetOfflineStreamResultAsJson(const sherpa_c::OfflineStream* stream);
void SherpaOnnxDestroyOfflineStreamResultJson(const char* json);

const sherpa_c::OfflinePunctuation* SherpaOnnxCreateOfflinePunctuation(
    const sherpa_c::OfflinePunctuationConfig* config);
void SherpaOnnxDestroyOfflinePunctuation(const sherpa_c::OfflinePunctuation* punctuation);
const char* SherpaOfflinePunctuationAddPunct(const sherpa_c::OfflinePunctuation* punctuation,
                                             const char* text);
void SherpaOfflinePunctuationFreeText(const char* text);
}
