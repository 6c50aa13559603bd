// Compiled user dictionaries ("cdct"), the read-only side: bit maps and
// table-driven Huffman decoders over bit streams, and the acyclic automata
// with per-arc key counts that hash symbol sequences to their ranks and back.
#ifndef KX_FRONTEND_DICTIONARIES_CDCT_H
#define KX_FRONTEND_DICTIONARIES_CDCT_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"
#include "platform/binblock.h"
#include "platform/errcodes.h"
#include "platform/ooc.h"

// Section ids are four ASCII characters, the first in the high byte.
constexpr TAMR_U32 KX_CDCT_ID(const char (&s)[5]) {
  return ((TAMR_U32)(unsigned char)s[0] << 24) | ((TAMR_U32)(unsigned char)s[1] << 16) |
         ((TAMR_U32)(unsigned char)s[2] << 8) | (TAMR_U32)(unsigned char)s[3];
}
constexpr TAMR_U32 KX_CDCT_SECTION_VERSION = 0x10000;

// ---------------------------------------------------------------------------
// Bit map: bit k of the stream is bit (k & 7) of byte k >> 3, least
// significant first. The map knows the stream's bit length: a read past it
// yields zero bits and sets `overrun`, which the walkers check, so damaged
// data never reads outside the buffer.

struct EBitMap {
  Object object;
  const unsigned char *data;  // borrowed
  uint64_t address;
  TAMR_U32 shift;  // always 3
  uint64_t bitLength;
  TAMR_U32 overrun;
};

int tts_kx_EBitMap_Con(EBitMap *map, OOCAllocator *alloc, const unsigned char *data);
// As Con over `bitLength` bits (the readers use this form).
int tts_kx_EBitMap_Con2(EBitMap *map, const unsigned char *data, uint64_t bitLength);
int tts_kx_PNEW_EBitMap_Con(OOCAllocator *alloc, const unsigned char *data, EBitMap **map);
int tts_kx_PNEW_EBitMap_Con2(OOCAllocator *alloc, const unsigned char *data, uint64_t bitLength,
                             EBitMap **map);
int tts_kx_EBitMap_Des(void *obj);
// n from 1 to 31; other n read nothing and give 0.
TAMR_U32 tts_kx_EBitMap_GetNBits(EBitMap *map, TAMR_U32 n);
void tts_kx_EBitMap_AlignAddr(EBitMap *map, TAMR_U32 k);
const OOCClass *tts_kx_GetEBitMapClass(void);

// ---------------------------------------------------------------------------
// Trees and leaf tables
//
// "HUTR": u16 node count N, u16 entry width (8 or 16), N x 2 entries.
// Node i is entries 2i, 2i+1 (child for bit 1, child for bit 0); a first
// entry of all ones marks a leaf. The root is node N-1; every child index
// is below its parent's (checked at load, so a walk always ends), and leaf
// nodes are numbered below the leaf count.
// "HULE": u16 leaf width w (1..31), then leaves of w bits each, packed
// least significant bit first; count = (size - 2) * 8 / w.

struct ETree {
  Object object;
  const unsigned char *nodes;  // into the "HUTR" buffer
  TAMR_U32 root;
  TAMR_U32 current;
  TAMR_U32 width;
  TAMR_U32 count;
};
struct ETreeClass {
  OOCClass object;
  int (*Eat)(void *tree, TAMR_U32 bit);
};

struct ELeaf {
  Object object;
};
struct ELeafClass {
  OOCClass object;
  TAMR_U32 (*GetResult)(void *leaf, TAMR_U32 index);
  TAMR_U32 (*GetLeafWidth)(void *leaf);
};
struct ELeaf08 {
  ELeaf leaf;
  const unsigned char *data;  // into the "HULE" buffer, after the width
  TAMR_U32 width;
  TAMR_U32 count;
};

const OOCClass *tts_kx_GetETreeClass(void);
const OOCClass *tts_kx_GetETree08Class(void);
const OOCClass *tts_kx_GetETree16Class(void);
const OOCClass *tts_kx_GetELeafClass(void);
const OOCClass *tts_kx_GetELeaf08Class(void);
int tts_kx_ETree08_Eat(void *tree, TAMR_U32 bit);
int tts_kx_ETree16_Eat(void *tree, TAMR_U32 bit);
void tts_kx_ETree_Reset(ETree *tree);
TAMR_U32 tts_kx_ELeaf08_GetResult(void *leaf, TAMR_U32 index);
TAMR_U32 tts_kx_ELeaf08_GetLeafWidth(void *leaf);

struct EHuffman {
  Object object;
  unsigned char *treeBuffer;  // owned "HUTR"
  ETree *tree;
  unsigned char *leafBuffer;  // owned "HULE"
  ELeaf08 *leaves;
  OOCAllocator *allocator;
};
typedef EHuffman EHuffmanBitmap;

int tts_kx_EHuffman_Con2(EHuffman *h, OOCAllocator *alloc, KxBbsReaderRef reader);
int tts_kx_EHuffmanBitmap_Con2(EHuffmanBitmap *h, OOCAllocator *alloc, KxBbsReaderRef reader);
int tts_kx_PNEW_EHuffmanBitmap_Con2(OOCAllocator *alloc, KxBbsReaderRef reader, EHuffmanBitmap **out);
int tts_kx_EHuffman_Des(void *obj);
int tts_kx_EHuffman_Eat(EHuffman *h, TAMR_U32 bit);
TAMR_U32 tts_kx_EHuffman_GetResult(EHuffman *h);
TAMR_U32 tts_kx_EHuffman_GetLeafWidth(EHuffman *h);
void tts_kx_EHuffman_Reset(EHuffman *h);
// One value at the map's address; past the map's end the map's overrun
// flag is set and 0 returned.
TAMR_U32 tts_kx_EHuffmanBitmap_Decode(EHuffmanBitmap *h, EBitMap *map);
const OOCClass *tts_kx_GetEHuffmanClass(void);
const OOCClass *tts_kx_GetEHuffmanBitmapClass(void);

// The PNEW form of a constructor `con(obj, alloc, args...)`: allocates a
// zeroed T from `alloc`, constructs it, and on failure destroys and frees it
// and clears *out.
template <typename T, typename Con, typename... Args>
int tts_kx_cdct_New(OOCAllocator *alloc, T **out, Con con, Args... args) {
  if (out == nullptr) return tts_kx_err_GenerateErrorArg("ppObject");
  int code = KX_OOC_OK;
  *out = tts_kx_OOC_AllocInstance<T>(alloc, &code);
  if (*out == nullptr) return code;
  code = con(*out, alloc, args...);
  if (code != KX_OOC_OK) {
    tts_kx_OOC_PlacementDeleteObject(alloc, *out);
    *out = nullptr;
  }
  return code;
}

// Builds a T with `pnew` from the nested block stream of section `id`
// (instance 0); a missing section is the data error.
template <typename T>
int tts_kx_cdct_FromNested(OOCAllocator *alloc, KxBbsReaderRef reader, TAMR_U32 id, T **out,
                           int (*pnew)(OOCAllocator *, KxBbsReaderRef, T **)) {
  KxBbsReaderRef nested = nullptr;
  int code = KX_BBS_CALL(reader, FetchBinBlockStreamReader, id, 0, &nested);
  if (code != KX_OOC_OK) return code;
  if (nested == nullptr) return tts_kx_err_GenerateErrorData("missing section");
  code = pnew(alloc, nested, out);
  const int back = KX_BBS_CALL(reader, ReturnBinBlockStreamReader, nested);
  return code != KX_OOC_OK ? code : back;
}

// Reads data section `id` (instance 0, version 0x10000) into a buffer from
// `alloc` that the caller frees. A missing or empty section is the data error.
int tts_kx_cdct_ReadSection(OOCAllocator *alloc, KxBbsReaderRef reader, TAMR_U32 id, unsigned char **buffer,
                            TAMR_U32 *size);

// ---------------------------------------------------------------------------
// Automaton hash tables
//
// Sections of the automaton's block stream: "FSFN" (nested: "FNEN" u16
// first symbols ascending, "FNST" u32 links, "FNHA" u16 or u32 counts),
// "FSBM" state bits, decoders "FSID" header, "FSEN" symbol, "FSOF" label
// delta, "FSHA" count, "FSLI" link (each nested "HUTR" + "HULE"), "FSCO"
// constants (big-endian): 0 u16 chain base B | 2 u8 alignment S |
// 3 u8 reserved | 4 u16 end symbol E | 6 u8 relative limit R |
// 7 u32 start address.
//
// A state at an aligned bit address: header h; h < B: h arcs in label
// order (first label from the symbol decoder, the others as deltas), each
// non-final arc followed by its link and its count; h >= B: a chain of
// h - B symbols, then a link unless it ends with E. Link v: 0 = explicit
// address in L bits (L = link leaf width) times 2^S; v > R: address v * 2^S;
// else the v-th state after this one.

struct FSMConstants {
  Object object;
  TAMR_U32 chainBase;
  TAMR_U32 alignment;
  TAMR_U32 reserved;
  TAMR_U32 endSymbol;
  TAMR_U32 relativeLimit;
  TAMR_U32 startAddress;
};
constexpr TAMR_U32 KX_FSCO_SIZE = 11;

struct EHashTableFirstNode {
  Object object;
  unsigned char *symbols;  // owned "FNEN"
  unsigned char *links;    // owned "FNST"
  unsigned char *counts;   // owned "FNHA"
  TAMR_U32 count;          // M
  TAMR_U32 countWidth;     // 2 or 4 bytes
  OOCAllocator *allocator;
};

struct EHashTableClass {
  OOCClass object;
  int (*Hash)(void *table, const TAMR_U16 *symbols, TAMR_U32 n, TAMR_U32 *rank);
  TAMR_U32 (*Unhash)(void *table, TAMR_U32 rank, TAMR_U16 *symbols);
};
struct EHashTable {
  Object object;
};

struct EHashTableFSM {
  EHashTable table;
  EHashTableFirstNode *firstNode;
  unsigned char *bits;  // owned "FSBM"
  uint64_t bitLength;
  EBitMap *map;
  EHuffmanBitmap *header;
  EHuffmanBitmap *symbol;
  EHuffmanBitmap *delta;
  EHuffmanBitmap *count;
  EHuffmanBitmap *link;
  unsigned char *constantsBuffer;  // owned "FSCO"
  FSMConstants *constants;
  OOCAllocator *allocator;
};

int tts_kx_FSMConstants_Con(FSMConstants *c, OOCAllocator *alloc, const unsigned char *data);
int tts_kx_PNEW_FSMConstants_Con(OOCAllocator *alloc, const unsigned char *data, FSMConstants **out);
int tts_kx_EHashTableFirstNode_Con2(EHashTableFirstNode *t, OOCAllocator *alloc, KxBbsReaderRef reader);
int tts_kx_PNEW_EHashTableFirstNode_Con2(OOCAllocator *alloc, KxBbsReaderRef reader,
                                         EHashTableFirstNode **out);
int tts_kx_EHashTableFirstNode_Des(void *obj);
int tts_kx_EHashTableFirstNode_Hash(EHashTableFirstNode *t, TAMR_U32 symbol, TAMR_U32 *rankOffset,
                                    TAMR_U32 *link);
// *rank is 1-based on entry (rank + 1) and within the symbol's sequences on
// return; 0 when the rank is beyond every count.
int tts_kx_EHashTableFirstNode_Unhash(EHashTableFirstNode *t, TAMR_U32 *rank, TAMR_U32 *symbol,
                                      TAMR_U32 *link);

int tts_kx__EHashTable_Con(EHashTable *t);
int tts_kx_EHashTableFSM_Con2(EHashTableFSM *fsm, OOCAllocator *alloc, KxBbsReaderRef reader);
int tts_kx_PNEW_EHashTableFSM_Con2(OOCAllocator *alloc, KxBbsReaderRef reader, EHashTableFSM **out);
int tts_kx_EHashTableFSM_Des(void *obj);
// 1 when all n symbols (the last being E) form a sequence of the set.
// On 0, *rank and *matchLength (may be null) give the longest stored prefix.
int tts_kx_EHashTableFSM_HashLongestMatch(EHashTableFSM *fsm, const TAMR_U16 *symbols, TAMR_U32 n,
                                          TAMR_U32 *rank, TAMR_U32 *matchLength);
int tts_kx_EHashTableFSM_Hash(void *fsm, const TAMR_U16 *symbols, TAMR_U32 n, TAMR_U32 *rank);
// The sequence of `rank`: its length before E; with `symbols`, the symbols
// and E after them (room for the length plus one). Damaged data or a rank
// beyond the set gives 0 and writes only E at index 0.
TAMR_U32 tts_kx_EHashTableFSM_Unhash(void *fsm, TAMR_U32 rank, TAMR_U16 *symbols);
// As Unhash, writing at most `capacity` symbols (E included): a sequence
// that does not fit, a rank beyond the set or damaged data gives the data
// error and writes nothing past the capacity.
int tts_kx_EHashTableFSM_UnhashBounded(EHashTableFSM *fsm, TAMR_U32 rank, TAMR_U16 *symbols,
                                       TAMR_U32 capacity, TAMR_U32 *length);
const OOCClass *tts_kx_GetEHashTableClass(void);
const OOCClass *tts_kx_GetEHashTableFSMClass(void);
const OOCClass *tts_kx_GetEHashTableFirstNodeClass(void);
const OOCClass *tts_kx_GetFSMConstantsClass(void);

// ---------------------------------------------------------------------------
// Compiled-dictionary tables
//
// Block stream of type 0x17271BC2 (version 0x10000), sections:
//   "EDKE" nested  key automaton          "EDVA" nested  value automaton
//   "EDEC" data    N = size / 4: N u16 units ascending, then N u16 key codes
//   "EDCO" data    constants, 24 bytes of little-endian u16 words:
//     0 W (address width, 1..31) | 2 field separator | 4 value buffer size
//     6 reserved | 8 key end code | 10,12 key count (high, low word)
//     14,16 value count (high, low) | 18 name, 3 characters and a byte
//     22 transcription type
//   "EDAD" data    value rank of key rank k: W bits at bit k * W
//   "EDDC" data    byte i: the output byte of value symbol i

constexpr TAMR_U32 KX_CDCT_STREAM_TYPE = 0x17271BC2;
constexpr TAMR_U32 KX_CDCT_STREAM_VERSION = 0x10000;
constexpr TAMR_U32 KX_EDCO_SIZE = 24;

struct EDConstants {
  Object object;
  const unsigned char *data;  // the 24 "EDCO" bytes, borrowed
};

struct CDSHash {
  PelixObject pelix;
  EHashTableFSM *keys;
  TAMR_U32 alphabetSize;
  unsigned char *alphabet;         // owned "EDEC"
  unsigned char *constantsBuffer;  // owned "EDCO"
  EDConstants *constants;
  OOCAllocator *allocator;
};

struct CDSBase {
  CDSHash hash;
  EHashTableFSM *values;
  unsigned char *addresses;  // owned "EDAD"
  EBitMap *addressMap;
  unsigned char *characters;  // owned "EDDC"
  TAMR_U32 characterCount;
  char name[4];
};

extern const PelixObjectClass tts_kx___CDSHash;
extern const PelixObjectClass tts_kx___CDSBase;
const OOCClass *tts_kx_GetCDSHashClass(void);
const OOCClass *tts_kx_GetCDSBaseClass(void);
const OOCClass *tts_kx_GetEDConstantsClass(void);

int tts_kx_EDConstants_Con(EDConstants *c, OOCAllocator *alloc, const unsigned char *data, TAMR_U32 size);
int tts_kx_PNEW_EDConstants_Con(OOCAllocator *alloc, const unsigned char *data, TAMR_U32 size,
                                EDConstants **out);

// A failed constructor leaves an object that its destructor releases.
int tts_kx_CDSHash_Con(CDSHash *obj, OOCAllocator *alloc, KxBbsReaderRef reader);
int tts_kx_CDSBase_Con2(CDSBase *obj, OOCAllocator *alloc, KxBbsReaderRef reader);
int tts_kx_CDSBase_Con(CDSBase *obj, OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks,
                       void *handle, const BinBlockStreamParams *params);
int tts_kx_CDSHash_Des(void *obj);
int tts_kx_CDSBase_Des(void *obj);

// *found: key length (or the longest key prefix's with `partial`); 0 when absent.
int tts_kx_CDSHash_GetInputHash(CDSHash *obj, const TAMR_U16 *key, TAMR_U32 partial, TAMR_U32 *rank,
                                TAMR_U32 *found);
TAMR_U32 tts_kx_CDSHash_GetNbrKeyEntries(CDSHash *obj);
// Key length; with `codes` (room for length + 1) the codes and the end code.
TAMR_U32 tts_kx_CDSHash_UnhashKey(CDSHash *obj, TAMR_U32 rank, TAMR_U16 *codes);
// Codes to units in place, 0 at index n - 1; a code outside the alphabet
// is the data error.
int tts_kx_CDSHash_DecodeKey(CDSHash *obj, TAMR_U32 n, TAMR_U16 *codes);
// The value text of a key (NUL-terminated, from the object's allocator, the
// caller frees it); nothing is allocated when *found is 0.
int tts_kx_CDSBase_GetOutputString(CDSBase *obj, const TAMR_U16 *key, TAMR_U32 partial, char **text,
                                   TAMR_U32 *length, TAMR_U32 *fields, TAMR_U32 *found);
TAMR_U32 tts_kx_CDSBase_GetFieldSeparator(CDSBase *obj);
TAMR_U32 tts_kx_CDSBase_GetTranscriptionType(CDSBase *obj);
TAMR_U32 tts_kx_CDSBase_GetNbrValueEntries(CDSBase *obj);

#endif
