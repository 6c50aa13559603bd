// Fuzz target: the Japanese parser's dictionary step and chart parser over
// arbitrary dictionary results. The input is a mode byte (lookup mode in
// bits 0-1, parse method in bits 2-3, begin symbol bit 4, merge bit 5,
// domains bit 6, unknown-by-kind bit 7), Shift-JIS text up to a NUL, then
// the results every lookup answers, one per line, fields separated by '|'.
// Every box word then becomes a chart terminal and the parse runs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/wordparsers/jp_cyk.h"
#include "platform/heap.h"

namespace {

// Splits the input into a mode byte, a text and canned dictionary results, then runs the text
// through the dictionary step with a stub service whose two lookups give the same answer whatever
// they are asked. The words found land in a box table, are copied as terminals into a chart, and
// one of three parse methods runs over that chart. The stub reads global state, so g_results must
// be filled before the dictionary step starts. Chart, boxes and cells are released at the end
// whether or not a parse took place.
void *FzMalloc(void *, size_t n) { return std::malloc(n ? n : 1); }
void *FzCalloc(void *, size_t c, size_t n) { return std::calloc(c ? c : 1, n ? n : 1); }
void *FzRealloc(void *, void *p, size_t n) { return std::realloc(p, n ? n : 1); }
void FzFree(void *, void *p) { std::free(p); }

std::vector<std::string> g_results;
// Backing storage for the pointers in g_values; both stay valid only until the next Answer call,
// which clears them.
std::vector<std::vector<char>> g_buffers;
std::vector<char *> g_values;

// Fresh copies for every call: the step cuts results in place.
TAMR_ERROR Answer(char ***values, TAMR_U16 *count, uint8_t *separator) {
  g_buffers.clear();
  g_values.clear();
  for (const auto &r : g_results) {
    g_buffers.emplace_back(r.begin(), r.end());
    g_buffers.back().push_back('\0');
  }
  // Pointers are collected in a second pass, once g_buffers has stopped growing, so that its
  // growth cannot affect them.
  for (auto &b : g_buffers) g_values.push_back(b.data());
  *values = g_values.data();
  *count = (TAMR_U16)g_values.size();
  *separator = '|';
  return 0;
}

TAMR_ERROR FzLookup(KX_HSAFE, const char *, const char *, char ***values, TAMR_U16 *count, uint8_t *separator) {
  return Answer(values, count, separator);
}

TAMR_ERROR FzPartLookup(KX_HSAFE, const char *, const char *, char ***values, TAMR_U16 *count, uint8_t *separator,
                        uint8_t) {
  return Answer(values, count, separator);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KxHeapTable table{FzMalloc, FzCalloc, FzRealloc, FzFree, nullptr, nullptr, nullptr};
  static KxHeap heap{&table, nullptr};
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t *end = data + size;
  // With a one-byte input the search length is zero and nothing is found; the text is then empty
  // and there are no results.
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data + 1, 0, size - 1));
  const std::string text(data + 1, nul != nullptr ? nul : end);
  if (text.size() > 400) return 0;
  g_results.clear();
  if (nul != nullptr) {
    std::string line;
    for (const uint8_t *p = nul + 1; p < end; ++p) {
      if (*p == '\n') {
        g_results.push_back(line);
        line.clear();
      } else if (*p != 0) {
        // NUL bytes are dropped, so each result remains one whole C string after Answer appends
        // its terminator.
        line.push_back((char)*p);
      }
    }
    // A last line without a newline still counts, while an empty line ended by a newline is kept
    // as an empty result.
    if (!line.empty()) g_results.push_back(line);
    if (g_results.size() > 16) g_results.resize(16);
  }

  IFeDctLkp service{};
  service.LookupUtf = &FzLookup;
  service.PartLookupUtf = &FzPartLookup;
  const WparserDictRecord dict{&service, KX_HSAFE{}, 1, (TAMR_S32)(mode & 3), 0};
  tts_kx_Inifile settings = tts_kx_Inifile_global;
  if ((mode & 0x10) == 0) settings.beginSymbol[0] = '\0';
  settings.mergeIdenticalWords = (mode >> 5) & 1;
  settings.unknownByKind = (mode >> 7) & 1;
  // Maps the two bits onto methods 1 to 3: 0, 1 and 2 give 1, 2 and 3, and 3 wraps round to 1.
  settings.parseMethod = 1 + ((mode >> 2) & 3) % 3;
  tts_kx_jparser_obj parser{};
  parser.heap = &heap;
  parser.dict = dict;
  if (tts_kx_jparser_set_symbols(&parser, &settings) != 0) return 0;

  mbs cells{nullptr, 0};
  if (tts_kx_mbs_create(&cells, 0, text.c_str(), &heap) != 0) return 0;
  auto boxes = std::make_unique<tts_kx_BoxTable>();
  tts_kx_box_hash_clear(boxes.get());
  IntMarkerT markers[2] = {};
  markers[0].type = 21;
  markers[1].type = 21;
  markers[1].curPos = 4;
  // The number 4 is also the offset of "normal" in args below, just past "tel" and its NUL.
  markers[1].arg.number = 4;
  const char args[] = "tel\0normal";
  const tts_kx_JpMarkerArgs argBlock{args, sizeof args};
  int success = 0;
  tts_kx_look_up_dictionary(&parser, &cells, &settings, 20, tts_kx_jp_tables()->symbols, boxes.get(), &heap, &dict,
                            markers, 2, &markers[0], &argBlock, (mode >> 6) & 1, &success);
  // The begin symbol takes a position of its own: three cells with it give n = 4, without it n =
  // 3.
  const int n = cells.length + (settings.beginSymbol[0] != '\0' ? 1 : 0);
  if (success == 1 && n > 0) {
    auto chart = std::make_unique<tts_kx_Chart>();
    tts_kx_cyk_clear(chart.get());
    // Caps the trees in the chart, since ambiguous input could otherwise make the parse grow out
    // of hand.
    chart->treeLimit = 3000;
    bool covered = true;
    std::vector<uint8_t> flags((size_t)n);
    tts_kx_box_hash_set_unknown(boxes.get(), n, flags.data());
    // A single nonzero flag marks a position without a word and rules out the parse.
    for (uint8_t f : flags) covered = covered && f == 0;
    // Visits each start s with each extent k that stays inside the sentence; for n = 3 and s = 1,
    // k is 0 or 1.
    for (int s = 0; s < n; ++s)
      for (int k = 0; s + k < n; ++k)
        for (tts_kx_WordData *w = tts_kx_box_hash_get_leading_word(boxes.get(), s, k, tts_kx_box_hash_get_address(s, k));
             w != nullptr; w = w->next) {
          tts_kx_ChartTree *t = tts_kx_cyk_terminal_create(w->pos, w->info, 0, w->attrs, s, k, &heap);
          // A nonzero return means the chart did not take the tree, so it is freed here; an
          // accepted tree belongs to the chart and goes with tts_kx_cyk_free_all.
          if (t != nullptr && tts_kx_add_partial_tree_checking_FI(chart.get(), t, s, k, 0, &heap) != 0)
            tts_kx_cyk_tree_free(t, &heap);
        }
    // The covering needs a terminal at every position.
    if (covered) {
      tts_kx_ParseResult *r = settings.parseMethod == 1   ? tts_kx_parse_cyk(&parser, chart.get(), n, &settings, &heap)
                              : settings.parseMethod == 2 ? tts_kx_parse_cyk_as(&parser, chart.get(), n, &settings, &heap)
                                                          : tts_kx_parse_cyk_as_step(&parser, chart.get(), n, &settings,
                                                                                     &heap);
      // A null result is tolerated, but one that is returned must carry status 1 or 2.
      if (r != nullptr && r->status != 1 && r->status != 2) std::abort();
      tts_kx_parser_result_free(r, &heap);
    }
    tts_kx_cyk_free_all(chart.get(), &heap);
  }
  tts_kx_box_hash_free(boxes.get(), &heap);
  tts_kx_mbs_free(&cells, &heap);
  return 0;
}
