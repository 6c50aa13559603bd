// The transducer sets of the morpho-syntax knowledge: numbered sequences of
// deterministic two-level transducers over symbol pairs, loaded from the
// "FSTS" form, and the lookups over one transducer (pairs by input symbol,
// the transition function, the transduction mode). Every record points into
// the loaded chunk, which stays with the set.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTKBFST_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTKBFST_H

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "kx_tts.h"
#include "platform/heap.h"

struct zmitriff_chunkdata;

constexpr TAMR_U32 KX_FSTS_VERSION = 0x2A020306;

// One transducer. `starts` holds B + 1 little-endian 32-bit bucket starts,
// `pairs` P records of three 16-bit fields (input, output, class), `trans`
// E 16-bit target states.
struct Fst {
  TAMR_S32 buckets;
  const uint8_t *starts;
  TAMR_S32 pairCount;
  const uint8_t *pairs;
  TAMR_S32 classes;
  TAMR_S32 entries;
  const uint8_t *trans;
  TAMR_S32 mode;
};
struct FstSeq {
  TAMR_S32 count;
  Fst *fsts;
};
struct FstSeqs {
  KxHeap *heap;
  zmitriff_chunkdata *chunk;
  const uint8_t *data;
  TAMR_S32 count;
  const uint8_t *keys;  // count little-endian 32-bit keys
  FstSeq *seqs;
};
// {-1, -1} is the invalid cursor.
struct FstPairCursor {
  TAMR_S32 index;
  TAMR_S32 end;
};

// *set stays null when the first chunk is not "FSTS" (success). Every count,
// bucket start and table size is checked against the chunk: a layout that
// does not fit is refused with KX_MOSYNT_ERR_DATA.
TAMR_ERROR tts_kx_fst_LoadData(KX_HRESOURCE hOwner, FstSeqs **set);
// A null handle pointer gives KX_MOSYNT_ERR_INVALID_ARG; an empty handle 0.
TAMR_ERROR tts_kx_fst_UnloadData(KX_HRESOURCE hOwner, FstSeqs **set);
// The set read from chunk data already in memory (`chunk` is kept and
// released with the set; it may be null for data the caller keeps).
TAMR_ERROR tts_kx_fst_LoadChunk(KxHeap *heap, zmitriff_chunkdata *chunk, const uint8_t *data, TAMR_U32 size,
                                FstSeqs **set);

TAMR_S32 tts_kx_fst_getNrOfFSTSeqs(const FstSeqs *set);
// The last sequence with the key wins.
TAMR_ERROR tts_kx_fst_getFSTSeq(const FstSeqs *set, TAMR_S32 key, const FstSeq **seq, TAMR_S32 *count);
TAMR_ERROR tts_kx_fst_getFST(const FstSeq *seq, TAMR_S32 index, const Fst **fst);

void tts_kx_fst_firstSamePair(const Fst *fst, TAMR_S32 symbol, FstPairCursor *cursor);
void tts_kx_fst_nextSamePair(const Fst *fst, FstPairCursor *cursor);
bool tts_kx_fst_validPair(const FstPairCursor *cursor);
TAMR_ERROR tts_kx_fst_getPair(const Fst *fst, const FstPairCursor *cursor, TAMR_S32 *in, TAMR_S32 *out,
                              TAMR_S32 *cls);
// 0 when the index (state - 1) * Q + class - 1 lies outside the table, and
// for states below 1.
TAMR_S32 tts_kx_fst_Trans(const Fst *fst, TAMR_S32 state, const FstPairCursor *cursor);
TAMR_ERROR tts_kx_fst_getTransductionMode(const Fst *fst, TAMR_S32 *mode);

// Engine-side accessors.
void tts_kx_mosyntkbfst_GetFirstSameInSymPair(const Fst *fst, TAMR_S32 symbol, FstPairCursor *cursor,
                                              uint8_t *found);
void tts_kx_mosyntkbfst_GetNextSameInSymPair(const Fst *fst, FstPairCursor *cursor, uint8_t *found);
bool tts_kx_mosyntkbfst_IsValidPair(const FstPairCursor *cursor);
TAMR_S32 tts_kx_mosyntkbfst_OutSym(const Fst *fst, const FstPairCursor *cursor);
TAMR_S32 tts_kx_mosyntkbfst_FSTTrans(const Fst *fst, TAMR_S32 state, const FstPairCursor *cursor);
TAMR_ERROR tts_kx_mosyntkbfst_GetTransductionMode(const Fst *fst, TAMR_S32 *mode);
const Fst *tts_kx_mosyntkbfst_NilFST();
// Side 0 the input, 1 the output, 2 input "/" output; each as the name in
// double quotes, "@" for the empty symbol.
TAMR_ERROR tts_kx_mosyntkbfst_WriteGraphPair(MosyntContext *context, KbSymTab *table, const Fst *fst,
                                             const FstPairCursor *cursor, TAMR_S32 side);
TAMR_ERROR tts_kx_mosyntkbfst_WritePhonPair(MosyntContext *context, KbSymTab *table, const Fst *fst,
                                            const FstPairCursor *cursor, TAMR_S32 side);

#endif
