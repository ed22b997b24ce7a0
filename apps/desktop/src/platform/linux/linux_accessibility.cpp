#include "platform/linux/linux_accessibility.hpp"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "platform/linux/a11y_bus.hpp"
#include "platform/linux/glib/glib_owners.hpp"
#include "voxquill/unicode.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Each D-Bus call ends at this time-out; a whole read (several calls) ends at kReadBound.
constexpr std::chrono::milliseconds kCallTimeout{1000};
constexpr std::chrono::milliseconds kReadBound{2000};
constexpr int kMaxDepth = 40;
constexpr int kMaxVisited = 4000;
constexpr int kMaxChildren = 512;

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";

using VariantPtr = vq::COwner<GVariant, g_variant_unref>;

// An object on the accessibility bus: the connection that serves it and its path.
struct Ref {
  std::string bus;
  std::string path;
  bool operator==(const Ref&) const = default;
};

struct Node final : AxNode {
  explicit Node(Ref r) : ref(std::move(r)) {}
  Ref ref;
};

const Ref* ref_of(const AxElement& e) {
  auto* n = dynamic_cast<const Node*>(e.get());
  return n ? &n->ref : nullptr;
}

AxElement wrap(std::optional<Ref> r) {
  if (!r) return nullptr;
  return std::make_shared<Node>(std::move(*r));
}

// The end of the read under way on this thread: every call of a read shares its bound.
thread_local std::optional<Clock::time_point> t_read_end;
// Set once a read found no accessibility bus: its further calls do not look again.
thread_local bool t_no_bus = false;

struct ReadScope {
  ReadScope() : outer(t_read_end.has_value()) {
    if (!outer) t_read_end = Clock::now() + kReadBound;
  }
  ~ReadScope() {
    if (outer) return;
    t_read_end.reset();
    t_no_bus = false;
  }
  bool outer;
};

// The process's own connection to the accessibility bus, apart from the one GTK's accessibility bridge
// uses: its messages are read and written on GDBus's worker thread, and a blocking call waits on its
// caller's thread only, so no main context (GTK's or another) ever waits for an application.
class Bus {
 public:
  // The connection, made (again) when there is none or it closed; nothing without an accessibility bus.
  glib::ObjectPtr<GDBusConnection> get() {
    std::lock_guard lock(mu_);
    if (conn_ && !g_dbus_connection_is_closed(conn_.get()))
      return glib::ObjectPtr<GDBusConnection>(static_cast<GDBusConnection*>(g_object_ref(conn_.get())));
    conn_.reset();
    auto address = a11y_bus_address();
    if (!address) return {};
    GError* raw = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    glib::ErrorPtr error(raw);
    if (!c) return {};
    g_dbus_connection_set_exit_on_close(c, FALSE);
    conn_.reset(c);
    return glib::ObjectPtr<GDBusConnection>(static_cast<GDBusConnection*>(g_object_ref(c)));
  }

 private:
  std::mutex mu_;
  glib::ObjectPtr<GDBusConnection> conn_;
};

Bus& bus() {
  static auto* b = new Bus();  // outlives every caller
  return *b;
}

// One call, within its own time-out and what is left of the read's bound; nothing when it failed or the
// bound has passed.
VariantPtr call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                GVariant* args, const char* reply_type) {
  if (t_no_bus) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return {};
  }
  auto c = bus().get();
  if (!c && t_read_end) t_no_bus = true;
  auto timeout = kCallTimeout;
  if (t_read_end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t_read_end - Clock::now());
    if (left.count() <= 0) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return {};
    }
    timeout = std::min(timeout, left);
  }
  if (!c) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return {};
  }
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c.get(), dest.c_str(), path.c_str(), iface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<int>(timeout.count()), nullptr, &raw);
  glib::ErrorPtr error(raw);
  return VariantPtr(reply);
}

VariantPtr call(const Ref& r, const char* iface, const char* method, GVariant* args, const char* reply_type) {
  return call(r.bus, r.path, iface, method, args, reply_type);
}

// A property of an object's interface, unboxed.
VariantPtr property(const Ref& r, const char* iface, const char* name) {
  auto v = call(r, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)");
  if (!v) return {};
  GVariant* inner = nullptr;
  g_variant_get(v.get(), "(v)", &inner);
  return VariantPtr(inner);
}

std::optional<Ref> ref_from(GVariant* so) {
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  g_variant_get(so, "(&s&o)", &name, &path);
  if (!name || !path || !*name || std::string_view(path) == kNullPath) return std::nullopt;
  return Ref{name, path};
}

std::vector<Ref> children_of(const Ref& r) {
  std::vector<Ref> out;
  auto v = call(r, kAccessible, "GetChildren", nullptr, "(a(so))");
  if (!v) return out;
  GVariant* list = g_variant_get_child_value(v.get(), 0);
  const gsize n = std::min<gsize>(g_variant_n_children(list), kMaxChildren);
  for (gsize i = 0; i < n; ++i) {
    GVariant* child = g_variant_get_child_value(list, i);
    if (auto c = ref_from(child)) out.push_back(std::move(*c));
    g_variant_unref(child);
  }
  g_variant_unref(list);
  return out;
}

// The object's states as AT-SPI's two words of bits; nothing when it did not answer.
std::optional<std::uint64_t> states_of(const Ref& r) {
  auto v = call(r, kAccessible, "GetState", nullptr, "(au)");
  if (!v) return std::nullopt;
  GVariant* list = g_variant_get_child_value(v.get(), 0);
  std::uint64_t bits = 0;
  const gsize n = std::min<gsize>(g_variant_n_children(list), 2);
  for (gsize i = 0; i < n; ++i) {
    GVariant* word = g_variant_get_child_value(list, i);
    bits |= static_cast<std::uint64_t>(g_variant_get_uint32(word)) << (32 * i);
    g_variant_unref(word);
  }
  g_variant_unref(list);
  return bits;
}

bool has(std::uint64_t states, AtspiStateType s) { return (states >> static_cast<unsigned>(s)) & 1U; }

bool has_state(const Ref& r, AtspiStateType s) {
  auto st = states_of(r);
  return st && has(*st, s);
}

std::optional<AtspiRole> role_of(const Ref& r) {
  auto v = call(r, kAccessible, "GetRole", nullptr, "(u)");
  if (!v) return std::nullopt;
  guint32 role = 0;
  g_variant_get(v.get(), "(u)", &role);
  return static_cast<AtspiRole>(role);
}

bool has_interface(const Ref& r, const char* iface) {
  auto v = call(r, kAccessible, "GetInterfaces", nullptr, "(as)");
  if (!v) return false;
  GVariant* list = g_variant_get_child_value(v.get(), 0);
  bool found = false;
  const gsize n = g_variant_n_children(list);
  for (gsize i = 0; i < n && !found; ++i) {
    const gchar* s = nullptr;
    g_variant_get_child(list, i, "&s", &s);
    found = s && std::string_view(s) == iface;
  }
  g_variant_unref(list);
  return found;
}

std::optional<std::string> attribute(const Ref& r, const char* key) {
  auto v = call(r, kAccessible, "GetAttributes", nullptr, "(a{ss})");
  if (!v) return std::nullopt;
  GVariant* dict = g_variant_get_child_value(v.get(), 0);
  std::optional<std::string> out;
  const gchar* value = nullptr;
  if (g_variant_lookup(dict, key, "&s", &value) && value) out = value;
  g_variant_unref(dict);
  return out;
}

std::optional<std::int32_t> connection_pid(const std::string& name) {
  auto v = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
  if (!v) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(v.get(), "(u)", &pid);
  return static_cast<std::int32_t>(pid);
}

std::optional<std::string> text_of(const Ref& r) {
  if (!has_interface(r, kText)) return std::nullopt;
  auto v = call(r, kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)");
  if (!v) return std::nullopt;
  const gchar* s = nullptr;
  g_variant_get(v.get(), "(&s)", &s);
  return std::string(s ? s : "");
}

std::optional<gint> n_selections(const Ref& r) {
  auto v = call(r, kText, "GetNSelections", nullptr, "(i)");
  if (!v) return std::nullopt;
  gint n = 0;
  g_variant_get(v.get(), "(i)", &n);
  return n;
}

std::optional<std::pair<gint, gint>> selection(const Ref& r, gint i) {
  auto v = call(r, kText, "GetSelection", g_variant_new("(i)", i), "(ii)");
  if (!v) return std::nullopt;
  gint s = 0, e = 0;
  g_variant_get(v.get(), "(ii)", &s, &e);
  return std::pair{s, e};
}

bool answered_true(VariantPtr v) {
  if (!v) return false;
  gboolean ok = FALSE;
  g_variant_get(v.get(), "(b)", &ok);
  return ok;
}

// The text of the first selection; empty with none (a caret only); nothing without a text interface or when
// a read fails.
std::optional<std::string> selected_text_of(const Ref& r) {
  if (!has_interface(r, kText)) return std::nullopt;
  auto n = n_selections(r);
  if (!n) return std::nullopt;
  if (*n <= 0) return std::string();
  auto sel = selection(r, 0);
  if (!sel) return std::nullopt;
  if (sel->second <= sel->first) return std::string();
  auto v = call(r, kText, "GetText", g_variant_new("(ii)", sel->first, sel->second), "(s)");
  if (!v) return std::nullopt;
  const gchar* s = nullptr;
  g_variant_get(v.get(), "(&s)", &s);
  return std::string(s ? s : "");
}

// The application's active top-level, else nothing.
std::optional<Ref> active_window(const Ref& app) {
  for (const auto& w : children_of(app))
    if (has_state(w, ATSPI_STATE_ACTIVE)) return w;
  return std::nullopt;
}

// The deepest focused object under `root`, else nothing.
std::optional<Ref> deepest_focused(const Ref& root) {
  std::optional<Ref> best;
  int best_depth = -1;
  int visited = 0;
  std::function<void(const Ref&, int)> walk = [&](const Ref& a, int depth) {
    if (++visited > kMaxVisited || depth > kMaxDepth) return;
    auto states = states_of(a);
    if (!states) return;
    if (has(*states, ATSPI_STATE_FOCUSED) && depth > best_depth) {
      best = a;
      best_depth = depth;
    }
    // Hidden parts of the tree hold no focus.
    if (depth > 0 && !has(*states, ATSPI_STATE_SHOWING)) return;
    for (const auto& c : children_of(a)) walk(c, depth + 1);
  };
  walk(root, 0);
  return best;
}

// The applications last seen on the registry's list: their process ids by connection name.
class KnownApps {
 public:
  // The application of a process: the registry's list read against the process ids already learnt, so that
  // only an application not seen before is asked about; one that left the list is forgotten.
  std::optional<Ref> of(std::int32_t pid) {
    const auto apps = children_of(Ref{kRegistry, kRootPath});
    std::unordered_map<std::string, std::optional<std::int32_t>> listed;
    std::optional<Ref> found;
    for (const auto& app : apps) {
      std::optional<std::int32_t> p;
      {
        std::lock_guard lock(mu_);
        if (auto it = pids_.find(app.bus); it != pids_.end()) p = it->second;
      }
      if (!p) p = connection_pid(app.bus);
      listed[app.bus] = p;
      if (!found && p == std::optional<std::int32_t>(pid)) found = app;
    }
    std::lock_guard lock(mu_);
    pids_.clear();
    for (auto& [name, p] : listed)
      if (p) pids_[name] = *p;
    return found;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::int32_t> pids_;
};

KnownApps& known_apps() {
  static auto* k = new KnownApps();  // outlives every caller
  return *k;
}

std::string ax_role(const Ref& r, AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXSecureTextField";
    case ATSPI_ROLE_ENTRY:
      return "AXTextField";
    case ATSPI_ROLE_TERMINAL:
      return "AXTextArea";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
      return has_state(r, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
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
std::int64_t utf16_at(const std::string& value, gint chars) {
  const size_t byte = vq::unicode::char_to_byte(value, static_cast<size_t>(chars < 0 ? 0 : chars));
  return static_cast<std::int64_t>(vq::unicode::byte_to_utf16(value, byte));
}

AxRead<AxElement> found_or_no_value(std::optional<Ref> r) {
  AxRead<AxElement> out;
  if (r)
    out.value = wrap(std::move(r));
  else
    out.error = AX_ERROR_NO_VALUE;
  return out;
}

class LinuxAx final : public LinuxAccessibility {
 public:
  AxElement application(std::int32_t pid) override {
    ReadScope read;
    return wrap(known_apps().of(pid));
  }
  AxElement application_untimed(std::int32_t pid) override { return application(pid); }

  AxElement system_focus() override {
    ReadScope read;
    for (const auto& app : children_of(Ref{kRegistry, kRootPath})) {
      auto win = active_window(app);
      if (!win) continue;
      if (auto f = deepest_focused(*win)) return wrap(std::move(f));
    }
    return nullptr;
  }

  AxElement focused_of(const AxElement& app) override {
    ReadScope read;
    const Ref* a = ref_of(app);
    if (!a) return nullptr;
    if (auto win = active_window(*a))
      if (auto f = deepest_focused(*win)) return wrap(std::move(f));
    return wrap(deepest_focused(*a));
  }

  AxRead<AxElement> focused_window(const AxElement& app) override {
    ReadScope read;
    const Ref* a = ref_of(app);
    return found_or_no_value(a ? active_window(*a) : std::nullopt);
  }

  AxRead<AxElement> focused_in_window(const AxElement& window) override {
    ReadScope read;
    const Ref* w = ref_of(window);
    return found_or_no_value(w ? deepest_focused(*w) : std::nullopt);
  }

  std::optional<std::int32_t> pid_of(const AxElement& e) override {
    ReadScope read;
    const Ref* r = ref_of(e);
    if (!r) return std::nullopt;
    return connection_pid(r->bus);
  }

  bool same(const AxElement& x, const AxElement& y) override {
    const Ref* a = ref_of(x);
    const Ref* b = ref_of(y);
    return a && b && *a == *b;
  }

  AxRead<std::string> string_attribute(const AxElement& e, std::string_view name) override {
    ReadScope read;
    AxRead<std::string> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    if (name == "AXRole") {
      auto role = role_of(*r);
      if (!role) {
        out.error = AX_ERROR_CANNOT_COMPLETE;
        return out;
      }
      out.value = ax_role(*r, *role);
    } else if (name == "AXSubrole") {
      if (role_of(*r) == std::optional<AtspiRole>(ATSPI_ROLE_TERMINAL)) out.value = "AXTerminal";
    } else if (name == "AXValue") {
      out.value = text_of(*r);
      if (!out.value) out.error = AX_ERROR_NO_VALUE;
    } else if (name == "AXSelectedText") {
      out.value = selected_text_of(*r);
      if (!out.value) out.error = AX_ERROR_NO_VALUE;
    } else if (name == "AXPlaceholderValue") {
      out.value = attribute(*r, "placeholder-text");
    } else if (name == "AXURL") {
      out.value = attribute(*r, "URI");
      if (!out.value) out.value = attribute(*r, "DocURL");
    }
    return out;
  }

  std::vector<std::string> class_list(const AxElement& e) override {
    ReadScope read;
    std::vector<std::string> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    if (auto cls = attribute(*r, "class")) {
      std::stringstream ss(*cls);
      for (std::string c; ss >> c;) out.push_back(c);
    }
    return out;
  }

  std::vector<AxElement> children(const AxElement& e) override {
    ReadScope read;
    std::vector<AxElement> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    for (auto& c : children_of(*r)) out.push_back(wrap(std::move(c)));
    return out;
  }

  AxElement parent(const AxElement& e) override {
    ReadScope read;
    const Ref* r = ref_of(e);
    if (!r) return nullptr;
    auto v = property(*r, kAccessible, "Parent");
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(so)"))) return nullptr;
    return wrap(ref_from(v.get()));
  }

  std::optional<AxRange> selected_range(const AxElement& e) override {
    ReadScope read;
    const Ref* r = ref_of(e);
    if (!r) return std::nullopt;
    auto value = text_of(*r);
    if (!value) return std::nullopt;
    auto caret = property(*r, kText, "CaretOffset");
    if (!caret || !g_variant_is_of_type(caret.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    gint start = g_variant_get_int32(caret.get()), end = start;
    if (auto n = n_selections(*r); n && *n > 0) {
      if (auto sel = selection(*r, 0); sel && sel->second > sel->first) {
        start = sel->first;
        end = sel->second;
      }
    }
    const auto s = utf16_at(*value, start), f = utf16_at(*value, end);
    return AxRange{s, f - s};
  }

  bool set_selected_range(const AxElement& e, AxRange range) override {
    ReadScope read;
    const Ref* r = ref_of(e);
    if (!r || range.location < 0 || range.length < 0) return false;
    auto value = text_of(*r);
    if (!value) return false;
    auto start = vq::unicode::utf16_to_byte(*value, static_cast<size_t>(range.location));
    auto end = vq::unicode::utf16_to_byte(*value, static_cast<size_t>(range.location + range.length));
    if (!start || !end) return false;
    const gint cs = static_cast<gint>(vq::unicode::byte_to_char(*value, *start));
    const gint ce = static_cast<gint>(vq::unicode::byte_to_char(*value, *end));
    if (range.length == 0)
      return answered_true(call(*r, kText, "SetCaretOffset", g_variant_new("(i)", cs), "(b)"));
    auto n = n_selections(*r);
    if (!n) return false;
    if (*n > 0)
      return answered_true(call(*r, kText, "SetSelection", g_variant_new("(iii)", 0, cs, ce), "(b)"));
    return answered_true(call(*r, kText, "AddSelection", g_variant_new("(ii)", cs, ce), "(b)"));
  }

  AxRead<bool> enabled(const AxElement& e) override {
    ReadScope read;
    AxRead<bool> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    auto states = states_of(*r);
    if (!states) {
      out.error = AX_ERROR_CANNOT_COMPLETE;
      return out;
    }
    out.value = has(*states, ATSPI_STATE_ENABLED) || has(*states, ATSPI_STATE_SENSITIVE);
    return out;
  }

  AxRead<bool> value_settable(const AxElement& e) override {
    ReadScope read;
    AxRead<bool> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    auto role = role_of(*r);
    if (!role) {
      out.error = AX_ERROR_CANNOT_COMPLETE;
      return out;
    }
    // A terminal takes typed and pasted text without offering editable text.
    if (*role == ATSPI_ROLE_TERMINAL) {
      out.value = true;
      return out;
    }
    out.value = has_state(*r, ATSPI_STATE_EDITABLE) && has_interface(*r, kEditableText);
    return out;
  }

  void enable_manual_accessibility(std::int32_t) override { (void)set_a11y_enabled(true); }

  bool focused_is_terminal(std::int32_t pid) override {
    ReadScope read;
    auto app = known_apps().of(pid);
    if (!app) return false;
    auto win = active_window(*app);
    auto f = deepest_focused(win ? *win : *app);
    return f && role_of(*f) == std::optional<AtspiRole>(ATSPI_ROLE_TERMINAL);
  }
};

}  // namespace

std::unique_ptr<LinuxAccessibility> make_linux_accessibility() { return std::make_unique<LinuxAx>(); }

}  // namespace platform
