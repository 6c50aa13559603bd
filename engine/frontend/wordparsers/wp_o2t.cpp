// The Thai orthography-to-phone converter: syllable candidates from the
// spelling rules, their pruning, the reading of the chosen path with its
// tones, and the joins with the neighbouring dictionary words.
#include "frontend/wordparsers/wp_thai.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Text is handled as Windows-874 bytes, one per character. These vowels are written before the
// consonant they are read after, so code looking for an onset must step over them first.
constexpr uint8_t kE = 0xE0;  // เ
constexpr uint8_t kAe = 0xE1;  // แ
constexpr uint8_t kO = 0xE2;   // โ
constexpr uint8_t kKaran = 0xEC;  // ์
constexpr uint8_t kToneEk = 0xE8, kToneTho = 0xE9, kToneTri = 0xEA, kToneChattawa = 0xEB;

// The range also spans ฤ and ฦ, since U+0E01 to U+0E2E map to 0xA1 to 0xCE without a gap.
bool hlp_IsCons(uint8_t b) { return b >= 0xA1 && b <= 0xCE; }
bool hlp_IsTone(uint8_t b) { return b >= kToneEk && b <= kToneChattawa; }
// A consonant whose entry in the final table is the empty string cannot close a syllable.
bool hlp_HasFinal(uint8_t b) { return hlp_IsCons(b) && tts_kx_thai_Final(b)[0] != 0; }

// Windows-874 byte of a Thai code point.
constexpr uint8_t T(TAMR_U32 cp) { return (uint8_t)(cp - 0x0D60); }

// The subtraction in T is fixed because Thai sits in one run: U+0E01 less 0x0D60 gives 0xA1.
bool hlp_In(uint8_t b, const uint8_t *set, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (set[i] == b) return true;
  return false;
}
template <size_t N>
bool hlp_In(uint8_t b, const uint8_t (&set)[N]) {
  return hlp_In(b, set, N);
}

// Each set holds the consonants accepted by the pattern letter that ends its name. The letters are
// bound to their sets in hlp_ConsElement, so a set and its case there must change together.
const uint8_t kSetC[] = {T(0xE01), T(0xE02), T(0xE04), T(0xE15), T(0xE17), T(0xE0B),
                         T(0xE1B), T(0xE1C), T(0xE1E), T(0xE28), T(0xE2A)};
const uint8_t kSetD[] = {T(0xE15), T(0xE17), T(0xE04), T(0xE0A)};
const uint8_t kSetF[] = {T(0xE04), T(0xE13), T(0xE15), T(0xE16)};
const uint8_t kSetG[] = {T(0xE0A), T(0xE19), T(0xE20), T(0xE28), T(0xE2A), T(0xE17), T(0xE25), T(0xE2D)};
const uint8_t kSetK[] = {T(0xE04), T(0xE21), T(0xE2A)};
const uint8_t kSetL[] = {T(0xE25), T(0xE23)};
const uint8_t kSetM[] = {T(0xE01), T(0xE0B), T(0xE0D), T(0xE13), T(0xE19), T(0xE20), T(0xE22), T(0xE23), T(0xE2B)};
const uint8_t kSetN[] = {T(0xE02), T(0xE04), T(0xE08), T(0xE09), T(0xE0A), T(0xE11), T(0xE12), T(0xE13),
                         T(0xE14), T(0xE15), T(0xE17), T(0xE18), T(0xE29), T(0xE2A), T(0xE25), T(0xE27)};
const uint8_t kSetP[] = {T(0xE18), T(0xE23), T(0xE25), T(0xE2A), T(0xE2B)};
const uint8_t kSetQ[] = {T(0xE06), T(0xE0A), T(0xE0D)};
const uint8_t kSetR[] = {T(0xE23), T(0xE27), T(0xE25)};
const uint8_t kSetS[] = {T(0xE0E), T(0xE0F), T(0xE29)};
// The vowel signs of the pattern letters a .. j.
const uint8_t kVowelElem[] = {0xD1, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xD3, 0xE7, 0xEC};
const uint8_t kRo = T(0xE23), kWo = T(0xE27), kLo = T(0xE25), kYo = T(0xE22), kOo = T(0xE2D), kHo = T(0xE2B);

// Whether a consonant element matches `b`.
bool hlp_ConsElement(char e, uint8_t b) {
  // The range test comes first because several letters below are defined by exclusion; without it
  // 'A' would accept a tone mark, which is also "not ร".
  if (!hlp_IsCons(b)) return false;
  switch (e) {
    case 'X': return true;
    case 'A': return b != kRo;
    case 'B': return b != kWo;
    case 'C': return hlp_In(b, kSetC);
    case 'D': return hlp_In(b, kSetD);
    case 'E': return b != kOo;
    case 'F': return hlp_In(b, kSetF);
    case 'G': return hlp_In(b, kSetG);
    case 'H': return b != kHo;
    case 'J': return b != kWo && b != kOo;
    case 'K': return hlp_In(b, kSetK);
    case 'L': return hlp_In(b, kSetL);
    case 'M': return hlp_In(b, kSetM);
    case 'N': return hlp_In(b, kSetN);
    case 'O': return b != kYo && b != kRo && b != kWo;
    case 'P': return hlp_In(b, kSetP);
    case 'Q': return hlp_In(b, kSetQ);
    case 'R': return hlp_In(b, kSetR);
    case 'S': return hlp_In(b, kSetS);
    case 'U': return b != kRo && b != kWo;
    case 'W': return b != kYo;
    case 'Y': return true;
    case 'Z': return b != kWo;
    default: return false;
  }
}
// Letters listed here take their sound from the final table, and those in hlp_IsInitialElement
// from the initial table. M, N and P are in neither list: they constrain the spelling but are not
// captured, so a template cannot use them.
bool hlp_IsFinalElement(char e) {
  return e == 'D' || e == 'F' || e == 'O' || e == 'S' || e == 'U' || e == 'W' || e == 'Y' || e == 'Z';
}
bool hlp_IsInitialElement(char e) {
  return e == 'X' || e == 'A' || e == 'B' || e == 'C' || e == 'E' || e == 'G' || e == 'H' || e == 'J' || e == 'K' ||
         e == 'L' || e == 'Q' || e == 'R';
}

// One consonant matched by a pattern letter.
struct Capture {
  // The template letter this consonant replaces when the reading is built.
  char letter;
  uint8_t byte;
};

// Matches rule `r` at `p`: the end of the match, or -1. Captures the
// consonants of the letters the template uses.
TAMR_S32 hlp_MatchRule(const ThaiSpellRule &r, const uint8_t *t, TAMR_U32 len, TAMR_U32 p, Capture *caps,
                       TAMR_U32 *capCount) {
  TAMR_U32 n = 0;
  for (const char *e = r.pattern; *e != 0; ++e) {
    const char c = *e;
    // Past the end `b` is 0, but the length is still tested separately, because a trailing
    // optional 'T' may succeed there while other elements must fail.
    const uint8_t b = p < len ? t[p] : 0;
    if (c == 'T') {
      // The tone is optional unless the rule's flag is 'Y'. With the flag set, a missing tone
      // rejects the rule, so marked and unmarked spellings can have separate rules.
      if (p < len && hlp_IsTone(b)) {
        ++p;
      } else if (r.toneFlag == 'Y') {
        return -1;
      }
      continue;
    }
    if (p >= len) return -1;
    if (c >= 'A' && c <= 'Z') {
      if (!hlp_ConsElement(c, b)) return -1;
      // Matching the element is not enough for a final position: the consonant must also have a
      // sound there.
      if (hlp_IsFinalElement(c) && !hlp_HasFinal(b)) return -1;
      if (caps != nullptr && (hlp_IsInitialElement(c) || hlp_IsFinalElement(c))) caps[n++] = Capture{c, b};
    } else if (c >= 'a' && c <= 'j') {
      // The letter is an index into kVowelElem, so 'a' stands for 0xD1 and 'j' for 0xEC;
      // reordering that table would change the meaning of the patterns.
      if (b != kVowelElem[c - 'a']) return -1;
    } else if ((uint8_t)c != b) {
      return -1;
    }
    ++p;
  }
  if (capCount != nullptr) *capCount = n;
  return (TAMR_S32)p;
}

// A quote in a template separates a presyllable from the main syllable, so its presence means two
// syllables.
bool hlp_HasQuote(const char *s) { return tts_kx_cstdlib_strchr(s, '\'') != nullptr; }

// The first consonant of the match begins a true cluster.
bool hlp_TrueCluster(const uint8_t *t, TAMR_U32 start, TAMR_U32 end) {
  TAMR_U32 i = start;
  while (i < end && !hlp_IsCons(t[i])) ++i;
  if (i + 1 >= end) return false;
  const uint8_t c = t[i], n = t[i + 1];
  static const uint8_t withRo[] = {T(0xE01), T(0xE02), T(0xE1B), T(0xE1C), T(0xE1E),
                                   T(0xE15), T(0xE17), T(0xE28), T(0xE2A), T(0xE0B)};
  static const uint8_t withLo[] = {T(0xE01), T(0xE1B), T(0xE1C), T(0xE1E)};
  if (n == kRo && hlp_In(c, withRo)) return true;
  if (n == kLo && hlp_In(c, withLo)) return true;
  return c == T(0xE04) && n == kWo;
}

// These vowel signs, tones and the ์ hang on the letter before them, so no syllable can start with
// one. A match that ends just before such a byte has cut a syllable apart.
bool hlp_RefusedAfter(uint8_t b) {
  return (b >= 0xD0 && b <= 0xD2) || (b >= 0xD4 && b <= 0xD9) || (b >= 0xE8 && b <= 0xEC);
}

// Working state of one parse. `t` points into the object's own text, and groupAt has a slot for
// each position from 0 to len, the end included, so a candidate's end can index it directly.
struct Parse {
  O2tObject *o;
  const uint8_t *t;
  TAMR_U32 len;
  TAMR_S32 groupAt[KX_O2T_MAX_TEXT + 1];  // group of a position, -1 none
};

// A group collects the candidates that start at one position. The caller must have seen that the
// position has no group yet. The first-candidate index stored here is provisional, as hlp_Sort
// moves the candidates and sets it again.
TAMR_ERROR hlp_NewGroup(Parse &P, TAMR_U32 pos) {
  O2tObject *o = P.o;
  if (o->groupCount >= KX_O2T_MAX_GROUPS) return KX_THAI_ERR_INVALID_ARG;
  O2tGroup &g = o->groups[o->groupCount];
  g = O2tGroup{(uint8_t)pos, 0, 0, o->candCount};
  P.groupAt[pos] = o->groupCount++;
  return 0;
}

TAMR_ERROR hlp_NewCand(Parse &P, TAMR_U32 start, TAMR_U32 end, O2tCandidate **out) {
  O2tObject *o = P.o;
  if (o->candCount >= KX_O2T_MAX_CANDIDATES) return KX_THAI_ERR_INVALID_ARG;
  if (P.groupAt[start] < 0) {
    TAMR_ERROR e = hlp_NewGroup(P, start);
    if (e != 0) return e;
  }
  O2tCandidate &c = o->cands[o->candCount++];
  // The clearing also supplies the terminator for `text` and leaves `phone` empty, so the copy
  // below needs to move only the letters.
  tts_kx_cstdlib_memset(&c, 0, sizeof c);
  c.start = (uint8_t)start;
  c.end = (uint8_t)end;
  c.dropped = ' ';
  // A stretch too long for `text` is cut to leave room for the terminator; `end` still holds the
  // true end in the input.
  const TAMR_U32 n = end - start < sizeof c.text ? end - start : sizeof c.text - 1;
  tts_kx_cstdlib_memcpy(c.text, P.t + start, n);
  O2tGroup &g = o->groups[P.groupAt[start]];
  // `pick` counts the candidates of the group and `live` those not dropped. Dropping lowers only
  // `live`, since `pick` also gives the size of the group's range after sorting.
  ++g.pick;
  ++g.live;
  *out = &c;
  return 0;
}

// Creates the candidates that start at `pos`. A position that already has a group is left alone,
// so paths that meet at one position share its candidates and the search ends.
TAMR_ERROR hlp_Explore(Parse &P, TAMR_U32 pos) {
  O2tObject *o = P.o;
  if (pos >= P.len || P.groupAt[pos] >= 0) return 0;
  // The last rule of the consonant range (ไหXT) begins with a leading vowel
  // and is tried with the others that do.
  const bool cons = hlp_IsCons(P.t[pos]);
  // A consonant tries rules 0 to KX_THAI_CONSONANT_RULES - 2; any other letter starts at the one
  // left out, KX_THAI_CONSONANT_RULES - 1, and runs to the end of the table.
  const TAMR_U32 first = cons ? 0 : KX_THAI_CONSONANT_RULES - 1;
  const TAMR_U32 last = cons ? KX_THAI_CONSONANT_RULES - 1 : KX_THAI_RULES;
  bool any = false;
  for (TAMR_U32 r = first; r < last; ++r) {
    const ThaiSpellRule &rule = tts_kx_psrules[r];
    const TAMR_S32 end = hlp_MatchRule(rule, P.t, P.len, pos, nullptr, nullptr);
    // An empty match is refused because a candidate that ends where it starts would never move the
    // path forward.
    if (end < 0 || (TAMR_U32)end == pos) continue;
    if ((TAMR_U32)end < P.len && hlp_RefusedAfter(P.t[end])) continue;
    // A two-syllable reading splits the first two consonants with a short vowel. That is wrong for
    // a true cluster such as กร, and also after เ, แ or โ when the second consonant is ร, ว or ล,
    // so the rule is skipped in both cases.
    if (hlp_HasQuote(rule.templ)) {
      if (hlp_TrueCluster(P.t, pos, (TAMR_U32)end)) continue;
      const uint8_t b0 = P.t[pos];
      if ((b0 == kE || b0 == kAe || b0 == kO) && (TAMR_U32)end >= pos + 3 && hlp_IsCons(P.t[pos + 1]) &&
          (P.t[pos + 2] == kRo || P.t[pos + 2] == kWo || P.t[pos + 2] == kLo))
        continue;
    }
    O2tCandidate *c = nullptr;
    TAMR_ERROR e = hlp_NewCand(P, pos, (TAMR_U32)end, &c);
    if (e != 0) return e;
    any = true;
    c->rule = (uint8_t)r;
    c->cls = tts_kx_mDictFind(o, c->text);
    // 'L' reaches the end of the text and 'F' leads on to another position. Later steps may turn
    // these into 'N', leading only to a letter-by-letter reading, or 'E', such a reading itself.
    c->kind = (TAMR_U32)end == P.len ? 'L' : 'F';
    // An unknown text whose template has '!' is a silent piece. Class 'V' marks it for
    // hlp_JoinSilent, which tries to attach it to the syllable before it.
    if (c->cls == 'R' && tts_kx_cstdlib_strchr(rule.templ, '!') != nullptr) {
      c->cls = 'V';
      c->syllables = 0;
    } else {
      c->syllables = hlp_HasQuote(rule.templ) ? 2 : 1;
    }
  }
  // The fallback is made only when nothing matched, so it never competes with a rule at the same
  // position at this stage.
  if (any) return 0;
  // No rule: one letter on its own, and what ends here leads nowhere.
  O2tCandidate *c = nullptr;
  TAMR_ERROR e = hlp_NewCand(P, pos, pos + 1, &c);
  if (e != 0) return e;
  c->kind = 'E';
  c->cls = 'T';
  c->syllables = 1;
  // The new candidate is the last one and is left out of the loop. Candidates added later can end
  // here too; hlp_SyllableParse marks those after the search.
  for (TAMR_U32 i = 0; i + 1 < o->candCount; ++i)
    if (o->cands[i].kind != 'E' && o->cands[i].end == pos) o->cands[i].kind = 'N';
  return 0;
}

// False also when no candidate starts at `pos`, so an empty position does not count as a dead end.
bool hlp_OnlyFallbackAt(const Parse &P, TAMR_U32 pos) {
  const O2tObject *o = P.o;
  bool any = false;
  for (TAMR_U32 i = 0; i < o->candCount; ++i) {
    if (o->cands[i].start != pos) continue;
    if (o->cands[i].kind != 'E' || o->cands[i].cls != 'T') return false;
    any = true;
  }
  return any;
}

// Attaches silent pieces to a candidate that ends where they start, but only when the joined text
// is a known morpheme. Otherwise the piece becomes a fallback of its own. It changes ends and must
// therefore run before hlp_Sort, which orders by them.
void hlp_JoinSilent(Parse &P) {
  O2tObject *o = P.o;
  for (TAMR_U32 v = 0; v < o->candCount; ++v) {
    O2tCandidate &V = o->cands[v];
    if (V.cls != 'V') continue;
    bool joined = false;
    for (TAMR_U32 i = v + 1; i < o->candCount; ++i) {
      O2tCandidate &c = o->cands[i];
      if (c.end != V.start) continue;
      const size_t a = tts_kx_cstdlib_strlen(c.text), b = tts_kx_cstdlib_strlen(V.text);
      // The sum must stay below the buffer size because the copy with b + 1 bytes also carries the
      // terminator.
      if (a + b >= sizeof c.text) continue;
      char joinedText[sizeof c.text];
      tts_kx_cstdlib_memcpy(joinedText, c.text, a);
      tts_kx_cstdlib_memcpy(joinedText + a, V.text, b + 1);
      const uint8_t cls = tts_kx_mDictFind(o, joinedText);
      if (cls == 'R') continue;
      tts_kx_cstdlib_memcpy(c.text, joinedText, a + b + 1);
      // The candidate now covers both pieces and inherits whether the path goes on. Its rule and
      // syllable count stay as they were: the rule still matches the front of the joined text, so
      // the silent tail adds no sound.
      c.end = V.end;
      c.kind = V.kind;
      c.cls = cls;
      joined = true;
    }
    if (joined) continue;
    V.kind = 'E';
    V.cls = 'T';
    // A lone consonant with ์ has no sound. The "!" in `phone` makes hlp_Rule2Phone return an
    // empty reading, where class 'T' alone would have spelled the letters out.
    if (tts_kx_cstdlib_strlen(V.text) == 2 && hlp_IsCons((uint8_t)V.text[0]) && (uint8_t)V.text[1] == kKaran)
      tts_kx_cstdlib_strcpy(V.phone, "!");
    for (TAMR_U32 i = 0; i < o->candCount; ++i)
      if (i != v && o->cands[i].kind != 'E' && o->cands[i].end == V.start) o->cands[i].kind = 'N';
  }
}

// Puts the candidates of a group next to each other and then rebuilds the group data. hlp_Range
// relies on this, and so does the final walk, which takes the first live candidate and so gets the
// longest.
void hlp_Sort(Parse &P) {
  O2tObject *o = P.o;
  // Stable: by start, longer first.
  for (TAMR_U32 i = 1; i < o->candCount; ++i) {
    O2tCandidate c = o->cands[i];
    TAMR_U32 j = i;
    while (j > 0 && (o->cands[j - 1].start > c.start ||
                     (o->cands[j - 1].start == c.start && o->cands[j - 1].end < c.end))) {
      o->cands[j] = o->cands[j - 1];
      --j;
    }
    o->cands[j] = c;
  }
  for (TAMR_U32 i = 1; i < o->groupCount; ++i) {
    O2tGroup g = o->groups[i];
    TAMR_U32 j = i;
    while (j > 0 && o->groups[j - 1].pos > g.pos) {
      o->groups[j] = o->groups[j - 1];
      --j;
    }
    o->groups[j] = g;
  }
  // Sorting the groups changed their indices, so the position map is cleared and filled again.
  for (TAMR_U32 k = 0; k <= P.len; ++k) P.groupAt[k] = -1;
  for (TAMR_U32 gi = 0; gi < o->groupCount; ++gi) {
    O2tGroup &g = o->groups[gi];
    P.groupAt[g.pos] = (TAMR_S32)gi;
    // The counts and the first index date from before the sort; they are taken afresh from the new
    // order.
    g.pick = g.live = 0;
    g.first = 0;
    bool seen = false;
    for (TAMR_U32 i = 0; i < o->candCount; ++i) {
      if (o->cands[i].start != g.pos) continue;
      if (!seen) g.first = (uint8_t)i;
      seen = true;
      ++g.pick;
      ++g.live;
    }
  }
}

struct GroupRange {
  TAMR_U32 from, to;
};
// Half-open index range of the group's candidates, dropped ones included. Valid only after
// hlp_Sort.
GroupRange hlp_Range(const O2tObject *o, TAMR_U32 gi) {
  const O2tGroup &g = o->groups[gi];
  return {g.first, (TAMR_U32)g.first + g.pick};
}

void hlp_Drop(O2tObject *o, TAMR_U32 gi, O2tCandidate &c) {
  // A candidate may be dropped by several pruning steps; the early return keeps `live` from being
  // lowered twice.
  if (c.dropped == 'Y') return;
  c.dropped = 'Y';
  --o->groups[gi].live;
}

bool hlp_Live(const O2tCandidate &c) { return c.dropped != 'Y'; }

// Leaves one live candidate: the one that ends furthest, on a tie the one with fewer syllables,
// and on a further tie the first in order.
void hlp_KeepLongest(O2tObject *o, TAMR_U32 gi) {
  const GroupRange r = hlp_Range(o, gi);
  TAMR_S32 best = -1;
  for (TAMR_U32 i = r.from; i < r.to; ++i) {
    const O2tCandidate &c = o->cands[i];
    if (!hlp_Live(c)) continue;
    if (best < 0) {
      best = (TAMR_S32)i;
      continue;
    }
    const O2tCandidate &b = o->cands[best];
    if (c.end > b.end || (c.end == b.end && c.syllables < b.syllables)) best = (TAMR_S32)i;
  }
  for (TAMR_U32 i = r.from; i < r.to; ++i)
    if ((TAMR_S32)i != best) hlp_Drop(o, gi, o->cands[i]);
}

// `c` has a live follower of class `cls` (kind other than 'N') at its end.
bool hlp_HasFollower(const Parse &P, const O2tCandidate &c, uint8_t cls) {
  const O2tObject *o = P.o;
  // No group is ever made at the end of the text, so a candidate that reaches it has no follower.
  if (c.end > P.len || P.groupAt[c.end] < 0) return false;
  const GroupRange r = hlp_Range(o, (TAMR_U32)P.groupAt[c.end]);
  for (TAMR_U32 i = r.from; i < r.to; ++i) {
    const O2tCandidate &f = o->cands[i];
    if (hlp_Live(f) && f.cls == cls && f.kind != 'N') return true;
  }
  return false;
}

// Cuts each group down by the numbered steps, each run only while more than one candidate is live.
// The candidates must be sorted and grouped.
void hlp_Prune(Parse &P) {
  O2tObject *o = P.o;
  // Goes from the last group to the first, so that when a candidate looks at its followers in step
  // 3, their group has already been pruned. The decrement inside the test lets the unsigned index
  // stop after 0.
  for (TAMR_U32 gi = o->groupCount; gi-- > 0;) {
    if (o->groups[gi].live <= 1) continue;
    const GroupRange r = hlp_Range(o, gi);
    auto anyLive = [&](auto pred) {
      for (TAMR_U32 i = r.from; i < r.to; ++i)
        if (hlp_Live(o->cands[i]) && pred(o->cands[i])) return true;
      return false;
    };
    // 1. Candidates that lead nowhere give way to those that do.
    if (anyLive([](const O2tCandidate &c) { return c.kind == 'F' || c.kind == 'L'; })) {
      for (TAMR_U32 i = r.from; i < r.to; ++i)
        if (o->cands[i].kind == 'N') hlp_Drop(o, gi, o->cands[i]);
    } else {
      hlp_KeepLongest(o, gi);
    }
    // 2. One that reaches the end wins.
    if (o->groups[gi].live > 1 && anyLive([](const O2tCandidate &c) { return c.kind == 'L'; })) {
      for (TAMR_U32 i = r.from; i < r.to; ++i)
        if (o->cands[i].kind != 'L') hlp_Drop(o, gi, o->cands[i]);
    }
    // 3. Morphemes followed by morphemes of the preferred classes.
    if (o->groups[gi].live > 1) {
      bool found = false;
      static const uint8_t kPreferred[] = {'P', 'Q', 'S'};
      // The classes are tried in this order and the first one that some known morpheme is followed
      // by decides; the other candidates go. Candidates that all reach the end have no followers,
      // so they fall to hlp_KeepLongest, where equal ends leave the fewest syllables to decide.
      for (uint8_t cls : kPreferred) {
        bool has = false;
        for (TAMR_U32 i = r.from; i < r.to && !has; ++i) {
          const O2tCandidate &c = o->cands[i];
          has = hlp_Live(c) && c.cls != 'R' && hlp_HasFollower(P, c, cls);
        }
        if (!has) continue;
        for (TAMR_U32 i = r.from; i < r.to; ++i) {
          O2tCandidate &c = o->cands[i];
          if (c.cls == 'R' || !hlp_HasFollower(P, c, cls)) hlp_Drop(o, gi, c);
        }
        found = true;
        break;
      }
      if (!found) hlp_KeepLongest(o, gi);
    }
    // 4. Letter-by-letter readings.
    if (o->groups[gi].live > 1 && anyLive([](const O2tCandidate &c) { return c.cls == 'T'; })) {
      if (!anyLive([](const O2tCandidate &c) { return c.cls == 'P' || c.cls == 'Q' || c.cls == 'R' || c.cls == 'S'; })) {
        hlp_KeepLongest(o, gi);
      } else {
        for (TAMR_U32 i = r.from; i < r.to; ++i)
          if (o->cands[i].cls == 'T') hlp_Drop(o, gi, o->cands[i]);
      }
    }
  }
  // Two candidates to the same end: the one with fewer syllables.
  for (TAMR_U32 gi = 0; gi < o->groupCount; ++gi) {
    // Step 3 can leave several candidates with the right follower. This settles the case of
    // exactly two; equal syllable counts leave both, and the walk then takes the first.
    if (o->groups[gi].live != 2) continue;
    const GroupRange r = hlp_Range(o, gi);
    O2tCandidate *two[2] = {nullptr, nullptr};
    TAMR_U32 n = 0;
    for (TAMR_U32 i = r.from; i < r.to; ++i)
      if (hlp_Live(o->cands[i]) && n < 2) two[n++] = &o->cands[i];
    if (n == 2 && two[0]->end == two[1]->end && two[0]->syllables != two[1]->syllables)
      hlp_Drop(o, gi, two[0]->syllables > two[1]->syllables ? *two[0] : *two[1]);
  }
}

// Runs the stages in their required order: search, dead ends, silent joins, sorting, pruning. A
// full candidate or group array stops the search with an error.
TAMR_ERROR hlp_SyllableParse(Parse &P) {
  O2tObject *o = P.o;
  o->groupCount = 0;
  o->candCount = 0;
  o->start = 0;
  for (TAMR_U32 k = 0; k <= P.len; ++k) P.groupAt[k] = -1;
  TAMR_ERROR e = hlp_Explore(P, 0);
  // The list serves as its own queue: hlp_Explore appends while the loop runs, and the loop ends
  // once no reachable position is left unexplored.
  for (TAMR_U32 c = 0; e == 0 && c < o->candCount; ++c) e = hlp_Explore(P, o->cands[c].end);
  if (e != 0) return e;
  for (TAMR_U32 i = 0; i < o->candCount; ++i) {
    O2tCandidate &c = o->cands[i];
    // Catches candidates made after the fallback at their end position already existed.
    if (c.kind != 'E' && c.end < P.len && hlp_OnlyFallbackAt(P, c.end)) c.kind = 'N';
  }
  hlp_JoinSilent(P);
  hlp_Sort(P);
  hlp_Prune(P);
  return 0;
}

// ---- Reading of one candidate ----

enum ConsClass { kMid, kHigh, kLow };

// Class of a consonant for the tone rules. Whatever is in neither list counts as low.
ConsClass hlp_Class(uint8_t b) {
  static const uint8_t mid[] = {T(0xE01), T(0xE08), T(0xE0E), T(0xE0F), T(0xE14),
                                T(0xE15), T(0xE1A), T(0xE1B), T(0xE2D)};
  static const uint8_t high[] = {T(0xE02), T(0xE09), T(0xE10), T(0xE16), T(0xE1C),
                                 T(0xE1D), T(0xE28), T(0xE29), T(0xE2A), T(0xE2B)};
  if (hlp_In(b, mid)) return kMid;
  if (hlp_In(b, high)) return kHigh;
  return kLow;
}

bool hlp_IsVowelLetter(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'q' || c == 'u' || c == 'v' || c == 'x' || c == '@';
}

// A small fixed string.
struct Str {
  // `s` stays terminated and `n` excludes the terminator. Appending is all or nothing: text that
  // does not fit returns false and leaves the string as it was.
  char s[KX_O2T_MAX_READING + 1] = {0};
  size_t n = 0;
  bool Append(const char *p, size_t k) {
    if (n + k > KX_O2T_MAX_READING) return false;
    tts_kx_cstdlib_memcpy(s + n, p, k);
    n += k;
    s[n] = 0;
    return true;
  }
  bool Append(const char *p) { return Append(p, tts_kx_cstdlib_strlen(p)); }
  // Needs at + k <= n. The extra byte in the move is the terminator.
  void Erase(size_t at, size_t k) {
    tts_kx_cstdlib_memmove(s + at, s + at + k, n - at - k + 1);
    n -= k;
  }
  TAMR_S32 Find(char c, size_t from = 0) const {
    for (size_t i = from; i < n; ++i)
      if (s[i] == c) return (TAMR_S32)i;
    return -1;
  }
};

// `text` matches `shape` exactly: 'X' any consonant, '1' ่ or ้, other
// bytes themselves.
bool hlp_Shape(const uint8_t *t, size_t n, const uint8_t *shape, size_t k) {
  if (n != k) return false;
  for (size_t i = 0; i < n; ++i) {
    if (shape[i] == 'X') {
      if (!hlp_IsCons(t[i])) return false;
    } else if (shape[i] == '1') {
      if (t[i] != kToneEk && t[i] != kToneTho) return false;
    } else if (shape[i] != t[i]) {
      return false;
    }
  }
  return true;
}

// Shortens the vowel of a live syllable in the four spellings that write a
// short vowel with a long sign.
void hlp_Shorten(Str &syl, size_t vowelAt, size_t vowelLen, const uint8_t *t, size_t n) {
  const uint8_t sara_i = 0xD4;
  const uint8_t e1[] = {kE, 'X', '1', 'X'}, e2[] = {kE, 'X', 'X', '1', 'X'};
  const uint8_t q1[] = {kE, 'X', sara_i, kToneEk, 'X'}, q2[] = {kE, 'X', 'X', sara_i, kToneEk, 'X'};
  const uint8_t x1[] = {kAe, 'X', kToneEk, 'X'}, x2[] = {kAe, 'X', 'X', kToneEk, 'X'};
  const uint8_t o1[] = {'X', kToneEk, kOo, 'X'}, o2[] = {'X', 'X', kToneEk, kOo, 'X'};
  char drop = 0;
  if (hlp_Shape(t, n, e1, sizeof e1) || hlp_Shape(t, n, e2, sizeof e2)) drop = 'e';
  else if (hlp_Shape(t, n, q1, sizeof q1) || hlp_Shape(t, n, q2, sizeof q2)) drop = 'q';
  else if (hlp_Shape(t, n, x1, sizeof x1) || hlp_Shape(t, n, x2, sizeof x2)) drop = 'x';
  else if (hlp_Shape(t, n, o1, sizeof o1) || hlp_Shape(t, n, o2, sizeof o2)) drop = '@';
  if (drop == 0) return;
  for (size_t i = vowelAt; i < vowelAt + vowelLen; ++i)
    if (syl.s[i] == drop) {
      syl.Erase(i, 1);
      return;
    }
}

// Picks the tone digit from the mark column, 0 for none and 1 to 4 for the marks in code order.
// The mid table goes before the high one; if neither applies, `c` decides. For example, a low
// consonant without a mark in a dead syllable gives '2' with a long vowel and '3' with a short
// one.
char hlp_ToneDigit(bool midTable, bool highTable, bool live, bool longVowel, uint8_t mark, ConsClass c) {
  const int col = mark == kToneEk ? 1 : mark == kToneTho ? 2 : mark == kToneTri ? 3 : mark == kToneChattawa ? 4 : 0;
  static const char midLive[] = "01234", midDead[] = "13233", highLive[] = "41233", highDead[] = "13233";
  if (midTable) return live ? midLive[col] : midDead[col];
  if (highTable) return live ? highLive[col] : highDead[col];
  const bool midOrHigh = c == kMid || c == kHigh;
  if (live) {
    switch (col) {
      case 0: return c == kHigh ? '4' : '0';
      case 1: return midOrHigh ? '1' : '2';
      case 2: return c == kHigh ? '2' : '3';
      default: return '3';
    }
  }
  if (longVowel) return col == 0 ? (midOrHigh ? '1' : '2') : '3';
  switch (col) {
    case 0: return midOrHigh ? '1' : '3';
    case 1: return c == kMid ? '1' : '2';
    default: return '3';
  }
}

bool hlp_Contains(const uint8_t *t, size_t n, const uint8_t *w, size_t k) {
  for (size_t i = 0; i + k <= n; ++i)
    if (tts_kx_cstdlib_memcmp(t + i, w, k) == 0) return true;
  return false;
}

// The reading of a candidate by its rule, with its tone.
bool hlp_RuleReading(const O2tCandidate &cand, Str &out) {
  const ThaiSpellRule &rule = tts_kx_psrules[cand.rule];
  const auto *t = reinterpret_cast<const uint8_t *>(cand.text);
  const size_t n = tts_kx_cstdlib_strlen(cand.text);
  Capture caps[16];
  TAMR_U32 capCount = 0;
  if (hlp_MatchRule(rule, t, (TAMR_U32)n, 0, caps, &capCount) < 0) capCount = 0;
  Str tpl;
  tpl.Append(rule.templ);
  for (TAMR_U32 k = 0; k < capCount; ++k) {
    // Replaces the first place where the letter still stands, so repeated captures of one letter
    // fill the template from left to right.
    const TAMR_S32 at = tpl.Find(caps[k].letter);
    if (at < 0) continue;
    const char *rep = hlp_IsFinalElement(caps[k].letter) ? tts_kx_thai_Final(caps[k].byte)
                                                          : tts_kx_thai_Initial(caps[k].byte);
    Str next;
    if (!next.Append(tpl.s, (size_t)at) || !next.Append(rep) || !next.Append(tpl.s + at + 1)) return false;
    tpl = next;
  }
  // A template that starts with '!' skips the tone rules. If nothing but the mark is left, the
  // piece is silent and the reading becomes empty.
  if (tpl.s[0] == '!') {
    if (!tpl.Append("0")) return false;
    if (tts_kx_cstdlib_strcmp(tpl.s, "!0") == 0) tpl = Str{};
    out = tpl;
    return true;
  }
  // "+'" marks a presyllable: '+' holds the place of its tone digit and the quote ends it.
  const bool two = tts_kx_cstdlib_strstr(tpl.s, "+'") != nullptr;
  size_t firstCons = 0;
  while (firstCons < n && !hlp_IsCons(t[firstCons])) ++firstCons;
  ConsClass c = kLow;
  const uint8_t *at = t;
  size_t an = n;
  char digit = 0;
  if (two) {
    // With ๊ or ๋ the last tone is '3' at once and '+' stays in place; it is turned into '1' near
    // the end of this function.
    if (tts_kx_cstdlib_memchr(t, kToneTri, n) != nullptr || tts_kx_cstdlib_memchr(t, kToneChattawa, n) != nullptr) {
      digit = '3';
    } else {
      c = firstCons < n ? hlp_Class(t[firstCons]) : kLow;
      const TAMR_S32 plus = tpl.Find('+');
      if (plus >= 0) tpl.s[plus] = c == kLow ? '3' : '1';
      // The tone of the last syllable is judged from the text after the first consonant, but `c`
      // keeps that consonant's class. In a word like ขนม, น selects neither table, so high ข
      // decides and the unmarked live syllable gets '4'.
      at = t + (firstCons < n ? firstCons + 1 : n);
      an = n - (size_t)(at - t);
    }
  }
  if (digit == 0) {
    // The last syllable: onset, vowel, coda.
    const TAMR_S32 q = tpl.Find('\'');
    const size_t sylAt = q >= 0 ? (size_t)q + 1 : 0;
    size_t v = sylAt;
    while (v < tpl.n && !hlp_IsVowelLetter(tpl.s[v])) ++v;
    size_t ve = v;
    while (ve < tpl.n && hlp_IsVowelLetter(tpl.s[ve])) ++ve;
    const char coda = ve < tpl.n ? tpl.s[ve] : 0;
    // Long vowels are written as a doubled letter, as in "aa".
    const bool longVowel = ve - v >= 2 && tpl.s[v] == tpl.s[v + 1];
    // A syllable is live when it ends in a sonorant or an open long vowel. Testing 'n' covers "ng"
    // as well, since only the first letter of the coda is looked at.
    const bool live = coda == 'j' || coda == 'm' || coda == 'n' || coda == 'w' || (coda == 0 && longVowel);
    const bool liveLong = live;
    if (live) hlp_Shorten(tpl, v, ve - v, at, an);
    uint8_t mark = 0;
    for (size_t i = 0; i < an; ++i)
      if (hlp_IsTone(at[i])) mark = at[i];
    const char o0 = sylAt < tpl.n ? tpl.s[sylAt] : 0, o1 = sylAt + 1 < tpl.n ? tpl.s[sylAt + 1] : 0;
    // An unaspirated stop takes the mid tones. The test for 'h' keeps out "kh", "ph", "th" and
    // "ch", whose tone depends on the written consonant.
    const bool onsetMid = sylAt < v && (o0 == 'k' || o0 == 'b' || o0 == 'c' || o0 == 'd' || o0 == 'p' || o0 == 't' ||
                                        o0 == '#') && o1 != 'h';
    size_t fc = 0;
    while (fc < an && !hlp_IsCons(at[fc])) ++fc;
    const bool highTable = !onsetMid && fc < an && hlp_Class(at[fc]) == kHigh;
    digit = hlp_ToneDigit(onsetMid, highTable, liveLong, longVowel, mark, c);
  }
  const char d[2] = {digit, 0};
  if (!tpl.Append(d)) return false;
  // Presyllables, silent h, clusters read as one sound.
  const uint8_t sara[] = {kOo, kYo};
  const TAMR_S32 quote = tpl.Find('\'');
  const TAMR_S32 h = tpl.Find('h');
  // In words starting with อย the อ is silent, so the presyllable goes, quote included; the tone
  // already computed stays.
  if (n >= 2 && t[0] == sara[0] && t[1] == sara[1]) {
    if (quote >= 0) tpl.Erase(0, (size_t)quote + 1);
  } else if (quote >= 0 && h >= 0 && h < quote &&
             (h == 0 || (tpl.s[h - 1] != 'p' && tpl.s[h - 1] != 't' && tpl.s[h - 1] != 'c' && tpl.s[h - 1] != 'k'))) {
    tpl.Erase(0, (size_t)quote + 1);
  } else if (quote < 0 && [&] {
               for (size_t i = 1; i < n; ++i)
                 if (t[i] == kRo && (t[i - 1] == T(0xE2A) || t[i - 1] == T(0xE0B))) return true;
               return false;
             }()) {
    // After ส or ซ the ร is silent, so "sr" is reduced to "s".
    const TAMR_S32 r = tpl.Find('r');
    if (r >= 0) tpl.Erase((size_t)r, 1);
  } else if (quote < 0 && [&] {
               static const uint8_t words[][5] = {{T(0xE17), kRo, T(0xE27), T(0xE14), 0},
                                                  {T(0xE17), kRo, T(0xE27), T(0xE07), 0},
                                                  {T(0xE17), kRo, T(0xE07), 0, 0},
                                                  {T(0xE17), kRo, T(0xE32), T(0xE1A), 0},
                                                  {T(0xE17), kRo, T(0xE32), T(0xE21), 0},
                                                  {T(0xE17), kRo, T(0xE32), T(0xE22), 0},
                                                  {kO, T(0xE17), kRo, T(0xE21), 0},
                                                  {T(0xE17), kRo, T(0xE38), T(0xE14), 0},
                                                  {T(0xE17), kRo, T(0xE35), 0, 0}};
               for (const auto &w : words)
                 if (hlp_Contains(t, n, w, tts_kx_cstdlib_strlen(reinterpret_cast<const char *>(w)))) return true;
               return false;
             }()) {
    // ทร in the listed words is read as one "s": with 'r' at index 2, "thraap" becomes "saap".
    const TAMR_S32 r = tpl.Find('r');
    if (r >= 2) {
      tpl.s[r] = 's';
      tpl.Erase((size_t)r - 2, 2);
    }
  } else {
    // Reached with '+' still in place only when a ๊ or ๋ set the tone; otherwise it has already
    // been replaced.
    const char *plus = tts_kx_cstdlib_strstr(tpl.s, "+'");
    if (plus != nullptr) {
      const size_t p = (size_t)(plus - tpl.s);
      tpl.s[p] = '1';
      // These onsets are split by a short syllable with tone 1: "slaa0" becomes "sa1laa0" and
      // "thwaa0" becomes "tha1waa0".
      tpl.Erase(p + 1, 1);
    } else if (tpl.n >= 2 && tpl.s[0] == 's' && (tpl.s[1] == 'l' || tpl.s[1] == 'r' || tpl.s[1] == 'w')) {
      Str r;
      if (!r.Append("sa1") || !r.Append(tpl.s + 1)) return false;
      tpl = r;
    } else if (tpl.n >= 2 && tpl.s[0] == 't' && tpl.s[1] == 'w') {
      Str r;
      if (!r.Append("ta1") || !r.Append(tpl.s + 1)) return false;
      tpl = r;
    } else if (tpl.n >= 3 && tpl.s[0] == 't' && tpl.s[2] == 'w') {
      Str r;
      if (!r.Append("tha1") || !r.Append(tpl.s + 2)) return false;
      tpl = r;
    }
  }
  out = tpl;
  return true;
}

// The reading of one candidate; false when it does not fit.
bool hlp_Rule2Phone(const O2tCandidate &c, Str &out, bool *letterByLetter) {
  out = Str{};
  // Must precede the test for class 'T', because silent consonants marked "!" carry that class
  // too.
  if (c.dropped == 'Y' || tts_kx_cstdlib_strcmp(c.phone, "!") == 0) return true;
  if (c.cls == 'T') {
    *letterByLetter = true;
    for (const char *p = c.text; *p != 0; ++p)
      if (!out.Append(tts_kx_thai_LetterName((uint8_t)*p))) return false;
    return true;
  }
  if (c.kind == 'E' || c.cls == 'U') return true;
  return hlp_RuleReading(c, out);
}

}  // namespace

// 'R' means no known morpheme and is also the answer without a table. The first entry that matches
// wins. The length test keeps an overlong text from matching an entry on its first bytes alone.
uint8_t tts_kx_mDictFind(const O2tObject *o, const char *text) {
  if (o == nullptr || o->morphemes == nullptr) return 'R';
  for (TAMR_U32 i = 0; i < o->morphemeCount; ++i)
    if (tts_kx_cstdlib_strncmp(o->morphemes[i].morpheme, text, sizeof o->morphemes[i].morpheme) == 0 &&
        tts_kx_cstdlib_strlen(text) < sizeof o->morphemes[i].morpheme)
      return o->morphemes[i].cls;
  return 'R';
}

// `*object` is null on each failure after the argument check. The object lives on the resource's
// heap and is released with tts_kx_o2t_ObjClose.
TAMR_ERROR tts_kx_o2t_ObjOpen(KX_HRESOURCE hRsrc, O2tObject **object) {
  if (object == nullptr) return KX_THAI_ERR_INVALID_ARG;
  *object = nullptr;
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r == nullptr) return KX_THAI_ERR_INVALID_ARG;
  auto *o = static_cast<O2tObject *>(tts_kx_heap_Calloc(r->pHeap, 1, sizeof(O2tObject)));
  if (o == nullptr) return KX_THAI_ERR_NO_MEMORY;
  o->hRsrc = hRsrc;
  o->rsrc = r;
  o->morphemes = tts_kx_pMorp_Dct;
  o->morphemeCount = tts_kx_cMorp_Dct;
  *object = o;
  return 0;
}

TAMR_ERROR tts_kx_o2t_ObjClose(O2tObject *o) {
  if (o == nullptr) return KX_THAI_ERR_INVALID_ARG;
  tts_kx_heap_Free(o->rsrc->pHeap, o);
  return 0;
}

// The table is not copied, so it must outlive its use by the object. With a null table each lookup
// gives 'R'.
void tts_kx_o2t_SetMorphemes(O2tObject *o, const ThaiMorpheme *table, TAMR_U32 count) {
  if (o == nullptr) return;
  o->morphemes = table;
  o->morphemeCount = table != nullptr ? count : 0;
}

TAMR_ERROR tts_kx_o2t_Parse(O2tObject *o, const char *text, TAMR_U32 length, char *out, TAMR_U32 room,
                            TAMR_U32 *outLength, TAMR_S32 *complete) {
  // The strict limit leaves room for the terminator in the object's text buffer.
  if (o == nullptr || text == nullptr || length == 0 || length >= KX_O2T_MAX_TEXT) return KX_THAI_ERR_INVALID_ARG;
  tts_kx_cstdlib_memcpy(o->text, text, length);
  o->text[length] = 0;
  o->length = (uint8_t)length;
  Parse P{o, reinterpret_cast<const uint8_t *>(o->text), length, {}};
  TAMR_ERROR e = hlp_SyllableParse(P);
  if (e != 0) return e;
  // The reading is built in a heap copy and cut to the caller's room.
  auto *reading = static_cast<Str *>(tts_kx_heap_Calloc(o->rsrc->pHeap, 1, sizeof(Str)));
  if (reading == nullptr) return KX_THAI_ERR_NO_MEMORY;
  bool letters = false, fits = true;
  // Follows one path: takes the first live candidate at a position, adds its reading and jumps to
  // its end. Reading stops early if a position has no group or no live candidate.
  for (TAMR_U32 pos = 0; fits && pos < length && P.groupAt[pos] >= 0;) {
    const GroupRange r = hlp_Range(o, (TAMR_U32)P.groupAt[pos]);
    TAMR_S32 pick = -1;
    for (TAMR_U32 i = r.from; i < r.to && pick < 0; ++i)
      if (hlp_Live(o->cands[i])) pick = (TAMR_S32)i;
    if (pick < 0) break;
    Str one;
    fits = hlp_Rule2Phone(o->cands[pick], one, &letters);
    // The quote only separates syllables inside a reading and is not part of the output.
    for (size_t i = 0; fits && i < one.n; ++i)
      if (one.s[i] != '\'') fits = reading->Append(one.s + i, 1);
    pos = o->cands[pick].end;
  }
  // `room` includes the terminator. The outputs are written only on success, so a reading that
  // does not fit leaves them untouched.
  if (fits && reading->n + 1 > room) fits = false;
  if (fits) {
    tts_kx_cstdlib_memcpy(out, reading->s, reading->n + 1);
    *outLength = (TAMR_U32)reading->n;
    *complete = letters ? 0 : 1;
  }
  tts_kx_heap_Free(o->rsrc->pHeap, reading);
  return fits ? 0 : KX_THAI_ERR_INVALID_ARG;
}

namespace {

// Reading of `text` (one byte: its letter name, incomplete).
TAMR_ERROR hlp_Read(O2tObject *o, const char *text, TAMR_U32 length, char *out, TAMR_U32 room, TAMR_U32 *n,
                    TAMR_S32 *complete) {
  // A single letter skips the parse and is reported as incomplete, which makes
  // tts_kx_o2t_Transcribe try to join it to a neighbour.
  if (length == 1) {
    const char *name = tts_kx_thai_LetterName((uint8_t)text[0]);
    const size_t k = tts_kx_cstdlib_strlen(name);
    if (k + 1 > room) return KX_THAI_ERR_INVALID_ARG;
    tts_kx_cstdlib_memcpy(out, name, k + 1);
    *n = (TAMR_U32)k;
    *complete = 0;
    return 0;
  }
  return tts_kx_o2t_Parse(o, text, length, out, room, n, complete);
}

}  // namespace

// Reads the stretch alone first; if that needs letter names, it tries the text joined to its
// neighbours. `outLength` gives the room on entry and the length on return. `join` tells which
// neighbours the reading covers: 1 the previous, 2 the next, 3 both, 0 none.
TAMR_ERROR tts_kx_o2t_Transcribe(O2tObject *o, const char *text, TAMR_U32 length, const O2tWord *previous,
                                 const O2tWord *next, char *out, TAMR_U16 *outLength, TAMR_S32 *join) {
  if (o == nullptr || text == nullptr || out == nullptr || outLength == nullptr || join == nullptr || length == 0 ||
      length >= KX_O2T_MAX_TEXT)
    return KX_THAI_ERR_INVALID_ARG;
  ++o->transcribeCalls;
  const TAMR_U32 room = *outLength;
  *join = 0;
  const bool hasPrev = previous != nullptr && previous->orthLength > 0;
  const bool hasNext = next != nullptr && next->orthLength > 0;
  TAMR_U32 n = 0;
  TAMR_S32 complete = 0;
  TAMR_ERROR e = hlp_Read(o, text, length, out, room, &n, &complete);
  if (e != 0) return e;
  // An incomplete reading is still the result when there is no neighbour to join.
  if ((length > 1 && complete) || (!hasPrev && !hasNext)) {
    *outLength = (TAMR_U16)n;
    return 0;
  }
  // The stretch's own reading, kept while the joins are tried.
  char own[KX_O2T_MAX_READING + 1];
  tts_kx_cstdlib_memcpy(own, out, n + 1);
  const TAMR_U32 ownLength = n;
  char joined[KX_O2T_MAX_TEXT];
  // The flag is a bit mask, bit 0 for the previous word and bit 1 for the next, so a single
  // neighbour is tried before both. The first complete reading is returned.
  for (TAMR_S32 flag = 1; flag <= 3; ++flag) {
    if (((flag & 1) && !hasPrev) || ((flag & 2) && !hasNext)) continue;
    const TAMR_U32 total = ((flag & 1) ? previous->orthLength : 0) + length + ((flag & 2) ? next->orthLength : 0);
    if (total >= KX_O2T_MAX_TEXT) continue;
    TAMR_U32 k = 0;
    if (flag == 2 && (uint8_t)text[0] == kE && (uint8_t)next->orth[0] == kE) {
      // เ before เ reads as แ.
      tts_kx_cstdlib_memcpy(joined, next->orth, next->orthLength);
      // The two เ collapse into one แ, so the joined text is as long as the next word and not
      // `total`.
      joined[0] = (char)kAe;
      k = next->orthLength;
    } else {
      if (flag & 1) {
        tts_kx_cstdlib_memcpy(joined, previous->orth, previous->orthLength);
        k = previous->orthLength;
      }
      tts_kx_cstdlib_memcpy(joined + k, text, length);
      k += length;
      if (flag & 2) {
        tts_kx_cstdlib_memcpy(joined + k, next->orth, next->orthLength);
        k += next->orthLength;
      }
    }
    e = hlp_Read(o, joined, k, out, room, &n, &complete);
    // A join that fails ends the whole call with its error; one that is merely incomplete lets the
    // next be tried.
    if (e != 0) return e;
    if (complete && k > 1) {
      *outLength = (TAMR_U16)n;
      *join = flag;
      return 0;
    }
  }
  // No join completes the reading: the stretch alone; a leading vowel takes
  // the next word's pron.
  n = ownLength;
  // The attempts wrote their readings over `out`, so the saved one is put back.
  tts_kx_cstdlib_memcpy(out, own, n + 1);
  // The range covers เ แ โ ใ ไ. Such a vowel cannot be sounded alone, so its name is followed by
  // the next word's pronunciation.
  if (length == 1 && (uint8_t)text[0] >= 0xE0 && (uint8_t)text[0] <= 0xE4) {
    const TAMR_U32 add = hasNext ? next->pronLength : 0;
    if (n + add + 1 > room) return KX_THAI_ERR_INVALID_ARG;
    tts_kx_cstdlib_memcpy(out + n, next != nullptr ? next->pron : "", add);
    n += add;
    out[n] = 0;
    *join = 2;
  }
  *outLength = (TAMR_U16)n;
  return 0;
}
