// Prompt matching on the normalised text: the prompts of a database tried on
// each active chunk in priority order, one prompt tried at the word starts of
// a chunk (literal comparison, phonetic-input placeholders, variable parts,
// trailing punctuation, begin and end contexts, escape and type checks) and
// a match handed to insertion.
#include "frontend/prompts/activeprompt_int.h"
#include "platform/cstdlib.h"

namespace {

// Word boundaries of the normalised text: blank and "_".
inline bool hlp_Bound(char c) { return c == ' ' || c == '_'; }
// The two bytes of the placeholder. With the blank in front of it each one takes 3 bytes of text,
// which is where the steps and factors of 3 below come from.
constexpr const char kPlaceholder[] = "\xC2\xA7";

bool hlp_IsPlaceholder(const char *t, TAMR_U32 i) {
  return (unsigned char)t[i] == 0xC2 && (unsigned char)t[i + 1] == 0xA7;
}

// The match must end at or before `limit`, so a `from` close to or past the limit gives null
// without reading the text.
const char *hlp_Find(const char *s, TAMR_U32 from, TAMR_U32 limit, const char *what) {
  const TAMR_U32 n = ap_Len(what);
  for (TAMR_U32 i = from; i + n <= limit; ++i) {
    if (tts_kx_cstdlib_memcmp(s + i, what, n) == 0) return s + i;
  }
  return nullptr;
}

// Speech-control markers that switch a recorded prompt off when they stand inside the match.
bool hlp_Escape(TAMR_U32 type) {
  return type == MARKER_SET_PITCH_100 || type == MARKER_SET_RATE_100 || type == MARKER_SET_RATE_WPM ||
         type == MARKER_SET_VOLUME_100;
}

// The range test rests on the numeric order of the word types: a type added between
// WORD_CROSSTOKEN and WORD_BEG_REC_PROMPT becomes lexical here too.
bool hlp_Lexical(TAMR_U32 type) { return type == WORD_DCT || (type >= WORD_CROSSTOKEN && type <= WORD_BEG_REC_PROMPT); }

// Phoneme-group test before (`after` false: the word's transcription ends
// with an item) or after the match (an item at its start, after stress marks).
// The first word record of the sentence; a failing database gives its code.
TAMR_ERROR hlp_FirstWord(const ApLingDb *ld, TAMR_U16 *first) {
  *first = 0;
  // Without a database the result is record 0 and no error, so the loops over words do not run:
  // phoneme conditions and variable parts then fail as plain mismatches.
  if (ld == nullptr || ld->pLd == nullptr) return 0;
  return ld->pLd->LD_enquireChild(ld->hDb, LD_WORD_REC, 1, first);
}

// The first lexical word at `position` decides alone; with no such word, no transcription or no
// such group the result is 0. *error is written only once the group exists, so the caller must
// clear it beforehand.
int hlp_PhonemeGroup(const ActivePrompt *p, const ApLingDb *ld, TAMR_U32 position, bool after, TAMR_U32 group,
                     TAMR_ERROR *error) {
  const char *items = tts_kx_activeprompt_db_PhonemeGroup(p->pDb, group);
  TAMR_U16 first = 0;
  if (items == nullptr || (*error = hlp_FirstWord(ld, &first)) != 0) return 0;
  for (TAMR_U16 w = first; w != 0; w = ap_NextRec(ld, w)) {
    if (!hlp_Lexical(ap_U32(ld, w, LD_W_TYPE, 0xFFFFFFFFu))) continue;
    // One boundary character lies between neighbours. In "foo bar" a match of "bar" starts at 4
    // and needs a word before it with TOPOS 3; a match of "foo" ends at 3, is called with 4 and
    // needs a word with FROMPOS 4.
    const TAMR_U32 at = after ? ap_U16(ld, w, LD_W_FROMPOS, 0) : (TAMR_U32)ap_U16(ld, w, LD_W_TOPOS, 0) + 1;
    if (at != position) continue;
    TAMR_U32 n = 0;
    const char *phon = ap_Text(ld, w, LD_W_PHON, &n);
    if (phon == nullptr) return 0;
    TAMR_U32 lead = 0;
    if (after) {
      while (lead < n && (phon[lead] == '"' || phon[lead] == '2' || phon[lead] == '\'')) ++lead;
    }
    // Items are separated by blanks. Blanks at the end of the list give k = 0, which skips the
    // comparison and leaves `item` on the NUL that ends the loop.
    for (const char *item = items; *item != 0;) {
      while (*item == ' ') ++item;
      TAMR_U32 k = 0;
      while (item[k] != 0 && item[k] != ' ') ++k;
      if (k > 0) {
        if (after && lead + k <= n && tts_kx_cstdlib_memcmp(phon + lead, item, k) == 0) return 1;
        if (!after && k <= n && tts_kx_cstdlib_memcmp(phon + n - k, item, k) == 0) return 1;
      }
      item += k;
    }
    return 0;
  }
  return 0;
}

// The override of a context set by a PROSODY marker's text.
TAMR_U32 hlp_ProsodySet(const char *text) {
  // The marker's set replaces the one derived from punctuation. None of these sets has bits 5 or
  // 6, so conditions 5 and 6 fail on a side that a PROSODY marker overrides.
  if (tts_kx_cstdlib_strcmp(text, "medial") == 0) return ap_Bit(4) | ap_Bit(7) | ap_Bit(0);
  if (tts_kx_cstdlib_strcmp(text, "phrase-break") == 0) return ap_Bit(2) | ap_Bit(3) | ap_Bit(0);
  if (tts_kx_cstdlib_strcmp(text, "sentence-break") == 0) return ap_Bit(1) | ap_Bit(3) | ap_Bit(0);
  return ap_Bit(0);
}

// Builds the conditions that one side fulfils; bit 0 is in each set. The edge gives 1 and 3,
// phrase punctuation 2, 3, 5 and 6, anything else 4, 6 and 7, with 5 added whenever there is
// punctuation. A comma listed in `phrase` thus gives {0,2,3,5,6}, a plain neighbouring word
// {0,4,6,7}.
TAMR_U32 hlp_Set(bool edge, char punct, const char *phrase) {
  TAMR_U32 set = ap_Bit(0);
  if (edge) {
    set |= ap_Bit(1) | ap_Bit(3);
    if (punct) set |= ap_Bit(5);
  } else if (punct && ap_InSet(phrase, punct)) {
    set |= ap_Bit(2) | ap_Bit(3) | ap_Bit(6) | ap_Bit(5);
  } else {
    set |= ap_Bit(4) | ap_Bit(7) | ap_Bit(6);
    if (punct) set |= ap_Bit(5);
  }
  return set;
}

struct Attempt {
  // `m` ends where the literal comparison ended and is the point from which following punctuation
  // is looked up. `mx` is never smaller, also covers placeholders behind the match, and is the
  // length handed to insertion.
  TAMR_U32 m, mx;  // matched and extended length
  const char *result;
  bool stop;       // ends the prompt's search
  TAMR_ERROR error;  // of the linguistic database; ends the search too
  char begCtxt[96], endCtxt[96];
};

void hlp_TraceSentence(KxLog *log, TAMR_U32 id, const char *text, const MarkerT *markers, TAMR_U16 count) {
  tts_kx_log_OutTraceTuningDataBinary(log, id, nullptr, "text/plain;charset=depes", text, ap_Len(text) + 1);
  tts_kx_log_OutTraceTuningDataBinary(log, id, nullptr, "application/x-maltovine-markers-pp;version=4.0", markers,
                                      (TAMR_U32)count * (TAMR_U32)sizeof(MarkerT));
}

// One attempt at text index s; false when it fails (a.result says why).
bool hlp_Attempt(const ActivePrompt *p, const char *types, const char *T, const MarkerT *mk, TAMR_U16 count,
                 TAMR_U32 tlen, TAMR_U32 s, const ApLingDb *ld, Attempt &a) {
  const activeprompt_db *db = p->pDb;
  const char *P = p->pSystemNorm;
  // Marker positions count from the first marker's curPos, text indices from 0. `b` converts
  // between them: a marker at curPos stands at text index curPos - b.
  const TAMR_U32 plen = ap_PatternLength(P), b = mk[0].curPos;
  a.result = "NOMATCH";
  a.mx = 0;
  a.stop = false;
  a.error = 0;
  a.begCtxt[0] = a.endCtxt[0] = 0;
  // 2. Literal comparison.
  TAMR_U32 k = 0, t = s, pending = 0;
  ApPhonRange range{};
  bool haveRange = false;
  for (;;) {
    // Placeholders belonging to a phonetic range are stepped over in the text without using up
    // pattern bytes. Blank plus two bytes moves t from, say, 5 to 8 while k stays.
    if (pending > 0 && t + 1 < tlen && T[t] == ' ' && hlp_IsPlaceholder(T, t + 1)) {
      t += 3;
      --pending;
      continue;
    }
    // A phonetic range can start only at a word start, so markers are searched there and not at
    // each byte. The first SET_PHON marker at the position decides.
    if (t == 0 || hlp_Bound(T[t - 1])) {
      for (TAMR_U16 i = 1; i < count; ++i) {
        if (mk[i].type != MARKER_SET_PHON || mk[i].curPos != t + b) continue;
        const ApPhonRange r = ap_PhonRange(T, mk, count, i);
        if (!r.valid) return false;
        // With more words than placeholders, the placeholders are extra text the pattern does not
        // know and have to be skipped. Otherwise they stay and are compared literally with those
        // in the pattern.
        if (r.words > r.placeholders) {
          pending = r.placeholders;
          range = r;
          haveRange = true;
        }
        break;
      }
    }
    // The end test comes after the skipping above, so placeholders directly behind the last
    // pattern byte still count towards the matched length.
    if (k == plen) break;
    if (T[t] == 0 || T[t] != P[k]) return false;
    ++t;
    ++k;
  }
  a.m = t - s;
  a.mx = a.m;
  // 3. Extension over a phonetic-input range.
  if (pending > 0 && haveRange && range.end < t) {
    // The range's words are matched but some of its placeholders stand further on. The match has
    // to reach over them, or they would be left behind in the text. When they are not found or do
    // not fit, the whole search for this prompt ends, without an error.
    const char *next = hlp_Find(T, t, tlen, kPlaceholder);
    if (next == nullptr) {
      a.stop = true;
      return false;
    }
    // Each placeholder is two bytes, with one blank between them. With the next one at 10 and two
    // pending, the end is 10 + 6 - 1 = 15, just behind the second one at 13 and 14.
    const TAMR_U32 extEnd = (TAMR_U32)(next - T) + 3 * pending - 1;
    if (extEnd > tlen) {
      a.stop = true;
      return false;
    }
    a.mx = extEnd - s;
  }
  const TAMR_U32 e = s + a.mx;
  // 4. Overlapping phonetic-input ranges.
  for (TAMR_U16 i = 1; i < count; ++i) {
    if (mk[i].type != MARKER_SET_PHON) continue;
    const ApPhonRange r = ap_PhonRange(T, mk, count, i);
    // A range may lie wholly inside or outside the match but not cross its edges. For a match 4 to
    // 10, ranges 2 to 6 and 8 to 12 fail and 4 to 9 passes. An invalid range anywhere in the
    // sentence fails the attempt as well.
    if (!r.valid || (r.words > r.placeholders && ((r.begin < s && r.end >= s) || (r.begin < e && r.end >= e)))) {
      a.result = "NOMATCH:OVERLAPPINGPHON";
      return false;
    }
  }
  // 5. The variable part.
  const TAMR_S32 var = ap_VarOffset(P);
  if (var >= 0) {
    // "%Ä" is three bytes long; the variable's value starts behind it.
    const char *D = P + var + 3;
    const char *ph = hlp_Find(P, 0, plen, kPlaceholder);
    if (ph != nullptr) {
      const TAMR_U32 off = (TAMR_U32)(ph - P);
      bool found = false;
      TAMR_U16 first = 0;
      if ((a.error = hlp_FirstWord(ld, &first)) != 0) {
        a.stop = true;
        return false;
      }
      for (TAMR_U16 w = first; w != 0; w = ap_NextRec(ld, w)) {
        // The placeholder's offset in the pattern gives the text index where the user's word has
        // to start. The defaults for unset fields keep incomplete records from being taken for
        // index 0.
        if (ap_U32(ld, w, LD_W_TYPE, 0xFFFFFFFFu) != WORD_USER_TN || ap_U16(ld, w, LD_W_FROMPOS, 0xFFFF) != s + off) {
          continue;
        }
        TAMR_U32 n = 0;
        const char *phon = ap_Text(ld, w, LD_W_PHON, &n);
        // `phon` is bounded by n and not by a NUL. The value has to be exactly these n bytes,
        // either up to its end or up to a closing "%Ä"; the length test comes before D[n] is read.
        found = phon != nullptr && tts_kx_cstdlib_strncmp(D, phon, n) == 0 && ap_Len(D) >= n &&
                (D[n] == 0 || tts_kx_cstdlib_strcmp(D + n, "%\xC3\x84") == 0);
        break;
      }
      if (!found) return false;
      // Counts the words of the value: "#" and "_" separate them, and a run of separators counts
      // once, so "a#b_c" has 3 words and "a##b" has 2.
      TAMR_U32 words = 1;
      for (TAMR_U32 i = 1; D[i] != 0; ++i) {
        if ((D[i] == '#' || D[i] == '_') && !ap_InSet(" _#", D[i - 1])) ++words;
      }
      // The pattern may not hold more placeholders than the value has words. For an offset of 5
      // and two words the placeholders fill 5 to 9, and another one from 10 on rejects the match.
      if (hlp_Find(P, off + 3 * words - 1, plen, kPlaceholder) != nullptr) return false;
    }
  }
  // 6. Trailing characters.
  for (TAMR_U32 i = s + a.m; i < tlen && !hlp_Bound(T[i]); ++i) {
    // The match has to end with its word, apart from attached punctuation: "cat" is found in
    // "cat," but not in "cats".
    if (!ap_InSet(db->pAllPunctuation, T[i])) return false;
  }
  // 7. Contexts.
  const TAMR_U32 bc = p->u32BeginCond & 7, ec = p->u32EndCond & 7;
  if (bc == 0 && ec == 0) {
    tts_kx_cstdlib_strcpy(a.begCtxt, "[*] matches");
    tts_kx_cstdlib_strcpy(a.endCtxt, "[*] matches");
  } else {
    char prev = 0, next = 0;
    if (s > 0) {
      TAMR_U32 j = s;
      while (j > 0 && hlp_Bound(T[j - 1])) --j;
      // `prev` stays 0 when the nearest character before the blanks is no punctuation; 0 stands
      // for "none" in the sets and conditions below.
      if (j > 0 && ap_InSet(db->pAllPunctuation, T[j - 1])) prev = T[j - 1];
    }
    TAMR_U32 j = s + a.m;
    while (j < tlen && hlp_Bound(T[j])) ++j;
    if (j < tlen && ap_InSet(db->pAllPunctuation, T[j])) next = T[j];
    // A boundary character behind the match means more text follows. Punctuation attached to the
    // last word does not count, so "cat." at the end of the text is still the sentence end.
    bool sentenceEnd = true;
    for (TAMR_U32 i = e; i < tlen; ++i) {
      if (hlp_Bound(T[i])) sentenceEnd = false;
    }
    TAMR_U32 left = hlp_Set(s == 0, prev, db->pPhrasePunctuation);
    TAMR_U32 right = hlp_Set(sentenceEnd, next, db->pPhrasePunctuation);
    // Markers override what punctuation suggests. The right side also accepts a marker one
    // position later, behind the separating blank. With several markers at one side the last in
    // the array wins.
    for (TAMR_U16 i = 1; i < count; ++i) {
      if (mk[i].type != MARKER_PROSODY || mk[i].arg.str == nullptr || mk[i].arg.str[0] == 0) continue;
      if (mk[i].curPos == s + b) left = hlp_ProsodySet(mk[i].arg.str);
      if (mk[i].curPos == e + b || mk[i].curPos == e + b + 1) right = hlp_ProsodySet(mk[i].arg.str);
    }
    auto holds = [&](TAMR_U32 cond, TAMR_U32 set, char cndChar, char punct, bool after, TAMR_U32 at) {
      if (cond == 0) return true;
      if (!(set & ap_Bit(cond))) return false;
      if (cond == 5) return punct != 0 && (char)cndChar == punct;
      // The phoneme group number is stored in the condition character. The word records are read
      // only when bit 7 is set, so not at a sentence edge or next to phrase punctuation.
      if (cond == 7) return hlp_PhonemeGroup(p, ld, at, after, (unsigned char)cndChar, &a.error) != 0;
      return true;
    };
    const bool leftOk = holds(bc, left, (char)p->u8BeginChar, prev, false, s);
    ap_ContextText(bc, (char)p->u8BeginChar, left, leftOk, a.begCtxt, sizeof a.begCtxt);
    // A database error makes the condition fail, so the return below is taken with `stop` set and
    // the caller passes the error on instead of trying the next word.
    if (a.error != 0) a.stop = true;
    if (!leftOk) return false;
    const bool rightOk = holds(ec, right, (char)p->u8EndChar, next, true, e + 1);
    ap_ContextText(ec, (char)p->u8EndChar, right, rightOk, a.endCtxt, sizeof a.endCtxt);
    if (a.error != 0) a.stop = true;
    if (!rightOk) return false;
  }
  // 8. Type and escape checks.
  const bool typeBound = !tts_kx_domain_mngr_utils_ListContainsString(types, "*");
  const bool recorded = p->u32Kind == KX_APDB_RECORDED_PROMPT;
  if (!recorded && !typeBound) {
    a.result = "MATCH";
    return true;
  }
  bool covered = false;
  for (TAMR_U16 i = 1; i < count; ++i) {
    // Only escapes strictly inside count: for a match at 10 to 20 those at 11 to 19, while one at
    // 10 or 20 leaves the prompt usable.
    if (recorded && hlp_Escape(mk[i].type) && mk[i].curPos > s + b && mk[i].curPos < e + b) {
      tts_kx_log_OutText(ap_Log(p), &tts_kx_DomainMngrModule, 5, 0,
                         "    Match with [%s::%s] at %u-%u deactivated because of ESC pitch, volume or rate",
                         db->pDomain ? db->pDomain : "", p->pName, (unsigned)(s + b), (unsigned)(e + b));
      tts_kx_log_OutTraceTuningData(ap_Log(p), KX_AP_TRACE_DEACTIVATED, "%s %s", "INFO",
                                    "AP DEACTIVATED BECAUSE OF ESC PITCH, VOLUME OR RATE");
      return false;
    }
    // A type-bound prompt has to lie within one region of an accepted type. The region runs to the
    // next later SET_TN marker with another or no argument, or to the sentence end: one ending at
    // 12 covers a match 5 to 12 but not 5 to 13.
    if (typeBound && mk[i].type == MARKER_SET_TN && mk[i].arg.str != nullptr && mk[i].curPos <= s + b &&
        tts_kx_domain_mngr_utils_ListContainsString(types, mk[i].arg.str)) {
      bool ends = false;
      TAMR_U32 regionEnd = 0;
      for (TAMR_U16 j = i + 1; j < count; ++j) {
        if (mk[j].type == MARKER_SET_TN && mk[j].curPos > mk[i].curPos &&
            (mk[j].arg.str == nullptr || tts_kx_cstdlib_strcmp(mk[j].arg.str, mk[i].arg.str) != 0)) {
          ends = true;
          regionEnd = mk[j].curPos;
          break;
        }
      }
      if (!ends || regionEnd >= e + b) covered = true;
    }
  }
  if (typeBound && !covered) {
    tts_kx_log_OutText(ap_Log(p), &tts_kx_DomainMngrModule, 5, 0,
                       "    Match with [%s::%s] at %u-%u deactivated because of ESC tn", db->pDomain ? db->pDomain : "",
                       p->pName, (unsigned)(s + b), (unsigned)(e + b));
    tts_kx_log_OutTraceTuningData(ap_Log(p), KX_AP_TRACE_DEACTIVATED, "%s %s", "INFO", "AP DEACTIVATED BECAUSE OF ESC TN");
    return false;
  }
  a.result = "MATCH";
  return true;
}

// Whether a group's types allow matching in this sentence.
bool hlp_TypesPass(const char *types, const MarkerT *mk, TAMR_U16 count) {
  // A coarse test for the whole sentence that saves trying the group's prompts; whether the region
  // covers a match is decided in hlp_Attempt.
  if (tts_kx_domain_mngr_utils_ListContainsString(types, "*")) return true;
  for (TAMR_U16 i = 0; i < count; ++i) {
    if (mk[i].type == MARKER_SET_TN && mk[i].arg.str != nullptr &&
        tts_kx_domain_mngr_utils_ListContainsString(types, mk[i].arg.str)) {
      return true;
    }
  }
  return false;
}

// Text and markers are held by the address of the caller's pointers, since insertion may replace
// both arrays between two prompts.
struct Sentence {
  char **text;
  MarkerT **markers;
  TAMR_U16 *count;
  const ApLingDb *ld;
};

TAMR_ERROR hlp_Try(const ActivePrompt &p, const char *types, Sentence &st, CILE *chunk, TAMR_S16 *shift) {
  if (!chunk->u32Active) return 0;
  return tts_kx_activeprompt_Consult(&p, types, st.text, st.markers, st.count, chunk, st.ld, shift);
}

TAMR_ERROR hlp_Group(activeprompt_db *db, TAMR_U32 group, Sentence &st, CILE *chunk, TAMR_S16 *shift) {
  PartsGroup *g = nullptr;
  tts_kx_vector_GetElemAt(db->pGroups, group, (void **)&g);
  KxLog *log = db->pOwner->pRsrc->pLog;
  if (!hlp_TypesPass(g->pTypes, *st.markers, *st.count)) {
    tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_DB, "%s %s", "INFO",
                                  "TNTypes do not match: matching on system normalized text not performed");
    return 0;
  }
  for (TAMR_U32 i = 0; i < g->u32Count && chunk->u32Active; ++i) {
    ActivePrompt p;
    if (tts_kx_activeprompt_db_GetRecord(db, group, i, &p) != 0) continue;
    if (TAMR_ERROR rc = hlp_Try(p, g->pTypes, st, chunk, shift)) return rc;
  }
  return 0;
}

// Whether a (text) goes before b (recorded) in the merged order.
bool hlp_TextFirst(const ActivePrompt &a, const ActivePrompt &b) {
  // Longer system-normalised text goes first, then the higher begin condition, then the higher end
  // condition; a full tie goes to the text prompt. 12 bytes thus beat 9 whatever the conditions.
  const TAMR_U32 la = ap_Len(a.pSystemNorm), lb = ap_Len(b.pSystemNorm);
  if (la != lb) return la > lb;
  if (a.u32BeginCond != b.u32BeginCond) return a.u32BeginCond > b.u32BeginCond;
  if (a.u32EndCond != b.u32EndCond) return a.u32EndCond > b.u32EndCond;
  return true;
}

TAMR_ERROR hlp_Merged(activeprompt_db *db, Sentence &st, CILE *chunk, TAMR_S16 *shift, TAMR_U32 traceId,
                      const char *info) {
  PartsGroup *g0 = nullptr, *g1 = nullptr;
  tts_kx_vector_GetElemAt(db->pGroups, 0, (void **)&g0);
  tts_kx_vector_GetElemAt(db->pGroups, 1, (void **)&g1);
  if (!hlp_TypesPass(g0->pTypes, *st.markers, *st.count) || !hlp_TypesPass(g1->pTypes, *st.markers, *st.count)) {
    tts_kx_log_OutTraceTuningData(db->pOwner->pRsrc->pLog, traceId, "%s %s", "INFO", info);
    return 0;
  }
  TAMR_U32 i = 0, j = 0;
  // Merges the two groups by comparing their next records only, so the overall priority holds only
  // if each group is already sorted that way.
  while ((i < g0->u32Count || j < g1->u32Count) && chunk->u32Active) {
    ActivePrompt a{}, b{};
    const bool haveA = i < g0->u32Count && tts_kx_activeprompt_db_GetRecord(db, 0, i, &a) == 0;
    const bool haveB = j < g1->u32Count && tts_kx_activeprompt_db_GetRecord(db, 1, j, &b) == 0;
    TAMR_ERROR rc = 0;
    if (haveA && (!haveB || hlp_TextFirst(a, b))) {
      rc = hlp_Try(a, g0->pTypes, st, chunk, shift);
      ++i;
    } else if (haveB) {
      rc = hlp_Try(b, g1->pTypes, st, chunk, shift);
      ++j;
    } else {
      // Neither record could be read and no index moved, so the loop would not end without this.
      break;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

bool hlp_HasPair(activeprompt_db *db) {
  PartsGroup *g0 = nullptr, *g1 = nullptr;
  return tts_kx_vector_GetSize(db->pGroups) >= 2 && tts_kx_vector_GetElemAt(db->pGroups, 0, (void **)&g0) &&
         tts_kx_vector_GetElemAt(db->pGroups, 1, (void **)&g1) && g0->u32Kind == KX_APDB_TEXT_PROMPT &&
         g1->u32Kind == KX_APDB_RECORDED_PROMPT;
}

}  // namespace

// Tries one prompt on one chunk and handles at most one match. The result is 0 with and without a
// match; a caller sees a match in the text, markers, chunk and *shift.
TAMR_ERROR tts_kx_activeprompt_Consult(const ActivePrompt *p, const char *types, char **text, MarkerT **markers,
                                       TAMR_U16 *count, CILE *chunk, const ApLingDb *ld, TAMR_S16 *shift) {
  if (p == nullptr || p->pDb == nullptr || text == nullptr || *text == nullptr || markers == nullptr ||
      *markers == nullptr || count == nullptr || *count == 0 || chunk == nullptr || shift == nullptr) {
    return KX_DOMAIN_ERR_INVALID_ARG;
  }
  const TAMR_U32 plen = ap_PatternLength(p->pSystemNorm);
  if (plen == 0) return 0;  // a prompt without system-normalised text matches nowhere
  KxLog *log = ap_Log(p);
  const bool tracing = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  const TAMR_U32 b = (*markers)[0].curPos;
  const TAMR_U32 chunkBegin = chunk->u32Begin >= b ? chunk->u32Begin - b : 0;
  const TAMR_U32 chunkEnd = chunkBegin + chunk->u32Length;
  if (tracing) {
    tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_PROMPT, "%s %s %s %s %s %u %s %u", "BEG", "", "NAME", p->pName,
                                  "IDXBEG", (unsigned)chunk->u32Begin, "IDXEND",
                                  (unsigned)(chunk->u32Begin + chunk->u32Length));
    hlp_TraceSentence(log, KX_AP_TRACE_PROMPT_BEFORE, *text, *markers, *count);
  }
  TAMR_ERROR rc = 0;
  const TAMR_U32 tlen = ap_Len(*text);
  // The chunk's first index is tried as it stands, later ones are word starts. The pattern has to
  // fit: in a chunk 0 to 20 a pattern of 5 bytes is tried up to index 15.
  for (TAMR_U32 s = chunkBegin; s + plen <= chunkEnd && s < tlen && (*text)[s] != 0;) {
    // Every attempt compares the first byte first: without traces to write
    // a different one goes straight to the next word.
    if (!tracing && (*text)[s] != p->pSystemNorm[0]) {
      const char *t = *text;
      while (t[s] != 0 && !hlp_Bound(t[s])) ++s;
      while (t[s] != 0 && hlp_Bound(t[s])) ++s;
      continue;
    }
    Attempt a;
    const bool matched = hlp_Attempt(p, types, *text, *markers, *count, tlen, s, ld, a);
    if (tracing) {
      tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_ATTEMPT, "%s %u %s %u %s %s", "IDXBEG", (unsigned)(s + b),
                                    "IDXEND", (unsigned)(s + b + a.mx), "RES", a.result);
      if (a.begCtxt[0]) tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_BEGIN_CONTEXT, "%s %s", "CTXT", a.begCtxt);
      if (a.endCtxt[0]) tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_END_CONTEXT, "%s %s", "CTXT", a.endCtxt);
    }
    if (matched) {
      const MarkerT *mk = *markers;
      if (tts_kx_log_GetLogLevel(log) > 4) {
        TAMR_U32 begPos = 0, endPos = 0;
        for (TAMR_U16 i = 0; i < *count; ++i) {
          if (mk[i].type == MARKER_SET_LANG) continue;
          if (mk[i].curPos >= s + b && begPos == 0) begPos = mk[i].refPos;
          if (mk[i].curPos < s + b + a.mx) endPos = mk[i].refPos + mk[i].refLen;
        }
        tts_kx_log_OutText(log, &tts_kx_DomainMngrModule, 5, 0,
                           "    Match with [%s::%s], begPos %ld, endPos %ld, begCtxt %s, endCtxt %s",
                           p->pDb->pDomain ? p->pDb->pDomain : "", p->pName, (long)begPos, (long)endPos, a.begCtxt,
                           a.endCtxt);
      }
      TAMR_U32 first = 0;
      while (first < *count && mk[first].curPos < s + b) ++first;
      // *shift adds up over all prompts tried on the chunk, so the growth caused by this insertion
      // is the difference from the value before it.
      const TAMR_S16 before = *shift;
      rc = tts_kx_activeprompt_Insert(p, s, a.mx, b, text, markers, count, first, chunk, ld, shift);
      if (rc == 0) {
        char *id = ap_PromptId(p);
        // ap_KeepString has freed the string when it fails, so nothing is released here.
        // ap_PromptId has already logged its own failure, hence the bare code in that case.
        if (id == nullptr || !ap_KeepString(p, id)) {
          rc = id == nullptr ? KX_DOMAIN_ERR_NO_MEMORY : ap_NoMemory(p);
        } else {
          MarkerT m{};
          m.type = MARKER_INSERT_PROMPT;
          m.curPos = s + b;
          // The marker spans the text after insertion: 12 matched bytes and a shift going from 3
          // to 7 give 16. A negative result is clamped to 0 because curLen is unsigned.
          const TAMR_S32 grown = (TAMR_S32)a.mx + (*shift - before);
          m.curLen = grown > 0 ? (TAMR_U32)grown : 0;
          m.arg.str = id;
          rc = ap_InsertMarker(p, markers, count, 0, m);
        }
      }
      break;
    }
    if (a.stop) {
      rc = a.error;
      break;
    }
    // The next word start.
    const char *t = *text;
    while (t[s] != 0 && !hlp_Bound(t[s])) ++s;
    while (t[s] != 0 && hlp_Bound(t[s])) ++s;
  }
  if (tracing) {
    hlp_TraceSentence(log, KX_AP_TRACE_PROMPT_AFTER, *text, *markers, *count);
    tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_PROMPT, "%s %s", "END", "");
  }
  return rc;
}

TAMR_ERROR tts_kx_activeprompt_db_Consult(activeprompt_db *db, char **text, MarkerT **markers, TAMR_U16 *count,
                                          const ApLingDb *ld, CILE *chunk) {
  if (db == nullptr || text == nullptr || *text == nullptr || markers == nullptr || *markers == nullptr ||
      count == nullptr || *count == 0) {
    return KX_DOMAIN_ERR_INVALID_ARG;
  }
  if (!db->u32Enabled || tts_kx_activeprompt_db_CheckCompatibility(db) != KX_APDB_COMPATIBLE) return 0;
  KxLog *log = db->pOwner->pRsrc->pLog;
  const bool tracing = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  if (tracing) {
    tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_DB, "%s %s %s %s %s %s", "BEG", "", "NAME", db->pName, "DOMAIN",
                                  db->pDomain ? db->pDomain : "");
    hlp_TraceSentence(log, KX_AP_TRACE_DB_BEFORE, *text, *markers, *count);
  }
  Sentence st{text, markers, count, ld};
  // When the first two groups are text and recorded prompts they are merged by priority; the
  // remaining groups follow one after another, starting at index 2.
  const bool pair = hlp_HasPair(db);
  const TAMR_U32 groups = tts_kx_vector_GetSize(db->pGroups);
  TAMR_ERROR rc = 0;
  // pNext is read after the chunk's prompts have run, so chunks linked in behind it meanwhile are
  // visited too. A null chunk list gives 0.
  for (CILE *c = chunk; c != nullptr && rc == 0; c = c->pNext) {
    if (!c->u32Active) continue;
    TAMR_S16 shift = 0;
    if (pair) {
      rc = hlp_Merged(db, st, c, &shift, KX_AP_TRACE_INFO,
                      "TNTypes do not match: matching on system normalized text not performed");
    }
    for (TAMR_U32 g = pair ? 2 : 0; rc == 0 && g < groups && c->u32Active; ++g) rc = hlp_Group(db, g, st, c, &shift);
  }
  if (tracing) {
    hlp_TraceSentence(log, KX_AP_TRACE_DB_AFTER, *text, *markers, *count);
    tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_DB, "%s %s %s %u", "END", "", "RETC", (unsigned)rc);
  }
  return rc;
}
