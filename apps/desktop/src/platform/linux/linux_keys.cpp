#include "platform/linux/linux_keys.hpp"

#include <array>
#include <utility>

namespace platform {

namespace {

// The left-hand key of each modifier flag (kVK codes).
constexpr std::array<std::pair<std::uint64_t, std::uint16_t>, 4> kModifierKeys = {
    {{FLAG_SHIFT, 56}, {FLAG_CONTROL, 59}, {FLAG_OPTION, 58}, {FLAG_COMMAND, 55}}};

class LinuxKeys final : public Keys {
 public:
  LinuxKeys(EventTap& tap, Workspace& workspace, LinuxAccessibility& ax)
      : tap_(tap), ws_(workspace), ax_(ax) {}

  vq::Result<void> post_to_pid(std::int32_t pid, KeyStroke stroke) override {
    auto front = ws_.frontmost();
    if (!front || front->pid != pid) return vq::fail("target not focused");
    return post_session(stroke);
  }

  vq::Result<void> post_session(KeyStroke stroke) override {
    auto events = stroke_events(stroke, tap_.flags_state());
    return tap_.post_tagged(events);
  }

  KeyStroke paste_stroke(std::int32_t pid) override {
    const std::uint64_t shift = ax_.focused_is_terminal(pid) ? FLAG_SHIFT : 0;
    return {KEY_V, FLAG_CONTROL | shift};
  }

  std::vector<std::uint64_t> send_combinations() const override { return {0, FLAG_CONTROL}; }

 private:
  EventTap& tap_;
  Workspace& ws_;
  LinuxAccessibility& ax_;
};

}  // namespace

std::vector<EventTap::PostedKey> stroke_events(KeyStroke stroke, std::uint64_t held) {
  std::vector<EventTap::PostedKey> out;
  const std::uint64_t want = stroke.flags & SEND_MODIFIER_MASK;
  held &= SEND_MODIFIER_MASK;
  std::uint64_t flags = held;
  for (auto [flag, key] : kModifierKeys)
    if ((held & flag) && !(want & flag)) out.push_back({key, false, flags &= ~flag});
  for (auto [flag, key] : kModifierKeys)
    if ((want & flag) && !(held & flag)) out.push_back({key, true, flags |= flag});
  out.push_back({stroke.key_code, true, flags});
  out.push_back({stroke.key_code, false, flags});
  for (auto [flag, key] : kModifierKeys)
    if ((want & flag) && !(held & flag)) out.push_back({key, false, flags &= ~flag});
  for (auto [flag, key] : kModifierKeys)
    if ((held & flag) && !(want & flag)) out.push_back({key, true, flags |= flag});
  return out;
}

std::unique_ptr<Keys> make_linux_keys(EventTap& tap, Workspace& workspace, LinuxAccessibility& ax) {
  return std::make_unique<LinuxKeys>(tap, workspace, ax);
}

}  // namespace platform
