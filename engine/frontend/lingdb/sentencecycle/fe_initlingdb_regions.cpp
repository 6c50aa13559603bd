// The region walk of the linguistic-database filler: the stretches of text
// between SET_TN, SET_LANG and SET_PHON markers, the name of each stretch
// (its text-normalisation type and language, checked and mapped through
// "fecfg"), and the user text-normalisation token that carries it, with
// phonemes converted through the cross-language converter.
#include "frontend/lingdb/sentencecycle/fe_initlingdb_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"

namespace {

constexpr size_t N = FE_INITLINGDB_NAME_SIZE;
// "esctn", "esclang" and the parameter lists are read into this much.
constexpr size_t kListSize = 1024;
// Parameter names "tnpausedur" + name are built for names shorter than this.
constexpr size_t kPauseNameLimit = 245;
const char kSection[] = "\xC2\xA7";  // the section sign: a silent placeholder

// The state of the walk: the stretch in work and what names it.
struct Region {
  char type[N];
  char lang[N];
  char pending[N];  // a language met inside phonemes, for the next stretch
  bool hasPending;
  char *phon;  // heap copy without blanks, or null
  bool inPhon;
  bool lid;  // the language was set by language identification
  TAMR_U32 start;  // text offset
  char name[N];
};

void hlp_Copy(char *dst, const char *src) { tts_kx_auxil_strlcpy(dst, src != nullptr ? src : "", N); }

void hlp_Lower(char *s) {
  for (; *s != 0; ++s) *s = (char)tts_kx_cstdlib_tolower((unsigned char)*s);
}

bool hlp_Eq(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a, b) == 0; }

const char *hlp_Arg(const MarkerT &m) { return m.arg.str != nullptr ? m.arg.str : ""; }

bool hlp_IsBlank(char c) { return c == ' ' || c == '\t'; }

// A text parameter, or null when it does not exist.
const char *hlp_Param(const FeInitlingdb *o, const char *name) {
  const char *value = nullptr;
  if (tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, name, &value) != 0) return nullptr;
  return value != nullptr ? value : "";
}

// "tnpausedur" + `from` copied to "tnpausedur" + `to`.
TAMR_ERROR hlp_CreatePauseDurParam(const FeInitlingdb *o, const char *from, const char *to) {
  if (tts_kx_cstdlib_strlen(from) >= kPauseNameLimit || tts_kx_cstdlib_strlen(to) >= kPauseNameLimit) return 0;
  char source[N] = "tnpausedur", target[N] = "tnpausedur";
  tts_kx_auxil_strlcat(source, from, N);
  tts_kx_auxil_strlcat(target, to, N);
  const char *bytes = nullptr;
  TAMR_U32 length = 0;
  if (tts_kx_paramc_ParamGet(o->rsrc->pParamc, source, &bytes, &length) != 0) return 0;
  char copy[N];
  if (length >= N) length = N - 1;
  if (length != 0 && bytes != nullptr) tts_kx_cstdlib_memcpy(copy, bytes, length);
  copy[length] = 0;
  return tts_kx_paramc_ParamSet(o->rsrc->pParamc, target, copy, length);
}

// A "fecfg" mapping of `name` into `out`, carrying the pause duration over;
// `out` keeps the name when there is none.
TAMR_ERROR hlp_MapName(const FeInitlingdb *o, const char *name, char *out) {
  char value[N];
  bool found = false;
  TAMR_ERROR e = fe_initlingdb_loc_Fecfg(o, name, value, sizeof value, &found);
  if (e != 0) return e;
  if (!found) {
    if (out != name) hlp_Copy(out, name);
    return 0;
  }
  e = hlp_CreatePauseDurParam(o, name, value);
  hlp_Copy(out, value);
  return e;
}

// ---- text-normalisation types ---------------------------------------------------------

// The first occurrence of `name` in the '|'-separated list is followed by
// the end of the list or by '|'.
bool hlp_InTypeList(const char *list, const char *name) {
  const char *at = tts_kx_cstdlib_strstr(list, name);
  if (at == nullptr) return false;
  const char next = at[tts_kx_cstdlib_strlen(name)];
  return next == 0 || next == '|';
}

// Exempt from the unsupported-type messages: a whole item of
// "domainmngrtntypes", or "extraesctn".
bool hlp_Exempt(const FeInitlingdb *o, const char *name) {
  const size_t n = tts_kx_cstdlib_strlen(name);
  const char *domains = hlp_Param(o, "domainmngrtntypes");
  if (domains != nullptr && n != 0) {
    const char *at = tts_kx_cstdlib_strstr(domains, name);
    if (at != nullptr && (at == domains || at[-1] == '|') && (at[n] == 0 || at[n] == '|')) return true;
  }
  const char *extra = hlp_Param(o, "extraesctn");
  return extra != nullptr && hlp_Eq(extra, name);
}

// Checks `name` against the language's supported types ("esctn"); a type
// with variants after ':' falls back to its base. A type that is not
// supported becomes "normal" (`languageNormal`) or empty.
TAMR_ERROR hlp_SupportedType(const FeInitlingdb *o, char *name, bool languageNormal) {
  if (hlp_Eq(name, "internal-tamrek-system-norm")) return 0;
  char given[N];
  hlp_Copy(given, name);
  char list[kListSize];
  bool found = false;
  TAMR_ERROR e = fe_initlingdb_loc_Fecfg(o, "esctn", list, sizeof list, &found);
  if (e != 0) return e;
  bool passes = false;
  if (found) {
    for (bool cut = false;;) {
      if (hlp_InTypeList(list, name)) {
        passes = true;
        if (cut && !hlp_Exempt(o, given))
          fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_BASE_TN, "%s%s%s%s", "OriginalTNType", given,
                                   "BaseTNType", name);
        break;
      }
      char *colon = tts_kx_cstdlib_strrchr(name, ':');
      if (colon == nullptr) break;
      *colon = 0;
      cut = true;
    }
  } else {
    static constexpr const char *kDefault[] = {"normal", "sms", "address", "spell", "NOR", "SMS", "ADR"};
    for (const char *t : kDefault) passes = passes || hlp_Eq(name, t);
  }
  if (passes) return 0;
  if (!hlp_Exempt(o, given)) fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_UNSUPPORTED_TN, "%s%s", "TNType", given);
  hlp_Copy(name, languageNormal ? "normal" : "");
  return 0;
}

// The name of a stretch from its type and language.
TAMR_ERROR hlp_ComposeName(const FeInitlingdb *o, Region *r) {
  char name[N];
  TAMR_ERROR e = 0;
  const bool typeNormal = hlp_Eq(r->type, "normal"), languageNormal = hlp_Eq(r->lang, "normal");
  r->lid = false;
  if (typeNormal && languageNormal) {
    hlp_Copy(name, "normal");
  } else {
    name[0] = 0;
    if (!typeNormal) {
      hlp_Copy(name, r->type);
      hlp_Lower(name);
      if (o->mapTypes != 0 && !hlp_Eq(name, "normal")) {
        char mapped[N];
        bool found = false;
        e = fe_initlingdb_loc_Fecfg(o, name, mapped, sizeof mapped, &found);
        if (found) hlp_Copy(name, mapped);
      }
      if (e == 0) e = hlp_SupportedType(o, name, languageNormal);
      if (e != 0) return e;
    }
    bool joined = false;
    if (!languageNormal && name[0] != 0 && !hlp_Eq(name, "normal")) {
      tts_kx_auxil_strlcat(name, "_", N);
      joined = true;
    }
    if (!languageNormal && !hlp_Eq(name, "normal")) {
      char lang[N];
      hlp_Copy(lang, r->lang);
      if (tts_kx_cstdlib_strlen(lang) == 7 && tts_kx_cstdlib_strstr(lang, "_lid") != nullptr) {
        lang[3] = 0;
        r->lid = true;
      }
      char list[kListSize];
      bool found = false;
      if (tts_kx_cstdlib_strlen(lang) == 3) {
        hlp_Lower(lang);
        e = fe_initlingdb_loc_Fecfg(o, "esclang", list, sizeof list, &found);
        if (e != 0) return e;
      }
      if (found && tts_kx_cstdlib_strstr(list, lang) != nullptr) {
        tts_kx_auxil_strlcat(name, lang, N);
      } else if (hlp_Eq(lang, "latin")) {
        tts_kx_auxil_strlcat(name, lang, N);
      } else {
        if (joined) name[tts_kx_cstdlib_strlen(name) - 1] = 0;
        if (name[0] == 0) hlp_Copy(name, "normal");
      }
    }
  }
  return hlp_MapName(o, name, r->name);
}

// ---- user tokens ----------------------------------------------------------------------

TAMR_ERROR hlp_Read(const InitSentence *s, TAMR_U16 id, uint8_t field, void *value) {
  TAMR_U16 n = 0;
  TAMR_ERROR e = s->o->ld->LD_readField(s->hDb, id, field, 1, value, &n);
  if (e != 0) fe_initlingdb_loc_Public(s->o, KX_FE_INITLINGDB_MSG_READ);
  return e;
}

TAMR_ERROR hlp_Write(const InitSentence *s, TAMR_U16 id, uint8_t field, TAMR_U16 count, const void *data) {
  TAMR_U16 n = 0;
  TAMR_ERROR e = s->o->ld->LD_writeField(s->hDb, id, field, count, data, &n);
  if (e != 0) fe_initlingdb_loc_Public(s->o, KX_FE_INITLINGDB_MSG_WRITE);
  return e;
}

TAMR_ERROR hlp_WriteText(const InitSentence *s, TAMR_U16 id, uint8_t field, const char *text) {
  return hlp_Write(s, id, field, (TAMR_U16)(tts_kx_cstdlib_strlen(text) + 1), text);
}

TAMR_ERROR hlp_WritePos(const InitSentence *s, TAMR_U16 id, uint8_t field, TAMR_U32 pos) {
  const TAMR_U16 v = (TAMR_U16)pos;
  return hlp_Write(s, id, field, 1, &v);
}

TAMR_U32 hlp_TextLength(const InitSentence *s) { return s->count - 1; }

// Takes the bytes [a, b) out of the sentence text and moves the tokens and
// markers after them back; tokens that lay wholly inside go.
TAMR_ERROR hlp_RemoveBytes(InitSentence *s, TAMR_U32 a, TAMR_U32 b) {
  const TAMR_U32 k = b - a;
  tts_kx_cstdlib_memmove(s->text + a, s->text + b, s->count - b);
  s->count -= k;
  auto shift = [a, b, k](TAMR_U32 pos) { return pos >= b ? pos - k : pos > a ? a : pos; };
  const iLingDB *ld = s->o->ld;
  TAMR_U16 id = 0;
  TAMR_ERROR e = ld->LD_findChild(s->hDb, LD_TOKEN_REC, s->sentence, &id);
  while (e == 0 && id != 0) {
    TAMR_U16 next = 0;
    e = ld->LD_nextInSent(s->hDb, id, &next);
    TAMR_U16 from = 0, to = 0;
    if (e == 0) e = hlp_Read(s, id, LD_T_FROMPOS, &from);
    if (e == 0) e = hlp_Read(s, id, LD_T_TOPOS, &to);
    if (e != 0) return e;
    if (from >= a && to <= b) {
      e = ld->LD_deleteRec(s->hDb, id);
    } else {
      if (shift(from) != from) e = hlp_WritePos(s, id, LD_T_FROMPOS, shift(from));
      if (e == 0 && shift(to) != to) e = hlp_WritePos(s, id, LD_T_TOPOS, shift(to));
    }
    id = next;
  }
  for (TAMR_U32 i = 0; e == 0 && i < s->markerCount; ++i) {
    MarkerT &m = s->markers[i];
    if (m.curPos < s->base) continue;
    m.curPos = s->base + shift(m.curPos - s->base);
  }
  return e;
}

// A stretch whose phonemes cannot be used is read as its text: a text that
// begins with the section sign is silent; otherwise every section sign is
// removed with the blanks before it.
TAMR_ERROR hlp_ReadAsText(InitSentence *s, TAMR_U16 token, TAMR_U32 from, TAMR_U32 *end) {
  if (from + 2 <= hlp_TextLength(s) && tts_kx_cstdlib_memcmp(s->text + from, kSection, 2) == 0)
    return hlp_WriteText(s, token, LD_T_NORM, "");
  bool removed = false;
  TAMR_ERROR e = 0;
  for (TAMR_U32 p = from; e == 0 && p + 2 <= *end;) {
    if (tts_kx_cstdlib_memcmp(s->text + p, kSection, 2) != 0) {
      ++p;
      continue;
    }
    TAMR_U32 a = p;
    while (a > from && hlp_IsBlank(s->text[a - 1])) --a;
    e = hlp_RemoveBytes(s, a, p + 2);
    *end -= p + 2 - a;
    p = a;
    removed = true;
  }
  if (e == 0 && removed) e = hlp_Write(s, s->sentence, LD_SE_TEXT, (TAMR_U16)s->count, s->text);
  if (e == 0) e = hlp_WriteText(s, token, LD_T_TNTAG, "normal");
  return e;
}

bool hlp_Usable(TAMR_ERROR e) { return e == 0 || e == KX_CLM_WARN_SOURCE_CLEANED || e == KX_CLM_WARN_RESULT_CLEANED; }

// Whether the phonemes of `lang` are converted, or only checked.
bool hlp_ConversionAllowed(const FeInitlingdb *o, const char *lang) {
  const char *clm = hlp_Param(o, "clm");
  if (clm != nullptr && !hlp_Eq(clm, "yes")) return false;
  char key[8] = "clm";
  tts_kx_auxil_strlcat(key, lang, sizeof key);
  const char *perLanguage = hlp_Param(o, key);
  if (perLanguage != nullptr) return hlp_Eq(perLanguage, "yes");
  const char *none = hlp_Param(o, "noclmset");
  return none == nullptr || tts_kx_cstdlib_strstr(none, lang) == nullptr;
}

// Phonemes of another language: converted into the voice's phonemes, or
// kept with their language when they only pass the check; otherwise the
// stretch is read as text.
TAMR_ERROR hlp_Phonemes(InitSentence *s, TAMR_U16 token, TAMR_U32 from, TAMR_U32 *end, const char *phon,
                        const char *lang) {
  const FeInitlingdb *o = s->o;
  const size_t len = tts_kx_cstdlib_strlen(phon);
  const bool allowed = hlp_ConversionAllowed(o, lang);
  const size_t size = 4 * len + 4;
  KxHeap *heap = o->rsrc->pHeap;
  char *buffer = static_cast<char *>(tts_kx_heap_Alloc(heap, size));
  if (buffer == nullptr) {
    fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_NO_BUFFER);
    return KX_FE_INITLINGDB_ERR_NO_MEMORY;
  }
  TAMR_ERROR e = KX_CLM_ERR_NOT_LOADED;
  if (o->clmData != nullptr && o->clmSize != 0) {
    char upper[4];
    for (int i = 0; i < 4; ++i) upper[i] = (char)tts_kx_cstdlib_toupper((unsigned char)lang[i]);
    buffer[0] = 0;
    e = o->clm->pfConvertTranscription(o->hClm, upper, phon, (TAMR_U32)len + 1, buffer,
                                       allowed ? (TAMR_U32)size : 0);
  }
  TAMR_ERROR r = 0;
  if (hlp_Usable(e) && allowed) {
    r = hlp_WriteText(s, token, LD_T_NORM, buffer);
  } else if (hlp_Usable(e)) {
    r = hlp_WriteText(s, token, LD_T_LANGMAP, lang);
    if (r == 0) r = hlp_WriteText(s, token, LD_T_NORM, phon);
  } else if (e == KX_CLM_ERR_NO_MEMORY) {
    // Running out of memory is no reason to read phonemes as text.
    r = e;
  } else {
    r = hlp_ReadAsText(s, token, from, end);
  }
  tts_kx_heap_Free(heap, buffer);
  return r;
}

// "_#_" in phonemes stands for "#".
void hlp_Hashes(char *phon) {
  char *w = phon;
  for (const char *p = phon; *p != 0;) {
    if (p[0] == '_' && p[1] == '#' && p[2] == '_') {
      *w++ = '#';
      p += 3;
    } else {
      *w++ = *p++;
    }
  }
  *w = 0;
}

// The user token of the stretch [start, end): created after the first
// token of the stretch that is no blank. *end moves back when text is
// removed.
TAMR_ERROR hlp_InsertUserTNToken(InitSentence *s, Region *r, TAMR_U32 start, TAMR_U32 *end) {
  const FeInitlingdb *o = s->o;
  const iLingDB *ld = o->ld;
  char lang[4] = "";
  if (tts_kx_cstdlib_strlen(r->lang) == 3) {
    tts_kx_auxil_strlcpy(lang, r->lang, sizeof lang);
    hlp_Lower(lang);
  }
  const TAMR_U16 walkStart = s->cursor;
  TAMR_U16 id = walkStart, found = 0;
  TAMR_U16 from = 0;
  bool stopped = false, readAny = false;
  TAMR_U16 lastFrom = 0;
  TAMR_ERROR e = 0;
  while (e == 0 && id != 0) {
    TAMR_U32 type = 0;
    e = hlp_Read(s, id, LD_T_FROMPOS, &from);
    if (e == 0) e = hlp_Read(s, id, LD_T_TYPE, &type);
    if (e != 0) return e;
    lastFrom = from;
    readAny = true;
    if (from >= *end && from >= start) {
      stopped = true;
      break;
    }
    if (from >= start && type != TOKEN_WSPACE) {
      found = id;
      break;
    }
    e = ld->LD_nextInSent(s->hDb, id, &id);
  }
  if (e != 0) return e;
  const TAMR_U32 userType = TOKEN_USER_TN;
  TAMR_U16 token = 0;
  if (found == 0) {
    // Nothing but blanks from the start on: the token stands for the stretch.
    if (stopped || !readAny || lastFrom != start) return 0;
    e = ld->LD_createNext(s->hDb, walkStart, &token);
    if (e != 0) fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_WRITE);
    if (e == 0) e = hlp_Write(s, token, LD_T_TYPE, 1, &userType);
    if (e == 0) e = hlp_WritePos(s, token, LD_T_FROMPOS, start);
    if (e == 0) e = hlp_WritePos(s, token, LD_T_TOPOS, *end);
    if (e == 0) e = hlp_WriteText(s, token, LD_T_TNTAG, r->name);
    return e;
  }
  e = ld->LD_createNext(s->hDb, found, &token);
  if (e != 0) {
    fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_WRITE);
    return e;
  }
  s->cursor = token;
  e = hlp_Write(s, token, LD_T_TYPE, 1, &userType);
  if (e != 0) return e;
  fe_initlingdb_loc_Trace(o, "Creating token %u %u in lingdb", (unsigned)from, (unsigned)*end);
  e = hlp_WritePos(s, token, LD_T_FROMPOS, from);
  if (e == 0) e = hlp_WritePos(s, token, LD_T_TOPOS, *end);
  if (e == 0) e = hlp_WriteText(s, token, LD_T_TNTAG, r->name);
  if (e == 0 && r->lid) e = hlp_WriteText(s, token, LD_T_LANGMAP, "lid");
  if (e != 0 || r->phon == nullptr) return e;
  hlp_Hashes(r->phon);
  if (lang[0] == 0) return hlp_WriteText(s, token, LD_T_NORM, r->phon);
  // Removed text moves the token's end back with the other tokens.
  return hlp_Phonemes(s, token, from, end, r->phon, lang);
}

// ---- the walk -------------------------------------------------------------------------

void hlp_DropPhonemes(const FeInitlingdb *o, Region *r) {
  tts_kx_heap_Free(o->rsrc->pHeap, r->phon);
  r->phon = nullptr;
}

// The phonemes of a SET_PHON marker without blanks.
TAMR_ERROR hlp_TakePhonemes(const FeInitlingdb *o, Region *r, const char *text) {
  hlp_DropPhonemes(o, r);
  const size_t n = tts_kx_cstdlib_strlen(text);
  r->phon = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, n + 1));
  if (r->phon == nullptr) {
    fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_NO_MEMORY);
    return KX_FE_INITLINGDB_ERR_NO_MEMORY;
  }
  char *w = r->phon;
  for (const char *p = text; *p != 0; ++p)
    if (!hlp_IsBlank(*p)) *w++ = *p;
  *w = 0;
  return 0;
}

bool hlp_IsRegionMarker(TAMR_U32 type) {
  return type == MARKER_SET_TN || type == MARKER_SET_LANG || type == MARKER_SET_PHON;
}

// The text offset of a marker, inside the text.
TAMR_U32 hlp_Offset(const InitSentence *s, const MarkerT &m) {
  if (m.curPos < s->base) return 0;
  const TAMR_U32 off = m.curPos - s->base;
  return off < hlp_TextLength(s) ? off : hlp_TextLength(s);
}

TAMR_ERROR hlp_Walk(InitSentence *s, Region *r) {
  const FeInitlingdb *o = s->o;
  for (TAMR_U32 i = 0; i < s->markerCount; ++i) {
    MarkerT &m = s->markers[i];
    if (!hlp_IsRegionMarker(m.type)) continue;
    // The markers after it at its position, up to the next SET_PHON.
    TAMR_U32 groupEnd = i + 1;
    const MarkerT *groupLang = nullptr, *groupTn = nullptr;
    for (; groupEnd < s->markerCount; ++groupEnd) {
      const MarkerT &g = s->markers[groupEnd];
      if (g.curPos != m.curPos || g.type == MARKER_SET_PHON) break;
      if (g.type == MARKER_SET_LANG) groupLang = &g;
      if (g.type == MARKER_SET_TN) groupTn = &g;
    }
    if (m.type == MARKER_SET_LANG && r->inPhon && groupTn == nullptr) {
      hlp_Copy(r->pending, hlp_Arg(m));
      r->hasPending = true;
      continue;
    }
    TAMR_U32 off = hlp_Offset(s, m);
    if (m.curPos != s->base) {
      while (off < hlp_TextLength(s) && (s->text[off] == '_' || hlp_IsBlank(s->text[off]))) ++off;
      m.curPos = s->base + off;
      if (off != r->start) {
        TAMR_U32 end = off;
        fe_initlingdb_loc_Trace(o, "Creating USER TN %s token at pos  %u,%u in lingdb", r->name,
                                (unsigned)r->start, (unsigned)end);
        TAMR_ERROR e = hlp_InsertUserTNToken(s, r, r->start, &end);
        if (e != 0) return e;
        off = hlp_Offset(s, m);
      }
    }
    if (m.type != MARKER_SET_PHON && r->hasPending) {
      hlp_Copy(r->lang, r->pending);
      r->hasPending = false;
    }
    if (m.type == MARKER_SET_TN) hlp_Copy(r->type, hlp_Arg(m));
    if (m.type == MARKER_SET_LANG) hlp_Copy(r->lang, hlp_Arg(m));
    if (groupLang != nullptr) hlp_Copy(r->lang, hlp_Arg(*groupLang));
    if (groupTn != nullptr) hlp_Copy(r->type, hlp_Arg(*groupTn));
    if (m.type == MARKER_SET_PHON) {
      TAMR_ERROR e = hlp_TakePhonemes(o, r, hlp_Arg(m));
      if (e != 0) return e;
      r->inPhon = true;
      r->lid = false;
      hlp_Copy(r->name, "phon");
    } else {
      TAMR_ERROR e = hlp_ComposeName(o, r);
      if (e != 0) return e;
      r->inPhon = false;
      r->hasPending = false;
      hlp_DropPhonemes(o, r);
    }
    r->start = off;
    i = groupEnd - 1;
  }
  return 0;
}

}  // namespace

TAMR_ERROR fe_initlingdb_loc_Fecfg(const FeInitlingdb *o, const char *key, char *value, size_t size, bool *found) {
  *found = false;
  if (size != 0) value[0] = 0;
  char **results = nullptr;
  TAMR_U16 selector = 0xFFFF;
  uint8_t separator = 0;
  TAMR_ERROR e = o->dct->LookupUtf(o->hDct, "fecfg", key, &results, &selector, &separator);
  if (e != 0 || selector == 0 || results == nullptr || results[0] == nullptr || size == 0) return e;
  const char *first = results[0];
  size_t n = 0;
  while (first[n] != 0 && (separator == 0 || (uint8_t)first[n] != separator)) ++n;
  if (n > size - 1) n = size - 1;
  tts_kx_cstdlib_memcpy(value, first, n);
  value[n] = 0;
  *found = true;
  return 0;
}

TAMR_ERROR fe_initlingdb_loc_Regions(InitSentence *s) {
  const FeInitlingdb *o = s->o;
  Region r{};
  hlp_Copy(r.type, "normal");
  hlp_Copy(r.lang, "normal");
  TAMR_ERROR e = hlp_MapName(o, "normal", r.name);
  if (e == 0) e = hlp_Walk(s, &r);
  if (e == 0) {
    fe_initlingdb_loc_Trace(o, "Creating USER TN %s token in lingdb", r.name);
    TAMR_U32 end = hlp_TextLength(s);
    e = hlp_InsertUserTNToken(s, &r, r.start, &end);
  }
  hlp_DropPhonemes(o, &r);
  return e;
}
