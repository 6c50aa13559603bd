// Chunking of the PandP sentence from the morpho-syntax tree (LD_SE_SYNTAX):
// the constituents the node rules pick and every terminal become MS nodes;
// nodes that contain a basicDef primitive are cut before it, nodes consumed
// by a longer one are dropped, and what is left must tile the text. Each
// node then gives its words a PHR label through the node-to-PHR rules.
#include <stdint.h>

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosynt.h"
#include "frontend/morphosyntax/mosyntdata.h"
#include "frontend/prosody/pandp_sentence.h"
#include "frontend/prosody/phrasing.h"
#include "platform/cstdlib.h"

namespace {

// Labels the words of one sentence from its syntax string. The last function,
// tts_kx_pandp_MsChunks, parses the string into a tree, flattens that into one growing node list,
// thins the list, checks it and writes the labels into the sentence. The steps share that list and
// have to run in this order, because sorting relies on a parent standing before its children and
// mapping expects nodes that meet word borders. The list owns copies of its labels, and both list
// and tree are released whether or not a step failed.
const RuleFileModule *const kMod = &tts_kx_ruleFileFePhrasing;
constexpr TAMR_U32 kNameSize = 128;
// Caps the text shown per node, so that 257 of the 1280 bytes of a log line remain for the label
// and the numbers.
constexpr TAMR_U32 kSliceMax = 1023;
// Trees nest no deeper than this; a deeper one is refused.
constexpr TAMR_U32 kMaxDepth = 200;

void hlp_Log(const RsrcRecord *rsrc, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The level is asked first, so a silent log costs no formatting. The finished line goes out
// through "%s", because sentence text in it may hold percent signs.
void hlp_Log(const RsrcRecord *rsrc, const char *format, ...) {
  if (!tts_kx_log_Accepts(rsrc->pLog, 5)) return;
  char line[1280];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "%s", line);
}

// One candidate chunk. The label is a heap copy owned by the node, and endPos is exclusive. A
// dropped node keeps its place with bActive 0, so indices stay valid while loops run over the
// list.
struct MSNode {
  char *label;
  TAMR_U16 startPos, endPos;
  TAMR_U32 bActive;
};
// An all-zero list is a valid empty one; entries is then null and the first add allocates it.
struct MSNodeList {
  MSNode *entries;
  TAMR_U32 count, capacity;
};

// Capacity goes 0, 32, 48, 64 and so on. The label is passed with a length because terminal labels
// are slices of the sentence text and have no terminator of their own.
TAMR_ERROR tts_kx_addMSNode(RsrcRecord *rsrc, MSNodeList *list, const char *label, TAMR_U32 n, TAMR_U32 start,
                            TAMR_U32 end) {
  if (list->count == list->capacity) {
    const TAMR_U32 bigger = list->capacity == 0 ? 32 : list->capacity + 16;
    // The result goes to a separate pointer first: when growing fails, the list still holds its
    // old block and can be freed as usual.
    MSNode *grown = static_cast<MSNode *>(tts_kx_heap_Realloc(rsrc->pHeap, list->entries, bigger * sizeof(MSNode)));
    if (grown == nullptr) return tts_kx_rulefile_NoMemory(kMod, rsrc->pLog);
    list->entries = grown;
    list->capacity = bigger;
  }
  // The copy is made before count goes up, so a failure here leaves no entry without a label.
  char *copy = tts_kx_pandp_Dup(rsrc, label, n);
  if (copy == nullptr) return tts_kx_rulefile_NoMemory(kMod, rsrc->pLog);
  list->entries[list->count++] = MSNode{copy, (TAMR_U16)start, (TAMR_U16)end, 1};
  return 0;
}

void tts_kx_freeMSNodes(RsrcRecord *rsrc, MSNodeList *list) {
  for (TAMR_U32 i = 0; i < list->count; ++i) tts_kx_heap_Free(rsrc->pHeap, list->entries[i].label);
  tts_kx_heap_Free(rsrc->pHeap, list->entries);
  *list = MSNodeList{};
}

// The first terminal's start and the last terminal's end below `node`.
void tts_kx_getStartAndEndFromMSTree(const SyntNode *node, TAMR_S32 *start, TAMR_S32 *end) {
  const SyntNode *first = node;
  while (first->firstChild != nullptr) first = first->firstChild;
  // Takes the last sibling after each step down. The siblings of the starting node itself are not
  // visited, so the range stays inside its own subtree.
  const SyntNode *last = node;
  while (last->firstChild != nullptr) {
    last = last->firstChild;
    while (last->next != nullptr) last = last->next;
  }
  *start = first->startPos;
  *end = last->endPos;
}

// Walks siblings in the loop and children by recursion, adding a constituent before anything below
// it. A failure leaves the nodes added so far in the list for the caller to free.
TAMR_ERROR tts_kx_extractFromMSTree(PandPData *d, KbSymTab *symTab, SyntNode *node, const char *text, TAMR_U32 len,
                                    MSNodeList *list, TAMR_U32 depth) {
  RsrcRecord *rsrc = d->rsrc;
  if (depth > kMaxDepth) return kMod->errFailed;
  for (; node != nullptr; node = node->next) {
    if (node->firstChild == nullptr) {
      // The cut is written back into the tree. With len 20, a terminal 15 to 21 becomes 15 to 20;
      // one that starts at 20 is then empty and refused below.
      if (node->endPos > (TAMR_S32)len) node->endPos = (TAMR_S32)len;
      if (node->startPos < 0 || node->startPos > (TAMR_S32)len || node->startPos >= node->endPos) {
        hlp_Log(rsrc, "error extracting from MS tree : OUTOFRANGE s32StartPos=%d s32EndPos=%d len=%d", node->startPos,
                node->endPos, len);
        return kMod->errFailed;
      }
      TAMR_U32 n = (TAMR_U32)(node->endPos - node->startPos);
      // One trailing blank is taken off the label but not off the position: "the " at 0 to 4 gets
      // the label "the" and still ends at 4, so it meets the next terminal. A terminal that is a
      // single blank keeps it.
      if (n > 1 && tts_kx_cstdlib_isspace((unsigned char)text[node->endPos - 1])) --n;
      const TAMR_ERROR e =
          tts_kx_addMSNode(rsrc, list, text + node->startPos, n, (TAMR_U32)node->startPos, (TAMR_U32)node->endPos);
      if (e != 0) return e;
      continue;
    }
    char name[kNameSize];
    // Made a valid empty string first, since the outcome of the lookup is not tested before strlen
    // reads the buffer.
    name[0] = 0;
    tts_kx_kbsymtab_ConsSymString(symTab, node->consId, name, sizeof name);
    TAMR_S32 index = -1;
    const char *target = nullptr;
    TAMR_ERROR e = tts_kx_pandp_MatchMap(&d->rules, &d->rules.ms[PANDP_MS_NODE], name,
                                         (TAMR_U32)tts_kx_cstdlib_strlen(name), &index, &target);
    if (e != 0) return e;
    // Only the fact that a rule matched counts here; the node is stored under its own name and the
    // rule's target is not used.
    if (index >= 0) {
      TAMR_S32 start = 0, end = 0;
      tts_kx_getStartAndEndFromMSTree(node, &start, &end);
      // Its last terminal is cut to the text only when it is reached.
      if (end > (TAMR_S32)len) end = (TAMR_S32)len;
      if (start < 0 || start > end) {
        hlp_Log(rsrc, "error extracting from MS tree : OUTOFRANGE s32StartPos=%d s32EndPos=%d len=%d", start, end, len);
        return kMod->errFailed;
      }
      if ((e = tts_kx_addMSNode(rsrc, list, name, (TAMR_U32)tts_kx_cstdlib_strlen(name), (TAMR_U32)start,
                                (TAMR_U32)end)) != 0)
        return e;
    }
    // The children are visited whether or not the constituent was picked, so its terminals are in
    // the list too and can stand in when it is cut later.
    if ((e = tts_kx_extractFromMSTree(d, symTab, node->firstChild, text, len, list, depth + 1)) != 0) return e;
  }
  return 0;
}

// One line per constituent, two blanks of indent per level: name, feature
// values (atoms by name, variables as "?n"), and a terminal's text.
void tts_kx_printMSTree(PandPData *d, KbSymTab *symTab, const SyntNode *node, const char *text, TAMR_U32 len,
                        TAMR_U32 depth) {
  if (!d->bDetailTrace || depth > kMaxDepth) return;
  for (; node != nullptr; node = node->next) {
    char line[512];
    TAMR_U32 at = 0;
    // Stops at 511 characters and keeps the line terminated, so a long constituent is cut in the
    // trace instead of overrunning it.
    auto add = [&](const char *t) {
      while (*t != 0 && at + 1 < sizeof line) line[at++] = *t++;
      line[at] = 0;
    };
    line[0] = 0;
    // At the greatest depth of 200 the indent takes 400 characters, which leaves 111 for the
    // constituent.
    for (TAMR_U32 i = 0; i < depth && at + 3 < sizeof line; ++i) add("  ");
    char name[kNameSize];
    name[0] = 0;
    tts_kx_kbsymtab_ConsSymString(symTab, node->consId, name, sizeof name);
    add(name);
    add("(");
    for (TAMR_S32 i = 0; i < node->feats.count && i < KX_FEATLIST_ROOM; ++i) {
      if (i > 0) add(",");
      char value[kNameSize];
      value[0] = 0;
      // The sign tells the two kinds apart: -7 is looked up as atom 7, while 3 is printed as "?3".
      if (node->feats.v[i] < 0) {
        tts_kx_kbsymtab_AtomSymString(symTab, -node->feats.v[i], value, sizeof value);
      } else {
        value[0] = '?';
        tts_kx_mosyntpal_CardToString((TAMR_U32)node->feats.v[i], 0, value + 1, sizeof value - 1);
      }
      add(value);
    }
    add(")");
    if (node->firstChild == nullptr) {
      // The tree is printed before extraction cuts any terminal, so one that reaches past the text
      // shows as an error here although extraction may still accept it.
      const bool fits = node->startPos >= 0 && node->startPos < node->endPos && node->endPos <= (TAMR_S32)len;
      if (fits) {
        char slice[kNameSize];
        TAMR_U32 n = (TAMR_U32)(node->endPos - node->startPos);
        if (n >= sizeof slice) n = sizeof slice - 1;
        tts_kx_cstdlib_memcpy(slice, text + node->startPos, n);
        slice[n] = 0;
        add(" <");
        add(slice);
        add(">");
      } else {
        add("<ERROR>");
      }
    }
    hlp_Log(d->rsrc, "%s", line);
    tts_kx_printMSTree(d, symTab, node->firstChild, text, len, depth + 1);
  }
}

void tts_kx_printMSNodes(PandPData *d, const MSNodeList *list, const char *title, bool activeOnly, const char *text) {
  if (!d->bDetailTrace) return;
  hlp_Log(d->rsrc, "%s", title);
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    const MSNode &n = list->entries[i];
    if (activeOnly && !n.bActive) continue;
    // The length is worked out and passed as a precision because the slice is not terminated; an
    // end before the start counts as empty.
    const TAMR_U32 k = n.endPos > n.startPos ? n.endPos - n.startPos : 0;
    hlp_Log(d->rsrc, "%d [%d] %s : <%d - %d> <%.*s>", i, n.bActive, n.label, n.startPos, n.endPos,
            (int)(k > kSliceMax ? kSliceMax : k), text + n.startPos);
  }
}

// The first pass only shortens nodes and the second only switches them off. Nothing is added, so
// the references into entries stay valid.
TAMR_ERROR tts_kx_sortMSNodes(PandPData *d, MSNodeList *list) {
  RsrcRecord *rsrc = d->rsrc;
  const bool detail = d->rules.detailTrace > 1;
  hlp_Log(rsrc, "Sort MS Nodes Pass 1 : constrain nodes containing primitives");
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    MSNode &a = list->entries[i];
    if (!a.bActive) continue;
    if (detail) hlp_Log(rsrc, "doing node %d", i);
    for (TAMR_U32 k = 0; k < list->count; ++k) {
      const MSNode &b = list->entries[k];
      // Positions are read as they stand now, so a node shortened in an earlier turn is compared
      // with its new end.
      if (k == i || !b.bActive || b.startPos < a.startPos || b.endPos > a.endPos) continue;
      if (detail) hlp_Log(rsrc, "checking node %d apply %d basicdef rules", k, d->rules.ms[PANDP_MS_BASICDEF].count);
      TAMR_S32 index = -1;
      const char *target = nullptr;
      const TAMR_ERROR e = tts_kx_pandp_MatchMap(&d->rules, &d->rules.ms[PANDP_MS_BASICDEF], b.label,
                                                 (TAMR_U32)tts_kx_cstdlib_strlen(b.label), &index, &target);
      if (e != 0) return e;
      if (index < 0) continue;
      // With a node 0 to 30 and a primitive 12 to 20, the node becomes 0 to 12, and what follows
      // is left to the nodes that start there. A primitive at the node's own start would leave it
      // empty, so it is passed over and the search goes on.
      if (b.startPos != a.startPos) {
        hlp_Log(rsrc, "decrease node %d from %d to %d", i, a.endPos, b.startPos);
        a.endPos = b.startPos;
        break;
      }
      hlp_Log(rsrc, "BLOCK decrease node %d from %d to %d, since matches entire node", i, a.endPos, b.startPos);
    }
  }
  hlp_Log(rsrc, "Sort MS Nodes Pass 2 : delete consumed nodes");
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    if (!list->entries[i].bActive) continue;
    const TAMR_U16 start = list->entries[i].startPos;
    // The longest node at this start is kept. The test is strict, so on equal length the current
    // node stays; a constituent over a single terminal comes earlier in the list and wins.
    TAMR_U32 keep = i;
    for (TAMR_U32 k = 0; k < list->count; ++k) {
      const MSNode &b = list->entries[k];
      if (b.bActive && b.startPos == start && b.endPos > list->entries[keep].endPos) keep = k;
    }
    const TAMR_U16 end = list->entries[keep].endPos;
    for (TAMR_U32 k = 0; k < list->count; ++k) {
      MSNode &b = list->entries[k];
      if (k == keep || !b.bActive) continue;
      // Drops what shares the start or lies wholly inside: with 0 to 12 kept, 0 to 4 and 4 to 12
      // go. A node that starts inside but ends beyond 12 stays active.
      if (b.startPos == start || (b.startPos > start && b.endPos <= end)) b.bActive = 0;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_validateMSNodes(PandPData *d, const MSNodeList *list) {
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    if (!list->entries[i].bActive) continue;
    TAMR_U32 next = i + 1;
    while (next < list->count && !list->entries[next].bActive) ++next;
    if (next >= list->count || next + 1 == list->count) continue;
    // Ends are exclusive, so a node ending at 12 must be followed by one starting at 12. A
    // mismatch fails the sentence before any label is written.
    if (list->entries[next].startPos != list->entries[i].endPos) {
      hlp_Log(d->rsrc, "could not extract from MS tree : node=%d", i);
      return kMod->errFailed;
    }
  }
  return 0;
}

// Both ends must fall on word borders, and the results are set only on success.
TAMR_ERROR tts_kx_getWordIdxForMSPhr(PandPData *d, const MSNode &node, TAMR_U16 *first, TAMR_U16 *last) {
  const PandPSentence *s = &d->sent;
  TAMR_U32 a = 0;
  while (a < s->numWords && s->words[a].fromPos != node.startPos) ++a;
  if (a >= s->numWords) {
    hlp_Log(d->rsrc, "cant match MS terminal node with start word : start position=%d", node.startPos);
    return kMod->errFailed;
  }
  for (TAMR_U32 b = a; b < s->numWords; ++b) {
    const TAMR_U32 to = s->words[b].toPos;
    // A node normally ends one past the word's toPos, for example toPos 11 and endPos 12. The last
    // word of the sentence may also end exactly at the node's end.
    if (to + 1 == node.endPos || (b + 1 == s->numWords && to == node.endPos)) {
      *first = (TAMR_U16)a;
      *last = (TAMR_U16)b;
      return 0;
    }
  }
  hlp_Log(d->rsrc, "cant match MS terminal node with end word : start position=%d start word=%d unknown end=%d",
          node.startPos, a, node.endPos);
  return kMod->errFailed;
}

TAMR_ERROR tts_kx_mapMSNodes2PHR(PandPData *d, const MSNodeList *list) {
  RsrcRecord *rsrc = d->rsrc;
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    const MSNode &n = list->entries[i];
    if (!n.bActive) continue;
    TAMR_S32 index = -1;
    const char *target = nullptr;
    TAMR_ERROR e = tts_kx_pandp_MatchMap(&d->rules, &d->rules.ms[PANDP_MS_PHR], n.label,
                                         (TAMR_U32)tts_kx_cstdlib_strlen(n.label), &index, &target);
    if (e != 0) return e;
    // Words of a node without a matching rule are still labelled, with "O".
    const char *label = index >= 0 && target != nullptr ? target : "O";
    if (index < 0) hlp_Log(rsrc, "no rules FIRE on \"%s\" -> \"%s\"", n.label, label);
    else if (d->rules.ms[PANDP_MS_PHR].items[index].type == 1)
      hlp_Log(rsrc, "regex rule %d FIRED \"%s\" -> \"%s\"", index, n.label, label);
    else hlp_Log(rsrc, "normal rule FIRED \"%s\" -> \"%s\"", n.label, label);
    TAMR_U16 first = 0, last = 0;
    if ((e = tts_kx_getWordIdxForMSPhr(d, n, &first, &last)) != 0) return e;
    if ((e = tts_kx_addPHRRange(rsrc, first, last, label, &d->sent)) != 0) return e;
  }
  return 0;
}

}  // namespace

// Replaces the label of words first to last, both included, and stops at the end of the sentence.
// If memory runs out, the words before that point keep their new labels.
TAMR_ERROR tts_kx_addPHRRange(RsrcRecord *rsrc, TAMR_U16 first, TAMR_U16 last, const char *label, PandPSentence *sent) {
  const size_t n = tts_kx_cstdlib_strlen(label);
  const bool plain = tts_kx_cstdlib_strcmp(label, "O") == 0;
  for (TAMR_U32 i = first; i <= last && i < sent->numWords; ++i) {
    // Room for the two-character prefix, the label and its terminator.
    char *tag = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, n + 3));
    if (tag == nullptr) return tts_kx_rulefile_NoMemory(kMod, rsrc->pLog);
    if (plain) {
      tts_kx_cstdlib_memcpy(tag, label, n + 1);
    } else {
      // "NP" on words 3 to 5 gives B-NP, I-NP, I-NP.
      tag[0] = i == first ? 'B' : 'I';
      tag[1] = '-';
      tts_kx_cstdlib_memcpy(tag + 2, label, n + 1);
    }
    PandPWord &w = sent->words[i];
    // The old label goes only after the new one is complete, so the word is not left pointing at
    // freed memory.
    tts_kx_heap_Free(rsrc->pHeap, w.tmphr);
    w.tmphr = tag;
    w.phrStartIdx = first;
  }
  return 0;
}

TAMR_ERROR tts_kx_pandp_MsChunks(PandPData *d, MosyntContext *context, KbSymTab *symTab, const char *syntax,
                                 const char *text, TAMR_U32 len) {
  RsrcRecord *rsrc = d->rsrc;
  if (symTab == nullptr || context == nullptr) {
    hlp_Log(rsrc, "empty symbol table for MS rules");
    return kMod->errFailed;
  }
  SyntNode *tree = nullptr;
  // A missing syntax string is parsed as an empty one. The tree is disposed of on failure as well,
  // in case part of it was built.
  TAMR_ERROR e = tts_kx_mosynt_StringToSyntTree(context, symTab, syntax != nullptr ? syntax : "", &tree);
  if (e != 0) {
    tts_kx_mosyntdata_DisposeSyntTree(context, &tree);
    return e;
  }
  tts_kx_printMSTree(d, symTab, tree, text, len, 0);
  MSNodeList list{};
  e = tts_kx_extractFromMSTree(d, symTab, tree, text, len, &list, 0);
  if (e == 0) {
    tts_kx_printMSNodes(d, &list, "START", false, text);
    e = tts_kx_sortMSNodes(d, &list);
  }
  if (e == 0) {
    tts_kx_printMSNodes(d, &list, "END", true, text);
    e = tts_kx_validateMSNodes(d, &list);
  }
  if (e == 0) e = tts_kx_mapMSNodes2PHR(d, &list);
  tts_kx_freeMSNodes(rsrc, &list);
  tts_kx_mosyntdata_DisposeSyntTree(context, &tree);
  return e;
}
