// One dictation of the history (`ActivityEntry`) and its JSON form, shared by the runtime state, which holds
// the history, and the history module, which records and stores it.
//
// JSON keys in this order: at, kind, text, app (null when unknown), then rawText and bundleId only when
// present. Reading accepts an object (unknown keys ignored, a repeated key an error) or an array of the
// values in that order with at least at, kind and text.
//
// Thread rules: a plain record; the runtime state's lock guards the list of activities.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "voxquill/json.hpp"

namespace state {

enum class ActivityKind : uint8_t { Transcript = 0 };

inline constexpr std::array<std::pair<ActivityKind, std::string_view>, 1> ACTIVITY_KIND_NAMES{{
    {ActivityKind::Transcript, "transcript"},
}};

struct ActivityEntry {
  uint64_t at = 0;  // ms since the Unix epoch when the dictation was recorded
  ActivityKind kind = ActivityKind::Transcript;
  std::string text;                      // the final text, trimmed
  std::optional<std::string> app;        // display name of the target application
  std::optional<std::string> raw_text;   // the transcript before clean-up, only when it differs from text
  std::optional<std::string> bundle_id;  // identifier of the target application
  bool operator==(const ActivityEntry&) const = default;
};

}  // namespace state

template <>
struct vq::json::Codec<state::ActivityEntry> {
  static vq::Result<state::ActivityEntry> read(const Value& v);
  static Value write(const state::ActivityEntry& e);
};
