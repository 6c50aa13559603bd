// The dictionary step of the lookup chain: a key looked up in the G2P
// sub-dictionaries, every entry validated against the word's domain, the
// morpho-syntax and the language, and one WORD_DCT record written per
// accepted entry.
//
// A G2P entry: up to eight fields divided by the separator the lookup
// reports (text after an eighth separator is ignored; a missing field is
// absent, which differs from empty):
//   1 transcription (0x12 divides the main one from a second)
//   2 TN tag   3 domains (tags joined by ',')   4 part of speech
//   5 second class   6 priority   7 MDE mark ("0" or absent: usable with
//   the morpho-syntax)   8 language (three letters, optionally '!' and more)
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

void oneword_loc_SplitEntry(char *buffer, uint8_t separator, OnewordEntry *entry) {
  for (const char *&f : entry->field) f = nullptr;
  char *p = buffer;
  for (TAMR_U32 i = 0; i < ONEWORD_ENTRY_FIELDS; ++i) {
    entry->field[i] = p;
    char *stop = separator != 0 ? tts_kx_cstdlib_strchr(p, separator) : nullptr;
    if (stop == nullptr) return;
    *stop = 0;
    p = stop + 1;
  }
}

TAMR_ERROR oneword_loc_G2PDictLookup(FeOneword *o, const char *key, char ***results, TAMR_U16 *count,
                                     uint8_t *separator) {
  *results = nullptr;
  *count = 0;
  *separator = 0;
  if (o->splitG2P) {
    char name[8] = "g2p";
    tts_kx_auxil_strlcat(name, o->splitSuffix[(unsigned char)key[0]], sizeof name);
    return o->dct->LookupAddonDct(o->hDct, name, key, results, count, separator);
  }
  return o->dct->PartLookupAddonDct(o->hDct, "g2p", key, results, count, separator, (uint8_t)o->partCount);
}

bool oneword_loc_LangMatchesTag(const char *lang, const char *tntag) {
  if (lang[0] == 0) return true;
  const char *at = tts_kx_cstdlib_strstr(tntag, lang);
  return at != nullptr && at[tts_kx_cstdlib_strlen(lang)] == 0;
}

bool oneword_loc_IsEscapeLang(const FeOneword *o, const char *lang, const char *tntag) {
  if (o->escTags == nullptr || tts_kx_WZ_stricmp(lang, o->langCode) != 0) return false;
  const char *at = tts_kx_cstdlib_strstr(o->escTags, tntag);
  return at != nullptr && at[tts_kx_cstdlib_strlen(tntag)] == '|';
}

namespace {

// Domain validation: "name" must be one whole item of the list; any other
// tag only has to occur in it.
bool hlp_DomainOk(const char *domains, const char *tntag) {
  if (domains == nullptr || domains[0] == 0) return true;
  const char *at = tts_kx_cstdlib_strstr(domains, tntag);
  if (!oneword_loc_TagIs(tntag, "name")) return at != nullptr;
  if (at == nullptr) return false;
  const char after = at[4];
  return (at == domains || at[-1] == ',') && (after == ',' || after == 0);
}



// A transcription as stored: through the morpho-syntax mapping when it is
// used (into the work area's second string).
const char *hlp_Mapped(FeOneword *o, MosyntWS *ws, const char *phon, TAMR_U32 useMosynt, TAMR_ERROR *e) {
  *e = 0;
  if (!useMosynt) return phon;
  *e = tts_kx_mosynt_WZPlusMapping(o->mosynt, o->symtab, o->fst, phon, ws->text[1], KX_MOSYNT_WS_STRING);
  return ws->text[1];
}

// The matched span reads as one word: every blank, and every '_' after the
// span's last blank, becomes '-'.
void hlp_JoinSpan(char *text, TAMR_U16 start, TAMR_S32 end) {
  const TAMR_S32 length = (TAMR_S32)tts_kx_cstdlib_strlen(text);
  if (end > length) end = length;
  TAMR_S32 pos = start;
  while (pos < end) {
    TAMR_S32 space = -1, underscore = -1;
    for (TAMR_S32 i = pos; i < end && text[i] != 0; ++i) {
      if (text[i] == ' ') {
        space = i;
        break;
      }
      if (text[i] == '_' && underscore < 0) underscore = i;
    }
    if (space < 0) {
      // No blank is left: the '_' search runs from here.
      if (underscore < 0) return;
      text[underscore] = '-';
      pos = underscore + 1;
      continue;
    }
    text[space] = '-';
    pos = space + 1;
  }
}

}  // namespace

TAMR_ERROR oneword_Lookup(FeOneword *o, MosyntWS *ws, char *text, const char *key, const char *orthography,
                          const char *tntag, const char *inputSpaceTag, TAMR_U16 start, TAMR_U16 anchor,
                          KX_HSAFE hDb, TAMR_S32 *coveredEnd, int tokenLookup, int wordHasLang,
                          TAMR_U32 useMosynt) {
  const char *sysdct = oneword_loc_Param(o, "sysdctlookup");
  if (sysdct != nullptr && tts_kx_cstdlib_strcmp(sysdct, "no") == 0) return 0;
  oneword_loc_Trace(o, "G2P look up %s", key);
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  TAMR_ERROR e = oneword_loc_G2PDictLookup(o, key, &results, &count, &separator);
  if (e != 0) return e;
  const iLingDB *ld = o->ld;
  const size_t orthLen = tts_kx_cstdlib_strlen(orthography);
  const TAMR_S32 end = (TAMR_S32)start + (TAMR_S32)orthLen;
  char *entryText = ws->text[2];
  TAMR_ERROR last = e;
  for (TAMR_U16 i = 0; i < count; ++i) {
    if (results == nullptr || results[i] == nullptr) break;
    tts_kx_auxil_strlcpy(entryText, results[i], KX_MOSYNT_WS_STRING);
    OnewordEntry f;
    oneword_loc_SplitEntry(entryText, separator, &f);
    oneword_loc_Trace(o, "G2P Validating %s", f.field[0]);
    if (!hlp_DomainOk(f.field[2], tntag)) {
      oneword_loc_Trace(o, "G2P Domain validation not OK");
      continue;
    }
    if (useMosynt && f.field[6] != nullptr && tts_kx_cstdlib_strcmp(f.field[6], "0") != 0) {
      oneword_loc_Trace(o, "MDE validation not OK");
      continue;
    }
    char lang[ONEWORD_TAG_NAME_SIZE];
    const bool hasLang = f.field[7] != nullptr;
    bool raise = false;
    if (hasLang) {
      tts_kx_auxil_strlcpy(lang, f.field[7], sizeof lang);
      const bool bang = tts_kx_cstdlib_strchr(lang, '!') != nullptr;
      // The cut belongs to the validation of mixed-language set mode;
      // elsewhere the tag is stored as the entry gives it.
      if (bang && o->mlSet) lang[3 < tts_kx_cstdlib_strlen(lang) ? 3 : tts_kx_cstdlib_strlen(lang)] = 0;
      const bool matches = oneword_loc_LangMatchesTag(lang, tntag);
      const bool escape = oneword_loc_IsEscapeLang(o, lang, tntag);
      raise = o->mlSet && (matches || escape);
      if (o->mlSet) {
        const char *failure = nullptr;
        if (tokenLookup) {
          if (!matches && !escape) failure = "Token lookup: G2P Language %s validation not OK";
        } else if (bang) {
          // Languages marked with '!' pass every lookup of a whole word.
        } else if (wordHasLang) {
          if (!matches && tts_kx_WZ_stricmp(lang, o->langCode) != 0) failure = "G2P Language %s validation not OK";
        } else if (!matches && !escape) {
          failure = "User lang lookup: G2P Language %s validation not OK";
        }
        if (failure != nullptr) {
          oneword_loc_Trace(o, failure, lang);
          continue;
        }
      }
    }
    // Accepted: a record before the anchor, which it becomes.
    *coveredEnd = end;
    TAMR_U16 rec = 0;
    if ((e = ld->LD_createPrev(hDb, anchor, &rec)) != 0) return e;
    anchor = rec;
    TAMR_U32 type = WORD_DCT;
    TAMR_U16 written = 0;
    if ((e = ld->LD_writeField(hDb, rec, LD_W_TYPE, 1, &type, &written)) != 0) return e;
    if ((e = oneword_loc_WriteU16(o, hDb, rec, LD_W_FROMPOS, start)) != 0) return e;
    if ((e = oneword_loc_WriteU16(o, hDb, rec, LD_W_TOPOS, (TAMR_U16)end)) != 0) return e;
    if (inputSpaceTag != nullptr && (e = oneword_loc_WriteString(o, hDb, rec, LD_W_INPUTSPACETAG, inputSpaceTag)) != 0)
      return e;
    // (Offsets taken whole: a shortened text gives a negative shift.)
    const TAMR_S32 from = (TAMR_S32)start + o->textShift;
    hlp_JoinSpan(text, (TAMR_U16)(from > 0 ? from : 0), end + o->textShift);
    char *phon = const_cast<char *>(f.field[0]);
    char *second = tts_kx_cstdlib_strchr(phon, 0x12);
    if (second != nullptr) {
      *second++ = 0;
      const char *stored = hlp_Mapped(o, ws, second, useMosynt, &e);
      if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_MULTIPHON, stored);
      if (e != 0) return e;
    }
    const char *stored = hlp_Mapped(o, ws, phon, useMosynt, &e);
    if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_PHON, stored);
    if (e == 0 && f.field[3] != nullptr) e = oneword_loc_WriteString(o, hDb, rec, LD_W_POS, f.field[3][0] ? f.field[3] : "*");
    if (e == 0 && f.field[4] != nullptr) e = oneword_loc_WriteString(o, hDb, rec, LD_W_CGN, f.field[4][0] ? f.field[4] : "*");
    if (e == 0 && f.field[1] != nullptr) e = oneword_loc_WriteString(o, hDb, rec, LD_W_TNTAG, f.field[1]);
    if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_LNG, hasLang ? lang : "");
    if (e != 0) return e;
    oneword_loc_Trace(o, "Language tag is %s", hasLang ? lang : "");
    TAMR_S32 priority = f.field[5] != nullptr ? tts_kx_cstdlib_atoi(f.field[5]) : 1;
    if (raise) {
      ++priority;
      oneword_loc_Trace(o, "Increasing priority to %d", (int)priority);
    }
    if ((e = oneword_loc_WriteU16(o, hDb, rec, LD_W_PRIORITY, (TAMR_U16)priority)) != 0) return e;
    last = e;
    if (count == 1 && hasLang && lang[0] != 0) o->prevEnglish = lang[0] == 'e' ? 1 : 0;
  }
  return last;
}
