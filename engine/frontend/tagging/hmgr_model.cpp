// The homograph model set: whether its data exists, and loading the
// homographs of an "HMGR" file (counted first, so that the array is
// allocated once) with their MaxEnt and IGTree models.
#include "frontend/tagging/hmgr.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"

namespace {

// Logs the failure and returns the code, so that callers can report and leave in one statement.
TAMR_ERROR hlp_NoMemory(RsrcRecord *rsrc) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFeHmogrph, KX_HMOGRPH_MSG_STAT_NO_MEMORY, nullptr);
  return KX_HMOGRPH_ERR_NO_MEMORY;
}

template <class... A>
void hlp_Trace(RsrcRecord *rsrc, TAMR_U32 level, const char *format, A... args) {
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFeHmogrph, level, 0, format, args...);
}

// Compares the cause inside the error code. The chunk loops below use it to tell the end of the
// chunks from a real failure.
bool hlp_NotFound(TAMR_ERROR e) { return tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND; }

// A missing parameter names no data: the caller treats it as no data.
TAMR_ERROR hlp_Param(RsrcRecord *rsrc, const char *name, const char **value, bool *missing) {
  *value = nullptr;
  // A resource record without a parameter store is handled like a parameter that is not set.
  TAMR_ERROR e = rsrc->pParamc != nullptr ? tts_kx_paramc_ParamGetStr(rsrc->pParamc, name, value)
                                          : KX_PARAMC_ERR_NOT_FOUND;
  // An unset parameter and an empty one both end as *missing with result 0. Other errors are
  // passed on, so callers have to look at the result and at *missing.
  if (e == KX_PARAMC_ERR_NOT_FOUND || (e == 0 && (*value == nullptr || (*value)[0] == 0))) {
    *missing = true;
    return 0;
  }
  return e;
}

// Composes the broker name from the item "stathmogrph_<langcode>_<fecfg>"; "aa" and "bb" give
// "stathmogrph_aa_bb". There are three outcomes: an error, 0 with *missing set, or 0 with the name
// in the buffer. The public functions below each decide what a missing name means to them.
TAMR_ERROR hlp_BrokerString(RsrcRecord *rsrc, char *buffer, TAMR_U32 size, bool *missing) {
  *missing = false;
  if (size > 0) buffer[0] = 0;
  const char *lang = nullptr, *cfg = nullptr;
  TAMR_ERROR e = hlp_Param(rsrc, "langcode", &lang, missing);
  if (e == 0 && !*missing) e = hlp_Param(rsrc, "fecfg", &cfg, missing);
  if (e != 0 || *missing) return e;
  char item[128] = "stathmogrph_";
  tts_kx_auxil_strlcat(item, lang, sizeof item);
  tts_kx_auxil_strlcat(item, "_", sizeof item);
  // Testing the last append is enough, because the return value is the length the full string
  // would have had. If an earlier append was cut, the item already holds 127 characters, and
  // fecfg, which is not empty here, adds at least one: 128 or more.
  if (tts_kx_auxil_strlcat(item, cfg, sizeof item) >= sizeof item) {
    *missing = true;  // no data can bear so long a name
    return 0;
  }
  e = tts_kx_brokeraux_ComposeBrokerString(rsrc, item, KX_BRKAUX_EXTRA_CONFIG, 1, lang, nullptr, nullptr, buffer,
                                           size);
  if (e == 9) {
    *missing = true;
    return 0;
  }
  return e;
}

// The homograph's character: the first value of "stathmogrph_" + id,
// cut at the separator (at most 6 bytes are kept).
TAMR_ERROR tts_kx_com_getUnicodeOrth(RsrcRecord *rsrc, const IFeDctLkp *dct, KX_HSAFE hDct, HmgrHomograph *h) {
  // Cleared first, so that a failed or empty lookup leaves an empty orth, which
  // tts_kx_hlp_getCharModel skips.
  h->orth[0] = 0;
  char key[24] = "stathmogrph_";
  tts_kx_auxil_strlcat(key, h->id, sizeof key);
  char **results = nullptr;
  TAMR_U16 count = 0xFFFF;
  uint8_t separator = 0;
  const TAMR_ERROR e = dct->LookupUtf(hDct, "fecfg", key, &results, &count, &separator);
  if (e != 0) return e;
  // A homograph without a dictionary entry is still loaded. It can't be found by character then,
  // but it can by its id, as the special-word model "0000" is.
  if (count == 0 || results == nullptr || results[0] == nullptr) {
    hlp_Trace(rsrc, 5, "Orth for unicode %s does not exist in dic_cfg4.cfg", h->id);
    return 0;
  }
  TAMR_U32 n = 0;
  while (n < 6 && results[0][n] != 0 && (uint8_t)results[0][n] != separator) {
    h->orth[n] = results[0][n];
    ++n;
  }
  h->orth[n] = 0;
  return 0;
}

// Resets the fields after freeing, so it can run again on the same record: before a second model
// is loaded and once more in ModelDeinit. The names in the two lists are not freed one by one,
// since they point into the model's parameters or into the static default list.
void hlp_FreeMaxEnt(RsrcRecord *rsrc, HmgrHomograph *h) {
  if (h->maxEnt != nullptr) {
    tts_kx_crf_Deinit(h->maxEnt);
    tts_kx_heap_Free(rsrc->pHeap, h->maxEnt);
  }
  tts_kx_heap_Free(rsrc->pHeap, h->featureNames);
  tts_kx_heap_Free(rsrc->pHeap, h->collocations);
  h->maxEnt = nullptr;
  h->featureNames = nullptr;
  h->collocations = nullptr;
  h->featureCount = h->collocationCount = 0;
}

void hlp_FreeIgtree(RsrcRecord *rsrc, HmgrHomograph *h) {
  if (h->igtree == nullptr) return;
  tts_kx_igtree_Deinit(rsrc, h->igtree);
  tts_kx_heap_Free(rsrc->pHeap, h->igtree);
  h->igtree = nullptr;
}

// A second model of one kind for a homograph replaces the first.
TAMR_ERROR hlp_LoadMaxEnt(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, zmitriff_reader *reader, HmgrHomograph *h) {
  hlp_FreeMaxEnt(rsrc, h);
  h->maxEnt = tts_kx_heap_New<CrfModel>(rsrc->pHeap);
  if (h->maxEnt == nullptr) return hlp_NoMemory(rsrc);
  h->maxEnt->nested = 1;
  TAMR_ERROR e = tts_kx_crf_Init(hRsrc, reader, h->maxEnt);
  if (e == 0) e = tts_kx__hmgrph_parse_params(rsrc, h->maxEnt->params, h->maxEnt->paramCount, h);
  // A failed load leaves its partial model in the record. tts_kx_stat_hmogrph_ModelInit releases
  // it together with the rest of the set.
  if (e != 0) return e;
  // Without a feature besides the class there is no observation to label:
  // every use would fail, so the IGTree decides alone.
  if (h->featureCount < 2) {
    hlp_Trace(rsrc, 5, "MaxEnt model for homograph %s has no features: not used", h->orth);
    hlp_FreeMaxEnt(rsrc, h);
  }
  return 0;
}

TAMR_ERROR hlp_LoadIgtree(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, zmitriff_reader *reader, HmgrHomograph *h) {
  hlp_FreeIgtree(rsrc, h);
  h->igtree = tts_kx_heap_New<IgtreeModel>(rsrc->pHeap);
  if (h->igtree == nullptr) return hlp_NoMemory(rsrc);
  TAMR_ERROR e = tts_kx_igtree_Init(hRsrc.pHandleData, hRsrc.u32Check, reader, h->igtree);
  // The vector holds one value per feature name but the class: every
  // feature a walk tests must be one of them.
  const TAMR_U32 slots = h->igtree->featureNameCount > 0 ? h->igtree->featureNameCount - 1 : 0;
  // Five feature names give four slots, so the valid indexes are 0 to 3; a larger one would make
  // tree processing read past the vector. The test is written as level + 1 < levelCount so that a
  // count of 0 does not wrap around.
  for (unsigned level = 0; e == 0 && level + 1 < h->igtree->levelCount; ++level)
    if (h->igtree->featureOrder[level] >= slots) e = KX_IGTREE_ERR_DATA;
  return e;
}

// The sub-chunks of one homograph chunk.
TAMR_ERROR hlp_LoadHomograph(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, zmitriff_reader *reader, HmgrHomograph *h) {
  // Expects the reader inside an open homograph chunk and reads its sub-chunks until none is left.
  // A sub-chunk that is neither "CRPH" nor "IGTR" fails the load of the whole set.
  for (;;) {
    char id[5] = {};
    TAMR_U32 size = 0;
    TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    if (e != 0) return hlp_NotFound(e) ? 0 : e;
    hlp_Trace(rsrc, 5, "model chunk %s for homograph %s, size %d", id, h->orth, (int)size);
    if (tts_kx_cstdlib_strcmp(id, "CRPH") == 0) {
      e = hlp_LoadMaxEnt(hRsrc, rsrc, reader, h);
    } else if (tts_kx_cstdlib_strcmp(id, "IGTR") == 0) {
      e = hlp_LoadIgtree(hRsrc, rsrc, reader, h);
    } else {
      hlp_Trace(rsrc, 0, "unknown model type %s", id);
      e = KX_HMOGRPH_ERR_DATA;
    }
    // Closed even after a failed load, and the earlier error takes precedence over one from
    // closing.
    const TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e == 0) e = closed;
    if (e != 0) return e;
  }
}

TAMR_ERROR hlp_Open(KX_HRESOURCE hRsrc, const char *name, zmitriff_reader **reader) {
  char form[8] = "HMGR";
  return tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, KX_HMGR_VERSION, reader);
}

TAMR_ERROR hlp_tryLoadingHmogrphModels(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, const IFeDctLkp *dct, KX_HSAFE hDct,
                                       HmgrModel *model) {
  model->homographs = nullptr;
  model->count = model->capacity = 0;
  char name[256];
  bool missing = false;
  TAMR_ERROR e = hlp_BrokerString(rsrc, name, sizeof name, &missing);
  if (e != 0) return e;
  // Here a missing name is an error, because a load was asked for. tts_kx_com_useStatHmogrph
  // reports the same case as "not active".
  if (missing) return KX_HMOGRPH_ERR_FAILED;
  zmitriff_reader *reader = nullptr;
  if ((e = hlp_Open(hRsrc, name, &reader)) != 0) return e;
  TAMR_U32 chunks = 0;
  // First pass: opens and closes the top-level chunks without reading them. The loop is left
  // through an error code in every case, and "not found" is the regular end.
  for (;;) {
    char id[5] = {};
    TAMR_U32 size = 0;
    e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    if (e != 0) break;
    e = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e != 0) break;
    ++chunks;
  }
  tts_kx_zmitriff_reader_ObjClose(reader);
  if (e != 0 && !hlp_NotFound(e)) return e;
  if (chunks > KX_HMGR_MAX_HOMOGRAPHS) {
    hlp_Trace(rsrc, 0, "%d homograph chunks: at most 255 are read", (int)chunks);
    return KX_HMOGRPH_ERR_DATA;
  }
  if (chunks == 0) return 0;
  model->homographs = tts_kx_heap_New<HmgrHomograph>(rsrc->pHeap, chunks);
  if (model->homographs == nullptr) return hlp_NoMemory(rsrc);
  // Set as soon as the array exists, because ModelDeinit walks the capacity and not the count. The
  // cast to eight bits relies on the limit tested above.
  model->capacity = (uint8_t)chunks;
  if ((e = hlp_Open(hRsrc, name, &reader)) != 0) return e;
  for (;;) {
    char id[5] = {};
    TAMR_U32 size = 0;
    e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    if (e != 0) {
      if (hlp_NotFound(e)) e = 0;
      break;
    }
    HmgrHomograph *h = nullptr;
    // Chunks with the same id share one record, where a later model replaces an earlier one of its
    // kind. Chunks with the ids A, B and A give a capacity of 3 and a count of 2.
    for (TAMR_U32 i = 0; i < model->count && h == nullptr; ++i)
      if (tts_kx_cstdlib_strcmp(model->homographs[i].id, id) == 0) h = &model->homographs[i];
    if (h == nullptr && model->count < model->capacity) {
      h = &model->homographs[model->count++];
      tts_kx_cstdlib_memcpy(h->id, id, 5);
      e = tts_kx_com_getUnicodeOrth(rsrc, dct, hDct, h);
    }
    // The file changed between the two passes.
    if (e == 0 && h == nullptr) e = KX_HMOGRPH_ERR_DATA;
    if (e == 0) {
      hlp_Trace(rsrc, 5, "model #%d, homograph %s", (int)model->count, h->orth);
      e = hlp_LoadHomograph(hRsrc, rsrc, reader, h);
    }
    const TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e == 0) e = closed;
    if (e != 0) break;
  }
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  return e != 0 ? e : closed;
}

}  // namespace

TAMR_ERROR tts_kx_stat_hmogrph_getBrokerString(RsrcRecord *rsrc, char *buffer, TAMR_U32 size) {
  bool missing = false;
  const TAMR_ERROR e = hlp_BrokerString(rsrc, buffer, size, &missing);
  return e != 0 ? e : missing ? KX_HMOGRPH_ERR_FAILED : 0;
}

// Finds out whether the data exists by opening and closing it. No name, no broker and a failed
// open all leave *active at 0 and return success; an error while composing the name is passed on.
TAMR_ERROR tts_kx_com_useStatHmogrph(RsrcRecord *rsrc, TAMR_U32 *active) {
  *active = 0;
  char name[256];
  bool missing = false;
  TAMR_ERROR e = hlp_BrokerString(rsrc, name, sizeof name, &missing);
  if (e != 0) return e;
  KxBrkData *data = nullptr;
  if (missing || rsrc->pBroker == nullptr || tts_kx_brk_DataOpenEx(rsrc->pBroker, name, 1, &data) != 0) {
    hlp_Trace(rsrc, 5, "Stathmogrph data not found");
    return 0;
  }
  *active = 1;
  return tts_kx_brk_DataClose(rsrc->pBroker, data);
}

// The model must not own homographs on entry, as the load overwrites the pointer. After a failure
// it has been released again, and the caller receives the original error.
TAMR_ERROR tts_kx_stat_hmogrph_ModelInit(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, const IFeDctLkp *dct,
                                         KX_HSAFE hDct, HmgrModel *model) {
  const TAMR_ERROR e = hlp_tryLoadingHmogrphModels(hRsrc, rsrc, dct, hDct, model);
  if (e != 0) tts_kx_stat_hmogrph_ModelDeinit(rsrc, model);
  return e;
}

TAMR_ERROR tts_kx_stat_hmogrph_ModelDeinit(RsrcRecord *rsrc, HmgrModel *model) {
  if (model == nullptr) return 0;
  if (model->homographs != nullptr) {
    // Every record the array holds, also one a failed load left half filled.
    for (TAMR_U32 i = 0; i < model->capacity; ++i) {
      hlp_FreeIgtree(rsrc, &model->homographs[i]);
      hlp_FreeMaxEnt(rsrc, &model->homographs[i]);
    }
  }
  tts_kx_heap_Free(rsrc->pHeap, model->homographs);
  model->homographs = nullptr;
  model->count = model->capacity = 0;
  return 0;
}
