// The focus probe: whether the focused element of an application is an editable text field, asked on a thread
// of its own so that the dictation can warn early when nothing editable has focus. A registry of running
// probes refuses new ones while older ones still run (a hung application keeps its entries), and a
// generation counter silences every probe started before the latest change of dictation.
// Thread rules: any thread; the registry's lock is held only for its check and update; the generation is an
// atomic counter.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "base/desktop/desktop.hpp"
#include "base/runtime/channel.hpp"
#include "voxquill/result.hpp"

namespace input_focus {

enum class FocusResult { Editable, NotEditable };

// A probe's answer: the result or an error message.
using ProbeAnswer = vq::Result<FocusResult>;

inline constexpr char WORKER_BUSY[] = "AX worker busy";
inline constexpr char PROBE_TIMED_OUT[] = "AX probe timed out";

class Probe {
 public:
  // Answers at once; problems arrive as the probe's error message.
  static Probe start(const desktop::Desktop& d, std::int32_t pid, std::uint64_t generation);
  // The answer, or "AX probe timed out" when none came within the limit; consumes the probe.
  ProbeAnswer wait(runtime::Duration limit) &&;

 private:
  explicit Probe(std::shared_ptr<runtime::Channel<ProbeAnswer>> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<runtime::Channel<ProbeAnswer>> channel_;
};

// The probe itself, on the calling thread, without a messaging time-out.
ProbeAnswer probe(const desktop::Desktop& d, std::int32_t pid);

std::uint64_t next_generation();
std::uint64_t current_generation();

}  // namespace input_focus
