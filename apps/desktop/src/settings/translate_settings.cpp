#include "settings/translate_settings.hpp"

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

}  // namespace

Result<translate::ViewGeometry> Codec<translate::ViewGeometry>::read(const Value& v) {
  if (v.is_array() && v.size() != 4) {
    if (v.size() > 4) return Unexpected(too_long(v.size()));
    return fail("invalid length " + std::to_string(v.size()) +
                ", expected struct ViewGeometry with 4 elements");
  }
  VQ_TRY(r, RecordReader::open(v, "struct ViewGeometry"));
  translate::ViewGeometry g;
  VQ_TRY(x, r.optional<std::optional<int32_t>>("x", std::nullopt));
  VQ_TRY(y, r.optional<std::optional<int32_t>>("y", std::nullopt));
  VQ_TRY(width, r.optional<std::optional<double>>("width", std::nullopt));
  VQ_TRY(height, r.optional<std::optional<double>>("height", std::nullopt));
  g.x = x;
  g.y = y;
  g.width = width;
  g.height = height;
  return g;
}

Value Codec<translate::ViewGeometry>::write(const translate::ViewGeometry& g) {
  Value o = Value::object();
  o["x"] = json::write(g.x);
  o["y"] = json::write(g.y);
  o["width"] = json::write(g.width);
  o["height"] = json::write(g.height);
  return o;
}

Result<translate::TranslateSettings> Codec<translate::TranslateSettings>::read(const Value& v) {
  constexpr size_t kFields = 15;
  if (v.is_array() && v.size() > kFields) return Unexpected(too_long(v.size()));
  VQ_TRY(r, RecordReader::open(v, "struct TranslateSettings"));
  const translate::TranslateSettings d;
  translate::TranslateSettings s;
  // A stored section without `mode` was written before the key existed: it reads as custom.
  VQ_TRY(mode, r.optional<settings::EngineMode>("mode", settings::EngineMode::Custom));
  VQ_TRY(language_pair, r.optional<std::string>("languagePair", d.language_pair));
  VQ_TRY(model, r.optional<std::string>("model", d.model));
  VQ_TRY(translation_provider, r.optional<std::string>("translationProvider", d.translation_provider));
  VQ_TRY(stt_provider, r.optional<settings::SttProvider>("sttProvider", d.stt_provider));
  VQ_TRY(type_output, r.optional<bool>("typeOutput", d.type_output));
  VQ_TRY(skip_same_language, r.optional<bool>("skipSameLanguage", d.skip_same_language));
  VQ_TRY(interpret, r.optional<bool>("interpret", d.interpret));
  VQ_TRY(view_mode, r.optional<translate::ViewMode>("viewMode", d.view_mode));
  VQ_TRY(chat_geometry, r.optional<translate::ViewGeometry>("chatGeometry", d.chat_geometry));
  VQ_TRY(caption_geometry, r.optional<translate::ViewGeometry>("captionGeometry", d.caption_geometry));
  VQ_TRY(window_x, r.optional<std::optional<int32_t>>("windowX", std::nullopt));
  VQ_TRY(window_y, r.optional<std::optional<int32_t>>("windowY", std::nullopt));
  VQ_TRY(window_width, r.optional<std::optional<double>>("windowWidth", std::nullopt));
  VQ_TRY(window_height, r.optional<std::optional<double>>("windowHeight", std::nullopt));
  s.mode = mode;
  s.language_pair = std::move(language_pair);
  s.model = std::move(model);
  s.translation_provider = std::move(translation_provider);
  s.stt_provider = stt_provider;
  s.type_output = type_output;
  s.skip_same_language = skip_same_language;
  s.interpret = interpret;
  s.view_mode = view_mode;
  s.chat_geometry = chat_geometry;
  s.caption_geometry = caption_geometry;
  s.window_x = window_x;
  s.window_y = window_y;
  s.window_width = window_width;
  s.window_height = window_height;
  return s;
}

Value Codec<translate::TranslateSettings>::write(const translate::TranslateSettings& s) {
  Value o = Value::object();
  o["mode"] = json::write(s.mode);
  o["languagePair"] = s.language_pair;
  o["model"] = s.model;
  o["translationProvider"] = s.translation_provider;
  o["sttProvider"] = json::write(s.stt_provider);
  o["typeOutput"] = s.type_output;
  o["skipSameLanguage"] = s.skip_same_language;
  o["interpret"] = s.interpret;
  o["viewMode"] = json::write(s.view_mode);
  o["chatGeometry"] = json::write(s.chat_geometry);
  o["captionGeometry"] = json::write(s.caption_geometry);
  o["windowX"] = json::write(s.window_x);
  o["windowY"] = json::write(s.window_y);
  o["windowWidth"] = json::write(s.window_width);
  o["windowHeight"] = json::write(s.window_height);
  return o;
}

}  // namespace vq::json
