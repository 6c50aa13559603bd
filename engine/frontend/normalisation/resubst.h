// Regular-expression substitution in the manner of a stream editor's
// substitute command: the first or every match of a PCRE pattern in a UTF-8
// subject is replaced by the expansion of a translation template.
#ifndef KX_FRONTEND_NORMALISATION_RESUBST_H
#define KX_FRONTEND_NORMALISATION_RESUBST_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pcreglue.h"
#include "platform/rsrc.h"

// Log record shared with the rule sets ("RETTT", id 134). The codes of this
// module carry module bits 0.
extern const ModInfo tts_kx_modInfoRettt;

constexpr TAMR_U32 KX_SUB_GROUP = 1;
constexpr TAMR_ERROR KX_SUB_ERR_INVALID_ARG =
    tts_kx_err_Make(0, KX_SUB_GROUP, KX_ERR_INVALID_ARG);  // 0x80002007
constexpr TAMR_ERROR KX_SUB_ERR_LIMIT =
    tts_kx_err_Make(0, KX_SUB_GROUP, KX_ERR_BUFFER_TOO_SMALL);                                   // 0x80002009
constexpr TAMR_ERROR KX_SUB_ERR_NO_MEMORY = tts_kx_err_Make(0, KX_SUB_GROUP, KX_ERR_NO_MEMORY);  // 0x8000200a

// Public messages of the module "RETTT" raised here.
enum : TAMR_U32 {
  KX_SUB_MSG_NO_BUFFER = 11000,
  KX_SUB_MSG_LIMIT = 11001,
  KX_SUB_MSG_NO_MEMORY = 11002,
  KX_SUB_MSG_NO_TRANSLATION = 11003,
  KX_SUB_MSG_SUBJECT_TOO_LONG = 11004,
  KX_SUB_MSG_COMPILE = 11005,
  KX_SUB_MSG_MATCHER = 11027,
};

// Output limits: the output never passes KX_SUB_MAX_OUTPUT bytes, and past
// KX_SUB_SOFT_LIMIT bytes it may not exceed twice the subject's length
// (which stops translations that repeat the match many times). Subjects of
// KX_SUB_MAX_SUBJECT bytes or more are refused. The buffer grows in steps of
// KX_SUB_GROWTH bytes.
constexpr TAMR_U32 KX_SUB_MAX_OUTPUT = 2147483647u;
constexpr TAMR_U32 KX_SUB_SOFT_LIMIT = 999999u;
constexpr uint64_t KX_SUB_MAX_SUBJECT = 2147483648ull;
constexpr TAMR_U32 KX_SUB_GROWTH = 128;

// Frame pool of the object's PCRE handle: "retttmaxpcreframeblocks" blocks of
// "retttnumframesinblock" frames, each KX_SUB_DEFAULT_FRAMES when the
// parameter cannot be read (the low 16 bits of a value are used).
constexpr TAMR_U16 KX_SUB_DEFAULT_FRAMES = 10;

// One object serves every substitution of its owner, one call at a time.
struct SubObject {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;  // borrowed from the handle given at open
  KX_HPCRE hPcre;
};

// Reads the frame-pool parameters of `rsrc` and opens and initialises a PCRE
// handle with them (shared with the rule sets). *handle is the null handle
// on failure.
TAMR_ERROR tts_kx_sub_OpenMatcher(KX_HRESOURCE hResource, RsrcRecord *rsrc, KX_HPCRE *handle);

// *object is null on failure.
TAMR_ERROR tts_kx_sub_ObjOpen(KX_HRESOURCE hResource, SubObject **object);
TAMR_ERROR tts_kx_sub_ObjClose(SubObject *object);

// The output string: on entry null or a heap buffer of the object's heap,
// taken over as the output buffer (its string length counts as its
// capacity). On return it holds the result, owned by the caller, who frees
// it with tts_kx_heap_Free; after a failure it holds the text built so far
// (always NUL-terminated).
//
// The translation's "$n" and "${n}" insert group n (0 the whole match, at
// most 9 groups), "\a \b \e \f \n \r \t \v", "\ooo" octal and "\xhh" hex
// insert bytes, a backslash before any other character inserts that
// character, and a backslash at the very end inserts byte 0.
TAMR_ERROR tts_kx_sub_SubCompiledRe(SubObject *object, const pcre *code, const char *translation,
                                    const char *subject, char **output);
TAMR_ERROR tts_kx_sub_GsubCompiledRe(SubObject *object, const pcre *code, const char *translation,
                                     const char *subject, char **output);
// As above for an expression text compiled without options (and freed
// afterwards); one that does not compile gives message 11005 and
// KX_SUB_ERR_INVALID_ARG.
TAMR_ERROR tts_kx_sub_SubStringRe(SubObject *object, const char *expression, const char *translation,
                                  const char *subject, char **output);
TAMR_ERROR tts_kx_sub_GsubStringRe(SubObject *object, const char *expression, const char *translation,
                                   const char *subject, char **output);

#endif
