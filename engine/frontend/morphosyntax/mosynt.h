// The morpho-syntax entry points of the other front-end components: word
// analysis with its readings, the W&Z+ mapping, sentence analysis (terminal
// edges, parse, chosen categories and the syntax-tree text), accent
// phrasing over a stored syntax-tree text, and sentence phonology. The
// knowledge bases are borrowed; every descriptor belongs to its caller (a
// zero-filled block before Start) and must be finished after Start, also
// when a call in between failed. Output buffers receive at most size - 1
// characters and a terminator. A null descriptor makes a call succeed
// without doing anything.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNT_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNT_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/morphosyntax/kbaux.h"
#include "frontend/morphosyntax/kblex.h"
#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntdata.h"
#include "frontend/morphosyntax/mosyntgram.h"
#include "frontend/morphosyntax/mosyntkbaccphr.h"
#include "frontend/morphosyntax/mosyntkbfst.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "frontend/morphosyntax/mosyntsentana.h"
#include "frontend/morphosyntax/mosyntsentpho.h"
#include "kx_tts.h"

// Work area of the pronunciation component: four strings and a tail.
constexpr TAMR_U32 KX_MOSYNT_WS_STRING = 5000;
struct MosyntWS {
  char text[4][KX_MOSYNT_WS_STRING];
  uint8_t tail[16];
};

constexpr TAMR_U32 KX_MOSYNT_PHON_CACHE = 1000;  // 999 characters and the terminator

struct MosyntWordAnaDesc {
  KbSymTab *symtab;
  TAMR_S32 fullCount;
  const KbLex *full;  // may be null: no full-form lexicon
  TAMR_S32 morphCount;
  const KbLex *morph;
  const KbLex *sub;
  const WGram *wgram;
  const FstSeq *seq0;  // analysis
  TAMR_S32 seq0Count;
  const FstSeq *seq1;  // word phonology, its last transducer the W&Z+ mapping
  TAMR_S32 seq1Count;
  OutItem *items;   // the reading list; the first item covers the whole word
  Reading *cursor;  // the next reading to hand out (within the first item)
  char cacheIn[KX_MOSYNT_PHON_CACHE];
  char cacheOut[KX_MOSYNT_PHON_CACHE];
};

struct MosyntSentAnaDesc {
  KbSymTab *symtab;
  const SGram *sgram;
  SentParseDesc *parse;
  SyntNode *tree;  // the optimal tree once parsed
};

struct MosyntAccPhrDesc {
  KbSymTab *symtab;
  const AccPhrKB *kb;  // null: the syntax-driven method
  TAMR_S32 phrPar;     // "mosynt_phrpar"
  TAMR_S32 defaultDomain;
  SentTermData *termData;
};

// ---- word analysis and W&Z+ mapping ----
void tts_kx_mosynt_ResetMosyntWS(MosyntContext *context, MosyntWS *ws);
// `fst` null: both sequences empty (no rules, no mapping).
TAMR_ERROR tts_kx_mosynt_StartWordAnalysis(MosyntContext *context, KbSymTab *symtab, const KbLex *fullLex,
                                           const KbLex *morphLex, const KbLex *subLex, const WGram *wgram,
                                           const FstSeqs *fst, MosyntWordAnaDesc *desc);
// The word is lower-cased (at most 4999 bytes). *found is 0 or 1; *lowestCost
// the cheapest reading covering the whole word (0 when none).
TAMR_ERROR tts_kx_mosynt_WordAnalysis(MosyntContext *context, MosyntWordAnaDesc *desc, const char *word,
                                      TAMR_U32 fullForm, TAMR_U32 morphSeq, TAMR_U32 subSeq, TAMR_U32 *found,
                                      TAMR_S32 *lowestCost);
// *ok 0 and empty buffers when every reading was handed out. With `wrap`
// the phonemic string is enclosed in two "\u25c4" marks, which stay when the
// buffer is short (the string part is cut).
TAMR_ERROR tts_kx_mosynt_GetReading(MosyntContext *context, MosyntWordAnaDesc *desc, TAMR_U32 wrap, TAMR_U32 *ok,
                                    char *cons, TAMR_U32 consSize, char *phon, TAMR_U32 phonSize, TAMR_S32 *cost);
// To the first reading of strictly lowest cost from the cursor on.
TAMR_ERROR tts_kx_mosynt_SkipToFirstOptimalReading(MosyntContext *context, MosyntWordAnaDesc *desc);
TAMR_ERROR tts_kx_mosynt_FinishWordAnalysis(MosyntContext *context, MosyntWordAnaDesc *desc);
// A text that begins with "[KLOV]" is already mapped and only loses the
// mark; any other goes through the mapping. Input and output may overlap.
TAMR_ERROR tts_kx_mosynt_WZPlusMapping(MosyntContext *context, KbSymTab *symtab, const FstSeqs *fst,
                                       const char *input, char *output, TAMR_U32 size);
// "12\7" -> the two constituent names joined by "\"; names that no longer
// fit are dropped.
TAMR_ERROR tts_kx_mosynt_NumPOSListToPOSList(MosyntContext *context, KbSymTab *symtab, const char *ids,
                                             char *output, TAMR_U32 size);

// ---- sentence analysis ----
// The edge limit is "mosynt_maxvertexedges" (negative: 200).
TAMR_ERROR tts_kx_mosynt_StartSentenceAnalysis(MosyntContext *context, KX_HSAFE hDct, const IFeDctLkp *dct,
                                               KbSymTab *symtab, const SGram *sgram, MosyntSentAnaDesc *desc);
// One terminal edge over [start, end) per "\"-separated alternative (an
// empty text: "MosyntDummyConsFeat"); an unknown constituent is reported by
// a line and left out. The texts are borrowed until Finish.
TAMR_ERROR tts_kx_mosynt_InsertTerminals(MosyntContext *context, MosyntSentAnaDesc *desc, TAMR_U32 start,
                                         TAMR_U32 end, const char *consFeat, TAMR_S32 cost, TAMR_U16 wordId,
                                         const char *sentence, const char *phon);
TAMR_ERROR tts_kx_mosynt_ParseSentence(MosyntContext *context, MosyntSentAnaDesc *desc);
TAMR_ERROR tts_kx_mosynt_GetTerminalInfoById(MosyntContext *context, MosyntSentAnaDesc *desc, TAMR_U16 wordId,
                                             TAMR_U32 *found, char *buffer, TAMR_U32 size);
TAMR_ERROR tts_kx_mosynt_SyntTreeToString(MosyntContext *context, MosyntSentAnaDesc *desc, char *buffer,
                                          TAMR_U32 size);
TAMR_ERROR tts_kx_mosynt_FinishSentenceAnalysis(MosyntContext *context, MosyntSentAnaDesc *desc);
// Trailing characters are reported by a line; the tree read so far is kept.
TAMR_ERROR tts_kx_mosynt_StringToSyntTree(MosyntContext *context, KbSymTab *symtab, const char *text,
                                          SyntNode **tree);

// ---- accent phrasing ----
TAMR_ERROR tts_kx_mosynt_StartAccentPhrasing(MosyntContext *context, KX_HSAFE hDct, const IFeDctLkp *dct,
                                             KbSymTab *symtab, const AccPhrKB *kb, MosyntAccPhrDesc *desc);
// A phone string that does not parse leaves the word out, silently.
TAMR_ERROR tts_kx_mosynt_InsertAccPhrTermWord(MosyntContext *context, MosyntAccPhrDesc *desc, TAMR_U32 wordIndex,
                                              TAMR_U32 endPos, TAMR_U16 wordId, const char *phon);
bool tts_kx_mosynt_IsPunctChar(MosyntContext *context, const MosyntAccPhrDesc *desc, char c);
TAMR_ERROR tts_kx_mosynt_InsertAccPhrPunct(MosyntContext *context, MosyntAccPhrDesc *desc, TAMR_U32 wordIndex,
                                           char c);
TAMR_ERROR tts_kx_mosynt_DoAccentPhrasing(MosyntContext *context, MosyntAccPhrDesc *desc, const char *syntax);
// Accent level 1 or 2: 2; level 3: 1; otherwise (or no word) 0.
TAMR_ERROR tts_kx_mosynt_GetWordProminence(MosyntContext *context, MosyntAccPhrDesc *desc, TAMR_U32 wordIndex,
                                           TAMR_U16 *prominence);
// Strength 0 and an empty name unless a boundary of strength 0 or more
// stands at the index; the name is the simplified phrase type.
TAMR_ERROR tts_kx_mosynt_GetPhraseInfo(MosyntContext *context, MosyntAccPhrDesc *desc, TAMR_U32 wordIndex,
                                       TAMR_U16 *strength, char *buffer, TAMR_U32 size);
TAMR_ERROR tts_kx_mosynt_FinishAccentPhrasing(MosyntContext *context, MosyntAccPhrDesc *desc);

#endif
