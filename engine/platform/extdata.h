// Preprocessing data loader: modules register the chunk ids they load from
// the language's preprocessing data file, and the loader hands each chunk
// of that file to the module that registered its id.
#ifndef KX_PLATFORM_EXTDATA_H
#define KX_PLATFORM_EXTDATA_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/rsrc.h"

struct zmitriff_reader;

constexpr TAMR_U16 KX_MOD_PP_EXTDATA = 211;
constexpr TAMR_ERROR KX_EXTDATA_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_PP_EXTDATA, 1, KX_ERR_INVALID_ARG);

extern const ModInfo modPP;

typedef TAMR_ERROR (*KxExtDataLoadFn)(void *userData, zmitriff_reader *reader, TAMR_U32 size, const void *data);
typedef TAMR_ERROR (*KxExtDataFreeFn)(void *userData);

// One registration: a four-character chunk id (borrowed text), its load and
// free functions and the module's object (0: unregistered).
struct KxExtDataEntry {
  const char *chunkId;
  KxExtDataLoadFn pfLoad;
  KxExtDataFreeFn pfFree;
  void *userData;
};

struct KxExtData {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  TAMR_U16 moduleId;  // used in the registry's error codes
  TAMR_U16 count;
  KxExtDataEntry *entries;
};

TAMR_ERROR tts_kx_extdata_ObjOpen(KX_HRESOURCE hRsrc, KxExtData **registry, TAMR_U16 moduleId);
TAMR_ERROR tts_kx_extdata_ObjClose(KxExtData *registry);
TAMR_ERROR tts_kx_extdata_RegisterData(KxExtData *registry, const KxExtDataEntry *entries, TAMR_U16 count);
TAMR_ERROR tts_kx_extdata_GetIndex(KxExtData *registry, TAMR_U16 *index);
TAMR_ERROR tts_kx_extdata_UnregisterModule(KxExtData *registry, TAMR_U16 index);
// Loads from "<base>/<langcode>" (composed as extra configuration data),
// else from "<base>"; with `chunkId`, only chunks of that id are handed on.
TAMR_ERROR tts_kx_extdata_LoadSpecificData(KxExtData *registry, const char *formType, const char *chunkId,
                                           const char *baseName);
TAMR_ERROR tts_kx_extdata_LoadData(KxExtData *registry, const char *formType, const char *baseName);
TAMR_ERROR tts_kx_extdata_FreeData(KxExtData *registry);

#endif
