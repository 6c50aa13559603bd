// The edct store: open and close, information, adding and removing
// entries, lookups with description filters, sub-dictionary descriptions
// and iterators, for both the modifiable and the read-only shape.
#include "frontend/dictionaries/edct.h"
#include "frontend/dictionaries/edct_local.h"
#include "platform/errcodes.h"

// ---------------------------------------------------------------------------
// Shared helpers

bool edct_loc_CopyString(OOCAllocator *alloc, const char *text, char **out) {
  *out = nullptr;
  if (text == nullptr) return true;
  const size_t n = tts_kx_cstdlib_strlen(text) + 1;
  char *copy = static_cast<char *>(tts_kx_OOCAllocator_Malloc(alloc, n, nullptr));
  if (copy == nullptr) return false;
  tts_kx_cstdlib_memcpy(copy, text, n);
  *out = copy;
  return true;
}

size_t edct_loc_LangModelLength(const char *text) {
  const void *nul = tts_kx_cstdlib_memchr(text, 0, KX_EDCT_LANGMODEL_SIZE);
  return nul ? (size_t)(static_cast<const char *>(nul) - text) : KX_EDCT_LANGMODEL_SIZE;
}

bool edct_loc_CopyLangModel(OOCAllocator *alloc, const char *text, char **out) {
  *out = nullptr;
  if (text == nullptr) return true;
  char *copy = static_cast<char *>(tts_kx_OOCAllocator_Calloc(alloc, 1, KX_EDCT_LANGMODEL_BLOCK, nullptr));
  if (copy == nullptr) return false;
  tts_kx_cstdlib_memcpy(copy, text, edct_loc_LangModelLength(text));
  *out = copy;
  return true;
}

bool edct_loc_SameString(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return tts_kx_cstdlib_strcmp(a, b) == 0;
}

bool edct_loc_SameLangModel(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  const size_t la = edct_loc_LangModelLength(a), lb = edct_loc_LangModelLength(b);
  return la == lb && tts_kx_cstdlib_memcmp(a, b, la) == 0;
}

int edct_loc_CompareKeys(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a, b); }

bool edct_loc_HasKey(SubDct *sub, const char *key) {
  DICTENTRY e;
  int notFound = 1;
  sub->items.cursor = -1;
  tts_kx_DICT_Find(&sub->items, key, &e, &notFound);
  sub->items.cursor = -1;
  return notFound == 0;
}

void edct_loc_ViewEntry(const ROSUBDCT *s, const unsigned char *data, TAMR_U32 length, EntryData *entry) {
  entry->kind = (TAMR_S32)tts_kx_byte_LeU32(s->header + 8);
  entry->format = (TAMR_S32)tts_kx_byte_LeU32(s->header + 12);
  entry->variant = (TAMR_S32)tts_kx_byte_LeU32(s->header + 16);
  entry->language = s->language;
  entry->langModel = s->langModel;
  entry->engineVersion = s->engineVersion;
  entry->data = data;
  entry->length = length;
}

namespace {

int ErrDct() { return tts_kx_err_GenerateErrorArg("pDct"); }
int ErrMemory() { return tts_kx_err_GenerateErrorResource("Out of memory"); }

bool IsTwoByteKind(TAMR_S32 kind) { return kind == KX_EDCT_KIND_TYPE2 || kind == KX_EDCT_KIND_TYPE8; }

// The description of a modifiable sub-dictionary as an entry.
EntryData Describe(const SubDct *s) {
  return EntryData{s->kind, s->format, s->variant, s->language, s->langModel, s->engineVersion, nullptr, 0};
}

// Filters of the lookups: kind and variant unless -1 in the filter; a
// filter language needs the same language; engine version and
// language-model block are compared only where both have one.
bool PassesFilter(const EntryDataSpec *f, const EntryData &d) {
  if (f == nullptr) return true;
  if (f->kind != KX_EDCT_ANY && f->kind != d.kind) return false;
  if (f->variant != KX_EDCT_ANY && f->variant != d.variant) return false;
  if (f->language && (d.language == nullptr || tts_kx_cstdlib_strcmp(f->language, d.language) != 0)) return false;
  if (f->engineVersion && d.engineVersion && tts_kx_cstdlib_strcmp(f->engineVersion, d.engineVersion) != 0) {
    return false;
  }
  if (f->langModel && d.langModel && !edct_loc_SameLangModel(f->langModel, d.langModel)) return false;
  return true;
}

void FreeSubDct(OOCAllocator *alloc, SubDct *s) {
  tts_kx_DICT_Destruct(&s->items);
  tts_kx_OOCAllocator_Free(alloc, s->language);
  tts_kx_OOCAllocator_Free(alloc, s->langModel);
  tts_kx_OOCAllocator_Free(alloc, s->engineVersion);
  tts_kx_OOCAllocator_Free(alloc, s);
}

// A new sub-dictionary described by `d`, appended to the list.
int CreateSubDct(EdctDct *dct, const EntryData &d, SubDct **out) {
  int code = KX_OOC_OK;
  SubDct *s = tts_kx_OOC_AllocInstance<SubDct>(dct->allocator, &code);
  if (s == nullptr) return code;
  s->kind = d.kind;
  s->format = d.format;
  s->variant = d.variant;
  if (!edct_loc_CopyString(dct->allocator, d.language, &s->language) ||
      !edct_loc_CopyLangModel(dct->allocator, d.langModel, &s->langModel) ||
      !edct_loc_CopyString(dct->allocator, d.engineVersion, &s->engineVersion) ||
      tts_kx_DICT_Init(&s->items, dct->allocator, KX_EDCT_DICT_NODE_STEP, KX_EDCT_DICT_DATA_STEP) != KX_OOC_OK) {
    FreeSubDct(dct->allocator, s);
    return ErrMemory();
  }
  SubDct **tail = &dct->subs;
  while (*tail) tail = &(*tail)->next;
  *tail = s;
  *out = s;
  return KX_OOC_OK;
}

// The first sub-dictionary an entry fits.
SubDct *GetSubDct(EdctDct *dct, const EntryData &e) {
  for (SubDct *s = dct->subs; s; s = s->next) {
    if (s->kind != KX_EDCT_ANY && s->kind != e.kind) continue;
    if (s->format != KX_EDCT_ANY && s->format != e.format) continue;
    if (s->variant != KX_EDCT_ANY && s->variant != e.variant) continue;
    if (!edct_loc_SameString(s->language, e.language) || !edct_loc_SameString(s->engineVersion, e.engineVersion) ||
        !edct_loc_SameLangModel(s->langModel, e.langModel)) {
      continue;
    }
    return s;
  }
  return nullptr;
}

bool InAnySubDct(EdctDct *dct, const char *key) {
  for (SubDct *s = dct->subs; s; s = s->next) {
    if (edct_loc_HasKey(s, key)) return true;
  }
  return false;
}

int CheckEntryDataHealth(const EntryData &e) {
  if (e.length != 0 && e.data == nullptr) return tts_kx_err_GenerateErrorData("Unexpected Data!");
  if (e.kind == KX_EDCT_KIND_PHONETIC && (e.length == 0 || *static_cast<const char *>(e.data) == 0)) {
    return tts_kx_err_GenerateErrorData("Unexpected Data!");
  }
  return KX_OOC_OK;
}

int AddEntry(EdctDct *dct, const char *key, const EntryData &e) {
  int code = CheckEntryDataHealth(e);
  if (code != KX_OOC_OK) return code;
  if (*key == 0) return tts_kx_err_GenerateErrorData("empty string");
  const bool newWord = !InAnySubDct(dct, key);
  SubDct *s = GetSubDct(dct, e);
  if (s == nullptr) {
    code = CreateSubDct(dct, e, &s);
    if (code != KX_OOC_OK) return code;
  } else if (s->kind == KX_EDCT_ANY && s->format == KX_EDCT_ANY && s->variant == KX_EDCT_ANY) {
    s->kind = e.kind;
    s->format = e.format;
    s->variant = e.variant;
  }
  int isNew = 0;
  if (tts_kx_DICT_Add(&s->items, key, e.data, e.length, &isNew) != KX_OOC_OK) return ErrMemory();
  // The counts go into archive headers: they change only once the item is in.
  s->keyCount += isNew ? 1 : 0;
  ++s->entryCount;
  ++dct->entryCount;
  if (newWord) ++dct->wordCount;
  return KX_OOC_OK;
}

// A modifiable store's entry: strings in one allocation (language, the
// 128-byte block, engine version), the data in another.
int CopyMatch(OOCAllocator *alloc, const SubDct *s, const void *data, TAMR_U32 length, EntryData *out) {
  *out = EntryData{s->kind, s->format, s->variant, nullptr, nullptr, nullptr, nullptr, length};
  const size_t langLen = s->language ? tts_kx_cstdlib_strlen(s->language) + 1 : 0;
  const size_t lmLen = s->langModel ? KX_EDCT_LANGMODEL_SIZE : 0;
  const size_t evLen = s->engineVersion ? tts_kx_cstdlib_strlen(s->engineVersion) + 1 : 0;
  char *strings = nullptr;
  if (langLen + lmLen + evLen) {
    strings = static_cast<char *>(tts_kx_OOCAllocator_Malloc(alloc, langLen + lmLen + evLen, nullptr));
    if (strings == nullptr) return ErrMemory();
    char *p = strings;
    if (langLen) tts_kx_cstdlib_memcpy(p, s->language, langLen), out->language = p, p += langLen;
    if (lmLen) tts_kx_cstdlib_memcpy(p, s->langModel, lmLen), out->langModel = p, p += lmLen;
    if (evLen) tts_kx_cstdlib_memcpy(p, s->engineVersion, evLen), out->engineVersion = p;
  }
  void *copy = tts_kx_OOCAllocator_Malloc(alloc, length ? length : 1, nullptr);
  if (copy == nullptr) {
    tts_kx_OOCAllocator_Free(alloc, strings);
    *out = EntryData{};
    return ErrMemory();
  }
  if (length) tts_kx_cstdlib_memcpy(copy, data, length);
  out->data = copy;
  return KX_OOC_OK;
}

void FreeMatch(OOCAllocator *alloc, EntryData *e) {
  const char *strings = e->language ? e->language : e->langModel ? e->langModel : e->engineVersion;
  tts_kx_OOCAllocator_Free(alloc, const_cast<char *>(strings));
  tts_kx_OOCAllocator_Free(alloc, const_cast<void *>(e->data));
  *e = EntryData{};
}

// A view's entry; items of the two-byte kinds are copied (their start may
// be odd), with the length rounded down to even.
int ViewMatch(OOCAllocator *alloc, const ROSUBDCT *s, const unsigned char *data, TAMR_U32 length, bool copy,
              EntryData *out) {
  edct_loc_ViewEntry(s, data, length, out);
  if (!copy || !IsTwoByteKind(out->kind)) return KX_OOC_OK;
  const TAMR_U32 even = length & ~1u;
  void *c = tts_kx_OOCAllocator_Malloc(alloc, even ? even : 1, nullptr);
  if (c == nullptr) return ErrMemory();
  if (even) tts_kx_cstdlib_memcpy(c, data, even);
  out->data = c;
  out->length = even;
  return KX_OOC_OK;
}

void FreeEntries(EdctDct *dct, EntryData *entries, TAMR_U32 count, bool viewCopies) {
  if (entries == nullptr) return;
  for (TAMR_U32 i = 0; i < count; ++i) {
    if (!dct->readOnly) {
      FreeMatch(dct->allocator, &entries[i]);
    } else if (viewCopies && IsTwoByteKind(entries[i].kind)) {
      tts_kx_OOCAllocator_Free(dct->allocator, const_cast<void *>(entries[i].data));
    }
  }
  tts_kx_OOCAllocator_Free(dct->allocator, entries);
}

// Key j of a view whose key equals `key`, by binary search; -1 when absent.
int64_t FindInView(const ROSUBDCT *s, const char *key) {
  if (s->keyCount == 0) return -1;
  if (edct_loc_CompareKeys(key, edct_loc_Key(s, 0)) < 0) return -1;
  if (edct_loc_CompareKeys(key, edct_loc_Key(s, s->keyCount - 1)) > 0) return -1;
  int64_t low = 0, high = (int64_t)s->keyCount - 1;
  while (low <= high) {
    const int64_t mid = (low + high) / 2;
    const int c = edct_loc_CompareKeys(key, edct_loc_Key(s, (TAMR_U32)mid));
    if (c == 0) return mid;
    if (c < 0) high = mid - 1; else low = mid + 1;
  }
  return -1;
}

// All items of the key in a modifiable sub-dictionary, in order of addition.
template <typename F>
bool ForItemsRW(SubDct *s, const char *key, F &&f) {
  DICTENTRY e;
  int notFound = 1;
  s->items.cursor = -1;
  bool ok = true;
  for (;;) {
    if (tts_kx_DICT_Find(&s->items, key, &e, &notFound) != KX_OOC_OK) ok = false;
    if (!ok || notFound) break;
    if (!f(e.data, e.size)) {
      ok = false;
      break;
    }
    if (!e.more) break;
  }
  s->items.cursor = -1;
  return ok;
}

// The entries of a lookup in one array: `walk(f)` calls f(sub, data,
// length) for every item found (stopping when f returns false), once to
// count and once to let `make` fill each entry.
template <typename Walk, typename Make>
int Collect(EdctDct *dct, Walk &&walk, Make &&make, EntryData **out, TAMR_U32 *count) {
  uint64_t n = 0;
  walk([&](const auto *, const void *, TAMR_U32) { return ++n, true; });
  if (n == 0) return KX_OOC_OK;
  int code = KX_OOC_OK;
  auto *entries = static_cast<EntryData *>(tts_kx_OOCAllocator_Calloc(dct->allocator, n, sizeof(EntryData), &code));
  if (entries == nullptr) return code;
  TAMR_U32 filled = 0;
  walk([&](const auto *sub, const void *data, TAMR_U32 len) {
    if (code != KX_OOC_OK || filled >= n) return false;
    code = make(sub, data, len, &entries[filled]);
    if (code != KX_OOC_OK) return false;
    ++filled;
    return true;
  });
  if (code != KX_OOC_OK) {
    FreeEntries(dct, entries, filled, true);
    return code;
  }
  *out = entries;
  *count = filled;
  return KX_OOC_OK;
}

int LookupRW(EdctDct *dct, const char *key, const EntryDataSpec *filter, EntryData **out, TAMR_U32 *count) {
  auto walk = [&](auto &&f) {
    for (SubDct *s = dct->subs; s; s = s->next) {
      if (!PassesFilter(filter, Describe(s))) continue;
      if (!ForItemsRW(s, key, [&](const void *data, TAMR_U32 len) { return f(s, data, len); })) return;
    }
  };
  auto make = [&](const SubDct *s, const void *data, TAMR_U32 len, EntryData *e) {
    return CopyMatch(dct->allocator, s, data, len, e);
  };
  return Collect(dct, walk, make, out, count);
}

int LookupRO(EdctDct *dct, const char *key, const EntryDataSpec *filter, EntryData **out, TAMR_U32 *count) {
  auto walk = [&](auto &&f) {
    for (const ROSUBDCT *s = dct->roSubs; s; s = s->next) {
      EntryData d{};
      edct_loc_ViewEntry(s, nullptr, 0, &d);
      if (!PassesFilter(filter, d)) continue;
      const int64_t j = FindInView(s, key);
      if (j < 0) continue;
      if (!edct_loc_ForItems(s, (TAMR_U32)j, [&](const unsigned char *data, TAMR_U32 len) { return f(s, data, len); })) {
        return;
      }
    }
  };
  auto make = [&](const ROSUBDCT *s, const void *data, TAMR_U32 len, EntryData *e) {
    return ViewMatch(dct->allocator, s, static_cast<const unsigned char *>(data), len, true, e);
  };
  return Collect(dct, walk, make, out, count);
}

void FreeInfoStrings(EdctDct *dct) {
  tts_kx_OOCAllocator_Free(dct->allocator, dct->info1);
  tts_kx_OOCAllocator_Free(dct->allocator, dct->info2);
  dct->info1 = dct->info2 = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Open, close, information

int tts_kx_edct_DctOpen(OOCAllocator *alloc, void *archive, TAMR_U32 size, TAMR_U32 readOnly, EdctDct **out) {
  if (out) *out = nullptr;
  if (out == nullptr) return ErrDct();
  if (readOnly && archive == nullptr) return tts_kx_err_GenerateErrorArg("bReadOnly");
  unsigned char *body = static_cast<unsigned char *>(archive);
  TAMR_U32 scrambled = 0;
  if (body) {
    const int code = tts_kx_DctDecryptArchive(&body, &size, &scrambled);
    if (code != KX_OOC_OK) return code;
  }
  int code = KX_OOC_OK;
  EdctDct *dct = nullptr;
  if (readOnly) {
    code = tts_kx_edct_Open_RODCT(alloc, body, size, &dct);
    if (code != KX_OOC_OK) return code;
  } else {
    dct = tts_kx_OOC_AllocInstance<EdctDct>(alloc, &code);
    if (dct == nullptr) return code;
    dct->allocator = alloc;
    if (body) code = tts_kx_DctFromArchive(dct, body, size);
    if (code != KX_OOC_OK) {
      tts_kx_edct_DctClose(dct);
      return code;
    }
  }
  dct->scrambled = scrambled;
  *out = dct;
  return KX_OOC_OK;
}

int tts_kx_edct_DctClose(EdctDct *dct) {
  if (dct == nullptr) return KX_OOC_OK;
  OOCAllocator *alloc = dct->allocator;
  if (dct->readOnly) {
    edct_loc_FreeView(dct);
  } else {
    FreeInfoStrings(dct);
    for (SubDct *s = dct->subs; s;) {
      SubDct *next = s->next;
      FreeSubDct(alloc, s);
      s = next;
    }
  }
  tts_kx_OOCAllocator_Free(alloc, dct->ownedArchive);
  tts_kx_OOCAllocator_Free(alloc, dct);
  return KX_OOC_OK;
}

int tts_kx_edct_DctGetInfo(EdctDct *dct, EdctDctInfo *info) {
  if (info) *info = EdctDctInfo{};
  if (dct == nullptr || info == nullptr) return ErrDct();
  info->scrambled = dct->scrambled;
  info->wordCount = dct->wordCount;
  info->entryCount = dct->entryCount;
  if (dct->readOnly) {
    info->info1 = dct->info1;
    info->info2 = dct->info2;
    return KX_OOC_OK;
  }
  char *a = nullptr, *b = nullptr;
  if (!edct_loc_CopyString(dct->allocator, dct->info1, &a) || !edct_loc_CopyString(dct->allocator, dct->info2, &b)) {
    tts_kx_OOCAllocator_Free(dct->allocator, a);
    return ErrMemory();
  }
  info->info1 = a;
  info->info2 = b;
  return KX_OOC_OK;
}

int tts_kx_edct_DctFreeInfo(EdctDct *dct, EdctDctInfo *info) {
  if (dct == nullptr || info == nullptr) return ErrDct();
  if (!dct->readOnly) {
    tts_kx_OOCAllocator_Free(dct->allocator, const_cast<char *>(info->info1));
    tts_kx_OOCAllocator_Free(dct->allocator, const_cast<char *>(info->info2));
  }
  *info = EdctDctInfo{};
  return KX_OOC_OK;
}

int tts_kx_edct_DctSetInfo(EdctDct *dct, const EdctDctInfo *info) {
  if (dct == nullptr || dct->readOnly || info == nullptr) return ErrDct();
  char *a = nullptr, *b = nullptr;
  if (!edct_loc_CopyString(dct->allocator, info->info1, &a) || !edct_loc_CopyString(dct->allocator, info->info2, &b)) {
    tts_kx_OOCAllocator_Free(dct->allocator, a);
    return ErrMemory();
  }
  FreeInfoStrings(dct);
  dct->info1 = a;
  dct->info2 = b;
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// Entries

int tts_kx_edct_DctAddEntry(EdctDct *dct, const char *key, const EntryData *entries, TAMR_U32 count) {
  if (dct == nullptr || dct->readOnly) return ErrDct();
  if (key == nullptr) return tts_kx_err_GenerateErrorArg("szEntry");
  if (entries == nullptr && count) return tts_kx_err_GenerateErrorArg("pEntryData");
  for (TAMR_U32 i = 0; i < count; ++i) {
    const int code = AddEntry(dct, key, entries[i]);
    if (code != KX_OOC_OK) return code;
  }
  return KX_OOC_OK;
}

int tts_kx_edct_DctRemoveEntry(EdctDct *dct, const char *key) {
  if (dct == nullptr || dct->readOnly) return ErrDct();
  if (key == nullptr || !InAnySubDct(dct, key)) return tts_kx_err_GenerateErrorArg("szEntry");
  for (SubDct *s = dct->subs; s; s = s->next) {
    TAMR_U32 n = 0;
    int notFound = 1;
    const int code = tts_kx_DICT_Remove(&s->items, key, &n, &notFound);
    if (code != KX_OOC_OK) return code;
    if (notFound) continue;
    s->keyCount -= 1;
    s->entryCount -= n;
    dct->entryCount -= n;
  }
  dct->wordCount -= 1;
  return KX_OOC_OK;
}

int tts_kx_edct_DctGetEntryData(EdctDct *dct, const char *key, const EntryDataSpec *filter, EntryData **out,
                                TAMR_U32 *count) {
  if (out) *out = nullptr;
  if (count) *count = 0;
  if (dct == nullptr || out == nullptr || count == nullptr) return ErrDct();
  if (key == nullptr) return tts_kx_err_GenerateErrorArg("szEntry");
  return dct->readOnly ? LookupRO(dct, key, filter, out, count) : LookupRW(dct, key, filter, out, count);
}

int tts_kx_edct_DctFreeEntryData(EdctDct *dct, EntryData *entries, TAMR_U32 count) {
  if (dct == nullptr) return ErrDct();
  if (count == 0) return KX_OOC_OK;
  FreeEntries(dct, entries, count, true);
  return KX_OOC_OK;
}

int tts_kx_edct_DctGetAllEntryDataSpec(EdctDct *dct, EntryDataSpec **out, TAMR_U32 *count) {
  if (out) *out = nullptr;
  if (count) *count = 0;
  if (dct == nullptr || out == nullptr || count == nullptr) return ErrDct();
  // The descriptions, whichever the shape.
  auto forEach = [&](auto &&f) {
    if (dct->readOnly) {
      for (const ROSUBDCT *s = dct->roSubs; s; s = s->next) {
        EntryData d{};
        edct_loc_ViewEntry(s, nullptr, 0, &d);
        f(d);
      }
    } else {
      for (const SubDct *s = dct->subs; s; s = s->next) f(Describe(s));
    }
  };
  uint64_t n = 0, bytes = 0;
  forEach([&](const EntryData &d) {
    ++n;
    bytes += sizeof(EntryDataSpec);
    if (d.language) bytes += tts_kx_cstdlib_strlen(d.language) + 1;
    if (d.engineVersion) bytes += tts_kx_cstdlib_strlen(d.engineVersion) + 1;
    if (d.langModel) bytes += KX_EDCT_LANGMODEL_SIZE;
  });
  if (n == 0) return KX_OOC_OK;
  int code = KX_OOC_OK;
  auto *specs = static_cast<EntryDataSpec *>(tts_kx_OOCAllocator_Malloc(dct->allocator, bytes, &code));
  if (specs == nullptr) return code;
  char *p = reinterpret_cast<char *>(specs + n);
  TAMR_U32 i = 0;
  forEach([&](const EntryData &d) {
    EntryDataSpec &s = specs[i++];
    s = EntryDataSpec{d.kind, d.variant, nullptr, nullptr, nullptr};
    if (d.language) {
      const size_t len = tts_kx_cstdlib_strlen(d.language) + 1;
      tts_kx_cstdlib_memcpy(p, d.language, len);
      s.language = p;
      p += len;
    }
    if (d.langModel) {
      tts_kx_cstdlib_memcpy(p, d.langModel, KX_EDCT_LANGMODEL_SIZE);
      s.langModel = p;
      p += KX_EDCT_LANGMODEL_SIZE;
    }
    if (d.engineVersion) {
      const size_t len = tts_kx_cstdlib_strlen(d.engineVersion) + 1;
      tts_kx_cstdlib_memcpy(p, d.engineVersion, len);
      s.engineVersion = p;
      p += len;
    }
  });
  *out = specs;
  *count = (TAMR_U32)n;
  return KX_OOC_OK;
}

int tts_kx_edct_DctFreeAllEntryDataSpec(EdctDct *dct, EntryDataSpec *specs, TAMR_U32 count) {
  if (dct == nullptr) return ErrDct();
  if (count) tts_kx_OOCAllocator_Free(dct->allocator, specs);
  return KX_OOC_OK;
}

int tts_kx_edct_DctInitSubDctFromTransSpec(EdctDct *dct, const EntryData *entry) {
  if (dct == nullptr || dct->readOnly) return ErrDct();
  if (entry == nullptr) return tts_kx_err_GenerateErrorArg("pEntryData");
  SubDct *s = nullptr;
  return CreateSubDct(dct, *entry, &s);
}

// ---------------------------------------------------------------------------
// Iterators

namespace {

int ErrIt() { return tts_kx_err_GenerateErrorArg("pDctIt"); }

void FreeLastItem(EdctDctIt *it) {
  if (it->store->readOnly) {
    tts_kx_OOCAllocator_Free(it->store->allocator, it->entries);
  } else {
    FreeEntries(it->store, it->entries, it->entryCount, true);
    tts_kx_OOCAllocator_Free(it->store->allocator, it->key);
  }
  it->entries = nullptr;
  it->entryCount = 0;
  it->key = nullptr;
  it->computed = 0;
  it->wantKey = it->wantEntries = 0;
}

void CloseDictIt(EdctDctIt *it) {
  if (it->dictItOpen) tts_kx_DICTITT_Des(&it->dictIt);
  it->dictItOpen = 0;
}

// Moves the position past sub-dictionaries that have nothing left.
int Settle(EdctDctIt *it) {
  if (it->store->readOnly) {
    while (it->roSub && it->keyIndex >= it->roSub->keyCount) {
      it->roSub = it->roSub->next;
      it->keyIndex = 0;
    }
    it->ended = it->roSub == nullptr;
    return KX_OOC_OK;
  }
  while (it->sub) {
    if (!it->dictItOpen) {
      const int code = tts_kx_DICTITT_Init(&it->dictIt, &it->sub->items);
      if (code != KX_OOC_OK) return code;
      it->dictItOpen = 1;
    }
    if (tts_kx_BINTREEITT_Current(&it->dictIt.treeIt)) break;
    CloseDictIt(it);
    it->sub = it->sub->next;
  }
  it->ended = it->sub == nullptr;
  return KX_OOC_OK;
}

int Restart(EdctDctIt *it) {
  FreeLastItem(it);
  CloseDictIt(it);
  it->roSub = it->store->roSubs;
  it->sub = it->store->subs;
  it->keyIndex = 0;
  it->newSubDct = 1;
  it->ended = 0;
  return Settle(it);
}

int ComputeRO(EdctDctIt *it, bool key, bool entries) {
  const ROSUBDCT *s = it->roSub;
  OOCAllocator *alloc = it->store->allocator;
  if (key && !it->wantKey) {
    it->key = const_cast<char *>(edct_loc_Key(s, it->keyIndex));
    it->wantKey = 1;
  }
  if (entries && !it->wantEntries) {
    const TAMR_U32 n = edct_loc_ItemCount(s, it->keyIndex);
    int code = KX_OOC_OK;
    auto *e = static_cast<EntryData *>(tts_kx_OOCAllocator_Calloc(alloc, n ? n : 1, sizeof(EntryData), &code));
    if (e == nullptr) return code;
    TAMR_U32 i = 0;
    edct_loc_ForItems(s, it->keyIndex, [&](const unsigned char *data, TAMR_U32 len) {
      ViewMatch(alloc, s, data, len, false, &e[i++]);
      return true;
    });
    it->entries = e;
    it->entryCount = n;
    it->wantEntries = 1;
  }
  return KX_OOC_OK;
}

int ComputeRW(EdctDctIt *it, bool key, bool entries) {
  OOCAllocator *alloc = it->store->allocator;
  // Walking the current key's chain leaves the iterator where it was.
  DICTENTRY first;
  it->dictIt.cursor = -1;
  if (!tts_kx_DICTITT_Current(&first, &it->dictIt)) return tts_kx_err_GenerateErrorData("Corrupted buffer!");
  it->dictIt.cursor = -1;
  if (key && !it->wantKey) {
    if (!edct_loc_CopyString(alloc, first.key, &it->key)) return ErrMemory();
    it->wantKey = 1;
  }
  if (entries && !it->wantEntries) {
    TAMR_U32 n = 0;
    DICTENTRY e;
    do {
      if (!tts_kx_DICTITT_Current(&e, &it->dictIt)) return tts_kx_err_GenerateErrorData("Corrupted buffer!");
      ++n;
    } while (e.more);
    int code = KX_OOC_OK;
    auto *list = static_cast<EntryData *>(tts_kx_OOCAllocator_Calloc(alloc, n, sizeof(EntryData), &code));
    if (list == nullptr) return code;
    TAMR_U32 i = 0;
    do {
      tts_kx_DICTITT_Current(&e, &it->dictIt);
      code = CopyMatch(alloc, it->sub, e.data, e.size, &list[i]);
      if (code != KX_OOC_OK) break;
      ++i;
    } while (e.more);
    it->dictIt.cursor = -1;
    if (code != KX_OOC_OK) {
      FreeEntries(it->store, list, i, true);
      return code;
    }
    it->entries = list;
    it->entryCount = n;
    it->wantEntries = 1;
  }
  return KX_OOC_OK;
}

}  // namespace

int tts_kx_edct_DctItOpen(OOCAllocator *alloc, EdctDct *dct, EdctDctIt **out) {
  if (out) *out = nullptr;
  if (dct == nullptr || out == nullptr) return ErrDct();
  int code = KX_OOC_OK;
  EdctDctIt *it = tts_kx_OOC_AllocInstance<EdctDctIt>(alloc, &code);
  if (it == nullptr) return code;
  it->allocator = alloc;
  it->store = dct;
  code = Restart(it);
  if (code != KX_OOC_OK) {
    tts_kx_edct_DctItClose(it);
    return code;
  }
  *out = it;
  return KX_OOC_OK;
}

int tts_kx_edct_DctItClose(EdctDctIt *it) {
  if (it == nullptr) return KX_OOC_OK;
  FreeLastItem(it);
  CloseDictIt(it);
  tts_kx_OOCAllocator_Free(it->allocator, it);
  return KX_OOC_OK;
}

int tts_kx_edct_DctItReset(EdctDctIt *it) {
  if (it == nullptr) return ErrIt();
  return Restart(it);
}

int tts_kx_edct_DctItHasEnded(EdctDctIt *it, TAMR_U32 *ended) {
  if (it == nullptr || ended == nullptr) return ErrIt();
  const int code = Settle(it);
  *ended = it->ended;
  return code;
}

int tts_kx_edct_DctItCurrent(EdctDctIt *it, const char **key, EntryData **entries, TAMR_U32 *count,
                             TAMR_U32 *newSubDct) {
  if (key) *key = nullptr;
  if (entries) *entries = nullptr;
  if (count) *count = 0;
  if (it == nullptr) return ErrIt();
  int code = Settle(it);
  if (code != KX_OOC_OK) return code;
  if (it->ended) return ErrIt();
  const bool wantEntries = entries != nullptr || count != nullptr;
  code = it->store->readOnly ? ComputeRO(it, key != nullptr, wantEntries) : ComputeRW(it, key != nullptr, wantEntries);
  if (code != KX_OOC_OK) return code;
  if (key) *key = it->key;
  if (entries) *entries = it->entries;
  if (count) *count = it->entryCount;
  if (newSubDct) *newSubDct = it->newSubDct;
  it->newSubDct = 0;
  return KX_OOC_OK;
}

int tts_kx_edct_DctItIncrement(EdctDctIt *it) {
  if (it == nullptr) return ErrIt();
  int code = Settle(it);
  if (code != KX_OOC_OK) return code;
  if (it->ended) return ErrIt();
  FreeLastItem(it);
  if (it->store->readOnly) {
    if (++it->keyIndex >= it->roSub->keyCount) {
      it->roSub = it->roSub->next;
      it->keyIndex = 0;
      it->newSubDct = 1;
    }
  } else {
    it->dictIt.cursor = -1;
    code = tts_kx_BINTREEITT_Inc(&it->dictIt.treeIt);
    if (code != KX_OOC_OK) return code;
    if (!tts_kx_BINTREEITT_Current(&it->dictIt.treeIt)) {
      CloseDictIt(it);
      it->sub = it->sub->next;
      it->newSubDct = 1;
    }
  }
  return Settle(it);
}
