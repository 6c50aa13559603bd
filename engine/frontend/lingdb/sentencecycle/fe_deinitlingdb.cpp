// The writer of the linguistic database: object, streams, and the per
// sentence output of depes text, markers and phoneme string.
#include "frontend/lingdb/sentencecycle/fe_deinitlingdb.h"

#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/depes.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/marker.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

// Turns a finished sentence in the linguistic database into three output streams: text, markers
// and a phoneme string. Process checks the database, picks the path with or without text, writes,
// and then clears the database for the next sentence. On the text path, the phoneme string is
// built word by word while the markers move from text offsets to offsets in that string, so they
// can be written only after it is complete. The growth in bytes is added to counters held by the
// FE_DEPES service. Streams are opened by ProcessStart and closed by ProcessEnd, by the last
// sentence or, if left open, by the next start or ObjClose.
const ModInfo tts_kx_modInfoFeDeinitlingdb = {"FE_DEINITLINGDB", "5.0", KX_MOD_FE_DEINITLINGDB};

namespace {

constexpr const char *kLingdbObject = "LINGDB";
constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kDepesObject = "FE_DEPES";

// Selectors of the rewrite-grammar service's byte counters: 0 the change
// text filters made to the current sentence, 1 the running total.
constexpr TAMR_U32 kSentenceCounter = 0;
constexpr TAMR_U32 kTotalCounter = 1;

const char kEmptyText[] = "##";  // with its NUL: 3 bytes

// Allocated zeroed on the engine heap; handle {object, KX_FE_DEINITLINGDB_CHECK}.
struct FeDeinitlingdb {
  RsrcRecord *rsrc;
  const iLingDB *ld;        // "LINGDB", held while open
  const ISynthStream *ss;   // "SYNTHSTREAM", held while open
  const IFeDepes *depes;    // "FE_DEPES", held while open
  KX_HSAFE hDepes;
  SynStrmOpener opener;
  KX_HSAFE text;      // "text/plain;charset=depes"
  KX_HSAFE markers;   // marker stream
  KX_HSAFE phonemes;  // "text/x-maltovine-phonemes;charset=tts"
  TAMR_U32 useWordOrthography;
};

// Resets `*o` first, so a refused handle leaves no stale pointer, and reports it with this
// module's own error code.
TAMR_ERROR hlp_Object(KX_HSAFE h, FeDeinitlingdb **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_FE_DEINITLINGDB_CHECK, 1) != 0) return KX_FE_DEINITLINGDB_ERR_INVALID_HANDLE;
  *o = static_cast<FeDeinitlingdb *>(h.pHandleData);
  return 0;
}

bool hlp_IsOpen(KX_HSAFE h) { return h.pHandleData != nullptr; }

void hlp_Trace(const RsrcRecord *r, const char *text) {
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoFeDeinitlingdb, KX_LOG_LEVEL_TRACE, 0, "%s", text);
}

// The interface and object of a registry entry, with a reference taken.
TAMR_ERROR hlp_Fetch(RsrcRecord *r, const char *name, const void **table, KX_HSAFE *object) {
  return tts_kx_objc_GetInterface(r->pObjc, name, KX_FE_DEINITLINGDB_ERR_INVALID_ARG, table, object);
}

// ---- growing output buffer ----------------------------------------------------------

// Bytes on the engine heap, grown by doubling; `failed` keeps the first
// failure so that a run of appends is checked once.
struct Bytes {
  KxHeap *heap;
  char *p = nullptr;
  TAMR_U32 len = 0;
  TAMR_U32 cap = 0;
  bool failed = false;

  explicit Bytes(KxHeap *h) : heap(h) {}
  ~Bytes() { tts_kx_heap_Free(heap, p); }
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;

  bool Reserve(TAMR_U32 more) {
    if (failed) return false;
    // The sum is 64-bit and cannot wrap. Capacity starts at 256 and doubles until it fits: with
    // 256 bytes held and 600 needed it goes to 1024.
    const uint64_t need = (uint64_t)len + more;
    if (need <= cap) return true;
    uint64_t next = cap != 0 ? (uint64_t)cap * 2 : 256;
    while (next < need) next *= 2;
    if (next > 0x7FFFFFFF) {
      failed = true;
      return false;
    }
    // `p` changes after success only, so on failure the destructor still frees the old block.
    void *q = tts_kx_heap_Realloc(heap, p, (size_t)next);
    if (q == nullptr) {
      failed = true;
      return false;
    }
    p = static_cast<char *>(q);
    cap = (TAMR_U32)next;
    return true;
  }
  void Add(const void *data, TAMR_U32 n) {
    // After a failure `len` stands still and nothing is copied. Code that writes through `p`
    // directly must look at `failed` first.
    if (n == 0 || !Reserve(n)) return;
    tts_kx_cstdlib_memcpy(p + len, data, n);
    len += n;
  }
  void Add(const char *s) { Add(s, (TAMR_U32)tts_kx_cstdlib_strlen(s)); }
  void Byte(char c) { Add(&c, 1); }
  // Writes the two bytes side by side; callers use it for the control pairs around prompts.
  void Bracket(char open, char close) {
    Byte(open);
    Byte(close);
  }
  // "[" value "]"
  void Pause(const char *digits) {
    Byte('[');
    Add(digits);
    Byte(']');
  }
};

// Writes the number in brackets, with a minus sign if negative: -5 gives "[-5]".
void hlp_Signed(Bytes *b, TAMR_S32 value) {
  char digits[34];
  b->Pause(tts_kx_WZ_itoa(value, digits, 10));
}

void hlp_Unsigned(Bytes *b, TAMR_U32 value) {
  char digits[34];
  b->Pause(tts_kx_WZ_utoa(value, digits, 10));
}

// ---- database reads -------------------------------------------------------------------

struct Db {
  const iLingDB *ld;
  KX_HSAFE h;
};

// Tells a field that was never written from one that holds zero. On an error `*set` is false.
TAMR_ERROR hlp_IsSet(const Db &d, TAMR_U16 id, uint8_t field, bool *set) {
  TAMR_U16 flag = 0;
  TAMR_ERROR e = d.ld->LD_enquireField(d.h, id, field, &flag);
  *set = e == 0 && flag != 0;
  return e;
}

template <typename T>
TAMR_ERROR hlp_Number(const Db &d, TAMR_U16 id, uint8_t field, T *value, bool *present) {
  *value = 0;
  TAMR_ERROR e = hlp_IsSet(d, id, field, present);
  // An absent field is no error: the value stays 0 and `*present` is false.
  if (e != 0 || !*present) return e;
  TAMR_U16 n = 0;
  return d.ld->LD_readField(d.h, id, field, 1, value, &n);
}

// A byte string up to its first NUL; empty when never written.
TAMR_ERROR hlp_String(const Db &d, TAMR_U16 id, uint8_t field, const char **text, TAMR_U32 *len) {
  *text = "";
  *len = 0;
  bool set = false;
  TAMR_ERROR e = hlp_IsSet(d, id, field, &set);
  if (e != 0 || !set) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  // Hands back the database's pointer without copying the bytes.
  e = d.ld->LD_readDirectField(d.h, id, field, &data, &count);
  if (e != 0 || data == nullptr || count == 0) return e;
  *text = static_cast<const char *>(data);
  // Four bytes "ab", NUL, "c" give length 2; without a NUL the whole count is the length.
  const void *nul = tts_kx_cstdlib_memchr(*text, 0, count);
  *len = nul != nullptr ? (TAMR_U32)(static_cast<const char *>(nul) - *text) : count;
  return 0;
}

// ---- the phoneme string ---------------------------------------------------------------

bool hlp_ClosesPrompt(TAMR_U32 type) {
  return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER || type == WORD_REC_PROMPT ||
         type == WORD_BEG_PROMPT || type == WORD_BEG_REC_PROMPT;
}

bool hlp_ClosesRecPrompt(TAMR_U32 type) {
  return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER || type == WORD_PROMPT ||
         type == WORD_BEG_PROMPT || type == WORD_BEG_REC_PROMPT;
}

// `next` divides the list: markers before it are finished, those from it on still hold text
// positions. `base` is added to offsets both when reading and when writing.
struct Placement {
  MarkerT *markers;
  TAMR_U32 count;
  TAMR_U32 base;   // the first marker's output position
  TAMR_U32 next;   // the first marker not placed yet
};

// Signed and 64-bit, so a marker before the base gets a negative offset instead of a huge one.
int64_t hlp_TextOffset(const Placement &m, TAMR_U32 i) { return (int64_t)m.markers[i].curPos - m.base; }

// Every marker not placed yet at or before text offset `from` goes to the
// output offset `at`; a pause after a "%#[" separator goes where the
// separator begins, and takes the markers of the word placed before it
// along, so that positions keep their order. Returns the first index of
// the word's group.
TAMR_U32 hlp_Place(Placement *m, int64_t from, TAMR_U32 at, int64_t separatorAt) {
  const TAMR_U32 group = m->next;
  // Stops at the first marker beyond the word, so it relies on the list being in text order.
  for (; m->next < m->count && hlp_TextOffset(*m, m->next) <= from; ++m->next) {
    MarkerT &mk = m->markers[m->next];
    if (mk.type == MARKER_INSERT_PAUSE && separatorAt >= 0) {
      for (TAMR_U32 k = group; k < m->next; ++k) m->markers[k].curPos = m->base + (TAMR_U32)separatorAt;
      mk.curPos = m->base + (TAMR_U32)separatorAt;
    } else {
      mk.curPos = m->base + at;
    }
  }
  return group;
}

// Sums the range from `begin` up to but not including `end`.
TAMR_U32 hlp_PauseSum(const Placement &m, TAMR_U32 begin, TAMR_U32 end) {
  TAMR_U32 sum = 0;
  for (TAMR_U32 i = begin; i < end; ++i)
    if (m.markers[i].type == MARKER_INSERT_PAUSE) sum += (TAMR_U32)m.markers[i].arg.number;
  return sum;
}

// Appends the word's transcription; a '*' that is not its first character
// and does not follow '-' becomes '-', in the output and in the database.
TAMR_ERROR hlp_Transcription(const FeDeinitlingdb *o, const Db &d, TAMR_U16 id, const char *phon, TAMR_U32 len,
                             Bytes *out) {
  // Kept as an offset and not as a pointer, because an append may move the buffer.
  const TAMR_U32 start = out->len;
  out->Add(phon, len);
  // With word orthography the string passes unchanged, stars included. A failed append is not
  // reported here; hlp_PhonemeString checks for it once at its end.
  if (out->failed || o->useWordOrthography) return 0;
  bool changed = false;
  for (TAMR_U32 i = 1; i < len; ++i) {
    // Looks at the source string, not at characters already replaced. "a*b-*c*" becomes "a-b-*c-",
    // and the length stays the same, so marker offsets are not disturbed.
    if (phon[i] == '*' && phon[i - 1] != '-') {
      out->p[start + i] = '-';
      changed = true;
    }
  }
  if (!changed) return 0;
  // The NUL for the database's copy, taken back at once.
  out->Byte(0);
  if (out->failed) return 0;
  out->len -= 1;
  TAMR_U16 n = 0;
  // Stores the changed bytes together with their NUL, hence len + 1.
  return d.ld->LD_writeField(d.h, id, LD_W_PHON, (TAMR_U16)(len + 1), out->p + start, &n);
}

// The phoneme string of a sentence with text, placing the markers after
// the leading ones on the way.
TAMR_ERROR hlp_PhonemeString(const FeDeinitlingdb *o, const Db &d, TAMR_U16 sentence, Placement *m, Bytes *out) {
  // Markers at the same position as the first one are leading: they keep that position, and their
  // pauses are added up behind the opening '#'.
  TAMR_U32 lead = 1;
  while (lead < m->count && m->markers[lead].curPos == m->base) ++lead;
  m->next = lead;
  out->Byte('#');
  const TAMR_S16 p0 = (TAMR_S16)hlp_PauseSum(*m, 0, lead);
  if (p0 != 0) hlp_Signed(out, p0);

  bool written = false;  // a word with a transcription was written
  TAMR_U16 previousPause = 0;
  bool promptOpen = false, recPromptOpen = false;
  bool haveLast = false;
  bool lastIsOneByte = false;
  TAMR_U32 lastGroup = 0, lastGroupEnd = 0;
  TAMR_U16 id = 0;
  // Walks the sentence's word records until the id is 0.
  TAMR_ERROR e = d.ld->LD_enquireChild(d.h, LD_WORD_REC, sentence, &id);
  for (; e == 0 && id != 0; e = d.ld->LD_nextInSent(d.h, id, &id)) {
    TAMR_U32 type = 0;
    bool typed = false;
    e = hlp_Number(d, id, LD_W_TYPE, &type, &typed);
    if (e != 0) return e;
    // Skipped records take no markers, so markers lying there wait for the next word or for the
    // end of the string.
    if (!typed || !LD_isWordTypeRecord(type)) continue;
    // An open prompt is closed before the separator and the new word are written. The closing pair
    // is the opening pair reversed, 0x12 0x10 against 0x10 0x12. This happens even if the new word
    // has no transcription.
    if (promptOpen && hlp_ClosesPrompt(type)) {
      out->Bracket(0x12, 0x10);
      promptOpen = false;
    }
    if (recPromptOpen && hlp_ClosesRecPrompt(type)) {
      out->Bracket(0x13, 0x10);
      recPromptOpen = false;
    }
    const char *phon = nullptr;
    TAMR_U32 len = 0;
    e = hlp_String(d, id, LD_W_PHON, &phon, &len);
    if (e != 0) return e;
    // -1 means that no pause separator was written, and hlp_Place then treats pause markers like
    // the others.
    int64_t separatorAt = -1;
    if (len != 0) {
      // Separators stand between transcribed words only. After a word with a pause of 200 it is
      // "%#[200]", otherwise "-*". Its start is remembered so that pause markers can go there.
      if (written && previousPause != 0) {
        separatorAt = out->len;
        out->Add("%#");
        hlp_Signed(out, (TAMR_S16)previousPause);
      } else if (written) {
        out->Add("-*");
      }
      // Opened after the separator, so the separator stays outside the prompt.
      if (type == WORD_BEG_PROMPT) {
        out->Bracket(0x10, 0x12);
        promptOpen = true;
      } else if (type == WORD_BEG_REC_PROMPT) {
        out->Bracket(0x10, 0x13);
        recPromptOpen = true;
      }
    }
    TAMR_U16 from = 0, to = 0;
    bool hasFrom = false, hasTo = false;
    e = hlp_Number(d, id, LD_W_FROMPOS, &from, &hasFrom);
    if (e == 0) e = hlp_Number(d, id, LD_W_TOPOS, &to, &hasTo);
    if (e != 0) return e;
    // A word without a position takes no markers.
    lastGroup = hlp_Place(m, hasFrom ? (int64_t)from : -1, out->len, separatorAt);
    lastGroupEnd = m->next;
    haveLast = true;
    // Remembers whether the last word covers exactly one byte of text, for the closing pause
    // below.
    lastIsOneByte = hasFrom && hasTo && to == from + 1;
    if (len != 0) {
      bool hasPause = false;
      e = hlp_Transcription(o, d, id, phon, len, out);
      // Read for transcribed words only. An absent field sets the value to 0, so an earlier word's
      // pause is not carried over.
      if (e == 0) e = hlp_Number(d, id, LD_W_SILDUR, &previousPause, &hasPause);
      if (e != 0) return e;
      written = true;
    }
  }
  if (e != 0) return e;
  // A prompt that runs to the last word is closed inside the final '#'.
  if (promptOpen) out->Bracket(0x12, 0x10);
  if (recPromptOpen) out->Bracket(0x13, 0x10);
  out->Byte('#');
  const TAMR_U32 end = out->len;
  // Pauses behind the last word go after the closing '#'. If that word was a single byte of text,
  // the pause markers placed with it count here as well.
  TAMR_U32 pe = hlp_PauseSum(*m, m->next, m->count);
  if (haveLast && lastIsOneByte) pe += hlp_PauseSum(*m, lastGroup, lastGroupEnd);
  // Placed at the offset just behind the closing '#', where the pause begins.
  for (TAMR_U32 i = m->next; i < m->count; ++i) m->markers[i].curPos = m->base + end;
  m->next = m->count;
  if ((TAMR_S16)pe != 0) hlp_Signed(out, (TAMR_S16)pe);
  // The NUL counts in out->len, which the caller's length difference takes into account.
  out->Byte(0);
  // One test covers the run of appends above.
  return out->failed ? KX_FE_DEINITLINGDB_ERR_NO_MEMORY : 0;
}

// ---- one sentence ---------------------------------------------------------------------

TAMR_ERROR hlp_Write(const FeDeinitlingdb *o, KX_HSAFE h, const void *data, TAMR_U32 size) {
  return o->ss->Write(h, data, size);
}

// Markers without text: pauses at the start and elsewhere.
TAMR_ERROR hlp_PauseOnly(const FeDeinitlingdb *o, const MarkerT *markers, TAMR_U32 count) {
  TAMR_U32 p = 0, q = 0;
  for (TAMR_U32 i = 0; i < count; ++i) {
    if (markers[i].type != MARKER_INSERT_PAUSE) continue;
    (markers[i].curPos == markers[0].curPos ? p : q) += (TAMR_U32)markers[i].arg.number;
  }
  if (p == 0 && q == 0) return 0;
  Bytes out(o->rsrc->pHeap);
  out.Byte('#');
  if (p != 0) hlp_Unsigned(&out, p);
  out.Byte('#');
  if (q != 0) hlp_Unsigned(&out, q);
  out.Byte(0);
  if (out.failed) return KX_FE_DEINITLINGDB_ERR_NO_MEMORY;
  return hlp_Write(o, o->phonemes, out.p, out.len);
}

// The markers go out as stored, since there is no phoneme string to move them into. Without
// markers the placeholder text is the whole output.
TAMR_ERROR hlp_NoText(const FeDeinitlingdb *o, const Db &d, TAMR_U16 sentence) {
  bool set = false;
  TAMR_ERROR e = hlp_IsSet(d, sentence, LD_SE_MARKERS, &set);
  void *data = nullptr;
  TAMR_U16 count = 0;
  if (e == 0 && set) e = d.ld->LD_readDirectField(d.h, sentence, LD_SE_MARKERS, &data, &count);
  if (e != 0) return e;
  if (data != nullptr && count != 0) {
    e = hlp_Write(o, o->markers, data, (TAMR_U32)count * (TAMR_U32)sizeof(MarkerT));
    if (e == 0) e = hlp_Write(o, o->text, kEmptyText, sizeof kEmptyText);
    if (e == 0) e = hlp_PauseOnly(o, static_cast<const MarkerT *>(data), count);
    return e;
  }
  return hlp_Write(o, o->text, kEmptyText, sizeof kEmptyText);
}

TAMR_ERROR hlp_WithText(const FeDeinitlingdb *o, const Db &d, TAMR_U16 sentence, const char *text,
                        TAMR_U16 textCount) {
  const void *nul = tts_kx_cstdlib_memchr(text, 0, textCount);
  // Bytes behind the first NUL are not written. The terminator goes out separately, so the text
  // takes textLen + 1 bytes in the stream.
  const TAMR_U32 textLen = nul != nullptr ? (TAMR_U32)(static_cast<const char *>(nul) - text) : textCount;
  TAMR_ERROR e = hlp_Write(o, o->text, text, textLen);
  if (e == 0) e = hlp_Write(o, o->text, "", 1);
  void *data = nullptr;
  TAMR_U16 count = 0;
  // A sentence with text always has its markers (the filler stores them).
  if (e == 0) e = d.ld->LD_readDirectField(d.h, sentence, LD_SE_MARKERS, &data, &count);
  if (e != 0) return e;
  KxHeap *heap = o->rsrc->pHeap;
  MarkerT *markers = nullptr;
  if (count != 0) {
    // A private copy, because the placement overwrites positions and the database's own markers
    // should not change under it.
    markers = tts_kx_heap_New<MarkerT>(heap, count);
    if (markers == nullptr) return KX_FE_DEINITLINGDB_ERR_NO_MEMORY;
    tts_kx_cstdlib_memcpy(markers, data, (size_t)count * sizeof(MarkerT));
  }
  Placement m{markers, count, count != 0 ? markers[0].curPos : 0, 0};
  Bytes out(heap);
  e = hlp_PhonemeString(o, d, sentence, &m, &out);
  if (e == 0) {
    // Both sides include their NUL. A text of 10 bytes and a phoneme string of 15 bytes with its
    // NUL give 15 - 11 = 4.
    const int64_t delta = (int64_t)out.len - ((int64_t)textLen + 1);
    if (count != 0) {
      // The first marker's length follows the change from text to phonemes and stops at zero.
      const int64_t length = (int64_t)markers[0].curLen + delta;
      markers[0].curLen = length > 0 ? (TAMR_U32)length : 0;
    }
    TAMR_U32 total = 0, sentenceChange = 0;
    // Both counters are read before either is written. A negative delta works through unsigned
    // wrap-around: 20 + 2 - 3 gives 19. The sentence counter then returns to zero, so its change
    // is not added again next time.
    e = o->depes->pfGetcbInsMrk(o->hDepes, &total, kTotalCounter);
    if (e == 0) e = o->depes->pfGetcbInsMrk(o->hDepes, &sentenceChange, kSentenceCounter);
    if (e == 0) e = o->depes->pfSetcbInsMrk(o->hDepes, total + sentenceChange + (TAMR_U32)delta, kTotalCounter);
    if (e == 0) e = o->depes->pfSetcbInsMrk(o->hDepes, 0, kSentenceCounter);
    if (e == 0 && count != 0) e = hlp_Write(o, o->markers, markers, (TAMR_U32)count * (TAMR_U32)sizeof(MarkerT));
    if (e == 0) e = hlp_Write(o, o->phonemes, out.p, out.len);
  }
  // Reached on success and failure alike; the output buffer is freed by its destructor.
  tts_kx_heap_Free(heap, markers);
  return e;
}

TAMR_ERROR hlp_Sentence(FeDeinitlingdb *o, const Db &d) {
  // Runs before the first read, so the reads below see the database after the repairs.
  TAMR_ERROR e = d.ld->LD_checkBEConsistency(d.h, KX_FE_DEINITLINGDB_CHECKS, KX_FE_DEINITLINGDB_REPAIRS, nullptr,
                                             nullptr);
  TAMR_U16 sentence = 0;
  if (e == 0) e = d.ld->LD_findChild(d.h, LD_SENTENCE_REC, 0, &sentence);
  TAMR_U32 eos = 0;
  bool hasEos = false;
  if (e == 0) e = hlp_Number(d, sentence, LD_SE_EOS, &eos, &hasEos);
  bool hasText = false;
  if (e == 0) e = hlp_IsSet(d, sentence, LD_SE_TEXT, &hasText);
  if (e != 0) return e;
  if (!hasText) {
    e = hlp_NoText(o, d, sentence);
  } else {
    void *text = nullptr;
    TAMR_U16 count = 0;
    e = d.ld->LD_readDirectField(d.h, sentence, LD_SE_TEXT, &text, &count);
    // An empty text is written as none; its markers (a bookmark of an
    // empty sentence, say) are passed on, not dropped.
    if (e == 0 && (count < 2 || text == nullptr || static_cast<const char *>(text)[0] == 0))
      e = hlp_NoText(o, d, sentence);
    else if (e == 0)
      e = hlp_WithText(o, d, sentence, static_cast<const char *>(text), count);
  }
  // The output streams are closed early when the end flag is set and the writes succeeded. After
  // an error they stay open for ProcessEnd.
  if (e == 0 && eos != 0) e = tts_kx_synstrmaux_CloseOutStreamsOnly(&o->opener, o->ss);
  return e;
}

// ---- component operations -------------------------------------------------------------

void hlp_Release(RsrcRecord *r, bool ld, bool ss, bool depes) {
  if (depes) tts_kx_objc_ReleaseObject(r->pObjc, kDepesObject);
  if (ss) tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  if (ld) tts_kx_objc_ReleaseObject(r->pObjc, kLingdbObject);
}

TAMR_ERROR fe_deinitlingdb_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_FE_DEINITLINGDB_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_FE_DEINITLINGDB_ERR_INVALID_ARG;
  hlp_Trace(r, "Entering fe_deinitlingdb_ObjOpen");
  const void *ld = nullptr, *ss = nullptr, *depes = nullptr;
  KX_HSAFE hDepes{};
  // The first two objects are used through their interface alone. FE_DEPES is fetched with its
  // handle too, because the counter calls need it.
  e = hlp_Fetch(r, kLingdbObject, &ld, nullptr);
  if (e == 0) {
    e = hlp_Fetch(r, kStreamObject, &ss, nullptr);
    // A failed fetch releases what was obtained before it, not itself.
    if (e != 0) hlp_Release(r, true, false, false);
  }
  if (e == 0) {
    e = hlp_Fetch(r, kDepesObject, &depes, &hDepes);
    if (e != 0) hlp_Release(r, true, true, false);
  }
  if (e != 0) return e;
  FeDeinitlingdb *o = tts_kx_heap_New<FeDeinitlingdb>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeDeinitlingdb, KX_FE_DEINITLINGDB_MSG_NO_MEMORY, nullptr);
    hlp_Release(r, true, true, true);
    return KX_FE_DEINITLINGDB_ERR_NO_MEMORY;
  }
  o->rsrc = r;
  o->ld = static_cast<const iLingDB *>(ld);
  o->ss = static_cast<const ISynthStream *>(ss);
  o->depes = static_cast<const IFeDepes *>(depes);
  o->hDepes = hDepes;
  // Null handles mean no open streams, so ObjClose before any ProcessStart does not touch the
  // opener.
  o->text = o->markers = o->phonemes = tts_kx_safeh_GetNullHandle();
  TAMR_U32 flag = 0;
  if (r->pParamc != nullptr && tts_kx_paramc_ParamGetUInt(r->pParamc, "usewordorthography", &flag) == 0)
    o->useWordOrthography = flag == 1 ? 1 : 0;
  *phObj = KX_HSAFE{o, KX_FE_DEINITLINGDB_CHECK};
  return 0;
}

// Does nothing while the three handles are null, which is also the state before the opener is
// first set up.
TAMR_ERROR hlp_CloseStreams(FeDeinitlingdb *o) {
  if (!hlp_IsOpen(o->text) && !hlp_IsOpen(o->markers) && !hlp_IsOpen(o->phonemes)) return 0;
  return tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
}

TAMR_ERROR fe_deinitlingdb_ObjClose(KX_HSAFE hObj) {
  FeDeinitlingdb *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // Kept apart because the heap and registry are still needed while `o` is taken down. The streams
  // close before SYNTHSTREAM is released, since closing goes through its interface.
  RsrcRecord *r = o->rsrc;
  hlp_Trace(r, "Entering fe_deinitlingdb_ObjClose");
  // Streams left open by a synthesis that ended without ProcessEnd.
  e = hlp_CloseStreams(o);
  hlp_Release(r, true, true, true);
  tts_kx_heap_Free(r->pHeap, o);
  return e;
}

// Checks the handle and nothing more; settings read at open time stay as they are.
TAMR_ERROR fe_deinitlingdb_ObjReopen(KX_HSAFE hObj) {
  FeDeinitlingdb *o = nullptr;
  return hlp_Object(hObj, &o);
}

TAMR_ERROR fe_deinitlingdb_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  FeDeinitlingdb *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Trace(o->rsrc, "Entering fe_deinitlingdb_ProcessStart");
  // Must come before the opener is initialised again, because the old streams are closed through
  // its present contents. The result is ignored and the new start goes on.
  hlp_CloseStreams(o);
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, o->rsrc->pLog, &tts_kx_modInfoFeDeinitlingdb);
  // The opener gets the address of the handle field, so opening fills the object directly.
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, KX_CONTENT_TYPE_DEPES_TEXT, &o->text);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, KX_CONTENT_TYPE_MARKERS, &o->markers);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, KX_CONTENT_TYPE_TTS_PHONEMES, &o->phonemes);
  e = tts_kx_synstrmaux_OpenStreams(&o->opener, o->ss, hSet);
  // Closes streams opened before the failure, while the caller still gets the error from opening.
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  return e;
}

TAMR_ERROR fe_deinitlingdb_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  // Set before the handle check, so a refused call also leaves a defined value.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  FeDeinitlingdb *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (result == nullptr) return KX_FE_DEINITLINGDB_ERR_INVALID_ARG;
  const Db d{o->ld, hDb};
  // Without the outputs nothing is written, but the filler still needs the
  // database emptied for the next sentence.
  if (hlp_IsOpen(o->text)) e = hlp_Sentence(o, d);
  // Runs after a failed sentence too. The sentence's error takes precedence over one from
  // clearing.
  const TAMR_ERROR c = o->ld->LD_clear(hDb);
  return e != 0 ? e : c;
}

TAMR_ERROR fe_deinitlingdb_ProcessEnd(KX_HSAFE hObj) {
  FeDeinitlingdb *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Trace(o->rsrc, "Entering fe_deinitlingdb_ProcessEnd");
  return tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
}

// Filled by position, so the entries must follow the interface's order; null marks operations that
// are not provided here.
constexpr IFeDeinitlingdb kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    fe_deinitlingdb_ObjOpen,
    fe_deinitlingdb_ObjClose,
    fe_deinitlingdb_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    fe_deinitlingdb_ProcessStart,
    fe_deinitlingdb_Process,
    fe_deinitlingdb_ProcessEnd,
};

}  // namespace

// The version test is left to the shared helper, which gets this module's error codes for a bad
// argument and an unsupported version.
TAMR_ERROR tts_kx_fe_deinitlingdb_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_FE_DEINITLINGDB_ERR_INVALID_ARG, KX_FE_DEINITLINGDB_ERR_NOT_SUPPORTED);
}
