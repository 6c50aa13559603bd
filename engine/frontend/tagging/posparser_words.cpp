// The Arabic POS parser's sentence words: the split of a sentence text
// with its markers into classed words, and the marker operations its
// owners use around it (SMS regions, ordered token markers, WORD-marker
// splits).
#include "frontend/tagging/posparser.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Splits a sentence into words at spaces or around phonetic input, takes each word's reference
// position from the WORD marker at its start, and then classes the words as digits, punctuation,
// Latin, spelled or diacritised. Marker 0 stands for the sentence itself, so the scans for other
// markers start at 1 and positions are taken relative to it. Classing comes before the punctuation
// normalisation, which reads and may clear the punctuation flag, and the marker regions are
// applied once the words are complete. The words own their strings and candidates until they are
// released together, while the marker functions edit arrays the caller holds.
KxHeap *hlp_Heap(const PosParser *p) { return p->rsrc->pHeap; }

// A marker's current position relative to the sentence's own (the first
// marker); positions before it wrap to large values and match nothing.
TAMR_U32 hlp_Rel(const MarkerT *markers, TAMR_U32 i) { return markers[i].curPos - markers[0].curPos; }

// Compares whole strings without regard to case; a null argument matches nothing. If one string
// ends first, its zero differs from the other's letter, so neither is read past its end.
bool hlp_ArgIs(const MarkerT &m, const char *word) {
  const char *s = m.arg.str;
  if (s == nullptr) return false;
  for (;; ++s, ++word) {
    if (tts_kx_cstdlib_tolower((uint8_t)*s) != tts_kx_cstdlib_tolower((uint8_t)*word)) return false;
    if (*s == 0) return true;
  }
}

TAMR_U32 hlp_Min(TAMR_U32 a, TAMR_U32 b) { return a < b ? a : b; }

void posparser_loc_Classes(const PosParser *p, PosParserWord &w, const char *text, TAMR_U32 textLen) {
  const TAMR_U32 stop = hlp_Min(w.end, textLen);
  w.isDigit = stop > w.start ? 1 : 0;
  for (TAMR_U32 i = w.start; i < stop; ++i) {
    const uint8_t c = (uint8_t)text[i];
    // Commas and points count from the second character on, so "3.14" and "3," are digit words but
    // ".5" is not. An empty word is none either.
    if (tts_kx_isDigit(c) || (i != w.start && (c == ',' || c == '.'))) continue;
    w.isDigit = 0;
    break;
  }
  w.isPunct = 0;
  // The old mode marks a word in which any byte is punctuation, the other mode looks at the first
  // byte alone. If '!' is in the class and letters are not, "ab!" is punctuation just in the old
  // mode.
  if (p->oldPuncClass == 1) {
    for (TAMR_U32 i = w.start; i < stop && w.isPunct == 0; ++i) w.isPunct = isPuncClass(p, (uint8_t)text[i]);
  } else if (stop > w.start) {
    w.isPunct = isPuncClass(p, (uint8_t)text[w.start]);
  }
}

// A punctuation word in POS-prediction-only mode: a run ending in
// punctuation is no punctuation word; a short one gets its canonical form.
TAMR_ERROR posparser_loc_NormPunct(PosParser *p, PosParserWord &w, const char *text, TAMR_U32 textLen) {
  const TAMR_U32 stop = hlp_Min(w.end, textLen);
  const TAMR_U32 n = stop - w.start;
  if (w.isPunct == 0 || n < 2 || isPuncClass(p, (uint8_t)text[stop - 1]) == 0) return 0;
  // Clearing the flag lets pattern matching take the word, which it refuses for punctuation words.
  // This holds also for a run too long for the buffer, which then gets no canonical form.
  w.isPunct = 0;
  if (n > KX_POSPARSER_NORMPUNCT_SIZE - 1) return 0;
  // The zeroed buffer supplies the terminator, since n is at most one less than its size. From
  // here the word owns it, also when the conversion below fails, and FreeWords releases it.
  w.normPunct = static_cast<char *>(tts_kx_heap_Calloc(hlp_Heap(p), 1, KX_POSPARSER_NORMPUNCT_SIZE));
  if (w.normPunct == nullptr) return posparser_loc_NoMemory(p);
  tts_kx_cstdlib_memcpy(w.normPunct, text + w.start, n);
  if (p->pDctLkp == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  return p->pDctLkp->G2PConvertToCanonicalWordUtf(p->hDctLkp, "normal", w.normPunct, KX_POSPARSER_NORMPUNCT_SIZE);
}

// Spelling, Latin and diacritised-input regions: from a marker to the next
// of its type, or to the end of the text.
void posparser_loc_Regions(const MarkerT *markers, TAMR_U32 nMarkers, TAMR_U32 textLen, PosParserWord *words,
                           TAMR_U32 nWords) {
  // A region ends at the next marker of the same type whatever its argument, and a word must lie
  // wholly inside. With "spell" at 10 and the next SET_TN at 20, the word [10,14) is flagged but
  // [8,12) is not. Flags are set here and never cleared, so isLatin may already be 1 from the
  // split.
  for (TAMR_U32 m = 1; m < nMarkers; ++m) {
    const MarkerT &mk = markers[m];
    int which = -1;
    if (mk.type == MARKER_SET_TN && hlp_ArgIs(mk, "spell")) which = 0;
    if (mk.type == MARKER_SET_LANG && hlp_ArgIs(mk, "latin")) which = 1;
    if (mk.type == MARKER_SET_TYPE_OF_INPUT && (TAMR_U32)mk.arg.number == 60) which = 2;
    if (which < 0) continue;
    const TAMR_U32 from = hlp_Rel(markers, m);
    TAMR_U32 to = textLen;
    for (TAMR_U32 n = m + 1; n < nMarkers; ++n) {
      if (markers[n].type == mk.type) {
        to = hlp_Rel(markers, n);
        break;
      }
    }
    for (TAMR_U32 w = 0; w < nWords; ++w) {
      if (words[w].start < from || words[w].end > to) continue;
      if (which == 0) words[w].isSpell = 1;
      if (which == 1) words[w].isLatin = 1;
      if (which == 2) words[w].isDiacritized = 1;
    }
  }
}

}  // namespace

TAMR_ERROR tts_kx_posparser_ExtractWords(PosParser *p, const MarkerT *markers, TAMR_U32 nMarkers, const char *text,
                                         TAMR_U32 textLen, PosParserWord **words, TAMR_U32 *nWords) {
  // The outputs are cleared before the arguments are checked, so a refused call leaves no stale
  // pointer behind. The length limit belongs to the same check because word positions are stored
  // as TAMR_U16.
  if (words != nullptr) *words = nullptr;
  if (nWords != nullptr) *nWords = 0;
  if (p == nullptr || words == nullptr || nWords == nullptr || (text == nullptr && textLen != 0) ||
      (markers == nullptr && nMarkers != 0) || textLen > KX_POSPARSER_MAX_TEXT)
    return KX_POSPARSER_ERR_INVALID_ARG;
  TAMR_U32 capacity = nMarkers;
  // One slot more than the capacity is kept, so that w[n] can be filled before it is known to be a
  // real word.
  PosParserWord *w = tts_kx_heap_New<PosParserWord>(hlp_Heap(p), (size_t)capacity + 1);
  if (w == nullptr) return posparser_loc_NoMemory(p);
  TAMR_U32 n = 0;
  const TAMR_U32 sentenceLen = nMarkers != 0 ? markers[0].curLen : textLen;
  TAMR_U32 a = 0;
  while (a < textLen) {
    while (a < textLen && text[a] == ' ') ++a;
    if (a >= textLen) break;
    // Phonetic input starting here, and the SET_TN marker that closes it.
    TAMR_U32 d = 0, b = 0;
    for (TAMR_U32 m = 1; m < nMarkers && d == 0; ++m) {
      if (markers[m].type == MARKER_SET_PHON && hlp_Rel(markers, m) == a) d = m;
    }
    // Phonetic input runs to the first SET_TN marker at a later position and may contain spaces.
    // If there is none, b stays equal to d, the word takes the rest of the sentence and the split
    // ends.
    if (d != 0) {
      b = d;
      for (TAMR_U32 m = d + 1; m < nMarkers; ++m) {
        if (markers[m].type == MARKER_SET_TN && markers[m].curPos > markers[d].curPos) {
          b = m;
          break;
        }
      }
    }
    PosParserWord &word = w[n];
    word.isLatin = 0;
    // There is no break, so the last language marker at or before the word's start decides. "arw"
    // and "normal" switch Latin off, any other argument switches it on.
    for (TAMR_U32 m = 1; m < nMarkers; ++m) {
      if (markers[m].type != MARKER_SET_LANG || markers[m].arg.str == nullptr || hlp_Rel(markers, m) > a) continue;
      word.isLatin = hlp_ArgIs(markers[m], "arw") || hlp_ArgIs(markers[m], "normal") ? 0 : 1;
    }
    bool resolved = false;
    for (TAMR_U32 m = 1; m < nMarkers && !resolved; ++m) {
      if (markers[m].type == MARKER_WORD && hlp_Rel(markers, m) == a) {
        word.refPos = markers[m].refPos;
        word.refLen = markers[m].refLen;
        resolved = true;
      }
    }
    // A missing WORD marker is logged and leaves the reference fields at their initial values; the
    // split goes on. Phonetic words are left out of the log.
    if (!resolved && d == 0) {
      tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0,
                         "Could not resolve references pos (previously logged as Public 68004), thispos=%d", (int)a);
    }
    word.start = (TAMR_U16)a;
    word.mwEnd = KX_POSPARSER_NO_ENTRY;
    TAMR_U32 end = a;
    bool last = false;
    if (d != 0) {
      word.phonMarker = (TAMR_U16)d;
      word.phonEndMarker = (TAMR_U16)b;
      end = b == d ? sentenceLen : hlp_Rel(markers, b);
      last = b == d;
    } else {
      while (end < textLen && text[end] != ' ' && text[end] != 0) ++end;
    }
    // A word never reaches past the text.
    end = hlp_Min(end, textLen);
    word.end = (TAMR_U16)end;
    // An ordinary word is followed by a space or zero byte, which is stepped over. Phonetic input
    // ends at a marker position, where the next word may begin at once.
    a = d != 0 ? end : end + 1;
    if (last) a = textLen;
    // The slot is reset because it is used again for the next word, which must not inherit marker
    // indexes or references from this one.
    if (word.end <= word.start) {
      word = PosParserWord{};
      continue;
    }
    ++n;
    // Restores the spare slot: with no markers the array starts with one element, and after the
    // first word it grows to two.
    if (n > capacity) {
      PosParserWord *grown =
          static_cast<PosParserWord *>(tts_kx_heap_Realloc(hlp_Heap(p), w, ((size_t)n + 1) * sizeof(PosParserWord)));
      if (grown == nullptr) {
        tts_kx_posparser_FreeWords(p, w, n);
        return posparser_loc_NoMemory(p);
      }
      w = grown;
      capacity = n;
      w[n] = PosParserWord{};
    }
  }
  *words = w;
  *nWords = n;
  // The words were handed to the caller just before, so an error in this loop leaves them there to
  // be released with FreeWords.
  for (TAMR_U32 i = 0; i < n; ++i) {
    posparser_loc_Classes(p, w[i], text, textLen);
    if (p->posPredictionOnly != 0) {
      const TAMR_ERROR e = posparser_loc_NormPunct(p, w[i], text, textLen);
      if (e != 0) return e;
    }
  }
  posparser_loc_Regions(markers, nMarkers, textLen, w, n);
  return 0;
}

TAMR_ERROR tts_kx_posparser_FreeWords(PosParser *p, PosParserWord *words, TAMR_U32 nWords) {
  if (p == nullptr || words == nullptr) return 0;
  KxHeap *heap = hlp_Heap(p);
  for (TAMR_U32 i = 0; i < nWords; ++i) {
    PosParserWord &w = words[i];
    for (TAMR_U32 c = 0; w.candidates != nullptr && c < w.numCandidates; ++c) {
      tts_kx_heap_Free(heap, w.candidates[c].pos);
      tts_kx_heap_Free(heap, w.candidates[c].dia);
    }
    tts_kx_heap_Free(heap, w.candidates);
    w.candidates = nullptr;
    w.numCandidates = 0;
    tts_kx_heap_Free(heap, w.dictDia);
    tts_kx_heap_Free(heap, w.ngramDia);
    tts_kx_heap_Free(heap, w.normPunct);
    w.dictDia = w.ngramDia = w.normPunct = nullptr;
  }
  tts_kx_heap_Free(heap, words);
  return 0;
}

TAMR_U32 tts_kx_inSMSMode(TAMR_U32 pos, const MarkerT *markers, TAMR_U32 nMarkers) {
  if (markers == nullptr || nMarkers == 0) return 0;
  TAMR_U32 in = 0;
  // Relies on markers in position order: the walk stops at the first one after pos, and the last
  // "sms" marker reached decides. With "sms" at 10 and the next SET_TN at 25, positions 10 to 24
  // give 1 and position 25 gives 0.
  for (TAMR_U32 m = 1; m < nMarkers; ++m) {
    const TAMR_U32 at = hlp_Rel(markers, m);
    if (at > pos) break;
    if (markers[m].type != MARKER_SET_TN || !hlp_ArgIs(markers[m], "sms")) continue;
    TAMR_U32 to = markers[0].curLen;
    for (TAMR_U32 n = m + 1; n < nMarkers; ++n) {
      if (markers[n].type == MARKER_SET_TN) {
        to = hlp_Rel(markers, n);
        break;
      }
    }
    in = pos >= at && pos < to ? 1 : 0;
  }
  return in;
}

// The index isn't checked against a word count, so the caller must keep it within the array.
TAMR_U32 tts_kx_isSpecialWord(const PosParserWord *words, TAMR_U32 index) {
  return words != nullptr && (words[index].isDiacritized == 1 || words[index].phonMarker != 0) ? 1 : 0;
}

TAMR_ERROR tts_kx_posPInsertTOKMarker(MarkerT *markers, TAMR_U32 *nMarkers, const MarkerT *marker) {
  if (markers == nullptr || nMarkers == nullptr || marker == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  const TAMR_U32 n = *nMarkers;
  // Index 0 (the sentence's own marker) never moves; an empty array takes
  // the marker at 0.
  TAMR_U32 at = n < 2 ? hlp_Min(n, 1) : n;
  // Searches for the first marker strictly after the new one, so markers at the same position keep
  // their order of insertion. With positions 0, 0, 5, 9, a marker at 5 goes to index 3.
  for (TAMR_U32 i = 1; i < n && n >= 2; ++i) {
    if (markers[i].curPos > marker->curPos) {
      at = i;
      break;
    }
  }
  // Nothing is allocated here, so the caller's array must already have room for one more marker.
  tts_kx_cstdlib_memmove(markers + at + 1, markers + at, (size_t)(n - at) * sizeof(MarkerT));
  markers[at] = *marker;
  *nMarkers = n + 1;
  return 0;
}

TAMR_ERROR tts_kx_posparserInsertWordMarker(PosParser *p, MarkerT **markers, TAMR_U32 *nMarkers, TAMR_U32 pos,
                                            TAMR_U32 shift, const char *text, TAMR_U32 *index) {
  if (p == nullptr || markers == nullptr || *markers == nullptr || nMarkers == nullptr || *nMarkers == 0 ||
      text == nullptr || index == nullptr)
    return KX_POSPARSER_ERR_INVALID_ARG;
  MarkerT *mk = *markers;
  const TAMR_U32 n = *nMarkers;
  const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(text);
  TAMR_U32 at = n;
  // Position 1 is the earliest place, which keeps the sentence's marker first. Otherwise the new
  // marker goes after those at or before pos.
  if (n < 2 || pos < hlp_Rel(mk, 1)) {
    at = 1;
  } else {
    for (TAMR_U32 i = 2; i < n; ++i) {
      if (hlp_Rel(mk, i) > pos) {
        at = i;
        break;
      }
    }
  }
  TAMR_U32 s = hlp_Min(pos, len);
  while (s > 0 && text[s - 1] != ' ') --s;
  const TAMR_U32 c = pos - s;
  TAMR_U32 e = pos;
  if (pos < len) {
    // The search starts after pos, so a space standing at pos itself doesn't end the word.
    TAMR_U32 q = pos + 1;
    while (q < len && text[q] != ' ') ++q;
    e = q < len ? q - 1 : len;
  }
  TAMR_U32 split = n;
  for (TAMR_U32 i = 1; i < n; ++i) {
    if (mk[i].type == MARKER_WORD && hlp_Rel(mk, i) == s) {
      split = i;
      break;
    }
  }
  if (split == n) {
    tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0,
                       "Could not resolve references pos (previously logged as Public 68004). Word start pos=%d. "
                       "Word end pos=%d. This pos=%d",
                       (int)s, (int)e, (int)pos);
    // Without a WORD marker at the word's start, the marker just before the insertion place is
    // split instead.
    split = at - 1;
  }
  *index = split + 1;
  MarkerT added{};
  added.type = MARKER_WORD;
  // Needs the old refLen, so it has to come before the split marker is shortened. With "ab cd ef",
  // pos 2 and a first marker with refPos 0 and refLen 4, s is 0 and e is 4: the new marker gets
  // refPos 0 + 4 + 2 - 4 = 2 and refLen 2, and the old one keeps c = 2.
  added.refPos = mk[split].refPos + mk[split].refLen + pos - e;
  added.refLen = e > pos ? e - pos : 1;
  added.curPos = mk[0].curPos + pos + shift;
  added.curLen = e > pos ? e - pos : 0;
  added.arg.number = 0;
  MarkerT *grown = static_cast<MarkerT *>(tts_kx_heap_Realloc(hlp_Heap(p), mk, ((size_t)n + 1) * sizeof(MarkerT)));
  // No existing marker has been changed up to here, so after a failure the caller still holds its
  // array and count as they were.
  if (grown == nullptr) return posparser_loc_NoMemory(p);
  // Done before the move below, while split still refers to the positions of the old array.
  grown[split].refLen = c;
  grown[split].curLen = c;
  tts_kx_cstdlib_memmove(grown + at + 1, grown + at, (size_t)(n - at) * sizeof(MarkerT));
  grown[at] = added;
  *markers = grown;
  *nMarkers = n + 1;
  return 0;
}
