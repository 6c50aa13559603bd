// The symbol table of the morpho-syntax knowledge: loading, lookups,
// special ids, properties and the W&Z+ phone reader.
#include "frontend/morphosyntax/kbsymtab.h"

#include "frontend/morphosyntax/mosyntbase.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

namespace {

// Reads symbol names, ids and properties out of five lexica, and uses them to parse accent
// patterns and to split phone strings. Lookups by name, id or property key go through one walk
// that copies the values into result slots shared by the whole table, so a value must be used or
// copied before the next lookup, including those made while building a key or parsing. Loading
// opens the lexica, allocates the buffers, then fills the caches and special ids through the same
// walk. The property iterators keep an index instead of a lexicon cursor and look the key up again
// at each step.
struct SpecialName {
  TAMR_S32 table;
  const char *name;
};
// In KX_SPECIAL_ order.
constexpr SpecialName kSpecials[KX_SPECIAL_COUNT] = {
    {KX_SYMTAB_GRAPH, "#"},       {KX_SYMTAB_PHON, "{*}"},     {KX_SYMTAB_PHON, "&"},
    {KX_SYMTAB_PHON, "#"},        {KX_SYMTAB_PHON, "{#ACC0}"}, {KX_SYMTAB_PHON, "{#ACC1}"},
    {KX_SYMTAB_PHON, "{#ACC2}"},  {KX_SYMTAB_PHON, "{#ACC3}"}, {KX_SYMTAB_PHON, "{#ACC4}"},
    {KX_SYMTAB_PHON, "."},        {KX_SYMTAB_PHON, "'"},       {KX_SYMTAB_PHON, "'2"},
    {KX_SYMTAB_PHON, "_"},        {KX_SYMTAB_PHON, "_"},       {KX_SYMTAB_PHON, "*"},
    {KX_SYMTAB_PHON, "{#PB-S}"},  {KX_SYMTAB_PHON, "+"},       {KX_SYMTAB_PHON, "{#PB-W}"},
    {KX_SYMTAB_PHON, "{#BEG}"},   {KX_SYMTAB_PHON, "{#END}"},  {KX_SYMTAB_PHON, "."},
    {KX_SYMTAB_PHON, "{#WB}"},    {KX_SYMTAB_PHON, "\""},      {KX_SYMTAB_CONS, "*"},
    {KX_SYMTAB_CONS, "**"},       {KX_SYMTAB_CONS, "%"},       {KX_SYMTAB_CONS, "%%"},
};

constexpr const char *kPropNames[KX_PROP_COUNT] = {
    "BEGADDPHON", "ENDADDPHON",       "MAXACC",           "ACCPAT",             "NOACCSHIFT",
    "LEFTBOUND2FATHER", "QUESTTYPE", "USELEFTPHRASEACC", "AVOIDPOSTCYCPHRDEL", "USECORRACCENTUATION",
};

size_t symtab_loc_Len(const char *s) { return s != nullptr ? tts_kx_cstdlib_strlen(s) : 0; }

// Cuts the text to length - 1 characters and ends it with a zero; a null text gives an empty
// string.
void symtab_loc_Copy(const char *text, char *buffer, TAMR_S32 length) {
  if (buffer == nullptr || length <= 0) return;
  TAMR_S32 k = 0;
  for (; text != nullptr && k < length - 1 && text[k] != 0; ++k) buffer[k] = text[k];
  buffer[k] = 0;
}

// Walks `key` through one table and copies the values under it (at most
// 100 characters each) into the result slots; returns how many, at most
// `limit`. An absent table has no keys.
TAMR_S32 symtab_loc_Lookup(KbSymTab *t, TAMR_S32 table, const char *key, TAMR_S32 limit) {
  if (t == nullptr || key == nullptr || t->tables[table] == nullptr) return 0;
  KbLexCursor cursor;
  tts_kx_kblexXX_StartLookup(t->tables[table], &cursor);
  uint8_t found = 1;
  // The walk stops at the first character that continues no key, so the cursor is used for entries
  // only after the whole key has matched.
  for (const char *p = key; *p != 0 && found; ++p) tts_kx_kblexXX_LookupChar((uint8_t)*p, &cursor, &found);
  if (!found) return 0;
  if (t->slots == nullptr) return 0;
  KbLexEntryHandle entry;
  tts_kx_kblexXX_GetFirstEntry(&cursor, &found, &entry);
  TAMR_S32 n = 0;
  // The slot count bounds the loop as well as `limit`, because callers may pass a limit above it,
  // such as a value index plus one.
  while (found && n < limit && n < KX_KBSYMTAB_SLOTS) {
    tts_kx_kblexXX_GetEntryPhon(&entry, t->slots[n], KX_KBSYMTAB_NAME + 1);
    ++n;
    tts_kx_kblexXX_GetNextEntry(&found, &entry);
  }
  // Reached only when an entry search was begun; the early returns above leave before that.
  tts_kx_kblexXX_FinishEntrySearch();
  return n;
}

// Returns `fallback` when the text does not convert, which lets callers choose 0 for ids and -1
// for property values.
TAMR_S32 symtab_loc_Int(const char *text, TAMR_S32 fallback) {
  TAMR_S32 v = 0;
  uint8_t ok = 0;
  tts_kx_mosyntpal_StringToInt(text, 0, &v, &ok);
  return ok ? v : fallback;
}

// Takes the first value under the name as the id. A missing name, text that is no number and ids
// of 0 or less all give 0, so callers can test for a known symbol with > 0. Overwrites slot 0.
TAMR_S32 symtab_loc_Id(KbSymTab *t, TAMR_S32 table, const char *name) {
  if (name == nullptr) return 0;
  if (symtab_loc_Lookup(t, table, name, 1) == 0) return 0;
  const TAMR_S32 id = symtab_loc_Int(t->slots[0], 0);
  return id > 0 ? id : 0;
}

// Finds a name through the reverse key, a colon and the decimal id: id 42 is looked up as ":42".
// The buffer is emptied first, so an unknown id leaves an empty string.
void symtab_loc_Name(KbSymTab *t, TAMR_S32 table, TAMR_S32 id, char *buffer, TAMR_S32 length) {
  if (buffer == nullptr || length <= 0) return;
  buffer[0] = 0;
  // Sixteen bytes hold the colon, the longest 32-bit number with its sign (11 characters) and the
  // final zero.
  char key[16] = ":";
  tts_kx_mosyntpal_IntToString(id, 0, key + 1, sizeof key - 1);
  if (symtab_loc_Lookup(t, table, key, 1) > 0) symtab_loc_Copy(t->slots[0], buffer, length);
}

// Also used for a table whose loading stopped halfway, so members may still be null here. The
// table itself goes last, since its heap pointer is needed for the other calls.
void symtab_loc_Release(KbSymTab *t) {
  for (KbLex *&lex : t->tables) tts_kx_kblex_FinishLex(KX_HRESOURCE{}, &lex);
  tts_kx_WzpuRemove(t->heap, &t->unit);
  tts_kx_heap_Free(t->heap, t->work);
  tts_kx_heap_Free(t->heap, t->slots);
  tts_kx_heap_Free(t->heap, t);
}

}  // namespace

TAMR_ERROR tts_kx_kbsymtab_LoadData(KX_HRESOURCE hOwner, KbSymTab **table, TAMR_U32 graphCache) {
  if (table == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *table = nullptr;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  KbSymTab *t = r->pHeap != nullptr ? tts_kx_heap_New<KbSymTab>(r->pHeap) : nullptr;
  if (t == nullptr) return KX_MOSYNT_ERR_NO_MEMORY;
  t->heap = r->pHeap;
  for (TAMR_S32 i = 0; i < KX_SYMTAB_N; ++i) {
    // The lexicon kinds are consecutive, so the order of the KX_SYMTAB_ table indexes must match
    // the order of the kinds.
    if ((e = tts_kx_kblex_loadLex(hOwner, KX_KBLEX_PHONTAB + (TAMR_U32)i, &t->tables[i])) != 0) {
      symtab_loc_Release(t);
      return e;
    }
  }
  // The result slots come with the work buffer, so that no lookup (the
  // caches below are filled by lookups) can fail for memory.
  t->work = static_cast<char *>(tts_kx_heap_Calloc(t->heap, KX_KBSYMTAB_WORK + 1, 1));
  t->slots = t->work != nullptr ? static_cast<char(*)[KX_KBSYMTAB_NAME + 1]>(
                                      tts_kx_heap_Calloc(t->heap, KX_KBSYMTAB_SLOTS, KX_KBSYMTAB_NAME + 1))
                                : nullptr;
  t->unit = t->slots != nullptr ? tts_kx_WzpuCreate(t->heap) : nullptr;
  // One test covers three allocations: a null work buffer leaves the slots null, and null slots
  // leave the unit null.
  if (t->unit == nullptr) {
    symtab_loc_Release(t);
    return KX_MOSYNT_ERR_NO_MEMORY;
  }
  t->wzPlusMode = 1;
  if (graphCache != 0) {
    // Caches the ids of one-character names for codes 0 to 99; a character without an entry is
    // cached as 0.
    for (TAMR_S32 code = 0; code < KX_KBSYMTAB_GRAPH_CODES; ++code) {
      const char name[2] = {(char)code, 0};
      t->graphIdByCode[code] = symtab_loc_Id(t, KX_SYMTAB_GRAPH, name);
    }
    char name[KX_KBSYMTAB_NAME + 1];
    for (TAMR_S32 id = 0; id < KX_KBSYMTAB_GRAPH_IDS; ++id) {
      symtab_loc_Name(t, KX_SYMTAB_GRAPH, id, name, sizeof name);
      // Names of more than 7 characters are not cached and their entry is left alone.
      // GraphSymString takes an empty entry as a sign to ask the table.
      if (symtab_loc_Len(name) <= (size_t)KX_KBSYMTAB_GRAPH_SHORT)
        symtab_loc_Copy(name, t->graphNameById[id], KX_KBSYMTAB_GRAPH_SHORT + 1);
    }
    t->graphCache = 1;
  }
  // Different special indexes may share a name and then get the same id: both word separators are
  // "_", and "." serves two syllable separators.
  for (TAMR_S32 i = 0; i < KX_SPECIAL_COUNT; ++i) t->special[i] = symtab_loc_Id(t, kSpecials[i].table, kSpecials[i].name);
  *table = t;
  return 0;
}

TAMR_ERROR tts_kx_kbsymtab_UnloadData(KbSymTab **table) {
  if (table == nullptr || *table == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  symtab_loc_Release(*table);
  *table = nullptr;
  return 0;
}

TAMR_S32 tts_kx_kbsymtab_KnownPhonId(KbSymTab *t, const char *name) { return symtab_loc_Id(t, KX_SYMTAB_PHON, name); }
TAMR_S32 tts_kx_kbsymtab_KnownConsId(KbSymTab *t, const char *name) { return symtab_loc_Id(t, KX_SYMTAB_CONS, name); }
TAMR_S32 tts_kx_kbsymtab_KnownAtomId(KbSymTab *t, const char *name) { return symtab_loc_Id(t, KX_SYMTAB_ATOM, name); }
TAMR_S32 tts_kx_kbsymtab_KnownGraphId(KbSymTab *t, const char *name) {
  if (t != nullptr && name != nullptr && t->graphCache != 0) {
    // The unsigned cast keeps bytes above 127 from becoming negative indexes. With 100 cached
    // codes, "a" (97) is answered from the cache, while "z" (122) and longer names go to the
    // table.
    const auto code = (unsigned char)name[0];
    if (code == 0) return t->graphIdByCode[0];
    if (code < KX_KBSYMTAB_GRAPH_CODES && name[1] == 0) return t->graphIdByCode[code];
  }
  return symtab_loc_Id(t, KX_SYMTAB_GRAPH, name);
}

void tts_kx_kbsymtab_PhonSymString(KbSymTab *t, TAMR_S32 id, char *buffer, TAMR_S32 length) {
  symtab_loc_Name(t, KX_SYMTAB_PHON, id, buffer, length);
}
void tts_kx_kbsymtab_ConsSymString(KbSymTab *t, TAMR_S32 id, char *buffer, TAMR_S32 length) {
  symtab_loc_Name(t, KX_SYMTAB_CONS, id, buffer, length);
}
void tts_kx_kbsymtab_AtomSymString(KbSymTab *t, TAMR_S32 id, char *buffer, TAMR_S32 length) {
  symtab_loc_Name(t, KX_SYMTAB_ATOM, id, buffer, length);
}
void tts_kx_kbsymtab_GraphSymString(KbSymTab *t, TAMR_S32 id, char *buffer, TAMR_S32 length) {
  if (buffer == nullptr || length <= 0) return;
  // The cache serves buffers of more than 8 bytes only (room for every
  // cached name and more); smaller ones go to the table.
  if (t != nullptr && t->graphCache != 0 && id >= 0 && id < KX_KBSYMTAB_GRAPH_IDS &&
      length > KX_KBSYMTAB_GRAPH_SHORT + 1 && t->graphNameById[id][0] != 0) {
    symtab_loc_Copy(t->graphNameById[id], buffer, length);
    return;
  }
  symtab_loc_Name(t, KX_SYMTAB_GRAPH, id, buffer, length);
}

// A null table reads as 1, the same mode that loading sets.
TAMR_U32 tts_kx_kbsymtab_WZPlusMode(const KbSymTab *t) { return t != nullptr ? t->wzPlusMode : 1; }

// Defines both forms of each accessor from the list in the header. The facade form ignores its
// context, accepts a null `id` and returns 0 in all cases.
#define KX_KBSYMTAB_DEFINE(name, index)                                                  \
  TAMR_S32 tts_kx_kbsymtab_##name(const KbSymTab *t) { return t != nullptr ? t->special[index] : 0; } \
  TAMR_ERROR tts_kx_mosyntkbsymtab_##name(MosyntContext *, KbSymTab *t, TAMR_S32 *id) {  \
    if (id != nullptr) *id = tts_kx_kbsymtab_##name(t);                                  \
    return 0;                                                                            \
  }
KX_KBSYMTAB_SPECIALS(KX_KBSYMTAB_DEFINE)
#undef KX_KBSYMTAB_DEFINE

TAMR_S32 tts_kx_kbsymtab_AccId(const KbSymTab *t, TAMR_S32 level) {
  if (t == nullptr) return 0;
  if (level < 0) level = 0;
  if (level > 4) level = 4;
  // Relies on the five accent ids being adjacent in the KX_SPECIAL_ order: level 7 is clamped to 4
  // and reads KX_SPECIAL_ACC0 + 4.
  return t->special[KX_SPECIAL_ACC0 + level];
}

// ---- properties ----

const char *tts_kx_kbsymtab_PropName(TAMR_S32 property) {
  return property >= 0 && property < KX_PROP_COUNT ? kPropNames[property] : "";
}

bool tts_kx_kbsymtab_PropTabAvailable(const KbSymTab *t) { return t != nullptr && t->tables[KX_SYMTAB_PROP] != nullptr; }

namespace {

// ":" id ["(" atom names ")"] ":" property, cut to 100 characters.
void symtab_loc_PropKey(KbSymTab *t, TAMR_S32 symbol, const FeatList *features, TAMR_S32 property, char *key) {
  TAMR_S32 at = 0;
  uint8_t complete = 0;
  constexpr TAMR_S32 cap = KX_KBSYMTAB_NAME + 1;
  key[0] = 0;
  char number[16];
  tts_kx_mosyntpal_IntToString(symbol, 0, number, sizeof number);
  tts_kx_mosyntbase_CApp(key, cap, &at, ":", 0, &complete);
  tts_kx_mosyntbase_CApp(key, cap, &at, number, 0, &complete);
  // A null list and an empty one give different keys: symbol 12 with MAXACC becomes ":12:MAXACC"
  // without a list and ":12():MAXACC" with an empty one. With two atoms named A and B it is
  // ":12(A,B):MAXACC".
  if (features != nullptr) {
    tts_kx_mosyntbase_CApp(key, cap, &at, "(", 0, &complete);
    const TAMR_S32 n = features->count < KX_FEATLIST_ROOM ? features->count : KX_FEATLIST_ROOM;
    for (TAMR_S32 i = 0; i < n; ++i) {
      if (i > 0) tts_kx_mosyntbase_CApp(key, cap, &at, ",", 0, &complete);
      // Only atoms, stored as negated ids, are written by name. A variable (0 or more) adds no
      // text but keeps its comma, so positions in the list stay distinct.
      if (features->v[i] < 0) {
        char name[KX_KBSYMTAB_NAME + 1];
        // This lookup overwrites slot 0, so a key must be complete before the values under it are
        // fetched.
        tts_kx_kbsymtab_AtomSymString(t, -features->v[i], name, sizeof name);
        tts_kx_mosyntbase_CApp(key, cap, &at, name, 0, &complete);
      }
    }
    tts_kx_mosyntbase_CApp(key, cap, &at, ")", 0, &complete);
  }
  tts_kx_mosyntbase_CApp(key, cap, &at, ":", 0, &complete);
  tts_kx_mosyntbase_CApp(key, cap, &at, tts_kx_kbsymtab_PropName(property), 0, &complete);
}

// The value at `index` of the key, as an integer; false past the values.
bool symtab_loc_PropValue(KbSymTab *t, TAMR_S32 symbol, const FeatList *features, TAMR_S32 property, TAMR_S32 index,
                          TAMR_S32 *value) {
  char key[KX_KBSYMTAB_NAME + 1];
  symtab_loc_PropKey(t, symbol, features, property, key);
  // Fetches the values from the first up to `index` again on each call. Iterators therefore
  // survive other lookups between their steps, at the cost of rereading the earlier values.
  const TAMR_S32 n = symtab_loc_Lookup(t, KX_SYMTAB_PROP, key, index + 1);
  if (index >= n) return false;
  *value = symtab_loc_Int(t->slots[index], -1);
  return true;
}

}  // namespace

TAMR_S32 tts_kx_kbsymtab_IntPropValue(KbSymTab *t, TAMR_S32 symbol, TAMR_S32 property) {
  TAMR_S32 v = -1;
  return symtab_loc_PropValue(t, symbol, nullptr, property, 0, &v) ? v : -1;
}

// Compares all values under the plain key, up to the slot count, where IntPropValue looks at the
// first alone.
bool tts_kx_kbsymtab_HasIntPropValue(KbSymTab *t, TAMR_S32 symbol, TAMR_S32 property, TAMR_S32 value) {
  char key[KX_KBSYMTAB_NAME + 1];
  symtab_loc_PropKey(t, symbol, nullptr, property, key);
  const TAMR_S32 n = symtab_loc_Lookup(t, KX_SYMTAB_PROP, key, KX_KBSYMTAB_SLOTS);
  for (TAMR_S32 i = 0; i < n; ++i)
    if (symtab_loc_Int(t->slots[i], -1) == value) return true;
  return false;
}

// Starts at index -1 and lets the next-value function step to 0. Without features the iterator
// begins in the plain phase, so the plain key is not read twice. The feature list is kept by
// pointer and must outlive the iteration.
void tts_kx_kbsymtab_GetFeatMatchedFirstIntPropVal(KbSymTab *t, TAMR_S32 symbol, const FeatList *features,
                                                   TAMR_S32 property, KbIntPropIter *iter, TAMR_S32 *value) {
  if (iter == nullptr) {
    if (value != nullptr) *value = -1;
    return;
  }
  *iter = KbIntPropIter{t, symbol, features, property, -1, features == nullptr ? 1 : 0};
  tts_kx_kbsymtab_GetFeatMatchedNextIntPropVal(iter, value);
}

// With two featured values and one plain value, the calls read featured 0 and 1, miss at 2, switch
// to plain 0, and then return -1.
void tts_kx_kbsymtab_GetFeatMatchedNextIntPropVal(KbIntPropIter *iter, TAMR_S32 *value) {
  TAMR_S32 v = -1;
  if (iter != nullptr) {
    ++iter->valueIndex;
    bool got = symtab_loc_PropValue(iter->table, iter->symbol, iter->plain ? nullptr : iter->features,
                                    iter->property, iter->valueIndex, &v);
    if (!got && !iter->plain) {
      // The featured values ran out: the general ones follow.
      iter->plain = 1;
      iter->valueIndex = 0;
      got = symtab_loc_PropValue(iter->table, iter->symbol, nullptr, iter->property, 0, &v);
    }
    if (!got) {
      v = -1;
      // Undoes the step, so further calls at the end try the same index and keep returning -1
      // instead of running on.
      --iter->valueIndex;
    }
  }
  if (value != nullptr) *value = v;
}

// ---- accent patterns ----

namespace {

// Nesting is bounded, so that a malformed pattern cannot exhaust the stack.
constexpr int kAccPatDepth = 32;

// Recursive descent over a zero-terminated text. A node is "*", "**", "%", "%%", a number or a
// name, optionally followed by a list in parentheses. `failed` tells a lack of memory from the
// plain end of a list, since Node returns null for both.
struct PatParser {
  KbSymTab *t;
  const char *s;
  TAMR_S32 at;
  bool failed;

  void Blanks() {
    while (s[at] == ' ') ++at;
  }

  AccPatNode *New() {
    AccPatNode *n = tts_kx_heap_New<AccPatNode>(t->heap);
    if (n == nullptr) failed = true;
    return n;
  }

  static bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // Reads one node and, through List, its children. For "S(1,*)" it returns a node with the id of
  // S whose first child has number 1 and whose second child has the id of "*". Returns null,
  // without a node, when no node starts here.
  AccPatNode *Node(int depth) {
    Blanks();
    char name[KX_KBSYMTAB_NAME];
    TAMR_S32 n = 0;
    bool number = false;
    if (s[at] == '*' || s[at] == '%') {
      const char c = s[at];
      name[n++] = s[at++];
      // The second mark joins only if it equals the first, so "**" is one symbol while "*%" yields
      // "*" and leaves "%" unread.
      if (s[at] == c) name[n++] = s[at++];
    } else if (Digit(s[at])) {
      number = true;
      while (Digit(s[at])) {
        // Characters beyond the buffer are dropped but still passed over, so the reading position
        // ends up behind the whole token.
        if (n < (TAMR_S32)sizeof name - 1) name[n++] = s[at];
        ++at;
      }
    } else if (Letter(s[at])) {
      while (Letter(s[at]) || Digit(s[at]) || s[at] == '_') {
        if (n < (TAMR_S32)sizeof name - 1) name[n++] = s[at];
        ++at;
      }
    } else {
      return nullptr;
    }
    name[n] = 0;
    AccPatNode *node = New();
    if (node == nullptr) return nullptr;
    // Sets only one of the two fields; a name unknown to the constituent table gives symbol 0. The
    // name lookup overwrites slot 0.
    if (number)
      node->number = (TAMR_S16)symtab_loc_Int(name, 0);
    else
      node->symbol = (TAMR_S16)tts_kx_kbsymtab_KnownConsId(t, name);
    Blanks();
    // At the depth limit the parenthesis is not consumed. List then finds no comma, and the
    // enclosing levels end as well, which leaves a tree cut at that point.
    if (s[at] == '(' && depth < kAccPatDepth) {
      ++at;
      node->child = List(depth + 1);
      Blanks();
      // A missing closing parenthesis is accepted, and the children read so far are kept.
      if (s[at] == ')') ++at;
    }
    return node;
  }

  // Nodes separated by ",".
  AccPatNode *List(int depth) {
    AccPatNode *first = nullptr, **tail = &first;
    while (!failed) {
      AccPatNode *n = Node(depth);
      if (n == nullptr) break;
      *tail = n;
      tail = &n->next;
      Blanks();
      if (s[at] != ',') break;
      ++at;
    }
    return first;
  }
};

// Recurses into children but loops over siblings, so the stack use follows the nesting depth,
// which the parser bounds, and not the length of a list.
void symtab_loc_Dispose(KxHeap *heap, AccPatNode *n) {
  while (n != nullptr) {
    AccPatNode *next = n->next;
    symtab_loc_Dispose(heap, n->child);
    tts_kx_heap_Free(heap, n);
    n = next;
  }
}

// Steps the iterator and parses the value found there into a new tree that the caller owns. Past
// the last value the step is undone and the pattern stays null.
void symtab_loc_AccPat(KbAccPatIter *iter, AccPatNode **pattern) {
  if (pattern == nullptr) return;
  *pattern = nullptr;
  if (iter == nullptr || iter->table == nullptr) return;
  KbSymTab *t = iter->table;
  ++iter->valueIndex;
  char key[KX_KBSYMTAB_NAME + 1];
  symtab_loc_PropKey(t, iter->symbol, nullptr, iter->property, key);
  const TAMR_S32 n = symtab_loc_Lookup(t, KX_SYMTAB_PROP, key, iter->valueIndex + 1);
  if (iter->valueIndex >= n) {
    --iter->valueIndex;
    return;
  }
  // Parsing looks up constituent names, which overwrites slot 0, and the first value lies in that
  // very slot. The text is therefore moved to the work buffer before parsing.
  symtab_loc_Copy(t->slots[iter->valueIndex], t->work, KX_KBSYMTAB_WORK + 1);
  PatParser p{t, t->work, 0, false};
  AccPatNode *tree = p.List(0);
  // A half-built tree is freed, not handed out. The index stays advanced, so the next call goes on
  // with the following value.
  if (p.failed) {
    symtab_loc_Dispose(t->heap, tree);
    tree = nullptr;
  }
  *pattern = tree;
}

}  // namespace

void tts_kx_kbsymtab_GetFirstAccPatVal(KbSymTab *t, TAMR_S32 symbol, TAMR_S32 property, KbAccPatIter *iter,
                                       AccPatNode **pattern) {
  if (iter == nullptr) {
    if (pattern != nullptr) *pattern = nullptr;
    return;
  }
  *iter = KbAccPatIter{t, symbol, property, -1};
  symtab_loc_AccPat(iter, pattern);
}

void tts_kx_kbsymtab_GetNextAccPatVal(KbAccPatIter *iter, AccPatNode **pattern) { symtab_loc_AccPat(iter, pattern); }

// Needs the table whose heap the nodes came from; the caller's pointer is cleared in any case with
// a non-null handle.
void tts_kx_kbsymtab_DisposeAccPat(KbSymTab *t, AccPatNode **pattern) {
  if (pattern == nullptr) return;
  if (t != nullptr) symtab_loc_Dispose(t->heap, *pattern);
  *pattern = nullptr;
}

// ---- W&Z+ phones ----

namespace {

// Longest complex phone "{" + 12 characters + "}".
constexpr TAMR_S32 kComplexMax = 14;

// The length of a complex phone known to the phone table at text[at], or 0.
TAMR_S32 symtab_loc_Complex(KbSymTab *t, const char *text, TAMR_S32 length, TAMR_S32 at) {
  if (at >= length || text[at] != '{') return 0;
  for (TAMR_S32 k = 1; k < kComplexMax && at + k < length && text[at + k] != 0; ++k) {
    if (text[at + k] != '}') continue;
    char name[kComplexMax + 1];
    for (TAMR_S32 i = 0; i <= k; ++i) name[i] = text[at + i];
    name[k + 1] = 0;
    return tts_kx_kbsymtab_KnownPhonId(t, name) > 0 ? k + 1 : 0;
  }
  return 0;
}

}  // namespace

// Tries a known complex phone first and falls back to the W&Z+ reader. *position moves only on
// success, so after a failure the caller still has the old place and, if the buffer was too small,
// can retry with a larger one.
void tts_kx_kbsymtab_GetWzPlusPhone(KbSymTab *t, const char *text, TAMR_S32 length, TAMR_S32 *position, char *buffer,
                                    TAMR_S32 size, uint8_t *ok) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (ok != nullptr) *ok = 0;
  if (t == nullptr || text == nullptr || position == nullptr || *position < 0 || *position >= length) return;
  TAMR_S32 start = *position;
  TAMR_S32 n = symtab_loc_Complex(t, text, length, start);
  if (n == 0) {
    // The reader needs a terminated text: the rest of the string, bounded.
    TAMR_S32 k = 0;
    for (; k < KX_KBSYMTAB_WORK && start + k < length && text[start + k] != 0; ++k) t->work[k] = text[start + k];
    t->work[k] = 0;
    uint8_t first = 0, last = 0;
    if (tts_kx_WzplGetSymbol(t->work, t->unit, &first, &last) != 0) return;
    const TAMR_S32 symbolLength = (TAMR_S32)symtab_loc_Len(tts_kx_WzpuGetSymbol(t->unit));
    // `first` is the offset of the symbol in the work text, so characters before it are skipped
    // and do not reach the buffer.
    start += first;
    // Uses the length of the symbol text when there is one, otherwise the inclusive range of
    // offsets: first 2 and last 4 give 3 characters.
    n = symbolLength > 0 ? symbolLength : (TAMR_S32)(last - first + 1);
    // A complex phone that begins inside the symbol ends it.
    for (TAMR_S32 i = n - 1; i >= 1; --i) {
      if (text[start + i] == '{' && symtab_loc_Complex(t, text, length, start + i) > 0) {
        n = i;
        break;
      }
    }
  }
  // The phone needs n characters and a final zero, so a size equal to n is already too small.
  if (buffer == nullptr || n >= size) return;
  // Copies from the caller's text, so the buffer holds the phone as it was written there, not the
  // symbol text held by the unit.
  for (TAMR_S32 i = 0; i < n; ++i) buffer[i] = text[start + i];
  buffer[n] = 0;
  *position = start + n;
  if (ok != nullptr) *ok = 1;
}
