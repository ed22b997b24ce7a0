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

namespace {

// {"choices":[{<part>:{"content":<text>}}]}: a stream's delta ("delta") or a whole answer ("message").
std::string one_choice(const char* part, std::string_view text) {
  vq::json::Value choice = vq::json::Value::object();
  choice[part] = vq::json::Value::object();
  choice[part]["content"] = vq::json::Value(std::string(text));
  vq::json::Value out = vq::json::Value::object();
  out["choices"] = vq::json::Value::array();
  out["choices"].push_back(choice);
  return vq::json::to_compact(out);
}

}  // namespace

std::string chat_delta(std::string_view text) { return "data: " + one_choice("delta", text) + "\n\n"; }

TestHttpServer::Reply chat_reply(std::string_view text, bool stream) {
  if (stream)
    return TestHttpServer::Reply::events({{chat_delta(text), nullptr}, {std::string(CHAT_DONE), nullptr}});
  return TestHttpServer::Reply::json(200, one_choice("message", text));
}

}  // namespace testing_support
