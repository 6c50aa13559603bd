// One Japanese region, spelled text or Latin character: UTF-8 to UTF-16 to
// Windows-932, the parse with the SET_TN markers converted to the
// dictionary step's units, and the words written back with their classes,
// argument strings and alignment; the character lookup behind spelling.
#include <cstring>

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/preprocessing/pp_utoi.h"
#include "frontend/wordparsers/wp_jparser.h"
#include "platform/heap.h"
#include "platform/utf8.h"
#include "streams/marker.h"

namespace {

// Every operation first makes UTF-16 and Windows-932 forms of its UTF-8 text and frees them at its
// end, on success and failure alike. For a region, the parser returns trees of words in
// Windows-932; a shared writer record walks their leaves and moves positions in all three forms
// together, so each word finds its original UTF-8 bytes. Each word adds a delimited pronunciation
// to the replacement, a hex argument to the pool and, if wanted, a class code and an alignment
// entry. Spelling and Latin skip the parser and look up single characters, so they do not need the
// parser handle.
constexpr char kWordBeg = 0x10;
constexpr char kWordEnd = 0x11;
// The alignment list grows by this many entries at a time.
constexpr TAMR_U16 kAlignQuantum = 10;
constexpr TAMR_U32 kCharLookupBytes = 22;
constexpr TAMR_U32 kTraceBytes = 512;

KxLog *hlp_Log(const WparserJparser *o) { return o->rsrc->pLog; }
KxHeap *hlp_Heap(const WparserJparser *o) { return o->rsrc->pHeap; }

// `n` bytes of `s` as a bounded, NUL-terminated trace text.
void hlp_Clip(char (&out)[kTraceBytes], const char *s, TAMR_U32 n) {
  // Keeps the last byte for the terminator: 600 bytes are cut to 511. The cut may split a
  // character, which is acceptable because the result goes to the log only.
  if (n >= kTraceBytes) n = kTraceBytes - 1;
  std::memcpy(out, s, n);
  out[n] = '\0';
}

// The region's three forms; every buffer is the instance heap's.
struct JpText {
  // The caller's text, borrowed; hlp_FreeText leaves it alone.
  const char *utf8;
  TAMR_U32 utf8Length;
  TAMR_U16 *utf16;
  // Counted in 16-bit units, while the other two lengths are in bytes; none of them includes the
  // terminator.
  TAMR_U32 utf16Length;
  char *win;
  TAMR_U32 winLength;
};

void hlp_FreeText(const WparserJparser *o, JpText *t) {
  tts_kx_heap_Free(hlp_Heap(o), t->utf16);
  tts_kx_heap_Free(hlp_Heap(o), t->win);
  t->utf16 = nullptr;
  t->win = nullptr;
}

// On an error the buffers made so far stay in *t, so callers run hlp_FreeText whatever this
// returns.
TAMR_ERROR hlp_Convert(const WparserJparser *o, const char *text, TAMR_U32 length, TAMR_U32 capacity, JpText *t) {
  *t = JpText{text, length, nullptr, 0, nullptr, 0};
  KxLog *log = hlp_Log(o);
  char clip[kTraceBytes];
  hlp_Clip(clip, text, length);
  tts_kx_log_OutText(log, o->mod, 5, 0, "WPARSER_IMPL UTF8: %s", clip);
  const TAMR_U32 symbols = tts_kx_Utf8_LengthInUtf8chars(text, length);
  t->utf16 = tts_kx_heap_New<TAMR_U16>(hlp_Heap(o), (size_t)symbols + 1);
  if (t->utf16 == nullptr) return KX_JP_ERR_NO_MEMORY;
  TAMR_U32 used = 0;
  TAMR_ERROR e = tts_kx_utf8_Utf8ToUtf16(text, length, &used, t->utf16, symbols + 1, &t->utf16Length, nullptr);
  if (e != 0) return e;
  {
    char hex[kTraceBytes];
    TAMR_U32 k = 0;
    static const char kHex[] = "0123456789abcdef";
    // Each unit prints as four digits and a space, so 0x3042 becomes "3042 ". The bound stops
    // after 102 units, at 510 characters, which leaves room for the terminator.
    for (TAMR_U32 i = 0; i < t->utf16Length && k + 6 < kTraceBytes; ++i) {
      for (int s = 12; s >= 0; s -= 4) hex[k++] = kHex[(t->utf16[i] >> s) & 15];
      hex[k++] = ' ';
    }
    hex[k] = '\0';
    tts_kx_log_OutText(log, o->mod, 5, 0, "WPARSER_IMPL UTF16: %s", hex);
  }
  // Two bytes for each unit and two spare: 5 units give 12 bytes.
  const TAMR_U32 room = 2 * (t->utf16Length + 1);
  t->win = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), room));
  if (t->win == nullptr) return KX_JP_ERR_NO_MEMORY;
  // On entry this is the room the converter may use, afterwards the length it wrote. One byte is
  // held back for the terminator, and a smaller capacity from the caller wins.
  TAMR_U32 winLength = capacity < room - 1 ? capacity : room - 1;
  e = tts_kx_xcode_Utf16leToWin932(nullptr, t->utf16, t->utf16Length, reinterpret_cast<uint8_t *>(t->win),
                                   &winLength, &o->ext);
  if (e != 0) return e;
  t->win[winLength] = '\0';
  t->winLength = winLength;
  tts_kx_log_OutText(log, o->mod, 5, 0, "WPARSER_IMPL WIN932: %s", t->win);
  return 0;
}

// ---- Writing the words ----

struct JpOut {
  WparserJparser *o;
  const JpText *text;
  bed *replacement;
  datac *container;
  TAMR_U16 poolId;
  // The caller's running byte count; it is added to and never reset here, so it must hold its
  // start value before the call.
  TAMR_U16 *inserted;
  // Points at the object's own class list, not at the caller's pointer, so a list moved by a
  // reallocation still has its owner. Null when no classes are wanted.
  TAMR_U16 **posList;
  WordAlignList *words;
  // Where the next word starts: in Windows-932 bytes, UTF-8 bytes, UTF-16 units and, for the
  // alignment list, UTF-8 bytes again. They all start at 0 and hlp_Word moves them together.
  TAMR_U32 winPos, utf8Pos, utf16Pos, alignPos;
  TAMR_U32 count;
};

TAMR_ERROR hlp_Insert(JpOut *w, const void *bytes, size_t n) {
  if (n == 0) return 0;
  // The total has to fit 16 bits: with 65530 bytes already counted, 5 more are taken and 6 are
  // refused.
  if (n > 0xFFFF || (size_t)*w->inserted + n > 0xFFFF) return KX_JP_ERR_NO_MEMORY;
  TAMR_ERROR e = tts_kx_bed_Insert(w->replacement, bytes, (TAMR_U16)n);
  // Counted only after the insert succeeded, so the count matches what is really in the
  // replacement.
  if (e == 0) *w->inserted = (TAMR_U16)(*w->inserted + n);
  return e;
}

// Must run before hlp_Word raises the word count. For the third word, w->count is 2: the list
// grows to 4 elements, element 0 becomes 3 and element 3 takes the code.
TAMR_ERROR hlp_AddClass(JpOut *w, const char *pos) {
  if (w->posList == nullptr) return 0;
  const TAMR_U32 count = w->count + 1;
  if (count >= 0xFFFF) return KX_JP_ERR_NO_MEMORY;
  auto *grown = static_cast<TAMR_U16 *>(
      tts_kx_heap_Realloc(hlp_Heap(w->o), *w->posList, ((size_t)count + 1) * sizeof(TAMR_U16)));
  // The old list is still held by *w->posList here, so it is not lost and goes at the close.
  if (grown == nullptr) return KX_JP_ERR_NO_MEMORY;
  *w->posList = grown;
  const int64_t code = tts_kx_SearchTERMINALTable(pos);
  grown[0] = (TAMR_U16)count;
  // A class name without a code that fits 16 bits is stored as '*', so the list keeps one code per
  // word.
  grown[count] = code > 0 && code <= 0xFFFF ? (TAMR_U16)code : (TAMR_U16)'*';
  return 0;
}

TAMR_ERROR hlp_AddAlign(JpOut *w, TAMR_U32 origPos) {
  WordAlignList *words = w->words;
  if (words == nullptr || words->enabled != 1) return 0;
  // Capacity goes 0, 10, 20 and so on, and stays within 16 bits. The entries come from the
  // instance heap, so the list's owner must free them there.
  if (words->count >= words->capacity) {
    const TAMR_U32 cap = (TAMR_U32)words->capacity + kAlignQuantum;
    if (cap > 0xFFFF) return KX_JP_ERR_NO_MEMORY;
    auto *grown = static_cast<WordAlignEntry *>(
        tts_kx_heap_Realloc(hlp_Heap(w->o), words->entries, cap * sizeof(WordAlignEntry)));
    if (grown == nullptr) return KX_JP_ERR_NO_MEMORY;
    words->entries = grown;
    words->capacity = (TAMR_U16)cap;
  }
  WordAlignEntry &e = words->entries[words->count++];
  // The original position is known now; the other four values start at 0.
  e = WordAlignEntry{(TAMR_U16)origPos, 0, 0, 0, 0};
  return 0;
}

// Characters of a Windows-932 word: 0x80, 0xA0 and 0xFD-0xFF count nothing.
TAMR_U32 hlp_WinChars(const char *s, TAMR_U32 n) {
  TAMR_U32 c = 0;
  // Bytes 41 82 A0 B1 count as 3: one ASCII byte, one pair and one half-width katakana. A lead
  // byte that ends the word still counts one, and its missing partner is not read.
  for (TAMR_U32 i = 0; i < n; ++i) {
    const uint8_t b = (uint8_t)s[i];
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) {
      ++c;
    } else if (b == 0x80 || b == 0xA0 || b >= 0xFD) {
    } else {
      ++c;
      ++i;
    }
  }
  return c;
}

// UTF-8 bytes of `c` UTF-16 units.
TAMR_U32 hlp_Utf8Bytes(const TAMR_U16 *u, TAMR_U32 c) {
  TAMR_U32 n = 0;
  for (TAMR_U32 i = 0; i < c; ++i) {
    const TAMR_U16 v = u[i];
    if (v < 0x80) {
      n += 1;
    } else if (v < 0x800) {
      n += 2;
    } else if (v >= 0xD800 && v < 0xDC00 && i + 1 < c && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      n += 4;
      ++i;
    } else {
      n += 3;
    }
  }
  return n;
}

// Appends the bytes as hex text with its own terminator to the argument pool. E3 81 82 becomes
// "e38182"; in a pool of length 10 it starts at 10 and the new length is 17.
TAMR_ERROR hlp_HexArg(JpOut *w, const char *bytes, TAMR_U32 n) {
  DatacBlockView *pool = nullptr;
  // Asks for the block as it stands, just to learn its current length.
  TAMR_ERROR e = tts_kx_datac_RequestBlock(w->container, w->poolId, 1, &pool);
  if (e != 0) return e;
  const uint64_t need = (uint64_t)pool->u16Length + 2u * n + 1u;
  if (need > 0xFFFF) return KX_JP_ERR_NO_MEMORY;
  e = tts_kx_datac_RequestBlock(w->container, w->poolId, (TAMR_U16)need, &pool);
  if (e != 0) return e;
  // The buffer address is taken after the second request, because growing the block may move it.
  char *out = static_cast<char *>(pool->pBuffer) + pool->u16Length;
  static const char kHex[] = "0123456789abcdef";
  for (TAMR_U32 i = 0; i < n; ++i) {
    out[2 * i] = kHex[(uint8_t)bytes[i] >> 4];
    out[2 * i + 1] = kHex[(uint8_t)bytes[i] & 15];
  }
  out[2 * n] = '\0';
  pool->u16Length = (TAMR_U16)need;
  return 0;
}

// Returns the first match, borrowed from the list, or null when the name does not occur.
const char *hlp_InfoValue(const tts_kx_JpInfo *info, const char *name) {
  for (; info != nullptr; info = info->next)
    if (std::strcmp(info->name, name) == 0) return info->value;
  return nullptr;
}

TAMR_ERROR hlp_Word(JpOut *w, const tts_kx_JpInfo *info) {
  WparserJparser *o = w->o;
  KxLog *log = hlp_Log(o);
  const char *word = hlp_InfoValue(info, "WORD"), *pos = hlp_InfoValue(info, "POS"),
             *pron = hlp_InfoValue(info, "PRON");
  // All three values are needed; a leaf that lacks one fails the whole region.
  if (word == nullptr || pos == nullptr || pron == nullptr) return KX_JP_ERR_PARSE;
  {
    char line[kTraceBytes];
    size_t used = 0;
    line[0] = '\0';
    for (const tts_kx_JpInfo *i = info; i != nullptr; i = i->next) {
      const char *label = std::strcmp(i->name, "WORD") == 0  ? "Word"
                          : std::strcmp(i->name, "POS") == 0 ? "POS"
                          : std::strcmp(i->name, "PRON") == 0 ? "Pron"
                                                               : nullptr;
      if (label == nullptr) continue;
      // The 3 covers the space and the two quotes: Word "ab" takes 4 + 2 + 3 = 9 characters. An
      // item that does not fit ends the trace line, not the word.
      const size_t need = std::strlen(label) + std::strlen(i->value) + 3;
      if (used + need >= sizeof line) break;
      for (const char *part : {label, " \"", (const char *)i->value, "\""}) {
        const size_t k = std::strlen(part);
        std::memcpy(line + used, part, k);
        used += k;
      }
      line[used] = '\0';
    }
    tts_kx_log_OutText(log, o->mod, 5, 0, "[UTOI RES] %s", line);
  }
  TAMR_ERROR e = hlp_Insert(w, &kWordBeg, 1);
  if (e == 0) e = hlp_AddClass(w, pos);
  if (e == 0) e = hlp_Insert(w, pron, std::strlen(pron));
  if (e == 0) e = hlp_Insert(w, &kWordEnd, 1);
  if (e != 0) return e;
  const TAMR_U32 bytes = (TAMR_U32)std::strlen(word);
  // Links the forms by character count: a word of 4 bytes in two pairs is 2 characters, so it
  // takes the next 2 UTF-16 units, and 6 UTF-8 bytes if they are kana.
  const TAMR_U32 c = hlp_WinChars(word, bytes);
  if (bytes == 0) {
    tts_kx_log_OutText(log, o->mod, 5, 0, "[UTOI] jparser word length is 0, cannot get hex args");
    return KX_JPIMPL_ERR_FAILED;
  }
  const JpText *t = w->text;
  // Limits the word to what is left of the text: at unit 4 of 6, a word of 3 characters takes 2
  // units. The UTF-8 count is limited the same way.
  const TAMR_U32 units = w->utf16Pos + c <= t->utf16Length ? c : t->utf16Length - w->utf16Pos;
  TAMR_U32 u = hlp_Utf8Bytes(t->utf16 + w->utf16Pos, units);
  if (w->utf8Pos + u > t->utf8Length) u = t->utf8Length - w->utf8Pos;
  // No bytes left means the parser's words reach past the text, so the region fails instead of
  // getting an empty argument.
  if (u == 0) {
    tts_kx_log_OutText(log, o->mod, 5, 0, "[UTOI] converted utf8 word length is 0, cannot get hex args");
    return KX_JPIMPL_ERR_FAILED;
  }
  char w8[kTraceBytes];
  hlp_Clip(w8, t->utf8 + w->utf8Pos, u);
  tts_kx_log_OutText(log, o->mod, 5, 0, "[UTOI] get hex args from UTF16Word(%s,pos=%d) UTF8Word(%s,pos=%d)", w8,
                     (int)w->winPos, w8, (int)w->utf8Pos);
  // The argument holds the original UTF-8 bytes, not the Windows-932 word converted back.
  e = hlp_HexArg(w, t->utf8 + w->utf8Pos, u);
  if (e != 0) return e;
  // Moved only after the argument is stored; each of these is the start of the next word.
  w->winPos += bytes;
  w->utf8Pos += u;
  w->utf16Pos += units;
  ++w->count;
  // The entry takes the word's start, so alignPos moves on afterwards. Two words of 6 and 3 bytes
  // get 0 and 6.
  e = hlp_AddAlign(w, w->alignPos);
  w->alignPos += u;
  return e;
}

// Depth first in sibling order; every leaf with word information is a word.
TAMR_ERROR jparser_extractResult(JpOut *w, const tts_kx_JpTree *tree) {
  // Siblings are handled by the loop and children by recursion, so stack use follows the depth of
  // the tree. Word information on a node with children is ignored, and the first error ends the
  // whole walk.
  for (; tree != nullptr; tree = tree->next) {
    TAMR_ERROR e = 0;
    if (tree->child == nullptr) {
      if (tree->info != nullptr) e = hlp_Word(w, tree->info);
    } else {
      e = jparser_extractResult(w, tree->child);
    }
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR hlp_EndRegion(WparserJparser *o, bed *textEditor, bed *markerEditor, bed *replacement,
                         TAMR_U32 winLength, WordAlignList *words, bool trace) {
  // Half the Windows-932 length is the character count when all characters take two bytes: 8 bytes
  // give 4.
  return tts_kx_utoin_FinishRegion(o->rsrc, o->mod, textEditor, markerEditor, replacement, (TAMR_U16)(winLength / 2),
                                   words, trace, "[UTOI] cannot find non-deleted word to align new word number %d with");
}

// Parses the cells of the Windows-932 text. *tree receives the output
// trees (the caller frees them).
TAMR_ERROR tts_kx_jparser_Parse(tts_kx_JpHandle *h, const JpText *t, const IntMarkerT *markers, int markerCount,
                                const IntMarkerT *region, const tts_kx_JpMarkerArgs *args, int useDomains,
                                int trace, tts_kx_JpTree **tree) {
  KxHeap *heap = h->parser->heap;
  mbs cells{nullptr, 0};
  TAMR_ERROR e = tts_kx_sapi_prn_tag_conv_replace(&cells, t->win, heap);
  if (e != 0) return e;
  tts_kx_ParseResult *result = nullptr;
  e = tts_kx_iso_parse_fdp_bas(h->parser, &tts_kx_Inifile_global, &cells, &tts_kx_CT_connection_table, trace,
                               &result, markers, markerCount, region, args, useDomains);
  // The cells are needed by the parse alone and go whether it worked or not.
  tts_kx_mbs_free(&cells, heap);
  if (e == 0 && result == nullptr) e = KX_JP_ERR_NO_MEMORY;
  if (e == 0 && result->status != 1) e = KX_JP_ERR_PARSE;
  if (e == 0) {
    *tree = result->trees;
    // Taken out of the result before it is freed, or the caller's trees would go with it. On
    // failure *tree is not touched.
    result->trees = nullptr;
  }
  tts_kx_parser_result_free(result, heap);
  return e;
}

TAMR_ERROR tts_kx_JpParse(WparserJparser *o, const JpText *t, bed *textEditor, bed *markerEditor, bed *replacement,
                          datac *container, TAMR_U16 poolId, TAMR_U16 *inserted, TAMR_U16 **posList,
                          WordAlignList *words) {
  // Reset before the first check that can fail, so entries of an earlier region do not survive
  // into an error return.
  if (words != nullptr) {
    words->count = 0;
    words->unaligned = 1;
    words->enabled = 1;
  }
  tts_kx_JpHandle *h = o->handle;
  if (h == nullptr || h->ready != 1) return KX_JPIMPL_ERR_NOT_READY;
  KxHeap *heap = hlp_Heap(o);
  DatacBlockView *view = nullptr;
  void *at = nullptr;
  TAMR_ERROR e = tts_kx_bed_GetpBlock(markerEditor, &view);
  if (e == 0) e = tts_kx_bed_GetpElem(markerEditor, KX_BED_CURSOR, &at);
  if (e != 0) return e;
  const auto *all = static_cast<const IntMarkerT *>(view->pBuffer);
  const int count = view->u16Length;
  // A copy, because curPos is set to 0 below when domains are used, while the marker in the editor
  // must keep its real position.
  IntMarkerT region = *static_cast<const IntMarkerT *>(at);
  const bool trace = tts_kx_log_GetLogLevel(hlp_Log(o)) > 4;
  DatacBlockView *pool = nullptr;
  e = tts_kx_datac_RequestBlock(container, poolId, 1, &pool);
  if (e != 0) return e;
  // Points into the pool as it is now. The parse is its last user; writing the words later may
  // grow and move that block.
  const tts_kx_JpMarkerArgs args{static_cast<const char *>(pool->pBuffer), pool->u16Length};

  // With domains the dictionary step gets the SET_TN markers in its units:
  // two per character from the region start, counted once.
  IntMarkerT *given = nullptr;
  int givenCount = 0;
  if (o->useDomains == 1) {
    given = tts_kx_heap_New<IntMarkerT>(heap, (size_t)count + 1);
    if (given == nullptr) return KX_JP_ERR_NO_MEMORY;
    for (int i = 0; i < count; ++i) {
      if (all[i].type != MARKER_SET_TN) continue;
      IntMarkerT m = all[i];
      m.curPos = tts_kx_jp_domain_units(t->utf8, t->utf8Length, region.curPos, all[i].curPos);
      given[givenCount++] = m;
    }
    // The converted markers count from the region start, so the region handed over with them has
    // to start at 0 too.
    region.curPos = 0;
  }
  tts_kx_JpTree *tree = nullptr;
  e = tts_kx_jparser_Parse(h, t, o->useDomains == 1 ? given : all, o->useDomains == 1 ? givenCount : count, &region,
                           &args, o->useDomains, trace ? 1 : 0, &tree);
  // Freed before the error test, so both outcomes release it.
  tts_kx_heap_Free(heap, given);
  if (e != 0) return e;

  const TAMR_U32 regionLength = static_cast<const IntMarkerT *>(at)->curLen;
  // Alignment needs characters of 2 bytes in Windows-932 and 3 in UTF-8. Two of them give 4 * 3 =
  // 6 * 2 and it stays on; one more ASCII letter gives 15 against 14 and turns it off. The
  // products are 64-bit so that they cannot overflow.
  if (words != nullptr && (uint64_t)t->winLength * 3 != (uint64_t)regionLength * 2) words->enabled = 0;
  const bool abort = words == nullptr || words->enabled == 0;
  tts_kx_log_OutText(hlp_Log(o), o->mod, 5, 0, "[UTOI] (normalizing %d bytes - region length %d %s)",
                     (int)t->winLength, (int)regionLength, abort ? "- aborting alignment" : "");
  tts_kx_UTOITrace(trace ? 1 : 0, o->rsrc, textEditor, markerEditor, "START of normalization");
  // Empties the list of the last region but keeps its memory for hlp_AddClass to grow.
  if (o->classes != nullptr) o->classes[0] = 0;
  JpOut w{o, t, replacement, container, poolId, inserted, posList != nullptr ? &o->classes : nullptr, words,
          0, 0, 0, 0, 0};
  e = jparser_extractResult(&w, tree);
  // Done even after an error, since the list may have moved and the caller's earlier pointer would
  // then be stale.
  if (posList != nullptr) *posList = o->classes;
  if (e == 0) e = hlp_EndRegion(o, textEditor, markerEditor, replacement, t->winLength, words, trace);
  tts_kx_jpe_FreeTree(tree, heap);
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_jp_Normalize(WparserJparser *o, const char *text, TAMR_U16 length, TAMR_U16 capacity,
                               bed *textEditor, bed *markerEditor, bed *replacement, datac *container,
                               TAMR_U16 poolId, TAMR_U16 *inserted, TAMR_U16 **posList, WordAlignList *words) {
  JpText t{};
  TAMR_ERROR e = hlp_Convert(o, text, length, capacity, &t);
  // Nothing left after conversion: leftovers in the replacement are removed and the region is
  // replaced by nothing, without a parse and without touching *inserted or the class list.
  if (e == 0 && t.winLength == 0) {
    TAMR_U16 n = 0;
    e = tts_kx_bed_GetcElem(replacement, &n);
    if (e == 0 && n > 0) e = tts_kx_bed_Remove(replacement, 0, n);
    if (e == 0) e = tts_kx_utoin_IncrReplaceCurrentRegion(textEditor, markerEditor, replacement, 0, nullptr);
  } else if (e == 0) {
    e = tts_kx_JpParse(o, &t, textEditor, markerEditor, replacement, container, poolId, inserted, posList, words);
  }
  hlp_FreeText(o, &t);
  return e;
}

// ---- Character lookup, spelling and Latin ----

namespace {

// The second `separator`-delimited field of `payload` into `out`.
TAMR_ERROR hlp_SecondField(const WparserJparser *o, const char *payload, uint8_t separator, char *out,
                           size_t room) {
  const char *first = std::strchr(payload, (char)separator);
  if (first == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(o), o->mod, KX_JP_MSG_NO_FIRST_SEP, "%s%s", "payload=", payload);
    return KX_JPIMPL_ERR_FAILED;
  }
  const char *second = std::strchr(first + 1, (char)separator);
  if (second == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(o), o->mod, KX_JP_MSG_NO_SECOND_SEP, "%s%s", "payload=", payload);
    return KX_JPIMPL_ERR_FAILED;
  }
  size_t n = (size_t)(second - first - 1);
  // A field too long for the buffer is cut, not refused: with 257 bytes of room, 256 are kept.
  if (n >= room) n = room - 1;
  std::memcpy(out, first + 1, n);
  out[n] = '\0';
  return 0;
}

// A missing field, an empty one and "1" mean the same to the lookup below.
bool hlp_EmptyOrOne(const char *f) { return f == nullptr || f[0] == '\0' || std::strcmp(f, "1") == 0; }

}  // namespace

TAMR_ERROR tts_kx_jpj_sysdct_CharLookup(const WparserJparser *o, const char *text, TAMR_U32 length,
                                        TAMR_S32 alphanumeric, JpjCharResult *r) {
  *r = JpjCharResult{};
  if (length > kCharLookupBytes) length = kCharLookupBytes;
  // Returns success with characterLength 0, which the spelling loop takes as its sign to stop.
  if (length == 0 || o->dict.dct == nullptr) return 0;
  // The first byte decides: 41 is taken alone and 82 A0 as a pair. A single byte at the end is
  // taken alone whatever its value.
  const TAMR_U32 n = (uint8_t)text[0] < 0x7F || length < 2 ? 1 : 2;
  std::memcpy(r->character, text, n);
  r->character[n] = '\0';
  r->characterLength = (TAMR_U16)n;
  // characterLength is already 1 here, so the spelling loop steps over a NUL byte instead of
  // stopping.
  if (r->character[0] == '\0') return 0;
  char pron[sizeof r->pron] = {};
  bool found = false;
  if (o->dict.lookupMode == 0) {
    char *payload = nullptr;
    uint8_t separator = 0;
    TAMR_ERROR e = 0;
    const int got = tts_kx_lookup_JPARSER(&o->dict, r->character, &payload, &separator, "normal", &e);
    if (e != 0) return e;
    // A negative result without an error means the character is not in the dictionary; kind then
    // stays 0.
    if (got >= 0) {
      e = hlp_SecondField(o, payload, separator, pron, sizeof pron);
      if (e != 0) return e;
      found = true;
    }
  } else {
    char **values = nullptr;
    TAMR_U16 count = 0;
    uint8_t separator = 0;
    TAMR_ERROR e = o->dict.dct->LookupUtf(o->dict.hDct, "char", r->character, &values, &count, &separator);
    // Running out of memory is the one failure passed on; the others count as "not found".
    if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) return e;
    if (!tts_kx_err_Failed(e) && count > 0) {
      char *payload = nullptr, *starts[4] = {};
      int plength = 0, chosen = -1;
      if (tts_kx_getDictSolutionJPJ(count, values, separator, &payload, &plength, "normal", 4, &chosen, starts) < 0 ||
          payload == nullptr) {
        // Logged, but the character is then treated as not found, so one bad entry does not stop
        // the spelling.
        tts_kx_log_OutPublic(hlp_Log(o), o->mod, KX_JP_MSG_CHAR_SOLUTION, "%s%s", "char=", r->character);
      } else if (hlp_EmptyOrOne(starts[0])) {
        // An entry that is empty or starts with the separator gives no pronunciation.
        if (payload[0] != (char)separator && payload[0] != '\0') {
          e = hlp_SecondField(o, payload, separator, pron, sizeof pron);
          if (e != 0) return e;
          found = true;
        }
      } else if (!hlp_EmptyOrOne(starts[1]) && alphanumeric == 1) {
      } else if (starts[2] != nullptr && starts[2][0] != '\0') {
        // Reached when the first field is set, unless the second is set too and an alphanumeric
        // region is being spelled; that case finds nothing. pron was zeroed and one byte is held
        // back, so it stays terminated.
        std::strncpy(pron, starts[2], sizeof pron - 1);
        found = true;
      }
    }
  }
  if (!found) return 0;
  if (pron[0] == '#') {
    int v = 0;
    // "#65" becomes the single byte 65. The bound on v ends the loop early, so a long run of
    // digits cannot overflow it.
    for (const char *p = pron + 1; *p >= '0' && *p <= '9' && v < 256; ++p) v = v * 10 + (*p - '0');
    pron[0] = (char)(uint8_t)v;
    pron[1] = '\0';
  }
  const size_t pl = std::strlen(pron);
  std::memcpy(r->pron, pron, pl + 1);
  r->pronLength = (TAMR_U16)pl;
  r->kind = n == 2 ? 2 : 3;
  return 0;
}

TAMR_ERROR tts_kx_jp_Spell(WparserJparser *o, const char *text, TAMR_U16 length, TAMR_U16 capacity,
                           bed *replacement, TAMR_U16 *inserted, TAMR_U32 alphanumeric) {
  JpText t{};
  TAMR_ERROR e = hlp_Convert(o, text, length, capacity, &t);
  // Only hlp_Insert uses this record here, which is why container, class list and alignment can be
  // null.
  JpOut w{o, &t, replacement, nullptr, 0, inserted, nullptr, nullptr, 0, 0, 0, 0, 0};
  bool first = true;
  for (TAMR_U32 pos = 0; e == 0 && pos < t.winLength;) {
    JpjCharResult r;
    e = tts_kx_jpj_sysdct_CharLookup(o, t.win + pos, t.winLength - pos, (TAMR_S32)alphanumeric, &r);
    if (e != 0 || r.characterLength == 0) break;
    if (r.kind != 0) {
      // One space before the first character found and one after each: pronunciations a and b give
      // " a b ".
      if (first) e = hlp_Insert(&w, " ", 1);
      first = false;
      if (e == 0) e = hlp_Insert(&w, r.pron, r.pronLength);
      if (e == 0) e = hlp_Insert(&w, " ", 1);
    } else {
      tts_kx_log_OutText(hlp_Log(o), o->mod, 5, 0, "[UTOI] (utoi position %d len %d not in dict", (int)pos,
                         (int)r.characterLength);
    }
    // Moves on by the character's bytes even when it was not found, so unknown characters are
    // logged and skipped.
    pos += r.characterLength;
  }
  hlp_FreeText(o, &t);
  return e;
}

TAMR_ERROR tts_kx_jp_Latin(WparserJparser *o, const char *text, TAMR_U32 length, char **result) {
  JpText t{};
  TAMR_ERROR e = hlp_Convert(o, text, length, 0xFFFF, &t);
  // In another lookup mode the call succeeds without writing *result, so the caller must set it
  // beforehand.
  if (e == 0 && o->dict.lookupMode == 1) {
    JpjCharResult r;
    e = tts_kx_jpj_sysdct_CharLookup(o, t.win, t.winLength, 0, &r);
    const bool ascii = length > 0 && (uint8_t)text[0] < 0x80;
    // An ASCII character stands for itself whether or not it was found; another one gives its
    // pronunciation, or an empty string if it has none.
    const char *value = ascii ? text : r.kind != 0 ? r.pron : "";
    const size_t n = ascii ? 1 : r.kind != 0 ? r.pronLength : 0;
    if (e == 0) {
      // Comes from the instance heap and passes to the caller, who must free it there.
      char *out = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), n + 1));
      if (out == nullptr) {
        e = KX_JP_ERR_NO_MEMORY;
      } else {
        std::memcpy(out, value, n);
        out[n] = '\0';
        *result = out;
      }
    }
  }
  hlp_FreeText(o, &t);
  return e;
}
