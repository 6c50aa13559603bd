// Component query service: what is installed (languages, voices, speech
// databases, document types, the product), which installed pipeline fits a
// voice request best, pipeline names, and the phonetic-input (NTS) and
// custom-lexicon (CLM) information of a language.
#ifndef KX_CORE_COMPQUERY_H
#define KX_CORE_COMPQUERY_H

#include <stddef.h>

#include "kx_tts.h"
#include "platform/broker.h"
#include "platform/errcodes.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"

extern const ModInfo tts_kx_CompQueryModule;  // "COMPQUERY", "5.0", 149

constexpr TAMR_U32 KX_COMPQUERY_GROUP = 1;
constexpr TAMR_ERROR KX_COMPQUERY_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_COMPQUERY, KX_COMPQUERY_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x89502001
constexpr TAMR_ERROR KX_COMPQUERY_ERR_NULL_ARG =
    tts_kx_err_Make(KX_MOD_COMPQUERY, KX_COMPQUERY_GROUP, KX_ERR_NULL_ARG);  // 0x89502006
constexpr TAMR_ERROR KX_COMPQUERY_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_COMPQUERY, KX_COMPQUERY_GROUP, KX_ERR_INVALID_ARG);  // 0x89502007
constexpr TAMR_ERROR KX_COMPQUERY_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_COMPQUERY, KX_COMPQUERY_GROUP, KX_ERR_INVALID_HANDLE);  // 0x89502008
constexpr TAMR_ERROR KX_COMPQUERY_ERR_BUFFER_TOO_SMALL =
    tts_kx_err_Make(KX_MOD_COMPQUERY, KX_COMPQUERY_GROUP, KX_ERR_BUFFER_TOO_SMALL);  // 0x89502009
constexpr TAMR_ERROR KX_COMPQUERY_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_COMPQUERY, KX_COMPQUERY_GROUP, KX_ERR_NO_MEMORY);  // 0x8950200a
constexpr TAMR_ERROR KX_COMPQUERY_ERR_NO_VOICE =
    tts_kx_err_Make(KX_MOD_COMPQUERY, KX_COMPQUERY_GROUP, KX_ERR_MODULE_NOT_FOUND);  // 0x8950200d
constexpr TAMR_ERROR KX_COMPQUERY_ERR_NOT_FOUND =
    tts_kx_err_Make(KX_MOD_COMPQUERY, KX_COMPQUERY_GROUP, KX_ERR_NOT_FOUND);  // 0x89502014

// Public messages.
enum : TAMR_U32 {
  KX_COMPQUERY_MSG_NO_MEMORY = 23000,          // object open
  KX_COMPQUERY_MSG_NO_VOICE = 23004,           // FindVoice: nothing fits the request
  KX_COMPQUERY_MSG_NULL_PRODUCT_ARG = 23006,   // GetProductList
  KX_COMPQUERY_MSG_NULL_LANGUAGE_ARG = 23007,  // GetLanguageList
  KX_COMPQUERY_MSG_PRODUCT_BROKER = 23008,     // the product's broker object cannot be opened
  KX_COMPQUERY_MSG_ITER_LANGUAGES = 23009,     // pipeline iteration failed (languages)
  KX_COMPQUERY_MSG_ITER_VOICES = 23010,        // ... (voices, speech databases, FindVoice)
  KX_COMPQUERY_MSG_ITER_DOCTYPES = 23011,      // ... (document types)
  KX_COMPQUERY_MSG_NULL_VOICE_ARG = 23013,     // GetVoiceList, GetNTSInfo, GetCLMInfo
  KX_COMPQUERY_MSG_NULL_DOCTYPE_ARG = 23014,   // GetDocTypeList
  KX_COMPQUERY_MSG_NULL_SPEECHDB_ARG = 23016,  // GetSpeechDBList
};

constexpr TAMR_U32 KX_COMPQUERY_CHECK = 348;  // handle check word

// The query object behind a handle {object, KX_COMPQUERY_CHECK}.
struct KxCompQuery {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  KxBrokerClass *brokerClass;  // of the resource's broker object; borrowed
  KxBroker *broker;            // own, opened on brokerClass
  TAMR_U32 u32RescanInterval;  // seconds; 0: never rescan
  TAMR_U32 u32LastRescan;      // platform time of the last rescan
  KxLock *lock;                // serialises the rescan
};

// Voice request: given to FindVoice, FindVoiceEx and GetPipelineName. Texts
// are NUL-terminated within their field; an empty field asks for nothing.
struct KxCompQueryRequest {
  char szLanguage[64];
  char szLanguageCode[8];
  char szLanguageIETF[64];
  char szVoice[32];
  char szGender[16];
  TAMR_U32 u32FrequencyHz;
  char szVoiceModel[32];
  char szVoiceOperatingPoint[32];
  char szReserved1[12];  // logged with the request, never matched or filled
  char szReserved2[12];
  char szDocType[16];
  char szOutputType[16];
  char szAge[12];
  char szLanguageGroup[8];
  char szVopVersion[12];
};

// Records of the lists. The language request of the lists and of the NTS
// and CLM calls is a language record with language and code filled.
struct KxCompQueryLanguage {
  char szLanguage[64];
  char szLanguageCode[8];
  char szVersion[12];
  TAMR_U16 u16LanguageId;
};

struct KxCompQueryVoice {
  char szVoice[32];
  char szLanguage[64];
  char szAge[12];
  char szGender[16];
  char szVersion[12];
};

struct KxCompQuerySpeechDB {
  char szLanguage[64];
  char szVoice[32];
  char szVopVersion[12];
  char szVoiceModel[32];
  char szVoiceOperatingPoint[32];
  TAMR_U16 u16FrequencyKHz;
};

struct KxCompQueryDocType {
  char szDocType[32];
  char szLanguage[64];
  char szReserved[12];
  char szVendor[64];
  char szLanguageVersion[12];
};

struct KxCompQueryProduct {
  char szProductName[64];
  char szBrokerName[32];
  char szVersion[16];
};

struct KxCompQueryClm {
  char szFileVersion[64];
  char szSourceVersion[2048];
  char szLanguageEntry[2048];
};

// Interface table: four empty slots (the component slots of reserved
// entries and class open and close, which the query does not offer), then
// the operations. Counts are in/out: in, the capacity of `records`; out,
// the number of records available.
struct ICompQuery {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  void (*pfReserved3)(void);
  void (*pfReserved4)(void);
  TAMR_ERROR (*pfObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
  TAMR_ERROR (*pfObjClose)(KX_HSAFE hObj);
  TAMR_ERROR (*pfObjReopen)(KX_HSAFE hObj);
  TAMR_ERROR (*pfGetProductList)(KX_HSAFE hObj, KxCompQueryProduct *record, TAMR_U16 *count);
  TAMR_ERROR (*pfGetLanguageList)
  (KX_HSAFE hObj, const char *product, KxCompQueryLanguage *records, TAMR_U16 *count);
  TAMR_ERROR (*pfGetVoiceList)
  (KX_HSAFE hObj, const char *product, const KxCompQueryLanguage *language, KxCompQueryVoice *records,
   TAMR_U16 *count);
  TAMR_ERROR (*pfGetDocTypeList)
  (KX_HSAFE hObj, const char *product, const char *language, KxCompQueryDocType *records, TAMR_U16 *count);
  TAMR_ERROR (*pfGetSpeechDBList)
  (KX_HSAFE hObj, const char *product, const KxCompQueryLanguage *language, const char *voice,
   KxCompQuerySpeechDB *records, TAMR_U16 *count);
  TAMR_ERROR (*pfFindVoice)(KX_HSAFE hObj, KxBroker *broker, KxParamc *paramc, KxCompQueryRequest *request);
  TAMR_ERROR (*pfGetPipelineName)(KX_HSAFE hObj, const KxCompQueryRequest *request, size_t size, char *name);
  TAMR_ERROR (*pfFindVoiceEx)(KX_HSAFE hObj, KxBroker *broker, KxParamc *paramc, KxCompQueryRequest *request);
  TAMR_ERROR (*pfGetNTSInfo)
  (KX_HSAFE hObj, const char *product, const KxCompQueryLanguage *language, char *text, size_t size);
  TAMR_ERROR (*pfGetCLMInfo)
  (KX_HSAFE hObj, const char *product, const KxCompQueryLanguage *language, KxCompQueryClm *info);
};

// Hands out ICompQuery for interface versions whose low byte is 0 or 1;
// others give KX_COMPQUERY_ERR_NOT_SUPPORTED and no table.
TAMR_ERROR tts_kx_compquery_GetInterface(TAMR_U32 version, const void **table);

// The class handle is not used. The resource record must hold a broker
// object; the query opens its own on that object's class.
TAMR_ERROR compquery_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR compquery_ObjClose(KX_HSAFE hObj);
TAMR_ERROR compquery_ObjReopen(KX_HSAFE hObj);

TAMR_ERROR tts_kx_compquery_GetProductList(KX_HSAFE hObj, KxCompQueryProduct *record, TAMR_U16 *count);
TAMR_ERROR tts_kx_compquery_GetLanguageList(KX_HSAFE hObj, const char *product, KxCompQueryLanguage *records,
                                            TAMR_U16 *count);
TAMR_ERROR tts_kx_compquery_GetVoiceList(KX_HSAFE hObj, const char *product,
                                         const KxCompQueryLanguage *language, KxCompQueryVoice *records,
                                         TAMR_U16 *count);
TAMR_ERROR tts_kx_compquery_GetDocTypeList(KX_HSAFE hObj, const char *product, const char *language,
                                           KxCompQueryDocType *records, TAMR_U16 *count);
// Records come ranked by the pipelines' PRIORITY, highest first.
TAMR_ERROR tts_kx_compquery_GetSpeechDBList(KX_HSAFE hObj, const char *product,
                                            const KxCompQueryLanguage *language, const char *voice,
                                            KxCompQuerySpeechDB *records, TAMR_U16 *count);

// Resolve `request` in place to the installed pipeline that fits it best,
// over `broker` and `paramc` (null: the resource record's). Nothing fits:
// KX_COMPQUERY_ERR_NO_VOICE; FindVoice then logs public message 23004,
// FindVoiceEx does not.
TAMR_ERROR tts_kx_compquery_FindVoice(KX_HSAFE hObj, KxBroker *broker, KxParamc *paramc,
                                      KxCompQueryRequest *request);
TAMR_ERROR tts_kx_compquery_FindVoiceEx(KX_HSAFE hObj, KxBroker *broker, KxParamc *paramc,
                                        KxCompQueryRequest *request);

// The pipeline name of a request, by the one naming rule below; the
// frequency is taken in kHz when it is above 1000 Hz.
TAMR_ERROR tts_kx_compquery_GetPipelineName(KX_HSAFE hObj, const KxCompQueryRequest *request, size_t size,
                                            char *name);

// The parts of a pipeline name. Null texts count as empty.
struct KxPipelineNameParts {
  const char *language;
  const char *voice;
  TAMR_U32 frequencyKHz;
  const char *voiceModel;
  const char *voiceOperatingPoint;
  const char *vopVersion;
  const char *docType;     // "phon2speech" for phoneme input
  const char *outputType;  // "pcm"
};

// The one naming rule of pipelines, shared by the public interface and the
// query: "pipeline/" language "/" voice "/" kHz; then, unless the voice
// model is empty or "FULL" in any letter case, "/" and the operating point
// (the voice model when the operating point is empty) and, unless the
// version is empty or "0.0.0", "/" and the version; then "/" document type
// "/" output type. A name that does not fit `size` bytes with its
// terminator gives KX_COMPQUERY_ERR_BUFFER_TOO_SMALL and an empty `name`.
TAMR_ERROR tts_kx_compquery_BuildPipelineName(const KxPipelineNameParts *parts, char *name, size_t size);

// IETF tags: equal in any letter case; or one has exactly two letters and
// the other begins with them followed by its end or '-'; "es-us" and
// "es-mx" count as equal. Returns 0 for a match, else 1.
int compquery_LangIETFCmp(const char *a, const char *b);

// The language information of phonetic input, from the entry "nts_" plus
// the language code in the "ntscfg" sub-dictionary of the system dictionary
// "sysdct"; cut to `size` bytes with its terminator. Not there: the
// not-found cause (KX_COMPQUERY_ERR_NOT_FOUND).
TAMR_ERROR tts_kx_compquery_GetNTSInfo(KX_HSAFE hObj, const char *product,
                                       const KxCompQueryLanguage *language, char *text, size_t size);
// File version, source version and language entry of the custom-lexicon
// configuration in the data "clm" (chunk file of form "CLMP").
TAMR_ERROR tts_kx_compquery_GetCLMInfo(KX_HSAFE hObj, const char *product,
                                       const KxCompQueryLanguage *language, KxCompQueryClm *info);

#endif
