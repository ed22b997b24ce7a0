#include "platform/linux/gtk/web_languages.hpp"

#include <algorithm>
#include <cctype>

namespace platform::linux_gtk {

namespace {

// "zh_CN.UTF-8@latin" -> "zh-CN"; nothing for C, POSIX or something that is not a locale name.
std::optional<std::string> tag_of(std::string locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  for (char& c : locale) {
    if (c == '_') c = '-';
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
  }
  return locale;
}

}  // namespace

std::vector<std::string> preferred_web_languages(const EnvRead& env) {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env(name); v && !v->empty()) {
      locale = v;
      break;
    }
  }
  std::vector<std::string> out;
  auto add = [&](const std::string& entry) {
    if (auto tag = tag_of(entry); tag && std::find(out.begin(), out.end(), *tag) == out.end())
      out.push_back(*tag);
  };
  const bool plain_c = !locale || !tag_of(*locale);
  if (auto list = env("LANGUAGE"); list && !plain_c) {
    size_t start = 0;
    while (start <= list->size()) {
      const size_t end = std::min(list->find(':', start), list->size());
      add(list->substr(start, end - start));
      start = end + 1;
    }
  }
  if (locale) add(*locale);
  if (out.empty()) out.push_back("en");
  return out;
}

}  // namespace platform::linux_gtk
