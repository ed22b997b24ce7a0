// Runs every fuzz check over its checked-in corpus (fuzz/corpus/<check>/: seeds and the inputs of faults
// found so far), so the invariants are exercised in every build, with or without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "checks.hpp"
#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;

struct Broken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

fs::path corpus_root() {
  const char* dir = std::getenv("VOXQUILL_FUZZ_CORPUS");
  return dir ? fs::path(dir) : fs::path();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CorpusReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    fuzz_support::set_failure_handler([](const char* file, int line, const std::string& message) {
      throw Broken(std::string(file) + ":" + std::to_string(line) + ": " + message);
    });
  }
  void TearDown() override { fuzz_support::set_failure_handler(nullptr); }
};

TEST_F(CorpusReplay, EveryCheckHasACorpusAndEveryCorpusACheck) {
  const fs::path root = corpus_root();
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::set<std::string> checks;
  for (const auto& c : fuzz_checks::all_checks()) {
    checks.insert(std::string(c.name));
    EXPECT_TRUE(fs::is_directory(root / c.name)) << c.name;
  }
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.is_directory()) {
      EXPECT_TRUE(checks.count(entry.path().filename().string())) << entry.path();
    }
  }
}

TEST_F(CorpusReplay, EveryInputKeepsTheInvariants) {
  const fs::path root = corpus_root();
  ASSERT_TRUE(fs::is_directory(root)) << root;
  for (const auto& check : fuzz_checks::all_checks()) {
    SCOPED_TRACE(std::string(check.name));
    std::vector<fs::path> files;
    if (fs::is_directory(root / check.name)) {
      for (const auto& entry : fs::directory_iterator(root / check.name))
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    EXPECT_GE(files.size(), 3u) << "too few seed inputs for " << check.name;
    for (const auto& file : files) {
      const std::string bytes = read_all(file);
      try {
        check.fn(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      } catch (const Broken& e) {
        ADD_FAILURE() << file.filename().string() << ": " << e.what();
      }
    }
  }
}

// The checks must be able to fail: a broken promise reaches the handler with its place and message.
TEST_F(CorpusReplay, ABrokenInvariantIsReported) {
  try {
    FUZZ_EXPECT(1 + 1 == 3, "arithmetic");
    FAIL() << "no failure reported";
  } catch (const Broken& e) {
    EXPECT_NE(std::string(e.what()).find("1 + 1 == 3: arithmetic"), std::string::npos) << e.what();
  }
}

}  // namespace
