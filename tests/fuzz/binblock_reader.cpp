// Fuzz target of the binary block stream reader: opens the input in every
// opening mode, walks every section (nested streams too) with sequential,
// random and whole-section reads, runs the dependency operations and the
// checksum walk, and again with the data cut short. Leaks abort.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "binblock_builder.h"
#include "platform/binblock.h"

namespace {

// Blocks currently held through the four functions below; it persists across inputs, so each one
// has to bring it back to zero.
long live = 0;
void *FuzzMalloc(void *, size_t n) {
  void *p = std::malloc(n);
  if (p) ++live;
  return p;
}
void *FuzzCalloc(void *, size_t c, size_t n) {
  void *p = std::calloc(c, n);
  if (p) ++live;
  return p;
}
// Only growing from null adds a block. A moved block is still one block, and a failed call leaves
// the old one alive, so neither changes the count.
void *FuzzRealloc(void *, void *p, size_t n) {
  void *q = std::realloc(p, n);
  if (q && !p) ++live;
  return q;
}
void FuzzFree(void *, void *p) {
  if (p) --live;
  std::free(p);
}
const OOCAllocatorFunctions fuzzFunctions = {FuzzMalloc, FuzzCalloc, FuzzRealloc, FuzzFree};

// What stays the same for the whole descent: the allocator for copied sections, the input size
// that caps whole reads, and the seed of the random positions.
struct Walk {
  OOCAllocator *alloc;
  size_t inputSize;
  uint32_t salt;
};

// Reads one section in four ways: block by block, whole into a caller's buffer, as an allocated
// copy, and at random positions. Each way takes its own reader or buffer and gives it back before
// the next, and a refusal in one does not stop the others.
void ReadSection(const Walk &w, KxBbsReaderRef ref, uint32_t id, uint32_t instance) {
  KxSectionReaderRef sr = nullptr;
  uint32_t version = 0;
  if (KX_BBS_CALL(ref, FetchSectionDataStreamReader, id, instance, &sr, &version) == 0) {
    // The cap bounds the time spent on a long section; an error or an empty block ends the loop
    // sooner.
    for (int i = 0; i < 64; ++i) {
      const unsigned char *block = nullptr;
      TAMR_U32 size = 0;
      int status = 0;
      if (KX_BBS_CALL(sr, BorrowDataBlockWithCheck, &block, &size, &status) != 0 || size == 0) break;
      // Touches both ends of the borrowed block. The break above guarantees size is at least 1, so
      // size - 1 cannot wrap.
      volatile unsigned char sink = block[0] ^ block[size - 1];
      (void)sink;
    }
    KX_BBS_CALL(ref, ReturnSectionDataStreamReader, sr);
  }
  // Whole reads only of what the input could hold; the reader itself must
  // cope with any claim, but the harness should not ask for gigabytes.
  if (KX_BBS_CALL(ref, FetchSectionDataStreamReader, id, instance, &sr, &version) == 0) {
    TAMR_U32 n = KX_BBS_CALL(sr, GetDataSize);
    if (n <= w.inputSize) {
      // The extra byte keeps the vector non-empty when the section has no data, so FillData still
      // gets a real pointer.
      std::vector<unsigned char> all(n + 1);
      KX_BBS_CALL(sr, FillData, all.data());
    }
    KX_BBS_CALL(ref, ReturnSectionDataStreamReader, sr);
  }
  void *buffer = nullptr;
  TAMR_U32 size = 0;
  // The version passed is whatever the fetches above left, or 0 if they set none. The buffer goes
  // back to the allocator that was handed in.
  if (KX_BBS_CALL(ref, GetSectionDataIfAvailable, w.alloc, id, instance, version, &buffer, &size) == 0)
    tts_kx_OOCAllocator_Free(w.alloc, buffer);
  KxRandomReaderRef rr = nullptr;
  if (KX_BBS_CALL(ref, GetSectionDataRandomReader, id, instance, &rr, &version) == 0) {
    TAMR_U32 n = KX_BBS_CALL(rr, GetDataSize);
    unsigned char piece[300];
    // Seeded from the input and the section id only, so a failing input replays the same
    // positions.
    uint32_t x = w.salt ^ id;
    for (int i = 0; i < 6; ++i) {
      x = x * 1103515245u + 12345u;
      TAMR_U32 at = n ? (x >> 8) % (n + 1) : 0;
      TAMR_U32 got = 0;
      if (KX_BBS_CALL(rr, Seek, at) == 0) KX_BBS_CALL(rr, ReadPartial, piece, sizeof piece, &got);
      // Seeks again because ReadPartial may have moved the position. The length is 0 to 63, well
      // within piece.
      if (KX_BBS_CALL(rr, Seek, at) == 0) KX_BBS_CALL(rr, Read, piece, (x >> 4) % 64);
    }
    KxRandomReaderRef clone = nullptr;
    // The clone carries its own reference, dropped here while the original is still held.
    if (KX_BBS_CALL(rr, Clone, 0, nullptr, &clone) == 0) {
      TAMR_U32 got = 0;
      KX_BBS_CALL(clone, ReadPartial, piece, sizeof piece, &got);
      KX_BBS_CALL(clone, DecRefCount);
    }
    KX_BBS_CALL(rr, DecRefCount);
  }
}

// Visits the sections of one stream, calling itself for nested ones, then runs the dependency and
// checksum calls on that same stream. Most results are ignored, since a damaged input may fail
// anywhere; a status matters only where it decides whether something must be returned.
void WalkStream(const Walk &w, KxBbsReaderRef ref, int depth) {
  KX_BBS_CALL(ref, GetType);
  KX_BBS_CALL(ref, CheckVersion, 0x10000);
  TAMR_U32 n = KX_BBS_CALL(ref, GetNrSections);
  for (TAMR_U32 i = 0; i < n && i < 64; ++i) {
    TAMR_U32 instance = 0;
    TAMR_U32 id = KX_BBS_CALL(ref, GetSectionID, i, &instance);
    int isData = 0;
    if (KX_BBS_CALL(ref, IsDataSection, id, instance, &isData) != 0) continue;
    if (isData) {
      ReadSection(w, ref, id, instance);
    } else if (depth < 4) {
      KxBbsReaderRef nested = nullptr;
      if (KX_BBS_CALL(ref, FetchBinBlockStreamReader, id, instance, &nested) == 0) {
        WalkStream(w, nested, depth + 1);
        KX_BBS_CALL(ref, ReturnBinBlockStreamReader, nested);
      }
    }
  }
  KX_BBS_CALL(ref, CheckDependency, 1, "x");
  char *text = nullptr;
  if (KX_BBS_CALL(ref, FetchDependency, 1, &text) == 0) KX_BBS_CALL(ref, ReturnDependency, text);
  uint64_t *types = nullptr;
  TAMR_U32 count = 0;
  if (KX_BBS_CALL(ref, FetchDependencyTypes, &types, &count) == 0) KX_BBS_CALL(ref, ReturnDependencyTypes, types);
  int status = 0;
  KX_BBS_CALL(ref, CheckCRC, &status);
}

// Drops one reference, and a second only if the first call returned nonzero, so an object already
// gone is not touched again. Anything still held afterwards shows up in the live count.
void Release(RefCounted *r) {
  if (tts_kx_RefCounted_DecRefCount(r) != 0) tts_kx_RefCounted_DecRefCount(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 24)) return 0;
  OOCAllocator alloc;
  tts_kx_OOCAllocator_Con(&alloc, &fuzzFunctions, nullptr);
  // The middle byte is the salt: 7 bytes give data[3]. Empty input has no byte to read and uses 0.
  Walk w{&alloc, size, size ? data[size / 2] : 0u};
  kxtest::Bytes bytes(data, data + size);
  using Pnew = int (*)(OOCAllocator *, OOCAllocator *, const BinBlockStreamCallbacks *, void *,
                       const BinBlockStreamParams *, BinBlockStreamReader **);
  const Pnew openings[] = {tts_kx_PNEW_BinBlockStreamReader_Con, tts_kx_PNEW_BinBlockStreamReader_Con2,
                           tts_kx_PNEW_BinBlockStreamReader_Con3};
  const BinBlockStreamParams unchecked{0};
  // Rounds 0 to 2 take the three constructors in turn; round 3 wraps to the first (3 % 3 = 0) with
  // only half the data available, 50 bytes of 101. Only round 1 passes parameters.
  for (int round = 0; round < 4; ++round) {
    kxtest::BbsMemStream stream(bytes);
    if (round == 3) stream.SetAvailable((long)(size / 2));
    BinBlockStreamReader *r = nullptr;
    const BinBlockStreamParams *params = round == 1 ? &unchecked : nullptr;
    if (openings[round % 3](&alloc, &alloc, kxtest::BbsMemStream::ReaderCallbacks(), stream.Instance(), params, &r) ==
        0) {
      WalkStream(w, tts_kx_BinBlockStreamReader_AsReader(r), 0);
      Release(&r->refCounted);
    }
    KxBbsReaderIntRef ir = nullptr;
    int interrupted = 0;
    // A separate stream, so the interruptible reader does not depend on where the first reader
    // left off.
    kxtest::BbsMemStream again(bytes);
    if (round == 3) again.SetAvailable((long)(size / 2));
    if (tts_kx_BinBlockStreamReader_CreateForInterruptibleStream(&alloc, kxtest::BbsMemStream::ReaderCallbacks(),
                                                                 again.Instance(), nullptr, &ir, &interrupted) == 0 &&
        ir) {
      KxSectionReaderIntRef raw = nullptr;
      uint32_t version = 0;
      TAMR_U32 instance = 0;
      // Section 0 is asked for without checking the section count, so a stream with no sections
      // takes this path too.
      TAMR_U32 id = KX_BBS_CALL(ir, GetSectionID, 0, &instance);
      if (KX_BBS_CALL(ir, FetchRawSectionDataStreamReaderInterruptible, id, instance, &raw, &version,
                      &interrupted) == 0 &&
          raw) {
        const unsigned char *block = nullptr;
        TAMR_U32 got = 0;
        KX_BBS_CALL(raw, BorrowDataBlockInterruptible, &block, &got, &interrupted);
        KX_BBS_CALL(ir, ReturnRawSectionDataStreamReaderInterruptible, raw);
      }
      int status = 0;
      KX_BBS_CALL(ir, CheckCRCInterruptible, &status, &interrupted);
      Release(KX_BBS_CALL(ir, CastToRefCounted));
    }
  }
  // Checked after every round has released its readers; comparing with zero works because nothing
  // from this allocator is kept between inputs.
  if (live != 0) std::abort();
  return 0;
}
