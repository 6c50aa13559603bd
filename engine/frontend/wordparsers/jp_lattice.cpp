// Lattice forward pass, backward best-first search and the driver that runs
// the dictionary step, the lattice and the chart parser over one region.
#include "frontend/wordparsers/jp_lattice.h"

#include <cstring>

#include "platform/heap.h"

namespace {

// "WCOST" as a signed decimal; false when absent or not a number.
bool jp_loc_word_cost(const tts_kx_WordData *word, int64_t *cost) {
  char text[KX_JP_FIELD_SIZE * 2];
  const int n = tts_kx_info_text(word->info, "WCOST", text, (int)sizeof text);
  // Zero covers an empty value and a negative count an absent field; neither holds a digit.
  if (n <= 0) return false;
  int i = 0;
  bool negative = false;
  // One leading sign is accepted and skipped, so "-12" gives -12 and "+12" gives 12. A sign with
  // nothing after it fails the check below.
  if (text[0] == '-' || text[0] == '+') negative = text[i++] == '-';
  if (i >= n) return false;
  int64_t v = 0;
  for (; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    // Once v reaches 10^14 further digits are still checked but no longer added, so v stays below
    // 10^15 and cannot overflow. Twenty nines come out as fifteen nines.
    if (v < INT64_C(100000000000000)) v = v * 10 + (text[i] - '0');
  }
  *cost = negative ? -v : v;
  return true;
}

// Appends at the tail, so nodes of one list stay in the order they were made. Walking the address
// of each link lets an empty list take the same path as a filled one.
void jp_loc_append_start(tts_kx_LatticeNode **list, tts_kx_LatticeNode *node) {
  while (*list != nullptr) list = &(*list)->nextStart;
  *list = node;
}

// A node sits in a start list and an end list at once; this one is threaded through nextEnd, so
// the two chains do not disturb each other.
void jp_loc_append_end(tts_kx_LatticeNode **list, tts_kx_LatticeNode *node) {
  while (*list != nullptr) list = &(*list)->nextEnd;
  *list = node;
}

int64_t jp_loc_symbol(const tts_kx_LatticeNode *node) {
  return node->word != nullptr ? node->word->pos : -1;
}

}  // namespace

// Meant to be called in a row for one word: the first call passes null and gets the node, and
// later calls pass it back with a further predecessor. A node refused for too many predecessors
// stays linked in its lists and is freed with them.
tts_kx_LatticeNode *tts_kx_add_to_lattice(tts_kx_LatticeNode *predecessor, tts_kx_LatticeNode *node,
                                          tts_kx_WordData *word, int start, int k, tts_kx_LatticeNode **starts,
                                          tts_kx_LatticeNode **ends, const tts_kx_CT_connection_table_t *table,
                                          KxHeap *heap) {
  if (node == nullptr) {
    int64_t cost = 0;
    // The cost is read before anything is allocated, so a word without a usable one leaves nothing
    // to undo. The end node has no word and costs 0.
    if (word != nullptr && !jp_loc_word_cost(word, &cost)) return nullptr;
    // start + k + 1 is the larger of the two list indexes used below, so one upper check covers
    // both. The end node of a 2048-position region has start 2048 and k 0, which gives 2049, the
    // last of the 2050 lists.
    if (start < 0 || k < 0 || start + k + 1 >= KX_JP_LISTS) return nullptr;
    // The predecessor count, the total cost and both links are not set here, so the code relies on
    // the heap call returning a cleared node.
    node = tts_kx_heap_New<tts_kx_LatticeNode>(heap);
    if (node == nullptr) return nullptr;
    node->word = word;
    node->wordCost = cost;
    node->start = start;
    node->k = k;
    node->isEnd = word == nullptr ? 1 : 0;
    // A word over positions 3 and 4 has start 3 and k 1: it goes into starts[4] and ends[5]. The
    // start index is one higher than the position because list 0 is kept for the start node.
    jp_loc_append_start(&starts[start + 1], node);
    jp_loc_append_end(&ends[start + k + 1], node);
  }
  if (predecessor == nullptr) return node;
  if (node->predCount >= KX_JP_MAX_PREDECESSORS) return nullptr;
  // Both borders of the region are passed to the connection table as -1, on the left for the start
  // node and on the right for the end node.
  const int64_t left = predecessor->isStart ? -1 : jp_loc_symbol(predecessor);
  const int64_t right = node->isEnd ? -1 : jp_loc_symbol(node);
  // conn[i] must belong to pred[i], so both are written at the same index and the count moves on
  // after that.
  node->conn[node->predCount] = tts_kx_connection_table(left, right, table);
  node->pred[node->predCount++] = predecessor;
  return node;
}

namespace {

// The node over every predecessor of end list j (or none).
bool jp_loc_link(tts_kx_WordData *word, int j, int k, tts_kx_LatticeNode **starts, tts_kx_LatticeNode **ends,
                 const tts_kx_CT_connection_table_t *table, KxHeap *heap) {
  tts_kx_LatticeNode *node = nullptr;
  // Nothing ends just before j, so the node is made without predecessors. It still has to exist:
  // later words may connect to it, and the back trace fills the gap before it.
  if (ends[j] == nullptr) return tts_kx_add_to_lattice(nullptr, nullptr, word, j, k, starts, ends, table, heap) != nullptr;
  // The first round creates the node and the others add to it. Because k is not negative, the node
  // is appended to an end list beyond j, so the list being walked does not grow.
  for (tts_kx_LatticeNode *p = ends[j]; p != nullptr; p = p->nextEnd) {
    node = tts_kx_add_to_lattice(p, node, word, j, k, starts, ends, table, heap);
    if (node == nullptr) return false;
  }
  return true;
}

}  // namespace

tts_kx_LatticeNode *tts_kx_forward_dp(int n, const tts_kx_Inifile *, const tts_kx_BoxTable *boxes,
                                      tts_kx_LatticeNode **starts, tts_kx_LatticeNode **ends,
                                      const tts_kx_CT_connection_table_t *table, KxHeap *heap) {
  // With n at most 2048, the index n + 1 used for the end node still lies within the lists.
  if (n < 0 || n > KX_JP_MAX_POSITIONS) return nullptr;
  for (int i = 0; i < KX_JP_LISTS; ++i) starts[i] = ends[i] = nullptr;
  tts_kx_LatticeNode *begin = tts_kx_heap_New<tts_kx_LatticeNode>(heap);
  if (begin == nullptr) return nullptr;
  begin->isStart = 1;
  starts[0] = begin;
  ends[0] = begin;
  // Start positions must go upward. A word ending just before j started before j, so ends[j] is
  // complete by the time words starting at j look for their predecessors.
  for (int j = 0; j < n; ++j)
    for (int k = 0; k <= n - j - 1; ++k)
      for (tts_kx_WordData *w = tts_kx_box_hash_get_leading_word(boxes, j, k, tts_kx_box_hash_get_address(j, k));
           w != nullptr; w = w->next)
        if (!jp_loc_link(w, j, k, starts, ends, table, heap)) return nullptr;
  // The end node: start n, in start list n + 1 and end list n + 1.
  if (!jp_loc_link(nullptr, n, 0, starts, ends, table, heap)) return nullptr;
  // Words start at n - 1 at the latest, which is list n, so this list holds the end node alone.
  tts_kx_LatticeNode *end = starts[n + 1];
  // A predecessor starts before the node it leads to, so going through the start lists in rising
  // order means its cost is final when it is read. The start node in list 0 is left out and keeps
  // its cost.
  for (int s = 1; s <= n + 1; ++s)
    for (tts_kx_LatticeNode *node = starts[s]; node != nullptr; node = node->nextStart) {
      if (node->predCount == 0) {
        // The high fixed cost steers paths away from words that follow a gap but does not rule
        // them out. The null best pointer is what tells the back trace that a gap lies here.
        node->cost = KX_JP_NO_PREDECESSOR_COST;
        node->best = nullptr;
        continue;
      }
      for (int i = 0; i < node->predCount; ++i) {
        const tts_kx_LatticeNode *p = node->pred[i];
        // A node's cost leaves out its own word cost, which its successor adds. A predecessor with
        // cost 100 and word cost 30 over a connection of 5 offers 135.
        const int64_t c = p->cost + node->conn[i] + p->wordCost;
        // The first predecessor is taken unconditionally because the node has no computed cost
        // yet. The strict comparison keeps the earlier one on a tie.
        if (i == 0 || c < node->cost) {
          node->cost = c;
          node->best = node->pred[i];
        }
      }
    }
  return end;
}

// Nodes are freed through the start lists alone, since each node is in exactly one of them;
// freeing through the end lists too would free it twice.
void tts_kx_lattice_word_free_all(int n, tts_kx_LatticeNode **starts, tts_kx_LatticeNode **ends, KxHeap *heap) {
  const int last = n + 1 < KX_JP_LISTS ? n + 1 : KX_JP_LISTS - 1;
  for (int s = 0; s <= last; ++s) {
    for (tts_kx_LatticeNode *node = starts[s]; node != nullptr;) {
      // The link is read first because it lives in the node about to be freed.
      tts_kx_LatticeNode *next = node->nextStart;
      tts_kx_heap_Free(heap, node);
      node = next;
    }
    starts[s] = nullptr;
  }
  for (int s = 0; s < KX_JP_LISTS; ++s) ends[s] = nullptr;
}

void tts_kx_lattice_word_print_all(tts_kx_jparser_obj *parser, int n, tts_kx_LatticeNode *const *starts) {
  static const char *const kFields[] = {"WORD", "POS", "PRON", "WCOST"};
  for (int s = 0; s <= n + 1 && s < KX_JP_LISTS; ++s) {
    tts_kx_log_OutText(parser->log, parser->mod, 5, 0, "[FDP] x=%d", s);
    int index = 0;
    for (const tts_kx_LatticeNode *node = starts[s]; node != nullptr; node = node->nextStart, ++index) {
      char line[512];
      size_t used = 0;
      line[0] = '\0';
      // A piece that does not fit with its terminator is dropped whole, so the line stays
      // terminated and is never cut inside a piece. A shorter piece after it may still be added.
      auto put = [&](const char *text) {
        const size_t len = std::strlen(text);
        if (used + len + 1 > sizeof line) return;
        std::memcpy(line + used, text, len + 1);
        used += len;
      };
      if (node->word == nullptr) {
        put(node->isStart ? "<_START> " : "<_END> ");
      } else {
        for (const char *name : kFields) {
          char value[2 * KX_JP_FIELD_SIZE + 1];
          // A negative result leaves the field out of the line instead of printing an unset
          // buffer.
          if (tts_kx_info_text(node->word->info, name, value, (int)sizeof value) < 0) continue;
          put(name);
          put(":");
          put(value);
          put(" ");
        }
      }
      tts_kx_log_OutText(parser->log, parser->mod, 5, 0, "[FDP] (%3d,%3d,%3d) %scost_h = %lld, word_cost = %lld",
                         node->start, node->k, index, line, (long long)node->cost, (long long)node->wordCost);
    }
  }
}

int tts_kx_times_limit_over(int, int, int64_t) { return 1; }

// ---- Chart words ----

int tts_kx_add_word_to_cyk_table(tts_kx_WordData *word, int start, int k, tts_kx_Chart *chart, KxHeap *heap) {
  // The info pointer identifies the box word, so a word shared by several of the best paths enters
  // the cell once. Two words with equal text but separate info lists both go in.
  for (const tts_kx_ChartTree *t = tts_kx_cyk_hash_get_leading_tree(chart, start, k); t != nullptr; t = t->next)
    if (t->kind == KX_JP_TERMINAL && t->info == word->info) return 1;
  tts_kx_ChartTree *t = tts_kx_cyk_terminal_create(word->pos, word->info, 0, word->attrs, start, k, heap);
  if (t == nullptr) return 0;
  // On failure the chart has not kept the tree, so it is freed here.
  if (tts_kx_add_partial_tree_checking_FI(chart, t, start, k, 0, heap) != 0) {
    tts_kx_cyk_tree_free(t, heap);
    return 0;
  }
  return 1;
}

int tts_kx_add_lattice_word_to_cyk_table(const tts_kx_LatticeNode *node, tts_kx_Chart *chart, KxHeap *heap) {
  // The start and end nodes have no word, which counts as success so that callers can pass whole
  // paths.
  if (node->word == nullptr) return 1;
  return tts_kx_add_word_to_cyk_table(node->word, node->start, node->k, chart, heap);
}

int tts_kx_add_unknown_to_cyk_table(const mbs *input, int shift, int from, int to, const tts_kx_Inifile *settings,
                                    const tts_kx_SF_symbol_file_t *symbols, tts_kx_Chart *chart, KxHeap *heap) {
  const int64_t symbol = tts_kx_get_number_of_symbol(symbols, settings->unknownCategory);
  if (symbol < 0 || from > to) return 0;
  // Positions become input cells by taking off the shift. With shift 1, positions 3 to 5 are cells
  // 2 to 4. Position 0 alone, which belongs to the begin symbol, gives a count of 0 and so an
  // empty surface.
  int first = from - shift;
  if (first < 0) first = 0;
  int count = to - shift + 1 - first;
  if (count < 0) count = 0;
  if (first + count > input->length) count = input->length > first ? input->length - first : 0;
  // Room for two bytes per cell and the terminator.
  const int capacity = 2 * count + 1;
  char *surface = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)capacity));
  if (surface == nullptr) return 0;
  // When there is no text or it cannot be converted, the word is still made, with an empty
  // surface, so the gap in the chart is closed either way.
  if (count == 0 || tts_kx_mbs2sjis(input, first, count, surface, capacity) < 0) surface[0] = '\0';
  tts_kx_WordInfo *info =
      tts_kx_unknown_info_create(surface, settings->unknownCategory, settings->unknownPronunciation, "0", heap);
  tts_kx_heap_Free(heap, surface);
  if (info == nullptr) return 0;
  tts_kx_ChartTree *t = tts_kx_cyk_terminal_create(symbol, info, 1, nullptr, from, to - from, heap);
  // Until a terminal exists the info list has no other holder, so it is freed directly. After
  // that, freeing the tree is enough.
  if (t == nullptr) {
    tts_kx_free_information(info, heap);
    return 0;
  }
  if (tts_kx_add_partial_tree_checking_FI(chart, t, from, to - from, 0, heap) != 0) {
    tts_kx_cyk_tree_free(t, heap);
    return 0;
  }
  return 1;
}

// ---- Backward search ----

namespace {

// An item is one partial path from a node to the end node. It can be in the tree of open items
// through left and right, and it stays in the chain through all even after it is taken, because
// items that extend it still point to it.
struct JpPathItem {
  tts_kx_LatticeNode *node;
  JpPathItem *left, *right;
  JpPathItem *link;  // the item it extends, toward the end node
  // g is the cost from this node to the end, its own word included. f adds the forward pass's cost
  // of reaching the node, so it estimates the whole path.
  int64_t g, f;
  JpPathItem *all;   // every item of the search, for freeing
};

struct JpPathList {
  JpPathItem *root;
  JpPathItem *all;
  int64_t made;
};

// Keys not above an existing one go left, so among equal keys the newest
// is taken first.
int tts_kx_mas_list_insert(JpPathList *list, tts_kx_LatticeNode *node, JpPathItem *link, int64_t g, int64_t f,
                           KxHeap *heap) {
  // The count includes items already taken, so the limit bounds the work and memory of the whole
  // search, not the number of open items.
  if (list->made >= KX_JP_MAX_PATH_ITEMS) return 0;
  JpPathItem *item = tts_kx_heap_New<JpPathItem>(heap);
  if (item == nullptr) return 0;
  *item = JpPathItem{node, nullptr, nullptr, link, g, f, list->all};
  list->all = item;
  ++list->made;
  // The cheapest extension of an item has the same f as the item itself, so taking the newest
  // among equals follows one path to its end before turning to others of the same cost.
  JpPathItem **at = &list->root;
  while (*at != nullptr) at = f <= (*at)->f ? &(*at)->left : &(*at)->right;
  *at = item;
  return 1;
}

// Goes along the chain of all items, since the tree no longer holds those that were taken.
void tts_kx_mas_list_free_recursive(JpPathList *list, KxHeap *heap) {
  for (JpPathItem *i = list->all; i != nullptr;) {
    JpPathItem *next = i->all;
    tts_kx_heap_Free(heap, i);
    i = next;
  }
  list->all = nullptr;
  list->root = nullptr;
}

// The smallest f is the leftmost item. It has no left child, so its right subtree can take its
// place. The item is not freed, as later items link to it.
JpPathItem *jp_loc_take_min(JpPathList *list) {
  JpPathItem **at = &list->root;
  if (*at == nullptr) return nullptr;
  while ((*at)->left != nullptr) at = &(*at)->left;
  JpPathItem *item = *at;
  *at = item->right;
  return item;
}

// The forward pass's best path, with one unknown word over each gap.
bool jp_loc_back_trace(tts_kx_LatticeNode *end, int n, const tts_kx_Inifile *settings, tts_kx_LatticeNode **ends,
                       const mbs *input, const tts_kx_SF_symbol_file_t *symbols, tts_kx_Chart *chart, KxHeap *heap) {
  const int shift = settings->beginSymbol[0] != '\0' ? 1 : 0;
  tts_kx_LatticeNode *w = end->best;
  int p = n;
  while (w == nullptr || w->isStart == 0) {
    if (w == nullptr) {
      // Nothing ends at p, so the search goes left to the nearest position where a word does end.
      // With p 5 and ends[4] and ends[3] empty but ends[2] filled, the unknown word covers 2 to 4
      // and the trace goes on from the first node of ends[2]. List 0 holds the start node, which
      // ends the loop.
      int j = p - 1;
      while (j > 0 && ends[j] == nullptr) --j;
      if (j < 0) j = 0;
      if (!tts_kx_add_unknown_to_cyk_table(input, shift, j, p - 1, settings, symbols, chart, heap)) return false;
      w = ends[j];
      p = j;
      continue;
    }
    if (!tts_kx_add_lattice_word_to_cyk_table(w, chart, heap)) return false;
    p = w->start;
    w = w->best;
  }
  return true;
}

}  // namespace

tts_kx_Chart *tts_kx_backward_as(tts_kx_LatticeNode *end, int paths, int n, const tts_kx_Inifile *settings,
                                 tts_kx_LatticeNode **ends, const mbs *input, const tts_kx_SF_symbol_file_t *symbols,
                                 tts_kx_Chart *chart, KxHeap *heap) {
  JpPathList list{nullptr, nullptr, 0};
  int completed = 0;
  // The end node's cost is the forward pass's best total, so the search starts with that as its
  // estimate.
  bool ok = tts_kx_mas_list_insert(&list, end, nullptr, 0, end->cost, heap) != 0;
  bool traced = false;
  for (int64_t round = 0; ok; ++round) {
    // As the check returns 1, a limit of 0 or more stops the search in round 0, before an item is
    // taken, and the forward pass's path is used. A negative limit lets the search run.
    if (settings->pathTimeLimit >= 0 && tts_kx_times_limit_over(settings->pathTimeLimit, n, round)) {
      if (completed == 0) {
        ok = jp_loc_back_trace(end, n, settings, ends, input, symbols, chart, heap);
        traced = true;
      }
      break;
    }
    JpPathItem *item = jp_loc_take_min(&list);
    if (item == nullptr) break;
    // Links lead from the start node to the end node, so the words are added from left to right.
    if (item->node->isStart) {
      for (const JpPathItem *i = item; ok && i != nullptr; i = i->link)
        if (i->node != end) ok = tts_kx_add_lattice_word_to_cyk_table(i->node, chart, heap) != 0;
      // The count is raised before the comparison, so one path is written even when paths is 0.
      if (++completed >= paths) break;
      continue;
    }
    // A node without predecessors adds nothing, and its partial path ends here. When every partial
    // path ends this way, the list runs empty with no path completed.
    for (int k = 0; ok && k < item->node->predCount; ++k) {
      tts_kx_LatticeNode *p = item->node->pred[k];
      // p->cost is never more than the real cost of reaching p from the start, so completed paths
      // come out in rising order of total cost.
      const int64_t g = item->g + p->wordCost + item->node->conn[k];
      ok = tts_kx_mas_list_insert(&list, p, item, g, g + p->cost, heap) != 0;
    }
  }
  // A search that ran dry before reaching the start node still gives the
  // forward pass's best path, as the time check does.
  if (ok && completed == 0 && !traced) ok = jp_loc_back_trace(end, n, settings, ends, input, symbols, chart, heap);
  tts_kx_mas_list_free_recursive(&list, heap);
  // Clearing the chart after freeing its trees matters because the driver frees the same chart
  // again on its way out.
  if (!ok) {
    tts_kx_cyk_free_all(chart, heap);
    tts_kx_cyk_clear(chart);
    return nullptr;
  }
  return chart;
}

// ---- Driver ----

namespace {

tts_kx_ParseResult *jp_loc_no_parse(KxHeap *heap) { return tts_kx_parser_result_create(2, nullptr, heap); }

tts_kx_ParseResult *jp_loc_parse_chart(tts_kx_jparser_obj *parser, const tts_kx_Inifile *settings,
                                       tts_kx_Chart *chart, int n, KxHeap *heap) {
  // This comes before the choice of method: the result has status 1 but no trees, whatever method
  // is set.
  if (settings->skipParse == 1) return tts_kx_parser_result_create(1, nullptr, heap);
  switch (settings->parseMethod) {
    case 1:
      return tts_kx_parse_cyk(parser, chart, n, settings, heap);
    case 2:
      return tts_kx_parse_cyk_as(parser, chart, n, settings, heap);
    case 3:
      return tts_kx_parse_cyk_as_step(parser, chart, n, settings, heap);
    default:
      return jp_loc_no_parse(heap);
  }
}

}  // namespace

TAMR_ERROR tts_kx_iso_parse_fdp_bas(tts_kx_jparser_obj *parser, const tts_kx_Inifile *settings, const mbs *input,
                                    const tts_kx_CT_connection_table_t *table, int trace,
                                    tts_kx_ParseResult **result, const IntMarkerT *markers, int markerCount,
                                    const IntMarkerT *regionMarker, const tts_kx_JpMarkerArgs *args,
                                    int useDomains) {
  if (result == nullptr) return KX_JP_ERR_INVALID_ARG;
  *result = nullptr;
  if (parser == nullptr || settings == nullptr || input == nullptr || table == nullptr) return KX_JP_ERR_INVALID_ARG;
  KxHeap *heap = parser->heap;
  // A begin symbol takes position 0 and moves the input cells up by one.
  const int n = input->length + (settings->beginSymbol[0] != '\0' ? 1 : 0);
  tts_kx_JpWork *work = tts_kx_heap_New<tts_kx_JpWork>(heap);
  // Returns 0 with a null result: a lack of memory here is not reported as an error of the
  // dictionary step.
  if (work == nullptr) return 0;
  if (n > KX_JP_MAX_POSITIONS) {
    tts_kx_log_OutPublic(parser->log, parser->mod, KX_JP_MSG_MAX_LENGTH, "%s%d", "maxlength", KX_JP_MAX_POSITIONS);
    tts_kx_heap_Free(heap, work);
    *result = jp_loc_no_parse(heap);
    return 0;
  }
  const tts_kx_SF_symbol_file_t *symbols = tts_kx_jp_tables()->symbols;
  // The heads must be cleared before the lookup, since both adding a word and freeing the table
  // follow them.
  tts_kx_box_hash_clear(&work->boxes);
  int success = 0;
  TAMR_ERROR e = tts_kx_look_up_dictionary(parser, input, settings, tts_kx_Max_word_length_in_dic, symbols,
                                           &work->boxes, heap, &parser->dict, markers, markerCount, regionMarker,
                                           args, useDomains, &success);
  // An error is returned with the result left null. A step that ended without error but also
  // without success is logged and answered with a "no parse" record.
  if (e != 0 || success != 1) {
    tts_kx_box_hash_free(&work->boxes, heap);
    tts_kx_heap_Free(heap, work);
    if (e != 0) return e;
    tts_kx_log_OutPublic(parser->log, parser->mod, KX_JP_MSG_INCOMPLETE, nullptr);
    *result = jp_loc_no_parse(heap);
    return 0;
  }
  tts_kx_LatticeNode *end = tts_kx_forward_dp(n, settings, &work->boxes, work->starts, work->ends, table, heap);
  if (trace) {
    tts_kx_log_OutText(parser->log, parser->mod, 5, 0, "[FDP] Dumping LATTICE (RESULT OF FORWARD DP)");
    tts_kx_lattice_word_print_all(parser, n, work->starts);
  }
  tts_kx_ParseResult *r = nullptr;
  // Done even when the forward pass failed, so that the chart can be freed below without a search
  // having run.
  tts_kx_cyk_clear(&work->chart);
  tts_kx_Chart *chart = nullptr;
  if (end != nullptr)
    chart = tts_kx_backward_as(end, settings->pathCount, n, settings, work->ends, input, symbols, &work->chart, heap);
  if (chart != nullptr && trace) {
    tts_kx_log_OutText(parser->log, parser->mod, 5, 0, "[A*] RESULT OF BACKWARD A Star");
    tts_kx_log_intermediate_tree(parser, chart, settings);
  }
  // The chart's terminals take the words' info and attributes from the box table, not from the
  // nodes, so the lattice can go before the chart is parsed. The box table cannot.
  tts_kx_lattice_word_free_all(n, work->starts, work->ends, heap);
  r = chart != nullptr ? jp_loc_parse_chart(parser, settings, chart, n, heap) : jp_loc_no_parse(heap);
  // The chart goes before the box table, as its trees refer to word data that the table owns.
  tts_kx_cyk_free_all(&work->chart, heap);
  tts_kx_box_hash_free(&work->boxes, heap);
  tts_kx_heap_Free(heap, work);
  *result = r;
  return 0;
}
