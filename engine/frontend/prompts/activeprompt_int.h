// Helpers shared by prompt matching and insertion: the sentence's text and
// marker array, phonetic-input ranges, context sets, word records and the
// owner's string list.
#ifndef KX_FRONTEND_PROMPTS_ACTIVEPROMPT_INT_H
#define KX_FRONTEND_PROMPTS_ACTIVEPROMPT_INT_H

#include "frontend/prompts/activeprompt.h"

KxHeap *ap_Heap(const ActivePrompt *p);
KxLog *ap_Log(const ActivePrompt *p);
TAMR_ERROR ap_NoMemory(const ActivePrompt *p);

// 1 when c is a non-zero byte of the (possibly null) set.
int ap_InSet(const char *set, char c);
TAMR_U32 ap_Len(const char *s);
// The system-normalised text up to "%Ä" (or all of it): its length.
TAMR_U32 ap_PatternLength(const char *systemNorm);
// Offset of "%Ä" in the text, -1 when it has none.
TAMR_S32 ap_VarOffset(const char *systemNorm);

// The phonetic-input range of the SET_PHON marker at `index`.
struct ApPhonRange {
  int valid;
  TAMR_U32 begin, end;      // text indices
  TAMR_U32 words, placeholders, extra;
};
ApPhonRange ap_PhonRange(const char *text, const MarkerT *markers, TAMR_U16 count, TAMR_U16 index);
// Removes every SET_PHON marker whose whole range lies in [begin, end).
void ap_RemovePhonMarkers(const char *text, MarkerT *markers, TAMR_U16 *count, TAMR_U32 begin, TAMR_U32 end);

// Inserts `m` before the first marker whose current position is above
// m.curPos (searching from `from`); its reference position is the one of the
// marker before it. 47000 and 0x88e0200a when the array cannot grow.
TAMR_ERROR ap_InsertMarker(const ActivePrompt *p, MarkerT **markers, TAMR_U16 *count, TAMR_U32 from, MarkerT m);
// Grows the text by `n` bytes at index `at` (uninitialised); keeps the NUL.
TAMR_ERROR ap_OpenText(const ActivePrompt *p, char **text, TAMR_U32 at, TAMR_U32 n);
void ap_CloseText(char *text, TAMR_U32 at, TAMR_U32 n);

// "Domain::name" as a heap string kept in the owner's list; null (47000
// logged) when memory is out.
char *ap_PromptId(const ActivePrompt *p);
// The owner's list takes `s` over; false (and `s` freed) when it cannot.
bool ap_KeepString(const ActivePrompt *p, char *s);

// Context sets: bit c for condition c.
constexpr TAMR_U32 ap_Bit(TAMR_U32 c) { return 1u << c; }
struct ApContext {
  TAMR_U32 left, right;
  char prevPunct, nextPunct;
};
// Display form of a condition against its set ("[S] matches ([*] [S])").
void ap_ContextText(TAMR_U32 cond, char cndChar, TAMR_U32 set, int holds, char *out, TAMR_U32 size);

// ---- Word and token records ----
TAMR_U16 ap_FirstRec(const ApLingDb *ld, uint8_t type);
TAMR_U16 ap_NextRec(const ApLingDb *ld, TAMR_U16 id);
TAMR_U32 ap_U32(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U32 none);
TAMR_U16 ap_U16(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U16 none);
// The stored text (not NUL-terminated when its writer left the NUL out:
// *length bounds it); null when the field is not set.
const char *ap_Text(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U32 *length);
int ap_TextIs(const ApLingDb *ld, TAMR_U16 id, uint8_t field, const char *value);
TAMR_ERROR ap_SetU16(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U16 v);
TAMR_ERROR ap_SetU32(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U32 v);
TAMR_ERROR ap_SetText(const ApLingDb *ld, TAMR_U16 id, uint8_t field, const char *v, TAMR_U32 n);
// A new record after `after`, or as the first of its type in the sentence.
TAMR_ERROR ap_CreateAfter(const ApLingDb *ld, uint8_t type, TAMR_U16 after, TAMR_U16 *id);

#endif
