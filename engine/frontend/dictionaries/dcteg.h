// The user-dictionary engine "DCTEG": one shared object per engine instance
// that holds the user dictionaries of every form (editable archives,
// compiled dictionaries, application objects behind ITransLookUp), keeps
// them in a priority list, and answers word lookups and multi-word length
// queries filtered by language.
#ifndef KX_FRONTEND_DICTIONARIES_DCTEG_H
#define KX_FRONTEND_DICTIONARIES_DCTEG_H

#include <stdint.h>

#include "frontend/dictionaries/cdct_object.h"
#include "frontend/dictionaries/dictionary.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"
#include "platform/log.h"

struct zmitmap;

extern const ModInfo tts_kx_DctEgModule;  // "DCTEG", "5.0", id 80

constexpr TAMR_U16 KX_MOD_DCTEG = 80;
constexpr TAMR_U32 KX_DCTEG_GROUP = 1;

// Check words of the object handle and of the dictionary handles.
constexpr TAMR_U32 KX_DCTEG_CHECK = 752;
constexpr TAMR_U32 KX_DCTEG_DCT_CHECK = 753;

constexpr TAMR_ERROR KX_DCTEG_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x85002001
constexpr TAMR_ERROR KX_DCTEG_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, KX_ERR_INVALID_ARG);  // 0x85002007
constexpr TAMR_ERROR KX_DCTEG_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, KX_ERR_INVALID_HANDLE);  // 0x85002008
constexpr TAMR_ERROR KX_DCTEG_ERR_BUFFER_TOO_SMALL =
    tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, KX_ERR_BUFFER_TOO_SMALL);  // 0x85002009
constexpr TAMR_ERROR KX_DCTEG_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, KX_ERR_NO_MEMORY);  // 0x8500200a
constexpr TAMR_ERROR KX_DCTEG_ERR_DUPLICATE_NAME =
    tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, KX_ERR_ALREADY_INITIALISED);  // 0x85002013
constexpr TAMR_ERROR KX_DCTEG_ERR_NOT_FOUND =
    tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, KX_ERR_NOT_FOUND);  // 0x85002014
constexpr TAMR_ERROR KX_DCTEG_ERR_NOT_READ_TO_END =
    tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, KX_ERR_INCOMPATIBLE);  // 0x85002019
constexpr TAMR_ERROR KX_DCTEG_ERR_ALREADY_DISABLED = tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, 0x40d);
constexpr TAMR_ERROR KX_DCTEG_ERR_CONTENT_TYPE = tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, 0x416);
constexpr TAMR_ERROR KX_DCTEG_ERR_DUPLICATE_URI = tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, 0x418);
constexpr TAMR_ERROR KX_DCTEG_ERR_PRIORITY_TAKEN = tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, 0x419);
constexpr TAMR_ERROR KX_DCTEG_ERR_ALREADY_ENABLED = tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, 0x41a);
constexpr TAMR_ERROR KX_DCTEG_ERR_NO_CONTENT_TYPE = tts_kx_err_Make(KX_MOD_DCTEG, KX_DCTEG_GROUP, 0x1d22);
static_assert(KX_DCTEG_ERR_NO_CONTENT_TYPE == 0x85003d22u && KX_DCTEG_ERR_ALREADY_ENABLED == 0x8500241au);

// An object-model failure code (1 to 10) of a dictionary object as a result.
constexpr TAMR_ERROR tts_kx_dcteg_OocError(int code) {
  return ((TAMR_U32)code + 0x1EA0u) | 0x85002000u;
}

// Public messages of the module.
enum : TAMR_U32 {
  KX_DCTEG_MSG_NO_MEMORY = 4400,
  KX_DCTEG_MSG_LOAD_CONTENT_TYPE = 4403,
  KX_DCTEG_MSG_UNLOAD_CONTENT_TYPE = 4404,
  KX_DCTEG_MSG_UNLOAD_NO_CONTENT_TYPE = 4405,
  KX_DCTEG_MSG_NO_DATA = 4408,
  KX_DCTEG_MSG_NOT_LISTED = 4410,
  KX_DCTEG_MSG_ENABLE = 4411,
  KX_DCTEG_MSG_DISABLE = 4412,
  KX_DCTEG_MSG_LOOKUP_CONTENT_TYPE = 4413,
  KX_DCTEG_MSG_FETCH_NO_TYPE = 4415,
  KX_DCTEG_MSG_LIST_ADD = 4418,
  KX_DCTEG_MSG_NO_INET = 4474,
  KX_DCTEG_MSG_TRANSCRIPTION_TYPE = 4476,
  KX_DCTEG_MSG_ALLOCATOR = 4477,
  KX_DCTEG_MSG_EDCT_BUILD = 4478,
  KX_DCTEG_MSG_EDCT_NOT_READ = 4479,
  KX_DCTEG_MSG_EDCT_NO_LOOKUP = 4480,
  KX_DCTEG_MSG_CDCT_BUILD = 4481,
  KX_DCTEG_MSG_CDCT_NO_LOOKUP = 4482,
};

// Trace-tuning record ids: the entries of a loaded editable dictionary,
// an unload, and the lookups of trace selectors 1 and 2.
enum : TAMR_U32 {
  KX_DCTEG_TRACE_ENTRIES = 102,
  KX_DCTEG_TRACE_UNLOAD = 103,
  KX_DCTEG_TRACE_LOOKUP_1 = 108,
  KX_DCTEG_TRACE_LOOKUP_2 = 111,
};

// Content types of the three forms (matched as substrings of a request's
// type) and of fetched data of unknown form. A record points at these very
// texts, so that its form is known by address.
inline constexpr char KX_DCTEG_TYPE_EDCT[] = "application/edct-bin-dictionary";
inline constexpr char KX_DCTEG_TYPE_CDCT[] = "application/cdct-bin-dictionary";
inline constexpr char KX_DCTEG_TYPE_POINTER[] = "application/x-parlovane-userdct-pointer";
inline constexpr char KX_DCTEG_TYPE_OCTETS[] = "application/octet-stream";
inline constexpr char KX_DCTEG_MODE_OVERWRITE[] = "mode=langoverwriting";
inline constexpr char KX_DCTEG_MODE_STANDARD[] = "mode=standard";

// Separator of phonetic transcriptions in a lookup's output.
constexpr char KX_DCTEG_TRANSCRIPTION_SEPARATOR = 0x12;

// The priority of a list node without one (sorts after every number).
constexpr TAMR_U32 KX_DCTEG_NO_PRIORITY = 0xFFFFFFFFu;

struct EDCTObj;

// One loaded dictionary. Name and URI are owned copies; the content type
// and the mode point at the constant texts above. `data` is borrowed (the
// request's bytes, the fetch's bytes, or for the pointer form the
// application's interface reference) and is cleared once a dictionary
// object has read its archive.
struct UDctRecord {
  KxHeap *heap;
  char *name;
  const char *contentType;
  const char *mode;
  TAMR_U32 enabled;
  const void *data;
  char *uri;
  TAMR_U32 dataSize;
  TAMR_U32 readPosition;
  Dictionary *editable;
  CDSObject *compiled;
  zmitmap *multiWordIndex;
  KxTransLookUpRef lookup;
};

// A load request, filled by the caller. Every string may be null.
struct UDctLoadRequest {
  const char *uri;          // fetched through "INET" when set
  const char *name;         // duplicate check and trace output
  const void *data;         // in-memory dictionary (without URI)
  TAMR_U32 size;
  const char *contentType;  // may carry ";mode=langoverwriting"
  KX_HSAFE fetchProperties;  // handed to the fetch unchanged
};

// The priority list: nodes in consulting order.
struct DctListNode {
  TAMR_U32 priority;
  UDctRecord *record;
  DctListNode *next;
};
struct DctList {
  KxHeap *heap;
  DctListNode *head;
  DctListNode *tail;
};

TAMR_ERROR tts_kx_dctlist_ObjOpen(DctList *list, KxHeap *heap);
// A node without priority: the new head while the head has none, else
// appended at the tail.
TAMR_ERROR tts_kx_dctlist_Add(DctList *list, UDctRecord *record);
TAMR_ERROR tts_kx_dctlist_Remove(DctList *list, UDctRecord *record);
// Moves the record's node behind the last other node of priority <= p;
// KX_DCTEG_NO_PRIORITY sends it to the tail. A number another node holds is
// refused with KX_DCTEG_ERR_PRIORITY_TAKEN.
TAMR_ERROR tts_kx_dctlist_Move(DctList *list, UDctRecord *record, TAMR_U32 priority);
// The record after *cursor (a null cursor starts at the head), or null.
UDctRecord *tts_kx_dctlist_GetNext(const DctList *list, DctListNode **cursor);
// The record's node, or null.
DctListNode *tts_kx_dctlist_Find(const DctList *list, const UDctRecord *record);
// Removes every node; the records stay.
TAMR_ERROR tts_kx_dctlist_ObjClose(DctList *list);

// The application's last resort: (user data, key, in capacity / out length,
// output) -> result of the lookup.
typedef TAMR_ERROR (*KxDctegExternalFn)(uint64_t userData, const char *key, TAMR_U16 *length, char *output);

// The table: four empty slots, object open and close, an empty reopen
// slot, then the engine's operations. A lookup's `language` is the
// caller's pointer to the word's language (may point at null); on a hit it
// becomes null when the dictionary's language is the word's, else it points
// at the dictionary's language, which the dictionary owns while it is
// loaded. The caller's text is never written.
struct IDcteg {
  void (*pfReserved[4])(void);
  TAMR_ERROR (*ObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phDcteg);
  TAMR_ERROR (*ObjClose)(KX_HSAFE hDcteg);
  void (*pfNoReopen)(void);
  TAMR_ERROR (*LoadDictionary)(KX_HSAFE hDcteg, const UDctLoadRequest *request, KX_HSAFE *phDct);
  TAMR_ERROR (*UnloadDictionary)(KX_HSAFE hDcteg, KX_HSAFE hDct);
  TAMR_ERROR (*SetExternalCallback)(KX_HSAFE hDcteg, KxDctegExternalFn callback, uint64_t userData);
  TAMR_U32 (*IsDictActive)(KX_HSAFE hDcteg);
  TAMR_ERROR (*EnableDictionary)(KX_HSAFE hDcteg, KX_HSAFE hDct, TAMR_U32 priority);
  TAMR_ERROR (*DisableDictionary)(KX_HSAFE hDcteg, KX_HSAFE hDct);
  TAMR_ERROR (*DisableAllDictionaries)(KX_HSAFE hDcteg);
  // *length: in the output's capacity, out the bytes before the NUL.
  // `uri` may be null; trace selector 1 or 2 traces, 0 does not.
  TAMR_ERROR (*Lookup_Utf8)(KX_HSAFE hDcteg, const char *key, TAMR_U16 *length, char *output, TAMR_U32 *type,
                            const char **language, const char **uri, TAMR_S32 trace);
  // `word` in lower case; *length: in the capacity, out the bytes written;
  // *maximum is raised to the largest word count found, never lowered.
  TAMR_ERROR (*LookupMultiWordLengths)(KX_HSAFE hDcteg, const char *word, TAMR_U16 *length, char *buffer,
                                       TAMR_U16 *maximum);
};
static_assert(sizeof(IDcteg) == 16 * sizeof(void (*)(void)), "sixteen slots");

// Versions 0 to 2 (low byte) give the table.
TAMR_ERROR tts_kx_dcteg_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_dcteg_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phDcteg);
TAMR_ERROR tts_kx_dcteg_ObjClose(KX_HSAFE hDcteg);
TAMR_ERROR tts_kx_dcteg_LoadDictionary(KX_HSAFE hDcteg, const UDctLoadRequest *request, KX_HSAFE *phDct);
TAMR_ERROR tts_kx_dcteg_UnloadDictionary(KX_HSAFE hDcteg, KX_HSAFE hDct);
TAMR_ERROR tts_kx_dcteg_SetExternalCallback(KX_HSAFE hDcteg, KxDctegExternalFn callback, uint64_t userData);
TAMR_U32 tts_kx_dcteg_IsDictActive(KX_HSAFE hDcteg);
TAMR_ERROR tts_kx_dcteg_EnableDictionary(KX_HSAFE hDcteg, KX_HSAFE hDct, TAMR_U32 priority);
TAMR_ERROR tts_kx_dcteg_DisableDictionary(KX_HSAFE hDcteg, KX_HSAFE hDct);
TAMR_ERROR tts_kx_dcteg_DisableAllDictionaries(KX_HSAFE hDcteg);
TAMR_ERROR tts_kx_dcteg_Lookup_Utf8(KX_HSAFE hDcteg, const char *key, TAMR_U16 *length, char *output,
                                    TAMR_U32 *type, const char **language, const char **uri, TAMR_S32 trace);
TAMR_ERROR tts_kx_dcteg_LookupMultiWordLengths(KX_HSAFE hDcteg, const char *word, TAMR_U16 *length, char *buffer,
                                               TAMR_U16 *maximum);

#endif
