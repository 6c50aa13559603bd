// The sch1 speech-base builder over the libopus encoder.
#include "tools/sch1_builder.h"

#include <opus/opus.h>

#include <memory>
#include <stdexcept>

namespace kxtools {

namespace {

// Cuts 16-bit mono PCM into chunks and codes them with one libopus encoder whose state is reset at
// the start of each chunk, so a chunk decodes without the one before it. Sch1Encode gathers the
// packets in `bytes`, notes a cell of start sample and byte offset per chunk, and at the end has
// Sch1InitData turn the filled header into `init`. Integers go out low byte first, whatever the
// machine's byte order.
void PutU16(std::string &out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void PutU32(std::string &out, uint32_t v) {
  PutU16(out, v & 0xffff);
  PutU16(out, v >> 16);
}

struct EncoderFree {
  void operator()(OpusEncoder *e) const { opus_encoder_destroy(e); }
};

}  // namespace

std::string Sch1InitData(const Sch1Header &h) {
  std::string out;
  PutU16(out, h.formatId);
  PutU16(out, h.bitrate100);
  PutU16(out, 0);
  PutU16(out, h.word6);
  PutU32(out, h.version);
  PutU32(out, 20);
  PutU32(out, h.codingRate);
  PutU32(out, h.outputRate);
  PutU32(out, h.delay);
  PutU32(out, h.outputRate / 1000 * 20);
  // The list ends with a closing cell that starts no chunk, so N is one less than its size; an
  // empty list writes 0 instead of wrapping round.
  PutU32(out, h.cells.empty() ? 0 : static_cast<uint32_t>(h.cells.size() - 1));
  for (const Sch1Cell &c : h.cells) {
    PutU32(out, c.firstSample);
    PutU32(out, c.byteOffset);
  }
  return out;
}

Sch1Coded Sch1Encode(const std::vector<int16_t> &samples, const Sch1Options &options) {
  int err = 0;
  std::unique_ptr<OpusEncoder, EncoderFree> enc(
      opus_encoder_create(static_cast<opus_int32>(options.rate), 1, OPUS_APPLICATION_AUDIO, &err));
  if (err != OPUS_OK || !enc) throw std::runtime_error(std::string("opus encoder: ") + opus_strerror(err));
  opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(static_cast<opus_int32>(options.bitrate)));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(enc.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  const size_t frame = options.rate / 1000 * 20;
  std::vector<uint32_t> starts = options.chunkStarts;
  // `s == 0` gives an empty recording one chunk, so `starts` has an element before front() is
  // read.
  if (starts.empty())
    for (size_t s = 0; s < samples.size() || s == 0; s += options.chunkSamples)
      starts.push_back(static_cast<uint32_t>(s));
  if (starts.front() != 0) throw std::invalid_argument("the first chunk starts at sample 0");
  Sch1Coded out;
  Sch1Header &h = out.header;
  h.codingRate = h.outputRate = options.rate;
  h.delay = static_cast<uint32_t>(lookahead);
  h.bitrate100 = static_cast<uint16_t>(options.bitrate / 100);
  std::vector<int16_t> pcm(frame);
  std::vector<unsigned char> packet(1500);
  for (size_t c = 0; c < starts.size(); ++c) {
    // The last chunk runs to the end of the recording, so a start beyond that end also throws
    // below.
    const size_t from = starts[c], to = c + 1 < starts.size() ? starts[c + 1] : samples.size();
    if (to < from) throw std::invalid_argument("chunk starts must rise");
    h.cells.push_back(Sch1Cell{static_cast<uint32_t>(from), static_cast<uint32_t>(out.bytes.size())});
    opus_encoder_ctl(enc.get(), OPUS_RESET_STATE);
    // At 16000 Hz a chunk of 16000 samples fills 50 frames of 320; a lookahead of 1 to 320 samples
    // adds a 51st packet.
    const size_t coded = to - from + (options.codeDelayTail ? static_cast<size_t>(lookahead) : 0);
    for (size_t at = 0; at < coded || at == 0; at += frame) {
      for (size_t k = 0; k < frame; ++k) {
        const size_t i = from + at + k;
        // Tail samples are the next chunk's audio. Zeros fill the frame past `coded` and past the
        // recording, as the encoder takes whole frames.
        pcm[k] = at + k < coded && i < samples.size() ? samples[i] : 0;
      }
      const opus_int32 n = opus_encode(enc.get(), pcm.data(), static_cast<int>(frame), packet.data(),
                                       static_cast<opus_int32>(packet.size()));
      if (n < 0) throw std::runtime_error(std::string("opus encode: ") + opus_strerror(n));
      PutU16(out.bytes, static_cast<uint32_t>(n));
      out.bytes.append(reinterpret_cast<const char *>(packet.data()), static_cast<size_t>(n));
    }
  }
  // Closes the last chunk in samples and bytes, as the next cell does for the others.
  h.cells.push_back(Sch1Cell{static_cast<uint32_t>(samples.size()), static_cast<uint32_t>(out.bytes.size())});
  out.init = Sch1InitData(h);
  return out;
}

}  // namespace kxtools
