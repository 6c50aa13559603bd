// WAV files of the save request: a 44-byte RIFF/WAVE header for 16-bit mono
// PCM at 22,050 Hz, the samples appended, the header's sizes patched at the end.
#ifndef KX_SERVICE_WAVFILE_H
#define KX_SERVICE_WAVFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Header layout (little-endian):
//   offset size field            value
//    0      4   chunk_id         "RIFF"
//    4      4   chunk_size       data size + 36
//    8      8   sub_chunk1_id    "WAVEfmt "
//   16      4   sub_chunk1_size  16
//   20      2   audio_format     1 (linear PCM)
//   22      2   num_channels     1
//   24      4   sample_rate      22050
//   28      4   byte_rate        44100
//   32      2   block_align      2
//   34      2   bits_per_sample  16
//   36      4   sub_chunk2_id    "data"
//   40      4   sub_chunk2_size  data size
struct wav_header_t {
  char chunk_id[4];
  uint32_t chunk_size;
  char sub_chunk1_id[8];
  uint32_t sub_chunk1_size;
  uint16_t audio_format;
  uint16_t num_channels;
  uint32_t sample_rate;
  uint32_t byte_rate;
  uint16_t block_align;
  uint16_t bits_per_sample;
  char sub_chunk2_id[4];
  uint32_t sub_chunk2_size;
};
inline constexpr size_t kWavHeaderSize = 44;
static_assert(sizeof(wav_header_t) == kWavHeaderSize);

// The most PCM bytes a file can hold: both size fields are 32-bit.
inline constexpr size_t kWavMaxDataSize = 0xFFFFFFFFu - 36;

// Fills `header` for `dataSize` PCM bytes.
void getWavHeader(size_t dataSize, wav_header_t &header);

// Prints the fields of `header`.
void dumpWavHeader(const wav_header_t &header);

// Prints and writes the header for `dataSize` bytes at the file's current
// position; prints "Error writing header." when nothing was written. Returns
// the bytes written.
size_t wavHeader(std::FILE *file, size_t dataSize);

// Moves to the start of the file (writing out what is buffered first);
// false when the data could not be written or the file cannot seek.
bool wavHeaderSeek(std::FILE *file);

// State of one save request.
struct jwUserData {
  std::FILE *fd = nullptr;   // open WAV file, or null when opening failed
  std::string szOutFile;     // file name of the request
  size_t dataSize = 0;       // PCM bytes written so far
  int openErrno = 0;         // error number of a failed open, else 0
  bool writeFailed = false;  // some data or the final header was not written, or not flushed
  std::string tempFile;      // the name written under until the save is whole, or empty
};

// Opens the output and writes a header of size 0. A regular file is
// written under a temporary name beside `szOutFile` ("<name>.XXXXXX"), and
// only a complete save replaces what stands at `szOutFile`; a device or a
// pipe there is written in place. A failed open leaves `fd` null and its
// error number in `openErrno`.
void audioFileOpen(jwUserData &data);

// Appends `bytes` PCM bytes; skipped when the file is not open.
void fileWrite(jwUserData &data, const void *pcm, size_t bytes);

// Writes the final header over the first one and closes the file; skipped
// when it is not open. Data that could not be written out, a file that
// cannot seek back to its header (a pipe) and a failed flush or close all
// set writeFailed. The file keeps its temporary name until audioFileFinish.
void audioFileClose(jwUserData &data);

// Ends a save that may not have been closed: a file still open is closed
// and dropped; a complete one is moved to `szOutFile` when `keep` is set
// and removed otherwise. True when the file now stands at `szOutFile`.
// Harmless when nothing is left to finish.
bool audioFileFinish(jwUserData &data, bool keep);

#endif
