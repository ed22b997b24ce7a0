// The shared HTTP client against local servers on 127.0.0.1 (cpp-httplib and a scripted raw socket).
#include "base/http/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stop_token>

#include "base/http/server_addresses.hpp"
#include "base/http/sse.hpp"
#include "base/http/status.hpp"
#include "base/runtime/clock.hpp"
#include "sse_body.hpp"
#include "test_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Gate;
using testing_support::RawHttpServer;
using testing_support::TestHttpServer;

// Clears the proxy variables for the test and restores them after, so the machine's settings never steer
// the requests of these tests.
class ProxyEnv {
 public:
  ProxyEnv() {
    for (const char* name : NAMES) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
  }
  ~ProxyEnv() {
    for (const char* name : NAMES) ::unsetenv(name);
    for (const auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
  }
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* NAMES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  ProxyEnv env_;
  http::Client client_;
};

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  return r;
}

TEST_F(HttpClientTest, StreamsChunksAsTheyArrive) {
  TestHttpServer server;
  auto gate = std::make_shared<Gate>();
  server.on(
      "GET", "/events",
      TestHttpServer::Reply::events(
          {{"data: {\"n\":1}\n\n", nullptr}, {"data: {\"n\":2}\n\n", gate}, {"data: [DONE]\n\n", nullptr}}));
  auto response = client_.send(get(server.url("/events")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->framing(), http::Framing::Chunked);
  EXPECT_EQ(response->header("content-type"), "text/event-stream");
  // The first event arrives while the server still holds the second.
  auto first = response->next_chunk();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "data: {\"n\":1}\n\n");
  gate->open();
  std::vector<int> seen;
  ASSERT_TRUE(http::sse_for_each_data(*response, [&](const vq::json::Value& v) { seen.push_back(v["n"]); }));
  EXPECT_EQ(seen, std::vector<int>{2});
}

TEST_F(HttpClientTest, SendsMethodHeadersBodyAndFormAsGiven) {
  TestHttpServer server;
  server.on("POST", "/json", TestHttpServer::Reply::json(200, "{}"));
  server.on("POST", "/form", TestHttpServer::Reply::json(200, "{}"));

  http::Request json = get(server.url("/json?x=1"));
  json.method = "POST";
  json.body = "{\"model\":\"m\"}";
  json.header("Content-Type", "application/json").bearer("sk-test");
  ASSERT_TRUE(client_.send(json));

  http::Request form = get(server.url("/form"));
  form.method = "POST";
  form.form = {{"model", "whisper", std::nullopt, std::nullopt},
               {"file", std::string("RIFF\0\x01", 6), "audio.wav", "audio/wav"},
               {"stream", "true", std::nullopt, std::nullopt}};
  ASSERT_TRUE(client_.send(form));

  ASSERT_TRUE(server.wait_for_requests(2));
  auto requests = server.requests();
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/json?x=1");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, "{\"model\":\"m\"}");
  EXPECT_FALSE(requests[0].header("expect"));

  const auto& parts = requests[1].parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "model");
  EXPECT_EQ(parts[0].content, "whisper");
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].file_name, "audio.wav");
  EXPECT_EQ(parts[1].content_type, "audio/wav");
  EXPECT_EQ(parts[1].content, std::string("RIFF\0\x01", 6));
  EXPECT_EQ(parts[2].name, "stream");
  EXPECT_EQ(parts[2].content, "true");
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseWithItsBodyAndCanonicalPhrase) {
  TestHttpServer server;
  server.on("POST", "/v1/audio/transcriptions",
            TestHttpServer::Reply::json(401, "{\"error\":{\"message\":\"bad key\"}}"));
  http::Request r = get(server.url("/v1/audio/transcriptions"));
  r.method = "POST";
  auto response = client_.send(r);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 401);
  EXPECT_FALSE(response->success());
  EXPECT_EQ(http::status_text(response->status()), "401 Unauthorized");
  auto body = response->text();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "{\"error\":{\"message\":\"bad key\"}}");
}

TEST(HttpStatus, CanonicalPhrases) {
  struct Case {
    int status;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{200, "200 OK"},
                                         {206, "206 Partial Content"},
                                         {401, "401 Unauthorized"},
                                         {404, "404 Not Found"},
                                         {413, "413 Payload Too Large"},
                                         {429, "429 Too Many Requests"},
                                         {503, "503 Service Unavailable"},
                                         {499, "499"},
                                         {0, "0"}}) {
    EXPECT_EQ(http::status_text(c.status), c.text);
  }
}

// Replies a library server would not send, and how each reaches the caller.
TEST_F(HttpClientTest, BodyFramingAndBrokenBodies) {
  using H = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<RawHttpServer::Step> script;
    int status;
    http::Framing framing;
    std::string body;  // what arrives before the end or the failure
    std::optional<http::FailureKind> failure;
  };
  std::vector<Case> cases;
  cases.push_back({"framed by Content-Length",
                   {RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "5"}}) + "hello")},
                   200,
                   http::Framing::Length,
                   "hello",
                   std::nullopt});
  cases.push_back({"chunked without a length",
                   {RawHttpServer::send(RawHttpServer::head(200, H{{"Transfer-Encoding", "chunked"}}) +
                                        "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n")},
                   200,
                   http::Framing::Chunked,
                   "hello",
                   std::nullopt});
  cases.push_back({"closed without a length",
                   {RawHttpServer::send(RawHttpServer::head(200, H{{"Connection", "close"}}) + "hello")},
                   200,
                   http::Framing::CloseDelimited,
                   "hello",
                   std::nullopt});
  cases.push_back({"HTTP/1.0 closed without a length",
                   {RawHttpServer::send("HTTP/1.0 200 OK\r\n\r\nhello")},
                   200,
                   http::Framing::CloseDelimited,
                   "hello",
                   std::nullopt});
  cases.push_back({"206 with Content-Range",
                   {RawHttpServer::send(RawHttpServer::head(206, H{{"Content-Range", "bytes 0-4/10"},
                                                                   {"Content-Length", "5"}}) +
                                        "hello")},
                   206,
                   http::Framing::Length,
                   "hello",
                   std::nullopt});
  cases.push_back({"Content-Length body cut short",
                   {RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "10"}}) + "hello")},
                   200,
                   http::Framing::Length,
                   "hello",
                   http::FailureKind::Interrupted});
  cases.push_back({"chunked body cut before its last chunk",
                   {RawHttpServer::send(RawHttpServer::head(200, H{{"Transfer-Encoding", "chunked"}}) +
                                        "5\r\nhello\r\n")},
                   200,
                   http::Framing::Chunked,
                   "hello",
                   http::FailureKind::Interrupted});
  cases.push_back({"reset in the middle of the body",
                   {RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "10"}}) + "hello"),
                    RawHttpServer::reset()},
                   200,
                   http::Framing::Length,
                   "hello",
                   http::FailureKind::Interrupted});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(std::move(c.script));
    auto response = client_.send(get(server.url("/file")));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->framing(), c.framing);
    std::string body;
    auto r = response->for_each_chunk([&](std::string_view chunk) { body += chunk; });
    EXPECT_EQ(body, c.body);
    if (c.failure) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.failure);
      EXPECT_TRUE(r.error().head_received);
    } else {
      EXPECT_TRUE(r) << r.error().message;
    }
  }
}

TEST_F(HttpClientTest, RangeHeadersAreVisible) {
  RawHttpServer server({RawHttpServer::send(
      RawHttpServer::head(206, {{"Content-Range", "bytes 0-4/10"}, {"Content-Length", "5"}}) + "hello")});
  auto response = client_.send(get(server.url("/model.gguf")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header("content-range"), "bytes 0-4/10");
  EXPECT_EQ(response->content_length(), 5u);
  EXPECT_EQ(response->version(), http::Version::Http1_1);
  EXPECT_EQ(response->framing(), http::Framing::Length);
}

TEST_F(HttpClientTest, FailuresBeforeTheHead) {
  struct Case {
    const char* name;
    std::vector<RawHttpServer::Step> script;
    http::FailureKind kind;
  };
  std::vector<Case> cases;
  cases.push_back({"reset before any reply", {RawHttpServer::reset()}, http::FailureKind::Protocol});
  cases.push_back({"closed before any reply", {}, http::FailureKind::Protocol});
  cases.push_back({"closed inside the head",
                   {RawHttpServer::send("HTTP/1.1 200 OK\r\nContent-Le")},
                   http::FailureKind::Protocol});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(std::move(c.script));
    auto response = client_.send(get(server.url("/")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, c.kind) << response.error().message;
    EXPECT_FALSE(response.error().head_received);
  }

  int closed_port = 0;
  {
    RawHttpServer gone({});
    closed_port = gone.port();
  }
  auto refused = client_.send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::FailureKind::Connect);
}

TEST_F(HttpClientTest, RequestsThatCannotBeBuiltSendNothing) {
  TestHttpServer server;
  struct Case {
    const char* name;
    http::Request request;
  };
  std::vector<Case> cases;
  cases.push_back({"line break in a header value", get(server.url("/"))});
  cases.back().request.header("Authorization", "Bearer sk\r\nX-Forged: 1");
  cases.push_back({"colon in a header name", get(server.url("/"))});
  cases.back().request.header("X:Y", "1");
  cases.push_back({"a scheme other than http and https", get("file:///etc/passwd")});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = client_.send(c.request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, http::FailureKind::InvalidRequest) << response.error().message;
    EXPECT_EQ(response.error().message.find("sk"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, HeadLimitOnTheManualClock) {
  struct Case {
    std::chrono::milliseconds stall;
    bool times_out;
  };
  for (const Case& c : {Case{2499ms, false}, Case{2500ms, true}}) {
    SCOPED_TRACE(c.stall.count());
    runtime::ManualClock clock;
    auto never = std::make_shared<Gate>();
    std::vector<RawHttpServer::Step> script = {RawHttpServer::call([&] { clock.advance(c.stall); })};
    // Past the limit the server holds the head until stopped, so only the limit can end the wait.
    if (c.times_out) script.push_back(RawHttpServer::wait(never));
    script.push_back(RawHttpServer::send(RawHttpServer::head(200, {{"Content-Length", "2"}}) + "ok"));
    RawHttpServer server(std::move(script));
    http::Request r = get(server.url("/v1/chat/completions"));
    r.clock = &clock;
    r.limits.head = 2500ms;
    auto response = client_.send(r);
    if (c.times_out) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, http::FailureKind::Timeout);
      EXPECT_EQ(response.error().limit, http::Limit::Head);
      EXPECT_EQ(response.error().message, "no response head within 2.5 s");
      vq::Error e = response.error().error().context("chat");
      EXPECT_EQ(e.message(), "chat: no response head within 2.5 s");
      EXPECT_EQ(e.kind(), vq::ErrorKind::deadline_exceeded);
      ASSERT_NE(e.find<http::Failure>(), nullptr);
      EXPECT_EQ(e.find<http::Failure>()->limit, http::Limit::Head);
    } else {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->text().value_or(""), "ok");
    }
  }
}

TEST_F(HttpClientTest, BodyLimitsOnTheManualClock) {
  struct Case {
    const char* name;
    http::Limits limits;
    std::chrono::milliseconds stall;
    std::optional<http::Limit> hit;
    const char* message;
  };
  auto limits = [](std::optional<http::Duration> body, std::optional<http::Duration> idle,
                   std::optional<http::Duration> total) {
    http::Limits l;
    l.head = 2500ms;
    l.body = body;
    l.idle = idle;
    l.total = total;
    return l;
  };
  const std::vector<Case> cases = {
      {"body limit reached", limits(2500ms, {}, {}), 2500ms, http::Limit::Body,
       "response body not complete within 2.5 s"},
      {"body limit not reached", limits(2500ms, {}, {}), 2499ms, std::nullopt, ""},
      {"idle limit reached", limits({}, 30s, {}), 30s, http::Limit::Idle, "no data received for 30 s"},
      {"total limit reached after the head", limits({}, {}, 60s), 60s, http::Limit::Total,
       "request not complete within 60 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    auto gate = std::make_shared<Gate>();
    RawHttpServer server({RawHttpServer::send(RawHttpServer::head(200, {{"Content-Length", "10"}}) + "hello"),
                          RawHttpServer::wait(gate), RawHttpServer::send("world")});
    http::Request r = get(server.url("/stream"));
    r.clock = &clock;
    r.limits = c.limits;
    auto response = client_.send(r);
    ASSERT_TRUE(response) << response.error().message;
    auto first = response->next_chunk();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "hello");
    clock.advance(c.stall);
    if (!c.hit) gate->open();
    auto rest = response->text();
    if (c.hit) {
      ASSERT_FALSE(rest);
      EXPECT_EQ(rest.error().kind, http::FailureKind::Timeout);
      EXPECT_EQ(rest.error().limit, c.hit);
      EXPECT_TRUE(rest.error().head_received);
      EXPECT_EQ(rest.error().message, c.message);
    } else {
      ASSERT_TRUE(rest) << rest.error().message;
      EXPECT_EQ(*rest, "world");
    }
  }
}

TEST_F(HttpClientTest, CancellationFromTheCaller) {
  // Before the head: the server cancels at a known point and then holds the head forever.
  {
    std::stop_source stop;
    auto never = std::make_shared<Gate>();
    RawHttpServer server({RawHttpServer::call([&] { stop.request_stop(); }), RawHttpServer::wait(never)});
    http::Request r = get(server.url("/"));
    r.stop = stop.get_token();
    auto response = client_.send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, http::FailureKind::Cancelled);
    EXPECT_FALSE(response.error().head_received);
  }
  // In the body: the caller stops between two chunks.
  {
    std::stop_source stop;
    auto never = std::make_shared<Gate>();
    RawHttpServer server({RawHttpServer::send(RawHttpServer::head(200, {{"Content-Length", "10"}}) + "hello"),
                          RawHttpServer::wait(never)});
    http::Request r = get(server.url("/"));
    r.stop = stop.get_token();
    auto response = client_.send(r);
    ASSERT_TRUE(response);
    auto first = response->next_chunk();
    ASSERT_TRUE(first && *first);
    stop.request_stop();
    auto rest = response->next_chunk();
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().kind, http::FailureKind::Cancelled);
    EXPECT_TRUE(rest.error().head_received);
  }
}

TEST_F(HttpClientTest, ProxyVariablesAreHonoured) {
  struct Case {
    const char* name;
    const char* no_proxy;
    bool via_proxy;
  };
  for (const Case& c :
       {Case{"http_proxy set", nullptr, true}, Case{"origin listed in no_proxy", "127.0.0.1", false}}) {
    SCOPED_TRACE(c.name);
    TestHttpServer origin;
    origin.on("GET", "/model.bin", TestHttpServer::Reply::text(200, "from origin"));
    RawHttpServer proxy(
        {RawHttpServer::send(RawHttpServer::head(200, {{"Content-Length", "10"}}) + "from proxy")});
    env_.set("http_proxy", proxy.url());
    if (c.no_proxy) env_.set("no_proxy", c.no_proxy);
    auto response = client_.send(get(origin.url("/model.bin")));
    ::unsetenv("no_proxy");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->text().value_or(""), c.via_proxy ? "from proxy" : "from origin");
    if (c.via_proxy) {
      ASSERT_EQ(proxy.requests().size(), 1u);
      EXPECT_EQ(proxy.requests()[0].target, origin.url("/model.bin"));
      EXPECT_TRUE(origin.requests().empty());
    } else {
      EXPECT_TRUE(proxy.requests().empty());
      EXPECT_EQ(origin.requests().size(), 1u);
    }
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  TestHttpServer server;
  TestHttpServer::Reply moved = TestHttpServer::Reply::text(302, "");
  moved.headers = {{"Location", "/real"}};
  server.on("GET", "/file", moved);
  server.on("GET", "/real", TestHttpServer::Reply::text(200, "content"));
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow);
    http::Request r = get(server.url("/file"));
    r.follow_redirects = follow;
    auto response = client_.send(r);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), follow ? 200 : 302);
    if (follow) {
      EXPECT_EQ(response->text().value_or(""), "content");
    }
  }
}

TEST_F(HttpClientTest, TheAddressRecordPointsCloudCallsAtTheLocalServer) {
  TestHttpServer server;
  server.on("POST", "/openai/v1/audio/transcriptions", TestHttpServer::Reply::json(200, "{\"text\":\"hi\"}"));
  http::ScopedServerAddresses local(http::ServerAddresses::all_at(server.url("/")));
  http::Request r = get(http::transcription_url(http::server_addresses(), CloudProvider::Groq));
  r.method = "POST";
  auto response = http::http_client().send(r);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->text().value_or(""), "{\"text\":\"hi\"}");
}

TEST(HttpDurations, AsMessagesPrintThem) {
  EXPECT_EQ(http::describe_duration(2500ms), "2.5 s");
  EXPECT_EQ(http::describe_duration(60s), "60 s");
  EXPECT_EQ(http::describe_duration(1250ms), "1.25 s");
  EXPECT_EQ(http::describe_duration(250ms), "250 ms");
}

}  // namespace

// A reply whose head states two different lengths cannot be framed: it is a protocol failure, never a body
// cut at either length. The same length twice is one length.
TEST_F(HttpClientTest, ConflictingContentLengthsAreAProtocolFailure) {
  using H = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    H headers;
    bool fails;
  };
  for (const Case& c :
       {Case{"two lengths", H{{"Content-Length", "5"}, {"Content-Length", "7"}}, true},
        Case{"one length twice", H{{"Content-Length", "5"}, {"Content-Length", "5"}}, false}}) {
    SCOPED_TRACE(c.name);
    RawHttpServer server({RawHttpServer::send(RawHttpServer::head(200, c.headers) + "hello..")});
    auto response = client_.send(get(server.url("/file")));
    if (c.fails) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, http::FailureKind::Protocol);
      continue;
    }
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), 200);
    std::string body;
    auto r = response->for_each_chunk([&](std::string_view chunk) { body += chunk; });
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_EQ(body, "hello");
  }
}
