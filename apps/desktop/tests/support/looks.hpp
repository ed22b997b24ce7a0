// The looks the layout end-to-end tests run each screen in: light and dark, in English and in Chinese.
//
//   class MyE2E : public ::testing::TestWithParam<testing_support::Look> {};
//   INSTANTIATE_TEST_SUITE_P(Looks, MyE2E, testing_support::every_look(), testing_support::look_param_name);
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

struct Look {
  std::string appearance;  // "light" or "dark"
  std::string language;    // "en" or "zh"
};
inline void PrintTo(const Look& l, std::ostream* os) { *os << l.appearance << "_" << l.language; }
// "light-en": the look in the names of screenshots.
inline std::string look_name(const Look& l) { return l.appearance + "-" + l.language; }

inline auto every_look() {
  return ::testing::Values(Look{"light", "en"}, Look{"dark", "en"}, Look{"light", "zh"}, Look{"dark", "zh"});
}
// "light_en": the look in the names of the test cases.
inline std::string look_param_name(const ::testing::TestParamInfo<Look>& i) {
  return i.param.appearance + "_" + i.param.language;
}

}  // namespace testing_support
