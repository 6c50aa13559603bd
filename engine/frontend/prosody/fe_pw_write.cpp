// The write-back of the prosodic words (one word record per prosodic word,
// with joined transcription, part of speech, HEXA and NLU string) and the
// last pass that joins auxiliary and neutral-tone characters to the word
// before them.
#include "frontend/prosody/fe_pw_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"
#include "platform/utf8.h"

namespace {

TAMR_U32 hlp_Len(const char *s) { return (TAMR_U32)tts_kx_cstdlib_strlen(s); }

// Bounded text buffer of `size` bytes.
struct Buf {
  // The storage belongs to the caller; `size` includes the NUL, and `length` stays at or below
  // size - 1.
  char *text;
  TAMR_U32 size;
  TAMR_U32 length;
  void Clear() {
    length = 0;
    text[0] = 0;
  }
  void Add(const char *s, TAMR_U32 n) {
    // Text that does not fit is cut without an error, so callers that must not lose text check the
    // lengths beforehand.
    if (n > size - 1 - length) n = size - 1 - length;
    tts_kx_cstdlib_memcpy(text + length, s, n);
    length += n;
    text[length] = 0;
  }
  void Add(const char *s) { Add(s, hlp_Len(s)); }
};

// The "POS" value of an NLU string ("" and false without one).
bool hlp_Pos(const char *nlu, const char **value, TAMR_U32 *length) {
  const char *v = nullptr;
  TAMR_U16 n = 0;
  *value = "";
  *length = 0;
  // An item without a value still counts as found: the result is true with an empty text.
  if (tts_kx_hlp_NLUStrFind(nlu, "POS", &v, &n) == nullptr) return false;
  if (v != nullptr) {
    *value = v;
    *length = n;
  }
  return true;
}

TAMR_U32 hlp_CountChar(const char *s, char c) {
  TAMR_U32 n = 0;
  for (; *s != 0; ++s) n += *s == c ? 1 : 0;
  return n;
}

TAMR_U32 hlp_CountText(const char *s, const char *what) {
  TAMR_U32 n = 0;
  // `what` must not be empty, or the search would stay at the same place for ever.
  const TAMR_U32 w = hlp_Len(what);
  for (const char *at = tts_kx_cstdlib_strstr(s, what); at != nullptr; at = tts_kx_cstdlib_strstr(at + w, what)) ++n;
  return n;
}

void hlp_Dash(const PwSentence &s, TAMR_U32 from) {
  // Overwrites the single byte before the word in the sentence text itself. The length does not
  // change, so the positions held by other records stay valid; a word at position 0 has no such
  // byte.
  if (from >= 1 && from - 1 < s.textLength) s.text[from - 1] = '-';
}

TAMR_ERROR hlp_WriteU16(const PwSentence &s, TAMR_U16 id, uint8_t field, TAMR_U16 value) {
  TAMR_U16 written = 0;
  return s.ld->LD_writeField(s.hDb, id, field, 1, &value, &written);
}

// The fields of one word of a prosodic word.
struct Member {
  // The texts are the fields in place, not copies, so they must be used before their record is
  // deleted or rewritten. `pos` ends after `posLength` bytes, not at a NUL.
  PwRec rec;
  const char *phon, *nlu, *hexa, *pos;
  TAMR_U32 posLength;
  bool hasHexa, hasPos;
};

TAMR_ERROR hlp_ReadMember(const PwSentence &s, TAMR_U16 id, Member *m) {
  *m = Member{};
  // The first failing read ends the chain. `hasHexa` and `hasPos` tell a missing item from an
  // empty one.
  TAMR_ERROR e = tts_kx_fe_pw_ReadRec(s, id, &m->rec);
  if (e == 0) e = tts_kx_fe_pw_Text(s, id, LD_W_PHON, &m->phon);
  if (e == 0) e = tts_kx_fe_pw_Text(s, id, LD_W_NLU, &m->nlu);
  if (e == 0) e = tts_kx_fe_pw_Text(s, id, LD_W_HEXA, &m->hexa, &m->hasHexa);
  if (e == 0) m->hasPos = hlp_Pos(m->nlu, &m->pos, &m->posLength);
  return e;
}

// The NLU string `nlu` with its "POS" items replaced by one set to `pos`
// into a new heap buffer.
char *hlp_NluWithPos(KxHeap *heap, const char *nlu, const char *pos) {
  const TAMR_U32 n = hlp_Len(nlu), p = hlp_Len(pos);
  char *out = static_cast<char *>(tts_kx_heap_Alloc(heap, n + p + 8));
  if (out == nullptr) return nullptr;
  // The edit is done on a copy because `nlu` may be the field in place; the caller frees the
  // result.
  tts_kx_cstdlib_memcpy(out, nlu, n + 1);
  tts_kx_hlp_NLUStrRemoveKeyVal(out, "POS");
  tts_kx_hlp_NLUStrSet(out, "POS", pos);
  return out;
}

// One prosodic word of two or more words becomes its first word's record.
TAMR_ERROR hlp_WriteOne(PwSentence &s, const ProsodicWord &pw) {
  // Works in two passes: the first only measures, so a word that is too long is given up before
  // anything changes; the second builds the joins. Then the other records are deleted and the
  // first one is widened.
  KxHeap *heap = s.rsrc->pHeap;
  // The joins must fit their fields; a group that does not stays unjoined.
  TAMR_U32 phonLength = 0, posLength = 0, hexaLength = 0, nluLength = 0;
  // HEXA is joined only when every word has it; one word without it turns the join off for the
  // whole prosodic word.
  bool allHaveHexa = true;
  for (TAMR_U16 k = 0; k < pw.ntok; ++k) {
    Member m;
    const TAMR_ERROR e = hlp_ReadMember(s, pw.tids[k], &m);
    if (e != 0) return e;
    // The extra byte is the "." between two transcriptions: lengths 2 and 3 need 2 + 3 + 1 = 6.
    phonLength += hlp_Len(m.phon) + (k > 0 ? 1 : 0);
    // The "-" is counted even for a word without a part of speech, since the second pass writes it
    // there too.
    posLength += m.posLength + (k > 0 ? 1 : 0);
    nluLength += hlp_Len(m.nlu) + 1;
    if (allHaveHexa && !m.hasHexa) allHaveHexa = false;
    if (allHaveHexa) hexaLength += hlp_Len(m.hexa);
  }
  // The limits leave room for the NUL. Success is returned with no record touched, so the words
  // stay separate and the sentence goes on.
  if (phonLength > KX_PW_PHON_SIZE - 1 || posLength > KX_PW_JOIN_POS_SIZE - 1 ||
      (allHaveHexa && hexaLength > KX_PW_HEXA_SIZE - 1)) {
    tts_kx_fe_pw_Trace(s, "skip the merging due to the length limit of prosodic word");
    return 0;
  }
  char phon[KX_PW_PHON_SIZE], pos[KX_PW_JOIN_POS_SIZE], hexa[KX_PW_HEXA_SIZE], own[KX_PW_PHON_SIZE];
  Buf bPhon{phon, sizeof phon, 0}, bPos{pos, sizeof pos, 0}, bHexa{hexa, sizeof hexa, 0};
  bPhon.Clear();
  bPos.Clear();
  bHexa.Clear();
  // Besides the joined strings there must be room for the new "POS" item, whose value was just
  // checked to fit KX_PW_JOIN_POS_SIZE.
  const TAMR_U32 nluSize = nluLength + KX_PW_JOIN_POS_SIZE + 8;
  char *nlu = static_cast<char *>(tts_kx_heap_Alloc(heap, nluSize));
  if (nlu == nullptr) return tts_kx_fe_pw_NoMemory(s.rsrc);
  Buf bNlu{nlu, nluSize, 0};
  bNlu.Clear();
  TAMR_U32 syllables = 0;
  TAMR_U16 lastTo = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 k = 0; k < pw.ntok && e == 0; ++k) {
    Member m;
    if ((e = hlp_ReadMember(s, pw.tids[k], &m)) != 0) break;
    lastTo = m.rec.to;
    if (m.nlu[0] != 0) {
      if (bNlu.length > 0) bNlu.Add(";");
      bNlu.Add(m.nlu);
    }
    // The transcription is copied because a marker in it may be changed below, while the counts at
    // the end of the loop need the unchanged text.
    Buf bOwn{own, sizeof own, 0};
    bOwn.Clear();
    bOwn.Add(m.phon);
    if (k > 0) {
      hlp_Dash(s, m.rec.from);
      bPhon.Add(".");
      bPos.Add("-");
      char *sep = tts_kx_cstdlib_strstr(own, "{SEP");
      // The character after the first "{SEP" is moved on by the count reached in the words before,
      // so it refers to the joined transcription. With a count of 2, "{SEP1" becomes "{SEP3".
      if (sep != nullptr && sep[4] != 0) sep[4] = (char)((unsigned char)sep[4] + syllables);
    }
    bPhon.Add(own);
    if (m.hasPos) bPos.Add(m.pos, m.posLength);
    if (allHaveHexa) bHexa.Add(m.hexa);
    // Finds the last "."; only the markers behind it enter the count, as the dots stand for the
    // parts before.
    const char *lastDot = tts_kx_cstdlib_strchr(m.phon, '.');
    for (const char *d = lastDot; d != nullptr; d = tts_kx_cstdlib_strchr(d + 1, '.')) lastDot = d;
    // "a.b.c" adds 2 + 0 + 1 = 3, and "a.b{SEP1" adds 1 + 1 + 1 = 3.
    syllables += hlp_CountChar(m.phon, '.') + hlp_CountText(lastDot != nullptr ? lastDot : m.phon, "{SEP") + 1;
  }
  // Deleting has to wait until all texts are copied into the local buffers, as the members pointed
  // into these records.
  for (TAMR_U16 k = 1; k < pw.ntok && e == 0; ++k) e = s.ld->LD_deleteRec(s.hDb, pw.tids[k]);
  // Joining the strings can repeat the same range items, one set from each word; they are reduced
  // before the string is stored.
  if (e == 0 && (e = tts_kx_fe_pw_MergeRangeItems(heap, nlu)) == KX_FE_PW_ERR_NO_MEMORY)
    e = tts_kx_fe_pw_NoMemory(s.rsrc);
  const TAMR_U16 head = pw.tids[0];
  // The first record keeps its start and takes the end of the last word, so it covers the whole
  // prosodic word.
  if (e == 0) e = hlp_WriteU16(s, head, LD_W_TOPOS, lastTo);
  if (e == 0) e = tts_kx_fe_pw_WriteText(s, head, LD_W_PHON, phon);
  if (e == 0) {
    // The joined string still carries the words' own "POS" items; they give way to the combined
    // value, such as "n-v" for "n" and "v".
    tts_kx_hlp_NLUStrRemoveKeyVal(nlu, "POS");
    tts_kx_hlp_NLUStrSet(nlu, "POS", pos);
    e = tts_kx_fe_pw_WriteText(s, head, LD_W_NLU, nlu);
  }
  if (e == 0 && allHaveHexa) e = tts_kx_fe_pw_WriteText(s, head, LD_W_HEXA, hexa);
  tts_kx_heap_Free(heap, nlu);
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_fe_pw_WriteBack(PwSentence &s) {
  for (TAMR_U16 i = 0; i < s.pwCount; ++i) {
    const ProsodicWord &pw = s.pws[i];
    // A single word already has its record, so there is nothing to write.
    if (pw.ntok == 1) continue;
    if (pw.ntok == 0) {
      tts_kx_fe_pw_Trace(s, "Error: the prosody word should has at least one lexical word");
      return KX_FE_PW_ERR_NO_MEMORY;
    }
    const TAMR_ERROR e = hlp_WriteOne(s, pw);
    // An error ends the pass; prosodic words written before it stay written.
    if (e != 0) return e;
  }
  return 0;
}

// ---- range items ----

namespace {

// The bits follow the order of kPrefixes: bit p stands for kPrefixes[p], and the loops over `p`
// below rely on it.
enum : unsigned { kStart = 1, kInside = 2, kEnd = 4 };
constexpr const char kPrefixes[3][3] = {"S_", "I_", "E_"};

// The key must be longer than its prefix, so a bare "S_" is no range item.
bool hlp_IsRangeKey(const char *item, long keyLen) {
  return keyLen > 2 && (item[0] == 'S' || item[0] == 'I' || item[0] == 'E') && item[1] == '_';
}

// An item's value, " " standing for none (or an empty one).
void hlp_ItemValue(const char *item, const char **value, long *length) {
  // Using " " for a missing value lets items with and without one be compared the same way. The
  // result is not NUL-terminated at `length`.
  const char *v = tts_kx_hlp_NLUStrKeyValue(item);
  const long n = v != nullptr ? tts_kx_hlp_NLUStrValueLen(v) : 0;
  *value = n > 0 ? v : " ";
  *length = n > 0 ? n : 1;
}

bool hlp_Same(const char *a, long an, const char *b, long bn) {
  return an == bn && tts_kx_cstdlib_memcmp(a, b, (size_t)an) == 0;
}

// Removes in place the items whose key is exactly a prefix and `name` and
// whose value is `value` (" ": none).
void hlp_RemoveRange(char *nlu, const char *name, long nameLen, const char *value, long valueLen) {
  // Packs the kept items towards the front. `out` never gets ahead of `item`, so unread items are
  // not overwritten, but source and target can overlap, hence memmove.
  TAMR_U32 out = 0;
  const char *item = nlu[0] != 0 ? nlu : nullptr;
  while (item != nullptr) {
    const long keyLen = tts_kx_hlp_NLUStrKeyLen(item);
    const long itemLen = tts_kx_hlp_NLUStrLength(item);
    const char *next = tts_kx_hlp_NLUStrNext(item);
    const char *v = nullptr;
    long vn = 0;
    hlp_ItemValue(item, &v, &vn);
    const bool drop = hlp_IsRangeKey(item, keyLen) && hlp_Same(item + 2, keyLen - 2, name, nameLen) &&
                      hlp_Same(v, vn, value, valueLen);
    if (!drop) {
      // The separator is written only between kept items, so dropping the first or last one leaves
      // no stray ";".
      if (out > 0) nlu[out++] = ';';
      tts_kx_cstdlib_memmove(nlu + out, item, (size_t)itemLen);
      out += (TAMR_U32)itemLen;
    }
    item = next;
  }
  nlu[out] = 0;
}

}  // namespace

// Walks an unchanged copy while `nlu` itself is edited, so the item pointers stay valid. Each pair
// of name and value is handled once: its items are looked up, removed, and the ones to keep are
// appended at the end. S_x, I_x, E_x, S_x, E_x with one value become S_x, E_x.
TAMR_ERROR tts_kx_fe_pw_MergeRangeItems(KxHeap *heap, char *nlu) {
  if (nlu == nullptr || nlu[0] == 0) return 0;
  const TAMR_U32 n = hlp_Len(nlu);
  // The original items stay in `copy`; `key` and `value` hold one name's texts.
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, 3 * ((size_t)n + 4)));
  if (copy == nullptr) return KX_FE_PW_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(copy, nlu, n + 1);
  // Each of the three areas has n + 4 bytes, enough for a prefix, a name or value taken from the
  // string, and the NUL.
  char *key = copy + n + 4, *valueZ = key + n + 4;
  for (const char *item = copy; item != nullptr; item = tts_kx_hlp_NLUStrNext(item)) {
    const long keyLen = tts_kx_hlp_NLUStrKeyLen(item);
    if (!hlp_IsRangeKey(item, keyLen)) continue;
    const char *name = item + 2;
    const long nameLen = keyLen - 2;
    const char *value = nullptr;
    long valueLen = 0;
    hlp_ItemValue(item, &value, &valueLen);
    // A pair met earlier in the copy is already reduced in `nlu`, so its later items are skipped.
    bool seen = false;
    for (const char *before = copy; before != item && !seen; before = tts_kx_hlp_NLUStrNext(before)) {
      const long bk = tts_kx_hlp_NLUStrKeyLen(before);
      const char *bv = nullptr;
      long bvn = 0;
      hlp_ItemValue(before, &bv, &bvn);
      seen = hlp_IsRangeKey(before, bk) && hlp_Same(before + 2, bk - 2, name, nameLen) && hlp_Same(bv, bvn, value, valueLen);
    }
    if (seen) continue;
    unsigned present = 0;
    for (unsigned p = 0; p < 3; ++p) {
      tts_kx_cstdlib_memcpy(key, kPrefixes[p], 2);
      tts_kx_cstdlib_memcpy(key + 2, name, (size_t)nameLen);
      key[2 + nameLen] = 0;
      const char *v = nullptr;
      TAMR_U16 vn = 0;
      if (tts_kx_hlp_NLUStrFind(nlu, key, &v, &vn) == nullptr) continue;
      const bool none = v == nullptr || vn == 0;
      if (none ? hlp_Same(" ", 1, value, valueLen) : hlp_Same(v, vn, value, valueLen)) present |= 1u << p;
    }
    // All items of the pair go before any is appended, so no duplicate is left.
    hlp_RemoveRange(nlu, name, nameLen, value, valueLen);
    unsigned keep = 0;
    if (present & kStart) keep = (present & kEnd) ? (kStart | kEnd) : kStart;
    else if (present & kEnd) keep = kEnd;
    else if (present & kInside) keep = kInside;
    // Turns the " " placeholder back into no value, so the blank is not written into the string.
    const bool bare = hlp_Same(value, valueLen, " ", 1);
    tts_kx_cstdlib_memcpy(valueZ, value, (size_t)valueLen);
    valueZ[valueLen] = 0;
    for (unsigned p = 0; p < 3; ++p) {
      if ((keep & (1u << p)) == 0) continue;
      tts_kx_cstdlib_memcpy(key, kPrefixes[p], 2);
      tts_kx_cstdlib_memcpy(key + 2, name, (size_t)nameLen);
      key[2 + nameLen] = 0;
      // Each appended item takes the place of at least one removed item with the same key and
      // value, which is why the text does not outgrow its buffer.
      tts_kx_hlp_NLUStrAppendKeyVal(nlu, key, bare ? nullptr : valueZ);
    }
  }
  tts_kx_heap_Free(heap, copy);
  return 0;
}

// ---- auxiliary and neutral-tone characters ----

namespace {

// The word that following characters may join, with its joined fields so far. The Buf members
// point into the arrays of the same object, so a Head must not be copied.
struct Head {
  bool present;
  PwRec rec;
  char lang[8];
  char phon[KX_PW_PHON_SIZE], pos[KX_PW_JOIN_POS_SIZE], hexa[KX_PW_HEXA_SIZE];
  Buf bPhon, bPos, bHexa;
};

// The whole text must equal an auxiliary character; a longer word that merely contains one does
// not match.
bool hlp_IsAux(const FePwObject *o, const char *text, TAMR_U32 length) {
  for (TAMR_U16 i = 0; i < o->auxCount; ++i)
    if (hlp_Len(o->aux[i].ch) == length && tts_kx_cstdlib_memcmp(o->aux[i].ch, text, length) == 0) return true;
  return false;
}

// Whether the word joins the head: a short Chinese word with a neutral tone
// ("11" in its transcription) or an auxiliary character, at no separator,
// glued to the head.
TAMR_ERROR hlp_AuxCandidate(const PwSentence &s, const Head &h, const Member &m, bool *candidate) {
  *candidate = false;
  const PwRec &r = m.rec;
  // At most 5 bytes are copied into the 8 zeroed bytes of `first`, so it stays NUL-terminated, and
  // the range must lie within the sentence text.
  if (r.to < r.from || r.to - r.from > 5 || r.to > s.textLength) return 0;
  char first[8] = {};
  const TAMR_U32 len = r.to - r.from;
  tts_kx_cstdlib_memcpy(first, s.text + r.from, len);
  if (tts_kx_utf8_IsChineseLetter(first) == 0 || tts_kx_fe_pw_SeparatorAt(s, r.from)) return 0;
  if (tts_kx_cstdlib_strstr(m.phon, "11") == nullptr && !hlp_IsAux(s.o, s.text + r.from, len)) return 0;
  // Glue cannot be checked without a head. The caller also requires a head before merging, so this
  // result alone joins nothing.
  if (!h.present) {
    *candidate = true;
    return 0;
  }
  bool forbidden = false;
  // The head's range grows with every merge, so the check spans from the start of the head to the
  // end of this word.
  const TAMR_ERROR e = tts_kx_fe_pw_GlueForbidden(s, h.rec, r, &forbidden);
  *candidate = !forbidden;
  return e;
}

// Whether joining the word could overflow the head's fields.
bool hlp_AuxTooLong(const Head &h, const Member &m) {
  // Leaves one byte more than the separators need. With 1000 bytes of transcription in the head, a
  // word of 21 gives 1023 and fits, while 22 gives 1024 and is refused.
  return (m.hasHexa && h.bHexa.length + hlp_Len(m.hexa) + 1 > KX_PW_HEXA_SIZE - 1) ||
         (m.hasPos && h.bPos.length + m.posLength + 2 > KX_PW_JOIN_POS_SIZE - 1) ||
         h.bPhon.length + hlp_Len(m.phon) + 2 > KX_PW_PHON_SIZE - 1;
}

TAMR_ERROR hlp_AuxMerge(const PwSentence &s, Head &h, const Member &m) {
  tts_kx_fe_pw_Trace(s, "merge special auxiliary word and neutral tone cases");
  hlp_Dash(s, m.rec.from);
  h.bPhon.Add(".");
  h.bPhon.Add(m.phon);
  if (m.hasPos) {
    h.bPos.Add("-");
    h.bPos.Add(m.pos, m.posLength);
  }
  // Both sides need HEXA. Once cleared, the buffer stays empty for later words joining the same
  // head, since an empty buffer is not extended.
  if (m.hasHexa && h.bHexa.length > 0)
    h.bHexa.Add(m.hexa);
  else
    h.bHexa.Clear();
  // The head's NLU string, read before the word goes.
  const char *headNlu = "";
  TAMR_ERROR e = tts_kx_fe_pw_Text(s, h.rec.id, LD_W_NLU, &headNlu);
  if (e != 0) return e;
  char *nlu = hlp_NluWithPos(s.rsrc->pHeap, headNlu, h.pos);
  if (nlu == nullptr) return tts_kx_fe_pw_NoMemory(s.rsrc);
  // Everything needed from the word has been copied by now, and the walk has already read the next
  // id, so the record can go.
  e = s.ld->LD_deleteRec(s.hDb, m.rec.id);
  if (e == 0) e = hlp_WriteU16(s, h.rec.id, LD_W_TOPOS, m.rec.to);
  if (e == 0) e = tts_kx_fe_pw_WriteText(s, h.rec.id, LD_W_PHON, h.phon);
  if (e == 0) e = tts_kx_fe_pw_WriteText(s, h.rec.id, LD_W_NLU, nlu);
  if (e == 0 && h.bHexa.length > 0) e = tts_kx_fe_pw_WriteText(s, h.rec.id, LD_W_HEXA, h.hexa);
  tts_kx_heap_Free(s.rsrc->pHeap, nlu);
  // The next word is checked against the widened head, which lets several characters in a row join
  // the same word.
  h.rec.to = m.rec.to;
  return e;
}

}  // namespace

// Walks the words with one running head: a suitable word is merged into it, any other word becomes
// the new head. If the second and third words both qualify, both end up in the first.
TAMR_ERROR tts_kx_fe_pw_MergeAuxiliary(PwSentence &s) {
  Head h{};
  h.bPhon = Buf{h.phon, sizeof h.phon, 0};
  h.bPos = Buf{h.pos, sizeof h.pos, 0};
  h.bHexa = Buf{h.hexa, sizeof h.hexa, 0};
  h.bPhon.Clear();
  h.bPos.Clear();
  h.bHexa.Clear();
  // "latin" blocks merging, so nothing can join until a head with another language is set.
  tts_kx_cstdlib_strcpy(h.lang, "latin");
  bool stop = false;
  const TAMR_ERROR e = tts_kx_fe_pw_Walk(s, [&](const PwRec &rec, bool taken) -> TAMR_ERROR {
    // Records not taken by the adjacency rule are passed over and leave the head in place.
    if (!taken || stop) return 0;
    Member m;
    TAMR_ERROR re = hlp_ReadMember(s, rec.id, &m);
    bool candidate = false;
    if (re == 0) re = hlp_AuxCandidate(s, h, m, &candidate);
    if (re != 0) return re;
    const bool tooLong = h.present && hlp_AuxTooLong(h, m);
    if (tooLong) tts_kx_fe_pw_Trace(s, "skip the merging due to the length limit of prosodic word");
    // A candidate that is too long, or that follows a "latin" head, falls through and becomes the
    // head itself.
    if (candidate && !tooLong && h.present && tts_kx_cstdlib_strcmp(h.lang, "latin") != 0)
      return hlp_AuxMerge(s, h, m);
    // The word becomes the head.
    const char *lang = "";
    bool hasLang = false;
    if ((re = tts_kx_fe_pw_Text(s, rec.id, LD_W_LNG, &lang, &hasLang)) != 0) return re;
    // Longer language names end the merging for the rest of the sentence; those accepted, at most
    // 5 characters, fit h.lang with their NUL.
    if (hasLang && hlp_Len(lang) > 5) {
      stop = true;
      return 0;
    }
    h.present = true;
    h.rec = rec;
    // A word without a language is treated as "latin", so nothing joins it.
    tts_kx_cstdlib_strcpy(h.lang, hasLang ? lang : "latin");
    // The buffers restart from the new head's own fields; text left from the previous head would
    // otherwise be written into this record at the next merge.
    h.bPhon.Clear();
    h.bPhon.Add(m.phon);
    h.bPos.Clear();
    h.bPos.Add(m.pos, m.posLength);
    h.bHexa.Clear();
    if (m.hasHexa) h.bHexa.Add(m.hexa);
    return 0;
  });
  return e;
}
