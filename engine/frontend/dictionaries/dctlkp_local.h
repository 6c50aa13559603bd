// The service object of "FE_DCTLKP" and the helpers its source files share
// (dctlkp.cpp: lifecycle, lookups and queries; dctlkp_addon.cpp: step-wise
// access and add-on dictionaries; canon.cpp: canonical forms and tokens).
#ifndef KX_FRONTEND_DICTIONARIES_DCTLKP_LOCAL_H
#define KX_FRONTEND_DICTIONARIES_DCTLKP_LOCAL_H

#include <stdarg.h>

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/brkcalls.h"
#include "platform/rsrc.h"

namespace dctlkp_loc {

enum : TAMR_U32 { SLOT_MAIN = 0, SLOT_SYSTEM = 1, SLOT_LID = 2, SLOT_VOICE = 3, SLOT_COUNT = 4 };
// Owner of a cached sub-dictionary: a slot, or OWNER_ADDON + add-on number.
constexpr TAMR_U32 OWNER_ADDON = 16;

constexpr TAMR_U16 SELECTOR_FIRST = 0xFFFF;
constexpr TAMR_U32 NAME_SIZE = 256;       // composed broker strings, domain names
constexpr TAMR_U32 RESULT_BLOCK = 20;     // result pointers per block
constexpr TAMR_U16 NO_DOMAIN = 999;
constexpr TAMR_U32 TOKEN_MAX_CHARS = 128;

// Usage switch of the canonical maps.
enum : TAMR_U16 { USAGE_ALL = 0, USAGE_G2PDCT = 1, USAGE_NOCASECONV = 2 };

// A selected sub-dictionary. The name is the one asked for; together with
// the owner it identifies the entry (the decorated names of the cache are
// derived from both where they are compared).
struct CacheEntry {
  char *name;
  DctTables *tables;
  KxBrkData *hData;  // holds the header block; null for add-ons
  TAMR_U32 owner;
};

// Character sets of one tokenising domain (each null when absent).
struct Domain {
  char *name;
  char *alpha;
  char *digit;
  char *punct;
};

// A canonical map: whether "fecfg" has entries for it, and which first
// bytes start a mapped character.
struct CanonMap {
  bool present;
  uint8_t flags[256];
};

}  // namespace dctlkp_loc

struct DctLkpObject {
  RsrcRecord *rsrc;
  const iLingDB *pLingDB;  // of the registered "LINGDB" object
  bool haveLingDB;
  const KxDctLkpInet *pInet;  // of the registered "INET" object, or null
  KX_HSAFE hInet;
  bool haveInet;
  DctLkpSlot slots[dctlkp_loc::SLOT_COUNT];
  char szMainName[dctlkp_loc::NAME_SIZE];   // broker strings the dictionaries were opened under
  char szVoiceName[dctlkp_loc::NAME_SIZE];
  // Sub-dictionary cache; grows between opens only.
  dctlkp_loc::CacheEntry *cache;
  TAMR_U16 u16CacheCount;
  // Remembered trie node answers of every DctRom record's lookups; cleared
  // whenever a table record of the cache is freed.
  DctNodeMemo *pMemo;
  // Output buffer of every DctRom record: largest maximum output length + 1.
  char *pOutBuf;
  TAMR_U32 u32OutSize;
  // Results: pointers in blocks of 20 into one text area where the results
  // of a lookup stand one after another; the first 20 * blocks - 1 places
  // point at a string (an empty one, at offset 0, or one of an earlier
  // lookup when not in use), the last place is null. The area grows with
  // the text of the results, never with a sub-dictionary's maximum output
  // length; each place keeps the offset of its string.
  char **ppResults;
  TAMR_U32 *pResultOffsets;
  TAMR_U16 u16ResultBlocks;
  TAMR_U16 u16ResultBlocksAllocated;  // doubles, so that growing costs no more than what it holds
  char *pResultText;
  TAMR_U32 u32ResultTextSize;
  TAMR_U32 u32ResultTextUsed;
  // Results of add-on dictionaries collected during one add-on-aware lookup.
  char *pCollect;
  TAMR_U32 u32CollectSize;
  // Canonical forms and tokenising.
  char *pPunct;
  dctlkp_loc::Domain *pDomains;
  TAMR_U16 u16DomainCount;
  char szDomain[dctlkp_loc::NAME_SIZE];  // current canonical-map domain ("" forces a reload)
  bool domainSwitching;
  TAMR_U16 u16Usage;
  dctlkp_loc::CanonMap mainMap;
  dctlkp_loc::CanonMap g2pMap;
  // Add-on dictionaries in load order.
  DctLkpAddon **ppAddons;
  TAMR_U16 u16AddonCount;
  TAMR_U16 u16NextAddon;
  // GetDataBlock's one window.
  KxBrkData *hBlock;
  const void *pBlock;
};

// ---- shared helpers (dctlkp.cpp) ----

// The object of a service handle, or null.
DctLkpObject *dctlkp_loc_Object(KX_HSAFE hObj);
void dctlkp_loc_Trace(const DctLkpObject *o, TAMR_U32 level, const char *format, ...);
void dctlkp_loc_Public(const DctLkpObject *o, TAMR_U32 id, const char *format, ...);
KxHeap *dctlkp_loc_Heap(const DctLkpObject *o);
// A copy of `n` bytes of `s` with a NUL, or null.
char *dctlkp_loc_Dup(const DctLkpObject *o, const char *s, size_t n);
// The lookup behind LookupUtf; `addon` replaces the selector's dictionary.
TAMR_ERROR dctlkp_loc_Lookup(DctLkpObject *o, DctLkpAddon *addon, const char *name, const char *key, char ***results,
                             TAMR_U16 *selector, uint8_t *separator);
// A configuration read (`subDictionary` "fecfg" of the main dictionary, or
// of an add-on): *value is the first
// result cut at the separator (in the results array) or null when the key
// has no entry. With `all`, every entry is read but a value is given only
// when there is exactly one.
TAMR_ERROR dctlkp_loc_ConfigValue(DctLkpObject *o, DctLkpAddon *addon, const char *subDictionary, const char *key,
                                  bool all, const char **value, TAMR_U16 *count);
// Selects `name` in `rom` through the cache (see tts_kx_fe_GetDct).
// *absent when the dictionary lacks it; rom->pTables is null unless the
// result is 0 and the name was present.
TAMR_ERROR dctlkp_loc_Select(DctLkpObject *o, DctRom *rom, TAMR_U32 dirLen, const char *brokerName, TAMR_U32 owner,
                             const char *name, bool *absent);
// Removes the cached sub-dictionaries of one owner (an unloaded add-on).
void dctlkp_loc_DropCached(DctLkpObject *o, TAMR_U32 owner);
// Stores `n` bytes and a NUL as result i (below 20 * blocks - 1) behind
// the results stored before it; result 0 starts the text area afresh.
TAMR_ERROR dctlkp_loc_StoreResult(DctLkpObject *o, TAMR_U32 i, const char *text, TAMR_U32 n);
// The number of places for results: 20 * blocks - 1.
TAMR_U32 dctlkp_loc_ResultRoom(const DctLkpObject *o);
// Gives back what the lookups grew beyond the cached sub-dictionaries'
// needs: the result strings, the collection buffer, and the part of the
// output buffer that no cached sub-dictionary needs (after an add-on went).
void dctlkp_loc_TrimBuffers(DctLkpObject *o);
// The parameter's text ("" when it is set but empty), or null when it is
// missing (*code then holds a failure other than not-found, else 0).
const char *dctlkp_loc_Param(const DctLkpObject *o, const char *name, TAMR_ERROR *code);
// PartLookupUtf over `lookup` (LookupUtf or LookupAddonDct).
typedef TAMR_ERROR (*DctLkpLookupFn)(DctLkpObject *o, const char *name, const char *key, char ***results,
                                     TAMR_U16 *selector, uint8_t *separator);
TAMR_ERROR dctlkp_loc_PartLookup(DctLkpObject *o, DctLkpLookupFn lookup, const char *name, const char *key,
                                 char ***results, TAMR_U16 *selector, uint8_t *separator, uint8_t parts);
// LookupAddonDct on a checked object.
TAMR_ERROR dctlkp_loc_AddonLookup(DctLkpObject *o, const char *name, const char *key, char ***results,
                                  TAMR_U16 *selector, uint8_t *separator);

// ---- add-ons (dctlkp_addon.cpp) ----

TAMR_ERROR dctlkp_loc_EvaluateAddon(DctLkpObject *o, DctLkpAddon *addon);
void dctlkp_loc_UnloadAllAddons(DctLkpObject *o);
// Output buffer of every add-on record.
void dctlkp_loc_InstallAddonBuffers(DctLkpObject *o);

#endif
