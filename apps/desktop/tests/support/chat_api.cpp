#include "chat_api.hpp"

#include "voxquill/json.hpp"

namespace testing_support {

ChatRequest read_chat_request(const RecordedRequest& r) {
  ChatRequest out;
  auto body = vq::json::parse(r.body);
  if (!body) return out;
  out.stream = (*body)["stream"].is_boolean() && (*body)["stream"].get<bool>();
  const auto& messages = (*body)["messages"];
  if (!messages.is_array()) return out;
  if (messages.size() > 0 && messages[0]["content"].is_string())
    out.system = messages[0]["content"].get<std::string>();
  if (messages.size() > 1) out.last = messages[messages.size() - 1]["content"].get<std::string>();
  return out;
}

std::string chat_delta(std::string_view text) {
  vq::json::Value choice = vq::json::Value::object();
  choice["delta"] = vq::json::Value::object();
  choice["delta"]["content"] = vq::json::Value(std::string(text));
  vq::json::Value event = vq::json::Value::object();
  event["choices"] = vq::json::Value::array();
  event["choices"].push_back(choice);
  return "data: " + vq::json::to_compact(event) + "\n\n";
}

TestHttpServer::Reply chat_reply(std::string_view text, bool stream) {
  if (stream)
    return TestHttpServer::Reply::events({{chat_delta(text), nullptr}, {std::string(CHAT_DONE), nullptr}});
  vq::json::Value choice = vq::json::Value::object();
  choice["message"] = vq::json::Value::object();
  choice["message"]["content"] = vq::json::Value(std::string(text));
  vq::json::Value reply = vq::json::Value::object();
  reply["choices"] = vq::json::Value::array();
  reply["choices"].push_back(choice);
  return TestHttpServer::Reply::json(200, vq::json::to_compact(reply));
}

}  // namespace testing_support
