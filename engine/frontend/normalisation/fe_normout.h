// The pipeline component "fe/fe_normout": lays the words of a sentence out as
// character-aligned layers (orthography, parts of speech, case-gender-number
// values, reference orthography, token-normalisation tags), lets the
// language's grammar module "normout" rewrite them, and carries the result
// back into the linguistic database: changed words into the sentence text,
// case-gender tags into their word records, joined words into one record,
// and word and marker positions moved to the new text.
#ifndef KX_FRONTEND_NORMALISATION_FE_NORMOUT_H
#define KX_FRONTEND_NORMALISATION_FE_NORMOUT_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/depes.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/marker.h"

constexpr TAMR_U16 KX_MOD_FE_NORMOUT = 184;
extern const ModInfo tts_kx_modInfoFeNormout;  // "FE_NORMOUT", "5.0", 184

constexpr TAMR_U32 KX_NORMOUT_CHECK = 62387;

constexpr TAMR_ERROR tts_kx_normout_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_FE_NORMOUT, 1, cause); }
constexpr TAMR_ERROR KX_NORMOUT_ERR_NOT_SUPPORTED = tts_kx_normout_Code(KX_ERR_NOT_SUPPORTED);
// A missing out-handle, or grammar output that does not fit the words.
constexpr TAMR_ERROR KX_NORMOUT_ERR_INVALID_ARG = tts_kx_normout_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_NORMOUT_ERR_INVALID_HANDLE = tts_kx_normout_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_NORMOUT_ERR_NO_MEMORY = tts_kx_normout_Code(KX_ERR_NO_MEMORY);
// Returned by the case-gender walk's step to stop the walk on its record.
constexpr TAMR_ERROR KX_NORMOUT_STOP_WALK = tts_kx_normout_Code(LD_CAUSE_STOP_TRAVERSAL);
static_assert(KX_NORMOUT_ERR_NOT_SUPPORTED == 0x8b802001u && KX_NORMOUT_ERR_INVALID_ARG == 0x8b802007u &&
              KX_NORMOUT_ERR_INVALID_HANDLE == 0x8b802008u && KX_NORMOUT_ERR_NO_MEMORY == 0x8b80200au &&
              KX_NORMOUT_STOP_WALK == 0x8b803e1cu);

// Public messages: 43000 no arguments; 43001 "%s%s" "message", the reason.
constexpr TAMR_U32 KX_NORMOUT_MSG_NO_MEMORY = 43000;
constexpr TAMR_U32 KX_NORMOUT_MSG_BAD_GRAMMAR = 43001;

typedef IPipelineModule IFeNormout;

// Versions 0 and 1; any other gives KX_NORMOUT_ERR_NOT_SUPPORTED and no table.
TAMR_ERROR tts_kx_fe_normout_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_fe_normout_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_normout_ObjClose(KX_HSAFE hObj);
// Reads the "usetntag" switch of "fecfg" again.
TAMR_ERROR tts_kx_fe_normout_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_normout_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet);
// Runs "normout" over the current sentence; *result is always KX_RESULTS_FULL.
TAMR_ERROR tts_kx_fe_normout_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_normout_ProcessEnd(KX_HSAFE hObj);

// ---- Shared by the layer builder and the realignment ----

// One row per word record of the sentence, in database order. Positions
// are byte offsets into the sentence text: old ones as stored, new ones in
// the rewritten text.
struct NormoutWordRow {
  TAMR_U16 id;
  TAMR_U32 type;
  TAMR_U16 oldStart, oldEnd;
  TAMR_U16 newStart, newEnd;
  TAMR_U32 properName;  // a WORD_INT_TN whose tag is "_PR_": it does not grow with its words
};

// A NUL-terminated heap text that grows on demand.
struct NormoutText {
  char *data;
  TAMR_U32 length;    // bytes without the NUL
  TAMR_U32 capacity;  // bytes allocated
};

struct FeNormout {
  RsrcRecord *rsrc;
  const iLingDB *ld;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const IFeDctLkp *dct;
  KX_HSAFE hDct;
  TAMR_U32 useTnTag;
  // Word numbers of O1 that the grammar joined to the word before them;
  // 16 bits each, so that words after the 255th keep their numbers.
  TAMR_U16 *joins;
  TAMR_U32 joinCount, joinCapacity;
};

// The state of one Process call. Pointers into the database stay valid
// until it is cleared; the texts and the table belong to the call.
struct NormoutSentence {
  FeNormout *c;
  KX_HSAFE hDb;
  TAMR_U16 sentence;
  const char *text;  // S, as stored
  TAMR_U32 textLength;
  MarkerT *markers;  // edited in place
  TAMR_U32 markerCount;
  NormoutWordRow *rows;
  TAMR_U32 rowCount, rowCapacity;
  TAMR_S32 delta;  // how much the new text has grown so far
  TAMR_U32 plainNumber, plainRow;  // the plain word last looked up and its row
};

bool tts_kx_normout_IsPlainWord(TAMR_U32 type);
// A string field of a record cut at its NUL ("" when not set); the text is
// the database's storage.
TAMR_ERROR tts_kx_normout_Str(const NormoutSentence *s, TAMR_U16 rec, uint8_t field, const char **text,
                              TAMR_U32 *length);
// A one-element u16 field (0 when not set).
TAMR_ERROR tts_kx_normout_U16(const NormoutSentence *s, TAMR_U16 rec, uint8_t field, TAMR_U16 *value);

// Appends; returns false when memory runs out (the text is left as it was).
bool tts_kx_normout_TextReserve(KxHeap *heap, NormoutText *t, TAMR_U32 capacity);
bool tts_kx_normout_TextAppend(KxHeap *heap, NormoutText *t, const char *bytes, TAMR_U32 n);
void tts_kx_normout_TextFree(KxHeap *heap, NormoutText *t);

// ---- The realignment ----

// Cuts `text` into words in place (separators '_', ' ', "▬" become NULs)
// and counts them; with `joins` (only for O1) a "▬" run between two plain
// words that no marker explains and no prompt holds adds the second word's
// number to the object's join list.
TAMR_ERROR fe_normout_split_words(NormoutSentence *s, char *text, TAMR_U32 length, bool joins, TAMR_U32 *count);
// Whether plain word number n (0-based) starts inside a prompt; 0 when there is no such word.
TAMR_ERROR fe_normout_check_if_word_in_prompt(NormoutSentence *s, TAMR_U32 n, TAMR_U32 *inPrompt);
// The next word of a cut text at or after *position: *position moves to its
// first byte, *next past the NULs after it. 0 when no word is left.
int tts_kx_getNextWord(TAMR_U32 *position, TAMR_U32 *next, const char *text, TAMR_U32 length);
// The word table after the word at old start p grew from a to b bytes;
// `newStart` is where that word now starts.
void tts_kx_updateWordRecs(NormoutWordRow *rows, TAMR_U32 rowCount, TAMR_U16 p, TAMR_U32 a, TAMR_U32 b,
                           TAMR_S32 newStart);
// Moves the markers after position w of the new text by e bytes.
void tts_kx_normout_ShiftMarkers(MarkerT *markers, TAMR_U32 count, TAMR_S32 w, TAMR_S32 e);
// Carries O1 (markers restored, '~' removed) back into the database: new
// text, case-gender tags, joins, word and marker positions. *change is the
// total change of the text length.
TAMR_ERROR tts_kx_normout_Realign(NormoutSentence *s, NormoutText *o1, TAMR_S32 *change);

#endif
