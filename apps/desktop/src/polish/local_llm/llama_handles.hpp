// Owners of llama.cpp's C handles: one unique_ptr type per handle, each freeing with llama.cpp's own call,
// and a batch owner that also knows its capacity. Only the local_llm sources include llama.h.
//
// Thread rules: an owner belongs to one thread at a time; the handles it frees are used only under the
// inference lock (local_llm/engine.hpp).
#pragma once

#include <llama.h>

#include <cstdint>
#include <memory>

namespace local_llm {

template <class T, void (*Free)(T*)>
struct LlamaDeleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};

using ModelPtr = std::unique_ptr<llama_model, LlamaDeleter<llama_model, llama_model_free>>;
using ContextPtr = std::unique_ptr<llama_context, LlamaDeleter<llama_context, llama_free>>;
using SamplerPtr = std::unique_ptr<llama_sampler, LlamaDeleter<llama_sampler, llama_sampler_free>>;

// A token batch for one sequence, freed with llama_batch_free.
class Batch {
 public:
  explicit Batch(int32_t capacity) : batch_(llama_batch_init(capacity, 0, 1)), capacity_(capacity) {}
  ~Batch() { llama_batch_free(batch_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void clear() { batch_.n_tokens = 0; }
  // Adds one token of sequence 0; false when the batch is full.
  bool add(llama_token token, llama_pos pos, bool logits) {
    if (batch_.n_tokens >= capacity_) return false;
    const int32_t i = batch_.n_tokens;
    batch_.token[i] = token;
    batch_.pos[i] = pos;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = 0;
    batch_.logits[i] = logits ? 1 : 0;
    batch_.n_tokens = i + 1;
    return true;
  }
  int32_t size() const { return batch_.n_tokens; }
  int32_t capacity() const { return capacity_; }
  llama_batch& get() { return batch_; }

 private:
  llama_batch batch_;
  int32_t capacity_;
};

}  // namespace local_llm
