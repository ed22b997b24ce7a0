#include "polish/agent/openai.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "base/http/sse.hpp"
#include "base/http/status.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace openai {
namespace {

using vq::json::Value;

// `text` with every occurrence of `secret` blanked out.
std::string without_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "[redacted]");
    at += 10;
  }
  return text;
}

Value sorted_copy(const Value& v) {
  if (v.is_object()) {
    std::vector<std::pair<std::string, const Value*>> members;
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Value out = Value::object();
    for (const auto& [key, value] : members) vq::json::append_member(out, key, sorted_copy(*value));
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(sorted_copy(e));
    return out;
  }
  return v;
}

// At most ERROR_BODY_LIMIT bytes of an error body; an unreadable body counts as empty.
std::string read_error_body(http::Response& response) {
  std::string body;
  while (body.size() < ERROR_BODY_LIMIT) {
    auto chunk = response.next_chunk();
    if (!chunk) return std::string();
    if (!*chunk) break;
    body += **chunk;
  }
  if (body.size() > ERROR_BODY_LIMIT) {
    size_t keep = ERROR_BODY_LIMIT;
    while (keep > 0 && !vq::unicode::is_char_boundary(body, keep)) --keep;
    body.resize(keep);
  }
  return vq::unicode::to_valid_utf8(body);
}

// Every "<" that opens a dictated_text tag, either case, opening or closing, as "&lt;".
std::string escape_delimiter(std::string_view transcript) {
  constexpr std::string_view NAME = "dictated_text";
  std::string out;
  out.reserve(transcript.size());
  for (size_t i = 0; i < transcript.size(); ++i) {
    if (transcript[i] == '<') {
      size_t at = i + 1;
      if (at < transcript.size() && transcript[at] == '/') ++at;
      if (transcript.size() - at >= NAME.size() &&
          vq::unicode::eq_ignore_ascii_case(transcript.substr(at, NAME.size()), NAME)) {
        out += "&lt;";
        continue;
      }
    }
    out += transcript[i];
  }
  return out;
}

vq::Result<std::string> chat(std::string_view api_key, std::string_view base_url,
                             const cloud_text::ModelSpec& model_spec, const std::string& system_prompt,
                             std::string_view transcript, const ChatCall& call) {
  Value body =
      chat_request_body(model_spec, chat_system_prompt(system_prompt, lexicon::llm_vocab()), transcript);
  apply_request_overrides(body, model_spec);

  http::Request request;
  request.method = "POST";
  request.url = http::join_url(base_url, "/chat/completions");
  request.bearer(api_key).header("Content-Type", "application/json");
  request.body = sorted_json(body);
  request.limits.head = CHAT_HEAD_LIMIT;
  request.limits.body = CHAT_STREAM_LIMIT;
  request.limits.total = call.total;
  request.stop = call.stop;
  request.clock = call.clock;

  const http::Client& client = call.client ? *call.client : http::http_client();
  auto sent = client.send(std::move(request));
  if (!sent) {
    const http::Failure& f = sent.error();
    if (f.kind == http::FailureKind::Timeout && f.limit == http::Limit::Head) {
      return vq::unexpected(vq::Error(vq::ErrorKind::deadline_exceeded,
                                      "chat: no response within " + http::describe_duration(CHAT_HEAD_LIMIT))
                                .attach(f));
    }
    return vq::unexpected(f.error().context("send chat"));
  }
  http::Response response = std::move(*sent);

  if (!response.success()) {
    std::string error_body = without_secret(read_error_body(response), api_key);
    return vq::unexpected(
        vq::Error(vq::ErrorKind::unavailable,
                  "chat failed (" + http::status_text(response.status()) + "): " + error_body));
  }

  ChatStream stream;
  stream.max_bytes = reply_limit(transcript.size());
  const http::SseHandler handler = [&](const Value& payload) {
    if (!stream.done()) chat_stream_take(payload, stream, call.on_delta);
  };
  std::optional<std::string> cut;  // why the reply is not whole
  const auto end = http::sse_read(response, handler, [&] { return stream.done(); });
  if (!end) {
    const http::Failure& f = end.error();
    if (f.kind == http::FailureKind::Timeout && f.limit == http::Limit::Body) {
      return vq::unexpected(
          vq::Error(vq::ErrorKind::deadline_exceeded,
                    "chat stream timed out after " + http::describe_duration(CHAT_STREAM_LIMIT))
              .attach(f));
    }
    // A time limit or a cancellation is no cut reply; a connection that broke off is.
    if (f.kind != http::FailureKind::Interrupted) {
      return vq::unexpected(f.error().context("read stream chunk"));
    }
    cut = "the connection broke off";
  } else if (stream.failed) {
    cut = "the stream carried an error";
  } else if (stream.overflow) {
    cut = "longer than " + std::to_string(stream.max_bytes) + " bytes";
  } else if (*end == http::SseEnd::Overlong) {
    cut = std::string(http::SSE_OVERLONG_TEXT);
  } else if (stream.ended_otherwise) {
    cut = "the reply was cut by the model";
  } else if (*end != http::SseEnd::Marker && !stream.stopped) {
    cut = "the stream ended before its end marker";
  }
  if (cut) {
    return vq::unexpected(vq::Error(vq::ErrorKind::unavailable, "chat reply incomplete: " + *cut)
                              .attach(CutReply{std::move(stream.reply)}));
  }
  return std::string(vq::unicode::trim(stream.reply));
}

}  // namespace

std::string chat_system_prompt(std::string_view prompt, std::string_view vocabulary) {
  std::string out(prompt);
  if (vocabulary.empty()) return out;
  out += "\n\n";
  out += VOCABULARY_HEADER;
  out += vocabulary;
  out += '\n';
  out += VOCABULARY_INSTRUCTION;
  return out;
}

std::string dictated_text_message(std::string_view transcript) {
  std::string out = "<dictated_text>\n";
  out += escape_delimiter(transcript);
  out += "\n</dictated_text>";
  return out;
}

vq::json::Value chat_request_body(const cloud_text::ModelSpec& model_spec, std::string_view system_prompt,
                                  std::string_view transcript) {
  Value system = Value::object();
  system["content"] = std::string(system_prompt);
  system["role"] = "system";
  Value user = Value::object();
  user["content"] = dictated_text_message(transcript);
  user["role"] = "user";
  Value body = Value::object();
  body["messages"] = Value::array({std::move(system), std::move(user)});
  body["model"] = model_spec.model;
  body["stream"] = true;
  body["temperature"] = CHAT_TEMPERATURE;
  return body;
}

void apply_request_overrides(vq::json::Value& body, const cloud_text::ModelSpec& model_spec) {
  if (!body.is_object()) {
    std::fputs("chat payload must be a JSON object\n", stderr);
    std::abort();
  }
  for (const auto& [key, value] : model_spec.overrides) body[key] = value;
}

std::string sorted_json(const vq::json::Value& value) { return vq::json::to_compact(sorted_copy(value)); }

void chat_stream_accumulate(const vq::json::Value& payload, std::string& reply,
                            const std::function<void(std::string_view)>& on_delta) {
  if (!payload.is_object()) return;
  auto choices = payload.find("choices");
  if (choices == payload.end() || !choices->is_array() || choices->empty()) return;
  const Value& first = (*choices)[0];
  if (!first.is_object()) return;
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return;
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return;
  const std::string& piece = content->get_ref<const std::string&>();
  if (piece.empty()) return;
  reply += piece;
  if (on_delta) on_delta(reply);
}

void chat_stream_take(const vq::json::Value& payload, ChatStream& stream,
                      const std::function<void(std::string_view)>& on_delta) {
  if (!payload.is_object()) return;
  if (payload.find("error") != payload.end()) {
    stream.failed = true;
    return;
  }
  std::string piece;
  chat_stream_accumulate(payload, piece);
  if (stream.reply.size() + piece.size() > stream.max_bytes) {
    stream.overflow = true;
    return;
  }
  if (!piece.empty()) {
    stream.reply += piece;
    if (on_delta) on_delta(stream.reply);
  }
  auto choices = payload.find("choices");
  if (choices == payload.end() || !choices->is_array() || choices->empty()) return;
  const Value& first = (*choices)[0];
  if (!first.is_object()) return;
  auto reason = first.find("finish_reason");
  if (reason == first.end() || !reason->is_string()) return;
  if (reason->get_ref<const std::string&>() == "stop") {
    stream.stopped = true;
  } else {
    stream.ended_otherwise = true;
  }
}

vq::Result<std::string> polish_transcript(std::string_view api_key, std::string_view base_url,
                                          const cloud_text::ModelSpec& model_spec, std::string system_prompt,
                                          std::string_view transcript, const ChatCall& call) {
  std::string_view trimmed = vq::unicode::trim(transcript);
  if (trimmed.empty()) return std::string();
  auto reply = chat(api_key, base_url, model_spec, system_prompt, trimmed, call);
  if (!reply) return vq::unexpected(std::move(reply).error().context("polish"));
  return reply;
}

}  // namespace openai
