// Decision-tree grapheme-to-phoneme conversion: the buffer a tree lives in
// and its thin views, the grapheme table and parser, the tree with its
// questions and traversal, the beam search over hypotheses and the n-best
// post-processor that turns the search result into phoneme strings.
//
// Buffer layout (little-endian; offsets in bytes from the buffer start):
//
//   header   0   4  not read              28  4  default-parameter block
//            4   4  buffer size           32  4  nodes block
//            8   4  format version 4      36  4  leafs block
//           12   4  build id 21586        40  4  graphemes block
//           16  12  not read              44  4  pseudo-phonemes block
//                                         48  4  phonemes block
//                                         52  4  questions block
//                                         56  4  grapheme fall-back block (0: none)
//   default parameters  eleven u32 words (KX_DT_DEF_*)
//   nodes      4 bytes not read, then 4-byte records numbered from 0 (the root):
//              u16 question offset (0xFFFF: leaf), u16 true-answer node (a
//              false answer goes to the next record) or, for a leaf node, the
//              leaf's offset in the leafs data. True answers lead forward.
//   leafs      u32 number of leaves, then the leafs data: runs of 3-byte
//              entries (u8 score, u16 flags: bit 0 last entry, bit 1 no
//              candidate, bits 2-15 pseudo-phoneme offset)
//   graphemes  u32 block size, u16 count N (1 to 255), N NUL-terminated
//              non-empty strings; graphemes with the same first byte are
//              consecutive, longer before shorter prefixes
//   pseudo-phonemes  2 bytes not read, then entries at offsets below 16384:
//              u8 count n, n u8 phoneme offsets (offset 0 means no phoneme)
//   phonemes   2 bytes not read, then non-empty NUL-terminated strings at u8 offsets
//   questions  4 bytes not read, then questions at u16 offsets: a type byte
//              (KX_DTQ_*) and its operands (see DTQuestion)
//   fall-back  u16 count n, n pairs (grapheme id, fall-back id) ascending by
//              the first byte; the pairs form no cycle
//
// The tree checks every part of the buffer that a traversal, a search or
// the post-processor reads when it is built, so that a word can never lead
// outside the buffer or into a loop; a faulty buffer is refused with the
// data code.
#ifndef KX_FRONTEND_PRONUNCIATION_DTREE_H
#define KX_FRONTEND_PRONUNCIATION_DTREE_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"
#include "platform/ooc.h"
#include "platform/ptrlist.h"

constexpr TAMR_U32 KX_DT_FORMAT_VERSION = 4;
constexpr TAMR_U32 KX_DT_BUILD_ID = 21586;
constexpr TAMR_U32 KX_DT_HEADER_SIZE = 60;

// Header word offsets.
enum : TAMR_U32 {
  KX_DT_HDR_SIZE = 4,
  KX_DT_HDR_VERSION = 8,
  KX_DT_HDR_BUILD = 12,
  KX_DT_HDR_PARAMS = 28,
  KX_DT_HDR_NODES = 32,
  KX_DT_HDR_LEAFS = 36,
  KX_DT_HDR_GRAPHEMES = 40,
  KX_DT_HDR_PSEUDO = 44,
  KX_DT_HDR_PHONEMES = 48,
  KX_DT_HDR_QUESTIONS = 52,
  KX_DT_HDR_FALLBACK = 56,
};

// Words of the default-parameter block.
enum : TAMR_U32 {
  KX_DT_DEF_SCORE_PRUNING = 0,
  KX_DT_DEF_HIST_LIMIT = 1,
  KX_DT_DEF_HIST_BINS = 2,
  KX_DT_DEF_HIST_RANGE = 3,
  KX_DT_DEF_KEEP_REPEATED = 4,
  KX_DT_DEF_KEEP_DUPLICATES = 5,
  KX_DT_DEF_OUTPUT_COUNT = 6,
  KX_DT_DEF_VARIANT_THRESHOLD = 7,
  KX_DT_DEF_VARIANT_STEP = 8,
  KX_DT_DEF_RESCALE_FACTOR = 9,
  KX_DT_DEF_RESCALE_ADDEND = 10,
  KX_DT_DEF_COUNT = 11,
};

// Question types.
enum : uint8_t {
  KX_DTQ_PP = 1,      // i8 offset, u8 n, n u16 pseudo-phonemes: history value is one of them
  KX_DTQ_WB = 2,      // i8 offset: word boundary there (grapheme 0 separates words)
  KX_DTQ_GP = 3,      // i8 offset, u8 n, n u8 grapheme ids: grapheme there is one of them
  KX_DTQ_TG = 4,      // one byte not read, u8 grapheme id: the grapheme itself is it
  KX_DTQ_SG = 5,      // i8 offset, u8 grapheme id: grapheme there is it
  KX_DTQ_SP = 6,      // i8 offset, u16 pseudo-phoneme: history value there is it
  KX_DTQ_PPBIN = 7,   // as PP, values ascending
  KX_DTQ_GPBIN = 8,   // as GP, ids ascending
  KX_DTQ_TYPES = 9,
};

// Leaf entry flags.
enum : TAMR_U16 { KX_DT_LEAF_LAST = 1, KX_DT_LEAF_NO_CANDIDATE = 2 };
constexpr TAMR_U16 KX_DT_LEAF_NODE = 0xFFFF;
// The pseudo-phoneme of a one-entry leaf that hands the grapheme to its fall-back.
constexpr TAMR_U16 KX_DT_PP_FALLBACK = 1;
constexpr TAMR_U16 KX_DT_SCORE_DROPPED = 0xFFFF;
constexpr uint8_t KX_DT_NO_GRAPHEME = 255;
// Scores are 16-bit, so more histogram bins could never be told apart.
constexpr TAMR_U32 KX_DT_MAX_HIST_BINS = 0x10000;
// Bound of one word's beam search, whatever the pruning settings: at most
// this many hypotheses are made, and no more than KX_DT_MAX_HYPO_BYTES of
// hypothesis records. Once the bound is reached the search goes on from
// the best hypothesis so far only, each grapheme extending that one.
constexpr TAMR_U32 KX_DT_MAX_HYPOTHESES = 65536;
constexpr uint64_t KX_DT_MAX_HYPO_BYTES = 4u << 20;

inline TAMR_U16 tts_kx_dt_U16(const uint8_t *p) { return (TAMR_U16)(p[0] | (p[1] << 8)); }
inline TAMR_U32 tts_kx_dt_U32(const uint8_t *p) {
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}
inline uint8_t tts_kx_dt_LeafScore(const uint8_t *entry) { return entry[0]; }
inline TAMR_U16 tts_kx_dt_LeafFlags(const uint8_t *entry) { return tts_kx_dt_U16(entry + 1); }
inline TAMR_U16 tts_kx_dt_LeafPP(const uint8_t *entry) { return (TAMR_U16)(tts_kx_dt_LeafFlags(entry) >> 2); }

// ---------------------------------------------------------------------------
// Views: plain records pointing into the buffer. Con fills them; the PNEW
// forms allocate the record first, PDELETE frees it. All return 0 unless
// said otherwise.

struct DTBuffer {
  const uint8_t *buffer;
};
// Checks version (the version code 5), build id, and that every block
// offset lies within the buffer size (the data code 4); on failure the
// buffer pointer is cleared.
int tts_kx_DTBuffer_Con(DTBuffer *view, const void *buffer);
int tts_kx_PNEW_DTBuffer_Con(OOCAllocator *alloc, const void *buffer, DTBuffer **view);
int tts_kx_PDELETE_DTBuffer(OOCAllocator *alloc, DTBuffer *view);

struct DTNodeBuffer {
  const uint8_t *block;
  const uint8_t *node0;  // block + 4
};
int tts_kx_DTNodeBuffer_Con(DTNodeBuffer *view, const void *block);
int tts_kx_PNEW_DTNodeBuffer_Con(OOCAllocator *alloc, const void *block, DTNodeBuffer **view);
int tts_kx_PDELETE_DTNodeBuffer(OOCAllocator *alloc, DTNodeBuffer *view);

struct DTLeafBuffer {
  const uint8_t *block;
};
int tts_kx_DTLeafBuffer_Con(DTLeafBuffer *view, const void *block);
int tts_kx_PNEW_DTLeafBuffer_Con(OOCAllocator *alloc, const void *block, DTLeafBuffer **view);
int tts_kx_PDELETE_DTLeafBuffer(OOCAllocator *alloc, DTLeafBuffer *view);
TAMR_U32 tts_kx_DTLeafBuffer_GetNumLeafs(const DTLeafBuffer *view);
const uint8_t *tts_kx_DTLeafBuffer_GetPLeaf(const DTLeafBuffer *view, TAMR_U16 offset);

struct DTLeaf {
  const uint8_t *leaf;
};
int tts_kx_DTLeaf_Con(DTLeaf *view, const void *leaf);
int tts_kx_PNEW_DTLeaf_Con(OOCAllocator *alloc, const void *leaf, DTLeaf **view);
int tts_kx_PDELETE_DTLeaf(OOCAllocator *alloc, DTLeaf *view);

struct DTNode {
  const uint8_t *node;
};
int tts_kx_DTNode_Con(DTNode *view, const void *node);
int tts_kx_PNEW_DTNode_Con(OOCAllocator *alloc, const void *node, DTNode **view);
int tts_kx_PDELETE_DTNode(OOCAllocator *alloc, DTNode *view);

struct DTPPBuffer {
  const uint8_t *block;
  const uint8_t *data;  // block + 2
};
int tts_kx_DTPPBuffer_Con(DTPPBuffer *view, const void *block);
int tts_kx_PNEW_DTPPBuffer_Con(OOCAllocator *alloc, const void *block, DTPPBuffer **view);
int tts_kx_PDELETE_DTPPBuffer(OOCAllocator *alloc, DTPPBuffer *view);

struct DTPhonemeBuffer {
  const uint8_t *block;
  const uint8_t *data;  // block + 2
};
int tts_kx_DTPhonemeBuffer_Con(DTPhonemeBuffer *view, const void *block);
int tts_kx_PNEW_DTPhonemeBuffer_Con(OOCAllocator *alloc, const void *block, DTPhonemeBuffer **view);
int tts_kx_PDELETE_DTPhonemeBuffer(OOCAllocator *alloc, DTPhonemeBuffer *view);

struct DTGraphemeFallback {
  const uint8_t *block;
};
int tts_kx_DTGraphemeFallback_Con(DTGraphemeFallback *view, const void *block);
int tts_kx_PNEW_DTGraphemeFallback_Con(OOCAllocator *alloc, const void *block, DTGraphemeFallback **view);
int tts_kx_PDELETE_DTGraphemeFallback(OOCAllocator *alloc, DTGraphemeFallback *view);
// 1 with *fallback set when the table has a pair for the id, else 0 (and
// *fallback untouched).
int tts_kx_DTGraphemeFallback_GetFallback(const DTGraphemeFallback *view, uint8_t id, uint8_t *fallback);

// ---------------------------------------------------------------------------
// Graphemes: the string table (N + 1 starts) and the table of initials
// (one entry per group of graphemes with the same first byte, sorted by
// that byte as a signed value).

struct DTGraphemeInitial {
  const uint8_t *string;
  uint8_t id;
};

struct DTGraphemeBuffer {
  Object object;
  OOCAllocator *allocator;
  const uint8_t *block;
  const uint8_t **strings;
  DTGraphemeInitial *initials;
  uint8_t numInitials;
  uint8_t count;
};

extern const OOCClass tts_kx___DTGraphemeBuffer;
const OOCClass *tts_kx_GetDTGraphemeBufferClass(void);
// `available` is the number of bytes from the block start to the end of
// the buffer: the block size word must lie within it. A count of 0, an
// empty grapheme or one without its NUL inside the block is the data code.
int tts_kx_PNEW_DTGraphemeBuffer_Con(OOCAllocator *alloc, OOCAllocator *tableAlloc, const void *block,
                                     uint64_t available, DTGraphemeBuffer **object);
int tts_kx_DTGraphemeBuffer_Des(void *object);
// First id of the group whose first byte is the text's first byte, or 255.
uint8_t tts_kx_DTGraphemeBuffer_FirstGraphemeID(const DTGraphemeBuffer *object, const char *text);
inline uint64_t tts_kx_DTGraphemeBuffer_Length(const DTGraphemeBuffer *g, uint8_t id) {
  return (uint64_t)(g->strings[id + 1] - g->strings[id]) - 1;
}

// ---------------------------------------------------------------------------
// Questions: one object per type, re-pointed at every borrow.

struct DTQuestion {
  Object object;
  const uint8_t *data;  // the type byte
};

// IsTrue(question, position, ids, count, history, history length).
typedef int (*KxDTIsTrueFn)(const DTQuestion *q, TAMR_S32 position, const uint8_t *ids, TAMR_U32 count,
                            const TAMR_U16 *history, TAMR_U32 historyLength);

struct DTQuestionClass {
  OOCClass object;
  KxDTIsTrueFn IsTrue;
};

extern const DTQuestionClass tts_kx___DTQuestion;
const OOCClass *tts_kx_GetDTQuestionClass(void);
const OOCClass *tts_kx_GetDTQuestionPPClass(void);
const OOCClass *tts_kx_GetDTQuestionWBClass(void);
const OOCClass *tts_kx_GetDTQuestionGPClass(void);
const OOCClass *tts_kx_GetDTQuestionTGClass(void);
const OOCClass *tts_kx_GetDTQuestionSGClass(void);
const OOCClass *tts_kx_GetDTQuestionSPClass(void);
const OOCClass *tts_kx_GetDTQuestionPPBinClass(void);
const OOCClass *tts_kx_GetDTQuestionGPBinClass(void);
int tts_kx_PNEW_DTQuestionPP_Con(OOCAllocator *alloc, const void *data, DTQuestion **q);
int tts_kx_PNEW_DTQuestionWB_Con(OOCAllocator *alloc, const void *data, DTQuestion **q);
int tts_kx_PNEW_DTQuestionGP_Con(OOCAllocator *alloc, const void *data, DTQuestion **q);
int tts_kx_PNEW_DTQuestionTG_Con(OOCAllocator *alloc, const void *data, DTQuestion **q);
int tts_kx_PNEW_DTQuestionSG_Con(OOCAllocator *alloc, const void *data, DTQuestion **q);
int tts_kx_PNEW_DTQuestionSP_Con(OOCAllocator *alloc, const void *data, DTQuestion **q);
int tts_kx_PNEW_DTQuestionPPBin_Con(OOCAllocator *alloc, const void *data, DTQuestion **q);
int tts_kx_PNEW_DTQuestionGPBin_Con(OOCAllocator *alloc, const void *data, DTQuestion **q);
inline int tts_kx_DTQuestion_IsTrue(const DTQuestion *q, TAMR_S32 position, const uint8_t *ids, TAMR_U32 count,
                                    const TAMR_U16 *history, TAMR_U32 historyLength) {
  return reinterpret_cast<const DTQuestionClass *>(q->object.cls)->IsTrue(q, position, ids, count, history,
                                                                           historyLength);
}

struct DTQuestionBuffer {
  Object object;
  OOCAllocator *allocator;
  const uint8_t *block;
  DTQuestion *questions[KX_DTQ_TYPES];  // index 0 empty
  const uint8_t *data;                  // block + 4
};

extern const OOCClass tts_kx___DTQuestionBuffer;
const OOCClass *tts_kx_GetDTQuestionBufferClass(void);
int tts_kx_PNEW_DTQuestionBuffer_Con(OOCAllocator *alloc, OOCAllocator *questionAlloc, const void *block,
                                     DTQuestionBuffer **object);
int tts_kx_DTQuestionBuffer_Des(void *object);
// The question object of the type at that offset (the offset must hold a
// question of a known type: the tree checks that).
const DTQuestion *tts_kx_DTQuestionBuffer_BorrowQuestion(DTQuestionBuffer *object, TAMR_U16 offset);

// ---------------------------------------------------------------------------
// The tree.

struct DTTree {
  Object object;
  OOCAllocator *allocator;
  DTBuffer buffer;
  DTNodeBuffer nodes;
  DTLeafBuffer leafs;
  DTPPBuffer pseudoPhonemes;
  DTPhonemeBuffer phonemes;
  DTGraphemeBuffer *graphemes;
  DTQuestionBuffer *questions;
  const uint8_t *params;
  DTGraphemeFallback fallbackView;
  DTGraphemeFallback *fallback;  // &fallbackView, or null without a table
  DTNode node;                   // the node reached by the last traversal
  TAMR_U16 *startNodes;          // one per grapheme id
  // Scratch copy of the grapheme ids for fall-back traversals.
  uint8_t *fallbackIds;
  uint64_t fallbackCapacity;
};

extern const OOCClass tts_kx___DTTree;
const OOCClass *tts_kx_GetDTTreeClass(void);
// Builds the tree on the buffer (borrowed for the tree's life) and checks
// it whole; a faulty buffer gives the data code 4 (the version code 5 for
// another format version), memory the resource code 1.
int tts_kx_PNEW_DTTree_Con(OOCAllocator *alloc, OOCAllocator *treeAlloc, const void *buffer, DTTree **tree);
int tts_kx_DTTree_Des(void *tree);
// The leaf for the grapheme at `position` given the pseudo-phonemes chosen
// so far (history may be null at the first grapheme).
int tts_kx_DTTree_Traverse(DTTree *tree, TAMR_U32 position, const uint8_t *ids, TAMR_U32 count,
                           const TAMR_U16 *history, TAMR_U32 historyLength, const uint8_t **leaf);
inline TAMR_U32 tts_kx_DTTree_Param(const DTTree *tree, TAMR_U32 word) {
  return tts_kx_dt_U32(tree->params + 4 * word);
}

// ---------------------------------------------------------------------------
// The grapheme parser.

struct DTGraphemeParser {
  Object object;
  OOCAllocator *allocator;
  DTGraphemeBuffer *graphemes;  // the tree's
  uint8_t *ids;
  uint64_t capacity;
  uint64_t count;  // ids of the last parse
};

extern const OOCClass tts_kx___DTGraphemeParser;
const OOCClass *tts_kx_GetDTGraphemeParserClass(void);
int tts_kx_PNEW_DTGraphemeParser_Con(OOCAllocator *alloc, OOCAllocator *idAlloc, DTTree *tree,
                                     DTGraphemeParser **parser);
int tts_kx_DTGraphemeParser_Des(void *parser);
// Splits a NUL-terminated word (depes code page) into grapheme ids: 0, the
// data code 4 when part of it is no grapheme (no ids are left), or 1.
int tts_kx_DTGraphemeParser_Parse(DTGraphemeParser *parser, const char *word);

// ---------------------------------------------------------------------------
// Hypotheses: records of u32 pseudo-phoneme count, u16 score and one u16
// pseudo-phoneme offset per grapheme, addressed by id.

constexpr TAMR_U32 KX_DT_HYPO_RETURNED = 0xFFFFFFFF;

struct DTHypothesisPool {
  Object object;
  OOCAllocator *allocator;
  uint8_t *records;
  uint64_t recordSize;
  TAMR_U32 count;     // records handed out so far (ids below it)
  TAMR_U32 capacity;  // records that fit in the record memory
  uint64_t recordBytes;
  TAMR_U32 *freeIds;  // returned ids plus 1, room for every record
  TAMR_U32 freeCount;
  TAMR_U32 freeCapacity;
};

extern const OOCClass tts_kx___DTHypothesisPool;
const OOCClass *tts_kx_GetDTHypothesisPoolClass(void);
int tts_kx_PNEW_DTHypothesisPool_Con(OOCAllocator *alloc, OOCAllocator *recordAlloc, TAMR_U32 phonemes,
                                     DTHypothesisPool **pool);
int tts_kx_DTHypothesisPool_Des(void *pool);
int tts_kx_DTHypothesisPool_FetchHypoID(DTHypothesisPool *pool, TAMR_U32 *id);
int tts_kx_DTHypothesisPool_ReturnHypoID(DTHypothesisPool *pool, TAMR_U32 id);
// Forgets every record and sizes them for `phonemes` pseudo-phonemes.
int tts_kx_DTHypothesisPool_Resize(DTHypothesisPool *pool, TAMR_U32 phonemes);
// By score, then pseudo-phoneme count, then the offsets in order.
int tts_kx_DTHypothesisPool_Compare(const DTHypothesisPool *pool, const TAMR_U32 *a, const TAMR_U32 *b);
inline uint8_t *tts_kx_DTHypothesisPool_Record(const DTHypothesisPool *pool, TAMR_U32 id) {
  return pool->records + (size_t)id * pool->recordSize;
}
inline TAMR_U32 &tts_kx_dt_HypoCount(uint8_t *record) { return *reinterpret_cast<TAMR_U32 *>(record); }
inline TAMR_U16 &tts_kx_dt_HypoScore(uint8_t *record) { return *reinterpret_cast<TAMR_U16 *>(record + 4); }
inline TAMR_U16 *tts_kx_dt_HypoPP(uint8_t *record) { return reinterpret_cast<TAMR_U16 *>(record + 6); }

struct DTHypothesisList {
  PtrList list;  // hypothesis ids
  DTHypothesisPool *pool;
};

extern const OOCClass tts_kx___DTHypothesisList;
const OOCClass *tts_kx_GetDTHypothesisListClass(void);
int tts_kx_PNEW_DTHypothesisList_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, DTHypothesisPool *pool,
                                     DTHypothesisList **list);
inline TAMR_U32 tts_kx_DTHypothesisList_Count(const DTHypothesisList *l) { return l->list.count; }
inline TAMR_U32 tts_kx_DTHypothesisList_Id(const DTHypothesisList *l, TAMR_U32 i) {
  return (TAMR_U32)(uintptr_t)l->list.items[i];
}

// ---------------------------------------------------------------------------
// The beam search.

struct DTSearch {
  Object object;
  OOCAllocator *allocator;
  DTTree *tree;
  DTHypothesisPool *pool;
  DTHypothesisList *current;
  DTHypothesisList *previous;
  TAMR_U16 scorePruning;  // beam width, 0 = no beam
  TAMR_U16 beam;          // in use
  TAMR_U32 histLimit;     // candidate limit, 0 = no histogram pruning
  TAMR_U32 binCount;
  TAMR_U16 histRange;
  TAMR_U16 rangeInUse;
  const uint8_t **leafPool;
  uint64_t leafPoolSize;
  TAMR_U32 *bins;
  // Set by a search that reached the hypothesis bound (cleared by the next).
  TAMR_U32 bounded;
};

extern const OOCClass tts_kx___DTSearch;
const OOCClass *tts_kx_GetDTSearchClass(void);
int tts_kx_PNEW_DTSearch_Con(OOCAllocator *alloc, OOCAllocator *workAlloc, DTTree *tree, DTSearch **search);
int tts_kx_DTSearch_Des(void *search);
void tts_kx_DTSearch_SetPruning(DTSearch *search, TAMR_U16 beam);
void tts_kx_DTSearch_SetHistogramPruning(DTSearch *search, TAMR_U32 limit);
// The count is kept only once the bins for it are allocated; above
// KX_DT_MAX_HIST_BINS it is refused with the argument code.
int tts_kx_DTSearch_SetHistogramBins(DTSearch *search, TAMR_U32 count);
void tts_kx_DTSearch_SetHistogramDiff(DTSearch *search, TAMR_U16 range);
// Leaves the final hypotheses, best first, in search->current.
int tts_kx_DTSearch_BeamSearch(DTSearch *search, const uint8_t *ids, TAMR_U32 count, TAMR_U32 *hypotheses);

// ---------------------------------------------------------------------------
// The n-best post-processor.

struct DTPostProcessor {
  Object object;
  OOCAllocator *allocator;
  DTPPBuffer pseudoPhonemes;
  DTPhonemeBuffer phonemes;
  char **strings;
  uint64_t count;
  TAMR_U32 *scores;
  TAMR_U32 keepRepeated;
  TAMR_U32 keepDuplicates;
  TAMR_U32 rescaleFactor;
  TAMR_U32 rescaleAddend;
  TAMR_S32 variantThreshold;
  TAMR_U32 variantStep;
  TAMR_S32 accumulated;
  TAMR_U16 previousScore;
  TAMR_U32 firstVariant;
  // Scratch phoneme offsets of one hypothesis; only grown.
  uint8_t *scratch;
  uint64_t scratchCapacity;
};

extern const OOCClass tts_kx___DTPostProcessor;
const OOCClass *tts_kx_GetDTPostProcessorClass(void);
int tts_kx_PNEW_DTPostProcessor_Con(OOCAllocator *alloc, OOCAllocator *workAlloc, DTTree *tree,
                                    DTPostProcessor **post);
int tts_kx_DTPostProcessor_Des(void *post);
// Rebuilds the list from the search's final hypotheses (best first).
int tts_kx_DTPostProcessor_CreateNBest(DTPostProcessor *post, const DTHypothesisList *hypotheses,
                                       uint64_t maximum);
uint64_t tts_kx_DTPostProcessor_GetTranscriptionSize(const DTPostProcessor *post, uint64_t index);
// Phoneme strings are joined without separator; this does nothing.
void tts_kx_DTPostProcessor_SetPhonemeSep(DTPostProcessor *post, const char *separator);
void tts_kx_DTPostProcessor_Clear(DTPostProcessor *post);

// The cost of the summed probabilities of two costs (-50 ln p).
TAMR_S32 tts_kx_addExpScore(TAMR_S32 a, TAMR_S32 b);
extern const int8_t sc_logAddTable[255];

#endif
