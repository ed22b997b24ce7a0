#include "polish/local_llm/local_model.hpp"

namespace local_llm {
namespace {

class EngineModel final : public LocalModel {
 public:
  ModelState status() override { return local_llm::status(); }
  PolishFuture polish(std::string text, std::vector<lexicon::VocabularyTerm> vocabulary, uint8_t level,
                      std::string system_prompt, std::shared_ptr<PolishProgress> progress) override {
    return local_llm::polish(std::move(text), std::move(vocabulary), level, std::move(system_prompt),
                             std::move(progress));
  }
  std::vector<std::string_view> polish_sentence_chunks(std::string_view text) override {
    return local_llm::polish_sentence_chunks(text);
  }
  void join_polish_chunks(std::string& accumulated, std::string_view piece) override {
    local_llm::join_polish_chunks(accumulated, piece);
  }
  bool ensure_variant_loaded(const app::AppHandle* app, std::string_view id) override {
    return local_llm::ensure_variant_loaded(app, id);
  }
};

}  // namespace

LocalModel& local_model() {
  static EngineModel model;
  return model;
}

}  // namespace local_llm
