// The record pool of the linguistic database: heap blocks handed out by bump
// allocation and rewound as a whole at every clear.
#include <stdint.h>

#include "frontend/lingdb/database/lingdb_int.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"

namespace {

// Serves zeroed, 8-byte-aligned memory out of a chain of larger blocks taken from the resource
// record's heap. An allocation walks the chain from its head and takes the first block with enough
// room; when none has it, a new block is linked at the tail. Initialisation has to come first and
// only on a pool that owns no blocks, since it overwrites the chain head. A reset makes earlier
// pointers stale but keeps the blocks, while freeing returns them to the heap.
constexpr TAMR_U32 LD_LOG_LEVEL_STATS = 5;

KxHeap *hlp_Heap(const LD_Heap *pool) { return pool->rsrc != nullptr ? pool->rsrc->pHeap : nullptr; }
KxLog *hlp_Log(const LD_Heap *pool) { return pool->rsrc != nullptr ? pool->rsrc->pLog : nullptr; }

// Block header rounded up so that the data behind it stays 8-byte aligned.
constexpr size_t LD_BLOCK_HEADER = (sizeof(LD_HeapBlock) + 7) & ~(size_t)7;

}  // namespace

void tts_kx_LD_HeapInit(LD_Heap *pool, RsrcRecord *rsrc, const char *name, TAMR_U32 initialSize,
                        TAMR_U32 growSize) {
  tts_kx_cstdlib_memset(pool, 0, sizeof *pool);
  pool->rsrc = rsrc;
  pool->name = name;
  pool->initialSize = initialSize;
  pool->growSize = growSize;
}

void *tts_kx_LD_HeapAlloc(LD_Heap *pool, size_t size) {
  // A request of 13 bytes takes 16. A request of 0 takes nothing, so the next caller may get the
  // same address.
  const uint64_t rounded = ((uint64_t)size + 7) & ~(uint64_t)7;
  // The limit keeps the later casts to 32 bits from losing anything.
  if (rounded > 0xFFFFFFF0u) return nullptr;
  LD_HeapBlock *last = nullptr;
  // A block passed over for a large request stays in the search, so a later small one can still
  // use its tail.
  for (LD_HeapBlock *b = pool->head; b != nullptr; b = b->next) {
    if ((uint64_t)(b->end - b->fill) >= rounded) {
      unsigned char *p = b->fill;
      b->fill += rounded;
      pool->used += (TAMR_U32)rounded;
      return p;
    }
    last = b;
  }
  uint64_t dataSize;
  // The initial size counts only for a first request below it. With initial 1000 and grow 200, a
  // first request of 1200 gets a block of 1200.
  if (pool->head == nullptr && rounded < pool->initialSize) {
    dataSize = pool->initialSize;
  } else {
    dataSize = rounded > pool->growSize ? rounded : pool->growSize;
  }
  dataSize = (dataSize + 7) & ~(uint64_t)7;
  // The zeroing here is what lets the reset clear just the used part of a block.
  void *raw = tts_kx_heap_Calloc(hlp_Heap(pool), 1, (size_t)(LD_BLOCK_HEADER + dataSize));
  if (raw == nullptr) return nullptr;
  LD_HeapBlock *block = static_cast<LD_HeapBlock *>(raw);
  block->start = static_cast<unsigned char *>(raw) + LD_BLOCK_HEADER;
  block->fill = block->start + rounded;
  block->end = block->start + dataSize;
  block->next = nullptr;
  if (last == nullptr) {
    pool->head = block;
  } else {
    last->next = block;
  }
  pool->totalSize += (TAMR_U32)dataSize;
  pool->used += (TAMR_U32)rounded;
  return block->start;
}

void tts_kx_LD_HeapResetPool(LD_Heap *pool) {
  tts_kx_LD_HeapLogStats(pool, "before ResetPool");
  for (LD_HeapBlock *b = pool->head; b != nullptr; b = b->next) {
    // Bytes behind the fill position were never handed out and are still zero.
    tts_kx_cstdlib_memset(b->start, 0, (size_t)(b->fill - b->start));
    b->fill = b->start;
  }
  pool->used = 0;
}

void tts_kx_LD_HeapFreePool(LD_Heap *pool) {
  tts_kx_LD_HeapLogStats(pool, "before FreePool");
  LD_HeapBlock *b = pool->head;
  while (b != nullptr) {
    // The link lies inside the block, so it is read before the block goes.
    LD_HeapBlock *next = b->next;
    tts_kx_heap_Free(hlp_Heap(pool), b);
    b = next;
  }
  pool->head = nullptr;
  pool->totalSize = 0;
  pool->used = 0;
}

void tts_kx_LD_HeapLogStats(const LD_Heap *pool, const char *occasion) {
  KxLog *log = hlp_Log(pool);
  if (!tts_kx_log_Accepts(log, LD_LOG_LEVEL_STATS) || tts_kx_log_GetLogLevel(log) < LD_LOG_LEVEL_STATS) return;
  unsigned long blocks = 0;
  for (const LD_HeapBlock *b = pool->head; b != nullptr; b = b->next) ++blocks;
  tts_kx_log_OutText(log, &tts_kx_LingDBModule, LD_LOG_LEVEL_STATS, 0,
                     "LD_Heap %s %s: alloc=%lu pool=%lu initial=%lu grow=%lu blocks=%lu",
                     pool->name != nullptr ? pool->name : "", occasion, (unsigned long)pool->used,
                     (unsigned long)pool->totalSize, (unsigned long)pool->initialSize,
                     (unsigned long)pool->growSize, blocks);
}
