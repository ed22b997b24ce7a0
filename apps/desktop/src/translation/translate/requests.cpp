#include "translation/translate/requests.hpp"

#include <exception>
#include <utility>

#include "base/http/server_addresses.hpp"
#include "base/http/sse.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/settings/settings_access.hpp"
#include "polish/agent/openai.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/translation.hpp"
#include "polish/preset/preset.hpp"
#include "polish/translate_text/prompts.hpp"
#include "polish/translate_text/text_checks.hpp"
#include "translation/translate/lang_names.hpp"
#include "translation/translate/quality_gate.hpp"
#include "voxquill/unicode.hpp"

namespace translate {
namespace {

using vq::json::Value;

constexpr std::string_view REQUEST_FAILED = "cloud translation request failed";

struct RequestSettings {
  std::string provider_id;
  bool skip_same_language = false;
};

RequestSettings request_settings() {
  return settings::with_settings([](const settings::UserSettings& s) {
    return RequestSettings{preset::translation_provider(s), s.translate.skip_same_language};
  });
}

runtime::Clock& clock_of(const RequestEnv& env) { return env.clock ? *env.clock : runtime::real_clock(); }

Value message(std::string_view role, std::string content) {
  Value m = Value::object();
  m["content"] = std::move(content);
  m["role"] = std::string(role);
  return m;
}

// The streamed reply's text, or why there is none (the reason stays inside this file).
vq::Result<std::string> stream_reply(std::string_view key, const cloud_text::ModelSpec& cloud_model,
                                     const Value& body, const std::function<void(std::string_view)>& on_delta,
                                     const RequestEnv& env) {
  http::Request request;
  request.method = "POST";
  request.url =
      http::join_url(http::api_base(http::server_addresses(), cloud_model.provider), "/chat/completions");
  request.bearer(key).header("Content-Type", "application/json");
  request.body = openai::sorted_json(body);
  request.limits.head = CLOUD_HEAD_LIMIT;
  request.limits.body = CLOUD_STREAM_LIMIT;
  request.clock = env.clock;
  const http::Client& client = env.client ? *env.client : http::http_client();
  auto sent = client.send(std::move(request));
  if (!sent) return vq::fail(sent.error().error().context("send chat"));
  http::Response response = std::move(*sent);
  // The body of a refusal is not read: it may quote the key, and nothing of it would be shown anyway.
  if (!response.success()) return vq::fail("chat failed (" + std::to_string(response.status()) + ")");
  std::string reply;
  const http::SseHandler handler = [&](const Value& payload) {
    if (reply.size() <= TRANSLATION_REPLY_LIMIT) openai::chat_stream_accumulate(payload, reply, on_delta);
  };
  // A reply past any answer that 1000 tokens can make is not read on.
  const auto end = http::sse_read(response, handler, [&] { return reply.size() > TRANSLATION_REPLY_LIMIT; });
  if (!end) return vq::fail(end.error().error().context("read stream chunk"));
  if (reply.size() > TRANSLATION_REPLY_LIMIT) return vq::fail("reply too long");
  if (*end == http::SseEnd::Overlong) return vq::fail(std::string(http::SSE_OVERLONG_TEXT));
  return reply;
}

vq::Result<Translation> translate_locally(std::string_view text, const std::string& model_id,
                                          const std::pair<std::string, std::string>& names,
                                          const PartialCallback& on_partial, const RequestEnv& env) {
  const app::AppHandle* app = env.app_handle ? env.app_handle() : app::app_handle();
  if (app) {
    runtime::BlockingPool& pool = env.pool ? *env.pool : runtime::blocking_pool();
    try {
      (void)pool.spawn_blocking([app, model_id] { return local_llm::ensure_variant_loaded(app, model_id); })
          .wait();
    } catch (const std::exception&) {
      // The load's outcome shows in the state checked next.
    }
  }
  if (local_llm::status() != local_llm::ModelState::ready()) return vq::fail("local model is not loaded yet");
  const auto variant = local_llm::loaded_variant();
  std::string label(variant ? variant->display_name() : LOCAL_MODEL_LABEL);

  const auto& [first, second] = names;
  auto pending = local_llm::translate(std::string(text), first, second);
  runtime::Clock& clock = clock_of(env);
  std::optional<vq::Result<std::string>> done;
  try {
    done = pending.wait_until(clock.now() + LOCAL_TRANSLATE_LIMIT, clock);
  } catch (const std::exception& e) {
    return vq::fail(e.what());
  }
  if (!done) return vq::fail("local llm translate timeout");
  if (!*done) return vq::unexpected(std::move(done->error()));
  std::string translation = std::move(**done);

  // The gate checks the answer against the instructions the model was given.
  VQ_TRY(messages, local_llm::translation_messages(text, detect_target_lang(text, first, second)));
  const std::string& prompt = messages.front().content;
  VQ_TRY_VOID(release_checked_translation(text, translation, label, prompt, first, second, on_partial));
  return Translation{std::move(translation), std::move(label)};
}

vq::Result<Translation> translate_in_cloud(std::string_view text, const preset::TextModel& model,
                                           const std::pair<std::string, std::string>& names,
                                           const PartialCallback& on_partial, const RequestEnv& env) {
  const std::string id = (model.kind == preset::TextModel::Kind::OpenAi ? "openai:" : "groq:") + model.model;
  auto cloud_model = cloud_text::resolve(id);
  if (!cloud_model) return vq::fail("text model is disabled");
  const auto& [first, second] = names;
  VQ_TRY(translation, translate_via_cloud(text, first, second, *cloud_model, {}, env));
  const std::string prompt = translation_system_prompt(text, first, second);
  VQ_TRY_VOID(
      release_checked_translation(text, translation, cloud_model->model, prompt, first, second, on_partial));
  return Translation{std::move(translation), cloud_model->model};
}

}  // namespace

std::pair<std::string, std::string> request_lang_names(std::string_view language_pair) {
  if (auto names = pair_lang_names(language_pair)) return std::move(*names);
  return {std::string(FALLBACK_FIRST_LANGUAGE), std::string(FALLBACK_SECOND_LANGUAGE)};
}

bool should_skip_translation(bool skip_same_language, std::string_view text, std::string_view language_pair) {
  if (!skip_same_language) return false;
  auto names = pair_lang_names(language_pair);
  if (!names) return false;
  return detect_target_lang(text, names->first, names->second) != names->second;
}

vq::Result<Value> translation_request_body(std::string_view text, std::string_view first,
                                           std::string_view second,
                                           const cloud_text::ModelSpec& cloud_model) {
  const std::string_view target = detect_target_lang(text, first, second);
  VQ_TRY(user, wrap_translation_input(text, target));
  Value messages = Value::array();
  messages.push_back(message("system", translation_system_prompt(text, first, second)));
  messages.push_back(message("user", std::move(user)));
  Value body = Value::object();
  body["max_tokens"] = TRANSLATION_MAX_TOKENS;
  body["messages"] = std::move(messages);
  body["model"] = cloud_model.model;
  body["stream"] = true;
  body["temperature"] = TRANSLATION_TEMPERATURE;
  return body;
}

vq::Result<std::string> translate_via_cloud(std::string_view text, std::string_view first,
                                            std::string_view second, const cloud_text::ModelSpec& cloud_model,
                                            const std::function<void(std::string_view)>& on_delta,
                                            const RequestEnv& env) {
  const std::string_view provider = provider_name(cloud_model.provider);
  std::optional<std::string> key = env.cloud_key ? env.cloud_key(provider) : cloud_keys::cloud_key(provider);
  if (!key) return vq::fail("selected cloud API key not set");

  auto body = translation_request_body(text, first, second, cloud_model);
  if (!body) return vq::fail(std::string(REQUEST_FAILED));
  openai::apply_request_overrides(*body, cloud_model);
  auto reply = stream_reply(*key, cloud_model, *body, on_delta, env);
  // Every cause is dropped: the caller shows the message as it stands.
  if (!reply) return vq::fail(vq::ErrorKind::unavailable, std::string(REQUEST_FAILED));

  std::string output(vq::unicode::trim(*reply));
  if (output.empty()) return vq::fail("empty translation");
  if (looks_untranslated(text, output)) return vq::fail("translation returned source language unchanged");
  if (is_wrong_language(text, output, first, second)) {
    return vq::fail("translation output is in wrong language (same script as input)");
  }
  return output;
}

vq::Result<Translation> translate_text_streaming(std::string_view text, std::string_view language_pair,
                                                 PartialCallback on_partial, const RequestEnv& env) {
  const RequestSettings settings = request_settings();
  const auto names = request_lang_names(language_pair);
  if (should_skip_translation(settings.skip_same_language, text, language_pair)) return Translation{};

  const preset::TextModel model = preset::resolve_text_model(settings.provider_id);
  switch (model.kind) {
    case preset::TextModel::Kind::None:
      return vq::fail("text model is disabled");
    case preset::TextModel::Kind::OpenAi:
    case preset::TextModel::Kind::Groq:
      return translate_in_cloud(text, model, names, on_partial, env);
    case preset::TextModel::Kind::Local:
      return translate_locally(text, model.model, names, on_partial, env);
  }
  return vq::fail("text model is disabled");
}

vq::Result<Translation> translate_text(std::string_view text, std::string_view language_pair,
                                       const RequestEnv& env) {
  return translate_text_streaming(text, language_pair, nullptr, env);
}

}  // namespace translate
