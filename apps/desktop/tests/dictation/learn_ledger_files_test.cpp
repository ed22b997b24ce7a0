// The three learning-ledger files through the data-file helpers: read in order into one ledger, written back
// together when the ledger changed, a damaged file read as empty and kept aside before it is replaced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/data_files/data_files.hpp"
#include "test_support.hpp"
#include "voxquill/learn_ledger.hpp"

namespace {

namespace fs = std::filesystem;
using learn_ledger::BlockedTerm;
using learn_ledger::LearnedTerm;
using learn_ledger::LearnLedger;
using learn_ledger::NotifyState;
using testing_support::read_file;
using testing_support::ScopedAppHandle;

const std::string_view FILES[] = {learn_ledger::LEARNED_TERMS_FILE, learn_ledger::BLOCKLIST_FILE,
                                  learn_ledger::NOTIFY_FILE};

fs::path fixtures() {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  EXPECT_NE(dir, nullptr);
  return fs::path(dir ? dir : ".") / "learn_ledger";
}

void install(const ScopedAppHandle& h, const std::string& set, std::string_view name) {
  fs::create_directories(h.data_dir());
  fs::copy_file(fixtures() / set / name, h.data_dir() / name, fs::copy_options::overwrite_existing);
}

LearnLedger load_ledger() {
  LearnLedger l;
  l.learned = data_files::read_json_file<std::vector<LearnedTerm>>(
      data_files::app_data_file(learn_ledger::LEARNED_TERMS_FILE));
  l.blocked = data_files::read_json_file<std::vector<BlockedTerm>>(
      data_files::app_data_file(learn_ledger::BLOCKLIST_FILE));
  l.notify = data_files::read_json_file<NotifyState>(data_files::app_data_file(learn_ledger::NOTIFY_FILE));
  return l;
}

void save_ledger(const LearnLedger& l) {
  ASSERT_TRUE(data_files::write_json_file_checked(data_files::app_data_file(learn_ledger::LEARNED_TERMS_FILE),
                                                  l.learned));
  ASSERT_TRUE(data_files::write_json_file_checked(data_files::app_data_file(learn_ledger::BLOCKLIST_FILE),
                                                  l.blocked));
  ASSERT_TRUE(
      data_files::write_json_file_checked(data_files::app_data_file(learn_ledger::NOTIFY_FILE), l.notify));
}

std::vector<fs::path> kept_aside(const fs::path& dir, std::string_view name) {
  std::vector<fs::path> out;
  const std::string prefix = std::string(name) + ".bad-";
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

TEST(LearnLedgerFilesTest, GoodFilesRoundTrip) {
  ScopedAppHandle h;
  for (auto name : FILES) install(h, "good", name);

  LearnLedger ledger = load_ledger();
  EXPECT_EQ(ledger.learned,
            (std::vector<LearnedTerm>{{"Figma", "Fiegma", 1700000000000}, {"卡尔文", "", 1700000100000}}));
  EXPECT_EQ(ledger.blocked, (std::vector<BlockedTerm>{{"Notion", "Notoin", 1700000200000}}));
  EXPECT_EQ(ledger.notify, (NotifyState{1700000000000, {{"Fiegma", "Figma"}}}));
  EXPECT_FALSE(ledger.dirty);

  std::string glossary = "Figma";
  const auto out = ledger.learn_and_announce(glossary, {{"Feishu", "Lark", true}}, 1700000300000);
  EXPECT_EQ(out.added, 1u);
  ASSERT_TRUE(ledger.dirty);
  save_ledger(ledger);

  // Every key, in order, the unknown key dropped, no newline at the end.
  EXPECT_EQ(
      read_file(h.file(std::string(learn_ledger::LEARNED_TERMS_FILE))),
      "[\n"
      "  {\n    \"term\": \"Figma\",\n    \"observed\": \"Fiegma\",\n    \"learnedAt\": 1700000000000\n  },\n"
      "  {\n    \"term\": \"卡尔文\",\n    \"observed\": \"\",\n    \"learnedAt\": 1700000100000\n  },\n"
      "  {\n    \"term\": \"Lark\",\n    \"observed\": \"Feishu\",\n    \"learnedAt\": 1700000300000\n  }\n"
      "]");
  EXPECT_EQ(read_file(h.file(std::string(learn_ledger::NOTIFY_FILE))),
            "{\n  \"lastNotifiedMs\": 1700000000000,\n  \"pending\": [\n"
            "    {\n      \"observed\": \"Fiegma\",\n      \"canonical\": \"Figma\"\n    },\n"
            "    {\n      \"observed\": \"Feishu\",\n      \"canonical\": \"Lark\"\n    }\n  ]\n}");

  LearnLedger again = load_ledger();
  EXPECT_EQ(again.learned, ledger.learned);
  EXPECT_EQ(again.blocked, ledger.blocked);
  EXPECT_EQ(again.notify, ledger.notify);
}

TEST(LearnLedgerFilesTest, MissingFilesAreEmptyAndWrittenOnChange) {
  ScopedAppHandle h;
  LearnLedger ledger = load_ledger();
  EXPECT_TRUE(ledger.learned.empty());
  EXPECT_TRUE(ledger.blocked.empty());
  EXPECT_EQ(ledger.notify, NotifyState{});
  ledger.block("Figma", "Fiegma", 42);
  ASSERT_TRUE(ledger.dirty);
  save_ledger(ledger);
  EXPECT_EQ(read_file(h.file(std::string(learn_ledger::LEARNED_TERMS_FILE))), "[]");
  EXPECT_EQ(read_file(h.file(std::string(learn_ledger::NOTIFY_FILE))),
            "{\n  \"lastNotifiedMs\": 0,\n  \"pending\": []\n}");
  EXPECT_EQ(load_ledger().blocked, (std::vector<BlockedTerm>{{"Figma", "Fiegma", 42}}));
}

TEST(LearnLedgerFilesTest, DamagedFileReadsAsEmptyAndIsKeptAside) {
  // learned-terms.json: an entry without "learnedAt"; learn-blocklist.json: a repeated key;
  // learn-notify.json: a time written as a fraction.
  for (auto damaged : FILES) {
    SCOPED_TRACE(std::string(damaged));
    ScopedAppHandle h;
    testing_support::LogCapture logs;
    for (auto name : FILES) install(h, name == damaged ? "damaged" : "good", name);
    const std::string original = read_file(h.file(std::string(damaged)));

    EXPECT_EQ(data_files::load_json_file<std::vector<LearnedTerm>>(
                  data_files::app_data_file(learn_ledger::LEARNED_TERMS_FILE))
                  .status,
              damaged == learn_ledger::LEARNED_TERMS_FILE ? data_files::ReadStatus::Damaged
                                                          : data_files::ReadStatus::Ok);
    LearnLedger ledger = load_ledger();
    EXPECT_EQ(ledger.learned.empty(), damaged == learn_ledger::LEARNED_TERMS_FILE);
    EXPECT_EQ(ledger.blocked.empty(), damaged == learn_ledger::BLOCKLIST_FILE);
    EXPECT_EQ(ledger.notify.pending.empty(), damaged == learn_ledger::NOTIFY_FILE);

    ledger.block("Calvin", "卡尔文", 99);
    save_ledger(ledger);

    const auto aside = kept_aside(h.data_dir(), damaged);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), original);
    for (auto name : FILES) {
      if (name != damaged) {
        EXPECT_TRUE(kept_aside(h.data_dir(), name).empty()) << name;
      }
    }
    EXPECT_EQ(logs.count(logging::Level::Error), 1u);

    const LearnLedger again = load_ledger();
    EXPECT_EQ(again.learned, ledger.learned);
    EXPECT_EQ(again.blocked, ledger.blocked);
    EXPECT_EQ(again.notify, ledger.notify);
  }
}

}  // namespace
