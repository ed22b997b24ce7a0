#include "command_harness.hpp"

#include <future>

#include <gtest/gtest.h>

namespace testing_support {

CommandHarness::CommandHarness(commands::CommandTable table, std::optional<commands::Context> context)
    : table_(std::move(table)),
      context_(context ? std::move(*context)
                       : commands::process_context(state::make_runtime_state(), "main")),
      pool_(2, runtime::real_clock()) {}

CommandHarness::Reply CommandHarness::call(std::string_view name, std::string_view json_args) {
  return call_from(context_.window, name, json_args);
}

vq::json::Value CommandHarness::ok(std::string_view name, std::string_view json_args) {
  return ok_from(context_.window, name, json_args);
}

vq::json::Value CommandHarness::ok_from(std::string_view window, std::string_view name,
                                        std::string_view json_args) {
  auto r = call_from(window, name, json_args);
  EXPECT_TRUE(r.found && r.ok) << name << " " << r.value.dump();
  return r.value;
}

std::string CommandHarness::rejected(std::string_view name, std::string_view json_args) {
  return rejected_from(context_.window, name, json_args);
}

std::string CommandHarness::rejected_from(std::string_view window, std::string_view name,
                                          std::string_view json_args) {
  auto r = call_from(window, name, json_args);
  EXPECT_TRUE(r.found && !r.ok) << name << " " << r.value.dump();
  return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
}

CommandHarness::Reply CommandHarness::call_value(std::string_view name, vq::json::Value args) {
  return dispatch(name, std::move(args), context_);
}

CommandHarness::Reply CommandHarness::call_from(std::string_view window, std::string_view name,
                                                std::string_view json_args) {
  auto args = vq::json::parse(json_args.empty() ? "{}" : json_args);
  if (!args) {
    ADD_FAILURE() << "arguments of " << name << " are not JSON: " << args.error().message();
    return {};
  }
  commands::Context context = context_;
  context.window = std::string(window);
  return dispatch(name, std::move(*args), std::move(context));
}

CommandHarness::Reply CommandHarness::dispatch(std::string_view name, vq::json::Value args,
                                               commands::Context context) {
  auto answered = std::make_shared<std::promise<commands::Answer>>();
  auto answer = answered->get_future();
  commands::CommandMessage message{std::string(name), std::move(args), std::move(context),
                                   [answered](commands::Answer a) { answered->set_value(std::move(a)); }};
  commands::Spawner spawn = [this](std::function<void()> work) {
    // The answer arrives through the promise; the future of the job itself is not needed.
    (void)pool_.spawn_blocking(std::move(work));
  };
  Reply reply;
  reply.found = commands::dispatch_command(table_, std::move(message), spawn);
  if (!reply.found) return reply;
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "command " << name << " did not answer";
    return reply;
  }
  commands::Answer a = answer.get();
  reply.ok = a.has_value();
  reply.value = a ? std::move(*a) : std::move(a.error());
  return reply;
}

commands::Answer call_inline(const commands::CommandTable& table, commands::Context context,
                             std::string_view window, std::string_view name, std::string_view json_args) {
  context.window = std::string(window);
  std::vector<commands::Answer> answers;
  auto parsed = vq::json::parse(json_args);
  EXPECT_TRUE(parsed) << json_args;
  const commands::Spawner inline_spawn = [](std::function<void()> work) { work(); };
  EXPECT_TRUE(commands::dispatch_command(table,
                                         {std::string(name), parsed ? *parsed : vq::json::Value::object(),
                                          context, [&](commands::Answer a) { answers.push_back(a); }},
                                         inline_spawn));
  EXPECT_EQ(answers.size(), 1u);
  return answers.empty() ? commands::Answer(vq::unexpected(vq::json::Value("no answer"))) : answers[0];
}

}  // namespace testing_support
