// Installing the model files of an on-device speech engine, and of the punctuation model, into the
// application data folder: fetched from the speech toolkit's published archives (unpacked with the system's
// GNU tar) or from per-file model repositories, with the model download protocol, reporting progress as
// `voxquill://stt-engine-download-progress` events. A model counts as installed when every expected file
// exists.
//
// Archives are hostile input. tar runs with --no-same-owner --no-same-permissions (as root it would
// otherwise apply the archive's owners and setuid bits) into a private extraction folder, under a time
// limit and a bound on what it unpacks: the lesser of the catalogue's bound for the archive and the free
// space measured before it starts. Past either, or when tar fails with the disk full (told by its exit
// status and the free space afterwards, never by its words, which a member name can carry), tar is
// stopped, what it unpacked is removed and the install fails as Disk; an archive past the catalogue's bound
// is deleted too. Every folder tar made is then made owner-writable, so it can always be removed. Each
// expected file
// must then be a regular file of its own (no symbolic link anywhere on its path, no second hard link), else
// the install fails with "model files missing after extraction: <file>". Published files get mode 0644;
// everything else the archive held, links included (unfollowed), goes with the extraction folder.
//
// One install per engine runs at a time, and one punctuation fetch: a second call while one runs waits for
// it and shares its outcome.
//
// Thread rules: the calls block their caller for the whole install (run them on a blocking worker); events
// are emitted from that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/app/paths.hpp"
#include "base/http/server_addresses.hpp"
#include "base/runtime/clock.hpp"
#include "speech/download_util/download.hpp"
#include "speech/local_stt/engine.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

namespace fs = std::filesystem;

// Where an engine's files come from: a per-file repository or one archive.
struct ModelSource {
  enum class Kind { Files, Archive };
  Kind kind;
  std::string_view name;  // the repository or the archive file name
};
ModelSource model_source(Engine engine);

inline constexpr std::string_view PUNCT_ARCHIVE =
    "sherpa-onnx-punct-ct-transformer-zh-en-vocab272727-2024-04-12-int8.tar.bz2";
inline constexpr std::string_view PUNCT_MODEL_FILE = "model.int8.onnx";

// The address of an engine's archive, or the base of its repository (files are "<base>/<file>").
std::string source_url(const http::ServerAddresses& a, Engine engine);
// The punctuation archive's address.
std::string punct_archive_url(const http::ServerAddresses& a);
// <application data folder>/models/punct/model.int8.onnx; nothing without a data folder.
std::optional<fs::path> punct_file(const app::AppHandle* handle);

// The most an archive may unpack to: the size of what the published archive holds, rounded up, with half
// again as margin. An archive past it is not the one the catalogue names.
uint64_t unpacked_bound(Engine engine);
uint64_t punct_unpacked_bound();
// How long tar may run.
inline constexpr std::chrono::minutes TAR_TIME_LIMIT{30};

struct InstallOptions {
  fs::path tar = "/usr/bin/tar";  // GNU tar with bzip2 support
  download_util::DownloadOptions download;
  std::optional<uint64_t> unpacked_limit;  // nothing: the catalogue's bound (tests make it small)
  download_util::FreeSpace free_space;     // nothing: statvfs of the model folder
  const runtime::Clock* clock = nullptr;   // tar's time limit runs on it (nothing: the real clock)
  runtime::Duration tar_limit = TAR_TIME_LIMIT;
};

// What an install did: the model folder and the files it put there (empty when all were there already).
struct Installed {
  fs::path folder;
  std::vector<fs::path> published;
};

// Installs the engine's model; an error whose chain may hold a `ModelFailure`. Shares a running install of
// the same engine.
vq::Result<Installed> download_model(const app::AppHandle* handle, Engine engine,
                                     const InstallOptions& options = {});

// Makes sure the punctuation model file exists, fetching and unpacking it when needed; problems only go to
// standard error ("[local_stt] punctuator download failed: ..." or "... extract failed: ..."). Shares a
// running fetch.
void ensure_punct_model(const app::AppHandle* handle, const InstallOptions& options = {});

// What a finished child process told.
struct ChildOutcome {
  int wait_status = 0;
  std::string out;
  std::string err;
  std::optional<std::string> stopped;  // why the watch ended the child
  bool success() const;
  // "exit status 2", "signal 9".
  std::string describe() const;
};
// What a child may do while it runs: `check` is asked about every 100 ms and ends the child (SIGKILL) with
// its reason; past `limit` on `clock` the child is ended too ("took longer than 30 min").
struct ChildWatch {
  const runtime::Clock* clock = nullptr;  // nothing: no time limit
  runtime::Duration limit{};
  std::function<std::optional<std::string>()> check;
};
// The environment of a child: only the variables of this process that `pass` names (those that are set),
// then the `set` entries ("NAME=value", replacing a passed one). Nothing else reaches it: no key, no
// session secret, nothing a child of ours has no use for.
struct ChildEnv {
  std::vector<std::string> pass = {"PATH"};
  std::vector<std::string> set;
};
// The "NAME=value" entries of that environment, read from `lookup` (the process environment by default).
std::vector<std::string> child_environment(const ChildEnv& env,
                                           const paths::EnvLookup& lookup = paths::process_env);
// What tar gets: PATH (it starts bzip2 by name) and TMPDIR, with LC_ALL=C.
ChildEnv tar_environment();

// Runs `program` with `args` in the environment `env` and collects its standard output and error (each up
// to 1 MiB). `stopped` holds why the watch ended it. The system error when it cannot be started or waited
// for.
vq::Result<ChildOutcome> run_child(const fs::path& program, const std::vector<std::string>& args,
                                   const ChildEnv& env = {}, const ChildWatch& watch = {});

// Nothing when `relative` names a regular file of its own below `root`: every folder on the way a real
// folder (no link), the file itself a regular file with one hard link. Otherwise why not.
vq::Result<void> check_extracted_file(const fs::path& root, std::string_view relative);

}  // namespace local_stt
