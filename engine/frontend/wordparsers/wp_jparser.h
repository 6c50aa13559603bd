// The Japanese word-parser implementation "pp/wparser_jparser": native
// regions converted to Windows-932, segmented by the lattice and chart
// parser, and written back as delimited pronunciations with part-of-speech
// classes, argument strings and word alignment; spelling and Latin
// characters through the character lookup.
#ifndef KX_FRONTEND_WORDPARSERS_WP_JPARSER_H
#define KX_FRONTEND_WORDPARSERS_WP_JPARSER_H

#include "frontend/lingdb/preprocessing/pp_wordimpl.h"
#include "frontend/wordparsers/jp_lattice.h"
#include "frontend/wordparsers/jp_xcode.h"
#include "platform/rsrc.h"

constexpr TAMR_U32 KX_JPIMPL_CHECK = 87652;
constexpr TAMR_U32 KX_JPCLASS_CHECK = 19024;

constexpr TAMR_ERROR KX_JPIMPL_ERR_FAILED = tts_kx_err_Make(KX_JP_MODULE, 1, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_JPIMPL_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_JP_MODULE, 1, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_JPIMPL_ERR_INVALID_HANDLE = tts_kx_err_Make(KX_JP_MODULE, 1, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_JPIMPL_ERR_NOT_READY = tts_kx_err_Make(KX_JP_MODULE, 1, KX_ERR_INVALID_STATE);
// A code-page extension table without its end pair within its length.
constexpr TAMR_ERROR KX_JPIMPL_ERR_BAD_EXTENSION = tts_kx_err_Make(KX_JP_MODULE, 1, KX_ERR_INCOMPATIBLE);
static_assert(KX_JPIMPL_ERR_FAILED == 0x8c202000u && KX_JPIMPL_ERR_NOT_SUPPORTED == 0x8c202001u &&
              KX_JP_ERR_INVALID_ARG == 0x8c202007u && KX_JP_ERR_NO_MEMORY == 0x8c20200au &&
              KX_JPIMPL_ERR_INVALID_HANDLE == 0x8c202008u && KX_JPIMPL_ERR_NOT_READY == 0x8c202011u &&
              KX_JP_ERR_PARSE == 0x8c202100u);

constexpr TAMR_U32 KX_JP_MSG_TRANSCODER = 1802;
constexpr TAMR_U32 KX_JP_MSG_XLIT = 1804;
constexpr TAMR_U32 KX_JP_MSG_NO_SECOND_SEP = 1812;
constexpr TAMR_U32 KX_JP_MSG_NO_FIRST_SEP = 1813;
constexpr TAMR_U32 KX_JP_MSG_CHAR_SOLUTION = 1817;
constexpr TAMR_U32 KX_JP_MSG_EXTENSION = 1819;

extern const ModInfo tts_kx_modInfoWparserJparser;

// The parser class: only the heap.
struct tts_kx_JpClass {
  KxHeap *heap;
};

struct tts_kx_JpHandle {
  int ready;
  KX_HSAFE hClass;
  tts_kx_jparser_obj *parser;
  RsrcRecord *rsrc;
  const char *moduleName;
};

struct WparserJparser {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ModInfo *mod;
  tts_kx_JpHandle *handle;  // null until Init
  WparserDictRecord dict;
  int xlit;              // 1: the transliteration block was found (not otherwise used)
  tts_kx_JpCodeExt ext;  // a copy in the instance heap; data null when there is none
  TAMR_S32 useDomains;
  // The class list of the last region (count, then one code per word),
  // kept until the next region or the close; the caller reads it in place.
  TAMR_U16 *classes;
};

TAMR_ERROR tts_kx_jparser_ClassOpen(KxHeap *heap, KX_HSAFE *phClass);
TAMR_ERROR tts_kx_jparser_ClassClose(KX_HSAFE hClass);
// Checks the table set and `settings` before anything is allocated: the
// rules' condition/action indexes against the entries (KX_JP_ERR_REFUSED),
// parser kind 1 and symbol names that are not symbols (KX_JP_ERR_PARSE).
TAMR_ERROR tts_kx_jparser_ObjOpen(KX_HSAFE hClass, RsrcRecord *rsrc, const WparserDictRecord *dict,
                                  const tts_kx_Inifile *settings, tts_kx_jparser_obj **parser);
void tts_kx_jparser_ObjClose(tts_kx_jparser_obj *parser);

TAMR_ERROR tts_kx_JpCreate(RsrcRecord *rsrc, const WparserDictRecord *dict, tts_kx_JpHandle **handle,
                           const char *moduleName);
void tts_kx_JpRemove(tts_kx_JpHandle *handle);

// Result of one character lookup.
struct JpjCharResult {
  int kind;  // 0 not found, 2 two-byte, 3 one-byte
  char character[65];
  TAMR_U16 characterLength;
  char pron[257];
  TAMR_U16 pronLength;
};

// `text` is Windows-932 (`length` bytes); `alphanumeric` 1 when spelling an
// alphanumeric region.
TAMR_ERROR tts_kx_jpj_sysdct_CharLookup(const WparserJparser *o, const char *text, TAMR_U32 length,
                                        TAMR_S32 alphanumeric, JpjCharResult *result);

TAMR_ERROR tts_kx_wparserJparser_GetInterface(TAMR_U32 version, const void **table);

#endif
