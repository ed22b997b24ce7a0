// What this computer can run: memory, processor, free disk space and the user's language, and the on-device
// models recommended from them (a chain of speech engines, a local text model and three model bundles).
//
// Detection is split in two: `probe_system` gathers the raw facts from the system (/proc/meminfo,
// /proc/cpuinfo, statvfs, the locale variables) into a `Probe`, and `specs_from_probe` is a pure function
// from such a record to the `SystemSpecs` the front end shows. Nothing here fails: a missing fact takes its
// fallback (0, "Unknown", "en") and the recommendations are made from that. Thread rules:
// no lock, no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/paths.hpp"
#include "voxquill/json.hpp"

namespace hardware {

class LanguageGroup {
 public:
  enum Value : uint8_t { Cjk, European, Other };

  constexpr LanguageGroup(Value v) : v_(v) {}  // NOLINT: a group is used like its enumerator
  constexpr operator Value() const { return v_; }

  // The group of a language code or locale text ("pt-BR", "zh_Hant_TW"): the part before the first "_" or
  // "-", ASCII lower-cased; zh, ja, ko, yue are Cjk, the 25 European codes European, anything else Other.
  static LanguageGroup of(std::string_view code);

 private:
  Value v_;
};

// One offered bundle of a speech engine and a local text model.
struct ModelSet {
  std::string id;   // "compact", "balanced", "best"
  std::string stt;  // speech engine id
  std::string llm;  // local text model id
  bool locked = false;
  bool operator==(const ModelSet&) const = default;
};

struct SystemSpecs {
  double total_ram_gb = 0;
  std::string chip = "Unknown";
  bool apple_silicon = false;
  uint32_t perf_cores = 0;
  double free_disk_gb = 0;
  std::string system_language = "en";
  std::vector<std::string> recommended_stt_chain;
  std::string recommended_stt_engine;
  std::string recommended_llm;
  std::vector<ModelSet> model_sets;
  std::string recommended_set;
  bool operator==(const SystemSpecs&) const = default;
};

// The raw facts about this computer; each is nothing when it could not be read.
struct Probe {
  std::optional<uint64_t> memory_bytes;     // installed memory, whole GiB (see memory_bytes_from_meminfo)
  std::optional<std::string> cpu_brand;     // the processor's name as the system reports it (bytes)
  std::optional<uint32_t> physical_cores;   // physical cores
  std::optional<uint64_t> free_disk_bytes;  // space available to the user in the data folder
  // The user's preferred languages, most preferred first (LANGUAGE, split at ":"; empty entries dropped).
  std::optional<std::vector<std::string>> preferred_languages;
  std::optional<std::string> lang;    // LANG, when set and valid UTF-8
  std::optional<std::string> lc_all;  // LC_ALL, when set and valid UTF-8
};

// ---- the pure part -----------------------------------------------------------------------------------

SystemSpecs specs_from_probe(const Probe& probe);

// The lower-case language code of the user's first preferred language; "en" when nothing usable is found.
std::string system_language(const Probe& probe);

// ---- reading the system ------------------------------------------------------------------------------

// MemTotal of /proc/meminfo in bytes, rounded up to a whole GiB: the kernel keeps part of the memory for
// itself and reports about 15.5 GiB on a 16 GiB machine.
std::optional<uint64_t> memory_bytes_from_meminfo(std::string_view meminfo);
// The first "model name" of /proc/cpuinfo, trimmed.
std::optional<std::string> cpu_brand_from_cpuinfo(std::string_view cpuinfo);
// The number of distinct (physical id, core id) pairs in /proc/cpuinfo; where the kernel reports no core
// topology, every listed processor counts as one core.
std::optional<uint32_t> physical_cores_from_cpuinfo(std::string_view cpuinfo);
// LANGUAGE split into its entries; nothing when unset or without entries.
std::optional<std::vector<std::string>> preferred_languages_from(
    const std::optional<std::string>& language_var);

// Reads every fact from the system; `folder` is where free space is measured (nothing: not measured).
Probe probe_system(const std::optional<std::filesystem::path>& folder, const paths::EnvLookup& env);

// The specs of this computer (the command `get_system_specs`).
SystemSpecs detect(const std::optional<std::filesystem::path>& folder);

// Bytes available to unprivileged users on the file system holding `path` (statvfs: available blocks times
// fragment size, saturating); nothing for a path that is not valid UTF-8, holds a NUL or cannot be queried.
std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path);

// An unsigned integer kernel parameter by its sysctl name ("kernel.pid_max", read from /proc/sys); nothing
// for an unknown or unreadable name, a value that is not one unsigned decimal integer, or a name that is not
// a plain dotted name. `root` is the folder the names resolve in.
std::optional<uint64_t> sysctl_int(std::string_view name);
std::optional<uint64_t> sysctl_int(std::string_view name, const std::filesystem::path& root);

}  // namespace hardware

template <>
struct vq::json::Codec<hardware::ModelSet> {
  static vq::json::Value write(const hardware::ModelSet& m);
};
template <>
struct vq::json::Codec<hardware::SystemSpecs> {
  static vq::json::Value write(const hardware::SystemSpecs& s);
};
