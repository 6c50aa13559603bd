// Whitespace word scanner: one WORD marker per run of non-blank characters.
#include "frontend/lingdb/preprocessing/pp_wordscan.h"

#include <stdint.h>

#include "frontend/lingdb/preprocessing/pp_wordcodes.h"
#include "platform/charclass.h"
#include "platform/heap.h"
#include "platform/rsrc.h"
#include "platform/utf8.h"
#include "streams/marker.h"
#include "streams/markerutil.h"

namespace {

KxLog *hlp_Log(const wparser1 *s) {
  RsrcRecord *r = nullptr;
  return tts_kx_InitRsrcFunction(s->hRsrc, &r) == 0 && r != nullptr ? r->pLog : nullptr;
}

// Blanks, byte-order marks and the end of the text (a NUL) part words.
bool hlp_IsSeparator(const char *text, TAMR_U32 pos, TAMR_U32 len) {
  return pos >= len || tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK_BOM_OR_END, text, pos, len) != 0;
}

// The start of the next character (whole UTF-8 characters, never past len).
TAMR_U32 hlp_Next(const char *text, TAMR_U32 pos, TAMR_U32 len) {
  TAMR_U32 p = pos + 1;
  while (p < len && ((unsigned char)text[p] & 0xC0) == 0x80) ++p;
  return p;
}

TAMR_U32 hlp_Clamp(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)v; }

IntMarkerT *hlp_Markers(bed *editor, TAMR_U16 *count) {
  DatacBlockView *v = nullptr;
  tts_kx_bed_GetpBlock(editor, &v);
  tts_kx_bed_GetcElem(editor, count);
  return v != nullptr ? static_cast<IntMarkerT *>(v->pBuffer) : nullptr;
}

// Offset of a marker in the text; markers before the SYNC marker count as 0.
TAMR_U32 hlp_Offset(const IntMarkerT &m, TAMR_U32 curStart) { return m.curPos > curStart ? m.curPos - curStart : 0; }

bool hlp_IsToi(const IntMarkerT &m, TAMR_U32 arg) {
  return m.type == MARKER_SET_TYPE_OF_INPUT && (TAMR_U32)m.arg.number == arg;
}

struct ScanState {
  KxLog *log;
  bed *editor;
  const char *text;
  TAMR_U32 len;
  TAMR_U32 curStart;
  uint64_t base;    // reference position of text offset 0
  uint64_t refEnd;  // the portion's reference end
  uint64_t shift;   // input bytes of the markers passed so far
  TAMR_U32 next;    // first marker not yet passed
};

// NTS and IPA input is rewritten as a whole region, so no word may run
// into one or out of one: a word ends at a type-of-input setting inside it
// that opens such a region or closes one. (A word that reached over the
// region's edge would keep its old length after the rewrite.)
TAMR_U32 hlp_CutAtRewrittenRegion(ScanState &st, TAMR_U32 start, TAMR_U32 end) {
  TAMR_U16 n = 0;
  const IntMarkerT *m = hlp_Markers(st.editor, &n);
  TAMR_U32 region = 0;  // the type of input in force
  for (TAMR_U32 k = 1; k < n; ++k) {
    if (m[k].type != MARKER_SET_TYPE_OF_INPUT) continue;
    const TAMR_U32 off = hlp_Offset(m[k], st.curStart);
    if (off >= end) break;
    const TAMR_U32 arg = (TAMR_U32)m[k].arg.number;
    if (off > start && (arg >= KX_TOI_NTS || region >= KX_TOI_NTS)) return off;
    region = arg;
  }
  return end;
}

// Phonetic input followed without a blank by orthographic text: the word
// ends where the orthography starts again.
TAMR_U32 hlp_CutAtRestart(ScanState &st, TAMR_U32 from, TAMR_U32 start, TAMR_U32 end) {
  end = hlp_CutAtRewrittenRegion(st, start, end);
  TAMR_U16 n = 0;
  const IntMarkerT *m = hlp_Markers(st.editor, &n);
  bool phonetic = false;
  TAMR_U32 restart = 0;
  bool haveRestart = false;
  for (TAMR_U32 k = from; k < n; ++k) {
    const TAMR_U32 off = hlp_Offset(m[k], st.curStart);
    if (off > end) break;
    if (off < start) continue;
    if (hlp_IsToi(m[k], KX_TOI_WZP)) phonetic = true;
    if (hlp_IsToi(m[k], KX_TOI_ORTH)) {
      restart = off;
      haveRestart = true;
    }
  }
  return phonetic && haveRestart && restart > start ? restart : end;
}

TAMR_ERROR hlp_ScanWord(ScanState &st, TAMR_U32 start, TAMR_U32 end) {
  TAMR_U16 n = 0;
  const IntMarkerT *m = hlp_Markers(st.editor, &n);
  // Markers up to the word's start are behind us; those at the portion's
  // start were accounted for by the sentence parser.
  for (; st.next < n && hlp_Offset(m[st.next], st.curStart) <= start; ++st.next) {
    const IntMarkerT &x = m[st.next];
    if (x.curPos == st.curStart || x.type == MARKER_WORD) continue;
    st.shift += x.refLen;
  }
  // Escape sequences inside the word add their input bytes to it.
  uint64_t inner = 0;
  for (TAMR_U32 k = st.next; k < n; ++k) {
    const TAMR_U32 off = hlp_Offset(m[k], st.curStart);
    if (off >= end) break;
    if (off > start && m[k].type != MARKER_WORD) inner += m[k].refLen;
  }
  if ((TAMR_U32)n + 1 > KX_WORDPAR_MAX_MARKERS) {
    tts_kx_log_OutText(st.log, &tts_kx_modInfoPPWordPar, 1, 0,
                       "[WPARSER] the words of the portion pass the marker block's limit of %u",
                       (unsigned)KX_WORDPAR_MAX_MARKERS);
    return KX_WORDPAR_ERR_FAILED;
  }
  IntMarkerT w{};
  w.internal = 1;
  w.type = MARKER_WORD;
  const uint64_t refPos = st.base + start + st.shift;
  uint64_t refLen = (uint64_t)(end - start) + inner;
  if (st.refEnd >= refPos && refPos + refLen > st.refEnd) refLen = st.refEnd - refPos;
  w.refPos = hlp_Clamp(refPos);
  w.refLen = hlp_Clamp(refLen);
  w.curPos = st.curStart + start;
  w.curLen = end - start;
  const TAMR_ERROR e = tts_kx_bed_marker_InjectFixedRefMarker(st.editor, &w);
  if (e != 0) return e;
  // The word went in at or before the first marker not yet passed.
  ++st.next;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_wparser_ObjOpen1(KX_HRESOURCE hRsrc, wparser1 **scanner) {
  if (scanner != nullptr) *scanner = nullptr;
  RsrcRecord *r = nullptr;
  if (scanner == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_WORDPAR_ERR_INVALID_ARG;
  wparser1 *s = tts_kx_heap_New<wparser1>(r->pHeap);
  if (s == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
  s->hRsrc = hRsrc;
  *scanner = s;
  return 0;
}

TAMR_ERROR tts_kx_wparser_ObjClose1(wparser1 *scanner) {
  if (scanner == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(scanner->hRsrc, &r) != 0 || r->pHeap == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  tts_kx_heap_Free(r->pHeap, scanner);
  return 0;
}

TAMR_ERROR tts_kx_wparser_ScanWords(wparser1 *scanner, datac *container, TAMR_U32 posRefOffset,
                                    TAMR_U32 refReset) {
  if (scanner == nullptr || container == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  DatacBlockView *tv = nullptr;
  TAMR_ERROR e = tts_kx_datac_RequestBlock(container, WORDPAR_TEXT_BLOCK, 1, &tv);
  if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  if (e != 0) return e;
  const TAMR_U32 len = tv->u16Length < tv->u16Capacity ? tv->u16Length : tv->u16Capacity;
  if (len == 0) return 0;
  char *text = static_cast<char *>(tv->pBuffer);
  text[len] = 0;  // byte blocks keep a spare byte past their capacity

  // Room for a word per run of non-blanks at once (cuts at an orthographic
  // restart may add a few later), so that a long portion does not grow the
  // marker block word by word.
  DatacBlockView *mv = nullptr;
  e = tts_kx_datac_RequestBlock(container, WORDPAR_MARKER_BLOCK, 1, &mv);
  if (e != 0) return e;
  uint64_t room = mv->u16Length;
  for (TAMR_U32 pos = 0; pos < len;) {
    while (pos < len && hlp_IsSeparator(text, pos, len)) pos = hlp_Next(text, pos, len);
    if (pos < len) ++room;
    while (pos < len && !hlp_IsSeparator(text, pos, len)) pos = hlp_Next(text, pos, len);
  }
  if (room > KX_WORDPAR_MAX_MARKERS) room = KX_WORDPAR_MAX_MARKERS;
  e = tts_kx_datac_RequestBlock(container, WORDPAR_MARKER_BLOCK, (TAMR_U16)room, &mv);
  if (e != 0) return e;

  bed *editor = nullptr;
  e = tts_kx_bed_ObjOpen(scanner->hRsrc, container, WORDPAR_MARKER_BLOCK, &editor, KX_MOD_PP_WORD_PARSER);
  if (e != 0) return e;
  TAMR_U16 n = 0;
  IntMarkerT *m = hlp_Markers(editor, &n);
  if (n == 0 || m == nullptr || m[0].type != MARKER_SYNC) {
    tts_kx_log_OutText(hlp_Log(scanner), &tts_kx_modInfoPPWordPar, 1, 0, "%s",
                       "[WPARSER] the markers of the portion do not start with SYNC");
    tts_kx_bed_ObjClose(editor);
    return KX_WORDPAR_ERR_FAILED;
  }
  // The SYNC marker spans nothing during the scan, so that a word at the
  // start of the text goes in after it.
  const IntMarkerT sync = m[0];
  m[0].refLen = m[0].curLen = 0;

  ScanState st{};
  st.log = hlp_Log(scanner);
  st.editor = editor;
  st.text = text;
  st.len = len;
  st.curStart = sync.curPos;
  st.base = (uint64_t)posRefOffset + sync.refPos;
  st.refEnd = (uint64_t)sync.refPos + sync.refLen;
  st.next = 1;
  e = tts_kx_bed_Goto(editor, 1);
  bool first = true;
  for (TAMR_U32 pos = 0; e == 0;) {
    TAMR_U32 start = pos;
    while (start < len && hlp_IsSeparator(text, start, len)) start = hlp_Next(text, start, len);
    if (start >= len) break;
    TAMR_U32 end = start;
    while (end < len && !hlp_IsSeparator(text, end, len)) end = hlp_Next(text, end, len);
    end = hlp_CutAtRestart(st, first ? 1 : st.next, start, end);
    first = false;
    e = hlp_ScanWord(st, start, end);
    pos = end;
  }

  m = hlp_Markers(editor, &n);
  m[0] = sync;
  // The sentence parser's reset is the distance from its SYNC marker's old
  // reference position to the read-out marker it moved it to; that marker
  // can lie before the old position, and the 32-bit value is then a
  // negative distance. A reset that would take the span out of the input
  // is left out.
  const int64_t reset = (int32_t)refReset;
  const int64_t resetPos = (int64_t)sync.refPos - reset, resetLen = (int64_t)sync.refLen + reset;
  if (resetPos >= 0 && resetLen >= 0) {
    m[0].refPos = hlp_Clamp((uint64_t)resetPos);
    m[0].refLen = hlp_Clamp((uint64_t)resetLen);
  }
  const TAMR_ERROR c = tts_kx_bed_ObjClose(editor);
  return e != 0 ? e : c;
}
