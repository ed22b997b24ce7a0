// The row context of one open segment (`ConfirmCtx`), shared by the session loop, the segment's recognition
// and every re-decoding pass of the segment (confirm, retire, finalize), and the row state a finalize pass
// carries over from it (`RowCarry`).
//
// The confirmed source and translation only grow (by `interp::join_rows`) while the context lives;
// `locked_cores` only grows between retire passes (the caller of a retire resets it).
//
// Lock order: each text has its own mutex, held only for a read, a replace or a join. Where several are held
// at once they are taken in this order: retired source, retired translation, confirmed source, confirmed
// translation, retiring tail. Only `RowCarry::of` (all five) and the retire pass (retired source, then
// confirmed source) hold more than one.
//
// Flags: `closed` is read with acquire order; whoever closes the segment stores it with release order.
// The others are sequentially consistent.
//
// Thread rules: any thread; the context lives as long as any holder (shared ownership).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"
#include "persist/settings/settings_enums.hpp"
#include "translation/translate/decode_gate.hpp"

namespace translate {

// One text behind its own mutex.
struct LockedText {
  mutable std::mutex mutex;
  std::string text;

  std::string get() const {
    std::lock_guard lock(mutex);
    return text;
  }
  void set(std::string value) {
    std::lock_guard lock(mutex);
    text = std::move(value);
  }
};

struct ConfirmCtx : std::enable_shared_from_this<ConfirmCtx> {
  struct Params {
    std::shared_ptr<audio::SampleBuffer> samples;  // the session's capture buffer; the passes copy it
    uint64_t sample_rate = 16000;                  // Hz of `samples`
    settings::SttProvider role = settings::SttProvider::SenseVoice;  // engine of the re-decodes
    std::string language_pair;                                       // "zh-en"
    std::string model;      // the session's translation model label; carried, not read by the passes
    std::string prev_text;  // the previous segment's text, stripped from the start of every decode
    uint64_t segment_started_ms = 0;                         // ms since the epoch; the stored segment's start
    std::shared_ptr<std::atomic<uint64_t>> current_segment;  // id of the row the passes update
  };

  // The context of a new segment; `now` (steady time) is when the growth trigger last fired.
  static std::shared_ptr<ConfirmCtx> create(Params params, runtime::TimePoint now);
  ConfirmCtx(Params params, runtime::TimePoint now);

  // The grey part of the live transcript: the retiring tail joined with the transcript without the
  // `locked_cores` core characters that the confirmed text covers. Stores the transcript's core count in
  // `live_cores`.
  std::string grey(std::string_view live);
  // The same with the retiring tail already read under its mutex.
  std::string grey_with_tail(std::string_view live, std::string_view tail);

  // The retire pass's state (tail and in-flight flag) kept alive by the context.
  std::shared_ptr<RetireState> retire_state();
  std::string retiring_tail();
  bool retiring() const { return retire.in_flight.load(); }
  bool is_closed() const { return closed.load(std::memory_order_acquire); }
  // The segment's close: from now on no pass publishes (release order, paired with `is_closed`).
  void close() { closed.store(true, std::memory_order_release); }
  uint64_t segment() const { return current_segment ? current_segment->load() : 0; }

  const std::string language_pair;
  const std::string model;
  const std::string prev_text;
  const std::shared_ptr<audio::SampleBuffer> samples;
  const uint64_t sample_rate;
  const uint64_t segment_started_ms;
  const std::shared_ptr<std::atomic<uint64_t>> current_segment;
  const settings::SttProvider role;
  // `samples` at 16 kHz for the re-decodes, converted as they arrive: a confirm round takes in only what
  // came since the last one instead of copying and converting the whole segment.
  audio::Pcm16kReader pcm;

  LockedText confirmed_source;             // the confirmed, polished source text of the row
  LockedText confirmed_translation;        // its translation
  std::atomic<size_t> confirmed_cores{0};  // core characters confirmed so far: the trigger's baseline
  LockedText last_decode;                  // the confirm pass's previous decode
  LockedText agreed_text;                  // the decoded text two decodes agreed on, unpolished
  std::atomic<size_t> locked_cores{0};     // leading core characters of the live text hidden from grey
  std::atomic<size_t> live_cores{0};       // core characters of the live text at the last `grey`
  LockedText retired_source;               // the confirmed source at the last completed retire
  LockedText retired_translation;          // the retire passes' translations, joined
  RetireState retire;                      // retiring tail (text) and retiring (in_flight)

  std::mutex last_trigger_mutex;
  runtime::TimePoint last_trigger;  // when the growth trigger last fired

  std::atomic<bool> confirm_running{false};  // a confirm pass of this context runs
  std::atomic<bool> confirm_again{false};    // a trigger came while it ran: it runs once more
  std::atomic<bool> closed{false};           // the segment has closed: no pass publishes any more
  std::atomic<bool> rows_changed{false};     // a pass changed the confirmed rows: re-emit the row
};

// The row state a finalize pass starts from, consistent as one snapshot.
struct RowCarry {
  std::string retired_source;
  std::string retired_translation;
  std::string confirmed_source;
  std::string confirmed_translation;
  std::string grey;  // the grey part of the live text given to `of`

  // Copies the four texts and the grey part of `live`, holding all five mutexes at once (in the order of
  // the fields, the retiring tail last).
  static RowCarry of(ConfirmCtx& ctx, std::string_view live);

  bool operator==(const RowCarry&) const = default;
};

}  // namespace translate
