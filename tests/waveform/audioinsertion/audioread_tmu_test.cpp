// tmu files through the reader, the decoder front and the built-in
// decoders: vssq5 at the rates of the table, "rhelp" through 155mrf22 at
// 22050 Hz and failing at decoder open at 16000 Hz, header refusals, and
// the reader and front objects on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/waveform/audioinsertion/audioread.h"
#include "backend/waveform/decoders/dec_i.h"
#include "bit_writer.h"
#include "dec_fixture.h"
#include "platform/brkcalls.h"
#include "test_heap.h"
#include "tools/audiofile_writer.h"
#include "tools/vssq5_encode.h"
#include "voice_env.h"

namespace {

using kxtest::TestHeap;
using kxtools::TmuSpec;

struct Decoded {
  TAMR_ERROR rc = 0;
  std::string type;
  std::vector<int16_t> samples;
};

class TmuEnv {
 public:
  explicit TmuEnv(TestHeap &heap) : heap_(heap), env(heap, 3) { EXPECT_EQ(env.Open(), 0u); }

  Decoded Run(const std::string &file, TAMR_U32 capacity = KX_AUDIO_TYPE_SIZE) {
    Decoded d;
    std::vector<char> type(capacity + 1, 'x');
    void *payload = nullptr;
    TAMR_U32 length = 7;
    d.rc = tts_kx_TamrekAudio2PCM(env.Handle(), "t.tmu", file.data(), (TAMR_U32)file.size(), type.data(), capacity,
                                  &payload, &length);
    d.type = capacity > 0 ? std::string(type.data()) : "";
    if (payload != nullptr) {
      const auto *p = static_cast<const int16_t *>(payload);
      d.samples.assign(p, p + length / 2);
      tts_kx_heap_Free(heap_.Engine(), payload);
    } else {
      EXPECT_EQ(length, 0u);
    }
    return d;
  }

 private:
  TestHeap &heap_;

 public:
  kxtest::VoiceEnv env;
};

TEST(TmuRead, Vssq5FilesDecodeToTheCodersReconstruction) {
  TestHeap heap;
  TmuEnv env(heap);
  for (TAMR_U32 rate : {8000u, 11025u, 16000u, 22050u}) {
    // Several requests of 1000 samples over frames that straddle them.
    const std::vector<int16_t> tone = kxtools::Tone(310.0, rate, 3500, 9000.0);
    std::vector<int16_t> expected;
    const Decoded d = env.Run(kxtools::TmuVssq5(tone, rate, 240, &expected));
    ASSERT_EQ(d.rc, 0u) << rate;
    EXPECT_EQ(d.type, "audio/L16;endian=little;rate=" + std::to_string(rate));
    EXPECT_EQ(d.samples, expected) << rate;
  }
  // Frames that end before the sample count: the samples there are.
  const std::vector<int16_t> tone = kxtools::Tone(200.0, 16000, 2000);
  std::vector<int16_t> expected;
  const std::string whole = kxtools::TmuVssq5(tone, 16000, 400, &expected);
  TmuSpec cut;
  cut.rate = 16000;
  cut.samples = 5000;
  cut.init = kxtools::Vssq5Init(400);
  const kxtools::Vssq5Coded coded = kxtools::Vssq5Encode(tone, 400);
  cut.coded = coded.frames;
  const Decoded d = env.Run(kxtools::TmuFile(cut));
  ASSERT_EQ(d.rc, 0u);
  ASSERT_EQ(d.samples.size(), 2000u);
  EXPECT_EQ(d.samples, expected);
}

TEST(TmuRead, RhelpDecodesThrough155mrf22OnlyAt22050Hz) {
  TestHeap heap;
  TmuEnv env(heap);
  const std::string init = kxtest::Mrf22InitData(1, 2, kxtest::Mrf22SmallCodebook());
  std::string stream;
  for (unsigned f = 0; f < 20; ++f) stream += kxtest::Mrf22Frame(15, kxtest::Mrf22QuietFrame(f));
  TmuSpec spec;
  spec.rate = 22050;
  spec.coder = "rhelp";
  spec.samples = 2500;
  spec.init = init;
  spec.coded = stream;
  const Decoded d = env.Run(kxtools::TmuFile(spec));
  ASSERT_EQ(d.rc, 0u);
  EXPECT_EQ(d.type, "audio/L16;endian=little;rate=22050");
  // The same requests of 1000 samples straight through the decoder.
  kxtest::DecoderFixture direct(&tts_kx_zjmc_155mrf22_GetInterface, init);
  ASSERT_EQ(direct.Open(), 0u);
  std::vector<int16_t> want;
  for (TAMR_U32 first = 0; first < spec.samples; first += 1000) {
    const kxtest::DecodeRun r = direct.Run(stream, first, std::min(1000u, spec.samples - first), 5000);
    ASSERT_EQ(r.rc, 0u);
    want.insert(want.end(), r.samples.begin(), r.samples.end());
  }
  EXPECT_EQ(d.samples, want);
  EXPECT_EQ(d.samples.size(), 2500u);

  // No component for the 16 kHz decoder: the broker's failure comes back.
  spec.rate = 16000;
  const void *t = nullptr;
  KX_HSAFE c{};
  const TAMR_ERROR lookup = tts_kx_brk_InterfaceQuery(env.env.Record()->pBroker, "decoder/112mrf16", 1, &c, &t);
  ASSERT_NE(lookup, 0u);
  EXPECT_EQ(tts_kx_err_Module(lookup), (TAMR_U32)KX_MOD_BRK);
  const Decoded refused = env.Run(kxtools::TmuFile(spec));
  EXPECT_EQ(refused.rc, lookup);
  EXPECT_TRUE(refused.samples.empty());
  EXPECT_EQ(refused.type, "");
}

TEST(TmuRead, MalformedHeadersAreRefused) {
  TestHeap heap;
  TmuEnv env(heap);
  auto spec = [](auto change) {
    TmuSpec s;
    s.samples = 100;
    s.init = kxtools::Vssq5Init(80);
    s.coded = kxtools::Vssq5Encode(std::vector<int16_t>(100, 50), 80).frames;
    change(s);
    return kxtools::TmuFile(s);
  };
  ASSERT_EQ(env.Run(spec([](TmuSpec &) {})).rc, 0u);
  struct Row {
    const char *what;
    std::string file;
    TAMR_ERROR rc;
  };
  const Row rows[] = {
      {"TMUC before TMUX", spec([](TmuSpec &s) { s.order = {"TMUF", "TMUC", "TMUX", "TMUI"}; }),
       KX_AUDIOFETCH_ERR_FORMAT},
      {"no TMUI", spec([](TmuSpec &s) { s.order = {"TMUF", "TMUX", "TMUC"}; }), KX_AUDIOFETCH_ERR_FORMAT},
      {"no header", spec([](TmuSpec &s) { s.order.clear(); }), KX_AUDIOFETCH_ERR_FORMAT},
      {"coder name of 32 characters", spec([](TmuSpec &s) { s.coder = std::string(32, 'v'); }), KX_AUDIOFETCH_ERR_FORMAT},
      {"8 bits per sample", spec([](TmuSpec &s) { s.bits = 8; }), KX_AUDIOFETCH_ERR_FORMAT},
      {"rate outside the table", spec([](TmuSpec &s) { s.rate = 12000; }), KX_AUDIOFETCH_ERR_NOT_FOUND},
      {"unknown coder", spec([](TmuSpec &s) { s.coder = "pcm"; }), KX_AUDIOFETCH_ERR_NOT_FOUND},
  };
  for (const Row &r : rows) {
    const Decoded d = env.Run(r.file);
    EXPECT_EQ(d.rc, r.rc) << r.what;
    EXPECT_TRUE(d.samples.empty()) << r.what;
    EXPECT_EQ(d.type, "") << r.what;
  }
  // Another form: the chunk reader's failure.
  EXPECT_TRUE(tts_kx_err_Failed(env.Run(std::string("RIFF\x04\0\0\0WAVE", 12)).rc));
  // An empty "TMUD": no samples, no failure.
  const Decoded empty = env.Run(spec([](TmuSpec &s) { s.coded = ""; }));
  EXPECT_EQ(empty.rc, 0u);
  EXPECT_TRUE(empty.samples.empty());
  // "TMUI" announcing more bytes than it holds.
  std::string file = spec([](TmuSpec &s) { s.init = "abcd"; });
  const size_t at = file.find("TMUI");
  ASSERT_NE(at, std::string::npos);
  file[at + 8] = 5;
  EXPECT_EQ(env.Run(file).rc, KX_AUDIOFETCH_ERR_FORMAT);
  // A content type that does not fit the caller's buffer.
  EXPECT_EQ(env.Run(spec([](TmuSpec &) {}), 20).rc, KX_AUDIOFETCH_ERR_BUFFER_TOO_SMALL);
}

TEST(TmuRead, ReaderAndFrontObjects) {
  TestHeap heap;
  TmuEnv env(heap);
  const std::string file = kxtools::TmuVssq5(kxtools::Tone(500.0, 8000, 300), 8000, 80);
  tmuread *r = nullptr;
  ASSERT_EQ(tts_kx_tmuread_New(env.env.Handle(), &r), 0u);
  EXPECT_EQ(tts_kx_tmuread_ExtOpen(r, "tape", "x", file.data(), (TAMR_U32)file.size()), KX_AUDIOFETCH_ERR_INVALID_ARG);
  ASSERT_EQ(tts_kx_tmuread_ExtOpen(r, "memory", "x", file.data(), (TAMR_U32)file.size()), 0u);
  EXPECT_EQ(tts_kx_tmuread_ExtOpen(r, "memory", "x", file.data(), (TAMR_U32)file.size()), KX_AUDIOFETCH_ERR_STATE);
  EXPECT_EQ(tts_kx_tmuread_Open(r, "x"), KX_AUDIOFETCH_ERR_STATE);
  ASSERT_EQ(tts_kx_tmuread_ReadHeader(r), 0u);
  TAMR_U32 rate = 0, samples = 0;
  TAMR_S16 bits = 0;
  const char *coder = nullptr;
  ASSERT_EQ(tts_kx_tmuread_GetInfo(r, &rate, &bits, &coder, &samples), 0u);
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(bits, 16);
  EXPECT_STREQ(coder, "vssq5");
  EXPECT_EQ(samples, 300u);
  EXPECT_EQ(tts_kx_tmuread_GetInfo(r, nullptr, nullptr, nullptr, nullptr), 0u);
  char type[40];
  EXPECT_EQ(tts_kx_tmuread_GetContentType(r, type, sizeof type), 0u);
  EXPECT_STREQ(type, "audio/L16;endian=little;rate=8000");
  EXPECT_EQ(tts_kx_tmuread_GetContentType(r, type, 33), KX_AUDIOFETCH_ERR_BUFFER_TOO_SMALL);

  // The coded data in pieces, then 6 when nothing is left.
  ASSERT_EQ(tts_kx_tmuread_BeginReadData(r), 0u);
  std::string data;
  char piece[37];
  TAMR_U32 got = 0;
  TAMR_ERROR rc = 0;
  while ((rc = tts_kx_tmuread_ReadData(r, piece, sizeof piece, &got)) == 0) data.append(piece, got);
  EXPECT_EQ(rc, KX_TMUREAD_NO_DATA);
  EXPECT_EQ(data, kxtools::Vssq5Encode(kxtools::Tone(500.0, 8000, 300), 80).frames);
  EXPECT_EQ(tts_kx_tmuread_EndReadData(r), 0u);

  genidec *gd = nullptr;
  ASSERT_EQ(tts_kx_genidec_New(env.env.Handle(), &gd), 0u);
  EXPECT_EQ(tts_kx_genidec_Close(gd), KX_AUDIOFETCH_ERR_STATE);
  TAMR_U32 count = 0, offset = 0, bytes = 0;
  EXPECT_EQ(tts_kx_genidec_RequestSamples(gd, 0, 10, &count, &offset, &bytes), KX_AUDIOFETCH_ERR_STATE);
  ASSERT_EQ(tts_kx_tmuread_OpenDecoder(r, gd), 0u);
  EXPECT_EQ(tts_kx_tmuread_OpenDecoder(r, gd), KX_AUDIOFETCH_ERR_STATE);
  ASSERT_EQ(tts_kx_genidec_RequestSamples(gd, 100, 50, &count, &offset, &bytes), 0u);
  EXPECT_EQ(count, 50u);
  EXPECT_GT(bytes, 0u);
  // Destroying an open front closes its decoder; destroying the reader closes it.
  EXPECT_EQ(tts_kx_genidec_Destroy(&gd), 0u);
  EXPECT_EQ(gd, nullptr);
  EXPECT_EQ(tts_kx_tmuread_Destroy(&r), 0u);
  EXPECT_EQ(r, nullptr);
}

TEST(TmuRead, DecodingSurvivesEveryAllocationFailure) {
  const std::string file = kxtools::TmuVssq5(kxtools::Tone(500.0, 22050, 2500), 22050, 320);
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        kxtest::VoiceEnv env(heap, 0);
        TAMR_ERROR e = env.Open();
        if (e != 0) return e;
        char type[KX_AUDIO_TYPE_SIZE];
        void *payload = nullptr;
        TAMR_U32 length = 0;
        e = tts_kx_TamrekAudio2PCM(env.Handle(), "f", file.data(), (TAMR_U32)file.size(), type, sizeof type, &payload,
                                   &length);
        if (e == 0) tts_kx_heap_Free(heap.Engine(), payload);
        return e;
      },
      100000, true);
}

}  // namespace
