#include "speech/local_stt/toolkit_streams.hpp"

#include "voxquill/json.hpp"
#include "voxquill/unicode.hpp"

namespace local_stt {
namespace {

// The "text" member of a result JSON; nothing when the text is not an object with a string "text".
std::optional<std::string> text_of(const char* json) {
  auto parsed = vq::json::parse(json);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("text");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<float> to_float_samples(std::span<const int16_t> samples) {
  std::vector<float> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
  return out;
}

vq::Result<std::optional<OnlineStreamOwner>> open_online_stream(const SherpaFunctions& f,
                                                                const sherpa_c::OnlineRecognizer* r,
                                                                std::string_view language) {
  VQ_TRY(raw, guarded([&] { return f.create_online_stream(r); }));
  if (!raw) return std::optional<OnlineStreamOwner>();
  OnlineStreamOwner stream(raw, OnlineStreamDeleter{&f});
  if (!language.empty() && language != "auto") {
    const std::string value(language);
    VQ_TRY_VOID(guarded([&] { f.online_set_option(stream.get(), "language", value.c_str()); }));
  }
  return std::optional<OnlineStreamOwner>(std::move(stream));
}

vq::Result<void> decode_ready(const SherpaFunctions& f, const sherpa_c::OnlineRecognizer* r,
                              const sherpa_c::OnlineStream* s) {
  return guarded([&] {
    while (f.online_is_ready(r, s)) f.online_decode(r, s);
  });
}

vq::Result<std::string> online_text(const SherpaFunctions& f, const sherpa_c::OnlineRecognizer* r,
                                    const sherpa_c::OnlineStream* s) {
  VQ_TRY(json, guarded([&] { return f.online_result_json(r, s); }));
  if (!json) return std::string();
  std::optional<std::string> text = text_of(json);
  guarded_release([&] { f.destroy_online_result_json(json); });
  return text ? std::string(vq::unicode::trim(*text)) : std::string();
}

vq::Result<std::optional<std::string>> offline_text(const SherpaFunctions& f,
                                                    const sherpa_c::OfflineStream* s) {
  VQ_TRY(json, guarded([&] { return f.offline_result_json(s); }));
  if (!json) return std::optional<std::string>();
  std::optional<std::string> text = text_of(json);
  guarded_release([&] { f.destroy_offline_result_json(json); });
  return text;
}

}  // namespace local_stt
