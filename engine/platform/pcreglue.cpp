// The engine PCRE handle: frame pool, compile and match through PCRE with
// the engine's heap and bounds, PCRE result mapping.
#include "platform/pcreglue.h"

#include <stdarg.h>

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/safeh.h"

// PCRE's allocation, stack-frame and callout hooks are process-wide
// variables, while every engine instance has its own heap and may run on
// its own thread. The glue therefore sets the hooks once, to dispatchers
// that never change, and each glue call names what they serve on its
// thread for its own duration (a callout that matches again nests, and
// the outer call's state comes back when it returns):
//   pcre_malloc / pcre_free        the handle's engine heap (compile: the
//                                  pattern and the compiler's work space;
//                                  exec: PCRE's work vector)
//   pcre_stack_malloc / _free      the handle's frame pool (only called by a
//                                  library built without stack recursion)
//   pcre_callout                   the callout of this exec2 call, or none
// Every block the dispatcher hands out records the heap it came from and is
// freed through that heap, whichever call frees it. Outside a glue call the
// dispatchers pass on to the functions that were set before (tools and tests
// that call PCRE directly in the same process).
// The stock library recurses on the machine stack instead of the pool; there
// the pool's capacity becomes the match_limit_recursion of the call (see
// exec2), so the backtracking depth is bounded by the same configuration
// either way.

const ModInfo tts_kx_modInfoPcre = {"PCRE", "1.0.0", KX_MOD_PCRE};

namespace {

struct HookState {
  KxHeap *heap;
  KxPcre *pool;
  int (*callout)(pcre_callout_block *);
};
// The state of the innermost glue call on this thread; null outside one.
thread_local const HookState *t_hooks = nullptr;

// The hooks found when the dispatchers were installed.
struct PreviousHooks {
  void *(*malloc)(size_t);
  void (*free)(void *);
  void *(*stackMalloc)(size_t);
  void (*stackFree)(void *);
  int (*callout)(pcre_callout_block *);
};
PreviousHooks g_previous{};

// Head of every block served inside a glue call: the owning heap, and a
// check word that tells a block of the dispatcher from a stray pointer.
struct alignas(16) BlockHead {
  KxHeap *heap;
  uintptr_t check;
};
constexpr uintptr_t kBlockCheck = (uintptr_t)0x5043524548454150ull;  // "PCREHEAP"

void *pcre_loc_malloc(size_t size) {
  const HookState *s = t_hooks;
  if (s == nullptr) return g_previous.malloc != nullptr ? g_previous.malloc(size) : nullptr;
  if (size > (size_t)-1 - sizeof(BlockHead)) return nullptr;
  BlockHead *head = static_cast<BlockHead *>(tts_kx_heap_Alloc(s->heap, sizeof(BlockHead) + size));
  if (head == nullptr) return nullptr;
  head->heap = s->heap;
  head->check = kBlockCheck ^ (uintptr_t)s->heap;
  return head + 1;
}

void pcre_loc_free(void *block) {
  if (block == nullptr) return;
  if (t_hooks == nullptr) {
    if (g_previous.free != nullptr) g_previous.free(block);
    return;
  }
  BlockHead *head = static_cast<BlockHead *>(block) - 1;
  // A block without the head is not the dispatcher's: leaking it is the
  // only safe answer.
  if (head->check != (kBlockCheck ^ (uintptr_t)head->heap)) return;
  head->check = 0;
  tts_kx_heap_Free(head->heap, head);
}

void *pcre_loc_stackMalloc(size_t size) {
  const HookState *s = t_hooks;
  if (s == nullptr) return g_previous.stackMalloc != nullptr ? g_previous.stackMalloc(size) : nullptr;
  void *frame = nullptr;
  if (size > KX_PCRE_FRAME_SIZE) return nullptr;
  if (tts_kx_tamrek_pcre_GetFrame(s->pool, 0, &frame) != 0) return nullptr;
  return frame;
}

void pcre_loc_stackFree(void *frame) {
  const HookState *s = t_hooks;
  if (s == nullptr) {
    if (g_previous.stackFree != nullptr) g_previous.stackFree(frame);
    return;
  }
  uint8_t tag = 0;
  tts_kx_tamrek_pcre_ReleaseFrame(s->pool, &tag);
}

int pcre_loc_callout(pcre_callout_block *block) {
  const HookState *s = t_hooks;
  if (s == nullptr) return g_previous.callout != nullptr ? g_previous.callout(block) : 0;
  return s->callout != nullptr ? s->callout(block) : 0;
}

// Sets the dispatchers, once per process (the first glue call of any thread).
void pcre_loc_InstallHooks() {
  static const bool installed = [] {
    g_previous = {pcre_malloc, pcre_free, pcre_stack_malloc, pcre_stack_free, pcre_callout};
    pcre_malloc = pcre_loc_malloc;
    pcre_free = pcre_loc_free;
    pcre_stack_malloc = pcre_loc_stackMalloc;
    pcre_stack_free = pcre_loc_stackFree;
    pcre_callout = pcre_loc_callout;
    return true;
  }();
  (void)installed;
}

// Names what the hooks serve on this thread for one call.
class HookScope {
 public:
  HookScope(KxHeap *heap, KxPcre *pool, int (*callout)(pcre_callout_block *))
      : state_{heap, pool, callout}, outer_(t_hooks) {
    pcre_loc_InstallHooks();
    t_hooks = &state_;
  }
  ~HookScope() { t_hooks = outer_; }
  HookScope(const HookScope &) = delete;
  HookScope &operator=(const HookScope &) = delete;

 private:
  HookState state_;
  const HookState *outer_;
};

// Public messages and level-4 traces go to the log of the handle's resource
// record (a null log drops them).
void pcre_loc_Public(const KxPcre *p, TAMR_U32 id, const char *format, ...) {
  KxLog *log = p->rsrc != nullptr ? p->rsrc->pLog : nullptr;
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(log, &tts_kx_modInfoPcre, id, format, args);
  va_end(args);
}

void pcre_loc_Trace(const KxPcre *p, const char *what) {
  KxLog *log = p->rsrc != nullptr ? p->rsrc->pLog : nullptr;
  if (log != nullptr) tts_kx_log_OutText(log, &tts_kx_modInfoPcre, KX_LOG_LEVEL_TRACE, 0, "%s", what);
}

KxPcre *pcre_loc_Resolve(KX_HPCRE handle, TAMR_ERROR *err) {
  *err = tts_kx_safeh_HandleCheck(handle, KX_PCRE_CHECK, 1);
  return *err == 0 ? static_cast<KxPcre *>(handle.pHandleData) : nullptr;
}

KxHeap *pcre_loc_Heap(const KxPcre *p) { return p->rsrc != nullptr ? p->rsrc->pHeap : nullptr; }

void pcre_loc_FreeBlock(KxPcre *p, KxPcreBlock *b) {
  tts_kx_heap_Free(pcre_loc_Heap(p), b->frames);
  tts_kx_heap_Free(pcre_loc_Heap(p), b->tags);
  *b = KxPcreBlock{};
}

// Allocates block `index` (frames zero-filled). False when out of memory.
bool pcre_loc_AllocBlock(KxPcre *p, TAMR_U16 index) {
  KxPcreBlock *b = &p->blocks[index];
  TAMR_U32 capacity = (TAMR_U32)KX_PCRE_FRAME_SIZE * p->numFramesInBlock + 1;
  b->frames = static_cast<unsigned char *>(tts_kx_heap_Calloc(pcre_loc_Heap(p), capacity, 1));
  b->tags =
      static_cast<unsigned char *>(tts_kx_heap_Calloc(pcre_loc_Heap(p), (size_t)p->numFramesInBlock + 1, 1));
  if (b->frames == nullptr || b->tags == nullptr) {
    pcre_loc_FreeBlock(p, b);
    return false;
  }
  b->capacity = capacity;
  b->used = 0;
  b->frameCount = 0;
  return true;
}

void pcre_loc_FreePool(KxPcre *p) {
  if (p->blocks != nullptr) {
    for (unsigned i = 0; i < (unsigned)p->maxBlocks + 1; ++i) {
      if (p->blocks[i].frames != nullptr || p->blocks[i].tags != nullptr)
        pcre_loc_FreeBlock(p, &p->blocks[i]);
    }
    tts_kx_heap_Free(pcre_loc_Heap(p), p->blocks);
  }
  p->blocks = nullptr;
  p->numBlocks = 0;
  p->curBlock = 0;
  p->maxBlockReached = 0;
  p->maxFramesInBlock = 0;
}

// Every match starts from block 0 alone, empty.
void pcre_loc_ResetPool(KxPcre *p) {
  if (p->numBlocks == 0) return;
  for (unsigned i = 1; i < p->numBlocks; ++i) pcre_loc_FreeBlock(p, &p->blocks[i]);
  p->numBlocks = 1;
  p->curBlock = 0;
  p->blocks[0].used = 0;
  p->blocks[0].frameCount = 0;
  p->maxBlockReached = 0;
  p->maxFramesInBlock = 0;
}

// Blocks the pool may hold at once: maxBlocks - 1, but block 0 always exists.
unsigned long pcre_loc_BlockLimit(const KxPcre *p) { return p->maxBlocks > 2 ? p->maxBlocks - 1u : 1u; }

}  // namespace

TAMR_ERROR tts_kx_tamrek_pcre_ObjOpen(KX_HRESOURCE hResource, KX_HPCRE *handle) {
  if (handle == nullptr) return KX_PCRE_ERR_INVALID_ARG;
  *handle = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR err = tts_kx_InitRsrcFunction(hResource, &rsrc);
  if (err != 0) return err;
  KxPcre *p = tts_kx_heap_New<KxPcre>(rsrc->pHeap);
  if (p == nullptr) {
    KxPcre probe{};
    probe.rsrc = rsrc;
    pcre_loc_Public(&probe, KX_PCRE_MSG_NO_MEMORY, "%s%x", "wzError", KX_PCRE_ERR_NO_MEMORY);
    return KX_PCRE_ERR_NO_MEMORY;
  }
  p->rsrc = rsrc;
  p->frameSize = KX_PCRE_FRAME_SIZE;
  handle->pHandleData = p;
  handle->u32Check = KX_PCRE_CHECK;
  pcre_loc_Trace(p, "tts_kx_tamrek_pcre_ObjOpen : End");
  return 0;
}

TAMR_ERROR tts_kx_tamrek_pcre_Init(KX_HPCRE handle, TAMR_U16 maxBlocks, TAMR_U16 numFramesInBlock) {
  TAMR_ERROR err;
  KxPcre *p = pcre_loc_Resolve(handle, &err);
  if (p == nullptr) return err;
  pcre_loc_Trace(p, "tts_kx_tamrek_pcre_Init : Begin");
  if (maxBlocks == 0 || numFramesInBlock == 0 || numFramesInBlock > 255) return KX_PCRE_ERR_INVALID_ARG;
  pcre_loc_FreePool(p);
  p->maxBlocks = maxBlocks;
  p->numFramesInBlock = numFramesInBlock;
  p->frameSize = KX_PCRE_FRAME_SIZE;
  p->blocks = tts_kx_heap_New<KxPcreBlock>(pcre_loc_Heap(p), (size_t)maxBlocks + 1);
  if (p->blocks == nullptr || !pcre_loc_AllocBlock(p, 0)) {
    pcre_loc_FreePool(p);
    pcre_loc_Public(p, KX_PCRE_MSG_NO_MEMORY, "%s%x", "wzError", KX_PCRE_ERR_NO_MEMORY);
    return KX_PCRE_ERR_NO_MEMORY;
  }
  p->numBlocks = 1;
  pcre_loc_Trace(p, "tts_kx_tamrek_pcre_Init : End");
  return 0;
}

TAMR_ERROR tts_kx_tamrek_pcre_DeInit(KX_HPCRE handle) {
  TAMR_ERROR err;
  KxPcre *p = pcre_loc_Resolve(handle, &err);
  if (p == nullptr) return err;
  pcre_loc_Trace(p, "tts_kx_tamrek_pcre_DeInit : Begin");
  pcre_loc_FreePool(p);
  return 0;
}

TAMR_ERROR tts_kx_tamrek_pcre_ObjClose(KX_HPCRE handle) {
  TAMR_ERROR err;
  KxPcre *p = pcre_loc_Resolve(handle, &err);
  if (p == nullptr) return err;
  pcre_loc_Trace(p, "tts_kx_tamrek_pcre_ObjClose : Begin");
  pcre_loc_FreePool(p);  // a pool left set up is not leaked
  KxHeap *heap = pcre_loc_Heap(p);
  *p = KxPcre{};
  tts_kx_heap_Free(heap, p);
  return 0;
}

TAMR_ERROR tts_kx_tamrek_pcre_GetMemUsage(KX_HPCRE handle, TAMR_U16 *blocks, TAMR_U16 *frames) {
  TAMR_ERROR err;
  KxPcre *p = pcre_loc_Resolve(handle, &err);
  if (p == nullptr) return err;
  if (blocks == nullptr || frames == nullptr) return KX_PCRE_ERR_INVALID_ARG;
  *blocks = p->numBlocks == 0 ? 0 : (TAMR_U16)(p->maxBlockReached + 1);
  *frames = p->numBlocks == 0 ? 0 : p->maxFramesInBlock;
  return 0;
}

TAMR_ERROR tts_kx_tamrek_pcre_GetFrame(KxPcre *p, uint8_t tag, void **frame) {
  if (frame != nullptr) *frame = nullptr;
  if (p == nullptr || frame == nullptr) return KX_PCRE_ERR_INVALID_ARG;
  if (p->numBlocks == 0) {
    pcre_loc_Public(p, KX_PCRE_MSG_GET_UNINITIALISED, "%s%x", "wzError", KX_PCRE_ERR_POOL);
    return KX_PCRE_ERR_POOL;
  }
  KxPcreBlock *b = &p->blocks[p->curBlock];
  if ((unsigned long)b->used + KX_PCRE_FRAME_SIZE >= b->capacity) {
    TAMR_U16 next = (TAMR_U16)(p->curBlock + 1);
    if (next >= p->numBlocks) {
      if (p->numBlocks >= pcre_loc_BlockLimit(p)) {
        pcre_loc_Public(p, KX_PCRE_MSG_POOL_EXHAUSTED, "%s%hu%s%hu", "maxBlocks", p->maxBlocks,
                        " numFramesInBlock", p->numFramesInBlock);
        return KX_PCRE_ERR_POOL;
      }
      if (!pcre_loc_AllocBlock(p, next)) {
        pcre_loc_Public(p, KX_PCRE_MSG_NO_MEMORY, "%s%x", "wzError", KX_PCRE_ERR_NO_MEMORY);
        return KX_PCRE_ERR_NO_MEMORY;
      }
      p->numBlocks++;
    }
    p->curBlock = next;
    if (next > p->maxBlockReached) p->maxBlockReached = next;
    b = &p->blocks[next];
  }
  *frame = b->frames + b->used;
  b->used += KX_PCRE_FRAME_SIZE;
  b->tags[b->frameCount] = tag;
  b->frameCount++;
  if (b->frameCount > p->maxFramesInBlock) p->maxFramesInBlock = b->frameCount;
  return 0;
}

TAMR_ERROR tts_kx_tamrek_pcre_ReleaseFrame(KxPcre *p, uint8_t *tag) {
  if (p == nullptr) return KX_PCRE_ERR_INVALID_ARG;
  if (p->numBlocks == 0) {
    pcre_loc_Public(p, KX_PCRE_MSG_RELEASE_UNINITIALISED, "");
    return KX_PCRE_ERR_POOL;
  }
  KxPcreBlock *b = &p->blocks[p->curBlock];
  if (b->frameCount == 0 && p->curBlock > 0) {
    p->curBlock--;
    b = &p->blocks[p->curBlock];
  }
  if (b->frameCount == 0) {
    pcre_loc_Public(p, KX_PCRE_MSG_RELEASE_EMPTY, "");
    return KX_PCRE_ERR_POOL;
  }
  b->used -= KX_PCRE_FRAME_SIZE;
  b->frameCount--;
  if (tag != nullptr) *tag = b->tags[b->frameCount];
  return 0;
}

pcre *tts_kx_tamrek_pcre_compile(KX_HPCRE handle, const char *pattern, int options, const char **errorText,
                                 int *errorOffset, const unsigned char *tables) {
  TAMR_ERROR err;
  KxPcre *p = pcre_loc_Resolve(handle, &err);
  if (p == nullptr) {
    if (errorText != nullptr) *errorText = "invalid engine PCRE handle";
    if (errorOffset != nullptr) *errorOffset = 0;
    return nullptr;
  }
  pcre_loc_Trace(p, "tts_kx_tamrek_pcre_compile : Begin");
  // PCRE insists on both out-parameters; give it local ones when the caller has none.
  const char *text = nullptr;
  int offset = 0;
  pcre *code = nullptr;
  KxHeap *heap = pcre_loc_Heap(p);
  {
    HookScope hooks(heap, p, nullptr);
    pcre *headed = pcre_compile(pattern, options, &text, &offset, tables);
    // The caller frees the pattern through the heap: it moves into a block
    // of its own, without the dispatcher's head.
    size_t size = 0;
    if (headed != nullptr && pcre_fullinfo(headed, nullptr, PCRE_INFO_SIZE, &size) == 0 && size > 0) {
      code = static_cast<pcre *>(tts_kx_heap_Alloc(heap, size));
      if (code != nullptr) {
        tts_kx_cstdlib_memcpy(code, headed, size);
      } else {
        text = "not enough memory for the compiled pattern";
        offset = 0;
      }
    }
    pcre_free(headed);
  }
  if (errorText != nullptr) *errorText = text;
  if (errorOffset != nullptr) *errorOffset = offset;
  pcre_loc_Trace(p, "tts_kx_tamrek_pcre_compile : End");
  return code;
}

int tts_kx_tamrek_pcre_exec(KX_HPCRE handle, const pcre *code, const pcre_extra *extra, const char *subject,
                            int length, int startOffset, int options, int *ovector, int ovecsize) {
  return tts_kx_tamrek_pcre_exec2(handle, code, extra, subject, length, startOffset, options, ovector,
                                  ovecsize, nullptr);
}

int tts_kx_tamrek_pcre_exec2(KX_HPCRE handle, const pcre *code, const pcre_extra *extra, const char *subject,
                             int length, int startOffset, int options, int *ovector, int ovecsize,
                             int (*callout)(pcre_callout_block *)) {
  TAMR_ERROR err;
  KxPcre *p = pcre_loc_Resolve(handle, &err);
  if (p == nullptr) return KX_PCRE_RESULT_BAD_HANDLE;
  pcre_loc_Trace(p, "tts_kx_tamrek_pcre_exec2 : Begin");
  pcre_loc_ResetPool(p);
  if (p->numBlocks == 0) {
    // The matcher's first frame would be refused.
    pcre_loc_Public(p, KX_PCRE_MSG_GET_UNINITIALISED, "%s%x", "wzError", KX_PCRE_ERR_POOL);
    return PCRE_ERROR_NOMEMORY;
  }

  // The caller's extra block (study data, callout data, its own limits) is
  // copied so that the bounds can be added without writing into it.
  pcre_extra bounded{};
  if (extra != nullptr) bounded = *extra;
  unsigned long depth = pcre_loc_BlockLimit(p) * p->numFramesInBlock + 1;  // frames plus the top level
  if (depth > KX_PCRE_RECURSION_CEILING) depth = KX_PCRE_RECURSION_CEILING;
  bool callerDepth =
      (bounded.flags & PCRE_EXTRA_MATCH_LIMIT_RECURSION) != 0 && bounded.match_limit_recursion < depth;
  if (!callerDepth) bounded.match_limit_recursion = depth;
  if ((bounded.flags & PCRE_EXTRA_MATCH_LIMIT) == 0 || bounded.match_limit > KX_PCRE_MATCH_LIMIT) {
    bounded.match_limit = KX_PCRE_MATCH_LIMIT;
  }
  bounded.flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;

  int rc;
  {
    HookScope hooks(pcre_loc_Heap(p), p, callout);
    rc = pcre_exec(code, &bounded, subject, length, startOffset, options, ovector, ovecsize);
  }
  if (rc == PCRE_ERROR_RECURSIONLIMIT && !callerDepth) {
    // The depth the pool allows is used up: report it as the pool would.
    pcre_loc_Public(p, KX_PCRE_MSG_POOL_EXHAUSTED, "%s%hu%s%hu", "maxBlocks", p->maxBlocks,
                    " numFramesInBlock", p->numFramesInBlock);
    rc = PCRE_ERROR_NOMEMORY;
  }
  pcre_loc_Trace(p, "tts_kx_tamrek_pcre_exec2 : End");
  return rc;
}

int tts_kx_tamrek_pcre_fullinfo(const pcre *code, const pcre_extra *extra, int what, void *where) {
  return pcre_fullinfo(code, extra, what, where);
}

int tts_kx_tamrek_pcre_config(int what, void *where) { return pcre_config(what, where); }

TAMR_ERROR tts_kx_tamrek_pcre_ErrorToWzError(int pcreResult) {
  switch (pcreResult) {
    case PCRE_ERROR_NOMATCH:
      return KX_PCRE_ERR_NOT_FOUND;
    case PCRE_ERROR_NULL:
      return KX_PCRE_ERR_NULL_ARG;
    case PCRE_ERROR_BADOPTION:
      return KX_PCRE_ERR_INVALID_ARG;
    case PCRE_ERROR_BADMAGIC:
      return KX_PCRE_ERR_BAD_PATTERN;
    case PCRE_ERROR_UNKNOWN_OPCODE:
      return KX_PCRE_ERR_BAD_PATTERN;
    case PCRE_ERROR_NOMEMORY:
      return KX_PCRE_ERR_NO_MEMORY;
    case PCRE_ERROR_NOSUBSTRING:
      return KX_PCRE_ERR_NOT_FOUND;
    case PCRE_ERROR_MATCHLIMIT:
      return KX_PCRE_ERR_MATCH_LIMIT;
    case PCRE_ERROR_CALLOUT:
      return KX_PCRE_ERR_CALLOUT;
    case PCRE_ERROR_BADUTF8:
      return KX_PCRE_ERR_INVALID_UTF8;
    case PCRE_ERROR_BADUTF8_OFFSET:
      return KX_PCRE_ERR_BAD_UTF8_OFFSET;
    case PCRE_ERROR_PARTIAL:
      return KX_PCRE_ERR_PARTIAL;
    case PCRE_ERROR_BADPARTIAL:
      return KX_PCRE_ERR_BAD_PARTIAL;
    case PCRE_ERROR_INTERNAL:
      return KX_PCRE_ERR_INTERNAL;
    case PCRE_ERROR_BADCOUNT:
      return KX_PCRE_ERR_INVALID_ARG;
    case KX_PCRE_RESULT_BAD_HANDLE:
      return KX_PCRE_ERR_INVALID_HANDLE;
    default:
      return KX_PCRE_ERR_UNKNOWN;
  }
}

// The check itself lives with the walk of the code (pcreglue_code.cpp); this
// object refers to it, so that a program linking the glue links the check.
TAMR_ERROR tts_kx_tamrek_pcre_CheckCompiled(const void *bytes, unsigned long byteCount,
                                            TAMR_U32 *patternSize) {
  return tts_kx_tamrek_pcre_CheckCompiledEx(bytes, byteCount, patternSize, nullptr);
}
