#include "persist/model_state/model_state.hpp"

#include <cmath>

namespace model_state {

vq::json::Value to_json(const ModelState& s) {
  vq::json::Value v = vq::json::Value::object();
  switch (s.kind) {
    case ModelState::Kind::NotInstalled:
      v["state"] = "notInstalled";
      break;
    case ModelState::Kind::Downloading:
      v["state"] = "downloading";
      v["progress"] = std::isfinite(s.progress) ? vq::json::Value(s.progress) : vq::json::Value(nullptr);
      break;
    case ModelState::Kind::Downloaded:
      v["state"] = "downloaded";
      break;
    case ModelState::Kind::Loading:
      v["state"] = "loading";
      break;
    case ModelState::Kind::Ready:
      v["state"] = "ready";
      break;
    case ModelState::Kind::Error:
      v["state"] = "error";
      v["message"] = s.message;
      break;
  }
  return v;
}

}  // namespace model_state
