// The Arabic POS parser: an object (not a pipeline component) that tags the
// words of one sentence of 8-bit transliterated Arabic and gives them their
// diacritised spellings. The Arabic sentence parser and the one-word module
// own one each and drive it through these calls: open, fill the service
// handles, per-message configuration from "fecfg", split each sentence into
// words, process them, free the words.
//
// Text positions are byte offsets into the sentence text. A word's `end`
// is the offset just past its last byte (the space after it, or the text
// length for the last word), never beyond the text.
#ifndef KX_FRONTEND_TAGGING_POSPARSER_H
#define KX_FRONTEND_TAGGING_POSPARSER_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/igtree.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/rsrc.h"
#include "platform/zmitmap.h"
#include "streams/marker.h"

struct IFeDepes;

constexpr TAMR_U16 KX_MOD_POSPARSER = 515;
extern const ModInfo tts_kx_modInfoPosParser;  // "POSPARSER", "5.0"

constexpr TAMR_ERROR KX_POSPARSER_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_POSPARSER, 1, KX_ERR_NO_MEMORY);     // 0xa030200a
constexpr TAMR_ERROR KX_POSPARSER_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_POSPARSER, 1, KX_ERR_INVALID_ARG); // 0xa0302007
constexpr TAMR_ERROR KX_POSPARSER_ERR_CONFIG = tts_kx_err_Make(KX_MOD_POSPARSER, 1, KX_ERR_FAILED);           // 0xa0302000

enum : TAMR_U32 {
  KX_POSPARSER_MSG_NO_MEMORY = 68000,
  KX_POSPARSER_MSG_MISSING_KEY = 68002,
  KX_POSPARSER_MSG_COUNT = 68003,
  KX_POSPARSER_MSG_NO_CLASSIFIER = 68005,
};

enum : TAMR_U32 {
  KX_POSPARSER_MODE_DICT_PLUS_NGRAMS = 0,
  KX_POSPARSER_MODE_DICT_ONLY = 1,
  KX_POSPARSER_MODE_NGRAMS_ONLY = 2,
};

// `mwEnd` of a word that starts no dictionary entry.
constexpr TAMR_U16 KX_POSPARSER_NO_ENTRY = 9999;
// Size of `normPunct`.
constexpr TAMR_U32 KX_POSPARSER_NORMPUNCT_SIZE = 128;
// The longest text the parser splits (positions are 16-bit).
constexpr TAMR_U32 KX_POSPARSER_MAX_TEXT = 0xFFFE;

// A post-correction rule; absent strings are null with length 0.
enum : TAMR_U32 { KX_POSPARSER_RULE_ANYWHERE = 0, KX_POSPARSER_RULE_ENDWORD = 1, KX_POSPARSER_RULE_IFNOTFOLLOWEDBY = 2 };
struct PosParserPostCorrRule {
  TAMR_U32 kind;
  char *from;
  TAMR_U16 fromLen;
  char *to;
  TAMR_U16 toLen;
  char *context;
  TAMR_U16 contextLen;
};

// A letter of "XBI" the owner replaced by 'A', or a diacritic it removed
// from the input, with its position in the text the parser sees.
struct PosParserStoredDiacritic {
  TAMR_U16 pos;
  uint8_t ch;
};

// Embedded-character rewrite pair.
struct PosParserEcharPair {
  uint8_t from;
  uint8_t to;
};

struct PosParser {
  RsrcRecord *rsrc;      // borrowed from the owner
  KX_HSAFE hDctLkp;      // set by the owner after open
  const IFeDctLkp *pDctLkp;
  const iLingDB *pLingDB;  // one-word adapter only
  KX_HSAFE hDepes;
  const IFeDepes *pDepes;
  TAMR_U32 mode;
  uint8_t numParts;
  TAMR_U16 numPosDicParts;
  uint8_t nrPartTn;
  uint8_t *ngramLevels;  // numDicts + 1 entries while a message runs
  char **ngramDicts;     // numDicts + 1 entries, each a heap string or null
  uint8_t numDicts;
  uint8_t mwSpan;
  TAMR_U16 mwMaxChars;
  char *smsPunc;
  char *spacedOut;
  char *diacriticList;
  char *puncClass1, *puncClass2, *puncClass3;
  TAMR_U32 mapXBI2A;
  TAMR_U32 oldPuncClass;
  PosParserPostCorrRule *postCorrRules;
  TAMR_U16 numPostCorrRules;
  PosParserEcharPair *echarRewrite;
  TAMR_U16 numEcharRewrite;
  char language[4];
  TAMR_U32 storeDiacritics;
  PosParserStoredDiacritic *storedDiacritics;  // owned by the sentence parser, ordered by position
  TAMR_U16 numStoredDiacritics, maxStoredDiacritics;
  IgtreeModel *oovTree, *knownTree;
  TAMR_U32 posDictActive;
  TAMR_U32 getFv;
  char posDictName[8];
  TAMR_U32 posPredictionOnly;
  zmitmap *posMap;  // opened and closed by the owner
};

struct PosParserCandidate {
  char *pos;
  char *dia;
};

struct PosParserWord {
  TAMR_U32 refPos, refLen;
  TAMR_U16 start, end;
  TAMR_U32 isDiacritized;
  char *dictDia;
  PosParserCandidate *candidates;
  TAMR_U16 numCandidates;
  char *pos;       // a candidate's string, a class label, or a heap copy (posOwned)
  TAMR_U32 posOwned;
  char *possibleTags;
  char *text;
  char *ngramDia;
  TAMR_U16 mwEnd;
  TAMR_U16 phonMarker, phonEndMarker;
  TAMR_U32 isDigit, isPunct, isLatin, isSpell;
  char *normPunct;  // KX_POSPARSER_NORMPUNCT_SIZE bytes or null
};

// ---- object and message ----
TAMR_ERROR tts_kx_posparser_Open(RsrcRecord *rsrc, PosParser **parser);
// Frees the object itself; the owner closes posMap and the classifiers first.
TAMR_ERROR tts_kx_posparser_Close(PosParser *parser);
// `posDictName` = `langcode` + "pos"; a code that does not fit (more than
// four bytes) is refused with KX_POSPARSER_ERR_INVALID_ARG and the name
// emptied.
TAMR_ERROR tts_kx_posparser_SetPosDictName(PosParser *parser, const char *langcode);
TAMR_ERROR tts_kx_posparser_ProcessStart(PosParser *parser);
TAMR_ERROR tts_kx_posparser_ProcessEnd(PosParser *parser);
// Fills the open posMap from "araposmap" ("from|to|" values).
TAMR_ERROR tts_kx_posparser_getPosMap(PosParser *parser);

// ---- character predicates (1 or 0) ----
TAMR_U32 isPuncClass(const PosParser *parser, uint8_t c);
const char *getPunctClassChar(const PosParser *parser, uint8_t c);
TAMR_U32 tts_kx_isMAPPINGXBI2A(const PosParser *parser, uint8_t c);
TAMR_U32 tts_kx_isDiacritic(const PosParser *parser, uint8_t c);
TAMR_U32 tts_kx_isSMSPunc(const PosParser *parser, uint8_t c);
TAMR_U32 tts_kx_isPunc(const PosParser *parser, uint8_t c);
TAMR_U32 tts_kx_isDigit(uint8_t c);

// ---- growable string and embedded characters ----
// When *cap < need: *cap = need + step and *buf is reallocated to *cap + 1
// bytes (contents kept).
TAMR_ERROR tts_kx_posparserGrowStr(PosParser *parser, char **buf, TAMR_U32 need, TAMR_U32 *cap, TAMR_U32 step);
TAMR_ERROR tts_kx_posparser_applyEmbeddedRules(PosParser *parser, PosParserWord *words, TAMR_U32 nWords, char *text,
                                               TAMR_U32 textLen);
// Reverses the rewrite on the inner bytes of a zero-terminated string.
void posparser_undoEmbeddedRules(const PosParserEcharPair *pairs, TAMR_U16 numPairs, char *string);

// ---- sentence words and markers ----
// A new word array (at least nMarkers + 1 records, a zeroed one after the
// last word); the caller frees it with tts_kx_posparser_FreeWords, also
// after a failure that handed one out.
TAMR_ERROR tts_kx_posparser_ExtractWords(PosParser *parser, const MarkerT *markers, TAMR_U32 nMarkers, const char *text,
                                         TAMR_U32 textLen, PosParserWord **words, TAMR_U32 *nWords);
TAMR_ERROR tts_kx_posparser_FreeWords(PosParser *parser, PosParserWord *words, TAMR_U32 nWords);
TAMR_U32 tts_kx_inSMSMode(TAMR_U32 pos, const MarkerT *markers, TAMR_U32 nMarkers);
TAMR_U32 tts_kx_isSpecialWord(const PosParserWord *words, TAMR_U32 index);
// The array must have room for one more record.
TAMR_ERROR tts_kx_posPInsertTOKMarker(MarkerT *markers, TAMR_U32 *nMarkers, const MarkerT *marker);
// *markers is a heap block of the parser's heap; it grows by one record.
TAMR_ERROR tts_kx_posparserInsertWordMarker(PosParser *parser, MarkerT **markers, TAMR_U32 *nMarkers, TAMR_U32 pos,
                                            TAMR_U32 shift, const char *text, TAMR_U32 *index);

// ---- sentence processing ----
// Runs the stages over the words; *text and *markers are heap blocks of
// the parser's heap that may be replaced.
TAMR_ERROR tts_kx_posparser_Process(PosParser *parser, KX_HSAFE hLingDB, PosParserWord *words, TAMR_U32 nWords,
                                    TAMR_U32 isolated, TAMR_U16 sentenceRec, char **text, MarkerT **markers,
                                    TAMR_U32 *nMarkers);
// The dictionary stage alone; `work` holds mwMaxChars + 1 bytes.
TAMR_ERROR tts_kx_posparser_DictionaryStage(PosParser *parser, PosParserWord *words, TAMR_U32 nWords,
                                            TAMR_U32 isolated, const char *text, char *work);
TAMR_ERROR tts_kx_posparser_GetPOSAndDiacritics(PosParser *parser, TAMR_U32 partial, const char *text,
                                                PosParserWord *words, const char *span, TAMR_U32 wordIndex,
                                                TAMR_U32 extraWords, char **values, TAMR_U16 numValues,
                                                uint8_t separator, TAMR_U32 *found);
// *numValues becomes the index of the value with the highest priority.
void tts_kx_posparser_GetHighestPriority(char **values, TAMR_U16 *numValues, uint8_t separator);
// *merged is a new heap string of the caller when *ok is 1, else null.
TAMR_ERROR posparser_isReconcilable(PosParser *parser, const char *text, const char *dictSpelling, TAMR_U32 start,
                                    TAMR_U32 end, TAMR_U32 *ok, char **merged);
TAMR_ERROR posparser_GrowAndInsert(PosParser *parser, char **buffer, TAMR_U32 count, TAMR_U32 replaced,
                                   TAMR_U32 writeAt, TAMR_U32 insertAt, TAMR_U32 firstStored, TAMR_U32 *length,
                                   TAMR_U32 *capacity);

// Later stages' helpers that the dictionary stage calls.
TAMR_ERROR posparser_PostProcess(PosParser *parser, char **spelling);
TAMR_ERROR tts_kx_posparser_ExtractPunctuation(PosParser *parser, const char *text, char **leading,
                                               TAMR_U32 *leadingLength, char **trailing, TAMR_U32 *trailingLength);

// Internal: public 68000 and KX_POSPARSER_ERR_NO_MEMORY.
TAMR_ERROR posparser_loc_NoMemory(const PosParser *parser);

#endif
