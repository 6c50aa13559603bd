// Helpers of prompt matching and insertion.
#include "frontend/prompts/activeprompt_int.h"

#include "platform/cstdlib.h"
#include "platform/log.h"

namespace {

// Supports prompt matching and insertion with work on three kinds of data: a text buffer, the
// marker array that points into it, and records reached through the function table in ApLingDb.
// ap_PhonRange works out which text a phonetic marker covers, and ap_RemovePhonMarkers builds on
// it. Buffers grow on the heap found through the prompt's database owner, and a failed allocation
// is logged by ap_NoMemory, whose code the callers return. The record readers turn errors and
// unset fields into a default, while the writers pass the error code on.
int hlp_KeepCopy(const void *, KxHeap *, void *) { return 1; }
void hlp_FreeString(void *elem, KxHeap *heap) {
  char **s = (char **)elem;
  tts_kx_heap_Free(heap, *s);
  *s = nullptr;
}
constexpr VectorElemDesc kStringDesc = {sizeof(char *), hlp_KeepCopy, hlp_FreeString};

// The placeholder is the two-byte UTF-8 section sign. The second byte is read only after the first
// has matched, so a test at the terminator stops there.
bool hlp_IsPlaceholder(const char *t, TAMR_U32 i) {
  return (unsigned char)t[i] == 0xC2 && (unsigned char)t[i + 1] == 0xA7;
}

}  // namespace

KxHeap *ap_Heap(const ActivePrompt *p) { return p->pDb->pOwner->pRsrc->pHeap; }
KxLog *ap_Log(const ActivePrompt *p) { return p->pDb->pOwner->pRsrc->pLog; }

TAMR_ERROR ap_NoMemory(const ActivePrompt *p) {
  tts_kx_log_OutPublic(ap_Log(p), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, "");
  return KX_DOMAIN_ERR_NO_MEMORY;
}

// The zero test is needed because strchr finds the terminator when asked for character 0, which
// would put 0 in every set.
int ap_InSet(const char *set, char c) { return c != 0 && set != nullptr && tts_kx_cstdlib_strchr(set, c) != nullptr; }
TAMR_U32 ap_Len(const char *s) { return s != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(s) : 0; }

// Gives the byte offset of the variable mark, or -1 without one. For "call %Ä" it is 5, and
// ap_PatternLength then returns 5 as the length of the fixed part.
TAMR_S32 ap_VarOffset(const char *systemNorm) {
  if (systemNorm == nullptr) return -1;
  const char *v = tts_kx_cstdlib_strstr(systemNorm, "%\xC3\x84");
  return v != nullptr ? (TAMR_S32)(v - systemNorm) : -1;
}

TAMR_U32 ap_PatternLength(const char *systemNorm) {
  const TAMR_S32 v = ap_VarOffset(systemNorm);
  return v >= 0 ? (TAMR_U32)v : ap_Len(systemNorm);
}

// Marker 0 must be the sync marker, as its curPos is the base that turns marker positions into
// text offsets. With base 100, a marker at 104 begins at offset 4. A result with valid 0 means
// there is no usable range.
ApPhonRange ap_PhonRange(const char *text, const MarkerT *markers, TAMR_U16 count, TAMR_U16 index) {
  ApPhonRange r{};
  if (count == 0 || index >= count || markers[0].type != MARKER_SYNC || markers[index].type != MARKER_SET_PHON) {
    return r;
  }
  const TAMR_U32 base = markers[0].curPos, tlen = ap_Len(text);
  const MarkerT &m = markers[index];
  r.begin = m.curPos >= base ? m.curPos - base : 0;
  if (r.begin > tlen) r.begin = tlen;
  r.end = r.begin;
  r.valid = 1;
  const char *phon = m.arg.str;
  const TAMR_U32 plen = ap_Len(phon);
  // An empty phonetic string is still valid, with an empty range and no words.
  if (plen == 0) return r;
  r.words = 1;
  // Separators count only between the first and last character, so "a#b_c" has three words and
  // "#a#" has two.
  for (TAMR_U32 i = 1; i + 1 < plen; ++i) {
    if (phon[i] == '#' || phon[i] == '_') ++r.words;
  }
  TAMR_U32 regionEnd = tlen;
  for (TAMR_U32 j = (TAMR_U32)index + 1; j < count; ++j) {
    // Markers at the same position as this one don't end its region; only a later change of
    // position does.
    if ((markers[j].type == MARKER_SET_PHON || markers[j].type == MARKER_SET_TN) && markers[j].curPos != m.curPos) {
      regionEnd = markers[j].curPos >= base ? markers[j].curPos - base : 0;
      if (regionEnd > tlen) regionEnd = tlen;
      // The clamp keeps the region from ending before it begins, which the backward scans below
      // rely on.
      if (regionEnd < r.begin) regionEnd = r.begin;
      break;
    }
  }
  // Back over blanks and placeholders to the end of the last word, then to
  // its start.
  TAMR_U32 e = regionEnd;
  for (;;) {
    if (e > r.begin && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\n' || text[e - 1] == '\r')) {
      --e;
    } else if (e >= r.begin + 2 && hlp_IsPlaceholder(text, e - 2)) {
      e -= 2;
    } else {
      break;
    }
  }
  while (e > r.begin && text[e - 1] != ' ' && text[e - 1] != '\t' && text[e - 1] != '\n' && text[e - 1] != '\r') --e;
  // The end is the start of the last word, not its end. For "New York City " from offset 0,
  // trimming stops at 13 and the step back over "City" gives 9.
  r.end = e;
  // Counts over the whole region, including trailing placeholders that the scan above stepped
  // over.
  for (TAMR_U32 i = r.begin; i + 1 < regionEnd; ++i) {
    if (hlp_IsPlaceholder(text, i)) {
      ++r.placeholders;
      ++i;
    }
  }
  // Each placeholder needs a word of its own. Three words and one placeholder leave extra at 2;
  // one word and two placeholders make the range invalid.
  if (r.placeholders > r.words) {
    r.valid = 0;
  } else {
    r.extra = r.words - r.placeholders;
  }
  return r;
}

void ap_RemovePhonMarkers(const char *text, MarkerT *markers, TAMR_U16 *count, TAMR_U32 begin, TAMR_U32 end) {
  // Starts at 1 because marker 0 holds the base position. After a removal the index stays, since
  // the next marker has moved into that slot. Ranges look only at marker 0 and forward, so
  // removals don't alter those still to be tested.
  for (TAMR_U16 i = 1; i < *count;) {
    const ApPhonRange r = ap_PhonRange(text, markers, *count, i);
    if (r.valid && r.begin >= begin && r.end <= end) {
      tts_kx_cstdlib_memmove(markers + i, markers + i + 1, (size_t)(*count - i - 1) * sizeof(MarkerT));
      --*count;
    } else {
      ++i;
    }
  }
}

TAMR_ERROR ap_InsertMarker(const ActivePrompt *p, MarkerT **markers, TAMR_U16 *count, TAMR_U32 from, MarkerT m) {
  // The count is 16 bits wide and would wrap to 0 with one more marker.
  if (*count == 0xFFFF) return ap_NoMemory(p);
  MarkerT *grown = (MarkerT *)tts_kx_heap_Realloc(ap_Heap(p), *markers, ((size_t)*count + 1) * sizeof(MarkerT));
  if (grown == nullptr) return ap_NoMemory(p);
  *markers = grown;
  // The search starts at `from` and passes markers at an equal position, so the new one goes
  // behind them. With positions 0, 5, 5, 9 and a new 5, searched from 0, it lands at index 3.
  TAMR_U32 at = from < *count ? from : *count;
  while (at < *count && grown[at].curPos <= m.curPos) ++at;
  tts_kx_cstdlib_memmove(grown + at + 1, grown + at, (size_t)(*count - at) * sizeof(MarkerT));
  // The caller's refPos is replaced by that of the marker before it.
  m.refPos = at > 0 ? grown[at - 1].refPos : 0;
  grown[at] = m;
  ++*count;
  return 0;
}

// Opens a gap of n bytes that the caller must fill. With "abcd", at 2 and n 3, the buffer grows to
// 8 bytes and "cd" moves to offset 5 along with its terminator. The old pointer must not be used
// after success.
TAMR_ERROR ap_OpenText(const ActivePrompt *p, char **text, TAMR_U32 at, TAMR_U32 n) {
  const TAMR_U32 len = ap_Len(*text);
  char *grown = (char *)tts_kx_heap_Realloc(ap_Heap(p), *text, (size_t)len + n + 1);
  if (grown == nullptr) return ap_NoMemory(p);
  *text = grown;
  if (at > len) at = len;
  tts_kx_cstdlib_memmove(grown + at + n, grown + at, (size_t)(len - at) + 1);
  return 0;
}

// Cuts n bytes out in place without shrinking the buffer: "abcdef" with at 2 and n 3 becomes
// "abf".
void ap_CloseText(char *text, TAMR_U32 at, TAMR_U32 n) {
  const TAMR_U32 len = ap_Len(text);
  if (at >= len) return;
  if (at + n > len) n = len - at;
  tts_kx_cstdlib_memmove(text + at, text + at + n, (size_t)(len - at - n) + 1);
}

// Takes the string over in either case: the owner's vector keeps it, or it is freed here. After
// false the caller must not touch it.
bool ap_KeepString(const ActivePrompt *p, char *s) {
  domain_mngr *owner = p->pDb->pOwner;
  if (owner->pStrings == nullptr && !tts_kx_vector_ObjOpen(ap_Heap(p), 8, &owner->pStrings, kStringDesc)) {
    // Cleared so that the test below sees the failure and a later call tries to open the vector
    // again.
    owner->pStrings = nullptr;
  }
  if (owner->pStrings == nullptr || !tts_kx_vector_Add(owner->pStrings, &s)) {
    tts_kx_heap_Free(ap_Heap(p), s);
    return false;
  }
  return true;
}

char *ap_PromptId(const ActivePrompt *p) {
  const char *domainName = p->pDb->pDomain != nullptr ? p->pDb->pDomain : "";
  const TAMR_U32 a = ap_Len(domainName), b = ap_Len(p->pName);
  // The three extra bytes hold two colons and the terminator: "nav" and "turn" need 10 for
  // "nav::turn". The caller owns the result.
  char *s = (char *)tts_kx_heap_Alloc(ap_Heap(p), (size_t)a + b + 3);
  if (s == nullptr) {
    ap_NoMemory(p);
    return nullptr;
  }
  tts_kx_cstdlib_memcpy(s, domainName, a);
  s[a] = ':';
  s[a + 1] = ':';
  tts_kx_cstdlib_memcpy(s + a + 2, p->pName, b);
  s[a + 2 + b] = 0;
  return s;
}

void ap_ContextText(TAMR_U32 cond, char cndChar, TAMR_U32 set, int holds, char *out, TAMR_U32 size) {
  if (size == 0) return;
  out[0] = 0;
  TAMR_U32 n = 0;
  // Text that doesn't fit is cut, and the output stays terminated after each piece.
  auto put = [&](const char *s) {
    while (*s != 0 && n + 1 < size) out[n++] = *s++;
    out[n] = 0;
  };
  auto putCond = [&](TAMR_U32 c) {
    put(AP_BOUNDARYCND_STR[c & 7]);
    if (c == 5) {
      // A zero character is shown as a blank, because it would end the string before the closing
      // bracket.
      const char ch[4] = {'(', cndChar != 0 ? cndChar : ' ', ')', 0};
      put(ch);
    }
  };
  putCond(cond);
  put(holds ? " matches (" : " does not match (");
  bool first = true;
  for (TAMR_U32 c = 0; c < 8; ++c) {
    if (!(set & ap_Bit(c))) continue;
    if (!first) put(" ");
    first = false;
    put(AP_BOUNDARYCND_STR[c]);
  }
  put(")");
}

// ---- Records ----

TAMR_U16 ap_FirstRec(const ApLingDb *ld, uint8_t type) {
  // Record id 0 stands for none, so callers can loop with ap_NextRec until it returns 0.
  TAMR_U16 id = 0;
  if (ld->pLd->LD_enquireChild(ld->hDb, type, 1, &id) != 0) return 0;
  return id;
}

TAMR_U16 ap_NextRec(const ApLingDb *ld, TAMR_U16 id) {
  TAMR_U16 next = 0;
  if (ld->pLd->LD_findNextCommonParent(ld->hDb, id, &next) != 0) return 0;
  return next;
}

TAMR_U32 ap_U32(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U32 none) {
  TAMR_U16 set = 0, n = 0;
  TAMR_U32 v = 0;
  // Asking for the field's size first lets an unset field give `none`, just as a failed read does.
  if (ld->pLd->LD_enquireField(ld->hDb, id, field, &set) != 0 || set == 0) return none;
  if (ld->pLd->LD_readField(ld->hDb, id, field, 1, &v, &n) != 0 || n == 0) return none;
  return v;
}

TAMR_U16 ap_U16(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U16 none) {
  TAMR_U16 set = 0, n = 0, v = 0;
  if (ld->pLd->LD_enquireField(ld->hDb, id, field, &set) != 0 || set == 0) return none;
  if (ld->pLd->LD_readField(ld->hDb, id, field, 1, &v, &n) != 0 || n == 0) return none;
  return v;
}

// Returns the pointer the database hands out, not a copy. The length stops at the first zero byte
// or at the field's size, so unterminated text is bounded too.
const char *ap_Text(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U32 *length) {
  TAMR_U16 set = 0, n = 0;
  void *data = nullptr;
  *length = 0;
  if (ld->pLd->LD_enquireField(ld->hDb, id, field, &set) != 0 || set == 0) return nullptr;
  if (ld->pLd->LD_readDirectField(ld->hDb, id, field, &data, &n) != 0 || data == nullptr) return nullptr;
  const char *s = (const char *)data;
  TAMR_U32 len = 0;
  while (len < n && s[len] != 0) ++len;
  *length = len;
  return s;
}

int ap_TextIs(const ApLingDb *ld, TAMR_U16 id, uint8_t field, const char *value) {
  TAMR_U32 n = 0;
  const char *s = ap_Text(ld, id, field, &n);
  // Lengths are compared first, so "ab" doesn't match "abc". An unset field doesn't match even an
  // empty value.
  return s != nullptr && n == ap_Len(value) && tts_kx_cstdlib_memcmp(s, value, n) == 0;
}

TAMR_ERROR ap_SetU16(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U16 v) {
  TAMR_U16 n = 0;
  return ld->pLd->LD_writeField(ld->hDb, id, field, 1, &v, &n);
}

TAMR_ERROR ap_SetU32(const ApLingDb *ld, TAMR_U16 id, uint8_t field, TAMR_U32 v) {
  TAMR_U16 n = 0;
  return ld->pLd->LD_writeField(ld->hDb, id, field, 1, &v, &n);
}

TAMR_ERROR ap_SetText(const ApLingDb *ld, TAMR_U16 id, uint8_t field, const char *v, TAMR_U32 n) {
  // Stored with a terminator, as every writer of text fields does.
  char small[64];
  TAMR_U16 w = 0;
  // Up to 63 bytes fit with a terminator. The copy allows v to be a slice of a longer text, with
  // no zero at v[n].
  if (n < sizeof small) {
    tts_kx_cstdlib_memcpy(small, v, n);
    small[n] = 0;
    return ld->pLd->LD_writeField(ld->hDb, id, field, (TAMR_U16)(n + 1), small, &w);
  }
  // Reads v[n], so for 64 bytes or more the caller must have that byte readable as well.
  if (v[n] == 0) return ld->pLd->LD_writeField(ld->hDb, id, field, (TAMR_U16)(n + 1), v, &w);
  return ld->pLd->LD_writeField(ld->hDb, id, field, (TAMR_U16)n, v, &w);
}

TAMR_ERROR ap_CreateAfter(const ApLingDb *ld, uint8_t type, TAMR_U16 after, TAMR_U16 *id) {
  // An `after` of 0, as ap_FirstRec gives for none, creates a child of record 1. Otherwise `type`
  // is not used.
  if (after != 0) return ld->pLd->LD_createNext(ld->hDb, after, id);
  return ld->pLd->LD_createChild(ld->hDb, type, 1, id);
}
