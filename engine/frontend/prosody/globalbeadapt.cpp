// Layer plan, clean-up of the grammar's layer 0 and the write-back of its
// tokens; see globalbeadapt.h.
#include "frontend/prosody/globalbeadapt.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

const ModInfo tts_kx_modInfoGlobalBeAdapt = {"GLOBALBEADAPT", "5.0", KX_MOD_GLOBALBEADAPT};

void tts_kx_globalbeadapt_SetLayerPlan(GlobalBeAdaptObject *o, bool prmLayer) {
  o->layerPhon = 0;
  o->layerOrth = 1;
  o->layerPos = 2;
  o->layerCgn = 3;
  o->layerLng = 4;
  if (prmLayer) {
    o->layerPrm = 5;
    o->layerHexa = 6;
    o->layerTn = 7;
  } else {
    o->layerPrm = 0;  // nothing is written
    o->layerHexa = 5;
    o->layerTn = 6;
  }
  o->layerClass = o->usetntag != 0 ? static_cast<TAMR_U16>(o->layerTn + 1) : o->layerTn;
  o->layers.u16LayerCount = static_cast<TAMR_U16>(o->layerClass + 1);
}

namespace {

TAMR_U32 hlp_Len(const char *s) { return static_cast<TAMR_U32>(tts_kx_cstdlib_strlen(s)); }

bool hlp_Contains(const char *s, const char *part) { return tts_kx_cstdlib_strstr(s, part) != nullptr; }

// A long tone tag '\' '/' 'T' d 'A' '\' in the six bytes from `at`.
bool hlp_LongTag(const char *t, TAMR_U32 at) {
  return t[at] == '\\' && t[at + 1] == '/' && t[at + 2] == 'T' && t[at + 3] != 0 && t[at + 4] == 'A' &&
         t[at + 5] == '\\';
}

// A short tag '\' 'T' x 'A' '\' in the five bytes from `at`.
bool hlp_ShortTag(const char *t, TAMR_U32 at) {
  return t[at] == '\\' && t[at + 1] == 'T' && t[at + 2] != 0 && t[at + 3] == 'A' && t[at + 4] == '\\';
}

// Marks the question: converts the tone tags of the last phrase and
// inserts the question mark in front of it.
void hlp_MarkQuestion(char *t, TAMR_U32 len) {
  TAMR_U32 p = len;
  while (p > 0 && t[p - 1] == ' ') --p;
  char tone = 0;
  TAMR_U32 insert = 0;
  if (p > 0) {
    if (p >= 6 && hlp_LongTag(t, p - 6)) {
      tone = t[p - 3];
      t[p - 2] = 'Q';
      p -= 6;
    }
    TAMR_U32 seps = 0;
    for (;;) {
      if (p == 0) {
        insert = 0;
        break;
      }
      if (p >= 6 && hlp_LongTag(t, p - 6)) {
        t[p - 2] = 'Q';
        tone = t[p - 3];
        p -= 6;
        continue;
      }
      if (p >= 5 && hlp_ShortTag(t, p - 5)) {
        t[p - 2] = 'Q';
        p -= 5;
        continue;
      }
      const char c = t[p - 1];
      if (c == '#' || (c == '/' && (p < 2 || t[p - 2] != '\\'))) {
        insert = p;
        break;
      }
      if ((c == '-' || c == ' ') && ++seps == 3) {
        insert = p - 1;
        break;
      }
      --p;
    }
    while (insert < len && (t[insert] == '#' || t[insert] == ' ' || t[insert] == '/')) {
      if (t[insert] == '/' && insert > 0 && t[insert - 1] == '\\') break;
      ++insert;
    }
  }
  char mark[KX_GLOBALBEADAPT_QUESTION_ROOM + 1];
  TAMR_U32 n = 0;
  if (tone != 0) {
    if (insert == 0) return;
    const char longMark[] = {'\\', '/', 'T', tone, 'A', '\\', '\\', 'T', tone, 'Q', '\\'};
    for (char c : longMark) mark[n++] = c;
  } else {
    for (const char *s = "\\TQ\\"; *s != 0; ++s) mark[n++] = *s;
  }
  for (TAMR_U32 i = len + 1; i-- > insert;) t[i + n] = t[i];
  for (TAMR_U32 i = 0; i < n; ++i) t[insert + i] = mark[i];
}

}  // namespace

TAMR_ERROR tts_kx_globalbeadapt_CleanText(char *text, TAMR_U32 capacity, bool mapAd, bool markQuestion) {
  if (text == nullptr) return KX_GLOBALBEADAPT_ERR_INVALID_ARG;
  TAMR_U32 w = 0;
  for (TAMR_U32 r = 0; text[r] != 0; ++r) {
    const unsigned char c = static_cast<unsigned char>(text[r]);
    if (c == '~') continue;
    if (c == 0x1E) {
      TAMR_U32 end = r + 1;
      while (text[end] != 0 && static_cast<unsigned char>(text[end]) != 0x1F) ++end;
      if (text[end] == 0) break;  // an open span runs to the end
      r = end;
      continue;
    }
    text[w++] = (mapAd && c == 0xAD) ? '~' : static_cast<char>(c);
  }
  text[w] = 0;
  if (!markQuestion || hlp_Contains(text, "\\TQ\\")) return 0;
  if (capacity < w + 1 + KX_GLOBALBEADAPT_QUESTION_ROOM) return KX_GLOBALBEADAPT_ERR_INVALID_ARG;
  hlp_MarkQuestion(text, w);
  return 0;
}

void tts_kx_globalbeadapt_FreePostText(GlobalBeAdaptObject *o) {
  if (o->postText != nullptr) tts_kx_heap_Free(o->rsrc->pHeap, o->postText);
  o->postText = nullptr;
  o->postCapacity = 0;
}

TAMR_ERROR tts_kx_globalbeadapt_DoPostprocessing(GlobalBeAdaptObject *o, const char *sentenceText, char **out,
                                                 bool post) {
  if (out == nullptr) return KX_GLOBALBEADAPT_ERR_INVALID_ARG;
  *out = nullptr;
  char *layer = nullptr;
  TAMR_S16 length = 0;
  TAMR_ERROR e = o->depes->pfGetLayerUtf8(o->hDepes, 0, &layer, &length);
  if (e != 0) return e;
  const TAMR_U32 len = (layer != nullptr && length > 0) ? static_cast<TAMR_U32>(length) : 0;
  const TAMR_U32 need = len + 1 + KX_GLOBALBEADAPT_QUESTION_ROOM;
  if (o->postCapacity < need) {
    tts_kx_globalbeadapt_FreePostText(o);
    o->postText = tts_kx_heap_New<char>(o->rsrc->pHeap, need);
    if (o->postText == nullptr) {
      tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoGlobalBeAdapt, KX_GLOBALBEADAPT_MSG_NO_MEMORY, nullptr);
      return KX_GLOBALBEADAPT_ERR_NO_MEMORY;
    }
    o->postCapacity = need;
  }
  char *t = o->postText;
  if (post) {
    TAMR_U32 used = 0, written = 0;
    if (len > 0 && (e = tts_kx_utf8_Utf8ToDepes(layer, len, &used, t, len, &written, nullptr)) != 0) return e;
    t[written] = 0;
  } else {
    for (TAMR_U32 i = 0; i < len; ++i) t[i] = layer[i];
    t[len] = 0;
  }
  bool question = false;
  if (post) {
    const TAMR_U32 sl = sentenceText != nullptr ? hlp_Len(sentenceText) : 0;
    const char *handed = o->layers.buffers[o->layerPhon];
    question = (sl > 0 && sentenceText[sl - 1] == '?') || (handed != nullptr && hlp_Contains(handed, "*?")) ||
               o->question != 0;
  }
  if ((e = tts_kx_globalbeadapt_CleanText(t, o->postCapacity, o->mapAd != 0, question)) != 0) return e;
  *out = t;
  return 0;
}

namespace {

TAMR_ERROR hlp_ReadText(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, const char **text) {
  *text = "";
  TAMR_U16 set = 0;
  TAMR_ERROR e = ld->LD_enquireField(hDb, rec, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = ld->LD_readDirectField(hDb, rec, field, &data, &count)) != 0) return e;
  if (data != nullptr && count > 0) *text = static_cast<const char *>(data);
  return 0;
}

bool hlp_TakesToken(TAMR_U32 type) { return type == WORD_DCT || (type >= 9 && type <= 14); }

bool hlp_TokenEnd(char c) { return c == 0 || c == ' ' || c == '#'; }

}  // namespace

TAMR_ERROR tts_kx_globalbeadapt_OutputToLingDB(GlobalBeAdaptObject *o, KX_HSAFE hDb, TAMR_U16 sentence,
                                               char *sentenceText, const char *text) {
  const iLingDB *ld = o->ld;
  if (text == nullptr) text = "";
  TAMR_U16 word = 0;
  TAMR_ERROR e = ld->LD_findChild(hDb, LD_WORD_REC, sentence, &word);
  const TAMR_U32 sl = sentenceText != nullptr ? hlp_Len(sentenceText) : 0;
  TAMR_U32 r = 0;
  while (e == 0 && word != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 count = 0;
    if ((e = ld->LD_readField(hDb, word, LD_W_TYPE, 1, &type, &count)) != 0) break;
    const char *phon = "";
    if (hlp_TakesToken(type) && (e = hlp_ReadText(ld, hDb, word, LD_W_PHON, &phon)) != 0) break;
    bool drop = false;
    if (hlp_TakesToken(type) && phon[0] != 0) {
      if (hlp_Contains(phon, "-*") && sentenceText != nullptr) {
        TAMR_U16 from = 0, to = 0;
        if ((e = ld->LD_readField(hDb, word, LD_W_FROMPOS, 1, &from, &count)) != 0) break;
        if ((e = ld->LD_readField(hDb, word, LD_W_TOPOS, 1, &to, &count)) != 0) break;
        for (TAMR_U32 i = from; i < to && i < sl; ++i)
          if (sentenceText[i] == '-') sentenceText[i] = '_';
      }
      // With the tokens used up the word keeps the transcription it has.
      if (text[r] != 0) {
        TAMR_U32 end = r;
        while (!hlp_TokenEnd(text[end])) ++end;
        TAMR_U32 start = r;
        drop = o->mosynt != 0 && end == start + 1 && text[start] == '_';
        if (text[start] == '-') ++start;
        const TAMR_U32 n = end - start;
        if (n + 1 > 0xFFFF) {
          e = KX_GLOBALBEADAPT_ERR_INVALID_ARG;
          break;
        }
        char *token = tts_kx_heap_New<char>(o->rsrc->pHeap, n + 1);
        if (token == nullptr) {
          tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoGlobalBeAdapt, KX_GLOBALBEADAPT_MSG_NO_MEMORY, nullptr);
          e = KX_GLOBALBEADAPT_ERR_NO_MEMORY;
          break;
        }
        for (TAMR_U32 i = 0; i < n; ++i) token[i] = text[start + i];
        token[n] = 0;
        TAMR_U16 written = 0;
        e = ld->LD_writeField(hDb, word, LD_W_PHON, static_cast<TAMR_U16>(n + 1), token, &written);
        tts_kx_heap_Free(o->rsrc->pHeap, token);
        if (e != 0) break;
        r = end;
        while (text[r] == ' ' || text[r] == '#' || text[r] == '/') ++r;
      }
    }
    TAMR_U16 next = 0;
    if ((e = ld->LD_nextInSent(hDb, word, &next)) != 0) break;
    if (drop && (e = ld->LD_deleteRec(hDb, word)) != 0) break;
    word = next;
  }
  return e;
}
