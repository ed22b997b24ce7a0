#include "platform/linux/linux_accessibility.hpp"

#include <atspi/atspi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "platform/linux/a11y_bus.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "voxquill/unicode.hpp"

namespace platform {

namespace {

constexpr int kTimeoutMs = 1000;
constexpr int kMaxDepth = 40;
constexpr int kMaxVisited = 4000;

// How long a caller waits for one read; the read itself may go on (each of its calls ends at the AT-SPI
// time-out), and the reads after it wait their turn.
constexpr std::chrono::milliseconds kReadBound{2000};

// libatspi's state: on the main-context thread only.
bool g_ready = false;
bool g_failed = false;

// What a read answers when it cannot be made: nothing, and for the probe's reads "cannot complete".
template <class R>
R not_available() {
  return R{};
}
template <>
AxRead<std::string> not_available() {
  AxRead<std::string> r;
  r.error = AX_ERROR_CANNOT_COMPLETE;
  return r;
}
template <>
AxRead<bool> not_available() {
  AxRead<bool> r;
  r.error = AX_ERROR_CANNOT_COMPLETE;
  return r;
}
template <>
AxRead<AxElement> not_available() {
  AxRead<AxElement> r;
  r.error = AX_ERROR_CANNOT_COMPLETE;
  return r;
}

// Runs a call into libatspi on the thread that dispatches its connections (see glib/main_context_thread.hpp)
// and waits for it at most kReadBound; after that (or when that thread could not start) the answer is "not
// available" and the read finishes later on its own. `f` owns what it uses (it may outlive the wait).
template <class F>
auto on_ax_thread(F f) -> decltype(f()) {
  using R = decltype(f());
  if (glib::on_main_context_thread()) return f();
  auto out = std::make_shared<std::optional<R>>();
  const bool done =
      glib::run_on_main_context([out, f = std::move(f)]() mutable { out->emplace(f()); }, kReadBound);
  if (!done || !*out) return not_available<R>();
  return std::move(**out);
}

struct Node final : AxNode {
  explicit Node(AtspiAccessible* a) : acc(a) {}
  ~Node() override {
    // Disposing of a proxy edits libatspi's tables: on its own thread too.
    if (acc) glib::post_to_main_context([a = acc] { g_object_unref(a); });
  }
  AtspiAccessible* acc;
};

AtspiAccessible* acc_of(const AxElement& e) {
  auto* n = dynamic_cast<const Node*>(e.get());
  return n ? n->acc : nullptr;
}

// Takes ownership of a reference.
AxElement wrap(AtspiAccessible* a) {
  if (!a) return nullptr;
  return std::make_shared<Node>(a);
}

void drop(GError*& err) {
  if (err) g_error_free(err);
  err = nullptr;
}

std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

struct Unref {
  void operator()(AtspiAccessible* a) const {
    if (a) g_object_unref(a);
  }
};

// An application of the desktop's list and its process id (none when the bus could not tell).
struct KnownApp {
  std::unique_ptr<AtspiAccessible, Unref> ref;
  std::optional<std::int32_t> pid;
};

// The applications last seen on the desktop's list, by their libatspi object: on the main-context thread
// only.
std::unordered_map<AtspiAccessible*, KnownApp>& known_apps() {
  static auto* apps = new std::unordered_map<AtspiAccessible*, KnownApp>();  // outlives every caller
  return *apps;
}

class LinuxAx final : public LinuxAccessibility {
 public:
  AxElement application(std::int32_t pid) override {
    return on_ax_thread([=]() -> AxElement {
      if (!ready()) return nullptr;
      return app_of(pid);
    });
  }
  AxElement application_untimed(std::int32_t pid) override { return application(pid); }

  AxElement system_focus() override {
    return on_ax_thread([=]() -> AxElement {
      if (!ready()) return nullptr;
      return first_app([](AtspiAccessible* app) -> AxElement {
        AtspiAccessible* win = active_window(app);
        if (!win) return nullptr;
        AtspiAccessible* f = deepest_focused(win);
        g_object_unref(win);
        return wrap(f);
      });
    });
  }

  AxElement focused_of(const AxElement& app) override {
    return on_ax_thread([=]() -> AxElement {
      AtspiAccessible* a = acc_of(app);
      if (!a) return nullptr;
      if (AtspiAccessible* win = active_window(a)) {
        AtspiAccessible* f = deepest_focused(win);
        g_object_unref(win);
        if (f) return wrap(f);
      }
      return wrap(deepest_focused(a));
    });
  }

  AxRead<AxElement> focused_window(const AxElement& app) override {
    return on_ax_thread([=]() -> AxRead<AxElement> {
      AtspiAccessible* a = acc_of(app);
      return found(a ? active_window(a) : nullptr);
    });
  }

  AxRead<AxElement> focused_in_window(const AxElement& window) override {
    return on_ax_thread([=]() -> AxRead<AxElement> {
      AtspiAccessible* w = acc_of(window);
      return found(w ? deepest_focused(w) : nullptr);
    });
  }

  std::optional<std::int32_t> pid_of(const AxElement& e) override {
    return on_ax_thread([=]() -> std::optional<std::int32_t> {
      AtspiAccessible* a = acc_of(e);
      if (!a) return std::nullopt;
      GError* err = nullptr;
      guint pid = atspi_accessible_get_process_id(a, &err);
      if (err) {
        drop(err);
        return std::nullopt;
      }
      return static_cast<std::int32_t>(pid);
    });
  }

  bool same(const AxElement& x, const AxElement& y) override {
    // The objects' paths belong to libatspi's tables: read on its thread.
    return on_ax_thread([x, y]() -> bool {
      AtspiAccessible* a = acc_of(x);
      AtspiAccessible* b = acc_of(y);
      if (!a || !b) return false;
      if (a == b) return true;
      const AtspiObject& oa = a->parent;
      const AtspiObject& ob = b->parent;
      return oa.path && ob.path && oa.app && ob.app && oa.app->bus_name && ob.app->bus_name &&
             std::string_view(oa.path) == ob.path && std::string_view(oa.app->bus_name) == ob.app->bus_name;
    });
  }

  AxRead<std::string> string_attribute(const AxElement& e, std::string_view name_view) override {
    return on_ax_thread([e, name = std::string(name_view)]() -> AxRead<std::string> {
      AxRead<std::string> out;
      AtspiAccessible* a = acc_of(e);
      if (!a) return out;
      if (name == "AXRole") {
        auto role = role_of(a);
        if (!role) {
          out.error = AX_ERROR_CANNOT_COMPLETE;
          return out;
        }
        out.value = ax_role(a, *role);
      } else if (name == "AXSubrole") {
        if (role_of(a) == std::optional<AtspiRole>(ATSPI_ROLE_TERMINAL)) out.value = "AXTerminal";
      } else if (name == "AXValue") {
        out.value = text_of(a);
        if (!out.value) out.error = AX_ERROR_NO_VALUE;
      } else if (name == "AXSelectedText") {
        out.value = selected_text_of(a);
        if (!out.value) out.error = AX_ERROR_NO_VALUE;
      } else if (name == "AXPlaceholderValue") {
        out.value = attribute(a, "placeholder-text");
      } else if (name == "AXURL") {
        out.value = attribute(a, "URI");
        if (!out.value) out.value = attribute(a, "DocURL");
      }
      return out;
    });
  }

  std::vector<std::string> class_list(const AxElement& e) override {
    return on_ax_thread([=]() -> std::vector<std::string> {
      std::vector<std::string> out;
      AtspiAccessible* a = acc_of(e);
      if (!a) return out;
      if (auto cls = attribute(a, "class")) {
        std::stringstream ss(*cls);
        for (std::string c; ss >> c;) out.push_back(c);
      }
      return out;
    });
  }

  std::vector<AxElement> children(const AxElement& e) override {
    return on_ax_thread([=]() -> std::vector<AxElement> {
      std::vector<AxElement> out;
      AtspiAccessible* a = acc_of(e);
      if (!a) return out;
      GError* err = nullptr;
      const gint n = atspi_accessible_get_child_count(a, &err);
      drop(err);
      for (gint i = 0; i < n; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &err);
        drop(err);
        if (c) out.push_back(wrap(c));
      }
      return out;
    });
  }

  AxElement parent(const AxElement& e) override {
    return on_ax_thread([=]() -> AxElement {
      AtspiAccessible* a = acc_of(e);
      if (!a) return nullptr;
      GError* err = nullptr;
      AtspiAccessible* p = atspi_accessible_get_parent(a, &err);
      drop(err);
      return wrap(p);
    });
  }

  std::optional<AxRange> selected_range(const AxElement& e) override {
    return on_ax_thread([=]() -> std::optional<AxRange> {
      AtspiAccessible* a = acc_of(e);
      if (!a) return std::nullopt;
      AtspiText* text = atspi_accessible_get_text_iface(a);
      if (!text) return std::nullopt;
      auto value = text_of(a);
      std::optional<AxRange> out;
      GError* err = nullptr;
      const gint caret = atspi_text_get_caret_offset(text, &err);
      if (!err && value) {
        gint start = caret, end = caret;
        if (atspi_text_get_n_selections(text, &err) > 0 && !err) {
          AtspiRange* r = atspi_text_get_selection(text, 0, &err);
          if (r && !err && r->end_offset > r->start_offset) {
            start = r->start_offset;
            end = r->end_offset;
          }
          if (r) g_free(r);
        }
        drop(err);
        const auto s = utf16_at(*value, start), f = utf16_at(*value, end);
        out = AxRange{s, f - s};
      }
      drop(err);
      g_object_unref(text);
      return out;
    });
  }

  bool set_selected_range(const AxElement& e, AxRange r) override {
    return on_ax_thread([=]() -> bool {
      AtspiAccessible* a = acc_of(e);
      if (!a || r.location < 0 || r.length < 0) return false;
      auto value = text_of(a);
      if (!value) return false;
      auto start = vq::unicode::utf16_to_byte(*value, static_cast<size_t>(r.location));
      auto end = vq::unicode::utf16_to_byte(*value, static_cast<size_t>(r.location + r.length));
      if (!start || !end) return false;
      const gint cs = static_cast<gint>(vq::unicode::byte_to_char(*value, *start));
      const gint ce = static_cast<gint>(vq::unicode::byte_to_char(*value, *end));
      AtspiText* text = atspi_accessible_get_text_iface(a);
      if (!text) return false;
      GError* err = nullptr;
      gboolean ok = r.length == 0 ? atspi_text_set_caret_offset(text, cs, &err)
                                  : (atspi_text_get_n_selections(text, &err) > 0
                                         ? atspi_text_set_selection(text, 0, cs, ce, &err)
                                         : atspi_text_add_selection(text, cs, ce, &err));
      const bool worked = ok && !err;
      drop(err);
      g_object_unref(text);
      return worked;
    });
  }

  AxRead<bool> enabled(const AxElement& e) override {
    return on_ax_thread([=]() -> AxRead<bool> {
      AxRead<bool> out;
      AtspiAccessible* a = acc_of(e);
      if (!a) return out;
      AtspiStateSet* states = atspi_accessible_get_state_set(a);
      if (!states) {
        out.error = AX_ERROR_CANNOT_COMPLETE;
        return out;
      }
      out.value = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) ||
                  atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
      g_object_unref(states);
      return out;
    });
  }

  AxRead<bool> value_settable(const AxElement& e) override {
    return on_ax_thread([=]() -> AxRead<bool> {
      AxRead<bool> out;
      AtspiAccessible* a = acc_of(e);
      if (!a) return out;
      auto role = role_of(a);
      if (!role) {
        out.error = AX_ERROR_CANNOT_COMPLETE;
        return out;
      }
      // A terminal takes typed and pasted text without offering editable text.
      if (*role == ATSPI_ROLE_TERMINAL) {
        out.value = true;
        return out;
      }
      AtspiStateSet* states = atspi_accessible_get_state_set(a);
      const bool editable = states && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
      if (states) g_object_unref(states);
      AtspiEditableText* et = atspi_accessible_get_editable_text_iface(a);
      out.value = editable && et;
      if (et) g_object_unref(et);
      return out;
    });
  }

  void enable_manual_accessibility(std::int32_t) override { (void)set_a11y_enabled(true); }

  bool focused_is_terminal(std::int32_t pid) override {
    return on_ax_thread([=]() -> bool {
      if (!ready()) return false;
      AxElement app = app_of(pid);
      AtspiAccessible* a = acc_of(app);
      if (!a) return false;
      AtspiAccessible* win = active_window(a);
      AtspiAccessible* f = deepest_focused(win ? win : a);
      if (win) g_object_unref(win);
      if (!f) return false;
      GError* err = nullptr;
      const bool terminal = atspi_accessible_get_role(f, &err) == ATSPI_ROLE_TERMINAL && !err;
      drop(err);
      g_object_unref(f);
      return terminal;
    });
  }

 private:
  static bool ready() {
    if (g_ready) return true;
    if (g_failed || !a11y_bus_reachable()) return false;
    const int init = atspi_init();
    if (init != 0 && init != 1) {
      g_failed = true;  // libatspi holds no bus now and would end the process at its next call
      return false;
    }
    atspi_set_timeout(kTimeoutMs, kTimeoutMs);
    g_ready = true;
    return true;
  }

  // A read of the probe's chain: the object (a new reference), or "no value".
  static AxRead<AxElement> found(AtspiAccessible* a) {
    AxRead<AxElement> out;
    if (a)
      out.value = wrap(a);
    else
      out.error = AX_ERROR_NO_VALUE;
    return out;
  }

  // The first answer of `pick` over the desktop's applications (each a borrowed reference).
  static AxElement first_app(const std::function<AxElement(AtspiAccessible*)>& pick) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AxElement found;
    GError* err = nullptr;
    const gint n = atspi_accessible_get_child_count(desktop, &err);
    drop(err);
    for (gint i = 0; i < n && !found; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
      drop(err);
      if (!app) continue;
      found = pick(app);
      g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
  }

  // The application of a process: the desktop's list of applications (which libatspi keeps up to date from
  // the registry's announcements) read against what we know of each one's process, so that only an
  // application not seen before is asked the bus for its process id. An application that left the list
  // leaves what we know with it, so a process that quit is never answered.
  static AxElement app_of(std::int32_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    auto& known = known_apps();
    std::unordered_map<AtspiAccessible*, KnownApp> listed;
    AxElement found;
    GError* err = nullptr;
    const gint n = atspi_accessible_get_child_count(desktop, &err);
    drop(err);
    for (gint i = 0; i < n; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
      drop(err);
      if (!app) continue;
      if (listed.count(app)) {
        g_object_unref(app);
        continue;
      }
      KnownApp entry;
      if (auto it = known.find(app); it != known.end()) {
        entry = std::move(it->second);
        known.erase(it);
        g_object_unref(app);  // the entry holds its own reference
      } else {
        entry.ref.reset(app);
        const guint p = atspi_accessible_get_process_id(app, &err);
        if (!err) entry.pid = static_cast<std::int32_t>(p);
        drop(err);
      }
      if (!found && entry.pid == std::optional<std::int32_t>(pid))
        found = wrap(static_cast<AtspiAccessible*>(g_object_ref(entry.ref.get())));
      listed.emplace(entry.ref.get(), std::move(entry));
    }
    known = std::move(listed);  // what left the list is let go here
    g_object_unref(desktop);
    return found;
  }

  static std::optional<AtspiRole> role_of(AtspiAccessible* a) {
    GError* err = nullptr;
    AtspiRole role = atspi_accessible_get_role(a, &err);
    if (!err) return role;
    drop(err);
    return std::nullopt;
  }

  static bool has_state(AtspiAccessible* a, AtspiStateType s) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    if (!states) return false;
    const bool yes = atspi_state_set_contains(states, s);
    g_object_unref(states);
    return yes;
  }

  // The application's active top-level (a new reference), else nothing.
  static AtspiAccessible* active_window(AtspiAccessible* app) {
    GError* err = nullptr;
    const gint n = atspi_accessible_get_child_count(app, &err);
    drop(err);
    for (gint i = 0; i < n; ++i) {
      AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, &err);
      drop(err);
      if (!w) continue;
      if (has_state(w, ATSPI_STATE_ACTIVE)) return w;
      g_object_unref(w);
    }
    return nullptr;
  }

  // The deepest focused object under `root` (a new reference), else nothing.
  static AtspiAccessible* deepest_focused(AtspiAccessible* root) {
    AtspiAccessible* best = nullptr;
    int best_depth = -1;
    int visited = 0;
    std::function<void(AtspiAccessible*, int)> walk = [&](AtspiAccessible* a, int depth) {
      if (++visited > kMaxVisited || depth > kMaxDepth) return;
      // One read of the states per object: each is a call into the application.
      AtspiStateSet* states = atspi_accessible_get_state_set(a);
      const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
      const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
      if (states) g_object_unref(states);
      if (focused && depth > best_depth) {
        if (best) g_object_unref(best);
        best = static_cast<AtspiAccessible*>(g_object_ref(a));
        best_depth = depth;
      }
      // Hidden parts of the tree hold no focus.
      if (depth > 0 && !showing) return;
      GError* err = nullptr;
      const gint n = atspi_accessible_get_child_count(a, &err);
      drop(err);
      for (gint i = 0; i < n && i < 512; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &err);
        drop(err);
        if (!c) continue;
        walk(c, depth + 1);
        g_object_unref(c);
      }
    };
    walk(root, 0);
    return best;
  }

  static std::optional<std::string> text_of(AtspiAccessible* a) {
    AtspiText* text = atspi_accessible_get_text_iface(a);
    if (!text) return std::nullopt;
    GError* err = nullptr;
    gchar* s = atspi_text_get_text(text, 0, -1, &err);
    g_object_unref(text);
    if (err) {
      drop(err);
      g_free(s);
      return std::nullopt;
    }
    return take_string(s);
  }

  // The text of the first selection; empty with none (a caret only); nothing without a text interface or
  // when a read fails.
  static std::optional<std::string> selected_text_of(AtspiAccessible* a) {
    AtspiText* text = atspi_accessible_get_text_iface(a);
    if (!text) return std::nullopt;
    std::optional<std::string> out;
    GError* err = nullptr;
    const gint n = atspi_text_get_n_selections(text, &err);
    AtspiRange* r = !err && n > 0 ? atspi_text_get_selection(text, 0, &err) : nullptr;
    if (!err && n <= 0) {
      out = std::string();
    } else if (!err && r && r->end_offset <= r->start_offset) {
      out = std::string();
    } else if (!err && r) {
      gchar* s = atspi_text_get_text(text, r->start_offset, r->end_offset, &err);
      if (!err) out = take_string(s);
      if (err) g_free(s);
    }
    if (r) g_free(r);
    drop(err);
    g_object_unref(text);
    return out;
  }

  static std::optional<std::string> attribute(AtspiAccessible* a, const char* key) {
    GError* err = nullptr;
    GHashTable* attrs = atspi_accessible_get_attributes(a, &err);
    drop(err);
    if (!attrs) return std::nullopt;
    std::optional<std::string> out;
    if (auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, key))) out = v;
    g_hash_table_unref(attrs);
    return out;
  }

  static std::string ax_role(AtspiAccessible* a, AtspiRole role) {
    switch (role) {
      case ATSPI_ROLE_PASSWORD_TEXT:
        return "AXSecureTextField";
      case ATSPI_ROLE_ENTRY:
        return "AXTextField";
      case ATSPI_ROLE_TERMINAL:
        return "AXTextArea";
      case ATSPI_ROLE_TEXT:
      case ATSPI_ROLE_PARAGRAPH:
        return has_state(a, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
      case ATSPI_ROLE_COMBO_BOX:
        return "AXComboBox";
      case ATSPI_ROLE_DOCUMENT_WEB:
        return "AXWebArea";
      case ATSPI_ROLE_FRAME:
      case ATSPI_ROLE_WINDOW:
      case ATSPI_ROLE_DIALOG:
        return "AXWindow";
      case ATSPI_ROLE_APPLICATION:
        return "AXApplication";
      default:
        return "AXGroup";
    }
  }

  // The UTF-16 offset of a character offset.
  static std::int64_t utf16_at(const std::string& value, gint chars) {
    const size_t byte = vq::unicode::char_to_byte(value, static_cast<size_t>(chars < 0 ? 0 : chars));
    return static_cast<std::int64_t>(vq::unicode::byte_to_utf16(value, byte));
  }
};

}  // namespace

std::unique_ptr<LinuxAccessibility> make_linux_accessibility() { return std::make_unique<LinuxAx>(); }

}  // namespace platform
