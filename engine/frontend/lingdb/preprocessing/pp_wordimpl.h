// The operation table of a language's word-parser implementation, found
// through the broker by the name the word parser's data gives, with the
// records the region normaliser hands it. The word parser opens and closes
// the implementation; the region normaliser calls the other operations.
#ifndef KX_FRONTEND_LINGDB_PP_WORDIMPL_H
#define KX_FRONTEND_LINGDB_PP_WORDIMPL_H

#include "kx_tts.h"
#include "platform/datac.h"

struct IFeDctLkp;

// The dictionary record Init receives; the implementation borrows it until
// End.
struct WparserDictRecord {
  const IFeDctLkp *dct;  // the "FE_DCTLKP" service
  KX_HSAFE hDct;
  // 1: the sub-dictionary "word"; n > 1: "word0" .. "word<n-1>"; with
  // back-transcription the parts of "g2p" ("nrpart_g2p").
  TAMR_U16 wordDictCount;
  // The third number of fecfg "versioninfo" a.b.c when a >= 5 and b >= 2,
  // else 0 (non-zero is the newer data layout).
  TAMR_S32 lookupMode;
  TAMR_S32 backTrans;  // 1 when fecfg has "backtrans"
};

// One word of a region: where it stood in the region's text before and
// where its begin delimiter stands in the replacement.
struct WordAlignEntry {
  TAMR_U16 origWordPos;
  TAMR_U16 origWordLen;  // kept 0 by the implementations
  TAMR_U32 bDeleted;     // 1: the word gave no replacement text
  TAMR_U16 newPos;
  TAMR_U16 pad;
};

// The word list of one region, owned by the region normaliser (engine heap,
// grown 10 entries at a time). `unaligned` 1 means the entries do not
// cover the replacement; `enabled` 0 means no entries are made. Markers
// inside a replaced region follow the entries only when enabled, aligned
// and not empty.
struct WordAlignList {
  WordAlignEntry *entries;
  TAMR_U16 count;
  TAMR_U16 capacity;
  TAMR_S32 unaligned;
  TAMR_S32 enabled;
};

// The first seven slots are those of the pipeline-module layout (the broker
// opens the class through the third when it hands the table out); the
// implementation's own operations follow. Handles are the implementation
// object's. An empty slot is an operation the implementation does not offer.
struct IWparserImpl {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  TAMR_ERROR (*ClassOpen)(KX_HRESOURCE hRsrc, KX_HSAFE *phClass);
  TAMR_ERROR (*ClassClose)(KX_HSAFE hClass);
  // Creates the implementation object: the class value that came with the
  // table from the broker, the word parser's resource handle, the object.
  TAMR_ERROR (*ObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phImpl);
  TAMR_ERROR (*ObjClose)(KX_HSAFE hImpl);
  TAMR_ERROR (*ObjReopen)(KX_HSAFE hImpl);
  // Once after ObjOpen: dictionary record, transliteration definition,
  // transcoder name, domains flag, code-page extension dictionary ("" when
  // there is none). The strings live until End.
  TAMR_ERROR (*Init)
  (KX_HSAFE hImpl, const WparserDictRecord *dict, const char *translitDef, const char *transcoder,
   TAMR_S32 useDomains, const char *extension);
  // One native region: its NUL-terminated text and length (twice), the
  // text, marker (cursor on the region) and replacement editors, the
  // container, the argument pool's view and block id, the inserted length,
  // word mode, the part-of-speech list (count first, then one class per
  // word; may be left null) and the word list. Ends by putting the
  // replacement in the region's place (tts_kx_utoin_IncrReplaceCurrentRegion).
  TAMR_ERROR (*Normalize)
  (KX_HSAFE hImpl, const char *text, TAMR_U16 length, TAMR_U16 length2, bed *textEditor, bed *markerEditor,
   bed *replacement, datac *container, DatacBlockView *pool, TAMR_U16 poolId, TAMR_U16 *inserted,
   TAMR_U32 wordMode, TAMR_U16 **posList, WordAlignList *words);
  // One spelled region into the replacement block; `alphanumeric` 1 for
  // letters-and-digits spelling.
  TAMR_ERROR (*Spell)
  (KX_HSAFE hImpl, const char *text, TAMR_U16 length, TAMR_U16 length2, bed *replacement, datac *container,
   DatacBlockView *pool, TAMR_U16 poolId, TAMR_U16 *inserted, TAMR_U32 alphanumeric);
  // One character of a Latin region (`length` bytes): *result is a
  // NUL-terminated engine-heap string the caller frees, or null.
  TAMR_ERROR (*Latin)(KX_HSAFE hImpl, const char *character, TAMR_U32 length, char **result);
  TAMR_ERROR (*End)(KX_HSAFE hImpl);
  TAMR_ERROR (*ProcessStart)(KX_HSAFE hImpl);
  TAMR_ERROR (*ProcessEnd)(KX_HSAFE hImpl);
};

#endif
