// Prompt matching on the input orthography: a prompt's user-normalised text
// found in the UTF-8 input is cut out and an INSERT_PROMPT marker left in its
// place; once the sentence has tokens the prompt's system-normalised text is
// put back there as a protected "_PR_" token.
#include "frontend/prompts/activeprompt_int.h"
#include "platform/cstdlib.h"

namespace {

// Word boundaries of the input text (szWordBoundOriOrth): blank, tab, carriage
// return and line feed.
constexpr const char kPlaceholder[] = "\xC2\xA7";

// The second byte is read only when the first one fits, so an index on the terminating NUL reads
// no further.
bool hlp_IsPlaceholder(const char *t, TAMR_U32 i) {
  return (unsigned char)t[i] == 0xC2 && (unsigned char)t[i + 1] == 0xA7;
}
inline bool hlp_Bound(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Works from the side's position and punctuation alone. Bit 7 is never set, because phoneme
// conditions need word records and none are passed to this stage.
TAMR_U32 hlp_Set(bool edge, char punct, const char *phrase) {
  TAMR_U32 set = ap_Bit(0);
  if (edge) {
    set |= ap_Bit(1) | ap_Bit(3);
    if (punct) set |= ap_Bit(5);
  } else if (punct && ap_InSet(phrase, punct)) {
    set |= ap_Bit(2) | ap_Bit(3) | ap_Bit(6) | ap_Bit(5);
  } else {
    set |= ap_Bit(4) | ap_Bit(6);
    if (punct) set |= ap_Bit(5);
  }
  return set;
}

// Condition 0 holds anywhere and condition 7 nowhere. Condition 5 needs its bit and also the same
// character: with ',' required and '.' found it fails although bit 5 is set.
bool hlp_Holds(TAMR_U32 cond, TAMR_U32 set, char cndChar, char punct) {
  if (cond == 0) return true;
  if (cond == 7 || !(set & ap_Bit(cond))) return false;
  return cond != 5 || (punct != 0 && cndChar == punct);
}

void hlp_TraceSentence(KxLog *log, TAMR_U32 id, const char *text, const MarkerT *markers, TAMR_U16 count) {
  tts_kx_log_OutTraceTuningDataBinary(log, id, nullptr, "text/plain;charset=utf-8", text, ap_Len(text) + 1);
  tts_kx_log_OutTraceTuningDataBinary(log, id, nullptr, "application/x-maltovine-markers-pp;version=4.0", markers,
                                      (TAMR_U32)count * (TAMR_U32)sizeof(MarkerT));
}

// One attempt at s: 1 match (*end set), 0 no match, -1 the search ends.
int hlp_Attempt(const ActivePrompt *p, const char *T, TAMR_U32 tlen, const MarkerT *mk, TAMR_U16 count, TAMR_U32 s,
                TAMR_U32 *end,
                const char **result, char *begCtxt, char *endCtxt, TAMR_U32 ctxtSize) {
  const activeprompt_db *db = p->pDb;
  const char *P = p->pUserNorm;
  // The user-normalised text is compared over its full length, with no variable part. `b` turns
  // text indices into marker positions.
  const TAMR_U32 plen = ap_Len(P), b = mk[0].curPos;
  *result = "NOMATCH";
  // t runs through the text and k through the pattern. They drift apart by 3 for each skipped
  // placeholder, so the matched length is taken from t and not from the pattern.
  TAMR_U32 k = 0, t = s, pending = 0;
  ApPhonRange range{};
  bool haveRange = false;
  for (;;) {
    if (pending > 0 && t + 1 < tlen && T[t] == ' ' && hlp_IsPlaceholder(T, t + 1)) {
      t += 3;
      --pending;
      continue;
    }
    // Markers are looked up at each text position reached by the comparison, not only at word
    // starts.
    for (TAMR_U16 i = 1; i < count; ++i) {
      if (mk[i].type != MARKER_SET_PHON || mk[i].curPos != t + b) continue;
      const ApPhonRange r = ap_PhonRange(T, mk, count, i);
      if (!r.valid) return 0;
      // Only a range with more words than placeholders leaves placeholders to skip; in other
      // ranges they are compared literally.
      if (r.words > r.placeholders) {
        pending = r.placeholders;
        range = r;
        haveRange = true;
      }
      break;
    }
    if (k == plen) break;
    if (T[t] == 0 || T[t] != P[k]) return 0;
    ++t;
    ++k;
  }
  const TAMR_U32 m = t - s;
  TAMR_U32 e = t;
  // The words are matched but placeholders remain further on, and the cut has to take them along.
  // With the next one at 20 and one pending the end is 20 + 3 - 1 = 22. If it is missing or does
  // not fit, -1 ends the search for this prompt.
  if (pending > 0 && haveRange && range.end < t) {
    const char *next = tts_kx_cstdlib_strstr(T + t, kPlaceholder);
    if (next == nullptr) return -1;
    e = (TAMR_U32)(next - T) + 3 * pending - 1;
    if (e > tlen) return -1;
  }
  for (TAMR_U16 i = 1; i < count; ++i) {
    if (mk[i].type != MARKER_SET_PHON) continue;
    const ApPhonRange r = ap_PhonRange(T, mk, count, i);
    // Cutting through a phonetic range would separate its words from its placeholders, so a range
    // that crosses either edge of the match rejects it; one wholly inside is cut out with it.
    if (!r.valid || (r.words > r.placeholders && ((r.begin < s && r.end >= s) || (r.begin < e && r.end >= e)))) {
      *result = "NOMATCH:OVERLAPPINGPHON";
      return 0;
    }
  }
  // The match must end with its word, apart from attached punctuation. The test starts at the
  // literal end and not at the extended end e.
  for (TAMR_U32 i = s + m; i < tlen && !hlp_Bound(T[i]); ++i) {
    if (!ap_InSet(db->pAllPunctuation, T[i])) return 0;
  }
  const TAMR_U32 bc = p->u32BeginCond & 7, ec = p->u32EndCond & 7;
  // With no condition on either side the neighbourhood is not examined; the strings are filled for
  // the trace and the log.
  if (bc == 0 && ec == 0) {
    tts_kx_cstdlib_strcpy(begCtxt, "[*] matches");
    tts_kx_cstdlib_strcpy(endCtxt, "[*] matches");
  } else {
    char prev = 0, next = 0;
    if (s > 0) {
      TAMR_U32 j = s;
      while (j > 0 && hlp_Bound(T[j - 1])) --j;
      if (j > 0 && ap_InSet(db->pAllPunctuation, T[j - 1])) prev = T[j - 1];
    }
    TAMR_U32 j = s + m;
    while (j < tlen && hlp_Bound(T[j])) ++j;
    if (j < tlen && ap_InSet(db->pAllPunctuation, T[j])) next = T[j];
    bool sentenceEnd = true;
    // A prompt cut out earlier leaves no text behind, only its marker. Such a marker at or after
    // the end shows that something still follows, even if the remaining text is empty.
    for (TAMR_U16 i = 1; i < count; ++i) {
      if (mk[i].type == MARKER_INSERT_PROMPT && mk[i].curPos >= e + b) sentenceEnd = false;
    }
    // Blanks and punctuation alone still count as the sentence end, so a match before " . " is at
    // the end, while any other character means more text follows.
    for (TAMR_U32 i = e; sentenceEnd && i < tlen; ++i) {
      if (!hlp_Bound(T[i]) && !ap_InSet(db->pAllPunctuation, T[i])) sentenceEnd = false;
    }
    const TAMR_U32 left = hlp_Set(s == 0, prev, db->pPhrasePunctuation);
    const TAMR_U32 right = hlp_Set(sentenceEnd, next, db->pPhrasePunctuation);
    const bool leftOk = hlp_Holds(bc, left, (char)p->u8BeginChar, prev);
    // The context string is written before the test returns, so the trace also shows why a context
    // failed.
    ap_ContextText(bc, (char)p->u8BeginChar, left, leftOk, begCtxt, ctxtSize);
    if (!leftOk) return 0;
    const bool rightOk = hlp_Holds(ec, right, (char)p->u8EndChar, next);
    ap_ContextText(ec, (char)p->u8EndChar, right, rightOk, endCtxt, ctxtSize);
    if (!rightOk) return 0;
  }
  if (p->u32Kind == KX_APDB_RECORDED_PROMPT) {
    for (TAMR_U16 i = 1; i < count; ++i) {
      const TAMR_U32 ty = mk[i].type;
      // A recording cannot follow a change of pitch, rate or volume in its middle. Markers exactly
      // at the start or end of the match do not matter.
      if ((ty == MARKER_SET_PITCH_100 || ty == MARKER_SET_RATE_100 || ty == MARKER_SET_RATE_WPM ||
           ty == MARKER_SET_VOLUME_100) &&
          mk[i].curPos > s + b && mk[i].curPos < e + b) {
        tts_kx_log_OutText(ap_Log(p), &tts_kx_DomainMngrModule, 5, 0,
                           "    Match with [%s::%s] at %u-%u deactivated because of ESC pitch, volume or rate",
                           db->pDomain ? db->pDomain : "", p->pName, (unsigned)(s + b), (unsigned)(e + b));
        tts_kx_log_OutTraceTuningData(ap_Log(p), KX_AP_TRACE_ORI_DEACTIVATED, "%s %s", "INFO",
                                      "AP DEACTIVATED BECAUSE OF ESC PITCH, VOLUME OR RATE");
        return 0;
      }
    }
  }
  *end = e;
  *result = "MATCH";
  return 1;
}

// Cuts [s, e) out, leaving an INSERT_PROMPT marker, and splits the chunk.
TAMR_ERROR hlp_Substitute(const ActivePrompt *p, char **text, MarkerT **markers, TAMR_U16 *count, CILE *chunk,
                          TAMR_U32 s, TAMR_U32 e, TAMR_S16 *shift) {
  const TAMR_U32 b = (*markers)[0].curPos, M = e - s, at = b + s;
  // This has to come before the text is closed up, because the ranges are worked out from the text
  // that is about to be removed.
  ap_RemovePhonMarkers(*text, *markers, count, s, e);
  char *id = ap_PromptId(p);
  if (id == nullptr) return KX_DOMAIN_ERR_NO_MEMORY;
  // The list owns the string from here on and the marker only points to it. On failure the string
  // is already freed.
  if (!ap_KeepString(p, id)) return ap_NoMemory(p);
  MarkerT m{};
  m.type = MARKER_INSERT_PROMPT;
  m.curPos = at;
  m.curLen = M;
  m.arg.str = id;
  // The marker goes in before the text is cut, so when the array cannot grow the text and the
  // chunk are still as they were.
  if (TAMR_ERROR rc = ap_InsertMarker(p, markers, count, 0, m)) return rc;
  // Removes the M bytes at s; the marker keeps M as its length although that text is gone.
  ap_CloseText(*text, s, M);
  *shift = (TAMR_S16)(*shift - (TAMR_S32)M);
  bool after = false;
  for (TAMR_U16 i = 0; i < *count; ++i) {
    MarkerT &k = (*markers)[i];
    if (!after) {
      // The new marker is found by its string pointer, not by its position, since others may stand
      // at the same place. Markers before it in the array keep their positions.
      after = k.type == MARKER_INSERT_PROMPT && k.arg.str == id;
      continue;
    }
    // Positions inside the cut fall back to its start, later ones move down by M. With at = 10 and
    // M = 5, 12 becomes 10, 15 becomes 10 and 20 becomes 15.
    k.curPos = k.curPos < at + M ? (k.curPos > at ? at : k.curPos) : k.curPos - M;
  }
  for (CILE *c = chunk->pNext; c != nullptr; c = c->pNext) c->u32Begin = c->u32Begin > M ? c->u32Begin - M : 0;
  const TAMR_U32 oldEnd = chunk->u32Begin + chunk->u32Length;
  // The chunk is split at the cut. For a chunk from 0 to 30 with at = 10 and M = 5, the first part
  // keeps 0 to 10 and the rest covers 10 to 25.
  const TAMR_U32 restEnd = oldEnd > M ? oldEnd - M : 0;
  CILE *rest = tts_kx_CILE_New(ap_Heap(p), 1, at, restEnd > at ? restEnd - at : 0);
  if (rest == nullptr) return ap_NoMemory(p);
  chunk->u32Length = at > chunk->u32Begin ? at - chunk->u32Begin : 0;
  // With the match at the chunk's start nothing is left before it, and the inactive flag ends the
  // loops over further prompts for this part.
  if (chunk->u32Length == 0) chunk->u32Active = 0;
  // The rest follows directly behind the chunk, so the caller's loop takes it next and tries all
  // prompts on it from the beginning; this is how repeated occurrences are found.
  rest->pNext = chunk->pNext;
  chunk->pNext = rest;
  return 0;
}

bool hlp_Star(const char *types) { return tts_kx_domain_mngr_utils_ListContainsString(types, "*") != 0; }

TAMR_ERROR hlp_Try(activeprompt_db *db, TAMR_U32 group, TAMR_U32 index, char **text, MarkerT **markers,
                   TAMR_U16 *count, CILE *chunk, TAMR_S16 *shift) {
  ActivePrompt p;
  // An unreadable record counts as no match. The callers step their index in any case, so the next
  // record gets its turn.
  if (!chunk->u32Active || tts_kx_activeprompt_db_GetRecord(db, group, index, &p) != 0) return 0;
  return tts_kx_activeprompt_ConsultOriOrth(&p, text, markers, count, chunk, shift);
}

}  // namespace

// Tries one prompt on one chunk and cuts out the first match at most. Unlike the matching on
// normalised text it puts nothing in its place but the marker.
TAMR_ERROR tts_kx_activeprompt_ConsultOriOrth(const ActivePrompt *p, char **text, MarkerT **markers,
                                              TAMR_U16 *count, CILE *chunk, TAMR_S16 *shift) {
  if (p == nullptr || p->pDb == nullptr || text == nullptr || *text == nullptr || markers == nullptr ||
      *markers == nullptr || count == nullptr || *count == 0 || chunk == nullptr || shift == nullptr) {
    return KX_DOMAIN_ERR_INVALID_ARG;
  }
  const TAMR_U32 plen = ap_Len(p->pUserNorm);
  // A prompt without user-normalised text cannot be found in the input; that is no error.
  if (plen == 0) return 0;
  KxLog *log = ap_Log(p);
  const bool tracing = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  const TAMR_U32 b = (*markers)[0].curPos;
  // A chunk that begins before the first marker's position is taken from text index 0.
  const TAMR_U32 chunkBegin = chunk->u32Begin >= b ? chunk->u32Begin - b : 0;
  const TAMR_U32 chunkEnd = chunkBegin + chunk->u32Length;
  if (tracing) {
    tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_ORI_PROMPT, "%s %s %s %s %s %u %s %u", "BEG", "", "NAME",
                                  p->pName, "IDXBEG", (unsigned)chunk->u32Begin, "IDXEND",
                                  (unsigned)(chunk->u32Begin + chunk->u32Length));
    hlp_TraceSentence(log, KX_AP_TRACE_ORI_PROMPT_BEFORE, *text, *markers, *count);
  }
  TAMR_ERROR rc = 0;
  const char *res = "NOMATCH";
  const TAMR_U32 tlen = ap_Len(*text);
  for (TAMR_U32 s = chunkBegin; chunkEnd >= s + plen && s < tlen && (*text)[s] != 0;) {
    // The first byte has to match in any case, so other words are skipped at once. With a trace
    // subscriber each word start is attempted, so that each attempt is reported.
    if (!tracing && (*text)[s] != p->pUserNorm[0]) {
      const char *t = *text;
      while (t[s] != 0 && !hlp_Bound(t[s])) ++s;
      while (t[s] != 0 && hlp_Bound(t[s])) ++s;
      continue;
    }
    // Starting with e = s makes a failed attempt appear in the trace as an empty range.
    TAMR_U32 e = s;
    char beg[96] = "", endc[96] = "";
    const int r = hlp_Attempt(p, *text, tlen, *markers, *count, s, &e, &res, beg, endc, sizeof beg);
    if (tracing) {
      tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_ORI_ATTEMPT, "%s %u %s %u %s %s", "IDXBEG", (unsigned)(s + b),
                                    "IDXEND", (unsigned)(e + b), "RES", res);
      if (beg[0]) tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_ORI_BEGIN_CONTEXT, "%s %s", "CTXT", beg);
      if (endc[0]) tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_ORI_END_CONTEXT, "%s %s", "CTXT", endc);
    }
    if (r > 0) {
      if (tts_kx_log_GetLogLevel(log) > 4) {
        tts_kx_log_OutText(log, &tts_kx_DomainMngrModule, 5, 0,
                           "    Match with [%s::%s], begPos %ld, endPos %ld, begCtxt %s, endCtxt %s",
                           p->pDb->pDomain ? p->pDb->pDomain : "", p->pName, (long)(b + s), (long)(b + e), beg, endc);
      }
      rc = hlp_Substitute(p, text, markers, count, chunk, s, e, shift);
      // The cut has changed the text and the chunk, so tlen and chunkEnd no longer hold and the
      // loop must not go on.
      break;
    }
    // The search ends early but rc stays 0: a placeholder that is missing means no match, not a
    // failure.
    if (r < 0) break;
    const char *t = *text;
    while (t[s] != 0 && !hlp_Bound(t[s])) ++s;
    while (t[s] != 0 && hlp_Bound(t[s])) ++s;
  }
  if (tracing) {
    hlp_TraceSentence(log, KX_AP_TRACE_ORI_PROMPT_AFTER, *text, *markers, *count);
    tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_ORI_PROMPT, "%s %s %s %s %s %u", "END", "", "RES", res, "RETC",
                                  (unsigned)rc);
  }
  return rc;
}

TAMR_ERROR tts_kx_activeprompt_db_ConsultOriOrth(activeprompt_db *db, char **text, MarkerT **markers,
                                                 TAMR_U16 *count, CILE *chunk) {
  if (db == nullptr || text == nullptr || *text == nullptr || markers == nullptr || *markers == nullptr ||
      count == nullptr || *count == 0) {
    return KX_DOMAIN_ERR_INVALID_ARG;
  }
  // Matching on the input text has its own switch, so a database can be enabled and still take
  // part only in the later matching.
  if (!db->u32Enabled || !db->u32OriOrth || tts_kx_activeprompt_db_CheckCompatibility(db) != KX_APDB_COMPATIBLE) {
    return 0;
  }
  KxLog *log = db->pOwner->pRsrc->pLog;
  const bool tracing = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  if (tracing) {
    tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_ORI_DB, "%s %s %s %s", "BEG", "", "NAME", db->pName);
    hlp_TraceSentence(log, KX_AP_TRACE_ORI_DB_BEFORE, *text, *markers, *count);
  }
  const TAMR_U32 groups = tts_kx_vector_GetSize(db->pGroups);
  PartsGroup *g0 = nullptr, *g1 = nullptr;
  const bool pair = groups >= 2 && tts_kx_vector_GetElemAt(db->pGroups, 0, (void **)&g0) &&
                    tts_kx_vector_GetElemAt(db->pGroups, 1, (void **)&g1) && g0->u32Kind == KX_APDB_TEXT_PROMPT &&
                    g1->u32Kind == KX_APDB_RECORDED_PROMPT;
  TAMR_ERROR rc = 0;
  // pNext is read after the chunk was worked on, so the rest split off by a match is visited in
  // the same pass.
  for (CILE *c = chunk; c != nullptr && rc == 0; c = c->pNext) {
    if (!c->u32Active) continue;
    TAMR_S16 shift = 0;
    // No normalisation types are checked on the input text, so only groups open to all types can
    // be used. One bound group of the pair rules out both; the groups from index 2 on are still
    // tried.
    if (pair && (!hlp_Star(g0->pTypes) || !hlp_Star(g1->pTypes))) {
      tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_ORI_INFO, "%s %s", "INFO",
                                    "TNTyped APDB: matching on user normalized text not supported.");
    } else if (pair) {
      TAMR_U32 i = 0, j = 0;
      while (rc == 0 && (i < g0->u32Count || j < g1->u32Count) && c->u32Active) {
        ActivePrompt a{}, bp{};
        const bool haveA = i < g0->u32Count && tts_kx_activeprompt_db_GetRecord(db, 0, i, &a) == 0;
        const bool haveB = j < g1->u32Count && tts_kx_activeprompt_db_GetRecord(db, 1, j, &bp) == 0;
        if (!haveA && !haveB) break;
        // With one readable record it is taken; the comparison below matters only when both groups
        // still have one.
        bool textFirst = haveA;
        if (haveA && haveB) {
          const TAMR_U32 la = ap_Len(a.pSystemNorm), lb = ap_Len(bp.pSystemNorm);
          // The order uses the system-normalised length although the user-normalised text is
          // compared. Equal lengths go by begin condition, then end condition, and >= gives a full
          // tie to the text prompt.
          textFirst = la != lb ? la > lb
                               : (a.u32BeginCond != bp.u32BeginCond ? a.u32BeginCond > bp.u32BeginCond
                                                                     : a.u32EndCond >= bp.u32EndCond);
        }
        // Only the index of the tried record moves on; the other record is read again in the next
        // round.
        rc = textFirst ? hlp_Try(db, 0, i++, text, markers, count, c, &shift)
                       : hlp_Try(db, 1, j++, text, markers, count, c, &shift);
      }
    }
    for (TAMR_U32 g = pair ? 2 : 0; rc == 0 && g < groups && c->u32Active; ++g) {
      PartsGroup *grp = nullptr;
      tts_kx_vector_GetElemAt(db->pGroups, g, (void **)&grp);
      if (!hlp_Star(grp->pTypes)) continue;
      for (TAMR_U32 i = 0; rc == 0 && i < grp->u32Count && c->u32Active; ++i) {
        rc = hlp_Try(db, g, i, text, markers, count, c, &shift);
      }
    }
  }
  if (tracing) {
    hlp_TraceSentence(log, KX_AP_TRACE_ORI_DB_AFTER, *text, *markers, *count);
    tts_kx_log_OutTraceTuningData(log, KX_AP_TRACE_ORI_DB, "%s %s %s %u", "END", "", "RETC", (unsigned)rc);
  }
  return rc;
}

// ---- Putting the prompt text back ----

namespace {

// Writes the type and both positions, stopping at the first failure and returning its code.
// Positions are stored in 16 bits.
TAMR_ERROR hlp_Token(const ApLingDb *ld, TAMR_U16 id, TAMR_U32 type, TAMR_U32 from, TAMR_U32 to) {
  TAMR_ERROR rc = ap_SetU32(ld, id, LD_T_TYPE, type);
  if (rc == 0) rc = ap_SetU16(ld, id, LD_T_FROMPOS, (TAMR_U16)from);
  if (rc == 0) rc = ap_SetU16(ld, id, LD_T_TOPOS, (TAMR_U16)to);
  return rc;
}

// A new token before `before` (0: after `last`, or the first token).
TAMR_ERROR hlp_NewToken(const ApLingDb *ld, TAMR_U16 before, TAMR_U16 last, TAMR_U16 *id) {
  if (before != 0) return ld->pLd->LD_createPrev(ld->hDb, before, id);
  if (last != 0) return ld->pLd->LD_createNext(ld->hDb, last, id);
  return ld->pLd->LD_createChild(ld->hDb, LD_TOKEN_REC, 1, id);
}

}  // namespace

// Works in a fixed order: text, markers, then tokens. A database error therefore returns with the
// text and markers already changed. `position` is a text index, and `base` is added to compare it
// with marker positions.
TAMR_ERROR tts_kx_activeprompt_InsertOrth(const ActivePrompt *p, TAMR_U32 position, TAMR_U32 base, char **text,
                                          MarkerT **markers, TAMR_U16 *count, TAMR_U32 markerIndex,
                                          const ApLingDb *ld, TAMR_S16 *shift) {
  if (p == nullptr || p->pDb == nullptr || text == nullptr || *text == nullptr || markers == nullptr ||
      count == nullptr || shift == nullptr) {
    return KX_DOMAIN_ERR_INVALID_ARG;
  }
  const TAMR_U32 nlen = ap_PatternLength(p->pSystemNorm);
  // An empty prompt is an error here, because a marker already stands for it and there would be
  // nothing to put back.
  if (nlen == 0) return KX_DOMAIN_ERR_INVALID_ARG;
  const char *punct = p->pDb->pAllPunctuation;
  const TAMR_U32 tlen = ap_Len(*text);
  const TAMR_U32 at = position < tlen ? position : tlen;
  // 1. and 2. The blanks around the prompt text.
  TAMR_U32 j = at;
  while (j < tlen && ap_InSet(punct, (*text)[j])) ++j;
  // Punctuation after the position stays attached to the prompt. No blank is needed if ", " or the
  // text end follows; before a word, or before punctuation with a word directly behind it, one is
  // added.
  const TAMR_U32 trail = (j == tlen || (*text)[j] == ' ') ? 0 : 1;
  TAMR_U32 lead = 0, regionBegin = at;
  if (at > 0) {
    // Punctuation directly before the position belongs to the prompt's region. In "say (" with
    // position 5 the blank is at 3 and the region begins at 4; after "say" with position 3 a blank
    // is added and the region begins at 4, behind it.
    TAMR_U32 k = at - 1;
    while (k > 0 && ap_InSet(punct, (*text)[k])) --k;
    if ((*text)[k] == ' ') {
      regionBegin = k + 1;
    } else {
      lead = 1;
      regionBegin = at + 1;
    }
  }
  // 3. The text grows.
  const TAMR_U32 a = nlen + lead + trail;
  if (TAMR_ERROR rc = ap_OpenText(p, text, at, a)) return rc;
  char *t = *text;
  if (lead) t[at] = ' ';
  // Only the part before "%Ä" is copied; nlen does not count a variable part.
  tts_kx_cstdlib_memcpy(t + at + lead, p->pSystemNorm, nlen);
  if (trail) t[at + lead + nlen] = ' ';
  *shift = (TAMR_S16)(*shift + (TAMR_S32)a);
  for (TAMR_U32 i = 0; i < *count; ++i) {
    MarkerT &m = (*markers)[i];
    // The prompt's marker is told by its index, because others can share its position. It gets the
    // length of the text put back and steps over an added blank; later markers move by the full
    // growth, earlier ones stay.
    if (i == markerIndex) {
      m.curLen = nlen;
      if (lead && m.curPos == base + at) m.curPos += 1;
    } else if (i > markerIndex) {
      m.curPos += a;
    }
  }
  if (ld == nullptr || ld->pLd == nullptr) return 0;
  // 4. Tokens move; a whitespace token around the position splits.
  TAMR_U16 last = 0;
  TAMR_ERROR rc = 0;
  TAMR_U16 userTok = 0;
  TAMR_U32 userFrom = 0, userTo = 0;
  for (TAMR_U16 tok = ap_FirstRec(ld, LD_TOKEN_REC); rc == 0 && tok != 0; tok = ap_NextRec(ld, tok)) {
    const TAMR_U32 from = ap_U16(ld, tok, LD_T_FROMPOS, 0), to = ap_U16(ld, tok, LD_T_TOPOS, 0);
    const TAMR_U32 type = ap_U32(ld, tok, LD_T_TYPE, 0xFFFFFFFFu);
    // Remembers the last user region that begins before the position, with its end already in the
    // new positions, as the loop moves the record itself below.
    if (type == TOKEN_USER_TN && from < at) {
      userTok = tok;
      userFrom = from;
      userTo = to > at ? to + a : to;
    }
    // The blank token keeps the part before the position and a second one takes the part behind
    // the gap. Continuing from the second one is needed, or its positions, already moved, would be
    // shifted again.
    if (type == TOKEN_WSPACE && from < at && to > at) {
      TAMR_U16 second = 0;
      rc = ap_SetU16(ld, tok, LD_T_TOPOS, (TAMR_U16)at);
      if (rc == 0) rc = ld->pLd->LD_createNext(ld->hDb, tok, &second);
      if (rc == 0) rc = hlp_Token(ld, second, TOKEN_WSPACE, at + a, to + a);
      tok = second;
      last = second;
      continue;
    }
    // Tokens behind the position move as a whole, and one that spans it only grows at its end.
    // With at = 5 and a = 10, 5 to 8 becomes 15 to 18, 2 to 7 becomes 2 to 17, and 2 to 5 stays.
    if (from >= at) rc = ap_SetU16(ld, tok, LD_T_FROMPOS, (TAMR_U16)(from + a));
    if (rc == 0 && to > at) rc = ap_SetU16(ld, tok, LD_T_TOPOS, (TAMR_U16)(to + a));
    last = tok;
  }
  if (rc != 0) return rc;
  // 5. The new tokens, before the first token at or after the position.
  TAMR_U16 before = 0;
  for (TAMR_U16 tok = ap_FirstRec(ld, LD_TOKEN_REC); tok != 0; tok = ap_NextRec(ld, tok)) {
    // The tokens behind the position now start at at + a or later, so this finds the first one
    // after the gap. None leaves 0, and the new tokens go to the end.
    if (ap_U16(ld, tok, LD_T_FROMPOS, 0) >= at) {
      before = tok;
      break;
    }
  }
  const TAMR_U32 promptFrom = at + lead, promptTo = promptFrom + nlen;
  TAMR_U16 id = 0;
  if (lead) {
    rc = hlp_NewToken(ld, before, last, &id);
    if (rc == 0) rc = hlp_Token(ld, id, TOKEN_WSPACE, at, at + 1);
    if (rc != 0) return rc;
    last = id;
  }
  TAMR_U16 prompt = 0;
  rc = lead ? ld->pLd->LD_createNext(ld->hDb, last, &prompt) : hlp_NewToken(ld, before, last, &prompt);
  if (rc == 0) rc = hlp_Token(ld, prompt, TOKEN_INT_TN, promptFrom, promptTo);
  // The tag marks the token as prompt text, and its normal form is the same text that was copied
  // into the sentence.
  if (rc == 0) rc = ap_SetText(ld, prompt, LD_T_TNTAG, "_PR_", 4);
  if (rc == 0) rc = ap_SetText(ld, prompt, LD_T_NORM, p->pSystemNorm, nlen);
  if (rc != 0) return rc;
  // The user region of the prompt.
  TAMR_U32 userEnd = at + a;
  {
    TAMR_U32 k = userEnd;
    while (t[k] != 0 && ap_InSet(punct, t[k])) ++k;
    // Punctuation that follows is taken into the region together with the blank after it: a comma
    // at 12 and a blank at 13 give an end of 14. If a word follows the punctuation directly, the
    // end stays.
    if (k > userEnd && (t[k] == ' ' || t[k] == 0)) userEnd = t[k] == ' ' ? k + 1 : k;
  }
  TAMR_U16 anchor = prompt;
  // With punctuation before the prompt the region starts at an earlier token, and the user token
  // must come right behind that one. If no token starts there, the prompt token remains the
  // anchor.
  if (regionBegin != promptFrom) {
    for (TAMR_U16 tok = ap_FirstRec(ld, LD_TOKEN_REC); tok != 0; tok = ap_NextRec(ld, tok)) {
      if (ap_U16(ld, tok, LD_T_FROMPOS, 0) == regionBegin) {
        anchor = tok;
        break;
      }
    }
  }
  TAMR_U16 user = 0;
  rc = ld->pLd->LD_createNext(ld->hDb, anchor, &user);
  if (rc == 0) rc = hlp_Token(ld, user, TOKEN_USER_TN, regionBegin, userEnd);
  if (rc == 0) rc = ap_SetText(ld, user, LD_T_TNTAG, "prompt", 6);
  if (rc == 0 && trail) {
    TAMR_U16 blank = 0;
    rc = ld->pLd->LD_createNext(ld->hDb, user, &blank);
    if (rc == 0) rc = hlp_Token(ld, blank, TOKEN_WSPACE, promptTo, promptTo + 1);
  }
  if (rc != 0) return rc;
  // 6. A user region open before the position.
  if (userTok != 0 && userTo > regionBegin) {
    TAMR_U32 n = 0;
    const char *tag = ap_Text(ld, userTok, LD_T_TNTAG, &n);
    char saved[64] = "";
    if (tag != nullptr) {
      // The tag is copied because its record may be deleted below before the resumed region needs
      // it; longer tags are cut to 63 bytes.
      if (n >= sizeof saved) n = sizeof saved - 1;
      tts_kx_cstdlib_memcpy(saved, tag, n);
      saved[n] = 0;
    }
    // User regions must not overlap the prompt's region. One that starts inside it is removed, one
    // that starts earlier now ends where the prompt's region begins.
    rc = userFrom >= regionBegin ? ld->pLd->LD_deleteRec(ld->hDb, userTok)
                                 : ap_SetU16(ld, userTok, LD_T_TOPOS, (TAMR_U16)regionBegin);
    TAMR_U16 follow = 0;
    for (TAMR_U16 tok = ap_FirstRec(ld, LD_TOKEN_REC); rc == 0 && tok != 0; tok = ap_NextRec(ld, tok)) {
      if (ap_U16(ld, tok, LD_T_FROMPOS, 0) >= userEnd && tok != user) {
        follow = tok;
        break;
      }
    }
    // The rest of the user region is resumed only if it reached beyond the prompt. A region 0 to
    // 30 with a growth of 6 now ends at 36; with the prompt's region ending at 20 it continues
    // from there to 36.
    if (rc == 0 && follow != 0 && userTo > userEnd) {
      const TAMR_U16 second = ap_NextRec(ld, follow);
      // If a user region already follows behind this token, none is added.
      if (second == 0 || ap_U32(ld, second, LD_T_TYPE, 0xFFFFFFFFu) != TOKEN_USER_TN) {
        TAMR_U32 from = userEnd;
        while (t[from] == ' ') ++from;
        // The resumed region goes in after the blanks, before the first
        // token it covers.
        TAMR_U16 at = follow;
        for (TAMR_U16 tok = follow; tok != 0; tok = ap_NextRec(ld, tok)) {
          if (ap_U16(ld, tok, LD_T_FROMPOS, 0) >= from) {
            at = tok;
            break;
          }
        }
        TAMR_U16 resumed = 0;
        // The record goes in before the first token at or after the region's start, which keeps
        // the token list in text order.
        rc = ld->pLd->LD_createPrev(ld->hDb, at, &resumed);
        if (rc == 0) rc = hlp_Token(ld, resumed, TOKEN_USER_TN, from, userTo);
        if (rc == 0) rc = ap_SetText(ld, resumed, LD_T_TNTAG, saved, ap_Len(saved));
      }
    }
  }
  return rc;
}
