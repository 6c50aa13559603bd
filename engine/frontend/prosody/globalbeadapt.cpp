// Layer plan, clean-up of the grammar's layer 0 and the write-back of its
// tokens; see globalbeadapt.h.
#include "frontend/prosody/globalbeadapt.h"

#include "frontend/morphosyntax/kbaux.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/nlu.h"
#include "platform/utf8.h"

// Turns the word records of one sentence into parallel text layers for a grammar and brings the
// grammar's layer 0 back into those records. GetShared has to fill in the database, grammar and
// dictionary interfaces and SetLayerPlan has to number the layers before either direction can
// work. SetupDepesInput then walks the words and hands over the layers, DoPostprocessing fetches
// and cleans layer 0, and OutputToLingDB deals its tokens out to the words. Both walks pass over
// words of other types or without a transcription, which is what keeps tokens and words in step.
// The object carries the layers, a reusable scratch buffer and the question flag between these
// calls.
const ModInfo tts_kx_modInfoGlobalBeAdapt = {"GLOBALBEADAPT", "5.0", KX_MOD_GLOBALBEADAPT};

// Reads usetntag, so that has to be set first. SetupDepesInput writes the PRM layer on its own
// condition (mosynt or prmigexists), which has to agree with prmLayer: without a PRM layer its
// number is 0, the number of the transcription layer.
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
  // The class layer comes last, and moves up by one only when a TN layer is in use. With the PRM
  // layer and usetntag set it is 8 and the count is 9; with neither it is 6 and the count is 7.
  o->layerClass = o->usetntag != 0 ? static_cast<TAMR_U16>(o->layerTn + 1) : o->layerTn;
  o->layers.u16LayerCount = static_cast<TAMR_U16>(o->layerClass + 1);
}

namespace {

TAMR_U32 hlp_Len(const char *s) { return static_cast<TAMR_U32>(tts_kx_cstdlib_strlen(s)); }

bool hlp_Contains(const char *s, const char *part) { return tts_kx_cstdlib_strstr(s, part) != nullptr; }

// A long tone tag '\' '/' 'T' d 'A' '\' in the six bytes from `at`.
bool hlp_LongTag(const char *t, TAMR_U32 at) {
  // The tests run left to right and stop at the first mismatch, so a terminator inside the six
  // bytes ends the check before anything behind it is read.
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
  // Trailing blanks are left out of the backward scan, so that a tone tag in front of them is
  // still recognised as the end of the text.
  TAMR_U32 p = len;
  while (p > 0 && t[p - 1] == ' ') --p;
  char tone = 0;
  TAMR_U32 insert = 0;
  if (p > 0) {
    if (p >= 6 && hlp_LongTag(t, p - 6)) {
      // With p just behind the six bytes, p - 3 is the tone character and p - 2 the 'A' that
      // becomes 'Q'.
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
        // The scan runs backwards and overwrites the tone at each long tag, so the first long tag
        // of the phrase decides the inserted mark. Short tags are converted too but leave the tone
        // alone.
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
      // A phrase starts behind '#' or a plain '/'. A '/' that follows a backslash belongs to a
      // long tone tag and must not end the scan.
      if (c == '#' || (c == '/' && (p < 2 || t[p - 2] != '\\'))) {
        insert = p;
        break;
      }
      // Without a phrase mark, the third '-' or blank counted from the end limits the phrase, and
      // the insertion point is in front of that separator.
      if ((c == '-' || c == ' ') && ++seps == 3) {
        insert = p - 1;
        break;
      }
      --p;
    }
    // Moves the insertion point over separators to the first real character of the phrase, but
    // stops at a '/' that is part of a tag, which would otherwise be torn apart.
    while (insert < len && (t[insert] == '#' || t[insert] == ' ' || t[insert] == '/')) {
      if (t[insert] == '/' && insert > 0 && t[insert - 1] == '\\') break;
      ++insert;
    }
  }
  char mark[KX_GLOBALBEADAPT_QUESTION_ROOM + 1];
  TAMR_U32 n = 0;
  if (tone != 0) {
    // When the phrase reaches back to the start of the text and has a tone, converting its tags is
    // all that happens; no extra mark is inserted.
    if (insert == 0) return;
    // The mark is a long 'A' tag followed by a short 'Q' tag, both with the tone found. For tone
    // 2, "a#b\/T2A\" becomes "a#\/T2A\\T2Q\b\/T2Q\". These eleven bytes have to fit in
    // KX_GLOBALBEADAPT_QUESTION_ROOM.
    const char longMark[] = {'\\', '/', 'T', tone, 'A', '\\', '\\', 'T', tone, 'Q', '\\'};
    for (char c : longMark) mark[n++] = c;
  } else {
    for (const char *s = "\\TQ\\"; *s != 0; ++s) mark[n++] = *s;
  }
  // Moves the tail up by n bytes, terminator included. It goes from the end downwards because
  // source and target overlap and an upward copy would overwrite bytes not yet moved.
  for (TAMR_U32 i = len + 1; i-- > insert;) t[i + n] = t[i];
  for (TAMR_U32 i = 0; i < n; ++i) t[insert + i] = mark[i];
}

}  // namespace

// Works in place in one pass: the write index never overtakes the read index, so '~' and spans
// from 0x1E to 0x1F vanish without a second buffer. A '~' made from 0xAD stays, because it is
// written behind the read position. The capacity matters only when a question mark is to be
// inserted, and the text has already been cleaned when that check fails.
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
  // A text that already holds the question tag is left as it is, so the mark is not added twice.
  if (!markQuestion || hlp_Contains(text, "\\TQ\\")) return 0;
  if (capacity < w + 1 + KX_GLOBALBEADAPT_QUESTION_ROOM) return KX_GLOBALBEADAPT_ERR_INVALID_ARG;
  hlp_MarkQuestion(text, w);
  return 0;
}

// Releases the scratch buffer as well as the result text, so pointers obtained from either are
// dead afterwards. The pointers and capacities are cleared together, which makes a repeated call
// do nothing and lets the next user allocate afresh.
void tts_kx_globalbeadapt_FreePostText(GlobalBeAdaptObject *o) {
  if (o->postText != nullptr) tts_kx_heap_Free(o->rsrc->pHeap, o->postText);
  o->postText = nullptr;
  o->postCapacity = 0;
  if (o->scratch != nullptr) tts_kx_heap_Free(o->rsrc->pHeap, o->scratch);
  o->scratch = nullptr;
  o->scratchCapacity = 0;
}

namespace {

// The bit records in a caller's mask that this object is held, so that only objects really
// obtained are released.
struct Shared {
  const char *name;
  TAMR_U32 bit;
};
constexpr Shared kShared[] = {{"LINGDB", 1}, {"FE_DEPES", 2}, {"FE_DCTLKP", 4}};

}  // namespace

// The caller has to start with a cleared mask, since bits are only added. After an error the mask
// names the objects obtained before it, and passing it to ReleaseShared gives exactly those back.
TAMR_ERROR tts_kx_globalbeadapt_GetShared(GlobalBeAdaptObject *o, TAMR_U32 *held, TAMR_ERROR invalidArg) {
  for (const Shared &s : kShared) {
    const void *table = nullptr;
    KX_HSAFE h{};
    const TAMR_ERROR e = tts_kx_objc_GetInterface(o->rsrc->pObjc, s.name, invalidArg, &table, &h);
    // Leaves before the bit is set, so the object that could not be obtained is not released
    // later.
    if (e != 0) return e;
    *held |= s.bit;
    if (s.bit == 1) {
      o->ld = static_cast<const iLingDB *>(table);
    } else if (s.bit == 2) {
      o->depes = static_cast<const IFeDepes *>(table);
      o->hDepes = h;
    } else {
      o->dct = static_cast<const IFeDctLkp *>(table);
      o->hDct = h;
    }
  }
  return 0;
}

// The interface pointers in the object keep their old values, so they must not be used after this
// call.
void tts_kx_globalbeadapt_ReleaseShared(GlobalBeAdaptObject *o, TAMR_U32 held) {
  for (const Shared &s : kShared)
    if ((held & s.bit) != 0) tts_kx_objc_ReleaseObject(o->rsrc->pObjc, s.name);
}

// Returns the object's one scratch buffer with room for at least size bytes, doubling from 128: a
// first request for 300 gives 512. A later call may move the block and reuses the same bytes, so a
// result is good only until the next one. When memory runs out the old block and its capacity stay
// in place.
char *tts_kx_globalbeadapt_Scratch(GlobalBeAdaptObject *o, TAMR_U32 size) {
  if (o->scratchCapacity < size) {
    TAMR_U32 c = o->scratchCapacity != 0 ? o->scratchCapacity : 128;
    while (c < size) c *= 2;
    char *p = static_cast<char *>(tts_kx_heap_Realloc(o->rsrc->pHeap, o->scratch, c));
    if (p == nullptr) return nullptr;
    o->scratch = p;
    o->scratchCapacity = c;
  }
  return o->scratch;
}

// Puts the text of layer 0 into a buffer owned by the object; *out stays valid until the next call
// or FreePostText and must not be freed by the caller. With post set the text is also converted
// from UTF-8 and may get a question mark; without it the bytes are copied and only cleaned.
TAMR_ERROR tts_kx_globalbeadapt_DoPostprocessing(GlobalBeAdaptObject *o, const char *sentenceText, char **out,
                                                 bool post) {
  if (out == nullptr) return KX_GLOBALBEADAPT_ERR_INVALID_ARG;
  *out = nullptr;
  char *layer = nullptr;
  TAMR_S16 length = 0;
  TAMR_ERROR e = o->depes->pfGetLayerUtf8(o->hDepes, 0, &layer, &length);
  if (e != 0) return e;
  const TAMR_U32 len = (layer != nullptr && length > 0) ? static_cast<TAMR_U32>(length) : 0;
  // Room for the question mark is reserved in advance, because CleanText inserts it in the same
  // buffer and refuses when the space is missing.
  const TAMR_U32 need = len + 1 + KX_GLOBALBEADAPT_QUESTION_ROOM;
  // The old contents are not needed, so the buffer is replaced rather than grown. This also drops
  // the scratch buffer.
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
    // A question is recognised by a final '?' in the sentence, by "*?" in the transcription layer
    // as it was handed to the grammar, or by the flag that hlp_PrePhon sets when it removes a
    // question tag.
    question = (sl > 0 && sentenceText[sl - 1] == '?') || (handed != nullptr && hlp_Contains(handed, "*?")) ||
               o->question != 0;
  }
  if ((e = tts_kx_globalbeadapt_CleanText(t, o->postCapacity, o->mapAd != 0, question)) != 0) return e;
  *out = t;
  return 0;
}

namespace {

// Gives an empty string, not null, for a field that is unset or empty, so callers can look at the
// first character without a null test. The text is not copied here.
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

// Used both when the layers are built and when tokens are written back. The two must accept the
// same types, or tokens would land on the wrong words.
bool hlp_TakesToken(TAMR_U32 type) { return type == WORD_DCT || (type >= 9 && type <= 14); }

// A '/' does not end a token, since long tone tags contain one; it is skipped only between tokens.
bool hlp_TokenEnd(char c) { return c == 0 || c == ' ' || c == '#'; }

}  // namespace

// Deals out tokens in word order: for "ab # -cd" the first word gets "ab", the separators are
// skipped and the second gets "cd" without its leading '-'. Only words that take a token and
// already have a transcription use one up. A null text counts as empty and leaves the
// transcriptions alone. An error ends the walk, with the words before it already changed.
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
      // The positions index the sentence text, which is changed in place. The second limit sl
      // keeps a range that reaches past the text from touching bytes behind it.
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
        // In mosynt mode a token that is just "_" marks its word record for removal, once the
        // successor is known.
        drop = o->mosynt != 0 && end == start + 1 && text[start] == '_';
        if (text[start] == '-') ++start;
        const TAMR_U32 n = end - start;
        // The database takes a 16-bit count, and the terminator is stored too, so a token may have
        // at most 65534 bytes.
        if (n + 1 > 0xFFFF) {
          e = KX_GLOBALBEADAPT_ERR_INVALID_ARG;
          break;
        }
        char *token = tts_kx_globalbeadapt_Scratch(o, n + 1);
        if (token == nullptr) {
          tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoGlobalBeAdapt, KX_GLOBALBEADAPT_MSG_NO_MEMORY, nullptr);
          e = KX_GLOBALBEADAPT_ERR_NO_MEMORY;
          break;
        }
        for (TAMR_U32 i = 0; i < n; ++i) token[i] = text[start + i];
        token[n] = 0;
        TAMR_U16 written = 0;
        e = ld->LD_writeField(hDb, word, LD_W_PHON, static_cast<TAMR_U16>(n + 1), token, &written);
        if (e != 0) break;
        r = end;
        while (text[r] == ' ' || text[r] == '#' || text[r] == '/') ++r;
      }
    }
    TAMR_U16 next = 0;
    // The successor has to be read before the record is deleted, because it is looked up through
    // that record.
    if ((e = ld->LD_nextInSent(hDb, word, &next)) != 0) break;
    if (drop && (e = ld->LD_deleteRec(hDb, word)) != 0) break;
    word = next;
  }
  return e;
}

// ---- the layers handed to the grammar ----

namespace {

// Per-layer settings for the fill calls: a is used behind a word's own text, b behind separators
// and markers.
struct Fills {
  TAMR_S32 flags[KX_DEPES_SET_LAYERS];
  char a[KX_DEPES_SET_LAYERS], b[KX_DEPES_SET_LAYERS];
};

void hlp_PrepareFills(const GlobalBeAdaptObject *o, Fills *f) {
  for (unsigned i = 0; i < KX_DEPES_SET_LAYERS; ++i) {
    f->flags[i] = 1;
    f->a[i] = 0;
    f->b[i] = ' ';
  }
  f->a[o->layerPhon] = '~';
  f->a[o->layerOrth] = '~';
  f->a[o->layerHexa] = '~';
  if (o->usetntag != 0) {
    f->a[o->layerTn] = '~';
    // The TN layer is flagged 0 because hlp_Blanks and AddTnTag write its text, one word behind
    // the other layers.
    f->flags[o->layerTn] = 0;
  }
}

TAMR_ERROR hlp_NoMemory(const GlobalBeAdaptObject *o) {
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoGlobalBeAdapt, KX_GLOBALBEADAPT_MSG_NO_MEMORY, nullptr);
  return KX_GLOBALBEADAPT_ERR_NO_MEMORY;
}

// A negative n means the whole string, while 0 asks for no characters; the callers rely on this
// difference.
TAMR_ERROR hlp_Add(GlobalBeAdaptObject *o, TAMR_U16 layer, const char *text, TAMR_S32 n = -1) {
  return n < 0 ? tts_kx_com_depes_AddToLayer(&o->layers, layer, text)
               : tts_kx_com_depes_AddToLayerN(&o->layers, layer, text, n);
}

// Removes the tone escapes ('\' then '/' or 'T' up to the next '\') and
// converts the transcription to UTF-8, writing it back to the word.
TAMR_ERROR hlp_PrePhon(GlobalBeAdaptObject *o, KX_HSAFE hDb, TAMR_U16 word, const char *phon, const char **out) {
  const TAMR_U32 len = hlp_Len(phon);
  // Has to happen before the escapes are removed, as the question tag is one of them.
  // DoPostprocessing uses the flag to put the question back.
  if (hlp_Contains(phon, "\\TQ\\")) o->question = 1;
  TAMR_U32 size = 4 * len + 4;
  if (size < 128) size = 128;
  // One block holds both texts: the UTF-8 result in the first size bytes, the stripped input
  // behind it. Four bytes per input byte leave the conversion room to grow.
  char *buf = tts_kx_globalbeadapt_Scratch(o, size + len + 1);
  if (buf == nullptr) return hlp_NoMemory(o);
  char *plain = buf + size;
  TAMR_U32 n = 0;
  for (TAMR_U32 i = 0; i < len; ++i) {
    // Skips from the opening backslash to the closing one, so "a\/T2A\b" becomes "ab". An escape
    // that is never closed cuts off the rest.
    if (phon[i] == '\\' && (phon[i + 1] == '/' || phon[i + 1] == 'T')) {
      TAMR_U32 end = i + 1;
      while (phon[end] != 0 && phon[end] != '\\') ++end;
      if (phon[end] == 0) break;
      i = end;
      continue;
    }
    plain[n++] = phon[i];
  }
  plain[n] = 0;
  TAMR_U32 used = 0, written = 0;
  TAMR_ERROR e = n > 0 ? tts_kx_utf8_DepesToUtf8(plain, n, &used, buf, size - 1, &written, nullptr) : 0;
  if (e == 0) {
    buf[written] = 0;
    TAMR_U16 w = 0;
    e = o->ld->LD_writeField(hDb, word, LD_W_PHON, static_cast<TAMR_U16>(written + 1), buf, &w);
  }
  if (e == 0) e = hlp_ReadText(o->ld, hDb, word, LD_W_PHON, out);
  return e;
}

// The class character of a word: '~', or the first character of its
// CLASS range value (mapped through "docclass_" + value).
TAMR_ERROR hlp_ClassChar(GlobalBeAdaptObject *o, const char *nlu, char *out) {
  *out = '~';
  const char *value = nullptr;
  TAMR_U16 len = 0;
  // The order is the precedence: the first key found supplies the value and later ones are not
  // looked up.
  static constexpr const char *kKeys[] = {"S_CLASS", "I_CLASS", "E_CLASS"};
  for (const char *key : kKeys) {
    if (tts_kx_hlp_NLUStrFind(nlu, key, &value, &len) != nullptr) break;
  }
  if (value == nullptr || len == 0) return 0;
  if (o->docclassmap == 0) {
    *out = value[0];
    return 0;
  }
  char key[80] = "docclass_";
  TAMR_U32 k = 9;
  // Stops with one byte left for the terminator, so a value longer than 70 bytes is cut to fit the
  // key.
  for (TAMR_U16 i = 0; i < len && k + 1 < sizeof key; ++i) key[k++] = value[i];
  key[k] = 0;
  char mapped[16];
  const TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(o->hDct, o->dct, key, "", mapped, sizeof mapped);
  if (e == 0 && mapped[0] != 0) *out = mapped[0];
  return e;
}

// Byte length of the UTF-8 character that ends just before `pos`.
TAMR_U32 hlp_CharBefore(const char *text, TAMR_U32 pos) {
  if (pos == 0) return 0;
  TAMR_U32 start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return pos - start;
}

struct Runs {
  bool user = false, prompt = false;
};

// Ends an open user or prompt run as soon as a word of another type follows, and fills the other
// layers behind the closing marker so that columns stay aligned. Passing a type that is neither,
// as the end of the sentence does, closes both.
TAMR_ERROR hlp_CloseRuns(GlobalBeAdaptObject *o, Runs *r, TAMR_U32 type, const Fills &f) {
  TAMR_ERROR e = 0;
  if (r->user && type != WORD_USER) {
    r->user = false;
    if ((e = hlp_Add(o, o->layerPhon, "\xE2\x97\x84" "/+")) == 0)
      e = tts_kx_com_depes_FillToMaxLayerSet(&o->layers, f.flags, f.b);
  }
  if (e == 0 && r->prompt && type != WORD_PROMPT) {
    r->prompt = false;
    if ((e = hlp_Add(o, o->layerPhon, "\xE2\x86\x95\xE2\x96\xBA")) == 0)
      e = tts_kx_com_depes_FillToMaxLayerSet(&o->layers, f.flags, f.b);
  }
  return e;
}

// A pending text-normalisation span of the TN layer.
struct TnSpan {
  bool pending = false;
  const char *tag = "";
  TAMR_U16 from = 0, to = 0;
  TAMR_U32 width = 0;
};

TAMR_ERROR hlp_AddRaw(GlobalBeAdaptObject *o, TAMR_U16 layer, const char *text, TAMR_S32 n) {
  return tts_kx_com_depes_AddToLayerGen(&o->layers, layer, text, n, 0);
}

}  // namespace

// Takes the first and last character off the tag and writes the name behind X at the start and
// behind Y at the end, with '~' between. For "<abc>" and width 12 this gives "Xabc~~~~Yabc". A
// width of 8 or less leaves no room between the two, so the eight characters are written anyway
// and the other layers are filled to catch up.
TAMR_ERROR tts_kx_globalbeadapt_AddTnTag(GlobalBeAdaptObject *o, TAMR_U32 width, const char *tag,
                                         const char *fill) {
  const TAMR_U32 tl = tag != nullptr ? hlp_Len(tag) : 0;
  const char *name = tl >= 2 ? tag + 1 : "";
  const TAMR_U32 n = tl >= 2 ? tl - 2 : 0;
  const TAMR_U16 tn = o->layerTn;
  TAMR_ERROR e = hlp_AddRaw(o, tn, "X", 1);
  if (e == 0) e = hlp_AddRaw(o, tn, name, static_cast<TAMR_S32>(n));
  if (width > 2 * n + 2) {
    for (TAMR_U32 i = 0; e == 0 && i < width - 2 * n - 2; ++i) e = hlp_AddRaw(o, tn, "~", 1);
    if (e == 0) e = hlp_AddRaw(o, tn, "Y", 1);
    if (e == 0) e = hlp_AddRaw(o, tn, name, static_cast<TAMR_S32>(n));
    return e;
  }
  if (e == 0) e = hlp_AddRaw(o, tn, "Y", 1);
  if (e == 0) e = hlp_AddRaw(o, tn, name, static_cast<TAMR_S32>(n));
  if (e == 0) e = tts_kx_com_depes_FillToMaxAllLayers(&o->layers, fill);
  return e;
}

namespace {

// Bytes taken by the last n characters of a layer.
TAMR_U32 hlp_TailBytes(const GlobalBeAdaptObject *o, TAMR_U16 layer, TAMR_U32 n) {
  const char *t = o->layers.buffers[layer];
  TAMR_U32 at = o->layers.byteLengths[layer];
  while (t != nullptr && n > 0 && at > 0) {
    --at;
    if ((static_cast<unsigned char>(t[at]) & 0xC0) != 0x80) --n;
  }
  return o->layers.byteLengths[layer] - at;
}

// A case-and-gender tag: in front of the single '*' of the last
// transcription when the record starts inside that word, else appended.
// Where a tag goes in front of the '*' of a word's transcription: k
// characters of layer 0 from the end, j in the layers below.
struct StarPlace {
  bool one = false;
  TAMR_U16 to = 0;
  TAMR_U32 k = 0, j = 0;
};

// The gain is how many characters the word added to layer 0. For "ab*cd" with gain 5, two bytes
// precede the star, so k is 3 and the tag goes in front of "*cd". No star, or more than one,
// leaves one false and the tag is appended instead.
StarPlace hlp_StarPlace(const char *phon, TAMR_U16 to, TAMR_U32 gain) {
  StarPlace p;
  p.to = to;
  const char *star = tts_kx_cstdlib_strchr(phon, '*');
  p.one = star != nullptr && tts_kx_cstdlib_strchr(star + 1, '*') == nullptr;
  if (!p.one) return p;
  const TAMR_U32 front = static_cast<TAMR_U32>(star - phon);
  p.k = gain > front ? gain - front : 0;
  for (TAMR_U32 i = 0; i < p.k && star[i] != 0; ++i) p.j += (static_cast<unsigned char>(star[i]) & 0xC0) != 0x80;
  return p;
}

TAMR_ERROR hlp_CaseGender(GlobalBeAdaptObject *o, const char *tag, TAMR_U16 from, const StarPlace &place) {
  const TAMR_U32 tl = hlp_Len(tag);
  KxHeap *heap = o->rsrc->pHeap;
  // One allocation for two strings: the tag between two three-byte characters takes tl + 7 bytes
  // with its terminator, and the blanks take tl + 3. Both are tl + 2 characters long when the tag
  // is ASCII, so the layers shift equally.
  char *mark = tts_kx_heap_New<char>(heap, tl + 7 + tl + 3);
  if (mark == nullptr) return hlp_NoMemory(o);
  char *blanks = mark + tl + 7;
  TAMR_U32 n = 0;
  for (const char *p = "\xE2\x96\xB2"; *p != 0; ++p) mark[n++] = *p;
  for (TAMR_U32 i = 0; i < tl; ++i) mark[n++] = tag[i];
  for (const char *p = "\xE2\x96\xBC"; *p != 0; ++p) mark[n++] = *p;
  mark[n] = 0;
  for (TAMR_U32 i = 0; i < tl + 2; ++i) blanks[i] = ' ';
  blanks[tl + 2] = 0;
  TAMR_ERROR e = 0;
  // The record counts as inside the word only if it starts at least two positions before the
  // word's end: with an end of 10, a start of 8 inserts and 9 appends.
  if (place.one && from + 1 < place.to) {
    e = tts_kx_com_depes_InsertBeforeEnd(&o->layers, o->layerPhon, mark,
                                         static_cast<TAMR_S32>(hlp_TailBytes(o, o->layerPhon, place.k)));
    for (TAMR_U16 l = o->layerPos; e == 0 && l < o->layerHexa; ++l)
      e = tts_kx_com_depes_InsertBeforeEnd(&o->layers, l, blanks,
                                           static_cast<TAMR_S32>(hlp_TailBytes(o, l, place.j)));
  } else {
    e = hlp_AddRaw(o, o->layerPhon, mark, static_cast<TAMR_S32>(n));
  }
  tts_kx_heap_Free(heap, mark);
  return e;
}

TAMR_ERROR hlp_Blanks(GlobalBeAdaptObject *o, TAMR_U32 n) {
  TAMR_ERROR e = 0;
  for (TAMR_U32 i = 0; e == 0 && i < n; ++i) e = hlp_AddRaw(o, o->layerTn, " ", 1);
  return e;
}

}  // namespace

// Each transcribed word is laid out in the same order: separator and markers, then its text in
// every layer, then a fill so that the next word starts in the same column everywhere. The TN
// layer lags one word behind. The first error stops the walk, and then nothing is handed to the
// grammar. With pre set, transcriptions are first stripped and converted, which also changes the
// word records.
TAMR_ERROR tts_kx_globalbeadapt_SetupDepesInput(GlobalBeAdaptObject *o, KX_HSAFE hDb, TAMR_U16 sentence,
                                                const char *grammar, bool pre) {
  const iLingDB *ld = o->ld;
  Fills f;
  hlp_PrepareFills(o, &f);
  TAMR_ERROR e = tts_kx_com_depes_StartWritingToLayers(&o->layers);
  for (unsigned i = 0; i < KX_DEPES_SET_LAYERS; ++i) o->layers.byteLengths[i] = o->layers.charLengths[i] = 0;
  const char *text = "";
  if (e == 0) e = hlp_ReadText(ld, hDb, sentence, LD_SE_TEXT, &text);
  const TAMR_U32 textLen = hlp_Len(text);
  TAMR_U16 word = 0;
  if (e == 0) e = ld->LD_findChild(hDb, LD_WORD_REC, sentence, &word);
  bool first = true;
  // Priority of a phrase record waiting for the next transcribed word, or -1 for none. Words
  // without a transcription leave it waiting, and the first word in the layers discards it, as no
  // boundary goes in front of it.
  int phrase = -1;
  Runs runs;
  TnSpan span;
  TAMR_U32 c = 0, sFront = 0;
  const bool tn = o->usetntag != 0;
  char fillC[KX_DEPES_SET_LAYERS];
  for (char &x : fillC) x = '~';
  // A reference, so that it follows layer 0 as text is added; a copy would make every width below
  // come out as 0.
  const TAMR_U16 &l0 = o->layers.charLengths[o->layerPhon];
  StarPlace place;
  const bool prm = o->mosynt != 0 || o->prmigexists != 0;
  while (e == 0 && word != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 count = 0;
    if ((e = ld->LD_readField(hDb, word, LD_W_TYPE, 1, &type, &count)) != 0) break;
    if (type == WORD_PHRASE) {
      TAMR_U16 priority = 0;
      if ((e = ld->LD_readField(hDb, word, LD_W_PRIORITY, 1, &priority, &count)) != 0) break;
      phrase = priority;
    } else if (type == WORD_CASEGENDER && !runs.prompt) {
      TAMR_U16 cgFrom = 0;
      const char *tag = "";
      if ((e = ld->LD_readField(hDb, word, LD_W_FROMPOS, 1, &cgFrom, &count)) != 0) break;
      if ((e = hlp_ReadText(ld, hDb, word, LD_W_TNTAG, &tag)) != 0) break;
      if ((e = hlp_CaseGender(o, tag, cgFrom, place)) != 0) break;
      if ((e = tts_kx_com_depes_FillToMaxLayerSet(&o->layers, f.flags, f.b)) != 0) break;
      if (span.pending) span.width += hlp_Len(tag);
      c += hlp_Len(tag);
    } else if (type == WORD_INT_TN) {
      TnSpan next;
      next.pending = true;
      if ((e = hlp_ReadText(ld, hDb, word, LD_W_TNTAG, &next.tag)) != 0) break;
      if ((e = ld->LD_readField(hDb, word, LD_W_FROMPOS, 1, &next.from, &count)) != 0) break;
      if ((e = ld->LD_readField(hDb, word, LD_W_TOPOS, 1, &next.to, &count)) != 0) break;
      // The earlier span is written now only if it ends before the new one begins.
      if (tn && span.pending && span.to < next.from &&
          (e = tts_kx_globalbeadapt_AddTnTag(o, span.width, span.tag, fillC)) != 0)
        break;
      next.width = c;
      span = next;
    } else if (hlp_TakesToken(type)) {
      TAMR_U16 from = 0, to = 0;
      const char *pos = "", *cgn = "", *hexa = "", *lng = "", *prmText = "", *nlu = "", *phon = "";
      if ((e = ld->LD_readField(hDb, word, LD_W_FROMPOS, 1, &from, &count)) != 0) break;
      if ((e = ld->LD_readField(hDb, word, LD_W_TOPOS, 1, &to, &count)) != 0) break;
      if ((e = hlp_ReadText(ld, hDb, word, LD_W_POS, &pos)) != 0) break;
      if ((e = hlp_ReadText(ld, hDb, word, LD_W_CGN, &cgn)) != 0) break;
      if ((e = hlp_ReadText(ld, hDb, word, LD_W_HEXA, &hexa)) != 0) break;
      if ((e = hlp_ReadText(ld, hDb, word, LD_W_LNG, &lng)) != 0) break;
      if (prm && (e = hlp_ReadText(ld, hDb, word, LD_W_PRM, &prmText)) != 0) break;
      if ((e = hlp_ReadText(ld, hDb, word, LD_W_NLU, &nlu)) != 0) break;
      char cls = '~';
      if ((e = hlp_ClassChar(o, nlu, &cls)) != 0) break;
      char back[136];
      if (o->mosynt != 0) {
        // The POS back-translated (stored with its terminator, so that
        // readers of the field never run past it).
        if ((e = tts_kx_com_mosynt_GetBacktransPOS(o->hDct, o->dct, pos, back, sizeof back)) != 0) break;
        TAMR_U16 written = 0;
        const TAMR_U32 bl = hlp_Len(back);
        if (bl > 0 && (e = ld->LD_writeField(hDb, word, LD_W_POS, static_cast<TAMR_U16>(bl + 1), back, &written)) != 0)
          break;
        // Points into the loop's local buffer, so it is usable only for the rest of this pass.
        pos = back;
      }
      if ((e = hlp_ReadText(ld, hDb, word, LD_W_PHON, &phon)) != 0) break;
      if (pre && phon[0] != 0 && (e = hlp_PrePhon(o, hDb, word, phon, &phon)) != 0) break;
      // Tested after hlp_PrePhon, which may leave nothing of a transcription made up of escapes.
      // Such a word gets no column here, and OutputToLingDB gives it no token.
      if (phon[0] != 0) {
        if (tn && !first) {
          // Settles the TN layer for the word before, whose width may still have grown through a
          // case-and-gender record. Without spans, words of 4 and 5 characters with one separator
          // give 4 blanks and 1 blank here, and 5 after the loop: 10 in all, like layer 0. Inside
          // a span nothing is written yet; the width just accumulates.
          if (!span.pending || from == span.from) {
            e = hlp_Blanks(o, c);
          } else if (from > span.to) {
            e = tts_kx_globalbeadapt_AddTnTag(o, span.width, span.tag, fillC);
            span.pending = false;
          }
          if (e != 0) break;
        }
        const TAMR_U32 before = l0;
        if ((e = hlp_CloseRuns(o, &runs, type, f)) != 0) break;
        if (!first) {
          if (phrase >= 0) {
            if ((e = hlp_Add(o, o->layerPhon, phrase >= 2 ? " /" : " #")) != 0) break;
            if ((e = tts_kx_com_depes_FillToMaxLayerSet(&o->layers, f.flags, f.b)) != 0) break;
          }
          // The orthography layer gets the character that really precedes the word in the sentence
          // as separator, or a blank if there is none. Positions beyond the text are pulled back
          // to its end.
          const TAMR_U32 at = from <= textLen ? from : textLen;
          const TAMR_U32 n = hlp_CharBefore(text, at);
          if (n == 0 || text[at - n] == 0) {
            tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoGlobalBeAdapt, 5, 0,
                               "unexpected empty orthography when filling depes layer (frompos: %d, topos: %d",
                               static_cast<int>(from), static_cast<int>(to));
            e = hlp_Add(o, o->layerOrth, " ");
          } else {
            e = hlp_Add(o, o->layerOrth, text + at - n, static_cast<TAMR_S32>(n));
          }
          if (e == 0) e = tts_kx_com_depes_FillToMaxLayerSet(&o->layers, f.flags, f.b);
          if (e != 0) break;
        }
        if (type == WORD_USER && !runs.user) {
          runs.user = true;
          if ((e = hlp_Add(o, o->layerPhon, "\xE2\x97\x84" "/+")) != 0) break;
          if ((e = tts_kx_com_depes_FillToMaxLayerSet(&o->layers, f.flags, f.b)) != 0) break;
        }
        if (type == WORD_BEG_PROMPT) {
          runs.prompt = true;
          if ((e = hlp_Add(o, o->layerPhon, "\xE2\x96\xBA\xE2\x86\x95")) != 0) break;
          if ((e = tts_kx_com_depes_FillToMaxLayerSet(&o->layers, f.flags, f.b)) != 0) break;
        }
        // Characters that boundaries and markers put in front of the word; the TN layer has to
        // cover them too.
        sFront = l0 - before;
        const TAMR_U32 atPhon = l0;
        const char *tri = tts_kx_cstdlib_strstr(phon, "\xE2\x96\xB2");
        // A transcription that already carries a tag mark is split there: the head is aligned with
        // the other layers and the rest is added after the fill, in columns of its own. Without a
        // mark, -1 takes the whole string.
        const TAMR_S32 head = tri != nullptr ? static_cast<TAMR_S32>(tri - phon) : -1;
        e = hlp_Add(o, o->layerPhon, phon, head);
        const TAMR_U32 wordFrom = from <= textLen ? from : textLen;
        const TAMR_U32 wordTo = to <= textLen ? to : textLen;
        if (e == 0 && wordTo > wordFrom)
          e = hlp_Add(o, o->layerOrth, text + wordFrom, static_cast<TAMR_S32>(wordTo - wordFrom));
        if (e == 0) e = hlp_Add(o, o->layerPos, pos, pos[0] != 0 ? 1 : 0);
        if (e == 0) e = hlp_Add(o, o->layerCgn, cgn, cgn[0] != 0 ? 1 : 0);
        if (e == 0) {
          const char l[2] = {lng[0] != 0 ? lng[0] : '~', 0};
          e = tts_kx_com_depes_AddToLayerGen(&o->layers, o->layerLng, l, 1, l[0] != '~' ? 1 : 0);
        }
        if (e == 0 && prm) {
          const char p[2] = {prmText[0] != 0 ? prmText[0] : '0', 0};
          e = hlp_Add(o, o->layerPrm, p);
        }
        if (e == 0) {
          const char c[2] = {cls, 0};
          e = tts_kx_com_depes_AddToLayerGen(&o->layers, o->layerClass, c, 1, 0);
        }
        if (e == 0) e = hlp_Add(o, o->layerHexa, hexa);
        if (e == 0) e = tts_kx_com_depes_FillToMaxLayerSet(&o->layers, f.flags, f.a);
        if (e == 0 && tri != nullptr) {
          e = hlp_Add(o, o->layerPhon, tri);
          if (e == 0) e = tts_kx_com_depes_FillToMaxLayerSet(&o->layers, f.flags, f.a);
        }
        if (e != 0) break;
        // Width of this word in layer 0 including fill characters, kept for the TN layer and for a
        // case-and-gender record that may follow.
        c = l0 - atPhon;
        place = hlp_StarPlace(phon, to, c);
        if (tn) {
          // A later word of the span adds its separator and its own width. The first word of a
          // span starts the width anew, with its separator blanked outside the span.
          if (span.pending && from != span.from) {
            span.width += sFront + c;
          } else {
            if ((e = hlp_Blanks(o, sFront)) != 0) break;
            if (span.pending) span.width = c;
          }
        }
        first = false;
        phrase = -1;
      }
    }
    if ((e = ld->LD_nextInSent(hDb, word, &word)) != 0) break;
  }
  // Closing markers lengthen layer 0 after the last word was measured, so the final blanks count
  // them as well.
  const TAMR_U32 beforeClose = l0;
  if (e == 0) e = hlp_CloseRuns(o, &runs, WORD_PHRASE, f);
  if (e == 0 && tn && !first) {
    if (span.pending) {
      e = tts_kx_globalbeadapt_AddTnTag(o, span.width, span.tag, fillC);
    } else {
      e = hlp_Blanks(o, c + (l0 - beforeClose));
    }
  }
  // The orthography in its canonical form.
  if (e == 0 && o->layers.buffers[o->layerOrth] != nullptr) {
    TAMR_U32 cap = o->layers.capacities[o->layerOrth];
    // Four bytes per byte of capacity give the conversion room to grow, and the limit keeps the
    // size within 16 bits: 16382 gives 65528, anything larger 65535.
    TAMR_U32 size = cap > 16382 ? 0xFFFF : 4 * cap;
    if (size < 4) size = 4;
    char *buf = tts_kx_heap_New<char>(o->rsrc->pHeap, size);
    if (buf == nullptr) {
      e = hlp_NoMemory(o);
    } else {
      const char *orth = o->layers.buffers[o->layerOrth];
      TAMR_U32 n = 0;
      while (orth[n] != 0 && n + 1 < size) {
        buf[n] = orth[n];
        ++n;
      }
      buf[n] = 0;
      e = o->dct->ConvertToCanonicalTokenUtf(o->hDct, "normal", buf, size);
      if (e == 0) {
        // The layer is emptied and written again through hlp_Add, so its lengths match the
        // converted text. That is why the conversion works on a separate copy.
        o->layers.buffers[o->layerOrth][0] = 0;
        o->layers.byteLengths[o->layerOrth] = o->layers.charLengths[o->layerOrth] = 0;
        e = hlp_Add(o, o->layerOrth, buf);
      }
      tts_kx_heap_Free(o->rsrc->pHeap, buf);
    }
  }
  // Hand the layers over.
  TAMR_S16 defined = 0;
  if (e == 0) e = o->depes->pfGetNrLayers(o->hDepes, &defined);
  // Empty layers are not sent. Layers the grammar already has are set directly, and those numbered
  // beyond its count go through the extended call.
  for (TAMR_U16 i = 0; e == 0 && i < o->layers.u16LayerCount && i < KX_DEPES_SET_LAYERS; ++i) {
    const char *t = o->layers.buffers[i];
    if (t == nullptr || t[0] == 0) continue;
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoGlobalBeAdapt, 5, 0, "%s L%d: %s", grammar,
                       static_cast<int>(i + 1), t);
    e = i < defined ? o->depes->pfSetLayerUtf8(o->hDepes, i, t, o->layers.byteLengths[i])
                    : o->depes->pfSetLayerExUtf8(o->hDepes, i, t, o->layers.byteLengths[i]);
  }
  return e;
}
