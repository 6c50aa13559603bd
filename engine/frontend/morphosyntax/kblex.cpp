// Loader of the morpho-syntax lexica and the walker over their key trees.
// Every read of the tree is checked against the entry's data size, and every
// link moves forward (back links backward), so malformed data ends a search
// instead of reading out of bounds or looping.
#include "frontend/morphosyntax/kblex.h"

#include "frontend/morphosyntax/kbaux.h"
#include "platform/heap.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

namespace {

// Loads one lexicon file per kind into a KbLex and searches the key tree of its first entry in
// place. The loader validates the chunk layout and leaves the entries pointing into the chunk,
// which the KbLex owns until tts_kx_kblex_FinishLex. The walker keeps no state of its own: each
// step decodes nodes and entries again from the offsets in the caller's cursor or entry handle.
// Those therefore must not be used after the lexicon is released. The mosyntkblex functions at the
// end forward to their kblexXX counterparts.
struct KindInfo {
  const char *chunk;
  const char *base;
};
// Indexed directly by the KX_KBLEX_* value, so the order must follow that enum. The chunk ids must
// be four characters long, because the loader copies exactly four.
constexpr KindInfo kKinds[KX_KBLEX_KINDS] = {
    {"FLEX", "flex"},       {"MLEX", "mlex"},       {"SMLX", "smlex"},       {"PTLX", "phontablex"},
    {"CTLX", "constablex"}, {"ATLX", "atomtablex"}, {"GTLX", "graphtablex"}, {"PRLX", "proptablex"},
};

// Assembles the little-endian value byte by byte, so neither host byte order nor alignment
// matters. Bytes 02 01 00 00 give 258. The casts come before the shifts to keep the top byte out
// of the sign bit of an int.
TAMR_U32 kblex_loc_U32(const uint8_t *p) {
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}

// Looks at exactly four bytes and no terminator, so both arguments must have that many readable.
bool kblex_loc_SameId(const char *a, const char *b) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Also serves a partly built lexicon whose entry array could not be allocated. Releasing the chunk
// invalidates the data pointer of each entry along with it.
void kblex_loc_Release(KxHeap *heap, KbLex *lex) {
  if (lex == nullptr) return;
  if (lex->chunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(lex->chunk);
  tts_kx_heap_Free(heap, lex->entries);
  tts_kx_heap_Free(heap, lex);
}

// Fills the entries from the chunk data; false for a malformed layout.
bool kblex_loc_ReadEntries(KbLex *lex, const uint8_t *data, TAMR_U32 size) {
  // Starts behind the 12-byte file header. The offset is 64 bits wide so that adding a 32-bit size
  // taken from the file cannot wrap past the bounds checks.
  uint64_t at = 12;
  for (TAMR_S32 i = 0; i < lex->count; ++i) {
    if (at + 12 > size) return false;
    KbLexEntry &e = lex->entries[i];
    e.compressed = kblex_loc_U32(data + at) & 0xff;
    e.backLinks = kblex_loc_U32(data + at + 4) & 0xff;
    e.size = kblex_loc_U32(data + at + 8);
    at += 12;
    // Rounds down to a multiple of 4 and adds 4, so at least one padding byte follows the data: S
    // = 10 takes 12 bytes, and S = 8 also takes 12. The check below includes the 4 bytes of the
    // end mark read after it.
    const uint64_t area = (uint64_t)e.size - e.size % 4 + 4;
    if (at + area + 4 > size) return false;
    e.data = data + at;
    e.extIndex = -1;
    e.chunk = lex->chunk;
    at += area;
    // Finding the mark exactly here confirms that the size field led to the real end of the entry.
    if (kblex_loc_U32(data + at) != KX_KBLEX_END_MARK) return false;
    at += 4;
    // An uncompressed entry has no searchable form here.
    if (e.compressed == 0) return false;
  }
  // Bytes after the last end mark are not examined.
  return true;
}

}  // namespace

const char *tts_kx_kblex_ChunkId(TAMR_U32 kind) { return kind < KX_KBLEX_KINDS ? kKinds[kind].chunk : nullptr; }
const char *tts_kx_kblex_BaseName(TAMR_U32 kind) { return kind < KX_KBLEX_KINDS ? kKinds[kind].base : nullptr; }

// Works in three stages: find and open the file, take over its first data chunk, then validate and
// index it. *out is set only after everything has succeeded, including closing the reader, so
// callers never see a half-built lexicon.
TAMR_ERROR tts_kx_kblex_loadLex(KX_HRESOURCE hOwner, TAMR_U32 kind, KbLex **out) {
  if (out == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *out = nullptr;
  // Must come before kind is used as an index into kKinds.
  if (kind >= KX_KBLEX_KINDS) return KX_MOSYNT_ERR_DATA;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  char name[256];
  if ((e = tts_kx_kbaux_BuildBrokerString(r, kKinds[kind].base, name, sizeof name)) != 0) return e;
  char form[8] = {0};
  for (int i = 0; i < 4; ++i) form[i] = kKinds[kind].chunk[i];
  zmitriff_reader *reader = nullptr;
  if ((e = tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER, name, form, KX_KBLEX_VERSION, &reader)) != 0)
    return e;
  char id[8] = {0};
  TAMR_U32 size = 0;
  // Whatever code the reader gives here, the caller gets KX_MOSYNT_ERR_NO_CHUNK.
  if (tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr) != 0) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return KX_MOSYNT_ERR_NO_CHUNK;
  }
  if (!kblex_loc_SameId(id, form)) return tts_kx_zmitriff_reader_ObjClose(reader);  // an absent lexicon
  zmitriff_chunkdata *chunk = nullptr;
  const void *raw = nullptr;
  // Detaching separates the chunk from the reader, which is closed before the lexicon is used.
  // From here on this function must release the chunk itself or hand it to the KbLex.
  if ((e = tts_kx_zmitriff_reader_DetachChunkData(reader, &chunk, &raw)) != 0) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return e;
  }
  const auto *data = static_cast<const uint8_t *>(raw);
  // Cleans up according to who owns the chunk: without a lexicon it is released directly, with one
  // it goes through kblex_loc_Release. Pass a lexicon only once its chunk field is set, and never
  // release the chunk separately as well.
  const auto fail = [&](TAMR_ERROR code, KbLex *lex) {
    if (lex != nullptr)
      kblex_loc_Release(r->pHeap, lex);
    else
      tts_kx_zmitriff_reader_ReleaseChunkData(chunk);
    tts_kx_zmitriff_reader_ObjClose(reader);
    return code;
  };
  // The size test runs first, so the header bytes read here and below are known to exist.
  if (size < 12 || (TAMR_S16)(data[0] | (data[1] << 8)) != (TAMR_S16)kind) return fail(KX_MOSYNT_ERR_DATA, nullptr);
  // The 20 bytes are 12 for the three fields, at least 4 for the data area and 4 for the end mark.
  // A chunk of 52 bytes leaves 40 after the header and so allows two entries at most. This also
  // bounds the allocation by the real chunk size.
  const auto count = (TAMR_S32)kblex_loc_U32(data + 4);
  // Each entry takes at least 20 bytes: a count beyond that is malformed.
  if (count < 0 || (uint64_t)count * 20 > (uint64_t)size - 12) return fail(KX_MOSYNT_ERR_DATA, nullptr);
  KbLex *lex = tts_kx_heap_New<KbLex>(r->pHeap);
  if (lex == nullptr) return fail(KX_MOSYNT_ERR_NO_MEMORY, nullptr);
  lex->heap = r->pHeap;
  lex->chunk = chunk;
  lex->count = count;
  // A count of 0 loads successfully. Searches in such a lexicon find nothing, because
  // kblex_loc_Tree rejects it by its count.
  if (count > 0) {
    lex->entries = tts_kx_heap_New<KbLexEntry>(r->pHeap, (size_t)count);
    if (lex->entries == nullptr) return fail(KX_MOSYNT_ERR_NO_MEMORY, lex);
  }
  if (!kblex_loc_ReadEntries(lex, data, size)) return fail(KX_MOSYNT_ERR_DATA, lex);
  e = tts_kx_zmitriff_reader_ObjClose(reader);
  // The lexicon is complete here, but a failing close is reported as a failed load, so it has to
  // be released.
  if (e != 0) {
    kblex_loc_Release(r->pHeap, lex);
    return e;
  }
  *out = lex;
  return 0;
}

TAMR_ERROR tts_kx_kblex_InitLex(KX_HRESOURCE hOwner, const void *, KX_HSAFE, const IFeDctLkp *, TAMR_U32 kind,
                                KbLex **lex) {
  const TAMR_ERROR e = tts_kx_kblex_loadLex(hOwner, kind, lex);
  // For the full-form kind any loadLex error becomes 0, malformed data and lack of memory
  // included. Callers must test *lex to learn whether a lexicon is there.
  return kind == KX_KBLEX_FLEX ? 0 : e;
}

TAMR_ERROR tts_kx_kblex_FinishLex(KX_HRESOURCE, KbLex **lex) {
  if (lex == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  // The heap comes from the lexicon itself, so it is freed where it was allocated whatever owner
  // is passed.
  if (*lex != nullptr) kblex_loc_Release((*lex)->heap, *lex);
  *lex = nullptr;
  return 0;
}

// ---- walker ----

namespace {

// A borrowed view of the searched entry, rebuilt on each call. d points into the lexicon's chunk
// and is not freed through this struct.
struct Tree {
  const uint8_t *d = nullptr;
  TAMR_U32 size = 0;
  bool backLinks = false;
};

// The common gate of the walker: nil and empty lexica stop here, and *t is written only on
// success.
bool kblex_loc_Tree(const KbLex *lex, Tree *t) {
  if (lex == nullptr || lex->count < 1 || lex->entries == nullptr) return false;
  t->d = lex->entries[0].data;
  t->size = lex->entries[0].size;
  t->backLinks = lex->entries[0].backLinks != 0;
  return true;
}

// A varint at *at (moved past it); false past the data or beyond 32 bits.
bool kblex_loc_Varint(const Tree &t, TAMR_U32 *at, TAMR_U32 *value) {
  // Five groups of 7 bits make 35 bits, so the value is collected in 64 bits and checked against
  // 32 afterwards. Bytes 81 02 give (1 << 7) | 2 = 130. A fifth byte that still has its high bit
  // set is a failure.
  uint64_t v = 0;
  for (int n = 0; n < 5; ++n) {
    if (*at >= t.size) return false;
    const uint8_t b = t.d[(*at)++];
    v = (v << 7) | (b & 0x7f);
    if ((b & 0x80) == 0) {
      if (v > 0xffffffffu) return false;
      *value = (TAMR_U32)v;
      return true;
    }
  }
  return false;
}

// A forward link: 0 (none) when it leads past the data.
bool kblex_loc_Link(const Tree &t, TAMR_U32 *at, TAMR_U32 *target) {
  TAMR_U32 v = 0;
  if (!kblex_loc_Varint(t, at, &v)) return false;
  // The distance counts from the byte after the varint: a one-byte link of 5 at offset 10 leads to
  // 11 + 5 = 16. The target thus lies beyond the node holding the link, which is why walks over
  // siblings and children must end. A target outside the data only drops the link, and the node
  // stays usable.
  const uint64_t to = (uint64_t)*at + v;
  *target = to < t.size ? (TAMR_U32)to : 0;
  return true;
}

// A decoded copy of one tree node. Positions are offsets into the tree data, with 0 meaning none.
struct Node {
  TAMR_U32 pos = 0;
  uint8_t flags = 0;
  TAMR_U32 label = 0;  // position of the label
  TAMR_U32 labelLength = 0;
  TAMR_U32 sibling = 0, child = 0;
  TAMR_U32 back = 0;     // d, with back links
  TAMR_U32 entries = 0;  // start of the entry list, 0 without one
};

// Decodes the node at pos; false (an empty node) when it does not fit.
bool kblex_loc_Node(const Tree &t, TAMR_U32 pos, Node *n) {
  *n = Node{};
  if (pos == 0 || pos >= t.size) return false;
  // Decoding goes into a local copy so that a failure halfway leaves the caller with the empty
  // node.
  Node m;
  m.pos = pos;
  TAMR_U32 at = pos;
  // Flag byte 0x1D, for example, means a one-byte label, a sibling link, a child link and an entry
  // list without costs.
  m.flags = t.d[at++];
  m.labelLength = m.flags & 0x03;
  m.label = at;
  if ((uint64_t)at + m.labelLength > t.size) return false;
  at += m.labelLength;
  // The fields carry no tags, so they must be read in stored order: sibling, back link, child.
  // Each read moves `at` to the start of the next field.
  if ((m.flags & 0x04) != 0 && !kblex_loc_Link(t, &at, &m.sibling)) return false;
  if (t.backLinks && !kblex_loc_Varint(t, &at, &m.back)) return false;
  if ((m.flags & 0x08) != 0 && !kblex_loc_Link(t, &at, &m.child)) return false;
  // The list starts right after the last link, so its position is known only once the links have
  // been read.
  if ((m.flags & 0x10) != 0) m.entries = at < t.size ? at : 0;
  *n = m;
  return true;
}

// The entry at `at`: constituent, cost and value position; *next is where
// the following entry starts. False at the list's end or when malformed.
bool kblex_loc_Entry(const Tree &t, const Node &node, TAMR_U32 at, TAMR_U32 *cons, TAMR_U32 *cost,
                     TAMR_U32 *value, TAMR_U32 *next) {
  // A first byte of 0 ends the list. Without costs, bytes 05 'a' 'b' 00 00 give constituent 5 and
  // value "ab", and *next lands on the final 00, where the following call returns false.
  if (at == 0 || at >= t.size || t.d[at] == 0) return false;
  if (!kblex_loc_Varint(t, &at, cons)) return false;
  *cost = 1;
  if ((node.flags & 0x20) != 0) {
    if (!kblex_loc_Varint(t, &at, cost)) return false;
    if (*cost == 0) *cost = 1;
  }
  *value = at;
  while (at < t.size && t.d[at] != 0) ++at;
  // Success guarantees that the value has its NUL inside the data. GetEntryPhon depends on this,
  // as it scans for the NUL without a bounds check.
  if (at >= t.size) return false;
  *next = at + 1;
  return true;
}

}  // namespace

const KbLex *tts_kx_kblexXX_NilLexicon() { return nullptr; }

// Places the cursor on the root at position 1 with none of its label matched yet.
void tts_kx_kblexXX_StartLookup(const KbLex *lex, KbLexCursor *cursor) {
  if (cursor != nullptr) *cursor = KbLexCursor{lex, 1, 0};
}

// Consumes one key byte, first along the current label and then by descending to a child. For a
// child labelled "cat", 'c' selects the node, 'a' and 't' advance labelIndex to 3, and the next
// byte is sought among its children. On a miss the cursor does not move, so the caller has to stop
// at found = 0 or the missed byte is simply left out of the key.
void tts_kx_kblexXX_LookupChar(uint8_t c, KbLexCursor *cursor, uint8_t *found) {
  if (found != nullptr) *found = 0;
  Tree t;
  Node n;
  if (cursor == nullptr || !kblex_loc_Tree(cursor->lex, &t) || !kblex_loc_Node(t, cursor->node, &n)) return;
  if (cursor->labelIndex < n.labelLength) {
    if (t.d[n.label + cursor->labelIndex] != c) return;
    ++cursor->labelIndex;
    if (found != nullptr) *found = 1;
    return;
  }
  // Siblings are ordered: the walk stops at the first greater byte.
  for (TAMR_U32 pos = n.child; pos != 0;) {
    Node child;
    if (!kblex_loc_Node(t, pos, &child)) return;
    // A sibling without a label cannot match a byte and is passed over.
    if (child.labelLength > 0) {
      const uint8_t first = t.d[child.label];
      // Both sides are unsigned, as the stored order requires: bytes from 0x80 up sort after
      // ASCII.
      if (first > c) return;
      if (first == c) {
        cursor->node = pos;
        cursor->labelIndex = 1;
        if (found != nullptr) *found = 1;
        return;
      }
    }
    if ((child.flags & 0x04) == 0) return;
    pos = child.sibling;
  }
}

void tts_kx_kblexXX_GetFirstEntry(const KbLexCursor *cursor, uint8_t *found, KbLexEntryHandle *entry) {
  if (found != nullptr) *found = 0;
  if (entry != nullptr) *entry = KbLexEntryHandle{};
  Tree t;
  Node n;
  if (cursor == nullptr || !kblex_loc_Tree(cursor->lex, &t) || !kblex_loc_Node(t, cursor->node, &n)) return;
  // A key ending inside a label is only a prefix: "ca" finds nothing at a node labelled "cat".
  if (cursor->labelIndex < n.labelLength || n.entries == 0) return;
  // An entry that does not decode inside the data is no entry.
  TAMR_U32 cons = 0, cost = 0, value = 0, next = 0;
  if (!kblex_loc_Entry(t, n, n.entries, &cons, &cost, &value, &next)) return;
  // The node is kept beside the entry offset because its flags tell whether costs are stored, and
  // GetEntryGraph climbs from it.
  if (entry != nullptr) *entry = KbLexEntryHandle{cursor->lex, n.entries, n.pos};
  if (found != nullptr) *found = 1;
}

namespace {

// The decoded entry of a handle; false for the nil entry or bad data.
bool kblex_loc_Decode(const KbLexEntryHandle *entry, Tree *t, Node *n, TAMR_U32 *cons, TAMR_U32 *cost,
                      TAMR_U32 *value, TAMR_U32 *next) {
  // The node is decoded again on each access, since kblex_loc_Entry needs its flags to read the
  // entry.
  if (entry == nullptr || entry->lex == nullptr || !kblex_loc_Tree(entry->lex, t) ||
      !kblex_loc_Node(*t, entry->node, n))
    return false;
  return kblex_loc_Entry(*t, *n, entry->entry, cons, cost, value, next);
}

}  // namespace

void tts_kx_kblexXX_GetNextEntry(uint8_t *found, KbLexEntryHandle *entry) {
  if (found != nullptr) *found = 0;
  Tree t;
  Node n;
  TAMR_U32 cons = 0, cost = 0, value = 0, next = 0;
  TAMR_U32 c2 = 0, k2 = 0, v2 = 0, n2 = 0;
  // The following entry is decoded in full before the handle moves. At the end of the list, or on
  // bad data, the handle becomes the nil entry, so the accessors then return their defaults.
  if (!kblex_loc_Decode(entry, &t, &n, &cons, &cost, &value, &next) ||
      !kblex_loc_Entry(t, n, next, &c2, &k2, &v2, &n2)) {
    if (entry != nullptr) *entry = KbLexEntryHandle{};
    return;
  }
  entry->entry = next;
  if (found != nullptr) *found = 1;
}

// Nothing to release, as the whole search state lives in the caller's cursor and handle.
void tts_kx_kblexXX_FinishEntrySearch() {}

void tts_kx_kblexXX_GetEntryGraph(const KbLexEntryHandle *entry, char *buffer, TAMR_S32 length) {
  if (buffer == nullptr || length <= 0) return;
  buffer[0] = 0;
  Tree t;
  Node n;
  if (entry == nullptr || entry->lex == nullptr || !kblex_loc_Tree(entry->lex, &t)) return;
  // Without back links the path to the root cannot be retraced, so a placeholder is given, cut to
  // the buffer like any other text.
  if (!t.backLinks) {
    const char unknown[] = "???";
    TAMR_S32 k = 0;
    for (; k < length - 1 && unknown[k] != 0; ++k) buffer[k] = unknown[k];
    buffer[k] = 0;
    return;
  }
  // Labels are written from the end of the buffer towards its start; what
  // does not fit falls off the front.
  const TAMR_S32 end = length - 1;
  // With length 4 and the key "cats", 's', 't' and 'a' fill indexes 2, 1 and 0 and 'c' is dropped,
  // giving "ats".
  TAMR_S32 at = end;
  for (TAMR_U32 pos = entry->node; kblex_loc_Node(t, pos, &n);) {
    for (TAMR_U32 k = n.labelLength; k > 0; --k)
      if (at > 0) buffer[--at] = (char)t.d[n.label + k - 1];
    // A back link of 0, or one past the start, is malformed: the key ends.
    if (n.back == pos || n.back == 0 || n.back > pos) break;
    // back lies between 1 and pos - 1 here, so pos shrinks on each round and the climb ends.
    pos -= n.back;
  }
  TAMR_S32 k = 0;
  // Moves the text to the front of the buffer. Source and destination may overlap, and copying
  // upwards is correct because the source never lies before the destination.
  for (; at + k < end; ++k) buffer[k] = buffer[at + k];
  buffer[k] = 0;
}

void tts_kx_kblexXX_GetEntryPhon(const KbLexEntryHandle *entry, char *buffer, TAMR_S32 length) {
  if (buffer == nullptr || length <= 0) return;
  buffer[0] = 0;
  Tree t;
  Node n;
  TAMR_U32 cons = 0, cost = 0, value = 0, next = 0;
  if (!kblex_loc_Decode(entry, &t, &n, &cons, &cost, &value, &next)) return;
  TAMR_S32 k = 0;
  // Cuts a long value to length - 1 characters. The stored NUL was confirmed by the decoding
  // above.
  for (; k < length - 1 && t.d[value + k] != 0; ++k) buffer[k] = (char)t.d[value + k];
  buffer[k] = 0;
}

void tts_kx_kblexXX_GetEntryCost(const KbLexEntryHandle *entry, TAMR_S32 *cost) {
  if (cost == nullptr) return;
  *cost = 0;
  Tree t;
  Node n;
  TAMR_U32 cons = 0, c = 0, value = 0, next = 0;
  // A result of 0 means nothing was decoded, because a stored cost of 0 is read as 1.
  if (kblex_loc_Decode(entry, &t, &n, &cons, &c, &value, &next)) *cost = (TAMR_S32)c;
}

void tts_kx_kblexXX_GetEntryCostAndConsList(const KbLexEntryHandle *entry, TAMR_S32 *cost, char *buffer,
                                            TAMR_S32 length) {
  if (cost != nullptr) *cost = 0;
  if (buffer != nullptr && length > 0) buffer[0] = 0;
  Tree t;
  Node n;
  TAMR_U32 cons = 0, c = 0, value = 0, next = 0;
  // Both outputs already hold their empty defaults at this point, so a nil entry or bad data needs
  // no further handling.
  if (!kblex_loc_Decode(entry, &t, &n, &cons, &c, &value, &next)) return;
  if (cost != nullptr) *cost = (TAMR_S32)c;
  tts_kx_mosyntpal_CardToString(cons, 0, buffer, length);
}

void tts_kx_kblexXX_GetNilEntry(KbLexEntryHandle *entry) {
  if (entry != nullptr) *entry = KbLexEntryHandle{};
}

// Tests only for the nil entry. The data behind the handle is not decoded here.
bool tts_kx_kblexXX_IsValidEntry(const KbLexEntryHandle *entry) { return entry != nullptr && entry->lex != nullptr; }

bool tts_kx_kblexXX_IdenticalEntries(const KbLexEntryHandle *a, const KbLexEntryHandle *b) {
  if (a == nullptr || b == nullptr) return a == b;
  // The offset within a lexicon identifies the entry, so the node is not compared. Two nil entries
  // are identical.
  return a->lex == b->lex && a->entry == b->entry;
}

// ---- facade ----

const KbLex *tts_kx_mosyntkblex_NilLexicon() { return tts_kx_kblexXX_NilLexicon(); }
void tts_kx_mosyntkblex_StartLookup(const KbLex *lex, KbLexCursor *cursor) {
  tts_kx_kblexXX_StartLookup(lex, cursor);
}
void tts_kx_mosyntkblex_LookupChar(uint8_t c, KbLexCursor *cursor, uint8_t *found) {
  tts_kx_kblexXX_LookupChar(c, cursor, found);
}
void tts_kx_mosyntkblex_GetFirstEntry(const KbLexCursor *cursor, uint8_t *found, KbLexEntryHandle *entry) {
  tts_kx_kblexXX_GetFirstEntry(cursor, found, entry);
}
void tts_kx_mosyntkblex_GetNextEntry(uint8_t *found, KbLexEntryHandle *entry) {
  tts_kx_kblexXX_GetNextEntry(found, entry);
}
void tts_kx_mosyntkblex_FinishEntrySearch() { tts_kx_kblexXX_FinishEntrySearch(); }
// The context is accepted but not used here, nor in the other facade accessors that take one.
void tts_kx_mosyntkblex_GetEntryGraph(MosyntContext *, const KbLexEntryHandle *entry, char *buffer, TAMR_S32 length) {
  tts_kx_kblexXX_GetEntryGraph(entry, buffer, length);
}
void tts_kx_mosyntkblex_GetEntryPhon(MosyntContext *, const KbLexEntryHandle *entry, char *buffer, TAMR_S32 length) {
  tts_kx_kblexXX_GetEntryPhon(entry, buffer, length);
}
void tts_kx_mosyntkblex_GetEntryCost(MosyntContext *, const KbLexEntryHandle *entry, TAMR_S32 *cost) {
  tts_kx_kblexXX_GetEntryCost(entry, cost);
}
void tts_kx_mosyntkblex_GetEntryCostAndConsList(MosyntContext *, const KbLexEntryHandle *entry, TAMR_S32 *cost,
                                                char *buffer, TAMR_S32 length) {
  tts_kx_kblexXX_GetEntryCostAndConsList(entry, cost, buffer, length);
}
void tts_kx_mosyntkblex_GetNilEntry(KbLexEntryHandle *entry) { tts_kx_kblexXX_GetNilEntry(entry); }
bool tts_kx_mosyntkblex_IsValidEntry(const KbLexEntryHandle *entry) { return tts_kx_kblexXX_IsValidEntry(entry); }
bool tts_kx_mosyntkblex_IdenticalEntries(const KbLexEntryHandle *a, const KbLexEntryHandle *b) {
  return tts_kx_kblexXX_IdenticalEntries(a, b);
}
