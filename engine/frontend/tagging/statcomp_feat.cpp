// The compound prominence classifier: the compound IGTree models named by
// the rules' "IGTREE" entries, their feature descriptors (dynamic features
// computed over the run's words, key features read from the word's entry
// of "compounds_feature_info", mapped key features through
// "compounds_feature_map"), and the feature vector of a run of words.
#include <stdint.h>

#include "frontend/tagging/pos.h"
#include "frontend/tagging/statcomp.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

// The position in this table is the row number that isDynamicFeature reports, setIGTreeInfo stores
// in a descriptor's index, and setDynamicFeature later switches on. The order therefore has to
// stay in step with the STATCOMP_ row constants, and the loop in isDynamicFeature counts seven
// names. Several names end in another one, as CW_ORTH_LEN ends in ORTH_LEN, which is why a plain
// ending test is not enough to tell them apart.
const char *const g_statcomp_FeatureNames[7] = {"ORTH",           "SYLLABLE_LEN",    "SYLLABLE_LEN_AS_FRACTION",
                                                "ORTH_LEN",       "ORTH_LEN_AS_FRACTION", "CW_SYLLABLE_LEN",
                                                "CW_ORTH_LEN"};

namespace {

constexpr TAMR_U32 kIgtrVersion = 0x00020306;  // 6.3.2
const RuleFileModule *const kMod = &tts_kx_ruleFileFePos;
// Starting size of each feature slot, terminator included, so values of up to 32 characters need
// no growth. setFeature compares against this constant and not against a stored size, so the slots
// must not be allocated smaller.
constexpr TAMR_U32 kFeatureSize = 33;
// Marks a key field that the current dictionary entry does not hold; such a feature keeps the
// value it already has.
constexpr TAMR_U16 kAbsent = 0xFFFF;

TAMR_ERROR hlp_NoMemory(RsrcRecord *owner) { return tts_kx_rulefile_NoMemory(kMod, owner->pLog); }

// Copies n bytes and adds the terminator itself, so the source may be a piece in the middle of a
// longer string. The caller owns the copy; null means the heap had no room.
char *hlp_DupN(KxHeap *heap, const char *s, size_t n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

bool hlp_EndsWith(const char *name, const char *ending) {
  const size_t n = tts_kx_cstdlib_strlen(name), k = tts_kx_cstdlib_strlen(ending);
  return k <= n && tts_kx_cstdlib_strcmp(name + n - k, ending) == 0;
}

// Reads the level out of a feature name's prefix: "N3_ORTH" gives 3 and "N10_ORTH" gives 10. Names
// without such a prefix, and numbers above ten such as "N12_ORTH", give level 0. The tests run
// left to right and stop at the first mismatch, so a short name is not read past its terminator.
TAMR_U32 hlp_Level(const char *name) {
  if (name[0] != 'N') return 0;
  if (name[1] == '1' && name[2] == '0' && name[3] == '_') return 10;
  if (name[1] >= '1' && name[1] <= '9' && name[2] == '_') return (TAMR_U32)(name[1] - '0');
  return 0;
}

// The key names of "compounds_feature_key": the first field counts them.
TAMR_ERROR hlp_KeyNames(StatCompRules *r, StatCompTree &tree, KX_HSAFE hDct, const IFeDctLkp *dct) {
  char **results = nullptr;
  TAMR_U16 count = 0xFFFF;
  uint8_t sep = 0;
  const TAMR_ERROR e = dct->LookupUtf(hDct, "compounds_feature_key", tree.name, &results, &count, &sep);
  // A failed lookup hands its error on, but a successful one without exactly one usable result
  // returns 0: the tree then has no key names. Any feature that needs a key is refused afterwards
  // in setIGTreeInfo.
  if (e != 0 || count != 1 || results == nullptr || results[0] == nullptr) return e;
  const char *v = results[0];
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strtoul(v, nullptr, 10);
  if (n == 0 || n > 0xFFFF) return 0;
  KxHeap *heap = r->owner->pHeap;
  tree.keyNames = static_cast<char **>(tts_kx_heap_Calloc(heap, n, sizeof(char *)));
  if (tree.keyNames == nullptr) return hlp_NoMemory(r->owner);
  while (*v != 0 && (uint8_t)*v != sep) ++v;
  // With '|' as separator, "2|POS|GENDER" skips the leading count and yields keyNames[0]="POS" and
  // keyNames[1]="GENDER". The loop also ends when the string does, so a count that is too high
  // leaves numKeyNames at what was really read. An empty last field still counts as a name.
  for (TAMR_U32 k = 0; k < n && *v != 0; ++k) {
    ++v;
    const char *start = v;
    while (*v != 0 && (uint8_t)*v != sep) ++v;
    tree.keyNames[k] = hlp_DupN(heap, start, (size_t)(v - start));
    if (tree.keyNames[k] == nullptr) return hlp_NoMemory(r->owner);
    // Raised only once the copy exists, so the unload frees exactly the names that were filled,
    // even after a failure halfway.
    tree.numKeyNames = (TAMR_U16)(k + 1);
  }
  return 0;
}

}  // namespace

// An exact name wins at once; otherwise the longest table name that ends the feature name is
// taken. "N2_CW_SYLLABLE_LEN" ends both in SYLLABLE_LEN (12 characters) and in CW_SYLLABLE_LEN
// (15), so it gets row 5, not row 1. The row is written only when the result is 1.
TAMR_U32 tts_kx_statcomp_isDynamicFeature(const char *name, TAMR_U16 *row) {
  TAMR_S32 best = -1;
  size_t bestLen = 0;
  for (TAMR_U16 i = 0; i < 7; ++i) {
    const char *c = g_statcomp_FeatureNames[i];
    if (tts_kx_cstdlib_strcmp(name, c) == 0) {
      *row = i;
      return 1;
    }
    const size_t n = tts_kx_cstdlib_strlen(c);
    if (hlp_EndsWith(name, c) && n > bestLen) {
      best = i;
      bestLen = n;
    }
  }
  if (best < 0) return 0;
  *row = (TAMR_U16)best;
  return 1;
}

// The whole name has to be equal, level prefix included. The position is that of the key name in
// the tree's list, which is also the field's place in fieldOffsets; for duplicate names the first
// one counts.
TAMR_U32 tts_kx_statcomp_isDctFeature(const char *name, TAMR_U16 *position, const StatCompTree *tree) {
  for (TAMR_U16 i = 0; i < tree->numKeyNames; ++i)
    if (tts_kx_cstdlib_strcmp(tree->keyNames[i], name) == 0) {
      *position = i;
      return 1;
    }
  return 0;
}

// Gives the index of the mapping, not of a key. The caller still has to look up the mapping's
// value with isDctFeature to reach a field of the dictionary entry.
TAMR_U32 tts_kx_statcomp_isDctMappedFeature(const char *name, TAMR_U16 *entry, const StatCompRules *rules) {
  for (TAMR_U16 i = 0; i < rules->numMappings; ++i)
    if (tts_kx_cstdlib_strcmp(rules->mappings[i].name, name) == 0) {
      *entry = i;
      return 1;
    }
  return 0;
}

// Fills one zeroed slot of the tree array: name, model, key names, then one descriptor per
// feature. Each piece is hung on the tree as soon as it exists, so an early return leaves a
// partial tree that tts_kx_statcomp_rules_unload can release. The mappings must be loaded before
// the call, because mapped features are resolved here.
TAMR_ERROR setIGTreeInfo(KX_HRESOURCE hRsrc, StatCompRules *r, TAMR_U16 index, const char *name, KX_HSAFE hDct,
                         const IFeDctLkp *dct) {
  RsrcRecord *owner = r->owner;
  KxHeap *heap = owner->pHeap;
  StatCompTree &tree = r->trees[index];
  if (name == nullptr) name = "";
  tree.name = hlp_DupN(heap, name, tts_kx_cstdlib_strlen(name));
  if (tree.name == nullptr) return hlp_NoMemory(owner);
  const char *lang = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(owner->pParamc, "langcode", &lang);
  if (e != 0) return e;
  char item[160];
  tts_kx_statcomp_Format(item, sizeof item, "%s_igtree", name);
  char composed[256];
  if ((e = tts_kx_brokeraux_ComposeBrokerString(owner, item, KX_BRKAUX_FRONTEND, 1, lang, nullptr, nullptr, composed,
                                                sizeof composed)) != 0)
    return e;
  char form[8] = "IGTR";
  zmitriff_reader *reader = nullptr;
  if (tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, composed, form, kIgtrVersion, &reader) != 0) {
    tts_kx_log_OutPublic(owner->pLog, &tts_kx_modInfoFePos, KX_STATCOMP_MSG_NO_IGTREE, "%s%s", "igtree", item);
    return kMod->errFailed;
  }
  tree.model = static_cast<IgtreeModel *>(tts_kx_heap_Calloc(heap, 1, sizeof(IgtreeModel)));
  if (tree.model == nullptr) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return hlp_NoMemory(owner);
  }
  e = tts_kx_igtree_Init(hRsrc.pHandleData, hRsrc.u32Check, reader, tree.model);
  // The reader is closed whether or not the model could be built, and the model's own error takes
  // precedence over a failure to close.
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  if (e == 0) e = closed;
  if (e != 0) return e;
  const IgtreeModel &m = *tree.model;
  // The last name of the model gets no slot in the vector: a model with five names has four
  // features, numbered 0 to 3. A model without names has none, and the test for zero keeps the
  // subtraction from wrapping around.
  const TAMR_U32 features = m.featureNameCount > 0 ? m.featureNameCount - 1 : 0;
  // Every feature a walk tests must be one of the vector's.
  for (unsigned level = 0; level + 1 < m.levelCount; ++level)
    if (m.featureOrder[level] >= features) {
      tts_kx_rulefile_Trace(kMod, owner->pLog, "compound model %s tests a feature it does not name", name);
      return kMod->errFailed;
    }
  // Key names have to be known before the descriptors are made. If the key dictionary does not
  // exist the list stays empty, and then only dynamic features can be accepted.
  if (r->hasFeatureKey != 0 && (e = hlp_KeyNames(r, tree, hDct, dct)) != 0) return e;
  if (tree.numKeyNames > 0) {
    tree.fieldOffsets = static_cast<TAMR_U16 *>(tts_kx_heap_Alloc(heap, tree.numKeyNames * sizeof(TAMR_U16)));
    if (tree.fieldOffsets == nullptr) return hlp_NoMemory(owner);
  }
  if (features > 0) {
    tree.features = static_cast<StatCompFeatureDesc *>(tts_kx_heap_Calloc(heap, features, sizeof(StatCompFeatureDesc)));
    if (tree.features == nullptr) return hlp_NoMemory(owner);
  }
  tree.numFeatures = (TAMR_U16)features;
  for (TAMR_U32 f = 0; f < features; ++f) {
    const char *fname = m.featureNames[f] != nullptr ? m.featureNames[f] : "";
    StatCompFeatureDesc &d = tree.features[f];
    d.level = hlp_Level(fname);
    TAMR_U16 at = 0;
    // The kinds are tried in a fixed order, and the first that fits wins. A name ending in "ORTH"
    // is therefore dynamic even if the key list holds it too. A name that fits no kind fails the
    // load, since its slot could not be filled.
    if (tts_kx_statcomp_isDynamicFeature(fname, &at) != 0) {
      d.kind = STATCOMP_FEAT_DYNAMIC;
      d.index = at;
    } else if (tts_kx_statcomp_isDctFeature(fname, &at, &tree) != 0) {
      d.kind = STATCOMP_FEAT_KEY;
      d.index = at;
    } else if (tts_kx_statcomp_isDctMappedFeature(fname, &at, r) != 0) {
      TAMR_U16 key = 0;
      if (tts_kx_statcomp_isDctFeature(r->mappings[at].value, &key, &tree) == 0) {
        tts_kx_log_OutPublic(owner->pLog, &tts_kx_modInfoFePos, KX_STATCOMP_MSG_FEATURE, "%s%s",
                             "featurename (mapped)", fname);
        return kMod->errFailed;
      }
      d.kind = STATCOMP_FEAT_MAPPED;
      // A mapped feature stores the position of the key it maps to, not of the mapping. With keys
      // POS and GENDER, a mapping from N2_GEN to GENDER gives index 1. From here on mapped and key
      // features can be read in the same way.
      d.index = key;
    } else {
      tts_kx_log_OutPublic(owner->pLog, &tts_kx_modInfoFePos, KX_STATCOMP_MSG_FEATURE, "%s%s", "featurename", fname);
      return kMod->errFailed;
    }
  }
  return 0;
}

// Every slot starts as "=", the mark for a feature without a value, which setStatCOMPFeatureVector
// relies on. A count of zero still allocates one pointer, so null can only mean failure. If a slot
// fails, the array stays in *vector with null pointers for the rest, to be released by
// freeFeatureVector.
TAMR_ERROR tts_kx_statcomp_initFeatureVector(RsrcRecord *owner, char ***vector, TAMR_U16 n) {
  *vector = static_cast<char **>(tts_kx_heap_Calloc(owner->pHeap, n > 0 ? n : 1, sizeof(char *)));
  if (*vector == nullptr) return hlp_NoMemory(owner);
  for (TAMR_U16 i = 0; i < n; ++i) {
    (*vector)[i] = static_cast<char *>(tts_kx_heap_Alloc(owner->pHeap, kFeatureSize));
    if ((*vector)[i] == nullptr) return hlp_NoMemory(owner);
    (*vector)[i][0] = '=';
    (*vector)[i][1] = 0;
  }
  return 0;
}

// The count has to be the one given to initFeatureVector, since the array does not record its
// length. Clearing the pointer makes a second call harmless.
void tts_kx_statcomp_freeFeatureVector(RsrcRecord *owner, char ***vector, TAMR_U16 n) {
  if (*vector == nullptr) return;
  for (TAMR_U16 i = 0; i < n; ++i) tts_kx_heap_Free(owner->pHeap, (*vector)[i]);
  tts_kx_heap_Free(owner->pHeap, *vector);
  *vector = nullptr;
}

// Stores a value in a slot and then holds it against the model's parameters. If a parameter key
// begins with the feature's name, its value is a list separated by spaces, and a value outside the
// list is replaced by "=". With the list "cat dog", "dog" stays and "do" becomes "=". Without such
// a parameter the value stays as given.
TAMR_ERROR tts_kx_statcomp_setFeature(const StatCompTree *tree, RsrcRecord *owner, TAMR_U16 feature, char **vector,
                                      const char *value) {
  const size_t n = tts_kx_cstdlib_strlen(value);
  char *&slot = vector[feature];
  // Slots start with 33 bytes; a longer value grows its slot.
  if (n + 1 > kFeatureSize) {
    // The grown pointer is assigned only on success, so after a failure the vector still owns the
    // old slot.
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(owner->pHeap, slot, n + 1));
    if (grown == nullptr) return hlp_NoMemory(owner);
    slot = grown;
  }
  tts_kx_cstdlib_memcpy(slot, value, n + 1);
  const IgtreeModel *m = tree->model;
  const char *fname = m != nullptr && feature < m->featureNameCount ? m->featureNames[feature] : nullptr;
  if (fname == nullptr) return 0;
  const size_t fn = tts_kx_cstdlib_strlen(fname);
  for (TAMR_U32 p = 0; p < m->paramCount; ++p) {
    const char *key = m->params[p].key, *list = m->params[p].value;
    if (key == nullptr || tts_kx_cstdlib_strncmp(key, fname, fn) != 0) continue;
    bool listed = false;
    for (const char *at = list != nullptr ? list : ""; *at != 0 && !listed;) {
      while (*at == ' ') ++at;
      const char *start = at;
      while (*at != 0 && *at != ' ') ++at;
      // Comparing the length as well as the bytes prevents a match on part of a list word. An
      // empty value is never listed; without that test, blanks at the end of the list would yield
      // an empty piece equal to it.
      listed = (size_t)(at - start) == n && n > 0 && tts_kx_cstdlib_memcmp(start, value, n) == 0;
    }
    if (!listed) {
      slot[0] = '=';
      slot[1] = 0;
    }
    // Only the first parameter whose key fits is consulted.
    break;
  }
  return 0;
}

// Computes one dynamic feature for word p of a run of n words. Syllable lengths are string lengths
// of the phon entries. The CW_ rows use the total over the run: for "data" and "base", ORTH_LEN is
// 4 for either word and CW_ORTH_LEN is 8. A total of zero gives 0 and avoids a division by zero.
// Numbers go into the vector as decimal text.
TAMR_ERROR tts_kx_statcomp_setDynamicFeature(RsrcRecord *owner, const StatCompTree *tree, TAMR_U16 row,
                                             TAMR_U16 feature, char **vector, char **orth, char **phon, TAMR_U16 n,
                                             TAMR_U16 p) {
  TAMR_U32 totalPhon = 0, totalOrth = 0;
  for (TAMR_U16 k = 0; k < n; ++k) {
    totalPhon += (TAMR_U32)tts_kx_cstdlib_strlen(phon[k]);
    totalOrth += (TAMR_U32)tts_kx_cstdlib_strlen(orth[k]);
  }
  const TAMR_U32 syl = (TAMR_U32)tts_kx_cstdlib_strlen(phon[p]), len = (TAMR_U32)tts_kx_cstdlib_strlen(orth[p]);
  char number[40];
  TAMR_U32 value = 0;
  switch (row) {
    case STATCOMP_ORTH:
      return tts_kx_statcomp_setFeature(tree, owner, feature, vector, orth[p]);
    case STATCOMP_SYLLABLE_LEN: value = syl; break;
    case STATCOMP_SYLLABLE_LEN_AS_FRACTION: value = totalPhon == 0 ? 0 : syl / totalPhon; break;
    case STATCOMP_ORTH_LEN: value = len; break;
    case STATCOMP_ORTH_LEN_AS_FRACTION: value = totalOrth == 0 ? 0 : len / totalOrth; break;
    case STATCOMP_CW_SYLLABLE_LEN: value = totalPhon; break;
    default: value = totalOrth; break;
  }
  tts_kx_statcomp_Format(number, sizeof number, "%u", value);
  return tts_kx_statcomp_setFeature(tree, owner, feature, vector, number);
}

// One word can have several entries, so the first whose leading field equals the tree's name is
// chosen. Having no dictionary or no fitting entry is not an error: the result is 0 with found
// false. The entry points into the lookup's result and is not copied, and sep must be kept with it
// to split the fields.
TAMR_ERROR tts_kx_statcomp_getDctInfo(StatCompModel *model, const char *name, const char *word, const char **entry,
                                      uint8_t *sep, bool *found) {
  *found = false;
  *entry = nullptr;
  if (model->dct == nullptr || model->dct->LookupUtf == nullptr) return 0;
  char **results = nullptr;
  TAMR_U16 count = 0xFFFF;
  const TAMR_ERROR e =
      model->dct->LookupUtf(model->hDct, "compounds_feature_info", word, &results, &count, sep);
  if (e != 0 || results == nullptr) return e;
  for (TAMR_U16 i = 0; i < count; ++i) {
    const char *v = results[i];
    if (v == nullptr) continue;
    size_t f = 0;
    while (v[f] != 0 && (uint8_t)v[f] != *sep) ++f;
    // The length is compared first, so a tree name that is only the beginning of the field does
    // not match.
    if (f == tts_kx_cstdlib_strlen(name) && tts_kx_cstdlib_memcmp(v, name, f) == 0) {
      *entry = v;
      *found = true;
      return 0;
    }
  }
  return 0;
}

// Fills the vector for words first to last, both included; last must not be below first. The
// caller supplies slots preset to "=", as nothing is reset here. Spellings and phon strings are
// copied first because the dynamic features need totals over the whole run; then each word fills
// the features of its own level.
TAMR_ERROR tts_kx_setStatCOMPFeatureVector(TAMR_U16 treeIndex, StatCompModel *model, TAMR_U16 first, TAMR_U16 last,
                                           char **vector) {
  RsrcRecord *owner = model->owner;
  KxHeap *heap = owner->pHeap;
  StatCompTree &tree = model->rules.trees[treeIndex];
  const TAMR_U16 n = (TAMR_U16)(last - first + 1);
  char **orth = static_cast<char **>(tts_kx_heap_Calloc(heap, n, sizeof(char *)));
  char **phon = static_cast<char **>(tts_kx_heap_Calloc(heap, n, sizeof(char *)));
  TAMR_ERROR e = orth == nullptr || phon == nullptr ? hlp_NoMemory(owner) : 0;
  for (TAMR_U16 k = 0; e == 0 && k < n; ++k) {
    const StatCompWord &w = model->words[first + k];
    // A word whose range is reversed or runs past the text is treated as having an empty spelling.
    const size_t len = w.to <= model->textLen && w.from <= w.to ? (size_t)(w.to - w.from) : 0;
    char canon[128];
    const char *src = model->text + w.from;
    size_t srcLen = len;
    // Only the last word of the run is put into canonical form, and only if it fits the buffer
    // with its terminator. The conversion works in place on the copy; if it fails, the spelling
    // from the text is used.
    if (k + 1 == n && len < sizeof canon && model->dct != nullptr && model->dct->G2PConvertToCanonicalWordUtf != nullptr) {
      tts_kx_cstdlib_memcpy(canon, src, len);
      canon[len] = 0;
      if (model->dct->G2PConvertToCanonicalWordUtf(model->hDct, "normal", canon, sizeof canon) == 0) {
        canon[sizeof canon - 1] = 0;
        src = canon;
        srcLen = tts_kx_cstdlib_strlen(canon);
      }
    }
    orth[k] = hlp_DupN(heap, src, srcLen);
    const char *ph = w.phon != nullptr ? w.phon : "";
    phon[k] = hlp_DupN(heap, ph, tts_kx_cstdlib_strlen(ph));
    if (orth[k] == nullptr || phon[k] == nullptr) e = hlp_NoMemory(owner);
  }
  for (TAMR_U16 p = 0; e == 0 && p < n; ++p) {
    // The level table links positions in the run to name prefixes. With levels 2, 0, 1 the first
    // word fills the N2_ features, the second those without a prefix, and the third the N1_
    // features. Positions beyond the table count as level 0.
    const TAMR_U32 level = p < STATCOMP_MAX_LEVELS ? (TAMR_U32)tree.levels[p] : 0;
    const char *entry = nullptr;
    uint8_t sep = 0;
    bool found = false;
    if ((e = tts_kx_statcomp_getDctInfo(model, tree.name, orth[p], &entry, &sep, &found)) != 0) break;
    if (found) {
      // The offsets live in the tree and are shared by all words, so they are cleared for each
      // entry; otherwise a short entry would show field positions of the word before.
      for (TAMR_U16 k = 0; k < tree.numKeyNames; ++k) tree.fieldOffsets[k] = kAbsent;
      const char *v = entry;
      while (*v != 0 && (uint8_t)*v != sep) ++v;
      for (TAMR_U16 k = 0; k < tree.numKeyNames && *v != 0; ++k) {
        ++v;
        // Offsets count from the start of the entry, past the tree name. In "IG1|a|b" the fields
        // begin at 4 and 6.
        tree.fieldOffsets[k] = (TAMR_U16)(v - entry);
        while (*v != 0 && (uint8_t)*v != sep) ++v;
      }
    }
    for (TAMR_U16 j = 0; e == 0 && j < tree.numFeatures; ++j) {
      const StatCompFeatureDesc &d = tree.features[j];
      if (d.level != level) continue;
      if (d.kind == STATCOMP_FEAT_DYNAMIC) {
        // A dynamic feature is computed only while its slot is still "=", so the first word at a
        // level decides. Key features have no such test, and a later word at the same level
        // overwrites them.
        if (vector[j][0] == '=' && vector[j][1] == 0)
          e = tts_kx_statcomp_setDynamicFeature(owner, &tree, d.index, j, vector, orth, phon, n, p);
      } else if (found && d.index < tree.numKeyNames && tree.fieldOffsets[d.index] != kAbsent) {
        const char *field = entry + tree.fieldOffsets[d.index];
        size_t fl = 0;
        while (field[fl] != 0 && (uint8_t)field[fl] != sep) ++fl;
        char value[128];
        // Longer fields are cut to 127 bytes so that the terminator fits.
        if (fl >= sizeof value) fl = sizeof value - 1;
        tts_kx_cstdlib_memcpy(value, field, fl);
        value[fl] = 0;
        e = tts_kx_statcomp_setFeature(&tree, owner, j, vector, value);
      }
    }
  }
  for (TAMR_U16 k = 0; k < n; ++k) {
    // Either array can be null if its allocation failed, but then the loops above did not run and
    // there are no strings to release.
    if (orth != nullptr) tts_kx_heap_Free(heap, orth[k]);
    if (phon != nullptr) tts_kx_heap_Free(heap, phon[k]);
  }
  tts_kx_heap_Free(heap, orth);
  tts_kx_heap_Free(heap, phon);
  return e;
}

void tts_kx_statcomp_dumpFeatureVectorAndResult(RsrcRecord *owner, TAMR_U32 traceOn, char **line,
                                                TAMR_U16 *lineSize, const char *head, const char *name,
                                                const StatCompTree *tree, char **vector, const char *answer) {
  if (traceOn == 0) return;
  // Writes two lines: the first has the heading and name=value pairs, the second the bare values,
  // and both end in the prediction. The line buffer is emptied but kept between passes and calls.
  // If it cannot grow, the dump stops quietly, since tracing must not fail the classification.
  for (int pass = 0; pass < 2; ++pass) {
    if (*line != nullptr) (*line)[0] = 0;
    char piece[256];
    TAMR_ERROR e = 0;
    if (pass == 0) {
      tts_kx_statcomp_Format(piece, sizeof piece, "%s %s ", head, name);
      e = tts_kx_statcomp_add2Str(owner, line, lineSize, piece);
    }
    for (TAMR_U16 j = 0; e == 0 && j < tree->numFeatures; ++j) {
      if (pass == 0)
        tts_kx_statcomp_Format(piece, sizeof piece, "%s=%s ", tree->model->featureNames[j], vector[j]);
      else
        tts_kx_statcomp_Format(piece, sizeof piece, "%s ", vector[j]);
      e = tts_kx_statcomp_add2Str(owner, line, lineSize, piece);
    }
    tts_kx_statcomp_Format(piece, sizeof piece, "PRED=%s ", answer != nullptr ? answer : "");
    if (e == 0) e = tts_kx_statcomp_add2Str(owner, line, lineSize, piece);
    if (e != 0) return;
    tts_kx_log_OutText(owner->pLog, &tts_kx_modInfoFePos, 5, 0, "%s", *line);
  }
}
