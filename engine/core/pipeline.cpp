// Pipeline builder and resource routing.
#include "core/pipeline.h"

#include "core/compstats.h"
#include "platform/brkcalls.h"
#include "platform/broker.h"
#include "platform/hdrpars.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Opens, reopens and closes an ordered list of components described by a broker string or a header
// tag map, and routes resources to the component that declares their content type. Both public
// families of functions share one implementation, with a Flavor supplying the differences. Opening
// works through the description in a fixed order: components are placed, parameters set, objects
// loaded, components opened or reopened, and resources loaded last. Components can be shared with
// a previous pipeline through refCount, so closing a pipeline may only drop a reference. Loaded
// objects belong to a separate list passed in by the caller, and must be unloaded through that
// list.
const ModInfo tts_kx_modInfoPipeline = {"TTSEG", "1.0", KX_MOD_TTSEG};
const ModInfo tts_kx_modInfoFeClcml = {"FE_CLCML", "5.0", KX_MOD_FE_CLCML};

namespace {

// The main pipeline and the nested one share this code; they differ in
// module, codes and a few rules.
struct Flavor {
  const ModInfo *mod;
  TAMR_ERROR errFormat, errNull, errInvalid, errInvalidHandle, errNoMem, errNotFound;
  const char *key;  // name of the pipeline in public messages
  bool main;        // voice switch, parameter resets and rules, trace marks, "phonmap" at version 2
};

const Flavor kMain = {&tts_kx_modInfoPipeline, KX_PIPELINE_ERR_FORMAT, KX_PIPELINE_ERR_NULL_ARG,
                      KX_PIPELINE_ERR_INVALID_ARG, KX_PIPELINE_ERR_INVALID_HANDLE, KX_PIPELINE_ERR_NO_MEMORY,
                      KX_PIPELINE_ERR_NOT_FOUND, "pipeline", true};
const Flavor kNested = {&tts_kx_modInfoFeClcml, KX_CLCPIPELINE_ERR_FORMAT, KX_CLCPIPELINE_ERR_NULL_ARG,
                        KX_CLCPIPELINE_ERR_INVALID_ARG, KX_CLCPIPELINE_ERR_INVALID_HANDLE,
                        KX_CLCPIPELINE_ERR_NO_MEMORY, KX_CLCPIPELINE_ERR_NOT_FOUND, "clcpipeline", false};

// The nested flag must be set right after allocation, as error codes, log module and rules all
// follow from it.
const Flavor &F(const Pipeline *p) { return p->nested ? kNested : kMain; }
const ModInfo *M(const Pipeline *p) { return F(p).mod; }

// Both fields have to be empty; a handle with a check value but no data does not count as null.
bool hlp_IsNull(KX_HSAFE h) { return h.pHandleData == nullptr && h.u32Check == 0; }

bool hlp_StartsWith(const char *s, const char *prefix) {
  return tts_kx_cstdlib_strncmp(s, prefix, tts_kx_cstdlib_strlen(prefix)) == 0;
}

void hlp_Set(RsrcRecord *r, const char *name, const char *value) { tts_kx_paramc_ParamSetStr(r->pParamc, name, value); }

// ---- objects list: each loaded object's owned name (a null name stored
// as "") with the table and handle it was opened with ----

// A component may register an object of its own under a listed name,
// replacing the loaded one in the registry (and unregister it again when
// it closes): unloading closes what the list loaded, not what the registry
// holds by then. A closed element keeps its name and loses its object.
struct LoadedObject {
  // Owned by the list element. Only the temporary record built in hlp_LoadObject borrows the
  // caller's string, until the list has copied it.
  char *name;
  const IPipelineModule *table;
  KX_HSAFE object;
};

// Copy hook of the objects list: table and handle are copied as they are, the name is duplicated.
// Returns 0 when the duplicate cannot be allocated.
int hlp_NameCopy(const void *src, KxHeap *heap, void *dst) {
  const LoadedObject *s = static_cast<const LoadedObject *>(src);
  LoadedObject *d = static_cast<LoadedObject *>(dst);
  *d = *s;
  d->name = tts_kx_pipeline_StrDup(heap, s->name != nullptr ? s->name : "");
  return d->name != nullptr;
}
// Frees the name only. The object itself must have been closed by hlp_UnloadObjects before, or it
// stays open when the list goes.
void hlp_NameFree(void *elem, KxHeap *heap) {
  LoadedObject *o = static_cast<LoadedObject *>(elem);
  tts_kx_heap_Free(heap, o->name);
  o->name = nullptr;
}

// Walks one tag section of the pipeline's description: the broker's
// "NAME/*" section of a broker string, or the children of tag NAME of a
// header tag map.
struct Section {
  // At most one of the two iterators is in use: "it" for a broker string, "mit" for a tag map.
  // Next and the destructor choose by which one is set.
  KxBrkTagIterator *it = nullptr;
  zmitmap_iterator *mit = nullptr;
  TAMR_ERROR rc = 0;
  Section(const Pipeline *p, zmitmap *tagMap, const char *section) {
    if (tagMap == nullptr) {
      char query[32];
      tts_kx_auxil_strlcpy(query, section, sizeof query);
      tts_kx_auxil_strlcat(query, "/*", sizeof query);
      rc = tts_kx_brk_TagIteratorOpen(p->rsrc->pBroker, p->name, query, 1, &it);
      return;
    }
    void *v = nullptr;
    // A tag without children is treated like a missing section.
    if (tts_kx_zmitmap_Find(tagMap, section, &v) != 0 || static_cast<HdrTag *>(v)->children == nullptr) {
      rc = F(p).errNotFound;
      return;
    }
    rc = tts_kx_zmitmap_IteratorOpen(static_cast<HdrTag *>(v)->children, nullptr, 0, &mit);
  }
  ~Section() {
    if (it) tts_kx_brk_TagIteratorClose(it);
    if (mit) tts_kx_zmitmap_IteratorClose(mit);
  }
  // A section that is missing or empty is no failure; anything else is.
  TAMR_ERROR Failure() const {
    // Used for the optional sections. hlp_OpenBody tests rc directly for COMPONENTS, so there a
    // missing section does make the open fail.
    TAMR_U32 cause = rc & 0x1fff;
    if (rc == 0 || cause == KX_ERR_MODULE_NOT_FOUND || cause == KX_ERR_NOT_FOUND || cause == KX_ERR_INVALID_ARG)
      return 0;
    return rc;
  }
  bool Next(const char **name, const char **value, zmitmap **attrs = nullptr) {
    if (it != nullptr) return tts_kx_brk_TagIteratorNext(it, name, value, attrs) == 0;
    // Lets callers loop over a missing optional section without a special case.
    if (mit == nullptr) return false;
    void *k = nullptr, *v = nullptr;
    if (tts_kx_zmitmap_IteratorNext(mit, &k, &v) != 0) return false;
    // A tag that has children yields a null value, which is why the loops check value as well as
    // name.
    auto *tag = static_cast<HdrTag *>(v);
    *name = static_cast<const char *>(k);
    *value = tag->children ? nullptr : tag->text;
    if (attrs) *attrs = tag->attributes;
    return true;
  }
};

// Slot 0 is the total, slot 1 the input callback, slot i + 2 the component at position i, and the
// last slot the output callback. Without a statistics object both helpers do nothing.
void hlp_StatStart(Pipeline *p, TAMR_U32 slot) {
  if (!hlp_IsNull(p->stats)) tts_kx_compstats_Start(p->stats, slot);
}
void hlp_StatStop(Pipeline *p, TAMR_U32 slot) {
  if (!hlp_IsNull(p->stats)) tts_kx_compstats_Stop(p->stats, slot);
}

PipelineComponent *hlp_FindIn(Pipeline *p, const char *name) {
  // Allows lookups in a previous pipeline that does not exist.
  if (p == nullptr) return nullptr;
  for (TAMR_U16 i = 0; i < p->count; ++i)
    if (p->components[i] && tts_kx_cstdlib_strcmp(p->components[i]->name, name) == 0) return p->components[i];
  return nullptr;
}

// Creates a component record and queries its table; *hClass gets the class.
TAMR_ERROR hlp_NewComponent(Pipeline *p, const char *name, TAMR_U16 pos, PipelineComponent **out, KX_HSAFE *hClass) {
  KxHeap *heap = p->rsrc->pHeap;
  auto *c = tts_kx_heap_New<PipelineComponent>(heap);
  if (c == nullptr) return KX_PIPELINE_ERR_NO_MEMORY;
  // Counts the pipelines holding this record; the creating one is the first, and each pipeline
  // that takes it over adds one.
  c->refCount = 1;
  c->object = tts_kx_safeh_GetNullHandle();
  c->name = tts_kx_pipeline_StrDup(heap, name);
  if (c->name == nullptr) {
    tts_kx_heap_Free(heap, c);
    return KX_PIPELINE_ERR_NO_MEMORY;
  }
  *out = c;  // placed before the query so that a failure closes it with the pipeline
  hlp_StatStart(p, pos + 2);
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_brk_InterfaceQueryEx(p->rsrc->pBroker, name, 1, 0, hClass, &table);
  hlp_StatStop(p, pos + 2);
  // Stored before the error is returned, so hlp_FreeComponent can release a table if one was
  // delivered.
  c->table = static_cast<const IPipelineModule *>(table);
  return e;
}

// The component's object must be closed by now: after the table is released there is no way left
// to call pfObjClose.
void hlp_FreeComponent(RsrcRecord *r, PipelineComponent *c) {
  if (c->table) tts_kx_brk_InterfaceRelease(r->pBroker, c->table);
  tts_kx_heap_Free(r->pHeap, c->name);
  tts_kx_heap_Free(r->pHeap, c);
}

// Copies the PARAMETERS section into the parameter store and stops at the first value that is
// refused. Values set before that stay set.
TAMR_ERROR hlp_ApplyParameters(Pipeline *p, zmitmap *tagMap, bool skipAudioOutput, bool setVopDefault) {
  Section s(p, tagMap, "PARAMETERS");
  if (TAMR_ERROR f = s.Failure()) return f;
  const char *name = nullptr, *value = nullptr;
  bool vop = false;
  while (s.Next(&name, &value)) {
    if (name == nullptr || name[0] == 0) continue;
    // Compares the prefix, so every parameter whose name begins with "audiooutput" keeps its
    // present value.
    if (skipAudioOutput && hlp_StartsWith(name, "audiooutput")) continue;
    // The presence of either name is enough, whatever its value, and only in the main pipeline.
    if (!p->nested &&
        (tts_kx_cstdlib_strcmp(name, "extraesclang") == 0 || tts_kx_cstdlib_strcmp(name, "extraesctn") == 0))
      hlp_Set(p->rsrc, "clcpreventhlpactivate", "yes");
    if (tts_kx_cstdlib_strcmp(name, "vopversion") == 0) vop = true;
    TAMR_ERROR e = tts_kx_paramc_ParamSetStr(p->rsrc->pParamc, name, value ? value : "");
    if (e != 0) return e;
  }
  // The default is written only when the description did not name the parameter itself.
  if (setVopDefault && !vop) hlp_Set(p->rsrc, "vopversion", "0.0.0");
  return 0;
}

// The open and reopen lists differ on purpose-relevant entries: "voicecomponentid" is cleared only
// on open, "uselearlyemission" and "pmksync" only on reopen. Keep them separate when adding a
// name.
const char *const kOpenResets[] = {"mlset", "voiceml", "noclmset", "extclccfg", "feextcfgdataprefix",
                                   "voicecomponentid", "extraesclang", "extraesctn", "typeofsynthesis",
                                   "fedatapackaging", "datapackagename"};
const char *const kReopenResets[] = {"mlset", "voiceml", "noclmset", "extclccfg", "lidlanguages", "extraesclang",
                                     "extraesctn", "typeofsynthesis", "uselearlyemission", "pmksync",
                                     "feextcfgdataprefix", "fedatapackaging", "datapackagename"};
const char *const kZeroed[] = {"bet4nodeprunemax", "bet4beamwidth", "bet4nodelimit", "bet4nodeprunemaxunvoiced"};

TAMR_ERROR hlp_LoadObject(const Flavor &f, KX_HRESOURCE hRsrc, const char *name, const char *brokerString,
                          vector *objects, int *reopened);

// Returns at the first fatal error and leaves the pipeline partly built; hlp_Open then closes it.
// So at each return, count must cover exactly the slots filled so far and the pointers must be
// either valid or null.
TAMR_ERROR hlp_OpenBody(KX_HRESOURCE hRsrc, Pipeline *p, zmitmap *tagMap, Pipeline *previous, TAMR_U16 switchPos,
                        vector *objects, int *reopened, KX_HSAFE **classesOut) {
  const Flavor &f = F(p);
  RsrcRecord *r = p->rsrc;
  KxHeap *heap = r->pHeap;
  KxLog *log = r->pLog;
  // First pass: check the entries, count them, decide the voice switch.
  TAMR_U32 count = 0;
  bool insertSwitch = false;
  {
    Section s(p, tagMap, "COMPONENTS");
    if (s.rc != 0) {
      tts_kx_log_OutPublic(log, f.mod, 16072, "%s%s", f.key, p->name);
      return s.rc;
    }
    const char *tag = nullptr, *value = nullptr;
    KxVoiceSwitchRule rule;
    // This section is strict: a foreign tag or an empty value fails the open before anything has
    // been created.
    while (s.Next(&tag, &value)) {
      if (tts_kx_cstdlib_strcmp(tag, "COMPONENT") != 0) {
        tts_kx_log_OutPublic(log, f.mod, 16091, "%s%s%s%s", f.key, p->name, "tag", tag);
        return f.errFormat;
      }
      if (value == nullptr || value[0] == 0) {
        tts_kx_log_OutPublic(log, f.mod, 16092, "%s%s", f.key, p->name);
        return f.errFormat;
      }
      // The rule depends on neighbouring entries, so it must see each one in order; rule.insert is
      // final only after the loop.
      rule.Next(value);
      ++count;
    }
    // The broker is asked for the voice switch only when the main pipeline's list calls for one.
    insertSwitch = f.main && rule.insert && tts_kx_pipeline_VoiceSwitchBuilt(r->pBroker);
  }
  TAMR_U32 slots = count + (insertSwitch ? 1 : 0);
  // Positions and count are 16-bit; the limit keeps pos + 1 from wrapping.
  if (slots > 0xfffe) return f.errFormat;
  // At least one element is requested, so an empty component list does not depend on how a request
  // for zero elements is answered.
  p->components = tts_kx_heap_New<PipelineComponent *>(heap, slots ? slots : 1);
  KX_HSAFE *classes = tts_kx_heap_New<KX_HSAFE>(heap, slots ? slots : 1);
  *classesOut = classes;
  // classesOut is already set, so hlp_Open frees the class array even if the other allocation
  // failed.
  if (p->components == nullptr || classes == nullptr) return f.errNoMem;

  // Collected only when the log level is above 1. The three extra slots are the total and the two
  // callbacks: 4 components need 7 slots, with the output callback at index 6.
  if (tts_kx_log_GetLogLevel(log) > 1 && tts_kx_compstats_ObjOpen(hRsrc, slots + 3, &p->stats) == 0) {
    p->statLabels = tts_kx_heap_New<char *>(heap, slots + 3);
    if (p->statLabels != nullptr) {
      p->statLabelCount = slots + 3;
      p->statLabels[0] = tts_kx_pipeline_StrDup(heap, "Total");
      p->statLabels[1] = tts_kx_pipeline_StrDup(heap, "TTSEG input CB");
      p->statLabels[slots + 2] = tts_kx_pipeline_StrDup(heap, "TTSEG output CB");
    }
    if (p->statLabels == nullptr || !p->statLabels[0] || !p->statLabels[1] || !p->statLabels[slots + 2]) {
      // Statistics stay off when their labels cannot be had.
      if (p->statLabels)
        for (TAMR_U32 i = 0; i < p->statLabelCount; ++i) tts_kx_heap_Free(heap, p->statLabels[i]);
      tts_kx_heap_Free(heap, p->statLabels);
      p->statLabels = nullptr;
      p->statLabelCount = 0;
      tts_kx_compstats_ObjClose(p->stats);
      p->stats = tts_kx_safeh_GetNullHandle();
    } else {
      // Runs until hlp_Open stops it after this function has returned, whatever the result.
      tts_kx_compstats_Start(p->stats, 0);
    }
  }

  // Second pass: place the components.
  {
    Section s(p, tagMap, "COMPONENTS");
    if (s.rc != 0) return s.rc;
    const char *tag = nullptr, *value = nullptr;
    TAMR_U16 pos = 0;
    while (s.Next(&tag, &value) && pos < slots) {
      bool taken = false;
      // A component with the same name in the previous pipeline is taken over instead of created.
      // It brings its open object along, so the open loop below reopens it.
      PipelineComponent *c = hlp_FindIn(previous, value);
      if (c != nullptr) {
        ++c->refCount;
        p->components[pos] = c;
        taken = true;
      } else {
        TAMR_ERROR e = hlp_NewComponent(p, value, pos, &p->components[pos], &classes[pos]);
        // Counting the failed slot is what lets tts_kx_pipeline_ObjClose find the record.
        if (e != 0) {
          // The record is placed: closing the partial pipeline frees it.
          if (p->components[pos] != nullptr) p->count = (TAMR_U16)(pos + 1);
          return e;
        }
      }
      // Raised slot by slot, so that a later failure closes just the components placed up to then.
      p->count = (TAMR_U16)(pos + 1);
      // The nested pipeline labels only the components it created.
      if (p->statLabels && (f.main || !taken)) p->statLabels[pos + 2] = tts_kx_pipeline_StrDup(heap, value);
      ++pos;
      // For the entries "a", "xcoder", "b" there are 4 slots: "a" at 0, "xcoder" at 1, the voice
      // switch at 2 and "b" at 3.
      if (insertSwitch && tts_kx_cstdlib_strcmp(value, "xcoder") == 0 && pos < slots) {
        // The old voice switch is taken over only together with the old xcoder; a newly created
        // xcoder gets a new one.
        PipelineComponent *vs = taken ? hlp_FindIn(previous, "voice_switch") : nullptr;
        if (vs != nullptr) {
          ++vs->refCount;
          p->components[pos] = vs;
        } else {
          TAMR_ERROR e = hlp_NewComponent(p, "voice_switch", pos, &p->components[pos], &classes[pos]);
          if (e != 0) {
            if (p->components[pos] != nullptr) p->count = (TAMR_U16)(pos + 1);
            return e;
          }
        }
        p->count = (TAMR_U16)(pos + 1);
        if (p->statLabels) p->statLabels[pos + 2] = tts_kx_pipeline_StrDup(heap, "voice_switch");
        ++pos;
      }
    }
  }

  // Cleared before PARAMETERS is applied, so that values from the description win.
  if (f.main) {
    hlp_Set(r, "pipeline", p->name);
    hlp_Set(r, "fedatapackaging", "");
    hlp_Set(r, "datapackagename", "");
  }
  // A switchPos of 0xffff applies all parameters; with another value the main pipeline leaves the
  // audio output parameters as they are.
  TAMR_ERROR e = hlp_ApplyParameters(p, tagMap, f.main && switchPos != 0xffff, f.main);
  if (e != 0) return e;

  {
    // Objects come before the components are opened, because a component's pfObjOpen may look one
    // up in the registry, as mrksync_ObjOpen does with "SYNTHSTREAM".
    Section s(p, tagMap, "OBJECTS");
    if (TAMR_ERROR fail = s.Failure()) return fail;
    const char *name = nullptr, *value = nullptr;
    while (s.Next(&name, &value)) {
      if (name == nullptr || name[0] == 0 || value == nullptr || value[0] == 0) {
        tts_kx_log_OutPublic(log, f.mod, 16099, "%s%s%s%s", f.key, p->name, "tag", name ? name : "");
        return f.errFormat;
      }
      int again = 0;
      // Objects loaded before a later failure stay in the caller's list; closing the pipeline does
      // not unload them.
      e = hlp_LoadObject(f, hRsrc, name, value, objects, &again);
      if (e != 0) return e;
      if (again) *reopened = 1;
    }
  }

  for (TAMR_U16 i = 0; i < p->count; ++i) {
    PipelineComponent *c = p->components[i];
    hlp_StatStart(p, i + 2);
    // A null object marks a component created in this open, for which classes[i] was filled. One
    // taken over already has its object and is only reopened.
    if (hlp_IsNull(c->object)) {
      if (c->table && c->table->pfObjOpen) {
        tts_kx_log_OutText(log, f.mod, KX_LOG_LEVEL_DETAIL, 0, "Open component: %s", c->name);
        if (f.main) tts_kx_paramc_ParamTraceSetStr(r->pParamc, "traceparams", "OBJOPEN", c->name);
        e = c->table->pfObjOpen(classes[i], hRsrc, &c->object);
        if (f.main) tts_kx_paramc_ParamTraceSetStr(r->pParamc, "traceparams", "", c->name);
        // Whatever a failed open left in the handle is dropped, so that closing the pipeline does
        // not call pfObjClose on it.
        if (e != 0) c->object = tts_kx_safeh_GetNullHandle();
      }
    } else if (c->table && c->table->pfObjReopen) {
      tts_kx_log_OutText(log, f.mod, KX_LOG_LEVEL_DETAIL, 0, "Reopen component: %s", c->name);
      if (f.main) tts_kx_paramc_ParamTraceSetStr(r->pParamc, "traceparams", "OBJREOPEN", c->name);
      e = c->table->pfObjReopen(c->object);
      if (f.main) tts_kx_paramc_ParamTraceSetStr(r->pParamc, "traceparams", "", c->name);
      *reopened = 1;
    }
    // Stopped before the error is examined, so a failing component's slot does not keep running.
    hlp_StatStop(p, i + 2);
    if (e != 0) {
      tts_kx_log_OutPublic(log, f.mod, 16001, "%s%s%s%x", "component", c->name, "lherror", e);
      return e;
    }
  }

  // Remembers a RESOURCE without a content type. The remaining resources are still loaded, but the
  // open then fails and hlp_Open closes the pipeline.
  TAMR_ERROR late = 0;
  {
    Section s(p, tagMap, "RESOURCES");
    if (TAMR_ERROR fail = s.Failure()) return fail;
    const char *tag = nullptr, *value = nullptr;
    zmitmap *attrs = nullptr;
    while (s.Next(&tag, &value, &attrs)) {
      // Unlike in COMPONENTS, a foreign tag or an empty value is only logged and skipped.
      if (tts_kx_cstdlib_strcmp(tag, "RESOURCE") != 0) {
        tts_kx_log_OutPublic(log, f.mod, 16093, "%s%s%s%s", f.key, p->name, "tag", tag);
        continue;
      }
      if (value == nullptr || value[0] == 0) {
        tts_kx_log_OutPublic(log, f.mod, 16094, "%s%s", f.key, p->name);
        continue;
      }
      void *ct = nullptr;
      if (attrs == nullptr || tts_kx_zmitmap_Find(attrs, "content-type", &ct) != 0 ||
          static_cast<const char *>(ct)[0] == 0) {
        tts_kx_log_OutPublic(log, f.mod, 16095, "%s%s", f.key, p->name);
        late = f.errFormat;
        continue;
      }
      tts_kx_log_OutText(log, f.mod, KX_LOG_LEVEL_DETAIL, 0, "ResourceLoad: %s, %s", value,
                         static_cast<const char *>(ct));
      // The result is not used: a resource that cannot be loaded does not fail the open. Runs
      // after the open loop because the owner is found and called through its open object.
      tts_kx_pipeline_ResourceLoad(p, 1, static_cast<const char *>(ct), value, nullptr, 0,
                                   tts_kx_safeh_GetNullHandle(), nullptr);
    }
  }
  return late;
}

TAMR_ERROR hlp_Open(const Flavor &f, KX_HRESOURCE hRsrc, const char *brokerString, zmitmap *tagMap,
                    Pipeline *previous, TAMR_U16 switchPos, vector *objects, Pipeline **out, int *reopened) {
  RsrcRecord *r = nullptr;
  // The result needs no check, since both public callers have already made this call successfully
  // with the same handle.
  tts_kx_InitRsrcFunction(hRsrc, &r);
  const char *openName = f.main ? "pipeline_ObjOpen" : "clcpipeline_ObjOpen";
  tts_kx_log_OutText(r->pLog, f.mod, KX_LOG_LEVEL_TRACE, 0, "%s : Begin %s", openName, brokerString);
  // Only the main pipeline resets shared parameters. The nested one changes just those its own
  // PARAMETERS section leads to.
  if (f.main) {
    for (const char *n : kOpenResets) hlp_Set(r, n, "");
    const char *lid = nullptr;
    // Created when absent, but an existing value survives an open; a reopen clears it.
    if (tts_kx_paramc_ParamGetStr(r->pParamc, "lidlanguages", &lid) != 0) hlp_Set(r, "lidlanguages", "");
    hlp_Set(r, "prmigexists", "0");
    for (const char *n : kZeroed) hlp_Set(r, n, "0");
  }
  auto *p = tts_kx_heap_New<Pipeline>(r->pHeap);
  char *name = p ? tts_kx_pipeline_StrDup(r->pHeap, brokerString) : nullptr;
  if (p == nullptr || name == nullptr) {
    tts_kx_heap_Free(r->pHeap, p);
    tts_kx_log_OutPublic(r->pLog, f.mod, 16000, nullptr);
    return f.errNoMem;
  }
  // tts_kx_pipeline_ObjClose also reads count, components and statLabels, even if hlp_OpenBody
  // fails before setting them, so these must start out as zero.
  p->rsrc = r;
  p->name = name;
  p->nested = f.main ? 0 : 1;
  p->stats = tts_kx_safeh_GetNullHandle();
  KX_HSAFE *classes = nullptr;
  int again = 0;
  TAMR_ERROR e = hlp_OpenBody(hRsrc, p, tagMap, previous, switchPos, objects, &again, &classes);
  if (!hlp_IsNull(p->stats)) {
    tts_kx_compstats_Stop(p->stats, 0);
    tts_kx_compstats_Log(p->stats, r->pLog, "Pipeline Open", p->statLabels, 0, 0);
  }
  // The classes are needed only while component objects are being opened.
  tts_kx_heap_Free(r->pHeap, classes);
  if (e != 0) {
    // Undoes the partial build. The caller's output pointer stays null, as the public functions
    // set it before calling.
    tts_kx_pipeline_ObjClose(p);
  } else {
    *out = p;
    if (reopened) *reopened = again;
  }
  tts_kx_log_OutText(r->pLog, f.mod, KX_LOG_LEVEL_TRACE, 0, "%s : End (%x)", openName, e);
  return e;
}

// Loads an object and registers it under a name. If the name is already registered, the existing
// object is reopened instead: brokerString then serves only the error message, and nothing is
// added to the list.
TAMR_ERROR hlp_LoadObject(const Flavor &f, KX_HRESOURCE hRsrc, const char *name, const char *brokerString,
                          vector *objects, int *reopened) {
  if (reopened) *reopened = 0;
  RsrcRecord *r = nullptr;
  if (name == nullptr || brokerString == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pObjc == nullptr)
    return f.errInvalid;
  KxLog *log = r->pLog;
  KxObjcEntry *entry = nullptr;
  if (tts_kx_objc_GetObject(r->pObjc, name, &entry) == 0) {
    TAMR_ERROR e = 0;
    auto *t = static_cast<const IPipelineModule *>(entry->object.pInterface);
    // An existing object without a reopen function counts as success, and *reopened stays 0.
    if (t && t->pfObjReopen) {
      tts_kx_log_OutText(log, f.mod, KX_LOG_LEVEL_DETAIL, 0, "Reopen object: %s", name);
      if (reopened) *reopened = 1;
      e = t->pfObjReopen(entry->object.hObject);
      if (e != 0) tts_kx_log_OutPublic(log, f.mod, 16001, "%s%s%s%x", "component", brokerString, "lherror", e);
    }
    // Balances the tts_kx_objc_GetObject above, also when the reopen failed.
    tts_kx_objc_ReleaseObject(r->pObjc, name);
    return e;
  }
  // The comparison ignores case, and only the main flavor asks for version 2.
  uint8_t version = (f.main && tts_kx_WZ_stricmp(brokerString, "phonmap") == 0) ? 2 : 1;
  KX_HSAFE hClass = tts_kx_safeh_GetNullHandle();
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_brk_InterfaceQueryEx(r->pBroker, brokerString, version, 0, &hClass, &table);
  if (e != 0) return e;
  auto *t = static_cast<const IPipelineModule *>(table);
  tts_kx_log_OutText(log, f.mod, KX_LOG_LEVEL_DETAIL, 0, "Open component: %s", brokerString);
  KX_HSAFE obj = tts_kx_safeh_GetNullHandle();
  // A table without pfObjOpen is an error here, whereas hlp_OpenBody simply leaves such a
  // component without an object.
  e = t->pfObjOpen ? t->pfObjOpen(hClass, hRsrc, &obj) : f.errInvalid;
  if (e != 0) {
    tts_kx_log_OutPublic(log, f.mod, 16001, "%s%s%s%x", "component", brokerString, "lherror", e);
    tts_kx_brk_InterfaceRelease(r->pBroker, table);
    return e;
  }
  KxObjcObject rec{version, table, obj, 0};
  e = tts_kx_objc_RegisterObject(r->pObjc, name, &rec);
  const LoadedObject loaded{const_cast<char *>(name), t, obj};  // the list copies the name
  if (e != 0) {
    tts_kx_log_OutPublic(log, f.mod, 16001, "%s%s%s%x", "component", brokerString, "lherror", e);
  } else if (objects != nullptr && !tts_kx_vector_Add(objects, &loaded)) {
    tts_kx_log_OutPublic(log, f.mod, 16000, nullptr);
    // The registry entry goes first, so that no name leads to the object that is closed below.
    tts_kx_objc_UnregisterObject(r->pObjc, name);
    e = f.errNoMem;
  }
  // Shared cleanup for a failed registration and a failed list entry: the object is closed while
  // its table is still held, then the table is released.
  if (e != 0) {
    if (t->pfObjClose) t->pfObjClose(obj);
    tts_kx_brk_InterfaceRelease(r->pBroker, table);
  }
  return e;
}

// Whether the registry entry of `o`'s name holds the object `o` loaded.
bool hlp_HoldsLoaded(KxObjc *registry, const LoadedObject &o) {
  KxObjcEntry *entry = nullptr;
  if (tts_kx_objc_GetObject(registry, o.name, &entry) != 0) return false;
  // Both the table and the handle must match, as another object of the same kind would share the
  // table.
  const bool same = entry->object.pInterface == o.table && tts_kx_safeh_HandlesEqual(entry->object.hObject, o.object);
  tts_kx_objc_ReleaseObject(registry, o.name);
  return same;
}

// Works in two passes, each from the last loaded object back to the first. All objects are closed
// before a name is removed, so an object that is closing can still find the entries of the others.
// Errors do not stop either pass; the latest one is returned.
TAMR_ERROR hlp_UnloadObjects(const Flavor &f, KX_HRESOURCE hRsrc, vector *objects) {
  RsrcRecord *r = nullptr;
  if (objects == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pObjc == nullptr) return f.errInvalid;
  TAMR_ERROR last = 0;
  TAMR_U32 n = tts_kx_vector_GetSize(objects);
  for (TAMR_U32 i = n; i-- > 0;) {
    void *slot = nullptr;
    tts_kx_vector_GetElemAt(objects, i, &slot);
    const LoadedObject &o = *static_cast<const LoadedObject *>(slot);
    // Elements unloaded by an earlier call have a null handle and are skipped, so the function can
    // run again on the same list.
    if (hlp_IsNull(o.object)) continue;
    TAMR_ERROR e = (o.table && o.table->pfObjClose) ? o.table->pfObjClose(o.object) : 0;
    if (e != 0) {
      tts_kx_log_OutPublic(r->pLog, f.mod, 16100, "%s%x%s%s", "lherror", e, "object", o.name);
      // The table is released only after a successful close.
      last = e;
    } else if (o.table) {
      tts_kx_brk_InterfaceRelease(r->pBroker, o.table);
    }
  }
  // A name that another object took over is left to its owner.
  for (TAMR_U32 i = n; i-- > 0;) {
    void *slot = nullptr;
    tts_kx_vector_GetElemAt(objects, i, &slot);
    LoadedObject &o = *static_cast<LoadedObject *>(slot);
    if (hlp_IsNull(o.object)) continue;
    if (hlp_HoldsLoaded(r->pObjc, o)) {
      TAMR_ERROR e = tts_kx_objc_UnregisterObject(r->pObjc, o.name);
      if (e != 0) {
        tts_kx_log_OutPublic(r->pLog, f.mod, 16101, "%s%x%s%s", "lherror", e, "object", o.name);
        last = e;
      }
    }
    // Cleared only in this pass, since the comparison above still needs the handle the object was
    // loaded with.
    o.object = tts_kx_safeh_GetNullHandle();
  }
  return last;
}

}  // namespace

TAMR_ERROR tts_kx_pipeline_ObjectsListOpen(KxHeap *heap, vector **objects) {
  if (objects) *objects = nullptr;
  if (objects == nullptr) return KX_PIPELINE_ERR_INVALID_ARG;
  // The two hooks give the list its own copy of each name, so callers may drop theirs after
  // loading.
  VectorElemDesc desc{sizeof(LoadedObject), hlp_NameCopy, hlp_NameFree};
  return tts_kx_vector_ObjOpen(heap, 4, objects, desc) ? 0 : KX_PIPELINE_ERR_NO_MEMORY;
}

void tts_kx_pipeline_ObjectsListClose(vector *objects) {
  // Frees the names but closes no object; call tts_kx_pipeline_UnloadObjects or its nested
  // counterpart first.
  if (objects) tts_kx_vector_ObjClose(objects);
}

TAMR_ERROR tts_kx_pipeline_ObjOpen(KX_HRESOURCE hRsrc, const char *brokerString, Pipeline *previous,
                                   TAMR_U16 switchPos, vector *objects, Pipeline **out, int *reopened) {
  if (out) *out = nullptr;
  if (reopened) *reopened = 0;
  RsrcRecord *r = nullptr;
  if (brokerString == nullptr || out == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pParamc == nullptr)
    return KX_PIPELINE_ERR_INVALID_ARG;
  // The null tag map makes Section read the description from the broker, under the pipeline's
  // name.
  return hlp_Open(kMain, hRsrc, brokerString, nullptr, previous, switchPos, objects, out, reopened);
}

TAMR_ERROR tts_kx_clcpipeline_ObjOpen(KX_HRESOURCE hRsrc, zmitmap *tagMap, Pipeline *previous, vector *objects,
                                      Pipeline **out, int *reopened) {
  if (out) *out = nullptr;
  if (reopened) *reopened = 0;
  RsrcRecord *r = nullptr;
  void *bs = nullptr;
  // The tag map must carry a non-empty BROKERSTRING. Its text becomes the pipeline's name, while
  // the sections themselves are read from the map.
  if (tagMap == nullptr || out == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pParamc == nullptr ||
      tts_kx_zmitmap_Find(tagMap, "BROKERSTRING", &bs) != 0 || static_cast<HdrTag *>(bs)->text[0] == 0)
    return KX_CLCPIPELINE_ERR_INVALID_ARG;
  return hlp_Open(kNested, hRsrc, static_cast<HdrTag *>(bs)->text, tagMap, previous, 0xffff, objects, out,
                  reopened);
}

// Closes the components from last to first and then frees the pipeline, also when it was only
// partly built. An error does not stop the work; the first one is returned, and the pointer is
// invalid either way.
TAMR_ERROR tts_kx_pipeline_ObjClose(Pipeline *p) {
  if (p == nullptr) return KX_PIPELINE_ERR_NULL_ARG;
  RsrcRecord *r = p->rsrc;
  const Flavor &f = F(p);
  TAMR_ERROR first = 0;
  // The statistics object from the open is used again, reset so that it shows only the time spent
  // closing.
  if (!hlp_IsNull(p->stats)) {
    tts_kx_compstats_Reset(p->stats);
    tts_kx_compstats_Start(p->stats, 0);
  }
  for (TAMR_U32 i = p->count; i-- > 0;) {
    PipelineComponent *c = p->components[i];
    if (c == nullptr) continue;
    // Another pipeline still holds this component, so only the reference is dropped. The object
    // stays open, which is how the next pipeline can reopen it.
    if (c->refCount >= 2) {
      --c->refCount;
      continue;
    }
    if (!hlp_IsNull(c->object) && c->table && c->table->pfObjClose) {
      tts_kx_log_OutText(r->pLog, f.mod, KX_LOG_LEVEL_DETAIL, 0, "Close component: %s", c->name);
      hlp_StatStart(p, i + 2);
      TAMR_ERROR e = c->table->pfObjClose(c->object);
      hlp_StatStop(p, i + 2);
      // A failed close is reported, but the record is freed all the same.
      if (e != 0) {
        tts_kx_log_OutPublic(r->pLog, f.mod, 16002, "%s%s%s%x", "component", c->name, "lherror", e);
        if (first == 0) first = e;
      }
    }
    hlp_FreeComponent(r, c);
  }
  // Has to precede the freeing of the labels, which the log call reads.
  if (!hlp_IsNull(p->stats)) {
    tts_kx_compstats_Stop(p->stats, 0);
    tts_kx_compstats_Log(p->stats, r->pLog, "Pipeline Close", p->statLabels, 0, 0);
    tts_kx_compstats_ObjClose(p->stats);
  }
  if (p->statLabels) {
    for (TAMR_U32 i = 0; i < p->statLabelCount; ++i) tts_kx_heap_Free(r->pHeap, p->statLabels[i]);
    tts_kx_heap_Free(r->pHeap, p->statLabels);
  }
  tts_kx_heap_Free(r->pHeap, p->components);
  tts_kx_heap_Free(r->pHeap, p->name);
  tts_kx_heap_Free(r->pHeap, p);
  return first;
}

TAMR_ERROR tts_kx_clcpipeline_ObjClose(Pipeline *p) {
  return p == nullptr ? KX_CLCPIPELINE_ERR_NULL_ARG : tts_kx_pipeline_ObjClose(p);
}

// Repeats the parameter, object and component steps of an open on what already exists, without
// creating or placing anything. Stops at the first error and leaves the pipeline open, so the
// caller still has to close it.
TAMR_ERROR tts_kx_pipeline_ObjReopen(Pipeline *p) {
  if (p == nullptr) return KX_PIPELINE_ERR_NULL_ARG;
  RsrcRecord *r = p->rsrc;
  const ModInfo *mod = M(p);
  tts_kx_log_OutText(r->pLog, mod, KX_LOG_LEVEL_TRACE, 0, "pipeline_ObjReopen : Begin %s", p->name);
  hlp_Set(r, "pipeline", p->name);
  for (const char *n : kReopenResets) hlp_Set(r, n, "");
  for (const char *n : kZeroed) hlp_Set(r, n, "0");
  // Audio output parameters keep their values, and no default is written for "vopversion".
  TAMR_ERROR e = hlp_ApplyParameters(p, nullptr, true, false);
  if (e == 0) {
    Section s(p, nullptr, "OBJECTS");
    e = s.Failure();
    const char *name = nullptr, *value = nullptr;
    while (e == 0 && s.Next(&name, &value)) {
      if (name == nullptr || name[0] == 0 || value == nullptr || value[0] == 0) {
        tts_kx_log_OutPublic(r->pLog, mod, 16099, "%s%s%s%s", "pipeline", p->name, "tag", name ? name : "");
        e = KX_PIPELINE_ERR_FORMAT;
        break;
      }
      KxObjcEntry *entry = nullptr;
      // An object that is not registered is passed over rather than loaded.
      if (tts_kx_objc_GetObject(r->pObjc, name, &entry) != 0) continue;
      auto *t = static_cast<const IPipelineModule *>(entry->object.pInterface);
      if (t && t->pfObjReopen) {
        tts_kx_log_OutText(r->pLog, mod, KX_LOG_LEVEL_DETAIL, 0, "Reopen object: %s", name);
        e = t->pfObjReopen(entry->object.hObject);
        if (e != 0) tts_kx_log_OutPublic(r->pLog, mod, 16001, "%s%s%s%x", "component", value, "lherror", e);
      }
      // Reached after a failed reopen too, so the reference is returned before the loop ends on e.
      tts_kx_objc_ReleaseObject(r->pObjc, name);
    }
  }
  for (TAMR_U16 i = 0; e == 0 && i < p->count; ++i) {
    PipelineComponent *c = p->components[i];
    // Components without a reopen function or without an object are left as they are.
    if (c->table && c->table->pfObjReopen && !hlp_IsNull(c->object)) {
      tts_kx_log_OutText(r->pLog, mod, KX_LOG_LEVEL_DETAIL, 0, "Reopen component: %s", c->name);
      e = c->table->pfObjReopen(c->object);
      if (e != 0) tts_kx_log_OutPublic(r->pLog, mod, 16001, "%s%s%s%x", "component", c->name, "lherror", e);
    }
  }
  tts_kx_log_OutText(r->pLog, mod, KX_LOG_LEVEL_TRACE, 0, "pipeline_ObjReopen : End (%x)", e);
  return e;
}

// The component returned remains the pipeline's: its refCount is not raised, so the pointer must
// not outlive the pipeline's hold on it.
TAMR_ERROR tts_kx_pipeline_Find(Pipeline *p, const char *brokerString, PipelineComponent **component) {
  if (component) *component = nullptr;
  if (p == nullptr || brokerString == nullptr || brokerString[0] == 0 || component == nullptr)
    return p && p->nested ? KX_CLCPIPELINE_ERR_INVALID_ARG : KX_PIPELINE_ERR_INVALID_ARG;
  *component = hlp_FindIn(p, brokerString);
  return *component ? 0 : F(p).errNotFound;
}

TAMR_ERROR tts_kx_clcpipeline_Find(Pipeline *p, const char *brokerString, PipelineComponent **component) {
  if (p == nullptr) {
    if (component) *component = nullptr;
    return KX_CLCPIPELINE_ERR_INVALID_ARG;
  }
  return tts_kx_pipeline_Find(p, brokerString, component);
}

// Asks the components in pipeline order for the types they declare; the first match wins, so
// position decides when two declare the same type.
TAMR_ERROR tts_kx_pipeline_FindResourceOwner(Pipeline *p, const char *contentType, PipelineComponent **component) {
  if (component) *component = nullptr;
  if (p == nullptr || contentType == nullptr || contentType[0] == 0 || component == nullptr)
    return p && p->nested ? KX_CLCPIPELINE_ERR_INVALID_ARG : KX_PIPELINE_ERR_INVALID_ARG;
  for (TAMR_U16 i = 0; i < p->count; ++i) {
    PipelineComponent *c = p->components[i];
    if (c == nullptr || c->table == nullptr || c->table->pfResourceTypes == nullptr) continue;
    const char *const *types = nullptr;
    // A component that cannot list its types is passed over and does not fail the search.
    if (c->table->pfResourceTypes(c->object, &types) != 0 || types == nullptr) continue;
    for (; *types != nullptr; ++types) {
      size_t n = tts_kx_cstdlib_strlen(*types);
      // A declared type must match as a whole, with optional parameters after ';'. Declared "a/b"
      // accepts "a/b" and "a/b;loader=broker" but not "a/bc".
      if (tts_kx_cstdlib_strncmp(contentType, *types, n) == 0 && (contentType[n] == 0 || contentType[n] == ';')) {
        *component = c;
        return 0;
      }
    }
  }
  return F(p).errNotFound;
}

TAMR_ERROR tts_kx_clcpipeline_FindResourceOwner(Pipeline *p, const char *contentType,
                                                PipelineComponent **component) {
  if (p == nullptr) {
    if (component) *component = nullptr;
    return KX_CLCPIPELINE_ERR_INVALID_ARG;
  }
  return tts_kx_pipeline_FindResourceOwner(p, contentType, component);
}

TAMR_ERROR tts_kx_pipeline_ResourceLoad(Pipeline *p, int quiet, const char *contentType, const char *uri,
                                        const void *data, size_t size, KX_HSAFE passThrough, KX_HSAFE *resource) {
  // Cleared first, so a failed load leaves a null handle.
  if (resource) *resource = tts_kx_safeh_GetNullHandle();
  if (p == nullptr) return KX_PIPELINE_ERR_INVALID_ARG;
  const Flavor &f = F(p);
  KxLog *log = p->rsrc->pLog;
  const char *u = uri ? uri : "";
  char composed[1024];
  // The nested pipeline loads "loader=broker" resources under the data
  // broker string composed from their URI.
  if (!f.main && uri != nullptr && contentType != nullptr && tts_kx_cstdlib_strstr(contentType, ";loader=broker")) {
    const char *lang = nullptr;
    TAMR_ERROR e = tts_kx_paramc_ParamGetStr(p->rsrc->pParamc, "langcode", &lang);
    if (e != 0) return e;
    e = tts_kx_brokeraux_ComposeBrokerString(p->rsrc, uri, KX_BRKAUX_EXTRA_CONFIG, 1, lang, nullptr, nullptr,
                                             composed, sizeof composed);
    // An error without the top bit is combined with this prefix so that it reads as a failure:
    // 0x13 becomes 0x8c902013.
    if (e != 0) return (TAMR_S32)e < 0 ? e : (0x8c902000u | e);
    // Points into the local buffer, so the composed string lasts only for this call.
    u = composed;
  }
  PipelineComponent *owner = nullptr;
  TAMR_ERROR e = tts_kx_pipeline_FindResourceOwner(p, contentType, &owner);
  // A null or empty content type is refused by the search, so the code below can use contentType
  // without a check.
  if (e != 0) {
    tts_kx_log_OutPublic(log, f.mod, 16077, "%s%s%s%s", "uri", u, "contentType", contentType ? contentType : "");
    return e;
  }
  if (owner->table->pfResourceLoad == nullptr) {
    tts_kx_log_OutPublic(log, f.mod, 16039, "%s%s%s%s%s%s", "component", owner->name, "uri", u, "contentType",
                         contentType);
    return f.errInvalid;
  }
  KX_HSAFE h = tts_kx_safeh_GetNullHandle();
  e = owner->table->pfResourceLoad(owner->object, contentType, u, data, size, passThrough, &h);
  if (e != 0) {
    TAMR_U32 cause = e & 0x1fff;
    // Being quiet suppresses only the message for these causes, the second one in the main
    // pipeline alone; the error is returned regardless.
    bool silent = quiet && (cause == 0x40c || (f.main && cause == 0x013));
    if (!silent)
      tts_kx_log_OutPublic(log, f.mod, 16038, "%s%s%s%s%s%s%s%x", "component", owner->name, "uri", u, "contentType",
                           contentType, "lhError", e);
    return e;
  }
  if (resource) *resource = h;
  return 0;
}

TAMR_ERROR tts_kx_clcpipeline_ResourceLoad(Pipeline *p, int quiet, const char *contentType, const char *uri,
                                           const void *data, size_t size, KX_HSAFE passThrough, KX_HSAFE *resource) {
  if (p == nullptr) {
    if (resource) *resource = tts_kx_safeh_GetNullHandle();
    return KX_CLCPIPELINE_ERR_INVALID_ARG;
  }
  return tts_kx_pipeline_ResourceLoad(p, quiet, contentType, uri, data, size, passThrough, resource);
}

// The pipeline keeps no record of who loaded a resource, so it offers the handle to each component
// in turn. "Invalid handle" means "not mine" and moves on; success or another error ends the
// search.
TAMR_ERROR tts_kx_pipeline_ResourceUnload(Pipeline *p, KX_HSAFE resource) {
  if (p == nullptr) return KX_PIPELINE_ERR_INVALID_ARG;
  // The answer when no component has an unload function.
  TAMR_ERROR last = F(p).errInvalidHandle;
  for (TAMR_U16 i = 0; i < p->count; ++i) {
    PipelineComponent *c = p->components[i];
    if (c == nullptr || c->table == nullptr || c->table->pfResourceUnload == nullptr) continue;
    last = c->table->pfResourceUnload(c->object, resource);
    if (last == 0) return 0;
    if ((last & 0x1fff) != KX_ERR_INVALID_HANDLE) break;
  }
  tts_kx_log_OutPublic(p->rsrc->pLog, M(p), 16041, "%s%p%s%x", "handle", resource.pHandleData, "lhError", last);
  return last;
}

TAMR_ERROR tts_kx_clcpipeline_ResourceUnload(Pipeline *p, KX_HSAFE resource) {
  return p == nullptr ? KX_CLCPIPELINE_ERR_INVALID_ARG : tts_kx_pipeline_ResourceUnload(p, resource);
}

TAMR_ERROR tts_kx_pipeline_LoadObject(KX_HRESOURCE hRsrc, const char *name, const char *brokerString,
                                      vector *objects, int *reopened) {
  return hlp_LoadObject(kMain, hRsrc, name, brokerString, objects, reopened);
}

TAMR_ERROR tts_kx_clcpipeline_LoadObject(KX_HRESOURCE hRsrc, const char *name, const char *brokerString,
                                         vector *objects, int *reopened) {
  return hlp_LoadObject(kNested, hRsrc, name, brokerString, objects, reopened);
}

TAMR_ERROR tts_kx_pipeline_UnloadObjects(KX_HRESOURCE hRsrc, vector *objects) {
  return hlp_UnloadObjects(kMain, hRsrc, objects);
}

TAMR_ERROR tts_kx_clcpipeline_UnloadObjects(KX_HRESOURCE hRsrc, vector *objects) {
  return hlp_UnloadObjects(kNested, hRsrc, objects);
}

void KxVoiceSwitchRule::Next(const char *entry) {
  if (entry == nullptr) entry = "";
  // "xcoder" as the last entry has nothing after it: no voice switch.
  if (afterXcoder && tts_kx_cstdlib_strcmp(entry, "sink") != 0) insert = true;
  // Must follow the test above: for "xcoder", "voice_switch" that test sets insert and this line
  // takes it back, as the list already has its switch. For "xcoder", "b" insert stays true.
  if (tts_kx_cstdlib_strcmp(entry, "voice_switch") == 0) insert = false;
  // Updated last, because the first test needs to know about the entry before this one.
  afterXcoder = tts_kx_cstdlib_strcmp(entry, "xcoder") == 0;
}

bool tts_kx_pipeline_VoiceSwitchBuilt(KxBroker *broker) {
  KX_HSAFE cls = tts_kx_safeh_GetNullHandle();
  const void *table = nullptr;
  const TAMR_ERROR e = tts_kx_brk_InterfaceQueryEx(broker, "voice_switch", 1, 1, &cls, &table);
  // Only the existence of the table matters, so it is released at once.
  if (e == 0 && table != nullptr) tts_kx_brk_InterfaceRelease(broker, table);
  // The stand-in answers "not supported" the first time and, once its failed
  // class is remembered, another refusal after that: only a table counts.
  return e == 0;
}

// The copy belongs to the caller and must be freed on the same heap. A null result means either a
// null input or no memory.
char *tts_kx_pipeline_StrDup(KxHeap *heap, const char *s) {
  if (s == nullptr) return nullptr;
  const size_t n = tts_kx_cstdlib_strlen(s);
  auto *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d != nullptr) tts_kx_cstdlib_memcpy(d, s, n + 1);
  return d;
}
