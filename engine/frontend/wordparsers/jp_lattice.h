// The lattice search of the Japanese parser: one region's words from the
// dictionary step become lattice nodes, a forward pass finds the cheapest
// way to every node, a backward best-first search writes the cheapest
// path(s) into the chart, and the chart parser groups them.
#ifndef KX_FRONTEND_WORDPARSERS_JP_LATTICE_H
#define KX_FRONTEND_WORDPARSERS_JP_LATTICE_H

#include <cstdint>

#include "frontend/wordparsers/jp_cyk.h"

constexpr int KX_JP_MAX_POSITIONS = 2048;
constexpr int KX_JP_MAX_PREDECESSORS = 32;
constexpr int64_t KX_JP_NO_PREDECESSOR_COST = 1000000;
constexpr TAMR_U32 KX_JP_MSG_MAX_LENGTH = 52000;
constexpr TAMR_U32 KX_JP_MSG_INCOMPLETE = 52001;
// Path items one backward search may make; a larger search fails like a
// lack of memory (no parse). Several paths over a long region could
// otherwise grow the agenda without end.
constexpr int64_t KX_JP_MAX_PATH_ITEMS = 200000;

struct tts_kx_LatticeNode {
  tts_kx_WordData *word;  // borrowed from the box table; null for start and end
  int64_t cost;           // cheapest way from the start node to here
  int64_t wordCost;       // "WCOST"
  int64_t conn[KX_JP_MAX_PREDECESSORS];
  tts_kx_LatticeNode *pred[KX_JP_MAX_PREDECESSORS];
  tts_kx_LatticeNode *best;
  int predCount;
  tts_kx_LatticeNode *nextStart;  // next node of its start list
  tts_kx_LatticeNode *nextEnd;    // next node of its end list
  int isStart, isEnd;
  int start;
  int k;  // length - 1
};

// List p of `ends` holds the nodes ending just before position p; list
// p + 1 of `starts` the nodes starting at p (list 0 the start node).
constexpr int KX_JP_LISTS = KX_JP_MAX_POSITIONS + 2;
using tts_kx_LatticeLists = tts_kx_LatticeNode *[KX_JP_LISTS];

// One block per region: the lists, the box table and the chart.
struct tts_kx_JpWork {
  tts_kx_LatticeLists ends;
  tts_kx_LatticeLists starts;
  tts_kx_BoxTable boxes;
  tts_kx_Chart chart;
};

// Creates the node on the first call (node null) and links it into both
// lists; each call with a predecessor adds it with its connection cost.
// Null without memory, for a box word without "WCOST", or when the node
// already holds KX_JP_MAX_PREDECESSORS predecessors.
tts_kx_LatticeNode *tts_kx_add_to_lattice(tts_kx_LatticeNode *predecessor, tts_kx_LatticeNode *node,
                                          tts_kx_WordData *word, int start, int k, tts_kx_LatticeNode **starts,
                                          tts_kx_LatticeNode **ends, const tts_kx_CT_connection_table_t *table,
                                          KxHeap *heap);
// The end node (its cost is the best path's), or null (the nodes made so
// far stay in the lists for tts_kx_lattice_word_free_all).
tts_kx_LatticeNode *tts_kx_forward_dp(int n, const tts_kx_Inifile *settings, const tts_kx_BoxTable *boxes,
                                      tts_kx_LatticeNode **starts, tts_kx_LatticeNode **ends,
                                      const tts_kx_CT_connection_table_t *table, KxHeap *heap);
// Frees every node of the start lists 0 .. n + 1 and clears the lists.
void tts_kx_lattice_word_free_all(int n, tts_kx_LatticeNode **starts, tts_kx_LatticeNode **ends, KxHeap *heap);
void tts_kx_lattice_word_print_all(tts_kx_jparser_obj *parser, int n, tts_kx_LatticeNode *const *starts);

// 1 always: a set time limit counts as reached at every check.
int tts_kx_times_limit_over(int limit, int n, int64_t iteration);

// A terminal for the node's box word in cell (start, k); a cell already
// holding a terminal of that word is left as it is. 1, or 0 without memory.
int tts_kx_add_lattice_word_to_cyk_table(const tts_kx_LatticeNode *node, tts_kx_Chart *chart, KxHeap *heap);
int tts_kx_add_word_to_cyk_table(tts_kx_WordData *word, int start, int k, tts_kx_Chart *chart, KxHeap *heap);
// One unknown word over positions [from, to] (the cells shifted by
// `shift`). 1, 0 without memory or when the unknown category is no symbol.
int tts_kx_add_unknown_to_cyk_table(const mbs *input, int shift, int from, int to, const tts_kx_Inifile *settings,
                                    const tts_kx_SF_symbol_file_t *symbols, tts_kx_Chart *chart, KxHeap *heap);

// The chart with the words of the `paths` cheapest paths, or null (the
// chart's trees are then freed).
tts_kx_Chart *tts_kx_backward_as(tts_kx_LatticeNode *end, int paths, int n, const tts_kx_Inifile *settings,
                                 tts_kx_LatticeNode **ends, const mbs *input, const tts_kx_SF_symbol_file_t *symbols,
                                 tts_kx_Chart *chart, KxHeap *heap);

// The whole analysis of one region of cells. *result receives a result
// record (status 1 with output trees, or 2: no parse) or stays null when
// none can be made; the return value is 0 or an error of the dictionary
// step. `markers` are in the units the dictionary step takes.
TAMR_ERROR tts_kx_iso_parse_fdp_bas(tts_kx_jparser_obj *parser, const tts_kx_Inifile *settings, const mbs *input,
                                    const tts_kx_CT_connection_table_t *table, int trace,
                                    tts_kx_ParseResult **result, const IntMarkerT *markers, int markerCount,
                                    const IntMarkerT *regionMarker, const tts_kx_JpMarkerArgs *args,
                                    int useDomains);

#endif
