// Holds the local model's next generation at its first token (through the engine's per-token test hook)
// until the test releases it, so that a test can act while a generation holds the inference lock.
#pragma once

#include <future>
#include <utility>

#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/engine_testing.hpp"

namespace testing_support {

class GenerationHold {
 public:
  GenerationHold() : released_(release_.get_future().share()) {
    local_llm::set_token_hook_for_tests([this, first = true](size_t) mutable {
      if (!std::exchange(first, false)) return;
      entered_.set_value();
      released_.wait();
    });
  }
  ~GenerationHold() { release(); }
  GenerationHold(const GenerationHold&) = delete;
  GenerationHold& operator=(const GenerationHold&) = delete;

  // Waits until a generation is at its first token.
  void wait_entered() { entered_.get_future().wait(); }
  // Lets it go on (once).
  void release() {
    if (!std::exchange(released_once_, true)) release_.set_value();
  }

 private:
  std::promise<void> entered_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  bool released_once_ = false;
};

}  // namespace testing_support
