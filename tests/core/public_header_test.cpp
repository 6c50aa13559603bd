// Layout of the public records on LP64: sizes and field offsets that
// applications built against the header rely on.
#include <cstddef>

#include <gtest/gtest.h>

#include "kx_tts.h"

#if defined(__LP64__)

// The stringized names joined by a dot become the assertion message, so a moved field is reported
// as, for example, "KX_PARAM.uValue" at compile time.
#define KX_AT(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field)

static_assert(sizeof(KX_HSAFE) == 16);
KX_AT(KX_HSAFE, pHandleData, 0);
KX_AT(KX_HSAFE, u32Check, 8);
static_assert(sizeof(KX_HSPEECH) == 16 && sizeof(KX_HINSTANCE) == 16 && sizeof(KX_HRESOURCE) == 16);

// Interface tables are counted in 8-byte slots: pfSeek at 24 is the fourth slot of the stream
// table, and pfWrite at 48 is the last of seven. Inserting or reordering an entry would make an
// application's table call the wrong function.
static_assert(sizeof(KX_HEAP_INTERFACE) == 4 * 8);
static_assert(sizeof(KX_CRITSEC_INTERFACE) == 4 * 8);
static_assert(sizeof(KX_DATA_STREAM_INTERFACE) == 7 * 8);
KX_AT(KX_DATA_STREAM_INTERFACE, pfSeek, 24);
KX_AT(KX_DATA_STREAM_INTERFACE, pfWrite, 48);
static_assert(sizeof(KX_DATA_MAPPING_INTERFACE) == 5 * 8);
static_assert(sizeof(KX_LOG_INTERFACE) == 2 * 8);
static_assert(sizeof(KX_STREAM_ORIGIN) == 4 && sizeof(KX_STREAM_DIRECTION) == 4);

// Eleven fields at 8-byte steps: hLog starts at 80 and ends the record at 88. fmtVersion is
// followed directly by the slot at 8, whatever its own width.
static_assert(sizeof(KX_INSTALL) == 88);
KX_AT(KX_INSTALL, fmtVersion, 0);
KX_AT(KX_INSTALL, pBinBrokerInfo, 8);
KX_AT(KX_INSTALL, pIHeap, 16);
KX_AT(KX_INSTALL, hHeap, 24);
KX_AT(KX_INSTALL, pICritSec, 32);
KX_AT(KX_INSTALL, hCSClass, 40);
KX_AT(KX_INSTALL, pIDataStream, 48);
KX_AT(KX_INSTALL, pIDataMapping, 56);
KX_AT(KX_INSTALL, hDataClass, 64);
KX_AT(KX_INSTALL, pILog, 72);
KX_AT(KX_INSTALL, hLog, 80);

// A parameter list is walked in steps of id plus the 128-byte union.
static_assert(sizeof(KX_PARAMID) == 4);
static_assert(sizeof(KX_PARAM_VALUE) == 128);
// 4 + 128 = 132 holds only while no union member needs 8-byte alignment. A pointer in the union
// would move uValue to 8 and grow the record to 136, which breaks the walk over a parameter list.
static_assert(sizeof(KX_PARAM) == 132);
KX_AT(KX_PARAM, eID, 0);
KX_AT(KX_PARAM, uValue, 4);
static_assert(offsetof(KX_PARAM_VALUE, usValue) == 0 && offsetof(KX_PARAM_VALUE, szStringValue) == 0);

static_assert(sizeof(KX_TEXTFORMAT) == 4);
static_assert(sizeof(KX_INTEXT) == 24);
KX_AT(KX_INTEXT, eTextFormat, 0);
KX_AT(KX_INTEXT, cntTextLength, 8);
KX_AT(KX_INTEXT, szInText, 16);

static_assert(sizeof(KX_OUTDEVINFO) == 16);
KX_AT(KX_OUTDEVINFO, pUserData, 0);
KX_AT(KX_OUTDEVINFO, pfOutNotify, 8);

static_assert(sizeof(KX_MSG) == 4);
static_assert(sizeof(KX_CALLBACKMSG) == 16);
// The two 4-byte fields fill the first 8 bytes, so pParam is aligned without padding.
KX_AT(KX_CALLBACKMSG, eMessage, 0);
KX_AT(KX_CALLBACKMSG, lValue, 4);
KX_AT(KX_CALLBACKMSG, pParam, 8);

static_assert(sizeof(KX_AUDIOFORMAT) == 4);
// Each length stands directly before the pointer to its buffer: 8 and 16 for the audio, 24 and 32
// for the marks.
static_assert(sizeof(KX_OUTDATA) == 40);
KX_AT(KX_OUTDATA, eAudioFormat, 0);
KX_AT(KX_OUTDATA, cntPcmBufLen, 8);
KX_AT(KX_OUTDATA, pOutPcmBuf, 16);
KX_AT(KX_OUTDATA, cntMrkListLen, 24);
KX_AT(KX_OUTDATA, pMrkList, 32);

// 64 bytes: a mark list of 1280 marks is announced as 81920 bytes.
static_assert(sizeof(KX_MARKTYPE) == 4);
static_assert(sizeof(KX_MARKINFO) == 64);
static_assert(1280 * sizeof(KX_MARKINFO) == 81920);
KX_AT(KX_MARKINFO, ulMrkInfo, 0);
KX_AT(KX_MARKINFO, eMrkType, 4);
KX_AT(KX_MARKINFO, cntSrcPos, 8);
KX_AT(KX_MARKINFO, cntSrcTextLen, 16);
KX_AT(KX_MARKINFO, cntDestPos, 24);
KX_AT(KX_MARKINFO, cntDestLen, 32);
KX_AT(KX_MARKINFO, usPhoneme, 40);
KX_AT(KX_MARKINFO, ulMrkId, 44);
KX_AT(KX_MARKINFO, ulParam, 48);
KX_AT(KX_MARKINFO, szPromptID, 56);

// The code takes the 4 bytes from 128 to 132 and the version the remaining 128, since the text is
// stored inside the record.
static_assert(sizeof(KX_LANGUAGE) == 260);
KX_AT(KX_LANGUAGE, szLanguageCode, 128);
KX_AT(KX_LANGUAGE, szVersion, 132);
// Five strings of 128 bytes each, 640 in all, with no gaps.
static_assert(sizeof(KX_VOICEINFO) == 640);
KX_AT(KX_VOICEINFO, szVersion, 0);
KX_AT(KX_VOICEINFO, szLanguage, 128);
KX_AT(KX_VOICEINFO, szVoiceName, 256);
KX_AT(KX_VOICEINFO, szAge, 384);
KX_AT(KX_VOICEINFO, szGender, 512);
// 512 + 2 = 514: there is no tail padding, so consecutive array elements lie 514 bytes apart.
static_assert(sizeof(KX_SPEECHDBINFO) == 514);
KX_AT(KX_SPEECHDBINFO, szVoiceOperatingPoint, 384);
KX_AT(KX_SPEECHDBINFO, u16Freq, 512);
static_assert(sizeof(KX_CLMINFO) == 2176);
KX_AT(KX_CLMINFO, szSourceVersion, 128);
KX_AT(KX_CLMINFO, szLanguageEntry, 1152);
static_assert(sizeof(KX_PRODUCT_VERSION) == 3);
KX_AT(KX_PRODUCT_VERSION, maint, 2);
KX_AT(KX_ADDITIONAL_PRODUCTINFO, buildMonth, 2);
KX_AT(KX_ADDITIONAL_PRODUCTINFO, buildDay, 3);
KX_AT(KX_ADDITIONAL_PRODUCTINFO, szExtra, 4);
static_assert(sizeof(KX_LIPSYNC) == 24);
KX_AT(KX_LIPSYNC, szPhoneme, 16);
static_assert(sizeof(KX_FILELOG) == 24);
KX_AT(KX_FILELOG, maxSize, 8);
KX_AT(KX_FILELOG, filterLevel, 12);
KX_AT(KX_FILELOG, szModules, 16);

static_assert(sizeof(KX_TAINFO) == 40);
KX_AT(KX_TAINFO, eType, 0);
KX_AT(KX_TAINFO, cntPos, 8);
KX_AT(KX_TAINFO, pState, 16);
KX_AT(KX_TAINFO, szLanguage, 24);
// Two pairs of length and pointer, first the text and then its analysis records.
static_assert(sizeof(KX_TAOUTDATA) == 32);
KX_AT(KX_TAOUTDATA, cntTextLen, 0);
KX_AT(KX_TAOUTDATA, pText, 8);
KX_AT(KX_TAOUTDATA, cntTaInfoLen, 16);
KX_AT(KX_TAOUTDATA, pTaInfo, 24);

#undef KX_AT

#endif  // __LP64__

// Extended mark kinds and unknown parameter ids are plain 32-bit values:
// they survive a round trip through the fields unchanged.
TEST(PublicHeader, EnumeratedFieldsHoldValuesOutsideTheNamedSet) {
  KX_MARKINFO mark{};
  // This assignment compiles only because the field is an integer type; C++ does not convert an
  // integer to an enumeration implicitly.
  mark.eMrkType = 0x250000;
  EXPECT_EQ(mark.eMrkType, 0x250000u);
  KX_PARAM param{};
  param.eID = 99;
  EXPECT_EQ(param.eID, 99u);
  // Applications have these numbers compiled in, so inserting an enumerator must not shift them.
  EXPECT_EQ(KX_MSG_TAIBUFDONE, 2048);
  EXPECT_EQ(KX_PARAM_VOP_VERSION, 21);
}
