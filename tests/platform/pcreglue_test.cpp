// Tests of the engine PCRE handle: the frame pool, compile and match through
// the handle (heap, bounds, per-call callouts), result mapping and the check
// of stored compiled patterns.
#include "platform/pcreglue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/log.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "test_heap.h"
#include "test_log.h"
#include "tools/pcre_compile.h"

namespace {

using kxtest::TestHeap;
using kxtest::TestLog;

// A resource record over a test heap whose log delivers to a TestLog.
class PcreEnv {
 public:
  explicit PcreEnv(TestHeap &heap) : heap_(heap), log_(4) {}
  // Teardown runs in the reverse of Open, and each step checks its own pointer, so an Open that
  // stopped halfway is unwound just as far as it got. The subscriber goes before the log it is
  // attached to, and the resource goes last because the rest was opened from it.
  ~PcreEnv() {
    if (handle.pHandleData != nullptr) {
      EXPECT_EQ(tts_kx_tamrek_pcre_ObjClose(handle), 0u);
    }
    if (logObj_ != nullptr) {
      tts_kx_log_SubscriberRemove(logObj_, log_.Object(), TestLog::Subscriber());
      EXPECT_EQ(tts_kx_log_ObjClose(logObj_), 0u);
    }
    if (logClass_ != nullptr) {
      EXPECT_EQ(tts_kx_log_ClassClose(logClass_), 0u);
    }
    if (rsrc_.pHandleData != nullptr) {
      EXPECT_EQ(tts_kx_rsrc_Close(rsrc_), 0u);
    }
  }
  // Resource record, log and an open handle (pool not set up).
  TAMR_ERROR Open() {
    // Each step runs only if the one before it succeeded, and the first error is returned as it
    // is. Nothing is undone here, because the destructor does that from the members already filled
    // in.
    TAMR_ERROR e = tts_kx_rsrc_Open(heap_.Engine(), nullptr, nullptr, nullptr, &rsrc_);
    if (e == 0) e = tts_kx_log_ClassOpen(rsrc_, nullptr, &logClass_);
    if (e == 0) e = tts_kx_log_ObjOpen(logClass_, &logObj_);
    if (e == 0) e = tts_kx_log_SubscriberAdd(logObj_, log_.Object(), TestLog::Subscriber());
    if (e != 0) return e;
    RsrcRecord *rec = nullptr;
    tts_kx_InitRsrcFunction(rsrc_, &rec);
    // The log goes into the record before the handle is opened from that record, which is how the
    // pool's messages come to reach log_.
    rec->pLog = logObj_;
    return tts_kx_tamrek_pcre_ObjOpen(rsrc_, &handle);
  }
  // Gives the raw record behind the handle so that tests can look at pool fields. It is null until
  // Open has succeeded.
  KxPcre *pool() const { return static_cast<KxPcre *>(handle.pHandleData); }
  KxHeap *engineHeap() { return heap_.Engine(); }
  KX_HRESOURCE resource() const { return rsrc_; }
  TestLog &log() { return log_; }

  // Starts out zeroed, which is how the destructor tells that no handle was opened.
  KX_HPCRE handle{};

 private:
  // Held by reference, so the heap must outlive this object. The tests declare the heap first for
  // that reason.
  TestHeap &heap_;
  TestLog log_;
  KX_HRESOURCE rsrc_{};
  KxLogClass *logClass_ = nullptr;
  KxLog *logObj_ = nullptr;
};

using UsagePairT = std::pair<TAMR_U16, TAMR_U16>;
UsagePairT UsagePair(TAMR_U16 blocks, TAMR_U16 frames) { return {blocks, frames}; }

UsagePairT Usage(KX_HPCRE h) {
  // No test expects 99, so an output that the call left unwritten shows up as a mismatch.
  TAMR_U16 blocks = 99, frames = 99;
  EXPECT_EQ(tts_kx_tamrek_pcre_GetMemUsage(h, &blocks, &frames), 0u);
  return {blocks, frames};
}

// A compiled pattern freed through the engine heap it came from.
struct Compiled {
  // Borrowed, not owned: the heap must still exist when this object is destroyed.
  KxHeap *heap;
  pcre *code;
  ~Compiled() { tts_kx_heap_Free(heap, code); }
};

// A failed compile is recorded with the compiler's own text, but the test goes on, with a holder
// whose code is null.
std::unique_ptr<Compiled> Compile(PcreEnv &env, const char *pattern, int options = PCRE_UTF8) {
  const char *text = nullptr;
  int offset = -1;
  pcre *code = tts_kx_tamrek_pcre_compile(env.handle, pattern, options, &text, &offset, nullptr);
  EXPECT_NE(code, nullptr) << pattern << ": " << (text ? text : "");
  return std::unique_ptr<Compiled>(new Compiled{env.engineHeap(), code});
}

TEST(PcreGlue, ErrorMapping) {
  // Some results share a code, such as -1 with -7 and -4 with -5. Everything outside -1 to -16 in
  // the table falls to 0x8a503e67, including 0 and 1, which are successful match results, so a
  // caller must test for success before mapping.
  const std::pair<int, TAMR_ERROR> rows[] = {
      {-1, 0x8a502014},  {-2, 0x8a50210d},  {-3, 0x8a502007},  {-4, 0x8a503e66},  {-5, 0x8a503e66},
      {-6, 0x8a50200a},  {-7, 0x8a502014},  {-8, 0x8a503e60},  {-9, 0x8a503e61},  {-10, 0x8a502105},
      {-11, 0x8a503e65}, {-12, 0x8a503e62}, {-13, 0x8a503e63}, {-14, 0x8a503e64}, {-15, 0x8a502007},
      {-16, 0x8a502008}, {0, 0x8a503e67},   {1, 0x8a503e67},   {-17, 0x8a503e67}, {-21, 0x8a503e67},
  };
  for (auto [rc, code] : rows) EXPECT_EQ(tts_kx_tamrek_pcre_ErrorToWzError(rc), code) << rc;
}

TEST(PcreGlue, OpenAndBadHandles) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  EXPECT_EQ(env.handle.u32Check, KX_PCRE_CHECK);
  // The frame size is set by opening alone, while blocks first appear with Init.
  EXPECT_EQ(env.pool()->frameSize, 416);
  EXPECT_EQ(env.pool()->numBlocks, 0);

  EXPECT_EQ(tts_kx_tamrek_pcre_ObjOpen(env.resource(), nullptr), 0x8a502007u);
  // The handle starts with a non-null pointer and a non-zero check value, so the comparison below
  // proves that a failed open resets it to the null handle. Its own address also serves as the
  // pointer of a resource whose check value is wrong.
  KX_HPCRE h{reinterpret_cast<void *>(1), 5};
  EXPECT_EQ(tts_kx_tamrek_pcre_ObjOpen(KX_HRESOURCE{&h, 1234}, &h), KX_RSRC_ERR_INVALID_HANDLE);
  EXPECT_TRUE(tts_kx_safeh_HandlesEqual(h, tts_kx_safeh_GetNullHandle()));
  // The null resource has no heap: the handle cannot be allocated.
  EXPECT_EQ(tts_kx_tamrek_pcre_ObjOpen(tts_kx_safeh_GetNullHandle(), &h), 0x8a50200au);
  EXPECT_EQ(h.pHandleData, nullptr);

  // One handle has the right pointer with a wrong check value, the other a null pointer with the
  // right value, so each half of the validation is tested alone.
  const KX_HPCRE bad[] = {{env.pool(), KX_PCRE_CHECK + 1}, {nullptr, KX_PCRE_CHECK}};
  for (const KX_HPCRE &b : bad) {
    TAMR_U16 x, y;
    EXPECT_EQ(tts_kx_tamrek_pcre_Init(b, 2, 2), KX_SAFEH_ERR_INVALID_HANDLE);
    EXPECT_EQ(tts_kx_tamrek_pcre_DeInit(b), KX_SAFEH_ERR_INVALID_HANDLE);
    EXPECT_EQ(tts_kx_tamrek_pcre_GetMemUsage(b, &x, &y), KX_SAFEH_ERR_INVALID_HANDLE);
    EXPECT_EQ(tts_kx_tamrek_pcre_ObjClose(b), KX_SAFEH_ERR_INVALID_HANDLE);
    const char *text = nullptr;
    int offset = -1;
    EXPECT_EQ(tts_kx_tamrek_pcre_compile(b, "a", 0, &text, &offset, nullptr), nullptr);
    // Even when the handle is refused, the error text and offset are filled in, so a caller can
    // print them without a special case.
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(offset, 0);
    int ov[3];
    // The match calls return plain integers in PCRE's style, so a bad handle is reported as -16,
    // which the error mapping turns into 0x8a502008.
    EXPECT_EQ(tts_kx_tamrek_pcre_exec(b, nullptr, nullptr, "a", 1, 0, 0, ov, 3), -16);
    EXPECT_EQ(tts_kx_tamrek_pcre_exec2(b, nullptr, nullptr, "a", 1, 0, 0, ov, 3, nullptr), -16);
  }
}

TEST(PcreGlue, InitArgumentsAndRepeatedSetUp) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  // Zero blocks, zero frames and 256 frames are refused before anything is allocated; 255 frames,
  // used below, is the largest accepted count.
  EXPECT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 0, 10), 0x8a502007u);
  EXPECT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 10, 0), 0x8a502007u);
  EXPECT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 10, 256), 0x8a502007u);
  EXPECT_EQ(env.pool()->numBlocks, 0);

  // Counted with the handle open but no pool, so it is the level that DeInit has to return to.
  size_t before = heap.LiveBlocks();
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 10, 255), 0u);
  const KxPcre &p = *env.pool();
  EXPECT_EQ(p.numBlocks, 1);
  EXPECT_EQ(p.maxBlocks, 10);
  EXPECT_EQ(p.numFramesInBlock, 255);
  // A block is one byte longer than its frames: 416 * 255 + 1 = 106081 bytes.
  EXPECT_EQ(p.blocks[0].capacity, 416u * 255 + 1);
  // The block table has one entry more than maxBlocks, here 11 for 10.
  EXPECT_EQ(heap.SizeOf(p.blocks), sizeof(KxPcreBlock) * 11);
  for (TAMR_U32 i = 0; i < p.blocks[0].capacity; ++i) ASSERT_EQ(p.blocks[0].frames[i], 0) << i;

  // Setting up again releases the old pool first; DeInit frees everything.
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 3, 4), 0u);
  EXPECT_EQ(env.pool()->maxBlocks, 3);
  EXPECT_EQ(tts_kx_tamrek_pcre_DeInit(env.handle), 0u);
  EXPECT_EQ(heap.LiveBlocks(), before);
  EXPECT_EQ(Usage(env.handle), UsagePair(0, 0));
  // Tearing down a pool that is already gone succeeds and is not an error.
  EXPECT_EQ(tts_kx_tamrek_pcre_DeInit(env.handle), 0u);

  // Closing with the pool still set up frees it too.
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 3, 4), 0u);
}

TEST(PcreGlue, EveryFailedAllocationOfOpenAndInitIsCleanedUp) {
  // The body returns the first error it meets, and it must release whatever it opened on every
  // path, since any of the allocations may be the one that fails.
  kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    KX_HRESOURCE r{};
    TAMR_ERROR e = tts_kx_rsrc_Open(heap.Engine(), nullptr, nullptr, nullptr, &r);
    if (e != 0) return e;
    KX_HPCRE h{};
    e = tts_kx_tamrek_pcre_ObjOpen(r, &h);
    if (e == 0) {
      e = tts_kx_tamrek_pcre_Init(h, 4, 8);
      if (e != 0) {
        EXPECT_EQ(e, 0x8a50200au);
        // An Init that runs out of memory must leave the pool unset, not half built.
        EXPECT_EQ(static_cast<KxPcre *>(h.pHandleData)->numBlocks, 0);
      }
      // The handle is closed even if Init failed, because opening it had succeeded. The resource
      // it came from is closed after it.
      tts_kx_tamrek_pcre_ObjClose(h);
    } else {
      EXPECT_EQ(e, 0x8a50200au);
    }
    tts_kx_rsrc_Close(r);
    return e;
  });
}

TEST(PcreGlue, PoolWithTwoBlocksHoldsOneBlock) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  // The usable number of blocks is maxBlocks - 1, so this pool holds one block of three frames and
  // refuses the fourth frame.
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 2, 3), 0u);
  KxPcre *p = env.pool();
  void *frames[3];
  // The byte passed in is a tag stored with the frame; ReleaseFrame hands it back.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(tts_kx_tamrek_pcre_GetFrame(p, (uint8_t)i, &frames[i]), 0u);
  EXPECT_EQ(static_cast<char *>(frames[1]) - static_cast<char *>(frames[0]), 416);
  EXPECT_EQ(static_cast<char *>(frames[2]) - static_cast<char *>(frames[1]), 416);

  // Pointing the variable at itself makes it non-null, so the check below shows that a refused
  // request clears the output.
  void *extra = &extra;
  // Clearing first ensures that the message found below comes from the refused request.
  env.log().Clear();
  EXPECT_EQ(tts_kx_tamrek_pcre_GetFrame(p, 9, &extra), 0x8a502000u);
  EXPECT_EQ(extra, nullptr);
  const TestLog::Public *msg = env.log().FindPublic(KX_PCRE_MSG_POOL_EXHAUSTED);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->module, "PCRE");
  EXPECT_EQ(msg->Value("maxBlocks"), "2");
  // The leading space belongs to the key. Without it the lookup would ask for a different name.
  EXPECT_EQ(msg->Value(" numFramesInBlock"), "3");
  // The refusal must not have added a block.
  EXPECT_EQ(p->numBlocks, 1);
  EXPECT_EQ(Usage(env.handle), UsagePair(1, 3));
}

TEST(PcreGlue, FramesUnwindAcrossBlocksAndRegrowIntoTheSameBlocks) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 10, 4), 0u);
  KxPcre *p = env.pool();

  // Nine blocks of four frames: the most a pool of ten blocks holds.
  std::vector<void *> first;
  for (int i = 0; i < 36; ++i) {
    void *f = nullptr;
    // The largest tag is 35 * 7 = 245, which still fits in a byte, so all 36 tags differ and a
    // release in the wrong order cannot go unnoticed.
    ASSERT_EQ(tts_kx_tamrek_pcre_GetFrame(p, (uint8_t)(i * 7), &f), 0u) << i;
    first.push_back(f);
  }
  void *f = nullptr;
  // This is the 37th frame: nine blocks of four are full, and the tenth block is never handed out.
  EXPECT_EQ(tts_kx_tamrek_pcre_GetFrame(p, 0, &f), 0x8a502000u);
  EXPECT_EQ(p->numBlocks, 9);
  EXPECT_EQ(Usage(env.handle), UsagePair(9, 4));

  // Unwinding hands the tags back newest first.
  for (int i = 35; i >= 0; --i) {
    uint8_t tag = 0;
    ASSERT_EQ(tts_kx_tamrek_pcre_ReleaseFrame(p, &tag), 0u) << i;
    EXPECT_EQ(tag, (uint8_t)(i * 7));
  }
  // Unwinding moves the current block back to the first one but keeps all nine allocated, which
  // the next loop relies on.
  EXPECT_EQ(p->curBlock, 0);

  // Growing again reuses the allocated blocks: same frames, no allocation.
  long allocs = heap.AllocCalls();
  for (int i = 0; i < 36; ++i) {
    void *g = nullptr;
    ASSERT_EQ(tts_kx_tamrek_pcre_GetFrame(p, 1, &g), 0u) << i;
    // The pool fills its blocks in the same order as before, so the n-th frame has the address it
    // had the first time.
    EXPECT_EQ(g, first[i]);
  }
  EXPECT_EQ(heap.AllocCalls(), allocs);
}

TEST(PcreGlue, ReleasingFromAnEmptyOrUnsetPoolChangesNothing) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  KxPcre *p = env.pool();
  // The tag and the pointer start with recognisable values. A failed release must leave the tag
  // alone, while a failed request must set the pointer to null.
  uint8_t tag = 42;
  void *f = &f;
  // An unset pool, an empty pool and an exhausted pool all give 0x8a502000; only the logged
  // message tells them apart.
  EXPECT_EQ(tts_kx_tamrek_pcre_ReleaseFrame(p, &tag), 0x8a502000u);
  EXPECT_EQ(env.log().CountPublic(KX_PCRE_MSG_RELEASE_UNINITIALISED), 1u);
  EXPECT_EQ(tts_kx_tamrek_pcre_GetFrame(p, 1, &f), 0x8a502000u);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(env.log().CountPublic(KX_PCRE_MSG_GET_UNINITIALISED), 1u);

  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 3, 2), 0u);
  EXPECT_EQ(tts_kx_tamrek_pcre_ReleaseFrame(p, &tag), 0x8a502000u);
  EXPECT_EQ(tag, 42);
  EXPECT_EQ(env.log().CountPublic(KX_PCRE_MSG_RELEASE_EMPTY), 1u);
  EXPECT_EQ(p->curBlock, 0);
  // The counters must stay at zero. Counting down from an empty block would wrap an unsigned value
  // and spoil every later request.
  EXPECT_EQ(p->blocks[0].used, 0u);
  EXPECT_EQ(p->blocks[0].frameCount, 0);
  // The pool still works normally afterwards.
  ASSERT_EQ(tts_kx_tamrek_pcre_GetFrame(p, 5, &f), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_ReleaseFrame(p, &tag), 0u);
  EXPECT_EQ(tag, 5);
}

TEST(PcreGlue, BlockAllocationFailureIsOutOfMemory) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  // With one frame to a block, the second request already needs a new block, so it reaches the
  // allocator.
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 5, 1), 0u);
  KxPcre *p = env.pool();
  void *f = nullptr;
  ASSERT_EQ(tts_kx_tamrek_pcre_GetFrame(p, 0, &f), 0u);
  // Makes the next allocation fail, and only that one, as the successful retry below shows.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_tamrek_pcre_GetFrame(p, 0, &f), 0x8a50200au);
  EXPECT_EQ(env.log().CountPublic(KX_PCRE_MSG_NO_MEMORY), 1u);
  // The block count and current block change only once the memory is there, so the same request
  // can simply be repeated and then adds the second block.
  EXPECT_EQ(p->numBlocks, 1);
  EXPECT_EQ(p->curBlock, 0);
  ASSERT_EQ(tts_kx_tamrek_pcre_GetFrame(p, 0, &f), 0u);
  EXPECT_EQ(p->numBlocks, 2);
}

TEST(PcreGlue, EveryMatchStartsFromOneBlock) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 10, 2), 0u);
  KxPcre *p = env.pool();
  // Taken after Init, so the pool's first block and its table are already part of the count.
  size_t live = heap.LiveBlocks();
  void *f = nullptr;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(tts_kx_tamrek_pcre_GetFrame(p, 0, &f), 0u);  // three blocks
  EXPECT_EQ(p->numBlocks, 3);
  // The third block holds only one of the five frames, yet the second number is 2, so it is not
  // the fill of the newest block.
  EXPECT_EQ(Usage(env.handle), UsagePair(3, 2));

  auto re = Compile(env, "b");
  int ov[3];
  // Starting a match trims the pool to its first block and empties that one, even though the five
  // frames were never released. Frame pointers taken before a match are therefore dead once it
  // starts.
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, "abc", 3, 0, 0, ov, 3), 1);
  EXPECT_EQ(p->numBlocks, 1);
  EXPECT_EQ(p->curBlock, 0);
  EXPECT_EQ(p->blocks[0].frameCount, 0);
  EXPECT_EQ(p->blocks[1].frames, nullptr);
  // The match itself took no frames from the pool, so the usage drops to one block with none used.
  EXPECT_EQ(Usage(env.handle), UsagePair(1, 0));
  EXPECT_EQ(heap.LiveBlocks(), live + 1);  // only the compiled pattern added
}

TEST(PcreGlue, CompileTakesMemoryFromTheEngineHeap) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  const char *text = nullptr;
  int offset = -1;
  pcre *code = tts_kx_tamrek_pcre_compile(env.handle, "(\\w+)@(\\w+)", PCRE_UTF8, &text, &offset, nullptr);
  ASSERT_NE(code, nullptr);
  // The pattern belongs to the caller and must go back through the engine heap, not through
  // pcre_free.
  EXPECT_TRUE(heap.IsLive(code));
  size_t size = 0;
  ASSERT_EQ(tts_kx_tamrek_pcre_fullinfo(code, nullptr, PCRE_INFO_SIZE, &size), 0);
  // The block is exactly as long as PCRE reports, so there is no hidden prefix in front of the
  // pattern.
  EXPECT_EQ(heap.SizeOf(code), size);
  int captures = -1;
  ASSERT_EQ(tts_kx_tamrek_pcre_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &captures), 0);
  EXPECT_EQ(captures, 2);
  tts_kx_heap_Free(env.engineHeap(), code);

  // Outside the glue the library allocates as it did before.
  long allocs = heap.AllocCalls();
  // Calls PCRE directly after a compile through the glue, to show that the library's allocation
  // hooks were put back. If they had stayed redirected, this block would be live in the test heap.
  pcre *direct = pcre_compile("(\\w+)@(\\w+)", 0, &text, &offset, nullptr);
  ASSERT_NE(direct, nullptr);
  EXPECT_FALSE(heap.IsLive(direct));
  pcre_free(direct);
  EXPECT_EQ(heap.AllocCalls(), allocs);

  // A compile error gives null with the compiler's text and offset, and no leak.
  code = tts_kx_tamrek_pcre_compile(env.handle, "ab(c", 0, &text, &offset, nullptr);
  EXPECT_EQ(code, nullptr);
  ASSERT_NE(text, nullptr);
  // The missing bracket is noticed at the end of the four-character pattern, hence offset 4.
  EXPECT_EQ(offset, 4);
  // Out-parameters are optional.
  EXPECT_EQ(tts_kx_tamrek_pcre_compile(env.handle, "(", 0, nullptr, nullptr, nullptr), nullptr);

  int utf8 = 0;
  EXPECT_EQ(tts_kx_tamrek_pcre_config(PCRE_CONFIG_UTF8, &utf8), 0);
  EXPECT_EQ(utf8, 1);
}

TEST(PcreGlue, CompileSurvivesEveryFailedAllocation) {
  kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    PcreEnv env(heap);
    TAMR_ERROR e = env.Open();
    if (e != 0) return e;
    // The pattern combines a named group, a counted repeat and a back reference, so that more of
    // the compiler's work is exposed to failing allocations.
    pcre *code = tts_kx_tamrek_pcre_compile(env.handle, "(?<name>a+)(b|c){2,5}\\1", PCRE_UTF8, nullptr,
                                            nullptr, nullptr);
    // Compile reports failure only as a null pointer, so it is translated into an error code for
    // the sweep.
    if (code == nullptr) return KX_PCRE_ERR_NO_MEMORY;
    tts_kx_heap_Free(env.engineHeap(), code);
    return 0;
  });
}

TEST(PcreGlue, ExecMatchesAndReportsPcreResults) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 30, 50), 0u);
  auto re = Compile(env, "(\\d+)\\s*(€|EUR)");
  const char *subject = "price: 42 € now";
  int ov[9];
  ASSERT_EQ(
      tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, subject, (int)strlen(subject), 0, 0, ov, 9), 3);
  // The text "price: " takes bytes 0 to 6, so the match starts at 7. "42" ends at 9, the space at
  // 10 and the euro sign at 13. The result 3 counts the whole match and two groups, and PCRE needs
  // three integers for each, hence the vector of nine.
  EXPECT_EQ(ov[0], 7);
  EXPECT_EQ(ov[1], 13);  // the euro sign is three bytes
  EXPECT_EQ(std::string(subject + ov[2], ov[3] - ov[2]), "42");

  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, "none", 4, 0, 0, ov, 9),
            PCRE_ERROR_NOMATCH);
  // The byte 0xff cannot occur in UTF-8, so the subject is rejected as invalid instead of being
  // reported as not matching.
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, "1 \xff", 3, 0, 0, ov, 9),
            PCRE_ERROR_BADUTF8);
  // Three integers have room for the whole match only. The two groups do not fit, and PCRE reports
  // such a successful match as 0, so 0 must not be read as failure.
  EXPECT_EQ(
      tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, subject, (int)strlen(subject), 0, 0, ov, 3), 0);
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, nullptr, nullptr, subject, 3, 0, 0, ov, 9), PCRE_ERROR_NULL);
  // All zero, so the magic number at the front is missing, and large enough for a header to be
  // read from it.
  int notPattern[32] = {};
  EXPECT_EQ(
      tts_kx_tamrek_pcre_exec(env.handle, reinterpret_cast<pcre *>(notPattern), nullptr, "a", 1, 0, 0, ov, 9),
      PCRE_ERROR_BADMAGIC);

  // Without a pool no match can take frames.
  ASSERT_EQ(tts_kx_tamrek_pcre_DeInit(env.handle), 0u);
  env.log().Clear();
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, subject, 3, 0, 0, ov, 9),
            PCRE_ERROR_NOMEMORY);
  EXPECT_EQ(env.log().CountPublic(KX_PCRE_MSG_GET_UNINITIALISED), 1u);
}

TEST(PcreGlue, ExecWritesBeginAndEndTraces) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 3, 3), 0u);
  auto re = Compile(env, "a");
  // Drops what opening and compiling logged, so the traces found below belong to the match.
  env.log().Clear();
  int ov[3];
  tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, "a", 1, 0, 0, ov, 3);
  // The trace names exec2 although exec was called, because exec runs through the same path.
  EXPECT_TRUE(env.log().HasText("exec2 : Begin"));
  EXPECT_TRUE(env.log().HasText("exec2 : End"));
  for (const auto &t : env.log().Texts()) EXPECT_EQ(t.level, 4u);
}

// The backtracking depth of a match is what the pool would hold; deeper
// matches fail as the pool would, never by exhausting the machine stack.
TEST(PcreGlue, MatchDepthIsBoundedByThePool) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  // Each repetition of the group nests the matcher deeper, so the depth needed grows with the
  // length of the subject.
  auto re = Compile(env, "^(a|b)*$");
  std::string subject;
  for (int i = 0; i < 200000; ++i) subject += "ab"[i & 1];
  int ov[6];
  // Runs the match over a prefix of one long subject, so only the depth changes between calls. Six
  // integers hold two pairs, so a match returns 2.
  auto run = [&](int length) {
    return tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, subject.data(), length, 0, 0, ov, 6);
  };

  // This pool can hold 29 * 50 = 1450 frames. A hundred characters fit within that, but 20000
  // would exceed it even at one frame for each character.
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 30, 50), 0u);
  EXPECT_EQ(run(100), 2);
  env.log().Clear();
  // The glue returns out of memory here and not PCRE's recursion limit error, and logs the same
  // message as a pool that is really full.
  EXPECT_EQ(run(20000), PCRE_ERROR_NOMEMORY);
  const TestLog::Public *msg = env.log().FindPublic(KX_PCRE_MSG_POOL_EXHAUSTED);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Value("maxBlocks"), "30");
  EXPECT_EQ(msg->Value(" numFramesInBlock"), "50");

  // One usable block of ten frames, so the hundred characters that matched above now go too deep.
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 2, 10), 0u);
  EXPECT_EQ(run(100), PCRE_ERROR_NOMEMORY);

  // The largest pool still gets the stack ceiling.
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 65535, 255), 0u);
  EXPECT_EQ(run(200000), PCRE_ERROR_NOMEMORY);
  EXPECT_EQ(tts_kx_tamrek_pcre_ErrorToWzError(PCRE_ERROR_NOMEMORY), 0x8a50200au);
}

TEST(PcreGlue, CallerExtraIsHonouredAndLeftUnchanged) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 30, 50), 0u);
  auto re = Compile(env, "^(a|b)*$");
  std::string subject(200, 'a');
  int ov[6];

  // A lower depth limit of the caller's own stays PCRE's result.
  pcre_extra extra{};
  extra.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  // Far below the 1450 frames of the pool, so the caller's limit is reached first and its own
  // error code is kept.
  extra.match_limit_recursion = 5;
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, &extra, subject.data(), 200, 0, 0, ov, 6),
            PCRE_ERROR_RECURSIONLIMIT);
  // The glue needs limits of its own for the call, but neither they nor their flags may show up in
  // the caller's structure, which may be used again.
  EXPECT_EQ(extra.flags, (unsigned long)PCRE_EXTRA_MATCH_LIMIT_RECURSION);
  EXPECT_EQ(extra.match_limit_recursion, 5u);

  pcre_extra calls{};
  calls.flags = PCRE_EXTRA_MATCH_LIMIT;
  // This limit counts how often the matcher is called, not how deep it goes, so it has a separate
  // error code.
  calls.match_limit = 10;
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, &calls, subject.data(), 200, 0, 0, ov, 6),
            PCRE_ERROR_MATCHLIMIT);
  EXPECT_EQ(calls.match_limit, 10u);

  // Larger limits of the caller are cut to the pool's.
  pcre_extra loose{};
  loose.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION | PCRE_EXTRA_MATCH_LIMIT;
  // Both limits are well above what the pool allows. The result below is therefore out of memory,
  // which shows that the pool's bound was the one in force.
  loose.match_limit_recursion = 100000000;
  loose.match_limit = 100000000;
  std::string deep(20000, 'b');
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, &loose, deep.data(), 20000, 0, 0, ov, 6),
            PCRE_ERROR_NOMEMORY);
}

struct CalloutLog {
  std::vector<int> numbers;
  std::vector<int> positions;
  // Returned from every callout: 0 lets the match go on, a positive value makes it backtrack, a
  // negative one ends it.
  int answer = 0;
};

// Requires callout_data to point to a CalloutLog, so the caller must set both that field and its
// flag in pcre_extra.
int RecordCallout(pcre_callout_block *block) {
  auto *log = static_cast<CalloutLog *>(block->callout_data);
  log->numbers.push_back(block->callout_number);
  log->positions.push_back(block->current_position);
  return log->answer;
}


TEST(PcreGlue, CalloutsAreChosenPerCall) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 3, 10), 0u);
  // The callout sits between the two letters. In "xab" it runs after the 'a' at offset 1, so the
  // recorded position is 2.
  auto re = Compile(env, "a(?C7)b");
  CalloutLog log;
  pcre_extra extra{};
  extra.flags = PCRE_EXTRA_CALLOUT_DATA;
  extra.callout_data = &log;
  int ov[3];

  EXPECT_EQ(tts_kx_tamrek_pcre_exec2(env.handle, re->code, &extra, "xab", 3, 0, 0, ov, 3, RecordCallout), 1);
  EXPECT_EQ(log.numbers, std::vector<int>{7});
  EXPECT_EQ(log.positions, std::vector<int>{2});

  // exec, and exec2 with no callout, run none.
  log.numbers.clear();
  // The extra block still carries the callout data, but data alone triggers nothing without a
  // function.
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, &extra, "xab", 3, 0, 0, ov, 3), 1);
  EXPECT_EQ(tts_kx_tamrek_pcre_exec2(env.handle, re->code, &extra, "xab", 3, 0, 0, ov, 3, nullptr), 1);
  EXPECT_TRUE(log.numbers.empty());

  // A callout answering 1 makes the matcher backtrack; negative ends the match.
  log.answer = 1;
  EXPECT_EQ(tts_kx_tamrek_pcre_exec2(env.handle, re->code, &extra, "abab", 4, 0, 0, ov, 3, RecordCallout),
            PCRE_ERROR_NOMATCH);
  EXPECT_EQ(log.numbers, (std::vector<int>{7, 7}));  // once after each 'a'
  log.answer = PCRE_ERROR_CALLOUT;
  // The negative answer becomes the result of the whole call.
  EXPECT_EQ(tts_kx_tamrek_pcre_exec2(env.handle, re->code, &extra, "ab", 2, 0, 0, ov, 3, RecordCallout),
            PCRE_ERROR_CALLOUT);
}

// A callout that matches again through another handle: the inner call has
// its own callout and heap, and the outer call gets both back.
struct NestedCallout {
  // Both pointers are borrowed, so the environment and the pattern must outlive the outer match.
  PcreEnv *inner;
  const pcre *innerCode;
  CalloutLog innerLog;
  // Neither a match count nor a PCRE error, so it reveals a nested match that never ran.
  int innerResult = 99;
  int outerCalls = 0;
};

int InnerCallout(pcre_callout_block *block) {
  static_cast<CalloutLog *>(block->callout_data)->numbers.push_back(block->callout_number);
  return 0;
}

int OuterCallout(pcre_callout_block *block) {
  auto *n = static_cast<NestedCallout *>(block->callout_data);
  // Only the first callout starts the nested match. The second one then shows that the outer match
  // still reaches its own callout function afterwards.
  if (n->outerCalls++ == 0) {
    pcre_extra extra{};
    extra.flags = PCRE_EXTRA_CALLOUT_DATA;
    extra.callout_data = &n->innerLog;
    int ov[3];
    n->innerResult = tts_kx_tamrek_pcre_exec2(n->inner->handle, n->innerCode, &extra, "xy", 2, 0, 0, ov, 3,
                                              InnerCallout);
  }
  return 0;
}

TEST(PcreGlue, ACalloutMayMatchThroughAnotherHandle) {
  // Separate heaps make it possible to see which of the two matches each allocation was made for.
  TestHeap outerHeap, innerHeap;
  PcreEnv outer(outerHeap), inner(innerHeap);
  ASSERT_EQ(outer.Open(), 0u);
  ASSERT_EQ(inner.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(outer.handle, 3, 10), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(inner.handle, 3, 10), 0u);
  // Back references with a short offset vector make both matches take
  // work memory from their own heaps.
  auto outerRe = Compile(outer, "(a)(?C1)\\1(?C2)");
  auto innerRe = Compile(inner, "(x)(?C5)(y)\\2");
  NestedCallout n{&inner, innerRe->code, {}};
  pcre_extra extra{};
  extra.flags = PCRE_EXTRA_CALLOUT_DATA;
  extra.callout_data = &n;
  long outerAllocs = outerHeap.AllocCalls(), innerAllocs = innerHeap.AllocCalls();
  // No offset vector is given, so a successful match returns 0. On "aa" the first callout runs
  // after the first 'a' and the second after the back reference has matched the other one, which
  // makes two calls.
  EXPECT_EQ(tts_kx_tamrek_pcre_exec2(outer.handle, outerRe->code, &extra, "aa", 2, 0, 0, nullptr, 0, OuterCallout),
            0);
  EXPECT_EQ(n.outerCalls, 2);
  // In "xy" the inner pattern passes its callout after 'x' and matches 'y', but the back reference
  // needs a second 'y', so it fails after exactly one callout.
  EXPECT_EQ(n.innerResult, PCRE_ERROR_NOMATCH);
  EXPECT_EQ(n.innerLog.numbers, std::vector<int>{5});
  EXPECT_GT(outerHeap.AllocCalls(), outerAllocs);
  EXPECT_GT(innerHeap.AllocCalls(), innerAllocs);
}

// While a match runs, PCRE's frame hooks lead to the handle's pool; a library
// built without stack recursion would take its frames there.
struct HookProbe {
  KxPcre *pool;
  TAMR_U16 blocksAfterPush = 0;
  bool oversizeRefused = false;
};

int ProbeHooks(pcre_callout_block *block) {
  auto *probe = static_cast<HookProbe *>(block->callout_data);
  void *frames[5];
  // Calls through PCRE's global hook pointers, just as the library would. With two frames to a
  // block, five frames fill two blocks and start a third.
  for (void *&f : frames) f = pcre_stack_malloc(KX_PCRE_FRAME_SIZE);
  // Read while all five frames are still held.
  probe->blocksAfterPush = probe->pool->numBlocks;
  // The pool has a fixed frame size, so a larger request is answered with null and not taken from
  // elsewhere.
  probe->oversizeRefused = pcre_stack_malloc(KX_PCRE_FRAME_SIZE + 1) == nullptr;
  // Frames go back newest first, since the pool can only release the last one taken.
  for (int i = 4; i >= 0; --i) pcre_stack_free(frames[i]);
  return 0;
}

TEST(PcreGlue, FrameHooksLeadToThePoolDuringAMatch) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 5, 2), 0u);
  auto re = Compile(env, "(?C1)x");
  HookProbe probe{env.pool()};
  pcre_extra extra{};
  extra.flags = PCRE_EXTRA_CALLOUT_DATA;
  extra.callout_data = &probe;
  // Remembers the hook as it stands outside a match, to compare once the call has returned.
  void *(*before)(size_t) = pcre_stack_malloc;
  int ov[3];
  EXPECT_EQ(tts_kx_tamrek_pcre_exec2(env.handle, re->code, &extra, "x", 1, 0, 0, ov, 3, ProbeHooks), 1);
  EXPECT_EQ(probe.blocksAfterPush, 3);
  EXPECT_TRUE(probe.oversizeRefused);
  // Releasing frames lowers neither number: the three blocks stay allocated and the frame count
  // remains at 2, although the pool is empty again.
  EXPECT_EQ(Usage(env.handle), UsagePair(3, 2));
  EXPECT_EQ(env.pool()->curBlock, 0);
  EXPECT_EQ(env.pool()->blocks[0].frameCount, 0);
  EXPECT_EQ(pcre_stack_malloc, before);
}

// PCRE's own work vector (back references with a short offset vector) comes
// from the engine heap too, and a failure there is PCRE's out-of-memory.
TEST(PcreGlue, ExecWorkMemoryComesFromTheEngineHeap) {
  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 3, 10), 0u);
  auto re = Compile(env, "(a)(b)\\2");
  long allocs = heap.AllocCalls();
  size_t live = heap.LiveBlocks();
  // Without an offset vector PCRE has nowhere to keep the group that the back reference compares
  // with, so it must allocate a vector of its own.
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, "abb", 3, 0, 0, nullptr, 0), 0);
  EXPECT_GT(heap.AllocCalls(), allocs);
  // The work vector is released before the call returns.
  EXPECT_EQ(heap.LiveBlocks(), live);
  // The pool is set up and has room, so the error below can only come from the work vector.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, re->code, nullptr, "abb", 3, 0, 0, nullptr, 0),
            PCRE_ERROR_NOMEMORY);
}

// A heap of one engine instance that tags each block with its owner and
// counts, so that a block freed through another instance's heap is seen
// (the test heap is not made for several threads).
class OwnerHeap {
 public:
  // The heap carries this object's address, which comes back as the first argument of each table
  // function. The object must therefore stay where it is while an engine uses it.
  OwnerHeap() : table_{Malloc, Calloc, Realloc, Free, nullptr, nullptr, nullptr}, heap_{&table_, this} {}
  KxHeap *Engine() { return &heap_; }
  // Reads two counters one after the other, so the difference is exact only once the threads have
  // finished.
  long Live() const { return allocs_ - frees_; }
  long Allocs() const { return allocs_; }
  long Foreign() const { return foreign_; }

 private:
  // Aligned to 16 so that the header takes 16 bytes and the address handed out right after it
  // keeps the alignment malloc gave.
  struct alignas(16) Head {
    OwnerHeap *owner;
  };
  static void *Malloc(void *h, size_t n) {
    auto *self = static_cast<OwnerHeap *>(h);
    auto *head = static_cast<Head *>(std::malloc(sizeof(Head) + n));
    if (head == nullptr) return nullptr;
    head->owner = self;
    ++self->allocs_;
    return head + 1;
  }
  static void *Calloc(void *h, size_t c, size_t n) {
    void *p = Malloc(h, c * n);
    if (p != nullptr) std::memset(p, 0, c * n);
    return p;
  }
  // Always fails and leaves the old block untouched, so a caller that tries to grow a block sees
  // it as out of memory.
  static void *Realloc(void *, void *, size_t) { return nullptr; }
  static void Free(void *h, void *p) {
    if (p == nullptr) return;
    auto *self = static_cast<OwnerHeap *>(h);
    // Steps back over the header that Malloc placed in front of the block, so only pointers from
    // an OwnerHeap may be passed in.
    Head *head = static_cast<Head *>(p) - 1;
    if (head->owner != self) {
      ++self->foreign_;
      return;  // leaked rather than freed twice
    }
    ++self->frees_;
    std::free(head);
  }

  KxHeapTable table_;
  KxHeap heap_;
  // Atomic because a block freed through the wrong instance would touch these counters from the
  // other thread.
  std::atomic<long> allocs_{0}, frees_{0}, foreign_{0};
};

// One engine instance on its own thread: compiles (pattern and compiler
// work space from its heap) and matches with back references and a short
// offset vector (work vector from its heap) `rounds` times.
void CompileAndMatch(OwnerHeap *heap, int rounds, std::atomic<int> *ready, std::atomic<long> *failures) {
  KX_HRESOURCE rsrc{};
  KX_HPCRE h{};
  // Stops at the first step that fails. The handles not reached stay null, and the cleanup at the
  // end skips those.
  if (tts_kx_rsrc_Open(heap->Engine(), nullptr, nullptr, nullptr, &rsrc) != 0 ||
      tts_kx_tamrek_pcre_ObjOpen(rsrc, &h) != 0 || tts_kx_tamrek_pcre_Init(h, 30, 50) != 0) {
    ++*failures;
  } else {
    // Each thread announces itself and waits for the other, so that the rounds overlap and do not
    // run one after the other.
    ready->fetch_add(1);
    while (ready->load() < 2) std::this_thread::yield();
    for (int i = 0; i < rounds; ++i) {
      const char *text = nullptr;
      int offset = 0;
      // The highest back reference is to group 3, while the offset vector below has room for a
      // single pair, so PCRE has to allocate a work vector in each round.
      pcre *code = tts_kx_tamrek_pcre_compile(h, "(?<w>\\w+)\\s+\\k<w>|(\\d{2,4})-(\\d+)\\3", PCRE_UTF8,
                                              &text, &offset, nullptr);
      if (code == nullptr) {
        ++*failures;
        continue;
      }
      int ov[3];
      // "hello hello" matches through the named group. The captures do not fit into three
      // integers, so success is 0 here and any other result counts as a failure.
      if (tts_kx_tamrek_pcre_exec(h, code, nullptr, "say hello hello", 15, 0, 0, ov, 3) != 0) ++*failures;
      tts_kx_heap_Free(heap->Engine(), code);
    }
  }
  if (h.pHandleData != nullptr) tts_kx_tamrek_pcre_ObjClose(h);
  if (rsrc.pHandleData != nullptr) tts_kx_rsrc_Close(rsrc);
}

TEST(PcreGlue, TwoInstancesOnTwoThreadsEachUseTheirOwnHeap) {
  OwnerHeap first, second;
  std::atomic<int> ready{0};
  std::atomic<long> failures{0};
  std::thread a(CompileAndMatch, &first, 3000, &ready, &failures);
  std::thread b(CompileAndMatch, &second, 3000, &ready, &failures);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // Both threads have been joined, so the counters no longer change.
  for (OwnerHeap *heap : {&first, &second}) {
    EXPECT_GT(heap->Allocs(), 6000);  // pattern, work space and work vector each round
    // A block returned to the other instance's heap would mean that the allocation hooks of one
    // thread had leaked into the other.
    EXPECT_EQ(heap->Foreign(), 0);
    EXPECT_EQ(heap->Live(), 0);
  }
}

// ---- Stored compiled patterns ----

// Bytes at an 8-byte aligned address, as a loader gets them from mapped data.
struct Aligned {
  // Rounds the length up to whole 8-byte words and adds a spare one: 100 bytes give 13 + 1 = 14
  // words. The unused tail is zero.
  explicit Aligned(const std::vector<uint8_t> &bytes)
      : words((bytes.size() + 7) / 8 + 1, 0), size(bytes.size()) {
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  uint8_t *data() { return reinterpret_cast<uint8_t *>(words.data()); }
  std::vector<uint64_t> words;
  size_t size;
};

TEST(PcreGlue, StoredPatternIsCheckedAndRuns) {
  std::string error;
  std::vector<uint8_t> bytes = kxtools::CompilePcre("(\\w+) (\\w+)", PCRE_UTF8, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  Aligned stored(bytes);
  TAMR_U32 size = 0;
  ASSERT_EQ(tts_kx_tamrek_pcre_CheckCompiled(stored.data(), stored.size, &size), 0u);
  EXPECT_EQ(size, bytes.size());

  TestHeap heap;
  PcreEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(env.handle, 3, 10), 0u);
  int ov[9];
  // The stored bytes are run in place as a compiled pattern, without a copy on the engine heap, so
  // they must stay alive and aligned during the match.
  EXPECT_EQ(tts_kx_tamrek_pcre_exec(env.handle, reinterpret_cast<const pcre *>(stored.data()), nullptr,
                                    "hello world", 11, 0, 0, ov, 9),
            3);
  // Index 4 is the start of the second group, and "world" begins at byte 6.
  EXPECT_EQ(ov[4], 6);

  // The header fields the check reads lie where it expects them.
  std::vector<uint8_t> named = kxtools::CompilePcre("(?<year>\\d{4})-(?<mon>\\d\\d)", PCRE_UTF8);
  Aligned n(named);
  int count = 0, entry = 0;
  ASSERT_EQ(tts_kx_tamrek_pcre_fullinfo(reinterpret_cast<const pcre *>(n.data()), nullptr,
                                        PCRE_INFO_NAMECOUNT, &count),
            0);
  ASSERT_EQ(tts_kx_tamrek_pcre_fullinfo(reinterpret_cast<const pcre *>(n.data()), nullptr,
                                        PCRE_INFO_NAMEENTRYSIZE, &entry),
            0);
  uint16_t fields[3];
  // Three 16-bit fields starting at byte 34: where the name table starts, the size of one entry
  // and the number of entries. With this layout the table follows directly after the header.
  std::memcpy(fields, n.data() + 34, sizeof fields);
  EXPECT_EQ(fields[0], KX_PCRE_COMPILED_HEADER_SIZE);
  EXPECT_EQ(fields[1], entry);
  EXPECT_EQ(fields[2], count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(tts_kx_tamrek_pcre_CheckCompiled(n.data(), n.size, nullptr), 0u);

  EXPECT_TRUE(kxtools::CompilePcre("a(", 0, &error).empty());
  // The pattern is two characters long and the missing bracket is noticed at its end, hence offset
  // 2.
  EXPECT_NE(error.find("offset 2"), std::string::npos) << error;
}

TEST(PcreGlue, DamagedStoredPatternsAreRefused) {
  std::vector<uint8_t> good = kxtools::CompilePcre("abc|d+", PCRE_UTF8);
  ASSERT_GT(good.size(), (size_t)KX_PCRE_COMPILED_HEADER_SIZE);
  // Copies the good pattern and overwrites four bytes, so each case differs from a valid pattern
  // in one place only.
  auto withWord = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + offset, &value, 4);
    return b;
  };
  uint32_t size = (uint32_t)good.size();
  // The byte count passed to the check is kept apart from the data, so the truncated cases need no
  // shorter copy. In the name table case the word at byte 36 covers two fields: on a little-endian
  // machine 0xffff0100 means 65535 entries of 256 bytes, far beyond the block.
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    size_t present;
  } cases[] = {
      {"truncated code", good, good.size() - 1},
      {"header only", good, KX_PCRE_COMPILED_HEADER_SIZE},
      {"shorter than a header", good, 8},
      {"nothing", good, 0},
      {"wrong magic", withWord(0, 0x50435246), good.size()},
      {"swapped byte order", withWord(0, 0x45524350), good.size()},
      {"size beyond the bytes", withWord(4, size + 1), good.size()},
      {"size of a header alone", withWord(4, KX_PCRE_COMPILED_HEADER_SIZE), good.size()},
      {"name table beyond the block", withWord(36, 0xffff0100), good.size()},
      {"tables of another process", withWord(48, 0x1000), good.size()},
      {"not 8-bit mode", withWord(12, 0), good.size()},
  };
  for (Case &c : cases) {
    // The copy is aligned, so a refusal comes from the contents or the length and not from the
    // address.
    Aligned a(c.bytes);
    // Any non-zero start value will do: a refused pattern must report size 0.
    TAMR_U32 got = 77;
    EXPECT_EQ(tts_kx_tamrek_pcre_CheckCompiled(a.data(), c.present, &got), KX_PCRE_ERR_BAD_PATTERN) << c.what;
    EXPECT_EQ(got, 0u) << c.what;
  }
  Aligned a(good);
  // A null or misaligned address is the caller's mistake and gives a different code from damaged
  // contents.
  EXPECT_EQ(tts_kx_tamrek_pcre_CheckCompiled(nullptr, 100, nullptr), KX_PCRE_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_tamrek_pcre_CheckCompiled(a.data() + 1, a.size, nullptr), KX_PCRE_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_tamrek_pcre_CheckCompiled(a.data(), a.size + 16, nullptr), 0u);  // trailing bytes are fine
}

}  // namespace
