// Parameter database: items in a pointer list, check functions, and the
// reader and writer of its binary buffer.
#include "platform/paramdb.h"

namespace {

constexpr TAMR_U32 kParamDBListCapacity = 10;
constexpr TAMR_U32 kParamDBListGrowth = 10;

// Callers must keep `index` below the list's item count; the list stores plain pointers, so the
// cast relies on only items being appended.
ParamDBItem *paramdb_loc_Item(const ParamDB *db, TAMR_U32 index) {
  return static_cast<ParamDBItem *>(tts_kx_PtrList_ItemN(&db->items, index));
}

// Scans in insertion order, so when an id was added twice the earlier item hides the later one. A
// null database counts as one without the id, which lets the getters and predicates below pass
// `db` on unchecked.
ParamDBItem *paramdb_loc_Find(const ParamDB *db, TAMR_U32 id) {
  if (db == nullptr) return nullptr;
  TAMR_U32 n = tts_kx_PtrList_NrItems(&db->items);
  for (TAMR_U32 i = 0; i < n; ++i) {
    ParamDBItem *item = paramdb_loc_Item(db, i);
    if (item->id == id) return item;
  }
  return nullptr;
}

// Read the current value through here: an item with an outside variable keeps it there, and its
// own `currentValue` field stays at the factory value from when it was added.
TAMR_U32 paramdb_loc_Current(const ParamDBItem *item) { return item->outside ? *item->outside : item->currentValue; }

// Stores without consulting the item's check function; a caller that needs validation must do it
// first, as paramdb_loc_ApplyPair does.
void paramdb_loc_SetCurrent(ParamDBItem *item, TAMR_U32 value) {
  if (item->outside)
    *item->outside = value;
  else
    item->currentValue = value;
}

// The shared body of every Add variant. A null `check` makes the item read-only, a null `outside`
// makes it hold its own value, and `added` may be null when the caller has no use for the item.
int paramdb_loc_Add(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check, TAMR_U32 isPublic,
                    KxParamComputerRef computer, TAMR_U32 *outside, ParamDBItem **added) {
  if (db == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB is null");
  int code = KX_OOC_OK;
  auto *item = tts_kx_OOC_AllocInstance<ParamDBItem>(db->allocator, &code);
  if (item == nullptr) return code;
  // Every field is assigned here, so a field added to ParamDBItem needs a line here too.
  item->id = id;
  item->factoryValue = factory;
  item->currentValue = factory;
  item->outside = outside;
  item->check = check;
  item->isPublic = isPublic;
  item->factoryLoaded = 0;
  item->computer = computer;
  code = tts_kx_PtrList_Append(&db->items, item);
  if (code != KX_OOC_OK) {
    // The list did not take the item, so nothing else refers to it and it must be freed here.
    tts_kx_OOCAllocator_Free(db->allocator, item);
    return code;
  }
  // Written only once the item is in the list, so a failed add leaves the caller's variable
  // untouched.
  if (outside) *outside = factory;
  if (added) *added = item;
  return KX_OOC_OK;
}

int paramdb_loc_Missing() { return tts_kx_err_GenerateErrorArg("Parameter not found"); }

// Built byte by byte, so neither host byte order nor alignment matters: the bytes 34 12 give
// 0x1234.
TAMR_U16 paramdb_loc_U16(const unsigned char *p) { return (TAMR_U16)(p[0] | (p[1] << 8)); }
TAMR_U32 paramdb_loc_U32(const unsigned char *p) {
  // The casts come before the shifts because a top byte of 0x80 or more, shifted by 24 as a signed
  // int, would not fit.
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}
// Keeps only the low 16 bits; FetchBinaryBuffer rejects larger counts before calling it.
void paramdb_loc_PutU16(unsigned char *p, TAMR_U32 v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}
void paramdb_loc_PutU32(unsigned char *p, TAMR_U32 v) {
  // Lowest byte first: 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

// Applies one {id, value} pair; `factory` for the factory pairs.
int paramdb_loc_ApplyPair(ParamDB *db, TAMR_U32 id, TAMR_U32 value, bool factory, bool addUnknown) {
  ParamDBItem *item = paramdb_loc_Find(db, id);
  if (item == nullptr) {
    // An id the database does not know is skipped and still counts as success, so a buffer may
    // carry more parameters than were registered.
    if (!addUnknown) return KX_OOC_OK;
    ParamDBItem *added = nullptr;
    // The new item is private, has no check, and takes `value` as both factory and current value.
    // A later pair with the same id finds this item and updates it.
    int code = paramdb_loc_Add(db, id, value, nullptr, 0, nullptr, nullptr, &added);
    if (code == KX_OOC_OK && factory) added->factoryLoaded = 1;
    return code;
  }
  // The check runs before anything is written, so a refused pair leaves its item as it was. Items
  // without a check accept any value from a buffer.
  if (item->check != nullptr && !item->check(value))
    return tts_kx_err_GenerateErrorData("The paramDB buffer is corrupt");
  // A factory pair sets the current value as well, which is why the loader applies factory pairs
  // before current ones.
  paramdb_loc_SetCurrent(item, value);
  if (factory) {
    item->factoryValue = value;
    item->factoryLoaded = 1;
  }
  return KX_OOC_OK;
}

// Both public loaders end here and differ only in `addUnknown`. Pairs are applied directly to the
// items, with no rollback if a later one fails.
int paramdb_loc_Load(ParamDB *db, const void *buffer, TAMR_U32 size, bool addUnknown) {
  if (db == nullptr || buffer == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB_LoadBinaryBuffer");
  const auto *p = static_cast<const unsigned char *>(buffer);
  // The two counts take four bytes and must be present before they are read.
  if (size < 4) return tts_kx_err_GenerateErrorData("The paramDB buffer is corrupt");
  TAMR_U32 nCurrent = paramdb_loc_U16(p);
  TAMR_U32 nFactory = paramdb_loc_U16(p + 2);
  // Checks the whole length before any pair is read: 2 current and 1 factory pairs need 4 + 8 * 3
  // = 28 bytes. Extra bytes at the end are ignored.
  if (4 + 8 * ((uint64_t)nCurrent + nFactory) > size) return tts_kx_err_GenerateErrorData("The paramDB buffer is corrupt");
  // Factory pairs follow the current pairs; with 2 current pairs they start at offset 20.
  const unsigned char *factoryPairs = p + 4 + 8 * (size_t)nCurrent;
  // Factory pairs must go first. With factory 5 and current 9 for one id, this pass sets both
  // values to 5 and the next raises the current one to 9; the other order would lose the 9.
  for (TAMR_U32 i = 0; i < nFactory; ++i) {
    int code = paramdb_loc_ApplyPair(db, paramdb_loc_U32(factoryPairs + 8 * i), paramdb_loc_U32(factoryPairs + 8 * i + 4),
                                     true, addUnknown);
    if (code != KX_OOC_OK) return code;
  }
  for (TAMR_U32 i = 0; i < nCurrent; ++i) {
    int code = paramdb_loc_ApplyPair(db, paramdb_loc_U32(p + 4 + 8 * i), paramdb_loc_U32(p + 8 + 8 * i), false,
                                     addUnknown);
    if (code != KX_OOC_OK) return code;
  }
  // Without factory pairs, each private item adopts its current value as factory value, even if
  // the buffer did not mention it. Public items keep theirs, and `factoryLoaded` is not raised.
  if (nFactory == 0) {
    TAMR_U32 n = tts_kx_PtrList_NrItems(&db->items);
    for (TAMR_U32 i = 0; i < n; ++i) {
      ParamDBItem *item = paramdb_loc_Item(db, i);
      if (!item->isPublic) item->factoryValue = paramdb_loc_Current(item);
    }
  }
  return KX_OOC_OK;
}

// Counts the items that `pick` accepts, then allocates exactly that many entries and fills them in
// list order. `pick` must give the same answer in both passes, or the array and its count would
// disagree.
template <typename T, typename Pick>
int paramdb_loc_FetchIds(const ParamDB *db, T **ids, TAMR_U32 *count, Pick pick) {
  // Outputs are cleared before the arguments are checked, so a caller sees null and 0 after any
  // failure.
  if (ids) *ids = nullptr;
  if (count) *count = 0;
  if (db == nullptr || ids == nullptr || count == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB_Fetch");
  TAMR_U32 n = tts_kx_PtrList_NrItems(&db->items);
  TAMR_U32 wanted = 0;
  for (TAMR_U32 i = 0; i < n; ++i) wanted += pick(paramdb_loc_Item(db, i)) ? 1 : 0;
  // Nothing to report is a success with a null array, and no memory is allocated.
  if (wanted == 0) return KX_OOC_OK;
  int code = KX_OOC_OK;
  auto *out = static_cast<T *>(tts_kx_OOCAllocator_Calloc(db->allocator, wanted, sizeof(T), &code));
  if (out == nullptr) return code;
  TAMR_U32 k = 0;
  for (TAMR_U32 i = 0; i < n; ++i) {
    const ParamDBItem *item = paramdb_loc_Item(db, i);
    // For the 64-bit variant the 32-bit id is widened on assignment.
    if (pick(item)) out[k++] = item->id;
  }
  *ids = out;
  *count = wanted;
  return KX_OOC_OK;
}

// `c` points at the interface pointer inside the computer's instance: `*c` leads to the operation,
// and KX_OOC_SELF(c) supplies the object it works on. On failure the old value stays; on success
// the result is stored without the check function.
int paramdb_loc_Compute(ParamDBItem *item) {
  KxParamComputerRef c = item->computer;
  TAMR_U32 value = 0;
  int code = (*c)->Compute(KX_OOC_SELF(c), item->id, &value);
  if (code != KX_OOC_OK) return code;
  paramdb_loc_SetCurrent(item, value);
  return KX_OOC_OK;
}

}  // namespace

// Ties instance size, parent class and destructor together for the object model, so the generic
// delete can reach tts_kx_ParamDB_Des.
const OOCClass tts_kx___ParamDB = {sizeof(ParamDB), tts_kx_GetObjectClass, tts_kx_ParamDB_Des};

const OOCClass *tts_kx_GetParamDBClass(void) { return &tts_kx___ParamDB; }

int tts_kx_ParamDB_Con(ParamDB *db, OOCAllocator *alloc) {
  if (db == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB_Con");
  tts_kx_Object_Con(&db->object);
  // Set after the base constructor, so that the finished object carries this class and not the
  // base one.
  db->object.cls = &tts_kx___ParamDB;
  db->allocator = alloc;
  return tts_kx_PtrList_Con(&db->items, alloc, kParamDBListCapacity, kParamDBListGrowth);
}

// Uses two allocators: `alloc` for the ParamDB record alone, `itemAlloc` for the list, the items
// and the arrays handed out. `*db` stays null unless everything succeeds.
int tts_kx_PNEW_ParamDB_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, ParamDB **db) {
  if (db == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_ParamDB_Con");
  *db = nullptr;
  int code = KX_OOC_OK;
  auto *d = tts_kx_OOC_AllocInstance<ParamDB>(alloc, &code);
  if (d == nullptr) return code;
  code = tts_kx_ParamDB_Con(d, itemAlloc);
  if (code != KX_OOC_OK) {
    // Construction failed, so the bare record is freed without running the destructor.
    tts_kx_OOCAllocator_Free(alloc, d);
    return code;
  }
  *db = d;
  return KX_OOC_OK;
}

// `obj` must not be null. Outside variables and computers are borrowed and are not freed here.
int tts_kx_ParamDB_Des(void *obj) {
  auto *db = static_cast<ParamDB *>(obj);
  TAMR_U32 n = tts_kx_PtrList_NrItems(&db->items);
  // Items go before the list is destroyed, since the list holds the only pointers to them.
  for (TAMR_U32 i = 0; i < n; ++i) tts_kx_OOCAllocator_Free(db->allocator, paramdb_loc_Item(db, i));
  tts_kx_PtrList_Des(&db->items);
  return tts_kx_Object_Des(obj);
}

int tts_kx_ParameterCheck_NoCheck(TAMR_U32) { return 1; }
int tts_kx_ParameterCheck_Boolean(TAMR_U32 value) { return value < 2; }
// Reads the bits as signed, so 0x80000000 and above are refused.
int tts_kx_ParameterCheck_NonNegative(TAMR_U32 value) { return (TAMR_S32)value >= 0; }
int tts_kx_ParameterCheck_Positive(TAMR_U32 value) { return (TAMR_S32)value > 0; }
// The range is that of an unsigned 16-bit number: 65535 passes, 65536 does not.
int tts_kx_ParameterCheck_NonNegativeShort(TAMR_U32 value) { return value < 0x10000; }
int tts_kx_ParameterCheck_PositiveShort(TAMR_U32 value) { return value >= 1 && value <= 0xffff; }

int tts_kx_ParamDB_AddPublicParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check) {
  return paramdb_loc_Add(db, id, factory, check, 1, nullptr, nullptr, nullptr);
}

int tts_kx_ParamDB_AddPublicParamRef(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check,
                                     TAMR_U32 *outside) {
  // Refused here because paramdb_loc_Add takes a null `outside` as a request for an ordinary item
  // with its own storage.
  if (outside == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB outside value is null");
  return paramdb_loc_Add(db, id, factory, check, 1, nullptr, outside, nullptr);
}

int tts_kx_ParamDB_AddPublicReadOnlyParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory) {
  return paramdb_loc_Add(db, id, factory, nullptr, 1, nullptr, nullptr, nullptr);
}

int tts_kx_ParamDB_AddPrivateParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check) {
  return paramdb_loc_Add(db, id, factory, check, 0, nullptr, nullptr, nullptr);
}

int tts_kx_ParamDB_AddPrivateParamRef(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check,
                                      TAMR_U32 *outside) {
  if (outside == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB outside value is null");
  return paramdb_loc_Add(db, id, factory, check, 0, nullptr, outside, nullptr);
}

int tts_kx_ParamDB_AddPrivateReadOnlyParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory) {
  return paramdb_loc_Add(db, id, factory, nullptr, 0, nullptr, nullptr, nullptr);
}

// The computer is not run here: the parameter holds its factory value until one of the Update
// functions is called. Computed parameters are registered as public.
int tts_kx_ParamDB_AddComputedParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check,
                                    KxParamComputerRef computer) {
  // Both levels are tested because paramdb_loc_Compute follows both pointers without looking.
  if (computer == nullptr || *computer == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB computer is null");
  return paramdb_loc_Add(db, id, factory, check, 1, computer, nullptr, nullptr);
}

int tts_kx_ParamDB_AddComputedParamRef(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check,
                                       KxParamComputerRef computer, TAMR_U32 *outside) {
  if (computer == nullptr || *computer == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB computer is null");
  if (outside == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB outside value is null");
  return paramdb_loc_Add(db, id, factory, check, 1, computer, outside, nullptr);
}

// A result of 0 may be a stored 0 or a missing id; tts_kx_ParamDB_HasParam tells them apart.
TAMR_U32 tts_kx_ParamDB_GetParam(const ParamDB *db, TAMR_U32 id) {
  const ParamDBItem *item = paramdb_loc_Find(db, id);
  return item ? paramdb_loc_Current(item) : 0;
}

int tts_kx_ParamDB_SetParam(ParamDB *db, TAMR_U32 id, TAMR_U32 value) {
  ParamDBItem *item = paramdb_loc_Find(db, id);
  if (item == nullptr) return paramdb_loc_Missing();
  paramdb_loc_SetCurrent(item, value);
  return KX_OOC_OK;
}

TAMR_U32 tts_kx_ParamDB_GetFactoryParam(const ParamDB *db, TAMR_U32 id) {
  const ParamDBItem *item = paramdb_loc_Find(db, id);
  return item ? item->factoryValue : 0;
}

// The current value does not change; the new factory value takes effect at the next reset.
int tts_kx_ParamDB_SetFactoryParam(ParamDB *db, TAMR_U32 id, TAMR_U32 value) {
  ParamDBItem *item = paramdb_loc_Find(db, id);
  if (item == nullptr) return paramdb_loc_Missing();
  item->factoryValue = value;
  item->factoryLoaded = 1;
  return KX_OOC_OK;
}

int tts_kx_ParamDB_HasParam(const ParamDB *db, TAMR_U32 id) { return paramdb_loc_Find(db, id) != nullptr; }

int tts_kx_ParamDB_IsComputedParam(const ParamDB *db, TAMR_U32 id) {
  const ParamDBItem *item = paramdb_loc_Find(db, id);
  return item != nullptr && item->computer != nullptr;
}

int tts_kx_ParamDB_IsParamValueValid(const ParamDB *db, TAMR_U32 id, TAMR_U32 value) {
  const ParamDBItem *item = paramdb_loc_Find(db, id);
  if (item == nullptr) return 0;
  // A read-only item accepts just the value it already has.
  if (item->check == nullptr) return value == paramdb_loc_Current(item);
  return item->check(value) ? 1 : 0;
}

// With an id added twice, this removes the earlier item, and lookups then find the later one.
int tts_kx_ParamDB_RemoveParam(ParamDB *db, TAMR_U32 id) {
  ParamDBItem *item = paramdb_loc_Find(db, id);
  if (item == nullptr) return paramdb_loc_Missing();
  // Unlinked before it is freed, so the list never holds a dangling pointer.
  tts_kx_PtrList_Remove(&db->items, item);
  tts_kx_OOCAllocator_Free(db->allocator, item);
  return KX_OOC_OK;
}

int tts_kx_ParamDB_ResetParamToFactorySetting(ParamDB *db, TAMR_U32 id) {
  ParamDBItem *item = paramdb_loc_Find(db, id);
  if (item == nullptr) return paramdb_loc_Missing();
  paramdb_loc_SetCurrent(item, item->factoryValue);
  return KX_OOC_OK;
}

// Returns the number of items, not an error code, and 0 for a null database. Computed parameters
// also go back to their factory value until they are updated again.
int tts_kx_ParamDB_ResetAllParamsToFactorySetting(ParamDB *db) {
  if (db == nullptr) return 0;
  TAMR_U32 n = tts_kx_PtrList_NrItems(&db->items);
  for (TAMR_U32 i = 0; i < n; ++i) {
    ParamDBItem *item = paramdb_loc_Item(db, i);
    paramdb_loc_SetCurrent(item, item->factoryValue);
  }
  return (int)n;
}

int tts_kx_ParamDB_UpdateComputedParam(ParamDB *db, TAMR_U32 id) {
  ParamDBItem *item = paramdb_loc_Find(db, id);
  if (item == nullptr) return paramdb_loc_Missing();
  if (item->computer == nullptr) return tts_kx_err_GenerateErrorArg("Parameter is not computed");
  return paramdb_loc_Compute(item);
}

// Runs the computers in insertion order and stops at the first failure; values already computed
// stay. The item count is read once, so a computer must not add or remove parameters of this
// database.
int tts_kx_ParamDB_UpdateAllComputedParams(ParamDB *db) {
  if (db == nullptr) return tts_kx_err_GenerateErrorArg("ParamDB is null");
  TAMR_U32 n = tts_kx_PtrList_NrItems(&db->items);
  for (TAMR_U32 i = 0; i < n; ++i) {
    ParamDBItem *item = paramdb_loc_Item(db, i);
    if (item->computer == nullptr) continue;
    int code = paramdb_loc_Compute(item);
    if (code != KX_OOC_OK) return code;
  }
  return KX_OOC_OK;
}

int tts_kx_ParamDB_FetchAllParams(const ParamDB *db, TAMR_U32 **ids, TAMR_U32 *count) {
  return paramdb_loc_FetchIds(db, ids, count, [](const ParamDBItem *) { return true; });
}

// The array is freed with the database's allocator, so return it before the database is destroyed;
// with a null `db` nothing is freed.
int tts_kx_ParamDB_ReturnAllParams(const ParamDB *db, TAMR_U32 *ids) {
  if (db) tts_kx_OOCAllocator_Free(db->allocator, ids);
  return KX_OOC_OK;
}

int tts_kx_ParamDB_FetchPublicParams(const ParamDB *db, uint64_t **ids, TAMR_U32 *count) {
  return paramdb_loc_FetchIds(db, ids, count, [](const ParamDBItem *item) { return item->isPublic != 0; });
}

int tts_kx_ParamDB_ReturnPublicParams(const ParamDB *db, uint64_t *ids) {
  if (db) tts_kx_OOCAllocator_Free(db->allocator, ids);
  return KX_OOC_OK;
}

int tts_kx_ParamDB_FetchComputableParams(const ParamDB *db, TAMR_U32 **ids, TAMR_U32 *count) {
  return paramdb_loc_FetchIds(db, ids, count,
                              [](const ParamDBItem *item) { return item->isPublic != 0 && item->computer != nullptr; });
}

int tts_kx_ParamDB_ReturnComputableParams(const ParamDB *db, TAMR_U32 *ids) {
  if (db) tts_kx_OOCAllocator_Free(db->allocator, ids);
  return KX_OOC_OK;
}

// Each item takes one current and one factory pair of 8 bytes after the 4-byte header: 3 items
// give 4 + 48 = 52. Must agree with the size tts_kx_ParamDB_FetchBinaryBuffer allocates.
TAMR_U32 tts_kx_ParamDB_CalculateBinaryBufferSize(const ParamDB *db) {
  TAMR_U32 n = db ? tts_kx_PtrList_NrItems(&db->items) : 0;
  return n == 0 ? 0 : 4 + 16 * n;
}

// Writes the layout that paramdb_loc_Load reads. The outputs are set only when the buffer is
// complete; an empty database succeeds with null and 0.
int tts_kx_ParamDB_FetchBinaryBuffer(const ParamDB *db, void **buffer, TAMR_U32 *size) {
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
  if (db == nullptr || buffer == nullptr || size == nullptr)
    return tts_kx_err_GenerateErrorArg("ParamDB_FetchBinaryBuffer");
  TAMR_U32 n = tts_kx_PtrList_NrItems(&db->items);
  if (n == 0) return KX_OOC_OK;
  // Both counts are u16.
  if (n > 0xffff) return tts_kx_err_GenerateErrorLimit("Too many parameters for a paramDB buffer");
  // Cannot overflow: the largest accepted count, 65535, gives 1048564 bytes.
  TAMR_U32 bytes = 4 + 16 * n;
  int code = KX_OOC_OK;
  auto *out = static_cast<unsigned char *>(tts_kx_OOCAllocator_Malloc(db->allocator, bytes, &code));
  if (out == nullptr) return code;
  paramdb_loc_PutU16(out, n);
  paramdb_loc_PutU16(out + 2, n);
  unsigned char *cur = out + 4;
  // Both sections are filled in one pass; with 3 items the current pairs start at offset 4 and the
  // factory pairs at 28.
  unsigned char *fac = out + 4 + 8 * (size_t)n;
  for (TAMR_U32 i = 0; i < n; ++i) {
    const ParamDBItem *item = paramdb_loc_Item(db, i);
    paramdb_loc_PutU32(cur + 8 * i, item->id);
    // Goes through the accessor so that values kept in outside variables are saved too.
    paramdb_loc_PutU32(cur + 8 * i + 4, paramdb_loc_Current(item));
    paramdb_loc_PutU32(fac + 8 * i, item->id);
    paramdb_loc_PutU32(fac + 8 * i + 4, item->factoryValue);
  }
  *buffer = out;
  *size = bytes;
  return KX_OOC_OK;
}

int tts_kx_ParamDB_ReturnBinaryBuffer(const ParamDB *db, void *buffer) {
  if (db) tts_kx_OOCAllocator_Free(db->allocator, buffer);
  return KX_OOC_OK;
}

int tts_kx_ParamDB_LoadBinaryBuffer(ParamDB *db, const void *buffer, TAMR_U32 size) {
  return paramdb_loc_Load(db, buffer, size, false);
}

// Suits a database whose parameters were not all registered beforehand; the items it adds belong
// to the database like any others.
int tts_kx_ParamDB_LoadAllParamsFromBinaryBuffer(ParamDB *db, const void *buffer, TAMR_U32 size) {
  return paramdb_loc_Load(db, buffer, size, true);
}
