// Inside the linguistic database: the record pool, the record layouts, the
// field-descriptor table and the database object, shared by the files of
// this folder only.
#ifndef KX_FRONTEND_LINGDB_LINGDB_INT_H
#define KX_FRONTEND_LINGDB_LINGDB_INT_H

#include <stddef.h>

#include "frontend/lingdb/database/lingdb.h"
#include "platform/rsrc.h"

// ---- Record pool ---------------------------------------------------------------------
// A chain of heap blocks served by bump allocation. Nothing is returned
// individually: a reset rewinds and zeroes every block and keeps the chain,
// so a database that has seen its largest sentence allocates no more.

struct LD_HeapBlock {
  LD_HeapBlock *next;
  unsigned char *start;  // data follows the header
  unsigned char *fill;   // next free byte
  unsigned char *end;
};

struct LD_Heap {
  RsrcRecord *rsrc;  // borrowed
  const char *name;
  LD_HeapBlock *head;
  TAMR_U32 initialSize;  // data bytes of the first block
  TAMR_U32 growSize;     // data bytes of every further block (at least)
  TAMR_U32 totalSize;    // data bytes of all blocks
  TAMR_U32 used;         // bytes handed out
};

void tts_kx_LD_HeapInit(LD_Heap *pool, RsrcRecord *rsrc, const char *name, TAMR_U32 initialSize,
                        TAMR_U32 growSize);
// Zeroed memory rounded up to 8 bytes, or null when the heap is exhausted.
void *tts_kx_LD_HeapAlloc(LD_Heap *pool, size_t size);
void tts_kx_LD_HeapResetPool(LD_Heap *pool);
void tts_kx_LD_HeapFreePool(LD_Heap *pool);
void tts_kx_LD_HeapLogStats(const LD_Heap *pool, const char *occasion);

// ---- Records -------------------------------------------------------------------------

// Common head of every record. Links are to records of the same pool.
struct LD_Rec {
  TAMR_U16 id;
  uint8_t type;
  LD_Rec *parent;
  LD_Rec *next;
  LD_Rec *prev;
  LD_Rec *listA;  // first child of the first child type that got a child
  LD_Rec *listB;  // first child of the other type; used only while list A is
};

// Storage of an array field: pool memory and its element count.
struct LD_Array {
  void *data;
  TAMR_U16 count;
};

struct LD_SentenceRec {
  LD_Rec h;
  LD_Array text;
  LD_Array markers;
  LD_Array syntax;
  TAMR_U32 eos;
  LD_Array inputText;
  uint8_t set[5];
};

struct LD_WordRec {
  LD_Rec h;
  TAMR_U32 type;
  TAMR_U16 fromPos;
  TAMR_U16 toPos;
  LD_Array phon;
  LD_Array tnTag;
  LD_Array pos;
  LD_Array cgn;
  TAMR_U16 priority;
  TAMR_U16 silDur;
  LD_Array lng;
  LD_Array hexa;
  LD_Array multiPhon;
  LD_Array oriLng;
  LD_Array prm;
  LD_Array nlu;
  LD_Array sptChk;
  LD_Array sgt;
  TAMR_U16 oov;
  LD_Array silType;
  LD_Array inputSpaceTag;
  uint8_t set[20];
};

struct LD_TokenRec {
  LD_Rec h;
  TAMR_U32 type;
  TAMR_U16 fromPos;
  TAMR_U16 toPos;
  LD_Array norm;
  LD_Array tnTag;
  LD_Array mrk;
  LD_Array langMap;
  LD_Array inputSpaceTag;
  uint8_t set[8];
};

struct LD_SiLayerRec {
  LD_Rec h;
  LD_Array startPos;
  LD_Array endPos;
  uint8_t set[2];
};

struct LD_SiTokenRec {
  LD_Rec h;
  LD_Array symbol;
  TAMR_U16 exclude;
  uint8_t set[2];
};

// ---- Field descriptors ---------------------------------------------------------------

struct LD_DumpCtx;
struct LD_FieldDesc;
// Prints one written field; `value` and `count` as the field stores them.
typedef void (*LD_PrintFn)(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16 count,
                           const char *indent);

constexpr TAMR_U32 LD_NO_COUNT = 0xFFFFFFFF;
constexpr unsigned LD_MAX_FIELDS = 20;

struct LD_FieldDesc {
  TAMR_U32 valueOffset;  // inline value, or the LD_Array of an array field
  TAMR_U32 countOffset;  // the array's u16 count; LD_NO_COUNT for inline fields
  TAMR_U16 inlineCount;  // 1 inline, 0 array
  TAMR_U16 elemSize;
  const char *name;
  LD_PrintFn print;
};

struct LD_RecordDesc {
  TAMR_U16 fieldCount;
  TAMR_U32 setOffset;   // the record's "set" bytes, one per field
  TAMR_U32 recordSize;
  LD_FieldDesc fields[LD_MAX_FIELDS];
};

// One block per record type 0 to 6; blocks 0 and 6 are empty.
constexpr unsigned LD_DESC_BLOCKS = 7;
extern const LD_RecordDesc tts_kx_LD_FIELDOFFSETSD[LD_DESC_BLOCKS];

// Print functions of the dump.
void tts_kx_LD_printLH_U8String(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printPHON(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printLH_U8StringToUtf8(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printLH_BOOL(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printLH_U16(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printLH_U8(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printLH_U32Array(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printLH_U16String(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printTokenType(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printWordType(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printMarkerT(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);
void tts_kx_LD_printDummy(LD_DumpCtx *, const LD_FieldDesc *, const void *, TAMR_U16, const char *);

// ---- Database object -----------------------------------------------------------------

struct LD_Object {
  RsrcRecord *rsrc;  // borrowed from the instance
  LD_Heap pool;
  TAMR_U32 nextId;
  TAMR_U32 tableSize;   // entries of `table`
  TAMR_U32 growBy;      // entries added when the table is full
  TAMR_U32 maxRecords;  // highest id that may be created
  LD_Rec **table;       // indexed by record id; null for no record
  TAMR_U32 changed;
  TAMR_U32 phonInDepes;
};

// The object behind a handle, or null when the check fails (the safe-handle
// check with a pointer required, written out: every field access makes it).
inline LD_Object *LD_objFromHandle(KX_HSAFE hDb) {
  if (hDb.u32Check != LD_HANDLE_CHECK || hDb.pHandleData == nullptr) return nullptr;
  return static_cast<LD_Object *>(hDb.pHandleData);
}
// The record with this id, or null.
inline LD_Rec *LD_recFromId(const LD_Object *db, TAMR_U16 id) {
  if (id == 0 || id >= db->nextId || id >= db->tableSize || db->table == nullptr) return nullptr;
  return db->table[id];
}

#endif
