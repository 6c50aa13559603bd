// The phoneme-map service "PHONMAP": one shared object per engine instance
// (component "phonmap", registered under "PHONMAP") that converts between
// W&Z+ and the voice's one-byte TTS phonemes, IPA and SAPI5 phone strings,
// and answers alphabet, version, sample and voice-language queries. Its
// maps come from PHMP files (frontend/pronunciation/phmp.h).
//
// Map families (the selector of most operations):
//   0  voice maps (one per voice-map language)   voice samples    voice-map version
//   1  language map                               language samples language-map version
//   2  second voice maps                          second samples   voice-map version
//   3  second language map                        second samples   language-map version
// For families 0 and 2 a non-empty language picks one map (names compared
// without regard to case; none of that name: KX_PHONMAP_ERR_NOT_FOUND);
// without a language every map of the family is tried in the order of the
// language names and the first that knows the symbol answers.
//
// TTS values: one byte per TTS phoneme (depes code page), optionally
// followed by '|' and one duration share in percent per phoneme separated
// by ':' ("abc|30:40:30"); lookups hand out the whole value.
//
// Every text handed out points into a map and stays valid until the next
// ObjReopen or the ObjClose; callers never free it.
#ifndef KX_FRONTEND_PRONUNCIATION_PHONMAP_H
#define KX_FRONTEND_PRONUNCIATION_PHONMAP_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"

extern const ModInfo tts_kx_PhonmapModule;  // "PHONMAP", "5.0", 167

// Check word of the service handle.
constexpr TAMR_U32 KX_PHONMAP_CHECK = 29348;

// Codes of module "PHONMAP"; they all read 0x8a702xxx. Failures of the
// string-map and RIFF readers whose cause is 0x001, 0x003, 0x004 or 0x014
// are handed on relabelled with this module (0x8a702000 plus the cause);
// other codes pass unchanged.
constexpr TAMR_U32 KX_PHONMAP_GROUP = 1;
constexpr TAMR_ERROR KX_PHONMAP_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAP_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_PHONMAP_ERR_NULL_ARG = tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAP_GROUP, KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_PHONMAP_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAP_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_PHONMAP_ERR_BUFFER_TOO_SMALL =
    tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAP_GROUP, KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_PHONMAP_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAP_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_PHONMAP_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAP_GROUP, KX_ERR_NOT_FOUND);
static_assert(KX_PHONMAP_ERR_NOT_SUPPORTED == 0x8a702001u && KX_PHONMAP_ERR_NOT_FOUND == 0x8a702014u);

// The single public message: out of memory, no arguments.
constexpr TAMR_U32 KX_PHONMAP_MSG_NO_MEMORY = 29000;

// Map family selectors.
enum : TAMR_S32 {
  KX_PHONMAP_VOICE = 0,
  KX_PHONMAP_LANGUAGE = 1,
  KX_PHONMAP_VOICE2 = 2,
  KX_PHONMAP_LANGUAGE2 = 3,
};

// Interface table (versions 0 to 2 give the same table). It has no class
// operations: the first four slots are empty, ObjOpen, ObjClose and
// ObjReopen stand where every pipeline component has them, and the
// service's own operations follow. Sizes are 16-bit counts (bytes, or
// 16-bit units for the UTF-16 texts). Every operation checks the handle
// first (a wrong one gives the safe-handle code); missing or empty
// required arguments and unknown selectors give KX_PHONMAP_ERR_INVALID_ARG,
// short buffers KX_PHONMAP_ERR_BUFFER_TOO_SMALL.
struct IPhonmap {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  void (*pfClassOpen)(void);
  void (*pfClassClose)(void);
  // Reads the parameter "voice" (its absence fails with the parameter
  // store's code), opens the map cache and loads the maps. A null out-handle
  // gives KX_PHONMAP_ERR_NULL_ARG; on failure *phObj is the null handle.
  TAMR_ERROR (*pfObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
  // Closes every map and the cache; returns the last map-close result.
  TAMR_ERROR (*pfObjClose)(KX_HSAFE hObj);
  // Reads "voice" again and reloads the maps; the cache and the version
  // texts stay.
  TAMR_ERROR (*pfObjReopen)(KX_HSAFE hObj);
  // 4: as WzPToWzTtsSymEx without language.
  TAMR_ERROR (*pfWzPToWzTtsSym)(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, const char **tts);
  // 5: reverse lookup, TTS string (depes) to W&Z+ symbol. Selector 0: the
  // voice maps; selector 1: the language map, or with a language that
  // language's map ("phonmap/<language>", chunk LANG) through the cache.
  TAMR_ERROR (*pfWzTtsToWzPSym)(KX_HSAFE hObj, TAMR_S32 selector, const char *tts, const char **wzp,
                                const char *language);
  // 6: as WzPToWzTtsSequenceWithCheckEx, dropped symbols reported as 0.
  TAMR_ERROR (*pfWzPToWzTtsSequence)(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, TAMR_U16 size,
                                     char *output, const char *language);
  // 7: as WzPToWzTtsSequenceWithCheckEx without language.
  TAMR_ERROR (*pfWzPToWzTtsSequenceWithCheck)(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, TAMR_U16 size,
                                              char *output);
  // 8: W&Z+ symbol to IPA through the IPA map's reverse table
  // (KX_PHONMAP_ERR_NOT_SUPPORTED without an IPA map).
  TAMR_ERROR (*pfWzPToIpaSym)(KX_HSAFE hObj, const TAMR_U16 *wzp, const TAMR_U16 **ipa);
  // 9: IPA text to W&Z+ text: a blank gives "_", otherwise the longest IPA
  // key that begins the rest. With both a language and a data directory,
  // that language's IPA map ("phonmap_ipa/<language>") through the cache;
  // else the object's (KX_PHONMAP_ERR_NOT_SUPPORTED without one).
  TAMR_ERROR (*pfIpaToWzPSequence)(KX_HSAFE hObj, const TAMR_U16 *ipa, TAMR_U16 size, TAMR_U16 *output,
                                   const char *language, const char *directory);
  // 10: W&Z+ symbol to SAPI5 through the SAPI map, else the IPA map.
  TAMR_ERROR (*pfWzPToSapi5Sym)(KX_HSAFE hObj, const TAMR_U16 *wzp, const TAMR_U16 **sapi);
  // 11: SAPI5 text to W&Z+ text through the SAPI map, else the IPA map
  // (longest keys; blanks are ordinary text here).
  TAMR_ERROR (*pfSapi5ToWzPSequence)(KX_HSAFE hObj, const TAMR_U16 *sapi, TAMR_U16 size, TAMR_U16 *output);
  // 12: as GetWzPAlphabetInfoEx without language.
  TAMR_ERROR (*pfGetWzPAlphabetInfo)(KX_HSAFE hObj, TAMR_S32 selector, const char *item, TAMR_U16 *size,
                                     char *buffer);
  // 13: as GetWzPSampleEx without language.
  TAMR_ERROR (*pfGetWzPSample)(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, const char **sample);
  // 14: as WzPToWzPSequenceEx without language.
  TAMR_ERROR (*pfWzPToWzPSequence)(KX_HSAFE hObj, TAMR_S32 selector, char *wzp);
  // 15: the number of voice maps, and their language names joined by ','.
  // Without a buffer *size receives 4 * count. With one, a size below 4
  // fails; a name is added only while the text, the ',' before it, the name
  // and the NUL fit, else the text ends after the last name that fitted and
  // the call fails with KX_PHONMAP_ERR_BUFFER_TOO_SMALL. *size receives the
  // bytes used, NUL included.
  TAMR_ERROR (*pfGetLanguagesInVoiceMaps)(KX_HSAFE hObj, TAMR_U16 *count, TAMR_U16 *size, char *buffer);
  // 16: item "alphabet" (the W&Z+ keys of the selected map(s) in table
  // order, each followed by a blank) or "version" (the family's version
  // text), compared without regard to case. *size 0 asks for the size
  // needed (NUL included) and writes nothing.
  TAMR_ERROR (*pfGetWzPAlphabetInfoEx)(KX_HSAFE hObj, TAMR_S32 selector, const char *item, TAMR_U16 *size,
                                       char *buffer, const char *language);
  // 17: the example text of a symbol from the family's sample map(s).
  TAMR_ERROR (*pfGetWzPSampleEx)(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, const char **sample,
                                 const char *language);
  // 18: forward lookup of one symbol: its whole TTS value.
  TAMR_ERROR (*pfWzPToWzTtsSymEx)(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, const char **tts,
                                  const char *language);
  // 19: removes in place every unit of the writable string whose symbol
  // the selected map(s) do not know (with its prosody bracket and the blanks
  // before it), and every byte where no unit can be read (trailing blanks
  // included); "_" and bytes 0x12 stay. Selectors 0 and 1 only; without
  // any map to consult the string stays and the call fails.
  TAMR_ERROR (*pfWzPToWzPSequenceEx)(KX_HSAFE hObj, TAMR_S32 selector, char *wzp, const char *language);
  // 20: W&Z+ string to TTS text in `output` (`size` bytes, NUL included).
  // Selector 0: the voice maps (none, or none of the language:
  // KX_PHONMAP_ERR_NOT_FOUND); selector 1: the language map, or with a
  // language that language's map through the cache (no language map: empty
  // output). Units with a duration or breakpoints carry them onto the TTS
  // phonemes by the value's shares. Malformed bytes are skipped; the output
  // ends after the last whole unit that fits. Returns 1 when a symbol was
  // in no map (it is dropped, as is a unit with a prosody bracket whose value
  // of several phonemes lacks shares).
  TAMR_ERROR (*pfWzPToWzTtsSequenceWithCheckEx)(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, TAMR_U16 size,
                                                char *output, const char *language);
};

// Versions 0 to 2; any other gives KX_PHONMAP_ERR_NOT_SUPPORTED.
TAMR_ERROR tts_kx_phonmap_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_phonmap_GetLanguagesInVoiceMaps(KX_HSAFE hObj, TAMR_U16 *count, TAMR_U16 *size, char *buffer);

#endif
