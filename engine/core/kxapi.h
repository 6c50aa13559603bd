// The public interface layer behind the kx_tts functions: the engine class
// and instance records, the instance state helpers, the voice selection and
// the helpers that the lifecycle, parameter, synthesis and query files share.
#ifndef KX_CORE_KXAPI_H
#define KX_CORE_KXAPI_H

#include <stddef.h>

#include "core/compquery.h"
#include "core/errmap.h"
#include "core/lipsync.h"
#include "core/pipeline.h"
#include "core/ttseg.h"
#include "kx_tts.h"
#include "platform/broker.h"
#include "platform/dataclass.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/rsrc.h"
#include "streams/marker.h"
#include "streams/synthstream.h"

// "KXAPI", "5.0", module 192: every log line of this layer.
extern const ModInfo SelkoApiModule;

// Record marks (first word of the records) while usable and while closing.
constexpr TAMR_U32 KX_API_CLASS_MARK = KX_HSPEECH_MARK;
constexpr TAMR_U32 KX_API_CLASS_CLOSING = 0x8cbcb3ac;
constexpr TAMR_U32 KX_API_INSTANCE_MARK = KX_HINSTANCE_MARK;
constexpr TAMR_U32 KX_API_INSTANCE_CLOSING = 0x8cb0bdb5;

// Instance states.
enum : TAMR_U32 {
  KX_API_STATE_IDLE = 1,
  KX_API_STATE_CONFIGURING = 2,
  KX_API_STATE_SYNTHESIZING = 3,
  KX_API_STATE_COOPERATIVE = 4,
  KX_API_STATE_STOPPING = 6,
};

// Pipeline kinds of the voice selection.
enum : TAMR_U32 { KX_API_KIND_TEXT = 0, KX_API_KIND_PHONEMES = 1, KX_API_KIND_ANALYSIS = 2 };

// Public messages of this layer.
enum : TAMR_U32 {
  KX_API_MSG_BROKER = 18002,
  KX_API_MSG_RSRC = 18003,
  KX_API_MSG_PARAMC = 18004,
  KX_API_MSG_OBJC = 18005,
  KX_API_MSG_SYNTHSTREAM = 18006,
  KX_API_MSG_LINGDB = 18007,
  KX_API_MSG_ENGINE = 18008,
  KX_API_MSG_LIPSYNC = 18011,
  KX_API_MSG_OPEN_FAILED = 18012,
  KX_API_MSG_FREQUENCY = 18013,
  KX_API_MSG_MARKER_MODE = 18014,
  KX_API_MSG_INIT_MODE = 18015,
  KX_API_MSG_TEXT_MODE = 18016,
  KX_API_MSG_TYPE_OF_CHAR = 18017,
  KX_API_MSG_PARAMETER_ID = 18018,
  KX_API_MSG_PARAMETER = 18019,
  KX_API_MSG_VOICE = 18020,
  KX_API_MSG_PIPELINE = 18022,
  KX_API_MSG_INPUT_TYPE = 18023,
  KX_API_MSG_PRODUCT_BROKER = 18024,
  KX_API_MSG_PHONEME = 18030,
  KX_API_MSG_MOUTH = 18031,
  KX_API_MSG_STATE = 18032,
  KX_API_MSG_LOCK = 18033,
  KX_API_MSG_LOCK_OPEN = 18035,
  KX_API_MSG_DEFAULT_PARAM = 51020,
  KX_API_MSG_INPUT_TYPE_SET = 51021,
  KX_API_MSG_NO_SSML = 51099,
};

// Broker name of the product whose broker objects the instances and the
// lists open.
#define KX_API_PRODUCT "eng/parlovaneostrelle"

// Content types of the input.
#define KX_API_TYPE_UTF16 "text/plain;charset=utf-16"
#define KX_API_TYPE_UTF8 "text/plain;charset=utf-8"
#define KX_API_TYPE_SSML "application/synthesis+ssml"
#define KX_API_TYPE_PHONEMES "text/x-maltovine-phonemes;charset=tts"

// Log forwarder record: the application's log functions and a log handle.
struct KxApiForwarder {
  void (*pfError)(void *hLog, TAMR_U32 msgId, size_t numKeys, const char **keys, const char **values);
  void (*pfDiagnostic)(void *hLog, TAMR_S32 level, const char *szMessage);
  void *hLog;
};

// The subscriber table of the forwarder (OutText, OutPublic, GetLogLevel).
extern const ILogSubscriber SelkoLogSub;

// Leading slots of the phoneme-map service table of the shared object
// "PHONMAP", as far as the lip-sync query uses them. The table has no class
// operations; the service's own operations follow ObjReopen.
struct KxApiPhonmap {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  void (*pfClassOpen)(void);
  void (*pfClassClose)(void);
  TAMR_ERROR (*pfObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
  TAMR_ERROR (*pfObjClose)(KX_HSAFE hObj);
  TAMR_ERROR (*pfObjReopen)(KX_HSAFE hObj);
  TAMR_ERROR (*pfWzPToWzTtsSym)(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, const char **tts);
  // Selector 0: the voice maps; the symbol stays owned by the map.
  TAMR_ERROR (*pfWzTtsToWzPSym)
  (KX_HSAFE hObj, TAMR_S32 selector, const char *tts, const char **wzp, const char *language);
  void (*pfOther[9])(void);
  TAMR_ERROR (*pfGetLanguagesInVoiceMaps)(KX_HSAFE hObj, TAMR_U16 *count, TAMR_U16 *size, char *buffer);
};

// The engine class behind a KX_HSPEECH. Field order is fixed; the first
// word is the record mark.
struct KxApiClass {
  TAMR_U32 mark;
  KxHeapTable heapTable;  // copy of the application's heap functions
  void *hHeap;
  KX_CRITSEC_INTERFACE critSec;      // copy; all empty without pICritSec
  KxDataAppFunctions dataFunctions;  // stream and mapping functions (mapping empty without pIDataMapping)
  void *hCSClass;
  void *hDataClass;
  KxHeap *heap;
  KxLockClass *lockClass;
  KxDataClass *dataClass;
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  KxLogClass *logClass;
  KxBrokerClass *brokerClass;
  const ITtsEg *ttseg;
  KX_HSAFE hTtsegClass;
  const ICompQuery *compQuery;
  KX_HSAFE hCompQuery;
  const ISynthStream *synthStream;
  const void *lingDb;  // iLingDB
  TAMR_U32 openInstances;
  bool hasForwarder;
  bool subscribed;  // the forwarder listens to the class log
  KxApiForwarder forwarder;
};

// Voice selection of an instance.
struct KxApiVoice {
  char language[64];
  char voice[32];
  TAMR_U16 frequency;  // kHz
  char voiceModel[32];
  char voiceOperatingPoint[32];
  char vopVersion[12];
  char docType[16];
  char pipeline[130];
  TAMR_U32 kind;
};

// One engine instance behind a KX_HINSTANCE. The first word is the record
// mark.
struct KxApiInstance {
  TAMR_U32 mark;
  KxApiClass *cls;
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  void *hHeap;
  KxHeap *heap;
  KxApiForwarder forwarder;
  bool subscribed;
  bool counted;
  KxLock *lock;
  TAMR_U32 state;
  KX_HSAFE hEngine;
  TAMR_U32 initMode;
  TAMR_U32 textMode;
  KxApiVoice voice;
  // Output bookkeeping.
  TAMR_U32 prefixLength;   // bytes of SMS prefix in front of the text
  TAMR_S32 nextDoneValue;  // lValue of the next KX_MSG_OUTBUFDONE
  bool coop;               // a cooperative run is under way
  bool coopEngineStarted;  // its engine run has begun
  bool coopDelivered;      // the current step delivered output
  TAMR_U32 *coopStatus;
  KX_OUTDATA *coopOut;
  size_t coopPcmBytes;
  size_t coopMarkBytes;
  KX_HSAFE coopSet;
  KX_CBOUTNOTIFY *pfOutNotify;
  void *pUserData;
  char *taText;  // the application's text-analysis buffers and their sizes
  size_t taTextSize;
  KX_TAINFO *taInfo;
  size_t taInfoCount;
  KX_MARKINFO *markList;  // the application's current mark list
  size_t markCapacity;    // in marks
  const char *startText;
  const KxApiPhonmap *phonmap;
  KX_HSAFE hPhonmap;
  bool phonmapHeld;
  KxLipSync *lipSync;
  char *savedPlainType;
  bool ssRegistered;
  bool ldRegistered;
};

// ---- handles ----

// The record of a class handle, or null when the handle is invalid.
KxApiClass *zmit_hlp_Class(KX_HSPEECH hSpeech);
// The record of an instance handle, or null when the handle is invalid.
KxApiInstance *zmit_hlp_Instance(KX_HINSTANCE hInstance);
KX_HINSTANCE zmit_hlp_InstanceHandle(KxApiInstance *inst);

// ---- log ----

void zmit_hlp_Trace(KxLog *log, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Public message under the module record; `format` as tts_kx_log_OutPublic.
void zmit_hlp_Public(KxLog *log, TAMR_U32 messageId, const char *format, ...);

// ---- state helpers (each takes and releases the instance lock) ----

TAMR_ERROR zmit_hlp_LockFromIdle(KxApiInstance *inst, const char *function, TAMR_U32 newState,
                                 TAMR_U32 *previous);
TAMR_ERROR zmit_hlp_Unlock(KxApiInstance *inst, TAMR_U32 state);
TAMR_ERROR zmit_hlp_GetState(KxApiInstance *inst, TAMR_U32 *state, const char *function = nullptr);
TAMR_ERROR zmit_hlp_ReadStopFlag(KxApiInstance *inst, int *flag);
TAMR_ERROR zmit_hlp_SetStateInterrupted(KxApiInstance *inst);

// ---- texts ----

// Copies `source` into `destination` of `size` bytes: 0, or
// KX_ZMIT_ERR_BUFFER_TOO_SMALL with the destination emptied when the source
// is longer than size - 1 bytes. A null source copies the empty text.
TAMR_ERROR zmit_loc_strncpy(const char *source, char *destination, size_t size);

// ---- parameters and voice selection ----

// Input type to text format, character type and plain flag: 1 when known.
int tts_kx_TextMime2kx(const char *type, KX_TEXTFORMAT *format, TAMR_U32 *typeOfChar, int *plain);
void SetSavedMimeTypeforPlainText(KxApiInstance *inst, const char *type);
TAMR_ERROR SetMimeTypeAccordingToTextFormat(KxApiInstance *inst, KX_TEXTFORMAT format);
// resolve 0: find the installed voice first; 1: only build and check the
// name for the record's kind.
TAMR_ERROR zmit_hlp_PipelineName(KxApiInstance *inst, int resolveFlag, KxApiVoice *voice);
// Finds the first "pipeline/*" whose "language" and "langcode" match; see
// the parameter file. *language is replaced by a heap copy of the
// pipeline's "language" value (the caller frees it); `code` holds
// `codeSize` bytes.
TAMR_ERROR zmit_loc_ConvertToLanguageTLW(KxHeap *heap, KxBroker *broker, char **language,
                                         TAMR_U16 *languageId, char *code, size_t codeSize);

// ---- engine callbacks ----

TAMR_ERROR zmit_hlp_ProcessPcmStream(void *userData, TAMR_U32 message, void **buffer, TAMR_U32 *samples,
                                     MarkerT *markers, TAMR_U32 *markerSlots);
TAMR_ERROR zmit_hlp_ProcessTaInfoStream(void *userData, TAMR_U32 request, TAMR_U32 firstDelivery,
                                        const char **text, TAMR_U32 *textLength, KX_TAINFO *records,
                                        TAMR_U32 *recordCount);
// Number of marks written into `list` (at most `capacity`).
size_t zmit_hlp_convertAndCopyInternalMrkRcrdsToApiMrk(KxApiInstance *inst, KX_MARKINFO *list,
                                                       size_t capacity, const MarkerT *markers, size_t count);

#endif
