#include "page_session.hpp"

#include <cstdlib>

#include "mpris_player.hpp"  // eventually
#include "png_file.hpp"
#include "test_support.hpp"

namespace testing_support {

using vq::json::Value;

namespace {

// Runs the page's own bridge; settles with {ok, value}.
constexpr const char* INVOKE =
    "const done = arguments[arguments.length - 1];"
    "window.__voxquill.invoke(arguments[0], arguments[1]).then("
    "  (v) => done({ok: true, value: v === undefined ? null : v}),"
    "  (e) => done({ok: false, value: e === undefined ? null : e}));";

constexpr const char* AXE_RUN =
    "const done = arguments[arguments.length - 1];"
    "axe.run(document, arguments[0]).then("
    "  (r) => done({violations: r.violations.map((v) => ({id: v.id, impact: v.impact, help: v.help,"
    "    nodes: v.nodes.map((n) => n.target.join(' '))}))}),"
    "  (e) => done({error: String(e)}));";

}  // namespace

std::string fragment_of(const std::string& label) { return label == "main" ? "" : "#" + label; }

PageSession::PageSession(const TempHome& home, const std::map<std::string, std::string>& extra) {
  const char* bin = std::getenv("VOXQUILL_BIN");
  // The real desktop (a test's own environment names the simulated one).
  auto env = home.env({{"VOXQUILL_PLATFORM", "linux"}});
  for (const auto& [k, v] : extra) env[k] = v;
  session_ = std::make_unique<WebDriverSession>(bin ? bin : "", env);
}

bool PageSession::open(const std::string& label) {
  const std::string fragment = fragment_of(label);
  return eventually(
      [&] {
        if (!session_->switch_to_view(fragment)) return false;
        // The bundle has rendered the view into the root.
        auto r = client().execute(
            "const r = document.querySelector('[data-window]');"
            "return r ? r.dataset.window : null;");
        return r && r->is_string() && r->get<std::string>() == label;
      },
      std::chrono::seconds(15));
}

bool PageSession::engine_ready(const std::string& engine, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        const Answer a = invoke("stt_engine_status", Value{{"engine", engine}});
        return a.ok && a.value.is_object() && a.value["state"] == "ready";
      },
      limit);
}

PageSession::Answer PageSession::invoke(const std::string& cmd, const Value& args) {
  auto r = client().execute_async(INVOKE, Value::array({cmd, args}));
  if (!r || !r->is_object()) return {false, Value(r ? r->dump() : r.error().message())};
  return {(*r)["ok"].get<bool>(), (*r)["value"]};
}

vq::Result<Value> PageSession::axe(const Value& options) {
  const char* source = std::getenv("VOXQUILL_AXE_JS");
  if (!source) return vq::fail("VOXQUILL_AXE_JS is not set");
  // axe reads the whole page: on a busy machine a long page takes it more than the usual 10 s.
  constexpr std::chrono::seconds AXE_WAIT{60};
  auto loaded =
      client().execute(read_file(source) + "\n;return typeof window.axe;", Value::array(), AXE_WAIT);
  if (!loaded) return vq::fail(loaded.error());
  if (*loaded != "object") return vq::fail("axe did not load: " + loaded->dump());
  (void)client().request("POST", "/session/" + client().session() + "/timeouts", Value{{"script", 60000}});
  auto r = client().execute_async(AXE_RUN, Value::array({options}), AXE_WAIT);
  if (!r) return vq::fail(r.error());
  if (r->contains("error")) return vq::fail((*r)["error"].dump());
  return (*r)["violations"];
}

std::optional<platform::RgbaImage> PageSession::screenshot() {
  auto png = client().screenshot_png();
  if (!png) return std::nullopt;
  return decode_png_rgba(*png);
}

std::string wcag_findings(PageSession& session) {
  auto v = session.axe(
      {{"runOnly", {{"type", "tag"}, {"values", {"wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"}}}}});
  if (!v) return "axe did not run: " + v.error().message();
  std::string out;
  for (const auto& f : *v) out += f.dump() + "\n";
  return out;
}

}  // namespace testing_support
