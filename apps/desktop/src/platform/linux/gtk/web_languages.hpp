// The languages the views' web context prefers (navigator.language, Accept-Language), from the process's
// locale variables as gettext reads them: LANGUAGE's colon-separated list first (ignored when the locale
// itself is C or POSIX, as glibc ignores it), then the first set of LC_ALL, LC_MESSAGES and LANG. Each entry
// becomes a language tag: "zh_CN.UTF-8@latin" is "zh-CN"; C and POSIX are no language. Repeats are dropped;
// nothing at all means English.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_gtk {

using EnvRead = std::function<std::optional<std::string>(const char* name)>;

std::vector<std::string> preferred_web_languages(const EnvRead& env);

}  // namespace platform::linux_gtk
