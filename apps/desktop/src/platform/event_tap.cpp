#include "platform/event_tap.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

constexpr std::array<KeyToken, 52> MAIN_KEYS{{
    {"A", 0},      {"S", 1},   {"D", 2},       {"F", 3},       {"H", 4},  {"G", 5},  {"Z", 6},  {"X", 7},
    {"C", 8},      {"V", 9},   {"B", 11},      {"Q", 12},      {"W", 13}, {"E", 14}, {"R", 15}, {"Y", 16},
    {"T", 17},     {"1", 18},  {"2", 19},      {"3", 20},      {"4", 21}, {"6", 22}, {"5", 23}, {"=", 24},
    {"9", 25},     {"7", 26},  {"-", 27},      {"8", 28},      {"0", 29}, {"]", 30}, {"O", 31}, {"U", 32},
    {"[", 33},     {"I", 34},  {"P", 35},      {"Return", 36}, {"L", 37}, {"J", 38}, {"'", 39}, {"K", 40},
    {";", 41},     {"\\", 42}, {",", 43},      {"/", 44},      {"N", 45}, {"M", 46}, {".", 47}, {"Tab", 48},
    {"Space", 49}, {"`", 50},  {"Delete", 51}, {"Escape", 53},
}};

constexpr std::array<ModifierToken, 5> RANKED_MODIFIERS{{{tap_flags::FN, "Fn"},
                                                         {tap_flags::CONTROL, "Control"},
                                                         {tap_flags::OPTION, "Option"},
                                                         {tap_flags::SHIFT, "Shift"},
                                                         {tap_flags::COMMAND, "Command"}}};

// "Control+Command+" before `what`, or `what` and " with any modifiers".
std::string combination(uint64_t flags, bool any_modifiers, const std::string& what) {
  if (any_modifiers) return what + " with any modifiers";
  std::string mods = modifier_text(flags);
  return mods.empty() ? what : mods + "+" + what;
}

}  // namespace

std::span<const KeyToken> main_key_tokens() { return MAIN_KEYS; }

std::span<const ModifierToken> ranked_modifier_tokens() { return RANKED_MODIFIERS; }

bool is_modifier_token(std::string_view token) {
  return std::any_of(RANKED_MODIFIERS.begin(), RANKED_MODIFIERS.end(),
                     [&](const ModifierToken& m) { return m.token == token; });
}

std::string key_token(uint16_t key_code) {
  for (const auto& k : MAIN_KEYS) {
    if (k.key_code == key_code) return std::string(k.token);
  }
  return "Keycode" + std::to_string(key_code);
}

std::string modifier_text(uint64_t flags) {
  std::string out;
  for (const auto& m : RANKED_MODIFIERS) {
    if (!(flags & m.flag)) continue;
    if (!out.empty()) out += "+";
    out += m.token;
  }
  return out;
}

std::string grab_text(const GrabEntry& g) {
  return combination(g.flags, g.any_modifiers, key_token(g.key_code));
}

std::string grab_text(const ButtonGrab& g) {
  return combination(g.flags, g.any_modifiers, "button " + std::to_string(g.button));
}

void EventTap::set_grab_set(GrabSet grabs) {
  std::erase_if(grabs.keys, [](const GrabEntry& g) { return is_modifier_key(g.key_code); });
  std::erase_if(grabs.buttons, [](const ButtonGrab& b) { return b.button < 2; });
  std::sort(grabs.keys.begin(), grabs.keys.end());
  grabs.keys.erase(std::unique(grabs.keys.begin(), grabs.keys.end()), grabs.keys.end());
  std::sort(grabs.buttons.begin(), grabs.buttons.end());
  grabs.buttons.erase(std::unique(grabs.buttons.begin(), grabs.buttons.end()), grabs.buttons.end());
  apply_grab_set(grabs);
}

std::vector<std::string> EventTap::take_refused_grabs() {
  std::lock_guard lock(refused_mu_);
  return std::exchange(refused_pending_, {});
}

void EventTap::grab_refused(std::string text) {
  std::lock_guard lock(refused_mu_);
  if (refused_named_.count(text) != 0) return;
  refused_named_.insert(text);
  refused_pending_.push_back(std::move(text));
}

uint64_t modifier_flag_of_key(uint16_t key_code) {
  switch (key_code) {
    case 54:
    case 55:
      return tap_flags::COMMAND;
    case 56:
    case 60:
      return tap_flags::SHIFT;
    case 58:
    case 61:
      return tap_flags::OPTION;
    case 59:
    case 62:
      return tap_flags::CONTROL;
    case FN_KEY_CODE:
      return tap_flags::FN;
    default:
      return 0;
  }
}

bool is_modifier_key(uint16_t key_code) { return key_code == 57 || modifier_flag_of_key(key_code) != 0; }

}  // namespace platform
