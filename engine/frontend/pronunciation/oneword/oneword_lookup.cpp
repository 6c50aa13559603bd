// The word lookup chain: the raw words of one normalised span, grouped into
// blank-delimited words, each looked up in the G2P dictionaries (dictionary
// multi-word entries, the whole word, points of interest letter by letter,
// the canonical word form, the canonical form of each token), then handed
// to the decompositions and, for what stays uncovered, to the multi-token
// step. Dictionary hits become WORD_DCT records before the word's tokens;
// digits and punctuation that no dictionary knows get placeholders.
//
// Positions are byte offsets of the sentence text; the text of position p
// is at the text pointer plus the component's text shift plus p. The
// covered end E is where the results found so far end: a token that starts
// before E is covered.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

constexpr size_t kWordSize = 128;
constexpr size_t kMultiSize = 256;
constexpr TAMR_U16 kMultiRoom = 0xff;
constexpr TAMR_U32 kMaxCounts = 64;
constexpr TAMR_U32 kMaxSpans = 128;  // more words than this never fit the 255 bytes

bool hlp_IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool hlp_IsWordEnd(char c) { return hlp_IsBlank(c) || c == '_'; }
bool hlp_IsTnType(TAMR_U32 t) { return t == WORD_USER_TN || t == WORD_INT_TN || t == WORD_CASEGENDER; }
bool hlp_IsUnsplitTag(const char *tag) {
  return oneword_loc_TagIs(tag, "prompt") || oneword_loc_TagIs(tag, "internal-tamrek-system-norm");
}

enum class Next { Advance, WordEnd, Token };

struct Walk {
  FeOneword *o;
  const iLingDB *ld;
  MosyntWS *ws;
  char **text;
  const char *tntag;
  KX_HSAFE hDb;
  MarkerT *markers;
  TAMR_U16 *markerIndex;
  TAMR_U16 *markerCount;
  TAMR_U32 base;
  int wordHasLang;
  TAMR_U16 *end;  // the region end, raised by multi-word entries
  TAMR_S32 E;
  TAMR_U16 F;
  bool haveF;
  TAMR_U32 P;
  int U;
  TAMR_U16 T;
  const char *inputSpaceTag;
  char word[kWordSize];
  size_t wordLen;  // the whole word's length, also when it did not fit
  char canonWord[kWordSize];
};

// The text from position p and the bytes there before its end.
// (A shortened text gives a negative shift: the offset is taken whole.)
const char *hlp_At(const Walk &w, TAMR_U32 p, size_t *avail) {
  const char *all = *w.text;
  const size_t total = tts_kx_cstdlib_strlen(all);
  int64_t at = (int64_t)w.o->textShift + p;
  if (at < 0) at = 0;
  if (at > (int64_t)total) at = (int64_t)total;
  *avail = total - (size_t)at;
  return all + at;
}

TAMR_ERROR hlp_Type(const Walk &w, TAMR_U16 rec, TAMR_U32 *type) { return oneword_loc_ReadType(w.o, w.hDb, rec, type); }

TAMR_ERROR hlp_U16(const Walk &w, TAMR_U16 rec, uint8_t field, TAMR_U16 *value) {
  return oneword_loc_ReadU16(w.o, w.hDb, rec, field, value);
}

TAMR_ERROR hlp_Look(Walk &w, const char *key, const char *orthography, TAMR_U16 start, TAMR_U16 anchor,
                    int tokenLookup) {
  return oneword_Lookup(w.o, w.ws, *w.text, key, orthography, w.tntag, w.inputSpaceTag, start, anchor, w.hDb, &w.E,
                        tokenLookup, w.wordHasLang, w.o->useMosynt);
}

OnewordWordCtx hlp_Context(Walk &w, TAMR_U16 start, TAMR_U16 record) {
  return OnewordWordCtx{w.ws, *w.text, w.tntag, w.inputSpaceTag, w.hDb, start, record, &w.E, w.wordHasLang};
}

// The text S..TOPOS of a token into a 128-byte buffer; false when it is
// 128 bytes or longer.
bool hlp_TokenText(const Walk &w, TAMR_U16 S, TAMR_U16 to, char *out, size_t *length) {
  size_t avail = 0;
  const char *t = hlp_At(w, S, &avail);
  size_t n = to > S ? (size_t)(to - S) : 0;
  if (n > avail) n = avail;
  *length = n;
  if (n >= kWordSize) return false;
  tts_kx_cstdlib_memcpy(out, t, n);
  out[n] = 0;
  return true;
}

void hlp_LogDigit(const Walk &w, const char *text, TAMR_U32 type) {
  oneword_loc_Trace(w.o, "Front end oneword: Digit or punctuation not in G2P dictionary. Word='%s', tokenType=%d",
                    text, (int)type);
}

int hlp_CompareDescending(const void *a, const void *b) {
  const TAMR_S32 x = *static_cast<const TAMR_S32 *>(a), y = *static_cast<const TAMR_S32 *>(b);
  return x < y ? 1 : x > y ? -1 : 0;
}

// The text from S up to the separator after its k-th word, at most 254
// bytes; false when there are fewer words or the text would reach 255.
bool hlp_CopyWords(const Walk &w, TAMR_U16 S, TAMR_S32 k, char *out) {
  size_t avail = 0;
  const char *t = hlp_At(w, S, &avail);
  TAMR_S32 words = 0;
  size_t n = 0;
  for (;; ++n) {
    if (n >= kMultiSize - 1) return false;
    const char c = n < avail ? t[n] : 0;
    if (c == 0) {
      if (n > 0 && !hlp_IsWordEnd(t[n - 1])) ++words;
      break;
    }
    if (hlp_IsWordEnd(c) && n > 0 && !hlp_IsWordEnd(t[n - 1]) && ++words == k) break;
    out[n] = c;
  }
  out[n] = 0;
  return words >= k;
}

// The multi-word entries that begin with the word: longest first, each
// tried until one covers the word.
TAMR_ERROR hlp_Multiword(Walk &w, TAMR_U16 X, TAMR_U16 S) {
  FeOneword *o = w.o;
  char buffer[kMultiSize];
  tts_kx_cstdlib_memcpy(buffer, w.word, w.wordLen + 1);
  char **results = nullptr;
  TAMR_U16 count = 0;
  TAMR_ERROR e = o->dct->LookupMultiwordUtf(o->hDct, buffer, kMultiRoom, "femwg2p", w.tntag, &results, &count);
  if (e != 0) return e;
  TAMR_S32 counts[kMaxCounts];
  TAMR_U32 n = 0;
  for (TAMR_U16 i = 0; i < count && n < kMaxCounts; ++i) {
    if (results == nullptr || results[i] == nullptr) break;
    counts[n++] = tts_kx_cstdlib_atoi(results[i]);
  }
  tts_kx_wzstdlib_qsort(counts, n, sizeof counts[0], hlp_CompareDescending);
  for (TAMR_U32 i = 0; i < n && w.E < (TAMR_S32)S; ++i) {
    TAMR_S32 k = counts[i];
    // The normalised words after X that an entry of k words may reach; the
    // cursor returns at the last of them whose span the entry consumed.
    TAMR_U16 counted[kMaxSpans], startOf[kMaxSpans];
    TAMR_U32 spans = 0;
    TAMR_U16 r = 0;
    if (k > 0 && (e = w.ld->LD_nextInSent(w.hDb, X, &r)) != 0) return e;
    while (r != 0 && k > 0 && (TAMR_S32)spans < k && spans < kMaxSpans) {
      TAMR_U32 type = 0;
      if ((e = hlp_Type(w, r, &type)) != 0) return e;
      if (type == WORD_USER_TN) {
        TAMR_U16 hasLang = 0;
        if ((e = w.ld->LD_enquireField(w.hDb, r, LD_W_LNG, &hasLang)) != 0) return e;
        if (hasLang) break;
        void *tag = nullptr;
        TAMR_U16 tagCount = 0;
        TAMR_U16 hasTag = 0;
        if ((e = w.ld->LD_enquireField(w.hDb, r, LD_W_TNTAG, &hasTag)) != 0) return e;
        if (hasTag && (e = w.ld->LD_readDirectField(w.hDb, r, LD_W_TNTAG, &tag, &tagCount)) != 0) return e;
        const char *name = static_cast<const char *>(tag);
        if (name != nullptr && (oneword_loc_TagIs(name, "phon") || hlp_IsUnsplitTag(name))) {
          k = (TAMR_S32)spans;
          break;
        }
        if ((e = hlp_U16(w, r, LD_W_FROMPOS, &startOf[spans])) != 0) return e;
        counted[spans++] = r;
      }
      if ((e = w.ld->LD_nextInSent(w.hDb, r, &r)) != 0) return e;
    }
    if (k <= 0) continue;
    char copied[kMultiSize];
    if (!hlp_CopyWords(w, S, k, copied)) continue;
    char canon[kMultiSize];
    tts_kx_cstdlib_memcpy(canon, copied, tts_kx_cstdlib_strlen(copied) + 1);
    e = o->dct->G2PConvertToCanonicalWordUtf(o->hDct, w.tntag, canon, kMultiSize);
    if (oneword_loc_CanonNoMemory(e)) return e;
    if (e != 0) continue;
    if ((e = hlp_Look(w, canon, copied, S, X, 0)) != 0) return e;
    if (w.E <= (TAMR_S32)*w.end && o->useCompound && tts_kx_cstdlib_strchr(canon, '_') != nullptr) {
      for (char *c = canon; *c != 0; ++c)
        if (*c == '_') *c = ' ';
      if ((e = hlp_Look(w, canon, copied, S, X, 0)) != 0) return e;
    }
    if (w.E > (TAMR_S32)*w.end) {
      *w.end = (TAMR_U16)w.E;
      // A normalised word that starts where the entry ends is the next
      // word's: the scan resumes there.
      w.T = 0;
      for (TAMR_U32 j = 0; j < spans && (TAMR_S32)startOf[j] < w.E; ++j) w.T = counted[j];
    }
  }
  return 0;
}

bool hlp_HasPoi(const MarkerT &m, TAMR_U32 type) {
  return m.type == type && m.arg.str != nullptr && tts_kx_cstdlib_strstr(m.arg.str, "POI") != nullptr;
}

// A covered word inside a point-of-interest region: its Chinese letters are
// looked up once more each (the covered end stays).
TAMR_ERROR hlp_PointsOfInterest(Walk &w, TAMR_U16 X, TAMR_U16 S) {
  if (w.markers == nullptr || w.markerCount == nullptr) return 0;
  bool inside = false, hit = false;
  int64_t begin = 0;
  for (TAMR_U16 i = 0; i < *w.markerCount && !hit; ++i) {
    const MarkerT &m = w.markers[i];
    // Marker positions count from the sentence's first marker.
    const int64_t rel = (int64_t)m.curPos - (int64_t)w.base;
    if (hlp_HasPoi(m, MARKER_BEGIN)) {
      inside = true;
      begin = rel;
    } else if (inside && hlp_HasPoi(m, MARKER_END)) {
      if (w.E <= rel && (int64_t)S >= begin)
        hit = true;
      else
        inside = false;
    }
  }
  if (!hit) return 0;
  const TAMR_S32 covered = w.E;
  for (TAMR_S32 p = S; p < covered;) {
    size_t avail = 0;
    const char *c = hlp_At(w, (TAMR_U32)p, &avail);
    if (avail == 0) break;
    size_t n = (size_t)tts_kx_utf8_determineUTF8CharLength((unsigned char)c[0]);
    if (n == 0 || n > avail) n = 1;
    if (tts_kx_utf8_IsChineseLetter(c) && !(p == S && (TAMR_S32)(S + n) == covered)) {
      char letter[8];
      tts_kx_cstdlib_memcpy(letter, c, n);
      letter[n] = 0;
      const TAMR_ERROR e = hlp_Look(w, letter, letter, (TAMR_U16)p, X, 0);
      w.E = covered;
      if (e != 0) return e;
    }
    p += (TAMR_S32)n;
  }
  return 0;
}

// The decompositions of a one-token word or a token that the dictionaries
// left uncovered; true when the token is covered.
TAMR_ERROR hlp_Decompose(Walk &w, TAMR_U16 X, TAMR_U16 S, const char *canonical, const char *orthography,
                         int wholeWord, bool *covered) {
  FeOneword *o = w.o;
  const OnewordWordCtx ctx = hlp_Context(w, S, X);
  TAMR_ERROR e = 0;
  *covered = false;
  if (o->useMosynt) {
    e = tts_kx_mde_MosyntMorphAna(o, &ctx, canonical, orthography, wholeWord);
  } else {
    if (o->mde.ruleDecomposition) {
      if ((e = tts_kx_oneword_DpsMde(o, &ctx, canonical, orthography, "g2p")) != 0) return e;
      if ((TAMR_S32)S < w.E) {
        *covered = true;
        return 0;
      }
    }
    e = tts_kx_mde_Main(o, &ctx, canonical, orthography);
  }
  return e;
}

// X begins a word.
TAMR_ERROR hlp_WordStep(Walk &w, TAMR_U16 X, TAMR_U32 Xtype, TAMR_U16 S, TAMR_U16 *Y, TAMR_U32 *Ytype, Next *next) {
  FeOneword *o = w.o;
  w.F = X;
  w.haveF = true;
  w.canonWord[0] = 0;
  size_t avail = 0;
  const char *t = hlp_At(w, S, &avail);
  size_t n = 0;
  while (n < avail && !hlp_IsWordEnd(t[n])) ++n;
  w.wordLen = n;
  const bool fits = n < kWordSize;
  const size_t copied = fits ? n : kWordSize - 1;
  tts_kx_cstdlib_memcpy(w.word, t, copied);
  w.word[copied] = 0;
  TAMR_ERROR e = 0;
  if (fits) {
    if (*Y != 0 && !hlp_IsUnsplitTag(w.tntag) && (e = hlp_Multiword(w, X, S)) != 0) return e;
    if (w.E <= (TAMR_S32)S && (e = hlp_Look(w, w.word, w.word, S, X, 0)) != 0) return e;
    if ((e = hlp_PointsOfInterest(w, X, S)) != 0) return e;
    if (w.E <= (TAMR_S32)S) {
      tts_kx_cstdlib_memcpy(w.canonWord, w.word, w.wordLen + 1);
      e = o->dct->G2PConvertToCanonicalWordUtf(o->hDct, w.tntag, w.canonWord, kWordSize);
      if (oneword_loc_CanonNoMemory(e)) return e;
      if (e != 0) {
        w.canonWord[0] = 0;
        e = 0;
      } else if (tts_kx_cstdlib_strcmp(w.canonWord, w.word) != 0) {
        if ((e = hlp_Look(w, w.canonWord, w.word, S, X, 0)) != 0) return e;
      }
    }
  }
  if ((TAMR_S32)S < w.E) {
    w.U = 0;
    *next = Next::Advance;
    return 0;
  }
  if (o->mde.nonDctDecomposition) {
    const OnewordWordCtx ctx = hlp_Context(w, S, X);
    TAMR_U16 added = 0;
    if ((e = tts_kx_oneword_NonDctDpsMde(o, &ctx, w.word, &added)) != 0) return e;
    if (added != 0) {
      *Y = added;
      *Ytype = WORD_ALPHA;
    }
    if ((TAMR_S32)S < w.E) {
      w.U = 0;
      *next = Next::Advance;
      return 0;
    }
  }
  if (*Ytype != WORD_WSPACE) {
    w.U = 0;
    *next = Next::Token;
    return 0;
  }
  // A word of one token.
  if (Xtype == WORD_ALPHA) {
    *next = Next::WordEnd;
    TAMR_U16 to = 0;
    if ((e = hlp_U16(w, X, LD_W_TOPOS, &to)) != 0) return e;
    char token[kWordSize], canon[kWordSize];
    size_t tokenLen = 0;
    if (!hlp_TokenText(w, S, to, token, &tokenLen)) {
      w.U = 0;
      return 0;
    }
    tts_kx_cstdlib_memcpy(canon, token, tokenLen + 1);
    if (o->dct->G2PConvertToCanonicalTokenUtf(o->hDct, w.tntag, canon, kWordSize) != 0) {
      w.U = (TAMR_S32)S >= w.E;
      return 0;
    }
    bool covered = false;
    if ((e = hlp_Decompose(w, X, S, canon, token, tts_kx_cstdlib_strcmp(w.word, token) == 0, &covered)) != 0)
      return e;
    w.U = covered ? 0 : (TAMR_S32)S >= w.E;
    return 0;
  }
  if (Xtype == WORD_DIGIT || Xtype == WORD_PUNCT) {
    hlp_LogDigit(w, w.word, Xtype);
    w.E = (TAMR_S32)S + (TAMR_S32)w.wordLen;
    if ((e = oneword_loc_Placeholder(o, w.hDb, X, S, (TAMR_U16)w.wordLen)) != 0) return e;
  }
  w.U = 0;
  *next = Next::Advance;
  return 0;
}

// X is a token of a word of several tokens.
TAMR_ERROR hlp_TokenStep(Walk &w, TAMR_U16 X, TAMR_U32 Xtype, TAMR_U16 S) {
  FeOneword *o = w.o;
  if (Xtype != WORD_ALPHA && Xtype != WORD_DIGIT) return 0;
  TAMR_U16 to = 0;
  TAMR_ERROR e = hlp_U16(w, X, LD_W_TOPOS, &to);
  if (e != 0) return e;
  char token[kWordSize], canon[kWordSize];
  size_t tokenLen = 0;
  if (!hlp_TokenText(w, S, to, token, &tokenLen)) return 0;
  tts_kx_cstdlib_memcpy(canon, token, tokenLen + 1);
  if (o->dct->G2PConvertToCanonicalTokenUtf(o->hDct, w.tntag, canon, kWordSize) != 0)
    tts_kx_cstdlib_memcpy(canon, token, tokenLen + 1);
  if (tts_kx_cstdlib_strcmp(canon, w.canonWord) != 0) {
    if ((e = hlp_Look(w, canon, token, S, X, 1)) != 0) return e;
    if ((TAMR_S32)S < w.E) {
      TAMR_U16 prev = 0;
      if ((e = w.ld->LD_prevInSent(w.hDb, X, &prev)) != 0) return e;
      void *phon = nullptr;
      TAMR_U16 count = 0;
      if (prev != 0 && (e = w.ld->LD_readDirectField(w.hDb, prev, LD_W_PHON, &phon, &count)) != 0) return e;
      if (phon != nullptr && count > 0) {
        char *p = static_cast<char *>(phon);
        p[count - 1] = 0;
        oneword_ReplaceUnderscoreWithDot(p);
      }
    }
  }
  if ((TAMR_S32)S < w.E) return 0;
  if (Xtype == WORD_DIGIT) {
    hlp_LogDigit(w, w.word, Xtype);
    w.E = (TAMR_S32)S + (TAMR_S32)tokenLen;
    return oneword_loc_Placeholder(o, w.hDb, X, S, (TAMR_U16)tokenLen);
  }
  int whole = tokenLen == w.wordLen && tts_kx_cstdlib_strcmp(token, w.word) == 0;
  if (!whole && w.wordLen == tokenLen + 1 && tts_kx_cstdlib_strncmp(token, w.word, tokenLen) == 0) {
    const char last[2] = {w.word[w.wordLen - 1], 0};
    whole = o->dct->IsPunctUtf(o->hDct, last) != 0;
  }
  bool covered = false;
  if ((e = hlp_Decompose(w, X, S, canon, token, whole, &covered)) != 0) return e;
  if (!covered && (TAMR_S32)S >= w.E) w.U = 1;
  return 0;
}

}  // namespace

TAMR_ERROR oneword_ReplaceUnderscoreWithDot(char *text) {
  for (char *c = text; c != nullptr && *c != 0; ++c)
    if (*c == '_') *c = '.';
  return 0;
}

TAMR_ERROR oneword_read_LD_W_INPUTSPACETAG(const iLingDB *ld, KX_HSAFE hDb, TAMR_U32 type, TAMR_U16 record,
                                           const char **tag) {
  if (type != WORD_INT_TN) return 0;
  *tag = nullptr;
  TAMR_U16 isSet = 0;
  TAMR_ERROR e = ld->LD_enquireField(hDb, record, LD_W_INPUTSPACETAG, &isSet);
  if (e != 0 || isSet != 1) return e;
  void *value = nullptr;
  TAMR_U16 count = 0;
  e = ld->LD_readDirectField(hDb, record, LD_W_INPUTSPACETAG, &value, &count);
  if (e == 0) *tag = static_cast<const char *>(value);
  return e;
}

TAMR_ERROR oneword_loc_Placeholder(FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, TAMR_U16 start, TAMR_U16 length) {
  TAMR_U16 rec = 0, written = 0;
  TAMR_ERROR e = o->ld->LD_createPrev(hDb, record, &rec);
  if (e != 0) return e;
  const TAMR_U32 type = WORD_DCT;
  if ((e = o->ld->LD_writeField(hDb, rec, LD_W_TYPE, 1, &type, &written)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, rec, LD_W_FROMPOS, start)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, rec, LD_W_TOPOS, (TAMR_U16)(start + length))) != 0) return e;
  if ((e = oneword_loc_WriteString(o, hDb, rec, LD_W_PHON, "")) != 0) return e;
  if ((e = oneword_loc_WriteString(o, hDb, rec, LD_W_POS, "*")) != 0) return e;
  if ((e = oneword_loc_WriteString(o, hDb, rec, LD_W_CGN, "*")) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, rec, LD_W_PRIORITY, 1)) != 0) return e;
  return oneword_loc_WriteString(o, hDb, rec, LD_W_LNG, "");
}

TAMR_ERROR tts_kx_oneword_G2PLookup(FeOneword *o, char **text, TAMR_U16 start, TAMR_U16 *end, const char *tntag,
                                    TAMR_U16 *cursor, KX_HSAFE hDb, MarkerT *markers, TAMR_U16 *markerIndex,
                                    TAMR_U16 *markerCount, TAMR_U32 markerBase, int wordHasLang) {
  // One work space per object, cleared for every call.
  if (o->lookupWs == nullptr) o->lookupWs = tts_kx_heap_New<MosyntWS>(o->rsrc->pHeap);
  MosyntWS *ws = o->lookupWs;
  if (ws == nullptr) return oneword_loc_NoMemory(o);
  tts_kx_cstdlib_memset(ws, 0, sizeof *ws);
  tts_kx_mosynt_ResetMosyntWS(o->mosynt, ws);
  Walk w{};
  w.o = o;
  w.ld = o->ld;
  w.ws = ws;
  w.text = text;
  w.tntag = tntag;
  w.hDb = hDb;
  w.markers = markers;
  w.markerIndex = markerIndex;
  w.markerCount = markerCount;
  w.base = markerBase;
  w.wordHasLang = wordHasLang;
  w.end = end;
  TAMR_ERROR e = oneword_loc_UseTag(o, tntag);
  TAMR_U16 X = *cursor;
  TAMR_U32 Xtype = 0;
  if (e == 0 && X != 0) e = hlp_Type(w, X, &Xtype);
  if (e == 0 && X != 0) e = oneword_read_LD_W_INPUTSPACETAG(w.ld, hDb, Xtype, X, &w.inputSpaceTag);
  while (e == 0 && X != 0 && hlp_IsTnType(Xtype)) {
    e = w.ld->LD_nextInSent(hDb, X, &X);
    if (e == 0 && X != 0) e = hlp_Type(w, X, &Xtype);
  }
  if (e == 0) *cursor = X;
  if (e != 0 || X == 0 || *end == 0) {
    return e;
  }
  w.E = (TAMR_S32)start - 1;
  w.P = WORD_WSPACE;
  w.U = 1;
  for (;;) {
    TAMR_U16 Y = 0;
    TAMR_U32 Ytype = WORD_WSPACE;
    if ((e = w.ld->LD_nextInSent(hDb, X, &Y)) != 0) break;
    if (Y != 0) {
      if ((e = hlp_Type(w, Y, &Ytype)) != 0) break;
      if ((e = oneword_read_LD_W_INPUTSPACETAG(w.ld, hDb, Ytype, Y, &w.inputSpaceTag)) != 0) break;
      while (Y != 0 && hlp_IsTnType(Ytype)) {
        if ((e = w.ld->LD_nextInSent(hDb, Y, &Y)) != 0) break;
        Ytype = WORD_WSPACE;
        if (Y != 0 && (e = hlp_Type(w, Y, &Ytype)) != 0) break;
      }
      if (e != 0) break;
    }
    TAMR_U16 S = 0;
    if ((e = hlp_U16(w, X, LD_W_FROMPOS, &S)) != 0) break;
    Next next = Next::Advance;
    if ((TAMR_S32)S < w.E) {
      next = Next::Advance;
    } else if (Xtype == WORD_WSPACE) {
      next = w.P == WORD_WSPACE && Ytype == WORD_WSPACE ? Next::Advance : Next::WordEnd;
    } else if (w.P == WORD_WSPACE) {
      if ((e = hlp_WordStep(w, X, Xtype, S, &Y, &Ytype, &next)) != 0) break;
    } else {
      next = Next::Token;
    }
    if (next == Next::Token) {
      if ((e = hlp_TokenStep(w, X, Xtype, S)) != 0) break;
      next = Next::WordEnd;
    }
    TAMR_U16 to = 0;
    if ((e = hlp_U16(w, X, LD_W_TOPOS, &to)) != 0) break;
    // A word that dictionary results cover ends here as well, once the
    // covered stretch ends with it (a multi-word entry makes one word of
    // several): every word gets its final record.
    const bool ended = next == Next::WordEnd || (TAMR_S32)to >= w.E;
    if (ended && w.haveF && Xtype != WORD_WSPACE && (Y == 0 || Ytype == WORD_WSPACE)) {
      e = o->pfProcessNTokens(o, ws, text, tntag, hDb, w.F, X, markers, markerIndex, markerCount, markerBase, w.U);
      if (e != 0) break;
      w.haveF = false;
    }
    w.P = Xtype;
    X = Y;
    Xtype = Ytype;
    if (Y == 0 || to >= *end) break;
  }
  if (e == 0) *cursor = w.T != 0 ? w.T : X;
  return e;
}
