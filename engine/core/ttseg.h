// Engine object "tts/eng": runs the syntheses of one engine instance through
// its current pipeline, from the input text to the application's buffers.
#ifndef KX_CORE_TTSEG_H
#define KX_CORE_TTSEG_H

#include <stdint.h>

#include "core/compquery.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "streams/marker.h"

extern const ModInfo tts_kx_modInfoTtseg;  // "TTSEG", module 18

constexpr TAMR_U32 KX_TTSEG_CLASS_CHECK = 52653;
constexpr TAMR_U32 KX_TTSEG_OBJECT_CHECK = 52652;

constexpr TAMR_U32 KX_TTSEG_ERR_GROUP = 1;
constexpr TAMR_ERROR tts_kx_ttseg_Err(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_TTSEG, KX_TTSEG_ERR_GROUP, cause); }

constexpr TAMR_ERROR KX_TTSEG_ERR_FAILED = tts_kx_ttseg_Err(KX_ERR_FAILED);                // 0x81202000
constexpr TAMR_ERROR KX_TTSEG_ERR_NOT_SUPPORTED = tts_kx_ttseg_Err(KX_ERR_NOT_SUPPORTED);  // 0x81202001
constexpr TAMR_ERROR KX_TTSEG_ERR_NULL_ARG = tts_kx_ttseg_Err(KX_ERR_NULL_ARG);            // 0x81202006
constexpr TAMR_ERROR KX_TTSEG_ERR_INVALID_ARG = tts_kx_ttseg_Err(KX_ERR_INVALID_ARG);      // 0x81202007
constexpr TAMR_ERROR KX_TTSEG_ERR_INVALID_HANDLE = tts_kx_ttseg_Err(KX_ERR_INVALID_HANDLE);  // 0x81202008
constexpr TAMR_ERROR KX_TTSEG_ERR_NO_MEMORY = tts_kx_ttseg_Err(KX_ERR_NO_MEMORY);          // 0x8120200a
constexpr TAMR_ERROR KX_TTSEG_ERR_REFUSED = tts_kx_ttseg_Err(KX_ERR_OUT_OF_RANGE);         // 0x8120200f
constexpr TAMR_ERROR KX_TTSEG_ERR_INVALID_STATE = tts_kx_ttseg_Err(KX_ERR_INVALID_STATE);  // 0x81202011
// The synthesis needs "frequencyhz" (and a sample width) to convert bytes,
// samples and milliseconds; without it the synthesis is refused.
constexpr TAMR_ERROR KX_TTSEG_ERR_NO_FREQUENCY = tts_kx_ttseg_Err(KX_ERR_INVALID_PARAM_VALUE);  // 0x81202012
constexpr TAMR_ERROR KX_TTSEG_ERR_NOT_FOUND = tts_kx_ttseg_Err(KX_ERR_NOT_FOUND);          // 0x81202014
// A text-analysis pipeline without room for the completion range and the
// marker-reading component after its text parser.
constexpr TAMR_ERROR KX_TTSEG_ERR_INCOMPATIBLE = tts_kx_ttseg_Err(KX_ERR_INCOMPATIBLE);    // 0x81202019
// End of input from pfGetInput: cause 3 without the failure bit.
constexpr TAMR_ERROR KX_TTSEG_END_OF_INPUT = tts_kx_ttseg_Err(KX_ERR_FILE_OPEN) & 0x7fffffffu;  // 0x01202003
constexpr TAMR_ERROR KX_TTSEG_ERR_STOPPED = tts_kx_ttseg_Err(0x807);                       // 0x81202807
constexpr TAMR_ERROR KX_TTSEG_ERR_LOOP_LIMIT = tts_kx_ttseg_Err(0x80d);                    // 0x8120280d

// Public messages of the engine object.
enum : TAMR_U32 {
  KX_TTSEG_MSG_NO_MEMORY = 16000,
  KX_TTSEG_MSG_WRONG_STATE = 16003,
  KX_TTSEG_MSG_LOCK_FAILED = 16004,
  KX_TTSEG_MSG_LISTENER_REMOVE = 16008,
  KX_TTSEG_MSG_INPUT_EMPTY = 16010,
  KX_TTSEG_MSG_INPUT_FAILED = 16011,
  KX_TTSEG_MSG_STREAMSET_OPEN = 16014,
  KX_TTSEG_MSG_NO_INPUT_TYPE = 16015,
  KX_TTSEG_MSG_INPUT_WRITER = 16016,
  KX_TTSEG_MSG_PROCESS_START = 16017,
  KX_TTSEG_MSG_PROCESS = 16018,
  KX_TTSEG_MSG_PROCESS_END = 16019,
  KX_TTSEG_MSG_PARAMC_OPEN = 16021,
  KX_TTSEG_MSG_LOCK_OPEN = 16024,
  KX_TTSEG_MSG_LISTENER_ADD = 16025,
  KX_TTSEG_MSG_LOAD_NO_PIPELINE = 16037,
  KX_TTSEG_MSG_UNLOAD_NO_PIPELINE = 16040,
  KX_TTSEG_MSG_NO_PIPELINE = 16043,
  KX_TTSEG_MSG_NO_INET = 16044,
  KX_TTSEG_MSG_RELEASE_INET = 16053,
  KX_TTSEG_MSG_PRODUCT_NULL = 16054,
  KX_TTSEG_MSG_ENABLE_NO_PIPELINE = 16066,
  KX_TTSEG_MSG_ENABLE_NOT_TAKEN = 16067,
  KX_TTSEG_MSG_DISABLE_NO_PIPELINE = 16069,
  KX_TTSEG_MSG_DISABLE_NOT_TAKEN = 16070,
  KX_TTSEG_MSG_LINGDB_OPEN = 16073,
  KX_TTSEG_MSG_RESTORE_POINT = 16074,
  KX_TTSEG_MSG_RESTORE = 16075,
  KX_TTSEG_MSG_RESTORE_CLOSE = 16076,
  KX_TTSEG_MSG_UNREGISTER_SINK = 16081,
  KX_TTSEG_MSG_RELEASE_LINGDB = 16083,
  KX_TTSEG_MSG_RELEASE_SYNTHSTREAM = 16085,
  KX_TTSEG_MSG_SYNTHSTREAM = 16086,
  KX_TTSEG_MSG_LINGDB = 16087,
  KX_TTSEG_MSG_REGISTER_SINK = 16088,
  KX_TTSEG_MSG_REGISTER_INETPROPS = 16089,
  KX_TTSEG_MSG_UNREGISTER_INETPROPS = 16090,
  KX_TTSEG_MSG_UNREGISTER = 16096,
  KX_TTSEG_MSG_RELEASE_COMPQUERY = 16097,
  KX_TTSEG_MSG_REGISTER = 16098,
  KX_TTSEG_MSG_INPUT_TYPE = 16102,
  KX_TTSEG_MSG_LOOP_LIMIT = 16103,
  KX_TTSEG_MSG_READ_PARAMS = 16104,
  KX_TTSEG_MSG_LOCK_CLASS = 16111,
  KX_TTSEG_MSG_VOICE_TOO_LONG = 16121,
  KX_TTSEG_MSG_NO_COMPQUERY = 16122,
  KX_TTSEG_MSG_NO_VOICE = 16123,
};

// States of the engine object.
enum : TAMR_U32 {
  KX_TTSEG_STATE_IDLE = 1,
  KX_TTSEG_STATE_CONFIGURING = 2,
  KX_TTSEG_STATE_SYNTHESIZING = 3,
  KX_TTSEG_STATE_COOPERATIVE = 4,
  KX_TTSEG_STATE_COOPERATIVE_DONE = 5,
  KX_TTSEG_STATE_STOPPING = 6,
};

// Synthesis modes of PipelineSetEx.
enum : TAMR_U32 { KX_TTSEG_MODE_NORMAL = 0, KX_TTSEG_MODE_TEXT_ANALYSIS = 2 };

// Messages of pfPutOutput.
enum : TAMR_U32 {
  KX_TTSEG_OUT_BUFREQ = 1,      // no data; the application returns a buffer
  KX_TTSEG_OUT_DONE = 2,        // the final message; no buffer comes back
  KX_TTSEG_OUT_BUF_SYNC = 32,   // filled buffer; a text-unit SYNC marker is pending
  KX_TTSEG_OUT_BUF = 64,        // filled buffer
  KX_TTSEG_OUT_BUF_LAST = 128,  // added: the buffer ends the audio of a stream
};

// Requests of pfTaInfo.
enum : TAMR_U32 { KX_TTSEG_TA_ANNOUNCE = 4, KX_TTSEG_TA_DATA = 8 };

// Requests of the output sink.
enum : TAMR_U32 { KX_TTSEG_SINK_QUERY = 0, KX_TTSEG_SINK_RESET = 1, KX_TTSEG_SINK_RUN = 2 };

// The callbacks of the opener; any may be null. Buffers, markers and texts
// handed to a callback are lent for the call.
struct TtsEgCallbacks {
  // In: *size is the buffer's capacity; out: the bytes delivered.
  TAMR_ERROR (*pfGetInput)(void *userData, TAMR_U32 *size, void *buffer);
  // Buffer exchange. In: the held buffer (null at a request), its samples
  // filled, the markers and their number. Out: the next buffer, its
  // capacity in samples and its marker slots.
  TAMR_ERROR (*pfPutOutput)(void *userData, TAMR_U32 message, void **buffer, TAMR_U32 *samples, MarkerT *markers,
                            TAMR_U32 *markerSlots);
  // After each component's ProcessStart (component null: all have started).
  TAMR_ERROR (*pfProcessStartNotify)(void *userData, const char *component, KX_HSAFE hStreamSet);
  // After each Process, with the component's result cell.
  TAMR_ERROR (*pfProcessNotify)(void *userData, const char *component, KX_HSAFE hLingDb, TAMR_U32 *result);
  // Text analysis: KX_TTSEG_TA_ANNOUNCE (records null) then KX_TTSEG_TA_DATA.
  TAMR_ERROR (*pfTaInfo)(void *userData, TAMR_U32 request, TAMR_U32 firstDelivery, const char **text,
                         TAMR_U32 *textLength, KX_TAINFO *records, TAMR_U32 *recordCount);
};

// Settings in force at a text-analysis item. The five settings read 9999
// (unchanged) in the first node of an analysis.
struct TaState {
  TAMR_U32 recordCount;
  TAMR_U32 volume;
  TAMR_U32 rate;
  TAMR_U32 pitch;
  TAMR_U32 waitFactor;
  TAMR_U32 readMode;
  TAMR_U32 biasValue;
  char biasLanguage[32];
  char language[100];
  TaState *next;
};
constexpr TAMR_U32 KX_TTSEG_TA_UNCHANGED = 9999;

// "SYNTHOUTPUTSINK": lets a synthesiser push output to the application
// while its Process runs (request 2), learn the buffer size (0) or report a
// pipeline reset (1). Out: the buffer capacity in samples and marker slots.
struct ISynthOutputSink {
  TAMR_ERROR (*ProcessResults)(KX_HSAFE hEngine, TAMR_U32 request, TAMR_U32 *samples, TAMR_U32 *markerSlots);
};

// The engine object's table (interface versions 0 and 3).
struct ITtsEg {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  TAMR_ERROR (*ClassOpen)(KX_HRESOURCE hRsrc, KX_HSAFE *phClass);
  TAMR_ERROR (*ClassClose)(KX_HSAFE hClass);
  TAMR_ERROR (*ObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, const TtsEgCallbacks *callbacks, void *userData,
                        const char *pipeline, KX_HSAFE *phObj);
  TAMR_ERROR (*ObjClose)(KX_HSAFE hObj);
  TAMR_ERROR (*PipelineSet)(KX_HSAFE hObj, const char *pipeline);
  TAMR_ERROR (*ResourceLoad)(KX_HSAFE hObj, const char *contentType, const char *uri, const void *data,
                             TAMR_U32 size, KX_HSAFE hPassThrough, KX_HSAFE *phResource);
  TAMR_ERROR (*ResourceUnload)(KX_HSAFE hObj, KX_HSAFE hResource);
  TAMR_ERROR (*ResourceEnable)(KX_HSAFE hObj, KX_HSAFE hResource);
  TAMR_ERROR (*ResourceDisable)(KX_HSAFE hObj, KX_HSAFE hResource);
  TAMR_ERROR (*Synthesize)(KX_HSAFE hObj, KX_HSAFE hStreamSet, KX_HSAFE hLingDb);
  TAMR_ERROR (*Speak)(KX_HSAFE hObj, const char *uri, const char *contentType, KX_HSAFE hPropertyMap);
  void (*pfReserved3)(void);
  TAMR_ERROR (*Break)(KX_HSAFE hObj);
  TAMR_ERROR (*GetProductList)(KX_HSAFE hClass, const void *unused, KxCompQueryProduct *products,
                               TAMR_U16 *count);
  // Forwarded to the component query service with the product's broker name.
  TAMR_ERROR (*GetLanguageList)(KX_HSAFE hClass, const KxCompQueryProduct *product, KxCompQueryLanguage *languages,
                                TAMR_U16 *count);
  TAMR_ERROR (*GetVoiceList)(KX_HSAFE hClass, const KxCompQueryProduct *product, const KxCompQueryLanguage *language,
                             KxCompQueryVoice *voices, TAMR_U16 *count);
  TAMR_ERROR (*GetDocTypeList)(KX_HSAFE hClass, const KxCompQueryProduct *product,
                               const KxCompQueryLanguage *language, KxCompQueryDocType *docTypes, TAMR_U16 *count);
  TAMR_ERROR (*GetSpeechDBList)(KX_HSAFE hClass, const KxCompQueryProduct *product,
                                const KxCompQueryLanguage *language, const char *voice, KxCompQuerySpeechDB *speechDbs,
                                TAMR_U16 *count);
  TAMR_ERROR (*SynthesizeCooperatively)(KX_HSAFE hObj, KX_HSAFE hStreamSet, KX_HSAFE hLingDb, TAMR_U16 *status);
  int (*validateTaInfo)(KX_HSAFE hObj, const void *node);
  TAMR_ERROR (*PipelineSetEx)(KX_HSAFE hObj, const char *pipeline, TAMR_U32 mode);
  TAMR_ERROR (*QueryCapability)(const char *name, void *answer);
  TAMR_ERROR (*GetTTSProductVersion)(uint8_t *major, uint8_t *minor, uint8_t *patch);
};

// Cooperative status values.
enum : TAMR_U16 { KX_TTSEG_COOP_RUNNING = 32, KX_TTSEG_COOP_ENDED = 2 };

TAMR_ERROR tts_kx_ttseg_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_ttseg_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass);
TAMR_ERROR tts_kx_ttseg_ClassClose(KX_HSAFE hClass);
TAMR_ERROR tts_kx_ttseg_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, const TtsEgCallbacks *callbacks, void *userData,
                                const char *pipeline, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_ttseg_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_ttseg_PipelineSet(KX_HSAFE hObj, const char *pipeline);
TAMR_ERROR tts_kx_ttseg_PipelineSetEx(KX_HSAFE hObj, const char *pipeline, TAMR_U32 mode);
TAMR_ERROR tts_kx_ttseg_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *uri, const void *data,
                                     TAMR_U32 size, KX_HSAFE hPassThrough, KX_HSAFE *phResource);
TAMR_ERROR tts_kx_ttseg_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource);
TAMR_ERROR tts_kx_ttseg_ResourceEnable(KX_HSAFE hObj, KX_HSAFE hResource);
TAMR_ERROR tts_kx_ttseg_ResourceDisable(KX_HSAFE hObj, KX_HSAFE hResource);
TAMR_ERROR tts_kx_ttseg_Synthesize(KX_HSAFE hObj, KX_HSAFE hStreamSet, KX_HSAFE hLingDb);
TAMR_ERROR tts_kx_ttseg_Speak(KX_HSAFE hObj, const char *uri, const char *contentType, KX_HSAFE hPropertyMap);
TAMR_ERROR tts_kx_ttseg_SynthesizeCooperatively(KX_HSAFE hObj, KX_HSAFE hStreamSet, KX_HSAFE hLingDb,
                                                TAMR_U16 *status);
TAMR_ERROR tts_kx_ttseg_Break(KX_HSAFE hObj);
TAMR_ERROR tts_kx_ttseg_GetProductList(KX_HSAFE hClass, const void *unused, KxCompQueryProduct *products,
                                       TAMR_U16 *count);
TAMR_ERROR tts_kx_ttseg_GetLanguageList(KX_HSAFE hClass, const KxCompQueryProduct *product,
                                        KxCompQueryLanguage *languages, TAMR_U16 *count);
TAMR_ERROR tts_kx_ttseg_GetVoiceList(KX_HSAFE hClass, const KxCompQueryProduct *product,
                                     const KxCompQueryLanguage *language, KxCompQueryVoice *voices, TAMR_U16 *count);
// The language name of the record selects the document types.
TAMR_ERROR tts_kx_ttseg_GetDocTypeList(KX_HSAFE hClass, const KxCompQueryProduct *product,
                                       const KxCompQueryLanguage *language, KxCompQueryDocType *docTypes,
                                       TAMR_U16 *count);
TAMR_ERROR tts_kx_ttseg_GetSpeechDBList(KX_HSAFE hClass, const KxCompQueryProduct *product,
                                        const KxCompQueryLanguage *language, const char *voice,
                                        KxCompQuerySpeechDB *speechDbs, TAMR_U16 *count);
int ttseg_validateTaInfo(KX_HSAFE hObj, const void *node);
TAMR_ERROR tts_kx_ttseg_QueryCapability(const char *name, void *answer);
TAMR_ERROR tts_kx_ttseg_GetTTSProductVersion(uint8_t *major, uint8_t *minor, uint8_t *patch);

#endif
