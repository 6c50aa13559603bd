// Domain and language tags of the sentence's regions.
#include "frontend/normalisation/langtags.h"

#include "frontend/normalisation/langtags_internal.h"

#include "frontend/normalisation/statpunc.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"

namespace {

constexpr LangTagsAction kNone = kLangTagsNone, kInsert = kLangTagsInsert, kDelete = kLangTagsDelete;
using Entry = LangTagsEntry;

constexpr TAMR_U32 kDomainStep = 5;

// Working state for one sentence. Run reads the tokens into table_, paints class, domain and flag
// of each text byte into three parallel arrays, adjusts these paintings and cuts them into new
// user tokens, which Apply writes to the database. ApplyTable skips to that last step with a ready
// table. One object serves one such call.
class Tags {
 public:
  Tags(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb) : rsrc_(rsrc), ld_(ld), db_(hDb) {}
  ~Tags() {
    KxHeap *h = rsrc_->pHeap;
    for (TAMR_U32 i = 0; i < domainCount_; ++i) tts_kx_heap_Free(h, domains_[i]);
    for (char *&l : lang_) tts_kx_heap_Free(h, l);
    tts_kx_heap_Free(h, domains_);
    tts_kx_heap_Free(h, cls_);
    tts_kx_heap_Free(h, dom_);
    tts_kx_heap_Free(h, flag_);
    tts_kx_heap_Free(h, table_);
    tts_kx_heap_Free(h, text_);
  }
  // The destructor frees raw pointers, so a copy would free them twice.
  Tags(const Tags &) = delete;
  Tags &operator=(const Tags &) = delete;

  // `text` (null: LD_SE_TEXT) is the sentence text the token positions index.
  TAMR_ERROR Run(const char *esc, const char *defaultDomain, const char *text);
  TAMR_ERROR ApplyTable(const Entry *table, TAMR_U32 count, const char *defaultDomain);

 private:
  TAMR_ERROR NoMemory() {
    tts_kx_log_OutPublic(rsrc_->pLog, &tts_kx_modInfoStatpunc, KX_STATPUNC_MSG_NO_MEMORY, nullptr);
    return KX_STATPUNC_ERR_NO_MEMORY;
  }
  void Trace(const char *format, long a = 0, long b = 0, long c = 0) {
    tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, format, a, b, c);
  }
  // Copies `n` bytes and adds a zero, so `s` need not be terminated. Returns null on failure and
  // leaves the report to the caller.
  char *Dup(const char *s, size_t n) {
    char *d = static_cast<char *>(tts_kx_heap_Alloc(rsrc_->pHeap, n + 1));
    if (d != nullptr) {
      tts_kx_cstdlib_memcpy(d, s, n);
      d[n] = 0;
    }
    return d;
  }
  // Tells an absent field from an empty one: null if it is not set, "" if it is set without data.
  // The pointer leads into the database's own data and must not be freed.
  TAMR_ERROR ReadString(TAMR_U16 rec, uint8_t field, const char **out) {
    *out = nullptr;
    TAMR_U16 set = 0, count = 0;
    TAMR_ERROR e = ld_->LD_enquireField(db_, rec, field, &set);
    if (e != 0 || !set) return e;
    void *data = nullptr;
    if ((e = ld_->LD_readDirectField(db_, rec, field, &data, &count)) != 0) return e;
    *out = count > 0 ? static_cast<const char *>(data) : "";
    return 0;
  }
  TAMR_ERROR Domain(const char *name, size_t n, TAMR_U16 *index);
  TAMR_ERROR DefaultDomain(const char *defaultDomain);
  // Level-5 dumps of the working state.
  bool Verbose() const { return tts_kx_log_GetLogLevel(rsrc_->pLog) > 4; }
  void TraceText(const char *format, const char *s) {
    tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, format, s != nullptr ? s : "");
  }
  void DumpState(const char *title, bool table, bool map) {
    if (!Verbose()) return;
    Trace(title);
    if (table) DumpTable();
    TraceText("Sent=%s", text_);
    if (map) TraceText("Map =%s", cls_);
  }
  void DumpTable();
  void DumpDb(const char *title);
  // One language name per class letter; a later name with the same letter replaces the earlier
  // one. Letters outside ASCII are ignored.
  TAMR_ERROR SetLang(char letter, const char *name, size_t n) {
    const unsigned char u = (unsigned char)letter;
    if (u >= 128) return 0;
    // If the copy fails, the slot holds null afterwards, so the destructor does not free the old
    // name again.
    tts_kx_heap_Free(rsrc_->pHeap, lang_[u]);
    lang_[u] = Dup(name, n);
    return lang_[u] == nullptr ? NoMemory() : 0;
  }
  TAMR_ERROR Fill(const char *esc);
  TAMR_ERROR Realign();
  void InsertLangMaps();
  void EndCheck();
  void StartCheck();
  void RegionCheck();
  TAMR_ERROR Split();
  TAMR_ERROR Apply(TAMR_U16 sentence);
  TAMR_ERROR Write(TAMR_U16 rec, uint8_t field, TAMR_U16 count, const void *data) {
    TAMR_U16 written = 0;
    const TAMR_ERROR e = ld_->LD_writeField(db_, rec, field, count, data, &written);
    // Writing fewer elements than asked counts as a failure even if the call itself reports none.
    return e != 0 ? e : (written != count ? KX_STATPUNC_ERR_FAILED : 0);
  }
  // An empty range counts as blank.
  bool Blanks(TAMR_U32 from, TAMR_U32 to) const {
    for (TAMR_U32 k = from; k < to; ++k)
      if (text_[k] != ' ') return false;
    return true;
  }
  // Positions past the text are led to the spare last element instead of outside the array.
  char &Cls(TAMR_U32 k) { return cls_[k < len_ ? k : len_]; }

  RsrcRecord *rsrc_;
  const iLingDB *ld_;
  KX_HSAFE db_;
  char *text_ = nullptr;
  // Length of text_. cls_, dom_ and flag_ each have one element more, so the index len_ is valid
  // in them.
  TAMR_U32 len_ = 0;
  // Class letter of each byte: 'N' for a domain without language, 'P' for phon, otherwise the
  // letter of a language; 0 means that no region covers the byte.
  char *cls_ = nullptr;
  TAMR_U16 *dom_ = nullptr;
  TAMR_U32 *flag_ = nullptr;
  char **domains_ = nullptr;
  // Index 0 is the default domain; Fill and Apply rely on that.
  TAMR_U32 domainCount_ = 0, domainRoom_ = 0;
  char *lang_[128] = {};
  Entry *table_ = nullptr;
  TAMR_U32 count_ = 0, room_ = 0;
};

// Finds a domain without regard to case or appends it. `name` need not end after `n` bytes.
TAMR_ERROR Tags::Domain(const char *name, size_t n, TAMR_U16 *index) {
  for (TAMR_U32 i = 0; i < domainCount_; ++i) {
    size_t k = 0;
    while (k < n && domains_[i][k] != 0 &&
           tts_kx_cstdlib_toupper((unsigned char)domains_[i][k]) == tts_kx_cstdlib_toupper((unsigned char)name[k]))
      ++k;
    // Both names must end together; otherwise "nav" would match a stored "navigation".
    if (k == n && domains_[i][k] == 0) {
      *index = (TAMR_U16)i;
      return 0;
    }
  }
  if (domainCount_ == domainRoom_) {
    void *p = tts_kx_heap_Realloc(rsrc_->pHeap, domains_, (size_t)(domainRoom_ + kDomainStep) * sizeof(char *));
    if (p == nullptr) return NoMemory();
    domains_ = static_cast<char **>(p);
    domainRoom_ += kDomainStep;
  }
  // The count is raised only once the copy exists, so the destructor does not meet a null name.
  domains_[domainCount_] = Dup(name, n);
  if (domains_[domainCount_] == nullptr) return NoMemory();
  *index = (TAMR_U16)domainCount_++;
  return 0;
}

// The default domain, index 0: the "normal" value up to its separator.
TAMR_ERROR Tags::DefaultDomain(const char *defaultDomain) {
  // "a|b" gives "a". The list is still empty at this point, and that is what gives the name index
  // 0; so this must run before any other call of Domain.
  const char *normal = defaultDomain != nullptr && defaultDomain[0] != 0 ? defaultDomain : "normal";
  size_t n = 0;
  while (normal[n] != 0 && normal[n] != '|') ++n;
  TAMR_U16 zero = 0;
  return Domain(normal, n, &zero);
}

// Tells a domain tag from a plain language tag. Three fixed names and tags with an underscore are
// domains; others must be listed in `esc`.
bool hlp_IsDomain(const char *d, const char *esc) {
  if (tts_kx_cstdlib_strcmp(d, "phon") == 0 || tts_kx_cstdlib_strcmp(d, "internal-tamrek-system-norm") == 0 ||
      tts_kx_cstdlib_strcmp(d, "prompt") == 0)
    return true;
  // Comes before the search, so "latin" is a language even if the list contains it.
  if (tts_kx_cstdlib_strcmp(d, "latin") == 0) return false;
  if (tts_kx_cstdlib_strchr(d, '_') != nullptr) return true;
  const size_t n = tts_kx_cstdlib_strlen(d);
  // An empty tag would be found everywhere by strstr.
  if (n == 0) return false;
  // An occurrence counts only if '|' follows it. "nav" is not accepted within "navi|", but the
  // search goes on to a later "nav|".
  for (const char *p = tts_kx_cstdlib_strstr(esc, d); p != nullptr; p = tts_kx_cstdlib_strstr(p + 1, d))
    if (p[n] == '|') return true;
  return false;
}

// Splits the tag of each user token into domain and language and paints both over the token's
// bytes. Where tokens overlap, the later one in the table wins.
TAMR_ERROR Tags::Fill(const char *esc) {
  for (TAMR_U32 i = 0; i < count_; ++i) {
    Entry &t = table_[i];
    if (t.type != TOKEN_USER_TN) continue;
    const char *lm = nullptr, *d = nullptr;
    TAMR_ERROR e = ReadString(t.id, LD_T_LANGMAP, &lm);
    if (e == 0) e = ReadString(t.id, LD_T_TNTAG, &d);
    if (e != 0) return e;
    // The presence of the field decides, not its content; Split hands the flag on to the new
    // tokens.
    t.langFlag = lm != nullptr;
    if (esc == nullptr) return KX_STATPUNC_ERR_NO_MEMORY;
    // A missing tag is handled as an empty language tag and gives class 0, which Split treats as
    // not covered.
    if (d == nullptr) d = "";
    const char *name = domains_[0];
    size_t nameLen = tts_kx_cstdlib_strlen(name);
    if (hlp_IsDomain(d, esc)) {
      t.cls = 'N';
      name = d;
      nameLen = tts_kx_cstdlib_strlen(d);
      // "nav_french" gives domain "nav" and class 'F', with "french" stored under that letter.
      // Without an underscore the whole tag is the domain and the class stays 'N'.
      const char *under = tts_kx_cstdlib_strchr(d, '_');
      if (under != nullptr) {
        nameLen = (size_t)(under - d);
        t.cls = (char)tts_kx_cstdlib_toupper((unsigned char)under[1]);
        if ((e = SetLang(t.cls, under + 1, tts_kx_cstdlib_strlen(under + 1))) != 0) return e;
      }
    } else {
      // A plain language tag such as "french" keeps the default domain and gets class 'F'.
      t.cls = (char)tts_kx_cstdlib_toupper((unsigned char)d[0]);
      if ((e = SetLang(t.cls, d, tts_kx_cstdlib_strlen(d))) != 0) return e;
    }
    if ((e = Domain(name, nameLen, &t.domain)) != 0) return e;
    const bool phon = tts_kx_cstdlib_strcmp(domains_[t.domain], "phon") == 0;
    for (TAMR_U32 k = t.start; k < t.end && k < len_; ++k) {
      // Phon bytes get 'P' whatever the tag's own class, which keeps Split from making new tokens
      // of them.
      cls_[k] = phon ? 'P' : t.cls;
      dom_[k] = t.domain;
      flag_[k] = t.langFlag ? 1 : 0;
    }
  }
  return 0;
}

// Extends an internal token over the blanks that end its user region. With a user token 0 to 6, an
// internal token 0 to 4 and blanks at 4 and 5, the internal token ends at 6.
TAMR_ERROR Tags::Realign() {
  for (TAMR_U32 i = 0; i < count_; ++i) {
    Entry &t = table_[i];
    if (t.type != TOKEN_INT_TN || !t.hasLangMap) continue;
    // Only user tokens earlier in the table are considered, so the enclosing token has to be
    // listed first.
    for (TAMR_U32 j = 0; j < i; ++j) {
      const Entry &r = table_[j];
      if (r.type != TOKEN_USER_TN || r.start > t.start) continue;
      if (!(t.end <= r.end && t.end != r.end && r.end <= len_ && Blanks(t.end, r.end))) continue;
      Trace("spaced region found...adjust token end from %d to %d", t.end, r.end);
      // Tells EndCheck to leave this end alone.
      t.adjusted = true;
      const TAMR_U32 add = (TAMR_U32)(r.end - t.end);
      // Both strings are padded by as many blanks as the token grows. InsertLangMaps reads the
      // language map by position within the token, so it has to keep pace.
      const uint8_t fields[2] = {LD_T_LANGMAP, LD_T_NORM};
      const char *formats[2] = {"modify LD_T_LANGMAP field from \"%s\" to \"%s\"",
                                "modify LD_T_NORM field from \"%s\" to \"%s\""};
      for (int f = 0; f < 2; ++f) {
        const char *old = nullptr;
        TAMR_ERROR e = ReadString(t.id, fields[f], &old);
        if (e != 0) return e;
        if (old == nullptr) old = "";
        const size_t n = tts_kx_cstdlib_strlen(old);
        char *grown = static_cast<char *>(tts_kx_heap_Alloc(rsrc_->pHeap, n + add + 1));
        if (grown == nullptr) return NoMemory();
        tts_kx_cstdlib_memcpy(grown, old, n);
        tts_kx_cstdlib_memset(grown + n, ' ', add);
        grown[n + add] = 0;
        tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, formats[f], old, grown);
        // The count includes the closing zero.
        e = Write(t.id, fields[f], (TAMR_U16)(n + add + 1), grown);
        tts_kx_heap_Free(rsrc_->pHeap, grown);
        if (e != 0) return e;
      }
      // Set before the write below, which takes the value from this field.
      t.end = r.end;
      TAMR_ERROR e = Write(t.id, LD_T_TOPOS, 1, &t.end);
      if (e != 0) return e;
      break;
    }
  }
  return 0;
}

void Tags::InsertLangMaps() {
  for (TAMR_U32 i = 0; i < count_; ++i) {
    const Entry &t = table_[i];
    if (t.type != TOKEN_INT_TN || !t.hasLangMap) continue;
    const char *m = nullptr;
    // A map that cannot be read is passed over; the token keeps the classes painted by Fill.
    if (ReadString(t.id, LD_T_LANGMAP, &m) != 0 || m == nullptr) continue;
    const size_t n = tts_kx_cstdlib_strlen(m);
    // Blanks before the first letter of the map leave the class as it was; later blanks repeat the
    // last letter. The map "F  E" paints F, F, F, E, while " F " leaves the first byte alone and
    // paints F twice.
    char cur = ' ';
    // Stops at whichever ends first: token, text or map. Only the class is painted; the domain
    // stays that of the user region.
    for (TAMR_U32 k = t.start; k < t.end && k < len_ && k - t.start < n; ++k) {
      const char letter = m[k - t.start];
      if (letter != ' ') {
        cls_[k] = letter;
        cur = letter;
      } else if (cur != ' ') {
        cls_[k] = cur;
      }
    }
  }
}

// Moves the end of internal tokens past the rest of the word and the blanks after it. In "ab1 cd"
// a token 0 to 2 then ends at 4.
void Tags::EndCheck() {
  for (TAMR_U32 i = 0; i < count_; ++i) {
    Entry &t = table_[i];
    if (t.type != TOKEN_INT_TN || t.adjusted) continue;
    TAMR_U32 e = t.end;
    while (e < len_ && text_[e] != ' ') ++e;
    while (e < len_ && text_[e] == ' ') ++e;
    // Either loop above moves on unless the token already reaches the end of the text.
    if (e == t.end) continue;
    tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0,
                       "consider adjusting pTokDB[%d].to %d -> %d, as not end of word (u16SentLen=%d)", (int)i,
                       (int)t.end, (int)e, (int)len_);
    const Entry *bisected = nullptr;
    for (TAMR_U32 j = i + 1; j < count_ && bisected == nullptr; ++j) {
      const Entry &o = table_[j];
      if (o.type != TOKEN_INT_TN) continue;
      // The early stop relies on the table being ordered by start.
      if (o.start >= e) break;
      // A later internal token in reach blocks the change if its domain differs from the domain at
      // the new end. `e` may equal len_, where the spare element is read.
      if (o.action != kDelete && dom_[e] != dom_[o.start < len_ ? o.start : len_]) bisected = &o;
    }
    if (bisected != nullptr) {
      Trace("block adjusting: bisects token rec %d -> %d,%d", bisected->id, bisected->start, bisected->end);
      continue;
    }
    // The bytes taken in join the token's region, domain and all.
    const char c = Cls(t.start);
    const TAMR_U16 d = dom_[t.start < len_ ? t.start : len_];
    // Overwrites the painting of these bytes, including what another token put there.
    for (TAMR_U32 k = t.end; k < e; ++k) {
      cls_[k] = c;
      dom_[k] = d;
    }
    // The new end stays in the table: Apply writes no positions of existing tokens, in contrast to
    // Realign, which stores its change at once.
    t.end = (TAMR_U16)e;
    Trace("adjusted rec %d -> %d,%d", t.id, t.start, t.end);
  }
}

// Moves the start of internal tokens back to the beginning of the word. In "ab cd1" a token
// starting at 5 finds the blank at 2 and starts at 3 instead.
void Tags::StartCheck() {
  for (TAMR_U32 i = 0; i < count_; ++i) {
    Entry &t = table_[i];
    if (t.type != TOKEN_INT_TN) continue;
    // A start past the text is led to the closing zero of text_, which is not a blank.
    const TAMR_U32 s = t.start < len_ ? t.start : len_;
    TAMR_U32 k = s;
    while (k > 0 && text_[k] != ' ') --k;
    TAMR_U32 ns;
    if (text_[k] == ' ' && k + 1 != s) ns = k + 1;
    else if (k == 0 && s != 0) ns = 0;
    else continue;
    // A token that starts on a blank yields s + 1 here and stays as it is.
    if (ns >= s) continue;
    Trace("consider adjusting start pos %d -> %d", (long)s, (long)ns);
    const Entry *bisected = nullptr;
    for (TAMR_U32 j = 0; j < count_ && bisected == nullptr; ++j) {
      const Entry &o = table_[j];
      // Relies on the order by start as well.
      if (o.start > s) break;
      if (j == i) continue;
      // Blocks if another internal token already covers the new start.
      if (o.type == TOKEN_INT_TN && o.start <= ns && ns < o.end) bisected = &o;
      // Blocks if a user token's domain differs from the domain at `k`, the blank before the word
      // or the first byte of the text.
      if (o.type == TOKEN_USER_TN && o.action != kDelete && dom_[k] != dom_[o.start < len_ ? o.start : len_])
        bisected = &o;
    }
    if (bisected != nullptr) {
      Trace("block adjusting: bisects token rec %d -> %d,%d", bisected->id, bisected->start, bisected->end);
      continue;
    }
    const char c = cls_[s];
    for (TAMR_U32 q = ns; q < s; ++q) {
      // The bytes taken in get the class and domain of the token's first byte, so Split sees them
      // as one region with it.
      cls_[q] = c;
      dom_[q] = dom_[s];
    }
    t.start = (TAMR_U16)ns;
    Trace("adjusted rec %d -> %d,%d", t.id, t.start, t.end);
  }
}

// Gives blanks at a change of class to the region on their left, so that they do not start the
// next region or form one themselves.
void Tags::RegionCheck() {
  // Valid for an empty text too, thanks to the spare element.
  char prev = cls_[0];
  for (TAMR_U32 b = 0; b < len_;) {
    // prev starts as the class of byte 0, so the first round ends up here and dom_[b - 1] below is
    // not reached with b at 0.
    if (cls_[b] == prev || text_[b] != ' ') {
      prev = cls_[b++];
      continue;
    }
    const char letter = cls_[b];
    TAMR_U32 r = b;
    while (r < len_ && text_[r] == ' ' && cls_[r] == letter) ++r;
    // A phon region takes in no blanks; they keep their own class.
    if (prev != 'P') {
      tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, "Append region %d..%d to previous %c region",
                         (int)b, (int)r, prev);
      // The blanks take the previous byte's domain too: with their own
      // they would stay a region of their own.
      for (TAMR_U32 q = b; q < r; ++q) {
        cls_[q] = prev;
        dom_[q] = dom_[b - 1];
      }
    }
    b = r + 1;
  }
}

TAMR_ERROR Tags::Split() {
  // The old user tokens are replaced by the ones made below. Phon tokens stay, and no new token is
  // made for their bytes.
  for (TAMR_U32 i = 0; i < count_; ++i)
    if (table_[i].type == TOKEN_USER_TN && tts_kx_cstdlib_strcmp(domains_[table_[i].domain], "phon") != 0)
      table_[i].action = kDelete;
  // Each longest stretch of equal class and domain becomes one new user token; a change in either
  // starts the next.
  for (TAMR_U32 a = 0; a < len_;) {
    TAMR_U32 b = a + 1;
    while (b < len_ && cls_[b] == cls_[a] && dom_[b] == dom_[a]) ++b;
    // Bytes no region covers stay without one.
    if (cls_[a] != 'P' && cls_[a] != 0) {
      // The new entry goes before the first entry still in use that starts at or after `a`; if
      // there is none, it goes to the end.
      TAMR_U32 at = count_;
      TAMR_U32 f = 0;
      while (f < count_ && (table_[f].action == kDelete || table_[f].start < a)) ++f;
      if (f < count_) {
        at = f;
        if (table_[f].start == a) {
          TAMR_U32 g = f;
          // With several entries starting at `a`, the place is before the last of them, but at the
          // table's end if that one is also the last entry of the table.
          for (TAMR_U32 n = f + 1; n < count_; ++n) {
            if (table_[n].action == kDelete) continue;
            if (table_[n].start != a) break;
            g = n;
          }
          at = g + 1 == count_ ? count_ : g;
        }
      }
      // One entry is added per round, so room for one more is enough.
      if (count_ == room_) {
        void *p = tts_kx_heap_Realloc(rsrc_->pHeap, table_, (size_t)(room_ + 1) * sizeof(Entry));
        if (p == nullptr) return NoMemory();
        table_ = static_cast<Entry *>(p);
        ++room_;
      }
      if (at < count_) {
        tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, "insert %d,%d, [%s_%c] before rec %d", (int)a,
                           (int)b, domains_[dom_[a]], cls_[a], (int)table_[at].id);
      } else {
        tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, "insert %d,%d, [%s_%c] at end", (int)a, (int)b,
                           domains_[dom_[a]], cls_[a]);
      }
      // Source and target overlap, which memmove allows. With `at` equal to count_ nothing is
      // moved.
      tts_kx_cstdlib_memmove(table_ + at + 1, table_ + at, (size_t)(count_ - at) * sizeof(Entry));
      // The id 0 means that no database record exists yet. The language flag is that of the first
      // byte of the stretch.
      table_[at] = Entry{0, (TAMR_U16)a, (TAMR_U16)b, TOKEN_USER_TN, kInsert, dom_[a], cls_[a], false,
                         flag_[a] != 0, false};
      ++count_;
    }
    a = b;
  }
  return 0;
}

void Tags::DumpTable() {
  for (TAMR_U32 i = 0; i < count_; ++i) {
    const Entry &t = table_[i];
    const char *label = t.action == kInsert ? " ** INSERT **" : t.action == kDelete ? " ** DELETE **" : "";
    if (t.type == TOKEN_USER_TN) {
      const char *name = nullptr;
      if (ld_->LD_getTokenType(db_, t.type, &name) != 0 || name == nullptr) name = "";
      const char *domain = t.domain < domainCount_ ? domains_[t.domain] : "";
      tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, "%d : [%d] %d,%d %s %s %c %s", (int)i, (int)t.id,
                         (int)t.start, (int)t.end, name, domain, t.cls, label);
    } else {
      tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, "%d : [%d] %d,%d %s", (int)i, (int)t.id,
                         (int)t.start, (int)t.end, label);
    }
  }
}

// Reads only. An error just ends the dump and is not passed on, so logging cannot change the
// result of Run.
void Tags::DumpDb(const char *title) {
  if (!Verbose()) return;
  TraceText("%s", title);
  TAMR_U16 sentence = 0, r = 0;
  if (ld_->LD_findDirect(db_, LD_SENTENCE_REC, 0, &sentence) != 0 || sentence == 0 ||
      ld_->LD_enquireChild(db_, LD_TOKEN_REC, sentence, &r) != 0)
    return;
  const char *text = nullptr;
  ReadString(sentence, LD_SE_TEXT, &text);
  TAMR_U32 length = 0;
  while (text != nullptr && text[length] != 0) ++length;
  while (r != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0, n = 0;
    if (ld_->LD_readField(db_, r, LD_T_TYPE, 1, &type, &n) != 0 || ld_->LD_readField(db_, r, LD_T_FROMPOS, 1, &from, &n) != 0 ||
        ld_->LD_readField(db_, r, LD_T_TOPOS, 1, &to, &n) != 0)
      return;
    // The covered text, cut to the sentence.
    const int a = from < length ? (int)from : (int)length;
    // A token from 3 to 50 in a text of 10 bytes is shown with 7 bytes; without this cut the trace
    // would read past the text.
    const int w = to > a && to <= length ? (int)to - a : (int)length - a;
    const char *covered = text != nullptr ? text + a : "";
    if (type == TOKEN_INT_TN) {
      const char *tag = nullptr, *norm = nullptr, *map = nullptr;
      ReadString(r, LD_T_TNTAG, &tag);
      ReadString(r, LD_T_NORM, &norm);
      ReadString(r, LD_T_LANGMAP, &map);
      tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, "[dbId=%d] %3d,%3d %-15s \"%s\" \"%s\"", (int)r,
                         (int)from, (int)to, tag != nullptr ? tag : "", norm != nullptr ? norm : "",
                         map != nullptr ? map : "");
    } else if (type == TOKEN_USER_TN) {
      const char *tag = nullptr;
      ReadString(r, LD_T_TNTAG, &tag);
      tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, "[dbId=%d] %3d,%3d ESC(%-9s) \"%.*s\"", (int)r,
                         (int)from, (int)to, tag != nullptr ? tag : "", w, covered);
    } else if (type <= 4) {
      const char *name = nullptr;
      if (ld_->LD_getTokenType(db_, type, &name) != 0 || name == nullptr) name = "";
      tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, "[dbId=%d] %3d,%3d %-15s \"%.*s\"", (int)r,
                         (int)from, (int)to, name, w, covered);
    }
    if (ld_->LD_nextInSent(db_, r, &r) != 0) return;
  }
}

// Carries out the marked actions in table order. New records are chained to their neighbours by
// record id, so the order of the table becomes the order in the database.
TAMR_ERROR Tags::Apply(TAMR_U16 sentence) {
  for (TAMR_U32 i = 0; i < count_; ++i) {
    Entry &t = table_[i];
    TAMR_ERROR e = 0;
    if (t.action == kDelete) {
      if (t.id != 0 && (e = ld_->LD_deleteRec(db_, t.id)) != 0) return e;
      continue;
    }
    if (t.action != kInsert) continue;
    // Deleted entries are passed over because their records are gone by now and cannot serve as an
    // anchor.
    TAMR_U32 before = i;
    while (before > 0 && table_[before - 1].action == kDelete) --before;
    TAMR_U16 id = 0;
    if (before > 0) {
      const Entry &p = table_[before - 1];
      // An insert earlier in the table has its id by this time. A zero here belongs to an entry
      // that came in without a record and without an insert mark.
      if (p.id == 0) {
        tts_kx_log_OutPublic(rsrc_->pLog, &tts_kx_modInfoStatpunc, KX_LANGTAGS_MSG_NO_CREATE_AFTER, nullptr);
        return KX_STATPUNC_ERR_FAILED;
      }
      e = ld_->LD_createNext(db_, p.id, &id);
    } else {
      // With nothing in use before it, the new record goes before the next one that stays and has
      // a record. If there is none, it becomes a child of the sentence.
      TAMR_U32 after = i + 1;
      while (after < count_ && (table_[after].action == kDelete || table_[after].id == 0)) ++after;
      e = after < count_ ? ld_->LD_createPrev(db_, table_[after].id, &id)
                         : ld_->LD_createChild(db_, LD_TOKEN_REC, sentence, &id);
    }
    if (e != 0) return e;
    // Stored at once, as the next insert may need this record as its anchor.
    t.id = id;
    const TAMR_U32 type = TOKEN_USER_TN;
    if ((e = Write(id, LD_T_TYPE, 1, &type)) != 0 || (e = Write(id, LD_T_FROMPOS, 1, &t.start)) != 0 ||
        (e = Write(id, LD_T_TOPOS, 1, &t.end)) != 0)
      return e;
    // Four bytes, with the closing zero. Fill looks only for the presence of this field, not for
    // its text.
    if (t.langFlag && (e = Write(id, LD_T_LANGMAP, 4, "lid")) != 0) return e;
    const unsigned char u = (unsigned char)t.cls;
    // A letter for which no user tag supplied a name falls back to "latin". After ApplyTable that
    // holds for every letter, since only Fill stores names.
    const char *lang = u < 128 && lang_[u] != nullptr ? lang_[u] : "latin";
    char tag[512];
    // The reverse of Fill. Class 'F' for "french" gives "french" in the default domain and
    // "nav_french" in the domain "nav"; class 'N' gives the domain name alone.
    if (t.domain == 0) {
      tts_kx_auxil_strlcpy(tag, t.cls == 'N' ? domains_[0] : lang, sizeof tag);
    } else {
      tts_kx_auxil_strlcpy(tag, domains_[t.domain], sizeof tag);
      if (t.cls != 'N') {
        tts_kx_auxil_strlcat(tag, "_", sizeof tag);
        tts_kx_auxil_strlcat(tag, lang, sizeof tag);
      }
    }
    if ((e = Write(id, LD_T_TNTAG, (TAMR_U16)(tts_kx_cstdlib_strlen(tag) + 1), tag)) != 0) return e;
  }
  return 0;
}

// Processes the first sentence of the database. Without a sentence, tokens or a language map it
// returns success and leaves the database unchanged.
TAMR_ERROR Tags::Run(const char *esc, const char *defaultDomain, const char *text) {
  TAMR_U16 sentence = 0, tok = 0;
  TAMR_ERROR e = ld_->LD_findDirect(db_, LD_SENTENCE_REC, 0, &sentence);
  if (e != 0 || sentence == 0) return e;
  if ((e = ld_->LD_enquireChild(db_, LD_TOKEN_REC, sentence, &tok)) != 0) return e;
  if (tok == 0) {
    if (tts_kx_log_GetLogLevel(rsrc_->pLog) > 4) Trace("no tokens to process for langmaps");
    return 0;
  }
  TAMR_U32 tokens = 0;
  bool any = false;
  // A first pass counts the tokens for the table and looks for a language map, so the buffers are
  // made only when there is work.
  for (TAMR_U16 r = tok; r != 0 && e == 0;) {
    ++tokens;
    TAMR_U32 type = 0;
    TAMR_U16 n = 0, set = 0;
    if ((e = ld_->LD_readField(db_, r, LD_T_TYPE, 1, &type, &n)) != 0) return e;
    if (type == TOKEN_INT_TN && (e = ld_->LD_enquireField(db_, r, LD_T_LANGMAP, &set)) == 0 && set) any = true;
    if (e == 0) e = ld_->LD_nextInSent(db_, r, &r);
  }
  if (e != 0) return e;
  if (!any) {
    Trace("No LangMaps to process");
    return 0;
  }
  DumpDb("lingdb at start of langmap expansion");
  const char *t = text;
  TAMR_U16 set = 0;
  if (t != nullptr) {
    while (t[len_] != 0) ++len_;
  } else if ((e = ld_->LD_enquireField(db_, sentence, LD_SE_TEXT, &set)) != 0) {
    return e;
  }
  // Stays 0 when the caller passed a text, so the database text is read only in its absence.
  if (set) {
    void *data = nullptr;
    TAMR_U16 count = 0;
    if ((e = ld_->LD_readDirectField(db_, sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
    t = static_cast<const char *>(data);
    while (len_ < count && t[len_] != 0) ++len_;
  }
  KxHeap *h = rsrc_->pHeap;
  text_ = Dup(t != nullptr ? t : "", len_);
  // Zeroed memory matters: class 0 marks bytes that no token covers. The extra element is the
  // spare one at index len_.
  cls_ = static_cast<char *>(tts_kx_heap_Calloc(h, len_ + 1, 1));
  dom_ = static_cast<TAMR_U16 *>(tts_kx_heap_Calloc(h, len_ + 1, sizeof(TAMR_U16)));
  flag_ = static_cast<TAMR_U32 *>(tts_kx_heap_Calloc(h, len_ + 1, sizeof(TAMR_U32)));
  // One entry more than there are tokens, which covers the first insertion in Split.
  room_ = tokens + 1;
  table_ = static_cast<Entry *>(tts_kx_heap_Calloc(h, room_, sizeof(Entry)));
  if (text_ == nullptr || cls_ == nullptr || dom_ == nullptr || flag_ == nullptr || table_ == nullptr)
    return NoMemory();
  // Has to come before Fill, which takes domains_[0] as the name for tokens without a domain.
  if ((e = DefaultDomain(defaultDomain)) != 0) return e;

  for (TAMR_U16 r = tok; r != 0 && e == 0;) {
    Entry &x = table_[count_++];
    x = Entry{r, 0, 0, 0, kNone, 0, ' ', false, false, false};
    TAMR_U16 c = 0, has = 0;
    if ((e = ld_->LD_readField(db_, r, LD_T_FROMPOS, 1, &x.start, &c)) != 0 ||
        (e = ld_->LD_readField(db_, r, LD_T_TOPOS, 1, &x.end, &c)) != 0 ||
        (e = ld_->LD_readField(db_, r, LD_T_TYPE, 1, &x.type, &c)) != 0)
      return e;
    // Only internal tokens are asked for a map; the flag stays false for the others, and Realign
    // and InsertLangMaps pass them over.
    if (x.type == TOKEN_INT_TN && (e = ld_->LD_enquireField(db_, r, LD_T_LANGMAP, &has)) == 0) x.hasLangMap = has != 0;
    if (e == 0) e = ld_->LD_nextInSent(db_, r, &r);
  }
  if (e == 0) e = Fill(esc);
  if (e != 0) return e;
  DumpState("DUMP before processing", true, false);
  // Comes before InsertLangMaps so that the padded maps are read, and after Fill, which paints the
  // user regions the maps are laid over.
  if ((e = Realign()) != 0) return e;
  DumpState("DUMP after langmap realign", true, true);
  InsertLangMaps();
  DumpState("DUMP after inserting langMaps", false, true);
  // The end and start checks need the finished painting, as they copy the class of a token's first
  // byte to the bytes they take in.
  EndCheck();
  StartCheck();
  DumpState("After Adjusting End Check", false, true);
  // Comes last before Split, so that blanks between two regions do not become tokens of their own.
  RegionCheck();
  DumpState("After Region Check", false, true);
  if ((e = Split()) != 0) return e;
  DumpState("DUMP before update lingdb", true, true);
  if ((e = Apply(sentence)) != 0) return e;
  DumpDb("lingdb at end of langmap expansion");
  if (Verbose()) {
    TraceText("Map =%s", cls_);
    TraceText("Sent=%s", text_);
  }
  return 0;
}

// Runs only the final step on a table made elsewhere. No text is loaded, and Apply needs none.
TAMR_ERROR Tags::ApplyTable(const Entry *table, TAMR_U32 count, const char *defaultDomain) {
  TAMR_U16 sentence = 0;
  TAMR_ERROR e = ld_->LD_findDirect(db_, LD_SENTENCE_REC, 0, &sentence);
  if (e != 0 || sentence == 0) return e;
  if ((e = DefaultDomain(defaultDomain)) != 0) return e;
  // Only the default domain is known here, so an entry with any index but 0 is refused before the
  // database is changed.
  for (TAMR_U32 i = 0; i < count; ++i)
    if (table[i].domain >= domainCount_) return KX_STATPUNC_ERR_FAILED;
  // The extra entry keeps the request above zero bytes for an empty table.
  table_ = static_cast<Entry *>(tts_kx_heap_Calloc(rsrc_->pHeap, count + 1, sizeof(Entry)));
  if (table_ == nullptr) return NoMemory();
  // Apply stores new record ids in the table, so it works on a copy and the caller's table stays
  // as it is.
  if (count > 0) tts_kx_cstdlib_memcpy(table_, table, (size_t)count * sizeof(Entry));
  room_ = count + 1;
  count_ = count;
  return Apply(sentence);
}

}  // namespace

TAMR_ERROR tts_kx_langtags_loc_ApplyTable(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb,
                                          const LangTagsEntry *table, TAMR_U32 count,
                                          const char *defaultDomain) {
  // A null table is accepted only together with a count of 0.
  if (rsrc == nullptr || ld == nullptr || (table == nullptr && count > 0)) return KX_STATPUNC_ERR_FAILED;
  Tags tags(rsrc, ld, hDb);
  return tags.ApplyTable(table, count, defaultDomain);
}

TAMR_ERROR tts_kx_updateTokenDomainLanguageTags(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb,
                                                const char *escDomains, const char *defaultDomain,
                                                const char *text) {
  if (rsrc == nullptr || ld == nullptr) return KX_STATPUNC_ERR_FAILED;
  // Held on the stack so that its buffers are freed on every return, errors included.
  Tags tags(rsrc, ld, hDb);
  return tags.Run(escDomains, defaultDomain, text);
}
