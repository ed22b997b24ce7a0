#include "capture/recordings/recordings.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/audio_format/wav.hpp"
#include "base/file_io/file_io.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/unicode.hpp"

namespace recordings {
namespace {

constexpr mode_t FILE_MODE = 0600;

// Every write of a pair and every clean-up pass of this process.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

uint64_t epoch_ms(runtime::SystemTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

bool name_taken(const Path& p) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(p, ec);
  // A name we cannot even look at counts as taken: the next stamp is as good.
  if (ec && ec != std::errc::no_such_file_or_directory) return true;
  return std::filesystem::exists(st);
}

void remove_quietly(const Path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

std::string_view as_chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void cleanup_locked(const Path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;

  std::map<std::string, Path> wavs;
  std::map<std::string, Path> jsons;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const Path& path = it->path();
    const std::string stem = path.stem().native();
    std::string ext = path.extension().native();
    if (ext.empty()) continue;
    ext.erase(0, 1);
    if (!vq::unicode::is_valid_utf8(stem) || !vq::unicode::is_valid_utf8(ext)) continue;
    if (ext == "wav") wavs.emplace(stem, path);
    if (ext == "json") jsons.emplace(stem, path);
  }
  if (ec) return;

  // Orphans: first every ".wav" without its ".json", then every ".json" without its ".wav".
  const auto drop_unmatched = [](std::map<std::string, Path>& files,
                                 const std::map<std::string, Path>& partners) {
    for (auto f = files.begin(); f != files.end();) {
      if (partners.count(f->first) != 0) {
        ++f;
        continue;
      }
      remove_quietly(f->second);
      f = files.erase(f);
    }
  };
  drop_unmatched(wavs, jsons);
  drop_unmatched(jsons, wavs);

  struct Pair {
    std::string stem;
    Path wav;
    Path json;
    uint64_t bytes;
  };
  std::vector<Pair> pairs;
  uint64_t total = 0;
  for (const auto& [stem, wav] : wavs) {
    const Path& json = jsons.at(stem);
    std::error_code wec, jec;
    const uintmax_t wav_bytes = std::filesystem::file_size(wav, wec);
    const uintmax_t json_bytes = std::filesystem::file_size(json, jec);
    if (wec || jec) continue;
    pairs.push_back({stem, wav, json, uint64_t(wav_bytes) + uint64_t(json_bytes)});
    total += pairs.back().bytes;
  }
  // The map already orders stems byte-wise; the sort states it.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.stem < b.stem; });

  size_t first = 0;
  while (pairs.size() - first > MAX_RECORDINGS || total > MAX_TOTAL_BYTES) {
    const Pair& oldest = pairs[first++];
    remove_quietly(oldest.wav);
    remove_quietly(oldest.json);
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
  if (!file_io::create_private_dirs(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return vq::fail("could not create the recordings folder " + folder.string() +
                    (ec ? ": " + ec.message() : std::string()));
  }
  auto wav = audio_format::pcm16_to_wav(samples);
  if (!wav) return vq::Unexpected(std::move(wav).error());
  const std::string json = vq::json::to_pretty(vq::json::write(metadata));

  std::lock_guard lock(store_mutex());
  uint64_t stamp = epoch_ms(clock.system_now());
  Path wav_path, json_path;
  for (;; ++stamp) {
    wav_path = folder / (std::to_string(stamp) + ".wav");
    json_path = folder / (std::to_string(stamp) + ".json");
    if (!name_taken(wav_path) && !name_taken(json_path)) break;
  }

  if (auto written = file_io::write_file_atomic(wav_path, as_chars(*wav), FILE_MODE); !written) {
    return vq::Unexpected(std::move(written).error());
  }
  if (auto hook = store_hooks().get(&StoreHooks::after_wav)) hook(wav_path);
  if (auto written = file_io::write_file_atomic(json_path, json, FILE_MODE); !written) {
    remove_quietly(wav_path);
    return vq::Unexpected(std::move(written).error());
  }
  cleanup_locked(folder);
  return std::to_string(stamp);
}

void cleanup(const Path& folder) {
  std::lock_guard lock(store_mutex());
  cleanup_locked(folder);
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
    std::thread(std::move(task)).detach();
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
