// Expansion of the resolved matches: tree evaluation, the two actions, the
// DEPES step, the word alignment and language map, and the token record
// that replaces the span's basic records.
#include "frontend/normalisation/tokentn_expand.h"

#include "frontend/normalisation/tokentn_sentence.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

constexpr TAMR_U32 kTrace = KX_LOG_LEVEL_TRACE;
constexpr TAMR_U32 kDetail = 5;

// Every temporary buffer here comes from this heap, and memory taken from it has to be given back
// to the same one.
KxHeap *hlp_Heap(const TokenTnObject *o) { return o->rsrc->pHeap; }

// Byte length of the character at text[i] within `length` bytes.
TAMR_U32 hlp_CharLength(const char *text, TAMR_U32 i, TAMR_U32 length) {
  // A reported length of 0 counts as 1, so loops that step by this result keep advancing on
  // malformed bytes.
  TAMR_U32 n = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength((unsigned char)text[i]);
  if (n == 0) n = 1;
  // A character cut off by the end of the text is shortened to the bytes that remain: a 3-byte
  // character at i = 4 in 5 bytes yields 1. Callers pass i below length.
  return i + n <= length ? n : length - i;
}

// The width of the blank (U+0020 or U+3000) at text[i], else 0.
TAMR_U32 hlp_Blank(const char *text, TAMR_U32 i, TAMR_U32 length) {
  // Returning 0 at or past the end lets callers loop on this result without a bounds check of
  // their own.
  if (i >= length) return 0;
  if (text[i] == ' ') return 1;
  // U+3000 is the three bytes E3 80 80 in UTF-8. All three must lie within length, so a truncated
  // one is not a blank.
  if (i + 2 < length && (unsigned char)text[i] == 0xE3 && (unsigned char)text[i + 1] == 0x80 &&
      (unsigned char)text[i + 2] == 0x80)
    return 3;
  return 0;
}

// Start of the character before byte i (0 for i = 0).
TAMR_U32 hlp_Previous(const char *text, TAMR_U32 i) {
  if (i == 0) return 0;
  // Continuation bytes have the form 10xxxxxx, so stepping back over them lands on a lead byte.
  // For "a" followed by U+3000 and i = 4, p goes 3, 2, 1 and stops at 1.
  TAMR_U32 p = i - 1;
  while (p > 0 && ((unsigned char)text[p] & 0xC0) == 0x80) --p;
  return p;
}

TAMR_ERROR hlp_AppendBytes(TokenTnObject *o, StrRes *s, const char *bytes, TAMR_U32 n) {
  if (n == 0 || bytes == nullptr) return 0;
  // The n bytes and the NUL after them are written without another check, so this relies on the
  // growth leaving room for both.
  TAMR_ERROR e = tts_kx_growStrRes(o, s, n);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(s->text + s->length, bytes, n);
  s->length = (TAMR_U16)(s->length + n);
  s->text[s->length] = 0;
  return 0;
}

// Writes one blank per byte, not per character. applyExpansion uses it to keep the language map as
// long as the text when that text carries no language letters.
TAMR_ERROR hlp_AppendBlanks(TokenTnObject *o, StrRes *s, TAMR_U32 n) {
  if (n == 0) return 0;
  TAMR_ERROR e = tts_kx_growStrRes(o, s, n);
  if (e != 0) return e;
  tts_kx_cstdlib_memset(s->text + s->length, ' ', n);
  s->length = (TAMR_U16)(s->length + n);
  s->text[s->length] = 0;
  return 0;
}

// The pool text of the first dictionary expansion for submatch n.
const char *hlp_Expanded(const TokenTnObject *o, const TnMatchData *m, TAMR_U16 n) {
  // The first entry for the submatch wins. The offset is checked against the pool, so a stale or
  // out-of-range entry is passed over and the caller falls back to the sentence text.
  for (TAMR_U16 i = 0; i < m->expandedCount && i < KX_TN_MAX_EXPANDED; ++i)
    if (m->expanded[i].submatch == n && m->expanded[i].offset < o->expandedPool.length)
      return o->expandedPool.text + m->expanded[i].offset;
  return nullptr;
}

// The input word starting at sentence position p gets the offset.
void hlp_AlignWord(TokenTnObject *o, TAMR_U32 p, TAMR_U32 offset) {
  AlignmentData &a = o->alignment;
  // Only an exact word start matches. A position inside a word, or outside the span, changes
  // nothing.
  for (TAMR_U16 i = 0; i < a.inputCount; ++i) {
    if (a.inputStarts[i] != p) continue;
    // The offset is held in 16 bits, so larger values saturate at 0xFFFE instead of wrapping round
    // to a small offset.
    a.outputStarts[i] = (TAMR_U16)(offset > 0xFFFE ? 0xFFFE : offset);
    return;
  }
}

// Input word starts at sentence position p, and the word before
// punctuation that p follows.
void hlp_AlignAt(TokenTnObject *o, TAMR_U32 p, TAMR_U32 offset) {
  hlp_AlignWord(o, p, offset);
  const char *t = o->sentence;
  const TAMR_U32 n = o->sentenceLength;
  // The step back over punctuation is for positions that hold a word character and have something
  // before them.
  if (p == 0 || p >= n || tts_kx_TOK_IS_ALPHANUM(t + p) == 0) return;
  TAMR_U32 q = hlp_Previous(t, p);
  if (tts_kx_TOK_IS_PUNCT(t + q) == 0) return;
  // Input words are split at spaces alone, so a word may begin with punctuation. In say "hi, the h
  // is at 5 but the input word starts at the quote at 4; with the quote classed as punctuation, q
  // stops at 4 and that word gets the offset too.
  while (q != 0 && tts_kx_TOK_IS_PUNCT(t + q) != 0 && tts_kx_TOK_IS_PUNCT(t + hlp_Previous(t, q)) != 0)
    q = hlp_Previous(t, q);
  // If the run's first character is itself classed as a blank, the word starts behind it.
  const TAMR_U32 b = hlp_Blank(t, q, n);
  if (b != 0) q += b;
  hlp_AlignWord(o, q, offset);
}

// ---- DEPES ----

struct DepesLayers {
  // Borrowed text: it is the layer returned by the DEPES interface or an empty literal, and is not
  // freed here.
  const char *t0;
  TAMR_U32 l0;
  // Owned by tts_kx_textnormalizer_DoDepes, which allocates it, writes the NUL after each pass
  // that changes it, and frees it.
  char *map;
  TAMR_U32 length;  // bytes of map in use
  TAMR_U32 room;    // bytes of map, the NUL included
};

// Byte widening: the language byte of each multi-byte layer-0 character is
// followed by '~' for the rest of its bytes.
void hlp_Widen(DepesLayers &d) {
  // Assumes one map byte per character of layer 0 and stretches it to one per byte, so that both
  // can be indexed alike. For a 2-byte character followed by "a", the map LN becomes L~N and its
  // length goes from 2 to 3.
  for (TAMR_U32 n = 0; n < d.l0;) {
    const TAMR_U32 cl = hlp_CharLength(d.t0, n, d.l0);
    if (n >= d.length) return;
    if (cl > 1) {
      // One byte of the buffer stays free for the NUL that the caller writes at d.length.
      if (d.length + cl - 1 >= d.room) return;
      tts_kx_cstdlib_memmove(d.map + n + cl, d.map + n + 1, d.length - (n + 1));
      tts_kx_cstdlib_memset(d.map + n + 1, '~', cl - 1);
      d.length += cl - 1;
    }
    n += cl;
  }
}

// Moves the language letter at n to the word start q of layer 0; true when
// it moved.
bool hlp_MoveLetter(TokenTnObject *o, DepesLayers &d, TAMR_U32 n, TAMR_U32 q) {
  // A letter moves only onto a blank of the map. If the target is taken or lies beyond the map,
  // the letter at n is erased, so the one placed earlier wins.
  if (q < d.length && d.map[q] == ' ') {
    d.map[q] = d.map[n];
    d.map[n] = ' ';
    return true;
  }
  tokentn_loc_Trace(o, kDetail, "DEPES language layer problem, trying to overwrite [%d] \"%c\" when aligning with [%d] \"%c\"; ignore",
                    (int)q, q < d.length ? d.map[q] : ' ', (int)n, d.map[n]);
  d.map[n] = ' ';
  return false;
}

// Every language letter ends on the first byte of its word; other bytes
// become blanks.
void hlp_PlaceLetters(TokenTnObject *o, DepesLayers &d) {
  const char *t0 = d.t0;
  const TAMR_U32 l0 = d.l0;
  // Each letter moves at most once, back or forward, so the walk ends; the
  // bound guards against data that would not.
  TAMR_U32 steps = 4 * (d.length + 1);
  for (TAMR_U32 n = 0; n < d.length && steps-- > 0;) {
    const char b = d.map[n];
    const TAMR_U32 cl = hlp_CharLength(d.map, n, d.length);
    // The filler from hlp_Widen has done its work once positions match bytes, and must not reach
    // the final map.
    if (b == '~') {
      d.map[n++] = ' ';
      continue;
    }
    if (b == ' ') {
      ++n;
      continue;
    }
    // Only L and N count as language letters. Anything else is blanked over its whole character,
    // which keeps the map's length unchanged.
    if (b != 'L' && b != 'N') {
      tts_kx_cstdlib_memset(d.map + n, ' ', cl);
      n += cl;
      continue;
    }
    // A letter at the very start, or directly after a blank of the text, already marks a word
    // start and stays.
    if (n == 0 || (n <= l0 && hlp_Blank(t0, hlp_Previous(t0, n), l0) != 0)) {
      ++n;
      continue;
    }
    // The blank that bounds the letter's word on the left.
    TAMR_U32 at = n;
    while (at < l0 && ((unsigned char)t0[at] & 0xC0) == 0x80) ++at;
    TAMR_U32 bound = 0;
    bool found = false;
    // A letter lying under a blank belongs to the word that follows, so that blank is the bound;
    // otherwise the search runs back to the nearest blank on the left.
    if (hlp_Blank(t0, at, l0) != 0) {
      bound = at;
      found = true;
    } else {
      for (TAMR_U32 p = at > l0 ? l0 : at; p > 0 && !found;) {
        p = hlp_Previous(t0, p);
        if (hlp_Blank(t0, p, l0) != 0) {
          bound = p;
          found = true;
        }
        if (p == 0) break;
      }
    }
    const TAMR_U32 bw = found ? hlp_Blank(t0, bound, l0) : 0;
    const TAMR_U32 q = bound + bw;
    // The word starts right after the bound. With layer 0 "ab cd", a letter at 4 finds the blank
    // at 2 and moves back to 3, and a letter at 2 lies on that blank and moves forward to 3.
    if (bw != 0 && q < l0 && hlp_Blank(t0, q, l0) == 0) {
      if (hlp_MoveLetter(o, d, n, q))
        n = q;
      else
        ++n;
      continue;
    }
    // With no blank on the left the letter belongs to the first word, which starts at byte 0. In
    // "ab cd" a letter at 1 moves to 0. If byte 0 of the map is taken, the letter is dropped.
    if (bound == 0 && l0 > 0) {
      const TAMR_U32 second = hlp_CharLength(t0, 0, l0);
      if (second < l0 && hlp_Blank(t0, second, l0) == 0) {
        hlp_MoveLetter(o, d, n, 0);
        ++n;
        continue;
      }
    }
    ++n;
  }
}

}  // namespace

// Tests the character that text points at, so callers pass a pointer into a NUL-terminated
// sentence. The loop covers every class id from the first to the last named one, which makes the
// numeric order of those ids matter.
TAMR_U32 tts_kx_TOK_IS_PUNCT(const char *text) {
  if (text == nullptr || text[0] == 0) return 0;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(text);
  for (int cls = KX_CHARCLASS_PUNCTUATION; cls <= KX_CHARCLASS_CJK_SYMBOL_PUNCTUATION; ++cls)
    if (tts_kx_utf8_BelongsToSet(cls, text, 0, n) != 0) return 1;
  return 0;
}

TAMR_U32 tts_kx_TOK_IS_ALPHANUM(const char *text) {
  if (text == nullptr || text[0] == 0) return 0;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(text);
  // Blanks are ruled out before the class lookup, so the result for them does not depend on the
  // class tables.
  if (hlp_Blank(text, 0, n) != 0) return 0;
  return tts_kx_utf8_BelongsToSet(KX_CHARCLASS_WORDCHAR, text, 0, n) != 0 ? 1 : 0;
}

TAMR_ERROR tts_kx_textnormalizer_DoDepes(TokenTnObject *o, const char *module, TAMR_U16 firstWord,
                                         TAMR_U32 alignment, TAMR_U32 *produced, StrRes *languageOutput) {
  *produced = 0;
  TnActionContext &c = o->actionContext;
  const char *input = c.input;
  // The module name is passed on without its first character; a null or empty name becomes "".
  const char *name = module != nullptr && module[0] != 0 ? module + 1 : "";
  if (o->detailedLogging)
    tokentn_loc_Trace(o, kDetail, "_%s ( %s )", module != nullptr ? module : "", input != nullptr ? input : "");
  // Empty input, or the literal text NULL, counts as handled but appends nothing. The caller also
  // tests the output length, so such a node adds neither text nor map.
  if (input == nullptr || input[0] == 0 || tts_kx_cstdlib_strcmp(input, "NULL") == 0) {
    *produced = 1;
    return 0;
  }
  const IFeDepes *depes = o->depes;
  const KX_HSAFE h = o->hDepes;
  if (depes == nullptr || c.output == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  const TAMR_U32 inLength = (TAMR_U32)tts_kx_cstdlib_strlen(input);
  if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, "DEPES IN (%s)(running len=%d)", input, (int)c.runningLength);
  *produced = 1;
  // The input layer and the word markers have to be set before the module runs; the markers and
  // both layers are read back afterwards.
  TAMR_ERROR e = depes->pfSetLayerUtf8(h, 0, input, inLength);
  if (e != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_DEPES_LAYER0);
    return e;
  }
  // One flag per input character: 1 on the first character of each word.
  StrRes &flags = o->wordStarts;
  if ((e = tts_kx_resetStrRes(o, &flags)) != 0) return e;
  // There are at most as many characters as bytes, so inLength flags are enough.
  if ((e = tts_kx_growStrRes(o, &flags, inLength)) != 0) return e;
  tts_kx_cstdlib_memset(flags.text, 0, inLength + 1);
  TAMR_U32 chars = 0;
  bool afterBlank = true;
  // The index counts characters while i counts bytes, so U+3000 takes one flag and three bytes.
  // "ab cd" gives the flags 1 0 0 1 0 with chars = 5.
  for (TAMR_U32 i = 0; i < inLength; ++chars) {
    const TAMR_U32 b = hlp_Blank(input, i, inLength);
    flags.text[chars] = b == 0 && afterBlank ? 1 : 0;
    afterBlank = b != 0;
    i += b != 0 ? b : hlp_CharLength(input, i, inLength);
  }
  if ((e = depes->pfSetMarker(h, reinterpret_cast<const uint8_t *>(flags.text), chars)) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_DEPES_SET_MARKER);
    return e;
  }
  if ((e = depes->pfExecModule(h, name)) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_DEPES_MODULE, "%s%s", "functionName", name);
    return e;
  }
  uint8_t *markers = nullptr;
  TAMR_S16 markerCount = 0;
  if ((e = depes->pfGetMarker(h, &markers, &markerCount)) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_DEPES_GET_MARKER);
    return e;
  }
  char *t0 = nullptr, *t1 = nullptr;
  TAMR_S16 s0 = 0, s1 = 0;
  if ((e = depes->pfGetLayerUtf8(h, 0, &t0, &s0)) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_DEPES_GET_LAYER0);
    return e;
  }
  // A null layer or a size that is not positive is treated as empty.
  const TAMR_U32 l0 = t0 != nullptr && s0 > 0 ? (TAMR_U32)s0 : 0;
  TAMR_U32 k0 = 0;
  for (TAMR_U32 i = 0; i < l0; ++k0) i += hlp_CharLength(t0, i, l0);
  if (o->detailedLogging)
    tokentn_loc_Trace(o, kDetail, "DEPES Layer 0 OUT strsize(%d bytes, %d chars) -> (%.*s)", (int)l0, (int)k0,
                      (int)l0, l0 != 0 ? t0 : "");
  if ((e = depes->pfGetLayerUtf8(h, 1, &t1, &s1)) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_DEPES_GET_LAYER1);
    return e;
  }
  const TAMR_U32 l1 = t1 != nullptr && s1 > 0 ? (TAMR_U32)s1 : 0;
  if (o->detailedLogging)
    tokentn_loc_Trace(o, kDetail, "DEPES layer 1 OUT strsize(%d bytes) -> (%.*s)", (int)l1, (int)l1,
                      l1 != 0 ? t1 : "");
  DepesLayers d{t0 != nullptr ? t0 : "", l0, nullptr, l1, 0};
  // Widening adds the bytes of layer 0 beyond one per character, and a map with more bytes than
  // characters keeps its surplus. With l0 = 6, k0 = 2 and l1 = 4 the room is 6 + 2 + 1 = 9: the
  // widened map takes 8 bytes and the NUL one.
  d.room = (l0 > l1 ? l0 : l1) + (l1 > k0 ? l1 - k0 : 0) + 1;
  d.map = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), d.room));
  if (d.map == nullptr) return KX_TXTNORMTODEPES_ERR_NO_MEMORY;
  if (l1 != 0) tts_kx_cstdlib_memcpy(d.map, t1, l1);
  d.map[l1] = 0;
  // Equal lengths are taken to mean that the map already has one byte per text byte, so no
  // widening is needed.
  if (l0 != l1) {
    hlp_Widen(d);
    d.map[d.length] = 0;
    tokentn_loc_Trace(o, kDetail, "(adjusted) DEPES layer 1 OUT strsize(%d bytes) -> (%s)", (int)d.length, d.map);
  }
  hlp_PlaceLetters(o, d);
  d.map[d.length] = 0;
  e = hlp_AppendBytes(o, c.output, d.t0, l0);
  if (e == 0) e = hlp_AppendBytes(o, languageOutput, d.map, d.length);
  // Freed before the error is looked at, so a failed append releases the map as well.
  tts_kx_heap_Free(hlp_Heap(o), d.map);
  if (e != 0) return e;
  AlignmentData &a = o->alignment;
  // Each nonzero marker assigns the current byte offset to the next input word, starting at
  // firstWord. Markers are walked one per output character, and the walk ends when the markers,
  // the text or the input words run out.
  if (alignment == 1 && markerCount > 0 && markers != nullptr && firstWord < a.inputCount) {
    TAMR_U16 word = firstWord;
    TAMR_U32 offset = 0;
    for (TAMR_S32 i = 0; i < markerCount && offset < l0 && word < a.inputCount; ++i) {
      if (markers[i] != 0) a.outputStarts[word++] = (TAMR_U16)offset;
      offset += hlp_CharLength(d.t0, offset, l0);
    }
    // The offsets so far are relative to this node's output; adding the running length makes them
    // relative to the whole expansion. Layer 0 "ab cd" with markers 1 0 0 1 0 and a running length
    // of 10 gives 10 and 13.
    for (TAMR_U16 w = firstWord; w < word; ++w)
      a.outputStarts[w] = (TAMR_U16)(a.outputStarts[w] + c.runningLength);
  }
  if (o->detailedLogging)
    tokentn_loc_Trace(o, kDetail, "TOKEN _%s_, MAP _%s_", c.output->text != nullptr ? c.output->text : "",
                      languageOutput->text != nullptr ? languageOutput->text : "");
  return 0;
}

// ---- actions ----

TAMR_ERROR tts_kx_textnormalizer_DoString(TokenTnObject *o, TAMR_U32 *flag) {
  TnActionContext &c = o->actionContext;
  if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, "_STRING_TTS( %s ) = ", c.input != nullptr ? c.input : "");
  const TAMR_ERROR e = tts_kx_add2StringV2(o, c.output, c.input);
  if (e != 0) return e;
  // The flag is left alone for a null or empty argument, so it keeps the 0 that applyExpansion
  // gave it.
  if (c.input != nullptr && c.input[0] != 0) *flag = 1;
  if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, "%s", c.output->text != nullptr ? c.output->text : "");
  return 0;
}

TAMR_ERROR tts_kx_textnormalizer_DoMatch(TokenTnObject *o, TAMR_U32 *flag) {
  TnActionContext &c = o->actionContext;
  // Submatch 0 stands for the whole span; n above 0 selects entry n - 1 of the match record.
  const TAMR_U16 n = c.submatch;
  if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, "_MATCH( %d ) = ", (int)n);
  const TnMatchData *m = c.match;
  if (m == nullptr) return 0;
  TAMR_ERROR e = 0;
  if (n == 0) {
    // A dictionary expansion stored for the submatch takes precedence over the sentence's own
    // text.
    const char *x = hlp_Expanded(o, m, 0);
    e = x != nullptr ? tts_kx_add2StringV2(o, c.output, x)
                     : tts_kx_add2StringV4(o, c.output, (TAMR_U16)c.span.from, (TAMR_U16)c.span.to);
    if (e == 0) *flag = 1;
  } else if (n > m->submatchCount || n > KX_TN_MAX_SUBMATCHES) {
    // An index beyond the record is reported but is not an error: the flag stays unset, nothing is
    // added, and the rest of the tree is still expanded.
    tokentn_loc_Public(o, KX_TOKENTN_MSG_MATCH_INDEX, "%s%d", "intVal", (int)n - 1);
    return 0;
  } else if (m->submatches[n - 1].from < 0 || m->submatches[n - 1].to < 0) {
    *flag = 1;
  } else {
    const TnKey sub = m->submatches[n - 1];
    const char *x = hlp_Expanded(o, m, n);
    // Only the bytes added by this call are scanned for words; earlier output is skipped by
    // remembering where it ended.
    const TAMR_U16 before = c.output->length;
    e = x != nullptr ? tts_kx_add2StringV2(o, c.output, x)
                     : tts_kx_add2StringV4(o, c.output, (TAMR_U16)sub.from, (TAMR_U16)sub.to);
    if (e != 0) return e;
    *flag = 1;
    // The words of T: its start, and the word after each run of blanks.
    const char *t = c.output->text + before;
    const TAMR_U32 len = (TAMR_U32)(c.output->length - before), r = c.runningLength;
    hlp_AlignAt(o, (TAMR_U32)sub.from, r);
    // With sub.from = 10, text "ab cd" and a running length of 4, the word at 10 gets 4. The blank
    // at 2 leads to the word at 13, which gets 2 + 4 = 6. That is the blank's own offset;
    // hlp_Align later moves it on to the word.
    for (TAMR_U32 i = hlp_CharLength(t, 0, len); i < len;) {
      const TAMR_U32 b = hlp_Blank(t, i, len);
      if (b == 0) {
        i += hlp_CharLength(t, i, len);
        continue;
      }
      TAMR_U32 last = i;
      while (hlp_Blank(t, i, len) != 0) {
        last = i;
        i += hlp_Blank(t, i, len);
      }
      // The run's last blank: the sentence's word starts after it.
      if (i < len) hlp_AlignAt(o, (TAMR_U32)sub.from + i, last + r);
    }
  }
  if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, "%s", c.output->text != nullptr ? c.output->text : "");
  return e;
}

// ---- tree evaluation ----

namespace {

// The first input word and alignment switch of a DEPES node: from the
// smallest start among its _MATCH children.
void hlp_DepesStart(TokenTnObject *o, const TnFunctionNode *node, TAMR_U16 *word, TAMR_U32 *alignment) {
  *word = 0;
  *alignment = 0;
  const TnActionContext &c = o->actionContext;
  if (c.match == nullptr) return;
  // A negative start means that no usable _MATCH child has been found yet.
  TAMR_S32 start = -1;
  for (TAMR_U32 i = 0; i < node->childCount; ++i) {
    const TnFunctionNode &child = node->children[i];
    if (child.functionId != KX_TNFN_MATCH) continue;
    TAMR_S32 s = -1;
    if (child.value == 0) {
      s = c.span.from;
    } else if (child.value > c.match->submatchCount || child.value > KX_TN_MAX_SUBMATCHES) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_MATCH_INDEX, "%s%d", "intVal", (int)child.value);
      continue;
    } else {
      s = c.match->submatches[child.value - 1].from;
    }
    // Submatches with a negative start are ignored, and the order of the children does not matter:
    // starts 14 and 9 give 9.
    if (s >= 0 && (start < 0 || s < start)) start = s;
  }
  const AlignmentData &a = o->alignment;
  // Alignment is switched on only if the start is exactly an input word's start. With input starts
  // 5, 9, 14 and start 9, the word is 1.
  for (TAMR_U16 i = 0; start >= 0 && i < a.inputCount; ++i) {
    if (a.inputStarts[i] == (TAMR_U32)start) {
      *word = i;
      *alignment = 1;
      return;
    }
  }
}

}  // namespace

// Works bottom-up: the children's text and maps are gathered first, then the node's own action
// decides what is appended to output and map. Both grow by the same number of bytes as long as the
// DEPES map matches its text. A null node or one nested too deeply adds nothing and reports
// success.
TAMR_ERROR applyExpansion(TokenTnObject *o, const TnFunctionNode *node, StrRes *output, StrRes *map,
                          TAMR_U32 level) {
  if (node == nullptr || level > KX_TOKN_MAX_TREE_DEPTH) return 0;
  tokentn_loc_Trace(o, kTrace, "textnormalizer : applyExpansion Begin");
  TnActionContext &c = o->actionContext;
  // The running length is the offset in the whole expansion where this node's output begins. In a
  // concatenation starting at 10 whose first child yields 4 bytes, the second child sees 14. It is
  // restored before returning, so the parent can advance it itself.
  const TAMR_U16 start = c.runningLength;
  const TAMR_U32 id = node->functionId;
  // Zeroed first because the cleanup at the end clears all six strings, including those that an
  // early failure or a childless node left uninitialised.
  StrRes text{}, textMap{}, child{}, childMap{};
  TAMR_ERROR e = tts_kx_initStrRes(o, &text);
  if (e == 0) e = tts_kx_initStrRes(o, &textMap);
  if (e == 0 && node->childCount != 0) e = tts_kx_initStrRes(o, &child);
  if (e == 0 && node->childCount != 0) e = tts_kx_initStrRes(o, &childMap);
  for (TAMR_U32 i = 0; e == 0 && i < node->childCount; ++i) {
    tokentn_loc_Trace(o, kDetail, "doing subexpansion %d ...", (int)i);
    // The two child buffers are reused for each child and must be emptied, or an elder sibling's
    // output would be added again.
    if ((e = tts_kx_resetStrRes(o, &child)) != 0 || (e = tts_kx_resetStrRes(o, &childMap)) != 0) break;
    if ((e = applyExpansion(o, &node->children[i], &child, &childMap, level + 1)) != 0) break;
    if (child.length != 0)
      tokentn_loc_Trace(o, kDetail, "after subexpansion %d str=\"%s\", langmap=\"%s\"", (int)i, child.text,
                        childMap.text);
    if ((e = tts_kx_add2StringV3(o, &text, &child)) != 0) break;
    if ((e = tts_kx_add2StringV3(o, &textMap, &childMap)) != 0) break;
    // Within a concatenation a child's output starts where its elder
    // siblings' outputs end; other nodes hand their children's text on.
    c.runningLength = id == KX_TNFN_NONE ? (TAMR_U16)(start + text.length) : start;
  }
  if (e == 0 && text.length != 0 && (id == KX_TNFN_STRING_TTS || id == KX_TNFN_MATCH || id == KX_TNFN_DEPES))
    tokentn_loc_Trace(o, kDetail, "CALL function on expanded string (%s)", text.text);
  StrRes out{}, outMap{};
  if (e == 0 && (id == KX_TNFN_STRING_TTS || id == KX_TNFN_MATCH || id == KX_TNFN_DEPES)) {
    c.runningLength = start;
    e = tts_kx_initStrRes(o, &out);
    if (e == 0) e = tts_kx_initStrRes(o, &outMap);
    TAMR_U32 flag = 0;
    // The action context is shared by the whole recursion, and nested calls reset its output and
    // input to null. They can therefore be set only after the children are done.
    c.output = &out;
    if (e == 0 && id != KX_TNFN_DEPES) {
      TnFunction function = nullptr;
      e = tts_kx_FEFunctionMap_GetFunction(o, KX_TN_MAP_ACTIONS, &node->functionId, &function);
      // _STRING_TTS and _MATCH work from the node's own argument and value; text from their
      // children is not passed on.
      c.input = node->argument;
      c.submatch = node->value;
      if (e == 0 && function != nullptr) e = function(o, &flag);
      if (e == 0 && flag != 0 && out.length != 0) {
        e = tts_kx_add2StringV3(o, output, &out);
        // These actions yield no language letters, so the map gets a blank for every byte of text.
        if (e == 0) e = hlp_AppendBlanks(o, map, out.length);
      }
    } else if (e == 0) {
      TAMR_U16 word = 0;
      TAMR_U32 alignment = 0;
      hlp_DepesStart(o, node, &word, &alignment);
      // A DEPES node takes the joined text of its children as input, so its argument is not used.
      c.input = text.text;
      e = tts_kx_textnormalizer_DoDepes(o, node->moduleName, word, alignment, &flag, &outMap);
      if (e == 0 && flag != 0 && out.length != 0) {
        e = tts_kx_add2StringV3(o, output, &out);
        if (e == 0) e = tts_kx_add2StringV3(o, map, &outMap);
      }
    }
    // Both pointers may refer to local strings that are cleared below, so they must not outlive
    // this call.
    c.output = nullptr;
    c.input = nullptr;
  } else if (e == 0 && id == KX_TNFN_NONE) {
    // A plain concatenation passes on its children's text and maps unchanged. A node with any
    // other function id adds nothing.
    e = tts_kx_add2StringV3(o, output, &text);
    if (e == 0) e = tts_kx_add2StringV3(o, map, &textMap);
  }
  c.runningLength = start;
  tts_kx_clearStrRes(o, &out);
  tts_kx_clearStrRes(o, &outMap);
  tts_kx_clearStrRes(o, &child);
  tts_kx_clearStrRes(o, &childMap);
  tts_kx_clearStrRes(o, &text);
  tts_kx_clearStrRes(o, &textMap);
  tokentn_loc_Trace(o, kTrace, "textnormalizer : applyExpansion End");
  return e;
}

// ---- open and close ----

namespace {
// The ids and functions are paired by index, so both arrays must keep the same order.
constexpr TAMR_U32 kActionIds[2] = {KX_TNFN_MATCH, KX_TNFN_STRING_TTS};
constexpr TnFunction kActions[2] = {tts_kx_textnormalizer_DoMatch, tts_kx_textnormalizer_DoString};
}  // namespace

TAMR_ERROR tts_kx_textnormalizer_ObjOpen(TokenTnObject *o) {
  tokentn_loc_Trace(o, kTrace, "textnormalizer : ObjOpen Begin");
  zmitmap *map = nullptr;
  TAMR_ERROR e = tts_kx_FEFunctionMap_GetMap(o, &map);
  // One failed insertion closes the map and ends the loop, so a half-filled map is not registered.
  // applyExpansion finds its actions through this registration, which therefore has to come first.
  for (int i = 0; e == 0 && i < 2; ++i) {
    if ((e = tts_kx_FEFunctionMap_Insert(map, &kActionIds[i], kActions[i])) != 0) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_ACTION_REGISTER);
      tts_kx_zmitmap_ObjClose(map);
      map = nullptr;
    }
  }
  if (e == 0) e = tts_kx_FEFunctionMap_AddFunctionMap(o, KX_TN_MAP_ACTIONS, map);
  if (e == 0) o->textNormaliserOpen = true;
  tokentn_loc_Trace(o, kTrace, "textnormalizer : ObjOpen End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tts_kx_textnormalizer_ObjClose(TokenTnObject *o) {
  tokentn_loc_Trace(o, kTrace, "textnormalizer : ObjClose Begin");
  o->textNormaliserOpen = false;
  tokentn_loc_Trace(o, kTrace, "textnormalizer : ObjClose End (%x)", 0u);
  return 0;
}

// ---- the expansion step ----

namespace {

// Input words of the span: from its first non-space, one more after each
// run of U+0020 that a word follows inside the span.
void hlp_InputWords(TokenTnObject *o, TnKey span) {
  // Empties the list of the previous match before the words of this one are entered.
  tts_kx_resetAlignmentData(o);
  AlignmentData &a = o->alignment;
  const char *t = o->sentence;
  bool afterSpace = true;
  for (TAMR_S32 i = span.from; i < span.to && a.inputCount < a.room; ++i) {
    if (t[i] == ' ') {
      afterSpace = true;
      continue;
    }
    // For the sentence "on 5 May" and the span 3 to 8 the starts are 3 and 5. Words beyond the
    // alignment's room are not recorded.
    if (afterSpace) a.inputStarts[a.inputCount++] = (TAMR_U16)i;
    afterSpace = false;
  }
  a.outputCount = a.inputCount;
}

// Counts U+3000 as a separator too, unlike the input words. Runs of blanks and blanks at either
// end add no words.
TAMR_U16 hlp_OutputWords(const StrRes &x) {
  TAMR_U16 words = 0;
  bool inWord = false;
  for (TAMR_U32 i = 0; i < x.length;) {
    const TAMR_U32 b = hlp_Blank(x.text, i, x.length);
    if (b == 0 && !inWord) ++words;
    inWord = b == 0;
    i += b != 0 ? b : hlp_CharLength(x.text, i, x.length);
  }
  return words;
}

// Start of the h-th output word by counting blanks; false when the
// expansion runs out first.
bool hlp_Guess(const TokenTnObject *o, const StrRes &x, TAMR_U16 h, TnKey span, TAMR_U32 *offset) {
  TAMR_U32 i = 0;
  while (i < x.length && hlp_Blank(x.text, i, x.length) != 0) i += hlp_Blank(x.text, i, x.length);
  if (i >= x.length) return false;
  // The first word starts at the first non-blank. For later words the result is the blank before
  // the word: in " ab cd", h = 0 gives 1 and h = 1 gives 3. hlp_Align then steps over that blank.
  if (h == 0) {
    *offset = i;
    return true;
  }
  (void)o;
  TAMR_U16 counted = 0;
  while (i < x.length) {
    const TAMR_U32 b = hlp_Blank(x.text, i, x.length);
    if (b == 0) {
      i += hlp_CharLength(x.text, i, x.length);
      continue;
    }
    if (++counted == h) {
      *offset = i;
      return true;
    }
    i += b;
    while (i < (TAMR_U32)span.to && hlp_Blank(x.text, i, x.length) != 0) i += hlp_Blank(x.text, i, x.length);
  }
  return false;
}

void hlp_ClearOffsets(AlignmentData &a) {
  for (TAMR_U16 i = 0; i < a.inputCount; ++i) a.outputStarts[i] = 0;
}

// Guesses, checks and (for several words) adjusts the alignment; trims
// the expansion's trailing blanks; *lead is its leading blanks' bytes.
void hlp_Align(TokenTnObject *o, TnKey span, TAMR_U16 *lead) {
  AlignmentData &a = o->alignment;
  StrRes &x = o->expansion;
  StrRes &map = o->languageMap;
  const TAMR_U16 k = a.inputCount, m = hlp_OutputWords(x);
  bool adjust = false;
  // With different word counts the words cannot be paired one to one, so all offsets fall back to
  // the start of the expansion.
  if (k != m) {
    tokentn_loc_Trace(o, kDetail, "mismatch in number of words; in:%d out: %d", (int)k, (int)m);
    hlp_ClearOffsets(a);
    adjust = k > 1;
  } else if (k > 1) {
    adjust = true;
    bool valid = true;
    for (TAMR_U16 h = 0; h < k; ++h) {
      // Only words that no action has aligned are guessed; offsets set by _MATCH or DEPES are
      // kept.
      if (a.outputStarts[h] != KX_TN_NO_OFFSET) continue;
      TAMR_U32 guess = 0;
      if (!hlp_Guess(o, x, h, span, &guess)) {
        a.outputStarts[h] = 0;
        tokentn_loc_Public(o, KX_TOKENTN_MSG_ALIGNMENT, "%s%d", "position", (int)h);
        valid = false;
        continue;
      }
      a.outputStarts[h] = (TAMR_U16)guess;
      tokentn_loc_Trace(o, kDetail, "guessing alignment position for word %d to be %d", (int)h, (int)guess);
    }
    // Offsets must not decrease or pass the end of the text. One bad value discards them all: 0,
    // 7, 4 in a 10-byte expansion becomes 0, 0, 0.
    TAMR_U32 previous = 0;
    for (TAMR_U16 h = 0; valid && h < k; ++h) {
      const TAMR_U32 v = a.outputStarts[h];
      if (v == KX_TN_NO_OFFSET || v > x.length || v < previous) valid = false;
      previous = v;
    }
    if (!valid) hlp_ClearOffsets(a);
  }
  // Trailing blanks go, never before the first non-blank.
  TAMR_U32 first = 0;
  while (first < x.length && hlp_Blank(x.text, first, x.length) != 0) first += hlp_Blank(x.text, first, x.length);
  // For two blanks, "ab" and two more blanks, first is 2 and end falls from 6 to 4. An expansion
  // made of blanks alone is left at full length, and its lead is 0.
  TAMR_U32 end = x.length;
  for (;;) {
    if (end > first && end >= 1 && x.text[end - 1] == ' ') {
      --end;
    } else if (end >= first + 3 && hlp_Blank(x.text, end - 3, x.length) == 3) {
      end -= 3;
    } else {
      break;
    }
  }
  x.length = (TAMR_U16)end;
  x.text[end] = 0;
  // The map is cut at the same byte, so both strings still line up.
  if (map.length > end) {
    map.length = (TAMR_U16)end;
    map.text[end] = 0;
  }
  *lead = (TAMR_U16)(first < end ? first : 0);
  // Moves offsets that rest on a blank forward to the word. This comes after trimming because the
  // walk is bounded by the new length.
  if (adjust) {
    for (TAMR_U16 h = 0; h < k; ++h) {
      TAMR_U32 v = a.outputStarts[h];
      const TAMR_U32 before = v;
      while (v + 1 < x.length && hlp_Blank(x.text, v, x.length) != 0) v += hlp_Blank(x.text, v, x.length);
      if (v != before) {
        a.outputStarts[h] = (TAMR_U16)v;
        tokentn_loc_Trace(o, kDetail, "alignment position for word %d adjusted to %d", (int)h, (int)v);
      }
    }
  }
  // The leading blanks stay in the text and their count goes to the save step, while offsets are
  // made relative to the first non-blank. With a lead of 2, offset 5 becomes 3.
  if (*lead != 0) {
    tokentn_loc_Trace(o, kDetail, "DoExpansions : adjusted expansion -> \"%s\"", x.text + *lead);
    for (TAMR_U16 h = 0; adjust && h < k; ++h) {
      if (a.outputStarts[h] == 0) continue;
      a.outputStarts[h] = (TAMR_U16)(a.outputStarts[h] >= *lead ? a.outputStarts[h] - *lead : 0);
      tokentn_loc_Trace(o, kDetail, "alignment position for word %d adjusted (by +%d) to %d", (int)h, (int)*lead,
                        (int)a.outputStarts[h]);
    }
  }
}

// Keeps the first of each run of equal language letters; a map with no
// letter is emptied.
void hlp_Sanitise(TokenTnObject *o, StrRes &map) {
  char current = ' ';
  for (TAMR_U32 i = 0; i < map.length;) {
    const char b = map.text[i];
    const TAMR_U32 cl = hlp_CharLength(map.text, i, map.length);
    // Blanks do not end a run, so a repeated letter is removed however far it is from the first.
    // Letters L, L, N, L leave the first L, the N and the last L in their places.
    if (b != ' ' && b == current)
      tts_kx_cstdlib_memset(map.text + i, ' ', cl);
    else if ((b == 'L' || b == 'N') && b != current)
      current = b;
    i += cl;
  }
  if (current == ' ') {
    map.length = 0;
    if (map.text != nullptr) map.text[0] = 0;
  }
  tokentn_loc_Trace(o, kTrace, "sanitized langMap=\"%s\"", map.length != 0 ? map.text : "(empty)");
}

void hlp_EmptyMap(StrRes &map) {
  map.length = 0;
  if (map.text != nullptr) map.text[0] = 0;
}

TAMR_ERROR hlp_ExpandOne(TokenTnObject *o, TnKey key, TnMatchData *m, TAMR_U16 *created) {
  const char *name = nullptr;
  TAMR_U16 hasTree = 0;
  const TnFunctionNode *tree = nullptr;
  if (m->rule != nullptr) tts_kx_FEData_blockData_getTokenAndExpansionData(o, m->rule, &name, &hasTree, &tree);
  hlp_InputWords(o, key);
  AlignmentData &a = o->alignment;
  if (o->detailedLogging) {
    const TAMR_U16 n = (TAMR_U16)(key.to - key.from);
    tokentn_loc_Trace(o, kDetail, "DoExpansions : applying expansion for token %3d,%3d %-15s \"%.*s\" (%d input words)",
                      (int)key.from, (int)key.to, name != nullptr ? name : "", (int)n, o->sentence + key.from,
                      (int)a.inputCount);
  }
  // A rule without a tree is an error, and it ends the expansion of the whole sentence, as does
  // any other failure below.
  if (hasTree == 0 || tree == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_TREE);
    return KX_TOKENTN_ERR_EXPANSION;
  }
  // Marks every word as unaligned before the tree runs, so hlp_Align can tell which offsets the
  // actions have filled in.
  for (TAMR_U16 i = 0; i < a.inputCount; ++i) a.outputStarts[i] = KX_TN_NO_OFFSET;
  TAMR_ERROR e = tts_kx_resetStrRes(o, &o->expansion);
  if (e == 0) e = tts_kx_resetStrRes(o, &o->languageMap);
  if (e != 0) return e;
  TnActionContext &c = o->actionContext;
  c.span = key;
  c.match = m;
  c.runningLength = 0;
  e = applyExpansion(o, tree, &o->expansion, &o->languageMap);
  // The match is needed only while the tree runs, so the context does not keep a pointer to it.
  c.match = nullptr;
  if (e != 0) return e;
  StrRes &x = o->expansion;
  StrRes &map = o->languageMap;
  if (x.length == 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_EMPTY_EXPANSION);
    return KX_TOKENTN_ERR_EXPANSION;
  }
  tokentn_loc_Trace(o, kDetail, "DoExpansions : expansion -> \"%s\"", x.text);
  tokentn_loc_Trace(o, kDetail, "               langmap   -> \"%s\"", map.text != nullptr ? map.text : "");
  // The lengths are taken before hlp_Align, which cuts a longer map down to the text and would
  // hide a mismatch.
  const TAMR_U16 builtText = x.length, builtMap = map.length;
  TAMR_U16 lead = 0;
  hlp_Align(o, key, &lead);
  if (builtMap != builtText) {
    tokentn_loc_Trace(o, kTrace, "mismatch in langmap and expansion string (length is different: %d vs %d)",
                      (int)builtMap, (int)builtText);
    // A map that does not line up byte for byte is dropped; the expansion itself is still saved.
    hlp_EmptyMap(map);
  } else {
    hlp_Sanitise(o, map);
  }
  // Compares up to the first NUL instead of using the stored lengths, so a NUL embedded in just
  // one of the strings is noticed as well.
  if (map.length != 0 && tts_kx_cstdlib_strlen(map.text) != tts_kx_cstdlib_strlen(x.text)) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_LANGMAP_LENGTH, "%s%s%s%s", "langmap:\"", map.text,
                       "\" is not same length as token:", x.text);
    hlp_EmptyMap(map);
  }
  TAMR_U16 after = 0;
  // The insertion point is looked up while the basic records are still present. The new record is
  // then saved, and the records it replaces are deleted last, so a failed save leaves them in
  // place.
  if ((e = tts_kx_move2PreviousNonUserTNLingDBTokenRec(o, (TAMR_U16)key.from, (TAMR_U16)key.to, &after)) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_INSERT_POINT);
    return e;
  }
  tokentn_loc_Trace(o, kDetail, "insert after token rec %d", (int)after);
  if ((e = tts_kx_saveExpansionInLingDB(o, name, x.text, lead, after, created, key)) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_SAVE);
    return e;
  }
  tokentn_loc_Trace(o, kDetail, "DoExpansions : created Token %d", (int)*created);
  if (o->detailedLogging && (e = tts_kx_dumpTokenRecordsInLingDB(o, "After saving expanded token", 0)) != 0) return e;
  if ((e = tts_kx_deleteSubsumedTokensInLingDB(o, key)) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_DELETE_SUBSUMED);
    return e;
  }
  if (o->detailedLogging) e = tts_kx_dumpTokenRecordsInLingDB(o, "After deleting subsumed tokens", 0);
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_textnormalizer_DoExpansionActions(TokenTnObject *o, TAMR_U16 *created) {
  *created = 0;
  tokentn_loc_Trace(o, kTrace, "textnormalizer : DoExpansions Begin");
  if (o->sentence == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  if (o->detailedLogging) e = tts_kx_dumpTokenRecordsInLingDB(o, "At Start of DoExpansions", 0);
  // Walks the sentence by position; where no match is found it moves on by one.
  for (TAMR_U32 pos = 0; e == 0 && pos < o->sentenceLength;) {
    TnKey key{-1, -1};
    TnMatchData *m = nullptr;
    if ((e = tts_kx_FERuntimeData_GetKeyAtPos(o, (TAMR_S16)pos, &key, &m)) != 0) break;
    if (m == nullptr) {
      ++pos;
      continue;
    }
    TAMR_U16 record = 0;
    e = hlp_ExpandOne(o, key, m, &record);
    // Keeps the latest record that was created, even if a later step of the same match failed.
    if (record != 0) *created = record;
    // Continues behind the match, so a span from 3 to 8 resumes at 8. If the key does not end
    // beyond pos, one step forward keeps the loop from standing still.
    pos = key.to > (TAMR_S16)pos ? (TAMR_U32)key.to : pos + 1;
  }
  tokentn_loc_Trace(o, kTrace, "textnormalizer : DoExpansions End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tokentn_loc_ExpandMatches(TokenTnObject *o, TAMR_U16 *lastRecord) {
  return tts_kx_textnormalizer_DoExpansionActions(o, lastRecord);
}
