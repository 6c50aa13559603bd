// Dictionary word parser `wparser2`: the scanner of every word-parser type
// other than 0. It owns the language's region patterns (SYMD) and merge
// rules (MERR), runs the region scanner and the region normaliser on a
// portion, puts the reference spans of the input markers back in order
// afterwards, writes the region tags into the text and finishes the WORD
// markers of segmented text.
#ifndef KX_FRONTEND_LINGDB_PP_WPARSER_H
#define KX_FRONTEND_LINGDB_PP_WPARSER_H

#include "frontend/lingdb/preprocessing/pp_utoi.h"
#include "frontend/lingdb/preprocessing/pp_wordimpl.h"
#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/extdata.h"
#include "platform/pcreglue.h"
#include "platform/rsrc.h"
#include "streams/marker.h"

struct IFeUdwl;
struct IFeDctLkp;
struct zmitriff_reader;
struct zmitriff_chunkdata;

// Public message: no region patterns at the start of a synthesis.
constexpr TAMR_U32 KX_WPARSER_MSG_NO_PATTERNS = 1810;

struct wparser2 {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  utoin *normaliser;
  KxExtData *extdata;
  zmitriff_chunkdata *symdChunk;
  unsigned char *poolCopy;  // the pool, when the kept bytes are not 8-aligned
  KX_HPCRE pcre;
  UtoiPattern *patterns;  // patternSet.entries
  UtoiPatternSet patternSet;
  UtoiMergeRule *rules;   // mergeRules.rules; each rule's lists on the heap
  UtoiMergeRules mergeRules;
  const IFeUdwl *udwl;
  KX_HSAFE hUdwl;
  const char *langcode;   // borrowed from the parameter store, start to end
  TAMR_U16 maxDictRetLen;
  TAMR_U16 maxLookupLen;
  TAMR_U16 numOutputTranscriptions;
};

// Reads "udctmaxdictretlen", "udctmaxlookuplen" (512 each) and
// "numberoutputtranscriptions" (1), opens the region normaliser and
// registers the SYMD and MERR loaders in `extdata`. *parser is null on
// failure.
TAMR_ERROR tts_kx_wparser_ObjOpen2(KX_HRESOURCE hRsrc, KX_HPCRE pcre, wparser2 **parser, const IFeUdwl *udwl,
                                   KX_HSAFE hUdwl, const IFeDctLkp *dct, KX_HSAFE hDct, KxExtData *extdata,
                                   const IWparserImpl *impl, KX_HSAFE hImpl);
TAMR_ERROR tts_kx_wparser_ObjClose2(wparser2 *parser);
// Without region patterns: public message 1810 and KX_WORDPAR_ERR_INVALID_ARG.
TAMR_ERROR tts_kx_wparser_ProcessStart(wparser2 *parser);
TAMR_ERROR tts_kx_wparser_ProcessEnd(wparser2 *parser);

// One portion of blocks 1020/1021 (SYNC first): scan and normalise the
// regions, then give every marker a reference span inside the portion's.
// `resetMarker` carries the type, reference position and length of the
// sentence parser's reference-reset marker.
TAMR_ERROR tts_kx_wparser_NormalizeWords(wparser2 *parser, datac *container, TAMR_U32 posRefOffset,
                                         TAMR_U32 refReset, const IntMarkerT *resetMarker);
TAMR_ERROR tts_kx_wparser_insertRegionTags(wparser2 *parser, datac *container);
// Snaps word-level markers of `text` (the segmented portion, SYNC first in
// `markers`) to word starts, gives WORD markers the length of their word,
// sorts the markers and merges WORD markers at one position. The markers
// are those of block 1021; *count is their count before and after.
TAMR_ERROR tts_kx_wparser_InsertWordMarkers(wparser2 *parser, datac *container, const char *text,
                                            TAMR_U32 textLength, TAMR_U32 *count);

// SYMD, little-endian: u32 P (pool bytes), u32 S (bytes skipped), S bytes,
// the pool (compiled patterns), u16 N, N x {u16 region type, u32 offset}.
// Every pattern must pass the stored-pattern check inside the pool.
TAMR_ERROR tts_kx_getSYMDefs(void *parser, zmitriff_reader *reader, TAMR_U32 size, const void *data);
TAMR_ERROR tts_kx_freeSYMDefs(void *parser);
// MERR, little-endian, packed: u16 R, then R x {u16 anchor, u16 new type,
// u16 mode, three lists (left, right, next) of u16 n and n u16 types}.
TAMR_ERROR tts_kx_getMERDefs(void *parser, zmitriff_reader *reader, TAMR_U32 size, const void *data);
TAMR_ERROR tts_kx_freeMERDefs(void *parser);

#endif
