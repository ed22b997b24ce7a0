// The local model's commands through the command handler, with real llama.cpp on the generated models and
// downloads from a local HTTP server (127.0.0.1) that the address record points at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "command_harness.hpp"
#include "generation_hold.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/engine_testing.hpp"
#include "polish/local_llm/files.hpp"
#include "polish/local_llm/model_commands.hpp"
#include "polish/local_llm/model_commands_testing.hpp"
#include "polish/local_llm/polish.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace local_llm {
namespace {

namespace fs = std::filesystem;
using testing_support::CommandHarness;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using testing_support::TestHttpServer;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path tiny(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_TINY_LLM");
  EXPECT_NE(dir, nullptr) << "VOXQUILL_TINY_LLM names the folder of the generated models";
  return fs::path(dir ? dir : ".") / name;
}

// A complete GGUF file without tensors whose architecture llama.cpp does not know.
std::string unknown_architecture_gguf() {
  std::string out = "GGUF";
  auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u64 = [&](uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); };
  auto str = [&](std::string_view s) {
    u64(s.size());
    out.append(s);
  };
  u32(3);  // version
  u64(0);  // tensors
  u64(1);  // metadata entries
  str("general.architecture");
  u32(8);  // string
  str("mystery");
  return out;
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_tests();
    set_download_options_for_tests({});
    dir_ = *download::model_dir(app_.handle());
  }
  void TearDown() override {
    reset_for_tests();
    set_download_options_for_tests({});
  }

  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& p : emitter_->payloads(LOCAL_LLM_STATE_EVENT)) out.push_back(vq::json::to_compact(p));
    return out;
  }
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& p : emitter_->payloads(LOCAL_LLM_DOWNLOAD_PROGRESS_EVENT)) {
      out.push_back(vq::json::to_compact(p));
    }
    return out;
  }
  fs::path path(LlmVariant v) { return *download::model_path(app_.handle(), v); }
  void install(LlmVariant v, const std::string& model) {
    fs::create_directories(dir_);
    fs::copy_file(tiny(model), path(v), fs::copy_options::overwrite_existing);
  }
  // The variant's file served at the address the variant downloads from.
  std::string serve(LlmVariant v, TestHttpServer::Reply reply) {
    const std::string url = v.download_url();
    const std::string route = url.substr(server_.url().size());
    server_.on("GET", route, std::move(reply));
    return route;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app_{emitter_};
  TestHttpServer server_;
  http::ScopedServerAddresses addresses_{http::ServerAddresses::all_at(server_.url())};
  CommandHarness harness_;
  fs::path dir_;
};

const std::string DOWNLOADING = R"({"state":"downloading","progress":0.0})";
const std::string DOWNLOADED = R"({"state":"downloaded"})";
const std::string LOADING = R"({"state":"loading"})";
const std::string READY = R"({"state":"ready"})";

// ---- downloads ----------------------------------------------------------------------------------------

TEST_F(CommandsTest, DownloadWithoutAVariantFetchesAndLoadsTheDefault) {
  const std::string body = read_bytes(tiny("plain.gguf"));
  serve(LlmVariant::Qwen3_17b, TestHttpServer::Reply::text(200, body));
  auto r = harness_.call("local_llm_download");
  ASSERT_TRUE(r.ok) << vq::json::to_compact(r.value);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(read_bytes(path(LlmVariant::Qwen3_17b)), body);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(states(), (std::vector<std::string>{DOWNLOADING, DOWNLOADED, LOADING, READY}));
  ASSERT_FALSE(progress().empty());
  EXPECT_EQ(progress().back(), R"({"variant":"qwen3_17b","downloaded":1,"total":1,"done":true})");
  EXPECT_EQ(vq::json::to_compact(harness_.call("local_llm_loaded_variant").value), R"("qwen3_17b")");
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"Qwen3-1.7B-Q4_K_M.gguf"}));
}

TEST_F(CommandsTest, ACompleteFileIsNotFetchedAgainAnIncompleteOneIs) {
  install(LlmVariant::Qwen3_06b, "plain.gguf");
  auto r = harness_.call("local_llm_download", R"({"variant":"qwen3_06b"})");
  ASSERT_TRUE(r.ok) << vq::json::to_compact(r.value);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(progress(),
            (std::vector<std::string>{R"({"variant":"qwen3_06b","downloaded":1,"total":1,"done":true})"}));
  EXPECT_EQ(states(), (std::vector<std::string>{DOWNLOADING, DOWNLOADED, LOADING, READY}));

  // A file cut in half (a download published by an older build, a full disk) is fetched again.
  const std::string body = read_bytes(tiny("plain.gguf"));
  reset_for_tests();
  fs::resize_file(path(LlmVariant::Qwen3_06b), body.size() / 2);
  EXPECT_FALSE(download::gguf_complete(path(LlmVariant::Qwen3_06b)));
  serve(LlmVariant::Qwen3_06b, TestHttpServer::Reply::text(200, body));
  auto again = harness_.call("local_llm_download", R"({"variant":"qwen3_06b"})");
  ASSERT_TRUE(again.ok) << vq::json::to_compact(again.value);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(read_bytes(path(LlmVariant::Qwen3_06b)), body);
}

TEST_F(CommandsTest, FailedDownloadsAnswerTheirKind) {
  const std::string body = read_bytes(tiny("plain.gguf"));
  struct Case {
    const char* name;
    LlmVariant variant;
    std::function<void()> arrange;
    std::string answer, state;
  };
  const std::vector<Case> cases = {
      {"a chunked reply that ends cleanly on a cut file", LlmVariant::Qwen3_06b,
       [&] {
         serve(LlmVariant::Qwen3_06b,
               TestHttpServer::Reply::events({{body.substr(0, body.size() / 2), nullptr}}));
       },
       R"({"kind":"interrupted"})", "Interrupted"},
      {"not found", LlmVariant::Qwen35_08b, [] {}, R"({"kind":"server"})", "Server"},
      {"little free space", LlmVariant::Qwen35_2b,
       [&] {
         serve(LlmVariant::Qwen35_2b, TestHttpServer::Reply::text(200, body));
         download_util::DownloadOptions o;
         o.free_space = [&](const fs::path&) { return std::optional<uint64_t>(body.size() - 50); };
         set_download_options_for_tests(o);
       },
       R"({"kind":"disk","missingBytes":50})", "Disk { missing_bytes: Some(50) }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emitter_->clear();
    set_download_options_for_tests({});
    c.arrange();
    auto r =
        harness_.call_value("local_llm_download", vq::json::Value{{"variant", std::string(c.variant.id())}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(vq::json::to_compact(r.value), c.answer);
    EXPECT_EQ(status(), ModelState::error(c.state));
    EXPECT_EQ(states().back(), vq::json::to_compact(model_state::to_json(ModelState::error(c.state))));
    EXPECT_FALSE(fs::exists(path(c.variant))) << "nothing is left";
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(CommandsTest, AValidFileThatDoesNotLoadAnswersLoadAndStays) {
  fs::create_directories(dir_);
  testing_support::write_file(path(LlmVariant::Qwen3_06b), unknown_architecture_gguf());
  ASSERT_TRUE(download::gguf_complete(path(LlmVariant::Qwen3_06b)));
  auto r = harness_.call("local_llm_download", R"({"variant":"qwen3_06b"})");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(vq::json::to_compact(r.value), R"({"kind":"load"})");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(fs::exists(path(LlmVariant::Qwen3_06b)));
  EXPECT_EQ(status().kind, ModelState::Kind::Error);
  EXPECT_TRUE(status().message.starts_with("load GGUF")) << status().message;
}

// ---- load, list, remove -------------------------------------------------------------------------------

TEST_F(CommandsTest, LoadEmitsLoadingFirstAlsoWhenReady) {
  install(LlmVariant::Qwen3_06b, "plain.gguf");
  auto r = harness_.call("local_llm_load", R"({"variant":"qwen3_06b"})");
  ASSERT_TRUE(r.ok) << vq::json::to_compact(r.value);
  auto again = harness_.call("local_llm_load", R"({"variant":"qwen3_06b"})");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(states(), (std::vector<std::string>{LOADING, READY, LOADING, READY}));

  // An id that names no variant loads like none: the selected one.
  emitter_->clear();
  auto unknown = harness_.call("local_llm_load", R"({"variant":"gpt"})");
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(states(), (std::vector<std::string>{LOADING, READY}));
  EXPECT_EQ(vq::json::to_compact(harness_.call("local_llm_installed_variants").value), R"(["qwen3_06b"])");
  EXPECT_EQ(vq::json::to_compact(harness_.call("local_llm_status").value), READY);

  reset_for_tests();
  auto none = harness_.call("local_llm_load", R"({"variant":"qwen35_4b"})");
  ASSERT_FALSE(none.ok);
  EXPECT_EQ(vq::json::to_compact(none.value), R"("variant qwen35_4b not installed")");
}

TEST_F(CommandsTest, RemovalOfTheSelectedVariantAndItsFailures) {
  install(LlmVariant::Qwen3_06b, "plain.gguf");
  install(LlmVariant::Qwen3_17b, "plain.gguf");
  ASSERT_TRUE(harness_.call("local_llm_load", R"({"variant":"qwen3_06b"})").ok);

  auto unknown = harness_.call("local_llm_remove_variant", R"({"variant":"x"})");
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(vq::json::to_compact(unknown.value), R"("unknown variant: x")");

  emitter_->clear();
  ASSERT_TRUE(harness_.call("local_llm_remove_variant", R"({"variant":"qwen3_17b"})").ok);
  EXPECT_TRUE(states().empty()) << "not the selected variant";
  EXPECT_EQ(status(), ModelState::ready());

  ASSERT_TRUE(harness_.call("local_llm_remove_variant", R"({"variant":"qwen3_06b"})").ok);
  EXPECT_EQ(states(), (std::vector<std::string>{R"({"state":"notInstalled"})"}));
  EXPECT_EQ(vq::json::to_compact(harness_.call("local_llm_loaded_variant").value), R"("qwen3_06b")");
  EXPECT_EQ(vq::json::to_compact(harness_.call("local_llm_installed_variants").value), "[]");

  // A non-empty folder under the file's name cannot be removed (not even by root).
  fs::create_directories(path(LlmVariant::Qwen35_2b) / "inside");
  auto failed = harness_.call("local_llm_remove_variant", R"({"variant":"qwen35_2b"})");
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(vq::json::to_compact(failed.value).starts_with(R"("remove Qwen3.5-2B-Q4_K_M.gguf: )"))
      << vq::json::to_compact(failed.value);
}

TEST_F(CommandsTest, RemovalBehindARunningGenerationAnswersAfterItWithoutHoldingTheDispatcher) {
  install(LlmVariant::Qwen3_06b, "plain.gguf");
  ASSERT_TRUE(load_variant(app_.handle(), LlmVariant::Qwen3_06b));
  testing_support::GenerationHold hold;
  auto polished = polish("hello world", {}, 2, "Rewrite.", std::make_shared<PolishProgress>());
  hold.wait_entered();

  runtime::BlockingPool pool(1, runtime::real_clock());
  std::promise<commands::Answer> answered;
  auto answer = answered.get_future();
  const commands::CommandTable table = commands::default_command_table();
  const bool found = commands::dispatch_command(
      table,
      commands::CommandMessage{"local_llm_remove_variant", vq::json::Value{{"variant", "qwen3_06b"}},
                               harness_.context(),
                               [&](commands::Answer a) { answered.set_value(std::move(a)); }},
      [&](std::function<void()> work) { (void)pool.spawn_blocking(std::move(work)); });
  ASSERT_TRUE(found);  // dispatch returned while the generation holds the inference lock
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(path(LlmVariant::Qwen3_06b))) << "the files go before the unload";

  hold.release();
  ASSERT_TRUE(polished.wait());
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(answer.get().has_value());
  EXPECT_EQ(status(), ModelState::not_installed());
  std::lock_guard lock(infer_lock().mutex);
  EXPECT_FALSE(infer_lock().resident);
}

}  // namespace
}  // namespace local_llm
