#include "input/ax_text/ax_text.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "input/ax_text/ax_text_testing.hpp"
#include "voxquill/unicode.hpp"

namespace ax_text {

namespace {
std::mutex g_woken_mu;
std::set<std::int32_t>& woken() {
  static std::set<std::int32_t> s;
  return s;
}

// How far up a field's ancestors the web area is looked for.
constexpr int MAX_ANCESTORS = 40;

bool readable_role(platform::Accessibility& ax, const platform::AxElement& e) {
  auto role = ax.string_attribute(e, "AXRole").value;
  if (!role) return false;
  if (role->find("Secure") != std::string::npos) return false;
  auto sub = ax.string_attribute(e, "AXSubrole").value;
  return !(sub && sub->find("Secure") != std::string::npos);
}

bool has_class(const std::vector<std::string>& classes, std::string_view name) {
  return std::find(classes.begin(), classes.end(), name) != classes.end();
}
}  // namespace

Element::Element(platform::Accessibility& ax, platform::AxElement ref)
    : ax_(&ax), ref_(std::move(ref)), readable_(readable_role(ax, ref_)) {}

bool Element::same(const Element& other) const { return ax_->same(ref_, other.ref_); }

std::optional<std::string> Element::string_attribute(std::string_view name) const {
  return ax_->string_attribute(ref_, name).value;
}

bool Element::has_readable_role() const { return readable_role(*ax_, ref_); }

std::optional<std::string> Element::read_text_again() const {
  if (!readable_ || !has_readable_role()) return std::nullopt;
  return string_attribute("AXValue");
}

std::optional<std::string> Element::value() const {
  if (!readable_) return std::nullopt;
  return string_attribute("AXValue");
}

namespace {
std::optional<AxRange> non_negative(std::optional<AxRange> r) {
  if (!r || r->location < 0 || r->length < 0) return std::nullopt;
  return r;
}
}  // namespace

std::optional<AxRange> Element::selection() const {
  if (!readable_) return std::nullopt;
  return non_negative(ax_->selected_range(ref_));
}

platform::AxTextState Element::text_state() const {
  if (!readable_) return {};
  auto state = ax_->text_state(ref_);
  state.selection = non_negative(state.selection);
  return state;
}

bool Element::select(std::int64_t location, std::int64_t length) const {
  if (!readable_) return false;
  return ax_->set_selected_range(ref_, {location, length});
}

bool Element::shows_placeholder(std::string_view value) const {
  if (!readable_) return false;
  if (auto ph = string_attribute("AXPlaceholderValue")) {
    auto p = vq::unicode::trim(*ph);
    if (!p.empty() && p == vq::unicode::trim(value)) return true;
  }
  if (has_class(ax_->class_list(ref_), "ql-blank")) return true;
  auto kids = ax_->children(ref_);
  if (!kids.empty()) return has_class(ax_->class_list(kids.front()), "is-editor-empty");
  return false;
}

std::optional<std::string> Element::web_host() const {
  if (!readable_) return std::nullopt;
  platform::AxElement at = ref_;
  for (int i = 0; i <= MAX_ANCESTORS && at; ++i) {
    if (ax_->string_attribute(at, "AXRole").value == std::optional<std::string>("AXWebArea")) {
      auto url = ax_->string_attribute(at, "AXURL").value;
      if (!url) return std::nullopt;
      return url_host(*url);
    }
    at = ax_->parent(at);
  }
  return std::nullopt;
}

std::optional<std::int32_t> Element::pid() const { return ax_->pid_of(ref_); }

std::vector<Element> Element::fields_inside(size_t limit) const {
  std::vector<Element> out;
  for (auto& f : ax_->text_fields_in(ref_, limit)) out.emplace_back(*ax_, std::move(f));
  return out;
}

bool Element::focus_stands_for(const Element& field) const {
  if (same(field)) return true;
  if (string_attribute("AXRole") != std::optional<std::string>("AXWebArea") || selection()) return false;
  platform::AxElement at = ax_->parent(field.ref_);
  for (int i = 0; i < MAX_ANCESTORS && at; ++i) {
    if (ax_->same(at, ref_)) return true;
    at = ax_->parent(at);
  }
  return false;
}

std::optional<Element> focused_element_in(const desktop::Desktop& d, std::int32_t pid) {
  return focused_element_in(d, pid, d.ax.application(pid));
}

std::optional<Element> focused_element_in(const desktop::Desktop& d, std::int32_t pid,
                                          const platform::AxElement& app) {
  // The application itself first: the desktop-wide focus means asking every application (the Linux role
  // walks each one's active window), where one with a large tree or one that hangs would slow every lookup
  // in another. The desktop-wide focus is asked only when the application names none of its own.
  if (app) {
    if (auto f = d.ax.focused_of(app)) return Element(d.ax, f);
  }
  if (auto sys = d.ax.system_focus(); sys && d.ax.pid_of(sys) == pid) return Element(d.ax, sys);
  return std::nullopt;
}

std::optional<Element> focused_element(const desktop::Desktop& d, std::int32_t pid) {
  if (auto sys = d.ax.system_focus()) return Element(d.ax, sys);
  auto app = d.ax.application(pid);
  if (!app) return std::nullopt;
  auto f = d.ax.focused_of(app);
  if (!f) return std::nullopt;
  return Element(d.ax, f);
}

bool wake(const desktop::Desktop& d, std::int32_t pid, bool* switched_on) {
  if (switched_on) *switched_on = false;
  {
    std::lock_guard lock(g_woken_mu);
    if (!woken().insert(pid).second) return false;
  }
  const bool on_now = d.ax.enable_manual_accessibility(pid);
  if (switched_on) *switched_on = on_now;
  return true;
}

void forget_woken_for_tests() {
  std::lock_guard lock(g_woken_mu);
  woken().clear();
}

std::optional<std::string> url_host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty()) return std::nullopt;
  std::string out(rest);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace ax_text
