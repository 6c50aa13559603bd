// Text regions of the segmenting word parsers: the region types, the region
// scanner `utois` that cuts a text block into typed regions, the region
// normaliser `utoin` with its region editing operations, and the region
// trace. All work on the word parser's container blocks: text 1020, markers
// 1021 (SYNC first), argument pool 1012, scratch 1029.
//
// A region is a MARKER_SET_TYPE_OF_INPUT marker whose argument is a region
// type and whose current span covers its text; a user-dictionary
// replacement is a MARKER_UDCTREF marker (reference span: the replaced
// input, current span: the replacement, argument: the region type).
#ifndef KX_FRONTEND_LINGDB_PP_UTOI_H
#define KX_FRONTEND_LINGDB_PP_UTOI_H

#include "frontend/lingdb/preprocessing/pp_wordcodes.h"
#include "frontend/lingdb/preprocessing/pp_wordimpl.h"
#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/pcreglue.h"
#include "platform/rsrc.h"
#include "streams/marker.h"

struct IFeUdwl;
struct IFeDctLkp;

// "PP", "5.0", 213: the log module of the region code.
extern const ModInfo tts_kx_modInfoPPUtoi;

// Region types.
enum : TAMR_U32 {
  UTOI_UNDEF = 0,
  UTOI_BLANK = 1,
  UTOI_ORTH_NATIVE = 2,
  UTOI_ORTH_LATIN = 3,
  UTOI_ORTH_DIGIT = 4,
  UTOI_ORTH_FW_SYMBOL = 5,
  UTOI_ORTH_HW_SYMBOL = 6,
  UTOI_ORTH_FW_PUNC = 7,
  UTOI_ORTH_HW_PUNC = 8,
  UTOI_ORTH_SPELL = 14,
  UTOI_ORTH = 15,
  UTOI_PHON_PYT = 16,  // also pre-segmented words from a user dictionary
  UTOI_PHON_WZP = 43,
  UTOI_ORTH_SPELL_ALHPANUMERIC = 44,
  UTOI_ORTH_DIACRITIZED = 60,
  UTOI_PHON_NTS = 70,
  UTOI_PHON_UNICODEIPA = 71,
};

// "UTOI_PHONEMEMARKER" for 43, the name in UTOIMARKER2STRING (the
// marker utilities' table), else "UTOI_UNDEF".
const char *tts_kx_getUTOIMarkerString(TAMR_U32 type);

// Public messages of the region code.
enum : TAMR_U32 {
  KX_UTOI_MSG_NO_TRANSCODER = 1801,
  KX_UTOI_MSG_NO_TRANSLITDEF = 1803,
  KX_UTOI_MSG_NO_IMPLEMENTATION = 1806,
  KX_UTOI_MSG_INIT_FAILED = 1807,
  KX_UTOI_MSG_NO_WORD_DICT = 1809,
  KX_UTOI_MSG_NO_MEMORY = 1923,
  KX_UTOI_MSG_PCRE_NO_MEMORY = 11002,
  KX_UTOI_MSG_PCRE_ERROR = 11027,
};
// Neither a "word" sub-dictionary nor "word0".
constexpr TAMR_ERROR KX_UTOI_ERR_NO_WORD_DICT = 0x8d50210au;

// The transcoded text of a region did not fit in the region's length.
constexpr TAMR_ERROR KX_UTOI_ERR_OUTPUT_FULL = 0x8d502009u;

// One merge rule of the language: regions around an anchor region whose
// types are in the left and right lists (or the one region after it in the
// next list) take a new type. Mode 1 applies the rule once, at the first
// region of the block.
struct UtoiMergeRule {
  TAMR_U16 anchor;
  TAMR_U16 newType;
  TAMR_U16 mode;
  TAMR_U16 leftCount, rightCount, nextCount;
  const TAMR_U16 *left, *right, *next;
};
// The rules in priority order.
struct UtoiMergeRules {
  TAMR_U16 count;
  const UtoiMergeRule *rules;
};

// ---- Pattern set ----

// The language's region patterns in priority order: each a stored compiled
// expression at `offset` in the pool and the region type it gives.
struct UtoiPattern {
  TAMR_U32 offset;
  TAMR_U32 type;
};
struct UtoiPatternSet {
  TAMR_U16 count;
  const UtoiPattern *entries;
  const unsigned char *pool;
  TAMR_U32 poolSize;  // bytes of the pool; every pattern is checked inside it
};

// ---- Trace ----

// Level-5 lines of the text and marker blocks under `label`; nothing is
// read or printed when `traceFlag` is 0. The blocks never change.
TAMR_ERROR tts_kx_UTOITrace(TAMR_U32 traceFlag, RsrcRecord *rsrc, bed *textEditor, bed *markerEditor,
                            const char *label);
// One line of the whole block of `editor` (a byte block).
TAMR_ERROR tts_kx_UTOISubTrace(TAMR_U32 traceFlag, RsrcRecord *rsrc, bed *editor, const char *label);

// ---- Scanner ----

// Cuts the text block into regions in six passes: tagged text, spell
// requests, user-dictionary multiwords (with `udwl`, when it has a
// dictionary), pattern typing, undefined rest, marker order. A failing pass
// ends the scan with its code and leaves the blocks as the earlier passes
// left them.
TAMR_ERROR tts_kx_utois_ScanRegions(const IFeUdwl *udwl, KX_HSAFE hUdwl, TAMR_U32 traceFlag,
                                    KX_HRESOURCE hRsrc, datac *container, const UtoiPatternSet *patterns,
                                    KX_HPCRE pcre, const char *langcode, TAMR_U16 maxDictRetLen,
                                    TAMR_U16 maxLookupLen, TAMR_U16 numOutputTranscriptions);

// ---- Normaliser ----

// One user-dictionary lookup: the word (its buffer has room for a NUL after
// the word), the result type (0 not found, 2 orthographic, 16 pre-segmented
// words, 43 W&Z+ phonemes), the result buffer, its room on entry and the
// result's length on return.
struct UtoiLookup {
  char *word;
  TAMR_U16 wordLen;
  TAMR_U32 resultType;
  char *result;
  TAMR_U16 resultLen;
};

struct utoin {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const char *langcode;  // borrowed from the parameter store, process start to end
  WparserDictRecord dict;
  TAMR_U32 traceFlag;
  const IFeUdwl *udwl;  // may be null
  KX_HSAFE hUdwl;
  const IWparserImpl *impl;
  KX_HSAFE hImpl;
  TAMR_U16 maxLookupLen;
  TAMR_U16 maxDictRetLen;
  TAMR_U16 numOutputTranscriptions;
  WordAlignList words;
  TAMR_U16 byteDivisor;
  TAMR_U32 wideSpaceLookup;
  // What Init received (engine heap; the implementation borrows them).
  char *translitDef;
  char *transcoder;
  char *extension;
  TAMR_S32 useDomains;
};

// Reads the configuration of the implementation from fecfg and calls its
// Init. *normaliser is null on failure (the record is freed).
TAMR_ERROR tts_kx_utoin_ObjOpen(KX_HRESOURCE hRsrc, utoin **normaliser, const IFeUdwl *udwl, KX_HSAFE hUdwl,
                                const IFeDctLkp *dct, KX_HSAFE hDct, const IWparserImpl *impl, KX_HSAFE hImpl,
                                TAMR_U16 maxLookupLen, TAMR_U16 maxDictRetLen,
                                TAMR_U16 numOutputTranscriptions);
// Calls the implementation's End and frees the record; null is harmless.
TAMR_ERROR tts_kx_utoin_ObjClose(utoin *normaliser);
TAMR_ERROR tts_kx_utoin_ProcessStart(utoin *normaliser);
TAMR_ERROR tts_kx_utoin_ProcessEnd(utoin *normaliser);

// Looks the word up in the user dictionaries (`variants` 1: every key
// variant, 0: the word unchanged). A word longer than `limit` is not looked
// up; a failing dictionary counts as not found. *language gets the
// language an entry names, or null.
TAMR_ERROR tts_kx_utoin_LookUpUdctWord(const IFeUdwl *udwl, KX_HSAFE hUdwl, UtoiLookup *lookup,
                                       TAMR_U32 variants, TAMR_U16 limit, TAMR_U16 room,
                                       const char **language);
// Replaces the lookup's word at text position `u` by its result. Mode 1
// keeps the current region (marker cursor) in step and types the
// replacement; mode 0 only the whole text (the SYNC length).
TAMR_ERROR tts_kx_utoin_ReplaceWord(bed *textEditor, bed *markerEditor, TAMR_U16 u, const UtoiLookup *lookup,
                                    TAMR_U32 mode, datac *container, const char *language);
// Puts the whole replacement block in the current region's place and
// empties it; markers inside the old region follow `map` when it is
// enabled, aligned and not empty, else go to the region start (plus one
// unless the region starts the text).
TAMR_ERROR tts_kx_utoin_IncrReplaceCurrentRegion(bed *textEditor, bed *markerEditor, bed *replacement,
                                                 TAMR_U16 ignored, const WordAlignList *map);
// The end of a word parser's region: aligns the words of the replacement
// (each starts with byte 0x10) with the non-deleted entries of `words` (when
// enabled; all aligned clears its unaligned flag, a word without an entry
// is logged at level 5 with `noWordFormat`, which takes its number), traces
// them, and puts the replacement in the region's place. An empty
// replacement deletes the region.
TAMR_ERROR tts_kx_utoin_FinishRegion(RsrcRecord *rsrc, const ModInfo *mod, bed *textEditor, bed *markerEditor,
                                     bed *replacement, TAMR_U16 length, WordAlignList *words, bool trace,
                                     const char *noWordFormat);

// Cleans up the region layout of the scanned block (blanks inside native
// text, the merge rules, runs of equal regions, blanks between regions of
// different kinds), looks words up in the user dictionaries, marks a lone
// character for spelling, cuts regions at word-separating markers and
// rewrites every region for the word segmentation. `rules` may be null.
TAMR_ERROR tts_kx_utoin_NormalizeRegions(utoin *normaliser, datac *container, const UtoiMergeRules *rules);
// After the word segmentation: empties phoneme regions that another
// region starts at, and writes the in-band region tags into the text.
TAMR_ERROR tts_kx_utoin_InsertRegions(utoin *normaliser, datac *container);

#endif
