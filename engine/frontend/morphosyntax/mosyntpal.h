// The morpho-syntax engine's own platform layer: the context every engine
// call gets first, memory through the owner's heap, the line-buffered trace
// writer, number/string conversions, fixed-length character arrays, UTF-8
// helpers and the scanners that read a text at a moving position.
//
// Engine strings are character arrays with a declared length: the text ends
// at its first NUL or at that length, whichever comes first.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTPAL_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTPAL_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"

constexpr TAMR_U16 KX_MOD_FE_MOSYNT = 214;
extern const ModInfo tts_kx_FeMosyntModule;

// Result codes of the engine (negative as signed 32-bit values).
constexpr TAMR_ERROR KX_MOSYNT_ERR_DATA = tts_kx_err_Make(KX_MOD_FE_MOSYNT, 1, KX_ERR_FAILED);        // 0x8d602000
constexpr TAMR_ERROR KX_MOSYNT_ERR_NO_CHUNK = tts_kx_err_Make(KX_MOD_FE_MOSYNT, 1, KX_ERR_READ);      // 0x8d602004
constexpr TAMR_ERROR KX_MOSYNT_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_FE_MOSYNT, 1, KX_ERR_INVALID_ARG);  // ..07
constexpr TAMR_ERROR KX_MOSYNT_ERR_TOO_LONG =
    tts_kx_err_Make(KX_MOD_FE_MOSYNT, 1, KX_ERR_BUFFER_TOO_SMALL);                                    // 0x8d602009
constexpr TAMR_ERROR KX_MOSYNT_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_FE_MOSYNT, 1, KX_ERR_NO_MEMORY);  // 0x8d60200a

// Characters of the trace line before it is sent on.
constexpr TAMR_S32 KX_MOSYNT_TRACE_LINE = 1000;

// Owned by the calling front-end module, created zero-filled, passed first
// to every engine operation and used on the caller's thread only.
struct MosyntContext {
  KX_HRESOURCE hOwner;                      // the owner's resource: heap and log
  char traceLine[KX_MOSYNT_TRACE_LINE + 1];  // the unfinished trace line
  TAMR_S32 linePos;                         // characters in traceLine, 0..1000
};

// ---- memory ----
// A zero-filled block of `size` bytes from the owner's heap; a failure to
// resolve the owner is returned unchanged, no block gives *block null and
// KX_MOSYNT_ERR_NO_MEMORY.
TAMR_ERROR tts_kx_mosyntpal_ALLOCATE(MosyntContext *context, void **block, TAMR_U32 size);
// Frees *block (when not null) and sets it to null; returns the result of
// resolving the owner (the block is freed whatever it is).
TAMR_ERROR tts_kx_mosyntpal_DEALLOCATE(MosyntContext *context, void **block, TAMR_U32 size);
// The layer keeps no accounting: both return 0.
TAMR_S32 tts_kx_mosyntpal_TotAllocSize();
TAMR_S32 tts_kx_mosyntpal_ShowAllocList();

// ---- conversions ----
// Decimal text of the value cut to length - 1 characters and terminated;
// nothing for a length below 1. The second argument is not read.
void tts_kx_mosyntpal_IntToString(TAMR_S32 value, TAMR_S32 unused, char *buffer, TAMR_S32 length);
void tts_kx_mosyntpal_CardToString(TAMR_U32 value, TAMR_S32 unused, char *buffer, TAMR_S32 length);
// Blanks (codes up to 32) around an optional sign and decimal digits;
// anything else, no digit or a value that does not fit gives ok 0 and 0.
// The text is read to its NUL; `length` is not read.
void tts_kx_mosyntpal_StringToInt(const char *text, TAMR_S32 length, TAMR_S32 *value, uint8_t *ok);
void tts_kx_mosyntpal_StringToCard(const char *text, TAMR_S32 length, TAMR_U32 *value, uint8_t *ok);
// Copies at most `count` characters, stopping after the first NUL; the rest
// of the destination is left alone.
void tts_kx_mosynt_strncpy_nopadding(char *destination, const char *source, TAMR_S32 count);

// ---- trace writer ----
// Appends one character to the trace line. A line feed sends the line to
// the log (text "%s", level 0, module "FE_MOSYNT") and starts a new one; a
// character that finds the line full sends the 1000 characters first. A
// null context does nothing.
TAMR_ERROR tts_kx_mosyntpal_WriteChar(MosyntContext *context, char c);
// The characters of a fixed-length string; nothing for a length of 0 or less.
TAMR_ERROR tts_kx_mosyntpal_WriteString(MosyntContext *context, const char *text, TAMR_S32 length);
TAMR_ERROR tts_kx_mosyntpal_WriteLn(MosyntContext *context);
// The decimal digits of the value and a line feed.
TAMR_ERROR tts_kx_mosyntpal_WriteCard(MosyntContext *context, TAMR_U32 value);
char tts_kx_mosyntpal_EOL();
// No input channel exists: *done = 0.
void tts_kx_mosyntpal_ReadBytes(void *a, void *b, void *c, void *d, uint8_t *done);
// The engine is never interrupted from here: both return 0.
TAMR_S32 tts_kx_mosyntpal_CheckInterrupt();
TAMR_S32 tts_kx_mosyntpal_IsAborted();

// ---- fixed-length character arrays ----
// A length of 0 or less becomes the text's length up to its NUL.
void tts_kx_m2__fix__carray__len(const char *text, TAMR_S32 *length);
// Copies up to and including the source's NUL, or `length` characters
// (then without a terminator).
void tts_kx_m2__cp__str(const char *source, char *destination, TAMR_S32 length);
// Copies exactly `length` bytes.
void tts_kx_m2__cp__arr(const void *source, void *destination, TAMR_S32 length);

// ---- UTF-8 ----
// Writes the code point (1..4 bytes, terminated when there is room) into a
// buffer of at least 4 bytes; returns the byte count, 0 with *ok 0 for a
// smaller buffer or a code point above 0x10FFFF (the latter traced).
TAMR_S32 tts_kx_mosyntutils_UTF32ToUTF8(MosyntContext *context, TAMR_U32 codePoint, char *buffer, TAMR_S32 size,
                                        uint8_t *ok);
// The code point of the character at the start of the text. A stray
// continuation byte gives 0, *ok 0 and a trace line.
TAMR_U32 tts_kx_mosyntutils_UTF8ToUTF32(MosyntContext *context, const char *text, TAMR_S32 length, uint8_t *ok);
// 1..4 from the lead byte; a continuation byte gives 1 and a message.
TAMR_S32 tts_kx_mosyntutils_DetUTF8Length(MosyntContext *context, uint8_t first);
// Copies the character at *position (only its bytes inside the text) into
// `character` (5 bytes, terminated) and moves *position past them.
void tts_kx_mosyntutils_GetUTF8Char(MosyntContext *context, const char *text, TAMR_S32 length, TAMR_S32 *position,
                                    char *character);
// Characters of the fixed-length text; a malformed text gives 1 and a message.
TAMR_S32 tts_kx_mosyntutils_UTF8Length(MosyntContext *context, const char *text, TAMR_S32 length);
// Appends one character at *position within `size` (terminated).
void tts_kx_mosyntutils_AppChar(char *buffer, TAMR_S32 size, TAMR_S32 *position, char c);

// ---- scanners over a fixed-length text at a moving position ----
// Mismatches write a developer message and go on; only a failing message
// write is returned.
void tts_kx_mosyntutils_SkipBlanksInString(const char *text, TAMR_S32 length, TAMR_S32 *position);
TAMR_ERROR tts_kx_mosyntutils_CheckSkipCharInString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                    TAMR_S32 *position, char expected);
TAMR_ERROR tts_kx_mosyntutils_GetCardFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                TAMR_S32 *position, TAMR_U32 *value);
// A letter, then letters, digits, '-' and '_', upper-cased into `buffer`.
TAMR_ERROR tts_kx_mosyntutils_GetIdentFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                 TAMR_S32 *position, char *buffer, TAMR_S32 size);
// Letters only.
TAMR_ERROR tts_kx_mosyntutils_GetIdent1FromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                  TAMR_S32 *position, char *buffer, TAMR_S32 size);

#endif
