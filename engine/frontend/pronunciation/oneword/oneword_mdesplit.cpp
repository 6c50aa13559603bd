// Word splitting for words no dictionary knows, switched by the language's
// configuration: the grammar "nondctbased_mde" cuts letter tokens into
// several word records; the grammar "dctbased_mde" proposes a stem with
// prefix and suffix variants that are looked up in the G2P dictionary; and
// for languages that run the morpho-syntax, the readings of its word
// analysis become word records.
//
// Output of "dctbased_mde" (layer 0): an optional "{" prefix "}", the stem,
// then "{" suffix entries "}" separated by ',', each an orthographic
// suffix, "+" and a label; "0" in any slot means none. "g2p" entries are
// read as the dictionary step reads them.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Written with an explicit length of 3 in hlp_WriteEntries, so a change to this text means
// changing that length there too.
constexpr char kPart[] = "\xE2\x97\x84";
// Replaces '~' in phonetic text from the word analysis, because tts_kx_hlp_WriteWordRec pads that
// text with '~' and the two could not be told apart afterwards.
constexpr char kTilde[] = "\xC2\xA1";
// hlp_Module and hlp_Run write up to this many bytes, so a buffer passed to them as `module` must
// be at least this large.
constexpr size_t kModuleSize = 128;
constexpr size_t kTextSize = KX_MOSYNT_WS_STRING;

// The module name with the tag appended when that fits, else plain.
void hlp_Module(char *module, const char *base, const char *tag) {
  tts_kx_auxil_strlcpy(module, base, kModuleSize);
  // The 1 counts the underscore, and "<" leaves room for the terminator: "dctbased_mde" has 12
  // characters, so a tag of up to 114 is appended. A longer one falls back to the plain name
  // instead of being cut to a wrong module name.
  if (!oneword_loc_TagIs(tag, "normal") && tts_kx_cstdlib_strlen(base) + 1 + tts_kx_cstdlib_strlen(tag) < kModuleSize) {
    tts_kx_auxil_strlcat(module, "_", kModuleSize);
    tts_kx_auxil_strlcat(module, tag, kModuleSize);
  }
}

// Runs the tag's module, else the plain one; false when neither runs.
bool hlp_Run(FeOneword *o, const char *base, const char *tag, char *module) {
  hlp_Module(module, base, tag);
  if (o->depes->pfExecModule(o->hDepes, module) == 0) return true;
  // The plain name has just failed, so a second attempt would only repeat it. When the fallback
  // does run, `module` holds the plain name, and the caller's later traces show which module
  // produced the output.
  if (tts_kx_cstdlib_strcmp(module, base) == 0) return false;
  tts_kx_auxil_strlcpy(module, base, kModuleSize);
  return o->depes->pfExecModule(o->hDepes, module) == 0;
}

TAMR_ERROR hlp_Layer(FeOneword *o, TAMR_U16 layer, const char *module, OnewordString &into) {
  char *text = nullptr;
  TAMR_S16 bytes = 0;
  TAMR_ERROR e = o->depes->pfGetLayerUtf8(o->hDepes, layer, &text, &bytes);
  // A length of zero or less becomes an empty string, so the callers can search the text without a
  // case of their own for missing output.
  if (e == 0) e = oneword_loc_Assign(o, &into, bytes > 0 ? text : "", bytes > 0 ? (size_t)bytes : 0);
  if (e == 0) oneword_loc_Trace(o, layer == 0 ? "%s O1: %s" : "%s O2: %s", module, into.text);
  return e;
}

// Moves the covered end forward only, so a shorter match written later cannot take back what an
// earlier one covered. Callers that do not track it leave the pointer null.
void hlp_Raise(const OnewordWordCtx *w, TAMR_U16 end) {
  if (w->coveredEnd != nullptr && *w->coveredEnd < (TAMR_S32)end) *w->coveredEnd = end;
}

// ---- the proposal of "dctbased_mde" ----

struct Slice {
  // Points into someone else's text and is not terminated there; use it with its length and only
  // while that text stays unchanged.
  const char *text;
  size_t length;
  bool set() const { return length > 0 && !(length == 1 && text[0] == '0'); }
};

struct Suffix {
  Slice orth, label;
};

constexpr TAMR_U32 kMaxSuffixes = 32;

struct Proposal {
  Slice prefix, stem;
  Suffix suffixes[kMaxSuffixes];
  TAMR_U32 count;
  // Stays false when the text has no suffix list or its prefix brace is not closed;
  // tts_kx_oneword_DpsMde then looks nothing up.
  bool hasList;
  bool broken;  // an entry without "+": nothing is looked up
};

// Cuts the text without copying. For example "{un}happy{ness+N,0+0}" gives prefix "un", stem
// "happy" and the suffixes ("ness", "N") and ("0", "0"), the last of which counts as unset in both
// slots.
void hlp_Parse(const char *s, Proposal *p) {
  *p = Proposal{};
  if (*s == '{') {
    const char *close = tts_kx_cstdlib_strchr(s + 1, '}');
    if (close == nullptr) return;
    p->prefix = Slice{s + 1, (size_t)(close - s - 1)};
    s = close + 1;
  }
  const char *open = tts_kx_cstdlib_strchr(s, '{');
  if (open == nullptr) return;
  p->stem = Slice{s, (size_t)(open - s)};
  const char *close = tts_kx_cstdlib_strchr(open + 1, '}');
  // A list without its closing brace runs to the end of the text.
  const char *stop = close != nullptr ? close : open + 1 + tts_kx_cstdlib_strlen(open + 1);
  p->hasList = true;
  // Entries past kMaxSuffixes are dropped silently. An empty list or a trailing comma adds no
  // entry, but an empty entry before a comma has no "+" and breaks the proposal.
  for (const char *at = open + 1; at < stop && p->count < kMaxSuffixes;) {
    const char *comma = at;
    while (comma < stop && *comma != ',') ++comma;
    const char *plus = at;
    while (plus < comma && *plus != '+') ++plus;
    // An entry without "+" ends the parse and the proposal.
    if (plus == comma) {
      p->broken = true;
      break;
    }
    // The first "+" divides the entry; later ones stay in the label.
    p->suffixes[p->count++] = Suffix{Slice{at, (size_t)(plus - at)}, Slice{plus + 1, (size_t)(comma - plus - 1)}};
    at = comma + 1;
  }
}

TAMR_ERROR hlp_AppendSlice(FeOneword *o, OnewordString &s, const Slice &x) {
  if (!x.set()) return 0;
  const size_t have = s.text != nullptr ? tts_kx_cstdlib_strlen(s.text) : 0;
  if (!oneword_loc_Reserve(o, &s, (uint64_t)have + x.length + 1)) return oneword_loc_NoMemory(o);
  tts_kx_cstdlib_memcpy(s.text + have, x.text, x.length);
  s.text[have + x.length] = 0;
  return 0;
}

// Turns dictionary results into WORD_MDE records over the word's span. Fields used here: 0
// phonetic text, 2 domains, 3 and 4 the texts for LD_W_POS and LD_W_CGN, 5 priority, 6 usage, 7
// language. Results that fail validation are skipped without an error.
TAMR_ERROR hlp_WriteEntries(FeOneword *o, const OnewordWordCtx *w, const char *orthography, char **results,
                            TAMR_U16 count, uint8_t separator, const Slice &prefixLabel, const Slice &suffixLabel) {
  KxHeap *heap = o->rsrc->pHeap;
  TAMR_U16 current = w->record;
  TAMR_ERROR e = 0;
  for (TAMR_U16 i = 0; i < count && e == 0; ++i) {
    const char *r = results != nullptr && results[i] != nullptr ? results[i] : "";
    const size_t n = tts_kx_cstdlib_strlen(r);
    char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
    if (copy == nullptr) return oneword_loc_NoMemory(o);
    // The entry is split on a private copy, leaving the dictionary's result alone. The copy is
    // freed only after the last use of the entry's fields.
    tts_kx_cstdlib_memcpy(copy, r, n + 1);
    OnewordEntry entry;
    oneword_loc_SplitEntry(copy, separator, &entry);
    const char *phon = entry.field[0] != nullptr ? entry.field[0] : "";
    oneword_loc_Trace(o, "G2P Validating %s", phon);
    const char *domains = entry.field[2];
    // An absent or empty domain field admits the entry for every tag; otherwise the tag must occur
    // somewhere in the field.
    if (domains != nullptr && domains[0] != 0 && tts_kx_cstdlib_strstr(domains, w->tntag) == nullptr) {
      oneword_loc_Trace(o, "G2P Domain validation not OK");
    } else if (entry.field[6] != nullptr && tts_kx_cstdlib_strcmp(entry.field[6], "0") == 0) {
      oneword_loc_Trace(o, "G2P MDE usage validation not OK");
    } else {
      const TAMR_U16 end = (TAMR_U16)(w->start + tts_kx_cstdlib_strlen(orthography));
      OnewordString &T = o->results[ONEWORD_RES_PHON];
      // The buffer is reused from result to result, and hlp_AppendSlice adds at its end, so it has
      // to be emptied first.
      if (T.text != nullptr) T.text[0] = 0;
      e = hlp_AppendSlice(o, T, prefixLabel);
      // Both separators are written even when a label is unset, so the phonetic text stands
      // between two of them and a label's side tells prefix from suffix.
      if (e == 0) e = hlp_AppendSlice(o, T, Slice{kPart, 3});
      if (e == 0) e = hlp_AppendSlice(o, T, Slice{phon, tts_kx_cstdlib_strlen(phon)});
      if (e == 0) e = hlp_AppendSlice(o, T, Slice{kPart, 3});
      if (e == 0) e = hlp_AppendSlice(o, T, suffixLabel);
      TAMR_U16 rec = 0, written = 0;
      if (e == 0) e = o->ld->LD_createPrev(w->hDb, current, &rec);
      // The next record is created relative to this one, not to w->record, so later results are
      // chained onto earlier ones.
      if (e == 0) current = rec;
      const TAMR_U32 type = WORD_MDE;
      if (e == 0) e = o->ld->LD_writeField(w->hDb, rec, LD_W_TYPE, 1, &type, &written);
      if (e == 0) e = oneword_loc_WriteU16(o, w->hDb, rec, LD_W_FROMPOS, w->start);
      if (e == 0) e = oneword_loc_WriteU16(o, w->hDb, rec, LD_W_TOPOS, end);
      if (e == 0) e = oneword_loc_WriteString(o, w->hDb, rec, LD_W_PHON, T.text);
      // An absent field leaves the record's field unwritten, while a present but empty one is
      // written as "*". The same holds for LD_W_CGN below.
      if (e == 0 && entry.field[3] != nullptr)
        e = oneword_loc_WriteString(o, w->hDb, rec, LD_W_POS, entry.field[3][0] != 0 ? entry.field[3] : "*");
      if (e == 0 && entry.field[4] != nullptr)
        e = oneword_loc_WriteString(o, w->hDb, rec, LD_W_CGN, entry.field[4][0] != 0 ? entry.field[4] : "*");
      const TAMR_U16 priority =
          entry.field[5] != nullptr && entry.field[5][0] != 0 ? (TAMR_U16)tts_kx_cstdlib_atoi(entry.field[5]) : 1;
      if (e == 0) e = oneword_loc_WriteU16(o, w->hDb, rec, LD_W_PRIORITY, priority);
      if (e == 0) e = oneword_loc_WriteString(o, w->hDb, rec, LD_W_LNG, entry.field[7] != nullptr ? entry.field[7] : "");
      // Raised only once the record is complete, so a word whose results were all rejected does
      // not count as covered.
      if (e == 0) hlp_Raise(w, end);
    }
    tts_kx_heap_Free(heap, copy);
  }
  return e;
}

// ---- writing a record from the morpho-syntax ----

void hlp_PadTo(char *s, size_t size, char c, size_t length) {
  size_t n = tts_kx_cstdlib_strlen(s);
  // Keeps one byte for the terminator. A string already at or beyond the length is left as it is.
  if (length >= size) length = size - 1;
  while (n < length) s[n++] = c;
  s[n] = 0;
}

}  // namespace

// Writes one word record, joining secondA and secondB with "!" for LD_W_CGN. With `pad` the three
// texts get equal byte length: phon "abcd", cls "Y" and secondA "Y" become "abcd", "Y" plus three
// blanks, and "Y!" plus two blanks. The unnamed parameter is ignored, and texts longer than
// kTextSize - 1 are cut.
TAMR_ERROR tts_kx_hlp_WriteWordRec(FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, int pad, TAMR_U32 type,
                                   TAMR_U16 from, TAMR_U16 to, const char *phon, const char *cls,
                                   const char *secondA, const char *secondB, const char *, TAMR_U16 priority) {
  KxHeap *heap = o->rsrc->pHeap;
  char *buffers = static_cast<char *>(tts_kx_heap_Alloc(heap, 3 * kTextSize));
  if (buffers == nullptr) return oneword_loc_NoMemory(o);
  char *p = buffers, *c = buffers + kTextSize, *s = buffers + 2 * kTextSize;
  tts_kx_auxil_strlcpy(p, phon, kTextSize);
  tts_kx_auxil_strlcpy(c, cls, kTextSize);
  tts_kx_auxil_strlcpy(s, secondA, kTextSize);
  tts_kx_auxil_strlcat(s, "!", kTextSize);
  tts_kx_auxil_strlcat(s, secondB, kTextSize);
  if (pad) {
    size_t longest = tts_kx_cstdlib_strlen(p);
    if (tts_kx_cstdlib_strlen(c) > longest) longest = tts_kx_cstdlib_strlen(c);
    if (tts_kx_cstdlib_strlen(s) > longest) longest = tts_kx_cstdlib_strlen(s);
    hlp_PadTo(p, kTextSize, '~', longest);
    hlp_PadTo(c, kTextSize, ' ', longest);
    hlp_PadTo(s, kTextSize, ' ', longest);
  }
  TAMR_U16 rec = 0, written = 0;
  TAMR_ERROR e = o->ld->LD_createPrev(hDb, record, &rec);
  if (e == 0) e = o->ld->LD_writeField(hDb, rec, LD_W_TYPE, 1, &type, &written);
  if (e == 0) e = oneword_loc_WriteU16(o, hDb, rec, LD_W_FROMPOS, from);
  if (e == 0) e = oneword_loc_WriteU16(o, hDb, rec, LD_W_TOPOS, to);
  if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_PHON, p);
  if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_POS, c);
  if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_CGN, s);
  if (e == 0) e = oneword_loc_WriteU16(o, hDb, rec, LD_W_PRIORITY, priority);
  if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_LNG, "");
  tts_kx_heap_Free(heap, buffers);
  // A record left half written is taken out again.
  if (e != 0 && rec != 0) o->ld->LD_deleteRec(hDb, rec);
  return e;
}

// Walks the records from w->record to the next white space or the sentence end and splits letter
// records where the grammar puts "+". *newRecord receives the first record created, or 0 when
// nothing was split.
TAMR_ERROR tts_kx_oneword_NonDctDpsMde(FeOneword *o, const OnewordWordCtx *w, const char *wordText,
                                       TAMR_U16 *newRecord) {
  if (newRecord != nullptr) *newRecord = 0;
  const iLingDB *ld = o->ld;
  const size_t textLen = tts_kx_cstdlib_strlen(wordText);
  TAMR_U16 rec = w->record;
  TAMR_U32 type = 0;
  TAMR_ERROR e = oneword_loc_ReadType(o, w->hDb, rec, &type);
  char module[kModuleSize];
  OnewordString &out = o->results[ONEWORD_RES_SCRATCH];
  while (e == 0 && rec != 0 && type != WORD_WSPACE) {
    TAMR_U16 from = 0, to = 0;
    if (type == WORD_ALPHA) {
      if ((e = oneword_loc_ReadU16(o, w->hDb, rec, LD_W_FROMPOS, &from)) != 0) break;
      if ((e = oneword_loc_ReadU16(o, w->hDb, rec, LD_W_TOPOS, &to)) != 0) break;
    }
    // A one-byte record cannot be split. The other tests keep the record inside wordText, so that
    // `piece` and its length are valid, and limit both offsets to 127 bytes.
    if (type == WORD_ALPHA && to > from + 1 && from >= w->start && from - w->start <= 127 && to - w->start <= 127 &&
        (size_t)(to - w->start) <= textLen) {
      const char *piece = wordText + (from - w->start);
      const size_t pieceLen = (size_t)(to - from);
      hlp_Module(module, "nondctbased_mde", w->tntag);
      char shown[kModuleSize + 1];
      // `piece` runs on into the rest of the word, so the trace needs a terminated copy.
      tts_kx_auxil_strlcpy(shown, piece, pieceLen + 1 < sizeof shown ? pieceLen + 1 : sizeof shown);
      oneword_loc_Trace(o, "%s L1: %s", module, shown);
      if ((e = o->depes->pfSetLayerUtf8(o->hDepes, 0, piece, (TAMR_U32)pieceLen)) != 0) break;
      // No runnable module is not an error: the walk ends and splits already made stay.
      if (!hlp_Run(o, "nondctbased_mde", w->tntag, module)) return 0;
      if ((e = hlp_Layer(o, 0, module, out)) != 0) break;
      TAMR_U16 current = rec, curFrom = from;
      const char *segment = out.text;
      for (const char *plus = tts_kx_cstdlib_strchr(segment, '+'); plus != nullptr && e == 0;
           plus = tts_kx_cstdlib_strchr(segment, '+')) {
        // Offsets count from the current segment, without the "+" signs. With from 10, to 20 and
        // output "foot+ball+er" the splits are 14 and 18, giving records 10-14, 14-18 and 18-20.
        // This relies on the grammar keeping the letters' byte lengths.
        const TAMR_U16 split = (TAMR_U16)(curFrom + (plus - segment));
        // Advanced before the range check, so a skipped split cannot be found again. A leading or
        // doubled "+" gives split == curFrom and is skipped.
        segment = plus + 1;
        // A split outside the record's span is the grammar's mistake.
        if (split <= curFrom || split >= to) continue;
        TAMR_U16 created = 0, written = 0;
        if ((e = oneword_loc_WriteU16(o, w->hDb, current, LD_W_TOPOS, split)) != 0) break;
        if ((e = ld->LD_createNext(w->hDb, current, &created)) != 0) break;
        const TAMR_U32 alpha = WORD_ALPHA;
        if ((e = ld->LD_writeField(w->hDb, created, LD_W_TYPE, 1, &alpha, &written)) != 0) break;
        if ((e = oneword_loc_WriteU16(o, w->hDb, created, LD_W_FROMPOS, split)) != 0) break;
        // The new record takes the whole remainder, and the next split shortens it, so the pieces
        // cover the old span without gaps.
        if ((e = oneword_loc_WriteU16(o, w->hDb, created, LD_W_TOPOS, to)) != 0) break;
        if (newRecord != nullptr && *newRecord == 0) *newRecord = created;
        current = created;
        curFrom = split;
      }
      if (e != 0) break;
      // Continues after the last piece, so the new records are not sent to the grammar again.
      rec = current;
    }
    if ((e = ld->LD_nextInSent(w->hDb, rec, &rec)) != 0) break;
    type = WORD_WSPACE;
    if (rec != 0 && (e = oneword_loc_ReadType(o, w->hDb, rec, &type)) != 0) break;
  }
  return e;
}

// Looks up the proposed combinations one by one and stops at the first key with results. A missing
// module, a proposal that cannot be used or no match at all returns 0 and writes nothing.
TAMR_ERROR tts_kx_oneword_DpsMde(FeOneword *o, const OnewordWordCtx *w, const char *canonical,
                                 const char *orthography, const char *dictionary) {
  char module[kModuleSize];
  hlp_Module(module, "dctbased_mde", w->tntag);
  oneword_loc_Trace(o, "%s L1: %s", module, canonical);
  TAMR_ERROR e = o->depes->pfSetLayerUtf8(o->hDepes, 0, canonical, (TAMR_U32)tts_kx_cstdlib_strlen(canonical));
  if (e != 0) return e;
  oneword_loc_Trace(o, "%s L2: %s", module, orthography);
  if ((e = o->depes->pfSetLayerUtf8(o->hDepes, 1, orthography, (TAMR_U32)tts_kx_cstdlib_strlen(orthography))) != 0)
    return e;
  if (!hlp_Run(o, "dctbased_mde", w->tntag, module)) return 0;
  OnewordString &out = o->results[ONEWORD_RES_SCRATCH];
  OnewordString &second = o->layers[3];
  if ((e = hlp_Layer(o, 0, module, out)) != 0) return e;
  if ((e = hlp_Layer(o, 1, module, second)) != 0) return e;
  Proposal p;
  // The proposal's slices point into `out`, so it must stay untouched until the records are
  // written; hlp_WriteEntries builds its text in ONEWORD_RES_PHON instead.
  hlp_Parse(out.text, &p);
  if (!p.hasList || p.broken) return 0;
  struct Variant {
    Slice lookup, label;
  } variants[2];
  TAMR_U32 variantCount = 0;
  if (p.prefix.set()) {
    // A prefix is first tried as part of the key, then as a label beside the bare stem: "un",
    // "happy", "ness" give "unhappyness", then "happyness" with label "un".
    variants[variantCount++] = Variant{p.prefix, Slice{}};
    variants[variantCount++] = Variant{Slice{}, p.prefix};
  } else {
    variants[variantCount++] = Variant{Slice{}, Slice{}};
  }
  for (TAMR_U32 v = 0; v < variantCount; ++v) {
    for (TAMR_U32 i = 0; i < p.count; ++i) {
      const Suffix &s = p.suffixes[i];
      // With neither label set the combination is skipped, so a suffix without a label is tried
      // only beside a prefix label.
      if (!variants[v].label.set() && !s.label.set()) continue;
      char key[256];
      key[0] = 0;
      auto add = [&](const Slice &x) {
        if (!x.set()) return;
        const size_t at = tts_kx_cstdlib_strlen(key);
        // Clips the key to 255 bytes plus terminator instead of overrunning it.
        const size_t n = at + x.length < sizeof key - 1 ? x.length : sizeof key - 1 - at;
        tts_kx_cstdlib_memcpy(key + at, x.text, n);
        key[at + n] = 0;
      };
      add(variants[v].lookup);
      add(Slice{p.stem.text, p.stem.length});
      add(s.orth);
      oneword_loc_Trace(o, "G2P look up %s", key);
      char **results = nullptr;
      TAMR_U16 count = 0;
      uint8_t separator = 0;
      if ((e = o->dct->PartLookupUtf(o->hDct, dictionary, key, &results, &count, &separator,
                                     (uint8_t)o->partCount)) != 0)
        return e;
      if (count == 0) continue;
      // The first key with results settles the matter, even if validation rejects all of them.
      return hlp_WriteEntries(o, w, orthography, results, count, separator, variants[v].label, s.label);
    }
  }
  return 0;
}

// Writes word records from the analysis readings. With wholeWord every reading fetched becomes a
// record; otherwise only the first one whose score equals the best does.
TAMR_ERROR tts_kx_mde_MosyntMorphAna(FeOneword *o, const OnewordWordCtx *w, const char *canonical,
                                     const char *orthography, int wholeWord) {
  for (TAMR_U32 i = ONEWORD_RES_PHON; i <= ONEWORD_RES_CLASS; ++i)
    if (o->results[i].text != nullptr) o->results[i].text[0] = 0;
  KxHeap *heap = o->rsrc->pHeap;
  MosyntWordAnaDesc *a = tts_kx_heap_New<MosyntWordAnaDesc>(heap);
  if (a == nullptr) return oneword_loc_NoMemory(o);
  TAMR_ERROR e = tts_kx_mosynt_StartWordAnalysis(o->mosynt, o->symtab, o->lex[0], o->lex[1], o->lex[2],
                                                 o->wgram, o->fst, a);
  TAMR_U32 readings = 0;
  TAMR_S32 best = 0;
  if (e == 0) e = tts_kx_mosynt_WordAnalysis(o->mosynt, a, canonical, 0, 1, 0, &readings, &best);
  if (e != 0) {
    tts_kx_heap_Free(heap, a);
    return e;
  }
  const TAMR_U16 end = (TAMR_U16)(w->start + tts_kx_cstdlib_strlen(orthography));
  char *morph = w->ws->text[0], *phon = w->ws->text[1], *scratch = w->ws->text[2];
  bool wroteOne = false;
  // Every reading the analysis found, until the hand-out runs dry.
  for (TAMR_U32 i = 0; readings != 0 && e == 0; ++i) {
    TAMR_U32 returned = 0;
    TAMR_S32 score = 0;
    e = tts_kx_mosynt_GetReading(o->mosynt, a, 0, &returned, morph, kTextSize, phon, kTextSize, &score);
    // The loop has no bound of its own; it ends when no reading is returned or a call fails.
    if (e != 0 || !returned) break;
    size_t k = 0;
    // Reserves room for a two-byte replacement and the terminator; longer phonetic text is cut.
    for (const char *c = phon; *c != 0 && k + 3 < kTextSize; ++c) {
      if (*c == '~') {
        scratch[k++] = kTilde[0];
        scratch[k++] = kTilde[1];
      } else {
        scratch[k++] = *c;
      }
    }
    scratch[k] = 0;
    const TAMR_U16 priority = (TAMR_U16)score;
    if (wholeWord) {
      // The first reading also gets a padded WORD_DCT record marked "Y", ahead of its own WORD_MDE
      // record marked "N", which carries the morph text after "*!".
      if (i == 0)
        e = tts_kx_hlp_WriteWordRec(o, w->hDb, w->record, 1, WORD_DCT, w->start, end, scratch, "Y", "Y", "", "", priority);
      if (e == 0)
        e = tts_kx_hlp_WriteWordRec(o, w->hDb, w->record, 0, WORD_MDE, w->start, end, scratch, "N", "*", morph, "",
                                    priority);
      wroteOne = e == 0;
    } else if (!wroteOne && score == best) {
      e = tts_kx_hlp_WriteWordRec(o, w->hDb, w->record, 1, WORD_MDE, w->start, end, scratch, "", "", "", "", 1);
      wroteOne = e == 0;
    }
  }
  if (wroteOne) hlp_Raise(w, end);
  // Runs even if the loop failed, and before the descriptor is freed; an error from the loop takes
  // precedence over one from here.
  const TAMR_ERROR f = tts_kx_mosynt_FinishWordAnalysis(o->mosynt, a);
  tts_kx_heap_Free(heap, a);
  return e != 0 ? e : f;
}
