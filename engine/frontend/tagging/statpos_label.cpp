// The statistical POS labellers: a CRF model labelling the whole sentence
// within each word's allowed tags, and a pair of IGTree classifiers (known
// and out-of-vocabulary words) labelling from left to right; their data
// names, loading and unloading.
#include "frontend/rules/crf.h"
#include "frontend/rules/igtree.h"
#include "frontend/tagging/statpos.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"

namespace {

// Picks tags for the words of a sentence and stores them as heap copies in predictedPOS.
// tts_kx_statpos_disambiguatePOSTags is the entry point: it sets up the shared feature buffer,
// then uses the CRF model if that is loaded, otherwise the trees. The CRF path builds the feature
// lines of all words and labels them in one call; the tree path finishes a word before the next,
// as later words use earlier predictions. Loading must come first: it composes a data name from
// the parameters, opens it through the broker and sets bLoaded, which the entry point goes by.
const RuleFileModule *const kMod = &tts_kx_ruleFileFePos;
constexpr TAMR_U32 kVersion = 0x00020306;  // 6.3.2
constexpr TAMR_U32 kCrfNameSize = 1024;

TAMR_ERROR hlp_NoMemory(RsrcRecord *owner) { return tts_kx_rulefile_NoMemory(kMod, owner->pLog); }

template <class... A>
void hlp_Trace(RsrcRecord *owner, const char *format, A... args) {
  tts_kx_rulefile_Trace(kMod, owner->pLog, format, args...);
}

// Adds the terminator itself, so s may be a piece of a longer text.
char *hlp_Dup(KxHeap *heap, const char *s, size_t n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// The word gets its own copy, so the source may be released afterwards. The copy is made before
// the old tag is freed; if it fails, the word keeps its old tag.
TAMR_ERROR hlp_SetPredicted(RsrcRecord *owner, StatPosWord *w, const char *tag, size_t n) {
  char *d = hlp_Dup(owner->pHeap, tag, n);
  if (d == nullptr) return hlp_NoMemory(owner);
  tts_kx_heap_Free(owner->pHeap, w->predictedPOS);
  w->predictedPOS = d;
  return 0;
}

// A missing parameter reads as empty: it names no data.
TAMR_ERROR hlp_Param(RsrcRecord *owner, const char *name, const char **value) {
  *value = nullptr;
  // Having no parameter store counts as not found, which ends as success with "". Other errors
  // reach the caller.
  TAMR_ERROR e = owner->pParamc != nullptr ? tts_kx_paramc_ParamGetStr(owner->pParamc, name, value)
                                           : KX_PARAMC_ERR_NOT_FOUND;
  if (e == KX_PARAMC_ERR_NOT_FOUND) e = 0;
  if (e == 0 && *value == nullptr) *value = "";
  return e;
}

// The composer's answer for a name it cannot build: no data of that name.
constexpr TAMR_ERROR kNoName = 9;

TAMR_ERROR hlp_TreeName(RsrcRecord *owner, const char *item, char *out, TAMR_U32 size) {
  const char *lang = nullptr;
  const TAMR_ERROR e = hlp_Param(owner, "langcode", &lang);
  if (e != 0) return e;
  // Emptied up front because kNoName is returned as success: a name the composer does not fill in
  // then reads as empty, and tts_kx_statpos_DataExists answers false for it.
  if (size > 0) out[0] = 0;
  const TAMR_ERROR c =
      tts_kx_brokeraux_ComposeBrokerString(owner, item, KX_BRKAUX_EXTRA_CONFIG, 1, lang, nullptr, nullptr, out, size);
  return c == kNoName ? 0 : c;
}

// Opens broker data of a form; null reader when it does not exist.
TAMR_ERROR hlp_Open(KX_HRESOURCE hRsrc, const char *name, const char *formId, zmitriff_reader **reader) {
  // The zero-filled field pads a four-letter form such as "IGTR" to 8 bytes.
  char form[8] = {};
  tts_kx_auxil_strlcpy(form, formId, sizeof form);
  *reader = nullptr;
  return tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, kVersion, reader);
}

// Every feature a walk of the tree tests must lie inside the vector of its
// names but the last (the class).
TAMR_ERROR hlp_CheckTree(const IgtreeModel *tree) {
  // The last name is the class, so 5 names leave 4 slots with indexes 0 to 3. hlp_Classify relies
  // on the upper limit too, since it passes the count on in 8 bits.
  const TAMR_U32 slots = tree->featureNameCount > 0 ? tree->featureNameCount - 1 : 0;
  if (slots > STATPOS_MAX_FEATURE_NAMES) return KX_IGTREE_ERR_DATA;
  for (unsigned level = 0; level + 1 < tree->levelCount; ++level)
    if (tree->featureOrder[level] >= slots) return KX_IGTREE_ERR_DATA;
  return 0;
}

// Takes over the reader and closes it on success and failure alike. The first error is returned,
// so one from closing counts only if nothing failed before. On failure the tree is released and
// *tree is null.
TAMR_ERROR hlp_LoadTree(KX_HRESOURCE hRsrc, RsrcRecord *owner, zmitriff_reader *reader, IgtreeModel **tree) {
  *tree = tts_kx_heap_New<IgtreeModel>(owner->pHeap);
  TAMR_ERROR e = *tree == nullptr ? hlp_NoMemory(owner) : 0;
  if (e == 0) e = tts_kx_igtree_Init(hRsrc.pHandleData, hRsrc.u32Check, reader, *tree);
  if (e == 0) e = hlp_CheckTree(*tree);
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  if (e == 0) e = closed;
  if (e != 0 && *tree != nullptr) {
    tts_kx_igtree_Deinit(owner, *tree);
    tts_kx_heap_Free(owner->pHeap, *tree);
    *tree = nullptr;
  }
  return e;
}

TAMR_U32 hlp_Features(const IgtreeModel *tree) {
  return tree != nullptr && tree->featureNameCount > 0 ? tree->featureNameCount - 1 : 0;
}

// The allowed tags of every word; false in *constrained when no word has
// a tag record. The lists point into the rule strings.
TAMR_ERROR hlp_PotentialTags(RsrcRecord *owner, const StatPosSentence *sent, const StatPosRules *rules,
                             const char ***lists, TAMR_U32 *counts, bool *constrained) {
  static const char *const kPoiTags[STATPOS_POI_COUNT] = {"ns", "nt", "nz", "nx", "nr"};
  *constrained = false;
  // Only tag records count here. If no word has one, the function returns before it looks at POI
  // marks, and the CRF runs unconstrained.
  for (TAMR_U16 k = 0; k < sent->numWords && !*constrained; ++k) *constrained = sent->words[k].numTagRecs != 0;
  if (!*constrained) return 0;
  for (TAMR_U16 k = 0; k < sent->numWords; ++k) {
    const StatPosWord &w = sent->words[k];
    counts[k] = 0;
    const char *poi = nullptr;
    // The first rule string that contains poiValue selects the tag of the same index, so kPoiTags
    // must stay in step with poiToPos. That tag replaces the tag records: the word's list has this
    // one entry.
    if (w.poiMark != 0 && w.poiValue != nullptr && w.poiValue[0] != 0)
      for (TAMR_U32 i = 0; i < STATPOS_POI_COUNT && poi == nullptr; ++i)
        if (rules->poiToPos[i] != nullptr && tts_kx_cstdlib_strstr(rules->poiToPos[i], w.poiValue) != nullptr)
          poi = kPoiTags[i];
    const TAMR_U32 n = poi != nullptr ? 1 : w.numTagRecs;
    // The word stays at count 0 with no list, while the others are still constrained.
    if (n == 0) continue;
    lists[k] = tts_kx_heap_New<const char *>(owner->pHeap, n);
    if (lists[k] == nullptr) return hlp_NoMemory(owner);
    if (poi != nullptr) {
      lists[k][0] = poi;
    } else {
      for (TAMR_U16 i = 0; i < w.numTagRecs; ++i) {
        const char *t = tts_kx_statpos_Str(rules, w.uniqueTagRecs[i].tagOffset);
        lists[k][i] = t != nullptr ? t : "";
      }
    }
    counts[k] = n;
  }
  return 0;
}

void hlp_TraceAllowed(RsrcRecord *owner, const char *const *list, TAMR_U32 count) {
  char *line = nullptr;
  TAMR_U16 cap = 0;
  TAMR_ERROR e = tts_kx_statPOS_add2Str(owner, &line, &cap, "");
  for (TAMR_U32 i = 0; e == 0 && i < count; ++i) {
    e = tts_kx_statPOS_add2Str(owner, &line, &cap, list[i]);
    if (e == 0) e = tts_kx_statPOS_add2Str(owner, &line, &cap, "  ");
  }
  if (e == 0) hlp_Trace(owner, "allowed tags: %s", line);
  tts_kx_heap_Free(owner->pHeap, line);
}

// Features, allowed tags and predictions are three separate passes. Allocations hang on the
// caller's pointers, so an early return leaks nothing: tts_kx_statpos_crf_label frees them.
// Predictions are stored only after the CRF call, so PREVPOS cannot see tags of this run.
TAMR_ERROR hlp_CrfLabel(RsrcRecord *owner, StatPosCrf *crf, StatPosSentence *sent, const StatPosRules *rules,
                        StatPosFeatureVector *fv, char **lines, const char ***lists, TAMR_U32 *counts,
                        char ***labels, TAMR_U32 *labelCount) {
  const TAMR_U16 n = sent->numWords;
  TAMR_ERROR e = tts_kx_statpos_fv_new(owner, crf->numFeatureNames, fv);
  for (TAMR_U16 k = 0; e == 0 && k < n; ++k) {
    tts_kx_statpos_fv_clear(fv);
    e = tts_kx_statpos_get_features(owner, sent, rules, k, crf->featureNames, crf->numFeatureNames, fv, nullptr);
    if (e == 0) e = tts_kx__crfpos_concat_strings(owner, fv, &lines[k]);
    if (e == 0) hlp_Trace(owner, "features: %s", lines[k]);
  }
  bool constrained = false;
  if (e == 0) e = hlp_PotentialTags(owner, sent, rules, lists, counts, &constrained);
  if (e != 0) return e;
  if (constrained)
    for (TAMR_U16 k = 0; k < n; ++k) hlp_TraceAllowed(owner, lists[k], counts[k]);
  e = tts_kx_crf_Process_Constrained(&crf->model, lines, n, labels, labelCount,
                                     constrained ? lists : nullptr, constrained ? counts : nullptr);
  // Limited by n as well as by labelCount, because k also indexes sent->words.
  for (TAMR_U32 k = 0; e == 0 && k < *labelCount && k < n; ++k) {
    const char *label = (*labels)[k] != nullptr ? (*labels)[k] : "";
    hlp_Trace(owner, "predicted label: _%s_ on word %d", label, (int)k);
    // Only the part before the first blank is the tag: "NN x" is stored as "NN".
    size_t len = 0;
    while (label[len] != 0 && label[len] != ' ') ++len;
    e = hlp_SetPredicted(owner, &sent->words[k], label, len);
  }
  return e;
}

// A word the labeller classifies: the vector from the tree's names and
// value lists, the value array, the class.
TAMR_ERROR hlp_Classify(RsrcRecord *owner, const StatPosRules *rules, StatPosSentence *sent, TAMR_U16 k,
                        const IgtreeModel *tree, StatPosFeatureVector *fv, char **values, TAMR_U32 numValues,
                        const char **cls) {
  const TAMR_U32 names = hlp_Features(tree);
  TAMR_ERROR e = tts_kx_statpos_get_features(owner, sent, rules, k, tree->featureNames, (uint8_t)names, fv, tree);
  if (e == 0) e = tts_kx_statpos_get_features_for_igtree(owner, fv, values, numValues);
  if (e == 0) e = tts_kx_igtree_Process(tree, values, cls);
  // A missing class becomes "", so callers can trace and measure it without a null test.
  if (e == 0 && *cls == nullptr) *cls = "";
  return e;
}

// Runs from left to right and stores each tag before moving on, because PREVPOS and PREVPOSPOS of
// later words read it. An error stops the loop; words already done keep their new tags.
TAMR_ERROR hlp_IgtreeLabel(RsrcRecord *owner, const StatPosRules *rules, StatPosSentence *sent,
                           StatPosIgtrees *trees, StatPosFeatureVector *fv, char **values, TAMR_U32 numValues) {
  for (TAMR_U16 k = 0; k < sent->numWords; ++k) {
    StatPosWord &w = sent->words[k];
    const char *tags = w.potentialTags != nullptr ? w.potentialTags : "";
    const char *cls = nullptr;
    TAMR_ERROR e = 0;
    // In this mode a tree decides even for a word with a single possible tag, and a word without
    // tags is no error.
    if (rules->reEstimateEachWord != 0) {
      const IgtreeModel *tree = w.bOOV != 0 && trees->oovTree != nullptr ? trees->oovTree : trees->knownTree;
      e = hlp_Classify(owner, rules, sent, k, tree, fv, values, numValues, &cls);
      if (e == 0) hlp_Trace(owner, "Disambiguate OOV Word[%d] %s %s -> %s", (int)k, w.columns[0], tags, cls);
      if (e == 0) e = hlp_SetPredicted(owner, &w, cls, tts_kx_cstdlib_strlen(cls));
      // Both are reset because the next word may go to the other tree. If that has fewer features,
      // the tail of this word's values would otherwise stay.
      tts_kx_statpos_fv_clear(fv);
      tts_kx_clearFeatureVector(values, numValues);
    } else if (w.bOOV != 0 || w.numTagRecs > 1) {
      // Reached by unknown words and by those with two or more tag records. Without an OOV tree
      // the known-word tree decides for unknown words too, and the trace then names it as such.
      const bool oov = w.bOOV != 0 && trees->oovTree != nullptr;
      const IgtreeModel *tree = oov ? trees->oovTree : trees->knownTree;
      e = hlp_Classify(owner, rules, sent, k, tree, fv, values, numValues, &cls);
      if (e == 0)
        hlp_Trace(owner, oov ? "Disambiguate OOV Word[%d] %s %s -> %s" : "Disambiguate Word[%d] %s %s -> %s",
                  (int)k, w.columns[0], tags, cls);
      if (e == 0) e = hlp_SetPredicted(owner, &w, cls, tts_kx_cstdlib_strlen(cls));
      if (e == 0) tts_kx_statpos_dumpFeatureVectorAndResult(owner, sent, rules, k, oov ? "OOVWORD" : "KNOWNWORD", fv);
      tts_kx_statpos_fv_clear(fv);
      tts_kx_clearFeatureVector(values, numValues);
    } else {
      // A known word with at most one tag record takes its potentialTags text as it is. If that is
      // missing there is nothing to store, so the whole call fails with a public log message.
      hlp_Trace(owner, "Skip disambiguation on Word[%d] %s %s", (int)k, w.columns[0], tags);
      if (w.potentialTags == nullptr || w.potentialTags[0] == 0) {
        tts_kx_log_OutPublic(owner->pLog, kMod->mod, KX_POS_MSG_NO_TAG, "%s%s", "word=",
                             w.columns[0] != nullptr ? w.columns[0] : "");
        return kMod->errFailed;
      }
      e = hlp_SetPredicted(owner, &w, w.potentialTags, tts_kx_cstdlib_strlen(w.potentialTags));
    }
    if (e != 0) return e;
  }
  return 0;
}

}  // namespace

// Splits in place: blanks in `text` become terminators and the words point into it. The caller
// frees only the array and must keep `text` alive while the words are in use. Blank text gives a
// count of 0 and a null array.
TAMR_ERROR tts_kx__crfpos_split_string_by_space(RsrcRecord *owner, char *text, char ***words, uint8_t *count) {
  *words = nullptr;
  *count = 0;
  TAMR_U32 n = 0;
  // The first pass only counts, so a list that is too long is refused before the text is changed.
  for (const char *p = text; *p != 0;) {
    while (*p == ' ') ++p;
    if (*p == 0) break;
    ++n;
    while (*p != 0 && *p != ' ') ++p;
  }
  // The count is 8-bit: a longer list would wrap it.
  if (n > STATPOS_MAX_FEATURE_NAMES) {
    hlp_Trace(owner, "%d feature names: at most %d are read", (int)n, (int)STATPOS_MAX_FEATURE_NAMES);
    return kMod->errFailed;
  }
  if (n == 0) return 0;
  *words = tts_kx_heap_New<char *>(owner->pHeap, n);
  if (*words == nullptr) return hlp_NoMemory(owner);
  // For " WORD  p1" the leading blank becomes 0, "WORD" is entered, both middle blanks become 0
  // and "p1" is entered, which makes a count of 2.
  for (char *p = text; *p != 0;) {
    while (*p == ' ') *p++ = 0;
    if (*p == 0) break;
    (*words)[(*count)++] = p;
    while (*p != 0 && *p != ' ') ++p;
  }
  return 0;
}

// Tests by opening the data and closing it at once. An empty name or a missing broker gives false
// without a broker call.
bool tts_kx_statpos_DataExists(RsrcRecord *owner, const char *name) {
  KxBrkData *data = nullptr;
  if (name == nullptr || name[0] == 0 || owner->pBroker == nullptr ||
      tts_kx_brk_DataOpenEx(owner->pBroker, name, 1, &data) != 0)
    return false;
  tts_kx_brk_DataClose(owner->pBroker, data);
  return true;
}

TAMR_ERROR tts_kx_statpos_igtrees_getBrkStrs(RsrcRecord *owner, char *oovName, char *knownName, TAMR_U32 size) {
  TAMR_ERROR e = hlp_TreeName(owner, "OOVigtree", oovName, size);
  if (e == 0) e = hlp_TreeName(owner, "KNOWNigtree", knownName, size);
  return e;
}

// Composes the name from an item such as "crfpos_enu_x", for language "enu" and fecfg "x". The
// caller frees *name. An empty name with a return of 0 means that there is no such data; after an
// error *name is null.
TAMR_ERROR tts_kx__crfpos_get_broker_string(RsrcRecord *owner, char **name) {
  *name = nullptr;
  const char *lang = nullptr, *cfg = nullptr;
  TAMR_ERROR e = hlp_Param(owner, "langcode", &lang);
  if (e == 0) e = hlp_Param(owner, "fecfg", &cfg);
  if (e != 0) return e;
  char item[128] = "crfpos_";
  // The result can go unchecked: if the item is cut here it is full at 127 characters, and adding
  // a non-empty cfg below then reports at least 128.
  tts_kx_auxil_strlcat(item, lang, sizeof item);
  tts_kx_auxil_strlcat(item, "_", sizeof item);
  *name = static_cast<char *>(tts_kx_heap_Calloc(owner->pHeap, 1, kCrfNameSize));
  if (*name == nullptr) return hlp_NoMemory(owner);
  // No data bears a name longer than the composer's 128 bytes.
  if (tts_kx_auxil_strlcat(item, cfg, sizeof item) >= sizeof item || cfg[0] == 0) return 0;
  e = tts_kx_brokeraux_ComposeBrokerString(owner, item, KX_BRKAUX_EXTRA_CONFIG, 1, lang, nullptr, nullptr, *name,
                                           kCrfNameSize);
  if (e == kNoName) {
    (*name)[0] = 0;
    e = 0;
  }
  if (e != 0) {
    tts_kx_heap_Free(owner->pHeap, *name);
    *name = nullptr;
  }
  return e;
}

// The steps run only while no error has occurred. crf must start out empty, because the error path
// releases its model even when tts_kx_crf_Init was never reached.
TAMR_ERROR tts_kx_statpos_crf_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatPosCrf *crf) {
  TAMR_ERROR e = tts_kx__crfpos_get_broker_string(owner, &crf->brokerString);
  zmitriff_reader *reader = nullptr;
  if (e == 0) e = hlp_Open(hRsrc, crf->brokerString, "CRPH", &reader);
  if (e == 0) e = tts_kx_crf_Init(hRsrc, reader, &crf->model);
  // Every item "features" is split; the last one wins.
  for (TAMR_U32 i = 0; e == 0 && i < crf->model.paramCount; ++i) {
    CrfParam &p = crf->model.params[i];
    if (p.key == nullptr || p.value == nullptr || tts_kx_cstdlib_strcmp(p.key, "features") != 0) continue;
    // Frees the array of an earlier "features" item. Its strings lie in the model's parameter
    // values, so featureNames may be used only while the model stays loaded.
    tts_kx_heap_Free(owner->pHeap, crf->featureNames);
    crf->featureNames = nullptr;
    e = tts_kx__crfpos_split_string_by_space(owner, p.value, &crf->featureNames, &crf->numFeatureNames);
  }
  // A model without a "features" item loads as well; with no names its observation lines are
  // empty.
  if (e == 0) crf->bLoaded = 1;
  if (reader != nullptr) tts_kx_zmitriff_reader_ObjClose(reader);
  tts_kx_heap_Free(owner->pHeap, crf->brokerString);
  crf->brokerString = nullptr;
  if (e != 0) {
    // Returns crf to the empty state, so a later unload finds nothing left to release.
    tts_kx_crf_Deinit(&crf->model);
    tts_kx_heap_Free(owner->pHeap, crf->featureNames);
    crf->featureNames = nullptr;
    crf->numFeatureNames = 0;
    crf->model = CrfModel{};
  }
  return e;
}

TAMR_ERROR tts_kx_statpos_crf_unload(RsrcRecord *owner, StatPosCrf *crf) {
  tts_kx_heap_Free(owner->pHeap, crf->brokerString);
  crf->brokerString = nullptr;
  // Guarded because a failed load has already released the model. The name array can go after the
  // model, as freeing it does not read the strings.
  if (crf->bLoaded != 0) tts_kx_crf_Deinit(&crf->model);
  crf->model = CrfModel{};
  crf->bLoaded = 0;
  tts_kx_heap_Free(owner->pHeap, crf->featureNames);
  crf->featureNames = nullptr;
  crf->numFeatureNames = 0;
  return 0;
}

TAMR_ERROR tts_kx_statpos_igtrees_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatPosIgtrees *trees) {
  char oovName[256], knownName[256];
  TAMR_ERROR e = tts_kx_statpos_igtrees_getBrkStrs(owner, oovName, knownName, sizeof oovName);
  if (e != 0) return e;
  zmitriff_reader *reader = nullptr;
  // The known-word tree is required: if its data is missing or cannot be opened, the load fails
  // with a log message that gives the name.
  if (!tts_kx_statpos_DataExists(owner, knownName) || hlp_Open(hRsrc, knownName, "IGTR", &reader) != 0) {
    tts_kx_log_OutPublic(owner->pLog, kMod->mod, KX_POS_MSG_NO_TREE, "%s%s", "treename:", knownName);
    return kMod->errFailed;
  }
  if ((e = hlp_LoadTree(hRsrc, owner, reader, &trees->knownTree)) != 0) return e;
  trees->bLoaded = 1;
  // The OOV tree is optional, so one that is missing or cannot be opened is only noted in
  // bNoOOVTree.
  if (!tts_kx_statpos_DataExists(owner, oovName) || hlp_Open(hRsrc, oovName, "IGTR", &reader) != 0) {
    trees->bNoOOVTree = 1;
    return 0;
  }
  // An OOV tree that opens but cannot be read is an error. The known-word tree stays loaded then,
  // and tts_kx_statpos_igtrees_unload has to release it.
  return hlp_LoadTree(hRsrc, owner, reader, &trees->oovTree);
}

TAMR_ERROR tts_kx_statpos_igtrees_unload(RsrcRecord *owner, StatPosIgtrees *trees) {
  IgtreeModel **both[2] = {&trees->oovTree, &trees->knownTree};
  // Goes by the pointers and not by bLoaded, so it also clears up after a load that failed half
  // way.
  for (IgtreeModel **t : both) {
    if (*t == nullptr) continue;
    tts_kx_igtree_Deinit(owner, *t);
    tts_kx_heap_Free(owner->pHeap, *t);
    *t = nullptr;
  }
  *trees = StatPosIgtrees{};
  return 0;
}

TAMR_ERROR tts_kx_statpos_crf_label(RsrcRecord *owner, StatPosCrf *crf, StatPosSentence *sent,
                                    const StatPosRules *rules) {
  const TAMR_U16 n = sent->numWords;
  if (n == 0) return 0;
  StatPosFeatureVector fv{};
  // The entries are freed one by one below, also after an early error, so the code counts on new
  // arrays starting with null entries.
  char **lines = tts_kx_heap_New<char *>(owner->pHeap, n);
  const char ***lists = tts_kx_heap_New<const char **>(owner->pHeap, n);
  TAMR_U32 *counts = tts_kx_heap_New<TAMR_U32>(owner->pHeap, n);
  char **labels = nullptr;
  TAMR_U32 labelCount = 0;
  TAMR_ERROR e = lines == nullptr || lists == nullptr || counts == nullptr ? hlp_NoMemory(owner) : 0;
  if (e == 0) e = hlp_CrfLabel(owner, crf, sent, rules, &fv, lines, lists, counts, &labels, &labelCount);
  for (TAMR_U16 k = 0; lines != nullptr && k < n; ++k) tts_kx_heap_Free(owner->pHeap, lines[k]);
  // Frees only the pointer arrays; the tags in them are rule strings or constants of
  // hlp_PotentialTags.
  for (TAMR_U16 k = 0; lists != nullptr && k < n; ++k) tts_kx_heap_Free(owner->pHeap, lists[k]);
  for (TAMR_U32 k = 0; labels != nullptr && k < labelCount; ++k) tts_kx_heap_Free(owner->pHeap, labels[k]);
  tts_kx_heap_Free(owner->pHeap, labels);
  tts_kx_heap_Free(owner->pHeap, lines);
  tts_kx_heap_Free(owner->pHeap, lists);
  tts_kx_heap_Free(owner->pHeap, counts);
  tts_kx_statpos_fv_dealloc(owner, &fv);
  return e;
}

TAMR_ERROR tts_kx_statpos_igtrees_label(RsrcRecord *owner, const StatPosRules *rules, StatPosSentence *sent,
                                        StatPosIgtrees *trees) {
  if (trees->knownTree == nullptr) return kMod->errFailed;
  // One vector and one value array serve both trees, so they take the larger count: trees with 12
  // and 15 features need 15 slots.
  TAMR_U32 count = hlp_Features(trees->knownTree);
  if (hlp_Features(trees->oovTree) > count) count = hlp_Features(trees->oovTree);
  StatPosFeatureVector fv{};
  char **values = nullptr;
  TAMR_ERROR e = tts_kx_statpos_fv_new(owner, count, &fv);
  if (e == 0) e = tts_kx_initFeatureVector(owner, &values, count);
  if (e == 0) e = hlp_IgtreeLabel(owner, rules, sent, trees, &fv, values, count);
  tts_kx_freeFeatureVector(owner, &values, count);
  tts_kx_statpos_fv_dealloc(owner, &fv);
  return e;
}

TAMR_ERROR tts_kx_statpos_disambiguatePOSTags(StatPosModel *model) {
  RsrcRecord *owner = model->owner;
  StatPosSentence &sent = model->sent;
  // The buffer lives only for this call. tts_kx_statpos_get_features refuses to work without it.
  sent.featureBuf = static_cast<char *>(tts_kx_heap_Calloc(owner->pHeap, 1, STATPOS_FEATURE_BUF_SIZE));
  if (sent.featureBuf == nullptr) return hlp_NoMemory(owner);
  TAMR_ERROR e = 0;
  // The CRF model goes first when both kinds are loaded. With neither, the call succeeds and the
  // words keep the tags they had.
  if (model->crf.bLoaded != 0)
    e = tts_kx_statpos_crf_label(owner, &model->crf, &sent, &model->rules);
  else if (model->igtrees.bLoaded != 0)
    e = tts_kx_statpos_igtrees_label(owner, &model->rules, &sent, &model->igtrees);
  tts_kx_heap_Free(owner->pHeap, sent.featureBuf);
  sent.featureBuf = nullptr;
  return e;
}
