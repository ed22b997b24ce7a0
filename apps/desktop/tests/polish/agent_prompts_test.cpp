#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "polish/agent/prompts.hpp"
#include "test_support.hpp"

namespace {

std::string golden(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  EXPECT_NE(dir, nullptr);
  return testing_support::read_file(std::filesystem::path(dir ? dir : ".") / "agent_prompts" / name);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    out.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) return out;
    start = lf + 1;
  }
}

TEST(Prompts, CloudDictation) {
  EXPECT_EQ(agent::cloud_dictation_prompt(false, false), golden("cloud_dictation.txt"));
}
TEST(Prompts, LocalDictation) {
  EXPECT_EQ(agent::local_dictation_prompt(false, false), golden("local_dictation.txt"));
}
TEST(Prompts, CloudCorrection) {
  EXPECT_EQ(agent::cloud_correction_prompt(), golden("cloud_correction.txt"));
}
TEST(Prompts, LocalCorrection) {
  EXPECT_EQ(agent::local_correction_prompt(), golden("local_correction.txt"));
}

TEST(Prompts, OrganizeAndSimplifiedSwitches) {
  const std::string plain = "6. 普通润色默认永远输出自然段落，不做编号列表。";
  const std::string organize_start = "6. 只有说话人口述中出现明确的枚举信号时，才输出带换行的编号列表；";
  const std::string organize_end = "分别放在列表前后，不要并进任何一条。";
  const std::string simplified = "7. 中文内容一律使用简体字。";
  struct Case {
    bool organize, simplified;
    std::string plain_text_rule_number;
  };
  const std::string cloud_plain = golden("cloud_dictation.txt");
  const std::string local_plain = golden("local_dictation.txt");
  for (const Case& c :
       {Case{false, false, "7"}, Case{false, true, "8"}, Case{true, false, "7"}, Case{true, true, "8"}}) {
    SCOPED_TRACE(testing::Message() << "organize " << c.organize << " simplified " << c.simplified);
    agent::PolishConfig config = agent::dictation_polish_config(c.organize, c.simplified);
    EXPECT_EQ(config.gate_level, 2);
    auto cloud = lines(config.cloud_prompt);
    auto local = lines(config.local_prompt);
    ASSERT_EQ(cloud.size(), 21u);
    ASSERT_EQ(local.size(), 22u);
    for (const auto* rule : {&cloud[7], &local[6]}) {
      if (c.organize) {
        EXPECT_EQ(rule->rfind(organize_start, 0), 0u) << *rule;
        EXPECT_TRUE(rule->ends_with(organize_end)) << *rule;
      } else {
        EXPECT_EQ(*rule, plain);
      }
    }
    EXPECT_EQ(cloud[8], c.simplified ? simplified : "");
    EXPECT_EQ(local[7], c.simplified ? simplified : "");
    EXPECT_EQ(cloud[9], c.plain_text_rule_number + ". 纯文本输出，不要前缀、解释、markdown 代码块或引号。");
    // Everything else is the plain prompt, line for line.
    auto cloud_base = lines(cloud_plain);
    auto local_base = lines(local_plain);
    for (size_t i = 0; i < cloud.size(); ++i) {
      if (i < 7 || i > 9) {
        EXPECT_EQ(cloud[i], cloud_base[i]) << i;
      }
    }
    for (size_t i = 0; i < local.size(); ++i) {
      if (i < 6 || i > 7) {
        EXPECT_EQ(local[i], local_base[i]) << i;
      }
    }
  }
}

}  // namespace
