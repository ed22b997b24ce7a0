// The five calls that the polish orchestration makes of the local text model, as one interface so that it
// can run against a scripted model in its tests. `local_model()` is the real one over the process-wide
// engine; its calls have the thread rules of engine.hpp and polish.hpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "polish/local_llm/polish.hpp"

namespace local_llm {

class LocalModel {
 public:
  virtual ~LocalModel() = default;
  virtual ModelState status() = 0;
  virtual PolishFuture polish(std::string text, std::vector<lexicon::VocabularyTerm> vocabulary,
                              uint8_t level, std::string system_prompt,
                              std::shared_ptr<PolishProgress> progress) = 0;
  virtual std::vector<std::string_view> polish_sentence_chunks(std::string_view text) = 0;
  virtual void join_polish_chunks(std::string& accumulated, std::string_view piece) = 0;
  virtual bool ensure_variant_loaded(const app::AppHandle* app, std::string_view id) = 0;
};

LocalModel& local_model();

}  // namespace local_llm
