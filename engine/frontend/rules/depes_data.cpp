// Grammar files of the rewrite grammars: the header check, the directory
// walk, the reading of section "fe_depes" into a DepesGrammar with every
// table checked against the section and against each other, the feature-set
// hash buckets and the module table.
//
// File (integers little-endian, offsets from the start of the file)
//   offset size
//   0      4    u32 0xFEFF, compared as a whole word
//   4      8    "DORIVANT" (any letter case)
//   12     5    "depes" (any letter case)
//   17     3    not interpreted
//   20     4    u32 total size; the payload is total size - 72
//   24     48   not interpreted
//   72     ..   directory: { name NUL, zero bytes to a multiple of 4 counted
//               from byte 72, u32 section offset, u32 section length }*,
//               no count: the walk ends at the name or the payload end
//
// Section "fe_depes" (U32 fields at the next multiple of 4 from the section
// start, u16 tables at the next multiple of 2, u32 tables at the next
// multiple of 4, byte tables where the previous item ended)
//   #  item                  width
//   1  module table size     U32
//   2  module table          bytes: { name NUL, zeros to a multiple of 4
//                            from the table start, u32 n, n gram numbers }*
//   3  layer count           U32 (1 ... 255)
//   4  gram count            U32
//   5  set count A           U32
//   6  set count B           U32 (even: sets come in pairs)
//   7  reserved              U32
//   8  variable count        U32 (at most 0x7FFF)
//   9  rule count            U32 (at most 16383)
//   10 code size             U32
//   11 gram kinds            gram count bytes (0 ... 6)
//   12 gram strings          gram count NUL-terminated strings
//   13 gram first rules      gram count u16 (1-based; 0 = no rules)
//   14 gram last rules       gram count u16
//   15 sets A                set count A x 256 bytes (NUL-terminated UTF-8)
//   16 sets B                set count B x 256 bytes
//   17 pair map B            set count B x 256 bytes
//   18 variable declarations 2 x variable count bytes (kind, 0-based set)
//   19 rule code offsets     rule count u32 (type byte just before)
//   20-24 rule byte tables   rule count bytes each: left and right context
//                            sizes, padded lengths, skip counts, block sizes
//   25 required bytes        2 x rule count bytes (first bytes, then second)
//   26 rule code             code size bytes
#include "frontend/rules/depes_grammar.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace {

constexpr TAMR_U32 kHeaderSize = 72;

// Letter-case-free comparison of n bytes with a lower-case tag.
bool hlp_TagEquals(const uint8_t *p, const char *tag, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (tts_kx_cstdlib_tolower(p[i]) != (unsigned char)tag[i]) return false;
  return true;
}

TAMR_U32 hlp_U32At(const uint8_t *p) { return depes_loc_U32(p, 0); }

void hlp_BadData(KxLog *log, const char *what) {
  tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 1, 0, "Grammar data refused: %s", what);
}

// Sequential reader of the section with the alignment rules and traces.
struct Reader {
  const uint8_t *base;
  TAMR_U32 size;
  TAMR_U32 off;
  KxLog *log;

  void Align(TAMR_U32 n) {
    tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 5, 0, "Offset before alignment is %u", off);
    uint64_t a = ((uint64_t)off + n - 1) / n * n;
    off = a > size ? size + 1 : (TAMR_U32)a;  // past the end: the next read fails
    tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 5, 0, "Offset after alignment to %u bytes is %u", n, off);
  }
  bool Fits(uint64_t n) const { return off <= size && (uint64_t)off + n <= size; }
  TAMR_ERROR U32(TAMR_U32 *v) {
    Align(4);
    tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 5, 0, "Reading U32 at offset %u", off);
    if (!Fits(4)) return KX_DEPES_ERR_TOO_SHORT;
    *v = hlp_U32At(base + off);
    off += 4;
    return 0;
  }
  TAMR_ERROR Bytes(uint64_t n, const uint8_t **p) {
    tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 5, 0, "Reading U8 buffer of size %u at offset %u", (TAMR_U32)n,
                       off);
    if (!Fits(n)) return KX_DEPES_ERR_TOO_SHORT;
    *p = base + off;
    off += (TAMR_U32)n;
    return 0;
  }
  TAMR_ERROR U16s(uint64_t n, const uint8_t **p) {
    Align(2);
    tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 5, 0, "Reading U16 buffer of size %u at offset %u", (TAMR_U32)n,
                       off);
    if (!Fits(2 * n)) return KX_DEPES_ERR_TOO_SHORT;
    *p = base + off;
    off += (TAMR_U32)(2 * n);
    return 0;
  }
  TAMR_ERROR U32s(uint64_t n, const uint8_t **p) {
    Align(4);
    tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 5, 0, "Reading U32 buffer of size %u at offset %u", (TAMR_U32)n,
                       off);
    if (!Fits(4 * n)) return KX_DEPES_ERR_TOO_SHORT;
    *p = base + off;
    off += (TAMR_U32)(4 * n);
    return 0;
  }
};

// One module table entry at *pos; false at the end of the table. A
// malformed entry sets *bad.
bool hlp_NextModule(const uint8_t *table, TAMR_U32 size, TAMR_U32 *pos, const char **name, const uint8_t **grams,
                    TAMR_U32 *count, bool *bad) {
  *bad = false;
  TAMR_U32 p = *pos;
  if (p >= size) return false;
  const uint8_t *nul = (const uint8_t *)tts_kx_cstdlib_memchr(table + p, 0, size - p);
  if (nul == nullptr) {
    *bad = true;
    return false;
  }
  *name = (const char *)(table + p);
  uint64_t q = (uint64_t)(nul - table) + 1;
  q = (q + 3) / 4 * 4;
  if (q + 4 > size) {
    *bad = true;
    return false;
  }
  TAMR_U32 n = hlp_U32At(table + q);
  q += 4;
  if (q + n > size) {
    *bad = true;
    return false;
  }
  *grams = table + q;
  *count = n;
  *pos = (TAMR_U32)(q + n);
  return true;
}

// Length of the character at p with `avail` bytes present; 0 when it is
// cut or cannot start a character.
TAMR_U32 hlp_CharLen(const uint8_t *p, TAMR_U32 avail) {
  if (avail == 0) return 0;
  TAMR_U32 n = UTF8_BYTES[p[0]];
  if (n > 4 || n > avail) return 0;
  return n;
}

TAMR_ERROR hlp_HashAt(const uint8_t *p, TAMR_U32 avail, TAMR_U32 *len, uint8_t *bucket) {
  *len = 0;
  TAMR_U32 n = hlp_CharLen(p, avail);
  if (n == 0) return avail == 0 || UTF8_BYTES[p[0]] <= 4 ? KX_UTF8_ERR_BUFFER_TOO_SMALL : KX_UTF8_ERR_INVALID_CHAR;
  TAMR_U32 used = 0, written = 0, code = 0;
  TAMR_ERROR e = tts_kx_utf8_Utf8ToUtf32((const char *)p, n, &used, &code, 1, &written, nullptr);
  if (e != 0) return e;
  if (written != 1) return KX_UTF8_ERR_INVALID_CHAR;
  *len = n;
  *bucket = (uint8_t)(code & 63);
  return 0;
}

TAMR_U32 hlp_SetLen(const uint8_t *set) {
  const void *nul = tts_kx_cstdlib_memchr(set, 0, 256);
  return nul ? (TAMR_U32)((const uint8_t *)nul - set) : 256;
}

// Builds the 64 bucket strings of every set of one class.
TAMR_ERROR hlp_SetupNewFeat(DepesGrammar *g, const uint8_t *sets, TAMR_U32 count, char **block,
                            const char ***buckets) {
  if (count == 0) return 0;
  uint64_t total = 0;
  for (TAMR_U32 s = 0; s < count; ++s) total += hlp_SetLen(sets + 256 * (size_t)s) + 65;
  *block = (char *)tts_kx_heap_Alloc(g->heap, (size_t)total);
  *buckets = (const char **)tts_kx_heap_Calloc(g->heap, (size_t)count * 64, sizeof(char *));
  if (*block == nullptr || *buckets == nullptr) return KX_DEPES_ERR_NO_MEMORY;
  char *cursor = *block;
  for (TAMR_U32 s = 0; s < count; ++s) {
    // Utf8StringToSet: bucket lengths, layout, then the characters.
    const uint8_t *text = sets + 256 * (size_t)s;
    TAMR_U32 len = hlp_SetLen(text);
    TAMR_U32 sizes[64] = {};
    for (TAMR_U32 i = 0; i < len;) {
      TAMR_U32 n = 0;
      uint8_t b = 0;
      TAMR_ERROR e = hlp_HashAt(text + i, len - i, &n, &b);
      if (e != 0) return e;
      sizes[b] += n;
      i += n;
    }
    char *fill[64];
    for (int b = 0; b < 64; ++b) {
      (*buckets)[(size_t)s * 64 + b] = cursor;
      fill[b] = cursor;
      cursor += sizes[b] + 1;
    }
    for (TAMR_U32 i = 0; i < len;) {
      TAMR_U32 n = 0;
      uint8_t b = 0;
      hlp_HashAt(text + i, len - i, &n, &b);
      tts_kx_cstdlib_memcpy(fill[b], text + i, n);
      fill[b] += n;
      i += n;
    }
    for (int b = 0; b < 64; ++b) *fill[b] = 0;
  }
  return 0;
}

// Every character of a class B set must map onto a character of its
// partner.
bool hlp_PairMapOk(const DepesGrammar *g) {
  for (TAMR_U32 s = 0; s < g->setCountB; ++s) {
    const uint8_t *text = g->setsB + 256 * (size_t)s;
    const uint8_t *partner = g->setsB + 256 * (size_t)(s ^ 1);
    TAMR_U32 len = hlp_SetLen(text), plen = hlp_SetLen(partner);
    for (TAMR_U32 i = 0; i < len;) {
      TAMR_U32 n = hlp_CharLen(text + i, len - i);
      if (n == 0) break;  // malformed set text: the hash buckets report it
      TAMR_U32 m = g->pairMapB[256 * (size_t)s + i];
      if (m >= plen || hlp_CharLen(partner + m, plen - m) == 0 || (partner[m] & 0xC0) == 0x80) return false;
      i += n;
    }
  }
  return true;
}

// Checks of the tables against each other; the byte code is checked as
// it runs.
const char *hlp_CheckTables(const DepesGrammar *g) {
  TAMR_U32 pos = 0;
  const char *name = nullptr;
  const uint8_t *grams = nullptr;
  TAMR_U32 n = 0;
  bool bad = false;
  while (hlp_NextModule(g->moduleTable, g->moduleTableSize, &pos, &name, &grams, &n, &bad)) {
    if (n > KX_DEPES_MAX_MODULE_GRAMS) return "module with more than 100 grams";
    for (TAMR_U32 i = 0; i < n; ++i)
      if (grams[i] == 0 || grams[i] > g->gramCount) return "module gram number out of range";
  }
  if (bad) return "module table entry past the table";
  for (TAMR_U32 k = 0; k < g->gramCount; ++k) {
    uint8_t kind = g->gramKinds[k];
    if (kind > 6) return "gram kind above 6";
    if (g->layerCount < KX_DEPES_EXT_LAYERS[kind]) return "procedure needs more layers";
    TAMR_U16 first = depes_loc_U16(g->gramFirst, k), last = depes_loc_U16(g->gramLast, k);
    if (first != 0 && (first > last || last > (TAMR_U32)g->ruleCount)) return "gram rule range out of range";
  }
  for (TAMR_S32 v = 0; v < g->varCount; ++v) {
    uint8_t kind = g->varDecl[2 * v], set = g->varDecl[2 * v + 1];
    if ((kind == 4 && set >= g->setCountA) || (kind == 5 && set >= g->setCountB)) return "variable set out of range";
  }
  for (TAMR_S32 r = 0; r < g->ruleCount; ++r) {
    TAMR_U32 off = depes_loc_U32(g->ruleOffsets, (TAMR_U32)r);
    if (off == 0 || off > g->codeSize) return "rule code offset out of range";
    uint8_t type = g->code[off - 1];
    if (type == 99 || type == 199) {
      if ((uint64_t)off + 2 > g->codeSize) return "layer rule past the code";
      uint8_t ml = g->code[off], ol = g->code[off + 1];
      if (ml == 0 || ol == 0 || ml > g->layerCount || ol > g->layerCount) return "layer rule out of range";
    }
  }
  if (!hlp_PairMapOk(g)) return "pair map out of range";
  return nullptr;
}

TAMR_ERROR hlp_ReadSection(DepesGrammar *g, KxLog *log) {
  Reader rd{g->section, g->sectionSize, 0, log};
  TAMR_ERROR e = rd.U32(&g->moduleTableSize);
  if (e == 0) e = rd.Bytes(g->moduleTableSize, &g->moduleTable);
  TAMR_U32 layers = 0, vars = 0, rules = 0;
  if (e == 0) e = rd.U32(&layers);
  if (e == 0) e = rd.U32(&g->gramCount);
  if (e == 0) e = rd.U32(&g->setCountA);
  if (e == 0) e = rd.U32(&g->setCountB);
  if (e == 0) e = rd.U32(&g->reserved);
  if (e == 0) e = rd.U32(&vars);
  if (e == 0) e = rd.U32(&rules);
  if (e == 0) e = rd.U32(&g->codeSize);
  if (e != 0) return e;
  if (layers == 0 || layers > KX_DEPES_MAX_LAYERS) {
    hlp_BadData(log, "layer count");
    return KX_DEPES_ERR_BAD_DATA;
  }
  if (vars > KX_DEPES_MAX_VARIABLES || rules > KX_DEPES_MAX_RULES || (g->setCountB & 1) != 0) {
    hlp_BadData(log, "variable, rule or pair set count");
    return KX_DEPES_ERR_BAD_DATA;
  }
  g->layerCount = (TAMR_S16)layers;
  g->varCount = (TAMR_S16)vars;
  g->ruleCount = (TAMR_S16)rules;

  e = rd.Bytes(g->gramCount, &g->gramKinds);
  if (e != 0) return e;
  // Gram strings: one NUL-terminated string each.
  tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 5, 0, "Reading U8 buffer of size %u at offset %u", g->gramCount,
                     rd.off);
  if (g->gramCount > 0) {
    if (g->gramCount > g->sectionSize) return KX_DEPES_ERR_TOO_SHORT;
    g->gramStrings = (const char **)tts_kx_heap_Calloc(g->heap, g->gramCount, sizeof(char *));
    if (g->gramStrings == nullptr) return KX_DEPES_ERR_NO_MEMORY;
  }
  for (TAMR_U32 k = 0; k < g->gramCount; ++k) {
    if (rd.off >= rd.size) return KX_DEPES_ERR_TOO_SHORT;
    const void *nul = tts_kx_cstdlib_memchr(rd.base + rd.off, 0, rd.size - rd.off);
    if (nul == nullptr) return KX_DEPES_ERR_TOO_SHORT;
    g->gramStrings[k] = (const char *)(rd.base + rd.off);
    rd.off = (TAMR_U32)((const uint8_t *)nul - rd.base) + 1;
  }
  e = rd.U16s(g->gramCount, &g->gramFirst);
  if (e == 0) e = rd.U16s(g->gramCount, &g->gramLast);
  if (e == 0) e = rd.Bytes((uint64_t)g->setCountA * 256, &g->setsA);
  if (e == 0) e = rd.Bytes((uint64_t)g->setCountB * 256, &g->setsB);
  if (e == 0) e = rd.Bytes((uint64_t)g->setCountB * 256, &g->pairMapB);
  if (e == 0) e = rd.Bytes(2 * (uint64_t)vars, &g->varDecl);
  if (e == 0) e = rd.U32s(rules, &g->ruleOffsets);
  if (e == 0) e = rd.Bytes(rules, &g->leftSizes);
  if (e == 0) e = rd.Bytes(rules, &g->rightSizes);
  if (e == 0) e = rd.Bytes(rules, &g->paddedLengths);
  if (e == 0) e = rd.Bytes(rules, &g->skipCounts);
  if (e == 0) e = rd.Bytes(rules, &g->blockSizes);
  if (e == 0) e = rd.Bytes(rules, &g->required1);
  if (e == 0) e = rd.Bytes(rules, &g->required2);
  if (e == 0) e = rd.Bytes(g->codeSize, &g->code);
  if (e != 0) return e;
  const char *why = hlp_CheckTables(g);
  if (why != nullptr) {
    hlp_BadData(log, why);
    return KX_DEPES_ERR_BAD_DATA;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_hlp_Utf8HashCode(const char *utf8, uint8_t *bucket) {
  if (utf8 == nullptr || bucket == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  TAMR_U32 avail = 0;
  while (avail < 4 && utf8[avail] != 0) ++avail;
  TAMR_U32 len = 0;
  return hlp_HashAt((const uint8_t *)utf8, avail, &len, bucket);
}

bool depes_loc_FindModule(const DepesGrammar *g, const char *name, const uint8_t **grams, TAMR_U32 *count) {
  if (g == nullptr || name == nullptr || g->moduleTable == nullptr) return false;
  TAMR_U32 pos = 0;
  const char *entry = nullptr;
  bool bad = false;
  while (hlp_NextModule(g->moduleTable, g->moduleTableSize, &pos, &entry, grams, count, &bad))
    if (tts_kx_WZ_stricmp(entry, name) == 0) return true;
  return false;
}

TAMR_ERROR hlp_OpenData(KxBroker *broker, KxLog *log, const char *name, KxBrkData **data, TAMR_U32 *payloadSize) {
  *data = nullptr;
  *payloadSize = 0;
  KxBrkData *d = nullptr;
  TAMR_ERROR open = tts_kx_brk_DataOpenEx(broker, name, 1, &d);
  // Missing data is not an error, but running out of memory is not missing data.
  if (open != 0 && tts_kx_err_Cause(open) == KX_ERR_NO_MEMORY) return open;
  if (open != 0 || d == nullptr) return 0;
  const void *map = nullptr;
  TAMR_ERROR e = tts_kx_brk_DataMap(broker, d, 0, kHeaderSize, &map);
  if (e != 0) {
    tts_kx_brk_DataClose(broker, d);
    return e;
  }
  const uint8_t *h = (const uint8_t *)map;
  bool good = ((uintptr_t)h & 3) == 0 && hlp_U32At(h) == 0xFEFF && hlp_TagEquals(h + 4, "dorivant", 8) &&
              hlp_TagEquals(h + 12, "depes", 5);
  TAMR_U32 total = hlp_U32At(h + 20);
  tts_kx_brk_DataUnmap(broker, d, map);
  *data = d;
  if (!good) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoFeDepes, KX_DEPES_MSG_BAD_HEADER, nullptr);
    return KX_DEPES_ERR_BAD_DATA;
  }
  *payloadSize = total >= kHeaderSize ? total - kHeaderSize : 0;
  return 0;
}

TAMR_ERROR hlp_InitData(RsrcRecord *rsrc, const char *sectionName, KxBrkData *data, TAMR_U32 payloadSize,
                        DepesGrammar *g) {
  if (rsrc == nullptr || g == nullptr || data == nullptr || sectionName == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  g->rsrc = rsrc;
  g->heap = rsrc->pHeap;
  KxBroker *broker = rsrc->pBroker;
  KxLog *log = rsrc->pLog;
  if (payloadSize == 0) return KX_DEPES_ERR_NOT_FOUND;

  // Directory walk.
  const void *map = nullptr;
  TAMR_ERROR e = tts_kx_brk_DataMap(broker, data, kHeaderSize, payloadSize, &map);
  if (e != 0) return e;
  const uint8_t *dir = (const uint8_t *)map;
  bool found = false;
  TAMR_U32 offset = 0, length = 0;
  for (uint64_t pos = 0; pos < payloadSize;) {
    const uint8_t *nul = (const uint8_t *)tts_kx_cstdlib_memchr(dir + pos, 0, (size_t)(payloadSize - pos));
    if (nul == nullptr) break;
    const char *name = (const char *)(dir + pos);
    pos = ((uint64_t)(nul - dir) + 1 + 3) / 4 * 4;
    if (pos + 8 > payloadSize) break;
    offset = hlp_U32At(dir + pos);
    length = hlp_U32At(dir + pos + 4);
    pos += 8;
    if (tts_kx_WZ_stricmp(name, sectionName) == 0) {
      found = true;
      break;
    }
  }
  tts_kx_brk_DataUnmap(broker, data, map);
  if (!found) return KX_DEPES_ERR_NOT_FOUND;
  if (length == 0) return KX_DEPES_ERR_TOO_SHORT;

  e = tts_kx_brk_DataMap(broker, data, offset, length, &map);
  if (e != 0) return e;
  g->sectionMap = map;
  g->section = (const uint8_t *)map;
  g->sectionSize = length;
  e = hlp_ReadSection(g, log);
  if (e == KX_DEPES_ERR_NO_MEMORY) tts_kx_log_OutPublic(log, &tts_kx_modInfoFeDepes, KX_DEPES_MSG_NO_MEMORY, nullptr);
  if (e != 0) return e;

  KxHeap *heap = g->heap;
  const size_t layers = (size_t)g->layerCount;
  g->utf8Layers = tts_kx_heap_New<char *>(heap, layers);
  g->utf32Layers = tts_kx_heap_New<TAMR_U32 *>(heap, layers);
  g->park = tts_kx_heap_New<TAMR_U16>(heap, layers + 1);
  g->pieceEnds = tts_kx_heap_New<TAMR_S32>(heap, layers);
  g->varValues = tts_kx_heap_New<char>(heap, ((size_t)g->varCount + 1) * 5);
  g->scans = tts_kx_heap_New<DepesScan>(heap, KX_DEPES_MAX_DEPTH);
  if (g->utf8Layers == nullptr || g->utf32Layers == nullptr || g->park == nullptr || g->pieceEnds == nullptr ||
      g->varValues == nullptr || g->scans == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoFeDepes, KX_DEPES_MSG_NO_MEMORY, nullptr);
    return KX_DEPES_ERR_NO_MEMORY;
  }
  g->logLevel = (TAMR_S16)tts_kx_log_GetLogLevel(log);
  e = hlp_SetupNewFeat(g, g->setsA, g->setCountA, &g->bucketBlockA, &g->bucketsA);
  if (e == 0) e = hlp_SetupNewFeat(g, g->setsB, g->setCountB, &g->bucketBlockB, &g->bucketsB);
  if (e == KX_DEPES_ERR_NO_MEMORY) tts_kx_log_OutPublic(log, &tts_kx_modInfoFeDepes, KX_DEPES_MSG_NO_MEMORY, nullptr);
  return e;
}

void hlp_ExitData(RsrcRecord *rsrc, KxBrkData *data, DepesGrammar *g) {
  if (g == nullptr) return;
  if (rsrc == nullptr) rsrc = g->rsrc;
  if (g->sectionMap != nullptr && rsrc != nullptr && data != nullptr)
    tts_kx_brk_DataUnmap(rsrc->pBroker, data, g->sectionMap);
  g->sectionMap = nullptr;
  g->section = nullptr;
  g->sectionSize = 0;
  g->moduleTable = nullptr;
  g->moduleTableSize = 0;
  KxHeap *heap = g->heap ? g->heap : (rsrc ? rsrc->pHeap : nullptr);
  tts_kx_heap_Free(heap, g->utf8Layers);
  tts_kx_heap_Free(heap, g->utf32Layers);
  tts_kx_heap_Free(heap, g->park);
  tts_kx_heap_Free(heap, g->pieceEnds);
  tts_kx_heap_Free(heap, g->varValues);
  tts_kx_heap_Free(heap, g->gramStrings);
  tts_kx_heap_Free(heap, g->bucketBlockA);
  tts_kx_heap_Free(heap, g->bucketsA);
  tts_kx_heap_Free(heap, g->bucketBlockB);
  tts_kx_heap_Free(heap, g->bucketsB);
  tts_kx_heap_Free(heap, g->scans);
  g->utf8Layers = nullptr;
  g->utf32Layers = nullptr;
  g->markers = nullptr;
  g->park = nullptr;
  g->pieceEnds = nullptr;
  g->varValues = nullptr;
  g->gramStrings = nullptr;
  g->bucketBlockA = g->bucketBlockB = nullptr;
  g->bucketsA = g->bucketsB = nullptr;
  g->scans = nullptr;
  g->layerCount = 0;
  g->gramCount = g->setCountA = g->setCountB = 0;
  g->varCount = g->ruleCount = 0;
  g->codeSize = 0;
}
