// String operations of the morpho-syntax: bounded strings with explicit
// capacities, message composition and trace writers, the paged character
// store of the lexica, the NUL-terminated helpers of the facade and the
// field alignment of the rule engine's text layers.
//
// A bounded string ends at its first NUL or at its capacity; a text that
// fills its capacity has no terminator. The C forms (CCopy, CApp, CEqual,
// CFindSubstring) read a source of capacity 0 or less up to its NUL.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTBASE_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTBASE_H

#include "frontend/morphosyntax/mosyntpal.h"

// ---- bounded strings ----
TAMR_S32 tts_kx_mosyntbase_Length(const char *text, TAMR_S32 capacity);
// At most dcap - 1 characters, terminated; *complete when all of it fitted.
void tts_kx_mosyntbase_Copy(const char *source, TAMR_S32 scap, char *destination, TAMR_S32 dcap, uint8_t *complete);
void tts_kx_mosyntbase_CCopy(const char *source, TAMR_S32 scap, char *destination, TAMR_S32 dcap,
                             uint8_t *complete);
void tts_kx_mosyntbase_AppendTo(char *destination, TAMR_S32 dcap, const char *source, TAMR_S32 scap,
                                uint8_t *complete);
// Appends at *position (moved), never past dcap - 1, terminated there.
void tts_kx_mosyntbase_App(char *destination, TAMR_S32 dcap, TAMR_S32 *position, const char *source, TAMR_S32 scap,
                           uint8_t *complete);
void tts_kx_mosyntbase_CApp(char *destination, TAMR_S32 dcap, TAMR_S32 *position, const char *source,
                            TAMR_S32 scap, uint8_t *complete);
// The next word (characters above 32) after characters of 32 or less.
void tts_kx_mosyntbase_GetStr(const char *text, TAMR_S32 end, TAMR_S32 *position, char *destination, TAMR_S32 dcap,
                              uint8_t *ok);
// The characters up to `separator`, the NUL (then *position = -1) or the length.
void tts_kx_mosyntbase_GetSepPartStr(const char *text, TAMR_S32 length, TAMR_S32 *position, char separator,
                                     char *destination, TAMR_S32 dcap, uint8_t *ok);
bool tts_kx_mosyntbase_Equal(const char *a, TAMR_S32 acap, const char *b, TAMR_S32 bcap);
bool tts_kx_mosyntbase_CEqual(const char *a, TAMR_S32 acap, const char *b, TAMR_S32 bcap);
void tts_kx_mosyntbase_UpperCase(char *text, TAMR_S32 capacity);
// *order: 0 equal, 1 when a sorts first, 2 when after (unsigned bytes).
void tts_kx_mosyntbase_Compare(const char *a, TAMR_S32 acap, const char *b, TAMR_S32 bcap, TAMR_S32 *order);
// The first occurrence at or after `start`, else -1.
void tts_kx_mosyntbase_FindSubstring(const char *needle, TAMR_S32 ncap, const char *text, TAMR_S32 tcap,
                                     TAMR_S32 start, TAMR_S32 *position);
void tts_kx_mosyntbase_CFindSubstring(const char *needle, TAMR_S32 ncap, const char *text, TAMR_S32 tcap,
                                      TAMR_S32 start, TAMR_S32 *position);
void tts_kx_mosyntbase_RemoveSubstring(TAMR_S32 index, TAMR_S32 count, char *text, TAMR_S32 capacity, uint8_t *ok);
bool tts_kx_mosyntbase_IsStringStart(const char *pattern, TAMR_S32 pcap, const char *text, TAMR_S32 length,
                                     TAMR_S32 position);
// Every occurrence of the pattern (left to right, not overlapping) replaced.
void tts_kx_mosyntbase_DoSubstrSubst(const char *pattern, TAMR_S32 pcap, const char *replacement, TAMR_S32 rcap,
                                     const char *source, TAMR_S32 scap, char *destination, TAMR_S32 dcap);

// ---- paged character store ----
// Characters in pages of 512 under three directory levels of 64 entries;
// the lexicon that uses a store fills it.
constexpr TAMR_S32 KX_MOSYNT_STORE_PAGE = 512;
constexpr TAMR_S32 KX_MOSYNT_STORE_FANOUT = 64;
struct MosyntStorePage {
  char c[KX_MOSYNT_STORE_PAGE];
};
struct MosyntStoreDir2 {
  MosyntStorePage *page[KX_MOSYNT_STORE_FANOUT];
};
struct MosyntStoreDir1 {
  MosyntStoreDir2 *dir[KX_MOSYNT_STORE_FANOUT];
};
struct MosyntCharStore {
  MosyntStoreDir1 *top[KX_MOSYNT_STORE_FANOUT];
  TAMR_S32 dataLength;
};
// The text from `start` to its NUL, across pages, into `capacity`
// characters; an index outside the data, or a capacity that fills first,
// is traced.
TAMR_ERROR tts_kx_auxkbcommondef_RecallString(MosyntContext *context, const MosyntCharStore *store, TAMR_S32 start,
                                              char *destination, TAMR_S32 capacity);

// ---- trace and message writers (through the context's trace line) ----
TAMR_ERROR tts_kx_mosyntbase_Wr(MosyntContext *context, char c);
// A capacity of 0 or less writes the text to its NUL.
TAMR_ERROR tts_kx_mosyntbase_WString(MosyntContext *context, const char *text, TAMR_S32 capacity = 0);
TAMR_ERROR tts_kx_mosyntbase_WInt(MosyntContext *context, TAMR_S32 value);
TAMR_ERROR tts_kx_mosyntbase_WLn(MosyntContext *context);
TAMR_ERROR tts_kx_mosyntbase_WStringLn(MosyntContext *context, const char *text);
TAMR_ERROR tts_kx_mosyntbase_WString3Ln(MosyntContext *context, const char *a, const char *b, const char *c);
TAMR_ERROR tts_kx_mosyntbase_WInt3Ln(MosyntContext *context, const char *a, TAMR_S32 value, const char *c);
TAMR_ERROR tts_kx_mosyntbase_ShowMemStat(MosyntContext *context);
// The format with "%d"/"%i" and "%s" replaced by the next of the three
// integers or strings (a fourth stays as written) and a backslash-n by a
// line end, within dcap - 1 characters, terminated.
void tts_kx_mosyntbase_ComposeMessage(const char *format, const char *s1, const char *s2, const char *s3,
                                      TAMR_S32 i1, TAMR_S32 i2, TAMR_S32 i3, char *destination, TAMR_S32 dcap);
TAMR_ERROR tts_kx_mosyntbase_WriteMessage(MosyntContext *context, const char *format, const char *s1 = "",
                                          const char *s2 = "", const char *s3 = "", TAMR_S32 i1 = 0, TAMR_S32 i2 = 0,
                                          TAMR_S32 i3 = 0);
TAMR_ERROR tts_kx_mosyntbase_WriteDevelMessage(MosyntContext *context, const char *format, const char *s1 = "",
                                               const char *s2 = "", const char *s3 = "", TAMR_S32 i1 = 0,
                                               TAMR_S32 i2 = 0, TAMR_S32 i3 = 0);
// Write only when the flag is 0.
TAMR_ERROR tts_kx_mosynt_TraceString(MosyntContext *context, TAMR_U16 flag, const char *text);
TAMR_ERROR tts_kx_mosynt_TraceInt(MosyntContext *context, TAMR_U16 flag, TAMR_S32 value);
// The prefix of a component's trace lines ("[WANA] " ...); other numbers
// write nothing.
TAMR_ERROR tts_kx_mosyntknowl_WriteTraceHeader(MosyntContext *context, TAMR_S32 component);

// ---- NUL-terminated helpers of the facade (sizes count the terminator) ----
void tts_kx_mosynt_PadWithChar(char *buffer, TAMR_S32 size, char c, TAMR_S32 length);
void tts_kx_mosynt_RemoveAllSubstrOcc(char *buffer, const char *pattern);
// Characters beyond size - 1 are dropped; an empty pattern gives "".
void tts_kx_mosynt_SubstAllSubstrOcc(const char *source, const char *pattern, const char *replacement,
                                     char *destination, TAMR_S32 size);
void tts_kx_mosynt_GetTermSubstr(const char *text, TAMR_S32 *position, char terminator, uint8_t *found, char *buffer,
                                 TAMR_S32 size);
void tts_kx_mosynt_RemoveInitSubstr(char *buffer, const char *prefix);
void tts_kx_mosynt_App(char *buffer, TAMR_S32 size, TAMR_S32 *position, const char *text, uint8_t *ok);

// ---- text layers: space runs and fields ----
// Space runs: " " and "_", the marks "►" and "↕", "◄" with the two
// characters after it, "▲" up to its "▼", and (alignment mode) a "#" or "/"
// standing alone. Fields: every other run. Widths count UTF-8 characters.
void tts_kx_mosynt_NormalizeSpaceFields(const char *source, char *destination, TAMR_S32 size);
void tts_kx_mosynt_ReplaceNonSpaceFields(const char *reference, const char *source, char *destination, TAMR_S32 size,
                                         char fill, uint8_t braces);
void tts_kx_mosynt_AlignFieldsWithRef(const char *reference, const char *source, char *destination, TAMR_S32 size,
                                      char fill);

#endif
