// Dictionary step of the Japanese parser: word information lists, the box
// table, dictionary lookups with hint lists and domains, and the words for
// text no dictionary entry covers.
#include "frontend/wordparsers/jp_lookup.h"

#include <cstring>

#include "frontend/dictionaries/dctlkp.h"
#include "platform/heap.h"

// ---- Word information ----

namespace {

// Indexed by the field numbers, so the order must match them. Info nodes keep these pointers,
// which is why freeing a node leaves its name alone.
const char *const jp_loc_fieldNames[] = {"WORD", "POS", "PRON", "WCOST", "ATTR"};

}  // namespace

tts_kx_WordInfo *tts_kx_create_info(int field, const char *text, KxHeap *heap) {
  // A null text is refused here, which is how a missing surface, POS or pronunciation makes the
  // whole list fail.
  if (field < 0 || field > KX_JP_FIELD_ATTR || text == nullptr) return nullptr;
  tts_kx_WordInfo *node = tts_kx_heap_New<tts_kx_WordInfo>(heap);
  if (node == nullptr) return nullptr;
  *node = tts_kx_WordInfo{jp_loc_fieldNames[field], {nullptr, 0}, nullptr, nullptr};
  if (tts_kx_mbs_create(&node->value, 0, text, heap) != 0) {
    tts_kx_heap_Free(heap, node);
    return nullptr;
  }
  return node;
}

// The loop follows next, the other fields of one word, and the recursion follows alt, the lists of
// words merged into this one. A null list is accepted.
void tts_kx_free_information(tts_kx_WordInfo *info, KxHeap *heap) {
  while (info != nullptr) {
    tts_kx_WordInfo *next = info->next;
    tts_kx_free_information(info->alt, heap);
    tts_kx_mbs_free(&info->value, heap);
    tts_kx_heap_Free(heap, info);
    info = next;
  }
}

tts_kx_WordInfo *tts_kx_unknown_info_create(const char *surface, const char *pos, const char *pron,
                                            const char *wcost, KxHeap *heap) {
  const char *texts[] = {surface, pos, pron, wcost};
  tts_kx_WordInfo *first = nullptr, **link = &first;
  for (int f = KX_JP_FIELD_WORD; f <= KX_JP_FIELD_WCOST; ++f) {
    // A null cost gives a list that ends after PRON. A null in one of the earlier fields is an
    // error instead.
    if (texts[f] == nullptr && f == KX_JP_FIELD_WCOST) break;
    tts_kx_WordInfo *node = tts_kx_create_info(f, texts[f], heap);
    if (node == nullptr) {
      // The fields linked so far are freed together, so the caller gets a complete list or
      // nothing.
      tts_kx_free_information(first, heap);
      return nullptr;
    }
    *link = node;
    link = &node->next;
  }
  return first;
}

// Looks along next and not into alt, so a merged word answers with the fields of the entry that
// came first.
const tts_kx_WordInfo *tts_kx_info_find(const tts_kx_WordInfo *info, const char *name) {
  for (; info != nullptr; info = info->next)
    if (std::strcmp(info->name, name) == 0) return info;
  return nullptr;
}

int tts_kx_info_text(const tts_kx_WordInfo *info, const char *name, char *buffer, int capacity) {
  const tts_kx_WordInfo *node = tts_kx_info_find(info, name);
  if (node == nullptr) return -1;
  return tts_kx_mbs2sjis(&node->value, 0, node->value.length, buffer, capacity);
}

// The list owns its names and values as well as its nodes.
void tts_kx_attribute_free_all(tts_kx_Attribute *list, KxHeap *heap) {
  while (list != nullptr) {
    tts_kx_Attribute *next = list->next;
    tts_kx_heap_Free(heap, list->name);
    tts_kx_heap_Free(heap, list->value);
    tts_kx_heap_Free(heap, list);
    list = next;
  }
}

// The order counts: the same pairs in another order are unequal. Two empty lists are equal, and a
// list that is only the beginning of the other is not.
int tts_kx_compare_attribute(const tts_kx_Attribute *a, const tts_kx_Attribute *b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (std::strcmp(a->name, b->name) != 0 || std::strcmp(a->value, b->value) != 0) return 0;
  return a == nullptr && b == nullptr ? 1 : 0;
}

// ---- Box table ----

int tts_kx_box_hash_get_address(int start, int k) {
  // Each start has a row of twenty addresses, and rows repeat after 200 starts. Within a row k
  // runs forward for 0 to 19, backward for 20 to 39, and so on. Start 203 with k 25 gives row 60,
  // then 60 + 19 - 5 = 74.
  const int row = (start % 200) * 20;
  return (k / 20) % 2 == 0 ? row + k % 20 : row + 19 - k % 20;
}

// Sets the heads without freeing, so it is for a table not yet in use; on a filled one the boxes
// would be lost.
void tts_kx_box_hash_clear(tts_kx_BoxTable *table) {
  for (tts_kx_Box *&head : table->heads) head = nullptr;
}

namespace {

// Different cells can share an address, such as starts 3 and 203 with the same k, so both start
// and k are compared.
tts_kx_Box *jp_loc_find_box(const tts_kx_BoxTable *table, int start, int k, int bucket) {
  if (bucket < 0 || bucket >= KX_JP_BUCKETS) return nullptr;
  for (tts_kx_Box *b = table->heads[bucket]; b != nullptr; b = b->next)
    if (b->start == start && b->k == k) return b;
  return nullptr;
}

}  // namespace

tts_kx_WordData *tts_kx_box_hash_get_leading_word(const tts_kx_BoxTable *table, int start, int k, int bucket) {
  const tts_kx_Box *b = jp_loc_find_box(table, start, k, bucket);
  return b != nullptr ? b->first : nullptr;
}

// On 0 the word has not been linked and still belongs to the caller.
int tts_kx_box_hash_add_word(tts_kx_BoxTable *table, tts_kx_WordData *word, int start, int k, KxHeap *heap) {
  // A box stores both numbers in 16 bits, so larger ones are refused instead of being cut.
  if (start < 0 || k < 0 || start > INT16_MAX || k > INT16_MAX) return 0;
  const int bucket = tts_kx_box_hash_get_address(start, k);
  tts_kx_Box *box = jp_loc_find_box(table, start, k, bucket);
  if (box == nullptr) {
    box = tts_kx_heap_New<tts_kx_Box>(heap);
    if (box == nullptr) return 0;
    *box = tts_kx_Box{nullptr, (int16_t)start, (int16_t)k, 0, nullptr};
    tts_kx_Box **link = &table->heads[bucket];
    while (*link != nullptr) link = &(*link)->next;
    *link = box;
  }
  // The word goes to the tail of its box, and its old link must be cleared or the list would run
  // on into other words. The forward pass meets the words of a box in this order.
  word->next = nullptr;
  tts_kx_WordData **link = &box->first;
  while (*link != nullptr) link = &(*link)->next;
  *link = word;
  return 1;
}

// A flag of 1 means that no box covers the position. A box with start 2 and k 1 clears flags 2 and
// 3, and parts beyond the length are ignored.
void tts_kx_box_hash_set_unknown(const tts_kx_BoxTable *table, int length, uint8_t *flags) {
  for (int p = 0; p < length; ++p) flags[p] = 1;
  for (const tts_kx_Box *head : table->heads)
    for (const tts_kx_Box *b = head; b != nullptr; b = b->next)
      for (int p = b->start; p <= b->start + b->k && p < length; ++p)
        if (p >= 0) flags[p] = 0;
}

// A word owns its info list, including lists merged into it, and its attributes.
void tts_kx_word_data_free_all(tts_kx_WordData *word, KxHeap *heap) {
  while (word != nullptr) {
    tts_kx_WordData *next = word->next;
    tts_kx_free_information(word->info, heap);
    tts_kx_attribute_free_all(word->attrs, heap);
    tts_kx_heap_Free(heap, word);
    word = next;
  }
}

// The heads end up null, so the table is empty and can be filled again.
void tts_kx_box_hash_free(tts_kx_BoxTable *table, KxHeap *heap) {
  for (tts_kx_Box *&head : table->heads) {
    while (head != nullptr) {
      tts_kx_Box *next = head->next;
      tts_kx_word_data_free_all(head->first, heap);
      tts_kx_heap_Free(heap, head);
      head = next;
    }
  }
}

// Takes over info and attrs in every case: they are stored with a new word, merged, or freed.
// Callers must not touch them afterwards, even when 0 comes back.
int tts_kx_add_info_to_table(tts_kx_jparser_obj *parser, tts_kx_WordInfo *info, int start, int k,
                             const tts_kx_SF_symbol_file_t *symbols, tts_kx_BoxTable *table,
                             tts_kx_Attribute *attrs, const tts_kx_Inifile *settings, KxHeap *heap) {
  (void)parser;
  char pos[KX_JP_FIELD_SIZE + 1];
  const int64_t symbol = tts_kx_info_text(info, "POS", pos, (int)sizeof pos) < 0
                             ? -1
                             : tts_kx_get_number_of_symbol(symbols, pos);
  // A word whose POS is missing or is no symbol is dropped, yet 1 is returned, so one such entry
  // does not stop the analysis.
  if (symbol < 0) {
    tts_kx_free_information(info, heap);
    tts_kx_attribute_free_all(attrs, heap);
    return 1;
  }
  // Words in the same cell with the same symbol, surface and attributes become one. The newcomer's
  // info joins the end of the alt chain, so its pronunciation is kept, while the lattice goes on
  // using the first word's cost.
  if (settings->mergeIdenticalWords == 1) {
    const int bucket = tts_kx_box_hash_get_address(start, k);
    for (tts_kx_WordData *w = tts_kx_box_hash_get_leading_word(table, start, k, bucket); w != nullptr; w = w->next) {
      const tts_kx_WordInfo *a = tts_kx_info_find(w->info, "WORD"), *b = tts_kx_info_find(info, "WORD");
      if (w->pos != symbol || a == nullptr || b == nullptr || tts_kx_mbs_compare(&a->value, &b->value) != 0 ||
          tts_kx_compare_attribute(w->attrs, attrs) != 1)
        continue;
      tts_kx_WordInfo **link = &w->info->alt;
      while (*link != nullptr) link = &(*link)->alt;
      *link = info;
      // The equal attributes are already held by the first word, so the second set is freed.
      tts_kx_attribute_free_all(attrs, heap);
      return 1;
    }
  }
  tts_kx_WordData *word = tts_kx_heap_New<tts_kx_WordData>(heap);
  if (word == nullptr || tts_kx_box_hash_add_word(table, word, start, k, heap) == 0) {
    tts_kx_heap_Free(heap, word);
    tts_kx_free_information(info, heap);
    tts_kx_attribute_free_all(attrs, heap);
    return 0;
  }
  word->info = info;
  word->pos = symbol;
  word->attrs = attrs;
  return 1;
}

// ---- Dictionary access ----

namespace {

// `list` (comma-separated, cut in place) names `domain`.
bool jp_loc_names_domain(char *list, const char *domain) {
  // Whole names are compared: in "ab,c" the name "a" is not found. Commas are overwritten as the
  // search goes, so the list cannot be read a second time.
  for (char *name = list;;) {
    char *comma = std::strchr(name, ',');
    if (comma != nullptr) *comma = '\0';
    if (std::strcmp(name, domain) == 0) return true;
    if (comma == nullptr) return false;
    name = comma + 1;
  }
}

}  // namespace

int tts_kx_getDictSolutionJPJ(TAMR_U16 count, char **results, uint8_t separator, char **payload, int *length,
                              const char *domain, int fieldsBefore, int *chosen, char **fieldStarts) {
  *payload = nullptr;
  *length = 0;
  *chosen = -1;
  // The upper bound is the size of the arrays that hold the field starts.
  if (results == nullptr || separator == 0 || fieldsBefore < 1 || fieldsBefore > 4) return -1;
  char *fallback = nullptr;
  int fallbackIndex = -1;
  char *fallbackStarts[4] = {};
  // Picks the first result whose domain list names the domain, or else the last one with an empty
  // list. With one leading field and ';' as separator, "x,y;N;p" matches domain y and gives the
  // payload "N;p". The payload points into the result and is not copied.
  for (TAMR_U16 i = 0; i < count; ++i) {
    char *r = results[i];
    if (r == nullptr) continue;
    char *starts[4] = {};
    char *at = r;
    bool complete = true;
    // The fields before the domain list, then the domain list itself.
    for (int f = 0; f < fieldsBefore; ++f) {
      starts[f] = at;
      char *cut = std::strchr(at, (char)separator);
      // A result with too few separators is passed over; the fields already cut in it stay cut.
      if (cut == nullptr) {
        complete = false;
        break;
      }
      *cut = '\0';
      at = cut + 1;
    }
    if (!complete) continue;
    char *list = starts[fieldsBefore - 1];
    // An empty list fits every domain but is used only when no result names the wanted one, so the
    // loop goes on.
    if (list[0] == '\0') {
      fallback = at;
      fallbackIndex = i;
      for (int f = 0; f < 4; ++f) fallbackStarts[f] = starts[f];
      continue;
    }
    if (jp_loc_names_domain(list, domain)) {
      *payload = at;
      *chosen = i;
      if (fieldStarts != nullptr)
        for (int f = 0; f < 4; ++f) fieldStarts[f] = starts[f];
      *length = (int)std::strlen(at);
      return *length;
    }
  }
  if (fallback == nullptr) return -1;
  *payload = fallback;
  *chosen = fallbackIndex;
  if (fieldStarts != nullptr)
    for (int f = 0; f < 4; ++f) fieldStarts[f] = fallbackStarts[f];
  *length = (int)std::strlen(fallback);
  return *length;
}

// Returns the payload's length, or -1 for no hit. Apart from a lack of memory, which is put in
// *error, a failing dictionary call counts as no hit and the caller simply tries the next length.
int tts_kx_lookup_JPARSER(const WparserDictRecord *dict, const char *key, char **payload, uint8_t *separator,
                          const char *domain, TAMR_ERROR *error) {
  *payload = nullptr;
  *separator = 0;
  *error = 0;
  if (dict == nullptr || dict->dct == nullptr || key == nullptr || key[0] == '\0') return -1;
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t sep = 0;
  TAMR_ERROR e = dict->dct->PartLookupUtf(dict->hDct, "word", key, &values, &count, &sep, (uint8_t)dict->wordDictCount);
  if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) {
    *error = e;
    return -1;
  }
  // In mode 0 there is no domain list: a single result is taken whole, and several results for one
  // key count as no hit.
  if (dict->lookupMode == 0) {
    if (tts_kx_err_Failed(e) || count != 1 || values == nullptr || values[0] == nullptr) return -1;
    *payload = values[0];
    *separator = sep;
    return (int)std::strlen(values[0]);
  }
  // Results under "word" have the domain list as their first field. Those under "char" have three
  // fields before it, hence the 4 set below.
  int fieldsBefore = 1;
  if (tts_kx_err_Failed(e) || count == 0) {
    // Mode 1 alone turns to the "char" entries after a miss.
    if (dict->lookupMode != 1) return -1;
    count = 0;
    e = dict->dct->LookupUtf(dict->hDct, "char", key, &values, &count, &sep);
    if (tts_kx_err_Failed(e)) {
      if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) *error = e;
      return -1;
    }
    if (count == 0) return -1;
    fieldsBefore = 4;
  }
  int length = 0, chosen = -1;
  char *starts[4];
  if (tts_kx_getDictSolutionJPJ(count, values, sep, payload, &length, domain, fieldsBefore, &chosen, starts) < 0)
    return -1;
  *separator = sep;
  return length;
}

int tts_kx_CopyOutput_JPARSER(char (*fields)[KX_JP_FIELD_SIZE], int bufferCount, const char *payload, int length,
                              uint8_t separator) {
  int n = 0;
  int at = 0;
  while (n < bufferCount) {
    int end = at;
    while (end < length && (uint8_t)payload[end] != separator) ++end;
    int size = end - at;
    // A longer field is cut to fit, and the position still moves on to its separator, so the
    // fields after it stay in step.
    if (size > KX_JP_FIELD_SIZE - 1) size = KX_JP_FIELD_SIZE - 1;
    std::memcpy(fields[n], payload + at, (size_t)size);
    fields[n][size] = '\0';
    ++n;
    // Checked after the field is stored, so a payload ending in a separator yields one last empty
    // field: "a;b;" gives three.
    if (end >= length) break;
    at = end + 1;
  }
  // The buffers are reused from hit to hit. Emptying up to four slots after the last field keeps
  // an old hit's text out of a group of three that the new payload fills in part. These slots are
  // not in the returned count.
  for (int i = n; i < n + 4 && i < bufferCount; ++i) fields[i][0] = '\0';
  return n;
}

// ---- Unknown words ----

extern const char *const tts_kx_Dtype[5] = {"NUM", "NUM", "ROMAN", "katakana", "ROMAN"};

int tts_kx_get_char_kind(const mbs *cells, int index) {
  if (cells == nullptr || index < 0 || index >= cells->length) return -1;
  const tts_kx_mbs_cell &c = cells->cells[index];
  // An empty cell has no character to classify.
  if (c.count == 0) return -1;
  return tts_kx_get_char_kind_hash(c.b1, c.count == 2 ? c.b2 : 0);
}

namespace {

// Both values lie outside the kinds that make words. Keeping them apart also ends a run where
// tagged cells begin.
constexpr uint8_t KX_JP_KIND_NONE = 255;
constexpr uint8_t KX_JP_KIND_TAG = 254;

// Counting stops at 5, so 5 stands for five or more; the caller needs no finer answer.
int jp_loc_numerals_before(const uint8_t *kinds, int i) {
  int n = 0;
  while (i - 1 - n >= 0 && kinds[i - 1 - n] == 1 && n < 5) ++n;
  return n;
}

int jp_loc_numerals_after(const uint8_t *kinds, int length, int i) {
  int n = 0;
  while (i + 1 + n < length && kinds[i + 1 + n] == 1 && n < 5) ++n;
  return n;
}

}  // namespace

int tts_kx_modify_comma(uint8_t *kinds, int length, KxHeap *heap) {
  if (length <= 0) return 1;
  // Decisions read a copy because a joined comma turns into a numeral. In 12,345,678 the second
  // comma has three numerals before it; after an in-place change of the first it would count five
  // or more and be refused.
  uint8_t *before = tts_kx_heap_New<uint8_t>(heap, (size_t)length);
  if (before == nullptr) return 0;
  std::memcpy(before, kinds, (size_t)length);
  for (int i = 0; i < length; ++i) {
    if (before[i] != 0) continue;
    const int p = jp_loc_numerals_before(before, i), f = jp_loc_numerals_after(before, length, i);
    bool number = false;
    // Three or four numerals must follow and one to four must come before. In 12,345 the comma has
    // 2 before and 3 after and becomes part of the number; in 1,2 it has 1 after and does not.
    if (p < 5 && (f == 3 || f == 4)) {
      if (p == 3 || p == 4) {
        number = true;
      } else if (p == 1 || p == 2) {
        // 1,2,345: the second run follows a comma that follows a numeral.
        const int runStart = i - p;
        number = !(runStart >= 2 && before[runStart - 1] == 0 && before[runStart - 2] == 1);
      }
    }
    // Kind 0 does not survive this step: such a cell joins the number around it or belongs to no
    // kind.
    kinds[i] = number ? 1 : KX_JP_KIND_NONE;
  }
  tts_kx_heap_Free(heap, before);
  return 1;
}

namespace {

// A katakana run of three or more gets an apostrophe before the
// pronunciation of its second-to-last character.
constexpr int KX_JP_RUN_PRON = 32 * KX_JP_PRON_MAX + 2;

int jp_loc_run_pron(const mbs *cells, int first, int last, int kind, char *out) {
  int n = 0;
  const int count = last - first + 1;
  for (int i = first; i <= last; ++i) {
    if (kind == 3 && count >= 3 && i == last - 1) out[n++] = '\'';
    const tts_kx_mbs_cell &c = cells->cells[i];
    // The pronunciation lookup takes a terminated string, so the cell's one or two bytes are
    // copied out with a null after them.
    char text[3] = {(char)c.b1, c.count == 2 ? (char)c.b2 : '\0', '\0'};
    char one[KX_JP_PRON_MAX + 1];
    int consumed = 0, written = 0;
    tts_kx_get_pron_from_grapheme_hash(text, one, &consumed, &written, kind);
    // Stops before a piece that would leave no room, and the text so far is returned as the
    // pronunciation.
    if (n + written >= KX_JP_RUN_PRON) break;
    std::memcpy(out + n, one, (size_t)written);
    n += written;
  }
  out[n] = '\0';
  return n;
}

}  // namespace

char *tts_kx_get_pron_from_grapheme(const mbs *cells, int first, int last, int kind, KxHeap *heap) {
  // 32 cells is what the stack buffer is sized for, and also the longest run the caller forms.
  if (cells == nullptr || first < 0 || last >= cells->length || last - first + 1 > 32) return nullptr;
  char buffer[KX_JP_RUN_PRON + 1];
  const int n = jp_loc_run_pron(cells, first, last, kind, buffer);
  char *text = tts_kx_heap_New<char>(heap, (size_t)n + 1);
  if (text != nullptr) std::memcpy(text, buffer, (size_t)n + 1);
  return text;
}

// ---- Domain ranges ----

TAMR_U32 tts_kx_jp_domain_units(const char *regionText, TAMR_U32 regionBytes, TAMR_U32 regionPos, TAMR_U32 pos) {
  // A position at or before the region's start maps to 0, and one beyond its end is clamped to the
  // end below.
  if (regionText == nullptr || pos <= regionPos) return 0;
  TAMR_U32 d = pos - regionPos;
  if (d > regionBytes) d = regionBytes;
  TAMR_U32 characters = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts
  // characters. Four bytes holding a one-byte and a three-byte character give 2 characters, or 4
  // units.
  for (TAMR_U32 i = 0; i < d; ++i)
    if (((uint8_t)regionText[i] & 0xC0) != 0x80) ++characters;
  return 2 * characters;
}

namespace {

// Start and end are in units of two per cell. The strings are borrowed from the marker arguments.
struct JpDomainRange {
  const char *domain;
  const char *following;
  TAMR_U16 start, end;
};

struct JpDomains {
  JpDomainRange *ranges;
  int count, capacity;
};

// The argument is an offset into a shared text block. It is used only if a terminator lies before
// the block's end, since callers treat the result as a C string.
const char *jp_loc_arg(const tts_kx_JpMarkerArgs *args, uint64_t offset) {
  if (args == nullptr || args->text == nullptr || offset >= args->length) return nullptr;
  if (std::memchr(args->text + offset, 0, args->length - offset) == nullptr) return nullptr;
  return args->text + offset;
}

bool jp_loc_add_range(JpDomains *d, const char *domain, TAMR_U32 start, KxHeap *heap) {
  if (d->count == d->capacity) {
    auto *grown = static_cast<JpDomainRange *>(
        tts_kx_heap_Realloc(heap, d->ranges, sizeof(JpDomainRange) * (size_t)(d->capacity + 10)));
    // d keeps the old array when growing fails, and the dictionary step frees it on its way out.
    if (grown == nullptr) return false;
    d->ranges = grown;
    d->capacity += 10;
  }
  // A range is closed by the start of the next one, so ranges follow each other without gaps. The
  // last one is closed by the caller.
  if (d->count > 0) {
    d->ranges[d->count - 1].end = (TAMR_U16)start;
    d->ranges[d->count - 1].following = domain;
  }
  d->ranges[d->count++] = JpDomainRange{domain, nullptr, (TAMR_U16)start, (TAMR_U16)start};
  return true;
}

// Positions relative to the region marker's; the region spans 2 units per
// cell from it.
bool jp_loc_build_domains(JpDomains *d, const IntMarkerT *markers, int markerCount, const IntMarkerT *region,
                          const tts_kx_JpMarkerArgs *args, int cellCount, KxHeap *heap) {
  const TAMR_U32 regionStart = region != nullptr ? region->curPos : 0;
  const TAMR_U32 regionEnd = 2 * (TAMR_U32)cellCount;
  const char *current = tts_kx_getMarkerArgStr(1);
  // The last marker in array order at or before the region's start sets the domain the region
  // opens with. Markers with no usable argument change nothing.
  for (int i = 0; i < markerCount; ++i) {
    if (markers[i].type != MARKER_SET_TN || markers[i].curPos > regionStart) continue;
    const char *arg = jp_loc_arg(args, markers[i].arg.number);
    if (arg != nullptr) current = arg;
  }
  if (!jp_loc_add_range(d, current, 0, heap)) return false;
  // Markers inside the region open new ranges. One that repeats the current domain is passed over,
  // since a border there would needlessly split words that cross it.
  for (int i = 0; i < markerCount; ++i) {
    if (markers[i].type != MARKER_SET_TN || markers[i].curPos <= regionStart) continue;
    const TAMR_U32 at = markers[i].curPos - regionStart;
    if (at >= regionEnd) continue;
    const char *arg = jp_loc_arg(args, markers[i].arg.number);
    if (arg == nullptr || std::strcmp(arg, current) == 0) continue;
    if (!jp_loc_add_range(d, arg, at, heap)) return false;
    current = arg;
  }
  // The first range is always added, so there is one to close. The input is at most 32766 cells,
  // so the end is at most 65532 and fits in 16 bits.
  d->ranges[d->count - 1].end = (TAMR_U16)regionEnd;
  return true;
}

// A word must lie wholly in one range: s 2 and l 3 need a range holding units 4 to 10. A word that
// crosses a border keeps the domain of the lookup before it.
const char *jp_loc_domain_of(const JpDomains *d, int s, int l, const char *previous) {
  const TAMR_U32 from = 2 * (TAMR_U32)s, to = 2 * (TAMR_U32)(s + l);
  for (int i = 0; i < d->count; ++i)
    if (d->ranges[i].start <= from && to <= d->ranges[i].end) return d->ranges[i].domain;
  return previous;
}

}  // namespace

// ---- The dictionary step ----

namespace {

// What the helpers of one dictionary step share. Cell indexes refer to input and states; adding
// shift turns them into table positions. The fields buffer is overwritten by each hit.
struct JpLookup {
  tts_kx_jparser_obj *parser;
  const mbs *input;
  const tts_kx_Inifile *settings;
  const tts_kx_SF_symbol_file_t *symbols;
  tts_kx_BoxTable *table;
  KxHeap *heap;
  int shift;
  uint8_t *states;
  char (*fields)[KX_JP_FIELD_SIZE];
};

// One word over cells [first, last] with the given fields; 1, or 0 without
// memory.
int jp_loc_add_word(JpLookup *c, int first, int last, const char *pos, const char *pron, const char *wcost) {
  char surface[2 * 2048 + 1];
  // Text that cannot be converted gives no word but still counts as success.
  if (tts_kx_mbs2sjis(c->input, first, last - first + 1, surface, (int)sizeof surface) < 0) return 1;
  tts_kx_WordInfo *info = tts_kx_unknown_info_create(surface, pos, pron, wcost, c->heap);
  if (info == nullptr) return 0;
  return tts_kx_add_info_to_table(c->parser, info, first + c->shift, last - first, c->symbols, c->table, nullptr,
                                  c->settings, c->heap);
}

bool jp_loc_plain(const JpLookup *c, int index) { return c->states[index] == KX_JP_TAG_PLAIN; }

int jp_loc_unknown_by_kind(JpLookup *c) {
  const int n = c->input->length;
  uint8_t *kinds = tts_kx_heap_New<uint8_t>(c->heap, (size_t)n);
  if (kinds == nullptr) return 0;
  for (int i = 0; i < n; ++i) {
    if (!jp_loc_plain(c, i)) {
      // Tagged cells get a kind of their own, so a run cannot reach across a tag.
      kinds[i] = KX_JP_KIND_TAG;
      continue;
    }
    const int kind = tts_kx_get_char_kind(c->input, i);
    kinds[i] = kind < 0 || kind > 3 ? KX_JP_KIND_NONE : (uint8_t)kind;
  }
  // Must come before the runs are formed: a comma inside a number has to be a numeral by then for
  // the number to become one word.
  int ok = tts_kx_modify_comma(kinds, n, c->heap);
  for (int first = 0; ok && first < n;) {
    const uint8_t kind = kinds[first];
    // Longer runs are split: 40 numerals become a word of 32 and one of 8. The other kinds are
    // split after 16 cells.
    const int limit = kind == 1 ? 32 : 16;
    int last = first;
    while (last + 1 < n && kinds[last + 1] == kind && last + 1 - first < limit) ++last;
    if (kind >= 1 && kind <= 3) {
      char *pron = tts_kx_get_pron_from_grapheme(c->input, first, last, kind, c->heap);
      // The kind indexes the POS names, which the range check above keeps within the table. A
      // missing pronunciation ends the loop as a lack of memory.
      ok = pron != nullptr && jp_loc_add_word(c, first, last, tts_kx_Dtype[kind], pron, "922");
      tts_kx_heap_Free(c->heap, pron);
    }
    first = last + 1;
  }
  tts_kx_heap_Free(c->heap, kinds);
  return ok;
}

void jp_loc_report_empty(tts_kx_jparser_obj *parser, const char *field, const char *key) {
  if (parser != nullptr && parser->log != nullptr)
    tts_kx_log_OutPublic(parser->log, parser->mod, KX_JP_MSG_EMPTY_FIELD, "%s%s%s%s", "empty field", field,
                         "word=", key);
}

}  // namespace

// Fields come in threes of POS, PRON and WCOST, and each group makes one word with the same
// surface in the same cell. An error returned from here ends the whole dictionary step.
TAMR_ERROR tts_kx_add_dict_solutions(tts_kx_jparser_obj *parser, char (*fields)[KX_JP_FIELD_SIZE], int fieldCount,
                                     const char *surface, const char *key, int start, int k,
                                     const tts_kx_SF_symbol_file_t *symbols, tts_kx_BoxTable *table,
                                     const tts_kx_Inifile *settings, KxHeap *heap) {
  if (surface[0] == '\0') {
    jp_loc_report_empty(parser, "WORD", key);
    return KX_JP_ERR_FIELD;
  }
  for (int f = 0; f + 2 < KX_JP_FIELD_COUNT; f += 3) {
    const char *pos = fields[f], *pron = fields[f + 1], *wcost = fields[f + 2];
    // The first group must be there. Later ones end at the field count or at a group with neither
    // POS nor PRON; a group with just one of the two is an error.
    if (f > 0 && (f >= fieldCount || (pos[0] == '\0' && pron[0] == '\0'))) break;
    if (pos[0] == '\0' || pron[0] == '\0') {
      jp_loc_report_empty(parser, pos[0] == '\0' ? "POS" : "PRON", key);
      return KX_JP_ERR_FIELD;
    }
    // An empty cost is passed as null, so the word gets no WCOST field, and the lattice refuses
    // words without one.
    tts_kx_WordInfo *info = tts_kx_unknown_info_create(surface, pos, pron, wcost[0] != '\0' ? wcost : nullptr, heap);
    if (info == nullptr || tts_kx_add_info_to_table(parser, info, start, k, symbols, table, nullptr, settings, heap) == 0)
      return KX_JP_ERR_NO_MEMORY;
  }
  return 0;
}

namespace {

// Every length looked up from start s.
TAMR_ERROR jp_loc_lookup_from(JpLookup *c, const mbs *keys, const WparserDictRecord *dict, const JpDomains *domains,
                              const char **domain, int maxWordLength, int s) {
  const int n = c->input->length;
  char hints[KX_JP_FIELD_SIZE] = {};
  int nextHint = 0;
  bool hit = false;
  // Lengths grow by one until the first hit. From then on the hit's hint list decides, each
  // character minus '0' being the next length. If length 2 hits with hints "43", lengths 4 and 3
  // are tried and the search from this start ends.
  for (int l = 1;;) {
    // Lengths taken from hints pass through the same checks, so one that is zero, too long or
    // beyond the input ends the search quietly. A tagged last cell ends it too.
    if (l <= 0 || l > maxWordLength || s + l > n || !jp_loc_plain(c, s + l - 1)) return 0;
    char key[KX_JP_FIELD_SIZE + 1], surface[2 * KX_JP_FIELD_SIZE + 1];
    // The normalized cells are what the dictionary is asked for, while the word's surface comes
    // from the input as it was.
    if (tts_kx_mbs2sjis(keys, s, l, key, (int)sizeof key) < 0) return 0;
    if (tts_kx_mbs2sjis(c->input, s, l, surface, (int)sizeof surface) < 0) return 0;
    // The chosen domain is kept through the pointer for later lengths and later starts, as the
    // fallback for words that cross a border.
    if (domains != nullptr) *domain = jp_loc_domain_of(domains, s, l, *domain);
    char *payload = nullptr;
    uint8_t separator = 0;
    TAMR_ERROR e = 0;
    const int length = key[0] == '\0' ? -1 : tts_kx_lookup_JPARSER(dict, key, &payload, &separator, *domain, &e);
    if (e != 0) return e;
    if (length < 0) {
      // Before the first hit a miss means trying one cell more; afterwards it means the next hint,
      // or the end when none is left.
      if (!hit) {
        ++l;
        continue;
      }
      if (hints[nextHint] == '\0') return 0;
      l = hints[nextHint++] - '0';
      continue;
    }
    const int fieldCount = tts_kx_CopyOutput_JPARSER(c->fields, KX_JP_FIELD_COUNT, payload, length, separator);
    // A POS field may carry the hint list after a comma; only the first
    // hit's list is followed.
    char *comma = std::strchr(c->fields[0], ',');
    if (comma != nullptr) *comma = '\0';
    if (!hit) {
      hit = true;
      // The hint text is the rest of a field after its comma, so it is shorter than a field and
      // fits the buffer of that size.
      if (comma != nullptr) std::strcpy(hints, comma + 1);
    }
    // With an empty POS the entry adds no word, but its hints still lead on: a field ",3" only
    // says to try length 3.
    if (c->fields[0][0] != '\0') {
      e = tts_kx_add_dict_solutions(c->parser, c->fields, fieldCount, surface, key, s + c->shift, l - 1, c->symbols,
                                    c->table, c->settings, c->heap);
      if (e != 0) return e;
    }
    if (hints[nextHint] == '\0') return 0;
    l = hints[nextHint++] - '0';
  }
}

TAMR_ERROR jp_loc_generic_unknown(JpLookup *c, int positions) {
  uint8_t *flags = tts_kx_heap_New<uint8_t>(c->heap, (size_t)positions);
  if (flags == nullptr) return KX_JP_ERR_NO_MEMORY;
  // Reads the coverage left by all earlier steps, so words added to the table after this point
  // would not be seen.
  tts_kx_box_hash_set_unknown(c->table, positions, flags);
  int ok = 1;
  // Starts after the begin symbol's position, which has no input cell behind it.
  for (int p = c->shift; ok && p < positions;) {
    if (flags[p] == 0) {
      ++p;
      continue;
    }
    // Neighbouring uncovered positions become one word: if 4, 5 and 6 are free and 7 is covered,
    // the word spans 4 to 6.
    int q = p;
    while (q + 1 < positions && flags[q + 1] == 1) ++q;
    ok = jp_loc_add_word(c, p - c->shift, q - c->shift, c->settings->unknownCategory,
                         c->settings->unknownPronunciation, "922");
    p = q + 1;
  }
  tts_kx_heap_Free(c->heap, flags);
  return ok ? 0 : KX_JP_ERR_NO_MEMORY;
}

TAMR_ERROR jp_loc_collect(JpLookup *c, const WparserDictRecord *dict, int maxWordLength, const IntMarkerT *markers,
                          int markerCount, const IntMarkerT *regionMarker, const tts_kx_JpMarkerArgs *args,
                          int useDomains, mbs *keys, JpDomains *domains) {
  const int n = c->input->length;
  // The states come first because both the unknown words by kind and the dictionary lookups ask
  // whether a cell is plain.
  tts_kx_mark_tag_state(c->input, c->states);
  if (c->shift == 1) {
    // The begin symbol is an ordinary word with an empty surface and cost 0 at position 0, so the
    // lattice needs no special case for it.
    tts_kx_WordInfo *begin = tts_kx_unknown_info_create("", c->settings->beginSymbol, " ", "0", c->heap);
    if (begin == nullptr ||
        tts_kx_add_info_to_table(c->parser, begin, 0, 0, c->symbols, c->table, nullptr, c->settings, c->heap) == 0)
      return KX_JP_ERR_NO_MEMORY;
  }
  // These words are added ahead of the dictionary's, so they come first in a box they share, and
  // with merging on they are the ones that later equal words join.
  if (c->settings->unknownByKind == 1 && !jp_loc_unknown_by_kind(c)) return KX_JP_ERR_NO_MEMORY;
  // The keys are a separate copy because normalizing changes the cells in place and the surfaces
  // still need the original ones.
  TAMR_ERROR e = tts_kx_mbs_copy(keys, c->input, 0, n, c->heap);
  if (e != 0) return KX_JP_ERR_NO_MEMORY;
  tts_kx_mbs_normalize(keys);
  const bool withDomains = useDomains == 1;
  if (withDomains && !jp_loc_build_domains(domains, markers, markerCount, regionMarker, args, n, c->heap))
    return KX_JP_ERR_NO_MEMORY;
  // Without domain ranges this default is used for every lookup.
  const char *domain = tts_kx_getMarkerArgStr(1);
  for (int s = 0; s < n; ++s) {
    // A key cell without bytes cannot begin a word; a dictionary word from an earlier start may
    // still cover it.
    if (keys->cells[s].count == 0) continue;
    e = jp_loc_lookup_from(c, keys, dict, withDomains ? domains : nullptr, &domain, maxWordLength, s);
    if (e != 0) return e;
  }
  // Must run last, as it fills exactly what the begin symbol, the words by kind and the dictionary
  // left uncovered. With no category set, gaps stay for the lattice to deal with.
  if (c->settings->unknownCategory[0] != '\0') return jp_loc_generic_unknown(c, n + c->shift);
  return 0;
}

}  // namespace

// Holds the temporary buffers and frees them on success and failure alike. Words already added
// stay in the table after an error, and the caller frees them with it.
TAMR_ERROR tts_kx_look_up_dictionary(tts_kx_jparser_obj *parser, const mbs *input, const tts_kx_Inifile *settings,
                                     int maxWordLength, const tts_kx_SF_symbol_file_t *symbols,
                                     tts_kx_BoxTable *table, KxHeap *heap, const WparserDictRecord *dict,
                                     const IntMarkerT *markers, int markerCount, const IntMarkerT *regionMarker,
                                     const tts_kx_JpMarkerArgs *args, int useDomains, int *success) {
  if (success != nullptr) *success = 0;
  if (input == nullptr || settings == nullptr || symbols == nullptr || table == nullptr || heap == nullptr ||
      success == nullptr || (markerCount > 0 && markers == nullptr))
    return KX_JP_ERR_INVALID_ARG;
  // Leaves success at 0 without an error. The limit is one below the 16-bit maximum because a
  // begin symbol adds a position.
  if (input->length > INT16_MAX - 1) return 0;
  JpLookup c{parser, input, settings, symbols, table, heap, settings->beginSymbol[0] != '\0' ? 1 : 0, nullptr,
             nullptr};
  c.fields = static_cast<char(*)[KX_JP_FIELD_SIZE]>(tts_kx_heap_Alloc(heap, KX_JP_FIELD_COUNT * KX_JP_FIELD_SIZE));
  // The extra element keeps the request above zero bytes for an empty input.
  c.states = tts_kx_heap_New<uint8_t>(heap, (size_t)input->length + 1);
  mbs keys{nullptr, 0};
  JpDomains domains{nullptr, 0, 0};
  // Stands as the result when one of the two buffers could not be allocated and the collecting
  // step is skipped.
  TAMR_ERROR e = KX_JP_ERR_NO_MEMORY;
  if (c.fields != nullptr && c.states != nullptr)
    e = jp_loc_collect(&c, dict, maxWordLength, markers, markerCount, regionMarker, args, useDomains, &keys,
                       &domains);
  tts_kx_heap_Free(heap, domains.ranges);
  tts_kx_mbs_free(&keys, heap);
  tts_kx_heap_Free(heap, c.states);
  tts_kx_heap_Free(heap, c.fields);
  if (e == 0) *success = 1;
  return e;
}
