// What the passes of the prosodic-word component share: the sentence being
// processed and the record helpers.
#ifndef KX_FRONTEND_PROSODY_FE_PW_LOCAL_H
#define KX_FRONTEND_PROSODY_FE_PW_LOCAL_H

#include "frontend/prosody/fe_pw.h"
#include "platform/log.h"
#include "streams/marker.h"

// One sentence inside Process; everything it points at is freed (or, for
// the text and markers, borrowed from the database) before Process returns.
struct PwSentence {
  FePwObject *o;
  RsrcRecord *rsrc;
  const iLingDB *ld;
  KX_HSAFE hDb;
  TAMR_U16 sentence;
  char *text;             // LD_SE_TEXT in place ('-' is written over separators)
  TAMR_U32 textLength;    // bytes without the NUL
  const MarkerT *markers;  // LD_SE_MARKERS in place
  TAMR_U16 markerCount;
  PromptSpans spans;
  PwWordInfo *words;
  TAMR_U16 wordCount;
  TAMR_U32 *separators;
  TAMR_U32 separatorCount;
  ProsodicWord *pws;
  TAMR_U16 pwCount;
  bool tracing;
};

// The fields of a word record that the walks look at.
struct PwRec {
  TAMR_U16 id;
  TAMR_U32 type;
  TAMR_U16 from, to;
};

template <class... A>
void tts_kx_fe_pw_Trace(const PwSentence &s, const char *format, A... args) {
  if (s.tracing) tts_kx_log_OutText(s.rsrc->pLog, &tts_kx_modInfoFePw, 5, 0, format, args...);
}

TAMR_ERROR tts_kx_fe_pw_NoMemory(const RsrcRecord *rsrc);

bool tts_kx_fe_pw_IsLexical(TAMR_U32 type);
TAMR_ERROR tts_kx_fe_pw_ReadRec(const PwSentence &s, TAMR_U16 id, PwRec *rec);
// A text field in place ("" when absent); *present says whether it is set.
TAMR_ERROR tts_kx_fe_pw_Text(const PwSentence &s, TAMR_U16 id, uint8_t field, const char **text,
                             bool *present = nullptr);
TAMR_ERROR tts_kx_fe_pw_WriteText(const PwSentence &s, TAMR_U16 id, uint8_t field, const char *text);

// The walk over the lexical words that the adjacency rule takes: `*prevEnd`
// starts at 0 for every walk.
bool tts_kx_fe_pw_Adjacent(const PwRec &rec, TAMR_U32 *prevEnd);

// Walks the word records of the sentence: `step` gets each record with its
// fields and whether the adjacency rule takes it; `next` is read first, so
// the step may delete the record.
template <class F>
TAMR_ERROR tts_kx_fe_pw_Walk(const PwSentence &s, F step) {
  TAMR_U16 id = 0;
  TAMR_ERROR e = s.ld->LD_enquireChild(s.hDb, LD_WORD_REC, s.sentence, &id);
  TAMR_U32 prevEnd = 0;
  while (e == 0 && id != 0) {
    TAMR_U16 next = 0;
    PwRec rec{};
    if ((e = s.ld->LD_nextInSent(s.hDb, id, &next)) != 0) break;
    if ((e = tts_kx_fe_pw_ReadRec(s, id, &rec)) != 0) break;
    const bool taken = tts_kx_fe_pw_Adjacent(rec, &prevEnd);
    if ((e = step(rec, taken)) != 0) break;
    id = next;
  }
  return e;
}

// Whether glue between the words a and b is forbidden: either lies in a
// prompt, or a separating marker stands between the start of a and the end
// of b.
TAMR_ERROR tts_kx_fe_pw_GlueForbidden(const PwSentence &s, const PwRec &a, const PwRec &b, bool *forbidden);
bool tts_kx_fe_pw_IsSeparatorMarker(TAMR_U32 type);
// Whether one of the separator positions equals `pos`.
bool tts_kx_fe_pw_SeparatorAt(const PwSentence &s, TAMR_U32 pos);

// The passes after the rule graph, in their order.
TAMR_ERROR tts_kx_fe_pw_GroupCsc(PwSentence &s);
TAMR_ERROR tts_kx_fe_pw_SplitGlue(PwSentence &s);
TAMR_ERROR tts_kx_fe_pw_WriteBack(PwSentence &s);
TAMR_ERROR tts_kx_fe_pw_MergeAuxiliary(PwSentence &s);

#endif
