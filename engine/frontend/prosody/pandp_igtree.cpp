// Boundary models of the PandP method (see pandp_igtree.h): loading the
// four contexts voice-dependent first, the boundary feature catalogue and
// the one, two and three classification passes over the level-0 nodes.
// Every position's features are computed after the decisions left of it
// are stored, so the distance features see the boundaries of the same pass.
#include "frontend/prosody/pandp_igtree.h"

#include "frontend/prosody/pandp_phrasing.h"
#include "frontend/prosody/pandp_sentence.h"
#include "frontend/prosody/phrasing.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"

// Ties the code reported for a feature without an extractor to the generic "incompatible" cause,
// so the build stops if the two definitions drift apart.
static_assert(KX_PHRASING_ERR_UNIMPLEMENTED_FEATURE == tts_kx_phrasing_Code(KX_ERR_INCOMPATIBLE));

namespace {

constexpr TAMR_U32 kVersion = 0x00020306;  // 6.3.2
constexpr TAMR_U32 kBrokerSize = 128;
// Compared byte by byte, so a multi-byte punctuation mark in an orthography counts as ordinary
// text for the punctuation features.
constexpr const char kPunct[] = ".,:;-!?'`\"()";
constexpr TAMR_U32 kTraceSize = 1024;

template <class... A>
void hlp_Trace(const RsrcRecord *rsrc, TAMR_U32 level, const char *format, A... args) {
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePhrasing, level, 0, format, args...);
}

TAMR_ERROR hlp_NoMemory(const RsrcRecord *rsrc) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFePhrasing, KX_PHRASING_MSG_NO_MEMORY, nullptr);
  return KX_PHRASING_ERR_NO_MEMORY;
}

// Any module's out-of-memory code: a model that could not be read for lack
// of memory is a failure, not a missing model.
bool hlp_IsNoMemory(TAMR_ERROR e) { return e != 0 && (e & 0xFFFu) == KX_ERR_NO_MEMORY; }

// The zero test comes first because strchr also finds the terminator of its string, which would
// make a NUL byte count as punctuation.
bool hlp_IsPunct(char c) { return c != 0 && tts_kx_cstdlib_strchr(kPunct, c) != nullptr; }

// Appends to a slot within its size; the value is cut at size - 1 bytes.
struct Slot {
  char *out;
  TAMR_U32 size, n;
  Slot(char *o, TAMR_U32 s) : out(o), size(s), n(0) {
    if (size > 0) out[0] = 0;
  }
  // Stops at a NUL, at `length` or when the slot has just its terminator left, whichever comes
  // first, and terminates again after each append, so `out` is a valid string between calls.
  void Add(const char *text, TAMR_U32 length) {
    for (TAMR_U32 i = 0; i < length && text[i] != 0 && n + 1 < size; ++i) out[n++] = text[i];
    if (size > 0) out[n] = 0;
  }
  // A null text appends nothing, so a word whose string is missing leaves the slot as it was
  // instead of failing.
  void Add(const char *text) { Add(text, text != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(text) : 0); }
  void Char(char c) { Add(&c, 1); }
  // True when `length` more bytes and the terminator still fit. Callers ask this first when a
  // value must go in whole, since Add would cut it.
  bool Fits(TAMR_U32 length) const { return n + length < size; }
};

// Null for an index outside the sentence or when no sentence is bound. The features of neighbours
// rely on this: the position before the first word (-1) and the one after the last (numWords) both
// come here and become "%" in most extractors.
const PandPWord *hlp_Word(const IgtreeContext *c, TAMR_S32 w) {
  const PandPSentence *s = c->sentence;
  return s != nullptr && w >= 0 && w < s->numWords ? &s->words[w] : nullptr;
}
const PandPSpan *hlp_Span(const PandPWord *word, TAMR_U16 def) {
  return word != nullptr && word->spans != nullptr ? &word->spans[def] : nullptr;
}
const char *hlp_Ort(const IgtreeContext *c, const PandPWord *word) { return word->defStrings[c->rules->defOrt]; }

// The word before w, continuing from the first word of a TOKT span that w
// ends; -1 before the first word.
TAMR_S32 hlp_Previous(const IgtreeContext *c, TAMR_S32 w) {
  const PandPSpan *t = hlp_Span(hlp_Word(c, w), c->rules->defTokt);
  // A multi-word token counts as one unit. If w = 4 ends a span that began at word 2, w becomes 2
  // and the result is 1, not 3.
  if (t != nullptr && t->bEnd != 0 && t->fromWordIdx < w) w = t->fromWordIdx;
  return w - 1;
}

// The token type takes precedence and is wrapped in underscores, which sets it apart from a plain
// tag. Otherwise a retagged POS replaces the one from the POS layer.
void hlp_PosCurrent(const IgtreeContext *c, TAMR_S32 w, Slot &s) {
  const PandPWord *word = hlp_Word(c, w);
  if (word == nullptr) return s.Add("%");
  if (word->tokenType != nullptr) {
    s.Char('_');
    s.Add(word->tokenType);
    return s.Char('_');
  }
  s.Add(word->retag != nullptr ? word->retag : word->defStrings[c->rules->defPos]);
}

// Finds the chunk that covers w by walking left to the nearest PHR span start: "B-" when the chunk
// starts at w itself, "I-" when it started earlier, and "O" when w lies in no chunk.
void hlp_SynBoundary(const IgtreeContext *c, TAMR_S32 w, Slot &s) {
  if (hlp_Word(c, w) == nullptr) return s.Add("%");
  const char *prefix = nullptr;
  const char *label = nullptr;
  for (TAMR_S32 i = w; i >= 0; --i) {
    const PandPSpan *p = hlp_Span(hlp_Word(c, i), c->rules->defPhr);
    if (p == nullptr) continue;
    // Tested just for words left of w, because w may itself be the last word of its chunk and
    // still belongs to it. Without the test, a word after a closed chunk would be labelled as
    // inside it.
    if (i < w && p->bEnd != 0) break;  // the chunk left of w ended before it
    if (p->bStart != 0) {
      prefix = i == w ? "B-" : "I-";
      label = p->label;
      break;
    }
  }
  if (label == nullptr || tts_kx_cstdlib_strcmp(label, "O") == 0) return s.Add("O");
  s.Add(prefix);
  s.Add(label);
  // Drops a final "-P" of the label: "NP-P" gives "B-NP-P" and ends as "B-NP". The length test
  // protects a label that is just "P", where "B-P" would otherwise shrink to "B".
  if (s.n > 4 && s.out[s.n - 2] == '-' && s.out[s.n - 1] == 'P') s.out[s.n -= 2] = 0;
}

// Yields the word itself when it is in the model's list of frequent words, else "?". The list is
// one string, searched for the word with a blank on each side, so that a word cannot match as part
// of a longer one.
void hlp_OrthUni200(const IgtreeContext *c, TAMR_S32 w, Slot &s) {
  const PandPWord *word = hlp_Word(c, w);
  if (word == nullptr) return s.Add("%");
  if (word->tokenType != nullptr) {
    s.Char('_');
    s.Add(word->tokenType);
    return s.Char('_');
  }
  const char *ort = hlp_Ort(c, word);
  if (ort == nullptr) return s.Add("?");
  char key[KX_PANDP_FEATURE_SLOT + 2];
  Slot k(key, sizeof key);
  k.Char(' ');
  const TAMR_U32 length = (TAMR_U32)tts_kx_cstdlib_strlen(ort);
  // Needs room for the word, the closing blank and the terminator. With a key two bytes larger
  // than a feature slot, a word that passes also fits the slot uncut once the blanks are removed.
  if (!k.Fits(length + 1)) return s.Add("?");
  // Lowercases ASCII capitals in words of two or more bytes; a single letter keeps its case, so
  // "The" is looked up as "the" but "I" stays "I".
  for (TAMR_U32 i = 0; i < length; ++i)
    k.Char(length > 1 && ort[i] >= 'A' && ort[i] <= 'Z' ? (char)(ort[i] - 'A' + 'a') : ort[i]);
  k.Char(' ');
  if (c->orthTop200 == nullptr || tts_kx_cstdlib_strstr(c->orthTop200, key) == nullptr) return s.Add("?");
  // Copies the key without its two enclosing blanks.
  s.Add(key + 1, k.n - 2);
}

TAMR_U32 hlp_Cap(TAMR_U32 value, TAMR_U32 cap) { return value > cap ? cap : value; }
// Capped at 9 so that the value stays a single digit character.
void hlp_Number(Slot &s, TAMR_U32 value) { s.Char((char)('0' + hlp_Cap(value, 9))); }

// Forward distance from w to the next strong boundary.
TAMR_U32 hlp_ForwardStrong(const IgtreeContext *c, TAMR_U16 w) {
  const PandPSentence *sent = c->sentence;
  TAMR_U32 d = 0;
  for (TAMR_U32 i = w; i < sent->numWords; ++i, ++d) {
    const PandPSpan *t = hlp_Span(&sent->words[i], c->rules->defTokt);
    // Jumps to the last word of the token, whose boundary is the one that counts for the whole
    // span.
    if (t != nullptr && t->bStart != 0 && t->toWordIdx > i && t->toWordIdx < sent->numWords) i = t->toWordIdx;
    if (sent->words[i].bndType == PANDP_BND_STRONG || i + 1 >= sent->numWords) break;
  }
  return d;
}

// The items of `key` ("S_PUNC", ...) of an NLU PUNC text, written with
// `as` as their key; items and separators that do not fit are left out.
void hlp_PuncItems(const char *punc, const char *key, const char *as, Slot &s) {
  if (punc == nullptr) return;
  const TAMR_U32 keyLength = (TAMR_U32)tts_kx_cstdlib_strlen(key);
  for (const char *item = punc; *item != 0;) {
    const char *end = item;
    while (*end != 0 && *end != ';') ++end;
    const char *colon = item;
    while (colon < end && *colon != ':') ++colon;
    // The key has to match in full and be followed by a colon, so neither a longer key with the
    // same beginning nor an item without a value is taken.
    if ((TAMR_U32)(colon - item) == keyLength && tts_kx_cstdlib_strncmp(item, key, keyLength) == 0 && colon < end) {
      const TAMR_U32 valueLength = (TAMR_U32)(end - colon);  // with the colon
      // Counts separator, key and value together, so an item is written whole or not at all. For
      // "S_PUNC:," written as "I_PUNC" into an empty slot this is 6 + 2 = 8 bytes, and one more
      // when a ';' must precede it.
      const TAMR_U32 need = (s.n > 0 ? 1 : 0) + (TAMR_U32)tts_kx_cstdlib_strlen(as) + valueLength;
      if (s.Fits(need)) {
        if (s.n > 0) s.Char(';');
        s.Add(as);
        s.Add(colon, valueLength);
      }
    }
    item = *end == ';' ? end + 1 : end;
  }
}

// ---- the catalogue ----

void BND_pos_current(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_PosCurrent(c, w, s);
}
void BND_pos_prev(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_PosCurrent(c, hlp_Previous(c, w), s);
}
void BND_pos_next(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_PosCurrent(c, (TAMR_S32)w + 1, s);
}
void BND_syn_boundary_current(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_SynBoundary(c, w, s);
}
void BND_syn_boundary_prev(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_SynBoundary(c, hlp_Previous(c, w), s);
}
void BND_syn_boundary_next(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_SynBoundary(c, (TAMR_S32)w + 1, s);
}
void BND_orth_uni200(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_OrthUni200(c, w, s);
}
void BND_orth_uni200_next(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_OrthUni200(c, (TAMR_S32)w + 1, s);
}
// Reduces the word to its punctuation pattern: each run of other characters becomes one '_' and
// punctuation is kept as it stands, so "don't," becomes "_'_,".
void BND_punct_current(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  const PandPWord *word = hlp_Word(c, w);
  if (word == nullptr) return s.Add("%");
  const char *ort = hlp_Ort(c, word);
  if (ort == nullptr) return s.Add("?");
  bool inRun = false;
  for (const char *p = ort; *p != 0; ++p) {
    if (hlp_IsPunct(*p)) {
      s.Char(*p);
      inRun = false;
    } else if (!inRun) {
      s.Char('_');
      inRun = true;
    }
  }
}
// The distance is at least 1, so the cap leaves "1" (the unit before w carries a strong boundary,
// or w is the first word) and "2" for anything farther.
void BND_phr1_dist(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_Number(s, hlp_Cap(bnd_dist(c, w, PANDP_BND_STRONG), 2));
}
void BND_phr1_dist3(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_Number(s, hlp_Cap(bnd_dist(c, w, PANDP_BND_STRONG), 3));
}
// Looks ahead in the boundaries already stored in the words. During a strong pass those to the
// right still hold their earlier values; in a later pass they are the finished strong decisions.
void BND_phr1_dist3_fwd(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  if (hlp_Word(c, w) == nullptr) return s.Add("0");
  hlp_Number(s, hlp_Cap(hlp_ForwardStrong(c, w), 3));
}
void BND_phr2_dist(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  hlp_Number(s, hlp_Cap(bnd_dist(c, w, PANDP_BND_WEAK), 2));
}
// The comparison is strict: with the default minimum of 1, "+" starts at distance 2.
void BND_bnd1_dist_min_passed(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  s.Add(bnd_dist(c, w, PANDP_BND_STRONG) > c->bnd1DistMin ? "+" : "-");
}
// "_" for a word without final punctuation, "_" and the mark otherwise: "well" gives "_" and
// "well," gives "_,".
void BND_trailpunct(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  const PandPWord *word = hlp_Word(c, w);
  if (word == nullptr) return s.Add("%");
  const char *ort = hlp_Ort(c, word);
  if (ort == nullptr || ort[0] == 0) return s.Add("?");
  s.Char('_');
  const char last = ort[tts_kx_cstdlib_strlen(ort) - 1];
  if (hlp_IsPunct(last)) s.Char(last);
}
void BND_doc_class(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  const PandPWord *word = hlp_Word(c, w);
  s.Add(word != nullptr && word->nluClass != nullptr ? word->nluClass : "%");
}
// Describes the punctuation around the boundary after w, in a fixed order: what opens the next
// word, then what is inside w, then what closes w. An opening mark of w itself is rewritten as
// I_PUNC, because seen from this boundary it lies inside. A next word with "S_PUNC:(" and a w with
// "E_PUNC:." give "S_PUNC:(;E_PUNC:.".
void BND_doc_punc(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  const PandPWord *word = hlp_Word(c, w);
  if (word != nullptr) {
    const PandPWord *next = hlp_Word(c, (TAMR_S32)w + 1);
    if (next != nullptr) hlp_PuncItems(next->nluPunc, "S_PUNC", "S_PUNC", s);
    hlp_PuncItems(word->nluPunc, "I_PUNC", "I_PUNC", s);
    hlp_PuncItems(word->nluPunc, "S_PUNC", "I_PUNC", s);
    hlp_PuncItems(word->nluPunc, "E_PUNC", "E_PUNC", s);
  }
  if (s.n == 0) s.Add("%");
}
void BND_dummy(const IgtreeContext *, TAMR_U16, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  s.Add("?");
}
void BND_bnd_type(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  const PandPWord *word = hlp_Word(c, w);
  if (word == nullptr) return s.Add("%");
  s.Add(word->bndType == PANDP_BND_STRONG ? "S" : word->bndType == PANDP_BND_WEAK ? "W"
        : word->bndType == PANDP_BND_NOBND   ? "N"
                                             : "?");
}
// The same value for each word of the sentence; w is used just to check that the position exists.
void BND_phrase_type(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size) {
  Slot s(slot, size);
  const char *type = c->sentence != nullptr ? c->sentence->phraseType : nullptr;
  s.Add(hlp_Word(c, w) == nullptr || type == nullptr || type[0] == 0 ? "%" : type);
}

// ---- classification ----

// n slots of 128 bytes and the pointers the classifier reads, in one block.
struct FeatureVector {
  char *slots;
  const char **values;
  TAMR_U32 count;
};

// Places the pointer array ahead of the text slots, which keeps the pointers aligned and lets one
// free of `values` release both. The pointers are set once here; later classifications just
// rewrite the slots they point to.
TAMR_ERROR allocateFeatureVector(RsrcRecord *rsrc, TAMR_U32 n, FeatureVector *v) {
  *v = FeatureVector{};
  // At least one entry is requested, so a model without features still gets a real block and a
  // null result can only mean that memory ran out.
  const TAMR_U32 count = n > 0 ? n : 1;
  void *block = tts_kx_heap_Calloc(rsrc->pHeap, count, KX_PANDP_FEATURE_SLOT + sizeof(const char *));
  if (block == nullptr) return hlp_NoMemory(rsrc);
  v->values = static_cast<const char **>(block);
  v->slots = reinterpret_cast<char *>(v->values + count);
  v->count = n;
  for (TAMR_U32 i = 0; i < count; ++i) v->values[i] = v->slots + i * KX_PANDP_FEATURE_SLOT;
  return 0;
}
void hlp_FreeVector(RsrcRecord *rsrc, FeatureVector *v) {
  tts_kx_heap_Free(rsrc->pHeap, v->values);
  *v = FeatureVector{};
}

void traceFeatureVector(RsrcRecord *rsrc, const IgtreeContext *c, TAMR_U16 p, const FeatureVector *v,
                        const char *nlu, const char *label) {
  char joined[kTraceSize];
  Slot j(joined, sizeof joined);
  for (TAMR_U32 i = 0; i < c->numExtractors && i < v->count; ++i) {
    if (i > 0) j.Char(' ');
    j.Add(v->values[i]);
  }
  const char *ort = hlp_Ort(c, &c->sentence->words[p]);
  hlp_Trace(rsrc, 5, "traceFeatureVector %s [%02d] %-16s | %-44s | %s %s", c->name, p, ort != nullptr ? ort : "",
            joined, nlu, label);
}

// Classifies the boundary after word p; *label null when the classifier
// failed (its code is returned).
TAMR_ERROR hlp_Classify(RsrcRecord *rsrc, IgtreeContext *c, TAMR_U16 p, FeatureVector *v, const char *nlu,
                        const char **label) {
  *label = nullptr;
  // Bounded by both counts because the vector may have been sized for another model. All slots in
  // use are rewritten for each word, so nothing remains from the word before.
  for (TAMR_U32 i = 0; i < c->numExtractors && i < v->count; ++i)
    c->extractors[i](c, p, v->slots + i * KX_PANDP_FEATURE_SLOT, KX_PANDP_FEATURE_SLOT);
  const TAMR_ERROR e = tts_kx_igtree_Process(c->model, v->values, label);
  if (e != 0 || *label == nullptr) {
    *label = nullptr;
    // A classifier that reports success but gives no label counts as a failure, so a null label
    // comes with a nonzero code.
    return e != 0 ? e : KX_PHRASING_ERR_FAILED;
  }
  traceFeatureVector(rsrc, c, p, v, nlu, *label);
  return 0;
}

// Contexts outlive the sentence while sentence and rules are lent for one pass. The extractors
// read both through the context, so they have to run between hlp_Bind and hlp_Unbind.
void hlp_Bind(IgtreeContext *c, PandPSentence *sent, const PandPRules *rules) {
  c->sentence = sent;
  c->rules = rules;
}
void hlp_Unbind(IgtreeContext *c) {
  c->sentence = nullptr;
  c->rules = nullptr;
}

// Reads node i + 1, so the caller must keep i + 1 below the level's count. Boundaries between two
// token nodes are left to tts_kx_simplifiedTokenPhrasing, which handles exactly the pairs that the
// strong and weak passes skip.
bool hlp_TokenPair(const ProsodicLevel *level0, TAMR_U16 i) {
  return level0->nodes[i].nodeType == PANDP_NODE_TOKEN && level0->nodes[i + 1].nodeType == PANDP_NODE_TOKEN;
}
// The last word of node i, or -1 for a node that is empty or past the sentence.
TAMR_S32 hlp_LastWord(const ProsodicLevel *level0, TAMR_U16 i, const PandPSentence *sent) {
  // endWordIdx is one past the last word: an end of 5 gives word 4, and 0 marks a node without
  // words.
  const TAMR_U16 end = level0->nodes[i].endWordIdx;
  return end > 0 && end <= sent->numWords ? end - 1 : -1;
}

// The input NLU boundary as a decision text of one of the passes.
const char *hlp_NluSingle(uint8_t b) { return b == 1 || b == 2 ? "." : b == 3 ? "2" : b == 4 ? "1" : "?"; }
// An input boundary of 3 is no boundary in the strong pass and "+" in the weak one; 4 is "+" here
// and "-" there, because the strong pass has already placed it.
const char *hlp_NluStrong(uint8_t b) { return b >= 1 && b <= 3 ? "-" : b == 4 ? "+" : "?"; }
const char *hlp_NluWeak(uint8_t b) { return b == 3 ? "+" : b == 1 || b == 2 || b == 4 ? "-" : "?"; }

bool hlp_Is(const char *text, const char *value) { return text != nullptr && tts_kx_cstdlib_strcmp(text, value) == 0; }

// Pass 1 of the two- and three-pass procedures, or pass 2 with `weak`.
TAMR_ERROR hlp_StrongOrWeakPass(RsrcRecord *rsrc, const ProsodicLevel *level0, PandPSentence *sent,
                                IgtreeContext *c, FeatureVector *v, bool weak) {
  TAMR_ERROR last = 0;
  // Stops before the last node, as a boundary is decided between two neighbouring nodes.
  for (TAMR_U16 i = 0; i + 1 < level0->count; ++i) {
    if (hlp_TokenPair(level0, i)) continue;
    const TAMR_S32 p = hlp_LastWord(level0, i, sent);
    if (p < 0) continue;
    PandPWord &word = sent->words[p];
    // Strong by decision and by input: there is nothing left for the weak model to settle, so the
    // classification is spared.
    if (weak && word.bndType == PANDP_BND_STRONG && word.nluBnd == PANDP_BND_STRONG) continue;
    const char *nlu = word.nluBnd != 0 ? (weak ? hlp_NluWeak(word.nluBnd) : hlp_NluStrong(word.nluBnd)) : "?";
    const char *label = nullptr;
    last = hlp_Classify(rsrc, c, (TAMR_U16)p, v, nlu, &label);
    // Without a label the word keeps its boundary, even when the input prescribes one, and the
    // pass goes on with the next node.
    if (label == nullptr) continue;
    // An input boundary overrides the model, whose label then shows up in the trace alone. An
    // input value outside 1 to 4 reads as "?", which is not "+" and therefore ends as no boundary
    // here.
    const char *decision = word.nluBnd != 0 ? nlu : label;
    // The strong pass overwrites whatever the word held. The weak pass chooses between weak and
    // none and leaves a strong boundary untouched.
    if (!weak)
      word.bndType = hlp_Is(decision, "+") ? PANDP_BND_STRONG : PANDP_BND_NOBND;
    else if (word.bndType != PANDP_BND_STRONG)
      word.bndType = hlp_Is(decision, "+") ? PANDP_BND_WEAK : PANDP_BND_NOBND;
  }
  return last;
}

}  // namespace

// Looked up by name, with the spelling a model uses in its feature list. KX_BND_FEATURE_COUNT must
// equal the number of entries: a larger count would leave entries with null names, which the
// lookups pass to strcmp.
const BndFeature BND_FEATURE_CATALOG[KX_BND_FEATURE_COUNT] = {
    {"pos_current", BND_pos_current},
    {"pos_prev", BND_pos_prev},
    {"pos_next", BND_pos_next},
    {"syn_boundary_current", BND_syn_boundary_current},
    {"syn_boundary_prev", BND_syn_boundary_prev},
    {"syn_boundary_next", BND_syn_boundary_next},
    {"orth_uni200", BND_orth_uni200},
    {"orth_uni200_next", BND_orth_uni200_next},
    {"punct_current", BND_punct_current},
    {"phr1_dist", BND_phr1_dist},
    {"phr1_dist3", BND_phr1_dist3},
    {"phr1_dist3_fwd", BND_phr1_dist3_fwd},
    {"phr2_dist", BND_phr2_dist},
    {"bnd1_dist_min_passed", BND_bnd1_dist_min_passed},
    {"trailpunct", BND_trailpunct},
    {"doc_class", BND_doc_class},
    {"doc_punc", BND_doc_punc},
    {"dummy", BND_dummy},
    {"bnd_type", BND_bnd_type},
    {"phrase_type", BND_phrase_type},
};

// Counts units back from w to the nearest boundary of `type`, with a multi-word token as one unit;
// the start of the sentence ends the count like a boundary. With w = 3 and the only such boundary
// after word 1, word 2 is passed at 1 and word 1 returns 2.
TAMR_U32 bnd_dist(const IgtreeContext *c, TAMR_U16 w, uint8_t type) {
  const PandPSentence *sent = c->sentence;
  // Also the answer for the first word and for positions past the sentence. w equal to numWords is
  // accepted and measures from the sentence's end.
  if (sent == nullptr || w == 0 || w > sent->numWords) return 1;
  TAMR_U32 d = 1;
  for (TAMR_S32 i = w - 1;; ++d) {
    if (sent->words[i].bndType == type) return d;
    const PandPSpan *t = hlp_Span(&sent->words[i], c->rules->defTokt);
    if (t != nullptr && t->bEnd != 0 && t->fromWordIdx < i) i = t->fromWordIdx;
    if (i == 0) return d;
    --i;
  }
}

// Computes one feature by name outside the passes. The context must already have its sentence and
// rules set, since the extractors read the rules without testing them. False means an unknown
// name, and the slot is then untouched.
bool tts_kx_pandpBndFeature(const IgtreeContext *c, const char *name, TAMR_U16 w, char *slot, TAMR_U32 size) {
  for (const BndFeature &f : BND_FEATURE_CATALOG)
    if (tts_kx_cstdlib_strcmp(f.name, name) == 0) {
      f.extract(c, w, slot, size);
      return true;
    }
  return false;
}

// ---- loading ----

TAMR_ERROR tryLoadingIgtreeModel(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, IgtreeModel **model, const char *name,
                                 TAMR_U32 voiceDependent) {
  *model = nullptr;
  const char *lang = nullptr, *fecfg = nullptr, *voice = nullptr;
  TAMR_ERROR e = rsrc->pParamc == nullptr ? KX_PHRASING_ERR_INVALID_ARG : 0;
  if (e == 0) e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "langcode", &lang);
  if (e == 0) e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "fecfg", &fecfg);
  if (e == 0 && voiceDependent != 0) e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "voice", &voice);
  if (e == 0 && (lang == nullptr || fecfg == nullptr || (voiceDependent != 0 && voice == nullptr)))
    e = KX_PHRASING_ERR_INVALID_ARG;
  // A voice with "uni" in its name is treated as no voice, so the request looks under the
  // voice-independent path.
  if (voice != nullptr && tts_kx_cstdlib_strstr(voice, "uni") != nullptr) voice = nullptr;
  char item[kBrokerSize], broker[kBrokerSize];
  if (e == 0) {
    item[0] = 0;
    tts_kx_auxil_strlcat(item, "igtree/bnd/", sizeof item);
    tts_kx_auxil_strlcat(item, lang, sizeof item);
    tts_kx_auxil_strlcat(item, "/", sizeof item);
    if (voice != nullptr) {
      tts_kx_auxil_strlcat(item, voice, sizeof item);
      tts_kx_auxil_strlcat(item, "/", sizeof item);
    }
    tts_kx_auxil_strlcat(item, fecfg, sizeof item);
    tts_kx_auxil_strlcat(item, "/", sizeof item);
    // A path too long for the buffer is rejected rather than looked up in shortened form. With
    // language "xx", voice "v" and configuration "c" the full path for igtree2ps is
    // "igtree/bnd/xx/v/c/igtree2ps".
    if (tts_kx_auxil_strlcat(item, name, sizeof item) >= sizeof item) e = KX_PHRASING_ERR_INVALID_ARG;
  }
  if (e == 0)
    e = tts_kx_brokeraux_ComposeBrokerString(rsrc, item, KX_BRKAUX_EXTRA_CONFIG, 1, lang, voice, nullptr, broker,
                                             sizeof broker);
  if (e != 0) {
    hlp_Trace(rsrc, 3, "Could not assemble broker string for IGtree phrasing model %s", name);
    return e | KX_PHRASING_ERR_FAILED;
  }
  hlp_Trace(rsrc, 5, "looking for IGtree phrasing model %s at %s", name, broker);
  char form[8] = "IGTR";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER_QUIET, broker, form, kVersion, &reader);
  if (hlp_IsNoMemory(e)) return hlp_NoMemory(rsrc);
  // An absent model is not an error: the result is 0 with *model still null, which makes
  // IgtreeContextInit try the voice-independent one.
  if (e != 0) {
    hlp_Trace(rsrc, 3, "failed to read IGtree phrasing model data - going on without");
    return 0;
  }
  IgtreeModel *m = tts_kx_heap_New<IgtreeModel>(rsrc->pHeap);
  if (m == nullptr) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    hlp_Trace(rsrc, 0, "no memory for IGtree phrasing model %s", name);
    return hlp_NoMemory(rsrc);
  }
  e = tts_kx_igtree_Init(hRsrc.pHandleData, hRsrc.u32Check, reader, m);
  // Every feature a walk tests must be one of the model's features.
  for (unsigned level = 0; e == 0 && level + 1 < m->levelCount; ++level)
    if (m->featureNameCount == 0 || m->featureOrder[level] >= m->featureNameCount - 1) e = KX_IGTREE_ERR_DATA;
  // Closed whether or not the model was good, and the outcome counts: a model whose reader does
  // not close properly is discarded as well.
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  if (e != 0 || closed != 0) {
    if (hlp_IsNoMemory(e) || hlp_IsNoMemory(closed)) e = hlp_NoMemory(rsrc);
    else if (e != 0) hlp_Trace(rsrc, 0, "error initializing IGtree phrasing model %s - going on without", name);
    else hlp_Trace(rsrc, 0, "cannot complete reading IGtree phrasing model %s - going on without", name);
    tts_kx_igtree_Deinit(rsrc, m);
    tts_kx_heap_Free(rsrc->pHeap, m);
    // Lack of memory is the one failure passed on from here; a damaged model is dropped and
    // treated like a missing one.
    return e == KX_PHRASING_ERR_NO_MEMORY ? e : 0;
  }
  hlp_Trace(rsrc, 5, "IGtree phrasing model %s successfully read", name);
  *model = m;
  return 0;
}

// Returns the context to an empty state that keeps its name and the default minimum distance. The
// word list points into the model's parameters, so it has to be reset together with the model.
void IgtreeContextDeinit(RsrcRecord *rsrc, IgtreeContext *c) {
  if (c->model != nullptr) {
    tts_kx_igtree_Deinit(rsrc, c->model);
    tts_kx_heap_Free(rsrc->pHeap, c->model);
  }
  tts_kx_heap_Free(rsrc->pHeap, c->extractors);
  const char *name = c->name;
  *c = IgtreeContext{};
  c->name = name;
  c->bnd1DistMin = 1;
}

TAMR_ERROR IgtreeContextInit(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, IgtreeContext *c, const char *name) {
  *c = IgtreeContext{};
  c->name = name;
  c->orthTop200 = "";
  c->bnd1DistMin = 1;
  const char *value = nullptr;
  bool skip = false;
  if (rsrc->pParamc != nullptr && tts_kx_paramc_ParamGetStr(rsrc->pParamc, "basicclcprosody", &value) == 0 &&
      hlp_Is(value, "yes")) {
    hlp_Trace(rsrc, 5, "<%s> disables voice-dependent %s", "basicclcprosody", name);
    skip = true;
  }
  // Applies to the strong model alone; the other contexts still try their voice-dependent version
  // first.
  if (!skip && hlp_Is(name, "igtree2ps") && rsrc->pParamc != nullptr &&
      tts_kx_paramc_ParamGetStr(rsrc->pParamc, "compatstrongbnd", &value) == 0 && hlp_Is(value, "yes")) {
    hlp_Trace(rsrc, 5, "<%s> disables voice-dependent strong BND model", "compatstrongbnd");
    skip = true;
  }
  TAMR_ERROR e = skip ? 0 : tryLoadingIgtreeModel(hRsrc, rsrc, &c->model, name, 1);
  // Reached when the first attempt was skipped or found nothing, but not after an error.
  if (e == 0 && c->model == nullptr) e = tryLoadingIgtreeModel(hRsrc, rsrc, &c->model, name, 0);
  // No model at all is a valid result, with code 0. The passes test `model` before they use a
  // context.
  if (e != 0 || c->model == nullptr) return e;
  const IgtreeModel *m = c->model;
  // The last name in the model's list gets no extractor: a list of 9 names gives 8 extractors,
  // with indexes 0 to 7.
  const TAMR_U32 n = m->featureNameCount > 0 ? m->featureNameCount - 1 : 0;
  if (n > 0) {
    c->extractors = static_cast<BndExtractor *>(tts_kx_heap_Calloc(rsrc->pHeap, n, sizeof(BndExtractor)));
    if (c->extractors == nullptr) {
      IgtreeContextDeinit(rsrc, c);
      return hlp_NoMemory(rsrc);
    }
  }
  c->numExtractors = n;
  for (TAMR_U32 i = 0; i < n; ++i) {
    const char *feature = m->featureNames[i];
    for (const BndFeature &f : BND_FEATURE_CATALOG)
      if (feature != nullptr && tts_kx_cstdlib_strcmp(f.name, feature) == 0) c->extractors[i] = f.extract;
    // The array was allocated zeroed, so null means that no catalogue name matched. Unlike a
    // missing model this is an error, because the tree could not be walked with a feature left
    // out.
    if (c->extractors[i] == nullptr) {
      hlp_Trace(rsrc, 0, "no implementation for feature[%d] => %s", (int)i, feature != nullptr ? feature : "");
      tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFePhrasing, KX_PHRASING_MSG_UNIMPLEMENTED_FEATURE, "%s%s",
                           "unimplemented feature", feature != nullptr ? feature : "");
      // Has to follow the messages above, since `feature` points into the model that is freed
      // here.
      IgtreeContextDeinit(rsrc, c);
      return KX_PHRASING_ERR_UNIMPLEMENTED_FEATURE;
    }
    hlp_Trace(rsrc, 5, "traceFeatureMap %s [%d] => %s", name, (int)i, feature);
  }
  for (TAMR_U32 i = 0; i < m->paramCount; ++i) {
    const IgtreeParam &p = m->params[i];
    if (p.key == nullptr || p.value == nullptr) continue;
    if (hlp_Is(p.key, "orth_top200")) {
      c->orthTop200 = p.value;
    } else if (hlp_Is(p.key, "bnd1_dist_min")) {
      const long v = tts_kx_cstdlib_strtol(p.value, nullptr, 10);
      // Text that is not a number converts to 0 and is ignored together with zero and negative
      // values, so the default of 1 stays. Large values are limited: 70000 becomes 65535.
      if (v <= 0) hlp_Trace(rsrc, 1, "readIgtreeParams: ignore invalid bnd1_dist_min value %s", p.value);
      else c->bnd1DistMin = v > 0xFFFF ? 0xFFFF : (TAMR_U32)v;
    }
  }
  return 0;
}

void tts_kx_pandpIgtreeDeinit(RsrcRecord *rsrc, PandPIgtreeSet *set) {
  IgtreeContext *all[] = {&set->igtree1p, &set->igtree2ps, &set->igtree2pw, &set->igtreexsh};
  for (IgtreeContext *c : all) IgtreeContextDeinit(rsrc, c);
}

// The strong model decides the method. If it is present, the weak and shape models are loaded
// beside it, each of them optional; if not, the single-pass model is tried. An error releases
// whatever was loaded before it.
TAMR_ERROR tts_kx_pandpIgtreeInit(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, PandPIgtreeSet *set) {
  *set = PandPIgtreeSet{};
  TAMR_ERROR e = IgtreeContextInit(hRsrc, rsrc, &set->igtree2ps, "igtree2ps");
  if (e == 0 && set->igtree2ps.model != nullptr) {
    e = IgtreeContextInit(hRsrc, rsrc, &set->igtree2pw, "igtree2pw");
    if (e == 0) e = IgtreeContextInit(hRsrc, rsrc, &set->igtreexsh, "igtreexsh");
  } else if (e == 0) {
    e = IgtreeContextInit(hRsrc, rsrc, &set->igtree1p, "igtree1p");
  }
  if (e != 0) {
    tts_kx_pandpIgtreeDeinit(rsrc, set);
    return e | KX_PHRASING_ERR_FAILED;
  }
  return 0;
}

// ---- the passes ----

TAMR_ERROR tts_kx_singlePassIgtreePhrasing(RsrcRecord *rsrc, const ProsodicLevel *level0, PandPSentence *sent,
                                           const PandPRules *rules, IgtreeContext *c) {
  // Fewer than two nodes means there is no boundary between nodes to decide.
  if (level0->count < 2 || c->model == nullptr) return 0;
  FeatureVector v;
  TAMR_ERROR e = allocateFeatureVector(rsrc, c->numExtractors, &v);
  if (e != 0) return e;
  hlp_Bind(c, sent, rules);
  for (TAMR_U16 i = 0; i + 1 < level0->count; ++i) {
    if (hlp_TokenPair(level0, i)) continue;
    const TAMR_S32 p = hlp_LastWord(level0, i, sent);
    if (p < 0) continue;
    PandPWord &word = sent->words[p];
    const char *nlu = word.nluBnd != 0 ? hlp_NluSingle(word.nluBnd) : "?";
    const char *label = nullptr;
    e = hlp_Classify(rsrc, c, (TAMR_U16)p, &v, nlu, &label);
    if (label == nullptr) continue;
    const char *decision = word.nluBnd != 0 ? nlu : label;
    // Any other text, such as "?" for an input value outside 1 to 4, leaves the word's boundary as
    // it was.
    if (hlp_Is(decision, "1")) word.bndType = PANDP_BND_STRONG;
    else if (hlp_Is(decision, "2")) word.bndType = PANDP_BND_WEAK;
    else if (hlp_Is(decision, ".")) word.bndType = PANDP_BND_NOBND;
  }
  hlp_Unbind(c);
  hlp_FreeVector(rsrc, &v);
  return e;
}

TAMR_ERROR tts_kx_twoPassIgtreePhrasing(RsrcRecord *rsrc, const ProsodicLevel *level0, PandPSentence *sent,
                                        const PandPRules *rules, PandPIgtreeSet *set) {
  IgtreeContext *strong = &set->igtree2ps, *weak = &set->igtree2pw;
  if (level0->count < 2 || strong->model == nullptr) return 0;
  // One vector serves both passes, so it takes the size of the larger feature list; hlp_Classify
  // fills just the slots its own model needs.
  const TAMR_U32 n = weak->model != nullptr && weak->numExtractors > strong->numExtractors ? weak->numExtractors
                                                                                           : strong->numExtractors;
  FeatureVector v;
  TAMR_ERROR e = allocateFeatureVector(rsrc, n, &v);
  if (e != 0) return e;
  hlp_Bind(strong, sent, rules);
  // Runs over the whole sentence before the weak pass starts, so the weak model's features can use
  // strong boundaries on both sides of a word.
  e = hlp_StrongOrWeakPass(rsrc, level0, sent, strong, &v, false);
  hlp_Unbind(strong);
  if (weak->model != nullptr) {
    hlp_Bind(weak, sent, rules);
    e = hlp_StrongOrWeakPass(rsrc, level0, sent, weak, &v, true);
    hlp_Unbind(weak);
  }
  hlp_FreeVector(rsrc, &v);
  return e;
}

TAMR_ERROR tts_kx_threePassIgtreePhrasing(RsrcRecord *rsrc, const ProsodicLevel *level0, PandPSentence *sent,
                                          const PandPRules *rules, PandPIgtreeSet *set) {
  TAMR_ERROR e = tts_kx_twoPassIgtreePhrasing(rsrc, level0, sent, rules, set);
  if (e != 0) return e | KX_PHRASING_ERR_FAILED;
  IgtreeContext *c = &set->igtreexsh;
  // A single node is enough here, because the end of the last node gets a shape too.
  if (c->model == nullptr || level0->count == 0) return 0;
  FeatureVector v;
  if ((e = allocateFeatureVector(rsrc, c->numExtractors, &v)) != 0) return e;
  hlp_Bind(c, sent, rules);
  for (TAMR_U16 i = 0; i < level0->count; ++i) {
    const TAMR_S32 p = hlp_LastWord(level0, i, sent);
    if (p < 0) continue;
    PandPWord &word = sent->words[p];
    // Shapes go to weak and strong boundaries and, whatever its type, to the last node. Pairs of
    // token nodes are included, unlike in the passes before.
    if (i + 1 != level0->count && word.bndType != PANDP_BND_WEAK && word.bndType != PANDP_BND_STRONG) continue;
    const char *nlu = word.nluBndShape != nullptr ? word.nluBndShape : "?";
    const char *label = nullptr;
    e = hlp_Classify(rsrc, c, (TAMR_U16)p, &v, nlu, &label);
    if (label == nullptr) continue;
    const char *shape = word.nluBndShape != nullptr ? word.nluBndShape : label;
    // The word gets its own copy, because its shape is freed separately later. Copying before the
    // old shape is freed leaves the word intact when memory runs out.
    char *copy = tts_kx_pandp_Dup(rsrc, shape, (TAMR_U32)tts_kx_cstdlib_strlen(shape));
    if (copy == nullptr) {
      e = hlp_NoMemory(rsrc);
      break;
    }
    tts_kx_heap_Free(rsrc->pHeap, word.bndShape);
    word.bndShape = copy;
  }
  hlp_Unbind(c);
  hlp_FreeVector(rsrc, &v);
  return e;
}

// Rates each boundary between two token nodes by a weighted mean of the left phrase weight, the
// right phrase weight and the left node's boundary weight, multiplied by 10. With factors 1, 1 and
// 2 and weights 0.4, 0.4 and 0.6 this is (0.4 + 0.4 + 1.2) / 4 = 0.5, thus 5; thresholds of 3 and
// 7 make it weak.
TAMR_ERROR tts_kx_simplifiedTokenPhrasing(RsrcRecord *rsrc, const ProsodicLevel *level0, PandPSentence *sent,
                                          const PandPRules *rules) {
  FLOATSUR prev = rules->thresholds[PANDP_PREV_FACTOR], next = rules->thresholds[PANDP_NEXT_FACTOR],
           bnd = rules->thresholds[PANDP_BND_FACTOR];
  FLOATSUR weak = rules->thresholds[PANDP_THRESHOLD_BND_VAL_WEAK],
           strong = rules->thresholds[PANDP_THRESHOLD_BND_VAL_STRONG];
  FLOATSUR sum{0, 0};
  // The sum of the factors is the same for all boundaries, so it is formed once before the loop.
  tts_kx_FLOATSUR_PLUS(&sum, &next, &bnd);
  tts_kx_FLOATSUR_PLUS(&sum, &prev, &sum);
  for (TAMR_U16 i = 0; i + 1 < level0->count; ++i) {
    if (!hlp_TokenPair(level0, i)) continue;
    FLOATSUR thisPhrase = level0->nodes[i].phraseWeight, thisBnd = level0->nodes[i].bndWeight,
             nextPhrase = level0->nodes[i + 1].phraseWeight;
    FLOATSUR a{0, 0}, b{0, 0}, c{0, 0}, value{0, 0};
    tts_kx_FLOATSUR_TIMES(&a, &thisPhrase, &prev);
    tts_kx_FLOATSUR_TIMES(&b, &nextPhrase, &next);
    tts_kx_FLOATSUR_TIMES(&c, &thisBnd, &bnd);
    tts_kx_FLOATSUR_PLUS(&value, &a, &b);
    tts_kx_FLOATSUR_PLUS(&value, &value, &c);
    tts_kx_FLOATSUR_DIV(&value, &value, &sum);
    tts_kx_FLOATSUR_TIMES_INT(&value, &value, 10, 0);
    hlp_Trace(rsrc, 5, "bndVal[%d] = %d.%d (thisphraseWeight=%d.%d thisBndWeight=%d.%d nextphraseWeight=%d.%d)", i,
              value.intPart, value.fracPart, thisPhrase.intPart, thisPhrase.fracPart, thisBnd.intPart,
              thisBnd.fracPart, nextPhrase.intPart, nextPhrase.fracPart);
    const TAMR_S32 p = hlp_LastWord(level0, i, sent);
    if (p < 0) continue;
    // Both thresholds belong to the higher class: a value equal to the weak threshold is weak, and
    // one equal to the strong threshold is strong.
    sent->words[p].bndType = tts_kx_FLOATSUR_LT(&value, &weak)     ? PANDP_BND_NOBND
                             : tts_kx_FLOATSUR_LT(&value, &strong) ? PANDP_BND_WEAK
                                                                   : PANDP_BND_STRONG;
  }
  return 0;
}
