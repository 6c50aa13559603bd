// Escape-sequence definitions `escseqm`: the "ESCD" language data (names,
// numeric ranges, validations, compiled patterns, enumerations, default
// strings), its loading, and the matching of one escape sequence.
#ifndef KX_STREAMS_ESCSEQM_H
#define KX_STREAMS_ESCSEQM_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/extdata.h"
#include "platform/pcreglue.h"
#include "streams/marker.h"

struct zmitriff_reader;

// The escape modules report under module id 0, group 1.
constexpr TAMR_U16 KX_MOD_ESCSEQ = 0;
constexpr TAMR_ERROR KX_ESCSEQ_ERR_NO_SEQUENCE = tts_kx_err_Make(KX_MOD_ESCSEQ, 1, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_ESCSEQ_ERR_DATA = tts_kx_err_Make(KX_MOD_ESCSEQ, 1, KX_ERR_READ);
constexpr TAMR_ERROR KX_ESCSEQ_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_ESCSEQ, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_ESCSEQ_ERR_INCOMPLETE = tts_kx_err_Make(KX_MOD_ESCSEQ, 1, KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_ESCSEQ_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_ESCSEQ, 1, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_ESCSEQ_ERR_OUT_OF_RANGE = tts_kx_err_Make(KX_MOD_ESCSEQ, 1, KX_ERR_OUT_OF_RANGE);
constexpr TAMR_ERROR KX_ESCSEQ_ERR_INCOMPATIBLE = tts_kx_err_Make(KX_MOD_ESCSEQ, 1, KX_ERR_INCOMPATIBLE);
static_assert(KX_ESCSEQ_ERR_NO_SEQUENCE == 0x80002000u && KX_ESCSEQ_ERR_INVALID_ARG == 0x80002007u &&
              KX_ESCSEQ_ERR_INCOMPLETE == 0x80002009u && KX_ESCSEQ_ERR_NO_MEMORY == 0x8000200au &&
              KX_ESCSEQ_ERR_INCOMPATIBLE == 0x80002019u);

// Public messages (module record modPP).
constexpr TAMR_U32 KX_ESCSEQ_MSG_NOT_LOADED = 1805;
constexpr TAMR_U32 KX_ESCSEQ_MSG_PCRE_NO_MEMORY = 11002;
constexpr TAMR_U32 KX_ESCSEQ_MSG_PCRE_FAILED = 11027;

// Default of an EMAP entry that has none.
constexpr TAMR_U32 KX_ESCSEQ_NO_DEFAULT = 9999;
// Longest escape sequence examined without "ppescseqmaxlength".
constexpr TAMR_U16 KX_ESCSEQ_DEFAULT_MAX_LENGTH = 1024;
// Records of the default marker array: index i holds the default of type i.
constexpr TAMR_U32 KX_ESCSEQ_DEFAULT_COUNT = 40;

// Tables in memory; strings are NUL-terminated copies.
struct EscMapEntry {
  TAMR_U16 kind;  // 1: matched; other kinds are kept but unused
  TAMR_U16 nameLength;
  const char *name;
  TAMR_U16 markerType;
  TAMR_U32 defaultArg;  // KX_ESCSEQ_NO_DEFAULT for none
};
struct EscRange {
  TAMR_U16 markerType;
  TAMR_U32 minimum, maximum;
};
struct EscValidation {
  TAMR_U16 markerType;
  TAMR_U32 offset;  // in the pattern area
  TAMR_U16 argKind;  // 0 first byte, 1 string, else no argument
  const pcre *code;  // checked at load
};
struct EscPatternEntry {
  TAMR_U16 nameLength;
  const char *name;
  TAMR_U16 id;
  TAMR_U32 offset;
  const pcre *code;  // checked at load
};
struct EscEnumItem {
  const char *text;
  TAMR_U16 value;
};
struct EscEnum {
  TAMR_U16 markerType;
  TAMR_U16 count;
  EscEnumItem *items;
};
struct EscDefaultString {
  const char *text;
  TAMR_U16 count;
  TAMR_U16 *types;
};

struct zmitriff_chunkdata;

struct escseqm {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  KxExtData *extdata;  // borrowed: the registry the loader was registered with
  KX_HPCRE hPcre;  // borrowed
  TAMR_U32 loaded;
  // One heap block per table (entries and their strings).
  EscMapEntry *names;
  TAMR_U16 nameCount;
  EscRange *ranges;
  TAMR_U16 rangeCount;
  EscValidation *validations;
  TAMR_U16 validationCount;
  EscPatternEntry *patterns;
  TAMR_U16 patternCount;
  EscEnum *enums;
  TAMR_U16 enumCount;
  EscDefaultString *defaults;
  TAMR_U16 defaultCount;
  // EPAT: detached chunk memory, and the pattern area in it (or in a heap
  // copy when the area does not lie at a pointer-aligned address).
  zmitriff_chunkdata *patternChunk;
  const unsigned char *patternArea;
  TAMR_U32 patternAreaSize;
  unsigned char *patternCopy;
  // The three named patterns, null when the data lacks them.
  const pcre *patEsc;
  const pcre *patEnhanced;
  const pcre *patToi;
  TAMR_U16 maxSubject;
  TAMR_U32 multiWord;
};

// What matching hands from step to step: the marker, whether the EMAP
// default was set, and whether the argument is a string (marker.arg.str,
// owned by the holder, may be null).
struct EscSeqHolder {
  TAMR_U32 hasDefault;
  TAMR_U32 argIsString;
  IntMarkerT marker;
};

// Registers the "ESCD" loader and freer with `extdata` and reads
// "ppescseqmaxlength". The object must be closed after the registry has
// freed its data (or been closed).
TAMR_ERROR tts_kx_escseqm_ObjOpen(KX_HRESOURCE hRsrc, KX_HPCRE pcreHandle, escseqm **object, KxExtData *extdata);
// Frees the object, and tables still loaded.
TAMR_ERROR tts_kx_escseqm_ObjClose(escseqm *object);

// The loader and the freer the registry calls (user data: the object).
// The reader stands inside the ESCD chunk. Every compiled pattern is
// checked before it can run; a chunk with a bad table or pattern is
// refused with KX_ESCSEQ_ERR_DATA and nothing of it is kept.
TAMR_ERROR tts_kx_getESCDefs(void *object, zmitriff_reader *reader, TAMR_U32 size, const void *data);
TAMR_ERROR tts_kx_freeESCDefs(void *object);

TAMR_ERROR tts_kx_escseqm_ProcessStart(escseqm *object);

// A new array of KX_ESCSEQ_DEFAULT_COUNT records (record i the internal
// default marker of type i, type 0 for none), freed by the caller with
// tts_kx_escseqm_FreeDefaults.
TAMR_ERROR tts_kx_escseqm_GetDefaults(escseqm *object, IntMarkerT **defaults);
// Frees the array and the strings of its string-argument records.
void tts_kx_escseqm_FreeDefaults(escseqm *object, IntMarkerT *defaults);

// Matches one escape sequence at the start of `text`. 0 with the marker
// (string arguments and the extension are heap copies the caller frees);
// KX_ESCSEQ_ERR_NO_SEQUENCE when there is none; a code with cause
// KX_ERR_NO_MEMORY when memory runs out; KX_ESCSEQ_ERR_INVALID_ARG for
// null arguments, length 0, or definitions not loaded.
TAMR_ERROR tts_kx_escseqm_Match(escseqm *object, const char *text, TAMR_U16 length, IntMarkerT *marker);
// As Match, telling whether marker->arg holds a string (the argument of a
// string-argument type mapped to a number by an enumeration is a number).
TAMR_ERROR tts_kx_escseqm_MatchEx(escseqm *object, const char *text, TAMR_U16 length, IntMarkerT *marker,
                                  TAMR_U32 *argIsString);

// The two steps of Match. `state` is 0 (no sequence) or 2 (recognised).
TAMR_ERROR tts_kx_escseqm_get_token(escseqm *object, const char *text, TAMR_U16 length, EscSeqHolder *holder,
                                    TAMR_U32 *state);
TAMR_ERROR tts_kx_escseqm_str2enumMapping(escseqm *object, EscSeqHolder *holder);
// Frees the holder's string and extension.
void tts_kx_escseqm_FreeHolder(escseqm *object, EscSeqHolder *holder);

#endif
