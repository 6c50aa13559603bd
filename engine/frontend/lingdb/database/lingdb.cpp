// Operations of the linguistic database: object lifecycle, record creation
// and deletion, navigation, typed field access, traversals and the
// operation table handed to the engine.
#include "frontend/lingdb/database/lingdb.h"

#include <stdarg.h>
#include <stdint.h>

#include "frontend/lingdb/database/lingdb_int.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "streams/marker.h"

namespace {

// Log message ids of this module.
enum : TAMR_U32 {
  LD_MSG_NO_MEMORY = 20000,
  LD_MSG_RESET_NOT_EMPTY = 20003,
  LD_MSG_TABLE_NO_MEMORY = 20004,
  LD_MSG_CHILD_TYPE = 20005,
  LD_MSG_PARENT_TYPE = 20006,
  LD_MSG_NEXT_OF_SENTENCE = 20007,
  LD_MSG_PREV_OF_SENTENCE = 20008,
  LD_MSG_NO_PARENT = 20009,
  LD_MSG_FIND_PARENT_TYPE = 20010,
  LD_MSG_NO_CHILD = 20011,
  LD_MSG_RECORD_TYPE = 20012,
  LD_MSG_DIRECT_TYPE = 20013,
  LD_MSG_FIELD_ID = 20016,
  LD_MSG_FIELD_NOT_SET = 20017,
  LD_MSG_NOT_IN_LIST = 20018,
  LD_MSG_RECORD_LIMIT = 20019,
  LD_MSG_NO_RECORD = 20020,
  LD_MSG_LISTS_FULL = 20030,
};

// Begin and end traces of the lifecycle calls use level 4, inner details such as table growth
// level 5; hlp_Trace drops a message when the log's level is lower than the one given.
constexpr TAMR_U32 LD_LEVEL_BEGIN_END = 4;
constexpr TAMR_U32 LD_LEVEL_DETAIL = 5;
// Record ids are u16: no database holds more than this many records.
constexpr TAMR_U32 LD_HIGHEST_ID = 0xFFFF;

// Parameter defaults.
constexpr TAMR_U32 LD_DEFAULT_TABLE_SIZE = 128;
// Added slots per growth step: with both defaults the table goes from 128 to 256 to 384 slots.
constexpr TAMR_U32 LD_DEFAULT_TABLE_GROW = 128;
// In effect no limit of its own: LD_createRec takes the smaller of this value and LD_HIGHEST_ID.
constexpr TAMR_U32 LD_DEFAULT_MAX_RECORDS = 0xFFFFFFFF;
constexpr TAMR_U32 LD_DEFAULT_POOL_INITIAL = 10240;
constexpr TAMR_U32 LD_DEFAULT_POOL_GROW = 4096;

KxLog *hlp_Log(const LD_Object *db) { return db->rsrc != nullptr ? db->rsrc->pLog : nullptr; }
KxHeap *hlp_Heap(const LD_Object *db) { return db->rsrc != nullptr ? db->rsrc->pHeap : nullptr; }

// The format strings describe key and value pairs, so "%s%u" goes with a key name followed by its
// number. Messages that need no detail leave the format null.
void hlp_Public(const LD_Object *db, TAMR_U32 msgId, const char *format = nullptr, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(hlp_Log(db), &tts_kx_LingDBModule, msgId, format, args);
  va_end(args);
}

// Both level checks come before the argument list is opened, so a trace that is switched off costs
// no formatting.
void hlp_Trace(KxLog *log, TAMR_U32 level, const char *format, ...) {
  if (!tts_kx_log_Accepts(log, level) || tts_kx_log_GetLogLevel(log) < level) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &tts_kx_LingDBModule, level, 0, format, args);
  va_end(args);
}

// The handle pairs the object pointer with a check value. Entry points turn it back with
// LD_objFromHandle and answer LD_ERR_INVALID_HANDLE when that gives null.
KX_HSAFE hlp_Handle(LD_Object *db) { return KX_HSAFE{db, LD_HANDLE_CHECK}; }

// Output ids and counts are optional for most calls. Clearing them on entry means that a caller
// who ignores an error sees 0, the id that names no record.
template <typename T>
void hlp_Clear(T *out) {
  if (out != nullptr) *out = 0;
}

// Returns the error it logs, so that a caller can log and leave in one statement.
TAMR_ERROR hlp_NoRecord(const LD_Object *db, TAMR_U16 id) {
  hlp_Public(db, LD_MSG_NO_RECORD, "%s%u", "record", (unsigned)id);
  return LD_ERR_NO_RECORD;
}

// The record with this id, logging its absence.
TAMR_ERROR hlp_Rec(const LD_Object *db, TAMR_U16 id, LD_Rec **rec) {
  *rec = LD_recFromId(db, id);
  return *rec != nullptr ? 0 : hlp_NoRecord(db, id);
}

// The fallback covers a missing resource record, a missing store and a failed lookup. A stored 0
// is returned as it is, so the caller must deal with zero where it makes no sense.
TAMR_U32 hlp_ReadParam(const LD_Object *db, const char *name, TAMR_U32 fallback) {
  KxParamc *store = db->rsrc != nullptr ? db->rsrc->pParamc : nullptr;
  if (store == nullptr) return fallback;
  TAMR_U32 value = 0;
  if (tts_kx_err_Failed(tts_kx_paramc_ParamGetUInt(store, name, &value))) return fallback;
  return value;
}

// ---- Record creation ----

TAMR_ERROR hlp_GrowTable(LD_Object *db) {
  // Summed in 64 bits because the step comes from a parameter and may be as large as 0xFFFFFFFF,
  // which would wrap a 32-bit sum.
  uint64_t wanted = (uint64_t)db->tableSize + db->growBy;
  // Whatever the step, the grown table must have a slot for the id about to be given out, because
  // LD_createRec writes table[nextId] right after this call.
  if (wanted <= db->nextId) wanted = (uint64_t)db->nextId + 1;
  // 65536 slots are enough for the indexes 0 to 65535, so a 16-bit id can't reach beyond them. A
  // table of 65500 with a step of 128 therefore grows to 65536, not 65628.
  if (wanted > LD_HIGHEST_ID + 1) wanted = LD_HIGHEST_ID + 1;
  const TAMR_U32 newSize = (TAMR_U32)wanted;
  hlp_Trace(hlp_Log(db), LD_LEVEL_DETAIL, "LINGDB LD_reallocSentRecList : Begin (from %u to %u)",
            (unsigned)db->tableSize, (unsigned)newSize);
  // The result goes into a variable of its own: on failure db->table and db->tableSize stay as
  // they were and the existing records remain reachable.
  void *grown = tts_kx_heap_Realloc(hlp_Heap(db), db->table, (size_t)newSize * sizeof(LD_Rec *));
  TAMR_ERROR e = 0;
  if (grown == nullptr) {
    hlp_Public(db, LD_MSG_TABLE_NO_MEMORY);
    e = LD_ERR_NO_MEMORY;
  } else {
    db->table = static_cast<LD_Rec **>(grown);
    // Clears just the added slots, from the old size up to the new one, so tableSize may be
    // updated only after this loop.
    for (TAMR_U32 i = db->tableSize; i < newSize; ++i) db->table[i] = nullptr;
    db->tableSize = newSize;
  }
  hlp_Trace(hlp_Log(db), LD_LEVEL_DETAIL, "LINGDB LD_reallocSentRecList : End (%x)", (unsigned)e);
  return e;
}

// Allocates a record of the given type from the pool and enters it in the table under the next id.
// It doesn't link the record to a parent or to siblings: that is left to the caller. Each check
// comes before nextId moves, so a failed call uses up no id.
TAMR_ERROR LD_createRec(LD_Object *db, uint8_t type, LD_Rec **out) {
  *out = nullptr;
  // The type indexes the descriptor table further down, so it has to be checked first.
  if (type < LD_SENTENCE_REC || type > LD_SI_TOKEN_REC) {
    hlp_Public(db, LD_MSG_RECORD_TYPE, "%s%s%s%u", "method", "LD_createRec", "recordType", (unsigned)type);
    return LD_ERR_RECORD_TYPE;
  }
  // With maxRecords at 100, ids 1 to 100 can be given out and the request for id 101 is refused.
  // The sentence takes one of them.
  const TAMR_U32 limit = db->maxRecords < LD_HIGHEST_ID ? db->maxRecords : LD_HIGHEST_ID;
  // Id 0 is reserved for "no record". Since deleting doesn't lower nextId, the limit counts the
  // records created since the last LD_clear, not those still present.
  if (db->nextId == 0 || db->nextId > limit) {
    hlp_Public(db, LD_MSG_RECORD_LIMIT);
    return LD_ERR_RECORD_LIMIT;
  }
  // A table of 128 slots holds indexes 0 to 127, so it grows when id 128 is due.
  if (db->nextId >= db->tableSize) {
    TAMR_ERROR e = hlp_GrowTable(db);
    if (e != 0) return e;
  }
  const LD_RecordDesc &desc = tts_kx_LD_FIELDOFFSETSD[type];
  // The size depends on the type: one block holds the links, the written flags and the field
  // slots, which the descriptors address by offset.
  LD_Rec *rec = static_cast<LD_Rec *>(tts_kx_LD_HeapAlloc(&db->pool, desc.recordSize));
  if (rec == nullptr) {
    hlp_Public(db, LD_MSG_NO_MEMORY);
    return LD_ERR_NO_MEMORY;
  }
  db->table[db->nextId] = rec;
  rec->id = (TAMR_U16)db->nextId;
  rec->type = type;
  ++db->nextId;
  db->changed = 1;
  *out = rec;
  return 0;
}

// ---- Lifecycle ----

TAMR_ERROR LD_reset(KX_HSAFE hDb);
// Declared ahead because LD_objOpen calls LD_reset and LD_objClose, and LD_objClose calls
// LD_clear, all before their definitions.
TAMR_ERROR LD_clear(KX_HSAFE hDb);
TAMR_ERROR LD_objClose(KX_HSAFE hDb);

// Builds the object in a fixed order: resources, parameters, pool, then LD_reset, which allocates
// the table and creates the sentence. A newly opened database thus holds one record, the sentence
// with id 1. The output handle stays null unless all steps succeed.
TAMR_ERROR LD_objOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phDb) {
  (void)hClass;
  if (phDb == nullptr) return LD_ERR_NULL_ARG;
  *phDb = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rsrc = nullptr;
  if (tts_kx_err_Failed(tts_kx_InitRsrcFunction(hRsrc, &rsrc))) return LD_ERR_INVALID_ARG;
  KxLog *log = rsrc->pLog;
  hlp_Trace(log, LD_LEVEL_BEGIN_END, "LINGDB ObjOpen: Begin");
  LD_Object *db = tts_kx_heap_New<LD_Object>(rsrc->pHeap);
  if (db == nullptr) {
    // There is no object yet for hlp_Public to take the log from, so the message goes to the log
    // directly.
    tts_kx_log_OutPublic(log, &tts_kx_LingDBModule, LD_MSG_NO_MEMORY, nullptr);
    return LD_ERR_NO_MEMORY;
  }
  // Must be set before the parameters are read, because hlp_ReadParam finds the store through
  // db->rsrc.
  db->rsrc = rsrc;
  // Id 0 means "none", so numbering starts at 1. LD_reset also takes the value 1 as the sign of an
  // empty database that still needs its sentence.
  db->nextId = 1;
  db->tableSize = hlp_ReadParam(db, "lingdbrecordinitialsize", LD_DEFAULT_TABLE_SIZE);
  db->growBy = hlp_ReadParam(db, "lingdbrecordgrowbysize", LD_DEFAULT_TABLE_GROW);
  db->maxRecords = hlp_ReadParam(db, "lingdbmaxrecords", LD_DEFAULT_MAX_RECORDS);
  const TAMR_U32 poolInitial = hlp_ReadParam(db, "lingdbrecpoolinitialsize", LD_DEFAULT_POOL_INITIAL);
  const TAMR_U32 poolGrow = hlp_ReadParam(db, "lingdbrecpoolgrowsize", LD_DEFAULT_POOL_GROW);
  // An empty table could never be allocated and a zero step never grows it.
  if (db->tableSize == 0) db->tableSize = 1;
  // Slots beyond index 65535 could not be named by a 16-bit id, so a larger configured size is cut
  // to 65536.
  if (db->tableSize > LD_HIGHEST_ID + 1) db->tableSize = LD_HIGHEST_ID + 1;
  if (db->growBy == 0) db->growBy = 1;
  hlp_Trace(log, LD_LEVEL_DETAIL,
            "endMallocdID=%u, growBySize=%u, maxRecords=%u, recPoolInitial=%u, recPoolGrow=%u, currentSentID=%u",
            (unsigned)db->tableSize, (unsigned)db->growBy, (unsigned)db->maxRecords, (unsigned)poolInitial,
            (unsigned)poolGrow, (unsigned)db->nextId);
  // The pool has to be ready before LD_reset, which resets it and then allocates the sentence from
  // it.
  tts_kx_LD_HeapInit(&db->pool, rsrc, "records/fields", poolInitial, poolGrow);
  const KX_HSAFE handle = hlp_Handle(db);
  TAMR_ERROR e = LD_reset(handle);
  if (e != 0) {
    // A failed reset leaves an object that no caller has a handle to, so it is released here and
    // *phDb keeps the null handle.
    LD_objClose(handle);
  } else {
    *phDb = handle;
  }
  hlp_Trace(log, LD_LEVEL_BEGIN_END, "LINGDB ObjOpen: End (%x)", (unsigned)e);
  return e;
}

// Releases the pool, the table and the object itself. The handle must not be used afterwards, nor
// any pointer obtained from tts_kx_LD_readDirectField.
TAMR_ERROR LD_objClose(KX_HSAFE hDb) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  // Log and heap are fetched up front: both are reached through db, which is freed before the last
  // trace is written.
  KxLog *log = hlp_Log(db);
  KxHeap *heap = hlp_Heap(db);
  hlp_Trace(log, LD_LEVEL_BEGIN_END, "LINGDB ObjClose : Begin");
  tts_kx_LD_HeapFreePool(&db->pool);
  LD_clear(hDb);
  // The table pointer is stored in the object, so the table goes first.
  tts_kx_heap_Free(heap, db->table);
  tts_kx_heap_Free(heap, db);
  hlp_Trace(log, LD_LEVEL_BEGIN_END, "LINGDB ObjClose : End (%x)", 0u);
  return 0;
}

// Checks the handle and writes the two traces; records, fields and flags stay as they are.
TAMR_ERROR LD_objReopen(KX_HSAFE hDb) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  hlp_Trace(hlp_Log(db), LD_LEVEL_BEGIN_END, "LINGDB ObjReopen : Begin");
  hlp_Trace(hlp_Log(db), LD_LEVEL_BEGIN_END, "LINGDB ObjReopen : End (%x)", 0u);
  return 0;
}

// Brings an empty database to its starting state with a sentence record. What it does depends on
// nextId: 1 means empty, so the sentence is created; 2 means that just the sentence was created,
// so it is kept; a higher value is refused. After other records were created, even if they were
// deleted again, LD_clear has to be called first.
TAMR_ERROR LD_reset(KX_HSAFE hDb) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  hlp_Trace(hlp_Log(db), LD_LEVEL_BEGIN_END, "LINGDB LD_reset : Begin");
  TAMR_ERROR e = 0;
  if (db->nextId == 1) {
    // The table is allocated on the first reset and kept by LD_clear, so later resets reuse it at
    // whatever size it has grown to.
    if (db->table == nullptr) {
      db->table = static_cast<LD_Rec **>(tts_kx_heap_Calloc(hlp_Heap(db), db->tableSize, sizeof(LD_Rec *)));
      if (db->table == nullptr) {
        hlp_Public(db, LD_MSG_NO_MEMORY);
        e = LD_ERR_NO_MEMORY;
      }
    }
    if (e == 0) {
      // Has to come before the sentence is created, since the sentence itself lives in the pool.
      tts_kx_LD_HeapResetPool(&db->pool);
      LD_Rec *sentence = nullptr;
      e = LD_createRec(db, LD_SENTENCE_REC, &sentence);
    }
  } else if (db->nextId != 2) {
    hlp_Public(db, LD_MSG_RESET_NOT_EMPTY);
    e = LD_ERR_RESET_NOT_EMPTY;
  }
  if (e == 0) {
    db->phonInDepes = 0;
    // LD_createRec has just set this flag for the sentence; a freshly reset database counts as
    // unchanged.
    db->changed = 0;
  }
  hlp_Trace(hlp_Log(db), LD_LEVEL_BEGIN_END, "LINGDB LD_reset : End (%x)", (unsigned)e);
  return e;
}

// Forgets the records but keeps the table and the pool for reuse. Afterwards there is no sentence
// either, so LD_reset must follow before children can be created.
TAMR_ERROR LD_clear(KX_HSAFE hDb) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  hlp_Trace(hlp_Log(db), LD_LEVEL_BEGIN_END, "LINGDB LD_clear : Begin");
  db->changed = 0;
  if (db->table != nullptr) {
    // Stale slots stay; ids at or above the next id name no record.
    tts_kx_LD_HeapResetPool(&db->pool);
    db->nextId = 1;
  }
  hlp_Trace(hlp_Log(db), LD_LEVEL_BEGIN_END, "LINGDB LD_clear : End (%x)", 0u);
  return 0;
}

// ---- Navigation helpers ----

TAMR_ERROR hlp_FindChild(LD_Object *db, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *childId, bool enquire,
                         const char *method) {
  // The sentence has no parent and is the first record created, hence id 1; parentId is not looked
  // at in this case.
  if (childType == LD_SENTENCE_REC) {
    *childId = db->table != nullptr ? 1 : 0;
    return 0;
  }
  LD_Rec *parent = LD_recFromId(db, parentId);
  // An enquiry reports a missing parent by its return value alone, while a find logs it as well.
  if (parent == nullptr) return enquire ? LD_ERR_NO_RECORD : hlp_NoRecord(db, parentId);
  // The range test stands first because childType indexes LD_ChildParentD. A mismatch is logged
  // for enquiries too, unlike a missing parent or child.
  if (childType >= LD_RECORD_TYPE_COUNT || parent->type != LD_ChildParentD[childType]) {
    hlp_Public(db, LD_MSG_FIND_PARENT_TYPE, "%s%s%s%u%s%u%s%u", "method", method, "childKey", (unsigned)childType,
               "parentRecordType", (unsigned)parent->type, "parentRecord", (unsigned)parentId);
    return LD_ERR_FIND_PARENT_TYPE;
  }
  const LD_Rec *head = nullptr;
  // Children in one list share one type, as tts_kx_LD_createChild sees to it, so looking at the
  // head is enough to tell what a list holds.
  if (parent->listA != nullptr && parent->listA->type == childType) {
    head = parent->listA;
  } else if (parent->listB != nullptr && parent->listB->type == childType) {
    head = parent->listB;
  }
  if (head == nullptr) {
    // For an enquiry, having no such child is a valid answer: success, with *childId left at the 0
    // the caller put there.
    if (enquire) return 0;
    hlp_Public(db, LD_MSG_NO_CHILD, "%s%u%s%u%s%u", "childKey", (unsigned)childType, "parentRecordType",
               (unsigned)parent->type, "parentRecord", (unsigned)parentId);
    return LD_ERR_NO_CHILD;
  }
  *childId = head->id;
  return 0;
}

// Next (or previous) sibling; at the end 0 for words and tokens, an error
// for the other record types.
TAMR_ERROR hlp_InSent(LD_Object *db, TAMR_U16 recId, TAMR_U16 *outId, bool forward, const char *method) {
  LD_Rec *rec = nullptr;
  TAMR_ERROR e = hlp_Rec(db, recId, &rec);
  if (e != 0) return e;
  const LD_Rec *sibling = forward ? rec->next : rec->prev;
  if (sibling != nullptr) {
    *outId = sibling->id;
    return 0;
  }
  // *outId isn't written here, so the callers start it at 0. A walk over words or tokens thus ends
  // with id 0 and no error.
  if (rec->type == LD_WORD_REC || rec->type == LD_TOKEN_REC) return 0;
  hlp_Public(db, LD_MSG_RECORD_TYPE, "%s%s%s%u%s%u", "method", method, "recordType", (unsigned)rec->type, "record",
             (unsigned)recId);
  return LD_ERR_RECORD_TYPE;
}

// The field row of a record, logging a field id beyond the type's fields.
TAMR_ERROR hlp_Field(const LD_Object *db, const LD_Rec *rec, uint8_t fieldId, const char *method,
                     const LD_FieldDesc **field) {
  // Fields are numbered per record type, so the same fieldId can mean different things in
  // different records.
  const LD_RecordDesc &desc = tts_kx_LD_FIELDOFFSETSD[rec->type];
  if (fieldId >= desc.fieldCount) {
    hlp_Public(db, LD_MSG_FIELD_ID, "%s%s%s%u%s%u%s%u", "method", method, "recordType", (unsigned)rec->type,
               "record", (unsigned)rec->id, "fieldID", (unsigned)fieldId);
    return LD_ERR_FIELD_ID;
  }
  *field = &desc.fields[fieldId];
  return 0;
}

// One byte per field, nonzero once the field was written. There is no bounds check here: fieldId
// must have passed hlp_Field or an equal test.
uint8_t *hlp_SetBytes(LD_Rec *rec) {
  return reinterpret_cast<uint8_t *>(rec) + tts_kx_LD_FIELDOFFSETSD[rec->type].setOffset;
}

// hlp_FieldValue's answer for a field that exists and is written, without
// its logging: false sends the caller to hlp_FieldValue for the error.
inline bool hlp_WrittenValue(LD_Rec *rec, uint8_t fieldId, void **value, TAMR_U16 *count,
                             const LD_FieldDesc **fieldOut) {
  const LD_RecordDesc &desc = tts_kx_LD_FIELDOFFSETSD[rec->type];
  // The range test must stay on the left, because fieldId is used as an index into the written
  // flags on the right.
  if (fieldId >= desc.fieldCount || (reinterpret_cast<uint8_t *>(rec) + desc.setOffset)[fieldId] == 0) return false;
  const LD_FieldDesc *field = &desc.fields[fieldId];
  unsigned char *slot = reinterpret_cast<unsigned char *>(rec) + field->valueOffset;
  // A field with an inline count has its elements inside the record, and their number is fixed by
  // the descriptor. Otherwise the slot holds an LD_Array that points to the elements and carries
  // their count.
  if (field->inlineCount != 0) {
    *value = slot;
    *count = field->inlineCount;
  } else {
    const LD_Array *array = reinterpret_cast<const LD_Array *>(slot);
    // A flagged array without data is left to hlp_FieldValue, which reports it as an error.
    if (array->data == nullptr) return false;
    *value = array->data;
    *count = array->count;
  }
  *fieldOut = field;
  return true;
}

// Where a written field's value lies and how many elements it holds.
TAMR_ERROR hlp_FieldValue(const LD_Object *db, LD_Rec *rec, uint8_t fieldId, const char *method, void **value,
                          TAMR_U16 *count, const LD_FieldDesc **fieldOut = nullptr) {
  const LD_FieldDesc *field = nullptr;
  TAMR_ERROR e = hlp_Field(db, rec, fieldId, method, &field);
  if (e != 0) return e;
  // Handed out before the written test, so the descriptor is known even when the field turns out
  // not to be set.
  if (fieldOut != nullptr) *fieldOut = field;
  if (hlp_SetBytes(rec)[fieldId] == 0) {
    hlp_Public(db, LD_MSG_FIELD_NOT_SET, "%s%u%s%u%s%u", "recordType", (unsigned)rec->type, "record",
               (unsigned)rec->id, "field", (unsigned)fieldId);
    return LD_ERR_FIELD_NOT_SET;
  }
  unsigned char *slot = reinterpret_cast<unsigned char *>(rec) + field->valueOffset;
  if (field->inlineCount != 0) {
    *value = slot;
    *count = field->inlineCount;
    return 0;
  }
  const LD_Array *array = reinterpret_cast<const LD_Array *>(slot);
  // Reported with the same error as a missing record, although the record itself exists.
  if (array->data == nullptr) return hlp_NoRecord(db, rec->id);
  *value = array->data;
  *count = array->count;
  return 0;
}

// ---- Deletion ----

void hlp_DropChildren(LD_Object *db, LD_Rec *rec) {
  // Removes the whole subtree below the record, deepest records first. Just the table slots are
  // cleared: the memory stays in the pool until that is reset, which is why child->next can still
  // be read after the child was dropped.
  LD_Rec *const lists[2] = {rec->listA, rec->listB};
  for (LD_Rec *list : lists) {
    if (list == nullptr) break;  // list B is only used while list A is
    for (LD_Rec *child = list; child != nullptr; child = child->next) {
      hlp_DropChildren(db, child);
      db->table[child->id] = nullptr;
    }
  }
  rec->listA = nullptr;
  rec->listB = nullptr;
}

}  // namespace

// ---- Shared with the other files of the module ----

// ---- Creation ----

TAMR_ERROR tts_kx_LD_createChild(KX_HSAFE hDb, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *newId) {
  hlp_Clear(newId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *parent = nullptr;
  TAMR_ERROR e = hlp_Rec(db, parentId, &parent);
  if (e != 0) return e;
  // A sentence can't be created as a child; it comes from LD_reset.
  if (childType < LD_WORD_REC) {
    hlp_Public(db, LD_MSG_CHILD_TYPE, "%s%u", "childType", (unsigned)childType);
    return LD_ERR_CHILD_TYPE;
  }
  // The range test protects the lookup in LD_ChildParentD, which names the one parent type each
  // child type may have.
  if (childType >= LD_RECORD_TYPE_COUNT || parent->type != LD_ChildParentD[childType]) {
    hlp_Public(db, LD_MSG_PARENT_TYPE, "%s%u%s%u", "childType", (unsigned)childType, "parentType",
               (unsigned)parent->type);
    return LD_ERR_PARENT_TYPE;
  }
  // Picks the list that already holds this type, else the first empty one, A before B. A parent
  // can therefore have children of two types at most, and list B is used only while list A is.
  // With words in A, a first child of another type opens B, and a third type is refused.
  LD_Rec **list;
  if (parent->listA != nullptr && parent->listA->type == childType) {
    list = &parent->listA;
  } else if (parent->listB != nullptr && parent->listB->type == childType) {
    list = &parent->listB;
  } else if (parent->listA == nullptr) {
    list = &parent->listA;
  } else if (parent->listB == nullptr) {
    list = &parent->listB;
  } else {
    hlp_Public(db, LD_MSG_LISTS_FULL, "%s%u%s%u", "childType", (unsigned)childType, "parentType",
               (unsigned)parent->type);
    return LD_ERR_LISTS_FULL;
  }
  LD_Rec *rec = nullptr;
  // Created only after a list was found, so a refused request uses up no id and leaves no unlinked
  // record.
  e = LD_createRec(db, childType, &rec);
  if (e != 0) return e;
  rec->parent = parent;
  rec->prev = nullptr;
  // The new child becomes the head of the list. Creating words 2 and then 3 under the sentence
  // gives the order 3, 2; to append, use tts_kx_LD_createNext on the last sibling.
  rec->next = *list;
  if (*list != nullptr) (*list)->prev = rec;
  *list = rec;
  db->changed = 1;
  if (newId != nullptr) *newId = rec->id;
  return 0;
}

// Inserts a record of the same type and parent directly behind the given one. List order is
// independent of id order: for siblings 2, 3 a call on 2 that creates id 4 gives 2, 4, 3.
TAMR_ERROR tts_kx_LD_createNext(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *newId) {
  hlp_Clear(newId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *rec = nullptr;
  TAMR_ERROR e = hlp_Rec(db, recId, &rec);
  if (e != 0) return e;
  // There is one sentence per database, so it can't have a sibling.
  if (rec->type == LD_SENTENCE_REC) {
    hlp_Public(db, LD_MSG_NEXT_OF_SENTENCE);
    return LD_ERR_NEXT_OF_SENTENCE;
  }
  LD_Rec *added = nullptr;
  e = LD_createRec(db, rec->type, &added);
  if (e != 0) return e;
  added->parent = rec->parent;
  added->prev = rec;
  // The old successor has to be saved in the new record and relinked before rec->next is
  // overwritten below, or the rest of the list would be lost.
  added->next = rec->next;
  if (rec->next != nullptr) rec->next->prev = added;
  rec->next = added;
  db->changed = 1;
  if (newId != nullptr) *newId = added->id;
  return 0;
}

namespace {

// Does no linking of its own: going in front of a record is the same as going behind its previous
// sibling or, for the first one, becoming the new head of the list.
TAMR_ERROR LD_createPrev(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *newId) {
  hlp_Clear(newId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *rec = nullptr;
  TAMR_ERROR e = hlp_Rec(db, recId, &rec);
  if (e != 0) return e;
  if (rec->type == LD_SENTENCE_REC) {
    hlp_Public(db, LD_MSG_PREV_OF_SENTENCE);
    return LD_ERR_PREV_OF_SENTENCE;
  }
  if (rec->prev != nullptr) return tts_kx_LD_createNext(hDb, rec->prev->id, newId);
  if (rec->parent == nullptr) {
    hlp_Public(db, LD_MSG_NO_PARENT, "%s%s%s%u%s%u", "method", "LD_createPrev", "recordType", (unsigned)rec->type,
               "record", (unsigned)recId);
    return LD_ERR_NO_PARENT;
  }
  // The record heads its list: a new first child goes in front of it.
  return tts_kx_LD_createChild(hDb, rec->type, rec->parent->id, newId);
}

// For a record without a parent, such as the sentence, the answer is id 0 with success, not an
// error.
TAMR_ERROR LD_findParent(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *parentId) {
  hlp_Clear(parentId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *rec = nullptr;
  TAMR_ERROR e = hlp_Rec(db, recId, &rec);
  if (e != 0) return e;
  if (parentId != nullptr && rec->parent != nullptr) *parentId = rec->parent->id;
  return 0;
}

// Gives the previous sibling, or 0 with success at the head of the list for any record type.
// LD_prevInSent differs there: it fails for types other than words and tokens.
TAMR_ERROR LD_findPrevCommonParent(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *prevId) {
  hlp_Clear(prevId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *rec = nullptr;
  TAMR_ERROR e = hlp_Rec(db, recId, &rec);
  if (e != 0) return e;
  if (prevId != nullptr && rec->prev != nullptr) *prevId = rec->prev->id;
  return 0;
}

// The local id starts at 0 and is handed out even when hlp_InSent fails, so the caller gets 0
// together with the error.
TAMR_ERROR LD_prevInSent(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *prevId) {
  hlp_Clear(prevId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  TAMR_U16 id = 0;
  TAMR_ERROR e = hlp_InSent(db, recId, &id, false, "LD_prevInSent");
  if (prevId != nullptr) *prevId = id;
  return e;
}

}  // namespace

// ---- Navigation ----

TAMR_ERROR tts_kx_LD_findChild(KX_HSAFE hDb, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *childId) {
  hlp_Clear(childId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  TAMR_U16 id = 0;
  // A parent without such a child is an error here and is logged; use tts_kx_LD_enquireChild when
  // a missing child is normal.
  TAMR_ERROR e = hlp_FindChild(db, childType, parentId, &id, false, "LD_findChild");
  if (childId != nullptr) *childId = id;
  return e;
}

// The tolerant form of tts_kx_LD_findChild: a missing child gives success with id 0, and a missing
// parent gives an error without a log message.
TAMR_ERROR tts_kx_LD_enquireChild(KX_HSAFE hDb, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *childId) {
  hlp_Clear(childId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  TAMR_U16 id = 0;
  TAMR_ERROR e = hlp_FindChild(db, childType, parentId, &id, true, "LD_enquireChild");
  if (childId != nullptr) *childId = id;
  return e;
}

// Gives the next sibling, or 0 with success at the end of the list, whatever the record type.
TAMR_ERROR tts_kx_LD_findNextCommonParent(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *nextId) {
  hlp_Clear(nextId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *rec = nullptr;
  TAMR_ERROR e = hlp_Rec(db, recId, &rec);
  if (e != 0) return e;
  if (nextId != nullptr && rec->next != nullptr) *nextId = rec->next->id;
  return 0;
}

// recId is passed by value, so a caller may give the address of the same variable for nextId, as
// hlp_Advance does to step a walk in place.
TAMR_ERROR tts_kx_LD_nextInSent(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *nextId) {
  hlp_Clear(nextId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  TAMR_U16 id = 0;
  TAMR_ERROR e = hlp_InSent(db, recId, &id, true, "LD_nextInSent");
  if (nextId != nullptr) *nextId = id;
  return e;
}

// Finds the sentence, or the word at a position counted from 1 in list order. The ordinal plays no
// part for the sentence, and other record types are refused.
TAMR_ERROR tts_kx_LD_findDirect(KX_HSAFE hDb, uint8_t recType, TAMR_U16 ordinal, TAMR_U16 *recId) {
  hlp_Clear(recId);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  TAMR_U16 id = 0;
  TAMR_ERROR e = 0;
  if (recType == LD_SENTENCE_REC) {
    e = hlp_FindChild(db, LD_SENTENCE_REC, 0, &id, false, "LD_findDirect");
  } else if (recType == LD_WORD_REC) {
    // Id 1 is the sentence, the parent of the words. Without words this fails with LD_ERR_NO_CHILD
    // before the ordinal is looked at.
    e = hlp_FindChild(db, LD_WORD_REC, 1, &id, false, "LD_findDirect");
    if (e != 0) return e;
    if (ordinal == 0) {
      id = 0;
    } else {
      const LD_Rec *word = LD_recFromId(db, id);
      // Starts on the first word and takes ordinal - 1 steps, so ordinal 3 follows next twice. A
      // position beyond the last word gives id 0 without an error.
      for (TAMR_U16 n = 1; n < ordinal && word != nullptr; ++n) word = word->next;
      id = word != nullptr ? word->id : 0;
    }
  } else {
    hlp_Public(db, LD_MSG_DIRECT_TYPE, "%s%u", "recordType", (unsigned)recType);
    return LD_ERR_RECORD_TYPE;
  }
  if (recId != nullptr) *recId = id;
  return e;
}

// ---- Fields ----

TAMR_ERROR tts_kx_LD_writeField(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, TAMR_U16 count, const void *data,
                                TAMR_U16 *written) {
  hlp_Clear(written);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *rec = nullptr;
  TAMR_ERROR e = hlp_Rec(db, recId, &rec);
  if (e != 0) return e;
  const LD_FieldDesc *field = nullptr;
  e = hlp_Field(db, rec, fieldId, "LD_writeField", &field);
  if (e != 0) return e;
  unsigned char *slot = reinterpret_cast<unsigned char *>(rec) + field->valueOffset;
  TAMR_U16 stored;
  if (field->inlineCount != 0) {
    // Extra elements are dropped without an error, as the record has room for inlineCount only:
    // writing 3 elements to a field of 1 stores 1, and *written tells the caller so.
    stored = count < field->inlineCount ? count : field->inlineCount;
    if (stored != 0 && data == nullptr) return LD_ERR_NULL_ARG;
    tts_kx_cstdlib_memcpy(slot, data, (size_t)stored * field->elemSize);
  } else {
    if (count != 0 && data == nullptr) return LD_ERR_NULL_ARG;
    const size_t bytes = (size_t)count * field->elemSize;
    // Array values are copied into the pool, so the caller keeps ownership of its buffer. An
    // earlier array of this field isn't released, so rewriting a field often uses more pool memory
    // until the pool is reset.
    void *copy = tts_kx_LD_HeapAlloc(&db->pool, bytes);
    if (copy == nullptr) return LD_ERR_NO_MEMORY;
    if (bytes != 0) tts_kx_cstdlib_memcpy(copy, data, bytes);
    if (rec->type == LD_SENTENCE_REC && fieldId == LD_SE_MARKERS) {
      // The markers' strings belong to the caller: keep copies.
      MarkerT *markers = static_cast<MarkerT *>(copy);
      for (TAMR_U16 i = 0; i < count; ++i) {
        // For the other marker types arg doesn't hold a string to copy, so it must not be read as
        // a pointer.
        if (!tts_kx_marker_OwnsString(markers[i].type)) continue;
        const char *source = markers[i].arg.str;
        // A null string is stored as an empty one: length 0, one byte allocated for the
        // terminator.
        const size_t length = source != nullptr ? tts_kx_cstdlib_strlen(source) : 0;
        char *text = static_cast<char *>(tts_kx_LD_HeapAlloc(&db->pool, length + 1));
        // The field keeps its old value when a copy fails.
        if (text == nullptr) return LD_ERR_NO_MEMORY;
        if (length != 0) tts_kx_cstdlib_memcpy(text, source, length);
        text[length] = 0;
        // Changes the pool copy, not the caller's marker array.
        markers[i].arg.str = text;
      }
    }
    LD_Array *array = reinterpret_cast<LD_Array *>(slot);
    // The slot is switched only now, after all allocations succeeded.
    array->data = copy;
    array->count = count;
    stored = count;
  }
  // Set last, so a write that failed earlier doesn't make an unwritten field look written.
  hlp_SetBytes(rec)[fieldId] = 1;
  db->changed = 1;
  if (written != nullptr) *written = stored;
  return 0;
}

TAMR_ERROR tts_kx_LD_readField(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, TAMR_U16 capacity, void *buffer,
                               TAMR_U16 *count) {
  hlp_Clear(count);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *rec = LD_recFromId(db, recId);
  if (rec == nullptr) return hlp_NoRecord(db, recId);
  void *value = nullptr;
  TAMR_U16 stored = 0;
  const LD_FieldDesc *field = nullptr;
  // The quick lookup handles the normal case. When it says no, the full one repeats the work to
  // log and return the exact error. Both deliver the descriptor, whose elemSize is needed below.
  if (!hlp_WrittenValue(rec, fieldId, &value, &stored, &field)) {
    TAMR_ERROR e = hlp_FieldValue(db, rec, fieldId, "LD_readField", &value, &stored, &field);
    if (e != 0) return e;
  }
  // The copy is cut to the caller's capacity, counted in elements: with 10 stored and room for 4,
  // four are copied and *count becomes 4. A count equal to the capacity may therefore mean that
  // more is stored.
  const TAMR_U16 n = capacity < stored ? capacity : stored;
  // With capacity 0 no buffer is needed; the call then merely tests that the field can be read.
  if (n != 0) {
    if (buffer == nullptr) return LD_ERR_NULL_ARG;
    const size_t bytes = (size_t)n * field->elemSize;
    // Most fields are a number or a short text: copied in place.
    if (bytes <= 16) {
      unsigned char *d = static_cast<unsigned char *>(buffer);
      const unsigned char *v = static_cast<const unsigned char *>(value);
      for (size_t i = 0; i < bytes; ++i) d[i] = v[i];
    } else {
      tts_kx_cstdlib_memcpy(buffer, value, bytes);
    }
  }
  if (count != nullptr) *count = n;
  return 0;
}

// Hands out a pointer to the stored value instead of a copy. The memory belongs to the database
// and must not be used after LD_reset, LD_clear or LD_objClose. Inline values lie in the record
// and change with a later write, while an array pointer goes on showing the old array. Writing
// through the pointer doesn't set the changed flag.
TAMR_ERROR tts_kx_LD_readDirectField(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, void **data,
                                     TAMR_U16 *count) {
  if (data != nullptr) *data = nullptr;
  hlp_Clear(count);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *rec = LD_recFromId(db, recId);
  if (rec == nullptr) return hlp_NoRecord(db, recId);
  void *value = nullptr;
  TAMR_U16 stored = 0;
  const LD_FieldDesc *field = nullptr;
  if (!hlp_WrittenValue(rec, fieldId, &value, &stored, &field)) {
    TAMR_ERROR e = hlp_FieldValue(db, rec, fieldId, "LD_readDirectField", &value, &stored);
    if (e != 0) return e;
  }
  if (data != nullptr) *data = value;
  if (count != nullptr) *count = stored;
  return 0;
}

// Tells whether a field was written without treating an unwritten one as an error. A missing
// record is reported without a log message.
TAMR_ERROR tts_kx_LD_enquireField(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, TAMR_U16 *isSet) {
  hlp_Clear(isSet);
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  LD_Rec *rec = LD_recFromId(db, recId);
  if (rec == nullptr) return LD_ERR_NO_RECORD;
  // Calls hlp_Field just to log the bad id and get its error; the descriptor is not used.
  if (fieldId >= tts_kx_LD_FIELDOFFSETSD[rec->type].fieldCount) {
    const LD_FieldDesc *field = nullptr;
    return hlp_Field(db, rec, fieldId, "LD_enquireField", &field);
  }
  if (isSet != nullptr) *isSet = hlp_SetBytes(rec)[fieldId] != 0 ? 1 : 0;
  return 0;
}

namespace {

// Deletes a record together with everything below it and closes the gap in its sibling list. The
// id is not given out again before LD_clear, because nextId doesn't go back.
TAMR_ERROR LD_deleteRec(KX_HSAFE hDb, TAMR_U16 recId) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  // Set before the checks, so a refused deletion marks the database as changed too.
  db->changed = 1;
  LD_Rec *rec = nullptr;
  TAMR_ERROR e = hlp_Rec(db, recId, &rec);
  if (e != 0) return e;
  LD_Rec *parent = rec->parent;
  // The sentence (no parent) cannot go; a record that neither has a
  // previous sibling nor heads a list is refused before anything changes.
  if (parent == nullptr) {
    hlp_Public(db, LD_MSG_RECORD_TYPE, "%s%s%s%u%s%u", "method", "LD_deleteRec", "recordType", (unsigned)rec->type,
               "record", (unsigned)recId);
    return LD_ERR_RECORD_TYPE;
  }
  if (rec->prev == nullptr && parent->listA != rec && parent->listB != rec) {
    hlp_Public(db, LD_MSG_NOT_IN_LIST, "%s%u%s%u", "recordType", (unsigned)rec->type, "record", (unsigned)recId);
    return LD_ERR_NOT_IN_LIST;
  }
  // Has to run while the record's own lists are intact, as they are the only way down to its
  // descendants.
  hlp_DropChildren(db, rec);
  if (rec->prev != nullptr) {
    rec->prev->next = rec->next;
    if (rec->next != nullptr) rec->next->prev = rec->prev;
  } else if (parent->listA == rec) {
    parent->listA = rec->next;
    if (rec->next != nullptr) rec->next->prev = nullptr;
    // Keeps the rule that list B is used only while list A is. hlp_DropChildren stops at an empty
    // list A and would otherwise miss the children in B.
    if (parent->listA == nullptr && parent->listB != nullptr) {
      parent->listA = parent->listB;
      parent->listB = nullptr;
    }
  } else {
    parent->listB = rec->next;
    if (rec->next != nullptr) rec->next->prev = nullptr;
  }
  // From here on the id finds no record. The memory itself stays in the pool until the next reset.
  db->table[recId] = nullptr;
  return 0;
}

}  // namespace

// ---- Changed status and small queries ----

TAMR_ERROR tts_kx_LD_getDBChangedStatus(KX_HSAFE hDb, TAMR_U32 *changed) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  // Unlike the optional outputs elsewhere, this one is required, since the flag is all the call
  // delivers.
  if (changed == nullptr) return LD_ERR_NULL_ARG;
  *changed = db->changed;
  return 0;
}

// Clear the flag, let some work run, then read it with tts_kx_LD_getDBChangedStatus to learn
// whether that work touched the database.
TAMR_ERROR tts_kx_LD_resetDBChangedStatus(KX_HSAFE hDb) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  db->changed = 0;
  return 0;
}

TAMR_ERROR tts_kx_LD_loadXML(KX_HSAFE) { return LD_ERR_NOT_SUPPORTED; }
TAMR_ERROR tts_kx_LD_getPronMethod(KX_HSAFE) { return 0; }
TAMR_ERROR tts_kx_LD_getWordClass(KX_HSAFE) { return LD_ERR_NOT_SUPPORTED; }

namespace {

// Shared by the name lookups below. The name points into the lookup table, so the caller must not
// free it. An index outside the table leaves *name null.
TAMR_ERROR hlp_Name(const char *const *table, unsigned rows, TAMR_U32 index, const char **name) {
  if (name == nullptr) return LD_ERR_NULL_ARG;
  *name = nullptr;
  if (index >= rows) return LD_ERR_INVALID_ARG;
  *name = table[index];
  return 0;
}

}  // namespace

// The handle isn't used, so the name lookups don't depend on the state of a database.
TAMR_ERROR tts_kx_LD_getRecordType(KX_HSAFE, uint8_t recType, const char **name) {
  return hlp_Name(LD_RECORDTYPE_LOOKUP, LD_RECORD_TYPE_COUNT, recType, name);
}

TAMR_ERROR tts_kx_LD_getTokenType(KX_HSAFE, TAMR_U32 tokenType, const char **name) {
  return hlp_Name(LD_TOKENTYPE_LOOKUP, LD_TOKEN_TYPE_COUNT, tokenType, name);
}

TAMR_ERROR tts_kx_LD_getWordType(KX_HSAFE, TAMR_U32 wordType, const char **name) {
  return hlp_Name(LD_WORDTYPE_LOOKUP, LD_WORD_TYPE_COUNT, wordType, name);
}

// ---- Traversals ----

namespace {

// Moves to the next word; a walk whose current id a step set to 0 is over.
TAMR_ERROR hlp_Advance(KX_HSAFE hDb, TAMR_U16 *wordId) {
  if (*wordId == 0) return 0;
  return tts_kx_LD_nextInSent(hDb, *wordId, wordId);
}

}  // namespace

// Walks from the word in *wordId towards the end of the sentence, calling step on each. The id is
// shared with the step, which may move it ahead or set it to 0 to finish. On return it tells the
// caller where the walk ended, 0 meaning past the last word.
TAMR_ERROR tts_kx_LD_traverseWordRecsFromTokenRec(KX_HSAFE hDb, TAMR_U16 *wordId, LD_TraverseFn step,
                                                  void *userData) {
  if (LD_objFromHandle(hDb) == nullptr) return LD_ERR_INVALID_HANDLE;
  if (wordId == nullptr || step == nullptr) return LD_ERR_NULL_ARG;
  while (*wordId != 0) {
    const TAMR_ERROR r = step(hDb, wordId, userData);
    // A stop request is a normal end and still moves on one word, so the caller can resume behind
    // it: stopping on word 3 of 2, 3, 4 leaves *wordId at 4. This test must precede the failure
    // test, which could otherwise take the request for an error.
    if (tts_kx_err_Cause(r) == LD_CAUSE_STOP_TRAVERSAL) return hlp_Advance(hDb, wordId);
    // On a real failure the id isn't advanced, so it still names the word the step left it on.
    if (tts_kx_err_Failed(r)) return r;
    const TAMR_ERROR m = hlp_Advance(hDb, wordId);
    if (m != 0) return m;
  }
  return 0;
}

// Runs callbacks over the words of a sentence; each of them may be null. For words 2 and 3 the
// calls are start(2), each(2), afterStep(3), each(3), afterStep(0), end(0). They share one current
// id and may change it. A failing callback ends the walk at once, and end is then not called.
TAMR_ERROR tts_kx_LD_traverseWordRecs(KX_HSAFE hDb, TAMR_U16 sentenceId, LD_TraverseFn start, LD_TraverseFn each,
                                      LD_TraverseFn afterStep, LD_TraverseFn end, void *userData) {
  if (LD_objFromHandle(hDb) == nullptr) return LD_ERR_INVALID_HANDLE;
  TAMR_U16 current = 0;
  // A sentence without words ends here with the lookup's error, so neither start nor end is
  // called.
  TAMR_ERROR r = tts_kx_LD_findChild(hDb, LD_WORD_REC, sentenceId, &current);
  if (r != 0) return r;
  if (start != nullptr) {
    r = start(hDb, &current, userData);
    if (tts_kx_err_Failed(r)) return r;
  }
  while (current != 0) {
    if (each != nullptr) {
      r = each(hDb, &current, userData);
      if (tts_kx_err_Failed(r)) return r;
    }
    r = hlp_Advance(hDb, &current);
    if (tts_kx_err_Failed(r)) return r;
    // Sees the id after the move, so it gets 0 once the last word is done.
    if (afterStep != nullptr) {
      r = afterStep(hDb, &current, userData);
      if (tts_kx_err_Failed(r)) return r;
    }
  }
  if (end != nullptr) return end(hDb, &current, userData);
  return r;
}

// ---- Prompts and the depes flag ----

namespace {

// The stored tag, up to its terminator, is exactly "prompt".
bool hlp_IsPromptTag(const LD_Array &tag) {
  static constexpr char PROMPT[] = "prompt";
  // sizeof counts the terminator as well: 7 - 1 = 6 characters to compare.
  constexpr TAMR_U16 LEN = sizeof PROMPT - 1;
  if (tag.data == nullptr || tag.count < LEN) return false;
  const char *text = static_cast<const char *>(tag.data);
  if (tts_kx_cstdlib_memcmp(text, PROMPT, LEN) != 0) return false;
  // The length test comes first so that text[6] is read only when a seventh element exists. A tag
  // of 6 elements matches, as does one with a 0 in seventh place; "prompts" doesn't.
  return tag.count == LEN || text[LEN] == 0;
}

// Looks for a word of type WORD_USER_TN tagged "prompt" whose text range contains the position. A
// database without a sentence or without words answers 0 with success.
TAMR_ERROR LD_checkIfIsInPrompt(KX_HSAFE hDb, TAMR_U16 textPos, TAMR_U32 *inPrompt) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  if (inPrompt == nullptr) return LD_ERR_NULL_ARG;
  *inPrompt = 0;
  const LD_Rec *sentence = LD_recFromId(db, 1);
  if (sentence == nullptr) return 0;
  const LD_Rec *first = nullptr;
  // Words may be in either list, depending on which child type was created first, so both heads
  // are checked.
  if (sentence->listA != nullptr && sentence->listA->type == LD_WORD_REC) first = sentence->listA;
  if (sentence->listB != nullptr && sentence->listB->type == LD_WORD_REC) first = sentence->listB;
  for (const LD_Rec *r = first; r != nullptr && *inPrompt == 0; r = r->next) {
    // The cast holds because the list head is a word and a list contains a single record type.
    const LD_WordRec *w = reinterpret_cast<const LD_WordRec *>(r);
    // A field is read only after its written flag was checked; a word without a start position
    // can't be placed and is skipped.
    if (w->set[LD_W_FROMPOS] == 0) continue;
    // Relies on the words being in ascending order of start position: once one begins beyond
    // textPos, the later ones can't contain it.
    if (w->fromPos > textPos) break;
    if (w->set[LD_W_TYPE] == 0 || w->type != WORD_USER_TN) continue;
    if (w->set[LD_W_TNTAG] == 0 || !hlp_IsPromptTag(w->tnTag)) continue;
    // The start belongs to the range and the end doesn't: a prompt from 10 to 20 contains
    // positions 10 to 19.
    if (w->set[LD_W_TOPOS] != 0 && textPos < w->toPos) *inPrompt = 1;
  }
  return 0;
}

// Just stores the value. LD_reset puts it back to 0, and the changed flag isn't affected.
TAMR_ERROR LD_setPhonInDepes(KX_HSAFE hDb, TAMR_U32 flag) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  db->phonInDepes = flag;
  return 0;
}

// The entries are matched to the members of iLingDB by position, so their order must follow that
// type. Several functions share a signature, for example tts_kx_LD_createNext and LD_createPrev,
// and swapping those would compile without a complaint.
const iLingDB lingdb_loc_interface = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    LD_objOpen,
    LD_objClose,
    LD_objReopen,
    LD_reset,
    LD_clear,
    tts_kx_LD_createChild,
    tts_kx_LD_createNext,
    LD_createPrev,
    LD_findParent,
    tts_kx_LD_findChild,
    tts_kx_LD_findNextCommonParent,
    tts_kx_LD_nextInSent,
    LD_findPrevCommonParent,
    LD_prevInSent,
    tts_kx_LD_findDirect,
    tts_kx_LD_enquireChild,
    tts_kx_LD_writeField,
    tts_kx_LD_readField,
    tts_kx_LD_readDirectField,
    tts_kx_LD_enquireField,
    LD_deleteRec,
    tts_kx_LD_dumpDB,
    tts_kx_LD_dumpDBNew,
    tts_kx_LD_getDBChangedStatus,
    tts_kx_LD_resetDBChangedStatus,
    tts_kx_LD_loadXML,
    tts_kx_LD_getPronMethod,
    tts_kx_LD_getWordClass,
    tts_kx_LD_getRecordType,
    tts_kx_LD_getTokenType,
    tts_kx_LD_checkBEConsistency,
    tts_kx_LD_traverseWordRecsFromTokenRec,
    tts_kx_LD_traverseWordRecs,
    tts_kx_LD_getWordType,
    tts_kx_LD_serialize,
    LD_checkIfIsInPrompt,
    LD_setPhonInDepes,
};

}  // namespace

// Versions 0 and 1 get the same table. It is a constant with static lifetime, shared by all
// databases, so the caller must not free it. On an error *table is left untouched.
TAMR_ERROR tts_kx_lingdb_GetInterface(TAMR_U32 version, const void **table) {
  if (version > 1) return LD_ERR_NOT_SUPPORTED;
  if (table == nullptr) return LD_ERR_NULL_ARG;
  *table = &lingdb_loc_interface;
  return 0;
}
