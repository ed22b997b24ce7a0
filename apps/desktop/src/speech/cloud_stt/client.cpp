#include "speech/cloud_stt/client.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/app/events.hpp"
#include "base/audio_format/flac.hpp"
#include "base/audio_format/wav.hpp"
#include "base/http/server_addresses.hpp"
#include "base/http/sse.hpp"
#include "base/http/status.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/json.hpp"
#include "voxquill/unicode.hpp"

namespace cloud_stt {

namespace {

constexpr std::string_view UNEXPECTED_REPLY = "unexpected transcription reply";
constexpr std::string_view DELTA_TYPE = "transcript.text.delta";
constexpr std::string_view DONE_TYPE = "transcript.text.done";
constexpr std::string_view MASK = "[redacted]";
constexpr std::string_view CUT_OFF = "The transcription reply was cut off";
constexpr std::string_view TOO_LONG = "the transcript is longer than 1 MiB";

// The body read up to `keep` bytes; with `drain`, the rest is read and dropped (the transfer's limits bound
// how long that takes), else reading stops there. `cut` tells whether bytes were left out.
struct BoundedBody {
  std::string text;
  bool cut = false;
};
http::Expected<BoundedBody> read_bounded(http::Response& reply, size_t keep, bool drain) {
  BoundedBody out;
  uint64_t received = 0;
  while (true) {
    auto chunk = reply.next_chunk();
    if (!chunk) return vq::unexpected(std::move(chunk).error());
    if (!*chunk) return out;
    const std::string& piece = **chunk;
    received += piece.size();
    if (out.text.size() < keep) out.text.append(piece, 0, std::min(piece.size(), keep - out.text.size()));
    if (received > keep) {
      out.cut = true;
      if (!drain) return out;
    }
  }
}

// The text with every occurrence of the key masked, for texts that come from the provider.
std::string masked(std::string text, std::string_view key) {
  if (key.empty()) return text;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + MASK.size()))
    text.replace(at, key.size(), MASK);
  return text;
}

// A whole (non-streamed) reply: a JSON object whose `text` is a string.
vq::Result<std::string> plain_reply_text(std::string_view body) {
  auto value = vq::json::parse(body, vq::json::DuplicateKeys::LaterWins);
  if (!value || !value->is_object()) return vq::fail(std::string(UNEXPECTED_REPLY));
  auto it = value->find("text");
  if (it == value->end() || !it->is_string()) return vq::fail(std::string(UNEXPECTED_REPLY));
  return std::string(vq::unicode::trim(it->get_ref<const std::string&>()));
}

vq::Result<std::string> read_plain_reply(http::Response& reply) {
  auto body = read_bounded(reply, MAX_REPLY_BYTES, false);
  if (!body) return vq::fail(body.error().error().context("read transcription reply"));
  if (body->cut) return vq::fail(std::string(TOO_LONG));
  VQ_TRY(text, plain_reply_text(body->text));
  if (text.size() > MAX_TRANSCRIPT_BYTES) return vq::fail(std::string(TOO_LONG));
  return text;
}

bool json_reply(const http::Response& reply) {
  auto type = reply.header("Content-Type");
  return type && vq::unicode::ascii_lower(*type).starts_with("application/json");
}

// The message of an "error" event: `error.message`, else `message`, else a fixed text.
std::string error_event_message(const vq::json::Value& event) {
  auto err = event.find("error");
  if (err != event.end()) {
    if (err->is_string()) return err->get<std::string>();
    if (err->is_object()) {
      auto m = err->find("message");
      if (m != err->end() && m->is_string()) return m->get<std::string>();
    }
  }
  auto m = event.find("message");
  if (m != event.end() && m->is_string()) return m->get<std::string>();
  return "transcription stream error";
}

}  // namespace

namespace {

// The route once the key lookup is chosen.
vq::Result<CloudRoute> route_with(std::string_view model_id,
                                  const std::function<std::optional<std::string>(std::string_view)>& key_of) {
  VQ_TRY(model, resolve(model_id));
  const std::string_view provider = provider_name(model.provider);
  auto key = key_of(provider);
  if (!key) return vq::fail(cloud_keys::env_var_name(provider) + " is not set");
  return CloudRoute{std::move(model), std::move(*key)};
}

}  // namespace

vq::Result<CloudRoute> cloud_stt_route(std::string_view model_id, platform::SecretStore* store,
                                       const paths::EnvLookup& env) {
  return route_with(model_id, [&](std::string_view p) { return cloud_keys::cloud_key(store, env, p); });
}

vq::Result<CloudRoute> cloud_stt_route(std::string_view model_id) {
  return route_with(model_id, [](std::string_view p) { return cloud_keys::cloud_key(p); });
}

vq::Result<EncodedAudio> encode_upload(std::span<const int16_t> samples, const FlacEncoder& encoder) {
  if (samples.size() >= FLAC_FROM_SAMPLES) {
    auto flac = encoder ? encoder(samples) : audio_format::pcm16_to_flac(samples);
    if (flac) return EncodedAudio{std::move(*flac), "audio.flac", "audio/flac"};
    vq::diag::write_stderr("flac encode failed, falling back to wav: " + flac.error().message() + "\n");
  }
  VQ_TRY(wav, audio_format::pcm16_to_wav(samples));
  return EncodedAudio{std::move(wav), "audio.wav", "audio/wav"};
}

vq::Result<http::Response> send_transcription(std::string_view key, const CloudSttModel& model,
                                              std::span<const int16_t> samples,
                                              const std::optional<std::string>& prompt,
                                              const std::optional<std::string>& language, bool want_stream,
                                              const RequestOptions& options) {
  VQ_TRY(audio, encode_upload(samples, options.flac_encoder));
  http::Request req;
  req.method = "POST";
  req.url = http::transcription_url(http::server_addresses(), model.provider);
  req.bearer(key);
  req.form.push_back({"model", model.id, std::nullopt, std::nullopt});
  req.form.push_back(
      {"file", std::string(audio.bytes.begin(), audio.bytes.end()), audio.file_name, audio.content_type});
  if (want_stream && !model.no_streaming) req.form.push_back({"stream", "true", std::nullopt, std::nullopt});
  if (prompt && !vq::unicode::trim(*prompt).empty())
    req.form.push_back({"prompt", *prompt, std::nullopt, std::nullopt});
  if (language) req.form.push_back({"language", *language, std::nullopt, std::nullopt});
  req.limits = options.limits;
  req.clock = options.clock;
  req.stop = options.stop;

  const http::Client& client = options.client ? *options.client : http::http_client();
  auto reply = client.send(std::move(req));
  if (!reply) return vq::fail(reply.error().error().context("send transcription"));
  if (reply->success()) return std::move(*reply);
  const int status = reply->status();
  // The message keeps the start of the body; the key is masked before the cut, so no piece of it remains.
  auto body = read_bounded(*reply, MAX_ERROR_BODY_BYTES + key.size(), true);
  std::string text = body ? masked(std::move(body->text), key) : std::string();
  const bool cut = (body && body->cut) || text.size() > MAX_ERROR_BODY_BYTES;
  if (text.size() > MAX_ERROR_BODY_BYTES) {
    text.resize(MAX_ERROR_BODY_BYTES);
    // Not into the middle of a character.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  }
  if (cut) text += "…";
  return vq::fail("transcription failed (" + http::status_text(status) + "): " + text);
}

vq::Result<std::string> transcribe_with_prompt(std::string_view key, const CloudSttModel& model,
                                               std::span<const int16_t> samples,
                                               const std::optional<std::string>& prompt,
                                               const std::optional<std::string>& language,
                                               const RequestOptions& options) {
  VQ_TRY(reply, send_transcription(key, model, samples, prompt, language, false, options));
  return read_plain_reply(reply);
}

vq::Result<std::string> transcribe_streaming(std::string_view key, const CloudSttModel& model,
                                             std::span<const int16_t> samples,
                                             const std::optional<std::string>& prompt,
                                             const std::optional<std::string>& language,
                                             const DeltaHandler& on_delta, const RequestOptions& options) {
  VQ_TRY(reply, send_transcription(key, model, samples, prompt, language, true, options));
  // A model that never streams, or a provider that answered a whole reply anyway.
  if (model.no_streaming || json_reply(reply)) {
    VQ_TRY(text, read_plain_reply(reply));
    if (!text.empty() && on_delta) on_delta(text);
    return text;
  }

  std::string full;
  bool saw_data = false;
  bool done = false;
  std::optional<std::string> stream_error;
  const http::SseHandler handle = [&](const vq::json::Value& event) {
    saw_data = true;
    if (stream_error || done || !event.is_object()) return;
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return;
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "error") {
      stream_error = error_event_message(event);
      return;
    }
    if (t == DONE_TYPE) {
      done = true;
      return;
    }
    if (t != DELTA_TYPE) return;
    auto delta = event.find("delta");
    if (delta == event.end() || !delta->is_string()) return;
    const std::string& piece = delta->get_ref<const std::string&>();
    if (full.size() + piece.size() > MAX_TRANSCRIPT_BYTES) {
      stream_error = std::string(TOO_LONG);
      return;
    }
    full += piece;
    if (on_delta) on_delta(piece);
  };

  const auto end = http::sse_read(reply, handle, [&] { return stream_error || done; });
  if (!end) return vq::fail(end.error().error().context("read stream chunk"));
  if (stream_error) return vq::fail(masked(std::move(*stream_error), key));
  if (*end == http::SseEnd::Overlong) {
    return vq::fail(std::string(UNEXPECTED_REPLY) + ": " + std::string(http::SSE_OVERLONG_TEXT));
  }
  const bool marker = *end == http::SseEnd::Marker;
  if (!saw_data && !marker) return vq::fail(std::string(UNEXPECTED_REPLY));
  // Without its end marker the stream may have been cut anywhere: half a transcript is no transcript.
  if (!done && !marker) return vq::fail(std::string(CUT_OFF));
  return std::string(vq::unicode::trim(full));
}

std::string transcription_prompt_from_context(std::string_view context, bool simplified_chinese) {
  const std::string_view trimmed = vq::unicode::trim(context);
  if (!simplified_chinese) return std::string(vq::unicode::prefix_chars(trimmed, PROMPT_MAX_CHARS));
  if (trimmed.empty()) return std::string(SIMPLIFIED_CHINESE_NOTE);
  const size_t keep = PROMPT_MAX_CHARS - 1 - vq::unicode::char_count(SIMPLIFIED_CHINESE_NOTE);
  return std::string(vq::unicode::prefix_chars(trimmed, keep)) + "，" + std::string(SIMPLIFIED_CHINESE_NOTE);
}

PartialEmitter::PartialEmitter(const app::AppHandle* handle, const runtime::Clock& clock)
    : handle_(handle), clock_(&clock) {}

void PartialEmitter::add(std::string_view delta) {
  text_.append(delta);
  pending_ = true;
  const runtime::TimePoint now = clock_->now();
  if (last_sent_ && now - *last_sent_ < PARTIAL_INTERVAL) return;
  send(now);
}

void PartialEmitter::finish() {
  if (pending_) send(clock_->now());
}

void PartialEmitter::send(runtime::TimePoint now) {
  app::emit_to_all(handle_, TRANSCRIPT_PARTIAL_EVENT, vq::json::Value(text_));
  last_sent_ = now;
  pending_ = false;
}

vq::Result<std::string> online_stt_provider(std::string_view model_id) {
  VQ_TRY(model, resolve(model_id));
  return std::string(provider_name(model.provider));
}

}  // namespace cloud_stt
