// The compiled user dictionary as an object: CDSObject reads a compiled
// dictionary's tables and offers transcription lookup, information and key
// listing and its transcription spec through the interfaces it shares with
// the editable Dictionary. It cannot be changed, merged or archived.
#ifndef KX_FRONTEND_DICTIONARIES_CDCT_OBJECT_H
#define KX_FRONTEND_DICTIONARIES_CDCT_OBJECT_H

#include "frontend/dictionaries/cdct.h"
#include "frontend/dictionaries/dictionary.h"
#include "frontend/dictionaries/transtok.h"

struct CDSObject {
  CDSBase base;
  const ITransLookUp *lookupInterface;
  const IDctInfo *infoInterface;
  const ITranscriptionSpec *specInterface;
  TranscriptionSpec *spec;  // language points at base.name
  TranscriptionTokenizer *tokenizer;
};

struct CDSObjectClass {
  PelixObjectClass pelix;
  ITransLookUp lookup;
  IDctInfo info;
  ITranscriptionSpec spec;
};

extern const CDSObjectClass tts_kx___CDSObject;
const OOCClass *tts_kx_GetCDSObjectClass(void);

// A failed in-place constructor leaves an object that its destructor
// releases; the PNEW forms free it and clear *out, and on success record
// `alloc` as the owner (the last DecRefCount frees it).
int tts_kx_CDSObject_Con(CDSObject *obj, OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks,
                         void *handle, const BinBlockStreamParams *params);
int tts_kx_CDSObject_Con2(CDSObject *obj, OOCAllocator *alloc, KxBbsReaderRef reader);
int tts_kx_PNEW_CDSObject_Con(OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks, void *handle,
                              const BinBlockStreamParams *params, CDSObject **out);
int tts_kx_PNEW_CDSObject_Con2(OOCAllocator *alloc, KxBbsReaderRef reader, CDSObject **out);
int tts_kx_CDSObject_Des(void *obj);
int tts_kx_CDSObject_IsBufferTypeSupported(TAMR_U32 type);
int tts_kx_CDSObject_QueryInterface(void *obj, TAMR_U32 interfaceId, void **reference);

int tts_kx_CDSObject_FetchTranscriptions(void *obj, const char *key, TranscriptionItem **list,
                                         uint64_t *count);
int tts_kx_CDSObject_ReturnTranscriptions(void *obj, TranscriptionItem *list);
int tts_kx_CDSObject_FetchInfo(void *obj, DctInfo **info);
int tts_kx_CDSObject_ReturnInfo(void *obj, DctInfo *info);
int tts_kx_CDSObject_FetchKeys(void *obj, const char ***keys, uint64_t *count);
int tts_kx_CDSObject_ReturnKeys(void *obj, const char **keys);

#endif
