// Where a page's download is saved: always in the user's download folder, under a name made from the one the
// page suggests but never a path of its own. The suggestion's last path part is kept, controls and the
// characters file systems and shells trip on become "_", leading dots (hidden files) and trailing dots and
// spaces go, the name is cut to 200 bytes on a character boundary keeping its extension, and an empty result
// is "download". A taken name gets " (1)", " (2)", ... before its extension; nothing is overwritten.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform::linux_gtk {

std::string safe_download_name(std::string_view suggested);

// The first free path in `folder` for `name` (already safe); `taken` says whether a path is in use (on
// disk, or reserved by a download still running).
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace platform::linux_gtk
