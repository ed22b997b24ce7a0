// Live translation's cloud request end to end against its floor, and the quality gate alone.
//
// BM_TranslateStreaming: twenty `translate::translate_text_streaming` calls with the cloud model
// `openai:gpt-4o-mini` against a local server (TestHttpServer on 127.0.0.1) that answers at once with the
// translation as about 20 server-sent deltas: settings and key look-ups, the request through the shared
// HTTP client, the stream reader, the output checks and the quality gate. BM_TranslateStreamingFloor: twenty
// bare libcurl POSTs of the same body on fresh easy handles, the stream parsed by a plain line split and a
// JSON parse of each data line. BM_TranslationQualityGate: the gate on a 300-character translation checked
// against the cloud system prompt of about 1,000 characters.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "bench_support.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "polish/agent/openai.hpp"
#include "polish/translate_text/prompts.hpp"
#include "test_http_server.hpp"
#include "translation/translate/quality_gate.hpp"
#include "translation/translate/requests.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/json.hpp"
#include "voxquill/unicode.hpp"

namespace {

constexpr int CALLS = 20;
constexpr int DELTAS = 20;
constexpr const char* MODEL_ID = "openai:gpt-4o-mini";
constexpr const char* SOURCE = "今天下午三点我们在会议室讨论下个季度的发布计划和预算安排";
constexpr const char* TRANSLATION =
    "At three this afternoon we will meet in the conference room to discuss the release plan and the budget "
    "for next quarter.";
constexpr const char* ZH = "Chinese (Simplified)";
constexpr const char* EN = "English";

std::vector<testing_support::TestHttpServer::Chunk> deltas(const std::string& text) {
  const std::u32string chars = vq::unicode::decode(text);
  const size_t step = std::max<size_t>(1, (chars.size() + DELTAS - 1) / DELTAS);
  std::vector<testing_support::TestHttpServer::Chunk> out;
  for (size_t i = 0; i < chars.size(); i += step) {
    vq::json::Value event = {
        {"choices", {{{"delta", {{"content", vq::unicode::encode(chars.substr(i, step))}}}}}}};
    out.push_back({"data: " + vq::json::to_compact(event) + "\n\n", nullptr});
  }
  out.push_back({"data: [DONE]\n\n", nullptr});
  return out;
}

struct Fixture {
  Fixture() : addresses(http::ServerAddresses::all_at(server.url())) {
    server.on("POST", "/v1/chat/completions",
              testing_support::TestHttpServer::Reply::events(deltas(TRANSLATION)));
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.custom_llm = MODEL_ID;
    });
    env.cloud_key = [](std::string_view) { return std::optional<std::string>("sk-bench"); };
    auto cloud_model = cloud_text::resolve(MODEL_ID).value();
    vq::json::Value body = translate::translation_request_body(SOURCE, ZH, EN, cloud_model).value();
    openai::apply_request_overrides(body, cloud_model);
    request_body = openai::sorted_json(body);
  }
  ~Fixture() { settings::reset_user_settings_for_tests(); }

  testing_support::TestHttpServer server;
  http::ScopedServerAddresses addresses;
  translate::RequestEnv env;
  std::string request_body;
};

void BM_TranslateStreaming(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    for (int i = 0; i < CALLS; ++i) {
      size_t released = 0;
      auto r = translate::translate_text_streaming(
          SOURCE, "zh-en", [&](std::string_view t) { released += t.size(); }, f.env);
      if (!r || released == 0) state.SkipWithError("the translation did not pass");
      benchmark::DoNotOptimize(r);
    }
  }
}

// The text of a whole event stream: every "data: " line up to the end marker, its delta content appended.
std::string plain_sse_text(const std::string& bytes) {
  std::string text;
  size_t start = 0;
  while (true) {
    const size_t end = bytes.find('\n', start);
    if (end == std::string::npos) break;
    const std::string_view line(bytes.data() + start, end - start);
    start = end + 1;
    if (!line.starts_with("data: ")) continue;
    const std::string_view data = line.substr(6);
    if (data == "[DONE]") break;
    auto event = vq::json::parse(data);
    if (!event) continue;
    const auto& content = (*event)["choices"][0]["delta"]["content"];
    if (content.is_string()) text += content.get<std::string>();
  }
  return text;
}

void BM_TranslateStreamingFloor(benchmark::State& state) {
  Fixture f;
  const std::string url = f.server.url("/v1/chat/completions");
  for (auto _ : state) {
    for (int i = 0; i < CALLS; ++i) {
      std::optional<std::string> bytes = bench_support::bare_chat_post(url, f.request_body);
      if (!bytes) state.SkipWithError("the POST failed");
      std::string text = plain_sse_text(bytes ? *bytes : std::string());
      if (text != TRANSLATION) state.SkipWithError("the stream did not read back");
      benchmark::DoNotOptimize(text);
    }
  }
}

void BM_TranslationQualityGate(benchmark::State& state) {
  const std::string prompt = translate::translation_system_prompt(SOURCE, ZH, EN);
  std::string source;
  while (vq::unicode::char_count(source) < 120) source += SOURCE;
  std::string output;
  while (output.size() < 300) output += std::string(TRANSLATION) + " ";
  output.resize(300);
  state.counters["prompt_chars"] = static_cast<double>(vq::unicode::char_count(prompt));
  state.counters["output_chars"] = static_cast<double>(vq::unicode::char_count(output));
  for (auto _ : state) {
    auto r = translate::release_checked_translation(source, output, "gpt-4o-mini", prompt, ZH, EN);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_TranslateStreaming)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateStreamingFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslationQualityGate)->Unit(benchmark::kMicrosecond);

}  // namespace
