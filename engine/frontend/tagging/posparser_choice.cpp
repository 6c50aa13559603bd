// The Arabic POS parser's part-of-speech choice: the KNOWN classifier
// picks one reading among a word's candidates, the OOV classifier predicts
// a part of speech for an unknown word (for the trace and the feature dump
// only). Both read one catalogue of 17 features; a value the classifier's
// PARA list does not know for a feature becomes "=". Also the loading of
// the two classifiers and the POS-dictionary check that the owners call.
#include "frontend/tagging/posparser_stages.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"

// Picks one reading for the words of a sentence, working from dictionary candidates, class flags
// and two IGTree classifiers. The owner loads the trees once through
// tts_kx_getPosparserIGTreesAndDict; posparser_doPOSDisambiguation then runs per sentence with its
// working state in a Choice. It first cuts word texts and tag lists, marks multiword entries and
// sets class labels, because the features look ahead to the next word. Words are then decided from
// left to right, so an earlier decision is context for later ones. Feature numbers used throughout
// are positions in this table, so its order must match the numbers passed to setFeature.
const char *const g_posparser_FeatureNames[KX_POSPARSER_NUM_FEATURES] = {
    "ARAPARSER_WORD",           "ARAPARSER_PREVPOS",        "ARAPARSER_PREVPOSPOS",
    "ARAPARSER_THIS_WORD_POSSIBLE_TAGS", "ARAPARSER_NEXT_WORD_POSSIBLE_TAGS",
    "ARAPARSER_LEXMINUS1",      "ARAPARSER_LEXMINUS2",      "ARAPARSER_LEXPLUS1",
    "ARAPARSER_LEXPLUS2",       "ARAPARSER_SUFFIX1_CHAR",   "ARAPARSER_SUFFIX2_CHAR",
    "ARAPARSER_SUFFIX3_CHAR",   "ARAPARSER_SUFFIX4_CHAR",   "ARAPARSER_PREFIX1_CHAR",
    "ARAPARSER_PREFIX2_CHAR",   "ARAPARSER_PREFIX3_CHAR",   "ARAPARSER_PREFIX4_CHAR",
};

namespace {

// Starting size of a feature slot: 64 bytes of value plus the terminator. setFeature reallocates a
// slot only for longer values, so a slot holds at least this many bytes.
constexpr TAMR_U32 kSlotBytes = 65;
constexpr TAMR_U32 kIgtrVersion = 0x00020306;  // 6.3.2
const char kMultiword[] = "MULTIWORD";

TAMR_ERROR hlp_NoMemory(RsrcRecord *rsrc) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoPosParser, KX_POSPARSER_MSG_NO_MEMORY, nullptr);
  return KX_POSPARSER_ERR_NO_MEMORY;
}

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments against the format string; GCC does not accept it after the declarator of a
// definition.
void hlp_Log(const PosParser *p, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Log(const PosParser *p, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, format, args);
  va_end(args);
}

bool hlp_IsMultiword(const char *pos) { return pos != nullptr && tts_kx_cstdlib_strcmp(pos, kMultiword) == 0; }

// `pos` of word j, or of the nearest earlier word whose `pos` is not
// "MULTIWORD".
const char *hlp_PosBefore(const PosParserWord *words, TAMR_U32 j) {
  while (j > 0 && hlp_IsMultiword(words[j].pos)) --j;
  // The walk stops at word 0 and returns whatever it holds, null included, which setFeature turns
  // into "=". For an entry over words 2 to 4, where 3 and 4 are "MULTIWORD", asking for word 4
  // gives the `pos` of word 2.
  return words[j].pos;
}

// possibleTags is built just for words with candidates. Others fall back to `pos`: a class label,
// "MULTIWORD", or null for an unknown word that has not been reached yet.
const char *hlp_Tags(const PosParserWord &w) { return w.possibleTags != nullptr ? w.possibleTags : w.pos; }

// As neighbours, words that came with diacritics or carry a phonetic marker give no text, so their
// lexical feature becomes "=".
bool hlp_LexHidden(const PosParserWord &w) { return w.isDiacritized != 0 || w.phonMarker != 0; }

// Counts the bytes whose top two bits are not 10, which in UTF-8 are the first bytes of
// characters. Plain ASCII therefore counts one per byte.
TAMR_U32 hlp_Chars(const char *s) {
  TAMR_U32 n = 0;
  for (; *s != 0; ++s) n += ((uint8_t)*s & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Byte length of the first `count` characters of s.
TAMR_U32 hlp_FirstChars(const char *s, TAMR_U32 count) {
  // Stops at the first byte of the character after the wanted ones, so continuation bytes of the
  // last wanted character are included. For the bytes C3 A9 62 and a count of 1 the result is 2. A
  // count beyond the string gives its full length.
  TAMR_U32 i = 0, seen = 0;
  for (; s[i] != 0; ++i) {
    if (((uint8_t)s[i] & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
  }
  return i;
}

TAMR_ERROR hlp_Brk(RsrcRecord *rsrc, const char *item, char *out, TAMR_U32 size) {
  const char *langcode = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "langcode", &langcode);
  if (e != 0) return e;
  e = tts_kx_brokeraux_ComposeBrokerString(rsrc, item, KX_BRKAUX_FRONTEND, 1, langcode, nullptr, nullptr, out, size);
  // The language code is an argument of the composition above, so it is released after that call,
  // whether or not the call succeeded.
  tts_kx_paramc_ParamRelease(rsrc->pParamc, langcode);
  return e;
}

TAMR_ERROR hlp_LoadTree(RsrcRecord *rsrc, KX_HRESOURCE hOwner, char *name, IgtreeModel **tree) {
  char form[8] = "IGTR";
  zmitriff_reader *reader = nullptr;
  // Any failure to open the resource is logged with the tree's name and becomes the configuration
  // error; the reader's own code is dropped.
  if (tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER, name, form, kIgtrVersion, &reader) != 0) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoPosParser, KX_POSPARSER_MSG_NO_CLASSIFIER, "%s%s", "treename:",
                         name);
    return KX_POSPARSER_ERR_CONFIG;
  }
  *tree = static_cast<IgtreeModel *>(tts_kx_heap_Calloc(rsrc->pHeap, 1, sizeof(IgtreeModel)));
  if (*tree == nullptr) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return hlp_NoMemory(rsrc);
  }
  // *tree is already set at this point, so after a failed Init the caller still has the half-built
  // tree and must release it.
  TAMR_ERROR e = tts_kx_igtree_Init(hOwner.pHandleData, hOwner.u32Check, reader, *tree);
  // The reader is closed on both paths. An Init error takes precedence over a close error, and a
  // close error alone still fails the load.
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  return e != 0 ? e : closed;
}

TAMR_ERROR hlp_FecfgExists(KX_HSAFE hDctLkp, const IFeDctLkp *pDctLkp, const char *key, bool *exists) {
  char **results = nullptr;
  TAMR_U16 n = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = pDctLkp->LookupUtf(hDctLkp, "fecfg", key, &results, &n, &separator);
  *exists = e == 0 && n != 0 && results != nullptr && results[0] != nullptr;
  return e;
}

// The number of feature slots to allocate. Dump mode takes the whole catalogue, since no tree is
// loaded then.
TAMR_U32 hlp_Slots(const IgtreeModel *tree, TAMR_U32 getFv) {
  if (getFv != 0) return KX_POSPARSER_NUM_FEATURES;
  // Tested before the subtraction below, which would wrap to a huge unsigned count for a tree
  // without names.
  if (tree == nullptr || tree->featureNameCount == 0) return 0;
  // The last name in the tree's list gets no slot: 18 names give 17 slots.
  return tree->featureNameCount - 1;
}

}  // namespace

// ---- classifiers ----

TAMR_ERROR tts_kx_posparser_getIgtreeBrkStrs(RsrcRecord *rsrc, char *oovName, char *knownName, TAMR_U32 size) {
  if (rsrc == nullptr || oovName == nullptr || knownName == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  // Both buffers must hold `size` bytes. If the first name fails, the second buffer is left
  // unwritten.
  TAMR_ERROR e = hlp_Brk(rsrc, "diacritizerOOVPOS_igtree", oovName, size);
  if (e == 0) e = hlp_Brk(rsrc, "diacritizerKNOWNPOS_igtree", knownName, size);
  return e;
}

// Accepts trees that were not loaded, and nulls the pointers it frees, so a second call finds
// nothing to do.
TAMR_ERROR tts_kx_freePosparserIGTrees(RsrcRecord *rsrc, IgtreeModel **oovTree, IgtreeModel **knownTree) {
  if (rsrc == nullptr || oovTree == nullptr || knownTree == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  IgtreeModel **trees[2] = {oovTree, knownTree};
  for (IgtreeModel **t : trees) {
    if (*t == nullptr) continue;
    const TAMR_ERROR e = tts_kx_igtree_Deinit(rsrc, *t);
    // Stops at the first failure: this tree's pointer stays set, and if it is the OOV tree, the
    // KNOWN tree is not touched.
    if (e != 0) return e;
    tts_kx_heap_Free(rsrc->pHeap, *t);
    *t = nullptr;
  }
  return 0;
}

// Decides what the parser can do. *posDictActive says that the part-of-speech dictionary exists,
// and *active that there is work for the parser at all: either "araparsermwspan" is configured, or
// the dictionary exists and the trees are loaded or dump mode is on.
TAMR_ERROR tts_kx_getPosparserIGTreesAndDict(RsrcRecord *rsrc, KX_HRESOURCE hOwner, KX_HSAFE hDctLkp,
                                             const IFeDctLkp *pDctLkp, TAMR_U32 *posDictActive,
                                             IgtreeModel **oovTree, IgtreeModel **knownTree, TAMR_U32 *getFv,
                                             const char *posDictName, TAMR_U32 *active) {
  if (rsrc == nullptr || pDctLkp == nullptr || posDictActive == nullptr || oovTree == nullptr ||
      knownTree == nullptr || getFv == nullptr || posDictName == nullptr || active == nullptr)
    return KX_POSPARSER_ERR_INVALID_ARG;
  *posDictActive = *getFv = *active = 0;
  *oovTree = *knownTree = nullptr;
  TAMR_S32 number = 0;
  // Dump mode needs the parameter to be exactly 1; a missing parameter store, a failed read or
  // another value leaves it off.
  if (rsrc->pParamc != nullptr && tts_kx_paramc_ParamGetInt(rsrc->pParamc, "araparsergetfv", &number) == 0 &&
      number == 1)
    *getFv = 1;
  bool mwspan = false;
  TAMR_ERROR e = hlp_FecfgExists(hDctLkp, pDctLkp, "araparsermwspan", &mwspan);
  if (e != 0) return e;
  if (mwspan) *active = 1;
  TAMR_S32 exists = 0;
  if ((e = pDctLkp->QueryDictExists(hDctLkp, posDictName, &exists)) != 0) return e;
  // A dictionary may be stored in numbered parts, so when the plain name is absent the name with
  // "0" appended is tried: "arapos" becomes "arapos0".
  if (exists == 0) {
    char parted[16];
    const size_t n = tts_kx_cstdlib_strlen(posDictName);
    // Room is needed for the digit and the terminator, so a name above 14 bytes is not tried. The
    // call still succeeds, with the dictionary inactive and *active as the multiword key left it.
    if (n + 2 > sizeof parted) return 0;
    tts_kx_cstdlib_memcpy(parted, posDictName, n);
    parted[n] = '0';
    parted[n + 1] = 0;
    if ((e = pDctLkp->QueryDictExists(hDctLkp, parted, &exists)) != 0) return e;
    if (exists == 0) return 0;
  }
  *posDictActive = 1;
  // Dump mode writes out feature vectors with a fixed prediction, so it needs no classifier and
  // both tree pointers stay null.
  if (*getFv != 0) {
    *active = 1;
    return 0;
  }
  char oovName[256], knownName[256];
  if ((e = tts_kx_posparser_getIgtreeBrkStrs(rsrc, oovName, knownName, sizeof oovName)) != 0) return e;
  e = hlp_LoadTree(rsrc, hOwner, knownName, knownTree);
  if (e == 0) e = hlp_LoadTree(rsrc, hOwner, oovName, oovTree);
  if (e != 0) {
    // A tree that failed half-way is released with the other.
    tts_kx_freePosparserIGTrees(rsrc, oovTree, knownTree);
    return e;
  }
  *active = 1;
  return 0;
}

// ---- feature vectors ----

TAMR_ERROR tts_kx_posparser_initFeatureVector(RsrcRecord *rsrc, char **vector, TAMR_U32 numSlots) {
  // All slots are nulled before the first allocation, so that a failure part-way leaves no
  // undefined pointers for the later release.
  for (TAMR_U32 i = 0; i < numSlots; ++i) vector[i] = nullptr;
  for (TAMR_U32 i = 0; i < numSlots; ++i) {
    vector[i] = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, kSlotBytes));
    if (vector[i] == nullptr) return hlp_NoMemory(rsrc);
    tts_kx_cstdlib_strcpy(vector[i], "=");
  }
  return 0;
}

// Frees the slot strings but not the array that holds them, which may be embedded in a Choice;
// choice_Release deals with the array.
void tts_kx_posparser_freeFeatureVector(RsrcRecord *rsrc, char **vector, TAMR_U32 numSlots) {
  if (vector == nullptr) return;
  for (TAMR_U32 i = 0; i < numSlots; ++i) {
    tts_kx_heap_Free(rsrc->pHeap, vector[i]);
    vector[i] = nullptr;
  }
}

// Translates a catalogue number into the slot of the feature with the same name in this tree, as
// the tree may order its features differently or use fewer. *slot is written only when the result
// is 1.
TAMR_U32 tts_kx_posparser_isFeatureRequired(const IgtreeModel *tree, TAMR_U32 feature, TAMR_U32 *slot,
                                            TAMR_U32 numSlots, TAMR_U32 getFv) {
  if (feature >= KX_POSPARSER_NUM_FEATURES) return 0;
  if (getFv != 0) {
    *slot = feature;
    return 1;
  }
  if (tree == nullptr || tree->featureNames == nullptr) return 0;
  // The numSlots bound keeps the tree's last name, which has no slot, from being matched.
  for (TAMR_U32 i = 0; i < numSlots && i < tree->featureNameCount; ++i) {
    if (tree->featureNames[i] != nullptr &&
        tts_kx_cstdlib_strcmp(tree->featureNames[i], g_posparser_FeatureNames[feature]) == 0) {
      *slot = i;
      return 1;
    }
  }
  return 0;
}

namespace {

// Whether `list` holds `value` as a space-delimited word, or ends with it.
bool hlp_ListKnows(const char *list, const char *value) {
  const size_t n = tts_kx_cstdlib_strlen(value);
  const size_t ln = tts_kx_cstdlib_strlen(list);
  if (n == 0) return false;
  if (ln >= n && tts_kx_cstdlib_strcmp(list + ln - n, value) == 0) return true;
  // The scan resumes one byte after a rejected hit. With the list "xab ab cd" and the value "ab",
  // the hit at offset 1 fails because 'x' precedes it, and the one at offset 4 passes. A hit here
  // needs a space after it, so a value at the end of the list is left to the test above.
  for (const char *at = list; (at = tts_kx_cstdlib_strstr(at, value)) != nullptr; ++at) {
    const bool startOk = at == list || at[-1] == ' ';
    if (startOk && at[n] == ' ') return true;
  }
  return false;
}

}  // namespace

TAMR_ERROR tts_kx_posparser_setFeature(const IgtreeModel *tree, RsrcRecord *rsrc, TAMR_U32 feature, char **vector,
                                       const char *value, TAMR_U32 numSlots, TAMR_U32 getFv) {
  TAMR_U32 slot = 0;
  // A feature the tree does not use counts as success, so callers can offer the whole catalogue to
  // either tree.
  if (tts_kx_posparser_isFeatureRequired(tree, feature, &slot, numSlots, getFv) == 0) return 0;
  if (value == nullptr || value[0] == 0) value = "=";
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(value);
  // A value of 64 bytes still fits the starting slot; one of 65 needs 66 bytes and makes it grow.
  if (n + 1 > kSlotBytes) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(rsrc->pHeap, vector[slot], (size_t)n + 1));
    if (grown == nullptr) return hlp_NoMemory(rsrc);
    vector[slot] = grown;
  }
  tts_kx_cstdlib_memcpy(vector[slot], value, (size_t)n + 1);
  // Dump mode keeps the raw value, as there is no tree to check it against.
  if (getFv != 0 || tree == nullptr || tree->params == nullptr) return 0;
  const char *name = g_posparser_FeatureNames[feature];
  const size_t nameLen = tts_kx_cstdlib_strlen(name);
  for (TAMR_U32 i = 0; i < tree->paramCount; ++i) {
    const IgtreeParam &para = tree->params[i];
    if (para.key == nullptr || tts_kx_cstdlib_strncmp(para.key, name, nameLen) != 0) continue;
    // The value is checked after it has been copied, and an unknown one is overwritten in the
    // slot. A feature without a PARA entry keeps its value unchecked.
    if (para.value == nullptr || !hlp_ListKnows(para.value, vector[slot])) tts_kx_cstdlib_strcpy(vector[slot], "=");
    break;
  }
  return 0;
}

TAMR_ERROR tts_kx_setPosparserFeatureVector(PosParser *p, const char *text, const IgtreeModel *tree, TAMR_U32 k,
                                            char **vector, const PosParserWord *words, TAMR_U32 nWords,
                                            TAMR_U32 numSlots) {
  (void)text;
  RsrcRecord *rsrc = p->rsrc;
  const TAMR_U32 fv = p->getFv;
  const PosParserWord &w = words[k];
  auto set = [&](TAMR_U32 f, const char *v) { return tts_kx_posparser_setFeature(tree, rsrc, f, vector, v, numSlots, fv); };
  // The index is signed and 64 bits wide, so that k - 1 at the first word becomes -1 and is
  // rejected instead of wrapping. Positions outside the sentence give null, hence "=".
  auto lex = [&](int64_t j) -> const char * {
    if (j < 0 || j >= (int64_t)nWords || hlp_LexHidden(words[j])) return nullptr;
    return words[j].text;
  };
  TAMR_ERROR e = set(0, w.text);
  // "SB" stands in for the position just before the first word. At word 0 feature 1 is "SB" and
  // feature 2 is "="; at word 1 feature 2 is "SB". Otherwise both read `pos` values already
  // settled for earlier words, which is why the words must be processed in order.
  if (e == 0) e = set(1, k == 0 ? "SB" : hlp_PosBefore(words, k - 1));
  if (e == 0) e = set(2, k == 0 ? nullptr : k == 1 ? "SB" : hlp_PosBefore(words, k - 2));
  if (e == 0) e = set(3, hlp_Tags(w));
  // Reads ahead, so tag lists and class labels must exist for the whole sentence before the first
  // prediction.
  if (e == 0) e = set(4, k + 1 < nWords ? hlp_Tags(words[k + 1]) : nullptr);
  if (e == 0) e = set(5, lex((int64_t)k - 1));
  if (e == 0) e = set(6, lex((int64_t)k - 2));
  if (e == 0) e = set(7, lex((int64_t)k + 1));
  if (e == 0) e = set(8, lex((int64_t)k + 2));
  // The vector is reused from word to word. Without this reset a short word would keep the affixes
  // of the word before it.
  for (TAMR_U32 f = 9; e == 0 && f < KX_POSPARSER_NUM_FEATURES; ++f) e = set(f, nullptr);
  const char *s = w.text != nullptr ? w.text : "";
  const TAMR_U32 chars = hlp_Chars(s);
  const TAMR_U32 bytes = (TAMR_U32)tts_kx_cstdlib_strlen(s);
  // An affix must be shorter than the word. For "ktAb" features 9 to 11 become "k", "kt" and
  // "ktA", features 13 to 15 become "b", "Ab" and "tAb", and features 12 and 16 stay "=".
  for (TAMR_U32 c = 1; e == 0 && c <= 4 && chars > c; ++c) {
    char buf[32];
    const TAMR_U32 head = hlp_FirstChars(s, c);
    // A piece that does not fit the buffer with its terminator is skipped, and its feature stays
    // "=".
    if (head < sizeof buf) {
      tts_kx_cstdlib_memcpy(buf, s, head);
      buf[head] = 0;
      e = set(8 + c, buf);
    }
    const TAMR_U32 tailStart = hlp_FirstChars(s, chars - c);
    if (e == 0 && bytes - tailStart < sizeof buf) {
      tts_kx_cstdlib_memcpy(buf, s + tailStart, bytes - tailStart);
      buf[bytes - tailStart] = 0;
      e = set(12 + c, buf);
    }
  }
  return e;
}

// Appends to a heap string that grows in steps of 128 bytes. With 120 bytes used and 10 to add,
// 131 are needed and a capacity of 128 becomes 256. A failure is returned without a log entry, so
// reporting is up to the caller.
TAMR_ERROR posparser_add2Str(KxHeap *heap, KxLog *log, char **line, TAMR_U32 *capacity, const char *addition) {
  (void)log;
  const TAMR_U32 used = *line != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(*line) : 0;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(addition);
  // A null line is allocated even when the addition is empty.
  if (*line == nullptr || used + n + 1 > *capacity) {
    TAMR_U32 cap = *capacity < 128 ? 128 : *capacity;
    while (used + n + 1 > cap) cap += 128;
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(heap, *line, cap));
    if (grown == nullptr) return KX_POSPARSER_ERR_NO_MEMORY;
    // A fresh block has no terminator yet, and it must read as an empty string.
    if (*line == nullptr) grown[0] = 0;
    *line = grown;
    *capacity = cap;
  }
  tts_kx_cstdlib_memcpy(*line + used, addition, (size_t)n + 1);
  return 0;
}

// Builds one trace line, starting for example "3 FEATUREVECTOR:KNOWN:17:" for word 3, then logs it
// and empties it. The buffer and its capacity are kept for the next word.
TAMR_ERROR tts_kx_posparser_DumpFeatureVectorAndResult(RsrcRecord *rsrc, const char *treeName, char **vector,
                                                       const char *predicted, char **line, TAMR_U32 *capacity,
                                                       TAMR_U32 numSlots, TAMR_U32 getFv, TAMR_U32 k,
                                                       const char *text) {
  char head[32];
  tts_kx_WZ_utoa(k, head, 10);
  char count[16];
  tts_kx_WZ_utoa(numSlots, count, 10);
  const char *parts[] = {head, " FEATUREVECTOR:", treeName, ":", count, ":", text != nullptr ? text : ""};
  TAMR_ERROR e = 0;
  for (const char *s : parts)
    if (e == 0) e = posparser_add2Str(rsrc->pHeap, rsrc->pLog, line, capacity, s);
  for (TAMR_U32 i = 0; e == 0 && i < numSlots; ++i) {
    // In dump mode slot i is catalogue feature i, so the table's names can label the values. With
    // a tree the slots follow the tree's own order, and the values are written without names.
    if (getFv != 0) {
      e = posparser_add2Str(rsrc->pHeap, rsrc->pLog, line, capacity, g_posparser_FeatureNames[i]);
      if (e == 0) e = posparser_add2Str(rsrc->pHeap, rsrc->pLog, line, capacity, " ");
    }
    if (e == 0) e = posparser_add2Str(rsrc->pHeap, rsrc->pLog, line, capacity, vector[i]);
    if (e == 0) e = posparser_add2Str(rsrc->pHeap, rsrc->pLog, line, capacity, " ");
  }
  if (e == 0) e = posparser_add2Str(rsrc->pHeap, rsrc->pLog, line, capacity, " PREDICTED:");
  if (e == 0) e = posparser_add2Str(rsrc->pHeap, rsrc->pLog, line, capacity, predicted != nullptr ? predicted : "");
  if (e != 0) return hlp_NoMemory(rsrc);
  // The line holds input text, so it is passed as an argument and not as the format; a percent
  // sign in it is then printed as it stands.
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, "%s", *line);
  (*line)[0] = 0;
  return 0;
}

// ---- the choice ----

namespace {

// Working state of one disambiguation run, shared by the choice_ steps and released by
// choice_Release. The words and the text belong to the caller.
struct Choice {
  PosParser *p;
  const char *text;
  PosParserWord *words;
  TAMR_U32 nWords;
  char *known[KX_POSPARSER_NUM_FEATURES + 1];
  char *oov[KX_POSPARSER_NUM_FEATURES + 1];
  // Point to the arrays above, or to a heap block when a tree has more slots than they hold.
  char **knownVec, **oovVec;
  TAMR_U32 knownSlots, oovSlots;
  char *line;
  TAMR_U32 lineCap;
};

// Sorted candidate POS strings joined by "/".
TAMR_ERROR choice_Tags(PosParser *p, PosParserWord &w) {
  KxHeap *heap = p->rsrc->pHeap;
  const char **sorted = tts_kx_heap_New<const char *>(heap, w.numCandidates);
  if (sorted == nullptr) return hlp_NoMemory(p->rsrc);
  size_t total = 1;
  for (TAMR_U32 c = 0; c < w.numCandidates; ++c) {
    const char *s = w.candidates[c].pos != nullptr ? w.candidates[c].pos : "";
    TAMR_U32 at = c;
    // Insertion sort on borrowed pointers: larger strings move up one place until the new one
    // fits, and equal strings keep their order.
    while (at > 0 && tts_kx_cstdlib_strcmp(sorted[at - 1], s) > 0) {
      sorted[at] = sorted[at - 1];
      --at;
    }
    sorted[at] = s;
    total += tts_kx_cstdlib_strlen(s) + 1;
  }
  char *tags = static_cast<char *>(tts_kx_heap_Alloc(heap, total));
  if (tags == nullptr) {
    tts_kx_heap_Free(heap, sorted);
    return hlp_NoMemory(p->rsrc);
  }
  tags[0] = 0;
  for (TAMR_U32 c = 0; c < w.numCandidates; ++c) {
    if (c != 0) tts_kx_cstdlib_strcat(tags, "/");
    tts_kx_cstdlib_strcat(tags, sorted[c]);
  }
  tts_kx_heap_Free(heap, sorted);
  w.possibleTags = tags;
  return 0;
}

// Sets `text` and, for words with candidates, `possibleTags`. Both are overwritten without being
// freed, so they must not own a block on entry.
TAMR_ERROR choice_Texts(Choice &c) {
  PosParser *p = c.p;
  const TAMR_U32 textLen = (TAMR_U32)tts_kx_cstdlib_strlen(c.text);
  for (TAMR_U32 k = 0; k < c.nWords; ++k) {
    PosParserWord &w = c.words[k];
    TAMR_U32 end = w.end;
    // The first word of a multiword entry gets the text of the whole entry: with k = 2 and mwEnd =
    // 4 it runs from the start of word 2 to the end of word 4.
    if (w.mwEnd != KX_POSPARSER_NO_ENTRY && w.mwEnd < c.nWords && w.mwEnd > k) end = c.words[w.mwEnd].end;
    if (end > textLen) end = textLen;
    // An end at or before the start gives an empty string instead of a wrapped length. The next
    // line cuts long entries to mwMaxChars bytes.
    TAMR_U32 n = end > w.start ? end - w.start : 0;
    if (n > p->mwMaxChars) n = p->mwMaxChars;
    w.text = static_cast<char *>(tts_kx_heap_Alloc(p->rsrc->pHeap, (size_t)n + 1));
    if (w.text == nullptr) return hlp_NoMemory(p->rsrc);
    tts_kx_cstdlib_memcpy(w.text, c.text + w.start, n);
    w.text[n] = 0;
    if (w.numCandidates != 0) {
      const TAMR_ERROR e = choice_Tags(p, w);
      if (e != 0) return e;
    }
  }
  return 0;
}

// The first row that applies wins, so the table order is the priority: a word flagged as both
// digit and punctuation is "NUM". Null means that no class applies and the word is left to the OOV
// classifier.
const char *choice_Label(const PosParserWord &w, const char **trace) {
  struct Row {
    bool on;
    const char *label, *trace;
  };
  const Row rows[] = {
      {w.isDigit != 0, "NUM", "DIGITCLASS  :"},          {w.isPunct != 0, "PUNCT", "PUNCTCLASS  :"},
      {w.isDiacritized != 0, "DIACRITIZED", "DIACRITIZED :"}, {w.isLatin != 0, "LATIN", "LATIN       :"},
      {w.isSpell != 0, "SPELLMODE", "SPELLMODE   :"},    {w.phonMarker != 0, "PHONETIC", "PHONETIC    :"},
      {hlp_IsMultiword(w.pos), kMultiword, "MULTIWORD   :"},
  };
  for (const Row &r : rows) {
    if (r.on) {
      *trace = r.trace;
      return r.label;
    }
  }
  *trace = "OOV         :";
  return nullptr;
}

void choice_Classes(Choice &c) {
  for (TAMR_U32 k = 0; k < c.nWords; ++k) {
    PosParserWord &w = c.words[k];
    if (w.numCandidates == 1) {
      hlp_Log(c.p, "KNOWN       : UNAMBIGUOUS : word[%2d] %10s : POS=%s DIA=%s", (int)k, w.text, w.candidates[0].pos,
              w.candidates[0].dia);
    } else if (w.numCandidates > 1) {
      hlp_Log(c.p, "KNOWN       : AMBIGUOUS   : word[%2d] %10s : ", (int)k, w.text);
      for (TAMR_U32 i = 0; i < w.numCandidates; ++i)
        hlp_Log(c.p, "%50sPOS=%s DIA=%s", "", w.candidates[i].pos, w.candidates[i].dia);
    } else {
      const char *trace = nullptr;
      const char *label = choice_Label(w, &trace);
      // The label is a constant string. posOwned is not set here, so choice_Release does not free
      // it. A class flag also replaces a "MULTIWORD" mark set earlier.
      if (label != nullptr) w.pos = const_cast<char *>(label);
      hlp_Log(c.p, "%s             : word[%2d] %10s", trace, (int)k, w.text);
    }
  }
}

TAMR_ERROR choice_Predict(Choice &c, TAMR_U32 k, const IgtreeModel *tree, char **vec, TAMR_U32 slots,
                          const char *name, const char **predicted) {
  PosParser *p = c.p;
  TAMR_ERROR e = tts_kx_setPosparserFeatureVector(p, c.text, tree, k, vec, c.words, c.nWords, slots);
  if (e != 0) return e;
  *predicted = "DUMMY";
  // Outside dump mode the prediction starts as null and stays so when there is no tree; callers
  // must handle that.
  if (p->getFv == 0) {
    *predicted = nullptr;
    if (tree != nullptr && (e = tts_kx_igtree_Process(tree, vec, predicted)) != 0) return e;
  }
  return tts_kx_posparser_DumpFeatureVectorAndResult(p->rsrc, name, vec, *predicted, &c.line, &c.lineCap, slots,
                                                     p->getFv, k, c.words[k].text);
}

// Settles `pos`, and `dictDia` for words with candidates. An entry's later words are passed over.
TAMR_ERROR choice_Words(Choice &c) {
  PosParser *p = c.p;
  for (TAMR_U32 k = 0; k < c.nWords;) {
    PosParserWord &w = c.words[k];
    TAMR_U32 next = k + 1;
    // Jumps past a multiword entry: at k = 2 with mwEnd = 4 the next word is 5, and words 3 and 4
    // keep their marks. A mwEnd below k is ignored, so the loop still moves forward.
    if (w.mwEnd != KX_POSPARSER_NO_ENTRY && w.mwEnd < c.nWords && w.mwEnd >= k) next = w.mwEnd + 1U;
    hlp_Log(p, "Doing word[%2d] %10s", (int)k, w.text);
    TAMR_ERROR e = 0;
    if (w.numCandidates != 0) {
      // The first candidate is the default, kept when the classifier gives no answer or one that
      // matches no candidate.
      TAMR_U32 chosen = 0;
      if (w.numCandidates == 1) {
        if (p->getFv != 0)
          hlp_Log(p, "%d FEATUREVECTOR:UNAMBIGUOUS:0:%s %s", (int)k, w.text, w.candidates[0].pos);
      } else {
        const char *predicted = nullptr;
        if ((e = choice_Predict(c, k, p->knownTree, c.knownVec, c.knownSlots, "KNOWN", &predicted)) != 0) return e;
        // The loop does not stop at a match, so among candidates with the same part of speech the
        // last one is taken.
        for (TAMR_U32 i = 0; predicted != nullptr && i < w.numCandidates; ++i)
          if (w.candidates[i].pos != nullptr && tts_kx_cstdlib_strcmp(w.candidates[i].pos, predicted) == 0) chosen = i;
      }
      const PosParserCandidate &cand = w.candidates[chosen];
      const TAMR_U32 n = cand.dia != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(cand.dia) : 0;
      // The word gets its own copy of the spelling, an empty string if the candidate has none. The
      // copy is made before the old dictDia is freed, so a failed allocation leaves the word
      // unchanged.
      char *dia = static_cast<char *>(tts_kx_heap_Alloc(p->rsrc->pHeap, (size_t)n + 1));
      if (dia == nullptr) return hlp_NoMemory(p->rsrc);
      if (n != 0) tts_kx_cstdlib_memcpy(dia, cand.dia, n);
      dia[n] = 0;
      tts_kx_heap_Free(p->rsrc->pHeap, w.dictDia);
      w.dictDia = dia;
      // Borrowed from the candidate, so this pointer is valid only as long as the candidate list.
      w.pos = cand.pos;
    } else if (w.pos != nullptr) {
      if (p->getFv != 0) hlp_Log(p, "%d FEATUREVECTOR:DUMMY:0:%s %s", (int)k, w.text, w.pos);
    } else {
      // The predicted part of speech lasts until choice_Release, but until then later words see it
      // as their previous part of speech, so it can affect the choice among their candidates.
      const char *predicted = nullptr;
      if ((e = choice_Predict(c, k, p->oovTree, c.oovVec, c.oovSlots, "OOV", &predicted)) != 0) return e;
      if (predicted != nullptr) {
        const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(predicted);
        w.pos = static_cast<char *>(tts_kx_heap_Alloc(p->rsrc->pHeap, (size_t)n + 1));
        if (w.pos == nullptr) return hlp_NoMemory(p->rsrc);
        tts_kx_cstdlib_memcpy(w.pos, predicted, (size_t)n + 1);
      }
      // Set even when nothing was predicted and `pos` is null, because choice_Results uses this
      // flag to tell unknown words from labelled ones.
      w.posOwned = 1;
    }
    k = next;
  }
  return 0;
}

// Must run before choice_Release, which frees the texts and predicted parts of speech printed
// here.
void choice_Results(Choice &c) {
  hlp_Log(c.p, "POS Disambiguation results:");
  for (TAMR_U32 k = 0; k < c.nWords; ++k) {
    const PosParserWord &w = c.words[k];
    const char *pos = w.pos != nullptr ? w.pos : "";
    if (w.numCandidates != 0)
      hlp_Log(c.p, "Word[%2d] : %15s : %25s : %s", (int)k, w.text, pos, w.dictDia != nullptr ? w.dictDia : "");
    else if (hlp_IsMultiword(w.pos))
      hlp_Log(c.p, "Word[%2d] : %15s : %25s : ", (int)k, w.text, pos);
    else if (w.posOwned == 0)
      hlp_Log(c.p, "Word[%2d] : %15s : %25s : NON DICT WORD", (int)k, w.text, pos);
    else
      hlp_Log(c.p, "Word[%2d] : %15s : %25s : OOV NON DICT WORD", (int)k, w.text, pos);
  }
}

// Removes what is needed just during the run. Unknown words end with a null `pos`, while dictDia,
// class labels and parts of speech borrowed from candidates stay for the later stages.
void choice_Release(Choice &c) {
  KxHeap *heap = c.p->rsrc->pHeap;
  for (TAMR_U32 k = 0; k < c.nWords; ++k) {
    PosParserWord &w = c.words[k];
    if (w.posOwned != 0) {
      tts_kx_heap_Free(heap, w.pos);
      w.pos = nullptr;
      w.posOwned = 0;
    }
    tts_kx_heap_Free(heap, w.text);
    tts_kx_heap_Free(heap, w.possibleTags);
    w.text = w.possibleTags = nullptr;
  }
  tts_kx_posparser_freeFeatureVector(c.p->rsrc, c.knownVec, c.knownSlots);
  tts_kx_posparser_freeFeatureVector(c.p->rsrc, c.oovVec, c.oovSlots);
  // The array is freed only when it came from the heap; otherwise it is part of the Choice itself.
  if (c.knownVec != c.known) tts_kx_heap_Free(heap, c.knownVec);
  if (c.oovVec != c.oov) tts_kx_heap_Free(heap, c.oovVec);
  tts_kx_heap_Free(heap, c.line);
}

TAMR_ERROR choice_Vector(Choice &c, char *local[], TAMR_U32 slots, char ***vec) {
  *vec = local;
  // The embedded arrays hold 18 pointers, one more than the catalogue, which covers dump mode and
  // trees of up to 18 slots.
  if (slots > KX_POSPARSER_NUM_FEATURES + 1) {
    *vec = tts_kx_heap_New<char *>(c.p->rsrc->pHeap, slots);
    if (*vec == nullptr) {
      *vec = local;
      return hlp_NoMemory(c.p->rsrc);
    }
  }
  return tts_kx_posparser_initFeatureVector(c.p->rsrc, *vec, slots);
}

}  // namespace

// Runs after the dictionary stage has filled candidates and mwEnd. A failing step skips the ones
// after it, but the release is still carried out and the first error is returned.
TAMR_ERROR posparser_doPOSDisambiguation(PosParser *p, const char *text, PosParserWord *words, TAMR_U32 nWords) {
  if (p == nullptr || text == nullptr || (words == nullptr && nWords != 0)) return KX_POSPARSER_ERR_INVALID_ARG;
  hlp_Log(p, "posparser_doPOSDisambiguation()");
  Choice c{};
  c.p = p;
  c.text = text;
  c.words = words;
  c.nWords = nWords;
  c.knownVec = c.known;
  c.oovVec = c.oov;
  TAMR_ERROR e = choice_Texts(c);
  c.knownSlots = hlp_Slots(p->knownTree, p->getFv);
  c.oovSlots = hlp_Slots(p->oovTree, p->getFv);
  hlp_Log(p, "FEATUREVECTOR:NEWSENT");
  if (e == 0) e = choice_Vector(c, c.known, c.knownSlots, &c.knownVec);
  if (e == 0) e = choice_Vector(c, c.oov, c.oovSlots, &c.oovVec);
  // Appending nothing allocates the trace line in advance, so memory trouble shows up before any
  // word is decided.
  if (e == 0) e = posparser_add2Str(p->rsrc->pHeap, p->rsrc->pLog, &c.line, &c.lineCap, "");
  if (e == KX_POSPARSER_ERR_NO_MEMORY && c.line == nullptr) e = hlp_NoMemory(p->rsrc);
  if (e == 0) {
    // Marks the words after the first in each entry: mwEnd = 4 on word 2 marks words 3 and 4. This
    // comes before choice_Classes, which would otherwise report them as unknown, and before the
    // features that step back over the marks.
    for (TAMR_U32 i = 0; i < nWords; ++i) {
      const TAMR_U16 last = words[i].mwEnd;
      if (last == KX_POSPARSER_NO_ENTRY || last == i || last >= nWords) continue;
      for (TAMR_U32 j = i + 1; j <= last; ++j) words[j].pos = const_cast<char *>(kMultiword);
    }
    choice_Classes(c);
    e = choice_Words(c);
  }
  if (e == 0) choice_Results(c);
  choice_Release(c);
  return e;
}
