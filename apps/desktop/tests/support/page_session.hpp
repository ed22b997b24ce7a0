// The real program's pages driven by WebDriver: the program started by WebKitWebDriver with --automation
// in a TempHome's environment, its windows opened by label, a command invoked from inside the current page
// through the page's own bridge, axe-core run inside the page, and WebDriver screenshots of a window.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_registry.hpp"
#include "temp_home.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"
#include "webdriver.hpp"

namespace testing_support {

class PageSession {
 public:
  // Starts the program (VOXQUILL_BIN) in `home`'s environment with `extra` laid over it.
  explicit PageSession(const TempHome& home, const std::map<std::string, std::string>& extra = {});

  bool ok() const { return session_->ok(); }
  const std::string& error() const { return session_->error(); }
  WebDriverClient& client() { return session_->client(); }

  // Makes the window of `label` ("main", "overlay", "translate", "notice") the current one, once its page
  // has loaded its view; false when no window shows it within 15 s.
  bool open(const std::string& label);

  // A command invoked by the current page: whether it resolved, and its value or the rejection's.
  struct Answer {
    bool ok = false;
    vq::json::Value value;
  };
  Answer invoke(const std::string& cmd, const vq::json::Value& args = vq::json::Value::object());
  // Whether the speech engine `engine` (its settings name) says, within `limit`, that it is loaded ("ready").
  bool engine_ready(const std::string& engine, std::chrono::milliseconds limit);

  // axe-core's violations in the current page, each {id, impact, help, nodes}; a failure when axe cannot
  // run. `rules`: axe's run options ({} for all rules).
  vq::Result<vq::json::Value> axe(const vq::json::Value& options = vq::json::Value::object());

  // The current window's screenshot.
  std::optional<platform::RgbaImage> screenshot();

 private:
  std::unique_ptr<WebDriverSession> session_;
};

// The fragment of a window's page: "" for main, "#<label>" for the others.
std::string fragment_of(const std::string& label);

// axe-core's WCAG A and AA findings in the session's current page, one line each ("" when clean).
std::string wcag_findings(PageSession& session);

}  // namespace testing_support
