// Bounded strings, message composition, trace writers and the paged
// character store of the morpho-syntax.
#include "frontend/morphosyntax/mosyntbase.h"

namespace {

// Null counts as an empty string. The scan has no bound, so a non-null text must hold a NUL.
TAMR_S32 base_loc_CLength(const char *text) {
  TAMR_S32 n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

// A source capacity of 0 or less reads to the NUL (the C forms).
TAMR_S32 base_loc_CCap(const char *text, TAMR_S32 capacity) {
  return capacity > 0 ? capacity : base_loc_CLength(text);
}

// Result flags are optional: a null pointer means the caller does not want the answer.
void base_loc_Set(uint8_t *flag, bool value) {
  if (flag != nullptr) *flag = value ? 1 : 0;
}

}  // namespace

// Null gives 0, so loops that run up to this length never touch a null text. The capacity is
// tested before the byte is read: "abc" in a capacity of 3 gives 3 without looking for a
// terminator behind it.
TAMR_S32 tts_kx_mosyntbase_Length(const char *text, TAMR_S32 capacity) {
  if (text == nullptr || capacity <= 0) return 0;
  TAMR_S32 n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

void tts_kx_mosyntbase_Copy(const char *source, TAMR_S32 scap, char *destination, TAMR_S32 dcap,
                            uint8_t *complete) {
  const TAMR_S32 n = tts_kx_mosyntbase_Length(source, scap);
  // With nowhere to write, the copy still counts as complete if the source was empty.
  if (destination == nullptr || dcap <= 0) {
    base_loc_Set(complete, n == 0);
    return;
  }
  // One place is kept for the terminator: "hello" into a dcap of 4 gives m = 3, "hel" and a
  // complete flag of 0.
  const TAMR_S32 m = n < dcap - 1 ? n : dcap - 1;
  for (TAMR_S32 i = 0; i < m; ++i) destination[i] = source[i];
  destination[m] = 0;
  base_loc_Set(complete, m == n);
}

void tts_kx_mosyntbase_CCopy(const char *source, TAMR_S32 scap, char *destination, TAMR_S32 dcap,
                             uint8_t *complete) {
  tts_kx_mosyntbase_Copy(source, base_loc_CCap(source, scap), destination, dcap, complete);
}

// *position is both input and output, so a row of calls can build one string without measuring it
// again. Text that does not fit is dropped from its end; what was written before stays.
void tts_kx_mosyntbase_App(char *destination, TAMR_S32 dcap, TAMR_S32 *position, const char *source, TAMR_S32 scap,
                           uint8_t *complete) {
  const TAMR_S32 n = tts_kx_mosyntbase_Length(source, scap);
  if (destination == nullptr || position == nullptr || dcap <= 0) {
    base_loc_Set(complete, n == 0);
    return;
  }
  // An out-of-range position is pulled into 0..dcap - 1, so the terminator below lands inside the
  // buffer. With dcap 5, a position of 9 becomes 4, and any non-empty source is then reported as
  // incomplete.
  if (*position < 0) *position = 0;
  if (*position > dcap - 1) *position = dcap - 1;
  TAMR_S32 i = 0;
  while (i < n && *position < dcap - 1) destination[(*position)++] = source[i++];
  destination[*position] = 0;
  base_loc_Set(complete, i == n);
}

void tts_kx_mosyntbase_CApp(char *destination, TAMR_S32 dcap, TAMR_S32 *position, const char *source,
                            TAMR_S32 scap, uint8_t *complete) {
  tts_kx_mosyntbase_App(destination, dcap, position, source, base_loc_CCap(source, scap), complete);
}

void tts_kx_mosyntbase_AppendTo(char *destination, TAMR_S32 dcap, const char *source, TAMR_S32 scap,
                                uint8_t *complete) {
  // A destination that fills dcap without a NUL measures dcap; App then moves the position back to
  // dcap - 1, and the last character gives way to the terminator.
  TAMR_S32 position = tts_kx_mosyntbase_Length(destination, dcap);
  tts_kx_mosyntbase_App(destination, dcap, &position, source, scap, complete);
}

// The position ends just behind the word, or on the NUL or `end` if there is none. The flag is set
// only for a non-empty word that fitted completely.
void tts_kx_mosyntbase_GetStr(const char *text, TAMR_S32 end, TAMR_S32 *position, char *destination, TAMR_S32 dcap,
                              uint8_t *ok) {
  base_loc_Set(ok, false);
  if (destination != nullptr && dcap > 0) destination[0] = 0;
  if (text == nullptr || position == nullptr || *position < 0) return;
  // Read as unsigned, so bytes of 128 and more, as in UTF-8 text, count as word characters; a
  // signed char would make them negative and turn them into spaces.
  const auto at = [&](TAMR_S32 i) { return (unsigned char)text[i]; };
  while (*position < end && at(*position) != 0 && at(*position) <= 32) ++*position;
  TAMR_S32 n = 0;
  bool cut = false;
  while (*position < end && at(*position) > 32) {
    // A word that is too long is still consumed to its end, so the next call starts at the next
    // word and not inside this one.
    if (destination != nullptr && n < dcap - 1)
      destination[n++] = text[*position];
    else
      cut = true;
    ++*position;
  }
  if (destination != nullptr && dcap > 0) destination[n] = 0;
  base_loc_Set(ok, n > 0 && !cut);
}

// With ';' the text "ab;c" of length 4 gives "ab" and position 3, then "c" and position 4. At the
// length a further call yields an empty part with the flag set, so a loop must test the position
// itself; after a NUL the position is -1 and the next call reports failure.
void tts_kx_mosyntbase_GetSepPartStr(const char *text, TAMR_S32 length, TAMR_S32 *position, char separator,
                                     char *destination, TAMR_S32 dcap, uint8_t *ok) {
  base_loc_Set(ok, false);
  if (destination != nullptr && dcap > 0) destination[0] = 0;
  if (text == nullptr || position == nullptr || *position < 0) return;
  TAMR_S32 n = 0;
  bool cut = false;
  while (*position < length && text[*position] != 0 && text[*position] != separator) {
    // Unlike in GetStr, the part may use the full dcap; a part of exactly dcap characters is
    // complete but has no terminator.
    if (destination != nullptr && n < dcap)
      destination[n++] = text[*position];
    else
      cut = true;
    ++*position;
  }
  if (destination != nullptr && n < dcap) destination[n] = 0;
  // The NUL is tested before the separator step, so the position never moves past the end of the
  // string.
  if (*position < length && text[*position] == 0)
    *position = -1;
  else if (*position < length)
    ++*position;  // the separator
  base_loc_Set(ok, !cut);
}

// Null and empty texts are equal, since both have length 0. Capacities do not matter beyond the
// lengths they allow.
bool tts_kx_mosyntbase_Equal(const char *a, TAMR_S32 acap, const char *b, TAMR_S32 bcap) {
  const TAMR_S32 n = tts_kx_mosyntbase_Length(a, acap), m = tts_kx_mosyntbase_Length(b, bcap);
  if (n != m) return false;
  for (TAMR_S32 i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool tts_kx_mosyntbase_CEqual(const char *a, TAMR_S32 acap, const char *b, TAMR_S32 bcap) {
  return tts_kx_mosyntbase_Equal(a, base_loc_CCap(a, acap), b, base_loc_CCap(b, bcap));
}

// Changes the ASCII letters only; bytes of multi-byte UTF-8 characters lie outside 'a'..'z' and
// stay intact.
void tts_kx_mosyntbase_UpperCase(char *text, TAMR_S32 capacity) {
  const TAMR_S32 n = tts_kx_mosyntbase_Length(text, capacity);
  for (TAMR_S32 i = 0; i < n; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = (char)(text[i] - 'a' + 'A');
}

void tts_kx_mosyntbase_Compare(const char *a, TAMR_S32 acap, const char *b, TAMR_S32 bcap, TAMR_S32 *order) {
  const TAMR_S32 n = tts_kx_mosyntbase_Length(a, acap), m = tts_kx_mosyntbase_Length(b, bcap);
  TAMR_S32 result = 0;
  for (TAMR_S32 i = 0; result == 0; ++i) {
    // The end test comes before the bytes are read. A text that is the beginning of the other
    // sorts first: for "ab" and "abc", i reaches n = 2 and the result is 1.
    if (i == n || i == m) {
      result = n == m ? 0 : (n < m ? 1 : 2);
      break;
    }
    const auto x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x != y) result = x < y ? 1 : 2;
  }
  if (order != nullptr) *order = result;
}

void tts_kx_mosyntbase_FindSubstring(const char *needle, TAMR_S32 ncap, const char *text, TAMR_S32 tcap,
                                     TAMR_S32 start, TAMR_S32 *position) {
  if (position == nullptr) return;
  *position = -1;
  // An empty needle matches at once at the start position, because no character has to agree.
  const TAMR_S32 n = tts_kx_mosyntbase_Length(needle, ncap), m = tts_kx_mosyntbase_Length(text, tcap);
  if (start < 0) start = 0;
  // A start at or behind the end finds nothing, not even an empty needle: in "abc" a start of 3
  // gives -1. Start 0 is let through, so an empty needle is found at 0 in an empty text.
  if (start >= 1 && start >= m) return;
  for (TAMR_S32 i = start; i + n <= m; ++i) {
    TAMR_S32 k = 0;
    while (k < n && text[i + k] == needle[k]) ++k;
    if (k == n) {
      *position = i;
      return;
    }
  }
}

void tts_kx_mosyntbase_CFindSubstring(const char *needle, TAMR_S32 ncap, const char *text, TAMR_S32 tcap,
                                      TAMR_S32 start, TAMR_S32 *position) {
  tts_kx_mosyntbase_FindSubstring(needle, base_loc_CCap(needle, ncap), text, base_loc_CCap(text, tcap), start,
                                  position);
}

// Works in place. From "abcdef", index 1 and count 2 leave "adef".
void tts_kx_mosyntbase_RemoveSubstring(TAMR_S32 index, TAMR_S32 count, char *text, TAMR_S32 capacity, uint8_t *ok) {
  base_loc_Set(ok, false);
  const TAMR_S32 n = tts_kx_mosyntbase_Length(text, capacity);
  if (text == nullptr || index < 0 || index >= n || count < 0) return;
  // A count reaching past the end cuts the text at index but leaves the flag at 0: index 4 and
  // count 5 make "abcd" of "abcdef". A count that ends exactly at the end takes the normal path
  // and succeeds.
  if (index + count > n) {
    text[index] = 0;
    return;
  }
  TAMR_S32 i = index;
  for (; i + count < n; ++i) text[i] = text[i + count];
  // With a count of 0 and a text that fills its capacity, i equals capacity and there is no place
  // for a terminator.
  if (i < capacity) text[i] = 0;
  base_loc_Set(ok, true);
}

bool tts_kx_mosyntbase_IsStringStart(const char *pattern, TAMR_S32 pcap, const char *text, TAMR_S32 length,
                                     TAMR_S32 position) {
  const TAMR_S32 n = tts_kx_mosyntbase_Length(pattern, pcap);
  // An empty pattern matches anywhere, even in a null text, so callers that advance by the pattern
  // length must exclude it first.
  if (n == 0) return true;
  if (text == nullptr || position < 0) return false;
  // A NUL in the text differs from the pattern character and ends the comparison, so `length` may
  // be larger than the text.
  for (TAMR_S32 k = 0; k < n; ++k)
    if (position + k >= length || text[position + k] != pattern[k]) return false;
  return true;
}

// The destination must not overlap the source, since it is cleared and written while the source is
// still being read. "aaa" with the pattern "aa" replaced by "b" gives "ba". Output that does not
// fit is cut without notice.
void tts_kx_mosyntbase_DoSubstrSubst(const char *pattern, TAMR_S32 pcap, const char *replacement, TAMR_S32 rcap,
                                     const char *source, TAMR_S32 scap, char *destination, TAMR_S32 dcap) {
  if (destination == nullptr || dcap <= 0) return;
  const TAMR_S32 n = tts_kx_mosyntbase_Length(pattern, pcap), m = tts_kx_mosyntbase_Length(source, scap);
  TAMR_S32 at = 0;
  uint8_t complete = 0;
  destination[0] = 0;
  for (TAMR_S32 i = 0; i < m;) {
    // The test for n > 0 is needed: an empty pattern would match everywhere and i would never
    // advance.
    if (n > 0 && tts_kx_mosyntbase_IsStringStart(pattern, n, source, m, i)) {
      tts_kx_mosyntbase_App(destination, dcap, &at, replacement, rcap, &complete);
      i += n;
    } else {
      tts_kx_mosyntbase_App(destination, dcap, &at, source + i, 1, &complete);
      ++i;
    }
  }
}

// ---- paged character store ----

TAMR_ERROR tts_kx_auxkbcommondef_RecallString(MosyntContext *context, const MosyntCharStore *store, TAMR_S32 start,
                                              char *destination, TAMR_S32 capacity) {
  if (store == nullptr || destination == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  if (capacity > 0) destination[0] = 0;
  // The bad index appears only in the trace and in the emptied destination; the return value is
  // that of the writers. The first writer that fails ends the message.
  if (start < 0 || start >= store->dataLength) {
    TAMR_ERROR e = tts_kx_mosyntbase_WString(context, "*** error in dynamic array reading position: start ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(context, start);
    if (e == 0) e = tts_kx_mosyntbase_WString(context, ", length ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(context, 1);
    if (e == 0) e = tts_kx_mosyntbase_WString(context, ", actual data length: ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(context, store->dataLength);
    return e != 0 ? e : tts_kx_mosyntbase_WLn(context);
  }
  TAMR_S32 n = 0;
  // The text ends at its NUL, at the store's data end or at a page that was
  // never filled.
  for (TAMR_S32 x = start; n < capacity; ++x) {
    char c = 0;
    if (x < store->dataLength) {
      // One top entry covers 512 * 64 * 64 = 2097152 characters, one second-level entry 512 * 64 =
      // 32768. Index 40000 is top 0, directory 1, page 78 % 64 = 14 and character 64 of that page.
      // A null at any level reads as the NUL.
      const MosyntStoreDir1 *d1 = store->top[(x / 2097152) % KX_MOSYNT_STORE_FANOUT];
      const MosyntStoreDir2 *d2 = d1 != nullptr ? d1->dir[(x / 32768) % KX_MOSYNT_STORE_FANOUT] : nullptr;
      const MosyntStorePage *page = d2 != nullptr ? d2->page[(x / 512) % KX_MOSYNT_STORE_FANOUT] : nullptr;
      c = page != nullptr ? page->c[x % KX_MOSYNT_STORE_PAGE] : 0;
    }
    if (c == 0) {
      destination[n] = 0;
      return 0;
    }
    destination[n++] = c;
  }
  // Reached when capacity characters were stored before a NUL turned up, or when capacity is 0 or
  // less. The characters stay in the destination without a terminator.
  return tts_kx_mosyntbase_WStringLn(context, "*** RecallString: output array too small");
}

// ---- writers ----

TAMR_ERROR tts_kx_mosyntbase_Wr(MosyntContext *context, char c) { return tts_kx_mosyntpal_WriteChar(context, c); }

TAMR_ERROR tts_kx_mosyntbase_WString(MosyntContext *context, const char *text, TAMR_S32 capacity) {
  // The length is adjusted in this function's own copy of capacity; the caller's value does not
  // change.
  tts_kx_m2__fix__carray__len(text, &capacity);
  return tts_kx_mosyntpal_WriteString(context, text, capacity);
}

TAMR_ERROR tts_kx_mosyntbase_WInt(MosyntContext *context, TAMR_S32 value) {
  char digits[100];
  tts_kx_mosyntpal_IntToString(value, 0, digits, sizeof digits);
  return tts_kx_mosyntbase_WString(context, digits, sizeof digits);
}

TAMR_ERROR tts_kx_mosyntbase_WLn(MosyntContext *context) { return tts_kx_mosyntpal_WriteLn(context); }

TAMR_ERROR tts_kx_mosyntbase_WStringLn(MosyntContext *context, const char *text) {
  const TAMR_ERROR e = tts_kx_mosyntbase_WString(context, text);
  return e != 0 ? e : tts_kx_mosyntbase_WLn(context);
}

TAMR_ERROR tts_kx_mosyntbase_WString3Ln(MosyntContext *context, const char *a, const char *b, const char *c) {
  TAMR_ERROR e = tts_kx_mosyntbase_WString(context, a);
  if (e == 0) e = tts_kx_mosyntbase_WString(context, b);
  if (e == 0) e = tts_kx_mosyntbase_WString(context, c);
  return e != 0 ? e : tts_kx_mosyntbase_WLn(context);
}

TAMR_ERROR tts_kx_mosyntbase_WInt3Ln(MosyntContext *context, const char *a, TAMR_S32 value, const char *c) {
  TAMR_ERROR e = tts_kx_mosyntbase_WString(context, a);
  if (e == 0) e = tts_kx_mosyntbase_WInt(context, value);
  if (e == 0) e = tts_kx_mosyntbase_WString(context, c);
  return e != 0 ? e : tts_kx_mosyntbase_WLn(context);
}

TAMR_ERROR tts_kx_mosyntbase_ShowMemStat(MosyntContext *context) {
  return tts_kx_mosyntbase_WInt3Ln(context, "total allocated memory: ", tts_kx_mosyntpal_TotAllocSize(), "");
}

// Integers and strings are counted separately, so "%s %d %s" takes s1, i1, s2. Inserted strings
// are not scanned again: a "%d" inside s1 appears as it is. A null string is written as empty, a
// null format gives "".
void tts_kx_mosyntbase_ComposeMessage(const char *format, const char *s1, const char *s2, const char *s3,
                                      TAMR_S32 i1, TAMR_S32 i2, TAMR_S32 i3, char *destination, TAMR_S32 dcap) {
  if (destination == nullptr || dcap <= 0) return;
  destination[0] = 0;
  if (format == nullptr) return;
  const char *strings[3] = {s1, s2, s3};
  const TAMR_S32 ints[3] = {i1, i2, i3};
  int nextString = 0, nextInt = 0;
  TAMR_S32 at = 0;
  uint8_t complete = 0;
  for (const char *p = format; *p != 0; ++p) {
    // Looking at p[1] is allowed because p[0] is not the NUL. A lone '%' at the end falls through
    // to the last branch and is copied.
    if (p[0] == '%' && (p[1] == 'd' || p[1] == 'i')) {
      if (nextInt < 3) {
        // Room enough for the longest 32-bit value, -2147483648, with its 11 characters and the
        // terminator.
        char digits[16];
        tts_kx_mosyntpal_IntToString(ints[nextInt++], 0, digits, sizeof digits);
        tts_kx_mosyntbase_CApp(destination, dcap, &at, digits, 0, &complete);
      } else {
        tts_kx_mosyntbase_CApp(destination, dcap, &at, "%d", 0, &complete);
      }
      // Skips the letter of the two-character mark; the loop step then moves on from there.
      ++p;
    } else if (p[0] == '%' && p[1] == 's') {
      if (nextString < 3) {
        const char *s = strings[nextString++];
        tts_kx_mosyntbase_CApp(destination, dcap, &at, s != nullptr ? s : "", 0, &complete);
      } else {
        tts_kx_mosyntbase_CApp(destination, dcap, &at, "%s", 0, &complete);
      }
      ++p;
    } else if (p[0] == '\\' && p[1] == 'n') {
      const char eol[2] = {tts_kx_mosyntpal_EOL(), 0};
      tts_kx_mosyntbase_CApp(destination, dcap, &at, eol, 0, &complete);
      ++p;
    } else {
      tts_kx_mosyntbase_App(destination, dcap, &at, p, 1, &complete);
    }
  }
}

TAMR_ERROR tts_kx_mosyntbase_WriteMessage(MosyntContext *context, const char *format, const char *s1, const char *s2,
                                          const char *s3, TAMR_S32 i1, TAMR_S32 i2, TAMR_S32 i3) {
  // Messages are cut at 999 characters. The interrupt check below runs even when writing failed,
  // and the write error is still returned.
  char message[1000];
  tts_kx_mosyntbase_ComposeMessage(format, s1, s2, s3, i1, i2, i3, message, sizeof message);
  const TAMR_ERROR e = tts_kx_mosyntbase_WString(context, message, sizeof message);
  tts_kx_mosyntpal_CheckInterrupt();
  return e;
}

TAMR_ERROR tts_kx_mosyntbase_WriteDevelMessage(MosyntContext *context, const char *format, const char *s1,
                                               const char *s2, const char *s3, TAMR_S32 i1, TAMR_S32 i2,
                                               TAMR_S32 i3) {
  return tts_kx_mosyntbase_WriteMessage(context, format, s1, s2, s3, i1, i2, i3);
}

TAMR_ERROR tts_kx_mosynt_TraceString(MosyntContext *context, TAMR_U16 flag, const char *text) {
  return flag == 0 ? tts_kx_mosyntbase_WString(context, text) : 0;
}

TAMR_ERROR tts_kx_mosynt_TraceInt(MosyntContext *context, TAMR_U16 flag, TAMR_S32 value) {
  return flag == 0 ? tts_kx_mosyntbase_WInt(context, value) : 0;
}

TAMR_ERROR tts_kx_mosyntknowl_WriteTraceHeader(MosyntContext *context, TAMR_S32 component) {
  static constexpr const char *kPrefix[] = {"[XXXX] ", "[WANA] ", "[SANA] ", "[WPHO] ",
                                            "[ACPH] ", "[SPHO] ", "[PTOP] ", "[SGAD] "};
  // The table is indexed by component number, so its order is fixed: 1 gives "[WANA] ". The bound
  // follows from the table size, and a new prefix at the end needs no other change here.
  if (component < 0 || component >= (TAMR_S32)(sizeof kPrefix / sizeof kPrefix[0])) return 0;
  return tts_kx_mosyntbase_WString(context, kPrefix[component]);
}
