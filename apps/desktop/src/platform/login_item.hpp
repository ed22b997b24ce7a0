// The login-item role: whether VoxQuill starts by itself, in the background (`--hidden`), when the user
// logs in. Backends:
//   linux — an XDG autostart entry, "net.moorfen.voxquill.desktop" in
//   ${XDG_CONFIG_HOME:-~/.config}/autostart,
//           whose Exec line starts this program with --hidden;
//   sim   — remembers the state and records every call; tests can make it fail.
// Errors are short texts that can be shown to the user. Thread rules: calls may come from any thread; the
// backends serialise them.
#pragma once

#include "voxquill/result.hpp"

namespace platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Registers the login item (again, when it exists: the entry is rewritten for the current program).
  virtual vq::Result<void> enable() = 0;
  // Removes the login item; a login item that does not exist counts as removed.
  virtual vq::Result<void> disable() = 0;
};

}  // namespace platform
