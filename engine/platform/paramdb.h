// Parameter database: numeric parameters by 32-bit id, each with a factory
// and a current value, optional check functions, and a binary buffer form
// (the parameter section of binary block streams). No locking.
#ifndef KX_PLATFORM_PARAMDB_H
#define KX_PLATFORM_PARAMDB_H

#include "platform/ooc.h"
#include "platform/ptrlist.h"

// Binary buffer, little-endian:
//   offset    size  field
//   0         2     u16 number of current pairs C
//   2         2     u16 number of factory pairs F
//   4         8C    C pairs {u32 id, u32 current value}
//   4 + 8C    8F    F pairs {u32 id, u32 factory value}
// The writer stores C = F = number of items, in item order.

// Nonzero when `value` is valid for the parameter.
typedef int (*KxParamCheckFn)(TAMR_U32 value);

// Computer of a computed parameter: an object-model interface whose first
// operation computes the value. A computer is handed over as an interface
// reference (the address of the IParamComputer pointer in its instance).
struct IParamComputer {
  int (*Compute)(void *obj, TAMR_U32 id, TAMR_U32 *value);
  uint64_t offset;
};
typedef const IParamComputer **KxParamComputerRef;

struct ParamDBItem {
  TAMR_U32 id;
  TAMR_U32 factoryValue;
  TAMR_U32 currentValue;   // unused when outside is set
  TAMR_U32 *outside;       // borrowed; holds the current value instead
  KxParamCheckFn check;    // null: read-only
  TAMR_U32 isPublic;       // 1 for public and computed parameters
  TAMR_U32 factoryLoaded;  // a factory value came from a buffer or SetFactoryParam
  KxParamComputerRef computer;
};

struct ParamDB {
  Object object;
  OOCAllocator *allocator;  // borrowed; holds the items and handed-out arrays
  PtrList items;            // ParamDBItem *, in the order they were added
};

extern const OOCClass tts_kx___ParamDB;
const OOCClass *tts_kx_GetParamDBClass(void);
int tts_kx_ParamDB_Con(ParamDB *db, OOCAllocator *alloc);
// The record comes from `alloc`, items from `itemAlloc`; delete with
// tts_kx_OOC_PlacementDeleteObject(alloc, db).
int tts_kx_PNEW_ParamDB_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, ParamDB **db);
int tts_kx_ParamDB_Des(void *db);

// Check functions: 1 valid, 0 invalid.
int tts_kx_ParameterCheck_NoCheck(TAMR_U32 value);
int tts_kx_ParameterCheck_Boolean(TAMR_U32 value);
int tts_kx_ParameterCheck_NonNegative(TAMR_U32 value);
int tts_kx_ParameterCheck_Positive(TAMR_U32 value);
int tts_kx_ParameterCheck_NonNegativeShort(TAMR_U32 value);
int tts_kx_ParameterCheck_PositiveShort(TAMR_U32 value);

// Adding: the current value starts at the factory value (for Ref variants
// the outside value is set to it). An id added twice yields two items and
// lookups find the first. Read-only means no check function.
int tts_kx_ParamDB_AddPublicParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check);
int tts_kx_ParamDB_AddPublicParamRef(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check,
                                     TAMR_U32 *outside);
int tts_kx_ParamDB_AddPublicReadOnlyParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory);
int tts_kx_ParamDB_AddPrivateParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check);
int tts_kx_ParamDB_AddPrivateParamRef(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check,
                                      TAMR_U32 *outside);
int tts_kx_ParamDB_AddPrivateReadOnlyParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory);
int tts_kx_ParamDB_AddComputedParam(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check,
                                    KxParamComputerRef computer);
int tts_kx_ParamDB_AddComputedParamRef(ParamDB *db, TAMR_U32 id, TAMR_U32 factory, KxParamCheckFn check,
                                       KxParamComputerRef computer, TAMR_U32 *outside);

// Value getters answer 0 and predicates 0 for an absent id; operations
// returning a code answer the argument code.
TAMR_U32 tts_kx_ParamDB_GetParam(const ParamDB *db, TAMR_U32 id);
// Does not consult the check function.
int tts_kx_ParamDB_SetParam(ParamDB *db, TAMR_U32 id, TAMR_U32 value);
TAMR_U32 tts_kx_ParamDB_GetFactoryParam(const ParamDB *db, TAMR_U32 id);
int tts_kx_ParamDB_SetFactoryParam(ParamDB *db, TAMR_U32 id, TAMR_U32 value);
int tts_kx_ParamDB_HasParam(const ParamDB *db, TAMR_U32 id);
int tts_kx_ParamDB_IsComputedParam(const ParamDB *db, TAMR_U32 id);
// The check function's verdict; for a read-only item whether value equals
// the current value.
int tts_kx_ParamDB_IsParamValueValid(const ParamDB *db, TAMR_U32 id, TAMR_U32 value);
int tts_kx_ParamDB_RemoveParam(ParamDB *db, TAMR_U32 id);
int tts_kx_ParamDB_ResetParamToFactorySetting(ParamDB *db, TAMR_U32 id);
// Returns the number of items.
int tts_kx_ParamDB_ResetAllParamsToFactorySetting(ParamDB *db);
int tts_kx_ParamDB_UpdateComputedParam(ParamDB *db, TAMR_U32 id);
int tts_kx_ParamDB_UpdateAllComputedParams(ParamDB *db);

// Id arrays come from the database's allocator (null and 0 when there is
// none to report) and go back through the matching Return function.
int tts_kx_ParamDB_FetchAllParams(const ParamDB *db, TAMR_U32 **ids, TAMR_U32 *count);
int tts_kx_ParamDB_ReturnAllParams(const ParamDB *db, TAMR_U32 *ids);
// One 8-byte entry per public id.
int tts_kx_ParamDB_FetchPublicParams(const ParamDB *db, uint64_t **ids, TAMR_U32 *count);
int tts_kx_ParamDB_ReturnPublicParams(const ParamDB *db, uint64_t *ids);
// Public items that have a computer.
int tts_kx_ParamDB_FetchComputableParams(const ParamDB *db, TAMR_U32 **ids, TAMR_U32 *count);
int tts_kx_ParamDB_ReturnComputableParams(const ParamDB *db, TAMR_U32 *ids);

// 4 + 16 per item; 0 for an empty database.
TAMR_U32 tts_kx_ParamDB_CalculateBinaryBufferSize(const ParamDB *db);
// A new buffer from the database's allocator (null and size 0 when empty).
int tts_kx_ParamDB_FetchBinaryBuffer(const ParamDB *db, void **buffer, TAMR_U32 *size);
int tts_kx_ParamDB_ReturnBinaryBuffer(const ParamDB *db, void *buffer);
// Load `size` bytes of a binary buffer into known ids; a buffer shorter
// than its counts say, or a value its check refuses, is the data code
// (what was applied before stays).
int tts_kx_ParamDB_LoadBinaryBuffer(ParamDB *db, const void *buffer, TAMR_U32 size);
// As Load, adding unknown ids as private items without check function.
int tts_kx_ParamDB_LoadAllParamsFromBinaryBuffer(ParamDB *db, const void *buffer, TAMR_U32 size);

#endif
