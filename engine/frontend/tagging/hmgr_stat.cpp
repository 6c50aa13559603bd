// Statistical homograph disambiguation of one sentence: the words and
// their readings from the linguistic database, the choice of one reading
// per word (special words, then character by character with the models,
// then the POI filters), and the write-back with the POI decision between
// a long word and the words it covers.
#include "frontend/tagging/hmgr.h"
#include "frontend/tagging/tagcfg.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/nlu.h"
#include "platform/utf8.h"
#include "streams/marker.h"

namespace {

constexpr TAMR_U16 kFirstWords = 50;
constexpr TAMR_U16 kWordStep = 20;
constexpr TAMR_U16 kReadingStep = 4;
// Size of the label buffer of tts_kx_hlp_disamCharByChar; hlp_SetResult cuts longer labels to 1023
// bytes.
constexpr TAMR_U32 kResultRoom = 1024;
// Written over the phon of a record that lost, and recognised by hlp_DeleteMarked in a second
// walk.
constexpr char kDeleted[] = "DELETED";

TAMR_ERROR hlp_NoMemory(RsrcRecord *rsrc, TAMR_U32 message = KX_HMOGRPH_MSG_STAT_NO_MEMORY) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFeHmogrph, message, nullptr);
  return KX_HMOGRPH_ERR_NO_MEMORY;
}

template <class... A>
void hlp_Trace(RsrcRecord *rsrc, TAMR_U32 level, const char *format, A... args) {
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFeHmogrph, level, 0, format, args...);
}

bool hlp_Eq(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a, b) == 0; }
bool hlp_Has(const char *text, const char *part) { return tts_kx_cstdlib_strstr(text, part) != nullptr; }

char *hlp_DupN(RsrcRecord *rsrc, const char *s, size_t n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}
char *hlp_Dup(RsrcRecord *rsrc, const char *s) { return hlp_DupN(rsrc, s, tts_kx_cstdlib_strlen(s)); }

// "[KLOV]" phons are compared without their first six bytes.
const char *hlp_Phon(const char *phon) {
  return hlp_Has(phon, "[KLOV]") && tts_kx_cstdlib_strlen(phon) >= 6 ? phon + 6 : phon;
}

bool hlp_IsWord(TAMR_U32 type) { return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER; }

// ---- Reading the database ----

// A byte-string field that must have been written; the copy is terminated
// at its count. `empty` stands in for a field that holds no text.
TAMR_ERROR hlp_ReadString(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, char *out, TAMR_U32 size,
                          const char *empty) {
  void *data = nullptr;
  TAMR_U16 count = 0;
  const TAMR_ERROR e = ld->LD_readDirectField(hDb, rec, field, &data, &count);
  if (e != 0) return e;
  TAMR_U32 n = 0;
  const char *bytes = static_cast<const char *>(data);
  // Stops at the stored count, at a 0 byte or when the buffer is full, whichever comes first. A
  // buffer of 16 bytes thus takes at most 15 and the terminator. A null pointer reads as empty
  // text.
  while (bytes != nullptr && n < count && n + 1 < size && bytes[n] != 0) {
    out[n] = bytes[n];
    ++n;
  }
  out[n] = 0;
  if (n == 0 && empty != nullptr) tts_kx_auxil_strlcpy(out, empty, size);
  return 0;
}

// One word record as the method sees it.
struct Record {
  TAMR_U32 type;
  TAMR_U16 from, to, priority;
};

// For a record that is not a word this returns 0 with the type alone filled in, so callers must
// test hlp_IsWord(r.type) before they use the span. textLength is in bytes without the terminator.
TAMR_ERROR hlp_ReadRecord(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, Record *r, TAMR_U32 textLength) {
  TAMR_U16 count = 0;
  r->type = 0;
  TAMR_ERROR e = ld->LD_readField(hDb, rec, LD_W_TYPE, 1, &r->type, &count);
  if (e != 0 || !hlp_IsWord(r->type)) return e;
  if ((e = tts_kx_tagging_U16(ld, hDb, rec, LD_W_FROMPOS, &r->from)) != 0 ||
      (e = tts_kx_tagging_U16(ld, hDb, rec, LD_W_TOPOS, &r->to)) != 0 ||
      (e = tts_kx_tagging_U16(ld, hDb, rec, LD_W_PRIORITY, &r->priority)) != 0)
    return e;
  // A span outside the text would read past it.
  if (r->to < r->from || r->to > textLength) return KX_HMOGRPH_ERR_POSITIONS;
  return 0;
}

// The value of an NLU item into `out`, "" when absent.
void hlp_NluValue(const char *nlu, const char *key, char *out, TAMR_U32 size) {
  const char *value = nullptr;
  TAMR_U16 len = 0;
  out[0] = 0;
  if (tts_kx_hlp_NLUStrFind(nlu, key, &value, &len) == nullptr || value == nullptr) return;
  const TAMR_U32 n = len < size - 1 ? len : size - 1;
  tts_kx_cstdlib_memcpy(out, value, n);
  out[n] = 0;
}

// tts_kx_hlp_addWord keeps one word per span, so the span serves as the key between the database
// records and the words in memory. hlp_InsertBlank has to move both sides for this to go on
// working.
HmgrWord *hlp_FindWord(HmgrSentenceData *d, TAMR_U16 from, TAMR_U16 to) {
  for (TAMR_U16 i = 0; i < d->wordCount; ++i)
    if (d->words[i].fromPos == from && d->words[i].toPos == to) return &d->words[i];
  return nullptr;
}

// Frees what the word owns but not the word, which is an element of the sentence's array. It also
// has to cope with a word whose copies were made only in part.
void hlp_FreeWord(RsrcRecord *rsrc, HmgrWord *w) {
  KxHeap *heap = rsrc->pHeap;
  for (TAMR_U16 i = 0; w->readings != nullptr && i < w->readingCount; ++i) {
    tts_kx_heap_Free(heap, w->readings[i].phon);
    tts_kx_heap_Free(heap, w->readings[i].lwPos);
    tts_kx_heap_Free(heap, w->readings[i].tnTag);
  }
  tts_kx_heap_Free(heap, w->readings);
  tts_kx_heap_Free(heap, w->orth);
  tts_kx_heap_Free(heap, w->orthNoPunct);
  tts_kx_heap_Free(heap, w->nluPos);
  tts_kx_heap_Free(heap, w->poiClass);
}

TAMR_ERROR hlp_AddReading(RsrcRecord *rsrc, HmgrWord *w, const char *phon, TAMR_U16 priority, const char *lwPos,
                          const char *tnTag) {
  if (w->readingCount == w->readingCapacity) {
    // The capacity is a 16-bit number and grows 0, 4, 8 and so on; the test stops it before it
    // would wrap.
    if (w->readingCapacity > 0xFFFF - kReadingStep) return KX_HMOGRPH_ERR_FAILED;
    const TAMR_U16 grown = (TAMR_U16)(w->readingCapacity + kReadingStep);
    HmgrReading *r = static_cast<HmgrReading *>(
        tts_kx_heap_Realloc(rsrc->pHeap, w->readings, (size_t)grown * sizeof(HmgrReading)));
    if (r == nullptr) return hlp_NoMemory(rsrc);
    w->readings = r;
    w->readingCapacity = grown;
  }
  HmgrReading &r = w->readings[w->readingCount];
  r = HmgrReading{};
  r.phon = hlp_Dup(rsrc, phon);
  r.lwPos = hlp_Dup(rsrc, lwPos);
  r.tnTag = hlp_Dup(rsrc, tnTag);
  r.priority = priority;
  ++w->readingCount;  // freed with the word even when a copy failed
  return r.phon != nullptr && r.lwPos != nullptr && r.tnTag != nullptr ? 0 : hlp_NoMemory(rsrc);
}

}  // namespace

// One database word record into the words: a reading of the word with its
// span, or a new word.
static TAMR_ERROR tts_kx_hlp_addWord(RsrcRecord *rsrc, const char *orth, TAMR_U16 from, TAMR_U16 to,
                                     TAMR_U16 priority, const char *nluPos, const char *tnTag,
                                     const char *poiClass, const char *lwPos, const char *phon,
                                     HmgrSentenceData *d) {
  // Records with the same span become readings of one word, and its nluPos and poiClass come from
  // the first of them. The same phon again adds no reading but keeps the smaller priority number,
  // which is the preferred one: 5 and then 3 leaves 3.
  for (TAMR_U16 i = 0; i < d->wordCount; ++i) {
    HmgrWord &w = d->words[i];
    if (w.fromPos == from && w.toPos == to) {
      for (TAMR_U16 k = 0; k < w.readingCount; ++k) {
        if (hlp_Eq(w.readings[k].phon, phon)) {
          if (priority < w.readings[k].priority) w.readings[k].priority = priority;
          return 0;
        }
      }
      return hlp_AddReading(rsrc, &w, phon, priority, lwPos, tnTag);
    }
    // Traced only: the covered word is still added, because the POI decision later compares long
    // words with the words inside them.
    if (w.fromPos <= from && to <= w.toPos)
      hlp_Trace(rsrc, 5, "WARNING : skip subsumed word %d,%d (subsumed by word %d)", (int)from, (int)to, (int)i);
  }
  // Grows one entry before the array is full: a capacity of 50 becomes 70 when 49 words are held.
  // The reallocation may move the array, so references to words taken earlier no longer hold
  // afterwards.
  if (d->wordCount + 1 >= d->wordCapacity) {
    const TAMR_U32 grown = d->wordCapacity == 0 ? kFirstWords : (TAMR_U32)d->wordCapacity + kWordStep;
    if (grown > 0xFFFF) return KX_HMOGRPH_ERR_FAILED;
    HmgrWord *words =
        static_cast<HmgrWord *>(tts_kx_heap_Realloc(rsrc->pHeap, d->words, grown * sizeof(HmgrWord)));
    if (words == nullptr) return hlp_NoMemory(rsrc);
    d->words = words;
    d->wordCapacity = (TAMR_U16)grown;
  }
  // Counted before its strings are copied, so that a failed copy is released with the other words
  // by tts_kx_stat_hmogrph_freeSentenceData.
  HmgrWord &w = d->words[d->wordCount++];
  w = HmgrWord{};
  w.fromPos = from;
  w.toPos = to;
  const size_t len = tts_kx_cstdlib_strlen(orth);
  // One final ASCII punctuation byte is taken off: "ab?!" becomes "ab?", and a word that is just
  // "," gets an empty orthNoPunct. The full orth is kept beside it, since offsets of characters
  // refer to that.
  w.endsWithPunct = len > 0 && tts_kx_cstdlib_strchr(",.:?!;()", orth[len - 1]) != nullptr ? 1 : 0;
  w.orth = hlp_Dup(rsrc, orth);
  w.orthNoPunct = hlp_DupN(rsrc, orth, w.endsWithPunct ? len - 1 : len);
  w.nluPos = hlp_Dup(rsrc, nluPos);
  w.poiClass = hlp_Dup(rsrc, poiClass);
  if (w.orth == nullptr || w.orthNoPunct == nullptr || w.nluPos == nullptr || w.poiClass == nullptr)
    return hlp_NoMemory(rsrc);
  return hlp_AddReading(rsrc, &w, phon, priority, lwPos, tnTag);
}

// Releases the words but leaves the owner and the model, so the same data can take the next
// sentence. Without an owner there is no heap to free with, and nothing is done.
void tts_kx_stat_hmogrph_freeSentenceData(HmgrSentenceData *data) {
  if (data == nullptr || data->owner == nullptr) return;
  for (TAMR_U16 i = 0; data->words != nullptr && i < data->wordCount; ++i) hlp_FreeWord(data->owner, &data->words[i]);
  tts_kx_heap_Free(data->owner->pHeap, data->words);
  data->words = nullptr;
  data->wordCount = data->wordCapacity = 0;
}

namespace {

TAMR_ERROR hlp_BuildWords(const iLingDB *ld, KX_HSAFE hDb, HmgrSentenceData *d) {
  RsrcRecord *rsrc = d->owner;
  TAMR_U16 sentence = 0, length = 0;
  const char *text = nullptr;
  TAMR_ERROR e = tts_kx_tagging_SentenceText(ld, hDb, &sentence, &text, &length);
  // No sentence text is not an error: the word list simply stays empty.
  if (e != 0 || text == nullptr) return e;
  // The field's length includes the terminator, while word positions are checked against the text
  // alone.
  const TAMR_U32 textLength = (TAMR_U32)length - 1;
  hlp_Trace(rsrc, 5, "Stathmogrph: processing=\"%s\"", text);
  TAMR_U16 rec = 0;
  if ((e = ld->LD_enquireChild(hDb, LD_WORD_REC, sentence, &rec)) != 0) return e;
  // Field copies; a longer field is cut (no reading of a CJK word is so long).
  char phon[512], nlu[512], tn[128], pos[128], nluPos[128], poi[136], value[128];
  // The error of LD_nextInSent is tested at the top of the next round, or returned after the loop
  // if rec came back as 0. The `continue` for other record types passes through the same step.
  for (; rec != 0; e = ld->LD_nextInSent(hDb, rec, &rec)) {
    if (e != 0) return e;
    Record r{};
    if ((e = hlp_ReadRecord(ld, hDb, rec, &r, textLength)) != 0) return e;
    if (!hlp_IsWord(r.type)) continue;
    if ((e = hlp_ReadString(ld, hDb, rec, LD_W_PHON, phon, sizeof phon, nullptr)) != 0) return e;
    TAMR_U16 set = 0;
    tts_kx_auxil_strlcpy(nluPos, "=", sizeof nluPos);
    poi[0] = 0;
    if ((e = ld->LD_enquireField(hDb, rec, LD_W_NLU, &set)) != 0) return e;
    if (set != 0) {
      if ((e = hlp_ReadString(ld, hDb, rec, LD_W_NLU, nlu, sizeof nlu, nullptr)) != 0) return e;
      hlp_NluValue(nlu, "POS", value, sizeof value);
      if (value[0] != 0) tts_kx_auxil_strlcpy(nluPos, value, sizeof nluPos);
      // Builds the class that hlp_PoiFilter later compares with the readings' tnTag. An S_POI
      // value of X gives "poi_X"; the first key with a value wins, and with none of them the class
      // is plain "poi". An empty class means the word has no POI markup.
      if (hlp_Has(nlu, "POI")) {
        tts_kx_auxil_strlcpy(poi, "poi", sizeof poi);
        for (const char *key : {"S_POI", "I_POI", "E_POI"}) {
          hlp_NluValue(nlu, key, value, sizeof value);
          if (value[0] == 0) continue;
          tts_kx_auxil_strlcat(poi, "_", sizeof poi);
          tts_kx_auxil_strlcat(poi, value, sizeof poi);
          break;
        }
      }
    }
    tts_kx_auxil_strlcpy(tn, "=", sizeof tn);
    if ((e = ld->LD_enquireField(hDb, rec, LD_W_TNTAG, &set)) != 0) return e;
    if (set != 0 && (e = hlp_ReadString(ld, hDb, rec, LD_W_TNTAG, tn, sizeof tn, nullptr)) != 0) return e;
    if ((e = hlp_ReadString(ld, hDb, rec, LD_W_POS, pos, sizeof pos, "=")) != 0) return e;
    // The span is cut out of the sentence text into a temporary string. tts_kx_hlp_addWord makes
    // its own copies, so it is freed right after the call.
    char *orth = hlp_DupN(rsrc, text + r.from, (size_t)(r.to - r.from));
    if (orth == nullptr) return hlp_NoMemory(rsrc);
    // The phon is stored without the "[KLOV]" prefix. hlp_Mark strips the database's phon the same
    // way before it compares, and the two must stay in step.
    e = tts_kx_hlp_addWord(rsrc, orth, r.from, r.to, r.priority, nluPos, tn, poi, pos, hlp_Phon(phon), d);
    tts_kx_heap_Free(rsrc->pHeap, orth);
    if (e != 0) return e;
  }
  return e;
}

}  // namespace

// Drops the words of the previous sentence first. The owner must be set beforehand, as the heap
// and the log come from it. On failure no partly built words remain.
TAMR_ERROR tts_kx_stat_hmogrph_getSentenceData(const iLingDB *ld, KX_HSAFE hDb, HmgrSentenceData *data) {
  tts_kx_stat_hmogrph_freeSentenceData(data);
  const TAMR_ERROR e = hlp_BuildWords(ld, hDb, data);
  if (e != 0) tts_kx_stat_hmogrph_freeSentenceData(data);
  return e;
}

// ---- Choosing ----

// The reading with the smallest priority, the first on ties; 0 for none.
static TAMR_U16 tts_kx_hlp_highPriorityPhon(const HmgrWord *w) {
  TAMR_U16 best = 0;
  for (TAMR_U16 i = 1; i < w->readingCount; ++i)
    if (w->readings[i].priority < w->readings[best].priority) best = i;
  return best;
}

// The last homograph whose character is `ch`; -1 for none.
static int tts_kx_hlp_getCharModel(const HmgrModel *m, const char *ch) {
  int found = -1;
  for (int i = 0; i < (int)m->count; ++i)
    if (m->homographs[i].orth[0] != 0 && hlp_Eq(m->homographs[i].orth, ch)) found = i;
  return found;
}

// One buffer size that fits a syllable of each reading: a part of a phon can't be longer than the
// phon itself.
static TAMR_U32 tts_kx_hlp_maxLenPhons(const HmgrWord *w) {
  size_t longest = 0;
  for (TAMR_U16 i = 0; i < w->readingCount; ++i) {
    const size_t n = tts_kx_cstdlib_strlen(w->readings[i].phon);
    longest = n > longest ? n : longest;
  }
  return (TAMR_U32)longest + 1;
}

// The syllable of the character at `offset` of orth: the i-th '.' part of
// phon for the i-th character; `out` holds strlen(phon) + 1 bytes.
static void tts_kx_hlp_getPhonFromPhonStr(const char *orth, TAMR_U32 offset, const char *phon, char *out) {
  // The offset is moved to the start of its character first, so that the count of characters
  // before it is exact. For two three-byte characters, offset 3 and phon "ab.cd", the index is 1
  // and the syllable "cd". A phon with too few parts gives an empty string.
  offset = tts_kx_utf8_GetCurrentUtf8Offset(orth, offset);
  TAMR_U32 index = tts_kx_Utf8_LengthInUtf8chars(orth, offset);
  const char *p = phon;
  while (index > 0 && p != nullptr) {
    p = tts_kx_cstdlib_strchr(p, '.');
    if (p != nullptr) ++p;
    --index;
  }
  out[0] = 0;
  if (p == nullptr) return;
  size_t n = 0;
  while (p[n] != 0 && p[n] != '.') {
    out[n] = p[n];
    ++n;
  }
  out[n] = 0;
  // Takes a final "{YIBU}", six bytes, off the syllable so that it can equal a model's label:
  // "ab1{YIBU}" has 9 bytes and is cut at 3, which leaves "ab1".
  if (n > 5 && hlp_Has(out, "{YIBU}")) out[n - 6] = 0;
}

// Number of distinct syllables among the readings.
static TAMR_U32 tts_kx_hlp_getCharPhons(char *const *syllables, TAMR_U16 count) {
  // A result of 1 means the readings agree on this character, so there is nothing for a model to
  // decide. An empty syllable counts as a value of its own.
  TAMR_U32 distinct = 0;
  for (TAMR_U16 i = 0; i < count; ++i) {
    bool seen = false;
    for (TAMR_U16 k = 0; k < i && !seen; ++k) seen = hlp_Eq(syllables[k], syllables[i]);
    distinct += seen ? 0 : 1;
  }
  return distinct;
}

namespace {

void hlp_SetResult(char *result, const char *label, size_t n) {
  if (n > kResultRoom - 1) n = kResultRoom - 1;
  tts_kx_cstdlib_memcpy(result, label, n);
  result[n] = 0;
}

// Runs one tree for a character, or for the whole word when the offset is -1. The vector gets a
// slot per feature name but the class. The label is used after the vector has been freed, so it
// must not point into the vector.
TAMR_ERROR hlp_Classify(RsrcRecord *rsrc, const HmgrSentenceData *d, const IgtreeModel *tree, TAMR_U16 word,
                        TAMR_S32 offset, const char **label) {
  const TAMR_U32 names = tree->featureNameCount;
  HmgrFeatureVector v{};
  TAMR_ERROR e = tts_kx_hlp_initFeatureVector(rsrc, &v, names > 0 ? names - 1 : 0);
  if (e == 0)
    e = tts_kx_hlp_setFeatureVector(rsrc, &v, tree->featureNames, names, d->words, d->wordCount, word, offset,
                                    nullptr, 0);
  const char *none = nullptr;
  // A tree without feature slots has no values array; the address of a null pointer stands in, so
  // the call still receives an array.
  if (e == 0) e = tts_kx_igtree_Process(tree, v.count > 0 ? v.values : &none, label);
  tts_kx_hlp_freeFeatureVector(rsrc, &v);
  return e;
}

}  // namespace

// The model step at one character: MaxEnt first, then the IGTree, whose
// label other than "NOMATCH" wins.
static TAMR_ERROR tts_kx_hlp_disamWithModels(RsrcRecord *rsrc, HmgrSentenceData *d, TAMR_U16 word, TAMR_U32 offset,
                                             const char *ch, char *result) {
  const int index = tts_kx_hlp_getCharModel(&d->model, ch);
  if (index < 0) {
    hlp_Trace(rsrc, 0, "No model for homograph %s exist", ch);
    return 0;
  }
  // `result` must be empty on entry. MaxEnt may fill it, and a tree label other than "NOMATCH"
  // overwrites it. "NOMATCH" is written only if it is still empty, so a MaxEnt label survives a
  // tree that finds nothing. With neither label nor tree it stays empty.
  const HmgrHomograph &h = d->model.homographs[index];
  TAMR_ERROR e = 0;
  if (h.maxEnt != nullptr) {
    hlp_Trace(rsrc, 5, "disambiguate homograph %s with MaxEnt model", ch);
    HmgrFeatureVector v{};
    char *line = nullptr;
    e = tts_kx_hlp_initFeatureVector(rsrc, &v, h.featureCount > 0 ? h.featureCount - 1 : 0);
    if (e == 0)
      e = tts_kx_hlp_setFeatureVector(rsrc, &v, h.featureNames, h.featureCount, d->words, d->wordCount, word,
                                      (TAMR_S32)offset, h.collocations, h.collocationCount);
    if (e == 0) e = tts_kx_hlp_concatFeatureVector(rsrc, &v, &line);
    // The joined line is a copy of the values, so the vector can go before the labeller runs.
    tts_kx_hlp_freeFeatureVector(rsrc, &v);
    char **labels = nullptr;
    TAMR_U32 n = 0;
    if (e == 0) {
      const char *lines[1] = {line};
      e = tts_kx_crf_Process(h.maxEnt, lines, 1, &labels, &n);
    }
    tts_kx_heap_Free(rsrc->pHeap, line);
    if (e == 0) {
      // One line was given, so exactly one label is expected; another number leaves the result as
      // it was. The labels are freed below in both cases.
      if (n == 1 && labels[0] != nullptr) {
        const size_t len = tts_kx_cstdlib_strlen(labels[0]);
        hlp_SetResult(result, labels[0], len > 0 ? len - 1 : 0);  // the labeller's trailing blank
      } else {
        hlp_Trace(rsrc, 5, "%d predictions for homograph %s with maxent model (discarded)", (int)n, ch);
      }
    }
    for (TAMR_U32 i = 0; labels != nullptr && i < n; ++i) tts_kx_heap_Free(rsrc->pHeap, labels[i]);
    tts_kx_heap_Free(rsrc->pHeap, labels);
    if (e != 0) return e;
  } else {
    hlp_Trace(rsrc, 5, "MaxEnt model for homograph %s does not exist", ch);
  }
  if (h.igtree == nullptr) {
    hlp_Trace(rsrc, 5, "IGTree model for homograph %s does not exist", ch);
    return 0;
  }
  hlp_Trace(rsrc, 5, "disambiguate homograph %s with igtree model", ch);
  const char *label = nullptr;
  if ((e = hlp_Classify(rsrc, d, h.igtree, word, (TAMR_S32)offset, &label)) != 0) return e;
  if (label != nullptr && !hlp_Eq(label, "NOMATCH")) {
    hlp_SetResult(result, label, tts_kx_cstdlib_strlen(label));
  } else {
    hlp_Trace(rsrc, 5, "No igtree rule matched for homograph %s", ch);
    if (result[0] == 0) hlp_SetResult(result, "NOMATCH", 7);
  }
  return 0;
}

namespace {

// The filter helpers set the flag and do not clear it, so their effect adds to what the models
// have already ruled out.
void hlp_FilterIfTnIsNot(HmgrWord *w, const char *tag) {
  for (TAMR_U16 i = 0; i < w->readingCount; ++i)
    if (!hlp_Eq(w->readings[i].tnTag, tag)) w->readings[i].filtered = 1;
}
// Matches "poi" anywhere in the tag, which covers the plain tag as well as tags such as "poi_X".
// hlp_HasTn below asks for an exact match and does not look at the filtered flag.
void hlp_FilterIfTnHas(HmgrWord *w) {
  for (TAMR_U16 i = 0; i < w->readingCount; ++i)
    if (hlp_Has(w->readings[i].tnTag, "poi")) w->readings[i].filtered = 1;
}
bool hlp_HasTn(const HmgrWord *w, const char *tag) {
  for (TAMR_U16 i = 0; i < w->readingCount; ++i)
    if (hlp_Eq(w->readings[i].tnTag, tag)) return true;
  return false;
}

// Goes from the most specific tag to the least: the word's own class, then plain "poi", then
// readings without a POI tag. For a word of class "poi_X" with readings tagged "poi_X", "poi" and
// "=", the first one stays. If it carried no "poi_X" reading, the "poi" one would. A word without
// markup loses its POI readings.
void hlp_PoiFilter(HmgrWord *w) {
  if (w->poiClass[0] == 0) {
    hlp_FilterIfTnHas(w);
  } else if (hlp_Eq(w->poiClass, "poi")) {
    if (hlp_HasTn(w, "poi")) hlp_FilterIfTnIsNot(w, "poi");
    else hlp_FilterIfTnHas(w);
  } else if (hlp_HasTn(w, w->poiClass)) {
    hlp_FilterIfTnIsNot(w, w->poiClass);
  } else if (hlp_HasTn(w, "poi")) {
    hlp_FilterIfTnIsNot(w, "poi");
  } else {
    hlp_FilterIfTnHas(w);
  }
}

}  // namespace

// Narrows the readings character by character: at each character where they differ and a model
// exists, the readings whose syllable is not the label are filtered out. The POI filter follows,
// and of those left the one with the smallest priority is chosen. *chosen is set only together
// with *found; otherwise the caller falls back to priority alone.
static TAMR_ERROR tts_kx_hlp_disamCharByChar(HmgrSentenceData *d, TAMR_U16 word, TAMR_U16 *chosen, bool *found) {
  RsrcRecord *rsrc = d->owner;
  HmgrWord *w = &d->words[word];
  *found = false;
  const TAMR_U32 room = tts_kx_hlp_maxLenPhons(w);
  char *result = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, kResultRoom));
  char **syllables = tts_kx_heap_New<char *>(rsrc->pHeap, w->readingCount);
  TAMR_ERROR e = result != nullptr && syllables != nullptr ? 0 : hlp_NoMemory(rsrc, KX_HMOGRPH_MSG_NO_MEMORY);
  for (TAMR_U16 i = 0; e == 0 && i < w->readingCount; ++i) {
    syllables[i] = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, room));
    if (syllables[i] == nullptr) e = hlp_NoMemory(rsrc, KX_HMOGRPH_MSG_NO_MEMORY);
  }
  if (e == 0) {
    result[0] = 0;
    // The flags are cleared here and not per character, so the decisions for the characters of a
    // word add up.
    for (TAMR_U16 i = 0; i < w->readingCount; ++i) w->readings[i].filtered = 0;
    const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(w->orth);
    for (TAMR_U32 at = 0; at < len;) {
      const TAMR_U32 next = tts_kx_utf8_GetNextUtf8OffsetLimit(w->orth, at, len);
      const TAMR_U32 end = next > at ? next : at + 1;
      char ch[8] = {};
      // At most 7 bytes are copied into the zeroed buffer, so the text stays terminated.
      tts_kx_cstdlib_memcpy(ch, w->orth + at, end - at < 7 ? end - at : 7);
      for (TAMR_U16 i = 0; i < w->readingCount; ++i)
        tts_kx_hlp_getPhonFromPhonStr(w->orth, at, w->readings[i].phon, syllables[i]);
      if (tts_kx_hlp_getCharPhons(syllables, w->readingCount) > 1 && tts_kx_hlp_getCharModel(&d->model, ch) >= 0) {
        // Each character is judged on its own labels: a label of an earlier
        // character never stands in for a missing one.
        result[0] = 0;
        tts_kx_hlp_disamWithModels(rsrc, d, word, at, ch, result);
        // Ends the scan of this word: later characters are not judged, while the readings filtered
        // by earlier characters stay filtered.
        if (hlp_Eq(result, "NOMATCH")) break;
        for (TAMR_U16 i = 0; i < w->readingCount; ++i)
          if (!hlp_Eq(syllables[i], result)) w->readings[i].filtered = 1;
      }
      at = end;
    }
    hlp_PoiFilter(w);
    for (TAMR_U16 i = 0; i < w->readingCount; ++i) {
      const HmgrReading &r = w->readings[i];
      // A reading with priority 0xFFFF is not chosen on this path; it can still be reached through
      // the fallback by priority.
      if (r.filtered != 0 || r.priority == 0xFFFF) continue;
      if (!*found || r.priority < w->readings[*chosen].priority) *chosen = i;
      *found = true;
    }
  }
  for (TAMR_U16 i = 0; syllables != nullptr && i < w->readingCount; ++i) tts_kx_heap_Free(rsrc->pHeap, syllables[i]);
  tts_kx_heap_Free(rsrc->pHeap, syllables);
  tts_kx_heap_Free(rsrc->pHeap, result);
  return e;
}

// Words with "{SEP" readings fall back to priority; words with a character
// outside the CJK ideographs go to the special-word model "0000".
static TAMR_ERROR tts_kx_hlp_disamSpecialWords(HmgrSentenceData *d, TAMR_U16 word, bool *done) {
  HmgrWord *w = &d->words[word];
  *done = true;
  for (TAMR_U16 i = 0; i < w->readingCount; ++i) {
    if (hlp_Has(w->readings[i].phon, "{SEP")) {
      w->chosen = tts_kx_hlp_highPriorityPhon(w);
      return 0;
    }
  }
  bool special = false;
  // Judged without the final punctuation, which would otherwise make an ordinary word at the end
  // of a clause special.
  const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(w->orthNoPunct);
  for (TAMR_U32 at = 0; at < len && !special;) {
    const TAMR_U16 code = tts_kx_utf8_GetWCharFromUtf8(w->orthNoPunct, at, len);
    // For example the letter "A", 0x41, makes the word special, and so does a digit. A word with
    // nothing left after the punctuation is not special and goes on to the character step.
    special = code < 0x4E00 || code > 0x9FFF;
    const TAMR_U32 next = tts_kx_utf8_GetNextUtf8OffsetLimit(w->orthNoPunct, at, len);
    at = next > at ? next : at + 1;
  }
  if (!special) {
    *done = false;
    return 0;
  }
  const IgtreeModel *tree = nullptr;
  for (TAMR_U32 i = 0; i < d->model.count; ++i)
    if (hlp_Eq(d->model.homographs[i].id, "0000")) tree = d->model.homographs[i].igtree;
  // The choice by priority is set before the tree is asked, so it stands if there is no tree, no
  // matching rule or no reading with the label.
  w->chosen = tts_kx_hlp_highPriorityPhon(w);
  if (tree == nullptr) return 0;
  const char *label = nullptr;
  // Offset -1 asks for the whole word: character features are "=", and the label is compared below
  // with complete phons, not with syllables.
  const TAMR_ERROR e = hlp_Classify(d->owner, d, tree, word, -1, &label);
  if (e != 0 || label == nullptr || hlp_Eq(label, "NOMATCH")) return e;
  for (TAMR_U16 i = 0; i < w->readingCount; ++i) {
    if (hlp_Eq(w->readings[i].phon, label)) {
      w->chosen = i;
      break;
    }
  }
  return 0;
}

// Runs between getSentenceData and updateLingdb and fills `chosen` of each word. Words with a
// single reading keep 0. The special-word step comes first and, when it reports done, the
// character models are not asked.
TAMR_ERROR tts_kx_stat_hmogrph_disambiguatePhons(HmgrSentenceData *data) {
  for (TAMR_U16 i = 0; i < data->wordCount; ++i) {
    HmgrWord *w = &data->words[i];
    w->chosen = 0;
    if (w->readingCount <= 1) continue;
    bool done = false;
    TAMR_ERROR e = tts_kx_hlp_disamSpecialWords(data, i, &done);
    if (e != 0) return e;
    if (done) continue;
    TAMR_U16 chosen = 0;
    bool found = false;
    if ((e = tts_kx_hlp_disamCharByChar(data, i, &chosen, &found)) != 0) return e;
    w->chosen = found ? chosen : tts_kx_hlp_highPriorityPhon(w);
  }
  return 0;
}

// ---- Writing back ----

namespace {

// Both arguments must be elements of the same array, as a word is told from itself by its address.
// The borders are included: the span 0 to 3 lies within 0 to 6, and so does 3 to 6.
bool hlp_IsSub(const HmgrWord &a, const HmgrWord &b) {
  return &a != &b && a.fromPos >= b.fromPos && a.toPos <= b.toPos;
}

}  // namespace

static bool stat_hmogrph_isSubWordRec(const HmgrWord *words, TAMR_U16 count, TAMR_U16 j) {
  for (TAMR_U16 i = 0; i < count; ++i)
    if (hlp_IsSub(words[j], words[i])) return true;
  return false;
}

static bool stat_hmogrph_hasSubWordWithGivenTn(const HmgrWord *words, TAMR_U16 count, TAMR_U16 j, const char *tag) {
  for (TAMR_U16 i = 0; i < count; ++i)
    if (hlp_IsSub(words[i], words[j]) && hlp_HasTn(&words[i], tag)) return true;
  return false;
}

// Sets the flag on all words inside word j, also on those nested in one another. The value is the
// opposite of what was decided for word j itself.
static void stat_hmogrph_setWillBeDeleteOfSubWords(HmgrWord *words, TAMR_U16 count, TAMR_U16 j, TAMR_U32 value) {
  for (TAMR_U16 i = 0; i < count; ++i)
    if (hlp_IsSub(words[i], words[j])) words[i].willBeDeleted = value;
}

namespace {

struct WriteBack {
  const iLingDB *ld;
  KX_HSAFE hDb;
  HmgrSentenceData *d;
  RsrcRecord *rsrc;
  TAMR_U16 sentence;
  // Bytes of the sentence text without the terminator. hlp_InsertBlank raises it with each blank,
  // because hlp_ReadRecord rejects spans that end behind it.
  TAMR_U32 textLength;
};

// Compares the word records with the chosen readings and marks those that lost by overwriting
// their phon; the removal itself is left to hlp_DeleteMarked.
TAMR_ERROR hlp_Mark(WriteBack &b) {
  TAMR_U16 rec = 0, prevFrom = 0, prevTo = 0;
  bool kept = false;
  TAMR_ERROR e = b.ld->LD_enquireChild(b.hDb, LD_WORD_REC, b.sentence, &rec);
  char phon[512];
  for (; e == 0 && rec != 0; e = b.ld->LD_nextInSent(b.hDb, rec, &rec)) {
    Record r{};
    if ((e = hlp_ReadRecord(b.ld, b.hDb, rec, &r, b.textLength)) != 0) return e;
    if (!hlp_IsWord(r.type)) continue;
    if ((e = hlp_ReadString(b.ld, b.hDb, rec, LD_W_PHON, phon, sizeof phon, nullptr)) != 0) return e;
    // A new span starts a new search for its one record to keep. Among neighbouring records with
    // the same span, phon and priority the first is kept and the others are marked.
    if (r.from != prevFrom || r.to != prevTo) kept = false;
    prevFrom = r.from;
    prevTo = r.to;
    const HmgrWord *w = hlp_FindWord(b.d, r.from, r.to);
    if (w == nullptr) continue;
    const HmgrReading &c = w->readings[w->chosen];
    // The priority has to match too, as one phon may occur in several records. addWord kept the
    // smallest number, so of the priorities 5 and 3 the record with 3 stays.
    if (!kept && hlp_Eq(hlp_Phon(phon), c.phon) && r.priority == c.priority) {
      hlp_Trace(b.rsrc, 5, "from %d to %d, orth %s, disambiguated phon %s, priority %d", (int)r.from, (int)r.to,
                w->orth, c.phon, (int)c.priority);
      kept = true;
      continue;
    }
    TAMR_U16 written = 0;
    // The size includes the terminator, 8 bytes in all.
    if ((e = b.ld->LD_writeField(b.hDb, rec, LD_W_PHON, sizeof kDeleted, kDeleted, &written)) != 0) return e;
    hlp_Trace(b.rsrc, 5, "DELETED: from %d to %d, orth %s with phon %s and priority %d", (int)r.from, (int)r.to,
              w->orth, phon, (int)r.priority);
  }
  return e;
}

TAMR_ERROR hlp_DeleteMarked(WriteBack &b) {
  TAMR_U16 rec = 0;
  TAMR_ERROR e = b.ld->LD_enquireChild(b.hDb, LD_WORD_REC, b.sentence, &rec);
  char phon[16];
  while (e == 0 && rec != 0) {
    TAMR_U16 next = 0;
    // The successor is fetched before the record may be deleted, since the walk can't continue
    // from a record that is gone.
    if ((e = b.ld->LD_nextInSent(b.hDb, rec, &next)) != 0) return e;
    TAMR_U32 type = 0;
    TAMR_U16 count = 0;
    if ((e = b.ld->LD_readField(b.hDb, rec, LD_W_TYPE, 1, &type, &count)) != 0) return e;
    TAMR_U16 set = 0;
    // A longer phon is cut to 15 bytes in this buffer, which still can't equal the 7 letters of
    // the mark. An error inside the chain ends up in e and stops the loop.
    if (hlp_IsWord(type) && (e = b.ld->LD_enquireField(b.hDb, rec, LD_W_PHON, &set)) == 0 && set != 0 &&
        (e = hlp_ReadString(b.ld, b.hDb, rec, LD_W_PHON, phon, sizeof phon, nullptr)) == 0 && hlp_Eq(phon, kDeleted)) {
      TAMR_U16 from = 0, to = 0;
      tts_kx_tagging_U16(b.ld, b.hDb, rec, LD_W_FROMPOS, &from);
      tts_kx_tagging_U16(b.ld, b.hDb, rec, LD_W_TOPOS, &to);
      hlp_Trace(b.rsrc, 5, "delete a word record from pos %d to pos %d", (int)from, (int)to);
      e = b.ld->LD_deleteRec(b.hDb, rec);
    }
    rec = next;
  }
  return e;
}

// Words without POI markup first: a covered word without markup must not
// undo the POI decision of the word that covers it, or a long word dropped
// for its sub-words would take them along and leave its text without words.
void hlp_DecidePoi(HmgrSentenceData *d) {
  HmgrWord *words = d->words;
  const TAMR_U16 n = d->wordCount;
  for (TAMR_U16 j = 0; j < n; ++j)
    if (words[j].poiClass[0] == 0) words[j].willBeDeleted = stat_hmogrph_isSubWordRec(words, n, j) ? 1 : 0;
  for (TAMR_U16 j = 0; j < n; ++j) {
    HmgrWord &w = words[j];
    // Decided for the outermost POI words alone; words inside them receive the opposite flag
    // below.
    if (w.poiClass[0] == 0 || stat_hmogrph_isSubWordRec(words, n, j)) continue;
    bool keep;
    if (hlp_Eq(w.poiClass, "poi")) {
      // A long word of class "poi" gives way only if it has no "poi" reading itself while a word
      // inside it has one. For a class such as "poi_X" the branches below try that tag first, on
      // the word and then on its sub-words, before they turn to plain "poi".
      keep = hlp_HasTn(&w, "poi") || !stat_hmogrph_hasSubWordWithGivenTn(words, n, j, "poi");
    } else if (hlp_HasTn(&w, w.poiClass)) {
      keep = true;
    } else if (stat_hmogrph_hasSubWordWithGivenTn(words, n, j, w.poiClass)) {
      keep = false;
    } else if (hlp_HasTn(&w, "poi")) {
      keep = true;
    } else {
      keep = !stat_hmogrph_hasSubWordWithGivenTn(words, n, j, "poi");
    }
    w.willBeDeleted = keep ? 0 : 1;
    stat_hmogrph_setWillBeDeleteOfSubWords(words, n, j, keep ? 1 : 0);
  }
}

// The position rule of an inserted blank at P.
void hlp_Shift(TAMR_U16 *from, TAMR_U16 *to, TAMR_U32 p) {
  // With a blank at 3, the span 3 to 6 becomes 4 to 7 and 0 to 6 becomes 0 to 7, while 0 to 3
  // stays, since it ends just before the blank.
  if (*from >= p) {
    ++*from;
    ++*to;
  } else if (*to > p) {
    ++*to;
  }
}

// One blank into the sentence text before byte P, with every position
// behind it moved.
TAMR_ERROR hlp_InsertBlank(WriteBack &b, const HmgrWord *except, TAMR_U32 p) {
  const iLingDB *ld = b.ld;
  TAMR_U16 set = 0, count = 0;
  TAMR_ERROR e = ld->LD_enquireField(b.hDb, b.sentence, LD_SE_TEXT, &set);
  if (e != 0) return e;
  if (set != 0) {
    void *data = nullptr;
    if ((e = ld->LD_readDirectField(b.hDb, b.sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
    if (count > 1) {
      // The new count must still fit 16 bits, and the blank must go in at or before the
      // terminator.
      if (count == 0xFFFF || p >= count) return KX_HMOGRPH_ERR_FAILED;
      char *grown = static_cast<char *>(tts_kx_heap_Alloc(b.rsrc->pHeap, (size_t)count + 1));
      if (grown == nullptr) return hlp_NoMemory(b.rsrc);
      const char *old = static_cast<const char *>(data);
      tts_kx_cstdlib_memcpy(grown, old, p);
      grown[p] = ' ';
      // Moves the rest including the terminator: "abcdef" has a count of 7, and a blank at 3 gives
      // "abc def" with a count of 8. The new text length without the terminator is therefore the
      // old count.
      tts_kx_cstdlib_memcpy(grown + p + 1, old + p, (size_t)count - p);
      TAMR_U16 written = 0;
      e = ld->LD_writeField(b.hDb, b.sentence, LD_SE_TEXT, (TAMR_U16)(count + 1), grown, &written);
      tts_kx_heap_Free(b.rsrc->pHeap, grown);
      if (e != 0) return e;
      b.textLength = count;
    }
  }
  TAMR_U16 rec = 0;
  // The loop moves every child record of this walk, not just the word types, so that other records
  // keep pointing at the same text.
  e = ld->LD_enquireChild(b.hDb, LD_WORD_REC, b.sentence, &rec);
  for (; e == 0 && rec != 0; e = ld->LD_nextInSent(b.hDb, rec, &rec)) {
    TAMR_U16 from = 0, to = 0, written = 0;
    if ((e = tts_kx_tagging_U16(ld, b.hDb, rec, LD_W_FROMPOS, &from)) != 0 ||
        (e = tts_kx_tagging_U16(ld, b.hDb, rec, LD_W_TOPOS, &to)) != 0)
      return e;
    hlp_Shift(&from, &to, p);
    if ((e = ld->LD_writeField(b.hDb, rec, LD_W_FROMPOS, 1, &from, &written)) != 0 ||
        (e = ld->LD_writeField(b.hDb, rec, LD_W_TOPOS, 1, &to, &written)) != 0)
      return e;
  }
  if (e != 0) return e;
  // The words in memory move by the same rule as the records, or hlp_FindWord could no longer
  // match them when hlp_Remove goes on.
  for (TAMR_U16 i = 0; i < b.d->wordCount; ++i)
    if (&b.d->words[i] != except) hlp_Shift(&b.d->words[i].fromPos, &b.d->words[i].toPos, p);
  if ((e = ld->LD_enquireField(b.hDb, b.sentence, LD_SE_MARKERS, &set)) != 0 || set == 0) return e;
  void *data = nullptr;
  if ((e = ld->LD_readDirectField(b.hDb, b.sentence, LD_SE_MARKERS, &data, &count)) != 0) return e;
  // The markers are changed in place through the pointer the database returned; there is no
  // write-back as there is for the text and the positions.
  MarkerT *markers = static_cast<MarkerT *>(data);
  if (markers == nullptr || count == 0) return 0;
  // Marker positions are measured from the sentence's first marker.
  const TAMR_U32 base = markers[0].curPos;
  for (TAMR_U16 i = 0; i < count; ++i) {
    MarkerT &m = markers[i];
    const TAMR_U32 at = m.curPos - base;
    // The same rule as hlp_Shift, for a position and a length: a marker at or behind the blank
    // moves, one that spans it grows, and one that ends at it stays.
    if (at >= p) ++m.curPos;
    else if (at + m.curLen > p) ++m.curLen;
  }
  return 0;
}

// The sub-words of a dropped long word become words of the text: a blank
// at the end of each one that ends before the long word does.
TAMR_ERROR hlp_SplitSubWords(WriteBack &b, HmgrWord *dropped) {
  HmgrWord *words = b.d->words;
  const TAMR_U16 n = b.d->wordCount;
  const TAMR_U16 end = dropped->toPos;
  // Ends before any blank for this word goes in, so that every sub-word is
  // judged on the same positions.
  TAMR_U16 *ends = tts_kx_heap_New<TAMR_U16>(b.rsrc->pHeap, n > 0 ? n : 1);
  if (ends == nullptr) return hlp_NoMemory(b.rsrc);
  // Words outside the dropped one get 0xFFFF, which is not below any 16-bit end, so the loop below
  // passes over them.
  for (TAMR_U16 k = 0; k < n; ++k) ends[k] = hlp_IsSub(words[k], *dropped) ? words[k].toPos : 0xFFFF;
  TAMR_ERROR e = 0;
  for (TAMR_U16 k = 0; e == 0 && k < n; ++k)
    if (ends[k] < end) e = hlp_InsertBlank(b, dropped, words[k].toPos);
  tts_kx_heap_Free(b.rsrc->pHeap, ends);
  return e;
}

// Deletes the records of the words hlp_DecidePoi flagged. Each record is read afresh, because the
// split for an earlier one may have moved its span, the text length and the words in memory alike.
TAMR_ERROR hlp_Remove(WriteBack &b) {
  TAMR_U16 rec = 0;
  TAMR_ERROR e = b.ld->LD_enquireChild(b.hDb, LD_WORD_REC, b.sentence, &rec);
  // Words whose sub-words were already split (a span held by two records).
  uint8_t *split = tts_kx_heap_New<uint8_t>(b.rsrc->pHeap, b.d->wordCount > 0 ? b.d->wordCount : 1);
  if (split == nullptr) return hlp_NoMemory(b.rsrc);
  while (e == 0 && rec != 0) {
    TAMR_U16 next = 0;
    if ((e = b.ld->LD_nextInSent(b.hDb, rec, &next)) != 0) break;
    Record r{};
    if ((e = hlp_ReadRecord(b.ld, b.hDb, rec, &r, b.textLength)) != 0) break;
    if (hlp_IsWord(r.type)) {
      HmgrWord *w = hlp_FindWord(b.d, r.from, r.to);
      if (w == nullptr) {
        hlp_Trace(b.rsrc, 5, "cant find lingdb word : no word found with pos=%d,%d", (int)r.from, (int)r.to);
        e = KX_HMOGRPH_ERR_FAILED;
        break;
      }
      if (w->willBeDeleted == 1) {
        if ((e = b.ld->LD_deleteRec(b.hDb, rec)) != 0) break;
        hlp_Trace(b.rsrc, 5, "Due to POI priority, delete a word record from pos %d to pos %d", (int)r.from,
                  (int)r.to);
        const TAMR_U16 j = (TAMR_U16)(w - b.d->words);
        // Splitting is for an outermost word that gave way to the words inside it. A dropped word
        // that lies inside another one leaves its text to the longer word and needs no blanks.
        if (!stat_hmogrph_isSubWordRec(b.d->words, b.d->wordCount, j) && split[j] == 0) {
          split[j] = 1;
          e = hlp_SplitSubWords(b, w);
        }
      }
    }
    rec = next;
  }
  tts_kx_heap_Free(b.rsrc->pHeap, split);
  return e;
}

}  // namespace

// Expects the data of the same sentence with the readings already chosen. The order matters: the
// losing records are marked and deleted first, so that the POI step works on what is left, and the
// positions change last, after the comparisons that rely on the original spans.
TAMR_ERROR tts_kx_stat_hmogrph_updateLingdb(const iLingDB *ld, KX_HSAFE hDb, HmgrSentenceData *data) {
  WriteBack b{ld, hDb, data, data->owner, 0, 0};
  TAMR_U16 length = 0;
  const char *text = nullptr;
  TAMR_ERROR e = tts_kx_tagging_SentenceText(ld, hDb, &b.sentence, &text, &length);
  if (e != 0 || text == nullptr) return e;
  b.textLength = (TAMR_U32)length - 1;
  if ((e = hlp_Mark(b)) != 0 || (e = hlp_DeleteMarked(b)) != 0) return e;
  hlp_DecidePoi(data);
  return hlp_Remove(b);
}
