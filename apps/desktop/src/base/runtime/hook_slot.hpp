// A process-wide set of hooks (a struct of std::function members) that a later-built layer installs and the
// code below it calls through. A caller copies one hook under the slot's mutex and calls the copy without it,
// so a hook may itself install or read hooks.
// Thread rules: every member may be called from any thread.
#pragma once

#include <mutex>
#include <utility>

namespace runtime {

template <class Hooks>
class HookSlot {
 public:
  void install(Hooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
  }
  void reset() { install(Hooks{}); }

  // A copy of one hook (empty when none is installed).
  template <class F>
  F get(F Hooks::*member) const {
    std::lock_guard lock(mutex_);
    return hooks_.*member;
  }

 private:
  mutable std::mutex mutex_;
  Hooks hooks_;
};

}  // namespace runtime
