/* Public interface of the speech engine: basic types, handles and the
 * function tables an application hands over at initialisation. Plain C. */
#ifndef KX_TTS_H
#define KX_TTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t TAMR_U16;
typedef uint32_t TAMR_U32;
typedef int16_t TAMR_S16;
typedef int32_t TAMR_S32;
typedef TAMR_U32 TAMR_ERROR;
typedef TAMR_U16 KX_VERSION;

/* Safe handle: a record pointer and the check word of its kind. */
typedef struct KX_HSAFE_S {
  void *pHandleData;
  TAMR_U32 u32Check;
} KX_HSAFE;

typedef KX_HSAFE KX_HSPEECH;
typedef KX_HSAFE KX_HINSTANCE;
typedef KX_HSAFE KX_HRESOURCE;

/* Heap functions of the application; a null result means exhausted memory. */
typedef struct KX_HEAP_INTERFACE_S {
  void *(*pfMalloc)(void *hHeap, size_t size);
  void *(*pfCalloc)(void *hHeap, size_t count, size_t size);
  void *(*pfRealloc)(void *hHeap, void *block, size_t size);
  void (*pfFree)(void *hHeap, void *block);
} KX_HEAP_INTERFACE;

/* Critical-section functions of the application (optional). */
typedef struct KX_CRITSEC_INTERFACE_S {
  TAMR_ERROR (*pfOpen)(void *hCSClass, void *hHeap, void **phCritSec);
  TAMR_ERROR (*pfClose)(void *hCritSec);
  TAMR_ERROR (*pfEnter)(void *hCritSec);
  TAMR_ERROR (*pfLeave)(void *hCritSec);
} KX_CRITSEC_INTERFACE;

typedef enum {
  KX_STREAM_SEEK_SET = 0,
  KX_STREAM_SEEK_CUR = 1,
  KX_STREAM_SEEK_END = 2
} KX_STREAM_ORIGIN;

typedef enum {
  KX_STREAM_BACKWARD = -1,
  KX_STREAM_FORWARD = 1
} KX_STREAM_DIRECTION;

/* Data-stream functions of the application. */
typedef struct KX_DATA_STREAM_INTERFACE_S {
  TAMR_ERROR (*pfOpen)(void *hDataClass, void *hHeap, const char *szName, const char *szMode,
                       void **phStream);
  TAMR_ERROR (*pfClose)(void *hStream);
  size_t (*pfRead)(void *pBuffer, size_t elemSize, size_t elemCount, void *hStream);
  TAMR_ERROR (*pfSeek)(void *hStream, size_t offset, KX_STREAM_ORIGIN origin,
                       KX_STREAM_DIRECTION direction);
  size_t (*pfGetSize)(void *hStream);
  TAMR_ERROR (*pfError)(void *hStream);
  size_t (*pfWrite)(const void *pBuffer, size_t elemSize, size_t elemCount, void *hStream);
} KX_DATA_STREAM_INTERFACE;

/* Memory-mapping functions of the application (optional). */
typedef struct KX_DATA_MAPPING_INTERFACE_S {
  TAMR_ERROR (*pfOpen)(void *hDataClass, void *hHeap, const char *szName, void **phMapping);
  TAMR_ERROR (*pfClose)(void *hMapping);
  TAMR_ERROR (*pfMap)(void *hMapping, size_t offset, size_t *pSize, const void **ppAddress);
  TAMR_ERROR (*pfUnmap)(void *hMapping, const void *pAddress);
  TAMR_ERROR (*pfFreeze)(void *hMapping);
} KX_DATA_MAPPING_INTERFACE;

/* Log functions of the application (optional). */
typedef struct KX_LOG_INTERFACE_S {
  void (*pfError)(void *hLog, TAMR_U32 msgId, size_t numKeys, const char **keys,
                  const char **values);
  void (*pfDiagnostic)(void *hLog, TAMR_S32 level, const char *szMessage);
} KX_LOG_INTERFACE;

/* Install record given to kx_ttsInitialize; fmtVersion must be 1312. */
typedef struct KX_INSTALL_S {
  KX_VERSION fmtVersion;
  const char *pBinBrokerInfo;
  KX_HEAP_INTERFACE *pIHeap;
  void *hHeap;
  KX_CRITSEC_INTERFACE *pICritSec;
  void *hCSClass;
  KX_DATA_STREAM_INTERFACE *pIDataStream;
  KX_DATA_MAPPING_INTERFACE *pIDataMapping;
  void *hDataClass;
  KX_LOG_INTERFACE *pILog;
  void *hLog;
} KX_INSTALL;

#ifdef __cplusplus
}
#endif

#endif /* KX_TTS_H */
