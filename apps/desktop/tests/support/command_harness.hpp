// Calls the command handler as the front end does: a command name and its JSON arguments (as text or as a
// value), one call at a time, with the answer or the rejection handed back. Asynchronous commands run on
// a blocking pool of the harness's clock and the call waits for their answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/commands/commands.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "voxquill/json.hpp"

namespace testing_support {

class CommandHarness {
 public:
  struct Reply {
    bool found = false;     // the name is in the table
    bool ok = false;        // answered (not rejected)
    vq::json::Value value;  // the answer, or the rejection's value
  };

  // Dispatches through `table` with `context` (the process context of window "main" by default).
  explicit CommandHarness(commands::CommandTable table = commands::default_command_table(),
                          std::optional<commands::Context> context = std::nullopt);

  // The call with arguments given as JSON text ("{}" when empty); text that is not JSON fails the test.
  Reply call(std::string_view name, std::string_view json_args = "{}");
  Reply call_value(std::string_view name, vq::json::Value args);
  // The same call made from the window labelled `window` (the context's label is "main" otherwise).
  Reply call_from(std::string_view window, std::string_view name, std::string_view json_args = "{}");

  // The call's answer; a rejection or an unknown name fails the test.
  vq::json::Value ok(std::string_view name, std::string_view json_args = "{}");
  vq::json::Value ok_from(std::string_view window, std::string_view name, std::string_view json_args = "{}");
  // The call's rejection as text (the string itself, or the value's JSON); an answer fails the test.
  std::string rejected(std::string_view name, std::string_view json_args);
  std::string rejected_from(std::string_view window, std::string_view name, std::string_view json_args);

  commands::Context& context() { return context_; }

 private:
  Reply dispatch(std::string_view name, vq::json::Value args, commands::Context context);

  commands::CommandTable table_;
  commands::Context context_;
  runtime::BlockingPool pool_;
};

// One call dispatched on this thread through `table` (its workers run inline) from the window `window`:
// its one answer. Arguments that are not JSON, no answer or more than one fail the test.
commands::Answer call_inline(const commands::CommandTable& table, commands::Context context,
                             std::string_view window, std::string_view name,
                             std::string_view json_args = "{}");

}  // namespace testing_support
