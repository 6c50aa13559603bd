// The rewrite-grammar service "FE_DEPES": the grammars of the current
// language and voice, the parallel text layers they rewrite and one marker
// byte per character position, behind the interface table IFeDepes.
//
// Calling order of a component: fetch "FE_DEPES" from the object registry,
// write layer 0 (it blanks the other layers), then the other layers, then
// optionally the markers; ExistModule to choose a module name, ExecModule,
// then GetLayerUtf8 for the layers it needs and GetMarker. Layers are
// numbered from 0 here and from 1 inside the grammar byte code.
#ifndef KX_FRONTEND_RULES_DEPES_H
#define KX_FRONTEND_RULES_DEPES_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"

// Codes of module "FE_DEPES" (KX_MOD_FE_DEPES); they all begin with 0x897.
constexpr TAMR_U32 KX_DEPES_GROUP = 1;
// A module run stopped: a rewrite reached a parked area or the layer
// capacity, or the byte code or tables were out of range.
constexpr TAMR_ERROR KX_DEPES_ERR_RUN = tts_kx_err_Make(KX_MOD_FE_DEPES, KX_DEPES_GROUP, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_DEPES_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_MOD_FE_DEPES, KX_DEPES_GROUP, KX_ERR_NOT_SUPPORTED);
// No grammar data for the language or the voice.
constexpr TAMR_ERROR KX_DEPES_ERR_NO_DATA = tts_kx_err_Make(KX_MOD_FE_DEPES, KX_DEPES_GROUP, KX_ERR_FILE_OPEN);
// Module or section not found (cause 4).
constexpr TAMR_ERROR KX_DEPES_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_FE_DEPES, KX_DEPES_GROUP, KX_ERR_READ);
constexpr TAMR_ERROR KX_DEPES_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_FE_DEPES, KX_DEPES_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_DEPES_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_FE_DEPES, KX_DEPES_GROUP, KX_ERR_INVALID_HANDLE);
// Grammar data shorter than a field or table needs; a layer set that would
// reach 0xFFFF bytes.
constexpr TAMR_ERROR KX_DEPES_ERR_TOO_SHORT = tts_kx_err_Make(KX_MOD_FE_DEPES, KX_DEPES_GROUP, KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_DEPES_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_FE_DEPES, KX_DEPES_GROUP, KX_ERR_NO_MEMORY);
// Bad grammar header, tables out of range, or language and voice grammars
// with different layer counts.
constexpr TAMR_ERROR KX_DEPES_ERR_BAD_DATA = tts_kx_err_Make(KX_MOD_FE_DEPES, KX_DEPES_GROUP, KX_ERR_INCOMPATIBLE);
static_assert(KX_DEPES_ERR_RUN == 0x89702000u && KX_DEPES_ERR_NOT_FOUND == 0x89702004u &&
              KX_DEPES_ERR_TOO_SHORT == 0x89702009u && KX_DEPES_ERR_BAD_DATA == 0x89702019u);

// Safe-handle check word of the service object.
constexpr TAMR_U32 KX_DEPES_CHECK = 62334;

// Public messages (none has arguments).
enum : TAMR_U32 {
  KX_DEPES_MSG_NO_MEMORY = 42000,
  KX_DEPES_MSG_INVALID_ARG = 42001,
  KX_DEPES_MSG_NO_DATA = 42002,
  KX_DEPES_MSG_LAYER_MISMATCH = 42003,
  KX_DEPES_MSG_MODULE_FAILED = 42005,
  KX_DEPES_MSG_BAD_HEADER = 42006,
};

extern const ModInfo tts_kx_modInfoFeDepes;  // "FE_DEPES", "5.0", 151

// Interface table. The first four slots (those of the pipeline classes)
// are empty; every slot exists in versions 0 and 1.
struct IFeDepes {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  void (*pfReserved3)(void);
  void (*pfReserved4)(void);
  TAMR_ERROR (*pfObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
  TAMR_ERROR (*pfObjClose)(KX_HSAFE hObj);
  TAMR_ERROR (*pfObjReopen)(KX_HSAFE hObj);
  TAMR_ERROR (*pfInitModule)(KX_HSAFE hObj, const char *section, TAMR_U16 *layerCount);
  TAMR_ERROR (*pfExitModule)(KX_HSAFE hObj);
  TAMR_S32 (*pfExistModule)(KX_HSAFE hObj, const char *module);
  TAMR_ERROR (*pfExecModule)(KX_HSAFE hObj, const char *module);
  TAMR_ERROR (*pfSetMarker)(KX_HSAFE hObj, const uint8_t *bytes, TAMR_U32 length);
  TAMR_ERROR (*pfGetMarker)(KX_HSAFE hObj, uint8_t **buffer, TAMR_S16 *length);
  TAMR_ERROR (*pfSetcbInsMrk)(KX_HSAFE hObj, TAMR_U32 value, TAMR_U32 selector);
  TAMR_ERROR (*pfGetcbInsMrk)(KX_HSAFE hObj, TAMR_U32 *value, TAMR_U32 selector);
  TAMR_ERROR (*pfSetLayerUtf8)(KX_HSAFE hObj, TAMR_U16 layer, const char *text, TAMR_U32 byteLength);
  TAMR_ERROR (*pfGetLayerUtf8)(KX_HSAFE hObj, TAMR_U16 layer, char **text, TAMR_S16 *byteLength);
  TAMR_ERROR (*pfSetLayerExUtf8)(KX_HSAFE hObj, TAMR_U16 layer, const char *text, TAMR_U32 byteLength);
  TAMR_ERROR (*pfGetNrLayers)(KX_HSAFE hObj, TAMR_S16 *count);
};

// Accepts versions whose low byte is 0 or 1.
TAMR_ERROR tts_kx_fe_depes_GetInterface(TAMR_U32 version, const void **table);

// Opens the service: fetches "FE_DCTLKP" from the registry, chooses and
// loads the grammars for the parameters "langcode", "voice", "fecfg" and
// "voicemodel" and allocates the layers. The handle is cleared on failure.
TAMR_ERROR tts_kx_fe_depes_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
// A null object is accepted.
TAMR_ERROR tts_kx_fe_depes_ObjClose(KX_HSAFE hObj);
// Drops grammars and buffers and opens the grammar data again.
TAMR_ERROR tts_kx_fe_depes_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_depes_InitModule(KX_HSAFE hObj, const char *section, TAMR_U16 *layerCount);
TAMR_ERROR tts_kx_fe_depes_ExitModule(KX_HSAFE hObj);
// 1 when the voice grammar has the module, 2 when the language grammar has
// it, 0 when neither (and for a bad handle).
TAMR_S32 tts_kx_fe_depes_ExistModule(KX_HSAFE hObj, const char *module);
TAMR_ERROR tts_kx_fe_depes_ExecModule(KX_HSAFE hObj, const char *module);
TAMR_ERROR tts_kx_fe_depes_SetMarker(KX_HSAFE hObj, const uint8_t *bytes, TAMR_U32 length);
// The buffer stays owned by the service; valid until the next write or close.
TAMR_ERROR tts_kx_fe_depes_GetMarker(KX_HSAFE hObj, uint8_t **buffer, TAMR_S16 *length);
// Selector 1 addresses the first value, every other selector the second.
TAMR_ERROR tts_kx_fe_depes_SetcbInsMrk(KX_HSAFE hObj, TAMR_U32 value, TAMR_U32 selector);
TAMR_ERROR tts_kx_fe_depes_GetcbInsMrk(KX_HSAFE hObj, TAMR_U32 *value, TAMR_U32 selector);
TAMR_ERROR tts_kx_fe_depes_SetLayerUtf8(KX_HSAFE hObj, TAMR_U16 layer, const char *text, TAMR_U32 byteLength);
// The layer buffer (not NUL-terminated, owned by the service) and the bytes
// of its first text-length characters.
TAMR_ERROR tts_kx_fe_depes_GetLayerUtf8(KX_HSAFE hObj, TAMR_U16 layer, char **text, TAMR_S16 *byteLength);
TAMR_ERROR tts_kx_fe_depes_SetLayerExUtf8(KX_HSAFE hObj, TAMR_U16 layer, const char *text, TAMR_U32 byteLength);
TAMR_ERROR tts_kx_fe_depes_GetNrLayers(KX_HSAFE hObj, TAMR_S16 *count);

#endif
