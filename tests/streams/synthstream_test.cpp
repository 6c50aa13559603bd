// Stream set: writers and readers by content type and position, versions,
// dropping and reclaiming, element streams of markers, direct access,
// Reset, the input-text log and fault sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/paramc.h"
#include "platform/zmitmap.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

using kxtest::TestHeap;
using kxtest::TestLog;
using kxtest::TestResource;

namespace {

constexpr const char *kText = "text/plain;charset=utf-8";
constexpr const char *kAudio = "audio/l16;rate=22050";
constexpr TAMR_U32 R = KX_SYNTHSTREAM_READ;
constexpr TAMR_U32 W = KX_SYNTHSTREAM_WRITE;
constexpr TAMR_U32 WK = KX_SYNTHSTREAM_WRITE_KEEPALL;

const ISynthStream *Table() {
  const ISynthStream *t = nullptr;
  EXPECT_EQ(tts_kx_synthstream_GetInterface(1, &t), 0u);
  return t;
}

MarkerT Marker(TAMR_U32 type, const char *str, TAMR_U32 pos = 0) {
  MarkerT m{};
  m.type = type;
  m.refPos = m.curPos = pos;
  m.arg.str = const_cast<char *>(str);
  return m;
}

// A set over a test resource with a log capturing everything (level 6).
class SynthStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(res_.OpenAll(&log_), 0u);
    ss_ = Table();
  }
  void TearDown() override { CloseSet(); }

  void Param(const char *name, TAMR_U32 v) { ASSERT_EQ(tts_kx_paramc_ParamSetUInt(res_.Paramc(), name, v), 0u); }
  void ParamStr(const char *name, const char *v) {
    ASSERT_EQ(tts_kx_paramc_ParamSetStr(res_.Paramc(), name, v), 0u);
  }
  // Small thresholds so that reclaiming shows with few bytes.
  void SmallThresholds() {
    Param("synthstreamminmemfree", 100);
    Param("synthstreamminmemmove", 50);
  }
  void OpenSet() { ASSERT_EQ(ss_->ObjOpen(KX_HSAFE{}, res_.Handle(), &set_), 0u); }
  void CloseSet() {
    if (set_.pHandleData != nullptr) {
      EXPECT_EQ(ss_->ObjClose(set_), 0u);
    }
    set_ = KX_HSAFE{};
  }

  TAMR_ERROR TryOpen(TAMR_U16 pos, const char *ct, TAMR_U32 mode, KX_HSAFE *h,
                     const ISynthStreamElem *elem = nullptr, TAMR_U16 module = 7) {
    EXPECT_EQ(ss_->SetPipelinePos(set_, pos), 0u);
    return ss_->StreamOpen(set_, module, ct, elem, mode, h);
  }
  KX_HSAFE Open(TAMR_U16 pos, const char *ct, TAMR_U32 mode, const ISynthStreamElem *elem = nullptr) {
    KX_HSAFE h{};
    EXPECT_EQ(TryOpen(pos, ct, mode, &h, elem), 0u) << ct << " at " << pos;
    return h;
  }
  void Put(KX_HSAFE w, const std::string &s) { EXPECT_EQ(ss_->Write(w, s.data(), (TAMR_U32)s.size()), 0u); }
  std::string Get(KX_HSAFE r, TAMR_U32 max = 1 << 20) {
    std::string out(max, '\0');
    TAMR_U32 n = 0;
    EXPECT_EQ(ss_->Read(r, out.data(), max, &n), 0u);
    out.resize(n);
    return out;
  }
  // The unread bytes through a direct read, consumed.
  std::string Drain(KX_HSAFE r) {
    void *p = nullptr;
    TAMR_U32 n = 0;
    EXPECT_EQ(ss_->ReadDirectStart(r, &p, &n), 0u);
    std::string out(static_cast<const char *>(p), n);
    EXPECT_EQ(ss_->ReadDirectEnd(r, n), 0u);
    return out;
  }
  TAMR_U32 Remaining(KX_HSAFE r, TAMR_U32 *eos = nullptr) {
    TAMR_U32 n = 99;
    EXPECT_EQ(ss_->GetRemaining(r, &n, eos), 0u);
    return n;
  }
  // Heap bytes held now beyond those held at MarkHeap(): with the streams
  // open and nothing else allocating, the size of the stream buffers.
  void MarkHeap() { heapMark_ = heap_.LiveBytes(); }
  size_t Held() const { return heap_.LiveBytes() - heapMark_; }

  TestHeap heap_;
  TestLog log_{6};
  TestResource res_{heap_};
  const ISynthStream *ss_ = nullptr;
  KX_HSAFE set_{};
  size_t heapMark_ = 0;
};

}  // namespace

TEST(SynthStreamInterface, VersionsAndSlots) {
  const ISynthStream *t = reinterpret_cast<const ISynthStream *>(1);
  EXPECT_EQ(tts_kx_synthstream_GetInterface(2, &t), KX_SYNTHSTREAM_ERR_NOT_SUPPORTED);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(KX_SYNTHSTREAM_ERR_NOT_SUPPORTED, 0x88f02001u);
  const ISynthStream *t0 = nullptr;
  ASSERT_EQ(tts_kx_synthstream_GetInterface(0, &t0), 0u);
  ASSERT_EQ(tts_kx_synthstream_GetInterface(1, &t), 0u);
  EXPECT_EQ(t0, t);
  EXPECT_EQ(t->pfReserved1, nullptr);
  EXPECT_EQ(t->pfReserved4, nullptr);
  EXPECT_EQ(t->pfReserved5, nullptr);
  EXPECT_NE(t->ObjOpen, nullptr);
  EXPECT_NE(t->SetRulRes, nullptr);
  // Slot positions as components index them.
  EXPECT_EQ(offsetof(ISynthStream, ObjOpen), 4 * sizeof(void *));
  EXPECT_EQ(offsetof(ISynthStream, SetPipelinePos), 7 * sizeof(void *));
  EXPECT_EQ(offsetof(ISynthStream, SetRulRes), 22 * sizeof(void *));
  EXPECT_EQ(t->GetMarkerTIElem(), &IElemMarkerT);
  EXPECT_EQ(t->GetIntMarkerTIElem(), &IElemIntMarkerT);
  EXPECT_EQ(IElemMarkerT.u16ElemSize, 32);
  EXPECT_EQ(IElemIntMarkerT.u16ElemSize, 64);
  // Null elements are no-ops.
  EXPECT_EQ(IElemMarkerT.pfCopyParts(nullptr, nullptr, nullptr), 1);
  IElemIntMarkerT.pfFreeParts(nullptr, nullptr);
}

TEST(SynthStreamInterface, ObjOpenArguments) {
  TestHeap heap;
  const ISynthStream *ss = Table();
  EXPECT_EQ(ss->ObjOpen(KX_HSAFE{}, KX_HSAFE{}, nullptr), KX_SYNTHSTREAM_ERR_NULL_ARG);
  KX_HSAFE set{};
  // The null resource has no heap.
  EXPECT_EQ(ss->ObjOpen(KX_HSAFE{}, KX_HSAFE{}, &set), KX_SYNTHSTREAM_ERR_NO_MEMORY);
  EXPECT_EQ(set.pHandleData, nullptr);
  int junk = 0;
  EXPECT_NE(ss->ObjClose(KX_HSAFE{&junk, 18398}), 0u);
  EXPECT_NE(ss->StreamClose(KX_HSAFE{&junk, 18397}), 0u);
  EXPECT_NE(ss->Reset(KX_HSAFE{nullptr, 18397}, 0), 0u);
}

TEST_F(SynthStreamTest, ReaderGetsLatestEarlierWriterOrOneOpenedFirstAtItsPosition) {
  OpenSet();
  KX_HSAFE r{};
  EXPECT_EQ(TryOpen(1, kText, R, &r), KX_SYNTHSTREAM_ERR_NO_WRITER);
  EXPECT_TRUE(log_.HasText("SYNTHSTREAM ObjOpen for read failed for text/plain;charset=utf-8 1, not found"));

  // Readers open before data flows, as in a pipeline.
  KX_HSAFE w1 = Open(1, kText, W);
  // A reader at the writer's position opened after it reads it.
  KX_HSAFE rSame = Open(1, kText, R);
  // A reader at position 3 opened before the writer at 3 reads version 0.
  KX_HSAFE rEarly = Open(3, kText, R);
  KX_HSAFE w3 = Open(3, kText, W);
  KX_HSAFE rLate = Open(3, kText, R);
  KX_HSAFE r2 = Open(2, kText, R);
  KX_HSAFE r9 = Open(9, kText, R);
  Put(w1, "one");
  Put(w3, "three");
  EXPECT_EQ(Get(rSame), "one");
  EXPECT_EQ(Get(rEarly), "one");
  EXPECT_EQ(Get(r2), "one");
  EXPECT_EQ(Get(rLate), "three");
  EXPECT_EQ(Get(r9), "three");
  // A reader stays on its version.
  Put(w1, "+");
  EXPECT_EQ(Get(rEarly), "+");
  EXPECT_EQ(Get(r9), "");

  // Before the only writer at its own position: nothing to read.
  KX_HSAFE wx{};
  EXPECT_EQ(TryOpen(5, "text/x-other", R, &r), KX_SYNTHSTREAM_ERR_NO_WRITER);
  wx = Open(5, "text/x-other", W);
  for (KX_HSAFE h : {w1, w3, rSame, rEarly, rLate, r2, r9, wx}) EXPECT_EQ(ss_->StreamClose(h), 0u);
}

TEST_F(SynthStreamTest, WriterCollisions) {
  OpenSet();
  KX_HSAFE w = Open(2, kText, W);
  KX_HSAFE w2{};
  EXPECT_EQ(TryOpen(2, kText, W, &w2), KX_SYNTHSTREAM_ERR_ALREADY_PRESENT);
  EXPECT_EQ(w2.pHandleData, nullptr);
  EXPECT_TRUE(log_.HasText("already present"));
  // The first writer keeps working.
  KX_HSAFE r = Open(3, kText, R);
  Put(w, "ok");
  EXPECT_EQ(Get(r), "ok");

  // A writer at 2 while version 0 stands at 3 (nothing at 1 or 2) takes
  // version 0 again and collides in the map.
  KX_HSAFE a = Open(3, kAudio, W);
  log_.Clear();
  EXPECT_EQ(TryOpen(2, kAudio, W, &w2), KX_ZMITMAP_ERR_DUPLICATE);
  const TestLog::Public *p = log_.FindPublic(KX_SYNTHSTREAM_MSG_NOT_ENTERED);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value("contentType"), kAudio);
  EXPECT_EQ(p->Value("version"), "0");
  // The stream at 3 is untouched.
  KX_HSAFE ra = Open(4, kAudio, R);
  Put(a, "pcm");
  EXPECT_EQ(Get(ra), "pcm");
  for (KX_HSAFE h : {w, r, a, ra}) EXPECT_EQ(ss_->StreamClose(h), 0u);
}

TEST_F(SynthStreamTest, ContentTypesAndOpenArguments) {
  OpenSet();
  KX_HSAFE w = Open(1, "TEXT/Plain;Charset=UTF-8", W);
  KX_HSAFE same = Open(2, kText, R);
  Put(w, "x");
  EXPECT_EQ(Get(same), "x");
  KX_HSAFE h{};
  // A blank after ';' names another stream.
  EXPECT_EQ(TryOpen(2, "text/plain; charset=utf-8", R, &h), KX_SYNTHSTREAM_ERR_NO_WRITER);

  const std::string ok127(127, 'a');
  const std::string long128(128, 'a');
  KX_HSAFE w127 = Open(1, ok127.c_str(), W);
  log_.Clear();
  struct Case {
    const char *ct;
    KX_HSAFE *out;
    TAMR_U32 mode;
    TAMR_U32 message;
  } cases[] = {
      {long128.c_str(), &h, W, KX_SYNTHSTREAM_MSG_INVALID_ARGS},
      {"", &h, W, KX_SYNTHSTREAM_MSG_INVALID_ARGS},
      {nullptr, &h, R, KX_SYNTHSTREAM_MSG_INVALID_ARGS},
      {kText, nullptr, R, KX_SYNTHSTREAM_MSG_INVALID_ARGS},
      {"text/y", &h, 3, KX_SYNTHSTREAM_MSG_INVALID_MODE},
  };
  for (const Case &c : cases) {
    log_.Clear();
    h = KX_HSAFE{&h, 1};
    EXPECT_EQ(TryOpen(2, c.ct, c.mode, c.out), KX_SYNTHSTREAM_ERR_INVALID_ARG) << (c.ct ? c.ct : "null");
    EXPECT_NE(log_.FindPublic(c.message), nullptr);
  }
  EXPECT_EQ(log_.FindPublic(KX_SYNTHSTREAM_MSG_INVALID_MODE)->Value("openMode"), "3");
  for (KX_HSAFE x : {w, same, w127}) EXPECT_EQ(ss_->StreamClose(x), 0u);
}

TEST_F(SynthStreamTest, VersionsCountUpInOpeningOrder) {
  OpenSet();
  std::vector<KX_HSAFE> hs;
  for (TAMR_U16 pos = 1; pos <= 3; ++pos) {
    hs.push_back(Open(pos, kText, W));
    Put(hs.back(), std::string(1, (char)('0' + pos)));
  }
  // ObjClose names every stream whose writer never closed, with its version.
  log_.Clear();
  CloseSet();
  std::vector<std::string> versions;
  for (const auto &p : log_.Publics())
    if (p.id == KX_SYNTHSTREAM_MSG_STILL_OPEN && p.Has("writer")) versions.push_back(p.Value("version"));
  EXPECT_EQ(versions, (std::vector<std::string>{"0", "1", "2"}));
  // Each open writer handle is reported once more, by its module.
  EXPECT_EQ(log_.CountPublic(KX_SYNTHSTREAM_MSG_STILL_OPEN), 6u);
}

TEST_F(SynthStreamTest, ObjCloseFreesHandlesLeftOpen) {
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  Put(w, "abc");
  ASSERT_EQ(ss_->StreamClose(w), 0u);
  Open(2, kText, R);
  Open(3, kText, R);
  log_.Clear();
  CloseSet();
  // Two readers; the writer closed properly.
  EXPECT_EQ(log_.CountPublic(KX_SYNTHSTREAM_MSG_STILL_OPEN), 2u);
  EXPECT_EQ(log_.FindPublic(KX_SYNTHSTREAM_MSG_STILL_OPEN)->Value("module"), "7");
}

TEST_F(SynthStreamTest, WriteWithoutReadersDropsWhenTheBufferMustGrow) {
  OpenSet();
  KX_HSAFE w = Open(1, kAudio, W);
  // Nothing allocated yet: the first plain write is dropped.
  Put(w, "lost");
  void *p = nullptr;
  ASSERT_EQ(ss_->WriteDirectStart(w, &p, 1024), 0u);  // never drops
  std::memset(p, 'a', 1024);
  ASSERT_EQ(ss_->WriteDirectEnd(w, 1024), 0u);
  // The buffer is full: dropped again.
  Put(w, "0123456789");
  TAMR_U32 pos = 0;
  EXPECT_EQ(ss_->GetPosition(w, &pos), 0u);
  EXPECT_EQ(pos, 4u + 1024u + 10u);
  KX_HSAFE r = Open(2, kAudio, R);
  EXPECT_EQ(ss_->GetPosition(r, &pos), 0u);
  EXPECT_EQ(pos, 0u);
  char buf[16];
  TAMR_U32 n = 5;
  log_.Clear();
  EXPECT_EQ(ss_->Read(r, buf, sizeof buf, &n), KX_SYNTHSTREAM_ERR_READ_POSITION);
  EXPECT_EQ(n, 0u);
  const TestLog::Public *m = log_.FindPublic(KX_SYNTHSTREAM_MSG_READ_BEFORE_BUFFER);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("readPosition"), "0");
  EXPECT_EQ(m->Value("bufferPosition"), "1038");
  void *d = &n;
  EXPECT_EQ(ss_->ReadDirectStart(r, &d, &n), KX_SYNTHSTREAM_ERR_READ_POSITION);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

TEST_F(SynthStreamTest, DataThatFitsIsKeptWithoutReaders) {
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  void *p = nullptr;
  ASSERT_EQ(ss_->WriteDirectStart(w, &p, 100), 0u);
  std::memcpy(p, "head", 4);
  ASSERT_EQ(ss_->WriteDirectEnd(w, 4), 0u);
  Put(w, "+tail");
  KX_HSAFE r = Open(2, kText, R);
  EXPECT_EQ(Get(r), "head+tail");
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

// A drop must not leave old bytes in the buffer under the new positions: a
// reader opening at the highest read position so far would take them for
// the data that follows.
TEST_F(SynthStreamTest, DroppedWriteNeverShowsOldBytesAsNewPositions) {
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  KX_HSAFE r = Open(2, kText, R);
  Put(w, std::string(1000, 'o'));
  EXPECT_EQ(Get(r, 990).size(), 990u);  // below the release threshold: kept
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  Put(w, std::string(100, 'n'));  // needs 1100 bytes of 1024, nobody reads
  KX_HSAFE late = Open(2, kText, R);
  char buf[64];
  TAMR_U32 n = 0;
  EXPECT_EQ(ss_->Read(late, buf, sizeof buf, &n), KX_SYNTHSTREAM_ERR_READ_POSITION);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ss_->StreamClose(late), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

TEST_F(SynthStreamTest, BuffersGrowExactlyAndAreGivenBackWhenRead) {
  SmallThresholds();
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  KX_HSAFE r = Open(2, kText, R);
  KX_HSAFE r2 = Open(2, kText, R);
  MarkHeap();
  std::string data;
  for (int i = 0; i < 1201; ++i) data += (char)('a' + i % 26);
  Put(w, data.substr(0, 300));
  EXPECT_EQ(Held(), 1024u);  // at least minMemAlloc
  Put(w, data.substr(300));
  EXPECT_EQ(Held(), 1201u);  // exactly what is needed, no doubling

  EXPECT_EQ(Get(r, 150), data.substr(0, 150));
  EXPECT_EQ(Held(), 1201u);  // r2 still needs everything
  // The lowest reader passes the release threshold: the rest moves to the
  // front and the buffer shrinks by the consumed amount.
  EXPECT_EQ(Get(r2, 200), data.substr(0, 200));
  EXPECT_EQ(Held(), 1051u);
  EXPECT_EQ(Get(r), data.substr(150));
  EXPECT_EQ(Held(), 1051u);  // 50 bytes consumed: below the threshold
  // Everything read by everybody: the buffer goes back to the heap.
  EXPECT_EQ(Get(r2), data.substr(200));
  EXPECT_EQ(Held(), 0u);
  // ReadDirectEnd with 0 is allowed and reclaims as well.
  Put(w, std::string(300, 'q'));
  EXPECT_EQ(Get(r, 300).size(), 300u);
  KX_HSAFE rx = r2;
  void *p = nullptr;
  TAMR_U32 n = 0;
  ASSERT_EQ(ss_->ReadDirectStart(rx, &p, &n), 0u);
  ASSERT_EQ(n, 300u);
  EXPECT_EQ(ss_->ReadDirectEnd(rx, 300), 0u);
  EXPECT_EQ(Held(), 1024u);  // its own direct read still shows the bytes
  ASSERT_EQ(ss_->ReadDirectStart(rx, &p, &n), 0u);
  EXPECT_EQ(ss_->ReadDirectEnd(rx, 0), 0u);
  EXPECT_EQ(Held(), 0u);
  for (KX_HSAFE h : {r, r2, w}) EXPECT_EQ(ss_->StreamClose(h), 0u);
}

TEST_F(SynthStreamTest, GrowingWriteReclaimsConsumedBytesFirst) {
  Param("synthstreamminmemmove", 50);
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  KX_HSAFE r = Open(2, kText, R);
  MarkHeap();
  Put(w, std::string(600, 'x') + std::string(424, 'y'));
  // 600 bytes consumed; below the default release threshold nothing moves.
  EXPECT_EQ(Get(r, 600), std::string(600, 'x'));
  EXPECT_EQ(Held(), 1024u);
  Put(w, std::string(500, 'z'));  // short by 500: the consumed bytes make room
  EXPECT_EQ(Held(), 1024u);
  // Consumed less than both the shortfall and minMemMove: the buffer grows.
  EXPECT_EQ(Get(r, 40), std::string(40, 'y'));
  Put(w, std::string(141, 'v'));  // short by 41
  EXPECT_EQ(Held(), 1065u);
  EXPECT_EQ(Drain(r), std::string(384, 'y') + std::string(500, 'z') + std::string(141, 'v'));
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

TEST_F(SynthStreamTest, KeepAllStreamKeepsEverything) {
  SmallThresholds();
  OpenSet();
  KX_HSAFE w = Open(0, kText, WK);
  Put(w, std::string(2000, 'k'));  // no reader: still kept
  KX_HSAFE r = Open(1, kText, R);
  EXPECT_EQ(Get(r).size(), 2000u);
  KX_HSAFE r2 = Open(1, kText, R);  // starts where the first reader is
  EXPECT_EQ(Remaining(r2), 0u);
  for (KX_HSAFE h : {w, r, r2}) EXPECT_EQ(ss_->StreamClose(h), 0u);
}

TEST_F(SynthStreamTest, MarkerStreamsOwnCopiesOfTheStrings) {
  SmallThresholds();
  OpenSet();
  KX_HSAFE w = Open(1, KX_CONTENT_TYPE_MARKERS, W);  // element interface by content type
  KX_HSAFE r = Open(2, KX_CONTENT_TYPE_MARKERS, R);
  std::string bookmark = "mark-1", voice = "anna";
  static char phoneme[] = "a:";
  std::vector<MarkerT> ms = {Marker(MARKER_INSERT_BOOKMARK, bookmark.data(), 1),
                             Marker(MARKER_PHONEME_WZP, phoneme, 2), Marker(MARKER_SET_VOICE, voice.data(), 3),
                             Marker(MARKER_SET_VOICE, nullptr, 4)};
  ms.push_back(Marker(MARKER_WORD, nullptr, 5));
  ms.back().arg.number = 0x1234;
  ASSERT_EQ(ss_->Write(w, ms.data(), (TAMR_U32)(ms.size() * sizeof(MarkerT))), 0u);
  // The writer's strings may go at once.
  bookmark.assign("XXXXXX");
  voice.assign("YYYY");

  void *p = nullptr;
  TAMR_U32 n = 0;
  ASSERT_EQ(ss_->ReadDirectStart(r, &p, &n), 0u);
  ASSERT_EQ(n, ms.size() * sizeof(MarkerT));
  auto *in = static_cast<MarkerT *>(p);
  EXPECT_STREQ(in[0].arg.str, "mark-1");
  EXPECT_TRUE(heap_.IsLive(in[0].arg.str));
  EXPECT_EQ(in[1].arg.str, phoneme);  // belongs to the phoneme map
  EXPECT_STREQ(in[2].arg.str, "anna");
  EXPECT_EQ(in[3].arg.str, nullptr);
  EXPECT_EQ(in[4].arg.number, 0x1234u);
  char *copy0 = in[0].arg.str, *copy2 = in[2].arg.str;
  ASSERT_EQ(ss_->ReadDirectEnd(r, n), 0u);
  // Still inside the open direct read: the strings stay.
  EXPECT_TRUE(heap_.IsLive(copy0));
  // A new direct read lets them go; the next reclaim frees them.
  ASSERT_EQ(ss_->ReadDirectStart(r, &p, &n), 0u);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(ss_->ReadDirectEnd(r, 0), 0u);
  EXPECT_FALSE(heap_.IsLive(copy0));
  EXPECT_FALSE(heap_.IsLive(copy2));
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

TEST_F(SynthStreamTest, WriteDirectEndCopiesTheCallersStringsInPlace) {
  OpenSet();
  KX_HSAFE w = Open(1, KX_CONTENT_TYPE_INT_MARKERS, W);
  KX_HSAFE r = Open(2, KX_CONTENT_TYPE_INT_MARKERS, R);
  KxHeap *heap = heap_.Engine();
  char *arg = static_cast<char *>(tts_kx_heap_Alloc(heap, 5));
  char *ext = static_cast<char *>(tts_kx_heap_Alloc(heap, 4));
  std::memcpy(arg, "en-US", 5);
  arg[4] = 0;  // "en-U"
  std::memcpy(ext, "ssm", 4);
  void *p = nullptr;
  ASSERT_EQ(ss_->WriteDirectStart(w, &p, 2 * sizeof(IntMarkerT)), 0u);
  auto *out = static_cast<IntMarkerT *>(p);
  EXPECT_EQ(out[0].type, 0u);  // zero-filled
  out[0].type = MARKER_SET_LANG;
  out[0].arg.str = arg;
  out[0].ext = ext;
  out[0].extValue = 1;
  ASSERT_EQ(ss_->WriteDirectEnd(w, sizeof(IntMarkerT)), 0u);
  tts_kx_heap_Free(heap, arg);  // the writer frees its own strings
  tts_kx_heap_Free(heap, ext);
  const auto *in = static_cast<const IntMarkerT *>(nullptr);
  TAMR_U32 n = 0;
  void *q = nullptr;
  ASSERT_EQ(ss_->ReadDirectStart(r, &q, &n), 0u);
  ASSERT_EQ(n, sizeof(IntMarkerT));
  in = static_cast<const IntMarkerT *>(q);
  EXPECT_STREQ(in->arg.str, "en-U");
  EXPECT_STREQ(in->ext, "ssm");
  EXPECT_EQ(ss_->ReadDirectEnd(r, n), 0u);
  // Closing and releasing frees the copies (the heap reports leaks).
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

TEST_F(SynthStreamTest, FailedCopyOfPartsLeavesTheStreamAsItWas) {
  OpenSet();
  KX_HSAFE w = Open(1, KX_CONTENT_TYPE_MARKERS, W);
  KX_HSAFE r = Open(2, KX_CONTENT_TYPE_MARKERS, R);
  MarkerT two[2] = {Marker(MARKER_INSERT_BOOKMARK, const_cast<char *>("a")),
                    Marker(MARKER_INSERT_BOOKMARK, const_cast<char *>("b"))};
  // Allocations: the buffer, the first string, the second string (fails).
  heap_.FailAt(3);
  EXPECT_EQ(ss_->Write(w, two, sizeof two), KX_SYNTHSTREAM_ERR_NO_MEMORY);
  heap_.FailAt(0);
  TAMR_U32 pos = 9;
  EXPECT_EQ(ss_->GetPosition(w, &pos), 0u);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(Remaining(r), 0u);
  ASSERT_EQ(ss_->Write(w, two, sizeof two), 0u);
  EXPECT_EQ(Remaining(r), 64u);
  // Element streams take whole elements only.
  EXPECT_EQ(ss_->Write(w, two, 40), KX_SYNTHSTREAM_ERR_INVALID_ARG);
  // Read of an element stream works but warns.
  log_.Clear();
  MarkerT copy{};
  TAMR_U32 n = 0;
  EXPECT_EQ(ss_->Read(r, &copy, sizeof copy, &n), 0u);
  EXPECT_EQ(n, 32u);
  EXPECT_NE(log_.FindPublic(KX_SYNTHSTREAM_MSG_READ_ON_ELEMENTS), nullptr);
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

// The data of an open direct read stays where the pointer shows it, while
// the reader consumes it piece by piece and the writer keeps writing, until
// the reader starts another direct read.
TEST_F(SynthStreamTest, OpenDirectReadStaysInPlace) {
  SmallThresholds();
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  KX_HSAFE r = Open(2, kText, R);
  std::string first;
  for (int i = 0; i < 300; ++i) first += (char)('A' + i % 50);
  Put(w, first);
  void *p = nullptr;
  TAMR_U32 n = 0;
  ASSERT_EQ(ss_->ReadDirectStart(r, &p, &n), 0u);
  ASSERT_EQ(n, 300u);
  const char *view = static_cast<const char *>(p);
  ASSERT_EQ(ss_->ReadDirectEnd(r, 200), 0u);  // past the release threshold
  Put(w, std::string(900, 's'));              // must grow
  ASSERT_EQ(ss_->ReadDirectEnd(r, 50), 0u);
  Put(w, std::string(2000, 't'));  // grows again
  EXPECT_EQ(std::string(view, 300), first);
  ASSERT_EQ(ss_->ReadDirectEnd(r, 50), 0u);
  EXPECT_EQ(std::string(view, 300), first);
  // The next direct read starts where the reader is.
  ASSERT_EQ(ss_->ReadDirectStart(r, &p, &n), 0u);
  ASSERT_EQ(n, 2900u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), n), std::string(900, 's') + std::string(2000, 't'));
  // Writer and reader taking turns: once warm, the buffers are reused and
  // nothing is allocated.
  long allocs = 0;
  for (int round = 0; round < 6; ++round) {
    if (round == 2) allocs = heap_.AllocCalls();
    ASSERT_EQ(ss_->ReadDirectEnd(r, n), 0u);
    const std::string chunk(2900, (char)('a' + round));
    Put(w, chunk);
    ASSERT_EQ(ss_->ReadDirectStart(r, &p, &n), 0u);
    ASSERT_EQ(std::string(static_cast<const char *>(p), n), chunk);
  }
  EXPECT_EQ(heap_.AllocCalls(), allocs);
  EXPECT_EQ(ss_->ReadDirectEnd(r, n), 0u);
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

TEST_F(SynthStreamTest, DirectWriteAndReadLimits) {
  OpenSet();
  KX_HSAFE w = Open(1, kAudio, W);
  KX_HSAFE r = Open(2, kAudio, R);
  void *p = &p;
  log_.Clear();
  EXPECT_EQ(ss_->WriteDirectStart(w, &p, 0), KX_SYNTHSTREAM_ERR_INVALID_ARG);
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(log_.FindPublic(KX_SYNTHSTREAM_MSG_INVALID_ARGS), nullptr);
  ASSERT_EQ(ss_->WriteDirectStart(w, &p, 8), 0u);
  std::memcpy(p, "abcdefgh", 8);
  // More than reserved is refused, even where the buffer has room.
  EXPECT_EQ(ss_->WriteDirectEnd(w, 9), KX_SYNTHSTREAM_ERR_INVALID_ARG);
  const TestLog::Public *m = log_.FindPublic(KX_SYNTHSTREAM_MSG_OVERWRITTEN);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("bytesAvailable"), "8");
  EXPECT_EQ(m->Value("bytesWritten"), "9");
  ASSERT_EQ(ss_->WriteDirectEnd(w, 6), 0u);
  EXPECT_EQ(ss_->WriteDirectEnd(w, 1), KX_SYNTHSTREAM_ERR_INVALID_ARG);  // reservation used up

  ASSERT_EQ(ss_->ReadDirectStart(r, &p, nullptr), KX_SYNTHSTREAM_ERR_INVALID_ARG);
  TAMR_U32 n = 0;
  ASSERT_EQ(ss_->ReadDirectStart(r, &p, &n), 0u);
  EXPECT_EQ(std::string(static_cast<char *>(p), n), "abcdef");
  log_.Clear();
  EXPECT_EQ(ss_->ReadDirectEnd(r, 7), KX_SYNTHSTREAM_ERR_INVALID_ARG);
  m = log_.FindPublic(KX_SYNTHSTREAM_MSG_OVERCONSUMED);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("bytesAvailable"), "6");
  EXPECT_EQ(m->Value("bytesRead"), "7");
  TAMR_U32 pos = 0;
  EXPECT_EQ(ss_->GetPosition(r, &pos), 0u);
  EXPECT_EQ(pos, 6u);  // moved to the end all the same
  EXPECT_EQ(ss_->ReadDirectEnd(r, 0), 0u);
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

TEST_F(SynthStreamTest, OperationsOnTheWrongKindOfHandle) {
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  KX_HSAFE r = Open(2, kText, R);
  char buf[4];
  void *p = nullptr;
  TAMR_U32 n = 7, eos = 0;
  struct Case {
    const char *name;
    TAMR_ERROR got;
    TAMR_U32 message;
  };
  log_.Clear();
  std::vector<Case> cases = {
      {"Write on reader", ss_->Write(r, "x", 1), KX_SYNTHSTREAM_MSG_WRITE_ON_READER},
      {"WriteDirectStart on reader", ss_->WriteDirectStart(r, &p, 1), KX_SYNTHSTREAM_MSG_WRITE_ON_READER},
      {"WriteDirectEnd on reader", ss_->WriteDirectEnd(r, 0), KX_SYNTHSTREAM_MSG_WRITE_ON_READER},
      {"WriteCopy into reader", ss_->WriteCopy(r, r, 1, &n), KX_SYNTHSTREAM_MSG_WRITE_ON_READER},
      {"Read on writer", ss_->Read(w, buf, 4, &n), KX_SYNTHSTREAM_MSG_READ_ON_WRITER},
      {"ReadDirectStart on writer", ss_->ReadDirectStart(w, &p, &n), KX_SYNTHSTREAM_MSG_READ_ON_WRITER},
      {"ReadDirectEnd on writer", ss_->ReadDirectEnd(w, 0), KX_SYNTHSTREAM_MSG_READ_ON_WRITER},
      {"Read null buffer", ss_->Read(r, nullptr, 4, &n), KX_SYNTHSTREAM_MSG_INVALID_ARGS},
      {"Read size 0", ss_->Read(r, buf, 0, &n), KX_SYNTHSTREAM_MSG_INVALID_ARGS},
      {"Read null count", ss_->Read(r, buf, 4, nullptr), KX_SYNTHSTREAM_MSG_INVALID_ARGS},
      {"GetPosition null", ss_->GetPosition(r, nullptr), KX_SYNTHSTREAM_MSG_INVALID_ARGS},
      {"GetRemaining null", ss_->GetRemaining(r, nullptr, &eos), KX_SYNTHSTREAM_MSG_INVALID_ARGS},
      {"WriteCopy maximum 0", ss_->WriteCopy(w, r, 0, &n), KX_SYNTHSTREAM_MSG_INVALID_ARGS},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.got, KX_SYNTHSTREAM_ERR_INVALID_ARG) << c.name;
    EXPECT_NE(log_.FindPublic(c.message), nullptr) << c.name;
  }
  const TestLog::Public *m = log_.FindPublic(KX_SYNTHSTREAM_MSG_WRITE_ON_READER);
  EXPECT_EQ(m->pairs.front(), (std::pair<std::string, std::string>{"function", "Write"}));
  EXPECT_EQ(m->Value("contentType"), kText);
  // Null data or size 0 for Write: a trace, no public message.
  log_.Clear();
  EXPECT_EQ(ss_->Write(w, nullptr, 3), KX_SYNTHSTREAM_ERR_INVALID_ARG);
  EXPECT_EQ(ss_->Write(w, "x", 0), KX_SYNTHSTREAM_ERR_INVALID_ARG);
  EXPECT_TRUE(log_.HasText("function=Write|module=7|contentType=text/plain;charset=utf-8|pBuf="));
  EXPECT_TRUE(log_.Publics().empty());
  // GetRemaining on a writer.
  n = 5;
  eos = 0;
  EXPECT_EQ(ss_->GetRemaining(w, &n, &eos), KX_SYNTHSTREAM_ERR_INVALID_ARG);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(eos, 1u);
  // Bad handles answer with the handle check's code.
  EXPECT_NE(ss_->Write(KX_HSAFE{w.pHandleData, 18397}, "x", 1), 0u);
  KX_HSAFE other{};
  EXPECT_NE(ss_->StreamOpen(w, 1, kText, nullptr, R, &other), 0u);  // a stream is no set
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

TEST_F(SynthStreamTest, RemainingAndEndOfStream) {
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  KX_HSAFE r = Open(2, kText, R);
  KX_HSAFE empty = Open(1, kAudio, W);
  KX_HSAFE re = Open(2, kAudio, R);
  Put(w, "hello");
  TAMR_U32 eos = 9;
  EXPECT_EQ(Remaining(r, &eos), 5u);
  EXPECT_EQ(eos, 0u);
  EXPECT_EQ(Remaining(r), 5u);  // the flag is optional
  ASSERT_EQ(ss_->StreamClose(w), 0u);
  ASSERT_EQ(ss_->StreamClose(empty), 0u);
  EXPECT_EQ(Remaining(r, &eos), 5u);
  EXPECT_EQ(eos, 1u);
  EXPECT_EQ(Get(r), "hello");  // readers drain after the writer's close
  EXPECT_EQ(Remaining(r, &eos), 0u);
  eos = 0;
  EXPECT_EQ(Remaining(re, &eos), 0u);
  EXPECT_EQ(eos, 1u);
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  EXPECT_EQ(ss_->StreamClose(re), 0u);
}

TEST_F(SynthStreamTest, WriteCopy) {
  OpenSet();
  KX_HSAFE src = Open(1, kText, W);
  KX_HSAFE in = Open(2, kText, R);
  KX_HSAFE dst = Open(2, "text/x-copy", W);
  KX_HSAFE out = Open(3, "text/x-copy", R);
  TAMR_U32 n = 9;
  EXPECT_EQ(ss_->WriteCopy(dst, in, 0xffffffff, &n), 0u);  // nothing available
  EXPECT_EQ(n, 0u);
  Put(src, "abcdef");
  EXPECT_EQ(ss_->WriteCopy(dst, in, 4, &n), 0u);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(Get(out), "abcd");
  EXPECT_EQ(ss_->WriteCopy(dst, in, 0xffffffff, &n), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Get(out), "ef");
  EXPECT_EQ(Remaining(in), 0u);
  // Markers copied between element streams carry their own strings.
  KX_HSAFE mw = Open(1, KX_CONTENT_TYPE_MARKERS, W);
  KX_HSAFE mr = Open(2, KX_CONTENT_TYPE_MARKERS, R);
  KX_HSAFE mw2 = Open(2, KX_CONTENT_TYPE_MARKERS, W);
  KX_HSAFE mr2 = Open(3, KX_CONTENT_TYPE_MARKERS, R);
  MarkerT m = Marker(MARKER_INSERT_AUDIO, const_cast<char *>("ding.wav"));
  ASSERT_EQ(ss_->Write(mw, &m, sizeof m), 0u);
  EXPECT_EQ(ss_->WriteCopy(mw2, mr, 1000, &n), 0u);
  EXPECT_EQ(n, 32u);
  void *p = nullptr;
  ASSERT_EQ(ss_->ReadDirectStart(mr2, &p, &n), 0u);
  ASSERT_EQ(n, 32u);
  EXPECT_STREQ(static_cast<MarkerT *>(p)->arg.str, "ding.wav");
  for (KX_HSAFE h : {src, in, dst, out, mw, mr, mw2, mr2}) EXPECT_EQ(ss_->StreamClose(h), 0u);
}

TEST_F(SynthStreamTest, ResetDropsUnheldStreamsFromThePosition) {
  OpenSet();
  KX_HSAFE in = Open(0, kText, WK);
  Put(in, "input");
  ASSERT_EQ(ss_->StreamClose(in), 0u);
  KX_HSAFE a = Open(1, "text/x-a", W);
  ASSERT_EQ(ss_->StreamClose(a), 0u);
  KX_HSAFE b = Open(2, "text/x-b", W);
  ASSERT_EQ(ss_->StreamClose(b), 0u);
  KX_HSAFE held = Open(3, "text/x-c", W);  // still open: kept
  log_.Clear();
  ASSERT_EQ(ss_->Reset(set_, 2), 0u);
  EXPECT_TRUE(log_.HasText("Clear stream text/x-b 0"));
  EXPECT_TRUE(log_.HasText("Keep stream text/x-a 0"));
  EXPECT_TRUE(log_.HasText("Keep stream text/x-c 0"));
  KX_HSAFE r{};
  EXPECT_EQ(TryOpen(3, "text/x-b", R, &r), KX_SYNTHSTREAM_ERR_NO_WRITER);
  r = Open(3, "text/x-a", R);
  EXPECT_EQ(ss_->StreamClose(r), 0u);
  b = Open(2, "text/x-b", W);  // the position is free again
  EXPECT_EQ(ss_->StreamClose(b), 0u);
  EXPECT_EQ(ss_->StreamClose(held), 0u);
  // From position 0 every stream that no handle holds goes, the input too.
  ASSERT_EQ(ss_->Reset(set_, 0), 0u);
  EXPECT_EQ(TryOpen(1, kText, R, &r), KX_SYNTHSTREAM_ERR_NO_WRITER);
  EXPECT_EQ(TryOpen(1, "text/x-c", R, &r), KX_SYNTHSTREAM_ERR_NO_WRITER);
  ASSERT_EQ(ss_->Reset(set_, 0), 0u);  // an empty set is fine
}

TEST_F(SynthStreamTest, ResetInNestedModeRewindsEveryStream) {
  ParamStr("clcpppipelinemode", "yes");
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  KX_HSAFE r = Open(2, kText, R);
  KX_HSAFE mw = Open(1, KX_CONTENT_TYPE_MARKERS, W);
  KX_HSAFE mr = Open(2, KX_CONTENT_TYPE_MARKERS, R);
  Put(w, "first pass");
  MarkerT m = Marker(MARKER_INSERT_BOOKMARK, const_cast<char *>("b1"));
  ASSERT_EQ(ss_->Write(mw, &m, sizeof m), 0u);
  void *p = nullptr;
  TAMR_U32 n = 0;
  ASSERT_EQ(ss_->ReadDirectStart(mr, &p, &n), 0u);
  char *copy = static_cast<MarkerT *>(p)->arg.str;
  EXPECT_EQ(Get(r), "first pass");
  ASSERT_EQ(ss_->Reset(set_, 0), 0u);
  EXPECT_FALSE(heap_.IsLive(copy));  // the rewound markers' strings are freed
  TAMR_U32 pos = 9;
  EXPECT_EQ(ss_->GetPosition(r, &pos), 0u);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(ss_->GetPosition(w, &pos), 0u);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(Remaining(mr), 0u);
  Put(w, "second");
  EXPECT_EQ(Get(r), "second");
  for (KX_HSAFE h : {w, r, mw, mr}) EXPECT_EQ(ss_->StreamClose(h), 0u);
  // Nothing is removed in this mode.
  ASSERT_EQ(ss_->Reset(set_, 0), 0u);
  KX_HSAFE again{};
  EXPECT_EQ(TryOpen(1, kText, W, &again), KX_SYNTHSTREAM_ERR_ALREADY_PRESENT);
}

TEST_F(SynthStreamTest, StreamsLiveAsLongAsAHandle) {
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  KX_HSAFE r = Open(2, kText, R);
  Put(w, "tail");
  ASSERT_EQ(ss_->StreamClose(w), 0u);
  ASSERT_EQ(ss_->Reset(set_, 0), 0u);  // held by the reader: kept
  EXPECT_EQ(Get(r), "tail");
  EXPECT_EQ(ss_->StreamClose(r), 0u);
}

TEST(SynthStreamRulRes, PrintableCopyInTheInputTextLog) {
  TestHeap heap;
  TestLog log(1);
  log.SetBinaryResult("42");
  TestResource res(heap);
  ASSERT_EQ(res.OpenAll(&log), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(res.Paramc(), "loginputtext", 1), 0u);
  const ISynthStream *ss = Table();
  KX_HSAFE set{};
  ASSERT_EQ(ss->ObjOpen(KX_HSAFE{}, res.Handle(), &set), 0u);
  KX_HSAFE w{};
  ASSERT_EQ(ss->StreamOpen(set, 192, kText, nullptr, W, &w), 0u);
  ASSERT_EQ(ss->Write(w, "Hi.", 3), 0u);
  const char raw[] = {'a', '\t', 'b', 27, 1, 'c', 13};
  ASSERT_EQ(ss->SetRulRes(w, "old", 3), 0u);
  ASSERT_EQ(ss->SetRulRes(w, raw, sizeof raw), 0u);
  EXPECT_EQ(ss->SetRulRes(w, nullptr, 2), KX_SYNTHSTREAM_ERR_INVALID_ARG);
  ASSERT_EQ(ss->StreamClose(w), 0u);
  // Only the first input text is logged.
  ASSERT_EQ(ss->SetPipelinePos(set, 1), 0u);
  ASSERT_EQ(ss->StreamOpen(set, 192, "text/html", nullptr, W, &w), 0u);
  ASSERT_EQ(ss->StreamClose(w), 0u);
  ASSERT_EQ(ss->ObjClose(set), 0u);

  std::vector<const TestLog::Binary *> bins;
  for (const auto &b : log.Binaries())
    if (b.text2 == "input text") bins.push_back(&b);
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins[0]->text1, kText);
  EXPECT_EQ(bins[0]->data, "Hi.");
  ASSERT_EQ(log.Events().size(), 2u);
  EXPECT_EQ(log.Events()[0].id, 17u);
  EXPECT_EQ(log.Events()[0].pairs, (TestLog::Pairs{{"MIME", "text/plain"}, {"TXID", "42"}, {"TXSZ", "3"}}));
  EXPECT_EQ(log.Events()[1].id, 20u);
  EXPECT_EQ(log.Events()[1].pairs, (TestLog::Pairs{{"TXID", "42"}, {"P_TEXT", "a\\tb<ESC><SPC>c\\r"}}));
}

TEST(SynthStreamRulRes, InputLogOfMarkupAndWithoutTextId) {
  TestHeap heap;
  TestLog log(1);
  TestResource res(heap);
  ASSERT_EQ(res.OpenAll(&log), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(res.Paramc(), "loginputtext", 1), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(res.Paramc(), "ssmldocumentencoding", "utf-8"), 0u);
  const ISynthStream *ss = Table();
  KX_HSAFE set{};
  ASSERT_EQ(ss->ObjOpen(KX_HSAFE{}, res.Handle(), &set), 0u);
  KX_HSAFE w{};
  ASSERT_EQ(ss->StreamOpen(set, 192, "Application/Synthesis+SSML", nullptr, W, &w), 0u);
  ASSERT_EQ(ss->Write(w, "<speak/>", 8), 0u);  // no reader, yet kept for the log
  ASSERT_EQ(ss->StreamClose(w), 0u);
  ASSERT_EQ(ss->Reset(set, 0), 0u);
  ASSERT_EQ(log.Binaries().size(), 1u);
  EXPECT_EQ(log.Binaries()[0].text1, "application/synthesis+ssml;charset=utf-8");
  EXPECT_EQ(log.Binaries()[0].data, "<speak/>");
  ASSERT_EQ(log.Events().size(), 1u);
  EXPECT_EQ(log.Events()[0].pairs,
            (TestLog::Pairs{{"MIME", "application/synthesis+ssml"}, {"TXSZ", "8"}}));
  ASSERT_EQ(ss->ObjClose(set), 0u);
}

TEST_F(SynthStreamTest, WriteTraceAboveLevelFive) {
  OpenSet();
  KX_HSAFE w = Open(1, kText, W);
  log_.Clear();
  Put(w, "abc");
  EXPECT_TRUE(log_.HasText(
      "writerID=7, szContentType=text/plain;charset=utf-8, pipelinePos=1, refCount=2, writePos=0, bufPos=0, eos=0, "
      "writing 3 bytes [abc]"));
  ASSERT_FALSE(log_.Binaries().empty());
  EXPECT_EQ(log_.Binaries()[0].id, 99u);
  EXPECT_EQ(log_.Binaries()[0].text1, "7");
  EXPECT_EQ(log_.Binaries()[0].data, "abc");
  EXPECT_TRUE(log_.HasText("SYNTHSTREAM Write : Begin (7, "));
  EXPECT_EQ(ss_->StreamClose(w), 0u);
}

// ---- fault sweeps ----

namespace {

// One synthesis-like sequence: set, input, a marker writer and reader, plain
// and direct writes, direct reads, Reset and close. Returns the first error.
TAMR_ERROR RunStreams(TestHeap &heap, bool withLog) {
  TestLog log(4);
  TestResource res(heap);
  TAMR_ERROR e = withLog ? res.OpenAll(&log) : res.Open();
  if (e == 0 && !withLog) e = res.OpenParamc();
  if (e != 0) return e;
  const ISynthStream *ss = Table();
  KX_HSAFE set{};
  e = ss->ObjOpen(KX_HSAFE{}, res.Handle(), &set);
  if (e != 0) return e;
  KX_HSAFE in{}, inR{}, mw{}, mr{}, aw{}, ar{};
  auto run = [&]() -> TAMR_ERROR {
    TAMR_ERROR x = ss->StreamOpen(set, 192, kText, nullptr, WK, &in);
    if (x == 0) x = ss->Write(in, "Hello world.", 12);
    if (x == 0) x = ss->SetRulRes(in, "Hello\tworld.", 12);
    if (x == 0) x = ss->SetPipelinePos(set, 1);
    if (x == 0) x = ss->StreamOpen(set, 1, kText, nullptr, R, &inR);
    if (x == 0) x = ss->StreamOpen(set, 1, KX_CONTENT_TYPE_MARKERS, nullptr, W, &mw);
    if (x == 0) x = ss->StreamOpen(set, 1, kAudio, nullptr, W, &aw);
    if (x == 0) x = ss->SetPipelinePos(set, 2);
    if (x == 0) x = ss->StreamOpen(set, 2, KX_CONTENT_TYPE_MARKERS, nullptr, R, &mr);
    if (x == 0) x = ss->StreamOpen(set, 2, kAudio, nullptr, R, &ar);
    MarkerT ms[3] = {Marker(MARKER_INSERT_BOOKMARK, const_cast<char *>("bm")), Marker(MARKER_WORD, nullptr),
                     Marker(MARKER_SET_VOICE, const_cast<char *>("v"))};
    if (x == 0) x = ss->Write(mw, ms, sizeof ms);
    void *p = nullptr;
    if (x == 0) x = ss->WriteDirectStart(mw, &p, 2 * sizeof(MarkerT));
    if (x == 0) {
      std::memcpy(p, ms, 2 * sizeof(MarkerT));
      x = ss->WriteDirectEnd(mw, 2 * sizeof(MarkerT));
    }
    std::vector<char> pcm(3000, 5);
    if (x == 0) x = ss->Write(aw, pcm.data(), (TAMR_U32)pcm.size());
    TAMR_U32 n = 0;
    if (x == 0) x = ss->ReadDirectStart(mr, &p, &n);
    if (x == 0) x = ss->ReadDirectEnd(mr, n);
    if (x == 0) x = ss->ReadDirectStart(ar, &p, &n);
    if (x == 0) x = ss->ReadDirectEnd(ar, n / 2);
    if (x == 0) x = ss->Write(aw, pcm.data(), (TAMR_U32)pcm.size());
    char buf[64];
    if (x == 0) x = ss->Read(inR, buf, sizeof buf, &n);
    return x;
  };
  e = run();
  for (KX_HSAFE *h : {&in, &inR, &mw, &mr, &aw, &ar})
    if (h->pHandleData != nullptr) ss->StreamClose(*h);
  const TAMR_ERROR re = ss->Reset(set, 0);
  if (e == 0) e = re;
  const TAMR_ERROR ce = ss->ObjClose(set);
  return e != 0 ? e : ce;
}

}  // namespace

TEST(SynthStreamFaults, OpenAndWritesWithoutLog) {
  kxtest::FaultSweep([](TestHeap &heap) { return RunStreams(heap, false); });
}

// With a log the public messages and traces allocate too and their failures
// are not reported: success after a failed allocation is allowed, leaks and
// crashes are not.
TEST(SynthStreamFaults, OpenAndWritesWithLog) {
  kxtest::FaultSweep([](TestHeap &heap) { return RunStreams(heap, true); }, 100000, true);
}

TEST(SynthStreamFaults, GrowthOfAPinnedBuffer) {
  // The growth that must keep an open direct read's buffer alive.
  kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    TestResource res(heap);
    TAMR_ERROR e = res.Open();
    if (e != 0) return e;
    const ISynthStream *ss = Table();
    KX_HSAFE set{}, w{}, r{};
    e = ss->ObjOpen(KX_HSAFE{}, res.Handle(), &set);
    if (e != 0) return e;
    e = ss->StreamOpen(set, 1, kText, nullptr, W, &w);
    if (e == 0) e = ss->StreamOpen(set, 1, kText, nullptr, R, &r);
    std::string big(1500, 'b');
    void *p = nullptr;
    TAMR_U32 n = 0;
    if (e == 0) e = ss->Write(w, "start", 5);
    if (e == 0) e = ss->ReadDirectStart(r, &p, &n);
    if (e == 0) e = ss->Write(w, big.data(), (TAMR_U32)big.size());
    if (e == 0 && std::memcmp(p, "start", 5) != 0) e = 1;
    if (w.pHandleData) ss->StreamClose(w);
    if (r.pHandleData) ss->StreamClose(r);
    const TAMR_ERROR ce = ss->ObjClose(set);
    return e != 0 ? e : ce;
  });
}
