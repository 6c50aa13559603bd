// Log publisher: hands text traces, numbered public messages, events, binary
// records and trace-tuning data of every module to the log subscribers.
#ifndef KX_PLATFORM_LOG_H
#define KX_PLATFORM_LOG_H

#include <stdarg.h>
#include <stddef.h>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

struct zmitstring;

// One constant record per module; every log call names its source by it.
struct ModInfo {
  char szName[32];     // NUL-padded
  char szVersion[32];  // NUL-padded
  TAMR_U16 u16ModuleId;  // id of moduleMap
};

// Level conventions: begin and end traces of operations at 4, details at 3;
// trace-tuning data goes only to subscribers whose level is above 3.
constexpr TAMR_U32 KX_LOG_LEVEL_DETAIL = 3;
constexpr TAMR_U32 KX_LOG_LEVEL_TRACE = 4;
constexpr TAMR_U16 KX_LOG_MOD_TRACETD = 231;

// Subscriber table. Empty entries are allowed anywhere. Keys and values of
// public messages, events and trace-tuning data are borrowed for the call.
struct ILogSubscriber {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  // Class open and close are called by the broker, in the slots every
  // component table shares.
  TAMR_ERROR (*pfClassOpen)(KX_HRESOURCE hResource, KX_HSAFE *phClass);
  TAMR_ERROR (*pfClassClose)(KX_HSAFE hClass);
  TAMR_ERROR (*pfObjOpen)(KX_HSAFE hClass, void **phObject);
  TAMR_ERROR (*pfObjClose)(void *hObject);
  // `args` is a fresh copy for each subscriber.
  TAMR_ERROR (*pfOutText)(void *hObject, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                          const char *format, va_list args);
  // `resultString` is null, or an empty string the subscriber may write into.
  TAMR_ERROR (*pfOutBinary)(void *hObject, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                            const char *text1, const char *text2, const void *data, TAMR_U32 size,
                            zmitstring *resultString);
  TAMR_ERROR (*pfOutPublic)(void *hObject, const ModInfo *module, TAMR_U32 messageId, size_t count,
                            const char **keys, const char **values);
  TAMR_ERROR (*pfOutEvent)(void *hObject, TAMR_U32 eventId, size_t count, const char **keys,
                           const char **values);
  TAMR_U32 (*pfGetLogLevel)(void *hObject);
  TAMR_ERROR (*pfSetSessionID)(void *hObject, TAMR_U32 sessionId);
  TAMR_ERROR (*pfOutTraceTuningData)(void *hObject, TAMR_U32 id, size_t count, const char **keys,
                                     const char **values);
  TAMR_ERROR (*pfOutTraceTuningDataBinary)(void *hObject, TAMR_U32 id, const char *text1, const char *text2,
                                           const void *data, TAMR_U32 size);
  int (*pfIsModuleEnabled)(void *hObject, TAMR_U16 moduleId);
};

// Broker strings of the component subscribers, one per slot; slot 1 is empty.
constexpr unsigned KX_LOG_SUBSCRIBER_SLOTS = 5;
extern const char *const LOG_SUBSCRIBER_ID[KX_LOG_SUBSCRIBER_SLOTS];

struct KxLogClassSlot {
  const ILogSubscriber *table;  // owned by the broker; null for an empty slot
  KX_HSAFE hClass;
};

// One per engine class.
struct KxLogClass {
  KX_HRESOURCE hResource;
  RsrcRecord *rsrc;
  KxLogClassSlot slots[KX_LOG_SUBSCRIBER_SLOTS];
};

struct KxLogSubscriberSlot {
  void *hObject;
  const ILogSubscriber *table;  // null for an empty slot
};

// Log object: one per engine class and one per instance, all opened on the
// class's log class. A null log object drops everything.
struct KxLog {
  KxHeap *heap;
  KxLogSubscriberSlot slots[KX_LOG_SUBSCRIBER_SLOTS];
  TAMR_U32 level;  // highest GetLogLevel of the subscribers, at least 1
  KxLogSubscriberSlot app;  // the application subscriber
};

// What the log class takes from the broker: the "logging" header into the
// class parameter store, and subscriber components by broker string
// (interface version 1, quiet lookup, class already opened by the broker;
// table and class handle stay owned by the broker until released). The
// broker installs its link; without one nothing is configured and every
// subscriber slot stays empty.
struct KxLogBrokerLink {
  TAMR_ERROR (*pfConfigure)(KX_HRESOURCE hResource, RsrcRecord *rsrc);
  TAMR_ERROR (*pfQuery)(KX_HRESOURCE hResource, RsrcRecord *rsrc, const char *brokerString, KX_HSAFE *phClass,
                        const ILogSubscriber **table);
  TAMR_ERROR (*pfRelease)(KX_HRESOURCE hResource, RsrcRecord *rsrc, const char *brokerString);
};
// The link is borrowed and must outlive every log class; null restores the
// default link, which reads the broker of the resource record.
void tts_kx_log_SetBrokerLink(const KxLogBrokerLink *link);

// The table handed to modules (versions 0 and 1).
struct ILog {
  void (*pfReserved[6])(void);
  TAMR_ERROR (*pfOutText)(KxLog *log, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                          const char *format, ...);
  TAMR_ERROR (*pfVOutText)(KxLog *log, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                           const char *format, va_list args);
  TAMR_ERROR (*pfOutBinary)(KxLog *log, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                            const char *text1, const char *text2, const void *data, TAMR_U32 size,
                            zmitstring *resultString);
  TAMR_ERROR (*pfOutPublic)(KxLog *log, const ModInfo *module, TAMR_U32 messageId, const char *format, ...);
  TAMR_ERROR (*pfVOutPublic)(KxLog *log, const ModInfo *module, TAMR_U32 messageId, const char *format,
                             va_list args);
  TAMR_ERROR (*pfOutEvent)(KxLog *log, TAMR_U32 eventId, const char *format, ...);
  TAMR_ERROR (*pfVOutEvent)(KxLog *log, TAMR_U32 eventId, const char *format, va_list args);
  TAMR_U32 (*pfGetLogLevel)(KxLog *log);
  TAMR_ERROR (*pfSetSessionID)(KxLog *log, TAMR_U32 sessionId);
  TAMR_ERROR (*pfOutTraceTuningData)(KxLog *log, TAMR_U32 id, const char *format, ...);
  TAMR_ERROR (*pfOutTraceTuningDataBinary)(KxLog *log, TAMR_U32 id, const char *text1, const char *text2,
                                           const void *data, TAMR_U32 size);
  int (*pfHasTraceTuningDataSubscriber)(KxLog *log);
};

constexpr TAMR_U32 KX_LOG_GROUP = 1;
constexpr TAMR_ERROR KX_LOG_ERR_FAILED = tts_kx_err_Make(KX_MOD_LOG, KX_LOG_GROUP, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_LOG_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_MOD_LOG, KX_LOG_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_LOG_ERR_NULL_ARG = tts_kx_err_Make(KX_MOD_LOG, KX_LOG_GROUP, KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_LOG_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_LOG, KX_LOG_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_LOG_ERR_INVALID_HANDLE = tts_kx_err_Make(KX_MOD_LOG, KX_LOG_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_LOG_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_LOG, KX_LOG_GROUP, KX_ERR_NO_MEMORY);

TAMR_ERROR tts_kx_log_GetInterface(TAMR_U32 version, const ILog **table);

// Class and objects. ClassOpen resolves the handle, reads the logging
// configuration and asks the broker for the subscriber components.
TAMR_ERROR tts_kx_log_ClassOpen(KX_HRESOURCE hResource, void *reserved, KxLogClass **logClass);
// Releases the subscribers through the broker; on a failure the class stays
// (with the slots released so far emptied) and the failure is returned.
TAMR_ERROR tts_kx_log_ClassClose(KxLogClass *logClass);
// A null class gives a null log object and 0.
TAMR_ERROR tts_kx_log_ObjOpen(KxLogClass *logClass, KxLog **log);
// On a subscriber's failure the log stays (closed subscribers emptied).
TAMR_ERROR tts_kx_log_ObjClose(KxLog *log);

// The one application subscriber; a second one, or removing one that does
// not match both values, gives KX_LOG_ERR_FAILED.
TAMR_ERROR tts_kx_log_SubscriberAdd(KxLog *log, void *hObject, const ILogSubscriber *table);
TAMR_ERROR tts_kx_log_SubscriberRemove(KxLog *log, void *hObject, const ILogSubscriber *table);
TAMR_ERROR tts_kx_log_SetParamc(KxLog *log, KxParamc *paramc);

// Output. A null log gives 0 and does nothing. Every subscriber is called
// whatever the others answer; the last negative answer is returned.
TAMR_ERROR tts_kx_log_OutText(KxLog *log, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                              const char *format, ...);
TAMR_ERROR tts_kx_log_VOutText(KxLog *log, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                               const char *format, va_list args);
TAMR_ERROR tts_kx_log_OutBinary(KxLog *log, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                                const char *text1, const char *text2, const void *data, TAMR_U32 size,
                                zmitstring *resultString);
// `format` alternates key and value conversions, such as "%s%x"; keys are
// string conversions. An 'l' directly after '%' is dropped, so "%lx" reads
// an int. A malformed format gives KX_LOG_ERR_INVALID_ARG after the pairs
// found before the fault were delivered.
TAMR_ERROR tts_kx_log_OutPublic(KxLog *log, const ModInfo *module, TAMR_U32 messageId, const char *format, ...);
TAMR_ERROR tts_kx_log_VOutPublic(KxLog *log, const ModInfo *module, TAMR_U32 messageId, const char *format,
                                 va_list args);
TAMR_ERROR tts_kx_log_OutEvent(KxLog *log, TAMR_U32 eventId, const char *format, ...);
TAMR_ERROR tts_kx_log_VOutEvent(KxLog *log, TAMR_U32 eventId, const char *format, va_list args);
// 0 for a null log, else the highest subscriber level and at least 1.
TAMR_U32 tts_kx_log_GetLogLevel(KxLog *log);
// Whether a text or binary message of `level` can be delivered at all: false
// for a null log and for a level above the one the log took from its
// subscribers when they joined, which tts_kx_log_VOutText and
// tts_kx_log_OutBinary drop unseen. A cheap test to make before a message is
// formatted; it asks no subscriber.
bool tts_kx_log_Accepts(const KxLog *log, TAMR_U32 level);
TAMR_ERROR tts_kx_log_SetSessionID(KxLog *log, TAMR_U32 sessionId);
int tts_kx_log_HasTraceTuningDataSubscriber(KxLog *log);
// `format` holds blanks and the conversions %s, %S (16-bit string), %d and
// %u, strings optionally with the precision ".*"; they alternate key, value.
TAMR_ERROR tts_kx_log_OutTraceTuningData(KxLog *log, TAMR_U32 id, const char *format, ...);
TAMR_ERROR tts_kx_log_OutTraceTuningDataBinary(KxLog *log, TAMR_U32 id, const char *text1, const char *text2,
                                               const void *data, TAMR_U32 size);

// The engine's own formatted printing: the C conversions (flags, width,
// precision, length letters; d i u o x X c s p f e g and %%), with %S
// printing a NUL-terminated 16-bit string as UTF-8. Writes at most size - 1
// bytes and a terminator (nothing for size 0) and returns the number of
// bytes written without the terminator. With `dropLongAfterPercent` an 'l'
// directly after '%' is ignored, so "%lu" reads an unsigned int.
size_t tts_kx_log_VFormat(char *buffer, size_t size, const char *format, va_list args,
                          bool dropLongAfterPercent);

#endif
