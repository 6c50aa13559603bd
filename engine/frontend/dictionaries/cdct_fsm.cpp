// Automaton hash tables of compiled dictionaries: the first-symbol table,
// the constants and the three walks (hash, longest match, unhash) that
// decode states straight from the bit stream.
#include "frontend/dictionaries/cdct.h"
#include "platform/errcodes.h"

namespace {

// Turns symbol sequences into ranks and ranks back into sequences by walking a bit-packed
// automaton. A first-symbol table supplies a rank offset and a link to the first state; from there
// a Walker decodes headers, labels, links and counts with five Huffman decoders that read from one
// bit map. Hashing adds the counts of the arcs it passes over and unhashing subtracts them, so
// both must read a state in the same order. The walk position lives in the shared bit map and the
// decoders keep their own tree position, so two walks over the same EHashTableFSM must not
// overlap.
TAMR_U32 hlp_Le16(const unsigned char *p) { return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8); }
TAMR_U32 hlp_Le32(const unsigned char *p) { return hlp_Le16(p) | (hlp_Le16(p + 2) << 16); }
TAMR_U32 hlp_Be16(const unsigned char *p) { return ((TAMR_U32)p[0] << 8) | (TAMR_U32)p[1]; }

int hlp_ConstantsDes(void *obj) { return tts_kx_Object_Des(obj); }

const OOCClass kConstantsClass = {sizeof(FSMConstants), tts_kx_GetObjectClass, hlp_ConstantsDes};
const OOCClass kFirstNodeClass = {sizeof(EHashTableFirstNode), tts_kx_GetObjectClass,
                                  tts_kx_EHashTableFirstNode_Des};
// The base class fills its hash and unhash slots with the not-implemented stub, cast to the slot
// types; the automaton class below supplies the working pair.
const EHashTableClass kHashTableClass = {
    {sizeof(EHashTable), tts_kx_GetObjectClass, tts_kx_Object_Des},
    (int (*)(void *, const TAMR_U16 *, TAMR_U32, TAMR_U32 *))tts_kx_Object_NoIm,
    (TAMR_U32(*)(void *, TAMR_U32, TAMR_U16 *))tts_kx_Object_NoIm};
const EHashTableClass kFsmClass = {
    {sizeof(EHashTableFSM), tts_kx_GetEHashTableClass, tts_kx_EHashTableFSM_Des},
    tts_kx_EHashTableFSM_Hash,
    tts_kx_EHashTableFSM_Unhash};

// Largest alignment: stored addresses are at most 31 bits, so a target
// stays within 64 bits.
constexpr TAMR_U32 kMaxAlignment = 32;

// Counts are little-endian and either 2 or 4 bytes wide, as countWidth was derived at load. The
// index is widened to size_t before scaling, so the byte offset does not wrap at 32 bits where
// size_t is wider.
TAMR_U32 hlp_FirstCount(const EHashTableFirstNode *t, TAMR_U32 i) {
  return t->countWidth == 4 ? hlp_Le32(t->counts + 4 * (size_t)i) : hlp_Le16(t->counts + 2 * (size_t)i);
}

// One walk over the automaton; `bad` is set on damaged data (a read past
// the stream, a target outside it), which ends every walk.
struct Walker {
  EHashTableFSM *fsm;
  EBitMap *map;
  // S is a shift, not a byte count: states start at multiples of 2^S bits. A header below B is an
  // arc count, one from B upward is a chain length plus B. E ends a sequence. Links 1 to R count
  // states, larger ones are addresses.
  TAMR_U32 S, B, E, R;
  bool bad = false;

  // Clears an overrun left by an earlier walk, which would otherwise make every decode fail at
  // once. The map address is left where it is, so a caller can start in the middle of the stream.
  explicit Walker(EHashTableFSM *f)
      : fsm(f),
        map(f->map),
        S(f->constants->alignment),
        B(f->constants->chainBase),
        E(f->constants->endSymbol),
        R(f->constants->relativeLimit) {
    map->overrun = 0;
  }

  // A decode that runs out of bits yields 0, which is also a legal value, so callers have to test
  // Ok() before they act on the result.
  TAMR_U32 Decode(EHuffmanBitmap *h) {
    const TAMR_U32 v = tts_kx_EHuffmanBitmap_Decode(h, map);
    if (map->overrun) bad = true;
    return v;
  }
  bool Ok() const { return !bad && !map->overrun; }

  // Addresses are in bits. An address outside the stream leaves the position unchanged and only
  // marks the walk as bad.
  void Goto(uint64_t address) {
    if (address >= fsm->bitLength) {
      bad = true;
      return;
    }
    map->address = address;
  }
  void Align() { tts_kx_EBitMap_AlignAddr(map, S); }

  // A link read at the current address: *v is its value; an explicit
  // address is read too and returned as the target (else 0).
  uint64_t ReadLink(TAMR_U32 *v) {
    *v = Decode(fsm->link);
    // Zero announces an explicit address in the next bits, as wide as a leaf of the link decoder
    // and stored in units of 2^S bits. With S = 3 a stored 20 means bit 160. These bits must be
    // consumed even when the arc is not taken, or the following count would be read from the wrong
    // place.
    if (*v == 0) return (uint64_t)tts_kx_EBitMap_GetNBits(map, tts_kx_EHuffman_GetLeafWidth(fsm->link)) << S;
    // A value above R is itself the address in units of 2^S, so no further bits belong to this
    // link.
    if (*v > R) return (uint64_t)*v << S;
    return 0;
  }

  // Decodes one whole state and aligns after it.
  void SkipState() {
    const TAMR_U32 h = Decode(fsm->header);
    if (!Ok()) return;
    // With B = 100, a header of 3 is a state with three arcs, 102 is a chain of two symbols, and
    // 100 is an empty chain.
    if (h < B) {
      SkipArcs(h, 0, true);
    } else {
      // Starting from E makes an empty chain look ended. A link follows the symbols only if the
      // last one is not E; reading one after an ended chain would consume bits that are not a
      // link.
      TAMR_U32 last = E;
      for (TAMR_U32 j = 0; j < h - B && Ok(); ++j) last = Decode(fsm->symbol);
      if (h > B && last != E) {
        TAMR_U32 v;
        ReadLink(&v);
      }
    }
    // The next state begins on a 2^S boundary, so the padding has to be skipped before another
    // header is decoded.
    Align();
  }

  // Reads `arcs` arcs of a branching state; `label` is the previous label
  // unless `first`.
  void SkipArcs(TAMR_U32 arcs, TAMR_U32 label, bool first) {
    // Labels are stored as differences: a first label of 10 followed by deltas 3 and 5 gives 10,
    // 13 and 18. Skipping part of a state therefore needs the label of the last arc read, because
    // the test against E depends on the running sum.
    for (TAMR_U32 a = 0; a < arcs && Ok(); ++a) {
      label = first ? Decode(fsm->symbol) : label + Decode(fsm->delta);
      first = false;
      // The end arc carries neither link nor count, so nothing more may be read for it.
      if (label == E) continue;
      TAMR_U32 v;
      ReadLink(&v);
      Decode(fsm->count);
    }
  }

  // Moves to the target of link (v, explicit) once the current state has
  // been read to its end.
  void Follow(TAMR_U32 v, uint64_t target) {
    Align();
    if (!Ok()) return;
    if (v == 0 || v > R) {
      Goto(target);
      return;
    }
    for (TAMR_U32 k = 1; k < v && Ok(); ++k) SkipState();
    // Alignment and skipping can leave the address at or past the end without a failed read, so
    // the landing point is checked separately.
    if (map->address >= fsm->bitLength) bad = true;
  }

  // The state of a first-symbol link.
  void GotoFirst(TAMR_U32 link) {
    if (link > R) {
      Goto(link);
      return;
    }
    Goto(fsm->constants->startAddress);
    for (TAMR_U32 k = 1; k < link && Ok(); ++k) SkipState();
    if (map->address >= fsm->bitLength) bad = true;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// FSMConstants

const OOCClass *tts_kx_GetFSMConstantsClass(void) { return &kConstantsClass; }

// The constants are big-endian and unaligned, while the tables in this file are little-endian. The
// constructor reads bytes 0 to 10 without knowing the buffer size, so the caller has to check the
// length first. Values are copied out, and nothing here keeps a pointer to the data.
int tts_kx_FSMConstants_Con(FSMConstants *c, OOCAllocator *, const unsigned char *data) {
  tts_kx_Object_Con(&c->object);
  c->object.cls = &kConstantsClass;
  c->chainBase = hlp_Be16(data);
  c->alignment = data[2];
  c->reserved = data[3];
  c->endSymbol = hlp_Be16(data + 4);
  c->relativeLimit = data[6];
  // Four bytes starting at offset 7 form the address, so 00 01 02 03 gives 0x00010203.
  c->startAddress = (hlp_Be16(data + 7) << 16) | hlp_Be16(data + 9);
  if (c->alignment > kMaxAlignment) return tts_kx_err_GenerateErrorData("invalid state alignment");
  return KX_OOC_OK;
}

int tts_kx_PNEW_FSMConstants_Con(OOCAllocator *alloc, const unsigned char *data, FSMConstants **out) {
  return tts_kx_cdct_New(alloc, out, tts_kx_FSMConstants_Con, data);
}

// ---------------------------------------------------------------------------
// EHashTableFirstNode

const OOCClass *tts_kx_GetEHashTableFirstNodeClass(void) { return &kFirstNodeClass; }

// Loads three parallel arrays of symbols, links and counts. The pointers are cleared before the
// first read so that the destructor finds defined values if a later section fails.
int tts_kx_EHashTableFirstNode_Con2(EHashTableFirstNode *t, OOCAllocator *alloc, KxBbsReaderRef reader) {
  tts_kx_Object_Con(&t->object);
  t->object.cls = &kFirstNodeClass;
  t->symbols = t->links = t->counts = nullptr;
  t->count = 0;
  t->countWidth = 0;
  t->allocator = alloc;
  TAMR_U32 symSize = 0, linkSize = 0, countSize = 0;
  int code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("FNEN"), &t->symbols, &symSize);
  if (code == KX_OOC_OK)
    code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("FNST"), &t->links, &linkSize);
  if (code == KX_OOC_OK)
    code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("FNHA"), &t->counts, &countSize);
  if (code != KX_OOC_OK) return code;
  // The entry count comes from the symbol section alone at two bytes per symbol; the other two
  // sections are checked against it. A one-byte section gives zero entries and is refused by the
  // next test.
  t->count = symSize / 2;
  if (t->count == 0) return tts_kx_err_GenerateErrorData("empty first-node table");
  if ((uint64_t)linkSize < 4 * (uint64_t)t->count)
    return tts_kx_err_GenerateErrorData("short first-node links");
  // The width is not stored but inferred from the sizes. With 10 entries, 40 bytes give 1 and thus
  // 4-byte counts, while 20 bytes give 2 and thus 2-byte counts. The divisor is not zero, because
  // ReadSection reports an empty section as an error.
  const TAMR_U32 widthCode = (TAMR_U32)(4 * (uint64_t)t->count / countSize);
  if (widthCode != 1 && widthCode != 2) return tts_kx_err_GenerateErrorData("invalid hash value width");
  t->countWidth = widthCode == 1 ? 4 : 2;
  // The division rounds down, so in-between sizes get this far: 10 entries and 30 bytes give code
  // 1, but 40 bytes are needed. Together the two tests accept just the exact sizes.
  if ((uint64_t)countSize < (uint64_t)t->countWidth * t->count) {
    return tts_kx_err_GenerateErrorData("short first-node counts");
  }
  return KX_OOC_OK;
}

int tts_kx_PNEW_EHashTableFirstNode_Con2(OOCAllocator *alloc, KxBbsReaderRef reader,
                                         EHashTableFirstNode **out) {
  return tts_kx_cdct_New(alloc, out, tts_kx_EHashTableFirstNode_Con2, reader);
}

// The three arrays were allocated by this object's loader and are released here, through the
// allocator saved at construction.
int tts_kx_EHashTableFirstNode_Des(void *obj) {
  EHashTableFirstNode *t = static_cast<EHashTableFirstNode *>(obj);
  tts_kx_OOCAllocator_Free(t->allocator, t->symbols);
  tts_kx_OOCAllocator_Free(t->allocator, t->links);
  tts_kx_OOCAllocator_Free(t->allocator, t->counts);
  t->symbols = t->links = t->counts = nullptr;
  return tts_kx_Object_Des(obj);
}

// Adds up the counts of all entries below the symbol, which relies on the symbols being in
// ascending order. With counts 5 and 7 before the symbol, rankOffset is 12. If the symbol is
// absent the result is 0 and link is 0, but rankOffset still holds the sum up to the stopping
// point.
int tts_kx_EHashTableFirstNode_Hash(EHashTableFirstNode *t, TAMR_U32 symbol, TAMR_U32 *rankOffset,
                                    TAMR_U32 *link) {
  TAMR_U32 sum = 0, i = 0;
  while (i < t->count && hlp_Le16(t->symbols + 2 * (size_t)i) < symbol) sum += hlp_FirstCount(t, i++);
  *rankOffset = sum;
  *link = 0;
  if (i == t->count || hlp_Le16(t->symbols + 2 * (size_t)i) != symbol) return 0;
  *link = hlp_Le32(t->links + 4 * (size_t)i);
  return 1;
}

// Takes a rank counted from 1 and replaces it with the rank inside the chosen entry, again from 1.
// With counts 5 and 7, rank 8 passes the first entry and becomes 3 in the second. Entries with a
// count of zero are passed over as long as the rank is at least 1. The symbol pointer may be null,
// the link pointer may not.
int tts_kx_EHashTableFirstNode_Unhash(EHashTableFirstNode *t, TAMR_U32 *rank, TAMR_U32 *symbol,
                                      TAMR_U32 *link) {
  TAMR_U32 r = *rank;
  for (TAMR_U32 i = 0; i < t->count; ++i) {
    const TAMR_U32 c = hlp_FirstCount(t, i);
    if (c >= r) {
      if (symbol) *symbol = hlp_Le16(t->symbols + 2 * (size_t)i);
      *link = hlp_Le32(t->links + 4 * (size_t)i);
      *rank = r;
      return 1;
    }
    r -= c;
  }
  *rank = 0;
  *link = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// EHashTableFSM

const OOCClass *tts_kx_GetEHashTableClass(void) { return &kHashTableClass.object; }
const OOCClass *tts_kx_GetEHashTableFSMClass(void) { return &kFsmClass.object; }

// Sets the base class pointer; a derived constructor calls this first and then puts its own class
// in place.
int tts_kx__EHashTable_Con(EHashTable *t) {
  tts_kx_Object_Con(&t->object);
  t->object.cls = &kHashTableClass.object;
  return KX_OOC_OK;
}

namespace {

int hlp_NestedDecoder(OOCAllocator *alloc, KxBbsReaderRef reader, TAMR_U32 id, EHuffmanBitmap **out) {
  return tts_kx_cdct_FromNested(alloc, reader, id, out, tts_kx_PNEW_EHuffmanBitmap_Con2);
}

}  // namespace

// Loads the parts in sequence and stops at the first error, leaving what was already built in its
// fields for the destructor. All pointers are cleared before the argument check, so even that
// early return leaves a defined object.
int tts_kx_EHashTableFSM_Con2(EHashTableFSM *fsm, OOCAllocator *alloc, KxBbsReaderRef reader) {
  tts_kx__EHashTable_Con(&fsm->table);
  fsm->table.object.cls = &kFsmClass.object;
  fsm->firstNode = nullptr;
  fsm->bits = nullptr;
  fsm->bitLength = 0;
  fsm->map = nullptr;
  fsm->header = fsm->symbol = fsm->delta = fsm->count = fsm->link = nullptr;
  fsm->constantsBuffer = nullptr;
  fsm->constants = nullptr;
  fsm->allocator = alloc;
  if (alloc == nullptr || reader == nullptr) return tts_kx_err_GenerateErrorArg("pReader");

  int code = tts_kx_cdct_FromNested(alloc, reader, KX_CDCT_ID("FSFN"), &fsm->firstNode,
                                    tts_kx_PNEW_EHashTableFirstNode_Con2);
  if (code != KX_OOC_OK) return code;

  TAMR_U32 size = 0;
  code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("FSBM"), &fsm->bits, &size);
  if (code != KX_OOC_OK) return code;
  // The map works in bits. It points into the bits buffer without copying it, so the buffer has to
  // outlive the map.
  fsm->bitLength = 8 * (uint64_t)size;
  code = tts_kx_PNEW_EBitMap_Con2(alloc, fsm->bits, fsm->bitLength, &fsm->map);
  if (code == KX_OOC_OK) code = hlp_NestedDecoder(alloc, reader, KX_CDCT_ID("FSID"), &fsm->header);
  if (code == KX_OOC_OK) code = hlp_NestedDecoder(alloc, reader, KX_CDCT_ID("FSEN"), &fsm->symbol);
  if (code == KX_OOC_OK) code = hlp_NestedDecoder(alloc, reader, KX_CDCT_ID("FSOF"), &fsm->delta);
  if (code == KX_OOC_OK) code = hlp_NestedDecoder(alloc, reader, KX_CDCT_ID("FSHA"), &fsm->count);
  if (code == KX_OOC_OK) code = hlp_NestedDecoder(alloc, reader, KX_CDCT_ID("FSLI"), &fsm->link);
  if (code == KX_OOC_OK)
    code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("FSCO"), &fsm->constantsBuffer, &size);
  // The constants constructor gets no size, so this test must come before it. The size variable no
  // longer holds the stream length here; that was already saved in bitLength.
  if (code == KX_OOC_OK && size < KX_FSCO_SIZE)
    code = tts_kx_err_GenerateErrorData("short automaton constants");
  if (code == KX_OOC_OK) code = tts_kx_PNEW_FSMConstants_Con(alloc, fsm->constantsBuffer, &fsm->constants);
  return code;
}

int tts_kx_PNEW_EHashTableFSM_Con2(OOCAllocator *alloc, KxBbsReaderRef reader, EHashTableFSM **out) {
  return tts_kx_cdct_New(alloc, out, tts_kx_EHashTableFSM_Con2, reader);
}

// The map refers to the bits buffer and is therefore deleted before that buffer is freed. The
// allocator is read into a local first, since every release goes through it.
int tts_kx_EHashTableFSM_Des(void *obj) {
  EHashTableFSM *f = static_cast<EHashTableFSM *>(obj);
  OOCAllocator *a = f->allocator;
  tts_kx_OOC_PlacementDeleteObject(a, f->constants);
  EHuffmanBitmap *decoders[] = {f->header, f->symbol, f->delta, f->count, f->link};
  for (EHuffmanBitmap *d : decoders) tts_kx_OOC_PlacementDeleteObject(a, d);
  tts_kx_OOC_PlacementDeleteObject(a, f->map);
  tts_kx_OOC_PlacementDeleteObject(a, f->firstNode);
  tts_kx_OOCAllocator_Free(a, f->bits);
  tts_kx_OOCAllocator_Free(a, f->constantsBuffer);
  f->constants = nullptr;
  f->header = f->symbol = f->delta = f->count = f->link = nullptr;
  f->map = nullptr;
  f->firstNode = nullptr;
  f->bits = f->constantsBuffer = nullptr;
  return tts_kx_Object_Des(obj);
}

// Reads one raw link at the current map address. A result of 0 can mean an explicit address
// follows, to be fetched with GetAddress, or that the map has overrun; map->overrun tells which.
// The flag is not cleared here.
int tts_kx__EHashTableFSM_DecodeLink(EHashTableFSM *fsm) {
  return (int)tts_kx_EHuffmanBitmap_Decode(fsm->link, fsm->map);
}

// Belongs directly after a DecodeLink that returned 0, because the address bits follow the link
// code without a gap.
uint64_t tts_kx__EHashTableFSM_GetAddress(EHashTableFSM *fsm) {
  return (uint64_t)tts_kx_EBitMap_GetNBits(fsm->map, tts_kx_EHuffman_GetLeafWidth(fsm->link))
         << fsm->constants->alignment;
}

// The Walker is discarded, so its bad flag is lost; after a failed read the caller can still see
// map->overrun. Its constructor also clears an overrun that was set before the call.
void tts_kx__EHashTableFSM_SkipState(EHashTableFSM *fsm) {
  Walker w(fsm);
  w.SkipState();
}

// Returns 1 when the whole input is matched and then gives its zero-based rank, the number of
// sequences passed over. Otherwise it returns 0 with the rank and length recorded at the last end
// symbol passed, or zeros if none was. matchLength leaves out the last input symbol, so a
// terminated input does not count its end symbol.
int tts_kx_EHashTableFSM_HashLongestMatch(EHashTableFSM *fsm, const TAMR_U16 *x, TAMR_U32 n, TAMR_U32 *rank,
                                          TAMR_U32 *matchLength) {
  // Both are set together whenever an end symbol is met. A rank of 0 alone is ambiguous, since it
  // is also a real rank; a matchLength of 0 shows that no end was recorded.
  TAMR_U32 prefixRank = 0, prefixLength = 0;
  if (rank) *rank = 0;
  if (matchLength) *matchLength = 0;
  if (fsm == nullptr || x == nullptr || n == 0 || rank == nullptr) return 0;
  TAMR_U32 r = 0, link = 0;
  if (!tts_kx_EHashTableFirstNode_Hash(fsm->firstNode, x[0], &r, &link)) return 0;
  *rank = r;
  // A one-symbol input is answered from the first-symbol table alone, without touching the bit
  // stream.
  if (n == 1) return 1;
  Walker w(fsm);
  if (x[0] == w.E) return 0;
  w.GotoFirst(link);
  TAMR_U32 i = 1;
  // Every state matches at least one input symbol, so at most n states.
  while (w.Ok() && i < n) {
    const TAMR_U32 h = w.Decode(fsm->header);
    if (!w.Ok()) break;
    if (h < w.B) {
      TAMR_U32 label = 0, v = 0, a = 0;
      uint64_t target = 0;
      bool matched = false;
      for (; a < h && w.Ok(); ++a) {
        label = a == 0 ? w.Decode(fsm->symbol) : label + w.Decode(fsm->delta);
        if (label == w.E) {
          // The input up to here is itself a sequence of the set.
          prefixRank = r;
          prefixLength = i;
          if (x[i] == w.E) {
            matched = true;
            break;
          }
          // The end arc stands for exactly one sequence and has no stored count, so passing it
          // adds 1.
          if (label < x[i]) r += 1;
          continue;
        }
        TAMR_U32 lv = 0;
        const uint64_t lt = w.ReadLink(&lv);
        const TAMR_U32 c = w.Decode(fsm->count);
        if (label == x[i]) {
          matched = true;
          v = lv;
          target = lt;
          ++a;
          break;
        }
        // Arcs with smaller labels hold sequences that sort before the input. With r = 12 and
        // passed counts of 4 and 6 the rank grows to 22.
        if (label < x[i]) r += c;
      }
      if (!w.Ok() || !matched) break;
      if (i == n - 1) {
        *rank = r;
        if (matchLength) *matchLength = n - 1;
        return 1;
      }
      if (label == w.E) break;  // an end before the input's end
      // The unread arcs have to be consumed because a relative link counts from the end of this
      // state. With h = 5 and a match on the second arc, a is 2 and three arcs remain; label
      // carries the delta sum on.
      w.SkipArcs(h - a, label, false);
      w.Follow(v, target);
      ++i;
      continue;
    }
    // A chain of single-arc states.
    const TAMR_U32 m = h - w.B;
    TAMR_U32 sym = w.E;
    bool differ = false;
    for (TAMR_U32 j = 0; j < m && w.Ok(); ++j) {
      sym = w.Decode(fsm->symbol);
      if (differ) continue;
      // The end is recorded before the comparison, because the input usually differs at this very
      // symbol when just a prefix of it is in the set.
      if (sym == w.E) {
        prefixRank = r;
        prefixLength = i;
      }
      if (i >= n || sym != x[i]) {
        differ = true;
        continue;
      }
      if (i == n - 1) {
        *rank = r;
        if (matchLength) *matchLength = n - 1;
        return 1;
      }
      ++i;
    }
    // A chain that ended in E has no link, so the walk must stop before ReadLink. The rank needs
    // no change within a chain, since there are no other arcs to pass.
    if (!w.Ok() || differ || m == 0 || sym == w.E) break;
    TAMR_U32 v = 0;
    const uint64_t target = w.ReadLink(&v);
    w.Follow(v, target);
  }
  *rank = prefixRank;
  if (matchLength) *matchLength = prefixLength;
  // Damaged data also ends here, so the return value does not separate it from an ordinary
  // mismatch.
  return 0;
}

// Adapter for the class slot. When it returns 0, rank may still hold the value recorded for a
// shorter prefix, so callers have to look at the return value first.
int tts_kx_EHashTableFSM_Hash(void *fsm, const TAMR_U16 *symbols, TAMR_U32 n, TAMR_U32 *rank) {
  return tts_kx_EHashTableFSM_HashLongestMatch(static_cast<EHashTableFSM *>(fsm), symbols, n, rank, nullptr);
}

// Writes the sequence including its end symbol, so capacity needs one place more than the reported
// length. With a null out it only measures and ignores capacity. On an error length stays 0,
// though out may already hold part of the sequence.
int tts_kx_EHashTableFSM_UnhashBounded(EHashTableFSM *fsm, TAMR_U32 rank, TAMR_U16 *out, TAMR_U32 capacity,
                                       TAMR_U32 *length) {
  if (length) *length = 0;
  if (fsm == nullptr || length == nullptr) return tts_kx_err_GenerateErrorArg("pFsm");
  // No sequence is longer than the stream has bits; without a buffer that
  // bounds the walk.
  uint64_t limit = fsm->bitLength + 1;
  if (out != nullptr && capacity < limit) limit = capacity;
  if (limit == 0) return tts_kx_err_GenerateErrorArg("u32Capacity");
  uint64_t p = 0;
  // Each symbol goes through here, even when only measuring. The limit also ends a walk that
  // damaged links have sent round in a circle.
  auto put = [&](TAMR_U32 s) {
    if (p >= limit) return false;
    if (out) out[p] = (TAMR_U16)s;
    ++p;
    return true;
  };
  // From here on r counts from 1 among the sequences still reachable. The largest rank would wrap
  // to 0 when 1 is added, so it is refused before the table lookup.
  TAMR_U32 r = rank + 1, first = 0, link = 0;
  if (rank == UINT32_MAX || !tts_kx_EHashTableFirstNode_Unhash(fsm->firstNode, &r, &first, &link)) {
    return tts_kx_err_GenerateErrorData("rank beyond the automaton");
  }
  Walker w(fsm);
  if (!put(first)) return tts_kx_err_GenerateErrorData("sequence longer than its buffer");
  // The end symbol has already been stored and length is still 0, which describes the empty
  // sequence.
  if (first == w.E) return KX_OOC_OK;
  w.GotoFirst(link);
  while (w.Ok() && r > 0) {
    const TAMR_U32 h = w.Decode(fsm->header);
    if (!w.Ok()) break;
    if (h < w.B) {
      TAMR_U32 label = 0, a = 0, v = 0;
      uint64_t target = 0;
      bool chosen = false;
      for (; a < h && w.Ok(); ++a) {
        label = a == 0 ? w.Decode(fsm->symbol) : label + w.Decode(fsm->delta);
        if (label == w.E) {
          // The end arc covers one sequence: r = 1 selects it, any other r moves past it.
          if (r == 1) {
            if (!put(w.E)) return tts_kx_err_GenerateErrorData("sequence longer than its buffer");
            *length = (TAMR_U32)(p - 1);
            return KX_OOC_OK;
          }
          r -= 1;
          continue;
        }
        const uint64_t lt = w.ReadLink(&v);
        const TAMR_U32 c = w.Decode(fsm->count);
        // With an end arc and then counts 4 and 6, r = 7 drops to 6, then to 2, and the second
        // counted arc is taken with r = 2. Using less-or-equal keeps r at 1 or more.
        if (r <= c) {
          if (!put(label)) return tts_kx_err_GenerateErrorData("sequence longer than its buffer");
          chosen = true;
          target = lt;
          ++a;
          break;
        }
        r -= c;
      }
      // Running through all arcs without a choice means the rank exceeds what this state holds,
      // which contradicts the counts that led here.
      if (!w.Ok() || !chosen) break;
      w.SkipArcs(h - a, label, false);
      w.Follow(v, target);
      continue;
    }
    const TAMR_U32 m = h - w.B;
    TAMR_U32 sym = w.E;
    for (TAMR_U32 j = 0; j < m && w.Ok(); ++j) {
      sym = w.Decode(fsm->symbol);
      if (!put(sym)) return tts_kx_err_GenerateErrorData("sequence longer than its buffer");
    }
    if (!w.Ok()) break;
    // An ended chain has already stored E in the loop, while an empty chain merely implies it and
    // must store it now. Both leave p one past the end symbol, hence the p - 1 below.
    if (m == 0 || sym == w.E) {
      if (m == 0 && !put(w.E)) return tts_kx_err_GenerateErrorData("sequence longer than its buffer");
      // One sequence ends here, so any other remaining rank means the counts and the automaton
      // disagree.
      if (r != 1) break;
      *length = (TAMR_U32)(p - 1);
      return KX_OOC_OK;
    }
    TAMR_U32 v = 0;
    const uint64_t target = w.ReadLink(&v);
    w.Follow(v, target);
  }
  return tts_kx_err_GenerateErrorData("damaged automaton");
}

// Adapter for the class slot, which has no capacity argument: the caller's buffer must hold the
// longest possible sequence plus its end symbol. A null buffer just measures.
TAMR_U32 tts_kx_EHashTableFSM_Unhash(void *obj, TAMR_U32 rank, TAMR_U16 *symbols) {
  EHashTableFSM *fsm = static_cast<EHashTableFSM *>(obj);
  TAMR_U32 length = 0;
  if (tts_kx_EHashTableFSM_UnhashBounded(fsm, rank, symbols, symbols ? UINT32_MAX : 0, &length) !=
      KX_OOC_OK) {
    // A failure leaves an empty, terminated sequence in the buffer. The return value 0 is the same
    // as for a real empty sequence.
    if (symbols) symbols[0] = (TAMR_U16)fsm->constants->endSymbol;
    return 0;
  }
  return length;
}
