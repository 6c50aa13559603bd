// Layer sets of the rewrite-grammar users: common growth of up to eight
// texts, appending with '~' escaping, inserting before the end and padding
// to a common character length.
#include "frontend/rules/depes_layerset.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"

// Keeps a group of parallel texts, one buffer per layer, with a byte length and a character length
// for each. The byte length sizes the buffers and the character length drives the padding, so
// every write updates both. Initialising zeroes the whole set, layer count included, so the caller
// sets the count afterwards; until then appends and inserts refuse every layer. Appending,
// inserting and padding first reserve room, which may grow and move the buffers of other layers
// too. Pointers into a buffer are therefore good only until the next write.
const ModInfo tts_kx_modInfoComDepes = {"COM_DEPES", "5.0", 226};

namespace {

constexpr TAMR_U32 kMessage = 38000;
constexpr TAMR_U32 kFirstCapacity = 200;

// Clamps the caller's layer count to the array size, so loops over the result stay inside the
// per-layer arrays.
unsigned hlp_InUse(const DepesLayerSet *set) {
  return set->u16LayerCount < KX_DEPES_SET_LAYERS ? set->u16LayerCount : KX_DEPES_SET_LAYERS;
}

KxHeap *hlp_Heap(const DepesLayerSet *set) { return set->rsrc ? set->rsrc->pHeap : nullptr; }

// Hands the error code back after logging, so a caller can log and return in one statement.
TAMR_ERROR hlp_Fail(const DepesLayerSet *set, TAMR_ERROR e) {
  tts_kx_log_OutPublic(set->rsrc ? set->rsrc->pLog : nullptr, &tts_kx_modInfoComDepes, kMessage, nullptr);
  return e;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
// character: "aé" is three bytes and counts 2.
TAMR_U16 hlp_Chars(const char *text, size_t n) {
  TAMR_U16 c = 0;
  for (size_t i = 0; i < n; ++i)
    if (((unsigned char)text[i] & 0xC0) != 0x80) ++c;
  return c;
}

// Room for `more` further bytes in one layer; lengths past 0xFFFE fail.
TAMR_ERROR hlp_Reserve(DepesLayerSet *set, unsigned layer, uint64_t more) {
  // The sum is 64 bits wide, so a very long text is refused by the next test instead of wrapping
  // into a small length.
  const uint64_t total = set->byteLengths[layer] + more;
  if (total >= 0xFFFF) return hlp_Fail(set, KX_DEPES_ERR_TOO_SHORT);
  return tts_kx_com_depes_PrepareLayersForLen(set, (TAMR_U16)total);
}

}  // namespace

TAMR_ERROR tts_kx_com_depes_InitLayers(RsrcRecord *rsrc, DepesLayerSet *set) {
  if (set == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  tts_kx_cstdlib_memset(set, 0, sizeof(*set));
  set->rsrc = rsrc;
  return 0;
}

TAMR_ERROR tts_kx_com_depes_FreeLayers(RsrcRecord *rsrc, DepesLayerSet *set) {
  if (set == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  KxHeap *heap = rsrc ? rsrc->pHeap : hlp_Heap(set);
  // Walks all slots rather than those in use, so buffers allocated under a larger layer count are
  // released as well. With capacities back at 0, the set can grow again later.
  for (unsigned i = 0; i < KX_DEPES_SET_LAYERS; ++i) {
    tts_kx_heap_Free(heap, set->buffers[i]);
    set->buffers[i] = nullptr;
    set->capacities[i] = set->byteLengths[i] = set->charLengths[i] = 0;
  }
  return 0;
}

TAMR_ERROR tts_kx_com_depes_PrepareLayersForLen(DepesLayerSet *set, TAMR_U16 length) {
  if (set == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  if (length == 0xFFFF) return hlp_Fail(set, KX_DEPES_ERR_TOO_SHORT);
  const unsigned n = hlp_InUse(set);
  if (n == 0) return 0;
  // One byte more than the text, for the closing NUL.
  const TAMR_U32 need = (TAMR_U32)length + 1;
  // The smallest capacity decides: one layer without a buffer, such as after the count was raised,
  // is enough to start growth.
  TAMR_U32 m = set->capacities[0];
  for (unsigned i = 1; i < n; ++i)
    if (set->capacities[i] < m) m = set->capacities[i];
  if (m >= need) return 0;
  // Doubling stops at a value with bit 15 set: from 200 at 51200.
  TAMR_U32 c = m != 0 ? m : kFirstCapacity;
  while (c < need && (c & 0x8000) == 0) c *= 2;
  // Reached when doubling stopped short: a need of 60000 ends at 51200 and takes 65535 instead.
  // That is enough, because length 0xFFFF was refused above, and it still fits the 16-bit
  // capacity.
  if (c < need) c = 0xFFFF;
  for (unsigned i = 0; i < n; ++i) {
    if (set->capacities[i] >= c) continue;
    char *p = (char *)tts_kx_heap_Realloc(hlp_Heap(set), set->buffers[i], c);
    // Layers already handled keep their larger buffers, and this one keeps its old pointer and
    // capacity, so the set stays consistent.
    if (p == nullptr) return hlp_Fail(set, KX_DEPES_ERR_NO_MEMORY);
    // A new buffer starts as an empty string; one that already held text keeps it.
    if (set->buffers[i] == nullptr) p[0] = 0;
    set->buffers[i] = p;
    set->capacities[i] = (TAMR_U16)c;
  }
  return 0;
}

TAMR_ERROR tts_kx_com_depes_StartWritingToLayers(DepesLayerSet *set) {
  if (set == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  tts_kx_com_depes_PrepareLayersForLen(set, 1);
  for (unsigned i = 0; i < hlp_InUse(set); ++i)
    if (set->buffers[i] != nullptr) set->buffers[i][0] = 0;
  return 0;
}

TAMR_ERROR tts_kx_com_depes_GetMaxLayerLenBytes(const DepesLayerSet *set, TAMR_U16 first, TAMR_U16 last,
                                                TAMR_U16 *max) {
  if (set == nullptr || max == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  *max = 0;
  // Runs to the array size and not to the layer count. A range with first above last leaves the
  // maximum at 0.
  for (unsigned i = first; i <= last && i < KX_DEPES_SET_LAYERS; ++i)
    if (set->byteLengths[i] > *max) *max = set->byteLengths[i];
  return 0;
}

TAMR_ERROR tts_kx_com_depes_AddToLayerGen(DepesLayerSet *set, TAMR_U16 layer, const char *text, TAMR_S32 maxBytes,
                                          int escape) {
  if (set == nullptr || text == nullptr || layer >= hlp_InUse(set)) return KX_DEPES_ERR_INVALID_ARG;
  size_t n = tts_kx_cstdlib_strlen(text);
  // A negative limit counts as 0: nothing is appended, but room is still reserved and the NUL
  // written.
  const size_t most = maxBytes < 0 ? 0 : (size_t)maxBytes;
  if (n > most) n = most;
  // Each escaped '~' becomes two bytes, so "a~b" needs 4. The exact size must be known before
  // reserving.
  size_t bytes = n;
  if (escape)
    for (size_t i = 0; i < n; ++i)
      if (text[i] == '~') ++bytes;
  TAMR_ERROR e = hlp_Reserve(set, layer, bytes);
  if (e != 0) return e;
  // Taken after the reservation, which may have moved the buffer.
  char *out = set->buffers[layer] + set->byteLengths[layer];
  for (size_t i = 0; i < n; ++i) {
    // '~' is the grammar's padding character, so a literal one is stored as C2 A1, the UTF-8 form
    // of U+00A1.
    if (escape && text[i] == '~') {
      *out++ = (char)0xC2;
      *out++ = (char)0xA1;
    } else {
      *out++ = text[i];
    }
  }
  *out = 0;
  set->byteLengths[layer] = (TAMR_U16)(set->byteLengths[layer] + bytes);
  // Counting the unescaped text is enough, since '~' and its replacement are one character each.
  set->charLengths[layer] = (TAMR_U16)(set->charLengths[layer] + hlp_Chars(text, n));
  return 0;
}

TAMR_ERROR tts_kx_com_depes_AddToLayerN(DepesLayerSet *set, TAMR_U16 layer, const char *text, TAMR_S32 maxBytes) {
  return tts_kx_com_depes_AddToLayerGen(set, layer, text, maxBytes, 1);
}

TAMR_ERROR tts_kx_com_depes_AddToLayer(DepesLayerSet *set, TAMR_U16 layer, const char *text) {
  if (text == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  size_t n = tts_kx_cstdlib_strlen(text);
  return tts_kx_com_depes_AddToLayerGen(set, layer, text, n > 0x7FFFFFFF ? 0x7FFFFFFF : (TAMR_S32)n, 1);
}

TAMR_ERROR tts_kx_com_depes_InsertBeforeEnd(DepesLayerSet *set, TAMR_U16 layer, const char *text, TAMR_S32 n) {
  if (set == nullptr || text == nullptr || layer >= hlp_InUse(set)) return KX_DEPES_ERR_INVALID_ARG;
  const TAMR_U16 length = set->byteLengths[layer];
  // The tail is measured in bytes and limited to the layer's length; a negative n appends at the
  // very end.
  const size_t tail = n < 0 ? 0 : (n > length ? length : (size_t)n);
  const size_t t = tts_kx_cstdlib_strlen(text);
  TAMR_ERROR e = hlp_Reserve(set, layer, t);
  if (e != 0) return e;
  char *buf = set->buffers[layer];
  const size_t at = length - tail;
  // Source and target may overlap, hence memmove. With length 5, n 1 and a two-byte text, the byte
  // at 4 moves to 6 and the text fills 4 and 5.
  tts_kx_cstdlib_memmove(buf + at + t, buf + at, tail);
  tts_kx_cstdlib_memcpy(buf + at, text, t);
  buf[length + t] = 0;
  set->byteLengths[layer] = (TAMR_U16)(length + t);
  set->charLengths[layer] = (TAMR_U16)(set->charLengths[layer] + hlp_Chars(text, t));
  return 0;
}

TAMR_ERROR tts_kx_com_depes_FillToMaxLayerSet(DepesLayerSet *set, const TAMR_S32 *flags, const char *fill) {
  if (set == nullptr || flags == nullptr || fill == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  const unsigned n = hlp_InUse(set);
  TAMR_U16 most = 0;
  for (unsigned i = 0; i < n; ++i)
    if (flags[i] == 1 && set->charLengths[i] > most) most = set->charLengths[i];
  for (unsigned i = 0; i < n; ++i) {
    if (flags[i] != 1 || set->charLengths[i] >= most) continue;
    // A shortfall in characters, used below as a byte count: layers of 7 and 4 characters give 3
    // fill bytes. This needs fill bytes that are whole characters, that is ASCII.
    const TAMR_U16 add = (TAMR_U16)(most - set->charLengths[i]);
    TAMR_ERROR e = hlp_Reserve(set, i, add);
    if (e != 0) return e;
    char *buf = set->buffers[i];
    const TAMR_U16 length = set->byteLengths[i];
    char byte = fill[i];
    // A zero fill byte repeats the layer's last byte, or uses '~' when the layer is empty.
    if (byte == 0) byte = length > 0 ? buf[length - 1] : '~';
    tts_kx_cstdlib_memset(buf + length, byte, add);
    buf[length + add] = 0;
    set->byteLengths[i] = (TAMR_U16)(length + add);
    set->charLengths[i] = most;
  }
  return 0;
}

TAMR_ERROR tts_kx_com_depes_FillToMaxLayerRange(DepesLayerSet *set, TAMR_U16 first, TAMR_U16 last, const char *fill) {
  TAMR_S32 flags[KX_DEPES_SET_LAYERS];
  // Flags past the layer count do no harm, as the callee looks only at layers in use. The fill
  // bytes are indexed by layer number, not relative to first.
  for (unsigned i = 0; i < KX_DEPES_SET_LAYERS; ++i) flags[i] = i >= first && i <= last ? 1 : 0;
  return tts_kx_com_depes_FillToMaxLayerSet(set, flags, fill);
}

TAMR_ERROR tts_kx_com_depes_FillToMaxAllLayers(DepesLayerSet *set, const char *fill) {
  if (set == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  return tts_kx_com_depes_FillToMaxLayerRange(set, 0, (TAMR_U16)(KX_DEPES_SET_LAYERS - 1), fill);
}
