// Applying a prompt-template set to a request text: the slots marked by
// "slotbegin" and "slotend" escapes are cut out into slot values and
// replaced by the set's placeholder, the key so made is looked up, an
// alternative is chosen by the slot values, and its output template is
// filled with them. A text that matches nothing comes back unchanged.
#include "frontend/normalisation/pts.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

constexpr char ESC = 0x1b;
constexpr const char SLOT_BEGIN[] = "slotbegin";
constexpr const char SLOT_END[] = "slotend";
constexpr const char TN_HEAD[] = "\x1b\\tn=";  // a TN escape: head, type, backslash
// Length of TN_HEAD without its NUL: ESC, backslash, t, n and the equals sign make 5. Change it
// together with the string.
constexpr TAMR_U32 TN_HEAD_SIZE = 5;
constexpr TAMR_U32 RECORD_FIELDS = 6;

bool hlp_IsBlank(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

const char *hlp_SkipBlanks(const char *p) {
  while (hlp_IsBlank(*p)) ++p;
  return p;
}

// The escape at `p` (its ESC) when it is one named `name`: *after past its
// closing backslash, else null.
const char *hlp_Markup(const char *p, const char *name, size_t nameLength, const char **value, TAMR_U32 *valueLength) {
  // An ESC that is the last byte of the text stops here, because p[1] is then the NUL. A parse
  // that fails further down may already have written *value and *valueLength, which is why
  // findMarkup hands in locals.
  if (p[1] != '\\') return nullptr;
  const char *q = hlp_SkipBlanks(p + 2);
  if (tts_kx_WZ_strnicmp(q, name, nameLength) != 0) return nullptr;
  q += nameLength;
  // The name must end here, otherwise "slotbeginner" would pass for "slotbegin". The comparison
  // above ignores case.
  if (!(hlp_IsBlank(*q) || *q == '=' || *q == '\\')) return nullptr;
  q = hlp_SkipBlanks(q);
  if (*q == '=') q = hlp_SkipBlanks(q + 1);
  const char *v = q;
  while (*q != 0 && *q != '\\' && !hlp_IsBlank(*q)) ++q;
  *value = v;
  *valueLength = (TAMR_U32)(q - v);
  q = hlp_SkipBlanks(q);
  return *q == '\\' ? q + 1 : nullptr;
}

// Appends to a buffer of known room, or only counts.
struct Sink {
  // Null means counting: length grows the same way with and without a buffer, so a first pass can
  // size the buffers for a second one.
  char *at;
  size_t length;
  void Put(const char *bytes, size_t n) {
    if (at != nullptr && n != 0) tts_kx_cstdlib_memcpy(at + length, bytes, n);
    length += n;
  }
  // Copies the terminating NUL of the empty literal.
  void Nul() { Put("", 1); }
};

// Per slot, values receives the content and a NUL, then the type and a NUL if the set has slot
// types. hlp_Slot walks exactly this layout, so the two must change together.
struct Scan {
  Sink key, values;
  TAMR_U32 slots;
};

// One pass over the text; with buffers it builds the key and the values
// that a pass without them measured.
void hlp_Scan(const PromptTemplateSet *set, const char *text, const char *placeholder, Scan *s, bool build) {
  // With "#" as placeholder, "Hi ", a slot holding "Bob" and "!" give the key "Hi #!" (5 bytes)
  // and the values "Bob" plus NUL (4 bytes). A set with slot types adds one more NUL for the empty
  // type.
  const size_t placeholderLength = tts_kx_cstdlib_strlen(placeholder);
  const char *copyFrom = text, *search = text;
  for (;;) {
    const char *begin = nullptr, *type = nullptr, *beginAfter = nullptr;
    TAMR_U32 typeLength = 0;
    findMarkup(SLOT_BEGIN, search, &begin, &type, &typeLength, &beginAfter);
    if (beginAfter == nullptr) break;
    const char *end = nullptr, *unused = nullptr, *endAfter = nullptr;
    TAMR_U32 unusedLength = 0;
    // The first "slotend" closes the slot, so a further "slotbegin" before it stays in the content
    // as plain text.
    findMarkup(SLOT_END, beginAfter, &end, &unused, &unusedLength, &endAfter);
    // Without a "slotend" after this "slotbegin" there is none after any
    // later one either: no more slots.
    if (endAfter == nullptr) break;
    s->key.Put(copyFrom, (size_t)(begin - copyFrom));
    s->key.Put(placeholder, placeholderLength);
    s->values.Put(beginAfter, (size_t)(end - beginAfter));
    s->values.Nul();
    if (set->slotTypes) {
      s->values.Put(type, typeLength);
      // Logged in the building pass alone, otherwise the measuring pass would report the same slot
      // a second time.
      s->values.Nul();
    } else if (typeLength != 0 && build) {
      tts_kx_log_OutText(set->rsrc->pLog, &tts_kx_modInfoTBM, 1, 0,
                         "Slot type is not supported by currently active Prompt Template Set");
    }
    ++s->slots;
    copyFrom = search = endAfter;
  }
  // The tail after the last complete slot, or the whole text if there is none. An unpaired
  // "slotbegin" stays in it.
  s->key.Put(copyFrom, tts_kx_cstdlib_strlen(copyFrom));
}

// Every CR LF pair becomes a single LF, in place.
void hlp_LineFeeds(char *key) {
  // The write position never overtakes the read position, so no unread byte is lost. A CR without
  // a following LF is kept.
  char *w = key;
  for (const char *r = key; *r != 0; ++r) {
    if (r[0] == '\r' && r[1] == '\n') continue;
    *w++ = *r;
  }
  *w = 0;
}

TAMR_ERROR hlp_Resize(KxHeap *heap, char **output, size_t size) {
  // The caller's *output goes into the reallocation, so it must be initialised beforehand. It is
  // replaced on success alone.
  void *grown = tts_kx_heap_Realloc(heap, *output, size);
  if (grown == nullptr) return KX_TBM_ERR_NO_MEMORY;
  *output = static_cast<char *>(grown);
  return 0;
}

// The slot's content and type (empty without slot types).
void hlp_Slot(const char *values, uint64_t index, int slotTypes, const char **content, const char **type) {
  // `index` counts from 0 and must be below the number of stored slots, as the walk has no end to
  // check against. With slot types each slot takes two strings, so index 2 skips four.
  const char *p = values;
  for (uint64_t i = 0; i < index; ++i) {
    p += tts_kx_cstdlib_strlen(p) + 1;
    if (slotTypes) p += tts_kx_cstdlib_strlen(p) + 1;
  }
  *content = p;
  *type = slotTypes ? p + tts_kx_cstdlib_strlen(p) + 1 : "";
}

// Writes the filled template within `room` bytes, or counts.
struct Filler {
  char *out;
  size_t room;
  size_t length;
  bool overflow;
  void Put(const char *bytes, size_t n) {
    if (out != nullptr) {
      // The NUL needs room as well: with room 4, "abc" fits and "abcd" sets overflow. The flag
      // stays set even if a later, shorter piece fits, so the caller has to look at it once
      // everything was put.
      if (length + n + 1 > room) {
        overflow = true;
        return;
      }
      if (n != 0) tts_kx_cstdlib_memcpy(out + length, bytes, n);
      out[length + n] = 0;
    }
    length += n;
  }
};

// The value with every TN escape of type `from` relabelled as `to`.
void hlp_PutRelabelled(Filler *f, const char *value, const char *from, const char *to, size_t toLength) {
  const size_t fromLength = tts_kx_cstdlib_strlen(from);
  // Start of the text not yet written; it is flushed before each match and once at the end.
  const char *copied = value;
  for (const char *p = value; *p != 0;) {
    if (tts_kx_cstdlib_strncmp(p, TN_HEAD, TN_HEAD_SIZE) == 0 &&
        tts_kx_cstdlib_strncmp(p + TN_HEAD_SIZE, from, fromLength) == 0 && p[TN_HEAD_SIZE + fromLength] == '\\') {
      f->Put(copied, (size_t)(p - copied));
      f->Put(TN_HEAD, TN_HEAD_SIZE);
      f->Put(to, toLength);
      f->Put("\\", 1);
      p += TN_HEAD_SIZE + fromLength + 1;
      copied = p;
    } else {
      ++p;
    }
  }
  f->Put(copied, tts_kx_cstdlib_strlen(copied));
}

TAMR_ERROR hlp_Problem(const char **message, const char *text) {
  if (message != nullptr) *message = text;
  return KX_TBM_ERR_TEMPLATE;
}

// A "$" reference after the dollar: "{" digits ":" type "}" or digits.
struct Reference {
  bool braced;
  bool tooBig;
  uint64_t number;
  const char *problem;  // bad braces: what was expected
  const char *type;     // with braces: the type name and its length
  size_t typeLength;
  const char *next;     // the byte after the reference
};

Reference hlp_Reference(const char *p) {
  Reference r{};
  r.braced = *p == '{';
  if (r.braced) ++p;
  // Digits are optional: without them the number stays 0, which tts_kx_fillInSlots interprets by
  // its mode.
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = (uint64_t)(*p - '0');
    // Tested before multiplying, so the number cannot wrap. 1844674407370955161 still takes the
    // digit 5, which gives UINT64_MAX, but not 6. Once too big, the remaining digits are skipped
    // without being added.
    if (r.number > (UINT64_MAX - digit) / 10) r.tooBig = true;
    if (!r.tooBig) r.number = r.number * 10 + digit;
  }
  if (r.braced) {
    if (*p != ':') {
      r.problem = "bad slot reference: ':' expected";
    } else {
      // The type reaches to the first closing brace: "{2:date}" gives number 2, type "date" and
      // length 4. The type points into the template and has no NUL of its own, hence typeLength.
      const char *close = tts_kx_cstdlib_strchr(p + 1, '}');
      if (close == nullptr) {
        r.problem = "bad slot reference: '}' expected";
      } else {
        r.type = p + 1;
        r.typeLength = (size_t)(close - r.type);
        p = close + 1;
      }
    }
  }
  r.next = p;
  return r;
}

}  // namespace

TAMR_U32 tts_kx_numberOfOccurrences(const char *text, const char *string) {
  // An empty string would be found at the same place forever, since the search advances by its
  // length.
  if (text == nullptr || string == nullptr || string[0] == 0) return 0;
  const size_t n = tts_kx_cstdlib_strlen(string);
  TAMR_U32 count = 0;
  // Occurrences do not overlap: "aa" is counted once in "aaa".
  for (const char *p = tts_kx_cstdlib_strstr(text, string); p != nullptr; p = tts_kx_cstdlib_strstr(p + n, string))
    ++count;
  return count;
}

TAMR_ERROR findMarkup(const char *name, const char *text, const char **start, const char **value,
                      TAMR_U32 *valueLength, const char **after) {
  // A null *after is the sign for "not found", as the return value is 0 in that case too. Clearing
  // it before the argument check lets hlp_Scan ignore the return value.
  if (after != nullptr) *after = nullptr;
  if (name == nullptr || text == nullptr || start == nullptr || value == nullptr || valueLength == nullptr ||
      after == nullptr)
    return KX_TBM_ERR_INVALID_ARG;
  const size_t nameLength = tts_kx_cstdlib_strlen(name);
  for (const char *p = tts_kx_cstdlib_strchr(text, ESC); p != nullptr; p = tts_kx_cstdlib_strchr(p + 1, ESC)) {
    const char *v = nullptr;
    TAMR_U32 n = 0;
    const char *past = hlp_Markup(p, name, nameLength, &v, &n);
    if (past != nullptr) {
      *start = p;
      *value = v;
      *valueLength = n;
      *after = past;
      return 0;
    }
  }
  return 0;
}

int tts_kx_pts_MatchSlots(const PromptTemplateSet *set, const char *values, const unsigned char *rest,
                          TAMR_U32 restLength, TAMR_U32 slotCount, TAMR_U32 *fieldsOffset, TAMR_U32 *index) {
  // A record is one content condition per slot, each followed by a type condition if the set has
  // slot types, and then the output fields. Two untyped slots with the conditions "" and "Bob"
  // take 1 + 4 + 6 = 11 bytes. `at` never exceeds restLength, so the subtractions below cannot
  // wrap.
  TAMR_U32 at = 0;
  // Reads the next condition inside the entry; false when it runs past it.
  auto condition = [&](const char **text, size_t *length) {
    const void *nul = tts_kx_cstdlib_memchr(rest + at, 0, restLength - at);
    if (nul == nullptr) return false;
    *text = reinterpret_cast<const char *>(rest + at);
    *length = (size_t)(static_cast<const unsigned char *>(nul) - (rest + at));
    at += (TAMR_U32)*length + 1;
    return true;
  };
  // The first matching record wins, so the order of records is their priority. After a mismatch
  // the remaining conditions are still read, because that is how `at` reaches the next record.
  for (TAMR_U32 record = 0; at < restLength; ++record) {
    bool match = true;
    for (TAMR_U32 i = 0; i < slotCount; ++i) {
      const char *content = nullptr, *type = nullptr, *pattern = nullptr;
      size_t length = 0;
      hlp_Slot(values, i, set->slotTypes, &content, &type);
      if (!condition(&pattern, &length)) return 0;
      // An empty content condition accepts any content.
      if (length != 0 && (length != tts_kx_cstdlib_strlen(content) || tts_kx_cstdlib_memcmp(pattern, content, length) != 0))
        match = false;
      if (!set->slotTypes) continue;
      if (!condition(&pattern, &length)) return 0;
      // For types the wildcard is "*"; an empty condition accepts nothing but an empty type.
      if (!(length == 1 && pattern[0] == '*') &&
          (length != tts_kx_cstdlib_strlen(type) || tts_kx_cstdlib_memcmp(pattern, type, length) != 0))
        match = false;
    }
    if (restLength - at < RECORD_FIELDS) return 0;
    if (match) {
      if (fieldsOffset != nullptr) *fieldsOffset = at;
      if (index != nullptr) *index = record;
      return 1;
    }
    at += RECORD_FIELDS;
  }
  return 0;
}

TAMR_ERROR tts_kx_fillInSlots(RsrcRecord *, const char *tmpl, const char *values, TAMR_U32 slotCount, int slotTypes,
                              char *out, size_t outSize, size_t *needed, const char **message) {
  if (needed != nullptr) *needed = 0;
  if (out != nullptr && outSize != 0) out[0] = 0;
  if (tmpl == nullptr || (values == nullptr && slotCount != 0) || (out != nullptr && outSize == 0))
    return KX_TBM_ERR_INVALID_ARG;
  // Three modes: with `out` the text is written, with `needed` alone it is measured, and with
  // neither the template is only checked, without reading the values.
  const bool check = out == nullptr && needed == nullptr;
  Filler f{out, outSize, 0, false};
  const char *p = tmpl;
  for (;;) {
    const char *dollar = tts_kx_cstdlib_strchr(p, '$');
    if (dollar == nullptr) break;
    if (dollar[1] == 0) return hlp_Problem(message, "use '$$' for literal dollar");
    f.Put(p, (size_t)(dollar - p));
    if (dollar[1] == '$') {
      f.Put("$", 1);
      p = dollar + 2;
      continue;
    }
    const Reference r = hlp_Reference(dollar + 1);
    // The check is stricter than filling: it refuses number 0, which filling takes as slot 1.
    if (check) {
      if (r.tooBig) return hlp_Problem(message, "slot number a lot too big");
      if (r.number == 0) return hlp_Problem(message, "invalid slot number");
      if (r.number > slotCount) return hlp_Problem(message, "slot number too big");
    }
    if (r.problem != nullptr) return hlp_Problem(message, r.problem);
    if (r.braced && !slotTypes) return hlp_Problem(message, "slot type mapping not allowed");
    if (!check) {
      if (r.tooBig) return hlp_Problem(message, "slot number a lot too big");
      // Also keeps slot - 1 from wrapping below zero.
      const uint64_t slot = r.number == 0 ? 1 : r.number;
      if (slot > slotCount) return hlp_Problem(message, "slot number too big");
      const char *content = nullptr, *type = nullptr;
      hlp_Slot(values, slot - 1, slotTypes, &content, &type);
      if (r.braced) {
        hlp_PutRelabelled(&f, content, type, r.type, r.typeLength);
      } else {
        f.Put(content, tts_kx_cstdlib_strlen(content));
      }
    }
    p = r.next;
  }
  f.Put(p, tts_kx_cstdlib_strlen(p));
  if (f.overflow) return KX_TBM_ERR_INVALID_ARG;
  // Counts the NUL, so the result can be passed back as outSize.
  if (needed != nullptr) *needed = f.length + 1;
  return 0;
}

TAMR_ERROR tts_kx_pts_Apply(KX_HSAFE hSet, const char *text, char **output) {
  TAMR_ERROR e = tts_kx_pts_HandleCheck(hSet);
  if (e != 0) return e;
  if (text == nullptr || output == nullptr) return KX_TBM_ERR_INVALID_ARG;
  auto *set = static_cast<PromptTemplateSet *>(hSet.pHandleData);
  KxHeap *heap = set->rsrc->pHeap;
  // A set read without a PTHE chunk has no placeholder of its own.
  const char *placeholder = set->placeholder != nullptr ? set->placeholder : KX_PTS_DEFAULT_PLACEHOLDER;
  Scan measure{};
  hlp_Scan(set, text, placeholder, &measure, false);
  char *key = static_cast<char *>(tts_kx_heap_Alloc(heap, measure.key.length + 1));
  char *values = static_cast<char *>(tts_kx_heap_Alloc(heap, measure.values.length + 1));
  const void *view = nullptr;
  if (key == nullptr || values == nullptr) e = KX_TBM_ERR_NO_MEMORY;
  if (e == 0) {
    Scan s{{key, 0}, {values, 0}, 0};
    hlp_Scan(set, text, placeholder, &s, true);
    key[s.key.length] = 0;
    values[s.values.length] = 0;
    // Records hold conditions for each placeholder in their entry's key, while
    // tts_kx_pts_MatchSlots reads them for each slot of the text. If the text itself contains the
    // placeholder the counts differ, and the key is emptied instead of being looked up as it
    // stands.
    if (tts_kx_numberOfOccurrences(key, placeholder) != s.slots) key[0] = 0;
    // Just the key is converted; slot values and a text returned unchanged keep their CR LF.
    hlp_LineFeeds(key);
    const unsigned char *rest = nullptr;
    TAMR_U32 restLength = 0, fields = 0, chosen = 0;
    int found = 0;
    e = pts_BinSearch(set, key, 0, &rest, &restLength, &found);
    if (e == 0 && found && tts_kx_pts_MatchSlots(set, values, rest, restLength, s.slots, &fields, &chosen)) {
      const unsigned char *f = rest + fields;
      // Little-endian and read bytewise, as the fields follow strings of any length. Bytes 0x10
      // 0x01 0 0 give offset 272.
      const TAMR_U32 offset = (TAMR_U32)f[0] | (TAMR_U32)f[1] << 8 | (TAMR_U32)f[2] << 16 | (TAMR_U32)f[3] << 24;
      const TAMR_U32 size = (TAMR_U32)f[4] | (TAMR_U32)f[5] << 8;
      const char *tmpl = nullptr;
      // The sum is formed in 64 bits so that it cannot wrap, and size 0 is refused because
      // tmpl[size - 1] is read below.
      if (size == 0 || (uint64_t)offset + size > set->outputsSize) {
        e = KX_TBM_ERR_INCONSISTENT;
      } else if (set->brokerData == nullptr) {
        tmpl = reinterpret_cast<const char *>(set->outputs + offset);
      } else if ((uint64_t)set->outputsPos + offset > 0xffffffffu) {
        e = KX_TBM_ERR_INCONSISTENT;
      } else {
        e = tts_kx_brk_DataMap(set->rsrc->pBroker, set->brokerData, set->outputsPos + offset, size, &view);
        tmpl = static_cast<const char *>(view);
      }
      // The template is used as a C string from here on, so its last byte has to be a NUL. In
      // broker mode this is the first look at the output's bytes.
      if (e == 0 && tmpl[size - 1] != 0) e = KX_TBM_ERR_INCONSISTENT;
      size_t needed = 0;
      // Measured and then filled from the same inputs, so the buffer fits exactly.
      if (e == 0) e = tts_kx_fillInSlots(set->rsrc, tmpl, values, s.slots, set->slotTypes, nullptr, 0, &needed, nullptr);
      if (e == 0) e = hlp_Resize(heap, output, needed);
      if (e == 0)
        e = tts_kx_fillInSlots(set->rsrc, tmpl, values, s.slots, set->slotTypes, *output, needed, nullptr, nullptr);
    } else if (e == 0) {
      const size_t n = tts_kx_cstdlib_strlen(text) + 1;
      // `text` is read after *output was resized, so the two must not share a block.
      e = hlp_Resize(heap, output, n);
      if (e == 0) tts_kx_cstdlib_memcpy(*output, text, n);
    }
  }
  tts_kx_heap_Free(heap, key);
  tts_kx_heap_Free(heap, values);
  // Unmapped last, since the template being filled in points into the view.
  if (view != nullptr) tts_kx_brk_DataUnmap(set->rsrc->pBroker, set->brokerData, view);
  return e;
}
