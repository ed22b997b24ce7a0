// The insertion roles' contract on the Linux backend: two GTK text fixtures on a private X server with its
// own accessibility bus (support/with_x_session.sh), no window manager.
#include <memory>
#include <string>
#include <vector>

#include "contracts/insertion_contract.hpp"
#include "platform/linux/linux_platform.hpp"
#include "text_fixture_process.hpp"

namespace contracts {
namespace {

using testing_support::TextFixtureProcess;

struct World {
  std::unique_ptr<platform::Platform> platform = platform::make_linux_platform();
  TextFixtureProcess app;
  TextFixtureProcess other;
};

VOXQUILL_CONTRACT_BACKEND(InsertionContract, Linux, [] {
  auto w = std::make_shared<World>();
  EXPECT_TRUE(w->app.ok() && w->other.ok()) << "the text fixtures did not start";
  InsertionSubject s;
  s.workspace = &w->platform->workspace();
  s.pasteboard = &w->platform->pasteboard();
  s.keys = &w->platform->keys();
  s.accessibility = &w->platform->accessibility();

  s.app = w->app.pid();
  s.other = w->other.pid();
  World* raw = w.get();
  s.bring_front = [raw](std::int32_t pid) {
    auto& fx = pid == raw->app.pid() ? raw->app : raw->other;
    EXPECT_EQ(fx.ask("focus entry"), "ok");
  };
  s.set_field = [raw](const std::string& text, int caret) {
    EXPECT_EQ(raw->app.ask("text entry " + std::to_string(caret) + " " + text), "ok");
  };
  s.field = [raw] { return testing_support::fixture_text(raw->app.ask("get entry")); };
  s.foreign_write = [raw] {
    EXPECT_EQ(raw->other.ask("own-clipboard"), "ok");
    // What the fixture serves (support/gtk_fixture/text_fixture.cpp).
    const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0,
                                 0,    13,  'I', 'H', 'D',  'R',  0,    1,    2};
    return std::vector<platform::PasteboardItem>{
        {"text/html", "<p>fixture <b>html</b></p>"},
        {"image/png", std::string(reinterpret_cast<const char*>(png), sizeof png)}};
  };
  s.quit = [raw] { raw->app.stop(); };
  s.keep = w;
  return s;
});

}  // namespace
}  // namespace contracts
