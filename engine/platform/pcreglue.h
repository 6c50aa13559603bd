// Regular-expression glue: the engine PCRE handle with its pool of match
// frames, compile and match entry points on it, and PCRE result mapping.
#ifndef KX_PLATFORM_PCREGLUE_H
#define KX_PLATFORM_PCREGLUE_H

#include <pcre.h>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/rsrc.h"

// Log record of the module ("PCRE", id 165).
extern const ModInfo tts_kx_modInfoPcre;

// The handle is a safe handle {KxPcre record, KX_PCRE_CHECK}. One component
// object uses it at a time, on its own thread.
typedef KX_HSAFE KX_HPCRE;
constexpr TAMR_U32 KX_PCRE_CHECK = 56663;

// Pool of match frames, in blocks of numFramesInBlock frames of 416 bytes:
//
//   block table   maxBlocks + 1 slots; slot i holds block i once allocated
//   block i       frames: 416 * numFramesInBlock + 1 bytes (zero-filled
//                 when created), one resume tag per frame
//
// At most maxBlocks - 1 blocks exist at a time (block 0 always, from Init on).
// Frames are pushed and popped like a stack: the current block fills up,
// the next block is then used (allocated the first time it is reached), and
// releasing steps back. Every match starts with block 0 alone.
constexpr TAMR_U16 KX_PCRE_FRAME_SIZE = 416;

struct KxPcreBlock {
  unsigned char *frames;  // null while the slot is free
  TAMR_U32 capacity;      // bytes of frames
  TAMR_U32 used;          // bytes in use
  unsigned char *tags;    // one resume tag per frame (numFramesInBlock + 1 bytes)
  uint8_t frameCount;     // frames in use
};

struct KxPcre {
  RsrcRecord *rsrc;     // borrowed from the resource handle given at open
  KxPcreBlock *blocks;  // maxBlocks + 1 slots; null while not initialised
  TAMR_U16 numBlocks;   // blocks allocated; 0 = not initialised
  TAMR_U16 numFramesInBlock;
  TAMR_U16 frameSize;  // KX_PCRE_FRAME_SIZE
  TAMR_U16 maxBlocks;
  TAMR_U16 curBlock;
  TAMR_U16 maxBlockReached;  // high-water marks since the start of the last match
  TAMR_U16 maxFramesInBlock;
};

// Codes of the PCRE module (id 165, group 1).
constexpr TAMR_U32 KX_PCRE_GROUP = 1;
constexpr TAMR_ERROR KX_PCRE_ERR_POOL = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_PCRE_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_PCRE_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_PCRE_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_PCRE_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, KX_ERR_NOT_FOUND);
constexpr TAMR_ERROR KX_PCRE_ERR_INVALID_UTF8 =
    tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, KX_ERR_INVALID_UTF8);
constexpr TAMR_ERROR KX_PCRE_ERR_NULL_ARG = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, KX_ERR_PLATFORM_NULL);
constexpr TAMR_ERROR KX_PCRE_ERR_MATCH_LIMIT = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, 0x1e60);
constexpr TAMR_ERROR KX_PCRE_ERR_CALLOUT = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, 0x1e61);
constexpr TAMR_ERROR KX_PCRE_ERR_PARTIAL = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, 0x1e62);
constexpr TAMR_ERROR KX_PCRE_ERR_BAD_PARTIAL = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, 0x1e63);
constexpr TAMR_ERROR KX_PCRE_ERR_INTERNAL = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, 0x1e64);
constexpr TAMR_ERROR KX_PCRE_ERR_BAD_UTF8_OFFSET = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, 0x1e65);
constexpr TAMR_ERROR KX_PCRE_ERR_BAD_PATTERN = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, 0x1e66);
constexpr TAMR_ERROR KX_PCRE_ERR_UNKNOWN = tts_kx_err_Make(KX_MOD_PCRE, KX_PCRE_GROUP, 0x1e67);

// Match result of tts_kx_tamrek_pcre_exec and exec2 for a bad engine handle.
constexpr int KX_PCRE_RESULT_BAD_HANDLE = -16;

// Public messages of the module.
constexpr TAMR_U32 KX_PCRE_MSG_NO_MEMORY = 1000;
constexpr TAMR_U32 KX_PCRE_MSG_GET_UNINITIALISED = 1001;
constexpr TAMR_U32 KX_PCRE_MSG_POOL_EXHAUSTED = 1002;
constexpr TAMR_U32 KX_PCRE_MSG_RELEASE_UNINITIALISED = 1003;
constexpr TAMR_U32 KX_PCRE_MSG_RELEASE_EMPTY = 1004;

// Matches are bounded through pcre_extra: at most this many calls of the
// matcher's inner function, and a backtracking depth of the pool's frame
// capacity plus one, but never more than the ceiling (the library recurses
// on the machine stack, about 500 bytes a level). The library counts calls
// afresh at each start position of an unanchored match, so the work of one
// exec is bounded by the call limit times the positions tried.
constexpr unsigned long KX_PCRE_MATCH_LIMIT = 10000000;
constexpr unsigned long KX_PCRE_RECURSION_CEILING = 4000;

// ---- Handle and pool ----

// A handle without pool. A bad resource handle gives its resolution code.
// *handle is the null handle on failure.
TAMR_ERROR tts_kx_tamrek_pcre_ObjOpen(KX_HRESOURCE hResource, KX_HPCRE *handle);
// Sets up the pool with block 0 current. maxBlocks >= 1 and 1 <= numFramesInBlock
// <= 255, else KX_PCRE_ERR_INVALID_ARG. A pool already set up is released first.
TAMR_ERROR tts_kx_tamrek_pcre_Init(KX_HPCRE handle, TAMR_U16 maxBlocks, TAMR_U16 numFramesInBlock);
// Frees all blocks and the table; the handle is uninitialised again.
TAMR_ERROR tts_kx_tamrek_pcre_DeInit(KX_HPCRE handle);
// Frees the handle (and a pool left set up).
TAMR_ERROR tts_kx_tamrek_pcre_ObjClose(KX_HPCRE handle);
// Highest block index reached plus one, and most frames held in one block,
// since the start of the last match (0 and 0 while not initialised).
TAMR_ERROR tts_kx_tamrek_pcre_GetMemUsage(KX_HPCRE handle, TAMR_U16 *blocks, TAMR_U16 *frames);

// Pool operations for the matcher. GetFrame pushes a frame of
// KX_PCRE_FRAME_SIZE bytes and records its tag: KX_PCRE_ERR_POOL when the
// pool is not set up or holds maxBlocks - 1 full blocks, KX_PCRE_ERR_NO_MEMORY
// when a block cannot be allocated. ReleaseFrame pops the most recent frame
// and hands back its tag; KX_PCRE_ERR_POOL when there was none to release.
TAMR_ERROR tts_kx_tamrek_pcre_GetFrame(KxPcre *pool, uint8_t tag, void **frame);
TAMR_ERROR tts_kx_tamrek_pcre_ReleaseFrame(KxPcre *pool, uint8_t *tag);

// ---- PCRE entry points ----

// Compiles through PCRE with the memory coming from the handle's engine heap;
// the caller frees the pattern with tts_kx_heap_Free on that heap. Null on
// failure (also for a bad handle, with *errorText set when given). Engine
// instances on different threads may compile and match at the same time,
// each with its own heap: the first glue call sets the library's hook
// variables (pcre_malloc, pcre_free, pcre_stack_malloc, pcre_stack_free,
// pcre_callout) once for the whole process, and nothing else may set them
// afterwards; outside glue calls they behave as the values they replaced.
pcre *tts_kx_tamrek_pcre_compile(KX_HPCRE handle, const char *pattern, int options, const char **errorText,
                                 int *errorOffset, const unsigned char *tables);
// pcre_exec with the handle's pool and bounds and no callout. A bad handle
// gives KX_PCRE_RESULT_BAD_HANDLE; a pool not set up, or a match deeper than
// the pool allows, PCRE_ERROR_NOMEMORY.
int tts_kx_tamrek_pcre_exec(KX_HPCRE handle, const pcre *code, const pcre_extra *extra, const char *subject,
                            int length, int startOffset, int options, int *ovector, int ovecsize);
// As exec, with `callout` (null: none) as the callout function for this call only.
int tts_kx_tamrek_pcre_exec2(KX_HPCRE handle, const pcre *code, const pcre_extra *extra, const char *subject,
                             int length, int startOffset, int options, int *ovector, int ovecsize,
                             int (*callout)(pcre_callout_block *));
// PCRE's information calls, unchanged.
int tts_kx_tamrek_pcre_fullinfo(const pcre *code, const pcre_extra *extra, int what, void *where);
int tts_kx_tamrek_pcre_config(int what, void *where);

// Engine code for a PCRE result (0 and positive results included: they are
// no errors to map and give KX_PCRE_ERR_UNKNOWN).
TAMR_ERROR tts_kx_tamrek_pcre_ErrorToWzError(int pcreResult);

// ---- Compiled patterns stored in data ----
//
// A stored pattern is the library's compiled block copied byte for byte
// (PCRE_INFO_SIZE bytes), compiled with the default character tables by the
// libpcre3 release the engine runs on. Its header begins:
//   offset 0   u32  magic 0x50435245 ("PCRE"), host byte order
//   offset 4   u32  size of the whole block in bytes
//   offset 8   u32  options, then u32 flags (8-bit mode among them), ...
//   offset 34  u16  name table offset, u16 name entry size, u16 name count
//   offset 48  pointer to the character tables: null for the default tables
//   offset 64  the name table (count * entry size bytes), then the code
// Before a stored pattern is run every byte the matcher trusts is checked:
// pointer aligned for the header, at least the header present, magic, size
// word at most the bytes present and equal to what pcre_fullinfo reports,
// known options and 8-bit mode, default tables, a name table of groups that
// exist, and the code walked from its first opcode to END: every opcode one
// the release knows, every operand inside the block, every link landing on
// the ALT, KET or bracket it must reach, every group number and name index
// inside the pattern's counts, every character well-formed UTF-8 in UTF-8
// mode, every property value one the library's tables hold. A library of
// another release refuses every stored pattern.
// What no walk can see is damage that leaves a well-formed pattern: another
// character, class bit, repeat count, quantifier, option or group number in
// range. Such a pattern runs safely but matches other text; stored patterns
// must come from trusted data.
// KX_PCRE_ERR_INVALID_ARG for a null or misaligned pointer, else
// KX_PCRE_ERR_BAD_PATTERN. *patternSize (may be null) gets the block size.
constexpr TAMR_U32 KX_PCRE_COMPILED_HEADER_SIZE = 64;
TAMR_ERROR tts_kx_tamrek_pcre_CheckCompiled(const void *bytes, unsigned long byteCount,
                                            TAMR_U32 *patternSize);
// As CheckCompiled, also setting bit (op % 32) of opcodesMet[op / 32] for
// every opcode op the walk met (opcodesMet: KX_PCRE_OPCODE_WORDS words, or
// null), so that the build can tell which opcodes its own patterns cover.
constexpr unsigned KX_PCRE_OPCODE_COUNT = 162;
constexpr unsigned KX_PCRE_OPCODE_WORDS = (KX_PCRE_OPCODE_COUNT + 31) / 32;
TAMR_ERROR tts_kx_tamrek_pcre_CheckCompiledEx(const void *bytes, unsigned long byteCount, TAMR_U32 *patternSize,
                                              TAMR_U32 *opcodesMet);

#endif
