// The `translate` section of the settings record: the language pair and switches of live translation, the
// layout of the translation window and the window frames remembered for each layout, plus keys that are only
// stored and handed back to the front end. The record lives inside `settings::UserSettings`. Thread rules: it
// has no lock of its own (the settings holder's lock covers it). It is a leaf of the settings folder (only
// the settings enumerations below it), so translate/ can build on the settings record without the record
// including translate/.
//
// Defaults come in two flavours that differ only in `mode`: a section built from nothing (a fresh record, or
// a file without `translate`) says online, while a stored `translate` object or array that lacks `mode` reads
// as custom. The in-class initialisers below are the first flavour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "persist/settings/settings_enums.hpp"
#include "voxquill/json.hpp"

namespace translate {

// The layout of the translation window, stored as "chat" or "caption".
enum class ViewMode : uint8_t { Chat = 0, Caption = 1 };

inline constexpr std::array<std::pair<ViewMode, std::string_view>, 2> VIEW_MODE_NAMES{{
    {ViewMode::Chat, "chat"},
    {ViewMode::Caption, "caption"},
}};

inline std::string_view view_mode_name(ViewMode m) { return vq::json::enum_name(m, VIEW_MODE_NAMES); }
inline std::optional<ViewMode> view_mode_from_name(std::string_view s) {
  return vq::json::enum_from_name(s, VIEW_MODE_NAMES);
}

// A remembered frame of the translation window. Every field may be absent (nothing remembered yet):
// x and y are the outer top-left corner in physical pixels, width and height the content size in points.
struct ViewGeometry {
  std::optional<int32_t> x;
  std::optional<int32_t> y;
  std::optional<double> width;
  std::optional<double> height;

  bool operator==(const ViewGeometry&) const = default;
};

struct TranslateSettings {
  settings::EngineMode mode = settings::EngineMode::Online;  // stored and returned only
  std::string language_pair = "zh-en";                       // second language, "-", home language
  std::string model = "gpt-4o-mini";                         // label used when no translation model resolves
  std::string translation_provider = "openai:gpt-4o-mini";   // stored and returned only
  settings::SttProvider stt_provider = settings::SttProvider::OpenAi;  // stored and returned only
  bool type_output = false;                                            // stored and returned only
  bool skip_same_language = false;  // speech already in the target language is not translated
  bool interpret = false;           // system audio in, translations spoken aloud
  ViewMode view_mode = ViewMode::Chat;
  ViewGeometry chat_geometry;
  ViewGeometry caption_geometry;
  // An older record of the window frame: never written by the program, only read to fill absent fields of
  // `chat_geometry` when the translation window is created, and carried along unchanged otherwise.
  std::optional<int32_t> window_x;
  std::optional<int32_t> window_y;
  std::optional<double> window_width;
  std::optional<double> window_height;

  bool operator==(const TranslateSettings&) const = default;
};

}  // namespace translate

namespace translate {

// Fills every absent field of `chat_geometry` from the older window keys (x from window_x, y from window_y,
// width from window_width, height from window_height); the caption geometry is never touched and the older
// keys stay as they are. Returns whether a field was filled. Done once per creation of the window.
bool fill_chat_geometry_from_legacy(TranslateSettings& s);

}  // namespace translate

// Reading: an object (keys matched exactly, unknown keys skipped, a missing key takes its missing-key
// default: `mode` custom, everything else as the section default) or an array by position (at most fifteen
// elements, missing trailing ones defaulted likewise). The geometries must be objects (or arrays of exactly
// four), never null; the window keys may be null; x, y and the window position must be integers within the
// signed 32-bit range. Writing: every key in the order of the record, absent values as null.
template <>
struct vq::json::Codec<translate::ViewMode>
    : SettingsEnumCodec<translate::ViewMode, translate::VIEW_MODE_NAMES> {};

template <>
struct vq::json::Codec<translate::ViewGeometry> {
  static vq::Result<translate::ViewGeometry> read(const Value& v);
  static Value write(const translate::ViewGeometry& g);
};

template <>
struct vq::json::Codec<translate::TranslateSettings> {
  static vq::Result<translate::TranslateSettings> read(const Value& v);
  static Value write(const translate::TranslateSettings& s);
};
