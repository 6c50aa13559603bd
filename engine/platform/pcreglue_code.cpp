// Check of compiled patterns stored in data files: the header, the name
// table and the whole opcode stream of the libpcre3 release the engine runs
// on (8.39: 8-bit code units, 2-byte links), walked to its end before any
// of it can run.
#include <stdint.h>

#include "platform/cstdlib.h"
#include "platform/pcreglue.h"

// A compiled pattern, as the library allocates it (the header in host byte
// order, every number inside the name table and the code big-endian):
//
//   offset 0    u32  magic 0x50435245
//   offset 4    u32  size of the whole block
//   offset 8    u32  compile options (UTF-8 mode among them)
//   offset 12   u32  private flags (8-bit mode, first and required unit set ...)
//   offset 16   u32  match limit, u32 recursion limit (lower the caller's only)
//   offset 24   u16  first code unit, u16 required code unit, u16 longest
//                    lookbehind, u16 highest group, u16 highest back reference
//   offset 34   u16  name table offset (64), u16 entry size, u16 entry count
//   offset 40   u16  reference count, 3 x u16 padding
//   offset 48   pointer to character tables (null: the library's own), pointer pad
//   offset 64   name table: entries of {u16 group, NUL-terminated name}
//   then        code: one bracket holding the whole pattern, then END; the
//               bytes after END are slack that the matcher never reads.
//
// In the code every item is an opcode byte followed by its operands:
//   link       u16 distance: from a bracket or ALT forward to the next ALT
//              or KET of the same bracket, from a KET back to its bracket
//   count      u16 repeat count or group number
//   character  one byte, or one UTF-8 sequence in UTF-8 mode
//   type       a character-type opcode (with property type and value bytes
//              after \p and \P)
// The matcher follows links and group numbers without checking them, reads
// characters as far as their lead byte says, and indexes tables with
// property values; the walk below makes sure that each of those stays inside
// the pattern and the tables.

namespace {

// Opcodes of the release, by value.
enum : uint8_t {
  kOpEnd = 0,
  kOpNotDigit = 6,
  kOpNotProp = 15,
  kOpProp = 16,
  kOpExtuni = 22,
  kOpClass = 110,
  kOpNClass = 111,
  kOpXClass = 112,
  kOpRef = 113,
  kOpRefI = 114,
  kOpDnRef = 115,
  kOpDnRefI = 116,
  kOpCallout = 118,
  kOpAssert = 125,
  kOpAssertNot = 126,
  kOpAssertBack = 127,
  kOpAssertBackNot = 128,
  kOpBraPos = 132,
  kOpCBraPos = 134,
  kOpSBraPos = 137,
  kOpSCBraPos = 139,
  kOpKet = 120,
  kOpKetRPos = 123,
  kOpBraPosZero = 148,
  kOpCount = KX_PCRE_OPCODE_COUNT,
};

// What follows an opcode, and how its length is found.
enum Shape : uint8_t {
  kPlain,       // fixed length, no operand that the matcher trusts
  kChar,        // one character
  kCountChar,   // a count, then one character
  kType,        // one character type
  kCountType,   // a count, then one character type
  kProperty,    // property type and value
  kClassRepeat, // repeat of the class or back reference just before
  kXClass,      // link to its end, flags, optional bitmap, items, XCL_END
  kRef,         // group number
  kDnRef,       // name table index and entry count
  kRecurse,     // link from the start of the code to a bracket
  kCallout,     // number and two links the matcher only reports
  kAlt,
  kKet,
  kBracket,     // link (and a group number for the capturing ones)
  kCondRef,     // condition: group number
  kCondDnRef,   // condition: name table index and entry count
  kCondRecurse, // condition: number of a recursion (0xffff any)
  kCondDefine,
  kZero,        // a bracket follows that may be skipped
  kMark,        // length byte, name, NUL
  kClose,       // group number
  kEnd,
};

struct OpInfo {
  uint8_t length;  // fixed part in bytes (the minimum for variable items)
  uint8_t shape;
};

// One row per opcode value 0 .. 161.
constexpr OpInfo kOps[kOpCount] = {
    {1, kEnd},                                                                   // 0 END
    {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain},             // \A \G \K \B \b
    {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain},  // \D \d \S \s \W \w
    {1, kPlain}, {1, kPlain}, {1, kPlain},                                       // any, all, byte
    {3, kProperty}, {3, kProperty},                                              // \P \p
    {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain},             // \R \H \h \V \v
    {1, kPlain},                                                                 // \X
    {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain},  // \Z \z $ $m ^ ^m
    {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar},                              // 29 char, chari, not, noti
    // 33: single-character repeats, caseful then caseless, then negated
    {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar},
    {4, kCountChar}, {4, kCountChar}, {4, kCountChar},
    {2, kChar}, {2, kChar}, {2, kChar}, {4, kCountChar},
    {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar},
    {4, kCountChar}, {4, kCountChar}, {4, kCountChar},
    {2, kChar}, {2, kChar}, {2, kChar}, {4, kCountChar},
    {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar},  // 59
    {4, kCountChar}, {4, kCountChar}, {4, kCountChar},
    {2, kChar}, {2, kChar}, {2, kChar}, {4, kCountChar},
    {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar}, {2, kChar},
    {4, kCountChar}, {4, kCountChar}, {4, kCountChar},
    {2, kChar}, {2, kChar}, {2, kChar}, {4, kCountChar},
    // 85: character-type repeats
    {2, kType}, {2, kType}, {2, kType}, {2, kType}, {2, kType}, {2, kType},
    {4, kCountType}, {4, kCountType}, {4, kCountType},
    {2, kType}, {2, kType}, {2, kType}, {4, kCountType},
    // 98: class and back-reference repeats
    {1, kClassRepeat}, {1, kClassRepeat}, {1, kClassRepeat}, {1, kClassRepeat}, {1, kClassRepeat},
    {1, kClassRepeat}, {5, kClassRepeat}, {5, kClassRepeat},
    {1, kClassRepeat}, {1, kClassRepeat}, {1, kClassRepeat}, {5, kClassRepeat},
    {33, kPlain}, {33, kPlain}, {0, kXClass},                                    // 110 class, nclass, xclass
    {3, kRef}, {3, kRef}, {5, kDnRef}, {5, kDnRef},                              // 113 refs
    {3, kRecurse}, {6, kCallout},                                                // 117
    {3, kAlt}, {3, kKet}, {3, kKet}, {3, kKet}, {3, kKet},                       // 119 alt, kets
    {3, kPlain},                                                                 // 124 reverse
    {3, kBracket}, {3, kBracket}, {3, kBracket}, {3, kBracket},                  // 125 assertions
    {3, kBracket}, {3, kBracket}, {3, kBracket}, {3, kBracket},                  // 129 once, once_nc, bra, brapos
    {5, kBracket}, {5, kBracket}, {3, kBracket},                                 // 133 cbra, cbrapos, cond
    {3, kBracket}, {3, kBracket}, {5, kBracket}, {5, kBracket}, {3, kBracket},   // 136 s-variants, scond
    {3, kCondRef}, {5, kCondDnRef}, {3, kCondRecurse}, {5, kCondDnRef}, {1, kCondDefine},  // 141
    {1, kZero}, {1, kZero}, {1, kZero},                                          // 146 brazero ...
    {3, kMark}, {1, kPlain}, {3, kMark}, {1, kPlain}, {3, kMark}, {1, kPlain}, {3, kMark},  // 149 verbs
    {1, kPlain}, {1, kPlain}, {1, kPlain}, {1, kPlain},                          // 156 commit .. assert_accept
    {3, kClose}, {1, kZero},                                                     // 160 close, skipzero
};

bool hlp_IsCapturing(uint8_t op) { return op == 133 || op == 134 || op == 138 || op == 139; }
bool hlp_IsPossessive(uint8_t op) {
  return op == kOpBraPos || op == kOpCBraPos || op == kOpSBraPos || op == kOpSCBraPos;
}
bool hlp_IsAssertion(uint8_t op) { return op >= kOpAssert && op <= kOpAssertBackNot; }
bool hlp_IsConditional(uint8_t op) { return op == 135 || op == 140; }

// Property types 0 .. 10 exist; type 9 lists the members of a caseless set,
// by an index into the library's table of such sets, which only these
// values start.
constexpr uint8_t kPropertyTypes = 11;
constexpr uint8_t kPropertyCaselessSet = 9;
constexpr uint8_t kCaselessSetStarts[] = {1,  5,  9,  13, 17, 21, 26, 30, 34, 38,
                                          43, 47, 51, 55, 59, 63, 67, 71, 75};

bool hlp_PropertyOk(uint8_t type, uint8_t value) {
  if (type >= kPropertyTypes) return false;
  if (type != kPropertyCaselessSet) return true;
  for (uint8_t start : kCaselessSetStarts)
    if (start == value) return true;
  return false;
}

// XCLASS items.
constexpr uint8_t kXclEnd = 0, kXclSingle = 1, kXclRange = 2, kXclProp = 3, kXclNotProp = 4;
constexpr uint8_t kXclNot = 0x01, kXclMap = 0x02, kXclHasProp = 0x04;

// Links are 16 bits, so the code of a pattern stays below 64 KiB.
constexpr uint32_t kMaxCode = 65536;
// Nesting the compiler allows is 250; a little room for brackets it adds.
constexpr unsigned kMaxDepth = 512;

struct hlp_Open {
  uint32_t start;    // the bracket's opcode
  uint32_t segment;  // the bracket or its latest ALT, whose link is pending
  uint8_t op;
  uint8_t branches;  // capped at 3
};

class hlp_Walker {
 public:
  hlp_Walker(const unsigned char *code, uint32_t present, bool utf, uint32_t topBracket, uint32_t nameCount,
             TAMR_U32 *met)
      : c_(code), n_(present), utf_(utf), topBracket_(topBracket), nameCount_(nameCount), met_(met) {}

  bool Run();
  // After Run: the highest group number a bracket captures.
  uint32_t HighestGroup() const { return highestGroup_; }

 private:
  bool Has(uint32_t pos, uint32_t count) const { return (uint64_t)pos + count <= n_; }
  uint32_t Get16(uint32_t pos) const { return ((uint32_t)c_[pos] << 8) | c_[pos + 1]; }
  bool CharLength(uint32_t pos, uint32_t *length) const;
  bool TypeLength(uint32_t pos, uint32_t *length) const;
  bool XClass(uint32_t pos, uint32_t *length) const;
  bool Group(uint32_t number) const { return number >= 1 && number <= topBracket_; }
  bool NameRange(uint32_t pos) const {
    const uint32_t index = Get16(pos), count = Get16(pos + 2);
    return count >= 1 && (uint64_t)index + count <= nameCount_;
  }
  static void Mark(uint64_t *bits, uint32_t pos) { bits[pos >> 6] |= (uint64_t)1 << (pos & 63); }

  const unsigned char *c_;
  uint32_t n_;
  bool utf_;
  uint32_t topBracket_;
  uint32_t nameCount_;
  TAMR_U32 *met_;
  uint32_t highestGroup_ = 0;
  uint64_t brackets_[kMaxCode / 64] = {};  // opcode positions of brackets
  uint64_t called_[kMaxCode / 64] = {};    // positions recursions lead to
  hlp_Open open_[kMaxDepth];
};

// One character: a byte, or in UTF-8 mode a well-formed sequence of a code
// point up to U+10FFFF that is no surrogate (the matcher trusts the lead
// byte for the length and looks code points up in its Unicode tables).
bool hlp_Walker::CharLength(uint32_t pos, uint32_t *length) const {
  if (!Has(pos, 1)) return false;
  const unsigned char lead = c_[pos];
  if (!utf_ || lead < 0x80) {
    *length = 1;
    return true;
  }
  uint32_t extra, cp;
  if (lead >= 0xc2 && lead <= 0xdf) {
    extra = 1;
    cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    extra = 2;
    cp = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return false;
  }
  if (!Has(pos, extra + 1)) return false;
  for (uint32_t i = 1; i <= extra; ++i) {
    const unsigned char b = c_[pos + i];
    if ((b & 0xc0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3f);
  }
  static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  *length = extra + 1;
  return true;
}

// A character type of a repeat: one of the opcodes \D .. \X, with its two
// property bytes after \p and \P.
bool hlp_Walker::TypeLength(uint32_t pos, uint32_t *length) const {
  if (!Has(pos, 1)) return false;
  const uint8_t type = c_[pos];
  if (type < kOpNotDigit || type > kOpExtuni) return false;
  if (type != kOpProp && type != kOpNotProp) {
    *length = 1;
    return true;
  }
  if (!Has(pos, 3) || !hlp_PropertyOk(c_[pos + 1], c_[pos + 2])) return false;
  *length = 3;
  return true;
}

// An extended class: its items must end with XCL_END exactly where its link
// says the item ends.
bool hlp_Walker::XClass(uint32_t pos, uint32_t *length) const {
  if (!Has(pos, 4)) return false;
  const uint32_t total = Get16(pos + 1);
  if (total < 5 || !Has(pos, total)) return false;
  const uint32_t end = pos + total;
  const uint8_t flags = c_[pos + 3];
  if ((flags & ~(kXclNot | kXclMap | kXclHasProp)) != 0) return false;
  uint32_t q = pos + 4;
  if (flags & kXclMap) q += 32;
  for (;;) {
    if (q >= end) return false;
    const uint8_t item = c_[q++];
    if (item == kXclEnd) break;
    uint32_t len = 0;
    if (item == kXclSingle || item == kXclRange) {
      for (int i = item == kXclRange ? 2 : 1; i > 0; --i) {
        if (!CharLength(q, &len) || q + len > end) return false;
        q += len;
      }
    } else if (item == kXclProp || item == kXclNotProp) {
      if (q + 2 > end || !hlp_PropertyOk(c_[q], c_[q + 1])) return false;
      q += 2;
    } else {
      return false;
    }
  }
  if (q != end) return false;
  *length = total;
  return true;
}

bool hlp_Walker::Run() {
  uint32_t pos = 0;
  unsigned depth = 0;
  bool wholeClosed = false;  // the bracket of the whole pattern has closed
  uint8_t previous = kOpEnd;
  // What the item just read asks of the next one.
  enum { kAny, kBracketNext, kPossessiveNext, kConditionOrCallout, kCondition } next = kBracketNext;
  bool recursions = false;

  for (;;) {
    if (pos >= kMaxCode || !Has(pos, 1)) return false;
    const uint8_t op = c_[pos];
    if (op >= kOpCount) return false;
    const OpInfo info = kOps[op];
    const uint8_t shape = info.shape;

    if (wholeClosed) {
      if (op != kOpEnd) return false;  // nothing but END after the whole pattern
      if (met_ != nullptr) met_[0] |= 1;
      break;
    }
    if (depth == 0 && op != kOpEnd && shape != kBracket) return false;

    switch (next) {
      case kBracketNext:
        if (shape != kBracket || hlp_IsPossessive(op)) return false;
        break;
      case kPossessiveNext:
        if (!hlp_IsPossessive(op)) return false;
        break;
      case kConditionOrCallout:
      case kCondition: {
        const bool condition = shape == kCondRef || shape == kCondDnRef || shape == kCondRecurse ||
                               shape == kCondDefine || hlp_IsAssertion(op);
        if (!condition && !(next == kConditionOrCallout && shape == kCallout)) return false;
        break;
      }
      case kAny:
        if (shape == kCondRef || shape == kCondDnRef || shape == kCondRecurse || shape == kCondDefine)
          return false;
        break;
    }
    const bool afterCond = next == kConditionOrCallout;
    next = kAny;

    if (!Has(pos, info.length)) return false;
    uint32_t length = info.length;
    uint32_t part = 0;
    switch (shape) {
      case kPlain:
      case kCondDefine:
        break;
      case kCallout:
        if (afterCond) next = kCondition;  // one callout may stand before a condition
        break;
      case kChar:
      case kCountChar:
      case kType:
      case kCountType: {
        // The character or type follows the opcode, or the opcode and a count.
        const uint32_t at = shape == kCountChar || shape == kCountType ? 3 : 1;
        const bool ok = shape == kChar || shape == kCountChar ? CharLength(pos + at, &part)
                                                              : TypeLength(pos + at, &part);
        if (!ok) return false;
        length = at + part;
        break;
      }
      case kProperty:
        if (!hlp_PropertyOk(c_[pos + 1], c_[pos + 2])) return false;
        break;
      case kClassRepeat:
        if (previous != kOpClass && previous != kOpNClass && previous != kOpXClass && previous != kOpRef &&
            previous != kOpRefI && previous != kOpDnRef && previous != kOpDnRefI)
          return false;
        break;
      case kXClass:
        if (!XClass(pos, &length)) return false;
        break;
      case kRef:
      case kCondRef:
      case kClose:
        if (!Group(Get16(pos + 1))) return false;
        break;
      case kCondRecurse:  // any number: the matcher only compares it
        break;
      case kDnRef:
      case kCondDnRef:
        if (!NameRange(pos + 1)) return false;
        break;
      case kRecurse: {
        const uint32_t target = Get16(pos + 1);
        if (target >= kMaxCode) return false;
        Mark(called_, target);
        recursions = true;
        break;
      }
      case kZero:
        next = op == kOpBraPosZero ? kPossessiveNext : kBracketNext;
        break;
      case kMark:
        length = 3 + c_[pos + 1];
        if (!Has(pos, length) || c_[pos + length - 1] != 0) return false;
        break;
      case kBracket: {
        if (depth == kMaxDepth || Get16(pos + 1) == 0) return false;
        if (hlp_IsCapturing(op)) {
          const uint32_t group = Get16(pos + 3);
          if (!Group(group)) return false;
          if (group > highestGroup_) highestGroup_ = group;
        }
        open_[depth++] = {pos, pos, op, 1};
        Mark(brackets_, pos);
        if (hlp_IsConditional(op)) next = kConditionOrCallout;
        break;
      }
      case kAlt: {
        if (depth == 0) return false;
        hlp_Open &b = open_[depth - 1];
        if ((uint64_t)b.segment + Get16(b.segment + 1) != pos) return false;
        if (b.branches < 3) ++b.branches;
        // A conditional group has a yes and a no branch at most.
        if (hlp_IsConditional(b.op) && b.branches > 2) return false;
        b.segment = pos;
        break;
      }
      case kKet: {
        if (depth == 0) return false;
        const hlp_Open &b = open_[depth - 1];
        if ((uint64_t)b.segment + Get16(b.segment + 1) != pos || pos - Get16(pos + 1) != b.start) return false;
        // Possessive brackets end in KETRPOS, assertions in a plain KET.
        if ((op == kOpKetRPos) != hlp_IsPossessive(b.op)) return false;
        if (hlp_IsAssertion(b.op) && op != kOpKet) return false;
        if (--depth == 0) wholeClosed = true;
        break;
      }
      case kEnd:
        return false;  // END inside a bracket, or before any
      default:
        return false;
    }
    if (met_ != nullptr) met_[op / 32] |= (TAMR_U32)1 << (op % 32);
    previous = op;
    pos += length;
  }

  // Every recursion leads to a bracket (the whole pattern's at offset 0).
  if (recursions) {
    for (uint32_t w = 0; w < kMaxCode / 64; ++w)
      if ((called_[w] & ~brackets_[w]) != 0) return false;
  }
  return true;
}

// ---- Header ----

constexpr TAMR_U32 kPcreMagic = 0x50435245u;  // "PCRE" in host order
constexpr unsigned long kTablesOffset = 48;

// Private flags: 8-bit, 16-bit and 32-bit mode, then what the compiler found.
constexpr TAMR_U32 kFlagMode8 = 0x0001, kFlagMode16 = 0x0002, kFlagMode32 = 0x0004;
constexpr TAMR_U32 kFlagsKnown = kFlagMode8 | kFlagMode16 | kFlagMode32 | 0xfff0;
// Options a compiled pattern may carry.
constexpr TAMR_U32 kOptionsKnown =
    PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL | PCRE_EXTENDED | PCRE_ANCHORED | PCRE_DOLLAR_ENDONLY |
    PCRE_EXTRA | PCRE_UNGREEDY | PCRE_UTF8 | PCRE_NO_AUTO_CAPTURE | PCRE_NO_UTF8_CHECK | PCRE_AUTO_CALLOUT |
    PCRE_NEVER_UTF | PCRE_NO_AUTO_POSSESS | PCRE_FIRSTLINE | PCRE_DUPNAMES | PCRE_NEWLINE_CR |
    PCRE_NEWLINE_LF | PCRE_NEWLINE_ANY | PCRE_BSR_ANYCRLF | PCRE_BSR_UNICODE | PCRE_JAVASCRIPT_COMPAT |
    PCRE_NO_START_OPTIMIZE | PCRE_UCP;

constexpr TAMR_U32 kNewlineMask = PCRE_NEWLINE_CR | PCRE_NEWLINE_LF | PCRE_NEWLINE_ANY;

TAMR_U32 hlp_Host32(const unsigned char *b) {
  TAMR_U32 v;
  tts_kx_cstdlib_memcpy(&v, b, 4);
  return v;
}
TAMR_U32 hlp_Host16(const unsigned char *b) {
  uint16_t v;
  tts_kx_cstdlib_memcpy(&v, b, 2);
  return v;
}

// The layout above is that of one library release; another release may
// number its opcodes differently, and then no stored pattern is trusted.
bool hlp_KnownLibrary() {
  const char *version = pcre_version();
  int linkSize = 0;
  return version != nullptr && tts_kx_cstdlib_strncmp(version, "8.39 ", 5) == 0 &&
         pcre_config(PCRE_CONFIG_LINK_SIZE, &linkSize) == 0 && linkSize == 2;
}

}  // namespace

TAMR_ERROR tts_kx_tamrek_pcre_CheckCompiledEx(const void *bytes, unsigned long byteCount, TAMR_U32 *patternSize,
                                              TAMR_U32 *opcodesMet) {
  if (patternSize != nullptr) *patternSize = 0;
  if (bytes == nullptr || ((uintptr_t)bytes % alignof(void *)) != 0) return KX_PCRE_ERR_INVALID_ARG;
  if (byteCount < KX_PCRE_COMPILED_HEADER_SIZE || !hlp_KnownLibrary()) return KX_PCRE_ERR_BAD_PATTERN;
  const unsigned char *b = static_cast<const unsigned char *>(bytes);
  const TAMR_U32 magic = hlp_Host32(b), size = hlp_Host32(b + 4);
  const TAMR_U32 options = hlp_Host32(b + 8), flags = hlp_Host32(b + 12);
  if (magic != kPcreMagic) return KX_PCRE_ERR_BAD_PATTERN;
  // A block has its header and at least one byte of code.
  if (size <= KX_PCRE_COMPILED_HEADER_SIZE || (unsigned long)size > byteCount) return KX_PCRE_ERR_BAD_PATTERN;
  const void *tables;
  tts_kx_cstdlib_memcpy(&tables, b + kTablesOffset, sizeof tables);
  if (tables != nullptr) return KX_PCRE_ERR_BAD_PATTERN;  // a pointer from another process
  // Options known, one newline convention at most, one \R convention at most.
  if ((options & ~kOptionsKnown) != 0 || (options & kNewlineMask) > PCRE_NEWLINE_ANYCRLF ||
      (options & (PCRE_BSR_ANYCRLF | PCRE_BSR_UNICODE)) == (PCRE_BSR_ANYCRLF | PCRE_BSR_UNICODE))
    return KX_PCRE_ERR_BAD_PATTERN;
  if ((flags & ~kFlagsKnown) != 0 || (flags & (kFlagMode8 | kFlagMode16 | kFlagMode32)) != kFlagMode8)
    return KX_PCRE_ERR_BAD_PATTERN;

  // With the header known to be present, the library's own reading of it
  // agrees on the byte order and size.
  const pcre *code = static_cast<const pcre *>(bytes);
  size_t reported = 0;
  if (pcre_fullinfo(code, nullptr, PCRE_INFO_SIZE, &reported) != 0 || reported != size)
    return KX_PCRE_ERR_BAD_PATTERN;

  const TAMR_U32 firstUnit = hlp_Host16(b + 24), requiredUnit = hlp_Host16(b + 26);
  const TAMR_U32 topBracket = hlp_Host16(b + 30), topBackref = hlp_Host16(b + 32);
  const TAMR_U32 nameOffset = hlp_Host16(b + 34), entrySize = hlp_Host16(b + 36), nameCount = hlp_Host16(b + 38);
  if (firstUnit > 0xff || requiredUnit > 0xff || topBackref > topBracket) return KX_PCRE_ERR_BAD_PATTERN;

  // The name table lies between the header and the code; each entry names
  // a group of the pattern with a NUL-terminated name.
  if (nameOffset != KX_PCRE_COMPILED_HEADER_SIZE) return KX_PCRE_ERR_BAD_PATTERN;
  const uint64_t tableBytes = (uint64_t)nameCount * entrySize;
  if (tableBytes >= size - KX_PCRE_COMPILED_HEADER_SIZE) return KX_PCRE_ERR_BAD_PATTERN;
  if (nameCount > 0 && entrySize < 4) return KX_PCRE_ERR_BAD_PATTERN;
  for (TAMR_U32 i = 0; i < nameCount; ++i) {
    const unsigned char *e = b + KX_PCRE_COMPILED_HEADER_SIZE + (uint64_t)i * entrySize;
    const TAMR_U32 group = ((TAMR_U32)e[0] << 8) | e[1];
    if (group < 1 || group > topBracket || e[2] == 0 ||
        tts_kx_cstdlib_memchr(e + 2, 0, entrySize - 2) == nullptr)
      return KX_PCRE_ERR_BAD_PATTERN;
  }

  const uint64_t codeStart = KX_PCRE_COMPILED_HEADER_SIZE + tableBytes;
  hlp_Walker walker(b + codeStart, (uint32_t)(size - codeStart), (options & PCRE_UTF8) != 0, topBracket,
                    nameCount, opcodesMet);
  // The matcher sizes its work vector, and what every recursion saves and
  // restores, by the highest back reference, which may not pass the highest
  // group; that must be the highest group the code captures, so that no
  // count in the header makes a match take more than the code asks for.
  if (!walker.Run() || walker.HighestGroup() != topBracket) return KX_PCRE_ERR_BAD_PATTERN;
  if (patternSize != nullptr) *patternSize = size;
  return 0;
}
