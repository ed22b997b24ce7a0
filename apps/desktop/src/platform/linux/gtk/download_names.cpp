#include "platform/linux/gtk/download_names.hpp"

#include <string>

namespace platform::linux_gtk {

namespace {

constexpr size_t MAX_BYTES = 200;

// Cuts `s` to at most `n` bytes without splitting a UTF-8 sequence.
std::string cut(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The name's extension (".txt"), when it has a short one that is not the whole name.
size_t extension_at(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) return name.size();
  return dot;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char ch : suggested) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || std::string_view(":*?\"<>|").find(ch) != std::string_view::npos) {
      name.push_back('_');
    } else {
      name.push_back(ch);
    }
  }
  const size_t first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() > MAX_BYTES) {
    const size_t ext = extension_at(name);
    const std::string tail = name.substr(ext);
    name = cut(name.substr(0, ext), MAX_BYTES - tail.size()) + tail;
  }
  return name.empty() ? "download" : name;
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken) {
  std::filesystem::path candidate = folder / name;
  const size_t ext = extension_at(name);
  for (int n = 1; taken(candidate) && n < 10000; ++n)
    candidate = folder / (name.substr(0, ext) + " (" + std::to_string(n) + ")" + name.substr(ext));
  return candidate;
}

}  // namespace platform::linux_gtk
