// The compound sentence data: user compound markup normalised in the
// words' NLU strings, one entry per taking part word of the current
// sentence ('_'-joined groups, number-normalisation tokens, user-marked
// compounds), the compound values of a decided run, the write-back as
// COMP/COMPPOS or S_/I_/E_ range items with the compound's transcription,
// the sentence dump and the release.
#include <stdarg.h>

#include "frontend/tagging/pos.h"
#include "frontend/tagging/pos_local.h"
#include "frontend/tagging/statcomp.h"
#include "frontend/tagging/tagcfg.h"
#include "platform/cstdlib.h"
#include "platform/brkcalls.h"
#include "platform/nlu.h"

namespace {

const RuleFileModule *const kMod = &tts_kx_ruleFileFePos;
// Starting size of the line buffer and the fixed size of the candidate and scratch buffers
// allocated for each sentence.
constexpr TAMR_U16 kWorkSize = 1024;

// The attribute lets the compiler check each call's arguments against its format string: the
// format is parameter 2, after the model, and the values start at 3.
void hlp_Trace(const StatCompModel *m, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Trace(const StatCompModel *m, const char *format, ...) {
  // Traces are level 5: below it nothing is formatted.
  if (!tts_kx_log_Accepts(m->owner->pLog, 5) || tts_kx_log_GetLogLevel(m->owner->pLog) < 5) return;
  // The formatted text is bounded by this stack buffer, so one trace line carries at most 1023
  // bytes.
  char line[1024];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  // The finished line goes out through "%s", because it may hold sentence text or NLU strings
  // whose percent signs must not be taken as conversions.
  tts_kx_log_OutText(m->owner->pLog, &tts_kx_modInfoFePos, 5, 0, "%s", line);
}

TAMR_ERROR hlp_NoMemory(const StatCompModel *m) { return tts_kx_rulefile_NoMemory(kMod, m->owner->pLog); }

// Copies n bytes, which need no terminator of their own, and adds one. The copy is a separate heap
// allocation, not pool memory, so its owner must free it singly; m->text is made this way and
// released in tts_kx_statcomp_freeSentenceData.
char *hlp_DupN(KxHeap *heap, const char *s, size_t n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// The words' strings of one sentence live in a pool of blocks that is
// released with the sentence data: a few heap calls a sentence instead of
// one a string.
struct StatCompPoolBlock {
  // Links to the block that was in use before this one; m->pool points at the newest.
  StatCompPoolBlock *next;
  // Both count the bytes after the header. used includes the terminators and never exceeds size,
  // so size - used cannot wrap.
  size_t size, used;
};
constexpr size_t kPoolBlock = 2048;

// Takes n + 1 bytes from the newest block, or puts a new block in front when they do not fit; the
// rest of the older block is then left unused. Blocks never move, so a returned pointer stays
// valid until hlp_PoolFree. A single string cannot be given back.
char *hlp_PoolDup(StatCompModel *m, const char *s, size_t n) {
  auto *b = static_cast<StatCompPoolBlock *>(m->pool);
  if (b == nullptr || b->size - b->used < n + 1) {
    // A string larger than the usual block gets one of exactly its own size: 3000 characters need
    // room 3001, which fills that block, so the next string opens another.
    const size_t room = n + 1 > kPoolBlock ? n + 1 : kPoolBlock;
    if (room > SIZE_MAX - sizeof(StatCompPoolBlock)) return nullptr;
    auto *fresh = static_cast<StatCompPoolBlock *>(tts_kx_heap_Alloc(m->owner->pHeap, sizeof(StatCompPoolBlock) + room));
    if (fresh == nullptr) return nullptr;
    fresh->next = b;
    fresh->size = room;
    fresh->used = 0;
    m->pool = b = fresh;
  }
  // The characters start directly behind the header. Since the pool hands out only char data, no
  // alignment padding is needed between strings.
  char *d = reinterpret_cast<char *>(b + 1) + b->used;
  b->used += n + 1;
  if (n != 0) tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// The next pointer is read before the block is freed, because it lives inside that block. Every
// string field still pointing into the pool dangles afterwards.
void hlp_PoolFree(StatCompModel *m) {
  auto *b = static_cast<StatCompPoolBlock *>(m->pool);
  while (b != nullptr) {
    StatCompPoolBlock *next = b->next;
    tts_kx_heap_Free(m->owner->pHeap, b);
    b = next;
  }
  m->pool = nullptr;
}

// Points the field at a fresh pool copy. A previous value is not freed but stays in the pool until
// the sentence is released, and on failure the field keeps its old value.
TAMR_ERROR hlp_Set(StatCompModel *m, char **field, const char *s, size_t n) {
  char *d = hlp_PoolDup(m, s, n);
  if (d == nullptr) return hlp_NoMemory(m);
  *field = d;
  return 0;
}

TAMR_ERROR hlp_Type(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, TAMR_U32 *type) {
  TAMR_U16 n = 0;
  *type = 0;
  return ld->LD_readField(hDb, rec, LD_W_TYPE, 1, type, &n);
}

// Reads the half-open range from..to and rejects from > to, so callers may subtract the two
// without wrapping. An empty word with from == to passes and must be handled by the caller.
TAMR_ERROR hlp_Span(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, TAMR_U16 *from, TAMR_U16 *to) {
  TAMR_ERROR e = tts_kx_tagging_U16(ld, hDb, rec, LD_W_FROMPOS, from);
  if (e == 0) e = tts_kx_tagging_U16(ld, hDb, rec, LD_W_TOPOS, to);
  if (e == 0 && *from > *to) e = KX_POS_ERR_WORD_SPAN;
  return e;
}

// The NLU string of a word, or null when the field is not set.
TAMR_ERROR hlp_Nlu(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, const char **nlu) {
  *nlu = nullptr;
  // The presence test comes first so that an absent NLU field yields null and success instead of
  // depending on how the read treats a missing field.
  TAMR_U16 set = 0;
  TAMR_ERROR e = ld->LD_enquireField(hDb, rec, LD_W_NLU, &set);
  if (e != 0 || set == 0) return e;
  const char *text = nullptr;
  if ((e = tts_kx_tagging_Text(ld, hDb, rec, LD_W_NLU, &text)) != 0) return e;
  *nlu = text;
  return 0;
}

// Copies the value of item `key` of nlu into *field (left alone when absent).
TAMR_ERROR hlp_Item(StatCompModel *m, const char *nlu, const char *key, char **field) {
  // The value found lies inside nlu and is delimited by len, not by a terminator, hence the copy
  // by length.
  const char *value = nullptr;
  TAMR_U16 len = 0;
  if (nlu == nullptr || tts_kx_hlp_NLUStrFind(nlu, key, &value, &len) == nullptr || value == nullptr) return 0;
  return hlp_Set(m, field, value, len);
}

TAMR_ERROR hlp_Line(StatCompModel *m, const char *text) {
  return tts_kx_statcomp_add2Str(m->owner, &m->line, &m->lineSize, text);
}
// Empties the text but keeps the allocation for the next line. A buffer not yet allocated stays
// null.
void hlp_ClearLine(StatCompModel *m) {
  if (m->line != nullptr) m->line[0] = 0;
}

// The line buffer with room for n more bytes.
TAMR_ERROR hlp_Room(StatCompModel *m, size_t n) {
  // Room is counted on top of the text already in the line, so a caller that wants to overwrite it
  // should clear the line first.
  const size_t used = m->line != nullptr ? tts_kx_cstdlib_strlen(m->line) : 0;
  if (m->line != nullptr && used + n + 1 <= m->lineSize) return 0;
  // The size is at least kWorkSize, and beyond that the need plus 128 spare bytes: with an empty
  // line, n = 100 gives 1024 and n = 1500 gives 1629. Sizes over 0xFFFF are refused because
  // lineSize has 16 bits.
  const size_t bigger = used + n + 1 < kWorkSize ? kWorkSize : used + n + 129;
  if (bigger > 0xFFFF) return hlp_NoMemory(m);
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(m->owner->pHeap, m->line, bigger));
  if (grown == nullptr) return hlp_NoMemory(m);
  // A first allocation holds no string yet; without this terminator the next strlen of the line
  // would read uninitialised bytes.
  if (m->line == nullptr) grown[0] = 0;
  m->line = grown;
  m->lineSize = (TAMR_U16)bigger;
  return 0;
}

TAMR_ERROR hlp_WriteNlu(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, const char *text) {
  TAMR_U16 written = 0;
  return ld->LD_writeField(hDb, rec, LD_W_NLU, (TAMR_U16)(tts_kx_cstdlib_strlen(text) + 1), text, &written);
}

// Only these types become entries and get results written back. WORD_INT_TN records are left out
// here; hlp_Tokens uses them only to mark the entries they cover.
bool hlp_TakesPart(TAMR_U32 type) { return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER; }

// Hands out the next index and grows the array first if needed, to 50 entries and then by 20, so
// at least one spare entry remains after the one handed out. Growth may move the array: pointers
// and references to entries taken before this call must not be used after it.
TAMR_ERROR hlp_NewEntry(StatCompModel *m, TAMR_U16 *index) {
  if ((TAMR_U32)m->numWords + 1 >= m->wordCapacity) {
    const TAMR_U32 bigger = m->wordCapacity == 0 ? 50 : (TAMR_U32)m->wordCapacity + 20;
    if (bigger > 0xFFFF) return hlp_NoMemory(m);
    StatCompWord *grown =
        static_cast<StatCompWord *>(tts_kx_heap_Realloc(m->owner->pHeap, m->words, bigger * sizeof(StatCompWord)));
    if (grown == nullptr) return hlp_NoMemory(m);
    // New entries must be zero, because the fields of absent NLU items, the compound values and
    // the flags are not otherwise initialised when a word is added.
    tts_kx_cstdlib_memset(grown + m->wordCapacity, 0, (bigger - m->wordCapacity) * sizeof(StatCompWord));
    m->words = grown;
    m->wordCapacity = (TAMR_U16)bigger;
  }
  *index = m->numWords++;
  return 0;
}

// Start and end of every WORD_INT_TN token mark their entries inToken.
TAMR_ERROR hlp_Tokens(const iLingDB *ld, KX_HSAFE hDb, StatCompModel *m, TAMR_U16 sentence) {
  TAMR_U16 rec = 0;
  TAMR_ERROR e = ld->LD_findChild(hDb, LD_WORD_REC, sentence, &rec);
  while (e == 0 && rec != 0) {
    TAMR_U32 type = 0;
    if ((e = hlp_Type(ld, hDb, rec, &type)) != 0) return e;
    if (type == WORD_INT_TN) {
      TAMR_U16 from = 0, to = 0;
      if ((e = hlp_Span(ld, hDb, rec, &from, &to)) != 0) return e;
      const char *tag = nullptr;
      if ((e = tts_kx_tagging_Text(ld, hDb, rec, LD_W_TNTAG, &tag)) != 0) return e;
      // A token is resolved only if an entry starts exactly at its start. Its end may coincide
      // with an entry's end or fall inside an entry: for a token 4..11 and entries 4..8 and 9..12,
      // the second matches because 9 < 11 < 12, and both are marked.
      TAMR_S32 first = -1, last = -1;
      for (TAMR_U16 i = 0; i < m->numWords && first < 0; ++i)
        if (m->words[i].from == from) first = i;
      // Without a start the loop begins at numWords and finds nothing, which leads to the trace
      // below and leaves the entries unmarked.
      for (TAMR_U16 i = first < 0 ? m->numWords : (TAMR_U16)first; i < m->numWords && last < 0; ++i)
        if (m->words[i].to == to || (m->words[i].from < to && m->words[i].to > to)) last = i;
      if (first >= 0 && last >= 0) {
        for (TAMR_S32 i = first; i <= last; ++i) m->words[i].inToken = 1;
      } else {
        hlp_Trace(m, "could not resolve token positions (find start and end) : token=%s from=%d to=%d", tag, from, to);
        for (TAMR_U16 i = 0; i < m->numWords; ++i) hlp_Trace(m, "word[%d] %d,%d", i, m->words[i].from, m->words[i].to);
      }
    }
    e = ld->LD_nextInSent(hDb, rec, &rec);
  }
  return e;
}

// Pairs S_COMP with the next E_COMP and turns each valid pair into compound values. The two
// strings must be equal and contain '+': "abc+NN" on words 2 and 4 gives words 2 to 4 the compound
// abc with part of speech NN. Bad markup is traced and skipped; only a failure in setCOMPValues
// ends the pass with an error.
TAMR_ERROR hlp_UserCompounds(StatCompModel *m) {
  // Index of the word with the open S_COMP, or -1 when none is open.
  TAMR_S32 start = -1;
  for (TAMR_U16 i = 0; i < m->numWords; ++i) {
    StatCompWord &w = m->words[i];
    if (w.userStart != nullptr) {
      if (start >= 0)
        hlp_Trace(m, "WARNING : found consecutive S_COMP, assume %s on word %d is incorrect, try to continue...",
                  m->words[start].userStart, start);
      start = i;
      // A word with both S_COMP and E_COMP falls through and is handled below as a compound of one
      // word.
      if (w.userEnd == nullptr) continue;
    } else if (w.userEnd != nullptr && start < 0) {
      hlp_Trace(m, "WARNING : skip user compound word as E_COMP(%s) found without starting S_COMP", w.userEnd);
      continue;
    }
    if (w.userEnd == nullptr || start < 0) continue;
    StatCompWord &s = m->words[start];
    if (tts_kx_cstdlib_strcmp(s.userStart, w.userEnd) != 0) {
      hlp_Trace(m, "WARNING : skip user compound word as S_COMP(%s) and E_COMP(%s) fields differ", s.userStart,
                w.userEnd);
    } else if (tts_kx_cstdlib_strchr(s.userStart, '+') != nullptr) {
      const char *plus = tts_kx_cstdlib_strchr(s.userStart, '+');
      char prom[128], pos[128];
      size_t n = (size_t)(plus - s.userStart);
      // Longer names are cut to 127 bytes to fit prom with its terminator.
      if (n >= sizeof prom) n = sizeof prom - 1;
      tts_kx_cstdlib_memcpy(prom, s.userStart, n);
      prom[n] = 0;
      tts_kx_statcomp_Format(pos, sizeof pos, "%s", plus + 1);
      hlp_Trace(m, "VALID USER COMPOUND WORD ADD from %d to %d", start, i);
      s.compStart = 1;
      w.compEnd = 1;
      const TAMR_ERROR e = setCOMPValues(m, (TAMR_U16)start, i, 0, nullptr, pos, prom, nullptr, "MARKUP", "USER");
      if (e != 0) return e;
    } else {
      hlp_Trace(m, "WARNING : skip user compound word as invalid fields in \"%s\"", s.userStart);
    }
    // The pair is finished whether it was accepted or not, so a later E_COMP needs a new S_COMP.
    start = -1;
  }
  return 0;
}

// The strings belong to the sentence's pool.
void hlp_ClearEntry(StatCompWord &w) {
  char **fields[] = {&w.pos, &w.userStart, &w.userEnd, &w.phon, &w.newPhon, &w.compPos, &w.comp};
  for (char **f : fields) *f = nullptr;
}

}  // namespace

// Syllables are separated by '.', so the count is the number of dots plus one: "a.b.c" gives 3.
// Null, an empty string and a lone "." count as 0.
TAMR_U32 tts_kx_statcomp_getSyllCount(const char *phon) {
  if (phon == nullptr || phon[0] == 0 || tts_kx_cstdlib_strcmp(phon, ".") == 0) return 0;
  TAMR_U32 n = 1;
  for (const char *p = phon; *p != 0; ++p) n += *p == '.' ? 1 : 0;
  return n;
}

// Splits a user value at its first '+' and writes the halves back as two items: S_COMP:abc+NN
// becomes S_COMP:abc and S_COMPPOS:NN. A value without '+' is written back under the same key, and
// no POS item is added. Works directly on the database words and needs no entries in m->words.
TAMR_ERROR tts_kx_statcomp_processUserMarkup(const iLingDB *ld, KX_HSAFE hDb, StatCompModel *m) {
  TAMR_U16 sentence = 0, length = 0;
  const char *text = nullptr;
  TAMR_ERROR e = tts_kx_tagging_SentenceText(ld, hDb, &sentence, &text, &length);
  if (e != 0 || text == nullptr || length < 2) return e;
  TAMR_U16 rec = 0;
  e = ld->LD_findChild(hDb, LD_WORD_REC, sentence, &rec);
  static const char *const kItems[3] = {"S_COMP", "E_COMP", "I_COMP"};
  while (e == 0 && rec != 0) {
    TAMR_U32 type = 0;
    if ((e = hlp_Type(ld, hDb, rec, &type)) != 0) break;
    if (hlp_TakesPart(type)) {
      TAMR_U16 from = 0, to = 0;
      const char *nlu = nullptr;
      if ((e = hlp_Span(ld, hDb, rec, &from, &to)) != 0 || (e = hlp_Nlu(ld, hDb, rec, &nlu)) != 0) break;
      for (unsigned k = 0; nlu != nullptr && k < 3; ++k) {
        const char *value = nullptr;
        TAMR_U16 len = 0;
        if (tts_kx_hlp_NLUStrFind(nlu, kItems[k], &value, &len) == nullptr || value == nullptr) continue;
        size_t plus = 0;
        while (plus < len && value[plus] != '+') ++plus;
        // Before '+' at most 31 bytes, after it at most 39: longer parts are cut.
        char before[32], after[40];
        // Without a '+', plus equals len, so the whole value counts as the part before it.
        const size_t nb = plus < sizeof before ? plus : sizeof before - 1;
        tts_kx_cstdlib_memcpy(before, value, nb);
        before[nb] = 0;
        const bool hasPlus = plus < len;
        size_t na = hasPlus ? len - plus - 1 : 0;
        if (na >= sizeof after) na = sizeof after - 1;
        if (hasPlus) tts_kx_cstdlib_memcpy(after, value + plus + 1, na);
        after[na] = 0;
        hlp_ClearLine(m);
        // The edit is made in m->line, so the buffer must first hold the whole old string plus
        // both parts. The 16 extra bytes leave space for the added key, at most the nine
        // characters of S_COMPPOS, and its separators.
        if ((e = hlp_Room(m, tts_kx_cstdlib_strlen(nlu) + sizeof before + sizeof after + 16)) != 0) break;
        tts_kx_cstdlib_memcpy(m->line, nlu, tts_kx_cstdlib_strlen(nlu) + 1);
        tts_kx_hlp_NLUStrSet(m->line, kItems[k], before);
        if (hasPlus) {
          char key[12];
          tts_kx_statcomp_Format(key, sizeof key, "%sPOS", kItems[k]);
          tts_kx_hlp_NLUStrSet(m->line, key, after);
        }
        hlp_Trace(m, "Writing NLU=%s", nlu);
        if ((e = hlp_WriteNlu(ld, hDb, rec, m->line)) != 0) break;
        hlp_ClearLine(m);
        // The string is read again after the write, because the next item has to build on the text
        // just stored and the old pointer may no longer be valid.
        if ((e = hlp_Nlu(ld, hDb, rec, &nlu)) != 0) break;
      }
      if (e != 0) break;
    }
    e = ld->LD_nextInSent(hDb, rec, &rec);
  }
  // Errors inside the loop break instead of returning, so the line buffer is released here on
  // those paths too. lineSize is reset with it, since the two are used together.
  tts_kx_heap_Free(m->owner->pHeap, m->line);
  m->line = nullptr;
  m->lineSize = 0;
  return e;
}

// Fills the entries and the private sentence text. It appends to m->words and overwrites the
// buffer pointers, so the previous sentence must have been released with
// tts_kx_statcomp_freeSentenceData. On error the data built so far stays in the model for that
// same release.
TAMR_ERROR tts_kx_statcomp_getSentenceData(const iLingDB *ld, KX_HSAFE hDb, StatCompModel *m) {
  m->traceOn = m->owner->pLog != nullptr && tts_kx_log_GetLogLevel(m->owner->pLog) > 4 ? 1 : 0;
  TAMR_U16 sentence = 0, length = 0;
  const char *text = nullptr;
  TAMR_ERROR e = tts_kx_tagging_SentenceText(ld, hDb, &sentence, &text, &length);
  if (e != 0 || text == nullptr || length <= 1) return e;
  KxHeap *heap = m->owner->pHeap;
  // The length from the database counts the terminator, so a text of length 1 is empty and was
  // turned away above.
  m->textLen = (TAMR_U16)(length - 1);
  m->text = hlp_DupN(heap, text, m->textLen);
  if (m->text == nullptr) return hlp_NoMemory(m);
  hlp_Trace(m, "statCOMP : start processing=\"%s\"", m->text);
  m->candidate = static_cast<char *>(tts_kx_heap_Calloc(heap, 1, kWorkSize));
  m->scratch = static_cast<char *>(tts_kx_heap_Calloc(heap, 1, kWorkSize));
  if (m->candidate == nullptr || m->scratch == nullptr) return hlp_NoMemory(m);
  TAMR_U16 rec = 0;
  e = ld->LD_findChild(hDb, LD_WORD_REC, sentence, &rec);
  while (e == 0 && rec != 0) {
    TAMR_U32 type = 0;
    if ((e = hlp_Type(ld, hDb, rec, &type)) != 0) return e;
    if (hlp_TakesPart(type)) {
      TAMR_U16 from = 0, to = 0;
      if ((e = hlp_Span(ld, hDb, rec, &from, &to)) != 0) return e;
      TAMR_U16 set = 0, oov = 0;
      // Words not of type WORD_DCT count as out of vocabulary by default; an LD_W_OOV field that
      // is set overrides this either way.
      TAMR_U32 oovValue = type == WORD_DCT ? 0 : 1;
      if ((e = ld->LD_enquireField(hDb, rec, LD_W_OOV, &set)) != 0) return e;
      if (set != 0) {
        if ((e = tts_kx_tagging_U16(ld, hDb, rec, LD_W_OOV, &oov)) != 0) return e;
        oovValue = oov;
      }
      const char *phon = nullptr, *nlu = nullptr;
      if ((e = tts_kx_tagging_Text(ld, hDb, rec, LD_W_PHON, &phon)) != 0) return e;
      if (from == to) {
        hlp_Trace(m, "WARNING! : IGNORE EMPTY WORD lingdb position %d,%d", from, to);
      } else {
        if ((e = hlp_Nlu(ld, hDb, rec, &nlu)) != 0) return e;
        bool skip = false;
        // Each word is compared with the entries already taken. The same span is dropped silently
        // and a shorter word inside an entry with a trace: after 0..9, a word 0..4 is skipped. The
        // test looks one way only, so if 0..4 comes first, both are kept.
        for (TAMR_U16 i = 0; i < m->numWords && !skip; ++i) {
          const StatCompWord &x = m->words[i];
          if (x.from == from && x.to == to) {
            skip = true;
          } else if (x.from <= from && x.to >= to) {
            hlp_Trace(m, "WARNING : skip subsumed word %d,%d (subsumed by word %d)", from, to, i);
            skip = true;
          }
        }
        if (!skip) {
          TAMR_U16 i = 0;
          if ((e = hlp_NewEntry(m, &i)) != 0) return e;
          // The reference is taken only after hlp_NewEntry, which may have moved the array.
          StatCompWord &w = m->words[i];
          w.from = from;
          w.to = to;
          w.oov = oovValue;
          if ((e = hlp_Item(m, nlu, "POS", &w.pos)) != 0 || (e = hlp_Item(m, nlu, "S_COMP", &w.userStart)) != 0 ||
              (e = hlp_Item(m, nlu, "E_COMP", &w.userEnd)) != 0)
            return e;
          // Only the ends of a '_'-joined group keep a flag. In "a_b_c", a has the underscore
          // after it, c the one before it, and b has both, so the next lines clear its two flags;
          // the group pass further down still counts b as inside.
          w.underscoreAfter = to < m->textLen && text[to] == '_' ? 1 : 0;
          w.underscoreBefore = from > 0 && from <= m->textLen && text[from - 1] == '_' ? 1 : 0;
          if (w.underscoreAfter != 0 && w.underscoreBefore != 0) w.underscoreAfter = w.underscoreBefore = 0;
          // Empty words were turned away above, so to is at least 1 and the index to - 1 is valid.
          const char last = to <= m->textLen ? text[to - 1] : 0;
          w.endsInPunct = last == ',' || last == ':' || last == ';' ? 1 : 0;
          if ((e = hlp_Set(m, &w.phon, phon, tts_kx_cstdlib_strlen(phon))) != 0) return e;
        }
      }
    }
    e = ld->LD_nextInSent(hDb, rec, &rec);
  }
  if (e != 0) return e;
  // Needs the complete entry list, because a token's start and end are looked up among the
  // entries.
  if ((e = hlp_Tokens(ld, hDb, m, sentence)) != 0) return e;
  if ((e = hlp_UserCompounds(m)) != 0) return e;
  // Blanks the underscores in the private copy only. The flags above were taken from the database
  // text, and the byte positions stay the same because one character replaces one.
  for (TAMR_U16 i = 0; i < m->textLen; ++i)
    if (m->text[i] == '_') m->text[i] = ' ';
  // Carries the group state from word to word. For "a_b_c d": a opens the group, b inherits 1, c
  // still gets 1 but closes it, and d gets 0.
  TAMR_U32 g = 0;
  for (TAMR_U16 i = 0; i < m->numWords; ++i) {
    StatCompWord &w = m->words[i];
    const TAMR_U32 h = w.underscoreAfter != 0 ? 1 : g;
    w.inHyphenGroup = h;
    g = w.underscoreBefore != 0 ? 0 : h;
  }
  hlp_Trace(m, "statCOMP : internal processing=\"%s\"", m->text);
  if (m->traceOn != 0) printstatCOMPSent(m, "after statcomp_getSentenceData()", false);
  return 0;
}

// Writes the compound values into the entries first..last inclusive, clipped to numWords. The
// first word gets the prefix "B-" and the others "I-", which the write-back relies on to tell
// where a compound begins. The wider loop counter keeps last = 0xFFFF from wrapping. compPos and
// comp must not be null; phon, algoName, method and origin may be.
TAMR_ERROR setCOMPValues(StatCompModel *m, TAMR_U16 first, TAMR_U16 last, TAMR_U32 algoMatched,
                         const char *algoName, const char *compPos, const char *comp, const char *phon,
                         const char *method, const char *origin) {
  const char *part = phon;
  for (TAMR_U32 i = first; i <= last && i < m->numWords; ++i) {
    StatCompWord &w = m->words[i];
    const char *prefix = i == first ? "B-" : "I-";
    char value[256];
    tts_kx_statcomp_Format(value, sizeof value, "%s%s", prefix, compPos);
    TAMR_ERROR e = hlp_Set(m, &w.compPos, value, tts_kx_cstdlib_strlen(value));
    if (e != 0) return e;
    tts_kx_statcomp_Format(value, sizeof value, "%s%s", prefix, comp);
    // With source tracing on, the compound value also carries its origin and method, in that
    // order: a user compound abc becomes "B-abc+USER+MARKUP" on its first word. The algorithm name
    // follows only if algoMatched is set.
    if (m->rules.srcTrace == 1 && method != nullptr && origin != nullptr) {
      tts_kx_auxil_strlcat(value, "+", sizeof value);
      tts_kx_auxil_strlcat(value, origin, sizeof value);
      tts_kx_auxil_strlcat(value, "+", sizeof value);
      tts_kx_auxil_strlcat(value, method, sizeof value);
      if (algoMatched != 0 && algoName != nullptr) {
        tts_kx_auxil_strlcat(value, "+", sizeof value);
        tts_kx_auxil_strlcat(value, algoName, sizeof value);
      }
    }
    if ((e = hlp_Set(m, &w.comp, value, tts_kx_cstdlib_strlen(value))) != 0) return e;
    if (part != nullptr) {
      // Each word takes the text up to the next blank; the last part is
      // left to every remaining word.
      const char *blank = tts_kx_cstdlib_strchr(part, ' ');
      const size_t n = blank != nullptr ? (size_t)(blank - part) : tts_kx_cstdlib_strlen(part);
      if ((e = hlp_Set(m, &w.newPhon, part, n)) != 0) return e;
      // For "x y" over three words the parts are x, y and y: after the last blank, part no longer
      // advances. A null phon leaves newPhon untouched.
      if (blank != nullptr) part = blank + 1;
    }
  }
  return 0;
}

// Writes the values held in the entries back to the database words. Entries without a compound
// value cause no write. The first error ends the walk, and words written before it stay changed.
TAMR_ERROR tts_kx_statcomp_saveCompoundsToLingdb(const iLingDB *ld, KX_HSAFE hDb, StatCompModel *m) {
  TAMR_U16 sentence = 0;
  TAMR_ERROR e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &sentence);
  if (e != 0) return e;
  const bool wide = m->rules.wideScope == 1;
  TAMR_U16 rec = 0;
  e = ld->LD_findChild(hDb, LD_WORD_REC, sentence, &rec);
  while (e == 0 && rec != 0) {
    TAMR_U32 type = 0;
    if ((e = hlp_Type(ld, hDb, rec, &type)) != 0) break;
    if (hlp_TakesPart(type)) {
      TAMR_U16 from = 0, to = 0;
      if ((e = hlp_Span(ld, hDb, rec, &from, &to)) != 0) break;
      TAMR_S32 found = -1;
      // An entry matches by its start position, and only if it has a compound value.
      for (TAMR_U16 i = 0; i < m->numWords && found < 0; ++i)
        if (m->words[i].from == from && m->words[i].comp != nullptr) found = i;
      if (found >= 0 && from == to) {
        hlp_Trace(m, "WARNING! : IGNORE EMPTY WORD lingdb position %d,%d", from, to);
        found = -1;
      }
      if (found >= 0) {
        const StatCompWord &w = m->words[found];
        bool insideUser = false;
        // The last marked entry up to this one decides. With S_COMP on word 2 and E_COMP on word
        // 4, word 3 sees the open start and is inside, while word 5 sees the end and is not. A
        // word with both marks opens nothing.
        for (TAMR_S32 i = 0; i <= found; ++i) {
          const StatCompWord &x = m->words[i];
          if (x.userStart != nullptr || x.userEnd != nullptr) insideUser = x.userStart != nullptr && x.userEnd == nullptr;
        }
        const char *nlu = nullptr;
        if ((e = hlp_Nlu(ld, hDb, rec, &nlu)) != 0) break;
        // Words in user markup keep their NLU string as it is, since it already describes the
        // compound; only a word with no NLU string at all gets one written regardless.
        const bool rewrite = nlu == nullptr || (w.userStart == nullptr && w.userEnd == nullptr && !insideUser);
        if (rewrite) {
          hlp_ClearLine(m);
          // Existing items are kept and the new ones are appended after a ';'.
          if (nlu != nullptr && ((e = hlp_Line(m, nlu)) != 0 || (e = hlp_Line(m, ";")) != 0)) break;
          const char *comp = w.comp, *compPos = w.compPos != nullptr ? w.compPos : "";
          char items[512];
          if (!wide) {
            tts_kx_statcomp_Format(items, sizeof items, "COMP:%s;COMPPOS:%s", comp, compPos);
          } else {
            // Range items express the position through their key, so the two-character "B-" or
            // "I-" prefix is dropped from the value.
            const char *c = comp + (tts_kx_cstdlib_strlen(comp) >= 2 ? 2 : 0);
            const char *p = compPos + (tts_kx_cstdlib_strlen(compPos) >= 2 ? 2 : 0);
            const bool begin = comp[0] == 'B';
            // A compound ends here if the next entry is missing, has no value or does not continue
            // with "I-".
            const bool lastOne = (TAMR_U32)found + 1 >= m->numWords || m->words[found + 1].comp == nullptr ||
                                 m->words[found + 1].comp[0] != 'I';
            // The start is tested first, so a compound of one word gets S_ and no E_. Three words
            // with B-abc, I-abc, I-abc give S_COMP:abc, I_COMP:abc and E_COMP:abc.
            const char *kind = begin ? "S_" : lastOne ? "E_" : "I_";
            tts_kx_statcomp_Format(items, sizeof items, "%sCOMP:%s;%sCOMPPOS:%s", kind, c, kind, p);
          }
          if ((e = hlp_Line(m, items)) != 0) break;
          if (nlu != nullptr) hlp_Trace(m, "Writing Word[%d] (appended) NLU=%s", found, m->line);
          else hlp_Trace(m, "Writing Word[%d] NLU=%s", found, m->line);
          if ((e = hlp_WriteNlu(ld, hDb, rec, m->line)) != 0) break;
          hlp_ClearLine(m);
        }
        // Independent of the NLU rewrite: a word whose user markup was kept still receives its new
        // transcription.
        if (w.newPhon != nullptr) {
          hlp_Trace(m, "updating Word[%d] compound word pronunciation from %s to %s", found,
                    w.phon != nullptr ? w.phon : "", w.newPhon);
          TAMR_U16 written = 0;
          if ((e = ld->LD_writeField(hDb, rec, LD_W_PHON, (TAMR_U16)(tts_kx_cstdlib_strlen(w.newPhon) + 1), w.newPhon,
                                     &written)) != 0)
            break;
        }
      }
    }
    e = ld->LD_nextInSent(hDb, rec, &rec);
  }
  return e;
}

// Releases everything tied to the current sentence and resets the counts, so that the next
// tts_kx_statcomp_getSentenceData starts from an empty list. Without an owner there is no heap to
// release to, and the model is left as it is.
TAMR_ERROR tts_kx_statcomp_freeSentenceData(StatCompModel *m) {
  if (m->owner == nullptr) return 0;
  KxHeap *heap = m->owner->pHeap;
  // The string fields point into the pool, so they are cleared before the pool goes, and none of
  // them is freed singly.
  for (TAMR_U16 i = 0; i < m->numWords; ++i) hlp_ClearEntry(m->words[i]);
  hlp_PoolFree(m);
  char **buffers[] = {&m->candidate, &m->scratch, &m->text, &m->runText, &m->runPos, &m->line};
  for (char **b : buffers) {
    tts_kx_heap_Free(heap, *b);
    *b = nullptr;
  }
  tts_kx_heap_Free(heap, m->words);
  m->words = nullptr;
  m->numWords = m->wordCapacity = 0;
  m->lineSize = 0;
  m->textLen = 0;
  return 0;
}

// Traces one line per entry, assembled in the shared m->line, so whatever that buffer held is
// lost. afterSearch changes only the line prefix.
void printstatCOMPSent(StatCompModel *m, const char *title, bool afterSearch) {
  hlp_Trace(m, "%s", title);
  hlp_Trace(m, "Sentence :%s", m->text != nullptr ? m->text : "");
  for (TAMR_U16 i = 0; i < m->numWords; ++i) {
    const StatCompWord &w = m->words[i];
    hlp_ClearLine(m);
    char piece[512];
    tts_kx_statcomp_Format(piece, sizeof piece, afterSearch ? "statCOMP [%2d] " : "[%2d] ", i);
    TAMR_ERROR e = hlp_Line(m, piece);
    // A span that does not fit the text prints as zero characters instead of reading past its end.
    const size_t n = w.to > w.from && w.to <= m->textLen ? (size_t)(w.to - w.from) : 0;
    tts_kx_statcomp_Format(piece, sizeof piece, "%.*s %s", (int)n, m->text + w.from, w.pos != nullptr ? w.pos : "");
    if (e == 0) e = hlp_Line(m, piece);
    // The order of this table is the order in the output. A marker with a value prints its label
    // followed by that value.
    struct Marker {
      bool on;
      const char *text, *value;
    } markers[] = {{w.underscoreAfter != 0, " <HYPHEN", nullptr}, {w.underscoreBefore != 0, " HYPHEN>", nullptr},
                   {w.endsInPunct != 0, " ENDINPUNC", nullptr},   {w.inToken != 0, " TOK", nullptr},
                   {w.compStart != 0, " <CW", nullptr},           {w.compPos != nullptr, " POS:", w.compPos},
                   {w.comp != nullptr, " PROM:", w.comp},         {w.compEnd != 0, " CW>", nullptr},
                   {w.phon != nullptr, " PRON:", w.phon},         {w.newPhon != nullptr, " PRON(new):", w.newPhon}};
    for (const Marker &k : markers) {
      if (!k.on || e != 0) continue;
      e = hlp_Line(m, k.text);
      if (e == 0 && k.value != nullptr) e = hlp_Line(m, k.value);
    }
    // The dump is diagnostic only, so a failure to build a line ends it without reporting an
    // error.
    if (e != 0) return;
    hlp_Trace(m, "%s", m->line);
  }
  // Leaves the shared line empty, because hlp_Line appends to whatever text is in it.
  hlp_ClearLine(m);
}
