// Owners of toolkit streams and the reading of their results, shared by whole-recording decoding and the
// streaming sessions. A stream belongs to one recognizer and is used by one thread at a time; the owner
// destroys it through the table it was made with. Every library call is guarded: an exception thrown through
// the C interface becomes an error (or, for releases, is dropped).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/local_stt/sherpa_functions.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

struct OnlineStreamDeleter {
  const SherpaFunctions* functions;
  void operator()(const sherpa_c::OnlineStream* s) const {
    guarded_release([&] { functions->destroy_online_stream(s); });
  }
};
struct OfflineStreamDeleter {
  const SherpaFunctions* functions;
  void operator()(const sherpa_c::OfflineStream* s) const {
    guarded_release([&] { functions->destroy_offline_stream(s); });
  }
};
using OnlineStreamOwner = std::unique_ptr<const sherpa_c::OnlineStream, OnlineStreamDeleter>;
using OfflineStreamOwner = std::unique_ptr<const sherpa_c::OfflineStream, OfflineStreamDeleter>;

// 16-bit samples as the toolkit's floats (each divided by 32768).
std::vector<float> to_float_samples(std::span<const int16_t> samples);

// A new stream on the recognizer with the "language" option set unless the language is empty or "auto";
// nothing when the toolkit makes none.
vq::Result<std::optional<OnlineStreamOwner>> open_online_stream(const SherpaFunctions& f,
                                                                const sherpa_c::OnlineRecognizer* r,
                                                                std::string_view language);

// Decodes while the recognizer reports the stream ready.
vq::Result<void> decode_ready(const SherpaFunctions& f, const sherpa_c::OnlineRecognizer* r,
                              const sherpa_c::OnlineStream* s);

// The "text" of the stream's result without surrounding white space; "" when there is no result.
vq::Result<std::string> online_text(const SherpaFunctions& f, const sherpa_c::OnlineRecognizer* r,
                                    const sherpa_c::OnlineStream* s);

// The "text" of an offline stream's result (untrimmed), or nothing when the toolkit gives no result or one
// that is not a JSON object with a text.
vq::Result<std::optional<std::string>> offline_text(const SherpaFunctions& f,
                                                    const sherpa_c::OfflineStream* s);

}  // namespace local_stt
