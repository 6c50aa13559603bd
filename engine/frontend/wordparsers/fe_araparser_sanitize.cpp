// Spacing of an Arabic sentence before tagging: runs of spaces cut to one,
// spaced-out punctuation separated from the word it is written against
// (each separation splits the word's WORD marker), one final space.
// Spelled stretches are left as they are. Marker positions follow every
// change of the text.
#include "frontend/wordparsers/fe_araparser.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"

namespace {

TAMR_U32 hlp_Rel(const AraSentence *s, TAMR_U32 i) {
  return s->mk[i].curPos >= s->mk[0].curPos ? s->mk[i].curPos - s->mk[0].curPos : 0;
}

bool hlp_MarkerAt(const AraSentence *s, TAMR_U32 type, TAMR_U32 pos, TAMR_U32 *index = nullptr) {
  for (TAMR_U32 i = 1; i < s->nMk; ++i)
    if (s->mk[i].type == type && hlp_Rel(s, i) == pos) {
      if (index != nullptr) *index = i;
      return true;
    }
  return false;
}

bool hlp_IsSpell(const MarkerT &m) {
  const char *a = m.arg.str;
  if (m.type != MARKER_SET_TN || a == nullptr) return false;
  const char *w = "spell";
  for (TAMR_U32 i = 0; i < 5; ++i)
    if (tts_kx_cstdlib_tolower((uint8_t)a[i]) != w[i]) return false;
  return a[5] == 0;
}

// Where a spelled stretch starting at the cursor ends, or the cursor.
TAMR_U32 hlp_SpellEnd(const AraSentence *s, TAMR_U32 pos) {
  for (TAMR_U32 i = 1; i < s->nMk; ++i) {
    const TAMR_U32 rel = hlp_Rel(s, i);
    if (!hlp_IsSpell(s->mk[i]) || (rel != pos && rel != pos + 1)) continue;
    for (TAMR_U32 j = i + 1; j < s->nMk; ++j)
      if (s->mk[j].type == MARKER_SET_TN) {
        const TAMR_U32 to = hlp_Rel(s, j);
        return to > pos ? (to < s->len ? to : s->len) : pos + 1;
      }
    return s->len;
  }
  return pos;
}

bool hlp_PhonAtOrBefore(const AraSentence *s, TAMR_U32 pos) {
  for (TAMR_U32 i = 1; i < s->nMk; ++i)
    if (s->mk[i].type == MARKER_SET_PHON && hlp_Rel(s, i) <= pos) return true;
  return false;
}

// Removes bytes [from, to); markers inside move to `from`, later ones back.
void hlp_Cut(AraSentence *s, TAMR_U32 from, TAMR_U32 to) {
  const TAMR_U32 n = to - from;
  tts_kx_cstdlib_memmove(s->text + from, s->text + to, (size_t)(s->len - to) + 1);
  s->len -= n;
  for (TAMR_U32 i = 1; i < s->nMk; ++i) {
    const TAMR_U32 rel = hlp_Rel(s, i);
    if (rel >= to)
      s->mk[i].curPos -= n;
    else if (rel > from)
      s->mk[i].curPos -= rel - from;
  }
  s->mk[0].curLen = s->mk[0].curLen > n ? s->mk[0].curLen - n : 0;
}

TAMR_ERROR hlp_Room(FeAraParser *c, AraSentence *s, TAMR_U32 extra) {
  if ((uint64_t)s->len + extra <= s->cap) return 0;
  const TAMR_U32 cap = s->cap + (extra > 32 ? extra : 32);
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(c->rsrc->pHeap, s->text, (size_t)cap + 1));
  if (grown == nullptr) {
    tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeAraParser, KX_ARAPARSER_MSG_NO_MEMORY, nullptr);
    return KX_ARAPARSER_ERR_NO_MEMORY;
  }
  s->text = grown;
  s->cap = cap;
  return 0;
}

// A space at `at`; the word there is split so that what follows the space
// is a word of its own.
TAMR_ERROR hlp_InsertSpace(FeAraParser *c, AraSentence *s, TAMR_U32 at) {
  TAMR_ERROR e = hlp_Room(c, s, 1);
  if (e != 0) return e;
  for (TAMR_U32 i = 1; i < s->nMk; ++i)
    if (hlp_Rel(s, i) >= at) ++s->mk[i].curPos;
  TAMR_U32 index = 0;
  if ((e = tts_kx_posparserInsertWordMarker(c->parser, &s->mk, &s->nMk, at, 1, s->text, &index)) != 0)
    return e;
  tts_kx_cstdlib_memmove(s->text + at + 1, s->text + at, (size_t)(s->len - at) + 1);
  s->text[at] = ' ';
  ++s->len;
  ++s->mk[0].curLen;
  return 0;
}

bool hlp_EndsWithPlaceholder(const char *t, TAMR_U32 n) {
  return n >= 2 && (uint8_t)t[n - 2] == 0xC2 && (uint8_t)t[n - 1] == 0xA7;
}

}  // namespace

TAMR_ERROR tts_kx_araparser_Sanitize(FeAraParser *c, AraSentence *s) {
  const PosParser *p = c->parser;
  if (s->nMk == 0 || s->len == 0) return 0;
  // Every insertion adds a space next to a punctuation character that had
  // none, so a sentence gains at most two per byte it came with.
  TAMR_U32 budget = 2 * s->len + 2;
  TAMR_U32 pos = 0;
  while (pos < s->len) {
    const TAMR_U32 spelled = hlp_SpellEnd(s, pos);
    if (spelled != pos) {
      pos = spelled;
      continue;
    }
    const uint8_t ch = (uint8_t)s->text[pos];
    if (ch == ' ' && pos + 1 < s->len && s->text[pos + 1] == ' ' && !hlp_MarkerAt(s, MARKER_SET_TN, pos) &&
        !hlp_MarkerAt(s, MARKER_SET_TN, pos + 1)) {
      TAMR_U32 end = pos + 1;
      while (end < s->len && s->text[end] == ' ') ++end;
      hlp_Cut(s, pos + 1, end);
      continue;
    }
    if (budget != 0 && tts_kx_isPunc(p, ch) != 0) {
      const bool sms = tts_kx_inSMSMode(pos, s->mk, s->nMk) != 0;
      const bool last = pos + 1 == s->len;
      bool before = false, after = false;
      if (pos != 0 && s->text[pos - 1] != ' ' && !hlp_PhonAtOrBefore(s, pos) &&
          (last || s->text[pos + 1] == ' ')) {
        const uint8_t prev = (uint8_t)s->text[pos - 1];
        before = tts_kx_isDigit(prev) == 0 && !hlp_EndsWithPlaceholder(s->text, pos) &&
                 !(sms && tts_kx_isSMSPunc(p, prev) != 0);
      }
      if (!before && (pos == 0 || s->text[pos - 1] == ' ') && !last) {
        const uint8_t next = (uint8_t)s->text[pos + 1];
        after = next != ' ' && tts_kx_isDigit(next) == 0 && !(sms && tts_kx_isSMSPunc(p, next) != 0);
      }
      if (before || after) {
        const TAMR_ERROR e = hlp_InsertSpace(c, s, before ? pos : pos + 1);
        if (e != 0) return e;
        --budget;
        pos = pos < 2 ? 0 : pos - 1;
        continue;
      }
    }
    ++pos;
  }
  if (s->text[s->len - 1] != ' ' && !(s->len >= 3 && tts_kx_isPunc(p, (uint8_t)s->text[s->len - 1]) != 0 &&
                                      hlp_EndsWithPlaceholder(s->text, s->len - 1))) {
    const TAMR_ERROR e = hlp_Room(c, s, 1);
    if (e != 0) return e;
    s->text[s->len++] = ' ';
    s->text[s->len] = 0;
    ++s->mk[0].curLen;
  }
  TAMR_U32 end = s->len;
  while (end > 1 && s->text[end - 1] == ' ' && s->text[end - 2] == ' ') --end;
  if (end < s->len) hlp_Cut(s, end, s->len);
  return 0;
}
