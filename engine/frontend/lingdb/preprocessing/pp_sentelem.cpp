// Sentence scanner: cuts the next text element (a sentence, character,
// word or line) out of the working blocks, with its voice switch, the
// read-out settings it carries over and its reference bookkeeping.
#include <stdint.h>

#include "frontend/lingdb/preprocessing/pp_sentchars.h"
#include "frontend/lingdb/preprocessing/pp_sentscan.h"
#include "frontend/lingdb/preprocessing/pp_sentscan_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "streams/markerutil.h"

namespace {

KxLog *hlp_Log(const sparser *s) { return s->rsrc->pLog; }

// A type must pass this test before GetTextElement gives it a slot number, because the slot
// function there takes whatever is not one of the first three types for MARKER_SET_LANG. A fifth
// type here would need a fifth entry in `carried` and `seen` as well.
bool hlp_IsReadout(TAMR_U32 type) {
  return type == MARKER_SET_TYPE_OF_INPUT || type == MARKER_SET_TN || type == MARKER_SET_SPELL_PAUSE ||
         type == MARKER_SET_LANG;
}

bool hlp_IsInsertion(TAMR_U32 type) {
  return type == MARKER_INSERT_BOOKMARK || type == MARKER_INSERT_AUDIO || type == MARKER_INSERT_PAUSE ||
         type == MARKER_INSERT_PROMPT;
}

// The argument must be 1: an escape boundary with argument 0 is no boundary here.
bool hlp_IsEosMarker(const IntMarkerT &m) {
  return (m.type == MARKER_SENTENCE_BOUNDARY || m.type == MARKER_ESC_SENTENCE_BOUNDARY) && m.arg.number == 1;
}

// The string a marker's pool offset names, or null.
const char *hlp_PoolString(const DatacBlockView *pool, uint64_t arg) {
  const char *p = static_cast<const char *>(pool->pBuffer);
  const TAMR_U32 n = p != nullptr ? sparser_loc_Len(pool) : 0;
  const TAMR_U32 at = (TAMR_U32)arg;
  // The offset must lie inside the pool and a NUL must follow before the pool's end, so that the
  // result can be read as a C string. A pool without buffer has n = 0 and turns down every offset.
  if (at >= n || tts_kx_cstdlib_memchr(p + at, 0, n - at) == nullptr) return nullptr;
  return p + at;
}

// Markers of the element: the prefix of block 1011 whose positions lie
// before `end` (absolute).
TAMR_U32 hlp_MarkersBefore(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 end) {
  // Marker 0 belongs to the element whatever `end` is, so the result is at least 1. With markers
  // at 100, 104 and 110 and an end of 110 the result is 2: a marker exactly at the end goes to the
  // next element.
  TAMR_U32 i = 1;
  while (i < n && m[i].curPos < end) ++i;
  return i;
}

// In "aéb" two characters take 1 + 2 = 3 bytes. A count larger than the text gives `length`, so
// the callers can use the result as a cut directly.
TAMR_U32 hlp_CharsToBytes(const char *t, TAMR_U32 length, TAMR_U32 chars) {
  TAMR_U32 p = 0;
  for (TAMR_U32 k = 0; k < chars && p < length; ++k) p += tts_kx_chars_CharLength(t, p, length);
  return p;
}

// A byte below `end` yields a length of at least 1, so the loop ends on malformed bytes too.
TAMR_U32 hlp_Chars(const char *t, TAMR_U32 end) {
  TAMR_U32 n = 0;
  for (TAMR_U32 p = 0; p < end; p += tts_kx_chars_CharLength(t, p, end)) ++n;
  return n;
}

// Where the element of each read mode ends: `end` (relative) and the
// number of markers that belong to it.
struct hlp_Cut {
  TAMR_U32 end;
  // Counts marker 0 as well, so it is also the index of the first marker that stays behind for the
  // next element.
  TAMR_U32 markers;
};

void sparser_GetSentenceLength(sparser *s, const char *t, TAMR_U32 length, IntMarkerT *m, TAMR_U32 n,
                               TAMR_U32 head, TAMR_U32 index, const DatacBlockView *pool, hlp_Cut *cut) {
  const TAMR_U32 base = m[0].curPos;
  // A text without leading blanks comes with index 0, and the search then starts behind the SYNC
  // marker. The boundary found is not part of the cut: with base 200 and a boundary at 245 the
  // element is 45 bytes long, and the boundary marker stays in the working block.
  const TAMR_U32 i =
      sparser_loc_FindNextSentenceBoundary(s, t, length, m, n, index > 1 ? index : 1, base + head, pool);
  if (i < n) {
    const TAMR_U32 at = m[i].curPos - base;
    cut->end = at < length ? at : length;
    cut->markers = i;
  } else {
    cut->end = length;
    cut->markers = n;
  }
}

// Blanks up to the text end: the element holds all markers and no text, as
// in character mode. (Else a marker at the very end of the text would
// never belong to an element, and the parser would report the same
// partial element for ever.)
bool hlp_BlanksToTheEnd(TAMR_U32 length, TAMR_U32 n, TAMR_U32 head, hlp_Cut *cut) {
  if (head < length) return false;
  cut->end = length;
  cut->markers = n;
  return true;
}

void sparser_GetCharacterLength(const char *t, TAMR_U32 length, const IntMarkerT *m, TAMR_U32 n, TAMR_U32 head,
                                hlp_Cut *cut) {
  if (hlp_BlanksToTheEnd(length, n, head, cut)) return;
  // The leading blanks go with the character: two blanks before a two-byte letter give an end of
  // 4. GetTextElement trims them later.
  cut->end = head + tts_kx_chars_CharLength(t, head, length);
  cut->markers = hlp_MarkersBefore(m, n, m[0].curPos + cut->end);
}

void sparser_GetWordLength(sparser *s, const char *t, TAMR_U32 length, const IntMarkerT *m, TAMR_U32 n,
                           TAMR_U32 head, hlp_Cut *cut) {
  if (hlp_BlanksToTheEnd(length, n, head, cut)) return;
  const TAMR_U32 base = m[0].curPos;
  TAMR_U32 end = head;
  tts_kx_chars_ScanNonBlanks(t, &end, length);
  const TAMR_U32 maxChars = sparser_loc_MaxInputLength(s);
  // The limit counts characters from the text start, so leading blanks use up part of it.
  if (hlp_Chars(t, end) > maxChars) {
    tts_kx_log_OutPublic(hlp_Log(s), &modPPSent, KX_SENTPAR_MSG_WORD_TOO_LONG, "%s%u", "maxinputlength",
                         (unsigned)maxChars);
    end = hlp_CharsToBytes(t, length, maxChars);
  }
  // A word never runs into a phoneme region.
  for (TAMR_U32 i = 1; i < n && m[i].curPos < base + end; ++i) {
    if (m[i].type != MARKER_SET_TYPE_OF_INPUT || (TAMR_U32)m[i].arg.number != KX_TOI_WZP) continue;
    // A region that opens inside the word ends the word there. One that opens in the leading
    // blanks or right at the word start becomes the element itself, since cutting at its start
    // would leave no text.
    if (m[i].curPos > base + head) {
      end = m[i].curPos - base;
      break;
    }
    // The region itself is the element, through the marker that closes it.
    for (TAMR_U32 j = i + 1; j < n; ++j) {
      // The next type-of-input marker closes the region, whatever its argument. It is taken along
      // (j + 1): with base 100 and a closing marker at 112 the end is 12 and the rest starts
      // outside the region. A region that is not closed takes the whole remaining text.
      if (m[j].type == MARKER_SET_TYPE_OF_INPUT) {
        cut->end = m[j].curPos - base < length ? m[j].curPos - base : length;
        cut->markers = j + 1;
        return;
      }
    }
    cut->end = length;
    cut->markers = n;
    return;
  }
  cut->end = end;
  cut->markers = hlp_MarkersBefore(m, n, base + end);
}

void sparser_GetLineLength(sparser *s, const char *t, TAMR_U32 length, const IntMarkerT *m, TAMR_U32 n,
                           TAMR_U32 head, hlp_Cut *cut) {
  if (hlp_BlanksToTheEnd(length, n, head, cut)) return;
  const TAMR_U32 base = m[0].curPos;
  TAMR_U32 end = head;
  tts_kx_chars_ScanForLineEnd(t, &end, length);
  const TAMR_U32 maxChars = sparser_loc_MaxInputLength(s);
  if (hlp_Chars(t, end) > maxChars) {
    // The cut for an overlong line starts at the character limit and moves back to the last blank
    // before it. The blank must lie beyond the leading blanks, or the element would hold no word;
    // without such a blank the line is cut inside a word.
    TAMR_U32 at = hlp_CharsToBytes(t, length, maxChars);
    TAMR_U32 blank = at;
    tts_kx_chars_BackScanToBlank(t, &blank, length);
    if (blank > head && tts_kx_chars_IsBlank(t, blank, length)) at = blank;
    TAMR_U32 opener = 0;
    // A cut inside a phoneme region moves back to the marker that opens it, so that the region
    // stays whole, unless the region begins at or before the first word.
    if (sparser_loc_InPhonemeRegion(m, n, base + at, &opener) && m[opener].curPos > base + head)
      at = m[opener].curPos - base;
    tts_kx_log_OutPublic(hlp_Log(s), &modPPSent, KX_SENTPAR_MSG_LINE_TOO_LONG, "%s%u", "maxinputlength",
                         (unsigned)maxChars);
    end = at;
  }
  for (TAMR_U32 i = 1; i < n && m[i].curPos < base + end; ++i) {
    // A new domain or read mode ends the line early, so that the text behind it is cut under the
    // new setting. Markers up to the first word are passed over, as a cut there would leave an
    // element without text.
    if ((m[i].type == MARKER_SET_DOMAIN || m[i].type == MARKER_SET_READ_MODE) && m[i].curPos > base + head) {
      end = m[i].curPos - base;
      break;
    }
  }
  cut->end = end;
  cut->markers = hlp_MarkersBefore(m, n, base + end);
}

// A bookmark, audio, pause or prompt marker between two boundaries inside
// the leading blanks is an element of its own.
bool hlp_MarkersOnlyElement(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 inBlanks, hlp_Cut *cut) {
  // With SYNC, boundary, bookmark, boundary in the blanks the states run 0, 1, 2 and the cut lies
  // at the second boundary with 3 markers. That boundary stays in the working block, where it can
  // open the next such group.
  int state = 0;  // 0 before a boundary, 1 after one, 2 after the insertion marker
  for (TAMR_U32 i = 1; i <= inBlanks && i < n; ++i) {
    if (state == 0) {
      if (hlp_IsEosMarker(m[i])) state = 1;
    } else if (state == 1) {
      if (hlp_IsInsertion(m[i].type)) state = 2;
    } else if (sparser_loc_IsBoundary(m[i])) {
      cut->end = m[i].curPos - m[0].curPos;
      cut->markers = i;
      return true;
    }
  }
  return false;
}

TAMR_ERROR hlp_SetVoice(sparser *s, const DatacBlockView *pool, const IntMarkerT &voice) {
  // A missing or unterminated name becomes the empty string, so the parameter is still overwritten
  // and keeps no earlier voice. Without a parameter container the switch is passed over and counts
  // as success.
  const char *name = hlp_PoolString(pool, voice.arg.number);
  if (name == nullptr) name = "";
  sparser_loc_Trace(s, "[SPARSER] SET PARAM marker:%d param=%s val=%s", (int)voice.type, "pipelineswitchvoice", name);
  if (s->rsrc->pParamc == nullptr) return 0;
  return tts_kx_paramc_ParamSetStr(s->rsrc->pParamc, "pipelineswitchvoice", name);
}

void hlp_FreeExt(sparser *s, IntMarkerT &m) {
  tts_kx_heap_Free(s->rsrc->pHeap, m.ext);
  m.ext = nullptr;
}

}  // namespace

// Cuts one element off the front of blocks 1010 and 1011 into blocks 1020 and 1021 and leaves the
// rest ready for the next cut. The length is settled first, a voice marker may shorten it, then
// text and markers move. After that come the reference length of the SYNC marker and the trimming
// of leading blanks, both of which need the final marker run.
TAMR_ERROR tts_kx_sparser_GetTextElement(sparser *s, datac *container, SparserElement *el) {
  if (s == nullptr || el == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  const TAMR_S16 modeIn = el->readMode;
  *el = SparserElement{};
  // The mode handed in survives the reset of the record, because it serves as the default when no
  // read-mode marker applies.
  el->readMode = modeIn;
  if (!s->haveDefs) {
    tts_kx_log_OutPublic(hlp_Log(s), &modPPSent, KX_SENTPAR_MSG_NO_EOS_DEFS_ELEMENT, nullptr);
    return KX_SENTPAR_ERR_INVALID_ARG;
  }
  DatacBlockView *tv = nullptr, *mv = nullptr, *pool = nullptr, *otv = nullptr, *omv = nullptr;
  TAMR_ERROR e = sparser_loc_Block(container, SENTPAR_IN_TXT_BLOCK, &tv);
  if (e == 0) e = sparser_loc_Block(container, SENTPAR_IN_MRK_BLOCK, &mv);
  if (e == 0) e = sparser_loc_Block(container, SENTPAR_POOL_BLOCK, &pool);
  if (e == 0) e = sparser_loc_Block(container, SENTPAR_OUT_TXT_BLOCK, &otv);
  if (e == 0) e = sparser_loc_Block(container, SENTPAR_OUT_MRK_BLOCK, &omv);
  if (e != 0) return e;
  if (sparser_loc_Len(mv) == 0) return KX_SENTPAR_ERR_FAILED;

  // Leading blanks and the read mode in force after them.
  TAMR_U16 head16 = 0, index16 = 0;
  TAMR_U32 allBlank = 0;
  e = tts_kx_chars_ScanBlankHead(tv, &head16, mv, &index16, &allBlank, 0);
  if (e != 0) return e;
  const char *t = sparser_loc_Text(tv);
  const TAMR_U32 length = sparser_loc_Len(tv);
  IntMarkerT *m = sparser_loc_Markers(mv);
  TAMR_U32 n = sparser_loc_Len(mv);
  const TAMR_U32 base = m[0].curPos;
  const TAMR_U32 head = head16;
  // The mode is taken behind the leading blanks, so a read-mode marker standing in them already
  // governs this element.
  el->readMode = sparser_loc_ReadModeAt(m, n, base + head, el->readMode);

  TAMR_U32 inBlanks = 0;
  // Counts the markers that lie before the first word. In a text of blanks alone the markers at
  // its very end count too, as no word follows them.
  while (inBlanks + 1 < n &&
         (m[inBlanks + 1].curPos < base + head || (allBlank && m[inBlanks + 1].curPos <= base + head)))
    ++inBlanks;
  hlp_Cut cut{length, n};
  if (!hlp_MarkersOnlyElement(m, n, inBlanks, &cut)) {
    switch (el->readMode) {
      case KX_READMODE_CHARACTER:
        sparser_GetCharacterLength(t, length, m, n, head, &cut);
        break;
      case KX_READMODE_WORD:
        sparser_GetWordLength(s, t, length, m, n, head, &cut);
        break;
      case KX_READMODE_LINE:
        sparser_GetLineLength(s, t, length, m, n, head, &cut);
        break;
      default:
        // A mode outside the known values is cut as a sentence.
        sparser_GetSentenceLength(s, t, length, m, n, head, index16, pool, &cut);
        break;
    }
  }
  if (cut.end > length) cut.end = length;
  if (cut.markers < 1) cut.markers = 1;
  if (cut.markers > n) cut.markers = n;

  // Voice switch.
  TAMR_U32 voice = 0;
  // Index 0 can stand for "no voice marker" because marker 0 is the SYNC marker. The first voice
  // marker inside the cut decides.
  for (TAMR_U32 i = 1; i < cut.markers && voice == 0; ++i)
    if (m[i].type == MARKER_SET_VOICE) voice = i;
  if (voice != 0) {
    el->endOnVoiceSwitch = 1;
    bool onlySync = true;
    for (TAMR_U32 i = 1; i < voice; ++i) onlySync = onlySync && m[i].type == MARKER_SYNC;
    const TAMR_U32 at = m[voice].curPos - base < cut.end ? m[voice].curPos - base : cut.end;
    // With nothing but SYNC markers before it and no text, the voice marker is consumed at once
    // and the element is empty. Otherwise the element ends just before it: with base 0 and a voice
    // marker at 6 the text is 6 bytes long and the marker waits in the working block.
    if (onlySync && m[voice].curPos == base) {
      el->immediateVoiceSwitch = 1;
      sparser_loc_Trace(s, "%s", "[SPARSER] found immediate voice switch");
      e = hlp_SetVoice(s, pool, m[voice]);
      if (e != 0) return e;
      cut.end = 0;
      cut.markers = voice + 1;
    } else {
      cut.end = at;
      cut.markers = voice;
    }
    sparser_loc_Trace(s,
                      "[SPARSER] found voice switch (marker %d); adjusted text length to %u, set iMEnd to %d, "
                      "bImmediateVoiceSwitch=%d bEndOnVoiceSwitch=%d",
                      (int)voice, (unsigned)cut.end, (int)cut.markers, (int)el->immediateVoiceSwitch,
                      (int)el->endOnVoiceSwitch);
  }

  // The element text moves into block 1020.
  const TAMR_U32 textLen = cut.end;
  e = tts_kx_datac_RequestBlock(container, SENTPAR_OUT_TXT_BLOCK, (TAMR_U16)(textLen + 1), &otv);
  if (e != 0) return e;
  char *out = static_cast<char *>(otv->pBuffer);
  if (textLen) tts_kx_cstdlib_memcpy(out, t, textLen);
  out[textLen] = 0;
  otv->u16Length = (TAMR_U16)textLen;
  {
    char *w = static_cast<char *>(tv->pBuffer);
    // The rest slides to the front of the same buffer. The two ranges may overlap, hence memmove.
    tts_kx_cstdlib_memmove(w, w + textLen, length - textLen);
    tv->u16Length = (TAMR_U16)(length - textLen);
    w[length - textLen] = 0;
  }

  if (voice != 0 && !el->immediateVoiceSwitch) {
    TAMR_U32 p = 0;
    tts_kx_chars_ScanBlanks(out, &p, textLen);
    if (p >= textLen) {
      // Only blanks stand before the voice marker. If the markers there are mere boundaries and
      // read-out settings, the switch counts as immediate and its marker is consumed too. Another
      // marker, such as a bookmark, has to be handed on first, so the element goes out normally
      // and the voice marker stays for a later call.
      bool settingsOnly = true;
      for (TAMR_U32 i = 1; i < cut.markers; ++i)
        settingsOnly = settingsOnly && (m[i].type == MARKER_SENTENCE_BOUNDARY || hlp_IsReadout(m[i].type));
      if (settingsOnly) {
        sparser_loc_Trace(s, "%s", "[SPARSER] found immediate voice switch, due to blank text");
        el->immediateVoiceSwitch = 1;
        e = hlp_SetVoice(s, pool, m[voice]);
        if (e != 0) return e;
        cut.markers = voice + 1;
      } else {
        sparser_loc_Trace(s, "%s", "[SPARSER] blank text, but non-eos marker found - continue with sentence");
        el->endOnVoiceSwitch = 0;
      }
    }
  }

  // The element's markers move into block 1021.
  const TAMR_U32 k = cut.markers;
  e = tts_kx_datac_RequestBlock(container, SENTPAR_OUT_MRK_BLOCK, (TAMR_U16)(k + 1), &omv);
  if (e != 0) return e;
  IntMarkerT *o = sparser_loc_Markers(omv);
  tts_kx_cstdlib_memcpy(o, m, (size_t)k * sizeof(IntMarkerT));
  omv->u16Length = (TAMR_U16)k;
  // The copies in block 1021 now own the extension strings. Without this the same string would be
  // freed from both blocks.
  for (TAMR_U32 i = 0; i < k; ++i) m[i].ext = nullptr;

  // The working SYNC marker moves past the element.
  bool aligned = false;
  if (k < n) {
    // The SYNC marker advances by the text length when text is left before the next marker.
    // Otherwise it takes that marker's two positions: with base 100, 20 bytes of text and a next
    // marker at 120 with reference 135, SYNC becomes 120 and 135.
    if (base + textLen < m[k].curPos) {
      m[0].refPos += textLen;
      m[0].curPos += textLen;
    } else {
      m[0].curPos = m[k].curPos;
      m[0].refPos = m[k].refPos;
      aligned = true;
    }
  } else {
    m[0].refPos += textLen;
    m[0].curPos += textLen;
  }

  // Read-out settings of the element carry over to the rest of the text.
  IntMarkerT carried[4];
  TAMR_U32 carriedCount = 0;
  bool seen[4] = {false, false, false, false};
  auto slot = [](TAMR_U32 type) {
    return type == MARKER_SET_TYPE_OF_INPUT ? 0 : type == MARKER_SET_TN ? 1 : type == MARKER_SET_SPELL_PAUSE ? 2 : 3;
  };
  for (TAMR_U32 i = 1; i < k; ++i) {
    // Reference bytes of the escape sequences in the element. The parser adds them to the text
    // bytes when it measures how much of the stream it has processed.
    if (o[i].type != MARKER_SENTENCE_BOUNDARY) el->adjustedEscLen += o[i].refLen;
    if (!hlp_IsReadout(o[i].type) || seen[slot(o[i].type)]) continue;
    seen[slot(o[i].type)] = true;
    const uint64_t value = tts_kx_marker_GetArgOfLastOfType(o, i, k, 0);
    // A setting at its default needs no marker, since its absence means the same.
    if (tts_kx_marker_IsReadoutControlDefaultArg(o[i].type, (TAMR_U32)value, pool, s->spellPauseDefault)) continue;
    IntMarkerT c{};
    // Marked as internal, so that the marker is not counted as one consumed from the input stream.
    c.internal = 1;
    c.type = o[i].type;
    c.refPos = m[0].refPos;
    c.curPos = m[0].curPos;
    c.arg.number = value;
    carried[carriedCount++] = c;
  }
  // Marker 0 stays, already moved past the element, and the carried settings follow it directly.
  sparser_loc_RemoveMarkers(mv, 1, k - 1);
  for (TAMR_U32 i = 0; i < carriedCount; ++i) {
    e = sparser_loc_InsertMarker(container, SENTPAR_IN_MRK_BLOCK, 1 + i, carried[i]);
    if (e != 0) return e;
  }
  // The insertions may have moved the block and have changed its length, so both are fetched
  // again.
  m = sparser_loc_Markers(mv);
  n = sparser_loc_Len(mv);

  // End marker and the markers that came from the input.
  TAMR_U32 endIndex = 0;
  for (TAMR_U32 i = 1; i < k; ++i) {
    // The last marker from the input fixes the end of the element in the reference. SYNC markers
    // are passed over for that, but they do count as consumed, because the parser releases this
    // many records of the marker stream.
    if (o[i].internal == 0 && o[i].type != MARKER_SYNC) endIndex = i;
    if (o[i].internal == 0) ++el->inputMarkersConsumed;
  }
  if (o[0].internal == 0) ++el->inputMarkersConsumed;
  if (endIndex == 0 && k > 1) endIndex = 1;
  sparser_loc_Trace(s, "[SPARSER] end marker is pMrk[%d] (iMEnd=%d)", (int)endIndex, (int)k);
  IntMarkerT &sync = o[0];
  {
    const IntMarkerT &em = o[endIndex];
    const int64_t refEnd = endIndex != 0 ? (int64_t)em.refPos + em.refLen : (int64_t)sync.refPos;
    const int64_t curEnd = endIndex != 0 ? (int64_t)em.curPos + em.curLen : (int64_t)sync.curPos;
    // The reference length is the distance to the end marker plus its own length plus the text
    // behind it. With SYNC at 100/100, an end marker at 110/110 of reference length 8 and 30 bytes
    // of text it is 118 + (130 - 110) - 100 = 38: the text and the 8 bytes of the escape sequence.
    int64_t refLen = refEnd + ((int64_t)base + textLen - curEnd) - (int64_t)sync.refPos;
    if (refLen < 0) {
      // The next marker from the input bounds the element instead.
      TAMR_U32 next = carriedCount + 1;
      while (next < n && m[next].internal != 0) ++next;
      refLen = next < n ? (int64_t)m[next].refPos - (int64_t)sync.refPos : -1;
      if (refLen < 0) {
        tts_kx_log_OutPublic(hlp_Log(s), &modPPSent, KX_SENTPAR_MSG_BAD_REFERENCE, "%s%d", "refLen", (int)refLen);
        return KX_SENTPAR_ERR_INVALID_ARG;
      }
    }
    sync.refLen = refLen > 0xFFFFFFFFll ? 0xFFFFFFFFu : (TAMR_U32)refLen;
    sync.curLen = textLen;
  }

  // Boundary markers leave the run; escape boundaries inside it become REF.
  TAMR_U32 kept = 1;
  // The run is packed in place, which works because `kept` is at most i. A dropped marker gives up
  // its extension here, since nothing else refers to it afterwards.
  for (TAMR_U32 i = 1; i < k; ++i) {
    IntMarkerT x = o[i];
    if (x.type == MARKER_SENTENCE_BOUNDARY ||
        (x.type == MARKER_ESC_SENTENCE_BOUNDARY && x.arg.number != 0 && x.curPos >= base + textLen)) {
      hlp_FreeExt(s, o[i]);
      continue;
    }
    if (x.type == MARKER_ESC_SENTENCE_BOUNDARY) {
      x.type = MARKER_REF;
      x.arg.number = 0;
    }
    // Escape sequences at the very start take room in the reference but none in the text, so the
    // first word lies that much further on in the reference.
    if (x.curPos <= sync.curPos && x.type != MARKER_SYNC && x.internal == 0) {
      sparser_loc_Trace(s, "[SPARSER] [2] add pMrk[%d].lenRef (tag=%d) to posRefOffset(%d) %d,%d %d,%d", (int)i,
                        (int)x.type, (int)el->posRefOffset, (int)x.refPos, (int)x.refLen, (int)x.curPos,
                        (int)x.curLen);
      el->posRefOffset += x.refLen;
    }
    o[kept++] = x;
  }
  omv->u16Length = (TAMR_U16)kept;
  TAMR_U32 ok = kept;

  // Leading blanks of the element text.
  TAMR_U32 blanks = 0;
  tts_kx_chars_ScanBlanks(out, &blanks, textLen);
  sparser_loc_Trace(s, "[SPARSER] got %d (byte) blanks, but do they bisect markers?", (int)blanks);
  const uint64_t blankEnd = (uint64_t)sync.curPos + blanks;
  bool hardReset = false;
  if (blanks < textLen) {
    TAMR_U32 first = 0;
    // Looks for a setting from the input that stands before the first word. A text of blanks alone
    // has no word to anchor the reference to and is left out.
    for (TAMR_U32 i = 1; i < ok && o[i].curPos < blankEnd && first == 0; ++i)
      if (o[i].internal == 0 && (hlp_IsReadout(o[i].type) || o[i].type == MARKER_SET_READ_MODE)) first = i;
    if (first != 0) {
      TAMR_U32 kk = first;
      for (TAMR_U32 i = first + 1; i < ok && o[i].curPos < blankEnd; ++i)
        if (o[i].internal == 0 && o[i].type == o[first].type) kk = i;
      const IntMarkerT K = o[kk];
      // Here the marker lies before SYNC in the text and exactly the blanks' length after it in
      // the reference. The reference start then just moves over the blanks and no reset is
      // reported.
      if (K.curPos < sync.curPos && (int64_t)blanks == (int64_t)K.refPos - (int64_t)sync.refPos) {
        sparser_loc_Trace(s, "[SPARSER] reset to reference region at marker %d", (int)kk);
        sync.refPos += blanks;
        sync.refLen = sync.refLen > blanks ? sync.refLen - blanks : 0;
      } else {
        hardReset = true;
        sparser_loc_Trace(s, "[SPARSER] hard reference reset at marker %d", (int)kk);
        sparser_loc_Trace(s, "[SPARSER] reset to reference region at marker %d", (int)kk);
        el->refResetMarker = K;
        // The marker in the run keeps the extension string; the copy must not own it too.
        el->refResetMarker.ext = nullptr;
        // This distance needs the old start of the element, so it is taken before sync.refPos
        // changes.
        el->refReset = K.refPos - sync.refPos;
        sparser_loc_Trace(s, "[SPARSER] set refReset(%d) due to readout control marker %d", (int)el->refReset,
                          (int)kk);
        // The end in the reference stays where it was. With a start of 100, a length of 60 and the
        // marker at 108 the element becomes 108 with length 52, and refReset is 8.
        const int64_t end = (int64_t)sync.refPos + sync.refLen;
        sync.refPos = K.refPos;
        sync.refLen = end > (int64_t)K.refPos ? (TAMR_U32)(end - (int64_t)K.refPos) : 0;
        // The offset restarts at the marker and drops what was summed up before it: a marker at
        // 102 of reference length 10 with blanks up to 105 gives 10 + 3 = 13.
        el->posRefOffset = K.refLen + (TAMR_U32)(blankEnd - K.curPos);
        sparser_loc_Trace(s, "[SPARSER] set posRefOffset(%d) due to readout control marker %d",
                          (int)el->posRefOffset, (int)kk);
        for (TAMR_U32 i = kk + 1; i < ok && o[i].curPos < blankEnd; ++i) {
          if ((o[i].type == MARKER_REF || o[i].internal == 0) && o[i].refPos >= K.refPos) {
            el->posRefOffset += o[i].refLen;
            sparser_loc_Trace(s, "[SPARSER] set posRefOffset(%d) due to marker %d", (int)el->posRefOffset, (int)i);
          }
        }
        for (TAMR_U32 i = 1; i < kk; ++i)
          if (o[i].type == MARKER_REF) o[i].type = MARKER_SYNC;
      }
    }
  }
  if (blanks > 0 || el->refResetMarker.type != 0) {
    tts_kx_cstdlib_memmove(out, out + blanks, textLen - blanks);
    otv->u16Length = (TAMR_U16)(textLen - blanks);
    out[textLen - blanks] = 0;
    el->numBlanksTrimmed = (TAMR_U16)blanks;
    // A SYNC marker where the trimmed text begins.
    IntMarkerT ns{};
    ns.type = MARKER_SYNC;
    ns.refPos = sync.refPos;
    ns.curPos = sync.curPos;
    auto spanTo = [&](TAMR_U32 at) {
      // Marker 0 enters without a length, because its refLen already spans the whole element. A
      // marker at 100/100 of reference length 6 and blanks up to 103 give 106 + 3 - 100 = 9.
      const IntMarkerT &p = o[at - 1];
      const int64_t pRefEnd = at - 1 == 0 ? (int64_t)sync.refPos : (int64_t)p.refPos + p.refLen;
      const int64_t pCurEnd = at - 1 == 0 ? (int64_t)sync.curPos : (int64_t)p.curPos + p.curLen;
      const int64_t len = pRefEnd + ((int64_t)blankEnd - pCurEnd) - (int64_t)sync.refPos;
      return len < 0 ? 0 : len > 0xFFFFFFFFll ? 0xFFFFFFFFu : (TAMR_U32)len;
    };
    // It goes after the escape sequences that stand at the start (each
    // shorter than the span the new marker would have after it).
    TAMR_U32 at = 1;
    while (at < ok && o[at].curPos == sync.curPos && o[at].curLen == 0 && o[at].refPos == sync.refPos &&
           o[at].refLen < spanTo(at + 1))
      ++at;
    ns.refLen = spanTo(at);
    e = sparser_loc_InsertMarker(container, SENTPAR_OUT_MRK_BLOCK, at, ns);
    if (e != 0) return e;
    // The insertion may have moved the block, so the SYNC marker is reached through `sy` from here
    // on; `sync` may refer to the old buffer.
    o = sparser_loc_Markers(omv);
    ok = sparser_loc_Len(omv);
    IntMarkerT &sy = o[0];
    // After a hard reset the blanks behind the marker are already in the offset.
    if (!hardReset) {
      el->posRefOffset += blanks;
      sparser_loc_Trace(s, "[SPARSER] add blanks (%d) to posRefOffset(%d)", (int)blanks, (int)el->posRefOffset);
    }
    if (el->refResetMarker.type == 0) {
      // Markers at the SYNC marker's own position were counted above; an
      // escape at the end of the blanks stands before the first word and
      // counts too (in a text of blanks only it ends the element).
      const bool wordFollows = blanks < textLen;
      for (TAMR_U32 i = at + 1; i < ok; ++i) {
        const bool inside = o[i].curPos < blankEnd || (wordFollows && o[i].curPos == blankEnd);
        if (!inside || o[i].curPos <= sy.curPos || o[i].type == MARKER_SYNC || o[i].internal != 0) continue;
        el->posRefOffset += o[i].refLen;
        sparser_loc_Trace(s,
                          "[SPARSER] adjust posRefOffset(%d) by %d for leading esc sequences (marker tag=%d "
                          "%d,%d,%d,%d)",
                          (int)el->posRefOffset, (int)o[i].refLen, (int)o[i].type, (int)o[i].refPos,
                          (int)o[i].refLen, (int)o[i].curPos, (int)o[i].curLen);
      }
    }
    // Positions follow the trimmed text. With SYNC at 100 and 3 blanks a marker at 107 moves to
    // 104, and one at 102, inside the blanks, falls back to 100.
    for (TAMR_U32 i = 1; i < ok; ++i)
      o[i].curPos = o[i].curPos >= sy.curPos + blanks ? o[i].curPos - blanks : sy.curPos;
    sy.curLen = sy.curLen > blanks ? sy.curLen - blanks : 0;
  }
  // Together with numBlanksTrimmed this gives the bytes taken from the input, which is what the
  // parser releases from the text stream.
  el->textLength = textLen - el->numBlanksTrimmed;

  // The working SYNC takes up where the element ends in the input.
  if (!aligned && n > 0) {
    IntMarkerT &ws = m[0];
    // Advancing by the text length alone misses the escape sequences inside the element, so the
    // reference position is taken from the element's end. Read-out markers at the same text
    // position follow, to keep them level with SYNC.
    ws.refPos = o[0].refPos + o[0].refLen;
    for (TAMR_U32 i = 1; i < n && m[i].curPos == ws.curPos; ++i)
      if (hlp_IsReadout(m[i].type)) m[i].refPos = ws.refPos;
  }
  return 0;
}
