// The Arabic POS parser's dictionary stage: multiword lookup of word spans
// (longest first) in the POS dictionary or the lookup context's
// dictionary, the POS candidates of a span, the priority choice among
// context values, and the reconciliation of a dictionary spelling with the
// diacritics the writer typed (kept in storedDiacritics).
#include "frontend/tagging/posparser.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

KxHeap *hlp_Heap(const PosParser *p) { return p->rsrc->pHeap; }

// Copies n bytes, which need not be terminated in the source, and adds the terminator. The copy
// belongs to the caller; null means the allocation failed.
char *hlp_Dup(const PosParser *p, const char *s, TAMR_U32 n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// Length of the part of a value before the first separator, or of the whole string when there is
// none: "abc|5" with '|' gives 3.
TAMR_U32 hlp_CutLen(const char *value, uint8_t separator) {
  TAMR_U32 n = 0;
  while (value[n] != 0 && (uint8_t)value[n] != separator) ++n;
  return n;
}

void hlp_Log(const PosParser *p, const char *format, const char *a, const char *b) {
  tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, format, a, b);
}

bool hlp_Special(const PosParserWord &w) {
  return w.phonMarker != 0 || w.isDigit || w.isPunct || w.isSpell || w.isLatin;
}

// The dictionary spelling of a candidate or a context value: reconciled
// with the stored diacritics and post-processed when there are any, else
// a copy. *dia is null when it does not reconcile.
TAMR_ERROR posparser_loc_Spelling(PosParser *p, TAMR_U32 partial, const char *text, const char *key,
                                  const char *spelling, TAMR_U32 n, TAMR_U32 start, TAMR_U32 end,
                                  const char *failFormat, char **dia) {
  *dia = nullptr;
  char *plain = hlp_Dup(p, spelling, n);
  if (plain == nullptr) return posparser_loc_NoMemory(p);
  if (partial == 0) {
    *dia = plain;
    return 0;
  }
  hlp_Log(p, "FOUND \"%s\" in dict as \"%s\" - try reconcile", key, plain);
  TAMR_U32 ok = 0;
  char *merged = nullptr;
  TAMR_ERROR e = posparser_isReconcilable(p, text, plain, start, end, &ok, &merged);
  if (e == 0 && ok == 0) tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, failFormat, plain);
  tts_kx_heap_Free(hlp_Heap(p), plain);
  // A spelling that does not reconcile returns 0 with *dia null. Callers must test *dia as well as
  // the error code, since this outcome only means that the entry does not fit.
  if (e != 0 || ok == 0) return e;
  if ((e = posparser_PostProcess(p, &merged)) != 0) {
    tts_kx_heap_Free(hlp_Heap(p), merged);
    return e;
  }
  *dia = merged;
  return 0;
}

// In POS-prediction-only mode a candidate's spelling carries the key's
// leading and trailing punctuation.
TAMR_ERROR posparser_loc_Punctuated(PosParser *p, const char *key, const char *token, TAMR_U32 n, char **dia) {
  *dia = nullptr;
  char *lead = nullptr, *trail = nullptr;
  TAMR_U32 leadLen = 0, trailLen = 0;
  TAMR_ERROR e = tts_kx_posparser_ExtractPunctuation(p, key, &lead, &leadLen, &trail, &trailLen);
  if (e == 0) {
    // Room for both punctuation runs, the token and the terminator: with "(" in front, "ab" as
    // token and ")." behind, 1 + 2 + 2 + 1 = 6 bytes hold "(ab).".
    char *d = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)leadLen + n + trailLen + 1));
    if (d == nullptr) {
      e = posparser_loc_NoMemory(p);
    } else {
      if (leadLen != 0) tts_kx_cstdlib_memcpy(d, lead, leadLen);
      tts_kx_cstdlib_memcpy(d + leadLen, token, n);
      if (trailLen != 0) tts_kx_cstdlib_memcpy(d + leadLen + n, trail, trailLen);
      d[leadLen + n + trailLen] = 0;
      *dia = d;
    }
  }
  tts_kx_heap_Free(hlp_Heap(p), lead);
  tts_kx_heap_Free(hlp_Heap(p), trail);
  return e;
}

// Frees the strings of the filled candidates and then the array. Pointer and count are reset
// together, so the function can be called again and the word can take a new array.
void posparser_loc_DropCandidates(PosParser *p, PosParserWord &w) {
  for (TAMR_U32 c = 0; w.candidates != nullptr && c < w.numCandidates; ++c) {
    tts_kx_heap_Free(hlp_Heap(p), w.candidates[c].pos);
    tts_kx_heap_Free(hlp_Heap(p), w.candidates[c].dia);
  }
  tts_kx_heap_Free(hlp_Heap(p), w.candidates);
  w.candidates = nullptr;
  w.numCandidates = 0;
}

}  // namespace

// Fills the candidates of the span's first word from the dictionary values: the first pass counts
// tokens to size the array, the second pairs them up. *found becomes 1, and mwEnd is set, only
// when at least one candidate was kept. An error or an empty result leaves the word with no
// candidates.
TAMR_ERROR tts_kx_posparser_GetPOSAndDiacritics(PosParser *p, TAMR_U32 partial, const char *text,
                                                PosParserWord *words, const char *span, TAMR_U32 wordIndex,
                                                TAMR_U32 extraWords, char **values, TAMR_U16 numValues,
                                                uint8_t separator, TAMR_U32 *found) {
  *found = 0;
  PosParserWord &w = words[wordIndex];
  posparser_loc_DropCandidates(p, w);
  // Tokens alternate POS and spelling across all values; a value with a
  // POS and no spelling leaves no candidate behind.
  TAMR_U32 tokens = 0;
  for (TAMR_U32 v = 0; v < numValues; ++v) {
    const char *value = values[v];
    const TAMR_U32 n = value != nullptr ? hlp_CutLen(value, separator) : 0;
    for (TAMR_U32 i = 0; i < n; ++i) {
      if (value[i] != ' ' && (i == 0 || value[i - 1] == ' ')) ++tokens;
    }
  }
  // An upper bound: "N ktAb V" has three tokens and gets one slot. Spellings that are rejected
  // later leave slots unused, and numCandidates tells how many are filled.
  const TAMR_U32 slots = tokens / 2;
  if (slots == 0) return 0;
  w.candidates = tts_kx_heap_New<PosParserCandidate>(hlp_Heap(p), slots);
  if (w.candidates == nullptr) return posparser_loc_NoMemory(p);
  const TAMR_U32 start = w.start, end = words[wordIndex + extraWords].end;
  // A POS waiting for its spelling. It is declared outside the loop over the values, so a POS that
  // ends one value pairs with the first token of the next.
  char *pendingPos = nullptr;
  TAMR_ERROR e = 0;
  for (TAMR_U32 v = 0; v < numValues && e == 0; ++v) {
    const char *value = values[v];
    const TAMR_U32 n = value != nullptr ? hlp_CutLen(value, separator) : 0;
    TAMR_U32 i = 0;
    while (i < n && e == 0) {
      while (i < n && value[i] == ' ') ++i;
      if (i >= n) break;
      TAMR_U32 j = i;
      while (j < n && value[j] != ' ') ++j;
      const char *token = value + i;
      const TAMR_U32 len = j - i;
      i = j;
      if (pendingPos == nullptr) {
        if ((pendingPos = hlp_Dup(p, token, len)) == nullptr) e = posparser_loc_NoMemory(p);
        continue;
      }
      char *dia = nullptr;
      if (p->posPredictionOnly != 0) {
        e = posparser_loc_Punctuated(p, span, token, len, &dia);
      } else {
        e = posparser_loc_Spelling(p, partial, text, span, token, len, start, end,
                                   "FOUND in \"%s\" in dict, but couldnt reconcile with partial diacritics - FAIL ; "
                                   "skip diacritic",
                                   &dia);
        if (e == 0 && dia != nullptr && partial != 0) {
          tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0,
                             "word=\"%s\" FOUND in TAG[%d] POS=\"%s\" DIA=\"%s\"(RECONCILED)", span,
                             (int)w.numCandidates, pendingPos, dia);
        }
      }
      // A rejected spelling takes its POS with it. Keeping the POS would pair it with the next
      // token, which is itself a POS, and shift the later pairs.
      if (e != 0 || dia == nullptr) {
        tts_kx_heap_Free(hlp_Heap(p), pendingPos);
        pendingPos = nullptr;
        continue;
      }
      PosParserCandidate &c = w.candidates[w.numCandidates];
      c.pos = pendingPos;
      c.dia = dia;
      // The candidate owns the string now. Without this reset the next token would be taken as a
      // spelling, and the string could be freed twice.
      pendingPos = nullptr;
      tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, "word=\"%s\" FOUND in TAG[%d] POS=\"%s\" DIA=\"%s\"",
                         span, (int)w.numCandidates, c.pos, c.dia);
      ++w.numCandidates;
    }
  }
  tts_kx_heap_Free(hlp_Heap(p), pendingPos);
  // With every spelling rejected the result is the same as for no entry, and DictionaryStage goes
  // on to the next shorter span.
  if (e != 0 || w.numCandidates == 0) {
    posparser_loc_DropCandidates(p, w);
    return e;
  }
  // The index of the last word, inclusive: a span from word 3 with two extra words stores 5. The
  // n-gram stage uses it to jump over the whole entry.
  w.mwEnd = (TAMR_U16)(wordIndex + extraWords);
  tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0,
                     "FOUND WORD \"%s\"%d,%d in  POS dict with %d POS tags", span, (int)wordIndex, (int)extraWords,
                     (int)w.numCandidates);
  *found = 1;
  return 0;
}

// numValues goes in as the number of values and comes out as the index of the chosen one. The
// priority is the number after the fifth separator: "w|a|b|c|d|12" has priority 12. A strictly
// larger priority is needed to win, so the first of equals stays. The answer is index 0 for fewer
// than two values and when no value has a priority above 0.
void tts_kx_posparser_GetHighestPriority(char **values, TAMR_U16 *numValues, uint8_t separator) {
  const TAMR_U32 n = *numValues;
  TAMR_U32 choice = 0, best = 0;
  for (TAMR_U32 v = 0; n >= 2 && v < n; ++v) {
    const char *value = values[v];
    if (value == nullptr) continue;
    TAMR_U32 seps = 0, i = 0;
    while (value[i] != 0 && seps < 5) {
      if ((uint8_t)value[i] == separator) ++seps;
      ++i;
    }
    if (seps < 5 || value[i] == 0) continue;
    TAMR_U32 priority = 0;
    for (; value[i] != 0 && (uint8_t)value[i] != separator && tts_kx_isDigit((uint8_t)value[i]); ++i) {
      priority = priority * 10 + (TAMR_U32)(value[i] - '0');
      if (priority > 1000000000u) break;
    }
    if (priority > best) {
      best = priority;
      choice = v;
    }
  }
  *numValues = (TAMR_U16)choice;
}

// Makes room for count bytes where replaced bytes stand already, and fills the opened gap with
// stored diacritics from firstStored on. The caller overwrites the bytes that were there before.
// When count is not larger than replaced, nothing changes.
TAMR_ERROR posparser_GrowAndInsert(PosParser *p, char **buffer, TAMR_U32 count, TAMR_U32 replaced, TAMR_U32 writeAt,
                                   TAMR_U32 insertAt, TAMR_U32 firstStored, TAMR_U32 *length, TAMR_U32 *capacity) {
  if (count <= replaced) return 0;
  const TAMR_U32 open = count - replaced;
  const TAMR_U32 need = *length + open + 1;
  if (need > *capacity) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(hlp_Heap(p), *buffer, (size_t)need + 10));
    if (grown == nullptr) return posparser_loc_NoMemory(p);
    *buffer = grown;
    *capacity = need + 10;
  }
  char *b = *buffer;
  if (insertAt > *length) insertAt = *length;
  // The tail moves together with its terminator: opening 1 byte at 1 in "ktb" moves "tb" and the
  // terminator, 3 bytes, from 1 to 2.
  tts_kx_cstdlib_memmove(b + insertAt + open, b + insertAt, (size_t)(*length - insertAt) + 1);
  *length += open;
  for (TAMR_U32 k = 0; k < open && firstStored + k < p->numStoredDiacritics && writeAt + k < *length; ++k)
    b[writeAt + k] = (char)p->storedDiacritics[firstStored + k].ch;
  return 0;
}

// Walks the dictionary spelling and the text letter by letter and works the typed diacritics into
// a copy of the spelling. A typed diacritic is stored with the position after its letter, a typed
// letter that the text shows as 'A' with the position of the letter itself. The stored entries
// must be in ascending order of position, since f only moves forward. On success *merged belongs
// to the caller; otherwise it is null.
TAMR_ERROR posparser_isReconcilable(PosParser *p, const char *text, const char *dictSpelling, TAMR_U32 start,
                                    TAMR_U32 end, TAMR_U32 *ok, char **merged) {
  *ok = 1;
  *merged = nullptr;
  TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(dictSpelling);
  TAMR_U32 cap = 3 * len + 1;
  char *buf = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)cap));
  if (buf == nullptr) return posparser_loc_NoMemory(p);
  tts_kx_cstdlib_memcpy(buf, dictSpelling, (size_t)len + 1);
  if (len == 0 || start >= end) {
    *merged = buf;
    return 0;
  }
  const PosParserStoredDiacritic *sd = p->storedDiacritics;
  const TAMR_U32 ns = sd != nullptr ? p->numStoredDiacritics : 0;
  TAMR_U32 i = start, h = 0, f = 0;
  TAMR_ERROR e = 0;
  while (h < len && i < end && e == 0) {
    while (h < len && tts_kx_isDiacritic(p, (uint8_t)buf[h])) ++h;
    if (h >= len) {
      ++h;
      ++i;
      continue;
    }
    const uint8_t c = (uint8_t)text[i];
    bool match = c == (uint8_t)buf[h];
    // With this mapping an 'A' in the text agrees with whatever letter the dictionary has; the
    // stored entries at this position tell which letter was typed.
    if (!match && p->mapXBI2A == 1 && c == 'A') {
      while (f < ns && sd[f].pos < i) ++f;
      TAMR_U32 t = 0;
      while (f + t < ns && sd[f + t].pos == i) ++t;
      if (t > 0) {
        // The stored letters stand where the dictionary has its letter.
        if ((e = posparser_GrowAndInsert(p, &buf, t, 1, h + 1, h + 1, f + 1, &len, &cap)) != 0) break;
        for (TAMR_U32 k = 0; k < t; ++k) buf[h + k] = (char)sd[f + k].ch;
        // h stays on the last stored letter, so that diacritics are looked for behind it. With t
        // of 1 it does not move.
        h += t - 1;
        f += t;
      }
      match = true;
    }
    if (!match) *ok = 0;
    if (match && *ok == 1) {
      while (f < ns && sd[f].pos < i + 1) ++f;
      if (f < ns && sd[f].pos == i + 1 && tts_kx_isDiacritic(p, sd[f].ch)) {
        TAMR_U32 E = 0, F = 0;
        while (f + E < ns && sd[f + E].pos == i + 1 && tts_kx_isDiacritic(p, sd[f + E].ch)) ++E;
        while (h + 1 + F < len && tts_kx_isDiacritic(p, (uint8_t)buf[h + 1 + F])) ++F;
        // E diacritics were typed, F are in the dictionary. With E of 2 and F of 1, one byte is
        // opened behind the existing diacritic and the loop then writes both. The buffer may move
        // while growing, hence the address of buf.
        if (F < E) {
          if ((e = posparser_GrowAndInsert(p, &buf, E, F, h + 1 + F, h + 1 + F, f + F, &len, &cap)) != 0) break;
          for (TAMR_U32 k = 0; k < E; ++k) buf[h + 1 + k] = (char)sd[f + k].ch;
        } else if (F == E) {
          for (TAMR_U32 k = 0; k < E; ++k) buf[h + 1 + k] = (char)sd[f + k].ch;
        } else if (E == 1 && F == 2 && (uint8_t)buf[h + 1] == sd[f].ch) {
          // The dictionary's first diacritic is the one typed: kept as it is.
        } else {
          // More dictionary diacritics than typed ones: the typed ones
          // replace them all.
          for (TAMR_U32 k = 0; k < E; ++k) buf[h + 1 + k] = (char)sd[f + k].ch;
          // Closes the gap, terminator included: with F of 3 and E of 1, the tail moves from h + 4
          // to h + 2 and len falls by 2.
          tts_kx_cstdlib_memmove(buf + h + 1 + E, buf + h + 1 + F, (size_t)(len - (h + 1 + F)) + 1);
          len -= F - E;
        }
        f += E;
      }
    }
    // h steps off the letter only; the diacritics behind it are passed over at the start of the
    // next round.
    ++h;
    ++i;
  }
  if (e != 0 || *ok == 0) {
    tts_kx_heap_Free(hlp_Heap(p), buf);
    *ok = e != 0 ? 0 : *ok;
    return e;
  }
  *merged = buf;
  return 0;
}

// For each word the longest span is tried first, and the first one that yields a result takes all
// its words. With posDictActive the result goes into candidates, otherwise into dictDia; mwEnd is
// set in both cases. An error ends the stage, and words handled before it keep their results.
TAMR_ERROR tts_kx_posparser_DictionaryStage(PosParser *p, PosParserWord *words, TAMR_U32 nWords, TAMR_U32 isolated,
                                            const char *text, char *work) {
  const char *context = "tn";
  uint8_t parts = p->nrPartTn;
  if (isolated == 1) {
    context = "isolatedword";
    parts = 1;
  } else if (p->mode > KX_POSPARSER_MODE_DICT_ONLY) {
    return 0;
  }
  if (p->pDctLkp == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  const TAMR_U32 textLen = (TAMR_U32)tts_kx_cstdlib_strlen(text);
  for (TAMR_U32 i = 0; i < nWords; ++i) {
    // g counts the extra words and is signed so that the loop can end below 0. With mwSpan 2, word
    // 0 is tried as words 0-2, 0-1 and 0.
    for (TAMR_S32 g = p->mwSpan; g >= 0; --g) {
      const TAMR_U32 e = i + (TAMR_U32)g;
      if (e >= nWords) continue;
      bool special = false;
      for (TAMR_U32 k = i; k <= e && !special; ++k) special = hlp_Special(words[k]);
      if (special) continue;
      const TAMR_U32 start = words[i].start;
      const TAMR_U32 end = words[e].end < textLen ? words[e].end : textLen;
      // A span of mwMaxChars - 1 bytes is the longest allowed; with its terminator it takes
      // mwMaxChars bytes, which work must be able to hold.
      if (end < start || end - start >= p->mwMaxChars) continue;
      TAMR_U32 partial = 0;
      for (TAMR_U32 s = 0; p->posPredictionOnly == 0 && s < p->numStoredDiacritics && partial == 0; ++s) {
        const TAMR_U32 at = p->storedDiacritics[s].pos;
        // The end is included because a diacritic typed after the last letter is stored one past
        // it: for a word from 4 to 7, the one behind letter 6 has position 7.
        if (at >= start && at <= end) partial = 1;
      }
      tts_kx_cstdlib_memcpy(work, text + start, end - start);
      work[end - start] = 0;
      if (p->numEcharRewrite != 0) posparser_undoEmbeddedRules(p->echarRewrite, p->numEcharRewrite, work);
      char **values = nullptr;
      TAMR_U16 count = 0;
      uint8_t separator = 0;
      TAMR_ERROR err = 0;
      if (p->posDictActive == 1) {
        const char *key = p->posPredictionOnly != 0 && words[i].normPunct != nullptr ? words[i].normPunct : work;
        err = p->numPosDicParts == 1
                  ? p->pDctLkp->LookupUtf(p->hDctLkp, p->posDictName, key, &values, &count, &separator)
                  : p->pDctLkp->PartLookupUtf(p->hDctLkp, p->posDictName, key, &values, &count, &separator,
                                              (uint8_t)p->numPosDicParts);
        if (err != 0) return err;
        if (count == 0 || values == nullptr) continue;
        TAMR_U32 found = 0;
        if ((err = tts_kx_posparser_GetPOSAndDiacritics(p, partial, text, words, key, i, (TAMR_U32)g, values, count,
                                                        separator, &found)) != 0)
          return err;
        if (found == 0) continue;
      } else {
        err = p->pDctLkp->PartLookupUtf(p->hDctLkp, context, work, &values, &count, &separator, parts);
        if (err != 0) return err;
        if (count == 0 || values == nullptr) continue;
        TAMR_U16 choice = count;
        tts_kx_posparser_GetHighestPriority(values, &choice, separator);
        const char *value = values[choice] != nullptr ? values[choice] : "";
        char *dia = nullptr;
        if ((err = posparser_loc_Spelling(p, partial, text, work, value, hlp_CutLen(value, separator), start, end,
                                          "FOUND in \"%s\" in dict, but couldnt reconcile with partial diacritics - "
                                          "FAIL",
                                          &dia)) != 0)
          return err;
        if (dia == nullptr) continue;
        tts_kx_heap_Free(hlp_Heap(p), words[i].dictDia);
        words[i].dictDia = dia;
        words[i].mwEnd = (TAMR_U16)e;
        tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, "FOUND in dict pWordDefs[%d]=\"%s\"",
                           (int)i, dia);
      }
      // The loop's ++i then moves to the word after the span, so no word belongs to two entries.
      i = e;
      break;
    }
  }
  return 0;
}
