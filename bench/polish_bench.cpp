// The cloud rewrite end to end (`agent::polish_transcript` with a cloud model against a local server that
// streams the polished text at once as about 20 deltas) against its floor: a bare libcurl POST of the same
// body on a fresh handle, keeping the bytes, plus the same text-core stages called directly (homophone
// reconciliation, the output gate, the rule polish). The ratio of the two is the price of the client, the
// stream reader, the settings and key look-ups and the orchestration.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "bench_support.hpp"
#include "polish/agent/agent.hpp"
#include "polish/agent/openai.hpp"
#include "polish/agent/rules_polish.hpp"
#include "test_http_server.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/json.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/unicode.hpp"

namespace {

constexpr int DELTAS = 20;
constexpr const char* MODEL_ID = "openai:gpt-4o-mini";
constexpr const char* PROMPT = "Tidy this.";

// The polished text as about DELTAS server-sent events, then the end marker.
std::vector<testing_support::TestHttpServer::Chunk> deltas(const std::string& text) {
  std::u32string chars = vq::unicode::decode(text);
  size_t step = std::max<size_t>(1, (chars.size() + DELTAS - 1) / DELTAS);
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
  explicit Fixture(int64_t chars) : transcript(bench_support::transcript(chars)) {
    // Reconciliation reports its edits on every call; the benchmark does not want them on its console.
    previous_sink = vq::diag::set_sink([](std::string_view) {});
    server.on("POST", "/v1/chat/completions",
              testing_support::TestHttpServer::Reply::events(deltas(bench_support::polished(chars))));
    env.polish_model_id = [] { return std::string(MODEL_ID); };
    env.cloud_key = [](std::string_view) { return std::optional<std::string>("sk-bench"); };
    env.addresses = http::ServerAddresses::all_at(server.url());
    auto model_spec = cloud_text::resolve(MODEL_ID).value();
    vq::json::Value body = openai::chat_request_body(
        model_spec, openai::chat_system_prompt(PROMPT, lexicon::llm_vocab()), vq::unicode::trim(transcript));
    openai::apply_request_overrides(body, model_spec);
    request_body = openai::sorted_json(body);
  }
  ~Fixture() { vq::diag::set_sink(previous_sink); }
  vq::diag::Sink previous_sink;
  testing_support::TestHttpServer server;
  std::string transcript;
  agent::PolishEnv env;
  std::string request_body;
};

void BM_CloudPolish(benchmark::State& state) {
  Fixture f(state.range(0));
  for (auto _ : state) {
    agent::RewriteResult r = agent::polish_transcript(PROMPT, "local", std::nullopt, f.transcript, 2, f.env);
    if (r.outcome != agent::RewriteOutcome::Success) state.SkipWithError("the rewrite did not succeed");
    benchmark::DoNotOptimize(r);
  }
  bench_support::count_chars(state, vq::unicode::char_count(f.transcript));
}

void BM_CloudPolishFloor(benchmark::State& state) {
  Fixture f(state.range(0));
  const std::string url = f.server.url("/v1/chat/completions");
  const std::string polished = bench_support::polished(state.range(0));
  for (auto _ : state) {
    std::optional<std::string> bytes = bench_support::bare_chat_post(url, f.request_body);
    if (!bytes) state.SkipWithError("the POST failed");
    benchmark::DoNotOptimize(bytes);
    auto vocabulary = lexicon::llm_vocab_terms();
    auto [text, edits] = homophone::reconcile(f.transcript, polished, 2, vocabulary);
    bool admitted = polish::admits(2, f.transcript, text, vocabulary);
    std::string out = rules_polish::polish(admitted ? text : f.transcript);
    benchmark::DoNotOptimize(out);
  }
  bench_support::count_chars(state, vq::unicode::char_count(f.transcript));
}

BENCHMARK(BM_CloudPolish)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloudPolishFloor)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
