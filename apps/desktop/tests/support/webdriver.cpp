#include "webdriver.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "mpris_player.hpp"  // eventually
#include "voxquill/c_owner.hpp"

extern char** environ;

namespace testing_support {
namespace {

using CurlPtr = vq::COwner<CURL, curl_easy_cleanup>;
using HeadersPtr = vq::COwner<curl_slist, curl_slist_free_all>;

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A loopback port that is free now.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

}  // namespace

vq::Result<vq::json::Value> WebDriverClient::request(const std::string& method, const std::string& path,
                                                     const std::optional<vq::json::Value>& body,
                                                     std::chrono::milliseconds timeout) {
  CurlPtr curl(curl_easy_init());
  if (!curl) return vq::fail("curl_easy_init failed");
  const std::string url = base_ + path;
  std::string reply;
  std::string sent = body ? vq::json::to_compact(*body) : std::string();
  HeadersPtr headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  if (body) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, sent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
  }
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) return vq::fail(method + " " + path + ": " + curl_easy_strerror(rc));
  auto parsed = vq::json::parse(reply);
  if (!parsed || !parsed->is_object() || !parsed->contains("value"))
    return vq::fail(method + " " + path + ": not a WebDriver reply: " + reply.substr(0, 200));
  vq::json::Value value = (*parsed)["value"];
  if (value.is_object() && value.contains("error"))
    return vq::fail(method + " " + path + ": " + value["error"].get<std::string>() + ": " +
                    value.value("message", std::string()));
  return value;
}

vq::Result<std::string> WebDriverClient::new_session(const std::string& binary,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds timeout) {
  vq::json::Value caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto v = request("POST", "/session", caps, timeout);
  if (!v) return vq::fail(v.error());
  if (!v->contains("sessionId")) return vq::fail("no session id");
  session_ = (*v)["sessionId"].get<std::string>();
  return session_;
}

vq::Result<void> WebDriverClient::delete_session() {
  if (session_.empty()) return {};
  auto v = request("DELETE", "/session/" + session_, std::nullopt);
  session_.clear();
  if (!v) return vq::fail(v.error());
  return {};
}

vq::Result<std::vector<std::string>> WebDriverClient::window_handles() {
  auto v = request("GET", "/session/" + session_ + "/window/handles", std::nullopt);
  if (!v) return vq::fail(v.error());
  std::vector<std::string> out;
  for (const auto& h : *v) out.push_back(h.get<std::string>());
  return out;
}

vq::Result<void> WebDriverClient::switch_to_window(const std::string& handle) {
  auto v = request("POST", "/session/" + session_ + "/window", vq::json::Value{{"handle", handle}});
  if (!v) return vq::fail(v.error());
  return {};
}

vq::Result<vq::json::Value> WebDriverClient::execute(const std::string& script, const vq::json::Value& args,
                                                     std::chrono::milliseconds timeout) {
  return request("POST", "/session/" + session_ + "/execute/sync",
                 vq::json::Value{{"script", script}, {"args", args}}, timeout);
}

vq::Result<vq::json::Value> WebDriverClient::execute_async(const std::string& script,
                                                           const vq::json::Value& args,
                                                           std::chrono::milliseconds timeout) {
  return request("POST", "/session/" + session_ + "/execute/async",
                 vq::json::Value{{"script", script}, {"args", args}}, timeout);
}

vq::Result<std::string> WebDriverClient::find_css(const std::string& selector) {
  auto v = request("POST", "/session/" + session_ + "/element",
                   vq::json::Value{{"using", "css selector"}, {"value", selector}});
  if (!v) return vq::fail(v.error());
  if (!v->is_object() || v->empty()) return vq::fail("no element");
  return v->begin().value().get<std::string>();
}

vq::Result<void> WebDriverClient::click(const std::string& element) {
  auto v =
      request("POST", "/session/" + session_ + "/element/" + element + "/click", vq::json::Value::object());
  if (!v) return vq::fail(v.error());
  return {};
}

vq::Result<std::string> WebDriverClient::text(const std::string& element) {
  auto v = request("GET", "/session/" + session_ + "/element/" + element + "/text", std::nullopt);
  if (!v) return vq::fail(v.error());
  return v->get<std::string>();
}

vq::Result<std::string> WebDriverClient::url() {
  auto v = request("GET", "/session/" + session_ + "/url", std::nullopt);
  if (!v) return vq::fail(v.error());
  return v->get<std::string>();
}

vq::Result<void> WebDriverClient::navigate(const std::string& url) {
  auto v = request("POST", "/session/" + session_ + "/url", vq::json::Value{{"url", url}});
  if (!v) return vq::fail(v.error());
  return {};
}

vq::Result<std::string> WebDriverClient::screenshot_png() {
  auto v = request("GET", "/session/" + session_ + "/screenshot", std::nullopt);
  if (!v) return vq::fail(v.error());
  auto bytes = base64_decode(v->get<std::string>());
  if (!bytes) return vq::fail("screenshot is not base64");
  return *bytes;
}

WebDriverSession::WebDriverSession(const std::string& binary, std::map<std::string, std::string> env) {
  char tmpl[] = "/tmp/voxquill-webdriver-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "no temporary folder";
    return;
  }
  home_ = tmpl;
  const int port = free_port();
  // The driver's environment is the program's: ours with a fresh HOME and the caller's additions.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars["HOME"] = home_.string();
  vars.erase("XDG_DATA_HOME");
  vars.erase("XDG_CONFIG_HOME");
  for (auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> flat;
  for (const auto& [k, v] : vars) flat.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : flat) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string port_arg = "--port=" + std::to_string(port);
  const std::string log = (home_ / "webdriver.log").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  char* argv[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port_arg.c_str()), nullptr};
  if (posix_spawnp(&driver_, "WebKitWebDriver", &fa, nullptr, argv, envp.data()) != 0) driver_ = 0;
  posix_spawn_file_actions_destroy(&fa);
  if (driver_ <= 0) {
    error_ = "WebKitWebDriver did not start";
    return;
  }
  client_ = std::make_unique<WebDriverClient>("http://127.0.0.1:" + std::to_string(port));
  // The driver listens within moments; give it a bounded while.
  const bool up = eventually(
      [&] {
        return static_cast<bool>(
            client_->request("GET", "/status", std::nullopt, std::chrono::milliseconds(500)));
      },
      std::chrono::seconds(10));
  if (!up) {
    error_ = "WebKitWebDriver does not answer";
    return;
  }
  auto s = client_->new_session(binary, {"--automation"}, std::chrono::seconds(30));
  if (!s) {
    // The driver's log holds the program's output too: the reason it never started its automation.
    std::ifstream log_file(home_ / "webdriver.log", std::ios::binary);
    const std::string log_text((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
    error_ =
        s.error().message() + "\n" + log_text.substr(log_text.size() > 4000 ? log_text.size() - 4000 : 0);
    return;
  }
  ok_ = true;
}

WebDriverSession::~WebDriverSession() {
  if (client_) (void)client_->delete_session();
  if (driver_ > 0) {
    kill(driver_, SIGTERM);
    waitpid(driver_, nullptr, 0);
  }
  std::error_code ec;
  if (!home_.empty()) std::filesystem::remove_all(home_, ec);
}

bool WebDriverSession::switch_to_view(const std::string& fragment) {
  // A view whose page has not started yet (the panels' pages load after the main window's) shows
  // about:blank, whose hash is empty too, and a page still loading has not run its scripts: neither is the
  // window's page yet, so the search waits a while for it.
  return eventually(
      [&] {
        auto handles = client_->window_handles();
        if (!handles) return false;
        for (const auto& h : *handles) {
          if (!client_->switch_to_window(h)) continue;
          auto hash = client_->execute(
              "return location.protocol === 'about:' || document.readyState !== 'complete' ? null :"
              " location.hash;");
          if (hash && hash->is_string() && hash->get<std::string>() == fragment) return true;
        }
        return false;
      },
      std::chrono::seconds(10));
}

std::optional<std::string> base64_decode(const std::string& text) {
  static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    if (c == '\n' || c == '\r') continue;
    const auto pos = ALPHABET.find(c);
    if (pos == std::string::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace testing_support
