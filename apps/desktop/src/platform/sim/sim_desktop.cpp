#include "platform/sim/sim_desktop.hpp"

#include <algorithm>
#include <chrono>

#include "voxquill/unicode.hpp"

namespace platform {

using namespace std::chrono_literals;

// A handle names an element of one application (node -1: the application element itself).
struct SimDesktop::Handle final : AxNode {
  int node = -1;
  std::int32_t pid = 0;
  bool timed = true;
};

namespace {
const SimDesktop::Handle* handle(const AxElement& e) {
  return dynamic_cast<const SimDesktop::Handle*>(e.get());
}

std::string insert_text(const std::string& value, const AxRange& sel, std::string_view text, AxRange* caret) {
  auto start =
      vq::unicode::utf16_to_byte(value, static_cast<size_t>(std::max<std::int64_t>(0, sel.location)));
  auto end = vq::unicode::utf16_to_byte(
      value, static_cast<size_t>(std::max<std::int64_t>(0, sel.location + sel.length)));
  if (!start || !end || *end < *start) {
    start = value.size();
    end = value.size();
  }
  std::string out = value.substr(0, *start) + std::string(text) + value.substr(*end);
  *caret = AxRange{static_cast<std::int64_t>(vq::unicode::byte_to_utf16(out, *start + text.size())), 0};
  return out;
}
}  // namespace

SimDesktop::SimDesktop(runtime::Clock& clock) : clock_(clock) {}

// ---- control surface --------------------------------------------------------------------------------

void SimDesktop::add_app(App app) {
  std::lock_guard lock(mu_);
  apps_[app.pid] = std::move(app);
}

void SimDesktop::set_frontmost(std::optional<std::int32_t> pid) {
  std::lock_guard lock(mu_);
  frontmost_ = pid;
}

void SimDesktop::quit(std::int32_t pid) {
  std::lock_guard lock(mu_);
  if (auto it = apps_.find(pid); it != apps_.end()) it->second.running = false;
  if (frontmost_ == pid) frontmost_.reset();
}

void SimDesktop::relaunch(std::int32_t pid) {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  if (it == apps_.end()) return;
  it->second.running = true;
  it->second.launch_time += 1000.5;
  focus_.erase(pid);
  keys_to_.erase(pid);
}

void SimDesktop::set_app(std::int32_t pid, const std::function<void(App&)>& change) {
  std::lock_guard lock(mu_);
  if (auto it = apps_.find(pid); it != apps_.end()) change(it->second);
}

std::optional<SimDesktop::App> SimDesktop::app(std::int32_t pid) const {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  if (it == apps_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::int32_t> SimDesktop::activations() const {
  std::lock_guard lock(mu_);
  return activations_;
}

int SimDesktop::add_node(Node node) {
  std::lock_guard lock(mu_);
  nodes_.push_back(std::move(node));
  return static_cast<int>(nodes_.size()) - 1;
}

void SimDesktop::change_node(int id, const std::function<void(Node&)>& change) {
  Lock lock(mu_);
  apply_due(lock);
  change(nodes_.at(static_cast<size_t>(id)));
}

SimDesktop::Node SimDesktop::node(int id) const {
  Lock lock(mu_);
  const_cast<SimDesktop*>(this)->apply_due(lock);
  return nodes_.at(static_cast<size_t>(id));
}

void SimDesktop::focus(std::int32_t pid, std::optional<int> node) {
  std::lock_guard lock(mu_);
  if (node)
    focus_[pid] = *node;
  else
    focus_.erase(pid);
}

void SimDesktop::keys_to(std::int32_t pid, std::optional<int> node) {
  std::lock_guard lock(mu_);
  if (node)
    keys_to_[pid] = *node;
  else
    keys_to_.erase(pid);
}

void SimDesktop::set_system_focus(std::optional<int> node) {
  std::lock_guard lock(mu_);
  system_focus_ = node;
}

void SimDesktop::fail_attribute(int id, const std::string& name, int error) {
  std::lock_guard lock(mu_);
  failing_[{id, name}] = error;
}

void SimDesktop::hang(int id, bool hung) {
  {
    std::lock_guard lock(mu_);
    if (hung)
      hung_.insert(id);
    else
      hung_.erase(id);
  }
  cv_.notify_all();
}

void SimDesktop::outage(int id, runtime::TimePoint from, runtime::TimePoint until, bool hangs) {
  std::lock_guard lock(mu_);
  outages_.emplace(id, Outage{from, until, hangs});
}

std::vector<std::int32_t> SimDesktop::manual_accessibility() const {
  std::lock_guard lock(mu_);
  return manual_;
}

int SimDesktop::id_of(const AxElement& e) const {
  const Handle* h = handle(e);
  return h ? h->node : -1;
}

std::vector<PasteboardItem> SimDesktop::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

void SimDesktop::foreign_write(std::vector<PasteboardItem> items) {
  Lock lock(mu_);
  apply_due(lock);
  items_ = std::move(items);
  ++change_count_;
}

void SimDesktop::foreign_write_after_next_write(std::vector<PasteboardItem> items) {
  std::lock_guard lock(mu_);
  foreign_after_write_ = std::move(items);
}

void SimDesktop::set_pasteboard_available(bool available) {
  std::lock_guard lock(mu_);
  pasteboard_available_ = available;
}

void SimDesktop::fail_pasteboard_writes(bool fail) {
  std::lock_guard lock(mu_);
  fail_writes_ = fail;
}

bool SimDesktop::handed_over() const {
  std::lock_guard lock(mu_);
  return handed_over_;
}

std::vector<SimDesktop::Posted> SimDesktop::posted() const {
  std::lock_guard lock(mu_);
  return posted_;
}

void SimDesktop::refuse_posts(bool refuse) {
  std::lock_guard lock(mu_);
  refuse_posts_ = refuse;
}

// ---- workspace ----------------------------------------------------------------------------------------

std::optional<AppInfo> SimDesktop::frontmost() {
  std::lock_guard lock(mu_);
  if (!frontmost_) return std::nullopt;
  auto it = apps_.find(*frontmost_);
  if (it == apps_.end() || !it->second.running) return std::nullopt;
  return AppInfo{it->second.pid, it->second.name, it->second.bundle_id};
}

std::optional<LaunchTime> SimDesktop::launch_time(std::int32_t pid) {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  if (it == apps_.end() || !it->second.running) return std::nullopt;
  return it->second.launch_time;
}

bool SimDesktop::is_running(std::int32_t pid) {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  return it != apps_.end() && it->second.running;
}

bool SimDesktop::activate(std::int32_t pid) {
  std::lock_guard lock(mu_);
  activations_.push_back(pid);
  auto it = apps_.find(pid);
  if (it == apps_.end() || !it->second.running || it->second.refuses_activation) return false;
  frontmost_ = pid;
  return true;
}

// ---- pasteboard ---------------------------------------------------------------------------------------

std::optional<std::int64_t> SimDesktop::change_count() {
  std::lock_guard lock(mu_);
  if (!pasteboard_available_) return std::nullopt;
  return change_count_;
}

std::optional<std::string> SimDesktop::read_text() { return read_type(TEXT_TYPE); }

std::int64_t SimDesktop::bump_write(Lock& lock, std::vector<PasteboardItem> items) {
  apply_due(lock);  // a late paste that fell due before this write read what was there then
  items_ = std::move(items);
  std::int64_t ours = ++change_count_;
  if (foreign_after_write_) {
    items_ = std::move(*foreign_after_write_);
    foreign_after_write_.reset();
    ++change_count_;
  }
  return ours;
}

vq::Result<std::int64_t> SimDesktop::write_text(std::string_view text) {
  PasteboardItem item{std::string(TEXT_TYPE), std::string(text)};
  return write_items(std::span<const PasteboardItem>(&item, 1));
}

std::optional<std::vector<std::string>> SimDesktop::types() {
  std::lock_guard lock(mu_);
  if (!pasteboard_available_) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& i : items_) out.push_back(i.type);
  return out;
}

std::optional<std::string> SimDesktop::read_type(std::string_view type) { return read_type_within(type, 1s); }

std::optional<std::string> SimDesktop::read_text_within(std::chrono::milliseconds within) {
  return read_type_within(TEXT_TYPE, within);
}

// A silent type keeps its reader waiting as the Linux backend does: 1 s, or the reader's bound when shorter.
std::optional<std::string> SimDesktop::read_type_within(std::string_view type,
                                                        std::chrono::milliseconds within) {
  Lock lock(mu_);
  if (!pasteboard_available_) return std::nullopt;
  if (silent_types_.count(std::string(type)) != 0) {
    const auto deadline = clock_.now() + std::min<std::chrono::milliseconds>(1s, within);
    lock.unlock();
    std::mutex wait_mu;
    std::condition_variable wait_cv;
    std::unique_lock wl(wait_mu);
    clock_.wait_until(wl, wait_cv, deadline, [] { return false; });
    return std::nullopt;
  }
  for (const auto& i : items_)
    if (i.type == type) return i.bytes;
  return std::nullopt;
}

vq::Result<std::int64_t> SimDesktop::write_items(std::span<const PasteboardItem> items) {
  Lock lock(mu_);
  if (!pasteboard_available_) return vq::fail("no general pasteboard");
  if (fail_writes_) {
    items_.clear();
    ++change_count_;
    return vq::fail("pasteboard write failed");
  }
  return bump_write(lock, std::vector<PasteboardItem>(items.begin(), items.end()));
}

void SimDesktop::silence_pasteboard_types(std::set<std::string> types) {
  std::lock_guard lock(mu_);
  silent_types_ = std::move(types);
}

std::optional<std::string> SimDesktop::primary() const {
  std::lock_guard lock(mu_);
  return primary_;
}

void SimDesktop::foreign_select(std::optional<std::string> text) {
  Lock lock(mu_);
  apply_due(lock);
  primary_ = std::move(text);
  primary_ours_ = false;
}

void SimDesktop::mute_primary_owner(bool mute) {
  std::lock_guard lock(mu_);
  primary_owner_mute_ = mute;
}

std::optional<std::string> SimDesktop::read_primary_text() { return read_primary().text; }

Pasteboard::PrimaryRead SimDesktop::read_primary() {
  Lock lock(mu_);
  if (!primary_owner_mute_ || primary_ours_ || !primary_) return {true, primary_};
  const auto deadline = clock_.now() + 300ms;
  lock.unlock();
  std::mutex wait_mu;
  std::condition_variable wait_cv;
  std::unique_lock wl(wait_mu);
  clock_.wait_until(wl, wait_cv, deadline, [] { return false; });
  return {false, std::nullopt};
}

vq::Result<void> SimDesktop::write_primary_text(std::optional<std::string_view> text) {
  Lock lock(mu_);
  apply_due(lock);
  if (!text) {
    if (primary_ours_) primary_.reset();
    primary_ours_ = false;
    return {};
  }
  primary_ = std::string(*text);
  primary_ours_ = true;
  return {};
}

bool SimDesktop::primary_is_ours() {
  std::lock_guard lock(mu_);
  return primary_ours_;
}

void SimDesktop::hand_over_at_exit() {
  std::lock_guard lock(mu_);
  handed_over_ = true;
}

// ---- keys ---------------------------------------------------------------------------------------------

std::optional<int> SimDesktop::focused_node(const Lock& lock, std::int32_t pid) const {
  auto it = focus_.find(pid);
  if (it == focus_.end()) return std::nullopt;
  // A focus not in the tree yet is named on its nearest ancestor that is.
  int n = it->second;
  while (!shown(lock, nodes_.at(static_cast<size_t>(n)))) {
    n = nodes_.at(static_cast<size_t>(n)).parent;
    if (n < 0) return std::nullopt;
  }
  return n;
}

void SimDesktop::apply_due(const Lock&) {
  const auto now = clock_.now();
  auto due =
      std::stable_partition(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.due > now; });
  for (auto it = due; it != pending_.end(); ++it) {
    Node& n = nodes_.at(static_cast<size_t>(it->node));
    if (!n.value) continue;
    paste_into(n, paste_source(it->primary));
  }
  pending_.erase(due, pending_.end());
}

std::string SimDesktop::paste_source(bool primary) const {
  if (primary) return primary_.value_or("");
  std::string text;
  for (const auto& i : items_)
    if (i.type == TEXT_TYPE) text = i.bytes;
  return text;
}

void SimDesktop::paste_into(Node& n, std::string_view text) {
  const std::string value = n.value.value_or("");
  const AxRange sel =
      n.selection.value_or(AxRange{static_cast<std::int64_t>(vq::unicode::utf16_length(value)), 0});
  if (n.placeholder && value.empty()) {
    n.value = std::string(text);
    n.selection = AxRange{static_cast<std::int64_t>(vq::unicode::utf16_length(text)), 0};
    return;
  }
  AxRange caret;
  n.value = insert_text(value, sel, text, &caret);
  n.selection = caret;
}

void SimDesktop::deliver(const Lock& lock, std::int32_t pid, KeyStroke stroke) {
  apply_due(lock);
  auto app_it = apps_.find(pid);
  if (app_it == apps_.end() || !app_it->second.running) return;
  const App& app = app_it->second;
  // Keys reach the focus the application holds, named in its tree or not.
  std::optional<int> target;
  if (auto f = focus_.find(pid); f != focus_.end()) target = f->second;
  if (auto k = keys_to_.find(pid); k != keys_to_.end()) target = k->second;
  if (!target) return;
  Node& n = nodes_.at(static_cast<size_t>(*target));
  if (!n.value) return;
  const std::string value = *n.value;
  const AxRange sel =
      n.selection.value_or(AxRange{static_cast<std::int64_t>(vq::unicode::utf16_length(value)), 0});
  const std::uint64_t mods = stroke.flags & tap_flags::SEND_MASK;

  auto set_now = [&](std::string v, AxRange caret) {
    n.value = std::move(v);
    n.selection = caret;
  };
  const bool primary_paste = app.pastes_primary && stroke == PRIMARY_PASTE_STROKE;
  if ((stroke.key_code == KEY_V && mods == tap_flags::COMMAND && !app.pastes_primary) || primary_paste) {
    switch (app.paste) {
      case PasteBehaviour::Applied:
        paste_into(n, paste_source(primary_paste));
        break;
      case PasteBehaviour::Late:
        pending_.push_back({clock_.now() + app.paste_delay, *target, primary_paste});
        break;
      case PasteBehaviour::Never:
        break;
      case PasteBehaviour::ThirdValue:
        set_now(app.third_value, {static_cast<std::int64_t>(vq::unicode::utf16_length(app.third_value)), 0});
        break;
    }
    return;
  }
  if (stroke.key_code == KEY_RETURN) {
    bool sends = false;
    switch (app.ret) {
      case ReturnBehaviour::Sends:
        sends = mods == 0;
        break;
      case ReturnBehaviour::BreaksLine:
        break;
      case ReturnBehaviour::CommandSends:
        sends = mods == tap_flags::COMMAND;
        break;
      case ReturnBehaviour::ControlSends:
        sends = mods == tap_flags::CONTROL;
        break;
    }
    if (sends) {
      set_now("", {0, 0});
    } else if (app.ret == ReturnBehaviour::BreaksLine || mods == 0 || mods == tap_flags::SHIFT ||
               (app.ret == ReturnBehaviour::ControlSends && mods == tap_flags::COMMAND)) {
      AxRange caret;
      std::string after = insert_text(value, sel, "\n", &caret);
      set_now(std::move(after), caret);
    }
    return;
  }
  if (stroke.key_code == KEY_DELETE && mods == 0) {
    if (sel.length > 0) {
      AxRange caret;
      std::string after = insert_text(value, sel, "", &caret);
      set_now(std::move(after), caret);
      return;
    }
    auto end = vq::unicode::utf16_to_byte(value, static_cast<size_t>(sel.location));
    if (!end || *end == 0) return;
    size_t start = *end - 1;
    while (start > 0 && !vq::unicode::is_char_boundary(value, start)) --start;
    std::string after = value.substr(0, start) + value.substr(*end);
    set_now(after, {static_cast<std::int64_t>(vq::unicode::byte_to_utf16(after, start)), 0});
  }
}

vq::Result<void> SimDesktop::post_to_pid(std::int32_t pid, KeyStroke stroke) {
  Lock lock(mu_);
  if (refuse_posts_) return vq::fail("post refused");
  posted_.push_back({pid, stroke});
  deliver(lock, pid, stroke);
  return {};
}

vq::Result<void> SimDesktop::post_session(KeyStroke stroke) {
  Lock lock(mu_);
  if (refuse_posts_) return vq::fail("post refused");
  posted_.push_back({std::nullopt, stroke});
  if (frontmost_) deliver(lock, *frontmost_, stroke);
  return {};
}

KeyStroke SimDesktop::paste_stroke(std::int32_t pid) {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  if (it != apps_.end() && it->second.pastes_primary) return PRIMARY_PASTE_STROKE;
  return {KEY_V, tap_flags::COMMAND};
}

std::vector<std::uint64_t> SimDesktop::send_combinations() const {
  return {0, tap_flags::COMMAND, tap_flags::CONTROL};
}

// ---- accessibility ------------------------------------------------------------------------------------

AxElement SimDesktop::make(int node, std::int32_t app_pid, bool timed) const {
  auto h = std::make_shared<Handle>();
  h->node = node;
  h->pid = app_pid;
  h->timed = timed;
  return h;
}

bool SimDesktop::pass(Lock& lock, const AxElement& e, std::string_view attribute, int* error,
                      std::chrono::milliseconds bound) {
  const Handle* h = handle(e);
  if (!h) return false;
  // The caller's own bound (AxBound): a call made once it has passed answers nothing at once, and a hung
  // one waits until it at most, an untimed call too.
  std::optional<runtime::TimePoint> caller_bound;
  if (const auto left = AxBound::left()) caller_bound = clock_.now() + *left;
  if (caller_bound && clock_.now() >= *caller_bound) {
    if (error) *error = AX_ERROR_CANNOT_COMPLETE;
    return false;
  }
  // An outage under way: a call that fails at once, or one that hangs as below.
  bool out_hangs = false;
  if (h->node >= 0) {
    const auto now = clock_.now();
    for (auto [it, end] = outages_.equal_range(h->node); it != end; ++it) {
      if (now < it->second.from || now >= it->second.until) continue;
      if (!it->second.hangs) {
        if (error) *error = AX_ERROR_CANNOT_COMPLETE;
        return false;
      }
      out_hangs = true;
    }
  }
  if (h->node >= 0 && (hung_.count(h->node) || out_hangs)) {
    const int id = h->node;
    if (h->timed || out_hangs) {
      auto deadline = clock_.now() + std::min<runtime::Duration>(1s, bound);
      if (caller_bound) deadline = std::min(deadline, *caller_bound);
      lock.unlock();
      // The time-out of the call: the hung application answers nothing within it.
      std::mutex wait_mu;
      std::condition_variable wait_cv;
      std::unique_lock wl(wait_mu);
      clock_.wait_until(wl, wait_cv, deadline, [] { return false; });
      lock.lock();
      if (error) *error = AX_ERROR_CANNOT_COMPLETE;
      return false;
    }
    if (!clock_.wait_until(lock, cv_, caller_bound.value_or(runtime::TimePoint::max()),
                           [&] { return hung_.count(id) == 0; })) {
      if (error) *error = AX_ERROR_CANNOT_COMPLETE;
      return false;
    }
  }
  apply_due(lock);
  if (h->node >= 0) {
    auto f = failing_.find({h->node, std::string(attribute)});
    if (f != failing_.end()) {
      if (error) *error = f->second;
      return false;
    }
  } else if (auto a = apps_.find(h->pid); a == apps_.end() || !a->second.running) {
    if (error) *error = AX_ERROR_CANNOT_COMPLETE;
    return false;
  }
  return true;
}

AxElement SimDesktop::application(std::int32_t pid) {
  Lock lock(mu_);
  auto it = apps_.find(pid);
  if (it == apps_.end() || !it->second.running || !on_bus(lock, it->second)) return nullptr;
  return make(-1, pid, true);
}

AxElement SimDesktop::application_untimed(std::int32_t pid) {
  Lock lock(mu_);
  auto it = apps_.find(pid);
  if (it == apps_.end() || !it->second.running || !on_bus(lock, it->second)) return nullptr;
  return make(-1, pid, false);
}

bool SimDesktop::on_bus(const Lock&, const App& a) const {
  if (!a.on_bus_after_wake) return true;
  auto it = woken_at_.find(a.pid);
  return it != woken_at_.end() && clock_.now() >= it->second + *a.on_bus_after_wake;
}

AxElement SimDesktop::system_focus() {
  Lock lock(mu_);
  AxElement e;
  if (system_focus_) {
    e = make(*system_focus_, nodes_.at(static_cast<size_t>(*system_focus_)).pid, true);
  } else if (frontmost_) {
    if (auto n = focused_node(lock, *frontmost_)) e = make(*n, *frontmost_, true);
  }
  // Asking the desktop asks the application that holds the focus: a hung one answers within the time-out.
  if (!e || !pass(lock, e, "AXFocusedUIElement")) return nullptr;
  return e;
}

AxElement SimDesktop::focused_of(const AxElement& app) {
  Lock lock(mu_);
  const Handle* h = handle(app);
  if (!h || !pass(lock, app, "AXFocusedUIElement")) return nullptr;
  auto n = focused_node(lock, h->pid);
  if (!n) return nullptr;
  return make(*n, h->pid, h->timed);
}

AxRead<AxElement> SimDesktop::focused_window(const AxElement& app) {
  Lock lock(mu_);
  AxRead<AxElement> out;
  const Handle* h = handle(app);
  if (!h || !pass(lock, app, "AXFocusedWindow", &out.error)) return out;
  auto n = focused_node(lock, h->pid);
  if (!n) {
    out.error = AX_ERROR_NO_VALUE;
    return out;
  }
  int top = *n;
  while (nodes_.at(static_cast<size_t>(top)).parent >= 0) top = nodes_.at(static_cast<size_t>(top)).parent;
  out.value = make(top, h->pid, h->timed);
  return out;
}

AxRead<AxElement> SimDesktop::focused_in_window(const AxElement& window) {
  Lock lock(mu_);
  AxRead<AxElement> out;
  const Handle* h = handle(window);
  if (!h || !pass(lock, window, "AXFocusedUIElement", &out.error)) return out;
  auto n = focused_node(lock, h->pid);
  if (!n) {
    out.error = AX_ERROR_NO_VALUE;
    return out;
  }
  out.value = make(*n, h->pid, h->timed);
  return out;
}

std::optional<std::int32_t> SimDesktop::pid_of(const AxElement& e) {
  const Handle* h = handle(e);
  if (!h) return std::nullopt;
  return h->pid;
}

bool SimDesktop::same(const AxElement& a, const AxElement& b) {
  const Handle* x = handle(a);
  const Handle* y = handle(b);
  return x && y && x->node == y->node && x->pid == y->pid;
}

AxRead<std::string> SimDesktop::string_attribute(const AxElement& e, std::string_view name) {
  Lock lock(mu_);
  return read_attribute(lock, e, name, 1s);
}

AxRead<std::string> SimDesktop::string_attribute_within(const AxElement& e, std::string_view name,
                                                        std::chrono::milliseconds within) {
  Lock lock(mu_);
  return read_attribute(lock, e, name, within);
}

AxRead<std::string> SimDesktop::read_attribute(Lock& lock, const AxElement& e, std::string_view name,
                                               std::chrono::milliseconds bound) {
  AxRead<std::string> out;
  const Handle* h = handle(e);
  if (!h || !pass(lock, e, name, &out.error, bound)) return out;
  if (h->node < 0) {
    if (name == "AXRole") out.value = "AXApplication";
    return out;
  }
  const Node& n = nodes_.at(static_cast<size_t>(h->node));
  if (name == "AXRole") out.value = n.role;
  if (name == "AXSubrole" && !n.subrole.empty()) out.value = n.subrole;
  if (name == "AXValue") out.value = n.value;
  if (name == "AXSelectedText" && n.value && n.selection) {
    // Nothing for a range that does not fall on character boundaries.
    auto from = vq::unicode::utf16_to_byte(*n.value, static_cast<size_t>(n.selection->location));
    auto to = vq::unicode::utf16_to_byte(*n.value,
                                         static_cast<size_t>(n.selection->location + n.selection->length));
    if (from && to && *from <= *to) out.value = n.value->substr(*from, *to - *from);
  }
  if (name == "AXPlaceholderValue") out.value = n.placeholder;
  if (name == "AXURL") out.value = n.url;
  return out;
}

std::vector<std::string> SimDesktop::class_list(const AxElement& e) {
  Lock lock(mu_);
  const Handle* h = handle(e);
  if (!h || h->node < 0 || !pass(lock, e, "AXDOMClassList")) return {};
  return nodes_.at(static_cast<size_t>(h->node)).classes;
}

std::vector<AxElement> SimDesktop::children(const AxElement& e) {
  Lock lock(mu_);
  const Handle* h = handle(e);
  std::vector<AxElement> out;
  if (!h || !pass(lock, e, "AXChildren")) return out;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    const bool child = h->node < 0 ? (n.parent < 0 && n.pid == h->pid) : n.parent == h->node;
    if (child && shown(lock, n)) out.push_back(make(static_cast<int>(i), n.pid, h->timed));
  }
  return out;
}

std::vector<AxElement> SimDesktop::text_fields_in(const AxElement& e, size_t limit) {
  Lock lock(mu_);
  const Handle* h = handle(e);
  std::vector<AxElement> out;
  if (!h || !pass(lock, e, "AXChildren")) return out;
  auto below = [&](int id) {
    for (int p = nodes_.at(static_cast<size_t>(id)).parent; p >= 0;
         p = nodes_.at(static_cast<size_t>(p)).parent)
      if (p == h->node) return true;
    return h->node < 0 && nodes_.at(static_cast<size_t>(id)).pid == h->pid;
  };
  for (size_t i = 0; i < nodes_.size() && out.size() < limit; ++i) {
    const Node& n = nodes_[i];
    const bool field = n.role == "AXTextField" || n.role == "AXTextArea" || n.role == "AXComboBox";
    if (field && n.settable && n.value && shown(lock, n) && below(static_cast<int>(i)))
      out.push_back(make(static_cast<int>(i), n.pid, h->timed));
  }
  return out;
}

AxElement SimDesktop::parent(const AxElement& e) {
  Lock lock(mu_);
  const Handle* h = handle(e);
  if (!h || h->node < 0 || !pass(lock, e, "AXParent")) return nullptr;
  const Node& n = nodes_.at(static_cast<size_t>(h->node));
  if (n.parent < 0) return make(-1, h->pid, h->timed);
  return make(n.parent, h->pid, h->timed);
}

std::optional<AxRange> SimDesktop::selected_range(const AxElement& e) {
  Lock lock(mu_);
  const Handle* h = handle(e);
  if (!h || h->node < 0 || !pass(lock, e, "AXSelectedTextRange")) return std::nullopt;
  return nodes_.at(static_cast<size_t>(h->node)).selection;
}

bool SimDesktop::set_selected_range(const AxElement& e, AxRange r) {
  Lock lock(mu_);
  const Handle* h = handle(e);
  if (!h || h->node < 0 || !pass(lock, e, "AXSelectedTextRange")) return false;
  Node& n = nodes_.at(static_cast<size_t>(h->node));
  if (!n.value || r.location < 0 || r.length < 0 ||
      static_cast<size_t>(r.location + r.length) > vq::unicode::utf16_length(*n.value))
    return false;
  n.selection = r;
  return true;
}

AxRead<bool> SimDesktop::flag(const AxElement& e, std::string_view attribute, bool Node::*field) {
  Lock lock(mu_);
  AxRead<bool> out;
  const Handle* h = handle(e);
  if (!h || h->node < 0 || !pass(lock, e, attribute, &out.error)) return out;
  out.value = nodes_.at(static_cast<size_t>(h->node)).*field;
  return out;
}

AxRead<bool> SimDesktop::enabled(const AxElement& e) { return flag(e, "AXEnabled", &Node::enabled); }

AxRead<bool> SimDesktop::value_settable(const AxElement& e) {
  return flag(e, "AXValueSettable", &Node::settable);
}

bool SimDesktop::shown(const Lock& lock, const Node& n) const {
  // Nothing of an application off the bus is in any tree.
  if (auto a = apps_.find(n.pid); a != apps_.end() && !on_bus(lock, a->second)) return false;
  if (!n.shown_after_wake) return true;
  auto it = woken_at_.find(n.pid);
  return it != woken_at_.end() && clock_.now() >= it->second + *n.shown_after_wake;
}

bool SimDesktop::enable_manual_accessibility(std::int32_t pid) {
  std::lock_guard lock(mu_);
  woken_at_[pid] = clock_.now();
  manual_.push_back(pid);
  return !std::exchange(desktop_accessibility_, true);
}

void SimDesktop::set_desktop_accessibility(bool on) {
  std::lock_guard lock(mu_);
  desktop_accessibility_ = on;
}

}  // namespace platform
