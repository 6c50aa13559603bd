// The corrections of the rule graph's prosodic words: pinyin merging,
// grouping of runs of single characters, and splitting where glue between
// two words is forbidden. Each pass replaces the list, which keeps covering
// the word table in order.
#include "frontend/prosody/fe_pw_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

// The table entry of `tid`; `hint` is where it stands when the list covers
// the table in order.
const PwWordInfo *hlp_Word(const PwWordInfo *words, TAMR_U16 count, TAMR_U32 hint, TAMR_U16 tid) {
  // `hint` counts the words that stand before this one in the list, so the entry is found without
  // a search as long as the list covers the table in order. A wrong hint costs a linear search but
  // gives the same entry.
  if (hint < count && words[hint].tid == tid) return &words[hint];
  for (TAMR_U16 i = 0; i < count; ++i)
    if (words[i].tid == tid) return &words[i];
  return nullptr;
}

// Formats the ids only when tracing is on, so an ordinary run skips that work.
void hlp_TracePw(const RsrcRecord *rsrc, bool tracing, const char *format, const ProsodicWord &pw) {
  if (!tracing) return;
  char ids[KX_PW_IDS_SIZE];
  tts_kx_pw_FormatIds(&pw, ids, sizeof ids);
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePw, 5, 0, format, ids, (int)pw.ntok);
}

// Appends the words of `from` to `to` (a new list for `to`); `from` keeps its own.
bool hlp_Join(KxHeap *heap, ProsodicWord *to, const ProsodicWord &from) {
  // The joined list is allocated before the old one is freed, so a failed allocation leaves `to`
  // as it was. From an empty `to` the first loop copies nothing, and the result is a plain copy of
  // `from`.
  TAMR_U16 *tids = tts_kx_heap_New<TAMR_U16>(heap, (size_t)to->ntok + from.ntok);
  if (tids == nullptr) return false;
  for (TAMR_U16 k = 0; k < to->ntok; ++k) tids[k] = to->tids[k];
  for (TAMR_U16 k = 0; k < from.ntok; ++k) tids[to->ntok + k] = from.tids[k];
  tts_kx_heap_Free(heap, to->tids);
  to->tids = tids;
  to->ntok = (TAMR_U16)(to->ntok + from.ntok);
  return true;
}

// Replaces the list by `out` (`outCount` entries); entries of the old list
// whose words moved were cleared.
void hlp_Replace(KxHeap *heap, ProsodicWord **pws, TAMR_U16 *count, ProsodicWord *out, TAMR_U16 outCount) {
  // Entries moved to `out` were reset to ProsodicWord{}, so their id lists are not freed here a
  // second time. Entries that were only copied from still own their lists and lose them now.
  tts_kx_pw_FreePws(heap, *pws, *count);
  *pws = out;
  *count = outCount;
}

// strchr also matches the terminating NUL, hence the separate test for 0.
bool hlp_IsCscPunct(char c) { return c != 0 && tts_kx_cstdlib_strchr(",.:?!;()", c) != nullptr; }

TAMR_U32 hlp_Chars(const char *s) {
  TAMR_U32 n = 0;
  for (TAMR_U32 at = 0; s[at] != 0; ++n) {
    // A length that is not positive counts as one byte, so the loop moves on over malformed text.
    // The test for NUL in the inner loop keeps a cut-off sequence from running past the end.
    const long len = tts_kx_utf8_determineUTF8CharLength((unsigned char)s[at]);
    for (long k = 0; k < (len > 0 ? len : 1) && s[at] != 0; ++k) ++at;
  }
  return n;
}

}  // namespace

// Goes through the list once and moves each entry to `out` or joins it to the last entry there. On
// failure `out` is freed together with the entries already moved, while *pws keeps its array with
// those entries cleared.
TAMR_ERROR tts_kx_fe_pw_PYT_process(FePwObject *o, KX_HSAFE hDb, RsrcRecord *rsrc, const PwWordInfo *words,
                                    TAMR_U16 wordCount, const TAMR_U32 *separators, TAMR_U32 separatorCount,
                                    ProsodicWord **pws, TAMR_U16 *pwCount) {
  if (o == nullptr || rsrc == nullptr || pws == nullptr || pwCount == nullptr) return KX_FE_PW_ERR_NULL_ARG;
  if (*pwCount == 0) return 0;
  KxHeap *heap = rsrc->pHeap;
  // A partial sentence, filled just far enough for the shared trace, separator and text helpers;
  // the remaining fields stay zero.
  PwSentence s{};
  s.rsrc = rsrc;
  s.ld = o->ld;
  s.hDb = hDb;
  s.separators = const_cast<TAMR_U32 *>(separators);
  s.separatorCount = separatorCount;
  s.tracing = tts_kx_log_GetLogLevel(rsrc->pLog) >= 5;
  ProsodicWord *in = *pws;
  const TAMR_U16 inCount = *pwCount;
  // Merging can only shorten the list, so `inCount` entries are enough.
  ProsodicWord *out = tts_kx_heap_New<ProsodicWord>(heap, inCount);
  if (out == nullptr) return tts_kx_fe_pw_NoMemory(rsrc);
  TAMR_U16 outCount = 0;
  bool pytFirst = true;
  TAMR_U32 hint = 0;
  for (TAMR_U16 i = 0; i < inCount; ++i) {
    ProsodicWord &pw = in[i];
    const PwWordInfo *w = pw.ntok == 1 ? hlp_Word(words, wordCount, hint, pw.tids[0]) : nullptr;
    // Moves past all words of this entry before any `continue`, or the hint for the following
    // entries would lag behind.
    hint += pw.ntok;
    if (w == nullptr || tts_kx_cstdlib_strcmp(w->lang, "mnc!") != 0) {
      tts_kx_fe_pw_Trace(s, ">>> Not a PYT PW. Skip by copying pPWIn[%d] to pPWOut[%d].", (int)i, (int)outCount);
      out[outCount++] = pw;
      // The id list now belongs to `out`; clearing the old entry prevents a double free.
      pw = ProsodicWord{};
      pytFirst = true;
      continue;
    }
    bool merge = false;
    if (pytFirst) {
      tts_kx_fe_pw_Trace(s, ">>> I am First PYT PW. Copy pPWIn[%d] to pPWOut[%d].", (int)i, (int)outCount);
    } else if (tts_kx_fe_pw_SeparatorAt(s, w->fromPos)) {
      tts_kx_fe_pw_Trace(s, ">>> I am a PYT PW start with Marker! Copy pPWIn[%d] to pPWOut[%d].", (int)i,
                         (int)outCount);
    } else {
      // A word without the field, or with the value "left", starts a new prosodic word; any other
      // value merges. Of three pinyin words where just the third has "left", the first two are
      // joined and the third stands alone.
      const char *tag = "";
      bool present = false;
      const TAMR_ERROR e = tts_kx_fe_pw_Text(s, w->tid, LD_W_INPUTSPACETAG, &tag, &present);
      if (e != 0) {
        tts_kx_pw_FreePws(heap, out, outCount);
        return e;
      }
      if (!present)
        tts_kx_fe_pw_Trace(s,
                           ">>> The WORD_DCT record doesn't has field LD_W_INPUTSPACETAG. Copy pPWIn[%d] to "
                           "pPWOut[%d].",
                           (int)i, (int)outCount);
      else if (tts_kx_cstdlib_strcmp(tag, "left") == 0)
        tts_kx_fe_pw_Trace(s, ">>> There is a space before this PYT PW. Copy pPWIn[%d] to pPWOut[%d].", (int)i,
                           (int)outCount);
      else
        merge = true;
    }
    pytFirst = false;
    if (!merge) {
      out[outCount++] = pw;
      pw = ProsodicWord{};
      continue;
    }
    // `out` has an entry here and its last one is the current pinyin run: `pytFirst` is false only
    // when the entry just before was a pinyin word.
    ProsodicWord &prev = out[outCount - 1];
    tts_kx_fe_pw_Trace(s, ">>> No space before this PYT unit. Merge pPWIn[%d] to pPWOut[%d] ...", (int)i,
                       (int)(outCount - 1));
    hlp_TracePw(rsrc, s.tracing, "\tPW [tids:%s, ntok:%d]", prev);
    if (!hlp_Join(heap, &prev, pw)) {
      tts_kx_pw_FreePws(heap, out, outCount);
      return tts_kx_fe_pw_NoMemory(rsrc);
    }
    hlp_TracePw(rsrc, s.tracing, "\tPW [tids:%s, ntok:%d]", prev);
    tts_kx_fe_pw_Trace(s, "Merge pPWIn[%d] to pPWOut[%d] done!", (int)i, (int)(outCount - 1));
    // The join copied the ids, so the source list is released here and its entry cleared before
    // hlp_Replace frees the old array.
    tts_kx_heap_Free(heap, pw.tids);
    pw = ProsodicWord{};
  }
  hlp_Replace(heap, pws, pwCount, out, outCount);
  return 0;
}

namespace {

// Accepts a one-word entry outside prompts, not marked "latin", whose text is a single Chinese
// character, optionally followed by one ASCII punctuation mark.
bool hlp_CscCandidate(const PwSentence &s, const ProsodicWord &pw, const PwWordInfo *w) {
  if (pw.ntok != 1 || w == nullptr || tts_kx_cstdlib_strcmp(w->lang, "latin") == 0) return false;
  if (tts_kx_utf8_IsChineseLetter(w->orth) == 0) return false;
  TAMR_U32 inPrompt = 0;
  tts_kx_pw_weather_word_in_prompt(&s.spans, w, &inPrompt);
  if (inPrompt != 0) return false;
  const TAMR_U32 chars = hlp_Chars(w->orth);
  const size_t n = tts_kx_cstdlib_strlen(w->orth);
  return chars == 1 || (chars == 2 && hlp_IsCscPunct(w->orth[n - 1]));
}

// Whether a candidate closes its group when it joins.
bool hlp_CscCloses(const PwSentence &s, const PwWordInfo *w) {
  const size_t n = tts_kx_cstdlib_strlen(w->orth);
  if (n > 0 && hlp_IsCscPunct(w->orth[n - 1])) return true;
  // A substring search: the word counts as a stop word wherever its text occurs in the configured
  // string. An empty string turns the test off.
  return s.o->stopWords[0] != 0 && tts_kx_cstdlib_strstr(s.o->stopWords, w->orth) != nullptr;
}

}  // namespace

// Collects neighbouring candidates and closes a group at three members, after a closing word, or
// before a word that is no candidate. Five plain candidates A to E give [A B C] and [D E]; if B
// ends in a comma, they give [A B] and [C D E].
TAMR_ERROR tts_kx_fe_pw_GroupCsc(PwSentence &s) {
  if (s.pwCount == 0) return 0;
  KxHeap *heap = s.rsrc->pHeap;
  tts_kx_fe_pw_Trace(s, "pw_group_csc Begin");
  ProsodicWord *out = tts_kx_heap_New<ProsodicWord>(heap, s.pwCount);
  if (out == nullptr) return tts_kx_fe_pw_NoMemory(s.rsrc);
  TAMR_U16 outCount = 0;
  // Holds indexes into s.pws, not word ids; the entries stay there until the group is closed.
  TAMR_U16 group[3];
  TAMR_U16 groupSize = 0;
  // A group of one stays as it is; two or three become one prosodic word.
  auto close = [&]() -> bool {
    if (groupSize == 0) return true;
    ProsodicWord &first = s.pws[group[0]];
    if (groupSize == 1) {
      out[outCount++] = first;
      first = ProsodicWord{};
      groupSize = 0;
      return true;
    }
    // The members are freed only after all joins have succeeded, so a failure leaves them intact
    // in s.pws.
    ProsodicWord joined{};
    for (TAMR_U16 k = 0; k < groupSize; ++k)
      if (!hlp_Join(heap, &joined, s.pws[group[k]])) {
        tts_kx_heap_Free(heap, joined.tids);
        return false;
      }
    for (TAMR_U16 k = 0; k < groupSize; ++k) {
      tts_kx_heap_Free(heap, s.pws[group[k]].tids);
      s.pws[group[k]] = ProsodicWord{};
    }
    joined.isCscGroup = 1;
    hlp_TracePw(s.rsrc, s.tracing, "\t group [tids:%s, ntok: %d]", joined);
    out[outCount++] = joined;
    groupSize = 0;
    return true;
  };
  bool ok = true;
  TAMR_U32 hint = 0;
  for (TAMR_U16 i = 0; i < s.pwCount && ok; ++i) {
    ProsodicWord &pw = s.pws[i];
    const PwWordInfo *w = pw.ntok == 1 ? hlp_Word(s.words, s.wordCount, hint, pw.tids[0]) : nullptr;
    hint += pw.ntok;
    if (hlp_CscCandidate(s, pw, w)) {
      group[groupSize++] = i;
      // The closing word is added first, so it becomes the last member of its group. The limit of
      // three also keeps `group` within its bounds.
      if (hlp_CscCloses(s, w) || groupSize == 3) ok = close();
      continue;
    }
    // The pending group goes out before this entry, which keeps the list in sentence order.
    ok = close();
    if (ok) {
      out[outCount++] = pw;
      pw = ProsodicWord{};
    }
  }
  // A group still open at the end of the sentence is written here.
  if (ok) ok = close();
  if (!ok) {
    tts_kx_pw_FreePws(heap, out, outCount);
    return tts_kx_fe_pw_NoMemory(s.rsrc);
  }
  hlp_Replace(heap, &s.pws, &s.pwCount, out, outCount);
  tts_kx_fe_pw_Trace(s, "pw_group_csc End");
  return 0;
}

// Checks each pair of neighbours inside a prosodic word and cuts where glue is forbidden. With
// words 1 to 4 and a forbidden pair 2-3, the result is [1 2] and [3 4]. The group flag passes to
// every part.
TAMR_ERROR tts_kx_fe_pw_SplitGlue(PwSentence &s) {
  if (s.pwCount == 0) return 0;
  KxHeap *heap = s.rsrc->pHeap;
  // Every cut adds one prosodic word: at most one per word.
  TAMR_U32 words = 0;
  for (TAMR_U16 i = 0; i < s.pwCount; ++i) words += s.pws[i].ntok;
  // The larger of the two counts is taken because an entry without words still needs its own slot.
  ProsodicWord *out = tts_kx_heap_New<ProsodicWord>(heap, words > s.pwCount ? words : s.pwCount);
  if (out == nullptr) return tts_kx_fe_pw_NoMemory(s.rsrc);
  TAMR_U16 outCount = 0;
  TAMR_ERROR e = 0;
  TAMR_U32 hint = 0;
  for (TAMR_U16 i = 0; i < s.pwCount && e == 0; ++i) {
    ProsodicWord &pw = s.pws[i];
    TAMR_U16 start = 0;
    for (TAMR_U16 k = 1; k < pw.ntok && e == 0; ++k) {
      const PwWordInfo *a = hlp_Word(s.words, s.wordCount, hint + k - 1, pw.tids[k - 1]);
      const PwWordInfo *b = hlp_Word(s.words, s.wordCount, hint + k, pw.tids[k]);
      // Without both table entries the pair cannot be checked and stays together.
      if (a == nullptr || b == nullptr) continue;
      bool forbidden = false;
      const PwRec ra{a->tid, WORD_DCT, (TAMR_U16)a->fromPos, (TAMR_U16)a->toPos};
      const PwRec rb{b->tid, WORD_DCT, (TAMR_U16)b->fromPos, (TAMR_U16)b->toPos};
      if ((e = tts_kx_fe_pw_GlueForbidden(s, ra, rb, &forbidden)) != 0 || !forbidden) continue;
      ProsodicWord part{nullptr, 0, pw.isCscGroup};
      // Borrows a slice of pw.tids without owning it; hlp_Join makes the copy, so `piece` must not
      // be freed.
      const ProsodicWord piece{pw.tids + start, (TAMR_U16)(k - start), 0};
      if (!hlp_Join(heap, &part, piece)) {
        e = tts_kx_fe_pw_NoMemory(s.rsrc);
        break;
      }
      tts_kx_fe_pw_Trace(s, "glue forbidden between word records %d and %d: cut", (int)a->tid, (int)b->tid);
      out[outCount++] = part;
      start = k;
    }
    hint += pw.ntok;
    if (e != 0) break;
    // A cut sets `start` to at least 1, so 0 means the word is whole and can be moved instead of
    // copied.
    if (start == 0) {
      out[outCount++] = pw;
      pw = ProsodicWord{};
      continue;
    }
    // What follows the last cut. The original entry keeps its list, which hlp_Replace frees.
    ProsodicWord rest{nullptr, 0, pw.isCscGroup};
    const ProsodicWord piece{pw.tids + start, (TAMR_U16)(pw.ntok - start), 0};
    if (!hlp_Join(heap, &rest, piece)) {
      e = tts_kx_fe_pw_NoMemory(s.rsrc);
      break;
    }
    out[outCount++] = rest;
  }
  if (e != 0) {
    tts_kx_pw_FreePws(heap, out, outCount);
    return e;
  }
  hlp_Replace(heap, &s.pws, &s.pwCount, out, outCount);
  return 0;
}
