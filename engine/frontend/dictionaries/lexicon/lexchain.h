// LexChain: the object-model base class of lexica that produce
// transcriptions for a word. Lexica form a chain: a word whose type a
// lexicon does not accept, or for which it finds nothing, goes on to the
// next lexicon; results of unwanted types go on as new queries; then the
// lexicon's post-processors (lexica themselves) may replace results.
// Words and results are Transcription records; results travel in PtrQueue
// queues of heap records (made and deleted with the lexicon's allocator).
#ifndef KX_FRONTEND_DICTIONARIES_LEXICON_LEXCHAIN_H
#define KX_FRONTEND_DICTIONARIES_LEXICON_LEXCHAIN_H

#include "frontend/dictionaries/lexicon/transcription.h"
#include "platform/ooc.h"
#include "platform/ptrlist.h"

// One item of a parameter list of SetParamList and GetParamList.
struct LexParamItem {
  TAMR_U32 id;
  TAMR_U32 value;
};

struct LexChain {
  Object object;
  void *next;                 // next lexicon (a LexChain or subclass), borrowed; null at the end
  OOCAllocator *allocator;    // results, queues and the post-processor list
  PtrList *postProcessors;    // lexica, borrowed; null until the first is added
};

// Class record. Subclasses embed it first and may fill every slot; the two
// abstract slots hold tts_kx_Object_NoIm in LexChain's own record, and the
// chain treats a lexicon whose slot still holds it as one that accepts no
// word type and finds nothing.
struct LexChainClass {
  OOCClass object;  // instance size, parent getter, destructor
  int (*FetchTranscription)(void *self, Transcription *word, TAMR_S32 typeMask, PtrQueue *result);
  int (*AddPostProcessor)(void *self, void *lexicon);
  int (*HasParam)(void *self, TAMR_U32 id);
  int (*SetParamList)(void *self, LexParamItem *items, TAMR_U16 count);
  int (*GetParamList)(void *self, LexParamItem *items, TAMR_U16 count);
  // Appends heap Transcription records (allocated from the lexicon's
  // allocator) to the result queue.
  int (*FindWord)(void *self, Transcription *word, PtrQueue *result);
  // Non-zero when the lexicon handles words of that type.
  int (*AcceptWordType)(void *self, TAMR_S32 wordType);
  int (*PostProcess)(void *self, Transcription *word, TAMR_S32 typeMask, PtrQueue *result);
};

extern const LexChainClass tts_kx___LexChain;
const OOCClass *tts_kx_GetLexChainClass(void);

// Builds the base part: Object, class record, allocator and next lexicon,
// no post-processors. A next lexicon that is not a LexChain is refused
// (argument code 3). Subclasses call it first and then set their own
// class record.
int tts_kx__LexChain_Con(LexChain *lex, OOCAllocator *alloc, void *next);
// Deletes the post-processor list (not the post-processors) and returns
// its failure if it has one; then the Object destructor.
int tts_kx_LexChain_Des(void *lex);

// Asks the lexicon for `word`, through the class records of every lexicon
// involved. Results whose word type shares a bit with `typeMask` (every
// result when the mask is 0) go to `result`; the others are asked of the
// next lexicon and deleted. Then each post-processor, in the order added,
// post-processes `result`. The first failure ends the call and is returned;
// results not yet handed to `result` are deleted.
int tts_kx_LexChain_FetchTranscription(void *lex, Transcription *word, TAMR_S32 typeMask, PtrQueue *result);
// Appends a lexicon (a LexChain or subclass, borrowed) to the post-processors.
int tts_kx_LexChain_AddPostProcessor(void *lex, void *postProcessor);
// Always 0.
int tts_kx_LexChain_HasParam(void *lex, TAMR_U32 id);
// The object model's "not supported" code 8.
int tts_kx_LexChain_SetParamList(void *lex, LexParamItem *items, TAMR_U16 count);
int tts_kx_LexChain_GetParamList(void *lex, LexParamItem *items, TAMR_U16 count);
// As a post-processor: each of the items that `result` holds on entry whose
// type this lexicon accepts is replaced, in place, by what this lexicon's
// FetchTranscription makes of it (the item is deleted); the others stay.
// `word` is not used.
int tts_kx__LexChain_PostProcess(void *lex, Transcription *word, TAMR_S32 typeMask, PtrQueue *result);

#endif
