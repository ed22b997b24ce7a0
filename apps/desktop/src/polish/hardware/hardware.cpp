#include "polish/hardware/hardware.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "base/data_files/data_files.hpp"
#include "polish/local_llm/variant.hpp"
#include "speech/local_stt/engine.hpp"
#include "voxquill/unicode.hpp"

namespace hardware {
namespace {

using local_llm::LlmVariant;
using local_stt::Engine;

constexpr uint64_t GIB = uint64_t{1} << 30;

constexpr std::array<std::string_view, 4> CJK_CODES{"zh", "ja", "ko", "yue"};
constexpr std::array<std::string_view, 25> EUROPEAN_CODES{
    "en", "es", "fr", "de", "bg", "hr", "cs", "da", "nl", "et", "fi", "el", "hu",
    "it", "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "sv", "ru", "uk"};

template <size_t N>
bool one_of(std::string_view code, const std::array<std::string_view, N>& codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string_view cut_before_any(std::string_view text, std::string_view separators) {
  return text.substr(0, text.find_first_of(separators));
}

// The speech engine chain of a group; `big` is 16 GiB or more.
std::array<Engine, 3> stt_chain(LanguageGroup group, bool big) {
  switch (group) {
    case LanguageGroup::Cjk:
      return big ? std::array<Engine, 3>{Engine::Qwen3asr, Engine::Funasr, Engine::Sensevoice}
                 : std::array<Engine, 3>{Engine::Sensevoice, Engine::Paraformer, Engine::Qwen3asr};
    case LanguageGroup::European:
      return big ? std::array<Engine, 3>{Engine::Parakeet, Engine::Whisper, Engine::Nemotron}
                 : std::array<Engine, 3>{Engine::Nemotron, Engine::Parakeet, Engine::Qwen3asr};
    case LanguageGroup::Other:
      break;
  }
  return big ? std::array<Engine, 3>{Engine::Whisper, Engine::Qwen3asr, Engine::Nemotron}
             : std::array<Engine, 3>{Engine::Nemotron, Engine::Qwen3asr, Engine::Whisper};
}

// "key<tab>: value" lines of /proc files; calls f(key, value) with both trimmed.
template <class F>
void for_each_field(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      f(vq::unicode::trim_ascii(line.substr(0, colon)), vq::unicode::trim_ascii(line.substr(colon + 1)));
    } else {
      f(std::string_view{}, vq::unicode::trim_ascii(line));  // a blank line ends a processor's block
    }
    pos = end + 1;
  }
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  T value{};
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  data_files::TextRead r = data_files::read_text_file(path);
  if (r.status != data_files::ReadStatus::Ok) return std::nullopt;
  return std::move(r.text);
}

std::optional<std::string> valid_env(const paths::EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || !vq::unicode::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace

LanguageGroup LanguageGroup::of(std::string_view code) {
  const std::string lang = vq::unicode::ascii_lower(cut_before_any(code, "_-"));
  if (one_of(lang, CJK_CODES)) return Cjk;
  if (one_of(lang, EUROPEAN_CODES)) return European;
  return Other;
}

std::string system_language(const Probe& probe) {
  // The preferred-language list. Its entries are locale names ("de_DE", "sr@latin"), so the territory,
  // encoding and modifier are all cut off; "C" and "POSIX" name no language.
  if (probe.preferred_languages && !probe.preferred_languages->empty()) {
    std::string_view first = cut_before_any(probe.preferred_languages->front(), "_-.@");
    if (!first.empty() && first != "C" && first != "POSIX") return vq::unicode::ascii_lower(first);
  }
  // LANG, or LC_ALL only when LANG is not set.
  const std::optional<std::string>& locale = probe.lang ? probe.lang : probe.lc_all;
  if (locale) {
    std::string_view lang = cut_before_any(*locale, "-._");
    if (!lang.empty() && lang != "POSIX" && lang != "C") return vq::unicode::ascii_lower(lang);
  }
  return "en";
}

SystemSpecs specs_from_probe(const Probe& probe) {
  SystemSpecs s;
  s.total_ram_gb =
      probe.memory_bytes ? static_cast<double>(*probe.memory_bytes) / static_cast<double>(GIB) : 0.0;

  s.chip = "Unknown";
  if (probe.cpu_brand) {
    std::string_view brand = *probe.cpu_brand;
    while (!brand.empty() && brand.back() == '\0') brand.remove_suffix(1);
    if (!brand.empty() && vq::unicode::is_valid_utf8(brand)) s.chip = std::string(brand);
  }
  s.apple_silicon = s.chip.find("Apple") != std::string::npos;
  s.perf_cores = probe.physical_cores.value_or(0);
  s.free_disk_gb =
      probe.free_disk_bytes ? static_cast<double>(*probe.free_disk_bytes) / static_cast<double>(GIB) : 0.0;
  s.system_language = system_language(probe);

  const LanguageGroup group = LanguageGroup::of(s.system_language);
  const bool below16 = s.total_ram_gb < 16.0;
  const bool below24 = s.total_ram_gb < 24.0;

  for (Engine e : stt_chain(group, !below16)) s.recommended_stt_chain.emplace_back(e.id());
  s.recommended_stt_engine = s.recommended_stt_chain.front();

  const auto id = [](LlmVariant v) { return std::string(v.id()); };
  s.recommended_llm = id(below24 ? LlmVariant::Qwen35_08b : LlmVariant::Qwen35_2b);

  const Engine compact_stt = group == LanguageGroup::Cjk ? Engine::Sensevoice : Engine::Nemotron;
  const Engine big_stt = stt_chain(group, true).front();
  s.model_sets = {
      {"compact", std::string(compact_stt.id()), id(LlmVariant::Qwen35_08b), false},
      {"balanced", std::string(big_stt.id()), id(below24 ? LlmVariant::Qwen35_08b : LlmVariant::Qwen35_2b),
       false},
      {"best", std::string(big_stt.id()), id(below24 ? LlmVariant::Qwen35_2b : LlmVariant::Qwen35_4b),
       below24},
  };
  s.recommended_set = below16 ? "compact" : "balanced";
  return s;
}

std::optional<uint64_t> memory_bytes_from_meminfo(std::string_view meminfo) {
  std::optional<uint64_t> kib;
  for_each_field(meminfo, [&](std::string_view key, std::string_view value) {
    if (kib || key != "MemTotal") return;
    // "16303100 kB" (the kernel's kB are KiB)
    std::string_view number = value.substr(0, value.find(' '));
    std::string_view unit = vq::unicode::trim_ascii(value.substr(number.size()));
    if (unit == "kB") kib = parse_unsigned<uint64_t>(number);
  });
  if (!kib || *kib == 0) return std::nullopt;
  if (*kib > (std::numeric_limits<uint64_t>::max() - GIB) / 1024) return std::nullopt;
  const uint64_t bytes = *kib * 1024;
  return (bytes + GIB - 1) / GIB * GIB;
}

std::optional<std::string> cpu_brand_from_cpuinfo(std::string_view cpuinfo) {
  std::optional<std::string> brand;
  for_each_field(cpuinfo, [&](std::string_view key, std::string_view value) {
    if (!brand && key == "model name" && !value.empty()) brand = std::string(value);
  });
  return brand;
}

std::optional<uint32_t> physical_cores_from_cpuinfo(std::string_view cpuinfo) {
  // One block per logical processor; a block that names its core adds (physical id, core id).
  struct Block {
    bool open = false;
    bool has_core = false;
    std::string physical_id;
    std::string core_id;
  };
  std::set<std::pair<std::string, std::string>> cores;
  uint32_t processors = 0;
  Block block;
  const auto end_block = [&] {
    if (block.open && block.has_core) cores.emplace(block.physical_id, block.core_id);
    block = Block{};
  };
  for_each_field(cpuinfo, [&](std::string_view key, std::string_view value) {
    if (key.empty()) {
      if (value.empty()) end_block();
      return;
    }
    if (key == "processor") {
      end_block();
      block.open = true;
      ++processors;
    } else if (key == "physical id") {
      block.physical_id = std::string(value);
    } else if (key == "core id") {
      block.has_core = true;
      block.core_id = std::string(value);
    }
  });
  end_block();
  if (!cores.empty()) return static_cast<uint32_t>(cores.size());
  if (processors > 0) return processors;
  return std::nullopt;
}

std::optional<std::vector<std::string>> preferred_languages_from(
    const std::optional<std::string>& language_var) {
  if (!language_var) return std::nullopt;
  std::vector<std::string> out;
  std::string_view rest = *language_var;
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) out.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Probe probe_system(const std::optional<std::filesystem::path>& folder, const paths::EnvLookup& env) {
  Probe p;
  if (auto meminfo = read_small_file("/proc/meminfo")) p.memory_bytes = memory_bytes_from_meminfo(*meminfo);
  if (auto cpuinfo = read_small_file("/proc/cpuinfo")) {
    p.cpu_brand = cpu_brand_from_cpuinfo(*cpuinfo);
    p.physical_cores = physical_cores_from_cpuinfo(*cpuinfo);
  }
  if (folder) p.free_disk_bytes = free_disk_bytes(*folder);
  p.preferred_languages = preferred_languages_from(valid_env(env, "LANGUAGE"));
  p.lang = valid_env(env, "LANG");
  p.lc_all = valid_env(env, "LC_ALL");
  return p;
}

SystemSpecs detect(const std::optional<std::filesystem::path>& folder) {
  return specs_from_probe(probe_system(folder, paths::process_env));
}

std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos || !vq::unicode::is_valid_utf8(text)) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(text.c_str(), &st) != 0) return std::nullopt;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(st.f_bavail), static_cast<uint64_t>(st.f_frsize),
                             &bytes)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return bytes;
}

std::optional<uint64_t> sysctl_int(std::string_view name) { return sysctl_int(name, "/proc/sys"); }

std::optional<uint64_t> sysctl_int(std::string_view name, const std::filesystem::path& root) {
  if (name.empty()) return std::nullopt;
  std::filesystem::path path = root;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t dot = name.find('.', pos);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view part = name.substr(pos, dot - pos);
    const bool plain = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return vq::unicode::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    if (!plain) return std::nullopt;
    path /= std::string(part);
    pos = dot + 1;
  }
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  std::string_view value = *text;
  if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
  return parse_unsigned<uint64_t>(value);
}

}  // namespace hardware

vq::json::Value vq::json::Codec<hardware::ModelSet>::write(const hardware::ModelSet& m) {
  Value v = Value::object();
  v["id"] = m.id;
  v["stt"] = m.stt;
  v["llm"] = m.llm;
  v["locked"] = m.locked;
  return v;
}

vq::json::Value vq::json::Codec<hardware::SystemSpecs>::write(const hardware::SystemSpecs& s) {
  Value v = Value::object();
  v["totalRamGb"] = s.total_ram_gb;
  v["chip"] = s.chip;
  v["appleSilicon"] = s.apple_silicon;
  v["perfCores"] = s.perf_cores;
  v["freeDiskGb"] = s.free_disk_gb;
  v["systemLanguage"] = s.system_language;
  v["recommendedSttChain"] = vq::json::write(s.recommended_stt_chain);
  v["recommendedSttEngine"] = s.recommended_stt_engine;
  v["recommendedLlm"] = s.recommended_llm;
  v["modelSets"] = vq::json::write(s.model_sets);
  v["recommendedSet"] = s.recommended_set;
  return v;
}
