// Bit maps and the table-driven Huffman decoders of compiled dictionaries:
// trees and leaf tables used in place in their section buffers.
#include <string.h>

#include "frontend/dictionaries/cdct.h"
#include "platform/errcodes.h"

namespace {

// Reads Huffman-coded values from a bit stream. Decoding resets a tree to its root, feeds it one
// bit at a time from an EBitMap until it reaches a leaf, and uses that node's index to fetch a
// value from a packed leaf table. Trees and leaf tables point into section buffers owned by the
// EHuffman object, so those buffers must live as long as the objects do. The tree is checked once
// at load, and the decode loop relies on that check for its end. A short read is reported through
// the map's overrun flag, not through the decoded value.
TAMR_U32 hlp_Get16(const unsigned char *p) { return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8); }

int hlp_BitMapDes(void *obj) { return tts_kx_Object_Des(obj); }
int hlp_PlainDes(void *obj) { return tts_kx_Object_Des(obj); }

const OOCClass kBitMapClass = {sizeof(EBitMap), tts_kx_GetObjectClass, hlp_BitMapDes};
// The base tree has a not-implemented stub in its Eat slot; the 8-bit and 16-bit classes fill it.
const ETreeClass kTreeClass = {{sizeof(ETree), tts_kx_GetObjectClass, hlp_PlainDes},
                               (int (*)(void *, TAMR_U32))tts_kx_Object_NoIm};
const ETreeClass kTree08Class = {{sizeof(ETree), tts_kx_GetETreeClass, hlp_PlainDes}, tts_kx_ETree08_Eat};
const ETreeClass kTree16Class = {{sizeof(ETree), tts_kx_GetETreeClass, hlp_PlainDes}, tts_kx_ETree16_Eat};
const ELeafClass kLeafClass = {{sizeof(ELeaf), tts_kx_GetObjectClass, hlp_PlainDes},
                               (TAMR_U32(*)(void *, TAMR_U32))tts_kx_Object_NoIm,
                               (TAMR_U32(*)(void *))tts_kx_Object_NoIm};
const ELeafClass kLeaf08Class = {{sizeof(ELeaf08), tts_kx_GetELeafClass, hlp_PlainDes},
                                 tts_kx_ELeaf08_GetResult,
                                 tts_kx_ELeaf08_GetLeafWidth};
const OOCClass kHuffmanClass = {sizeof(EHuffman), tts_kx_GetObjectClass, tts_kx_EHuffman_Des};
// Shares size and destructor with the plain decoder and differs in its parent class.
const OOCClass kHuffmanBitmapClass = {sizeof(EHuffman), tts_kx_GetEHuffmanClass, tts_kx_EHuffman_Des};

// The index counts entries, not nodes: node i owns entries 2i and 2i + 1. Entries of 16 bits are
// little-endian.
TAMR_U32 hlp_Entry(const ETree *t, TAMR_U32 index) {
  return t->width == 8 ? t->nodes[index] : hlp_Get16(t->nodes + 2 * (size_t)index);
}
// A node is a leaf when its first entry has this value, so an 8-bit first entry of 255 is read as
// a mark and not as child 255.
TAMR_U32 hlp_LeafMark(const ETree *t) { return t->width == 8 ? 0xFFu : 0xFFFFu; }

// A set bit takes the node's first entry, a clear bit the second: from node 4, bit 1 reads entry 8
// and bit 0 reads entry 9. Returns nonzero while the new node is an inner one. It must not be
// called on a leaf, whose first entry is the mark and not a child.
int hlp_Eat(void *obj, TAMR_U32 bit) {
  ETree *t = static_cast<ETree *>(obj);
  t->current = hlp_Entry(t, 2 * t->current + (bit ? 0 : 1));
  return hlp_Entry(t, 2 * t->current) != hlp_LeafMark(t);
}

// A tree that every walk leaves at a leaf of the table: the root is an
// internal node, every child index is below its parent's, and every leaf
// node has a value.
int hlp_CheckTree(const ETree *t, TAMR_U32 leafCount) {
  // A root that is itself a leaf would be refused here because decoding takes a step before it
  // tests for a leaf. The count is tested first so that an empty tree is not read.
  if (t->count == 0 || hlp_Entry(t, 2 * t->root) == hlp_LeafMark(t)) {
    return tts_kx_err_GenerateErrorData("huffman tree without inner root");
  }
  for (TAMR_U32 i = 0; i < t->count; ++i) {
    const TAMR_U32 a = hlp_Entry(t, 2 * i);
    if (a == hlp_LeafMark(t)) {
      // A leaf's node index is also its index in the value table, so with three values a leaf at
      // node 5 has nothing to return.
      if (i >= leafCount) return tts_kx_err_GenerateErrorData("huffman leaf without value");
      continue;
    }
    // Children below their parent rule out cycles and also keep each child index within the table.
    if (a >= i || hlp_Entry(t, 2 * i + 1) >= i)
      return tts_kx_err_GenerateErrorData("invalid huffman tree node");
  }
  return KX_OOC_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// EBitMap

const OOCClass *tts_kx_GetEBitMapClass(void) { return &kBitMapClass; }

// Keeps a pointer to the data without copying it. Null data gets a length of 0, so the first read
// reports an overrun and does not touch memory.
int tts_kx_EBitMap_Con2(EBitMap *map, const unsigned char *data, uint64_t bitLength) {
  tts_kx_Object_Con(&map->object);
  map->object.cls = &kBitMapClass;
  map->data = data;
  map->address = 0;
  map->shift = 3;
  map->bitLength = data ? bitLength : 0;
  map->overrun = 0;
  return KX_OOC_OK;
}

// Without a length the map trusts its caller for the whole address range.
int tts_kx_EBitMap_Con(EBitMap *map, OOCAllocator *, const unsigned char *data) {
  return tts_kx_EBitMap_Con2(map, data, UINT64_MAX);
}

int tts_kx_PNEW_EBitMap_Con2(OOCAllocator *alloc, const unsigned char *data, uint64_t bitLength,
                             EBitMap **map) {
  if (map == nullptr) return tts_kx_err_GenerateErrorArg("ppBitMap");
  int code = KX_OOC_OK;
  *map = tts_kx_OOC_AllocInstance<EBitMap>(alloc, &code);
  if (*map == nullptr) return code;
  return tts_kx_EBitMap_Con2(*map, data, bitLength);
}

int tts_kx_PNEW_EBitMap_Con(OOCAllocator *alloc, const unsigned char *data, EBitMap **map) {
  return tts_kx_PNEW_EBitMap_Con2(alloc, data, UINT64_MAX, map);
}

// Leaves the data alone, because the map does not own it.
int tts_kx_EBitMap_Des(void *obj) { return hlp_BitMapDes(obj); }

// Reads n bits, lowest bit of each byte first. A count of 0 or above 31 returns 0 without moving
// the address or setting overrun, so callers have to keep their widths in range.
TAMR_U32 tts_kx_EBitMap_GetNBits(EBitMap *map, TAMR_U32 n) {
  if (n == 0 || n > 31) return 0;
  // Comparing with the remaining length avoids an addition that could wrap. A short read delivers
  // no partial bits: it moves to the end and sets overrun, which later reads do not clear.
  if (map->address > map->bitLength || map->bitLength - map->address < n) {
    map->overrun = 1;
    map->address = map->bitLength;
    return 0;
  }
  uint64_t at = map->address >> map->shift;
  const TAMR_U32 first = (TAMR_U32)(map->address & 7);
  // From address 13 with n = 6, byte 1 is shifted right by 5 and gives 3 bits, byte 2 is added at
  // bit 3, the mask keeps 6 bits and the address becomes 19. The 64-bit value matters at offset 7
  // with n = 31, where the last byte is shifted by 25 and reaches past bit 31.
  uint64_t value = (uint64_t)(map->data[at] >> first);
  TAMR_U32 have = 8 - first;
  while (have < n) {
    value |= (uint64_t)map->data[++at] << have;
    have += 8;
  }
  map->address += n;
  return (TAMR_U32)(value & ((1u << n) - 1));
}

// Rounds the address up to a multiple of 2^k: with k = 3, 13 becomes 16 and 16 stays. The result
// may lie beyond bitLength without setting overrun; the next read then reports it.
void tts_kx_EBitMap_AlignAddr(EBitMap *map, TAMR_U32 k) {
  if (k > 31) k = 31;
  const uint64_t mask = ((uint64_t)1 << k) - 1;
  if (map->address > UINT64_MAX - mask) {
    map->overrun = 1;
    map->address = map->bitLength;
    return;
  }
  map->address = (map->address + mask) & ~mask;
}

// ---------------------------------------------------------------------------
// Trees and leaves

const OOCClass *tts_kx_GetETreeClass(void) { return &kTreeClass.object; }
const OOCClass *tts_kx_GetETree08Class(void) { return &kTree08Class.object; }
const OOCClass *tts_kx_GetETree16Class(void) { return &kTree16Class.object; }
const OOCClass *tts_kx_GetELeafClass(void) { return &kLeafClass.object; }
const OOCClass *tts_kx_GetELeaf08Class(void) { return &kLeaf08Class.object; }

// Both widths share one step function, since the entry width is stored in the tree.
int tts_kx_ETree08_Eat(void *tree, TAMR_U32 bit) { return hlp_Eat(tree, bit); }
int tts_kx_ETree16_Eat(void *tree, TAMR_U32 bit) { return hlp_Eat(tree, bit); }
void tts_kx_ETree_Reset(ETree *tree) { tree->current = tree->root; }

// Values lie back to back without padding: with width 5, index 3 occupies bits 15 to 19. A
// temporary map does the extraction, so the stream's own map and its overrun flag are not
// disturbed. An index out of range gives 0.
TAMR_U32 tts_kx_ELeaf08_GetResult(void *obj, TAMR_U32 index) {
  const ELeaf08 *l = static_cast<const ELeaf08 *>(obj);
  if (l->width == 0 || index >= l->count) return 0;
  EBitMap map;
  tts_kx_EBitMap_Con2(&map, l->data, (uint64_t)l->count * l->width);
  map.address = (uint64_t)index * l->width;
  return tts_kx_EBitMap_GetNBits(&map, l->width);
}

TAMR_U32 tts_kx_ELeaf08_GetLeafWidth(void *obj) { return static_cast<const ELeaf08 *>(obj)->width; }

// ---------------------------------------------------------------------------
// EHuffman

const OOCClass *tts_kx_GetEHuffmanClass(void) { return &kHuffmanClass; }
const OOCClass *tts_kx_GetEHuffmanBitmapClass(void) { return &kHuffmanBitmapClass; }

// Copies a whole section into a new buffer that the caller owns and must free with the same
// allocator. On any error the outputs stay null and 0. An empty section counts as an error, so
// callers may rely on a nonzero size after success.
int tts_kx_cdct_ReadSection(OOCAllocator *alloc, KxBbsReaderRef reader, TAMR_U32 id, unsigned char **buffer,
                            TAMR_U32 *size) {
  *buffer = nullptr;
  *size = 0;
  KxSectionReaderRef section = nullptr;
  TAMR_U32 version = 0;
  int code = KX_BBS_CALL(reader, FetchSectionDataStreamReader, id, 0, &section, &version);
  if (code != KX_OOC_OK) return code;
  if (section == nullptr) return tts_kx_err_GenerateErrorData("missing section");
  if (!tts_kx_BinBlockStreamReader_IsVersionAccepted(version, KX_CDCT_SECTION_VERSION)) {
    // The error is kept in code and not returned at once, because the fetched section still has to
    // be handed back to the reader.
    code = tts_kx_err_GenerateErrorVersion("Wrong Section Version");
  }
  const TAMR_U32 n = code == KX_OOC_OK ? KX_BBS_CALL(section, GetDataSize) : 0;
  if (code == KX_OOC_OK && n == 0) code = tts_kx_err_GenerateErrorData("empty section");
  unsigned char *data = nullptr;
  if (code == KX_OOC_OK) data = static_cast<unsigned char *>(tts_kx_OOCAllocator_Malloc(alloc, n, &code));
  if (code == KX_OOC_OK) code = KX_BBS_CALL(section, FillData, data);
  // Runs on success and failure alike once a section was fetched. An earlier error takes
  // precedence over one from the return call.
  const int back = KX_BBS_CALL(reader, ReturnSectionDataStreamReader, section);
  if (code == KX_OOC_OK) code = back;
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(alloc, data);
    return code;
  }
  *buffer = data;
  *size = n;
  return KX_OOC_OK;
}

// The buffer starts with a 16-bit node count and a 16-bit entry width, followed by two entries per
// node. Five nodes of width 16 need 4 + 20 = 24 bytes. The nodes are used in place, after the
// header.
int tts_kx__EHuffman_CreateTree(EHuffman *h, TAMR_U32 size) {
  if (size < 4) return tts_kx_err_GenerateErrorData("short huffman tree buffer");
  const TAMR_U32 count = hlp_Get16(h->treeBuffer);
  const TAMR_U32 width = hlp_Get16(h->treeBuffer + 2);
  if (width != 8 && width != 16) return tts_kx_err_GenerateErrorData("invalid width of huffman tree buffer");
  if ((uint64_t)size - 4 < (uint64_t)count * 2 * (width / 8)) {
    return tts_kx_err_GenerateErrorData("short huffman tree buffer");
  }
  int code = KX_OOC_OK;
  h->tree = tts_kx_OOC_AllocInstance<ETree>(h->allocator, &code);
  if (h->tree == nullptr) return code;
  tts_kx_Object_Con(&h->tree->object);
  h->tree->object.cls = width == 8 ? &kTree08Class.object : &kTree16Class.object;
  h->tree->nodes = h->treeBuffer + 4;
  h->tree->count = count;
  // The last node is the root, which fits the rule that children have lower indexes. An empty tree
  // gets root 0 here and is refused later by hlp_CheckTree.
  h->tree->root = count ? count - 1 : 0;
  h->tree->current = h->tree->root;
  h->tree->width = width;
  return KX_OOC_OK;
}

int tts_kx__EHuffman_CreateLeafArray(EHuffman *h, TAMR_U32 size) {
  if (size < 2) return tts_kx_err_GenerateErrorData("short huffman leaf buffer");
  const TAMR_U32 width = hlp_Get16(h->leafBuffer);
  // The upper bound matches GetNBits, which returns 0 for more than 31 bits.
  if (width == 0 || width > 31) return tts_kx_err_GenerateErrorData("invalid huffman leaf width");
  int code = KX_OOC_OK;
  h->leaves = tts_kx_OOC_AllocInstance<ELeaf08>(h->allocator, &code);
  if (h->leaves == nullptr) return code;
  tts_kx_Object_Con(&h->leaves->leaf.object);
  h->leaves->leaf.object.cls = &kLeaf08Class.object;
  h->leaves->data = h->leafBuffer + 2;
  h->leaves->width = width;
  // Rounds down to whole values: 11 bytes with width 5 leave 72 bits, so 14 values and 2 spare
  // bits. Padding can be counted as values, so this is an upper bound on the real ones.
  h->leaves->count = (TAMR_U32)(((uint64_t)size - 2) * 8 / width);
  return KX_OOC_OK;
}

// Clears all pointers before anything can fail, so a partly built object can be handed to the
// destructor.
int tts_kx_EHuffman_Con2(EHuffman *h, OOCAllocator *alloc, KxBbsReaderRef reader) {
  tts_kx_Object_Con(&h->object);
  h->object.cls = &kHuffmanClass;
  h->treeBuffer = nullptr;
  h->tree = nullptr;
  h->leafBuffer = nullptr;
  h->leaves = nullptr;
  h->allocator = alloc;
  if (alloc == nullptr || reader == nullptr) return tts_kx_err_GenerateErrorArg("pReader");
  TAMR_U32 treeSize = 0, leafSize = 0;
  int code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("HUTR"), &h->treeBuffer, &treeSize);
  if (code == KX_OOC_OK) code = tts_kx__EHuffman_CreateTree(h, treeSize);
  if (code == KX_OOC_OK)
    code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("HULE"), &h->leafBuffer, &leafSize);
  if (code == KX_OOC_OK) code = tts_kx__EHuffman_CreateLeafArray(h, leafSize);
  // The check comes last because it needs both the tree and the number of leaf values. Until it
  // has passed, the tree must not be used for decoding.
  if (code == KX_OOC_OK) code = hlp_CheckTree(h->tree, h->leaves->count);
  return code;
}

int tts_kx_EHuffmanBitmap_Con2(EHuffmanBitmap *h, OOCAllocator *alloc, KxBbsReaderRef reader) {
  const int code = tts_kx_EHuffman_Con2(h, alloc, reader);
  // Set even after a failure; both classes share one destructor, so cleanup is the same either
  // way.
  h->object.cls = &kHuffmanBitmapClass;
  return code;
}

int tts_kx_PNEW_EHuffmanBitmap_Con2(OOCAllocator *alloc, KxBbsReaderRef reader, EHuffmanBitmap **out) {
  return tts_kx_cdct_New(alloc, out, tts_kx_EHuffmanBitmap_Con2, reader);
}

// The tree and leaf objects point into the two buffers, so they go first and the buffers after
// them. Either object may be missing if construction stopped early.
int tts_kx_EHuffman_Des(void *obj) {
  EHuffman *h = static_cast<EHuffman *>(obj);
  if (h->tree) tts_kx_OOC_PlacementDeleteObject(h->allocator, h->tree);
  if (h->leaves) tts_kx_OOC_PlacementDeleteObject(h->allocator, h->leaves);
  tts_kx_OOCAllocator_Free(h->allocator, h->treeBuffer);
  tts_kx_OOCAllocator_Free(h->allocator, h->leafBuffer);
  h->tree = nullptr;
  h->leaves = nullptr;
  h->treeBuffer = h->leafBuffer = nullptr;
  return tts_kx_Object_Des(obj);
}

int tts_kx_EHuffman_Eat(EHuffman *h, TAMR_U32 bit) {
  // The cast works because the common class record is the first member of ETreeClass, so both have
  // the same address.
  const ETreeClass *cls = reinterpret_cast<const ETreeClass *>(h->tree->object.cls);
  return cls->Eat(h->tree, bit);
}

// Meaningful only after Eat has returned 0, when the current node is a leaf and its index selects
// the value.
TAMR_U32 tts_kx_EHuffman_GetResult(EHuffman *h) {
  const ELeafClass *cls = reinterpret_cast<const ELeafClass *>(h->leaves->leaf.object.cls);
  return cls->GetResult(h->leaves, h->tree->current);
}

// Besides decoding, this width tells the automaton how many bits an explicit link address takes.
TAMR_U32 tts_kx_EHuffman_GetLeafWidth(EHuffman *h) {
  const ELeafClass *cls = reinterpret_cast<const ELeafClass *>(h->leaves->leaf.object.cls);
  return cls->GetLeafWidth(h->leaves);
}

void tts_kx_EHuffman_Reset(EHuffman *h) { tts_kx_ETree_Reset(h->tree); }

// The reset drops any position left by an aborted decode. The tree position is stored in the
// decoder, so one decoder cannot serve two decodes at the same time.
TAMR_U32 tts_kx_EHuffmanBitmap_Decode(EHuffmanBitmap *h, EBitMap *map) {
  tts_kx_EHuffman_Reset(h);
  // Every step goes to a lower node index (checked at load): at most N steps.
  for (;;) {
    const TAMR_U32 bit = tts_kx_EBitMap_GetNBits(map, 1);
    // Overrun stays set until someone clears it, so a flag from an earlier read also ends this
    // decode with 0. Since 0 can be a real value, callers must check the flag.
    if (map->overrun) return 0;
    if (!tts_kx_EHuffman_Eat(h, bit)) break;
  }
  return tts_kx_EHuffman_GetResult(h);
}
