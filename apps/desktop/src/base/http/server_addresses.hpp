// Every server address the system talks to, in one record: the two cloud APIs (OpenAI and Groq, serving
// transcription and chat), the speech toolkit's model archives and per-file model repositories, and the
// model-file host with the publisher account of the local text models.
//
// The built-in defaults are the public services. The environment can override them, for a private mirror or
// a local test server: VOXQUILL_SERVER_BASE replaces every address at once (the publisher account stays),
// then VOXQUILL_OPENAI_API, VOXQUILL_GROQ_API, VOXQUILL_SPEECH_MODEL_ARCHIVES, VOXQUILL_SPEECH_MODEL_FILES,
// VOXQUILL_TEXT_MODEL_HOST and VOXQUILL_TEXT_MODEL_PUBLISHER replace one each. An address must be https://,
// or http:// to this machine only (localhost, 127.0.0.0/8, [::1]): API keys and downloaded models never
// travel in the clear over a network. It must name a host and hold no user-info part; a publisher must be
// one path segment; other values are ignored (start-up names each in a line). Trailing slashes are
// removed. Tests install a record of their own with `set_server_addresses`, which wins over both.
//
// Thread-safe: the record in effect is read and replaced under a lock, and callers get a copy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/cloud_provider.hpp"

namespace http {

struct ServerAddresses {
  std::string openai_api = "https://api.openai.com";
  std::string groq_api = "https://api.groq.com";
  std::string speech_model_archives = "https://github.com/k2-fsa/sherpa-onnx/releases/download";
  std::string speech_model_files = "https://huggingface.co/csukuangfj";
  std::string text_model_host = "https://huggingface.co";
  std::string text_model_publisher = "unsloth";

  // Every address of this record set to `base` (tests: the local server); the publisher stays.
  static ServerAddresses all_at(std::string_view base);

  friend bool operator==(const ServerAddresses&, const ServerAddresses&) = default;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The variables that may each hold one address, VOXQUILL_SERVER_BASE first.
inline constexpr std::string_view ADDRESS_VARIABLES[] = {
    "VOXQUILL_SERVER_BASE",           "VOXQUILL_OPENAI_API",         "VOXQUILL_GROQ_API",
    "VOXQUILL_SPEECH_MODEL_ARCHIVES", "VOXQUILL_SPEECH_MODEL_FILES", "VOXQUILL_TEXT_MODEL_HOST",
};

// The defaults with the overrides of this environment applied.
ServerAddresses addresses_from_env(const EnvLookup& env);
// One line for each override variable that is set but ignored, saying why.
std::vector<std::string> refused_overrides(const EnvLookup& env);

// The record in effect: the one a test installed, else the defaults with the process environment's
// overrides (read once, on first use).
ServerAddresses server_addresses();
// Installs a record for every later call; nothing goes back to the environment's record.
void set_server_addresses(std::optional<ServerAddresses> addresses);

// Installs a record for the lifetime of the object and restores the previous one after.
class ScopedServerAddresses {
 public:
  explicit ScopedServerAddresses(ServerAddresses addresses);
  ~ScopedServerAddresses();
  ScopedServerAddresses(const ScopedServerAddresses&) = delete;
  ScopedServerAddresses& operator=(const ScopedServerAddresses&) = delete;

 private:
  std::optional<ServerAddresses> previous_;
};

// The OpenAI-style API base of a provider, ending before "/chat/completions": ".../v1" for OpenAI,
// ".../openai/v1" for Groq.
std::string api_base(const ServerAddresses& a, CloudProvider provider);
// The transcription endpoint: the API base followed by "/audio/transcriptions".
std::string transcription_url(const ServerAddresses& a, CloudProvider provider);
// A speech model archive: the archive location, the folder ("asr-models", "punctuation-models"), the name.
std::string speech_archive_url(const ServerAddresses& a, std::string_view folder, std::string_view archive);
// The base of a per-file speech model repository: the file location, the repository, "/resolve/main".
std::string speech_files_base(const ServerAddresses& a, std::string_view repository);
// A local text model file: host, publisher, repository, "resolve/main", file name.
std::string text_model_url(const ServerAddresses& a, std::string_view repository, std::string_view file);

// `base` without trailing slashes, then `path` (which begins with a slash).
std::string join_url(std::string_view base, std::string_view path);

}  // namespace http
