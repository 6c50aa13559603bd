// Applying the word-segmentation grammar's result: the output layers are
// compared with the input layers column by column; changed syllables
// replace the old ones in the text, added and removed word boundaries are
// inserted into and deleted from it, and the WORD and SET_HEXA markers of
// every changed stretch are built again from the hex codes of the words
// they came from.
//
// Layers 1 (codes in pinyin mode, characters in character mode) and 2
// (syllables) of each pair have the same characters at the same character
// positions; in pinyin mode layer 1 is ASCII, so its byte offsets are
// layer 2's character indexes.
#include "frontend/wordparsers/fe_wordseg.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"

namespace {

constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);

// A view of bytes owned elsewhere: n is the length in bytes, and s need not end in a zero byte, so
// loops over a layer stop at n.
struct Layer {
  const char *s;
  TAMR_U32 n;
};

// Bytes of the form 10xxxxxx continue a UTF-8 character; counting the other bytes counts
// characters.
bool hlp_IsUtf8Lead(char b) { return ((uint8_t)b & 0xC0) != 0x80; }

// Byte offset of character `index` of a layer (its length when beyond).
TAMR_U32 hlp_CharToByte(Layer l, TAMR_U32 index) {
  // Counts lead bytes until the wanted one. For the bytes 61 C3 A9 62, index 2 gives byte 3, and
  // index 3 gives 4, the length.
  TAMR_U32 k = 0;
  for (TAMR_U32 i = 0; i < l.n; ++i) {
    if (!hlp_IsUtf8Lead(l.s[i])) continue;
    if (k == index) return i;
    ++k;
  }
  return l.n;
}

// Skips continuation bytes, so that the result is the start of a character or the layer's length.
TAMR_U32 hlp_NextChar(Layer l, TAMR_U32 at) {
  TAMR_U32 i = at + 1;
  while (i < l.n && !hlp_IsUtf8Lead(l.s[i])) ++i;
  return i;
}

// A miss is reported as l.n, which callers test with >=. An empty piece counts as a miss, and that
// is how a code absent from a short hex string ends up as a failure in Unit.
TAMR_U32 hlp_Find(Layer l, TAMR_U32 from, const char *piece, TAMR_U32 n) {
  if (n == 0) return l.n;
  for (TAMR_U32 i = from; i + n <= l.n; ++i)
    if (tts_kx_cstdlib_memcmp(l.s + i, piece, n) == 0) return i;
  return l.n;
}

// Columns end at ' ' or '*', or at the end of the layer. A ' ' stands for a word boundary that is
// also in the text, a '*' for a joint between syllables that has no character there.
TAMR_U32 hlp_ColumnEnd(Layer l, TAMR_U32 from) {
  TAMR_U32 i = from;
  while (i < l.n && l.s[i] != ' ' && l.s[i] != '*') ++i;
  return i;
}

// Marker positions count from the position of marker 0, so this is added to a text offset to get a
// curPos. Without markers the base is 0.
TAMR_U32 hlp_Base(const FeWordSeg *c) { return c->nMk != 0 ? c->mk[0].curPos : 0; }

// The text of character columns [from, to) of `l` without '~' (and spaces
// with `spaces`), at most 63 bytes; false when longer.
bool hlp_Unit(Layer l, TAMR_U32 fromChar, TAMR_U32 toChar, bool spaces, char *out, TAMR_U32 *n) {
  // The columns are given in characters because that is the unit the two layers share; the copy
  // itself works on bytes.
  const TAMR_U32 a = hlp_CharToByte(l, fromChar), b = hlp_CharToByte(l, toChar);
  *n = 0;
  for (TAMR_U32 i = a; i < b; ++i) {
    if (l.s[i] == '~' || (spaces && l.s[i] == ' ')) continue;
    // Leaves room for the terminator in the callers' 64-byte buffers. On this path out is not
    // terminated and must not be read as a string.
    if (*n >= KX_WORDSEG_MAX_UNIT_BYTES) return false;
    out[(*n)++] = l.s[i];
  }
  out[*n] = 0;
  return true;
}

void hlp_Public(const FeWordSeg *c, TAMR_U32 id) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeWordSeg, id, nullptr);
}

// Works in two phases. Unit, called for each syllable, edits the text and marks the edited
// characters 'X' in region; Rebuild then reads those marks and renews the markers. Rebuild has to
// come last, because it needs the final text and the final region and hex strings.
class Apply {
 public:
  // In character mode there is just one layer, so layer 2 is made the same as layer 1 and the rest
  // of the class needs no special case for reading it.
  explicit Apply(FeWordSeg *c) : c_(c) {
    in1_ = Layer{c->in[0], c->inLen[0]};
    in2_ = Layer{c->charMode ? c->in[0] : c->in[1], c->charMode ? c->inLen[0] : c->inLen[1]};
    out1_ = Layer{c->out1, c->out1Len};
    out2_ = Layer{c->charMode ? c->out1 : c->out2, c->charMode ? c->out1Len : c->out2Len};
  }

  TAMR_ERROR Run(TAMR_U32 *failed) {
    *failed = 0;
    for (TAMR_U32 k = 0; k < c_->nEntries; ++k) {
      const WordSegEntry &e = c_->entries[k];
      // Entries passed over here do not move the layer cursors; the next search simply runs on
      // past their columns.
      if (e.hex == nullptr || e.bopomofo != 0) continue;
      // Read anew for each entry, because edits made for earlier entries have shifted the markers.
      TAMR_U32 pos = wordseg_loc_Rel(c_, e.marker);
      for (TAMR_U32 u = 0; u < e.units; ++u) {
        bool fail = false;
        const TAMR_ERROR err = Unit(e, u, &pos, &fail);
        if (err != 0) return err;
        // A mismatch between layers and text is not an error code: the caller sees 0 with *failed
        // set. Edits already made stay in the text, and the markers are not rebuilt.
        if (fail) {
          *failed = 1;
          return 0;
        }
      }
    }
    const TAMR_ERROR err = Rebuild();
    // Running out of memory is passed on without this message.
    if (err != 0 && err != KX_WORDSEG_ERR_NO_MEMORY) hlp_Public(c_, KX_WORDSEG_MSG_APPLY);
    return err;
  }

 private:
  // What layer 1 holds for unit u of an entry.
  void Piece(const WordSegEntry &e, TAMR_U32 u, const char **piece, TAMR_U32 *n) const {
    // In character mode ends[] holds the end offset of each unit in e.text, so a unit runs from
    // the previous end to its own.
    if (c_->charMode) {
      const TAMR_U32 from = u == 0 ? 0 : e.ends[u - 1];
      *piece = e.text + from;
      *n = e.ends[u] - from;
      return;
    }
    // In pinyin mode a syllable has four hex digits: with two units and hex "4e2d56fd", unit 1 is
    // "56fd". A single-unit entry uses its whole string. A unit beyond the end of the string gets
    // length 0, which hlp_Find treats as not found.
    const TAMR_U32 hexLen = (TAMR_U32)tts_kx_cstdlib_strlen(e.hex);
    *piece = e.units == 1 ? e.hex : e.hex + 4 * u;
    *n = e.units == 1 ? hexLen : (4 * u + 4 <= hexLen ? 4 : 0);
  }

  // Layer text for a message: the service's layers are not terminated.
  static void Excerpt(Layer l, TAMR_U32 from, char *out, TAMR_U32 size) {
    TAMR_U32 n = 0;
    // The test n + 1 < size keeps one byte for the terminator; longer text is cut.
    for (TAMR_U32 i = from; i < l.n && n + 1 < size; ++i) out[n++] = l.s[i];
    out[n] = 0;
  }

  // Shows the piece that was looked for, the searched layer from the cursor on, and the start of
  // the output layer. The piece is cut to 63 bytes to fit its buffer.
  void NotFound(const char *piece, TAMR_U32 n, Layer l, TAMR_U32 from, bool input) {
    char code[64], layer[256], out1[256];
    const TAMR_U32 k = n < 63 ? n : 63;
    tts_kx_cstdlib_memcpy(code, piece, k);
    code[k] = 0;
    Excerpt(l, from, layer, sizeof layer);
    Excerpt(out1_, 0, out1, sizeof out1);
    const bool pin = !c_->charMode;
    tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_NOT_FOUND, "%s%s%s%s%s%s",
                         pin || !input ? "hex1(first 4 chars)" : "orth1", layer,
                         pin || !input ? "hex2" : "orth2", code, "OutL1", out1);
  }

  void TooLong(const char *what, TAMR_U32 start, TAMR_U32 end) {
    tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_TOO_LONG, "%s%d%s%d", what,
                         (int)start, "end position", (int)end);
  }

  // Phase 1 for one unit; *pos is the unit's byte offset in the text.
  TAMR_ERROR Unit(const WordSegEntry &e, TAMR_U32 u, TAMR_U32 *pos, bool *fail) {
    // Finds the unit's column in both layers by its code, compares the layer 2 text of the two
    // columns, edits the text if they differ, and then handles the separator after the column.
    // Searching from the cursors lets a code that occurs twice match its own occurrence in turn.
    const char *piece = nullptr;
    TAMR_U32 n = 0;
    Piece(e, u, &piece, &n);
    // Input column (layer 1 bytes; in character mode also characters of
    // layer 1 itself, so byte offsets are converted where needed).
    const TAMR_U32 inStart = hlp_Find(in1_, inCursor_, piece, n);
    if (inStart >= in1_.n) {
      NotFound(piece, n, in1_, inCursor_, true);
      *fail = true;
      return 0;
    }
    const TAMR_U32 inEnd = hlp_ColumnEnd(in1_, inStart);
    // Turns byte offsets of layer 1 into character positions, which are valid for layer 2 as well.
    const TAMR_U32 inChars0 = wordseg_loc_Chars(in1_.s, inStart), inChars1 = wordseg_loc_Chars(in1_.s, inEnd);
    char inUnit[64], outUnit[64];
    TAMR_U32 inN = 0, outN = 0;
    // Both tests are needed: the first limits the width of the column, the second the bytes copied
    // from it, which can be more when characters take several bytes.
    if (inChars1 - inChars0 > KX_WORDSEG_MAX_UNIT_BYTES ||
        !hlp_Unit(in2_, inChars0, inChars1, false, inUnit, &inN)) {
      TooLong("(L1InIdx)start position", inStart, inEnd);
      *fail = true;
      return 0;
    }
    const TAMR_U32 outStart = hlp_Find(out1_, outCursor_, piece, n);
    if (outStart >= out1_.n) {
      NotFound(piece, n, out1_, outCursor_, false);
      *fail = true;
      return 0;
    }
    // For these two codes the output column is taken as exactly the four digits of the code
    // instead of running to the next separator.
    const bool special =
        !c_->charMode && n == 4 &&
        (tts_kx_cstdlib_memcmp(piece, "d700", 4) == 0 || tts_kx_cstdlib_memcmp(piece, "0aff", 4) == 0);
    TAMR_U32 outEnd = special ? outStart + 4 : hlp_ColumnEnd(out1_, outStart);
    const TAMR_U32 outChars0 = wordseg_loc_Chars(out1_.s, outStart),
                   outChars1 = wordseg_loc_Chars(out1_.s, outEnd);
    if (outChars1 - outChars0 > KX_WORDSEG_MAX_UNIT_BYTES ||
        !hlp_Unit(out2_, outChars0, outChars1, true, outUnit, &outN)) {
      TooLong("start position", outStart, outEnd);
      *fail = true;
      return 0;
    }
    wordseg_loc_Trace(c_, "unit %u of word %u: in _%s_ out _%s_", (unsigned)u, (unsigned)e.marker, inUnit,
                      outUnit);
    // Comparing lengths first keeps memcmp within both texts.
    if (inN != outN || tts_kx_cstdlib_memcmp(inUnit, outUnit, inN) != 0) {
      const TAMR_ERROR err = Replace(*pos, inUnit, inN, outUnit, outN, fail);
      if (err != 0 || *fail) return err;
    }
    // The "~" after a special code belong to its column.
    if (special)
      while (outEnd < out1_.n && out1_.s[outEnd] == '~') ++outEnd;
    *pos += outN;
    // The last input column has no separator and so no boundary to compare. If only the output has
    // ended, 0 is passed, which Boundary rejects.
    if (inEnd < in1_.n) {
      const TAMR_ERROR err = Boundary(in1_.s[inEnd], outEnd < out1_.n ? out1_.s[outEnd] : 0, pos, fail);
      if (err != 0 || *fail) return err;
    }
    inCursor_ = c_->charMode ? hlp_NextChar(in1_, inStart) : inStart + 1;
    // Steps over the separator, but not past the end of the layer.
    outCursor_ = outEnd < out1_.n ? outEnd + 1 : out1_.n;
    return 0;
  }

  // Puts rep in place of the oldN bytes at pos and keeps the text, region, hex and markers in
  // step. It works in pinyin mode only: in character mode the grammar may move boundaries but not
  // change characters, so a difference there is a failure.
  TAMR_ERROR Replace(TAMR_U32 pos, const char *old, TAMR_U32 oldN, const char *rep, TAMR_U32 repN,
                     bool *fail) {
    if (c_->charMode) {
      tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_BAD_UNIT, "%s%s%s%s",
                           "original word", old, "different from replacement word", rep);
      *fail = true;
      return 0;
    }
    // The new text must split into pinyin syllables, because Rebuild later counts syllables to
    // decide how many codes a word takes.
    if (wordSeg_GetOrthPinyinWords(c_, rep, repN) == 0) {
      tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_BAD_UNIT, "%s%s%s%s",
                           "original pinyin", old, "replacement pinyin", rep);
      *fail = true;
      return 0;
    }
    const int64_t diff = (int64_t)repN - (int64_t)oldN;
    // The sum is made in 64 bits so that it cannot wrap round and pass the test.
    if ((uint64_t)pos + oldN > c_->orthLen) {
      tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_RESTORE, "%s%d%s%d%s%d",
                           "incorrect position detected : pos", (int)pos, " - diff", (int)diff, "exceeds len",
                           (int)c_->orthLen);
      hlp_Public(c_, KX_WORDSEG_MSG_APPLY);
      return KX_WORDSEG_ERR_FAILED;
    }
    // Space is reserved before anything is moved, so running out of memory leaves the text as it
    // was.
    if (diff > 0) {
      const TAMR_ERROR e = wordseg_loc_Reserve(c_, (TAMR_U32)diff);
      if (e != 0) return e;
    }
    // Pinyin text is ASCII: bytes and characters coincide in the
    // replaced unit; the region and hex strings are moved by characters.
    const TAMR_U32 ci = wordseg_loc_CharIndex(c_, pos), ce = wordseg_loc_CharIndex(c_, pos + oldN);
    const TAMR_U32 chars = wordseg_loc_Chars(c_->orth, c_->orthLen);
    // The extra 1 here and in the next two moves carries the terminator along.
    tts_kx_cstdlib_memmove(c_->orth + pos + repN, c_->orth + pos + oldN,
                           (size_t)(c_->orthLen - pos - oldN) + 1);
    tts_kx_cstdlib_memcpy(c_->orth + pos, rep, repN);
    tts_kx_cstdlib_memmove(c_->region + ci + repN, c_->region + ce, (size_t)(chars - ce) + 1);
    tts_kx_cstdlib_memmove(c_->hex + ci + repN, c_->hex + ce, (size_t)(chars - ce) + 1);
    for (TAMR_U32 i = 0; i < repN; ++i) {
      c_->region[ci + i] = 'X';
      // An 'x' marks the tone digit that closes a syllable. Rebuild counts these marks to find its
      // place among the codes, so one 'x' must stand for one code.
      c_->hex[ci + i] = rep[i] >= '0' && rep[i] <= '9' ? 'x' : ' ';
    }
    c_->orthLen = (TAMR_U32)((int64_t)c_->orthLen + diff);
    // Marker 0 is left out, as it is the base for the others. When five bytes at 10 become three,
    // a marker at 15 moves to 13, and a WORD starting at 10 with length 5 gets length 3.
    for (TAMR_U32 i = 1; i < c_->nMk; ++i) {
      MarkerT &m = c_->mk[i];
      const TAMR_U32 rel = wordseg_loc_Rel(c_, i);
      if (rel >= pos + oldN)
        m.curPos = (TAMR_U32)((int64_t)m.curPos + diff);
      else if (m.type == MARKER_WORD && rel == pos)
        m.curLen = (TAMR_U32)((int64_t)m.curLen + diff > 0 ? (int64_t)m.curLen + diff : 0);
    }
    wordseg_loc_Trace(c_, "replaced _%s_ by _%s_ at %u", old, rep, (unsigned)pos);
    return 0;
  }

  // Brings the text in line with the separator after a unit. Equal separators need nothing; '*'
  // turned into ' ' inserts a space, ' ' turned into '*' deletes one, and other pairs are a
  // failure.
  TAMR_ERROR Boundary(char in, char out, TAMR_U32 *pos, bool *fail) {
    if (in == out) return 0;
    if (in == '*' && out == ' ') {
      const TAMR_ERROR e = wordseg_loc_Reserve(c_, 1);
      if (e != 0) return e;
      const TAMR_U32 p = *pos > c_->orthLen ? c_->orthLen : *pos;
      const TAMR_U32 ci = wordseg_loc_CharIndex(c_, p);
      const TAMR_U32 chars = wordseg_loc_Chars(c_->orth, c_->orthLen);
      tts_kx_cstdlib_memmove(c_->orth + p + 1, c_->orth + p, (size_t)(c_->orthLen - p) + 1);
      tts_kx_cstdlib_memmove(c_->region + ci + 1, c_->region + ci, (size_t)(chars - ci) + 1);
      tts_kx_cstdlib_memmove(c_->hex + ci + 1, c_->hex + ci, (size_t)(chars - ci) + 1);
      c_->orth[p] = ' ';
      c_->region[ci] = 'X';
      c_->hex[ci] = ' ';
      ++c_->orthLen;
      // Markers at p belong to what follows the new space, so they move too. In "ni3hao3" with p =
      // 3, the text becomes "ni3 hao3" and the next unit starts at 4.
      for (TAMR_U32 i = 1; i < c_->nMk; ++i)
        if (wordseg_loc_Rel(c_, i) >= p) ++c_->mk[i].curPos;
      wordseg_loc_Trace(c_, "boundary inserted at %u", (unsigned)p);
      *pos = p + 1;
      return 0;
    }
    if (in == ' ' && out == '*') {
      const TAMR_U32 p = *pos;
      // Widens to the words on both sides of the space to measure the joined word: "ni3 hao3"
      // gives from 0 and to 8, so 8 - 0 - 1 = 7 bytes after joining.
      TAMR_U32 from = p, to = p + 1;
      while (from > 0 && c_->orth[from - 1] != ' ') --from;
      while (to < c_->orthLen && c_->orth[to] != ' ') ++to;
      if (p + 1 >= c_->orthLen || c_->orth[p] != ' ' || to - from - 1 > KX_WORDSEG_MAX_JOIN) {
        tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_TOO_LONG, "%s%d%s%d",
                             "deleting boundary at position", (int)p, "exceeds max pinyin length",
                             (int)KX_WORDSEG_MAX_JOIN);
        *fail = true;
        return 0;
      }
      const TAMR_U32 ci = wordseg_loc_CharIndex(c_, p);
      const TAMR_U32 chars = wordseg_loc_Chars(c_->orth, c_->orthLen);
      // Moves orthLen - p bytes, which is the rest after the space including the terminator.
      tts_kx_cstdlib_memmove(c_->orth + p, c_->orth + p + 1, (size_t)(c_->orthLen - p));
      tts_kx_cstdlib_memmove(c_->region + ci, c_->region + ci + 1, (size_t)(chars - ci));
      tts_kx_cstdlib_memmove(c_->hex + ci, c_->hex + ci + 1, (size_t)(chars - ci));
      --c_->orthLen;
      // The space is gone, so its place, now the first character of the following word, carries
      // the change mark. Without it Rebuild could take the stretch for unchanged and leave two
      // words' markers on one word.
      c_->region[ci] = 'X';
      c_->hex[ci] = ' ';
      // Markers after the space move back by one: in "ni3 hao3" the second word's marker goes from
      // 4 to 3.
      for (TAMR_U32 i = 1; i < c_->nMk; ++i)
        if (wordseg_loc_Rel(c_, i) > p) --c_->mk[i].curPos;
      wordseg_loc_Trace(c_, "boundary deleted at %u", (unsigned)p);
      return 0;
    }
    hlp_Public(c_, KX_WORDSEG_MSG_APPLY);
    *fail = true;
    return 0;
  }

  // ---- phase 2 ----

  TAMR_U32 Groups(TAMR_U32 entry) const {
    // Number of four-digit codes of an entry; 0 without a hex string, so Settle passes such an
    // entry by.
    const char *hex = c_->entries[entry].hex;
    return hex != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(hex) / 4 : 0;
  }

  // Moves the code cursor to a code that exists; false past the last one.
  bool Settle() {
    while (entry_ < c_->nEntries && code_ >= Groups(entry_)) {
      ++entry_;
      code_ = 0;
    }
    return entry_ < c_->nEntries;
  }

  // Steps over codes that belong to text left unchanged, and stops quietly when the codes run out.
  void Skip(TAMR_U32 codes) {
    while (codes != 0 && Settle()) {
      ++code_;
      --codes;
    }
  }

  // Keeps the markers sorted by curPos and leaves marker 0 in front. A new marker goes behind
  // those at the same position, so the order of two calls decides the order of a pair.
  TAMR_ERROR Insert(const MarkerT &m) {
    if (c_->nMk == c_->mkCap) {
      const TAMR_U32 cap = c_->mkCap + 16;
      MarkerT *grown =
          static_cast<MarkerT *>(tts_kx_heap_Realloc(c_->rsrc->pHeap, c_->mk, (size_t)cap * kMarkerSize));
      if (grown == nullptr) return wordseg_loc_NoMemory(c_);
      c_->mk = grown;
      c_->mkCap = cap;
    }
    TAMR_U32 at = c_->nMk;
    for (TAMR_U32 i = 1; i < c_->nMk; ++i)
      if (c_->mk[i].curPos > m.curPos) {
        at = i;
        break;
      }
    if (c_->nMk == 0) at = 0;
    tts_kx_cstdlib_memmove(c_->mk + at + 1, c_->mk + at, (size_t)(c_->nMk - at) * kMarkerSize);
    c_->mk[at] = m;
    ++c_->nMk;
    return 0;
  }

  // Adds s to the context's list of hex strings, which then holds it. On failure the caller still
  // owns s and has to free it.
  TAMR_ERROR Keep(char *s) {
    if (c_->nHexStrings == c_->capHexStrings) {
      const TAMR_U32 cap = c_->capHexStrings == 0 ? 17 : (TAMR_U32)c_->capHexStrings + 16;
      // The capacity is stored in 16 bits, so growth beyond 0xFFFF is refused before the cast
      // could cut it.
      if (cap > 0xFFFF) return KX_WORDSEG_ERR_FAILED;
      void *grown = tts_kx_heap_Realloc(c_->rsrc->pHeap, c_->hexStrings, (size_t)cap * sizeof(char *));
      if (grown == nullptr) return wordseg_loc_NoMemory(c_);
      c_->hexStrings = static_cast<char **>(grown);
      c_->capHexStrings = (TAMR_U16)cap;
    }
    c_->hexStrings[c_->nHexStrings++] = s;
    return 0;
  }

  // Deletes the SET_HEXA markers that start in [from, to), each with the first WORD at the same
  // position. Other markers in the range stay.
  void RemoveOld(TAMR_U32 from, TAMR_U32 to) {
    for (TAMR_U32 i = 1; i < c_->nMk;) {
      const TAMR_U32 rel = wordseg_loc_Rel(c_, i);
      if (c_->mk[i].type != MARKER_SET_HEXA || rel < from || rel >= to) {
        ++i;
        continue;
      }
      const TAMR_U32 curPos = c_->mk[i].curPos;
      // After the deletion the next marker sits at index i, so i is not advanced.
      Erase(i);
      for (TAMR_U32 j = 1; j < c_->nMk; ++j)
        if (c_->mk[j].type == MARKER_WORD && c_->mk[j].curPos == curPos) {
          Erase(j);
          // Deleting a WORD in front of i shifts the rest down once more. With WORD at 1, SET_HEXA
          // at 2 and another marker at 3, the last one ends at 1, where i now points.
          if (j < i) --i;
          break;
        }
    }
  }

  void Erase(TAMR_U32 i) {
    tts_kx_cstdlib_memmove(c_->mk + i, c_->mk + i + 1, (size_t)(c_->nMk - i - 1) * kMarkerSize);
    --c_->nMk;
  }

  // Makes the WORD and SET_HEXA pair for one space-free word of the final text, taking one code
  // per syllable from the cursor. The codes may come from several entries, as happens when words
  // were joined.
  TAMR_ERROR Word(TAMR_U32 from, TAMR_U32 to) {
    const TAMR_U32 syllables = wordSeg_GetOrthPinyinWords(c_, c_->orth + from, to - from);
    if (syllables == 0) {
      tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoFeWordSeg, KX_WORDSEG_MSG_BAD_UNIT, "%s%s",
                           "parsing region", c_->orth + from);
      return KX_WORDSEG_ERR_FAILED;
    }
    if (!Settle()) return KX_WORDSEG_ERR_FAILED;
    const WordSegEntry &first = c_->entries[entry_];
    // Taken before the loop below moves the cursor. A word starting at code 1 of an entry with
    // refPos 10 gets refPos 12, and with three syllables refLen 6.
    const TAMR_U32 refPos = first.refPos + 2 * code_;
    if ((uint64_t)syllables * 4 > 0xFFFF) return KX_WORDSEG_ERR_FAILED;
    char *hex = static_cast<char *>(tts_kx_heap_Alloc(c_->rsrc->pHeap, (size_t)syllables * 4 + 1));
    if (hex == nullptr) return wordseg_loc_NoMemory(c_);
    // From here on the string belongs to the list, so later error returns must not free it.
    TAMR_ERROR e = Keep(hex);
    if (e != 0) {
      tts_kx_heap_Free(c_->rsrc->pHeap, hex);
      return e;
    }
    for (TAMR_U32 s = 0; s < syllables; ++s) {
      if (!Settle()) return KX_WORDSEG_ERR_FAILED;
      tts_kx_cstdlib_memcpy(hex + 4 * s, c_->entries[entry_].hex + 4 * code_, 4);
      ++code_;
    }
    hex[4 * syllables] = 0;
    MarkerT w{};
    w.type = MARKER_WORD;
    w.curPos = hlp_Base(c_) + from;
    w.curLen = to - from;
    w.refPos = refPos;
    w.refLen = 2 * syllables;
    MarkerT h = w;
    h.type = MARKER_SET_HEXA;
    h.curLen = 8 * syllables;
    h.arg.str = hex;
    wordseg_loc_Trace(c_, "new word %u,%u hex %s", (unsigned)from, (unsigned)(to - from), hex);
    // WORD goes in first, so that Insert places SET_HEXA right behind it.
    if ((e = Insert(w)) == 0) e = Insert(h);
    return e;
  }

  // Walks the region string for stretches of 'n' and 'X'. One 'X' is enough to have the whole
  // stretch rebuilt, because a moved boundary affects the words around it.
  TAMR_ERROR Rebuild() {
    const TAMR_U32 chars = wordseg_loc_Chars(c_->orth, c_->orthLen);
    TAMR_U32 prevEnd = 0;
    for (TAMR_U32 i = 0; i < chars;) {
      if (c_->region[i] != 'n' && c_->region[i] != 'X') {
        ++i;
        continue;
      }
      TAMR_U32 j = i;
      bool changed = false;
      for (; j < chars && (c_->region[j] == 'n' || c_->region[j] == 'X'); ++j)
        if (c_->region[j] == 'X') changed = true;
      // prevEnd is not moved here, so the tones of this stretch are still counted when the next
      // changed stretch is reached.
      if (!changed) {
        i = j;
        continue;
      }
      // Brings the code cursor to the first code of this stretch. If unchanged stretches with 3
      // and 2 tones lie since the last changed one, five codes are skipped.
      TAMR_U32 tones = 0;
      for (TAMR_U32 k = prevEnd; k < i; ++k)
        if ((c_->region[k] == 'n' || c_->region[k] == 'X') && c_->hex[k] == 'x') ++tones;
      Skip(tones);
      const TAMR_U32 from = wordseg_loc_ByteOffset(c_, i), to = wordseg_loc_ByteOffset(c_, j);
      wordseg_loc_Trace(c_, "changed stretch %u-%u: %.*s", (unsigned)from, (unsigned)to, (int)(to - from),
                        c_->orth + from);
      // Must run before the new markers are inserted, or it would delete them as well.
      RemoveOld(from, to);
      for (TAMR_U32 p = from; p < to;) {
        if (c_->orth[p] == ' ') {
          ++p;
          continue;
        }
        TAMR_U32 q = p;
        while (q < to && c_->orth[q] != ' ') ++q;
        const TAMR_ERROR e = Word(p, q);
        if (e != 0) return e;
        p = q;
      }
      // Word has already used up the codes of this stretch, so the next count starts behind it.
      prevEnd = j;
      i = j;
    }
    // Done even if nothing was rebuilt: marker 0 covers the whole text.
    if (c_->nMk != 0) c_->mk[0].curLen = c_->orthLen;
    return 0;
  }

  FeWordSeg *c_;
  Layer in1_{}, in2_{}, out1_{}, out2_{};
  // Byte offsets in the layer 1 strings where the next unit's search starts; they run on across
  // entries.
  TAMR_U32 inCursor_ = 0, outCursor_ = 0;
  // The next unused hex code in phase 2: an entry and the index of a code within it.
  TAMR_U32 entry_ = 0, code_ = 0;
};

}  // namespace

// Two kinds of failure: a nonzero return is an error, while 0 with *failed set to 1 means the
// grammar's output did not fit the text. *failed is not written when an argument is null.
TAMR_ERROR wordSeg_processDepesOutput(FeWordSeg *c, TAMR_U32 *failed) {
  if (c == nullptr || failed == nullptr) return KX_WORDSEG_ERR_INVALID_ARG;
  Apply a(c);
  return a.Run(failed);
}
