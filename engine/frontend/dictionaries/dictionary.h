// The editable user dictionary as an object: Dictionary wraps one edct
// store and offers transcription lookup, information and key listing,
// editing, merging, archiving to block streams and its transcription spec
// through the object model's interfaces.
#ifndef KX_FRONTEND_DICTIONARIES_DICTIONARY_H
#define KX_FRONTEND_DICTIONARIES_DICTIONARY_H

#include <stdint.h>

#include "frontend/dictionaries/edct.h"
#include "frontend/dictionaries/transtok.h"
#include "platform/binblock.h"
#include "platform/binblock_writer.h"
#include "platform/ooc.h"

// Identifiers for QueryInterface.
constexpr TAMR_U32 KX_IID_ARCHIVE = 0x26F785CC;
constexpr TAMR_U32 KX_IID_TRANS_LOOKUP = 0x18B54089;
constexpr TAMR_U32 KX_IID_DCT_INFO = 0x18B53E23;
constexpr TAMR_U32 KX_IID_DCT_EDIT = 0x13E96E46;
constexpr TAMR_U32 KX_IID_MERGE = 0x1F267872;
constexpr TAMR_U32 KX_IID_GET_DICTIONARY = 0x13E95E8D;
constexpr TAMR_U32 KX_IID_TRANSCRIPTION_SPEC = 0x482D5BA8;

// Information record of FetchInfo (one allocation; language points into it).
struct DctInfo {
  const char *language;
  uint64_t wordCount;
  uint64_t entryCount;
};

// Interface blocks; every operation takes the object (KX_OOC_SELF).
struct IArchive {
  int (*Archive)(void *obj, BinBlockStreamWriter *writer);
  int (*IsReadyToArchive)(void *obj);
  uint64_t offset;
};

// The lookup interface the user-dictionary engine uses. A fetched list is
// given back with ReturnTranscriptions; a borrowed spec stays the object's.
struct ITransLookUp {
  int (*FetchTranscriptions)(void *obj, const char *key, TranscriptionItem **list, uint64_t *count);
  int (*ReturnTranscriptions)(void *obj, TranscriptionItem *list);
  int (*BorrowTranscriptionSpec)(void *obj, const TranscriptionSpec **spec);
  const IPelixObject **(*CastToIPelixObject)(void *obj);
  int (*DecRefCount)(void *obj);
  int (*IncRefCount)(void *obj);
  uint64_t offset;
};

struct IDctInfo {
  int (*FetchInfo)(void *obj, DctInfo **info);
  int (*ReturnInfo)(void *obj, DctInfo *info);
  // An array of key pointers followed by the keys, in one allocation.
  int (*FetchKeys)(void *obj, const char ***keys, uint64_t *count);
  int (*ReturnKeys)(void *obj, const char **keys);
  uint64_t offset;
};

struct IDctEdit {
  int (*AddWord)(void *obj, const char *word, const TranscriptionItem *item, const TranscriptionSpec *entrySpec);
  int (*RemoveWord)(void *obj, const char *word);
  uint64_t offset;
};

struct IMerge {
  // `flag` is set to 0.
  int (*Merge)(void *obj, const BinBlockStreamCallbacks *callbacks, void *handle, const BinBlockStreamParams *params,
               int *flag);
  int (*IsReadyForMerge)(void *obj);
  uint64_t offset;
};

struct IGetDictionary {
  void *(*GetDictionary)(void *obj);
  uint64_t offset;
};

struct ITranscriptionSpec {
  int (*FetchTranscriptionSpec)(void *obj, const TranscriptionSpec **spec);
  int (*ReturnTranscriptionSpec)(void *obj, const TranscriptionSpec *spec);
  uint64_t offset;
};

typedef const ITransLookUp **KxTransLookUpRef;

struct Dictionary {
  PelixObject pelix;
  const IArchive *archiveInterface;
  const ITransLookUp *lookupInterface;
  const IDctInfo *infoInterface;
  const IDctEdit *editInterface;
  const IMerge *mergeInterface;
  const IGetDictionary *accessInterface;
  const ITranscriptionSpec *specInterface;
  OOCAllocator *allocator;
  EdctDct *store;
  void *archiveBuffer;  // owned; a read-only store points into it
  TAMR_U32 archiveSize;
  TranscriptionSpec *spec;  // its strings are owned copies
  TAMR_U32 readOnly;
  TranscriptionTokenizer *tokenizer;
  EntryData *lastEntries;  // held during one FetchTranscriptions
  TAMR_U32 lastCount;
};

struct DictionaryClass {
  PelixObjectClass pelix;
  IArchive archive;
  ITransLookUp lookup;
  IDctInfo info;
  IDctEdit edit;
  IMerge merge;
  IGetDictionary access;
  ITranscriptionSpec spec;
  int (*ArchiveEx)(void *obj, BinBlockStreamWriter *writer, TAMR_U32 scramble);
};

extern const DictionaryClass tts_kx___Dictionary;
const OOCClass *tts_kx_GetDictionaryClass(void);

// Construction. `spec` (may be null) describes a dictionary built without
// an archive. Read-only needs an archive. A failed in-place constructor
// leaves nothing to release; the PNEW forms free the object as well.
int tts_kx_Dictionary_Con(Dictionary *obj, OOCAllocator *alloc, const TranscriptionSpec *spec,
                          const BinBlockStreamCallbacks *callbacks, void *handle, const BinBlockStreamParams *params,
                          TAMR_U32 readOnly);
int tts_kx_PNEW_Dictionary_Con(OOCAllocator *alloc, const TranscriptionSpec *spec,
                               const BinBlockStreamCallbacks *callbacks, void *handle,
                               const BinBlockStreamParams *params, TAMR_U32 readOnly, Dictionary **out);
int tts_kx_Dictionary_ConFromStreamReader(Dictionary *obj, OOCAllocator *alloc, const TranscriptionSpec *spec,
                                          KxBbsReaderRef reader, TAMR_U32 readOnly);
int tts_kx_PNEW_Dictionary_ConFromStreamReader(OOCAllocator *alloc, const TranscriptionSpec *spec,
                                               KxBbsReaderRef reader, TAMR_U32 readOnly, Dictionary **out);
// `buffer` (size bytes from `alloc`, or null) passes to the dictionary,
// which frees it, also when construction fails. A scrambled archive is
// descrambled in place.
int tts_kx_Dictionary_ConFromBuffer(Dictionary *obj, OOCAllocator *alloc, const TranscriptionSpec *spec, void *buffer,
                                    TAMR_U32 size, TAMR_U32 readOnly);
int tts_kx_PNEW_Dictionary_ConFromBuffer(OOCAllocator *alloc, const TranscriptionSpec *spec, void *buffer,
                                         TAMR_U32 size, TAMR_U32 readOnly, Dictionary **out);
int tts_kx_Dictionary_Des(void *obj);
int tts_kx_Dictionary_IsBufferTypeSupported(TAMR_U32 type);
int tts_kx_Dictionary_UpdateEdctOnDictionary(Dictionary *obj);

int tts_kx_Dictionary_QueryInterface(void *obj, TAMR_U32 interfaceId, void **reference);
int tts_kx_Dictionary_ArchiveEx(void *obj, BinBlockStreamWriter *writer, TAMR_U32 scramble);

// Interface operations (called through the blocks; exposed for tests).
int tts_kx_Dictionary_FetchTranscriptions(void *obj, const char *key, TranscriptionItem **list, uint64_t *count);
int tts_kx_Dictionary_ReturnTranscriptions(void *obj, TranscriptionItem *list);
int tts_kx_Dictionary_AddWord(void *obj, const char *word, const TranscriptionItem *item,
                              const TranscriptionSpec *entrySpec);
int tts_kx_Dictionary_RemoveWord(void *obj, const char *word);
int tts_kx_Dictionary_Merge(void *obj, const BinBlockStreamCallbacks *callbacks, void *handle,
                            const BinBlockStreamParams *params, int *flag);
int tts_kx_Dictionary_FetchInfo(void *obj, DctInfo **info);
int tts_kx_Dictionary_ReturnInfo(void *obj, DctInfo *info);
int tts_kx_Dictionary_FetchKeys(void *obj, const char ***keys, uint64_t *count);
int tts_kx_Dictionary_ReturnKeys(void *obj, const char **keys);
int tts_kx_Dictionary_Archive(void *obj, BinBlockStreamWriter *writer);

#endif
