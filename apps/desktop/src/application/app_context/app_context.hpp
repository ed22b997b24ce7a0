// The application context: the fixed description of the application that the desktop frame starts from.
// Its identity, the windows and how each is made, the pages they load (the packed files, served on our own
// origin with the content security policy), and which of the frame's own built-in commands each window may
// use; everything a window does not get is refused.
//
// The policy allows our origin only, with inline script and style only where the front end's build listed
// their hashes, and images from our origin or blob URLs, so markup that reaches a page cannot load or run
// anything from elsewhere.
//
// Thread rules: every function may be called from any thread; the values are fixed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/app_context/packed_files.hpp"
#include "platform/desktop_shell.hpp"

namespace app_context {

inline constexpr std::string_view PRODUCT_NAME = "Voxquill";
inline constexpr std::string_view EXECUTABLE_NAME = "voxquill";
inline constexpr std::string_view VERSION = "0.0.4";
inline constexpr std::string_view IDENTIFIER = "net.moorfen.voxquill";

// How each window of the application is made: "main" (the configured window: 780 × 680, no system frame,
// transparent with corners of radius 16, focused when shown), "overlay", "notice" and "translate" (their
// own pages by fragment, above other windows, out of the task bar, never taking the focus). Nothing for
// another label.
std::optional<platform::WindowLayout> window_layout(std::string_view label);

// The frame's built-in commands, each granted to the windows that may use it.
enum class Builtin { StartDragging, Minimize, SetTitle, Version, OpenUrl };
// By the name a page invokes it with ("frame:start_dragging", ...); nothing for another name.
std::optional<Builtin> builtin_named(std::string_view name);
bool builtin_allowed(std::string_view window, Builtin b);
// The General page's feedback link to `support_address`:
// "mailto:<address>?subject=Voxquill%20<version>%20feedback".
std::string feedback_link(std::string_view support_address);
// Whether `open_url` may open this URL: only the feedback link to the build's support address (nothing
// when it names none), exactly as the General page sends it; a mail link to another address or with other
// fields (an attachment, a body, copies) is refused. The System Settings pane URLs have no form on Linux
// and are refused like any other.
bool url_allowed(std::string_view url, std::string_view support_address);

// "default-src 'self'; script-src 'self' 'sha256-…'; style-src 'self' 'sha256-…'; img-src 'self' blob:; …"
std::string content_security_policy(const std::vector<std::string>& script_hashes,
                                    const std::vector<std::string>& style_hashes);

// The answer to a request for `path` on our origin from the packed `site` (nullptr: none packed): the file
// with its type, the policy and no-sniff headers; 404 for a path that is not packed, or a file that does not
// unpack. A path that names a folder ("/") is index.html's.
platform::PageResponse page_response(const PackedSite* site, std::string_view path);

// The context the process starts from, built once at start-up: every window's layout and the packed pages,
// checked first. Lookups rely on the paths being in order, each once, and a site without "/index.html" has
// no page to show; such a pack stops start-up instead of answering "not found" in every window.
struct AppContext {
  std::vector<platform::WindowLayout> windows;  // "main", "overlay", "notice", "translate"
  const PackedSite* site = nullptr;             // nullptr: the program carries no pages
};
vq::Result<AppContext> build_app_context(const PackedSite* site);

}  // namespace app_context
