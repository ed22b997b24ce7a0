// The state of a downloadable model (an on-device speech engine or the local text model) as the back end
// tracks it and the front end shows it. Written to JSON only, never read back.
// Thread rules: a plain value; the speech-engine registry's lock guards the table that holds it.
#pragma once

#include <string>

#include "voxquill/json.hpp"

namespace model_state {

struct ModelState {
  enum class Kind { NotInstalled, Downloading, Downloaded, Loading, Ready, Error };
  Kind kind = Kind::NotInstalled;
  double progress = 0.0;  // Downloading only
  std::string message;    // Error only

  static ModelState not_installed() { return {}; }
  static ModelState downloading(double progress) { return {Kind::Downloading, progress, {}}; }
  static ModelState downloaded() { return {Kind::Downloaded, 0.0, {}}; }
  static ModelState loading() { return {Kind::Loading, 0.0, {}}; }
  static ModelState ready() { return {Kind::Ready, 0.0, {}}; }
  static ModelState error(std::string message) { return {Kind::Error, 0.0, std::move(message)}; }

  bool operator==(const ModelState&) const = default;
};

// {"state": "downloading", "progress": 0.5}: "state" first, the payload key second, nothing else.
vq::json::Value to_json(const ModelState& s);

}  // namespace model_state

template <>
struct vq::json::Codec<model_state::ModelState> {
  static vq::json::Value write(const model_state::ModelState& s) { return model_state::to_json(s); }
};
