// A whole local install with the real tools: the tiny generated streaming model packed with GNU tar and
// bzip2, served by a local server on 127.0.0.1, installed by the stt_engine_download command and loaded by
// the real speech toolkit until the engine is ready.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/http/server_addresses.hpp"
#include "command_harness.hpp"
#include "speech/local_stt/install.hpp"
#include "speech/local_stt/registry.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TestHttpServer;

fs::path models() {
  const char* dir = std::getenv("VOXQUILL_TINY_STT_MODELS");
  return dir ? fs::path(dir) : fs::path();
}

TEST(InstallItest, ADownloadedArchiveReachesReady) {
  testing_support::clear_proxy_env();
  ASSERT_FALSE(models().empty());
  TempDir staging;
  fs::copy(models() / "nemotron", staging / "sherpa-onnx-nemotron", fs::copy_options::recursive);
  testing_support::write_file(staging / "sherpa-onnx-nemotron" / "README.md", "extra");
  const fs::path archive = staging / "archive.tar.bz2";
  auto packed = run_child("/usr/bin/tar",
                          {"-cjf", archive.string(), "-C", staging.path().string(), "sherpa-onnx-nemotron"});
  ASSERT_TRUE(packed && packed->success());

  TestHttpServer server;
  TestHttpServer::Reply reply = TestHttpServer::Reply::text(200, testing_support::read_file(archive));
  reply.content_type = "application/x-bzip2";
  server.on("GET", "/asr-models/" + std::string(model_source(Engine::Nemotron).name), reply);
  http::ScopedServerAddresses here(http::ServerAddresses::all_at(server.url()));

  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app(emitter);
  testing_support::CommandHarness harness;
  auto r = harness.call("stt_engine_download", R"({"engine":"nemotron"})");
  ASSERT_TRUE(r.ok) << vq::json::to_compact(r.value);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(status(Engine::Nemotron), ModelState::ready());
  std::vector<std::string> states;
  for (const auto& p : emitter->payloads("voxquill://stt-engine-state"))
    states.push_back(p["model"]["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"downloading", "downloaded", "loading", "ready"}));
  const fs::path folder = app.data_dir() / "models" / "nemotron";
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  // Beside the model files, the stamp of the first load that passed in the child check.
  EXPECT_EQ(files, (std::vector<std::string>{std::string(LOAD_STAMP_FILE), "decoder.int8.onnx",
                                             "encoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}));
  EXPECT_TRUE(stamp_matches(folder, Engine::Nemotron));
}

}  // namespace
}  // namespace local_stt
