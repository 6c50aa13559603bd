// Loader and lookups of the transducer sets. The loader walks the chunk
// with a reader that never passes its end and refuses counts that do not
// fit, bucket starts that leave 0..P or run backwards, and a bucket count
// below 1, so that every lookup afterwards stays inside the chunk.
#include "frontend/morphosyntax/mosyntkbfst.h"

#include "frontend/morphosyntax/kbaux.h"
#include "frontend/morphosyntax/mosyntbase.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

namespace {

// Builds the value byte by byte, so neither the alignment of p nor the byte order of the host
// matters. Each byte is widened to unsigned before its shift, which keeps a top byte of 0x80 or
// more out of signed overflow. The bytes 05 01 00 00 give 261.
TAMR_S32 fst_loc_S32(const uint8_t *p) {
  return (TAMR_S32)((TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24));
}
// The cast through the signed 16-bit type extends the sign: FF FF gives -1, not 65535.
TAMR_S32 fst_loc_S16(const uint8_t *p) { return (TAMR_S16)(TAMR_U16)((TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8)); }

// A forward reader over the chunk.
struct FstCursor {
  const uint8_t *data;
  // `at` stays at or below `size`, because Int and Skip test before they advance; `size - at` in
  // Skip therefore cannot wrap.
  uint64_t size, at;
  bool Int(TAMR_S32 *v) {
    if (at + 4 > size) return false;
    *v = fst_loc_S32(data + at);
    at += 4;
    return true;
  }
  // `count` items of `width` bytes; a negative count or one past the end fails.
  bool Skip(TAMR_S32 count, uint64_t width, const uint8_t **start) {
    // The product is formed in 64 bits, so a huge count times its width is compared at full size
    // instead of wrapping to a small one. A count of 0 passes and consumes nothing.
    if (count < 0 || (uint64_t)count * width > size - at) return false;
    *start = data + at;
    at += (uint64_t)count * width;
    return true;
  }
};

// Also takes a set whose load stopped halfway. It depends on the heap delivering zeroed records:
// an early failure comes here before `seqs` is assigned, and a later one while some `fsts` are
// still null. The Fst records and the chunk they point into go together, so pointers handed out by
// the lookups end here.
void fst_loc_Free(FstSeqs *set) {
  if (set == nullptr) return;
  KxHeap *heap = set->heap;
  if (set->seqs != nullptr)
    for (TAMR_S32 i = 0; i < set->count; ++i) tts_kx_heap_Free(heap, set->seqs[i].fsts);
  tts_kx_heap_Free(heap, set->seqs);
  if (set->chunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(set->chunk);
  tts_kx_heap_Free(heap, set);
}

// Reads one transducer in stored order: bucket count, starts, pair count, pairs, class count,
// entry count, target states, mode. The tables are not copied; the record keeps pointers into the
// chunk. On failure the record may be half filled, and LoadChunk then drops the whole set.
bool fst_loc_ReadFst(FstCursor *c, Fst *f) {
  // The lookup takes the symbol modulo this count, so 0 would divide by zero.
  if (!c->Int(&f->buckets) || f->buckets < 1) return false;
  // The largest 32-bit value is refused before 1 is added to it, as the sum would overflow.
  if (f->buckets == 0x7fffffff || !c->Skip(f->buckets + 1, 4, &f->starts)) return false;
  if (!c->Int(&f->pairCount) || !c->Skip(f->pairCount, 6, &f->pairs)) return false;
  TAMR_S32 previous = 0;
  // Runs through b == buckets, since the extra start closes the last bucket. With P = 5 the starts
  // 0, 2, 2, 5 pass: bucket 0 holds pairs 0-1, bucket 1 is empty and bucket 2 holds pairs 2-4.
  for (TAMR_S32 b = 0; b <= f->buckets; ++b) {
    const TAMR_S32 s = fst_loc_S32(f->starts + 4 * (size_t)b);
    if (s < previous || s > f->pairCount) return false;
    previous = s;
  }
  const uint8_t *pad = nullptr;
  // A pair takes 6 bytes, so an odd count ends 2 bytes short of a 4-byte step: 3 pairs take 18
  // bytes and 2 more of padding. Without this skip the following counts would be read 2 bytes
  // early.
  if ((f->pairCount & 1) != 0 && !c->Skip(1, 2, &pad)) return false;
  // The class count is not compared with the entry count; the transition lookup checks its
  // computed index instead.
  if (!c->Int(&f->classes) || f->classes < 0) return false;
  if (!c->Int(&f->entries) || !c->Skip(f->entries, 2, &f->trans)) return false;
  if ((f->entries & 1) != 0 && !c->Skip(1, 2, &pad)) return false;
  return c->Int(&f->mode);
}

// Checks nothing itself: callers pass an index inside the pair table, from a bucket range or after
// fst_loc_Usable. Null outputs are skipped.
void fst_loc_Pair(const Fst *fst, TAMR_S32 index, TAMR_S32 *in, TAMR_S32 *out, TAMR_S32 *cls) {
  const uint8_t *p = fst->pairs + 6 * (size_t)index;
  if (in != nullptr) *in = fst_loc_S16(p);
  if (out != nullptr) *out = fst_loc_S16(p + 2);
  if (cls != nullptr) *cls = fst_loc_S16(p + 4);
}

// Whether the cursor fits this transducer. Comparing `end` with the pair count turns away a cursor
// from a larger transducer, but one from another transducer that happens to fit is accepted, so
// callers must keep the two together.
bool fst_loc_Usable(const Fst *fst, const FstPairCursor *cursor) {
  return fst != nullptr && cursor != nullptr && tts_kx_fst_validPair(cursor) && cursor->index >= 0 &&
         cursor->index < fst->pairCount && cursor->end <= fst->pairCount;
}

TAMR_ERROR fst_loc_WritePair(MosyntContext *context, KbSymTab *table, const Fst *fst, const FstPairCursor *cursor,
                             TAMR_S32 side, bool graph) {
  TAMR_S32 in = 0, out = 0;
  // An unusable cursor leaves both symbols 0, so it is written like a pair of empty symbols: side
  // 2 gives @/@.
  if (fst_loc_Usable(fst, cursor)) fst_loc_Pair(fst, cursor->index, &in, &out, nullptr);
  TAMR_ERROR e = 0;
  // Pass 0 writes the input and pass 1 the output; sides 0 and 1 each skip the other's pass. Side
  // 2 with an empty output gives "a"/@ for an input named a.
  for (int k = 0; k < 2 && e == 0; ++k) {
    if ((k == 0 && side == 1) || (k == 1 && side == 0)) continue;
    if (k == 1 && side == 2) e = tts_kx_mosyntbase_Wr(context, '/');
    const TAMR_S32 symbol = k == 0 ? in : out;
    if (e != 0) break;
    if (symbol == 0) {
      e = tts_kx_mosyntbase_Wr(context, '@');
      continue;
    }
    char name[KX_KBSYMTAB_NAME + 1];
    if (graph)
      tts_kx_kbsymtab_GraphSymString(table, symbol, name, sizeof name);
    else
      tts_kx_kbsymtab_PhonSymString(table, symbol, name, sizeof name);
    e = tts_kx_mosyntbase_Wr(context, '"');
    if (e == 0) e = tts_kx_mosyntbase_WString(context, name);
    if (e == 0) e = tts_kx_mosyntbase_Wr(context, '"');
  }
  return e;
}

}  // namespace

// Takes over `chunk` once `out` is accepted: the set owns it on success, and each later failure
// releases it, so the caller must not release it again.
TAMR_ERROR tts_kx_fst_LoadChunk(KxHeap *heap, zmitriff_chunkdata *chunk, const uint8_t *data, TAMR_U32 size,
                                FstSeqs **out) {
  if (out == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *out = nullptr;
  FstSeqs *set = tts_kx_heap_New<FstSeqs>(heap);
  if (set == nullptr) {
    // There is no set yet for fst_loc_Free to work on, so the chunk is released directly.
    if (chunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(chunk);
    return KX_MOSYNT_ERR_NO_MEMORY;
  }
  // The owner fields are filled before anything is read, because the failure paths below find the
  // heap and the chunk through the set.
  set->heap = heap;
  set->chunk = chunk;
  set->data = data;
  // Null data counts as size 0, so the first read fails and the result is a data error.
  FstCursor c{data, data != nullptr ? size : 0, 0};
  TAMR_S32 m = 0;
  // The keys stand together ahead of the sequences: key i belongs to sequence i. With m == 0 the
  // result is a valid empty set.
  if (!c.Int(&m) || !c.Skip(m, 4, &set->keys)) {
    fst_loc_Free(set);
    return KX_MOSYNT_ERR_DATA;
  }
  if (m > 0) {
    set->seqs = tts_kx_heap_New<FstSeq>(heap, (size_t)m);
    if (set->seqs == nullptr) {
      fst_loc_Free(set);
      return KX_MOSYNT_ERR_NO_MEMORY;
    }
    set->count = m;
  }
  for (TAMR_S32 i = 0; i < m; ++i) {
    FstSeq &seq = set->seqs[i];
    TAMR_S32 t = 0;
    // A transducer takes at least 24 bytes: a larger count cannot fit.
    if (!c.Int(&t) || t < 0 || (uint64_t)t * 24 > c.size - c.at) {
      fst_loc_Free(set);
      return KX_MOSYNT_ERR_DATA;
    }
    if (t > 0) {
      seq.fsts = tts_kx_heap_New<Fst>(heap, (size_t)t);
      if (seq.fsts == nullptr) {
        fst_loc_Free(set);
        return KX_MOSYNT_ERR_NO_MEMORY;
      }
    }
    // Set after the array exists, so a nonzero count comes with its array; an empty sequence keeps
    // a null `fsts`.
    seq.count = t;
    for (TAMR_S32 j = 0; j < t; ++j)
      if (!fst_loc_ReadFst(&c, &seq.fsts[j])) {
        fst_loc_Free(set);
        return KX_MOSYNT_ERR_DATA;
      }
  }
  *out = set;
  // The caller sees the set only when all of it has been read. Bytes left over after the last
  // sequence are not examined.
  return 0;
}

TAMR_ERROR tts_kx_fst_LoadData(KX_HRESOURCE hOwner, FstSeqs **set) {
  if (set == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *set = nullptr;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  char name[256];
  if ((e = tts_kx_kbaux_BuildBrokerString(r, "fsts", name, sizeof name)) != 0) return e;
  char form[8] = {'F', 'S', 'T', 'S', 0};
  zmitriff_reader *reader = nullptr;
  if ((e = tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER, name, form, KX_FSTS_VERSION, &reader)) != 0)
    return e;
  char id[8] = {0};
  TAMR_U32 size = 0;
  if (tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr) != 0) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return KX_MOSYNT_ERR_NO_CHUNK;
  }
  // Only the first chunk is looked at. With another id the set stays null and the result is that
  // of closing the reader.
  if (id[0] != 'F' || id[1] != 'S' || id[2] != 'T' || id[3] != 'S') return tts_kx_zmitriff_reader_ObjClose(reader);
  zmitriff_chunkdata *chunk = nullptr;
  const void *raw = nullptr;
  // The chunk is detached because the set keeps pointing into its bytes after the reader is
  // closed.
  if ((e = tts_kx_zmitriff_reader_DetachChunkData(reader, &chunk, &raw)) != 0) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return e;
  }
  // On failure LoadChunk has already released the chunk, so only the reader is left to close.
  if ((e = tts_kx_fst_LoadChunk(r->pHeap, chunk, static_cast<const uint8_t *>(raw), size, set)) != 0) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return e;
  }
  e = tts_kx_zmitriff_reader_ObjClose(reader);
  // A failing close fails the whole load, so the finished set is freed and the caller gets either
  // a set or an error.
  if (e != 0) {
    fst_loc_Free(*set);
    *set = nullptr;
  }
  return e;
}

// The heap comes from the set, not from the owner. The handle is nulled, which makes a second
// unload do nothing.
TAMR_ERROR tts_kx_fst_UnloadData(KX_HRESOURCE, FstSeqs **set) {
  if (set == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  fst_loc_Free(*set);
  *set = nullptr;
  return 0;
}

TAMR_S32 tts_kx_fst_getNrOfFSTSeqs(const FstSeqs *set) { return set != nullptr ? set->count : 0; }

TAMR_ERROR tts_kx_fst_getFSTSeq(const FstSeqs *set, TAMR_S32 key, const FstSeq **seq, TAMR_S32 *count) {
  if (seq != nullptr) *seq = nullptr;
  if (count != nullptr) *count = 0;
  if (set == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  // Searching from the end makes a later duplicate win: with keys 5, 7, 5, key 5 yields sequence
  // 2. An unknown key gives the same error as a null set.
  for (TAMR_S32 i = set->count - 1; i >= 0; --i) {
    if (fst_loc_S32(set->keys + 4 * (size_t)i) != key) continue;
    if (seq != nullptr) *seq = &set->seqs[i];
    if (count != nullptr) *count = set->seqs[i].count;
    return 0;
  }
  return KX_MOSYNT_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_fst_getFST(const FstSeq *seq, TAMR_S32 index, const Fst **fst) {
  if (fst != nullptr) *fst = nullptr;
  if (seq == nullptr || index < 0 || index >= seq->count) return KX_MOSYNT_ERR_INVALID_ARG;
  if (fst != nullptr) *fst = &seq->fsts[index];
  return 0;
}

// Hashes the symbol to a bucket and scans it for the first pair with that input. With 4 buckets
// symbol 10 falls in bucket 2; if its starts are 5 and 8 and pair 6 matches, the cursor becomes
// {6, 8}. Its `end` is the bucket's end, which is where nextSamePair stops.
void tts_kx_fst_firstSamePair(const Fst *fst, TAMR_S32 symbol, FstPairCursor *cursor) {
  if (cursor == nullptr) return;
  *cursor = {-1, -1};
  if (fst == nullptr || fst->buckets < 1) return;
  // Cut to 16 bits like the stored inputs, so the comparison below is between equal widths: 65546
  // is looked up as 10.
  const TAMR_S32 x = (TAMR_S16)symbol;
  const TAMR_S32 b = x % fst->buckets;
  if (b < 0) return;  // a negative symbol has no bucket
  const TAMR_S32 from = fst_loc_S32(fst->starts + 4 * (size_t)b);
  const TAMR_S32 to = fst_loc_S32(fst->starts + 4 * (size_t)b + 4);
  for (TAMR_S32 i = from; i < to; ++i) {
    TAMR_S32 in = 0;
    fst_loc_Pair(fst, i, &in, nullptr, nullptr);
    if (in == x) {
      *cursor = {i, to};
      return;
    }
  }
}

// Takes the symbol from the current pair, so the cursor need not carry it. Different inputs can
// share a bucket, so a mismatch is passed over and does not end the search. From {6, 8} only pair
// 7 is left to try.
void tts_kx_fst_nextSamePair(const Fst *fst, FstPairCursor *cursor) {
  if (cursor == nullptr) return;
  if (!fst_loc_Usable(fst, cursor)) {
    *cursor = {-1, -1};
    return;
  }
  TAMR_S32 x = 0;
  fst_loc_Pair(fst, cursor->index, &x, nullptr, nullptr);
  for (TAMR_S32 i = cursor->index + 1; i < cursor->end; ++i) {
    TAMR_S32 in = 0;
    fst_loc_Pair(fst, i, &in, nullptr, nullptr);
    if (in == x) {
      cursor->index = i;
      return;
    }
  }
  *cursor = {-1, -1};
}

// Looks at the cursor alone. {-1, 3} passes here, which is why fst_loc_Usable tests the index and
// the transducer's size as well.
bool tts_kx_fst_validPair(const FstPairCursor *cursor) {
  return cursor != nullptr && cursor->end >= 0 && cursor->index < cursor->end;
}

// The outputs are left untouched when the cursor is refused.
TAMR_ERROR tts_kx_fst_getPair(const Fst *fst, const FstPairCursor *cursor, TAMR_S32 *in, TAMR_S32 *out,
                              TAMR_S32 *cls) {
  if (!fst_loc_Usable(fst, cursor)) return KX_MOSYNT_ERR_INVALID_ARG;
  fst_loc_Pair(fst, cursor->index, in, out, cls);
  return 0;
}

TAMR_S32 tts_kx_fst_Trans(const Fst *fst, TAMR_S32 state, const FstPairCursor *cursor) {
  // State 0 is "no state": it has no row, even for a class past Q.
  if (!fst_loc_Usable(fst, cursor) || state < 1) return 0;
  TAMR_S32 cls = 0;
  fst_loc_Pair(fst, cursor->index, nullptr, nullptr, &cls);
  // The table is stored row by row, with states and classes counted from 1. With 3 classes, state
  // 2 and class 2 give 1 * 3 + 2 - 1 = 4, the fifth entry. The product is 64-bit because a large
  // state times the class count can exceed 32 bits.
  const int64_t index = ((int64_t)state - 1) * fst->classes + cls - 1;
  if (index < 0 || index >= fst->entries) return 0;
  return fst_loc_S16(fst->trans + 2 * (size_t)index);
}

TAMR_ERROR tts_kx_fst_getTransductionMode(const Fst *fst, TAMR_S32 *mode) {
  if (fst == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  if (mode != nullptr) *mode = fst->mode;
  return 0;
}

void tts_kx_mosyntkbfst_GetFirstSameInSymPair(const Fst *fst, TAMR_S32 symbol, FstPairCursor *cursor,
                                              uint8_t *found) {
  tts_kx_fst_firstSamePair(fst, symbol, cursor);
  if (found != nullptr) *found = tts_kx_fst_validPair(cursor) ? 1 : 0;
}

void tts_kx_mosyntkbfst_GetNextSameInSymPair(const Fst *fst, FstPairCursor *cursor, uint8_t *found) {
  tts_kx_fst_nextSamePair(fst, cursor);
  if (found != nullptr) *found = tts_kx_fst_validPair(cursor) ? 1 : 0;
}

bool tts_kx_mosyntkbfst_IsValidPair(const FstPairCursor *cursor) { return tts_kx_fst_validPair(cursor); }

// Returns 0 both for an empty output symbol and for an unusable cursor; IsValidPair helps to tell
// them apart.
TAMR_S32 tts_kx_mosyntkbfst_OutSym(const Fst *fst, const FstPairCursor *cursor) {
  TAMR_S32 out = 0;
  if (fst_loc_Usable(fst, cursor)) fst_loc_Pair(fst, cursor->index, nullptr, &out, nullptr);
  return out;
}

TAMR_S32 tts_kx_mosyntkbfst_FSTTrans(const Fst *fst, TAMR_S32 state, const FstPairCursor *cursor) {
  return tts_kx_fst_Trans(fst, state, cursor);
}

// Unlike tts_kx_fst_getTransductionMode, a null transducer is no error here: it reports mode 0 and
// success.
TAMR_ERROR tts_kx_mosyntkbfst_GetTransductionMode(const Fst *fst, TAMR_S32 *mode) {
  if (mode != nullptr) *mode = fst != nullptr ? fst->mode : 0;
  return 0;
}

// The null transducer is accepted by the lookups here: searches give the invalid cursor, and
// transitions and output symbols give 0.
const Fst *tts_kx_mosyntkbfst_NilFST() { return nullptr; }

TAMR_ERROR tts_kx_mosyntkbfst_WriteGraphPair(MosyntContext *context, KbSymTab *table, const Fst *fst,
                                             const FstPairCursor *cursor, TAMR_S32 side) {
  return fst_loc_WritePair(context, table, fst, cursor, side, true);
}

TAMR_ERROR tts_kx_mosyntkbfst_WritePhonPair(MosyntContext *context, KbSymTab *table, const Fst *fst,
                                            const FstPairCursor *cursor, TAMR_S32 side) {
  return fst_loc_WritePair(context, table, fst, cursor, side, false);
}
