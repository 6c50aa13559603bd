// Marker catalogue and the text form of markers.
#include "streams/marker.h"

namespace {

// Converts marker type ids to names, and whole marker records to and from one line of text. One
// table drives both directions: it is searched by name when reading and by id when writing, and
// its flags say which types carry a number. String arguments are decided by a separate type list,
// which both directions ask before the flags. Writing first widens the short record to the
// internal one; reading fills an internal record and narrows it at the end, so both layouts share
// one code path. A change to the written token order must be made in the reader too.
constexpr TAMR_U32 A = 1;  // numeric argument in the text form (flag A)
constexpr TAMR_U32 B = 1;  // numeric argument in the text form (flag B)

}  // namespace

// BRK, BEGIN, END, NEW and SET_LANG_BIAS have a flag although their argument is a string; the
// string test runs first, so the flag does not affect their text. Types 39, 41 and 998 are in the
// catalogue but have no row here, and a lookup for them yields the closing row, which must stay
// last.
const MarkerTableRow markerTable[] = {
    {"UNDEF", MARKER_UNDEF, 0, 0},
    {"WORD", MARKER_WORD, 0, 0},
    {"SENTENCE_BOUNDARY", MARKER_SENTENCE_BOUNDARY, 0, B},
    {"ESC_SENTENCE_BOUNDARY", MARKER_ESC_SENTENCE_BOUNDARY, 0, B},
    {"PARAGRAPH_BOUNDARY", MARKER_PARAGRAPH_BOUNDARY, 0, B},
    {"TERM", MARKER_TERM, 0, B},
    {"SET_TYPE_OF_DOCUMENT", MARKER_SET_TYPE_OF_DOCUMENT, 0, 0},
    {"SET_TYPE_OF_INPUT", MARKER_SET_TYPE_OF_INPUT, 0, B},
    {"INSERT_PAUSE", MARKER_INSERT_PAUSE, 0, B},
    {"PUT_SENTENCE_ACCENT", MARKER_PUT_SENTENCE_ACCENT, 0, 0},
    {"PUT_WORD_STRESS_1", MARKER_PUT_WORD_STRESS_1, 0, 0},
    {"PUT_WORD_STRESS_2", MARKER_PUT_WORD_STRESS_2, 0, 0},
    {"SET_DOMAIN", MARKER_SET_DOMAIN, 0, 0},
    {"SET_DEFAULT", MARKER_SET_DEFAULT, 0, 0},
    {"SET_PARTOFSPEECH", MARKER_SET_PARTOFSPEECH, 0, B},
    {"SET_PITCH_100", MARKER_SET_PITCH_100, 0, B},
    {"SET_RATE_100", MARKER_SET_RATE_100, 0, B},
    {"SET_RATE_WPM", MARKER_SET_RATE_WPM, 0, B},
    {"SET_READ_MODE", MARKER_SET_READ_MODE, 0, B},
    {"SET_TN", MARKER_SET_TN, 0, 0},
    {"SET_VOICE", MARKER_SET_VOICE, 0, 0},
    {"SET_VOLUME_100", MARKER_SET_VOLUME_100, 0, B},
    {"SET_WAIT_FACTOR", MARKER_SET_WAIT_FACTOR, 0, B},
    {"INSERT_AUDIO", MARKER_INSERT_AUDIO, 0, 0},
    {"INSERT_BOOKMARK", MARKER_INSERT_BOOKMARK, 0, 0},
    {"SET_SPELL_PAUSE", MARKER_SET_SPELL_PAUSE, 0, B},
    {"MULTIWORD", MARKER_MULTIWORD, 0, B},
    {"PHONEME", MARKER_PHONEME, A, 0},
    {"SET_PHON", MARKER_SET_PHON, 0, 0},
    {"SET_LANG", MARKER_SET_LANG, 0, 0},
    {"SET_HEXA", MARKER_SET_HEXA, 0, 0},
    {"PHONEME_WZP", MARKER_PHONEME_WZP, 0, 0},
    {"INSERT_PROMPT", MARKER_INSERT_PROMPT, 0, 0},
    {"SET_LANG_BIAS", MARKER_SET_LANG_BIAS, 0, B},
    {"PROSODY", MARKER_PROSODY, 0, 0},
    {"NLU", MARKER_NLU, 0, 0},
    {"EMPHASIS", MARKER_EMPHASIS, 0, 0},
    {"SET_PITCHDYN", MARKER_SET_PITCHDYN, 0, B},
    {"BRK", MARKER_BRK, A, 0},
    {"BEGIN", MARKER_BEGIN, A, 0},
    {"END", MARKER_END, A, 0},
    {"NEW", MARKER_NEW, A, 0},
    {"SET_POSSTR", MARKER_SET_POSSTR, 0, 0},
    {"SET_TOK", MARKER_SET_TOK, 0, 0},
    {"REF", MARKER_REF, 0, 0},
    {"SYNC", MARKER_SYNC, 0, 0},
    {"", 0, 0, 0},
};

// The closing row is left out of the count, so searches cannot match its empty name and
// markerTable[markerTableRows] is that row.
const unsigned markerTableRows = sizeof(markerTable) / sizeof(markerTable[0]) - 1;

// The ids have gaps (14 is followed by 16), so a row's position is not its id and lookups must
// compare ids.
const MarkerCatalogueRow MARKER2STRING[] = {
    {0, "MARKER_UNDEF"}, {1, "MARKER_WORD"}, {2, "MARKER_SENTENCE_BOUNDARY"},
    {3, "MARKER_ESC_SENTENCE_BOUNDARY"}, {4, "MARKER_PARAGRAPH_BOUNDARY"}, {5, "MARKER_TERM"},
    {6, "MARKER_SET_TYPE_OF_DOCUMENT"}, {7, "MARKER_SET_TYPE_OF_INPUT"}, {8, "MARKER_INSERT_PAUSE"},
    {9, "MARKER_PUT_SENTENCE_ACCENT"}, {10, "MARKER_PUT_WORD_STRESS_1"}, {11, "MARKER_PUT_WORD_STRESS_2"},
    {12, "MARKER_SET_DOMAIN"}, {13, "MARKER_SET_DEFAULT"}, {14, "MARKER_SET_PARTOFSPEECH"},
    {16, "MARKER_SET_PITCH_100"}, {18, "MARKER_SET_RATE_100"}, {19, "MARKER_SET_RATE_WPM"},
    {20, "MARKER_SET_READ_MODE"}, {21, "MARKER_SET_TN"}, {22, "MARKER_SET_VOICE"},
    {24, "MARKER_SET_VOLUME_100"}, {25, "MARKER_SET_WAIT_FACTOR"}, {26, "MARKER_INSERT_AUDIO"},
    {29, "MARKER_INSERT_BOOKMARK"}, {31, "MARKER_SET_SPELL_PAUSE"}, {32, "MARKER_MULTIWORD"},
    {33, "MARKER_PHONEME"}, {34, "MARKER_SET_PHON"}, {36, "MARKER_SET_LANG"}, {37, "MARKER_SET_HEXA"},
    {38, "MARKER_PHONEME_WZP"}, {39, "MARKER_INT_HEXA"}, {40, "MARKER_INSERT_PROMPT"},
    {41, "MARKER_INT_WORD"}, {42, "MARKER_SET_LANG_BIAS"}, {50, "MARKER_PROSODY"}, {51, "MARKER_NLU"},
    {52, "MARKER_EMPHASIS"}, {53, "MARKER_SET_PITCHDYN"}, {54, "MARKER_BRK"}, {55, "MARKER_BEGIN"},
    {56, "MARKER_END"}, {57, "MARKER_NEW"}, {58, "MARKER_SET_POSSTR"}, {59, "MARKER_SET_TOK"},
    {998, "MARKER_UDCTREF"}, {999, "MARKER_REF"}, {0x4000, "MARKER_SYNC"},
};

const unsigned MARKER2STRING_COUNT = sizeof(MARKER2STRING) / sizeof(MARKER2STRING[0]);

const char *tts_kx_marker_CatalogueName(TAMR_U32 type) {
  for (unsigned i = 0; i < MARKER2STRING_COUNT; ++i)
    if (MARKER2STRING[i].id == type) return MARKER2STRING[i].name;
  return nullptr;
}

// Decides which member of the argument union is read. For a type listed here the writer follows
// `arg.str` as a pointer, so a type with a numeric argument must not be added.
bool tts_kx_marker_HasStringArg(TAMR_U32 type) {
  switch (type) {
    case 6: case 12: case 21: case 22: case 26: case 29: case 34: case 36: case 37: case 38:
    case 39: case 40: case 42: case 50: case 51: case 52: case 54: case 55: case 56: case 57:
    case 58:
      return true;
    default:
      return false;
  }
}

// The answer does not cover markers read from text: `tts_kx_marker_deserialize` makes a heap copy
// of the string for type 38 too.
bool tts_kx_marker_OwnsString(TAMR_U32 type) {
  return type != MARKER_PHONEME_WZP && tts_kx_marker_HasStringArg(type);
}

namespace {

bool hlp_StrEq(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of `a`, so a mere prefix fails here:
  // "INT" against "INTX" compares NUL with 'X'.
  return *a == *b;
}

unsigned long hlp_StrLen(const char *s) {
  unsigned long n = 0;
  while (s[n]) ++n;
  return n;
}

const MarkerTableRow &hlp_ClosingRow() { return markerTable[markerTableRows]; }

}  // namespace

// A miss and the name "UNDEF" both give type 0 and zero flags; only the result, 20 or 0, tells
// them apart. A null name is a miss, and each output pointer may be null.
int tts_kx_marker_string2tag(const char *name, TAMR_U32 *type, TAMR_U32 *flagA, TAMR_U32 *flagB) {
  const MarkerTableRow *row = &hlp_ClosingRow();
  int rc = 20;
  if (name != nullptr) {
    for (unsigned i = 0; i < markerTableRows; ++i) {
      if (hlp_StrEq(markerTable[i].name, name)) {
        row = &markerTable[i];
        rc = 0;
        break;
      }
    }
  }
  if (type) *type = row->id;
  if (flagA) *flagA = row->flagA;
  if (flagB) *flagB = row->flagB;
  return rc;
}

// Even on a miss `*rowOut` is set, to the closing row, so the row's name can be used without a
// null test. `tts_kx_marker_serialize` relies on this.
int tts_kx_marker_tag2string(TAMR_U32 type, const MarkerTableRow **rowOut, TAMR_U32 *flagA, TAMR_U32 *flagB) {
  const MarkerTableRow *row = &hlp_ClosingRow();
  int rc = 20;
  for (unsigned i = 0; i < markerTableRows; ++i) {
    if (markerTable[i].id == type) {
      row = &markerTable[i];
      rc = 0;
      break;
    }
  }
  if (rowOut) *rowOut = row;
  if (flagA) *flagA = row->flagA;
  if (flagB) *flagB = row->flagB;
  return rc;
}

namespace {

void hlp_AppendU32(MarkerAppendFn append, void *user, uint64_t v) {
  // Filled from the end, because division yields the lowest digit first: 150 stores '0', '5', '1'
  // backwards and leaves p at "150". A 64-bit value has at most 20 digits, so these 24 bytes also
  // hold the NUL.
  char buf[24];
  char *p = buf + sizeof buf - 1;
  *p = 0;
  // The body runs at least once, so that 0 is written as "0" and not as an empty token.
  do {
    *--p = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0);
  append(user, p);
}

}  // namespace

// `is64` must match the record behind `marker`, since it alone decides how the memory is read. The
// internal form adds tokens after refLen, as in "12 9 EXT 0 SET_RATE_100 (150) 7 0". Offsets are
// not written, and no line end is added.
void tts_kx_marker_serialize(MarkerAppendFn append, void *user, const void *marker, int is64) {
  if (append == nullptr || marker == nullptr) return;
  IntMarkerT m{};
  if (is64) {
    m = *static_cast<const IntMarkerT *>(marker);
  } else {
    const auto *s = static_cast<const MarkerT *>(marker);
    m.type = s->type;
    m.refPos = s->refPos;
    m.refLen = s->refLen;
    m.curPos = s->curPos;
    m.curLen = s->curLen;
    m.arg = s->arg;
  }
  hlp_AppendU32(append, user, m.refPos);
  append(user, " ");
  hlp_AppendU32(append, user, m.refLen);
  append(user, " ");
  if (is64) {
    append(user, m.internal ? "INT" : "EXT");
    append(user, " ");
    hlp_AppendU32(append, user, m.extValue);
    // The length is written before the extension so that the extension may contain spaces or
    // brackets: "abc" with extValue 3 gives "3 [3 abc]". A null extension with a non-zero value
    // gives "[]".
    if (m.extValue != 0) {
      append(user, " [");
      if (m.ext != nullptr) {
        hlp_AppendU32(append, user, hlp_StrLen(m.ext));
        append(user, " ");
        append(user, m.ext);
      }
      append(user, "]");
    }
    append(user, " ");
  }
  const MarkerTableRow *row = nullptr;
  TAMR_U32 fa = 0, fb = 0;
  tts_kx_marker_tag2string(m.type, &row, &fa, &fb);
  append(user, row->name);
  append(user, " ");
  if (tts_kx_marker_HasStringArg(m.type)) {
    append(user, "(");
    if (m.arg.str != nullptr) append(user, m.arg.str);
    append(user, ") ");
  } else if (fa || fb) {
    append(user, "(");
    hlp_AppendU32(append, user, (TAMR_U32)m.arg.number);
    append(user, ") ");
  }
  hlp_AppendU32(append, user, m.curPos);
  append(user, " ");
  hlp_AppendU32(append, user, m.curLen);
}

namespace {

bool hlp_IsSep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Cursor over the text being read; tokens are cut in place.
struct Reader {
  char *p;

  // Next token, NUL-terminated in place; null when the text is exhausted.
  char *Token() {
    while (*p && hlp_IsSep(*p)) ++p;
    if (*p == 0) return nullptr;
    char *start = p;
    while (*p && !hlp_IsSep(*p)) ++p;
    // The cursor moves exactly one character past the separator, so after the token "[3" it stands
    // on the first byte of the extension. At the end of the text it stays on the NUL, and the next
    // call returns null.
    if (*p) *p++ = 0;
    return start;
  }
};

bool hlp_ParseU32(const char *s, TAMR_U32 *out) {
  // Null is accepted so that a missing token fails in the same way as a non-numeric one.
  if (s == nullptr || *s < '0' || *s > '9') return false;
  uint64_t v = 0;
  // Large values wrap modulo 2^32, so "4294967297" gives 1. Parsing stops at the first non-digit,
  // so "12x" gives 12.
  for (; *s >= '0' && *s <= '9'; ++s) v = (v * 10 + (uint64_t)(*s - '0')) & 0xffffffffull;
  *out = (TAMR_U32)v;
  return true;
}

bool hlp_ReadNumber(Reader &r, TAMR_U32 *out) { return hlp_ParseU32(r.Token(), out); }

// A decimal length; values past 32 bits saturate instead of wrapping.
bool hlp_ParseLength(const char *s, uint64_t *out) {
  if (s == nullptr || *s < '0' || *s > '9') return false;
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (uint64_t)(*s - '0');
    // Capping after each digit keeps v at or below 2^32 before the next multiplication, so even a
    // very long digit string cannot overflow 64 bits.
    if (v > 0xffffffffull) v = 0x100000000ull;
  }
  *out = v;
  return true;
}

// Copies exactly n characters, so the source needs no NUL there. For n = 0 the result is an empty
// string, which leaves null to mean that memory ran out.
char *hlp_Dup(KxHeap *heap, const char *s, unsigned long n) {
  auto *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d == nullptr) return nullptr;
  for (unsigned long i = 0; i < n; ++i) d[i] = s[i];
  d[n] = 0;
  return d;
}

}  // namespace

int tts_kx_marker_deserialize(KxHeap *heap, char *text, void *marker, int is64) {
  if (marker == nullptr) return 20;
  if (is64)
    *static_cast<IntMarkerT *>(marker) = IntMarkerT{};
  else
    *static_cast<MarkerT *>(marker) = MarkerT{};
  if (text == nullptr) return 20;
  IntMarkerT m{};
  Reader r{text};
  int rc = 0;
  // The exits below go through `finish`, which hands over the fields read so far. Otherwise a
  // string already allocated would be lost to the caller when a later token fails.
  auto finish = [&](int result) {
    if (is64) {
      *static_cast<IntMarkerT *>(marker) = m;
    } else {
      auto *s = static_cast<MarkerT *>(marker);
      s->type = m.type;
      s->refPos = m.refPos;
      s->refLen = m.refLen;
      s->curPos = m.curPos;
      s->curLen = m.curLen;
      s->arg = m.arg;
    }
    return result;
  };
  if (!hlp_ReadNumber(r, &m.refPos) || !hlp_ReadNumber(r, &m.refLen)) return finish(20);
  if (is64) {
    char *ie = r.Token();
    if (ie == nullptr) return finish(20);
    // A token other than "INT" counts as external, not as an error.
    m.internal = hlp_StrEq(ie, "INT") ? 1 : 0;
    if (!hlp_ReadNumber(r, &m.extValue)) return finish(20);
    if (m.extValue != 0) {
      char *open = r.Token();
      if (open == nullptr || open[0] != '[') return finish(20);
      if (!hlp_StrEq(open, "[]")) {
        uint64_t n = 0;
        if (!hlp_ParseLength(open + 1, &n)) return finish(20);
        // The extension is the n bytes after the token's separator; never
        // read past the text that remains (a length too large for 32 bits
        // must not wrap around to a small one).
        const uint64_t avail = hlp_StrLen(r.p);
        if (n > avail) return finish(20);
        m.ext = hlp_Dup(heap, r.p, (unsigned long)n);
        if (m.ext == nullptr) return finish(10);
        // The extension bytes are skipped unexamined, which is what permits separators and "]"
        // inside them. The next token is then the closing bracket.
        r.p += n;
        char *close = r.Token();
        (void)close;  // the closing "]"
      }
    }
  }
  char *name = r.Token();
  if (name == nullptr) return finish(20);
  TAMR_U32 fa = 0, fb = 0;
  // An unknown name is not an error: the type becomes 0 with no argument, so the short form "5 1
  // FOO 7 0" is read with result 0.
  tts_kx_marker_string2tag(name, &m.type, &fa, &fb);
  if (tts_kx_marker_HasStringArg(m.type)) {
    char *open = r.p;
    while (*open && *open != '(') ++open;
    if (*open == 0) return finish(20);
    char *close = nullptr;
    // The last ")" in the remaining text closes the argument, as only two numbers should follow:
    // "(a)b) 7 0" gives "a)b". This needs the text to hold a single marker.
    for (char *q = open + 1; *q; ++q)
      if (*q == ')') close = q;
    if (close == nullptr) return finish(20);
    // "()" gives an allocated empty string, so a null string that was written out does not come
    // back as null.
    m.arg.str = hlp_Dup(heap, open + 1, (unsigned long)(close - open - 1));
    if (m.arg.str == nullptr) return finish(10);
    r.p = close + 1;
  } else if (fa || fb) {
    char *tok = r.p;
    while (*tok && hlp_IsSep(*tok)) ++tok;
    char *end = tok;
    while (*end && *end != ')') ++end;
    // Only the closing parenthesis is required here; opening ones are skipped if present.
    if (*end == 0) return finish(20);
    *end = 0;
    r.p = end + 1;
    while (*tok == '(') ++tok;
    TAMR_U32 v = 0;
    // The result is not checked, so an argument without a leading digit, such as "()", reads as 0.
    hlp_ParseU32(tok, &v);
    m.arg.number = v;
  }
  if (!hlp_ReadNumber(r, &m.curPos) || !hlp_ReadNumber(r, &m.curLen)) rc = 20;
  return finish(rc);
}

// The index is the position in the list, so inserting a word shifts the later indexes. The strings
// are static and must not be freed.
const char *tts_kx_getMarkerArgStr(unsigned index) {
  static const char *const words[] = {"__TAMR_Normal", "normal",     "latin",     "spell",
                                      "spell:",        "spell:alphanumeric", "alphanumeric",
                                      "digits",        "characters", "unknown",   "ins_unknown"};
  return index < sizeof(words) / sizeof(words[0]) ? words[index] : "__not_defined__";
}
