// Work that needs a deep stack (a large build that recurses) runs on a thread of its own with a stack of
// the size asked for, while the caller waits for it.
// Thread rules: may be called from any thread; blocks until the work has ended.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace runtime {

struct SizedRun {
  enum class End { Finished, NotStarted, Threw };
  End end = End::Finished;
  std::string what;  // the thread's fault or the work's exception text
};

// Runs `work` on a new thread named `name` with a stack of `stack_bytes` and waits for it to end.
SizedRun run_with_stack(std::string_view name, std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace runtime
