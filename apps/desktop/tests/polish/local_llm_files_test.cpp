#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "polish/local_llm/files.hpp"
#include "test_support.hpp"

namespace local_llm {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> ids(const std::vector<LlmVariant>& vs) {
  std::vector<std::string> out;
  for (auto v : vs) out.emplace_back(v.id());
  return out;
}

TEST(LocalLlmFilesTest, FileNamesRepositoriesAndDownloadUrls) {
  const std::array<std::pair<std::string_view, std::string_view>, 5> expect{{
      {"Qwen3-0.6B-Q4_K_M.gguf", "Qwen3-0.6B-GGUF"},
      {"Qwen3-1.7B-Q4_K_M.gguf", "Qwen3-1.7B-GGUF"},
      {"Qwen3.5-0.8B-Q4_K_M.gguf", "Qwen3.5-0.8B-GGUF"},
      {"Qwen3.5-2B-Q4_K_M.gguf", "Qwen3.5-2B-GGUF"},
      {"Qwen3.5-4B-Q4_K_M.gguf", "Qwen3.5-4B-GGUF"},
  }};
  for (LlmVariant v : LlmVariant::ALL) {
    SCOPED_TRACE(std::string(v.id()));
    EXPECT_EQ(v.file_name(), expect[v.index()].first);
    EXPECT_EQ(v.repository(), expect[v.index()].second);
    EXPECT_EQ(v.download_url(), "https://huggingface.co/unsloth/" + std::string(expect[v.index()].second) +
                                    "/resolve/main/" + std::string(expect[v.index()].first));
  }
  EXPECT_EQ(LlmVariant(LlmVariant::DEFAULT_DOWNLOAD).id(), "qwen3_17b");
}

TEST(LocalLlmFilesTest, NoDataFolderFailsEveryPathOperation) {
  app::AppHandle none;
  for (const app::AppHandle* h : std::array<const app::AppHandle*, 2>{nullptr, &none}) {
    EXPECT_EQ(download::model_dir(h).error().message(), "no app data dir");
    EXPECT_EQ(download::model_path(h, LlmVariant::Qwen3_06b).error().message(), "no app data dir");
    EXPECT_EQ(download::remove_variant(h, LlmVariant::Qwen3_06b).error().message(), "no app data dir");
    EXPECT_TRUE(download::installed_variants(h).empty());
  }
}

TEST(LocalLlmFilesTest, InstalledVariantsInCatalogueOrderWhateverTheDownloadOrder) {
  TempDir tmp;
  app::AppHandle h{tmp.path(), std::nullopt, nullptr};
  const auto dir = *download::model_dir(&h);
  EXPECT_EQ(dir, tmp.path() / "models" / "local_llm");
  EXPECT_FALSE(std::filesystem::exists(dir)) << "nothing is created";
  EXPECT_TRUE(download::installed_variants(&h).empty());

  std::filesystem::create_directories(dir);
  write_file(dir / "Qwen3.5-4B-Q4_K_M.gguf", "x");
  write_file(dir / "Qwen3-0.6B-Q4_K_M.gguf", "");  // zero bytes still counts
  write_file(dir / "Qwen3.5-2B-Q4_K_M.gguf.downloading", "partial");
  std::filesystem::create_directory(dir / "Qwen3-1.7B-Q4_K_M.gguf");  // any readable metadata counts
  EXPECT_EQ(ids(download::installed_variants(&h)),
            (std::vector<std::string>{"qwen3_06b", "qwen3_17b", "qwen35_4b"}));
}

TEST(LocalLlmFilesTest, RemoveDeletesTheFileAndItsDownloadLeftover) {
  TempDir tmp;
  app::AppHandle h{tmp.path(), std::nullopt, nullptr};
  const auto dir = *download::model_dir(&h);
  EXPECT_TRUE(download::remove_variant(&h, LlmVariant::Qwen35_2b)) << "no folder, no files: success";
  std::filesystem::create_directories(dir);
  write_file(dir / "Qwen3.5-2B-Q4_K_M.gguf", "m");
  write_file(dir / "Qwen3.5-2B-Q4_K_M.gguf.downloading", "d");
  write_file(dir / "Qwen3-0.6B-Q4_K_M.gguf", "other");
  ASSERT_TRUE(download::remove_variant(&h, LlmVariant::Qwen35_2b));
  EXPECT_FALSE(std::filesystem::exists(dir / "Qwen3.5-2B-Q4_K_M.gguf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Qwen3.5-2B-Q4_K_M.gguf.downloading"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Qwen3-0.6B-Q4_K_M.gguf"));
  EXPECT_TRUE(download::remove_variant(&h, LlmVariant::Qwen35_2b)) << "again: nothing there, success";
}

TEST(LocalLlmFilesTest, FailedDeletionNamesTheFileAndStops) {
  TempDir tmp;
  app::AppHandle h{tmp.path(), std::nullopt, nullptr};
  const auto dir = *download::model_dir(&h);
  // A non-empty folder in the model file's place cannot be removed as a file.
  std::filesystem::create_directories(dir / "Qwen3-0.6B-Q4_K_M.gguf");
  write_file(dir / "Qwen3-0.6B-Q4_K_M.gguf" / "inner", "x");
  write_file(dir / "Qwen3-0.6B-Q4_K_M.gguf.downloading", "d");
  auto r = download::remove_variant(&h, LlmVariant::Qwen3_06b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().back(), "remove Qwen3-0.6B-Q4_K_M.gguf");
  EXPECT_GE(r.error().chain().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir / "Qwen3-0.6B-Q4_K_M.gguf.downloading")) << "second file not tried";
}

}  // namespace
}  // namespace local_llm
