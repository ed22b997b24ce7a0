#include "flac_decoder.hpp"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>

namespace testing_support {

Decoded decode_flac(const std::vector<uint8_t>& bytes) {
  struct Ctx {
    const std::vector<uint8_t>* in;
    size_t pos = 0;
    Decoded out;
  } ctx{&bytes, 0, {}};
  auto read = [](const FLAC__StreamDecoder*, FLAC__byte buf[], size_t* n, void* d) {
    auto* c = static_cast<Ctx*>(d);
    size_t left = c->in->size() - c->pos;
    if (left == 0) {
      *n = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    *n = std::min(*n, left);
    std::memcpy(buf, c->in->data() + c->pos, *n);
    c->pos += *n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  };
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                  void* d) {
    auto* c = static_cast<Ctx*>(d);
    c->out.frame_sizes.push_back(frame->header.blocksize);
    for (uint32_t i = 0; i < frame->header.blocksize; ++i)
      c->out.samples.push_back(static_cast<int16_t>(buffer[0][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto meta = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* d) {
    if (m->type == FLAC__METADATA_TYPE_STREAMINFO) static_cast<Ctx*>(d)->out.info = m->data.stream_info;
  };
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
  FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
  FLAC__stream_decoder_set_md5_checking(dec, true);
  bool ok = FLAC__stream_decoder_init_stream(dec, read, nullptr, nullptr, nullptr, nullptr, write, meta,
                                             error, &ctx) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
            FLAC__stream_decoder_process_until_end_of_stream(dec);
  ok = FLAC__stream_decoder_finish(dec) && ok;  // false on an MD5 mismatch
  FLAC__stream_decoder_delete(dec);
  ctx.out.ok = ok;
  return ctx.out;
}

}  // namespace testing_support
