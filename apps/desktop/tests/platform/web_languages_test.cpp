// The views' language from the session's locale variables, as gettext would choose it.
#include "platform/linux/gtk/web_languages.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::linux_gtk::preferred_web_languages;

TEST(WebLanguagesTest, FromTheLocaleVariablesInTheirOrder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> languages;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, {"en"}},
      {"the C locale", {{"LANG", "C.UTF-8"}}, {"en"}},
      {"POSIX", {{"LC_ALL", "POSIX"}}, {"en"}},
      {"LANG with codeset and modifier", {{"LANG", "zh_CN.UTF-8@pinyin"}}, {"zh-CN"}},
      {"LC_ALL over LANG", {{"LANG", "en_GB.UTF-8"}, {"LC_ALL", "zh_TW.UTF-8"}}, {"zh-TW"}},
      {"LC_MESSAGES over LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr-FR"}},
      {"an empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}},
      {"LANGUAGE's list first, then the locale",
       {{"LANGUAGE", "zh_CN:en_US"}, {"LANG", "de_DE.UTF-8"}},
       {"zh-CN", "en-US", "de-DE"}},
      {"LANGUAGE's empty entries and repeats", {{"LANGUAGE", ":zh::zh:"}, {"LANG", "zh"}}, {"zh"}},
      {"LANGUAGE ignored under the C locale", {{"LANGUAGE", "zh_CN"}, {"LANG", "C"}}, {"en"}},
      {"LANGUAGE ignored without a locale", {{"LANGUAGE", "zh_CN"}}, {"en"}},
      {"a locale that is not a name", {{"LANG", "../../etc<x>"}}, {"en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(preferred_web_languages(env), c.languages);
  }
}

}  // namespace
