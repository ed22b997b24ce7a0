#include "voxquill/result.hpp"

#include <gtest/gtest.h>

namespace vq {
namespace {

Result<int> parse_positive(int x) {
  if (x <= 0) return fail("permission denied");
  return x;
}

Result<int> doubled(int x) {
  VQ_TRY(v, with_context(parse_positive(x), "could not load settings"));
  return v * 2;
}

TEST(ResultTest, ContextChainReadsOutermostFirst) {
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not load settings: permission denied");
  EXPECT_EQ(r.error().root(), "permission denied");
  EXPECT_EQ(r.error().display(), "could not load settings: permission denied");
  EXPECT_EQ(*doubled(4), 8);
}

TEST(ResultTest, SharedCodesTravelAsTheirWireNames) {
  Error e(ErrorCode::saveCloudKeyFailed, "keyring locked");
  e.context("cloud_key_set");
  EXPECT_EQ(e.display(), "saveCloudKeyFailed");
  EXPECT_EQ(e.message(), "cloud_key_set: keyring locked");
  EXPECT_EQ(error_code_name(ErrorCode::speechModelNotInstalled), "speechModelNotInstalled");
  EXPECT_EQ(error_code_from_name("deleteCloudKeyFailed"), ErrorCode::deleteCloudKeyFailed);
  EXPECT_EQ(error_code_from_name("nope"), std::nullopt);
}

}  // namespace
}  // namespace vq
