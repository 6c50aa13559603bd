// Statistical phrase prediction over the sentence's word columns: feature
// vectors from the NLU parts of speech and the text, one IGTree label per
// column, IOB repair, compounds kept in one chunk, PHR written to every
// word of the column.
#include "frontend/tagging/statphr.h"

#include "frontend/tagging/pos.h"
#include "frontend/tagging/pos_local.h"
#include "frontend/tagging/tagcfg.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/nlu.h"
#include "platform/paramc.h"
#include "platform/utf8.h"

// Gives each word column of a sentence, that is, neighbouring words with the same start position,
// one IOB chunk label. Processing makes three walks over the sentence's words: the first counts
// the columns to size the feature matrix, the second fills one row per column, and the third runs
// the tree on each row and writes the result to the words. All three must apply the same column
// rule, or row numbers and words drift apart. The walks share one Run, while a LabelState carries
// the previous label and the compound state from column to column.
const char *const g_statphr_FeatureNames[STATPHR_NUM_FEATURES] = {"Lpos", "pos", "Rpos", "Lchunk", "orth", "RRpos"};

namespace {

constexpr TAMR_U32 kVersion = 0x00020306;  // 6.3.2
// Buffer size with the terminator, so labels and compound texts are kept to 31 bytes.
constexpr size_t kLabelSize = 32;
// These indices must follow the order of g_statphr_FeatureNames, because a position found by name
// there is used directly as an index into the same vector.
enum : TAMR_U32 { F_LPOS = 0, F_POS = 1, F_RPOS = 2, F_LCHUNK = 3, F_ORTH = 4, F_RRPOS = 5 };

TAMR_ERROR hlp_NoMemory(RsrcRecord *owner) {
  tts_kx_log_OutPublic(owner->pLog, &tts_kx_modInfoFePos, KX_POS_MSG_NO_MEMORY, nullptr);
  return KX_POS_ERR_NO_MEMORY;
}

template <class... A>
void hlp_Trace(RsrcRecord *owner, const char *format, A... args) {
  tts_kx_log_OutText(owner->pLog, &tts_kx_modInfoFePos, 5, 0, format, args...);
}

// Gives -1 for a null or unknown name; callers must test for it before indexing a vector.
int hlp_Index(const char *name) {
  for (int i = 0; i < (int)STATPHR_NUM_FEATURES; ++i)
    if (name != nullptr && tts_kx_cstdlib_strcmp(name, g_statphr_FeatureNames[i]) == 0) return i;
  return -1;
}

// Feature values live in slots of one block, each with a header byte of 0
// before it; a value too long for its slot moves to a heap block of its own
// whose header byte is 1.
constexpr TAMR_U32 kSlot = STATPHR_VALUE_SIZE + 1;

// Reads the byte before the text, so it may only be given a pointer set up by initFeatureVector or
// hlp_Store.
bool hlp_OwnBlock(const char *value) { return value[-1] == 1; }

// Stores n bytes and adds the terminator; the source need not be terminated. A slot holds 64 bytes
// of text, so a value of 65 or more gets its own block. A slot that already has its own block
// keeps it for later short values, since that block is larger than a normal slot.
TAMR_ERROR hlp_Store(RsrcRecord *owner, char **slot, const char *value, TAMR_U32 n) {
  // An empty value becomes the "_" mark, so a stored feature has at least one character.
  if (n == 0) {
    value = "_";
    n = 1;
  }
  if (n >= STATPHR_VALUE_SIZE) {
    // The two extra bytes are the header and the terminator.
    char *grown = static_cast<char *>(tts_kx_heap_Alloc(owner->pHeap, (size_t)n + 2));
    if (grown == nullptr) return hlp_NoMemory(owner);
    grown[0] = 1;
    // The old block is released only after the new allocation succeeded, so a failure leaves the
    // slot with its former value.
    if (hlp_OwnBlock(*slot)) tts_kx_heap_Free(owner->pHeap, *slot - 1);
    *slot = grown + 1;
  }
  tts_kx_cstdlib_memmove(*slot, value, n);
  (*slot)[n] = 0;
  return 0;
}

TAMR_ERROR hlp_Set(RsrcRecord *owner, char **v, TAMR_U32 f, const char *value) {
  return hlp_Store(owner, &v[f], value, (TAMR_U32)tts_kx_cstdlib_strlen(value));
}

// True for the mark of a feature that has no value.
bool hlp_Under(const char *s) { return s[0] == '_' && s[1] == 0; }

// Words of other types neither open a column nor receive a label.
bool hlp_TakesPart(TAMR_U32 type) { return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER; }

struct WordInfo {
  TAMR_U32 type;
  TAMR_U16 from, to;
};

// Stops at the first failing read, so from and to are valid only when the result is 0.
TAMR_ERROR hlp_Info(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, WordInfo *w) {
  TAMR_U16 n = 0;
  w->type = 0;
  TAMR_ERROR e = ld->LD_readField(hDb, rec, LD_W_TYPE, 1, &w->type, &n);
  if (e == 0) e = tts_kx_tagging_U16(ld, hDb, rec, LD_W_FROMPOS, &w->from);
  if (e == 0) e = tts_kx_tagging_U16(ld, hDb, rec, LD_W_TOPOS, &w->to);
  return e;
}

// The NLU string of a word, null when the field is not set.
TAMR_ERROR hlp_Nlu(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, const char **nlu) {
  *nlu = nullptr;
  TAMR_U16 set = 0;
  TAMR_ERROR e = ld->LD_enquireField(hDb, rec, LD_W_NLU, &set);
  if (e != 0 || set == 0) return e;
  return tts_kx_tagging_Text(ld, hDb, rec, LD_W_NLU, nlu);
}

// Working state of one sentence. It starts zeroed, and what it allocates is released at the end of
// tts_kx_statphr_Process, on errors as well.
struct Run {
  RsrcRecord *owner;
  const iLingDB *ld;
  KX_HSAFE hDb;
  const StatPhrModel *model;
  TAMR_U32 useStatComp, wideScope;
  TAMR_U16 sentence;
  const char *text;
  TAMR_U16 textLen;
  char **vectors;  // columns x STATPHR_NUM_FEATURES
  char *valueBlock;  // the slots of their values
  TAMR_U32 columns, allocated;
  char *orth;      // as long as the sentence text
  char *prevNlu;   // the last NLU string written
};

char **hlp_Col(Run &r, TAMR_U32 c) { return r.vectors + (size_t)c * STATPHR_NUM_FEATURES; }

// Compares each word only with the last one that took part: start positions 0, 0, 5 give two
// columns, while 0, 5, 0 would give three. Words of other types in between do not split a column.
TAMR_ERROR hlp_CountColumns(Run &r) {
  TAMR_U16 rec = 0;
  TAMR_ERROR e = r.ld->LD_findChild(r.hDb, LD_WORD_REC, r.sentence, &rec);
  bool any = false;
  TAMR_U16 prev = 0;
  while (e == 0 && rec != 0) {
    WordInfo w{};
    if ((e = hlp_Info(r.ld, r.hDb, rec, &w)) != 0) return e;
    if (hlp_TakesPart(w.type) && (!any || w.from != prev)) ++r.columns;
    if (hlp_TakesPart(w.type)) {
      any = true;
      prev = w.from;
    }
    e = r.ld->LD_nextInSent(r.hDb, rec, &rec);
  }
  return e;
}

// Orthography of [from, to): punctuation left out (",:;.?!" sets *punct),
// the rest lower-cased.
void hlp_Orth(Run &r, TAMR_U16 from, TAMR_U16 to, bool *punct) {
  size_t at = 0;
  if (to > r.textLen) to = r.textLen;
  for (TAMR_U32 p = from; p < to;) {
    const char ch = r.text[p];
    // strchr also finds the terminator of its set, so a zero byte in the text needs the extra test
    // to count as an ordinary character.
    if (tts_kx_cstdlib_strchr(",:;.?!'\"", ch) != nullptr && ch != 0) {
      // Quotes are dropped too, but they do not cut the context between columns.
      if (ch != '\'' && ch != '"') *punct = true;
      ++p;
      continue;
    }
    const uint8_t lead = (uint8_t)ch;
    // Byte length of the UTF-8 character from its lead byte, for example 0xC3 gives 2. A stray
    // continuation byte counts as 1, so the loop still moves on.
    TAMR_U32 n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Keeps a character that crosses the end of the word from being copied past it.
    if (p + n > to) n = to - p;
    char lower[8] = {};
    tts_kx_utf8_ToLower(r.text, p, lower);
    const size_t ln = tts_kx_cstdlib_strlen(lower);
    // A character without a lower-case form (or one the case table does
    // not read) is copied as it is.
    if (ln == 0) {
      tts_kx_cstdlib_memcpy(r.orth + at, r.text + p, n);
      at += n;
    } else {
      tts_kx_cstdlib_memcpy(r.orth + at, lower, ln);
      at += ln;
    }
    p += n;
  }
  r.orth[at] = 0;
}

// Second pass: the vectors. *stop when a word lacks its NLU string or its
// POS item: no labels then.
TAMR_ERROR hlp_Fill(Run &r, bool *stop) {
  *stop = false;
  TAMR_U16 rec = 0;
  TAMR_ERROR e = r.ld->LD_findChild(r.hDb, LD_WORD_REC, r.sentence, &rec);
  TAMR_U32 c = 0;  // columns begun
  bool punct = false, any = false, pending = false;
  TAMR_U16 prev = 0, pendingEnd = 0;
  char tagValue[3] = {};
  while (e == 0 && rec != 0) {
    WordInfo w{};
    if ((e = hlp_Info(r.ld, r.hDb, rec, &w)) != 0) return e;
    if (w.type == WORD_INT_TN) {
      const char *tag = nullptr;
      if ((e = tts_kx_tagging_Text(r.ld, r.hDb, rec, LD_W_TNTAG, &tag)) != 0) return e;
      // A tag needs at least four characters to supply a value, which is its second and third
      // character. A shorter one cancels a tag still waiting for the word after it.
      if (tts_kx_cstdlib_strlen(tag) <= 3) {
        pending = false;
      } else {
        pending = true;
        pendingEnd = w.to;
        tagValue[0] = tag[1];
        tagValue[1] = tag[2];
        // The tag takes the place of column c - 1 as its left neighbours see it, overwriting what
        // that column's own part of speech put there. With c = 3, column 1 gets it as Rpos and
        // column 0 as RRpos.
        if (c >= 2 && (e = hlp_Set(r.owner, hlp_Col(r, c - 2), F_RPOS, tagValue)) != 0) return e;
        if (c >= 3 && (e = hlp_Set(r.owner, hlp_Col(r, c - 3), F_RRPOS, tagValue)) != 0) return e;
      }
    } else if (hlp_TakesPart(w.type) && !(any && w.from == prev) && c < r.columns) {
      any = true;
      prev = w.from;
      const char *nlu = nullptr;
      if ((e = hlp_Nlu(r.ld, r.hDb, rec, &nlu)) != 0) return e;
      const char *pos = nullptr;
      TAMR_U16 posLen = 0;
      // Success with *stop set makes the caller skip prediction, so the sentence gets no PHR from
      // this run.
      if (nlu == nullptr) {
        *stop = true;
        return 0;
      }
      if (tts_kx_hlp_NLUStrFind(nlu, "POS", &pos, &posLen) == nullptr || pos == nullptr) {
        hlp_Trace(r.owner, "statPHR: internal ERROR - found a WordRecord %d without POS (NLU=%s), bailing out", rec,
                  nlu);
        *stop = true;
        return 0;
      }
      char **v = hlp_Col(r, c);
      // Here punct still describes the previous column. After punctuation the two columns are not
      // linked and Lpos stays "_", which hlp_LabelColumn later reads as a break.
      if (!punct && c > 0) {
        char **p = hlp_Col(r, c - 1);
        char *bvb = tts_kx_cstdlib_strstr(p[F_POS], "_BVB");
        // Cuts the suffix in place, so the previous column loses it from its own pos as well as
        // from this column's Lpos.
        if (bvb != nullptr) *bvb = 0;
        if ((e = hlp_Set(r.owner, v, F_LPOS, p[F_POS])) != 0) return e;
        // Neighbours to the right are filled in backwards, once they are reached; a row is
        // therefore complete only after later columns were read. The item lies inside the NLU
        // string, hence the explicit length.
        if ((e = hlp_Store(r.owner, &p[F_RPOS], pos, posLen)) != 0) return e;
      }
      if (!punct && c >= 2 && (e = hlp_Store(r.owner, &hlp_Col(r, c - 2)[F_RRPOS], pos, posLen)) != 0) return e;
      if ((e = hlp_Store(r.owner, &v[F_POS], pos, posLen)) != 0) return e;
      // The first column starting beyond the tag's end sees the tag as its left context. This must
      // follow the normal Lpos assignment, which it overrides. Setting Lchunk here also keeps
      // hlp_LabelColumn from putting the previous label there.
      if (pending && pendingEnd < w.from) {
        if ((e = hlp_Set(r.owner, v, F_LPOS, tagValue)) != 0 || (e = hlp_Set(r.owner, v, F_LCHUNK, tagValue)) != 0)
          return e;
        pending = false;
      }
      // Cleared before hlp_Orth, which only ever sets it; the result applies to the next column.
      punct = false;
      hlp_Orth(r, w.from, w.to, &punct);
      // Only spellings the model lists under "orthtokeep" become a feature; for others orth stays
      // "_".
      if (r.orth[0] != 0 && tts_kx_statphr_searchInIGTreeParamDefs(r.model, "orthtokeep", r.orth) != 0 &&
          (e = hlp_Set(r.owner, v, F_ORTH, r.orth)) != 0)
        return e;
      ++c;
    }
    e = r.ld->LD_nextInSent(r.hDb, rec, &rec);
  }
  return e;
}

// Carried across the columns of one sentence. prevLabel holds the label before forceB or forceI
// changes its first letter, so the next Lchunk may differ from the PHR written. At most one of
// forceB, forceI and usePrevious is set when a label is written.
struct LabelState {
  char prevLabel[kLabelSize];
  char label[kLabelSize];
  char prevComp[kLabelSize];  // ",COMP..." of the previous word's POS
  bool hasPrevComp;
  bool inCompound, compoundStart, compoundOpen;
  bool forceB, forceI, usePrevious;
};

// Copies at most 31 bytes and terminates them. It does not stop at a zero byte, so src must have
// that many readable bytes and dst room for kLabelSize.
void hlp_Copy(char *dst, const char *src, size_t n) {
  if (n >= kLabelSize) n = kLabelSize - 1;
  tts_kx_cstdlib_memcpy(dst, src, n);
  dst[n] = 0;
}

// Updates the compound flags from the column's first word. With wide scope they come from the
// S_COMP, I_COMP and E_COMP items; otherwise from COMP, whose value begins with B at the start of
// a compound. Leaving a compound clears only inCompound here; hlp_LabelColumn resets the other two
// flags.
TAMR_ERROR hlp_Compound(Run &r, TAMR_U16 rec, LabelState &s) {
  const char *nlu = nullptr;
  TAMR_ERROR e = hlp_Nlu(r.ld, r.hDb, rec, &nlu);
  if (e != 0) return e;
  if (r.wideScope != 0) {
    if (tts_kx_hlp_NLUStrExist(nlu, "S_COMP") == 0) {
      s.inCompound = s.compoundStart = s.compoundOpen = true;
    } else if (tts_kx_hlp_NLUStrExist(nlu, "I_COMP") == 0) {
      s.inCompound = s.compoundOpen = true;
      s.compoundStart = false;
    } else if (tts_kx_hlp_NLUStrExist(nlu, "E_COMP") == 0) {
      s.inCompound = true;
      s.compoundStart = false;
    } else {
      s.inCompound = false;
    }
    return 0;
  }
  const char *value = nullptr;
  if (nlu != nullptr && tts_kx_hlp_NLUStrFind(nlu, "COMP", &value, nullptr) != nullptr) {
    s.inCompound = true;
    s.compoundStart = value != nullptr && value[0] == 'B';
    if (s.compoundStart) s.compoundOpen = true;
  } else {
    s.inCompound = false;
  }
  return 0;
}

// Label of the column starting at word `rec` (column c).
TAMR_ERROR hlp_LabelColumn(Run &r, TAMR_U16 rec, TAMR_U32 c, LabelState &s, const char **values) {
  char **v = hlp_Col(r, c);
  TAMR_ERROR e = 0;
  // A preposition with a verb among the next four columns gets "_BVB" added to its pos, for column
  // 2 looking at columns 3 to 6. The search ends at a column whose Lpos is "_". Neighbours copied
  // the plain pos during the fill, so only this column's own feature changes.
  if (tts_kx_statphr_searchInIGTreeParamDefs(r.model, "preppos", v[F_POS]) != 0) {
    for (TAMR_U32 k = c + 1; k < r.columns && k <= c + 4; ++k) {
      char **n = hlp_Col(r, k);
      if (hlp_Under(n[F_LPOS])) break;
      if (tts_kx_statphr_searchInIGTreeParamDefs(r.model, "verbpos", n[F_POS]) != 0) {
        char buf[STATPHR_VALUE_SIZE + 8];
        hlp_Copy(buf, v[F_POS], tts_kx_cstdlib_strlen(v[F_POS]));
        tts_kx_auxil_strlcat(buf, "_BVB", sizeof buf);
        if ((e = hlp_Set(r.owner, v, F_POS, buf)) != 0) return e;
        break;
      }
    }
  }
  // The previous label becomes Lchunk only if no tag has set it and the column is linked to its
  // left neighbour. This must come before the values are collected for the tree.
  if (s.prevLabel[0] != 0 && hlp_Under(v[F_LCHUNK]) && !hlp_Under(v[F_LPOS]) &&
      (e = hlp_Set(r.owner, v, F_LCHUNK, s.prevLabel)) != 0)
    return e;
  if (r.useStatComp != 0 && (e = hlp_Compound(r, rec, s)) != 0) return e;
  // The last name is not an input to the tree. hlp_Predict sizes the values array by the same
  // formula, so the two must change together.
  const TAMR_U32 names = r.model->featureNameCount > 0 ? r.model->featureNameCount - 1 : 0;
  for (TAMR_U32 i = 0; i < names; ++i) {
    const char *name = r.model->featureNames[i];
    values[i] = tts_kx_statphr_getFeature(name, v);
    hlp_Trace(r.owner, "Feature %s is %s", name, values[i] != nullptr ? values[i] : "(null)");
  }
  const char *cls = nullptr;
  if ((e = tts_kx_igtree_Process(r.model, values, &cls)) != 0) return e;
  if (cls == nullptr) cls = "";
  hlp_Copy(s.label, cls, tts_kx_cstdlib_strlen(cls));
  tts_kx_statphr_dumpFeatureVectorAndResult(r.owner, v, s.label);
  if (s.label[0] == 'I' && (r.prevNlu == nullptr || tts_kx_cstdlib_strstr(r.prevNlu, s.label + 1) == nullptr)) {
    hlp_Trace(r.owner, "Forcing consistency of IOB tags");
    s.forceB = true;
  } else {
    s.forceB = false;
  }
  s.usePrevious = s.forceI = false;
  if (r.useStatComp != 0) {
    if (s.inCompound && (s.label[0] == 'B' || (s.label[0] == 'I' && s.forceB))) {
      if (!s.compoundStart && s.compoundOpen && tts_kx_cstdlib_strcmp(s.prevLabel, "O") != 0 &&
          s.prevLabel[0] != 0) {
        s.prevLabel[0] = 'I';
        hlp_Trace(r.owner, "STATPHR : Force PHR to %s as bisects compound", s.prevLabel);
        s.usePrevious = true;
        s.forceB = false;
      }
    } else if (s.inCompound) {
      s.forceB = false;
    } else {
      s.compoundStart = s.compoundOpen = false;
    }
    return 0;
  }
  const char *pos = nullptr;
  if ((e = tts_kx_tagging_Text(r.ld, r.hDb, rec, LD_W_POS, &pos)) != 0) return e;
  const char *phr = r.prevNlu != nullptr ? tts_kx_cstdlib_strstr(r.prevNlu, "PHR:") : nullptr;
  // Without statistical compounds, a shared ",COMP" text in the POS fields ties two columns
  // together. The column then takes over the previous word's PHR value: PHR:B-NP gives the label
  // B-NP, which forceI writes as I-NP, while O is taken over unchanged.
  if (s.hasPrevComp && r.prevNlu != nullptr && tts_kx_cstdlib_strstr(pos, s.prevComp) != nullptr &&
      s.label[0] != 'I' && phr != nullptr) {
    phr += 4;
    size_t n = 0;
    while (phr[n] != 0 && phr[n] != ';') ++n;
    hlp_Copy(s.label, phr, n);
    s.forceI = s.label[0] == 'B';
  }
  const char *comp = tts_kx_cstdlib_strstr(pos, ",COMP");
  s.hasPrevComp = comp != nullptr;
  // Keeps the text from ",COMP" to the end of the field, cut to 31 bytes; the next column must
  // contain all of it to count as the same compound.
  if (comp != nullptr) hlp_Copy(s.prevComp, comp, tts_kx_cstdlib_strlen(comp));
  return 0;
}

// Runs for each word of a column with the same state, so it must give the same label when
// repeated.
TAMR_ERROR hlp_Write(Run &r, TAMR_U16 rec, const WordInfo &w, LabelState &s) {
  const char *nlu = nullptr;
  TAMR_ERROR e = hlp_Nlu(r.ld, r.hDb, rec, &nlu);
  if (e != 0) return e;
  char value[kLabelSize];
  hlp_Copy(value, s.usePrevious ? s.prevLabel : s.label, kLabelSize);
  if (s.forceB && value[0] != 0) value[0] = 'B';
  else if (s.forceI && value[0] != 0) value[0] = 'I';
  // Saves the label before the forced first letter; when the previous label was reused, prevLabel
  // already holds what was written.
  if (!s.usePrevious) hlp_Copy(s.prevLabel, s.label, kLabelSize);
  const size_t old = nlu != nullptr ? tts_kx_cstdlib_strlen(nlu) : 0;
  // The extra room covers the PHR item with its name, separators, a value of up to 31 bytes and
  // the terminator.
  char *fresh = static_cast<char *>(tts_kx_heap_Alloc(r.owner->pHeap, old + kLabelSize + 8));
  if (fresh == nullptr) return hlp_NoMemory(r.owner);
  tts_kx_cstdlib_memcpy(fresh, nlu != nullptr ? nlu : "", old + 1);
  tts_kx_hlp_NLUStrSet(fresh, "PHR", value);
  char word[64];
  const TAMR_U16 to = w.to < r.textLen ? w.to : r.textLen;
  const size_t wn = w.from < to ? (size_t)(to - w.from) : 0;
  hlp_Copy(word, r.text + w.from, wn < sizeof word ? wn : sizeof word - 1);
  hlp_Trace(r.owner, "STATPHR : word=%s NLU=%s", word, fresh);
  TAMR_U16 written = 0;
  e = r.ld->LD_writeField(r.hDb, rec, LD_W_NLU, (TAMR_U16)(tts_kx_cstdlib_strlen(fresh) + 1), fresh, &written);
  tts_kx_heap_Free(r.owner->pHeap, r.prevNlu);
  // The run takes over the new string even if the write failed, so it is still released at the
  // end.
  r.prevNlu = fresh;
  return e;
}

TAMR_ERROR hlp_Predict(Run &r) {
  hlp_Trace(r.owner, "Predicting PHR with IGtree");
  const TAMR_U32 names = r.model->featureNameCount > 0 ? r.model->featureNameCount - 1 : 0;
  const char **values = nullptr;
  if (names > 0) {
    values = tts_kx_heap_New<const char *>(r.owner->pHeap, names);
    if (values == nullptr) return hlp_NoMemory(r.owner);
  }
  LabelState s{};
  TAMR_U16 rec = 0;
  TAMR_ERROR e = r.ld->LD_findChild(r.hDb, LD_WORD_REC, r.sentence, &rec);
  TAMR_U32 c = 0;
  bool any = false, labelled = false;
  TAMR_U16 prev = 0;
  while (e == 0 && rec != 0) {
    WordInfo w{};
    // Errors leave the loop by break, not return, so that values is released below.
    if ((e = hlp_Info(r.ld, r.hDb, rec, &w)) != 0) break;
    if (hlp_TakesPart(w.type)) {
      if ((!any || w.from != prev) && c < r.columns) {
        if ((e = hlp_LabelColumn(r, rec, c, s, values)) != 0) break;
        labelled = true;
        ++c;
      }
      any = true;
      prev = w.from;
      // Later words of a column skip the tree and get the label already held in the state.
      if (labelled && (e = hlp_Write(r, rec, w, s)) != 0) break;
    }
    e = r.ld->LD_nextInSent(r.hDb, rec, &rec);
  }
  tts_kx_heap_Free(r.owner->pHeap, values);
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_statphr_initFeatureVector(RsrcRecord *owner, char **vector, TAMR_U32 count, char **block) {
  // Nulls come first so that the free call can run on the vector even when the allocation below
  // fails.
  for (TAMR_U32 i = 0; i < count; ++i) vector[i] = nullptr;
  *block = nullptr;
  if (count == 0) return 0;
  // One allocation serves all values: six features take 6 * 66 = 396 bytes, with texts starting at
  // offsets 1, 67, 133 and so on.
  char *room = static_cast<char *>(tts_kx_heap_Alloc(owner->pHeap, (size_t)count * kSlot));
  if (room == nullptr) return hlp_NoMemory(owner);
  *block = room;
  for (TAMR_U32 i = 0; i < count; ++i, room += kSlot) {
    room[0] = 0;
    vector[i] = room + 1;
    vector[i][0] = '_';
    vector[i][1] = 0;
  }
  return 0;
}

// The separate blocks must go before the common one, because the header bytes of values still in
// their slots lie inside it.
void tts_kx_statphr_freeFeatureVector(RsrcRecord *owner, char **vector, TAMR_U32 count, char *block) {
  for (TAMR_U32 i = 0; i < count; ++i) {
    if (vector[i] != nullptr && hlp_OwnBlock(vector[i])) tts_kx_heap_Free(owner->pHeap, vector[i] - 1);
    vector[i] = nullptr;
  }
  tts_kx_heap_Free(owner->pHeap, block);
}

const char *tts_kx_statphr_getFeature(const char *name, char *const *vector) {
  const int i = hlp_Index(name);
  return i < 0 ? nullptr : vector[i];
}

// A name outside the catalogue is ignored and reported as success.
TAMR_ERROR tts_kx_statphr_setFeature(RsrcRecord *owner, const char *name, char **vector, const char *value) {
  const int i = hlp_Index(name);
  return i < 0 ? 0 : hlp_Set(owner, vector, (TAMR_U32)i, value);
}

TAMR_ERROR tts_kx_statphr_setNFeature(RsrcRecord *owner, const char *name, char **vector, const char *value,
                                      TAMR_U32 length) {
  const int i = hlp_Index(name);
  if (i < 0) return 0;
  // A null or empty value is stored as "_" whatever length was passed.
  if (value == nullptr || value[0] == 0) return hlp_Store(owner, &vector[i], "_", 1);
  return hlp_Store(owner, &vector[i], value, length);
}

void tts_kx_statphr_dumpFeatureVectorAndResult(RsrcRecord *owner, char *const *vector, const char *label) {
  // Avoids building the line when the log would drop it.
  if (!tts_kx_log_Accepts(owner->pLog, 5)) return;
  char line[256];
  line[0] = 0;
  tts_kx_auxil_strlcat(line, label, sizeof line);
  for (TAMR_U32 i = 0; i < STATPHR_NUM_FEATURES; ++i) {
    const size_t used = tts_kx_cstdlib_strlen(line);
    // Stops at the first value that would push the line past 255 characters, so the trace ends on
    // a whole value.
    if (used + 1 + tts_kx_cstdlib_strlen(vector[i]) > 255) break;
    tts_kx_auxil_strlcat(line, " ", sizeof line);
    tts_kx_auxil_strlcat(line, vector[i], sizeof line);
  }
  // Passed as an argument, not as the format, since a value may contain a percent sign.
  hlp_Trace(owner, "%s", line);
}

// Only the first parameter with the key is searched. In " bin in " the value "in" is first found
// inside "bin" and rejected, then accepted at the next hit. The last entry of a list also needs a
// blank after it.
int tts_kx_statphr_searchInIGTreeParamDefs(const StatPhrModel *model, const char *key, const char *value) {
  const size_t n = tts_kx_cstdlib_strlen(value);
  if (model == nullptr || n == 0) return 0;
  for (TAMR_U32 i = 0; i < model->paramCount; ++i) {
    const IgtreeParam &p = model->params[i];
    if (p.key == nullptr || p.value == nullptr || tts_kx_cstdlib_strcmp(p.key, key) != 0) continue;
    // An occurrence at the very start of the text has no blank before it.
    for (const char *at = tts_kx_cstdlib_strstr(p.value, value); at != nullptr;
         at = tts_kx_cstdlib_strstr(at + 1, value))
      if (at > p.value && at[-1] == ' ' && at[n] == ' ') return 1;
    return 0;
  }
  return 0;
}

TAMR_ERROR tts_kx_statphr_getIgtreeBrkStr(RsrcRecord *owner, char *buffer, TAMR_U32 size) {
  if (size > 0) buffer[0] = 0;
  const char *lang = nullptr;
  TAMR_ERROR e = owner->pParamc != nullptr ? tts_kx_paramc_ParamGetStr(owner->pParamc, "langcode", &lang)
                                           : KX_PARAMC_ERR_NOT_FOUND;
  // Leaves the buffer empty with success, which tts_kx_statphr_readIGTree takes as having no
  // model.
  if (e == KX_PARAMC_ERR_NOT_FOUND) return 0;  // no language names no data
  if (e != 0) return e;
  return tts_kx_brokeraux_ComposeBrokerString(owner, "statphr_igtree", KX_BRKAUX_FRONTEND, 1, lang, nullptr, nullptr,
                                              buffer, size);
}

TAMR_ERROR tts_kx_statphr_readIGTree(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatPhrModel **model,
                                     TAMR_U32 *loaded) {
  *loaded = 0;
  *model = nullptr;
  char name[256];
  TAMR_ERROR e = tts_kx_statphr_getIgtreeBrkStr(owner, name, sizeof name);
  if (e != 0 || name[0] == 0) return e;
  char form[8] = "IGTR";
  zmitriff_reader *reader = nullptr;
  // Data that is absent or cannot be opened counts as no model, not as an error; failures after
  // this point are reported.
  if (!tts_kx_statpos_DataExists(owner, name) ||
      tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, kVersion, &reader) != 0)
    return 0;
  *model = tts_kx_heap_New<StatPhrModel>(owner->pHeap);
  e = *model == nullptr ? hlp_NoMemory(owner) : tts_kx_igtree_Init(hRsrc.pHandleData, hRsrc.u32Check, reader, *model);
  // Each feature a walk tests is one of the names but the last.
  for (unsigned level = 0; e == 0 && level + 1 < (*model)->levelCount; ++level)
    if ((*model)->featureNameCount == 0 || (*model)->featureOrder[level] >= (*model)->featureNameCount - 1)
      e = KX_IGTREE_ERR_DATA;
  // The reader is closed before the result is tested, so both outcomes release it.
  tts_kx_zmitriff_reader_ObjClose(reader);
  if (e != 0) {
    if (*model != nullptr) {
      tts_kx_igtree_Deinit(owner, *model);
      tts_kx_heap_Free(owner->pHeap, *model);
    }
    *model = nullptr;
    return e;
  }
  *loaded = 1;
  return 0;
}

// If the model cannot be torn down, it stays allocated and *model still points to it.
TAMR_ERROR tts_kx_statphr_freeIGTree(RsrcRecord *owner, StatPhrModel **model) {
  if (*model == nullptr) return 0;
  const TAMR_ERROR e = tts_kx_igtree_Deinit(owner, *model);
  if (e != 0) return e;
  tts_kx_heap_Free(owner->pHeap, *model);
  *model = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_statphr_Process(RsrcRecord *owner, const iLingDB *ld, KX_HSAFE hDb, const StatPhrModel *model,
                                  TAMR_U32 useStatComp) {
  if (model == nullptr) return 0;
  Run r{};
  r.owner = owner;
  r.ld = ld;
  r.hDb = hDb;
  r.model = model;
  r.useStatComp = useStatComp;
  // Wide scope applies unless the parameter can be read and is 0.
  r.wideScope = 1;
  TAMR_S32 number = 0;
  if (owner->pParamc != nullptr && tts_kx_paramc_ParamGetInt(owner->pParamc, "statcompwidescope", &number) == 0)
    r.wideScope = number != 0 ? 1 : 0;
  TAMR_U16 length = 0;
  TAMR_ERROR e = tts_kx_tagging_SentenceText(ld, hDb, &r.sentence, &r.text, &length);
  // The length includes the terminator, so 1 means an empty text and there is nothing to label.
  if (e != 0 || r.text == nullptr || length <= 1) return e;
  r.textLen = (TAMR_U16)(length - 1);
  // Lower case may take more bytes than the text (at most 3 for 2).
  r.orth = static_cast<char *>(tts_kx_heap_Alloc(owner->pHeap, (size_t)length * 2 + 8));
  if (r.orth == nullptr) return hlp_NoMemory(owner);
  e = hlp_CountColumns(r);
  if (e == 0 && r.columns != 0) {
    r.vectors = tts_kx_heap_New<char *>(owner->pHeap, (size_t)r.columns * STATPHR_NUM_FEATURES);
    if (r.vectors == nullptr) e = hlp_NoMemory(owner);
    if (e == 0)
      e = tts_kx_statphr_initFeatureVector(owner, r.vectors, r.columns * STATPHR_NUM_FEATURES, &r.valueBlock);
  }
  bool stop = false;
  if (e == 0 && r.columns != 0) e = hlp_Fill(r, &stop);
  // Prediction needs the finished matrix, since Rpos, RRpos and the verb search depend on columns
  // further right.
  if (e == 0 && r.columns != 0 && !stop) e = hlp_Predict(r);
  if (r.vectors != nullptr)
    tts_kx_statphr_freeFeatureVector(owner, r.vectors, r.columns * STATPHR_NUM_FEATURES, r.valueBlock);
  // The pointer array goes after its values, which are reached through it.
  tts_kx_heap_Free(owner->pHeap, r.vectors);
  tts_kx_heap_Free(owner->pHeap, r.orth);
  tts_kx_heap_Free(owner->pHeap, r.prevNlu);
  return e;
}
