// Tests of the RIFF-family chunk reader over memory buffers and files: form
// variants, version checks, chunk walks and searches, windows, detached
// data, string reads, malformed sizes and fault sweeps.
#include "platform/riffreader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/brkcalls.h"
#include "platform/dataclass.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/header_builder.h"
#include "tools/qbar_builder.h"
#include "tools/dstr_builder.h"
#include "tools/riffwriter.h"

namespace {

using kxtest::TestDataClass;
using kxtest::TestDataStreams;
using kxtest::TestHeap;
using kxtest::TestLog;
using kxtest::TestResource;
using kxtools::ByteOrder;
using kxtools::RiffWriter;

// The lowest byte is the major number, then come minor and patch, so this is 6.3.2 with the top
// byte unused.
constexpr TAMR_U32 kV632 = 0x00020306;

// Both sides are reduced to "is big-endian" before they are compared, so the result is true for
// big on big and for little on little.
bool NativeOrder(ByteOrder order) {
  return (order == ByteOrder::kBig) == (tts_kx_zmitriff_HostIsBigEndian() != 0);
}
// The family id of this host's byte order with the given alignment.
std::string NativeId(unsigned alignment) {
  if (tts_kx_zmitriff_HostIsBigEndian()) return alignment == 2 ? "IFF " : alignment == 4 ? "IFF4" : "IFF8";
  return alignment == 2 ? "RIFF" : alignment == 4 ? "RIF4" : "RIF8";
}

// A resource record with a log that records everything down to level 4,
// optionally with a data class over test streams.
struct Env {
  // Declaration order matters: members are destroyed in reverse, so the data class goes before the
  // streams and the heap it was built on. The buffers are declared last and go first, which is why
  // a reader must be closed before its Env ends.
  TestHeap heap;
  TestLog log{4};
  TestResource res{heap};
  TestDataStreams files;
  std::unique_ptr<TestDataClass> dataClass;

  explicit Env(bool withData = false, bool withMapping = false) {
    EXPECT_EQ(res.Open(), 0u);
    EXPECT_EQ(res.OpenLog(&log), 0u);
    if (withData) {
      dataClass = std::make_unique<TestDataClass>(heap, files, withMapping);
      EXPECT_EQ(dataClass->rc(), 0u);
      // The file source finds its data class through this field, so tests that open files need
      // withData.
      res.Record()->pDataClass = dataClass->Get();
    }
  }
  ~Env() {
    // The record still points at the data class, so the resource is closed before the data class
    // is released.
    res.Close();
    dataClass.reset();
  }
  KX_HRESOURCE H() const { return res.Handle(); }

  // The reader borrows the buffer: Env keeps a copy as long as it lives.
  TAMR_ERROR OpenMem(const std::string &bytes, zmitriff_reader **r, TAMR_U32 version = kV632,
                     const char *type = "TEST") {
    // At most 7 characters go into 8 zeroed bytes, so the copy is terminated. The array has to be
    // writable because the reader stores the file's type in it when it comes in empty.
    char formType[8] = {0};
    std::strncpy(formType, type, 7);
    // Each string has its own allocation, so growth of the vector does not move the bytes an open
    // reader points at. Short strings commonly keep their characters inside the object, so a plain
    // vector of strings would not give this.
    buffers.push_back(std::make_unique<std::string>(bytes));
    const std::string &b = *buffers.back();
    return tts_kx_zmitriff_reader_ObjOpenEx(H(), KX_RIFF_SOURCE_MEMORY, "mem", b.data(), (TAMR_U32)b.size(),
                                            formType, version, r);
  }
  std::vector<std::unique_ptr<std::string>> buffers;
  TAMR_ERROR OpenFile(const std::string &name, zmitriff_reader **r, TAMR_U32 version = kV632,
                      TAMR_U16 kind = KX_RIFF_SOURCE_FILE) {
    char formType[8] = "TEST";
    return tts_kx_zmitriff_reader_ObjOpen(H(), kind, name.c_str(), formType, version, r);
  }
};

// Closes a reader at the end of a scope.
struct ReaderGuard {
  // Declare the guard after its Env so that it runs first on the way out, and set this to null
  // after closing a reader by hand, or it is closed twice.
  zmitriff_reader *r = nullptr;
  ~ReaderGuard() {
    if (r) {
      EXPECT_EQ(tts_kx_zmitriff_reader_ObjClose(r), 0u);
    }
  }
};

// Text form of the tree below the reader's position, for comparisons:
// "ID(size)[children]" with the children of chunks whose id is in `parents`.
std::string Walk(zmitriff_reader *r, const std::string &parents = "LIST GRUP") {
  std::string out;
  char id[5];
  TAMR_U32 size = 0;
  // Any non-zero result ends a level, so a malformed chunk looks like the end of the list; the
  // caller sees it as missing entries in the text.
  while (tts_kx_zmitriff_reader_OpenChunk(r, id, &size, nullptr) == 0) {
    out += std::string(id) + "(" + std::to_string(size) + ")";
    if (parents.find(id) != std::string::npos) {
      // A LIST starts with a four-byte list type, which must be skipped or it would be read as the
      // id of the first child.
      if (std::string(id) == "LIST") tts_kx_zmitriff_reader_Seek(r, 4, KX_RIFF_SEEK_CUR);
      out += "[" + Walk(r, parents) + "]";
    }
    EXPECT_EQ(tts_kx_zmitriff_reader_CloseChunk(r), 0u);
  }
  return out;
}

// Version list, "AAAA" of 5 bytes, "GRUP" holding "CCCC" of 1 byte, "BBBB" of 0.
std::string SampleFile(RiffWriter &w) {
  // With an alignment of 2 the version list takes 12 to 38, AAAA starts at 38 and its data ends at
  // 51, GRUP starts at 52 with 10 bytes of data, and BBBB has a header only.
  w.Version("6.3.2");
  w.Chunk("AAAA", "abcde");
  w.Begin("GRUP");
  w.Chunk("CCCC", "x");
  w.End();
  w.Chunk("BBBB", "");
  return w.FinishString();
}

TEST(RiffReader, FamilyTableByHostOrder) {
  struct Case {
    const char *id;
    // Zero stands for an id that is not accepted in that byte order. Each real family is non-zero
    // in just one column, so the id alone tells both alignment and byte order.
    TAMR_U16 little, big;
  } cases[] = {{"RIFF", 2, 0}, {"RIF4", 4, 0}, {"RIF8", 8, 0}, {"IFF ", 0, 2},  {"RIFX", 0, 2},
               {"IFF4", 0, 4}, {"IFF8", 0, 8}, {"riff", 0, 0}, {"RIFF ", 0, 0}, {"FORM", 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(tts_kx_zmitriff_FamilyAlignment(c.id, 0), c.little) << c.id;
    EXPECT_EQ(tts_kx_zmitriff_FamilyAlignment(c.id, 1), c.big) << c.id;
  }
  EXPECT_EQ(tts_kx_zmitriff_FamilyAlignment(nullptr, 0), 0);
  // The expected host order is worked out without the tested function: the first byte in memory of
  // a 16-bit 1 is 1 on a little-endian host and 0 on a big-endian one.
  const TAMR_U16 one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  EXPECT_EQ(tts_kx_zmitriff_HostIsBigEndian(), first == 0 ? 1 : 0);
}

// Every family id, written in its own byte order and alignment: the ones of
// the host's order open and place siblings at their alignment, the others
// are refused.
TEST(RiffReader, EveryFormVariant) {
  for (const char *family : {"RIFF", "RIF4", "RIF8", "IFF ", "RIFX", "IFF4", "IFF8"}) {
    SCOPED_TRACE(family);
    RiffWriter w(family, "TEST");
    const std::string file = SampleFile(w);
    const unsigned a = RiffWriter::FamilyAlignment(family);
    // The size field is in the family's byte order.
    const uint32_t formSize = (uint32_t)file.size() - 8;
    const unsigned char *sz = reinterpret_cast<const unsigned char *>(file.data()) + 4;
    // The size is put together byte by byte, so the check does not depend on the host. The byte
    // for the top position is cast first because shifting it as an int could reach the sign bit.
    const uint32_t read = w.Order() == ByteOrder::kLittle
                              ? sz[0] | sz[1] << 8 | sz[2] << 16 | (uint32_t)sz[3] << 24
                              : sz[3] | sz[2] << 8 | sz[1] << 16 | (uint32_t)sz[0] << 24;
    EXPECT_EQ(read, formSize);

    Env env;
    ReaderGuard g;
    TAMR_ERROR rc = env.OpenMem(file, &g.r);
    // A foreign byte order is refused as bad data with a public message and no reader; g.r stays
    // null, so the guard has nothing to close.
    if (!NativeOrder(w.Order())) {
      EXPECT_EQ(rc, KX_RIFF_ERR_DATA);
      EXPECT_EQ(g.r, nullptr);
      EXPECT_NE(env.log.FindPublic(27004), nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(tts_kx_zmitriff_reader_GetAlignment(g.r), a);
    EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(g.r), 1u);
    EXPECT_EQ(tts_kx_zmitriff_reader_GetEncryption(g.r), 0);
    // The version list (12 + 8 + 4 + 8 + 6 bytes of "6.3.2") ends at 38.
    const TAMR_U32 afterList = (38 + a - 1) / a * a;
    // Rounding 38 up gives 38, 40 and 40 for alignments 2, 4 and 8. The version check has consumed
    // the list and stands at the first chunk after it.
    EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(g.r), afterList);
    char id[5];
    TAMR_U32 size = 0;
    const void *data = nullptr;
    ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, &data), 0u);
    EXPECT_STREQ(id, "AAAA");
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(static_cast<const char *>(data), 5), "abcde");
    ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), 0u);
    // The 5-byte chunk ends at afterList + 13; its sibling starts aligned.
    EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(g.r), (afterList + 13 + a - 1) / a * a);
    // The group's size counts the padding after its one-byte child: 8 + 1 + 1 = 10, 8 + 1 + 3 = 12
    // and 8 + 1 + 7 = 16 for the three alignments. The child's own size stays 1.
    EXPECT_EQ(Walk(g.r), "GRUP(" + std::to_string(8 + 1 + (a == 2 ? 1 : a - 1)) + ")[CCCC(1)]BBBB(0)");
  }
}

TEST(RiffReader, SiblingsAfterOddSizesFollowTheAlignment) {
  for (unsigned a : {2u, 4u, 8u}) {
    RiffWriter w(NativeId(a), "TEST");
    w.Chunk("AAAA", "12345");  // at 12, data 20..25
    w.Chunk("BBBB", "1");
    Env env;
    ReaderGuard g;
    ASSERT_EQ(env.OpenMem(w.FinishString(), &g.r, 0), 0u);
    char id[5];
    TAMR_U32 size;
    ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);
    ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), 0u);
    // The data ends at 25, and the next multiple of 2, 4 or 8 is 26, 28 or 32.
    const TAMR_U32 expected = a == 2 ? 26 : a == 4 ? 28 : 32;
    EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(g.r), expected) << a;
    ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);
    EXPECT_STREQ(id, "BBBB");
  }
}

TEST(RiffReader, VersionAcceptAndReject) {
  // The fields are compared from major to patch, so 6.2.9 and 5.9.9 pass although a later field is
  // larger than in 6.3.2. A fourth field does not matter. Text that lacks three plain numbers, or
  // has major 0, gets message 27008, and a newer version gets 27009.
  struct Case {
    const char *text;
    TAMR_U32 message;  // 0 accepted
  } cases[] = {{"6.3.2", 0},      {"6.2.9", 0},      {"5.9.9", 0},     {"6.3.2.7", 0},  {"6.3.0", 0},
               {"6.3.3", 27009},  {"6.4.0", 27009},  {"7.0.0", 27009}, {"6.3", 27008},  {"0.9.9", 27008},
               {"6.3.2x", 27008}, {"6.-1.2", 27008}, {"", 27008},      {"a.b.c", 27008}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    RiffWriter w("RIFF", "TEST");
    w.Version(c.text);
    w.Chunk("DATA", "z");
    const std::string file = w.FinishString();
    for (TAMR_U32 version : {kV632, 0x06020306u}) {  // byte 3 is ignored
      Env env;
      ReaderGuard g;
      TAMR_ERROR rc = env.OpenMem(file, &g.r, version);
      if (c.message == 0) {
        ASSERT_EQ(rc, 0u);
        char id[5];
        TAMR_U32 size;
        ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);
        EXPECT_STREQ(id, "DATA");
        continue;
      }
      EXPECT_EQ(rc, KX_RIFF_ERR_DATA);
      EXPECT_EQ(g.r, nullptr);
      const TestLog::Public *p = env.log.FindPublic(c.message);
      ASSERT_NE(p, nullptr);
      if (c.message == 27009) {
        // Both requested values print as 6.3.2, so the ignored top byte does not show up in the
        // message either.
        EXPECT_EQ(p->Value("productVersion"), "6.3.2");
        EXPECT_EQ(p->Value("fileVersion"), c.text);
      } else {
        EXPECT_EQ(p->Value("version"), c.text);
      }
    }
  }
}

TEST(RiffReader, VersionListMissingOrBroken) {
  auto plain = [] {
    RiffWriter w("RIFF", "TEST");
    w.Chunk("DATA", "z");
    return w.FinishString();
  };
  auto listWithout = [] {
    RiffWriter w("RIFF", "TEST");
    w.BeginList("INFO");
    w.Chunk("NAME", "n");
    w.End();
    return w.FinishString();
  };
  // The list type differs by one letter, although the VERS chunk inside is valid. The explicit
  // length of 6 keeps the terminating NUL, which the string would otherwise lose.
  auto otherList = [] {
    RiffWriter w("RIFF", "TEST");
    w.BeginList("INFX");
    w.Chunk("VERS", std::string("6.3.2\0", 6));
    w.End();
    return w.FinishString();
  };
  // A version text of this length gives the same message as a missing version, not the one for
  // text that cannot be parsed.
  auto longText = [] {
    RiffWriter w("RIFF", "TEST");
    w.Version("6.3.2.0000000000");  // 16 characters
    return w.FinishString();
  };
  // Chunk stores the five characters as given, so the version text has no NUL inside its chunk.
  auto unterminated = [] {
    RiffWriter w("RIFF", "TEST");
    w.BeginList("INFO");
    w.Chunk("VERS", "6.3.2");
    w.End();
    return w.FinishString();
  };
  for (const auto &make :
       std::vector<std::function<std::string()>>{plain, listWithout, otherList, longText, unterminated}) {
    const std::string file = make();
    Env env;
    ReaderGuard g;
    EXPECT_EQ(env.OpenMem(file, &g.r), KX_RIFF_ERR_DATA);
    EXPECT_NE(env.log.FindPublic(27006), nullptr);
  }
  // Memory and files are read unchecked when the requested major is 0.
  Env env(true);
  env.files.Add("plain", plain());
  ReaderGuard m, f;
  // The position is 12, just after the id, size and form type: with no version check nothing past
  // the form header has been consumed.
  ASSERT_EQ(env.OpenMem(plain(), &m.r, 0), 0u);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(m.r), 12u);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(m.r), 1u);
  ASSERT_EQ(env.OpenFile("plain", &f.r, 0), 0u);
  EXPECT_EQ(Walk(f.r), "DATA(1)");
}

// A broker over header text on the resource record: unregistered data names
// open the file of their lower-case form through the data class.
TAMR_ERROR OpenBroker(KX_HRESOURCE h, RsrcRecord *rec, KxBrokerClass **cls) {
  // The text is static because the install info carries a bare pointer into it, and the broker
  // goes on being used after this function returns.
  static const std::string text =
      kxtools::HeaderBuilder("data/other").Tag("FULLPATHCOMPONENT", "other").Build();
  const IBroker *table = nullptr;
  TAMR_ERROR rc = tts_kx_engbrk_GetInterface(1, &table);
  KxBrokerInstallInfo info{3, nullptr, 0, nullptr, text.c_str()};
  // Each step runs only if the one before succeeded. The class may already be open when the last
  // step fails, so callers must run CloseBroker after an error too.
  if (rc == 0) rc = tts_kx_brk_ClassOpen(h, table, &info, cls);
  if (rc == 0) rc = tts_kx_brk_ObjOpen("riff", *cls, &rec->pBroker);
  return rc;
}

void CloseBroker(RsrcRecord *rec, KxBrokerClass *cls) {
  // The object was opened from the class, so it is closed first. The null checks let this run
  // after an OpenBroker that stopped halfway.
  if (rec->pBroker) {
    EXPECT_EQ(tts_kx_brk_ObjClose(rec->pBroker), 0u);
  }
  rec->pBroker = nullptr;
  if (cls) {
    EXPECT_EQ(tts_kx_brk_ClassClose(cls), 0u);
  }
}

TEST(RiffReader, BrokerDataSource) {
  RiffWriter w("RIFF", "TEST");
  const std::string file = SampleFile(w);
  Env env(true);
  env.files.Add("voice/form", file);
  RiffWriter plain("RIFF", "TEST");
  plain.Chunk("DATA", "z");
  env.files.Add("voice/plain", plain.FinishString());
  KxBrokerClass *cls = nullptr;
  ASSERT_EQ(OpenBroker(env.H(), env.res.Record(), &cls), 0u);
  {
    ReaderGuard g;
    char type[5] = "TEST";
    ASSERT_EQ(tts_kx_zmitriff_reader_ObjOpen(env.H(), KX_RIFF_SOURCE_BROKER, "Voice/Form", type, kV632, &g.r),
              0u);
    EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(g.r), 1u);
    TAMR_U32 size = 0;
    ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(g.r, "AAAA", KX_RIFF_FIND_NEXT_FIRST, &size, nullptr), 0u);
    zmitriff_chunkdata *h = nullptr;
    const void *p = nullptr;
    ASSERT_EQ(tts_kx_zmitriff_reader_DetachChunkData(g.r, &h, &p), 0u);
    ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), 0u);
    EXPECT_EQ(Walk(g.r), "GRUP(10)[CCCC(1)]BBBB(0)");
    EXPECT_EQ(tts_kx_zmitriff_reader_ObjClose(g.r), 0u);
    // The reader is closed by hand here to check that the detached bytes outlive it; the null
    // keeps the guard from closing it again.
    g.r = nullptr;
    EXPECT_EQ(std::string(static_cast<const char *>(p), 5), "abcde");
    EXPECT_EQ(tts_kx_zmitriff_reader_ReleaseChunkData(h), 0u);
    EXPECT_EQ(env.files.OpenStreams(), 0);
  }
  // Broker data always has its version checked, even for major 0.
  char type[5] = "TEST";
  zmitriff_reader *r = nullptr;
  EXPECT_EQ(tts_kx_zmitriff_reader_ObjOpen(env.H(), KX_RIFF_SOURCE_BROKER, "voice/plain", type, 0, &r),
            KX_RIFF_ERR_DATA);
  EXPECT_NE(env.log.FindPublic(27006), nullptr);
  // The broker's own code for data it cannot open; the reader adds no message.
  env.log.Clear();
  const TAMR_ERROR missing =
      tts_kx_zmitriff_reader_ObjOpen(env.H(), KX_RIFF_SOURCE_BROKER_QUIET, "voice/none", type, kV632, &r);
  EXPECT_TRUE(tts_kx_err_Failed(missing));
  // The error must carry another module's number, which shows that the broker's code was passed on
  // instead of being replaced by one of the reader's.
  EXPECT_NE(tts_kx_err_Module(missing), KX_MOD_RIFFREADER);
  EXPECT_EQ(env.log.FindPublic(27002), nullptr);
  EXPECT_EQ(r, nullptr);
  CloseBroker(env.res.Record(), cls);
  // Without a broker the broker kinds fail cleanly.
  EXPECT_TRUE(tts_kx_err_Failed(
      tts_kx_zmitriff_reader_ObjOpen(env.H(), KX_RIFF_SOURCE_BROKER, "voice/form", type, kV632, &r)));
  EXPECT_EQ(r, nullptr);
}

TEST(RiffReader, OpenRefusesBadArguments) {
  Env env;
  RiffWriter w("RIFF", "TEST");
  const std::string file = w.FinishString();
  char type[5] = "TEST";
  char empty[5] = "";
  zmitriff_reader *r = nullptr;
  // Each row has one bad argument among valid ones: an unknown kind, a missing or empty name, no
  // form type, no buffer, an empty buffer or no place for the reader. The last two show that an
  // empty form type, which memory sources accept, is refused for broker sources.
  struct Case {
    TAMR_U16 kind;
    const char *name;
    const void *buffer;
    TAMR_U32 size;
    char *formType;
    zmitriff_reader **out;
  } cases[] = {
      {5, "m", file.data(), (TAMR_U32)file.size(), type, &r},
      {KX_RIFF_SOURCE_MEMORY, nullptr, file.data(), (TAMR_U32)file.size(), type, &r},
      {KX_RIFF_SOURCE_MEMORY, "", file.data(), (TAMR_U32)file.size(), type, &r},
      {KX_RIFF_SOURCE_MEMORY, "m", file.data(), (TAMR_U32)file.size(), nullptr, &r},
      {KX_RIFF_SOURCE_MEMORY, "m", nullptr, (TAMR_U32)file.size(), type, &r},
      {KX_RIFF_SOURCE_MEMORY, "m", file.data(), 0, type, &r},
      {KX_RIFF_SOURCE_MEMORY, "m", file.data(), (TAMR_U32)file.size(), type, nullptr},
      {KX_RIFF_SOURCE_BROKER, "m", nullptr, 0, empty, &r},
      {KX_RIFF_SOURCE_BROKER_QUIET, "m", nullptr, 0, empty, &r},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(
        tts_kx_zmitriff_reader_ObjOpenEx(env.H(), c.kind, c.name, c.buffer, c.size, c.formType, 0, c.out),
        KX_RIFF_ERR_INVALID_ARG);
    EXPECT_EQ(r, nullptr);
  }
  EXPECT_TRUE(env.log.Publics().empty());
  EXPECT_EQ(tts_kx_zmitriff_reader_ObjClose(nullptr), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(nullptr), 0u);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(nullptr), 0u);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetEncryption(nullptr), 0);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetAlignment(nullptr), 0);
}

TEST(RiffReader, FormTypeIsCheckedOrReceived) {
  RiffWriter w("RIFF", "CRPH");
  w.Chunk("DATA", "z");
  const std::string file = w.FinishString();
  Env env;
  ReaderGuard g;
  // An empty type asks the reader to accept the form whatever its type and to hand that type back
  // here, so the array needs room for four characters and the NUL.
  char type[5] = "";
  ASSERT_EQ(tts_kx_zmitriff_reader_ObjOpenEx(env.H(), KX_RIFF_SOURCE_MEMORY, "m", file.data(),
                                             (TAMR_U32)file.size(), type, 0, &g.r),
            0u);
  EXPECT_STREQ(type, "CRPH");
  zmitriff_reader *r = nullptr;
  EXPECT_EQ(env.OpenMem(file, &r, 0, "TOKN"), KX_RIFF_ERR_DATA);
  EXPECT_EQ(env.log.FindPublic(27005)->Value("file"), "mem");
  EXPECT_EQ(env.OpenMem(file, &r, 0, "CRP"), KX_RIFF_ERR_DATA);  // compared exactly
}

// Headers and sizes that do not fit the bytes present are refused, never read.
TEST(RiffReader, MalformedFormsAreRefused) {
  struct Case {
    const char *what;
    std::function<std::string()> make;
    TAMR_U32 message;  // 0: no public message expected
  };
  auto sample = [] {
    RiffWriter w("RIFF", "TEST");
    w.Chunk("DATA", "abcd");
    return w.FinishString();
  };
  // Overwrites four bytes of a valid 24-byte form; offset 4 is the form's size field.
  auto patched = [&](size_t at, uint32_t v) {
    std::string f = sample();
    std::memcpy(&f[at], &v, 4);
    return f;
  };
  // The lengths passed to std::string keep the embedded NUL bytes. A size of 4 promises the form
  // type, but the file ends before it, and a size of 2 cannot even hold it. With size 0xffffffff,
  // adding the 8 header bytes in 32 bits would wrap to 7 and look small, so this row guards the
  // bounds check.
  const Case cases[] = {
      {"shorter than a header", [] { return std::string("RIFF\0\0", 6); }, 0},
      {"only a header", [] { return std::string("RIFF\x04\0\0\0", 8); }, 27004},
      {"form type cut", [] { return std::string("RIFF\x02\0\0\0TE", 10); }, 27004},
      {"form size beyond the buffer", [&] { return patched(4, 1000); }, 27004},
      {"form size at the top of the range", [&] { return patched(4, 0xffffffffu); }, 27004},
      {"unknown family",
       [&] {
         auto f = sample();
         f[0] = 'X';
         return f;
       },
       27004},
      {"bad character in the form id",
       [&] {
         auto f = sample();
         f[3] = '!';
         return f;
       },
       27004},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    zmitriff_reader *r = nullptr;
    const std::string file = c.make();
    EXPECT_EQ(env.OpenMem(file, &r, 0), KX_RIFF_ERR_DATA);
    EXPECT_EQ(r, nullptr);
    if (c.message) {
      EXPECT_NE(env.log.FindPublic(c.message), nullptr);
    }
  }
}

TEST(RiffReader, ChunksMustStayInsideTheirParent) {
  // The group has 12 bytes, 8 for the inner header and 4 for data, so 4 fits and 5 does not. The
  // top values catch a check that adds in 32 bits: the data starts at 28, and 28 + 0xfffffff8
  // wraps to 20.
  struct Case {
    uint32_t size;
    bool ok;
  } cases[] = {{4, true}, {5, false}, {0x7fffffffu, false}, {0xffffffffu, false}, {0xfffffff8u, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    RiffWriter w("RIFF", "TEST");
    w.Begin("GRUP");
    const size_t inner = w.Chunk("DATA", "abcd");
    w.End();
    w.PatchU32(inner + 4, c.size);
    Env env;
    ReaderGuard g;
    ASSERT_EQ(env.OpenMem(w.FinishString(), &g.r, 0), 0u);
    char id[5];
    TAMR_U32 size = 0;
    const void *data = nullptr;
    ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);
    TAMR_ERROR rc = tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, &data);
    if (c.ok) {
      EXPECT_EQ(rc, 0u);
      continue;
    }
    EXPECT_EQ(rc, KX_RIFF_ERR_DATA);
    // A refused chunk clears all outputs and is not pushed: the depth of 2 counts the form and the
    // group.
    EXPECT_STREQ(id, "");
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(g.r), 2u);
    const TestLog::Public *p = env.log.FindPublic(27012);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value("chunk"), "DATA");
  }
}

TEST(RiffReader, BadChunkIdNamesParentAndOffset) {
  RiffWriter w("RIFF", "TEST");
  w.Begin("GRUP");
  // The literal is split because a hex escape takes every hex digit that follows, so an A directly
  // after the 01 would be read as part of the escape.
  const size_t at = w.Chunk(
      "DA\x01"
      "A",
      "abcd");
  w.End();
  Env env;
  ReaderGuard g;
  ASSERT_EQ(env.OpenMem(w.FinishString(), &g.r, 0), 0u);
  char id[5];
  TAMR_U32 size = 0;
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);
  EXPECT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), KX_RIFF_ERR_DATA);
  const TestLog::Public *p = env.log.FindPublic(27011);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value("parentChunk"), "GRUP");
  // The message gives the offset of the bad header, 20 here, while the reader's position has moved
  // on to 28.
  EXPECT_EQ(p->Value("fileOffset"), std::to_string(at));
  // The header was read: the position stands at the bad chunk's data.
  EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(g.r), at + 8);
}

TEST(RiffReader, EndOfParentIsNotFoundWithoutPublicMessage) {
  RiffWriter w("RIFF", "TEST");
  w.Chunk("DATA", "abc");
  Env env;
  ReaderGuard g;
  ASSERT_EQ(env.OpenMem(w.FinishString(), &g.r, 0), 0u);
  EXPECT_EQ(Walk(g.r), "DATA(3)");
  char id[5];
  TAMR_U32 size = 7;
  // Running out of chunks is the normal end of a walk, so it has its own code and writes to the
  // log text without a public message.
  EXPECT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), KX_RIFF_ERR_NOT_FOUND);
  EXPECT_TRUE(env.log.Publics().empty());
  EXPECT_TRUE(env.log.HasText("Chunk open failed: no more chunks"));
  EXPECT_TRUE(env.log.HasText("zmitriff_reader_OpenChunk : Begin"));
  // Leaving the form and closing once more.
  EXPECT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), 0u);
  // The first close left the form and the depth is 0; one more has no chunk to leave and reports
  // 27015.
  EXPECT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), KX_RIFF_ERR_FAILED);
  EXPECT_NE(env.log.FindPublic(27015), nullptr);
  EXPECT_EQ(tts_kx_zmitriff_reader_OpenChunk(nullptr, id, &size, nullptr), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, nullptr, &size, nullptr), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, nullptr, nullptr), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_CloseChunk(nullptr), KX_RIFF_ERR_INVALID_ARG);
  // With nothing open the next chunk is the form again.
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);
  EXPECT_STREQ(id, "RIFF");
}

// Form: version list, AAAA{XXXX, YYYY}, BBBB, AAAA{ZZZZ}, CCCC.
std::string FindFile() {
  // Two chunks share the id AAAA and differ in their children, so the id of the first child tells
  // which one a search has found.
  RiffWriter w("RIFF", "TEST");
  w.Version("1.0.0");
  w.Begin("AAAA");
  w.Chunk("XXXX", "x1");
  w.Chunk("YYYY", "y1");
  w.End();
  w.Chunk("BBBB", "b");
  w.Begin("AAAA");
  w.Chunk("ZZZZ", "z2");
  w.End();
  w.Chunk("CCCC", "c");
  return w.FinishString();
}

TEST(RiffReader, FindChunkScopes) {
  Env env;
  const std::string file = FindFile();
  ReaderGuard g;
  ASSERT_EQ(env.OpenMem(file, &g.r, 0x010101), 0u);
  zmitriff_reader *r = g.r;
  TAMR_U32 size = 0;
  const void *data = nullptr;
  char id[5];

  // Scope 0 from inside a nested chunk: the first first-level match.
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "AAAA", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(r, id, &size, nullptr), 0u);
  EXPECT_STREQ(id, "XXXX");
  // The search starts with AAAA and XXXX open. Both are left, and the new depth of 2 is the form
  // plus BBBB.
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "BBBB", KX_RIFF_FIND_FROM_FIRST, &size, &data), 0u);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(r), 2u);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(*static_cast<const char *>(data), 'b');
  // The version list is a first-level chunk too.
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "LIST", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(r), 20u);

  // Scope 1 with a first-level chunk (and a child) open: the next AAAA.
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "AAAA", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(r, id, &size, nullptr), 0u);
  // This scope leaves the open child and its first-level parent before it searches on, so the open
  // AAAA itself is not found again.
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "AAAA", KX_RIFF_FIND_NEXT_FIRST, &size, nullptr), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(r, id, &size, nullptr), 0u);
  EXPECT_STREQ(id, "ZZZZ");
  // Scope 1 with only the form open searches from the position.
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "BBBB", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
  // Closing BBBB puts the position at the second AAAA, where the next search begins.
  ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(r), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "AAAA", KX_RIFF_FIND_NEXT_FIRST, &size, nullptr), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(r, id, &size, nullptr), 0u);
  EXPECT_STREQ(id, "ZZZZ");

  // Scope 2 and 3 among the children of the first AAAA.
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "AAAA", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "YYYY", KX_RIFF_FIND_CHILDREN_FROM, &size, nullptr), 0u);
  // YYYY is closed but its parent stays open, so the position is behind both children. The search
  // from the position then misses XXXX, while KX_RIFF_FIND_CHILDREN starts again at the first
  // child and finds it.
  ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(r), 0u);
  const TAMR_U32 afterY = tts_kx_zmitriff_reader_GetPosition(r);
  EXPECT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "XXXX", KX_RIFF_FIND_CHILDREN_FROM, &size, &data),
            KX_RIFF_ERR_NOT_FOUND);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(r), 2u);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(r), afterY);
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "XXXX", KX_RIFF_FIND_CHILDREN, &size, &data), 0u);
  EXPECT_EQ(std::string(static_cast<const char *>(data), size), "x1");
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(r), 3u);
}

TEST(RiffReader, FindChunkMissesLeaveStackAndPosition) {
  Env env;
  const std::string file = FindFile();
  ReaderGuard g;
  ASSERT_EQ(env.OpenMem(file, &g.r, 0x010101), 0u);
  zmitriff_reader *r = g.r;
  TAMR_U32 size = 0;
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "AAAA", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "YYYY", KX_RIFF_FIND_CHILDREN, &size, nullptr), 0u);
  const TAMR_U32 depth = tts_kx_zmitriff_reader_GetChunkDepth(r), pos = tts_kx_zmitriff_reader_GetPosition(r);
  struct Case {
    // Besides ids that are absent from the searched scope, the table has an id of five characters
    // and an unknown scope value; both are plain misses, not argument errors.
    const char *id;
    TAMR_U16 scope;
  } misses[] = {{"XXXX", KX_RIFF_FIND_FROM_FIRST},  // nested chunks are not compared
                {"bbbb", KX_RIFF_FIND_FROM_FIRST},  // case-sensitive
                {"DDDD", KX_RIFF_FIND_NEXT_FIRST},  {"XXXX", KX_RIFF_FIND_CHILDREN},
                {"BBBBB", KX_RIFF_FIND_FROM_FIRST}, {"BBBB", 4}};
  for (const Case &c : misses) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(tts_kx_zmitriff_reader_FindChunk(r, c.id, c.scope, &size, nullptr), KX_RIFF_ERR_NOT_FOUND);
    EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(r), depth);
    EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(r), pos);
  }
  EXPECT_EQ(env.log.FindPublic(27014)->Value("chunk"), "BBBB");
  // The reader still walks from where it stood.
  char id[5];
  // YYYY is the last child of AAAA, so once it is closed the next open reports the end of the
  // parent. That result depends on the misses above having left the stack alone.
  ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(r), 0u);
  EXPECT_EQ(tts_kx_zmitriff_reader_OpenChunk(r, id, &size, nullptr), KX_RIFF_ERR_NOT_FOUND);
  EXPECT_EQ(tts_kx_zmitriff_reader_FindChunk(nullptr, "A", 0, &size, nullptr), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_FindChunk(r, nullptr, 0, &size, nullptr), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "A", 0, nullptr, nullptr), KX_RIFF_ERR_INVALID_ARG);
  while (tts_kx_zmitriff_reader_GetChunkDepth(r) > 0) tts_kx_zmitriff_reader_CloseChunk(r);
  // Without an open chunk there is nothing to search in, which is an argument error with its own
  // public message rather than a miss.
  EXPECT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "AAAA", 0, &size, nullptr), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_NE(env.log.FindPublic(27013), nullptr);
}

// A malformed sibling during a search ends it as not found, leaving the
// reader where it was.
TEST(RiffReader, FindChunkOverMalformedSiblings) {
  RiffWriter w("RIFF", "TEST");
  w.Chunk("AAAA", "a");
  // The place of a sibling follows from the size of the one before it, so nothing behind BBBB can
  // be reached once its size is wrong. AAAA comes earlier and can still be found.
  const size_t bad = w.Chunk("BBBB", "bb");
  w.Chunk("CCCC", "c");
  std::string file = w.FinishString();
  const uint32_t huge = 0xfffffff0u;
  std::memcpy(&file[bad + 4], &huge, 4);
  Env env;
  ReaderGuard g;
  ASSERT_EQ(env.OpenMem(file, &g.r, 0), 0u);
  TAMR_U32 size = 0;
  EXPECT_EQ(tts_kx_zmitriff_reader_FindChunk(g.r, "CCCC", KX_RIFF_FIND_FROM_FIRST, &size, nullptr),
            KX_RIFF_ERR_NOT_FOUND);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(g.r), 12u);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkDepth(g.r), 1u);
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(g.r, "AAAA", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
}

TEST(RiffReader, SeekStaysInsideTheInnermostChunk) {
  RiffWriter w("RIFF", "TEST");
  w.Chunk("DATA", "0123456789");
  w.Chunk("NEXT", "");  // 30..38, the end of the file
  Env env;
  ReaderGuard g;
  ASSERT_EQ(env.OpenMem(w.FinishString(), &g.r, 0), 0u);
  char id[5];
  TAMR_U32 size;
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);  // data 20..30
  // Both ends of the chunk are valid positions, so 20 and 30 pass and 19 and 31 do not. SET
  // offsets count from the start of the file, not of the chunk. A refused seek keeps the position,
  // which the last column shows, and 20 + 0x7fffffff must be refused without overflowing a signed
  // 32-bit sum.
  struct Case {
    TAMR_S32 offset;
    TAMR_U16 whence;
    TAMR_ERROR rc;
    TAMR_U32 position;
  } cases[] = {
      {30, KX_RIFF_SEEK_SET, 0, 30},
      {31, KX_RIFF_SEEK_SET, KX_RIFF_ERR_INVALID_ARG, 30},
      {-10, KX_RIFF_SEEK_CUR, 0, 20},
      {-1, KX_RIFF_SEEK_CUR, KX_RIFF_ERR_INVALID_ARG, 20},
      {-1, KX_RIFF_SEEK_SET, KX_RIFF_ERR_INVALID_ARG, 20},
      {5, 2, KX_RIFF_ERR_INVALID_ARG, 20},
      {19, KX_RIFF_SEEK_SET, KX_RIFF_ERR_INVALID_ARG, 20},
      {0x7fffffff, KX_RIFF_SEEK_CUR, KX_RIFF_ERR_INVALID_ARG, 20},
      {4, KX_RIFF_SEEK_CUR, 0, 24},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tts_kx_zmitriff_reader_Seek(g.r, c.offset, c.whence), c.rc) << c.offset;
    EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(g.r), c.position) << c.offset;
  }
  const void *p = nullptr;
  ASSERT_EQ(tts_kx_zmitriff_reader_GetChunkData(g.r, 6, &p), 0u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), 6), "456789");
  EXPECT_EQ(tts_kx_zmitriff_reader_GetPosition(g.r), 24u);
  // The open chunk does not bound a request; the bytes present do.
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkData(g.r, 14, &p), 0u);
  // From 24 the file has 14 bytes up to its end at 38, so 15 is refused. In the 0xffffffff case
  // below, 24 plus the count would wrap to 23 in 32 bits.
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkData(g.r, 15, &p), KX_RIFF_ERR_DATA);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkData(g.r, 0, &p), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkData(g.r, 0xffffffffu, &p), KX_RIFF_ERR_DATA);
  while (tts_kx_zmitriff_reader_GetChunkDepth(g.r) > 0) tts_kx_zmitriff_reader_CloseChunk(g.r);
  EXPECT_EQ(tts_kx_zmitriff_reader_Seek(g.r, 0, KX_RIFF_SEEK_SET), KX_RIFF_ERR_STATE);
  EXPECT_EQ(tts_kx_zmitriff_reader_Seek(nullptr, 0, KX_RIFF_SEEK_SET), KX_RIFF_ERR_INVALID_ARG);
}

// ---- Strings ----

struct StringCase {
  // One row for the string readers. The length argument works both ways: the capacity goes in, and
  // the characters needed come out with the terminator counted, or 0 when no length could be
  // found.
  const char *what;
  std::string data;
  TAMR_U32 offset;
  TAMR_U32 capacity;  // in characters
  TAMR_ERROR rc;
  TAMR_U32 needed;   // length out
  std::string text;  // copy on success (8-bit)
};

TEST(RiffReader, ReadStringZAndW) {
  Env env;
  RiffWriter w("RIFF", "TEST");
  ReaderGuard g;
  ASSERT_EQ(env.OpenMem(w.FinishString(), &g.r, 0), 0u);
  // Explicit lengths keep the NUL bytes. The first block holds ab at 0 and cde at 3. The second
  // holds a count of 3 with xyz, then at 5 a count of 5 followed by just two characters.
  const std::string z = std::string("ab\0cde\0", 7);
  const std::string pre = std::string("\x03\0xyz\x05\0ab", 9);
  // Offset 7 equals the size and is a valid place with no terminator after it, so it is a data
  // error; offset 8 lies outside and is an argument error.
  const StringCase zCases[] = {
      {"first", z, 0, 8, 0, 3, "ab"},
      {"second", z, 3, 4, 0, 4, "cde"},
      {"empty at the NUL", z, 2, 1, 0, 1, ""},
      {"length only", z, 3, 0, KX_RIFF_ERR_BUFFER_TOO_SMALL, 4, ""},
      {"one short", z, 3, 3, KX_RIFF_ERR_BUFFER_TOO_SMALL, 4, ""},
      {"no NUL inside", std::string("abc", 3), 0, 8, KX_RIFF_ERR_DATA, 0, ""},
      {"at the end", z, 7, 8, KX_RIFF_ERR_DATA, 0, ""},
      {"beyond", z, 8, 8, KX_RIFF_ERR_INVALID_ARG, 0, ""},
  };
  for (const StringCase &c : zCases) {
    SCOPED_TRACE(c.what);
    char buf[16];
    // The fill makes an untouched buffer visible: when the buffer is too small, the reader must
    // still have written an empty string.
    std::memset(buf, 'q', sizeof buf);
    TAMR_U32 len = c.capacity;
    EXPECT_EQ(tts_kx_zmitriff_reader_ReadStringZ(g.r, c.data.data(), (TAMR_U32)c.data.size(), c.offset,
                                                 c.capacity ? buf : nullptr, &len),
              c.rc);
    EXPECT_EQ(len, c.needed);
    if (c.rc == 0 || (c.rc == KX_RIFF_ERR_BUFFER_TOO_SMALL && c.capacity > 0)) {
      EXPECT_STREQ(buf, c.text.c_str());
    }
  }
  // Counted strings need no terminator in the data, so the need is the count plus 1: 3 + 1 = 4. A
  // count that can be read but runs past the data still reports its need, 5 + 1 = 6. At offset 8
  // one byte is left for a two-byte count, so nothing is reported.
  const StringCase wCases[] = {
      {"prefixed", pre, 0, 4, 0, 4, "xyz"},
      {"length only", pre, 0, 0, KX_RIFF_ERR_BUFFER_TOO_SMALL, 4, ""},
      {"short buffer", pre, 0, 2, KX_RIFF_ERR_BUFFER_TOO_SMALL, 4, ""},
      {"count past the data", pre, 5, 8, KX_RIFF_ERR_DATA, 6, ""},
      {"count cut", pre, 8, 8, KX_RIFF_ERR_INVALID_ARG, 0, ""},
      {"empty", std::string("\0\0", 2), 0, 1, 0, 1, ""},
  };
  for (const StringCase &c : wCases) {
    SCOPED_TRACE(c.what);
    char buf[16];
    std::memset(buf, 'q', sizeof buf);
    TAMR_U32 len = c.capacity;
    EXPECT_EQ(tts_kx_zmitriff_reader_ReadStringW(g.r, c.data.data(), (TAMR_U32)c.data.size(), c.offset,
                                                 c.capacity ? buf : nullptr, &len),
              c.rc);
    EXPECT_EQ(len, c.needed);
    if (c.rc == 0 || (c.rc == KX_RIFF_ERR_BUFFER_TOO_SMALL && c.capacity > 0)) {
      EXPECT_STREQ(buf, c.text.c_str());
    }
  }
  char buf[4];
  TAMR_U32 len = 4;
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadStringZ(nullptr, z.data(), 7, 0, buf, &len), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadStringZ(g.r, nullptr, 7, 0, buf, &len), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadStringZ(g.r, z.data(), 7, 0, buf, nullptr), KX_RIFF_ERR_INVALID_ARG);
  len = 4;
  // A null buffer is accepted with a length of 0 only; a length of 4 promises room that is not
  // there.
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadStringW(g.r, pre.data(), 9, 0, nullptr, &len),
            KX_RIFF_ERR_INVALID_ARG);
  char cc[5];
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadFourCC(g.r, "ABCDE", 5, 1, cc), 0u);
  EXPECT_STREQ(cc, "BCDE");
  // Four bytes from offset 2 need 6, and 5 are there. Offset 0xfffffffe plus 4 wraps to 2 in 32
  // bits and must not pass as being inside.
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadFourCC(g.r, "ABCDE", 5, 2, cc), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadFourCC(g.r, "ABCDE", 5, 0xfffffffeu, cc), KX_RIFF_ERR_INVALID_ARG);
}

TEST(RiffReader, ReadWideStrings) {
  Env env;
  RiffWriter w("RIFF", "TEST");
  w.Begin("STRS");
  w.WStringZ(u"h\u00e9!");
  w.WStringW(u"\u4e16\u754c");
  w.End();
  ReaderGuard g;
  ASSERT_EQ(env.OpenMem(w.FinishString(), &g.r, 0), 0u);
  char id[5];
  TAMR_U32 size = 0;
  const void *data = nullptr;
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, &data), 0u);
  // Three characters and a terminator take 4 * 2 = 8 bytes; the counted string takes 2 for the
  // count and 2 * 2 for its text. The second string therefore starts at offset 8.
  ASSERT_EQ(size, 8u + 6u);
  TAMR_U16 buf[8];
  TAMR_U32 len = 8;
  ASSERT_EQ(tts_kx_zmitriff_reader_ReadWStringZ(g.r, data, size, 0, buf, &len), 0u);
  // Lengths of wide strings count 16-bit units, not bytes, and include the terminator.
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buf)), u"h\u00e9!");
  len = 8;
  ASSERT_EQ(tts_kx_zmitriff_reader_ReadWStringW(g.r, data, size, 8, buf, &len), 0u);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buf)), u"\u4e16\u754c");
  len = 0;
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadWStringW(g.r, data, size, 8, nullptr, &len),
            KX_RIFF_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 3u);
  len = 2;
  // The marker shows that a buffer that is too short is reset to an empty string, not left as it
  // was.
  buf[0] = 0x1234;
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadWStringZ(g.r, data, size, 0, buf, &len), KX_RIFF_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[0], 0);
  // A terminator split by the end of the data does not count.
  len = 8;
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadWStringZ(g.r, data, 7, 0, buf, &len), KX_RIFF_ERR_DATA);
  len = 8;
  // From offset 8 the counted string needs 6 bytes and 5 remain. The count itself is readable, so
  // the need of 2 + 1 = 3 is still reported.
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadWStringW(g.r, data, size - 1, 8, buf, &len), KX_RIFF_ERR_DATA);
  EXPECT_EQ(len, 3u);
  len = 8;
  EXPECT_EQ(tts_kx_zmitriff_reader_ReadWStringW(g.r, data, size, 13, buf, &len), KX_RIFF_ERR_INVALID_ARG);
  // Odd offsets are read without alignment faults.
  const unsigned char odd[] = {0, 'a', 0, 0, 0};
  len = 8;
  ASSERT_EQ(tts_kx_zmitriff_reader_ReadWStringZ(g.r, odd, 5, 1, buf, &len), 0u);
  EXPECT_EQ(len, 2u);
}

TEST(RiffReader, ScrambledFilesUnmaskCodesAndStrings) {
  RiffWriter w(NativeId(4), "TEST", true);
  w.Version("6.3.1");
  w.Begin("STRS");
  w.StringZ("plain");
  w.WStringW(u"wide");
  w.End();
  w.Chunk("DATA", "\x01\x02");
  const std::string file = w.FinishString();
  // This confirms that the writer really masked the form id, so the test cannot pass on a plain
  // file.
  ASSERT_EQ((unsigned char)file[0], (unsigned char)(NativeId(4)[0] ^ KX_RIFF_SCRAMBLE_KEY));
  Env env;
  ReaderGuard g;
  char type[5] = "";
  ASSERT_EQ(tts_kx_zmitriff_reader_ObjOpenEx(env.H(), KX_RIFF_SOURCE_MEMORY, "s", file.data(),
                                             (TAMR_U32)file.size(), type, kV632, &g.r),
            0u);
  EXPECT_STREQ(type, "TEST");
  EXPECT_EQ(tts_kx_zmitriff_reader_GetEncryption(g.r), 1);
  EXPECT_EQ(tts_kx_zmitriff_reader_GetAlignment(g.r), 4);
  char id[5];
  TAMR_U32 size = 0;
  const void *data = nullptr;
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, &data), 0u);
  EXPECT_STREQ(id, "STRS");
  char text[8];
  TAMR_U32 len = 8;
  ASSERT_EQ(tts_kx_zmitriff_reader_ReadStringZ(g.r, data, size, 0, text, &len), 0u);
  EXPECT_STREQ(text, "plain");
  TAMR_U16 wide[8];
  len = 8;
  // The text "plain" and its NUL take 6 bytes, so the counted wide string starts at 6. The string
  // readers take the raw chunk data and remove the mask themselves.
  ASSERT_EQ(tts_kx_zmitriff_reader_ReadWStringW(g.r, data, size, 6, wide, &len), 0u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(wide)), u"wide");
  ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), 0u);
  // Chunk data stays as stored.
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(g.r, "DATA", KX_RIFF_FIND_NEXT_FIRST, &size, &data), 0u);
  EXPECT_EQ(std::string(static_cast<const char *>(data), 2), "\x01\x02");
}

// ---- Files, windows and detached data ----

TEST(RiffReader, FileSourceReadsThroughTheDataClass) {
  for (bool mapping : {false, true}) {
    SCOPED_TRACE(mapping ? "mapping" : "stream");
    RiffWriter w("RIFF", "TEST");
    const std::string file = SampleFile(w);
    Env env(true, mapping);
    env.files.Add("voice.dat", file);
    ReaderGuard g;
    ASSERT_EQ(env.OpenFile("voice.dat", &g.r), 0u);
    EXPECT_EQ(Walk(g.r), "AAAA(5)GRUP(10)[CCCC(1)]BBBB(0)");
    // Back to the start and into the group, through fresh windows.
    TAMR_U32 size = 0;
    const void *data = nullptr;
    ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(g.r, "GRUP", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
    ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(g.r, "CCCC", KX_RIFF_FIND_CHILDREN, &size, &data), 0u);
    EXPECT_EQ(*static_cast<const char *>(data), 'x');
  }
}

TEST(RiffReader, MissingFileIsReported) {
  Env env(true);
  zmitriff_reader *r = nullptr;
  // The stream layer's own code is returned, not one of the reader's; the public message names the
  // file and carries the cause.
  EXPECT_EQ(env.OpenFile("absent.dat", &r), kxtest::kStreamNotFound);
  const TestLog::Public *p = env.log.FindPublic(27002);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value("file"), "absent.dat");
  EXPECT_TRUE(p->Has("wzerror"));
  env.log.Clear();
  // The quiet kind changes the reporting only: same return code, no public message, and the text
  // log still names the file.
  EXPECT_EQ(env.OpenFile("absent.dat", &r, kV632, KX_RIFF_SOURCE_FILE_QUIET), kxtest::kStreamNotFound);
  EXPECT_TRUE(env.log.Publics().empty());
  EXPECT_TRUE(env.log.HasText("osspi_DataOpen failed for absent.dat"));
  EXPECT_EQ(r, nullptr);
}

TEST(RiffReader, RealFileOnDisk) {
  kxtest::TempDir dir;
  RiffWriter w("RIFF", "TEST");
  const std::string file = SampleFile(w);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the reader opens it. Binary mode keeps line-end bytes in the data unchanged.
  std::ofstream(dir.Path() + "/form.dat", std::ios::binary) << file;
  TestHeap heap;
  TestDataStreams disk(dir.Path());
  TestDataClass dc(heap, disk);
  TestResource res(heap);
  ASSERT_EQ(res.Open(), 0u);
  res.Record()->pDataClass = dc.Get();
  char type[5] = "TEST";
  zmitriff_reader *r = nullptr;
  ASSERT_EQ(tts_kx_zmitriff_reader_ObjOpen(res.Handle(), KX_RIFF_SOURCE_FILE, "form.dat", type, kV632, &r),
            0u);
  EXPECT_EQ(Walk(r), "AAAA(5)GRUP(10)[CCCC(1)]BBBB(0)");
  EXPECT_EQ(tts_kx_zmitriff_reader_ObjClose(r), 0u);
  res.Close();
}

// Small consecutive headers come from one window; a large chunk gets a
// window of its own; a truncated file fails where the bytes run out.
TEST(RiffReader, WindowsOverAStream) {
  RiffWriter w("RIFF", "TEST");
  w.Chunk("AAAA", "a");
  w.Chunk("BBBB", "b");
  w.Chunk("CCCC", std::string(3000, 'c'));
  w.Chunk("DDDD", "d");
  std::string file = w.FinishString();
  Env env(true);
  env.files.Add("f", file);
  ReaderGuard g;
  ASSERT_EQ(env.OpenFile("f", &g.r, 0), 0u);
  // Opening has already read from the file, so later counts are taken relative to this one.
  const long readsAtOpen = env.files.Count().reads;
  char id[5];
  TAMR_U32 size;
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);  // 12..21: window 12..44
  ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);  // 22..31, same window
  ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), 0u);
  const long readsForHeaders = env.files.Count().reads - readsAtOpen;
  // The window starting at 12 is 32 bytes long and covers the headers at 12, 22 and 32, so the two
  // open and close pairs may cost one read at most.
  EXPECT_LE(readsForHeaders, 1);
  const void *data = nullptr;
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, &data), 0u);
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(std::string(static_cast<const char *>(data), 3000), std::string(3000, 'c'));
  ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), 0u);
  EXPECT_EQ(Walk(g.r), "DDDD(1)");

  // The same file cut inside the large chunk: its header still opens
  // (the form's size is unknown to a stream reader), its data does not.
  env.files.Add("cut", file.substr(0, 1000));
  ReaderGuard c;
  ASSERT_EQ(env.OpenFile("cut", &c.r, 0), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(c.r, "CCCC", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
  // The chunk's data starts at 40, so 960 of its 3000 bytes are there, and a request for the full
  // size must fail instead of returning a part.
  EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkData(c.r, size, &data), KX_RIFF_ERR_DATA);
  EXPECT_EQ(data, nullptr);
  ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(c.r), 0u);
  // The next sibling would start at 3040, past the end of the cut file but inside the form's
  // claimed size, so this is a data error and not the normal end of the walk.
  EXPECT_EQ(tts_kx_zmitriff_reader_OpenChunk(c.r, id, &size, nullptr), KX_RIFF_ERR_DATA);
}

// A ten-byte chunk that claims 0x70000000 bytes inside a form that claims
// almost 4 GiB passes the parent check; its data is then refused as a data
// error, from every source, without a heap request near the claimed size.
TEST(RiffReader, ClaimedSizesBeyondTheSourceAreRefusedWithoutLargeRequests) {
  RiffWriter w("RIFF", "TEST");
  w.Version("6.3.2");
  const size_t chunk = w.Chunk("DATA", "0123456789");
  w.Chunk("NEXT", "n");
  std::string file = w.FinishString();
  // The form size leaves room for the chunk's claim, so the check against the parent cannot stop
  // it: the real length of the source has to.
  const uint32_t formSize = 0xfffffff0u, chunkSize = 0x70000000u;
  std::memcpy(&file[4], &formSize, 4);
  std::memcpy(&file[chunk + 4], &chunkSize, 4);
  kxtools::QbarBuilder qb;
  qb.Entry("form", std::string_view(file));
  const kxtools::QbarBytes archive = qb.Build();

  enum Source { kStream, kMapping, kBrokerPlain, kBrokerEntry };
  for (Source source : {kStream, kMapping, kBrokerPlain, kBrokerEntry}) {
    SCOPED_TRACE(source);
    Env env(true, source == kMapping);
    // The cap of 1 MiB and the check on the largest request below would expose a reader that
    // allocates by the claimed size.
    env.heap.LimitRequests(1u << 20);
    env.files.Add("form", file);
    env.files.Add("pack", std::string(archive.begin(), archive.end()));
    KxBrokerClass *cls = nullptr;
    const bool broker = source == kBrokerPlain || source == kBrokerEntry;
    if (broker) {
      ASSERT_EQ(OpenBroker(env.H(), env.res.Record(), &cls), 0u);
    }
    // The name with a colon picks the entry form inside the archive pack, so the broker serves the
    // same bytes from within a larger stream.
    const char *name = source == kBrokerEntry ? "pack:form" : "form";
    const TAMR_U16 kind = broker ? KX_RIFF_SOURCE_BROKER : KX_RIFF_SOURCE_FILE;
    {
      // The inner scopes close each reader before the broker is closed and the stream counts are
      // checked.
      ReaderGuard g;
      ASSERT_EQ(env.OpenFile(name, &g.r, kV632, kind), 0u);
      char id[5];
      TAMR_U32 size = 0;
      const void *data = nullptr;
      EXPECT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, &data), KX_RIFF_ERR_DATA);
      EXPECT_EQ(data, nullptr);
    }
    {
      // Opened without its data, the chunk cannot be mapped or detached,
      // and a search that asks for the data does not find it.
      ReaderGuard g;
      ASSERT_EQ(env.OpenFile(name, &g.r, kV632, kind), 0u);
      char id[5];
      TAMR_U32 size = 0;
      // Without a request for the data the header alone is judged, and the claimed size is handed
      // out as it stands. A caller therefore cannot take a returned size as proof that the bytes
      // exist.
      ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);
      EXPECT_EQ(size, chunkSize);
      const void *data = nullptr;
      EXPECT_EQ(tts_kx_zmitriff_reader_GetChunkData(g.r, size, &data), KX_RIFF_ERR_DATA);
      ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(g.r), 0u);
      EXPECT_EQ(tts_kx_zmitriff_reader_FindChunk(g.r, "DATA", KX_RIFF_FIND_FROM_FIRST, &size, &data),
                KX_RIFF_ERR_NOT_FOUND);
      ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(g.r, "DATA", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
      zmitriff_chunkdata *h = nullptr;
      EXPECT_EQ(tts_kx_zmitriff_reader_DetachChunkData(g.r, &h, &data), KX_RIFF_ERR_DATA);
      EXPECT_EQ(h, nullptr);
    }
    if (broker) CloseBroker(env.res.Record(), cls);
    EXPECT_LT(env.heap.LargestRequest(), (size_t)(1u << 20));
    EXPECT_EQ(env.files.OpenStreams(), 0);
    EXPECT_EQ(env.files.OpenMappings(), 0);
  }
}

TEST(RiffReader, DetachedDataOutlivesWalkAndClose) {
  for (int source = 0; source < 3; ++source) {  // memory, stream, mapping
    SCOPED_TRACE(source);
    RiffWriter w("RIFF", "TEST");
    w.Chunk("HEAD", "h");
    w.Chunk("TABL", "0123456789abcdef");
    w.Chunk("MORE", std::string(2000, 'm'));
    w.Chunk("TAIL", "t");
    const std::string file = w.FinishString();
    Env env(source > 0, source == 2);
    env.files.Add("f", file);
    zmitriff_reader *r = nullptr;
    ASSERT_EQ(source == 0 ? env.OpenMem(file, &r, 0) : env.OpenFile("f", &r, 0), 0u);
    TAMR_U32 size = 0;
    ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "TABL", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
    // Detaching covers the position to the end of the chunk: 4 of the 16 bytes are skipped, so 12
    // remain.
    ASSERT_EQ(tts_kx_zmitriff_reader_Seek(r, 4, KX_RIFF_SEEK_CUR), 0u);
    zmitriff_chunkdata *h = nullptr;
    const void *p = nullptr;
    ASSERT_EQ(tts_kx_zmitriff_reader_DetachChunkData(r, &h, &p), 0u);
    ASSERT_NE(h, nullptr);
    const std::string kept(static_cast<const char *>(p), 12);
    EXPECT_EQ(kept, "456789abcdef");
    // The reader goes on with windows of its own.
    const void *more = nullptr;
    ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(r, "MORE", KX_RIFF_FIND_NEXT_FIRST, &size, &more), 0u);
    EXPECT_EQ(std::string(static_cast<const char *>(more), 2000), std::string(2000, 'm'));
    // The position is at the start of the m bytes. Read as a header they give a size of
    // 0x6d6d6d6d, which does not fit into 2000 bytes, so the walk yields nothing.
    EXPECT_EQ(Walk(r), "");
    ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(r), 0u);
    EXPECT_EQ(Walk(r), "TAIL(1)");
    EXPECT_EQ(std::string(static_cast<const char *>(p), 12), kept);
    EXPECT_EQ(tts_kx_zmitriff_reader_ObjClose(r), 0u);
    // The bytes are compared with the earlier copy once after the reader has moved on and again
    // after it has closed, so a caller may close the reader first and release the handle later.
    EXPECT_EQ(std::string(static_cast<const char *>(p), 12), kept);
    if (source == 1) {
      EXPECT_EQ(env.files.OpenStreams(), 0);
    }  // frozen: the stream is closed
    EXPECT_EQ(tts_kx_zmitriff_reader_ReleaseChunkData(h), 0u);
  }
}

TEST(RiffReader, DetachNeedsAnOpenChunk) {
  RiffWriter w("RIFF", "TEST");
  w.Chunk("DATA", "abc");
  Env env;
  ReaderGuard g;
  ASSERT_EQ(env.OpenMem(w.FinishString(), &g.r, 0), 0u);
  zmitriff_chunkdata *h = nullptr;
  const void *p = nullptr;
  EXPECT_EQ(tts_kx_zmitriff_reader_DetachChunkData(nullptr, &h, &p), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_DetachChunkData(g.r, nullptr, &p), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_zmitriff_reader_DetachChunkData(g.r, &h, nullptr), KX_RIFF_ERR_INVALID_ARG);
  // An empty chunk detaches zero bytes.
  char id[5];
  TAMR_U32 size;
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(g.r, id, &size, nullptr), 0u);
  // Seeking to the end leaves nothing to detach. The call still succeeds and returns a handle,
  // which has to be released like any other.
  ASSERT_EQ(tts_kx_zmitriff_reader_Seek(g.r, 3, KX_RIFF_SEEK_CUR), 0u);
  ASSERT_EQ(tts_kx_zmitriff_reader_DetachChunkData(g.r, &h, &p), 0u);
  EXPECT_EQ(tts_kx_zmitriff_reader_ReleaseChunkData(h), 0u);
  while (tts_kx_zmitriff_reader_GetChunkDepth(g.r) > 0) tts_kx_zmitriff_reader_CloseChunk(g.r);
  // h still holds the handle released above, so the null afterwards shows that the failing call
  // clears it.
  EXPECT_EQ(tts_kx_zmitriff_reader_DetachChunkData(g.r, &h, &p), KX_RIFF_ERR_FAILED);
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(env.log.FindPublic(27013), nullptr);
  EXPECT_EQ(tts_kx_zmitriff_reader_ReleaseChunkData(nullptr), KX_RIFF_ERR_INVALID_ARG);
}

// ---- Fault sweeps ----

// Open, walk everything, search and detach: each step's failure must come
// back as an error, with nothing leaked.
TAMR_ERROR WalkAll(zmitriff_reader *r) {
  char id[5];
  TAMR_U32 size = 0;
  TAMR_ERROR rc = tts_kx_zmitriff_reader_FindChunk(r, "GRUP", KX_RIFF_FIND_FROM_FIRST, &size, nullptr);
  if (rc != 0) return rc;
  const void *data = nullptr;
  rc = tts_kx_zmitriff_reader_OpenChunk(r, id, &size, &data);
  if (rc != 0) return rc;
  zmitriff_chunkdata *h = nullptr;
  rc = tts_kx_zmitriff_reader_DetachChunkData(r, &h, &data);
  if (rc != 0) return rc;
  // From here on a handle exists, so an error of the search must not return before the release
  // below.
  rc = tts_kx_zmitriff_reader_FindChunk(r, "BBBB", KX_RIFF_FIND_NEXT_FIRST, &size, &data);
  TAMR_ERROR released = tts_kx_zmitriff_reader_ReleaseChunkData(h);
  return rc != 0 ? rc : released;
}

TEST(RiffReader, FaultSweepMemoryOpenAndWalk) {
  RiffWriter w("RIFF", "TEST");
  const std::string file = SampleFile(w);
  const long runs = kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    TestResource res(heap);
    TAMR_ERROR rc = res.Open();
    if (rc != 0) return rc;
    char type[5] = "";
    zmitriff_reader *r = nullptr;
    rc = tts_kx_zmitriff_reader_ObjOpenEx(res.Handle(), KX_RIFF_SOURCE_MEMORY, "m", file.data(),
                                          (TAMR_U32)file.size(), type, kV632, &r);
    // A failed open gives no reader, so returning at once leaves nothing to close. After a
    // successful open the reader is closed whatever WalkAll returned.
    if (rc != 0) return rc;
    rc = WalkAll(r);
    TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(r);
    return rc != 0 ? rc : closed;
  });
  EXPECT_GT(runs, 3);  // the open, the stack copies and the detach all allocate
}

TAMR_ERROR FileBody(TestHeap &heap, TestDataStreams &files, bool mapping) {
  TestDataClass dc(heap, files, mapping);
  if (dc.rc() != 0) return dc.rc();
  TestResource res(heap);
  TAMR_ERROR rc = res.Open();
  if (rc != 0) return rc;
  res.Record()->pDataClass = dc.Get();
  char type[5] = "TEST";
  zmitriff_reader *r = nullptr;
  rc = tts_kx_zmitriff_reader_ObjOpen(res.Handle(), KX_RIFF_SOURCE_FILE, "f", type, kV632, &r);
  if (rc != 0) return rc;
  rc = WalkAll(r);
  TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(r);
  return rc != 0 ? rc : closed;
}

TAMR_ERROR BrokerBody(TestHeap &heap, TestDataStreams &files) {
  TestDataClass dc(heap, files);
  if (dc.rc() != 0) return dc.rc();
  TestResource res(heap);
  TAMR_ERROR rc = res.Open();
  if (rc != 0) return rc;
  res.Record()->pDataClass = dc.Get();
  KxBrokerClass *cls = nullptr;
  rc = OpenBroker(res.Handle(), res.Record(), &cls);
  // From here on errors do not return early, because the broker class may be open even when the
  // broker object or the reader is not, and CloseBroker has to run.
  zmitriff_reader *r = nullptr;
  char type[5] = "TEST";
  if (rc == 0) rc = tts_kx_zmitriff_reader_ObjOpen(res.Handle(), KX_RIFF_SOURCE_BROKER, "f", type, kV632, &r);
  if (rc == 0) {
    rc = WalkAll(r);
    TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(r);
    if (rc == 0) rc = closed;
  }
  CloseBroker(res.Record(), cls);
  return rc;
}

TEST(RiffReader, FaultSweepBrokerOpenAndWalk) {
  RiffWriter w("RIFF", "TEST");
  const std::string file = SampleFile(w);
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    // New streams for each run keep the counts and open streams of one run out of the next. This
    // sweep fails heap requests; the second one below fails stream operations instead.
    TestDataStreams files;
    files.Add("f", file);
    return BrokerBody(heap, files);
  });
  TestDataStreams files;
  files.Add("f", file);
  kxtest::StreamFaultSweep(
      files, [&](TestHeap &heap, TestDataStreams &streams) { return BrokerBody(heap, streams); });
}

TEST(RiffReader, FaultSweepFileOpenAndWalk) {
  RiffWriter w("RIFF", "TEST");
  const std::string file = SampleFile(w);
  for (bool mapping : {false, true}) {
    kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
      TestDataStreams files;
      files.Add("f", file);
      return FileBody(heap, files, mapping);
    });
    TestDataStreams files;
    files.Add("f", file);
    const long runs =
        kxtest::StreamFaultSweep(files, [&](TestHeap &heap, TestDataStreams &streams) -> TAMR_ERROR {
          return FileBody(heap, streams, mapping);
        });
    EXPECT_GT(runs, 2);  // open, then maps (or reads) for headers, group and detached data
  }
}

// String-list rule files: the lines come back one by one from the "DSTR"
// chunk, tabs kept, the chunk written after the ones placed before it; a cut
// chunk leaves its last line without a terminator, which reads as bad data.
TEST(RiffReader, StringListFormsReadLineByLine) {
  kxtools::DstrBuilder b;
  b.lines = {"rules: 2", "# comment", "0_last-pos(p|u) --> x", "a-\xe7\x9a\x84\t12", "", "tail"};
  b.before = {{"XTRA", "abc"}};
  // The splitter drops the CR of a CR LF pair and keeps an empty line in the middle, but a final
  // line break does not add an empty entry.
  EXPECT_EQ(kxtools::DstrBuilder::SplitLines("a\r\nb\n\nc\n"), (std::vector<std::string>{"a", "b", "", "c"}));
  // A trim of 1 drops the last byte of the chunk data, the NUL after "tail".
  for (size_t trim : {0, 1}) {
    b.trim = trim;
    Env env;
    ReaderGuard g;
    ASSERT_EQ(env.OpenMem(b.Form(), &g.r, kV632, "SPDT"), 0u);
    TAMR_U32 size = 0;
    const void *data = nullptr;
    ASSERT_EQ(tts_kx_zmitriff_reader_FindChunk(g.r, "DSTR", KX_RIFF_FIND_FROM_FIRST, &size, &data), 0u);
    EXPECT_EQ(size, b.ChunkData().size());
    std::vector<std::string> got;
    TAMR_U32 offset = 0;
    TAMR_ERROR rc = 0;
    while (offset < size) {
      char line[64];
      // The length goes in as the buffer's capacity and comes back as the characters used with the
      // NUL, so it has to be set again for each line. Adding it moves to the next line, and an
      // empty line still advances by 1, so the loop ends.
      TAMR_U32 length = sizeof line;
      rc = tts_kx_zmitriff_reader_ReadStringZ(g.r, data, size, offset, line, &length);
      if (rc != 0) break;
      got.push_back(line);
      offset += length;
    }
    if (trim == 0) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(got, b.lines);
    } else {
      EXPECT_EQ(rc, KX_RIFF_ERR_DATA);
      EXPECT_EQ(got, std::vector<std::string>(b.lines.begin(), b.lines.end() - 1));
    }
  }
}

}  // namespace
