// The region operations of the normalisation passes: blank removal,
// collapsing runs of equal regions, user-dictionary lookups inside regions,
// and the per-type rewrites (native text through the language's word-parser
// implementation, other scripts through transcoding, spelled text through
// the implementation's spelling). Every operation keeps the markers of the
// marker block in step with the text.
#include "frontend/dictionaries/fe_udwl.h"
#include "frontend/lingdb/preprocessing/pp_utoi_local.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "streams/markerutil.h"

namespace {

constexpr TAMR_ERROR kErrArg = KX_WORDPAR_ERR_INVALID_ARG;
constexpr TAMR_ERROR kErrMem = KX_WORDPAR_ERR_NO_MEMORY;
// These two bytes bracket a word in normalised text. hlp_NormalizeNative scans for them to place
// word markers, and hlp_Transcode writes them around its output in word mode.
constexpr char kWordBeg = 0x10;
constexpr char kWordEnd = 0x11;
// Growth step of the word list, and the size hlp_TrimWords shrinks it back to.
constexpr TAMR_U16 kWordListQuantum = 10;

KxLog *hlp_Log(const utoin *o) { return o->rsrc != nullptr ? o->rsrc->pLog : nullptr; }

// The length of the well-formed character at s[i] (at most n - i bytes),
// 0 for a byte that starts none.
TAMR_U32 hlp_CharLen(const char *s, TAMR_U32 i, TAMR_U32 n) {
  // The cast keeps bytes from 0x80 up positive where plain char is signed.
  const long l = tts_kx_utf8_determineUTF8CharLength((unsigned char)s[i]);
  // A character cut off by the end of the buffer counts as malformed, so callers may copy the
  // returned length without a further bounds check.
  if (l < 1 || l > 4 || i + (TAMR_U32)l > n) return 0;
  for (long k = 1; k < l; ++k)
    if (((unsigned char)s[i + k] & 0xC0) != 0x80) return 0;
  return (TAMR_U32)l;
}

// The advance over one character, one byte for a malformed one.
TAMR_U32 hlp_Step(const char *s, TAMR_U32 i, TAMR_U32 n) {
  // The result is at least 1, so loops that advance by it make progress on broken input too.
  const TAMR_U32 l = hlp_CharLen(s, i, n);
  return l > 0 ? l : 1;
}

// Matches E3 80 80, the UTF-8 form of U+3000, the ideographic space. The length test comes first
// so that the last two bytes are not read past n.
bool hlp_IsIdeoSpace(const char *s, TAMR_U32 i, TAMR_U32 n) {
  return i + 3 <= n && (unsigned char)s[i] == 0xE3 && (unsigned char)s[i + 1] == 0x80 &&
         (unsigned char)s[i + 2] == 0x80;
}

// The current region with the block views it was read from.
struct Region {
  // These views go stale once an editor changes its block. Code that edits text or markers must
  // read them again through utoi_loc_Block before using them.
  UtoiBlock text, marks;
  TAMR_U32 index;
  TAMR_U32 start;  // text offset of the region
};

// Takes the region from the cursor of the marker editor, so callers must have placed the cursor on
// it. The call fails unless element 0 is the sync marker and the cursor stands on a region after
// it.
TAMR_ERROR hlp_Region(bed *textEditor, bed *markerEditor, Region *r) {
  TAMR_ERROR e = utoi_loc_Block(textEditor, &r->text);
  if (e == 0) e = utoi_loc_Block(markerEditor, &r->marks);
  TAMR_U16 i = 0;
  if (e == 0) e = tts_kx_bed_GetiElem(markerEditor, &i);
  if (e != 0) return e;
  r->index = i;
  const IntMarkerT *m = r->marks.M();
  if (r->marks.Len() == 0 || m[0].type != MARKER_SYNC || i == 0 || i >= r->marks.Len() ||
      !utoi_loc_IsRegion(m[i]))
    return kErrArg;
  // Marker positions share an origin with the sync marker, so a text offset is the difference of
  // the two. With the sync at 40 and a region at 52, the region starts at byte 12 of the text.
  r->start = utoi_loc_Sub(m[i].curPos, m[0].curPos);
  // The sum is made in 64 bits, since a wrapped 32-bit sum could pass the test and let later
  // copies read past the text.
  if ((uint64_t)r->start + m[i].curLen > r->text.Len()) return kErrArg;
  return 0;
}

// A NUL-terminated copy of `n` bytes.
char *hlp_Copy(RsrcRecord *rsrc, const char *s, TAMR_U32 n) {
  // The extra byte holds the terminator, so n = 0 gives a valid empty string. In that case s is
  // not read and may be null.
  auto *c = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, (size_t)n + 1));
  if (c == nullptr) return nullptr;
  if (n > 0) tts_kx_cstdlib_memcpy(c, s, n);
  c[n] = 0;
  return c;
}

// Puts `n` bytes into the scratch block (emptied first).
TAMR_ERROR hlp_SetScratch(bed *scratch, const char *bytes, TAMR_U32 n) {
  // With n = 0 this just empties the block, which is how the spelling and normalising steps
  // prepare it for output from the implementation.
  UtoiBlock b{};
  TAMR_ERROR e = utoi_loc_Block(scratch, &b);
  if (e != 0) return e;
  if (b.Len() > 0) e = tts_kx_bed_Remove(scratch, 0, (TAMR_U16)b.Len());
  if (e == 0 && n > 0) e = tts_kx_bed_Goto(scratch, 0);
  if (e == 0 && n > 0) e = tts_kx_bed_Insert(scratch, bytes, (TAMR_U16)n);
  return e;
}

// Frees the offset list and extension of element `index` and removes it.
void hlp_Drop(RsrcRecord *rsrc, UtoiBlock &marks, TAMR_U32 index) {
  // The list is freed while m still names this element; after the removal the same slot may hold a
  // different marker.
  IntMarkerT &m = marks.M()[index];
  tts_kx_heap_Free(rsrc->pHeap, m.offsets);
  m.offsets = nullptr;
  m.offsetCount = 0;
  utoi_loc_RemoveAt(rsrc, marks, index);
}

// Back to 10 entries after a region that needed more than 20.
void hlp_TrimWords(utoin *o) {
  // Works on lists above 20 entries: a capacity of 30 is cut to 10, one of 20 is left alone.
  // Entries past the tenth are lost, so call it after the words have been turned into markers.
  if (o->words.capacity <= 2 * kWordListQuantum || o->words.entries == nullptr) return;
  void *p = tts_kx_heap_Realloc(o->rsrc->pHeap, o->words.entries, kWordListQuantum * sizeof(WordAlignEntry));
  if (p == nullptr) return;  // the larger list stays usable
  o->words.entries = static_cast<WordAlignEntry *>(p);
  o->words.capacity = kWordListQuantum;
  if (o->words.count > kWordListQuantum) o->words.count = kWordListQuantum;
}

// Appends one entry, growing the list by 10 when it is full. On failure the old list and its count
// are unchanged.
TAMR_ERROR hlp_AddWord(utoin *o, const WordAlignEntry &w) {
  WordAlignList &l = o->words;
  if (l.count >= l.capacity) {
    // The capacity is a 16-bit number. Growth is refused above 65525, where adding 10 would wrap
    // it to a small value.
    if (l.capacity > 0xFFFF - kWordListQuantum) return KX_WORDPAR_ERR_FAILED;
    const TAMR_U16 cap = (TAMR_U16)(l.capacity + kWordListQuantum);
    void *p = tts_kx_heap_Realloc(o->rsrc->pHeap, l.entries, cap * sizeof(WordAlignEntry));
    if (p == nullptr) return kErrMem;
    l.entries = static_cast<WordAlignEntry *>(p);
    l.capacity = cap;
  }
  l.entries[l.count++] = w;
  return 0;
}

// The next entry from *k that stands for a word, or null.
const WordAlignEntry *hlp_NextWord(const WordAlignList &l, TAMR_U32 *k) {
  while (*k < l.count && l.entries[*k].bDeleted == 1) ++*k;
  // *k moves past the returned entry, so repeated calls walk the list. At the end it stays at the
  // count and null is returned again.
  return *k < l.count ? &l.entries[(*k)++] : nullptr;
}

// Builds a marker that owns no offset list and no extension. It is flagged internal, the flag by
// which hlp_Retire later tells markers it may delete from those it must keep as references.
IntMarkerT hlp_Marker(TAMR_U32 type, TAMR_U32 refPos, TAMR_U32 refLen, TAMR_U32 curPos, TAMR_U32 curLen,
                      uint64_t arg) {
  IntMarkerT m{};
  m.internal = 1;
  m.type = type;
  m.refPos = refPos;
  m.refLen = refLen;
  m.curPos = curPos;
  m.curLen = curLen;
  m.arg.number = arg;
  return m;
}

}  // namespace

// Gives the type state that holds after a region of the given type. Blanks, symbols and
// punctuation carry the earlier state on, except that 0 and UTOI_PHON_WZP become UTOI_PHON_PYT;
// native text gives UTOI_PHON_PYT as well, and other types become the state themselves.
TAMR_U32 utoin_RefreshToi(TAMR_U32 state, TAMR_U32 type) {
  if (type == UTOI_ORTH_NATIVE) return UTOI_PHON_PYT;
  // The range test relies on the numeric order of the type constants. A type added between these
  // two would be treated as a symbol or punctuation.
  if (type == UTOI_BLANK || (type >= UTOI_ORTH_FW_SYMBOL && type <= UTOI_ORTH_HW_PUNC))
    return state == 0 || state == UTOI_PHON_WZP ? UTOI_PHON_PYT : state;
  return type;
}

// ---- Blanks ----

TAMR_ERROR utoin_RemoveBlankRegions(RsrcRecord *rsrc, bed *markerEditor, TAMR_U32 *limit, bed *textEditor) {
  // Works on elements from the cursor up to *limit. The limit drops by one for each blank removed,
  // so on success it still names the same end, and the cursor is left there.
  if (rsrc == nullptr || limit == nullptr) return kErrArg;
  UtoiBlock marks{}, text{};
  TAMR_ERROR e = utoi_loc_Block(markerEditor, &marks);
  if (e == 0) e = utoi_loc_Block(textEditor, &text);
  TAMR_U16 cursor = 0;
  if (e == 0) e = tts_kx_bed_GetiElem(markerEditor, &cursor);
  if (e != 0) return e;
  if (marks.Len() == 0 || marks.M()[0].type != MARKER_SYNC) return kErrArg;
  if (*limit > marks.Len()) *limit = marks.Len();
  auto isBlank = [&](TAMR_U32 k) {
    const IntMarkerT &m = marks.M()[k];
    return utoi_loc_IsRegion(m) && utoi_loc_Type(m) == UTOI_BLANK;
  };
  // Element 0 is the sync marker and can't be a blank region, so a cursor of 0 starts at 1.
  TAMR_U32 first = cursor > 0 ? cursor : 1;
  while (first < *limit && !isBlank(first)) ++first;
  // Looks at what follows the first blank. If a region of one of the four types below starts
  // exactly where that blank ends, no blank is removed at all and just the cursor moves. The
  // search runs to the end of the markers, past *limit, because the following region may lie
  // beyond it.
  if (first < *limit) {
    const IntMarkerT &b = marks.M()[first];
    const TAMR_U32 end = b.curPos + b.curLen;
    for (TAMR_U32 k = first + 1; k < marks.Len(); ++k) {
      const IntMarkerT &m = marks.M()[k];
      if (m.curPos != end) continue;
      const TAMR_U32 t = utoi_loc_Type(m);
      if (utoi_loc_IsRegion(m) && (t == UTOI_ORTH_SPELL || t == UTOI_ORTH || t == UTOI_PHON_PYT ||
                                   t == UTOI_ORTH_SPELL_ALHPANUMERIC))
        return tts_kx_bed_Goto(markerEditor, (TAMR_S32)*limit);
    }
  }
  for (TAMR_U32 k = first; k < *limit;) {
    if (!isBlank(k)) {
      ++k;
      continue;
    }
    // A copy, because the positions are still needed while the markers behind the blank are being
    // rewritten.
    const IntMarkerT B = marks.M()[k];
    const IntMarkerT &sync = marks.M()[0];
    const TAMR_U32 p = utoi_loc_Sub(B.curPos, sync.curPos);
    // A blank that reaches past the text is cut to what is there, so that the removal and the
    // marker shift below use the same length.
    const TAMR_U32 len = (uint64_t)p + B.curLen <= text.Len() ? B.curLen : utoi_loc_Sub(text.Len(), p);
    if (len > 0) {
      e = tts_kx_bed_Remove(textEditor, (TAMR_U16)p, (TAMR_U16)len);
      if (e != 0) return e;
    }
    const TAMR_U32 bEnd = B.curPos + len;
    for (TAMR_U32 j = k + 1; j < marks.Len(); ++j) {
      IntMarkerT &m = marks.M()[j];
      // A region that starts right behind the blank takes over its reference range. This test
      // needs the position from before the shift further down, so the two steps can't be swapped.
      if (utoi_loc_IsRegion(m) && utoi_loc_Type(m) != UTOI_PHON_WZP && m.curPos == bEnd) {
        // The list grows by one pair, and the new last pair records the blank as an offset from
        // the sync's reference position and a length. Later passes use these pairs to map words
        // back across the removed blank.
        e = growOffsets(rsrc, &m, 1);
        if (e != 0) return e;
        m.offsets[2 * (m.offsetCount - 1)] = utoi_loc_Sub(B.refPos, sync.refPos);
        m.offsets[2 * (m.offsetCount - 1) + 1] = B.refLen;
        // Must run before refPos is overwritten, as it also adds a gap between blank and region.
        // With the blank at reference 105, length 1, and the region at 106, length 6, the region
        // becomes 105, length 7; with the sync at 100 the recorded pair is (5, 1).
        m.refLen = m.refLen + B.refLen + utoi_loc_Sub(m.refPos, B.refPos + B.refLen);
        m.refPos = B.refPos;
      }
      // Markers at or behind the blank's end move back by its length. Those that pointed inside it
      // fall on its start, since their bytes no longer exist.
      if (m.curPos >= bEnd)
        m.curPos -= len;
      else if (m.curPos > B.curPos)
        m.curPos = B.curPos;
    }
    // The next marker slides into slot k, so k is not advanced; advancing would skip the second of
    // two adjacent blanks.
    hlp_Drop(rsrc, marks, k);
    --*limit;
  }
  return tts_kx_bed_Goto(markerEditor, (TAMR_S32)*limit);
}

// ---- Runs of equal regions ----

namespace {

// An index past the end gives false, so callers can ask about the element after the last one
// without a test of their own.
bool hlp_IsUdctRefAt(const UtoiBlock &marks, TAMR_U32 k, TAMR_U32 curPos) {
  return k < marks.Len() && marks.M()[k].type == MARKER_UDCTREF && marks.M()[k].curPos == curPos;
}

// Removes an internal region, turns an external one into a reference.
void hlp_Retire(RsrcRecord *rsrc, UtoiBlock &marks, TAMR_U32 k, bool *removed) {
  // The flag is stored before the drop, because m no longer names this marker afterwards. An
  // external marker keeps its positions and changes just its type.
  IntMarkerT &m = marks.M()[k];
  *removed = m.internal != 0;
  if (*removed) {
    hlp_Drop(rsrc, marks, k);
  } else {
    m.type = MARKER_REF;
  }
}

}  // namespace

TAMR_ERROR utoin_CollapseIdenticalRegions(RsrcRecord *rsrc, TAMR_U32 wideSpaceLookup, bed *textEditor,
                                          bed *markerEditor) {
  // Merges a run of neighbouring regions of one type into its first region. Only markers change,
  // the text stays as it is. A marker of another kind between two regions ends the run.
  if (rsrc == nullptr) return kErrArg;
  UtoiBlock marks{};
  TAMR_ERROR e = utoi_loc_Block(markerEditor, &marks);
  (void)textEditor;
  if (e != 0) return e;
  for (TAMR_U32 i = 1; i < marks.Len();) {
    IntMarkerT *m = marks.M();
    if (!utoi_loc_IsRegion(m[i])) {
      ++i;
      continue;
    }
    const TAMR_U32 type = utoi_loc_Type(m[i]);
    TAMR_U32 last = i;
    while (last + 1 < marks.Len() && utoi_loc_IsRegion(m[last + 1]) && utoi_loc_Type(m[last + 1]) == type)
      ++last;
    if (last == i) {
      ++i;
      continue;
    }
    // A UTOI_PHON_WZP run stays split when its first region carries an extension string or value,
    // or when wide-space lookup is on; the whole run is then skipped.
    if (type == UTOI_PHON_WZP &&
        ((m[i].ext != nullptr && m[i].ext[0] != 0) || m[i].extValue != 0 || wideSpaceLookup == 1)) {
      i = last + 1;
      continue;
    }
    // F is a reference because the first region is widened in place. L is a copy, so the values of
    // the last region survive the clearing and retiring below.
    IntMarkerT &F = m[i];
    const IntMarkerT L = m[last];
    // An external last region at the same text position as the first supplies the reference start
    // for the merged region.
    if (L.internal == 0 && L.curPos == F.curPos) {
      F.refPos = L.refPos;
      F.refLen = L.refLen;
    }
    // The merged region spans from the start of the first to the end of the last, gaps included. A
    // first region at 10 and a last one at 20 with length 5 give a length of 15.
    F.curLen = utoi_loc_Sub(L.curPos + L.curLen, F.curPos);
    F.refLen = utoi_loc_Sub(L.refPos + L.refLen, F.refPos);
    for (TAMR_U32 k = i + 1; k <= last; ++k) {
      IntMarkerT &x = m[k];
      // The blank pairs of the merged regions are appended in run order. They are sync-relative,
      // so they need no adjustment when they change owner. The old count is read before
      // growOffsets raises it, as it marks where the new pairs go.
      if (x.offsets != nullptr && x.offsetCount > 0) {
        const TAMR_U16 old = F.offsets != nullptr ? F.offsetCount : 0;
        e = growOffsets(rsrc, &F, x.offsetCount);
        if (e != 0) return e;
        tts_kx_cstdlib_memcpy(F.offsets + 2 * old, x.offsets, (size_t)x.offsetCount * 2 * sizeof(TAMR_U32));
      }
      tts_kx_heap_Free(rsrc->pHeap, x.offsets);
      // Cleared because an internal region passes through hlp_Drop later, which would otherwise
      // free the list a second time.
      x.offsets = nullptr;
      x.offsetCount = 0;
      utoi_loc_FreeExt(rsrc, x);
    }
    // Pre-segmented words from user dictionaries: a reference beside the
    // first and the last region of the run.
    const TAMR_U32 fRef = hlp_IsUdctRefAt(marks, i - 1, F.curPos) ? i - 1 : marks.Len();
    const bool lRef = hlp_IsUdctRefAt(marks, last + 1, L.curPos);
    // With dictionary references at both ends, the run is made of words that are already
    // segmented. They are kept as word markers instead of vanishing into the merged region, and
    // hlp_Transcode then adds no words of its own if it finds two or more such references.
    if (type == UTOI_PHON_PYT && fRef < marks.Len() && lRef) {
      // Copies the reference's positions but drops its pointers, since two markers owning the same
      // extension or list would lead to a double free.
      IntMarkerT word = m[fRef];
      word.type = MARKER_INT_WORD;
      word.internal = 1;
      word.arg.number = 0;
      word.ext = nullptr;
      word.offsets = nullptr;
      word.offsetCount = 0;
      // Goes backwards so that a removal shifts just the elements already handled. Regions beside
      // a dictionary reference turn into words, the rest are retired.
      for (TAMR_U32 k = last; k > i; --k) {
        IntMarkerT &x = marks.M()[k];
        const bool neighbour = hlp_IsUdctRefAt(marks, k + 1, x.curPos) || hlp_IsUdctRefAt(marks, k - 1, x.curPos);
        if (neighbour) {
          x.type = MARKER_INT_WORD;
          x.arg.number = 0;
          x.internal = 1;
        } else {
          bool removed = false;
          hlp_Retire(rsrc, marks, k, &removed);
        }
      }
      TAMR_U32 cursor = i;
      // The injection may move the marker block, so the view is read again before it is used. The
      // cursor variable follows the first region to its new index.
      e = utoi_loc_Inject(markerEditor, fRef + 1, word, &cursor, nullptr);
      if (e != 0) return e;
      e = utoi_loc_Block(markerEditor, &marks);
      if (e != 0) return e;
      i = cursor;  // the run again: its first region alone now
      continue;
    }
    // Backwards for the same reason as above: removing element k leaves the indices between i and
    // k valid.
    for (TAMR_U32 k = last; k > i; --k) {
      bool removed = false;
      hlp_Retire(rsrc, marks, k, &removed);
    }
    ++i;
  }
  return 0;
}

// ---- Word boundaries, spelling ----

TAMR_ERROR utoin_MarkWordBoundary(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch) {
  // Replaces the current region by an end byte followed by a begin byte, which closes the word
  // before it and opens the one after it.
  if (o == nullptr) return kErrArg;
  const char boundary[2] = {kWordEnd, kWordBeg};
  TAMR_ERROR e = hlp_SetScratch(scratch, boundary, 2);
  return e != 0 ? e : utoin_ReplaceCurrentRegion(textEditor, markerEditor, scratch, nullptr, nullptr);
}

// Replaces the current region by its spelled form. The implementation reads from a private copy
// and writes to the scratch block, whose content then takes the region's place. An empty region
// succeeds without a call, even if the implementation has no spelling.
TAMR_ERROR utoin_SpellRegion(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch, datac *container) {
  if (o == nullptr || o->impl == nullptr || container == nullptr) return kErrArg;
  Region r{};
  TAMR_ERROR e = hlp_Region(textEditor, markerEditor, &r);
  if (e != 0) return e;
  const IntMarkerT R = r.marks.M()[r.index];
  if (R.curLen == 0) return 0;
  if (o->impl->Spell == nullptr) return KX_WORDPAR_ERR_NOT_SUPPORTED;
  char *copy = hlp_Copy(o->rsrc, r.text.T() + r.start, R.curLen);
  if (copy == nullptr) return kErrMem;
  DatacBlockView *pool = nullptr;
  e = hlp_SetScratch(scratch, nullptr, 0);
  if (e == 0) e = tts_kx_datac_RequestBlock(container, WORDPAR_POOL_BLOCK, 1, &pool);
  TAMR_U16 inserted = 0;
  if (e == 0)
    e = o->impl->Spell(o->hImpl, copy, (TAMR_U16)R.curLen, (TAMR_U16)R.curLen, scratch, container, pool,
                       WORDPAR_POOL_BLOCK, &inserted, utoi_loc_Type(R) == UTOI_ORTH_SPELL_ALHPANUMERIC ? 1 : 0);
  tts_kx_heap_Free(o->rsrc->pHeap, copy);
  // utoin_ReplaceCurrentRegion works on the region under the cursor, so the cursor is set to it
  // first.
  if (e == 0) e = tts_kx_bed_Goto(markerEditor, (TAMR_S32)r.index);
  return e != 0 ? e : utoin_ReplaceCurrentRegion(textEditor, markerEditor, scratch, nullptr, nullptr);
}

// ---- Native text through the implementation ----

namespace {

// A view of removed blanks: pairs[2k] is the offset of a blank and pairs[2k + 1] its length. The
// memory belongs to the caller.
struct Shifts {
  const TAMR_U32 *pairs;
  TAMR_U32 count;
};

// The reference shift of a word starting at `start` (relative to the
// pairs' origin) with input length `len`: *at gets the blanks that start
// exactly there, *inside those that start inside.
void hlp_BlankShift(const Shifts &s, TAMR_U32 start, TAMR_U32 len, TAMR_U32 *at, TAMR_U32 *inside) {
  *at = *inside = 0;
  // With pairs (5, 1) and (8, 1), a word at 5 of length 6 gets *at = 1 and *inside = 1, because 8
  // lies before its end at 11. A blank starting exactly at the end belongs to the next word.
  for (TAMR_U32 k = 0; k < s.count; ++k) {
    const TAMR_U32 off = s.pairs[2 * k], n = s.pairs[2 * k + 1];
    if (off == start)
      *at += n;
    else if (off > start && off < start + len)
      *inside += n;
  }
}

// Lets the implementation normalise the region, then places markers for the words it delimited.
// Each non-empty word gets a MARKER_INT_HEXA with the offset of its pool string, a MARKER_INT_WORD
// and, if a part-of-speech list came back, a MARKER_SET_PARTOFSPEECH.
TAMR_ERROR hlp_NormalizeNative(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch, datac *container,
                               TAMR_U32 wordMode) {
  if (o == nullptr || o->impl == nullptr || container == nullptr) return kErrArg;
  if (o->impl->Normalize == nullptr) return KX_WORDPAR_ERR_NOT_SUPPORTED;
  Region r{};
  TAMR_ERROR e = hlp_Region(textEditor, markerEditor, &r);
  if (e != 0) return e;
  const IntMarkerT R = r.marks.M()[r.index];
  const TAMR_U32 regionIndex = r.index;
  // The implementation is handed the text editor as well, so its input must not point into the
  // text block.
  char *copy = hlp_Copy(o->rsrc, r.text.T() + r.start, R.curLen);
  if (copy == nullptr) return kErrMem;
  DatacBlockView *pool = nullptr;
  e = tts_kx_datac_RequestBlock(container, WORDPAR_POOL_BLOCK, 1, &pool);
  // The pool may hold strings from earlier regions. This region's strings start at the length it
  // had before the call.
  const TAMR_U32 poolStart = e == 0 ? pool->u16Length : 0;
  TAMR_U16 inserted = 0;
  TAMR_U16 *posList = nullptr;
  // The starting state says that no alignment is known. If the call leaves it so, the word loop
  // below estimates the input lengths.
  o->words.unaligned = 1;
  o->words.enabled = 1;
  o->words.count = 0;
  if (e == 0) e = hlp_SetScratch(scratch, nullptr, 0);
  if (e == 0)
    e = o->impl->Normalize(o->hImpl, copy, (TAMR_U16)R.curLen, (TAMR_U16)R.curLen, textEditor, markerEditor,
                           scratch, container, pool, WORDPAR_POOL_BLOCK, &inserted, wordMode, &posList, &o->words);
  tts_kx_heap_Free(o->rsrc->pHeap, copy);
  if (e != 0) return e;
  // The count comes from the implementation; capping it keeps the loop inside the allocated
  // entries.
  if (o->words.count > o->words.capacity) o->words.count = o->words.capacity;

  // The call may have changed text, markers and pool, so the views taken before it are no longer
  // valid.
  e = utoi_loc_Block(textEditor, &r.text);
  if (e == 0) e = utoi_loc_Block(markerEditor, &r.marks);
  if (e == 0) e = tts_kx_datac_RequestBlock(container, WORDPAR_POOL_BLOCK, 1, &pool);
  if (e != 0) return e;
  if (r.text.Len() == 0 || regionIndex >= r.marks.Len()) {
    hlp_TrimWords(o);
    return 0;
  }
  IntMarkerT &reg = r.marks.M()[regionIndex];
  const IntMarkerT sync = r.marks.M()[0];
  // Turns the pairs from sync-relative into region-relative offsets, because the word positions
  // below count from the region's start. With the sync at reference 100 and the region at 105, an
  // offset of 7 becomes 2.
  for (TAMR_U32 k = 0; reg.offsets != nullptr && k < reg.offsetCount; ++k)
    reg.offsets[2 * k] = utoi_loc_Shift(reg.offsets[2 * k], (TAMR_S32)(sync.refPos - reg.refPos));
  const IntMarkerT N = reg;
  // The pairs stay with the region; a copy keeps them while markers go in.
  TAMR_U32 pairBuf[2 * 16];
  TAMR_U32 *pairs = pairBuf;
  const TAMR_U32 pairCount = N.offsets != nullptr ? N.offsetCount : 0;
  // Up to 16 pairs fit on the stack. A longer list goes to the heap, and comparing with pairBuf
  // decides later whether there is something to free.
  if (pairCount > 16) {
    pairs = static_cast<TAMR_U32 *>(tts_kx_heap_Alloc(o->rsrc->pHeap, (size_t)pairCount * 2 * sizeof(TAMR_U32)));
    if (pairs == nullptr) return kErrMem;
  }
  if (pairCount > 0) tts_kx_cstdlib_memcpy(pairs, N.offsets, (size_t)pairCount * 2 * sizeof(TAMR_U32));
  const Shifts shifts{pairs, pairCount};

  const TAMR_U32 start = utoi_loc_Sub(N.curPos, sync.curPos);
  // The end is cut to the text length in case the marker claims more than the block holds.
  const TAMR_U32 end = (uint64_t)start + N.curLen <= r.text.Len() ? start + N.curLen : r.text.Len();
  // A copy of the normalised text: inserting markers never moves text,
  // but the view may be re-read.
  char *norm = hlp_Copy(o->rsrc, start < end ? r.text.T() + start : nullptr, end > start ? end - start : 0);
  if (norm == nullptr) {
    if (pairs != pairBuf) tts_kx_heap_Free(o->rsrc->pHeap, pairs);
    return kErrMem;
  }
  const TAMR_U32 len = end > start ? end - start : 0;
  TAMR_U32 wordCount = 0;
  // The number of words is needed in advance: a lone word without alignment is given the reference
  // length of the whole region.
  for (TAMR_U32 i = 0; i < len; ++i) wordCount += norm[i] == kWordBeg;
  const TAMR_U32 poolLen = pool->u16Length < pool->u16Capacity ? pool->u16Length : pool->u16Capacity;
  TAMR_U32 poolAt = poolStart;
  // State carried from word to word: entry is the next alignment entry, shift the blanks passed so
  // far, pending the blanks inside the previous word, base the estimated input position, and n the
  // number of words marked.
  TAMR_U32 entry = 0, shift = 0, pending = 0, base = 0, n = 0;
  TAMR_U32 cursor = regionIndex, from = regionIndex + 1;
  // Element 0 of the list is its count; the ids follow from element 1.
  const TAMR_U32 posCount = posList != nullptr ? posList[0] : 0;
  for (TAMR_U32 i = 0; i < len && e == 0; ++i) {
    if (norm[i] != kWordBeg) continue;
    // This word's pool string.
    const TAMR_U32 stringAt = poolAt;
    TAMR_U32 stringLen = 0;
    while (poolAt + stringLen < poolLen && static_cast<const char *>(pool->pBuffer)[poolAt + stringLen] != 0)
      ++stringLen;
    poolAt = poolAt + stringLen + 1;
    TAMR_U32 j = i + 1;
    while (j < len && norm[j] != kWordEnd) ++j;
    // Without an end byte the length of the pool string stands in for the word length.
    const TAMR_U32 wlen = j < len ? j - (i + 1) : stringLen;
    // An empty word has used up its pool string but takes no alignment entry and no part-of-speech
    // id, so those lists stay in step with the non-empty words.
    if (wlen == 0) continue;
    TAMR_U32 k = entry;
    const WordAlignEntry *w = hlp_NextWord(o->words, &k);
    TAMR_U32 S = 0, U = 0;
    if (w != nullptr) {
      entry = k;
      TAMR_U32 k2 = entry;
      // Looks ahead with a separate index, so the following entry isn't consumed. A word's input
      // runs to the start of the next live entry, or to the end of the region's input for the last
      // one.
      const WordAlignEntry *after = hlp_NextWord(o->words, &k2);
      S = w->origWordPos;
      U = utoi_loc_Sub(after != nullptr ? after->origWordPos : R.curLen, S);
    } else {
      S = base;
      // A rough estimate from the output size: 9 bytes with a divisor of 3 count as 3 input units.
      // A divisor of 0 is treated as 1 to avoid dividing by zero.
      if (o->words.unaligned == 1) U = wordCount == 1 ? N.refLen : wlen / (o->byteDivisor > 0 ? o->byteDivisor : 1);
    }
    TAMR_U32 at = 0, inside = 0;
    // Maps the word back to the reference with its blanks. Take "ab cd ef" stored as "abcdef" with
    // pairs (2, 1) and (5, 1), and words "abcd" and "ef". The first has one blank inside, so
    // pending = 1. The second is looked up at 4 + 0 + 1 = 5 and finds a blank there, so shift = 2
    // and its reference offset is 4 + 2 = 6.
    hlp_BlankShift(shifts, S + shift + pending, U, &at, &inside);
    shift += pending + at;
    pending = inside;
    const TAMR_U32 refPos = N.refPos + S + shift;
    const TAMR_U32 curPos = sync.curPos + start + i;
    IntMarkerT hexa = hlp_Marker(MARKER_INT_HEXA, refPos, U, curPos, wlen, stringAt);
    IntMarkerT word = hlp_Marker(MARKER_INT_WORD, refPos, U, curPos, wlen, 0);
    TAMR_U32 put = 0;
    // put receives the index where the marker went. Passing put + 1 on keeps a word's markers
    // together and the words in text order.
    e = utoi_loc_Inject(markerEditor, from, hexa, &cursor, &put);
    if (e == 0) e = utoi_loc_Inject(markerEditor, put + 1, word, &cursor, &put);
    if (e == 0 && posList != nullptr) {
      TAMR_U16 id = 0;
      // A list shorter than the number of words is not an error: the word gets id 0 and a log
      // line.
      if (n < posCount) {
        id = posList[1 + n];
      } else {
        tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoPPUtoi, 5, 0, "[UTOI] (missing POS for normalized word %d",
                           (int)n);
      }
      e = utoi_loc_Inject(markerEditor, put + 1, hlp_Marker(MARKER_SET_PARTOFSPEECH, refPos, U, curPos, 0, id),
                          &cursor, &put);
    }
    from = put + 1;
    if (o->words.unaligned == 1) base += U;
    ++n;
  }
  tts_kx_heap_Free(o->rsrc->pHeap, norm);
  if (pairs != pairBuf) tts_kx_heap_Free(o->rsrc->pHeap, pairs);
  hlp_TrimWords(o);
  // The cursor variable was adjusted by the injections, so the editor ends up on the region again
  // although markers were added.
  if (e == 0) e = tts_kx_bed_Goto(markerEditor, (TAMR_S32)cursor);
  return e;
}

}  // namespace

// The text and word entry points differ just in the mode flag passed to the implementation.
TAMR_ERROR utoin_NormalizeOrthNativeText(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch,
                                         datac *container) {
  return hlp_NormalizeNative(o, textEditor, markerEditor, scratch, container, 0);
}

TAMR_ERROR utoin_NormalizeOrthNativeWord(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch,
                                         datac *container) {
  return hlp_NormalizeNative(o, textEditor, markerEditor, scratch, container, 1);
}

// ---- Transcoding ----

namespace {

// For these types hlp_Transcode passes single-byte characters and the section sign through
// unchanged and drops the other multi-byte characters, instead of asking the implementation for a
// Latin form.
bool hlp_KeepsOneByte(TAMR_U32 type) {
  return type == UTOI_PHON_WZP || type == UTOI_PHON_NTS || type == UTOI_PHON_UNICODEIPA ||
         type == UTOI_PHON_PYT || type == UTOI_ORTH_DIACRITIZED;
}

// Rewrites the region character by character into a buffer and notes where words start in input
// and output. It then swaps the text and adds word markers from those notes. In word mode the
// output is wrapped in the word delimiters.
TAMR_ERROR hlp_Transcode(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch, TAMR_U32 wordMode) {
  if (o == nullptr) return kErrArg;
  Region r{};
  TAMR_ERROR e = hlp_Region(textEditor, markerEditor, &r);
  if (e != 0) return e;
  const IntMarkerT R = r.marks.M()[r.index];
  const TAMR_U32 type = utoi_loc_Type(R);
  const TAMR_U32 n = R.curLen;
  char *in = hlp_Copy(o->rsrc, r.text.T() + r.start, n);
  // Room for the word delimiters around the output.
  auto *buf = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, (size_t)n + 3));
  if (in == nullptr || buf == nullptr) {
    tts_kx_heap_Free(o->rsrc->pHeap, in);
    tts_kx_heap_Free(o->rsrc->pHeap, buf);
    return kErrMem;
  }
  // The first byte of the buffer stays free for the begin delimiter, so word mode needs no move of
  // the output.
  char *out = buf + 1;
  o->words.count = 0;
  TAMR_U32 w = 0;
  bool afterSpace = true;
  for (TAMR_U32 i = 0; i < n && e == 0;) {
    const unsigned char c = (unsigned char)in[i];
    const TAMR_U32 cl = hlp_CharLen(in, i, n);
    const TAMR_U32 step = cl > 0 ? cl : 1;
    char chunk[8];
    TAMR_U32 pl = 0;
    bool ideo = false;
    // Tab, line feed and the other controls from 9 to 13 become a space. A carriage return before
    // a line feed gives nothing, so the pair yields one space, not two.
    if (c >= 9 && c <= 13) {
      if (!(c == 13 && i + 1 < n && in[i + 1] == 10)) chunk[pl++] = ' ';
    } else if (c == ' ' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
      chunk[pl++] = (char)c;
    } else if (cl == 0) {
      // Not a character: nothing.
    } else if (hlp_KeepsOneByte(type)) {
      // The two-byte case, C2 A7, is the section sign U+00A7.
      if ((cl == 1 && c != 0xFF) || (cl == 2 && c == 0xC2 && (unsigned char)in[i + 1] == 0xA7)) {
        tts_kx_cstdlib_memcpy(chunk, in + i, cl);
        pl = cl;
      }
    } else if (hlp_IsIdeoSpace(in, i, n)) {
      chunk[pl++] = ' ';
      ideo = true;
    } else if (o->impl != nullptr && o->impl->Latin != nullptr) {
      char *conv = nullptr;
      e = o->impl->Latin(o->hImpl, in + i, cl, &conv);
      if (e == 0 && conv != nullptr) {
        const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(conv);
        // Just the first character of the conversion is used. That is at most 4 bytes, which keeps
        // it within chunk. The converted string is freed here whatever its content.
        const TAMR_U32 first = len > 0 ? hlp_CharLen(conv, 0, len) : 0;
        tts_kx_cstdlib_memcpy(chunk, conv, first);
        pl = first;
      }
      tts_kx_heap_Free(o->rsrc->pHeap, conv);
      if (e != 0) break;
    }
    if (pl > 0) {
      // The output may not grow beyond the input's n bytes. The buffer is sized for that, so the
      // test must come before the copy.
      if (w + pl > n) {
        e = KX_UTOI_ERR_OUTPUT_FULL;
        break;
      }
      const bool space = chunk[0] == ' ';
      // A word starts at the first character after white space that is neither white space nor an
      // end byte. The entry stores the input offset i and the output offset w; the input length is
      // filled in afterwards, when the next word's start is known.
      if (o->words.enabled == 1 && afterSpace && !space && chunk[0] != kWordEnd &&
          !tts_kx_utf8_BelongsToSet(KX_CHARCLASS_SPACE, chunk, 0, pl))
        e = hlp_AddWord(o, WordAlignEntry{(TAMR_U16)i, 0, 0, (TAMR_U16)w, 0});
      tts_kx_cstdlib_memcpy(out + w, chunk, pl);
      w += pl;
      // Input that produced no output doesn't reach this line, so a dropped character between a
      // space and a letter does not hide the start of the word.
      afterSpace = space || ideo;
    }
    i += step;
  }
  tts_kx_heap_Free(o->rsrc->pHeap, in);
  in = nullptr;
  // Each word's input runs to the next one, less trailing white space.
  for (TAMR_U32 k = 0; e == 0 && k < o->words.count; ++k) {
    WordAlignEntry &x = o->words.entries[k];
    TAMR_U32 endIn = k + 1 < o->words.count ? o->words.entries[k + 1].origWordPos : n;
    // The text block has not been edited yet, so this view still shows the original input. For "ab
    // cd" the words start at 0 and 4; trimming takes the first end from 4 back to 2, a length of
    // 2.
    const char *src = r.text.T() + r.start;
    while (endIn > x.origWordPos) {
      const unsigned char b = (unsigned char)src[endIn - 1];
      if (b == 9 || b == 10 || b == 13 || b == 32) {
        --endIn;
      } else if (endIn >= x.origWordPos + 3u && hlp_IsIdeoSpace(src, endIn - 3, endIn)) {
        endIn -= 3;
      } else {
        break;
      }
    }
    x.origWordLen = (TAMR_U16)(endIn - x.origWordPos);
  }
  TAMR_U32 total = w;
  const char *bytes = out;
  if (e == 0 && wordMode == 1) {
    buf[0] = kWordBeg;
    buf[w + 1] = kWordEnd;
    bytes = buf;
    total = w + 2;
  }
  if (e == 0) e = hlp_SetScratch(scratch, bytes, total);
  tts_kx_heap_Free(o->rsrc->pHeap, buf);
  if (e == 0) e = tts_kx_bed_Goto(markerEditor, (TAMR_S32)r.index);
  if (e == 0) e = utoin_ReplaceCurrentRegion(textEditor, markerEditor, scratch, nullptr, nullptr);
  // UTOI_PHON_WZP text gets no word markers; the recorded entries are simply left behind.
  if (e != 0 || type == UTOI_PHON_WZP) {
    hlp_TrimWords(o);
    return e;
  }
  // The replacement changed the marker block, so the region and the sync are read afresh.
  e = utoi_loc_Block(markerEditor, &r.marks);
  if (e != 0) return e;
  const TAMR_U32 regionIndex = r.index;
  const IntMarkerT N = r.marks.M()[regionIndex];
  const IntMarkerT sync = r.marks.M()[0];
  // Two or more dictionary references inside the region mean its words were marked when the run
  // was collapsed. Adding markers here would mark them twice.
  if (type == UTOI_PHON_PYT) {
    TAMR_U32 refs = 0;
    for (TAMR_U32 k = 1; k < r.marks.Len(); ++k) {
      const IntMarkerT &m = r.marks.M()[k];
      refs += m.type == MARKER_UDCTREF && m.curPos >= N.curPos && m.curPos < N.curPos + N.curLen;
    }
    if (refs >= 2) {
      hlp_TrimWords(o);
      return 0;
    }
  }
  TAMR_U32 cursor = regionIndex, from = regionIndex + 1, shift = 0;
  for (TAMR_U32 k = 0; e == 0 && k < o->words.count; ++k) {
    const WordAlignEntry &x = o->words.entries[k];
    if (x.bDeleted == 1) continue;
    // A word's output reaches to the start of the next entry that isn't deleted, or to the end of
    // the output.
    TAMR_U32 next = w;  // the output end
    for (TAMR_U32 q = k + 1; q < o->words.count; ++q)
      if (o->words.entries[q].bDeleted != 1) {
        next = o->words.entries[q].newPos;
        break;
      }
    const TAMR_U32 refStart = N.refPos + x.origWordPos + shift;
    TAMR_U32 inside = 0;
    for (TAMR_U32 p = 0; N.offsets != nullptr && p < N.offsetCount; ++p) {
      // Here the pairs are still relative to the sync, so its reference position is added before
      // comparing.
      const TAMR_U32 off = sync.refPos + N.offsets[2 * p], len = N.offsets[2 * p + 1];
      if (off == refStart)
        shift = len;
      else if (off > refStart && off < refStart + x.origWordLen)
        inside += len;
    }
    const TAMR_U32 refPos = N.refPos + x.origWordPos + shift;
    // Blanks removed from inside the word count towards its reference length, so an input length
    // of 5 with one blank of length 1 inside gives 6. The same amount then pushes the following
    // words further along the reference.
    const IntMarkerT word = hlp_Marker(MARKER_INT_WORD, refPos, x.origWordLen + inside, N.curPos + x.newPos,
                                       utoi_loc_Sub(next, x.newPos), 0);
    shift += inside;
    TAMR_U32 put = 0;
    e = utoi_loc_Inject(markerEditor, from, word, &cursor, &put);
    from = put + 1;
  }
  hlp_TrimWords(o);
  if (e == 0) e = tts_kx_bed_Goto(markerEditor, (TAMR_S32)cursor);
  return e;
}

}  // namespace

TAMR_ERROR utoin_TranscodeText(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch) {
  return hlp_Transcode(o, textEditor, markerEditor, scratch, 0);
}

TAMR_ERROR utoin_TranscodeWord(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch) {
  return hlp_Transcode(o, textEditor, markerEditor, scratch, 1);
}

// ---- User-dictionary lookups ----

namespace {

// Owns the two lookup buffers and frees them when it goes out of scope, which covers the many
// early returns of the lookup functions.
struct LookupBuffers {
  UtoiLookup lookup{};
  RsrcRecord *rsrc = nullptr;
  ~LookupBuffers() {
    if (rsrc == nullptr) return;
    tts_kx_heap_Free(rsrc->pHeap, lookup.word);
    tts_kx_heap_Free(rsrc->pHeap, lookup.result);
  }
};

TAMR_ERROR hlp_LookupBuffers(utoin *o, LookupBuffers *b) {
  // Set before the allocations, so that the destructor frees the one buffer that succeeded if the
  // other fails.
  b->rsrc = o->rsrc;
  // Room for one terminated result per output transcription, at least one, plus a closing byte.
  const size_t resultSize = ((size_t)o->maxDictRetLen + 1) * (o->numOutputTranscriptions > 0 ? o->numOutputTranscriptions : 1) + 1;
  b->lookup.word = static_cast<char *>(tts_kx_heap_Calloc(o->rsrc->pHeap, (size_t)o->maxLookupLen + 1, 1));
  b->lookup.result = static_cast<char *>(tts_kx_heap_Calloc(o->rsrc->pHeap, resultSize, 1));
  if (b->lookup.word != nullptr && b->lookup.result != nullptr) return 0;
  tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_NO_MEMORY, nullptr);
  return kErrMem;
}

bool hlp_IsJpj(const char *lang) { return lang != nullptr && tts_kx_WZ_stricmp(lang, "jpj") == 0; }

void hlp_Trace(utoin *o, const char *format, const char *text) {
  if (o->traceFlag) tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoPPUtoi, 5, 0, format, text);
}
void hlp_Trace2(utoin *o, const char *format, TAMR_U32 a, TAMR_U32 b) {
  if (o->traceFlag) tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoPPUtoi, 5, 0, format, (int)a, (int)b);
}

// A multiword marked inside [from, end) of the text (current positions):
// *begin and *stop, false when there is none.
bool hlp_MultiwordInLatinRegion(const UtoiBlock &marks, TAMR_U32 from, TAMR_U32 end, TAMR_U32 *begin,
                                TAMR_U32 *stop) {
  // A multiword opens with a marker of value 1 and closes with one of value 0. Just the first
  // closing marker after an opening one is considered; if it lies at the opening position or
  // beyond end, the search goes on with the next opening marker.
  const IntMarkerT *m = marks.M();
  for (TAMR_U32 k = 1; k < marks.Len(); ++k) {
    if (m[k].type != MARKER_MULTIWORD || m[k].arg.number != 1 || m[k].curPos < from || m[k].curPos >= end)
      continue;
    for (TAMR_U32 j = k + 1; j < marks.Len(); ++j) {
      if (m[j].type != MARKER_MULTIWORD || m[j].arg.number != 0) continue;
      if (m[j].curPos >= m[k].curPos && m[j].curPos <= end && m[j].curPos > m[k].curPos) {
        *begin = m[k].curPos;
        *stop = m[j].curPos;
        return true;
      }
      break;
    }
  }
  return false;
}

// Looks up the words of the current region in [p, e) (text offsets) and
// replaces the entries found; *e follows the replacements. Failures end
// the lookup of the range and are not reported.
void hlp_LookUpSubWords(utoin *o, bed *textEditor, bed *markerEditor, datac *container, LookupBuffers *lb,
                        TAMR_U32 p, TAMR_U32 *e, TAMR_U32 type, bool *replaced) {
  Region r{};
  if (hlp_Region(textEditor, markerEditor, &r) != 0) return;
  const TAMR_U32 sync = r.marks.M()[0].curPos;
  const bool latin = type == UTOI_ORTH_LATIN;
  TAMR_U32 mwBegin = 0, mwEnd = 0;
  const TAMR_U32 regionStart = r.start, regionEnd = r.start + r.marks.M()[r.index].curLen;
  bool mw = false;
  if (latin) {
    mw = hlp_MultiwordInLatinRegion(r.marks, sync + p, sync + *e, &mwBegin, &mwEnd);
    if (mw) {
      // The helper returns marker positions; taking off the sync position turns them into text
      // offsets like pos and *e.
      mwBegin -= sync;
      mwEnd -= sync;
      if (o->traceFlag)
        tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoPPUtoi, 5, 0,
                           "[UTOIN] (multiword found for latin region %d and %d)", (int)regionStart,
                           (int)regionEnd);
    } else {
      hlp_Trace2(o, "[UTOIN] (no multiword found for latin region %d and %d)", regionStart, regionEnd);
    }
  }
  TAMR_U32 pos = p;
  while (pos < *e) {
    // A replacement in the previous round may have moved both blocks, so the views are read again
    // each time.
    if (utoi_loc_Block(textEditor, &r.text) != 0 || utoi_loc_Block(markerEditor, &r.marks) != 0) return;
    const char *t = r.text.T();
    const TAMR_U32 textLen = r.text.Len();
    if (*e > textLen) *e = textLen;
    TAMR_U32 stop = *e;
    bool isMw = false;
    if (latin) {
      // A marked multiword is looked up as one unit, blanks included. Elsewhere in Latin text the
      // unit is the stretch up to the next blank, cut short if a multiword begins inside it.
      if (mw && pos == mwBegin) {
        stop = mwEnd;
        isMw = true;
      } else {
        if (tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK_OR_BOM, t, pos, *e)) {
          pos += hlp_Step(t, pos, *e);
          continue;
        }
        stop = pos;
        while (stop < *e && !tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK_OR_BOM, t, stop, *e))
          stop += hlp_Step(t, stop, *e);
        if (mw && mwBegin > pos && mwBegin < stop) stop = mwBegin;
      }
    } else if (mw && mwBegin > pos && mwBegin < stop) {
      stop = mwBegin;
    }
    if (stop > *e) stop = *e;
    TAMR_U32 len = stop - pos;
    // A piece longer than the lookup buffer is shortened at a character boundary. With a limit of
    // 10 bytes and three-byte characters, 9 bytes remain.
    if (len > o->maxLookupLen) {
      // Cut back to whole characters.
      TAMR_U32 cut = 0;
      while (cut < len) {
        const TAMR_U32 s = hlp_Step(t, pos + cut, stop);
        if (cut + s > o->maxLookupLen) break;
        cut += s;
      }
      len = cut;
    }
    bool found = false;
    const char *language = nullptr;
    while (len > 0) {
      tts_kx_cstdlib_memcpy(lb->lookup.word, t + pos, len);
      lb->lookup.word[len] = 0;
      lb->lookup.wordLen = (TAMR_U16)len;
      hlp_Trace(o, "[UTOIN] (lookup User Dict for \"%s\")", lb->lookup.word);
      if (tts_kx_utoin_LookUpUdctWord(o->udwl, o->hUdwl, &lb->lookup, latin ? 1 : 0, o->maxLookupLen,
                                      o->maxDictRetLen, &language) != 0)
        return;
      TAMR_U32 rt = lb->lookup.resultType;
      // A result reported as native whose first byte is at most 126 is treated as Latin. The
      // corrected type is stored back so that the replacement uses it too.
      if (rt == UTOI_ORTH_NATIVE && lb->lookup.resultLen > 0 && (unsigned char)lb->lookup.result[0] <= 126)
        rt = UTOI_ORTH_LATIN;
      lb->lookup.resultType = rt;
      // Other result types count as not found. UTOI_PHON_PYT results are refused when the language
      // code is "jpj".
      found = rt == UTOI_ORTH_NATIVE || rt == UTOI_ORTH_LATIN || rt == UTOI_PHON_WZP ||
              (rt == UTOI_PHON_PYT && !hlp_IsJpj(o->langcode));
      // Latin words and multiwords get a single try. Other text is matched longest first, so a
      // long entry wins over a shorter one that begins at the same place.
      if (found || latin || isMw) break;
      // Longest match: one character less.
      TAMR_U32 back = len - 1;
      while (back > 0 && ((unsigned char)t[pos + back] & 0xC0) == 0x80) --back;
      if (back == 0) break;
      len = back;
    }
    if (!found) {
      if (latin) {
        hlp_Trace(o, "%s", "[UTOIN] (no (valid) User Dict entry found)");
        pos = stop;
        if (pos < *e) pos += hlp_Step(t, pos, *e);
      } else {
        pos += hlp_Step(t, pos, *e);
      }
      continue;
    }
    hlp_Trace(o, "[UTOIN] (found User Dict entry \"%s\")", lb->lookup.result);
    const TAMR_U32 r0 = lb->lookup.resultLen;
    if (tts_kx_utoin_ReplaceWord(textEditor, markerEditor, (TAMR_U16)pos, &lb->lookup, 1, container,
                                 language != nullptr ? language : o->langcode) != 0)
      return;
    *replaced = true;
    *e = utoi_loc_Shift(*e, (TAMR_S32)r0 - (TAMR_S32)len);
    pos += r0;
    if (isMw) {
      if (utoi_loc_Block(markerEditor, &r.marks) != 0) return;
      mw = hlp_MultiwordInLatinRegion(r.marks, sync + pos, sync + *e, &mwBegin, &mwEnd);
      if (mw) {
        mwBegin -= sync;
        mwEnd -= sync;
      } else {
        hlp_Trace2(o, "[UTOIN] (no further multiwords found in latin region %d and %d)", regionStart, regionEnd);
      }
    }
  }
}

}  // namespace

// Looks up the whole region as one word and replaces it on a match. A region longer than the
// lookup limit, or one without an entry, is left unchanged and reported as success.
TAMR_ERROR utoin_LookUpWord(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch, datac *container) {
  if (o == nullptr || container == nullptr) return kErrArg;
  Region r{};
  TAMR_ERROR e = hlp_Region(textEditor, markerEditor, &r);
  if (e != 0) return e;
  const IntMarkerT R = r.marks.M()[r.index];
  if (R.curLen > o->maxLookupLen) return 0;
  LookupBuffers lb;
  e = hlp_LookupBuffers(o, &lb);
  if (e != 0) return e;
  // No terminator is written, because the buffer was allocated zeroed with one byte to spare.
  tts_kx_cstdlib_memcpy(lb.lookup.word, r.text.T() + r.start, R.curLen);
  lb.lookup.wordLen = (TAMR_U16)R.curLen;
  const char *language = nullptr;
  e = tts_kx_utoin_LookUpUdctWord(o->udwl, o->hUdwl, &lb.lookup, 1, o->maxLookupLen, o->maxDictRetLen,
                                  &language);
  if (e != 0 || lb.lookup.resultType == 0) return e;
  // The region takes on the phonetic type of the result before the text is swapped, so later
  // passes treat the new content as phonetic.
  if (lb.lookup.resultType == UTOI_PHON_PYT || lb.lookup.resultType == UTOI_PHON_WZP)
    r.marks.M()[r.index].arg.number = lb.lookup.resultType;
  e = hlp_SetScratch(scratch, lb.lookup.result, lb.lookup.resultLen);
  if (e == 0) e = tts_kx_bed_Goto(markerEditor, (TAMR_S32)r.index);
  return e != 0 ? e : utoin_ReplaceCurrentRegion(textEditor, markerEditor, scratch, container, language);
}

TAMR_ERROR utoin_LookUpWordsInNativeRegion(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch,
                                           datac *container) {
  (void)scratch;
  if (o == nullptr || container == nullptr) return kErrArg;
  Region r{};
  TAMR_ERROR e = hlp_Region(textEditor, markerEditor, &r);
  if (e != 0) return e;
  LookupBuffers lb;
  e = hlp_LookupBuffers(o, &lb);
  if (e != 0) return 0;  // not reported: the region stays as it is
  const IntMarkerT R = r.marks.M()[r.index];
  const TAMR_U32 type = utoi_loc_Type(R);
  const TAMR_U32 sync = r.marks.M()[0].curPos;
  const TAMR_U32 syncRef = r.marks.M()[0].refPos;
  TAMR_U32 end = r.start + R.curLen;
  bool replaced = false;
  // Without wide-space lookup or recorded blanks, the region is searched in one go. Failures
  // inside the search are not passed on.
  if (o->wideSpaceLookup != 1 || R.offsets == nullptr || R.offsetCount == 0) {
    hlp_LookUpSubWords(o, textEditor, markerEditor, container, &lb, r.start, &end, type, &replaced);
    return 0;
  }
  // Segments between the removed blanks, each looked up on its own; after
  // a segment with a replacement the blank is put back.
  TAMR_U32 pairs[2 * 16];
  // The pairs are copied because replacements may change the region's own list. Blanks after the
  // sixteenth do not split the text; the last segment simply runs to the end of the region.
  const TAMR_U32 count = R.offsetCount < 16 ? R.offsetCount : 16;
  tts_kx_cstdlib_memcpy(pairs, R.offsets, (size_t)count * 2 * sizeof(TAMR_U32));
  TAMR_U32 segStart = r.start, removedBefore = 0, added = 0;
  for (TAMR_U32 k = 0; k <= count; ++k) {
    TAMR_U32 segEnd = end;
    TAMR_U32 blankRef = 0;
    if (k < count) {
      blankRef = syncRef + pairs[2 * k];
      // Turns the blank's reference position into a place in the text, where the earlier blanks
      // are missing. For "ab cd ef" stored as "abcdef" the pairs lie at 2 and 5, so the first
      // segment ends at 2 and the second at 5 - 1 = 4.
      const TAMR_U32 rel = utoi_loc_Sub(blankRef, R.refPos);
      segEnd = r.start + added + utoi_loc_Sub(rel, removedBefore);
      // Added after its use above, since a blank's own length affects just the segments behind it.
      removedBefore += pairs[2 * k + 1];
      if (segEnd > end) segEnd = end;
      if (segEnd <= segStart && k == 0) continue;  // no leading segment
    }
    TAMR_U32 stop = segEnd;
    bool segReplaced = false;
    hlp_LookUpSubWords(o, textEditor, markerEditor, container, &lb, segStart, &stop, type, &segReplaced);
    end = utoi_loc_Shift(end, (TAMR_S32)stop - (TAMR_S32)segEnd);
    if (k < count && segReplaced) {
      // The space goes back before the rest of the region.
      UtoiBlock marks{};
      if (utoi_loc_Block(markerEditor, &marks) != 0 || tts_kx_bed_Goto(textEditor, (TAMR_S32)stop) != 0 ||
          tts_kx_bed_Insert(textEditor, " ", 1) != 0)
        return 0;
      IntMarkerT *m = marks.M();
      // The text grew by one byte, so the sync marker must cover it. Markers at or behind the new
      // space move by one, and a region that spans it gets longer.
      m[0].curLen += 1;
      for (TAMR_U32 j = 1; j < marks.Len(); ++j) {
        if (m[j].curPos >= sync + stop)
          m[j].curPos += 1;
        else if (utoi_loc_IsRegion(m[j]) && m[j].curPos + m[j].curLen > sync + stop)
          m[j].curLen += 1;
      }
      // The reference length is 0 because utoin_RemoveBlankRegions already gave the blank's range
      // to the region. As an external marker it would be kept as a reference, not deleted, by
      // hlp_Retire.
      IntMarkerT blank = utoi_loc_Region(UTOI_BLANK, blankRef, 0, sync + stop, 1);
      blank.internal = 0;
      TAMR_U16 cur = 0;
      if (tts_kx_bed_GetiElem(markerEditor, &cur) != 0) return 0;
      TAMR_U32 cursor = cur;
      if (utoi_loc_Inject(markerEditor, 1, blank, &cursor, nullptr) != 0) return 0;
      // Steps over the new space, so the next segment starts behind it.
      ++stop;
      ++end;
      ++added;
    }
    replaced = replaced || segReplaced;
    segStart = stop;
  }
  return 0;
}
