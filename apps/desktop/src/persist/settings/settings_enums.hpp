// The enumerations of the settings record. Each is held in one byte and stored in JSON as its lower-case
// name. The name functions are usable on their own: the dictation flow writes `SttProvider` and
// `RewriteLevel` into its own records, the tray's offline switch sends an `EngineMode` as an event payload,
// and the mode list of the front end uses `TriggerType` and `OutputTarget` (which are not settings).
//
// Reading accepts the exact lower-case name, or an object with exactly one member named after the value and
// holding null ({"organize": null}); anything else, "Polish" included, is an error.
//
// Thread rules: constants and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/speech_engine/speech_engine.hpp"
#include "voxquill/json.hpp"

namespace settings {

// Which engines are in effect: all cloud, all on this machine, or the custom combination.
enum class EngineMode : uint8_t { Online = 0, Offline = 1, Custom = 2 };

// The speech engine, with its stored names and its mapping to the on-device engines, shared with the engine
// catalogue.
using speech_engine::is_cloud_stt;
using speech_engine::STT_PROVIDER_NAMES;
using speech_engine::SttProvider;

// How far a transcript is rewritten.
enum class RewriteLevel : uint8_t { Raw = 0, Polish = 1, Organize = 2 };

// Written only, in the mode list of the front end.
enum class TriggerType : uint8_t { HoldKey = 0, Toggle = 1, AlwaysOn = 2 };
enum class OutputTarget : uint8_t { TypeInto = 0, Overlay = 1, Clipboard = 2 };

inline constexpr std::array<std::pair<EngineMode, std::string_view>, 3> ENGINE_MODE_NAMES{{
    {EngineMode::Online, "online"},
    {EngineMode::Offline, "offline"},
    {EngineMode::Custom, "custom"},
}};

inline constexpr std::array<std::pair<RewriteLevel, std::string_view>, 3> REWRITE_LEVEL_NAMES{{
    {RewriteLevel::Raw, "raw"},
    {RewriteLevel::Polish, "polish"},
    {RewriteLevel::Organize, "organize"},
}};

inline constexpr std::array<std::pair<TriggerType, std::string_view>, 3> TRIGGER_TYPE_NAMES{{
    {TriggerType::HoldKey, "holdkey"},
    {TriggerType::Toggle, "toggle"},
    {TriggerType::AlwaysOn, "alwayson"},
}};

inline constexpr std::array<std::pair<OutputTarget, std::string_view>, 3> OUTPUT_TARGET_NAMES{{
    {OutputTarget::TypeInto, "typeinto"},
    {OutputTarget::Overlay, "overlay"},
    {OutputTarget::Clipboard, "clipboard"},
}};

// The stored (JSON) name of each value.
inline std::string_view stt_provider_name(SttProvider p) {
  return vq::json::enum_name(p, STT_PROVIDER_NAMES);
}
inline std::string_view rewrite_level_name(RewriteLevel l) {
  return vq::json::enum_name(l, REWRITE_LEVEL_NAMES);
}

// The rewrite level as log lines show it: "Raw", "Polish", "Organize".
inline std::string_view rewrite_level_label(RewriteLevel l) {
  switch (l) {
    case RewriteLevel::Raw:
      return "Raw";
    case RewriteLevel::Polish:
      return "Polish";
    case RewriteLevel::Organize:
      return "Organize";
  }
  return "Polish";
}

}  // namespace settings

namespace vq::json {

template <class E, const auto& Table>
struct SettingsEnumCodec {
  static Result<E> read(const Value& v) { return read_enum(v, Table, EnumForm::NameOrUnitObject); }
  static Value write(E e) { return Value(std::string(enum_name(e, Table))); }
};

template <>
struct Codec<settings::EngineMode> : SettingsEnumCodec<settings::EngineMode, settings::ENGINE_MODE_NAMES> {};
template <>
struct Codec<settings::SttProvider> : SettingsEnumCodec<settings::SttProvider, settings::STT_PROVIDER_NAMES> {
};
template <>
struct Codec<settings::RewriteLevel>
    : SettingsEnumCodec<settings::RewriteLevel, settings::REWRITE_LEVEL_NAMES> {};
template <>
struct Codec<settings::TriggerType> : SettingsEnumCodec<settings::TriggerType, settings::TRIGGER_TYPE_NAMES> {
};
template <>
struct Codec<settings::OutputTarget>
    : SettingsEnumCodec<settings::OutputTarget, settings::OUTPUT_TARGET_NAMES> {};

}  // namespace vq::json
