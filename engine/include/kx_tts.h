/* Public interface of the speech engine: basic types, handles, the function
 * tables an application hands over at initialisation, the records and
 * constants of every public call, and the kx_tts functions. Plain C (C99). */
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

/* Public handles. A handle is valid when its check word is the one of its
 * kind, its pointer is not null and the record it designates starts with the
 * record mark of its kind; the null handle is {NULL, 0}. Handles are passed
 * by value.
 *   KX_HSPEECH    engine class (kx_ttsInitialize)  check 0x68434c53, mark 0x73434c53
 *   KX_HINSTANCE  engine instance (kx_ttsOpen)     check 0x684f424a, mark 0x734f424a
 *   KX_HRESOURCE  resource (kx_ttsResourceLoad)    check word set by the engine */
typedef KX_HSAFE KX_HSPEECH;
typedef KX_HSAFE KX_HINSTANCE;
typedef KX_HSAFE KX_HRESOURCE;

#define KX_HSPEECH_CHECK 0x68434c53u
#define KX_HSPEECH_MARK 0x73434c53u
#define KX_HINSTANCE_CHECK 0x684f424au
#define KX_HINSTANCE_MARK 0x734f424au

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

/* Install record given to kx_ttsInitialize; fmtVersion must be
 * KX_INSTALL_FMT_VERSION (1312). */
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

#define KX_INSTALL_FMT_VERSION 1312

/* The 32-bit enumerated fields below are declared as fixed-width integers
 * with named constants: the field keeps 32 bits on every ABI, and values
 * outside the named set (extended mark kinds, an unknown parameter id given
 * by an application) stay well defined in C++ too. */

/* Parameter ids of KX_PARAM; "number" ids use usValue, "text" ids use
 * szStringValue. */
typedef TAMR_U32 KX_PARAMID;
enum {
  KX_PARAM_LANGUAGE = 1,               /* text */
  KX_PARAM_VOICE = 2,                  /* text */
  KX_PARAM_VOICE_OPERATING_POINT = 3,  /* text */
  KX_PARAM_FREQUENCY = 4,              /* number, kHz */
  KX_PARAM_EXTRAESCLANG = 5,           /* text */
  KX_PARAM_EXTRAESCTN = 6,             /* text */
  KX_PARAM_TYPE_OF_CHAR = 7,           /* number */
  KX_PARAM_VOLUME = 8,                 /* number */
  KX_PARAM_SPEECHRATE = 9,             /* number */
  KX_PARAM_PITCH = 10,                 /* number */
  KX_PARAM_WAITFACTOR = 11,            /* number */
  KX_PARAM_READMODE = 12,              /* number */
  KX_PARAM_TEXTMODE = 13,              /* number */
  KX_PARAM_MAX_INPUT_LENGTH = 14,      /* number */
  KX_PARAM_LIDSCOPE = 15,              /* number */
  KX_PARAM_LIDVOICESWITCH = 16,        /* number */
  KX_PARAM_LIDMODE = 17,               /* number */
  KX_PARAM_LIDLANGUAGES = 18,          /* text */
  KX_PARAM_MARKER_MODE = 19,           /* number */
  KX_PARAM_INITMODE = 20,              /* number */
  KX_PARAM_VOP_VERSION = 21            /* text */
};

#define KX_PARAM_STRING_SIZE 128

/* Value of one setting; which member is meant depends on the id. */
typedef union KX_PARAM_VALUE_U {
  TAMR_U16 usValue;
  char szStringValue[KX_PARAM_STRING_SIZE];
} KX_PARAM_VALUE;

/* One setting. Arrays of KX_PARAM are walked in steps of the whole record
 * (id and the 128-byte union), whatever member an entry uses. */
typedef struct KX_PARAM_S {
  KX_PARAMID eID;
  KX_PARAM_VALUE uValue;
} KX_PARAM;

typedef TAMR_U32 KX_TEXTFORMAT;
enum {
  KX_NORM_TEXT = 0,
  KX_SSML_TEXT = 1
};

/* Input of a synthesis. The bytes are in the character set the current
 * input type names and need no terminator. */
typedef struct KX_INTEXT_S {
  KX_TEXTFORMAT eTextFormat;
  size_t cntTextLength; /* bytes, without terminator */
  const void *szInText;
} KX_INTEXT;

/* Messages of the output callback (bit values). */
typedef TAMR_U32 KX_MSG;
enum {
  KX_MSG_BEGINPROCESS = 1,
  KX_MSG_ENDPROCESS = 2,
  KX_MSG_PROCESS = 4,
  KX_MSG_OUTBUFREQ = 8,
  KX_MSG_OUTBUFDONE = 16,
  KX_MSG_STOP = 32,
  KX_MSG_PAUSE = 64,
  KX_MSG_RESUME = 128,
  KX_MSG_TAIBEGIN = 256,
  KX_MSG_TAIEND = 512,
  KX_MSG_TAIBUFREQ = 1024,
  KX_MSG_TAIBUFDONE = 2048
};

/* lValue of the final KX_MSG_OUTBUFDONE of a synthesis. */
#define KX_OUTBUFDONE_FINAL 0xffff

typedef TAMR_U32 KX_AUDIOFORMAT;
enum {
  KX_16LINEAR = 0, /* the only format the engine delivers */
  KX_MU_LAW = 1,
  KX_A_LAW = 2
};

/* Kinds of marks. Under the marker mode that delivers every marker, further
 * values appear: 1024 (pause), 2048 (wait factor) and multiples of 65536
 * (one per further marker type). */
typedef TAMR_U32 KX_MARKTYPE;
enum {
  KX_MRK_TEXTUNIT = 1,
  KX_MRK_WORD = 2,
  KX_MRK_PHONEME = 4,
  KX_MRK_BOOKMARK = 8,
  KX_MRK_PROMPT = 16
};

/* One mark (64 bytes on LP64). Positions in the input are bytes of the
 * application's text; positions in the output are samples of this synthesis. */
typedef struct KX_MARKINFO_S {
  TAMR_U32 ulMrkInfo; /* always 0 */
  KX_MARKTYPE eMrkType;
  size_t cntSrcPos;
  size_t cntSrcTextLen;
  size_t cntDestPos;
  size_t cntDestLen;
  TAMR_U16 usPhoneme;     /* phoneme mark: one-byte phoneme symbol, else 0 */
  TAMR_U32 ulMrkId;       /* bookmark mark: bookmark id, else 0 */
  TAMR_U32 ulParam;       /* extended mark: numeric argument, else 0 */
  const char *szPromptID; /* prompt id or text argument; engine memory valid
                             until the callback returns */
} KX_MARKINFO;

/* One output buffer. At a KX_MSG_OUTBUFREQ the application fills in its
 * buffers and their capacities in BYTES (cntMrkListLen included); at a
 * KX_MSG_OUTBUFDONE the engine gives the PCM bytes filled and the NUMBER of
 * marks written. */
typedef struct KX_OUTDATA_S {
  KX_AUDIOFORMAT eAudioFormat;
  size_t cntPcmBufLen;
  void *pOutPcmBuf; /* 16-bit samples, host byte order */
  size_t cntMrkListLen;
  KX_MARKINFO *pMrkList;
} KX_OUTDATA;

/* Message handed to the output callback; pParam is a KX_OUTDATA for the
 * output buffer messages, a KX_TAOUTDATA for the text-analysis buffer
 * messages, else NULL. */
typedef struct KX_CALLBACKMSG_S {
  KX_MSG eMessage;
  TAMR_S32 lValue;
  void *pParam;
} KX_CALLBACKMSG;

/* The application's output callback. 0 is success; any other value is a
 * failure whose low 13 bits are the cause. */
typedef TAMR_ERROR KX_CBOUTNOTIFY(KX_HINSTANCE hInstance, void *pUserData, KX_CALLBACKMSG *pMsg);

/* Output device given to kx_ttsSetOutDevice; the engine keeps both values
 * until the next call or the instance's close. */
typedef struct KX_OUTDEVINFO_S {
  void *pUserData; /* handed back unchanged to every callback */
  KX_CBOUTNOTIFY *pfOutNotify;
} KX_OUTDEVINFO;

/* Records of the query, version and lip-sync functions. Every text field
 * holds a NUL-terminated string of at most its size - 1 bytes. */
typedef struct KX_LANGUAGE_S {
  char szLanguage[128];
  char szLanguageCode[4]; /* three-letter code */
  char szVersion[128];
} KX_LANGUAGE;

typedef struct KX_VOICEINFO_S {
  char szVersion[128];
  char szLanguage[128];
  char szVoiceName[128];
  char szAge[128];
  char szGender[128];
} KX_VOICEINFO;

typedef struct KX_SPEECHDBINFO_S {
  char szVersion[128]; /* operating-point version */
  char szLanguage[128];
  char szVoiceName[128];
  char szVoiceOperatingPoint[128];
  TAMR_U16 u16Freq; /* sample rate in kHz */
} KX_SPEECHDBINFO;

typedef struct KX_CLMINFO_S {
  char szFileVersion[128];
  char szSourceVersion[1024];
  char szLanguageEntry[1024];
} KX_CLMINFO;

typedef struct KX_PRODUCT_VERSION_S {
  unsigned char major;
  unsigned char minor;
  unsigned char maint;
} KX_PRODUCT_VERSION;

#define KX_PRODUCTINFO_EXTRA_SIZE 64

typedef struct KX_ADDITIONAL_PRODUCTINFO_S {
  TAMR_U16 buildYear;
  unsigned char buildMonth;
  unsigned char buildDay;
  char szExtra[KX_PRODUCTINFO_EXTRA_SIZE]; /* the engine writes the empty string */
} KX_ADDITIONAL_PRODUCTINFO;

typedef struct KX_LIPSYNC_S {
  TAMR_U16 mouth[8];  /* mouth position */
  char szPhoneme[8];  /* the W&Z+ symbol */
} KX_LIPSYNC;

typedef struct KX_FILELOG_S {
  const char *szFileName; /* NULL or empty: "." */
  TAMR_S32 maxSize;
  TAMR_S32 filterLevel; /* 0: file log off */
  const char *szModules; /* module list, e.g. "HEAP;log, 160" or "all" */
} KX_FILELOG;

/* Text-analysis records. */
typedef struct KX_TAINFO_S {
  TAMR_U32 eType; /* 1 text unit, 2 bookmark */
  size_t cntPos;  /* byte position in the text the application submitted */
  void *pState;   /* engine-owned state node, valid until the next text
                     analysis or the instance's close */
  char szLanguage[16]; /* three-letter code of the language in force */
} KX_TAINFO;

/* pParam of KX_MSG_TAIBUFREQ and KX_MSG_TAIBUFDONE. At a request the engine
 * gives both sizes and the application puts in buffers of those sizes; at
 * the hand-back they hold the analysed text and its entries. */
typedef struct KX_TAOUTDATA_S {
  size_t cntTextLen;   /* bytes of analysed text */
  char *pText;         /* the application's text buffer */
  size_t cntTaInfoLen; /* number of entries */
  KX_TAINFO *pTaInfo;  /* the application's entry buffer */
} KX_TAOUTDATA;

/* The resource record of an instance (engine services), for kx_ttsGetRsrc. */
struct RsrcRecord;

/* Public functions. Each returns 0 or a public result code: 0x80000000 plus
 * a cause in bits 0 to 12 (0x80000807: the synthesis was stopped,
 * 0x80000880: no output callback set). */

/* The engine is built with hidden symbols; these functions alone are the
 * interface of the library libkxtts. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Engine class and instances. */
TAMR_ERROR kx_ttsInitialize(const KX_INSTALL *pInstall, KX_HSPEECH *phSpeech);
TAMR_ERROR kx_ttsUnInitialize(KX_HSPEECH hSpeech);
TAMR_ERROR kx_ttsOpen(KX_HSPEECH hSpeech, void *hHeap, void *hLog, KX_HINSTANCE *phInstance);
TAMR_ERROR kx_ttsClose(KX_HINSTANCE hInstance);
TAMR_ERROR kx_ttsSetOutDevice(KX_HINSTANCE hInstance, const KX_OUTDEVINFO *pOutDevInfo);
TAMR_ERROR kx_ttsGetRsrc(KX_HINSTANCE hInstance, struct RsrcRecord **ppRsrc);

/* Parameters. */
TAMR_ERROR kx_ttsSetParamList(KX_HINSTANCE hInstance, const KX_PARAM *pParams, TAMR_U16 count);
TAMR_ERROR kx_ttsGetParamList(KX_HINSTANCE hInstance, KX_PARAM *pParams, TAMR_U16 count);

/* Synthesis. */
TAMR_ERROR kx_ttsProcessText2Speech(KX_HINSTANCE hInstance, const KX_INTEXT *pInText);
TAMR_ERROR kx_ttsProcessPhon2Speech(KX_HINSTANCE hInstance, const KX_INTEXT *pInText);
TAMR_ERROR kx_ttsAnalyzeText(KX_HINSTANCE hInstance, const KX_INTEXT *pInText);
TAMR_ERROR kx_ttsProcessText2SpeechStartingAt(KX_HINSTANCE hInstance, const KX_INTEXT *pInText,
                                              const KX_TAINFO *pTaInfo, size_t index);
TAMR_ERROR kx_ttsProcessText2SpeechCooperatively(KX_HINSTANCE hInstance, const KX_INTEXT *pInText,
                                                 TAMR_U32 *pStatus, KX_OUTDATA *pOutData);
TAMR_ERROR kx_ttsStop(KX_HINSTANCE hInstance);
TAMR_ERROR kx_ttsPause(KX_HINSTANCE hInstance);
TAMR_ERROR kx_ttsResume(KX_HINSTANCE hInstance);

/* Lists and information. A list call with a NULL array or a count of 0
 * only counts; the count always comes back as the number available. */
TAMR_ERROR kx_ttsGetLanguageList(KX_HSPEECH hSpeech, KX_LANGUAGE *pLanguages, TAMR_U16 *pCount);
TAMR_ERROR kx_ttsGetVoiceList(KX_HSPEECH hSpeech, const char *szLanguage, KX_VOICEINFO *pVoices,
                              TAMR_U16 *pCount);
TAMR_ERROR kx_ttsGetSpeechDBList(KX_HSPEECH hSpeech, const char *szLanguage, const char *szVoice,
                                 KX_SPEECHDBINFO *pSpeechDBs, TAMR_U16 *pCount);
TAMR_ERROR kx_ttsGetNtsInfo(KX_HSPEECH hSpeech, const char *szLanguage, char szNtsInfo[128]);
TAMR_ERROR kx_ttsGetClmInfo(KX_HSPEECH hSpeech, const char *szLanguage, KX_CLMINFO *pClmInfo);
TAMR_ERROR kx_ttsGetProductVersion(KX_PRODUCT_VERSION *pVersion);
TAMR_ERROR kx_ttsGetAdditionalProductInfo(KX_ADDITIONAL_PRODUCTINFO *pInfo);

/* Resources and logs. */
TAMR_ERROR kx_ttsResourceLoad(KX_HINSTANCE hInstance, const char *szContentType, size_t size, const void *pData,
                              KX_HRESOURCE *phResource);
TAMR_ERROR kx_ttsResourceUnload(KX_HINSTANCE hInstance, KX_HRESOURCE hResource);
TAMR_ERROR kx_ttsSetTsoLog(KX_HINSTANCE hInstance, const char *szFileName, const char *szDirectory);
TAMR_ERROR kx_ttsSetFileLog(KX_HSPEECH hSpeech, const KX_FILELOG *pFileLog);

/* Lip sync. */
TAMR_ERROR kx_ttsGetLipSyncInfo(KX_HINSTANCE hInstance, TAMR_U16 phoneme, KX_LIPSYNC *pLipSync);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* KX_TTS_H */
