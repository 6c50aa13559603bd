// Text forms of the morpho-syntax records: the syntax-tree string, the
// lexical and phonological phone strings, the phone-list writer in its
// trace and output modes, command-list strings and the trace writers.
#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntdata.h"
#include "frontend/morphosyntax/mosyntknowl.h"

namespace {

constexpr TAMR_S32 kTraceBuffer = 1000;
// Caps tree strings in both directions: the writer uses at most this many bytes of the buffer, and
// the reader looks at no more than 65535 characters.
constexpr TAMR_S32 kTreeText = 65536;  // tree positions are 16-bit
// Indexed by phrase type, where 0 means no type has been set; str_loc_PhraseType admits 1 to 9
// only, so a longer table needs its range test widened as well.
constexpr const char *kPhraseTypes[] = {"", "P", "T", "S", "Y", "W", "AI", "AM", "AF", "E"};
// Indexed directly by command type, so the order must match the KX_CMD_ values and the table needs
// an entry for each one up to KX_CMD_PROSDOMAIN.
constexpr const char *kCommandNames[] = {"PUNCT", "SPEED", "PITCH", "VOLUME", "SYMBOLICSIL", "PROSDOMAIN"};

// Appends at *position and drops the completion flag, so the writers built on it get no word on
// whether the text was appended in full.
void str_loc_App(char *buffer, TAMR_S32 size, TAMR_S32 *position, const char *text) {
  uint8_t complete = 0;
  tts_kx_mosyntbase_CApp(buffer, size, position, text, 0, &complete);
}

void str_loc_AppInt(char *buffer, TAMR_S32 size, TAMR_S32 *position, TAMR_S32 value) {
  // The longest 32-bit value, -2147483648, takes 11 characters and a NUL, so 16 bytes hold any
  // value.
  char digits[16];
  tts_kx_mosyntpal_IntToString(value, 0, digits, sizeof digits);
  str_loc_App(buffer, size, position, digits);
}

// Type 6 gives "AI"; 0 and anything above 9 give "?", which also keeps the index inside the table.
// The phrase bound writer skips type 0 before it calls this.
const char *str_loc_PhraseType(TAMR_S32 type) { return type >= 1 && type <= 9 ? kPhraseTypes[type] : "?"; }

// ---- tree reader ----

struct TreeText {
  MosyntContext *c;
  KbSymTab *t;
  // Read up to `length` characters or to a NUL, whichever comes first.
  const char *text;
  TAMR_S32 length;
  // One cursor shared by every recursion level: a child leaves it just behind its own text, and
  // the parent goes on from there.
  TAMR_S32 pos;
};

// The length is compared first, so the character at index `length` is not read.
bool str_loc_AtEnd(const TreeText &r) { return r.pos >= r.length || r.text[r.pos] == 0; }

// Reads one constituent with its features, then either a bracketed list of children or a position
// pair. With A, B and C as constituents, "A[B<0,1>,C<1,3>]" gives a parent whose span 0 to 3 is
// taken from its children. Text that is used up yields a null node and success. On an error *out
// may hold a partly built node, which the caller has to dispose of.
TAMR_ERROR str_loc_ReadNode(TreeText &r, SyntNode **out, TAMR_S32 depth) {
  *out = nullptr;
  tts_kx_mosyntutils_SkipBlanksInString(r.text, r.length, &r.pos);
  if (str_loc_AtEnd(r)) return 0;
  TAMR_S32 cons = 0;
  FeatList feats{};
  TAMR_ERROR e = tts_kx_mosyntkbsymtab_GetConsFeatFromString(r.c, r.t, 1, r.text, r.length, &r.pos, &cons, &feats);
  if (e != 0) return e;
  if ((e = tts_kx_mosyntdata_NewSyntNode(r.c, cons, &feats, out)) != 0) return e;
  SyntNode *node = *out;
  tts_kx_mosyntutils_SkipBlanksInString(r.text, r.length, &r.pos);
  // The depth limit bounds the recursion and so the stack use. At depth 1000 a '[' no longer opens
  // a list, and the node is read as a terminal instead.
  if (!str_loc_AtEnd(r) && r.text[r.pos] == '[' && depth < 1000) {
    ++r.pos;
    SyntNode *tail = nullptr;
    for (;;) {
      const TAMR_S32 before = r.pos;
      SyntNode *child = nullptr;
      e = str_loc_ReadNode(r, &child, depth + 1);
      // A child that failed half-way is attached too, so that the caller's
      // disposal of the tree frees it.
      if (child != nullptr) {
        // This must run before the append: an empty child list is what marks the first child, and
        // only that one sets the start. The end is overwritten by each child, so the last one
        // decides it.
        if (node->firstChild == nullptr) node->startPos = child->startPos;
        node->endPos = child->endPos;
        tts_kx_mosyntdata_AppendNode(&node->firstChild, &tail, true, child);
      }
      if (e != 0) return e;
      tts_kx_mosyntutils_SkipBlanksInString(r.text, r.length, &r.pos);
      // Text that runs out here ends the list with success, just as a closing bracket does.
      if (str_loc_AtEnd(r)) break;
      const char next = r.text[r.pos++];
      if (next != ',' || r.pos == before) break;  // anything else closes the list
    }
    return 0;
  }
  // A node without a child list has to carry its own span, written as "<start,end>".
  node->isTerminal = 1;
  TAMR_U32 start = 0, end = 0;
  // Each step runs only if the one before it succeeded, so the first error is the one returned. An
  // end position that was not reached stays 0.
  e = tts_kx_mosyntutils_CheckSkipCharInString(r.c, r.text, r.length, &r.pos, '<');
  if (e == 0) e = tts_kx_mosyntutils_GetCardFromString(r.c, r.text, r.length, &r.pos, &start);
  if (e == 0) e = tts_kx_mosyntutils_CheckSkipCharInString(r.c, r.text, r.length, &r.pos, ',');
  if (e == 0) e = tts_kx_mosyntutils_GetCardFromString(r.c, r.text, r.length, &r.pos, &end);
  if (e == 0) e = tts_kx_mosyntutils_CheckSkipCharInString(r.c, r.text, r.length, &r.pos, '>');
  node->startPos = (TAMR_S32)start;
  node->endPos = (TAMR_S32)end;
  return e;
}

// Writes a sibling chain in the form str_loc_ReadNode reads. Inner nodes get brackets and no span,
// because the reader derives it from the children; only leaves carry "<start,end>".
TAMR_ERROR str_loc_WriteNodes(MosyntContext *c, KbSymTab *t, const SyntNode *n, char *buffer, TAMR_S32 size,
                              TAMR_S32 *position) {
  for (bool first = true; n != nullptr; n = n->next, first = false) {
    if (!first) str_loc_App(buffer, size, position, ",");
    TAMR_ERROR e = tts_kx_mosyntkbsymtab_AppConsFeatToString(c, t, n->consId, &n->feats, buffer, size, position);
    if (e != 0) return e;
    // The choice depends on the child list and not on isTerminal, so a childless node is written
    // with its positions whatever its flag says.
    if (n->firstChild != nullptr) {
      str_loc_App(buffer, size, position, "[");
      if ((e = str_loc_WriteNodes(c, t, n->firstChild, buffer, size, position)) != 0) return e;
      str_loc_App(buffer, size, position, "]");
    } else {
      str_loc_App(buffer, size, position, "<");
      str_loc_AppInt(buffer, size, position, n->startPos);
      str_loc_App(buffer, size, position, ",");
      str_loc_AppInt(buffer, size, position, n->endPos);
      str_loc_App(buffer, size, position, ">");
    }
  }
  return 0;
}

TAMR_ERROR str_loc_Indent(MosyntContext *c, TAMR_S32 indent) {
  TAMR_ERROR e = 0;
  for (TAMR_S32 i = 0; i < indent && e == 0; ++i) e = tts_kx_mosyntbase_Wr(c, ' ');
  return e;
}

// Prints one morpheme per entry with its constituent, spelling, phones in brackets and cost. The
// chain is relinked in place during the walk, so its links differ from the caller's view until the
// function ends.
TAMR_ERROR str_loc_WriteMorphemes(MosyntContext *c, KbSymTab *t, LexEle *chain, TAMR_S32 indent) {
  // The chain runs from the last morpheme: walk it reversed, then restore.
  LexEle *first = tts_kx_mosyntdata_ReverseLexEles(chain);
  TAMR_ERROR e = 0;
  for (LexEle *l = first; l != nullptr && e == 0; l = l->next) {
    e = str_loc_Indent(c, indent);
    // Leaves the loop without returning, because the chain must still be turned back below.
    if (e != 0) break;
    // An invalid entry has no spelling, phones or cost to look up, so a placeholder is printed for
    // it.
    if (!tts_kx_mosyntkblex_IsValidEntry(&l->entry)) {
      e = tts_kx_mosyntbase_WString(c, "NIL");
    } else {
      char text[1001];
      TAMR_S32 pos = 0;
      // The append starts from an empty string at position 0; the same array is then reused for
      // spelling and phones, so each text has to be written out before the next lookup fills it.
      text[0] = 0;
      tts_kx_mosyntkbsymtab_AppDecomprConsToString(c, t, l->consFeat, text, sizeof text, &pos);
      e = tts_kx_mosyntbase_WString(c, text);
      tts_kx_mosyntkblex_GetEntryGraph(c, &l->entry, text, sizeof text);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, " ");
      if (e == 0) e = tts_kx_mosyntbase_WString(c, text);
      tts_kx_mosyntkblex_GetEntryPhon(c, &l->entry, text, sizeof text);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, "  [");
      if (e == 0) e = tts_kx_mosyntbase_WString(c, text);
      TAMR_S32 cost = 0;
      tts_kx_mosyntkblex_GetEntryCost(c, &l->entry, &cost);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, "]  ");
      if (e == 0) e = tts_kx_mosyntbase_WInt(c, cost);
    }
    // Two line ends leave an empty line after each morpheme.
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  // The second reversal restores the original order, so the caller's `chain` pointer is the head
  // again. It runs after errors too.
  tts_kx_mosyntdata_ReverseLexEles(first);
  return e;
}

}  // namespace

// ---- phone strings ----

TAMR_ERROR tts_kx_mosyntdata_StringToLexPhonList(MosyntContext *c, KbSymTab *t, const char *text, TAMR_S32 length,
                                                 PhonEle **head, PhonEle **tail) {
  // Converts plain phone symbols one after another, without any bounds. On an error the elements
  // added so far stay in the list, and freeing them is left to the caller.
  tts_kx_mosyntdata_StartPhonList(head, tail);
  if (text == nullptr) return 0;
  TAMR_S32 pos = 0;
  while (pos < length && text[pos] != 0) {
    TAMR_S32 phone = 0;
    const TAMR_S32 before = pos;
    TAMR_ERROR e = tts_kx_mosyntknowl_GetPhoneFromString(c, t, text, length, &pos, &phone);
    if (e != 0) return e;
    // Without a phone or without progress the loop would repeat on the same character, so
    // conversion ends here and the list so far counts as the result.
    if (phone <= 0 || pos <= before) break;
    if ((e = tts_kx_mosyntdata_AddPhonEle(c, head, tail, true, phone)) != 0) return e;
  }
  return 0;
}

// Builds a phone list that opens and closes with a phrase bound. A bound stands before the
// material it describes, so accents and phrase types are stored on an earlier bound, not on the
// phones. If a, b and c are phones, "'a.b c" gives phrase bound, a, syllable bound, b, word bound,
// c, phrase bound; the first bound ends with accent 1 and type 2. The unnamed flag has no effect.
TAMR_ERROR tts_kx_mosyntdata_StringToPhonoPhonList(MosyntContext *c, KbSymTab *t, bool, const char *text,
                                                   TAMR_S32 length, const char *stress, TAMR_S32 stressLength,
                                                   PhonEle **list) {
  *list = nullptr;
  PhonEle *tail = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_AddBound(c, list, &tail, true, KX_BOUND_PHRASE, 0, 0, 0);
  if (e != 0) return e;
  // lastPhrase receives the phrase type, lastBound receives the next accent, and pending is the
  // latest bound with accent level 2, which is changed to 1 when the phrase ends.
  PhonEle *lastPhrase = tail, *lastBound = tail, *pending = nullptr;
  // Tells whether a blank deserves a word bound. It is false at the start and after word and
  // phrase bounds, so leading or repeated blanks add nothing.
  bool addedSinceBound = false;
  // Id of the symbol that stands in for characters without a phone; unless it is positive, such
  // characters are dropped.
  const TAMR_S32 voc = tts_kx_kbsymtab_KnownPhonId(t, "{VOC}");
  // The stress string ends at its NUL or its length, like the text.
  const TAMR_S32 stressEnd = tts_kx_mosyntbase_Length(stress, stressLength);
  const bool hasStress = stressEnd > 0;
  TAMR_S32 pos = 0;
  // Yields 0 beyond the end, so looking one character ahead, as the accent branch does, needs no
  // extra bounds test.
  const auto at = [&](TAMR_S32 p) { return p < length && text[p] != 0 ? text[p] : (char)0; };
  while (text != nullptr && at(pos) != 0) {
    const char ch = at(pos);
    if (ch == ' ') {
      while (at(pos) == ' ') ++pos;
      // A whole run of blanks yields at most one word bound.
      if (addedSinceBound) {
        if ((e = tts_kx_mosyntdata_AddBound(c, list, &tail, true, KX_BOUND_WORD, -1, 0, 0)) != 0) return e;
        lastBound = tail;
        addedSinceBound = false;
      }
    } else if (ch == '#' || ch == '/') {
      ++pos;
      // A phrase closed by '#' or '/' without an explicit type becomes type 1, while the last
      // phrase of the text becomes type 2 after the loop.
      if (lastPhrase->phraseType == 0) lastPhrase->phraseType = 1;
      // The last level 2 accent of the closing phrase becomes level 1. Clearing the pointer keeps
      // the next phrase from touching it.
      if (pending != nullptr) pending->accent = 1;
      pending = nullptr;
      // Strengths 1 and 2 match the output mode of tts_kx_mosyntdata_AppPhonEle, which writes '#'
      // up to strength 1 and '/' above it.
      const TAMR_S32 strength = ch == '#' ? 1 : 2;
      // In "a # b" the blank before '#' has already added a word bound. It is turned into the
      // phrase bound, so the two do not stand side by side, and the blank after '#' adds nothing
      // because addedSinceBound is false.
      if (tail->isBound && tail->boundKind == KX_BOUND_WORD) {
        tail->boundKind = KX_BOUND_PHRASE;
        tail->strength = (TAMR_S16)strength;
        tail->phraseType = 0;
      } else if ((e = tts_kx_mosyntdata_AddBound(c, list, &tail, true, KX_BOUND_PHRASE, strength, 0, 0)) != 0) {
        return e;
      }
      lastPhrase = lastBound = tail;
      addedSinceBound = false;
    } else if (ch == '(') {
      // The type belongs to the phrase that is open now, so it goes to the latest phrase bound. A
      // nonzero type set here is kept, since the defaults only replace 0.
      TAMR_S32 type = 0;
      if ((e = tts_kx_mosyntknowl_GetPhraseTypeFromString(c, text, length, &pos, &type)) != 0) return e;
      lastPhrase->phraseType = type;
    } else if (ch == '\'') {
      // The stress string runs parallel to the text: a '1' at the index of the accent mark gives
      // level 3, anything else level 2. It must be read before pos moves on.
      TAMR_S32 level = hasStress && pos < stressEnd && stress[pos] == '1' ? 3 : 2;
      ++pos;
      // The digit is part of the mark, so "'2" is consumed whole and gives level 4 whatever the
      // stress string holds.
      if (at(pos) == '2') {
        ++pos;
        level = 4;
      }
      lastBound->accent = (TAMR_S16)level;
      // Only level 2 can be changed to 1 at the phrase end; levels 3 and 4 are not recorded here.
      if (level == 2) pending = lastBound;
    } else if (ch == '.' || ch == '-') {
      ++pos;
      if ((e = tts_kx_mosyntdata_AddBound(c, list, &tail, true, KX_BOUND_SYLL, -1, 0, 0)) != 0) return e;
      lastBound = tail;
      // Set to true although a bound was just added, so a blank after the syllable mark still
      // produces its word bound.
      addedSinceBound = true;
    } else {
      const TAMR_S32 before = pos;
      TAMR_S32 phone = 0;
      if ((e = tts_kx_mosyntknowl_GetPhoneFromString(c, t, text, length, &pos, &phone)) != 0) return e;
      if (phone > 0 && pos > before) {
        if ((e = tts_kx_mosyntdata_AddPhonEle(c, list, &tail, true, phone)) != 0) return e;
      } else {
        // Steps over exactly one character, so the loop moves on even when no phone was
        // recognised.
        pos = before + 1;
        if (voc > 0) {
          if ((e = tts_kx_mosyntdata_AddPhonEle(c, list, &tail, true, voc)) != 0) return e;
          tail->origChar = (TAMR_S16)(unsigned char)ch;
        }
      }
      addedSinceBound = true;
    }
  }
  // Text that ended without '#' or '/' still has an open phrase; its missing type and its pending
  // accent are settled before the closing bound is added.
  if (lastPhrase->phraseType == 0) lastPhrase->phraseType = 2;
  if (pending != nullptr) pending->accent = 1;
  return tts_kx_mosyntdata_AddBound(c, list, &tail, true, KX_BOUND_PHRASE, 0, 0, 0);
}

// Appends one element in the chosen mode. Modes 0, 4 and 5 show bound strengths and accents as
// numbers, mode 1 separates with bars, and mode 10 writes marks that
// tts_kx_mosyntdata_StringToPhonoPhonList understands. Phones return early, so accents are printed
// for bounds only.
void tts_kx_mosyntdata_AppPhonEle(KbSymTab *t, const PhonEle *p, TAMR_S32 mode, bool useOrig, bool isFirst,
                                  bool isLast, char *buffer, TAMR_S32 size, TAMR_S32 *position) {
  if (p == nullptr) return;
  char name[KX_KBSYMTAB_NAME + 1];
  if (!p->isBound) {
    const TAMR_S32 id = useOrig && p->origChar > 0 ? p->origChar : p->phonId;
    tts_kx_kbsymtab_PhonSymString(t, id, name, sizeof name);
    if (tts_kx_mosyntbase_CEqual(name, 0, "{VOC}", 0) && p->origChar > 0) {
      name[0] = (char)p->origChar;
      name[1] = 0;
    } else if (mode == 10 && name[0] == '{' && name[1] == 'c') {
      // In mode 10 a symbol "{cN}" or "{cNN}" becomes the single character with that decimal code:
      // "{c7}" gives 7 and "{c12}" gives 1 * 10 + 2 = 12. Each index is read only after the one
      // before it proved to be a digit, so the tests stay inside the string.
      const bool one = name[2] >= '0' && name[2] <= '9' && name[3] == '}' && name[4] == 0;
      const bool two = name[2] >= '0' && name[2] <= '9' && name[3] >= '0' && name[3] <= '9' && name[4] == '}' &&
                       name[5] == 0;
      if (one || two) {
        name[0] = (char)(one ? name[2] - '0' : (name[2] - '0') * 10 + name[3] - '0');
        name[1] = 0;
      }
    }
    str_loc_App(buffer, size, position, name);
    return;
  }
  if (p->boundKind == KX_BOUND_SYLL) {
    // The separator comes from the symbol table and is the same in every mode.
    tts_kx_kbsymtab_PhonSymString(t, tts_kx_kbsymtab_SyllSepId(t), name, sizeof name);
    str_loc_App(buffer, size, position, name);
  } else if (p->boundKind == KX_BOUND_WORD) {
    // Mode 1 leaves out the bar while nothing has been written yet. Modes not listed here write
    // nothing for a word bound.
    if (mode == 0 || mode == 10)
      str_loc_App(buffer, size, position, " ");
    else if (mode == 1 && *position > 0)
      str_loc_App(buffer, size, position, "|");
    else if (mode == 4)
      str_loc_App(buffer, size, position, " | ");
    else if (mode == 5)
      str_loc_App(buffer, size, position, " {#WB} ");
  } else if (p->boundKind == KX_BOUND_PHRASE) {
    // Strength 1 with phrase type 1 comes out as " #{1} (P) ".
    if (mode == 0 || mode == 4 || mode == 5) {
      str_loc_App(buffer, size, position, " #{");
      str_loc_AppInt(buffer, size, position, p->strength);
      str_loc_App(buffer, size, position, "} ");
      if (p->phraseType != 0) {
        str_loc_App(buffer, size, position, "(");
        str_loc_App(buffer, size, position, str_loc_PhraseType(p->phraseType));
        str_loc_App(buffer, size, position, ") ");
      }
    } else if (mode == 1) {
      if (p->phraseType != 0 && *position > 0) str_loc_App(buffer, size, position, "|");
    } else if (mode == 10 && !isFirst && !isLast) {
      // The outer bounds are left out in mode 10, because the reader adds its own at both ends.
      str_loc_App(buffer, size, position, p->strength <= 1 ? " # " : " / ");
    }
  }
  // Mode 5 prints the accent even when it is 0, except on the last element; modes 0 and 4 print it
  // only when it is positive.
  const bool marks = ((mode == 0 || mode == 4) && p->accent > 0) || (mode == 5 && !isLast);
  if (marks) {
    str_loc_App(buffer, size, position, "[");
    str_loc_AppInt(buffer, size, position, p->accent);
    str_loc_App(buffer, size, position, "]");
  } else if (mode == 10 && !isLast && p->accent >= 1) {
    // Level 4 becomes "'2", and levels 1 to 3 share a plain mark, so the finer levels are not
    // carried by the text alone.
    str_loc_App(buffer, size, position, p->accent > 3 ? "'2" : "'");
  }
}

// Joins the whole list in one buffer, in mode 10 for output and mode 0 for traces. An empty list
// gives an empty string, and the return value does not tell whether everything fitted.
TAMR_ERROR tts_kx_mosyntdata_PhonListToString(MosyntContext *, KbSymTab *t, bool forOutput, const PhonEle *list,
                                              char *buffer, TAMR_S32 size) {
  if (buffer == nullptr || size < 1) return KX_MOSYNT_ERR_INVALID_ARG;
  buffer[0] = 0;
  TAMR_S32 position = 0;
  for (const PhonEle *p = list; p != nullptr; p = p->next)
    tts_kx_mosyntdata_AppPhonEle(t, p, forOutput ? 10 : 0, false, p == list, p->next == nullptr, buffer, size,
                                 &position);
  return 0;
}

// Formats a single element on its own. The position starts at 0, so in mode 1 a bound is treated
// as if nothing came before it.
TAMR_ERROR tts_kx_mosyntdata_WritePhonEle(MosyntContext *c, KbSymTab *t, const PhonEle *ele, TAMR_S32 mode,
                                          bool useOrig, bool isFirst, bool isLast) {
  char buffer[kTraceBuffer];
  buffer[0] = 0;
  TAMR_S32 position = 0;
  tts_kx_mosyntdata_AppPhonEle(t, ele, mode, useOrig, isFirst, isLast, buffer, sizeof buffer, &position);
  return tts_kx_mosyntbase_WString(c, buffer);
}

TAMR_ERROR tts_kx_mosyntdata_WriteFormattedPhonList(MosyntContext *c, KbSymTab *t, const PhonEle *list,
                                                    TAMR_S32 mode, bool useOrig) {
  for (const PhonEle *p = list; p != nullptr; p = p->next) {
    // Mode 1 asks whether anything was written before; one buffer serves.
    char buffer[kTraceBuffer];
    buffer[0] = 0;
    // Position 1 tells mode 1 that something came earlier. The text of later elements therefore
    // begins at buffer[1], which is why the write below starts one character further on.
    TAMR_S32 position = p == list ? 0 : 1;
    tts_kx_mosyntdata_AppPhonEle(t, p, mode, useOrig, p == list, p->next == nullptr, buffer, sizeof buffer,
                                 &position);
    const TAMR_ERROR e = tts_kx_mosyntbase_WString(c, buffer + (p == list ? 0 : 1), kTraceBuffer);
    if (e != 0) return e;
  }
  return 0;
}

// Mode 0 with the phone ids, not the original characters.
TAMR_ERROR tts_kx_mosyntdata_WritePhonList(MosyntContext *c, KbSymTab *t, const PhonEle *list) {
  return tts_kx_mosyntdata_WriteFormattedPhonList(c, t, list, 0, false);
}

// ---- command lists ----

void tts_kx_mosyntdata_CommandListToString(const Command *list, char *buffer, TAMR_S32 size) {
  // Writes each command as "<name;value;text>". Type 1 with value 120 and no text gives
  // "<SPEED;120;>". An empty list leaves an empty string.
  if (buffer == nullptr || size < 1) return;
  buffer[0] = 0;
  TAMR_S32 position = 0;
  for (; list != nullptr; list = list->next) {
    str_loc_App(buffer, size, &position, "<");
    // The range test protects the table index; an unknown type still gets its value and text
    // printed.
    str_loc_App(buffer, size, &position,
                list->type >= 0 && list->type <= KX_CMD_PROSDOMAIN ? kCommandNames[list->type] : "?XXX;");
    str_loc_App(buffer, size, &position, ";");
    str_loc_AppInt(buffer, size, &position, list->value);
    str_loc_App(buffer, size, &position, ";");
    char text[KX_CMD_TEXT + 1];
    uint8_t complete = 0;
    // The copy is limited to KX_CMD_TEXT characters, and the array has one more byte for the
    // terminator.
    tts_kx_mosyntbase_Copy(list->text, KX_CMD_TEXT, text, sizeof text, &complete);
    str_loc_App(buffer, size, &position, text);
    str_loc_App(buffer, size, &position, ">");
  }
}

// The list is formatted into a fixed buffer first, so the trace shows no more than that buffer
// holds.
TAMR_ERROR tts_kx_mosyntdata_WriteCommandList(MosyntContext *c, const Command *list) {
  char buffer[kTraceBuffer];
  tts_kx_mosyntdata_CommandListToString(list, buffer, sizeof buffer);
  return tts_kx_mosyntbase_WString(c, buffer);
}

// ---- syntax trees ----

TAMR_ERROR tts_kx_mosyntdata_SyntTreeToString(MosyntContext *c, KbSymTab *t, const SyntNode *tree, char *buffer,
                                              TAMR_S32 size) {
  if (buffer == nullptr || size < 1) return KX_MOSYNT_ERR_INVALID_ARG;
  buffer[0] = 0;
  TAMR_S32 position = 0;
  if (tree == nullptr) return 0;
  // One root node.
  SyntNode root = *tree;
  root.next = nullptr;
  return str_loc_WriteNodes(c, t, &root, buffer, size < kTreeText ? size : kTreeText, &position);
}

TAMR_ERROR tts_kx_mosyntdata_StringToSyntTree(MosyntContext *c, KbSymTab *t, const char *text, SyntNode **tree) {
  *tree = nullptr;
  // Null text gives a null tree and success, as does text made up of blanks only.
  if (text == nullptr) return 0;
  TAMR_S32 length = 0;
  while (length < kTreeText - 1 && text[length] != 0) ++length;
  TreeText r{c, t, text, length, 0};
  TAMR_ERROR e = str_loc_ReadNode(r, tree, 0);
  if (e != 0) {
    // The reader can leave a partial tree behind on an error; it is freed here, so a caller that
    // gets an error has nothing to dispose of.
    tts_kx_mosyntdata_DisposeSyntTree(c, tree);
    return e;
  }
  // Text left over after the root is reported but does not cost the tree: it stays in *tree, and
  // the result is that of the message call.
  if (*tree != nullptr && !str_loc_AtEnd(r))
    e = tts_kx_mosyntbase_WriteMessage(c, "### syntax tree not fully parsed; last position is %d: %s\\n", text, "",
                                       "", r.pos);
  return e;
}

// ---- trace writers ----

TAMR_ERROR tts_kx_mosyntdata_WriteSentTermData(MosyntContext *c, KbSymTab *t, SentTermData *data) {
  TAMR_ERROR e = 0;
  // The slot index is itself the sentence position. A slot may hold a bound, a word or both, with
  // the bound printed first. Null data skips the loop.
  for (TAMR_S32 pos = 0; data != nullptr && pos < KX_SENT_TERM_SLOTS && e == 0; ++pos) {
    const SentTermSlot &s = data->slot[pos];
    if (s.bound != nullptr) {
      char commands[kTraceBuffer];
      tts_kx_mosyntdata_CommandListToString(s.bound->commands, commands, sizeof commands);
      e = tts_kx_mosyntbase_WString(c, "- bound pos ");
      if (e == 0) e = tts_kx_mosyntbase_WInt(c, pos);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, " ind ");
      if (e == 0) e = tts_kx_mosyntbase_WInt(c, s.bound->strength);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, " ");
      if (e == 0) e = tts_kx_mosyntbase_WString(c, commands);
      if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    }
    if (s.word != nullptr && e == 0) {
      e = tts_kx_mosyntbase_WString(c, "   - word from ");
      if (e == 0) e = tts_kx_mosyntbase_WInt(c, pos);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, " to ");
      if (e == 0) e = tts_kx_mosyntbase_WInt(c, s.word->endPos);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, " acc ");
      if (e == 0) e = tts_kx_mosyntbase_WInt(c, s.word->accLevel);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, ": ");
      if (e == 0) e = tts_kx_mosyntdata_WritePhonList(c, t, s.word->phones);
      if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    }
  }
  // The line end after the last slot is written for null data too, but not after an error.
  return e != 0 ? e : tts_kx_mosyntbase_WLn(c);
}

// Walks the siblings in the loop and the children by recursion, two columns deeper per level. It
// prints the siblings of the node passed in as well, so a whole forest can be traced from its
// first node.
TAMR_ERROR tts_kx_mosyntdata_WriteTree(MosyntContext *c, KbSymTab *t, const SyntNode *tree, TAMR_S32 indent) {
  for (const SyntNode *n = tree; n != nullptr; n = n->next) {
    TAMR_ERROR e = str_loc_Indent(c, indent);
    if (e == 0) e = tts_kx_mosyntkbsymtab_WriteCons(c, t, n->consId);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " ");
    if (e == 0) e = tts_kx_mosyntkbsymtab_WriteFeatList(c, t, &n->feats);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "  ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, n->score);
    if (e == 0 && n->isTerminal) {
      e = tts_kx_mosyntbase_WString(c, "  @@");
      if (e == 0) e = tts_kx_mosyntbase_WLn(c);
      if (e == 0) e = tts_kx_mosyntbase_WLn(c);
      const TermInfo *info = n->termInfo;
      // A terminal without a reading gets the indent alone, so its text still lines up with the
      // node.
      if (e == 0 && info != nullptr && info->reading != nullptr)
        e = str_loc_WriteMorphemes(c, t, info->reading->lexEles, indent);
      else if (e == 0)
        e = str_loc_Indent(c, indent);
      // Both ends are inclusive: first 3 and last 5 cover 5 - 3 + 1 = 3 characters. A last index
      // below the first means there is no text.
      if (e == 0 && info != nullptr && info->orthText != nullptr && info->orthLast >= info->orthFirst) {
        e = tts_kx_mosyntbase_Wr(c, '"');
        if (e == 0) e = tts_kx_mosyntbase_WString(c, info->orthText + info->orthFirst, info->orthLast - info->orthFirst + 1);
        if (e == 0) e = tts_kx_mosyntbase_WString(c, "\" ");
      }
      if (e == 0 && info != nullptr && info->phonText != nullptr && info->phonLast >= info->phonFirst) {
        e = tts_kx_mosyntbase_WString(c, " [");
        if (e == 0) e = tts_kx_mosyntbase_WString(c, info->phonText + info->phonFirst, info->phonLast - info->phonFirst + 1);
        if (e == 0) e = tts_kx_mosyntbase_WString(c, "] ");
      }
    }
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    if (e == 0) e = tts_kx_mosyntdata_WriteTree(c, t, n->firstChild, indent + 2);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_mosyntdata_WriteReadingStruct(MosyntContext *c, KbSymTab *t, const Reading *reading,
                                                TAMR_S32 indent) {
  // Prints one reading with its cost and, two columns deeper, its morphemes. The morpheme links
  // are reversed for a while and then restored, even though the reading is passed as const.
  if (reading == nullptr) return 0;
  char text[kTraceBuffer];
  TAMR_S32 pos = 0;
  text[0] = 0;
  tts_kx_mosyntkbsymtab_AppDecomprConsToString(c, t, reading->consFeat, text, sizeof text, &pos);
  TAMR_ERROR e = str_loc_Indent(c, indent);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, text);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, "  ");
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, reading->cost);
  if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  if (e == 0) e = str_loc_WriteMorphemes(c, t, reading->lexEles, indent + 2);
  return e;
}

TAMR_ERROR tts_kx_mosyntdata_WriteReadingList(MosyntContext *c, KbSymTab *t, const OutItem *item) {
  if (item == nullptr) return 0;
  // One line per reading; the two positions belong to the item and so repeat on every line.
  for (const Reading *r = item->readings; r != nullptr; r = r->next) {
    char text[kTraceBuffer];
    TAMR_S32 pos = 0;
    text[0] = 0;
    tts_kx_mosyntkbsymtab_AppDecomprConsToString(c, t, r->consFeat, text, sizeof text, &pos);
    char phones[kTraceBuffer];
    // The phones are built before anything is written, so an error here leaves no half-finished
    // line for this reading.
    TAMR_ERROR e = tts_kx_mosyntdata_LexEleListToPhonString(c, t, 0, r->lexEles, phones, sizeof phones);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "reading from pos ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, item->fromPos);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " to pos ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, item->toPos);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, ": ");
    if (e == 0) e = tts_kx_mosyntbase_WString(c, text);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " cost ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, r->cost);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "  ");
    if (e == 0) e = tts_kx_mosyntbase_WString(c, phones);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    if (e != 0) return e;
  }
  return 0;
}
