#include "platform/linux/x11/keycode_map.hpp"

#include <X11/XKBlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform::x11 {
namespace {

// XKB key names of the evdev keycodes with their kVK codes (kVK_ANSI_* positions of the US layout, the
// named keys, the keypad and the function keys).
constexpr std::pair<std::string_view, uint16_t> XKB_KVK[] = {
    {"AC01", 0},   {"AC02", 1},   {"AC03", 2},   {"AC04", 3},   {"AC06", 4},   {"AC05", 5},   {"AB01", 6},
    {"AB02", 7},   {"AB03", 8},   {"AB04", 9},   {"LSGT", 10},  {"AB05", 11},  {"AD01", 12},  {"AD02", 13},
    {"AD03", 14},  {"AD04", 15},  {"AD06", 16},  {"AD05", 17},  {"AE01", 18},  {"AE02", 19},  {"AE03", 20},
    {"AE04", 21},  {"AE06", 22},  {"AE05", 23},  {"AE12", 24},  {"AE09", 25},  {"AE07", 26},  {"AE11", 27},
    {"AE08", 28},  {"AE10", 29},  {"AD12", 30},  {"AD09", 31},  {"AD07", 32},  {"AD11", 33},  {"AD08", 34},
    {"AD10", 35},  {"RTRN", 36},  {"AC09", 37},  {"AC07", 38},  {"AC11", 39},  {"AC08", 40},  {"AC10", 41},
    {"BKSL", 42},  {"AB08", 43},  {"AB10", 44},  {"AB06", 45},  {"AB07", 46},  {"AB09", 47},  {"TAB", 48},
    {"SPCE", 49},  {"TLDE", 50},  {"BKSP", 51},  {"ESC", 53},   {"RWIN", 54},  {"RMTA", 54},  {"LWIN", 55},
    {"LMTA", 55},  {"LFSH", 56},  {"CAPS", 57},  {"LALT", 58},  {"LCTL", 59},  {"RTSH", 60},  {"RALT", 61},
    {"RCTL", 62},  {"FK17", 64},  {"KPDL", 65},  {"KPMU", 67},  {"KPAD", 69},  {"VOL+", 72},  {"VOL-", 73},
    {"MUTE", 74},  {"KPDV", 75},  {"KPEN", 76},  {"KPSU", 78},  {"FK18", 79},  {"FK19", 80},  {"KPEQ", 81},
    {"KP0", 82},   {"KP1", 83},   {"KP2", 84},   {"KP3", 85},   {"KP4", 86},   {"KP5", 87},   {"KP6", 88},
    {"KP7", 89},   {"FK20", 90},  {"KP8", 91},   {"KP9", 92},   {"AE13", 93},  {"AB11", 94},  {"FK05", 96},
    {"FK06", 97},  {"FK07", 98},  {"FK03", 99},  {"FK08", 100}, {"FK09", 101}, {"FK11", 103}, {"FK13", 105},
    {"FK16", 106}, {"FK14", 107}, {"FK10", 109}, {"FK12", 111}, {"FK15", 113}, {"INS", 114},  {"HOME", 115},
    {"PGUP", 116}, {"DELE", 117}, {"FK04", 118}, {"END", 119},  {"FK02", 120}, {"PGDN", 121}, {"FK01", 122},
    {"LEFT", 123}, {"RGHT", 124}, {"DOWN", 125}, {"UP", 126},
};

constexpr std::string_view DEFAULT_FN_KEY = "RCTL";

}  // namespace

std::optional<uint16_t> kvk_for_xkb_name(std::string_view name) {
  for (const auto& [n, code] : XKB_KVK) {
    if (n == name) return code;
  }
  return std::nullopt;
}

std::optional<std::string> fn_key_name(const char* setting) {
  if (!setting || !*setting) return std::string(DEFAULT_FN_KEY);
  std::string_view s(setting);
  if (s == "none") return std::nullopt;
  return std::string(s);
}

KeycodeMap KeycodeMap::from_names(const std::array<std::string, 256>& names,
                                  std::optional<std::string> fn_name) {
  KeycodeMap m;
  if (fn_name) {
    for (int kc = 8; kc < 256; ++kc) {
      if (names[kc] == *fn_name) m.fn_keycode_ = static_cast<uint8_t>(kc);
    }
    if (m.fn_keycode_ == 0 && *fn_name != DEFAULT_FN_KEY) {
      static std::atomic<bool> told{false};
      if (!told.exchange(true))
        std::fprintf(stderr, "VOXQUILL_FN_KEY: no key named %s in this keymap; using RCTL\n",
                     fn_name->c_str());
      for (int kc = 8; kc < 256; ++kc) {
        if (names[kc] == DEFAULT_FN_KEY) m.fn_keycode_ = static_cast<uint8_t>(kc);
      }
    }
  }
  for (int kc = 0; kc < 256; ++kc) {
    uint16_t kvk = static_cast<uint16_t>(NO_KVK_BASE + kc);
    if (kc != 0 && kc == m.fn_keycode_) {
      kvk = 63;
    } else if (auto known = kvk_for_xkb_name(names[kc])) {
      kvk = *known;
    }
    m.kvk_[kc] = kvk;
    if (kc >= 8 && m.keycode_[kvk] == 0) m.keycode_[kvk] = static_cast<uint8_t>(kc);
  }
  return m;
}

std::optional<uint8_t> KeycodeMap::keycode_of(uint16_t kvk) const {
  if (kvk >= keycode_.size() || keycode_[kvk] == 0) return std::nullopt;
  return keycode_[kvk];
}

vq::Result<KeycodeMap> read_keycode_map(Display* display) {
  XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!desc) return vq::fail("the X server has no keyboard description");
  if (XkbGetNames(display, XkbKeyNamesMask, desc) != Success || !desc->names || !desc->names->keys) {
    XkbFreeKeyboard(desc, 0, True);
    return vq::fail("the X server does not name its keys");
  }
  std::array<std::string, 256> names;
  for (int kc = desc->min_key_code; kc <= desc->max_key_code && kc < 256; ++kc) {
    const char* n = desc->names->keys[kc].name;
    names[kc] = std::string(n, strnlen(n, XkbKeyNameLength));
  }
  XkbFreeKeyboard(desc, 0, True);
  return KeycodeMap::from_names(names, fn_key_name(std::getenv("VOXQUILL_FN_KEY")));
}

}  // namespace platform::x11
