// The per-word language choice of the one-word component: whether a word
// that rule modules and trees transcribe reads as English or in the native
// language, from its letters, the trigram lists "lidlng" and "lidenx" of
// the system dictionary and the decision for the word before it.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/cstdlib.h"

namespace {

// Whether a window of the word is a key of the sub-dictionary: for every
// position the byte before it ("_" at the start), the byte, and the byte
// after it ("_" at the end).
TAMR_ERROR lid_loc_Trigram(const FeOneword *o, const char *dictionary, const char *word, TAMR_U16 n, bool *found) {
  *found = false;
  for (TAMR_U16 i = 0; i < n && !*found; ++i) {
    const char trigram[4] = {i == 0 ? '_' : word[i - 1], word[i], i + 1 == n ? '_' : word[i + 1], 0};
    char **results = nullptr;
    TAMR_U16 count = 0;
    uint8_t separator = 0;
    const TAMR_ERROR e = o->dct->LookupUtf(o->hDct, dictionary, trigram, &results, &count, &separator);
    if (e != 0) return e;
    *found = count > 0;
  }
  return 0;
}

// Byte length of the UTF-8 character that `lead` starts.
int lid_loc_CharLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

TAMR_ERROR tts_kx_oneword_Lid(FeOneword *o, TAMR_U32 *isEnglish) {
  const char *word = o->currentWord != nullptr ? o->currentWord : "";
  const TAMR_U16 n = (TAMR_U16)tts_kx_cstdlib_strlen(word);
  if (n == 0) {
    *isEnglish = o->prevEnglish != 0 ? 1 : 0;
    oneword_loc_Trace(o, *isEnglish != 0 ? "LID found ENX context" : "LID default to LNG");
    return 0;
  }
  for (TAMR_U16 i = 0; i < n; ++i) {
    const unsigned char b = (unsigned char)word[i];
    if (b > 'z') {
      oneword_loc_Trace(o, "LID found diacritic");
      o->prevEnglish = 0;
      *isEnglish = 0;
      return 0;
    }
    if (tts_kx_cstdlib_strchr(o->enxChars, word[i]) != nullptr) {
      oneword_loc_Trace(o, "LID found ENX character");
      o->prevEnglish = 1;
      *isEnglish = 1;
      return 0;
    }
  }
  bool found = false;
  TAMR_ERROR e = lid_loc_Trigram(o, "lidlng", word, n, &found);
  if (e != 0) return e;
  if (found) {
    oneword_loc_Trace(o, "LID found LNG trigram");
    o->prevEnglish = 0;
    *isEnglish = 0;
    return 0;
  }
  if (o->prevEnglish) {
    oneword_loc_Trace(o, "LID found ENX context");
    *isEnglish = 1;
    return 0;
  }
  if ((e = lid_loc_Trigram(o, "lidenx", word, n, &found)) != 0) return e;
  if (found) {
    oneword_loc_Trace(o, "LID found ENX trigram");
    o->prevEnglish = 1;
    *isEnglish = 1;
    return 0;
  }
  oneword_loc_Trace(o, "LID default to LNG");
  *isEnglish = 0;
  return 0;
}

int tts_kx_BSCompareUtf8ChineseChar(const char *a, const char *b) {
  const int la = lid_loc_CharLength((unsigned char)a[0]), lb = lid_loc_CharLength((unsigned char)b[0]);
  if (la != lb) return la - lb;
  for (int i = 0; i < la; ++i) {
    const int d = (int)(unsigned char)a[i] - (int)(unsigned char)b[i];
    if (d != 0) return d;
    if (a[i] == 0) break;
  }
  return 0;
}
