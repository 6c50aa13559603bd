// Binary block streams: sequential section reads with Adler-32 checks
// (borrowed blocks and FillData), the checksum alone, and random reads.
#include <benchmark/benchmark.h>

#include <vector>

#include "binblock_builder.h"
#include "platform/binblock.h"

namespace {

using kxtest::BbsMemStream;
using kxtest::Bytes;

// Section id shared by the builders and the readers below; both sides must use the same value.
constexpr uint32_t kSection = 0x44415441;

// Fills the payload from a linear congruential generator with a fixed seed, so every run reads the
// same bytes. Bits 16 to 23 are taken because the low bits of such a generator repeat quickly. The
// first state is 0x41C67EA6, which gives the byte 0xC6.
Bytes StreamOf(size_t payload, bool checksums) {
  Bytes data(payload);
  uint32_t x = 1;
  for (auto &b : data) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 16);
  return kxtest::BinBlockBuilder().Checksums(checksums).Data(kSection, std::move(data)).Build();
}

// Opens the stream once; each iteration fetches the section and reads it.
void BM_SequentialBorrow(benchmark::State &state) {
  const bool checksums = state.range(1) != 0;
  Bytes bytes = StreamOf((size_t)state.range(0), checksums);
  BbsMemStream stream(bytes);
  BinBlockStreamReader *r = nullptr;
  OOCAllocator *alloc = kxtest::MallocAllocator();
  if (tts_kx_PNEW_BinBlockStreamReader_Con(alloc, alloc, BbsMemStream::ReaderCallbacks(), stream.Instance(), nullptr,
                                           &r) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  KxBbsReaderRef ref = tts_kx_BinBlockStreamReader_AsReader(r);
  for (auto _ : state) {
    KxSectionReaderRef sr = nullptr;
    uint32_t version = 0;
    KX_BBS_CALL(ref, FetchSectionDataStreamReader, kSection, 0, &sr, &version);
    uint64_t total = 0;
    // An error and the end of the section both leave this loop, so the total is compared with the
    // payload size afterwards; a block that fails halfway shows up as a short read.
    for (;;) {
      const unsigned char *block = nullptr;
      TAMR_U32 size = 0;
      if (KX_BBS_CALL(sr, BorrowDataBlock, &block, &size) != 0 || size == 0) break;
      total += size;
      // Touches the block's last byte so that the borrow is not optimised away. The index is valid
      // because size 0 has already ended the loop.
      benchmark::DoNotOptimize(block[size - 1]);
    }
    // Each fetched section reader is handed back before the next iteration fetches another.
    KX_BBS_CALL(ref, ReturnSectionDataStreamReader, sr);
    if (total != (uint64_t)state.range(0)) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  tts_kx_RefCounted_DecRefCount(r);
}
// The two 8 MiB runs differ only in checksums, so their gap is the cost of checking.
BENCHMARK(BM_SequentialBorrow)->Args({8 << 20, 1})->Args({8 << 20, 0})->Args({64 << 10, 1});

void BM_SequentialFill(benchmark::State &state) {
  Bytes bytes = StreamOf((size_t)state.range(0), true);
  BbsMemStream stream(bytes);
  BinBlockStreamReader *r = nullptr;
  OOCAllocator *alloc = kxtest::MallocAllocator();
  if (tts_kx_PNEW_BinBlockStreamReader_Con(alloc, alloc, BbsMemStream::ReaderCallbacks(), stream.Instance(), nullptr,
                                           &r) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  KxBbsReaderRef ref = tts_kx_BinBlockStreamReader_AsReader(r);
  // FillData is given no length, so the buffer must hold the whole section. It is allocated once,
  // outside the timed loop.
  std::vector<unsigned char> out((size_t)state.range(0));
  for (auto _ : state) {
    KxSectionReaderRef sr = nullptr;
    uint32_t version = 0;
    KX_BBS_CALL(ref, FetchSectionDataStreamReader, kSection, 0, &sr, &version);
    if (KX_BBS_CALL(sr, FillData, out.data()) != 0) state.SkipWithError("fill failed");
    KX_BBS_CALL(ref, ReturnSectionDataStreamReader, sr);
    // Makes the compiler treat the filled buffer as read, as nothing else looks at it.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  tts_kx_RefCounted_DecRefCount(r);
}
BENCHMARK(BM_SequentialFill)->Arg(8 << 20);

void BM_Adler32(benchmark::State &state) {
  std::vector<unsigned char> data((size_t)state.range(0), 0xa5);
  // 1 is the standard starting value of an Adler-32 sum.
  for (auto _ : state) benchmark::DoNotOptimize(tts_kx_adler7700(1, data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Adler32)->Arg(16384)->Arg(8 << 20);

// Random 64-byte reads over a section of 4096-byte blocks (verified block
// loads) and of 16384-byte blocks (direct reads).
void BM_RandomRead(benchmark::State &state) {
  const uint16_t field = (uint16_t)state.range(0);
  Bytes payload(4 << 20);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = (uint8_t)(i * 131);
  Bytes bytes = kxtest::bbs::Encode(1, 0x10000, field, {{kSection, 0x10000, payload}});
  BbsMemStream stream(bytes);
  BinBlockStreamReader *r = nullptr;
  OOCAllocator *alloc = kxtest::MallocAllocator();
  if (tts_kx_PNEW_BinBlockStreamReader_Con(alloc, alloc, BbsMemStream::ReaderCallbacks(), stream.Instance(), nullptr,
                                           &r) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  KxRandomReaderRef rr = nullptr;
  uint32_t version = 0;
  // The random reader is fetched once and kept, so the loop measures only seeks and reads.
  tts_kx_BinBlockStreamReader_GetSectionDataRandomReader(r, kSection, 0, &rr, &version);
  unsigned char buf[64];
  uint32_t x = 7;
  for (auto _ : state) {
    x = x * 1103515245u + 12345u;
    // The largest offset is payload.size() - 65, so a 64-byte read always ends inside the section.
    // From x = 7 the first offset is 446995. The sequence is the same for both block sizes, which
    // keeps them comparable.
    KX_BBS_CALL(rr, Seek, (x >> 4) % (uint32_t)(payload.size() - 64));
    KX_BBS_CALL(rr, Read, buf, 64);
    benchmark::DoNotOptimize(buf[0]);
  }
  state.SetItemsProcessed(state.iterations());
  // The section's reader is released before the stream reader it came from.
  KX_BBS_CALL(rr, DecRefCount);
  tts_kx_RefCounted_DecRefCount(r);
}
BENCHMARK(BM_RandomRead)->Arg(4096)->Arg(0x4000);

}  // namespace
