// The object record of "fe/fe_phrasing" and the passes its source files
// share: phrasing.cpp (life cycle, method choice, the sentence call) and
// phrasing_sildur.cpp (silence durations and phrase records).
#ifndef KX_FRONTEND_PROSODY_PHRASING_LOCAL_H
#define KX_FRONTEND_PROSODY_PHRASING_LOCAL_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/morphosyntax/mosynt.h"
#include "frontend/prosody/crf_phrasing.h"
#include "frontend/prosody/pandp_sentence.h"
#include "frontend/prosody/phrasing.h"
#include "frontend/rules/depes.h"
#include "platform/rsrc.h"
#include "platform/zmitmap.h"
#include "streams/marker.h"

// Registry names held by the record (bits of PhrasingObject::held).
enum : TAMR_U32 {
  PHRASING_HELD_LINGDB = 1,
  PHRASING_HELD_DEPES = 2,
  PHRASING_HELD_DCTLKP = 4,
};

// One per engine instance. The three services are borrowed from the
// object registry (one reference each, released at close); the call
// context and the symbol table are owned.
struct PhrasingObject {
  RsrcRecord *rsrc;
  KX_HRESOURCE hOwner;
  MosyntContext *context;  // zeroed, holds the owner handle
  TAMR_U32 held;
  const iLingDB *ld;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const IFeDctLkp *dct;
  KX_HSAFE hDct;
  TAMR_U32 useCrf;     // "statbnd_include"
  TAMR_U32 useMosynt;  // "mosynt_usemosynt"
  TAMR_U32 usePandP;   // PandP rules found and read into pandp.rules
  PandPData pandp;     // the rule set (owned) and the per-sentence record
  CrfPhrasingModel crf;  // with useCrf: the labeller, simple rules and style table (owned)
  TAMR_U32 useNluPosMap;  // "nluposmap"
  zmitmap *nluPosMap;     // source tag to target tag; null without entries
  KbSymTab *symTab;    // loaded only with useMosynt, else null
  AccPhrKB *accPhrKb;  // likewise
  // The DEPES method's orthography and part-of-speech layers, held only
  // during one sentence.
  char *depesL1;
  char *depesL2;
};

// The sentence as the passes see it: text and markers are read in place
// (the passes never rewrite them, so the pointers stay valid).
struct PhrasingSentence {
  PhrasingObject *o;
  KX_HSAFE hDb;
  TAMR_U16 sentence;   // the sentence record
  TAMR_U16 first;      // its first word record (0: none)
  const char *text;    // null unless the text is set and at least 2 bytes long
  TAMR_U32 textLen;
  const MarkerT *markers;
  TAMR_U32 markerCount;
};

TAMR_ERROR phrasing_loc_NoMemory(const PhrasingObject *o);

// The phrasing methods in the order they are tried.
enum PhrasingMethod : TAMR_U32 {
  PHRASING_METHOD_PANDP = 0,
  PHRASING_METHOD_CRF = 1,
  PHRASING_METHOD_DEPES = 2,
  PHRASING_METHOD_MOSYNT = 3,
};
// The method a sentence goes to; `compound` is the "usecompound" switch.
PhrasingMethod phrasing_loc_Method(const PhrasingObject *o, bool compound);
// Reads the sentence record, its first word, text and markers.
TAMR_ERROR phrasing_loc_ReadSentence(PhrasingObject *o, KX_HSAFE hDb, PhrasingSentence *s);

// ---- the phrasing methods; each sets *result to KX_RESULTS_FULL ----
// DEPES grammars over the normalisation regions, then the phrase records
// from the word silences.
TAMR_ERROR fe_phrasing_Process_Depes(PhrasingObject *o, KX_HSAFE hDb, TAMR_U32 *result);

// The morpho-syntactic accent phrasing with the word edits its phone
// strings ask for ("{DEL}", "{LPC}" and its relatives, "{SEP" digit "}").
TAMR_ERROR tts_kx_fe_phrasing_Process_Mosynt(PhrasingObject *o, KX_HSAFE hDb, TAMR_U32 *result);
// Every "{SEP" split of the sentence, recorded in the edit mask (one byte
// per text byte, 'i' inserts a blank before it); *splits counts them.
TAMR_ERROR fe_phrasing_mosynt_SplitWords(PhrasingSentence *s, char *mask, TAMR_U32 *splits);
// The edit mask applied to the sentence text, the markers (in place) and
// the word positions; a word left without text is deleted. The new text's
// length is the one the mask gives (`newLen` is what the caller expects).
TAMR_ERROR fe_phrasing_mosynt_AdjustSentenceAndMarkers(PhrasingSentence *s, TAMR_U32 oldLen, TAMR_U32 newLen,
                                                       const char *mask);

// PandP: whether a rule file exists for the language and voice, then its
// PCRE handle and rules (usePandP stays 0 when loading fails).
TAMR_ERROR phrasing_loc_UsePandP(PhrasingObject *o, TAMR_U32 *found);
TAMR_ERROR phrasing_loc_LoadPandP(PhrasingObject *o);
void phrasing_loc_FreePandP(PhrasingObject *o);
// The PandP sentence: built, structured, given prominence and written
// back. *written becomes 1 once the database was changed.
TAMR_ERROR tts_kx_fe_phrasing_Process_PandP(PhrasingObject *o, KX_HSAFE hDb, TAMR_U32 *result,
                                            TAMR_U32 *written = nullptr);
// CRF: "statbnd_include" "CRF" or "crf". Its driver splits the words that
// ask for it ("{SEP" digit "}").
TAMR_ERROR phrasing_loc_IncludeCrf(const PhrasingObject *o, TAMR_U32 *use);
TAMR_ERROR tts_kx_fe_phrasing_Process_CRFPhrasing(PhrasingObject *o, KX_HSAFE hDb, TAMR_U32 *result);
// The NLU part-of-speech map: the switch "nluposmap" and, when on, the
// entries "nluposmap0" .. "nluposmap<N-1>" ("nluposmapcounter" N), each
// "source|source...<separator>target".
TAMR_ERROR phrasing_loc_OpenNluPosMap(PhrasingObject *o);
void phrasing_loc_CloseNluPosMap(PhrasingObject *o);
// After a method: a real word's part of speech from its NLU "POS" value
// (mapped, else its first character) or, with an empty NLU string, the
// first character of its own; a tag of one character stays.
TAMR_ERROR hlp_setNLUPOSMappings(PhrasingSentence *s);

// WORD_DCT, WORD_CROSSTOKEN and WORD_USER: the words the passes count.
bool phrasing_loc_IsRealWord(TAMR_U32 type);

// ---- lingdb access shared by the passes and the methods ----
// A number field; an unset one reads 0.
TAMR_ERROR phrasing_loc_ReadType(const PhrasingSentence *s, TAMR_U16 rec, TAMR_U32 *type);
TAMR_ERROR phrasing_loc_ReadU16(const PhrasingSentence *s, TAMR_U16 rec, uint8_t field, TAMR_U16 *value);
TAMR_ERROR phrasing_loc_WriteU16(const PhrasingSentence *s, TAMR_U16 rec, uint8_t field, TAMR_U16 value);
TAMR_ERROR phrasing_loc_WriteText(const PhrasingSentence *s, TAMR_U16 rec, uint8_t field, const char *text);
// A text field in place with its length (bounded by the stored bytes);
// null and 0 when unset.
TAMR_ERROR phrasing_loc_ReadText(const PhrasingSentence *s, TAMR_U16 rec, uint8_t field, const char **text,
                                 TAMR_U32 *length);
bool phrasing_loc_TextIs(const char *text, TAMR_U32 length, const char *name);
TAMR_ERROR phrasing_loc_Span(const PhrasingSentence *s, TAMR_U16 rec, TAMR_U16 *from, TAMR_U16 *to);
// SILDUR `silence` and SILTYPE "external".
TAMR_ERROR phrasing_loc_SetExternal(const PhrasingSentence *s, TAMR_U16 word, TAMR_U16 silence);
bool phrasing_loc_IsSpell(const char *domain);
// Position of marker i relative to the first marker.
TAMR_U32 phrasing_loc_RelPos(const PhrasingSentence *s, TAMR_U32 i);
// The INSERT_PAUSE markers before the word [from, to]: every marker from
// *index on whose position is below to - 1 (below to for a word of one
// character) is consumed; the pauses among them are summed in 16 bits.
TAMR_U16 phrasing_loc_ConsumePauses(const PhrasingSentence *s, TAMR_U32 *index, TAMR_U16 from, TAMR_U16 to);
// `length` bytes of `text`, cut to size - 1, terminated.
void phrasing_loc_Copy(char *out, TAMR_U32 size, const char *text, TAMR_U32 length);

// ---- silence durations and phrase records ----
// Each pass works on the current sentence and does nothing unless its text
// is set and at least two bytes long; the first lingdb failure ends it.

// A silence already present (LD_W_SILDUR not 0) becomes "external".
TAMR_ERROR hlp_MarkSildursExternal(PhrasingSentence *s);
// Pauses of INSERT_PAUSE markers and at the edges and commas of spelled
// text, written "external" to the word before.
TAMR_ERROR hlp_SetExternalSildurs(PhrasingSentence *s);
// The final silence of every word: kept when external (or, with
// keepInternal, when not 0), the domain pause where a phrase of priority
// 0 or 1 starts, else 0; the last word ends with 0.
TAMR_ERROR hlp_SetInternalSildurs(PhrasingSentence *s, bool keepInternal);
// Phrase records from the word silences: one before the first word, one
// before every word after a silence (a non-external silence below 30 ms
// is erased and gives a boundary without pause); the last is typed "T",
// or "Y" for a question.
TAMR_ERROR hlp_InsertWordPhraseBoundaries(PhrasingSentence *s);
// Every field set on word `from` copied to word `to`. With CRF phrasing a
// silence moves: `from` keeps none and gets PRIORITY 3.
TAMR_ERROR phrasing_loc_CopyWordRec(PhrasingSentence *s, TAMR_U16 from, TAMR_U16 to);
// A phrase record before `word`: FROMPOS from, TOPOS to, TNTAG "P",
// PRIORITY and SILDUR as given; *phrase is the new record.
TAMR_ERROR hlp_InsertWordPhrase(PhrasingSentence *s, TAMR_U16 word, TAMR_U16 from, TAMR_U16 to, TAMR_U16 priority,
                                TAMR_U16 silence, TAMR_U16 *phrase);
// After a rule-based phrasing: a pause marker inside a phrase splits it at
// the word it stands before.
TAMR_ERROR hlp_SplitPhrasesAtPauseMarkers(PhrasingSentence *s);

// Helpers. *silence is 0 for word 0 or an unset field.
TAMR_ERROR hlp_ReadSildur(PhrasingSentence *s, TAMR_U16 word, TAMR_U16 *silence, bool *external);
// The argument of the last SET_TN marker at or before `pos` (relative to
// the first marker), or "normal"; cut to size - 1 bytes.
void hlp_GetLastTnMarkerUpToPos(const PhrasingSentence *s, TAMR_U32 pos, char *domain, TAMR_U32 size);
// "tnpausedur" + domain when set and not 0 (*found = true), else 100 for a
// spelled domain and 200 for any other; 0 for a domain of 245 bytes or more.
TAMR_U32 hlp_GetDomainPauseDur(const PhrasingSentence *s, const char *domain, bool *found);

// Size of a domain name with its terminator.
constexpr TAMR_U32 PHRASING_DOMAIN_SIZE = 129;
// The scan state of hlp_UpdateDomain over one pass.
struct PhrasingDomainScan {
  TAMR_U16 lastTn;    // last WORD_USER_TN word met (0: scan from the first word)
  bool noneAhead;     // a scan from lastTn met no WORD_USER_TN word
};
// The domain of a word spanning [from, to]: the tag of the WORD_USER_TN
// word that spans it ("phon" read through the SET_TN markers), else
// "normal". *spanning is that word (0 when none).
TAMR_ERROR hlp_UpdateDomain(PhrasingSentence *s, PhrasingDomainScan *scan, TAMR_U16 from, TAMR_U16 to,
                            char *domain, TAMR_U16 *spanning);

#endif
