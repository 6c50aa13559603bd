// The lexicon chain base class: passing words along the chain, filtering
// results by word type, and post-processing the result queue in place.
#include "frontend/dictionaries/lexicon/lexchain.h"

namespace {

// Passes word queries along linked lexica by calling through each one's class record, so a
// subclass changes behaviour by filling slots. A fetch collects one lexicon's findings in a local
// queue, then moves each to the caller's queue or turns it into a query for the next lexicon.
// Afterwards the post-processors rework the caller's queue by rotating it. Queues hold bare
// pointers, so each step keeps a record reachable from a queue until another owner has it. Lexica
// that work together must share one allocator, because one may delete records that another made.
typedef void (*lexchain_loc_Slot)(void);

// The cast works because Object comes first in every lexicon and OOCClass first in LexChainClass,
// so `cls` also points at the start of the larger record. The argument must be a non-null LexChain
// or subclass; nothing is checked here.
const LexChainClass *lexchain_loc_Class(const void *lex) {
  return reinterpret_cast<const LexChainClass *>(static_cast<const Object *>(lex)->cls);
}

// Whether a class-record slot holds an operation (not the abstract filler).
template <typename Fn>
bool lexchain_loc_Implemented(Fn fn) {
  // Slots have different signatures, so the pointer is cast to one common type for the comparison.
  // It is not called through that type.
  return fn != nullptr && reinterpret_cast<lexchain_loc_Slot>(fn) != &tts_kx_Object_NoIm;
}

// An unfilled slot answers 0, which makes a fetch hand the word to the next lexicon.
int lexchain_loc_Accepts(void *lex, TAMR_S32 wordType) {
  const LexChainClass *c = lexchain_loc_Class(lex);
  return lexchain_loc_Implemented(c->AcceptWordType) ? c->AcceptWordType(lex, wordType) : 0;
}

int lexchain_loc_FindWord(void *lex, Transcription *word, PtrQueue *result) {
  const LexChainClass *c = lexchain_loc_Class(lex);
  return lexchain_loc_Implemented(c->FindWord) ? c->FindWord(lex, word, result) : KX_OOC_OK;
}

int lexchain_loc_Fetch(void *lex, Transcription *word, TAMR_S32 typeMask, PtrQueue *result) {
  const LexChainClass *c = lexchain_loc_Class(lex);
  // Unlike the other wrappers, a missing slot is an error here: answering OK would silently cut
  // off the rest of the chain.
  if (!lexchain_loc_Implemented(c->FetchTranscription)) return tts_kx_err_GenerateErrorNotSupported("FetchTranscription");
  return c->FetchTranscription(lex, word, typeMask, result);
}

int lexchain_loc_PostProcess(void *lex, Transcription *word, TAMR_S32 typeMask, PtrQueue *result) {
  const LexChainClass *c = lexchain_loc_Class(lex);
  if (!lexchain_loc_Implemented(c->PostProcess)) return KX_OOC_OK;
  return c->PostProcess(lex, word, typeMask, result);
}

bool lexchain_loc_IsLexicon(const void *lex) { return tts_kx_Object__IsKindOf(lex, tts_kx_GetLexChainClass()) != 0; }

// Deletes every record left in a local queue, then the queue's own memory.
void lexchain_loc_DropQueue(OOCAllocator *alloc, PtrQueue *queue) {
  // Remove drops just the pointer, so the record has to be deleted while it can still be read from
  // the front.
  while (!tts_kx_PtrQueue_IsEmpty(queue)) {
    tts_kx_PDELETE_Transcription(alloc, static_cast<Transcription *>(tts_kx_PtrQueue_Item(queue)));
    tts_kx_PtrQueue_Remove(queue);
  }
  tts_kx_PtrQueue_Des(queue);
}

}  // namespace

// The initialisers are positional and must follow the slot order of LexChainClass.
const LexChainClass tts_kx___LexChain = {
    {sizeof(LexChain), tts_kx_GetObjectClass, tts_kx_LexChain_Des},
    tts_kx_LexChain_FetchTranscription,
    tts_kx_LexChain_AddPostProcessor,
    tts_kx_LexChain_HasParam,
    tts_kx_LexChain_SetParamList,
    tts_kx_LexChain_GetParamList,
    reinterpret_cast<int (*)(void *, Transcription *, PtrQueue *)>(&tts_kx_Object_NoIm),
    reinterpret_cast<int (*)(void *, TAMR_S32)>(&tts_kx_Object_NoIm),
    tts_kx__LexChain_PostProcess,
};

const OOCClass *tts_kx_GetLexChainClass(void) { return &tts_kx___LexChain.object; }

int tts_kx__LexChain_Con(LexChain *lex, OOCAllocator *alloc, void *next) {
  if (lex == nullptr) return tts_kx_err_GenerateErrorArg("pLexChain");
  tts_kx_Object_Con(&lex->object);
  lex->object.cls = &tts_kx___LexChain.object;
  lex->next = nullptr;
  lex->allocator = alloc;
  lex->postProcessors = nullptr;
  // Every field is set before this test, so a refused `next` leaves an object with a null link
  // that can still be destroyed.
  if (next != nullptr && !lexchain_loc_IsLexicon(next)) return tts_kx_err_GenerateErrorArg("pNext");
  lex->next = next;
  return KX_OOC_OK;
}

int tts_kx_LexChain_Des(void *obj) {
  auto *lex = static_cast<LexChain *>(obj);
  // If deleting the list fails, the pointer is kept and the Object part is not destroyed.
  if (lex->postProcessors != nullptr) {
    int code = tts_kx_OOC_PlacementDeleteObject(lex->allocator, lex->postProcessors);
    if (code != KX_OOC_OK) return code;
    lex->postProcessors = nullptr;
  }
  return tts_kx_Object_Des(obj);
}

int tts_kx_LexChain_AddPostProcessor(void *obj, void *postProcessor) {
  auto *lex = static_cast<LexChain *>(obj);
  if (lex == nullptr) return tts_kx_err_GenerateErrorArg("pLexChain");
  if (postProcessor == nullptr || !lexchain_loc_IsLexicon(postProcessor))
    return tts_kx_err_GenerateErrorArg("pPostProcessor");
  // The list is created on the first call and then belongs to this lexicon, while its entries stay
  // the caller's.
  if (lex->postProcessors == nullptr) {
    int code = tts_kx_PNEW_PtrList_Con(lex->allocator, lex->allocator, 8, 8, &lex->postProcessors);
    if (code != KX_OOC_OK) return code;
  }
  return tts_kx_PtrList_Append(lex->postProcessors, postProcessor);
}

int tts_kx_LexChain_HasParam(void *, TAMR_U32) { return 0; }

int tts_kx_LexChain_SetParamList(void *, LexParamItem *, TAMR_U16) {
  return tts_kx_err_GenerateErrorNotSupported("SetParamList");
}

int tts_kx_LexChain_GetParamList(void *, LexParamItem *, TAMR_U16) {
  return tts_kx_err_GenerateErrorNotSupported("GetParamList");
}

int tts_kx_LexChain_FetchTranscription(void *obj, Transcription *word, TAMR_S32 typeMask, PtrQueue *result) {
  auto *lex = static_cast<LexChain *>(obj);
  if (lex == nullptr || word == nullptr || result == nullptr)
    return tts_kx_err_GenerateErrorArg(lex == nullptr ? "pLexChain" : word == nullptr ? "pWord" : "pResult");
  // A word type that is not accepted bypasses this lexicon entirely, its post-processors included;
  // at the end of the chain that is success with nothing added.
  if (!lexchain_loc_Accepts(lex, word->wordType))
    return lex->next ? lexchain_loc_Fetch(lex->next, word, typeMask, result) : KX_OOC_OK;

  PtrQueue found;
  int code = tts_kx_PtrQueue_Con(&found, lex->allocator, 5, 5);
  if (code == KX_OOC_OK) code = lexchain_loc_FindWord(lex, word, &found);
  // When nothing was found, the next lexicon writes straight into the caller's queue. The loop
  // below then has nothing to do, but this lexicon's post-processors still run.
  if (code == KX_OOC_OK && tts_kx_PtrQueue_IsEmpty(&found) && lex->next)
    code = lexchain_loc_Fetch(lex->next, word, typeMask, result);
  // Each result leaves the local queue only once it is in the caller's
  // queue or deleted, so a failure leaves nothing unowned.
  while (code == KX_OOC_OK && !tts_kx_PtrQueue_IsEmpty(&found)) {
    auto *r = static_cast<Transcription *>(tts_kx_PtrQueue_Item(&found));
    // With mask 4 a result of type 4 is kept (4 & 4 = 4), while one of type 1 (1 & 4 = 0) becomes
    // a query for the next lexicon. Mask 5 keeps both.
    if (typeMask == 0 || (typeMask & r->wordType) != 0) {
      code = tts_kx_PtrQueue_Put(result, r);
      if (code == KX_OOC_OK) tts_kx_PtrQueue_Remove(&found);
    } else {
      // `r` serves as the query word here, so it must outlive the call. Without a next lexicon it
      // is simply deleted.
      if (lex->next) code = lexchain_loc_Fetch(lex->next, r, typeMask, result);
      if (code == KX_OOC_OK) {
        tts_kx_PtrQueue_Remove(&found);
        tts_kx_PDELETE_Transcription(lex->allocator, r);
      }
    }
  }
  const TAMR_U32 n = lex->postProcessors ? tts_kx_PtrList_NrItems(lex->postProcessors) : 0;
  // Post-processors see the whole caller's queue, including entries that were there before this
  // call.
  for (TAMR_U32 i = 0; i < n && code == KX_OOC_OK; ++i)
    code = lexchain_loc_PostProcess(tts_kx_PtrList_ItemN(lex->postProcessors, i), word, typeMask, result);
  // Reached on failure too, even when the queue's constructor failed, so it relies on that
  // constructor leaving an empty queue.
  lexchain_loc_DropQueue(lex->allocator, &found);
  return code;
}

int tts_kx__LexChain_PostProcess(void *obj, Transcription *, TAMR_S32 typeMask, PtrQueue *result) {
  auto *lex = static_cast<LexChain *>(obj);
  if (lex == nullptr || result == nullptr) return tts_kx_err_GenerateErrorArg(lex == nullptr ? "pLexChain" : "pResult");
  // The count is fixed on entry, so replacements added at the back are not processed again. For A
  // B C where B becomes B1 B2, the queue goes B C A, then C A B1 B2, then A B1 B2 C: the order is
  // kept. An early return leaves the queue partly rotated.
  const TAMR_U32 n = tts_kx_PtrQueue_NrItems(result);
  for (TAMR_U32 i = 0; i < n; ++i) {
    // The item stays at the front until its replacements (or the item
    // itself) stand at the back, so a failure loses nothing.
    auto *item = static_cast<Transcription *>(tts_kx_PtrQueue_Item(result));
    if (!lexchain_loc_Accepts(lex, item->wordType)) {
      // A full bounded queue has room again once the item is off the
      // front, and putting it back then needs no memory.
      if (tts_kx_PtrQueue_IsFull(result)) {
        tts_kx_PtrQueue_Remove(result);
        tts_kx_PtrQueue_Put(result, item);
        continue;
      }
      int code = tts_kx_PtrQueue_Put(result, item);
      if (code != KX_OOC_OK) return code;
      tts_kx_PtrQueue_Remove(result);
      continue;
    }
    PtrQueue replacements;
    int code = tts_kx_PtrQueue_Con(&replacements, lex->allocator, 5, 5);
    // This asks the lexicon itself, with its chain and its own post-processors, but into a
    // separate queue, so the rotation of `result` is not disturbed. If nothing comes back, the
    // item vanishes without a replacement.
    if (code == KX_OOC_OK) code = lexchain_loc_Fetch(lex, item, typeMask, &replacements);
    while (code == KX_OOC_OK && !tts_kx_PtrQueue_IsEmpty(&replacements)) {
      code = tts_kx_PtrQueue_Put(result, tts_kx_PtrQueue_Item(&replacements));
      if (code == KX_OOC_OK) tts_kx_PtrQueue_Remove(&replacements);
    }
    lexchain_loc_DropQueue(lex->allocator, &replacements);
    if (code != KX_OOC_OK) return code;
    // Put adds at the back, so the front is still `item`, whatever number of replacements was
    // added.
    tts_kx_PtrQueue_Remove(result);
    tts_kx_PDELETE_Transcription(lex->allocator, item);
  }
  return KX_OOC_OK;
}
