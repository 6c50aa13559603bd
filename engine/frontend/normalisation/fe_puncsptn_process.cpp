// The sentence pass of the punctuation and spacing component: region
// rewriting over the grammar's two layers, region boundaries, marker
// snapping and the normalisation of blanks, with every token and marker
// position moved to the new text.
#include "frontend/normalisation/fe_puncsptn.h"

#include "frontend/normalisation/langtags.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/utf8.h"

namespace {

// Base name of the grammar module; Grammar appends '_' and the domain for domains other than
// "normal".
constexpr char kModule[] = "disambiguate_punctuation";
// Longest module name and longest domain in bytes; the buffers have one more for the NUL.
constexpr TAMR_U32 kModuleLimit = 127;
constexpr char kOpen[] = "\xE2\x96\xB2";   // ▲ opens a case-gender section of a normalised form
constexpr char kClose[] = "\xE2\x96\xBC";  // ▼ closes it
// Both signs take three bytes in UTF-8, so one length serves for finding and for skipping them.
constexpr TAMR_U32 kBracket = 3;
constexpr TAMR_U32 kPadBlock = 128;
// Together with kPadBlock this allows 255 * 128 = 32640 pads in one region.
constexpr TAMR_U32 kMaxPadBlocks = 255;
constexpr TAMR_U32 kSpare = 101;  // bytes the sentence buffer keeps beyond its text
// With its NUL the longest text has 65535 bytes, the most that the 16-bit count in Run's final
// write can hold.
constexpr TAMR_U32 kMaxText = 0xFFFE;

bool hlp_Blank(char c) { return c == ' ' || c == '_'; }

bool hlp_Contains(const char *s, const char *part) { return tts_kx_cstdlib_strstr(s, part) != nullptr; }
bool hlp_Eq(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a, b) == 0; }

// Finds `needle` (n bytes) in text[from, length).
TAMR_S32 hlp_Find(const char *text, TAMR_U32 length, TAMR_U32 from, const char *needle, TAMR_U32 n) {
  // Testing i + n against the length keeps the comparison inside the text; a start too close to
  // the end simply gives -1.
  for (TAMR_U32 i = from; i + n <= length; ++i)
    if (tts_kx_cstdlib_memcmp(text + i, needle, n) == 0) return (TAMR_S32)i;
  return -1;
}

// Characters of text[0, bytes), reading no further than `bytes`.
TAMR_U32 hlp_Chars(const char *text, TAMR_U32 bytes) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
  // letter counts once.
  TAMR_U32 n = 0;
  for (TAMR_U32 i = 0; i < bytes; ++i)
    if (((uint8_t)text[i] & 0xC0) != 0x80) ++n;
  return n;
}

// Byte length of the first n characters of text[0, length).
TAMR_U32 hlp_Bytes(const char *text, TAMR_U32 length, TAMR_U32 n) {
  // For a one-byte, a two-byte and a one-byte character, n = 2 gives 3. When the text has fewer
  // than n characters, the result is its whole length.
  TAMR_U32 i = 0;
  while (i < length && n > 0) {
    ++i;
    while (i < length && ((uint8_t)text[i] & 0xC0) == 0x80) ++i;
    --n;
  }
  return i;
}

struct TokenInfo {
  TAMR_U32 type;
  TAMR_U16 from, to;
};

// One pass over one sentence. Run loads text and markers, then settles overlapping regions,
// rewrites each region, adjusts region ends, snaps positions and removes blanks. Until a region is
// rewritten, its tokens and markers hold offsets as read, and c_->shift converts them to offsets
// in text_. The object lends its buffers, so they keep their capacity from one sentence to the
// next.
class Pass {
 public:
  Pass(FePuncsptn *c, KX_HSAFE db) : c_(c), ld_(c->ld), db_(db), heap_(c->rsrc->pHeap) {}
  TAMR_ERROR Run();

  // Exposed pieces of a sentence, for the steps.
 private:
  TAMR_ERROR NoMemory() {
    tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoStatpunc, KX_PUNCSPTN_MSG_NO_MEMORY, nullptr);
    return KX_PUNCSPTN_ERR_NO_MEMORY;
  }
  // The mismatches share one error code; only the logged message tells them apart.
  TAMR_ERROR Fail(TAMR_U32 message) {
    tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoStatpunc, message, nullptr);
    return KX_PUNCSPTN_ERR_FAILED;
  }
  void Trace(const char *format, const char *a, const char *b = nullptr) {
    tts_kx_log_OutText(c_->rsrc->pLog, &tts_kx_modInfoStatpunc, 5, 0, format, a, b);
  }

  TAMR_ERROR Info(TAMR_U16 r, TokenInfo *t);
  TAMR_ERROR WriteU16(TAMR_U16 r, uint8_t field, TAMR_U16 v) {
    TAMR_U16 n = 0;
    return ld_->LD_writeField(db_, r, field, 1, &v, &n);
  }
  TAMR_ERROR Str(TAMR_U16 r, uint8_t field, const char **s, TAMR_U32 *n);
  TAMR_ERROR Next(TAMR_U16 r, TAMR_U16 *next) { return ld_->LD_nextInSent(db_, r, next); }
  // Record 0 means "none", and the token walks in this class use it as their end.
  TAMR_ERROR FirstToken(TAMR_U16 *r) {
    *r = 0;
    return ld_->LD_enquireChild(db_, LD_TOKEN_REC, sentence_, r);
  }

  // Text buffers.
  bool Append(PuncsptnBuffer *b, const char *bytes, TAMR_U32 n);
  bool Fill(PuncsptnBuffer *b, char ch, TAMR_U32 n);

  // Offset of a marker within the sentence. The cast makes a marker that lies before the base come
  // out negative instead of huge.
  TAMR_S32 Rel(TAMR_U32 i) const { return (TAMR_S32)(markers_[i].curPos - base_); }
  void MoveMarkersThrough(TAMR_U32 limit, bool inclusive, TAMR_U32 stretchStart, TAMR_U32 l1From, TAMR_U32 l1To,
                          TAMR_U32 oFrom, TAMR_U32 oTo, TAMR_U32 omFrom, TAMR_U32 omTo, TAMR_S32 offset);

  TAMR_ERROR Overlaps();
  TAMR_ERROR Regions();
  TAMR_ERROR Region(TAMR_U16 region, TAMR_U16 start, TAMR_U16 end, const char *domain, bool *visited);
  TAMR_ERROR Layers(TAMR_U16 start, TAMR_U16 end, const char *domain, TAMR_S32 *delta, TAMR_U32 *xs, TAMR_U32 *ys,
                    bool *visited, TAMR_U16 region);
  TAMR_ERROR Grammar(const char *domain, TAMR_U32 xs, TAMR_U32 ys);
  TAMR_ERROR WriteBack(TAMR_U16 start, TAMR_U16 end, const char *domain, TAMR_S32 delta, TAMR_U32 remembered);
  TAMR_ERROR Sections(TAMR_U16 token, TAMR_U32 newStart, char *norm, TAMR_U32 *normLength, TAMR_U16 *mrk,
                      TAMR_U32 mrkCount);
  TAMR_ERROR Boundaries();
  TAMR_ERROR Snap();
  TAMR_ERROR Spaces(TAMR_U32 *removed);
  void Nudge();

  FePuncsptn *c_;
  const iLingDB *ld_;
  KX_HSAFE db_;
  KxHeap *heap_;
  TAMR_U16 sentence_ = 0;
  MarkerT *markers_ = nullptr;
  TAMR_U32 markerCount_ = 0;
  TAMR_U32 base_ = 0;
  TAMR_U32 markerIndex_ = 0;
  TAMR_U16 scan_ = 0;        // the first token no region has consumed yet
  TAMR_U16 regionScan_ = 0;  // where the current region's tokens start
  // Bound through c_, so it must stay declared after c_: members are initialised in declaration
  // order.
  PuncsptnBuffer &text_ = c_->sentence;
};

TAMR_ERROR Pass::Info(TAMR_U16 r, TokenInfo *t) {
  *t = TokenInfo{};
  TAMR_U16 n = 0;
  TAMR_ERROR e = ld_->LD_readField(db_, r, LD_T_TYPE, 1, &t->type, &n);
  if (e == 0) e = ld_->LD_readField(db_, r, LD_T_FROMPOS, 1, &t->from, &n);
  if (e == 0) e = ld_->LD_readField(db_, r, LD_T_TOPOS, 1, &t->to, &n);
  return e;
}

// An unset field gives "" and length 0 without an error. Otherwise the result points straight at
// the record's data, so callers that create records while using it copy it first.
TAMR_ERROR Pass::Str(TAMR_U16 r, uint8_t field, const char **s, TAMR_U32 *n) {
  *s = "";
  *n = 0;
  TAMR_U16 set = 0, count = 0;
  TAMR_ERROR e = ld_->LD_enquireField(db_, r, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  if ((e = ld_->LD_readDirectField(db_, r, field, &data, &count)) != 0 || data == nullptr) return e;
  const char *p = static_cast<const char *>(data);
  // The stored count may include the NUL, so the length ends at whichever comes first.
  TAMR_U32 k = 0;
  while (k < count && p[k] != 0) ++k;
  *s = p;
  *n = k;
  return 0;
}

// The buffer grows with kPadBlock bytes to spare, so that a run of short appends does not
// reallocate each time. The NUL is not part of the length.
bool Pass::Append(PuncsptnBuffer *b, const char *bytes, TAMR_U32 n) {
  if (b->length + n + 1 > b->capacity && !tts_kx_puncsptn_Reserve(heap_, b, b->length + n + 1 + kPadBlock))
    return false;
  if (n > 0) tts_kx_cstdlib_memcpy(b->data + b->length, bytes, n);
  b->length += n;
  b->data[b->length] = 0;
  return true;
}

bool Pass::Fill(PuncsptnBuffer *b, char ch, TAMR_U32 n) {
  if (b->length + n + 1 > b->capacity && !tts_kx_puncsptn_Reserve(heap_, b, b->length + n + 1 + kPadBlock))
    return false;
  tts_kx_cstdlib_memset(b->data + b->length, ch, n);
  b->length += n;
  b->data[b->length] = 0;
  return true;
}

// ---- Overlaps ----

TAMR_ERROR Pass::Overlaps() {
  // Remembers the span of the last normalised token visited and the last region that did not start
  // inside such a span. A region is compared only with the normalised token before it in the walk.
  TAMR_U16 spanFrom = 0, spanTo = 0, open = 0, r = 0;
  TAMR_ERROR e = FirstToken(&r);
  while (e == 0 && r != 0) {
    TAMR_U16 next = 0;
    TokenInfo t{};
    // The next token is fetched before r can be deleted.
    if ((e = Info(r, &t)) != 0 || (e = Next(r, &next)) != 0) return e;
    if (t.type == TOKEN_DCT || t.type == TOKEN_INT_TN) {
      spanFrom = t.from;
      spanTo = t.to;
    } else if (t.type == TOKEN_USER_TN) {
      // A region that starts with the token, before it or after its end does not cut it. One that
      // starts strictly inside does.
      if (t.from <= spanFrom || t.from >= spanTo) {
        open = r;
      } else {
        // The earlier region takes the whole token and the later one starts behind it. With a
        // token at 5..12, regions 0..8 and 8..20 become 0..12 and 12..20. A later region that ends
        // within the token has nothing left and is deleted.
        if (open != 0 && (e = WriteU16(open, LD_T_TOPOS, spanTo)) != 0) return e;
        if (t.to <= spanTo)
          e = ld_->LD_deleteRec(db_, r);
        else
          e = WriteU16(r, LD_T_FROMPOS, spanTo);
      }
    }
    r = next;
  }
  return e;
}

// ---- Regions ----

TAMR_ERROR Pass::Regions() {
  TAMR_U16 r = 0;
  TAMR_ERROR e = FirstToken(&r);
  // Each region starts its token scan where the previous one stopped, so a token belongs to at
  // most one region.
  scan_ = r;
  while (e == 0 && r != 0) {
    TokenInfo t{};
    if ((e = Info(r, &t)) != 0) return e;
    // Regions that end before they start are passed over, because Layers computes E - S as an
    // unsigned size.
    if (t.type != TOKEN_USER_TN || t.to < t.from) {
      e = Next(r, &r);
      continue;
    }
    const char *tag = nullptr;
    TAMR_U32 tagLength = 0;
    if ((e = Str(r, LD_T_TNTAG, &tag, &tagLength)) != 0) return e;
    // The domain is copied: the grammar run may create records.
    char domain[kModuleLimit + 1];
    // Longer tags are cut to 127 bytes to fit the copy.
    if (tagLength > kModuleLimit) tagLength = kModuleLimit;
    tts_kx_cstdlib_memcpy(domain, tag, tagLength);
    domain[tagLength] = 0;
    bool visited = false;
    if ((e = Region(r, t.from, t.to, domain, &visited)) != 0) return e;
    // The walk goes on after the tokens the region consumed; a region token
    // its own scan did not reach goes on with the token after it.
    if (visited)
      r = scan_;
    else
      e = Next(r, &r);
  }
  return e;
}

// Builds the grammar input for one region. L1 is the text; L2 has one character for each character
// of L1: blanks outside tokens, and "X", tag, "Y", tag over a token. Also computes how many bytes
// the region grows when the forms replace the tokens.
TAMR_ERROR Pass::Layers(TAMR_U16 S, TAMR_U16 E, const char *domain, TAMR_S32 *delta, TAMR_U32 *xs, TAMR_U32 *ys,
                        bool *visited, TAMR_U16 region) {
  PuncsptnBuffer &l1 = c_->l1, &l2 = c_->l2;
  const TAMR_U32 span = (TAMR_U32)(E - S);
  if (!tts_kx_puncsptn_Reserve(heap_, &l1, span + kPadBlock + 1) ||
      !tts_kx_puncsptn_Reserve(heap_, &l2, span + kPadBlock + 1) ||
      !tts_kx_puncsptn_Reserve(heap_, &c_->marker, span + kPadBlock + 1))
    return NoMemory();
  // The buffers still hold the previous region, so the lengths are reset while the memory is kept.
  l1.length = l2.length = 0;
  l1.data[0] = l2.data[0] = 0;
  *delta = 0;
  TAMR_U32 padBlocks = 1, pads = 0;
  // Offset as read up to which the text is already in the layers.
  TAMR_U32 copy = S;
  const TAMR_S32 shift = c_->shift;
  const char *buf = text_.data;
  const TAMR_U32 length = text_.length;
  // Sentence-buffer offset of an offset as read, kept inside the text.
  auto at = [&](TAMR_U32 o) -> TAMR_U32 {
    const TAMR_S32 p = (TAMR_S32)o + shift;
    return p < 0 ? 0 : (TAMR_U32)p > length ? length : (TAMR_U32)p;
  };
  TAMR_U16 r = scan_;
  TAMR_ERROR e = 0;
  while (r != 0) {
    TokenInfo t{};
    if ((e = Info(r, &t)) != 0) return e;
    // Tokens at or after the region's end are left for the next region. An empty region stops here
    // before it reaches its own token, so visited stays false.
    if (t.from >= E) break;
    if (r == region) *visited = true;
    // Takes normalised tokens that lie wholly in the region and do not overlap the one before.
    // WriteBack repeats this test with prevEnd in place of copy; the two must agree, or its walk
    // pairs tokens with the wrong "X".
    if ((t.type == TOKEN_DCT || t.type == TOKEN_INT_TN) && t.from >= copy && t.to >= t.from && t.to <= E) {
      const char *norm = nullptr, *tag = nullptr;
      TAMR_U32 normLength = 0, tagLength = 0;
      if ((e = Str(r, LD_T_NORM, &norm, &normLength)) != 0) return e;
      if (t.type == TOKEN_DCT) {
        // Dictionary tokens share this fixed tag; the others bring their own. The first and last
        // byte of a tag are dropped below, which leaves "DT" here.
        tag = "_DT_";
        tagLength = 4;
      } else if ((e = Str(r, LD_T_TNTAG, &tag, &tagLength)) != 0) {
        return e;
      }
      // Growth of the text, the case-gender sections left out.
      TAMR_U32 kept = normLength;
      for (TAMR_S32 o = hlp_Find(norm, normLength, 0, kOpen, kBracket); o >= 0;
           o = hlp_Find(norm, normLength, (TAMR_U32)o, kOpen, kBracket)) {
        const TAMR_S32 cl = hlp_Find(norm, normLength, (TAMR_U32)o + kBracket, kClose, kBracket);
        if (cl < 0) return Fail(KX_PUNCSPTN_MSG_OPEN_SECTION);
        // Sections later strips the same parts from the form, so they must not count as growth. A
        // form of ten bytes made of a section with one letter and the word "der" counts as 3.
        kept -= (TAMR_U32)(cl + kBracket - o);
        o = cl + kBracket;
      }
      *delta += (TAMR_S32)kept - (TAMR_S32)(t.to - t.from);
      // L2 is filled by characters and not by bytes, which keeps it aligned when the text is not
      // ASCII.
      const TAMR_U32 gapChars = hlp_Chars(buf + at(copy), at(t.from) - at(copy));
      if (!Append(&l1, buf + at(copy), at(t.to) - at(copy)) || !Fill(&l2, ' ', gapChars)) return NoMemory();
      const TAMR_U32 chars = hlp_Chars(buf + at(t.from), at(t.to) - at(t.from));
      const char *inner = tagLength >= 2 ? tag + 1 : "";
      const TAMR_U32 innerLength = tagLength >= 2 ? tagLength - 2 : 0;
      // "X", tag, "Y", tag: with "DT" that is "XDTYDT", six characters.
      const TAMR_U32 needed = 2 + 2 * innerLength;
      // A token shorter than its tags is padded in L1, so "Dr." becomes "Dr.~~~" over "XDTYDT". A
      // longer one is padded in L2 instead: eight characters give "XDT~~YDT".
      if (chars < needed) {
        for (TAMR_U32 k = chars; k < needed; ++k) {
          if (pads == padBlocks * kPadBlock) {
            // The block count has 16 bits and stops at its limit before
            // anything grows: the pads never pass the layers.
            if (padBlocks == kMaxPadBlocks) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
            // All three buffers grow together, because the marker layer has to cover the same
            // characters.
            ++padBlocks;
            const TAMR_U32 size = padBlocks * kPadBlock + 1 + span;
            if (!tts_kx_puncsptn_Reserve(heap_, &l1, size) || !tts_kx_puncsptn_Reserve(heap_, &l2, size) ||
                !tts_kx_puncsptn_Reserve(heap_, &c_->marker, size))
              return NoMemory();
          }
          if (!Fill(&l1, '~', 1)) return NoMemory();
          ++pads;
        }
        if (!Append(&l2, "X", 1) || !Append(&l2, inner, innerLength)) return NoMemory();
      } else if (!Append(&l2, "X", 1) || !Append(&l2, inner, innerLength) || !Fill(&l2, '~', chars - needed)) {
        return NoMemory();
      }
      if (!Append(&l2, "Y", 1) || !Append(&l2, inner, innerLength)) return NoMemory();
      copy = t.to;
    }
    if ((e = Next(r, &r)) != 0) return e;
  }
  scan_ = r;
  const TAMR_U32 restFrom = at(copy), restTo = at(E);
  if (restTo > restFrom) {
    if (!Append(&l1, buf + restFrom, restTo - restFrom) || !Fill(&l2, ' ', hlp_Chars(buf + restFrom, restTo - restFrom)))
      return NoMemory();
  }
  // Spelling regions lose their trailing blanks, and L2 is cut to the same number of characters.
  // Grammar adds one blank back, so "a b" with two blanks behind it changes by -2 here and by +1
  // in WriteBack, ending one byte shorter.
  if (hlp_Contains(domain, "spell")) {
    while (l1.length > 0 && l1.data[l1.length - 1] == ' ') {
      l1.data[--l1.length] = 0;
      const TAMR_U32 keep = hlp_Bytes(l2.data, l2.length, hlp_Chars(l1.data, l1.length));
      l2.length = keep;
      l2.data[keep] = 0;
      --*delta;
    }
  }
  if (pads > padBlocks * kPadBlock) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
  const TAMR_U32 chars = hlp_Chars(l1.data, l1.length);
  if (!tts_kx_puncsptn_Reserve(heap_, &c_->marker, chars + 1)) return NoMemory();
  // Each input character starts with a count of 1, which stands for itself.
  tts_kx_cstdlib_memset(c_->marker.data, 1, chars);
  c_->marker.length = chars;
  *xs = *ys = 0;
  // An "X" or "Y" inside a tag is counted too. That does no harm, because Grammar counts its
  // output in the same way and compares the totals.
  for (TAMR_U32 i = 0; i < l2.length; ++i) {
    if (l2.data[i] == 'X') ++*xs;
    if (l2.data[i] == 'Y') ++*ys;
  }
  return 0;
}

// Turns L1, L2 and the marker counts into O1, O2 and OM. It accepts the result only if both output
// layers have equally many characters, the "X" and "Y" totals are unchanged and there is one count
// for each character.
TAMR_ERROR Pass::Grammar(const char *domain, TAMR_U32 xs, TAMR_U32 ys) {
  PuncsptnBuffer &l1 = c_->l1, &l2 = c_->l2, &o1 = c_->o1, &o2 = c_->o2, &om = c_->om;
  o1.length = o2.length = om.length = 0;
  const bool spell = hlp_Contains(domain, "spell");
  const bool skip = hlp_Eq(domain, "internal-tamrek-system-norm") || hlp_Eq(domain, "phon") ||
                    (c_->fastPath != 0 && !spell && tts_kx_puncsptn_FastPathText(l1.data, l1.length));
  if (skip) {
    // Skipping the grammar copies input to output; with counts of 1 every character then maps to
    // itself.
    if (!Append(&o1, l1.data, l1.length) || !Append(&o2, l2.data, l2.length) ||
        !Append(&om, c_->marker.data, c_->marker.length))
      return NoMemory();
    return 0;
  }
  const IFeDepes *d = c_->depes;
  const KX_HSAFE h = c_->hDepes;
  char name[kModuleLimit + 1];
  tts_kx_cstdlib_strcpy(name, kModule);
  Trace("%s L1: %s", name, l1.data);
  TAMR_ERROR e = d->pfSetLayerUtf8(h, 0, l1.data, l1.length);
  if (e != 0) return e;
  Trace("%s L2: %s", name, l2.data);
  if ((e = d->pfSetLayerUtf8(h, 1, l2.data, l2.length)) != 0) return e;
  if ((e = d->pfSetMarker(h, reinterpret_cast<const uint8_t *>(c_->marker.data), c_->marker.length)) != 0) return e;
  bool extended = false;
  if (!hlp_Eq(domain, "normal")) {
    const TAMR_U32 n = tts_kx_cstdlib_strlen(name), m = tts_kx_cstdlib_strlen(domain);
    // The base name has 24 bytes, so a domain of up to 102 bytes fits after the '_'. With a longer
    // one the base module runs directly.
    if (n + 1 + m <= kModuleLimit) {
      name[n] = '_';
      tts_kx_cstdlib_memcpy(name + n + 1, domain, m + 1);
      extended = true;
    }
  }
  e = d->pfExecModule(h, name);
  // When the domain's own module fails for whatever reason, the base module gets the same layers.
  // Its error is the one that counts.
  if (e != 0 && extended) {
    tts_kx_cstdlib_strcpy(name, kModule);
    e = d->pfExecModule(h, name);
  }
  if (e != 0) return e;
  for (TAMR_U16 layer = 0; layer < 2; ++layer) {
    PuncsptnBuffer &out = layer == 0 ? o1 : o2;
    char *text = nullptr;
    TAMR_S16 n = 0;
    if ((e = d->pfGetLayerUtf8(h, layer, &text, &n)) != 0) return e;
    if (n < 0 || (text == nullptr && n > 0)) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
    // The blank added for spelling goes into both layers, and a count of 0 is added to the markers
    // below, so the three stay equally long.
    if (!Append(&out, text, (TAMR_U32)n) || (spell && !Append(&out, " ", 1))) return NoMemory();
    if (layer == 0) Trace("%s O1: %s", name, o1.data);
  }
  const TAMR_U32 chars = hlp_Chars(o1.data, o1.length);
  TAMR_U32 x = 0, y = 0;
  for (TAMR_U32 i = 0; i < o2.length; ++i) {
    if (o2.data[i] == 'X') ++x;
    if (o2.data[i] == 'Y') ++y;
  }
  // WriteBack finds the tokens again by their "X" and "Y", so a lost or added one would put forms
  // in the wrong place.
  if (chars != hlp_Chars(o2.data, o2.length) || x != xs || y != ys) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
  Trace("%s O2: %s", name, o2.data);
  uint8_t *counts = nullptr;
  TAMR_S16 n = 0;
  if ((e = d->pfGetMarker(h, &counts, &n)) != 0) return e;
  if (n < 0 || (counts == nullptr && n > 0)) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
  if (!Append(&om, reinterpret_cast<const char *>(counts), (TAMR_U32)n) ||
      (spell && !Append(&om, "\0", 1)))
    return NoMemory();
  // One count per output character: anything else leaves no alignment.
  if (om.length != chars) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
  return 0;
}

// Maps the markers from the marker index on that lie before `limit` (at or
// before it when `inclusive`) through one stretch of unchanged text: each
// lands on the output character that covers its input character.
void Pass::MoveMarkersThrough(TAMR_U32 limit, bool inclusive, TAMR_U32 stretchStart, TAMR_U32 l1From,
                              TAMR_U32 l1To, TAMR_U32 oFrom, TAMR_U32 oTo, TAMR_U32 omFrom, TAMR_U32 omTo,
                              TAMR_S32 offset) {
  // The stretch starts at stretchStart in the text as read and is given as byte ranges of L1 and
  // O1 and a character range of OM. The offset is what the text before it has gained or lost.
  const PuncsptnBuffer &l1 = c_->l1, &o1 = c_->o1, &om = c_->om;
  while (markerIndex_ < markerCount_) {
    const TAMR_S32 rel = Rel(markerIndex_);
    // The index only moves forward, so the markers are expected in order of position, and each is
    // moved through one stretch only.
    if (inclusive ? rel > (TAMR_S32)limit : rel >= (TAMR_S32)limit) break;
    if (rel < (TAMR_S32)stretchStart) {
      // Before the region (text no region rewrites): it keeps its place.
      markers_[markerIndex_].curPos = (TAMR_U32)((TAMR_S32)markers_[markerIndex_].curPos + offset);
      ++markerIndex_;
      continue;
    }
    TAMR_U32 into = rel > (TAMR_S32)stretchStart ? (TAMR_U32)rel - stretchStart : 0;
    // A marker past the stretch's input is treated as sitting at its end.
    if (into > l1To - l1From) into = l1To - l1From;
    const TAMR_U32 c = hlp_Chars(l1.data + l1From, into);
    TAMR_U32 sum = 0, j = omFrom;
    // Adds up counts until they exceed the c characters before the marker. With counts 1, 0, 1, 1
    // and c = 1 the sums are 1, 1, 2, so it stops at index 2 and passes over the character with
    // count 0.
    for (; j < omTo; ++j) {
      sum += (uint8_t)om.data[j];
      if (sum > c) break;
    }
    const TAMR_U32 bytes = hlp_Bytes(o1.data + oFrom, oTo - oFrom, j - omFrom);
    markers_[markerIndex_].curPos = (TAMR_U32)((TAMR_S32)base_ + offset + (TAMR_S32)stretchStart + (TAMR_S32)bytes);
    ++markerIndex_;
  }
}

// Takes the case-gender sections out of a copied form and turns each into a token of zero length.
// The form, its length and the offsets in mrk all change in place; newStart is where the form will
// begin in the new text.
TAMR_ERROR Pass::Sections(TAMR_U16 token, TAMR_U32 newStart, char *norm, TAMR_U32 *normLength, TAMR_U16 *mrk,
                          TAMR_U32 mrkCount) {
  // The last token of the run that starts where this one does.
  TokenInfo self{};
  TAMR_ERROR e = Info(token, &self);
  if (e != 0) return e;
  TAMR_U16 last = token;
  for (;;) {
    TAMR_U16 next = 0;
    if ((e = Next(last, &next)) != 0) return e;
    if (next == 0) break;
    TokenInfo t{};
    if ((e = Info(next, &t)) != 0) return e;
    if (t.from != self.from) break;
    last = next;
  }
  bool first = true;
  for (;;) {
    const TAMR_S32 o = hlp_Find(norm, *normLength, 0, kOpen, kBracket);
    if (o < 0) return 0;
    const TAMR_S32 cl = hlp_Find(norm, *normLength, (TAMR_U32)o + kBracket, kClose, kBracket);
    if (cl < 0) return Fail(KX_PUNCSPTN_MSG_OPEN_SECTION);
    TAMR_U16 anchor = last;
    // Later sections go after the case-gender tokens already created, which keeps the tokens in
    // the order of the form.
    if (!first) {
      TAMR_U16 next = 0;
      if ((e = Next(last, &next)) != 0) return e;
      while (next != 0) {
        TAMR_U32 type = 0;
        TAMR_U16 n = 0;
        if ((e = ld_->LD_readField(db_, next, LD_T_TYPE, 1, &type, &n)) != 0) return e;
        if (type != TOKEN_CASEGENDER) break;
        anchor = next;
        if ((e = Next(next, &next)) != 0) return e;
      }
    }
    first = false;
    TAMR_U16 created = 0;
    if ((e = ld_->LD_createNext(db_, anchor, &created)) != 0) return e;
    const TAMR_U32 type = TOKEN_CASEGENDER;
    // Earlier sections are already cut out, so o is an offset in the final form. In a form with a
    // section before "der" and another after "der ", the second gets newStart + 4.
    const TAMR_U16 position = (TAMR_U16)(newStart + (TAMR_U32)o);
    const TAMR_U32 contentFrom = (TAMR_U32)o + kBracket, contentLength = (TAMR_U32)cl - contentFrom;
    char content[256];
    // At most 255 bytes of content are stored, plus the NUL; the whole section is still removed
    // from the form.
    const TAMR_U32 kept = contentLength < sizeof content - 1 ? contentLength : (TAMR_U32)sizeof content - 1;
    tts_kx_cstdlib_memcpy(content, norm + contentFrom, kept);
    content[kept] = 0;
    TAMR_U16 n = 0;
    if ((e = ld_->LD_writeField(db_, created, LD_T_TYPE, 1, &type, &n)) != 0 ||
        (e = WriteU16(created, LD_T_FROMPOS, position)) != 0 || (e = WriteU16(created, LD_T_TOPOS, position)) != 0 ||
        (e = ld_->LD_writeField(db_, created, LD_T_TNTAG, (TAMR_U16)(kept + 1), content, &n)) != 0)
      return e;
    const TAMR_U32 sectionLength = (TAMR_U32)cl + kBracket - (TAMR_U32)o;
    // Offsets behind the section move down by its length and offsets inside it fall to its start.
    // For a section at 0..7, offset 8 becomes 1 and offset 3 becomes 0.
    for (TAMR_U32 i = 0; i < mrkCount; ++i)
      if (mrk[i] >= (TAMR_U32)o + sectionLength)
        mrk[i] = (TAMR_U16)(mrk[i] - sectionLength);
      else if (mrk[i] > (TAMR_U32)o)
        mrk[i] = (TAMR_U16)o;
    // The extra byte brings the NUL along.
    tts_kx_cstdlib_memmove(norm + o, norm + o + sectionLength, *normLength - (TAMR_U32)o - sectionLength + 1);
    *normLength -= sectionLength;
  }
}

// Walks the region's tokens alongside O2, copies the text between tokens from O1 and puts each
// form in the place of its token. Token and marker positions are moved on the way, and at the end
// the region replaces the old one in text_.
TAMR_ERROR Pass::WriteBack(TAMR_U16 S, TAMR_U16 E, const char *domain, TAMR_S32 delta, TAMR_U32 remembered) {
  const PuncsptnBuffer &l1 = c_->l1, &o1 = c_->o1, &o2 = c_->o2, &om = c_->om;
  const TAMR_S32 shift = c_->shift;
  const TAMR_S32 regionStart = (TAMR_S32)S + shift;
  if (regionStart < 0 || (TAMR_U32)regionStart > text_.length) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
  // Leading blanks the grammar put in front of the region.
  TAMR_U32 w = 0;
  while (w < l1.length && w < o1.length && l1.data[w] != ' ' && o1.data[w] == ' ') ++w;
  if (w > 0) {
    const TAMR_U32 from = (TAMR_U32)regionStart + base_;
    for (TAMR_U32 i = 1; i < markerCount_; ++i)
      if (markers_[i].curPos >= from && markers_[i].curPos < from + w) markers_[i].curPos = from + w;
  }
  // Pads stand in both L1 and O1 and cancel out. For "Dr. Lee" with the form "doctor", Layers
  // gives 6 - 3 = 3, both layers have 10 bytes, and the text grows from 7 to 10.
  delta += (TAMR_S32)o1.length - (TAMR_S32)l1.length;
  const TAMR_S32 newLength = (TAMR_S32)remembered + delta;
  const TAMR_S32 tail = (TAMR_S32)E + shift;
  if (newLength < 0 || newLength > (TAMR_S32)kMaxText || tail < regionStart || tail > (TAMR_S32)text_.length)
    return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
  // The rewritten region is built apart and put in place once it is known
  // to fill exactly the room the tail leaves for it.
  PuncsptnBuffer &out = c_->region;
  out.length = 0;
  if (!tts_kx_puncsptn_Reserve(heap_, &out, o1.length + 1)) return NoMemory();
  out.data[0] = 0;
  const TAMR_U32 outChars = hlp_Chars(o2.data, o2.length);
  // Character q of O2 as byte positions of O1 and L1. The walk only moves
  // forward, so the conversion goes on from where it stood.
  TAMR_U32 atQ = 0, atO1 = 0, atSum = 0, atL1Chars = 0, atL1 = 0;
  auto bytesAt = [&](TAMR_U32 target, TAMR_U32 *o1Pos, TAMR_U32 *l1Pos) {
    // Asking for an earlier character starts the conversion over from the beginning.
    if (target < atQ) atQ = atO1 = atSum = atL1Chars = atL1 = 0;
    for (; atQ < target && atO1 < o1.length; ++atQ) {
      atO1 += hlp_Bytes(o1.data + atO1, o1.length - atO1, 1);
      // O1 advances by one character at each step, while L1 advances by the summed counts, because
      // one output character can stand for none or several input characters.
      if (atQ < om.length) atSum += (uint8_t)om.data[atQ];
    }
    for (; atL1Chars < atSum && atL1 < l1.length; ++atL1Chars) atL1 += hlp_Bytes(l1.data + atL1, l1.length - atL1, 1);
    *o1Pos = atO1;
    *l1Pos = atL1;
  };
  // O2 by characters (one byte each unless a tag is not ASCII).
  bool asciiO2 = true;
  for (TAMR_U32 i = 0; i < o2.length && asciiO2; ++i) asciiO2 = (uint8_t)o2.data[i] < 0x80;
  auto charAt = [&](TAMR_U32 at) -> char {
    const TAMR_U32 b = asciiO2 ? at : hlp_Bytes(o2.data, o2.length, at);
    return b < o2.length ? o2.data[b] : 0;
  };
  // Three places move together: pos in bytes of O1, l1Pos in bytes of L1 and q in characters of
  // O2. prevEnd is the end of the last replaced token as read.
  TAMR_U32 pos = 0, l1Pos = 0, q = 0, prevEnd = S;
  // Growth within this region so far. Added to shift, it turns an offset as read into one in the
  // new text.
  TAMR_S32 tokenShift = 0;
  TAMR_ERROR e = 0;
  // The region's tokens are those the layers were built from: from the scan
  // start of this region up to the scan position it left.
  TAMR_U16 r = regionScan_;
  TAMR_U16 prevStart = S;
  while (r != 0 && r != scan_) {
    TokenInfo t{};
    if ((e = Info(r, &t)) != 0) return e;
    // Tokens made by Sections already carry positions in the new text. They take the start of the
    // token before them, so that the comparison with E stays among offsets as read.
    if (t.type == TOKEN_CASEGENDER) t.from = prevStart;
    if (t.from >= E) break;
    prevStart = t.from;
    TAMR_U16 next = 0;
    if ((t.type == TOKEN_DCT || t.type == TOKEN_INT_TN) && t.from >= prevEnd && t.to >= t.from && t.to <= E) {
      const TAMR_U32 a = t.from, b = t.to;
      TAMR_U32 k = q;
      while (k < outChars && charAt(k) != 'X') ++k;
      TAMR_U32 newPos = 0, newL1 = 0;
      bytesAt(k, &newPos, &newL1);
      if (newPos < pos) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
      if (!Append(&out, o1.data + pos, newPos - pos)) return NoMemory();
      // Markers in the text before the token follow the grammar's alignment. Those inside the
      // token are placed further down, once its form is known.
      MoveMarkersThrough(a, false, prevEnd, l1Pos, newL1 > l1Pos ? newL1 : l1Pos, pos, newPos, q, k,
                         shift + tokenShift);
      tokenShift += (TAMR_S32)(newPos - pos) - (TAMR_S32)(a - prevEnd);
      prevEnd = b;
      // The token's end: past its "Y" and the tag after it.
      TAMR_U32 lastX = k, y = k;
      while (y < outChars && charAt(y) != 'Y') {
        if (charAt(y) == 'X') lastX = y;
        ++y;
      }
      // The closing tag is as long as the opening one, so the token ends at most this far on. In
      // "XDTYDT" the "X" is at 0 and the "Y" at 3, which gives 6, just past the second "DT".
      const TAMR_U32 bound = y + (y - lastX);
      TAMR_U32 end = y < outChars ? y + 1 : y;
      while (end < outChars && end < bound) {
        const char ch = charAt(end);
        if (ch == 'X' || ch == '~' || ch == ' ') break;
        ++end;
      }
      q = end;
      bytesAt(q, &pos, &l1Pos);
      // The normalised form, copied: creating records may move field storage.
      const char *norm = nullptr;
      TAMR_U32 normLength = 0;
      if ((e = Str(r, LD_T_NORM, &norm, &normLength)) != 0) return e;
      PuncsptnBuffer &nb = c_->form;
      if (!tts_kx_puncsptn_Reserve(heap_, &nb, normLength + 1)) return NoMemory();
      char *form = nb.data;
      tts_kx_cstdlib_memcpy(form, norm, normLength);
      form[normLength] = 0;
      TAMR_U16 mrk[64];
      TAMR_U32 mrkCount = 0;
      if (t.type == TOKEN_INT_TN) {
        TAMR_U16 set = 0, n = 0;
        if ((e = ld_->LD_enquireField(db_, r, LD_T_MRK, &set)) != 0) return e;
        if (set != 0) {
          if ((e = ld_->LD_readField(db_, r, LD_T_MRK, 64, mrk, &n)) != 0) return e;
          mrkCount = n;
        }
      }
      // Must be taken before tokenShift includes this token's own growth.
      const TAMR_S32 newStart = tokenShift + shift + (TAMR_S32)a;
      if ((e = Sections(r, newStart < 0 ? 0 : (TAMR_U32)newStart, form, &normLength, mrk, mrkCount)) != 0) return e;
      // Markers inside the token.
      const char *orig = c_->original.data;
      const TAMR_U32 origLength = c_->original.length;
      // Walks the words of the token in the text as read, because a and b are offsets in that
      // text; text_ has already changed if an earlier region was rewritten.
      TAMR_U32 j = 0, space = a;
      while (space < origLength && space < b && orig[space] != ' ') ++space;
      while (markerIndex_ < markerCount_ && Rel(markerIndex_) < (TAMR_S32)b) {
        MarkerT &m = markers_[markerIndex_];
        if (mrkCount > 0) {
          const TAMR_S32 rel = Rel(markerIndex_);
          // Entry j of mrk belongs to word j of the token. For "12 May" at 0 the first blank is at
          // 2, so a marker at 0 uses mrk[0] and one at 3 uses mrk[1]. Words beyond the last entry
          // keep using that entry.
          while (j + 1 < mrkCount && rel >= (TAMR_S32)space) {
            ++j;
            ++space;
            while (space < origLength && space < b && orig[space] != ' ') ++space;
          }
          m.curPos = (TAMR_U32)((TAMR_S32)base_ + newStart + mrk[j]);
        } else if (hlp_Eq(domain, "prompt") || hlp_Eq(domain, "internal-tamrek-system-norm")) {
          // These domains keep the marker's distance from the token start; the others put it on
          // the start itself.
          m.curPos = (TAMR_U32)((TAMR_S32)m.curPos + shift + tokenShift);
        } else {
          m.curPos = (TAMR_U32)((TAMR_S32)base_ + newStart);
        }
        ++markerIndex_;
      }
      if (!Append(&out, form, normLength)) return NoMemory();
      tokenShift += (TAMR_S32)normLength - (TAMR_S32)(b - a);
      // Dictionary tokens keep their old positions at this point, because Run deletes them at the
      // end.
      if (t.type == TOKEN_INT_TN) {
        const TAMR_S32 newEnd = (TAMR_S32)b + shift + tokenShift;
        if ((e = WriteU16(r, LD_T_FROMPOS, (TAMR_U16)(newStart < 0 ? 0 : newStart))) != 0 ||
            (e = WriteU16(r, LD_T_TOPOS, (TAMR_U16)(newEnd < 0 ? 0 : newEnd))) != 0)
          return e;
      }
    } else if (t.type == TOKEN_USER_TN) {
      // A region token keeps its start apart from the shift and takes the region's whole growth at
      // its end: 0..7 in the "Dr. Lee" example becomes 0..10.
      if ((e = WriteU16(r, LD_T_FROMPOS, (TAMR_U16)(t.from + shift))) != 0 ||
          (e = WriteU16(r, LD_T_TOPOS, (TAMR_U16)(t.to + shift + delta))) != 0)
        return e;
    }
    if ((e = Next(r, &next)) != 0) return e;
    r = next;
  }
  // The rest of O1, and the tail moved to make room or to close up.
  TAMR_U32 endPos = 0, endL1 = 0;
  bytesAt(outChars, &endPos, &endL1);
  if (endPos < pos) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
  if (!Append(&out, o1.data + pos, endPos - pos)) return NoMemory();
  // Checks the built region against the computed growth before text_ is touched: "doctor Lee" has
  // 10 bytes, and 7 - 0 + 3 is 10.
  if ((TAMR_S32)out.length != tail - regionStart + delta) return Fail(KX_PUNCSPTN_MSG_BAD_LAYERS);
  const TAMR_U32 tailBytes = text_.length - (TAMR_U32)tail + 1;
  if (!tts_kx_puncsptn_Reserve(heap_, &text_, (TAMR_U32)newLength + kSpare)) return NoMemory();
  // The tail moves first, with its NUL, because a longer region would otherwise overwrite it.
  // Source and target can overlap, hence memmove.
  tts_kx_cstdlib_memmove(text_.data + (TAMR_U32)regionStart + out.length, text_.data + tail, tailBytes);
  tts_kx_cstdlib_memcpy(text_.data + regionStart, out.data, out.length);
  text_.length = (TAMR_U32)newLength;
  Trace("Normalizing to: |%s|", text_.data);
  // Inclusive, so a marker exactly on the region's end moves with the region.
  MoveMarkersThrough(E, true, prevEnd, l1Pos, l1.length, pos, endPos, q, outChars, shift + tokenShift);
  // From here on, offsets as read behind this region are also off by its growth.
  c_->shift = (TAMR_S16)(shift + delta);
  return 0;
}

TAMR_ERROR Pass::Region(TAMR_U16 region, TAMR_U16 S, TAMR_U16 E, const char *domain, bool *visited) {
  // Length and scan start are saved before Layers moves scan_; WriteBack needs both to compute the
  // new length and to visit the same tokens again.
  const TAMR_U32 remembered = text_.length;
  regionScan_ = scan_;
  TAMR_S32 delta = 0;
  TAMR_U32 xs = 0, ys = 0;
  TAMR_ERROR e = Layers(S, E, domain, &delta, &xs, &ys, visited, region);
  if (e == 0) e = Grammar(domain, xs, ys);
  if (e == 0) e = WriteBack(S, E, domain, delta, remembered);
  return e;
}

// ---- Region boundaries ----

TAMR_ERROR Pass::Boundaries() {
  const char *mode = nullptr;
  // Only the presence of the parameter counts; its value is not looked at.
  const bool nested = c_->rsrc->pParamc != nullptr &&
                      tts_kx_paramc_ParamGetStr(c_->rsrc->pParamc, "clcpppipelinemode", &mode) == 0;
  TAMR_U16 r = 0;
  TAMR_ERROR e = FirstToken(&r);
  while (e == 0 && r != 0) {
    TAMR_U16 next = 0;
    TokenInfo t{};
    if ((e = Info(r, &t)) != 0 || (e = Next(r, &next)) != 0) return e;
    if (t.type != TOKEN_USER_TN) {
      r = next;
      continue;
    }
    char *buf = text_.data;
    const TAMR_U32 len = text_.length;
    TAMR_U32 f = t.from, to = t.to;
    // A start or end in the middle of a word moves right until the byte before it is a blank or
    // the text ends. Offset 0 stays where it is.
    if (f != 0)
      while (f < len && !hlp_Blank(buf[f - 1])) ++f;
    if (to != 0 && to < len)
      while (to < len && !hlp_Blank(buf[to - 1])) ++to;
    bool punctuation = true;
    if (!nested) {
      if (to == 0)
        punctuation = false;
      else
        while (to < len && hlp_Blank(buf[to])) ++to;
    }
    if (punctuation && to != 0 && to < len && c_->dct->IsPunctUtf(c_->hDct, buf + to) != 0) {
      bool move = true;
      if (next != 0) {
        TokenInfo n{};
        if ((e = Info(next, &n)) != 0) return e;
        if (n.type == TOKEN_USER_TN) {
          const char *tag = nullptr;
          TAMR_U32 tagLength = 0;
          if ((e = Str(next, LD_T_TNTAG, &tag, &tagLength)) != 0) return e;
          // A following "phon" region keeps the mark where it stands.
          move = !(tagLength == 4 && tts_kx_cstdlib_memcmp(tag, "phon", 4) == 0);
        }
      }
      if (move) {
        TAMR_U32 n = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength((unsigned char)buf[to]);
        if (n == 0) n = 1;
        if (n > len - to) n = len - to;
        // One past the last byte before the mark that is not a blank.
        TAMR_U32 k = to;
        while (k > 0 && buf[k - 1] == ' ') --k;
        if (k < to) {
          char ch[4];
          tts_kx_cstdlib_memcpy(ch, buf + to, n);
          // The blanks move behind the mark and the length stays the same: "ab , cd" with an end
          // at 3 becomes "ab,  cd", so the region now holds the comma. Spaces removes the doubled
          // blank later.
          tts_kx_cstdlib_memmove(buf + k + n, buf + k, to - k);
          tts_kx_cstdlib_memcpy(buf + k, ch, n);
        }
      }
    }
    if (f > 0xFFFF) f = 0xFFFF;
    if (to > 0xFFFF) to = 0xFFFF;
    if ((e = WriteU16(r, LD_T_FROMPOS, (TAMR_U16)f)) != 0 || (e = WriteU16(r, LD_T_TOPOS, (TAMR_U16)to)) != 0) return e;
    // A region that has become empty is deleted; the next token was read above, so the walk goes
    // on.
    if (f == to && (e = ld_->LD_deleteRec(db_, r)) != 0) return e;
    r = next;
  }
  return e;
}

TAMR_ERROR Pass::Snap() {
  // Starts at 1 because marker 0 supplies the base that the other positions are measured from.
  for (TAMR_U32 i = 1; i < markerCount_; ++i) {
    const TAMR_S32 rel = Rel(i);
    if (rel >= 0)
      markers_[i].curPos = base_ + tts_kx_puncsptn_PositionToWordBoundary(text_.data, text_.length, (TAMR_U32)rel);
  }
  TAMR_U16 r = 0;
  TAMR_ERROR e = FirstToken(&r);
  while (e == 0 && r != 0) {
    TokenInfo t{};
    if ((e = Info(r, &t)) != 0) return e;
    if (t.type == TOKEN_USER_TN) {
      // Region tokens get the same rule as the markers, so a marker and a region edge on the same
      // blank land on the same word.
      const TAMR_U32 f = tts_kx_puncsptn_PositionToWordBoundary(text_.data, text_.length, t.from);
      const TAMR_U32 to = tts_kx_puncsptn_PositionToWordBoundary(text_.data, text_.length, t.to);
      if ((e = WriteU16(r, LD_T_FROMPOS, (TAMR_U16)f)) != 0 || (e = WriteU16(r, LD_T_TOPOS, (TAMR_U16)to)) != 0)
        return e;
    }
    e = Next(r, &r);
  }
  return e;
}

// ---- Blanks ----

struct SpaceToken {
  TAMR_U16 id, from, to;
  TAMR_U32 type;
  bool changed, deleted;
};

// Removes one blank at a time and moves table entries and markers after each. After the
// allocation, errors only end the loops, so the table is freed on every path.
TAMR_ERROR Pass::Spaces(TAMR_U32 *removed) {
  *removed = 0;
  // The tokens are moved in a table and written once at the end.
  TAMR_U16 first = 0;
  TAMR_ERROR e = FirstToken(&first);
  if (e != 0) return e;
  TAMR_U32 count = 0;
  for (TAMR_U16 r = first; r != 0;) {
    ++count;
    if ((e = Next(r, &r)) != 0) return e;
  }
  SpaceToken *table = count > 0 ? tts_kx_heap_New<SpaceToken>(heap_, count) : nullptr;
  if (count > 0 && table == nullptr) return NoMemory();
  TAMR_U32 i = 0;
  for (TAMR_U16 r = first; r != 0 && i < count && e == 0; ++i) {
    TokenInfo t{};
    if ((e = Info(r, &t)) == 0) {
      table[i] = SpaceToken{r, t.from, t.to, t.type, false, false};
      e = Next(r, &r);
    }
  }
  char *buf = text_.data;
  TAMR_U32 &len = text_.length;
  for (TAMR_U32 k = 1; e == 0 && k <= len;) {
    // The second of two commas becomes a blank, so "a,,b" turns into "a, b".
    if (k < len && buf[k - 1] == ',' && buf[k] == ',') buf[k] = ' ';
    // A blank goes when it is first, last or followed by another. k stays put after a removal, so
    // a longer run shrinks in place: "a   b" loses two blanks before k moves on.
    if (!(hlp_Blank(buf[k - 1]) && (k == 1 || k == len || hlp_Blank(buf[k])))) {
      ++k;
      continue;
    }
    if (k != len) {
      // The second blank of a pair is the one that stays, so " _" is turned into two spaces first
      // and a space survives.
      if (buf[k] == '_' && buf[k - 1] == ' ') buf[k] = ' ';
      tts_kx_cstdlib_memmove(buf + k - 1, buf + k, len - k);
    }
    buf[--len] = 0;
    // Offset of the removed byte. Positions up to and including it stay; later ones move down by
    // one.
    const TAMR_U32 p = k - 1;
    for (TAMR_U32 j = 0; j < i; ++j) {
      SpaceToken &t = table[j];
      if (t.deleted) continue;
      if (t.from > p) {
        --t.from;
        t.changed = true;
      }
      if (t.to > p) {
        --t.to;
        t.changed = true;
      }
      // Only regions emptied by a removal are dropped, not tokens of other types.
      if (t.type == TOKEN_USER_TN && t.changed && t.from == t.to) t.deleted = true;
    }
    for (TAMR_U32 m = 0; m < markerCount_; ++m) {
      // The offset is taken before the marker moves, so one that covers the removed byte gets
      // shorter and one behind it moves. Marker 0 has offset 0, which is never above p, so base_
      // stays valid.
      const TAMR_S32 rel = Rel(m);
      if (markers_[m].curLen != 0 && rel <= (TAMR_S32)p && (TAMR_S32)p < rel + (TAMR_S32)markers_[m].curLen)
        --markers_[m].curLen;
      if (rel > (TAMR_S32)p) --markers_[m].curPos;
    }
    ++*removed;
  }
  for (TAMR_U32 j = 0; j < i && e == 0; ++j) {
    const SpaceToken &t = table[j];
    if (t.deleted)
      e = ld_->LD_deleteRec(db_, t.id);
    else if (t.changed && (e = WriteU16(t.id, LD_T_FROMPOS, t.from)) == 0)
      e = WriteU16(t.id, LD_T_TOPOS, t.to);
  }
  tts_kx_heap_Free(heap_, table);
  return e;
}

// Moves a marker on the last character of a word to the blank behind it: in "end. Now" a marker on
// the full stop goes from 3 to 4. One-character words are left alone, because a blank stands
// before them.
void Pass::Nudge() {
  const char *buf = text_.data;
  const TAMR_U32 len = text_.length;
  for (TAMR_U32 i = 0; i < markerCount_; ++i) {
    const TAMR_S32 rel = Rel(i);
    if (rel <= 0 || (TAMR_U32)rel >= len) continue;
    const TAMR_U32 r = (TAMR_U32)rel;
    if (buf[r - 1] == ' ' || buf[r] == ' ') continue;
    TAMR_U32 n = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength((unsigned char)buf[r]);
    if (n == 0) n = 1;
    if (r + n < len && buf[r + n] == ' ') markers_[i].curPos += n;
  }
}

// ---- The sentence ----

TAMR_ERROR Pass::Run() {
  TAMR_ERROR e = 0;
  // The models run before the text and tokens are read below, so the rest of the pass sees the
  // records as the models leave them.
  for (TAMR_U16 i = 0; i < c_->modelCount; ++i)
    if ((e = tts_kx_statpunc_Process(c_->rsrc, ld_, db_, &c_->models[i], c_->orthCount, c_->orthMap)) != 0) return e;
  if ((e = ld_->LD_findChild(db_, LD_SENTENCE_REC, 0, &sentence_)) != 0 || sentence_ == 0) return e;
  TAMR_U16 set = 0, count = 0;
  if ((e = ld_->LD_enquireField(db_, sentence_, LD_SE_TEXT, &set)) != 0 || set == 0) return e;
  void *data = nullptr;
  if ((e = ld_->LD_readDirectField(db_, sentence_, LD_SE_TEXT, &data, &count)) != 0) return e;
  // A count of 1 is just the NUL, so there is nothing to do.
  if (data == nullptr || count <= 1) return 0;
  const char *stored = static_cast<const char *>(data);
  TAMR_U32 length = 0;
  while (length < count && stored[length] != 0) ++length;
  if (!tts_kx_puncsptn_Reserve(heap_, &text_, length + kSpare) ||
      !tts_kx_puncsptn_Reserve(heap_, &c_->original, length + 1))
    return NoMemory();
  tts_kx_cstdlib_memcpy(text_.data, stored, length);
  text_.data[length] = 0;
  text_.length = length;
  // text_ changes with each region, while this copy stays as read, for WriteBack to find word
  // limits inside tokens.
  tts_kx_cstdlib_memcpy(c_->original.data, stored, length);
  c_->original.data[length] = 0;
  c_->original.length = length;
  if ((e = ld_->LD_enquireField(db_, sentence_, LD_SE_MARKERS, &set)) != 0) return e;
  if (set != 0) {
    if ((e = ld_->LD_readDirectField(db_, sentence_, LD_SE_MARKERS, &data, &count)) != 0) return e;
    // Markers are edited through this direct pointer; only the text is written back with
    // LD_writeField.
    markers_ = static_cast<MarkerT *>(data);
    markerCount_ = markers_ != nullptr ? count : 0;
  }
  base_ = markerCount_ > 0 ? markers_[0].curPos : 0;
  // Markers at the very start of the sentence are not mapped by the region rewriting.
  markerIndex_ = 0;
  while (markerIndex_ < markerCount_ && markers_[markerIndex_].curPos == base_) ++markerIndex_;
  c_->shift = 0;
  TAMR_U32 inserted = 0;
  if ((e = c_->depes->pfGetcbInsMrk(c_->hDepes, &inserted, 0)) != 0) return e;

  // The order counts: Regions needs regions that no longer cut normalised tokens, and Boundaries
  // works on the positions Regions has written.
  if ((e = Overlaps()) != 0 || (e = Regions()) != 0 || (e = Boundaries()) != 0) return e;
  if (c_->realignTags != 0 &&
      (e = tts_kx_updateTokenDomainLanguageTags(c_->rsrc, ld_, db_, c_->escDomains, nullptr, text_.data)) != 0)
    return e;
  if ((e = Snap()) != 0) return e;
  TAMR_U32 removed = 0;
  if ((e = Spaces(&removed)) != 0) return e;
  // Now the net change in bytes over the whole sentence, which is added to the value read from the
  // grammar before the regions ran.
  c_->shift = (TAMR_S16)(c_->shift - (TAMR_S32)removed);
  if ((e = c_->depes->pfSetcbInsMrk(c_->hDepes, (TAMR_U32)((TAMR_S32)inserted + c_->shift), 0)) != 0) return e;
  // Marker 0 spans the whole sentence, so it takes the final length.
  if (markerCount_ > 0) markers_[0].curLen = text_.length;
  Trace("Space normalization: |%s|", text_.data);
  // Runs after Spaces, because it looks at the blanks that remain in the final text.
  Nudge();
  TAMR_U16 written = 0;
  if ((e = ld_->LD_writeField(db_, sentence_, LD_SE_TEXT, (TAMR_U16)(text_.length + 1), text_.data, &written)) != 0)
    return e;
  TAMR_U16 r = 0;
  if ((e = FirstToken(&r)) != 0) return e;
  while (r != 0) {
    TAMR_U16 next = 0;
    TAMR_U32 type = 0;
    TAMR_U16 n = 0;
    if ((e = ld_->LD_readField(db_, r, LD_T_TYPE, 1, &type, &n)) != 0 || (e = Next(r, &next)) != 0) return e;
    // The forms of the dictionary tokens are now part of the text, so the records have served
    // their purpose.
    if (type == TOKEN_DCT && (e = ld_->LD_deleteRec(db_, r)) != 0) return e;
    r = next;
  }
  return 0;
}

}  // namespace

TAMR_U32 tts_kx_puncsptn_PositionToWordBoundary(const char *text, TAMR_U32 length, TAMR_U32 offset) {
  if (offset >= length) return offset;
  while (offset < length && hlp_Blank(text[offset])) ++offset;
  return offset;
}

bool tts_kx_puncsptn_FastPathText(const char *l1, TAMR_U32 length) {
  if (length == 0) return false;
  for (TAMR_U32 i = 0; i < length; ++i) {
    const uint8_t b = (uint8_t)l1[i];
    const bool upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
    // '~' is not accepted, so a region whose L1 had to be padded still goes through the grammar.
    if (!(b == ' ' || upper || lower || b == 0x82 || b == 0x85 || b == 0x88 || b == 0x8A)) return false;
    // "ab Cd" passes and "aBc" does not.
    if (upper && i > 0 && l1[i - 1] != ' ') return false;
  }
  return true;
}

TAMR_ERROR tts_kx_fe_puncsptn_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  FePuncsptn *c = fe_puncsptn_loc_Object(hObj);
  if (c == nullptr) return KX_PUNCSPTN_ERR_INVALID_HANDLE;
  // Set before the work starts, so the caller sees it even when Run returns an error.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  Pass pass(c, hLingDb);
  return pass.Run();
}
