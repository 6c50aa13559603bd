// Writer of the audio files that audio insertion reads, for tests, fuzz
// seeds and the demo: RIFF WAVE (any format tag, several data chunks, extra
// chunks), Sun AU (with a ".snd" header or headerless), NIST SPHERE and the
// engine's tmu files (RIFF form "TMAU"); and generated signals (tones, the
// demo's chime).
//
// tmu layout (little-endian RIFF form "TMAU", no version list):
//   "TMUH"  header chunk whose data is four sub-chunks, in this order:
//     "TMUF"  u32 sample rate, i16 bits per sample
//     "TMUX"  u32 number of samples
//     "TMUC"  coder name, NUL-terminated, under 32 bytes ("vssq5", "rhelp")
//     "TMUI"  u32 length n, then n bytes of decoder initialisation data
//   "TMUD"  the coded speech
#ifndef KX_TOOLS_AUDIOFILE_WRITER_H
#define KX_TOOLS_AUDIOFILE_WRITER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// Samples as 16-bit little- or big-endian bytes.
std::string Pcm16le(const std::vector<int16_t> &samples);
std::string Pcm16be(const std::vector<int16_t> &samples);
std::vector<int16_t> SamplesOfPcm16le(const std::string &bytes);

// A sine tone of `hz` at `amplitude`, `count` samples at `rate`.
std::vector<int16_t> Tone(double hz, unsigned rate, size_t count, double amplitude = 8000.0);
// The demo's chime: two decaying partials (880 and 1320 Hz) of 0.3 s with
// a short rise, at `rate`.
std::vector<int16_t> Chime(unsigned rate);

struct WavSpec {
  uint16_t format = 1;  // 1 PCM, 6 A-law, 7 mu-law
  uint16_t channels = 1;
  uint32_t rate = 22050;
  uint16_t bits = 16;
  uint32_t byteRate = 0;     // 0: rate x channels x bits / 8
  uint16_t blockAlign = 0;   // 0: channels x bits / 8
  uint32_t formatBytes = 16;  // size of the "fmt " chunk (at least 16 bytes are written)
  bool withFormat = true;
  // Chunks written between "fmt " and the data chunks, id and data.
  std::vector<std::pair<std::string, std::string>> extraChunks;
  // One "data" chunk each.
  std::vector<std::string> data;
};
std::string WavFile(const WavSpec &spec);
// A mono 16-bit PCM WAVE file of the samples in one data chunk.
std::string WavPcm16(const std::vector<int16_t> &samples, uint32_t rate);

struct AuSpec {
  bool header = true;     // false: the data alone (headerless mu-law)
  uint32_t encoding = 1;  // 1 mu-law, 3 16-bit linear, 27 A-law
  uint32_t rate = 8000;
  uint32_t channels = 1;
  uint32_t dataOffset = 192;       // the header and annotation zeros up to it (at least 24)
  uint32_t dataSize = 0xffffffff;  // 0xffffffff: the size of `data`
  std::string data;
};
std::string AuFile(const AuSpec &spec);

// NIST SPHERE: "NIST_1A", the header length, the key lines as given (e.g.
// "sample_rate -i 22050", "sample_coding -s3 pcm"), "end_head", blanks up
// to the header length, then the data.
std::string NistFile(const std::vector<std::string> &keyLines, const std::string &data,
                     uint32_t headerLength = 1024);

struct TmuSpec {
  uint32_t rate = 22050;
  int16_t bits = 16;
  uint32_t samples = 0;
  std::string coder = "vssq5";
  std::string init;   // decoder initialisation data
  std::string coded;  // "TMUD"
  // Order of the header's sub-chunks (a file a reader should refuse may
  // change it or leave some out).
  std::vector<std::string> order = {"TMUF", "TMUX", "TMUC", "TMUI"};
};
std::string TmuFile(const TmuSpec &spec);
// A tmu file of `samples` coded with vssq5 in frames of `frameSamples`;
// `decoded`, when given, receives what the decoder will give back.
std::string TmuVssq5(const std::vector<int16_t> &samples, uint32_t rate, unsigned frameSamples = 320,
                     std::vector<int16_t> *decoded = nullptr);

// Seed files of the audio readers' fuzz targets: (folder, file name, bytes).
struct AudioSeed {
  std::string folder;
  std::string name;
  std::string bytes;
};
std::vector<AudioSeed> AudioReaderSeeds();

}  // namespace kxtools

#endif
