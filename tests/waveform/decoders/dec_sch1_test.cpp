// decoder/sch1 over speech bases coded by the builder with the libopus
// encoder: the request arithmetic (skipped, settling and delivered frames),
// cuts at chunk ends, decoding compared with a plain libopus run by length
// and signal-to-noise ratio, and every header and frame code.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include "backend/waveform/decoders/decoder_sch1.h"
#include "dec_fixture.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "test_log.h"
#include "tools/sch1_builder.h"

namespace {

using kxtest::DecoderFixture;
using kxtools::Sch1Cell;
using kxtools::Sch1Header;

// Low byte first, the form of the size in front of each packet in a chunk. Bits above the
// sixteenth are dropped.
std::string U16(uint32_t v) { return std::string{(char)(v & 0xff), (char)((v >> 8) & 0xff)}; }

// The log sits in a base class of its own because bases are built in the order listed:
// DecoderFixture's constructor already opens the resource on &log. As a member of Sch1 the log
// would be built after that and destroyed before the resource.
struct LogHolder {
  kxtest::TestLog log{4};
};

// A fixture whose resource logs into `log`.
struct Sch1 : LogHolder, DecoderFixture {
  // The parameter is set here, ahead of the test's call to Open. An empty overhead leaves it
  // unset, which is a case of its own and not the same input as "0".
  explicit Sch1(const std::string &init, const std::string &overhead = "")
      : DecoderFixture(&tts_kx_zjmc_sch1_GetInterface, init, &log) {
    if (!overhead.empty()) {
      EXPECT_EQ(tts_kx_paramc_ParamSetStr(Resource().Paramc(), "decoderoverheadframes", overhead.c_str()),
                0u);
    }
  }
  // Matches a part of the text, but only in entries of level 0 from module ZJMCSCH1, so a message
  // with the right words from elsewhere does not count.
  bool Logged(const std::string &text) const {
    for (const auto &t : log.Texts())
      if (t.text.find(text) != std::string::npos && t.level == 0 && t.module == "ZJMCSCH1") return true;
    return false;
  }
};

// The frames of a chunk as (packet) strings.
std::vector<std::string> Packets(const std::string &chunk) {
  // Walks the chunk by the two-byte size ahead of each packet. A packet cut by the chunk's end
  // comes back shortened and ends the loop, and a single byte left over is ignored.
  std::vector<std::string> out;
  for (size_t at = 0; at + 2 <= chunk.size();) {
    const size_t n = (uint8_t)chunk[at] | (uint8_t)chunk[at + 1] << 8;
    out.push_back(chunk.substr(at + 2, n));
    at += 2 + n;
  }
  return out;
}

// A plain libopus run over every packet of a chunk from its start.
std::vector<int16_t> Reference(const std::string &chunk, unsigned rate) {
  int err = 0;
  OpusDecoder *dec = opus_decoder_create((opus_int32)rate, 1, &err);
  // 5760 samples are 120 ms at 48 kHz, the longest packet Opus allows, so the buffer holds one
  // packet at every rate libopus decodes to.
  std::vector<int16_t> out, frame(5760);
  for (const std::string &p : Packets(chunk)) {
    const int n =
        opus_decode(dec, (const unsigned char *)p.data(), (opus_int32)p.size(), frame.data(), 5760, 0);
    EXPECT_GT(n, 0);
    // libopus returns a negative number on failure. EXPECT_GT lets the run go on, so the clamp to
    // 0 keeps the end of the copied range from falling before its start.
    out.insert(out.end(), frame.begin(), frame.begin() + std::max(n, 0));
  }
  opus_decoder_destroy(dec);
  return out;
}

struct Base {
  std::vector<int16_t> tone;
  kxtools::Sch1Coded coded;
};

// The encoding runs once, on first use, and its result is shared by the tests, which only read it.
// One second of tone at 16 kHz is split into two chunks, samples 0 ... 8999 and 9000 ... 15999.
const Base &CodedTone() {
  static const Base base = [] {
    Base b;
    b.tone = kxtest::Tones({{180, 7000}, {730, 4000}, {2400, 1500}}, 16000, 16000);
    kxtools::Sch1Options o;
    o.chunkStarts = {0, 9000};
    b.coded = kxtools::Sch1Encode(b.tone, o);
    return b;
  }();
  return base;
}

// A chunk reaches from its own cell to the next one, so the index holds one cell more than there
// are chunks, and c must stay below the last cell.
std::string ChunkBytes(const Base &b, size_t c) {
  const auto &cells = b.coded.header.cells;
  return b.coded.bytes.substr(cells[c].byteOffset, cells[c + 1].byteOffset - cells[c].byteOffset);
}

TEST(Sch1, CodedToneDecodesLikeAPlainLibopusRun) {
  const Base &b = CodedTone();
  const TAMR_U32 d = b.coded.header.delay;
  ASSERT_GT(d, 0u) << "the encoder's look-ahead";
  const std::vector<int16_t> ref0 = Reference(ChunkBytes(b, 0), 16000),
                             ref1 = Reference(ChunkBytes(b, 1), 16000);
  // The chunk is coded with the delay's worth of samples more.
  EXPECT_GE(ref0.size(), 9000u + d);
  struct Range {
    TAMR_U32 first, count, room;
    bool fromChunkStart;  // no frame skipped: equal to the plain run
  };
  // The flag follows from the two settling frames. Sample 4000 lies in frame 12 or later, so at
  // least ten frames are skipped and the decoder starts without their history; its output can only
  // come close to the plain run. Ranges near a chunk's start skip nothing and must match exactly.
  // The rooms, down to one sample, make output stop inside frames.
  const Range ranges[] = {{0, 500, 4096, true},     {3, 1000, 77, true},     {300, 400, 1, true},
                          {4000, 2000, 320, false}, {8000, 10, 4096, false}, {9000, 700, 4096, true},
                          {14800, 1000, 999, false}};
  for (const Range &r : ranges) {
    // A new decoder for each range keeps the state left by one request out of the next.
    Sch1 dec(b.coded.init);
    ASSERT_EQ(dec.Open(), 0u);
    const kxtest::DecodeRun run = dec.Run(b.coded.bytes, r.first, r.count, r.room);
    ASSERT_EQ(run.rc, 0u) << r.first;
    ASSERT_EQ(run.samples.size(), r.count) << r.first;
    const bool second = r.first >= 9000;
    const std::vector<int16_t> &ref = second ? ref1 : ref0;
    // Position in the plain run, which starts at the chunk and lags by the delay: sample 9000 is
    // found at d in the second chunk, sample 14800 at 5800 + d.
    const size_t g = r.first - (second ? 9000 : 0) + d;
    const std::vector<int16_t> want(ref.begin() + g, ref.begin() + g + r.count);
    if (r.fromChunkStart) {
      EXPECT_EQ(run.samples, want) << r.first;
    } else {
      EXPECT_GT(kxtest::SnrDb(want, run.samples), 10.0) << r.first << ": the settling frames settle";
    }
    // The source is taken at first without adding d, so this also checks that the decoder has
    // removed the encoder's delay.
    const std::vector<int16_t> source(b.tone.begin() + r.first, b.tone.begin() + r.first + r.count);
    EXPECT_GT(kxtest::SnrDb(source, run.samples), 10.0) << r.first;
    // The window starts at the chunk and not at the first needed frame: packets vary in size, and
    // a later one is found only by walking the sizes before it.
    EXPECT_EQ(run.byteOffset, b.coded.header.cells[second ? 1 : 0].byteOffset);
  }
}

// The cut compares the delayed position (first + D within the chunk) with
// the chunk's length: the decoded chunk runs D behind, so a request ends D
// samples before the chunk's end.
TEST(Sch1, RequestsAreCutAtTheEndOfTheirChunk) {
  const Base &b = CodedTone();
  const TAMR_U32 d = b.coded.header.delay;
  ASSERT_GT(d, 0u);
  Sch1 dec(b.coded.init);
  ASSERT_EQ(dec.Open(), 0u);
  // 8000 + 3000 would run into the second chunk. The first ends at 9000, and d samples of it are
  // given up to the delay, which leaves 9000 - d - 8000 = 1000 - d. The byte window still covers
  // the whole chunk.
  const kxtest::DecodeRun run = dec.Run(b.coded.bytes, 8000, 3000, 4096);
  ASSERT_EQ(run.rc, 0u);
  EXPECT_EQ(run.first, 8000u);
  EXPECT_EQ(run.count, 1000u - d) << "up to the delayed position of the chunk's last sample";
  EXPECT_EQ(run.samples.size(), 1000u - d);
  EXPECT_EQ(run.byteCount, b.coded.header.cells[1].byteOffset);
  // The second chunk is 7000 samples long. Sample 15999 - d is 6999 - d within it, or 6999 once
  // delayed, so exactly one sample is left of the 50 asked for.
  const kxtest::DecodeRun last = dec.Run(b.coded.bytes, 15999 - d, 50, 4096);
  EXPECT_EQ(last.count, 1u);
  EXPECT_EQ(last.samples.size(), 1u);
  // Within the chunk's last D samples nothing is left to deliver.
  const kxtest::DecodeRun none = dec.Run(b.coded.bytes, 15999, 50, 4096);
  EXPECT_EQ(none.rc, 0u);
  EXPECT_EQ(none.count, 0u);
  EXPECT_TRUE(none.samples.empty());
  // The total and beyond: no chunk.
  for (TAMR_U32 first : {16000u, 20000u}) {
    // Both starts give the same message, since 20000 is lowered to 16000 before it is logged.
    const kxtest::DecodeRun none = dec.Run(b.coded.bytes, first, 10, 4096);
    EXPECT_EQ(none.rc, 0x9c006009u);
    EXPECT_EQ(none.first, 16000u) << "lowered to the total";
  }
  EXPECT_TRUE(dec.Logged("requested start of speech segment (sample 16000) missing from speech base"));
}

// Frames before the first output frame less the settling frames are passed
// over undecoded: here they are not even valid packets.
std::string SkippableChunk(const Base &b, unsigned bad) {
  std::string chunk;
  for (unsigned f = 0; f < bad; ++f) chunk += U16(2) + std::string("\xff\xff", 2);
  const std::vector<std::string> good = Packets(ChunkBytes(b, 0));
  // The valid packets keep their frame numbers from the original chunk, so frame f here can be
  // compared with packet f there.
  for (size_t f = bad; f < good.size(); ++f) chunk += U16((uint32_t)good[f].size()) + good[f];
  return chunk;
}

TEST(Sch1, TheRequestArithmeticOfSample3200) {
  const Base &b = CodedTone();
  const std::string chunk = SkippableChunk(b, 8);
  Sch1Header h;
  // Without a delay the position in the chunk is the sample number itself, and 3200 / 320 = 10
  // falls exactly on a frame boundary.
  h.delay = 0;
  h.cells = {{0, 0}, {9000, (uint32_t)chunk.size()}};
  const std::string init = kxtools::Sch1InitData(h);
  // Unset, 0 and 2 must all give the same samples, those of two settling frames. More than two
  // would run into the invalid frame 7.
  for (const char *overhead : {"", "0", "2"}) {
    Sch1 dec(init, overhead);
    ASSERT_EQ(dec.Open(), 0u);
    // g = 3200, u = 10: frames 0 ... 7 skipped, 8 and 9 decoded and
    // dropped, output from frame 10 at discard 0.
    const kxtest::DecodeRun run = dec.Run(chunk, 3200, 640, 100);
    ASSERT_EQ(run.rc, 0u) << "overhead '" << overhead << "'";
    ASSERT_EQ(run.samples.size(), 640u);
    // Frames 8 and 9 settle a fresh decoder just as they do here.
    int err = 0;
    OpusDecoder *ref = opus_decoder_create(16000, 1, &err);
    std::vector<int16_t> want, frame(5760);
    const std::vector<std::string> packets = Packets(chunk);
    // The reference decoder is new, like the one under test, and gets the same four packets.
    // Frames 8 and 9 only build up its state; 10 and 11 are the 640 samples compared.
    for (size_t f = 8; f < 12; ++f) {
      const int n = opus_decode(ref, (const unsigned char *)packets[f].data(), (opus_int32)packets[f].size(),
                                frame.data(), 5760, 0);
      ASSERT_EQ(n, 320);
      if (f >= 10) want.insert(want.end(), frame.begin(), frame.begin() + 320);
    }
    opus_decoder_destroy(ref);
    EXPECT_EQ(run.samples, want);
  }
  // Three settling frames reach the bad frame 7.
  Sch1 three(init, "3");
  ASSERT_EQ(three.Open(), 0u);
  // 10 - 3 = 7: the first frame handed to libopus is now an invalid one, which shows that the
  // parameter really moves the starting frame.
  EXPECT_EQ(three.Run(chunk, 3200, 640, 100).rc, 0x9c006000u);
  EXPECT_TRUE(three.Logged("error during decoding: "));
}

TEST(Sch1, HeaderCodes) {
  Sch1Header good;
  good.cells = {{0, 0}, {100, 10}};
  const std::string ok = kxtools::Sch1InitData(good);
  // The cases below cut this data at 7, 31, 35 and 51 bytes. If the layout changed size, those
  // cuts would fall in other fields, so the size is fixed first.
  ASSERT_EQ(ok.size(), 52u);
  // The edit is a plain function pointer, so the lambdas passed in cannot capture anything, and
  // each case starts from a new header with the same two cells as good.
  const auto with = [](void (*edit)(Sch1Header &)) {
    Sch1Header h;
    h.cells = {{0, 0}, {100, 10}};
    edit(h);
    return kxtools::Sch1InitData(h);
  };
  struct Case {
    const char *what;
    std::string init;
    TAMR_ERROR code;
    const char *logged;
  };
  // Data of the wrong length gives 0x9c006009, whether cut or too long; a complete header with a
  // refused value gives 0x9c006019. The rate case changes both rates together, so that the check
  // for resampling is not what refuses it.
  const Case cases[] = {
      {"7 bytes", ok.substr(0, 7), 0x9c006009, nullptr},
      {"format id", with([](Sch1Header &h) { h.formatId = 11001; }), 0x9c006019, nullptr},
      {"word at 6", with([](Sch1Header &h) { h.word6 = 1; }), 0x9c006019, nullptr},
      {"31 bytes", ok.substr(0, 31), 0x9c006009, nullptr},
      {"version", with([](Sch1Header &h) { h.version = 3; }), 0x9c006019,
       "incompatible coded speech base format version (3 > (expected) 0)"},
      {"rate", with([](Sch1Header &h) { h.outputRate = h.codingRate = 22050; }), 0x9c006019, nullptr},
      {"35 bytes", ok.substr(0, 35), 0x9c006009, nullptr},
      {"no chunk", with([](Sch1Header &h) {
         // A lone cell can only close the index; a chunk needs a second one to end it.
         h.cells = {{0, 0}};
       }),
       0x9c006019, nullptr},
      {"index cut", ok.substr(0, 51), 0x9c006009, nullptr},
      {"index longer", ok + "12345678", 0x9c006009, nullptr},
      {"resampled", with([](Sch1Header &h) { h.codingRate = 48000; }), 0x9c006019,
       "the speech base was encoded using internal resampling"},
  };
  for (const Case &c : cases) {
    Sch1 dec(c.init);
    EXPECT_EQ(dec.Open(), c.code) << c.what;
    if (c.logged != nullptr) {
      EXPECT_TRUE(dec.Logged(c.logged)) << c.what;
    }
  }
  // These are the five rates libopus supports. Coding and output rate are set alike because a
  // difference is refused as internal resampling.
  for (unsigned rate : {8000u, 12000u, 16000u, 24000u, 48000u}) {
    Sch1Header h = good;
    h.codingRate = h.outputRate = rate;
    Sch1 r(kxtools::Sch1InitData(h));
    EXPECT_EQ(r.Open(), 0u) << rate;
  }
  Sch1 dec(ok);
  KX_HSAFE h{};
  EXPECT_EQ(dec.Table()->pfGenDecOpen(dec.Resource().Handle(), nullptr, 52, &h), 0x9c006006u);
  EXPECT_EQ(dec.Table()->pfGenDecOpen(dec.Resource().Handle(), ok.data(), 52, nullptr), 0x9c006006u);
}

TEST(Sch1, FrameAndIndexCodes) {
  const Base &b = CodedTone();
  const std::vector<std::string> packets = Packets(ChunkBytes(b, 0));
  // One valid frame goes ahead of each fault, so the error has to come from the second frame,
  // after decoding has already begun.
  const std::string first = U16((uint32_t)packets[0].size()) + packets[0];
  struct Case {
    const char *what;
    std::string chunk;
    TAMR_ERROR code;
    const char *logged;
  };
  // A 10 ms packet decodes to 160 samples, not 320.
  int err = 0;
  OpusEncoder *enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_AUDIO, &err);
  std::vector<int16_t> pcm(160, 100);
  unsigned char p10[400];
  // 160 samples at 16 kHz are 10 ms. The packet itself is valid and libopus decodes it; only its
  // length breaks the rule of 320 samples a frame.
  const int n10 = opus_encode(enc, pcm.data(), 160, p10, sizeof p10);
  opus_encoder_destroy(enc);
  ASSERT_GT(n10, 0);
  const Case cases[] = {
      {"size 0", first + U16(0) + "xx", 0x9c006000, "null packet payload size declared in frame header"},
      {"size past 11520", first + U16(11521), 0x9c006000,
       "inconsistent packet payload size declared in frame header (11521 Bytes > (expected) 11520 Bytes)"},
      {"packet cut", first + U16(100) + std::string(60, 'x'), 0x9c006009,
       "missing required packet payload Bytes for decoding one frame (60 Bytes < (expected) 100 Bytes)"},
      {"10 ms frame", first + U16((uint32_t)n10) + std::string((const char *)p10, (size_t)n10), 0x9c006000,
       "inconsistent number of decoded samples (160 samples != (expected) 320 samples)"},
  };
  for (const Case &c : cases) {
    Sch1Header h;
    h.delay = 0;
    // The closing cell gives the chunk's real size, so the window ends with the data: in the cut
    // packet, 60 of the declared 100 bytes are left.
    h.cells = {{0, 0}, {1000, (uint32_t)c.chunk.size()}};
    Sch1 dec(kxtools::Sch1InitData(h));
    ASSERT_EQ(dec.Open(), 0u);
    const kxtest::DecodeRun run = dec.Run(c.chunk, 0, 1000, 4096);
    EXPECT_EQ(run.rc, c.code) << c.what;
    EXPECT_TRUE(dec.Logged(c.logged)) << c.what;
  }
  // Byte offsets that fall.
  Sch1Header h;
  // The first chunk would run from byte 50 back to byte 10. Open still accepts this index; the
  // error appears only when a request for sample 10 reaches that chunk.
  h.cells = {{0, 50}, {100, 10}, {200, 60}};
  Sch1 dec(kxtools::Sch1InitData(h));
  ASSERT_EQ(dec.Open(), 0u);
  EXPECT_EQ(dec.Run("", 10, 10, 10).rc, 0x9c006000u);
  EXPECT_TRUE(
      dec.Logged("inconsistent chunk index (sample and Byte offsets are not monotonically increasing)"));
}

TEST(Sch1, HandlesAndVersions) {
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_zjmc_sch1_GetInterface(2, &t), 0x9c006001u);
  Sch1 dec(CodedTone().coded.init);
  ASSERT_EQ(dec.Open(), 0u);
  const dec_I *d = dec.Table();
  EXPECT_EQ(d->pfGenDecClose(KX_HSAFE{}), 0u);
  EXPECT_EQ(d->pfGenDecClose(KX_HSAFE{nullptr, 448}), 0x9c006008u);
  // The data pointer is right and only the number beside it is wrong. The refused close must leave
  // the decoder open, because the fixture closes it at the end and expects 0.
  EXPECT_EQ(d->pfGenDecClose(KX_HSAFE{dec.Handle().pHandleData, 447}), KX_SAFEH_ERR_INVALID_HANDLE);
  TAMR_U32 bytes = 0, n = 0;
  // No GetInfo has come before, so no request is pending, and with both counts 0 the null pointers
  // are accepted.
  EXPECT_EQ(d->pfGenDecProcess(dec.Handle(), nullptr, &bytes, nullptr, &n), 0u)
      << "nothing asked, nothing done";
}

TEST(Sch1, OpenFaultSweep) {
  // Fetched before the sweep, so the encoding is not part of what the sweep repeats.
  const std::string init = CodedTone().coded.init;
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::TestResource rsrc(heap);
    // A resource that fails to open ends the round before the decoder is reached, so the check for
    // 0x9c00600a below applies to the decoder's own open only.
    if (rsrc.Open() != 0) return 0x8000000a;
    KX_HSAFE h{};
    TAMR_ERROR e = tts_kx_smcsch1spi_GenDecOpen(rsrc.Handle(), init.data(), (TAMR_U32)init.size(), &h);
    if (e == 0) {
      EXPECT_EQ(tts_kx_smcsch1spi_GenDecClose(h), 0u);
    } else {
      EXPECT_EQ(e, 0x9c00600au);
    }
    return e;
  });
}

}  // namespace
