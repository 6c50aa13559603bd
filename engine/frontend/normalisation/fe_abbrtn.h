// The pipeline component "fe/fe_abbrtn": expands abbreviations of the
// sentence text from the language's "tn" dictionary. For each text-
// normalisation region it forms candidates at word starts (multi-word
// candidates by the "femwtn" counts, longest first, then the word, its
// canonical form and the canonical token), checks every dictionary entry of
// a candidate (domain, written form, punctuation, the surrounding words
// through the grammar "disambiguate_abbreviations", priority) and, when
// exactly one entry holds, puts a TOKEN_DCT record with the expansion in
// front of the candidate's token. The plain tokens then go, and of
// overlapping normalised tokens the covering one stays.
#ifndef KX_FRONTEND_NORMALISATION_FE_ABBRTN_H
#define KX_FRONTEND_NORMALISATION_FE_ABBRTN_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/depes.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"

constexpr TAMR_U16 KX_MOD_ABBRTN = 155;
constexpr TAMR_ERROR KX_ABBRTN_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_MOD_ABBRTN, 1, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_ABBRTN_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_ABBRTN, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_ABBRTN_ERR_INVALID_HANDLE = tts_kx_err_Make(KX_MOD_ABBRTN, 1, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_ABBRTN_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_ABBRTN, 1, KX_ERR_NO_MEMORY);
static_assert(KX_ABBRTN_ERR_NOT_SUPPORTED == 0x89b02001u && KX_ABBRTN_ERR_INVALID_ARG == 0x89b02007u &&
              KX_ABBRTN_ERR_INVALID_HANDLE == 0x89b02008u && KX_ABBRTN_ERR_NO_MEMORY == 0x89b0200au);

constexpr TAMR_U32 KX_ABBRTN_CHECK = 62338;

// Public messages: 32000 out of memory; 32001 a dictionary value is missing.
enum : TAMR_U32 {
  KX_ABBRTN_MSG_NO_MEMORY = 32000,
  KX_ABBRTN_MSG_NULL_VALUE = 32001,
};

extern const ModInfo tts_kx_modInfoFeAbbrtn;  // "FE_ABBRTN", "5.0", 155

typedef IPipelineModule IFeAbbrtn;

// A growable heap text of the object (kept NUL-terminated once allocated).
struct AbbrtnBuffer {
  char *data;
  TAMR_U32 length;
  TAMR_U32 capacity;
};

struct FeAbbrtn {
  RsrcRecord *rsrc;
  const iLingDB *ld;
  KX_HSAFE hDct;
  const IFeDctLkp *dct;
  KX_HSAFE hDepes;
  const IFeDepes *depes;
  AbbrtnBuffer layer1, layer2;  // the context layers; freed at the end of each Process
  AbbrtnBuffer values;          // copies of one lookup's dictionary values
  TAMR_U32 parts;               // parts of the "tn" dictionary ("nrpart_tn", 1 when absent)
};

// Versions 0 and 1; any other gives KX_ABBRTN_ERR_NOT_SUPPORTED.
TAMR_ERROR tts_kx_fe_abbrtn_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_abbrtn_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_abbrtn_ObjClose(KX_HSAFE hObj);
// Reads "nrpart_tn" again.
TAMR_ERROR tts_kx_fe_abbrtn_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_abbrtn_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet);
// The current sentence; *result is always KX_RESULTS_FULL.
TAMR_ERROR tts_kx_fe_abbrtn_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_abbrtn_ProcessEnd(KX_HSAFE hObj);

// Candidates of the region [from, to) of domain `domain`, visiting tokens
// from *scan (a sentence's token); *scan is left at the first token not
// visited (0 at the sentence end). `text` is the sentence text.
TAMR_ERROR tts_kx_abbrtn_TnLookup(FeAbbrtn *object, const char *text, TAMR_U16 from, TAMR_U16 to,
                                  const char *domain, TAMR_U16 *scan, KX_HSAFE hLingDb);

// Checks the "tn" entries of `key` for the candidate found at `start` of
// the sentence text (its token `current`) and, when exactly one holds,
// creates its TOKEN_DCT record and sets *consumedEnd to start + the
// candidate's length.
TAMR_ERROR abbrtn_Lookup(FeAbbrtn *object, const char *key, const char *candidate, const char *domain,
                         const char *text, TAMR_U16 start, TAMR_U16 current, KX_HSAFE hLingDb,
                         TAMR_S32 *consumedEnd);

// UTF-8 helpers: characters that begin within the first `bytes` bytes;
// whether the characters at a and b differ (0 when equal); the start of the
// character before p, not before begin; the last character of s.
TAMR_U32 abbrtn_getNrUtf8Chars(const char *text, TAMR_U32 bytes);
TAMR_S32 abbrtn_compareUtf8Char(const char *a, const char *b);
const char *abbrtn_moveToPrevUtf8Char(const char *begin, const char *p);
const char *abbrtn_lastUtf8Char(const char *s);

// The object behind a handle, or null.
FeAbbrtn *fe_abbrtn_loc_Object(KX_HSAFE h);
// Room for `capacity` bytes; false when memory runs out.
bool fe_abbrtn_loc_Reserve(KxHeap *heap, AbbrtnBuffer *b, TAMR_U32 capacity);
// Public 32000 and KX_ABBRTN_ERR_NO_MEMORY.
TAMR_ERROR fe_abbrtn_loc_NoMemory(const FeAbbrtn *c);

#endif
