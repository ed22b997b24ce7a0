#include "polish/hardware/hardware.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace hardware {
namespace {

using testing_support::TempDir;
using testing_support::write_file;
using Strings = std::vector<std::string>;

constexpr uint64_t GIB = uint64_t{1} << 30;

Probe machine(uint64_t gib, std::string language) {
  Probe p;
  p.memory_bytes = gib * GIB;
  p.preferred_languages = Strings{std::move(language)};
  return p;
}

TEST(HardwareSpecsTest, RecommendationsFollowMemoryAndLanguage) {
  struct Case {
    uint64_t gib;
    const char* language;
    Strings chain;
    const char* llm;
    std::vector<ModelSet> sets;
    const char* set;
  };
  const std::vector<Case> cases = {
      {8,
       "zh-Hans-CN",
       {"sensevoice", "paraformer", "qwen3asr"},
       "qwen35_08b",
       {{"compact", "sensevoice", "qwen35_08b", false},
        {"balanced", "qwen3asr", "qwen35_08b", false},
        {"best", "qwen3asr", "qwen35_2b", true}},
       "compact"},
      {15,
       "en-GB",
       {"nemotron", "parakeet", "qwen3asr"},
       "qwen35_08b",
       {{"compact", "nemotron", "qwen35_08b", false},
        {"balanced", "parakeet", "qwen35_08b", false},
        {"best", "parakeet", "qwen35_2b", true}},
       "compact"},
      {16,
       "en-US",
       {"parakeet", "whisper", "nemotron"},
       "qwen35_08b",
       {{"compact", "nemotron", "qwen35_08b", false},
        {"balanced", "parakeet", "qwen35_08b", false},
        {"best", "parakeet", "qwen35_2b", true}},
       "balanced"},
      {16,
       "ja-JP",
       {"qwen3asr", "funasr", "sensevoice"},
       "qwen35_08b",
       {{"compact", "sensevoice", "qwen35_08b", false},
        {"balanced", "qwen3asr", "qwen35_08b", false},
        {"best", "qwen3asr", "qwen35_2b", true}},
       "balanced"},
      {24,
       "fil-PH",
       {"whisper", "qwen3asr", "nemotron"},
       "qwen35_2b",
       {{"compact", "nemotron", "qwen35_08b", false},
        {"balanced", "whisper", "qwen35_2b", false},
        {"best", "whisper", "qwen35_4b", false}},
       "balanced"},
      {8,
       "fil",
       {"nemotron", "qwen3asr", "whisper"},
       "qwen35_08b",
       {{"compact", "nemotron", "qwen35_08b", false},
        {"balanced", "whisper", "qwen35_08b", false},
        {"best", "whisper", "qwen35_2b", true}},
       "compact"},
      {64,
       "yue-Hant-HK",
       {"qwen3asr", "funasr", "sensevoice"},
       "qwen35_2b",
       {{"compact", "sensevoice", "qwen35_08b", false},
        {"balanced", "qwen3asr", "qwen35_2b", false},
        {"best", "qwen3asr", "qwen35_4b", false}},
       "balanced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.gib) + " GiB " + c.language);
    SystemSpecs s = specs_from_probe(machine(c.gib, c.language));
    EXPECT_EQ(s.total_ram_gb, static_cast<double>(c.gib));
    EXPECT_EQ(s.recommended_stt_chain, c.chain);
    EXPECT_EQ(s.recommended_stt_engine, c.chain.front());
    EXPECT_EQ(s.recommended_llm, c.llm);
    EXPECT_EQ(s.model_sets, c.sets);
    EXPECT_EQ(s.recommended_set, c.set);
  }
}

TEST(HardwareSpecsTest, UnknownFactsTakeFallbacksAndCountAsSmallMachine) {
  SystemSpecs s = specs_from_probe(Probe{});
  EXPECT_EQ(s.total_ram_gb, 0.0);
  EXPECT_EQ(s.chip, "Unknown");
  EXPECT_FALSE(s.apple_silicon);
  EXPECT_EQ(s.perf_cores, 0u);
  EXPECT_EQ(s.free_disk_gb, 0.0);
  EXPECT_EQ(s.system_language, "en");
  EXPECT_EQ(s.recommended_stt_chain, (Strings{"nemotron", "parakeet", "qwen3asr"}));
  EXPECT_EQ(s.recommended_set, "compact");
}

TEST(HardwareSpecsTest, JsonHasTheKeysInOrder) {
  Probe p = machine(16, "de-DE");
  p.cpu_brand = std::string("Apple M2 Pro\0\0", 14);
  p.physical_cores = 8;
  p.free_disk_bytes = 3 * GIB / 2;
  const std::string text = vq::json::to_compact(vq::json::write(specs_from_probe(p)));
  EXPECT_EQ(
      text,
      R"({"totalRamGb":16.0,"chip":"Apple M2 Pro","appleSilicon":true,"perfCores":8,"freeDiskGb":1.5,)"
      R"("systemLanguage":"de","recommendedSttChain":["parakeet","whisper","nemotron"],)"
      R"("recommendedSttEngine":"parakeet","recommendedLlm":"qwen35_08b","modelSets":[)"
      R"({"id":"compact","stt":"nemotron","llm":"qwen35_08b","locked":false},)"
      R"({"id":"balanced","stt":"parakeet","llm":"qwen35_08b","locked":false},)"
      R"({"id":"best","stt":"parakeet","llm":"qwen35_2b","locked":true}],"recommendedSet":"balanced"})");
}

TEST(HardwareSpecsTest, ChipName) {
  struct Case {
    std::optional<std::string> brand;
    const char* chip;
    bool apple;
  } cases[] = {
      {std::string("Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz"), "Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz",
       false},
      {std::string("Apple M1\0\0\0", 11), "Apple M1", true},
      {std::string("apple m1"), "apple m1", false},  // case-sensitive
      {std::string("\xC3\x28"), "Unknown", false},   // invalid UTF-8
      {std::string("\0\0", 2), "Unknown", false},
      {std::nullopt, "Unknown", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    Probe p;
    p.cpu_brand = c.brand;
    SystemSpecs s = specs_from_probe(p);
    EXPECT_EQ(s.chip, c.chip);
    EXPECT_EQ(s.apple_silicon, c.apple);
  }
}

TEST(HardwareLanguageTest, LanguageGroups) {
  struct Case {
    const char* code;
    LanguageGroup::Value group;
  } cases[] = {
      {"zh", LanguageGroup::Cjk},          {"ZH_cn", LanguageGroup::Cjk},
      {"yue-Hant-HK", LanguageGroup::Cjk}, {"ko-KR", LanguageGroup::Cjk},
      {"ja", LanguageGroup::Cjk},          {"pt-BR", LanguageGroup::European},
      {"uk", LanguageGroup::European},     {"En_US", LanguageGroup::European},
      {"mt", LanguageGroup::European},     {"fil", LanguageGroup::Other},
      {"", LanguageGroup::Other},          {"zho", LanguageGroup::Other},
      {"ar-EG", LanguageGroup::Other},     {"no", LanguageGroup::Other},
      {"en.UTF-8", LanguageGroup::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(LanguageGroup::of(c.code), c.group);
  }
}

TEST(HardwareLanguageTest, SystemLanguageOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> language_var;
    std::optional<std::string> lang;
    std::optional<std::string> lc_all;
    const char* expect;
  };
  const std::vector<Case> cases = {
      {"preferred list first", "zh_CN:en_US", "de_DE.UTF-8", "fr_FR", "zh"},
      {"script and region tag", "zh-Hans-CN", std::nullopt, std::nullopt, "zh"},
      {"upper-case entry lower-cased", "PT_br", std::nullopt, std::nullopt, "pt"},
      {"modifier cut", "sr@latin", std::nullopt, std::nullopt, "sr"},
      {"empty entries skipped", ":fr_FR", std::nullopt, std::nullopt, "fr"},
      {"C in the list names no language", "C", "de_DE.UTF-8", std::nullopt, "de"},
      {"empty list", "", "de_DE.UTF-8", std::nullopt, "de"},
      {"LANG with region and encoding", std::nullopt, "de_DE.UTF-8", "fr_FR", "de"},
      {"LANG C with encoding gives en; LC_ALL not read", std::nullopt, "C.UTF-8", "fr_FR", "en"},
      {"LANG POSIX", std::nullopt, "POSIX", "fr_FR", "en"},
      {"empty LANG is set; LC_ALL not read", std::nullopt, "", "fr_FR", "en"},
      {"LANG unset: LC_ALL", std::nullopt, std::nullopt, "fr_FR", "fr"},
      {"c is not C", std::nullopt, "c", std::nullopt, "c"},
      {"LC_ALL C", std::nullopt, std::nullopt, "C", "en"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    p.preferred_languages = preferred_languages_from(c.language_var);
    p.lang = c.lang;
    p.lc_all = c.lc_all;
    EXPECT_EQ(system_language(p), c.expect);
    EXPECT_EQ(specs_from_probe(p).system_language, c.expect);
  }
}

TEST(HardwareProbeTest, ProbeReadsLocaleVariablesThroughTheLookup) {
  const std::map<std::string, std::string> env = {{"LANG", "\xFF"}, {"LC_ALL", "ko_KR.UTF-8"}};
  Probe p = probe_system(std::nullopt, [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_FALSE(p.preferred_languages);
  EXPECT_FALSE(p.lang);  // not valid text counts as unset
  EXPECT_EQ(system_language(p), "ko");
  EXPECT_FALSE(p.free_disk_bytes);
}

TEST(HardwareProbeTest, MemoryRoundsUpToWholeGib) {
  struct Case {
    const char* text;
    std::optional<uint64_t> gib;
  } cases[] = {
      {"MemTotal:       16303100 kB\nMemFree:  100 kB\n", 16},  // 15.5 GiB reported
      {"MemFree:  100 kB\nMemTotal:        8000000 kB\n", 8},
      {"MemTotal:       16777216 kB\n", 16},  // exactly 16 GiB
      {"MemTotal:       16777217 kB\n", 17},
      {"MemTotal:       24000000 kB", 23},
      {"MemTotal:       25000000 kB", 24},
      {"MemFree:  100 kB\n", std::nullopt},
      {"MemTotal: lots kB\n", std::nullopt},
      {"MemTotal: 16303100 MB\n", std::nullopt},
      {"MemTotal: 0 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto bytes = memory_bytes_from_meminfo(c.text);
    if (c.gib) {
      ASSERT_TRUE(bytes);
      EXPECT_EQ(*bytes, *c.gib * GIB);
    } else {
      EXPECT_FALSE(bytes);
    }
  }
}

TEST(HardwareProbeTest, CpuNameAndPhysicalCores) {
  // Two sockets, two cores each, two threads per core.
  std::string two_sockets;
  int n = 0;
  for (int socket = 0; socket < 2; ++socket) {
    for (int core = 0; core < 2; ++core) {
      for (int thread = 0; thread < 2; ++thread) {
        two_sockets += "processor\t: " + std::to_string(n++) +
                       "\nmodel name\t: Intel(R) Xeon(R)  \nphysical id\t: " + std::to_string(socket) +
                       "\ncore id\t\t: " + std::to_string(core) + "\n\n";
      }
    }
  }
  const std::string arm =
      "processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n\nprocessor\t: 2\n\n"
      "Hardware\t: BCM2835\n";
  struct Case {
    std::string text;
    std::optional<std::string> brand;
    std::optional<uint32_t> cores;
  } cases[] = {
      {two_sockets, "Intel(R) Xeon(R)", 4},
      {arm, std::nullopt, 3},
      {"processor : 0\nmodel name : AMD Ryzen 7\ncore id : 0\nprocessor : 1\nmodel name : AMD Ryzen 7\n"
       "core id : 0\n",
       "AMD Ryzen 7", 1},  // blocks without blank lines between them still split at "processor"
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(cpu_brand_from_cpuinfo(c.text), c.brand);
    EXPECT_EQ(physical_cores_from_cpuinfo(c.text), c.cores);
  }
}

TEST(HardwareProbeTest, FreeDiskBytes) {
  TempDir dir;
  auto free = free_disk_bytes(dir.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(free_disk_bytes(dir / "missing"));
  EXPECT_FALSE(free_disk_bytes(dir.path() / "\xFF"));
  EXPECT_FALSE(free_disk_bytes(std::filesystem::path(std::string("/tmp\0x", 6))));
}

TEST(HardwareProbeTest, DetectMeasuresTheGivenFolderOnly) {
  TempDir dir;
  SystemSpecs with = detect(dir.path());
  EXPECT_GT(with.free_disk_gb, 0.0);
  SystemSpecs without = detect(std::nullopt);
  EXPECT_EQ(without.free_disk_gb, 0.0);
  EXPECT_EQ(detect(dir / "not-yet").free_disk_gb, 0.0);
  // This machine's memory is a whole number of GiB.
  EXPECT_GT(with.total_ram_gb, 0.0);
  EXPECT_EQ(with.total_ram_gb, std::floor(with.total_ram_gb));
  EXPECT_FALSE(with.chip.empty());
}

TEST(HardwareProbeTest, SysctlInt) {
  TempDir root;
  write_file(root / "kernel/pid_max", "4194304\n");
  write_file(root / "kernel/osrelease", "6.1.0-18-amd64\n");
  write_file(root / "vm/negative", "-1\n");
  write_file(root / "vm/several", "4\t4\t1\t7\n");
  write_file(root / "vm/big", "18446744073709551615\n");
  write_file(root / "vm/too_big", "18446744073709551616\n");
  write_file(root / "secret", "42\n");
  struct Case {
    std::string name;
    std::optional<uint64_t> expect;
  } cases[] = {
      {"kernel.pid_max", 4194304},
      {"vm.big", 18446744073709551615ull},
      {"kernel.osrelease", std::nullopt},
      {"vm.negative", std::nullopt},
      {"vm.several", std::nullopt},
      {"vm.too_big", std::nullopt},
      {"kernel.missing", std::nullopt},
      {"kernel", std::nullopt},  // a folder
      {"", std::nullopt},
      {"kernel..pid_max", std::nullopt},
      {"kernel/pid_max", std::nullopt},
      {"..", std::nullopt},
      {std::string("kernel.pid_max\0x", 16), std::nullopt},
      {"vm..secret", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sysctl_int(c.name, root.path()), c.expect);
  }
  // The real table answers a parameter every Linux kernel has.
  EXPECT_TRUE(sysctl_int("kernel.pid_max"));
}

}  // namespace
}  // namespace hardware
