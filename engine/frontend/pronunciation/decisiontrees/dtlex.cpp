// The decision-tree lexicon: construction on a tree buffer, its parameter
// lists, and finding a word (grapheme parse, beam search, n-best list,
// Transcription records).
#include "frontend/pronunciation/decisiontrees/dt_local.h"
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "platform/cstdlib.h"

namespace {

// Turns an orthographic word into scored phonetic transcriptions with four parts built on one tree
// buffer. A find sends the word through the parser, which leaves grapheme ids, then the search,
// which leaves its hypotheses, then the post-processor, whose strings and scores become records in
// the caller's queue. Each part keeps its result in its own fields for the next one, so a lexicon
// can serve one find at a time. Settings other than the output count live inside the search and
// the post-processor, and a lexicon without a tree answers a find with success and no records.
LexDT *dtl_loc_Lex(void *lex) { return static_cast<LexDT *>(lex); }

// The default-parameter word of each parameter id.
constexpr TAMR_U32 kDefaultWord[KX_DT_PARAM_COUNT] = {
    KX_DT_DEF_OUTPUT_COUNT,      KX_DT_DEF_SCORE_PRUNING, KX_DT_DEF_HIST_LIMIT,
    KX_DT_DEF_HIST_BINS,         KX_DT_DEF_HIST_RANGE,    KX_DT_DEF_VARIANT_THRESHOLD,
    KX_DT_DEF_VARIANT_STEP,      KX_DT_DEF_KEEP_REPEATED, KX_DT_DEF_KEEP_DUPLICATES,
};

// The current value of a setting; an empty lexicon has only its output count.
TAMR_U32 dtl_loc_Get(const LexDT *l, TAMR_U32 id) {
  // The output count sits in the lexicon itself, so it is answered before the parts are looked at.
  if (id == KX_DT_PARAM_OUTPUT_COUNT) return l->outputCount;
  if (l->search == nullptr || l->post == nullptr) return 0;
  switch (id) {
    case KX_DT_PARAM_SCORE_PRUNING: return l->search->scorePruning;
    case KX_DT_PARAM_HIST_LIMIT: return l->search->histLimit;
    case KX_DT_PARAM_HIST_BINS: return l->search->binCount;
    case KX_DT_PARAM_HIST_RANGE: return l->search->histRange;
    case KX_DT_PARAM_VARIANT_THRESHOLD: return (TAMR_U32)l->post->variantThreshold;
    case KX_DT_PARAM_VARIANT_STEP: return l->post->variantStep;
    case KX_DT_PARAM_KEEP_REPEATED: return l->post->keepRepeated;
    // Only id 8 gets here, because dtl_loc_EachItem passes on no id of KX_DT_PARAM_COUNT or above.
    default: return l->post->keepDuplicates;
  }
}

// Stores one setting whose id dtl_loc_EachItem has already checked. Of all the branches only the
// bin count can report a failure.
int dtl_loc_Set(LexDT *l, TAMR_U32 id, TAMR_U32 value) {
  if (id == KX_DT_PARAM_OUTPUT_COUNT) {
    l->outputCount = value;
    return KX_OOC_OK;
  }
  // The other settings have no place in an empty lexicon, so they are dropped and still reported
  // as set.
  if (l->search == nullptr || l->post == nullptr) return KX_OOC_OK;
  switch (id) {
    // The value is cut to 16 bits here and for the histogram range, so 65537 arrives as 1.
    case KX_DT_PARAM_SCORE_PRUNING: tts_kx_DTSearch_SetPruning(l->search, (TAMR_U16)value); break;
    case KX_DT_PARAM_HIST_LIMIT: tts_kx_DTSearch_SetHistogramPruning(l->search, value); break;
    case KX_DT_PARAM_HIST_BINS: return tts_kx_DTSearch_SetHistogramBins(l->search, value);
    case KX_DT_PARAM_HIST_RANGE: tts_kx_DTSearch_SetHistogramDiff(l->search, (TAMR_U16)value); break;
    // The cast brings back the sign of a threshold carried as an unsigned word: 4294967291 becomes
    // -5.
    case KX_DT_PARAM_VARIANT_THRESHOLD: l->post->variantThreshold = (TAMR_S32)value; break;
    case KX_DT_PARAM_VARIANT_STEP: l->post->variantStep = value; break;
    case KX_DT_PARAM_KEEP_REPEATED: l->post->keepRepeated = value; break;
    default: l->post->keepDuplicates = value; break;
  }
  return KX_OOC_OK;
}

// Calls fn on each item with a valid id and carries on after a failure. With ids 2, 12 and 3, the
// first and last are handled and the result is the data error of the 12.
template <typename Fn>
int dtl_loc_EachItem(LexParamItem *items, TAMR_U16 count, Fn fn) {
  // Tested before the pointer, so a null list with no items is accepted.
  if (count == 0) return KX_OOC_OK;
  if (items == nullptr) return tts_kx_err_GenerateErrorArg("pParamList");
  int result = KX_OOC_OK;
  for (TAMR_U16 k = 0; k < count; ++k) {
    int code = items[k].id < KX_DT_PARAM_COUNT
                   ? fn(items[k])
                   : tts_kx_err_GenerateErrorData("Param list contains parameter with invalid ID");
    if (result == KX_OOC_OK) result = code;
  }
  return result;
}

// Adds label, decimal value and newline at the terminator of the text, which must already be a
// string with room for them.
void dtl_loc_Append(char *text, const char *label, TAMR_U32 value) {
  char number[34];
  tts_kx_cstdlib_strcat(text, label);
  tts_kx_cstdlib_strcat(text, tts_kx_WZ_utoa(value, number, 10));
  tts_kx_cstdlib_strcat(text, "\n");
}

}  // namespace

// The initialisers go by position, so they must keep the field order of LexChainClass. Entries
// named LexChain are taken over from the base class unchanged.
const LexChainClass tts_kx___LexDT = {
    {sizeof(LexDT), tts_kx_GetLexChainClass, tts_kx_LexDT_Des},
    tts_kx_LexChain_FetchTranscription,
    tts_kx_LexChain_AddPostProcessor,
    tts_kx_LexDT_HasParam,
    tts_kx_LexDT_SetParamList,
    tts_kx_LexDT_GetParamList,
    tts_kx__LexDT_FindWord,
    tts_kx__LexDT_AcceptWordType,
    tts_kx__LexChain_PostProcess,
};
const OOCClass *tts_kx_GetLexDTClass(void) { return &tts_kx___LexDT.object; }

int tts_kx_LexDT_Con(LexDT *l, OOCAllocator *alloc, void *next, const void *buffer, OOCAllocator *bufferOwner) {
  if (l == nullptr) return tts_kx_err_GenerateErrorArg("pLexDT");
  int code = tts_kx__LexChain_Con(&l->base, alloc, next);
  // Set after the base constructor, whatever its result, so that destroying the object runs
  // tts_kx_LexDT_Des.
  l->base.object.cls = &tts_kx___LexDT.object;
  // Every member is cleared before a part can fail, because the destructor tells by null which
  // parts exist.
  l->parser = nullptr;
  l->search = nullptr;
  l->post = nullptr;
  l->tree = nullptr;
  l->outputCount = 0;
  l->buffer = nullptr;
  l->bufferOwner = nullptr;
  if (code != KX_OOC_OK || buffer == nullptr) return code;
  l->buffer = buffer;
  l->bufferOwner = bufferOwner;
  // The tree comes first since the other three are built on it; the first failure skips the rest,
  // which stay null.
  if ((code = tts_kx_PNEW_DTTree_Con(alloc, alloc, buffer, &l->tree)) != KX_OOC_OK ||
      (code = tts_kx_PNEW_DTGraphemeParser_Con(alloc, alloc, l->tree, &l->parser)) != KX_OOC_OK ||
      (code = tts_kx_PNEW_DTSearch_Con(alloc, alloc, l->tree, &l->search)) != KX_OOC_OK ||
      (code = tts_kx_PNEW_DTPostProcessor_Con(alloc, alloc, l->tree, &l->post)) != KX_OOC_OK)
    return code;
  l->outputCount = tts_kx_DTTree_Param(l->tree, KX_DT_DEF_OUTPUT_COUNT);
  return KX_OOC_OK;
}

// The LexDT itself comes from objAlloc, its parts and later its transcriptions from alloc.
int tts_kx_PNEW_LexDT_Con(OOCAllocator *objAlloc, OOCAllocator *alloc, void *next, const void *buffer,
                          OOCAllocator *bufferOwner, LexDT **out) {
  if (out == nullptr) return tts_kx_err_GenerateErrorArg("ppLexDT");
  int code = dt_loc_New(objAlloc, out);
  if (code != KX_OOC_OK) return code;
  code = tts_kx_LexDT_Con(*out, alloc, next, buffer, bufferOwner);
  if (code != KX_OOC_OK) {
    // The caller keeps a buffer the lexicon could not be built on.
    (*out)->bufferOwner = nullptr;
    return dt_loc_Undo(objAlloc, out, code);
  }
  return KX_OOC_OK;
}

int tts_kx_LexDT_Des(void *lex) {
  LexDT *l = dtl_loc_Lex(lex);
  OOCAllocator *alloc = l->base.allocator;
  // Reverse order of construction: the tree goes last because the other parts were built on it.
  void **parts[] = {reinterpret_cast<void **>(&l->post), reinterpret_cast<void **>(&l->search),
                    reinterpret_cast<void **>(&l->parser), reinterpret_cast<void **>(&l->tree)};
  for (void **part : parts) {
    if (*part == nullptr) continue;
    int code = tts_kx_OOC_PlacementDeleteObject(alloc, *part);
    // A failure stops here with this part, those after it and the buffer still in place. Parts
    // already destroyed are null, so a second call resumes at the one that failed.
    if (code != KX_OOC_OK) return code;
    *part = nullptr;
  }
  // The buffer may go only now that no part is left that was built on it. A borrowed one is just
  // forgotten.
  if (l->bufferOwner != nullptr && l->buffer != nullptr)
    tts_kx_OOCAllocator_Free(l->bufferOwner, const_cast<void *>(l->buffer));
  l->buffer = nullptr;
  l->bufferOwner = nullptr;
  return tts_kx_LexChain_Des(lex);
}

int tts_kx__LexDT_AcceptWordType(void *, TAMR_S32 wordType) { return wordType == KX_TRANS_ORTHOGRAPHIC ? 1 : 0; }

int tts_kx_LexDT_HasParam(void *, TAMR_U32 id) { return id < KX_DT_PARAM_COUNT ? 1 : 0; }

int tts_kx_LexDT_SetParamList(void *lex, LexParamItem *items, TAMR_U16 count) {
  LexDT *l = dtl_loc_Lex(lex);
  return dtl_loc_EachItem(items, count, [l](LexParamItem &item) { return dtl_loc_Set(l, item.id, item.value); });
}

// Writes the values into the items themselves; an item with an invalid id keeps the value it came
// with.
int tts_kx_LexDT_GetParamList(void *lex, LexParamItem *items, TAMR_U16 count) {
  LexDT *l = dtl_loc_Lex(lex);
  return dtl_loc_EachItem(items, count, [l](LexParamItem &item) {
    item.value = dtl_loc_Get(l, item.id);
    return KX_OOC_OK;
  });
}

// Reads the defaults from the tree, so earlier calls of tts_kx_LexDT_SetParamList do not show
// here. Without a tree each valid item gets 0.
int tts_kx_LexDT_GetParamListDefaults(void *lex, LexParamItem *items, TAMR_U16 count) {
  LexDT *l = dtl_loc_Lex(lex);
  return dtl_loc_EachItem(items, count, [l](LexParamItem &item) {
    item.value = l->tree != nullptr ? tts_kx_DTTree_Param(l->tree, kDefaultWord[item.id]) : 0;
    return KX_OOC_OK;
  });
}

int tts_kx__LexDT_FindWord(void *lex, Transcription *word, PtrQueue *result) {
  LexDT *l = dtl_loc_Lex(lex);
  if (word == nullptr || result == nullptr) return tts_kx_err_GenerateErrorArg(word == nullptr ? "pWord" : "pResult");
  if (l->tree == nullptr) return KX_OOC_OK;
  int code = tts_kx_DTGraphemeParser_Parse(l->parser, word->string != nullptr ? word->string : "");
  // A word that gives no graphemes ends here with success and leaves the queue as it was.
  if (code != KX_OOC_OK || l->parser->count == 0) return code;
  TAMR_U32 hypotheses = 0;
  code = tts_kx_DTSearch_BeamSearch(l->search, l->parser->ids, (TAMR_U32)l->parser->count, &hypotheses);
  if (code != KX_OOC_OK) return code;
  // The output count is handed over at each find, so a change counts from the next word on.
  if ((code = tts_kx_DTPostProcessor_CreateNBest(l->post, l->search->current, l->outputCount)) != KX_OOC_OK)
    return code;
  OOCAllocator *alloc = l->base.allocator;
  for (uint64_t k = 0; k < l->post->count; ++k) {
    Transcription *t = nullptr;
    const char *s = l->post->strings[k];
    code = tts_kx_PNEW_Transcription_Con(alloc, alloc, s, tts_kx_cstdlib_strlen(s), KX_TRANS_PHONETIC, 1, &t);
    // Records queued before a failure stay in the queue, and the caller has to release them.
    if (code != KX_OOC_OK) return code;
    t->totalScore = (TAMR_S32)l->post->scores[k];
    if ((code = tts_kx_PtrQueue_Put(result, t)) != KX_OOC_OK) {
      // The queue did not take the record, so it is still owned here.
      tts_kx_PDELETE_Transcription(alloc, t);
      return code;
    }
  }
  return KX_OOC_OK;
}

int tts_kx_LexDT_GetVersionString(LexDT *l, char **text) {
  if (text == nullptr) return tts_kx_err_GenerateErrorArg("ppVersion");
  // The zeroed block makes the text an empty string for the first append. The 14 lines need less
  // than 500 of the 800 bytes, even with ten digits in each.
  int code = KX_OOC_OK;
  *text = static_cast<char *>(tts_kx_OOCAllocator_Calloc(l->base.allocator, 800, 1, &code));
  if (*text == nullptr) return dt_loc_AllocCode(code);
  static const struct {
    const char *label;
    TAMR_U32 value;
  } lines[] = {
      {"LexDT Version ", KX_DT_FORMAT_VERSION},
      {"LexDT build ID: ", KX_DT_BUILD_ID},
      {"  question ID size ", 2},
      {"  node ID size ", 2},
      {"  grapheme ID size ", 1},
      {"  pseudo-phoneme ID size ", 2},
      {"  next node is YES: ", 1},
      {"  phoneme separator enabled: ", 0},
      {"  grapheme initials table: ", 0},
      {"  grapheme start node table: ", 1},
      {"  grapheme fallback enabled: ", 1},
      {"  compatible hypothesis sorting: ", 1},
      {"  character size: ", 1},
      {"  node links: ", 1},
  };
  for (const auto &line : lines) dtl_loc_Append(*text, line.label, line.value);
  return KX_OOC_OK;
}

const char *tts_kx_LexDT_BorrowGrapheme(const LexDT *l, TAMR_U32 id) {
  // Only the low byte counts, so id 257 gives grapheme 1. The string belongs to the tree and ends
  // with the lexicon.
  const uint8_t g = (uint8_t)id;
  if (l->tree == nullptr || g >= l->tree->graphemes->count) return nullptr;
  return reinterpret_cast<const char *>(l->tree->graphemes->strings[g]);
}

TAMR_U32 tts_kx_LexDT_GetNumGraphemes(const LexDT *l) { return l->tree != nullptr ? l->tree->graphemes->count : 0; }
