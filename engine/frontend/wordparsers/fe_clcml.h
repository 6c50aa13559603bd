// The pipeline component "fe/fe_clcml": cuts each sentence into stretches at
// its language, text-type, input-type and phonetic-input markers, runs the
// nested front end configured for a stretch's language and text type
// ("extclccfg"), and merges the stretch's foreign transcription back into
// the sentence as a SET_PHON marker whose words match the written words.
#ifndef KX_FRONTEND_WORDPARSERS_FE_CLCML_H
#define KX_FRONTEND_WORDPARSERS_FE_CLCML_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/rules/depes.h"
#include "frontend/wordparsers/clcml_fe.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "platform/zmitmap.h"
#include "streams/marker.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

constexpr TAMR_U32 KX_CLCML_CHECK = 62600;

struct IFeClcml {
  IPipelineModule base;
};

struct FeClcml {
  RsrcRecord *rsrc;  // the owner's record
  KX_HRESOURCE hRsrc;
  const ISynthStream *ss;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const IFeDctLkp *dct;
  KX_HSAFE hDct;
  bool ssHeld, depesHeld, dctHeld;
  SynStrmOpener opener;
  KX_HSAFE inText, inMarkers, outText, outMarkers;
  ClcmlBuffer buffer;   // lent to the nested front ends; data null until first wanted
  zmitmap *frontEnds;   // configuration name -> ClcmlLanguageFE* (keys owned, values not)
  ClcmlLanguageFE *pFrontEnds;  // every front end in the map, closed through this list
  char *pActive;        // "lang+type=config," per wanted entry; null when none was built
  TAMR_U32 u32ActiveSize;
  KxParamListener listener;
  TAMR_U32 u32Listening;  // bit i: listener on the i-th listened parameter
};

// The sentence being merged: heap text and growable marker array with a
// parallel flag per marker (1: its string argument was made here and is
// freed with the sentence).
struct ClcmlSentence {
  char *text;  // NUL-terminated
  TAMR_U32 length;
  MarkerT *markers;
  TAMR_U32 *flags;
  TAMR_U32 count;
  TAMR_U32 capacity;
};

TAMR_ERROR tts_kx_fe_clcml_GetInterface(TAMR_U32 version, const void **table);

// Runs `fe` on the stretch [start, end) of the sentence (positions relative
// to marker 0) and merges its result. `insertAt` is the index where the
// SET_PHON marker goes and `ender` the index of the marker that ended the
// stretch (the marker count for the sentence's last stretch). *inserted
// gets the number of markers placed before the ender (0: no transcription,
// the sentence is untouched). On failure the sentence may be partly merged;
// the caller drops it.
TAMR_ERROR tts_kx_fe_clcml_Merge(FeClcml *c, ClcmlLanguageFE *fe, ClcmlSentence *s, TAMR_U32 start, TAMR_U32 end,
                                 TAMR_U32 insertAt, TAMR_U32 ender, const char *language, const char *textType,
                                 TAMR_U32 *inserted);
// Frees the strings the sentence made, its markers, flags and text.
void tts_kx_fe_clcml_FreeSentence(KxHeap *heap, ClcmlSentence *s);

// The nested front end for the language (null: none) and text type in
// force, or null.
ClcmlLanguageFE *fe_clcml_loc_Find(FeClcml *c, const char *language, const char *textType);
// The activation: which configurations are wanted, and their front ends.
TAMR_ERROR fe_clcml_loc_Activate(FeClcml *c);

#endif
