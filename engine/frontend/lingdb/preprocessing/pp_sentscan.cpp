// Sentence scanner: end-of-sentence definitions, boundary detection with
// the non-final-abbreviation check, forced splits of over-long sentences,
// and the test whether a complete text element is present.
#include "frontend/lingdb/preprocessing/pp_sentscan.h"

#include <stdarg.h>
#include <stdint.h>

#include "frontend/lingdb/preprocessing/pp_sentchars.h"
#include "frontend/lingdb/preprocessing/pp_sentscan_local.h"
#include "platform/bytereader.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/markerutil.h"

const ModInfo modPPSent = {"PP", "5.0", KX_MOD_PP_SENT_PARSER};

namespace {

constexpr const char *kDctName = "FE_DCTLKP";
constexpr TAMR_U32 kTraceLevel = 5;
// PCRE uses two thirds of this array for offset pairs and the rest as workspace, so the size must
// stay a multiple of 3. With 30 entries, pairs 0 to 9 are available, and a pattern's selector can
// reach capture groups 1 to 9 at most.
constexpr int kOvecSize = 30;
constexpr TAMR_U32 kDefaultMaxMarkers = 200;
constexpr TAMR_U32 kMaxBlankBytes = 1024;
constexpr TAMR_U32 kRescanChars = 4;
constexpr TAMR_U32 kMaxSplitRange = 65534;
// Counted in bytes and including the full stop itself. It also sizes the key buffer of
// sparser_IsNonFinalAbbr, so a longer word is never copied and counts as no abbreviation.
constexpr TAMR_U32 kMaxAbbreviation = 63;

KxLog *hlp_Log(const sparser *s) { return s->rsrc != nullptr ? s->rsrc->pLog : nullptr; }
KxHeap *hlp_Heap(const sparser *s) { return s->rsrc->pHeap; }

// ---- Bounded little-endian reading of the chunk ----

using hlp_Reader = KxByteReader;

// Where the parts of a chunk lie, found by a first pass that reads nothing
// but counts.
struct hlp_Layout {
  TAMR_U32 tableAt, tableSize;
  TAMR_U32 entriesAt, patternCount;
  TAMR_U32 listAt, listCount;
  TAMR_U32 endListAt, endListCount;
  TAMR_U32 phraseAt, phraseCount;
  TAMR_U32 backScanMode;
};

// Walks the chunk front to back, noting where each part starts and how many entries it has. The
// reader's ok flag is tested once, after the last read, so the layout may be used only when this
// returns true. A null chunk starts with ok already false. The products are formed in 64 bits so
// that a large count cannot wrap to a small skip.
bool hlp_Parse(const unsigned char *data, TAMR_U32 size, hlp_Layout *l) {
  hlp_Reader r{data, size, 0, data != nullptr};
  l->tableSize = r.U32();
  const TAMR_U32 lead = r.U32();
  r.Skip(lead);
  l->tableAt = r.Skip(l->tableSize);
  l->patternCount = r.U16();
  // An entry takes 6 bytes: a 16-bit selector and then a 32-bit offset into the pattern table.
  // Entry 2, for example, starts 12 bytes after entriesAt and has its offset field at byte 14.
  l->entriesAt = r.Skip(6ull * l->patternCount);
  l->listCount = r.U16();
  l->listAt = r.Skip(2ull * l->listCount);
  l->endListCount = r.U16();
  l->endListAt = r.Skip(2ull * l->endListCount);
  l->phraseCount = r.U16();
  l->phraseAt = r.Skip(l->phraseCount);
  l->backScanMode = r.U16();
  return r.ok;
}

// Built from single bytes, so the value may lie at an odd address and the result does not depend
// on the machine's byte order.
TAMR_U32 hlp_LoadU16(const unsigned char *p) { return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8); }
TAMR_U32 hlp_LoadU32(const unsigned char *p) {
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}

// The code pointers in defs lead into tableCopy or into the chunk, so all of them are dropped
// together. With haveDefs at 0, ScanTextElement and HasTextElementLeft refuse to work until
// definitions are loaded again. It also serves as clean-up for a load that stopped halfway,
// because each pointer is reset after its release.
void hlp_FreeDefs(sparser *s) {
  KxHeap *heap = hlp_Heap(s);
  tts_kx_heap_Free(heap, s->arrays);
  tts_kx_heap_Free(heap, s->tableCopy);
  s->arrays = nullptr;
  s->tableCopy = nullptr;
  if (s->chunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(s->chunk);
  s->chunk = nullptr;
  s->defs = EosDefs{};
  s->haveDefs = 0;
}

void hlp_Fault(const sparser *s, const char *what, TAMR_U32 value) {
  tts_kx_log_OutText(hlp_Log(s), &modPPSent, 1, 0, "[SPARSER] EOSD refused: %s (%u)", what, (unsigned)value);
}

// ---- Dictionary ----

TAMR_ERROR hlp_ReadScanBack(sparser *s) {
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t sep = 0;
  TAMR_ERROR e = s->dct->LookupUtf(s->hDct, "fecfg", "ppabbrscanback", &results, &count, &sep);
  if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  if (e != 0) return e;
  if (count != 1 || results == nullptr || results[0] == nullptr) return 0;
  const char *v = results[0];
  size_t n = tts_kx_cstdlib_strlen(v);
  if (sep != 0) {
    const char *cut = tts_kx_cstdlib_strchr(v, sep);
    if (cut != nullptr) n = (size_t)(cut - v);
  }
  // At most one character per two bytes of the value ("c|c|...").
  auto *list = static_cast<unsigned char *>(tts_kx_heap_Alloc(hlp_Heap(s), n / 2 + 1));
  if (list == nullptr) return KX_SENTPAR_ERR_NO_MEMORY;
  TAMR_U32 k = 0;
  for (size_t i = 0; i < n;) {
    size_t j = i;
    TAMR_U32 value = 0;
    bool digits = false;
    while (j < n && v[j] != '|') {
      if (v[j] >= '0' && v[j] <= '9') {
        value = value * 10 + (TAMR_U32)(v[j] - '0');
        // Limiting the value at every digit keeps a long run of digits from overflowing the 32-bit
        // product in the next round.
        if (value > 0xFFFF) value = 0xFFFF;
        digits = true;
      }
      ++j;
    }
    // A field without digits, such as the middle one in "46||41", adds nothing to the list.
    if (digits && k < n / 2 + 1) list[k++] = (unsigned char)value;
    i = j + 1;
  }
  s->scanBack = list;
  s->scanBackCount = (TAMR_U16)k;
  return 0;
}

// A lookup that yields `wanted` results or more; failures count as none.
bool hlp_Found(sparser *s, const char *subDictionary, const char *key, TAMR_U16 wanted, bool exactly) {
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t sep = 0;
  if (s->dct->LookupUtf(s->hDct, subDictionary, key, &results, &count, &sep) != 0) return false;
  return exactly ? count == wanted : count >= wanted;
}

bool hlp_IsFullStop(const char *t, TAMR_U32 pos, TAMR_U32 length) {
  if (pos >= length) return false;
  if (t[pos] == '.') return true;
  // The three bytes are the UTF-8 form of U+FF0E, the fullwidth full stop. The length test comes
  // first so that a sequence cut off at the end of the text is not read past.
  return pos + 3 <= length && (unsigned char)t[pos] == 0xEF && (unsigned char)t[pos + 1] == 0xBC &&
         (unsigned char)t[pos + 2] == 0x8E;
}

// The word that ends in the full stop at `dot` is a non-final abbreviation.
bool sparser_IsNonFinalAbbr(sparser *s, const char *t, TAMR_U32 length, TAMR_U32 dot, TAMR_U32 base) {
  TAMR_U32 start = dot;
  if (s->defs.backScanMode == 1)
    tts_kx_chars_BackScanNonBlanks(t, &start, length, s->scanBack, s->scanBackCount);
  else
    tts_kx_chars_BackScan2NonBlanksNonChinese(t, &start, length, s->scanBack, s->scanBackCount);
  const TAMR_U32 end = dot + tts_kx_chars_CharLength(t, dot, length);
  if (start >= end || end - start > kMaxAbbreviation) return false;
  char key[3 + kMaxAbbreviation + 1] = "[*]";
  char *word = key + 3;
  tts_kx_cstdlib_memcpy(word, t + start, end - start);
  word[end - start] = 0;
  sparser_loc_Trace(s, "[SPARSER] checking if \"%s\" is a Non Final Abbr at pos %lu,%lu", word,
                    (unsigned long)(base + start), (unsigned long)(base + end));
  // The plain word must give exactly one result, while a wildcard key below is satisfied by one or
  // more.
  bool found = hlp_Found(s, "neosnbs", word, 1, true);
  if (!found) {
    // Endings from the last two characters up to the whole word.
    TAMR_U32 from = end;
    tts_kx_chars_BackScanNChars(t, &from, 2);
    // A word of a single character would otherwise take in the character in front of it.
    if (from < start) from = start;
    for (;;) {
      const TAMR_U32 n = end - from;
      // The endings are built in the same buffer that held the whole word, directly behind the
      // three prefix bytes, so `word` is overwritten in each round.
      tts_kx_cstdlib_memmove(key + 3, t + from, n);
      key[3 + n] = 0;
      if (hlp_Found(s, "neosnbs", key, 1, false)) {
        found = true;
        break;
      }
      if (from <= start) break;
      from = tts_kx_chars_PreviousChar(t, from);
      if (from < start) from = start;
    }
    // Puts the whole word back for the trace message, since the loop left only the last ending
    // that was tried.
    tts_kx_cstdlib_memcpy(word, t + start, end - start);
    word[end - start] = 0;
  }
  sparser_loc_Trace(s, "[SPARSER] \"%s\" %s a Non Final Abbr at pos %lu,%lu", word, found ? "is" : "is not",
                    (unsigned long)(base + start), (unsigned long)(base + end));
  return found;
}

// ---- Boundary insertion ----

struct hlp_Scan {
  sparser *s;
  datac *container;
  DatacBlockView *text;
  DatacBlockView *mrk;
  // Current position of marker 0, which is the absolute position of the first text byte. Text
  // offsets are relative and marker positions absolute: with base 500, text offset 12 corresponds
  // to curPos 512.
  TAMR_U32 base;
  TAMR_U32 cursor;  // index before which the search for the insertion place starts
};

// Makes a live boundary: an argument of 1 is what sparser_loc_IsBoundary accepts, and
// sparser_loc_FindNextSentenceBoundary later sets it to 0 to retire one. The reference position
// stays 0 until the caller fills it in. The internal flag keeps the marker from serving as an
// anchor in sparser_loc_MapPosCur.
IntMarkerT hlp_Boundary(TAMR_U32 curPos, TAMR_U32 curLen) {
  IntMarkerT b{};
  b.internal = 1;
  b.type = MARKER_SENTENCE_BOUNDARY;
  b.curPos = curPos;
  b.curLen = curLen;
  b.arg.number = 1;
  return b;
}

// Inserts a boundary at the first marker with a greater current position
// from the cursor on, unless an identical marker lies at or before there.
TAMR_ERROR sparser_bed_InjectMarker(hlp_Scan &c, IntMarkerT b) {
  const IntMarkerT *m = sparser_loc_Markers(c.mrk);
  const TAMR_U32 n = sparser_loc_Len(c.mrk);
  const TAMR_U32 start = sparser_loc_MapPosCur(m, n, b.curPos);
  // Added in 64 bits and then limited, so that a length near the top of the range cannot wrap
  // round to a small end position.
  const uint64_t curEnd = (uint64_t)b.curPos + b.curLen;
  const TAMR_U32 end = sparser_loc_MapPosCur(m, n, curEnd > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)curEnd);
  b.refPos = start;
  b.refLen = end > start ? end - start : 0;
  TAMR_U32 at = c.cursor < n ? c.cursor : n;
  while (at < n && m[at].curPos <= b.curPos) ++at;
  // Several patterns can hit the same place, and the tail of the text is scanned again on the next
  // call, so the markers at this position are compared byte for byte. A boundary that differs in
  // length or reference fields is still inserted beside the existing one.
  for (TAMR_U32 j = at; j > 0 && m[j - 1].curPos == b.curPos; --j)
    if (tts_kx_cstdlib_memcmp(&m[j - 1], &b, sizeof b) == 0) return 0;
  TAMR_ERROR e = sparser_loc_InsertMarker(c.container, SENTPAR_IN_MRK_BLOCK, at, b);
  // The next match of the same pattern continues the search behind the new marker, instead of
  // walking the list from the start.
  if (e == 0) c.cursor = at + 1;
  return e;
}

// Applies the patterns of `list` to text[start, end): each once, or with
// `repeat` as often as it matches further on.
TAMR_ERROR sparser_MatchSb(hlp_Scan &c, const TAMR_U16 *list, TAMR_U16 count, bool repeat, TAMR_U32 start,
                           TAMR_U32 end, TAMR_U32 cursor, const char *listName) {
  sparser *s = c.s;
  const char *t = sparser_loc_Text(c.text);
  for (TAMR_U16 li = 0; li < count; ++li) {
    const TAMR_U16 index = list[li];
    if (index >= s->defs.patternCount || s->defs.patterns[index].code == nullptr) continue;
    const EosPattern &p = s->defs.patterns[index];
    c.cursor = cursor;
    TAMR_U32 from = start;
    while (from < end) {
      int ov[kOvecSize];
      // The whole block is the subject and `from` only the start offset, so lookbehinds can see
      // the text before it. The subject stops at `end`, hence no pattern can look into the next
      // stretch.
      const int rc = tts_kx_tamrek_pcre_exec(s->pcre, p.code, nullptr, t, (int)end, (int)from, 0, ov, kOvecSize);
      // A negative result covers both no match and a PCRE error. Either one just ends this
      // pattern, and the scan carries on with the next.
      if (rc < 0) break;
      // PCRE returns 0 when the pattern has more groups than the array can hold; the first 10
      // pairs are filled in that case.
      const int pairs = rc == 0 ? kOvecSize / 3 : rc;
      TAMR_U32 pos = 0, len = 0, next = 0;
      const TAMR_U32 matchStart = (TAMR_U32)ov[0], matchEnd = (TAMR_U32)ov[1];
      if (p.selector == KX_EOS_SELECT_MATCH_END) {
        pos = next = matchEnd;
      } else if (p.selector == KX_EOS_SELECT_MATCH_START) {
        pos = matchStart;
        next = matchEnd;
      } else if (p.selector < pairs && ov[2 * p.selector] >= 0) {
        // The boundary covers the group's text, so its curLen is the length of the group, whereas
        // the other two selectors give length 0. Group 2 is at ov[4] and ov[5]; offsets 30 and 33
        // there give position 30 and length 3.
        pos = (TAMR_U32)ov[2 * p.selector];
        len = (TAMR_U32)ov[2 * p.selector + 1] - pos;
        next = (TAMR_U32)ov[2 * p.selector + 1];
      } else {
        // The group took no part in this match: no boundary here.
        pos = end;
        next = matchEnd;
      }
      sparser_loc_Trace(s, "[SPARSER] regex %d matched at pos %u (iSb=%d) %s %d : (of %d)", (int)index,
                        (unsigned)(c.base + pos), (int)li, listName, (int)li, (int)count);
      const IntMarkerT *m = sparser_loc_Markers(c.mrk);
      const TAMR_U32 n = sparser_loc_Len(c.mrk);
      const TAMR_U32 before = pos > 0 ? tts_kx_chars_PreviousChar(t, pos) : 0;
      bool refused = pos >= end;
      // The abbreviation test needs a full stop directly in front of the boundary. If the pattern
      // puts the boundary after the blank that follows the stop, the previous character is the
      // blank and no lookup is made.
      if (!refused && s->dct != nullptr && pos > 0 && hlp_IsFullStop(t, before, end) &&
          before + tts_kx_chars_CharLength(t, before, end) == pos)
        refused = sparser_IsNonFinalAbbr(s, t, end, before, c.base);
      if (!refused) {
        TAMR_U32 opener = 0;
        refused = sparser_loc_InPhonemeRegion(m, n, c.base + pos, &opener) ||
                  sparser_loc_InMultiword(m, n, c.base + pos);
      }
      if (refused) {
        sparser_loc_Trace(s, "%s",
                          "[SPARSER] EOS insertion blocked (may be in Phon/Multiword, or non-final abbreviation "
                          "preceeds the boundary)");
      } else {
        TAMR_ERROR e = sparser_bed_InjectMarker(c, hlp_Boundary(c.base + pos, len));
        if (e != 0) return e;
      }
      // An empty match at `from` would be found again for ever, so the search ends as soon as it
      // makes no progress.
      if (!repeat || next <= from) break;
      from = next;
    }
  }
  return 0;
}

// Index of the last marker (from 1) at or before relative position `pos`.
TAMR_U32 hlp_LastMarkerBefore(const hlp_Scan &c, TAMR_U32 pos) {
  const IntMarkerT *m = sparser_loc_Markers(c.mrk);
  const TAMR_U32 n = sparser_loc_Len(c.mrk);
  TAMR_U32 i = 0;
  while (i + 1 < n && m[i + 1].curPos < c.base + pos) ++i;
  return i;
}

// An empty range counts as blank.
bool hlp_IsBlankRange(const char *t, TAMR_U32 from, TAMR_U32 to) {
  TAMR_U32 p = from;
  tts_kx_chars_ScanBlanks(t, &p, to);
  return p >= to;
}

// Over-long sentences are split after at most "maxinputlength" characters,
// back at a phrase boundary or blank.
TAMR_ERROR sparser_ForcedSplit(hlp_Scan &c) {
  sparser *s = c.s;
  const TAMR_U32 maxChars = sparser_loc_MaxInputLength(s);
  const char *t = sparser_loc_Text(c.text);
  const TAMR_U32 length = sparser_loc_Len(c.text);
  TAMR_U32 cur = 0;
  while (cur < length && cur < kMaxSplitRange) {
    TAMR_U32 from = cur;
    tts_kx_chars_ScanBlanks(t, &from, length);
    const IntMarkerT *m = sparser_loc_Markers(c.mrk);
    const TAMR_U32 n = sparser_loc_Len(c.mrk);
    TAMR_U32 boundary = length;
    for (TAMR_U32 i = 1; i < n; ++i) {
      if (m[i].curPos > c.base + from && sparser_loc_IsBoundary(m[i])) {
        boundary = m[i].curPos - c.base < length ? m[i].curPos - c.base : length;
        break;
      }
    }
    TAMR_U32 chars = 0, split = from;
    // Counts one character beyond the limit in order to tell "full" from "too long". With a limit
    // of 750, a sentence of 750 characters leaves the loop at its boundary with chars at 750 and
    // is kept, while one of 751 characters is split.
    while (split < boundary && chars <= maxChars) {
      split += tts_kx_chars_CharLength(t, split, boundary);
      ++chars;
    }
    if (chars <= maxChars) {
      cur = boundary > cur ? boundary : cur + 1;
      continue;
    }
    sparser_loc_Trace(s, "[SPARSER] sentence character count %d is greater than max %d", (int)chars,
                      (int)maxChars);
    split = from;
    // The count above stopped one character too far, so the split place is worked out anew as
    // exactly maxChars characters from the first non-blank. Steps are whole characters, so a
    // multi-byte sequence is not cut.
    for (TAMR_U32 k = 0; k < maxChars; ++k) split += tts_kx_chars_CharLength(t, split, length);
    sparser_loc_Trace(s, "[SPARSER] after resetting to %d characters, position=%d", (int)maxChars,
                      (int)(c.base + split));
    TAMR_U32 position = c.base + split;
    tts_kx_eos_BackScanPhraseBoundary(s->defs.phrase, s->defs.phraseCount, t, from, c.base + from, &position,
                                      length);
    // The back-scan may only shorten the piece; a result beyond the limit is pulled back to it.
    if (position > c.base + split) position = c.base + split;
    split = position - c.base;
    sparser_loc_Trace(s, "[SPARSER] after scanning back to phrase boundary, position=%d", (int)position);
    TAMR_U32 opener = 0;
    bool ends = false;
    // A cut inside phoneme input would divide a transcription, so the split moves forward to the
    // marker that ends the region, even though the piece then exceeds the limit.
    if (sparser_loc_InPhonemeRegion(m, n, position, &opener)) {
      sparser_loc_Trace(s, "[SPARSER] position=%d is in a phoneme region", (int)position);
      TAMR_U32 closer = 0;
      for (TAMR_U32 i = opener + 1; i < n && closer == 0; ++i)
        if (m[i].type == MARKER_SET_TYPE_OF_INPUT && m[i].curPos >= position) closer = i;
      if (closer != 0) {
        sparser_loc_Trace(s, "[SPARSER] set forced EOS at end of phoneme region (marker %d)", (int)closer);
        split = m[closer].curPos - c.base;
      } else {
        sparser_loc_Trace(s, "[SPARSER] didnt find end of phoneme region, hard reset at start of phoneme (marker %d)",
                          (int)opener);
        // With the region still open at the end of the markers there is no place behind it to cut.
        // The boundary is inserted at the opener's own index, so it precedes the opener and the
        // region starts the next element. Splitting stops here.
        IntMarkerT b = hlp_Boundary(m[opener].curPos, 0);
        b.refPos = m[opener].refPos;
        TAMR_ERROR e = sparser_loc_InsertMarker(c.container, SENTPAR_IN_MRK_BLOCK, opener, b);
        if (e != 0) return e;
        tts_kx_log_OutPublic(hlp_Log(s), &modPPSent, KX_SENTPAR_MSG_FORCED_SPLIT, "%s%u", "position",
                             (unsigned)b.curPos);
        ends = true;
      }
    }
    if (ends) break;
    // A boundary at the position of marker 0 would cut off an element without text, so none is
    // inserted there.
    if (c.base + split == m[0].curPos) {
      sparser_loc_Trace(s, "%s", "[SPARSER] no hard reset (at start of text)");
    } else {
      // After the last marker that ends at or before the split.
      TAMR_U32 at = 1;
      // Takes the last marker that fits rather than stopping at the first that does not, since a
      // long marker can be followed by short ones that end earlier. With the split at 100, a
      // marker at 90 of length 20 does not fit, but one at 95 of length 5 does, and the boundary
      // goes behind the latter.
      for (TAMR_U32 i = 1; i < n; ++i)
        if ((uint64_t)m[i].curPos + m[i].curLen <= (uint64_t)c.base + split) at = i + 1;
      IntMarkerT b = hlp_Boundary(c.base + split, 0);
      const TAMR_U32 ref = sparser_loc_MapPosCur(m, n, b.curPos);
      b.refPos = ref;
      sparser_loc_Trace(s, "[SPARSER] hard reset at position=%d", (int)b.curPos);
      TAMR_ERROR e = sparser_loc_InsertMarker(c.container, SENTPAR_IN_MRK_BLOCK, at, b);
      if (e != 0) return e;
    }
    tts_kx_log_OutPublic(hlp_Log(s), &modPPSent, KX_SENTPAR_MSG_FORCED_SPLIT, "%s%u", "position",
                         (unsigned)(c.base + split));
    // Moves on by at least one byte, so the loop ends even when the back-scan returned to the
    // place where it started.
    cur = split > cur ? split : cur + 1;
  }
  return 0;
}

// Index of the first SET_TYPE_OF_INPUT marker from `from` on whose position
// lies beyond relative `pos`; the count when none.
TAMR_U32 hlp_NextToi(const hlp_Scan &c, TAMR_U32 pos) {
  const IntMarkerT *m = sparser_loc_Markers(c.mrk);
  const TAMR_U32 n = sparser_loc_Len(c.mrk);
  for (TAMR_U32 i = 1; i < n; ++i)
    if (m[i].type == MARKER_SET_TYPE_OF_INPUT && m[i].curPos > c.base + pos) return i;
  return n;
}

// Matches one region [rs, re) stretch by stretch of read mode 1.
TAMR_ERROR hlp_ScanRegion(hlp_Scan &c, TAMR_U32 rs, TAMR_U32 re, TAMR_S16 readMode, bool *matched) {
  sparser *s = c.s;
  TAMR_S16 mode = sparser_loc_ReadModeAt(sparser_loc_Markers(c.mrk), sparser_loc_Len(c.mrk), c.base + rs, readMode);
  TAMR_U32 ss = rs;
  while (ss < re) {
    // The stretch ends at the next SET_READ_MODE marker inside the region.
    const IntMarkerT *m = sparser_loc_Markers(c.mrk);
    TAMR_U32 n = sparser_loc_Len(c.mrk);
    TAMR_U32 se = re, modeAt = n;
    for (TAMR_U32 i = 1; i < n; ++i) {
      if (m[i].type == MARKER_SET_READ_MODE && m[i].curPos > c.base + ss && m[i].curPos < c.base + re) {
        se = m[i].curPos - c.base;
        modeAt = i;
        break;
      }
    }
    if (mode == KX_READMODE_SENTENCE) {
      *matched = true;
      // Computed once, before anything is inserted. Insertions go behind this index, so it remains
      // valid for every call on this stretch.
      const TAMR_U32 cursor = hlp_LastMarkerBefore(c, ss);
      TAMR_ERROR e = sparser_MatchSb(c, s->defs.list, s->defs.listCount, true, ss, se, cursor, "using LIST");
      if (e != 0) return e;
      // Before each type-of-input or prompt marker of the stretch.
      for (TAMR_U32 i = 1;; ++i) {
        m = sparser_loc_Markers(c.mrk);
        n = sparser_loc_Len(c.mrk);
        if (i >= n) break;
        if ((m[i].type != MARKER_SET_TYPE_OF_INPUT && m[i].type != MARKER_INSERT_PROMPT) ||
            m[i].curPos <= c.base + ss || m[i].curPos > c.base + se)
          continue;
        // The ENDLIST patterns see the text only up to this marker, so an expression tied to the
        // end of the subject matches right before it. They run without repeat, giving each pattern
        // one hit at most.
        const TAMR_U32 upTo = m[i].curPos - c.base;
        const TAMR_U32 before = sparser_loc_Len(c.mrk);
        e = sparser_MatchSb(c, s->defs.endList, s->defs.endListCount, false, ss, upTo, cursor, "using ENDLIST");
        if (e != 0) return e;
        // The new boundaries lie in front of the current marker and push it up. If it was at index
        // 5 and two were inserted, it is now at 7, and the loop step continues with 8; without
        // this correction the same marker would be handled again.
        i += sparser_loc_Len(c.mrk) - before;  // past what was inserted
      }
    }
    if (modeAt < n) {
      m = sparser_loc_Markers(c.mrk);
      n = sparser_loc_Len(c.mrk);
      // Looked up again by position, because the boundaries inserted above have shifted the index
      // found earlier. If several read-mode markers share the position, the last one wins.
      for (TAMR_U32 i = 1; i < n; ++i)
        if (m[i].type == MARKER_SET_READ_MODE && m[i].curPos == c.base + se) mode = tts_kx_sparser_ReadModeOf(m[i].arg.number);
    }
    ss = se;
  }
  return 0;
}

}  // namespace

// ---- Shared helpers ----

void sparser_loc_Trace(const sparser *s, const char *format, ...) {
  if (s == nullptr || !s->traceFlag) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(hlp_Log(s), &modPPSent, kTraceLevel, 0, format, args);
  va_end(args);
}

TAMR_ERROR sparser_loc_Block(datac *container, TAMR_U16 id, DatacBlockView **view) {
  *view = nullptr;
  if (container == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  return tts_kx_datac_RequestBlock(container, id, 1, view);
}

// Inserts a copy of the marker in front of `index`; an index beyond the end appends. The block may
// grow here, so callers must fetch their marker pointers again afterwards.
TAMR_ERROR sparser_loc_InsertMarker(datac *container, TAMR_U16 id, TAMR_U32 index, const IntMarkerT &marker) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = sparser_loc_Block(container, id, &v);
  if (e != 0) return e;
  const TAMR_U32 n = sparser_loc_Len(v);
  // The length field of a block has 16 bits, so a block already holding 65535 markers takes no
  // more.
  if (n + 1 > 0xFFFFu) return KX_SENTPAR_ERR_FAILED;
  // Copied before the block is enlarged, as the reference may point into that very block.
  const IntMarkerT copy = marker;
  e = tts_kx_datac_RequestBlock(container, id, (TAMR_U16)(n + 1), &v);
  if (e != 0) return e;
  IntMarkerT *m = sparser_loc_Markers(v);
  if (index > n) index = n;
  tts_kx_cstdlib_memmove(&m[index + 1], &m[index], (size_t)(n - index) * sizeof(IntMarkerT));
  m[index] = copy;
  v->u16Length = (TAMR_U16)(n + 1);
  return 0;
}

// A count that runs past the end is cut down to the markers that exist, and an index past the end
// changes nothing.
void sparser_loc_RemoveMarkers(DatacBlockView *view, TAMR_U32 index, TAMR_U32 n) {
  const TAMR_U32 count = sparser_loc_Len(view);
  if (index >= count || n == 0) return;
  if (n > count - index) n = count - index;
  IntMarkerT *m = sparser_loc_Markers(view);
  tts_kx_cstdlib_memmove(&m[index], &m[index + n], (size_t)(count - index - n) * sizeof(IntMarkerT));
  view->u16Length = (TAMR_U16)(count - n);
}

// Translates a current position into a reference position by way of the marker that ends closest
// before it; on a tie the later marker wins. For a marker with curPos 10, curLen 4, refPos 20 and
// refLen 6 the ends are 14 and 26, a shift of 12, so position 17 maps to 29. Without an anchor the
// position is returned unchanged.
TAMR_U32 sparser_loc_MapPosCur(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 cur) {
  const IntMarkerT *anchor = nullptr;
  uint64_t anchorEnd = 0;
  for (TAMR_U32 i = 0; i < n; ++i) {
    // Internal markers are made by the pipeline and their reference fields come from this mapping,
    // so they must not feed it. Marker 0 is accepted either way, as the base of the block.
    if (i != 0 && m[i].internal != 0) continue;
    if (m[i].curPos > cur) continue;
    const uint64_t end = (uint64_t)m[i].curPos + m[i].curLen;
    if (end > cur) continue;
    if (anchor == nullptr || end >= anchorEnd) {
      anchor = &m[i];
      anchorEnd = end;
    }
  }
  if (anchor == nullptr) return cur;
  const int64_t shift = (int64_t)anchor->refPos + anchor->refLen - (int64_t)anchorEnd;
  const int64_t mapped = (int64_t)cur + shift;
  return mapped < 0 ? 0 : mapped > 0xFFFFFFFFll ? 0xFFFFFFFFu : (TAMR_U32)mapped;
}

// Replays the type-of-input markers up to and including `pos`. A KX_TOI_WZP marker toggles the
// region and a marker with another type closes it, so the opener's position is inside and the
// closer's is outside. `*opener` is meaningful only when the result is true, since it keeps the
// index of a region that has closed since.
bool sparser_loc_InPhonemeRegion(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 pos, TAMR_U32 *opener) {
  bool open = false;
  for (TAMR_U32 i = 1; i < n && m[i].curPos <= pos; ++i) {
    if (m[i].type != MARKER_SET_TYPE_OF_INPUT) continue;
    if ((TAMR_U32)m[i].arg.number == KX_TOI_WZP) {
      open = !open;
      if (open && opener != nullptr) *opener = i;
    } else {
      open = false;
    }
  }
  return open;
}

bool sparser_loc_InMultiword(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 pos) {
  bool open = false;
  for (TAMR_U32 i = 1; i < n && m[i].curPos <= pos; ++i)
    if (m[i].type == MARKER_MULTIWORD) open = m[i].arg.number == 1;
  return open;
}

// A sentence boundary of either kind counts only with the argument 1; 0 marks a retired boundary
// or, on an escape marker, a request to suppress one. Changes of domain and read mode end an
// element whatever their argument.
bool sparser_loc_IsBoundary(const IntMarkerT &m) {
  if (m.type == MARKER_SENTENCE_BOUNDARY || m.type == MARKER_ESC_SENTENCE_BOUNDARY) return m.arg.number == 1;
  return m.type == MARKER_SET_DOMAIN || m.type == MARKER_SET_READ_MODE;
}

// An escape marker with argument 0 works on the whole run of blanks around it, both ends included.
// With base 100 and the text "a. b", the blank is at 102, so a marker at 102 also suppresses a
// boundary at 103, in front of the "b".
bool sparser_loc_IsSuppressed(const char *text, TAMR_U32 length, const IntMarkerT *m, TAMR_U32 n, TAMR_U32 pos) {
  if (n == 0) return false;
  const TAMR_U32 base = m[0].curPos;
  if (pos < base) return false;
  TAMR_U32 rel = pos - base < length ? pos - base : length;
  // The run of blanks around the position.
  TAMR_U32 from = rel;
  while (from > 0) {
    const TAMR_U32 p = tts_kx_chars_PreviousChar(text, from);
    if (!tts_kx_chars_IsBlank(text, p, length)) break;
    from = p;
  }
  TAMR_U32 to = rel;
  tts_kx_chars_ScanBlanks(text, &to, length);
  for (TAMR_U32 i = 1; i < n; ++i)
    if (m[i].type == MARKER_ESC_SENTENCE_BOUNDARY && m[i].arg.number == 0 && m[i].curPos >= base + from &&
        m[i].curPos <= base + to)
      return true;
  return false;
}

// Returns the index of the first live boundary, or `n` when there is none. It also changes the
// markers: a detected boundary that is suppressed gets the argument 0, so later searches pass over
// it. Escape boundaries, domain changes and read-mode changes are skipped when suppressed but not
// altered.
TAMR_U32 sparser_loc_FindNextSentenceBoundary(sparser *s, const char *text, TAMR_U32 length, IntMarkerT *m,
                                              TAMR_U32 n, TAMR_U32 from, TAMR_U32 after,
                                              const DatacBlockView *pool) {
  const char *extra = nullptr;
  if (s->rsrc->pParamc != nullptr &&
      (tts_kx_paramc_ParamGetStr(s->rsrc->pParamc, "extraesctn", &extra) != 0 || (extra != nullptr && extra[0] == 0)))
    extra = nullptr;
  bool extraTn = false;
  const char *poolText = pool != nullptr ? static_cast<const char *>(pool->pBuffer) : nullptr;
  const TAMR_U32 poolLen = pool != nullptr && poolText != nullptr ? sparser_loc_Len(pool) : 0;
  for (TAMR_U32 i = 1; i < n; ++i) {
    IntMarkerT &k = m[i];
    if (extra != nullptr && k.type == MARKER_SET_TN) {
      // The marker's argument is an offset into the string pool. The name is used only if it is
      // not empty and its terminating null lies inside the pool, which keeps strstr from running
      // past the block.
      const TAMR_U32 at = (TAMR_U32)k.arg.number;
      extraTn = false;
      if (at < poolLen && tts_kx_cstdlib_memchr(poolText + at, 0, poolLen - at) != nullptr && poolText[at] != 0)
        extraTn = tts_kx_cstdlib_strstr(extra, poolText + at) != nullptr;
    }
    // This test comes after the SET_TN handling on purpose: a marker before `from` can still set
    // the state that applies to the boundaries behind it.
    if (i < from || k.curPos <= after || !sparser_loc_IsBoundary(k)) continue;
    if (k.type == MARKER_SENTENCE_BOUNDARY && extraTn) {
      k.arg.number = 0;
      continue;
    }
    if (sparser_loc_IsSuppressed(text, length, m, n, k.curPos)) {
      if (k.type == MARKER_SENTENCE_BOUNDARY) k.arg.number = 0;
      continue;
    }
    return i;
  }
  return n;
}

// The result lies between 1 and 10000 whatever the parameter holds: 0 becomes 1 and 20000 becomes
// 10000. A missing parameter gives 750.
TAMR_U32 sparser_loc_MaxInputLength(const sparser *s) {
  TAMR_S32 v = 750;
  if (s->rsrc->pParamc != nullptr) {
    TAMR_S32 x = 0;
    if (tts_kx_paramc_ParamGetInt(s->rsrc->pParamc, "maxinputlength", &x) == 0) v = x;
  }
  if (v < 1) v = 1;
  if (v > 10000) v = 10000;
  return (TAMR_U32)v;
}

// The mode may come as a number, as a digit character or as a letter; 3, '3' and 'w' all select
// word mode. An unknown value falls back to sentence mode.
TAMR_S16 tts_kx_sparser_ReadModeOf(uint64_t a) {
  switch (a) {
    case 1: case '1': case 's': return KX_READMODE_SENTENCE;
    case 2: case '2': case 'c': return KX_READMODE_CHARACTER;
    case 3: case '3': case 'w': return KX_READMODE_WORD;
    case 4: case '4': case 'l': return KX_READMODE_LINE;
    default: return KX_READMODE_SENTENCE;
  }
}

// The last read-mode marker at or before `pos` decides; without one the mode passed in is
// returned.
TAMR_S16 sparser_loc_ReadModeAt(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 pos, TAMR_S16 mode) {
  for (TAMR_U32 i = 1; i < n && m[i].curPos <= pos; ++i)
    if (m[i].type == MARKER_SET_READ_MODE) mode = tts_kx_sparser_ReadModeOf(m[i].arg.number);
  return mode;
}

// ---- Object ----

TAMR_ERROR tts_kx_sparser_ObjOpen(KX_HRESOURCE hRsrc, KX_HPCRE pcre, sparser **scanner, KxExtData *extdata) {
  if (scanner != nullptr) *scanner = nullptr;
  RsrcRecord *r = nullptr;
  if (scanner == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_SENTPAR_ERR_INVALID_ARG;
  sparser *s = tts_kx_heap_New<sparser>(r->pHeap);
  if (s == nullptr) return KX_SENTPAR_ERR_NO_MEMORY;
  s->hRsrc = hRsrc;
  s->rsrc = r;
  s->pcre = pcre;
  s->hDct = tts_kx_safeh_GetNullHandle();
  s->maxMarkersInEmptyText = kDefaultMaxMarkers;
  s->extdata = extdata;
  s->traceFlag = tts_kx_log_GetLogLevel(r->pLog) > 4 ? 1 : 0;
  TAMR_ERROR e = 0;
  if (extdata != nullptr) {
    const KxExtDataEntry entry = {"EOSD", tts_kx_getEOSDefs, tts_kx_freeEOSDefs, s};
    e = tts_kx_extdata_RegisterData(extdata, &entry, 1);
    if (e == 0) e = tts_kx_extdata_GetIndex(extdata, &s->extIndex);
    if (e != 0) {
      tts_kx_heap_Free(r->pHeap, s);
      return e;
    }
  }
  KxObjcEntry *entry = nullptr;
  if (r->pObjc != nullptr && tts_kx_objc_GetObject(r->pObjc, kDctName, &entry) == 0) {
    if (entry != nullptr && entry->object.pInterface != nullptr) {
      s->dct = static_cast<const IFeDctLkp *>(entry->object.pInterface);
      s->hDct = entry->object.hObject;
    } else {
      // The object was obtained but has no interface to call, so the reference is given back at
      // once; ObjClose releases it only when `dct` is set.
      tts_kx_objc_ReleaseObject(r->pObjc, kDctName);
    }
  }
  if (s->dct != nullptr && s->dct->LookupUtf != nullptr) e = hlp_ReadScanBack(s);
  if (e != 0) {
    tts_kx_sparser_ObjClose(s);
    return e;
  }
  if (s->dct != nullptr && s->dct->LookupUtf == nullptr) {
    // A service without lookups answers no abbreviation.
    tts_kx_objc_ReleaseObject(r->pObjc, kDctName);
    s->dct = nullptr;
  }
  *scanner = s;
  return 0;
}

TAMR_ERROR tts_kx_sparser_ObjClose(sparser *s) {
  if (s == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  // The entry is checked for this scanner first, because the stored index may be out of range or
  // belong to another module. It is removed before the memory is freed, so that no callback can be
  // handed a dead scanner.
  if (s->extdata != nullptr && s->extIndex < s->extdata->count && s->extdata->entries[s->extIndex].userData == s)
    tts_kx_extdata_UnregisterModule(s->extdata, s->extIndex);
  hlp_FreeDefs(s);
  if (s->dct != nullptr) tts_kx_objc_ReleaseObject(s->rsrc->pObjc, kDctName);
  tts_kx_heap_Free(hlp_Heap(s), s->scanBack);
  tts_kx_heap_Free(hlp_Heap(s), s);
  return 0;
}

// Callback for the "EOSD" chunk. It checks all counts, indices and offsets before it allocates
// anything, then copies the lists and leaves the compiled patterns in the chunk's memory.
// Definitions that are already loaded are kept and the new chunk is ignored.
TAMR_ERROR tts_kx_getEOSDefs(void *object, zmitriff_reader *reader, TAMR_U32 size, const void *data) {
  sparser *s = static_cast<sparser *>(object);
  if (s == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  if (s->haveDefs) return 0;
  sparser_loc_Trace(s, "%s", "[SPARSER] get EOS definitions");
  hlp_Layout l{};
  if (!hlp_Parse(static_cast<const unsigned char *>(data), size, &l)) {
    hlp_Fault(s, "counts or sizes past the chunk of bytes", size);
    return KX_SENTPAR_ERR_INVALID_ARG;
  }
  if (l.backScanMode == 0) {
    hlp_Fault(s, "abbreviation back-scan mode", 0);
    return KX_SENTPAR_ERR_INVALID_ARG;
  }
  const unsigned char *d = static_cast<const unsigned char *>(data);
  for (TAMR_U32 i = 0; i < l.listCount; ++i)
    if (hlp_LoadU16(d + l.listAt + 2 * i) >= l.patternCount) {
      hlp_Fault(s, "LIST index past the patterns", hlp_LoadU16(d + l.listAt + 2 * i));
      return KX_SENTPAR_ERR_INVALID_ARG;
    }
  for (TAMR_U32 i = 0; i < l.endListCount; ++i)
    if (hlp_LoadU16(d + l.endListAt + 2 * i) >= l.patternCount) {
      hlp_Fault(s, "ENDLIST index past the patterns", hlp_LoadU16(d + l.endListAt + 2 * i));
      return KX_SENTPAR_ERR_INVALID_ARG;
    }
  for (TAMR_U32 i = 0; i < l.patternCount; ++i)
    if (hlp_LoadU32(d + l.entriesAt + 6 * i + 2) >= l.tableSize) {
      hlp_Fault(s, "pattern offset past the table", hlp_LoadU32(d + l.entriesAt + 6 * i + 2));
      return KX_SENTPAR_ERR_INVALID_ARG;
    }

  // One block for the entries, both lists and the phrase characters.
  KxHeap *heap = hlp_Heap(s);
  // The parts are laid out by falling alignment: pattern entries first, then the 16-bit lists,
  // then the phrase bytes. Putting the bytes first could leave the lists on odd addresses. The
  // extra byte keeps the size above zero when all counts are 0.
  const size_t bytes = sizeof(EosPattern) * (size_t)l.patternCount + 2 * ((size_t)l.listCount + l.endListCount) +
                       l.phraseCount + 1;
  s->arrays = tts_kx_heap_Calloc(heap, 1, bytes);
  if (s->arrays == nullptr) return KX_SENTPAR_ERR_NO_MEMORY;
  EosDefs &defs = s->defs;
  defs.patterns = static_cast<EosPattern *>(s->arrays);
  defs.list = reinterpret_cast<TAMR_U16 *>(defs.patterns + l.patternCount);
  defs.endList = defs.list + l.listCount;
  defs.phrase = reinterpret_cast<unsigned char *>(defs.endList + l.endListCount);
  defs.patternCount = (TAMR_U16)l.patternCount;
  defs.listCount = (TAMR_U16)l.listCount;
  defs.endListCount = (TAMR_U16)l.endListCount;
  defs.phraseCount = (TAMR_U16)l.phraseCount;
  defs.backScanMode = l.backScanMode;
  for (TAMR_U32 i = 0; i < l.patternCount; ++i) {
    defs.patterns[i].selector = (uint8_t)(hlp_LoadU16(d + l.entriesAt + 6 * i) & 0xFF);
    defs.patterns[i].offset = hlp_LoadU32(d + l.entriesAt + 6 * i + 2);
  }
  for (TAMR_U32 i = 0; i < l.listCount; ++i) defs.list[i] = (TAMR_U16)hlp_LoadU16(d + l.listAt + 2 * i);
  for (TAMR_U32 i = 0; i < l.endListCount; ++i) defs.endList[i] = (TAMR_U16)hlp_LoadU16(d + l.endListAt + 2 * i);
  if (l.phraseCount) tts_kx_cstdlib_memcpy(defs.phrase, d + l.phraseAt, l.phraseCount);

  // The patterns run in place: the chunk's bytes are kept (or copied to an
  // aligned block when the table does not start on a pointer boundary).
  const void *kept = nullptr;
  TAMR_ERROR e = 0;
  if (l.tableSize > 0) {
    e = tts_kx_zmitriff_reader_DetachChunkData(reader, &s->chunk, &kept);
    if (e != 0) {
      hlp_FreeDefs(s);
      return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? KX_SENTPAR_ERR_NO_MEMORY : e;
    }
    const unsigned char *table = static_cast<const unsigned char *>(kept) + l.tableAt;
    // Holds because the compiled code is read through typed pointers. When the copy is made, the
    // chunk stays held as well, and hlp_FreeDefs gives up both.
    if (((uintptr_t)table % alignof(void *)) != 0) {
      s->tableCopy = static_cast<unsigned char *>(tts_kx_heap_Alloc(heap, l.tableSize));
      if (s->tableCopy == nullptr) {
        hlp_FreeDefs(s);
        return KX_SENTPAR_ERR_NO_MEMORY;
      }
      tts_kx_cstdlib_memcpy(s->tableCopy, table, l.tableSize);
      table = s->tableCopy;
    }
    defs.table = table;
    defs.tableSize = l.tableSize;
  }
  for (TAMR_U32 i = 0; i < l.patternCount; ++i) {
    const TAMR_U32 at = defs.patterns[i].offset;
    // The check gets only the bytes left between the pattern's start and the end of the table:
    // offset 100 in a table of 400 leaves 300. The code pointer is set after the check has passed,
    // and one refused pattern discards the whole set.
    if (defs.table == nullptr || tts_kx_tamrek_pcre_CheckCompiled(defs.table + at, defs.tableSize - at, nullptr) != 0) {
      hlp_Fault(s, "stored pattern refused by the check, pattern", i);
      hlp_FreeDefs(s);
      return KX_SENTPAR_ERR_INVALID_ARG;
    }
    defs.patterns[i].code = reinterpret_cast<const pcre *>(defs.table + at);
  }
  // Set last, so a scan cannot run on definitions that are only partly built.
  s->haveDefs = 1;
  return 0;
}

TAMR_ERROR tts_kx_freeEOSDefs(void *object) {
  sparser *s = static_cast<sparser *>(object);
  if (s == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  if (s->haveDefs) sparser_loc_Trace(s, "%s", "[SPARSER] free EOS definitions");
  hlp_FreeDefs(s);
  return 0;
}

// Call it before the first scan of a synthesis: it sets the scan position back to 0, which
// otherwise only grows. A marker limit outside 1 to 65534 is logged and the default of 200 stays
// in force; a missing parameter is no error.
TAMR_ERROR tts_kx_sparser_ProcessStart(sparser *s, TAMR_U32 spellPauseDefault) {
  if (s == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  s->spellPauseDefault = spellPauseDefault;
  s->maxMarkersInEmptyText = kDefaultMaxMarkers;
  s->scanPos = 0;
  s->traceFlag = tts_kx_log_GetLogLevel(hlp_Log(s)) > 4 ? 1 : 0;
  if (s->rsrc->pParamc == nullptr) return 0;
  TAMR_U32 v = 0;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetUInt(s->rsrc->pParamc, "ppmaxmarkersinemptytext", &v);
  if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  if (e != 0) return e;
  if (v == 0 || v > 65534) {
    tts_kx_log_OutPublic(hlp_Log(s), &modPPSent, KX_SENTPAR_MSG_BAD_MAX_MARKERS, "%s%u", "ppmaxmarkersinemptytext",
                         (unsigned)v);
    return 0;
  }
  s->maxMarkersInEmptyText = v;
  return 0;
}

TAMR_U32 tts_kx_sparser_GetScanPosition(const sparser *s) { return s != nullptr ? s->scanPos : 0; }

// Tells whether the text stops right after an end mark and one blank, where what follows may still
// decide if the sentence is over. "Dr. " with 4 bytes asks for more; "a. " is too short with 3,
// and "end.  " does not ask because a blank precedes the last blank.
TAMR_ERROR tts_kx_sparser_PreScanTextElement(sparser *s, datac *container, TAMR_U32 *needMore) {
  if (needMore != nullptr) *needMore = 0;
  if (s == nullptr || needMore == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = sparser_loc_Block(container, SENTPAR_IN_TXT_BLOCK, &v);
  if (e != 0) return e;
  const char *t = sparser_loc_Text(v);
  const TAMR_U32 n = sparser_loc_Len(v);
  if (n <= 3 || (unsigned char)t[n - 1] >= 0x80 || !tts_kx_chars_IsBlank(t, n - 1, n)) return 0;
  const TAMR_U32 p = tts_kx_chars_PreviousChar(t, n - 1);
  const char c = t[p];
  if (c == '!' || c == '.' || c == '?' || (p + 3 == n - 1 && hlp_IsFullStop(t, p, n))) {
    sparser_loc_Trace(s, "%s", "[SPARSER] text ends in period-space; get more text");
    *needMore = 1;
  }
  return 0;
}

// Adds boundary markers to the input marker block, working from the stored scan position to the
// end of the text, one region between type-of-input markers at a time. Regions that are blank or
// phoneme input are passed over, and so are all regions when eosDetection is 0.
// tts_kx_sparser_HasTextElementLeft then evaluates the markers set here.
TAMR_ERROR tts_kx_sparser_ScanTextElement(sparser *s, datac *container, TAMR_U32 eosDetection, TAMR_S16 readMode) {
  if (s == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  if (!s->haveDefs) {
    tts_kx_log_OutPublic(hlp_Log(s), &modPPSent, KX_SENTPAR_MSG_NO_EOS_DEFS, nullptr);
    return KX_SENTPAR_ERR_INVALID_ARG;
  }
  hlp_Scan c{s, container, nullptr, nullptr, 0, 0};
  TAMR_ERROR e = sparser_loc_Block(container, SENTPAR_IN_TXT_BLOCK, &c.text);
  if (e == 0) e = sparser_loc_Block(container, SENTPAR_IN_MRK_BLOCK, &c.mrk);
  if (e != 0) return e;
  if (sparser_loc_Len(c.mrk) == 0) return 0;
  c.base = sparser_loc_Markers(c.mrk)[0].curPos;
  const char *t = sparser_loc_Text(c.text);
  const TAMR_U32 length = sparser_loc_Len(c.text);
  // scanPos is absolute while `start` is relative to the block. With scanPos 540 and base 500 the
  // scan starts at offset 40; when the block begins beyond the scan position, it starts at 0.
  TAMR_U32 start = s->scanPos > c.base ? s->scanPos - c.base : 0;
  if (start > length) start = length;
  bool matched = false;
  TAMR_U32 lastEnd = start;
  TAMR_U32 rs = start;
  while (rs < length) {
    // The region runs to the next type-of-input marker or the text end.
    const TAMR_U32 next = hlp_NextToi(c, rs);
    const IntMarkerT *m = sparser_loc_Markers(c.mrk);
    const TAMR_U32 n = sparser_loc_Len(c.mrk);
    TAMR_U32 re = next < n ? m[next].curPos - c.base : length;
    if (re > length) re = length;
    TAMR_U32 opener = 0;
    const bool phoneme = sparser_loc_InPhonemeRegion(m, n, c.base + rs, &opener);
    const bool blank = hlp_IsBlankRange(t, rs, re);
    if (!phoneme && !blank && eosDetection) {
      e = hlp_ScanRegion(c, rs, re, readMode, &matched);
      if (e != 0) return e;
    }
    lastEnd = re;
    rs = re;
  }
  if (matched) {
    e = sparser_ForcedSplit(c);
    if (e != 0) return e;
  }
  // The last characters are scanned again when more text has come.
  TAMR_U32 pos = lastEnd;
  // Going back four characters lets a pattern match that needed text not yet present. With ASCII
  // text scanned from 0 to 120, the next call starts at 116. Boundaries found twice that way are
  // dropped by the comparison in sparser_bed_InjectMarker.
  if (pos > kRescanChars && !hlp_IsBlankRange(t, start, lastEnd)) {
    tts_kx_chars_BackScanNChars(t, &pos, kRescanChars);
    if (pos < start) pos = start;
  }
  // The position only moves forward, even if the step back would end before the old one.
  if (c.base + pos > s->scanPos) s->scanPos = c.base + pos;
  return 0;
}

// Run it after tts_kx_sparser_ScanTextElement. It first deals with input whose blank head is
// overloaded with markers or very long, where it inserts a boundary itself, and otherwise applies
// the test of the current read mode. `*readMode` is updated by mode markers up to the end of the
// leading blanks, and `*present` stays 0 when more input is needed.
TAMR_ERROR tts_kx_sparser_HasTextElementLeft(sparser *s, datac *container, TAMR_U32 *present, TAMR_S16 *readMode) {
  if (present != nullptr) *present = 0;
  if (s == nullptr || present == nullptr || readMode == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  if (!s->haveDefs) {
    tts_kx_log_OutPublic(hlp_Log(s), &modPPSent, KX_SENTPAR_MSG_NO_EOS_DEFS, nullptr);
    return KX_SENTPAR_ERR_INVALID_ARG;
  }
  DatacBlockView *tv = nullptr, *mv = nullptr, *pool = nullptr;
  TAMR_ERROR e = sparser_loc_Block(container, SENTPAR_IN_TXT_BLOCK, &tv);
  if (e == 0) e = sparser_loc_Block(container, SENTPAR_IN_MRK_BLOCK, &mv);
  if (e == 0) e = sparser_loc_Block(container, SENTPAR_POOL_BLOCK, &pool);
  if (e != 0) return e;
  TAMR_U16 head = 0;
  TAMR_U32 allBlank = 0;
  e = tts_kx_chars_ScanBlankHead(tv, &head, nullptr, nullptr, &allBlank, 1);
  if (e != 0) return e;
  const char *t = sparser_loc_Text(tv);
  const TAMR_U32 length = sparser_loc_Len(tv);
  IntMarkerT *m = sparser_loc_Markers(mv);
  TAMR_U32 n = sparser_loc_Len(mv);
  if (n == 0) return 0;
  const TAMR_U32 base = m[0].curPos;
  const uint64_t blankEnd = (uint64_t)base + head;
  // A marker at the end of the blank head belongs to the first word, so it is left out, unless the
  // whole text is blank and there is no such word.
  auto within = [&](const IntMarkerT &k) {
    return k.curPos < blankEnd || (allBlank && k.curPos <= blankEnd);
  };
  TAMR_U32 count = 0, inBlanks = 0, nonSync = 0;
  for (TAMR_U32 i = 1; i < n && within(m[i]); ++i) {
    ++inBlanks;
    if (m[i].type != MARKER_SYNC) ++nonSync;
    if (m[i].type != MARKER_ESC_SENTENCE_BOUNDARY && m[i].type != MARKER_SYNC) ++count;
  }
  if (count >= s->maxMarkersInEmptyText) {
    TAMR_U32 seen = 0;
    for (TAMR_U32 i = 1; i <= inBlanks; ++i) {
      if (m[i].type == MARKER_ESC_SENTENCE_BOUNDARY && m[i].arg.number == 1) {
        *present = 1;
        return 0;
      }
      // The boundary goes in front of the marker that reaches the limit. With the default of 200
      // and no escape boundary on the way, 199 markers other than SYNC are handed on and the 200th
      // opens the next element.
      if (m[i].type != MARKER_SYNC && ++seen == s->maxMarkersInEmptyText) {
        IntMarkerT b = hlp_Boundary(m[i].curPos, 0);
        b.refPos = m[i].refPos;
        sparser_loc_Trace(s, "[SPARSER] inserting EOS as number of markers in empty text exceeded, end marker now %u",
                          (unsigned)i);
        e = sparser_loc_InsertMarker(container, SENTPAR_IN_MRK_BLOCK, i, b);
        if (e != 0) return e;
        *present = 1;
        return 0;
      }
    }
  }
  // Blank text without markers (SYNC markers aside) is handed on in parts.
  if (nonSync == 0 && head > kMaxBlankBytes) {
    TAMR_U32 at = 1;
    while (at < n && m[at].type == MARKER_SYNC) ++at;
    IntMarkerT b = hlp_Boundary(m[at - 1].curPos, 0);
    b.refPos = m[at - 1].refPos;
    sparser_loc_Trace(s, "[SPARSER] inserting EOS as empty text length exceeded, end marker now %u", (unsigned)at);
    e = sparser_loc_InsertMarker(container, SENTPAR_IN_MRK_BLOCK, at, b);
    if (e != 0) return e;
    *present = 1;
    return 0;
  }
  *readMode = sparser_loc_ReadModeAt(m, n, (TAMR_U32)blankEnd, *readMode);
  TAMR_U32 pos = head;
  switch (*readMode) {
    case KX_READMODE_WORD:
      // A word is complete only if something follows it in the block: "hello" ends at offset 5 of
      // 5 and may still grow, while "hello " ends at 5 of 6 and is present. Line mode applies the
      // same test to the line end.
      tts_kx_chars_ScanNonBlanks(t, &pos, length);
      *present = pos < length ? 1 : 0;
      break;
    case KX_READMODE_LINE:
      tts_kx_chars_ScanForLineEnd(t, &pos, length);
      *present = pos < length ? 1 : 0;
      break;
    case KX_READMODE_CHARACTER:
      *present = head < length ? 1 : 0;
      break;
    default: {
      // Passing `base` as the lower limit leaves out a boundary at the very start of the block,
      // which would give an element without text.
      const TAMR_U32 i = sparser_loc_FindNextSentenceBoundary(s, t, length, m, n, 1, base, pool);
      *present = i < n ? 1 : 0;
      break;
    }
  }
  return 0;
}
