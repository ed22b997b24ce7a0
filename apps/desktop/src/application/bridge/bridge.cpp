#include "application/bridge/bridge.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "application/app_context/app_context.hpp"
#include "base/logging/dbg_log.hpp"
#include "input/hotkey/key_names.hpp"
#include "platform/platform.hpp"
#include "voxquill/unicode.hpp"

namespace bridge {

namespace {
using WindowListener = std::function<void(const platform::WindowEvent&)>;
std::mutex g_listeners_mu;
std::vector<WindowListener>& listeners() {
  static auto* l = new std::vector<WindowListener>;
  return *l;
}
std::vector<WindowListener> window_listeners() {
  std::lock_guard lock(g_listeners_mu);
  return listeners();
}
}  // namespace

void add_window_listener(WindowListener listener) {
  std::lock_guard lock(g_listeners_mu);
  listeners().push_back(std::move(listener));
}

vq::json::Value fn_key_labels(const char* setting) {
  const hotkey::FnLabels labels = hotkey::fn_key_labels(setting);
  return {{"compact", labels.compact}, {"long", labels.full}};
}

vq::json::Value key_names_record(const char* fn_key_setting) {
  const std::string fn = hotkey::fn_key_labels(fn_key_setting).compact;
  vq::json::Value en{{"Fn", fn}}, zh{{"Fn", fn}};
  for (const hotkey::KeyName& n : hotkey::linux_key_names()) {
    en[std::string(n.token)] = std::string(n.en);
    zh[std::string(n.token)] = std::string(n.zh);
  }
  return {{"en", std::move(en)}, {"zh", std::move(zh)}};
}

namespace {

// Set by the build for this file only (CMake cache variable VOXQUILL_SUPPORT_ADDRESS).
constexpr std::string_view SUPPORT_ADDRESS = VOXQUILL_SUPPORT_ADDRESS;

bool plain_mail_address(std::string_view a) {
  const auto at = a.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 >= a.size() || a.size() > 254) return false;
  if (a.find('@', at + 1) != std::string_view::npos) return false;
  for (unsigned char c : a) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '+' || c == '@';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

vq::json::Value platform_record(const char* fn_key_setting, std::string_view support_address) {
  return {
      {"version", std::string(app_context::VERSION)},
      {"fnKey", fn_key_labels(fn_key_setting)},
      {"keyNames", key_names_record(fn_key_setting)},
      {"supportAddress", plain_mail_address(support_address) ? std::string(support_address) : std::string()}};
}

std::string bridge_script() {
  const vq::json::Value platform = platform_record(std::getenv("VOXQUILL_FN_KEY"), SUPPORT_ADDRESS);
  return R"JS((() => {
  if (window.__voxquill) return;
  // Calls go to this window as {"voxquill-ipc": call}, where the desktop's relay takes them (it hears only
  // the top frame's page; what another frame posts there reaches us as {"voxquill-refused": why}).
  const post = window.postMessage.bind(window);
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  // Every security-policy violation of this document from its very start (those during load fire before
  // any page script can listen), for tests and diagnostics to read. Only the browser's own events count:
  // a page cannot add to the list, change it or reach anything through it.
  const violations = [];
  const downloads = new Map();  // blob address -> the answer of a download this page started
  window.addEventListener("securitypolicyviolation", (e) => {
    if (!e.isTrusted || violations.length >= 100) return;
    violations.push(Object.freeze({
      directive: String(e.effectiveDirective || e.violatedDirective || ""),
      blocked: String(e.blockedURI || ""),
      sample: String(e.sample || ""),
      source: String(e.sourceFile || ""),
      line: Number(e.lineNumber) || 0,
    }));
  }, true);
  const bridge = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = next;
        next = next >= 0xffffffff ? 1 : next + 1;
        pending.set(id, { resolve, reject });
        try {
          post({ "voxquill-ipc": { id, cmd: String(cmd), args: args === undefined ? {} : args } }, "*");
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    listen(event, fn) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) {
        set = new Set();
        listeners.set(name, set);
      }
      const entry = (payload) => fn(payload);
      set.add(entry);
      return Promise.resolve(() => { set.delete(entry); });
    },
    __resolve(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      (ok ? p.resolve : p.reject)(value);
    },
    __emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const fn of Array.from(set)) {
        try { fn(payload); } catch (e) { console.error(e); }
      }
    },
    policyViolations() { return violations.slice(); },
    // Saves `blob` in the download folder under a cleaned form of `name`, never over another file. The
    // answer comes when the download ends: the saved file's name, or a rejection with why it failed.
    download(blob, name) {
      return new Promise((resolve, reject) => {
        let url;
        try {
          url = URL.createObjectURL(blob);
        } catch (e) {
          reject(String(e));
          return;
        }
        downloads.set(url, { resolve, reject });
        const a = document.createElement("a");
        a.href = url;
        a.download = String(name);
        a.hidden = true;
        (document.body || document.documentElement).appendChild(a);
        a.click();
        a.remove();
      });
    },
    __downloaded(url, ok, value) {
      const d = downloads.get(url);
      if (!d) return;
      downloads.delete(url);
      URL.revokeObjectURL(url);
      (ok ? d.resolve : d.reject)(value);
    },
    platform: Object.freeze()JS" +
         vq::json::to_compact(platform) + R"JS(),
  };
  Object.freeze(bridge.platform.fnKey);
  Object.defineProperty(window, "__voxquill", { value: Object.freeze(bridge), writable: false, configurable: false });
})();
)JS";
}

std::string repair_json_text(std::string_view json) {
  const auto hex_unit = [&](size_t at) -> std::optional<unsigned> {
    // `\uXXXX` starting at `at`.
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
    unsigned v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      const char c = json[i];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  };
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (!in_string) {
      in_string = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\' || i + 1 >= json.size()) {
      out.push_back(c);
      continue;
    }
    const auto unit = hex_unit(i);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {  // an escape other than a surrogate's: as it is
      out.append(json.substr(i, 2));
      ++i;
      continue;
    }
    const auto next = *unit <= 0xDBFF ? hex_unit(i + 6) : std::nullopt;
    if (next && *next >= 0xDC00 && *next <= 0xDFFF) {  // a pair
      out.append(json.substr(i, 12));
      i += 11;
    } else {  // a lone half
      out.append("\\ufffd");
      i += 5;
    }
  }
  return vq::unicode::is_valid_utf8(out) ? out : vq::unicode::to_valid_utf8(out);
}

namespace {

std::optional<std::uint32_t> u32_id(const vq::json::Value& id) {
  if (!id.is_number_unsigned() || id.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(id.get<std::uint64_t>());
}

// The id of a call whose text does not parse as a message (nested too deep, cut short): the member `id` of
// its top-level object when that is given once, read in one pass that builds no value below the top level.
std::optional<std::uint32_t> id_of_unparsed(std::string_view json) {
  struct Finder final : nlohmann::json_sax<vq::json::Value> {
    std::size_t depth = 0;
    bool at_id = false;  // the next value is the top-level object's `id`
    int ids = 0;
    vq::json::Value id;

    bool value(vq::json::Value v) {
      if (depth == 1 && at_id) {
        ++ids;
        id = std::move(v);
      }
      at_id = false;
      return true;
    }
    bool open() {
      value(vq::json::Value());  // an object or array for an id is no id
      ++depth;
      return true;
    }
    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t&) override { return value(vq::json::Value()); }
    bool binary(binary_t&) override { return value(vq::json::Value()); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return depth > 0 && open(); }  // an array is no message
    bool key(string_t& k) override {
      if (depth == 1) at_id = k == "id";
      return true;
    }
    bool end_object() override { return --depth, true; }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  } finder;
  vq::json::Value::sax_parse(json, &finder, nlohmann::detail::input_format_t::json, false);
  if (finder.ids != 1) return std::nullopt;
  return u32_id(finder.id);
}

}  // namespace

vq::Expected<Message, Refusal> read_message(std::string_view json) {
  const auto refuse = [](std::optional<std::uint32_t> id, std::string why, bool refused = false) {
    return vq::unexpected(Refusal{id, std::move(why), refused});
  };
  const std::string text = repair_json_text(json);
  auto parsed = vq::json::parse(text);
  if (!parsed) return refuse(id_of_unparsed(text), "not JSON: " + parsed.error().message());
  if (!parsed->is_object()) return refuse(std::nullopt, "not an object");
  const auto id = parsed->find("id");
  const std::optional<std::uint32_t> maybe_id = id == parsed->end() ? std::nullopt : u32_id(*id);
  if (const auto r = parsed->find("voxquill-refused"); r != parsed->end() && r->is_string())
    return refuse(maybe_id, r->get<std::string>(), true);
  if (!maybe_id) return refuse(std::nullopt, "no u32 id");
  const std::uint32_t valid_id = *maybe_id;
  // What the desktop could not write as JSON (cyclic arguments): its id and why, in its place.
  if (const auto m = parsed->find("voxquill-malformed"); m != parsed->end() && m->is_string())
    return refuse(valid_id, m->get<std::string>());
  const auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) return refuse(valid_id, "no string cmd");
  const auto args = parsed->find("args");
  if (args == parsed->end() || !args->is_object()) return refuse(valid_id, "no object args");
  Message m;
  m.id = static_cast<std::uint32_t>(id->get<std::uint64_t>());
  m.cmd = cmd->get<std::string>();
  m.args = std::move(*args);
  return m;
}

std::string resolve_script(std::uint32_t id, bool ok, const vq::json::Value& value) {
  return "window.__voxquill.__resolve(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
         vq::json::to_compact(value) + ")";
}

std::string emit_script(std::string_view event, const vq::json::Value& payload) {
  return "window.__voxquill.__emit(" + vq::json::to_compact(vq::json::Value(std::string(event))) + "," +
         vq::json::to_compact(payload) + ")";
}

WebBridge::WebBridge(Deps deps) : deps_(std::move(deps)) {}

void WebBridge::attach() {
  deps_.desktop->on_message(
      [this](const std::string& label, std::string json) { handle_message(label, std::move(json)); });
  deps_.desktop->on_window_event([this](const platform::WindowEvent& e) {
    if (e.kind == platform::WindowEventKind::Closed) forget_view(e.label);
    if (deps_.window_event) deps_.window_event(e);
    for (const auto& listener : window_listeners()) listener(e);
  });
}

std::uint64_t WebBridge::view_of(const std::string& label) {
  std::lock_guard lock(mu_);
  auto [it, added] = views_.try_emplace(label, next_view_);
  if (added) ++next_view_;
  return it->second;
}

void WebBridge::forget_view(const std::string& label) {
  std::lock_guard lock(mu_);
  views_.erase(label);
}

void WebBridge::handle_message(const std::string& label, std::string json) {
  // A large call's memory is handed back once it is free: here when the call was answered (or dropped)
  // within, else with its answer, once the asynchronous command has let its arguments go.
  const auto returned = json.size() >= BIG_CALL ? std::make_shared<std::atomic<bool>>(false) : nullptr;
  dispatch(label, json, returned);
  if (returned) {
    returned->store(true);
    std::string().swap(json);
    if (deps_.give_back)
      deps_.give_back();
    else
      platform::release_free_memory();
  }
}

void WebBridge::dispatch(const std::string& label, std::string_view json,
                         const std::shared_ptr<std::atomic<bool>>& returned) {
  auto m = read_message(json);
  if (!m) {
    logging::dbg_log("BRIDGE drop window=" + label + " reason=" + m.error().why);
    // A call that names its id is answered, so that the page's promise settles.
    if (m.error().id)
      answer(label, view_of(label), *m.error().id,
             commands::reject((m.error().refused ? "refused call: " : "malformed call: ") + m.error().why));
    return;
  }
  const std::uint64_t view = view_of(label);
  const std::uint32_t id = m->id;
  if (m->cmd.rfind("frame:", 0) == 0) {
    answer(label, view, id, builtin(label, *m));
    return;
  }
  commands::CommandMessage message;
  message.name = m->cmd;
  message.args = std::move(m->args);
  message.context = deps_.context ? deps_.context(label) : commands::Context{};
  message.context.window = label;  // the sender, whatever the page wrote
  message.reply = [this, label, view, id, returned](commands::Answer a) {
    answer(label, view, id, std::move(a), returned && returned->load());
  };
  const std::string name = message.name;
  if (!deps_.table || !commands::dispatch_command(*deps_.table, std::move(message), deps_.spawn))
    answer(label, view, id, commands::reject(commands::unknown_command(name)));
}

commands::Answer WebBridge::builtin(const std::string& label, const Message& m) {
  const auto b = app_context::builtin_named(m.cmd);
  if (!b) return commands::reject(commands::unknown_command(m.cmd));
  if (!app_context::builtin_allowed(label, *b))
    return commands::reject("`" + m.cmd + "` is not allowed in the window `" + label + "`");
  platform::DesktopShell& d = *deps_.desktop;
  auto done = [](const vq::Result<void>& r) {
    return r ? commands::answer_null() : commands::reject(r.error());
  };
  switch (*b) {
    case app_context::Builtin::StartDragging:
      return done(d.start_drag(label));
    case app_context::Builtin::Minimize:
      return done(d.minimize(label));
    case app_context::Builtin::Version:
      return commands::answer(vq::json::Value(std::string(app_context::VERSION)));
    case app_context::Builtin::SetTitle: {
      const auto t = m.args.find("title");
      if (t == m.args.end() || !t->is_string())
        return commands::reject("invalid argument `title` of command `" + m.cmd + "`");
      return done(d.set_title(label, t->get<std::string>()));
    }
    case app_context::Builtin::OpenUrl: {
      const auto u = m.args.find("url");
      if (u == m.args.end() || !u->is_string())
        return commands::reject("invalid argument `url` of command `" + m.cmd + "`");
      const std::string url = u->get<std::string>();
      const std::string_view support = deps_.support_address ? *deps_.support_address : SUPPORT_ADDRESS;
      if (!plain_mail_address(support) || !app_context::url_allowed(url, support))
        return commands::reject("this link may not be opened");
      return done(d.open_uri(url));
    }
  }
  return commands::reject(commands::unknown_command(m.cmd));
}

void WebBridge::answer(const std::string& label, std::uint64_t view, std::uint32_t id, commands::Answer a,
                       bool big) {
  const bool ok = a.has_value();
  std::string script = resolve_script(id, ok, ok ? *a : a.error());
  auto deliver = [this, label, view, id, big, script = std::move(script)]() mutable {
    // A large call answered after it was handed on (an asynchronous command) has let its arguments go by now.
    struct GiveBack {
      const WebBridge* bridge;
      bool big;
      ~GiveBack() {
        if (!big) return;
        if (bridge->deps_.give_back)
          bridge->deps_.give_back();
        else
          platform::release_free_memory();
      }
    } give_back{this, big};
    {
      std::lock_guard lock(mu_);
      const auto it = views_.find(label);
      if (it == views_.end() || it->second != view) {
        logging::dbg_log("BRIDGE answer dropped window=" + label + " id=" + std::to_string(id) +
                         " (view closed)");
        return;
      }
    }
    if (!deps_.desktop->run_script(label, std::move(script)))
      logging::dbg_log("BRIDGE answer dropped window=" + label + " id=" + std::to_string(id));
  };
  if (deps_.loop) {
    deps_.loop->post(std::move(deliver));
  } else {
    deliver();
  }
}

vq::Result<void> WebBridge::emit_all(std::string_view event, const vq::json::Value& payload) {
  auto deliver = [this, script = emit_script(event, payload)] {
    for (const std::string& label : deps_.desktop->windows()) (void)deps_.desktop->run_script(label, script);
  };
  if (deps_.loop) {
    deps_.loop->post(std::move(deliver));
  } else {
    deliver();
  }
  return {};
}

vq::Result<void> WebBridge::emit_to_shown(std::string_view window, std::string_view event,
                                          const vq::json::Value& payload) {
  // One call to the desktop, which decides on its own thread whether the window is drawn (a faded-out pill
  // is not) and runs the script only then: no query of the window's state before it, no task on the loop.
  return deps_.desktop->run_script_if_drawn(window, emit_script(event, payload));
}

vq::Result<void> WebBridge::emit_to(std::string_view window, std::string_view event,
                                    const vq::json::Value& payload) {
  if (!deps_.desktop->window(window)) return vq::fail("window `" + std::string(window) + "` not found");
  auto deliver = [this, label = std::string(window), script = emit_script(event, payload)] {
    (void)deps_.desktop->run_script(label, script);
  };
  if (deps_.loop) {
    deps_.loop->post(std::move(deliver));
  } else {
    deliver();
  }
  return {};
}

}  // namespace bridge
