// The variants of the local text model, in catalogue order (the order matters: "the last installed variant"
// means the one furthest down). Each variant has an id, its name in settings, commands and events, and a
// display name shown as the label of the translation model. Pure data; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace llm_variant {

class LlmVariant {
 public:
  enum Value : uint8_t { Qwen3_06b = 0, Qwen3_17b = 1, Qwen35_08b = 2, Qwen35_2b = 3, Qwen35_4b = 4 };
  static constexpr size_t COUNT = 5;
  static constexpr std::array<Value, COUNT> ALL{Qwen3_06b, Qwen3_17b, Qwen35_08b, Qwen35_2b, Qwen35_4b};

  constexpr LlmVariant(Value v) : v_(v) {}  // NOLINT: a variant is used like its enumerator
  constexpr operator Value() const { return v_; }

  // The variant a download takes when it names none, or an id that names none: qwen3_17b.
  static constexpr Value DEFAULT_DOWNLOAD = Qwen3_17b;

  // The variant whose id equals `id` exactly; anything else gives nothing.
  static std::optional<LlmVariant> from_id(std::string_view id);

  // "qwen3_06b", "qwen3_17b", "qwen35_08b", "qwen35_2b", "qwen35_4b".
  std::string_view id() const;
  // "Qwen3-0.6B", "Qwen3-1.7B", "Qwen3.5-0.8B", "Qwen3.5-2B", "Qwen3.5-4B".
  std::string_view display_name() const;
  size_t index() const { return static_cast<size_t>(v_); }
  // The single GGUF file of the variant, for example "Qwen3-0.6B-Q4_K_M.gguf".
  std::string_view file_name() const;
  // The repository on the model-file host, for example "Qwen3-0.6B-GGUF".
  std::string_view repository() const;
  // Where the file is downloaded from: host base, publisher account, repository, "resolve/main/", file name.
  std::string download_url() const;

 private:
  Value v_;
};

}  // namespace llm_variant
