// The per-word language choice of the one-word component: whether a word
// that rule modules and trees transcribe reads as English or in the native
// language, from its letters, the trigram lists "lidlng" and "lidenx" of
// the system dictionary and the decision for the word before it.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/cstdlib.h"

namespace {

// 1 when some three-byte window of the word is a key of the sub-dictionary.
TAMR_ERROR lid_loc_Trigram(const FeOneword *o, const char *dictionary, const char *word, bool *found) {
  *found = false;
  const size_t n = tts_kx_cstdlib_strlen(word);
  for (size_t i = 0; i + 3 <= n && !*found; ++i) {
    const char trigram[4] = {word[i], word[i + 1], word[i + 2], 0};
    char **results = nullptr;
    TAMR_U16 count = 0;
    uint8_t separator = 0;
    const TAMR_ERROR e = o->dct->LookupUtf(o->hDct, dictionary, trigram, &results, &count, &separator);
    if (e != 0) return e;
    *found = count > 0;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_oneword_Lid(FeOneword *o, TAMR_U32 *isEnglish) {
  *isEnglish = 0;
  const char *word = o->currentWord != nullptr ? o->currentWord : "";
  for (const char *c = word; *c != 0; ++c) {
    const unsigned char b = (unsigned char)*c;
    if (b > 'z') {
      oneword_loc_Trace(o, "LID found diacritic");
      o->prevEnglish = 0;
      return 0;
    }
    if (tts_kx_cstdlib_strchr(o->enxChars, *c) != nullptr) {
      oneword_loc_Trace(o, "LID found ENX character");
      o->prevEnglish = 1;
      *isEnglish = 1;
      return 0;
    }
  }
  bool found = false;
  TAMR_ERROR e = lid_loc_Trigram(o, "lidlng", word, &found);
  if (e != 0) return e;
  if (found) {
    oneword_loc_Trace(o, "LID found LNG trigram");
    o->prevEnglish = 0;
    return 0;
  }
  if (o->prevEnglish) {
    oneword_loc_Trace(o, "LID found ENX context");
    *isEnglish = 1;
    return 0;
  }
  if ((e = lid_loc_Trigram(o, "lidenx", word, &found)) != 0) return e;
  if (found) {
    oneword_loc_Trace(o, "LID found ENX trigram");
    o->prevEnglish = 1;
    *isEnglish = 1;
    return 0;
  }
  oneword_loc_Trace(o, "LID default to LNG");
  return 0;
}
