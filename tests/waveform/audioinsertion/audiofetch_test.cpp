// The audio fetcher over the URI fetch service and in-memory files: tasks
// and their names, streams of host-order samples, raw audio at the engine's
// rate, coded audio that needs decoder components, refused fetches, speech
// bases over a voice font, reset and release.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "audio_env.h"
#include "backend/waveform/decoders/dec_i.h"
#include "platform/brkcalls.h"
#include "platform/paramc.h"
#include "tools/audiofile_writer.h"
#include "tools/vfnt_builder.h"
#include "tools/vssq5_encode.h"

namespace {

using kxtest::AudioEnv;
using kxtest::TestHeap;

const std::vector<int16_t> kTone = kxtools::Tone(440.0, 22050, 3000, 9000.0);

TAMR_U32 Cause(TAMR_ERROR e) { return tts_kx_err_Cause(e); }

TEST(AudioFetch, WaveFilesBecomeTasksThatStream) {
  TestHeap heap;
  AudioEnv f(heap);
  ASSERT_EQ(f.Open(), 0u);
  f.files.Add("prompt.wav", kxtools::WavPcm16(kTone, 22050));
  TAMR_ERROR rc = 0;
  const std::string task = f.Fetch("prompt.wav", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(task, "__TAMR_1_prompt.wav");
  EXPECT_TRUE(f.env.log.HasText("Audio insertion __TAMR_1: from prompt.wav, encoding 3, 3000 samples"));
  TAMR_U32 announced = 0;
  EXPECT_EQ(f.Stream(task, 700, &rc, &announced), kTone);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(announced, 3000u);

  // Fetches of the same URI are tasks of their own, numbered in turn; a
  // base URI and a property map are taken (this service reads local files
  // only).
  KX_HSAFE map{};
  ASSERT_EQ(f.inet->MapCreate(f.env.Handle(), &map), 0u);
  KxInetValue v{KX_INET_VALUE_STRING, "x"};
  ASSERT_EQ(f.inet->MapSetProperty(map, "client.tag", &v), 0u);
  EXPECT_EQ(f.Fetch("prompt.wav", &rc, "http://host/dir/", map), "__TAMR_2_prompt.wav");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(f.inet->MapDestroy(map), 0u);
  const std::string longName = std::string(100, 'd') + ".wav";
  f.files.Add(longName, kxtools::WavPcm16(kTone, 22050));
  EXPECT_EQ(f.Fetch(longName), "__TAMR_3_" + longName.substr(longName.size() - 80));

  // Stream reads: arguments, and the end.
  KX_HSAFE s{};
  const char *uri = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(f.af->FetchStreamOpen(f.fetcher, "__TAMR_2_prompt.wav", &uri, &count, &s), 0u);
  EXPECT_STREQ(uri, "prompt.wav");
  TAMR_S16 buffer[4000];
  TAMR_U32 n = 9;
  EXPECT_EQ(f.af->FetchStreamRead(s, 0, buffer, &n), KX_AUDIOFETCH_ERR_INVALID_ARG);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.af->FetchStreamRead(s, 10, nullptr, &n), KX_AUDIOFETCH_ERR_INVALID_ARG);
  ASSERT_EQ(f.af->FetchStreamRead(s, 4000, buffer, &n), 0u);
  EXPECT_EQ(n, 3000u);
  EXPECT_EQ(f.af->FetchStreamRead(s, 4000, buffer, &n), KX_AUDIOFETCH_ERR_END);
  EXPECT_EQ(n, 0u);
  // A released task lives on while its stream is open; the close with
  // removal then finds nothing to remove.
  EXPECT_EQ(f.af->Release(f.fetcher, "__TAMR_2_prompt.wav"), 0u);
  KX_HSAFE none{};
  EXPECT_EQ(Cause(f.af->FetchStreamOpen(f.fetcher, "__TAMR_2_prompt.wav", &uri, &count, &none)), 0x14u);
  EXPECT_EQ(none.pHandleData, nullptr);
  EXPECT_EQ(f.af->FetchStreamRead(s, 10, buffer, &n), KX_AUDIOFETCH_ERR_END);
  EXPECT_EQ(f.af->FetchStreamClose(s, 1), 0u);
  EXPECT_EQ(f.af->FetchStreamClose(none, 1), KX_AUDIOFETCH_ERR_INVALID_HANDLE);
}

TEST(AudioFetch, StreamCloseWithRemovalAndReset) {
  TestHeap heap;
  AudioEnv f(heap);
  ASSERT_EQ(f.Open(), 0u);
  f.files.Add("p.wav", kxtools::WavPcm16(kTone, 22050));
  const std::string first = f.Fetch("p.wav");
  TAMR_ERROR rc = 0;
  f.Stream(first, 3000, &rc, nullptr, true);
  EXPECT_EQ(rc, 0u);
  f.Stream(first, 3000, &rc);
  EXPECT_EQ(Cause(rc), 0x14u);

  // During a pipeline switch a reset keeps everything.
  const std::string second = f.Fetch("p.wav");
  EXPECT_EQ(second, "__TAMR_2_p.wav");
  ASSERT_EQ(f.env.SetParam("pipelineswitchexecuting", "1"), 0u);
  EXPECT_EQ(f.af->Reset(f.fetcher), 0u);
  EXPECT_EQ(f.Stream(second, 3000, &rc), kTone);
  EXPECT_EQ(f.Fetch("p.wav"), "__TAMR_3_p.wav");
  // Otherwise it drops the tasks and numbering starts again.
  ASSERT_EQ(f.env.SetParam("pipelineswitchexecuting", "0"), 0u);
  EXPECT_EQ(f.af->Reset(f.fetcher), 0u);
  f.Stream(second, 3000, &rc);
  EXPECT_EQ(Cause(rc), 0x14u);
  EXPECT_EQ(f.Fetch("p.wav"), "__TAMR_1_p.wav");
  EXPECT_EQ(f.af->Reset(KX_HSAFE{}), KX_AUDIOFETCH_ERR_INVALID_HANDLE);
}

TEST(AudioFetch, RawAudioMustBeAtTheEngineRate) {
  TestHeap heap;
  AudioEnv f(heap);
  ASSERT_EQ(f.Open(22050, false, false), 0u);
  const std::string pcm = kxtools::Pcm16le(kTone);
  f.files.Add("raw.pcm", pcm);
  f.files.Add("raw.alaw", std::string(100, '\x55'));
  f.files.Add("empty.pcm", "");
  // A service whose resource has no "frequencyhz" names raw L16 at 8000 Hz.
  kxtest::TestDataClass data(heap, f.files);
  KX_HRESOURCE bare{};
  ASSERT_EQ(data.OpenResource(&bare), 0u);
  const void *t = nullptr;
  ASSERT_EQ(tts_kx_inetspi_GetInterface(1, &t), 0u);
  const auto *inet = static_cast<const IInetspi *>(t);
  KX_HSAFE other{};
  ASSERT_EQ(inet->InetObjOpen(KX_HSAFE{}, bare, &other), 0u);
  KxObjcObject rec{KX_OBJC_KIND_INTERFACE, inet, other, 0};
  ASSERT_EQ(tts_kx_objc_RegisterObject(f.env.Record()->pObjc, "INET", &rec), 0u);
  TAMR_ERROR rc = 0;
  {
    ASSERT_EQ(f.OpenFetcher(), 0u);
    EXPECT_EQ(f.Fetch("raw.pcm", &rc), "");
    EXPECT_EQ(rc, KX_AUDIOFETCH_ERR_FORMAT);
    ASSERT_NE(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_RATE), nullptr);
    EXPECT_EQ(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_RATE)->Value("uriSampleRate"), "8000");
  }
  // The engine's own service names the engine's rate.
  ASSERT_EQ(f.af->ObjClose(f.fetcher), 0u);
  f.fetcher = KX_HSAFE{};
  ASSERT_EQ(tts_kx_objc_UnregisterObject(f.env.Record()->pObjc, "AUDIOFETCHER"), 0u);
  ASSERT_EQ(tts_kx_objc_UnregisterObject(f.env.Record()->pObjc, "INET"), 0u);
  ASSERT_EQ(inet->InetObjClose(other), 0u);
  ASSERT_EQ(f.af->ClassClose(f.afClass), 0u);
  f.afClass = KX_HSAFE{};
  ASSERT_EQ(f.OpenInet(), 0u);
  ASSERT_EQ(f.OpenFetcher(), 0u);
  // L16 without an endian parameter is big-endian: stored as fetched, and
  // streamed only through a decoder component.
  const std::string task = f.Fetch("raw.pcm", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_TRUE(f.env.log.HasText("encoding 4, 3000 samples"));
  // A-law is at 8000 Hz.
  EXPECT_EQ(f.Fetch("raw.alaw", &rc), "");
  EXPECT_EQ(rc, KX_AUDIOFETCH_ERR_FORMAT);
  // Raw audio without bytes is still a task, of no samples.
  const std::string empty = f.Fetch("empty.pcm", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_NE(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_NO_DATA), nullptr);
  EXPECT_TRUE(f.env.log.HasText("encoding 4, 0 samples"));

  // At 8000 Hz A-law is taken and stored; streaming it needs a decoder
  // component the built-in table does not hold.
  ASSERT_EQ(f.env.SetParam("frequencyhz", "8000"), 0u);
  f.env.log.Clear();
  const std::string alaw = f.Fetch("raw.alaw", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_TRUE(f.env.log.HasText("encoding 1, 100 samples"));
  f.Stream(alaw, 10, &rc);
  EXPECT_TRUE(tts_kx_err_Failed(rc));
  ASSERT_NE(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_DECODER_QUERY), nullptr);
  EXPECT_EQ(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_DECODER_QUERY)->Value("decoder"), "decoder/g711alaw");
}

// A decoder component "decoder/l16be" a deployment could add: big-endian
// samples to host order, one call at a time.
struct SwapDecoder {
  static inline TAMR_U32 coder = 0;
  static inline int open = 0;
  static TAMR_ERROR Open(KX_HRESOURCE, const void *data, TAMR_U32 length, KX_HSAFE *h) {
    if (length != 4) return 0x80000007;
    const auto *b = static_cast<const uint8_t *>(data);
    coder = b[0] | (b[1] << 8) | (b[2] << 16) | ((TAMR_U32)b[3] << 24);
    ++open;
    *h = KX_HSAFE{&coder, 77};
    return 0;
  }
  static TAMR_ERROR Close(KX_HSAFE) {
    --open;
    return 0;
  }
  static TAMR_ERROR Process(KX_HSAFE, const void *bytes, TAMR_U32 *byteCount, TAMR_S16 *pcm, TAMR_U32 *n) {
    // At most 100 samples a call, so that the stream has to call again.
    TAMR_U32 k = std::min({*byteCount / 2, *n, 100u});
    const auto *b = static_cast<const uint8_t *>(bytes);
    for (TAMR_U32 i = 0; i < k; ++i) pcm[i] = (TAMR_S16)((b[2 * i] << 8) | b[2 * i + 1]);
    *byteCount = 2 * k;
    *n = k;
    return 0;
  }
  static TAMR_ERROR GetInterface(TAMR_U32, const void **table) {
    static const dec_I t = tts_kx_dec_Table(Open, Close, nullptr, Process);
    *table = &t;
    return 0;
  }
};
const KxBrkInterfaceRow kSwapRows[] = {{"decoder/l16be", &SwapDecoder::GetInterface, "test.so", "x_GetInterface"},
                                       {nullptr, nullptr, nullptr, nullptr}};

TEST(AudioFetch, BigEndianSunAuIsStoredAndDecodedByADecoderComponent) {
  TestHeap heap;
  AudioEnv f(heap);
  ASSERT_EQ(f.Open(), 0u);
  kxtools::AuSpec au;
  au.encoding = 3;
  au.rate = 22050;
  au.data = kxtools::Pcm16be(kTone);
  f.files.Add("speech.ulaw", kxtools::AuFile(au));
  TAMR_ERROR rc = 0;
  const std::string task = f.Fetch("speech.ulaw", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_TRUE(f.env.log.HasText("encoding 4, 3000 samples"));
  f.Stream(task, 500, &rc);
  EXPECT_TRUE(tts_kx_err_Failed(rc));
  ASSERT_NE(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_DECODER_QUERY), nullptr);
  EXPECT_EQ(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_DECODER_QUERY)->Value("decoder"), "decoder/l16be");

  // With such a component in the broker the samples come out in host order.
  TestHeap heap2;
  AudioEnv g(heap2);
  ASSERT_EQ(g.Open(), 0u);
  KxBrokerClass *cls = nullptr;
  ASSERT_EQ(tts_kx_brk_ObjGetClass(g.env.Record()->pBroker, &cls), 0u);
  ASSERT_EQ(tts_kx_brkhlp_SetExtraComponents(cls, kSwapRows), 0u);
  g.files.Add("speech.ulaw", kxtools::AuFile(au));
  g.files.Add("raw.pcm", au.data);
  for (const char *uri : {"speech.ulaw", "raw.pcm"}) {
    const std::string t = g.Fetch(uri, &rc);
    ASSERT_EQ(rc, 0u) << uri;
    EXPECT_EQ(g.Stream(t, 700, &rc), kTone) << uri;
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(SwapDecoder::coder, 0x11102u);
    EXPECT_EQ(SwapDecoder::open, 0);
  }
}

TEST(AudioFetch, RefusedFetchesAddNoTask) {
  TestHeap heap;
  AudioEnv f(heap);
  ASSERT_EQ(f.Open(), 0u);
  kxtools::WavSpec eight;
  eight.bits = 8;
  eight.data = {"abc"};
  f.files.Add("slow.wav", kxtools::WavPcm16(kTone, 16000));
  f.files.Add("eight.wav", kxtools::WavFile(eight));
  f.files.Add("empty.wav", "");
  f.files.Add("junk.wav", "not a wave file");
  f.files.Add("song.mp3", "ID3");
  struct Row {
    const char *uri;
    TAMR_ERROR rc;  // 0: any failure
    TAMR_U32 message;
  };
  const Row rows[] = {
      {"song.mp3", KX_AUDIOFETCH_ERR_FORMAT, KX_AUDIOFETCH_MSG_MIME},
      {"slow.wav", KX_AUDIOFETCH_ERR_FORMAT, KX_AUDIOFETCH_MSG_CONVERTED_RATE},
      {"eight.wav", KX_AUDIOFETCH_ERR_FORMAT, 145},
      {"empty.wav", KX_AUDIOFETCH_ERR_FORMAT, 0},
      {"junk.wav", 0, 0},
      {"missing.wav", kxtest::kStreamNotFound, 527},
      {"file:///prompt.wav", kxtest::kStreamNotFound, 527},
  };
  for (const Row &r : rows) {
    f.env.log.Clear();
    TAMR_ERROR rc = 0;
    EXPECT_EQ(f.Fetch(r.uri, &rc), "") << r.uri;
    if (r.rc != 0) {
      EXPECT_EQ(rc, r.rc) << r.uri;
    } else {
      EXPECT_TRUE(tts_kx_err_Failed(rc)) << r.uri;
    }
    if (r.message != 0) {
      EXPECT_NE(f.env.log.FindPublic(r.message), nullptr) << r.uri;
    }
  }
  TAMR_ERROR rc = 0;
  EXPECT_EQ(f.Fetch("", &rc), "");
  EXPECT_EQ(rc, KX_AUDIOFETCH_ERR_INVALID_ARG);
  const char *task = nullptr;
  EXPECT_EQ(f.af->Fetch(f.fetcher, "x.wav", nullptr, KX_HSAFE{}, nullptr), KX_AUDIOFETCH_ERR_INVALID_ARG);
  EXPECT_EQ(f.af->Fetch(KX_HSAFE{f.fetcher.pHandleData, 701}, "x.wav", nullptr, KX_HSAFE{}, &task),
            KX_AUDIOFETCH_ERR_INVALID_HANDLE);
  // None of them took a number.
  f.files.Add("ok.wav", kxtools::WavPcm16(kTone, 22050));
  EXPECT_EQ(f.Fetch("ok.wav"), "__TAMR_1_ok.wav");
}

TEST(AudioFetch, WithoutTheFetchServiceOnlySpeechBasesServe) {
  TestHeap heap;
  AudioEnv f(heap);
  ASSERT_EQ(f.Open(22050, false), 0u);
  TAMR_ERROR rc = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(f.Fetch("x.wav", &rc), "");
    EXPECT_EQ(rc, KX_AUDIOFETCH_ERR_NOT_SUPPORTED);
  }
  EXPECT_EQ(f.env.log.CountPublic(KX_AUDIOFETCH_MSG_NO_INET), 1u);
  // A service registered as something else than an interface is refused.
  TestHeap heap2;
  AudioEnv g(heap2);
  ASSERT_EQ(g.Open(22050, false, false), 0u);
  KxObjcObject bad{2, nullptr, KX_HSAFE{}, 0};
  ASSERT_EQ(tts_kx_objc_RegisterObject(g.env.Record()->pObjc, "INET", &bad), 0u);
  ASSERT_EQ(g.OpenFetcher(), 0u);
  EXPECT_NE(g.env.log.FindPublic(KX_AUDIOFETCH_MSG_BAD_INET), nullptr);
  EXPECT_EQ(g.Fetch("x.wav", &rc), "");
  EXPECT_EQ(rc, KX_AUDIOFETCH_ERR_NOT_SUPPORTED);
  ASSERT_EQ(g.Close(), 0u);
}

// A voice font of three prompts in one vssq5 recording at `rate`.
struct PromptFont {
  std::vector<int16_t> decoded;  // what the decoder gives back
  std::vector<kxtools::VfntUnit> units;
  std::string bytes;
};
PromptFont MakeFont(unsigned rate) {
  PromptFont p;
  std::vector<int16_t> rec = kxtools::Tone(300.0, rate, rate);  // one second
  const kxtools::Vssq5Coded coded = kxtools::Vssq5Encode(rec, 160);
  p.decoded = coded.reconstruction;
  p.units = {{0, 2000, false}, {2500, 3000, false}, {6000, 1500, true}};  // tenths of a millisecond
  kxtools::VfntSpec spec;
  spec.vinf = {{"Freq", std::to_string(rate)}, {"DurSizeBits", "32"}, {"Coder", "vssq5"}};
  spec.codr = coded.init;
  spec.units = p.units;
  spec.speech = coded.frames;
  p.bytes = kxtools::BuildVfnt(spec);
  return p;
}

TEST(AudioFetch, SpeechBasePrompts) {
  TestHeap heap;
  AudioEnv f(heap);
  ASSERT_EQ(f.Open(22050), 0u);
  const PromptFont font = MakeFont(22050);
  f.files.Add("voices/prompts", font.bytes);
  f.files.Add("voices/slow", MakeFont(16000).bytes);
  TAMR_ERROR rc = 0;
  const std::string task = f.Fetch("x-parlovane-speechbase://voices/prompts#1", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(task, "__TAMR_1_x-parlovane-speechbase://voices/prompts#1");
  // 250 ms from 0.25 s at 22050 Hz.
  const TAMR_U32 start = 5513, count = 6615;
  EXPECT_TRUE(f.env.log.HasText("from x-parlovane-speechbase://voices/prompts#1, 5513 offset, 6615 duration"));
  TAMR_U32 announced = 0;
  const std::vector<int16_t> got = f.Stream(task, 1000, &rc, &announced);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(announced, count);
  EXPECT_EQ(got, std::vector<int16_t>(font.decoded.begin() + start, font.decoded.begin() + start + count));

  // Refusals: no unit number, a unit the font lacks, a font at another rate.
  EXPECT_EQ(f.Fetch("x-parlovane-speechbase://voices/prompts", &rc), "");
  EXPECT_EQ(rc, KX_AUDIOFETCH_ERR_INVALID_ARG);
  EXPECT_NE(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_NO_UNIT), nullptr);
  EXPECT_EQ(f.Fetch("x-parlovane-speechbase://voices/prompts#3", &rc), "");
  EXPECT_EQ(rc, 0x81002007u);
  ASSERT_NE(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_UNIT_DATA), nullptr);
  EXPECT_EQ(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_UNIT_DATA)->Value("unitID"), "3");
  EXPECT_EQ(f.af->LoadAPDB(f.fetcher, "x-parlovane-speechbase://voices/slow#"), KX_AUDIOFETCH_ERR_INCOMPATIBLE);
  EXPECT_NE(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_RATE), nullptr);
  EXPECT_NE(f.env.log.FindPublic(KX_AUDIOFETCH_MSG_SPEECHBASE), nullptr);
  EXPECT_TRUE(tts_kx_err_Failed(tts_kx_audiofetch_LoadAPDB(f.fetcher, "x-parlovane-speechbase://voices/none")));
  EXPECT_EQ(tts_kx_audiofetch_LoadAPDB(f.fetcher, "http://host/prompts"), 0u);
  EXPECT_EQ(tts_kx_audiofetch_LoadAPDB(f.fetcher, ""), KX_AUDIOFETCH_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_audiofetch_ReleaseAPDB(f.fetcher, nullptr), KX_AUDIOFETCH_ERR_INVALID_ARG);

  // A prompt stream outlives the release of its speech base.
  const std::string again = f.Fetch("x-parlovane-speechbase://voices/prompts#0", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(tts_kx_audiofetch_ReleaseAPDB(f.fetcher, "x-parlovane-speechbase://voices/prompts#"), 0u);
  EXPECT_NE(tts_kx_audiofetch_ReleaseAPDB(f.fetcher, "x-parlovane-speechbase://voices/prompts"), 0u);
  EXPECT_EQ(f.Stream(again, 4096, &rc).size(), 4410u);
  EXPECT_EQ(rc, 0u);

  // After a change of rate, reopening drops the speech bases of the old one.
  EXPECT_EQ(tts_kx_audiofetch_LoadAPDB(f.fetcher, "x-parlovane-speechbase://voices/prompts"), 0u);
  ASSERT_EQ(f.env.SetParam("frequencyhz", "16000"), 0u);
  EXPECT_EQ(f.af->ObjReopen(f.fetcher), 0u);
  EXPECT_EQ(f.Fetch("x-parlovane-speechbase://voices/prompts#0", &rc), "");
  EXPECT_EQ(rc, KX_AUDIOFETCH_ERR_INCOMPATIBLE);  // registered anew at 16000 Hz, and refused
  EXPECT_NE(f.Fetch("x-parlovane-speechbase://voices/slow#2", &rc), "");
  EXPECT_EQ(rc, 0u);
}

// A WAVE header of 16-bit mono PCM at 22050 Hz whose data chunk claims
// `dataBytes`, with `before` chunks ahead of it.
std::string WavHeader(uint32_t dataBytes, const std::string &before = "") {
  auto u32 = [](uint32_t v) {
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
  };
  const std::string fmt = std::string("fmt ") + u32(16) + std::string("\x01\x00\x01\x00", 4) + u32(22050) +
                          u32(44100) + std::string("\x02\x00\x10\x00", 4);
  return "RIFF" + u32(4 + (uint32_t)fmt.size() + (uint32_t)before.size() + 8 + dataBytes) + "WAVE" + fmt +
         before + "data" + u32(dataBytes);
}

// Audio files are never held whole: the headers are read first, and the
// samples streamed in bounded blocks.
class AudioFetchFiles : public testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_.Path() + "/" + name; }
  // A file of `size` bytes that starts with `head`, the rest a hole.
  void Sparse(const std::string &name, const std::string &head, uint64_t size) const {
    { std::ofstream(Path(name), std::ios::binary) << head; }
    ASSERT_EQ(truncate(Path(name).c_str(), (off_t)size), 0);
  }
  kxtest::TempDir dir_;
};

TEST_F(AudioFetchFiles, AFileWhoseOpenWouldWaitIsRefusedAtOnce) {
  TestHeap heap;
  AudioEnv f(heap, dir_.Path());
  ASSERT_EQ(f.Open(), 0u);
  ASSERT_EQ(mkfifo(Path("fifo.wav").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("folder.wav").c_str(), 0700), 0);
  const auto start = std::chrono::steady_clock::now();
  for (const char *name : {"fifo.wav", "folder.wav", "/dev/zero", "/dev/tty"}) {
    TAMR_ERROR rc = 0;
    EXPECT_EQ(f.Fetch(name, &rc), "") << name;
    EXPECT_EQ(rc, kxtest::kStreamNotFound) << name;  // the open's own code
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The fetcher goes on serving.
  f.files.Add("ok.wav", kxtools::WavPcm16(kTone, 22050));
  TAMR_ERROR rc = 0;
  EXPECT_EQ(f.Stream(f.Fetch("ok.wav"), 500, &rc), kTone);
}

TEST_F(AudioFetchFiles, HugeFilesAreRefusedFromTheirHeadersAlone) {
  TestHeap heap;
  AudioEnv f(heap, dir_.Path());
  ASSERT_EQ(f.Open(), 0u);
  const uint64_t twoGiB = uint64_t{1} << 31;
  Sparse("zeros.wav", "", twoGiB);
  Sparse("zeros.pcm", "", twoGiB);
  // Valid headers, but more audio than one escape may insert (3 hours).
  Sparse("long.wav", WavHeader(0x7ff00000), 44 + uint64_t{0x7ff00000});
  // More than three hours in its first data chunk, another chunk behind:
  // refused without reading through the samples.
  const std::string tail = std::string("LIST\x04\x00\x00\x00INFO", 12);
  std::string overlong = WavHeader(0x40000000);
  overlong.replace(4, 4, std::string{'\x30', '\x00', '\x00', '\x40'});  // the form holds the tail too
  Sparse("overlong.wav", overlong, overlong.size() + 0x40000000);
  { std::ofstream(Path("overlong.wav"), std::ios::binary | std::ios::app) << tail; }
  // A WAVE file the reader refuses (stereo) behind a large chunk.
  std::string stereo = WavHeader(4000000);
  stereo[22] = 2;
  Sparse("stereo.wav", stereo, stereo.size() + 4000000);
  struct Case {
    const char *name;
    TAMR_U32 message;
  };
  const Case cases[] = {{"zeros.wav", 0},
                        {"zeros.pcm", KX_AUDIOFETCH_MSG_TOO_BIG},
                        {"long.wav", KX_AUDIOFETCH_MSG_TOO_BIG},
                        {"overlong.wav", KX_AUDIOFETCH_MSG_TOO_BIG},
                        {"stereo.wav", KX_AUDIOREAD_MSG_WAV_CHANNELS}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    heap.ResetPeak();
    f.files.ResetCounts();
    f.env.log.Clear();
    const auto start = std::chrono::steady_clock::now();
    TAMR_ERROR rc = 0;
    EXPECT_EQ(f.Fetch(c.name, &rc), "");
    EXPECT_EQ(rc, KX_AUDIOFETCH_ERR_FORMAT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_LT(heap.PeakBytes() - heap.LiveBytes(), size_t{64} << 10);
    EXPECT_LT(f.files.Count().bytesRead, 4096);
    if (c.message != 0) {
      EXPECT_NE(f.env.log.FindPublic(c.message), nullptr);
    }
  }
}

TEST_F(AudioFetchFiles, AnHourOfAudioStreamsInBoundedMemory) {
  TestHeap heap;
  AudioEnv f(heap, dir_.Path());
  ASSERT_EQ(f.Open(), 0u);
  const uint32_t samples = 60 * 60 * 22050;
  // A chunk of metadata ahead of the samples, the samples a hole but for
  // their first and last ones.
  const std::string head = WavHeader(samples * 2, std::string("LIST\x05\x00\x00\x00INFOx\x00", 14));
  Sparse("hour.wav", head + std::string("\x34\x12", 2), head.size() + uint64_t{samples} * 2 - 2);
  {
    std::ofstream out(Path("hour.wav"), std::ios::binary | std::ios::app);
    out << std::string("\xcd\xab", 2);
  }
  heap.ResetPeak();
  TAMR_ERROR rc = 0;
  const std::string task = f.Fetch("hour.wav", &rc);
  ASSERT_EQ(rc, 0u);
  KX_HSAFE s{};
  const char *uri = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(f.af->FetchStreamOpen(f.fetcher, task.c_str(), &uri, &count, &s), 0u);
  EXPECT_EQ(count, samples);
  std::vector<TAMR_S16> block(4096);
  uint64_t total = 0;
  TAMR_S16 first = 0, last = 0;
  TAMR_U32 n = 0;
  while ((rc = f.af->FetchStreamRead(s, (TAMR_U32)block.size(), block.data(), &n)) == 0) {
    if (total == 0) first = block[0];
    total += n;
    last = block[n - 1];
  }
  EXPECT_EQ(rc, KX_AUDIOFETCH_ERR_END);
  EXPECT_EQ(total, samples);
  EXPECT_EQ(first, 0x1234);
  EXPECT_EQ(last, (TAMR_S16)0xabcd);
  EXPECT_EQ(f.af->FetchStreamClose(s, 1), 0u);
  EXPECT_LT(heap.PeakBytes(), size_t{64} << 10);
}

TEST_F(AudioFetchFiles, SamplesAcrossChunksAndAFileThatShrankSinceItsFetch) {
  TestHeap heap;
  AudioEnv f(heap, dir_.Path());
  ASSERT_EQ(f.Open(), 0u);
  // Three data chunks, the middle one of an odd size, so that one sample
  // lies across two chunks; metadata between them.
  const std::string pcm = kxtools::Pcm16le(kTone);
  auto u32 = [](uint32_t v) {
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
  };
  const std::string a = pcm.substr(0, 2000), b = pcm.substr(2000, 1001), c = pcm.substr(3001);
  std::string wav = WavHeader((uint32_t)a.size()) + a + "LIST" + u32(3) + "abc" + std::string(1, '\0') +
                    "data" + u32((uint32_t)b.size()) + b + std::string(1, '\0') + "data" +
                    u32((uint32_t)c.size()) + c;
  const uint32_t riff = (uint32_t)wav.size() - 8;
  wav.replace(4, 4, u32(riff));
  f.files.Add("chunks.wav", wav);
  TAMR_ERROR rc = 0;
  const std::string task = f.Fetch("chunks.wav", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(f.Stream(task, 333, &rc), kTone);
  EXPECT_EQ(rc, 0u);
  // Cut behind the first chunk once fetched: the stream ends where the file does.
  ASSERT_EQ(truncate(Path("chunks.wav").c_str(), 44 + 1000), 0);
  TAMR_U32 announced = 0;
  const std::vector<int16_t> cut = f.Stream(task, 333, &rc, &announced);
  EXPECT_EQ(announced, kTone.size());
  EXPECT_EQ(cut, std::vector<int16_t>(kTone.begin(), kTone.begin() + 500));
}

TEST(AudioFetch, FetchAndStreamSurviveEveryAllocationFailure) {
  const std::string wav = kxtools::WavPcm16(kTone, 22050);
  const PromptFont font = MakeFont(22050);
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        AudioEnv f(heap, 0);
        f.files.Add("p.wav", wav);
        f.files.Add("voices/prompts", font.bytes);
        TAMR_ERROR e = f.Open();
        if (e != 0) return e;
        for (const char *uri : {"p.wav", "x-parlovane-speechbase://voices/prompts#2"}) {
          const std::string task = f.Fetch(uri, &e);
          if (e != 0) return e;
          f.Stream(task, 1000, &e, nullptr, true);
          if (e != 0) return e;
        }
        return f.Close();
      },
      100000, true);
}

}  // namespace
