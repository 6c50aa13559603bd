// "fe/fe_prmfx" (see fe_prmfx.h): the model loaded at open and reopen, the
// 23 word features computed per sentence, the prediction with the NLU PRM
// override and the consistency pass.
//
// Each word's own value texts are composed twice, once to measure and once
// to write, into one block of exactly the bytes they need; the tags of
// phrase and normalisation records are copied once and shared by the words
// they cover.
#include "frontend/prosody/fe_prmfx.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "platform/safeh.h"

// Predicts a prominence label per word of a sentence and stores it in the word records of the
// linguistic database. Open and reopen load a decision-tree model when a parameter enables it.
// Process then sizes the result tables, fills a row of textual features per word, walks the tree
// word by word, and finally evens out the labels per span. The words must be predicted left to
// right, because a label is an input feature of the following word. The same feature code also
// serves an offline path that reads labels already stored instead of predicting them.
const ModInfo tts_kx_modInfoPrmFx = {"PRMFX", "5.0", KX_MOD_PRMFX};

namespace {

constexpr TAMR_U32 kVersion = 0x00000005;  // 5.0.0
constexpr TAMR_U32 kBrokerSize = 256;
constexpr TAMR_U32 kTraceSize = 1024;
// Stands in for a value that a word does not have. The tree is fed texts, so an absent feature
// must still be a string, and pointers to this one are shared across rows.
constexpr const char kNull[] = "null";
constexpr const char kPunct[] = ".,:;-!?'`\"()";
constexpr const char *kClassKeys[] = {"S_CLASS", "I_CLASS", "E_CLASS"};
constexpr const char *kPuncKeys[] = {"S_PUNC", "I_PUNC", "E_PUNC"};
constexpr const char *kNeKeys[] = {"S_NE", "I_NE", "E_NE"};

// Column numbers of a word's row in featureValues: feature f of word w sits at w *
// KX_PRMFX_FEATURE_COUNT + f. The order must stay in step with kFeatureNames, since a position
// found by name there is used as a column here.
enum Feature : unsigned {
  F_PRM,
  F_POS_PREV,
  F_POS,
  F_POS_NEXT,
  F_PHR_PREV,
  F_PHR,
  F_PHR_NEXT,
  F_PHRASE_TYPE,
  F_LANGUAGE,
  F_WORD_LENGTH,
  F_PHRASE_LENGTH,
  F_POSITION,
  F_DOMAIN,
  F_TN,
  F_PRM_PREV,
  F_ACCENTABLE,
  F_COMPOUND,
  F_DOC_CLASS,
  F_DOC_PUNC,
  F_NE_PREV,
  F_NE,
  F_NE_NEXT,
  F_ORTH,
};

// Names by which a loaded model refers to the columns. hlp_LoadModel compares them as exact
// strings, so changing one cuts off the models that use it.
constexpr const char *kFeatureNames[KX_PRMFX_FEATURE_COUNT] = {
    "prm",           "pos_previous_word", "pos_current_word", "pos_next_word", "phr_previous_word",
    "phr_current_word", "phr_next_word",  "phrase_type",      "language_tag",  "word_length",
    "phrase_length", "position",          "domain",           "tn",            "prm_previous_word",
    "accentable",    "compound",          "doc_class",        "doc_punc",      "ne_previous_word",
    "ne_current_word", "ne_next_word",    "orth",
};

template <class... A>
void hlp_Trace(const RsrcRecord *rsrc, TAMR_U32 level, const char *format, A... args) {
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoPrmFx, level, 0, format, args...);
}

bool hlp_Is(const char *text, const char *value) { return text != nullptr && tts_kx_cstdlib_strcmp(text, value) == 0; }

// A missing parameter service, an unreadable parameter and a different value give the same answer,
// false.
bool hlp_ParamIs(const RsrcRecord *rsrc, const char *name, const char *value) {
  const char *text = nullptr;
  return rsrc->pParamc != nullptr && tts_kx_paramc_ParamGetStr(rsrc->pParamc, name, &text) == 0 && hlp_Is(text, value);
}
bool hlp_ParamOne(const RsrcRecord *rsrc, const char *name) {
  TAMR_U32 v = 0;
  return rsrc->pParamc != nullptr && tts_kx_paramc_ParamGetUInt(rsrc->pParamc, name, &v) == 0 && v == 1;
}
void hlp_SetParam(const RsrcRecord *rsrc, const char *name, TAMR_S32 value) {
  if (rsrc->pParamc != nullptr) tts_kx_paramc_ParamSetInt(rsrc->pParamc, name, value);
}

// ---- database access ----

TAMR_ERROR hlp_ReadU32(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, uint8_t field, TAMR_U32 *value) {
  *value = 0;
  // An unset field is not an error: it reads as 0 with a success code, so callers cannot tell it
  // from a stored 0.
  TAMR_U16 set = 0, count = 0;
  TAMR_ERROR e = ld->LD_enquireField(h, rec, field, &set);
  if (e != 0 || set == 0) return e;
  return ld->LD_readField(h, rec, field, 1, value, &count);
}
TAMR_ERROR hlp_ReadU16(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, uint8_t field, TAMR_U16 *value) {
  *value = 0;
  TAMR_U16 set = 0, count = 0;
  TAMR_ERROR e = ld->LD_enquireField(h, rec, field, &set);
  if (e != 0 || set == 0) return e;
  return ld->LD_readField(h, rec, field, 1, value, &count);
}
// A text field in place with its length (to its terminator or stored
// end); null when unset.
TAMR_ERROR hlp_ReadText(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, uint8_t field, const char **text,
                        TAMR_U32 *length) {
  *text = nullptr;
  *length = 0;
  TAMR_U16 set = 0, count = 0;
  TAMR_ERROR e = ld->LD_enquireField(h, rec, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  if ((e = ld->LD_readDirectField(h, rec, field, &data, &count)) != 0 || data == nullptr) return e;
  // The stored count bounds the scan, so a field without a terminator is still measured correctly.
  // The pointer goes into the database's own storage; a caller that needs a terminated text must
  // copy it.
  const char *t = static_cast<const char *>(data);
  TAMR_U32 n = 0;
  while (n < count && t[n] != 0) ++n;
  *text = t;
  *length = n;
  return 0;
}

// With no sentence record the first word stays 0 and the result is success, so the record loops of
// the callers simply run zero times.
TAMR_ERROR hlp_FirstWord(const iLingDB *ld, KX_HSAFE h, TAMR_U16 *sentence, TAMR_U16 *first) {
  *first = 0;
  TAMR_ERROR e = ld->LD_findChild(h, LD_SENTENCE_REC, 0, sentence);
  if (e == 0 && *sentence != 0) e = ld->LD_findChild(h, LD_WORD_REC, *sentence, first);
  return e;
}

// ---- value texts ----

// Measures (out null) or writes the pieces of one word's values.
struct Composer {
  // Null while measuring. Both passes run the same code, and this pointer alone decides whether
  // bytes are stored.
  char *out;
  TAMR_U32 n;
  TAMR_U32 Begin() const { return n; }
  // The count advances in both modes, which is what makes the measured size equal to the bytes
  // written later. A condition that differed between the two passes would break that equality and
  // overrun the block.
  void Add(const char *text, TAMR_U32 length) {
    if (out != nullptr) tts_kx_cstdlib_memcpy(out + n, text, length);
    n += length;
  }
  void Add(const char *text) { Add(text, (TAMR_U32)tts_kx_cstdlib_strlen(text)); }
  // Terminates the value begun at `start`; its text, or null when measuring.
  const char *End(TAMR_U32 start) {
    if (out != nullptr) out[n] = 0;
    // The terminator is counted too. A value "NN" begun at 0 takes 3 bytes, so the next one begins
    // at 3.
    ++n;
    return out != nullptr ? out + start : nullptr;
  }
};

// An NLU value (key then value), with a prefix; null without the item.
bool hlp_Value(const char *nlu, const char *key, const char **value, TAMR_U32 *length) {
  *value = tts_kx_getNluStringValue(nlu, key, length);
  return *value != nullptr;
}

// The zero test comes first because strchr also finds the terminator of kPunct, which would class
// a zero byte as punctuation.
bool hlp_Kept(char ch) { return ch != 0 && tts_kx_cstdlib_strchr(kPunct, ch) == nullptr; }

// Whether the text without its punctuation is not empty and a whole entry
// of the list (between blanks).
bool hlp_InOrthList(const char *list, const char *text, TAMR_U32 length) {
  // A text made up of punctuation alone would otherwise match as an empty entry wherever two
  // blanks meet in the list.
  TAMR_U32 kept = 0;
  for (TAMR_U32 i = 0; i < length; ++i) kept += hlp_Kept(text[i]);
  if (kept == 0) return false;
  // An entry is tried after each blank, skipping punctuation in the text but not in the list. The
  // text "don't" is compared as "dont" and matches in " a dont ", while "do" fails there because
  // the character after it is not a blank. The first and last entries therefore need a blank on
  // their outer side as well. Case matters.
  for (const char *p = list; *p != 0; ++p) {
    if (*p != ' ') continue;
    const char *q = p + 1;
    TAMR_U32 i = 0;
    for (; i < length; ++i) {
      if (!hlp_Kept(text[i])) continue;
      if (*q != text[i]) break;
      ++q;
    }
    if (i == length && *q == ' ') return true;
  }
  return false;
}

// Borrowed views of one word's fields, each with its own length. A null pointer means that the
// field is unset, and hlp_Compose then leaves the features that depend on it alone.
struct WordInput {
  const char *nlu;
  TAMR_U32 nluLen;
  const char *lng;
  TAMR_U32 lngLen;
  const char *phon;
  TAMR_U32 phonLen;
  const char *text;  // the word's text
  TAMR_U32 textLen;
};

// The word's own values, in one pass of the composer; values[] receive
// the texts when writing (null stays for "null").
void hlp_Compose(Composer &c, const WordInput &in, const char *orthList, TAMR_U32 wideScope, bool offlinePrm,
                 const char *prm, TAMR_U32 prmLen, const char **values) {
  const char *v = nullptr;
  TAMR_U32 len = 0, start = 0;
  const char *nlu = in.nlu;
  // Copies the value of one key unchanged into feature f. Without the key nothing is added and the
  // slot keeps its null, which hlp_CommonProcess later turns into "null".
  auto one = [&](unsigned f, const char *key) {
    if (!hlp_Value(nlu, key, &v, &len)) return;
    start = c.Begin();
    c.Add(v, len);
    values[f] = c.End(start);
  };
  one(F_POS, "POS");
  one(F_PHR, "PHR");
  // The wide scope builds the compound feature from the start, inside and end keys: "S_COMP:x"
  // gives "B-x", and "I_COMP:x" or "E_COMP:x" gives "I-x". A start key wins when several are
  // present. The narrow scope copies the plain "COMP" value without a prefix.
  if (wideScope != 0) {
    const char *prefix = nullptr;
    if (hlp_Value(nlu, "S_COMP", &v, &len)) prefix = "B-";
    else if (hlp_Value(nlu, "I_COMP", &v, &len) || hlp_Value(nlu, "E_COMP", &v, &len)) prefix = "I-";
    if (prefix != nullptr) {
      start = c.Begin();
      c.Add(prefix);
      c.Add(v, len);
      values[F_COMPOUND] = c.End(start);
    }
  } else {
    one(F_COMPOUND, "COMP");
  }
  // The first key present wins, in the order start, inside, end, and the search stops there, so a
  // word gets one class even if it carries several keys.
  for (const char *key : kClassKeys)
    if (hlp_Value(nlu, key, &v, &len)) {
      one(F_DOC_CLASS, key);
      break;
    }
  // Every S_PUNC item, then the I_PUNC and E_PUNC items.
  start = c.Begin();
  bool any = false;
  // Unlike the other features this one gathers several items, grouped by key and not by their
  // order in the text: "E_PUNC:b;S_PUNC:a" becomes "S_PUNC:a;E_PUNC:b". The key length is compared
  // as well as the characters, so a longer key with the same beginning is not taken.
  for (const char *key : kPuncKeys) {
    const TAMR_U32 keyLen = (TAMR_U32)tts_kx_cstdlib_strlen(key);
    for (const char *item = nlu; item != nullptr && *item != 0; item = tts_kx_hlp_NLUStrNext(item)) {
      if (tts_kx_hlp_NLUStrKeyLen(item) != (long)keyLen || tts_kx_cstdlib_strncmp(item, key, keyLen) != 0) continue;
      const char *value = tts_kx_hlp_NLUStrKeyValue(item);
      if (value == nullptr) continue;
      if (any) c.Add(";");
      c.Add(key, keyLen);
      c.Add(":");
      c.Add(value, (TAMR_U32)tts_kx_hlp_NLUStrValueLen(value));
      any = true;
    }
  }
  if (any) values[F_DOC_PUNC] = c.End(start);
  // As with the class, one named-entity value is taken, preferring the start key over the inside
  // key and that over the end key.
  for (const char *key : kNeKeys)
    if (hlp_Value(nlu, key, &v, &len)) {
      one(F_NE, key);
      break;
    }
  if (in.lng != nullptr) {
    start = c.Begin();
    // At most the first two characters of the language field are kept, and a shorter text is used
    // whole.
    c.Add(in.lng, in.lngLen < 2 ? in.lngLen : 2);
    values[F_LANGUAGE] = c.End(start);
  }
  TAMR_U32 dots = 0;
  for (TAMR_U32 i = 0; i < in.phonLen; ++i) dots += in.phon[i] == '.';
  char digits[12];
  // The length is derived from the dots in the transcription, halved and rounded up: 3 dots give
  // (3 + 1) / 2 = 2, 4 dots also give 2, and no dots or no transcription give 0.
  TAMR_U32 number = in.phon != nullptr ? (dots + 1) / 2 : 0, nd = 0;
  do {
    // Digits are filled in from the end of the buffer, lowest first, so they read in order without
    // reversing. The loop body runs at least once, so 0 becomes "0", and the 12 bytes hold the 10
    // digits a 32-bit number can need.
    digits[sizeof digits - 1 - nd++] = (char)('0' + number % 10);
    number /= 10;
  } while (number != 0);
  start = c.Begin();
  c.Add(digits + sizeof digits - nd, nd);
  values[F_WORD_LENGTH] = c.End(start);
  // orth: the text without punctuation, when the list holds it.
  if (orthList != nullptr && in.text != nullptr && hlp_InOrthList(orthList, in.text, in.textLen)) {
    start = c.Begin();
    for (TAMR_U32 i = 0; i < in.textLen; ++i)
      if (hlp_Kept(in.text[i])) c.Add(in.text + i, 1);
    values[F_ORTH] = c.End(start);
  }
  // The stored label becomes a feature in the offline pass alone. During prediction the slot stays
  // empty here and ends up as "null".
  if (offlinePrm && prm != nullptr) {
    start = c.Begin();
    c.Add(prm, prmLen);
    values[F_PRM] = c.End(start);
  }
}

// The component has no public message for a lack of memory.
TAMR_ERROR hlp_NoMemory(const RsrcRecord *) { return KX_PRMFX_ERR_NO_MEMORY; }

// A heap copy kept with the results; null without memory.
char *hlp_Keep(RsrcRecord *rsrc, PrmFxResults *r, TAMR_U32 size) {
  // The table of kept blocks does not grow. Its capacity comes from tts_kx_prmfx_AllocateResults,
  // so a further block per word or record needs a larger count there; otherwise this returns null
  // and callers report a lack of memory.
  if (r->numValueTexts >= r->valueTextCapacity) return nullptr;
  // A size of 0 is raised to 1, so that a null result cannot stem from an empty request.
  char *block = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, size > 0 ? size : 1));
  if (block != nullptr) r->valueTexts[r->numValueTexts++] = block;
  return block;
}
const char *hlp_KeepText(RsrcRecord *rsrc, PrmFxResults *r, const char *text, TAMR_U32 length) {
  char *copy = hlp_Keep(rsrc, r, length + 1);
  if (copy == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// Looks for the value with a blank on both sides, and goes on after a partial hit: "NN" in " NNP
// NN " fails at the first place and matches at the second. An entry at the very start of the list,
// with no blank before it, does not count.
bool hlp_WholeEntry(const char *list, const char *value) {
  if (list == nullptr || value == nullptr) return false;
  const size_t n = tts_kx_cstdlib_strlen(value);
  if (n == 0) return false;
  for (const char *p = tts_kx_cstdlib_strstr(list, value); p != nullptr; p = tts_kx_cstdlib_strstr(p + 1, value))
    if (p > list && p[-1] == ' ' && p[n] == ' ') return true;
  return false;
}

// Fills the feature rows in one walk over the sentence's records. Phrase and normalisation records
// update running state, and word records consume it. The rows must have been sized by
// tts_kx_prmfx_AllocateResults on the same sentence, because the word index w is counted afresh
// here and has to meet the positions stored there.
TAMR_ERROR hlp_CommonProcess(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb, const char *apos,
                             const char *orthList, PrmFxResults *r, TAMR_U32 wideScope, bool offline) {
  TAMR_U16 sentence = 0, rec = 0;
  TAMR_ERROR e = hlp_FirstWord(ld, hDb, &sentence, &rec);
  const char *phraseType = kNull;
  TAMR_S32 phraseLength = 0, index = 0, lastA = -1;
  const char *domain = nullptr, *tn = nullptr;
  TAMR_U16 domainEnd = 0, tnEnd = 0;
  TAMR_S32 w = -1;  // the last word handled
  for (; e == 0 && rec != 0; e = ld->LD_nextInSent(hDb, rec, &rec)) {
    TAMR_U32 type = 0;
    if ((e = hlp_ReadU32(ld, hDb, rec, LD_W_TYPE, &type)) != 0) break;
    if (type == WORD_PHRASE) {
      // A new phrase closes the one before it, so its last accentable word is changed from "A" to
      // "L". That can be known only now, since a later word of the phrase might also have been
      // accentable.
      if (lastA >= 0) r->featureValues[lastA * KX_PRMFX_FEATURE_COUNT + F_ACCENTABLE] = "L";
      lastA = -1;
      phraseLength = 0;
      // Looks ahead to the next phrase record to count the words, because the length and position
      // features of the first word already need the total. The outer loop's record is not moved,
      // so the words are visited again afterwards.
      TAMR_U16 next = rec;
      while ((e = ld->LD_nextInSent(hDb, next, &next)) == 0 && next != 0) {
        TAMR_U32 t = 0;
        if ((e = hlp_ReadU32(ld, hDb, next, LD_W_TYPE, &t)) != 0 || t == WORD_PHRASE) break;
        phraseLength += tokenTypeIsWordType(t);
      }
      if (e != 0) break;
      const char *tag = nullptr;
      TAMR_U32 tagLen = 0;
      if ((e = hlp_ReadText(ld, hDb, rec, LD_W_TNTAG, &tag, &tagLen)) != 0) break;
      phraseType = kNull;
      if (tag != nullptr && (phraseType = hlp_KeepText(rsrc, r, tag, tagLen)) == nullptr) return hlp_NoMemory(rsrc);
      index = 0;
      continue;
    }
    // Two kinds of normalisation record are tracked side by side, each with its own tag and end
    // position. The tag is kept as a copy, and the rows of the words it covers point to that one
    // copy.
    if (type == WORD_USER_TN || type == WORD_INT_TN) {
      const char *tag = nullptr;
      TAMR_U32 tagLen = 0;
      TAMR_U16 from = 0, to = 0;
      if ((e = hlp_ReadText(ld, hDb, rec, LD_W_TNTAG, &tag, &tagLen)) != 0 ||
          (e = hlp_ReadU16(ld, hDb, rec, LD_W_FROMPOS, &from)) != 0 ||
          (e = hlp_ReadU16(ld, hDb, rec, LD_W_TOPOS, &to)) != 0)
        break;
      const char *kept = kNull;
      if (tag != nullptr && (kept = hlp_KeepText(rsrc, r, tag, tagLen)) == nullptr) return hlp_NoMemory(rsrc);
      (type == WORD_USER_TN ? domain : tn) = kept;
      (type == WORD_USER_TN ? domainEnd : tnEnd) = to;
      // The record may come after the word that begins at its start position. That word has
      // already been composed, so its slot is filled in afterwards; words still to come get the
      // tag from the running state.
      if (w >= 0 && r->words[w].fromPos == from)
        r->featureValues[w * KX_PRMFX_FEATURE_COUNT + (type == WORD_USER_TN ? F_DOMAIN : F_TN)] = kept;
      continue;
    }
    if (!tokenTypeIsWordType(type)) continue;
    // Guards the rows against a sentence with more words than were counted at allocation.
    if (w + 1 >= r->count) return KX_PRMFX_ERR_TOO_MANY_WORDS;
    ++w;
    PrmFxWordResult &word = r->words[w];
    const char **values = &r->featureValues[w * KX_PRMFX_FEATURE_COUNT];
    WordInput in{};
    const char *prm = nullptr;
    TAMR_U32 prmLen = 0;
    if ((e = hlp_ReadText(ld, hDb, rec, LD_W_NLU, &in.nlu, &in.nluLen)) != 0 ||
        (e = hlp_ReadText(ld, hDb, rec, LD_W_LNG, &in.lng, &in.lngLen)) != 0 ||
        (e = hlp_ReadText(ld, hDb, rec, LD_W_PHON, &in.phon, &in.phonLen)) != 0 ||
        (offline && (e = hlp_ReadText(ld, hDb, rec, LD_W_PRM, &prm, &prmLen)) != 0))
      break;
    // Positions are checked against the sentence text before they are used as offsets. A word with
    // an empty or outlying range has no text, and so no orth feature.
    if (r->text != nullptr && word.fromPos < word.toPos && word.toPos <= r->textLen) {
      in.text = r->text + word.fromPos;
      in.textLen = (TAMR_U32)(word.toPos - word.fromPos);
    }
    // The NLU text is read in place: an item ends at ';' or its stored end,
    // which the copy below bounds.
    const char *nlu = nullptr;
    if (in.nlu != nullptr && (nlu = hlp_KeepText(rsrc, r, in.nlu, in.nluLen)) == nullptr) return hlp_NoMemory(rsrc);
    in.nlu = nlu;
    // The first pass, with no output, yields the exact number of bytes. Its scratch array receives
    // nothing because a measuring composer hands out null pointers, and the second pass fills the
    // real row.
    Composer measure{nullptr, 0};
    const char *scratch[KX_PRMFX_FEATURE_COUNT] = {};
    hlp_Compose(measure, in, orthList, wideScope, offline, prm, prmLen, scratch);
    char *block = hlp_Keep(rsrc, r, measure.n);
    if (block == nullptr) return hlp_NoMemory(rsrc);
    Composer write{block, 0};
    hlp_Compose(write, in, orthList, wideScope, offline, prm, prmLen, values);
    values[F_PHRASE_TYPE] = phraseType;
    // Lengths fall into three classes: one word gives "0", two to five words give "1", six or more
    // give "2".
    values[F_PHRASE_LENGTH] = phraseLength == 1 ? "0" : phraseLength >= 6 ? "2" : "1";
    // The last position is tested first, so a phrase of one word gets "3" and not "0". Four words
    // read 0, 1, 2, 3; three words read 0, 2, 3; five words read 0, 1, 1, 2, 3.
    values[F_POSITION] = index == phraseLength - 1 ? "3" : index == 0 ? "0" : index == phraseLength - 2 ? "2" : "1";
    ++index;
    // A tag holds for words that begin before its end position. The first word at or beyond that
    // position clears it, so it cannot come back later in the sentence.
    if (domain != nullptr && word.fromPos < domainEnd) values[F_DOMAIN] = domain;
    else domain = nullptr;
    if (tn != nullptr && word.fromPos < tnEnd) values[F_TN] = tn;
    else tn = nullptr;
    // Needs the part-of-speech value composed just above. A word without one has a null here,
    // matches nothing and is marked "F".
    const bool accentable = hlp_WholeEntry(apos, values[F_POS]);
    values[F_ACCENTABLE] = accentable ? "A" : "F";
    if (accentable) lastA = w;
    // Neighbour features share pointers with the adjacent row. This word's values are also written
    // back as the "next" features of the previous word, which could not know them when its own row
    // was built.
    if (w > 0) {
      const char **prev = values - KX_PRMFX_FEATURE_COUNT;
      values[F_POS_PREV] = prev[F_POS];
      values[F_PHR_PREV] = prev[F_PHR];
      values[F_NE_PREV] = prev[F_NE];
      prev[F_POS_NEXT] = values[F_POS];
      prev[F_PHR_NEXT] = values[F_PHR];
      prev[F_NE_NEXT] = values[F_NE];
    }
  }
  if (e != 0) return e;
  // The final phrase has no phrase record after it to close it, so its last accentable word is
  // marked here.
  if (lastA >= 0) r->featureValues[lastA * KX_PRMFX_FEATURE_COUNT + F_ACCENTABLE] = "L";
  // Anything not produced reads "null".
  for (TAMR_U32 i = 0; i < (TAMR_U32)r->count * KX_PRMFX_FEATURE_COUNT; ++i)
    if (r->featureValues[i] == nullptr) r->featureValues[i] = kNull;
  if (r->count > 0) {
    const char **first = r->featureValues, **last = &r->featureValues[(r->count - 1) * KX_PRMFX_FEATURE_COUNT];
    first[F_PRM_PREV] = first[F_POS_PREV] = first[F_PHR_PREV] = first[F_NE_PREV] = kNull;
    last[F_POS_NEXT] = last[F_PHR_NEXT] = last[F_NE_NEXT] = kNull;
  }
  return 0;
}

// ---- the model ----

TAMR_ERROR hlp_OpenModel(PrmFxObject *o, zmitriff_reader **reader) {
  *reader = nullptr;
  char name[kBrokerSize];
  TAMR_ERROR e = hlp_CreateVoiceBrokerString(o->rsrc, name, sizeof name);
  if (e != 0) return e;
  char form[8] = "IGTR";
  e = tts_kx_zmitriff_reader_ObjOpen(o->hOwner, KX_RIFF_SOURCE_BROKER_QUIET, name, form, kVersion, reader);
  if (e != 0 && (e & 0xFFFu) == KX_ERR_NO_MEMORY) return KX_PRMFX_ERR_NO_MEMORY;
  // Apart from a lack of memory, a failure to open the data counts as having no model: the reader
  // stays null and success is returned, which hlp_Setup takes as its cue to run without one.
  if (e != 0) *reader = nullptr;
  return 0;
}

void hlp_FreeModel(PrmFxObject *o) {
  if (o->model != nullptr) {
    tts_kx_igtree_Deinit(o->rsrc, o->model);
    tts_kx_heap_Free(o->rsrc->pHeap, o->model);
    o->model = nullptr;
  }
  tts_kx_heap_Free(o->rsrc->pHeap, o->featureIndex);
  o->featureIndex = nullptr;
  // The list points into the model's parameters, so it must not outlive them. It goes back to an
  // empty text and not to null.
  o->orthList = "";
  o->consistencyMode = '0';
}

// Loads the model from an open reader into o->model (allocated when null).
TAMR_ERROR hlp_LoadModel(PrmFxObject *o, zmitriff_reader *reader) {
  RsrcRecord *r = o->rsrc;
  if (o->model == nullptr && (o->model = tts_kx_heap_New<IgtreeModel>(r->pHeap)) == nullptr) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return KX_PRMFX_ERR_NO_MEMORY;
  }
  TAMR_ERROR e = tts_kx_igtree_Init(o->hOwner.pHandleData, o->hOwner.u32Check, reader, o->model);
  // The reader is closed whether or not the model could be read, and the first error is the one
  // reported.
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  if (e == 0) e = closed;
  const IgtreeModel *m = o->model;
  // The last feature name of the model is not an input, so the vector has one entry fewer than
  // there are names: 24 names give indices 0 to 23 minus the last, that is 0 to 22.
  const TAMR_U32 n = m->featureNameCount > 0 ? m->featureNameCount - 1 : 0;
  // Every feature a walk tests must be one the vector holds.
  for (unsigned level = 0; e == 0 && level + 1 < m->levelCount; ++level)
    if (m->featureOrder[level] >= n) e = KX_PRMFX_ERR_FAILED;
  if (e == 0 && n > 0) {
    o->featureIndex = static_cast<TAMR_S32 *>(tts_kx_heap_Calloc(r->pHeap, n, sizeof(TAMR_S32)));
    if (o->featureIndex == nullptr) e = KX_PRMFX_ERR_NO_MEMORY;
    for (TAMR_U32 i = 0; e == 0 && i < n; ++i) {
      // A model name without a column keeps -1. Loading still succeeds; hlp_Predict refuses such a
      // model before it uses an index.
      o->featureIndex[i] = -1;
      for (unsigned f = 0; f < KX_PRMFX_FEATURE_COUNT; ++f)
        if (hlp_Is(m->featureNames[i], kFeatureNames[f])) o->featureIndex[i] = (TAMR_S32)f;
    }
  }
  if (e == 0) e = processIgParams(o);
  if (e != 0) hlp_FreeModel(o);
  return e;
}

// The model when "prmigactive" reads 1 and its data opens; "prmigexists"
// says whether one was loaded.
TAMR_ERROR hlp_Setup(PrmFxObject *o) {
  zmitriff_reader *reader = nullptr;
  TAMR_ERROR e = 0;
  if (hlp_ParamOne(o->rsrc, "prmigactive") && (e = hlp_OpenModel(o, &reader)) != 0) return e;
  // No reader means that the model is switched off or its data did not open. A model from an
  // earlier open is dropped as well, so that a reopen cannot go on using the old voice's tree.
  if (reader == nullptr) {
    hlp_FreeModel(o);
    hlp_SetParam(o->rsrc, "prmigexists", 0);
    return 0;
  }
  hlp_SetParam(o->rsrc, "prmigexists", 1);
  return hlp_LoadModel(o, reader);
}

TAMR_ERROR hlp_Object(KX_HSAFE h, PrmFxObject **o) {
  *o = nullptr;
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_PRMFX_CHECK, 1) != 0)
    return KX_PRMFX_ERR_INVALID_HANDLE;
  *o = static_cast<PrmFxObject *>(h.pHandleData);
  return 0;
}

// Also serves a half-opened object: the database interface is given back only if it was obtained,
// and the model freed only if there is one. The object itself goes last, as the arena and the
// resource pointer live in it.
void hlp_Release(PrmFxObject *o) {
  if (o->ld != nullptr) tts_kx_objc_ReleaseObject(o->rsrc->pObjc, "LINGDB");
  hlp_FreeModel(o);
  tts_kx_arena_Release(&o->arena);
  tts_kx_heap_Free(o->rsrc->pHeap, o);
}

// ---- the sentence ----

void hlp_TraceVector(RsrcRecord *rsrc, const PrmFxResults *r, TAMR_U16 w, const char *const *input, TAMR_U32 n,
                     const char *label) {
  char joined[kTraceSize];
  TAMR_U32 k = 0;
  for (TAMR_U32 i = 0; i < n; ++i) {
    const char *v = input[i];
    // Each value is preceded by a blank, and the bounds keep one byte back for the terminator, so
    // a long vector is cut in the trace at 1023 characters.
    if (k + 1 < sizeof joined) joined[k++] = ' ';
    for (; v != nullptr && *v != 0 && k + 1 < sizeof joined; ++v) joined[k++] = *v;
  }
  joined[k] = 0;
  const PrmFxWordResult &word = r->words[w];
  const int textLen = r->text != nullptr && word.toPos <= r->textLen && word.fromPos < word.toPos
                          ? word.toPos - word.fromPos
                          : 0;
  const char *text = textLen > 0 ? r->text + word.fromPos : "";
  hlp_Trace(rsrc, 5, "traceFeatureVector igtree [%02d] %-16.*s | %-54s | %.*s %s", w, textLen, text, joined,
            word.refPrm != nullptr ? (int)word.refPrmLen : 1, word.refPrm != nullptr ? word.refPrm : "?", label);
}

TAMR_ERROR hlp_WritePrm(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, char value) {
  const char text[2] = {value, 0};
  TAMR_U16 written = 0;
  return ld->LD_writeField(h, rec, LD_W_PRM, 2, text, &written);
}

// The prediction's first character in place in LD_W_PRM (written whole
// when the field is empty).
TAMR_ERROR hlp_SetPrmInPlace(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, char value) {
  TAMR_U16 set = 0, count = 0;
  TAMR_ERROR e = ld->LD_enquireField(h, rec, LD_W_PRM, &set);
  if (e != 0) return e;
  void *data = nullptr;
  if (set != 0 && (e = ld->LD_readDirectField(h, rec, LD_W_PRM, &data, &count)) != 0) return e;
  char *text = static_cast<char *>(data);
  // A field too short for a character and its terminator, or holding an empty text, is written
  // anew. Otherwise the first character alone is replaced and the rest of the stored text stays as
  // it is.
  if (text == nullptr || count < 2 || text[0] == 0) return hlp_WritePrm(ld, h, rec, value);
  text[0] = value;
  return 0;
}

// Picks one word per span and gives it the full label of the mode, '2' or '3'; with another mode
// character nothing is changed. m is the best candidate so far, or -1 when a span has just begun.
// The changes go to the database records, while the predicted characters in the results keep their
// values for the comparisons.
TAMR_ERROR hlp_Consistency(PrmFxObject *o, KX_HSAFE h, const PrmFxResults *r) {
  const char mode = o->consistencyMode;
  if (mode != '2' && mode != '3') return 0;
  TAMR_S32 m = -1;
  TAMR_ERROR e = 0;
  auto write = [&](char value) {
    if (m >= 0 && e == 0) e = hlp_WritePrm(o->ld, h, r->words[m].record, value);
  };
  for (TAMR_U16 i = 0; i < r->count && e == 0; ++i) {
    const char p = r->words[i].predicted;
    const char at = m >= 0 ? r->words[m].predicted : 0;
    // Spans end at a word marked phraseEnd. A '1' replaces a candidate unless that one is
    // stronger, so the later of two equals wins: labels 0, 1, 1, 0 make the third word '2'. A
    // weaker label is taken only when there is no candidate yet.
    if (mode == '2') {
      if (p == '2') m = i;
      else if (p == '1') m = m >= 0 && at > '1' ? m : i;
      else if (m < 0) m = i;
      if (r->words[i].phraseEnd != 0) {
        write('2');
        m = -1;
      }
    } else {
      if (p == '3') {
        // A second '3' in a span lowers the earlier one to '2', so 3, 1, 3 becomes 2, 1, 3. The
        // write has to come before m moves on, since it addresses the record of the old candidate.
        if (m >= 0 && at == '3') write('2');
        m = i;
      } else if (p == '2') {
        m = m >= 0 && at > '2' ? m : i;
      } else if (p == '1') {
        m = m >= 0 && at > '1' ? m : i;
      } else if (m < 0) {
        m = i;
      }
      const PrmFxWordResult &w = r->words[i];
      // In this mode a span ends at a word with a boundary shape, except for the single character
      // "%", which leaves the span open.
      if (w.bndShape != nullptr && w.bndShapeLen > 0 && !(w.bndShapeLen == 1 && w.bndShape[0] == '%')) {
        write('3');
        m = -1;
      }
    }
  }
  // Closes a span still open at the end of the sentence. If the last word already closed its span,
  // m is -1 and nothing is written.
  if (e == 0) write(mode);
  return e;
}

TAMR_ERROR hlp_Predict(PrmFxObject *o, KX_HSAFE h, PrmFxResults *r) {
  const IgtreeModel *m = o->model;
  const TAMR_U32 n = m->featureNameCount > 0 ? m->featureNameCount - 1 : 0;
  // Checked before the first word, so a model with an unknown feature fails without having changed
  // a record.
  for (TAMR_U32 i = 0; i < n; ++i)
    if (o->featureIndex[i] < 0) return KX_PRMFX_ERR_UNKNOWN_FEATURE;
  const char **input = n > 0 ? static_cast<const char **>(tts_kx_heap_Calloc(o->rsrc->pHeap, n, sizeof(char *)))
                             : nullptr;
  if (n > 0 && input == nullptr) return KX_PRMFX_ERR_NO_MEMORY;
  const char *none[1] = {kNull};
  TAMR_ERROR e = 0;
  for (TAMR_U16 w = 0; w < r->count && e == 0; ++w) {
    const char **values = &r->featureValues[w * KX_PRMFX_FEATURE_COUNT];
    PrmFxWordResult &word = r->words[w];
    // Points at the previous word's final label, including a label given in its NLU text. This is
    // why the words cannot be predicted out of order.
    values[F_PRM_PREV] = w == 0 ? kNull : r->words[w - 1].predictedText;
    for (TAMR_U32 i = 0; i < n; ++i) input[i] = values[o->featureIndex[i]];
    const char *label = nullptr;
    if ((e = tts_kx_igtree_Process(m, n > 0 ? input : none, &label)) != 0) break;
    // A walk that gives no label, or an empty one, counts as '0'. Of a longer label just the first
    // character is used.
    char predicted = label != nullptr && label[0] != 0 ? label[0] : '0';
    hlp_TraceVector(o->rsrc, r, w, input, n, label != nullptr ? label : "");
    // A label given in the word's NLU text replaces the predicted one. The tree is still walked,
    // so the trace shows both.
    if (word.refPrm != nullptr && word.refPrmLen > 0) {
      predicted = word.refPrm[0];
      if (word.refPrmLen > 1)
        hlp_Trace(o->rsrc, 1, "PRMFX: reference PRM %.*s truncated", (int)word.refPrmLen, word.refPrm);
    }
    word.predicted = predicted;
    word.predictedText[0] = predicted;
    word.predictedText[1] = 0;
    e = hlp_SetPrmInPlace(o->ld, h, word.record, predicted);
  }
  tts_kx_heap_Free(o->rsrc->pHeap, input);
  // The consistency pass needs the labels of the whole sentence, so it runs after the loop, and
  // not at all when a word failed.
  return e != 0 ? e : hlp_Consistency(o, h, r);
}

// ---- interface ----

TAMR_ERROR prmfx_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  if (phClass == nullptr) return KX_PRMFX_ERR_INVALID_ARG;
  *phClass = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr) return KX_PRMFX_ERR_INVALID_ARG;
  PrmFxClass *c = tts_kx_heap_New<PrmFxClass>(r->pHeap);
  if (c == nullptr) return KX_PRMFX_ERR_NO_MEMORY;
  c->rsrc = r;
  *phClass = KX_HSAFE{c, KX_PRMFX_CHECK};
  return 0;
}

TAMR_ERROR prmfx_ClassClose(KX_HSAFE hClass) {
  if (hClass.pHandleData == nullptr || tts_kx_safeh_HandleCheck(hClass, KX_PRMFX_CHECK, 1) != 0)
    return KX_PRMFX_ERR_INVALID_HANDLE;
  PrmFxClass *c = static_cast<PrmFxClass *>(hClass.pHandleData);
  tts_kx_heap_Free(c->rsrc->pHeap, c);
  return 0;
}

TAMR_ERROR prmfx_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_PRMFX_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_PRMFX_ERR_INVALID_ARG;
  PrmFxObject *o = tts_kx_heap_New<PrmFxObject>(r->pHeap);
  if (o == nullptr) return KX_PRMFX_ERR_NO_MEMORY;
  o->rsrc = r;
  o->hOwner = hRsrc;
  o->orthList = "";
  o->consistencyMode = '0';
  o->compoundWideScope = 1;
  if (hClass.pHandleData == nullptr || tts_kx_safeh_HandleCheck(hClass, KX_PRMFX_CHECK, 1) != 0)
    e = KX_PRMFX_ERR_INVALID_HANDLE;
  if (e == 0) {
    o->cls = static_cast<PrmFxClass *>(hClass.pHandleData);
    const void *table = nullptr;
    KX_HSAFE h{};
    e = tts_kx_objc_GetInterface(r->pObjc, "LINGDB", KX_PRMFX_ERR_INVALID_ARG, &table, &h);
    if (e == 0) o->ld = static_cast<const iLingDB *>(table);
  }
  if (e == 0) e = hlp_Setup(o);
  if (e != 0) {
    hlp_Release(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_PRMFX_CHECK};
  return 0;
}

TAMR_ERROR prmfx_ObjClose(KX_HSAFE hObj) {
  PrmFxObject *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Release(o);
  return 0;
}

TAMR_ERROR prmfx_ObjReopen(KX_HSAFE hObj) {
  PrmFxObject *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // The object stays valid with its model record emptied, and hlp_Setup then either refills that
  // record or frees it. The index table is dropped here because a reload allocates a new one.
  if (o->model != nullptr) {
    // The record is kept for the reload.
    tts_kx_igtree_Deinit(o->rsrc, o->model);
    tts_kx_heap_Free(o->rsrc->pHeap, o->featureIndex);
    o->featureIndex = nullptr;
    o->orthList = "";
    o->consistencyMode = '0';
  }
  return hlp_Setup(o);
}

TAMR_ERROR prmfx_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  PrmFxObject *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  TAMR_U32 v = 1;
  o->compoundWideScope = 1;
  // Wide scope is the default; only a readable parameter with the value 0 turns it off. It is read
  // again at every start, so a change takes effect without a reopen.
  if (o->rsrc->pParamc != nullptr && tts_kx_paramc_ParamGetUInt(o->rsrc->pParamc, "statcompwidescope", &v) == 0 &&
      v == 0)
    o->compoundWideScope = 0;
  return 0;
}

TAMR_ERROR prmfx_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  PrmFxObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // Set before the early returns, so that a sentence left alone still reports a full result.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  RsrcRecord *rsrc = o->rsrc;
  if (hlp_ParamIs(rsrc, "basicclcprosody", "yes")) {
    hlp_Trace(rsrc, 5, "<%s> disables voice-dependent igtree", "basicclcprosody");
    return 0;
  }
  const iLingDB *ld = o->ld;
  TAMR_U16 sentence = 0, set = 0, count = 0;
  if ((e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &sentence)) != 0 || sentence == 0) return e;
  if ((e = ld->LD_enquireField(hDb, sentence, LD_SE_TEXT, &set)) != 0 || set == 0) return e;
  void *data = nullptr;
  // A count below 2 leaves no room for a character beside the terminator, so such a sentence is
  // skipped as empty.
  if ((e = ld->LD_readDirectField(hDb, sentence, LD_SE_TEXT, &data, &count)) != 0 || count < 2) return e;
  // Runs before the test for a model, so the database is checked even when no prediction follows.
  if ((e = ld->LD_checkBEConsistency(hDb, 9, 1, nullptr, nullptr)) != 0) return e;
  if (!hlp_ParamOne(rsrc, "prmigactive") || o->model == nullptr) return 0;
  PrmFxResults r{};
  // The results are many small texts per word: they come from the
  // sentence arena, which the reset below drops at once.
  RsrcRecord *work = tts_kx_arena_Rsrc(&o->arena, rsrc, &o->arenaRsrc, 16384);
  e = tts_kx_prmfx_AllocateResults(work, "PRMFX", ld, hDb, &r);
  if (e == 0)
    e = tts_kx_prmfx_CommonProcess(work, "PRMFX", ld, hDb, o->model->apos, o->orthList, &r, o->compoundWideScope);
  if (e == 0) e = hlp_Predict(o, hDb, &r);
  // Reached after a failure too. What the sentence leaves behind are single characters in the
  // database, so no record points into the memory that is dropped here.
  tts_kx_prmfx_FreeResults(work, "PRMFX", &r);
  tts_kx_arena_Reset(&o->arena);
  return e;
}

TAMR_ERROR prmfx_ProcessEnd(KX_HSAFE hObj) {
  PrmFxObject *o = nullptr;
  return hlp_Object(hObj, &o);
}

constexpr IPrmFx kTable = {
    nullptr,        nullptr,         prmfx_ClassOpen,    prmfx_ClassClose, prmfx_ObjOpen,
    prmfx_ObjClose, prmfx_ObjReopen, nullptr,            nullptr,          nullptr,
    nullptr,        nullptr,         prmfx_ProcessStart, prmfx_Process,    prmfx_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_fe_prmfx_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_PRMFX_ERR_INVALID_ARG, KX_PRMFX_ERR_NOT_SUPPORTED);
}

TAMR_ERROR hlp_CreateVoiceBrokerString(RsrcRecord *rsrc, char *buffer, TAMR_U32 size) {
  // Emptied first, so a caller that gets an error for a missing language or voice parameter does
  // not find old characters in the buffer.
  if (size > 0) buffer[0] = 0;
  const char *lang = nullptr, *voice = nullptr;
  TAMR_ERROR e = rsrc->pParamc == nullptr ? KX_PRMFX_ERR_INVALID_ARG : 0;
  if (e == 0) e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "langcode", &lang);
  if (e == 0) e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "voice", &voice);
  if (e != 0) return e;
  e = tts_kx_brokeraux_ComposeBrokerString(rsrc, "igtree", 1, 1, lang, voice, nullptr, buffer, size);
  // The composer's plain code 9 is turned into this component's own invalid-argument error; other
  // codes pass through.
  return e == 9 ? KX_PRMFX_ERR_INVALID_ARG : e;
}

// Takes the settings that travel with the model. The defaults are set first, so a model without a
// parameter does not inherit the value of the one loaded before. If a key occurs twice, the later
// entry wins.
TAMR_ERROR processIgParams(PrmFxObject *o) {
  if (o == nullptr || o->model == nullptr) return KX_PRMFX_ERR_INVALID_ARG;
  IgtreeModel *m = o->model;
  o->consistencyMode = '0';
  o->orthList = "";
  for (TAMR_U32 i = 0; i < m->paramCount; ++i) {
    const IgtreeParam &p = m->params[i];
    if (p.key == nullptr || p.value == nullptr) continue;
    if (hlp_Is(p.key, "accentable_pos")) {
      const size_t n = tts_kx_cstdlib_strlen(p.value);
      char *copy = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, n + 1));
      if (copy == nullptr) return KX_PRMFX_ERR_NO_MEMORY;
      tts_kx_cstdlib_memcpy(copy, p.value, n + 1);
      // The old list is freed only once the copy exists, so a lack of memory leaves the model with
      // its previous list. The model holds a copy of its own here, whereas the orth list below is
      // borrowed from the parameter.
      tts_kx_heap_Free(o->rsrc->pHeap, m->apos);
      m->apos = copy;
    } else if (hlp_Is(p.key, "orth_top200")) {
      o->orthList = p.value;
    } else if (hlp_Is(p.key, "consistency_check")) {
      const char *at = tts_kx_cstdlib_strstr(p.value, "prm");
      // The mode is the character right after "prm": "prm2" gives '2'. If the text ends there, the
      // terminator is taken, which hlp_Consistency treats as no mode.
      if (at != nullptr) o->consistencyMode = at[3];
    }
  }
  return 0;
}

// Decides which records get a row. The counting walk and the feature walk both rely on it; if they
// disagreed, features would land on the wrong word.
bool tokenTypeIsWordType(TAMR_U32 type) {
  return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER || type == WORD_PROMPT ||
         type == WORD_REC_PROMPT || type == WORD_BEG_PROMPT || type == WORD_BEG_REC_PROMPT;
}

const char *tts_kx_getNluStringValue(const char *nlu, const char *key, TAMR_U32 *length) {
  if (length != nullptr) *length = 0;
  if (nlu == nullptr || key == nullptr) return nullptr;
  const size_t k = tts_kx_cstdlib_strlen(key);
  for (const char *item = nlu; *item != 0;) {
    // The colon must follow the key directly and the key must begin the item, so "PHR" does not
    // match "PHRASE:x". In "POS:NN;PRM:2" the key "PRM" gives "2" with length 1. The first match
    // wins. The value is not terminated at the ';', so callers must use the length.
    if (tts_kx_cstdlib_strncmp(item, key, k) == 0 && item[k] == ':') {
      const char *value = item + k + 1;
      TAMR_U32 n = 0;
      while (value[n] != 0 && value[n] != ';') ++n;
      if (length != nullptr) *length = n;
      return value;
    }
    const char *next = tts_kx_cstdlib_strchr(item, ';');
    if (next == nullptr) break;
    item = next + 1;
  }
  return nullptr;
}

const char *const *tts_kx_prmfx_featureNames() { return kFeatureNames; }

const char *tts_kx_prmfx_getFeature(const char *name, const char *const *values) {
  for (unsigned f = 0; f < KX_PRMFX_FEATURE_COUNT; ++f)
    if (hlp_Is(name, kFeatureNames[f])) return values[f];
  return nullptr;
}

void tts_kx_prmfx_setFeature(const char *name, const char **values, const char *value) {
  // Stores the pointer and not a copy, so the text must live as long as the row. A null or empty
  // value becomes "null", and an unknown name changes nothing.
  for (unsigned f = 0; f < KX_PRMFX_FEATURE_COUNT; ++f)
    if (hlp_Is(name, kFeatureNames[f])) values[f] = value == nullptr || value[0] == 0 ? kNull : value;
}

// Walks the sentence twice: once to count the words and size the tables, once to fill in the word
// entries. An error after the tables exist leaves them in place, so the caller must call
// tts_kx_prmfx_FreeResults in that case too. A sentence without words succeeds with a count of 0.
TAMR_ERROR tts_kx_prmfx_AllocateResults(RsrcRecord *rsrc, const char *, const iLingDB *ld, KX_HSAFE hDb,
                                        PrmFxResults *r) {
  *r = PrmFxResults{};
  TAMR_U16 sentence = 0, rec = 0;
  TAMR_ERROR e = hlp_FirstWord(ld, hDb, &sentence, &rec);
  TAMR_U32 words = 0, others = 0;
  for (TAMR_U16 i = rec; e == 0 && i != 0; e = ld->LD_nextInSent(hDb, i, &i)) {
    TAMR_U32 type = 0;
    if ((e = hlp_ReadU32(ld, hDb, i, LD_W_TYPE, &type)) != 0) break;
    if (tokenTypeIsWordType(type)) ++words;
    else if (type == WORD_PHRASE || type == WORD_USER_TN || type == WORD_INT_TN) ++others;
  }
  if (e != 0) return e;
  if (words > 0xFFFF) return KX_PRMFX_ERR_TOO_MANY_WORDS;
  if (words == 0) return 0;
  KxHeap *heap = rsrc->pHeap;
  // A value block and an NLU copy per word, a tag per phrase and TN record.
  r->valueTextCapacity = 2 * words + others;
  r->featureValues = static_cast<const char **>(tts_kx_heap_Calloc(heap, words * KX_PRMFX_FEATURE_COUNT, sizeof(char *)));
  r->words = static_cast<PrmFxWordResult *>(tts_kx_heap_Calloc(heap, words, sizeof(PrmFxWordResult)));
  r->valueTexts = static_cast<char **>(tts_kx_heap_Calloc(heap, r->valueTextCapacity, sizeof(char *)));
  if (r->featureValues == nullptr || r->words == nullptr || r->valueTexts == nullptr) {
    tts_kx_prmfx_FreeResults(rsrc, nullptr, r);
    return KX_PRMFX_ERR_NO_MEMORY;
  }
  r->count = (TAMR_U16)words;
  const char *text = nullptr;
  if ((e = hlp_ReadText(ld, hDb, sentence, LD_SE_TEXT, &text, &r->textLen)) != 0) return e;
  r->text = text;
  TAMR_S32 w = -1;
  for (TAMR_U16 i = rec; e == 0 && i != 0; e = ld->LD_nextInSent(hDb, i, &i)) {
    TAMR_U32 type = 0;
    if ((e = hlp_ReadU32(ld, hDb, i, LD_W_TYPE, &type)) != 0) break;
    if (type == WORD_PHRASE) {
      TAMR_U16 priority = 0;
      if ((e = hlp_ReadU16(ld, hDb, i, LD_W_PRIORITY, &priority)) != 0) break;
      // A phrase record with a priority below 2 marks the word before it as the end of a span,
      // which the '2' mode of hlp_Consistency uses. At the start of the sentence there is no such
      // word and nothing is marked.
      if (priority < 2 && w >= 0) r->words[w].phraseEnd = 1;
      continue;
    }
    if (!tokenTypeIsWordType(type) || w + 1 >= (TAMR_S32)words) continue;
    PrmFxWordResult &word = r->words[++w];
    word.record = i;
    const char *nlu = nullptr;
    TAMR_U32 nluLen = 0;
    if ((e = hlp_ReadU16(ld, hDb, i, LD_W_FROMPOS, &word.fromPos)) != 0 ||
        (e = hlp_ReadU16(ld, hDb, i, LD_W_TOPOS, &word.toPos)) != 0 ||
        (e = hlp_ReadText(ld, hDb, i, LD_W_NLU, &nlu, &nluLen)) != 0)
      break;
    TAMR_U32 n = 0;
    // Both values point into the NLU field of the record, so they are valid only while that field
    // stays as it is. Lengths are capped at 65535 to fit their 16-bit fields.
    word.refPrm = nlu != nullptr ? tts_kx_getNluStringValue(nlu, "PRM", &n) : nullptr;
    word.refPrmLen = (TAMR_U16)(n > 0xFFFF ? 0xFFFF : n);
    word.bndShape = nlu != nullptr ? tts_kx_getNluStringValue(nlu, "BNDSHAPE", &n) : nullptr;
    word.bndShapeLen = (TAMR_U16)(word.bndShape != nullptr && n > 0xFFFF ? 0xFFFF : word.bndShape != nullptr ? n : 0);
    word.predicted = '0';
    word.predictedText[0] = '0';
    word.valid = 1;
  }
  return e;
}

void tts_kx_prmfx_FreeResults(RsrcRecord *rsrc, const char *, PrmFxResults *r) {
  KxHeap *heap = rsrc->pHeap;
  // Goes by the number of blocks handed out, not by the capacity, so it also suits results that
  // were filled only in part. The reset afterwards leaves empty counts and pointers.
  for (TAMR_U32 i = 0; i < r->numValueTexts; ++i) tts_kx_heap_Free(heap, r->valueTexts[i]);
  tts_kx_heap_Free(heap, r->valueTexts);
  tts_kx_heap_Free(heap, r->featureValues);
  tts_kx_heap_Free(heap, r->words);
  *r = PrmFxResults{};
}

TAMR_ERROR tts_kx_prmfx_CommonProcess(RsrcRecord *rsrc, const char *, const iLingDB *ld, KX_HSAFE hDb,
                                      const char *accentablePos, const char *orthList, PrmFxResults *results,
                                      TAMR_U32 compoundWideScope) {
  if (results->count == 0) return 0;
  return hlp_CommonProcess(rsrc, ld, hDb, accentablePos, orthList, results, compoundWideScope, false);
}

TAMR_ERROR tts_kx_prmfx_OfflineProcess(RsrcRecord *rsrc, const char *, const iLingDB *ld, KX_HSAFE hDb,
                                       const char *accentablePos, PrmFxResults *results) {
  if (results->count == 0) return 0;
  // Here wide scope needs the parameter to read exactly 1; if it is missing, the narrow scope
  // applies, unlike in prmfx_ProcessStart.
  const TAMR_U32 wide = hlp_ParamOne(rsrc, "statcompwidescope") ? 1 : 0;
  // No orth list is passed, so that feature stays "null" in the offline rows.
  const TAMR_ERROR e = hlp_CommonProcess(rsrc, ld, hDb, accentablePos, nullptr, results, wide, true);
  if (e != 0) return e;
  for (TAMR_U16 w = 0; w < results->count; ++w) {
    const char **values = &results->featureValues[w * KX_PRMFX_FEATURE_COUNT];
    // The stored label of each word is passed on to the next row, where the live path would put
    // its own prediction. The first word keeps "null".
    if (w + 1 < results->count) values[KX_PRMFX_FEATURE_COUNT + F_PRM_PREV] = values[F_PRM];
  }
  return 0;
}
