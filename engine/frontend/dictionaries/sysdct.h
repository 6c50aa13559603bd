// System dictionaries: the read-only dictionary files of a language, read in
// place through broker windows (or from a complete in-memory image).
//
// File
//   offset size
//   0      4    u32 0xFEFF (compared as a whole word)
//   4      8    "DORIVANT" (any letter case)
//   12     7    "SYS_DCT"  (any letter case)
//   20     4    u32 directory end; the directory runs from 40 to there
//   40     ..   directory: { name NUL, zero bytes to a multiple of 4 counted
//               from byte 40, u32 item offset }*, no count
// An item is a sub-dictionary or a raw data block (u32 length, bytes).
//
// Sub-dictionary at its directory offset
//   header block (u32 size at 0): 72-byte header, then fifteen tables
//   trie area           header u32 at 60, padded to 4
//   entry area          header u32 at 64, padded to 4
//   entry-address table header u32 at 68
// The header fields and tables are drawn in sysdct_local.h beside the code
// that checks them.
//
// Calling order: tts_kx_set_DctBrk, tts_kx_open_DctRom once per file; per
// sub-dictionary attach a zeroed DctTables to pTables, tts_kx_init_DctRom,
// lookups, tts_kx_exit_DctRom; finally tts_kx_close_DctRom. A record is used
// by one thread at a time.
#ifndef KX_FRONTEND_DICTIONARIES_SYSDCT_H
#define KX_FRONTEND_DICTIONARIES_SYSDCT_H

#include "kx_tts.h"
#include "platform/broker.h"
#include "platform/errcodes.h"

// Codes of module "FE_DCTLKP" (KX_MOD_FE_DCTLKP).
constexpr TAMR_U32 KX_DCT_GROUP = 1;
// Bad file header.
constexpr TAMR_ERROR KX_DCT_ERR_BAD_HEADER = tts_kx_err_Make(KX_MOD_FE_DCTLKP, KX_DCT_GROUP, KX_ERR_INCOMPATIBLE);
// Sub-dictionary or data block not in the directory (low bits 20).
constexpr TAMR_ERROR KX_DCT_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_FE_DCTLKP, KX_DCT_GROUP, KX_ERR_NOT_FOUND);
// Null record, record without a selected sub-dictionary or output buffer.
constexpr TAMR_ERROR KX_DCT_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_FE_DCTLKP, KX_DCT_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_DCT_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_FE_DCTLKP, KX_DCT_GROUP, KX_ERR_NO_MEMORY);
// Malformed sub-dictionary: tables or areas past the data, a trie or entry
// that cannot be decoded inside its window, an entry longer than the
// maximum output length or a share replacement beyond the work area.
constexpr TAMR_ERROR KX_DCT_ERR_CORRUPT = tts_kx_err_Make(KX_MOD_FE_DCTLKP, KX_DCT_GROUP, KX_ERR_READ);

// Plain results of tts_kx_DctLookup (not error codes); callers compare the
// low 13 bits of a result with them.
constexpr TAMR_ERROR KX_DCT_NO_MEMORY = 10;
constexpr TAMR_ERROR KX_DCT_NOT_FOUND = 20;

// Results of tts_kx_WordToHashOpt and tts_kx_DecoAddr besides numbers >= 0.
constexpr TAMR_S32 KX_DCT_NONE = -1;
constexpr TAMR_S32 KX_DCT_OUT_OF_MEMORY = -2;
constexpr TAMR_S32 KX_DCT_MALFORMED = -3;

// The byte that introduces the number of a key's second and later entries:
// they are stored under key + 0x17 + "1", "2", ...
constexpr uint8_t KX_DCT_FURTHER_ENTRY = 0x17;

// Table record of a selected sub-dictionary (144 bytes; allocated zeroed by
// the caller, who frees it after tts_kx_exit_DctRom). Pointers lead into the
// mapped header block; the offsets are absolute file offsets.
struct DctTables {
  const uint8_t *pHeader;
  const uint8_t *pCharMap;      // 1: code per key byte from the lowest key byte
  const uint8_t *pPairs;        // 2: (first, second) per compound code
  const uint8_t *pFirstCodes;   // 3: ascending first codes
  const uint8_t *pFirstNodes;   // 4: u32 node bit address per first code
  const uint8_t *pFirstCounts;  // 5: i32 entry count per first code
  const uint8_t *pHuff[5];      // 6-10: Huffman trees 0-4, i16 pairs
  const uint8_t *pVal[5];       // 11-15: value tables 0-4
  TAMR_U32 u32TrieStart;
  TAMR_U32 u32EntryStart;
  TAMR_U32 u32AddrStart;
};

// Resumable position of a lookup: node bit address (0 = not started), sum of
// the entry counts passed so far, position inside a chain node.
struct DctLookupState {
  TAMR_U32 u32Node;
  TAMR_U32 u32Sum;
  TAMR_U16 u16ChainPos;
};

// Answers of branch nodes of the trie already decoded: (table record and
// its trie's offset, node bit address, key code) -> the node's next address
// and the entries it counted before the code. A node's answer depends on
// nothing else, so a remembered one is the decode's own. Direct-mapped; a
// slot is only ever replaced. Whoever frees a table record that slots may
// name, or selects one in place for another file, clears the memo first
// (tts_kx_DctMemoClear).
constexpr TAMR_U32 KX_DCT_MEMO_SLOTS = 512;
struct DctNodeMemoSlot {
  const DctTables *tables;  // null: empty slot
  TAMR_U32 trieStart;
  TAMR_U32 node;
  TAMR_U32 result;
  int64_t inc;
  TAMR_U32 code;
};
struct DctNodeMemo {
  DctNodeMemoSlot slots[KX_DCT_MEMO_SLOTS];
};
void tts_kx_DctMemoClear(DctNodeMemo *memo);

// One open dictionary file. The caller sets pBroker (tts_kx_set_DctBrk),
// pTables and pOutBuf, or pImage and u32ImageSize for an in-memory image
// (borrowed; it must outlive the record's use), and may set pMemo. The
// cursor fields are scratch of each operation.
struct DctRom {
  TAMR_U32 u32BytePos;        // cursor inside the current window
  uint8_t u8BitPos;           // 0..7, least significant bit first
  const uint8_t *pWindow;     // current window
  TAMR_U32 u32WindowLen;      // bytes of the current window
  DctTables *pTables;         // selected sub-dictionary
  KxBroker *pBroker;
  KxBrkData *hData;           // the file, opened by tts_kx_open_DctRom
  char *pOutBuf;              // caller's, maximum output length + 1 bytes
  const uint8_t *pImage;      // in-memory image, or null
  TAMR_U32 u32ImageSize;
  DctNodeMemo *pMemo;         // borrowed, or null for none
};

TAMR_ERROR tts_kx_set_DctBrk(DctRom *rom, KxBroker *broker);
// Opens the data (quietly) unless an image is set and checks the header.
// Returns 0 and the directory length; KX_DCT_ERR_BAD_HEADER (the data stays
// open for tts_kx_close_DctRom); or the broker's failure (after a failed
// map the data is closed again).
TAMR_ERROR tts_kx_open_DctRom(DctRom *rom, const char *name, TAMR_U32 *dirLen);
TAMR_ERROR tts_kx_close_DctRom(DctRom *rom);
// *found = 1 when the directory holds `name` (ASCII letters in any case).
// A failed directory map closes the record's data. `hData` is not used.
TAMR_ERROR tts_kx_query_DctRom(DctRom *rom, const char *name, TAMR_U32 dirLen, KxBrkData *hData, TAMR_S32 *found);
// Selects a sub-dictionary into rom->pTables; its header block is mapped
// through `hData` until tts_kx_exit_DctRom. Lookups map their windows
// through rom->hData, so `hData` is another handle on the same data
// wherever a handle holds one window at a time. KX_DCT_ERR_NOT_FOUND when the
// name is absent or its offset lies past the image, KX_DCT_ERR_CORRUPT when
// the header block or the areas do not fit the data, or the broker's code.
TAMR_ERROR tts_kx_init_DctRom(DctRom *rom, const char *name, TAMR_U32 dirLen, KxBrkData *hData);
TAMR_ERROR tts_kx_exit_DctRom(DctRom *rom, KxBrkData *hData);
// Offset of a raw data block named in the directory (its u32 length is
// there, the bytes follow); KX_DCT_ERR_NOT_FOUND when it is absent.
TAMR_ERROR tts_kx_FindDctItem(DctRom *rom, const char *name, TAMR_U32 dirLen, TAMR_U32 *offset);

TAMR_U16 tts_kx_GetMaxOutLen(const DctRom *rom);
uint8_t tts_kx_GetFieldSeparator(const DctRom *rom);

// Whether key[first..last] is not empty and every byte (lower-cased in the
// internal code page when `lower` is set) lies in the key byte range.
TAMR_S32 tts_kx_test_DCT(const DctRom *rom, const char *key, TAMR_S16 first, TAMR_S16 last, TAMR_S32 lower);
// Consumes key[first..last] from `state` and returns the entry number of the
// key read so far: KX_DCT_NONE when it is not a complete key (and, when a
// byte has no continuation, the state becomes invalid: node 0, sum -1),
// KX_DCT_OUT_OF_MEMORY, or KX_DCT_MALFORMED for a trie that cannot be read.
TAMR_S32 tts_kx_WordToHashOpt(DctRom *rom, const char *key, TAMR_S16 first, TAMR_S16 last, TAMR_S32 lower,
                              DctLookupState *state);
// Offset of entry `number` in the entry area; KX_DCT_NONE for a number
// outside the table or a failed map, KX_DCT_OUT_OF_MEMORY,
// KX_DCT_MALFORMED for an offset past the entry area.
TAMR_S32 tts_kx_DecoAddr(DctRom *rom, TAMR_S32 number);
// Decodes the entry at `offset` into `out` (maximum output length bytes, not
// terminated). 0, KX_DCT_ERR_CORRUPT, or the broker's code of the map.
TAMR_ERROR tts_kx_DctDecodeEntry(DctRom *rom, TAMR_U32 offset, char *out, TAMR_U16 *len);
// Looks key[*first..*last] up and decodes its entry into rom->pOutBuf.
// 0 with *len; KX_DCT_NOT_FOUND; KX_DCT_NO_MEMORY; the broker's code of a
// failed entry map; KX_DCT_ERR_CORRUPT for malformed data.
TAMR_ERROR tts_kx_DctLookup(DctRom *rom, const char *key, const TAMR_S16 *first, const TAMR_S16 *last,
                            TAMR_S32 lower, TAMR_S16 *len, DctLookupState *state);

#endif
