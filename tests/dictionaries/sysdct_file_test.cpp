// Opening dictionary files through the broker and from images: header
// checks, what failed maps do to the record's data, and how lookups report
// failed windows (lack of memory, other failures).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/brkcalls.h"
#include "sysdct_fixture.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/dctcompile.h"

using dcttest::Bytes;
using dcttest::Golden;
using dcttest::ImageRom;

TEST(SysDctFile, HeaderChecks) {
  struct Case {
    const char *label;
    std::function<void(Bytes &)> change;
    TAMR_ERROR rc;
  } cases[] = {
      {"as built", [](Bytes &) {}, 0},
      {"tag and kind in lower case", [](Bytes &b) { std::copy_n("dorivantsys_dct", 15, b.begin() + 4); }, 0},
      {"mark with non-zero high bytes", [](Bytes &b) { b[2] = 1; }, KX_DCT_ERR_BAD_HEADER},
      {"mark swapped", [](Bytes &b) { b[0] = 0xfe, b[1] = 0xff; }, KX_DCT_ERR_BAD_HEADER},
      {"other tag", [](Bytes &b) { b[11] = 'X'; }, KX_DCT_ERR_BAD_HEADER},
      {"other kind", [](Bytes &b) { b[18] = 'X'; }, KX_DCT_ERR_BAD_HEADER},
      {"directory end before the directory", [](Bytes &b) { dcttest::Set32(b, 20, 39); }, KX_DCT_ERR_BAD_HEADER},
      {"directory end past the image", [](Bytes &b) { dcttest::Set32(b, 20, (uint32_t)b.size() + 1); },
       KX_DCT_ERR_BAD_HEADER},
      {"shorter than a header", [](Bytes &b) { b.resize(39); }, KX_DCT_ERR_BAD_HEADER},
  };
  for (const Case &c : cases) {
    Bytes b = Golden();
    c.change(b);
    ImageRom r(b);
    TAMR_U32 dirLen = 99;
    EXPECT_EQ(tts_kx_open_DctRom(&r.rom, nullptr, &dirLen), c.rc) << c.label;
    EXPECT_EQ(dirLen, c.rc == 0 ? 24u : 0u) << c.label;
  }
  EXPECT_EQ(tts_kx_open_DctRom(nullptr, "x", nullptr), KX_DCT_ERR_INVALID_ARG);
}

namespace {

// A broker over one file "sysdct" holding the golden dictionary.
struct BrokerFile {
  explicit BrokerFile(bool mapping, const Bytes &image = Golden(), const char *sub = "gold") : name(sub) {
    files.Add("sysdct", image.data(), image.size());
    broker = std::make_unique<kxtest::TestBroker>(heap, files, mapping);
    EXPECT_EQ(broker->rc(), 0u);
    tts_kx_set_DctBrk(&rom, broker->Get());
  }
  ~BrokerFile() {
    if (tables.pHeader) tts_kx_exit_DctRom(&rom, header);
    if (header) tts_kx_brk_DataClose(broker->Get(), header);
    tts_kx_close_DctRom(&rom);
  }
  // Open, a second handle for the header block, init.
  TAMR_ERROR Select() {
    TAMR_ERROR e = tts_kx_open_DctRom(&rom, "sysdct", &dirLen);
    if (e == 0) e = tts_kx_brk_DataOpen(broker->Get(), "sysdct", &header);
    rom.pTables = &tables;
    if (e == 0) e = tts_kx_init_DctRom(&rom, name, dirLen, header);
    out.assign(e == 0 ? tts_kx_GetMaxOutLen(&rom) + 1u : 1u, 0);
    rom.pOutBuf = out.data();
    return e;
  }
  TAMR_ERROR Lookup(const std::string &key, std::string *text) {
    DctLookupState st{};
    TAMR_S16 first = 0, last = (TAMR_S16)(key.size() - 1), len = 0;
    TAMR_ERROR e = tts_kx_DctLookup(&rom, key.data(), &first, &last, 0, &len, &st);
    text->assign(out.data(), e == 0 ? (size_t)len : 0);
    return e;
  }

  const char *name;
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  std::unique_ptr<kxtest::TestBroker> broker;
  DctRom rom{};
  DctTables tables{};
  KxBrkData *header = nullptr;
  std::vector<char> out;
  TAMR_U32 dirLen = 0;
};

}  // namespace

TEST(SysDctFile, OpenThroughTheBroker) {
  for (bool mapping : {false, true}) {
    {
      BrokerFile f(mapping);
      ASSERT_EQ(f.Select(), 0u);
      std::string text;
      EXPECT_EQ(f.Lookup("abdef", &text), 0u);
      EXPECT_EQ(text, "apricot|n");
    }
    {  // Missing data: the broker's code, no handle.
      BrokerFile f(mapping);
      TAMR_U32 dirLen = 5;
      EXPECT_NE(tts_kx_open_DctRom(&f.rom, "lid", &dirLen), 0u);
      EXPECT_EQ(f.rom.hData, nullptr);
      EXPECT_EQ(dirLen, 0u);
    }
    {  // A bad header keeps the data open until close.
      Bytes b = Golden();
      b[4] = 'X';
      BrokerFile f(mapping, b);
      TAMR_U32 dirLen = 0;
      EXPECT_EQ(tts_kx_open_DctRom(&f.rom, "sysdct", &dirLen), KX_DCT_ERR_BAD_HEADER);
      EXPECT_NE(f.rom.hData, nullptr);
      EXPECT_EQ(tts_kx_close_DctRom(&f.rom), 0u);
      EXPECT_EQ(f.rom.hData, nullptr);
      EXPECT_EQ(f.files.OpenStreams() + f.files.OpenMappings(), 0);
    }
    {  // A file shorter than its header cannot be mapped: closed again.
      Bytes b = Golden();
      b.resize(30);
      BrokerFile f(mapping, b);
      TAMR_U32 dirLen = 0;
      EXPECT_NE(tts_kx_open_DctRom(&f.rom, "sysdct", &dirLen), 0u);
      EXPECT_EQ(f.rom.hData, nullptr);
      EXPECT_EQ(f.files.OpenStreams() + f.files.OpenMappings(), 0);
    }
  }
}

TEST(SysDctFile, FailedDirectoryMapClosesTheData) {
  // Query, the item search and init: the directory map fails, the record's
  // data is closed and its handle cleared.
  const std::function<TAMR_ERROR(DctRom &, TAMR_U32)> calls[] = {
      [](DctRom &rom, TAMR_U32 dirLen) {
        TAMR_S32 found = 7;
        TAMR_ERROR e = tts_kx_query_DctRom(&rom, "gold", dirLen, nullptr, &found);
        EXPECT_EQ(found, 0);
        return e;
      },
      [](DctRom &rom, TAMR_U32 dirLen) {
        TAMR_U32 at = 0;
        return tts_kx_FindDctItem(&rom, "blob", dirLen, &at);
      },
      [](DctRom &rom, TAMR_U32 dirLen) { return tts_kx_init_DctRom(&rom, "gold", dirLen, rom.hData); },
  };
  for (const auto &call : calls) {
    BrokerFile f(true);
    ASSERT_EQ(tts_kx_open_DctRom(&f.rom, "sysdct", &f.dirLen), 0u);
    f.rom.pTables = &f.tables;
    f.files.FailMapAt(1);
    EXPECT_NE(call(f.rom, f.dirLen), 0u);
    EXPECT_EQ(f.rom.hData, nullptr);
    EXPECT_EQ(f.files.OpenMappings(), 0);
  }
  {  // The header block map fails: only that is reported; the file stays open.
    BrokerFile f(true);
    ASSERT_EQ(tts_kx_open_DctRom(&f.rom, "sysdct", &f.dirLen), 0u);
    ASSERT_EQ(tts_kx_brk_DataOpen(f.broker->Get(), "sysdct", &f.header), 0u);
    f.rom.pTables = &f.tables;
    f.files.FailMapAt(3);  // directory, size word, header block
    EXPECT_EQ(tts_kx_init_DctRom(&f.rom, "gold", f.dirLen, f.header), kxtest::kStreamFault);
    EXPECT_NE(f.rom.hData, nullptr);
    EXPECT_EQ(f.tables.pHeader, nullptr);
  }
}

TEST(SysDctFile, SubDictionaryPastTheDataIsRefused) {
  // The file ends inside the address table: the areas do not fit.
  Bytes b = Golden();
  b.resize(dcttest::GoldenLayout::kAddr + 1);
  for (bool mapping : {false, true}) {
    BrokerFile f(mapping, b);
    EXPECT_EQ(f.Select(), KX_DCT_ERR_CORRUPT);
    EXPECT_EQ(f.tables.pHeader, nullptr);
    EXPECT_EQ(f.files.OpenWindows(), 0);
  }
}

TEST(SysDctFile, LookupUnderFailingMaps) {
  // Every window of a lookup failing in turn: in the trie and address steps
  // such a failure reads as "not found"; the entry window's failure is the
  // broker's code. Nothing stays mapped.
  bool sawFailure = false;
  for (long k = 1; k < 50; ++k) {
    BrokerFile f(true);
    ASSERT_EQ(f.Select(), 0u);
    f.files.FailMapAt(k);
    std::string text;
    TAMR_ERROR e = f.Lookup("abdef", &text);
    const bool injected = f.files.InjectedFailure();
    f.files.FailMapAt(0);
    EXPECT_EQ(f.files.OpenWindows(), 1) << k;  // the header block only
    if (!injected) {
      EXPECT_EQ(e, 0u);
      EXPECT_EQ(text, "apricot|n");
      break;
    }
    sawFailure = true;
    EXPECT_TRUE(e == KX_DCT_NOT_FOUND || e == kxtest::kStreamFault) << std::hex << e;
  }
  EXPECT_TRUE(sawFailure);
}

TEST(SysDctFile, LookupUnderLackOfMemory) {
  // Windows above 1 KiB are read into a fresh buffer each time (without
  // application mapping), so every step of a lookup allocates: the nodes of
  // "abc" sit in front of a chain node longer than 1 KiB, and its entry
  // text is as long.
  std::mt19937 rng(5);
  std::string longKey = "z", longText;
  for (int i = 0; i < 1500; ++i) longKey.push_back((char)(0x20 + rng() % 0xc0));
  for (int i = 0; i < 1500; ++i) longText.push_back((char)(0x20 + rng() % 0xc0));
  kxtools::DctItem it;
  it.name = "big";
  it.options.maxChain = 5000;
  it.options.maxCompounds = 0;
  it.entries = {{"ab", "x"}, {"abc", longText}, {longKey, "w"}};
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileDct({it}, &image, &error)) << error;
  const Bytes bytes = dcttest::ToBytes(image);
  // Steps of "abc": nodes after 'a' and 'b', the end probe, address (10);
  // then the entry window (the broker's out-of-memory code).
  for (long k = 1; k <= 6; ++k) {
    BrokerFile f(false, bytes, "big");
    ASSERT_EQ(f.Select(), 0u);
    f.heap.FailAt(k);
    std::string text;
    TAMR_ERROR e = f.Lookup("abc", &text);
    const bool failed = f.heap.Failed();
    f.heap.FailAt(0);
    EXPECT_EQ(f.files.OpenWindows(), 0);
    if (k <= 4) {
      EXPECT_EQ(e, KX_DCT_NO_MEMORY) << k;
    } else if (k == 5) {
      EXPECT_TRUE(tts_kx_err_Failed(e) && (e & 0x1fff) == KX_ERR_NO_MEMORY) << std::hex << e;
    } else {
      EXPECT_FALSE(failed);
      EXPECT_EQ(e, 0u);
      EXPECT_EQ(text, longText);
    }
  }
  // The same through the lower functions.
  BrokerFile f(false, bytes, "big");
  ASSERT_EQ(f.Select(), 0u);
  DctLookupState st{};
  f.heap.FailAt(1);
  EXPECT_EQ(tts_kx_WordToHashOpt(&f.rom, "abc", 0, 2, 0, &st), KX_DCT_OUT_OF_MEMORY);
  f.heap.FailAt(0);
  st = DctLookupState{};
  EXPECT_EQ(tts_kx_WordToHashOpt(&f.rom, "abc", 0, 2, 0, &st), 1);  // its last window freed the buffer
  f.heap.FailAt(1);
  EXPECT_EQ(tts_kx_DecoAddr(&f.rom, 1), KX_DCT_OUT_OF_MEMORY);
  f.heap.FailAt(0);
  EXPECT_GE(tts_kx_DecoAddr(&f.rom, 1), 0);
}

TEST(SysDctFile, ArgumentsAndUnselectedRecords) {
  DctRom rom{};
  DctTables t{};
  DctLookupState st{};
  TAMR_S16 first = 0, last = 0, len = 5;
  EXPECT_EQ(tts_kx_DctLookup(&rom, "a", &first, &last, 0, &len, &st), KX_DCT_ERR_INVALID_ARG);
  EXPECT_EQ(len, 0);
  rom.pTables = &t;
  EXPECT_EQ(tts_kx_DctLookup(&rom, "a", &first, &last, 0, &len, &st), KX_DCT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_WordToHashOpt(&rom, "a", 0, 0, 0, &st), KX_DCT_NONE);
  EXPECT_EQ(tts_kx_DecoAddr(&rom, 0), KX_DCT_NONE);
  EXPECT_EQ(tts_kx_GetMaxOutLen(&rom), 0u);
  EXPECT_EQ(tts_kx_test_DCT(&rom, "a", 0, 0, 0), 0);
  EXPECT_EQ(tts_kx_init_DctRom(&rom, "x", 0, nullptr), KX_DCT_ERR_INVALID_ARG);  // broker mode needs a handle
  EXPECT_EQ(tts_kx_exit_DctRom(&rom, nullptr), 0u);
  EXPECT_EQ(tts_kx_close_DctRom(&rom), 0u);
  EXPECT_EQ(tts_kx_close_DctRom(nullptr), 0u);

  ImageRom r(Golden());
  ASSERT_EQ(r.Select("gold"), 0u);
  r.rom.pOutBuf = nullptr;  // no output buffer
  EXPECT_EQ(tts_kx_DctLookup(&r.rom, "a", &first, &last, 0, &len, &st), KX_DCT_ERR_INVALID_ARG);
}
