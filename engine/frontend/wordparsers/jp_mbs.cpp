// Cell strings, tag states and kana normalisation of the Japanese parser.
#include "frontend/wordparsers/jp_mbs.h"

#include <cstring>

#include "platform/heap.h"
#include "platform/vector.h"

// ---- Cell strings ----

namespace {

// The cell of the character at text[*at], advancing past it. A lead byte
// with nothing after it stands alone.
tts_kx_mbs_cell jp_loc_next_cell(const uint8_t *text, size_t *at) {
  tts_kx_mbs_cell cell = {1, text[*at], 0, 0};
  // Both callers stop before the terminating zero, so the byte after the current one is at worst
  // that zero. Refusing it as a second byte keeps the walk from stepping past the end. The second
  // byte is not checked for being a valid trail byte.
  if (tts_kx_sjis_is_lead(text[*at]) && text[*at + 1] != 0) {
    cell.count = 2;
    cell.b2 = text[*at + 1];
  }
  *at += cell.count;
  return cell;
}

// The sum is taken in 64 bits so that a large first and count cannot overflow and pass. An empty
// range at the very end is accepted: first 3, count 0 fits a length of 3.
bool jp_loc_range_ok(const mbs *str, int first, int count) {
  return str != nullptr && first >= 0 && count >= 0 && (int64_t)first + count <= str->length;
}

}  // namespace

int tts_kx_sjis_len(const char *text) {
  if (text == nullptr) return 0;
  const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
  int n = 0;
  for (size_t at = 0; t[at] != 0; ++n) jp_loc_next_cell(t, &at);
  return n;
}

// A non-null text overrides `length`: one pass counts its characters, a second with the same
// stepping fills exactly that many cells. A length of zero or less gives an empty string with null
// cells and counts as success. When memory runs out, `str` is left as it was.
TAMR_ERROR tts_kx_mbs_create(mbs *str, int length, const char *text, KxHeap *heap) {
  if (text != nullptr) length = tts_kx_sjis_len(text);
  if (length <= 0) {
    str->cells = nullptr;
    str->length = 0;
    return 0;
  }
  tts_kx_mbs_cell *cells = tts_kx_heap_New<tts_kx_mbs_cell>(heap, (size_t)length);
  if (cells == nullptr) return KX_JPMBS_ERR_NO_MEMORY;
  if (text != nullptr) {
    const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
    size_t at = 0;
    for (int i = 0; i < length; ++i) cells[i] = jp_loc_next_cell(t, &at);
  }
  str->cells = cells;
  str->length = length;
  return 0;
}

// The copy is built aside and assigned last, so a failure leaves `dst` untouched. The cells `dst`
// held before are not freed here; they stay the caller's concern.
TAMR_ERROR tts_kx_mbs_copy(mbs *dst, const mbs *src, int first, int count, KxHeap *heap) {
  if (!jp_loc_range_ok(src, first, count)) return KX_JPMBS_ERR_RANGE;
  mbs copy;
  const TAMR_ERROR err = tts_kx_mbs_create(&copy, count, nullptr, heap);
  if (err != 0) return err;
  if (count > 0) std::memcpy(copy.cells, src->cells + first, sizeof(tts_kx_mbs_cell) * (size_t)count);
  *dst = copy;
  return 0;
}

// `flag` replaces the flag of every appended cell, whatever the source cells carried.
TAMR_ERROR tts_kx_mbs_add_str(mbs *dst, const mbs *src, int first, int count, uint8_t flag, KxHeap *heap) {
  if (dst == nullptr || !jp_loc_range_ok(src, first, count)) return KX_JPMBS_ERR_RANGE;
  if (count == 0) return 0;
  const size_t total = (size_t)dst->length + (size_t)count;
  auto *cells = static_cast<tts_kx_mbs_cell *>(tts_kx_heap_Realloc(heap, dst->cells, sizeof(tts_kx_mbs_cell) * total));
  if (cells == nullptr) return KX_JPMBS_ERR_NO_MEMORY;
  // src may be dst itself: its cells moved with the reallocation.
  const tts_kx_mbs_cell *from = (src == dst ? cells : src->cells) + first;
  // Writes start at the old dst->length, which is raised only after the loop. When a string is
  // appended to itself, the cells being read therefore all lie before the ones being written.
  for (int i = 0; i < count; ++i) {
    cells[dst->length + i] = from[i];
    cells[dst->length + i].flag = flag;
  }
  dst->cells = cells;
  dst->length = (int)total;
  return 0;
}

int tts_kx_mbs2sjis(const mbs *str, int first, int count, char *buffer, int capacity) {
  if (!jp_loc_range_ok(str, first, count) || buffer == nullptr) return -1;
  // The size is settled before anything is written, with 1 for the terminator: two two-byte
  // characters need 5, so a capacity of 4 returns -1 with the buffer untouched. Cells of count 0
  // add nothing here or below.
  int64_t need = 1;
  for (int i = first; i < first + count; ++i) need += str->cells[i].count;
  if (need > capacity) return -1;
  int n = 0;
  for (int i = first; i < first + count; ++i) {
    const tts_kx_mbs_cell &c = str->cells[i];
    if (c.count >= 1) buffer[n++] = (char)c.b1;
    if (c.count == 2) buffer[n++] = (char)c.b2;
  }
  buffer[n] = '\0';
  return n;
}

int tts_kx_mbs_len_bytes(const mbs *str) {
  if (str == nullptr) return 0;
  int n = 0;
  for (int i = 0; i < str->length; ++i) n += str->cells[i].count;
  return n;
}

// A two-byte character yields only its lead byte. A cell emptied by tts_kx_mbs_normalize still
// yields its old byte, because only its count was cleared.
int tts_kx_mbs_one_char(const mbs *str, int index) {
  if (str == nullptr || index < 0 || index >= str->length) return 0;
  return str->cells[index].b1;
}

int tts_kx_compare_tag(const mbs *str, int index, const char *tag) {
  if (str == nullptr || tag == nullptr || index < 0) return 0;
  const size_t n = std::strlen(tag);
  if ((int64_t)index + (int64_t)n > str->length) return 0;
  for (size_t i = 0; i < n; ++i) {
    // Each tag byte must meet a cell of its own holding one byte, so a two-byte character never
    // matches part of a tag.
    const tts_kx_mbs_cell &c = str->cells[index + i];
    if (c.count != 1 || c.b1 != (uint8_t)tag[i]) return 0;
  }
  return 1;
}

// Length decides first, so this is not dictionary order: a string of three characters ranks above
// one of two whatever they are. Flags are ignored, and a null argument gives -1 even when both are
// null.
int tts_kx_mbs_compare(const mbs *a, const mbs *b) {
  if (a == nullptr || b == nullptr) return -1;
  if (a->length != b->length) return a->length > b->length ? 1 : -1;
  for (int i = 0; i < a->length; ++i) {
    const tts_kx_mbs_cell &x = a->cells[i], &y = b->cells[i];
    if (x.count != y.count) return x.count > y.count ? 1 : -1;
    if (x.b1 != y.b1) return x.b1 > y.b1 ? 1 : -1;
    if (x.count == 2 && x.b2 != y.b2) return x.b2 > y.b2 ? 1 : -1;
  }
  return 0;
}

void tts_kx_mbs_free(mbs *str, KxHeap *heap) {
  if (str == nullptr) return;
  tts_kx_heap_Free(heap, str->cells);
  str->cells = nullptr;
  str->length = 0;
}

TAMR_ERROR tts_kx_log_mbs_fput_sjis(zmitstring *log, const mbs *str) {
  if (str == nullptr || str->length == 0) return tts_kx_zmitstring_AppendCStr(log, "");
  for (int i = 0; i < str->length; ++i) {
    const tts_kx_mbs_cell &c = str->cells[i];
    // These bytes have no terminator, which is why the cell's count is passed along with them.
    const char bytes[2] = {(char)c.b1, (char)c.b2};
    if (c.count == 0) continue;
    const TAMR_ERROR err = tts_kx_zmitstring_AppendCStrN(log, bytes, c.count);
    if (err != 0) return err;
  }
  return 0;
}

// ---- Tag states ----

int tts_kx_mark_tag_state(const mbs *str, uint8_t *states) {
  if (states == nullptr || str == nullptr) return 0;
  // Starting as if a tag had just closed sends the first cell through the branch that looks for an
  // opening.
  uint8_t previous = KX_JP_TAG_LAST;
  bool pronunciation = false;
  int tagStart = -1;
  for (int i = 0; i < str->length;) {
    const tts_kx_mbs_cell &c = str->cells[i];
    const bool oneByte = c.count == 1;
    if (previous == KX_JP_TAG_PLAIN || previous == KX_JP_TAG_LAST) {
      // Tested before the single START_TAG character so that the longer form gets its own closing
      // rule. The four state writes stay within the string because the whole tag has matched,
      // provided it is four characters long.
      if (tts_kx_compare_tag(str, i, START_TAG_SAPI_PRN)) {
        tagStart = i;
        states[i] = KX_JP_TAG_FIRST;
        states[i + 1] = states[i + 2] = states[i + 3] = KX_JP_TAG_INSIDE;
        pronunciation = true;
        previous = KX_JP_TAG_INSIDE;
        i += 4;
        continue;
      }
      if (oneByte && c.b1 == (uint8_t)START_TAG) {
        tagStart = i;
        previous = states[i] = KX_JP_TAG_FIRST;
      } else {
        previous = states[i] = KX_JP_TAG_PLAIN;
      }
      ++i;
      continue;
    }
    if (pronunciation && tts_kx_compare_tag(str, i, END_TAG_SAPI_PRN)) {
      states[i] = states[i + 1] = states[i + 2] = KX_JP_TAG_INSIDE;
      states[i + 3] = KX_JP_TAG_LAST;
      pronunciation = false;
      previous = KX_JP_TAG_LAST;
      i += 4;
      continue;
    }
    previous = states[i] = (oneByte && c.b1 == (uint8_t)END_TAG) ? KX_JP_TAG_LAST : KX_JP_TAG_INSIDE;
    ++i;
  }
  // A tag left open at the end is plain text after all.
  if ((previous == KX_JP_TAG_FIRST || previous == KX_JP_TAG_INSIDE) && tagStart >= 0)
    for (int i = tagStart; i < str->length; ++i) states[i] = KX_JP_TAG_PLAIN;
  return 1;
}

namespace {

constexpr int KX_JP_PIECE_BUFFER = 1000;
constexpr int KX_JP_LETTER_RUN = 16;

bool jp_loc_ascii_letter(const tts_kx_mbs_cell &c) {
  return c.count == 1 && ((c.b1 >= 'a' && c.b1 <= 'z') || (c.b1 >= 'A' && c.b1 <= 'Z'));
}

}  // namespace

// Rebuilds the text as cells with flag 0, piece by piece. `result` is written only on success, and
// the partly built string is freed on failure.
TAMR_ERROR tts_kx_sapi_prn_tag_conv_replace(mbs *result, const char *text, KxHeap *heap) {
  mbs cells;
  TAMR_ERROR err = tts_kx_mbs_create(&cells, 0, text, heap);
  if (err != 0) return err;
  uint8_t *states = nullptr;
  if (cells.length > 0) {
    states = static_cast<uint8_t *>(tts_kx_heap_Alloc(heap, (size_t)cells.length));
    if (states == nullptr) {
      tts_kx_mbs_free(&cells, heap);
      return KX_JPMBS_ERR_NO_MEMORY;
    }
    tts_kx_mark_tag_state(&cells, states);
  }
  mbs out = {nullptr, 0};
  char buffer[KX_JP_PIECE_BUFFER];
  for (int i = 0; i < cells.length && err == 0;) {
    int n = 1;
    // A run of letters ends before anything else (space, CR, LF, a tag).
    if (jp_loc_ascii_letter(cells.cells[i]))
      while (n < KX_JP_LETTER_RUN && i + n < cells.length && jp_loc_ascii_letter(cells.cells[i + n])) ++n;
    if (tts_kx_mbs2sjis(&cells, i, n, buffer, KX_JP_PIECE_BUFFER) < 0)
      err = KX_JPMBS_ERR_PIECE;
    else
      err = tts_kx_mbs_add_str(&out, &cells, i, n, 0, heap);
    i += n;
  }
  tts_kx_heap_Free(heap, states);
  tts_kx_mbs_free(&cells, heap);
  if (err != 0) {
    tts_kx_mbs_free(&out, heap);
    return err;
  }
  *result = out;
  return 0;
}

// ---- Kana normalisation ----

namespace {

// The output of `cell` in the in/out lists, or null.
const char *jp_loc_norm(const char *const *in, const char *const *out, const tts_kx_mbs_cell &cell) {
  // The two lists run in parallel, and an empty string in `in` ends them. The first match wins.
  for (int i = 0; in[i][0] != '\0'; ++i) {
    const uint8_t *g = reinterpret_cast<const uint8_t *>(in[i]);
    const int bytes = g[1] == 0 ? 1 : 2;
    if (bytes == cell.count && g[0] == cell.b1 && (bytes == 1 || g[1] == cell.b2)) return out[i];
  }
  return nullptr;
}

// Changes the character in place; the cell's flag is kept.
void jp_loc_set(tts_kx_mbs_cell *cell, const char *character) {
  const uint8_t *g = reinterpret_cast<const uint8_t *>(character);
  cell->b1 = g[0];
  cell->b2 = g[0] != 0 ? g[1] : 0;
  cell->count = g[1] == 0 ? 1 : 2;
}

}  // namespace

int tts_kx_mbs_normalize(mbs *str) {
  if (str == nullptr) return 1;
  // Walking backwards lets a sound mark see its base character unconverted. Going forwards, a
  // half-width base would already have become full-width and would fail the one-byte test for
  // half-width marks.
  for (int i = str->length - 1; i >= 0; --i) {
    tts_kx_mbs_cell &c = str->cells[i];
    tts_kx_mbs_cell *prev = i > 0 ? &str->cells[i - 1] : nullptr;
    const char *to = nullptr;
    if (c.count == 2 && c.b1 == 0x81 && (c.b2 == 0x4A || c.b2 == 0x4B)) {
      // A full-width mark joins only a two-byte character, as a half-width one joins only a
      // one-byte character. A mark without a fitting base stays as it is.
      if (prev != nullptr && prev->count == 2)
        to = c.b2 == 0x4A ? jp_loc_norm(Norm_in4, Norm_out4, *prev) : jp_loc_norm(Norm_in5, Norm_out5, *prev);
    } else if (c.count == 2 && c.b1 == 0x82 && c.b2 >= 0x60 && c.b2 <= 0x9A) {
      if (const char *ascii = jp_loc_norm(Norm_in6, Norm_out6, c)) jp_loc_set(&c, ascii);
      continue;
    } else if (c.count == 1 && (c.b1 == 0xDE || c.b1 == 0xDF)) {
      if (prev != nullptr && prev->count == 1)
        to = c.b1 == 0xDE ? jp_loc_norm(Norm_in1, Norm_out1, *prev) : jp_loc_norm(Norm_in2, Norm_out2, *prev);
    } else if (c.count == 1 && c.b1 >= 0xA6 && c.b1 <= 0xDD) {
      if (const char *full = jp_loc_norm(Norm_in3, Norm_out3, c)) jp_loc_set(&c, full);
      continue;
    }
    if (to != nullptr) {
      jp_loc_set(prev, to);
      // The mark's cell stays in the array with count 0, so the length and the other indexes do
      // not shift. With the mark at 4, cell 3 takes the combined character and the walk resumes at
      // 2.
      c.count = 0;
      --i;  // the walk goes on before the combined character
    }
  }
  return 1;
}
