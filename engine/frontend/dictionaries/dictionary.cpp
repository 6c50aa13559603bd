// The Dictionary object over an edct store: construction from block
// streams, buffers or nothing, the spec derived from the store's
// sub-dictionaries, lookups turned into transcription items, editing,
// merging and archiving.
#include "frontend/dictionaries/dictionary.h"

#include "frontend/dictionaries/edct_local.h"
#include "platform/errcodes.h"

namespace {

Dictionary *Self(void *obj) { return static_cast<Dictionary *>(obj); }
int ErrMemory() { return tts_kx_err_GenerateErrorResource("Out of memory"); }

// The language is the part before the first bar: "enu|x" gives 3, and text without a bar counts in
// full.
size_t LangLength(const char *lang) {
  const char *bar = tts_kx_cstdlib_strchr(lang, '|');
  return bar ? (size_t)(bar - lang) : tts_kx_cstdlib_strlen(lang);
}

// A copy of the first `n` bytes of `text` with a NUL.
char *CopyPrefix(OOCAllocator *alloc, const char *text, size_t n) {
  char *c = static_cast<char *>(tts_kx_OOCAllocator_Malloc(alloc, n + 1, nullptr));
  if (c == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(c, text, n);
  c[n] = 0;
  return c;
}

// The strings are copies owned by the dictionary, so the casts merely take off the const for the
// free. The struct itself stays, with its fields empty.
void FreeSpecStrings(Dictionary *d) {
  if (d->spec == nullptr) return;
  tts_kx_OOCAllocator_Free(d->allocator, const_cast<char *>(d->spec->szLangInfo));
  tts_kx_OOCAllocator_Free(d->allocator, const_cast<char *>(d->spec->szLangModelInfo));
  tts_kx_OOCAllocator_Free(d->allocator, const_cast<char *>(d->spec->szEngineVersion));
  *d->spec = TranscriptionSpec{};
}

// Fills an empty spec field with a copy of `text` (n bytes), or checks that
// the field holds the same; `prefix` compares only over the field's length.
int FillField(Dictionary *d, const char **field, const char *text, size_t n, bool prefix, const char *clash) {
  // An empty field takes its value from the first description that has one; later descriptions are
  // compared with it.
  if (*field == nullptr) {
    char *c = CopyPrefix(d->allocator, text, n);
    if (c == nullptr) return ErrMemory();
    *field = c;
    return KX_OOC_OK;
  }
  const size_t have = tts_kx_cstdlib_strlen(*field);
  // With `prefix`, a field "enu" accepts the text "enu|x" (5 bytes against 3) but refuses "en".
  // Without it, length and bytes must both agree.
  const bool same = prefix ? (n >= have && tts_kx_cstdlib_memcmp(text, *field, have) == 0)
                           : (n == have && tts_kx_cstdlib_memcmp(text, *field, n) == 0);
  return same ? KX_OOC_OK : tts_kx_err_GenerateErrorData(clash);
}

// Re-derives the transcription spec from the store's descriptions; fields
// are only ever filled, never cleared.
int CheckAndFillTranscriptionSpec(Dictionary *d) {
  EntryDataSpec *specs = nullptr;
  TAMR_U32 n = 0;
  int code = tts_kx_edct_DctGetAllEntryDataSpec(d->store, &specs, &n);
  if (code != KX_OOC_OK) return code;
  // The loop ends at the first error, and fields filled before that stay filled. Errors leave the
  // loop instead of the function because the descriptions still have to be given back below.
  for (TAMR_U32 i = 0; i < n && code == KX_OOC_OK; ++i) {
    const EntryDataSpec &s = specs[i];
    if (s.language) {
      if (!tts_kx_wzi_IsValidLanguageString(s.language)) {
        code = tts_kx_err_GenerateErrorData("dictionary contains invalid language");
        break;
      }
      code = FillField(d, &d->spec->szLangInfo, s.language, tts_kx_cstdlib_strlen(s.language), true,
                       "dictionary has multiple language entries");
    }
    if (code == KX_OOC_OK && s.langModel) {
      code = FillField(d, &d->spec->szLangModelInfo, s.langModel, edct_loc_LangModelLength(s.langModel), false,
                       "dictionary has multiple acmod entries");
    }
    if (code == KX_OOC_OK && s.engineVersion) {
      code = FillField(d, &d->spec->szEngineVersion, s.engineVersion, tts_kx_cstdlib_strlen(s.engineVersion), false,
                       "dictionary has multiple engine version entries");
    }
  }
  tts_kx_edct_DctFreeAllEntryDataSpec(d->store, specs, n);
  return code;
}

int DeriveWhenNoLanguage(Dictionary *d) {
  // A known language spares the pass over the store's descriptions. A dictionary that began
  // without one repeats the pass on later calls until a language turns up.
  return d->spec->szLangInfo ? KX_OOC_OK : CheckAndFillTranscriptionSpec(d);
}

// One stored entry as the item the tokenizer takes; `copy` gets what was
// allocated for it (or null).
int EntryToItem(OOCAllocator *alloc, const EntryData &e, TranscriptionItem *item, char **copy) {
  *copy = nullptr;
  const char *data = static_cast<const char *>(e.data);
  if (e.kind == KX_EDCT_KIND_PHONETIC && (e.format == 0 || e.format == 2)) {
    // Leading spaces are dropped, and the tail is brought to a form whose length counts one
    // closing NUL. "ab" without a NUL keeps 2 bytes and reports 3; with one NUL it keeps 3 and
    // reports 3; with two it has 4 bytes, loses the last and also reports 3.
    uint64_t n = e.length, skip = 0;
    while (skip < n && data[skip] == ' ') ++skip;
    const char *p = data + skip;
    n -= skip;
    uint64_t keep = n;
    bool addNul = false;
    if (n >= 3 && p[n - 2] == 0) {
      keep = n - 1;
    } else if (n > 0 && p[n - 1] == 0) {
      keep = n;
    } else {
      addNul = true;
    }
    // The extra byte is allocated in all three cases, so a length that counts the added NUL stays
    // inside the block.
    char *c = static_cast<char *>(tts_kx_OOCAllocator_Malloc(alloc, keep + 1, nullptr));
    if (c == nullptr) return ErrMemory();
    if (keep) tts_kx_cstdlib_memcpy(c, p, keep);
    c[keep] = 0;
    *copy = c;
    *item = TranscriptionItem{KX_TRANSITEM_PHONETIC, c, keep + (addNul ? 1 : 0)};
    return KX_OOC_OK;
  }
  // This kind and the next are passed on without a copy: the item points into the stored entry, so
  // the entries must stay until the tokenizer has run.
  if (e.kind == KX_EDCT_KIND_TYPE2 && e.format == 1) {
    *item = TranscriptionItem{2, const_cast<char *>(data), e.length};
    return KX_OOC_OK;
  }
  if (e.kind == KX_EDCT_KIND_TYPE8 && e.format == 1) {
    *item = TranscriptionItem{8, const_cast<char *>(data), e.length};
    return KX_OOC_OK;
  }
  if (e.kind == KX_EDCT_KIND_ORTHO && e.format == 2) {
    // An empty entry still asks for one byte, so that a null pointer means lack of memory. No NUL
    // is added; the reader has to go by the length.
    char *c = static_cast<char *>(tts_kx_OOCAllocator_Malloc(alloc, e.length ? e.length : 1, nullptr));
    if (c == nullptr) return ErrMemory();
    if (e.length) tts_kx_cstdlib_memcpy(c, data, e.length);
    *copy = c;
    *item = TranscriptionItem{KX_TRANSITEM_ORTHOGRAPHIC, c, e.length};
    return KX_OOC_OK;
  }
  if (e.kind == KX_EDCT_KIND_ORTHO && e.format == 3) return tts_kx_err_GenerateErrorData("Invalid dictionary buffer!");
  return tts_kx_err_GenerateErrorArg("ContentType");
}

// The language filter of lookups: the spec's fields.
struct SpecFilter {
  // The language and engine version in here point into the dictionary's spec, so the filter must
  // not outlive them. The langModel copy has to be freed by whoever made the filter.
  EntryDataSpec filter;
  char *langModel;  // 129 bytes, or null
};

bool MakeFilter(Dictionary *d, SpecFilter *f) {
  f->langModel = nullptr;
  if (!edct_loc_CopyLangModel(d->allocator, d->spec->szLangModelInfo, &f->langModel)) return false;
  // Kind and format are left open, so the filter narrows a lookup by language, model and engine
  // version and not by the type of content.
  f->filter = EntryDataSpec{KX_EDCT_ANY, KX_EDCT_ANY, d->spec->szLangInfo, f->langModel, d->spec->szEngineVersion};
  return true;
}

// Construction steps after the store is known.
int ConFromBuffer(Dictionary *d, const TranscriptionSpec *spec) {
  int code = KX_OOC_OK;
  d->spec = tts_kx_OOC_AllocInstance<TranscriptionSpec>(d->allocator, &code);
  if (d->spec == nullptr) return code;
  // The caller's spec counts only for a dictionary that starts without an archive. Otherwise it is
  // ignored, and the fields come from the store through CheckAndFillTranscriptionSpec.
  const bool described = d->archiveBuffer == nullptr && spec != nullptr;
  if (described) {
    char *lang = nullptr, *lm = nullptr, *ev = nullptr;
    // Only the part before the bar is kept, so a spec with "enu|x" makes a dictionary of language
    // "enu". A failed copy is reported further down, after the other fields are set.
    if (spec->szLangInfo) lang = CopyPrefix(d->allocator, spec->szLangInfo, LangLength(spec->szLangInfo));
    d->spec->szLangInfo = lang;
    if (spec->szLangModelInfo && !edct_loc_CopyString(d->allocator, spec->szLangModelInfo, &lm)) return ErrMemory();
    d->spec->szLangModelInfo = lm;
    if (spec->szEngineVersion && !edct_loc_CopyString(d->allocator, spec->szEngineVersion, &ev)) return ErrMemory();
    d->spec->szEngineVersion = ev;
    if (spec->szLangInfo && lang == nullptr) return ErrMemory();
  }
  code = tts_kx_edct_DctOpen(d->allocator, d->archiveBuffer, d->archiveSize, d->readOnly, &d->store);
  if (code != KX_OOC_OK) return code;
  if (described) {
    // The store is told the same description as the spec, before the check below compares the two.
    // There is no entry behind it, hence the null data and length 0.
    EntryData desc{KX_EDCT_ANY, KX_EDCT_ANY, KX_EDCT_ANY, d->spec->szLangInfo, d->spec->szLangModelInfo,
                   d->spec->szEngineVersion, nullptr, 0};
    code = tts_kx_edct_DctInitSubDctFromTransSpec(d->store, &desc);
    if (code != KX_OOC_OK) return code;
  }
  code = CheckAndFillTranscriptionSpec(d);
  if (code != KX_OOC_OK) return code;
  return tts_kx_PNEW_TranscriptionTokenizer_Con(d->allocator, d->allocator, &d->tokenizer);
}

// Everything but the PelixObject part; safe on a half-built object.
void Release(Dictionary *d) {
  // The pointers are set to null as their objects go, so a second call finds nothing left to free.
  if (d->tokenizer) tts_kx_OOC_PlacementDeleteObject(d->allocator, d->tokenizer);
  d->tokenizer = nullptr;
  // Entries still held from a lookup go back while the store is open, and the store is closed
  // before the archive buffer it was opened on is freed.
  if (d->store) {
    tts_kx_edct_DctFreeEntryData(d->store, d->lastEntries, d->lastCount);
    tts_kx_edct_DctClose(d->store);
  }
  d->store = nullptr;
  d->lastEntries = nullptr;
  d->lastCount = 0;
  tts_kx_OOCAllocator_Free(d->allocator, d->archiveBuffer);
  d->archiveBuffer = nullptr;
  // The strings are reached through the spec and so must go before it.
  FreeSpecStrings(d);
  tts_kx_OOCAllocator_Free(d->allocator, d->spec);
  d->spec = nullptr;
}

// Gives the address of the field holding the interface table, not the table.
// tts_kx_Dictionary_QueryInterface hands out references of the same form.
const IPelixObject **CastToIPelixObject(void *obj) { return &Self(obj)->pelix.objectInterface; }

// Lends the dictionary's own spec without a copy, which is why ReturnSpec has nothing to do. The
// pointer lasts as long as the dictionary, and fields that are null now may be filled by a later
// lookup or edit.
int BorrowSpec(void *obj, const TranscriptionSpec **spec) {
  if (spec) *spec = Self(obj)->spec;
  return KX_OOC_OK;
}

int ReturnSpec(void *, const TranscriptionSpec *) { return KX_OOC_OK; }
int AlwaysReady(void *) { return 1; }
void *GetDictionary(void *obj) { return obj; }

// Allocates a Dictionary and lets `construct` build it. A constructor that fails must have undone
// its own work, because only the bare memory is freed here, without a destructor call.
template <typename PNEW>
int NewDictionary(OOCAllocator *alloc, Dictionary **out, PNEW &&construct) {
  if (out) *out = nullptr;
  if (out == nullptr) return tts_kx_err_GenerateErrorArg("ppDictionary");
  int code = KX_OOC_OK;
  Dictionary *d = tts_kx_OOC_AllocInstance<Dictionary>(alloc, &code);
  if (d == nullptr) return code;
  code = construct(d);
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(alloc, d);
    return code;
  }
  // Set after `construct`, because the base constructor that runs inside it works on this part of
  // the object.
  d->pelix.refCounted.owner = alloc;
  *out = d;
  return KX_OOC_OK;
}

}  // namespace

// The values are matched by position, so their order must follow DictionaryClass. The offsets say
// where each interface field lies in a Dictionary. An added interface needs its table here, its
// pointer set in tts_kx_Dictionary_ConFromBuffer and a case in tts_kx_Dictionary_QueryInterface.
const DictionaryClass tts_kx___Dictionary = {
    {
        {
            {sizeof(Dictionary), tts_kx_GetPelixObjectClass, tts_kx_Dictionary_Des},
            tts_kx_RefCounted_IncRefCount,
            tts_kx_RefCounted_DecRefCount,
            tts_kx_RefCounted_GetRefCount,
        },
        {
            tts_kx_Dictionary_QueryInterface,
            tts_kx_PelixObject_SetUserData,
            tts_kx_PelixObject_GetUserData,
            tts_kx_PelixObject_IsClosable,
            tts_kx_RefCounted_DecRefCount,
            tts_kx_RefCounted_IncRefCount,
            tts_kx_PelixObject_SetLogger,
            tts_kx_PelixObject_GetLogger,
            offsetof(Dictionary, pelix.objectInterface),
        },
    },
    {tts_kx_Dictionary_Archive, AlwaysReady, offsetof(Dictionary, archiveInterface)},
    {tts_kx_Dictionary_FetchTranscriptions, tts_kx_Dictionary_ReturnTranscriptions, BorrowSpec, CastToIPelixObject,
     tts_kx_RefCounted_DecRefCount, tts_kx_RefCounted_IncRefCount, offsetof(Dictionary, lookupInterface)},
    {tts_kx_Dictionary_FetchInfo, tts_kx_Dictionary_ReturnInfo, tts_kx_Dictionary_FetchKeys,
     tts_kx_Dictionary_ReturnKeys, offsetof(Dictionary, infoInterface)},
    {tts_kx_Dictionary_AddWord, tts_kx_Dictionary_RemoveWord, offsetof(Dictionary, editInterface)},
    {tts_kx_Dictionary_Merge, AlwaysReady, offsetof(Dictionary, mergeInterface)},
    {GetDictionary, offsetof(Dictionary, accessInterface)},
    {BorrowSpec, ReturnSpec, offsetof(Dictionary, specInterface)},
    tts_kx_Dictionary_ArchiveEx,
};

const OOCClass *tts_kx_GetDictionaryClass(void) { return &tts_kx___Dictionary.pelix.refCounted.object; }

// ---------------------------------------------------------------------------
// Construction

int tts_kx_Dictionary_ConFromBuffer(Dictionary *obj, OOCAllocator *alloc, const TranscriptionSpec *spec, void *buffer,
                                    TAMR_U32 size, TAMR_U32 readOnly) {
  // This call takes over the buffer even when it fails: without an object it is freed here, and
  // after a failed construction by Release.
  if (obj == nullptr) {
    tts_kx_OOCAllocator_Free(alloc, buffer);
    return tts_kx_err_GenerateErrorArg("pDictionary");
  }
  // The base constructor comes first, so that the class and interface pointers set after it are
  // the ones that stay.
  tts_kx_PelixObject_Con(&obj->pelix);
  obj->pelix.refCounted.object.cls = tts_kx_GetDictionaryClass();
  obj->pelix.objectInterface = &tts_kx___Dictionary.pelix.object;
  obj->archiveInterface = &tts_kx___Dictionary.archive;
  obj->lookupInterface = &tts_kx___Dictionary.lookup;
  obj->infoInterface = &tts_kx___Dictionary.info;
  obj->editInterface = &tts_kx___Dictionary.edit;
  obj->mergeInterface = &tts_kx___Dictionary.merge;
  obj->accessInterface = &tts_kx___Dictionary.access;
  obj->specInterface = &tts_kx___Dictionary.spec;
  obj->allocator = alloc;
  obj->pelix.allocator = alloc;
  obj->archiveBuffer = buffer;
  // Without a buffer the size is forced to 0, whatever was passed, so the two fields agree for
  // DctOpen and for the size test in tts_kx_Dictionary_ArchiveEx.
  obj->archiveSize = buffer ? size : 0;
  obj->readOnly = readOnly ? 1 : 0;
  // Set to null before the first step that can fail, because Release looks at these fields to see
  // how far construction got.
  obj->store = nullptr;
  obj->spec = nullptr;
  obj->tokenizer = nullptr;
  obj->lastEntries = nullptr;
  obj->lastCount = 0;
  const int code = ConFromBuffer(obj, spec);
  // A failed construction is undone completely, base part included, so the caller has to free the
  // object's memory but must not destroy it.
  if (code != KX_OOC_OK) {
    Release(obj);
    tts_kx_PelixObject_Des(obj);
  }
  return code;
}

int tts_kx_Dictionary_ConFromStreamReader(Dictionary *obj, OOCAllocator *alloc, const TranscriptionSpec *spec,
                                          KxBbsReaderRef reader, TAMR_U32 readOnly) {
  // No reader means a dictionary that starts empty, described by `spec`.
  if (reader == nullptr) return tts_kx_Dictionary_ConFromBuffer(obj, alloc, spec, nullptr, 0, readOnly);
  void *buffer = nullptr;
  TAMR_U32 size = 0;
  const int code = tts_kx_edct_ReadArchiveSection(alloc, reader, &buffer, &size);
  // Nothing in the object has been touched at this point, so there is nothing to undo.
  if (code != KX_OOC_OK) return code;
  return tts_kx_Dictionary_ConFromBuffer(obj, alloc, spec, buffer, size, readOnly);
}

int tts_kx_Dictionary_Con(Dictionary *obj, OOCAllocator *alloc, const TranscriptionSpec *spec,
                          const BinBlockStreamCallbacks *callbacks, void *handle, const BinBlockStreamParams *params,
                          TAMR_U32 readOnly) {
  // A null stream handle is a valid request for an empty dictionary, not an error.
  if (handle == nullptr) return tts_kx_Dictionary_ConFromBuffer(obj, alloc, spec, nullptr, 0, readOnly);
  BinBlockStreamReader *reader = nullptr;
  int code = tts_kx_PNEW_BinBlockStreamReader_Con(alloc, alloc, callbacks, handle, params, &reader);
  if (code != KX_OOC_OK) return code;
  code = tts_kx_Dictionary_ConFromStreamReader(obj, alloc, spec, tts_kx_BinBlockStreamReader_AsReader(reader),
                                               readOnly);
  // The reader is needed during construction alone and is released whether or not that worked.
  const int released = tts_kx_RefCounted_DecRefCount(reader);
  // If just the release fails, the finished dictionary is destroyed again, since the caller takes
  // an error to mean that there is no object. An earlier construction error is kept as it is.
  if (code == KX_OOC_OK && released != KX_OOC_OK) {
    tts_kx_Dictionary_Des(obj);
    code = released;
  }
  return code;
}

int tts_kx_PNEW_Dictionary_Con(OOCAllocator *alloc, const TranscriptionSpec *spec,
                               const BinBlockStreamCallbacks *callbacks, void *handle,
                               const BinBlockStreamParams *params, TAMR_U32 readOnly, Dictionary **out) {
  return NewDictionary(alloc, out, [&](Dictionary *d) {
    return tts_kx_Dictionary_Con(d, alloc, spec, callbacks, handle, params, readOnly);
  });
}

int tts_kx_PNEW_Dictionary_ConFromStreamReader(OOCAllocator *alloc, const TranscriptionSpec *spec,
                                               KxBbsReaderRef reader, TAMR_U32 readOnly, Dictionary **out) {
  return NewDictionary(alloc, out, [&](Dictionary *d) {
    return tts_kx_Dictionary_ConFromStreamReader(d, alloc, spec, reader, readOnly);
  });
}

int tts_kx_PNEW_Dictionary_ConFromBuffer(OOCAllocator *alloc, const TranscriptionSpec *spec, void *buffer,
                                         TAMR_U32 size, TAMR_U32 readOnly, Dictionary **out) {
  // Without a place for the result, NewDictionary returns before the constructor runs, so the
  // buffer is freed here.
  if (out == nullptr) tts_kx_OOCAllocator_Free(alloc, buffer);
  return NewDictionary(alloc, out, [&](Dictionary *d) {
    return tts_kx_Dictionary_ConFromBuffer(d, alloc, spec, buffer, size, readOnly);
  });
}

// Release needs the object's allocator and so runs before the base part is taken down.
int tts_kx_Dictionary_Des(void *obj) {
  Dictionary *d = Self(obj);
  Release(d);
  return tts_kx_PelixObject_Des(obj);
}

int tts_kx_Dictionary_IsBufferTypeSupported(TAMR_U32 type) { return type == KX_EDCT_STREAM_TYPE ? 1 : 0; }

// Unlike DeriveWhenNoLanguage this runs even when the language is known, so it also finds new
// fields and clashes in a store that has changed since.
int tts_kx_Dictionary_UpdateEdctOnDictionary(Dictionary *obj) {
  if (obj == nullptr) return tts_kx_err_GenerateErrorArg("pDictionary");
  return CheckAndFillTranscriptionSpec(obj);
}

int tts_kx_Dictionary_QueryInterface(void *obj, TAMR_U32 interfaceId, void **reference) {
  // A caller that passes no place for the reference gets success and nothing else.
  if (reference == nullptr) return KX_OOC_OK;
  Dictionary *d = Self(obj);
  void *ref = nullptr;
  switch (interfaceId) {
    case KX_IID_TRANS_LOOKUP: ref = &d->lookupInterface; break;
    case KX_IID_DCT_INFO: ref = &d->infoInterface; break;
    case KX_IID_GET_DICTIONARY: ref = &d->accessInterface; break;
    case KX_IID_TRANSCRIPTION_SPEC: ref = &d->specInterface; break;
    // On a read-only dictionary the three changing interfaces give a null reference together with
    // a success code, so callers must test the reference as well as the code.
    case KX_IID_ARCHIVE: ref = d->readOnly ? nullptr : &d->archiveInterface; break;
    case KX_IID_DCT_EDIT: ref = d->readOnly ? nullptr : &d->editInterface; break;
    case KX_IID_MERGE: ref = d->readOnly ? nullptr : &d->mergeInterface; break;
    default: return tts_kx_PelixObject_QueryInterface(obj, interfaceId, reference);
  }
  *reference = ref;
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// Lookup

int tts_kx_Dictionary_FetchTranscriptions(void *obj, const char *key, TranscriptionItem **list, uint64_t *count) {
  if (list) *list = nullptr;
  if (count) *count = 0;
  Dictionary *d = Self(obj);
  if (key == nullptr || list == nullptr || count == nullptr) return tts_kx_err_GenerateErrorArg("szKey");
  // The filter is made from the spec, so a missing language is looked for first.
  int code = DeriveWhenNoLanguage(d);
  if (code != KX_OOC_OK) return code;
  SpecFilter f;
  if (!MakeFilter(d, &f)) return ErrMemory();
  code = tts_kx_edct_DctGetEntryData(d->store, key, &f.filter, &d->lastEntries, &d->lastCount);
  tts_kx_OOCAllocator_Free(d->allocator, f.langModel);
  // A key without entries is a success: the list stays null and the count 0, as set at the top.
  if (code != KX_OOC_OK || d->lastCount == 0) return code;

  // The arrays run in parallel: items[i] is what the tokenizer reads, and copies[i] is the memory
  // to free for it, or null when the item points into the entry.
  TranscriptionItem *items = static_cast<TranscriptionItem *>(
      tts_kx_OOCAllocator_Calloc(d->allocator, d->lastCount, sizeof(TranscriptionItem), &code));
  char **copies = items ? static_cast<char **>(tts_kx_OOCAllocator_Calloc(d->allocator, d->lastCount, sizeof(char *),
                                                                          &code))
                        : nullptr;
  TAMR_U32 made = 0;
  if (copies) {
    for (; made < d->lastCount; ++made) {
      // On failure `made` stays at the failing entry, for which EntryToItem leaves no copy, so
      // freeing the copies below `made` is enough.
      code = EntryToItem(d->allocator, d->lastEntries[made], &items[made], &copies[made]);
      if (code != KX_OOC_OK) break;
    }
  }
  // The copies and the stored entries must both still be there for this call, so they are freed
  // after it, on success and failure alike.
  if (code == KX_OOC_OK) code = tts_kx_TranscriptionTokenizer_FetchTranscriptions(d->tokenizer, items, made, list, count);
  for (TAMR_U32 i = 0; copies && i < made; ++i) tts_kx_OOCAllocator_Free(d->allocator, copies[i]);
  tts_kx_OOCAllocator_Free(d->allocator, copies);
  tts_kx_OOCAllocator_Free(d->allocator, items);
  tts_kx_edct_DctFreeEntryData(d->store, d->lastEntries, d->lastCount);
  // The entries live in the object and not in a local variable, so the fields are cleared once
  // they are given back; Release would otherwise free them again.
  d->lastEntries = nullptr;
  d->lastCount = 0;
  if (code != KX_OOC_OK) return code;
  tts_kx_wzi_LogPhoneticTranscriptions(d->pelix.logger, KX_TRANSTOK_LOG_MESSAGE_ID, key, *list, *count);
  return KX_OOC_OK;
}

// The list was made by this dictionary's tokenizer, so it must come back to the same dictionary,
// and before that is destroyed.
int tts_kx_Dictionary_ReturnTranscriptions(void *obj, TranscriptionItem *list) {
  return tts_kx_TranscriptionTokenizer_ReturnTranscriptions(Self(obj)->tokenizer, list);
}

// ---------------------------------------------------------------------------
// Information

int tts_kx_Dictionary_FetchInfo(void *obj, DctInfo **info) {
  if (info) *info = nullptr;
  Dictionary *d = Self(obj);
  if (info == nullptr) return tts_kx_err_GenerateErrorArg("ppInfo");
  int code = DeriveWhenNoLanguage(d);
  if (code != KX_OOC_OK) return code;
  EdctDctInfo edct{};
  code = tts_kx_edct_DctGetInfo(d->store, &edct);
  if (code != KX_OOC_OK) return code;
  const char *lang = d->spec->szLangInfo;
  // The language text is placed right behind the struct in one block, NUL included: "enu" adds 4
  // bytes. Without a language nothing is added and the field is null.
  const size_t langLen = lang ? tts_kx_cstdlib_strlen(lang) + 1 : 0;
  auto *r = static_cast<DctInfo *>(tts_kx_OOCAllocator_Malloc(d->allocator, sizeof(DctInfo) + langLen, &code));
  if (r) {
    char *copy = reinterpret_cast<char *>(r + 1);
    if (lang) tts_kx_cstdlib_memcpy(copy, lang, langLen);
    *r = DctInfo{lang ? copy : nullptr, edct.wordCount, edct.entryCount};
    *info = r;
  }
  // Reached with and without a result block, because the store's own info has to go back in both
  // cases.
  tts_kx_edct_DctFreeInfo(d->store, &edct);
  return code;
}

// The language text is part of the same block, so one free is enough.
int tts_kx_Dictionary_ReturnInfo(void *obj, DctInfo *info) {
  tts_kx_OOCAllocator_Free(Self(obj)->allocator, info);
  return KX_OOC_OK;
}

int tts_kx_Dictionary_FetchKeys(void *obj, const char ***keys, uint64_t *count) {
  if (keys) *keys = nullptr;
  if (count) *count = 0;
  Dictionary *d = Self(obj);
  if (keys == nullptr || count == nullptr) return tts_kx_err_GenerateErrorArg("ppKeys");
  EdctDctIt *it = nullptr;
  int code = tts_kx_edct_DctItOpen(d->allocator, d->store, &it);
  if (code != KX_OOC_OK) return code;
  // Walks every key: first to size the allocation, then to fill it from
  // the end backwards with the pointers at the front.
  auto walk = [&](auto &&f) {
    // The reset lets the same iterator serve both passes, each starting at the first key.
    int rc = tts_kx_edct_DctItReset(it);
    TAMR_U32 ended = 0;
    while (rc == KX_OOC_OK && (rc = tts_kx_edct_DctItHasEnded(it, &ended)) == KX_OOC_OK && !ended) {
      const char *key = nullptr;
      rc = tts_kx_edct_DctItCurrent(it, &key, nullptr, nullptr, nullptr);
      if (rc != KX_OOC_OK) break;
      f(key);
      rc = tts_kx_edct_DctItIncrement(it);
    }
    return rc;
  };
  uint64_t n = 0, bytes = 0;
  code = walk([&](const char *key) {
    ++n;
    // With 8-byte pointers, the keys "a" and "bc" need 8 + 2 and 8 + 3 bytes, 21 in all.
    bytes += sizeof(char *) + tts_kx_cstdlib_strlen(key) + 1;
  });
  char *block = nullptr;
  // A dictionary without keys allocates nothing and returns success with a null array and count 0.
  if (code == KX_OOC_OK && n) block = static_cast<char *>(tts_kx_OOCAllocator_Malloc(d->allocator, bytes, &code));
  if (block) {
    const char **ptrs = reinterpret_cast<const char **>(block);
    char *end = block + bytes;
    uint64_t i = 0;
    // In the example "a" goes to offsets 19 and 20, "bc" to 16 to 18, and the two pointers fill 0
    // to 15, so table and strings just meet. This works only if both passes see the same keys, so
    // the store must not change in between.
    code = walk([&](const char *key) {
      const size_t len = tts_kx_cstdlib_strlen(key) + 1;
      end -= len;
      tts_kx_cstdlib_memcpy(end, key, len);
      ptrs[i++] = end;
    });
    if (code == KX_OOC_OK) {
      *keys = ptrs;
      *count = n;
    } else {
      tts_kx_OOCAllocator_Free(d->allocator, block);
    }
  }
  tts_kx_edct_DctItClose(it);
  return code;
}

// Pointers and strings share one block, so the single free returns both and the strings must not
// be freed one by one.
int tts_kx_Dictionary_ReturnKeys(void *obj, const char **keys) {
  tts_kx_OOCAllocator_Free(Self(obj)->allocator, keys);
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// Editing

int tts_kx_Dictionary_AddWord(void *obj, const char *word, const TranscriptionItem *item,
                              const TranscriptionSpec *entrySpec) {
  Dictionary *d = Self(obj);
  // Tested here as well as in tts_kx_Dictionary_QueryInterface, because the method can also be
  // reached without asking for the interface.
  if (d->readOnly) return tts_kx_err_GenerateErrorArg("pDct");
  if (word == nullptr) return tts_kx_err_GenerateErrorArg("szWord");
  if (item == nullptr) return tts_kx_err_GenerateErrorArg("pTransType");
  int code = DeriveWhenNoLanguage(d);
  if (code != KX_OOC_OK) return code;
  const char *lang = entrySpec ? entrySpec->szLangInfo : nullptr;
  const char *have = d->spec->szLangInfo;
  // A dictionary without a language yet takes the entry's.
  if (lang == nullptr || (have && tts_kx_cstdlib_strncmp(lang, have, tts_kx_cstdlib_strlen(have)) != 0)) {
    return tts_kx_err_GenerateErrorArg("pEntrySpec->szLangInfo");
  }
  // The test above has refused a missing entry spec, so it can be read from here on. Model and
  // engine version are compared only when both sides have one.
  if (entrySpec->szLangModelInfo && d->spec->szLangModelInfo &&
      tts_kx_cstdlib_strcmp(entrySpec->szLangModelInfo, d->spec->szLangModelInfo) != 0) {
    return tts_kx_err_GenerateErrorArg("pEntrySpec->szLangModelInfo");
  }
  if (entrySpec->szEngineVersion && d->spec->szEngineVersion &&
      tts_kx_cstdlib_strcmp(entrySpec->szEngineVersion, d->spec->szEngineVersion) != 0) {
    return tts_kx_err_GenerateErrorArg("pEntrySpec->szEngineVersion");
  }
  // The language, model and length are filled in further down, once the item has passed its
  // checks.
  EntryData e{0, 0, KX_EDCT_ANY, nullptr, nullptr, entrySpec->szEngineVersion, item->data, 0};
  // EntryToItem turns these pairs of kind and format back into item types, so the two must be
  // changed together.
  switch (item->type) {
    case 1: e.kind = KX_EDCT_KIND_PHONETIC, e.format = 0; break;
    case 2: e.kind = KX_EDCT_KIND_TYPE2, e.format = 1; break;
    case 8: e.kind = KX_EDCT_KIND_TYPE8, e.format = 1; break;
    case 4: e.kind = KX_EDCT_KIND_ORTHO, e.format = 2; break;
    default: return tts_kx_err_GenerateErrorArg("pTransType");
  }
  if (item->data == nullptr) return tts_kx_err_GenerateErrorData("Unexpected Data!");
  // Closing NULs of phonetic text are not stored, and EntryToItem puts one back: "ab" with its NUL
  // comes in with length 3, is stored with 2 and read with 3. They are taken off before the limit
  // is tested, so they do not count towards it.
  uint64_t length = item->length;
  if (item->type == 1) {
    while (length > 0 && item->data[length - 1] == 0) --length;
  }
  // Items of keys with several entries carry a 16-bit length in archives.
  if (length > 0xFFFF) return tts_kx_err_GenerateErrorLimit("pTransType");
  e.length = (TAMR_U32)length;
  // The entry's language is the caller's cut at its first '|'; the caller's
  // text itself is left as it is.
  char *cut = CopyPrefix(d->allocator, lang, LangLength(lang));
  char *lm = nullptr;
  // If either copy fails, the entry has not been added yet and the dictionary is unchanged.
  if (cut == nullptr || !edct_loc_CopyLangModel(d->allocator, entrySpec->szLangModelInfo, &lm)) {
    tts_kx_OOCAllocator_Free(d->allocator, cut);
    return ErrMemory();
  }
  e.language = cut;
  e.langModel = lm;
  code = tts_kx_edct_DctAddEntry(d->store, word, &e, 1);
  tts_kx_OOCAllocator_Free(d->allocator, cut);
  tts_kx_OOCAllocator_Free(d->allocator, lm);
  if (code != KX_OOC_OK) return code;
  // The first entry of a dictionary without a language gives the spec its language here, and later
  // entries are checked against it.
  return CheckAndFillTranscriptionSpec(d);
}

int tts_kx_Dictionary_RemoveWord(void *obj, const char *word) {
  Dictionary *d = Self(obj);
  const int code = tts_kx_edct_DctRemoveEntry(d->store, word);
  if (code != KX_OOC_OK) return code;
  // Fields are not cleared, so after its last "enu" word is removed a dictionary still refuses
  // entries of another language.
  return CheckAndFillTranscriptionSpec(d);
}

int tts_kx_Dictionary_Merge(void *obj, const BinBlockStreamCallbacks *callbacks, void *handle,
                            const BinBlockStreamParams *params, int *flag) {
  if (flag) *flag = 0;
  Dictionary *d = Self(obj);
  if (d->readOnly) return tts_kx_err_GenerateErrorArg("pDct");
  BinBlockStreamReader *reader = nullptr;
  int code = tts_kx_PNEW_BinBlockStreamReader_Con(d->allocator, d->allocator, callbacks, handle, params, &reader);
  if (code != KX_OOC_OK) return code;
  void *buffer = nullptr;
  TAMR_U32 size = 0;
  // From here on a failure does not return at once: later steps are skipped through `code`, and
  // the releases at the end run in every case.
  code = tts_kx_edct_ReadArchiveSection(d->allocator, tts_kx_BinBlockStreamReader_AsReader(reader), &buffer, &size);
  EdctDct *other = nullptr;
  // The other dictionary is opened read-only, as it serves just as a source of entries.
  if (code == KX_OOC_OK) code = tts_kx_edct_DctOpen(d->allocator, buffer, size, 1, &other);

  // The first description with a language decides, and it must be this
  // dictionary's; without any, this dictionary must have none either.
  EntryDataSpec *specs = nullptr;
  TAMR_U32 n = 0;
  if (code == KX_OOC_OK) code = tts_kx_edct_DctGetAllEntryDataSpec(other, &specs, &n);
  if (code == KX_OOC_OK) {
    const char *theirs = nullptr;
    for (TAMR_U32 i = 0; i < n && theirs == nullptr; ++i) theirs = specs[i].language;
    if (!edct_loc_SameString(theirs, d->spec->szLangInfo)) code = tts_kx_err_GenerateErrorArg("pIStreamInterface");
  }
  if (code == KX_OOC_OK) {
    EdctDctIt *it = nullptr;
    code = tts_kx_edct_DctItOpen(d->allocator, other, &it);
    TAMR_U32 ended = 0;
    while (code == KX_OOC_OK && (code = tts_kx_edct_DctItHasEnded(it, &ended)) == KX_OOC_OK && !ended) {
      const char *key = nullptr;
      EntryData *entries = nullptr;
      TAMR_U32 count = 0;
      code = tts_kx_edct_DctItCurrent(it, &key, &entries, &count, nullptr);
      // All entries of a key are added in one call. Keys already added stay in this dictionary
      // when a later one fails.
      if (code == KX_OOC_OK) code = tts_kx_edct_DctAddEntry(d->store, key, entries, count);
      if (code == KX_OOC_OK) code = tts_kx_edct_DctItIncrement(it);
    }
    tts_kx_edct_DctItClose(it);
  }
  // The descriptions belong to the other store and go back before it is closed.
  if (other) tts_kx_edct_DctFreeAllEntryDataSpec(other, specs, n);
  tts_kx_edct_DctClose(other);
  if (code == KX_OOC_OK) code = CheckAndFillTranscriptionSpec(d);
  // The result of the release is returned only if the merge itself went well, so the first error
  // is the one reported.
  const int released = tts_kx_RefCounted_DecRefCount(reader);
  if (code == KX_OOC_OK) code = released;
  // The other store was opened on this buffer, so it is freed after the close.
  tts_kx_OOCAllocator_Free(d->allocator, buffer);
  return code;
}

// ---------------------------------------------------------------------------
// Archiving

int tts_kx_Dictionary_ArchiveEx(void *obj, BinBlockStreamWriter *writer, TAMR_U32 scramble) {
  Dictionary *d = Self(obj);
  if (writer == nullptr) return tts_kx_err_GenerateErrorArg("pWriter");
  TAMR_U32 size = 0;
  // Called without a buffer, this gives the size needed; the second call below writes the archive.
  int code = tts_kx_edct_DctArchive(d->store, nullptr, &size, scramble);
  if (code != KX_OOC_OK) return code;
  // The buffer is kept in the object and only ever grows here, so a later archive of the same or a
  // smaller size needs no new memory.
  if (size > d->archiveSize || d->archiveBuffer == nullptr) {
    void *grown = tts_kx_OOCAllocator_Realloc(d->allocator, d->archiveBuffer, size, &code);
    if (grown == nullptr) return code;
    d->archiveBuffer = grown;
    d->archiveSize = size;
  }
  code = tts_kx_edct_DctArchive(d->store, d->archiveBuffer, &size, scramble);
  if (code != KX_OOC_OK) return code;
  // Writes the size reported by the second call, not the buffer's size, which may be larger from
  // an earlier archive.
  return tts_kx_edct_WriteArchiveSection(writer, d->archiveBuffer, size);
}

int tts_kx_Dictionary_Archive(void *obj, BinBlockStreamWriter *writer) {
  // The cast back works because the object part stands at the very start of DictionaryClass. Going
  // through the table lets an object whose class names another ArchiveEx use that one.
  const auto *cls = reinterpret_cast<const DictionaryClass *>(static_cast<Object *>(obj)->cls);
  return cls->ArchiveEx(obj, writer, 0);
}
