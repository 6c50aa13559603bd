// Pipeline builder: turns the COMPONENTS, PARAMETERS, OBJECTS and RESOURCES
// sections of a pipeline's header into open component objects, parameters,
// shared objects and loaded resources; components are shared by count
// between the pipelines of one instance.
#ifndef KX_CORE_PIPELINE_H
#define KX_CORE_PIPELINE_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "platform/vector.h"

constexpr TAMR_U32 KX_TTSEG_GROUP = 1;
constexpr TAMR_ERROR KX_PIPELINE_ERR_FORMAT = tts_kx_err_Make(KX_MOD_TTSEG, KX_TTSEG_GROUP, KX_ERR_READ);
constexpr TAMR_ERROR KX_PIPELINE_ERR_NULL_ARG = tts_kx_err_Make(KX_MOD_TTSEG, KX_TTSEG_GROUP, KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_PIPELINE_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_TTSEG, KX_TTSEG_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_PIPELINE_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_TTSEG, KX_TTSEG_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_PIPELINE_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_TTSEG, KX_TTSEG_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_PIPELINE_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_TTSEG, KX_TTSEG_GROUP, KX_ERR_NOT_FOUND);

constexpr TAMR_U16 KX_MOD_FE_CLCML = 201;
constexpr TAMR_ERROR KX_CLCPIPELINE_ERR_FORMAT = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_READ);
constexpr TAMR_ERROR KX_CLCPIPELINE_ERR_NULL_ARG = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_CLCPIPELINE_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_CLCPIPELINE_ERR_INVALID_HANDLE = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_CLCPIPELINE_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_CLCPIPELINE_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_NOT_FOUND);

extern const ModInfo tts_kx_modInfoPipeline;
extern const ModInfo tts_kx_modInfoFeClcml;

// One component object, shared by the pipelines of an instance that name it.
struct PipelineComponent {
  TAMR_U16 refCount;
  char *name;                    // owned copy of the broker string
  const IPipelineModule *table;  // from the broker
  KX_HSAFE object;               // null handle until ObjOpen succeeded
};

struct Pipeline {
  RsrcRecord *rsrc;
  char *name;  // owned copy of the pipeline's broker string
  PipelineComponent **components;
  TAMR_U16 count;
  KX_HSAFE stats;  // null handle when statistics are off
  char **statLabels;  // statLabelCount owned strings (or null), or null
  TAMR_U32 statLabelCount;  // positions planned + 3: an open that fails early places fewer
  uint8_t nested;     // built by the nested-pipeline operations
};

// The voice-switch insertion rule, fed the COMPONENTS entries in order: a
// "voice_switch" goes right after "xcoder" when the entry that follows
// "xcoder" is not "sink", unless a later entry is "voice_switch".
struct KxVoiceSwitchRule {
  bool afterXcoder = false;
  bool insert = false;
  void Next(const char *entry);
};

// Whether `broker` has a voice-switch component to insert. A build whose
// "voice_switch" row is still a stand-in (the broker answers it with its
// not-supported code) opens "xcoder" pipelines as they are listed, so that
// the transcoder can run before the parsers; any other answer counts as
// present, and its open then reports what went wrong.
bool tts_kx_pipeline_VoiceSwitchBuilt(KxBroker *broker);

// A copy of `s` in `heap` (freed there by the caller); null for a null
// string or when out of memory. The engine core's one string copy: the
// pipelines, the engine object and the public interface use it.
char *tts_kx_pipeline_StrDup(KxHeap *heap, const char *s);

// The vector of owned shared-object names that the engine object keeps.
TAMR_ERROR tts_kx_pipeline_ObjectsListOpen(KxHeap *heap, vector **objects);
void tts_kx_pipeline_ObjectsListClose(vector *objects);

// switchPos is 0xffff for a plain open and the current component index when
// a pipeline switch opens the pipeline.
TAMR_ERROR tts_kx_pipeline_ObjOpen(KX_HRESOURCE hRsrc, const char *brokerString, Pipeline *previous,
                                   TAMR_U16 switchPos, vector *objects, Pipeline **pipeline, int *reopened);
TAMR_ERROR tts_kx_pipeline_ObjClose(Pipeline *pipeline);
TAMR_ERROR tts_kx_pipeline_ObjReopen(Pipeline *pipeline);
TAMR_ERROR tts_kx_pipeline_Find(Pipeline *pipeline, const char *brokerString, PipelineComponent **component);
TAMR_ERROR tts_kx_pipeline_FindResourceOwner(Pipeline *pipeline, const char *contentType,
                                             PipelineComponent **component);
TAMR_ERROR tts_kx_pipeline_ResourceLoad(Pipeline *pipeline, int quiet, const char *contentType, const char *uri,
                                        const void *data, size_t size, KX_HSAFE passThrough, KX_HSAFE *resource);
TAMR_ERROR tts_kx_pipeline_ResourceUnload(Pipeline *pipeline, KX_HSAFE resource);
TAMR_ERROR tts_kx_pipeline_LoadObject(KX_HRESOURCE hRsrc, const char *name, const char *brokerString,
                                      vector *objects, int *reopened);
TAMR_ERROR tts_kx_pipeline_UnloadObjects(KX_HRESOURCE hRsrc, vector *objects);

// The nested pipeline that a front-end component runs itself: described by
// a header tag map (BROKERSTRING and the COMPONENTS, PARAMETERS, OBJECTS and
// RESOURCES tags with children), components placed exactly as listed, no
// parameter resets, module FE_CLCML. The caller drives the components.
struct zmitmap;
TAMR_ERROR tts_kx_clcpipeline_ObjOpen(KX_HRESOURCE hRsrc, zmitmap *tagMap, Pipeline *previous, vector *objects,
                                      Pipeline **pipeline, int *reopened);
TAMR_ERROR tts_kx_clcpipeline_ObjClose(Pipeline *pipeline);
TAMR_ERROR tts_kx_clcpipeline_Find(Pipeline *pipeline, const char *brokerString, PipelineComponent **component);
TAMR_ERROR tts_kx_clcpipeline_FindResourceOwner(Pipeline *pipeline, const char *contentType,
                                                PipelineComponent **component);
TAMR_ERROR tts_kx_clcpipeline_ResourceLoad(Pipeline *pipeline, int quiet, const char *contentType, const char *uri,
                                           const void *data, size_t size, KX_HSAFE passThrough, KX_HSAFE *resource);
TAMR_ERROR tts_kx_clcpipeline_ResourceUnload(Pipeline *pipeline, KX_HSAFE resource);
TAMR_ERROR tts_kx_clcpipeline_LoadObject(KX_HRESOURCE hRsrc, const char *name, const char *brokerString,
                                         vector *objects, int *reopened);
TAMR_ERROR tts_kx_clcpipeline_UnloadObjects(KX_HRESOURCE hRsrc, vector *objects);

#endif
