// The Chinese word-segmentation component: object and stream set, and the
// per-sentence work up to the grammar run: regions of the text, one entry
// per word of normal text with its hex codes, annotations and units, the
// removal of annotations from the text, the input layers, the run of
// "word_segmentation", the checks of its output and the backup that a
// result which cannot be applied falls back to.
#include "frontend/wordparsers/fe_wordseg.h"

#include <stdarg.h>

#include "frontend/wordparsers/wp_textlevel.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/safeh.h"
#include "platform/utf8.h"

// Segments Chinese sentences into words with a grammar module and carries the result back into
// text and markers. For a polled sentence it copies text and markers, labels the characters by
// region, builds an entry per word of normal text, strips the annotations, lays the entries out in
// parallel layers and runs the module on them. Offsets in markers count bytes while the region and
// hex strings hold one letter per character, so the two are converted throughout. The working
// copies live in the object for one sentence and are freed at its end; process start must first
// have opened the streams and tried the grammar.
const ModInfo tts_kx_modInfoFeWordSeg = {"FE_WORDSEG", "5.0", KX_MOD_FE_WORDSEG};

namespace {

constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kDepesObject = "FE_DEPES";
constexpr const char *kDctObject = "FE_DCTLKP";
constexpr char kText[] = "text/plain;charset=utf-8";
constexpr char kModule[] = "word_segmentation";
constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
constexpr TAMR_U32 kTraceLevel = 5;
constexpr TAMR_U32 kInputPhonetic = 43;
constexpr TAMR_U32 kInputPinyin = 16;

// Sets *e in both cases: a null return comes with the handle error, a valid object with 0.
FeWordSeg *hlp_Object(KX_HSAFE h, TAMR_ERROR *e) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_WORDSEG_CHECK, 1) != 0) {
    *e = KX_WORDSEG_ERR_INVALID_HANDLE;
    return nullptr;
  }
  *e = 0;
  return static_cast<FeWordSeg *>(h.pHandleData);
}

// The flags name the objects acquired so far, so a failing open gives back just those.
void hlp_Release(RsrcRecord *r, bool ss, bool depes, bool dct) {
  if (ss) tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  if (depes) tts_kx_objc_ReleaseObject(r->pObjc, kDepesObject);
  if (dct) tts_kx_objc_ReleaseObject(r->pObjc, kDctObject);
}

// Character mode: "backtrans" has a value in "fecfg".
TAMR_ERROR hlp_ReadMode(FeWordSeg *c) {
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = c->dct->LookupUtf(c->hDct, "fecfg", "backtrans", &values, &count, &separator);
  if (e != 0) return e;
  // The mode decides the number of layers, three instead of four, and how
  // wordSeg_GetOrthPinyinWords splits a word.
  c->charMode = count != 0 ? 1 : 0;
  return 0;
}

constexpr IWordSeg kTable = {{
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_word_seg_ObjOpen,
    tts_kx_fe_word_seg_ObjClose,
    tts_kx_fe_word_seg_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_word_seg_ProcessStart,
    tts_kx_fe_word_seg_Process,
    tts_kx_fe_word_seg_ProcessEnd,
}};

// UTF-8 continuation bytes have the top bits 10. In the three bytes E4 B8 AD only E4 passes, so
// counting these bytes counts characters.
bool hlp_IsUtf8Lead(char b) { return ((uint8_t)b & 0xC0) != 0x80; }

// A backslash that separates annotations: not the first character of the
// text, and not after a space.
bool hlp_IsSeparator(const char *s, TAMR_U32 i) { return s[i] == '\\' && i > 0 && s[i - 1] != ' '; }

// `s` needs no terminator; the copy gets one. The caller owns the block, and null means that
// memory ran out.
char *hlp_Copy(KxHeap *heap, const char *s, TAMR_U32 n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)n + 1));
  if (d == nullptr) return nullptr;
  if (n != 0) tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// ---- per-sentence storage ----

void hlp_FreeEntries(FeWordSeg *c) {
  KxHeap *heap = c->rsrc->pHeap;
  // Entries are counted as soon as they are set up, so one whose text could not be copied is also
  // covered here.
  for (TAMR_U32 i = 0; c->entries != nullptr && i < c->nEntries; ++i) {
    WordSegEntry &e = c->entries[i];
    tts_kx_heap_Free(heap, e.text);
    tts_kx_heap_Free(heap, e.hex);
    tts_kx_heap_Free(heap, e.pos);
    tts_kx_heap_Free(heap, e.attr);
    tts_kx_heap_Free(heap, e.ends);
  }
  tts_kx_heap_Free(heap, c->entries);
  c->entries = nullptr;
  c->nEntries = 0;
}

// Resets pointers, lengths and capacities after freeing, so a second call finds nothing left:
// fevs-style close paths can call it after a finished sentence.
void hlp_FreeSentence(FeWordSeg *c) {
  KxHeap *heap = c->rsrc->pHeap;
  hlp_FreeEntries(c);
  for (TAMR_U32 i = 0; i < 4; ++i) {
    tts_kx_heap_Free(heap, c->in[i]);
    c->in[i] = nullptr;
    c->inLen[i] = 0;
  }
  c->inCap = 0;
  // These point at text handed out by the grammar object and are not freed here.
  c->out1 = c->out2 = nullptr;
  c->out1Len = c->out2Len = 0;
  tts_kx_heap_Free(heap, c->orth);
  tts_kx_heap_Free(heap, c->region);
  tts_kx_heap_Free(heap, c->hex);
  c->orth = c->region = c->hex = nullptr;
  c->orthLen = c->orthCap = 0;
  tts_kx_heap_Free(heap, c->mk);
  c->mk = nullptr;
  c->nMk = c->mkCap = 0;
  for (TAMR_U16 i = 0; i < c->nHexStrings; ++i) tts_kx_heap_Free(heap, c->hexStrings[i]);
  tts_kx_heap_Free(heap, c->hexStrings);
  c->hexStrings = nullptr;
  c->nHexStrings = c->capHexStrings = 0;
}

// The sentence as it was before the grammar ran.
struct Backup {
  char *orth, *region, *hex;
  TAMR_U32 orthLen;
  MarkerT *mk;
  TAMR_U32 nMk;
};

void hlp_FreeBackup(KxHeap *heap, Backup *b) {
  tts_kx_heap_Free(heap, b->orth);
  tts_kx_heap_Free(heap, b->region);
  tts_kx_heap_Free(heap, b->hex);
  tts_kx_heap_Free(heap, b->mk);
  *b = Backup{};
}

bool hlp_TakeBackup(FeWordSeg *c, Backup *b) {
  KxHeap *heap = c->rsrc->pHeap;
  // Region and hex strings have one letter per character, so they are copied with the character
  // count and not with orthLen.
  const TAMR_U32 chars = wordseg_loc_Chars(c->orth, c->orthLen);
  b->orth = hlp_Copy(heap, c->orth, c->orthLen);
  b->region = hlp_Copy(heap, c->region, chars);
  b->hex = hlp_Copy(heap, c->hex, chars);
  // The extra element keeps the block above size 0 for a sentence without markers, so a null
  // pointer means a failure.
  b->mk = tts_kx_heap_New<MarkerT>(heap, (size_t)c->nMk + 1);
  // The backup is complete or empty; a partial one is freed at once.
  if (b->orth == nullptr || b->region == nullptr || b->hex == nullptr || b->mk == nullptr) {
    hlp_FreeBackup(heap, b);
    return false;
  }
  if (c->nMk != 0) tts_kx_cstdlib_memcpy(b->mk, c->mk, (size_t)c->nMk * kMarkerSize);
  b->orthLen = c->orthLen;
  b->nMk = c->nMk;
  return true;
}

// Puts the backup back; the working copies it replaces are freed.
void hlp_Restore(FeWordSeg *c, Backup *b) {
  KxHeap *heap = c->rsrc->pHeap;
  tts_kx_heap_Free(heap, c->orth);
  tts_kx_heap_Free(heap, c->region);
  tts_kx_heap_Free(heap, c->hex);
  tts_kx_heap_Free(heap, c->mk);
  // Ownership moves to the object. The backup is emptied afterwards, so that the hlp_FreeBackup at
  // the end of hlp_Segment does not free these blocks again.
  c->orth = b->orth;
  c->region = b->region;
  c->hex = b->hex;
  // The copy was made to measure, so the capacity falls to the length and the next
  // wordseg_loc_Reserve with extra bytes has to grow.
  c->orthLen = c->orthCap = b->orthLen;
  c->mk = b->mk;
  c->nMk = b->nMk;
  c->mkCap = b->nMk + 1;
  *b = Backup{};
}

// ---- regions ----

void hlp_Fill(FeWordSeg *c, TAMR_U32 fromByte, TAMR_U32 toByte, char letter) {
  if (toByte > c->orthLen) toByte = c->orthLen;
  if (fromByte >= toByte) return;
  // Converts byte offsets to character indexes. After one three-byte character, a letter at bytes
  // 3 to 4 is character 1, so region[1] is filled.
  const TAMR_U32 a = wordseg_loc_CharIndex(c, fromByte), b = wordseg_loc_CharIndex(c, toByte);
  for (TAMR_U32 i = a; i < b; ++i) c->region[i] = letter;
}

char hlp_RegionAt(const FeWordSeg *c, TAMR_U32 byte) {
  // Past the end the answer is 0, which matches no region letter, so callers need no range check
  // of their own.
  if (byte >= c->orthLen) return 0;
  return c->region[wordseg_loc_CharIndex(c, byte)];
}

bool hlp_HasArg(const MarkerT &m) { return m.arg.str != nullptr; }

// The end of the span a marker of `types` opens: the next such marker
// with an argument (SET_PHON needs none), else the end of the text.
TAMR_U32 hlp_SpanEnd(const FeWordSeg *c, TAMR_U32 from, bool lang) {
  for (TAMR_U32 j = from + 1; j < c->nMk; ++j) {
    const MarkerT &m = c->mk[j];
    if (lang ? (m.type == MARKER_SET_LANG && hlp_HasArg(m))
             : ((m.type == MARKER_SET_TN && hlp_HasArg(m)) || m.type == MARKER_SET_PHON))
      return wordseg_loc_Rel(c, j);
  }
  return c->orthLen;
}

// Labels the characters in passes, and later passes win: TN and PHON spans first, then "latin" and
// input types, and spaces last. Returns the number of WORD markers, the upper bound for the
// entries.
TAMR_U32 hlp_Regions(FeWordSeg *c) {
  TAMR_U32 words = 0;
  // Marker 0 is left out because its position is the base that wordseg_loc_Rel subtracts.
  for (TAMR_U32 i = 1; i < c->nMk; ++i) {
    const MarkerT &m = c->mk[i];
    if (m.type == MARKER_WORD) ++words;
    if ((m.type == MARKER_SET_TN && hlp_HasArg(m)) || m.type == MARKER_SET_PHON) {
      // A TN marker other than "spell" opens a normal span, which also ends the effect of an
      // earlier one.
      char letter = 'n';
      if (m.type == MARKER_SET_PHON)
        letter = 'p';
      else if (tts_kx_wordSeg_stricmp(m.arg.str, "spell") == 0)
        letter = 's';
      hlp_Fill(c, wordseg_loc_Rel(c, i), hlp_SpanEnd(c, i, false), letter);
    }
  }
  for (TAMR_U32 i = 1; i < c->nMk; ++i) {
    const MarkerT &m = c->mk[i];
    if (m.type == MARKER_SET_LANG && hlp_HasArg(m)) {
      if (tts_kx_wordSeg_stricmp(m.arg.str, "latin") == 0)
        hlp_Fill(c, wordseg_loc_Rel(c, i), hlp_SpanEnd(c, i, true), 'l');
    } else if (m.type == MARKER_SET_TYPE_OF_INPUT) {
      const TAMR_U32 at = wordseg_loc_Rel(c, i);
      // Added in 64 bits, so a very large length is cut to the end of the text instead of wrapping
      // round.
      const uint64_t end = (uint64_t)at + m.curLen;
      const TAMR_U32 to = end > c->orthLen ? c->orthLen : (TAMR_U32)end;
      if (m.arg.number == kInputPhonetic) hlp_Fill(c, at, to, 'p');
      if (m.arg.number == kInputPinyin) hlp_Fill(c, at, to, 't');
    }
  }
  // `k` counts characters while `i` counts bytes. Spaces show as spaces inside special regions
  // too, which keeps word borders visible in both strings.
  for (TAMR_U32 i = 0, k = 0; i < c->orthLen; ++i) {
    if (!hlp_IsUtf8Lead(c->orth[i])) continue;
    if (c->orth[i] == ' ') c->region[k] = c->hex[k] = ' ';
    ++k;
  }
  return words;
}

// ---- entries ----

WordSegEntry *hlp_EntryAt(FeWordSeg *c, TAMR_U32 curPos) {
  for (TAMR_U32 k = 0; k < c->nEntries; ++k)
    if (c->mk[c->entries[k].marker].curPos == curPos) return &c->entries[k];
  return nullptr;
}

WordSegEntry *hlp_EntryStarting(FeWordSeg *c, TAMR_U32 rel) {
  for (TAMR_U32 k = 0; k < c->nEntries; ++k)
    if (wordseg_loc_Rel(c, c->entries[k].marker) == rel) return &c->entries[k];
  return nullptr;
}

TAMR_ERROR hlp_MakeEntries(FeWordSeg *c, TAMR_U32 words) {
  KxHeap *heap = c->rsrc->pHeap;
  // One element more than needed, so a sentence without words still gets a block.
  c->entries = tts_kx_heap_New<WordSegEntry>(heap, (size_t)words + 1);
  if (c->entries == nullptr) return wordseg_loc_NoMemory(c);
  for (TAMR_U32 i = 1; i < c->nMk; ++i) {
    const MarkerT &m = c->mk[i];
    const TAMR_U32 at = wordseg_loc_Rel(c, i);
    // Words that start outside a normal region get no entry; their characters reach the grammar
    // through hlp_Gap.
    if (m.type != MARKER_WORD || hlp_RegionAt(c, at) != 'n' || c->nEntries >= words) continue;
    TAMR_U32 len = m.curLen;
    // The region test above has shown that `at` lies inside the text, so this subtraction cannot
    // wrap.
    if (len > c->orthLen - at) len = c->orthLen - at;
    WordSegEntry &e = c->entries[c->nEntries];
    e = WordSegEntry{};
    e.marker = i;
    e.units = 1;
    e.refPos = m.refPos;
    e.refLen = m.refLen;
    e.text = hlp_Copy(heap, c->orth + at, len);
    ++c->nEntries;
    if (e.text == nullptr) return wordseg_loc_NoMemory(c);
  }
  return 0;
}

TAMR_ERROR hlp_Malformed(FeWordSeg *c, TAMR_U32 at) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_BAD_ANNOTATION, "%s%d",
                       "at input position", (int)at);
  return KX_WORDSEG_ERR_FAILED;
}

// The annotations of the word at `at` (its WORD marker's length `len`).
TAMR_ERROR hlp_Annotations(FeWordSeg *c, WordSegEntry *e, TAMR_U32 at, TAMR_U32 len) {
  KxHeap *heap = c->rsrc->pHeap;
  if (len > c->orthLen - at) len = c->orthLen - at;
  const char *s = c->orth;
  // Both start at the end of the word, so lengths computed below come out right when a separator
  // is missing.
  TAMR_U32 seps[2] = {at + len, at + len};
  TAMR_U32 found = 0;
  // hlp_IsSeparator does not count a backslash at the start of the text or after a space, so this
  // case is tested by itself.
  if (len != 0 && s[at] == '\\') return hlp_Malformed(c, at);
  for (TAMR_U32 i = at; i < at + len; ++i) {
    if (!hlp_IsSeparator(s, i)) continue;
    // A third separator has no meaning, and the sentence stops with an error.
    if (found == 2) return hlp_Malformed(c, at);
    seps[found++] = i;
  }
  const TAMR_U32 proper = seps[0];
  // Tone digits of the word proper are marked 'x' in the hex string at their character index;
  // digits in the annotations are not touched.
  for (TAMR_U32 i = at; i < proper; ++i)
    if (s[i] >= '0' && s[i] <= c->toneLimit) c->hex[wordseg_loc_CharIndex(c, i)] = 'x';
  // A word of a single byte that has hex codes is marked as well, whatever that byte is.
  if (proper - at == 1 && e->hex != nullptr) c->hex[wordseg_loc_CharIndex(c, at)] = 'x';
  if (found >= 1) {
    e->pos = hlp_Copy(heap, s + seps[0] + 1, seps[1] - seps[0] - 1);
    if (e->pos == nullptr) return wordseg_loc_NoMemory(c);
    wordseg_loc_Trace(c, "pos _%s_", e->pos);
  }
  if (found == 2) {
    e->attr = hlp_Copy(heap, s + seps[1] + 1, at + len - seps[1] - 1);
    if (e->attr == nullptr) return wordseg_loc_NoMemory(c);
    wordseg_loc_Trace(c, "attr _%s_", e->attr);
  }
  return 0;
}

// Hex codes and annotations; *units 0 when a SET_HEXA has no word.
TAMR_ERROR hlp_Hexa(FeWordSeg *c, bool *units) {
  *units = true;
  KxHeap *heap = c->rsrc->pHeap;
  for (TAMR_U32 i = 1; i < c->nMk; ++i) {
    const MarkerT &m = c->mk[i];
    if (m.type != MARKER_SET_HEXA || hlp_RegionAt(c, wordseg_loc_Rel(c, i)) != 'n') continue;
    WordSegEntry *e = hlp_EntryAt(c, m.curPos);
    // A code without a word ends the reading but not the sentence: the caller then treats each
    // entry as one unit.
    if (e == nullptr) {
      tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_RESTORE, nullptr);
      *units = false;
      return 0;
    }
    // A missing argument becomes an empty code string, so the entry still counts as one with codes
    // when annotations are removed.
    const char *arg = m.arg.str != nullptr ? m.arg.str : "";
    // A second SET_HEXA at the same word replaces the codes of the first.
    tts_kx_heap_Free(heap, e->hex);
    e->hex = hlp_Copy(heap, arg, (TAMR_U32)tts_kx_cstdlib_strlen(arg));
    if (e->hex == nullptr) return wordseg_loc_NoMemory(c);
    const MarkerT &w = c->mk[e->marker];
    const TAMR_ERROR err = hlp_Annotations(c, e, wordseg_loc_Rel(c, e->marker), w.curLen);
    if (err != 0) return err;
  }
  return 0;
}

TAMR_U32 hlp_HexValue(char h) {
  if (h >= '0' && h <= '9') return (TAMR_U32)(h - '0');
  if (h >= 'a' && h <= 'f') return (TAMR_U32)(h - 'a' + 10);
  if (h >= 'A' && h <= 'F') return (TAMR_U32)(h - 'A' + 10);
  // Too large for a digit on purpose: a pair that contains it can equal neither 0x31 nor a value
  // up to 0x2D in hlp_HasBopomofo.
  return 0x100;
}

bool hlp_HasBopomofo(const char *hex, TAMR_U32 len) {
  // Four digits make one code, low byte first: "0531" gives low 0x05 and high 0x31, which is
  // U+3105, the first Bopomofo letter. An incomplete group at the end is ignored.
  for (TAMR_U32 g = 0; g + 4 <= len; g += 4) {
    const TAMR_U32 low = hlp_HexValue(hex[g]) * 16 + hlp_HexValue(hex[g + 1]);
    const TAMR_U32 high = hlp_HexValue(hex[g + 2]) * 16 + hlp_HexValue(hex[g + 3]);
    if (high == 0x31 && low >= 0x05 && low <= 0x2D) return true;
  }
  return false;
}

// The length in bytes up to the first separator, or the whole text when there is none.
TAMR_U32 hlp_ProperLength(const char *text) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(text);
  for (TAMR_U32 i = 0; i < n; ++i)
    if (hlp_IsSeparator(text, i)) return i;
  return n;
}

// Without `parse` every entry is one unit.
TAMR_ERROR hlp_Units(FeWordSeg *c, bool parse) {
  KxHeap *heap = c->rsrc->pHeap;
  for (TAMR_U32 k = 0; k < c->nEntries; ++k) {
    WordSegEntry &e = c->entries[k];
    const TAMR_U32 proper = hlp_ProperLength(e.text);
    TAMR_U32 count = 1;
    if (parse && e.hex != nullptr) {
      const TAMR_U32 hexLen = (TAMR_U32)tts_kx_cstdlib_strlen(e.hex);
      if (hlp_HasBopomofo(e.hex, hexLen)) {
        e.bopomofo = 1;
      } else {
        const TAMR_U32 n = wordSeg_GetOrthPinyinWords(c, e.text, proper);
        // A word of more syllables than the parser records stays one unit.
        if (n != 0 && n <= KX_WORDSEG_MAX_UNITS && hexLen != 0 && hexLen % 4 == 0 && n == hexLen / 4)
          count = n;
        else if (n == 0 && proper == 1)
          e.single = 1;
      }
    }
    e.ends = tts_kx_heap_New<TAMR_U16>(heap, count);
    if (e.ends == nullptr) return wordseg_loc_NoMemory(c);
    e.units = (TAMR_U16)count;
    // Unit ends are 16 bits wide, so a longer word is cut to 0xFFFF here.
    if (count == 1)
      e.ends[0] = (TAMR_U16)(proper > 0xFFFF ? 0xFFFF : proper);
    else
      for (TAMR_U32 u = 0; u < count; ++u) e.ends[u] = c->ends[u];
  }
  return 0;
}

// ---- annotation removal ----

void hlp_Remove(FeWordSeg *c, TAMR_U32 from, TAMR_U32 to, TAMR_U32 wordStart) {
  const TAMR_U32 n = to - from;
  // The indexes and the character count come from the old text, so they must be taken before it is
  // moved.
  const TAMR_U32 a = wordseg_loc_CharIndex(c, from), b = wordseg_loc_CharIndex(c, to);
  const TAMR_U32 chars = wordseg_loc_Chars(c->orth, c->orthLen);
  // The extra 1 moves the terminator along.
  tts_kx_cstdlib_memmove(c->region + a, c->region + b, (size_t)(chars - b) + 1);
  tts_kx_cstdlib_memmove(c->hex + a, c->hex + b, (size_t)(chars - b) + 1);
  tts_kx_cstdlib_memmove(c->orth + from, c->orth + to, (size_t)(c->orthLen - to) + 1);
  c->orthLen -= n;
  bool shortened = false;
  for (TAMR_U32 i = 1; i < c->nMk; ++i) {
    MarkerT &m = c->mk[i];
    const TAMR_U32 rel = wordseg_loc_Rel(c, i);
    // With bytes 3 to 7 removed, a marker at 9 moves to 5 and one at 5, inside the gap, moves to
    // 3. Markers up to `from` stay.
    if (rel >= to)
      m.curPos -= n;
    else if (rel > from)
      m.curPos -= rel - from;
    // Only the first WORD marker at the start of the word is shortened, and not below 0.
    if (!shortened && m.type == MARKER_WORD && rel == wordStart) {
      m.curLen = m.curLen > n ? m.curLen - n : 0;
      shortened = true;
    }
  }
}

void hlp_RemoveAnnotations(FeWordSeg *c) {
  TAMR_U32 wordStart = 0;
  for (TAMR_U32 i = 0; i < c->orthLen;) {
    if (c->orth[i] == ' ') {
      wordStart = ++i;
      continue;
    }
    if (hlp_IsSeparator(c->orth, i)) {
      const WordSegEntry *e = hlp_EntryStarting(c, wordStart);
      const char letter = hlp_RegionAt(c, i);
      // Removes annotations from words of normal text that have codes, and from spelled words
      // without an entry; backslashes elsewhere stay in the text.
      if ((e != nullptr && e->hex != nullptr && letter == 'n') || (e == nullptr && letter == 's')) {
        TAMR_U32 end = i;
        while (end < c->orthLen && c->orth[end] != ' ') ++end;
        // `i` is not advanced, because the text after the annotation has moved to this very
        // offset.
        hlp_Remove(c, i, end, wordStart);
        continue;
      }
    }
    ++i;
  }
  // The entry texts are cut at the same place; hlp_BuildLayers uses their length to move through
  // the shortened text.
  for (TAMR_U32 k = 0; k < c->nEntries; ++k) c->entries[k].text[hlp_ProperLength(c->entries[k].text)] = 0;
  // Marker 0 spans the sentence, so its length follows the text.
  if (c->nMk != 0) c->mk[0].curLen = c->orthLen;
}

// ---- input layers ----

TAMR_ERROR hlp_LayerRoom(FeWordSeg *c, TAMR_U32 extra) {
  const TAMR_U32 layers = c->charMode ? 3 : 4;
  TAMR_U32 need = 0;
  for (TAMR_U32 l = 0; l < layers; ++l)
    if (c->inLen[l] > need) need = c->inLen[l];
  if ((uint64_t)need + extra + 1 <= c->inCap) return 0;
  uint64_t cap = (uint64_t)c->inCap + (extra + 1 > 32 ? extra + 1 : 32);
  // The sentence fails when a layer would need more than this.
  if (cap > 0xFFFE) return KX_WORDSEG_ERR_FAILED;
  for (TAMR_U32 l = 0; l < layers; ++l) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(c->rsrc->pHeap, c->in[l], (size_t)cap));
    if (grown == nullptr) return wordseg_loc_NoMemory(c);
    // Stored at once, so if a later layer cannot grow, the pointers already changed are still the
    // ones that get freed.
    c->in[l] = grown;
  }
  c->inCap = (TAMR_U32)cap;
  return 0;
}

// Appends `s` to layer `l` and fills it with '~' to `width` characters.
TAMR_ERROR hlp_Put(FeWordSeg *c, TAMR_U32 l, const char *s, TAMR_U32 n, TAMR_U32 width) {
  const TAMR_U32 chars = wordseg_loc_Chars(s, n);
  const TAMR_U32 fill = width > chars ? width - chars : 0;
  TAMR_ERROR e = hlp_LayerRoom(c, n + fill);
  if (e != 0) return e;
  // Computed after hlp_LayerRoom, which may move the block.
  char *d = c->in[l] + c->inLen[l];
  if (n != 0) tts_kx_cstdlib_memcpy(d, s, n);
  for (TAMR_U32 i = 0; i < fill; ++i) d[n + i] = '~';
  c->inLen[l] += n + fill;
  c->in[l][c->inLen[l]] = 0;
  return 0;
}

// One shared width keeps the layers aligned: a given character index means the same place in each
// of them.
TAMR_ERROR hlp_Column(FeWordSeg *c, const char *const *texts, const TAMR_U32 *lengths, TAMR_U32 width) {
  const TAMR_U32 layers = c->charMode ? 3 : 4;
  TAMR_ERROR e = 0;
  for (TAMR_U32 l = 0; l < layers && e == 0; ++l) e = hlp_Put(c, l, texts[l], lengths[l], width);
  return e;
}

// Lays out the text between entries, one column per character, so a character of several bytes
// must not be split. The first layer shows the region letter; the text itself appears in pinyin
// mode only.
TAMR_ERROR hlp_Gap(FeWordSeg *c, TAMR_U32 from, TAMR_U32 to) {
  for (TAMR_U32 i = from; i < to;) {
    TAMR_U32 next = i + 1;
    while (next < to && !hlp_IsUtf8Lead(c->orth[next])) ++next;
    const char *region = c->region + wordseg_loc_CharIndex(c, i);
    const char *texts[4];
    TAMR_U32 lengths[4];
    texts[0] = region;
    lengths[0] = 1;
    if (c->charMode) {
      texts[1] = texts[2] = " ";
      lengths[1] = lengths[2] = 1;
    } else {
      texts[1] = c->orth + i;
      lengths[1] = next - i;
      texts[2] = texts[3] = " ";
      lengths[2] = lengths[3] = 1;
    }
    const TAMR_ERROR e = hlp_Column(c, texts, lengths, 1);
    if (e != 0) return e;
    i = next;
  }
  return 0;
}

TAMR_U32 hlp_Max(TAMR_U32 a, TAMR_U32 b) { return a > b ? a : b; }

// Writes a column for each unit, with a separator column between units. In pinyin mode a 4-digit
// code over "ma1" with pos "n" has width 4, so the text layer gets "ma1~", pos "n~~~" and the
// empty attribute "~~~~".
TAMR_ERROR hlp_EntryColumns(FeWordSeg *c, TAMR_U32 index) {
  const WordSegEntry &e = c->entries[index];
  const TAMR_U32 hexLen = e.hex != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(e.hex) : 0;
  for (TAMR_U32 u = 0; u < e.units; ++u) {
    if (u != 0) {
      const char *sep[4] = {"*", c->charMode ? "~" : "*", "~", "~"};
      const TAMR_U32 ones[4] = {1, 1, 1, 1};
      const TAMR_ERROR err = hlp_Column(c, sep, ones, 1);
      if (err != 0) return err;
    }
    const TAMR_U32 from = u == 0 ? 0 : e.ends[u - 1];
    const TAMR_U32 n = e.ends[u] - from;
    // A unit that is too long fails the whole sentence instead of being cut.
    if (n > KX_WORDSEG_MAX_UNIT_BYTES) {
      tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_TOO_LONG, "%s%d%s%d",
                           "trying to handle pinyin word length", (int)n, "chinese word", (int)index);
      return KX_WORDSEG_ERR_FAILED;
    }
    const char *unit = e.text + from;
    // Pos and attribute belong to the whole word, so they stand at its first unit and the later
    // units show only padding.
    const char *pos = u == 0 && e.pos != nullptr ? e.pos : "";
    const char *attr = u == 0 && e.attr != nullptr ? e.attr : "";
    const TAMR_U32 posLen = (TAMR_U32)tts_kx_cstdlib_strlen(pos),
                   attrLen = (TAMR_U32)tts_kx_cstdlib_strlen(attr);
    const char *piece = "";
    TAMR_U32 pieceLen = 0;
    if (e.hex != nullptr) {
      // One-unit words show their whole code string.
      piece = e.units == 1 ? e.hex : e.hex + 4 * u;
      // A unit of a longer word takes its own four digits, or none when the code string ends too
      // early.
      pieceLen = e.units == 1 ? hexLen : (4 * u + 4 <= hexLen ? 4 : 0);
    }
    TAMR_U32 width = hlp_Max(wordseg_loc_Chars(unit, n),
                             hlp_Max(wordseg_loc_Chars(pos, posLen), wordseg_loc_Chars(attr, attrLen)));
    const char *texts[4];
    TAMR_U32 lengths[4];
    if (c->charMode) {
      texts[0] = unit, lengths[0] = n;
      texts[1] = pos, lengths[1] = posLen;
      texts[2] = attr, lengths[2] = attrLen;
    } else {
      // Codes count for the width only here, since character mode has no layer for them.
      width = hlp_Max(width, pieceLen);
      texts[0] = piece, lengths[0] = pieceLen;
      texts[1] = unit, lengths[1] = n;
      texts[2] = pos, lengths[2] = posLen;
      texts[3] = attr, lengths[3] = attrLen;
    }
    const TAMR_ERROR err = hlp_Column(c, texts, lengths, width);
    if (err != 0) return err;
  }
  return 0;
}

// Walks the entries in order and fills the text between them with hlp_Gap, so the layers cover the
// sentence from start to end.
TAMR_ERROR hlp_BuildLayers(FeWordSeg *c) {
  const TAMR_U32 layers = c->charMode ? 3 : 4;
  const TAMR_U32 cap = c->orthLen + 32;
  for (TAMR_U32 l = 0; l < layers; ++l) {
    c->in[l] = static_cast<char *>(tts_kx_heap_Alloc(c->rsrc->pHeap, cap));
    if (c->in[l] == nullptr) return wordseg_loc_NoMemory(c);
    c->in[l][0] = 0;
    c->inLen[l] = 0;
  }
  c->inCap = cap;
  // First byte of the text that is not yet in the layers.
  TAMR_U32 cursor = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U32 k = 0; k < c->nEntries && e == 0; ++k) {
    const TAMR_U32 start = wordseg_loc_Rel(c, c->entries[k].marker);
    const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(c->entries[k].text);
    // A word that overlaps the one before or runs past the text stays text.
    if (start < cursor || (uint64_t)start + len > c->orthLen) continue;
    if ((e = hlp_Gap(c, cursor, start)) == 0) e = hlp_EntryColumns(c, k);
    cursor = start + len;
  }
  // The rest behind the last entry, or the whole text when there are no entries.
  if (e == 0) e = hlp_Gap(c, cursor, c->orthLen);
  return e;
}

// ---- grammar ----

TAMR_ERROR hlp_RunGrammar(FeWordSeg *c) {
  const TAMR_U32 layers = c->charMode ? 3 : 4;
  TAMR_ERROR e = 0;
  for (TAMR_U32 l = 0; l < layers && e == 0; ++l)
    e = c->depes->pfSetLayerUtf8(c->hDepes, (TAMR_U16)l, c->in[l], c->inLen[l]);
  if (e != 0) return e;
  static const char *const kIn[4] = {"IN  L1: %s", "IN  L2: %s", "IN  L3: %s", "IN  L4: %s"};
  for (TAMR_U32 l = 0; l < layers; ++l) wordseg_loc_Trace(c, kIn[l], c->in[l]);
  if ((e = c->depes->pfExecModule(c->hDepes, kModule)) != 0) {
    tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_GRAMMAR_FAILED, "%s%s",
                         "functionName", kModule);
    return e;
  }
  char *text = nullptr;
  TAMR_S16 n = 0;
  if ((e = c->depes->pfGetLayerUtf8(c->hDepes, 0, &text, &n)) != 0) return e;
  c->out1 = text != nullptr ? text : "";
  c->out1Len = text != nullptr && n > 0 ? (TAMR_U32)n : 0;
  wordseg_loc_Trace(c, "OUT L1: %.*s", (int)c->out1Len, c->out1);
  return 0;
}

// Pinyin mode: output layer 2 has one character per byte of output layer
// 1, and the same separators.
bool hlp_OutputConsistent(FeWordSeg *c) {
  char *text = nullptr;
  TAMR_S16 n = 0;
  if (c->depes->pfGetLayerUtf8(c->hDepes, 1, &text, &n) != 0) return false;
  c->out2 = text != nullptr ? text : "";
  c->out2Len = text != nullptr && n > 0 ? (TAMR_U32)n : 0;
  wordseg_loc_Trace(c, "OUT L2: %.*s", (int)c->out2Len, c->out2);
  // Compares characters with bytes, so it holds when output layer 1 has one byte for each
  // character of layer 2.
  if (wordseg_loc_Chars(c->out2, c->out2Len) != c->out1Len) {
    tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_LAYER_LENGTH, nullptr);
    return false;
  }
  // Moves by whole characters while `i` moves by bytes of layer 1, so both point at the same
  // column.
  TAMR_U32 b = 0;  // byte of output layer 2 at character i
  for (TAMR_U32 i = 0; i < c->out1Len; ++i) {
    const char s = c->out1[i];
    if ((s == ' ' || s == '*') && c->out2[b] != s) {
      tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_LAYER_SEPARATOR, nullptr);
      return false;
    }
    ++b;
    while (b < c->out2Len && !hlp_IsUtf8Lead(c->out2[b])) ++b;
  }
  return true;
}

void hlp_TraceStrings(const FeWordSeg *c) {
  wordseg_loc_Trace(c, "ORTH: %s", c->orth);
  wordseg_loc_Trace(c, "REGN: %s", c->region);
  wordseg_loc_Trace(c, "HEXS: %s", c->hex);
}

// Runs the grammar and applies its result.
TAMR_ERROR hlp_Segment(FeWordSeg *c) {
  KxHeap *heap = c->rsrc->pHeap;
  Backup backup{};
  // A failed backup does not stop the work; it matters only if the result cannot be applied.
  const bool haveBackup = hlp_TakeBackup(c, &backup);
  TAMR_ERROR e = hlp_BuildLayers(c);
  if (e == 0) e = hlp_RunGrammar(c);
  // Character mode skips the check of the second output layer. When the check fails, `e` is still
  // 0 and the sentence goes out without the segmentation.
  if (e == 0 && (c->charMode || hlp_OutputConsistent(c))) {
    TAMR_U32 failed = 0;
    e = wordSeg_processDepesOutput(c, &failed);
    // `failed` is separate from `e`: the output was processed without an error but could not be
    // applied, and the working copies may be half changed, so the backup replaces them.
    if (e == 0 && failed != 0) {
      if (haveBackup) {
        tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_RESTORE, nullptr);
        wordseg_loc_Trace(c, "!! Restoring backup as post-processing fails !!");
        hlp_Restore(c, &backup);
      } else {
        tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_RESTORE, "%s%s", "ABORT",
                             "no backup available");
        e = KX_WORDSEG_ERR_FAILED;
      }
    }
    if (e == 0) {
      wordseg_loc_TraceMarkers(c, "After DEPES result processing");
      hlp_TraceStrings(c);
    }
  }
  // After a restore the backup is empty and there is nothing left to free.
  hlp_FreeBackup(heap, &backup);
  return e;
}

// Steps up to the output for a sentence read into the working copies.
TAMR_ERROR hlp_Prepare(FeWordSeg *c) {
  const TAMR_U32 words = hlp_Regions(c);
  bool normal = false;
  // A sentence without normal or spelled characters passes through unchanged.
  for (const char *r = c->region; *r != 0; ++r) normal = normal || *r == 'n' || *r == 's';
  if (!normal) return 0;
  TAMR_ERROR e = hlp_MakeEntries(c, words);
  bool units = true;
  // The annotations are read from the text here, so this step must run before
  // hlp_RemoveAnnotations deletes them.
  if (e == 0) e = hlp_Hexa(c, &units);
  if (e == 0) e = hlp_Units(c, units);
  if (e != 0) return e;
  hlp_RemoveAnnotations(c);
  wordseg_loc_TraceMarkers(c, "After POS and ATTRIBUTE processing");
  hlp_TraceStrings(c);
  // Without the grammar the annotations are still removed, and the sentence is written with its
  // existing words.
  if (c->grammar == 0) return 0;
  return hlp_Segment(c);
}

TAMR_ERROR hlp_Sentence(FeWordSeg *c) {
  KxHeap *heap = c->rsrc->pHeap;
  void *data = nullptr, *mdata = nullptr;
  TAMR_U32 bytes = 0, mbytes = 0;
  TAMR_ERROR e = c->ss->ReadDirectStart(c->inText, &data, &bytes);
  if (e != 0) return e;
  if ((e = c->ss->ReadDirectStart(c->inMarkers, &mdata, &mbytes)) != 0) return e;
  const char *text = static_cast<const char *>(data);
  // The text ends at the first zero byte or at the end of the data; the terminator is added again
  // when the text is written.
  TAMR_U32 len = 0;
  while (len < bytes && text[len] != 0) ++len;
  c->trace = tts_kx_log_GetLogLevel(c->rsrc->pLog) >= kTraceLevel ? 1 : 0;
  wordseg_loc_Trace(c, "IN: %.*s", (int)len, text);
  c->nMk = mbytes / kMarkerSize;
  // Counts the spare element, so it is one more than the markers read.
  c->mkCap = c->nMk + 1;
  c->mk = tts_kx_heap_New<MarkerT>(heap, c->mkCap);
  c->orthCap = len + 32;
  c->orth = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)c->orthCap + 1));
  c->region = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)c->orthCap + 1));
  c->hex = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)c->orthCap + 1));
  if (c->mk == nullptr || c->orth == nullptr || c->region == nullptr || c->hex == nullptr) {
    hlp_FreeSentence(c);
    return wordseg_loc_NoMemory(c);
  }
  if (c->nMk != 0) tts_kx_cstdlib_memcpy(c->mk, mdata, (size_t)c->nMk * kMarkerSize);
  tts_kx_cstdlib_memcpy(c->orth, text, len);
  c->orth[len] = 0;
  c->orthLen = len;
  const TAMR_U32 chars = wordseg_loc_Chars(text, len);
  // Each character starts as normal text without a mark; hlp_Regions changes the letters that
  // differ.
  for (TAMR_U32 i = 0; i < chars; ++i) {
    c->region[i] = 'n';
    c->hex[i] = ' ';
  }
  c->region[chars] = c->hex[chars] = 0;
  e = hlp_Prepare(c);
  if (e == 0) {
    wordseg_loc_Trace(c, "OUT: %s", c->orth);
    e = c->ss->Write(c->outText, c->orth, c->orthLen + 1);
  }
  if (e == 0 && c->nMk != 0) e = c->ss->Write(c->outMarkers, c->mk, c->nMk * kMarkerSize);
  // The input is consumed after both outputs have been written, so a failed write leaves it in the
  // stream.
  if (e == 0) e = c->ss->ReadDirectEnd(c->inText, bytes);
  // Bytes of an incomplete marker at the end are not consumed, as they were not copied either.
  if (e == 0) e = c->ss->ReadDirectEnd(c->inMarkers, mbytes - mbytes % kMarkerSize);
  TAMR_U32 inserted = 0;
  if (e == 0) e = c->depes->pfGetcbInsMrk(c->hDepes, &inserted, 0);
  // Adds the change in length, terminator included, to the running count. With 21 bytes in and 15
  // characters of one byte out, a count of 8 becomes 8 + 16 - 21 = 3. Signed 64-bit arithmetic is
  // needed because the text can shrink.
  if (e == 0)
    e = c->depes->pfSetcbInsMrk(c->hDepes, (TAMR_U32)((int64_t)inserted + (int64_t)(c->orthLen + 1) - bytes),
                                0);
  // Reached after failed steps too, so the working copies do not outlive the sentence.
  hlp_FreeSentence(c);
  return e;
}

}  // namespace

// ---- shared helpers ----

int tts_kx_wordSeg_stricmp(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (TAMR_U32 i = 0; b[i] != 0; ++i) {
    const char lower = (char)tts_kx_cstdlib_tolower((uint8_t)b[i]);
    if (a[i] == b[i] || a[i] == lower) continue;
    return (uint8_t)a[i] < (uint8_t)b[i] ? -1 : 1;
  }
  return 0;
}

TAMR_U32 wordseg_loc_Chars(const char *s, TAMR_U32 n) {
  TAMR_U32 k = 0;
  for (TAMR_U32 i = 0; i < n; ++i) k += hlp_IsUtf8Lead(s[i]) ? 1 : 0;
  return k;
}

// Positions before marker 0 become 0, and without markers the base is 0.
TAMR_U32 wordseg_loc_Rel(const FeWordSeg *c, TAMR_U32 i) {
  const TAMR_U32 base = c->nMk != 0 ? c->mk[0].curPos : 0;
  return c->mk[i].curPos >= base ? c->mk[i].curPos - base : 0;
}

// The offset of a character's first byte gives that character's index; offsets past the end give
// the number of characters. It counts from the start each time.
TAMR_U32 wordseg_loc_CharIndex(const FeWordSeg *c, TAMR_U32 byte) {
  if (byte > c->orthLen) byte = c->orthLen;
  return wordseg_loc_Chars(c->orth, byte);
}

// The inverse of wordseg_loc_CharIndex; an index past the last character gives the length of the
// text.
TAMR_U32 wordseg_loc_ByteOffset(const FeWordSeg *c, TAMR_U32 index) {
  TAMR_U32 k = 0;
  for (TAMR_U32 i = 0; i < c->orthLen; ++i) {
    if (!hlp_IsUtf8Lead(c->orth[i])) continue;
    if (k == index) return i;
    ++k;
  }
  return c->orthLen;
}

TAMR_ERROR wordseg_loc_NoMemory(const FeWordSeg *c) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_NO_MEMORY, nullptr);
  return KX_WORDSEG_ERR_NO_MEMORY;
}

void wordseg_loc_Trace(const FeWordSeg *c, const char *format, ...) {
  // The flag is read from the log level once per sentence, in hlp_Sentence.
  if (c->trace == 0) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, kTraceLevel, 0, format, args);
  va_end(args);
}

// Makes room for `extra` more bytes of text. The three blocks may move, so pointers into them must
// be taken again afterwards.
TAMR_ERROR wordseg_loc_Reserve(FeWordSeg *c, TAMR_U32 extra) {
  if ((uint64_t)c->orthLen + extra <= c->orthCap) return 0;
  const uint64_t cap = (uint64_t)c->orthCap + (extra > 32 ? extra : 32);
  if (cap > 0x7FFFFFF0u) return wordseg_loc_NoMemory(c);
  KxHeap *heap = c->rsrc->pHeap;
  // Region and hex get the byte capacity of the text, which is enough because a character takes at
  // least one byte.
  char **blocks[3] = {&c->orth, &c->region, &c->hex};
  for (char **b : blocks) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(heap, *b, (size_t)cap + 1));
    if (grown == nullptr) return wordseg_loc_NoMemory(c);
    *b = grown;
  }
  // Raised only after the three blocks have grown, so a failure in between leaves the old, smaller
  // capacity in force.
  c->orthCap = (TAMR_U32)cap;
  return 0;
}

void wordseg_loc_TraceMarkers(const FeWordSeg *c, const char *title) {
  if (c->trace == 0) return;
  wordseg_loc_Trace(c, "%s", title);
  for (TAMR_U32 i = 0; i < c->nMk; ++i) {
    const MarkerT &m = c->mk[i];
    const char *name = tts_kx_marker_CatalogueName(m.type);
    char arg[64] = "";
    const char *label = "";
    if (m.type == MARKER_MULTIWORD) {
      arg[0] = m.arg.number != 0 ? '1' : '0';
      arg[1] = 0;
    } else if (tts_kx_marker_HasStringArg(m.type) && m.arg.str != nullptr) {
      label = "ARG=";
      TAMR_U32 n = 0;
      while (n < 63 && m.arg.str[n] != 0) ++n;
      tts_kx_cstdlib_memcpy(arg, m.arg.str, n);
      arg[n] = 0;
    }
    wordseg_loc_Trace(c, "marker[%d] %d(%s) %u,%u %u,%u %s%s", (int)i, (int)m.type,
                      name != nullptr ? name : "?", (unsigned)m.refPos, (unsigned)m.refLen,
                      (unsigned)m.curPos, (unsigned)m.curLen, label, arg);
  }
}

// Counts the syllables, or the characters in character mode, and records where each ends in
// c->ends. A result of 0 means that the text does not split; the array is overwritten by the next
// call.
TAMR_U32 wordSeg_GetOrthPinyinWords(FeWordSeg *c, const char *text, TAMR_U32 length) {
  TAMR_U32 count = 0;
  if (c->charMode) {
    for (TAMR_U32 i = 0; i < length; ++i) {
      // A character ends where the next byte starts another one: two three-byte characters give
      // the ends 3 and 6.
      if (i + 1 < length && !hlp_IsUtf8Lead(text[i + 1])) continue;
      // Counting goes on past the size of the array, so callers must compare the result with
      // KX_WORDSEG_MAX_UNITS before using the ends.
      if (count < KX_WORDSEG_MAX_UNITS) c->ends[count] = (TAMR_U16)(i + 1);
      ++count;
    }
    return count;
  }
  TAMR_U32 letters = 0;
  for (TAMR_U32 i = 0; i < length; ++i) {
    const char ch = text[i];
    bool end = false;
    if (ch >= 'a' && ch <= 'z') {
      ++letters;
    } else if (ch >= '0' && ch <= '9') {
      // After letters the digit must be a tone from 1 to toneLimit, so "ma0" is refused. A digit
      // without letters is a unit by itself.
      if (letters != 0 && (ch < '1' || ch > c->toneLimit)) return 0;
      end = true;
    } else if (ch == '\'' && letters != 0 && text[i - 1] == 'r') {
      end = true;
    } else {
      return 0;
    }
    if (end) {
      if (count < KX_WORDSEG_MAX_UNITS) c->ends[count] = (TAMR_U16)(i + 1);
      ++count;
      letters = 0;
    }
  }
  // Letters without a closing digit make the whole word unusable: "ma1ma" gives 0, not 1.
  return letters != 0 ? 0 : count;
}

// ---- interface ----

TAMR_ERROR tts_kx_fe_word_seg_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_WORDSEG_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_WORDSEG_ERR_INVALID_ARG;
  const void *table = nullptr;
  KX_HSAFE hSs{}, hDepes{}, hDct{};
  if ((e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_WORDSEG_ERR_INVALID_ARG, &table, &hSs)) != 0)
    return e;
  // Saved before the next lookup, because `table` is reused for each of the three objects.
  const ISynthStream *ss = static_cast<const ISynthStream *>(table);
  if ((e = tts_kx_objc_GetInterface(r->pObjc, kDepesObject, KX_WORDSEG_ERR_INVALID_ARG, &table, &hDepes)) !=
      0) {
    hlp_Release(r, true, false, false);
    return e;
  }
  const IFeDepes *depes = static_cast<const IFeDepes *>(table);
  if ((e = tts_kx_objc_GetInterface(r->pObjc, kDctObject, KX_WORDSEG_ERR_INVALID_ARG, &table, &hDct)) != 0) {
    hlp_Release(r, true, true, false);
    return e;
  }
  FeWordSeg *c = tts_kx_heap_New<FeWordSeg>(r->pHeap);
  if (c == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_NO_MEMORY, nullptr);
    hlp_Release(r, true, true, true);
    return KX_WORDSEG_ERR_NO_MEMORY;
  }
  c->rsrc = r;
  c->ss = ss;
  c->depes = depes;
  c->hDepes = hDepes;
  c->dct = static_cast<const IFeDctLkp *>(table);
  c->hDct = hDct;
  c->grammar = 1;
  // The highest digit accepted as a tone, compared as a character.
  c->toneLimit = '6';
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, r->pLog, &tts_kx_modInfoFeWordSeg);
  // Comes after the dictionary fields are set, since hlp_ReadMode looks up its setting through
  // them.
  if ((e = hlp_ReadMode(c)) != 0) {
    hlp_Release(r, true, true, true);
    tts_kx_heap_Free(r->pHeap, c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_WORDSEG_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_word_seg_ObjClose(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeWordSeg *c = hlp_Object(hObj, &e);
  if (c == nullptr) return e;
  // The streams are closed while the stream object is still held; hlp_Release gives it back
  // afterwards. A failure to close is not reported.
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  hlp_FreeSentence(c);
  RsrcRecord *r = c->rsrc;
  hlp_Release(r, true, true, true);
  tts_kx_heap_Free(r->pHeap, c);
  return 0;
}

// Checks the handle and changes nothing in the object.
TAMR_ERROR tts_kx_fe_word_seg_ObjReopen(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  hlp_Object(hObj, &e);
  return e;
}

TAMR_ERROR tts_kx_fe_word_seg_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  TAMR_ERROR e = 0;
  FeWordSeg *c = hlp_Object(hObj, &e);
  if (c == nullptr) return e;
  // Closes streams left open by an earlier start before the opener is set up again.
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, c->rsrc->pLog, &tts_kx_modInfoFeWordSeg);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, kText, 0, &c->inText);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, KX_CONTENT_TYPE_MARKERS, 0, &c->inMarkers);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, kText, &c->outText);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, KX_CONTENT_TYPE_MARKERS, &c->outMarkers);
  if ((e = tts_kx_synstrmaux_OpenStreams(&c->opener, c->ss, hSet)) != 0) {
    tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
    return e;
  }
  c->grammar = 1;
  // A trial run on an empty layer shows whether the module can be executed. If it cannot, the
  // start still succeeds and hlp_Prepare stops before the grammar.
  if ((e = c->depes->pfSetLayerUtf8(c->hDepes, 0, "", 0)) != 0) {
    tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
    return e;
  }
  if (c->depes->pfExecModule(c->hDepes, kModule) != 0) {
    c->grammar = 0;
    tts_kx_log_OutText(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, kTraceLevel, 0,
                       "depes grammar %s not present", kModule);
  }
  return 0;
}

TAMR_ERROR tts_kx_fe_word_seg_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  TAMR_ERROR e = 0;
  FeWordSeg *c = hlp_Object(hObj, &e);
  if (c == nullptr) return e;
  if (result == nullptr) return KX_WORDSEG_ERR_INVALID_ARG;
  if (c->inText.pHandleData == nullptr || c->inMarkers.pHandleData == nullptr) return 0;
  TAMR_U32 sentence = 0;
  // Handles the cases without a ready sentence and sets *result itself; `sentence` tells whether
  // there is one to work on.
  e = tts_kx_wordparsers_PollSentence(c->rsrc, c->ss, &c->opener, c->inText, c->inMarkers, c->outMarkers,
                                      result, &sentence);
  return e == 0 && sentence != 0 ? hlp_Sentence(c) : e;
}

TAMR_ERROR tts_kx_fe_word_seg_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeWordSeg *c = hlp_Object(hObj, &e);
  if (c == nullptr) return e;
  return tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
}

TAMR_ERROR tts_kx_fe_word_seg_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IWordSeg **>(table), &kTable,
                               KX_WORDSEG_ERR_INVALID_ARG, KX_WORDSEG_ERR_NOT_SUPPORTED);
}
