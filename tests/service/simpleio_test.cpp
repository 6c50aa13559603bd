// The service's data streams: engine data names mapped to files below the
// engine directory, and the stream operations over a real file.
#include "simpleio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "test_datastream.h"

namespace {

TEST(DataPath, NamesMapToFilesBelowTheEnginePath) {
  struct Case {
    const char *name;
    const char *path;  // null: no file
  };
  const Case cases[] = {
      {"/abs/file.dat", "/abs/file.dat"},
      {"voice/ged/velna", "E/voice/dat_files/voice_ged_velna.dat"},
      {"a/b", "E/voice/dat_files/a_b.dat"},
      {"sysdct", "E/common/sysdct.dat"},
      {"lid", "E/common/lid.dat"},
      {"clm", "E/common/clm.dat"},
      // A user dictionary is not a file of the engine directory.
      {"ged/userdct", nullptr},
      // Names outside the rules used to open the engine directory itself.
      {"other", nullptr},
      {"Sysdct", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> path = getFilePath(c.name, "E/");
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << *path;
    } else {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, c.path);
    }
  }
  EXPECT_EQ(replace_str("a/b//c"), "a_b__c");
}

TEST(DataPath, PathsPast254CharactersAreRefused) {
  // "common/" + "sysdct.dat" add 17 characters to the engine path.
  const std::string fits(254 - 17, 'e');
  ASSERT_TRUE(getFilePath("sysdct", fits).has_value());
  EXPECT_EQ(getFilePath("sysdct", fits)->size(), 254u);
  EXPECT_FALSE(getFilePath("sysdct", fits + "e").has_value());
  EXPECT_TRUE(getFilePath("/" + std::string(253, 'a'), "E/").has_value());
  EXPECT_FALSE(getFilePath("/" + std::string(254, 'a'), "E/").has_value());
}

class EngineDir : public testing::Test {
 protected:
  void SetUp() override {
    engine_ = dir_.Path() + "/";
    mkdir((engine_ + "common").c_str(), 0700);
    mkdir((engine_ + "voice").c_str(), 0700);
    mkdir((engine_ + "voice/dat_files").c_str(), 0700);
    std::ofstream(engine_ + "common/sysdct.dat") << "0123456789abcdefghij";
    std::ofstream(engine_ + "voice/dat_files/x_y_z.dat") << "three parts";
    // A folder where a data file would be.
    mkdir((engine_ + "common/lid.dat").c_str(), 0700);
    stream_ = getSimpleStream();
  }

  // Opens through the data class that names the engine directory.
  void *Open(const char *name, TAMR_ERROR expected = 0) {
    void *file = reinterpret_cast<void *>(1);
    EXPECT_EQ(stream_->pfOpen(&engine_, nullptr, name, "wb", &file), expected) << name;
    if (expected != 0) {
      EXPECT_EQ(file, nullptr);
    }
    return file;
  }

  kxtest::TempDir dir_;
  std::string engine_;
  KX_DATA_STREAM_INTERFACE *stream_ = nullptr;
};

TEST_F(EngineDir, OpensMappedFilesReadOnly) {
  void *file = Open("x/y/z");
  ASSERT_NE(file, nullptr);
  char text[32] = {};
  EXPECT_EQ(stream_->pfRead(text, 1, sizeof text, file), 11u);
  EXPECT_STREQ(text, "three parts");
  // Opened for reading whatever mode was asked: nothing can be written.
  EXPECT_EQ(stream_->pfWrite("x", 1, 1, file), 0u);
  EXPECT_EQ(stream_->pfClose(file), 0u);
}

TEST_F(EngineDir, NamesWithoutAFileDoNotOpen) {
  Open("no_such_name", 0x80000003);  // would have been the engine directory
  Open("ged/userdct", 0x80000003);
  Open("lid", 0x80000003);  // a folder is no data file
  Open("clm", 0x80000003);  // missing
  // Files whose open would wait (a FIFO without a writer) or that are no
  // data (a terminal or other device) are refused at once.
  ASSERT_EQ(mkfifo((engine_ + "voice/dat_files/f_i_fo.dat").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  Open("f/i/fo", 0x80000003);
  Open("/dev/zero", 0x80000003);
  Open("/dev/tty", 0x80000003);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  void *file = nullptr;
  EXPECT_EQ(stream_->pfOpen(&engine_, nullptr, nullptr, "rb", &file), 0x80000006u);
  EXPECT_EQ(stream_->pfOpen(&engine_, nullptr, "sysdct", "rb", nullptr), 0x80000006u);
}

// Each data class maps into its own engine directory; there is no
// directory of the process that a stream could fall back on.
TEST_F(EngineDir, TheDataClassNamesTheEngineDirectory) {
  void *file = Open("sysdct");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(stream_->pfClose(file), 0u);
  kxtest::TempDir other;
  const std::string otherEngine = other.Path() + "/";
  mkdir((otherEngine + "common").c_str(), 0700);
  std::ofstream(otherEngine + "common/sysdct.dat") << "other";
  file = nullptr;
  ASSERT_EQ(stream_->pfOpen(const_cast<std::string *>(&otherEngine), nullptr, "sysdct", "rb", &file), 0u);
  char text[8] = {};
  EXPECT_EQ(stream_->pfRead(text, 1, sizeof text, file), 5u);
  EXPECT_STREQ(text, "other");
  EXPECT_EQ(stream_->pfClose(file), 0u);
  file = reinterpret_cast<void *>(1);
  EXPECT_EQ(stream_->pfOpen(nullptr, nullptr, "sysdct", "rb", &file), 0x80000003u);
  EXPECT_EQ(file, nullptr);
}

TEST_F(EngineDir, SeekSizeAndErrors) {
  void *file = Open("sysdct");
  ASSERT_NE(file, nullptr);
  char c = 0;
  // Ten bytes before the end.
  EXPECT_EQ(stream_->pfSeek(file, 10, KX_STREAM_SEEK_END, KX_STREAM_BACKWARD), 0u);
  ASSERT_EQ(stream_->pfRead(&c, 1, 1, file), 1u);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(stream_->pfSeek(file, 3, KX_STREAM_SEEK_CUR, KX_STREAM_FORWARD), 0u);
  ASSERT_EQ(stream_->pfRead(&c, 1, 1, file), 1u);
  EXPECT_EQ(c, 'e');
  // The size is read without moving the position.
  EXPECT_EQ(stream_->pfGetSize(file), 20u);
  ASSERT_EQ(stream_->pfRead(&c, 1, 1, file), 1u);
  EXPECT_EQ(c, 'f');

  EXPECT_EQ(stream_->pfSeek(file, 0, static_cast<KX_STREAM_ORIGIN>(3), KX_STREAM_FORWARD), 0x80000007u);
  EXPECT_EQ(stream_->pfSeek(file, 0, KX_STREAM_SEEK_SET, static_cast<KX_STREAM_DIRECTION>(0)), 0x80000007u);
  EXPECT_EQ(stream_->pfSeek(file, size_t{1} << 31, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), 0x80000104u);
  EXPECT_EQ(stream_->pfSeek(file, 1, KX_STREAM_SEEK_SET, KX_STREAM_BACKWARD), 0x80000104u);
  EXPECT_EQ(stream_->pfError(file), 0u);

  // Whole elements only: 20 bytes hold six elements of three.
  EXPECT_EQ(stream_->pfSeek(file, 0, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), 0u);
  char buffer[30];
  EXPECT_EQ(stream_->pfRead(buffer, 3, 10, file), 6u);
  EXPECT_EQ(stream_->pfError(file), 0u);
  EXPECT_EQ(stream_->pfClose(file), 0u);

  EXPECT_EQ(stream_->pfClose(nullptr), 0x80000006u);
  EXPECT_EQ(stream_->pfError(nullptr), 0x80000006u);
  EXPECT_EQ(stream_->pfGetSize(nullptr), 0u);
  EXPECT_EQ(stream_->pfRead(buffer, 1, 1, nullptr), 0u);
}

TEST(SimpleHeap, ForwardsToTheSystemAllocator) {
  KX_HEAP_INTERFACE *heap = getSimpleHeap();
  auto *p = static_cast<char *>(heap->pfMalloc(nullptr, 16));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789abcde", 16);
  p = static_cast<char *>(heap->pfRealloc(nullptr, p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "0123456789abcde");
  heap->pfFree(nullptr, p);
  auto *z = static_cast<unsigned char *>(heap->pfCalloc(nullptr, 8, 8));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
  heap->pfFree(nullptr, z);
  heap->pfFree(nullptr, nullptr);
}

}  // namespace
