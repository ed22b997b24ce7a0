// The lexicon pack the build generates from open data (tools/lexicon-pack), for tests that need the real
// ranks, readings and tags. The build passes its folder in VOXQUILL_LEXICON_PACK_DIR.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "voxquill/lexicon.hpp"

namespace lexicon_testing {

// The pack, loaded on the first call and kept for the rest of the process; null when it cannot be loaded,
// and then real_pack_error() says why.
const lexicon::Lexicon* real_pack();
std::string real_pack_error();

// A fixture whose tests need the real pack, with clean-up enabled by its manifest.
class RealPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(pack(), nullptr) << real_pack_error();
    ASSERT_TRUE(pack()->disfluency_enabled);
  }
  static const lexicon::Lexicon* pack() { return real_pack(); }
};

}  // namespace lexicon_testing
