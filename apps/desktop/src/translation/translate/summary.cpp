#include "translation/translate/summary.hpp"

#include <array>
#include <exception>
#include <utility>

#include "base/app/events.hpp"
#include "base/http/server_addresses.hpp"
#include "base/http/status.hpp"
#include "base/logging/dbg_log.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/settings/settings_access.hpp"
#include "polish/agent/openai.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/translation.hpp"
#include "polish/preset/preset.hpp"
#include "translation/translate/lang_names.hpp"
#include "translation/translate/store.hpp"
#include "voxquill/unicode.hpp"

namespace translate {
namespace {

using vq::json::Value;

// The language goes between the two pieces of the tenth line.
constexpr std::array<std::string_view, 9> INSTRUCTION_HEAD{
    "The text below is a transcript of a spoken conversation between people.",
    "Summarize what the speakers actually talked about \u2014 treat it as a",
    "dialogue, NOT an article or document (never write \"文章\"/\"the article\").",
    "Reply with ONLY compact JSON, no markdown:",
    "{\"title\": \"\u2026\", \"summary\": \"\u2026\", \"tags\": [\"\u2026\", \"\u2026\"]}",
    "- title: a short headline of at most 6 words capturing the topic.",
    "- summary: 1\u20132 sentences describing what was discussed and any",
    "conclusions reached, written as an account of the conversation.",
    "- tags: 2\u20134 very short topic labels (1\u20132 words each), no leading '#'.",
};
constexpr std::string_view LANGUAGE_LINE_OPENING = "Write the title, summary, and tags in ";
constexpr std::string_view LANGUAGE_LINE_CLOSING = " \u2014 this is a hard";
constexpr std::string_view INSTRUCTION_LAST =
    "requirement regardless of the languages spoken in the transcript.";

// What the task writes: absent values are null in the file and the event.
struct SummaryResult {
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::vector<std::string> tags;
};

std::optional<std::string> present(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

Value message(std::string_view role, std::string content) {
  Value m = Value::object();
  m["content"] = std::move(content);
  m["role"] = std::string(role);
  return m;
}

void load_variant_on_worker(const app::AppHandle* app, const std::string& id, const RequestEnv& env) {
  if (!app) return;
  runtime::BlockingPool& pool = env.pool ? *env.pool : runtime::blocking_pool();
  try {
    (void)pool.spawn_blocking([app, id] { return local_llm::ensure_variant_loaded(app, id); }).wait();
  } catch (const std::exception&) {
    // The state checked next tells.
  }
}

// The model's title and summary, when it gave a title.
std::optional<SummaryReply> ask_model(const app::AppHandle* app, std::string_view transcript,
                                      std::string_view language, const RequestEnv& env) {
  const std::string provider_id = settings::with_settings(
      [](const settings::UserSettings& s) { return preset::translation_provider(s); });
  const preset::TextModel model = preset::resolve_text_model(provider_id);
  switch (model.kind) {
    case preset::TextModel::Kind::None:
      return std::nullopt;
    case preset::TextModel::Kind::OpenAi:
    case preset::TextModel::Kind::Groq: {
      const std::string id =
          (model.kind == preset::TextModel::Kind::OpenAi ? "openai:" : "groq:") + model.model;
      auto cloud_model = cloud_text::resolve(id);
      if (!cloud_model) return std::nullopt;
      const std::string_view provider = provider_name(cloud_model->provider);
      auto key = env.cloud_key ? env.cloud_key(provider) : cloud_keys::cloud_key(provider);
      if (!key) return std::nullopt;
      auto reply = summarize_via_openai_compatible(
          transcript, language, *key, http::api_base(http::server_addresses(), cloud_model->provider),
          *cloud_model, env);
      if (!reply) {
        logging::dbg_log("SUMMARY cloud failed: " + reply.error().message());
        return std::nullopt;
      }
      return std::move(*reply);
    }
    case preset::TextModel::Kind::Local: {
      load_variant_on_worker(app, model.model, env);
      if (local_llm::status() != local_llm::ModelState::ready()) return std::nullopt;
      auto pending = local_llm::summarize(std::string(transcript), std::string(language));
      runtime::Clock& clock = env.clock ? *env.clock : runtime::real_clock();
      std::optional<vq::Result<local_llm::TitleSummary>> done;
      try {
        done = pending.wait_until(clock.now() + LOCAL_SUMMARY_LIMIT, clock);
      } catch (const std::exception&) {
        return std::nullopt;
      }
      if (!done || !*done) return std::nullopt;
      return SummaryReply{std::move((*done)->title), std::move((*done)->summary), {}};
    }
  }
  return std::nullopt;
}

Value summary_payload(const std::string& id, const SummaryResult& result) {
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(nullptr); };
  Value payload = Value::object();
  payload["id"] = id;
  payload["summary"] = text_or_null(result.summary);
  payload["title"] = text_or_null(result.title);
  return payload;
}

}  // namespace

std::string summary_language(std::string_view language_pair) {
  if (auto names = pair_lang_names(language_pair)) return std::move(names->second);
  return std::string(FALLBACK_SUMMARY_LANGUAGE);
}

std::string summary_instruction(std::string_view language) {
  std::string out;
  for (std::string_view line : INSTRUCTION_HEAD) {
    out += line;
    out += '\n';
  }
  out += LANGUAGE_LINE_OPENING;
  out += language;
  out += LANGUAGE_LINE_CLOSING;
  out += '\n';
  out += INSTRUCTION_LAST;
  return out;
}

Value summary_request_body(std::string_view transcript, std::string_view language,
                           const cloud_text::ModelSpec& cloud_model) {
  Value messages = Value::array();
  messages.push_back(message("system", summary_instruction(language)));
  messages.push_back(message("user", std::string(transcript)));
  Value body = Value::object();
  body["max_tokens"] = SUMMARY_MAX_TOKENS;
  body["messages"] = std::move(messages);
  body["model"] = cloud_model.model;
  body["temperature"] = SUMMARY_TEMPERATURE;
  return body;
}

vq::Result<SummaryReply> summarize_via_openai_compatible(std::string_view transcript,
                                                         std::string_view language, std::string_view key,
                                                         std::string_view base,
                                                         const cloud_text::ModelSpec& cloud_model,
                                                         const RequestEnv& env) {
  Value body = summary_request_body(transcript, language, cloud_model);
  openai::apply_request_overrides(body, cloud_model);
  http::Request request;
  request.method = "POST";
  request.url = http::join_url(base, "/chat/completions");
  request.bearer(key).header("Content-Type", "application/json");
  request.body = openai::sorted_json(body);
  request.clock = env.clock;
  const http::Client& client = env.client ? *env.client : http::http_client();
  // A request that ran out of time says so, whether the head or the body was late.
  const auto failed = [](const http::Failure& f, std::string_view stage) {
    if (f.kind == http::FailureKind::Timeout)
      return vq::Error(vq::ErrorKind::deadline_exceeded, "summarize timed out (" + f.message + ")");
    return f.error().context(std::string(stage));
  };
  auto sent = client.send(std::move(request));
  if (!sent) return vq::fail(failed(sent.error(), "send summarize"));
  http::Response response = std::move(*sent);
  // A refusal's body may quote the key; it is not read.
  if (!response.success()) return vq::fail("summarize failed (" + http::status_text(response.status()) + ")");

  std::string text;
  while (true) {
    auto chunk = response.next_chunk();
    if (!chunk) return vq::fail(failed(chunk.error(), "read summarize"));
    if (!*chunk) break;
    text += **chunk;
    if (text.size() > SUMMARY_BODY_LIMIT)
      return vq::fail("summarize reply is larger than " + std::to_string(SUMMARY_BODY_LIMIT) + " bytes");
  }
  auto parsed = vq::json::parse(text, vq::json::DuplicateKeys::LaterWins);
  if (!parsed) return vq::fail(std::move(parsed.error()).context("parse summarize"));

  std::string content;
  if (parsed->is_object()) {
    auto choices = parsed->find("choices");
    if (choices != parsed->end() && choices->is_array() && !choices->empty() &&
        choices->front().is_object()) {
      auto msg = choices->front().find("message");
      if (msg != choices->front().end() && msg->is_object()) {
        auto c = msg->find("content");
        if (c != msg->end() && c->is_string()) content = c->get<std::string>();
      }
    }
  }
  return read_summary_reply(vq::unicode::trim(content));
}

void summarize_session(const app::AppHandle* app, const TranslateSession& session, const SummaryEnv& env) {
  runtime::Clock& clock = env.request.clock ? *env.request.clock : runtime::real_clock();
  clock.sleep_for(SUMMARY_DELAY);
  const std::string transcript = transcript_for_summary(session);
  if (transcript.empty()) return;
  const std::string language = summary_language(session.language_pair);

  // The texts as the session will hold them (`clean_summary_texts`): a model's title that nothing is left
  // of goes to the fallback, and the event says what the file says.
  TranslateSession made;
  if (auto reply = ask_model(app, transcript, language, env.request)) {
    made.title = present(std::move(reply->title));
    made.summary = present(std::move(reply->summary));
    made.tags = std::move(reply->tags);
    clean_summary_texts(made);
  }
  if (!made.title) {
    made = TranslateSession{};
    if (auto fallback = heuristic_summary(session)) {
      made.title = present(std::move(fallback->title));
      made.summary = present(std::move(fallback->summary));
      clean_summary_texts(made);
    }
  }
  if (!made.title && !made.summary) return;
  const SummaryResult result{std::move(made.title), std::move(made.summary), std::move(made.tags)};

  const bool written = rewrite_session_file(app, session.id, [&](TranslateSession& stored) {
    stored.title = result.title;
    stored.summary = result.summary;
    stored.tags = result.tags;
    if (env.between_reload_and_write) env.between_reload_and_write();
    return true;
  });
  if (!written) return;
  app::emit_to_all(app, TRANSLATE_SESSION_SAVED_EVENT, Value(nullptr));
  app::emit_to_all(app, TRANSLATE_SUMMARY_EVENT, summary_payload(session.id, result));
}

}  // namespace translate
