#include "voxquill/result.hpp"

#include <cerrno>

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
}

// Failure records of two subsystems, as they would attach them.
struct ModelLoadFailure {
  std::string model;
  int attempt = 0;
};
struct CaptureFailure {
  std::string device;
};

Result<int> load_model(bool fail_it) {
  if (!fail_it) return 1;
  return fail(Error(ErrorKind::unavailable, "model host refused").attach(ModelLoadFailure{"tiny", 2}));
}

Result<int> start_dictation(bool fail_it) {
  VQ_TRY(v, with_context(load_model(fail_it), "could not load the speech model"));
  return v;
}

TEST(ResultTest, TypedPayloadIsFoundThroughTheContextChainAndLeavesTheMessageAlone) {
  auto r = with_context(start_dictation(true), "dictation");
  ASSERT_FALSE(r);
  const Error& e = r.error();
  EXPECT_EQ(e.message(), "dictation: could not load the speech model: model host refused");
  EXPECT_EQ(e.display(), e.message());
  EXPECT_EQ(e.kind(), ErrorKind::unavailable);
  ASSERT_NE(e.find<ModelLoadFailure>(), nullptr);
  EXPECT_EQ(e.find<ModelLoadFailure>()->model, "tiny");
  EXPECT_EQ(e.find<ModelLoadFailure>()->attempt, 2);
  EXPECT_EQ(e.find<CaptureFailure>(), nullptr);

  // Copies share the payload; a later payload of the same type wins; equality looks at payload types.
  Error copy = e;
  EXPECT_EQ(copy, e);
  copy.attach(ModelLoadFailure{"base", 3});
  EXPECT_EQ(copy.find<ModelLoadFailure>()->model, "base");
  EXPECT_EQ(e.find<ModelLoadFailure>()->model, "tiny");
  EXPECT_NE(copy, e);
  EXPECT_NE(Error("x"), Error(ErrorKind::cancelled, "x"));
  EXPECT_EQ(Error("x").kind(), ErrorKind::internal);
  EXPECT_EQ(Error(ErrorCode::noMicrophone).with_kind(ErrorKind::not_found).display(), "noMicrophone");
}

TEST(ResultTest, SystemErrorsKeepTheirNumberAndKind) {
  struct Case {
    int err;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::not_found},
      {EACCES, ErrorKind::permission_denied},
      {EPERM, ErrorKind::permission_denied},
      {ETIMEDOUT, ErrorKind::deadline_exceeded},
      {ECANCELED, ErrorKind::cancelled},
      {EINVAL, ErrorKind::invalid_argument},
      {ECONNREFUSED, ErrorKind::unavailable},
      {ENOSPC, ErrorKind::unavailable},
      {EIO, ErrorKind::internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Error e = Error::from_errno(c.err, "could not write settings.json");
    EXPECT_EQ(e.os_error(), c.err);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.message(), "could not write settings.json: " + std::system_category().message(c.err));
  }
  EXPECT_EQ(Error::from_errno(ENOENT, "open").message(), "open: No such file or directory");
  EXPECT_EQ(Error("plain").os_error(), std::nullopt);
}

}  // namespace
}  // namespace vq
