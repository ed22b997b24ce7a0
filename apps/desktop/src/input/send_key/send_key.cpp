#include "input/send_key/send_key.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/data_files/data_files.hpp"
#include "base/logging/dbg_log.hpp"
#include "input/app_input/native.hpp"
#include "voxquill/unicode.hpp"

namespace send_key {

namespace tap_flags = platform::tap_flags;

std::string_view verdict_name(Verdict v) {
  switch (v) {
    case Verdict::Sent:
      return "Sent";
    case Verdict::Newline:
      return "Newline";
    case Verdict::Stop:
      return "Stop";
  }
  return "Stop";
}

namespace {
std::mutex& send_lock() {
  static std::mutex m;
  return m;
}

std::string hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::size_t u16(std::string_view s) { return vq::unicode::utf16_length(s); }

bool storable(std::uint64_t combo) {
  return combo == 0 || combo == tap_flags::CONTROL || combo == tap_flags::COMMAND;
}

void log_line(const std::string& bundle, std::uint64_t combo, const std::string& rest) {
  logging::dbg_log("send-key: bundle=" + bundle + " combo=" + hex(combo) + " " + rest);
}

void log_attempt(const std::string& bundle, std::uint64_t combo, const Snap& snap, std::size_t len_after,
                 std::size_t caret_after, const std::string& message) {
  log_line(bundle, combo,
           "len " + std::to_string(u16(snap.value)) + "->" + std::to_string(len_after) + " caret " +
               std::to_string(snap.selection.location) + "->" + std::to_string(caret_after) + " " + message);
}
}  // namespace

// ---- memory -------------------------------------------------------------------------------------------

Memory::Memory(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

void Memory::load(std::unique_lock<std::mutex>&) {
  if (map_) return;
  map_.emplace();
  // What the file holds is checked before use: keys made valid UTF-8 (equal ones merged, the last wins) and
  // only the three combinations kept.
  for (auto& [key, combo] : data_files::read_json_file<std::map<std::string, std::uint64_t>>(file_)) {
    if (storable(combo)) (*map_)[vq::unicode::to_valid_utf8(key)] = combo;
  }
}

std::optional<std::uint64_t> Memory::cached(const std::optional<std::string>& key) {
  std::unique_lock lock(mu_);
  if (!key) return std::nullopt;
  load(lock);
  auto it = map_->find(vq::unicode::to_valid_utf8(*key));
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

void Memory::remember(const std::string& raw_key, std::optional<std::uint64_t> combo) {
  std::unique_lock lock(mu_);
  load(lock);
  // An application id is made valid UTF-8 before it becomes a key of the file: two ids that differ only in
  // malformed bytes share one entry instead of writing one JSON name twice.
  const std::string key = vq::unicode::to_valid_utf8(raw_key);
  bool changed = false;
  if (combo) {
    if (!storable(*combo)) return;
    auto [it, inserted] = map_->try_emplace(key, *combo);
    changed = inserted || it->second != *combo;
    it->second = *combo;
  } else {
    changed = map_->erase(key) > 0;
  }
  if (changed) data_files::write_json_file(file_, *map_);
}

Memory& memory() {
  static Memory m(data_files::app_data_file("send-keys.json"));
  return m;
}

// ---- judging --------------------------------------------------------------------------------------------

bool is_browser(std::string_view id) {
  static constexpr std::array<std::string_view, 15> PREFIXES = {
      "com.apple.Safari", "com.google.Chrome", "org.mozilla.firefox", "com.microsoft.edgemac",
      "com.brave.Browser", "company.thebrowser.Browser", "com.operasoftware.Opera", "com.vivaldi.Vivaldi",
      // The same browsers' desktop ids on Linux.
      "org.gnome.Epiphany", "google-chrome", "firefox", "microsoft-edge", "brave-browser", "opera",
      "vivaldi"};
  for (auto p : PREFIXES)
    if (id.substr(0, p.size()) == p) return true;
  return false;
}

Verdict judge(std::string_view before, std::size_t caret_before, std::string_view after,
              std::size_t caret_after, std::optional<std::size_t> pasted_len) {
  static constexpr std::array<std::string_view, 3> BREAKS = {"\n", "\r", "\u2028"};
  bool inserted = false;
  for (auto br : BREAKS) {
    auto at = vq::unicode::utf16_to_byte(before, caret_before);
    if (!at) continue;
    if (after.size() == before.size() + br.size() && after.substr(0, *at) == before.substr(0, *at) &&
        after.substr(*at, br.size()) == br && after.substr(*at + br.size()) == before.substr(*at)) {
      inserted = true;
      break;
    }
  }
  if (inserted) return Verdict::Newline;
  const std::size_t len_before = u16(before);
  if (after == before && caret_before == len_before &&
      caret_before != std::numeric_limits<std::size_t>::max() && caret_after == caret_before + 1)
    return Verdict::Newline;
  bool shrunk = false;
  if (pasted_len && *pasted_len > 0) {
    const std::size_t limit = len_before > *pasted_len ? len_before - *pasted_len : 0;
    shrunk = u16(after) <= limit;
  }
  if (before.empty() || after == before) return Verdict::Stop;
  if (vq::unicode::trim(after).empty() || shrunk) return Verdict::Sent;
  return Verdict::Stop;
}

std::optional<Snap> snapshot(const desktop::Desktop& d, std::int32_t pid, const std::string& bundle_id,
                             const std::optional<std::string>& pasted) {
  auto el = ax_text::focused_element_in(d, pid);
  if (!el || !el->readable()) return std::nullopt;
  auto value = el->value();
  if (!value) return std::nullopt;
  if (el->shows_placeholder(*value)) value = "";
  auto sel = el->selection();
  if (!sel) return std::nullopt;
  std::optional<std::string> key;
  if (!bundle_id.empty()) {
    if (!is_browser(bundle_id)) {
      key = bundle_id;
    } else if (auto host = el->web_host()) {
      key = bundle_id + "|" + *host;
    }
  }
  std::optional<std::size_t> pasted_len;
  if (pasted) pasted_len = u16(vq::unicode::trim(*pasted));
  return Snap{pasted_len, *value, key, *el, *sel};
}

// ---- sending --------------------------------------------------------------------------------------------

namespace {
struct Reading {
  std::string value;
  std::size_t caret;
};

// The field now: nothing when it is no longer readable or its value cannot be read.
std::optional<Reading> read_field(const Snap& snap) {
  if (!snap.element.has_readable_role()) return std::nullopt;
  auto v = snap.element.string_attribute("AXValue");
  if (!v) return std::nullopt;
  Reading r{*v, std::numeric_limits<std::size_t>::max()};
  if (auto sel = snap.element.selection()) r.caret = static_cast<std::size_t>(sel->location);
  if (vq::unicode::trim(r.value) != vq::unicode::trim(snap.value) && snap.element.shows_placeholder(r.value))
    r.value.clear();
  return r;
}
}  // namespace

void send(const desktop::Desktop& d, Memory& memory, std::uint64_t combo, const SendTarget& target,
          const app_input::Guard& guard) {
  std::lock_guard lock(send_lock());
  if (target.before_send) target.before_send();
  combo &= platform::tap_flags::SEND_MASK;
  const bool with_field = target.field.has_value();

  // The frontmost application must be the target's.
  auto front = app_input::frontmost_app_info(d);
  std::string bundle;
  std::optional<Snap> snap;
  if (with_field && (!front || front->pid != target.pid)) return;
  if (front) {
    bundle = front->bundle_id;
    ax_text::wake(d, front->pid);
    snap = snapshot(d, front->pid, bundle, with_field ? target.pasted : std::nullopt);
    if (snap && with_field &&
        (snap->selection.length != 0 || !snap->element.same(*target.field) ||
         snap->value != target.confirmed_value))
      snap.reset();
  }
  if (!snap) {
    log_line(bundle, combo, "unverified");
    if (!with_field) (void)app_input::post_keystroke(d, platform::KEY_RETURN, combo);
    return;
  }
  const std::int32_t pid = front->pid;

  auto verified_post = [&](std::uint16_t key, std::uint64_t flags) {
    auto focused = ax_text::focused_element_in(d, pid);
    auto now_front = app_input::frontmost_app_info(d);
    if (!focused || !focused->same(snap->element) || !now_front || now_front->pid != pid) return false;
    return guard([&] { return app_input::post_to_pid(d, pid, key, flags).has_value(); });
  };

  // A selection (only at the send hot key): one Return with the combination, not judged.
  if (snap->selection.length > 0) {
    if (snap->element.selection() == snap->selection) (void)verified_post(platform::KEY_RETURN, combo);
    return;
  }

  std::vector<std::uint64_t> order;
  const auto remembered = memory.cached(snap->app_key);
  if (combo != 0) {
    order.push_back(combo);
  } else {
    if (remembered) order.push_back(*remembered);
    for (auto c : d.keys.send_combinations())
      if (!remembered || c != *remembered) order.push_back(c);
  }

  const std::size_t loc = static_cast<std::size_t>(snap->selection.location);
  for (std::uint64_t c : order) {
    // The field must still be as it was.
    auto again = snap->element.read_text_again();
    if (!again) return;
    std::string now = snap->element.shows_placeholder(*again) ? std::string() : *again;
    auto sel = snap->element.selection();
    if (now != snap->value || !sel || sel->location != snap->selection.location || sel->length != 0) return;

    if (!verified_post(platform::KEY_RETURN, c)) return;
    const auto t0 = d.clock.now();

    Verdict verdict = Verdict::Stop;
    Reading last{snap->value, loc};
    bool stopped_changed = false;
    for (;;) {
      d.clock.sleep_for(JUDGE_POLL);
      auto r = read_field(*snap);
      if (!r) {
        log_attempt(bundle, c, *snap, 0, 0, "unreadable -> Stop");
        return;
      }
      last = *r;
      verdict = judge(snap->value, loc, r->value, r->caret, snap->pasted_len);
      const bool differs = r->value != snap->value || r->caret != loc;
      if (verdict == Verdict::Newline && stopped_changed) verdict = Verdict::Stop;
      if (verdict == Verdict::Stop && differs) stopped_changed = true;
      if (verdict == Verdict::Sent || d.clock.now() - t0 >= JUDGE_WINDOW) break;
    }
    log_attempt(bundle, c, *snap, u16(last.value), last.caret,
                std::string(verdict_name(verdict)) + " key=" + (snap->app_key ? "true" : "false"));

    const bool was_remembered = remembered && c == *remembered;
    if (verdict == Verdict::Sent) {
      if (snap->app_key) memory.remember(*snap->app_key, c);
      return;
    }
    if (verdict == Verdict::Stop) {
      // A remembered combination that now does nothing is stale: the rest of the list is tried, and the
      // one that sends replaces it (it is kept when none does).
      if (was_remembered && last.value == snap->value && last.caret == loc) continue;
      return;
    }
    // A line break: a requested combination keeps it; otherwise it is taken back.
    if (combo != 0) return;
    auto check = read_field(*snap);
    auto check_sel = snap->element.selection();
    if (!check || check->value != last.value || !check_sel || check_sel->length != 0 ||
        static_cast<std::size_t>(check_sel->location) != last.caret)
      return;
    if (!verified_post(platform::KEY_DELETE, 0)) return;
    const auto t1 = d.clock.now();
    bool restored = false;
    std::size_t last_len = 0;
    for (;;) {
      d.clock.sleep_for(JUDGE_POLL);
      auto r = read_field(*snap);
      last_len = r ? u16(r->value) : 0;
      if (r && r->value == snap->value && r->caret == loc) {
        restored = true;
        break;
      }
      if (d.clock.now() - t1 >= JUDGE_WINDOW) break;
    }
    if (!restored) {
      log_attempt(bundle, 0, *snap, last_len, 0, "backspace not restored -> Stop");
      return;
    }
    if (was_remembered && snap->app_key) memory.remember(*snap->app_key, std::nullopt);
  }
}

}  // namespace send_key
