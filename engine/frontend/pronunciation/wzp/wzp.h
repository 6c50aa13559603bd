// The W&Z+ phonetic notation of the engine: the phoneme unit `Wzpu` (one
// symbol with its duration and pitch breakpoints), the symbol parser that
// reads one unit of a transcription, and the in-place tokenizer that cuts a
// transcription into its bare symbols. Every module that reads W&Z+ text
// (dictionaries, phoneme maps, cross-language conversion, decision trees,
// morpho-syntax, lip sync) goes through these readers.
//
// Notation (bytes; everything outside ASCII is invalid):
//   blank        tab, line feed, vertical tab, carriage return, space (not form feed)
//   base         " # $ ' . 7 8 9 ? @ A-E G-J L-Z ^ _ a-z
//   modifier     ! + - 0-6 : < > F K \ ` { } ~
//   annotation   % and one byte 0x21-0x7e other than " and %, or % and a
//                quoted run of such bytes ("xyz"; no blank inside)
//   part         base, modifiers, then annotations (no modifier after an annotation)
//   symbol       part, or parts joined by '&' (the '&' only when a base follows it);
//                or a pause '*' followed by one of ! ? , . : ; ('*!' and '*?' may
//                take one '\')
//   unit         symbol, then directly (parser only, never after a pause) a
//                prosody bracket '[' [duration] {'(' time ',' pitch ')'} ']' with
//                optional blanks between the items and at least one item.
//                duration: digits (absolute) or +digits / -digits (relative);
//                time: digits with an optional sign; pitch: digits only.
// Numbers are decimal and kept modulo 65536 in signed 16-bit fields.
#ifndef KX_FRONTEND_PRONUNCIATION_WZP_WZP_H
#define KX_FRONTEND_PRONUNCIATION_WZP_WZP_H

#include "kx_tts.h"
#include "platform/heap.h"

// Longest symbol the parser accepts, in bytes.
constexpr unsigned KX_WZPU_SYMBOL_MAX = 8;
// Breakpoints a unit stores; further ones in a prosody bracket are parsed
// and ignored.
constexpr unsigned KX_WZPU_BP_MAX = 7;

// Duration kinds.
enum : TAMR_S32 { KX_WZPU_DUR_NONE = 0, KX_WZPU_DUR_ABS = 1, KX_WZPU_DUR_REL = 2 };

struct WzpuBp {
  TAMR_S16 pitch;
  TAMR_S16 time;
};

// One phoneme unit. Allocated by tts_kx_WzpuCreate on the engine heap and
// owned by the caller, who may reuse it for every symbol of a string.
// Setting a symbol clears the duration kind and the breakpoint count; the
// duration value is meaningful only while the kind is not 0.
struct Wzpu {
  char symbol[KX_WZPU_SYMBOL_MAX + 1];
  TAMR_S32 durationKind;
  TAMR_S16 duration;
  uint8_t bpCount;
  WzpuBp bp[KX_WZPU_BP_MAX + 1];  // room for 8, at most 7 filled
};

// An empty unit (empty symbol, no duration, no breakpoints); null when out
// of memory.
Wzpu *tts_kx_WzpuCreate(KxHeap *heap);
// Frees *unit and sets it to null; a null address or pointer does nothing.
// Returns 0.
TAMR_S32 tts_kx_WzpuRemove(KxHeap *heap, Wzpu **unit);

// Accessors. The symbol text points into the unit.
const char *tts_kx_WzpuGetSymbol(const Wzpu *unit);
bool tts_kx_WzpuHasDurSpec(const Wzpu *unit);
bool tts_kx_WzpuDurSpecIsAbs(const Wzpu *unit);
TAMR_S16 tts_kx_WzpuGetDurValue(const Wzpu *unit);
uint8_t tts_kx_WzpuGetcBp(const Wzpu *unit);
const WzpuBp *tts_kx_WzpuGetpBp(const Wzpu *unit);

// Setters; none logs.
// 0, or -2 (unit unchanged) when the text is longer than 8 bytes. Clears
// the duration kind and the breakpoint count.
TAMR_S32 tts_kx_WzpuSetSymbol(Wzpu *unit, const char *text);
// The decimal value of `text` (leading blanks, optional sign, digits, as
// tts_kx_cstdlib_atoi) in 16 bits: relative when it is not 0 and the text
// begins with '+' or '-', else absolute. A value that is 0 in 16 bits while
// the text does not begin with '0' leaves no duration and returns -1.
TAMR_S32 tts_kx_WzpuSetDurValue(Wzpu *unit, const char *text);
// Appends a breakpoint with that time and pitch 0; -1 and no change when
// seven are stored.
TAMR_S32 tts_kx_WzpuAddBpTime(Wzpu *unit, const char *text);
// Sets the pitch of the last appended breakpoint (nothing without one).
// Returns 0.
TAMR_S32 tts_kx_WzpuSetBpPitch(Wzpu *unit, const char *text);

// Reads the next unit of `string` into `unit`.
//   0   a unit was read: *start is the index of the symbol's first byte and
//       *end the index of the unit's last byte (the symbol's last byte or
//       the closing ']'), both counted from `string` with the skipped
//       leading blanks; the caller goes on at string + *end + 1.
//   1   only blanks remain before the NUL; unit and indices untouched.
//  -1   malformed text at the current position (a byte that cannot begin a
//       symbol, a malformed pause or prosody bracket, a symbol of more than 8
//       bytes, or a unit that ends beyond index 255, which the indices
//       cannot tell); indices untouched, the unit's content unspecified.
//       Callers skip one byte and call again.
// The string is never written; the parser reads no byte past its NUL.
TAMR_S32 tts_kx_WzplGetSymbol(const char *string, Wzpu *unit, uint8_t *start, uint8_t *end);

// State of tts_kx_str2wzps, owned by the caller.
struct Str2WzpsState {
  char *pToken;      // the symbol handed out last, or null
  char *pCursor;     // where the next call goes on (the cut byte)
  char *pBacktrack;  // end of the last complete part seen by the scanner
  char *pLimit;      // string end plus 2 (the first call sets it)
  char cSaved;       // the byte that the last cut replaced by NUL
};

// Cuts a writable W&Z+ string into its bare symbols in place, like a
// reentrant strtok: the first call passes the string, later calls null.
// Each call puts back the byte that the previous call replaced by NUL,
// skips blanks and returns the next symbol NUL-terminated in place (no
// length limit, no prosody bracket). Null at the end of the string and at
// the first byte that cannot begin a symbol ('[' included); the string is
// intact again after that call. A caller that stops earlier leaves the
// last cut in place. It never reads beyond the terminating NUL.
char *tts_kx_str2wzps(char *string, Str2WzpsState *state);

// Character classes of the notation, for the modules that scan W&Z+ text
// themselves.
bool tts_kx_wzp_IsBlank(unsigned char c);
bool tts_kx_wzp_IsBase(unsigned char c);
bool tts_kx_wzp_IsModifier(unsigned char c);
bool tts_kx_wzp_IsAnnotation(unsigned char c);
// Length in bytes of the bare symbol at `text` (no blank skipping, no
// prosody bracket, no length limit); 0 when no symbol begins there.
size_t tts_kx_wzp_SymbolLength(const char *text);

#endif
