// Rule-grammar tagging: the sentence's words as three aligned layers
// (orthography, candidate POS, candidate CGN; one column per stretch of
// text, its readings joined by '\', padded with '~'), the module
// "partofspeech" over them, and the chosen POS and CGN written back, with
// the readings the grammar did not choose deleted.
#include "frontend/tagging/pos_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

constexpr const char *kModule = "partofspeech";
constexpr TAMR_U32 kGrowth = 128;

// The three layers share one capacity and grow together in steps of 128
// bytes; each stays NUL-terminated.
struct Layers {
  FePosObject *o;
  char *text[3];
  TAMR_U32 length[3];
  TAMR_U32 capacity;
};

TAMR_ERROR hlp_Reserve(Layers *l, TAMR_U32 extra) {
  TAMR_U32 longest = 0;
  for (TAMR_U32 length : l->length) longest = length > longest ? length : longest;
  const TAMR_U32 need = longest + extra + 1;
  if (need <= l->capacity) return 0;
  TAMR_U32 capacity = l->capacity;
  while (capacity < need) capacity += kGrowth;
  for (char *&t : l->text) {
    void *grown = tts_kx_heap_Realloc(l->o->rsrc->pHeap, t, capacity);
    if (grown == nullptr) return pos_loc_NoMemory(l->o);
    t = static_cast<char *>(grown);
  }
  l->capacity = capacity;
  return 0;
}

// Room for n more bytes of a layer: the place to write them, or null (the
// error in *e). The caller writes the bytes; the layer is then terminated.
char *hlp_Extend(Layers *l, TAMR_U32 layer, TAMR_U32 n, TAMR_ERROR *e) {
  if ((*e = hlp_Reserve(l, n)) != 0) return nullptr;
  char *at = l->text[layer] + l->length[layer];
  l->length[layer] += n;
  l->text[layer][l->length[layer]] = 0;
  return at;
}

TAMR_ERROR hlp_Append(Layers *l, TAMR_U32 layer, const char *bytes, TAMR_U32 n) {
  TAMR_ERROR e = 0;
  char *at = hlp_Extend(l, layer, n, &e);
  if (at != nullptr) tts_kx_cstdlib_memcpy(at, bytes, n);
  return e;
}

TAMR_ERROR hlp_Fill(Layers *l, TAMR_U32 layer, char c, TAMR_U32 n) {
  TAMR_ERROR e = 0;
  char *at = hlp_Extend(l, layer, n, &e);
  if (at != nullptr) tts_kx_cstdlib_memset(at, c, n);
  return e;
}

// One reading of a column: a POS and a CGN value (empty where another
// reading of the column already has it) and its priority.
struct Candidate {
  char pos[POS_MAX_VALUE + 1];
  char cgn[POS_MAX_VALUE + 1];
  TAMR_U16 priority;
};

struct Column {
  Candidate candidates[POS_MAX_CANDIDATES];
  TAMR_U32 count;
  TAMR_U32 posWidth, cgnWidth;  // characters
  TAMR_U32 width;               // characters of the column's text
};

// The value cut to POS_MAX_VALUE bytes, never inside a character.
void hlp_CopyValue(char *to, const char *from) {
  TAMR_U32 n = tts_kx_cstdlib_strlen(from);
  if (n > POS_MAX_VALUE) {
    n = POS_MAX_VALUE;
    while (n > 0 && (static_cast<uint8_t>(from[n]) & 0xC0) == 0x80) --n;
  }
  tts_kx_cstdlib_memcpy(to, from, n);
  to[n] = 0;
}

bool hlp_Stands(const Column &c, const char *value, bool pos) {
  for (TAMR_U32 i = 0; i < c.count; ++i)
    if (tts_kx_cstdlib_strcmp(pos ? c.candidates[i].pos : c.candidates[i].cgn, value) == 0) return true;
  return false;
}

void hlp_Widen(TAMR_U32 *width, const char *value) {
  const TAMR_U32 n = tts_kx_Utf8_LengthInUtf8chars(value, tts_kx_cstdlib_strlen(value));
  *width += n + (*width > 0 ? 1 : 0);
}

// Readings past the tenth of a column are left out of the layers (the
// write-back still sees their words).
void hlp_AddCandidate(Column *c, const char *pos, const char *cgn, TAMR_U16 priority) {
  char p[POS_MAX_VALUE + 1], g[POS_MAX_VALUE + 1];
  hlp_CopyValue(p, pos);
  hlp_CopyValue(g, cgn);
  const bool posIn = hlp_Stands(*c, p, true), cgnIn = hlp_Stands(*c, g, false);
  if ((posIn && cgnIn) || c->count >= POS_MAX_CANDIDATES) return;
  Candidate &n = c->candidates[c->count++];
  n.priority = priority;
  n.pos[0] = n.cgn[0] = 0;
  if (!posIn) {
    tts_kx_cstdlib_strcpy(n.pos, p);
    hlp_Widen(&c->posWidth, p);
  }
  if (!cgnIn) {
    tts_kx_cstdlib_strcpy(n.cgn, g);
    hlp_Widen(&c->cgnWidth, g);
  }
}

// The readings by priority, highest first, into layers 1 and 2.
TAMR_ERROR hlp_CloseColumn(Layers *l, Column *c) {
  for (TAMR_U32 i = 1; i < c->count; ++i) {
    const Candidate moved = c->candidates[i];
    TAMR_U32 j = i;
    for (; j > 0 && c->candidates[j - 1].priority < moved.priority; --j) c->candidates[j] = c->candidates[j - 1];
    c->candidates[j] = moved;
  }
  for (TAMR_U32 layer = 1; layer <= 2; ++layer) {
    for (TAMR_U32 i = 0; i < c->count; ++i) {
      const char *value = layer == 1 ? c->candidates[i].pos : c->candidates[i].cgn;
      if (value[0] == 0) continue;
      TAMR_ERROR e = 0;
      const TAMR_U32 n = l->length[layer];
      if (n > 0 && l->text[layer][n - 1] != ' ') e = hlp_Append(l, layer, "\\", 1);
      if (e == 0) e = hlp_Append(l, layer, value, tts_kx_cstdlib_strlen(value));
      if (e != 0) return e;
    }
  }
  return 0;
}

// The column's three layers padded with '~' to one width.
TAMR_ERROR hlp_Pad(Layers *l, const Column &c) {
  if (c.posWidth > c.width || c.cgnWidth > c.width) {
    const TAMR_U32 wider = c.posWidth > c.cgnWidth ? c.posWidth : c.cgnWidth;
    TAMR_ERROR e = hlp_Fill(l, 0, '~', wider - c.width);
    if (e != 0) return e;
    return c.posWidth < c.cgnWidth ? hlp_Fill(l, 1, '~', c.cgnWidth - c.posWidth)
                                   : hlp_Fill(l, 2, '~', c.posWidth - c.cgnWidth);
  }
  TAMR_ERROR e = hlp_Fill(l, 1, '~', c.width - c.posWidth);
  if (e == 0) e = hlp_Fill(l, 2, '~', c.width - c.cgnWidth);
  return e;
}

// A word's fields as the tagging reads them (texts in place, "" when absent).
struct WordFields {
  TAMR_U32 type;
  TAMR_U16 from, to, priority;
  const char *pos, *cgn;
};

TAMR_ERROR hlp_Read(const FePosObject *o, KX_HSAFE hDb, TAMR_U16 rec, WordFields *w, bool all) {
  *w = WordFields{};
  w->pos = w->cgn = "";
  TAMR_U16 count = 0;
  TAMR_ERROR e = o->ld->LD_readField(hDb, rec, LD_W_TYPE, 1, &w->type, &count);
  if (e != 0 || !pos_loc_TakesPart(w->type)) return e;
  if ((e = tts_kx_tagging_U16(o->ld, hDb, rec, LD_W_FROMPOS, &w->from)) != 0 || (e = tts_kx_tagging_Text(o->ld, hDb, rec, LD_W_POS, &w->pos)) != 0)
    return e;
  if (!all) return 0;
  if ((e = tts_kx_tagging_U16(o->ld, hDb, rec, LD_W_TOPOS, &w->to)) != 0 || (e = tts_kx_tagging_Text(o->ld, hDb, rec, LD_W_CGN, &w->cgn)) != 0)
    return e;
  return tts_kx_tagging_U16(o->ld, hDb, rec, LD_W_PRIORITY, &w->priority);
}

TAMR_ERROR hlp_BuildLayers(Layers *l, KX_HSAFE hDb, TAMR_U16 sentence, const char *text, TAMR_U32 textLen) {
  FePosObject *o = l->o;
  Column c{};
  bool first = true;
  TAMR_U16 previous = 0;
  TAMR_U16 word = 0;
  TAMR_ERROR e = o->ld->LD_findChild(hDb, LD_WORD_REC, sentence, &word);
  while (e == 0 && word != 0) {
    WordFields w;
    if ((e = hlp_Read(o, hDb, word, &w, true)) != 0) break;
    if (pos_loc_TakesPart(w.type)) {
      if (first || w.from != previous) {
        if (!first && ((e = hlp_CloseColumn(l, &c)) != 0 || (e = hlp_Pad(l, c)) != 0)) break;
        if (w.from > w.to) {
          e = KX_POS_ERR_WORD_SPAN;
          break;
        }
        // Positions past the text are read as its end.
        const TAMR_U32 from = w.from < textLen ? w.from : textLen, to = w.to < textLen ? w.to : textLen;
        c.width = tts_kx_Utf8_LengthInUtf8chars(text + from, to - from);
        if (!first && from > 0) {
          const TAMR_U32 before = tts_kx_utf8_GetPreviousUtf8Offset(text, from);
          const TAMR_U32 start = before < from ? before : from - 1;
          if ((e = hlp_Append(l, 0, text + start, from - start)) != 0 || (e = hlp_Append(l, 1, " ", 1)) != 0 ||
              (e = hlp_Append(l, 2, " ", 1)) != 0)
            break;
        }
        if ((e = hlp_Append(l, 0, text + from, to - from)) != 0) break;
        c.posWidth = c.cgnWidth = 0;
        c.count = 0;
      }
      hlp_AddCandidate(&c, w.pos, w.cgn, w.priority);
      previous = w.from;
      first = false;
    }
    e = o->ld->LD_nextInSent(hDb, word, &word);
  }
  if (e == 0 && !first && (e = hlp_CloseColumn(l, &c)) == 0) e = hlp_Pad(l, c);
  return e;
}

// The next token of an output layer: blanks and '~' skipped, up to the next
// blank, '~' or the end; terminated in place. Null when none is left.
const char *hlp_Token(char *layer, TAMR_U32 length, TAMR_U32 *at) {
  TAMR_U32 i = *at;
  while (i < length && (layer[i] == ' ' || layer[i] == '~')) ++i;
  if (i >= length) {
    *at = length;
    return nullptr;
  }
  const TAMR_U32 start = i;
  while (i < length && layer[i] != ' ' && layer[i] != '~') ++i;
  layer[i] = 0;
  *at = i < length ? i + 1 : length;
  return layer + start;
}

// A text field cut in place at its first '\'.
TAMR_ERROR hlp_Cut(const FePosObject *o, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field) {
  const char *text = "";
  TAMR_U16 length = 0;
  const TAMR_ERROR e = tts_kx_tagging_Text(o->ld, hDb, rec, field, &text, &length);
  if (e != 0 || length == 0) return e;
  char *slash = tts_kx_cstdlib_strchr(const_cast<char *>(text), '\\');
  if (slash != nullptr) *slash = 0;
  return 0;
}

struct Pending {
  TAMR_U16 words[POS_MAX_PENDING];
  TAMR_U32 count;
  bool matched;
};

// A matched column loses its other readings; an unmatched one keeps them,
// each cut to its first alternative.
TAMR_ERROR hlp_Resolve(const FePosObject *o, KX_HSAFE hDb, Pending *p) {
  TAMR_ERROR e = 0;
  for (TAMR_U32 i = 0; e == 0 && i < p->count; ++i) {
    if (p->matched) {
      e = o->ld->LD_deleteRec(hDb, p->words[i]);
    } else if ((e = hlp_Cut(o, hDb, p->words[i], LD_W_POS)) == 0) {
      e = hlp_Cut(o, hDb, p->words[i], LD_W_CGN);
    }
  }
  p->count = 0;
  p->matched = false;
  return e;
}

TAMR_ERROR hlp_WriteBack(const FePosObject *o, KX_HSAFE hDb, TAMR_U16 sentence, char *out1, TAMR_U32 n1, char *out2,
                         TAMR_U32 n2) {
  Pending p{};
  TAMR_U32 at1 = 0, at2 = 0;
  const char *posToken = nullptr, *cgnToken = nullptr;
  bool first = true;
  TAMR_U16 previous = 0;
  TAMR_U16 word = 0;
  TAMR_ERROR e = o->ld->LD_findChild(hDb, LD_WORD_REC, sentence, &word);
  while (e == 0 && word != 0) {
    WordFields w;
    TAMR_U16 next = 0;
    if ((e = hlp_Read(o, hDb, word, &w, false)) != 0 || (e = o->ld->LD_nextInSent(hDb, word, &next)) != 0) break;
    if (pos_loc_TakesPart(w.type)) {
      if (first || w.from != previous) {
        posToken = hlp_Token(out1, n1, &at1);
        cgnToken = hlp_Token(out2, n2, &at2);
        if ((e = hlp_Resolve(o, hDb, &p)) != 0) break;
      }
      // A column the output has no token for stays unmatched.
      const bool chosen = posToken != nullptr && cgnToken != nullptr &&
                          (tts_kx_cstdlib_strstr(w.pos, posToken) != nullptr ||
                           tts_kx_cstdlib_strcmp(posToken, "*") == 0 || tts_kx_cstdlib_strcmp(w.pos, "*") == 0);
      TAMR_U16 n = 0;
      if (chosen) {
        if ((e = o->ld->LD_writeField(hDb, word, LD_W_POS, (TAMR_U16)(tts_kx_cstdlib_strlen(posToken) + 1), posToken,
                                      &n)) != 0 ||
            (e = o->ld->LD_writeField(hDb, word, LD_W_CGN, (TAMR_U16)(tts_kx_cstdlib_strlen(cgnToken) + 1), cgnToken,
                                      &n)) != 0)
          break;
        p.matched = true;
      } else if (p.count < POS_MAX_PENDING) {
        p.words[p.count++] = word;
      } else if ((e = hlp_Cut(o, hDb, word, LD_W_POS)) != 0 || (e = hlp_Cut(o, hDb, word, LD_W_CGN)) != 0) {
        // A reading past the pending list's room is kept as an unmatched one.
        break;
      }
      previous = w.from;
      first = false;
    }
    word = next;
  }
  if (e == 0) e = hlp_Resolve(o, hDb, &p);
  return e;
}

// An output layer copied into one of ours (the service owns its text).
TAMR_ERROR hlp_Output(Layers *l, TAMR_U32 layer, TAMR_U32 *length) {
  FePosObject *o = l->o;
  char *text = nullptr;
  TAMR_S16 n = 0;
  TAMR_ERROR e = o->depes->pfGetLayerUtf8(o->hDepes, (TAMR_U16)layer, &text, &n);
  if (e != 0) return e;
  const TAMR_U32 bytes = text != nullptr && n > 0 ? (TAMR_U32)n : 0;
  l->length[layer] = 0;
  l->text[layer][0] = 0;
  if ((e = hlp_Append(l, layer, text, bytes)) != 0) return e;
  *length = bytes;
  tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePos, 5, 0, layer == 1 ? "%s O2: %s" : "%s O3: %s", kModule,
                     l->text[layer]);
  return 0;
}

}  // namespace

TAMR_ERROR pos_loc_RuleGrammar(FePosObject *o, KX_HSAFE hDb) {
  TAMR_U16 sentence = 0, length = 0;
  const char *text = nullptr;
  TAMR_ERROR e = tts_kx_tagging_SentenceText(o->ld, hDb, &sentence, &text, &length);
  if (e != 0 || text == nullptr) return e;
  Layers l{};
  l.o = o;
  const TAMR_U32 start = (TAMR_U32)length + kGrowth + 1;
  for (char *&t : l.text) {
    t = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, start));
    if (t == nullptr) e = KX_POS_ERR_NO_MEMORY;
    else t[0] = 0;
  }
  if (e != 0) {
    e = pos_loc_NoMemory(o);
  } else {
    l.capacity = start;
    e = hlp_BuildLayers(&l, hDb, sentence, text, (TAMR_U32)length - 1);
  }
  if (e == 0) {
    static constexpr const char *kTrace[] = {"%s L1: %s", "%s L2: %s", "%s L3: %s"};
    for (TAMR_U32 i = 0; i < 3 && e == 0; ++i) {
      tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePos, 5, 0, kTrace[i], kModule, l.text[i]);
      e = o->depes->pfSetLayerUtf8(o->hDepes, (TAMR_U16)i, l.text[i], l.length[i]);
    }
  }
  if (e == 0) e = o->depes->pfExecModule(o->hDepes, kModule);
  TAMR_U32 n1 = 0, n2 = 0;
  if (e == 0) e = hlp_Output(&l, 1, &n1);
  if (e == 0) e = hlp_Output(&l, 2, &n2);
  if (e == 0) e = hlp_WriteBack(o, hDb, sentence, l.text[1], n1, l.text[2], n2);
  for (char *t : l.text) tts_kx_heap_Free(o->rsrc->pHeap, t);
  return e;
}
