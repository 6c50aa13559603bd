// Insertion of a matched prompt: the region's words replaced by the prompt
// words (transcription, unit ids, prominence, pauses and phrase words, NLU
// features carried over, the text aligned word for word), or retyped as
// recorded-prompt words with an INSERT_AUDIO marker; the region taken out of
// the chunk list.
#include "backend/waveform/audioinsertion/audiofetch.h"
#include "frontend/prompts/activeprompt_int.h"
#include "platform/cstdlib.h"
#include "platform/utf8.h"

namespace {

// Text words are split at both of these characters, so "a_b c" counts as three words wherever this
// set is used.
constexpr const char *kBound = " _";
// Doubles as the "whole string" length in StringAppend, as "no alignment value" and "no unit id",
// and as the default for a word type that cannot be read.
constexpr TAMR_U32 kNone = 0xFFFFFFFFu;

// Assembled byte by byte, low byte first, so table entries need no particular alignment and the
// host byte order does not matter.
TAMR_U16 hlp_U16(const unsigned char *p) { return (TAMR_U16)(p[0] | (p[1] << 8)); }
TAMR_U32 hlp_U32(const unsigned char *p) {
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}
// Looks for the UTF-8 bytes of "§". The second byte is read only when the first matched, so a
// terminator at i ends the test there.
bool hlp_IsPlaceholder(const char *t, TAMR_U32 i) {
  return (unsigned char)t[i] == 0xC2 && (unsigned char)t[i + 1] == 0xA7;
}
// The word types that an insertion deletes, or retypes for a recorded prompt. Phrase words are
// handled separately in the word pass.
bool hlp_Replaced(TAMR_U32 type) { return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER; }

// ---- NLU slot array ----

struct StrArr {
  // Owns the array and the strings in it. A null entry means that the word has no NLU features.
  KxHeap *heap;
  char **items;
  TAMR_U32 size;
};

bool StrArrInit(StrArr *a, KxHeap *heap) {
  a->heap = heap;
  a->size = 10;
  // Zeroed memory matters here: StrArrGet and StrArrDelete read slots that may not have been
  // written yet.
  a->items = (char **)tts_kx_heap_Calloc(heap, a->size, sizeof(char *));
  if (a->items == nullptr) a->size = 0;
  return a->items != nullptr;
}

void StrArrDelete(StrArr *a) {
  for (TAMR_U32 i = 0; i < a->size; ++i) tts_kx_heap_Free(a->heap, a->items[i]);
  tts_kx_heap_Free(a->heap, a->items);
  // With items null and size 0, a later StrArrSave returns false and StrArrGet returns null
  // instead of touching freed memory.
  a->items = nullptr;
  a->size = 0;
}

// Stores a copy of n bytes of `text` (nothing for null) at `index`.
bool StrArrSave(StrArr *a, TAMR_U32 index, const char *text, TAMR_U32 n) {
  if (a->items == nullptr) return false;
  if (index >= a->size) {
    // Grows past the requested index with room to spare: index 10 in an array of 10 gives 20
    // slots.
    const TAMR_U32 grownSize = index + 10;
    char **grown = (char **)tts_kx_heap_Realloc(a->heap, a->items, (size_t)grownSize * sizeof(char *));
    if (grown == nullptr) return false;
    // Realloc leaves the added tail undefined, so it is nulled before the new size is published.
    // On a failed Realloc the old array and size stay in force.
    for (TAMR_U32 i = a->size; i < grownSize; ++i) grown[i] = nullptr;
    a->items = grown;
    a->size = grownSize;
  }
  char *copy = nullptr;
  if (text != nullptr) {
    copy = (char *)tts_kx_heap_Alloc(a->heap, (size_t)n + 1);
    if (copy == nullptr) return false;
    tts_kx_cstdlib_memcpy(copy, text, n);
    copy[n] = 0;
  }
  // The old string goes only after the copy exists, so a failed allocation leaves the slot as it
  // was, and `text` may even point into that slot.
  tts_kx_heap_Free(a->heap, a->items[index]);
  a->items[index] = copy;
  return true;
}

const char *StrArrGet(const StrArr *a, TAMR_U32 index) { return index < a->size ? a->items[index] : nullptr; }

void StrArrDump(const StrArr *a, KxLog *log, const char *header, TAMR_U32 count) {
  if (!tts_kx_log_Accepts(log, 5) || tts_kx_log_GetLogLevel(log) < 5) return;
  tts_kx_log_OutText(log, &tts_kx_DomainMngrModule, 5, 0, "%s", header);
  for (TAMR_U32 i = 0; i < count; ++i) {
    const char *s = StrArrGet(a, i);
    if (s != nullptr) {
      tts_kx_log_OutText(log, &tts_kx_DomainMngrModule, 5, 0, "NLU %3u: %s", (unsigned)i, s);
    } else {
      tts_kx_log_OutText(log, &tts_kx_DomainMngrModule, 5, 0, "NLU %3u: <NULL>", (unsigned)i);
    }
  }
}

// Appends n bytes of `add` (all of it for n = kNone) to the heap string *s.
bool StringAppend(KxHeap *heap, char **s, TAMR_U32 *capacity, const char *add, TAMR_U32 n) {
  if (n == kNone) n = ap_Len(add);
  const TAMR_U32 had = ap_Len(*s);
  if (*s == nullptr || had + n + 1 > *capacity) {
    // Ten bytes beyond the needed had + n + 1 are reserved, so short appends such as ";" often
    // need no new block.
    const TAMR_U32 grownSize = had + n + 11;
    char *grown = (char *)tts_kx_heap_Realloc(heap, *s, grownSize);
    if (grown == nullptr) return false;
    if (*s == nullptr) grown[0] = 0;
    *s = grown;
    *capacity = grownSize;
  }
  tts_kx_cstdlib_memcpy(*s + had, add, n);
  (*s)[had + n] = 0;
  return true;
}

// An NLU text is a ";"-separated list of items; a range item starts with one
// of s, e, i (either case) and "_"; its name runs to "=" or the item end.
bool hlp_IsRange(const char *item, TAMR_U32 n) {
  return n >= 2 && item[1] == '_' && ap_InSet("seiSEI", item[0]);
}
// The length includes the range letter and "_": for "S_x=1" it is 3. Without "=" the whole item is
// the name.
TAMR_U32 hlp_NameLength(const char *item, TAMR_U32 n) {
  TAMR_U32 k = 0;
  while (k < n && item[k] != '=') ++k;
  return k;
}
char hlp_Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

// The copy of the last slot for the added prompt words: open ranges
// (S items without their E item) continue as I items.
void hlp_ContinueRanges(char *text) {
  // Works in place and changes one letter per open range, so the length and the item borders stay
  // valid. "S_x=1;S_y=2;E_y" becomes "I_x=1;S_y=2;E_y": x has no E item, while y is closed.
  const TAMR_U32 len = ap_Len(text);
  for (TAMR_U32 i = 0; i < len;) {
    TAMR_U32 j = i;
    while (j < len && text[j] != ';') ++j;
    const TAMR_U32 n = j - i;
    if (n >= 2 && hlp_Upper(text[i]) == 'S' && text[i + 1] == '_') {
      const TAMR_U32 name = hlp_NameLength(text + i, n);
      bool closed = false;
      // The whole text is searched for the closing item, including the part before the S item.
      for (TAMR_U32 a = 0; a < len && !closed;) {
        TAMR_U32 b = a;
        while (b < len && text[b] != ';') ++b;
        // Equal name lengths are checked first, then the bytes from "_" on. The letter itself is
        // left out of the comparison because it differs by design; the name is compared
        // case-sensitively.
        if (b - a >= 2 && hlp_Upper(text[a]) == 'E' && text[a + 1] == '_' &&
            hlp_NameLength(text + a, b - a) == name &&
            tts_kx_cstdlib_memcmp(text + a + 1, text + i + 1, name - 1) == 0) {
          closed = true;
        }
        a = b + 1;
      }
      // The case of the letter is kept, so "s_" turns into "i_" and "S_" into "I_".
      if (!closed) text[i] = text[i] == 's' ? 'i' : 'I';
    }
    i = j + 1;
  }
}

// Collected range items of the dropped slots, one per entry.
struct Items {
  // Pointers into the slot strings, not copies: they hold only as long as those slots are not
  // overwritten. Items beyond 64 are not collected.
  const char *at[64];
  TAMR_U32 len[64];
  TAMR_U32 n;
};

void hlp_Collect(Items *items, const char *text) {
  const TAMR_U32 len = ap_Len(text);
  for (TAMR_U32 i = 0; i < len;) {
    TAMR_U32 j = i;
    while (j < len && text[j] != ';') ++j;
    // Items that are not ranges are passed over here; for the last kept slot hlp_SpreadNlu picks
    // them up itself, for the dropped slots they are lost.
    if (hlp_IsRange(text + i, j - i) && items->n < 64) {
      items->at[items->n] = text + i;
      items->len[items->n] = j - i;
      ++items->n;
    }
    i = j + 1;
  }
}

// Removes, until nothing changes, the item of each adjacent pair (a, b)
// whose letters are `first` and `second`: the first of the pair when
// `dropFirst`, else the second.
void PurgeNLUStrArr(Items *items, char first, char second, bool dropFirst) {
  // Starts again from the front after each removal, because closing the gap makes two new
  // neighbours that may match as well. The loop ends since each round but the last shortens the
  // list. Only the letters are compared, not the range names.
  for (bool changed = true; changed;) {
    changed = false;
    for (TAMR_U32 i = 0; i + 1 < items->n; ++i) {
      if (hlp_Upper(items->at[i][0]) != first || hlp_Upper(items->at[i + 1][0]) != second) continue;
      const TAMR_U32 drop = dropFirst ? i : i + 1;
      for (TAMR_U32 k = drop; k + 1 < items->n; ++k) {
        items->at[k] = items->at[k + 1];
        items->len[k] = items->len[k + 1];
      }
      --items->n;
      changed = true;
      break;
    }
  }
}

void hlp_DumpItems(KxLog *log, const char *header, const Items &items) {
  if (!tts_kx_log_Accepts(log, 5) || tts_kx_log_GetLogLevel(log) < 5) return;
  tts_kx_log_OutText(log, &tts_kx_DomainMngrModule, 5, 0, "%s", header);
  for (TAMR_U32 i = 0; i < items.n; ++i) {
    tts_kx_log_OutText(log, &tts_kx_DomainMngrModule, 5, 0, "NLU %3u: %.*s", (unsigned)i, (int)items.len[i],
                       items.at[i]);
  }
}

// NLU features of the replaced words spread over n prompt words; false when
// memory ran out (the caller then goes on without NLU features).
bool hlp_SpreadNlu(StrArr *a, TAMR_U32 k, TAMR_U32 n, KxLog *log) {
  // k is the number of filled slots (replaced words), n the number of prompt words. With equal
  // counts slot i simply serves prompt word i.
  if (n == 0 || k == n) return true;
  if (k < n) {
    // Stays valid while slots are added: StrArrSave may move the pointer array, but not the
    // strings it points to.
    const char *last = k > 0 ? StrArrGet(a, k - 1) : nullptr;
    if (last == nullptr) return true;
    const TAMR_U32 len = ap_Len(last);
    // More prompt words than replaced ones: with k = 1, n = 3 and "S_x=1" in slot 0, slots 1 and 2
    // both get "I_x=1", so the range starts once and runs on.
    for (TAMR_U32 i = k; i < n; ++i) {
      if (!StrArrSave(a, i, last, len)) return false;
      hlp_ContinueRanges(a->items[i]);
    }
    return true;
  }
  Items items{};
  // Fewer prompt words than replaced ones: slots n - 1 to k - 1 are merged into slot n - 1. Its
  // own ranges are collected too, so that they take part in the purge in text order.
  for (TAMR_U32 i = n - 1; i < k; ++i) hlp_Collect(&items, StrArrGet(a, i));
  hlp_DumpItems(log, "Extra words before purge", items);
  PurgeNLUStrArr(&items, 'E', 'S', false);
  PurgeNLUStrArr(&items, 'I', 'I', false);
  PurgeNLUStrArr(&items, 'I', 'E', true);
  PurgeNLUStrArr(&items, 'S', 'I', false);
  hlp_DumpItems(log, "Extra words after purge", items);
  char *out = nullptr;
  TAMR_U32 cap = 0;
  // Appending nothing still allocates the buffer, so out[0] can be tested below for "needs a
  // separator".
  bool ok = StringAppend(a->heap, &out, &cap, "", 0);
  const char *own = StrArrGet(a, n - 1);
  const TAMR_U32 ownLen = ap_Len(own);
  for (TAMR_U32 i = 0; ok && i < ownLen;) {
    TAMR_U32 j = i;
    while (j < ownLen && own[j] != ';') ++j;
    // Empty items, as from ";;", are skipped. Range items are skipped because their purged form is
    // appended after this loop.
    if (j > i && !hlp_IsRange(own + i, j - i)) {
      if (out[0] != 0) ok = StringAppend(a->heap, &out, &cap, ";", 1);
      if (ok) ok = StringAppend(a->heap, &out, &cap, own + i, j - i);
    }
    i = j + 1;
  }
  for (TAMR_U32 i = 0; ok && i < items.n; ++i) {
    if (out[0] != 0) ok = StringAppend(a->heap, &out, &cap, ";", 1);
    if (ok) ok = StringAppend(a->heap, &out, &cap, items.at[i], items.len[i]);
  }
  // The collected items point into the slots: build first, then store.
  if (ok) ok = StrArrSave(a, n - 1, out[0] != 0 ? out : nullptr, ap_Len(out));
  tts_kx_heap_Free(a->heap, out);
  // The merged slots are cleared so that no features remain past the last prompt word.
  for (TAMR_U32 i = n; ok && i < k; ++i) ok = StrArrSave(a, i, nullptr, 0);
  return ok;
}

// ---- Edits of text, markers, words and chunks ----

struct Edit {
  // Two coordinate systems meet here: word records hold indices into the text, while markers and
  // chunks hold positions offset by `base`. Each edit must move both, which is why hlp_Remove and
  // hlp_AddPlaceholder take the whole set.
  const ActivePrompt *p;
  const ApLingDb *ld;
  char **text;
  MarkerT **markers;
  TAMR_U16 *count;
  CILE *chunk;
  TAMR_U32 base;
};

// Position q after j bytes at p are gone. With p = 10 and j = 3, 9 stays 9, 12 falls back to 10
// and 15 becomes 12.
TAMR_U32 hlp_MapPos(TAMR_U32 q, TAMR_U32 p, TAMR_U32 j) { return q <= p ? q : (q <= p + j ? p : q - j); }

// Takes j bytes out at text index i.
TAMR_ERROR hlp_Remove(Edit &e, TAMR_U32 i, TAMR_U32 j) {
  ap_CloseText(*e.text, i, j);
  const TAMR_U32 p = e.base + i;
  for (TAMR_U16 k = 0; k < *e.count; ++k) {
    MarkerT &m = (*e.markers)[k];
    // The end is mapped before curPos is overwritten, as it is computed from the old start. A
    // marker lying wholly in the removed bytes stays in the list with length 0.
    const TAMR_U32 end = hlp_MapPos(m.curPos + m.curLen, p, j);
    m.curPos = hlp_MapPos(m.curPos, p, j);
    m.curLen = end > m.curPos ? end - m.curPos : 0;
  }
  for (TAMR_U16 w = ap_FirstRec(e.ld, LD_WORD_REC); w != 0;) {
    // Fetched first, since the record w may be deleted below.
    const TAMR_U16 next = ap_NextRec(e.ld, w);
    TAMR_U16 from = ap_U16(e.ld, w, LD_W_FROMPOS, 0), to = ap_U16(e.ld, w, LD_W_TOPOS, 0);
    if (from > i || to > i) {
      auto map = [&](TAMR_U16 v) -> TAMR_U16 { return v <= i ? v : (v <= i + j ? (TAMR_U16)i : (TAMR_U16)(v - j)); };
      from = map(from);
      to = map(to);
      // A record whose mapped span is empty is deleted; otherwise both ends are written back.
      TAMR_ERROR rc = to <= from ? e.ld->pLd->LD_deleteRec(e.ld->hDb, w) : ap_SetU16(e.ld, w, LD_W_FROMPOS, from);
      if (rc == 0 && to > from) rc = ap_SetU16(e.ld, w, LD_W_TOPOS, to);
      if (rc != 0) return rc;
    }
    w = next;
  }
  // The removed bytes belong to this chunk, so it shrinks and the chunks after it move down. Both
  // are held at 0 rather than wrapping around.
  e.chunk->u32Length = e.chunk->u32Length > j ? e.chunk->u32Length - j : 0;
  for (CILE *c = e.chunk->pNext; c != nullptr; c = c->pNext) c->u32Begin = c->u32Begin > j ? c->u32Begin - j : 0;
  return 0;
}

// Puts a placeholder word (" §") in at text index q.
TAMR_ERROR hlp_AddPlaceholder(Edit &e, TAMR_U32 q) {
  // ap_OpenText gets the address of the text pointer, so the text is reached through *e.text again
  // afterwards and no older copy of the pointer is used.
  if (TAMR_ERROR rc = ap_OpenText(e.p, e.text, q, 3)) return rc;
  tts_kx_cstdlib_memcpy(*e.text + q, " \xC2\xA7", 3);
  const TAMR_U32 p = e.base + q;
  for (TAMR_U16 k = 0; k < *e.count; ++k) {
    MarkerT &m = (*e.markers)[k];
    // A marker at or after the insertion point moves, one that spans it grows, and one that ends
    // exactly there keeps its length.
    if (m.curPos >= p) {
      m.curPos += 3;
    } else if (m.curPos + m.curLen > p) {
      m.curLen += 3;
    }
  }
  for (TAMR_U16 w = ap_FirstRec(e.ld, LD_WORD_REC); w != 0; w = ap_NextRec(e.ld, w)) {
    const TAMR_U16 from = ap_U16(e.ld, w, LD_W_FROMPOS, 0), to = ap_U16(e.ld, w, LD_W_TOPOS, 0);
    TAMR_ERROR rc = 0;
    // With q = 5, a word 0..5 is left alone, 3..9 becomes 3..12 and 6..9 becomes 9..12. A start of
    // 0 is never moved.
    if (from >= q && from != 0) rc = ap_SetU16(e.ld, w, LD_W_FROMPOS, (TAMR_U16)(from + 3));
    if (rc == 0 && to > q) rc = ap_SetU16(e.ld, w, LD_W_TOPOS, (TAMR_U16)(to + 3));
    if (rc != 0) return rc;
  }
  e.chunk->u32Length += 3;
  for (CILE *c = e.chunk->pNext; c != nullptr; c = c->pNext) c->u32Begin += 3;
  return 0;
}

// The end of the text word starting at i (up to a blank or "_" or `limit`).
TAMR_U32 hlp_WordEnd(const char *t, TAMR_U32 i, TAMR_U32 limit) {
  while (i < limit && t[i] != 0 && !ap_InSet(kBound, t[i])) ++i;
  return i;
}
TAMR_U32 hlp_SkipBounds(const char *t, TAMR_U32 i, TAMR_U32 limit) {
  while (i < limit && ap_InSet(kBound, t[i])) ++i;
  return i;
}

// The alignment value of prompt word k (from 1); kNone for none.
TAMR_U32 hlp_Alignment(const ActivePrompt *p, TAMR_U32 k, TAMR_U32 n, TAMR_U32 w) {
  // The value tells how prompt word k meets the text: 0 asks for a placeholder, v >= 2 for v - 1
  // joins before the step to the next text word, and anything else for a plain step.
  const activeprompt_db *db = p->pDb;
  if (db->pALV1 != nullptr && db->pALV2 != nullptr) {
    // First level: one 4-byte offset per prompt. Second level: one byte per prompt word, read at
    // offset + k. Both reads are bounded by the table sizes, and the sum is taken in 64 bits so
    // that it cannot wrap past the check.
    if ((size_t)(p->u32Index + 1) * 4 > db->u32ALV1Size) return kNone;
    const TAMR_U32 offset = hlp_U32(db->pALV1 + (size_t)p->u32Index * 4);
    if (offset == kNone || (uint64_t)offset + k >= db->u32ALV2Size) return kNone;
    return db->pALV2[offset + k];
  }
  // Without tables the surplus trigger words go to the first prompt word: for w = 5 and n = 3 the
  // value is 3 at k = 1, so three text words are joined and the other two stay single.
  if (n < w) return k == 1 ? w + 1 - n : kNone;
  // Surplus prompt words get placeholders right after the first text word: for w = 2 and n = 4
  // they are k = 1 and k = 2, and k = 3 takes the second text word.
  return k <= n - w ? 0 : kNone;
}

// Text words of the trigger (before "%Ä"), split at blanks and "_".
TAMR_U32 hlp_TriggerWords(const char *sys) {
  const TAMR_U32 len = ap_PatternLength(sys);
  TAMR_U32 words = 0;
  for (TAMR_U32 i = 0; i < len; ++i) {
    // Counts word starts, so runs of separators and separators at either end add nothing: "a_b  c"
    // gives 3.
    if (!ap_InSet(kBound, sys[i]) && (i == 0 || ap_InSet(kBound, sys[i - 1]))) ++words;
  }
  return words;
}

// Also called when a recorded prompt has no audio reference, so the prompt id is logged even
// though nothing was inserted.
TAMR_ERROR hlp_Event(const ActivePrompt *p) {
  char *id = ap_PromptId(p);
  if (id == nullptr) return KX_DOMAIN_ERR_NO_MEMORY;
  tts_kx_log_OutEvent(ap_Log(p), KX_AP_EVENT_PROMPT_ID, "%s%s", "APID", id);
  tts_kx_heap_Free(ap_Heap(p), id);
  return 0;
}

// The audio reference of a recorded prompt; null with 0 when there is none
// (no prefix in speech-base mode, no fetcher, failed fetch).
TAMR_ERROR hlp_AudioReference(const ActivePrompt *p, char **reference) {
  *reference = nullptr;
  const activeprompt_db *db = p->pDb;
  KxHeap *heap = ap_Heap(p);
  if (db->u32UriMode == KX_APDB_URI_SPEECHBASE) {
    if (db->pUriPrefix == nullptr) return 0;
    char number[16];
    tts_kx_WZ_utoa(p->u32UnitIndex, number, 10);
    const TAMR_U32 a = ap_Len(db->pUriPrefix), b = ap_Len(number);
    // The two extra bytes are for "#" and the terminator, which comes along with the number.
    // Prefix "base" and unit index 12 give "base#12".
    char *s = (char *)tts_kx_heap_Alloc(heap, (size_t)a + b + 2);
    if (s == nullptr) return ap_NoMemory(p);
    tts_kx_cstdlib_memcpy(s, db->pUriPrefix, a);
    s[a] = '#';
    tts_kx_cstdlib_memcpy(s + a + 1, number, b + 1);
    // The string is not freed here because the audio marker later stores this very pointer.
    if (!ap_KeepString(p, s)) return ap_NoMemory(p);
    *reference = s;
    return 0;
  }
  const ITFAudioUri *fetcher = (const ITFAudioUri *)db->pOwner->pAudioFetcher;
  if (fetcher == nullptr || fetcher->Fetch == nullptr) return 0;
  const char *parts[3] = {db->pUriPrefix, p->pName, db->pURISuffix};
  // Starts at 1 for the terminator. Each of the three parts may be null and is then left out of
  // the address.
  TAMR_U32 n = 1;
  for (const char *s : parts) n += ap_Len(s);
  char *uri = (char *)tts_kx_heap_Alloc(heap, n);
  if (uri == nullptr) return ap_NoMemory(p);
  uri[0] = 0;
  for (const char *s : parts) {
    if (s != nullptr) tts_kx_cstdlib_strcat(uri, s);
  }
  const char *task = nullptr;
  // The database's own address is passed along only when there is no prefix.
  const TAMR_ERROR rc = fetcher->Fetch(db->pOwner->hAudioFetcher, uri,
                                       db->pUriPrefix == nullptr ? db->pUri : nullptr, KX_HSAFE{}, &task);
  tts_kx_heap_Free(heap, uri);
  // A failed fetch is not reported as an error: the null reference makes the insertion leave text,
  // words and chunks untouched.
  if (rc != 0 || task == nullptr) return 0;
  // Copied, so that the reference does not depend on how long the fetcher keeps its result.
  const TAMR_U32 len = ap_Len(task);
  char *s = (char *)tts_kx_heap_Alloc(heap, (size_t)len + 1);
  if (s == nullptr) return ap_NoMemory(p);
  tts_kx_cstdlib_memcpy(s, task, (size_t)len + 1);
  if (!ap_KeepString(p, s)) return ap_NoMemory(p);
  *reference = s;
  return 0;
}

// Splits the chunk around [r, r + m2): the part before keeps the chunk's
// flag, the region becomes an inactive chunk, the rest keeps the old flag.
TAMR_ERROR hlp_SplitChunk(const ActivePrompt *p, CILE *chunk, TAMR_U32 r, TAMR_U32 m2) {
  KxHeap *heap = ap_Heap(p);
  // Read before anything is changed, because the chunk itself may be turned into the inactive
  // region below. The chunk length must already include the text edits. A chunk 0..20 with r = 5
  // and m2 = 4 gives 0..5, an inactive 5..9 and 9..20.
  const TAMR_U32 active = chunk->u32Active, begin = chunk->u32Begin, end = chunk->u32Begin + chunk->u32Length;
  CILE *region = chunk;
  if (r > begin) {
    region = tts_kx_CILE_New(heap, 0, r, m2);
    if (region == nullptr) return ap_NoMemory(p);
    chunk->u32Length = r - begin;
    region->pNext = chunk->pNext;
    chunk->pNext = region;
  } else {
    // The region starts at the chunk's own start, so there is no part before it and the chunk is
    // reused in place.
    chunk->u32Active = 0;
    chunk->u32Length = m2;
  }
  // No rest chunk is made when the region reaches the end, which avoids an empty chunk.
  if (end > r + m2) {
    CILE *rest = tts_kx_CILE_New(heap, active, r + m2, end - (r + m2));
    if (rest == nullptr) return ap_NoMemory(p);
    rest->pNext = region->pNext;
    region->pNext = rest;
  }
  return 0;
}

// The last word (in sentence order) before the first word whose start is at
// or after u; 0 when there is none.
TAMR_U16 hlp_WordBefore(const ApLingDb *ld, TAMR_U32 u) {
  TAMR_U16 last = 0;
  for (TAMR_U16 w = ap_FirstRec(ld, LD_WORD_REC); w != 0; w = ap_NextRec(ld, w)) {
    // Stops at the first such word, so it relies on the records being in sentence order.
    if (ap_U16(ld, w, LD_W_FROMPOS, 0) >= u) break;
    last = w;
  }
  return last;
}

// What the word pass saves from records before they are deleted, for use when the prompt words are
// written. phraseAfter is a record id rather than a position, so it survives the text edits in
// between.
struct Remembered {
  TAMR_U32 phraseAtStart;
  TAMR_U16 startSil, startPrio;
  char startTag[8];
  TAMR_U16 phraseAfter;
  TAMR_U16 lastSil;
  TAMR_U32 lastExternal;
};

// One prompt word: its record, fields and the pause and phrase word after it.
TAMR_ERROR hlp_PromptWord(Edit &e, TAMR_U32 k, TAMR_U32 n, TAMR_U32 u, TAMR_U32 len, const StrArr *nlu,
                          Remembered &rem) {
  const ActivePrompt *p = e.p;
  const activeprompt_db *db = p->pDb;
  const ApLingDb *ld = e.ld;
  // Each entry holds four 16-bit values: offset into the phonetic texts, first unit, number of
  // units and pause.
  const unsigned char *entry = p->pWords + (size_t)k * KX_APDB_WORD_SIZE;
  const TAMR_U16 offset = hlp_U16(entry), first = hlp_U16(entry + 2), units = hlp_U16(entry + 4),
                 pause = hlp_U16(entry + 6);
  TAMR_U16 id = 0;
  // Prompt words are made from left to right. The previous one, and a phrase word made for it,
  // start before u, so the new record lands behind both.
  TAMR_ERROR rc = ap_CreateAfter(ld, LD_WORD_REC, hlp_WordBefore(ld, u), &id);
  if (rc == 0) rc = ap_SetU32(ld, id, LD_W_TYPE, k == 0 ? WORD_BEG_PROMPT : WORD_PROMPT);
  if (rc == 0) rc = ap_SetU16(ld, id, LD_W_FROMPOS, (TAMR_U16)u);
  if (rc == 0) rc = ap_SetU16(ld, id, LD_W_TOPOS, (TAMR_U16)(u + len));
  const char *phon = p->pPhonetic != nullptr ? p->pPhonetic + offset : "";
  const TAMR_U32 phonLen = ap_Len(phon);
  if (rc == 0) rc = ap_SetText(ld, id, LD_W_PHON, phon, phonLen);
  if (rc == 0 && nlu != nullptr && StrArrGet(nlu, k) != nullptr) {
    rc = ap_SetText(ld, id, LD_W_NLU, StrArrGet(nlu, k), ap_Len(StrArrGet(nlu, k)));
  }
  if (rc == 0) {
    // The converter is limited to phonLen output bytes, which leaves the last byte for the
    // terminator.
    char *depes = (char *)tts_kx_heap_Alloc(ap_Heap(p), (size_t)phonLen + 1);
    if (depes == nullptr) return ap_NoMemory(p);
    TAMR_U32 used = 0, out = 0;
    tts_kx_utf8_Utf8ToDepes(phon, phonLen, &used, depes, phonLen, &out, nullptr);
    depes[out] = 0;
    rc = ap_SetText(ld, id, LD_W_SPTCHK, depes, out);
    tts_kx_heap_Free(ap_Heap(p), depes);
  }
  if (rc == 0) {
    // A word without units still asks for one element, so a zero-size request cannot be mistaken
    // for lack of memory. The field is then written with a count of 0.
    TAMR_U32 *ids = (TAMR_U32 *)tts_kx_heap_Alloc(ap_Heap(p), (size_t)(units ? units : 1) * sizeof(TAMR_U32));
    if (ids == nullptr) return ap_NoMemory(p);
    const bool addon = db->pAddonName != nullptr && db->pAddonName[0] != 0 && db->s32AddonOffset != 0;
    for (TAMR_U32 i = 0; i < units; ++i) {
      TAMR_U32 v = p->pUnitIds != nullptr ? hlp_U32(p->pUnitIds + ((size_t)first + i) * 4) : kNone;
      // An id of 7 with offset 1000 becomes 1007. "No unit" must stay as it is, or the offset
      // would turn it into an ordinary id. Ids with the top bit set become "no unit" when
      // u32AddonUsage is set.
      if (addon && v != kNone) v = ((TAMR_S32)v < 0 && db->u32AddonUsage) ? kNone : v + (TAMR_U32)db->s32AddonOffset;
      ids[i] = v;
    }
    TAMR_U16 w = 0;
    rc = ld->pLd->LD_writeField(ld->hDb, id, LD_W_SGT, units, ids, &w);
    tts_kx_heap_Free(ap_Heap(p), ids);
  }
  if (rc == 0) rc = ap_SetText(ld, id, LD_W_POS, "*", 1);
  if (rc == 0) rc = ap_SetText(ld, id, LD_W_CGN, "*", 1);
  if (rc == 0) rc = ap_SetText(ld, id, LD_W_LNG, "", 0);
  // The byte table has one row per prompt word across the whole database, so the prompt's first
  // word is added to k.
  const size_t row = (size_t)(p->u32FirstWord + k) * db->u16U8VColumns;
  if (rc == 0 && db->u32HasWordPrm && db->pU8VP != nullptr) {
    char number[8];
    tts_kx_WZ_utoa(db->pU8VP[row + db->u16WordPrmColumn], number, 10);
    rc = ap_SetText(ld, id, LD_W_PRM, number, ap_Len(number));
  }
  if (rc != 0) return rc;

  // The pause S and boundary priority P after the word.
  TAMR_U32 S = pause, P;
  const bool pauseSet = pause >= 1 && pause <= 0xFFFE;
  if (!(db->u32HasPhrsBnd && db->pU8VP != nullptr)) {
    // Without boundary data the pause alone decides: 200 gives a phrase word of priority 1, while
    // 0 gives none.
    P = pauseSet ? 1 : 0xFF;
  } else {
    const TAMR_U32 pb = db->pU8VP[row + db->u16PhrsBndColumn];
    // Boundary value 2 forces a zero pause, 3 and up keep the pause as stored, and 0 or 1 raise an
    // unset pause to 1.
    if (pb == 2) {
      S = 0;
      P = 2;
    } else if (pb >= 3) {
      P = pb;
    } else {
      if (!pauseSet) S = 1;
      P = pb;
    }
  }
  const bool last = k + 1 == n;
  bool skipPhrase = false;
  // Between prompt words, 0xFFFF counts as no pause, and a nonzero pause overrides the boundary
  // priority with 1.
  if (!last) {
    if (S == 0xFFFF) {
      S = 0;
    } else if (S != 0) {
      P = 1;
    }
  } else if (S == 0xFFFF || rem.lastExternal) {
    S = rem.lastSil;
    skipPhrase = true;
  } else if (S != 0) {
    P = 1;
  }
  rc = ap_SetU16(ld, id, LD_W_SILDUR, (TAMR_U16)S);
  if (rc == 0 && last && rem.lastExternal) rc = ap_SetText(ld, id, LD_W_SILTYPE, "external", 8);
  if (rc != 0 || skipPhrase) return rc;
  if (P == 0xFF) {
    // The prompt ends without a boundary, so the phrase word that followed the replaced words goes
    // too. The id is cleared because the record no longer exists.
    if (last && rem.phraseAfter != 0) {
      rc = ld->pLd->LD_deleteRec(ld->hDb, rem.phraseAfter);
      rem.phraseAfter = 0;
    }
    return rc;
  }
  // The existing phrase word is updated rather than joined by a second one for the same boundary.
  if (last && rem.phraseAfter != 0) {
    rc = ap_SetU16(ld, rem.phraseAfter, LD_W_PRIORITY, (TAMR_U16)P);
    if (rc == 0) rc = ap_SetU16(ld, rem.phraseAfter, LD_W_SILDUR, (TAMR_U16)S);
    return rc;
  }
  TAMR_U16 phrase = 0;
  rc = ld->pLd->LD_createNext(ld->hDb, id, &phrase);
  if (rc == 0) rc = ap_SetU32(ld, phrase, LD_W_TYPE, WORD_PHRASE);
  // The phrase word has no width and sits at the start of its prompt word, not at the end, so
  // hlp_WordBefore finds it ahead of the next prompt word.
  if (rc == 0) rc = ap_SetU16(ld, phrase, LD_W_FROMPOS, (TAMR_U16)u);
  if (rc == 0) rc = ap_SetU16(ld, phrase, LD_W_TOPOS, (TAMR_U16)u);
  if (rc == 0) rc = ap_SetText(ld, phrase, LD_W_TNTAG, "", 0);
  if (rc == 0) rc = ap_SetU16(ld, phrase, LD_W_PRIORITY, (TAMR_U16)P);
  if (rc == 0) rc = ap_SetU16(ld, phrase, LD_W_SILDUR, (TAMR_U16)S);
  return rc;
}

}  // namespace

// The order of the steps matters. Old words are deleted while their positions still match the
// region, the text is then aligned, the chunk is split once the length is final, and the prompt
// words are created last from the finished text. `start` is a text index, `base + start` the
// matching marker and chunk position; `shift` gathers the net change in text length.
TAMR_ERROR tts_kx_activeprompt_Insert(const ActivePrompt *p, TAMR_U32 start, TAMR_U32 length, TAMR_U32 base,
                                      char **text, MarkerT **markers, TAMR_U16 *count, TAMR_U32 markerIndex,
                                      CILE *chunk, const ApLingDb *ld, TAMR_S16 *shift) {
  if (p == nullptr || p->pDb == nullptr || text == nullptr || *text == nullptr || markers == nullptr ||
      count == nullptr || chunk == nullptr || ld == nullptr || ld->pLd == nullptr || shift == nullptr) {
    return KX_DOMAIN_ERR_INVALID_ARG;
  }
  const bool recorded = p->u32Kind == KX_APDB_RECORDED_PROMPT;
  const TAMR_U32 tlen = ap_Len(*text);
  if (start > tlen) start = tlen;
  Edit e{p, ld, text, markers, count, chunk, base};

  // The audio reference first: without one nothing is edited.
  char *reference = nullptr;
  if (recorded) {
    if (TAMR_ERROR rc = hlp_AudioReference(p, &reference)) return rc;
    if (reference == nullptr) return hlp_Event(p);
  }

  // 1. The region.
  const TAMR_S32 var = ap_VarOffset(p->pSystemNorm);
  TAMR_U32 len = length;
  if (var >= 0) {
    // Here the caller's length is ignored: an offset of 12 gives a region of 13 bytes, cut at the
    // end of the text.
    len = (TAMR_U32)var + 1;
    if (start + len > tlen) len = tlen - start;
    ap_RemovePhonMarkers(*text, *markers, count, start, start + len);
  } else if (length == 0) {
    // No length was given, so the region is taken from the "_PR_" word that covers `start`. The
    // search ends at the first word starting beyond it.
    for (TAMR_U16 w = ap_FirstRec(ld, LD_WORD_REC); w != 0; w = ap_NextRec(ld, w)) {
      if (ap_U16(ld, w, LD_W_FROMPOS, 0) > start) break;
      const TAMR_U16 to = ap_U16(ld, w, LD_W_TOPOS, 0);
      if (ap_U32(ld, w, LD_W_TYPE, kNone) == WORD_INT_TN && ap_TextIs(ld, w, LD_W_TNTAG, "_PR_") && to >= start) {
        len = to - start;
        break;
      }
    }
    if (start + len < tlen) {
      // Trailing separators and punctuation are drawn into the region, so it ends where the next
      // text word begins.
      while (start + len < tlen &&
             (ap_InSet(kBound, (*text)[start + len]) || ap_InSet(p->pDb->pAllPunctuation, (*text)[start + len]))) {
        ++len;
      }
    } else {
      len = tlen - start;
    }
  }
  if (start + len > tlen) len = tlen - start;

  // 2. Placeholders out of the region.
  if (var < 0) {
    ap_RemovePhonMarkers(*text, *markers, count, start, start + len);
    TAMR_U32 removed = 0;
    // At most three bytes go per round, so a region longer than three bytes is never emptied.
    while (len > 3) {
      const char *t = *text;
      TAMR_U32 at = start;
      while (at + 1 < start + len && !hlp_IsPlaceholder(t, at)) ++at;
      if (at + 1 >= start + len) break;
      TAMR_U32 i = at, j = 2;
      // One neighbouring blank goes with the placeholder, so no double blank is left: "a § b"
      // becomes "a b". The blank after it is taken only when there is none before it.
      if (at > start && t[at - 1] == ' ') {
        i = at - 1;
        j = 3;
      } else if (at + 2 < start + len && t[at + 2] == ' ') {
        j = 3;
      }
      if (TAMR_ERROR rc = hlp_Remove(e, i, j)) return rc;
      len -= j;
      removed += j;
    }
    *shift = (TAMR_S16)(*shift - (TAMR_S32)removed);
  }
  // Fixed before placeholders are added, because the word pass compares it with positions not yet
  // shifted by them.
  const TAMR_U32 end = start + len;

  // 4. The word pass.
  StrArr nlu{};
  // Running out of memory here or in the word pass only costs the NLU features; the insertion
  // itself goes on.
  bool useNlu = !recorded && StrArrInit(&nlu, ap_Heap(p));
  TAMR_U32 slot = 0;
  Remembered rem{};
  bool firstRec = true, beyond = false;
  for (TAMR_U16 w = ap_FirstRec(ld, LD_WORD_REC); w != 0;) {
    const TAMR_U16 next = ap_NextRec(ld, w);
    const TAMR_U32 type = ap_U32(ld, w, LD_W_TYPE, kNone);
    const TAMR_U16 from = ap_U16(ld, w, LD_W_FROMPOS, 0);
    bool drop = false;
    TAMR_ERROR rc = 0;
    // Only the start of a word decides, so a word that begins in the region and runs past its end
    // is replaced as well.
    if (hlp_Replaced(type) && from >= start && from < end) {
      if (recorded) {
        rc = ap_SetU32(ld, w, LD_W_TYPE, firstRec ? WORD_BEG_REC_PROMPT : WORD_REC_PROMPT);
        firstRec = false;
      } else {
        TAMR_U32 n = 0;
        const char *features = ap_Text(ld, w, LD_W_NLU, &n);
        if (useNlu && features != nullptr && !StrArrSave(&nlu, slot, features, n)) {
          StrArrDelete(&nlu);
          useNlu = false;
        }
        // Only WORD_DCT words advance the slot. Another replaced word writes to the same slot, and
        // features of the next word that has some overwrite it.
        if (type == WORD_DCT) ++slot;
        drop = true;
      }
    } else if (hlp_Replaced(type) && from >= end) {
      // From here on phrase words belong to later text and must not be taken for the boundary
      // after the prompt.
      beyond = true;
    } else if (!recorded && type == WORD_PHRASE) {
      // This phrase word is deleted along with the region, so its values are kept to build it anew
      // before the first prompt word. The tag is cut to 7 bytes to leave room for the terminator.
      if (from == start && !rem.phraseAtStart) {
        rem.phraseAtStart = 1;
        rem.startSil = ap_U16(ld, w, LD_W_SILDUR, 0);
        rem.startPrio = ap_U16(ld, w, LD_W_PRIORITY, 0);
        TAMR_U32 n = 0;
        const char *tag = ap_Text(ld, w, LD_W_TNTAG, &n);
        if (n > 7) n = 7;
        if (tag != nullptr) tts_kx_cstdlib_memcpy(rem.startTag, tag, n);
        rem.startTag[n] = 0;
      }
      if (from >= start && from < end) {
        drop = true;
      } else if (from >= end && !beyond) {
        // Overwritten by later matches, so the last phrase word before the next replaceable word
        // counts.
        rem.phraseAfter = w;
      }
    }
    if (drop) {
      // Must be read before the record is deleted. The last dropped record, word or phrase word,
      // supplies the values.
      rem.lastSil = ap_U16(ld, w, LD_W_SILDUR, 0);
      rem.lastExternal = ap_TextIs(ld, w, LD_W_SILTYPE, "external");
      rc = ld->pLd->LD_deleteRec(ld->hDb, w);
    }
    if (rc != 0) {
      if (useNlu) StrArrDelete(&nlu);
      return rc;
    }
    w = next;
  }

  TAMR_U32 added = 0;
  TAMR_ERROR rc = 0;
  const TAMR_U32 n = recorded ? 0 : p->u16Words;
  if (!recorded) {
    // 5. NLU features.
    if (useNlu) {
      StrArrDump(&nlu, ap_Log(p), "NLU feat Before AP subst", slot);
      if (!hlp_SpreadNlu(&nlu, slot, n, ap_Log(p))) {
        StrArrDelete(&nlu);
        useNlu = false;
      } else {
        StrArrDump(&nlu, ap_Log(p), "NLU feats after AP subst", n);
      }
    }
    // 6. Word alignment of the text.
    const TAMR_U32 W = hlp_TriggerWords(p->pSystemNorm);
    // The first prompt word always takes the first text word, so the loop starts at k = 1. `pos`
    // is the end of the current text word, `consumed` the number of text words used so far.
    TAMR_U32 pos = hlp_WordEnd(*text, start, start + len), consumed = 1;
    for (TAMR_U32 k = 1; rc == 0 && k < n; ++k) {
      const TAMR_U32 v = hlp_Alignment(p, k, n, W);
      if (v == 0) {
        // Steps back over punctuation so that the placeholder goes before it: "word." becomes
        // "word §.".
        TAMR_U32 q = pos;
        while (q > start && ap_InSet(p->pDb->pAllPunctuation, (*text)[q - 1])) --q;
        rc = hlp_AddPlaceholder(e, q);
        len += 3;
        added += 3;
        pos = q + 3;  // the placeholder is the current text word
        continue;
      }
      if (v != kNone && v >= 2) {
        // Joining overwrites separators with "-" in place, so no position has to move. For v = 3,
        // "new york city hall" becomes "new-york-city hall", and the step below goes on to "hall".
        for (TAMR_U32 joins = 0; joins + 1 < v && pos < start + len; ++joins) {
          TAMR_U32 b = pos;
          while (b < start + len && ap_InSet(kBound, (*text)[b])) (*text)[b++] = '-';
          pos = hlp_WordEnd(*text, b, start + len);
          ++consumed;
        }
      }
      const TAMR_U32 next = hlp_SkipBounds(*text, pos, start + len);
      if (next < start + len) {
        pos = hlp_WordEnd(*text, next, start + len);
        ++consumed;
      }
    }
    // Trigger words are left over after the last prompt word, so the remaining separators are
    // closed and that word covers the rest of the region.
    if (rc == 0 && consumed < W) {
      for (TAMR_U32 b = pos; b < start + len; ++b) {
        if (ap_InSet(kBound, (*text)[b])) (*text)[b] = '-';
      }
    }
  }
  // 7. The chunk split.
  if (rc == 0) rc = hlp_SplitChunk(p, chunk, base + start, len);
  // 8. The prompt words.
  if (rc == 0 && !recorded) {
    // Made before the prompt words. For start > 0 its position 0 lies before u, so hlp_WordBefore
    // puts the first prompt word behind it.
    if (rem.phraseAtStart) {
      TAMR_U16 id = 0;
      TAMR_U16 after = 0;
      for (TAMR_U16 w = ap_FirstRec(ld, LD_WORD_REC); w != 0; w = ap_NextRec(ld, w)) {
        if (ap_U16(ld, w, LD_W_FROMPOS, 0) >= start) break;
        after = w;
      }
      rc = ap_CreateAfter(ld, LD_WORD_REC, after, &id);
      if (rc == 0) rc = ap_SetU32(ld, id, LD_W_TYPE, WORD_PHRASE);
      if (rc == 0) rc = ap_SetU16(ld, id, LD_W_FROMPOS, 0);
      if (rc == 0) rc = ap_SetU16(ld, id, LD_W_TOPOS, 0);
      if (rc == 0) rc = ap_SetU16(ld, id, LD_W_PRIORITY, rem.startPrio);
      if (rc == 0) rc = ap_SetU16(ld, id, LD_W_SILDUR, rem.startSil);
      if (rc == 0) rc = ap_SetText(ld, id, LD_W_TNTAG, rem.startTag, ap_Len(rem.startTag));
    }
    // Walks the aligned text in step with the prompt words, one text word each. This works only
    // because the alignment has already added placeholders and joined words.
    TAMR_U32 u = start;
    for (TAMR_U32 k = 0; rc == 0 && k < n; ++k) {
      const TAMR_U32 wordEnd = hlp_WordEnd(*text, u, ap_Len(*text));
      rc = hlp_PromptWord(e, k, n, u, wordEnd - u, useNlu ? &nlu : nullptr, rem);
      u = hlp_SkipBounds(*text, wordEnd, ap_Len(*text));
    }
    if (rc == 0) rc = ld->pLd->LD_checkBEConsistency(ld->hDb, 16, 3, nullptr, nullptr);
  }
  // Errors in the steps since the word pass only set rc, so the array is released here on success
  // and failure alike.
  if (useNlu) StrArrDelete(&nlu);
  // 9. The audio marker.
  if (rc == 0 && recorded) {
    // The marker keeps the pointer to the reference string, not a copy, and covers no text: its
    // length stays 0.
    MarkerT m{};
    m.type = MARKER_INSERT_AUDIO;
    m.curPos = base + start;
    m.arg.str = reference;
    rc = ap_InsertMarker(p, markers, count, markerIndex, m);
  }
  if (rc != 0) return rc;
  // 10.
  *shift = (TAMR_S16)(*shift + (TAMR_S32)added);
  return hlp_Event(p);
}
