#include "persist/settings/translate_settings.hpp"

#include "voxquill/json_record.hpp"

namespace translate {

bool fill_chat_geometry_from_legacy(TranslateSettings& s) {
  bool changed = false;
  auto fill = [&changed](auto& field, const auto& legacy) {
    if (!field && legacy) {
      field = legacy;
      changed = true;
    }
  };
  fill(s.chat_geometry.x, s.window_x);
  fill(s.chat_geometry.y, s.window_y);
  fill(s.chat_geometry.width, s.window_width);
  fill(s.chat_geometry.height, s.window_height);
  return changed;
}

}  // namespace translate

namespace vq::json {
namespace {

Error too_long(size_t n) {
  return Error("invalid length " + std::to_string(n) + ", expected fewer elements in array");
}

using translate::TranslateSettings;
using translate::ViewGeometry;

const RecordTable GEOMETRY{
    "struct ViewGeometry",
    field("x", &ViewGeometry::x),
    field("y", &ViewGeometry::y),
    field("width", &ViewGeometry::width),
    field("height", &ViewGeometry::height),
};

const RecordTable TRANSLATE{
    "struct TranslateSettings",
    // A stored section without `mode` was written before the key existed: it reads as custom.
    field("mode", &TranslateSettings::mode).if_absent(settings::EngineMode::Custom),
    field("languagePair", &TranslateSettings::language_pair),
    field("model", &TranslateSettings::model),
    field("translationProvider", &TranslateSettings::translation_provider),
    field("sttProvider", &TranslateSettings::stt_provider),
    field("typeOutput", &TranslateSettings::type_output),
    field("skipSameLanguage", &TranslateSettings::skip_same_language),
    field("interpret", &TranslateSettings::interpret),
    field("viewMode", &TranslateSettings::view_mode),
    field("chatGeometry", &TranslateSettings::chat_geometry),
    field("captionGeometry", &TranslateSettings::caption_geometry),
    field("windowX", &TranslateSettings::window_x),
    field("windowY", &TranslateSettings::window_y),
    field("windowWidth", &TranslateSettings::window_width),
    field("windowHeight", &TranslateSettings::window_height),
};

}  // namespace

Result<ViewGeometry> Codec<ViewGeometry>::read(const Value& v) {
  if (v.is_array() && v.size() != GEOMETRY.size()) {
    if (v.size() > GEOMETRY.size()) return Unexpected(too_long(v.size()));
    return fail("invalid length " + std::to_string(v.size()) + ", expected struct ViewGeometry with " +
                std::to_string(GEOMETRY.size()) + " elements");
  }
  return read_record(v, GEOMETRY);
}

Value Codec<ViewGeometry>::write(const ViewGeometry& g) { return write_record(g, GEOMETRY); }

Result<TranslateSettings> Codec<TranslateSettings>::read(const Value& v) {
  // An array with more elements than fields is refused before any field is read.
  if (v.is_array() && v.size() > TRANSLATE.size()) return Unexpected(too_long(v.size()));
  return read_record(v, TRANSLATE);
}

Value Codec<TranslateSettings>::write(const TranslateSettings& s) { return write_record(s, TRANSLATE); }

}  // namespace vq::json
