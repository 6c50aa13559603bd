// The rewrite of one Chinese region: forward maximum matching, the
// heaviest path over the word graph, and what both share (the written
// words with their argument strings, the word list and the replacement of
// the region); spelling and Latin characters.
#include "frontend/lingdb/preprocessing/pp_utoi.h"
#include "frontend/wordparsers/wp_chinese.h"
#include "frontend/wordparsers/wp_thai.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"
#include "streams/marker.h"

namespace {

// Both marks go around a word's output only when wordMode is non-zero; see tts_kx_wp_WriteWord.
constexpr char kWordBeg = 0x10;
constexpr char kWordEnd = 0x11;
// The alignment list grows by this many entries at a time.
constexpr TAMR_U16 kAlignQuantum = 10;
// One above the smallest 32-bit value, so the sum of any real path compares greater. It marks a
// vertex that no path has reached and must not be added to.
constexpr TAMR_S32 kUnreached = (TAMR_S32)0x80000001;
// Subtracted from the log of a word's frequency to give its edge weight: 2^23 = 8388608 is the
// largest power of two not above 13285840.
constexpr TAMR_S32 kTotalFreqLog = 23;  // floor(log2(13285840))

KxLog *hlp_Log(WparserChinese *o) { return o->rsrc != nullptr ? o->rsrc->pLog : nullptr; }
KxHeap *hlp_Heap(WparserChinese *o) { return o->rsrc->pHeap; }

// Returns 0 only when nothing remains. A lead byte with no valid length counts as one byte, so
// loops that step by this value move on, and a character cut off by the end of the text is clipped
// to what is left.
TAMR_U32 hlp_CharLen(const char *s, TAMR_U32 remaining) {
  if (remaining == 0) return 0;
  TAMR_U32 n = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength((unsigned char)s[0]);
  if (n == 0) n = 1;
  return n > remaining ? remaining : n;
}

TAMR_ERROR hlp_Append(const WparserRegionArgs *a, const void *bytes, size_t n) {
  // Empty output succeeds before the replacement editor is looked at, so a word without output
  // needs no special case in the callers.
  if (n == 0) return 0;
  if (a->replacement == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  // The running total is kept in 16 bits. With 65530 bytes already inserted, 5 more fit and 6 are
  // refused before the editor is touched.
  if (n > 0xFFFF || (size_t)*a->inserted + n > 0xFFFF) return KX_WPIMPL_ERR_NO_MEMORY;
  TAMR_ERROR e = tts_kx_bed_Insert(a->replacement, bytes, (TAMR_U16)n);
  // The total moves only after a successful insert, so it keeps matching the bytes really in the
  // replacement.
  if (e == 0) *a->inserted = (TAMR_U16)(*a->inserted + n);
  return e;
}

// One argument string: four hex digits per character of `s` (low byte
// first), then a NUL.
TAMR_ERROR hlp_ArgString(const WparserRegionArgs *a, const char *s, TAMR_U32 n) {
  DatacBlockView *pool = a->pool;
  const TAMR_U32 have = pool != nullptr ? pool->u16Length : 0;
  // `n` counts bytes, and no character is shorter than one byte, so 4 * n + 1 covers the digits
  // and the NUL, with four bytes to spare. One three-byte character reserves 17 bytes and uses 5.
  // The sum is 64-bit so that it can't wrap before the 16-bit limit is tested.
  const uint64_t need = (uint64_t)have + 4u * n + 5u;
  if (need > 0xFFFF) return KX_WPIMPL_ERR_NO_MEMORY;
  TAMR_ERROR e = tts_kx_datac_RequestBlock(a->container, a->poolId, (TAMR_U16)need, &pool);
  if (e != 0) return e;
  char *out = static_cast<char *>(pool->pBuffer) + pool->u16Length;
  static const char kHex[] = "0123456789abcdef";
  TAMR_U32 k = 0;
  for (TAMR_U32 p = 0; p < n;) {
    const TAMR_U32 cl = hlp_CharLen(s + p, n - p);
    const TAMR_U16 u = tts_kx_utf8_GetWCharFromUtf8(s, p, n);
    // A character value of 0x4E2D is split into 2d and 4e and written as "2d4e".
    const uint8_t lo = (uint8_t)(u & 0xff), hi = (uint8_t)(u >> 8);
    out[k++] = kHex[lo >> 4];
    out[k++] = kHex[lo & 15];
    out[k++] = kHex[hi >> 4];
    out[k++] = kHex[hi & 15];
    p += cl;
  }
  out[k++] = 0;
  // The length includes the NUL, so the next string starts directly behind this one and
  // hlp_PoolString can find where each ends.
  pool->u16Length = (TAMR_U16)(pool->u16Length + k);
  return 0;
}

// The region's length is taken from the marker under the marker editor's cursor, so the cursor has
// to stand on the region's own marker.
TAMR_ERROR hlp_RegionLength(bed *markerEditor, TAMR_U32 *length) {
  void *p = nullptr;
  TAMR_ERROR e = tts_kx_bed_GetpElem(markerEditor, KX_BED_CURSOR, &p);
  if (e != 0) return e;
  *length = static_cast<IntMarkerT *>(p)->curLen;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_wp_Append(const WparserRegionArgs *a, const void *bytes, size_t n) { return hlp_Append(a, bytes, n); }

// Records one word for the later alignment with the markers. With no list, or with alignment
// switched off by tts_kx_wp_BeginRegion, it reports success and records nothing, so callers need
// not check.
TAMR_ERROR tts_kx_wp_AddAlign(WparserChinese *o, WordAlignList *words, TAMR_U32 origPos, TAMR_U32 deleted) {
  if (words == nullptr || words->enabled != 1) return 0;
  if (words->count >= words->capacity) {
    const TAMR_U32 cap = (TAMR_U32)words->capacity + kAlignQuantum;
    // The capacity is a 16-bit field: it can grow to 65530 entries, and the next step to 65540 is
    // refused.
    if (cap > 0xFFFF) return KX_WPIMPL_ERR_NO_MEMORY;
    auto *grown =
        static_cast<WordAlignEntry *>(tts_kx_heap_Realloc(hlp_Heap(o), words->entries, cap * sizeof(WordAlignEntry)));
    // The old array stays in the list when growing fails, since `entries` is replaced only after
    // this test.
    if (grown == nullptr) return KX_WPIMPL_ERR_NO_MEMORY;
    words->entries = grown;
    words->capacity = (TAMR_U16)cap;
  }
  WordAlignEntry &w = words->entries[words->count++];
  // Memory from the realloc isn't cleared, so fields not set here would otherwise hold leftovers.
  tts_kx_cstdlib_memset(&w, 0, sizeof w);
  w.origWordPos = (TAMR_U16)origPos;
  w.bDeleted = deleted;
  return 0;
}

// Must run before any word is written: it empties the alignment list left from the previous region
// and decides whether this region can be aligned at all. A length mismatch only turns alignment
// off; the rewrite itself goes on.
void tts_kx_wp_BeginRegion(WparserChinese *o, const WparserRegionArgs *a, bool *trace) {
  KxLog *log = hlp_Log(o);
  *trace = tts_kx_log_GetLogLevel(log) > 4;
  WordAlignList *w = a->words;
  if (w != nullptr) {
    w->count = 0;
    w->unaligned = 1;
    w->enabled = 1;
  }
  TAMR_U32 regionLength = 0;
  // An unreadable marker counts as length 0, which then differs from any non-empty text and
  // disables alignment.
  if (hlp_RegionLength(a->markerEditor, &regionLength) != 0) regionLength = 0;
  if (w != nullptr) {
    if (a->utf8Offsets != nullptr) {
      // Thai: the marker counts the UTF-8 bytes; nothing is left of a
      // region none of whose characters has a Windows-874 byte.
      if ((a->length == 0 && regionLength != 0) || (a->utf8Length != 0 && a->utf8Length != regionLength))
        w->enabled = 0;
    } else if (a->length != 0 && a->length != regionLength) {
      w->enabled = 0;
    }
  }
  const bool abort = w == nullptr || w->enabled == 0;
  tts_kx_log_OutText(log, o->mod, 5, 0, "[UTOI] (normalizing %d bytes - region length %d %s)", (int)a->length,
                     (int)regionLength, abort ? "- aborting alignment" : "");
  tts_kx_UTOITrace(*trace ? 1 : 0, o->rsrc, a->textEditor, a->markerEditor, "START of normalization");
}

// Adds one word in three places that must stay in step: its output in the replacement, one
// argument string in the pool and one alignment entry. The first error ends the call, so an
// earlier part may already be written when a later one fails.
TAMR_ERROR tts_kx_wp_WriteWord(WparserChinese *o, const WparserRegionArgs *a, const DctWord *w,
                               TAMR_U32 sourceOffset) {
  TAMR_ERROR e = 0;
  if (a->wordMode != 0) e = hlp_Append(a, &kWordBeg, 1);
  // The output runs to its NUL; cbPron is not consulted here, so `pron` must be terminated.
  if (e == 0) e = hlp_Append(a, w->pron, tts_kx_cstdlib_strlen(w->pron));
  if (e == 0 && a->wordMode != 0) e = hlp_Append(a, &kWordEnd, 1);
  if (e != 0) return e;
  // With backTrans set the argument string is built from the output, up to the first backslash;
  // otherwise it is built from the source characters the word covers.
  if (o->dict != nullptr && o->dict->backTrans != 0) {
    TAMR_U32 n = 0;
    while (n < w->cbPron && w->pron[n] != 0 && w->pron[n] != '\\') ++n;
    e = hlp_ArgString(a, w->pron, n);
  } else {
    TAMR_U32 n = w->cbOrth;
    // A match may claim more bytes than the region has left. At offset 10 of a 12-byte region a
    // 6-byte word keeps 2 bytes, and an offset at or past the end gives an empty string.
    if (sourceOffset + n > a->length) n = sourceOffset < a->length ? a->length - sourceOffset : 0;
    e = hlp_ArgString(a, a->text + sourceOffset, n);
  }
  if (e == 0) e = tts_kx_wp_AddAlign(o, a->words, sourceOffset, 0);
  return e;
}

// Comes last, once all words are in the replacement, because it hands the finished replacement and
// the alignment list over together.
TAMR_ERROR tts_kx_wp_EndRegion(WparserChinese *o, const WparserRegionArgs *a, bool trace) {
  return tts_kx_utoin_FinishRegion(o->rsrc, o->mod, a->textEditor, a->markerEditor, a->replacement, a->length,
                                   a->words, trace, "[UTOI] cant find non-deleted word to align new word number %d with");
}

namespace {

// The NUL-terminated pool string at `offset`, or null.
const char *hlp_PoolString(const WparserRegionArgs *a, uint64_t offset) {
  DatacBlockView *pool = nullptr;
  // The one-byte request serves only to obtain the pool's view; nothing is added to the pool.
  if (tts_kx_datac_RequestBlock(a->container, a->poolId, 1, &pool) != 0 || pool->pBuffer == nullptr) return nullptr;
  const char *p = static_cast<const char *>(pool->pBuffer);
  // The offset comes from a marker, so both it and the terminating NUL must lie within the used
  // part of the pool. The result points into the pool and is not a copy.
  if (offset >= pool->u16Length) return nullptr;
  for (uint64_t i = offset; i < pool->u16Length; ++i)
    if (p[i] == 0) return p + offset;
  return nullptr;
}

// Matches the bytes from `from` up to `to` against one domain and appends the hits to `segments`
// in ascending position. The array belongs to the caller, also after an error, when it may already
// hold entries.
TAMR_ERROR hlp_SegmentStretch(WparserChinese *o, const WparserRegionArgs *a, TAMR_U32 from, TAMR_U32 to,
                              const char *domain, DomainSegment **segments, TAMR_U32 *count) {
  DctWord word;
  for (TAMR_U32 pos = from; pos < to;) {
    TAMR_ERROR e = 0;
    if (o->thai != 0) {
      // The match stays inside the stretch.
      char piece[KX_WP_MAX_CANDIDATE + 1];
      // This lookup gets a NUL-terminated string and no length, so the piece is cut at the end of
      // the stretch or at KX_WP_MAX_CANDIDATE bytes, whichever comes first.
      const TAMR_U32 n = to - pos < KX_WP_MAX_CANDIDATE ? to - pos : KX_WP_MAX_CANDIDATE;
      tts_kx_cstdlib_memcpy(piece, a->text + pos, n);
      piece[n] = 0;
      e = tts_kx_wordm_sysdct_Lookup_Thai(o->dict, piece, &word, KX_THAI_MAX_MATCH, domain);
    } else {
      e = tts_kx_wordm_sysdct_Lookup_Chinese(o->dict, a->text + pos, to - pos, &word, o->maxWordLen, domain);
    }
    if (e != 0) return e;
    // A match of no length would never advance `pos`; the rest of the stretch is left to the
    // general lookup.
    if (word.cbOrth == 0) break;
    // Only type 2 results are kept. Others just move the position on, and the later walk looks
    // those places up under "normal".
    if (word.type == 2) {
      auto *grown = static_cast<DomainSegment *>(
          tts_kx_heap_Realloc(hlp_Heap(o), *segments, ((size_t)*count + 1) * sizeof(DomainSegment)));
      if (grown == nullptr) return KX_WPIMPL_ERR_NO_MEMORY;
      *segments = grown;
      grown[*count].pos = (TAMR_U16)pos;
      grown[*count].word = word;
      ++*count;
    }
    pos += word.cbOrth;
  }
  return 0;
}

TAMR_ERROR hlp_MaxWordsWalk(WparserChinese *o, const WparserRegionArgs *a, const DomainSegment *segments,
                            TAMR_U32 segmentCount, TAMR_U32 *next);

}  // namespace

// Splits the region at its MARKER_SET_TN markers and segments each stretch whose domain isn't
// "normal". The caller frees `segments` whether or not the call succeeds.
TAMR_ERROR tts_kx_getDomainSegmentations(WparserChinese *o, const WparserRegionArgs *a, DomainSegment **segments,
                                         TAMR_U32 *count) {
  *segments = nullptr;
  *count = 0;
  DatacBlockView *view = nullptr;
  TAMR_U16 cursor = 0;
  TAMR_ERROR e = tts_kx_bed_GetpBlock(a->markerEditor, &view);
  if (e == 0) e = tts_kx_bed_GetiElem(a->markerEditor, &cursor);
  if (e != 0) return e;
  const auto *m = static_cast<const IntMarkerT *>(view->pBuffer);
  if (m == nullptr || cursor >= view->u16Length) return 0;
  // Marker positions are made relative to the first marker, and `start` is where the region begins
  // on that scale. Subtracting `start` from a marker then gives its offset within the region.
  const TAMR_U32 base = m[0].curPos;
  const TAMR_U32 start = m[cursor].curPos - base;
  const TAMR_U32 end = start + (a->utf8Offsets != nullptr ? a->utf8Length : a->length);
  // Marker positions count UTF-8 bytes; a Thai text position is the first
  // byte whose character starts at or after them.
  auto textPos = [a](TAMR_U32 rel) {
    if (a->utf8Offsets == nullptr) return rel;
    TAMR_U32 i = 0;
    while (i < a->length && a->utf8Offsets[i] < rel) ++i;
    return i;
  };
  const char *domain = "normal";
  TAMR_U32 stretch = 0;
  for (TAMR_U32 i = 0; i < view->u16Length && e == 0; ++i) {
    // Positions are unsigned, so a marker before `base` would wrap to a huge offset if it weren't
    // skipped.
    if (m[i].type != MARKER_SET_TN || m[i].curPos < base) continue;
    const TAMR_U32 at = m[i].curPos - base;
    const char *arg = hlp_PoolString(a, m[i].arg.number);
    if (arg == nullptr) continue;
    // Markers up to the region's start only set the domain in force there, the last one winning.
    // This relies on the markers being in ascending position.
    if (at <= start) {
      domain = arg;
    } else if (at < end && tts_kx_cstdlib_strcmp(arg, domain) != 0) {
      // A change of domain closes the open stretch. With start 6, length 12 and a change back to
      // "normal" at 12, bytes 0 to 6 are matched in the old domain and the rest is left alone. A
      // marker repeating the current domain doesn't split the stretch.
      if (tts_kx_cstdlib_strcmp(domain, "normal") != 0)
        e = hlp_SegmentStretch(o, a, stretch, textPos(at - start), domain, segments, count);
      stretch = textPos(at - start);
      domain = arg;
    }
  }
  // No marker closes the last stretch, so it is run here up to the end of the text.
  if (e == 0 && tts_kx_cstdlib_strcmp(domain, "normal") != 0)
    e = hlp_SegmentStretch(o, a, stretch, a->length, domain, segments, count);
  return e;
}

// Domain hits are collected for the whole region first, while no argument strings are being added
// to the pool that holds the domain names. The walk then takes words from left to right, and the
// region is finished only if every step succeeded.
TAMR_ERROR tts_kx_DoMaxWords(WparserChinese *o, const WparserRegionArgs *a) {
  bool trace = false;
  tts_kx_wp_BeginRegion(o, a, &trace);
  DomainSegment *segments = nullptr;
  TAMR_U32 segmentCount = 0, next = 0;
  if (o->useDomains == 1) {
    TAMR_ERROR e = tts_kx_getDomainSegmentations(o, a, &segments, &segmentCount);
    if (e != 0) {
      // A failed segmentation can leave a partly filled array behind, which has to be released
      // here too.
      tts_kx_heap_Free(hlp_Heap(o), segments);
      return e;
    }
  }
  TAMR_ERROR e = hlp_MaxWordsWalk(o, a, segments, segmentCount, &next);
  tts_kx_heap_Free(hlp_Heap(o), segments);
  return e != 0 ? e : tts_kx_wp_EndRegion(o, a, trace);
}

namespace {

// At each position a domain segment starting exactly there takes precedence over the general
// lookup. `next` only moves forward, which needs the segments in ascending order. A segment at 3
// is dropped if a general match from 0 already covered 6 bytes.
TAMR_ERROR hlp_MaxWordsWalk(WparserChinese *o, const WparserRegionArgs *a, const DomainSegment *segments,
                            TAMR_U32 segmentCount, TAMR_U32 *next) {
  DctWord word;
  for (TAMR_U32 pos = 0; pos < a->length;) {
    while (*next < segmentCount && segments[*next].pos < pos) ++*next;
    TAMR_ERROR e = 0;
    if (*next < segmentCount && segments[*next].pos == pos) {
      word = segments[(*next)++].word;
    } else {
      e = tts_kx_wordm_sysdct_Lookup_Chinese(o->dict, a->text + pos, a->length - pos, &word, o->maxWordLen,
                                             "normal");
    }
    if (e != 0) return e;
    if (word.type == 2 || word.type == 4 || word.type == 5) {
      e = tts_kx_wp_WriteWord(o, a, &word, pos);
    } else {
      tts_kx_log_OutText(hlp_Log(o), o->mod, 5, 0, "[UTOI] position %d (word.cbOrth=%d) not in dict", (int)pos,
                         (int)word.cbOrth);
      // Text without a usable match puts nothing in the replacement, but its position is still
      // recorded, flagged as deleted, so that the alignment knows of it.
      e = tts_kx_wp_AddAlign(o, a->words, pos, 1);
    }
    if (e != 0) return e;
    // Without this a result of length 0 would repeat the same position for ever; the walk ends
    // with success instead.
    if (word.cbOrth == 0) break;
    pos += word.cbOrth;
  }
  return 0;
}

}  // namespace

// ---- The word graph ----

namespace {

// A candidate word from one character boundary to a later one. Edges are chained by index rather
// than by pointer because the array moves when it grows. `text` is owned by the edge and is null
// for dictionary words, whose output is the source text itself.
struct DagEdge {
  TAMR_S32 target, source, weight;
  char *text;
  TAMR_S32 next;  // next edge of the source vertex, -1 at the end
};

// A boundary between characters: vertex i lies before character i, and the last one lies at the
// end of the text. `best` is the heaviest sum found so far and `pred` the vertex it came from;
// `text` is borrowed from the winning edge and must not be freed through the vertex.
struct DagVertex {
  TAMR_S32 head;  // first edge, -1 for none
  TAMR_S32 best, pred;
  const char *text;
  TAMR_U32 offset;  // byte offset of the vertex in the text
};

struct Dag {
  KxHeap *heap;
  DagVertex *v;
  DagEdge *edges;
  TAMR_U32 edgeCount, edgeCapacity;
  // Cleans up on each return from tts_kx_DoDag. The edge texts go first, as they are reached
  // through the edge array.
  ~Dag() {
    for (TAMR_U32 i = 0; i < edgeCount; ++i) tts_kx_heap_Free(heap, edges[i].text);
    tts_kx_heap_Free(heap, edges);
    tts_kx_heap_Free(heap, v);
  }
};

// Both 0 and 1 give 0; 1000 gives 9.
TAMR_S32 hlp_FloorLog2(TAMR_U32 f) {
  TAMR_S32 r = 0;
  while (f > 1) {
    f >>= 1;
    ++r;
  }
  return r;
}

// Takes ownership of `text` at once: it is freed here if the edge can't be stored, so the caller
// must not free it after an error.
TAMR_ERROR hlp_AddEdge(WparserChinese *o, Dag &g, TAMR_S32 from, TAMR_S32 to, TAMR_U32 freq, char *text) {
  if (g.edgeCount == g.edgeCapacity) {
    const TAMR_U32 cap = g.edgeCapacity + 64;
    auto *grown = static_cast<DagEdge *>(tts_kx_heap_Realloc(g.heap, g.edges, cap * sizeof(DagEdge)));
    if (grown == nullptr) {
      tts_kx_heap_Free(g.heap, text);
      return KX_WPDAG_ERR_NO_MEMORY;
    }
    g.edges = grown;
    g.edgeCapacity = cap;
  }
  DagEdge &e = g.edges[g.edgeCount];
  e.source = from;
  e.target = to;
  // A frequency of 1000 weighs 9 - 23 = -14 and a frequency of 1 weighs -23. Weights are negative
  // below 2^23, so each further word on a path normally costs something.
  e.weight = hlp_FloorLog2(freq) - kTotalFreqLog;
  e.text = text;
  // The new edge goes to the front of its vertex's list. hlp_Build adds longer words first, so the
  // list runs from short to long.
  e.next = g.v[from].head;
  g.v[from].head = (TAMR_S32)g.edgeCount++;
  if (text == nullptr)
    tts_kx_log_OutText(hlp_Log(o), o->mod, 5, 0,
                       "[DAG]: insert edge (vertex, Chinese Character Positions and weight): %d %d %d %d", (int)from,
                       (int)from, (int)to, (int)e.weight);
  return 0;
}

// The number after the last '\' of `s`, plus one; `keep` without '\'.
TAMR_U32 hlp_Frequency(const char *s, TAMR_U32 keep) {
  const char *b = tts_kx_cstdlib_strrchr(s, '\\');
  if (b == nullptr) return keep;
  TAMR_U32 v = 0;
  // Reading stops at the first non-digit. "x\120" gives 121, and a backslash with no digits after
  // it gives 1, so a zero count still counts as one occurrence.
  for (const char *p = b + 1; *p >= '0' && *p <= '9'; ++p) v = v * 10 + (TAMR_U32)(*p - '0');
  return v + 1;
}

// Gives each vertex an edge for every dictionary word starting there, and one single-character
// edge where there is none.
TAMR_ERROR hlp_Build(WparserChinese *o, const WparserRegionArgs *a, Dag &g, TAMR_U32 n) {
  TAMR_ERROR charError = 0;
  char out[KX_WP_OUT_ROOM];
  for (TAMR_U32 i = 0; i < n; ++i) {
    const TAMR_U32 p = g.v[i].offset;
    TAMR_U32 c = 0, w = 0;
    TAMR_U32 ends[KX_WP_MAX_CANDIDATE + 1];
    // Gathers the candidate ends: ends[c - 1] is the byte length of the first c characters. The
    // count is bounded by maxWordLen (0 for no limit), by the characters left and by
    // KX_WP_MAX_CANDIDATE bytes. Each character has at least one byte, so `ends` can't overflow.
    while ((o->maxWordLen == 0 || c < o->maxWordLen) && i + c < n) {
      const TAMR_U32 cl = g.v[i + c + 1].offset - g.v[i + c].offset;
      if (w + cl > KX_WP_MAX_CANDIDATE) break;
      w += cl;
      ends[c++] = w;
    }
    // Lives across the candidates of one vertex: a shorter word whose entry has no number takes
    // over the frequency of the longer word found before it.
    TAMR_U32 freq = 1;
    bool inserted = false;
    for (; c > 0; --c) {
      TAMR_U16 len = KX_WP_OUT_ROOM;
      out[0] = 0;
      TAMR_ERROR e = tts_kx_sysdct_word_LookUp_Chinese(o->dict, a->text + p, ends[c - 1], out, sizeof out, &len, "");
      if (e != 0) return e;
      // `len` was preset to the full room, and finding that value afterwards is taken as no entry
      // for this candidate.
      if (len == KX_WP_OUT_ROOM) continue;
      freq = hlp_Frequency(out, freq);
      e = hlp_AddEdge(o, g, (TAMR_S32)i, (TAMR_S32)(i + c), freq, nullptr);
      if (e != 0) return e;
      inserted = true;
    }
    if (inserted) continue;
    TAMR_U16 len = 0;
    out[0] = 0;
    TAMR_ERROR e = tts_kx_sysdct_char_LookUp_Chinese(o->dict, a->text + p, out, sizeof out, &len, 0, 0, "normal");
    if (e != 0) {
      charError = e;
      // The vertex is left without outgoing edges, so only a longer word that starts earlier and
      // spans it can carry a path past this place.
      continue;
    }
    charError = 0;
    out[len] = 0;
    // Trailing backslashes are cut, but never the first character: "a\\" becomes "a", while an
    // output that is just "\" survives.
    const TAMR_U32 first = len > 0 ? hlp_CharLen(out, len) : 0;
    while (len > first && out[len - 1] == '\\') out[--len] = 0;
    // `out` is reused for the next vertex, so the edge needs its own copy.
    auto *text = static_cast<char *>(tts_kx_heap_Alloc(g.heap, (size_t)len + 1));
    if (text == nullptr) return KX_WPDAG_ERR_NO_MEMORY;
    tts_kx_cstdlib_memcpy(text, out, (size_t)len + 1);
    // Frequency 1 gives this fallback the weight -23.
    e = hlp_AddEdge(o, g, (TAMR_S32)i, (TAMR_S32)(i + 1), 1, text);
    if (e != 0) return e;
  }
  return charError;
}

}  // namespace

// Counts the characters, builds the graph, finds the heaviest path from vertex 0 to vertex n and
// writes its words in text order. Ending the region is left out when any step fails.
TAMR_ERROR tts_kx_DoDag(WparserChinese *o, const WparserRegionArgs *a) {
  bool trace = false;
  tts_kx_wp_BeginRegion(o, a, &trace);
  KxLog *log = hlp_Log(o);
  tts_kx_log_OutText(log, o->mod, 5, 0, "[DAG]: Entering");
  TAMR_U32 n = 0;
  for (TAMR_U32 p = 0; p < a->length; p += hlp_CharLen(a->text + p, a->length - p)) ++n;
  Dag g{hlp_Heap(o), nullptr, nullptr, 0, 0};
  // One vertex more than there are characters, for the end of the text; the loop below stores its
  // offset, so the length of every edge is a difference of two offsets.
  g.v = static_cast<DagVertex *>(tts_kx_heap_Calloc(g.heap, n + 1, sizeof(DagVertex)));
  if (g.v == nullptr) return KX_WPDAG_ERR_NO_MEMORY;
  TAMR_U32 p = 0;
  for (TAMR_U32 i = 0; i <= n; ++i) {
    g.v[i].head = -1;
    g.v[i].offset = p;
    if (i < n) p += hlp_CharLen(a->text + p, a->length - p);
  }
  TAMR_ERROR e = hlp_Build(o, a, g, n);
  if (e != 0) return e;

  tts_kx_log_OutText(log, o->mod, 5, 0, "[DAG]: searching the heaviest edge from all possible paths");
  for (TAMR_U32 i = 0; i <= n; ++i) {
    g.v[i].best = kUnreached;
    g.v[i].pred = -1;
  }
  g.v[0].best = 0;
  tts_kx_log_OutText(log, o->mod, 5, 0, "[DAG]: All possible path, <vertex_from: vertex_to>: weight, accumulated weight");
  // One ascending pass is enough: every edge leads to a higher vertex, so `best` of vertex k is
  // final when k is visited.
  for (TAMR_U32 k = 0; k < n; ++k) {
    // Adding a weight to the unreached mark would overflow.
    if (g.v[k].best == kUnreached) continue;
    for (TAMR_S32 x = g.v[k].head; x >= 0; x = g.edges[x].next) {
      const DagEdge &ed = g.edges[x];
      const TAMR_S32 value = g.v[k].best + ed.weight;
      tts_kx_log_OutText(log, o->mod, 5, 0, "<%d: %d>: %d, %d", (int)k, (int)ed.target, (int)ed.weight, (int)value);
      DagVertex &t = g.v[ed.target];
      // Two words of frequency 1000 sum to -28 and lose to one word of frequency 2 at -22. On a
      // tie the earlier source stays, which means the longer last word.
      if (value > t.best) {
        t.best = value;
        t.pred = (TAMR_S32)k;
        t.text = ed.text;
      }
    }
  }
  // The path, from vertex n back to 0, then in text order.
  auto *path = static_cast<TAMR_S32 *>(tts_kx_heap_Calloc(g.heap, n + 1, sizeof(TAMR_S32)));
  if (path == nullptr) return KX_WPDAG_ERR_NO_MEMORY;
  TAMR_U32 steps = 0;
  bool reached = true;
  // `pred` is always lower than its vertex, so the walk ends after at most n steps and fits the
  // array. Vertex 0 has no `pred` and is the regular end.
  for (TAMR_S32 t = (TAMR_S32)n; t > 0; t = g.v[t].pred) {
    if (g.v[t].pred < 0) {
      reached = false;
      break;
    }
    path[steps++] = t;
  }
  // Without a complete path no word is written at all, though the region is still ended below.
  if (!reached) steps = 0;
  tts_kx_log_OutText(log, o->mod, 5, 0, "[DAG]: Leaving");
  DctWord word;
  for (TAMR_U32 s = steps; s > 0 && e == 0; --s) {
    const TAMR_S32 t = path[s - 1];
    const TAMR_S32 from = g.v[t].pred;
    // The zeroes also terminate `orth`, which is measured with strlen below when it serves as the
    // output.
    tts_kx_cstdlib_memset(&word, 0, sizeof word);
    const TAMR_U32 start = g.v[from].offset, len = g.v[t].offset - start;
    // The copied characters are limited to KX_WP_MAX_CANDIDATE bytes, while cbOrth keeps the full
    // length.
    const TAMR_U32 orth = len > KX_WP_MAX_CANDIDATE ? KX_WP_MAX_CANDIDATE : len;
    tts_kx_cstdlib_memcpy(word.orth, a->text + start, orth);
    word.cbOrth = (TAMR_U16)len;
    word.type = 2;
    word.kind = 16;
    const char *out = g.v[t].text != nullptr ? g.v[t].text : word.orth;
    size_t on = tts_kx_cstdlib_strlen(out);
    if (on > KX_WP_OUT_ROOM - 1) on = KX_WP_OUT_ROOM - 1;
    tts_kx_cstdlib_memcpy(word.pron, out, on);
    word.pron[on] = 0;
    word.cbPron = (TAMR_U16)on;
    e = tts_kx_wp_WriteWord(o, a, &word, start);
  }
  // The path isn't part of the graph, so the destructor doesn't release it; it is freed before the
  // error test to cover both outcomes.
  tts_kx_heap_Free(g.heap, path);
  if (e != 0) return e;
  return tts_kx_wp_EndRegion(o, a, trace);
}

// Writes the output of each character with a space between and at both ends, as in " a b c ". It
// adds to the caller's `inserted` total and touches neither markers, argument strings nor the
// alignment list.
TAMR_ERROR tts_kx_DoSpell(WparserChinese *o, const char *text, TAMR_U16 length, bed *replacement,
                          TAMR_U16 *inserted, TAMR_U32 alphanumeric) {
  // Only the two fields that hlp_Append reads are filled in; the zeroed rest makes these arguments
  // unfit for tts_kx_wp_WriteWord.
  WparserRegionArgs a{};
  a.replacement = replacement;
  a.inserted = inserted;
  DctWord word;
  bool first = true;
  for (TAMR_U32 pos = 0; pos < length;) {
    TAMR_ERROR e = o->thai != 0 ? tts_kx_wordm_sysdct_CharLookup_Thai(o->dict, text + pos, length - pos, &word,
                                                                      o->maxWordLen, (TAMR_S32)alphanumeric, "normal")
                                : tts_kx_wordm_sysdct_CharLookup_Chinese(o->dict, text + pos, length - pos, &word,
                                                                         o->maxWordLen, (TAMR_S32)alphanumeric,
                                                                         "normal");
    if (e != 0) return e;
    if (word.type >= 2 && word.type <= 5) {
      // Each character brings its own trailing space, so the leading one is needed only once.
      if (first) e = hlp_Append(&a, " ", 1);
      if (e == 0) e = hlp_Append(&a, word.pron, word.cbPron);
      if (e == 0) e = hlp_Append(&a, " ", 1);
      if (e != 0) return e;
      first = false;
    } else {
      tts_kx_log_OutText(hlp_Log(o), o->mod, 5, 0, "[UTOI] (utoi position %d len %d not in dict", (int)pos,
                         (int)word.cbOrth);
    }
    // Ends the spelling with success and keeps what was written so far.
    if (word.cbOrth == 0) break;
    pos += word.cbOrth;
  }
  return 0;
}

// Looks up a single character and returns a copy of its output that the caller must free. Success
// with a null `result` means there was no output, so the pointer has to be tested as well as the
// return code.
TAMR_ERROR tts_kx_DoLatin(WparserChinese *o, const char *character, TAMR_U32 length, char **result) {
  if (character == nullptr || result == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  *result = nullptr;
  char key[8];
  // Seven bytes and the NUL fill `key`; a UTF-8 character has at most four bytes, so one always
  // fits whole.
  TAMR_U32 n = length < 7 ? length : 7;
  tts_kx_cstdlib_memcpy(key, character, n);
  key[n] = 0;
  char out[KX_WP_OUT_ROOM + 1];
  TAMR_U16 len = 0;
  TAMR_ERROR e = tts_kx_sysdct_char_LookUp_Chinese(o->dict, key, out, sizeof out, &len, 0, 0, "normal");
  if (e != 0 || len == 0) return e;
  auto *s = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), (size_t)len + 1));
  if (s == nullptr) return KX_WPIMPL_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(s, out, len);
  // The terminator is set by hand because only `len` bytes were copied.
  s[len] = 0;
  *result = s;
  return 0;
}
