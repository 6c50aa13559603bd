// The sentence-level passes of the feature extractor: the close of the last
// phrase with the final pause, then the features that need the whole
// sentence (phrase and syllable counts, relative positions, rhythm,
// boundary shapes, decision-tree and pitch-transition targets, the
// syllable chunk, the voice's generic context rules), the removal of
// recorded-prompt positions and the feature traces.
#include "backend/unitselection/usextract_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

namespace {

// Counts up and stops at 255, so that a counter stored in a byte layer cannot wrap to 0: 254 gives
// 255, and so does 255.
uint8_t hlp_Inc(TAMR_U32 v) { return v >= 255 ? 255 : (uint8_t)(v + 1); }

// Relative position class of item k among t.
TAMR_U32 hlp_Rel(TAMR_S32 k, TAMR_S32 t) {
  // The order of the tests decides short phrases: with t = 1, item 0 gives 6, not 0. For t = 10, q
  // is 3: 10 gives 4, 9 gives 6, 8 gives 2, 3 to 7 give 5 and 2 gives 3.
  if (k == t) return 4;
  if (k == t - 1) return 6;
  if (k == 1) return 1;
  if (k == 0) return 0;
  const TAMR_S32 q = 3 * t / 10;
  if (k > t - q) return 2;
  if (k < q) return 3;
  return 5;
}

// Scaling of a target weight by a factor in tenths, in unsigned 32-bit
// arithmetic (a factor of 10 counts five-fold).
TAMR_U32 hlp_Scale(TAMR_U32 value, TAMR_U32 f) {
  if (f == 0) return 0;
  if (f == 10) value *= 5;
  // Below this bound value * f stays under 2^31, so it can be multiplied first: 7 by 15 gives 105
  // / 10 = 10. Larger values divide first, on the side that divides evenly if there is one:
  // 300000001 by 20 becomes 300000001 * 2 = 600000002.
  if (value < 2147483648u / f) return value * f / 10;
  if (value % 10 == 0 || (f % 10 != 0 && f < value)) return value / 10 * f;
  return value * (f / 10);
}

// Value v is bit v % 8, lowest first, of byte v / 8, so 10 is bit 2 of byte 1. The set covers 0 to
// 255; a larger value from a two-byte layer is not a member.
bool hlp_Bit(const uint8_t *set, TAMR_U32 v) { return v < 256 && (set[v / 8] >> (v % 8) & 1) != 0; }

// Later passes read what earlier ones wrote to the shared layers, so the call order in
// usextract_loc_SentencePasses matters. n starts as the filled count and shrinks in Remove, while
// L.limit stays as it is. A feature without a layer reads as 0 and ignores writes.
struct Passes {
  UsWalk *w;
  UsLayers &L;
  TAMR_S32 n;
  const UselVoice *v;

  TAMR_U32 B(TAMR_S32 i) const { return L.Get(US_F_BOUNDARY, i); }
  TAMR_U32 K(TAMR_S32 i) const { return L.Get(US_F_BOUNDARY_CLASS, i); }
  bool Pause(TAMR_S32 i) const { return L.Pause(i); }
  bool Has(unsigned f) const { return L.Has(f); }
  TAMR_U32 Get(unsigned f, TAMR_S32 i) const { return L.Get(f, i); }
  void Set(unsigned f, TAMR_S32 i, TAMR_U32 x) { L.Set(f, i, x); }
  uint8_t PhoneIndex(TAMR_S32 i) const { return v->au8PhoneMap[(uint8_t)Get(US_F_PHONEME, i)]; }

  // Overwrites what the walk left at pauses. Later passes depend on these values: BackwardRhythm
  // knows a pause by 6 in feature 69, and Neighbours leaves pauses out because 100 in feature 177
  // is above 11.
  void PauseValues() {
    static const uint8_t kValues[][2] = {{65, 4},  {176, 100}, {66, 13}, {178, 100}, {67, 9}, {177, 100},
                                         {68, 10}, {185, 100}, {69, 6},  {70, 6},    {71, 6}, {77, 6},
                                         {72, 6},  {73, 6},    {74, 6},  {76, 3}};
    for (TAMR_S32 i = 0; i < n; ++i)
      if (Pause(i))
        for (const auto &fv : kValues) Set(fv[0], i, fv[1]);
  }

  // Gives a syllable's phonemes the feature 31 of the syllable that follows. Going backwards, the
  // last phoneme fetches it from the next position and the earlier ones copy it. Before a pause
  // the value is the length of Diff plus 1.
  void Feature75() {
    if (!usextract_loc_HasPresel(v, 14) || !usextract_loc_HasPresel(v, 40)) return;
    const TAMR_U32 diff = (TAMR_U32)tts_kx_cstdlib_strlen(v->Diff) + 1;
    for (TAMR_S32 i = n - 2; i >= 0; --i) {
      const TAMR_U32 x = Pause(i + 1) ? diff : Pause(i) ? 0 : B(i) == 0 ? Get(75, i + 1) : Get(31, i + 1);
      Set(75, i, x);
    }
  }

  void SentenceType() {
    if (usextract_loc_HasPresel(v, 11)) return;
    TAMR_U32 t = w->rv[29];
    // Holds when the sentence's last syllable and last word both begin at position 1, right after
    // the opening pause, that is for a sentence of one syllable. Type 2 is then changed to 0.
    if (t == 2 && w->sylStart == 1 && w->wordStart == 1) t = 0;
    L.Fill(29, 0, n - 1, t);
  }

  // A pause is a syllable of its own. The phoneme before it gets boundary 3, which Feature16,
  // NuclearStress and Counts take as a phrase end, so this has to run before them. In pause, a, b,
  // pause the b gets 3.
  void SyllableEdges() {
    for (TAMR_S32 i = 0; i < n; ++i) {
      if (Pause(i)) {
        Set(US_F_SYL_FINAL, i, 1);
        Set(US_F_SYL_INITIAL, i, 1);
        if (i + 1 < n) Set(US_F_SYL_INITIAL, i + 1, 1);
      }
      if (i > 0 && i < n - 1 && Pause(i + 1)) Set(US_F_BOUNDARY, i, 3);
      if (B(i) != 0) {
        Set(US_F_SYL_FINAL, i, 1);
        if (i + 1 < n) Set(US_F_SYL_INITIAL, i + 1, 1);
      }
    }
  }

  void Plosives() {
    if (v->VBPARAM[4] != 0 || v->VBPARAM[26] == 2) return;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const uint8_t p = PhoneIndex(i);
      if (!Pause(i) && p != USEL_NO_PHONE) Set(US_F_PLOSIVE, i, (uint8_t)v->PlosiveType[p]);
    }
  }

  void Feature20() {
    for (TAMR_S32 i = 0; i < n; ++i) {
      const TAMR_U32 f11 = Get(11, i);
      Set(20, i, Pause(i) ? 4 : f11 == 1 ? 3 : f11 == 2 ? 1 : f11 == 3 ? 0 : f11 == 4 ? 2 : 4);
    }
  }

  // Must run before Counts, while feature 14 still holds the syllable's index in its phrase. Going
  // backwards, the index at the phrase end becomes t: with t = 5, index 5 gives 4, index 4 gives
  // 6, and index 2 gives 5.
  void Feature16() {
    TAMR_S32 t = 0;
    for (TAMR_S32 i = n - 1; i >= 0; --i) {
      if (i == 0 || i == n - 1 || B(i) == 3) {
        t = (TAMR_S32)Get(14, i);
        Set(16, i, 4);
      } else {
        Set(16, i, hlp_Rel((TAMR_S32)Get(14, i), t));
      }
    }
  }

  // Going backwards, r numbers the phrases from the end of the sentence and a counts the strong
  // syllables of the phrase, raised at their last phoneme. So a == 1 picks the phrase's last
  // strong syllable: it gets 6 in the last phrase, while in an earlier one a 2 becomes 5.
  void NuclearStress() {
    TAMR_U32 r = 0, a = 0;
    for (TAMR_S32 i = n - 1; i >= 0; --i) {
      const bool strong = Get(9, i) == 3;
      if (B(i) == 3) {
        ++r;
        a = strong ? 1 : 0;
      } else if (strong && B(i) != 0) {
        ++a;
      }
      if (!strong || a != 1) continue;
      if (r == 1) {
        Set(18, i, 6);
      } else if (Get(18, i) == 2) {
        Set(18, i, 5);
      }
      if (Get(18, i) == 4 && Get(16, i) == 4 && Get(14, i) == 0) Set(18, i, r == 1 ? 6 : 5);
    }
  }

  void SyllableClass() {
    for (TAMR_S32 i = n - 1; i >= 0; --i) {
      if (Pause(i)) {
        Set(17, i, 3);
      } else if (Get(16, i) == 4) {
        Set(17, i, Get(14, i) == 0 ? 2 : w->pauses > 0 && i < w->lastPause ? 1 : 3);
      } else if (Get(14, i) == 0) {
        Set(17, i, 0);
      } else {
        const TAMR_U32 f10 = Get(10, i);
        if (f10 >= 1 && f10 <= 3) Set(17, i, f10 + 3);
      }
    }
  }

  // Turns feature 14 from an index into a phrase total: 5 at the phrase end becomes 6 and is
  // copied back over the phrase. Feature16, NuclearStress and SyllableClass need the old index and
  // therefore come first. The second loop spreads feature 22 of a syllable's last phoneme over the
  // syllable.
  void Counts() {
    TAMR_U32 c = 1;
    for (TAMR_S32 i = n - 1; i >= 0; --i) {
      if (B(i) == 3) {
        Set(14, i, hlp_Inc(Get(14, i)));
        c = Get(14, i);
      } else {
        Set(14, i, c);
      }
    }
    c = 1;
    for (TAMR_S32 i = n - 1; i >= 0; --i) {
      if (Pause(i)) {
        Set(22, i, 1);
      } else if (B(i) == 0) {
        Set(22, i, c);
      } else {
        c = Get(22, i);
      }
    }
  }

  // Syllables per minor and major chunk.
  void Chunks() {
    if (!Has(175) || !Has(174)) return;
    // Both counts start at 1 because the position that closes a chunk fills it without adding
    // itself first. Syllable ends of classes 1, 2, 3, 1, 7 give 3 and then 2 in feature 175, and 5
    // throughout in feature 174.
    TAMR_U32 s = 1, m = 1;
    TAMR_S32 e175 = -1, e174 = -1;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const TAMR_U32 k = K(i);
      if (k == 1 || k == 2 || k == 4 || k == 5) {
        s = hlp_Inc(s);
        m = hlp_Inc(m);
      } else if (k == 3) {
        L.Fill(175, e175 + 1, i, s);
        s = 1;
        m = hlp_Inc(m);
        e175 = i;
      } else if (k == 6 || k == 7) {
        L.Fill(175, e175 + 1, i, s);
        L.Fill(174, e174 + 1, i, m);
        s = m = 1;
        e175 = e174 = i;
      }
    }
  }

  // Fine syllable position in the intonation phrase.
  void Feature180() {
    if (!Has(180)) return;
    // The first loop leaves the index of the phrase's last syllable on the whole phrase; the
    // second turns it into a position class. It fills no further than the current syllable, so the
    // next one still finds the total. Classes 1, 3, 7 give t = 2 and then 0, 6, 4.
    TAMR_U32 count = 0;
    TAMR_S32 start = 0;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const TAMR_U32 k = K(i);
      if (k >= 1 && k <= 3) {
        count = hlp_Inc(count);
      } else if (k == 4 || k == 5 || k == 7 || k == 6) {
        L.Fill(180, start, i, k == 6 ? 0 : count);
        count = 0;
        start = i + 1;
      }
    }
    TAMR_S32 index = 0, previous = -1;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const TAMR_U32 k = K(i);
      if (k == 0) continue;
      if (k == 6) {
        L.Fill(180, previous + 1, i, 7);
        index = 0;
      } else {
        const TAMR_S32 t = (TAMR_S32)Get(180, i);
        L.Fill(180, previous + 1, i, hlp_Rel(index, t));
        index = k <= 3 ? index + 1 : 0;
      }
      previous = i;
    }
  }

  // Prominence of the neighbouring syllables.
  void Neighbours() {
    if (!Has(176) || !Has(177) || !Has(181) || !Has(182)) return;
    TAMR_S32 previous = -1;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const TAMR_U32 k = K(i);
      if (k == 0) continue;
      TAMR_U32 before = 0, after = 0;
      if (k != 6) {
        // A neighbour whose feature 177 is above 11, which includes pauses, counts as 0. A class 6
        // position gets 0 on both sides.
        if (previous >= 0 && Get(177, previous) <= 11) before = Get(176, previous);
        if (i + 1 < n && Get(177, i + 1) <= 11) after = Get(176, i + 1);
      }
      L.Fill(182, previous + 1, i, before);
      L.Fill(181, previous + 1, i, after);
      previous = i;
    }
  }

  // Boundary shapes before and after the word.
  void Shapes() {
    if (!Has(173) || !Has(183) || !Has(184)) return;
    TAMR_S32 previous = -1;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const TAMR_U32 k = K(i);
      if (k < 2 || k > 7) continue;
      TAMR_U32 before = 0, after = 0;
      if (k != 6) {
        // If the neighbour is a class 6 position, the shape is taken from the position on its far
        // side, so a pause does not hide the word behind it.
        if (previous >= 0) before = K(previous) == 6 && previous > 0 ? Get(173, previous - 1) : Get(173, previous);
        if (i < n - 1) after = K(i + 1) == 6 && i < n - 2 ? Get(173, i + 2) : Get(173, i + 1);
      }
      L.Fill(184, previous + 1, i, before);
      L.Fill(183, previous + 1, i, after);
      previous = i;
    }
  }

  // Phrase-initial flags.
  void PhraseInitial() {
    if (!Has(186) || !Has(187)) return;
    // Feature 187 is 1 on the first stretch of a phrase, 0 on later ones and 2 on the one that
    // closes it: ends of classes 3, 3, 7 give 1, 0, 2. A phrase of a single stretch gets 2.
    TAMR_U32 f187 = 1, f186 = 1;
    TAMR_S32 e187 = -1, e186 = -1;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const TAMR_U32 k = K(i);
      if (k == 3) {
        L.Fill(187, e187 + 1, i, f187);
        f187 = 0;
        e187 = i;
      } else if (k == 4 || k == 7) {
        L.Fill(187, e187 + 1, i, 2);
        L.Fill(186, e186 + 1, i, f186);
        f186 = 0;
        f187 = 1;
        e187 = e186 = i;
      } else if (k == 5 || k == 6) {
        const TAMR_U32 x = k == 5 ? 2 : 100;
        L.Fill(187, e187 + 1, i, x);
        L.Fill(186, e186 + 1, i, x);
        e187 = e186 = i;
      }
    }
  }

  // Rhythm counters: syllables since the last accent of each strength.
  struct Counter {
    unsigned feature;
    TAMR_U32 value;
    // Stays false until the first accent after the start or a pause, so syllables before it read 0
    // instead of counting from the sentence start.
    bool on;
  };

  void ForwardRhythm() {
    if (!Has(177) || !Has(189) || !Has(191) || !Has(193) || !Has(195)) return;
    Counter c[4] = {{189, 0, false}, {191, 0, false}, {193, 0, false}, {195, 0, false}};
    TAMR_S32 previous = -1;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const TAMR_U32 k = K(i);
      if (k == 0) continue;
      if (k == 6) {
        for (Counter &x : c) {
          L.Fill(x.feature, previous + 1, i, 0);
          x.value = 0;
          x.on = false;
        }
        previous = i;
        continue;
      }
      const TAMR_U32 a = Get(177, i);
      // The ranges nest: a value of 5 restarts the last three counters, 11 just the second, 0
      // none. The accented syllable itself is written as 0 and the counter raised afterwards, so
      // the next syllables read 1, 2 and so on.
      const bool reset[4] = {a >= 12, a >= 1 && a <= 11, a >= 1 && a <= 10, a >= 1 && a <= 5};
      for (unsigned r = 0; r < 4; ++r) {
        if (reset[r]) {
          c[r].value = 0;
          c[r].on = true;
        }
        L.Fill(c[r].feature, previous + 1, i, c[r].value);
        if (c[r].on) c[r].value = hlp_Inc(c[r].value);
      }
      previous = i;
    }
  }

  void BackwardRhythm() {
    if (!Has(177) || !Has(69) || !Has(188) || !Has(190) || !Has(192) || !Has(194)) return;
    Counter c[4] = {{188, 0, false}, {190, 0, false}, {192, 0, false}, {194, 0, false}};
    TAMR_S32 next = n;  // the later syllable start or pause
    for (TAMR_S32 i = n - 1; i >= 0; --i) {
      // Going backwards, a syllable is recognised at its first phoneme by feature 69 being 1 to 5
      // or 7; other values except 6 are passed over. The 6 for pauses comes from PauseValues.
      const TAMR_U32 s = Get(69, i);
      if (s == 6) {
        for (Counter &x : c) {
          L.Fill(x.feature, i, next - 1, 0);
          x.value = 0;
          x.on = false;
        }
        next = i;
        continue;
      }
      if (!((s >= 1 && s <= 5) || s == 7)) continue;
      const TAMR_U32 a = Get(177, i);
      const bool reset[4] = {a >= 12, a >= 1 && a <= 11, a >= 1 && a <= 10, a >= 1 && a <= 5};
      for (unsigned r = 0; r < 4; ++r) {
        if (reset[r]) {
          c[r].value = 0;
          c[r].on = true;
        }
        L.Fill(c[r].feature, i, next - 1, c[r].value);
        if (c[r].on) c[r].value = hlp_Inc(c[r].value);
      }
      next = i;
    }
  }

  // Feature 171 numbers the syllables of a word from its start and feature 172 from its end, both
  // stopping at 7: a word of three gives 1, 2, 3 and 3, 2, 1. Feature 36 counts like 172 but stops
  // at 255 and gives a pause 1.
  void WordSyllables() {
    if (Has(171)) {
      Set(171, 0, 0);
      for (TAMR_S32 i = 1; i <= n - 2; ++i) {
        const TAMR_U32 before = Get(171, i - 1);
        Set(171, i, Pause(i)                             ? 0
                    : B(i - 1) >= 2 || Pause(i - 1)      ? 1
                    : B(i - 1) == 1 && before <= 6       ? before + 1
                                                         : before);
      }
    }
    if (Has(172)) {
      Set(172, n - 1, 0);
      for (TAMR_S32 i = n - 2; i >= 0; --i) {
        const TAMR_U32 after = Get(172, i + 1);
        Set(172, i, Pause(i) ? 0 : B(i) >= 2 ? 1 : B(i) == 1 ? (after <= 6 ? after + 1 : after) : after);
      }
    }
    if (Has(36)) {
      for (TAMR_S32 i = n - 1; i >= 0; --i) {
        const TAMR_U32 after = i + 1 < n ? Get(36, i + 1) : 0;
        const TAMR_U32 b = B(i);
        Set(36, i, Pause(i) || b == 2 || b == 3 ? 1 : b == 1 ? hlp_Inc(after) : after);
      }
    }
  }

  // Position relative to the stressed part of the sentence.
  void Feature35() {
    if (!Has(35)) return;
    // With the first stressed syllable at 2 to 4, the last stress at 8 and n = 12, positions 0 to
    // 4 get 1, 5 to 7 get 2 and 8 to 11 get 3. Without a stress f becomes n, and the final
    // position alone gets 3.
    TAMR_S32 f = w->firstStress >= 0 ? w->firstStress : n;
    while (f < n && Get(US_F_SYL_FINAL, f) != 1) ++f;
    f = f < n ? f + 1 : n;
    const TAMR_S32 l = w->lastStress >= 0 ? w->lastStress : n - 1;
    L.Fill(35, 0, f - 1, 1);
    if (l > f) L.Fill(35, f, l - 1, 2);
    if (l < n) L.Fill(35, l, n - 1, 3);
  }

  void TreeTargets() {
    const bool pitch = usextract_loc_HasPresel(v, 5), duration = usextract_loc_HasPresel(v, 6);
    if (!pitch && !duration) return;
    const void *layers[US_FEATURE_COUNT];
    uint8_t widths[US_FEATURE_COUNT];
    for (unsigned f = 0; f < US_FEATURE_COUNT; ++f) {
      layers[f] = w->c->apu8Layers[f] != nullptr ? static_cast<const void *>(w->c->apu8Layers[f])
                                                 : static_cast<const void *>(w->c->apu16Layers[f]);
      widths[f] = w->c->apu16Layers[f] != nullptr ? 2 : 1;
    }
    // The view refers to the live layers, not to copies, so the lookups see what the passes before
    // have written. A missing layer appears as a null pointer.
    const UselFeatureLayers view{v, (TAMR_U32)n, layers, widths, US_FEATURE_COUNT};
    const UselCartLookupFn lookup = v->pfCartLookup != nullptr ? v->pfCartLookup : &tts_kx_uselect_CartLookup;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const uint8_t p = PhoneIndex(i);
      if (p == USEL_NO_PHONE) continue;
      uint8_t value = 0, spread = 0;
      if (pitch && v->VoicingType[p] == 'v' && lookup(&v->PitchTrees, 0, 1, &view, (TAMR_U32)i, &value, &spread) == 0) {
        Set(25, i, value);
        Set(26, i, spread);
      }
      if (duration && lookup(&v->DurationTrees, p, 1, &view, (TAMR_U32)i, &value, &spread) == 0) {
        Set(27, i, value);
        Set(28, i, spread);
      }
    }
  }

  // Syllable pitch-transition targets.
  void SyllableTransitions() {
    TAMR_S16 *out = w->c->ps16SylTrans;
    if (out == nullptr || (v->as8TransIdMap[4] < 0 && v->as8TransIdMap[5] < 0)) return;
    const bool stss = v->as8TransIdMap[4] >= 0;
    // Armed at a syllable start and used up by the first vowel that finds a non-empty table range,
    // so at most one position per syllable is looked up. ref is that position in an earlier
    // syllable; the sentence's first one has no partner and keeps the defaults.
    bool pending = false;
    TAMR_S32 ref = -1;
    for (TAMR_S32 i = 0; i < n; ++i) {
      static const TAMR_S16 kDefault[US_SYL_TRANS_VALUES] = {-200, -200, 200, 200};
      const uint8_t *values = nullptr;
      if (Get(US_F_SYL_INITIAL, i) == 1) pending = true;
      const TAMR_U32 t = Get(29, i);
      TAMR_U32 from = 0, to = 0;
      if (v->pStvi != nullptr && t + 1 < v->u32StviCount) {
        from = tts_kx_uselect_U16(v->pStvi, t);
        to = tts_kx_uselect_U16(v->pStvi, t + 1);
      }
      const uint8_t p = PhoneIndex(i);
      if (p != USEL_NO_PHONE && v->ConsonantVowel[p] == 'V' && from < to && pending) {
        if (ref >= 0) {
          for (TAMR_U32 e = from; e < to && values == nullptr; ++e) {
            if (!stss && v->pStvaStdi != nullptr && e < v->u32StdiCount) {
              // An entry of 16 bytes holds four 16-bit keys, features 18 and 17 of the earlier
              // vowel and then of this one, with the values from byte 8. The 12-byte kind compares
              // feature 31 of both and has its values from byte 4.
              const uint8_t *entry = v->pStvaStdi + (size_t)e * 16;
              const TAMR_U32 keys[4] = {Get(18, ref), Get(17, ref), Get(18, i), Get(17, i)};
              bool match = true;
              for (TAMR_U32 k = 0; k < 4 && match; ++k) match = tts_kx_uselect_U16(entry, k) == keys[k];
              if (match) values = entry + 8;
            } else if (stss && v->pStvaStss != nullptr && e < v->u32StssCount) {
              const uint8_t *entry = v->pStvaStss + (size_t)e * 12;
              if (tts_kx_uselect_U16(entry, 0) == Get(31, ref) && tts_kx_uselect_U16(entry, 1) == Get(31, i))
                values = entry + 4;
            }
          }
        }
        ref = i;
        pending = false;
      }
      for (TAMR_U32 k = 0; k < US_SYL_TRANS_VALUES; ++k)
        out[(size_t)i * US_SYL_TRANS_VALUES + k] = values != nullptr ? tts_kx_uselect_S16(values, k) : kDefault[k];
    }
  }

  // The syllable chunk: the phonemes of the position's syllable and of its
  // neighbours.
  void SyllableChunk() {
    uint8_t *chunk = w->c->pu8SylChunk;
    if (chunk == nullptr || v->VBPARAM[15] == 0) return;
    const auto phone = [this](TAMR_S32 i) { return (uint8_t)Get(US_F_PHONEME, i); };
    for (TAMR_S32 i = 0; i < n; ++i) {
      uint8_t *b = chunk + (size_t)i * US_SYL_CHUNK_BYTES;
      if (i == n - 1) {
        tts_kx_cstdlib_memset(b, 0, US_SYL_CHUNK_BYTES);
        b[0] = US_PAUSE;
        b[5] = i > 0 ? phone(i - 1) : US_PAUSE;
        b[6] = US_PAUSE;
        continue;
      }
      if (i != 0 && Get(US_F_SYL_INITIAL, i) != 1) {
        tts_kx_cstdlib_memcpy(b, b - US_SYL_CHUNK_BYTES, US_SYL_CHUNK_BYTES);
        continue;
      }
      TAMR_S32 k = i;
      if (i != 0)
        while (k < n - 1 && B(k) == 0) ++k;
      tts_kx_cstdlib_memset(b, 0, US_SYL_CHUNK_BYTES);
      const uint8_t after = k >= n - 1 ? US_PAUSE : phone(k + 1);
      // Bytes 0 to 4 hold up to five phones; a longer syllable sets just bytes 6 and 8, the phone
      // after it and its own last. The syllable s, t, a between n and b gives s, t, a, 0, 0, n, b,
      // s, a.
      if (k - i + 1 < 6) {
        b[5] = i == 0 ? US_PAUSE : phone(i - 1);
        b[0] = b[7] = phone(i);
        for (TAMR_S32 q = i + 1; q <= k; ++q) b[q - i] = phone(q);
      }
      b[6] = after;
      b[8] = phone(k);
    }
  }

  bool Holds(const UselGcrCondition *cond, TAMR_S32 i) const {
    // u8Value is a signed offset from position i, so 255 looks at the position before. Outside the
    // sentence the phoneme counts as a pause; other features there fail the condition.
    const TAMR_S32 at = i + (int8_t)cond->u8Value;
    const bool inside = at >= 0 && at < n;
    if (cond->u8Kind == 0) {
      if (!inside) return cond->u8Feature == US_F_PHONEME && hlp_Bit(cond->au8Set, US_PAUSE);
      return hlp_Bit(cond->au8Set, Get(cond->u8Feature, at));
    }
    if (!inside || cond->u8Feature >= w->c->u16GenericCount || w->c->ppu8Generic == nullptr) return false;
    return hlp_Bit(cond->au8Set, w->c->ppu8Generic[cond->u8Feature][at]);
  }

  TAMR_ERROR GenericRules() {
    UsFeatureContext *c = w->c;
    // The final pause is left out. A rule applies when all its conditions hold, and rules work on
    // the weights one after another, so two matching rules with factor 20 make a weight of 7 first
    // 14 and then 28.
    for (TAMR_S32 i = 0; i + 1 < n; ++i) {
      for (const UselGcRule *rule = v->pRules; rule != nullptr; rule = rule->pNext) {
        bool applies = true;
        for (const UselGcrCondition *cond = rule->pConditions; cond != nullptr && applies; cond = cond->pNext)
          applies = Holds(cond, i);
        if (!applies) continue;
        for (const UselGcrAction *a = rule->pActions; a != nullptr; a = a->pNext) {
          const TAMR_U32 factor = (TAMR_U32)(TAMR_S32)a->s16Value;
          TAMR_S32 *weights = a->u8Type == 1 ? c->ps32PreselWeights
                              : a->u8Type == 2 ? c->ps32TransWeights1
                              : a->u8Type == 3 ? c->ps32TransWeights2
                                               : nullptr;
          const TAMR_U32 stride = a->u8Type == 1 || a->u8Type == 4 ? c->u32PreselStride : c->u32TransStride;
          // An unknown action ends the pass with an error at the first position where its rule
          // applies; changes made up to then stay in the layers.
          if (a->u8Type < 1 || a->u8Type > 4) return KX_USEXT_ERR_NOT_SUPPORTED;
          if (a->u8Target >= stride) continue;
          const size_t at = (size_t)i * stride + a->u8Target;
          if (a->u8Type == 4) {
            if (c->pu8FuzzyTables != nullptr) c->pu8FuzzyTables[at] = (uint8_t)a->s16Value;
          } else if (weights != nullptr) {
            weights[at] = (TAMR_S32)hlp_Scale((TAMR_U32)weights[at], factor);
          }
        }
      }
    }
    return 0;
  }

  // Moves positions [to, n) down to `from`.
  void Remove(TAMR_S32 from, TAMR_S32 to) {
    UsFeatureContext *c = w->c;
    const size_t moved = (size_t)(n - to);
    const auto shift = [&](void *base, size_t width) {
      if (base == nullptr || width == 0) return;
      uint8_t *b = static_cast<uint8_t *>(base);
      tts_kx_cstdlib_memmove(b + (size_t)from * width, b + (size_t)to * width, moved * width);
    };
    for (unsigned f = 2; f < US_FEATURE_COUNT; ++f) {
      if (f != 59) shift(c->apu8Layers[f], 1);
      shift(c->apu16Layers[f], 2);
    }
    shift(c->ps16SylTrans, US_SYL_TRANS_VALUES * 2);
    shift(c->pu8SylChunk, US_SYL_CHUNK_BYTES);
    shift(c->ps32PreselWeights, (size_t)c->u32PreselStride * 4);
    shift(c->ps32TransWeights1, (size_t)c->u32TransStride * 4);
    shift(c->ps32TransWeights2, (size_t)c->u32TransStride * 4);
    shift(c->pu8FuzzyTables, c->u32PreselStride);
    shift(c->ps32Units, (size_t)c->u32UnitsPerPhoneme * 4);
    n -= to - from;
  }

  bool InPrompt(TAMR_S32 i) const {
    const TAMR_S32 *u = L.Units(i);
    return u != nullptr && u[0] == US_UNIT_IN_PROMPT;
  }

  // Positions of recorded prompts go; one in the middle of a sentence after
  // a phoneme leaves a pause of length 1.
  void RemoveRecordedPrompts() {
    if (w->c->s16PromptWords <= 0) return;
    for (TAMR_S32 i = 0; i < n - 1; ++i) {
      if (!InPrompt(i)) continue;
      TAMR_S32 j = i + 1;
      while (j < n - 1 && InPrompt(j)) ++j;
      // The markers of the removed stretch move to position j, which survives; the sum is capped
      // at 0xFFFF, the most a two-byte layer holds.
      uint64_t markers = Get(US_F_MARKERS, j);
      for (TAMR_S32 q = i; q < j; ++q) markers += Get(US_F_MARKERS, q);
      Set(US_F_MARKERS, j, markers >= 0xFFFF ? 0xFFFF : (TAMR_U32)markers);
      if (i > 0 && j < n - 1 && !Pause(i - 1)) {
        Set(US_F_PHONEME, i, US_PAUSE);
        Set(US_F_MARKERS, i, 0);
        Set(US_F_PAUSE, i, 1);
        L.SetUnits(i, US_UNIT_FREE);
        // Keeps the new pause out of the removal. For a prompt at 4 to 6, position 4 becomes the
        // pause, 5 and 6 go, and the old position 7 is now 5.
        ++i;
      }
      if (i < j) Remove(i, j);
    }
  }

  void Trace() {
    KxLog *log = w->log;
    if (tts_kx_log_GetLogLevel(log) < 6) return;
    UsFeatureContext *c = w->c;
    char type[64];
    for (unsigned f = 1; f < US_FEATURE_COUNT; ++f) {
      if ((f >= 2 && f <= 5) || f == US_F_SYL_TRANS || f == US_F_SYL_CHUNK) continue;
      const void *data = nullptr;
      uint64_t bytes = 0;
      const char *kind = "u8";
      if (c->apu8Layers[f] != nullptr) {
        data = c->apu8Layers[f];
        bytes = (uint64_t)n;
      } else if (c->apu16Layers[f] != nullptr) {
        data = c->apu16Layers[f];
        bytes = 2 * (uint64_t)n;
        kind = "u16";
      } else if (f == US_F_PRESEL_W || f == US_F_TRANS_W1 || f == US_F_TRANS_W2) {
        data = f == US_F_PRESEL_W ? c->ps32PreselWeights : f == US_F_TRANS_W1 ? c->ps32TransWeights1 : c->ps32TransWeights2;
        bytes = 4 * (uint64_t)n * (f == US_F_PRESEL_W ? c->u32PreselStride : c->u32TransStride);
        kind = "u32";
      } else if (f == US_F_FUZZY) {
        data = c->pu8FuzzyTables;
        bytes = (uint64_t)n * c->u32PreselStride;
      }
      if (data == nullptr) continue;
      if (f == 1) {
        tts_kx_log_OutBinary(log, w->caller, 6, 99, "78", "application/x-maltovine-marker-counts;version=4.0", data,
                             (TAMR_U32)bytes, nullptr);
        continue;
      }
      type[0] = 0;
      tts_kx_auxil_strlcat(type, "application/x-maltovine-", sizeof type);
      tts_kx_auxil_strlcat(type, kind, sizeof type);
      tts_kx_auxil_strlcat(type, "-feat-", sizeof type);
      char number[12];
      tts_kx_auxil_strlcat(type, tts_kx_WZ_utoa(f, number, 10), sizeof type);
      tts_kx_log_OutBinary(log, w->caller, 6, 100, "78", type, data, (TAMR_U32)bytes, nullptr);
    }
  }
};

}  // namespace

// Values above limit and those at or below value stay: with value 1 and limit 5, a 3 becomes 1
// while 7 and 0 remain. Position e is outside the range, and a start of 0 or less changes nothing.
void usextract_loc_LastAccent(UsWalk *w, unsigned f, TAMR_S32 e, TAMR_S32 s, TAMR_U32 value, TAMR_U32 limit) {
  if (s <= 0 || e <= 0) return;
  for (TAMR_S32 p = e - 1; p >= s; --p) {
    const TAMR_U32 x = w->L.Get(f, p);
    if (x <= limit && x > value) w->L.Set(f, p, value);
  }
}

// e is the position after the last one the walk placed. The last syllable, word and phrase get
// their final values first, then the pause is written and s16Positions changes from the
// reservation to the filled count.
TAMR_ERROR usextract_loc_CloseSentence(UsWalk *w, TAMR_S32 e) {
  UsLayers &L = w->L;
  usextract_loc_FinishPrompt(w);
  // The last phrase ends at the sentence's last phoneme.
  for (TAMR_S32 i = e - 1; i >= 0; --i) {
    L.Set(US_F_BOUNDARY_CLASS, i, 5);
    if (i < 1 || !L.Pause(i)) break;
  }
  L.Fill(13, w->sylStart, e - 1, 3);
  L.Fill(72, w->sylStart, e - 1, 5);
  const TAMR_U32 syl = w->sylStart == w->phr[4] ? 0 : 1;
  L.AtMost(66, w->sylStart, e - 1, syl);
  L.AtMost(178, w->sylStart, e - 1, syl);
  L.Fill(11, w->wordStart, e - 1, 5);
  L.Fill(74, w->wordStart, e - 1, 5);
  const TAMR_U32 word = w->wordStart == w->phr[4] ? 0 : 1;
  L.Fill(68, w->wordStart, e - 1, word);
  L.Fill(185, w->wordStart, e - 1, word);
  usextract_loc_LastAccent(w, 67, e, w->lastWeak, 1, 5);
  usextract_loc_LastAccent(w, 177, e, w->lastMiddle, 6, 10);
  usextract_loc_LastAccent(w, 177, e, w->lastStrong, 1, 10);
  if (w->pauses > 0) L.Fill(15, 0, w->lastPause - 1, 1);

  // The final pause; the walk never writes past the reservation.
  if (e >= L.limit) {
    // Tested here because UsLayers::Set silently drops a write beyond the limit, and a count of e
    // + 1 would then include a pause that was not stored.
    usextract_loc_Public(w, KX_USEXT_MSG_OVERFLOW, "%s%d%s%d", "allocated", (int)L.limit, "required", (int)e + 1);
    return KX_USEXT_ERR_OVERFLOW;
  }
  L.Set(US_F_PHONEME, e, US_PAUSE);
  const uint64_t pause = usextract_loc_Attach(w, e, w->c->u32MarkerCount - w->nextMarker);
  if (w->pauseLengths) L.Set(US_F_PAUSE, e, pause >= 0xFFFF ? 0xFFFF : (TAMR_U32)pause);
  L.Set(US_F_BOUNDARY_CLASS, e, 5);
  for (TAMR_S32 i = e - 1; i >= 0 && L.Pause(i); --i) L.Set(US_F_BOUNDARY_CLASS, i, 5);
  L.Set(11, e, 5);
  L.Set(13, e, 3);
  L.Set(29, e, L.Get(29, e - 1));
  if (L.Has(US_F_EXCLUDE) && w->segCursor < w->segCount && w->segSymbol[w->segCursor] == US_PAUSE)
    L.Set(US_F_EXCLUDE, e, w->segFlag[w->segCursor]);
  w->c->s16Positions = (TAMR_S16)(e + 1);
  return 0;
}

// The rules see the prompt positions before RemoveRecordedPrompts closes the gaps, and the trace
// shows the shortened result. If GenericRules fails, s16Positions keeps the filled count and the
// prompt positions are still there.
TAMR_ERROR usextract_loc_SentencePasses(UsWalk *w) {
  Passes p{w, w->L, w->c->s16Positions, w->v};
  p.PauseValues();
  p.Feature75();
  p.SentenceType();
  p.SyllableEdges();
  p.Plosives();
  p.Feature20();
  p.Feature16();
  p.NuclearStress();
  p.SyllableClass();
  p.Counts();
  if (p.Has(US_F_BOUNDARY_CLASS)) {
    p.Chunks();
    p.Feature180();
    p.Neighbours();
    p.Shapes();
    p.PhraseInitial();
    p.ForwardRhythm();
    p.BackwardRhythm();
  }
  p.WordSyllables();
  p.Feature35();
  p.TreeTargets();
  p.SyllableTransitions();
  p.SyllableChunk();
  TAMR_ERROR e = p.GenericRules();
  if (e != 0) return e;
  p.RemoveRecordedPrompts();
  w->c->s16Positions = (TAMR_S16)p.n;
  p.Trace();
  return 0;
}
