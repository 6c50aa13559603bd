// Sentence arena over a parent heap.
#include "arena.h"

#include "cstdlib.h"

struct KxArenaBlock {
  KxArenaBlock *next;
  size_t size;  // bytes of data after the header
  size_t used;
  size_t last;  // offset of the newest allocation's header, or SIZE_MAX
};

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;  // each allocation: its size, then the data
// Rounded up to a multiple of 16 so that data offsets, themselves multiples of 16, keep the
// alignment the parent heap gave the block.
constexpr size_t kBlockHeader = (sizeof(KxArenaBlock) + kAlign - 1) / kAlign * kAlign;
constexpr size_t kNone = (size_t)-1;

unsigned char *hlp_Data(KxArenaBlock *b) { return reinterpret_cast<unsigned char *>(b) + kBlockHeader; }
size_t hlp_Round(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
size_t &hlp_SizeOf(void *p) { return *reinterpret_cast<size_t *>(static_cast<unsigned char *>(p) - kHeader); }

// The new block becomes the list head, the only block allocated from; room left in older ones
// stays unused until a reset.
KxArenaBlock *hlp_NewBlock(KxArena *a, size_t size) {
  auto *b = static_cast<KxArenaBlock *>(tts_kx_heap_Alloc(a->parent, kBlockHeader + size));
  if (b == nullptr) return nullptr;
  b->next = a->blocks;
  b->size = size;
  b->used = 0;
  b->last = kNone;
  a->blocks = b;
  return b;
}

void *hlp_Alloc(void *h, size_t n) {
  auto *a = static_cast<KxArena *>(h);
  // Keeps the rounding and the header addition below from wrapping.
  if (n > ((size_t)-1) / 2) return nullptr;
  // A request of 20 bytes takes 16 + 32 = 48; a request of 0 still takes 32, so its pointer is
  // distinct.
  const size_t need = kHeader + hlp_Round(n ? n : 1);
  KxArenaBlock *b = a->blocks;
  if (b == nullptr || b->size - b->used < need) {
    size_t size = a->blockSize;
    if (b != nullptr && b->size > size / 2) size = b->size * 2;
    if (size < need) size = need;
    if ((b = hlp_NewBlock(a, size)) == nullptr) return nullptr;
  }
  unsigned char *p = hlp_Data(b) + b->used;
  b->last = b->used;
  b->used += need;
  *reinterpret_cast<size_t *>(p) = n;
  return p + kHeader;
}

void *hlp_Calloc(void *h, size_t count, size_t size) {
  if (size != 0 && count > ((size_t)-1) / size) return nullptr;
  void *p = hlp_Alloc(h, count * size);
  if (p != nullptr) tts_kx_cstdlib_memset(p, 0, count * size);
  return p;
}

// Whether p is the newest allocation of the newest block.
bool hlp_IsLast(const KxArena *a, const void *p) {
  KxArenaBlock *b = a->blocks;
  return b != nullptr && b->last != kNone && hlp_Data(b) + b->last + kHeader == p;
}

void *hlp_Realloc(void *h, void *p, size_t n) {
  auto *a = static_cast<KxArena *>(h);
  if (p == nullptr) return hlp_Alloc(h, n);
  const size_t old = hlp_SizeOf(p);
  // The newest allocation grows or shrinks in place, since nothing lies behind it: at offset 0,
  // going from 20 to 100 bytes moves `used` from 48 to 128.
  if (hlp_IsLast(a, p)) {
    KxArenaBlock *b = a->blocks;
    const size_t need = kHeader + hlp_Round(n ? n : 1);
    if (n <= ((size_t)-1) / 2 && b->size - b->last >= need) {
      b->used = b->last + need;
      hlp_SizeOf(p) = n;
      return p;
    }
  }
  // The old bytes are not reclaimed, and on failure `p` stays valid and unchanged.
  void *q = hlp_Alloc(h, n);
  if (q != nullptr) tts_kx_cstdlib_memcpy(q, p, old < n ? old : n);
  return q;
}

void hlp_Free(void *h, void *p) {
  auto *a = static_cast<KxArena *>(h);
  if (p == nullptr || !hlp_IsLast(a, p)) return;
  KxArenaBlock *b = a->blocks;
  b->used = b->last;
  // The previous allocation's offset is not recorded, so after freeing B, freeing the older A does
  // nothing until the next reset.
  b->last = kNone;
}

}  // namespace

// The heap object points into the arena itself, so the arena must not be moved or copied
// afterwards. Blocks already held are forgotten, not freed.
void tts_kx_arena_Init(KxArena *arena, KxHeap *parent, size_t blockSize) {
  *arena = KxArena{};
  arena->table.pfMalloc = &hlp_Alloc;
  arena->table.pfCalloc = &hlp_Calloc;
  arena->table.pfRealloc = &hlp_Realloc;
  arena->table.pfFree = &hlp_Free;
  arena->heap.table = &arena->table;
  arena->heap.hHeap = arena;
  arena->parent = parent;
  arena->blockSize = blockSize < 256 ? 256 : blockSize;
}

void tts_kx_arena_Reset(KxArena *arena) {
  KxArenaBlock *b = arena->blocks;
  if (b == nullptr) return;
  if (b->next == nullptr) {
    b->used = 0;
    b->last = kNone;
    return;
  }
  // Blocks of 4096 and 8192 bytes become one of 12288. Releasing first means the parent never has
  // to hold both sets.
  size_t total = 0;
  for (KxArenaBlock *x = b; x != nullptr; x = x->next) total += x->size;
  tts_kx_arena_Release(arena);
  // Without the merged block the next round starts from nothing.
  hlp_NewBlock(arena, total);
}

void tts_kx_arena_Release(KxArena *arena) {
  for (KxArenaBlock *b = arena->blocks; b != nullptr;) {
    KxArenaBlock *next = b->next;
    tts_kx_heap_Free(arena->parent, b);
    b = next;
  }
  arena->blocks = nullptr;
}

RsrcRecord *tts_kx_arena_Rsrc(KxArena *arena, const RsrcRecord *rsrc, RsrcRecord *copy, size_t blockSize) {
  // A null parent means not set up yet, so the arena must start zeroed; later calls ignore
  // `blockSize` and rsrc's heap.
  if (arena->parent == nullptr) tts_kx_arena_Init(arena, rsrc->pHeap, blockSize);
  *copy = *rsrc;
  copy->pHeap = &arena->heap;
  return copy;
}
