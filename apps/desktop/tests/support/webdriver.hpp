// WebDriver for the tests: the WebKitWebDriver process on a loopback port, and a client of its HTTP protocol
// on libcurl whose every request has a time-out (a new session whose program never starts its automation
// would otherwise hang). `WebDriverSession` starts the driver with a fresh HOME and opens a session on our
// program (or its fixture build) with --automation; the program's first view is the session's window.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace testing_support {

class WebDriverClient {
 public:
  explicit WebDriverClient(std::string base_url) : base_(std::move(base_url)) {}

  // One request: the reply's "value", or a failure naming the WebDriver error (or the time-out).
  vq::Result<vq::json::Value> request(const std::string& method, const std::string& path,
                                      const std::optional<vq::json::Value>& body,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  vq::Result<std::string> new_session(const std::string& binary, const std::vector<std::string>& args,
                                      std::chrono::milliseconds timeout);
  vq::Result<void> delete_session();
  vq::Result<std::vector<std::string>> window_handles();
  vq::Result<void> switch_to_window(const std::string& handle);
  // `timeout` bounds the whole request; WebDriver's own script time-out (30 s unless set) also applies.
  vq::Result<vq::json::Value> execute(const std::string& script,
                                      const vq::json::Value& args = vq::json::Value::array(),
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs `script` as an async function body: its last argument is the callback that ends it.
  vq::Result<vq::json::Value> execute_async(const std::string& script,
                                            const vq::json::Value& args = vq::json::Value::array(),
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
  vq::Result<std::string> find_css(const std::string& selector);
  vq::Result<void> click(const std::string& element);
  vq::Result<std::string> text(const std::string& element);
  vq::Result<std::string> url();
  vq::Result<void> navigate(const std::string& url);
  // The current window's screenshot as PNG bytes.
  vq::Result<std::string> screenshot_png();

  const std::string& session() const { return session_; }

 private:
  std::string base_;
  std::string session_;
};

class WebDriverSession {
 public:
  // Starts WebKitWebDriver (HOME a fresh folder of its own, the rest of the environment as it is) and opens
  // a session on `binary`; `ok()` tells whether both worked, `error()` why not.
  explicit WebDriverSession(const std::string& binary, std::map<std::string, std::string> env = {});
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  WebDriverClient& client() { return *client_; }
  const std::filesystem::path& home() const { return home_; }
  // Switches to the window whose loaded page shows `fragment` ("" for main, "#notice", ...); false if none
  // does within 10 s.
  bool switch_to_view(const std::string& fragment);

 private:
  std::filesystem::path home_;
  pid_t driver_ = 0;
  std::unique_ptr<WebDriverClient> client_;
  bool ok_ = false;
  std::string error_;
};

// Decodes standard base64 (the screenshot's encoding); nothing for malformed input.
std::optional<std::string> base64_decode(const std::string& text);

}  // namespace testing_support
