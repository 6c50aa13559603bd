// Stream set of one synthesis: writers and readers by content type and
// pipeline position, versions, buffers that keep only unread bytes, and
// element interfaces through which marker streams own their strings.
#include "streams/synthstream.h"

#include <stdarg.h>

#include "platform/cstdlib.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "platform/vector.h"
#include "platform/zmitmap.h"
#include "streams/marker.h"

namespace {

// Carries bytes between the modules of a synthesis: a set maps content type and version to
// streams, each with one writer, its readers and one sliding buffer. StreamOpen picks the version
// by the set's pipeline position; writes append at writePos after hlp_Grow has made room, and
// hlp_Reclaim drops what the readers have passed. Positions are absolute byte counts, and
// subtracting bufferBase gives the offset in the buffer. Direct reads and writes hand out
// addresses in the buffer, so hlp_Pinned forbids moving it and a replaced buffer waits in the
// retired list. The map and each open handle hold a reference, and dropping the last one runs
// hlp_Release.
const ModInfo kModInfo = {"SYNTHSTREAM", "1.0.0", KX_MOD_SYNTHSTREAM};

// Counted without the terminator; StreamOpen's local copy has one byte more.
constexpr TAMR_U32 kMaxContentType = 127;
// Lower bound of the buffer sizes that hlp_Grow requests: a first write of 10 bytes allocates
// 1024.
constexpr TAMR_U32 kDefaultMinMemAlloc = 1024;
// When a write lacks room, held bytes are moved down if at least this many consumed bytes are
// gained, or if the gain alone covers what is missing.
constexpr TAMR_U32 kDefaultMinMemMove = 128;
// Memory goes back to the heap from this many bytes on, measured on consumed bytes in hlp_Reclaim
// and on unused capacity in WriteDirectEnd.
constexpr TAMR_U32 kDefaultMinMemFree = 4097;
constexpr TAMR_U32 kLevelWriteTrace = 6;
constexpr TAMR_U32 kBinaryWriteTrace = 99;
constexpr TAMR_U32 kEventInputText = 17;
constexpr TAMR_U32 kEventRuleResult = 20;

struct SynthStreamSet;
struct SynthStream;

// Handle record of a reader or a writer.
struct StreamHandle {
  // hlp_IsWriter counts every mode except KX_SYNTHSTREAM_READ as writing.
  TAMR_U32 openMode;
  TAMR_U16 moduleId;
  // Counted in the stream's refCount, so the stream outlives its handles even after the map has
  // let go of it.
  SynthStream *stream;
  TAMR_U32 position;  // reader: read position
  // Reader: the open direct read, bytes [directPos, directEnd) of buffer
  // generation directGen. Those bytes stay at their address (and their
  // element parts alive) until the reader starts another direct read.
  TAMR_U32 directOpen;
  TAMR_U32 directPos;
  // writePos at the time of ReadDirectStart; bytes written later are not part of the window.
  TAMR_U32 directEnd;
  TAMR_U32 directGen;
  // Writer: bytes handed out by the last WriteDirectStart, not yet committed.
  TAMR_U32 reserved;
};

// A buffer replaced while a direct read still pointed into it.
struct RetiredBuffer {
  RetiredBuffer *next;
  unsigned char *data;
  TAMR_U32 size;
  // Value of bufGen while this buffer was the current one; a reader whose directGen equals it
  // still points in here.
  TAMR_U32 gen;
};

// One version of a content type. The held bytes are positions [bufferBase, writePos), stored from
// buffer[0] on: with writePos 3000 and bufferBase 1000 the buffer holds 2000 bytes, and position
// 1200 lies at offset 200.
struct SynthStream {
  SynthStreamSet *set;
  // Borrowed; supplies the heap and the log to the helpers up to and including hlp_Release.
  RsrcRecord *rsrc;
  // Null once the writer has closed; the stream itself stays readable.
  StreamHandle *writer;
  vector *readers;  // StreamHandle* elements
  char *contentType;
  TAMR_U16 version;
  // The set's pipeline position when the writer opened. It never changes afterwards and decides
  // which version a later open finds.
  TAMR_U16 writerPos;
  // One for the map entry plus one for each open handle; a stream with its writer and two readers
  // open stands at 4.
  TAMR_U16 refCount;
  TAMR_U16 writerModule;
  // After opening, the copy and free operations are either both set or both null, so testing one
  // of them is enough.
  ISynthStreamElem elem;
  // Nothing is reclaimed or discarded while this is set, so position 0 stays in the buffer.
  unsigned char keepAll;
  unsigned char isText;
  unsigned char logInput;
  TAMR_U32 writePos;
  // Furthest position that a reader has reached, and the starting position of a reader that opens
  // later.
  TAMR_U32 maxReadPos;
  // Elements before this position have had their parts freed. It is kept apart from bufferBase
  // because parts are often freed before the bytes can be moved.
  TAMR_U32 freedPos;
  TAMR_U32 bufferBase;
  unsigned char *buffer;
  TAMR_U32 capacity;
  // Set when the writer closes and reported by GetRemaining; it says that no more bytes will
  // follow.
  TAMR_U32 eos;
  char *ruleResult;
  // Goes up only when a pinned buffer is replaced by another. Moves and reallocations leave it
  // alone, since they happen only while no open direct read points into the buffer.
  TAMR_U32 bufGen;
  RetiredBuffer *retired;
  // One retired record kept for reuse, with its buffer as a spare, so that
  // a reader and a writer taking turns allocate nothing in steady state.
  RetiredBuffer *spare;
  // The set's list of its streams, in key order.
  SynthStream *prev;
  SynthStream *next;
  // False until the stream has entered the set's list, so hlp_Unlink can run on a stream whose
  // opening failed halfway.
  bool linked;
};

// Lookups may point at a text they do not own; the map stores its own copy made by hlp_MapCopyKey.
struct StreamKey {
  const char *contentType;
  TAMR_U16 version;
};

struct SynthStreamSet {
  KX_HRESOURCE hResource;
  // Position of the module now opening streams. It has to be set before StreamOpen, which reads it
  // both to find a version and to label a new one.
  TAMR_U16 pipelinePos;
  zmitmap *map;  // key -> stream; holds one reference to each
  SynthStream *first;
  TAMR_U32 minMemAlloc;
  TAMR_U32 minMemMove;
  TAMR_U32 minMemFree;
  // While not 0, the next writer of a logged input type takes over the logging and resets this to
  // 0, so one such stream is logged.
  TAMR_S32 logInputText;
};

KxHeap *hlp_Heap(const SynthStream *s) { return s->rsrc->pHeap; }
KxLog *hlp_Log(const SynthStream *s) { return s->rsrc->pLog; }

const char *hlp_S(const char *s) { return s != nullptr ? s : ""; }

void hlp_Trace(KxLog *log, TAMR_U32 level, const char *format, ...) {
  // Both tests come before the arguments are touched, so a level that is switched off costs no
  // formatting.
  if (!tts_kx_log_Accepts(log, level) || tts_kx_log_GetLogLevel(log) < level) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &kModInfo, level, 0, format, args);
  va_end(args);
}

void hlp_Public(KxLog *log, TAMR_U32 id, const char *format, ...) {
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(log, &kModInfo, id, format, args);
  va_end(args);
}

// ---- keys and the map's element interface ----

int hlp_CompareKeys(const StreamKey *a, const StreamKey *b) {
  // A missing key or content type sorts before every real one and equals another missing one,
  // which keeps the order complete.
  const bool na = a == nullptr || a->contentType == nullptr;
  const bool nb = b == nullptr || b->contentType == nullptr;
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  int c = tts_kx_cstdlib_strcmp(a->contentType, b->contentType);
  if (c != 0) return c;
  // Versions compare as numbers, so version 2 comes before 10. Versions of one type are therefore
  // neighbours in ascending order, which hlp_WalkVersions depends on.
  return a->version < b->version ? -1 : (a->version > b->version ? 1 : 0);
}

// Key and text share one allocation, so hlp_MapFreeKey releases both with a single free. A null
// key or type is stored as null and counts as success.
TAMR_ERROR hlp_MapCopyKey(const void *key, KxHeap *heap, void **stored) {
  *stored = nullptr;
  const auto *k = static_cast<const StreamKey *>(key);
  if (k == nullptr || k->contentType == nullptr) return 0;
  const size_t n = tts_kx_cstdlib_strlen(k->contentType);
  auto *copy = static_cast<StreamKey *>(tts_kx_heap_Alloc(heap, sizeof(StreamKey) + n + 1));
  if (copy == nullptr) return KX_SYNTHSTREAM_ERR_NO_MEMORY;
  // The text starts directly behind the struct, in the n + 1 extra bytes requested above.
  char *text = reinterpret_cast<char *>(copy + 1);
  tts_kx_cstdlib_memcpy(text, k->contentType, n + 1);
  copy->contentType = text;
  copy->version = k->version;
  *stored = copy;
  return 0;
}

void hlp_MapFreeKey(void *stored, KxHeap *heap) { tts_kx_heap_Free(heap, stored); }

int hlp_MapCompareKeys(const void *a, const void *b) {
  return hlp_CompareKeys(static_cast<const StreamKey *>(a), static_cast<const StreamKey *>(b));
}

// The map shares the stream instead of copying it: a new stream with refCount 1 stands at 2 once
// it is entered.
TAMR_ERROR hlp_MapCopyValue(const void *value, KxHeap *, void **stored) {
  auto *s = static_cast<SynthStream *>(const_cast<void *>(value));
  ++s->refCount;
  *stored = s;
  return 0;
}

void hlp_Drop(SynthStream *s);

// Gives back the map's reference. With no handle open this is the last one, and the stream is
// released here.
void hlp_MapFreeValue(void *stored, KxHeap *) {
  if (stored != nullptr) hlp_Drop(static_cast<SynthStream *>(stored));
}

// ---- element interfaces of the marker records ----

char *hlp_DupString(KxHeap *heap, const char *s) {
  const size_t n = tts_kx_cstdlib_strlen(s);
  auto *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d != nullptr) tts_kx_cstdlib_memcpy(d, s, n + 1);
  return d;
}

// `dst` already holds a byte copy of `src`, so only the string pointer has to be replaced by an
// own copy. The result is 0 only when that copy fails, and `dst` then still shares the pointer of
// `src` and must not be freed.
int hlp_MarkerCopyParts(const void *src, KxHeap *heap, void *dst) {
  if (src == nullptr || dst == nullptr) return 1;
  const auto *m = static_cast<const MarkerT *>(src);
  if (!tts_kx_marker_OwnsString(m->type) || m->arg.str == nullptr) return 1;
  char *copy = hlp_DupString(heap, m->arg.str);
  if (copy == nullptr) return 0;
  static_cast<MarkerT *>(dst)->arg.str = copy;
  return 1;
}

// Clearing the pointer makes a second pass over the same element harmless.
void hlp_MarkerFreeParts(void *elem, KxHeap *heap) {
  if (elem == nullptr) return;
  auto *m = static_cast<MarkerT *>(elem);
  if (tts_kx_marker_OwnsString(m->type) && m->arg.str != nullptr) {
    tts_kx_heap_Free(heap, m->arg.str);
    m->arg.str = nullptr;
  }
}

// Both strings are duplicated before `dst` is touched. A failure of the second frees the first and
// leaves `dst` unchanged, so no half-copied element remains.
int hlp_IntMarkerCopyParts(const void *src, KxHeap *heap, void *dst) {
  if (src == nullptr || dst == nullptr) return 1;
  const auto *m = static_cast<const IntMarkerT *>(src);
  char *arg = nullptr;
  char *ext = nullptr;
  if (tts_kx_marker_OwnsString(m->type) && m->arg.str != nullptr) {
    arg = hlp_DupString(heap, m->arg.str);
    if (arg == nullptr) return 0;
  }
  if (m->ext != nullptr) {
    ext = hlp_DupString(heap, m->ext);
    if (ext == nullptr) {
      tts_kx_heap_Free(heap, arg);
      return 0;
    }
  }
  // In a direct write `src` and `dst` are the same element, which is another reason to write it
  // only after both sources have been read.
  auto *d = static_cast<IntMarkerT *>(dst);
  if (arg != nullptr) d->arg.str = arg;
  d->ext = ext;
  return 1;
}

// Releases the two strings that hlp_IntMarkerCopyParts made; which types own their argument is
// asked of tts_kx_marker_OwnsString in both, so they must stay in step.
void hlp_IntMarkerFreeParts(void *elem, KxHeap *heap) {
  if (elem == nullptr) return;
  auto *m = static_cast<IntMarkerT *>(elem);
  if (tts_kx_marker_OwnsString(m->type) && m->arg.str != nullptr) {
    tts_kx_heap_Free(heap, m->arg.str);
    m->arg.str = nullptr;
  }
  if (m->ext != nullptr) {
    tts_kx_heap_Free(heap, m->ext);
    m->ext = nullptr;
  }
}

// ---- readers ----

TAMR_U32 hlp_ReaderCount(const SynthStream *s) { return s->readers ? tts_kx_vector_GetSize(s->readers) : 0; }

StreamHandle *hlp_ReaderAt(const SynthStream *s, TAMR_U32 i) {
  void *p = nullptr;
  if (!tts_kx_vector_GetElemAt(s->readers, i, &p) || p == nullptr) return nullptr;
  // The vector's elements are themselves pointers, so the address it returns points to a
  // StreamHandle pointer.
  return *static_cast<StreamHandle **>(p);
}

// An empty window protects no bytes and therefore pins nothing.
bool hlp_HasWindow(const StreamHandle *r) { return r->directOpen && r->directEnd > r->directPos; }

// Lowest read position; writePos without readers. In element streams an
// open direct read counts from its start, since the parts of its elements
// must live on (they are freed from the current buffer). Plain bytes of an
// open direct read need no such care: while they lie in the current buffer
// nothing moves (hlp_Pinned), and after a growth they stay in a retired one.
TAMR_U32 hlp_LowestPosition(const SynthStream *s) {
  // Starting from writePos means that a stream without readers counts as fully consumed.
  TAMR_U32 low = s->writePos;
  const bool parts = s->elem.pfFreeParts != nullptr;
  const TAMR_U32 n = hlp_ReaderCount(s);
  for (TAMR_U32 i = 0; i < n; ++i) {
    const StreamHandle *r = hlp_ReaderAt(s, i);
    if (r == nullptr) continue;
    TAMR_U32 p = r->position;
    // A reader at position 640 whose window began at 512 counts as 512 here, so the two 64-byte
    // markers in between keep their strings.
    if (parts && hlp_HasWindow(r) && r->directPos < p) p = r->directPos;
    if (p < low) low = p;
  }
  return low;
}

// True as well when there are no readers.
bool hlp_AllReadersAtEnd(const SynthStream *s) {
  const TAMR_U32 n = hlp_ReaderCount(s);
  for (TAMR_U32 i = 0; i < n; ++i) {
    const StreamHandle *r = hlp_ReaderAt(s, i);
    if (r != nullptr && r->position != s->writePos) return false;
  }
  return true;
}

// Whether bytes of the current buffer must stay at their address: an open
// direct read into it, or space handed out by WriteDirectStart.
bool hlp_Pinned(const SynthStream *s) {
  // The writer holds an address in the buffer until WriteDirectEnd, so the space may not move even
  // when no one reads.
  if (s->writer != nullptr && s->writer->reserved != 0) return true;
  const TAMR_U32 n = hlp_ReaderCount(s);
  for (TAMR_U32 i = 0; i < n; ++i) {
    const StreamHandle *r = hlp_ReaderAt(s, i);
    // Windows of an older generation point into a retired buffer and do not hold the current one
    // in place.
    if (r != nullptr && hlp_HasWindow(r) && r->directGen == s->bufGen) return true;
  }
  return false;
}

void hlp_FreeRecord(SynthStream *s, RetiredBuffer *b) {
  if (b == nullptr) return;
  tts_kx_heap_Free(hlp_Heap(s), b->data);
  tts_kx_heap_Free(hlp_Heap(s), b);
}

void hlp_FreeSpare(SynthStream *s) {
  hlp_FreeRecord(s, s->spare);
  s->spare = nullptr;
}

// Lets go of the retired buffers that no open direct read points into; the
// first becomes the spare when there is none.
void hlp_FreeRetired(SynthStream *s) {
  // `link` addresses the pointer that leads to the record, so the head of the list is taken out in
  // the same way as a later one.
  RetiredBuffer **link = &s->retired;
  while (*link != nullptr) {
    RetiredBuffer *b = *link;
    bool used = false;
    const TAMR_U32 n = hlp_ReaderCount(s);
    for (TAMR_U32 i = 0; i < n && !used; ++i) {
      const StreamHandle *r = hlp_ReaderAt(s, i);
      used = r != nullptr && hlp_HasWindow(r) && r->directGen == b->gen;
    }
    if (used) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    b->next = nullptr;
    // At most one spare is kept, and none for a keepAll stream; further records are freed with
    // their data.
    if (s->spare == nullptr && !s->keepAll)
      s->spare = b;
    else
      hlp_FreeRecord(s, b);
  }
}

// ---- buffer ----

// Frees the parts of the whole elements from freedPos up to `end`.
void hlp_FreePartsUpTo(SynthStream *s, TAMR_U32 end) {
  // Elements before bufferBase have no bytes in the buffer any more, so freeing can start at
  // bufferBase at the earliest.
  if (s->freedPos < s->bufferBase) s->freedPos = s->bufferBase;
  const TAMR_U32 es = s->elem.u16ElemSize;
  // Without parts only the mark moves; it never goes backwards.
  if (s->elem.pfFreeParts == nullptr || es == 0) {
    if (end > s->freedPos) s->freedPos = end;
    return;
  }
  // The sum is taken in 64 bits so that it cannot wrap near the top of the position range. With
  // 64-byte elements, freedPos 128 and end 300, the elements at 128 and 192 are freed and freedPos
  // stops at 256.
  while ((uint64_t)s->freedPos + es <= end) {
    s->elem.pfFreeParts(s->buffer + (s->freedPos - s->bufferBase), hlp_Heap(s));
    s->freedPos += es;
  }
}

// Bytes before the lowest reader position, in whole elements.
TAMR_U32 hlp_Consumable(const SynthStream *s) {
  const TAMR_U32 low = hlp_LowestPosition(s);
  TAMR_U32 c = low > s->bufferBase ? low - s->bufferBase : 0;
  const TAMR_U32 es = s->elem.u16ElemSize;
  // With bufferBase 640, lowest position 790 and 64-byte elements, 150 bytes become 128, and the
  // base can move to 768, again the start of an element.
  if (es > 1) c -= c % es;
  return c;
}

// kGrow looks for room before a write and keeps the capacity; kAfterUse follows a read or a direct
// write and gives memory back to the heap.
enum class Reclaim { kGrow, kAfterUse };

// Takes consumed bytes off the front of the buffer, if the gain is worth a move and nothing is
// pinned. `shortfall`, the bytes missing for a write, matters to kGrow alone.
void hlp_Reclaim(SynthStream *s, Reclaim kind, TAMR_U32 shortfall) {
  if (s->keepAll || s->buffer == nullptr) return;
  const TAMR_U32 c = hlp_Consumable(s);
  // Parts are freed on every call, even if the tests below leave the bytes where they are;
  // freedPos prevents freeing them again next time.
  hlp_FreePartsUpTo(s, s->bufferBase + c);
  if (kind == Reclaim::kGrow) {
    // With the default of 128, a gain of 64 is taken when 50 bytes are missing, since that avoids
    // growing. A gain of 100 with 500 missing is not, as the buffer would have to grow anyway.
    if (c < shortfall && c < s->set->minMemMove) return;
  } else if (c < s->set->minMemFree) {
    return;
  }
  // Someone still holds an address in this buffer, so the bytes stay and a later call can collect
  // them.
  if (c == 0 || hlp_Pinned(s)) return;
  const TAMR_U32 held = s->writePos - s->bufferBase;
  // Source and target may overlap, hence memmove. With 6000 bytes held and 5000 consumed, the last
  // 1000 go to the front and bufferBase rises by 5000.
  tts_kx_cstdlib_memmove(s->buffer, s->buffer + c, held - c);
  s->bufferBase += c;
  if (kind == Reclaim::kGrow) return;
  if (held == c || hlp_AllReadersAtEnd(s)) {
    hlp_FreePartsUpTo(s, s->writePos);
    tts_kx_heap_Free(hlp_Heap(s), s->buffer);
    s->buffer = nullptr;
    s->capacity = 0;
    // The next write then starts at offset 0 of a new buffer, while the positions run on unbroken.
    s->bufferBase = s->writePos;
    hlp_FreeSpare(s);
    return;
  }
  // A capacity of 8192 with 5000 bytes consumed shrinks to 3192. If the heap refuses, the stream
  // goes on with the larger buffer.
  auto *smaller = static_cast<unsigned char *>(tts_kx_heap_Realloc(hlp_Heap(s), s->buffer, s->capacity - c));
  if (smaller != nullptr) {
    s->buffer = smaller;
    s->capacity -= c;
  }
}

// Reports and returns the code in one call, so failing paths can simply pass its result on.
TAMR_ERROR hlp_NoMemory(SynthStream *s) {
  hlp_Public(hlp_Log(s), KX_SYNTHSTREAM_MSG_NO_MEMORY, "");
  return KX_SYNTHSTREAM_ERR_NO_MEMORY;
}

// Makes room for n more bytes at writePos. With `allowDrop`, a stream that
// nobody reads and that would have to grow discards its data instead
// (*dropped is then set and nothing is to be copied).
TAMR_ERROR hlp_Grow(SynthStream *s, TAMR_U32 n, bool allowDrop, bool *dropped) {
  *dropped = false;
  // Positions are 32-bit totals over the stream's life, not buffer sizes. A write that would pass
  // 0xffffffff is refused as lack of memory, even if most bytes were consumed long ago.
  if ((uint64_t)s->writePos + n > 0xffffffffull) return hlp_NoMemory(s);
  // Bytes the buffer must hold after the write: writePos 3000, n 500 and bufferBase 1000 need
  // 2500.
  uint64_t need = (uint64_t)s->writePos + n - s->bufferBase;
  if (need <= s->capacity) return 0;
  // Without readers the data is kept as long as it fits, so a reader may still open later; it is
  // discarded only when the buffer would have to grow.
  if (allowDrop && !s->keepAll && hlp_ReaderCount(s) == 0) {
    // Everything held goes: a reader that opens later must not mistake the
    // old bytes for the positions that follow.
    hlp_FreePartsUpTo(s, s->writePos);
    // Positions advance as if the bytes had been written. With writePos 3000 and n 500 all three
    // marks end at 3500 and nothing is held.
    s->writePos += n;
    s->bufferBase = s->writePos;
    s->freedPos = s->writePos;
    *dropped = true;
    return 0;
  }
  hlp_Reclaim(s, Reclaim::kGrow, (TAMR_U32)(need - s->capacity));
  // Reclaiming may have raised bufferBase, so the need is worked out afresh.
  need = (uint64_t)s->writePos + n - s->bufferBase;
  if (need <= s->capacity) return 0;
  KxHeap *heap = hlp_Heap(s);
  // Both callers clear the writer's reservation beforehand, so what pins the buffer here is an
  // open direct read.
  if (s->buffer != nullptr && hlp_Pinned(s)) {
    // An open direct read points into the buffer: move to another one (the
    // spare when it is large enough) and keep the old until that read ends.
    // Consumed bytes are left behind.
    const TAMR_U32 c = s->keepAll ? 0 : hlp_Consumable(s);
    const uint64_t keep = need - c;
    // `keep` is the need without the consumed bytes; with 300 bytes to hold the size is still
    // minMemAlloc.
    TAMR_U32 cap = (TAMR_U32)(keep > s->set->minMemAlloc ? keep : s->set->minMemAlloc);
    RetiredBuffer *node = s->spare;
    unsigned char *fresh = nullptr;
    if (node != nullptr && node->data != nullptr && node->size >= cap) {
      fresh = node->data;
      // Takes the spare's true size, which can be larger than what was asked for.
      cap = node->size;
    } else {
      fresh = static_cast<unsigned char *>(tts_kx_heap_Alloc(heap, cap));
      // An existing spare record is reused even if its buffer is too small, so only the bytes are
      // allocated anew.
      if (node == nullptr) node = tts_kx_heap_New<RetiredBuffer>(heap);
      if (fresh == nullptr || node == nullptr) {
        tts_kx_heap_Free(heap, fresh);
        // A record made in this call is freed; the spare's record still belongs to the stream.
        if (node != s->spare) tts_kx_heap_Free(heap, node);
        return hlp_NoMemory(s);
      }
      // The spare's old buffer goes only now, when its replacement is certain, so a failure above
      // leaves the spare intact.
      if (node == s->spare) tts_kx_heap_Free(heap, node->data);
    }
    s->spare = nullptr;
    tts_kx_cstdlib_memcpy(fresh, s->buffer + c, s->writePos - s->bufferBase - c);
    // The record now describes the old buffer with its generation, by which hlp_FreeRetired
    // recognises the reads that still need it. This has to happen before `buffer`, `capacity` and
    // `bufGen` change.
    node->data = s->buffer;
    node->size = s->capacity;
    node->gen = s->bufGen;
    node->next = s->retired;
    s->retired = node;
    s->buffer = fresh;
    s->capacity = cap;
    s->bufferBase += c;
    // From here on the open window no longer counts as pinning, and the new buffer may move.
    ++s->bufGen;
    return 0;
  }
  // Nothing points into the buffer, so it may change its address. The first buffer of a stream is
  // made here too, from a null pointer, and the size is the exact need once that exceeds
  // minMemAlloc.
  const TAMR_U32 cap = (TAMR_U32)(need > s->set->minMemAlloc ? need : s->set->minMemAlloc);
  auto *grown = static_cast<unsigned char *>(tts_kx_heap_Realloc(heap, s->buffer, cap));
  if (grown == nullptr) return hlp_NoMemory(s);
  s->buffer = grown;
  s->capacity = cap;
  return 0;
}

// ---- input-text log and release ----

bool hlp_IsMarkup(const char *ct) {
  // Exact comparison is enough because StreamOpen stores content types in lower case; a type with
  // a parameter such as a charset does not match.
  return tts_kx_cstdlib_strcmp(ct, "application/synthesis+ssml") == 0 || tts_kx_cstdlib_strcmp(ct, "text/html") == 0 ||
         tts_kx_cstdlib_strcmp(ct, "text/email") == 0 || tts_kx_cstdlib_strcmp(ct, "text/xml") == 0;
}

bool hlp_IsLoggedInputType(const char *ct) {
  return tts_kx_cstdlib_strcmp(ct, "text/plain;charset=utf-16") == 0 ||
         tts_kx_cstdlib_strcmp(ct, "text/plain;charset=utf-8") == 0 || hlp_IsMarkup(ct);
}

// Copies `text` (up to `n` bytes) into `out` of `size` bytes, NUL-terminated.
void hlp_CopyCut(char *out, size_t size, const char *text, size_t n) {
  // One byte is left for the terminator, so `size` must be at least 1.
  if (n >= size) n = size - 1;
  tts_kx_cstdlib_memcpy(out, text, n);
  out[n] = 0;
}

// Runs from hlp_Release, while content type, rule result and buffer still exist. It logs the text
// as binary data and then an event that describes it.
void hlp_LogInputText(SynthStream *s) {
  KxLog *log = hlp_Log(s);
  if (log == nullptr) return;
  KxParamc *paramc = s->rsrc->pParamc;
  const char *ct = s->contentType;
  char label[256];
  hlp_CopyCut(label, sizeof label, ct, tts_kx_cstdlib_strlen(ct));
  const bool markup = hlp_IsMarkup(ct);
  if (markup && paramc != nullptr) {
    const char *enc = nullptr;
    if (tts_kx_paramc_ParamGetStr(paramc, "ssmldocumentencoding", &enc) == 0 && enc != nullptr && enc[0] != 0) {
      // strncat's limit does not count the terminator, hence the size minus 1 minus what is
      // already in the label. A long encoding name is cut.
      tts_kx_cstdlib_strncat(label, ";charset=", sizeof label - 1 - tts_kx_cstdlib_strlen(label));
      tts_kx_cstdlib_strncat(label, enc, sizeof label - 1 - tts_kx_cstdlib_strlen(label));
    }
  }
  char mime[256];
  const char *inputMime = nullptr;
  // Markup reports its own content type. Other text prefers the "inputmimetype" parameter, and
  // failing that the content type up to the charset, so "text/plain;charset=utf-8" gives
  // "text/plain".
  if (markup) {
    hlp_CopyCut(mime, sizeof mime, ct, tts_kx_cstdlib_strlen(ct));
  } else if (paramc != nullptr && tts_kx_paramc_ParamGetStr(paramc, "inputmimetype", &inputMime) == 0 &&
             inputMime != nullptr && inputMime[0] != 0) {
    hlp_CopyCut(mime, sizeof mime, inputMime, tts_kx_cstdlib_strlen(inputMime));
  } else {
    const char *cut = tts_kx_cstdlib_strstr(ct, ";charset=");
    hlp_CopyCut(mime, sizeof mime, ct, cut ? (size_t)(cut - ct) : tts_kx_cstdlib_strlen(ct));
  }
  // A keepAll stream still holds every byte from position 0.
  const TAMR_U32 size = s->bufferBase == 0 ? s->writePos : 0;
  // Stands in for the buffer when nothing was written, so the log call always gets a valid address
  // with size 0.
  static const unsigned char kEmpty[1] = {0};
  zmitstring *txid = nullptr;
  tts_kx_zmitstring_ObjOpen(hlp_Heap(s), &txid);
  tts_kx_log_OutBinary(log, &kModInfo, 1, 0, label, "input text", s->buffer != nullptr ? s->buffer : kEmpty, size,
                       txid);
  const char *id = txid != nullptr ? tts_kx_zmitstring_CStr(txid) : nullptr;
  // The id comes out of the binary entry above and ties the events to it. Without one the input
  // event goes out alone and the rule result is not logged.
  if (id != nullptr && id[0] != 0) {
    tts_kx_log_OutEvent(log, kEventInputText, "%s%s%s%s%s%u", "MIME", mime, "TXID", id, "TXSZ", size);
    if (s->ruleResult != nullptr)
      tts_kx_log_OutEvent(log, kEventRuleResult, "%s%s%s%s", "TXID", id, "P_TEXT", s->ruleResult);
  } else {
    tts_kx_log_OutEvent(log, kEventInputText, "%s%s%s%u", "MIME", mime, "TXSZ", size);
  }
  tts_kx_zmitstring_ObjClose(txid);
}

// Both neighbours are joined, and a stream at the head passes that place to its successor.
// Clearing `linked` makes a repeated call do nothing.
void hlp_Unlink(SynthStream *s) {
  if (!s->linked) return;
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    s->set->first = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  s->prev = s->next = nullptr;
  s->linked = false;
}

// The order matters: logging needs content type, rule result and buffer, and freeing the parts
// walks through the buffer, so the buffer goes almost last. The stream also has to leave the list
// before its memory is returned.
void hlp_Release(SynthStream *s) {
  KxHeap *heap = hlp_Heap(s);
  hlp_Unlink(s);
  if (s->logInput) hlp_LogInputText(s);
  tts_kx_heap_Free(heap, s->contentType);
  tts_kx_heap_Free(heap, s->ruleResult);
  // Closes just the vector; the handle records are freed by StreamClose or ObjClose.
  if (s->readers != nullptr) tts_kx_vector_ObjClose(s->readers);
  hlp_FreePartsUpTo(s, s->writePos);
  while (s->retired != nullptr) {
    RetiredBuffer *b = s->retired;
    s->retired = b->next;
    hlp_FreeRecord(s, b);
  }
  hlp_FreeSpare(s);
  tts_kx_heap_Free(heap, s->buffer);
  tts_kx_heap_Free(heap, s);
}

// The last holder releases the stream, so the caller must not touch it after this call.
void hlp_Drop(SynthStream *s) {
  if (s->refCount <= 1)
    hlp_Release(s);
  else
    --s->refCount;
}

// ---- handle resolution ----

TAMR_ERROR hlp_GetSet(KX_HSAFE h, SynthStreamSet **set, RsrcRecord **rsrc) {
  // The check word is tested before the handle's data is used; nothing is dereferenced for a
  // handle that fails it.
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_SYNTHSTREAM_SET_CHECK, 1);
  if (e != 0) return e;
  *set = static_cast<SynthStreamSet *>(h.pHandleData);
  return tts_kx_InitRsrcFunction((*set)->hResource, rsrc);
}

TAMR_ERROR hlp_GetStream(KX_HSAFE h, StreamHandle **handle) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_SYNTHSTREAM_STREAM_CHECK, 1);
  if (e != 0) return e;
  *handle = static_cast<StreamHandle *>(h.pHandleData);
  RsrcRecord *rsrc = nullptr;
  // The record itself is not needed here; the call serves to refuse a handle whose resource no
  // longer resolves.
  return tts_kx_InitRsrcFunction((*handle)->stream->set->hResource, &rsrc);
}

bool hlp_IsWriter(const StreamHandle *h) { return h->openMode != KX_SYNTHSTREAM_READ; }

TAMR_ERROR hlp_WriteOnReader(StreamHandle *h, const char *function) {
  hlp_Public(hlp_Log(h->stream), KX_SYNTHSTREAM_MSG_WRITE_ON_READER, "%s%s%s%u%s%s", "function", function, "module",
             (unsigned)h->moduleId, "contentType", h->stream->contentType);
  return KX_SYNTHSTREAM_ERR_INVALID_ARG;
}

TAMR_ERROR hlp_ReadOnWriter(StreamHandle *h, const char *function) {
  hlp_Public(hlp_Log(h->stream), KX_SYNTHSTREAM_MSG_READ_ON_WRITER, "%s%s%s%u%s%s", "function", function, "module",
             (unsigned)h->moduleId, "contentType", h->stream->contentType);
  return KX_SYNTHSTREAM_ERR_INVALID_ARG;
}

TAMR_ERROR hlp_ReadBeforeBuffer(StreamHandle *h, const char *function) {
  // Happens when bytes were dropped before anyone read them: if hlp_Grow discarded up to 3500
  // without readers, a reader opened afterwards starts at maxReadPos 0, below bufferBase.
  SynthStream *s = h->stream;
  hlp_Public(hlp_Log(s), KX_SYNTHSTREAM_MSG_READ_BEFORE_BUFFER, "%s%s%s%u%s%s%s%u%s%u", "function", function,
             "module", (unsigned)h->moduleId, "contentType", s->contentType, "readPosition", h->position,
             "bufferPosition", s->bufferBase);
  return KX_SYNTHSTREAM_ERR_READ_POSITION;
}

void hlp_TraceWrite(SynthStream *s, const void *data, TAMR_U32 n) {
  KxLog *log = hlp_Log(s);
  if (!tts_kx_log_Accepts(log, kLevelWriteTrace) || tts_kx_log_GetLogLevel(log) <= 5) return;
  if (s->isText) {
    // The data has no terminator, so its length limits the %s.
    tts_kx_log_OutText(log, &kModInfo, kLevelWriteTrace, 0,
                       "writerID=%u, szContentType=%s, pipelinePos=%u, refCount=%u, writePos=%u, bufPos=%u, eos=%d, "
                       "writing %u bytes [%.*s]",
                       (unsigned)s->writerModule, s->contentType, (unsigned)s->set->pipelinePos,
                       (unsigned)s->refCount, s->writePos, s->bufferBase, (int)s->eos, n, (int)n,
                       static_cast<const char *>(data));
    // The writer's module id in decimal, filled from the end: 213 puts down 3, then 1, then 2, and
    // `p` ends at the first digit.
    char id[12];
    TAMR_U32 v = s->writerModule;
    char *p = id + sizeof id - 1;
    *p = 0;
    do {
      *--p = (char)('0' + v % 10);
      v /= 10;
    } while (v != 0);
    tts_kx_log_OutBinary(log, &kModInfo, kLevelWriteTrace, kBinaryWriteTrace, p, s->contentType, data, n, nullptr);
  } else {
    tts_kx_log_OutText(log, &kModInfo, kLevelWriteTrace, 0,
                       "writerID=%u, szContentType=%s, pipelinePos=%u, refCount=%u, writePos=%u, bufPos=%u, eos=%d, "
                       "writing %u bytes",
                       (unsigned)s->writerModule, s->contentType, (unsigned)s->set->pipelinePos,
                       (unsigned)s->refCount, s->writePos, s->bufferBase, (int)s->eos, n);
  }
}

// ---- set operations ----

TAMR_ERROR synthstream_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hResource, KX_HSAFE *phSet) {
  (void)hClass;
  // The handle is cleared first and filled only at the very end, so a failure on the way leaves
  // the caller with a null handle.
  if (phSet == nullptr) return KX_SYNTHSTREAM_ERR_NULL_ARG;
  *phSet = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hResource, &rsrc);
  if (e != 0) return e;
  KxLog *log = rsrc->pLog;
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ObjOpen: Begin");
  // pipelinePos, first and logInputText are not all assigned below, so this code counts on getting
  // a zeroed object.
  auto *set = tts_kx_heap_New<SynthStreamSet>(rsrc->pHeap);
  if (set == nullptr) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_NO_MEMORY, "");
    e = KX_SYNTHSTREAM_ERR_NO_MEMORY;
    hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ObjOpen: End (%x)", e);
    return e;
  }
  set->hResource = hResource;
  set->minMemAlloc = kDefaultMinMemAlloc;
  set->minMemMove = kDefaultMinMemMove;
  set->minMemFree = kDefaultMinMemFree;
  if (KxParamc *paramc = rsrc->pParamc) {
    TAMR_U32 v = 0;
    // A missing parameter or a value of 0 keeps the default, so none of the three thresholds can
    // become 0.
    if (tts_kx_paramc_ParamGetUInt(paramc, "synthstreamminmemalloc", &v) == 0 && v != 0) set->minMemAlloc = v;
    if (tts_kx_paramc_ParamGetUInt(paramc, "synthstreamminmemmove", &v) == 0 && v != 0) set->minMemMove = v;
    if (tts_kx_paramc_ParamGetUInt(paramc, "synthstreamminmemfree", &v) == 0 && v != 0) set->minMemFree = v;
    TAMR_S32 li = 0;
    if (tts_kx_paramc_ParamGetInt(paramc, "loginputtext", &li) == 0) set->logInputText = li;
  }
  // These functions make the map copy its keys and count references to the streams instead of
  // copying them.
  IElem elem{hlp_MapCopyKey, hlp_MapFreeKey, hlp_MapCompareKeys, hlp_MapCopyValue, hlp_MapFreeValue};
  if (tts_kx_zmitmap_ObjOpen(rsrc->pHeap, 0, &set->map, elem) != 0) {
    tts_kx_heap_Free(rsrc->pHeap, set);
    hlp_Public(log, KX_SYNTHSTREAM_MSG_NO_MEMORY, "");
    e = KX_SYNTHSTREAM_ERR_NO_MEMORY;
    hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ObjOpen: End (%x)", e);
    return e;
  }
  phSet->pHandleData = set;
  phSet->u32Check = KX_SYNTHSTREAM_SET_CHECK;
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ObjOpen: End (%x)", 0u);
  return 0;
}

void hlp_ReportOpenHandle(KxLog *log, const StreamHandle *h) {
  const SynthStream *s = h->stream;
  hlp_Public(log, KX_SYNTHSTREAM_MSG_STILL_OPEN, "%s%u%s%s%s%u", "module", (unsigned)h->moduleId, "contentType",
             s->contentType, "version", (unsigned)s->version);
}

// Ends the set even if streams are still open: each forgotten handle is reported and its record
// freed. Stream handles that a module still keeps must not be used after this.
TAMR_ERROR synthstream_ObjClose(KX_HSAFE hSet) {
  SynthStreamSet *set = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = hlp_GetSet(hSet, &set, &rsrc);
  if (e != 0) return e;
  KxLog *log = rsrc->pLog;
  KxHeap *heap = rsrc->pHeap;
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ObjClose : Begin");
  // The loop only strips the streams of their handles and frees none of them, so following `next`
  // is valid.
  for (SynthStream *s = set->first; s != nullptr; s = s->next) {
    if (!s->eos)
      hlp_Public(log, KX_SYNTHSTREAM_MSG_STILL_OPEN, "%s%u%s%s%s%u", "writer", (unsigned)s->writerModule,
                 "contentType", s->contentType, "version", (unsigned)s->version);
    if (s->writer != nullptr) {
      hlp_ReportOpenHandle(log, s->writer);
      tts_kx_heap_Free(heap, s->writer);
      s->writer = nullptr;
    }
    const TAMR_U32 n = hlp_ReaderCount(s);
    for (TAMR_U32 i = 0; i < n; ++i) {
      StreamHandle *r = hlp_ReaderAt(s, i);
      if (r == nullptr) continue;
      hlp_ReportOpenHandle(log, r);
      tts_kx_heap_Free(heap, r);
    }
    // The records were freed just now; emptying the vector removes the pointers to them.
    if (s->readers != nullptr) tts_kx_vector_Clear(s->readers);
    // The freed handles never went through StreamClose, so their references are still counted.
    // Only the map's remains, and closing the map then releases the stream: with a writer and two
    // readers forgotten, 4 becomes 1.
    s->refCount = 1;
  }
  e = tts_kx_zmitmap_ObjClose(set->map);
  // Streams the map could not release (none unless it failed) go now.
  while (set->first != nullptr) hlp_Release(set->first);
  tts_kx_heap_Free(heap, set);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ObjClose : End (%x)", e);
  return e;
}

TAMR_ERROR synthstream_SetPipelinePos(KX_HSAFE hSet, TAMR_U16 position) {
  SynthStreamSet *set = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = hlp_GetSet(hSet, &set, &rsrc);
  if (e != 0) return e;
  hlp_Trace(rsrc->pLog, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM SetPipelinePos : Begin (%u)", (unsigned)position);
  // Affects later StreamOpen calls only; streams that exist keep the writerPos they were opened
  // with.
  set->pipelinePos = position;
  hlp_Trace(rsrc->pLog, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM SetPipelinePos : End (%x)", 0u);
  return 0;
}

// The last stream of the walk through the versions of `ct` from version 0
// that stops at the first one whose writer position is above `limit` (or
// equal to it, unless `equalOk`).
SynthStream *hlp_WalkVersions(SynthStreamSet *set, const char *ct, TAMR_U16 limit, bool equalOk) {
  SynthStream *s = set->first;
  while (s != nullptr && tts_kx_cstdlib_strcmp(s->contentType, ct) != 0) s = s->next;
  // The list is in key order, so the first match is the lowest version. If that is not 0, the
  // beginning of the sequence is gone and nothing is found.
  if (s == nullptr || s->version != 0) return nullptr;
  SynthStream *last = nullptr;
  for (; s != nullptr && tts_kx_cstdlib_strcmp(s->contentType, ct) == 0; s = s->next) {
    // With versions 0, 1 and 2 written at positions 2, 5 and 9, a limit of 5 gives version 1 with
    // `equalOk` and version 0 without it.
    if (!(s->writerPos < limit || (equalOk && s->writerPos == limit))) break;
    last = s;
  }
  return last;
}

// Inserts before the first stream with a greater key. The sorted list is what allows
// hlp_WalkVersions to stop at the first stream of another type.
void hlp_LinkInOrder(SynthStreamSet *set, SynthStream *s) {
  const StreamKey key{s->contentType, s->version};
  SynthStream *prev = nullptr;
  SynthStream *at = set->first;
  while (at != nullptr) {
    const StreamKey k{at->contentType, at->version};
    if (hlp_CompareKeys(&key, &k) < 0) break;
    prev = at;
    at = at->next;
  }
  s->prev = prev;
  s->next = at;
  if (prev != nullptr)
    prev->next = s;
  else
    set->first = s;
  if (at != nullptr) at->prev = s;
  s->linked = true;
}

TAMR_ERROR hlp_OpenReader(SynthStreamSet *set, RsrcRecord *rsrc, TAMR_U16 moduleId, const char *ct,
                          KX_HSAFE *phStream, SynthStream **opened) {
  // Finds the latest version written at or before the current position, so the writer must have
  // opened before its readers do.
  SynthStream *s = hlp_WalkVersions(set, ct, set->pipelinePos, true);
  if (s == nullptr) {
    hlp_Trace(rsrc->pLog, KX_LOG_LEVEL_DETAIL, "SYNTHSTREAM ObjOpen for read failed for %s %u, not found", ct,
              (unsigned)set->pipelinePos);
    return KX_SYNTHSTREAM_ERR_NO_WRITER;
  }
  // One more reference would wrap the 16-bit count to 0.
  if (s->refCount == 0xffff) return KX_SYNTHSTREAM_ERR_INVALID_ARG;
  auto *h = tts_kx_heap_New<StreamHandle>(rsrc->pHeap);
  if (h == nullptr) return hlp_NoMemory(s);
  h->openMode = KX_SYNTHSTREAM_READ;
  h->moduleId = moduleId;
  h->stream = s;
  // A late reader goes on where the furthest one stands: after another has read 4096 bytes, it
  // starts at 4096 and not at 0.
  h->position = s->maxReadPos;
  if (!tts_kx_vector_Add(s->readers, &h)) {
    tts_kx_heap_Free(rsrc->pHeap, h);
    return hlp_NoMemory(s);
  }
  // Counted only when the vector has accepted the handle, so the failure paths above have nothing
  // to undo in the stream.
  ++s->refCount;
  phStream->pHandleData = h;
  phStream->u32Check = KX_SYNTHSTREAM_STREAM_CHECK;
  *opened = s;
  return 0;
}

TAMR_ERROR hlp_OpenWriter(SynthStreamSet *set, RsrcRecord *rsrc, TAMR_U16 moduleId, const char *ct, size_t ctLen,
                          const ISynthStreamElem *elem, TAMR_U32 mode, KX_HSAFE *phStream, SynthStream **opened) {
  KxLog *log = rsrc->pLog;
  KxHeap *heap = rsrc->pHeap;
  SynthStream *latest = hlp_WalkVersions(set, ct, set->pipelinePos, true);
  // One position can write a content type once. This holds even after that writer has closed, for
  // as long as the stream is in the set.
  if (latest != nullptr && latest->writerPos == set->pipelinePos) {
    hlp_Trace(log, KX_LOG_LEVEL_DETAIL, "SYNTHSTREAM ObjOpen for write failed for %s %u, already present", ct,
              (unsigned)set->pipelinePos);
    return KX_SYNTHSTREAM_ERR_ALREADY_PRESENT;
  }
  // Searches strictly earlier positions. If version 0 was written at 2, a writer at 5 makes
  // version 1; a reader opening at 4 still finds version 0, one opening at 5 or later finds
  // version 1.
  SynthStream *candidate = hlp_WalkVersions(set, ct, set->pipelinePos, false);
  // The next version number would wrap to 0.
  if (candidate != nullptr && candidate->version == 0xffff) return KX_SYNTHSTREAM_ERR_INVALID_ARG;
  auto *s = tts_kx_heap_New<SynthStream>(heap);
  if (s == nullptr) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_NO_MEMORY, "");
    return KX_SYNTHSTREAM_ERR_NO_MEMORY;
  }
  s->set = set;
  s->rsrc = rsrc;
  // Belongs to the creator for now, so that the stream survives until the map and the handle are
  // settled.
  s->refCount = 1;
  s->version = candidate != nullptr ? (TAMR_U16)(candidate->version + 1) : 0;
  s->writerPos = set->pipelinePos;
  s->writerModule = moduleId;
  s->contentType = static_cast<char *>(tts_kx_heap_Alloc(heap, ctLen + 1));
  auto *h = tts_kx_heap_New<StreamHandle>(heap);
  // No element operations: the vector holds plain pointers and does not free the handle records.
  VectorElemDesc desc{(TAMR_U16)sizeof(StreamHandle *), nullptr, nullptr};
  // The three allocations are tested together. hlp_Release can clean up the half-built stream, but
  // it does not know the handle record, which is therefore freed separately.
  if (s->contentType == nullptr || h == nullptr || !tts_kx_vector_ObjOpen(heap, 4, &s->readers, desc)) {
    tts_kx_heap_Free(heap, h);
    hlp_Release(s);
    hlp_Public(log, KX_SYNTHSTREAM_MSG_NO_MEMORY, "");
    return KX_SYNTHSTREAM_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_memcpy(s->contentType, ct, ctLen + 1);
  // A caller's interface counts only with an element size. Otherwise the two marker types get
  // their default interface, and other types stay plain bytes.
  if (elem != nullptr && elem->u16ElemSize != 0) {
    s->elem = *elem;
  } else if (tts_kx_cstdlib_strcmp(ct, KX_CONTENT_TYPE_MARKERS) == 0) {
    s->elem = IElemMarkerT;
  } else if (tts_kx_cstdlib_strcmp(ct, KX_CONTENT_TYPE_INT_MARKERS) == 0) {
    s->elem = IElemIntMarkerT;
  }
  if (s->elem.pfCopyParts == nullptr || s->elem.pfFreeParts == nullptr) {
    // Without both operations the elements own nothing; the size still
    // rounds what reclaiming may consume.
    s->elem.pfCopyParts = nullptr;
    s->elem.pfFreeParts = nullptr;
  }
  s->keepAll = mode == KX_SYNTHSTREAM_WRITE_KEEPALL;
  // Marks content that the write trace may print as characters; wide-character text is excluded
  // because its bytes do not form a %s string.
  s->isText = tts_kx_cstdlib_strncmp(ct, "text/", 5) == 0 && tts_kx_cstdlib_strstr(ct, "charset=wchar_t") == nullptr;
  const StreamKey key{s->contentType, s->version};
  // The map copies the key and adds its own reference, so the stream then stands at 2: map and
  // writer.
  TAMR_ERROR e = tts_kx_zmitmap_Insert(set->map, &key, s);
  if (e != 0) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_NOT_ENTERED, "%s%u%s%s%s%u", "module", (unsigned)moduleId, "contentType", ct,
               "version", (unsigned)s->version);
    tts_kx_heap_Free(heap, h);
    hlp_Release(s);
    return e;
  }
  hlp_LinkInOrder(set, s);
  // hlp_Release needs the whole text to log it, so this stream has to keep everything from its
  // first byte on.
  if (set->logInputText != 0 && hlp_IsLoggedInputType(ct)) {
    set->logInputText = 0;
    s->keepAll = 1;
    s->logInput = 1;
  }
  // The creator's reference passes to the writer handle.
  h->openMode = mode;
  h->moduleId = moduleId;
  h->stream = s;
  h->position = s->maxReadPos;
  s->writer = h;
  phStream->pHandleData = h;
  phStream->u32Check = KX_SYNTHSTREAM_STREAM_CHECK;
  *opened = s;
  return 0;
}

TAMR_ERROR synthstream_StreamOpen(KX_HSAFE hSet, TAMR_U16 moduleId, const char *contentType,
                                  const ISynthStreamElem *elem, TAMR_U32 openMode, KX_HSAFE *phStream) {
  SynthStreamSet *set = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = hlp_GetSet(hSet, &set, &rsrc);
  if (e != 0) return e;
  KxLog *log = rsrc->pLog;
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM StreamOpen : Begin (%u, %s, %p, %d, %u)", (unsigned)moduleId,
            hlp_S(contentType), (const void *)elem, (int)openMode, (unsigned)set->pipelinePos);
  size_t len = contentType != nullptr ? tts_kx_cstdlib_strlen(contentType) : 0;
  // The length test also protects the local copy below, which holds 127 characters and the
  // terminator.
  if (contentType == nullptr || len == 0 || len > kMaxContentType || phStream == nullptr) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_ARGS, "%s%s%s%u%s%s%s%p", "function", "StreamOpen", "module",
               (unsigned)moduleId, "contentType", hlp_S(contentType), "phStream", (void *)phStream);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
    hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM StreamOpen : End (%x, %p, %p, %u)", e, (void *)nullptr,
              (void *)nullptr, 0u);
    return e;
  }
  *phStream = tts_kx_safeh_GetNullHandle();
  char ct[kMaxContentType + 1];
  // Lower case makes the content type match whatever its spelling; `<=` takes the terminator
  // along.
  for (size_t i = 0; i <= len; ++i) ct[i] = (char)tts_kx_cstdlib_tolower(contentType[i]);
  SynthStream *s = nullptr;
  // Only these three modes are known; any other is reported and refused with the handle still
  // null.
  if (openMode == KX_SYNTHSTREAM_READ) {
    e = hlp_OpenReader(set, rsrc, moduleId, ct, phStream, &s);
  } else if (openMode == KX_SYNTHSTREAM_WRITE || openMode == KX_SYNTHSTREAM_WRITE_KEEPALL) {
    e = hlp_OpenWriter(set, rsrc, moduleId, ct, len, elem, openMode, phStream, &s);
  } else {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_MODE, "%s%u%s%u%s%s", "openMode", openMode, "module",
               (unsigned)moduleId, "contentType", ct);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM StreamOpen : End (%x, %p, %p, %u)", e, phStream->pHandleData,
            (void *)s, s != nullptr ? (unsigned)s->writerModule : 0u);
  return e;
}

// ---- stream operations ----

TAMR_ERROR synthstream_StreamClose(KX_HSAFE hStream) {
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  // Log and heap are fetched up front because the stream may no longer exist after hlp_Drop.
  KxLog *log = hlp_Log(s);
  KxHeap *heap = hlp_Heap(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM StreamClose : Begin (%u, %p, %d)", (unsigned)h->moduleId,
            (void *)h, (int)h->openMode);
  if (hlp_IsWriter(h)) {
    if (s->writer == h) {
      // Readers learn from this that the bytes left are the last. The data stays, since the map
      // still holds the stream.
      s->eos = 1;
      s->writer = nullptr;
    }
    if (log != nullptr && tts_kx_log_GetLogLevel(log) > 5)
      tts_kx_log_OutText(log, &kModInfo, kLevelWriteTrace, 0,
                         "writerID=%u, szContentType=%s, pipelinePos=%u, refCount=%u, writePos=%u, bufPos=%u, eos=%d",
                         (unsigned)s->writerModule, s->contentType, (unsigned)s->set->pipelinePos,
                         (unsigned)s->refCount, s->writePos, s->bufferBase, (int)s->eos);
  } else {
    bool found = false;
    const TAMR_U32 n = hlp_ReaderCount(s);
    for (TAMR_U32 i = 0; i < n; ++i) {
      if (hlp_ReaderAt(s, i) == h) {
        // The handle has to leave the vector before its record is freed, because the reader loops
        // follow every pointer in it.
        tts_kx_vector_Remove(s->readers, i);
        found = true;
        break;
      }
    }
    if (!found)
      hlp_Public(log, KX_SYNTHSTREAM_MSG_READER_UNKNOWN, "%s%u%s%s", "module", (unsigned)h->moduleId, "contentType",
                 s->contentType);
    // This reader may have been the last to hold a retired buffer.
    hlp_FreeRetired(s);
  }
  tts_kx_heap_Free(heap, h);
  // Comes last among the uses of the stream: if the set has already dropped it, this releases it.
  hlp_Drop(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM StreamClose : End (%x)", 0u);
  return 0;
}

TAMR_ERROR synthstream_Read(KX_HSAFE hStream, void *buffer, TAMR_U32 size, TAMR_U32 *bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM Read : Begin (%u, %p, %lu bytes)", (unsigned)h->moduleId,
            (void *)h, (unsigned long)size);
  TAMR_U32 k = 0;
  if (hlp_IsWriter(h)) {
    e = hlp_ReadOnWriter(h, "Read");
  } else if (buffer == nullptr || size == 0 || bytesRead == nullptr) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_ARGS, "%s%s%s%u%s%s%s%p%s%u%s%p", "function", "Read", "module",
               (unsigned)h->moduleId, "contentType", s->contentType, "pBuf", buffer, "cBuf", size, "pcRead",
               (void *)bytesRead);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else if (h->position < s->bufferBase) {
    e = hlp_ReadBeforeBuffer(h, "Read");
  } else {
    // Bytes written but not yet read by this handle. A result of 0 bytes without an error means
    // that nothing is there now; GetRemaining tells whether more can come.
    const TAMR_U32 avail = s->writePos - h->position;
    k = size < avail ? size : avail;
    // Unread bytes are counted but no buffer holds them, so there is nothing to copy from.
    if (k != 0 && s->buffer == nullptr) {
      k = 0;
      e = KX_SYNTHSTREAM_ERR_NO_MEMORY;
    } else {
      if (k != 0) tts_kx_cstdlib_memcpy(buffer, s->buffer + (h->position - s->bufferBase), k);
      h->position += k;
      if (h->position > s->maxReadPos) s->maxReadPos = h->position;
      *bytesRead = k;
      // The caller's byte copies still point to strings owned by the stream, so nothing is
      // reclaimed here, which could free those strings at once. ReadDirectStart is the way to read
      // such streams.
      if (s->elem.pfFreeParts != nullptr)
        hlp_Public(log, KX_SYNTHSTREAM_MSG_READ_ON_ELEMENTS, "%s%s%s%u%s%s", "function", "Read", "module",
                   (unsigned)h->moduleId, "contentType", s->contentType);
      else
        hlp_Reclaim(s, Reclaim::kAfterUse, 0);
    }
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM Read : End (%x, %lu bytes)", e, (unsigned long)k);
  return e;
}

TAMR_ERROR synthstream_ReadDirectStart(KX_HSAFE hStream, void **data, TAMR_U32 *bytesAvailable) {
  if (data != nullptr) *data = nullptr;
  if (bytesAvailable != nullptr) *bytesAvailable = 0;
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ReadDirectStart : Begin (%u, %p)", (unsigned)h->moduleId,
            (void *)h);
  TAMR_U32 avail = 0;
  if (hlp_IsWriter(h)) {
    e = hlp_ReadOnWriter(h, "ReadDirectStart");
  } else if (data == nullptr || bytesAvailable == nullptr) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_ARGS, "%s%s%s%u%s%s%s%p%s%p", "function", "ReadDirectStart", "module",
               (unsigned)h->moduleId, "contentType", s->contentType, "ppBuf", (void *)data, "pcAvail",
               (void *)bytesAvailable);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else if (h->position < s->bufferBase) {
    e = hlp_ReadBeforeBuffer(h, "ReadDirectStart");
  } else {
    avail = s->writePos - h->position;
    if (avail != 0 && s->buffer == nullptr) {
      avail = 0;
      e = KX_SYNTHSTREAM_ERR_NO_MEMORY;
    } else {
      *data = s->buffer != nullptr ? s->buffer + (h->position - s->bufferBase) : nullptr;
      *bytesAvailable = avail;
      // Records the window that hlp_Pinned and hlp_LowestPosition respect. It replaces the
      // reader's former window, whose addresses are no longer protected from now on.
      h->directOpen = 1;
      h->directPos = h->position;
      h->directEnd = s->writePos;
      h->directGen = s->bufGen;
      // Must follow the update of the window, or a retired buffer that only this reader's last
      // window used would still look needed.
      hlp_FreeRetired(s);
    }
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ReadDirectStart : End (%x, %lu bytes)", e, (unsigned long)avail);
  return e;
}

TAMR_ERROR synthstream_ReadDirectEnd(KX_HSAFE hStream, TAMR_U32 bytesConsumed) {
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ReadDirectEnd : Begin (%u, %p, %lu bytes)", (unsigned)h->moduleId,
            (void *)h, (unsigned long)bytesConsumed);
  if (hlp_IsWriter(h)) {
    e = hlp_ReadOnWriter(h, "ReadDirectEnd");
  } else {
    const TAMR_U32 avail = s->writePos - h->position;
    // Consuming more than is available is an error, but the reader still moves to the end: with
    // 100 bytes left and 150 reported it advances by 100.
    if (bytesConsumed > avail) {
      hlp_Public(log, KX_SYNTHSTREAM_MSG_OVERCONSUMED, "%s%u%s%s%s%u%s%u", "module", (unsigned)h->moduleId,
                 "contentType", s->contentType, "bytesAvailable", avail, "bytesRead", bytesConsumed);
      h->position = s->writePos;
      e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
    } else {
      h->position += bytesConsumed;
    }
    if (h->position > s->maxReadPos) s->maxReadPos = h->position;
    // The window stays open after this call, so its bytes in the current buffer are not moved yet;
    // in element streams, elements before the window can lose their parts.
    hlp_Reclaim(s, Reclaim::kAfterUse, 0);
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM ReadDirectEnd : End (%x)", e);
  return e;
}

// Element streams take whole elements only, so that element boundaries
// stay where the parts are freed.
bool hlp_WholeElements(const SynthStream *s, TAMR_U32 n) {
  // For 64-byte markers 128 is accepted and 130 refused. Streams without parts take any length.
  return s->elem.pfCopyParts == nullptr || s->elem.u16ElemSize == 0 || n % s->elem.u16ElemSize == 0;
}

// Runs CopyParts over the n bytes at buffer offset `off`, taking the
// sources from `src` (null: in place). On failure the copies made so far
// are freed.
bool hlp_CopyParts(SynthStream *s, TAMR_U32 off, const unsigned char *src, TAMR_U32 n) {
  if (s->elem.pfCopyParts == nullptr) return true;
  // Never 0 at this point, since an interface is taken over only with an element size; the loop
  // below relies on it to advance.
  const TAMR_U32 es = s->elem.u16ElemSize;
  KxHeap *heap = hlp_Heap(s);
  unsigned char *dst = s->buffer + off;
  for (TAMR_U32 i = 0; i + es <= n; i += es) {
    if (!s->elem.pfCopyParts(src != nullptr ? src + i : dst + i, heap, dst + i)) {
      // Element i itself is left out: its copy failed, and its pointers still belong to the
      // source.
      for (TAMR_U32 j = 0; j < i; j += es) s->elem.pfFreeParts(dst + j, heap);
      return false;
    }
  }
  return true;
}

TAMR_ERROR synthstream_Write(KX_HSAFE hStream, const void *data, TAMR_U32 size) {
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM Write : Begin (%u, %p, %lu bytes)", (unsigned)h->moduleId,
            (void *)h, (unsigned long)size);
  if (!hlp_IsWriter(h)) {
    e = hlp_WriteOnReader(h, "Write");
  } else if (data == nullptr || size == 0 || !hlp_WholeElements(s, size)) {
    hlp_Trace(log, KX_LOG_LEVEL_TRACE, "function=Write|module=%u|contentType=%s|pBuf=%p|cWrite=%u",
              (unsigned)h->moduleId, s->contentType, data, size);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else {
    h->reserved = 0;  // a plain write abandons any direct reservation
    hlp_TraceWrite(s, data, size);
    bool dropped = false;
    // A plain write may be discarded when nobody reads, because the data is already in the
    // caller's hands and no address is given out.
    e = hlp_Grow(s, size, true, &dropped);
    if (e == 0 && !dropped) {
      const TAMR_U32 off = s->writePos - s->bufferBase;
      tts_kx_cstdlib_memcpy(s->buffer + off, data, size);
      // writePos advances only after the strings were copied as well, so readers never see
      // elements of a failed write.
      if (hlp_CopyParts(s, off, static_cast<const unsigned char *>(data), size))
        s->writePos += size;
      else
        e = hlp_NoMemory(s);
    }
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM Write : End (%x)", e);
  return e;
}

TAMR_ERROR synthstream_WriteDirectStart(KX_HSAFE hStream, void **data, TAMR_U32 size) {
  if (data != nullptr) *data = nullptr;
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM WriteDirectStart : Begin (%u, %p, %lu bytes)",
            (unsigned)h->moduleId, (void *)h, (unsigned long)size);
  if (!hlp_IsWriter(h)) {
    e = hlp_WriteOnReader(h, "WriteDirectStart");
  } else if (data == nullptr || size == 0) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_ARGS, "%s%s%s%u%s%s%s%p%s%u", "function", "WriteDirectStart",
               "module", (unsigned)h->moduleId, "contentType", s->contentType, "ppBuf", (void *)data, "cBuf", size);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else {
    // An older reservation would pin the buffer, and hlp_Grow would then set it aside needlessly.
    h->reserved = 0;
    bool dropped = false;
    // Dropping is not allowed here, as the caller needs real memory to write into.
    e = hlp_Grow(s, size, false, &dropped);
    if (e == 0) {
      unsigned char *p = s->buffer + (s->writePos - s->bufferBase);
      // Fields that the caller leaves alone read as 0, so hlp_CopyParts finds null instead of
      // stale pointers in them.
      tts_kx_cstdlib_memset(p, 0, size);
      // Pins the buffer and limits what WriteDirectEnd accepts. On a refused length it stays, so
      // the commit can be repeated with a valid one.
      h->reserved = size;
      *data = p;
    }
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM WriteDirectStart : End (%x)", e);
  return e;
}

TAMR_ERROR synthstream_WriteDirectEnd(KX_HSAFE hStream, TAMR_U32 bytesWritten) {
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM WriteDirectEnd : Begin (%u, %p, %lu bytes)", (unsigned)h->moduleId,
            (void *)h, (unsigned long)bytesWritten);
  if (!hlp_IsWriter(h)) {
    e = hlp_WriteOnReader(h, "WriteDirectEnd");
  } else if (bytesWritten > h->reserved) {
    // Only the bytes handed out (and zero-filled) by WriteDirectStart can
    // be committed: whatever lies beyond them is stale.
    hlp_Public(log, KX_SYNTHSTREAM_MSG_OVERWRITTEN, "%s%u%s%s%s%u%s%u", "module", (unsigned)h->moduleId,
               "contentType", s->contentType, "bytesAvailable", h->reserved, "bytesWritten", bytesWritten);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else if (!hlp_WholeElements(s, bytesWritten)) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_ARGS, "%s%s%s%u%s%s%s%u", "function", "WriteDirectEnd", "module",
               (unsigned)h->moduleId, "contentType", s->contentType, "cWritten", bytesWritten);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else {
    if (bytesWritten != 0) hlp_TraceWrite(s, s->buffer + (s->writePos - s->bufferBase), bytesWritten);
    // A null source makes the elements their own source: the strings the caller put in are
    // replaced by copies, and the originals remain the caller's.
    if (bytesWritten != 0 && !hlp_CopyParts(s, s->writePos - s->bufferBase, nullptr, bytesWritten)) {
      e = hlp_NoMemory(s);
    } else {
      // Has to be cleared before the hlp_Pinned test below, which would otherwise always forbid
      // shrinking.
      h->reserved = 0;
      s->writePos += bytesWritten;
      const TAMR_U32 held = s->writePos - s->bufferBase;
      // Returns space that was reserved but not used: of 10000 bytes with 500 held, 9500 are free,
      // and the buffer is cut to 500.
      if (s->buffer != nullptr && s->capacity - held >= s->set->minMemFree && !hlp_Pinned(s)) {
        hlp_FreeSpare(s);
        // Reached when nothing was committed and no older bytes are held; the buffer goes
        // entirely.
        if (held == 0) {
          tts_kx_heap_Free(hlp_Heap(s), s->buffer);
          s->buffer = nullptr;
          s->capacity = 0;
        } else if (auto *cut = static_cast<unsigned char *>(tts_kx_heap_Realloc(hlp_Heap(s), s->buffer, held))) {
          s->buffer = cut;
          s->capacity = held;
        }
      }
      hlp_Reclaim(s, Reclaim::kAfterUse, 0);
    }
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM WriteDirectEnd : End (%x)", e);
  return e;
}

TAMR_ERROR synthstream_WriteCopy(KX_HSAFE hDestination, KX_HSAFE hSource, TAMR_U32 maximum, TAMR_U32 *bytesCopied) {
  if (bytesCopied != nullptr) *bytesCopied = 0;
  StreamHandle *d = nullptr;
  TAMR_ERROR e = hlp_GetStream(hDestination, &d);
  if (e != 0) return e;
  SynthStream *s = d->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM WriteCopy : Begin (%u, %p, %p, %lu bytes)", (unsigned)d->moduleId,
            (void *)d, hSource.pHandleData, (unsigned long)maximum);
  TAMR_U32 copied = 0;
  if (!hlp_IsWriter(d)) {
    e = hlp_WriteOnReader(d, "WriteCopy");
  } else if (maximum == 0 || bytesCopied == nullptr) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_ARGS, "%s%s%s%u%s%s%s%p%s%u%s%p", "function", "WriteCopy", "module",
               (unsigned)d->moduleId, "contentType", s->contentType, "hSrc", hSource.pHandleData, "cMax", maximum,
               "pcCopied", (void *)bytesCopied);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else {
    void *data = nullptr;
    TAMR_U32 avail = 0;
    // Reading directly saves an intermediate buffer; Write then makes the destination's own copies
    // of bytes and strings.
    e = synthstream_ReadDirectStart(hSource, &data, &avail);
    if (e == 0) {
      TAMR_U32 k = avail < maximum ? avail : maximum;
      // Copies whole elements of the destination only: of 200 available bytes 192 are taken for
      // 64-byte markers, and 8 stay unread in the source.
      if (s->elem.pfCopyParts != nullptr && s->elem.u16ElemSize != 0) k -= k % s->elem.u16ElemSize;
      if (k != 0) e = synthstream_Write(hDestination, data, k);
      // After a failed write `copied` stays 0, so the source consumes nothing and the same bytes
      // can be copied again.
      if (e == 0) copied = k;
      const TAMR_ERROR e2 = synthstream_ReadDirectEnd(hSource, copied);
      // An error of the write takes precedence over one from ending the read.
      if (e == 0) e = e2;
      *bytesCopied = copied;
    }
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM WriteCopy : End (%x, %lu bytes)", e, (unsigned long)copied);
  return e;
}

TAMR_ERROR synthstream_GetPosition(KX_HSAFE hStream, TAMR_U32 *position) {
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM GetPosition : Begin (%u, %p)", (unsigned)h->moduleId, (void *)h);
  TAMR_U32 pos = 0;
  if (position == nullptr) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_ARGS, "%s%s%s%u%s%s%s%p", "function", "GetPosition", "module",
               (unsigned)h->moduleId, "contentType", s->contentType, "pPos", (void *)position);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else {
    // The writer's position is the total written so far; a reader's is its own.
    pos = hlp_IsWriter(h) ? s->writePos : h->position;
    *position = pos;
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM GetPosition : End (%x, %lu)", e, (unsigned long)pos);
  return e;
}

TAMR_ERROR synthstream_GetRemaining(KX_HSAFE hStream, TAMR_U32 *remaining, TAMR_U32 *endOfStream) {
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM GetRemaining : Begin (%u, %p)", (unsigned)h->moduleId, (void *)h);
  TAMR_U32 rem = 0;
  if (remaining == nullptr) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_ARGS, "%s%s%s%u%s%s%s%p%s%p", "function", "GetRemaining", "module",
               (unsigned)h->moduleId, "contentType", s->contentType, "pcRemaining", (void *)remaining, "pbEos",
               (void *)endOfStream);
    // The argument errors below and here report the end of the stream, so a loop that waits for
    // the end does not go on after them.
    if (endOfStream != nullptr) *endOfStream = 1;
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else if (hlp_IsWriter(h)) {
    *remaining = 0;
    if (endOfStream != nullptr) *endOfStream = 1;
    e = hlp_ReadOnWriter(h, "GetRemaining");
  } else {
    rem = s->writePos - h->position;
    *remaining = rem;
    // The end is reached only when this is 1 and nothing remains; 0 bytes with a 0 here means that
    // the writer is still open.
    if (endOfStream != nullptr) *endOfStream = s->eos;
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM GetRemaining : End (%x, %lu)", e, (unsigned long)rem);
  return e;
}

const ISynthStreamElem *synthstream_GetMarkerTIElem() { return &IElemMarkerT; }
const ISynthStreamElem *synthstream_GetIntMarkerTIElem() { return &IElemIntMarkerT; }

// Rewinds a stream so that it is written and read again from position 0.
void hlp_Rewind(SynthStream *s) {
  // Needs the old positions to find the elements, so it comes before they are set to 0. Buffer and
  // capacity are kept for the next pass.
  hlp_FreePartsUpTo(s, s->writePos);
  s->writePos = s->maxReadPos = s->freedPos = s->bufferBase = 0;
  if (s->writer != nullptr) s->writer->reserved = 0;
  const TAMR_U32 n = hlp_ReaderCount(s);
  for (TAMR_U32 i = 0; i < n; ++i) {
    StreamHandle *r = hlp_ReaderAt(s, i);
    if (r == nullptr) continue;
    r->position = 0;
    // Closes every window, so hlp_FreeRetired below finds no retired buffer still in use.
    r->directOpen = 0;
  }
  hlp_FreeRetired(s);
}

TAMR_ERROR synthstream_Reset(KX_HSAFE hSet, TAMR_U16 position) {
  SynthStreamSet *set = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = hlp_GetSet(hSet, &set, &rsrc);
  if (e != 0) return e;
  KxLog *log = rsrc->pLog;
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM Reset : Begin (%u)", (unsigned)position);
  const char *bytes = nullptr;
  // The mere presence of the parameter selects rewinding; its value is not looked at.
  const bool nested =
      rsrc->pParamc != nullptr && tts_kx_paramc_ParamGet(rsrc->pParamc, "clcpppipelinemode", &bytes, nullptr) == 0;
  SynthStream *s = set->first;
  while (s != nullptr) {
    // Removing a stream from the map can free it, so the successor is fetched first.
    SynthStream *next = s->next;
    if (nested) {
      // In this mode every stream is rewound, whatever its position and references, and none is
      // removed.
      hlp_Rewind(s);
    } else if (s->refCount == 1 && s->writerPos >= position) {
      hlp_Trace(log, KX_LOG_LEVEL_DETAIL, "%s stream %s %u", "Clear", s->contentType, (unsigned)s->version);
      const StreamKey key{s->contentType, s->version};
      // Removal gives back the map's reference through hlp_MapFreeValue, which releases the stream
      // and takes it off the list.
      const TAMR_ERROR re = tts_kx_zmitmap_Remove(set->map, &key);
      // The loop goes on after a failure, and the first error is returned.
      if (re != 0 && e == 0) e = re;
    } else {
      hlp_Trace(log, KX_LOG_LEVEL_DETAIL, "%s stream %s %u", "Keep", s->contentType, (unsigned)s->version);
    }
    s = next;
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM Reset : End (%x)", e);
  return e;
}

TAMR_ERROR synthstream_SetRulRes(KX_HSAFE hStream, const char *text, TAMR_U32 length) {
  StreamHandle *h = nullptr;
  TAMR_ERROR e = hlp_GetStream(hStream, &h);
  if (e != 0) return e;
  SynthStream *s = h->stream;
  KxLog *log = hlp_Log(s);
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM SetRulRes : Begin (%u, %p, %lu bytes)", (unsigned)h->moduleId,
            (void *)h, (unsigned long)length);
  if (text == nullptr && length != 0) {
    hlp_Public(log, KX_SYNTHSTREAM_MSG_INVALID_ARGS, "%s%s%s%u%s%s%s%p%s%u", "function", "SetRulRes", "module",
               (unsigned)h->moduleId, "contentType", s->contentType, "szText", (const void *)text, "cText", length);
    e = KX_SYNTHSTREAM_ERR_INVALID_ARG;
  } else {
    // Upper bound for the escaped text: each byte from 1 to 31 may grow to five characters. For a
    // letter, a line feed and an ESC it reserves 12 bytes, of which 9 are used.
    uint64_t size = (uint64_t)length + 1;
    for (TAMR_U32 i = 0; i < length; ++i) {
      const unsigned char b = (unsigned char)text[i];
      if (b >= 1 && b <= 31) size += 4;
    }
    auto *copy = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(s), (size_t)size));
    if (copy == nullptr) {
      e = hlp_NoMemory(s);
    } else {
      static const char kEscapes[] = "abtnvfr";  // bytes 7 to 13
      char *p = copy;
      for (TAMR_U32 i = 0; i < length; ++i) {
        const unsigned char b = (unsigned char)text[i];
        // Bytes 7 to 13 become a backslash and a letter; a line feed (10) picks index 3, the n.
        if (b >= 7 && b <= 13) {
          *p++ = '\\';
          *p++ = kEscapes[b - 7];
        } else if (b == 27 || (b >= 1 && b <= 31)) {
          const char *word = b == 27 ? "<ESC>" : "<SPC>";
          for (int j = 0; j < 5; ++j) *p++ = word[j];
        } else {
          *p++ = (char)b;
        }
      }
      *p = 0;
      // The former text goes only after the new one is complete, so a failed call keeps it.
      tts_kx_heap_Free(hlp_Heap(s), s->ruleResult);
      s->ruleResult = copy;
    }
  }
  hlp_Trace(log, KX_LOG_LEVEL_TRACE, "SYNTHSTREAM SetRulRes : End (%x)", e);
  return e;
}

// The entries are matched to the members of ISynthStream by order alone, so this list has to
// change together with that struct. Null stands for operations that this module does not provide.
const ISynthStream kInterface = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    synthstream_ObjOpen,
    synthstream_ObjClose,
    nullptr,
    synthstream_SetPipelinePos,
    synthstream_StreamOpen,
    synthstream_StreamClose,
    synthstream_Read,
    synthstream_ReadDirectStart,
    synthstream_ReadDirectEnd,
    synthstream_Write,
    synthstream_WriteDirectStart,
    synthstream_WriteDirectEnd,
    synthstream_WriteCopy,
    synthstream_GetPosition,
    synthstream_GetRemaining,
    synthstream_GetMarkerTIElem,
    synthstream_Reset,
    synthstream_GetIntMarkerTIElem,
    synthstream_SetRulRes,
};

}  // namespace

// Default interface of the marker content type, also handed out by GetMarkerTIElem. Its size, copy
// and free function belong together: what the copy allocates, the free releases.
const ISynthStreamElem IElemMarkerT = {(TAMR_U16)sizeof(MarkerT), hlp_MarkerCopyParts, hlp_MarkerFreeParts};
const ISynthStreamElem IElemIntMarkerT = {(TAMR_U16)sizeof(IntMarkerT), hlp_IntMarkerCopyParts,
                                          hlp_IntMarkerFreeParts};

// Leaves judging the version and the table pointer to the shared helper, which is given this
// module's own error codes for it.
TAMR_ERROR tts_kx_synthstream_GetInterface(uint8_t version, const ISynthStream **table) {
  return tts_kx_pipemod_Answer(version, table, &kInterface, KX_SYNTHSTREAM_ERR_NULL_ARG, KX_SYNTHSTREAM_ERR_NOT_SUPPORTED);
}
