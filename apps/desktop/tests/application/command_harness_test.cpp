#include "command_harness.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/app/events.hpp"
#include "base/runtime/serial_queue.hpp"
#include "persist/settings/user_settings.hpp"
#include "test_support.hpp"

namespace testing_support {
namespace {

using commands::Args;
using commands::Context;
using commands::Mode;

TEST(CommandHarnessTest, CallsByNameWithJsonArgumentsLikeTheFrontEnd) {
  commands::CommandTable table;
  ASSERT_TRUE(table.add("echo_engine", Mode::Sync, [](const Context&, const Args& args) -> commands::Answer {
    auto engine = args.get<std::string>("engine");
    if (!engine) return commands::reject(engine.error());
    return commands::answer(*engine);
  }));
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(table.add("where_async", Mode::Async, [caller](const Context&, const Args&) {
    return commands::answer(std::this_thread::get_id() != caller);
  }));
  CommandHarness harness(std::move(table));

  struct Case {
    const char* name;
    const char* args;
    bool found;
    bool ok;
    const char* value;
  } cases[] = {
      {"echo_engine", R"({"engine":"whisper"})", true, true, R"("whisper")"},
      {"echo_engine", "{}", true, false, R"("command `echo_engine` is missing the argument `engine`")"},
      {"echo_engine", R"({"engine":3})", true, false,
       R"("invalid argument `engine` of command `echo_engine`: invalid type: integer `3`, expected a string")"},
      {"where_async", "{}", true, true, "true"},  // answered from a pool worker
      {"no_such_command", "{}", false, false, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto r = harness.call(c.name, c.args);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(vq::json::to_compact(r.value), c.value);
  }
}

TEST(CommandHarnessTest, ReachesTheApplicationsOwnCommands) {
  ScopedAppHandle app;
  CommandHarness harness;
  auto config = harness.call("get_config");
  ASSERT_TRUE(config.ok) << config.value;
  EXPECT_EQ(config.value, vq::json::write(settings::AppConfig{}));
  auto bad = harness.call("lexicon_sample", R"({"n":-1})");
  EXPECT_TRUE(bad.found);
  EXPECT_FALSE(bad.ok);
}

TEST(RecordingEmitterTest, KeepsEventsInOrderAndWaitsForThoseFromOtherThreads) {
  auto emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app(emitter);
  runtime::SerialQueue queue("emit", runtime::real_clock());
  for (int i = 0; i < 3; ++i) {
    queue.post([&app, i] { app::emit_to_all(app.handle(), i == 1 ? "voxquill://b" : "voxquill://a", i); });
  }
  ASSERT_TRUE(emitter->wait_for("voxquill://a", 2));
  EXPECT_EQ(emitter->names(), (std::vector<std::string>{"voxquill://a", "voxquill://b", "voxquill://a"}));
  EXPECT_EQ(emitter->payloads("voxquill://a"), (std::vector<vq::json::Value>{0, 2}));
  EXPECT_FALSE(emitter->wait_for("voxquill://b", 2, std::chrono::milliseconds(0)));
  emitter->clear();
  EXPECT_TRUE(emitter->events().empty());
}

}  // namespace
}  // namespace testing_support
