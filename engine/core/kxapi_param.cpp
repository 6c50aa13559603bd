// Parameters across the public interface: KX_PARAM lists turned into the
// voice selection, the init and text modes and values of the instance
// parameter store, read back by kx_ttsGetParamList; the pipeline name of a
// voice selection and the input types of plain text.
#include "core/kxapi.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

namespace {

// Expects a non-null instance; an instance that has no resources yet simply yields a null log.
KxLog *hlp_Log(KxApiInstance *inst) { return inst->rsrc != nullptr ? inst->rsrc->pLog : nullptr; }

// The text of an entry; null when it does not end within its 128 bytes.
const char *hlp_Text(const KX_PARAM &p) {
  // The search stops at the field's size, so an unterminated entry is never read past its end. A
  // text of 127 characters plus its zero passes; 128 bytes without a zero give null, which
  // hlp_ApplyEntry turns into KX_ZMIT_ERR_INVALID_ARG.
  return tts_kx_cstdlib_memchr(p.uValue.szStringValue, 0, KX_PARAM_STRING_SIZE) != nullptr
             ? p.uValue.szStringValue
             : nullptr;
}

// Null compares equal to an empty string here and in hlp_EqNoCase, so callers can pass tag values
// and stored values without testing them first.
bool hlp_Eq(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a ? a : "", b ? b : "") == 0; }
bool hlp_EqNoCase(const char *a, const char *b) { return tts_kx_WZ_stricmp(a ? a : "", b ? b : "") == 0; }

// Pairs the number used in a KX_PARAM with the text kept in the parameter store. The tables below
// serve both directions, so a new row is at once accepted by the setter and understood by the
// getter.
struct Choice {
  TAMR_U16 number;
  const char *text;
};
constexpr Choice kLidScope[] = {{0, "none"}, {1, "user-defined"}, {2, "message"}};
constexpr Choice kLidVoiceSwitch[] = {{0, "no"}, {1, "yes"}};
constexpr Choice kLidMode[] = {{0, "memory-bias"}, {1, "forced-choice"}};

// Gives null for a number outside the table, which the setter reports as out of range; number 2 is
// "message" for the scope but has no row in the other two tables.
template <size_t N>
const char *hlp_ChoiceText(const Choice (&table)[N], TAMR_U16 number) {
  for (const Choice &c : table)
    if (c.number == number) return c.text;
  return nullptr;
}

// The reverse lookup is case-sensitive and leaves `number` untouched when nothing matches. A null
// text matches no row, so an unset store value becomes an error in hlp_GetChoice instead of a
// default.
template <size_t N>
bool hlp_ChoiceNumber(const Choice (&table)[N], const char *text, TAMR_U16 *number) {
  for (const Choice &c : table)
    if (text != nullptr && hlp_Eq(c.text, text)) {
      *number = c.number;
      return true;
    }
  return false;
}

// One pipeline's language tags while looking for a language.
struct LanguageTags {
  const char *language;
  const char *code;
  const char *id;
};

// Walks the PARAMETERS tags of one pipeline and keeps the first value found for each of the three
// names. A tag that is absent stays null, and the caller decides which ones it can do without.
TAMR_ERROR hlp_ReadLanguageTags(KxBroker *broker, const char *bs, LanguageTags *tags) {
  *tags = LanguageTags{};
  KxBrkTagIterator *it = nullptr;
  TAMR_ERROR e = tts_kx_brk_TagIteratorOpen(broker, bs, "PARAMETERS/*", 1, &it);
  // Only lack of memory is passed on. Any other failure to open counts as a pipeline without tags,
  // so one odd entry does not end the caller's search over the rest.
  if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? e : 0;
  const char *name = nullptr, *value = nullptr;
  while (tts_kx_brk_TagIteratorNext(it, &name, &value, nullptr) == 0) {
    if (name == nullptr || value == nullptr) continue;
    if (tags->language == nullptr && hlp_Eq(name, "language"))
      tags->language = value;
    else if (tags->code == nullptr && hlp_Eq(name, "langcode"))
      tags->code = value;
    else if (tags->id == nullptr && hlp_Eq(name, "langid"))
      tags->id = value;
  }
  tts_kx_brk_TagIteratorClose(it);
  return 0;
}

// Writes one setting; records the store's failure as public message 18019.
TAMR_ERROR hlp_Stored(KxApiInstance *inst, KX_PARAMID id, TAMR_ERROR e) {
  if (e != 0)
    zmit_hlp_Public(hlp_Log(inst), KX_API_MSG_PARAMETER, "%s%d%s%x", "parameterID", (int)id, "wzError", e);
  return e;
}

TAMR_ERROR hlp_SetUInt(KxApiInstance *inst, KX_PARAMID id, const char *name, TAMR_U32 value) {
  return hlp_Stored(inst, id, tts_kx_paramc_ParamSetUIntPermanent(inst->rsrc->pParamc, name, value));
}

TAMR_ERROR hlp_SetStr(KxApiInstance *inst, KX_PARAMID id, const char *name, const char *value) {
  return hlp_Stored(inst, id, tts_kx_paramc_ParamSetStrPermanent(inst->rsrc->pParamc, name, value));
}

// What a list entry does; `changed` tells that the voice selection moved.
struct ListState {
  // These four start as copies of the instance's values and are edited in place of them, so a list
  // that fails halfway leaves the instance's selection and modes as they were.
  KxApiVoice voice;
  TAMR_U32 initMode;
  TAMR_U32 textMode;
  bool changed;
  // Set when the list itself names an operating point or version. kx_ttsSetParamList clears the
  // unnamed ones before it resolves the voice.
  bool hasVop;
  bool hasVopVersion;
};

// Accepts a language name or a three-character code and puts a name into the working selection.
// Text of any other length is taken as a name without a lookup.
TAMR_ERROR hlp_Language(KxApiInstance *inst, const char *text, ListState *s) {
  char *name = nullptr;
  if (tts_kx_cstdlib_strlen(text) == 3) {
    // A language code: the language name of the first pipeline with it.
    TAMR_U16 id = 0;
    // The lookup takes a writable buffer because it can fill in the code itself. With a null name,
    // id 0 and a non-empty code, as here, it searches by code and leaves this buffer alone.
    char code[8];
    tts_kx_auxil_strlcpy(code, text, sizeof code);
    TAMR_ERROR e =
        zmit_loc_ConvertToLanguageTLW(inst->heap, inst->rsrc->pBroker, &name, &id, code, sizeof code);
    // A code that no pipeline carries is not an error at this point: `name` stays null and the
    // three characters are used as the language name, leaving the voice search to judge them.
    if (e != 0 && tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND) return e;
  }
  TAMR_ERROR e = zmit_loc_strncpy(name != nullptr ? name : text, s->voice.language, sizeof s->voice.language);
  tts_kx_heap_Free(inst->heap, name);
  return e;
}

// Handles one entry in one of two ways: selection and mode entries only edit `s`, while the others
// go straight into the parameter store. The caller resolves the voice once after the whole list,
// so language, voice and frequency may come in any order.
TAMR_ERROR hlp_ApplyEntry(KxApiInstance *inst, const KX_PARAM &p, ListState *s) {
  const TAMR_U16 n = p.uValue.usValue;
  // Must name each ID whose case below uses `text`. An ID left out would reach its case with a
  // null pointer, and a numeric ID added here would be rejected unless its bytes happened to hold
  // a terminated string.
  const bool textual = p.eID == KX_PARAM_LANGUAGE || p.eID == KX_PARAM_VOICE ||
                       p.eID == KX_PARAM_VOICE_OPERATING_POINT || p.eID == KX_PARAM_EXTRAESCLANG ||
                       p.eID == KX_PARAM_EXTRAESCTN || p.eID == KX_PARAM_LIDLANGUAGES ||
                       p.eID == KX_PARAM_VOP_VERSION;
  const char *text = textual ? hlp_Text(p) : nullptr;
  if (textual && text == nullptr) return KX_ZMIT_ERR_INVALID_ARG;
  KxLog *log = hlp_Log(inst);
  switch (p.eID) {
    case KX_PARAM_LANGUAGE:
      s->changed = true;
      return hlp_Language(inst, text, s);
    case KX_PARAM_VOICE:
      s->changed = true;
      return zmit_loc_strncpy(text, s->voice.voice, sizeof s->voice.voice);
    case KX_PARAM_VOICE_OPERATING_POINT:
      s->changed = true;
      s->hasVop = true;
      return zmit_loc_strncpy(text, s->voice.voiceOperatingPoint, sizeof s->voice.voiceOperatingPoint);
    case KX_PARAM_FREQUENCY:
      // Rates are given in whole kHz, with 11 and 22 standing for 11025 and 22050 Hz;
      // zmit_hlp_PipelineName does that conversion.
      if (n != 8 && n != 11 && n != 16 && n != 22) {
        zmit_hlp_Public(log, KX_API_MSG_FREQUENCY, "%s%u", "frequency", (unsigned)n);
        return KX_ZMIT_ERR_INVALID_ARG;
      }
      s->changed = true;
      s->voice.frequency = n;
      return 0;
    case KX_PARAM_EXTRAESCLANG:
      return hlp_SetStr(inst, p.eID, "extraesclang", text);
    case KX_PARAM_EXTRAESCTN:
      return hlp_SetStr(inst, p.eID, "extraesctn", text);
    case KX_PARAM_TYPE_OF_CHAR: {
      if (n != 1 && n != 2) {
        zmit_hlp_Public(log, KX_API_MSG_TYPE_OF_CHAR, "%s%u", "typeOfChar", (unsigned)n);
        return KX_ZMIT_ERR_OUT_OF_RANGE;
      }
      const char *type = n == 1 ? KX_API_TYPE_UTF16 : KX_API_TYPE_UTF8;
      TAMR_ERROR e = hlp_SetStr(inst, p.eID, "inputmimetype", type);
      // The saved type follows only after the store has taken the new one. Otherwise a later
      // SetMimeTypeAccordingToTextFormat could bring back a type that was never accepted.
      if (e == 0) SetSavedMimeTypeforPlainText(inst, type);
      return e;
    }
    case KX_PARAM_VOLUME: {
      // The same value goes under two names, and the second is written only if the first
      // succeeded. The getter reads back "volume" alone; the speech rate works likewise with
      // "rate".
      TAMR_ERROR e = hlp_SetUInt(inst, p.eID, "volume", n);
      return e != 0 ? e : hlp_SetUInt(inst, p.eID, "audioinsertervolume", n);
    }
    case KX_PARAM_SPEECHRATE: {
      TAMR_ERROR e = hlp_SetUInt(inst, p.eID, "rate", n);
      return e != 0 ? e : hlp_SetUInt(inst, p.eID, "audioinserterrate", n);
    }
    case KX_PARAM_PITCH:
      return hlp_SetUInt(inst, p.eID, "pitch", n);
    case KX_PARAM_WAITFACTOR:
      return hlp_SetUInt(inst, p.eID, "waitfactor", n);
    case KX_PARAM_READMODE:
      return hlp_SetUInt(inst, p.eID, "readmode", n);
    case KX_PARAM_TEXTMODE:
      if (n != 1 && n != 2) {
        zmit_hlp_Public(log, KX_API_MSG_TEXT_MODE, "%s%u", "textMode", (unsigned)n);
        return KX_ZMIT_ERR_OUT_OF_RANGE;
      }
      s->textMode = n;
      return 0;
    case KX_PARAM_MAX_INPUT_LENGTH:
      // Both limits are allowed: 25 and 2500 pass, 24 and 2501 do not.
      if (n < 25 || n > 2500) {
        zmit_hlp_Public(log, KX_API_MSG_PARAMETER, "%s%d%s%x", "parameterID", 14, "wzError",
                        KX_ZMIT_ERR_OUT_OF_RANGE);
        return KX_ZMIT_ERR_OUT_OF_RANGE;
      }
      return hlp_SetUInt(inst, p.eID, "maxinputlength", n);
    case KX_PARAM_LIDSCOPE:
    case KX_PARAM_LIDVOICESWITCH:
    case KX_PARAM_LIDMODE: {
      const char *name = p.eID == KX_PARAM_LIDSCOPE  ? "lidscope"
                         : p.eID == KX_PARAM_LIDMODE ? "lidmode"
                                                     : "lidvoiceswitch";
      const char *value = p.eID == KX_PARAM_LIDSCOPE  ? hlp_ChoiceText(kLidScope, n)
                          : p.eID == KX_PARAM_LIDMODE ? hlp_ChoiceText(kLidMode, n)
                                                      : hlp_ChoiceText(kLidVoiceSwitch, n);
      // The tables double as the range check, so a number without a row stops here before the
      // store is touched.
      if (value == nullptr) return KX_ZMIT_ERR_OUT_OF_RANGE;
      return hlp_SetStr(inst, p.eID, name, value);
    }
    case KX_PARAM_LIDLANGUAGES:
      return hlp_SetStr(inst, p.eID, "lidlanguages", text);
    case KX_PARAM_MARKER_MODE:
      if (n != 0 && n != 1 && n != 10007) {
        zmit_hlp_Public(log, KX_API_MSG_MARKER_MODE, "%s%u", "markerMode", (unsigned)n);
        return KX_ZMIT_ERR_INVALID_ARG;
      }
      // The store holds a mask-like number, not the public mode: 0 becomes 0, 1 becomes 1199 and
      // 10007 becomes 0xffffffff.
      return hlp_SetUInt(inst, p.eID, "markermode", n == 0 ? 0u : n == 1 ? 1199u : 0xffffffffu);
    case KX_PARAM_INITMODE:
      if (n != 3 && n != 12) {
        zmit_hlp_Public(log, KX_API_MSG_INIT_MODE, "%s%x", "initMode", (unsigned)n);
        return KX_ZMIT_ERR_OUT_OF_RANGE;
      }
      // Only recorded here. The pipeline is loaded or dropped by kx_ttsSetParamList after the
      // whole list has been applied, so this entry may stand before or after the voice entries.
      s->initMode = n;
      return 0;
    case KX_PARAM_VOP_VERSION:
      s->changed = true;
      s->hasVopVersion = true;
      // An empty version is replaced by "0.0.0", so the request to the voice search carries an
      // explicit version. Leaving the entry out of the list is different: the field is then
      // cleared before the search.
      return zmit_loc_strncpy(text[0] != 0 ? text : "0.0.0", s->voice.vopVersion, sizeof s->voice.vopVersion);
    default:
      zmit_hlp_Public(log, KX_API_MSG_PARAMETER_ID, "%s%d", "parameterID", (int)p.eID);
      return KX_ZMIT_ERR_INVALID_ARG;
  }
}

TAMR_ERROR hlp_GetStr(KxApiInstance *inst, const char *name, const char **value) {
  *value = nullptr;
  return tts_kx_paramc_ParamGetStr(inst->rsrc->pParamc, name, value);
}

TAMR_ERROR hlp_GetText(KxApiInstance *inst, const char *name, KX_PARAM *p) {
  const char *value = nullptr;
  TAMR_ERROR e = hlp_GetStr(inst, name, &value);
  if (e != 0) return e;
  // A parameter without a value still gets an empty string, so the caller's buffer does not keep
  // old text, but the entry counts as failed and ends the list.
  if (value == nullptr) {
    p->uValue.szStringValue[0] = 0;
    return KX_ZMIT_ERR_NULL_ARG;
  }
  return zmit_loc_strncpy(value, p->uValue.szStringValue, KX_PARAM_STRING_SIZE);
}

TAMR_ERROR hlp_GetNumber(KxApiInstance *inst, const char *name, KX_PARAM *p) {
  TAMR_U32 v = 0;
  TAMR_ERROR e = tts_kx_paramc_ParamGetUInt(inst->rsrc->pParamc, name, &v);
  // The store holds 32 bits and the entry 16, so only the low half is returned. On failure the
  // entry keeps its previous value.
  if (e == 0) p->uValue.usValue = (TAMR_U16)v;
  return e;
}

template <size_t N>
TAMR_ERROR hlp_GetChoice(KxApiInstance *inst, const char *name, const Choice (&table)[N], KX_PARAM *p) {
  const char *value = nullptr;
  TAMR_ERROR e = hlp_GetStr(inst, name, &value);
  if (e != 0) return e;
  TAMR_U16 n = 0;
  if (!hlp_ChoiceNumber(table, value, &n)) return KX_ZMIT_ERR_INVALID_ARG;
  p->uValue.usValue = n;
  return 0;
}

// Reads one value from where it lives: the voice selection and both modes come from the instance,
// the rest from the parameter store. Selection values are the resolved ones, so after setting only
// a language, asking for the voice gives the one the search picked.
TAMR_ERROR hlp_GetEntry(KxApiInstance *inst, KX_PARAM *p) {
  const KxApiVoice &v = inst->voice;
  char *out = p->uValue.szStringValue;
  switch (p->eID) {
    case KX_PARAM_LANGUAGE:
      return zmit_loc_strncpy(v.language, out, KX_PARAM_STRING_SIZE);
    case KX_PARAM_VOICE:
      return zmit_loc_strncpy(v.voice, out, KX_PARAM_STRING_SIZE);
    case KX_PARAM_VOICE_OPERATING_POINT:
      return zmit_loc_strncpy(v.voiceOperatingPoint, out, KX_PARAM_STRING_SIZE);
    case KX_PARAM_FREQUENCY:
      p->uValue.usValue = v.frequency;
      return 0;
    case KX_PARAM_EXTRAESCLANG:
      return hlp_GetText(inst, "extraesclang", p);
    case KX_PARAM_EXTRAESCTN:
      return hlp_GetText(inst, "extraesctn", p);
    case KX_PARAM_TYPE_OF_CHAR: {
      const char *type = nullptr;
      TAMR_ERROR e = hlp_GetStr(inst, "inputmimetype", &type);
      if (e != 0) return e;
      KX_TEXTFORMAT format = 0;
      TAMR_U32 typeOfChar = 0;
      int plain = 0;
      // Turns the stored MIME type back into the number: UTF-16 or an empty type gives 1, UTF-8
      // gives 2. SSML also gives 1, since the mapping changes only the format for it.
      if (!tts_kx_TextMime2kx(type, &format, &typeOfChar, &plain)) {
        zmit_hlp_Public(hlp_Log(inst), KX_API_MSG_INPUT_TYPE, "%s%s", "typeOfChar", type);
        return KX_ZMIT_ERR_INVALID_ARG;
      }
      p->uValue.usValue = (TAMR_U16)typeOfChar;
      return 0;
    }
    case KX_PARAM_VOLUME:
      return hlp_GetNumber(inst, "volume", p);
    case KX_PARAM_SPEECHRATE:
      return hlp_GetNumber(inst, "rate", p);
    case KX_PARAM_PITCH:
      return hlp_GetNumber(inst, "pitch", p);
    case KX_PARAM_WAITFACTOR:
      return hlp_GetNumber(inst, "waitfactor", p);
    case KX_PARAM_READMODE:
      return hlp_GetNumber(inst, "readmode", p);
    case KX_PARAM_TEXTMODE:
      p->uValue.usValue = (TAMR_U16)inst->textMode;
      return 0;
    case KX_PARAM_MAX_INPUT_LENGTH:
      return hlp_GetNumber(inst, "maxinputlength", p);
    case KX_PARAM_LIDSCOPE:
      return hlp_GetChoice(inst, "lidscope", kLidScope, p);
    case KX_PARAM_LIDVOICESWITCH:
      return hlp_GetChoice(inst, "lidvoiceswitch", kLidVoiceSwitch, p);
    case KX_PARAM_LIDMODE:
      return hlp_GetChoice(inst, "lidmode", kLidMode, p);
    case KX_PARAM_LIDLANGUAGES:
      return hlp_GetText(inst, "lidlanguages", p);
    case KX_PARAM_MARKER_MODE: {
      TAMR_U32 mode = 0;
      TAMR_ERROR e = tts_kx_paramc_ParamGetUInt(inst->rsrc->pParamc, "markermode", &mode);
      // Any non-zero stored mode reads back as 1, so both 1199 and 0xffffffff give 1.
      if (e == 0) p->uValue.usValue = mode != 0 ? 1 : 0;
      return e;
    }
    case KX_PARAM_INITMODE:
      p->uValue.usValue = (TAMR_U16)inst->initMode;
      return 0;
    case KX_PARAM_VOP_VERSION:
      return zmit_loc_strncpy(v.vopVersion, out, KX_PARAM_STRING_SIZE);
    default:
      zmit_hlp_Public(hlp_Log(inst), KX_API_MSG_PARAMETER_ID, "%s%d", "parameterID", (int)p->eID);
      return KX_ZMIT_ERR_INVALID_ARG;
  }
}

}  // namespace

// Maps a MIME type to text format, character type and a plain-text flag; each output may be null.
// Returns 1 for a known type, with null or empty treated as UTF-16. For an unknown type it returns
// 0 and leaves `format` and `typeOfChar` unset, while `plain` has already been set to 1.
int tts_kx_TextMime2kx(const char *type, KX_TEXTFORMAT *format, TAMR_U32 *typeOfChar, int *plain) {
  if (plain != nullptr) *plain = 1;
  KX_TEXTFORMAT f = KX_NORM_TEXT;
  TAMR_U32 t = 1;
  if (type == nullptr || type[0] == 0 || hlp_Eq(type, KX_API_TYPE_UTF16)) {
  } else if (hlp_Eq(type, KX_API_TYPE_UTF8)) {
    t = 2;
  } else if (hlp_Eq(type, KX_API_TYPE_SSML)) {
    f = KX_SSML_TEXT;
    if (plain != nullptr) *plain = 0;
  } else {
    return 0;
  }
  if (format != nullptr) *format = f;
  if (typeOfChar != nullptr) *typeOfChar = t;
  return 1;
}

// Remembers the type to go back to for plain text. SSML is ignored, so the last plain type
// survives it; a null type clears the memory. The instance owns the copy. `type` must not be
// inst->savedPlainType itself, because that string is freed before the copy is made.
void SetSavedMimeTypeforPlainText(KxApiInstance *inst, const char *type) {
  int plain = 1;
  tts_kx_TextMime2kx(type, nullptr, nullptr, &plain);
  if (!plain) return;
  tts_kx_heap_Free(inst->heap, inst->savedPlainType);
  inst->savedPlainType = type != nullptr ? tts_kx_pipeline_StrDup(inst->heap, type) : nullptr;
}

// For plain text, puts the remembered type back into the store. An SSML request only logs a
// message, returns 0 and leaves both the store and the saved type alone.
TAMR_ERROR SetMimeTypeAccordingToTextFormat(KxApiInstance *inst, KX_TEXTFORMAT format) {
  if (format == KX_SSML_TEXT) {
    zmit_hlp_Public(hlp_Log(inst), KX_API_MSG_NO_SSML, "%s",
                    "SSML parser is not available in this configuration");
    return 0;
  }
  if (inst->savedPlainType == nullptr) return 0;
  TAMR_ERROR e = tts_kx_paramc_ParamSetStr(inst->rsrc->pParamc, "inputmimetype", inst->savedPlainType);
  if (e != 0) {
    zmit_hlp_Public(hlp_Log(inst), KX_API_MSG_INPUT_TYPE_SET, "%s%x", "wzError", e);
    return e;
  }
  // The saved type is used up once the store has accepted it, and later calls return early until a
  // new one is saved. After a failed write it is kept, so the next call can try again.
  tts_kx_heap_Free(inst->heap, inst->savedPlainType);
  inst->savedPlainType = nullptr;
  return 0;
}

// Builds voice->pipeline from the selection and checks that the broker knows it. With resolveFlag
// 0 the voice search first fills in or corrects the fields; otherwise they are used as they stand.
// `voice` is changed step by step and may be half updated on failure, so pass a working copy where
// the old selection matters.
TAMR_ERROR zmit_hlp_PipelineName(KxApiInstance *inst, int resolveFlag, KxApiVoice *voice) {
  if (resolveFlag == 0) {
    KxCompQueryRequest q{};
    tts_kx_auxil_strlcpy(q.szLanguage, voice->language, sizeof q.szLanguage);
    tts_kx_auxil_strlcpy(q.szVoice, voice->voice, sizeof q.szVoice);
    // The search wants Hz: 11 becomes 11025, 22 becomes 22050, 16 becomes 16000, and an unset 0
    // stays 0. The integer division afterwards returns to the short form, 22050 / 1000 giving 22.
    q.u32FrequencyHz = voice->frequency == 11   ? 11025u
                       : voice->frequency == 22 ? 22050u
                                                : voice->frequency * 1000u;
    tts_kx_auxil_strlcpy(q.szVoiceModel, voice->voiceModel, sizeof q.szVoiceModel);
    tts_kx_auxil_strlcpy(q.szVoiceOperatingPoint, voice->voiceOperatingPoint, sizeof q.szVoiceOperatingPoint);
    tts_kx_auxil_strlcpy(q.szVopVersion, voice->vopVersion, sizeof q.szVopVersion);
    tts_kx_auxil_strlcpy(q.szDocType, voice->docType, sizeof q.szDocType);
    tts_kx_auxil_strlcpy(q.szOutputType, "pcm", sizeof q.szOutputType);
    KxApiClass *cls = inst->cls;
    TAMR_ERROR e = cls->compQuery->pfFindVoice(cls->hCompQuery, inst->rsrc->pBroker, inst->rsrc->pParamc, &q);
    if (e != 0) return e;
    tts_kx_auxil_strlcpy(voice->language, q.szLanguage, sizeof voice->language);
    tts_kx_auxil_strlcpy(voice->voice, q.szVoice, sizeof voice->voice);
    voice->frequency = (TAMR_U16)(q.u32FrequencyHz / 1000u);
    tts_kx_auxil_strlcpy(voice->voiceModel, q.szVoiceModel, sizeof voice->voiceModel);
    tts_kx_auxil_strlcpy(voice->voiceOperatingPoint, q.szVoiceOperatingPoint,
                         sizeof voice->voiceOperatingPoint);
    tts_kx_auxil_strlcpy(voice->vopVersion, q.szVopVersion, sizeof voice->vopVersion);
    tts_kx_auxil_strlcpy(voice->docType, q.szDocType, sizeof voice->docType);
  }
  KxPipelineNameParts parts{voice->language,
                            voice->voice,
                            voice->frequency,
                            voice->voiceModel,
                            voice->voiceOperatingPoint,
                            voice->vopVersion,
                            voice->docType,
                            "pcm"};
  // The replacement goes into the name parts only. voice->docType keeps its own value, so the same
  // selection can later be named again for text.
  if (voice->kind == KX_API_KIND_PHONEMES) {
    parts.docType = "phon2speech";
  } else if (voice->kind != KX_API_KIND_TEXT && voice->kind != KX_API_KIND_ANALYSIS) {
    return KX_ZMIT_ERR_NOT_SUPPORTED;
  }
  TAMR_ERROR e = tts_kx_compquery_BuildPipelineName(&parts, voice->pipeline, sizeof voice->pipeline);
  if (e != 0) return e;
  const char *value = nullptr;
  // The value itself is not needed: a successful query shows that a pipeline of this name is
  // registered. It still has to be released.
  if (tts_kx_brk_TagQuery(inst->rsrc->pBroker, voice->pipeline, "BROKERSTRING", &value) != 0)
    return KX_ZMIT_ERR_FAILED;
  tts_kx_brk_TagRelease(inst->rsrc->pBroker, value);
  return 0;
}

// Completes a language's name, id and code from whichever one the caller supplied, using the first
// pipeline that matches. `*language` must be null or allocated from `heap`, because a match frees
// it and stores a new copy that the caller must free. Without a match, or on an error, the outputs
// stay as they were.
TAMR_ERROR zmit_loc_ConvertToLanguageTLW(KxHeap *heap, KxBroker *broker, char **language,
                                         TAMR_U16 *languageId, char *code, size_t codeSize) {
  if (language == nullptr || languageId == nullptr || code == nullptr || codeSize == 0)
    return KX_ZMIT_ERR_NULL_ARG;
  const char *name = *language != nullptr && (*language)[0] != 0 ? *language : nullptr;
  // Which field decides: the name, else a non-zero id or an empty code, else the code.
  const bool byName = name != nullptr;
  // The order matters when several fields are filled: a name beats an id, and an id beats a code.
  // For example, no name with id 0 and code "enu" searches by code.
  const bool byId = !byName && (*languageId != 0 || code[0] == 0);
  KxBrkComponentIterator *it = nullptr;
  TAMR_ERROR e = tts_kx_brk_ComponentTableIteratorOpen(broker, "pipeline/*", &it);
  if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? KX_ZMIT_ERR_NO_MEMORY : KX_ZMIT_ERR_NOT_FOUND;
  TAMR_ERROR result = KX_ZMIT_ERR_NOT_FOUND;
  for (;;) {
    const char *bs = nullptr;
    e = tts_kx_brk_ComponentTableIteratorNext(it, &bs, nullptr);
    // The end of the table also arrives as an error code. Unless its cause is lack of memory, the
    // result stays at "not found".
    if (e != 0) {
      if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) result = KX_ZMIT_ERR_NO_MEMORY;
      break;
    }
    LanguageTags tags;
    if ((e = hlp_ReadLanguageTags(broker, bs, &tags)) != 0) {
      result = KX_ZMIT_ERR_NO_MEMORY;
      break;
    }
    // A match has to supply both name and code, so a pipeline lacking either one cannot be used.
    if (tags.language == nullptr || tags.code == nullptr) continue;
    const TAMR_U16 id = (TAMR_U16)tts_kx_WZ_atou(tags.id != nullptr ? tags.id : tags.language);
    bool match = byName ? hlp_EqNoCase(tags.language, name)
                 : byId ? id == *languageId
                        : hlp_EqNoCase(tags.code, code);
    if (!match) continue;
    // Copied before any output is written, so a failed allocation changes nothing for the caller.
    char *copy = tts_kx_pipeline_StrDup(heap, tags.language);
    if (copy == nullptr) {
      result = KX_ZMIT_ERR_NO_MEMORY;
      break;
    }
    // The field that decided the search is not written back, except the name, which takes the
    // spelling of the pipeline's tag because the comparison ignored case.
    if (!byId) *languageId = id;
    if (byName || byId) tts_kx_auxil_strlcpy(code, tags.code, codeSize);
    // `name` may point into this old string, so it can be freed only now that the comparisons are
    // over.
    tts_kx_heap_Free(heap, *language);
    *language = copy;
    result = 0;
    break;
  }
  tts_kx_brk_ComponentTableIteratorClose(it);
  return result;
}

// Works in stages: check the state, take the lock, apply the entries to a working copy and the
// store, resolve the voice, load or drop the pipeline, then commit the copy to the instance. The
// first error skips the remaining stages, but values already written to the store by earlier
// entries remain there.
TAMR_ERROR kx_ttsSetParamList(KX_HINSTANCE hInstance, const KX_PARAM *pParams, TAMR_U16 count) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  zmit_hlp_Trace(hlp_Log(inst), "kx_ttsSetParamList : Begin");
  // A null list is refused even when `count` is 0.
  if (pParams == nullptr) return KX_API_ERR_NULL_ARG;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(inst->hRsrc, &r);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  KxLog *log = hlp_Log(inst);

  ListState s{inst->voice, inst->initMode, inst->textMode, false, false, false};
  const bool onlyInitMode = count == 1 && pParams[0].eID == KX_PARAM_INITMODE;
  bool selects = false, onlyProsody = count > 0;
  for (TAMR_U16 i = 0; i < count; ++i) {
    const KX_PARAMID id = pParams[i].eID;
    // These range tests depend on the order of the KX_PARAMID values. Inserting an ID between the
    // two ends changes which lists count as selecting a voice, and the next test likewise decides
    // which lists run without the lock.
    if (id >= KX_PARAM_LANGUAGE && id <= KX_PARAM_FREQUENCY) selects = true;
    if (id < KX_PARAM_VOLUME || id > KX_PARAM_WAITFACTOR) onlyProsody = false;
  }
  // Outside init mode 12, only a list consisting of the init mode alone is accepted. An instance
  // without a pipeline name also needs a language, voice, operating point or frequency in the
  // list. So a fresh instance in mode 12 that is given just a volume is refused.
  if ((inst->initMode != 12 && !onlyInitMode) || (inst->voice.pipeline[0] == 0 && !selects)) {
    zmit_hlp_Public(log, KX_API_MSG_PARAMETER, "%s%x", "wzError", KX_ZMIT_ERR_INVALID_STATE);
    return KX_API_ERR_INVALID_STATE;
  }
  TAMR_U32 previous = 0;
  // Lists made up solely of the volume-to-waitfactor range skip the state change. An empty list
  // takes the lock, since `onlyProsody` starts false for it.
  const bool locked = !onlyProsody;
  if (locked &&
      (e = zmit_hlp_LockFromIdle(inst, "kx_ttsSetParamList", KX_API_STATE_CONFIGURING, &previous)) != 0)
    return tts_kx_zmit_MapTtsegErrToAPI(e);

  for (TAMR_U16 i = 0; e == 0 && i < count; ++i) e = hlp_ApplyEntry(inst, pParams[i], &s);
  if (e == 0 && s.changed) {
    // The model is what the last resolution found, never asked for: left in
    // the request it would bind the search to the old voice's model. The
    // operating point and its version bind only when the list names them.
    s.voice.voiceModel[0] = 0;
    if (!s.hasVop) s.voice.voiceOperatingPoint[0] = 0;
    if (!s.hasVopVersion) s.voice.vopVersion[0] = 0;
    if ((e = zmit_hlp_PipelineName(inst, 0, &s.voice)) != 0)
      zmit_hlp_Public(log, KX_API_MSG_VOICE, "%s%x", "wzError", e);
  }
  bool loaded = false;
  if (e == 0) {
    const ITtsEg *eg = inst->cls->ttseg;
    // A load is needed on entering mode 12 or when the selection moved within it. Entering it with
    // an unchanged selection loads the name already held, without a new search.
    if (s.initMode == 12 && (inst->initMode != 12 || s.changed)) {
      if (s.voice.kind != KX_API_KIND_TEXT) {
        // The name loaded here is the text pipeline's.
        s.voice.kind = KX_API_KIND_TEXT;
        // Flag 1 rebuilds the name from fields that are already resolved, so the voice search is
        // not run a second time.
        e = zmit_hlp_PipelineName(inst, 1, &s.voice);
      }
      if (e == 0) e = eg->PipelineSetEx(inst->hEngine, s.voice.pipeline, KX_API_KIND_TEXT);
      loaded = e == 0;
    } else if (inst->initMode == 12 && s.initMode == 3) {
      // Going from mode 12 to 3 passes a null name in place of a pipeline. The voice selection
      // stays in the instance, which lets a later switch to 12 load it again.
      e = eg->PipelineSetEx(inst->hEngine, nullptr, KX_API_KIND_TEXT);
    }
    if (e != 0) zmit_hlp_Public(log, KX_API_MSG_PIPELINE, "%s%x", "wzError", e);
  }
  if (e == 0) {
    inst->initMode = s.initMode;
    inst->textMode = s.textMode;
    // `loaded` matters even without a changed selection, because the load may have switched the
    // kind to text and rebuilt the pipeline name.
    if (s.changed || loaded) inst->voice = s.voice;
  }
  if (locked) {
    // Runs after failures too, so the state found before the call is handed back either way. Its
    // own error is reported only if nothing failed earlier.
    TAMR_ERROR u = zmit_hlp_Unlock(inst, previous);
    if (e == 0) e = u;
  }
  zmit_hlp_Trace(log, "kx_ttsSetParamList : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Each entry's eID is the input and its value the output. Entries are filled in order and the
// first failure ends the call, so those before it hold results and those after it are untouched.
// No lock is taken.
TAMR_ERROR kx_ttsGetParamList(KX_HINSTANCE hInstance, KX_PARAM *pParams, TAMR_U16 count) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  zmit_hlp_Trace(hlp_Log(inst), "kx_ttsGetParamList : Begin");
  if (pParams == nullptr) return KX_API_ERR_NULL_ARG;
  TAMR_ERROR e = 0;
  for (TAMR_U16 i = 0; e == 0 && i < count; ++i) e = hlp_GetEntry(inst, &pParams[i]);
  zmit_hlp_Trace(hlp_Log(inst), "kx_ttsGetParamList : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}
