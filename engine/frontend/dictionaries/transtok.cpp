// The string tokenizer (expansion of phonetic multiples, splitting of W&Z+
// texts into symbols) and the transcription tokenizer that builds the item
// lists the user-dictionary objects hand out.
#include "frontend/dictionaries/transtok.h"

#include "frontend/pronunciation/wzp/wzp.h"
#include "platform/cstdlib.h"

namespace {

constexpr size_t transtok_loc_InitialBuffer = 50;

// ---------------------------------------------------------------------------
// Scanning phonetic multiples

enum TranstokToken { TOK_TEXT, TOK_OPEN, TOK_BAR, TOK_CLOSE };

// Cuts a text into the tokens of the multiples syntax. Annotations, "%)"
// and every other byte are TOK_TEXT; an annotation without its closing
// quote runs to the end of the text.
struct TranstokScanner {
  const char *text;
  size_t n;
  size_t pos;
  bool inAnnotation;

  bool AtEnd() const { return pos >= n; }

  // The token at pos; *begin gets its first byte and pos moves past it.
  TranstokToken Next(size_t *begin) {
    *begin = pos;
    const char c = text[pos];
    if (inAnnotation) {
      if (c == '"') inAnnotation = false;
      ++pos;
      return TOK_TEXT;
    }
    if (c == '%' && pos + 1 < n && (text[pos + 1] == '"' || text[pos + 1] == ')')) {
      inAnnotation = text[pos + 1] == '"';
      pos += 2;
      return TOK_TEXT;
    }
    ++pos;
    if (c == '(') return TOK_OPEN;
    if (c == '|') return TOK_BAR;
    if (c == ')') return TOK_CLOSE;
    return TOK_TEXT;
  }
};

// Work arrays of one expansion, one block from the allocator; each holds one
// entry per group of the text.
struct TranstokGroups {
  TAMR_U32 count;        // groups of the text (its unescaped '(' outside annotations)
  TAMR_U32 *alternatives;  // per group, in text order
  TAMR_U32 *open;          // stack of open groups while the text is checked
  TAMR_U32 *choice;        // per choice point of the current expansion
  TAMR_U32 *radix;         // alternatives of that choice point
};

// Counts the groups and whether a '|' stands outside every group.
void transtok_loc_CountGroups(const char *text, size_t n, TAMR_U32 *groups, bool *looseBar) {
  TranstokScanner sc{text, n, 0, false};
  uint64_t count = 0;
  TAMR_U32 depth = 0;
  *looseBar = false;
  while (!sc.AtEnd()) {
    size_t begin;
    switch (sc.Next(&begin)) {
      case TOK_OPEN:
        ++count;
        ++depth;
        break;
      case TOK_CLOSE:
        if (depth) --depth;
        break;
      case TOK_BAR:
        if (depth == 0) *looseBar = true;
        break;
      default:
        break;
    }
  }
  *groups = count > 0xffffffffu ? 0xffffffffu : (TAMR_U32)count;
}

// Fills the alternative counts; false when a group is not closed (an
// annotation left open inside a group hides every later ')').
bool transtok_loc_CheckGroups(const char *text, size_t n, TranstokGroups *g) {
  TranstokScanner sc{text, n, 0, false};
  TAMR_U32 depth = 0, next = 0;
  while (!sc.AtEnd()) {
    size_t begin;
    switch (sc.Next(&begin)) {
      case TOK_OPEN:
        g->alternatives[next] = 1;
        g->open[depth++] = next++;
        break;
      case TOK_BAR:
        if (depth) g->alternatives[g->open[depth - 1]]++;
        break;
      case TOK_CLOSE:
        if (depth) --depth;
        break;
      default:
        break;
    }
  }
  return depth == 0;
}

// Moves the scanner past the rest of the current group's alternative:
// past `bars` separators of its own level, or (bars = -1) past its ')'.
// Counts the groups it passes into *group.
void transtok_loc_Skip(TranstokScanner *sc, long bars, TAMR_U32 *group) {
  TAMR_U32 level = 0;
  while (!sc->AtEnd() && bars != 0) {
    size_t begin;
    switch (sc->Next(&begin)) {
      case TOK_OPEN:
        ++level;
        ++*group;
        break;
      case TOK_CLOSE:
        if (level == 0) return;
        --level;
        break;
      case TOK_BAR:
        if (level == 0 && bars > 0) --bars;
        break;
      default:
        break;
    }
  }
}

// Writes the expansion that g->choice selects into out (room for n bytes).
// Choice points beyond *points are new and start at their first
// alternative; *points becomes the number of choice points on the way.
size_t transtok_loc_Walk(const char *text, size_t n, TranstokGroups *g, TAMR_U32 *points, char *out) {
  TranstokScanner sc{text, n, 0, false};
  TAMR_U32 group = 0, point = 0, depth = 0;
  size_t o = 0;
  while (!sc.AtEnd()) {
    size_t begin;
    const TranstokToken t = sc.Next(&begin);
    if (t == TOK_OPEN) {
      const TAMR_U32 alternatives = g->alternatives[group++];
      if (point >= *points) {
        g->choice[point] = 0;
        *points = point + 1;
      }
      g->radix[point] = alternatives;
      transtok_loc_Skip(&sc, (long)g->choice[point], &group);
      ++point;
      ++depth;
    } else if (t == TOK_BAR && depth > 0) {
      // The chosen alternative ends here: the rest of its group is skipped.
      transtok_loc_Skip(&sc, -1, &group);
      --depth;
    } else if (t == TOK_CLOSE && depth > 0) {
      --depth;
    } else {
      for (size_t i = begin; i < sc.pos; ++i) out[o++] = text[i];
    }
  }
  *points = point;
  return o;
}

// The next choice vector in expansion order (the earliest group changes
// slowest); false after the last.
bool transtok_loc_NextChoice(TranstokGroups *g, TAMR_U32 *points) {
  for (TAMR_U32 j = *points; j-- > 0;) {
    if (g->choice[j] + 1 < g->radix[j]) {
      g->choice[j]++;
      *points = j + 1;
      return true;
    }
  }
  return false;
}

void transtok_loc_FreeStrings(OOCAllocator *alloc, char **strings, TAMR_U32 count) {
  if (strings == nullptr) return;
  for (TAMR_U32 i = 0; i < count; ++i) tts_kx_OOCAllocator_Free(alloc, strings[i]);
  tts_kx_OOCAllocator_Free(alloc, strings);
}

// Every expansion of text[0..n) in order, at most 16, each with two NULs.
// Expanding follows the groups from left to right, and an alternative's own
// groups before the text after its group; only as many expansions as are
// kept are ever built, so the work stays linear in the text whatever the
// number of groups.
int transtok_loc_Expand(OOCAllocator *alloc, const char *text, size_t n, char ***out, TAMR_U32 *count) {
  *out = nullptr;
  *count = 0;
  TranstokGroups g{};
  bool looseBar = false;
  transtok_loc_CountGroups(text, n, &g.count, &looseBar);
  if (g.count == 0 && looseBar) return KX_OOC_OK;

  int code = KX_OOC_OK;
  TAMR_U32 *block = nullptr;
  if (g.count > 0) {
    if ((uint64_t)g.count * 4 > (uint64_t)SIZE_MAX / sizeof(TAMR_U32))
      return tts_kx_err_GenerateErrorLimit("Too many groups");
    block = static_cast<TAMR_U32 *>(tts_kx_OOCAllocator_Malloc(alloc, (size_t)g.count * 4 * sizeof(TAMR_U32), &code));
    if (block == nullptr) return code;
    g.alternatives = block;
    g.open = block + g.count;
    g.choice = block + 2 * (size_t)g.count;
    g.radix = block + 3 * (size_t)g.count;
    if (!transtok_loc_CheckGroups(text, n, &g)) {
      tts_kx_OOCAllocator_Free(alloc, block);
      return KX_OOC_OK;
    }
  }
  char **strings = static_cast<char **>(tts_kx_OOCAllocator_Calloc(alloc, KX_TRANSTOK_MAX_EXPANSIONS, sizeof(char *), &code));
  TAMR_U32 held = 0;
  TAMR_U32 points = 0;
  bool more = strings != nullptr;
  while (more && held < KX_TRANSTOK_MAX_EXPANSIONS) {
    // An expansion is never longer than its text.
    char *s = static_cast<char *>(tts_kx_OOCAllocator_Calloc(alloc, 1, n + 2, &code));
    if (s == nullptr) break;
    if (g.count > 0) {
      transtok_loc_Walk(text, n, &g, &points, s);
    } else if (n > 0) {
      tts_kx_cstdlib_memcpy(s, text, n);
    }
    strings[held++] = s;
    more = g.count > 0 && transtok_loc_NextChoice(&g, &points);
  }
  tts_kx_OOCAllocator_Free(alloc, block);
  if (code != KX_OOC_OK) {
    transtok_loc_FreeStrings(alloc, strings, held);
    return code;
  }
  *out = strings;
  *count = held;
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// W&Z+ symbols

bool transtok_loc_IsStress(const char *symbol, size_t length) {
  if (symbol[0] != '\'') return false;
  return length == 1 || (length == 2 && (symbol[1] == '2' || symbol[1] == 'K' || symbol[1] == 'F'));
}

bool transtok_loc_IsVowel(char c) { return c != 0 && tts_kx_cstdlib_strchr("iyuIYUeo$EO^@aA", c) != nullptr; }

// Index of the space that ends the symbol at `pos` (the text ends with one).
size_t transtok_loc_SymbolEnd(const char *text, size_t length, size_t pos) {
  while (pos < length && text[pos] != ' ') ++pos;
  return pos;
}

// Moves every stress mark whose next symbol other than a stress mark is not
// a vowel forward, with its space, to stand right before the next vowel;
// the symbols it passes move back. Stress marks that already stand before a
// vowel (alone or with other stress marks) stay, so each mark moves at most
// once.
void transtok_loc_MoveStressMarks(char *text, size_t length) {
  size_t pos = 0;
  while (pos < length) {
    const size_t end = transtok_loc_SymbolEnd(text, length, pos);
    const size_t width = end - pos;
    if (!transtok_loc_IsStress(text + pos, width)) {
      pos = end + 1;
      continue;
    }
    size_t q = end + 1;
    bool onlyStress = true;  // between the mark and q
    size_t vowel = length;
    while (q < length) {
      const size_t e = transtok_loc_SymbolEnd(text, length, q);
      if (transtok_loc_IsVowel(text[q])) {
        vowel = q;
        break;
      }
      if (!transtok_loc_IsStress(text + q, e - q)) onlyStress = false;
      q = e + 1;
    }
    if (vowel == length || onlyStress) {
      pos = end + 1;
      continue;
    }
    char mark[3] = {text[pos], width > 1 ? text[pos + 1] : ' ', ' '};
    tts_kx_cstdlib_memmove(text + pos, text + end + 1, vowel - (end + 1));
    tts_kx_cstdlib_memcpy(text + vowel - (width + 1), mark, width + 1);
    // pos now holds the symbol that followed the mark.
  }
}

bool transtok_loc_Grow(OOCAllocator *alloc, char **buffer, size_t *capacity, size_t need, int *code) {
  if (*capacity < need) {
    tts_kx_OOCAllocator_Free(alloc, *buffer);
    *buffer = nullptr;
    *capacity = 0;
    *buffer = static_cast<char *>(tts_kx_OOCAllocator_Malloc(alloc, need, code));
    if (*buffer == nullptr) return false;
    *capacity = need;
  }
  tts_kx_cstdlib_memset(*buffer, 0, *capacity);
  return true;
}

// Allocates an instance of T from objAlloc and runs `construct` on it; on
// failure the instance's destructor runs and the memory is freed again.
template <typename T, typename Construct, typename Destruct>
int transtok_loc_PNew(OOCAllocator *objAlloc, T **out, Construct construct, Destruct destruct) {
  if (out == nullptr) return tts_kx_err_GenerateErrorArg("ppObj");
  *out = nullptr;
  int code = KX_OOC_OK;
  T *obj = tts_kx_OOC_AllocInstance<T>(objAlloc, &code);
  if (obj == nullptr) return code;
  code = construct(obj);
  if (code != KX_OOC_OK) {
    destruct(obj);
    tts_kx_OOCAllocator_Free(objAlloc, obj);
    return code;
  }
  *out = obj;
  return KX_OOC_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// StringTokenizer

const OOCClass tts_kx___StringTokenizer = {sizeof(StringTokenizer), tts_kx_GetObjectClass, tts_kx_StringTokenizer_Des};

const OOCClass *tts_kx_GetStringTokenizerClass(void) { return &tts_kx___StringTokenizer; }

int tts_kx_StringTokenizer_Con(StringTokenizer *tok, OOCAllocator *alloc) {
  if (tok == nullptr) return tts_kx_err_GenerateErrorArg("pStringTokenizer");
  tts_kx_Object_Con(&tok->object);
  tok->object.cls = &tts_kx___StringTokenizer;
  tok->allocator = alloc;
  tok->result = nullptr;
  tok->resultCapacity = 0;
  tok->work = nullptr;
  tok->workCapacity = 0;
  tok->resultLength = 0;
  int code = KX_OOC_OK;
  tok->result = static_cast<char *>(tts_kx_OOCAllocator_Calloc(alloc, 1, transtok_loc_InitialBuffer, &code));
  if (tok->result == nullptr) return code;
  tok->resultCapacity = transtok_loc_InitialBuffer;
  tok->work = static_cast<char *>(tts_kx_OOCAllocator_Calloc(alloc, 1, transtok_loc_InitialBuffer, &code));
  if (tok->work == nullptr) return code;
  tok->workCapacity = transtok_loc_InitialBuffer;
  return KX_OOC_OK;
}

int tts_kx_PNEW_StringTokenizer_Con(OOCAllocator *objAlloc, OOCAllocator *alloc, StringTokenizer **out) {
  return transtok_loc_PNew(
      objAlloc, out, [&](StringTokenizer *t) { return tts_kx_StringTokenizer_Con(t, alloc); },
      [](StringTokenizer *t) { tts_kx_StringTokenizer_Des(t); });
}

int tts_kx_StringTokenizer_Des(void *obj) {
  auto *tok = static_cast<StringTokenizer *>(obj);
  tts_kx_OOCAllocator_Free(tok->allocator, tok->result);
  tts_kx_OOCAllocator_Free(tok->allocator, tok->work);
  tok->result = tok->work = nullptr;
  tok->resultCapacity = tok->workCapacity = 0;
  tok->resultLength = 0;
  return tts_kx_Object_Des(obj);
}

int tts_kx_StringTokenizer_ExpandPhoneticMultiples(StringTokenizer *, OOCAllocator *alloc, const char *text,
                                                   char ***out, TAMR_U32 *count) {
  if (out) *out = nullptr;
  if (count) *count = 0;
  if (alloc == nullptr || text == nullptr || out == nullptr || count == nullptr)
    return tts_kx_err_GenerateErrorArg(alloc == nullptr ? "pAllocator" : text == nullptr ? "pText" : "ppOut");
  return transtok_loc_Expand(alloc, text, tts_kx_cstdlib_strlen(text), out, count);
}

int tts_kx_StringTokenizer_TokenizeWZString(StringTokenizer *tok, const char *text, const char **result) {
  if (result) *result = nullptr;
  if (tok == nullptr || text == nullptr || result == nullptr)
    return tts_kx_err_GenerateErrorArg(tok == nullptr ? "pStringTokenizer" : text == nullptr ? "pText" : "ppResult");
  tok->resultLength = 0;
  const size_t n = tts_kx_cstdlib_strlen(text);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = (unsigned char)text[i];
    if (c < 0x20 || c > 0x7e) return KX_OOC_OK;
  }
  if ((uint64_t)n > ((uint64_t)SIZE_MAX - 2) / 2) return tts_kx_err_GenerateErrorLimit("Text too long");
  const size_t need = 2 * n + 2;
  int code = KX_OOC_OK;
  if (!transtok_loc_Grow(tok->allocator, &tok->result, &tok->resultCapacity, need, &code) ||
      !transtok_loc_Grow(tok->allocator, &tok->work, &tok->workCapacity, need, &code))
    return code;

  size_t bare = 0;
  for (size_t i = 0; i < n; ++i)
    if (text[i] != ' ') tok->work[bare++] = text[i];
  // Each symbol takes its bytes and one space: at most 2 * bare bytes.
  size_t o = 0, symbols = 0;
  Str2WzpsState state{};
  for (char *s = tts_kx_str2wzps(tok->work, &state); s != nullptr; s = tts_kx_str2wzps(nullptr, &state)) {
    const size_t len = tts_kx_cstdlib_strlen(s);
    tts_kx_cstdlib_memcpy(tok->result + o, s, len);
    o += len;
    tok->result[o++] = ' ';
    symbols += len;
  }
  if (symbols != bare) {
    tts_kx_cstdlib_memset(tok->result, 0, tok->resultCapacity);
    return KX_OOC_OK;
  }
  tok->result[o] = 0;
  transtok_loc_MoveStressMarks(tok->result, o);
  tok->resultLength = o;
  *result = tok->result;
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// TranscriptionTokenizer

const OOCClass tts_kx___TranscriptionTokenizer = {sizeof(TranscriptionTokenizer), tts_kx_GetObjectClass,
                                                  tts_kx_TranscriptionTokenizer_Des};

const OOCClass *tts_kx_GetTranscriptionTokenizerClass(void) { return &tts_kx___TranscriptionTokenizer; }

int tts_kx_TranscriptionTokenizer_Con(TranscriptionTokenizer *tok, OOCAllocator *alloc) {
  if (tok == nullptr) return tts_kx_err_GenerateErrorArg("pTranscriptionTokenizer");
  tts_kx_Object_Con(&tok->object);
  tok->object.cls = &tts_kx___TranscriptionTokenizer;
  tok->allocator = alloc;
  tok->stringTokenizer = nullptr;
  return tts_kx_PNEW_StringTokenizer_Con(alloc, alloc, &tok->stringTokenizer);
}

int tts_kx_PNEW_TranscriptionTokenizer_Con(OOCAllocator *objAlloc, OOCAllocator *alloc,
                                           TranscriptionTokenizer **out) {
  return transtok_loc_PNew(
      objAlloc, out, [&](TranscriptionTokenizer *t) { return tts_kx_TranscriptionTokenizer_Con(t, alloc); },
      [](TranscriptionTokenizer *t) { tts_kx_TranscriptionTokenizer_Des(t); });
}

int tts_kx_TranscriptionTokenizer_Des(void *obj) {
  auto *tok = static_cast<TranscriptionTokenizer *>(obj);
  int code = tts_kx_OOC_PlacementDeleteObject(tok->allocator, tok->stringTokenizer);
  if (code != KX_OOC_OK) return code;
  tok->stringTokenizer = nullptr;
  return tts_kx_Object_Des(obj);
}

namespace {

static_assert(alignof(TranscriptionItem) <= alignof(uint64_t), "items follow a u64 count");

TranscriptionItem *transtok_loc_Items(uint64_t *block) { return reinterpret_cast<TranscriptionItem *>(block + 1); }

uint64_t *transtok_loc_Block(TranscriptionItem *items) { return reinterpret_cast<uint64_t *>(items) - 1; }

bool transtok_loc_ListBytes(uint64_t items, size_t *bytes) {
  if (items > ((uint64_t)SIZE_MAX - sizeof(uint64_t)) / sizeof(TranscriptionItem)) return false;
  *bytes = sizeof(uint64_t) + (size_t)items * sizeof(TranscriptionItem);
  return true;
}

void transtok_loc_FreeList(OOCAllocator *alloc, uint64_t *block, uint64_t written) {
  if (block == nullptr) return;
  TranscriptionItem *items = transtok_loc_Items(block);
  for (uint64_t i = 0; i < written; ++i) tts_kx_OOCAllocator_Free(alloc, items[i].data);
  tts_kx_OOCAllocator_Free(alloc, block);
}

// Bytes of a phonetic item's text before its NUL, never beyond its length.
size_t transtok_loc_TextLength(const TranscriptionItem *item) {
  if (item->data == nullptr || item->length == 0) return 0;
  const size_t max = item->length > SIZE_MAX ? SIZE_MAX : (size_t)item->length;
  const void *nul = tts_kx_cstdlib_memchr(item->data, 0, max);
  return nul ? (size_t)(static_cast<const char *>(nul) - item->data) : max;
}

// A copy of `n` bytes with `extra` zero bytes after them.
char *transtok_loc_Copy(OOCAllocator *alloc, const char *data, size_t n, size_t extra, int *code) {
  if ((uint64_t)n + extra > SIZE_MAX) {
    *code = tts_kx_err_GenerateErrorLimit("Transcription too long");
    return nullptr;
  }
  auto *p = static_cast<char *>(tts_kx_OOCAllocator_Calloc(alloc, 1, n + extra, code));
  if (p != nullptr && n > 0) tts_kx_cstdlib_memcpy(p, data, n);
  return p;
}

}  // namespace

int tts_kx_TranscriptionTokenizer_FetchTranscriptions(TranscriptionTokenizer *tok, const TranscriptionItem *items,
                                                      uint64_t count, TranscriptionItem **list,
                                                      uint64_t *listCount) {
  if (list) *list = nullptr;
  if (listCount) *listCount = 0;
  if (tok == nullptr || list == nullptr || listCount == nullptr)
    return tts_kx_err_GenerateErrorArg(tok == nullptr ? "pTranscriptionTokenizer" : "ppList");
  if (count == 0) return KX_OOC_OK;
  if (items == nullptr) return tts_kx_err_GenerateErrorArg("pItems");
  OOCAllocator *alloc = tok->allocator;

  size_t bytes = 0;
  if (!transtok_loc_ListBytes(count, &bytes)) return tts_kx_err_GenerateErrorLimit("Too many transcriptions");
  int code = KX_OOC_OK;
  auto *block = static_cast<uint64_t *>(tts_kx_OOCAllocator_Malloc(alloc, bytes, &code));
  if (block == nullptr) return code;
  uint64_t capacity = count, written = 0;

  for (uint64_t i = 0; i < count && code == KX_OOC_OK; ++i) {
    const TranscriptionItem &in = items[i];
    if (in.type != KX_TRANSITEM_PHONETIC) {
      char *copy = nullptr;
      if (in.length > 0) {
        if (in.data == nullptr) {
          code = tts_kx_err_GenerateErrorArg("pItems");
          break;
        }
        if (in.length > SIZE_MAX) {
          code = tts_kx_err_GenerateErrorLimit("Transcription too long");
          break;
        }
        copy = transtok_loc_Copy(alloc, in.data, (size_t)in.length, 0, &code);
        if (copy == nullptr) break;
      }
      transtok_loc_Items(block)[written++] = {in.type, copy, in.length};
      continue;
    }
    const size_t n = transtok_loc_TextLength(&in);
    char **expansions = nullptr;
    TAMR_U32 k = 0;
    code = transtok_loc_Expand(alloc, in.data ? in.data : "", n, &expansions, &k);
    if (code != KX_OOC_OK) break;
    if (k == 0) {
      char *copy = transtok_loc_Copy(alloc, in.data, n, 1, &code);
      if (copy == nullptr) break;
      transtok_loc_Items(block)[written++] = {KX_TRANSITEM_PHONETIC, copy, (uint64_t)n + 1};
      continue;
    }
    if (k > 1) {
      if (!transtok_loc_ListBytes(capacity + k - 1, &bytes)) {
        code = tts_kx_err_GenerateErrorLimit("Too many transcriptions");
      } else {
        void *grown = tts_kx_OOCAllocator_Realloc(alloc, block, bytes, &code);
        if (grown != nullptr) {
          block = static_cast<uint64_t *>(grown);
          capacity += k - 1;
        }
      }
      if (code != KX_OOC_OK) {
        transtok_loc_FreeStrings(alloc, expansions, k);
        break;
      }
    }
    // The expansion strings pass to the list.
    for (TAMR_U32 j = 0; j < k; ++j)
      transtok_loc_Items(block)[written++] = {KX_TRANSITEM_PHONETIC, expansions[j],
                                              (uint64_t)tts_kx_cstdlib_strlen(expansions[j]) + 1};
    tts_kx_OOCAllocator_Free(alloc, expansions);
  }
  if (code != KX_OOC_OK) {
    transtok_loc_FreeList(alloc, block, written);
    return code;
  }
  block[0] = written;
  *list = transtok_loc_Items(block);
  *listCount = written;
  return KX_OOC_OK;
}

int tts_kx_TranscriptionTokenizer_ReturnTranscriptions(TranscriptionTokenizer *tok, TranscriptionItem *list) {
  if (list == nullptr) return KX_OOC_OK;
  if (tok == nullptr) return tts_kx_err_GenerateErrorArg("pTranscriptionTokenizer");
  uint64_t *block = transtok_loc_Block(list);
  transtok_loc_FreeList(tok->allocator, block, block[0]);
  return KX_OOC_OK;
}
