// The service's data streams and mappings: engine data names found as files
// below the engine directory, and the stream and mapping operations over a
// real file.
#include "simpleio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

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
      // The tagging and chunking trees, named without a language.
      {"knownigtree", "E/common/knownigtree.dat"},
      {"oovigtree", "E/common/oovigtree.dat"},
      {"statphr_igtree", "E/common/statphr_igtree.dat"},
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

// Windows of a mapping: the size in asks for that many bytes (0: all the
// rest) and comes back cut at the end of the file.
TEST_F(EngineDir, MappingWindowsAreCutAtTheEnd) {
  KX_DATA_MAPPING_INTERFACE *map = getSimpleMapping();
  void *h = reinterpret_cast<void *>(1);
  ASSERT_EQ(map->pfOpen(&engine_, nullptr, "sysdct", &h), 0u);
  ASSERT_NE(h, nullptr);
  struct Case {
    size_t offset, size;
    TAMR_ERROR rc;
    const char *bytes;  // what the window holds
  };
  const Case cases[] = {
      {0, 0, 0, "0123456789abcdefghij"},
      {10, 4, 0, "abcd"},
      {16, 0, 0, "ghij"},
      {18, 100, 0, "ij"},
      {19, 1, 0, "j"},
      {20, 0, 0x8000010f, nullptr},  // at the end: nothing to map
      {20, 1, 0x8000010f, nullptr},
      {size_t{1} << 40, 1, 0x8000010f, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
    size_t size = c.size;
    const void *p = reinterpret_cast<const void *>(1);
    ASSERT_EQ(map->pfMap(h, c.offset, &size, &p), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    EXPECT_EQ(std::string(static_cast<const char *>(p), size), c.bytes);
    EXPECT_EQ(map->pfUnmap(h, p), 0u);
  }
  EXPECT_EQ(map->pfFreeze(h), 0u);
  size_t size = 1;
  const void *p = nullptr;
  EXPECT_EQ(map->pfMap(h, 0, nullptr, &p), 0x80000006u);
  EXPECT_EQ(map->pfMap(h, 0, &size, nullptr), 0x80000006u);
  EXPECT_EQ(map->pfMap(nullptr, 0, &size, &p), 0x80000006u);
  EXPECT_EQ(map->pfClose(h), 0u);
  EXPECT_EQ(map->pfClose(nullptr), 0x80000006u);

  // An empty file opens, but holds no window.
  std::ofstream(engine_ + "common/clm.dat").flush();
  ASSERT_EQ(map->pfOpen(&engine_, nullptr, "clm", &h), 0u);
  EXPECT_EQ(map->pfMap(h, 0, &size, &p), 0x8000010fu);
  EXPECT_EQ(map->pfClose(h), 0u);
}

// Mapping opens find the same files as stream opens, and refuse the same.
TEST_F(EngineDir, MappingOpensTheFilesStreamsOpen) {
  KX_DATA_MAPPING_INTERFACE *map = getSimpleMapping();
  ASSERT_EQ(mkfifo((engine_ + "voice/dat_files/f_i_fo.dat").c_str(), 0600), 0);
  const char *refused[] = {"no_such_name", "ged/userdct", "lid", "clm", "f/i/fo", "/dev/zero", "/dev/tty"};
  const auto start = std::chrono::steady_clock::now();
  for (const char *name : refused) {
    void *h = reinterpret_cast<void *>(1);
    EXPECT_EQ(map->pfOpen(&engine_, nullptr, name, &h), 0x80000003u) << name;
    EXPECT_EQ(h, nullptr) << name;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  void *h = reinterpret_cast<void *>(1);
  EXPECT_EQ(map->pfOpen(nullptr, nullptr, "sysdct", &h), 0x80000003u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(map->pfOpen(&engine_, nullptr, nullptr, &h), 0x80000006u);
  EXPECT_EQ(map->pfOpen(&engine_, nullptr, "sysdct", nullptr), 0x80000006u);

  ASSERT_EQ(map->pfOpen(&engine_, nullptr, "x/y/z", &h), 0u);
  size_t size = 0;
  const void *p = nullptr;
  ASSERT_EQ(map->pfMap(h, 0, &size, &p), 0u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), size), "three parts");
  EXPECT_EQ(map->pfClose(h), 0u);
}

// A second open of a file shares its mapping, also after the first open
// closed; a file replaced on disk is mapped anew, while windows of the old
// file stay readable for as long as their mapping is open.
TEST_F(EngineDir, MappingsAreSharedUntilTheFileChanges) {
  KX_DATA_MAPPING_INTERFACE *map = getSimpleMapping();
  auto window = [&](void *h) {
    size_t size = 0;
    const void *p = nullptr;
    EXPECT_EQ(map->pfMap(h, 0, &size, &p), 0u);
    return std::string_view(static_cast<const char *>(p), p == nullptr ? 0 : size);
  };
  void *first = nullptr, *second = nullptr, *third = nullptr;
  ASSERT_EQ(map->pfOpen(&engine_, nullptr, "x/y/z", &first), 0u);
  const std::string_view old = window(first);
  ASSERT_EQ(map->pfOpen(&engine_, nullptr, "x/y/z", &second), 0u);
  EXPECT_EQ(window(second).data(), old.data());
  EXPECT_EQ(map->pfClose(second), 0u);
  ASSERT_EQ(map->pfOpen(&engine_, nullptr, "x/y/z", &second), 0u);
  EXPECT_EQ(window(second).data(), old.data());

  std::ofstream(engine_ + "new.dat") << "four parts now";
  ASSERT_EQ(std::rename((engine_ + "new.dat").c_str(), (engine_ + "voice/dat_files/x_y_z.dat").c_str()), 0);
  ASSERT_EQ(map->pfOpen(&engine_, nullptr, "x/y/z", &third), 0u);
  EXPECT_EQ(window(third), "four parts now");
  EXPECT_EQ(old, "three parts");  // still the old file's pages
  EXPECT_EQ(map->pfClose(first), 0u);
  EXPECT_EQ(map->pfClose(second), 0u);
  EXPECT_EQ(map->pfClose(third), 0u);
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
