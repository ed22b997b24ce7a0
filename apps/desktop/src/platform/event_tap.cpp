#include "platform/event_tap.hpp"

namespace platform {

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
