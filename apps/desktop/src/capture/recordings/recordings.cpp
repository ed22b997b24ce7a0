#include "capture/recordings/recordings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/audio_format/wav.hpp"
#include "base/data_files/data_files.hpp"
#include "base/file_io/file_io.hpp"
#include "base/file_io/unique_fd.hpp"
#include "base/runtime/thread_name.hpp"
#include "voxquill/diag.hpp"

namespace recordings {
namespace {

constexpr mode_t FILE_MODE = 0600;
// How many stamps a write tries, from the clock's, before it gives up.
constexpr uint64_t MAX_STAMP_TRIES = 1000;

// Every write of a pair and every clean-up pass of this process.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

uint64_t epoch_ms(runtime::SystemTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The folder itself, opened without following a link in its place: every look and every deletion of the
// store goes through it, so nothing outside the folder is ever touched.
vq::Result<file_io::unique_fd> open_folder(const Path& folder) {
  file_io::unique_fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  const int err = errno;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return vq::fail("the recordings folder " + folder.string() +
                    " is a symbolic link; recordings are not kept until it is a folder");
  }
  return vq::fail("could not open the recordings folder " + folder.string() + ": " + errno_text(err));
}

// The stamp of a name of ours, "<stamp>.wav" or "<stamp>.json": decimal digits without leading zeros that
// fit 64 bits. Anything else in the folder is the user's and is never touched.
struct OwnName {
  uint64_t stamp = 0;
  bool wav = false;
};
std::optional<OwnName> parse_own_name(std::string_view name) {
  OwnName out;
  std::string_view stem;
  if (name.ends_with(".wav")) {
    out.wav = true;
    stem = name.substr(0, name.size() - 4);
  } else if (name.ends_with(".json")) {
    stem = name.substr(0, name.size() - 5);
  } else {
    return std::nullopt;
  }
  if (stem.empty() || stem.size() > 20 || (stem.size() > 1 && stem.front() == '0')) return std::nullopt;
  for (const char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = uint64_t(c - '0');
    if (out.stamp > (UINT64_MAX - digit) / 10) return std::nullopt;
    out.stamp = out.stamp * 10 + digit;
  }
  return out;
}

// Whether `name` exists in the folder (a link counts as itself, not its target). Only "exists" is taken;
// any other answer is an error of its own.
vq::Result<bool> name_taken(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return vq::fail("could not look at " + name + " in the recordings folder: " + errno_text(errno));
}

void remove_quietly(const Path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

void remove_in(int dir, const std::string& name) { ::unlinkat(dir, name.c_str(), 0); }

std::string_view as_chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

void cleanup_locked(int dir) {
  // The listing gets a descriptor of its own; `dir` stays open for the deletions.
  file_io::unique_fd listing_fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!listing_fd) return;
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listing_fd.get()));
  if (!listing) return;
  listing_fd.release();
  ::rewinddir(listing.get());

  // Ordered by the stamp's number, so "999" comes before "1000".
  std::map<uint64_t, std::string> wavs;
  std::map<uint64_t, std::string> jsons;
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (auto own = parse_own_name(name)) (own->wav ? wavs : jsons).emplace(own->stamp, name);
  }
  if (errno != 0) return;

  // Orphans: first every ".wav" without its ".json", then every ".json" without its ".wav".
  const auto drop_unmatched = [dir](std::map<uint64_t, std::string>& files,
                                    const std::map<uint64_t, std::string>& partners) {
    for (auto f = files.begin(); f != files.end();) {
      if (partners.count(f->first) != 0) {
        ++f;
        continue;
      }
      remove_in(dir, f->second);
      f = files.erase(f);
    }
  };
  drop_unmatched(wavs, jsons);
  drop_unmatched(jsons, wavs);

  struct Pair {
    std::string wav;
    std::string json;
    uint64_t bytes;
  };
  // A pair counts at the size of its own entries: a link counts as a link, never at its target's size.
  const auto entry_bytes = [dir](const std::string& name) -> std::optional<uint64_t> {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return uint64_t(st.st_size);
  };
  std::vector<Pair> pairs;  // oldest stamp first, as the map orders them
  uint64_t total = 0;
  for (const auto& [stamp, wav] : wavs) {
    const std::string& json = jsons.at(stamp);
    const auto wav_bytes = entry_bytes(wav);
    const auto json_bytes = entry_bytes(json);
    if (!wav_bytes || !json_bytes) continue;
    pairs.push_back({wav, json, *wav_bytes + *json_bytes});
    total += pairs.back().bytes;
  }

  size_t first = 0;
  while (pairs.size() - first > MAX_RECORDINGS || total > MAX_TOTAL_BYTES) {
    const Pair& oldest = pairs[first++];
    remove_in(dir, oldest.wav);
    remove_in(dir, oldest.json);
    total -= std::min(total, oldest.bytes);
  }
}

}  // namespace

runtime::HookSlot<StoreHooks>& store_hooks() {
  static runtime::HookSlot<StoreHooks> slot;
  return slot;
}

vq::Result<std::string> write_recording(const Path& folder, std::span<const int16_t> samples,
                                        const RecordingMetadata& metadata, runtime::Clock& clock) {
  VQ_TRY_VOID(data_files::make_data_folder(folder));
  auto wav = audio_format::pcm16_to_wav(samples);
  if (!wav) return vq::Unexpected(std::move(wav).error());
  const std::string json = vq::json::to_pretty(vq::json::write(metadata));

  auto dir = open_folder(folder);
  if (!dir) return vq::Unexpected(std::move(dir).error());

  std::lock_guard lock(store_mutex());
  const uint64_t first_stamp = epoch_ms(clock.system_now());
  std::optional<uint64_t> free_stamp;
  for (uint64_t tries = 0; tries < MAX_STAMP_TRIES && !free_stamp; ++tries) {
    const uint64_t stamp = first_stamp + tries;
    auto wav_taken = name_taken(dir->get(), std::to_string(stamp) + ".wav");
    if (!wav_taken) return vq::Unexpected(std::move(wav_taken).error());
    auto json_taken = name_taken(dir->get(), std::to_string(stamp) + ".json");
    if (!json_taken) return vq::Unexpected(std::move(json_taken).error());
    if (!*wav_taken && !*json_taken) free_stamp = stamp;
  }
  if (!free_stamp) {
    return vq::fail("no free recording name in the " + std::to_string(MAX_STAMP_TRIES) + " stamps from " +
                    std::to_string(first_stamp));
  }
  const uint64_t stamp = *free_stamp;
  const Path wav_path = folder / (std::to_string(stamp) + ".wav");
  const Path json_path = folder / (std::to_string(stamp) + ".json");

  if (auto written = file_io::write_file_atomic(wav_path, as_chars(*wav), FILE_MODE); !written) {
    return vq::Unexpected(std::move(written).error());
  }
  if (auto hook = store_hooks().get(&StoreHooks::after_wav)) hook(wav_path);
  if (auto written = file_io::write_file_atomic(json_path, json, FILE_MODE); !written) {
    remove_quietly(wav_path);
    return vq::Unexpected(std::move(written).error());
  }
  cleanup_locked(dir->get());
  return std::to_string(stamp);
}

void cleanup(const Path& folder) {
  auto dir = open_folder(folder);
  if (!dir) return;
  std::lock_guard lock(store_mutex());
  cleanup_locked(dir->get());
}

void save_if_enabled(bool enabled, std::optional<Path> folder, std::vector<int16_t> samples,
                     RecordingMetadata metadata, runtime::Clock& clock, Spawn spawn) {
  if (!enabled || !folder) return;
  auto task = [folder = std::move(*folder), samples = std::move(samples), metadata = std::move(metadata),
               &clock] {
    auto written = write_recording(folder, samples, metadata, clock);
    if (!written) vq::diag::write_stderr(std::string(SAVE_FAILED) + written.error().message() + "\n");
  };
  if (spawn) {
    spawn(std::move(task));
  } else {
    runtime::named_thread("recording-save", std::move(task)).detach();
  }
}

}  // namespace recordings

using recordings::RecordingMetadata;

vq::json::Value vq::json::Codec<RecordingMetadata>::write(const RecordingMetadata& m) {
  vq::json::Value v = vq::json::Value::object();
  const auto put_if = [&v](const char* key, const auto& field) {
    if (field) v[key] = vq::json::write(*field);
  };
  v["transcript"] = m.transcript;
  put_if("cleanedTranscript", m.cleaned_transcript);
  v["finalText"] = m.final_text;
  v["sttEngine"] = m.stt_engine;
  put_if("sttModel", m.stt_model);
  put_if("rewriteModel", m.rewrite_model);
  put_if("rewriteOutcome", m.rewrite_outcome);
  put_if("rewriteRaw", m.rewrite_raw);
  put_if("rewriteGate", m.rewrite_gate);
  put_if("rewriteBlocks", m.rewrite_blocks);
  if (!m.homophone_edits.empty()) v["homophoneEdits"] = vq::json::write(m.homophone_edits);
  put_if("audioDurationMs", m.audio_duration_ms);
  put_if("waitMs", m.wait_ms);
  put_if("transcriptionMs", m.transcription_ms);
  put_if("rewriteMs", m.rewrite_ms);
  put_if("processingMs", m.processing_ms);
  return v;
}
