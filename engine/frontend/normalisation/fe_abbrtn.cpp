// The abbreviation component: object and interface table, the sentence
// pass over the text-normalisation regions, candidate forming at word
// starts and the clean-up of plain and overlapping tokens.
#include "frontend/normalisation/fe_abbrtn.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/safeh.h"

// Turns the region tokens of one sentence into lookups of abbreviation candidates. Process hands
// the sentence to hlp_Sentence, which walks the token list and opens a Region for a TOKEN_USER_TN
// token whose domain is not skipped. Region::Run moves over the text tokens and passes candidates
// to abbrtn_Lookup, which may insert a record before the current token. Successive regions share
// the scan position, and consumed_ keeps a region from expanding the same text twice. hlp_Clean
// has to run last, because the walk still needs the plain tokens it deletes.
const ModInfo tts_kx_modInfoFeAbbrtn = {"FE_ABBRTN", "5.0", KX_MOD_ABBRTN};

namespace {

constexpr const char *kShared[] = {"LINGDB", "FE_DCTLKP", "FE_DEPES"};
constexpr TAMR_U32 kWordRoom = 128;       // a word and its canonical forms
constexpr TAMR_U32 kCandidateRoom = 256;  // a multi-word candidate
constexpr TAMR_U32 kMaxCount = 63;        // largest multi-word count taken
constexpr TAMR_U32 kMaxCounts = 64;

// Releases the first `held` entries in reverse order of acquisition. ObjOpen passes the number it
// had obtained when one failed: with held 2, FE_DCTLKP goes first, then LINGDB.
void hlp_ReleaseShared(RsrcRecord *r, TAMR_U32 held) {
  while (held > 0) tts_kx_objc_ReleaseObject(r->pObjc, kShared[--held]);
}

// Process frees the buffers again after hlp_Sentence has done so; clearing data and capacity here
// keeps the second call from freeing the old pointer and makes the next Reserve allocate afresh.
void hlp_FreeBuffer(KxHeap *heap, AbbrtnBuffer *b) {
  tts_kx_heap_Free(heap, b->data);
  *b = AbbrtnBuffer{};
}

void hlp_FreeObject(FeAbbrtn *c) {
  RsrcRecord *r = c->rsrc;
  hlp_FreeBuffer(r->pHeap, &c->layer1);
  hlp_FreeBuffer(r->pHeap, &c->layer2);
  hlp_FreeBuffer(r->pHeap, &c->values);
  hlp_ReleaseShared(r, 3);
  tts_kx_heap_Free(r->pHeap, c);
}

// "nrpart_tn": the first value, cut at the separator, as a decimal; 1 when
// the key is absent.
TAMR_ERROR hlp_GetPart(FeAbbrtn *c) {
  c->parts = 1;
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = c->dct->LookupUtf(c->hDct, "fecfg", "nrpart_tn", &values, &count, &separator);
  if (e != 0 || count == 0 || values == nullptr || values[0] == nullptr) return e;
  TAMR_U32 n = 0;
  // Stops once n reaches 256, which rules out overflow: "300" is read whole, of "3000" the last
  // digit stays unread. Lookup::Run caps what it passes on at 255. A value without a leading digit
  // gives 0.
  for (const char *v = values[0]; *v >= '0' && *v <= '9' && (uint8_t)*v != separator && n < 256; ++v)
    n = n * 10 + (TAMR_U32)(*v - '0');
  c->parts = n;
  return 0;
}

bool hlp_Separator(char ch) { return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ' || ch == '_'; }

bool hlp_Contains(const char *s, const char *part) { return tts_kx_cstdlib_strstr(s, part) != nullptr; }
bool hlp_Eq(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a, b) == 0; }

// Regions whose text is not looked up.
bool hlp_Skipped(const char *domain) {
  return hlp_Contains(domain, "spell") || hlp_Eq(domain, "phon") || hlp_Contains(domain, "prompt") ||
         hlp_Contains(domain, "raw") || hlp_Contains(domain, "RAW") ||
         hlp_Contains(domain, "internal-tamrek-system-norm");
}

// Regions that end a multi-word candidate.
bool hlp_Barrier(const char *domain) {
  // Whole tags are compared here, unlike in hlp_Skipped: a tag that merely contains "prompt" is
  // skipped for lookup but does not end a candidate.
  return hlp_Eq(domain, "phon") || hlp_Eq(domain, "prompt") || hlp_Eq(domain, "internal-tamrek-system-norm");
}

struct Token {
  TAMR_U32 type;
  TAMR_U16 from, to;
};

class Walk {
 public:
  Walk(FeAbbrtn *c, KX_HSAFE db) : c_(c), ld_(c->ld), db_(db) {}

  TAMR_ERROR Read(TAMR_U16 r, Token *t) const {
    *t = Token{};
    TAMR_U16 n = 0;
    TAMR_ERROR e = ld_->LD_readField(db_, r, LD_T_TYPE, 1, &t->type, &n);
    if (e == 0) e = ld_->LD_readField(db_, r, LD_T_FROMPOS, 1, &t->from, &n);
    if (e == 0) e = ld_->LD_readField(db_, r, LD_T_TOPOS, 1, &t->to, &n);
    return e;
  }
  // The region tag of a token ("" when it has none).
  TAMR_ERROR Tag(TAMR_U16 r, const char **tag) const {
    *tag = "";
    TAMR_U16 set = 0, count = 0;
    TAMR_ERROR e = ld_->LD_enquireField(db_, r, LD_T_TNTAG, &set);
    if (e != 0 || set == 0) return e;
    void *data = nullptr;
    if ((e = ld_->LD_readDirectField(db_, r, LD_T_TNTAG, &data, &count)) != 0) return e;
    // The tag is handed on as a pointer to the bytes the database gave, without a copy, so it has
    // to hold a NUL within count; otherwise the token is treated as untagged.
    if (data != nullptr && count > 0 && tts_kx_cstdlib_memchr(data, 0, count) != nullptr)
      *tag = static_cast<const char *>(data);
    return 0;
  }
  TAMR_ERROR Next(TAMR_U16 r, TAMR_U16 *next) const { return ld_->LD_nextInSent(db_, r, next); }

 protected:
  FeAbbrtn *c_;
  const iLingDB *ld_;
  KX_HSAFE db_;
};

// One region's candidates.
class Region : public Walk {
 public:
  Region(FeAbbrtn *c, KX_HSAFE db, const char *text, TAMR_U16 from, TAMR_U16 to, const char *domain)
      : Walk(c, db), text_(text), textLength_((TAMR_U32)tts_kx_cstdlib_strlen(text)), from_(from), to_(to),
        domain_(domain) {}

  TAMR_ERROR Run(TAMR_U16 *scan);

 private:
  // consumed_ is the end offset of the last expanded candidate, and a start equal to it is blocked
  // too. After "Dr." at 0 it is 3: offsets up to 3 are consumed, a word at 4 is free.
  bool Consumed(TAMR_U16 s) const { return (TAMR_S32)s <= consumed_; }
  // abbrtn_Lookup moves consumed_ when it creates a record, so callers see a success through
  // Consumed(s); the return value reports errors alone.
  TAMR_ERROR Validate(const char *key, const char *candidate, TAMR_U16 s, TAMR_U16 current) {
    return abbrtn_Lookup(c_, key, candidate, domain_, text_, s, current, db_, &consumed_);
  }
  TAMR_ERROR Word(TAMR_U16 current, const Token &t, TAMR_U32 nextType, bool *tokenStep);
  TAMR_ERROR Counts(const char *word, TAMR_U32 *counts, TAMR_U32 *n);
  TAMR_ERROR Limit(TAMR_U16 current, TAMR_U32 *c);
  bool Candidate(TAMR_U16 s, TAMR_U32 c, char *out) const;
  TAMR_ERROR TokenStep(TAMR_U16 current, const Token &t);

  const char *text_;
  TAMR_U32 textLength_;
  TAMR_U16 from_, to_;
  const char *domain_;
  TAMR_S32 consumed_ = 0;
  char canonWord_[kWordRoom] = {};  // the canonical word form last computed here
};

// The numbers among a word's multi-word counts, largest first.
TAMR_ERROR Region::Counts(const char *word, TAMR_U32 *counts, TAMR_U32 *n) {
  *n = 0;
  char buffer[kWordRoom];
  tts_kx_cstdlib_memcpy(buffer, word, tts_kx_cstdlib_strlen(word) + 1);
  char **results = nullptr;
  TAMR_U16 count = 0;
  const TAMR_ERROR e = c_->dct->LookupMultiwordUtf(c_->hDct, buffer, kWordRoom, "femwtn", domain_, &results, &count);
  if (e != 0 || results == nullptr) return e;
  for (TAMR_U16 i = 0; i < count && *n < kMaxCounts; ++i) {
    const char *v = results[i];
    if (v == nullptr || *v < '0' || *v > '9') continue;
    // Reads digits until the value passes 63, which also prevents overflow: "100" goes 1, 10, 100
    // and is then dropped, while "12" is kept.
    TAMR_U32 k = 0;
    while (*v >= '0' && *v <= '9' && k <= kMaxCount) k = k * 10 + (TAMR_U32)(*v++ - '0');
    if (k > kMaxCount) continue;
    // Insertion keeps the list sorted from largest to smallest.
    TAMR_U32 at = *n;
    // With 4 and 2 stored, a 3 shifts the 2 and lands between them. An equal count goes behind its
    // twin, so duplicates stay in the list.
    while (at > 0 && counts[at - 1] < k) {
      counts[at] = counts[at - 1];
      --at;
    }
    counts[at] = k;
    ++*n;
  }
  return 0;
}

// A region of a domain that ends candidates, met among the next c regions,
// lowers c to the regions counted before it.
TAMR_ERROR Region::Limit(TAMR_U16 current, TAMR_U32 *c) {
  // Looks at the region tokens behind current until c of them are counted; other tokens are
  // stepped over. With c = 3, one ordinary region followed by a "phon" region gives c = 1; a
  // "phon" region first gives 0, and Word then forms no candidate for that count.
  TAMR_U32 counted = 0;
  TAMR_U16 r = 0;
  TAMR_ERROR e = Next(current, &r);
  while (e == 0 && r != 0 && counted < *c) {
    Token t;
    if ((e = Read(r, &t)) != 0) return e;
    if (t.type == TOKEN_USER_TN) {
      const char *tag = "";
      if ((e = Tag(r, &tag)) != 0) return e;
      if (hlp_Barrier(tag)) {
        *c = counted;
        return 0;
      }
      ++counted;
    }
    e = Next(r, &r);
  }
  return e;
}

// The text from s through c word ends; false when it reaches 256 bytes
// first or holds fewer words.
bool Region::Candidate(TAMR_U16 s, TAMR_U32 c, char *out) const {
  TAMR_U32 n = 0, words = 0;
  for (TAMR_U32 at = s;; ++at) {
    const bool end = at >= textLength_;
    const char ch = end ? 0 : text_[at];
    // A word ends at a separator or the text end if the last copied character is no separator, so
    // a run of blanks ends one word. For "z. B. heute" with s = 0 and c = 2 the loop stops at
    // offset 5 and leaves "z. B.".
    if ((end || hlp_Separator(ch)) && n > 0 && !hlp_Separator(out[n - 1])) {
      if (++words == c) break;
    }
    if (end) break;
    if (n + 1 >= kCandidateRoom) return false;
    out[n++] = ch;
  }
  out[n] = 0;
  return words == c;
}

TAMR_ERROR Region::TokenStep(TAMR_U16 current, const Token &t) {
  if (t.to <= t.from || (TAMR_U32)(t.to - t.from) > kWordRoom - 1 || t.to > textLength_) return 0;
  char token[kWordRoom], canon[kWordRoom];
  const TAMR_U32 n = (TAMR_U32)(t.to - t.from);
  tts_kx_cstdlib_memcpy(token, text_ + t.from, n);
  token[n] = 0;
  tts_kx_cstdlib_memcpy(canon, token, n + 1);
  // The conversion overwrites its buffer, so token keeps the text as written: canon is the
  // dictionary key, token the candidate whose case and punctuation are checked. If canon equals
  // canonWord_, Word has tried that key already.
  const TAMR_ERROR e = c_->dct->ConvertToCanonicalTokenUtf(c_->hDct, domain_, canon, kWordRoom);
  if (e != 0 || hlp_Eq(canon, canonWord_)) return e;
  return Validate(canon, token, t.from, current);
}

// The candidates that start at a word; *tokenStep tells whether the token
// itself is to be tried.
TAMR_ERROR Region::Word(TAMR_U16 current, const Token &t, TAMR_U32 nextType, bool *tokenStep) {
  const TAMR_U16 s = t.from;
  *tokenStep = false;
  TAMR_U32 n = 0;
  while (s + n < textLength_ && !hlp_Separator(text_[s + n])) ++n;
  // Such a word does not fit the buffers, so neither it nor a multi-word candidate is tried; a
  // letter token at its start may still be, unless white space follows it.
  if (n >= kWordRoom) {
    *tokenStep = t.type == TOKEN_ALPHA && nextType != TOKEN_WSPACE;
    return 0;
  }
  char word[kWordRoom];
  tts_kx_cstdlib_memcpy(word, text_ + s, n);
  word[n] = 0;
  TAMR_U32 counts[kMaxCounts];
  TAMR_U32 countN = 0;
  TAMR_ERROR e = Counts(word, counts, &countN);
  if (e != 0) return e;
  // Above the largest count, so it limits nothing until Limit has lowered one. Later counts are
  // then held to that value: for 5 and 1 with a barrier after two regions, 5 is tried as 2 and 1
  // stays 1.
  TAMR_U32 cap = kMaxCount + 1;
  for (TAMR_U32 i = 0; i < countN && !Consumed(s); ++i) {
    TAMR_U32 c = counts[i] < cap ? counts[i] : cap;
    if ((e = Limit(current, &c)) != 0) return e;
    if (c < counts[i]) cap = c;
    if (c == 0) continue;
    char candidate[kCandidateRoom], canon[kCandidateRoom];
    if (!Candidate(s, c, candidate)) continue;
    tts_kx_cstdlib_memcpy(canon, candidate, tts_kx_cstdlib_strlen(candidate) + 1);
    if ((e = c_->dct->ConvertToCanonicalWordUtf(c_->hDct, domain_, canon, kCandidateRoom)) != 0) return e;
    if ((e = Validate(canon, candidate, s, current)) != 0) return e;
  }
  // The word as written comes before its canonical form. Key and candidate are equal here, so
  // Lookup::Run does not strip edge punctuation from the record's span on account of the key.
  if (!Consumed(s) && (e = Validate(word, word, s, current)) != 0) return e;
  if (!Consumed(s)) {
    tts_kx_cstdlib_memcpy(canonWord_, word, n + 1);
    if ((e = c_->dct->ConvertToCanonicalWordUtf(c_->hDct, domain_, canonWord_, kWordRoom)) != 0) return e;
    if (!hlp_Eq(canonWord_, word) && (e = Validate(canonWord_, word, s, current)) != 0) return e;
  }
  *tokenStep = !Consumed(s) && t.type == TOKEN_ALPHA && nextType != TOKEN_WSPACE;
  return 0;
}

TAMR_ERROR Region::Run(TAMR_U16 *scan) {
  TAMR_U16 cur = *scan;
  TAMR_ERROR e = 0;
  Token t;
  while (cur != 0) {
    if ((e = Read(cur, &t)) != 0) return e;
    if (t.type != TOKEN_USER_TN) break;
    if ((e = Next(cur, &cur)) != 0) return e;
  }
  *scan = cur;
  if (cur == 0) return 0;
  // Tokens that begin before from_ count as consumed, the one at from_ does not. For a region at 0
  // this is -1, hence the signed type.
  consumed_ = (TAMR_S32)from_ - 1;
  TAMR_U32 previous = TOKEN_WSPACE;
  TAMR_U16 lastEnd = 0;
  while (cur != 0 && lastEnd < to_) {
    if ((e = Read(cur, &t)) != 0) return e;
    TAMR_U16 next = 0;
    Token nt{TOKEN_WSPACE, 0, 0};
    if ((e = Next(cur, &next)) != 0) return e;
    // Looks ahead for the next text token. Region tokens that end within this region are stepped
    // over; one that reaches beyond to_ stops the search, so that cur rests on it and hlp_Sentence
    // can open that region next.
    while (next != 0) {
      if ((e = Read(next, &nt)) != 0) return e;
      if (nt.type != TOKEN_USER_TN || nt.to > to_) break;
      if ((e = Next(next, &next)) != 0) return e;
    }
    // nt may still hold the last region token passed; the sentence end counts as white space.
    if (next == 0) nt.type = TOKEN_WSPACE;
    // A token outside the text is stepped over.
    if (!Consumed(t.from) && t.type != TOKEN_WSPACE && t.from < textLength_ && t.to <= textLength_) {
      bool tokenStep = t.type == TOKEN_ALPHA;
      // next was fetched before the lookups, and new records go in front of cur, so this visit
      // does not meet the records it creates.
      if (previous == TOKEN_WSPACE && (e = Word(cur, t, nt.type, &tokenStep)) != 0) return e;
      if (tokenStep && !Consumed(t.from) && (e = TokenStep(cur, t)) != 0) return e;
    }
    lastEnd = t.to;
    previous = t.type;
    cur = next;
  }
  *scan = cur;
  return 0;
}

// Removes the plain tokens and, of overlapping normalised tokens, keeps
// the covering one.
TAMR_ERROR hlp_Clean(FeAbbrtn *c, KX_HSAFE db, TAMR_U16 first) {
  // A deleted record cannot serve as a step to its successor, so after a drop the walk resumes
  // behind the last survivor, or at the sentence's first token while there is none. Tokens of
  // other types, such as region tokens, stay.
  Walk w(c, db);
  TAMR_U16 keptFrom = 0, keptTo = 0, kept = 0, survivor = 0, r = first;
  TAMR_ERROR e = 0;
  while (r != 0) {
    Token t;
    if ((e = w.Read(r, &t)) != 0) return e;
    bool drop = false;
    if (t.type == TOKEN_ALPHA || t.type == TOKEN_DIGIT || t.type == TOKEN_PUNCT || t.type == TOKEN_WSPACE) {
      drop = true;
    } else if (t.type == TOKEN_DCT || t.type == TOKEN_INT_TN) {
      // For a kept token 4..8: 8..10 begins at its end and is kept as well; 5..7, 6..12 and a
      // second 4..8 are dropped; 4..12 covers it and replaces it.
      if (t.from >= keptTo) {
        kept = r;
      } else if (t.to < keptTo || t.from > keptFrom || (t.from == keptFrom && t.to == keptTo)) {
        drop = true;
      } else {
        // The replaced token may be the survivor, but survivor is set to r below before it is used
        // again.
        if ((e = c->ld->LD_deleteRec(db, kept)) != 0) return e;
        kept = r;
      }
      if (!drop) {
        keptFrom = t.from;
        keptTo = t.to;
      }
    }
    if (drop) {
      if ((e = c->ld->LD_deleteRec(db, r)) != 0) return e;
      if (survivor == 0) {
        // The first token of the sentence again.
        TAMR_U16 sentence = 0;
        if ((e = c->ld->LD_findChild(db, LD_SENTENCE_REC, 0, &sentence)) != 0) return e;
        if ((e = c->ld->LD_enquireChild(db, LD_TOKEN_REC, sentence, &r)) != 0) return e;
      } else if ((e = w.Next(survivor, &r)) != 0) {
        return e;
      }
      continue;
    }
    survivor = r;
    if ((e = w.Next(r, &r)) != 0) return e;
  }
  return 0;
}

// Without a sentence, a text or a terminated text it returns before the clean-up, so the plain
// tokens stay as they are.
TAMR_ERROR hlp_Sentence(FeAbbrtn *c, KX_HSAFE db) {
  TAMR_U16 sentence = 0;
  TAMR_ERROR e = c->ld->LD_findChild(db, LD_SENTENCE_REC, 0, &sentence);
  if (e != 0 || sentence == 0) return e;
  TAMR_U16 set = 0, count = 0;
  if ((e = c->ld->LD_enquireField(db, sentence, LD_SE_TEXT, &set)) != 0 || set == 0) return e;
  void *data = nullptr;
  if ((e = c->ld->LD_readDirectField(db, sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
  if (data == nullptr || count < 2 || tts_kx_cstdlib_memchr(data, 0, count) == nullptr) return 0;
  const char *text = static_cast<const char *>(data);
  TAMR_U16 first = 0;
  if ((e = c->ld->LD_enquireChild(db, LD_TOKEN_REC, sentence, &first)) != 0) return e;
  Walk w(c, db);
  TAMR_U16 scan = first, r = first;
  while (r != 0) {
    Token t;
    if ((e = w.Read(r, &t)) != 0) return e;
    const char *domain = "";
    if (t.type == TOKEN_USER_TN && (e = w.Tag(r, &domain)) != 0) return e;
    if (t.type != TOKEN_USER_TN || hlp_Skipped(domain)) {
      if ((e = w.Next(r, &r)) != 0) return e;
      continue;
    }
    // The walk goes on where the region's visit stopped, unless that lies
    // before this region's own token (a region left behind a skipped one):
    // then it steps on, so that every region token is reached once.
    TAMR_U16 before = scan;
    if ((e = tts_kx_abbrtn_TnLookup(c, text, t.from, t.to, domain, &scan, db)) != 0) return e;
    // Walks from the old scan position to the new one to see whether r lies between. If scan did
    // not move, the loop does not run and r steps on by one, so the outer loop still ends.
    bool passed = false;
    for (TAMR_U16 p = before; p != 0 && p != scan; ) {
      if (p == r) passed = true;
      if ((e = w.Next(p, &p)) != 0) return e;
    }
    if (passed) {
      r = scan;
    } else if ((e = w.Next(r, &r)) != 0) {
      return e;
    }
  }
  hlp_FreeBuffer(c->rsrc->pHeap, &c->layer1);
  hlp_FreeBuffer(c->rsrc->pHeap, &c->layer2);
  hlp_FreeBuffer(c->rsrc->pHeap, &c->values);
  return hlp_Clean(c, db, first);
}

// Filled by position, so the entries have to keep the order of IPipelineModule; null slots are
// functions this component does not provide.
constexpr IFeAbbrtn kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_abbrtn_ObjOpen,
    tts_kx_fe_abbrtn_ObjClose,
    tts_kx_fe_abbrtn_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_abbrtn_ProcessStart,
    tts_kx_fe_abbrtn_Process,
    tts_kx_fe_abbrtn_ProcessEnd,
};

}  // namespace

FeAbbrtn *fe_abbrtn_loc_Object(KX_HSAFE h) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_ABBRTN_CHECK, 1) != 0) return nullptr;
  return static_cast<FeAbbrtn *>(h.pHandleData);
}

// On failure b keeps its old data and capacity, so the caller can still free it. A fresh buffer
// becomes an empty string; capacity 0 returns early, so the write to grown[0] has a byte to go to.
bool fe_abbrtn_loc_Reserve(KxHeap *heap, AbbrtnBuffer *b, TAMR_U32 capacity) {
  if (capacity <= b->capacity) return true;
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(heap, b->data, capacity));
  if (grown == nullptr) return false;
  if (b->data == nullptr) grown[0] = 0;
  b->data = grown;
  b->capacity = capacity;
  return true;
}

TAMR_ERROR fe_abbrtn_loc_NoMemory(const FeAbbrtn *c) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeAbbrtn, KX_ABBRTN_MSG_NO_MEMORY, nullptr);
  return KX_ABBRTN_ERR_NO_MEMORY;
}

TAMR_ERROR tts_kx_abbrtn_TnLookup(FeAbbrtn *object, const char *text, TAMR_U16 from, TAMR_U16 to,
                                  const char *domain, TAMR_U16 *scan, KX_HSAFE hLingDb) {
  if (object == nullptr || text == nullptr || domain == nullptr || scan == nullptr) return KX_ABBRTN_ERR_INVALID_ARG;
  Region region(object, hLingDb, text, from, to, domain);
  return region.Run(scan);
}

TAMR_ERROR tts_kx_fe_abbrtn_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_ABBRTN_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_ABBRTN_ERR_INVALID_ARG;
  const void *tables[3] = {};
  KX_HSAFE handles[3] = {};
  // On failure at index i exactly the i interfaces before it are held, and those are given back.
  for (TAMR_U32 i = 0; i < 3; ++i) {
    e = tts_kx_objc_GetInterface(r->pObjc, kShared[i], KX_ABBRTN_ERR_INVALID_ARG, &tables[i], &handles[i]);
    if (e != 0) {
      hlp_ReleaseShared(r, i);
      return e;
    }
  }
  FeAbbrtn *c = tts_kx_heap_New<FeAbbrtn>(r->pHeap);
  if (c == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeAbbrtn, KX_ABBRTN_MSG_NO_MEMORY, nullptr);
    hlp_ReleaseShared(r, 3);
    return KX_ABBRTN_ERR_NO_MEMORY;
  }
  c->rsrc = r;
  c->ld = static_cast<const iLingDB *>(tables[0]);
  c->dct = static_cast<const IFeDctLkp *>(tables[1]);
  c->hDct = handles[1];
  c->depes = static_cast<const IFeDepes *>(tables[2]);
  c->hDepes = handles[2];
  if ((e = hlp_GetPart(c)) != 0) {
    hlp_FreeObject(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_ABBRTN_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_abbrtn_ObjClose(KX_HSAFE hObj) {
  FeAbbrtn *c = fe_abbrtn_loc_Object(hObj);
  if (c == nullptr) return KX_ABBRTN_ERR_INVALID_HANDLE;
  hlp_FreeObject(c);
  return 0;
}

TAMR_ERROR tts_kx_fe_abbrtn_ObjReopen(KX_HSAFE hObj) {
  FeAbbrtn *c = fe_abbrtn_loc_Object(hObj);
  if (c == nullptr) return KX_ABBRTN_ERR_INVALID_HANDLE;
  return hlp_GetPart(c);
}

TAMR_ERROR tts_kx_fe_abbrtn_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  return fe_abbrtn_loc_Object(hObj) == nullptr ? KX_ABBRTN_ERR_INVALID_HANDLE : 0;
}

TAMR_ERROR tts_kx_fe_abbrtn_ProcessEnd(KX_HSAFE hObj) {
  return fe_abbrtn_loc_Object(hObj) == nullptr ? KX_ABBRTN_ERR_INVALID_HANDLE : 0;
}

TAMR_ERROR tts_kx_fe_abbrtn_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  FeAbbrtn *c = fe_abbrtn_loc_Object(hObj);
  if (c == nullptr) return KX_ABBRTN_ERR_INVALID_HANDLE;
  if (result != nullptr) *result = KX_RESULTS_FULL;
  const TAMR_ERROR e = hlp_Sentence(c, hLingDb);
  // The layers live for one call, also when it failed.
  hlp_FreeBuffer(c->rsrc->pHeap, &c->layer1);
  hlp_FreeBuffer(c->rsrc->pHeap, &c->layer2);
  hlp_FreeBuffer(c->rsrc->pHeap, &c->values);
  return e;
}

TAMR_ERROR tts_kx_fe_abbrtn_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IFeAbbrtn **>(table), &kTable,
                               KX_ABBRTN_ERR_INVALID_ARG, KX_ABBRTN_ERR_NOT_SUPPORTED);
}
