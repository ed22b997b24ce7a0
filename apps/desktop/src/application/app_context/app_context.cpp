#include "application/app_context/app_context.hpp"

#include <array>

namespace app_context {

std::optional<platform::WindowLayout> window_layout(std::string_view label) {
  platform::WindowLayout w;
  w.label = std::string(label);
  w.title = std::string(PRODUCT_NAME);
  if (label == "main") {
    w.page = "index.html";
    w.width = 780;
    w.height = 680;
    w.decorated = false;
    w.transparent = true;
    w.corner_radius = 16;
    return w;
  }
  // The panels: made hidden, shown by their own parts of the shell.
  w.transparent = true;
  w.decorated = false;
  w.keep_above = true;
  w.skip_taskbar = true;
  w.take_focus = false;
  w.visible = false;
  w.resizable = false;
  w.panel = label == "overlay" || label == "notice";  // floating, never focused
  if (label == "overlay") {
    w.page = "index.html#overlay";
    w.width = 640;
    w.height = 200;
  } else if (label == "notice") {
    w.page = "index.html#notice";
    w.width = 320;
    w.height = 101;
    // The card takes the height its view asks for; GTK keeps a window that is not resizable at its
    // natural size whatever it is told.
    w.resizable = true;
  } else if (label == "translate") {
    w.page = "index.html#translate";
    w.width = 420;
    w.height = 560;
    w.keep_above = false;
    w.resizable = true;
  } else {
    return std::nullopt;
  }
  return w;
}

std::optional<Builtin> builtin_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Builtin>, 5> NAMES{{
      {"frame:start_dragging", Builtin::StartDragging},
      {"frame:minimize", Builtin::Minimize},
      {"frame:set_title", Builtin::SetTitle},
      {"frame:version", Builtin::Version},
      {"frame:open_url", Builtin::OpenUrl},
  }};
  for (const auto& [n, b] : NAMES)
    if (n == name) return b;
  return std::nullopt;
}

bool builtin_allowed(std::string_view window, Builtin b) {
  if (window == "main") return true;  // every built-in
  if (window == "translate") return b == Builtin::StartDragging;
  return false;  // overlay and notice only listen; an unknown label gets nothing
}

std::string feedback_link(std::string_view support_address) {
  return "mailto:" + std::string(support_address) + "?subject=Voxquill%20" + std::string(VERSION) +
         "%20feedback";
}

bool url_allowed(std::string_view url, std::string_view support_address) {
  if (support_address.empty() || support_address.find('@') == std::string_view::npos) return false;
  return url == feedback_link(support_address);
}

std::string content_security_policy(const std::vector<std::string>& script_hashes,
                                    const std::vector<std::string>& style_hashes) {
  auto sources = [](const std::vector<std::string>& hashes) {
    std::string out = "'self'";
    for (const auto& h : hashes) out += " '" + h + "'";
    return out;
  };
  return "default-src 'self'; script-src " + sources(script_hashes) + "; style-src " + sources(style_hashes) +
         "; img-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'none'; frame-src 'none'; "
         "frame-ancestors 'none'";
}

platform::PageResponse page_response(const PackedSite* site, std::string_view path) {
  platform::PageResponse r;
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  const std::string wanted =
      path.empty() || path.back() == '/' ? std::string(path) + "index.html" : std::string(path);
  const PackedFile* file = site ? find_file(*site, wanted) : nullptr;
  std::optional<std::string> bytes;
  if (file) {
    if (auto unpacked = unpack(*file)) bytes = std::move(*unpacked);
  }
  if (!bytes) {
    r.status = 404;
    r.mime = "text/plain; charset=utf-8";
    r.body = "not found";
    return r;
  }
  r.mime = file->mime;
  r.body = std::move(*bytes);
  r.headers.emplace_back("Content-Security-Policy",
                         content_security_policy(hashes(site->script_hashes), hashes(site->style_hashes)));
  return r;
}

vq::Result<AppContext> build_app_context(const PackedSite* site) {
  AppContext ctx;
  for (const char* label : {"main", "overlay", "notice", "translate"}) {
    auto layout = window_layout(label);
    if (!layout) return vq::fail(std::string("no layout for window ") + label);
    VQ_TRY_VOID(platform::check_window_layout(*layout));
    ctx.windows.push_back(std::move(*layout));
  }
  if (site) {
    if (site->count > 0 && !site->files) return vq::fail("the packed files are missing");
    bool index = false;
    for (std::size_t i = 0; i < site->count; ++i) {
      const std::string_view path = site->files[i].path ? site->files[i].path : "";
      if (path.empty() || path.front() != '/')
        return vq::fail("packed path is not absolute: " + std::string(path));
      if (i > 0 && !(std::string_view(site->files[i - 1].path) < path))
        return vq::fail("packed paths are out of order or twice: " + std::string(path));
      index = index || path == "/index.html";
    }
    if (!index) return vq::fail("the packed pages have no /index.html");
    ctx.site = site;
  }
  return ctx;
}

}  // namespace app_context
