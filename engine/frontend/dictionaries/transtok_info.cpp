// Transcription specs of user dictionaries (language codes, language-model
// information, engine version) and the logging of lookup results.
#include "frontend/dictionaries/transtok.h"

#include "platform/cstdlib.h"

namespace {

// Compares the specs of two dictionaries field by field and builds the one-line log text for
// looked-up items. The compatibility check gathers mismatches as flag bits, and a wrapper turns
// the first set bit, in a fixed order, into a data error. Language strings are walked in steps of
// four bytes, so both must pass the validity check before their codes are compared. No state is
// kept between calls, and the log text is assembled in a stack buffer.
constexpr size_t transtok_loc_LogTextSize = 2048;

char transtok_loc_Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

bool transtok_loc_SameCode(const char *a, size_t la, const char *b, size_t lb) {
  if (la != lb) return false;
  for (size_t i = 0; i < la; ++i)
    if (transtok_loc_Upper(a[i]) != transtok_loc_Upper(b[i])) return false;
  return true;
}

// The codes of a valid language string stand at 0, 4, 8 ...; the last one
// may be shorter than three bytes (the separators alone are checked).
bool transtok_loc_HasCode(const char *languages, const char *code, size_t codeLength) {
  const size_t n = tts_kx_cstdlib_strlen(languages);
  for (size_t at = 0; at < n; at += 4) {
    // In "enu|f" the code at 4 has n - at = 1, so its length is 1 and it can match nothing but
    // another one-byte code.
    const size_t len = n - at < 3 ? n - at : 3;
    if (transtok_loc_SameCode(languages + at, len, code, codeLength)) return true;
  }
  return false;
}

// A field that is null on either side is no difference, so a spec without an engine version fits
// one that names a version.
bool transtok_loc_Differ(const char *a, const char *b) {
  return a != nullptr && b != nullptr && tts_kx_cstdlib_strcmp(a, b) != 0;
}

}  // namespace

int tts_kx_wzi_IsValidLanguageString(const char *text) {
  if (text == nullptr) return 0;
  const size_t n = tts_kx_cstdlib_strlen(text);
  if (n < 3) return 0;
  // For "enu|frc" (7 bytes) index 3 alone is tested. "enu|" passes too, since nothing requires a
  // code after the last separator.
  for (size_t i = 3; i < n; i += 4)
    if (text[i] != '|') return 0;
  return 1;
}

int tts_kx_wzi_TranscriptionSpecIsCompatible(const TranscriptionSpec *spec, const TranscriptionSpec *other,
                                             uint64_t *flags) {
  if (flags) *flags = 0;
  if (spec == nullptr || other == nullptr || flags == nullptr)
    return tts_kx_err_GenerateErrorArg(spec == nullptr ? "pSpec" : other == nullptr ? "pOther" : "pFlags");
  // These two flags are set before the languages are looked at, so they stand in *flags even when
  // the call then returns the data error.
  if (transtok_loc_Differ(spec->szLangModelInfo, other->szLangModelInfo)) *flags |= KX_TRANSSPEC_LANGMODEL;
  if (transtok_loc_Differ(spec->szEngineVersion, other->szEngineVersion)) *flags |= KX_TRANSSPEC_ENGINE;
  // This exit comes before the validity check, so the language string of `spec` is not examined
  // here.
  if (other->szLangInfo == nullptr) {
    *flags |= KX_TRANSSPEC_LANGUAGE;
    return KX_OOC_OK;
  }
  if (!tts_kx_wzi_IsValidLanguageString(spec->szLangInfo) || !tts_kx_wzi_IsValidLanguageString(other->szLangInfo))
    return tts_kx_err_GenerateErrorData("languages must be 3 letter codes separated with a pipe symbol |");
  const char *codes = other->szLangInfo;
  const size_t n = tts_kx_cstdlib_strlen(codes);
  // The test runs one way: each code of `other` must occur in `spec`. With `spec` "enu|frc",
  // `other` "FRC" fits, while "enu|dea" sets the flag at offset 4.
  for (size_t at = 0; at < n; at += 4) {
    const size_t len = n - at < 3 ? n - at : 3;
    if (!transtok_loc_HasCode(spec->szLangInfo, codes + at, len)) {
      *flags |= KX_TRANSSPEC_LANGUAGE;
      break;
    }
  }
  return KX_OOC_OK;
}

int tts_kx_wzi_TranscriptionSpecCheckCompatibility(const TranscriptionSpec *spec, const TranscriptionSpec *other) {
  uint64_t flags = 0;
  int code = tts_kx_wzi_TranscriptionSpecIsCompatible(spec, other, &flags);
  if (code != KX_OOC_OK) return code;
  if (flags & KX_TRANSSPEC_LANGUAGE) return tts_kx_err_GenerateErrorData("Invalid language");
  if (flags & KX_TRANSSPEC_LANGMODEL) return tts_kx_err_GenerateErrorData("Invalid language version");
  if (flags & KX_TRANSSPEC_ENGINE) return tts_kx_err_GenerateErrorData("Invalid engine version");
  return KX_OOC_OK;
}

int tts_kx_wzi_LogPhoneticTranscriptions(KxLoggerRef logger, int messageId, const char *key,
                                         const TranscriptionItem *list, uint64_t count) {
  if (logger == nullptr || *logger == nullptr || list == nullptr || count == 0) return KX_OOC_OK;
  void *self = KX_OOC_SELF(logger);
  if (!(*logger)->IsEnabled(self, messageId)) return KX_OOC_OK;
  char text[transtok_loc_LogTextSize];
  size_t o = 0;
  constexpr size_t room = transtok_loc_LogTextSize - 1;
  for (uint64_t i = 0; i < count && o < room; ++i) {
    const char *piece = "<non-phonetic>";
    size_t len = 14;
    if (list[i].type == KX_TRANSITEM_PHONETIC) {
      piece = list[i].data ? list[i].data : "";
      const size_t max = list[i].length > room ? room : (size_t)list[i].length;
      // The search stops at the stored length, so text without a NUL is not read beyond it. Null
      // data takes `piece` itself as the end, which gives length 0.
      const void *nul = list[i].data ? tts_kx_cstdlib_memchr(piece, 0, max) : piece;
      len = nul ? (size_t)(static_cast<const char *>(nul) - piece) : max;
    }
    // The loop condition o < room guarantees space for this blank. It may use the last free byte,
    // and then `take` is 0.
    if (i > 0) text[o++] = ' ';
    const size_t take = len < room - o ? len : room - o;
    if (take) tts_kx_cstdlib_memcpy(text + o, piece, take);
    o += take;
  }
  text[o] = 0;
  return (*logger)->LogTextArg3(self, messageId, "Found %d transcriptions for '%s': %s",
                                reinterpret_cast<const void *>((intptr_t)(int)count), key ? key : "", text);
}
