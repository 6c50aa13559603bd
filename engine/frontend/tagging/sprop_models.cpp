// Sentence properties: loading the document-class ("crf/dcls/...") and
// named-entity ("crf/ne/...") models from their "CRPH" forms, and labelling
// a piece with them.
#include "frontend/tagging/sprop.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "platform/utf8.h"

namespace {

// Used for the allocation and as the limit given to the composer, so the two cannot drift apart.
constexpr TAMR_U32 kBrokerStringSize = 256;
constexpr TAMR_U32 kCrfVersion = 0x00020306;  // 6.3.2

// Compares the cause alone, so a memory failure reported by another module is recognized too.
bool hlp_OutOfMemory(TAMR_ERROR e) { return e != 0 && tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY; }

// What differs between the two models when loading. Both messages serve as log formats: `missing`
// gets no argument and so must hold no percent sign, `unreadable` gets the error code.
struct ModelKind {
  const char *dir;   // "dcls" or "ne"
  const char *leaf;  // "default" or "ne"
  const char *missing;
  const char *unreadable;
};
constexpr ModelKind kDcme = {"dcls", "default", "no maxent doc class model (DCME)",
                             "error reading maxent doc class model (DCME): %x"};
constexpr ModelKind kNe = {"ne", "ne", "no named entity model (NE)", "error reading named entity model (NE): %x"};

TAMR_ERROR hlp_Param(RsrcRecord *owner, const char *name, const char **value) {
  *value = nullptr;
  // Without a parameter store no model name can be built; this is a real failure, unlike a missing
  // model.
  if (owner->pParamc == nullptr) return KX_SPROP_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(owner->pParamc, name, value);
  // A parameter without a value becomes "", so callers can search and append it without a null
  // test.
  if (e == 0 && *value == nullptr) *value = "";
  return e;
}

// The data name of a model: "crf/<dir>/<lang>/<cfg>/<leaf>" for a voice
// whose name holds "uni", else "crf/<dir>/<lang>/<voice>/<cfg>/<leaf>",
// composed as extra-configuration data.
TAMR_ERROR hlp_BrokerString(RsrcRecord *owner, const ModelKind &kind, char **buffer, bool *fits) {
  *fits = false;
  const char *lang = nullptr, *voice = nullptr, *cfg = nullptr;
  TAMR_ERROR e = hlp_Param(owner, "langcode", &lang);
  if (e == 0) e = hlp_Param(owner, "voice", &voice);
  if (e == 0) e = hlp_Param(owner, "fecfg", &cfg);
  if (e != 0) return e;
  // A buffer from an earlier load is reused. It belongs to the model record, also when loading
  // fails later, and is freed by the unload functions.
  if (*buffer == nullptr) {
    *buffer = static_cast<char *>(tts_kx_heap_Calloc(owner->pHeap, kBrokerStringSize, 1));
    if (*buffer == nullptr) return tts_kx_sprop_NoMemory(owner);
  }
  const bool universal = tts_kx_cstdlib_strstr(voice, "uni") != nullptr;
  char base[128] = "crf/";
  // With language "enu", voice "v1" and configuration "std" the class model is
  // "crf/dcls/enu/v1/std/default"; for a voice "uni1" it is "crf/dcls/enu/std/default". The voice
  // and its slash are left out together, so no double slash arises.
  for (const char *part : {kind.dir, "/", lang, "/", universal ? "" : voice, universal ? "" : "/", cfg, "/", kind.leaf})
    tts_kx_auxil_strlcat(base, part, sizeof base);
  e = tts_kx_brokeraux_ComposeBrokerString(owner, base, KX_BRKAUX_EXTRA_CONFIG, 1, lang, universal ? nullptr : voice,
                                           nullptr, *buffer, kBrokerStringSize);
  // *fits is still false here, which sends hlp_Load down the path of a missing model.
  if (e == 9) return 0;  // no data bears so long a name
  if (e != 0) return e;
  *fits = true;
  tts_kx_sprop_Trace(owner, 5, "broker string = %s", *buffer);
  return 0;
}

// Opens and reads one model; a model that cannot be opened or read leaves
// `loaded` at 0 and is no failure, but running out of memory is.
TAMR_ERROR hlp_Load(KX_HRESOURCE hRsrc, RsrcRecord *owner, const ModelKind &kind, char **brokerString,
                    CrfModel *model, TAMR_U32 *loaded) {
  *loaded = 0;
  bool fits = false;
  TAMR_ERROR e = hlp_BrokerString(owner, kind, brokerString, &fits);
  if (e != 0) return e;
  zmitriff_reader *reader = nullptr;
  char form[8] = "CRPH";
  // A name that does not fit skips the open and gets an error code of its own, so both cases share
  // the handling below.
  e = fits ? tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER_QUIET, *brokerString, form, kCrfVersion,
                                            &reader)
           : KX_SPROP_ERR_INVALID_ARG;
  if (e != 0) {
    // Memory has to be told apart from other causes, because those are merely logged and reported
    // as success with *loaded at 0.
    if (hlp_OutOfMemory(e)) return tts_kx_sprop_NoMemory(owner);
    tts_kx_sprop_Trace(owner, 4, kind.missing);
    return 0;
  }
  *model = CrfModel{};
  e = tts_kx_crf_Init(hRsrc, reader, model);
  if (e != 0) {
    // The reader is needed until initialization ends and is closed on both outcomes. The record is
    // zeroed after a failure so that no half-filled model stays behind while *loaded is 0.
    tts_kx_zmitriff_reader_ObjClose(reader);
    *model = CrfModel{};
    if (hlp_OutOfMemory(e)) return tts_kx_sprop_NoMemory(owner);
    tts_kx_sprop_Trace(owner, 0, kind.unreadable, (unsigned)e);
    return 0;
  }
  *loaded = 1;
  tts_kx_sprop_Trace(owner, 4, "loaded %s", *brokerString);
  // An error from closing is returned although *loaded is already 1; the unload functions then
  // still deinitialize the model.
  return tts_kx_zmitriff_reader_ObjClose(reader);
}

// For labels allocated from the engine's heap, as in document classification. The named-entity
// labels live in the arena and go with its reset instead.
void hlp_FreeLabels(RsrcRecord *owner, char **labels, TAMR_U32 count) {
  if (labels == nullptr) return;
  for (TAMR_U32 i = 0; i < count; ++i) tts_kx_heap_Free(owner->pHeap, labels[i]);
  tts_kx_heap_Free(owner->pHeap, labels);
}

// A label without the blank that ends it.
TAMR_U32 hlp_LabelLength(const char *label) {
  const TAMR_U32 n = label != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(label) : 0;
  // "NEWS " has 5 bytes and gives 4. A null or empty label gives 0, as does one that consists of
  // the blank alone.
  return n > 0 ? n - 1 : 0;
}

// A PARA value copied into `to`, with every blank made a terminator when
// it is a list.
TAMR_ERROR hlp_CopyParam(RsrcRecord *owner, const CrfModel &m, const char *key, bool list, SpropStr *to) {
  // Cleared first, so a key the model lacks leaves an empty text. For "threshold" that is what
  // selects the legacy catalogue.
  tts_kx_sprop_str_clear(to);
  for (TAMR_U32 i = 0; i < m.paramCount; ++i) {
    // The first parameter with a matching key wins; later duplicates are not looked at.
    if (m.params[i].key == nullptr || tts_kx_cstdlib_strcmp(m.params[i].key, key) != 0) continue;
    const char *v = m.params[i].value != nullptr ? m.params[i].value : "";
    TAMR_ERROR e = tts_kx_sprop_str_copy(owner, to, v, 0);
    if (e != 0) return e;
    // Blanks are overwritten in place and byteLength stays the same: "good bad" remains 8 bytes
    // but now holds two items. From here on the text has to be read by its byteLength, since a
    // plain string function would stop after "good".
    if (list)
      for (TAMR_U32 k = 0; k < to->byteLength; ++k)
        if (to->data[k] == ' ') to->data[k] = 0;
    return 0;
  }
  return 0;
}

void hlp_DumpParams(RsrcRecord *owner, const CrfModel &m) {
  if (m.paramCount == 0) {
    tts_kx_sprop_Trace(owner, 3, "_dcme_dump_params: no params loaded");
    return;
  }
  for (TAMR_U32 i = 0; i < m.paramCount; ++i) {
    const char *k = m.params[i].key != nullptr ? m.params[i].key : "";
    const char *v = m.params[i].value != nullptr ? m.params[i].value : "";
    // Values can be long lists, so at most 40 bytes are printed and dots mark a cut.
    tts_kx_sprop_Trace(owner, 3, "_dcme_dump_params: param[%d].key   = %.40s%s", (int)i, k,
                       tts_kx_cstdlib_strlen(k) > 40 ? "..." : "");
    tts_kx_sprop_Trace(owner, 3, "_dcme_dump_params: param[%d].value = %.40s%s", (int)i, v,
                       tts_kx_cstdlib_strlen(v) > 40 ? "..." : "");
  }
}

// The engine's labelling failures keep their codes, but for memory.
TAMR_ERROR hlp_Labelled(RsrcRecord *owner, TAMR_ERROR e) {
  return hlp_OutOfMemory(e) ? tts_kx_sprop_NoMemory(owner) : e;
}

}  // namespace

TAMR_ERROR tts_kx_sprop_dcme_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, SpropDcme *dcme) {
  TAMR_ERROR e = hlp_Load(hRsrc, owner, kDcme, &dcme->brokerString, &dcme->model, &dcme->bLoaded);
  // A missing model returns 0 here with the lists untouched; callers tell the cases apart by
  // bLoaded.
  if (e != 0 || dcme->bLoaded == 0) return e;
  hlp_DumpParams(owner, dcme->model);
  // Three of the values are item lists and get split; the threshold is copied whole. If a copy
  // fails the model remains loaded, and tts_kx_sprop_dcme_unload releases it with whatever was
  // copied.
  TAMR_ERROR c = hlp_CopyParam(owner, dcme->model, "features", true, &dcme->features);
  if (c == 0) c = hlp_CopyParam(owner, dcme->model, "uni500", true, &dcme->keywords);
  if (c == 0) c = hlp_CopyParam(owner, dcme->model, "threshold", false, &dcme->threshold);
  if (c == 0) c = hlp_CopyParam(owner, dcme->model, "numbers", true, &dcme->numbers);
  return c;
}

void tts_kx_sprop_dcme_unload(RsrcRecord *owner, SpropDcme *dcme) {
  if (dcme->brokerString != nullptr) tts_kx_heap_Free(owner->pHeap, dcme->brokerString);
  // Nulled so that a later load allocates a new buffer instead of writing to the freed one.
  dcme->brokerString = nullptr;
  // Deinitialization is tied to bLoaded, because a model that failed to load was already reset by
  // hlp_Load.
  if (dcme->bLoaded != 0) tts_kx_crf_Deinit(&dcme->model);
  dcme->model = CrfModel{};
  dcme->bLoaded = 0;
  tts_kx_sprop_str_set_dealloc(owner, &dcme->featureSet);
  for (SpropStr *s : {&dcme->featureLine, &dcme->features, &dcme->keywords, &dcme->threshold, &dcme->numbers})
    tts_kx_sprop_str_dealloc(owner, s);
}

TAMR_ERROR tts_kx_sprop_dcme_label(RsrcRecord *owner, SpropDcme *dcme, SpropInput *in, SpropStr *cls,
                                   const SpropStr *reference) {
  if (dcme->bLoaded == 0) {
    tts_kx_sprop_Trace(owner, 0, "sprop_dcme_label: called while model not loaded");
    return KX_SPROP_ERR_NOT_LOADED;
  }
  // Has to agree with the test the feature extractor makes, since the cut below belongs to the
  // legacy catalogue alone.
  const bool threshold = dcme->threshold.data != nullptr && dcme->threshold.byteLength != 0;
  // The extractor appends, so features of the previous piece must go first.
  tts_kx_sprop_str_set_clear(&dcme->featureSet);
  TAMR_ERROR e = tts_kx_sprop_get_features(owner, in, &dcme->features, &dcme->keywords, &dcme->threshold,
                                           &dcme->numbers, &dcme->featureSet);
  if (e == 0) e = tts_kx_sprop_str_set_join(owner, &dcme->featureSet, &dcme->featureLine);
  if (e != 0) return e;
  SpropStr &line = dcme->featureLine;
  if (!threshold) {
    // Legacy models were trained on lines that end with the last-character
    // tag: its value and everything after it is left out.
    const char *lc = tts_kx_cstdlib_strstr(line.data, " lc");
    if (lc != nullptr) {
      // The three bytes of " lc" are kept. For "hello world" the line is "sl1 wl4 cc0 pc0 1whello
      // lcd sc0"; the match is at 23, so 26 bytes remain, ending in "1whello lc".
      const TAMR_U32 keep = (TAMR_U32)(lc - line.data) + 3;
      // The characters of the tail are counted before byteLength shrinks, as the count needs the
      // old length.
      line.charLength -= tts_kx_Utf8_LengthInUtf8chars(line.data + keep, line.byteLength - keep);
      line.data[keep] = 0;
      line.byteLength = keep;
    }
  }
  tts_kx_sprop_Trace(owner, 5, "sprop_dcme_label: features = %s", line.data);
  char **labels = nullptr;
  TAMR_U32 count = 0;
  // The piece is a sequence of one observation, so no transitions between labels come into play
  // and the CRF acts as a plain classifier.
  const char *lines[1] = {line.data};
  e = tts_kx_crf_Process(&dcme->model, lines, 1, &labels, &count);
  if (e != 0) {
    // The label array may be partly filled after a failure, so it is freed on this path too.
    hlp_FreeLabels(owner, labels, count);
    return hlp_Labelled(owner, e);
  }
  if (count == 0 || labels == nullptr) {
    hlp_FreeLabels(owner, labels, count);
    tts_kx_sprop_Trace(owner, 0, "sprop_dcme_label: crf_Process returned no predictions");
    return KX_SPROP_ERR_INVALID_ARG;
  }
  if (count > 1)
    tts_kx_sprop_Trace(owner, 1, "sprop_dcme_label: crf_Process returned %d predictions, using only first one",
                       (int)count);
  const TAMR_U32 n = hlp_LabelLength(labels[0]);
  // For an empty label the source must be null: a length of 0 with the label itself would copy up
  // to its terminator and bring in the closing blank.
  e = tts_kx_sprop_str_copy(owner, cls, n != 0 ? labels[0] : nullptr, n);
  hlp_FreeLabels(owner, labels, count);
  if (e != 0) return e;
  tts_kx_sprop_Trace(owner, 5, "sprop_dcme_label: pred[0] = %s", cls->data);
  // The reference class is written to the trace for comparison and has no influence on the result.
  if (reference != nullptr && reference->data != nullptr && reference->byteLength != 0)
    tts_kx_sprop_Trace(owner, 4, "traceFeatureVector dcls : %s%s %s : %s", threshold ? "intc " : "", line.data,
                       reference->data, cls->data);
  return 0;
}

TAMR_ERROR tts_kx_sprop_ne_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, SpropNe *ne) {
  // This model has no parameter lists to copy, so the common loader does all the work.
  return hlp_Load(hRsrc, owner, kNe, &ne->brokerString, &ne->model, &ne->bLoaded);
}

void tts_kx_sprop_ne_unload(RsrcRecord *owner, SpropNe *ne) {
  if (ne->brokerString != nullptr) tts_kx_heap_Free(owner->pHeap, ne->brokerString);
  ne->brokerString = nullptr;
  if (ne->bLoaded != 0) tts_kx_crf_Deinit(&ne->model);
  ne->model = CrfModel{};
  ne->bLoaded = 0;
  tts_kx_arena_Release(&ne->arena);
  // Runs to the capacity, not to the current count, because sets and lines of earlier, longer
  // pieces keep their buffers.
  for (TAMR_U32 i = 0; i < ne->capacity; ++i) {
    if (ne->wordFeatureSets != nullptr) tts_kx_sprop_str_set_dealloc(owner, &ne->wordFeatureSets[i]);
    if (ne->lines != nullptr) tts_kx_sprop_str_dealloc(owner, &ne->lines[i]);
  }
  if (ne->wordFeatureSets != nullptr) tts_kx_heap_Free(owner->pHeap, ne->wordFeatureSets);
  if (ne->lines != nullptr) tts_kx_heap_Free(owner->pHeap, ne->lines);
  ne->wordFeatureSets = nullptr;
  ne->lines = nullptr;
  ne->count = ne->capacity = 0;
}

namespace {

// Room for `count` word sets and lines; new ones are zeroed.
TAMR_ERROR hlp_NeRoom(RsrcRecord *owner, SpropNe *ne, TAMR_U32 count) {
  // The arrays grow and do not shrink, so buffers are reused from piece to piece.
  if (count <= ne->capacity) return 0;
  const TAMR_U32 old = ne->capacity;
  // The result is tested before it replaces the pointer; after a failed reallocation the old block
  // is still valid and still owned by `ne`.
  void *sets = tts_kx_heap_Realloc(owner->pHeap, ne->wordFeatureSets, (size_t)count * sizeof(SpropStrSet));
  if (sets == nullptr) return tts_kx_sprop_NoMemory(owner);
  ne->wordFeatureSets = static_cast<SpropStrSet *>(sets);
  // Just the added part is zeroed, as the older sets hold live buffers. Growing from 4 to 10
  // clears sets 4 to 9.
  tts_kx_cstdlib_memset(ne->wordFeatureSets + old, 0, (size_t)(count - old) * sizeof(SpropStrSet));
  void *lines = tts_kx_heap_Realloc(owner->pHeap, ne->lines, (size_t)count * sizeof(SpropStr));
  if (lines == nullptr) {
    // The sets grew already; the capacity stays at what both hold.
    return tts_kx_sprop_NoMemory(owner);
  }
  ne->lines = static_cast<SpropStr *>(lines);
  tts_kx_cstdlib_memset(ne->lines + old, 0, (size_t)(count - old) * sizeof(SpropStr));
  // Set once both arrays have grown, so that each index below the capacity is valid in both.
  ne->capacity = count;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_sprop_ne_label(RsrcRecord *owner, SpropNe *ne, SpropInput *in, SpropStrSet *tags,
                                 const SpropStrSet *reference) {
  tts_kx_sprop_str_set_clear(tags);
  if (ne->bLoaded == 0) {
    tts_kx_sprop_Trace(owner, 0, "sprop_ne_label: called while model not loaded");
    return KX_SPROP_ERR_NOT_LOADED;
  }
  // The reference decides the number of words. Without one the count is 0, and the function
  // returns success with no tags.
  const TAMR_U32 count = reference != nullptr ? reference->count : 0;
  TAMR_ERROR e = hlp_NeRoom(owner, ne, count);
  if (e != 0) return e;
  ne->count = count;
  // Needs the room made above: it writes into the first `count` sets and does not enlarge the
  // array.
  e = tts_kx_sprop_get_word_features(owner, in, ne->wordFeatureSets, count);
  for (TAMR_U32 i = 0; e == 0 && i < count; ++i) {
    e = tts_kx_sprop_str_set_join(owner, &ne->wordFeatureSets[i], &ne->lines[i]);
    // The line now holds the text, so the set is emptied at once; its buffers stay for the next
    // piece.
    tts_kx_sprop_str_set_clear(&ne->wordFeatureSets[i]);
  }
  if (e != 0 || count == 0) return e;
  // The labeller works in the arena: its lattices and the label strings it
  // hands back go with one reset once the labels are copied.
  RsrcRecord *modelRsrc = ne->model.mdl != nullptr ? ne->model.mdl->rsrc : nullptr;
  RsrcRecord arenaRsrc;
  RsrcRecord *work = tts_kx_arena_Rsrc(&ne->arena, modelRsrc != nullptr ? modelRsrc : owner, &arenaRsrc, 32768);
  // The labeller allocates through the resource record of its model, so exchanging that record
  // moves its work into the arena.
  if (modelRsrc != nullptr) ne->model.mdl->rsrc = work;
  const char **lines = tts_kx_heap_New<const char *>(work->pHeap, count);
  char **labels = nullptr;
  TAMR_U32 got = 0;
  if (lines != nullptr) {
    for (TAMR_U32 i = 0; i < count; ++i) lines[i] = ne->lines[i].data != nullptr ? ne->lines[i].data : "";
    e = tts_kx_crf_Process(&ne->model, lines, count, &labels, &got);
  }
  // Restored before any return: arenaRsrc is a local variable, and the model would otherwise keep
  // a pointer to it after the function ends.
  if (modelRsrc != nullptr) ne->model.mdl->rsrc = modelRsrc;
  // Each of these outcomes drops the arena's contents. Lack of memory is returned as an error;
  // other labelling failures and a wrong number of labels are logged and give success with empty
  // tags.
  if (lines == nullptr || e != 0 || got != count || labels == nullptr) {
    tts_kx_arena_Reset(&ne->arena);
    if (lines == nullptr) return tts_kx_sprop_NoMemory(owner);
    if (e != 0 && hlp_OutOfMemory(e)) return tts_kx_sprop_NoMemory(owner);
    if (e != 0)
      tts_kx_sprop_Trace(owner, 0, "sprop_ne_label: crf_Process failed: %x", (unsigned)e);
    else
      tts_kx_sprop_Trace(owner, 0, "sprop_ne_label: crf_Process returned %d labels for %d words", (int)got,
                         (int)count);
    return 0;
  }
  // The labels are copied before the arena is reset, because the reset takes their memory. An
  // empty label is passed as "", since length 0 stands for the whole text.
  for (TAMR_U32 i = 0; e == 0 && i < count; ++i)
    e = tts_kx_sprop_str_set_add(owner, tags, nullptr, hlp_LabelLength(labels[i]) != 0 ? labels[i] : "",
                                 hlp_LabelLength(labels[i]));
  tts_kx_arena_Reset(&ne->arena);
  if (e != 0) {
    // Tags are given for all words or for none, so a list broken off halfway is emptied.
    tts_kx_sprop_str_set_clear(tags);
    return e;
  }
  // `reference` cannot be null here, because a null one gave a count of 0 and returned earlier.
  for (TAMR_U32 i = 0; i < count; ++i)
    tts_kx_sprop_Trace(owner, 4, "traceFeatureVector ne : %s %s : %s", ne->lines[i].data,
                       reference->items[i].data != nullptr ? reference->items[i].data : "",
                       tags->items[i].data != nullptr ? tags->items[i].data : "");
  // Closes the sequence in the trace, so that the words of one piece can be told from those of the
  // next.
  tts_kx_sprop_Trace(owner, 4, "traceFeatureVector ne : END_OF_SEQUENCE : ");
  return 0;
}
