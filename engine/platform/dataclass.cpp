// Data class, read cache, data handles and file layer over the application's
// data-stream and mapping functions.
#include "platform/dataclass.h"

#include <stdint.h>

#include "platform/binblock.h"
#include "platform/cstdlib.h"

namespace {

// Gives the engine byte streams and memory windows over functions supplied by the application,
// with a least-recently-used block cache in between. A data class builds a table of entry points
// and one cache object; data handles and files call through that table, whose stream entries work
// on records made by the cache. Small reads of a cacheable name are answered from cached blocks,
// other reads go to the application stream after a seek to the position kept in the record. A data
// handle prefers a mapping and falls back to a buffer filled from a stream. Streams share the
// cache object's lock, file records and blocks, so they must be closed before it.
bool dc_loc_IsFailure(TAMR_ERROR e) { return tts_kx_err_Failed(e); }

}  // namespace

// ---- Records ----

struct KxCacheClass {
  KxHeap *heap;
  KxLockClass *lockClass;
  // Kept as a pointer, not copied: the function record has to live as long as the class and the
  // cache objects opened from it.
  const KxDataAppFunctions *app;
  // Handed back to the application as the first argument of its open functions.
  void *hDataClass;
};

namespace {

// One block of the read cache. Nodes form a list from the least to the most
// recently used; free nodes (file id -1) always sit at the least recently
// used end, so a walk from the most recent one may stop at the first free.
struct CacheNode {
  // Null at the least recently used end; `newer` is null at the other end.
  CacheNode *older;
  CacheNode *newer;
  TAMR_S32 fileId;
  unsigned char *block;
  // Blocks start wherever a miss happened, not at multiples of the block size, so two blocks of
  // one item may overlap.
  uint64_t offset;  // of the block in its data item
  TAMR_U32 length;  // bytes the block holds; less than a block only at the end of the data
};

// One per name ever opened; lives until the cache object closes.
struct CacheFile {
  CacheFile *next;
  char *name;
  // Matches CacheNode::fileId. It stays the same across closing and reopening, so blocks read
  // earlier can still be found when the name is opened again.
  TAMR_S32 id;
  // Counts the handles that share `stream`. A writer with a stream of its own is left out here and
  // counted in `writers` alone.
  TAMR_S32 openCount;
  void *stream;  // the application stream shared by every handle of the name
  // Taken when the shared stream is opened; 0 if the application has no size function.
  uint64_t size;
  bool cacheable;
  TAMR_S32 writers;  // open handles whose mode does not begin with 'r'
};

// Nodes and block bytes are two single allocations made at open, so caching a block later
// allocates nothing.
struct BlockCache {
  CacheFile *files;
  CacheNode *lru;
  CacheNode *mru;
  CacheNode *nodes;
  // One stretch of blockCount * blockSize bytes; node i owns the blockSize bytes from i *
  // blockSize on.
  unsigned char *buffer;
  TAMR_U32 blockCount;
  TAMR_U32 blockSize;
  // Longer requests bypass the blocks. It is held to at most blockSize, so a request that does use
  // the cache fits in one block.
  TAMR_U32 largestRead;
  // Also the id of the next new file record, which makes ids run 0, 1, 2 and keeps them clear of
  // -1, the mark of a free node.
  TAMR_S32 fileCount;
};

// What table entry 0 hands out.
struct CacheStream {
  KxCacheClass *cacheClass;
  KxCacheObj *cache;
  KxHeap *heap;
  void *appStream;
  // Each handle needs its own position because several may share one application stream. It counts
  // with a block cache; without one the application stream keeps the position itself.
  uint64_t position;
  // Fixed at open and used for seeks to the end.
  uint64_t size;
  CacheFile *file;  // null without a block cache
  bool writer;      // opened with a mode that does not begin with 'r'
  bool ownStream;   // a stream of its own, not the name's shared one
};

// What table entry 10 hands out.
struct CacheMapping {
  KxCacheClass *cacheClass;
  KxCacheObj *cache;
  void *appMapping;
  KxHeap *heap;
};

}  // namespace

// The lock covers the block list, the file records and the stream calls. Application stream
// functions are therefore called while it is held; the mapping calls do not take it.
struct KxCacheObj {
  KxCacheClass *cacheClass;
  KxHeap *heap;
  KxLock *lock;
  const KxDataAppFunctions *app;
  void *hDataClass;
  const void *logInterface;
  void *logObject;
  bool logFlag;
  BlockCache *blocks;  // null: the object only forwards
};

// Works in one of two modes settled at open. With `mapping` set, windows come straight from the
// application; otherwise they are read from `stream` into `buffer`, and `mapped` tells that the
// single window is out.
struct KxDataHandle {
  KxDataClass *dataClass;
  KxHeap *heap;
  TAMR_U32 mapped;
  void *mapping;
  void *stream;
  unsigned char *buffer;
  // Bytes allocated in `buffer`, which may exceed the length of the current window.
  TAMR_U32 capacity;
  TAMR_U32 readPosition;  // used by the archive reader callbacks
};

// Pairs a stream with the table that serves it and the heap that the record itself came from.
struct KxFile {
  KxDataClass *dataClass;
  KxHeap *heap;
  void *stream;
};

// Shared by directory searches and dynamic modules: `inner` is whatever the table's open entry
// produced and goes back to the matching entries unchanged.
struct KxOsspiSubHandle {
  KxDataClass *dataClass;
  KxHeap *heap;
  void *inner;
};

namespace {

// Holds the cache lock for a scope; `ok` is false when entering failed.
class CacheLockGuard {
 public:
  // Entering may fail, so users test ok() before touching shared state and pass rc() on.
  explicit CacheLockGuard(KxLock *lock) : lock_(lock), rc_(tts_kx_critsec_Enter(lock)) {}
  // Leaves only what was entered; a failed Enter must not be paired with a Leave.
  ~CacheLockGuard() {
    if (rc_ == 0) tts_kx_critsec_Leave(lock_);
  }
  // A copy would leave the same lock a second time.
  CacheLockGuard(const CacheLockGuard &) = delete;
  CacheLockGuard &operator=(const CacheLockGuard &) = delete;
  bool ok() const { return rc_ == 0; }
  TAMR_ERROR rc() const { return rc_; }

 private:
  KxLock *lock_;
  TAMR_ERROR rc_;
};

// ---- Block list ----

void cache_loc_Unlink(BlockCache *bc, CacheNode *n) {
  // A missing neighbour means the node stands at that end of the list, so the list's own end
  // pointer moves instead.
  if (n->older) n->older->newer = n->newer;
  else bc->lru = n->newer;
  if (n->newer) n->newer->older = n->older;
  else bc->mru = n->older;
  // The callers set only the link towards the list and count on the other one being null.
  n->older = n->newer = nullptr;
}

// Called when a block is served, so that the blocks left unused longest drift to the end that
// misses refill.
void cache_loc_MakeNewest(BlockCache *bc, CacheNode *n) {
  if (bc->mru == n) return;
  cache_loc_Unlink(bc, n);
  n->older = bc->mru;
  if (bc->mru) bc->mru->newer = n;
  bc->mru = n;
  if (bc->lru == nullptr) bc->lru = n;
}

// Used for emptied nodes. It keeps the free ones together at the least recently used end, on which
// the early stops in the walks depend.
void cache_loc_MakeOldest(BlockCache *bc, CacheNode *n) {
  if (bc->lru == n) return;
  cache_loc_Unlink(bc, n);
  n->newer = bc->lru;
  if (bc->lru) bc->lru->older = n;
  bc->lru = n;
  if (bc->mru == nullptr) bc->mru = n;
}

// Drops every block of a data item whose bytes may have changed.
void cache_loc_Invalidate(BlockCache *bc, const CacheFile *file) {
  // Take A(1) B(2) C(1), newest first, and drop file 1. A moves behind C, B stays, then C moves
  // behind A, giving B A C; the walk next meets A, which is free, and stops.
  CacheNode *n = bc->mru;
  while (n != nullptr && n->fileId != -1) {
    // Fetched before the move, because cache_loc_MakeOldest rewrites the links of `n`.
    CacheNode *older = n->older;
    if (n->fileId == file->id) {
      n->fileId = -1;
      cache_loc_MakeOldest(bc, n);
    }
    n = older;
  }
}

// Compares names as they were given, so two spellings of one data item get separate records and
// separate blocks.
CacheFile *cache_loc_FindFile(BlockCache *bc, const char *name) {
  for (CacheFile *f = bc->files; f != nullptr; f = f->next)
    if (tts_kx_cstdlib_strcmp(f->name, name) == 0) return f;
  return nullptr;
}

// Needs the lock held and a block cache present. The name is copied, as the record outlives the
// open call. Counters that are not set here are later read as zero, which relies on
// tts_kx_heap_New handing out cleared records.
CacheFile *cache_loc_NewFile(KxCacheObj *cache, const char *name) {
  BlockCache *bc = cache->blocks;
  auto *f = tts_kx_heap_New<CacheFile>(cache->heap);
  if (f == nullptr) return nullptr;
  size_t len = tts_kx_cstdlib_strlen(name);
  f->name = static_cast<char *>(tts_kx_heap_Alloc(cache->heap, len + 1));
  if (f->name == nullptr) {
    tts_kx_heap_Free(cache->heap, f);
    return nullptr;
  }
  tts_kx_cstdlib_memcpy(f->name, name, len + 1);
  f->id = bc->fileCount++;
  f->next = bc->files;
  // Linked in only once complete, so a failed allocation above leaves the list as it was.
  bc->files = f;
  return f;
}

// Copies whole elements of the `avail` bytes at `rel` in the node's block.
size_t cache_loc_Serve(BlockCache *bc, CacheStream *s, CacheNode *n, uint64_t rel, uint64_t avail, size_t n_bytes,
                       size_t elementSize, void *buffer) {
  // Rounds down to whole elements: 10 elements of 4 bytes want 40 bytes, and with 30 available 7
  // elements or 28 bytes are copied. The position moves by 28, so the 2 odd bytes are still ahead
  // of the next read.
  uint64_t bytes = n_bytes < avail ? n_bytes : avail;
  size_t elements = (size_t)(bytes / elementSize);
  size_t copied = elements * elementSize;
  tts_kx_cstdlib_memcpy(buffer, n->block + rel, copied);
  cache_loc_MakeNewest(bc, n);
  s->position += copied;
  return elements;
}

// ---- Table entries of the data class ----

TAMR_ERROR dc_loc_Open(KxDataClass *dc, void *hHeap, const char *name, const char *mode, void **stream) {
  if (stream) *stream = nullptr;
  if (dc == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  // The table passes the data class as first argument; the cache object behind it does the work
  // and supplies the application's own class handle.
  return tts_kx_cache_datastream_Open(dc->cache, hHeap, name, mode, stream);
}

// Entered in the table only if the application can map, so that a null entry tells
// tts_kx_osspi_DataOpen to go straight to a stream.
TAMR_ERROR dc_loc_MapOpen(KxDataClass *dc, void *hHeap, const char *name, void **mapping) {
  if (mapping) *mapping = nullptr;
  if (dc == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  return tts_kx_cache_mapping_Open(dc->cache, hHeap, name, mapping);
}

}  // namespace

// Flattens the two install records into one. Either may be null; its functions then stay null in
// `out`, and the calls that need them answer "not supported" or a count of 0.
void tts_kx_osspi_AppFunctionsFromInstall(const KX_DATA_STREAM_INTERFACE *streams,
                                          const KX_DATA_MAPPING_INTERFACE *mapping, KxDataAppFunctions *out) {
  if (out == nullptr) return;
  *out = KxDataAppFunctions{};
  if (streams != nullptr) {
    out->pfOpen = streams->pfOpen;
    out->pfClose = streams->pfClose;
    out->pfRead = streams->pfRead;
    out->pfSeek = streams->pfSeek;
    out->pfGetSize = streams->pfGetSize;
    out->pfWrite = streams->pfWrite;
  }
  if (mapping != nullptr) {
    out->pfMapOpen = mapping->pfOpen;
    out->pfMapClose = mapping->pfClose;
    out->pfMap = mapping->pfMap;
    out->pfUnmap = mapping->pfUnmap;
    out->pfFreeze = mapping->pfFreeze;
  }
}

// ---- Read cache: class and object ----

TAMR_ERROR tts_kx_cache_ClassOpen(KxHeap *heapObject, KxLockClass *lockClass, const KxDataAppFunctions *app,
                                  void *hDataClass, KxCacheClass **cacheClass) {
  if (cacheClass) *cacheClass = nullptr;
  if (heapObject == nullptr || lockClass == nullptr || app == nullptr || cacheClass == nullptr)
    return KX_OSSPI_ERR_INVALID_ARG;
  auto *c = tts_kx_heap_New<KxCacheClass>(heapObject);
  if (c == nullptr) return KX_OSSPI_ERR_NO_MEMORY;
  c->heap = heapObject;
  c->lockClass = lockClass;
  c->app = app;
  c->hDataClass = hDataClass;
  *cacheClass = c;
  return 0;
}

// Releases the class record alone. Cache objects are closed separately, and
// tts_kx_osspi_cb_cache_ClassClose does that first.
TAMR_ERROR tts_kx_cache_ClassClose(KxCacheClass *cacheClass) {
  if (cacheClass == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  tts_kx_heap_Free(cacheClass->heap, cacheClass);
  return 0;
}

namespace {

// Serves both the normal close and a cache that could only be half built. The file records go too,
// so streams that still refer to them must have been closed before.
void cache_loc_FreeBlocks(KxHeap *heap, BlockCache *bc) {
  if (bc == nullptr) return;
  CacheFile *f = bc->files;
  while (f != nullptr) {
    CacheFile *next = f->next;
    tts_kx_heap_Free(heap, f->name);
    tts_kx_heap_Free(heap, f);
    f = next;
  }
  tts_kx_heap_Free(heap, bc->buffer);
  tts_kx_heap_Free(heap, bc->nodes);
  tts_kx_heap_Free(heap, bc);
}

}  // namespace

// A zero in any of the three figures gives an object without blocks that only forwards. Otherwise
// the count is raised to at least 2 and the largest cached read is cut to the block size. Whatever
// was allocated is given back if a later step fails.
TAMR_ERROR tts_kx_cache_ObjOpen(KxCacheClass *cacheClass, TAMR_U32 blockCount, TAMR_U32 blockSize,
                                TAMR_U32 largestRead, KxCacheObj **cache) {
  if (cache) *cache = nullptr;
  if (cacheClass == nullptr || cache == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  KxHeap *heap = cacheClass->heap;
  auto *c = tts_kx_heap_New<KxCacheObj>(heap);
  if (c == nullptr) return KX_OSSPI_ERR_NO_MEMORY;
  c->cacheClass = cacheClass;
  c->heap = heap;
  c->app = cacheClass->app;
  c->hDataClass = cacheClass->hDataClass;
  TAMR_ERROR rc = tts_kx_critsec_ObjOpen(cacheClass->lockClass, heap, &c->lock);
  if (rc != 0) {
    tts_kx_heap_Free(heap, c);
    return rc;
  }
  if (blockCount != 0 && blockSize != 0 && largestRead != 0) {
    if (blockCount < 2) blockCount = 2;
    if (largestRead > blockSize) largestRead = blockSize;
    // Computed in 64 bits: 70000 blocks of 70000 bytes make 4900000000, which would wrap in 32
    // bits. The comparison with SIZE_MAX below then refuses what the platform cannot address.
    uint64_t bytes = (uint64_t)blockCount * blockSize;
    auto *bc = tts_kx_heap_New<BlockCache>(heap);
    if (bc != nullptr && bytes <= SIZE_MAX) {
      bc->nodes = tts_kx_heap_New<CacheNode>(heap, blockCount);
      bc->buffer = static_cast<unsigned char *>(tts_kx_heap_Alloc(heap, (size_t)bytes));
    }
    // Also reached when the product was too large: both pointers are then still null, so this
    // counts as lack of memory.
    if (bc == nullptr || bc->nodes == nullptr || bc->buffer == nullptr) {
      cache_loc_FreeBlocks(heap, bc);
      tts_kx_critsec_ObjClose(c->lock);
      tts_kx_heap_Free(heap, c);
      return KX_OSSPI_ERR_NO_MEMORY;
    }
    bc->blockCount = blockCount;
    bc->blockSize = blockSize;
    bc->largestRead = largestRead;
    // Chained in array order, the first node the least recently used.
    for (TAMR_U32 i = 0; i < blockCount; ++i) {
      CacheNode *n = &bc->nodes[i];
      n->older = i > 0 ? &bc->nodes[i - 1] : nullptr;
      n->newer = i + 1 < blockCount ? &bc->nodes[i + 1] : nullptr;
      // With all nodes free, the rule that free nodes sit at the least recently used end holds
      // from the start.
      n->fileId = -1;
      n->block = bc->buffer + (size_t)i * blockSize;
    }
    bc->lru = &bc->nodes[0];
    bc->mru = &bc->nodes[blockCount - 1];
    c->blocks = bc;
  }
  *cache = c;
  return 0;
}

// The object is freed even when closing its lock fails, so the caller must drop the pointer
// whatever is returned.
TAMR_ERROR tts_kx_cache_ObjClose(KxCacheObj *cache) {
  if (cache == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  KxHeap *heap = cache->heap;
  {
    // The inner scope makes the guard leave the lock before the lock object itself is closed
    // below.
    CacheLockGuard guard(cache->lock);
    cache_loc_FreeBlocks(heap, cache->blocks);
    cache->blocks = nullptr;
  }
  TAMR_ERROR rc = tts_kx_critsec_ObjClose(cache->lock);
  tts_kx_heap_Free(heap, cache);
  return rc;
}

// Only stores the two pointers; they remain the caller's.
TAMR_ERROR tts_kx_cache_ObjSetLog(KxCacheObj *cache, const void *logInterface, void *logObject) {
  if (cache == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  cache->logInterface = logInterface;
  cache->logObject = logObject;
  // The log object's level is not known here; the cache writes nothing anyway.
  cache->logFlag = false;
  return 0;
}

// ---- Read cache: streams ----

TAMR_ERROR tts_kx_cache_datastream_Open(KxCacheObj *cache, void *hHeap, const char *name, const char *mode,
                                        void **stream) {
  if (stream) *stream = nullptr;
  if (cache == nullptr || stream == nullptr || name == nullptr || mode == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  CacheLockGuard guard(cache->lock);
  if (!guard.ok()) return guard.rc();
  const KxDataAppFunctions *app = cache->app;
  if (app->pfOpen == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  // Allocated before the application is asked, so that lack of memory here leaves no application
  // stream to undo.
  auto *h = tts_kx_heap_New<CacheStream>(cache->heap);
  if (h == nullptr) return KX_OSSPI_ERR_NO_MEMORY;
  h->cacheClass = cache->cacheClass;
  h->cache = cache;
  h->heap = cache->heap;

  BlockCache *bc = cache->blocks;
  if (bc == nullptr) {
    // Without blocks every open gets an application stream of its own, with the caller's mode
    // unchanged.
    TAMR_ERROR rc = app->pfOpen(cache->hDataClass, hHeap, name, mode, &h->appStream);
    // Success without a stream counts as a failed open, since later calls would have nothing to
    // work on.
    if (rc != 0 || h->appStream == nullptr) {
      tts_kx_heap_Free(cache->heap, h);
      return rc != 0 ? rc : KX_OSSPI_ERR_FILE_OPEN;
    }
    h->size = app->pfGetSize ? app->pfGetSize(h->appStream) : 0;
    *stream = h;
    return 0;
  }

  CacheFile *f = cache_loc_FindFile(bc, name);
  // The record remains in the list even if the open below fails. Its open count is still 0, so the
  // next try with that name starts afresh.
  if (f == nullptr) f = cache_loc_NewFile(cache, name);
  if (f == nullptr) {
    tts_kx_heap_Free(cache->heap, h);
    return KX_OSSPI_ERR_NO_MEMORY;
  }
  // Modes such as "w", "a" or "wb" count as writing; only the first letter is looked at.
  const bool writer = mode[0] != 'r';
  // A name that is open already is shared, except by a writer: the shared
  // stream may be read-only, and what it writes must reach the data.
  const bool own = writer && f->openCount != 0;
  // An application stream is needed for the first handle of a name and for a writer that joins
  // others; further readers just take over the shared one.
  if (f->openCount == 0 || own) {
    // Blocks are used only for a reader's open while no writer has the name open, and only for
    // names without a dot. The count matters when a writer with its own stream outlives the
    // readers: the open count is 0 by then, yet the next reader must not be cached.
    const bool cacheable =
        !writer && f->writers == 0 && tts_kx_cstdlib_strchr(name, '.') == nullptr;
    void *appStream = nullptr;
    TAMR_ERROR rc = app->pfOpen(cache->hDataClass, hHeap, name, cacheable ? "rb" : mode, &appStream);
    if (rc != 0 || appStream == nullptr) {
      tts_kx_heap_Free(cache->heap, h);
      return rc != 0 ? rc : KX_OSSPI_ERR_FILE_OPEN;
    }
    const uint64_t size = app->pfGetSize ? app->pfGetSize(appStream) : 0;
    if (own) {
      h->appStream = appStream;
      h->size = size;
    } else {
      f->stream = appStream;
      f->size = size;
    }
    // A name opened otherwise than for plain reading may be rewritten: it
    // is served from the application until its writers are closed and it
    // is opened afresh.
    f->cacheable = cacheable;
    // Blocks read under an earlier cacheable open would otherwise be found again by their id once
    // the name becomes cacheable.
    if (!cacheable) cache_loc_Invalidate(bc, f);
  }
  if (!own) {
    // A joining reader takes the recorded size too; the application is not asked again.
    h->appStream = f->stream;
    h->size = f->size;
    ++f->openCount;
  }
  h->file = f;
  h->writer = writer;
  h->ownStream = own;
  if (writer) ++f->writers;
  *stream = h;
  return 0;
}

// A shared application stream is closed with its last handle, while a private one goes with its
// own. The blocks of the name stay in the cache, and a later cacheable open finds them by the same
// id. The record is freed even if the application's close reports an error.
TAMR_ERROR tts_kx_cache_datastream_Close(void *stream) {
  auto *s = static_cast<CacheStream *>(stream);
  if (s == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  KxCacheObj *cache = s->cache;
  CacheLockGuard guard(cache->lock);
  if (!guard.ok()) return guard.rc();
  const KxDataAppFunctions *app = cache->app;
  TAMR_ERROR rc = 0;
  if (s->file != nullptr && s->writer) --s->file->writers;
  if (s->file == nullptr || s->ownStream) {
    if (app->pfClose) rc = app->pfClose(s->appStream);
  } else if (--s->file->openCount == 0) {
    if (app->pfClose) rc = app->pfClose(s->file->stream);
    s->file->stream = nullptr;
  }
  tts_kx_heap_Free(s->heap, s);
  return rc;
}

// Returns whole elements, as fread does, and 0 for failure as well as for the end. There are three
// ways through: straight to the application, from a block already held, or from a block refilled
// at the current position.
size_t tts_kx_cache_datastream_Read(void *buffer, size_t elementSize, size_t count, void *stream) {
  auto *s = static_cast<CacheStream *>(stream);
  if (s == nullptr || buffer == nullptr || elementSize == 0 || count == 0) return 0;
  KxCacheObj *cache = s->cache;
  CacheLockGuard guard(cache->lock);
  if (!guard.ok()) return 0;
  const KxDataAppFunctions *app = cache->app;
  if (app->pfRead == nullptr) return 0;
  BlockCache *bc = cache->blocks;
  // Without blocks the application checks the size and keeps the position.
  if (bc == nullptr) return app->pfRead(buffer, elementSize, count, s->appStream);
  // Keeps the product below from wrapping, which would make a huge request look like a small one.
  if (count > SIZE_MAX / elementSize) return 0;
  size_t n = elementSize * count;

  if (n > bc->largestRead || !s->file->cacheable) {
    if (app->pfSeek == nullptr || s->position > SIZE_MAX) return 0;
    // The application stream may stand elsewhere: another handle may have used it, a block refill
    // reads ahead, and a hit or a seek moves only the position in the record.
    if (app->pfSeek(s->appStream, (size_t)s->position, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD) != 0) return 0;
    size_t got = app->pfRead(buffer, elementSize, count, s->appStream);
    // A count above the request cannot be right and would carry the position past the bytes
    // delivered.
    if (got > count) return 0;
    s->position += (uint64_t)got * elementSize;
    return got;
  }

  const TAMR_S32 id = s->file->id;
  const uint64_t dataSize = s->file->size;
  // Runs from the most recent block and ends at the first free node, as nothing but free nodes
  // follows it.
  for (CacheNode *node = bc->mru; node != nullptr && node->fileId != -1; node = node->older) {
    if (node->fileId != id || node->offset > s->position) continue;
    uint64_t rel = s->position - node->offset;
    // A position exactly at the end of a block passes with 0 bytes available. If that block ends
    // the data, the read is answered with 0 elements without asking the application.
    if (rel > node->length) continue;
    uint64_t avail = node->length - rel;
    // A block cut short by the end of the data serves requests that run past it.
    bool atEnd = node->length < bc->blockSize && (dataSize <= node->offset || dataSize - node->offset <= node->length);
    // A block that covers just part of the request, and is not the end, is passed over; the miss
    // below then reads a new block starting at the position.
    if (n <= avail || atEnd) return cache_loc_Serve(bc, s, node, rel, avail, n, elementSize, buffer);
  }

  // Miss: the least recently used block is refilled from the position.
  CacheNode *node = bc->lru;
  // Marked free before its bytes are overwritten, so that a failed seek or read cannot leave it
  // matching its former data. It already stands at the least recently used end, where free nodes
  // belong.
  node->fileId = -1;
  if (app->pfSeek == nullptr || s->position > SIZE_MAX) return 0;
  if (app->pfSeek(s->appStream, (size_t)s->position, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD) != 0) return 0;
  // Asks for a full block even for a small request; the surplus serves the reads that follow.
  size_t got = app->pfRead(node->block, 1, bc->blockSize, s->appStream);
  if (got == 0 || got > bc->blockSize) return 0;
  // The node becomes valid only now that its bytes are in; cache_loc_Serve then moves it to the
  // most recent end.
  node->fileId = id;
  node->offset = s->position;
  node->length = (TAMR_U32)got;
  // The request is no longer than a block, so it falls short only when the application delivered
  // fewer bytes.
  return cache_loc_Serve(bc, s, node, 0, got, n, elementSize, buffer);
}

// With blocks only the position in the record changes, and the application stream is moved by the
// next read that needs it. Without blocks the call is forwarded as it is.
TAMR_ERROR tts_kx_cache_datastream_Seek(void *stream, size_t offset, KX_STREAM_ORIGIN origin,
                                        KX_STREAM_DIRECTION direction) {
  auto *s = static_cast<CacheStream *>(stream);
  if (s == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  KxCacheObj *cache = s->cache;
  CacheLockGuard guard(cache->lock);
  if (!guard.ok()) return guard.rc();
  if (cache->blocks == nullptr) {
    if (cache->app->pfSeek == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
    return cache->app->pfSeek(s->appStream, offset, origin, direction);
  }
  if (direction != KX_STREAM_FORWARD && direction != KX_STREAM_BACKWARD) return KX_OSSPI_ERR_INVALID_ARG;
  switch (origin) {
    case KX_STREAM_SEEK_SET:
      s->position = offset;
      return 0;
    case KX_STREAM_SEEK_CUR:
      if (direction == KX_STREAM_FORWARD) {
        // Written as a subtraction because the sum itself could wrap.
        if (offset > UINT64_MAX - s->position) return KX_OSSPI_ERR_INVALID_ARG;
        s->position += offset;
      } else {
        // From position 10 a step of 20 back is refused, and the position stays at 10.
        if (offset > s->position) return KX_OSSPI_ERR_INVALID_ARG;  // before the start
        s->position -= offset;
      }
      return 0;
    case KX_STREAM_SEEK_END:
      s->position = s->size;
      return 0;
  }
  return KX_OSSPI_ERR_INVALID_ARG;
}

// Asks the application rather than using the size noted at open. An answer of 0 can mean empty
// data, a failed lock or no size function.
size_t tts_kx_cache_datastream_GetSize(void *stream) {
  auto *s = static_cast<CacheStream *>(stream);
  if (s == nullptr) return 0;
  CacheLockGuard guard(s->cache->lock);
  if (!guard.ok() || s->cache->app->pfGetSize == nullptr) return 0;
  return s->cache->app->pfGetSize(s->appStream);
}

size_t tts_kx_cache_datastream_Write(const void *buffer, size_t elementSize, size_t count, void *stream) {
  auto *s = static_cast<CacheStream *>(stream);
  if (s == nullptr || buffer == nullptr || elementSize == 0 || count == 0) return 0;
  KxCacheObj *cache = s->cache;
  CacheLockGuard guard(cache->lock);
  if (!guard.ok() || cache->app->pfWrite == nullptr) return 0;
  // The blocks go before the write, whatever its outcome, so that bytes read earlier are not
  // served in place of changed ones.
  if (cache->blocks != nullptr) cache_loc_Invalidate(cache->blocks, s->file);
  return cache->app->pfWrite(buffer, elementSize, count, s->appStream);
}

// ---- Read cache: mappings (not locked) ----

TAMR_ERROR tts_kx_cache_mapping_Open(KxCacheObj *cache, void *hHeap, const char *name, void **mapping) {
  if (mapping) *mapping = nullptr;
  if (cache == nullptr || mapping == nullptr || name == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (cache->app->pfMapOpen == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  // The wrapper carries the cache object, through which the later mapping calls reach the
  // application's functions.
  auto *m = tts_kx_heap_New<CacheMapping>(cache->heap);
  if (m == nullptr) return KX_OSSPI_ERR_NO_MEMORY;
  m->cacheClass = cache->cacheClass;
  m->cache = cache;
  m->heap = cache->heap;
  TAMR_ERROR rc = cache->app->pfMapOpen(cache->hDataClass, hHeap, name, &m->appMapping);
  if (rc != 0 || m->appMapping == nullptr) {
    tts_kx_heap_Free(cache->heap, m);
    // Success without a mapping is taken as "cannot map this", so that
    // the caller falls back to a stream.
    return rc != 0 ? rc : KX_OSSPI_ERR_NOT_SUPPORTED;
  }
  *mapping = m;
  return 0;
}

// The wrapper is freed whatever the application answers and must not be used again; the
// application's result is passed on.
TAMR_ERROR tts_kx_cache_mapping_Close(void *mapping) {
  auto *m = static_cast<CacheMapping *>(mapping);
  if (m == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  TAMR_ERROR rc = m->cache->app->pfMapClose ? m->cache->app->pfMapClose(m->appMapping) : 0;
  tts_kx_heap_Free(m->heap, m);
  return rc;
}

// `size` goes through to the application, which takes the wanted length from it and may change it.
// `pointer` is cleared first, so that it is null on the failures found here.
TAMR_ERROR tts_kx_cache_mapping_Map(void *mapping, size_t offset, size_t *size, const void **pointer) {
  if (pointer) *pointer = nullptr;
  auto *m = static_cast<CacheMapping *>(mapping);
  if (m == nullptr || size == nullptr || pointer == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (m->cache->app->pfMap == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return m->cache->app->pfMap(m->appMapping, offset, size, pointer);
}

// Unlike closing, a missing function is an error here. A null pointer is refused before the
// application sees it.
TAMR_ERROR tts_kx_cache_mapping_Unmap(void *mapping, const void *pointer) {
  auto *m = static_cast<CacheMapping *>(mapping);
  if (m == nullptr || pointer == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (m->cache->app->pfUnmap == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return m->cache->app->pfUnmap(m->appMapping, pointer);
}

// Forwards to the application; the wrapper stays allocated and still needs
// tts_kx_cache_mapping_Close.
TAMR_ERROR tts_kx_cache_mapping_Freeze(void *mapping) {
  auto *m = static_cast<CacheMapping *>(mapping);
  if (m == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (m->cache->app->pfFreeze == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return m->cache->app->pfFreeze(m->appMapping);
}

// ---- Data class ----

TAMR_ERROR tts_kx_osspi_cb_cache_ClassOpen(KxHeap *heapObject, void *hHeap, KxLockClass *lockClass,
                                           const KxDataAppFunctions *applicationFunctions, void *hDataClass,
                                           KxDataClass **dataClass) {
  if (dataClass) *dataClass = nullptr;
  if (heapObject == nullptr || lockClass == nullptr || applicationFunctions == nullptr || dataClass == nullptr)
    return KX_OSSPI_ERR_INVALID_ARG;
  auto *dc = tts_kx_heap_New<KxDataClass>(heapObject);
  if (dc == nullptr) return KX_OSSPI_ERR_NO_MEMORY;
  dc->heap = heapObject;
  dc->hHeap = hHeap;
  dc->self = dc;
  // Stored as a pointer, so the caller's function record must remain in place until the class is
  // closed.
  dc->app = applicationFunctions;
  dc->hDataClass = hDataClass;
  dc->table = tts_kx_heap_New<KxDataTable>(heapObject);
  if (dc->table == nullptr) {
    tts_kx_heap_Free(heapObject, dc);
    return KX_OSSPI_ERR_NO_MEMORY;
  }
  KxDataTable *t = dc->table;
  // The open entries go through small adapters because they receive the data class; the others
  // receive a stream or mapping record and can point straight into the cache.
  t->pfOpen = &dc_loc_Open;
  t->pfClose = &tts_kx_cache_datastream_Close;
  t->pfRead = &tts_kx_cache_datastream_Read;
  t->pfSeek = &tts_kx_cache_datastream_Seek;
  t->pfGetSize = &tts_kx_cache_datastream_GetSize;
  t->pfWrite = &tts_kx_cache_datastream_Write;
  // All five mapping entries are set together or not at all, so a check of pfMapOpen tells whether
  // mapping exists. Entries not named here, such as those for time, searches or renaming, are not
  // filled in by this function.
  if (applicationFunctions->pfMapOpen != nullptr) {
    t->pfMapOpen = &dc_loc_MapOpen;
    t->pfMapClose = &tts_kx_cache_mapping_Close;
    t->pfMap = &tts_kx_cache_mapping_Map;
    t->pfUnmap = &tts_kx_cache_mapping_Unmap;
    t->pfFreeze = &tts_kx_cache_mapping_Freeze;
  }
  TAMR_ERROR rc = tts_kx_cache_ClassOpen(heapObject, lockClass, applicationFunctions, hDataClass, &dc->cacheClass);
  if (rc == 0)
    rc = tts_kx_cache_ObjOpen(dc->cacheClass, KX_CACHE_BLOCK_COUNT, KX_CACHE_BLOCK_SIZE, KX_CACHE_LARGEST_READ,
                              &dc->cache);
  if (rc != 0) {
    // Copes with a class built only in part, as it tests the cache object and cache class for
    // null.
    tts_kx_osspi_cb_cache_ClassClose(dc);
    return rc;
  }
  *dataClass = dc;
  return 0;
}

// Hands both pointers on to the cache object.
TAMR_ERROR tts_kx_osspi_cb_cache_SetLog(KxDataClass *dataClass, const void *logInterface, void *logObject) {
  if (dataClass == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  return tts_kx_cache_ObjSetLog(dataClass->cache, logInterface, logObject);
}

// Closes in the reverse order of opening: the cache object, its class, the table, then the data
// class. The result is that of closing the cache object; the rest is released in any case.
TAMR_ERROR tts_kx_osspi_cb_cache_ClassClose(KxDataClass *dataClass) {
  if (dataClass == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  TAMR_ERROR rc = 0;
  if (dataClass->cache != nullptr) rc = tts_kx_cache_ObjClose(dataClass->cache);
  if (dataClass->cacheClass != nullptr) tts_kx_cache_ClassClose(dataClass->cacheClass);
  // Fetched first, since the record that holds it is freed last.
  KxHeap *heap = dataClass->heap;
  tts_kx_heap_Free(heap, dataClass->table);
  tts_kx_heap_Free(heap, dataClass);
  return rc;
}

// ---- Data handles ----

TAMR_ERROR tts_kx_osspi_DataOpen(KxDataClass *dataClass, KxHeap *heapObject, const char *name,
                                 KxDataHandle **handle) {
  if (handle) *handle = nullptr;
  if (dataClass == nullptr || heapObject == nullptr || name == nullptr || handle == nullptr)
    return KX_OSSPI_ERR_INVALID_ARG;
  auto *h = tts_kx_heap_New<KxDataHandle>(heapObject);
  if (h == nullptr) return KX_OSSPI_ERR_NO_MEMORY;
  h->dataClass = dataClass;
  h->heap = heapObject;
  const KxDataTable *t = dataClass->table;
  TAMR_ERROR rc = KX_OSSPI_ERR_NOT_SUPPORTED;
  if (t->pfMapOpen != nullptr) rc = t->pfMapOpen(dataClass, heapObject->hHeap, name, &h->mapping);
  // Only "not supported" leads on to a stream. Other failures, such as missing data, are returned
  // as they are instead of being tried a second time by another way.
  if (t->pfMapOpen == nullptr || (dc_loc_IsFailure(rc) && tts_kx_err_Cause(rc) == KX_ERR_NOT_SUPPORTED)) {
    h->mapping = nullptr;
    rc = t->pfOpen ? t->pfOpen(dataClass, heapObject->hHeap, name, "rb", &h->stream) : KX_OSSPI_ERR_NOT_SUPPORTED;
  }
  if (rc != 0) {
    tts_kx_heap_Free(heapObject, h);
    return rc;
  }
  *handle = h;
  return 0;
}

// On entry `size` is the wanted length, with 0 in stream mode meaning the rest of the data; on
// return it is the length obtained, which may be smaller, so callers must go by the returned
// value. A stream handle gives one window at a time and needs tts_kx_osspi_DataUnmap before the
// next.
TAMR_ERROR tts_kx_osspi_DataMap(KxDataHandle *handle, TAMR_U32 offset, TAMR_U32 *size, const void **pointer) {
  if (pointer) *pointer = nullptr;
  if (handle == nullptr || size == nullptr || pointer == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  const KxDataTable *t = handle->dataClass->table;
  if (handle->mapping != nullptr) {
    size_t copy = *size;
    TAMR_ERROR rc = t->pfMap(handle->mapping, offset, &copy, pointer);
    if (rc != 0) return rc;
    *size = copy > 0xffffffffu ? 0xffffffffu : (TAMR_U32)copy;
    return 0;
  }
  if (handle->mapped) return KX_OSSPI_ERR_STATE;
  if (handle->stream == nullptr) return KX_OSSPI_ERR_STATE;  // frozen: no more windows
  uint64_t want = *size;
  const uint64_t dataSize = t->pfGetSize(handle->stream);
  if (want == 0) {
    // Nothing lies beyond the offset, or the size is unknown and came back as 0. The caller still
    // learns the data size through `size`.
    if (offset >= dataSize) {
      *size = dataSize > 0xffffffffu ? 0xffffffffu : (TAMR_U32)dataSize;
      return KX_OSSPI_ERR_READ;
    }
    want = dataSize - offset;
    if (want > 0xffffffffu) return KX_OSSPI_ERR_READ;  // no window of that size
  } else if (dataSize > offset && want > dataSize - offset) {
    // A window asked for beyond the data (a size read from a damaged
    // file) is sized by the bytes there are.
    want = dataSize - offset;
  }
  // The stream may have been moved by an earlier window or by the archive reader callbacks, so its
  // position is set anew.
  TAMR_ERROR rc = t->pfSeek(handle->stream, offset, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD);
  if (rc != 0) return rc;
  // Without a size from the application the buffer grows with the bytes
  // that arrive, so that it never holds much more than the data.
  constexpr uint64_t kFirstStep = 65536;
  // With a size known to reach past the offset, `want` is already trimmed and is read in one go.
  // Otherwise growth starts at 64 KB.
  uint64_t target = (dataSize > offset || want <= kFirstStep) ? want : kFirstStep;
  uint64_t got = 0;
  for (;;) {
    // Skipped when a small buffer kept from an earlier window is already large enough.
    if (handle->capacity < target) {
      // Kept in a local first, so that a failure leaves the handle's buffer and capacity as they
      // were.
      void *grown = tts_kx_heap_Realloc(handle->heap, handle->buffer, (size_t)target);
      if (grown == nullptr) return KX_OSSPI_ERR_NO_MEMORY;
      handle->buffer = static_cast<unsigned char *>(grown);
      handle->capacity = (TAMR_U32)target;
    }
    const uint64_t room = target - got;
    size_t n = t->pfRead(handle->buffer + got, 1, (size_t)room, handle->stream);
    // More bytes than there was room for cannot be a valid count; going on would make `room` wrap.
    if (n > room) return KX_OSSPI_ERR_READ;
    got += n;
    if (got < target || got == want) break;  // the end of the data, or all of the window
    // For a window of 200000 the target goes 65536, 131072, 200000. After the second step the
    // 68928 bytes left are fewer than 131072, so the last step takes the exact size and does not
    // double past it.
    target = want - target > target ? target * 2 : want;
  }
  if (got == 0) return KX_OSSPI_ERR_READ;
  *size = (TAMR_U32)got;
  *pointer = handle->buffer;
  // From here on the buffer belongs to the window, and a second tts_kx_osspi_DataMap is refused
  // until it is given back.
  handle->mapped = 1;
  return 0;
}

// In stream mode `pointer` is not looked at, as there is just one window. Its bytes must not be
// used afterwards: the buffer is either freed or overwritten by the next window.
TAMR_ERROR tts_kx_osspi_DataUnmap(KxDataHandle *handle, const void *pointer) {
  if (handle == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (handle->mapping != nullptr) return handle->dataClass->table->pfUnmap(handle->mapping, pointer);
  if (!handle->mapped) return KX_OSSPI_ERR_STATE;
  handle->mapped = 0;
  // Small buffers are kept for the next window.
  if (handle->capacity > 1024) {
    tts_kx_heap_Free(handle->heap, handle->buffer);
    handle->buffer = nullptr;
    handle->capacity = 0;
  }
  return 0;
}

// In stream mode closes the stream, after which tts_kx_osspi_DataMap answers with a state error.
// Freezing such a handle again does nothing and succeeds.
TAMR_ERROR tts_kx_osspi_DataFreeze(KxDataHandle *handle) {
  if (handle == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  const KxDataTable *t = handle->dataClass->table;
  if (handle->mapping != nullptr) return t->pfFreeze(handle->mapping);
  if (handle->stream == nullptr) return 0;
  // The window's buffer belongs to the handle and stays valid.
  TAMR_ERROR rc = t->pfClose(handle->stream);
  // Marks the handle as frozen and keeps tts_kx_osspi_DataClose from closing the stream a second
  // time.
  handle->stream = nullptr;
  return rc;
}

// Windows need not be given back first in stream mode, but they end here because their buffer is
// freed.
TAMR_ERROR tts_kx_osspi_DataClose(KxDataHandle *handle) {
  if (handle == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  const KxDataTable *t = handle->dataClass->table;
  TAMR_ERROR rc = 0;
  // Both closes release their handle whatever they answer, so nothing is
  // left to retry: the data handle goes too.
  if (handle->mapping != nullptr) {
    rc = t->pfMapClose(handle->mapping);
  } else {
    tts_kx_heap_Free(handle->heap, handle->buffer);
    if (handle->stream != nullptr) rc = t->pfClose(handle->stream);
  }
  tts_kx_heap_Free(handle->heap, handle);
  return rc;
}

// Goes straight to the table. The name and the two further arguments are passed on unchecked.
TAMR_ERROR tts_kx_osspi_DataReplace(KxDataClass *dataClass, KxHeap *heapObject, const char *name, void *first,
                                    void *second) {
  if (dataClass == nullptr || heapObject == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (dataClass->table->pfDataReplace == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return dataClass->table->pfDataReplace(dataClass, heapObject->hHeap, name, first, second);
}

// ---- Archive reader callbacks over a data handle ----

namespace {

// In stream mode the stream keeps the position, so a call to tts_kx_osspi_DataMap in between moves
// it. In mapping mode a window is opened at readPosition, copied from and closed again in each
// call, independently of the caller's own windows.
size_t clc_loc_Read(void *buffer, size_t elementSize, size_t count, void *instance) {
  auto *h = static_cast<KxDataHandle *>(instance);
  if (h == nullptr || buffer == nullptr || elementSize == 0 || count == 0) return 0;
  const KxDataTable *t = h->dataClass->table;
  if (h->mapping == nullptr) return h->stream ? t->pfRead(buffer, elementSize, count, h->stream) : 0;
  if (count > SIZE_MAX / elementSize) return 0;
  size_t n = elementSize * count;
  size_t size = n;
  const void *window = nullptr;
  if (t->pfMap(h->mapping, h->readPosition, &size, &window) != 0 || window == nullptr) return 0;
  // The window may come back shorter or longer than asked. For 3 elements of 4 bytes and a window
  // of 10, 2 elements or 8 bytes are copied and the position moves by 8.
  size_t elements = (size < n ? size : n) / elementSize;
  size_t bytes = elements * elementSize;
  // readPosition has 32 bits; a read that would carry it past 4294967295 is dropped before
  // anything is copied.
  if (bytes > 0xffffffffu - h->readPosition) {
    t->pfUnmap(h->mapping, window);
    return 0;
  }
  tts_kx_cstdlib_memcpy(buffer, window, bytes);
  h->readPosition += (TAMR_U32)bytes;
  if (t->pfUnmap(h->mapping, window) != 0) return 0;
  return elements;
}

// Origin 0 counts from the start and 1 from the current position; others, the end among them, give
// -1. Success is 0.
int clc_loc_Seek(void *instance, long offset, int origin) {
  auto *h = static_cast<KxDataHandle *>(instance);
  if (h == nullptr || (origin != 0 && origin != 1)) return -1;
  if (h->mapping != nullptr) {
    // Calculated in 64 bits so that results below 0 or above 32 bits can be seen and refused while
    // readPosition is still unchanged.
    int64_t target = origin == 0 ? (int64_t)offset : (int64_t)h->readPosition + offset;
    if (target < 0 || target > (int64_t)0xffffffffu) return -1;
    h->readPosition = (TAMR_U32)target;
    return 0;
  }
  if (h->stream == nullptr) return -1;
  if (origin == 0 && offset < 0) return -1;
  // The table takes an unsigned distance and a direction: an offset of -16 becomes 16 backward.
  size_t distance = offset < 0 ? (size_t)(-(int64_t)offset) : (size_t)offset;
  KX_STREAM_DIRECTION direction = offset < 0 ? KX_STREAM_BACKWARD : KX_STREAM_FORWARD;
  KX_STREAM_ORIGIN from = origin == 0 ? KX_STREAM_SEEK_SET : KX_STREAM_SEEK_CUR;
  return h->dataClass->table->pfSeek(h->stream, distance, from, direction) == 0 ? 0 : -1;
}

// Constant, as is clc_loc_Finished: a reader has to notice failure or the end from the count of
// clc_loc_Read and the result of clc_loc_Seek.
int clc_loc_Error(void *) { return 0; }
int clc_loc_Finished(void *) { return 0; }

}  // namespace

// The instance passed along with these callbacks must be a KxDataHandle, because the functions
// cast it without a check.
const BinBlockStreamCallbacks tts_kx_osspi_g_ClcReaderCallbacks = {&clc_loc_Read, &clc_loc_Seek, &clc_loc_Error,
                                                                    &clc_loc_Finished};

// ---- Platform entries without a source in the install record ----

TAMR_U32 tts_kx_osspi_time(KxDataClass *dataClass, TAMR_U32 *value) {
  TAMR_U32 v = 0;
  if (dataClass != nullptr && dataClass->table->pfTime != nullptr) {
    // The entry gets a place of its own to write to, so the caller's `value` may be null. The
    // returned number is what counts, and without an entry it is 0.
    TAMR_U32 scratch = 0;
    v = dataClass->table->pfTime(dataClass, &scratch);
  }
  if (value) *value = v;
  return v;
}

// A buffer size of 0 is refused here, so the entry is given room for at least one character.
TAMR_ERROR tts_kx_osspi_ctime(KxDataClass *dataClass, TAMR_U32 time, TAMR_U16 size, char *buffer) {
  if (dataClass == nullptr || buffer == nullptr || size == 0) return KX_OSSPI_ERR_INVALID_ARG;
  if (dataClass->table->pfCtime == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return dataClass->table->pfCtime(dataClass, time, size, buffer);
}

namespace {

// Allocates the small handle around what `open` opens; freed again on failure.
template <typename OpenFn>
TAMR_ERROR sub_loc_Open(KxDataClass *dataClass, KxHeap *heapObject, const char *name, KxOsspiSubHandle **out,
                        OpenFn open) {
  if (out) *out = nullptr;
  if (dataClass == nullptr || heapObject == nullptr || name == nullptr || out == nullptr)
    return KX_OSSPI_ERR_INVALID_ARG;
  // Comes after the argument checks: callers pass a null `open` for a null data class too, and
  // that has to be reported as an invalid argument.
  if (open == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  auto *h = tts_kx_heap_New<KxOsspiSubHandle>(heapObject);
  if (h == nullptr) return KX_OSSPI_ERR_NO_MEMORY;
  h->dataClass = dataClass;
  h->heap = heapObject;
  // The template takes the pointer type from the table entry, so search and module entries can
  // share this code despite their different types.
  TAMR_ERROR rc = open(dataClass, heapObject->hHeap, name, &h->inner);
  if (rc != 0) {
    tts_kx_heap_Free(heapObject, h);
    return rc;
  }
  *out = h;
  return 0;
}

// Without a close entry the small handle is still freed and the result is success. The handle is
// gone afterwards whatever the entry answers.
template <typename CloseFn>
TAMR_ERROR sub_loc_Close(KxOsspiSubHandle *h, CloseFn close) {
  if (h == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  TAMR_ERROR rc = close ? close(h->inner) : 0;
  tts_kx_heap_Free(h->heap, h);
  return rc;
}

}  // namespace

TAMR_ERROR tts_kx_osspi_FindOpen(KxDataClass *dataClass, KxHeap *heapObject, const char *pattern,
                                 KxOsspiSubHandle **find) {
  return sub_loc_Open(dataClass, heapObject, pattern, find, dataClass ? dataClass->table->pfFindOpen : nullptr);
}

// The search state lives in `inner`; the entry moves it on and writes a name into the caller's
// buffer of `size`.
TAMR_ERROR tts_kx_osspi_FindNext(KxOsspiSubHandle *find, char *name, TAMR_U16 size) {
  if (find == nullptr || name == nullptr || size == 0) return KX_OSSPI_ERR_INVALID_ARG;
  if (find->dataClass->table->pfFindNext == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return find->dataClass->table->pfFindNext(find->inner, name, size);
}

TAMR_ERROR tts_kx_osspi_FindClose(KxOsspiSubHandle *find) {
  return sub_loc_Close(find, find ? find->dataClass->table->pfFindClose : nullptr);
}

// Opens through the same helper as a search. The handle must be kept for loading and unloading
// objects and be released with tts_kx_osspi_DynModClose.
TAMR_ERROR tts_kx_osspi_DynModOpen(KxDataClass *dataClass, KxHeap *heapObject, const char *name,
                                   KxOsspiSubHandle **module) {
  return sub_loc_Open(dataClass, heapObject, name, module, dataClass ? dataClass->table->pfDynModOpen : nullptr);
}

TAMR_ERROR tts_kx_osspi_DynModClose(KxOsspiSubHandle *module) {
  return sub_loc_Close(module, module ? module->dataClass->table->pfDynModClose : nullptr);
}

// `object` is cleared before the checks, so a refused call does not leave an old pointer behind.
TAMR_ERROR tts_kx_osspi_DynModObjLoad(KxOsspiSubHandle *module, const char *symbol, void **object) {
  if (object) *object = nullptr;
  if (module == nullptr || symbol == nullptr || object == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (module->dataClass->table->pfDynModObjLoad == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return module->dataClass->table->pfDynModObjLoad(module->inner, symbol, object);
}

// `object` is passed on as it is, null included; only the module handle is checked.
TAMR_ERROR tts_kx_osspi_DynModObjUnload(KxOsspiSubHandle *module, void *object) {
  if (module == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (module->dataClass->table->pfDynModObjUnload == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return module->dataClass->table->pfDynModObjUnload(module->inner, object);
}

// ---- Files ----

TAMR_ERROR tts_kx_filespi_fopen(KxDataClass *dataClass, KxHeap *heapObject, const char *name, const char *mode,
                                KxFile **file) {
  if (file) *file = nullptr;
  if (dataClass == nullptr || heapObject == nullptr || file == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  const KxDataTable *t = dataClass->table;
  if (t->pfOpen == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  auto *f = tts_kx_heap_New<KxFile>(heapObject);
  if (f == nullptr) return KX_OSSPI_ERR_NO_MEMORY;
  f->dataClass = dataClass;
  f->heap = heapObject;
  // Files go through the same stream entry as data handles, and so through the read cache. Name
  // and mode are not tested here; with the cache's entry in the table, a null one is refused
  // there.
  TAMR_ERROR rc = t->pfOpen(dataClass, heapObject->hHeap, name, mode, &f->stream);
  if (rc != 0) {
    tts_kx_heap_Free(heapObject, f);
    return rc;
  }
  *file = f;
  return 0;
}

TAMR_ERROR tts_kx_filespi_fclose(KxFile *file) {
  if (file == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  const KxDataTable *t = file->dataClass->table;
  // The stream's close releases its handle whatever it answers, so the
  // file handle cannot be closed again later and is freed here.
  TAMR_ERROR rc = t->pfClose ? t->pfClose(file->stream) : KX_OSSPI_ERR_NOT_SUPPORTED;
  tts_kx_heap_Free(file->heap, file);
  return rc;
}

// Counts whole elements, and 0 stands for a failed call as well as for the end of the file.
size_t tts_kx_filespi_fread(void *buffer, size_t size, size_t count, KxFile *file) {
  if (buffer == nullptr || size == 0 || count == 0 || file == nullptr) return 0;
  const KxDataTable *t = file->dataClass->table;
  return t->pfRead ? t->pfRead(buffer, size, count, file->stream) : 0;
}

// A result below `count` is the only sign of failure, as no error code is returned.
size_t tts_kx_filespi_fwrite(const void *buffer, size_t size, size_t count, KxFile *file) {
  if (buffer == nullptr || size == 0 || count == 0 || file == nullptr) return 0;
  const KxDataTable *t = file->dataClass->table;
  return t->pfWrite ? t->pfWrite(buffer, size, count, file->stream) : 0;
}

// The offset is unsigned; going back is expressed by the direction, not by a negative number.
TAMR_ERROR tts_kx_filespi_fseek(KxFile *file, size_t offset, KX_STREAM_ORIGIN origin,
                                KX_STREAM_DIRECTION direction) {
  if (file == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  const KxDataTable *t = file->dataClass->table;
  if (t->pfSeek == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return t->pfSeek(file->stream, offset, origin, direction);
}

// KX_FILESPI_NO_SIZE marks a null file or a table without the entry. The cache's own entry answers
// 0 when the application cannot tell a size, so callers meet both values.
size_t tts_kx_filespi_GetFileSize(KxFile *file) {
  if (file == nullptr || file->dataClass->table->pfGetSize == nullptr) return KX_FILESPI_NO_SIZE;
  return file->dataClass->table->pfGetSize(file->stream);
}

// tts_kx_osspi_cb_cache_ClassOpen does not set the tell entry, so callers must be ready for
// KX_FILESPI_NO_TELL.
size_t tts_kx_filespi_ftell(KxFile *file) {
  if (file == nullptr || file->dataClass->table->pfTell == nullptr) return KX_FILESPI_NO_TELL;
  return file->dataClass->table->pfTell(file->stream);
}

TAMR_ERROR tts_kx_filespi_fflush(KxFile *file) {
  if (file == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (file->dataClass->table->pfFlush == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return file->dataClass->table->pfFlush(file->stream);
}

// Works on names, not on open files, and needs the class and heap only to reach the table entry.
// The names are passed on unchecked.
TAMR_ERROR tts_kx_filespi_rename(KxDataClass *dataClass, KxHeap *heapObject, const char *oldName,
                                 const char *newName) {
  if (dataClass == nullptr || heapObject == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (dataClass->table->pfRename == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return dataClass->table->pfRename(dataClass, heapObject->hHeap, oldName, newName);
}

// Same contract as tts_kx_filespi_rename: "not supported" without an entry, and the entry's own
// result otherwise.
TAMR_ERROR tts_kx_filespi_remove(KxDataClass *dataClass, KxHeap *heapObject, const char *name) {
  if (dataClass == nullptr || heapObject == nullptr) return KX_OSSPI_ERR_INVALID_ARG;
  if (dataClass->table->pfRemove == nullptr) return KX_OSSPI_ERR_NOT_SUPPORTED;
  return dataClass->table->pfRemove(dataClass, heapObject->hHeap, name);
}
