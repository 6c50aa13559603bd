// The decision-tree lexicon LexDT (a LexChain over one tree buffer that
// gives the scored phonetic transcriptions of a word, best first), the
// one-word transcription routine tts_kx_dt_Main that runs it for a word of
// the linguistic database, and the loading of the language's "DETR" data
// file into a map from text-normalisation tags to lexica.
#ifndef KX_FRONTEND_PRONUNCIATION_DTLEX_H
#define KX_FRONTEND_PRONUNCIATION_DTLEX_H

#include "frontend/dictionaries/lexicon/lexchain.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/pronunciation/decisiontrees/dtree.h"
#include "frontend/pronunciation/notation/phonmap.h"
#include "frontend/rules/depes.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"
#include "platform/zmitmap.h"

// Results of the decision-tree code come in the error range of the one-word
// component (module 157): its out-of-memory code, and object-model codes
// 1 to 10 as 0x89d03ea1 to 0x89d03eaa.
constexpr TAMR_U16 KX_DT_MODULE_ID = 157;
constexpr TAMR_ERROR tts_kx_dt_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_DT_MODULE_ID, 1, cause); }
constexpr TAMR_ERROR KX_DT_ERR_NO_MEMORY = tts_kx_dt_Code(KX_ERR_NO_MEMORY);
// A DETR file with more chunks than the component keeps trees for.
constexpr TAMR_ERROR KX_DT_ERR_TOO_MANY_TREES = tts_kx_dt_Code(KX_ERR_OUT_OF_RESOURCES);
constexpr TAMR_ERROR tts_kx_dt_OocError(int code) { return tts_kx_dt_Code(7840 + (TAMR_U32)code); }
static_assert(KX_DT_ERR_NO_MEMORY == 0x89d0200au && tts_kx_dt_OocError(1) == 0x89d03ea1u);

// Public messages (no arguments).
enum : TAMR_U32 {
  KX_DT_MSG_NO_MEMORY = 34000,
  KX_DT_MSG_OBJECT_MODEL = 34004,
  KX_DT_MSG_UNKNOWN_GRAPHEME = 34005,
};

// FindWord's result for a word holding a character sequence that is no
// grapheme of the tree (the object model's data code).
constexpr int KX_DT_UNKNOWN_GRAPHEME = KX_OOC_DATA;

// Parameter ids of SetParamList and GetParamList.
enum : TAMR_U32 {
  KX_DT_PARAM_OUTPUT_COUNT = 0,
  KX_DT_PARAM_SCORE_PRUNING = 1,
  KX_DT_PARAM_HIST_LIMIT = 2,
  KX_DT_PARAM_HIST_BINS = 3,
  KX_DT_PARAM_HIST_RANGE = 4,
  KX_DT_PARAM_VARIANT_THRESHOLD = 5,
  KX_DT_PARAM_VARIANT_STEP = 6,
  KX_DT_PARAM_KEEP_REPEATED = 7,
  KX_DT_PARAM_KEEP_DUPLICATES = 8,
  KX_DT_PARAM_COUNT = 9,
};

struct LexDT {
  LexChain base;
  DTGraphemeParser *parser;
  DTSearch *search;
  DTPostProcessor *post;
  DTTree *tree;
  TAMR_U32 outputCount;
  const void *buffer;         // borrowed unless bufferOwner is set
  OOCAllocator *bufferOwner;  // frees the buffer with the lexicon, or null
};

extern const LexChainClass tts_kx___LexDT;
const OOCClass *tts_kx_GetLexDTClass(void);

// With a null buffer the lexicon is empty (it finds nothing). Otherwise
// the tree, parser, search and post-processor are built on the buffer; the
// first failure is returned (the parts built stay for the destructor).
int tts_kx_LexDT_Con(LexDT *lex, OOCAllocator *alloc, void *next, const void *buffer, OOCAllocator *bufferOwner);
// On failure the lexicon is freed, *out is null and the code returned.
int tts_kx_PNEW_LexDT_Con(OOCAllocator *objAlloc, OOCAllocator *alloc, void *next, const void *buffer,
                          OOCAllocator *bufferOwner, LexDT **out);
int tts_kx_LexDT_Des(void *lex);
// 1 for orthographic words (type 4).
int tts_kx__LexDT_AcceptWordType(void *lex, TAMR_S32 wordType);
// 1 for ids 0 to 8.
int tts_kx_LexDT_HasParam(void *lex, TAMR_U32 id);
// Items in order; an id above 8 is skipped and makes the result the data
// code; the first failure reported stays the result.
int tts_kx_LexDT_SetParamList(void *lex, LexParamItem *items, TAMR_U16 count);
int tts_kx_LexDT_GetParamList(void *lex, LexParamItem *items, TAMR_U16 count);
int tts_kx_LexDT_GetParamListDefaults(void *lex, LexParamItem *items, TAMR_U16 count);
// Appends the phonetic transcriptions (type 1, total score = rescaled
// score) of the orthographic word to the queue, best first; records come
// from the lexicon's allocator. KX_DT_UNKNOWN_GRAPHEME for a word the tree
// cannot split.
int tts_kx__LexDT_FindWord(void *lex, Transcription *word, PtrQueue *result);
// A new text describing the build; the caller frees it through the
// lexicon's allocator.
int tts_kx_LexDT_GetVersionString(LexDT *lex, char **text);
// The grapheme string of an id (low 8 bits), or null when there is none.
const char *tts_kx_LexDT_BorrowGrapheme(const LexDT *lex, TAMR_U32 id);
TAMR_U32 tts_kx_LexDT_GetNumGraphemes(const LexDT *lex);

// ---------------------------------------------------------------------------
// Transcribing one word of the one-word component.

// A heap string of the one-word component's record and its capacity.
struct DTLayer {
  char **text;
  uint64_t *capacity;
};

// The one-word component's AppendPhon: appends a transcription to its
// result strings.
typedef TAMR_ERROR (*KxDTAppendPhonFn)(void *owner, const char *phon, const char *pos, const char *secondClass,
                                       char languageChar, int separateWord);

// What tts_kx_dt_Main uses of the one-word component's record (borrowed).
struct DTMainContext {
  KxHeap *heap;
  KxLog *log;
  const ModInfo *module;    // messages go out under it
  OOCAllocator *allocator;  // the record's object allocator
  const iLingDB *lingdb;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const IPhonmap *phonmap;
  KX_HSAFE hPhonmap;
  TAMR_U32 mapTreePhones;  // fecfg "dtwzp2wztts"
  TAMR_U32 noRich;         // no rich transcription
  DTLayer layers[3];       // layer strings 0 to 2
  KxDTAppendPhonFn appendPhon;
  void *owner;
};

// Transcribes the UTF-8 word in layer string 0 (cut to 127 bytes at a
// character boundary): the best result goes to AppendPhon, the further ones
// (with a word record id, 0 meaning none) into LD_W_MULTIPHON behind any
// earlier value, each followed by 0x12, and ";_" at the end. Returns 0,
// KX_DT_UNKNOWN_GRAPHEME (after message 34005) or a failure.
TAMR_ERROR tts_kx_dt_Main(const DTMainContext *ctx, TAMR_U16 wordId, KX_HSAFE hDb, LexDT *lexicon,
                          const char *tagName);

// ---------------------------------------------------------------------------
// DETR data: "dt/" + language + "/" + fecfg, a RIFF form "DETR" of version
// at most 6.3.2 whose chunks each hold
//   0      n + 1   names: comma-separated text-normalisation tags and a NUL (n <= 255)
//   n + 1  0 to 3  fill up to a multiple of 4 from the payload start
//   aligned rest   the tree buffer
// at most KX_DT_MAX_TREES of them.

constexpr TAMR_U32 KX_DT_MAX_TREES = 100;

// One chunk's tree: the detached chunk data and the lexicon built on it.
struct DTEntry {
  zmitriff_chunkdata *chunk;
  const void *data;
  LexDT *lexicon;
};

// A map from tag names (copied) to DTEntry pointers (stored as they are;
// one entry may stand under several names).
TAMR_ERROR tts_kx_dt_OpenMap(KxHeap *heap, zmitmap **map);
// Loads the trees of the parameters "langcode" and "fecfg" into the map:
// no data (or no "fecfg") leaves it as it is. Lexica come from `alloc`,
// entries from the record's heap; messages go out under `module`.
TAMR_ERROR tts_kx_dt_LoadTrees(KX_HRESOURCE hOwner, RsrcRecord *rsrc, const ModInfo *module, OOCAllocator *alloc,
                               zmitmap *map);
// Destroys every entry of the map once and clears it.
void tts_kx_dt_UnloadTrees(zmitmap *map, OOCAllocator *alloc, KxHeap *heap);
// Hands the parameters "decisiontreescorepruning", "decisiontreehistogrampruning",
// "decisiontreevariantpruning" and "numberoutputtranscriptions", those that
// are set, to the lexicon of every key of the map.
TAMR_ERROR tts_kx_dt_ApplyParams(zmitmap *map, RsrcRecord *rsrc, const ModInfo *module);

#endif
