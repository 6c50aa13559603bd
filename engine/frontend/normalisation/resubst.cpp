// Regular-expression substitution: the substitution object, the output
// buffer with its size limits, the expansion of translation templates and
// the matching loop that the four entry points share.
#include "frontend/normalisation/resubst.h"

#include "frontend/normalisation/resubst_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"

// Replaces the first match or all matches of a PCRE pattern in a subject with an expanded template
// and returns the result in a heap buffer. The string entry points compile their expression and
// then join the path of the compiled ones: resubst_loc_Substitute sets up the output buffer, and
// hlp_Loop alternates between matching, copying the text before the match and expanding the
// template. Text reaches the buffer through hlp_Append, which enforces the size limits and grows
// the block. An error inside the loop ends it at once, and the caller still gets the text built so
// far. Objects are opened first and closed once.
const ModInfo tts_kx_modInfoRettt = {"RETTT", "6.3.2", KX_MOD_RETTT};

namespace {

// Offsets of a match: the whole match and groups 1 to 9.
constexpr int OVECTOR_SIZE = 30;
// Group numbers in a translation saturate here (far above the 9 groups).
constexpr TAMR_U32 GROUP_NUMBER_CAP = 100000;

// Trace-tuning record ids.
constexpr TAMR_U32 TRACE_SUBST = 12;
constexpr TAMR_U32 TRACE_MATCH = 13;
constexpr TAMR_U32 TRACE_PAIR = 14;
constexpr TAMR_U32 TRACE_APPEND = 15;

// The output of one substitution. The block holds capacity + 1 bytes, so
// that the text built so far is always terminated.
struct OutBuf {
  KxHeap *heap;
  KxLog *log;
  char *bytes;
  // Stays at or below capacity. After the closing append of hlp_Loop it also counts the subject's
  // NUL.
  TAMR_U32 used;
  TAMR_U32 capacity;
  TAMR_U32 subjectLength;  // base of the soft limit
  TAMR_U32 traced;         // `used` at the last APPEND record
  bool trace;
};

TAMR_ERROR hlp_NoMemory(KxLog *log) {
  tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_SUB_MSG_NO_MEMORY, nullptr);
  return KX_SUB_ERR_NO_MEMORY;
}

// Adds a piece whole or not at all: the limits and the growth are settled before the first byte is
// copied, so after an error the buffer still ends with the previous piece.
TAMR_ERROR hlp_Append(OutBuf *b, const char *data, TAMR_U32 n) {
  if (b->bytes == nullptr || data == nullptr) {
    tts_kx_log_OutPublic(b->log, &tts_kx_modInfoRettt, KX_SUB_MSG_NO_BUFFER, nullptr);
    return KX_SUB_ERR_INVALID_ARG;
  }
  if (n == 0) return 0;
  // The sum is taken in 64 bits because two 32-bit counts could wrap and slip under the limits.
  const uint64_t total = (uint64_t)b->used + n;
  // Past the soft limit the subject's size decides: a subject of 600000 bytes may grow to 1200000
  // bytes, one of 100 bytes stops at 999999.
  if (total > KX_SUB_MAX_OUTPUT || (total > KX_SUB_SOFT_LIMIT && total > 2 * (uint64_t)b->subjectLength)) {
    const TAMR_U32 shown = total > 0xffffffffu ? 0xffffffffu : (TAMR_U32)total;
    tts_kx_log_OutPublic(b->log, &tts_kx_modInfoRettt, KX_SUB_MSG_LIMIT, "%s%u", "bufferLimitBytes", shown);
    return KX_SUB_ERR_LIMIT;
  }
  if (total > b->capacity) {
    // Rounds up to the next multiple of the step, and a full multiple moves on by one more: a
    // total of 127 gives 128, a total of 128 gives 256.
    uint64_t capacity = (total / KX_SUB_GROWTH + 1) * KX_SUB_GROWTH;
    if (capacity > KX_SUB_MAX_OUTPUT) capacity = KX_SUB_MAX_OUTPUT;
    // The result goes to a separate pointer first, so that on failure b->bytes still names the old
    // block, which the caller receives and must free.
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(b->heap, b->bytes, (size_t)capacity + 1));
    if (grown == nullptr) return hlp_NoMemory(b->log);
    b->bytes = grown;
    b->capacity = (TAMR_U32)capacity;
  }
  tts_kx_cstdlib_memcpy(b->bytes + b->used, data, n);
  b->used = (TAMR_U32)total;
  // Needed after each append because the copied piece brings no terminator; the extra byte of the
  // block leaves room for it even when used equals capacity.
  b->bytes[b->used] = 0;
  return 0;
}

// Keeps the low 8 bits only. A value of 0 is appended like any other byte and counts in used,
// although string functions will stop there.
TAMR_ERROR hlp_AppendByte(OutBuf *b, unsigned value) {
  const char c = (char)(value & 0xff);
  return hlp_Append(b, &c, 1);
}

// Logs just the text added since the last record, then moves the mark so that the next record
// starts behind it.
void hlp_TraceAppend(OutBuf *b) {
  if (!b->trace) return;
  tts_kx_log_OutTraceTuningData(b->log, TRACE_APPEND, "%s%.*s", "APPEND", (int)(b->used - b->traced),
                                b->bytes + b->traced);
  b->traced = b->used;
}

int hlp_HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hlp_IsDigit(char c) { return c >= '0' && c <= '9'; }

// Byte of the escape "\e..." whose first character is `c` (a b e f n r t v),
// or -1.
int hlp_ControlEscape(char c) {
  switch (c) {
    case 'a':
      return 7;
    case 'b':
      return 8;
    case 'e':
      return 27;
    case 'f':
      return 12;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'v':
      return 11;
    default:
      return -1;
  }
}

// Appends group `n` of the match when it exists and took part.
TAMR_ERROR hlp_AppendGroup(OutBuf *b, const char *subject, const int *ov, int pairs, TAMR_U32 n) {
  // The range test must come first, as it guards the index into ov. For "(a)|(b)" matching "b"
  // there are 3 pairs and group 1 has offset -1, so "$1" and "$3" both insert nothing.
  if (n >= (TAMR_U32)pairs || ov[2 * n] < 0) return 0;
  return hlp_Append(b, subject + ov[2 * n], (TAMR_U32)(ov[2 * n + 1] - ov[2 * n]));
}

// Expands the translation template for one match (see the header). Literal
// runs are appended in one piece.
TAMR_ERROR hlp_Expand(OutBuf *b, const char *translation, const char *subject, const int *ov, int pairs) {
  // The bytes from run up to p are literal text not yet appended. Each branch that handles a "$"
  // reference or an escape flushes them first, to keep the output in order, and then sets run
  // anew, since flush does not move it.
  const char *run = translation;
  const char *p = translation;
  TAMR_ERROR e = 0;
  auto flush = [&](const char *end) { return end > run ? hlp_Append(b, run, (TAMR_U32)(end - run)) : 0; };
  while (*p != 0) {
    if (*p == '$') {
      const char *q = p + 1;
      const bool braced = *q == '{';
      if (braced) ++q;
      if (!braced && !hlp_IsDigit(*q)) {  // a literal "$"
        // The "$" stays inside the current run and goes out with the next flush.
        ++p;
        continue;
      }
      if ((e = flush(p)) != 0) return e;
      TAMR_U32 n = 0;
      const char *digits = q;
      while (hlp_IsDigit(*q)) {
        n = n * 10 + (TAMR_U32)(*q - '0');
        // Without the cap a long number could wrap to a valid group: 4294967296 would become 0 and
        // insert the whole match. Capped, the product stays far inside 32 bits and the number
        // fails the range test in hlp_AppendGroup.
        if (n > GROUP_NUMBER_CAP) n = GROUP_NUMBER_CAP;
        ++q;
      }
      if (!braced) {
        e = hlp_AppendGroup(b, subject, ov, pairs, n);
      } else if (*q == '}') {
        // Empty braces "${}" stand for group 0, the whole match.
        e = hlp_AppendGroup(b, subject, ov, pairs, q == digits ? 0 : n);
        ++q;
      }  // "${" and digits without "}" insert nothing; scanning goes on after the digits
      if (e != 0) return e;
      // Scanning resumes at the first character not consumed, so "${x}" leaves "x}" as literal
      // text.
      p = run = q;
      continue;
    }
    if (*p != '\\') {
      ++p;
      continue;
    }
    if ((e = flush(p)) != 0) return e;
    const char c = p[1];
    if (c == 0) {  // a backslash at the very end
      e = hlp_AppendByte(b, 0);
      // Steps over the backslash only. p then stands on the terminator, the loop ends and the last
      // flush finds an empty run.
      p = run = p + 1;
    } else if (hlp_ControlEscape(c) >= 0) {
      e = hlp_AppendByte(b, (unsigned)hlp_ControlEscape(c));
      p = run = p + 2;
    } else if (c >= '0' && c <= '7') {
      unsigned value = 0;
      const char *q = p + 1;
      // Takes at most three digits: "\101" gives 65, and "\1234" gives byte 83 followed by a
      // literal "4". "\777" is 511, which hlp_AppendByte cuts to 255.
      for (int i = 0; i < 3 && *q >= '0' && *q <= '7'; ++i, ++q) value = value * 8 + (unsigned)(*q - '0');
      e = hlp_AppendByte(b, value);
      p = run = q;
    } else if (c == 'x') {
      unsigned value = 0;
      const char *q = p + 2;
      // Takes at most two digits: "\x41" gives 65. With no hex digit after the "x" the value stays
      // 0 and a zero byte is appended.
      for (int i = 0; i < 2 && hlp_HexValue(*q) >= 0; ++i, ++q)
        value = value * 16 + (unsigned)hlp_HexValue(*q);
      e = hlp_AppendByte(b, value);
      p = run = q;
    } else {  // the escaped character itself starts the next run
      // p skips the escaped character so that it is not read as the start of a reference or
      // another escape: "\$1" comes out as "$1".
      run = p + 1;
      p += 2;
    }
    if (e != 0) return e;
  }
  return flush(p);
}

// Continuation bytes that a UTF-8 lead byte announces.
TAMR_U32 hlp_Continuations(unsigned char lead) {
  if (lead >= 0xfc) return 5;
  if (lead >= 0xf8) return 4;
  if (lead >= 0xf0) return 3;
  if (lead >= 0xe0) return 2;
  if (lead >= 0xc0) return 1;
  return 0;
}

// A matcher result below 0 other than "no match": logged, as its engine code.
TAMR_ERROR hlp_MatcherFailure(KxLog *log, int rc) {
  // The converted engine code is returned, not one of the KX_SUB_ERR codes, so callers can meet
  // other values than those.
  const TAMR_ERROR e = tts_kx_tamrek_pcre_ErrorToWzError(rc);
  if (rc == PCRE_ERROR_NOMEMORY)
    tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_SUB_MSG_NO_MEMORY, nullptr);
  else
    tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_SUB_MSG_MATCHER, "%s%x", "wzError", e);
  return e;
}

// Ties one subject to one pattern for the length of a loop. Each Run may overwrite ov, so the
// offsets of a match must be used before the next call.
struct Matcher {
  SubObject *o;
  const pcre *code;
  const char *subject;
  int length;
  int options;  // no UTF-8 check once the first attempt has checked the subject
  bool trace;
  KxLog *log;
  // PCRE returns offsets in the first two thirds of this array and uses the rest as workspace: 30
  // ints give 10 pairs, the whole match and 9 groups.
  int ov[OVECTOR_SIZE];

  // The number of pairs (0 for too many groups), PCRE_ERROR_NOMATCH, or
  // another failure.
  int Run(int offset) {
    if (trace) tts_kx_log_OutTraceTuningData(log, TRACE_MATCH, "%s%s %s%d", "BEG", "", "IDXBEG", offset);
    int rc =
        tts_kx_tamrek_pcre_exec(o->hPcre, code, nullptr, subject, length, offset, options, ov, OVECTOR_SIZE);
    // A match or a plain "no match" shows that the subject passed the check, so later attempts on
    // the same bytes need not repeat it. Other failures leave the options as they are.
    if (rc >= 0 || rc == PCRE_ERROR_NOMATCH) options = PCRE_NO_UTF8_CHECK;
    if (!trace) return rc;
    if (rc < 0) {
      tts_kx_log_OutTraceTuningData(log, TRACE_MATCH, "%s%s %s%s %s%u", "RES", "NOMATCH", "END", "", "RETC",
                                    rc == PCRE_ERROR_NOMATCH ? 0u : tts_kx_tamrek_pcre_ErrorToWzError(rc));
      return rc;
    }
    if (rc == 0) {
      tts_kx_log_OutTraceTuningData(log, TRACE_MATCH, "%s%d %s%s", "IDXBEG", offset, "RES", "UNEXP");
      return rc;
    }
    tts_kx_log_OutTraceTuningData(log, TRACE_MATCH, "%s%s %s%s %s%d %s%d", "END", "", "RES", "MATCH",
                                  "IDXBEG", ov[0], "IDXEND", ov[1]);
    for (int i = 0; i < rc; ++i)
      tts_kx_log_OutTraceTuningData(log, TRACE_PAIR, "%s%d %s%d %s%d", "$", i, "IDXBEG", ov[2 * i], "IDXEND",
                                    ov[2 * i + 1]);
    return rc;
  }
};

TAMR_ERROR hlp_Loop(SubObject *o, const pcre *code, const char *translation, const char *subject,
                    TAMR_U32 length, bool global, OutBuf *b) {
  // Even a pattern that matches the empty string inserts nothing here; the output stays the empty
  // string set up by the caller.
  if (length == 0) return 0;  // the empty string, not matched
  Matcher m{o, code, subject, (int)length, 0, b->trace, b->log, {}};
  // Everything before start is already in the output. Each round appends the text from start to
  // the match, then the expansion, and moves start to the match's end. With "\d+" and "<$0>", a
  // global run over "a1b22" appends "a", "<1>", "b", "<22>".
  TAMR_U32 start = 0;
  int prevStart = -1, prevEnd = -1;
  for (;;) {
    int rc = m.Run((int)start);
    if (rc >= 0 && m.ov[0] == prevStart && m.ov[1] == prevEnd) {
      // The same empty match again: try one character further, never past
      // the subject's end. The skipped character goes out with the text
      // before the next match.
      if (b->trace)
        tts_kx_log_OutTraceTuningData(b->log, TRACE_MATCH, "%s%s %s%s", "RES", "NOMATCH", "END", "");
      // Skipping a whole UTF-8 character keeps the next offset on a character boundary. start
      // itself stays put: for "x*" and "-" on "abc" the second round matches at 1, copies "a" from
      // offset 0, and the result is "-a-b-c-".
      TAMR_U32 next = start + 1 + hlp_Continuations((unsigned char)subject[start]);
      if (next > length) next = length;
      rc = m.Run((int)next);
    }
    // Also reached after the retry; start still marks the uncopied rest, which the final append
    // delivers.
    if (rc == PCRE_ERROR_NOMATCH) break;
    if (rc < 0) return hlp_MatcherFailure(b->log, rc);
    const int pairs = rc;  // 0: more groups than the offsets hold, none inserted
    TAMR_ERROR e = hlp_Append(b, subject + start, (TAMR_U32)m.ov[0] - start);
    if (e != 0) return e;
    hlp_TraceAppend(b);
    // Tested only once a match exists, so a null translation is no error for a subject without a
    // match. On this error the text before the match is already in the output.
    if (translation == nullptr) {
      tts_kx_log_OutPublic(b->log, &tts_kx_modInfoRettt, KX_SUB_MSG_NO_TRANSLATION, nullptr);
      return KX_SUB_ERR_INVALID_ARG;
    }
    if ((e = hlp_Expand(b, translation, subject, m.ov, pairs)) != 0) return e;
    hlp_TraceAppend(b);
    start = (TAMR_U32)m.ov[1];
    prevStart = m.ov[0];
    prevEnd = m.ov[1];
    // A match that reaches the subject's end finishes the loop, so no further empty match is tried
    // there. This also keeps the read of subject[start] above inside the text.
    if (!global || start >= length) break;
  }
  // The extra byte is the subject's own NUL, so the subject must be terminated at length, and the
  // terminator counts towards the size limits.
  const TAMR_ERROR e = hlp_Append(b, subject + start, length - start + 1);
  hlp_TraceAppend(b);
  return e;
}

bool hlp_ObjectValid(const SubObject *o) {
  return o != nullptr && o->rsrc != nullptr && o->rsrc->pHeap != nullptr;
}

TAMR_ERROR hlp_Entry(SubObject *o, const pcre *code, const char *translation, const char *subject,
                     bool global, char **output) {
  // The checks come before the length is taken, since that reads the subject.
  if (!hlp_ObjectValid(o) || subject == nullptr || output == nullptr) return KX_SUB_ERR_INVALID_ARG;
  return resubst_loc_Substitute(o, code, translation, subject, tts_kx_cstdlib_strlen(subject), global,
                                output);
}

TAMR_ERROR hlp_StringEntry(SubObject *o, const char *expression, const char *translation, const char *subject,
                           bool global, char **output) {
  // The object is checked here as well as in hlp_Entry because its matcher handle and log are used
  // before that call.
  if (!hlp_ObjectValid(o) || subject == nullptr || output == nullptr || expression == nullptr)
    return KX_SUB_ERR_INVALID_ARG;
  const char *errorText = nullptr;
  int errorOffset = 0;
  pcre *code = tts_kx_tamrek_pcre_compile(o->hPcre, expression, 0, &errorText, &errorOffset, nullptr);
  if (code == nullptr) {
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoRettt, KX_SUB_MSG_COMPILE, "%s%s%s%s%s%d",
                         "regularExpression", expression, "message", errorText ? errorText : "",
                         "characterPosition", errorOffset);
    return KX_SUB_ERR_INVALID_ARG;
  }
  const TAMR_ERROR e = hlp_Entry(o, code, translation, subject, global, output);
  // The compiled block lives for this one call and is released whether or not the substitution
  // succeeded.
  tts_kx_heap_Free(o->rsrc->pHeap, code);
  return e;
}

// A missing parameter store and a failed read both give the default. Values outside 16 bits wrap:
// 65546 becomes 10 and -1 becomes 65535.
TAMR_U16 hlp_FrameParam(RsrcRecord *rsrc, const char *name) {
  TAMR_S32 value = 0;
  if (rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetInt(rsrc->pParamc, name, &value) != 0)
    return KX_SUB_DEFAULT_FRAMES;
  return (TAMR_U16)((TAMR_U32)value & 0xffff);
}

}  // namespace

TAMR_ERROR resubst_loc_Substitute(SubObject *o, const pcre *code, const char *translation,
                                  const char *subject, uint64_t length, bool global, char **output) {
  KxLog *log = o->rsrc->pLog;
  // The subscriber is looked up once, so a substitution is traced from beginning to end or not at
  // all.
  OutBuf b{o->rsrc->pHeap, log, nullptr, 0, 0, 0, 0, tts_kx_log_HasTraceTuningDataSubscriber(log) != 0};
  if (b.trace) tts_kx_log_OutTraceTuningData(log, TRACE_SUBST, "%s%s", "BEG", "");
  TAMR_ERROR e = 0;
  // Refusing these lengths keeps the int casts of the length and offsets in range. On this path
  // *output is left untouched.
  if (length >= KX_SUB_MAX_SUBJECT) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_SUB_MSG_SUBJECT_TOO_LONG, "%s%u", "bufferBytes",
                         length > 0xffffffffu ? 0xffffffffu : (TAMR_U32)length);
    e = KX_SUB_ERR_LIMIT;
  } else if (*output != nullptr) {
    b.bytes = *output;
    // The real block size is unknown, but it must hold the string and its NUL, so the string
    // length is a capacity that cannot overstate it.
    b.capacity = (TAMR_U32)tts_kx_cstdlib_strlen(*output);
  } else {
    b.bytes = static_cast<char *>(tts_kx_heap_Calloc(b.heap, KX_SUB_GROWTH, 1));
    if (b.bytes == nullptr) e = hlp_NoMemory(log);
    // One byte of the block is kept for the terminator: 128 bytes allocated, capacity 127.
    b.capacity = KX_SUB_GROWTH - 1;
  }
  if (e == 0) {
    // Drops the old content of a buffer taken over from the caller. The subject and the
    // translation must therefore not lie in that buffer, which may also move when it grows.
    b.bytes[0] = 0;
    b.subjectLength = (TAMR_U32)length;
    // The pointer is stored back after success and failure alike, because growth may have replaced
    // the block that *output named.
    e = hlp_Loop(o, code, translation, subject, (TAMR_U32)length, global, &b);
    *output = b.bytes;
  }
  if (b.trace)
    tts_kx_log_OutTraceTuningData(log, TRACE_SUBST, "%s%s %s%u %s%s", "END", "", "RETC", e, "OUT",
                                  b.bytes ? b.bytes : "");
  return e;
}

TAMR_ERROR tts_kx_sub_OpenMatcher(KX_HRESOURCE hResource, RsrcRecord *rsrc, KX_HPCRE *handle) {
  *handle = KX_HPCRE{};
  const TAMR_U16 blocks = hlp_FrameParam(rsrc, "retttmaxpcreframeblocks");
  const TAMR_U16 frames = hlp_FrameParam(rsrc, "retttnumframesinblock");
  KX_HPCRE h{};
  TAMR_ERROR e = tts_kx_tamrek_pcre_ObjOpen(hResource, &h);
  if (e != 0) return e;
  e = tts_kx_tamrek_pcre_Init(h, blocks, frames);
  // A handle that opened but failed to initialise is closed here, so the caller has nothing to
  // release after an error.
  if (e != 0) {
    tts_kx_tamrek_pcre_ObjClose(h);
    return e;
  }
  *handle = h;
  return 0;
}

TAMR_ERROR tts_kx_sub_ObjOpen(KX_HRESOURCE hResource, SubObject **object) {
  if (object == nullptr) return KX_SUB_ERR_INVALID_ARG;
  *object = nullptr;
  RsrcRecord *rsrc = nullptr;
  // The shared null resource is refused like a failed lookup, and a heap is required because the
  // object itself is allocated from it.
  if (tts_kx_InitRsrcFunction(hResource, &rsrc) != 0 || rsrc == nullptr || rsrc == &tts_kx_g_NullResource ||
      rsrc->pHeap == nullptr)
    return KX_SUB_ERR_INVALID_ARG;
  SubObject *o = tts_kx_heap_New<SubObject>(rsrc->pHeap);
  if (o == nullptr) return hlp_NoMemory(rsrc->pLog);
  o->hRsrc = hResource;
  o->rsrc = rsrc;
  const TAMR_ERROR e = tts_kx_sub_OpenMatcher(hResource, rsrc, &o->hPcre);
  // Frees the half-built object; *object was cleared at the start and stays null.
  if (e != 0) {
    tts_kx_heap_Free(rsrc->pHeap, o);
    return e;
  }
  *object = o;
  return 0;
}

// Both shutdown steps run even if the first fails, and the earlier error is the one reported. The
// object is freed in either case, so it must not be used or closed again after an error from these
// steps.
TAMR_ERROR tts_kx_sub_ObjClose(SubObject *object) {
  if (!hlp_ObjectValid(object)) return KX_SUB_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_tamrek_pcre_DeInit(object->hPcre);
  const TAMR_ERROR closed = tts_kx_tamrek_pcre_ObjClose(object->hPcre);
  if (e == 0) e = closed;
  tts_kx_heap_Free(object->rsrc->pHeap, object);
  return e;
}

// Replaces the first match only. The compiled pattern remains the caller's and is not freed here.
TAMR_ERROR tts_kx_sub_SubCompiledRe(SubObject *object, const pcre *code, const char *translation,
                                    const char *subject, char **output) {
  return hlp_Entry(object, code, translation, subject, false, output);
}

// Goes on until no match is left or the subject's end is reached; the pattern remains the caller's
// here too.
TAMR_ERROR tts_kx_sub_GsubCompiledRe(SubObject *object, const pcre *code, const char *translation,
                                     const char *subject, char **output) {
  return hlp_Entry(object, code, translation, subject, true, output);
}

// Compiles the expression on each call; for repeated use of one expression the compiled form
// avoids that cost.
TAMR_ERROR tts_kx_sub_SubStringRe(SubObject *object, const char *expression, const char *translation,
                                  const char *subject, char **output) {
  return hlp_StringEntry(object, expression, translation, subject, false, output);
}

TAMR_ERROR tts_kx_sub_GsubStringRe(SubObject *object, const char *expression, const char *translation,
                                   const char *subject, char **output) {
  return hlp_StringEntry(object, expression, translation, subject, true, output);
}
