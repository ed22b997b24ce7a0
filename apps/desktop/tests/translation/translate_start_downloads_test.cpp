// The downloads of a session start against a local server playing the model hosts: nothing is fetched when
// both models are on disk; the streaming engine is fetched again when it is in error, and checked; two starts
// in quick succession fetch each file once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "translation/translate/session.hpp"

namespace translate {
namespace {

namespace fs = std::filesystem;
using local_stt::Engine;
using model_state::ModelState;
using testing_support::TestHttpServer;

constexpr std::string_view ZIPFORMER_BASE =
    "/sherpa-onnx-streaming-zipformer-bilingual-zh-en-2023-02-20/resolve/main/";

TestHttpServer::Reply bytes(std::string body) {
  TestHttpServer::Reply r = TestHttpServer::Reply::text(200, std::move(body));
  r.content_type = "application/octet-stream";
  return r;
}

class StartDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_proxy_env();
    for (std::string_view file : Engine(Engine::Zipformer).model_files()) {
      server.on("GET", std::string(ZIPFORMER_BASE) + std::string(file), bytes("model " + std::string(file)));
    }
  }
  void TearDown() override { local_stt::set_state(Engine::Zipformer, ModelState::not_installed()); }

  fs::path models() const { return app.data_dir() / "models"; }
  void punctuation_present() {
    fs::create_directories(models() / "punct");
    testing_support::write_file(models() / "punct" / "model.int8.onnx", "punct");
  }
  void zipformer_present() {
    for (std::string_view file : Engine(Engine::Zipformer).model_files()) {
      const fs::path p = models() / "zipformer" / std::string(file);
      fs::create_directories(p.parent_path());
      testing_support::write_file(p, "present");
    }
  }
  std::map<std::string, int> fetched() const {
    std::map<std::string, int> count;
    for (const auto& r : server.requests()) ++count[r.target];
    return count;
  }

  std::shared_ptr<testing_support::RecordingEmitter> events =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app{events};
  TestHttpServer server;
  http::ScopedServerAddresses here{http::ServerAddresses::all_at(server.url())};
};

TEST_F(StartDownloadsTest, BothModelsPresentMakeNoRequest) {
  for (const ModelState& state : {ModelState::downloaded(), ModelState::ready()}) {
    SCOPED_TRACE(vq::json::to_compact(model_state::to_json(state)));
    local_stt::set_state(Engine::Zipformer, state);
    zipformer_present();
    punctuation_present();
    run_start_downloads(app.handle());
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(StartDownloadsTest, AnEngineInErrorIsFetchedAgainAndChecked) {
  local_stt::set_state(Engine::Zipformer, ModelState::error("the last download broke off"));
  punctuation_present();
  run_start_downloads(app.handle());
  const auto count = fetched();
  for (std::string_view file : Engine(Engine::Zipformer).model_files()) {
    EXPECT_EQ(count.count(std::string(ZIPFORMER_BASE) + std::string(file)), 1u) << file;
  }
  EXPECT_EQ(local_stt::status(Engine::Zipformer), ModelState::downloaded());
}

TEST_F(StartDownloadsTest, TwoQuickStartsFetchEachFileOnce) {
  local_stt::set_state(Engine::Zipformer, ModelState::not_installed());
  punctuation_present();
  std::thread first([&] { run_start_downloads(app.handle()); });
  std::thread second([&] { run_start_downloads(app.handle()); });
  first.join();
  second.join();
  for (const auto& [target, n] : fetched()) EXPECT_EQ(n, 1) << target;
  EXPECT_EQ(fetched().size(), Engine(Engine::Zipformer).model_files().size());
  EXPECT_EQ(local_stt::status(Engine::Zipformer), ModelState::downloaded());
}

}  // namespace
}  // namespace translate
