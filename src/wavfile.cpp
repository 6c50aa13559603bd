// WAV header writing and the open, append and close steps of saving speech.
#include "wavfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kSampleRate = 22050;
constexpr uint16_t kChannels = 1;
constexpr uint16_t kBitsPerSample = 16;

void Put16(unsigned char *p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PrintChars(const char *label, const char *chars, size_t count) {
  std::printf("%s", label);
  for (size_t i = 0; i < count; ++i) std::printf("%c", chars[i]);
  std::printf("\n");
}

void PrintRule() { std::printf("=========================================\n"); }

}  // namespace

void getWavHeader(size_t dataSize, wav_header_t &header) {
  uint32_t size = static_cast<uint32_t>(dataSize < kWavMaxDataSize ? dataSize : kWavMaxDataSize);
  std::memcpy(header.chunk_id, "RIFF", 4);
  header.chunk_size = size + 36;
  std::memcpy(header.sub_chunk1_id, "WAVEfmt ", 8);
  header.sub_chunk1_size = 16;
  header.audio_format = 1;
  header.num_channels = kChannels;
  header.sample_rate = kSampleRate;
  header.byte_rate = kSampleRate * kChannels * kBitsPerSample / 8;
  header.block_align = kChannels * kBitsPerSample / 8;
  header.bits_per_sample = kBitsPerSample;
  std::memcpy(header.sub_chunk2_id, "data", 4);
  header.sub_chunk2_size = size;
}

void dumpWavHeader(const wav_header_t &header) {
  PrintRule();
  PrintChars("File header:\t\t", header.chunk_id, 4);
  std::printf("File size:\t\t%d\n", static_cast<int>(header.chunk_size));
  std::printf("WAV header:\t\t%.8s\n", header.sub_chunk1_id);
  std::printf("Sub chunk size:\t\t%d\n", static_cast<int>(header.sub_chunk1_size));
  std::printf("Audio format:\t\t%d\n", header.audio_format);
  std::printf("Channels:\t\t%d\n", header.num_channels);
  std::printf("Sample rate:\t\t%d\n", static_cast<int>(header.sample_rate));
  std::printf("Bytes per sec:\t\t%d\n", static_cast<int>(header.byte_rate));
  std::printf("Block align:\t\t%d\n", header.block_align);
  std::printf("Bits per sample:\t%d\n", header.bits_per_sample);
  PrintChars("Data header:\t\t", header.sub_chunk2_id, 4);
  std::printf("Size of data:\t\t%d\n", static_cast<int>(header.sub_chunk2_size));
  PrintRule();
}

size_t wavHeader(std::FILE *file, size_t dataSize) {
  wav_header_t header;
  getWavHeader(dataSize, header);
  dumpWavHeader(header);
  // Serialised field by field so that the file is little-endian on any host.
  unsigned char bytes[kWavHeaderSize];
  std::memcpy(bytes + 0, header.chunk_id, 4);
  Put32(bytes + 4, header.chunk_size);
  std::memcpy(bytes + 8, header.sub_chunk1_id, 8);
  Put32(bytes + 16, header.sub_chunk1_size);
  Put16(bytes + 20, header.audio_format);
  Put16(bytes + 22, header.num_channels);
  Put32(bytes + 24, header.sample_rate);
  Put32(bytes + 28, header.byte_rate);
  Put16(bytes + 32, header.block_align);
  Put16(bytes + 34, header.bits_per_sample);
  std::memcpy(bytes + 36, header.sub_chunk2_id, 4);
  Put32(bytes + 40, header.sub_chunk2_size);
  size_t written = file != nullptr ? std::fwrite(bytes, 1, kWavHeaderSize, file) : 0;
  if (written == 0) std::printf("Error writing header.\n");
  return written;
}

bool wavHeaderSeek(std::FILE *file) {
  return file != nullptr && std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

namespace {

// Opens the file a save writes. A regular file (or a new one) is written
// under a temporary name in the same folder, so that nothing but a whole
// WAV file ever stands at the requested path; anything else there (a
// device, a pipe) is written in place. Null with errno set on failure.
std::FILE *OpenSaveTarget(jwUserData &data) {
  data.tempFile.clear();
  const std::string &path = data.szOutFile;
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // Opened without waiting: a FIFO without a reader must not hold the
    // service; read and write, so that it opens all the same.
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE *file = fdopen(fd, "wb+");
    if (file == nullptr) close(fd);
    return file;
  }
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The mode a plain create would give, or the replaced file's.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  std::FILE *file = fdopen(fd, "wb+");
  if (file == nullptr) {
    int saved = errno;
    close(fd);
    unlink(temp.c_str());
    errno = saved;
    return nullptr;
  }
  data.tempFile = temp;
  return file;
}

}  // namespace

void audioFileOpen(jwUserData &data) {
  std::printf("szOutFile: %s\n", data.szOutFile.c_str());
  data.writeFailed = false;
  data.openErrno = 0;
  data.fd = OpenSaveTarget(data);
  if (data.fd == nullptr) data.openErrno = errno;
  if (data.fd != nullptr) {
    std::printf("Success opening output file.\n");
  } else {
    std::printf("Error opening output file.\n");
    std::printf("Errno: %i\n", data.openErrno);
  }
  data.dataSize = 0;
  if (data.fd != nullptr && wavHeader(data.fd, 0) != kWavHeaderSize) data.writeFailed = true;
}

void fileWrite(jwUserData &data, const void *pcm, size_t bytes) {
  if (data.fd == nullptr || bytes == 0 || pcm == nullptr) return;
  std::printf("Writing data to file.\n");
  // Past the 32-bit size fields the header could no longer describe the
  // data, so the file takes nothing more.
  size_t room = kWavMaxDataSize - data.dataSize;
  size_t toWrite = bytes < room ? bytes : room;
  size_t written = toWrite != 0 ? std::fwrite(pcm, 1, toWrite, data.fd) : 0;
  data.dataSize += written;
  if (written < bytes) {
    data.writeFailed = true;
    std::printf("Error writing data to file.\n");
  } else
    std::printf("Success writing data to file.\n");
}

void audioFileClose(jwUserData &data) {
  if (data.fd == nullptr) return;
  // A header written anywhere but at the start would only add to the data.
  if (!wavHeaderSeek(data.fd)) {
    std::printf("Error writing data to file: %s\n", std::strerror(errno));
    data.writeFailed = true;
  } else if (wavHeader(data.fd, data.dataSize) != kWavHeaderSize || std::fflush(data.fd) != 0) {
    data.writeFailed = true;
  }
  if (std::fclose(data.fd) != 0) data.writeFailed = true;
  data.fd = nullptr;
}

bool audioFileFinish(jwUserData &data, bool keep) {
  if (data.fd != nullptr) {
    std::fclose(data.fd);
    data.fd = nullptr;
    keep = false;  // the file never got its final header
  }
  if (data.tempFile.empty()) return keep;
  const std::string temp = data.tempFile;
  data.tempFile.clear();
  if (keep && std::rename(temp.c_str(), data.szOutFile.c_str()) == 0) return true;
  if (keep) {
    std::printf("Error writing data to file: %s\n", std::strerror(errno));
    data.writeFailed = true;
  }
  unlink(temp.c_str());
  return false;
}
