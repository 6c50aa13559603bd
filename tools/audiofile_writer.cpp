// Audio files for audio insertion: WAVE, AU, SPHERE and tmu (layouts in
// audiofile_writer.h), generated signals and the readers' fuzz seeds.
#include "tools/audiofile_writer.h"

#include <cmath>

#include "tools/riffwriter.h"
#include "tools/vssq5_encode.h"

namespace kxtools {

namespace {

// Writes the low `bytes` bytes of v, least significant first: 0x1234 with 2 bytes becomes 34 12.
// Higher bits are dropped silently, and `bytes` must not exceed 4, the width of v.
void PutLe(std::string *s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back((char)((v >> (8 * i)) & 0xff));
}
// Takes no width, unlike PutLe: four bytes go out, most significant first, so 24 becomes 00 00 00
// 18.
void PutBe(std::string *s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s->push_back((char)((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string Pcm16le(const std::vector<int16_t> &samples) {
  std::string s;
  s.reserve(samples.size() * 2);
  for (int16_t v : samples) PutLe(&s, (uint16_t)v, 2);
  return s;
}

std::string Pcm16be(const std::vector<int16_t> &samples) {
  std::string s;
  s.reserve(samples.size() * 2);
  for (int16_t v : samples) {
    s.push_back((char)(((uint16_t)v >> 8) & 0xff));
    s.push_back((char)((uint16_t)v & 0xff));
  }
  return s;
}

// Inverse of Pcm16le. The length is halved rounding down, so an odd last byte is ignored and empty
// input gives no samples.
std::vector<int16_t> SamplesOfPcm16le(const std::string &bytes) {
  std::vector<int16_t> v(bytes.size() / 2);
  // The uint8_t casts matter where char is signed: without them a low byte of 0x80 or more would
  // sign-extend and overwrite the high byte in the OR.
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = (int16_t)((uint8_t)bytes[2 * i] | ((uint8_t)bytes[2 * i + 1] << 8));
  return v;
}

// The phase is computed from the sample index, not accumulated, so rounding errors don't build up
// and the first sample is 0. `rate` must not be 0, and `amplitude` must stay within the int16_t
// range because nothing clamps the result.
std::vector<int16_t> Tone(double hz, unsigned rate, size_t count, double amplitude) {
  std::vector<int16_t> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = (int16_t)std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate));
  return v;
}

std::vector<int16_t> Chime(unsigned rate) {
  // 0.3 s in whole samples: 22050 * 3 / 10 = 6615.
  const size_t n = (size_t)rate * 3 / 10;
  // Length of the linear attack, 5 ms in samples (110.25 at 22050 Hz); it keeps the chime from
  // starting with a click.
  const double rise = rate * 0.005;
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = (double)i / rate;
    // The ramp multiplies a decay that runs from the first sample; by 0.3 s the decay is down to
    // exp(-2.7), about 0.07.
    const double envelope = (i < rise ? i / rise : 1.0) * std::exp(-t * 9.0);
    // The partials' weights add up to 1, so the peak cannot pass 12000 and the cast below cannot
    // overflow.
    const double s = 0.6 * std::sin(2 * M_PI * 880.0 * t) + 0.4 * std::sin(2 * M_PI * 1320.0 * t);
    v[i] = (int16_t)std::lround(12000.0 * envelope * s);
  }
  return v;
}

std::string WavFile(const WavSpec &spec) {
  RiffWriter w("RIFF", "WAVE");
  if (spec.withFormat) {
    std::string f;
    PutLe(&f, spec.format, 2);
    PutLe(&f, spec.channels, 2);
    PutLe(&f, spec.rate, 4);
    // Zero means derive, so a literal 0 cannot be written here or in the block alignment. The
    // defaults give 22050 * 1 * 16 / 8 = 44100 bytes a second and an alignment of 2.
    PutLe(&f, spec.byteRate != 0 ? spec.byteRate : spec.rate * spec.channels * spec.bits / 8, 4);
    PutLe(&f, spec.blockAlign != 0 ? spec.blockAlign : spec.channels * spec.bits / 8, 2);
    PutLe(&f, spec.bits, 2);
    // Cuts as well as pads: 14 drops the bits field just written, 18 adds two zero bytes.
    f.resize(spec.formatBytes, '\0');
    w.Chunk("fmt ", f);
  }
  for (const auto &c : spec.extraChunks) w.Chunk(c.first, c.second);
  // An empty list writes no data chunk, whereas an empty string in it writes a chunk without
  // content.
  for (const std::string &d : spec.data) w.Chunk("data", d);
  return w.FinishString();
}

std::string WavPcm16(const std::vector<int16_t> &samples, uint32_t rate) {
  WavSpec spec;
  spec.rate = rate;
  spec.data = {Pcm16le(samples)};
  return WavFile(spec);
}

std::string AuFile(const AuSpec &spec) {
  if (!spec.header) return spec.data;
  std::string s = ".snd";
  // 24 is the magic plus five 32-bit fields; a smaller offset would point into the header itself.
  const uint32_t offset = spec.dataOffset < 24 ? 24 : spec.dataOffset;
  PutBe(&s, offset);
  PutBe(&s, spec.dataSize == 0xffffffff ? (uint32_t)spec.data.size() : spec.dataSize);
  PutBe(&s, spec.encoding);
  PutBe(&s, spec.rate);
  PutBe(&s, spec.channels);
  s.resize(offset, '\0');
  return s + spec.data;
}

// The key lines, the two leading lines and end_head must fit in headerLength: padding only
// lengthens the header, and a longer one pushes the data past the stated start.
std::string NistFile(const std::vector<std::string> &keyLines, const std::string &data, uint32_t headerLength) {
  std::string h = "NIST_1A\n   " + std::to_string(headerLength) + "\n";
  for (const std::string &l : keyLines) h += l + "\n";
  h += "end_head\n";
  if (h.size() < headerLength) h.resize(headerLength, ' ');
  return h + data;
}

// `order` decides which sub-chunks appear and how often: an id left out is not written, a repeated
// one is written twice, and an unknown one comes out empty.
std::string TmuFile(const TmuSpec &spec) {
  RiffWriter w("RIFF", "TMAU");
  w.Begin("TMUH");
  for (const std::string &id : spec.order) {
    w.Begin(id);
    if (id == "TMUF") {
      w.U32(spec.rate);
      w.U16((uint16_t)spec.bits);
    } else if (id == "TMUX") {
      w.U32(spec.samples);
    } else if (id == "TMUC") {
      w.StringZ(spec.coder);
    } else if (id == "TMUI") {
      // The length is stored inside the sub-chunk, ahead of the bytes it counts.
      w.U32((uint32_t)spec.init.size());
      w.Raw(spec.init);
    }
    w.End();
  }
  w.End();
  w.Chunk("TMUD", spec.coded);
  return w.FinishString();
}

std::string TmuVssq5(const std::vector<int16_t> &samples, uint32_t rate, unsigned frameSamples,
                     std::vector<int16_t> *decoded) {
  const Vssq5Coded coded = Vssq5Encode(samples, frameSamples);
  TmuSpec spec;
  spec.rate = rate;
  // The count of input samples, not of coded frames, goes into the header; `decoded` is trimmed to
  // the same length.
  spec.samples = (uint32_t)samples.size();
  spec.coder = "vssq5";
  spec.init = coded.init;
  spec.coded = coded.frames;
  if (decoded != nullptr)
    decoded->assign(coded.reconstruction.begin(), coded.reconstruction.begin() + (long)samples.size());
  return TmuFile(spec);
}

std::vector<AudioSeed> AudioReaderSeeds() {
  std::vector<AudioSeed> seeds;
  const std::vector<int16_t> tone = Tone(440.0, 22050, 300);
  {
    seeds.push_back({"audio_wav", "pcm16", WavPcm16(tone, 22050)});
    WavSpec two;
    // The explicit length 16 is needed because the text holds NULs; without it the string would
    // end after 9 bytes.
    two.extraChunks = {{"LIST", std::string("INFOISFT\x04\0\0\0kxtt", 16)}};
    two.data = {Pcm16le(tone), Pcm16le(Tone(660.0, 22050, 100))};
    seeds.push_back({"audio_wav", "list_and_two_chunks", WavFile(two)});
    WavSpec alaw;
    alaw.format = 6;
    alaw.rate = 8000;
    alaw.bits = 8;
    alaw.data = {std::string(200, '\x55')};
    seeds.push_back({"audio_wav", "alaw", WavFile(alaw)});
    WavSpec ulaw = alaw;
    ulaw.format = 7;
    // Twice the 8000 that WavFile would derive for 8-bit mono at 8000 Hz.
    ulaw.byteRate = 16000;
    seeds.push_back({"audio_wav", "ulaw_wrong_byte_rate", WavFile(ulaw)});
    WavSpec eight;
    eight.bits = 8;
    eight.data = {std::string(100, '\x80')};
    seeds.push_back({"audio_wav", "pcm8", WavFile(eight)});
    WavSpec shortFormat;
    shortFormat.formatBytes = 14;
    shortFormat.data = {Pcm16le(tone)};
    seeds.push_back({"audio_wav", "short_format", WavFile(shortFormat)});
  }
  {
    AuSpec au;
    au.data = std::string(400, '\x7f');
    seeds.push_back({"audio_au", "ulaw", AuFile(au)});
    AuSpec linear;
    linear.encoding = 3;
    linear.rate = 22050;
    linear.data = Pcm16be(tone);
    seeds.push_back({"audio_au", "linear16", AuFile(linear)});
    AuSpec cut = linear;
    // Claims 100000 bytes while only the tone's 600 follow.
    cut.dataSize = 100000;
    seeds.push_back({"audio_au", "size_past_end", AuFile(cut)});
    AuSpec bare;
    bare.header = false;
    bare.data = std::string(300, '\x11');
    seeds.push_back({"audio_au", "headerless", AuFile(bare)});
  }
  {
    const std::string pcm = Pcm16le(tone);
    seeds.push_back({"audio_nist", "pcm_defaults",
                     NistFile({"sample_rate -i 22050", "sample_count -i 300", "sample_n_bytes -i 2",
                               "channel_count -i 1"},
                              pcm)});
    seeds.push_back({"audio_nist", "raw_mulaw",
                     NistFile({"sample_rate -i 8000", "sample_count -i 200", "sample_n_bytes -i 1",
                               "sample_coding -s3 raw", "sample_byte_format -s6 mu-law"},
                              std::string(200, '\x22'))});
    seeds.push_back({"audio_nist", "big_endian",
                     NistFile({"sample_rate -i 16000", "sample_count -i 300", "sample_n_bytes -i 2",
                               "sample_byte_format -s2 10"},
                              Pcm16be(tone), 512)});
    // The key declares 40 characters but its value has 3, so a reader trusting the count would run
    // past the line.
    seeds.push_back({"audio_nist", "text_past_line",
                     NistFile({"sample_count -i 1", "sample_n_bytes -i 2", "sample_coding -s40 pcm"}, "xx", 256)});
  }
  {
    seeds.push_back({"audio_tmu", "vssq5", TmuVssq5(tone, 22050, 160)});
    TmuSpec swapped;
    swapped.samples = 1000;
    swapped.init = Vssq5Init(320);
    swapped.coded = std::string(640, '\x5a');
    swapped.order = {"TMUF", "TMUC", "TMUX", "TMUI"};
    seeds.push_back({"audio_tmu", "coder_before_count", TmuFile(swapped)});
    TmuSpec wrongRate = swapped;
    wrongRate.order = {"TMUF", "TMUX", "TMUC", "TMUI"};
    wrongRate.rate = 12000;
    seeds.push_back({"audio_tmu", "rate_without_decoder", TmuFile(wrongRate)});
    // The cut is made after the form is finished, so the chunk sizes still describe the full
    // length.
    std::string cut = TmuVssq5(tone, 16000, 80);
    seeds.push_back({"audio_tmu", "data_cut_short", cut.substr(0, cut.size() - 100)});
  }
  {
    const char *const types[] = {"audio/x-wav", "audio/L16;rate=22050;endian=little;", "audio/L16;endian=little;rate=8000",
                                 "audio/L16;channels=2;rate=8000", "audio/basic", "audio/x-alaw-basic"};
    // The index becomes the file name, type0 to type5, so reordering the list renames the seeds.
    int i = 0;
    for (const char *t : types) seeds.push_back({"audio_mime", "type" + std::to_string(i++), t});
  }
  return seeds;
}

}  // namespace kxtools
