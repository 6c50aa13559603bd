// WAV files of the save request, read back byte by byte.
#include "wavfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_datastream.h"

namespace {

// The names in a folder, sorted.
std::vector<std::string> FilesIn(const std::string &dir) {
  // The iterator gives names in no set order, so they are sorted to compare with an exact list. It
  // also returns dot files, so a leftover temporary file under any name makes the comparison fail.
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A path that cannot be opened gives an empty vector instead of an error, so callers check the
// size or content.
std::vector<unsigned char> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Reads the low byte first whatever the host's byte order: F4 07 00 00 gives 0x7F4, 2036. The top
// byte is made unsigned before the shift because a value of 0x80 or more would not fit a signed
// int. Nothing checks the range, so the caller must know that at + 3 lies inside b.
uint32_t Le32(const std::vector<unsigned char> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<unsigned char> &b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
std::string Chars(const std::vector<unsigned char> &b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char *>(b.data() + at), n);
}

TEST(WavFile, SaveWritesHeaderAndPatchesSizes) {
  kxtest::TempDir dir;
  jwUserData data;
  data.szOutFile = dir.Path() + "/speech.wav";
  std::vector<int16_t> samples(1000);
  // The arithmetic is unsigned and wraps for small i; the cast brings the negative value back. The
  // samples run from -12000 to 24963, so both signs pass through the file.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 - 12000);

  testing::internal::CaptureStdout();
  audioFileOpen(data);
  ASSERT_NE(data.fd, nullptr);
  // Sizes are in bytes: 600 bytes are 300 samples, and the later 1400 bytes are the other 700.
  fileWrite(data, samples.data(), 600);
  fileWrite(data, samples.data(), 0);  // an empty hand-back writes nothing
  // The cast to a byte pointer makes + 600 skip 600 bytes; on the int16_t pointer it would skip
  // 1200.
  fileWrite(data, reinterpret_cast<const unsigned char *>(samples.data()) + 600, 1400);
  EXPECT_EQ(data.dataSize, 2000u);
  // Nothing stands at the path before the save is whole.
  EXPECT_FALSE(std::filesystem::exists(data.szOutFile));
  audioFileClose(data);
  // Closing completes the file's contents but does not publish them; only the finish call with
  // true puts the file at its path.
  EXPECT_FALSE(std::filesystem::exists(data.szOutFile));
  EXPECT_TRUE(audioFileFinish(data, true));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(data.fd, nullptr);
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"speech.wav"});

  std::vector<unsigned char> b = ReadAll(data.szOutFile);
  // 44 header bytes and 2000 of data. This must be an ASSERT, since the reads below index b
  // unchecked. The RIFF size, 2036, leaves out its own first 8 bytes.
  ASSERT_EQ(b.size(), 2044u);
  EXPECT_EQ(Chars(b, 0, 4), "RIFF");
  EXPECT_EQ(Le32(b, 4), 2036u);
  EXPECT_EQ(Chars(b, 8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(b, 16), 16u);
  EXPECT_EQ(Le16(b, 20), 1);
  EXPECT_EQ(Le16(b, 22), 1);
  EXPECT_EQ(Le32(b, 24), 22050u);
  EXPECT_EQ(Le32(b, 28), 44100u);
  EXPECT_EQ(Le16(b, 32), 2);
  EXPECT_EQ(Le16(b, 34), 16);
  EXPECT_EQ(Chars(b, 36, 4), "data");
  EXPECT_EQ(Le32(b, 40), 2000u);
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(static_cast<int16_t>(Le16(b, 44 + 2 * i)), samples[i]) << i;

  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("szOutFile: " + data.szOutFile + "\nSuccess opening output file.\n", 0), 0u) << out;
  // Two appends of data, each reported.
  size_t writes = 0;
  // The step past each match keeps find from returning the same position forever. The empty write
  // prints nothing, which is why two are expected and not three.
  for (size_t at = 0;
       (at = out.find("Writing data to file.\nSuccess writing data to file.\n", at)) != std::string::npos;
       ++at)
    ++writes;
  EXPECT_EQ(writes, 2u);
  EXPECT_NE(out.find("Size of data:\t\t0\n"), std::string::npos);
  EXPECT_NE(out.find("Size of data:\t\t2000\n"), std::string::npos);
}

TEST(WavFile, AFailedSaveLeavesNoFileAndKeepsTheOldOne) {
  kxtest::TempDir dir;
  const std::string path = dir.Path() + "/speech.wav";
  unsigned char pcm[100] = {};
  // A save that fails at any step: still open when it ends (the engine
  // stopped before its end), closed but the request failed, or a write
  // that failed.
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    { std::ofstream(path) << "older speech"; }
    // The inner block destroys the stream, so the old text is on disk before the save begins. It
    // is rewritten in each round.
    jwUserData data;
    data.szOutFile = path;
    testing::internal::CaptureStdout();
    audioFileOpen(data);
    ASSERT_NE(data.fd, nullptr);
    fileWrite(data, pcm, sizeof pcm);
    if (how >= 1) audioFileClose(data);
    if (how == 2) data.writeFailed = true;
    // Round 0 passes true and must still be refused, because the stream was never closed. Rounds 1
    // and 2 both pass false, the latter through the flag set by hand above.
    const bool keep = how == 0 ? true : (how == 1 ? false : !data.writeFailed);
    EXPECT_FALSE(audioFileFinish(data, keep));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(data.fd, nullptr);
    std::ifstream in(path);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "older speech");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"speech.wav"});
  }
  // A whole save replaces it and keeps its permissions.
  chmod(path.c_str(), 0640);
  jwUserData data;
  data.szOutFile = path;
  testing::internal::CaptureStdout();
  audioFileOpen(data);
  fileWrite(data, pcm, sizeof pcm);
  audioFileClose(data);
  EXPECT_TRUE(audioFileFinish(data, !data.writeFailed));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadAll(path).size(), kWavHeaderSize + sizeof pcm);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"speech.wav"});
  // Finishing again is harmless: the saved file stays.
  audioFileFinish(data, false);
  EXPECT_EQ(ReadAll(path).size(), kWavHeaderSize + sizeof pcm);
}

TEST(WavFile, HeaderDump) {
  wav_header_t header;
  // The RIFF size is derived from the data size: 2000 + 36 gives the 2036 expected below.
  getWavHeader(2000, header);
  testing::internal::CaptureStdout();
  dumpWavHeader(header);
  const std::string rule(41, '=');
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            rule +
                "\nFile header:\t\tRIFF\nFile size:\t\t2036\nWAV header:\t\tWAVEfmt \nSub chunk size:\t\t16\n"
                "Audio format:\t\t1\nChannels:\t\t1\nSample rate:\t\t22050\nBytes per sec:\t\t44100\n"
                "Block align:\t\t2\nBits per sample:\t16\nData header:\t\tdata\nSize of data:\t\t2000\n" +
                rule + "\n");
}

TEST(WavFile, FileThatCannotBeOpenedSkipsEveryStep) {
  kxtest::TempDir dir;
  for (std::string name : {std::string(), dir.Path() + "/missing/folder/x.wav"}) {
    SCOPED_TRACE(name);
    jwUserData data;
    data.szOutFile = name;
    int16_t pcm[4] = {1, 2, 3, 4};
    testing::internal::CaptureStdout();
    audioFileOpen(data);
    fileWrite(data, pcm, sizeof pcm);
    audioFileClose(data);
    std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared, so the write and the close must print nothing once the open
    // has failed. Errno 2 is ENOENT.
    EXPECT_EQ(out, "szOutFile: " + name + "\nError opening output file.\nErrno: 2\n");
    EXPECT_EQ(data.fd, nullptr);
    EXPECT_EQ(data.dataSize, 0u);
  }
}

TEST(WavFile, ShortWritesCountOnlyWhatWasWritten) {
  // A full device takes nothing once the stream's buffer is passed.
  jwUserData data;
  data.szOutFile = "/dev/full";
  testing::internal::CaptureStdout();
  audioFileOpen(data);
  ASSERT_NE(data.fd, nullptr);
  // One MiB is far more than a stream normally buffers, so the device's refusal shows up during
  // fileWrite itself and not at a later flush.
  std::vector<unsigned char> pcm(1 << 20);
  fileWrite(data, pcm.data(), pcm.size());
  std::string out = testing::internal::GetCapturedStdout();
  // How much the stream accepts before failing depends on the C library, so only an upper bound is
  // checked.
  EXPECT_LT(data.dataSize, pcm.size());
  EXPECT_NE(out.find("Writing data to file.\nError writing data to file.\n"), std::string::npos) << out;
  std::fclose(data.fd);
}

TEST(WavFile, HeaderThatCannotBePatchedFailsTheSave) {
  // Both take the buffered header and data without complaint: the pipe
  // cannot seek back to its header, the full device fails the flush.
  kxtest::TempDir dir;
  const std::string fifo = dir.Path() + "/pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file, reason;
  };
  // The reasons are the system's texts for ESPIPE and ENOSPC.
  const Case cases[] = {{fifo, "Illegal seek"}, {"/dev/full", "No space left on device"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    jwUserData data;
    data.szOutFile = c.file;
    // Header and data come to 144 bytes, few enough to stay in the stream's buffer. That is why
    // writeFailed is still false after the write and turns true only at the close.
    unsigned char pcm[100] = {};
    testing::internal::CaptureStdout();
    audioFileOpen(data);  // read and write: a pipe opens without a reader
    ASSERT_NE(data.fd, nullptr);
    fileWrite(data, pcm, sizeof pcm);
    EXPECT_FALSE(data.writeFailed);
    audioFileClose(data);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(data.writeFailed);
    EXPECT_EQ(data.fd, nullptr);
    EXPECT_NE(out.find("Error writing data to file: " + c.reason + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Size of data:\t\t100\n"), std::string::npos);  // no header written after the data
  }
}

TEST(WavFile, DataNeverPassesTheThirtyTwoBitSizes) {
  wav_header_t header;
  // The sum needs a 64-bit size_t. Cut to 32 bits it would become 4999; instead the data size is
  // held 36 below the maximum, so that the RIFF size, data plus 36, still fits.
  getWavHeader(size_t{0xFFFFFFFF} + 5000, header);
  EXPECT_EQ(header.chunk_size, 0xFFFFFFFFu);
  EXPECT_EQ(header.sub_chunk2_size, 0xFFFFFFFFu - 36);

  kxtest::TempDir dir;
  jwUserData data;
  data.szOutFile = dir.Path() + "/big.wav";
  testing::internal::CaptureStdout();
  audioFileOpen(data);
  ASSERT_NE(data.fd, nullptr);
  data.dataSize = kWavMaxDataSize - 2;  // as if nearly 4 GiB were written
  unsigned char pcm[10] = {};
  // Only 2 of the 10 bytes fit under the limit: those are written and counted, and the rest is
  // reported as an error.
  fileWrite(data, pcm, sizeof pcm);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(data.dataSize, kWavMaxDataSize);
  EXPECT_NE(out.find("Error writing data to file."), std::string::npos);
  // Closing the stream directly flushes it without going through audioFileClose, as dataSize no
  // longer matches the file. The pointer is then cleared so that audioFileFinish does not use a
  // closed stream.
  std::fclose(data.fd);
  data.fd = nullptr;
  // The save was never finished, so the bytes are still under the temporary name: the header and
  // the 2 that fitted.
  EXPECT_EQ(ReadAll(data.tempFile).size(), kWavHeaderSize + 2);
  audioFileFinish(data, false);
}

TEST(WavFile, HeaderWithoutFileReportsTheFailure) {
  testing::internal::CaptureStdout();
  // With no stream the function must return 0 and print the error, not crash.
  EXPECT_EQ(wavHeader(nullptr, 0), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error writing header.\n"), std::string::npos);
}

}  // namespace
