// The dictionary-lookup service "FE_DCTLKP": one shared object per engine
// instance that opens a language's system dictionaries, keeps the
// sub-dictionaries it was asked for selected and cached, and answers
// lookups, configuration reads ("fecfg"), canonical-form conversions,
// tokenising, step-wise key walks and add-on dictionaries.
//
// Dictionaries of the service (slots, in this order):
//   main    "sysdct/<langcode>/<fecfg>", else "sysdct/<langcode>" (composed)
//   system  "sysdct"
//   lid     "lid"
//   voice   "voicedct" composed with the voice and its model, else without
// Dictionary selector (in/out u16 of the lookups; on return the number of
// results): 0 main, all entries; 0xFFFF main, first entry only; 1 system
// (the lid dictionary for "lidcfg" and names beginning with "mertfrq" or
// "merwfrq"), first entry only; 2 voice, first entry only; any other value
// main, all entries. A key's further entries are stored under the key
// followed by 0x17 and the decimal numbers 1, 2, 3, ...
#ifndef KX_FRONTEND_DICTIONARIES_DCTLKP_H
#define KX_FRONTEND_DICTIONARIES_DCTLKP_H

#include "frontend/dictionaries/sysdct.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "streams/marker.h"

extern const ModInfo tts_kx_FeDctLkpModule;  // "FE_DCTLKP", id 152

// Check word of the service handle and of add-on handles.
constexpr TAMR_U32 KX_DCTLKP_CHECK = 62335;

// Codes (module "FE_DCTLKP", the group of sysdct.h).
constexpr TAMR_ERROR KX_DCTLKP_ERR_FAILED = tts_kx_err_Make(KX_MOD_FE_DCTLKP, KX_DCT_GROUP, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_DCTLKP_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_MOD_FE_DCTLKP, KX_DCT_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_DCTLKP_ERR_INVALID_ARG = KX_DCT_ERR_INVALID_ARG;
constexpr TAMR_ERROR KX_DCTLKP_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_FE_DCTLKP, KX_DCT_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_DCTLKP_ERR_NO_MEMORY = KX_DCT_ERR_NO_MEMORY;
constexpr TAMR_ERROR KX_DCTLKP_ERR_NOT_FOUND = KX_DCT_ERR_NOT_FOUND;

// Public messages of the module.
enum : TAMR_U32 {
  KX_DCTLKP_MSG_NO_MEMORY = 41000,
  KX_DCTLKP_MSG_NULL_ARG = 41001,       // also a sub-dictionary whose maximum output length is 0
  KX_DCTLKP_MSG_TOKEN_WRITE = 41002,    // a token record field could not be written
  KX_DCTLKP_MSG_TOO_LONG = 41003,       // "domdef" or a domain character set of 256 bytes or more
  KX_DCTLKP_MSG_NO_DOMAIN_SET = 41004,  // a domain without any character set
  KX_DCTLKP_MSG_NO_SYSDCT = 41005,
  KX_DCTLKP_MSG_BAD_VERSION = 41006,
  KX_DCTLKP_MSG_NO_LID = 41007,
  KX_DCTLKP_MSG_BAD_ADDON = 41008,      // an "addoncfg" value longer than its field
};

// Separator of the fields in results of the add-on-aware lookups.
constexpr uint8_t KX_DCTLKP_ADDON_SEPARATOR = 0x0E;

// A dictionary of the service: directory length (0 = absent) and its file
// record. Handed out by fe_GetDct; it stays owned by the service.
struct DctLkpSlot {
  TAMR_U32 u32DirLen;
  DctRom rom;
};

// Caller-owned position of a step-wise walk; valid while u32Node != 0.
typedef DctLookupState DctLkpStatus;

// Caller-owned entry of a step-wise walk: the entry number (-1 none), the
// number of the further entry last asked for, and the status after the
// last step. Valid while s32Number >= 0.
struct DctLkpEntry {
  TAMR_S32 s32Number;
  TAMR_U16 u16Further;
  DctLkpStatus status;
};

// One loaded add-on dictionary (owned by the service). Its image and data
// handle are borrowed from the loader and released at unload.
struct DctLkpAddon {
  TAMR_U32 u32DirLen;
  DctRom rom;                 // over the image; the service's output buffer
  TAMR_U16 u16Number;         // never given twice by one service object
  char szLang[4];             // "addoncfg" values
  char szCfg[20];
  uint8_t u8CodeComp;
  uint8_t u8DataComp;
  char szG2pList[256];
  char szTnList[256];
  TAMR_S32 s32Enabled;
  KxBrkData *hData;           // or null
  void *pFetch;               // fetch of the "INET" object that delivered the image, or null
};

// The part of the "INET" object's interface table that the service calls:
// the release of a mapped fetch, after four empty slots and ten operations.
struct KxDctLkpInet {
  void (*pfSlots[14])(void);
  TAMR_ERROR (*pfInetFetchFree)(KX_HSAFE hInet, void *fetch);
};

// Every operation takes the service handle {object, KX_DCTLKP_CHECK} first
// (except the status and entry helpers and GetNextEntry); a wrong handle
// gives KX_DCTLKP_ERR_INVALID_HANDLE. Results arrays and their strings
// belong to the service and stay valid until its next lookup.
TAMR_ERROR tts_kx_fe_dctlkp_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_dctlkp_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_dctlkp_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_dctlkp_Tokenize(KX_HSAFE hObj, KX_HSAFE hLingDb, const MarkerT *markers, TAMR_U32 count);
// The raw data block `name` of the main dictionary (its u32 length is in the
// four bytes before it); valid until the next call, reopen or close.
TAMR_ERROR tts_kx_fe_dctlkp_GetDataBlock(KX_HSAFE hObj, const char *name, const void **data);
TAMR_ERROR tts_kx_fe_dctlkp_QueryDictExists(KX_HSAFE hObj, const char *name, TAMR_S32 *exists);
TAMR_ERROR tts_kx_fe_dctlkp_QueryLidDictExists(KX_HSAFE hObj, const char *name, TAMR_S32 useLid, TAMR_S32 *exists);
TAMR_ERROR tts_kx_fe_dctlkp_CheckVersion(KX_HSAFE hObj, TAMR_S32 *older, TAMR_S32 *found);
TAMR_ERROR tts_kx_fe_dctlkp_LookupUtf(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                                      TAMR_U16 *selector, uint8_t *separator);
TAMR_ERROR tts_kx_fe_dctlkp_ConvertToCanonicalTokenUtf(KX_HSAFE hObj, const char *domain, char *buffer,
                                                       TAMR_U32 size);
TAMR_ERROR tts_kx_fe_dctlkp_ConvertToCanonicalWordUtf(KX_HSAFE hObj, const char *domain, char *buffer,
                                                      TAMR_U32 size);
TAMR_ERROR tts_kx_fe_dctlkp_LookupMultiwordUtf(KX_HSAFE hObj, char *text, TAMR_U32 size, const char *name,
                                               const char *domain, char ***results, TAMR_U16 *count);
TAMR_S32 tts_kx_fe_dctlkp_IsPunctUtf(KX_HSAFE hObj, const char *character);
TAMR_ERROR tts_kx_fe_dctlkp_G2PConvertToCanonicalTokenUtf(KX_HSAFE hObj, const char *domain, char *buffer,
                                                          TAMR_U32 size);
TAMR_ERROR tts_kx_fe_dctlkp_G2PConvertToCanonicalWordUtf(KX_HSAFE hObj, const char *domain, char *buffer,
                                                         TAMR_U32 size);
TAMR_ERROR tts_kx_fe_dctlkp_PartLookupUtf(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                                          TAMR_U16 *selector, uint8_t *separator, uint8_t parts);
TAMR_ERROR tts_kx_fe_dctlkp_InitStatus(DctLkpStatus *status);
TAMR_S32 tts_kx_fe_dctlkp_IsValidStatus(const DctLkpStatus *status);
TAMR_ERROR tts_kx_fe_dctlkp_InitEntry(DctLkpEntry *entry);
TAMR_S32 tts_kx_fe_dctlkp_IsValidEntry(const DctLkpEntry *entry);
// Returns 10 (a plain value) when memory ran out inside the step.
TAMR_ERROR tts_kx_fe_dctlkp_DoLookupStep(KX_HSAFE hObj, DctLkpSlot *slot, DctLkpStatus *status, DctLkpEntry *entry,
                                         const char *bytes, TAMR_U16 count);
// *buffer holds at least the sub-dictionary's maximum output length.
TAMR_ERROR tts_kx_fe_dctlkp_GetEntryContents(KX_HSAFE hObj, DctLkpSlot *slot, const TAMR_S32 *number, char **buffer,
                                             TAMR_U16 *length, uint8_t *separator, uint8_t *found);
TAMR_ERROR tts_kx_fe_dctlkp_GetNextEntry(DctLkpSlot *slot, DctLkpEntry *entry);
// The slot of the dictionary chosen by the selector with `name` selected,
// or null. A slot whose sub-dictionary could not be selected has none
// (its steps find nothing).
DctLkpSlot *tts_kx_fe_GetDct(KX_HSAFE hObj, const char *name, TAMR_U16 *selector);
// On success *phAddon is {record, KX_DCTLKP_CHECK} and the service owns
// image handle and fetch; on failure the caller keeps them.
TAMR_ERROR tts_kx_fe_dctlkp_LoadAddonDct(KX_HSAFE hObj, const void *image, TAMR_U32 size, KxBrkData *hData,
                                         void *fetch, KX_HSAFE *phAddon);
TAMR_ERROR tts_kx_fe_dctlkp_LookupAddonDct(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                                           TAMR_U16 *selector, uint8_t *separator);
TAMR_ERROR tts_kx_fe_dctlkp_PartLookupAddonDct(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                                               TAMR_U16 *selector, uint8_t *separator, uint8_t parts);
// Unloading an add-on also gives back what the lookups grew: the results of
// earlier lookups do not outlive it.
TAMR_ERROR tts_kx_fe_dctlkp_UnLoadAddonDct(KX_HSAFE hObj, DctLkpAddon *addon);

// The operation table. The first seven slots are those of every pipeline
// component (two reserved, class open and close not offered, then the
// object slots); the service's own operations follow.
struct IFeDctLkp {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  void (*pfReserved3)(void);
  void (*pfReserved4)(void);
  TAMR_ERROR (*ObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
  TAMR_ERROR (*ObjClose)(KX_HSAFE hObj);
  TAMR_ERROR (*ObjReopen)(KX_HSAFE hObj);
  TAMR_ERROR (*Tokenize)(KX_HSAFE hObj, KX_HSAFE hLingDb, const MarkerT *markers, TAMR_U32 count);
  TAMR_ERROR (*GetDataBlock)(KX_HSAFE hObj, const char *name, const void **data);
  TAMR_ERROR (*QueryDictExists)(KX_HSAFE hObj, const char *name, TAMR_S32 *exists);
  TAMR_ERROR (*QueryLidDictExists)(KX_HSAFE hObj, const char *name, TAMR_S32 useLid, TAMR_S32 *exists);
  TAMR_ERROR (*CheckVersion)(KX_HSAFE hObj, TAMR_S32 *older, TAMR_S32 *found);
  TAMR_ERROR (*LookupUtf)(KX_HSAFE hObj, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                          uint8_t *separator);
  TAMR_ERROR (*ConvertToCanonicalTokenUtf)(KX_HSAFE hObj, const char *domain, char *buffer, TAMR_U32 size);
  TAMR_ERROR (*ConvertToCanonicalWordUtf)(KX_HSAFE hObj, const char *domain, char *buffer, TAMR_U32 size);
  TAMR_ERROR (*LookupMultiwordUtf)(KX_HSAFE hObj, char *text, TAMR_U32 size, const char *name, const char *domain,
                                   char ***results, TAMR_U16 *count);
  TAMR_S32 (*IsPunctUtf)(KX_HSAFE hObj, const char *character);
  TAMR_ERROR (*G2PConvertToCanonicalTokenUtf)(KX_HSAFE hObj, const char *domain, char *buffer, TAMR_U32 size);
  TAMR_ERROR (*G2PConvertToCanonicalWordUtf)(KX_HSAFE hObj, const char *domain, char *buffer, TAMR_U32 size);
  TAMR_ERROR (*PartLookupUtf)(KX_HSAFE hObj, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                              uint8_t *separator, uint8_t parts);
  TAMR_ERROR (*InitStatus)(DctLkpStatus *status);
  TAMR_S32 (*IsValidStatus)(const DctLkpStatus *status);
  TAMR_ERROR (*InitEntry)(DctLkpEntry *entry);
  TAMR_S32 (*IsValidEntry)(const DctLkpEntry *entry);
  TAMR_ERROR (*DoLookupStep)(KX_HSAFE hObj, DctLkpSlot *slot, DctLkpStatus *status, DctLkpEntry *entry,
                             const char *bytes, TAMR_U16 count);
  TAMR_ERROR (*GetEntryContents)(KX_HSAFE hObj, DctLkpSlot *slot, const TAMR_S32 *number, char **buffer,
                                 TAMR_U16 *length, uint8_t *separator, uint8_t *found);
  TAMR_ERROR (*GetNextEntry)(DctLkpSlot *slot, DctLkpEntry *entry);
  DctLkpSlot *(*fe_GetDct)(KX_HSAFE hObj, const char *name, TAMR_U16 *selector);
  TAMR_ERROR (*LoadAddonDct)(KX_HSAFE hObj, const void *image, TAMR_U32 size, KxBrkData *hData, void *fetch,
                             KX_HSAFE *phAddon);
  TAMR_ERROR (*LookupAddonDct)(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                               TAMR_U16 *selector, uint8_t *separator);
  TAMR_ERROR (*PartLookupAddonDct)(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                                   TAMR_U16 *selector, uint8_t *separator, uint8_t parts);
  TAMR_ERROR (*UnLoadAddonDct)(KX_HSAFE hObj, DctLkpAddon *addon);
};

// Stores the table for interface versions 0 and 1, else
// KX_DCTLKP_ERR_NOT_SUPPORTED and a null table.
TAMR_ERROR tts_kx_fe_dctlkp_GetInterface(TAMR_U32 version, const void **table);

#endif
