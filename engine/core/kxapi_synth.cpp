// Synthesis calls of the public interface: text, phoneme and text-analysis
// requests, synthesis from a text-analysis entry, cooperative synthesis,
// stop, pause and resume; the engine object's output and text-analysis
// callbacks that turn its buffer exchange into the application's messages
// and its markers into KX_MARKINFO marks.
#include "core/kxapi.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

namespace {

// An instance without resources yields a null log, which the callers pass on to the trace and
// message calls as it is.
KxLog *hlp_Log(KxApiInstance *inst) { return inst->rsrc != nullptr ? inst->rsrc->pLog : nullptr; }

// Escape sequence in front of every text request in SMS text mode.
constexpr char kSmsPrefix[] = "\x1b\\tn=sms\\ ";
constexpr size_t kSmsPrefixChars = sizeof kSmsPrefix - 1;  // 10
// Escape sequence in front of a text to analyse: the language is unknown.
constexpr char kUnknownPrefix[] = "\x1b\\lang=ins_unknown\\";
constexpr size_t kUnknownPrefixChars = sizeof kUnknownPrefix - 1;  // 19
// The prefix code relies on these counts and on both texts being plain ASCII: a character is then
// one byte in UTF-8 and one 16-bit unit in UTF-16, so the UTF-16 size is simply twice the count.
static_assert(kSmsPrefixChars == 10 && kUnknownPrefixChars == 19, "escape prefixes");

// Bytes 0x80 to 0xff of a phoneme string: Windows-1252 to code page 437,
// letters without a match to a plain letter or a space.
constexpr unsigned char zmit_AnsiToOemTable[128] = {
    0x20, 0x20, 0x2c, 0x9f, 0x22, 0x20, 0x20, 0x20, 0x5e, 0x20, 0x53, 0x3c, 0x45, 0x20, 0x20, 0x20,  // 0x80
    0x20, 0x60, 0x27, 0x22, 0x22, 0x20, 0x20, 0x20, 0x7e, 0x20, 0x73, 0x3e, 0x65, 0x20, 0x20, 0x59,  // 0x90
    0x20, 0xad, 0x9b, 0x9c, 0x20, 0x9d, 0x7c, 0x15, 0x20, 0x20, 0xa6, 0xae, 0xaa, 0x2d, 0x20, 0x20,  // 0xa0
    0xf8, 0xf1, 0xfd, 0x20, 0x27, 0xe6, 0x20, 0xfa, 0x20, 0x20, 0xa7, 0xaf, 0xac, 0xab, 0x20, 0xa8,  // 0xb0
    0x41, 0x41, 0x41, 0x41, 0x8e, 0x8f, 0x92, 0x80, 0x45, 0x90, 0x45, 0x45, 0x49, 0x49, 0x49, 0x49,  // 0xc0
    0x44, 0xa5, 0x4f, 0x4f, 0x4f, 0x4f, 0x99, 0x78, 0x20, 0x55, 0x55, 0x55, 0x9a, 0x59, 0x20, 0xe1,  // 0xd0
    0x85, 0xa0, 0x83, 0x61, 0x84, 0x86, 0x91, 0x87, 0x8a, 0x82, 0x88, 0x89, 0x8d, 0xa1, 0x8c, 0x8b,  // 0xe0
    0x64, 0xa4, 0x95, 0xa2, 0x93, 0x6f, 0x94, 0xf6, 0x20, 0x97, 0xa3, 0x96, 0x81, 0x79, 0x20, 0x98,  // 0xf0
};

// Marks a setting of a text-analysis entry that carries no value; hlp_SetNode leaves the parameter
// alone when it meets it.
constexpr TAMR_U32 kNotSet = KX_TTSEG_TA_UNCHANGED;

// Null counts as the empty string on either side, so a missing value equals "" and two nulls are
// equal.
bool hlp_Eq(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a ? a : "", b ? b : "") == 0; }

// An application answer r turned into this layer's code with r's cause.
TAMR_ERROR hlp_Answer(TAMR_ERROR r) { return r == 0 ? 0 : tts_kx_zmit_Err(r & 0x1fff); }

// Without a callback the message counts as accepted and 0 comes back. The message lives on the
// stack, so the application can use it, and what `param` points to, only during the call. The
// answer is returned raw; callers turn it into this layer's code with hlp_Answer.
TAMR_ERROR hlp_Call(KxApiInstance *inst, KX_MSG message, TAMR_S32 value, void *param) {
  if (inst->pfOutNotify == nullptr) return 0;
  KX_CALLBACKMSG msg{message, value, param};
  return inst->pfOutNotify(zmit_hlp_InstanceHandle(inst), inst->pUserData, &msg);
}

// For messages that carry neither a value nor data: begin, end, stop, pause and resume.
TAMR_ERROR zmit_hlp_PcmNotify(KxApiInstance *inst, KX_MSG message) {
  return hlp_Answer(hlp_Call(inst, message, 0, nullptr));
}

// Needs a non-null `text`; hlp_CheckText sees to that. The length is tested first, so an empty
// text with an unknown format is reported as an invalid argument, not as a version error.
TAMR_ERROR zmit_hlp_validate_TTS_INTEXT(const KX_INTEXT *text) {
  if (text->cntTextLength == 0) return KX_ZMIT_ERR_INVALID_ARG;
  if (text->eTextFormat > KX_SSML_TEXT) return tts_kx_zmit_Err(KX_ERR_RECORD_VERSION);
  return 0;
}

// Must run before anything else reads the request: after it the callers use the format, the length
// and the first and last bytes without further tests.
TAMR_ERROR hlp_CheckText(const KX_INTEXT *text) {
  if (text == nullptr || text->szInText == nullptr) return KX_ZMIT_ERR_INVALID_ARG;
  return zmit_hlp_validate_TTS_INTEXT(text);
}

// A parameter that is missing, null or empty means UTF-16. The string is not copied, so it has to
// be used before "inputmimetype" is set again.
const char *hlp_InputType(KxApiInstance *inst) {
  const char *type = nullptr;
  if (tts_kx_paramc_ParamGetStr(inst->rsrc->pParamc, "inputmimetype", &type) != 0 || type == nullptr ||
      type[0] == 0)
    return KX_API_TYPE_UTF16;
  return type;
}

// Writes the UTF-8 text `prefix` of `chars` characters as 16-bit units in
// host byte order.
void hlp_WideCopy(unsigned char *out, const char *prefix, size_t chars) {
  // Character i goes to bytes 2*i and 2*i+1. Going through memcpy lets `out` have any alignment,
  // and the cast to unsigned char keeps a byte from being sign-extended.
  for (size_t i = 0; i < chars; ++i) {
    const TAMR_U16 unit = (unsigned char)prefix[i];
    tts_kx_cstdlib_memcpy(out + 2 * i, &unit, 2);
  }
}

// Clearing the handle makes a second call do nothing, so error paths can close a set without
// knowing whether it was opened.
void hlp_CloseSet(KxApiInstance *inst, KX_HSAFE *set) {
  if (set->pHandleData != nullptr) inst->cls->synthStream->ObjClose(*set);
  *set = KX_HSAFE{};
}

// Opens a stream set whose input stream holds `text`, with the SMS prefix
// in text mode 2 (not for text analysis).
TAMR_ERROR zmit_hlp_CreateMessageWithText(KxApiInstance *inst, size_t length, const void *text, TAMR_U32 kind,
                                          KX_HSAFE *set) {
  *set = KX_HSAFE{};
  const ISynthStream *ss = inst->cls->synthStream;
  // Reset first, so that a failure further down cannot leave the shift of an earlier request
  // behind for the marks.
  inst->prefixLength = 0;
  const char *type = hlp_InputType(inst);
  const bool sms = inst->textMode == 2 && kind != KX_API_KIND_ANALYSIS;
  const bool utf8 = hlp_Eq(type, KX_API_TYPE_UTF8);
  // Counted in bytes: in text mode 2 a UTF-8 request gets 10 and a UTF-16 request 20.
  const size_t prefix = !sms ? 0 : utf8 ? kSmsPrefixChars : 2 * kSmsPrefixChars;
  const uint64_t total = (uint64_t)prefix + (uint64_t)length;
  // The limit keeps the later casts of the total and of the prefix to TAMR_U32 free of loss.
  if (total > 0x7fffffffu) return KX_ZMIT_ERR_INVALID_ARG;
  TAMR_ERROR e = ss->ObjOpen(KX_HSAFE{}, inst->hRsrc, set);
  if (e != 0) {
    *set = KX_HSAFE{};
    return e;
  }
  // Keep-all: the text is written before any reader exists, and a stream
  // that nobody reads yet would drop what it holds once it grows.
  KX_HSAFE writer{};
  e = ss->StreamOpen(*set, KX_MOD_KXAPI, type, nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL, &writer);
  void *data = nullptr;
  // A total of zero skips the write but still opens and closes the stream, leaving an empty input.
  // This happens when synthesis starts at an entry that lies exactly at the end of the text.
  if (e == 0 && total > 0) e = ss->WriteDirectStart(writer, &data, (TAMR_U32)total);
  if (e == 0 && total > 0) {
    auto *out = static_cast<unsigned char *>(data);
    if (sms && utf8) tts_kx_cstdlib_memcpy(out, kSmsPrefix, prefix);
    if (sms && !utf8) hlp_WideCopy(out, kSmsPrefix, kSmsPrefixChars);
    tts_kx_cstdlib_memcpy(out + prefix, text, length);
    e = ss->WriteDirectEnd(writer, (TAMR_U32)total);
  }
  // The writer is closed after a failed write too. Its own failure is reported only when nothing
  // failed before it.
  if (writer.pHandleData != nullptr) {
    TAMR_ERROR c = ss->StreamClose(writer);
    if (e == 0) e = c;
  }
  // The caller owns a set only after success; on failure it is closed here and the handle comes
  // back cleared.
  if (e != 0) {
    hlp_CloseSet(inst, set);
    return e;
  }
  // Published last, once the text is in place. hlp_CorrectSource later subtracts this number of
  // bytes from the source positions of the marks.
  inst->prefixLength = (TAMR_U32)prefix;
  return 0;
}

// Makes sure the pipeline of `kind` is the engine's: rebuilt and set when
// the kind changes (or for text analysis), set again outside init mode 12.
TAMR_ERROR hlp_SelectPipeline(KxApiInstance *inst, TAMR_U32 kind) {
  // In init mode 12 the pipeline stays with the engine between requests, so a request of the same
  // kind has nothing to set. In other modes hlp_DropPipeline removes it after each request, and it
  // must be set again here.
  bool set = inst->initMode != 12;
  if (kind != inst->voice.kind || kind == KX_API_KIND_ANALYSIS) {
    // The name is built in a copy, so a failure leaves the instance's voice with its old kind and
    // pipeline still matching each other.
    KxApiVoice copy = inst->voice;
    copy.kind = kind;
    TAMR_ERROR e = zmit_hlp_PipelineName(inst, 1, &copy);
    if (e != 0) return e;
    inst->voice = copy;
    set = true;
  }
  if (!set) return 0;
  return inst->cls->ttseg->PipelineSetEx(inst->hEngine, inst->voice.pipeline, kind);
}

// Counterpart of hlp_SelectPipeline: takes the pipeline from the engine by setting null. `first`
// holds the request's earliest error and is overwritten only while it is 0, so a failure here
// never hides the cause of an earlier one.
void hlp_DropPipeline(KxApiInstance *inst, TAMR_U32 kind, TAMR_ERROR *first) {
  if (inst->initMode == 12) return;
  TAMR_ERROR e = inst->cls->ttseg->PipelineSetEx(inst->hEngine, nullptr, kind);
  if (*first == 0) *first = e;
}

// Runs one request over the stream set, which it always closes.
TAMR_ERROR zmit_hlp_ProcessMessage2Speech(KxApiInstance *inst, TAMR_U32 kind, KX_HSAFE set) {
  const ITtsEg *eg = inst->cls->ttseg;
  const bool analysis = kind == KX_API_KIND_ANALYSIS;
  TAMR_ERROR e = hlp_SelectPipeline(inst, kind);
  if (e == 0) {
    // Sends the engine's output to the callback path of zmit_hlp_ProcessPcmStream instead of the
    // cooperative sink.
    inst->coop = false;
    // The first buffer handed over is reported with 1; the output callback then changes this to 2
    // for those that follow.
    inst->nextDoneValue = 1;
    e = zmit_hlp_PcmNotify(inst, analysis ? KX_MSG_TAIBEGIN : KX_MSG_BEGINPROCESS);
  }
  // When the pipeline cannot be set or the application refuses the begin message, the request ends
  // here without an end message. The clean-up error is dropped in favour of the one that stopped
  // the request.
  if (e != 0) {
    hlp_CloseSet(inst, &set);
    TAMR_ERROR ignored = 0;
    hlp_DropPipeline(inst, kind, &ignored);
    return e;
  }
  int stopped = 0;
  // The application may have stopped the request from within the begin message, before the engine
  // was running. The flag is therefore read once more and synthesis is skipped if it is set.
  e = zmit_hlp_ReadStopFlag(inst, &stopped);
  if (e == 0 && !stopped) e = eg->Synthesize(inst->hEngine, set, KX_HSAFE{});
  hlp_CloseSet(inst, &set);
  // Once begin was accepted, the end message is sent even if synthesis failed or was skipped, so
  // the application can rely on the pair.
  TAMR_ERROR n = zmit_hlp_PcmNotify(inst, analysis ? KX_MSG_TAIEND : KX_MSG_ENDPROCESS);
  if (e == 0) e = n;
  hlp_DropPipeline(inst, kind, &e);
  // A stopped request that otherwise went well still returns the stopped code. A real error found
  // earlier takes precedence.
  if (e == 0 && zmit_hlp_ReadStopFlag(inst, &stopped) == 0 && stopped) e = KX_ZMIT_ERR_STOPPED;
  return e;
}

// Stops the engine unless the instance is stopping already; returns the
// break's failure.
TAMR_ERROR hlp_Stop(KxApiInstance *inst) {
  // Stays 0 if the flag cannot be read, and the engine is then told to break all the same.
  int stopped = 0;
  zmit_hlp_ReadStopFlag(inst, &stopped);
  if (stopped) return 0;
  TAMR_ERROR e = inst->cls->ttseg->Break(inst->hEngine);
  // The state changes even when the break failed, so later reads of the stop flag see the stop and
  // the request winds down.
  zmit_hlp_SetStateInterrupted(inst);
  return e;
}

// ---- extended marks ----

enum : uint8_t { kArgNone = 0, kArgNumber = 1, kArgText = 2 };
// One row maps an engine marker type to the mark type the application sees. `arg` says which
// member of the marker's argument holds data, the number or the string, so the other one is never
// read.
struct ExtendedMark {
  TAMR_U32 type;
  TAMR_U32 value;
  uint8_t arg;
};
// Searched from the top by type, so the order of rows does not matter as long as no type appears
// twice. Types that the switch in the conversion handles itself must not be added here, since they
// never reach this table.
constexpr ExtendedMark kExtended[] = {
    {MARKER_SENTENCE_BOUNDARY, 0x40000, kArgNumber},
    {MARKER_ESC_SENTENCE_BOUNDARY, 0x50000, kArgNumber},
    {MARKER_PARAGRAPH_BOUNDARY, 0x60000, kArgNumber},
    {MARKER_TERM, 0x30000, kArgNumber},
    {MARKER_SET_TYPE_OF_DOCUMENT, 0x70000, kArgText},
    {MARKER_SET_TYPE_OF_INPUT, 0x80000, kArgNumber},
    {MARKER_INSERT_PAUSE, 1024, kArgNumber},
    {MARKER_PUT_SENTENCE_ACCENT, 0x90000, kArgNone},
    {MARKER_PUT_WORD_STRESS_1, 0xa0000, kArgNone},
    {MARKER_PUT_WORD_STRESS_2, 0xb0000, kArgNone},
    {MARKER_SET_DOMAIN, 0xc0000, kArgText},
    {MARKER_SET_DEFAULT, 0xd0000, kArgNone},
    {MARKER_SET_PARTOFSPEECH, 0xe0000, kArgNone},
    {MARKER_SET_PITCH_100, 0xf0000, kArgNumber},
    {MARKER_SET_RATE_100, 0x100000, kArgNumber},
    {MARKER_SET_RATE_WPM, 0x110000, kArgNumber},
    {MARKER_SET_READ_MODE, 0x120000, kArgNumber},
    {MARKER_SET_TN, 0x140000, kArgText},
    {MARKER_SET_VOICE, 0x150000, kArgText},
    {MARKER_SET_VOLUME_100, 0x160000, kArgNumber},
    {MARKER_SET_WAIT_FACTOR, 2048, kArgNumber},
    {MARKER_SET_SPELL_PAUSE, 0x130000, kArgNumber},
    {MARKER_MULTIWORD, 0x20000, kArgNumber},
    {MARKER_SET_PHON, 0x170000, kArgText},
    {MARKER_SET_LANG, 0x180000, kArgText},
    {MARKER_SET_HEXA, 0x190000, kArgText},
    {MARKER_PHONEME_WZP, 0x10000, kArgText},
    {MARKER_INT_HEXA, 0x1a0000, kArgText},
    {MARKER_INT_WORD, 0x1b0000, kArgNone},
    {MARKER_PROSODY, 0x1c0000, kArgText},
    {MARKER_NLU, 0x1d0000, kArgText},
    {MARKER_EMPHASIS, 0x1e0000, kArgText},
    {MARKER_SET_PITCHDYN, 0x1f0000, kArgNumber},
    {MARKER_BRK, 0x200000, kArgText},
    {MARKER_BEGIN, 0x210000, kArgText},
    {MARKER_END, 0x220000, kArgText},
    {MARKER_NEW, 0x230000, kArgText},
    {MARKER_UDCTREF, 0x240000, kArgNone},
    {MARKER_REF, 0x250000, kArgNone},
};

// Null means the marker has no counterpart for the application; the conversion then leaves it out.
const ExtendedMark *hlp_Extended(TAMR_U32 type) {
  for (const ExtendedMark &m : kExtended)
    if (m.type == type) return &m;
  return nullptr;
}

// Shifts a source span by the SMS prefix of `p` bytes.
void hlp_CorrectSource(KX_MARKINFO *mark, size_t p, bool textUnit) {
  // Example with a 20-byte prefix: a text unit at position 0 with length 50 becomes position 0,
  // length 30, and a word at position 26 moves to 6. A mark that begins inside the prefix is set
  // to 0; only a text unit is also shortened, because it spans the prefix together with the text
  // behind it.
  if (p == 0) return;
  const size_t pos = mark->cntSrcPos;
  if (pos <= p) {
    if (textUnit) {
      const size_t inPrefix = p - pos;
      mark->cntSrcTextLen = mark->cntSrcTextLen > inPrefix ? mark->cntSrcTextLen - inPrefix : 0;
    }
    mark->cntSrcPos = 0;
  } else {
    mark->cntSrcPos = pos - p;
  }
}

// ---- output sinks ----

TAMR_ERROR hlp_CoopSink(KxApiInstance *inst, TAMR_U32 message, void **buffer, TAMR_U32 *samples,
                        MarkerT *markers, TAMR_U32 *markerSlots) {
  int stopping = 0;
  zmit_hlp_ReadStopFlag(inst, &stopping);
  KX_OUTDATA *out = inst->coopOut;
  // At the end of the output, the lengths of a buffer already delivered during this same call are
  // kept, so the application still receives that audio. Only when nothing was delivered are they
  // set to zero.
  if ((message & KX_TTSEG_OUT_DONE) != 0) {
    if (!inst->coopDelivered) {
      *inst->coopStatus = KX_MSG_ENDPROCESS;
      out->cntPcmBufLen = 0;
      out->cntMrkListLen = 0;
    }
    *buffer = nullptr;
    *samples = 0;
    *markerSlots = 0;
    return 0;
  }
  // The application states the size of its mark list in bytes, while the conversion works in
  // marks. The saved byte count is used because cntMrkListLen has been zeroed by now and carries
  // the number of marks written on the way back.
  const size_t markCapacity = out->pMrkList != nullptr ? inst->coopMarkBytes / sizeof(KX_MARKINFO) : 0;
  if (*buffer != nullptr && !stopping && (*samples > 0 || *markerSlots > 0)) {
    *inst->coopStatus = KX_MSG_OUTBUFDONE;
    // Samples are 16 bits wide, so 1000 samples are reported as 2000 bytes.
    out->cntPcmBufLen = (size_t)*samples * 2;
    out->cntMrkListLen = zmit_hlp_convertAndCopyInternalMrkRcrdsToApiMrk(inst, out->pMrkList, markCapacity,
                                                                         markers, *markerSlots);
    // Tells the end-of-output branch and the public function that the lengths in the application's
    // structure are real and must not be cleared.
    inst->coopDelivered = true;
  }
  // While stopping, or without room for at least one sample, the engine is given no buffer to
  // write to.
  if (stopping || out->pOutPcmBuf == nullptr || inst->coopPcmBytes < 2) {
    *buffer = nullptr;
    *samples = 0;
    *markerSlots = 0;
    return 0;
  }
  *buffer = out->pOutPcmBuf;
  // Rounded down to whole samples: 4097 bytes hold 2048. The counts below are capped because
  // size_t may be wider than the engine's 32-bit fields.
  const size_t capacity = inst->coopPcmBytes / 2;
  *samples = capacity > 0xffffffffu ? 0xffffffffu : (TAMR_U32)capacity;
  *markerSlots = markCapacity > 0xffffffffu ? 0xffffffffu : (TAMR_U32)markCapacity;
  return 0;
}

// The answer to the engine for "no further buffer", used at the end of output, while stopping and
// after an error.
void hlp_NoBuffer(void **buffer, TAMR_U32 *samples, TAMR_U32 *markerSlots) {
  *buffer = nullptr;
  *samples = 0;
  *markerSlots = 0;
}

// The parameters StartingAt keeps and puts back, and their values.
struct Kept {
  const char *name;
  char *value;  // heap copy; null when the parameter had no value
  // False when the parameter could not be read or its value could not be copied; hlp_PutBack then
  // sets nothing.
  bool present;
};

// The value is duplicated because the request will overwrite the parameter, and the pointer from
// the store cannot be relied on after that. A parameter present with a null value is kept as an
// empty string.
void hlp_Keep(KxApiInstance *inst, Kept *k) {
  const char *v = nullptr;
  k->present = tts_kx_paramc_ParamGetStr(inst->rsrc->pParamc, k->name, &v) == 0;
  k->value = k->present ? tts_kx_pipeline_StrDup(inst->heap, v != nullptr ? v : "") : nullptr;
  if (k->present && k->value == nullptr) k->present = false;
}

// Call once for each hlp_Keep: it releases the copy whether or not the parameter could be set.
// `permanent` has to match the way the request overwrote the parameter, which here concerns
// "inputmimetype" alone.
TAMR_ERROR hlp_PutBack(KxApiInstance *inst, Kept *k, bool permanent) {
  KxParamc *p = inst->rsrc->pParamc;
  TAMR_ERROR e = 0;
  if (k->present)
    e = permanent ? tts_kx_paramc_ParamSetStrPermanent(p, k->name, k->value)
                  : tts_kx_paramc_ParamSetStr(p, k->name, k->value);
  tts_kx_heap_Free(inst->heap, k->value);
  k->value = nullptr;
  return e;
}

// `twin` is a second parameter that must carry the same value, such as "audioinsertervolume" for
// "volume"; null when there is none.
void hlp_SetNode(KxParamc *p, const char *name, const char *twin, TAMR_U32 value) {
  if (value == kNotSet) return;
  tts_kx_paramc_ParamSetUInt(p, name, value);
  if (twin != nullptr) tts_kx_paramc_ParamSetUInt(p, twin, value);
}

// The settings in force at a text-analysis entry.
void hlp_ApplyNode(KxParamc *p, const TaState *node) {
  char language[sizeof node->language];
  tts_kx_auxil_strlcpy(language, node->language, sizeof language);
  // The length decides: a three-character code goes into "lidon" as it is, seven characters select
  // "unknown", and any other length leaves the empty value the caller has set before.
  const size_t n = tts_kx_cstdlib_strlen(language);
  if (hlp_Eq(language, "unknown") || n == 7)
    tts_kx_paramc_ParamSetStr(p, "lidon", "unknown");
  else if (n == 3)
    tts_kx_paramc_ParamSetStr(p, "lidon", language);
  hlp_SetNode(p, "volume", "audioinsertervolume", node->volume);
  hlp_SetNode(p, "waitfactor", nullptr, node->waitFactor);
  hlp_SetNode(p, "rate", "audioinserterrate", node->rate);
  hlp_SetNode(p, "pitch", nullptr, node->pitch);
  hlp_SetNode(p, "readmode", nullptr, node->readMode);
  // Zero stands for no bias here, unlike the settings above, which use kNotSet.
  if (node->biasValue != 0) tts_kx_paramc_ParamSetUInt(p, "initcommonbiasvalue", node->biasValue);
  char bias[sizeof node->biasLanguage];
  tts_kx_auxil_strlcpy(bias, node->biasLanguage, sizeof bias);
  if (tts_kx_cstdlib_strlen(bias) == 3) tts_kx_paramc_ParamSetStr(p, "initcommonbiaslanguage", bias);
}

// A source without a value leaves the target unchanged. The value passes through a local copy so
// that setting the target does not depend on the store's own string; at most 31 characters are
// carried over.
void hlp_CopyParam(KxParamc *p, const char *from, const char *to) {
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(p, from, &v) != 0 || v == nullptr) return;
  char copy[32];
  tts_kx_auxil_strlcpy(copy, v, sizeof copy);
  tts_kx_paramc_ParamSetStr(p, to, copy);
}

}  // namespace

size_t zmit_hlp_convertAndCopyInternalMrkRcrdsToApiMrk(KxApiInstance *inst, KX_MARKINFO *list,
                                                       size_t capacity, const MarkerT *markers,
                                                       size_t count) {
  // Without a list to fill or markers to read there is nothing to report, and the count is 0.
  if (list == nullptr || markers == nullptr) return 0;
  // A mode that is missing or unreadable counts as 0, which leaves out the extended marks.
  TAMR_U32 mode = 0;
  if (tts_kx_paramc_ParamGetUInt(inst->rsrc->pParamc, "markermode", &mode) != 0) mode = 0;
  const size_t p = inst->prefixLength;
  size_t n = 0;
  // `i` runs over the markers and `n` over the marks written. A skipped marker takes no slot:
  // word, audio, word with room for two marks delivers both words. Markers beyond the capacity are
  // dropped.
  for (size_t i = 0; i < count && n < capacity; ++i) {
    const MarkerT &m = markers[i];
    KX_MARKINFO mark{};
    mark.cntSrcPos = m.refPos;
    mark.cntSrcTextLen = m.refLen;
    mark.cntDestPos = m.curPos;
    mark.cntDestLen = m.curLen;
    switch (m.type) {
      case MARKER_WORD:
        mark.eMrkType = KX_MRK_WORD;
        break;
      case MARKER_PHONEME:
        mark.eMrkType = KX_MRK_PHONEME;
        // Only the low 16 bits of the number are kept, the width of usPhoneme.
        mark.usPhoneme = (TAMR_U16)(m.arg.number & 0xffff);
        break;
      case MARKER_INSERT_BOOKMARK:
        mark.eMrkType = KX_MRK_BOOKMARK;
        // The bookmark's text is read as a decimal number, so "42" gives mark 42; a missing text
        // gives 0.
        mark.ulMrkId = m.arg.str != nullptr ? (TAMR_U32)tts_kx_cstdlib_atol(m.arg.str) : 0;
        break;
      case MARKER_INSERT_PROMPT:
        mark.eMrkType = KX_MRK_PROMPT;
        // The pointer is handed on without a copy, so the application has to take what it needs
        // during the message.
        mark.szPromptID = m.arg.str;
        break;
      case MARKER_SYNC:
        // A sync marker that covers no source text describes no text unit and is left out.
        if (m.refLen == 0) continue;
        mark.eMrkType = KX_MRK_TEXTUNIT;
        break;
      // Never reported, not even when the extended marks are switched on.
      case MARKER_INSERT_AUDIO:
        continue;
      default: {
        // Only the mode value 0xffffffff opens the extended table; in other modes these markers
        // are skipped.
        const ExtendedMark *x = mode == 0xffffffffu ? hlp_Extended(m.type) : nullptr;
        if (x == nullptr) continue;
        mark.eMrkType = x->value;
        if (x->arg == kArgNumber) mark.ulParam = (TAMR_U32)m.arg.number;
        if (x->arg == kArgText) mark.szPromptID = m.arg.str;
      }
    }
    // Comes after the switch because the correction depends on the final mark type: text units are
    // also shortened.
    hlp_CorrectSource(&mark, p, mark.eMrkType == KX_MRK_TEXTUNIT);
    list[n++] = mark;
  }
  return n;
}

TAMR_ERROR zmit_hlp_ProcessPcmStream(void *userData, TAMR_U32 message, void **buffer, TAMR_U32 *samples,
                                     MarkerT *markers, TAMR_U32 *markerSlots) {
  auto *inst = static_cast<KxApiInstance *>(userData);
  if (inst == nullptr || buffer == nullptr || samples == nullptr || markerSlots == nullptr)
    return KX_ZMIT_ERR_NULL_ARG;
  // In cooperative mode there are no buffer messages; data goes straight into the structure of the
  // current call.
  if (inst->coop) return hlp_CoopSink(inst, message, buffer, samples, markers, markerSlots);
  const bool final = (message & KX_TTSEG_OUT_DONE) != 0;
  int stopping = 0;
  zmit_hlp_ReadStopFlag(inst, &stopping);
  // A buffer present on entry is one the application supplied through an earlier request. It is
  // handed back first, and only then is the next one asked for.
  if (*buffer != nullptr) {
    KX_OUTDATA out{KX_16LINEAR, 0, *buffer, 0, inst->markList};
    // While stopping, the buffer still goes back to the application, but with both lengths at 0,
    // so its audio is not played and the buffer is not lost.
    if (!stopping) {
      out.cntPcmBufLen = (size_t)*samples * 2;
      out.cntMrkListLen = zmit_hlp_convertAndCopyInternalMrkRcrdsToApiMrk(
          inst, inst->markList, inst->markCapacity, markers, *markerSlots);
    }
    // The last buffer carries the final value even when it is also the first; otherwise the first
    // carries 1 and later ones 2.
    const TAMR_S32 value = final ? KX_OUTBUFDONE_FINAL : inst->nextDoneValue;
    TAMR_ERROR r = hlp_Call(inst, KX_MSG_OUTBUFDONE, value, &out);
    inst->nextDoneValue = 2;
    if (r != 0) {
      // The low 13 bits of an answer hold its cause. The stopped cause also breaks the engine and
      // changes the state; any other failure is only passed back to the engine.
      if ((r & 0x1fff) == KX_ERR_STOPPED) hlp_Stop(inst);
      hlp_NoBuffer(buffer, samples, markerSlots);
      return hlp_Answer(r);
    }
  }
  // After the last buffer, or once stopping, the application is not asked for another one that
  // would never come back to it.
  if (final || stopping) {
    hlp_NoBuffer(buffer, samples, markerSlots);
    return 0;
  }
  KX_OUTDATA out{KX_16LINEAR, 0, nullptr, 0, nullptr};
  TAMR_ERROR r = hlp_Call(inst, KX_MSG_OUTBUFREQ, 0, &out);
  if (r == 0 && (out.pOutPcmBuf == nullptr || out.cntPcmBufLen < 2)) {
    // An empty buffer asks to stop.
    hlp_NoBuffer(buffer, samples, markerSlots);
    // Returns 0 when the break succeeds or the instance was stopping already, so the request ends
    // as a stop and not as a failure in the output callback.
    return hlp_Stop(inst);
  }
  if (r != 0) {
    if ((r & 0x1fff) == KX_ERR_STOPPED) hlp_Stop(inst);
    hlp_NoBuffer(buffer, samples, markerSlots);
    return hlp_Answer(r);
  }
  // Bytes become whole samples, so an odd size loses its last byte: 1001 bytes give 500 samples.
  const size_t capacity = out.cntPcmBufLen / 2;
  const size_t marks = out.pMrkList != nullptr ? out.cntMrkListLen / sizeof(KX_MARKINFO) : 0;
  // The engine hands back only the sample buffer, so the mark list that belongs to it is
  // remembered here until the next call converts the markers into it. The capacity is stored in
  // marks, not bytes.
  inst->markList = out.pMrkList;
  inst->markCapacity = marks;
  *buffer = out.pOutPcmBuf;
  *samples = capacity > 0xffffffffu ? 0xffffffffu : (TAMR_U32)capacity;
  *markerSlots = marks > 0xffffffffu ? 0xffffffffu : (TAMR_U32)marks;
  return 0;
}

TAMR_ERROR zmit_hlp_ProcessTaInfoStream(void *userData, TAMR_U32 request, TAMR_U32 firstDelivery,
                                        const char **text, TAMR_U32 *textLength, KX_TAINFO *records,
                                        TAMR_U32 *recordCount) {
  auto *inst = static_cast<KxApiInstance *>(userData);
  if (inst == nullptr || textLength == nullptr || recordCount == nullptr) return KX_ZMIT_ERR_NULL_ARG;
  // Counted in the bytes of the delivered text, where the prefix takes 19 whether the request came
  // in as UTF-8 or UTF-16. kx_ttsAnalyzeText puts no prefix in front of SSML.
  const size_t prefix = hlp_Eq(hlp_InputType(inst), KX_API_TYPE_SSML) ? 0 : kUnknownPrefixChars;
  // The prefix is dropped only where the delivered text really begins with
  // it: a first delivery may start at a later text unit.
  size_t skip = 0;
  if (firstDelivery && prefix > 0 && *textLength >= prefix && text != nullptr && *text != nullptr &&
      tts_kx_cstdlib_memcmp(*text, kUnknownPrefix, prefix) == 0)
    skip = prefix;
  // A first delivery of 119 bytes that begins with the prefix is presented to the application as
  // 100.
  const size_t length = *textLength - skip;
  if (request == KX_TTSEG_TA_ANNOUNCE) {
    // The announcement passes sizes with null pointers; the application fills in the pointers to
    // its own buffers, which the data request then writes to.
    KX_TAOUTDATA data{length, nullptr, *recordCount, nullptr};
    TAMR_ERROR r = hlp_Call(inst, KX_MSG_TAIBUFREQ, 0, &data);
    if (r != 0) return hlp_Answer(r);
    // A missing buffer is an error only if there is something to put in it; an empty text or
    // record list may stay null.
    if ((length > 0 && data.pText == nullptr) || (*recordCount > 0 && data.pTaInfo == nullptr)) {
      inst->taText = nullptr;
      inst->taInfo = nullptr;
      return tts_kx_zmit_Err(KX_ERR_OS_CALL);
    }
    inst->taText = data.pText;
    // The announced sizes are kept together with the pointers, because they limit what the data
    // request may copy.
    inst->taTextSize = length;
    inst->taInfo = data.pTaInfo;
    inst->taInfoCount = *recordCount;
    return 0;
  }
  if (request != KX_TTSEG_TA_DATA) return KX_ZMIT_ERR_INVALID_ARG;
  // Never more than the buffers announced to the application.
  const size_t copyText = length < inst->taTextSize ? length : inst->taTextSize;
  const size_t copyRecords = *recordCount < inst->taInfoCount ? *recordCount : inst->taInfoCount;
  if (copyText > 0 && text != nullptr && *text != nullptr)
    tts_kx_cstdlib_memcpy(inst->taText, *text + skip, copyText);
  for (size_t i = 0; records != nullptr && i < copyRecords; ++i) {
    KX_TAINFO info = records[i];
    // Positions count from the start of the prefixed text, so 25 becomes 6. The shift applies to
    // every delivery, not just the one whose text was shortened; a position inside the prefix
    // stays as it is.
    if (info.cntPos >= prefix) info.cntPos -= prefix;
    inst->taInfo[i] = info;
  }
  // Reports the amounts actually copied, which may be smaller than those the engine delivered.
  KX_TAOUTDATA data{copyText, inst->taText, copyRecords, inst->taInfo};
  return hlp_Answer(hlp_Call(inst, KX_MSG_TAIBUFDONE, 0, &data));
}

// ---- public functions ----

TAMR_ERROR kx_ttsProcessText2Speech(KX_HINSTANCE hInstance, const KX_INTEXT *pInText) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  zmit_hlp_Trace(hlp_Log(inst), "ProcessText2Speech : Begin");
  TAMR_U32 previous = 0;
  TAMR_ERROR e =
      zmit_hlp_LockFromIdle(inst, "kx_ttsProcessText2Speech", KX_API_STATE_SYNTHESIZING, &previous);
  // Up to here a failure returns directly, since the lock was not taken. Past this point every
  // path has to reach zmit_hlp_Unlock, which is why errors are collected in `e` instead of
  // returned.
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  e = hlp_CheckText(pInText);
  // Has to come before the stream set is built, because zmit_hlp_CreateMessageWithText takes the
  // stream type and the width of the prefix from "inputmimetype".
  if (e == 0) e = SetMimeTypeAccordingToTextFormat(inst, pInText->eTextFormat);
  if (e == 0 && inst->pfOutNotify == nullptr) e = tts_kx_zmit_Err(KX_ERR_NO_CALLBACK);
  KX_HSAFE set{};
  if (e == 0)
    e = zmit_hlp_CreateMessageWithText(inst, pInText->cntTextLength, pInText->szInText, KX_API_KIND_TEXT,
                                       &set);
  // The set passes to this call, which closes it on every path, so nothing is left to release
  // here.
  if (e == 0) e = zmit_hlp_ProcessMessage2Speech(inst, KX_API_KIND_TEXT, set);
  zmit_hlp_Trace(hlp_Log(inst), "ProcessText2Speech : End");
  TAMR_ERROR u = zmit_hlp_Unlock(inst, previous);
  // A failed unlock is reported only if the request itself went well.
  if (e == 0) e = u;
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

TAMR_ERROR kx_ttsProcessPhon2Speech(KX_HINSTANCE hInstance, const KX_INTEXT *pInText) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  zmit_hlp_Trace(hlp_Log(inst), "ProcessPhon2Speech : Begin");
  TAMR_U32 previous = 0;
  TAMR_ERROR e =
      zmit_hlp_LockFromIdle(inst, "kx_ttsProcessPhon2Speech", KX_API_STATE_SYNTHESIZING, &previous);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  e = hlp_CheckText(pInText);
  if (e == 0 && inst->pfOutNotify == nullptr) e = tts_kx_zmit_Err(KX_ERR_NO_CALLBACK);
  // The fields are read only after the checks have passed; otherwise neutral values stand in, as
  // pInText may be null.
  const auto *bytes = e == 0 ? static_cast<const unsigned char *>(pInText->szInText) : nullptr;
  const size_t length = e == 0 ? pInText->cntTextLength : 0;
  // A phoneme string has to begin and end with '#'. The length is at least 1 after hlp_CheckText,
  // so the last index is valid; a single '#' satisfies both tests.
  if (e == 0 && (bytes[0] != '#' || bytes[length - 1] != '#')) e = KX_ZMIT_ERR_INVALID_ARG;
  if (e == 0 && length > 0x7fffffffu) e = KX_ZMIT_ERR_INVALID_ARG;
  KX_HSAFE set{};
  if (e == 0) {
    const ISynthStream *ss = inst->cls->synthStream;
    // Phonemes get no prefix, and the value of an earlier text request must not shift their marks.
    inst->prefixLength = 0;
    e = ss->ObjOpen(KX_HSAFE{}, inst->hRsrc, &set);
    if (e != 0) set = KX_HSAFE{};
    KX_HSAFE writer{};
    if (e == 0)
      e = ss->StreamOpen(set, KX_MOD_KXAPI, KX_API_TYPE_PHONEMES, nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL,
                         &writer);
    void *data = nullptr;
    if (e == 0) e = ss->WriteDirectStart(writer, &data, (TAMR_U32)length);
    if (e == 0) {
      auto *out = static_cast<unsigned char *>(data);
      // Each byte is replaced by exactly one byte, so the length and the source positions of the
      // marks stay valid. ASCII passes unchanged; the table is indexed from 0x80.
      for (size_t i = 0; i < length; ++i)
        out[i] = bytes[i] < 0x80 ? bytes[i] : zmit_AnsiToOemTable[bytes[i] - 0x80];
      e = ss->WriteDirectEnd(writer, (TAMR_U32)length);
    }
    if (writer.pHandleData != nullptr) {
      TAMR_ERROR c = ss->StreamClose(writer);
      if (e == 0) e = c;
    }
    // The set has not been handed on yet, so it is released here.
    if (e != 0) hlp_CloseSet(inst, &set);
  }
  if (e == 0) e = zmit_hlp_ProcessMessage2Speech(inst, KX_API_KIND_PHONEMES, set);
  zmit_hlp_Trace(hlp_Log(inst), "ProcessPhon2Speech : End");
  TAMR_ERROR u = zmit_hlp_Unlock(inst, previous);
  if (e == 0) e = u;
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

TAMR_ERROR kx_ttsAnalyzeText(KX_HINSTANCE hInstance, const KX_INTEXT *pInText) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  zmit_hlp_Trace(hlp_Log(inst), "kx_ttsAnalyzeText : Begin");
  TAMR_U32 previous = 0;
  TAMR_ERROR e = zmit_hlp_LockFromIdle(inst, "kx_ttsAnalyzeText", KX_API_STATE_SYNTHESIZING, &previous);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  e = hlp_CheckText(pInText);
  if (e == 0) e = SetMimeTypeAccordingToTextFormat(inst, pInText->eTextFormat);
  size_t prefix = 0;
  bool wide = false;
  if (e == 0) {
    const char *type = hlp_InputType(inst);
    if (hlp_Eq(type, KX_API_TYPE_UTF16)) {
      // 38 bytes for UTF-16 and 19 for UTF-8. SSML keeps a prefix of 0, and any other type is
      // refused with a public message.
      prefix = 2 * kUnknownPrefixChars;
      wide = true;
    } else if (hlp_Eq(type, KX_API_TYPE_UTF8)) {
      prefix = kUnknownPrefixChars;
    } else if (!hlp_Eq(type, KX_API_TYPE_SSML)) {
      zmit_hlp_Public(hlp_Log(inst), KX_API_MSG_INPUT_TYPE, "%s%s", "typeOfChar", type);
      e = KX_ZMIT_ERR_INVALID_ARG;
    }
  }
  unsigned char *text = nullptr;
  size_t length = 0;
  if (e == 0) {
    // For example, 100 bytes of UTF-16 text need 138. The limit is checked before the memory is
    // requested.
    const uint64_t total = (uint64_t)prefix + pInText->cntTextLength;
    if (total > 0x7fffffffu) e = KX_ZMIT_ERR_INVALID_ARG;
    if (e == 0 &&
        (text = static_cast<unsigned char *>(tts_kx_heap_Alloc(inst->heap, (size_t)total))) == nullptr)
      e = KX_ZMIT_ERR_NO_MEMORY;
    if (e == 0) {
      if (wide)
        hlp_WideCopy(text, kUnknownPrefix, kUnknownPrefixChars);
      else
        tts_kx_cstdlib_memcpy(text, kUnknownPrefix, prefix);
      tts_kx_cstdlib_memcpy(text + prefix, pInText->szInText, pInText->cntTextLength);
      length = (size_t)total;
    }
  }
  if (e == 0 && inst->pfOutNotify == nullptr) e = tts_kx_zmit_Err(KX_ERR_NO_CALLBACK);
  KX_HSAFE set{};
  // The text already carries its language prefix, and the analysis kind keeps the SMS prefix out.
  // prefixLength therefore stays 0, and zmit_hlp_ProcessTaInfoStream removes the language prefix
  // from the results.
  if (e == 0) e = zmit_hlp_CreateMessageWithText(inst, length, text, KX_API_KIND_ANALYSIS, &set);
  if (e == 0) e = zmit_hlp_ProcessMessage2Speech(inst, KX_API_KIND_ANALYSIS, set);
  zmit_hlp_Trace(hlp_Log(inst), "kx_ttsAnalyzeText : End");
  // Released only after the request: zmit_hlp_CreateMessageWithText has copied the text into the
  // stream, so the engine does not read this buffer.
  tts_kx_heap_Free(inst->heap, text);
  TAMR_ERROR u = zmit_hlp_Unlock(inst, previous);
  if (e == 0) e = u;
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

TAMR_ERROR kx_ttsProcessText2SpeechStartingAt(KX_HINSTANCE hInstance, const KX_INTEXT *pInText,
                                              const KX_TAINFO *pTaInfo, size_t index) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_Log(inst);
  zmit_hlp_Trace(log, "kx_ttsProcessText2SpeechStartingAt : Begin");
  TAMR_U32 previous = 0;
  TAMR_ERROR e =
      zmit_hlp_LockFromIdle(inst, "kx_ttsProcessText2SpeechStartingAt", KX_API_STATE_SYNTHESIZING, &previous);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  e = hlp_CheckText(pInText);
  if (e == 0 && pTaInfo == nullptr) e = KX_ZMIT_ERR_INVALID_ARG;
  if (e == 0 && inst->pfOutNotify == nullptr) e = tts_kx_zmit_Err(KX_ERR_NO_CALLBACK);
  KxParamc *p = inst->rsrc->pParamc;
  Kept rett{"enablerett", nullptr, false};
  // The settings hlp_ApplyNode may overwrite, plus the input type forced below. The audio inserter
  // twins are missing on purpose of the list: they are derived from volume and rate at the end.
  Kept kept[] = {{"volume", nullptr, false},   {"waitfactor", nullptr, false},
                 {"rate", nullptr, false},     {"pitch", nullptr, false},
                 {"readmode", nullptr, false}, {"inputmimetype", nullptr, false}};
  bool keptSettings = false, rettSet = false;
  if (e == 0) {
    hlp_Keep(inst, &rett);
    rettSet = true;
    tts_kx_paramc_ParamSetInt(p, "enablerett", 0);
    // `index` must lie within the caller's array, whose size is not passed in.
    const KX_TAINFO &entry = pTaInfo[index];
    // A position past the end is only traced: nothing is spoken and no error is set. A position
    // equal to the length goes on with an empty text.
    if (entry.cntPos > pInText->cntTextLength) {
      zmit_hlp_Trace(log, "kx_ttsProcessText2SpeechStartingAt : TA Index is out of boundary");
    } else {
      for (Kept &k : kept) hlp_Keep(inst, &k);
      keptSettings = true;
      // The text is read as UTF-8 whatever format the request names, so the entry's position
      // serves directly as a byte offset into it.
      e = tts_kx_paramc_ParamSetStrPermanent(p, "inputmimetype", KX_API_TYPE_UTF8);
      // Cleared before the entry is applied, so that an entry without a usable language does not
      // inherit one from earlier.
      if (e == 0) e = tts_kx_paramc_ParamSetStr(p, "lidon", "");
      // The entry's state is read as a TaState only after the engine has accepted it; without one,
      // the text is spoken with the current settings.
      if (e == 0 && entry.pState != nullptr && inst->cls->ttseg->validateTaInfo(inst->hEngine, entry.pState))
        hlp_ApplyNode(p, static_cast<const TaState *>(entry.pState));
      // From the entry to the end of the text (nothing when it is the end).
      inst->startText = static_cast<const char *>(pInText->szInText);
      // With 100 bytes of text and an entry at 40, the 60 bytes from offset 40 are spoken.
      const size_t from = (size_t)entry.cntPos;
      KX_HSAFE set{};
      if (e == 0)
        e = zmit_hlp_CreateMessageWithText(inst, pInText->cntTextLength - from, inst->startText + from,
                                           KX_API_KIND_TEXT, &set);
      if (e == 0) e = zmit_hlp_ProcessMessage2Speech(inst, KX_API_KIND_TEXT, set);
      // It points into the caller's memory and must not outlive the request.
      inst->startText = nullptr;
    }
  }
  if (keptSettings) {
    // The language goes back to empty, not to an earlier value. Restoring goes on through
    // failures, so one parameter that cannot be set does not keep the others from returning.
    TAMR_ERROR r = tts_kx_paramc_ParamSetStr(p, "lidon", "");
    for (Kept &k : kept) {
      TAMR_ERROR b = hlp_PutBack(inst, &k, hlp_Eq(k.name, "inputmimetype"));
      if (r == 0) r = b;
    }
    // The twins of volume and rate follow them back.
    hlp_CopyParam(p, "volume", "audioinsertervolume");
    hlp_CopyParam(p, "rate", "audioinserterrate");
    if (e == 0) e = r;
  }
  if (rettSet) {
    TAMR_ERROR r = rett.present ? hlp_PutBack(inst, &rett, false) : 0;
    // A parameter that did not exist before is removed again; otherwise the 0 set for this request
    // would stay in force.
    if (!rett.present) tts_kx_paramc_ParamRemove(p, "enablerett");
    if (e == 0) e = r;
  }
  zmit_hlp_Trace(log, "kx_ttsProcessText2SpeechStartingAt : End");
  TAMR_ERROR u = zmit_hlp_Unlock(inst, previous);
  if (e == 0) e = u;
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

TAMR_ERROR kx_ttsProcessText2SpeechCooperatively(KX_HINSTANCE hInstance, const KX_INTEXT *pInText,
                                                 TAMR_U32 *pStatus, KX_OUTDATA *pOutData) {
  static const char kName[] = "kx_ttsProcessText2SpeechCooperatively";
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_Log(inst);
  zmit_hlp_Trace(log, "ProcessText2SpeechCooperatively : Begin");
  if (pStatus == nullptr || pOutData == nullptr) return KX_API_ERR_NULL_ARG;
  TAMR_U32 state = 0;
  // The state and pInText together select the step: idle with a text starts a request, and a null
  // text continues or ends the one in progress.
  TAMR_ERROR e = zmit_hlp_GetState(inst, &state, kName);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  const ITtsEg *eg = inst->cls->ttseg;

  if (state == KX_API_STATE_IDLE && pInText != nullptr) {
    TAMR_U32 previous = 0;
    // Holds the cooperative state over many calls: a successful start returns without unlocking,
    // and the call that reaches the end gives it back.
    if ((e = zmit_hlp_LockFromIdle(inst, kName, KX_API_STATE_COOPERATIVE, &previous)) != 0)
      return tts_kx_zmit_MapTtsegErrToAPI(e);
    *pStatus = KX_MSG_BEGINPROCESS;
    pOutData->cntPcmBufLen = 0;
    pOutData->cntMrkListLen = 0;
    e = hlp_CheckText(pInText);
    if (e == 0) e = SetMimeTypeAccordingToTextFormat(inst, pInText->eTextFormat);
    KX_HSAFE set{};
    if (e == 0)
      e = zmit_hlp_CreateMessageWithText(inst, pInText->cntTextLength, pInText->szInText, KX_API_KIND_TEXT,
                                         &set);
    if (e == 0) e = hlp_SelectPipeline(inst, KX_API_KIND_TEXT);
    // A failed start undoes everything at once, including the lock, and reports the end to the
    // application, so no further call is needed.
    if (e != 0) {
      *pStatus = KX_MSG_ENDPROCESS;
      hlp_CloseSet(inst, &set);
      TAMR_ERROR ignored = 0;
      hlp_DropPipeline(inst, KX_API_KIND_TEXT, &ignored);
      zmit_hlp_Unlock(inst, previous);
      zmit_hlp_Trace(log, "ProcessText2SpeechCooperatively : End");
      return tts_kx_zmit_MapTtsegErrToAPI(e);
    }
    inst->coop = true;
    // Nothing is synthesized by the starting call. The flag lets a stop before the first buffer
    // end the request without involving the engine.
    inst->coopEngineStarted = false;
    inst->coopSet = set;
    inst->coopStatus = pStatus;
    inst->coopOut = pOutData;
    inst->coopPcmBytes = 0;
    inst->coopMarkBytes = 0;
    zmit_hlp_Trace(log, "ProcessText2SpeechCooperatively : End");
    return 0;
  }

  if ((state == KX_API_STATE_COOPERATIVE || state == KX_API_STATE_STOPPING) && pInText == nullptr &&
      inst->coop) {
    // Refreshed on each call because the application may pass other structures every time, and the
    // sink writes through these pointers.
    inst->coopStatus = pStatus;
    inst->coopOut = pOutData;
    inst->coopDelivered = false;
    const bool usable = pOutData->pOutPcmBuf != nullptr && pOutData->cntPcmBufLen >= 2;
    bool end = false;
    TAMR_U16 status = 0;
    if (state == KX_API_STATE_COOPERATIVE && usable) {
      // Saved before the lengths are zeroed below; the sink takes its capacities from these
      // copies.
      inst->coopPcmBytes = pOutData->cntPcmBufLen;
      inst->coopMarkBytes = pOutData->pMrkList != nullptr ? pOutData->cntMrkListLen : 0;
      const size_t samples = pOutData->cntPcmBufLen / 2;
      // Tells the engine the size of this call's buffer: 4096 bytes are 2048 samples.
      e = tts_kx_paramc_ParamSetUInt(inst->rsrc->pParamc, "audiooutputbufsamples",
                                     samples > 0xffffffffu ? 0xffffffffu : (TAMR_U32)samples);
      *pStatus = KX_MSG_PROCESS;
      pOutData->cntPcmBufLen = 0;
      pOutData->cntMrkListLen = 0;
      if (e == 0) {
        inst->coopEngineStarted = true;
        e = eg->SynthesizeCooperatively(inst->hEngine, inst->coopSet, KX_HSAFE{}, &status);
      }
      // An engine error ends the request just like a regular end, so the clean-up below runs in
      // both cases.
      end = e != 0 || status == KX_TTSEG_COOP_ENDED;
    } else if (state == KX_API_STATE_COOPERATIVE) {
      *pStatus = KX_MSG_STOP;
      pOutData->cntPcmBufLen = 0;
      pOutData->cntMrkListLen = 0;
      // A call without a usable buffer asks to stop. This call only interrupts; the set and the
      // lock remain until the next call finds the stopping state and finishes.
      if (inst->coopEngineStarted) eg->Break(inst->hEngine);
      zmit_hlp_SetStateInterrupted(inst);
      zmit_hlp_Trace(log, "ProcessText2SpeechCooperatively : End");
      return 0;
    } else {
      *pStatus = KX_MSG_STOP;
      pOutData->cntPcmBufLen = 0;
      pOutData->cntMrkListLen = 0;
      // With no capacity the sink offers no buffer, so the engine can run to its end without
      // producing more audio.
      inst->coopPcmBytes = 0;
      inst->coopMarkBytes = 0;
      if (inst->coopEngineStarted) {
        e = eg->SynthesizeCooperatively(inst->hEngine, inst->coopSet, KX_HSAFE{}, &status);
        end = e != 0 || status == KX_TTSEG_COOP_ENDED;
      } else {
        // The engine never saw the request, so there is nothing to run down and the clean-up can
        // start at once.
        end = true;
      }
    }
    if (end) {
      // The engine may report a stop that the state does not show yet; recording it lets the stop
      // flag read below notice it.
      if (tts_kx_err_Cause(e) == KX_ERR_STOPPED) zmit_hlp_SetStateInterrupted(inst);
      if (!inst->coopDelivered) {
        pOutData->cntPcmBufLen = 0;
        pOutData->cntMrkListLen = 0;
      }
      *pStatus = KX_MSG_ENDPROCESS;
      hlp_CloseSet(inst, &inst->coopSet);
      hlp_DropPipeline(inst, KX_API_KIND_TEXT, &e);
      int stopped = 0;
      // Read before the unlock, which sets the state back to idle.
      zmit_hlp_ReadStopFlag(inst, &stopped);
      inst->coop = false;
      // The start only succeeds from idle, so that state is restored; the previous state was not
      // kept between calls.
      TAMR_ERROR u = zmit_hlp_Unlock(inst, KX_API_STATE_IDLE);
      // A stop outranks a failed unlock, and an engine error outranks both.
      if (e == 0) e = stopped ? KX_ZMIT_ERR_STOPPED : u;
    }
    zmit_hlp_Trace(log, "ProcessText2SpeechCooperatively : End");
    return tts_kx_zmit_MapTtsegErrToAPI(e);
  }

  // Reached for every other combination, such as a new text while a request is running or a null
  // text while idle.
  zmit_hlp_Public(log, KX_API_MSG_STATE, "%s%s", "function", kName);
  zmit_hlp_Trace(log, "ProcessText2SpeechCooperatively : End");
  return KX_API_ERR_INVALID_STATE;
}

TAMR_ERROR kx_ttsStop(KX_HINSTANCE hInstance) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_Log(inst);
  zmit_hlp_Trace(log, "kx_ttsStop : Begin");
  TAMR_U32 state = 0;
  TAMR_ERROR e = zmit_hlp_GetState(inst, &state, "kx_ttsStop");
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  if (state != KX_API_STATE_SYNTHESIZING && state != KX_API_STATE_COOPERATIVE) {
    zmit_hlp_Public(log, KX_API_MSG_STATE, "%s%s", "function", "kx_ttsStop");
    return KX_API_ERR_INVALID_STATE;
  }
  // The application hears of the stop first; if it answers with an error, neither the engine nor
  // the state is touched and synthesis goes on.
  if ((e = zmit_hlp_PcmNotify(inst, KX_MSG_STOP)) != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  // Outside a running engine synthesis (before it starts) the break finds
  // nothing to stop; the state change alone stops the request.
  TAMR_ERROR b = inst->cls->ttseg->Break(inst->hEngine);
  TAMR_ERROR s = zmit_hlp_SetStateInterrupted(inst);
  // A break refused for an invalid state is ignored and the result of the state change is
  // returned. Any other break error is reported, although the state has been changed by then as
  // well.
  e = b != 0 && tts_kx_err_Cause(b) != KX_ERR_INVALID_STATE ? b : s;
  zmit_hlp_Trace(log, "kx_ttsStop : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

namespace {

// Shared by pause and resume. It only passes the message to the application during a running
// request; engine and state stay as they are, so the actual holding of playback is up to the
// callback.
TAMR_ERROR hlp_Forward(KX_HINSTANCE hInstance, KX_MSG message, const char *function, const char *begin,
                       const char *end) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_Log(inst);
  // The text goes through "%s", so it is never taken for a format string itself.
  zmit_hlp_Trace(log, "%s", begin);
  TAMR_U32 state = 0;
  TAMR_ERROR e = zmit_hlp_GetState(inst, &state, function);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  if (state != KX_API_STATE_SYNTHESIZING && state != KX_API_STATE_COOPERATIVE) {
    zmit_hlp_Public(log, KX_API_MSG_STATE, "%s%s", "function", function);
    return KX_API_ERR_INVALID_STATE;
  }
  e = zmit_hlp_PcmNotify(inst, message);
  zmit_hlp_Trace(log, "%s", end);
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

}  // namespace

TAMR_ERROR kx_ttsPause(KX_HINSTANCE hInstance) {
  return hlp_Forward(hInstance, KX_MSG_PAUSE, "kx_ttsPause", "Pause : Begin", "Pause : End");
}

TAMR_ERROR kx_ttsResume(KX_HINSTANCE hInstance) {
  return hlp_Forward(hInstance, KX_MSG_RESUME, "kx_ttsResume", "Resume : Begin", "Resume : End");
}
