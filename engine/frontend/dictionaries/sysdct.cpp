// System dictionary files: opening and checking the file header, the
// directory of named items, and selecting a sub-dictionary, whose header
// block and areas are checked against the data before any lookup runs.
#include "frontend/dictionaries/sysdct.h"

#include "frontend/dictionaries/sysdct_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

using namespace sysdct_loc;

static_assert(sizeof(void *) != 8 || sizeof(DctTables) == 144, "the table record is a 144-byte block");

namespace {

constexpr TAMR_U32 FILE_HEADER_SIZE = 40;

// A window of `len` (> 0) bytes at `off`: a pointer into the image, or a
// broker map through `h`.
TAMR_ERROR hlp_Map(const DctRom *rom, KxBrkData *h, uint64_t off, uint64_t len, const uint8_t **p) {
  *p = nullptr;
  if (rom->pImage != nullptr) {
    if (off + len > rom->u32ImageSize) return KX_DCT_ERR_CORRUPT;
    *p = rom->pImage + off;
    return 0;
  }
  if (off + len > 0xffffffffu) return KX_DCT_ERR_CORRUPT;
  if (h == nullptr) return KX_DCT_ERR_INVALID_ARG;
  const void *v = nullptr;
  TAMR_ERROR e = tts_kx_brk_DataMap(rom->pBroker, h, (TAMR_U32)off, (TAMR_U32)len, &v);
  if (e != 0) return e;
  *p = static_cast<const uint8_t *>(v);
  return 0;
}

void hlp_Unmap(const DctRom *rom, KxBrkData *h, const uint8_t *p) {
  if (rom->pImage == nullptr && p != nullptr) tts_kx_brk_DataUnmap(rom->pBroker, h, p);
}

// A failed map of the directory (or of a size word) leaves the file
// unusable: it is closed and must be opened again.
void hlp_DropData(DctRom *rom) {
  if (rom->pImage == nullptr && rom->hData != nullptr) {
    tts_kx_brk_DataClose(rom->pBroker, rom->hData);
    rom->hData = nullptr;
  }
}

// Entry {name NUL, zeros to a multiple of 4 from the directory start, u32
// offset}; the first entry whose name matches wins. A name or offset that
// runs past the directory ends the scan.
bool hlp_ScanDirectory(const uint8_t *dir, TAMR_U32 len, const char *name, TAMR_U32 *offset) {
  TAMR_U32 pos = 0;
  while (pos < len) {
    TAMR_U32 end = pos;
    while (end < len && dir[end] != 0) ++end;
    if (end >= len) return false;
    uint64_t field = Round4((uint64_t)end + 1);
    if (field + 4 > len) return false;
    if (tts_kx_WZ_stricmp(reinterpret_cast<const char *>(dir + pos), name) == 0) {
      *offset = U32(dir + field);
      return true;
    }
    pos = (TAMR_U32)field + 4;
  }
  return false;
}

// Maps the directory through the record's own handle and looks `name` up.
// A failed map closes the record's data.
TAMR_ERROR hlp_FindInDirectory(DctRom *rom, const char *name, TAMR_U32 dirLen, bool *present, TAMR_U32 *offset) {
  *present = false;
  if (dirLen == 0) return 0;
  const uint8_t *dir = nullptr;
  TAMR_ERROR e = hlp_Map(rom, rom->hData, FILE_HEADER_SIZE, dirLen, &dir);
  if (e != 0) {
    hlp_DropData(rom);
    return e;
  }
  *present = hlp_ScanDirectory(dir, dirLen, name, offset);
  hlp_Unmap(rom, rom->hData, dir);
  return 0;
}

bool hlp_FileHeaderOk(const uint8_t *h) {
  return U32(h) == 0xfeffu && tts_kx_WZ_strnicmp(reinterpret_cast<const char *>(h + 4), "DORIVANT", 8) == 0 &&
         tts_kx_WZ_strnicmp(reinterpret_cast<const char *>(h + 12), "SYS_DCT", 7) == 0;
}

// Every tree node is a leaf (left -1) or has both children inside the tree.
bool hlp_TreeOk(const uint8_t *tree, TAMR_U32 root) {
  for (TAMR_U32 n = 0; n <= root; ++n) {
    TAMR_S32 left = S16(tree + 4 * n);
    if (left == -1) continue;
    TAMR_S32 right = S16(tree + 4 * n + 2);
    if (left < 0 || right < 0 || (TAMR_U32)left > root || (TAMR_U32)right > root) return false;
  }
  return true;
}

// Checks a mapped header block of `size` bytes and fills the table pointers.
bool hlp_LayOutTables(const uint8_t *h, TAMR_U32 size, DctTables *t) {
  if (size < H_SIZE) return false;
  const TAMR_U32 lowest = h[H_LOWEST], highest = h[H_HIGHEST];
  if (lowest > highest) return false;
  const TAMR_U32 firstCompound = h[H_FIRST_COMPOUND], lastCompound = h[H_LAST_COMPOUND];
  const TAMR_U32 linkWidth = h[H_LINK_WIDTH], countWidth = h[H_COUNT_WIDTH];
  const TAMR_U32 addrWidth = h[H_ENTRY_ADDR_WIDTH];
  if (linkWidth < 1 || linkWidth > 32 || countWidth < 1 || countWidth > 32 || addrWidth < 1 || addrWidth > 32)
    return false;
  if (h[H_ADDR_SHIFT] > 31) return false;
  if (U16(h + H_NODE_WINDOW) == 0 || U16(h + H_ENTRY_WINDOW) == 0) return false;
  // One address value, starting at any bit of its first byte, fits a window.
  if (U16(h + H_ADDR_WINDOW) < (7 + addrWidth + 7) / 8) return false;

  const TAMR_U32 nFirst = U16(h + H_FIRST_CODES);
  uint64_t pos = H_SIZE;
  auto take = [&](const uint8_t **ptr, uint64_t bytes) {
    *ptr = h + pos;
    pos += bytes;
    return pos <= size;
  };
  bool ok = take(&t->pCharMap, Round4(highest - lowest + 1)) &&
            take(&t->pPairs, firstCompound <= lastCompound ? Round4(2 * (lastCompound - firstCompound + 1)) : 0) &&
            take(&t->pFirstCodes, Round4(nFirst)) && take(&t->pFirstNodes, 4 * (uint64_t)nFirst) &&
            take(&t->pFirstCounts, 4 * (uint64_t)nFirst);
  for (int i = 0; ok && i < 5; ++i) ok = take(&t->pHuff[i], 4 * ((uint64_t)U16(h + H_ROOTS + 2 * i) + 1));
  ok = ok && take(&t->pVal[0], Round4(2 * (uint64_t)U16(h + H_COUNTS))) &&
       take(&t->pVal[1], Round4(U16(h + H_COUNTS + 2))) && take(&t->pVal[2], Round4(U16(h + H_COUNTS + 4))) &&
       take(&t->pVal[3], Round4(2 * (uint64_t)U16(h + H_COUNTS + 6))) && take(&t->pVal[4], 0);
  if (!ok) return false;
  for (int i = 0; i < 5; ++i)
    if (!hlp_TreeOk(t->pHuff[i], U16(h + H_ROOTS + 2 * i))) return false;
  if (nFirst > 0) {
    uint64_t root = (uint64_t)U32(h + H_ROOT_BYTE) * 8 + h[H_ROOT_BIT];
    if (root / 8 >= U32(h + H_TRIE_SIZE)) return false;
  }
  return true;
}

}  // namespace

TAMR_ERROR tts_kx_set_DctBrk(DctRom *rom, KxBroker *broker) {
  if (rom == nullptr) return KX_DCT_ERR_INVALID_ARG;
  rom->pBroker = broker;
  return 0;
}

TAMR_ERROR tts_kx_open_DctRom(DctRom *rom, const char *name, TAMR_U32 *dirLen) {
  if (dirLen != nullptr) *dirLen = 0;
  if (rom == nullptr || dirLen == nullptr || (rom->pImage == nullptr && name == nullptr)) return KX_DCT_ERR_INVALID_ARG;
  const uint8_t *h = nullptr;
  if (rom->pImage != nullptr) {
    if (rom->u32ImageSize < FILE_HEADER_SIZE) return KX_DCT_ERR_BAD_HEADER;
    h = rom->pImage;
  } else {
    TAMR_ERROR e = tts_kx_brk_DataOpenEx(rom->pBroker, name, 1, &rom->hData);
    if (e != 0) {
      rom->hData = nullptr;
      return e;
    }
    e = hlp_Map(rom, rom->hData, 0, FILE_HEADER_SIZE, &h);
    if (e != 0) {
      hlp_DropData(rom);
      return e;
    }
  }
  TAMR_ERROR e = KX_DCT_ERR_BAD_HEADER;
  if (hlp_FileHeaderOk(h)) {
    TAMR_U32 end = U32(h + 20);
    if (end >= FILE_HEADER_SIZE && (rom->pImage == nullptr || end <= rom->u32ImageSize)) {
      *dirLen = end - FILE_HEADER_SIZE;
      e = 0;
    }
  }
  hlp_Unmap(rom, rom->hData, h);
  return e;
}

TAMR_ERROR tts_kx_close_DctRom(DctRom *rom) {
  if (rom == nullptr) return 0;
  if (rom->hData != nullptr) {
    tts_kx_brk_DataClose(rom->pBroker, rom->hData);
    rom->hData = nullptr;
  }
  return 0;
}

TAMR_ERROR tts_kx_query_DctRom(DctRom *rom, const char *name, TAMR_U32 dirLen, KxBrkData *, TAMR_S32 *found) {
  if (found != nullptr) *found = 0;
  if (rom == nullptr || name == nullptr || found == nullptr) return KX_DCT_ERR_INVALID_ARG;
  bool present = false;
  TAMR_U32 offset = 0;
  TAMR_ERROR e = hlp_FindInDirectory(rom, name, dirLen, &present, &offset);
  if (e == 0) *found = present ? 1 : 0;
  return e;
}

TAMR_ERROR tts_kx_FindDctItem(DctRom *rom, const char *name, TAMR_U32 dirLen, TAMR_U32 *offset) {
  if (offset != nullptr) *offset = 0;
  if (rom == nullptr || name == nullptr || offset == nullptr) return KX_DCT_ERR_INVALID_ARG;
  bool present = false;
  TAMR_ERROR e = hlp_FindInDirectory(rom, name, dirLen, &present, offset);
  if (e == 0 && !present) e = KX_DCT_ERR_NOT_FOUND;
  return e;
}

TAMR_ERROR tts_kx_init_DctRom(DctRom *rom, const char *name, TAMR_U32 dirLen, KxBrkData *hData) {
  if (rom == nullptr || name == nullptr || rom->pTables == nullptr) return KX_DCT_ERR_INVALID_ARG;
  const bool image = rom->pImage != nullptr;
  if (!image && hData == nullptr) return KX_DCT_ERR_INVALID_ARG;
  bool present = false;
  TAMR_U32 offset = 0;
  TAMR_ERROR e = hlp_FindInDirectory(rom, name, dirLen, &present, &offset);
  if (e != 0) return e;
  if (!present) return KX_DCT_ERR_NOT_FOUND;

  TAMR_U32 blockSize = 0;
  if (image) {
    if ((uint64_t)offset + 4 > rom->u32ImageSize) return KX_DCT_ERR_NOT_FOUND;
    blockSize = U32(rom->pImage + offset);
  } else {
    const uint8_t *word = nullptr;
    e = hlp_Map(rom, rom->hData, offset, 4, &word);
    if (e != 0) {
      hlp_DropData(rom);
      return e;
    }
    blockSize = U32(word);
    hlp_Unmap(rom, rom->hData, word);
  }
  if (blockSize < H_SIZE) return KX_DCT_ERR_CORRUPT;
  const uint8_t *h = nullptr;
  e = hlp_Map(rom, hData, offset, blockSize, &h);
  if (e != 0) return e;

  DctTables t{};
  t.pHeader = h;
  const uint64_t trieStart = (uint64_t)offset + blockSize;
  const uint64_t entryStart = trieStart + Round4(U32(h + H_TRIE_SIZE));
  const uint64_t addrStart = entryStart + Round4(U32(h + H_ENTRY_SIZE));
  const uint64_t end = addrStart + U32(h + H_ADDR_SIZE);
  bool ok = hlp_LayOutTables(h, blockSize, &t) && end <= 0xffffffffu;
  if (ok && image) {
    ok = end <= rom->u32ImageSize;
  } else if (ok && end > trieStart && rom->hData != nullptr) {
    // The areas are read in windows through the record's handle later; their
    // last byte must exist now. A probe that fails for another reason than
    // missing data (a handle that holds one window only) proves nothing.
    const uint8_t *last = nullptr;
    e = hlp_Map(rom, rom->hData, end - 1, 1, &last);
    hlp_Unmap(rom, rom->hData, last);
    const TAMR_U32 cause = e & 0x1fff;
    if (cause == KX_ERR_NO_MEMORY || cause == KX_ERR_READ) {
      hlp_Unmap(rom, hData, h);
      return cause == KX_ERR_READ ? KX_DCT_ERR_CORRUPT : e;
    }
  }
  if (!ok) {
    hlp_Unmap(rom, hData, h);
    return KX_DCT_ERR_CORRUPT;
  }
  t.u32TrieStart = (TAMR_U32)trieStart;
  t.u32EntryStart = (TAMR_U32)entryStart;
  t.u32AddrStart = (TAMR_U32)addrStart;
  *rom->pTables = t;
  return 0;
}

TAMR_ERROR tts_kx_exit_DctRom(DctRom *rom, KxBrkData *hData) {
  if (rom == nullptr || hData == nullptr || rom->pTables == nullptr) return 0;
  if (rom->pImage == nullptr && rom->pTables->pHeader != nullptr) hlp_Unmap(rom, hData, rom->pTables->pHeader);
  rom->pTables->pHeader = nullptr;
  return 0;
}

TAMR_U16 tts_kx_GetMaxOutLen(const DctRom *rom) {
  if (rom == nullptr || rom->pTables == nullptr || rom->pTables->pHeader == nullptr) return 0;
  return (TAMR_U16)U16(rom->pTables->pHeader + H_MAX_OUT);
}

uint8_t tts_kx_GetFieldSeparator(const DctRom *rom) {
  if (rom == nullptr || rom->pTables == nullptr || rom->pTables->pHeader == nullptr) return 0;
  return rom->pTables->pHeader[H_SEPARATOR];
}
