// The last pass of the one-word component: NLU items of the sentence's
// NLU markers go to the words of the group before each word boundary;
// range items ("S_" start, "I_" inside, "E_" end, "R_" closes all) are
// spread over the words of their range, and ranges still open are carried
// to the following words and sentences in the record's carry string.
// Items collected after a sentence's last word wait in the record's
// sentence string for the first word that follows.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"

namespace {

// One item of an NLU text: where it starts and how long it is.
struct Item {
  const char *p;
  size_t n;
};

bool hlp_IsRange(const Item &it, char letter) {
  return it.n >= 2 && it.p[1] == '_' && tts_kx_cstdlib_toupper((unsigned char)it.p[0]) == letter;
}
// Range items match when they have one length and one text after the prefix.
bool hlp_Matches(const Item &a, const Item &b) {
  return a.n == b.n && a.n >= 2 && tts_kx_cstdlib_memcmp(a.p + 2, b.p + 2, a.n - 2) == 0;
}
bool hlp_KeyIs(const Item &it, const char *key) {
  const size_t k = tts_kx_cstdlib_strlen(key);
  return it.n >= k && tts_kx_cstdlib_memcmp(it.p, key, k) == 0 && (it.n == k || it.p[k] == ':');
}

// The items of a text (empty items skipped) into a heap array.
class Items {
 public:
  explicit Items(FeOneword *o) : o_(o) {}
  ~Items() { tts_kx_heap_Free(o_->rsrc->pHeap, items_); }
  Items(const Items &) = delete;
  Items &operator=(const Items &) = delete;
  TAMR_ERROR Parse(const char *text) {
    count_ = 0;
    for (const char *p = text; p != nullptr && *p != 0;) {
      const char *semi = tts_kx_cstdlib_strchr(p, ';');
      const size_t n = semi != nullptr ? (size_t)(semi - p) : tts_kx_cstdlib_strlen(p);
      if (n > 0) {
        if (count_ == capacity_) {
          const TAMR_U32 grown = capacity_ == 0 ? 16 : capacity_ * 2;
          void *q = tts_kx_heap_Realloc(o_->rsrc->pHeap, items_, (size_t)grown * sizeof(Item));
          if (q == nullptr) return oneword_loc_NoMemory(o_);
          items_ = static_cast<Item *>(q);
          capacity_ = grown;
        }
        items_[count_++] = Item{p, n};
      }
      p = semi != nullptr ? semi + 1 : nullptr;
    }
    return 0;
  }
  TAMR_U32 Count() const { return count_; }
  Item &operator[](TAMR_U32 i) { return items_[i]; }

 private:
  FeOneword *o_;
  Item *items_ = nullptr;
  TAMR_U32 count_ = 0, capacity_ = 0;
};

// Whether a text holds an item matching `it` (any prefix letter).
bool hlp_Holds(const char *text, const Item &it) {
  for (const char *p = text; p != nullptr && *p != 0;) {
    const char *semi = tts_kx_cstdlib_strchr(p, ';');
    const size_t n = semi != nullptr ? (size_t)(semi - p) : tts_kx_cstdlib_strlen(p);
    if (hlp_Matches(Item{p, n}, it)) return true;
    p = semi != nullptr ? semi + 1 : nullptr;
  }
  return false;
}

// A growable NLU text.
TAMR_ERROR hlp_Add(FeOneword *o, OnewordString *s, const char *p, size_t n, char firstLetter = 0) {
  const size_t have = s->text != nullptr ? tts_kx_cstdlib_strlen(s->text) : 0;
  if (!oneword_loc_Reserve(o, s, (uint64_t)have + n + 2)) return oneword_loc_NoMemory(o);
  char *at = s->text + have;
  if (have > 0 && s->text[have - 1] != ';') *at++ = ';';
  tts_kx_cstdlib_memcpy(at, p, n);
  if (firstLetter != 0 && n > 0) at[0] = firstLetter;
  at[n] = 0;
  return 0;
}

// Removes the first item of s matching `it`.
void hlp_RemoveMatch(OnewordString *s, const Item &it) {
  if (s->text == nullptr) return;
  for (char *p = s->text; *p != 0;) {
    char *semi = tts_kx_cstdlib_strchr(p, ';');
    const size_t n = semi != nullptr ? (size_t)(semi - p) : tts_kx_cstdlib_strlen(p);
    if (hlp_Matches(Item{p, n}, it)) {
      char *rest = semi != nullptr ? semi + 1 : p + n;
      tts_kx_cstdlib_memmove(p, rest, tts_kx_cstdlib_strlen(rest) + 1);
      const size_t len = tts_kx_cstdlib_strlen(s->text);
      if (len > 0 && s->text[len - 1] == ';') s->text[len - 1] = 0;
      return;
    }
    p = semi != nullptr ? semi + 1 : p + n;
  }
}

// Merges an NLU marker's items into `into` (all of them, or with
// `boundaryOnly` only its range items and "BND").
TAMR_ERROR hlp_Merge(FeOneword *o, OnewordString *into, const char *source, int boundaryOnly) {
  if (source == nullptr) return 0;
  const size_t have = into->text != nullptr ? tts_kx_cstdlib_strlen(into->text) : 0;
  // Each item of the source is set or appended at most once, with a
  // separator: the text grows by at most the source and one byte per item.
  const size_t add = tts_kx_cstdlib_strlen(source);
  if (!oneword_loc_Reserve(o, into, (uint64_t)have + 2 * add + 2)) return oneword_loc_NoMemory(o);
  tts_kx_hlp_NLUStrOverride(into->text, source, boundaryOnly);
  return 0;
}

struct NluState {
  FeOneword *o;
  KX_HSAFE hDb{};
  const char *text = nullptr;
  size_t textLen = 0;
  MarkerT *markers = nullptr;
  TAMR_U16 markerCount = 0;
  TAMR_U16 cursor = 0;
  TAMR_U32 base = 0;
  TAMR_S32 length = 0;  // L, the sentence length
  OnewordString collected{}, prepared{}, scratch{}, output{}, previous{};
  explicit NluState(FeOneword *owner) : o(owner) {}
  ~NluState() {
    OnewordString *all[] = {&collected, &prepared, &scratch, &output, &previous};
    for (OnewordString *s : all) tts_kx_heap_Free(o->rsrc->pHeap, s->text);
  }
  NluState(const NluState &) = delete;
  NluState &operator=(const NluState &) = delete;
  TAMR_S32 Rel(TAMR_U16 i) const { return (TAMR_S32)(markers[i].curPos - base); }
};

bool hlp_TakesPart(TAMR_U32 type) { return type == WORD_DCT || (type >= WORD_CROSSTOKEN && type <= WORD_BEG_REC_PROMPT); }

// The word boundary at or after `end`, moved onto the blank that divides
// it from the next word.
TAMR_S32 hlp_Boundary(const NluState &s, TAMR_U16 end) {
  TAMR_S32 b = s.length;
  for (TAMR_U16 i = s.cursor; i < s.markerCount; ++i)
    if (s.markers[i].type == MARKER_WORD && s.Rel(i) >= (TAMR_S32)end) {
      b = s.Rel(i);
      break;
    }
  if (b <= 0 || b == s.length || (size_t)b >= s.textLen) return b;
  if (s.text[b] == ' ') return b;
  TAMR_S32 before = b - 1;
  while (before > 0 && ((unsigned char)s.text[before] & 0xC0) == 0x80) --before;
  if (s.text[before] == ' ') return before;
  TAMR_S32 after = b + 1;
  while ((size_t)after < s.textLen && ((unsigned char)s.text[after] & 0xC0) == 0x80) ++after;
  return after;
}

// The group's collected text made ready to hand out (see the walk).
TAMR_ERROR hlp_Prepare(NluState &s) {
  FeOneword *o = s.o;
  OnewordString &carry = o->nluCarry;
  Items items(o);
  TAMR_ERROR e = items.Parse(s.collected.text);
  if (e != 0) return e;
  // "R_" closes every range open so far: the carried ones and those
  // opened earlier in this text, less those it ended already.
  if ((e = oneword_loc_Assign(o, &s.prepared, "", 0)) != 0) return e;
  for (TAMR_U32 i = 0; i < items.Count(); ++i) {
    if (!hlp_IsRange(items[i], 'R')) {
      if ((e = hlp_Add(o, &s.prepared, items[i].p, items[i].n)) != 0) return e;
      continue;
    }
    const char *c = carry.text != nullptr ? carry.text : "";
    if ((e = oneword_loc_Assign(o, &s.scratch, c, tts_kx_cstdlib_strlen(c))) != 0) return e;
    for (TAMR_U32 k = 0; k < i; ++k) {
      if (hlp_IsRange(items[k], 'S') && !hlp_Holds(s.scratch.text, items[k])) {
        if ((e = hlp_Add(o, &s.scratch, items[k].p, items[k].n, 'I')) != 0) return e;
      } else if (hlp_IsRange(items[k], 'E')) {
        hlp_RemoveMatch(&s.scratch, items[k]);
      }
    }
    for (char *p = s.scratch.text; *p != 0;) {
      *p = 'E';
      char *semi = tts_kx_cstdlib_strchr(p, ';');
      if (semi == nullptr) break;
      p = semi + 1;
    }
    if (s.scratch.text[0] != 0 &&
        (e = hlp_Add(o, &s.prepared, s.scratch.text, tts_kx_cstdlib_strlen(s.scratch.text))) != 0)
      return e;
  }
  if ((e = items.Parse(s.prepared.text)) != 0) return e;
  const TAMR_U32 n = items.Count();
  // A removed item gets length 0.
  for (TAMR_U32 i = 0; i < n; ++i) {
    // An end followed by a new start of the same range: the range goes on.
    if (!hlp_IsRange(items[i], 'E')) continue;
    for (TAMR_U32 k = i + 1; k < n; ++k)
      if (hlp_IsRange(items[k], 'S') && hlp_Matches(items[i], items[k])) {
        items[i].n = items[k].n = 0;
        break;
      }
  }
  for (TAMR_U32 i = 0; i < n; ++i) {
    // A start and a later end with another item of the range between them.
    if (!hlp_IsRange(items[i], 'S')) continue;
    for (TAMR_U32 k = i + 1; k < n; ++k) {
      if (!hlp_IsRange(items[k], 'E') || !hlp_Matches(items[i], items[k])) continue;
      bool between = false;
      for (TAMR_U32 m = i + 1; m < k && !between; ++m) between = hlp_Matches(items[m], items[i]);
      if (between) items[i].n = items[k].n = 0;
      break;
    }
  }
  for (TAMR_U32 i = 0; i < n; ++i) {
    // An end of a range that is neither carried nor started before it.
    if (!hlp_IsRange(items[i], 'E')) continue;
    bool open = carry.text != nullptr && hlp_Holds(carry.text, items[i]);
    for (TAMR_U32 k = 0; k < i && !open; ++k) open = hlp_IsRange(items[k], 'S') && hlp_Matches(items[k], items[i]);
    if (!open) items[i].n = 0;
  }
  if ((e = oneword_loc_Assign(o, &s.scratch, "", 0)) != 0) return e;
  for (TAMR_U32 i = 0; i < n; ++i)
    if (items[i].n > 0 && (e = hlp_Add(o, &s.scratch, items[i].p, items[i].n)) != 0) return e;
  return oneword_loc_Assign(o, &s.prepared, s.scratch.text, tts_kx_cstdlib_strlen(s.scratch.text));
}

// Appends the carry's items to the output, less "I_" items that match an
// earlier item of the output.
TAMR_ERROR hlp_AppendCarry(NluState &s) {
  FeOneword *o = s.o;
  Items carry(o);
  TAMR_ERROR e = carry.Parse(o->nluCarry.text);
  for (TAMR_U32 i = 0; i < carry.Count() && e == 0; ++i) {
    if (hlp_IsRange(carry[i], 'I') && hlp_Holds(s.output.text, carry[i])) continue;
    e = hlp_Add(o, &s.output, carry[i].p, carry[i].n);
  }
  return e;
}

// The output of one word of the group from the prepared text.
TAMR_ERROR hlp_WordOutput(NluState &s, bool atFirst, bool atLast) {
  FeOneword *o = s.o;
  OnewordString &carry = o->nluCarry;
  TAMR_ERROR e = oneword_loc_Assign(o, &s.output, "", 0);
  Items items(o);
  if (e == 0) e = items.Parse(s.prepared.text);
  if (e != 0) return e;
  for (TAMR_U32 i = 0; i < items.Count(); ++i) {
    const Item &it = items[i];
    if (hlp_IsRange(it, 'S')) {
      const bool held = carry.text != nullptr && hlp_Holds(carry.text, it);
      if (!held && atFirst && (e = hlp_Add(o, &carry, it.p, it.n, 'I')) != 0) return e;
      if (held) continue;
    } else if (hlp_IsRange(it, 'E')) {
      if (atLast) hlp_RemoveMatch(&carry, it);
      if (carry.text != nullptr && hlp_Holds(carry.text, it)) continue;
    } else if (!atLast && hlp_KeyIs(it, "BND")) {
      continue;
    }
    if ((e = hlp_Add(o, &s.output, it.p, it.n)) != 0) return e;
  }
  return hlp_AppendCarry(s);
}

// Collects the items of the markers before the boundary.
TAMR_ERROR hlp_Collect(NluState &s, TAMR_S32 b) {
  FeOneword *o = s.o;
  TAMR_ERROR e = oneword_loc_Assign(o, &s.collected, "", 0);
  if (e != 0) return e;
  if (o->nluSentence.text != nullptr && o->nluSentence.text[0] != 0) {
    if ((e = oneword_loc_Assign(o, &s.collected, o->nluSentence.text, tts_kx_cstdlib_strlen(o->nluSentence.text))) != 0)
      return e;
    o->nluSentence.text[0] = 0;
  }
  for (; s.cursor < s.markerCount && s.Rel(s.cursor) < b; ++s.cursor) {
    const MarkerT &m = s.markers[s.cursor];
    if (m.type != MARKER_NLU || m.arg.str == nullptr) continue;
    const bool boundaryOnly = s.collected.text[0] != 0 && s.Rel(s.cursor) == s.length - 1;
    if ((e = hlp_Merge(o, &s.collected, m.arg.str, boundaryOnly ? 1 : 0)) != 0) return e;
  }
  return 0;
}

// Writes the carry, its repeated "I_" items dropped, as the word's items.
TAMR_ERROR hlp_WriteCarry(NluState &s, TAMR_U16 word) {
  TAMR_ERROR e = oneword_loc_Assign(s.o, &s.output, "", 0);
  if (e == 0) e = hlp_AppendCarry(s);
  return e != 0 ? e : oneword_loc_WriteString(s.o, s.hDb, word, LD_W_NLU, s.output.text);
}

// The group from `first` up to the first word that starts at or after b;
// *next is that word (0 at the end).
TAMR_ERROR hlp_Group(NluState &s, TAMR_U16 first, TAMR_U16 firstStart, TAMR_S32 b, TAMR_U16 *next) {
  FeOneword *o = s.o;
  const iLingDB *ld = o->ld;
  // The last start: the start of the group's last word that takes part.
  TAMR_U16 lastStart = firstStart, stop = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 w = first; w != 0;) {
    TAMR_U16 start = 0;
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadU16(o, s.hDb, w, LD_W_FROMPOS, &start)) != 0) return e;
    if (w != first && (TAMR_S32)start >= b) {
      stop = w;
      break;
    }
    if ((e = oneword_loc_ReadType(o, s.hDb, w, &type)) != 0) return e;
    if (hlp_TakesPart(type)) lastStart = start;
    if ((e = ld->LD_nextInSent(s.hDb, w, &w)) != 0) return e;
  }
  bool handled = false;
  TAMR_U16 previousStart = 0;
  for (TAMR_U16 w = first; w != 0 && w != stop;) {
    TAMR_U16 start = 0;
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, s.hDb, w, &type)) != 0) return e;
    if (hlp_TakesPart(type)) {
      if ((e = oneword_loc_ReadU16(o, s.hDb, w, LD_W_FROMPOS, &start)) != 0) return e;
      if (!handled || start != previousStart) {
        if ((e = hlp_WordOutput(s, start == firstStart, start == lastStart)) != 0) return e;
        if ((e = oneword_loc_Assign(o, &s.previous, s.output.text, tts_kx_cstdlib_strlen(s.output.text))) != 0)
          return e;
      }
      // An alternative at the same position shares the items.
      if ((e = oneword_loc_WriteString(o, s.hDb, w, LD_W_NLU, s.previous.text)) != 0) return e;
      handled = true;
      previousStart = start;
    }
    if ((e = ld->LD_nextInSent(s.hDb, w, &w)) != 0) return e;
  }
  *next = stop;
  return 0;
}

}  // namespace

TAMR_ERROR oneword_NluItems(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  TAMR_U16 sentence = 0;
  TAMR_ERROR e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &sentence);
  if (e != 0 || sentence == 0) return e;
  const char *text = nullptr;
  if ((e = oneword_loc_ReadText(o, hDb, sentence, LD_SE_TEXT, &text)) != 0 || text == nullptr || text[0] == 0)
    return e;
  NluState s(o);
  s.hDb = hDb;
  s.text = text;
  s.textLen = tts_kx_cstdlib_strlen(text);
  s.length = (TAMR_S32)s.textLen;
  TAMR_U16 has = 0;
  if ((e = ld->LD_enquireField(hDb, sentence, LD_SE_MARKERS, &has)) != 0) return e;
  if (has) {
    void *markers = nullptr;
    if ((e = ld->LD_readDirectField(hDb, sentence, LD_SE_MARKERS, &markers, &s.markerCount)) != 0) return e;
    s.markers = static_cast<MarkerT *>(markers);
  }
  if (s.markers == nullptr) s.markerCount = 0;
  if (s.markerCount > 0) {
    s.base = s.markers[0].curPos;
    s.length = (TAMR_S32)s.markers[0].curLen;
  }
  TAMR_U16 word = 0;
  if ((e = ld->LD_enquireChild(hDb, LD_WORD_REC, sentence, &word)) != 0) return e;
  while (word != 0) {
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, hDb, word, &type)) != 0) return e;
    if (!hlp_TakesPart(type)) {
      if ((e = ld->LD_nextInSent(hDb, word, &word)) != 0) return e;
      continue;
    }
    TAMR_U16 from = 0, to = 0;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, &from)) != 0) return e;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_TOPOS, &to)) != 0) return e;
    const TAMR_S32 b = hlp_Boundary(s, to);
    if ((e = hlp_Collect(s, b)) != 0) return e;
    if (s.collected.text[0] == 0) {
      if (o->nluCarry.text != nullptr && o->nluCarry.text[0] != 0 && (e = hlp_WriteCarry(s, word)) != 0) return e;
      if ((e = ld->LD_nextInSent(hDb, word, &word)) != 0) return e;
      continue;
    }
    if ((e = hlp_Prepare(s)) != 0) return e;
    if ((e = hlp_Group(s, word, from, b, &word)) != 0) return e;
  }
  // What follows the last word waits for the next sentence.
  for (; s.cursor < s.markerCount; ++s.cursor) {
    const MarkerT &m = s.markers[s.cursor];
    if (m.type == MARKER_NLU && m.arg.str != nullptr && (e = hlp_Merge(o, &o->nluSentence, m.arg.str, 0)) != 0)
      return e;
  }
  return 0;
}
