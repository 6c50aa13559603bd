// Escape-sequence processing of the text parser's input blocks.
#include "streams/escseqs.h"

#include "platform/cstdlib.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/utf8.h"
#include "streams/markerutil.h"

namespace {

constexpr unsigned char kEsc = 0x1B;
// An escape of neither form is taken as complete once this many bytes
// from it are present.
constexpr TAMR_U32 kOtherFormBytes = 12;

struct hlp_Blocks {
  datac *c;
  DatacBlockView *in;
  DatacBlockView *text;
  DatacBlockView *markers;
  DatacBlockView *pool;
};

TAMR_U32 hlp_Len(const DatacBlockView *v) {
  return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity;
}

TAMR_ERROR hlp_Fetch(datac *c, TAMR_U16 id, TAMR_U16 elemSize, DatacBlockView **v) {
  TAMR_ERROR rc = tts_kx_datac_RequestBlock(c, id, 1, v);
  if (rc != 0) {
    const TAMR_U32 cause = tts_kx_err_Cause(rc);
    return cause == KX_ERR_NOT_FOUND || cause == KX_ERR_INVALID_ARG ? KX_ESCSEQ_ERR_INVALID_ARG : rc;
  }
  return (*v)->u16ElemSize == elemSize ? 0 : KX_ESCSEQ_ERR_INCOMPATIBLE;
}

// Room for `total` elements; blocks hold at most 65,535.
TAMR_ERROR hlp_Grow(hlp_Blocks &b, DatacBlockView *v, TAMR_U32 total) {
  if (total > 0xFFFF) return KX_ESCSEQ_ERR_OUT_OF_RANGE;
  if (total <= v->u16Capacity) return 0;
  DatacBlockView *grown = nullptr;
  TAMR_ERROR rc = tts_kx_datac_RequestBlock(b.c, v->u16BlockId, (TAMR_U16)total, &grown);
  if (rc != 0) return tts_kx_err_Cause(rc) == KX_ERR_INVALID_ARG ? KX_ESCSEQ_ERR_OUT_OF_RANGE : rc;
  return 0;
}

TAMR_ERROR hlp_AppendText(hlp_Blocks &b, const unsigned char *p, TAMR_U32 n, TAMR_U32 *written) {
  if (n == 0) return 0;
  const TAMR_U32 len = hlp_Len(b.text);
  TAMR_ERROR rc = hlp_Grow(b, b.text, len + n);
  if (rc != 0) return rc;
  tts_kx_cstdlib_memcpy(static_cast<unsigned char *>(b.text->pBuffer) + len, p, n);
  b.text->u16Length = (TAMR_U16)(len + n);
  *written += n;
  return 0;
}

// Offset of `s` in the pool: an equal string already there, else appended.
TAMR_ERROR hlp_PoolString(hlp_Blocks &b, const char *s, TAMR_U32 *offset) {
  const TAMR_U32 len = hlp_Len(b.pool);
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(s);
  const char *base = static_cast<const char *>(b.pool->pBuffer);
  for (TAMR_U32 i = 0; i < len;) {
    const void *nul = tts_kx_cstdlib_memchr(base + i, 0, len - i);
    if (nul == nullptr) break;
    const TAMR_U32 l = (TAMR_U32)(static_cast<const char *>(nul) - (base + i));
    if (l == n && tts_kx_cstdlib_memcmp(base + i, s, n) == 0) {
      *offset = i;
      return 0;
    }
    i += l + 1;
  }
  TAMR_ERROR rc = hlp_Grow(b, b.pool, len + n + 1);
  if (rc != 0) return rc;
  char *at = static_cast<char *>(b.pool->pBuffer) + len;
  tts_kx_cstdlib_memcpy(at, s, n);
  at[n] = 0;
  b.pool->u16Length = (TAMR_U16)(len + n + 1);
  *offset = len;
  return 0;
}

// Appends a marker; a string argument goes to the pool (`str` null: none).
// The marker's extension passes to the block on success.
TAMR_ERROR hlp_AppendMarker(hlp_Blocks &b, IntMarkerT m, bool stringArg, const char *str) {
  if (stringArg) {
    TAMR_U32 offset = KX_MARKER_NO_STRING;
    if (str != nullptr) {
      TAMR_ERROR rc = hlp_PoolString(b, str, &offset);
      if (rc != 0) return rc;
    }
    m.arg.number = offset;
  }
  const TAMR_U32 len = hlp_Len(b.markers);
  TAMR_ERROR rc = hlp_Grow(b, b.markers, len + 1);
  if (rc != 0) return rc;
  static_cast<IntMarkerT *>(b.markers->pBuffer)[len] = m;
  b.markers->u16Length = (TAMR_U16)(len + 1);
  return 0;
}

IntMarkerT hlp_Marker(TAMR_U32 type, TAMR_U32 internal, TAMR_U32 refPos, TAMR_U32 curPos) {
  IntMarkerT m;
  tts_kx_cstdlib_memset(&m, 0, sizeof m);
  m.type = type;
  m.internal = internal;
  m.refPos = refPos;
  m.curPos = curPos;
  return m;
}

struct hlp_Readout {
  TAMR_U32 type;
  const char *param;
  bool isString;
};
constexpr hlp_Readout kReadout[] = {
    {MARKER_SET_TYPE_OF_INPUT, "ppmarkersettypeofinput", false},
    {MARKER_SET_SPELL_PAUSE, "ppmarkersetspellpause", false},
    {MARKER_SET_LANG, "ppmarkersetlang", true},
    {MARKER_SET_TN, "ppmarkersettn", true},
};

// The readout settings stored by the sentence parser, as internal markers.
TAMR_ERROR hlp_ReEmit(escseqs *o, hlp_Blocks &b) {
  KxParamc *params = o->rsrc->pParamc;
  if (params == nullptr) return 0;
  for (const hlp_Readout &r : kReadout) {
    IntMarkerT m = hlp_Marker(r.type, 1, o->inPos, o->outPos);
    TAMR_ERROR rc;
    if (r.isString) {
      const char *value = nullptr;
      rc = tts_kx_paramc_ParamGetStr(params, r.param, &value);
      if (tts_kx_err_Cause(rc) == KX_ERR_NOT_FOUND) continue;
      if (rc != 0) return rc;
      if (value == nullptr) value = "";
      tts_kx_log_OutText(o->rsrc->pLog, &modPP, KX_LOG_LEVEL_TRACE, 0, "[ESCSEQS] GET PARAM marker:%d param=%s val=%s",
                         (int)r.type, r.param, value);
      rc = hlp_AppendMarker(b, m, true, value);
    } else {
      TAMR_S32 value = 0;
      rc = tts_kx_paramc_ParamGetInt(params, r.param, &value);
      if (tts_kx_err_Cause(rc) == KX_ERR_NOT_FOUND) continue;
      if (rc != 0) return rc;
      tts_kx_log_OutText(o->rsrc->pLog, &modPP, KX_LOG_LEVEL_TRACE, 0, "[ESCSEQS] GET PARAM marker:%d param=%s val=%d",
                         (int)r.type, r.param, (int)value);
      m.arg.number = (TAMR_U32)value;
      rc = hlp_AppendMarker(b, m, false, nullptr);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// Length of the well-formed character at `pos`, 0 when it is invalid or
// runs past `end`.
TAMR_U32 hlp_CharLen(const unsigned char *t, TAMR_U32 pos, TAMR_U32 end) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength(t[pos]);
  if (n == 0 || (uint64_t)pos + n > end) return 0;
  for (TAMR_U32 k = 1; k < n; ++k)
    if ((t[pos + k] & 0xC0) != 0x80) return 0;
  return n;
}

bool hlp_Blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool hlp_NameIs(const unsigned char *p, TAMR_U32 n, const char *word) {
  const TAMR_U32 w = (TAMR_U32)tts_kx_cstdlib_strlen(word);
  return n == w && tts_kx_WZ_strnicmp(reinterpret_cast<const char *>(p), word, n) == 0;
}

enum hlp_Form { kFormOther, kFormBackslash, kFormSlash };

// Whether the escape at q is complete in t[q, end): backslash form up to
// its terminator, slash form with its mode character, any other with
// kOtherFormBytes bytes.
bool hlp_Complete(const unsigned char *t, TAMR_U32 q, TAMR_U32 end, hlp_Form *form, bool *audio) {
  *form = kFormOther;
  *audio = false;
  if (q + 1 >= end) return false;
  if (t[q + 1] == '/' && q + 2 < end && (t[q + 2] == '+' || t[q + 2] == '>' || t[q + 2] == '^')) {
    *form = kFormSlash;
    return true;
  }
  if (t[q + 1] != '\\') return end - q >= kOtherFormBytes;
  *form = kFormBackslash;
  TAMR_U32 i = q + 2;
  while (i < end && hlp_Blank(t[i])) ++i;
  const TAMR_U32 nameStart = i;
  while (i < end && !hlp_Blank(t[i]) && t[i] != '=' && t[i] != '\\') ++i;
  if (i >= end) return false;
  *audio = hlp_NameIs(t + nameStart, i - nameStart, "audio");
  const bool mrk = hlp_NameIs(t + nameStart, i - nameStart, "mrk");
  if (!*audio && !mrk) {
    for (; i < end; ++i)
      if (t[i] == '\\') return true;
    return false;
  }
  // A backslash before the value is an ordinary character.
  while (i < end && t[i] != '=') ++i;
  if (i >= end) return false;
  ++i;
  bool quoted = false;
  for (; i < end; ++i) {
    const unsigned char c = t[i];
    if (*audio && c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c != '\\') continue;
    // What follows a backslash decides; at the end of the block it is unknown.
    if (i + 1 >= end) return false;
    const unsigned char next = t[i + 1];
    if (mrk) {
      if (next == '\\') {
        ++i;
        continue;
      }
      return true;
    }
    if (quoted) {
      if (next == '\\' || next == '"') ++i;
      continue;
    }
    if (next == '\\') {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

// IPA input is a region like NTS input: without it, the orthographic
// setting that closes an IPA region would count as a repeat of the one
// before the region and be dropped, and the text behind would stay IPA.
bool hlp_IsRegionToi(TAMR_U32 v) {
  return v == KX_TOI_ORTH || v == KX_TOI_PINYIN || v == KX_TOI_WZP || v == KX_TOI_DIACRITIZED || v == KX_TOI_NTS ||
         v == KX_TOI_IPA;
}

// Default markers after a SET_DEFAULT marker: numeric ones, then those
// with a string, each group in type order.
TAMR_ERROR hlp_ExpandDefaults(escseqs *o, hlp_Blocks &b, const IntMarkerT &at, TAMR_U32 refLen) {
  IntMarkerT *d = nullptr;
  TAMR_ERROR rc = tts_kx_escseqm_GetDefaults(o->defs, &d);
  if (rc != 0) return rc;
  for (int pass = 0; pass < 2 && rc == 0; ++pass) {
    for (TAMR_U32 i = 1; i < KX_ESCSEQ_DEFAULT_COUNT && rc == 0; ++i) {
      if (d[i].type == 0) continue;
      const bool isString = tts_kx_marker_HasStringArg(d[i].type);
      if (isString != (pass == 1)) continue;
      IntMarkerT x = d[i];
      x.internal = 0;
      x.refPos = at.refPos + refLen;
      x.refLen = 0;
      x.curPos = at.curPos;
      x.curLen = at.curLen;
      rc = hlp_AppendMarker(b, x, isString, isString ? d[i].arg.str : nullptr);
    }
  }
  tts_kx_escseqm_FreeDefaults(o->defs, d);
  return rc;
}

// Pinyin and diacritized regions close with orthography; a SYNC marker
// inside a region of phonetic input moves to the region's start.
void hlp_TidyRegions(DatacBlockView *v) {
  const TAMR_U32 n = hlp_Len(v);
  IntMarkerT *m = static_cast<IntMarkerT *>(v->pBuffer);
  for (TAMR_U32 i = 1; i < n;) {
    const TAMR_U32 a = (TAMR_U32)m[i].arg.number;
    if (m[i].type != MARKER_SET_TYPE_OF_INPUT || (a != KX_TOI_PINYIN && a != KX_TOI_DIACRITIZED)) {
      ++i;
      continue;
    }
    TAMR_U32 j = i + 1;
    while (j < n && m[j].type != MARKER_SET_TYPE_OF_INPUT) ++j;
    if (j >= n) break;
    if ((TAMR_U32)m[j].arg.number == a) m[j].arg.number = KX_TOI_ORTH;
    i = j + 1;
  }
  bool open = false;
  TAMR_U32 opener = 0;
  for (TAMR_U32 i = 0; i < n;) {
    if (m[i].type == MARKER_SET_TYPE_OF_INPUT) {
      if ((TAMR_U32)m[i].arg.number == KX_TOI_WZP && !open) {
        open = true;
        opener = i;
      } else {
        open = false;
      }
      ++i;
    } else if (m[i].type == MARKER_SYNC && open) {
      IntMarkerT sync = m[i];
      sync.refPos = m[opener].refPos;
      sync.curPos = m[opener].curPos;
      tts_kx_cstdlib_memmove(&m[opener + 1], &m[opener], (size_t)(i - opener) * sizeof(IntMarkerT));
      m[opener] = sync;
      open = false;
      i += 2;
    } else {
      ++i;
    }
  }
}

// Drops the rest of an escape sequence cut by the previous block: the text
// through the first backslash outside double quotes. Returns where
// processing starts.
TAMR_U32 hlp_SkipToTerminator(escseqs *o, const unsigned char *t, TAMR_U32 end) {
  if (!o->skipToTerminator) return 0;
  // The caller kept the held sequence and appended to it: read it afresh.
  if (end > 0 && t[0] == kEsc) {
    o->skipToTerminator = 0;
    return 0;
  }
  bool quoted = false;
  for (TAMR_U32 i = 0; i < end; ++i) {
    if (t[i] == '"') {
      quoted = !quoted;
    } else if (t[i] == '\\' && !quoted) {
      o->skipToTerminator = 0;
      return i + 1;
    }
  }
  return end;
}

void hlp_FreeMarkerStrings(escseqs *o, IntMarkerT *m, TAMR_U32 isString) {
  KxHeap *heap = o->rsrc->pHeap;
  if (isString) tts_kx_heap_Free(heap, m->arg.str);
  tts_kx_heap_Free(heap, m->ext);
  m->ext = nullptr;
}

}  // namespace

TAMR_ERROR tts_kx_escseqs_ObjOpen(KX_HRESOURCE hRsrc, KX_HPCRE pcreHandle, escseqs **object, KxExtData *extdata) {
  if (object) *object = nullptr;
  RsrcRecord *r = nullptr;
  if (object == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_ESCSEQ_ERR_INVALID_ARG;
  escseqs *o = tts_kx_heap_New<escseqs>(r->pHeap);
  if (o == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
  o->hRsrc = hRsrc;
  o->rsrc = r;
  TAMR_ERROR rc = tts_kx_escseqm_ObjOpen(hRsrc, pcreHandle, &o->defs, extdata);
  if (rc != 0) {
    tts_kx_heap_Free(r->pHeap, o);
    return rc;
  }
  *object = o;
  return 0;
}

TAMR_ERROR tts_kx_escseqs_ObjClose(escseqs *o) {
  if (o == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  TAMR_ERROR rc = tts_kx_escseqm_ObjClose(o->defs);
  tts_kx_heap_Free(o->rsrc->pHeap, o);
  return rc;
}

TAMR_ERROR tts_kx_escseqs_ProcessStart(escseqs *o, TAMR_U32 *defaultSpellPause) {
  if (o == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  KxParamc *params = o->rsrc->pParamc;
  const char *keep = nullptr;
  if (params != nullptr && tts_kx_paramc_ParamGetStr(params, "component_stop_not_reset", &keep) == 0 &&
      keep != nullptr && tts_kx_cstdlib_strcmp(keep, "yes") == 0) {
    TAMR_ERROR rc = tts_kx_paramc_ParamSetStr(params, "component_stop_not_reset", "");
    if (rc != 0) return rc;
  } else {
    o->inPos = o->outPos = o->reEmit = 0;
  }
  tts_kx_escseqm_ProcessStart(o->defs);
  IntMarkerT *d = nullptr;
  TAMR_ERROR rc = tts_kx_escseqm_GetDefaults(o->defs, &d);
  if (rc != 0) return rc;
  if (defaultSpellPause != nullptr && d[MARKER_SET_SPELL_PAUSE].type == MARKER_SET_SPELL_PAUSE)
    *defaultSpellPause = (TAMR_U32)d[MARKER_SET_SPELL_PAUSE].arg.number;
  tts_kx_escseqm_FreeDefaults(o->defs, d);
  return 0;
}

TAMR_ERROR tts_kx_escseqs_SetMarkerSyncPos(escseqs *o, TAMR_U32 position) {
  if (o == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  o->inPos = o->outPos = position;
  o->reEmit = 1;
  return tts_kx_escseqm_ProcessStart(o->defs);
}

TAMR_ERROR tts_kx_escseqs_SetReset(escseqs *o) {
  if (o == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  o->reEmit = 1;
  o->skipToTerminator = 0;
  return 0;
}

TAMR_ERROR tts_kx_escseqs_GetPosInOut(escseqs *o, TAMR_U32 *inPos, TAMR_U32 *outPos) {
  if (o == nullptr || inPos == nullptr || outPos == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  *inPos = o->inPos;
  *outPos = o->outPos;
  return 0;
}

TAMR_ERROR tts_kx_escseqs_SetPosInOut(escseqs *o, TAMR_U32 inPos, TAMR_U32 outPos) {
  if (o == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  o->inPos = inPos;
  o->outPos = outPos;
  return 0;
}

TAMR_ERROR tts_kx_escseqs_GetPosOut(escseqs *o, TAMR_U32 *outPos) {
  if (o == nullptr || outPos == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  *outPos = o->outPos;
  return 0;
}

TAMR_ERROR tts_kx_escseqs_Process(escseqs *o, datac *container) {
  if (o == nullptr || container == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  hlp_Blocks b{container, nullptr, nullptr, nullptr, nullptr};
  TAMR_ERROR rc = hlp_Fetch(container, KX_ESCSEQS_BLOCK_IN, 1, &b.in);
  if (rc == 0) rc = hlp_Fetch(container, KX_ESCSEQS_BLOCK_TEXT, 1, &b.text);
  if (rc == 0) rc = hlp_Fetch(container, KX_ESCSEQS_BLOCK_MARKERS, sizeof(IntMarkerT), &b.markers);
  if (rc == 0) rc = hlp_Fetch(container, KX_ESCSEQS_BLOCK_POOL, 1, &b.pool);
  if (rc != 0) return rc;
  unsigned char *t = static_cast<unsigned char *>(b.in->pBuffer);
  const TAMR_U32 end = hlp_Len(b.in);
  const bool ended = b.in->u32User != 0;

  rc = hlp_AppendMarker(b, hlp_Marker(MARKER_SYNC, 0, o->inPos, o->outPos), false, nullptr);
  if (rc == 0 && o->reEmit) {
    o->reEmit = 0;
    rc = hlp_ReEmit(o, b);
  }
  if (rc != 0) return rc;

  TAMR_U32 c = hlp_SkipToTerminator(o, t, end);
  TAMR_U32 pending = c;  // text from here up to the current position is not written yet
  TAMR_U32 written = 0;  // bytes appended to the output text in this call
  TAMR_U32 stop = c;
  bool sawSlash = false, haveToi = false;
  TAMR_U32 lastToi = 0;
  for (;;) {
    if (c >= end || hlp_CharLen(t, c, end) == 0) {
      stop = c;
      break;
    }
    TAMR_U32 q = c;
    bool esc = false;
    while (q < end) {
      if (t[q] == kEsc) {
        esc = true;
        break;
      }
      const TAMR_U32 l = hlp_CharLen(t, q, end);
      if (l == 0) break;
      q += l;
    }
    if (!esc) {
      stop = q;
      break;
    }
    if (!ended) {
      hlp_Form form;
      bool audio;
      if (!hlp_Complete(t, q, end, &form, &audio)) {
        // Held back for the next call; a sequence that starts the block
        // cannot wait for itself.
        if (q == 0 && form == kFormBackslash) {
          if (audio) return KX_ESCSEQ_ERR_INCOMPLETE;
          o->skipToTerminator = 1;
        }
        stop = q;
        break;
      }
    }
    rc = hlp_AppendText(b, t + pending, q - pending, &written);
    if (rc != 0) return rc;
    pending = q;

    const TAMR_U32 avail = end - q;
    IntMarkerT m;
    TAMR_U32 isString = 0;
    rc = tts_kx_escseqm_MatchEx(o->defs, reinterpret_cast<const char *>(t + q), (TAMR_U16)avail, &m, &isString);
    if (rc != 0 && tts_kx_err_Cause(rc) == KX_ERR_NO_MEMORY) return rc;
    bool recognised = rc == 0;
    // The sequence must begin at the escape and hold at least it.
    if (recognised && (m.refPos != 0 || m.refLen == 0 || m.refLen > avail)) recognised = false;
    if (recognised && m.ext != nullptr) {
      const TAMR_U32 a = (TAMR_U32)m.arg.number;
      if (a != KX_TOI_WZP && a != KX_TOI_NTS && a != KX_TOI_IPA) recognised = false;
    }
    if (!recognised) {
      if (rc == 0) hlp_FreeMarkerStrings(o, &m, isString);
      c = q + 1;  // the escape byte stays as text
      continue;
    }

    char *own = isString ? m.arg.str : nullptr;
    const TAMR_U32 refLen = m.refLen;
    if (tts_kx_marker_HasStringArg(m.type) && own == nullptr) {
      m.type = MARKER_SYNC;
      m.arg.number = 0;
    }
    // Phonetic input with an orthography: a W&Z+ marker whose subtype says
    // the notation (1 W&Z+, 2 NTS, 3 IPA), so that the phonetic-text
    // rewriter converts NTS and IPA and the word parser keeps the phones.
    if (m.ext != nullptr) {
      const TAMR_U32 a = (TAMR_U32)m.arg.number;
      m.arg.number = KX_TOI_WZP;
      m.extValue = a == KX_TOI_WZP ? 1 : a == KX_TOI_NTS ? 2 : 3;
    }
    if (m.type == 0) {
      m.type = MARKER_REF;
      m.offsets = nullptr;
      m.offsetCount = 0;
      tts_kx_heap_Free(o->rsrc->pHeap, m.ext);
      m.ext = nullptr;
    }
    m.internal = 0;
    m.refPos = o->inPos + q;
    m.curPos = o->outPos + written;
    m.curLen = 0;
    if (q + 1 < end && t[q + 1] == '/') sawSlash = true;
    // A repeated type-of-input setting is dropped; a marker with an
    // extension carries text of its own and is never a repeat, but its
    // region counts, so that the setting that closes it is no repeat of
    // the one before.
    if (!sawSlash && m.type == MARKER_SET_TYPE_OF_INPUT && hlp_IsRegionToi((TAMR_U32)m.arg.number)) {
      const TAMR_U32 a = (TAMR_U32)m.arg.number;
      if (haveToi && a == lastToi && m.ext == nullptr) m.type = MARKER_REF;
      lastToi = a;
      haveToi = true;
    }
    rc = hlp_AppendMarker(b, m, tts_kx_marker_HasStringArg(m.type), own);
    tts_kx_heap_Free(o->rsrc->pHeap, own);
    if (rc != 0) {
      tts_kx_heap_Free(o->rsrc->pHeap, m.ext);
      return rc;
    }
    if (m.type == MARKER_PARAGRAPH_BOUNDARY) {
      IntMarkerT sb = hlp_Marker(MARKER_SENTENCE_BOUNDARY, 1, m.refPos + refLen, m.curPos);
      sb.arg.number = 1;
      rc = hlp_AppendMarker(b, sb, false, nullptr);
    } else if (m.type == MARKER_SET_DEFAULT) {
      rc = hlp_ExpandDefaults(o, b, m, refLen);
    }
    if (rc != 0) return rc;
    c = pending = q + refLen;
  }

  rc = hlp_AppendText(b, t + pending, stop - pending, &written);
  if (rc != 0) return rc;
  b.text->u32User = b.markers->u32User = b.pool->u32User = b.in->u32User;
  if (ended) {
    o->inPos = o->outPos = o->reEmit = 0;
  } else {
    o->inPos += stop;
    o->outPos += written;
  }
  hlp_TidyRegions(b.markers);
  tts_kx_cstdlib_memmove(t, t + stop, end - stop);
  b.in->u16Length = (TAMR_U16)(end - stop);
  return 0;
}
