// The cross-language converter "fe_clm": turns a W&Z+ transcription made
// for a word of another language into the phonemes of the voice's own
// language, through per-language rule sets of regular-expression
// substitutions and phoneme maps read from a CLMP settings buffer, and
// checks transcriptions against a language's phoneme inventory. One
// converter per engine instance, opened and loaded by the linguistic-database
// initialiser and shared under the registry name "CLM".
//
// Settings buffer (offsets in bytes; parsed in place, never copied):
//
//   0    14  header, not interpreted
//   14    3  native language code (the voice's language)
//   17    1  kept, not interpreted
//   18    1  kept, not interpreted
//   19       six sections of records, sections 1 to 5 each closed by the
//            separator record "dum" NUL NUL; section 6 runs to the end
//
//   record     3-byte language code (or "ANY"), first string NUL, second
//              string NUL; every string ends inside the buffer
//   section 1  phoneme maps: source phoneme -> native phonemes (no separators)
//   section 2  pre-mapping rules 1: PCRE pattern -> replacement
//   section 3  post-mapping rules 1
//   section 4  pre-mapping rules 2 (source language only)
//   section 5  post-mapping rules 2 (source language only)
//   section 6  inventories: " sym sym ... sym " (first record of a language
//              counts), second string unused
//
// At most 100 language codes per section; section 1 names at least one.
// Replacements: literal text with "$" + decimal digits for a capture group
// of the rule's pattern (groups the match does not report, or beyond the
// 30 pairs of the match vector, insert nothing); a backslash directly
// before "$" keeps the reference literal (backslash included); an empty
// replacement deletes the match.
#ifndef KX_FRONTEND_PRONUNCIATION_CLM_H
#define KX_FRONTEND_PRONUNCIATION_CLM_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"

constexpr TAMR_U16 KX_MOD_CLM = 191;
extern const ModInfo tts_kx_modInfoClm;  // "CLM", "5.0", 191

// Check word of the converter handle.
constexpr TAMR_U32 KX_CLM_CHECK = 63000;

// Codes of module "CLM" (0x8bf02xxx generic causes, 0x8bf03e8N own causes).
constexpr TAMR_U32 KX_CLM_GROUP = 1;
constexpr TAMR_ERROR tts_kx_clm_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_CLM, KX_CLM_GROUP, cause); }
constexpr TAMR_ERROR KX_CLM_ERR_FORMAT = tts_kx_clm_Code(KX_ERR_FAILED);  // bad settings, mapping, dropped phoneme
constexpr TAMR_ERROR KX_CLM_ERR_NOT_SUPPORTED = tts_kx_clm_Code(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_CLM_ERR_INVALID_ARG = tts_kx_clm_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_CLM_ERR_INVALID_HANDLE = tts_kx_clm_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_CLM_ERR_BUFFER_TOO_SMALL = tts_kx_clm_Code(KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_CLM_ERR_NO_MEMORY = tts_kx_clm_Code(KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_CLM_ERR_NO_SETTINGS = tts_kx_clm_Code(0x1e81);      // LoadSettings without a buffer
constexpr TAMR_ERROR KX_CLM_ERR_RULES = tts_kx_clm_Code(0x1e82);            // sections 2 to 5
constexpr TAMR_ERROR KX_CLM_ERR_MAPS = tts_kx_clm_Code(0x1e83);             // section 1
constexpr TAMR_ERROR KX_CLM_ERR_INVENTORIES = tts_kx_clm_Code(0x1e84);      // section 6
constexpr TAMR_ERROR KX_CLM_WARN_SOURCE_CLEANED = tts_kx_clm_Code(0x1e85);  // input lost phonemes; output valid
constexpr TAMR_ERROR KX_CLM_WARN_RESULT_CLEANED = tts_kx_clm_Code(0x1e86);  // result lost phonemes; output valid
constexpr TAMR_ERROR KX_CLM_ERR_REFERENCE = tts_kx_clm_Code(0x1e87);        // reference expression did not compile
constexpr TAMR_ERROR KX_CLM_ERR_NOT_LOADED = tts_kx_clm_Code(0x1e88);
constexpr TAMR_ERROR KX_CLM_ERR_LENGTH = tts_kx_clm_Code(0x1e89);
constexpr TAMR_ERROR KX_CLM_ERR_NO_INPUT = tts_kx_clm_Code(0x1e8a);
constexpr TAMR_ERROR KX_CLM_ERR_LANGUAGE = tts_kx_clm_Code(0x1e8b);  // no inventory, "ANY" as source, failed conversion
static_assert(KX_CLM_ERR_NOT_SUPPORTED == 0x8bf02001u && KX_CLM_ERR_MAPS == 0x8bf03e83u &&
              KX_CLM_ERR_LANGUAGE == 0x8bf03e8bu);

// Public messages: out of memory, a substitution that does not fit the
// output, and format or mapping errors.
constexpr TAMR_U32 KX_CLM_MSG_NO_MEMORY = 50000;
constexpr TAMR_U32 KX_CLM_MSG_OVERFLOW = 50002;
constexpr TAMR_U32 KX_CLM_MSG_FORMAT = 50003;

// Interface table ICLM (versions 0 and 1). Every operation but ObjOpen
// checks the handle first (KX_CLM_ERR_INVALID_HANDLE).
struct ICLM {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  void (*pfClassOpen)(void);
  void (*pfClassClose)(void);
  // The class handle is not read; hOwner is the owner's resource handle,
  // whose heap and log the converter uses. A null out-handle gives
  // KX_CLM_ERR_INVALID_ARG; failures of the resource handle and the PCRE
  // handle pass unchanged; on failure *phObj is the null handle.
  TAMR_ERROR (*pfObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hOwner, KX_HSAFE *phObj);
  // Frees the converter and any settings still loaded.
  TAMR_ERROR (*pfObjClose)(KX_HSAFE hObj);
  void (*pfObjReopen)(void);
  // Unloads, then parses `buffer` (borrowed: it must stay unchanged until
  // UnloadSettings, the next LoadSettings or ObjClose). A layout fault gives
  // the code of the section where it lies; out of memory KX_CLM_ERR_NO_MEMORY.
  // After a failure the converter is not loaded.
  TAMR_ERROR (*pfLoadSettings)(KX_HSAFE hObj, const char *buffer, TAMR_U32 length);
  // Frees every section; always succeeds for a valid handle.
  TAMR_ERROR (*pfUnloadSettings)(KX_HSAFE hObj);
  // Converts the transcription of source language `language` (its first
  // three bytes count, compared with the records' codes as they stand;
  // callers pass upper-case codes) into the native inventory. `length` is the bytes
  // the converter may read (the text and its NUL); `output` holds `size`
  // bytes and receives the NUL-terminated result; it is written only when
  // the call succeeds or warns (the warnings KX_CLM_WARN_* come with the
  // complete, cleaned result) and is left as it was after a failure. Size 0
  // only validates against the source inventory and writes nothing.
  TAMR_ERROR (*pfConvertTranscription)(KX_HSAFE hObj, const char *language, const char *transcription,
                                       TAMR_U32 length, char *output, TAMR_U32 size);
  // Removes in place every phoneme of `text` (at most `length` bytes with
  // its NUL; the last byte is taken for the NUL when there is none before)
  // that the language's inventory lacks, and every space and tab; bytes
  // 0x12 stay, malformed bytes go silently. A dropped phoneme gives
  // KX_CLM_ERR_FORMAT (the text is still cleaned); no inventory,
  // KX_CLM_ERR_LANGUAGE with the text unchanged.
  TAMR_ERROR (*pfRemoveInvalidPhonemes)(KX_HSAFE hObj, const char *language, char *text, TAMR_U32 length);
};

TAMR_ERROR tts_kx_CLM_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_CLM_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hOwner, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_CLM_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_CLM_LoadSettings(KX_HSAFE hObj, const char *buffer, TAMR_U32 length);
TAMR_ERROR tts_kx_CLM_UnloadSettings(KX_HSAFE hObj);
TAMR_ERROR tts_kx_CLM_ConvertTranscription(KX_HSAFE hObj, const char *language, const char *transcription,
                                           TAMR_U32 length, char *output, TAMR_U32 size);
TAMR_ERROR CLM_RemoveInvalidPhonemes(KX_HSAFE hObj, const char *language, char *text, TAMR_U32 length);

#endif
