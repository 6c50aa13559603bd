// Texts through the phoneme maps: W&Z+ strings to TTS phoneme text with
// their durations and pitch breakpoints, the in-place W&Z+ filter, and IPA
// and SAPI5 texts to W&Z+ and back.
#include "frontend/pronunciation/notation/phonmap_local.h"
#include "frontend/pronunciation/wzp/wzp.h"
#include "platform/cstdlib.h"
#include "platform/wstr.h"

namespace {

// Output of a conversion: `size` bytes with room for the NUL. A text that
// does not fit marks the writer as over; the caller rolls back to the end
// of the last whole unit.
struct Writer {
  // Borrowed from the caller. The writer adds no NUL; hlp_Convert does that at the end.
  char *buf;
  TAMR_U32 size;
  TAMR_U32 len;
  bool over;

  // Copies all n bytes or none. Once over is set, later calls write nothing, so a short piece
  // can't slip in behind one that was refused.
  void Put(const char *s, size_t n) {
    // The sum is formed in 64 bits so that it can't wrap, and >= keeps one byte for the NUL: with
    // size 8 and len 5, two more bytes fit and three don't.
    if (over || (uint64_t)len + n >= size) {
      over = true;
      return;
    }
    tts_kx_cstdlib_memcpy(buf + len, s, n);
    len += (TAMR_U32)n;
  }
  void Char(char c) { Put(&c, 1); }
  // A negative value brings its own minus sign; a plus sign is up to the caller.
  void Int(TAMR_S32 v) {
    char digits[16];
    tts_kx_WZ_itoa(v, digits, 10);
    Put(digits, tts_kx_cstdlib_strlen(digits));
  }
  void Bp(TAMR_S32 time, TAMR_S32 pitch) {
    Char('(');
    Int(time);
    Char(',');
    Int(pitch);
    Char(')');
  }
};

// Shares of a value: one percentage per phoneme after the '|', separated
// by ':', each kept in 8 bits.
struct Shares {
  const char *p;
  // Whether `count` shares follow the '|' at `bar`.
  static bool Enough(const char *bar, size_t count) {
    if (bar == nullptr) return false;
    // Checks with a cursor of its own; hlp_UnitText starts a fresh one to read the values.
    Shares s{bar + 1};
    for (size_t k = 0; k < count; ++k) {
      // For two phonemes "60:40" passes, while "60" and "60:" fail. Text after the last wanted
      // share isn't looked at.
      if (k > 0 && *s.p++ != ':') return false;
      if (!tts_kx_cstdlib_isdigit((unsigned char)*s.p)) return false;
      s.Next();
    }
    return true;
  }
  uint8_t Next() {
    // Skipping the separator here lets the first share, which has none before it, be read the same
    // way as the rest.
    if (*p == ':') ++p;
    TAMR_U32 v = 0;
    while (tts_kx_cstdlib_isdigit((unsigned char)*p)) v = v * 10 + (TAMR_U32)(*p++ - '0');
    return (uint8_t)v;
  }
};

// The TTS text of one unit whose symbol maps to `value`. False when the
// unit is dropped (several phonemes with a prosody bracket but no shares).
bool hlp_UnitText(const Wzpu *unit, const char *value, Writer *w) {
  // The value holds one byte per phoneme, then optionally '|' and the shares: "ab|60:40" gives n =
  // 2.
  const char *bar = tts_kx_cstdlib_strchr(value, '|');
  const size_t n = bar != nullptr ? (size_t)(bar - value) : tts_kx_cstdlib_strlen(value);
  const bool hasDur = tts_kx_WzpuHasDurSpec(unit);
  const bool relative = hasDur && !tts_kx_WzpuDurSpecIsAbs(unit);
  const uint8_t bpCount = tts_kx_WzpuGetcBp(unit);
  const WzpuBp *bp = tts_kx_WzpuGetpBp(unit);
  const TAMR_S32 duration = tts_kx_WzpuGetDurValue(unit);
  // Without prosody, or without a phoneme to carry it, the phonemes go out bare. The shares are
  // never copied to the output.
  if ((!hasDur && bpCount == 0) || n == 0) {
    w->Put(value, n);
    return true;
  }
  // A lone phoneme takes the whole duration and all breakpoints, so it needs no shares.
  if (n < 2) {
    w->Put(value, n);
    w->Char('[');
    if (hasDur) {
      // The plus sign marks a positive change as relative; a negative one has its sign from Int,
      // and zero gets none.
      if (relative && duration > 0) w->Char('+');
      w->Int(duration);
    }
    for (uint8_t j = 0; j < bpCount; ++j) w->Bp(bp[j].time, bp[j].pitch);
    w->Char(']');
    return true;
  }
  if (!Shares::Enough(bar, n)) return false;
  Shares shares{bar + 1};
  // With breakpoints alone there is no duration to divide: the first phoneme carries them with
  // unchanged times and the others follow bare, as in a[(50,120)]b.
  if (!hasDur) {
    w->Put(value, 1);
    w->Char('[');
    for (uint8_t j = 0; j < bpCount; ++j) w->Bp(bp[j].time, bp[j].pitch);
    w->Char(']');
    w->Put(value + 1, n - 1);
    return true;
  }
  TAMR_S32 start = 0;
  uint8_t next = 0;
  for (size_t k = 0; k < n; ++k) {
    // Adding 50 before the division rounds positive values to the nearest unit. Each share is
    // rounded by itself, so the parts need not add up to the whole: 101 at 50:50 gives 51 and 51.
    const TAMR_S32 d = (TAMR_S16)((duration * (TAMR_S32)shares.Next() + 50) / 100);
    w->Put(value + k, 1);
    w->Char('[');
    if (relative && d > 0) w->Char('+');
    w->Int(d);
    // A relative change doesn't tell where the phonemes' spans end, so the breakpoints can't be
    // sorted into them and all go to the first phoneme.
    if (relative) {
      if (k == 0)
        for (uint8_t j = 0; j < bpCount; ++j) w->Bp(bp[j].time, bp[j].pitch);
    } else {
      // Each phoneme takes the breakpoints of its span, timed from the span's start.
      const TAMR_S32 end = start + d;
      // Relies on breakpoints in ascending time, since next only moves forward. Duration 200 at
      // 60:40 gives spans ending at 120 and 200: a breakpoint at 50 stays 50 on the first phoneme,
      // and one at 150 becomes 30 on the second. One at exactly 120 belongs to the first.
      // Breakpoints past the last end aren't written.
      while (next < bpCount && bp[next].time <= end) {
        w->Bp(bp[next].time - start, bp[next].pitch);
        ++next;
      }
      start = end;
    }
    w->Char(']');
  }
  return true;
}

// The maps of a sequence conversion; *none when selector 1 has no map.
TAMR_ERROR hlp_SequenceMaps(PhonmapObject *o, TAMR_S32 selector, const char *language, PhonmapMaps *maps,
                            bool *none) {
  *maps = PhonmapMaps{};
  *none = false;
  if (selector == KX_PHONMAP_LANGUAGE) {
    if (language != nullptr && language[0] != 0) return phonmap_loc_OtherLanguageMap(o, language, &maps->one);
    // A missing map of the current language is no error: *none lets the caller succeed with an
    // empty output. The voice selector reports KX_PHONMAP_ERR_NOT_FOUND instead.
    maps->one = o->lang;
    *none = maps->one == nullptr;
    return 0;
  }
  if (selector != KX_PHONMAP_VOICE) return KX_PHONMAP_ERR_INVALID_ARG;
  TAMR_ERROR e = phonmap_loc_Family(o, selector, false, language, maps);
  if (e == 0 && phonmap_loc_Empty(*maps)) e = KX_PHONMAP_ERR_NOT_FOUND;
  return e;
}

// Returns 0, 1 when at least one unit was dropped, or the out-of-memory code. A dropped unit
// doesn't stop the work; the units after it are still converted. Running out of room doesn't
// change the result, the output just ends earlier.
TAMR_ERROR hlp_Convert(PhonmapObject *o, const PhonmapMaps &maps, const char *wzp, Writer *w) {
  Wzpu *unit = tts_kx_WzpuCreate(phonmap_loc_Heap(o));
  if (unit == nullptr) return phonmap_loc_NoMemory(o);
  TAMR_ERROR result = 0;
  size_t pos = 0;
  while (wzp[pos] != 0 && !w->over) {
    uint8_t first = 0, last = 0;
    const TAMR_S32 r = tts_kx_WzplGetSymbol(wzp + pos, unit, &first, &last);
    // A 1 from the parser ends the conversion without an error. On other failures one byte is
    // skipped and parsing starts again at the next.
    if (r == 1) break;
    if (r != 0) {
      ++pos;
      continue;
    }
    const char *value = nullptr;
    // Start of this unit's output, to which an overflow returns. With size 7, "a" followed by
    // "b[+20]" runs over at the closing bracket, and the output is "a" rather than a broken "a"
    // and "b[+20".
    const TAMR_U32 mark = w->len;
    if (phonmap_loc_Lookup(maps, tts_kx_WzpuGetSymbol(unit), &value) != 0 || !hlp_UnitText(unit, value, w))
      result = 1;
    if (w->over) w->len = mark;
    pos += (size_t)last + 1;
  }
  // Put keeps len below size, so this is in range as long as size isn't 0, which the caller has
  // ruled out.
  w->buf[w->len] = 0;
  tts_kx_WzpuRemove(phonmap_loc_Heap(o), &unit);
  if (result == 1) phonmap_loc_Trace(o, "Wrong W&Z+ phoneme");
  return result;
}

// IPA or SAPI5 text to W&Z+ through a 16-bit map.
TAMR_ERROR hlp_WideToWzp(stringmap_reader *map, const TAMR_U16 *in, TAMR_U16 size, TAMR_U16 *out, bool blanks) {
  static const TAMR_U16 kBoundary[] = {'_', 0};
  size_t len = 0;
  for (size_t i = 0; in[i] != 0;) {
    const TAMR_U16 *piece = kBoundary;
    TAMR_U16 used = 1;
    // With `blanks`, a space becomes "_" without asking the map; otherwise it is looked up like
    // other input.
    if (!blanks || in[i] != 0x20) {
      TAMR_ERROR e = tts_kx_stringmap_reader_WMapToken(map, in + i, &used, &piece);
      if (e != 0) return phonmap_loc_Translate(e);
      // A token that consumes nothing would keep the loop at the same place forever.
      if (used == 0) return KX_PHONMAP_ERR_NOT_FOUND;
    }
    const size_t n = tts_kx_WZ_wcslen(piece);
    // Here size counts 16-bit units, not bytes; the extra 1 is the NUL, so size 4 takes three
    // units of text.
    if (len + n + 1 > size) return KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
    tts_kx_cstdlib_memcpy(out + len, piece, n * sizeof(TAMR_U16));
    len += n;
    // Terminating after each piece leaves the text converted so far readable when a later token
    // fails.
    out[len] = 0;
    i += used;
  }
  return 0;
}

bool hlp_Empty(const TAMR_U16 *s) { return s == nullptr || s[0] == 0; }

}  // namespace

// ---- W&Z+ to TTS ----

TAMR_ERROR phonmap_loc_WzPToWzTtsSequenceWithCheckEx(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp,
                                                     TAMR_U16 size, char *output, const char *language) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (wzp == nullptr || wzp[0] == 0 || size == 0 || output == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  // Cleared before the steps that can fail, so that an error or a missing map leaves an empty
  // string, which the closing trace prints too.
  output[0] = 0;
  phonmap_loc_Trace(o, "PHONMAP phonmap_WzPToWzTtsSequenceLngOneMap : Begin (%s)", wzp);
  PhonmapMaps maps;
  bool none = false;
  e = phonmap_loc_Translate(hlp_SequenceMaps(o, selector, language, &maps, &none));
  if (e == 0 && !none) {
    Writer w{output, size, 0, false};
    e = hlp_Convert(o, maps, wzp, &w);
  }
  phonmap_loc_Trace(o, "PHONMAP phonmap_WzPToWzTtsSequenceLngOneMap : End (%x, %s)", e, output);
  return e;
}

TAMR_ERROR phonmap_loc_WzPToWzTtsSequenceWithCheck(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp,
                                                   TAMR_U16 size, char *output) {
  return phonmap_loc_WzPToWzTtsSequenceWithCheckEx(hObj, selector, wzp, size, output, nullptr);
}

TAMR_ERROR phonmap_loc_WzPToWzTtsSequence(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, TAMR_U16 size,
                                          char *output, const char *language) {
  TAMR_ERROR e = phonmap_loc_WzPToWzTtsSequenceWithCheckEx(hObj, selector, wzp, size, output, language);
  // Dropped units (1) count as success here; callers who need to know of them use the WithCheck
  // variants.
  if (e == 1) e = 0;
  PhonmapObject *o = nullptr;
  if (phonmap_loc_Object(hObj, &o) == 0)
    phonmap_loc_Trace(o, "PHONMAP WzPToWzTtsSequence : End (%x, %s)", e, output != nullptr ? output : "");
  return e;
}

// ---- W&Z+ filter ----

TAMR_ERROR phonmap_loc_WzPToWzPSequenceEx(KX_HSAFE hObj, TAMR_S32 selector, char *wzp, const char *language) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (wzp == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  phonmap_loc_Trace(o, "PHONMAP WzPToWzPSequence : Begin (%s)", wzp);
  // Zeroed because the language branch sets only `one`; `list` has to be null there.
  PhonmapMaps maps{};
  if (selector == KX_PHONMAP_LANGUAGE) {
    // `language` plays no part here; it only chooses among the voice maps.
    maps.one = o->lang;
  } else if (selector == KX_PHONMAP_VOICE) {
    if ((e = phonmap_loc_Family(o, selector, false, language, &maps)) != 0) return e;
  } else {
    return KX_PHONMAP_ERR_INVALID_ARG;
  }
  // Without any map nothing is known; the string is left as it is.
  if (phonmap_loc_Empty(maps)) return KX_PHONMAP_ERR_NOT_FOUND;
  Wzpu *unit = tts_kx_WzpuCreate(phonmap_loc_Heap(o));
  if (unit == nullptr) return phonmap_loc_NoMemory(o);
  size_t pos = 0;
  size_t length = tts_kx_cstdlib_strlen(wzp);
  while (pos < length) {
    // This byte is kept without being parsed or looked up.
    if (wzp[pos] == 0x12) {
      ++pos;
      continue;
    }
    uint8_t first = 0, last = 0;
    size_t to = pos + 1;  // removed: one byte, or the unit with the blanks before it
    if (tts_kx_WzplGetSymbol(wzp + pos, unit, &first, &last) == 0) {
      const char *symbol = tts_kx_WzpuGetSymbol(unit);
      const char *value = nullptr;
      // "_" stays even when no map knows it.
      if (tts_kx_cstdlib_strcmp(symbol, "_") == 0 || phonmap_loc_Lookup(maps, symbol, &value) == 0) {
        pos += (size_t)last + 1;
        continue;
      }
      to = pos + (size_t)last + 1;
    }
    // The + 1 moves the NUL along. With length 5, pos 1 and to 3, three bytes move and length
    // becomes 3. pos stays, because the next text now begins there.
    tts_kx_cstdlib_memmove(wzp + pos, wzp + to, length - to + 1);
    length -= to - pos;
    phonmap_loc_Trace(o, "Wrong W&Z+ phoneme");
  }
  tts_kx_WzpuRemove(phonmap_loc_Heap(o), &unit);
  phonmap_loc_Trace(o, "PHONMAP WzPToWzPSequence : End (%s)", wzp);
  return 0;
}

TAMR_ERROR phonmap_loc_WzPToWzPSequence(KX_HSAFE hObj, TAMR_S32 selector, char *wzp) {
  return phonmap_loc_WzPToWzPSequenceEx(hObj, selector, wzp, nullptr);
}

// ---- IPA and SAPI5 ----

TAMR_ERROR phonmap_loc_WzPToIpaSym(KX_HSAFE hObj, const TAMR_U16 *wzp, const TAMR_U16 **ipa) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (ipa != nullptr) *ipa = nullptr;
  if (hlp_Empty(wzp) || ipa == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  phonmap_loc_Trace(o, "PHONMAP WzPToIpaSym : Begin");
  // The map leads from IPA to W&Z+, hence the reverse lookup. The whole input is looked up as one
  // symbol, not split into tokens.
  e = o->ipa == nullptr ? KX_PHONMAP_ERR_NOT_SUPPORTED
                        : phonmap_loc_Translate(tts_kx_stringmap_reader_WReverseMap(o->ipa, wzp, ipa));
  phonmap_loc_Trace(o, "PHONMAP WzPToIpaSym : End (%x)", e);
  return e;
}

TAMR_ERROR phonmap_loc_WzPToSapi5Sym(KX_HSAFE hObj, const TAMR_U16 *wzp, const TAMR_U16 **sapi) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (sapi != nullptr) *sapi = nullptr;
  if (hlp_Empty(wzp) || sapi == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  phonmap_loc_Trace(o, "PHONMAP WzPToSapi5Sym : Begin");
  // Data without a SAPI map falls back to the IPA map, as in Sapi5ToWzPSequence.
  stringmap_reader *map = o->sapi != nullptr ? o->sapi : o->ipa;
  e = map == nullptr ? KX_PHONMAP_ERR_NOT_SUPPORTED
                     : phonmap_loc_Translate(tts_kx_stringmap_reader_WReverseMap(map, wzp, sapi));
  phonmap_loc_Trace(o, "PHONMAP WzPToSapi5Sym : End (%x)", e);
  return e;
}

TAMR_ERROR phonmap_loc_IpaToWzPSequence(KX_HSAFE hObj, const TAMR_U16 *ipa, TAMR_U16 size, TAMR_U16 *output,
                                        const char *language, const char *directory) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (hlp_Empty(ipa) || size == 0 || output == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  output[0] = 0;
  phonmap_loc_Trace(o, "PHONMAP IpaToWzPSequence : Begin");
  stringmap_reader *map = o->ipa;
  // Both names are needed to pick another map; with just one of them the object's own map is used.
  if (language != nullptr && language[0] != 0 && directory != nullptr && directory[0] != 0) {
    e = phonmap_loc_Translate(phonmap_loc_OtherIpaMap(o, language, directory, &map));
  } else if (map == nullptr) {
    e = KX_PHONMAP_ERR_NOT_SUPPORTED;
  }
  if (e == 0) e = hlp_WideToWzp(map, ipa, size, output, true);
  phonmap_loc_Trace(o, "PHONMAP IpaToWzPSequence : End (%x)", e);
  return e;
}

TAMR_ERROR phonmap_loc_Sapi5ToWzPSequence(KX_HSAFE hObj, const TAMR_U16 *sapi, TAMR_U16 size, TAMR_U16 *output) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (hlp_Empty(sapi) || size == 0 || output == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  output[0] = 0;
  phonmap_loc_Trace(o, "PHONMAP Sapi5ToWzPSequence : Begin");
  stringmap_reader *map = o->sapi != nullptr ? o->sapi : o->ipa;
  e = map == nullptr ? KX_PHONMAP_ERR_NOT_SUPPORTED : hlp_WideToWzp(map, sapi, size, output, false);
  phonmap_loc_Trace(o, "PHONMAP Sapi5ToWzPSequence : End (%x)", e);
  return e;
}
