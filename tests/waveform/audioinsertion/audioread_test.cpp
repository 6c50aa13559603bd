// The WAVE, Sun AU and NIST SPHERE readers over files from the audio file
// writer: accepted files with their content types and payloads, every
// refusal with its public message, the limit on joined data chunks, and
// the MIME types of fetched audio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/waveform/audioinsertion/audioread.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/audiofile_writer.h"

namespace {

using kxtest::TestHeap;
using kxtools::AuSpec;
using kxtools::NistFile;
using kxtools::WavSpec;

typedef TAMR_ERROR (*ReaderFn)(KX_HRESOURCE, const char *, const void *, TAMR_U32, char *, void **, TAMR_U32 *);

struct Read {
  TAMR_ERROR rc = 0;
  std::string type;
  std::string payload;
  bool payloadNull = true;
};

class ReaderEnv {
 public:
  ReaderEnv() : res_(heap_) { EXPECT_EQ(res_.OpenAll(&log), 0u); }

  Read Run(ReaderFn fn, const std::string &file, const char *uri = "test.snd") {
    Read r;
    char type[KX_AUDIO_TYPE_SIZE] = "junk";
    void *payload = &r;
    TAMR_U32 length = 99;
    log.Clear();
    r.rc = fn(res_.Handle(), uri, file.data(), (TAMR_U32)file.size(), type, &payload, &length);
    r.type = type;
    r.payloadNull = payload == nullptr;
    if (payload != nullptr) {
      r.payload.assign(static_cast<const char *>(payload), length);
      EXPECT_TRUE(heap_.IsLive(payload));
      tts_kx_heap_Free(heap_.Engine(), payload);
    } else {
      EXPECT_EQ(length, 0u);
    }
    return r;
  }
  // The only public message of the last call, or 0.
  TAMR_U32 Message() const { return log.Publics().empty() ? 0 : log.Publics().back().id; }

  kxtest::TestLog log{4};

 private:
  TestHeap heap_;
  kxtest::TestResource res_;
};

const std::vector<int16_t> kTone = kxtools::Tone(440.0, 22050, 500);

TEST(AudioRead, WaveFilesGiveTheirSamplesAndType) {
  ReaderEnv env;
  Read r = env.Run(tts_kx_Wav2PCM, kxtools::WavPcm16(kTone, 22050));
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.type, "audio/L16;endian=little;rate=22050");
  EXPECT_EQ(r.payload, kxtools::Pcm16le(kTone));

  // A "LIST" chunk between "fmt " and the data is skipped; two data chunks
  // are joined in file order.
  WavSpec two;
  two.rate = 16000;
  two.extraChunks = {{"LIST", "INFOxxxx"}};
  two.data = {"abcd", "efghij"};
  r = env.Run(tts_kx_Wav2PCM, kxtools::WavFile(two));
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.type, "audio/L16;endian=little;rate=16000");
  EXPECT_EQ(r.payload, "abcdefghij");
  EXPECT_TRUE(env.log.HasText("has 2 audio chunks"));
  EXPECT_TRUE(env.log.HasText("Ignoring RIFF WAVE chunk LIST"));

  WavSpec law;
  law.rate = 8000;
  law.bits = 8;
  law.data = {"\x01\x02\x03"};
  for (uint16_t format : {6, 7}) {
    law.format = format;
    r = env.Run(tts_kx_Wav2PCM, kxtools::WavFile(law));
    ASSERT_EQ(r.rc, 0u) << format;
    EXPECT_EQ(r.type, format == 6 ? "audio/x-alaw-basic" : "audio/basic");
    EXPECT_EQ(r.payload, "\x01\x02\x03");
  }
  // An empty data chunk is an empty payload, still a block of its own.
  WavSpec empty;
  empty.data = {""};
  r = env.Run(tts_kx_Wav2PCM, kxtools::WavFile(empty));
  ASSERT_EQ(r.rc, 0u);
  EXPECT_FALSE(r.payloadNull);
  EXPECT_EQ(r.payload, "");
}

TEST(AudioRead, WaveRefusals) {
  struct Row {
    const char *what;
    WavSpec spec;
    TAMR_U32 message;
    const char *key;
    const char *value;
  };
  auto spec = [](auto change) {
    WavSpec s;
    s.data = {"abcd"};
    change(s);
    return s;
  };
  const Row rows[] = {
      {"short format", spec([](WavSpec &s) { s.formatBytes = 14; }), 143, "url", "x.wav"},
      {"stereo", spec([](WavSpec &s) { s.channels = 2; }), 144, "channels", "2"},
      {"8-bit PCM", spec([](WavSpec &s) { s.bits = 8; }), 145, "mimeType", "audio/L8;endian=little;rate=22050"},
      {"A-law at 16 kHz", spec([](WavSpec &s) { s.format = 6, s.bits = 8, s.rate = 16000; }), 146, "sampleRate",
       "16000"},
      {"mu-law, wrong block align", spec([](WavSpec &s) { s.format = 7, s.bits = 8, s.rate = 8000, s.blockAlign = 2; }),
       147, "blockAlign", "2"},
      {"float", spec([](WavSpec &s) { s.format = 3, s.bits = 32; }), 148, "audioFormat", "3"},
      {"no format", spec([](WavSpec &s) { s.withFormat = false; }), 149, "url", "x.wav"},
      {"no data", spec([](WavSpec &s) { s.data.clear(); }), 150, "url", "x.wav"},
  };
  ReaderEnv env;
  for (const Row &row : rows) {
    const Read r = env.Run(tts_kx_Wav2PCM, kxtools::WavFile(row.spec), "x.wav");
    EXPECT_EQ(r.rc, KX_AUDIOFETCH_ERR_FORMAT) << row.what;
    EXPECT_TRUE(r.payloadNull) << row.what;
    EXPECT_EQ(r.type, "") << row.what;
    ASSERT_EQ(env.Message(), row.message) << row.what;
    EXPECT_EQ(env.log.Publics().back().Value(row.key), row.value) << row.what;
  }
  // Not a RIFF form at all: the chunk reader's failure comes back.
  const Read r = env.Run(tts_kx_Wav2PCM, std::string(64, 'x'));
  EXPECT_TRUE(tts_kx_err_Failed(r.rc));
  EXPECT_TRUE(r.payloadNull);
}

TEST(AudioRead, WaveWithMoreDataChunksThanKeptIsRefused) {
  ReaderEnv env;
  WavSpec spec;
  spec.data.assign(KX_WAV_MAX_DATA_CHUNKS, "ab");
  Read r = env.Run(tts_kx_Wav2PCM, kxtools::WavFile(spec));
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.payload.size(), 2u * KX_WAV_MAX_DATA_CHUNKS);
  spec.data.push_back("cd");
  r = env.Run(tts_kx_Wav2PCM, kxtools::WavFile(spec));
  EXPECT_EQ(r.rc, KX_AUDIOFETCH_ERR_FORMAT);
  EXPECT_TRUE(r.payloadNull);
  ASSERT_EQ(env.Message(), (TAMR_U32)KX_AUDIOREAD_MSG_WAV_TOO_MANY_CHUNKS);
  EXPECT_EQ(env.log.Publics().back().Value("url"), "test.snd");
}

TEST(AudioRead, SunAuFiles) {
  ReaderEnv env;
  // Without ".snd" the whole file is 8 kHz mu-law.
  Read r = env.Run(tts_kx_Au2PCM, "\x10\x20\x30\x40\x50");
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.type, "audio/basic");
  EXPECT_EQ(r.payload, "\x10\x20\x30\x40\x50");

  AuSpec linear;
  linear.encoding = 3;
  linear.rate = 22050;
  linear.data = kxtools::Pcm16be(kTone);
  r = env.Run(tts_kx_Au2PCM, kxtools::AuFile(linear));
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.type, "audio/L16;endian=big;rate=22050");
  EXPECT_EQ(r.payload, linear.data);

  AuSpec alaw;
  alaw.encoding = 27;
  alaw.data = std::string(10, 'a');
  alaw.dataOffset = 200;
  r = env.Run(tts_kx_Au2PCM, kxtools::AuFile(alaw) + "trailing");
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.type, "audio/x-alaw-basic");
  EXPECT_EQ(r.payload, alaw.data);

  struct Row {
    const char *what;
    std::string file;
    TAMR_U32 message;
  };
  auto au = [](auto change) {
    AuSpec s;
    s.data = "xyz";
    change(s);
    return kxtools::AuFile(s);
  };
  const Row rows[] = {
      {"100 bytes", au([](AuSpec &s) { s.dataOffset = 24, s.data = std::string(76, 'q'); }), 101},
      {"stereo", au([](AuSpec &s) { s.channels = 2; }), 102},
      {"A-law at 16 kHz", au([](AuSpec &s) { s.encoding = 27, s.rate = 16000; }), 103},
      {"mu-law at 11 kHz", au([](AuSpec &s) { s.rate = 11025; }), 104},
      {"8-bit linear", au([](AuSpec &s) { s.encoding = 2; }), 105},
      {"no data", au([](AuSpec &s) { s.dataSize = 0; }), 106},
      {"size past the end", au([](AuSpec &s) { s.dataSize = 4; }), 107},
      {"offset past the end", au([](AuSpec &) {}).replace(4, 4, "\xff\xff\xff\xf0"), 107},
  };
  for (const Row &row : rows) {
    r = env.Run(tts_kx_Au2PCM, row.file);
    EXPECT_EQ(r.rc, KX_AUDIOFETCH_ERR_FORMAT) << row.what;
    EXPECT_TRUE(r.payloadNull) << row.what;
    EXPECT_EQ(env.Message(), row.message) << row.what;
  }
}

TEST(AudioRead, NistSphereFiles) {
  ReaderEnv env;
  const std::string pcm = kxtools::Pcm16le(kTone);
  const std::string count = "sample_count -i " + std::to_string(kTone.size());
  // Without coding and byte format: little-endian 16-bit PCM.
  Read r = env.Run(tts_kx_NistSphere2PCM,
                   NistFile({"sample_rate -i 22050", count, "sample_n_bytes -i 2", "channel_count -i 1"}, pcm));
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.type, "audio/L16;endian=little;rate=22050");
  EXPECT_EQ(r.payload, pcm);

  struct Good {
    std::vector<std::string> lines;
    const char *type;
  };
  const Good good[] = {
      {{"sample_coding -s3 raw", "sample_byte_format -s6 mu-law", "sample_n_bytes -i 1", "sample_count -i 4"},
       "audio/basic"},
      {{"sample_coding -s4 ulaw", "sample_rate -i 8000", "sample_n_bytes -i 1", "sample_count -i 4"}, "audio/basic"},
      {{"sample_coding -s4 alaw", "sample_n_bytes -i 1", "sample_count -i 4"}, "audio/x-alaw-basic"},
      {{"sample_byte_format -s5 a-law", "sample_n_bytes -i 1", "sample_count -i 4"}, "audio/x-alaw-basic"},
      {{"sample_rate    -i    16000", "sample_n_bytes -i 2", "sample_count -i 2", "sample_byte_format -s2 10"},
       "audio/L16;endian=big;rate=16000"},
      {{"sample_rate -i 8000", "sample_n_bytes -i 2", "sample_count -i 2", "sample_byte_format -s2 01",
        "sample_checksum -i 12345", "sample_rate_extra -s3 abc"},
       "audio/L16;endian=little;rate=8000"},
  };
  for (const Good &g : good) {
    r = env.Run(tts_kx_NistSphere2PCM, NistFile(g.lines, "ABCDEFGH", 300));
    ASSERT_EQ(r.rc, 0u) << g.type;
    EXPECT_EQ(r.type, g.type);
    EXPECT_EQ(r.payload, "ABCD");
  }
  // Lines may end in CR LF, and blank lines between them are skipped.
  std::string crlf = "NIST_1A\r\n   128\r\n\r\nsample_n_bytes -i 1\r\nsample_count -i 2\r\n"
                     "sample_coding -s4 ulaw\r\n\r\nend_head\r\n";
  crlf.resize(128, ' ');
  r = env.Run(tts_kx_NistSphere2PCM, crlf + "ab");
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.type, "audio/basic");
  EXPECT_EQ(r.payload, "ab");

  struct Bad {
    const char *what;
    std::string file;
    TAMR_U32 message;
  };
  const std::string ok = "sample_n_bytes -i 2";
  const Bad bad[] = {
      {"magic", "NIST_1B\n   64\nend_head\n" + std::string(100, ' '), 110},
      {"no line end", "NIST_1A", 109},
      {"header length 0", "NIST_1A\n   0\nend_head\n" + std::string(100, ' '), 111},
      {"header length past the file", NistFile({ok}, "", 1024).substr(0, 1000), 111},
      {"no end_head in the header", "NIST_1A\n   40\nsample_rate -i 8000\nsample_count -i 20\n" + std::string(60, ' '),
       109},
      {"integer without type", NistFile({"sample_rate"}, "xx"), 121},
      {"integer of another type", NistFile({"sample_rate -s5 22050"}, "xx"), 122},
      {"integer without value", NistFile({"sample_rate -i"}, "xx"), 123},
      {"text without value", NistFile({"sample_coding   "}, "xx"), 124},
      {"text of another form", NistFile({"sample_coding -i 3"}, "xx"), 125},
      {"text past its line", NistFile({"sample_coding -s40 pcm"}, "xx"), 126},
      {"stereo", NistFile({ok, "sample_count -i 1", "channel_count -i 2", "sample_rate -i 8000"}, "xxxx"), 112},
      {"negative count", NistFile({ok, "sample_count -i -1", "sample_rate -i 8000"}, "xx"), 119},
      {"no bytes per sample", NistFile({"sample_count -i 1", "sample_rate -i 8000"}, "xx"), 120},
      {"mu-law at 16 kHz", NistFile({"sample_n_bytes -i 1", "sample_coding -s4 ulaw", "sample_rate -i 16000"}, "x"),
       114},
      {"A-law of 2 bytes", NistFile({ok, "sample_coding -s4 alaw", "sample_count -i 1"}, "xx"), 113},
      {"8-bit PCM", NistFile({"sample_n_bytes -i 1", "sample_rate -i 8000", "sample_count -i 1"}, "x"), 115},
      {"PCM without rate", NistFile({ok, "sample_count -i 1"}, "xx"), 115},
      {"PCM of byte format 0123", NistFile({ok, "sample_rate -i 8000", "sample_byte_format -s4 0123"}, "xx"), 115},
      {"shorten", NistFile({ok, "sample_rate -i 8000", "sample_coding -s7 shorten"}, "xx"), 115},
      {"no samples", NistFile({ok, "sample_rate -i 8000"}, "xx"), 116},
      {"short data", NistFile({ok, "sample_rate -i 8000", "sample_count -i 5"}, "xxxx"), 117},
  };
  for (const Bad &b : bad) {
    r = env.Run(tts_kx_NistSphere2PCM, b.file);
    EXPECT_EQ(r.rc, KX_AUDIOFETCH_ERR_FORMAT) << b.what;
    EXPECT_TRUE(r.payloadNull) << b.what;
    EXPECT_EQ(env.Message(), b.message) << b.what;
  }
  r = env.Run(tts_kx_NistSphere2PCM, NistFile({ok, "sample_rate -i 8000", "sample_coding -s7 shorten"}, "xx"));
  EXPECT_EQ(env.log.Publics().back().Value("sampleCoding"), "shorten");
  r = env.Run(tts_kx_NistSphere2PCM, NistFile({ok, "sample_count -i 1"}, "xx"));
  EXPECT_EQ(env.log.Publics().back().Value("mimeType"), "audio/L16");
}

TEST(AudioRead, MissingArgumentsAndAllocationFailures) {
  ReaderEnv env;
  char type[KX_AUDIO_TYPE_SIZE];
  void *payload = nullptr;
  TAMR_U32 length = 0;
  for (ReaderFn fn : {tts_kx_Wav2PCM, tts_kx_Au2PCM, tts_kx_NistSphere2PCM}) {
    EXPECT_EQ(fn(KX_HRESOURCE{}, "u", nullptr, 4, type, &payload, &length), KX_AUDIOFETCH_ERR_INVALID_ARG);
    EXPECT_EQ(fn(KX_HRESOURCE{}, "u", "abcd", 4, nullptr, &payload, &length), KX_AUDIOFETCH_ERR_INVALID_ARG);
    EXPECT_EQ(fn(KX_HRESOURCE{}, "u", "abcd", 4, type, nullptr, &length), KX_AUDIOFETCH_ERR_INVALID_ARG);
  }
  struct Case {
    ReaderFn fn;
    std::string file;
  };
  WavSpec two;
  two.data = {"ab", "cd"};
  const Case cases[] = {
      {tts_kx_Wav2PCM, kxtools::WavFile(two)},
      {tts_kx_Au2PCM, "plain mu-law"},
      {tts_kx_NistSphere2PCM, NistFile({"sample_n_bytes -i 1", "sample_count -i 2", "sample_coding -s4 ulaw"}, "ab")},
  };
  for (const Case &c : cases) {
    kxtest::FaultSweep(
        [&](TestHeap &heap) -> TAMR_ERROR {
          kxtest::TestResource res(heap);
          TAMR_ERROR e = res.OpenAll();
          if (e != 0) return e;
          e = c.fn(res.Handle(), "f", c.file.data(), (TAMR_U32)c.file.size(), type, &payload, &length);
          if (e == 0) tts_kx_heap_Free(heap.Engine(), payload);
          return e;
        },
        100000, true);
  }
}

TEST(AudioRead, MimeTypesOfFetchedAudio) {
  struct Row {
    const char *type;
    bool files;  // with the file-format flag
    TAMR_U32 encoding;
    TAMR_U16 rate, bytes;
    TAMR_U32 flag;
  };
  const Row rows[] = {
      {"audio/wav", true, 5, 0, 0, 1},
      {"audio/x-wav", true, 5, 0, 0, 1},
      {"audio/x-wav", false, 0, 0, 0, 0},
      {"audio/basic", true, 6, 0, 0, 1},
      {"audio/basic", false, 2, 8000, 1, 0},
      {"audio/x-nist", true, 7, 0, 0, 1},
      {"audio/x-nist", false, 0, 0, 0, 0},
      {"audio/x-tamrek-audio", true, 8, 0, 0, 1},
      {"audio/x-tamrek-audio", false, 0, 0, 0, 0},
      {"audio/x-alaw-basic", true, 1, 8000, 1, 0},
      {"audio/x-alaw-basic", false, 1, 8000, 1, 0},
      {"audio/L16;rate=22050", true, 4, 22050, 2, 0},
      {"audio/L16;rate=22050;channels=1", false, 4, 22050, 2, 0},
      {"audio/L16;endian=little;rate=16000", false, 3, 16000, 2, 0},
      {"audio/L16;endian=big;rate=16000", false, 4, 16000, 2, 0},
      // The endian parameter counts only with a ";" behind it.
      {"audio/L16;rate=16000;endian=little", false, 4, 16000, 2, 0},
      {"audio/L16;rate=16000;endian=little;", false, 3, 16000, 2, 0},
      {"audio/L16;rate=8000;channels=2", false, 0, 0, 0, 0},
      {"audio/L16;rate=70000", false, 4, 70000 & 0xffff, 2, 0},
      {"audio/L16", false, 0, 0, 0, 0},
      {"audio/L16;", false, 4, 0, 2, 0},
      {"audio/l16;rate=8000", false, 0, 0, 0, 0},
      {"audio/mpeg", true, 0, 0, 0, 0},
      {"", true, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    TAMR_U32 encoding = 99, flag = 99;
    TAMR_U16 rate = 99, bytes = 99;
    const int accepted = ParseAudioMimeType(r.type, &encoding, &rate, &bytes, r.files ? &flag : nullptr);
    EXPECT_EQ(accepted, r.encoding != 0 ? 1 : 0) << r.type;
    EXPECT_EQ(encoding, r.encoding) << r.type;
    EXPECT_EQ(rate, r.rate) << r.type;
    EXPECT_EQ(bytes, r.bytes) << r.type;
    if (r.files) {
      EXPECT_EQ(flag, r.flag) << r.type;
    }
  }
  EXPECT_EQ(ParseAudioMimeType(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
