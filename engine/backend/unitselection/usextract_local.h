// Pieces shared by the files of the sentence feature extractor: bounded
// access to the layers, the state of one sentence walk with its running
// features, and the reads of the linguistic database.
#ifndef KX_BACKEND_UNITSELECTION_USEXTRACT_LOCAL_H
#define KX_BACKEND_UNITSELECTION_USEXTRACT_LOCAL_H

#include "backend/unitselection/usextract.h"

// Layers of a context seen through a write limit: reads and writes outside
// [0, limit) do nothing (reads give 0), so no rule reaches past the
// positions that were reserved.
struct UsLayers {
  UsFeatureContext *c = nullptr;
  TAMR_S32 limit = 0;

  bool Has(unsigned f) const { return tts_kx_usextract_Has(c, f); }
  bool In(TAMR_S32 i) const { return i >= 0 && i < limit; }
  TAMR_U32 Get(unsigned f, TAMR_S32 i) const {
    if (!In(i) || f >= US_FEATURE_COUNT) return 0;
    if (c->apu8Layers[f] != nullptr) return c->apu8Layers[f][i];
    if (c->apu16Layers[f] != nullptr) return c->apu16Layers[f][i];
    return 0;
  }
  void Set(unsigned f, TAMR_S32 i, TAMR_U32 v) {
    if (!In(i) || f >= US_FEATURE_COUNT) return;
    if (c->apu8Layers[f] != nullptr) {
      c->apu8Layers[f][i] = (uint8_t)v;
    } else if (c->apu16Layers[f] != nullptr) {
      c->apu16Layers[f][i] = (TAMR_U16)v;
    }
  }
  // Over the positions from..to, both included.
  void Fill(unsigned f, TAMR_S32 from, TAMR_S32 to, TAMR_U32 v) {
    if (!Has(f)) return;
    for (TAMR_S32 i = from; i <= to; ++i) Set(f, i, v);
  }
  void AtLeast(unsigned f, TAMR_S32 from, TAMR_S32 to, TAMR_U32 v) {
    if (!Has(f)) return;
    for (TAMR_S32 i = from; i <= to; ++i)
      if (Get(f, i) < v) Set(f, i, v);
  }
  void AtMost(unsigned f, TAMR_S32 from, TAMR_S32 to, TAMR_U32 v) {
    if (!Has(f)) return;
    for (TAMR_S32 i = from; i <= to; ++i)
      if (Get(f, i) > v) Set(f, i, v);
  }
  bool Pause(TAMR_S32 i) const { return Get(US_F_PHONEME, i) == US_PAUSE; }
  TAMR_S32 *Units(TAMR_S32 i) const {
    return In(i) && c->ps32Units != nullptr ? c->ps32Units + (size_t)i * c->u32UnitsPerPhoneme : nullptr;
  }
  void SetUnits(TAMR_S32 i, TAMR_S32 value) {
    if (TAMR_S32 *u = Units(i))
      for (TAMR_U32 k = 0; k < c->u32UnitsPerPhoneme; ++k) u[k] = value;
  }
};

// The running features, in their order, with their start values.
constexpr unsigned US_RUNNING_COUNT = 30;
struct UsRunningFeature {
  uint8_t feature;
  uint8_t start;
};
extern const UsRunningFeature curFeatTable[US_RUNNING_COUNT + 1];  // ends with id 196

constexpr TAMR_U32 US_TRACE_SIZE = 500;

// A phonetic prompt: a stretch of prompt words whose recording is known.
struct UsPrompt {
  bool running;
  bool mismatched;  // comparison has stopped
  bool unmatched;   // its units are freed when it ends
  bool firstFree;   // the first unit of the first matched phoneme stays free
  bool matchedOne;
  TAMR_U32 passOver;  // word phonemes still placed without prescription
  TAMR_S32 firstPos;
  const char *phon;  // prompt phonetics (LD_W_SPTCHK), in the database
  TAMR_U32 phonLen;
  TAMR_U32 cursor;   // byte index of the next valid phoneme to compare
  const uint8_t *ids;  // u32 unit ids (LD_W_SGT), in the database
  TAMR_U32 idCount;
  TAMR_U32 idCursor;
};

// One sentence walk.
struct UsWalk {
  RsrcRecord *rsrc;
  const ModInfo *caller;
  KxLog *log;
  const iLingDB *ld;
  KX_HSAFE hDb;
  UsFeatureContext *c;
  const UselVoice *v;
  UsLayers L;
  TAMR_S32 reserved;
  TAMR_U32 upp;       // units per phoneme
  bool pauseLengths;  // pause lengths come from INSERT_PAUSE markers
  bool traceOn;       // a trace-tuning subscriber listens
  TAMR_U16 sentence;
  const char *sentText;
  TAMR_U32 sentLen;

  // Running state.
  TAMR_S32 j;  // next position
  uint8_t rv[US_FEATURE_COUNT];
  uint8_t runList[US_RUNNING_COUNT];
  unsigned runCount;
  TAMR_S32 sylStart, wordStart;
  TAMR_S32 phr[5];  // phrase-level starts, levels 1 to 4 (index 0 unused)
  TAMR_S32 lastWeak, lastMiddle, lastStrong, lastStress, firstStress, lastPause;
  bool weakMajor, weakMinor, midMajor, midMinor, strongMajor, strongMinor;
  bool bndShape;
  TAMR_U32 strongMarks;  // strong stress marks since the last pause
  TAMR_U32 pauses;       // inserted pauses
  TAMR_U32 wordSyllables;
  uint8_t initialType;

  // Markers.
  TAMR_U32 nextMarker;  // first marker not yet attached
  int64_t base;         // current position of the sentence's first marker

  // The current word.
  TAMR_U16 word;
  TAMR_U16 previousSilence;  // LD_W_SILDUR of the word before
  TAMR_U32 wordType;
  TAMR_U32 wordPos;
  char *phon;  // its phonetics, in phonBuf
  TAMR_U32 phonLen;
  uint8_t *genericValues;  // one per generic feature
  uint8_t *segSymbol;      // kept segment symbols (first byte each)
  uint8_t *segFlag;
  TAMR_U32 segCount, segCursor, segRoom;

  // Prompts.
  UsPrompt prompt;
  bool promptEndedHere;  // a phonetic prompt ended with the previous word
  bool recRunning;       // a recorded prompt runs
  bool recFollows;       // this recorded prompt starts right after another one
  char *traceText;       // US_TRACE_SIZE bytes each, only with prompt words
  char *tracePhon;

  // Scratch buffers of the walk.
  char *phonBuf;
  TAMR_U32 phonRoom;
  char *nluBuf;
  TAMR_U32 nluRoom;
};

// Reads of the database. A field that is not set gives `fallback` (text:
// null and 0) and success; other failures are returned.
TAMR_ERROR usextract_loc_ReadU32(const UsWalk *w, TAMR_U16 rec, uint8_t field, TAMR_U32 fallback, TAMR_U32 *value);
TAMR_ERROR usextract_loc_ReadU16(const UsWalk *w, TAMR_U16 rec, uint8_t field, TAMR_U16 fallback, TAMR_U16 *value);
// A stored text: its bytes up to its first NUL (or the stored count) and
// the stored count.
TAMR_ERROR usextract_loc_ReadText(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, const char **text,
                                  TAMR_U32 *length, TAMR_U32 *stored);
// Valid phonemes of a transcription: phones of the voice outside tags.
TAMR_U32 usextract_loc_CountValid(const UselVoice *v, const char *text, TAMR_U32 length);
inline bool usextract_loc_IsPhone(const UselVoice *v, uint8_t ch) { return v->au8PhoneMap[ch] != USEL_NO_PHONE; }
bool usextract_loc_HasPresel(const UselVoice *v, unsigned type);
bool usextract_loc_PauseLengths(const UselVoice *v, const ModInfo *caller);

// Sentence end: finishes the walk's last phrase and places the final
// pause at e; fails when the filled count passes the reservation.
TAMR_ERROR usextract_loc_CloseSentence(UsWalk *w, TAMR_S32 e);
// The passes over the filled sentence, in order.
TAMR_ERROR usextract_loc_SentencePasses(UsWalk *w);
// last(layer, e, s, v, limit) of the passes and the phrase event.
void usextract_loc_LastAccent(UsWalk *w, unsigned f, TAMR_S32 e, TAMR_S32 s, TAMR_U32 value, TAMR_U32 limit);
// How many of the markers not yet attached, from the first of them on,
// lie at most at `position` (relative to the sentence's base position).
TAMR_U32 usextract_loc_MarkersUpTo(const UsWalk *w, int64_t position);
// Attaches the next `count` markers to position i (feature 5 counts them)
// and returns the sum of the INSERT_PAUSE arguments among them.
uint64_t usextract_loc_Attach(UsWalk *w, TAMR_S32 i, TAMR_U32 count);
void usextract_loc_Public(const UsWalk *w, TAMR_U32 id, const char *format, ...);
void usextract_loc_Text(const UsWalk *w, TAMR_U32 level, const char *format, ...);
// Finishes a running phonetic prompt.
void usextract_loc_FinishPrompt(UsWalk *w);

#endif
