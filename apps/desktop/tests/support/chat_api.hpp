// The chat-completions API as the local test server plays it: what a received request asks for, and the
// answer of one text, streamed (one delta, then the end) or whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "test_http_server.hpp"

namespace testing_support {

// What a chat-completions request asks for.
struct ChatRequest {
  // Whether the answer is to be streamed: what the body's "stream" says, true when the body is no JSON.
  bool stream = true;
  // The first message's content (the system prompt); empty when there is none.
  std::string system;
  // The last message's content (the user's text) when there are two messages or more.
  std::optional<std::string> last;

  bool system_has(std::string_view word) const { return system.find(word) != std::string::npos; }
};

ChatRequest read_chat_request(const RecordedRequest& r);

// One server-sent event of a streamed answer: a delta of `text`.
std::string chat_delta(std::string_view text);
// The stream's last event.
inline constexpr std::string_view CHAT_DONE = "data: [DONE]\n\n";
// The answer `text`: one delta and the end when `stream`, else one JSON reply with one choice.
TestHttpServer::Reply chat_reply(std::string_view text, bool stream = true);

}  // namespace testing_support
