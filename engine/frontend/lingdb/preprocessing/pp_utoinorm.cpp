// The normalisation passes over a scanned text block (region layout,
// user-dictionary lookups, spelling of a lone character, splits at
// word-separating markers, the per-type rewrites) and the in-band region
// tags written after the word segmentation.
#include "frontend/dictionaries/fe_udwl.h"
#include "frontend/lingdb/preprocessing/pp_utoi_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "streams/markerutil.h"

namespace {

constexpr TAMR_ERROR kErrArg = KX_WORDPAR_ERR_INVALID_ARG;
// Ids under which utoin_LookUpWords hands the text to the tuning trace, before and after the
// dictionary lookups.
constexpr TAMR_U32 kTuningBefore = 105, kTuningAfter = 106;
constexpr const char *kTextType = "text/plain;charset=utf-8";

// Tests the cause held in the error code instead of the whole code. Both passes that request the
// scratch block take this result as a reason to stop quietly with success.
bool hlp_IsNotFound(TAMR_ERROR e) { return tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND; }

// Working set handed to the passes. The two beds are borrowed from Editors, which opens and closes
// them, so a pass must not close them. `rules` stays null in tts_kx_utoin_InsertRegions.
struct Norm {
  utoin *o;
  RsrcRecord *rsrc;
  datac *container;
  bed *text, *markers;
  const UtoiMergeRules *rules;
};

// Takes fresh views of both blocks; `marks` is left untouched when the text view fails. A pass
// that lets a helper insert or remove markers has to take the marker view again before using an
// index or a reference.
TAMR_ERROR hlp_Blocks(const Norm &n, UtoiBlock *text, UtoiBlock *marks) {
  TAMR_ERROR e = utoi_loc_Block(n.text, text);
  return e != 0 ? e : utoi_loc_Block(n.markers, marks);
}

// The list ends at its first 0, so type 0 can never be found in one.
bool hlp_In(TAMR_U32 type, const TAMR_U32 *list) {
  for (; *list != 0; ++list)
    if (*list == type) return true;
  return false;
}
// Region types that hlp_Before and hlp_After step over. The boundary list lacks 2, so there a
// region of type 2 ends the search instead of being skipped.
constexpr TAMR_U32 kNativeRun[] = {2, 1, 5, 6, 8, 0};
constexpr TAMR_U32 kBoundaryRun[] = {1, 5, 6, 8, 0};

bool hlp_RegionOf(const UtoiBlock &marks, TAMR_U32 k, TAMR_U32 type) {
  const IntMarkerT &m = marks.M()[k];
  return utoi_loc_IsRegion(m) && utoi_loc_Type(m) == type;
}

// The nearest region before / after `k` whose type is not in `run`;
// `none` when there is none.
TAMR_U32 hlp_Before(const UtoiBlock &marks, TAMR_U32 k, const TAMR_U32 *run, TAMR_U32 none) {
  // The test comes before the decrement, so j runs from k - 1 down to 1. Entry 0 is left out: it
  // is the sync marker whose curPos gives the base of the text positions. With k = 3 the loop
  // visits 2 and 1, with k = 1 nothing.
  for (TAMR_U32 j = k; j-- > 1;)
    if (utoi_loc_IsRegion(marks.M()[j]) && !hlp_In(utoi_loc_Type(marks.M()[j]), run)) return j;
  return none;
}
// Mirror of hlp_Before; here the marker count itself stands for "none found".
TAMR_U32 hlp_After(const UtoiBlock &marks, TAMR_U32 k, const TAMR_U32 *run) {
  for (TAMR_U32 j = k + 1; j < marks.Len(); ++j)
    if (utoi_loc_IsRegion(marks.M()[j]) && !hlp_In(utoi_loc_Type(marks.M()[j]), run)) return j;
  return marks.Len();
}

// ---- Layout passes ----

TAMR_ERROR utoin_RemoveNativeBlanks(Norm &n) {
  // For each native region, finds the nearest regions on both sides that do not belong to the
  // native run and has the blanks in that range handled by utoin_RemoveBlankRegions. The marker
  // editor has to stand on the start of the range before that call.
  UtoiBlock text{}, marks{};
  TAMR_ERROR e = hlp_Blocks(n, &text, &marks);
  for (TAMR_U32 k = 1; e == 0 && k < marks.Len();) {
    if (!hlp_RegionOf(marks, k, UTOI_ORTH_NATIVE)) {
      ++k;
      continue;
    }
    // The count is no valid index, so it can serve as the "nothing before" value.
    const TAMR_U32 none = marks.Len();
    const TAMR_U32 b = hlp_Before(marks, k, kNativeRun, none);
    TAMR_U32 f = hlp_After(marks, k, kNativeRun);
    // With no foreign region in front, the range starts at the native region itself.
    e = tts_kx_bed_Goto(n.markers, (TAMR_S32)(b != none ? b : k));
    if (e == 0) e = utoin_RemoveBlankRegions(n.rsrc, n.markers, &f, n.text);
    // The removal may change the marker block, so the view is renewed before the loop condition
    // reads the length again.
    if (e == 0) e = utoi_loc_Block(n.markers, &marks);
    // f was passed by address and is read back as the end of the range. When it equals the marker
    // count, k goes past the end and the loop stops.
    k = f + 1;
  }
  return e;
}

// A null list or a zero count matches nothing, so merge rules may leave lists out.
bool hlp_InList(TAMR_U32 type, const TAMR_U16 *list, TAMR_U16 count) {
  for (TAMR_U16 i = 0; list != nullptr && i < count; ++i)
    if (list[i] == type) return true;
  return false;
}

// With `anyType` set the `type` argument is ignored. Returns the marker count when nothing
// matches.
TAMR_U32 hlp_FirstRegion(const UtoiBlock &marks, TAMR_U32 from, bool anyType, TAMR_U32 type) {
  for (TAMR_U32 j = from; j < marks.Len(); ++j)
    if (utoi_loc_IsRegion(marks.M()[j]) && (anyType || utoi_loc_Type(marks.M()[j]) == type)) return j;
  return marks.Len();
}

// Applies the rules in table order. Around an anchor region it grows a range over neighbours named
// in the rule and rewrites their types in place. Markers are neither added nor removed, so one
// view lasts for the whole pass, and a later rule sees the types an earlier one wrote.
TAMR_ERROR utoin_MergeRegions(Norm &n) {
  if (n.rules == nullptr || n.rules->rules == nullptr) return 0;
  UtoiBlock text{}, marks{};
  TAMR_ERROR e = hlp_Blocks(n, &text, &marks);
  if (e != 0) return e;
  IntMarkerT *m = marks.M();
  const TAMR_U32 count = marks.Len();
  for (TAMR_U32 r = 0; r < n.rules->count; ++r) {
    const UtoiMergeRule &rule = n.rules->rules[r];
    // Last index taken by the previous range of this rule; growth to the left stops above it, so
    // two ranges cannot overlap.
    TAMR_U32 lower = 0;
    // In mode 1 the first region of whatever type is the anchor and the rule is applied once;
    // otherwise each region of the anchor type gets its turn.
    TAMR_U32 a = hlp_FirstRegion(marks, 1, rule.mode == 1, rule.anchor);
    while (a < count) {
      TAMR_U32 start = a, end = a;
      // Visits a - 1 down to lower + 1: with lower = 4 and a = 8 these are 7, 6 and 5. Markers
      // that are not regions are stepped over, while the first region missing from the left list
      // ends the growth.
      for (TAMR_U32 j = a; j-- > lower + 1;) {
        if (!utoi_loc_IsRegion(m[j])) continue;
        if (!hlp_InList(utoi_loc_Type(m[j]), rule.left, rule.leftCount)) break;
        start = j;
      }
      // A right list takes precedence over `next`. The right list can swallow a whole row of
      // regions, `next` at most the single region that follows the anchor.
      if (rule.rightCount > 0) {
        for (TAMR_U32 j = a + 1; j < count; ++j) {
          if (!utoi_loc_IsRegion(m[j])) continue;
          if (!hlp_InList(utoi_loc_Type(m[j]), rule.right, rule.rightCount)) break;
          end = j;
        }
      } else if (rule.nextCount > 0) {
        const TAMR_U32 j = hlp_FirstRegion(marks, a + 1, true, 0);
        if (j < count && hlp_InList(utoi_loc_Type(m[j]), rule.next, rule.nextCount)) end = j;
      }
      // An anchor that found no partner keeps its type.
      if (start != end) {
        tts_kx_log_OutText(n.rsrc->pLog, &tts_kx_modInfoPPUtoi, 5, 0,
                           "[UTOI] (applying mergeRule %d between markers %u and %u)", (int)r, (unsigned)start,
                           (unsigned)end);
        for (TAMR_U32 j = start; j <= end; ++j) {
          if (!utoi_loc_IsRegion(m[j])) continue;
          // Blanks inside the range stay blanks unless the new type is Latin.
          if (utoi_loc_Type(m[j]) == UTOI_BLANK && rule.newType != UTOI_ORTH_LATIN) continue;
          m[j].arg.number = rule.newType;
        }
      }
      if (rule.mode == 1) break;
      lower = end;
      // The search goes on behind the range, so a region just rewritten to the anchor type cannot
      // start this rule again.
      a = hlp_FirstRegion(marks, end + 1, false, rule.anchor);
    }
  }
  return 0;
}

// Handles blanks lying between two regions of different type. The neighbours are looked up past
// the types in kBoundaryRun.
TAMR_ERROR utoin_RemoveBlanksAtRegionBoundary(Norm &n) {
  UtoiBlock text{}, marks{};
  TAMR_ERROR e = hlp_Blocks(n, &text, &marks);
  for (TAMR_U32 k = 1; e == 0 && k < marks.Len();) {
    if (!hlp_RegionOf(marks, k, UTOI_BLANK)) {
      ++k;
      continue;
    }
    const TAMR_U32 none = marks.Len();
    const TAMR_U32 b = hlp_Before(marks, k, kBoundaryRun, none);
    TAMR_U32 f = hlp_After(marks, k, kBoundaryRun);
    // Without a region on both sides there is no boundary, so blanks at the edges of the text are
    // skipped here.
    if (b == none || f >= marks.Len()) {
      ++k;
      continue;
    }
    const TAMR_U32 tb = utoi_loc_Type(marks.M()[b]), tf = utoi_loc_Type(marks.M()[f]);
    // Blanks also stay between regions of equal type, next to type 0, and in front of a region to
    // be spelled.
    if (tb == 0 || tf == 0 || tb == tf || tf == UTOI_ORTH_SPELL || tf == UTOI_ORTH_SPELL_ALHPANUMERIC) {
      ++k;
      continue;
    }
    e = tts_kx_bed_Goto(n.markers, (TAMR_S32)b);
    // f goes in as the end of the range and is read back below to choose where the scan resumes.
    if (e == 0) e = utoin_RemoveBlankRegions(n.rsrc, n.markers, &f, n.text);
    if (e == 0) e = utoi_loc_Block(n.markers, &marks);
    // Past the blanks of this range; when the first one stayed (a spelled
    // or orthographic region after it), past the current blank.
    k = f > k ? f : k + 1;
  }
  return e;
}

// ---- User dictionaries ----

TAMR_ERROR utoin_LookUpWords(Norm &n) {
  // Runs the user dictionaries over the orthographic regions. No dictionary interface, no
  // available dictionary or no scratch block all end the pass with success and leave the regions
  // as they were.
  utoin *o = n.o;
  if (o->udwl == nullptr || o->udwl->IsUDictAvailable == nullptr) return 0;
  TAMR_S32 available = 0;
  TAMR_ERROR e = o->udwl->IsUDictAvailable(o->hUdwl, &available);
  if (e != 0 || available == 0) return e;
  KxLog *log = n.rsrc->pLog;
  const bool tuning = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  UtoiBlock text{}, marks{};
  e = hlp_Blocks(n, &text, &marks);
  if (e != 0) return e;
  // The trace result is dropped on purpose: tuning output must not make the call fail.
  if (tuning) (void)tts_kx_log_OutTraceTuningDataBinary(log, kTuningBefore, "", kTextType, text.T(), text.Len());
  DatacBlockView *view = nullptr;
  e = tts_kx_datac_RequestBlock(n.container, WORDPAR_SCRATCH_BLOCK, (TAMR_U16)(text.Len() + 1), &view);
  if (hlp_IsNotFound(e)) return 0;
  if (e != 0) return e;
  bed *scratch = nullptr;
  // From here on the function leaves through its end, so that the scratch editor is closed on
  // errors too; the loop therefore uses break, not return.
  e = tts_kx_bed_ObjOpen(o->hRsrc, n.container, WORDPAR_SCRATCH_BLOCK, &scratch, KX_UTOI_MODULE);
  if (e != 0) return e;
  for (TAMR_U32 k = 1; e == 0;) {
    // Renewed in each round, since a lookup may have changed the marker block in the round before.
    e = utoi_loc_Block(n.markers, &marks);
    if (e != 0 || k >= marks.Len()) break;
    const IntMarkerT &m = marks.M()[k];
    const TAMR_U32 type = utoi_loc_Type(m);
    // A range test on the enumeration: it depends on the order of the values between
    // UTOI_ORTH_NATIVE and UTOI_ORTH_HW_SYMBOL.
    if (!utoi_loc_IsRegion(m) || (type < UTOI_ORTH_NATIVE || type > UTOI_ORTH_HW_SYMBOL)) {
      ++k;
      continue;
    }
    // The lookups receive no index; the position of the marker editor tells them which region is
    // meant.
    e = tts_kx_bed_Goto(n.markers, (TAMR_S32)k);
    if (e != 0) break;
    // Digits and half-width symbols are looked up as one word, the other types through the
    // native-region search.
    if (type == UTOI_ORTH_DIGIT || type == UTOI_ORTH_HW_SYMBOL)
      e = utoin_LookUpWord(o, n.text, n.markers, scratch, n.container);
    else
      e = utoin_LookUpWordsInNativeRegion(o, n.text, n.markers, scratch, n.container);
    TAMR_U16 cursor = 0;
    if (e == 0) e = tts_kx_bed_GetiElem(n.markers, &cursor);
    // Resumes behind the marker where the lookup left the editor, and always at least one further
    // on. From k = 5, a cursor of 7 gives 8 and a cursor of 3 gives 6, so the loop cannot stall.
    k = (cursor > k ? cursor : k) + 1u;
  }
  if (e == 0 && tuning) {
    // The text may have changed, so it is viewed again. A separate error variable keeps a failure
    // here out of the result.
    TAMR_ERROR e2 = utoi_loc_Block(n.text, &text);
    if (e2 == 0)
      (void)tts_kx_log_OutTraceTuningDataBinary(log, kTuningAfter, "", kTextType, text.T(), text.Len());
  }
  tts_kx_bed_ObjClose(scratch);
  return e;
}

// ---- Spelling of a lone character ----

bool hlp_PoolIs(datac *container, uint64_t offset, const char *word) {
  // Tells whether the pool holds exactly `word` at `offset`. A pool that cannot be had, or an
  // offset outside it, counts as no match.
  DatacBlockView *pool = nullptr;
  if (tts_kx_datac_RequestBlock(container, WORDPAR_POOL_BLOCK, 1, &pool) != 0) return false;
  const TAMR_U32 len = pool->u16Length < pool->u16Capacity ? pool->u16Length : pool->u16Capacity;
  if (pool->pBuffer == nullptr || offset >= len) return false;
  const char *p = static_cast<const char *>(pool->pBuffer) + offset;
  const size_t n = tts_kx_cstdlib_strlen(word);
  // The terminating zero is compared as well, so a longer word with the same beginning does not
  // match. For "normal" at offset 10 the pool needs at least 17 bytes: six letters and the zero.
  return offset + n < len && tts_kx_cstdlib_memcmp(p, word, n + 1) == 0;
}

// Builds a zero-length MARKER_SET_TN whose argument is the offset of `word` in the string pool,
// the same offset hlp_PoolIs checks. On failure `*m` is not written.
TAMR_ERROR hlp_TnMarker(datac *container, const char *word, TAMR_U32 refPos, TAMR_U32 curPos, IntMarkerT *m) {
  DatacBlockView *pool = nullptr;
  TAMR_ERROR e = tts_kx_datac_RequestBlock(container, WORDPAR_POOL_BLOCK, 1, &pool);
  TAMR_U32 offset = 0;
  if (e == 0) e = addOrGetTNArgStr(pool, word, &offset, container);
  if (e != 0) return e;
  *m = IntMarkerT{};
  m->internal = 1;
  m->type = MARKER_SET_TN;
  m->refPos = refPos;
  m->curPos = curPos;
  m->arg.number = offset;
  return 0;
}

// Turns a character that stands alone in the text, with blanks allowed around it, into a spelled
// region between a "spell" and a "normal" marker. At most one region is changed, since the pass
// returns right after it.
TAMR_ERROR utoin_MarkSingleLatinForSpell(Norm &n) {
  UtoiBlock text{}, marks{};
  TAMR_ERROR e = hlp_Blocks(n, &text, &marks);
  if (e != 0 || text.Len() == 0 || marks.Len() < 2) return e;
  // Marker positions are counted from the sync marker's curPos, so this has to be subtracted
  // before indexing the text.
  const IntMarkerT sync = marks.M()[0];
  const TAMR_U32 textStart = sync.curPos, textEnd = sync.curPos + text.Len();
  // Follows the latest MARKER_SET_TN: regions are considered before the first one and while
  // "normal" is in force.
  bool on = true;
  for (TAMR_U32 k = 1; k < marks.Len(); ++k) {
    const IntMarkerT c = marks.M()[k];
    if (c.type == MARKER_SET_TN) {
      on = hlp_PoolIs(n.container, c.arg.number, "normal");
      continue;
    }
    if (!on || !utoi_loc_IsRegion(c)) continue;
    const TAMR_U32 type = utoi_loc_Type(c);
    // A UTF-8 character takes one to four bytes, so longer regions are dropped before the text is
    // read.
    if (type < UTOI_ORTH_LATIN || type > UTOI_ORTH_HW_PUNC || c.curLen < 1 || c.curLen > 4) continue;
    const TAMR_U32 p = utoi_loc_Sub(c.curPos, sync.curPos);
    // Added in 64 bits so that a large position cannot wrap round and pass the bounds check.
    if ((uint64_t)p + c.curLen > text.Len()) continue;
    // The lead byte must announce the length of the region and the region must count as one
    // character; two ASCII letters fail here.
    const long cl = tts_kx_utf8_determineUTF8CharLength((unsigned char)text.T()[p]);
    if (cl != (long)c.curLen || tts_kx_Utf8_LengthInUtf8chars(text.T() + p, c.curLen) != 1) continue;
    bool haveP = false;
    TAMR_U32 P = 0;
    // There is no break, so P ends up as the position of the last blank region before k.
    for (TAMR_U32 j = 1; j < k; ++j)
      if (hlp_RegionOf(marks, j, UTOI_BLANK)) {
        haveP = true;
        P = marks.M()[j].curPos;
      }
    for (TAMR_U32 j = 1; j < k; ++j) {
      const IntMarkerT &pr = marks.M()[j];
      if (pr.type != MARKER_INSERT_PROMPT) continue;
      // A prompt that ends right at the character, or lies at or after a leading blank, ends the
      // whole pass without a change.
      if ((!haveP && pr.curPos + pr.curLen == c.curPos) || (haveP && P == textStart && P <= pr.curPos)) return 0;
    }
    TAMR_U32 end = c.curPos + c.curLen;
    // One blank region directly behind the character is counted as part of it for the test against
    // the end of the text.
    for (TAMR_U32 j = 1; j < marks.Len(); ++j)
      if (hlp_RegionOf(marks, j, UTOI_BLANK) && marks.M()[j].curPos == end) {
        end += marks.M()[j].curLen;
        break;
      }
    // For " a " at base 0 the blank gives P = 0 and the end grows from 2 to 3, the text end, so
    // "a" is spelled. For "ab c" the blank before "c" is at 2, not 0, and "c" is left alone.
    const bool atStart = haveP ? P == textStart : c.curPos == textStart;
    if (!atStart || end != textEnd) continue;
    marks.M()[k].arg.number = UTOI_ORTH_SPELL;
    IntMarkerT spell{}, normal{};
    // Both markers are built before either is injected, so a failing pool never leaves a "spell"
    // without its "normal".
    e = hlp_TnMarker(n.container, "spell", c.refPos, c.curPos, &spell);
    if (e == 0) e = hlp_TnMarker(n.container, "normal", c.refPos + c.refLen, c.curPos + c.curLen, &normal);
    TAMR_U32 at = 0;
    if (e == 0) e = utoi_loc_Inject(n.markers, k, spell, nullptr, &at);
    // The region now follows the "spell" marker, so at + 2 is the slot right behind it: with
    // "spell" at 3 the region is at 4 and "normal" goes to 5.
    if (e == 0) e = utoi_loc_Inject(n.markers, at + 2, normal, nullptr, nullptr);
    return e;
  }
  return 0;
}

// ---- Splits at word-separating markers ----

bool hlp_SeparatesWords(TAMR_U32 type) {
  // These types cut a region in utoin_SplitRegionOnWordSeparatingMarkers; a type not listed lets
  // the region run on across the marker.
  switch (type) {
    case MARKER_SET_TYPE_OF_DOCUMENT:
    case MARKER_INSERT_PAUSE:
    case MARKER_SET_DOMAIN:
    case MARKER_INSERT_AUDIO:
    case MARKER_INSERT_BOOKMARK:
    case MARKER_MULTIWORD:
    case MARKER_INSERT_PROMPT:
    case MARKER_NLU:
    case MARKER_BRK:
    case MARKER_BEGIN:
    case MARKER_END:
    case MARKER_NEW:
      return true;
    default:
      return false;
  }
}

// Walks the markers while remembering the latest region, and cuts it in two wherever a separating
// marker falls inside, so that no region reaches across such a marker.
TAMR_ERROR utoin_SplitRegionOnWordSeparatingMarkers(Norm &n) {
  UtoiBlock text{}, marks{};
  TAMR_ERROR e = hlp_Blocks(n, &text, &marks);
  TAMR_U32 current = 0;  // 0: none yet
  TAMR_U32 d = 0;
  for (TAMR_U32 k = 1; e == 0 && k < marks.Len(); ++k) {
    IntMarkerT *m = marks.M();
    if (utoi_loc_IsRegion(m[k])) {
      current = k;
      d = m[k].offsets != nullptr && m[k].offsetCount > 0 ? m[k].offsets[1] : 0;
      continue;
    }
    if (current == 0 || !hlp_SeparatesWords(m[k].type)) continue;
    IntMarkerT &R = m[current];
    // A copy, because the injection below may move the block that `m` and `R` point into.
    const IntMarkerT W = m[k];
    // Only a marker inside the region cuts it.
    if (!((uint64_t)W.refPos + d > R.refPos) || W.curPos < R.curPos || W.curPos >= R.curPos + R.curLen) continue;
    // A region at 10 of length 6 with a marker at 13 keeps 3 bytes, and the other 3 become a
    // region at 13. A marker right at the region's start leaves it with length 0 and passes all
    // bytes on.
    const TAMR_U32 keep = W.curPos - R.curPos;
    const TAMR_U32 rest = R.curLen - keep;
    R.curLen = keep;
    if (rest == 0) continue;
    IntMarkerT part = utoi_loc_Region(utoi_loc_Type(R), W.refPos + d, 0, W.curPos, rest);
    part.refLen = 0;
    TAMR_U32 at = 0;
    // The second half goes behind the marker, which thereby ends up between the two halves.
    e = utoi_loc_Inject(n.markers, k + 1, part, nullptr, &at);
    if (e == 0) e = utoi_loc_Block(n.markers, &marks);
    // The new half becomes the current region, so a further marker inside it cuts again; the loop
    // then goes on behind it.
    current = at;
    d = 0;
    k = at;
  }
  return e;
}

// ---- The per-type rewrites ----

TAMR_ERROR hlp_RunOp(Norm &n, bed *scratch, const IntMarkerT &R, TAMR_U32 state) {
  // Picks the rewrite for the region on which the caller has placed the marker editor. `state` is
  // the input type in force before this region.
  utoin *o = n.o;
  const TAMR_U32 type = utoi_loc_Type(R);
  // Symbols and half-width punctuation use the text variant of the rewrite while an input type
  // other than UTOI_PHON_PYT is open, and the word variant otherwise.
  const bool text = state != 0 && state != UTOI_PHON_PYT;
  switch (type) {
    case UTOI_BLANK:
      return utoin_MarkWordBoundary(o, n.text, n.markers, scratch);
    case UTOI_ORTH_NATIVE:
    case UTOI_ORTH_FW_PUNC:
      return utoin_NormalizeOrthNativeWord(o, n.text, n.markers, scratch, n.container);
    case UTOI_ORTH_LATIN:
    case UTOI_ORTH_DIGIT:
    case UTOI_ORTH:
    case UTOI_PHON_PYT:
    case UTOI_PHON_WZP:
    case UTOI_ORTH_DIACRITIZED:
    case UTOI_PHON_NTS:
    case UTOI_PHON_UNICODEIPA:
      return utoin_TranscodeText(o, n.text, n.markers, scratch);
    case UTOI_ORTH_FW_SYMBOL:
      // Overlong runs are removed, not rewritten. The limits are inclusive: 96 bytes here and 32
      // for the half-width types are still rewritten.
      if (R.curLen > 96) return utoin_RemoveRegion(n.text, n.markers);
      return text ? utoin_NormalizeOrthNativeText(o, n.text, n.markers, scratch, n.container)
                  : utoin_NormalizeOrthNativeWord(o, n.text, n.markers, scratch, n.container);
    case UTOI_ORTH_HW_SYMBOL:
    case UTOI_ORTH_HW_PUNC:
      if (R.curLen > 32) return utoin_RemoveRegion(n.text, n.markers);
      return text ? utoin_TranscodeText(o, n.text, n.markers, scratch)
                  : utoin_TranscodeWord(o, n.text, n.markers, scratch);
    case UTOI_ORTH_SPELL:
    case UTOI_ORTH_SPELL_ALHPANUMERIC:
      return utoin_SpellRegion(o, n.text, n.markers, scratch, n.container);
    default:
      return utoin_RemoveRegion(n.text, n.markers);
  }
}

// Index of the region at or after `from` with R's spans and type.
TAMR_U32 hlp_Find(const UtoiBlock &marks, TAMR_U32 from, const IntMarkerT &R) {
  for (TAMR_U32 j = from; j < marks.Len(); ++j) {
    const IntMarkerT &m = marks.M()[j];
    // The current length is left out of the comparison, because a rewrite may have made the region
    // longer or shorter.
    if (utoi_loc_IsRegion(m) && m.refPos == R.refPos && m.refLen == R.refLen && m.curPos == R.curPos &&
        utoi_loc_Type(m) == utoi_loc_Type(R))
      return j;
  }
  return marks.Len();
}

// 1: the call ends successfully (no scratch block).
TAMR_ERROR utoin_Normalize(Norm &n, bool *noScratch) {
  // Rewrites region after region through hlp_RunOp and finally deletes native and full-width
  // regions that have become empty.
  UtoiBlock text{}, marks{};
  TAMR_ERROR e = hlp_Blocks(n, &text, &marks);
  if (e != 0) return e;
  DatacBlockView *view = nullptr;
  e = tts_kx_datac_RequestBlock(n.container, WORDPAR_SCRATCH_BLOCK, (TAMR_U16)(text.Len() + 1), &view);
  if (hlp_IsNotFound(e)) {
    *noScratch = true;
    return 0;
  }
  if (e != 0) return e;
  bed *scratch = nullptr;
  e = tts_kx_bed_ObjOpen(n.o->hRsrc, n.container, WORDPAR_SCRATCH_BLOCK, &scratch, KX_UTOI_MODULE);
  if (e != 0) return e;
  TAMR_U32 state = 0;
  for (TAMR_U32 k = hlp_FirstRegion(marks, 1, true, 0); e == 0 && k < marks.Len();) {
    // Copied, since the rewrite may change the block, and hlp_Find needs the old values
    // afterwards.
    const IntMarkerT R = marks.M()[k];
    tts_kx_log_OutText(n.rsrc->pLog, &tts_kx_modInfoPPUtoi, 5, 0, "[UTOI] (normalize region %s %u,%u)",
                       tts_kx_getUTOIMarkerString(utoi_loc_Type(R)), (unsigned)R.curPos, (unsigned)R.curLen);
    e = tts_kx_bed_Goto(n.markers, (TAMR_S32)k);
    if (e == 0) e = hlp_RunOp(n, scratch, R, state);
    if (e == 0) e = utoi_loc_Block(n.markers, &marks);
    if (e != 0) break;
    // Markers only go in before or after the region: it is found again
    // at or after its old index.
    TAMR_U32 at = hlp_Find(marks, k, R);
    // When the rewrite removed or retyped the region, the old index is used instead.
    if (at >= marks.Len()) at = k;
    // The state follows the type found after the rewrite; it decides between text and word
    // variants for the next region.
    state = utoin_RefreshToi(state, at < marks.Len() ? utoi_loc_Type(marks.M()[at]) : utoi_loc_Type(R));
    k = hlp_FirstRegion(marks, at + 1, true, 0);
  }
  tts_kx_bed_ObjClose(scratch);
  if (e != 0) return e;
  for (TAMR_U32 k = 1; k < marks.Len();) {
    IntMarkerT &m = marks.M()[k];
    const TAMR_U32 t = utoi_loc_Type(m);
    if (utoi_loc_IsRegion(m) && m.curLen == 0 &&
        (t == UTOI_ORTH_NATIVE || t == UTOI_ORTH_FW_SYMBOL || t == UTOI_ORTH_FW_PUNC)) {
      tts_kx_log_OutText(n.rsrc->pLog, &tts_kx_modInfoPPUtoi, 5, 0, "[UTOI] (deleted zero length entry, marker %d)",
                         (int)k);
      // The offset array is freed before its marker goes, as the pointer to it would be lost with
      // the marker.
      tts_kx_heap_Free(n.rsrc->pHeap, m.offsets);
      m.offsets = nullptr;
      m.offsetCount = 0;
      utoi_loc_RemoveAt(n.rsrc, marks, k);
      // k stays put: after the removal the next marker sits at this index.
      continue;
    }
    ++k;
  }
  return 0;
}

// ---- Editors of a call ----

struct Editors {
  // Holds the text and marker editors for one call. They are closed when the object goes out of
  // scope, so the entry points can return early at each step.
  Norm n{};
  TAMR_ERROR Open(utoin *o, datac *container) {
    if (o == nullptr || container == nullptr || o->rsrc == nullptr) return kErrArg;
    n.o = o;
    n.rsrc = o->rsrc;
    n.container = container;
    // The text editor opens first. If the marker editor then fails, the text editor is still
    // closed by the destructor, which skips pointers that are null. Either failure is reported as
    // an invalid argument.
    if (tts_kx_bed_ObjOpen(o->hRsrc, container, WORDPAR_TEXT_BLOCK, &n.text, KX_UTOI_MODULE) != 0 ||
        tts_kx_bed_ObjOpen(o->hRsrc, container, WORDPAR_MARKER_BLOCK, &n.markers, KX_UTOI_MODULE) != 0)
      return kErrArg;
    return 0;
  }
  ~Editors() {
    if (n.markers != nullptr) tts_kx_bed_ObjClose(n.markers);
    if (n.text != nullptr) tts_kx_bed_ObjClose(n.text);
  }
  void Trace(const char *label) {
    // Diagnostic output: a trace it could not print does not stop the call.
    (void)tts_kx_UTOITrace(n.o->traceFlag, n.rsrc, n.text, n.markers, label);
  }
};

}  // namespace

// Runs the layout, dictionary, spelling and splitting passes in a fixed order and then the
// per-type rewrites, all on the same two editors. The first error ends the call, and changes made
// by earlier passes stay. `rules` may be null, which makes the merge pass do nothing.
TAMR_ERROR tts_kx_utoin_NormalizeRegions(utoin *normaliser, datac *container, const UtoiMergeRules *rules) {
  Editors ed;
  TAMR_ERROR e = ed.Open(normaliser, container);
  if (e != 0) return e;
  ed.n.rules = rules;
  Norm &n = ed.n;
  struct Step {
    const char *label;
    TAMR_ERROR (*run)(Norm &);
  };
  // The order matters: merging rewrites region types before identical regions are collapsed, and
  // the collapse is repeated after the lookups. Splitting comes last, so no later step of the
  // table sees the cut regions.
  static const Step kSteps[] = {
      {"BEFORE utoin_RemoveNativeBlanks", utoin_RemoveNativeBlanks},
      {"BEFORE utoin_MergeRegions", utoin_MergeRegions},
      {"BEFORE utoin_CollapseIdenticalRegions",
       [](Norm &x) { return utoin_CollapseIdenticalRegions(x.rsrc, x.o->wideSpaceLookup, x.text, x.markers); }},
      {"BEFORE utoin_LookUpWords", utoin_LookUpWords},
      {"BEFORE utoin_CollapseIdenticalRegions (second)",
       [](Norm &x) { return utoin_CollapseIdenticalRegions(x.rsrc, x.o->wideSpaceLookup, x.text, x.markers); }},
      {"BEFORE utoin_RemoveBlanksAtRegionBoundary", utoin_RemoveBlanksAtRegionBoundary},
      {"BEFORE utoin_MarkSingleLatinForSpell", utoin_MarkSingleLatinForSpell},
      {"BEFORE utoin_SplitRegionOnWordSeparatingMarkers", utoin_SplitRegionOnWordSeparatingMarkers},
  };
  for (const Step &s : kSteps) {
    ed.Trace(s.label);
    e = s.run(n);
    if (e != 0) return e;
  }
  ed.Trace("BEFORE utoin_Normalize");
  bool noScratch = false;
  e = utoin_Normalize(n, &noScratch);
  if (e == 0) ed.Trace("END utoin_NormalizeRegions()");
  return e;
}

// ---- Region tags ----

namespace {

// Writes the bytes that end the open state and returns their number: two for Latin and digits,
// otherwise one, and none for state 0. `out` needs room for two.
TAMR_U32 hlp_Closing(TAMR_U32 state, char *out) {
  if (state == 0) return 0;
  if (state == UTOI_ORTH_LATIN || state == UTOI_ORTH_DIGIT) {
    out[0] = 0x11;
    out[1] = 0x1F;
    return 2;
  }
  out[0] = 0x1F;
  return 1;
}

// Writes up to three bytes that open `type`. Types not listed open nothing, and blanks, symbols
// and punctuation add nothing after UTOI_PHON_PYT.
TAMR_U32 hlp_Opening(TAMR_U32 type, TAMR_U32 old, char *out) {
  switch (type) {
    case UTOI_ORTH_NATIVE:
    case UTOI_PHON_PYT:
      out[0] = 0x1E;
      out[1] = 'P';
      return 2;
    case UTOI_ORTH_LATIN:
    case UTOI_ORTH_DIGIT:
      out[0] = 0x1E;
      out[1] = 'L';
      out[2] = 0x10;
      return 3;
    case UTOI_PHON_WZP:
      out[0] = 0x1E;
      out[1] = '/';
      out[2] = '+';
      return 3;
    case UTOI_BLANK:
    case UTOI_ORTH_FW_SYMBOL:
    case UTOI_ORTH_HW_SYMBOL:
    case UTOI_ORTH_FW_PUNC:
    case UTOI_ORTH_HW_PUNC:
      if (old == UTOI_PHON_PYT) return 0;
      out[0] = 0x1E;
      out[1] = 'P';
      return 2;
    default:
      return 0;
  }
}

// Sets a phoneme region to length 0 when the first input-type or reference marker found in its
// span sits right at its start. The text itself is not touched.
TAMR_ERROR utoin_RemoveEmptyPhonemes(Norm &n) {
  UtoiBlock text{}, marks{};
  TAMR_ERROR e = hlp_Blocks(n, &text, &marks);
  if (e != 0) return e;
  IntMarkerT *m = marks.M();
  for (TAMR_U32 k = 1; k < marks.Len(); ++k) {
    if (!hlp_RegionOf(marks, k, UTOI_PHON_WZP)) continue;
    const TAMR_U32 start = m[k].curPos, end = m[k].curPos + m[k].curLen;
    for (TAMR_U32 j = k + 1; j < marks.Len(); ++j) {
      if (m[j].type != MARKER_SET_TYPE_OF_INPUT && m[j].type != MARKER_REF) continue;
      // For a region from 20 to 26, a marker at 20 empties it, one at 23 ends the search without a
      // change, and one at 30 is passed over. The separate test for the start lets a region that
      // is already empty match too.
      if (m[j].curPos != start && (m[j].curPos < start || m[j].curPos >= end)) continue;
      if (m[j].curPos == start) {
        m[k].curLen = 0;
        tts_kx_log_OutText(n.rsrc->pLog, &tts_kx_modInfoPPUtoi, 5, 0,
                           "[UTOIN] zero length phoneme found at marker %d", (int)k);
      }
      break;
    }
  }
  return 0;
}

// Puts a tag into the text in front of marker k, or behind the whole text when `atEnd` is set; k
// is then not used and no marker moves.
TAMR_ERROR hlp_InsertTag(Norm &n, TAMR_U32 k, const char *tag, TAMR_U32 len, bool atEnd) {
  UtoiBlock text{}, marks{};
  TAMR_ERROR e = hlp_Blocks(n, &text, &marks);
  if (e != 0) return e;
  // Checked before the insertion, so a tag that would exceed the limit leaves text and markers
  // unchanged.
  if ((uint64_t)text.Len() + len > KX_WORDPAR_MAX_TEXT) return KX_WORDPAR_ERR_FAILED;
  const TAMR_U32 sync = marks.M()[0].curPos;
  const TAMR_U32 pos = atEnd ? sync + text.Len() : marks.M()[k].curPos;
  const TAMR_U32 p = atEnd ? text.Len() : utoi_loc_Sub(pos, sync);
  e = tts_kx_bed_Goto(n.text, (TAMR_S32)(p < text.Len() ? p : text.Len()));
  if (e == 0) e = tts_kx_bed_Insert(n.text, tag, (TAMR_U16)len);
  if (e != 0 || atEnd) return e;
  IntMarkerT *m = marks.M();
  // Marker k and those after it move with the text behind the tag: a 5-byte tag at 12 takes the
  // region to 17. Language markers earlier in the list but at the same position move too, so they
  // stay with the region; other earlier markers remain in front of the tag.
  for (TAMR_U32 j = 1; j < marks.Len(); ++j)
    if (j >= k || (m[j].type == MARKER_SET_LANG && m[j].curPos == pos)) m[j].curPos += len;
  return 0;
}

// Follows the input type from region to region and writes tags where it changes, the closing of
// the old state and the opening of the new one in a single insertion.
TAMR_ERROR utoin_InsertRegionTags(Norm &n) {
  UtoiBlock text{}, marks{};
  TAMR_ERROR e = hlp_Blocks(n, &text, &marks);
  // The start value for the previous type matches no region type, so the first region is never
  // taken for a repeated phoneme.
  TAMR_U32 state = 0, prevType = 0xFFFFFFFFu;
  for (TAMR_U32 k = 1; e == 0 && k < marks.Len(); ++k) {
    const IntMarkerT &m = marks.M()[k];
    if (!utoi_loc_IsRegion(m)) continue;
    const TAMR_U32 type = utoi_loc_Type(m);
    // Between two phoneme regions in a row the state is set to UTOI_ORTH, so the second is
    // compared with that and not with its own type. Closing it still gives the same single byte.
    if (type == UTOI_PHON_WZP && prevType == UTOI_PHON_WZP) state = UTOI_ORTH;
    prevType = type;
    const TAMR_U32 next = utoin_RefreshToi(state, type);
    if (next != state) {
      // At most five bytes are used: two to close Latin or digits and three to open.
      char tag[8];
      TAMR_U32 len = hlp_Closing(state, tag);
      len += hlp_Opening(type, state, tag + len);
      if (len > 0) e = hlp_InsertTag(n, k, tag, len, false);
      // The insertion moved the markers' positions, so the view is taken again; `type` was copied
      // beforehand and stays valid.
      if (e == 0) e = utoi_loc_Block(n.markers, &marks);
    }
    state = next;
  }
  if (e != 0) return e;
  // A state still open after the last region is closed at the end of the text.
  if (utoin_RefreshToi(state, 0) != state) {
    char tag[4];
    const TAMR_U32 len = hlp_Closing(state, tag);
    if (len > 0) e = hlp_InsertTag(n, 0, tag, len, true);
  }
  return e;
}

}  // namespace

// Empties phoneme regions first and writes the tags second, since the tags shift the positions the
// first pass compares. An emptied region is still a region and takes part in the tagging.
TAMR_ERROR tts_kx_utoin_InsertRegions(utoin *normaliser, datac *container) {
  Editors ed;
  TAMR_ERROR e = ed.Open(normaliser, container);
  if (e != 0) return e;
  ed.Trace("BEFORE utoin_RemoveEmptyPhonemes");
  e = utoin_RemoveEmptyPhonemes(ed.n);
  if (e == 0) {
    ed.Trace("BEFORE utoin_InsertRegionTags");
    e = utoin_InsertRegionTags(ed.n);
  }
  if (e == 0) ed.Trace("AFTER utoin_InsertRegionTags");
  return e;
}
