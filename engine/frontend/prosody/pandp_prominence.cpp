// Prominence in the PandP method: in every level-1 phrase the accentable
// words (by the "PROM" part-of-speech list) get an accent and the
// rightmost of them the main accent; inside noun-phrase chunks the
// stress-shift rules may move the main accent one word to the left.
#include "frontend/prosody/pandp_phrasing.h"
#include "platform/cstdlib.h"

namespace {

// Sets the prm value of the sentence's words from level 1 of the prosodic structure, working from
// right to left. tts_kx_getProminence runs two passes in a fixed order: the first writes the
// accents, and the second looks for neighbouring accents among them and swaps some. The sentence
// is their shared state, so that order matters; the structure itself is only read.
#define hlp_Log tts_kx_pandp_Log

constexpr uint8_t kAccented = 1, kMainAccent = 2;

const char *hlp_Or(const char *s) { return s != nullptr ? s : ""; }

// The part of speech must equal a listed tag exactly; a word without one is not accentable.
bool hlp_Accentable(const PandPData *d, TAMR_U16 w) {
  const char *pos = d->sent.words[w].defStrings[d->rules.defPos];
  if (pos == nullptr) return false;
  for (TAMR_U16 k = 0; k < d->rules.numPromPos; ++k) {
    const char *listed = tts_kx_pandp_Str(&d->rules, d->rules.promPos[k]);
    if (listed != nullptr && tts_kx_cstdlib_strcmp(listed, pos) == 0) return true;
  }
  return false;
}

}  // namespace

TAMR_ERROR tts_kx_setPhraseProminences(PandPData *d) {
  hlp_Log(d->rsrc, "DO setPhraseProminences()");
  const ProsodicLevel *level = &d->structure.level[1];
  // Testing before the decrement lets an unsigned index reach 0 and handles an empty level.
  for (TAMR_U16 k = level->count; k-- > 0;) {
    const ProsodicNode &n = level->nodes[k];
    hlp_Log(d->rsrc, "processing (phrase) node %d", k);
    tts_kx_printNode(d, &n, k);
    // Set again for each phrase, so each gets its own main accent.
    bool main = true;
    const TAMR_U16 end = n.endWordIdx < d->sent.numWords ? n.endWordIdx : d->sent.numWords;
    // Each word is tested once, whatever the list repeats.
    for (TAMR_U16 w = end; w-- > n.fromWordIdx;) {
      if (!hlp_Accentable(d, w)) continue;
      PandPWord &word = d->sent.words[w];
      // In a phrase of words 4 to 7 where 5 and 7 are accentable, 7 gets 2 and 5 gets 1. The other
      // words keep the value they had.
      word.prm = main ? kMainAccent : kAccented;
      hlp_Log(d->rsrc, main ? "set word[%d] %s to _MAINACCENT" : "set word[%d] %s to _ACCENTED", w,
              hlp_Or(word.defStrings[d->rules.defOrt]));
      main = false;
    }
  }
  tts_kx_printLevel(d, level, "AFTER SET PHRASE PROMINENCE");
  return 0;
}

TAMR_ERROR tts_kx_setCompoundProminences(PandPData *d) {
  hlp_Log(d->rsrc, "DO setCompoundProminences()");
  const ProsodicLevel *level = &d->structure.level[1];
  PandPSentence *s = &d->sent;
  const TAMR_U16 phr = d->rules.defPhr, ort = d->rules.defOrt;
  for (TAMR_U16 k = level->count; k-- > 0;) {
    const ProsodicNode &n = level->nodes[k];
    hlp_Log(d->rsrc, "processing (phrase) node %d", k);
    tts_kx_printNode(d, &n, k);
    const TAMR_U16 end = n.endWordIdx < s->numWords ? n.endWordIdx : s->numWords;
    for (TAMR_U16 g = end; g-- > n.fromWordIdx;) {
      const PandPSpan *span = s->words[g].spans != nullptr ? &s->words[g].spans[phr] : nullptr;
      // The chunk must end at this word and begin inside the phrase, so that no accent moves
      // across a phrase border.
      if (span == nullptr || span->bEnd == 0 || span->fromWordIdx < n.fromWordIdx || span->fromWordIdx > g) continue;
      const TAMR_U16 first = span->fromWordIdx;
      const PandPSpan *start = s->words[first].spans != nullptr ? &s->words[first].spans[phr] : nullptr;
      if (start == nullptr || start->label == nullptr || tts_kx_cstdlib_strcmp(start->label, "NP") != 0) continue;
      hlp_Log(d->rsrc, "  processing (NP phrase) node %d,%d", first, g);
      bool fired = false;
      // Looks for an accented word directly before the main accent. Values 1, 2 on words 5 and 6
      // become 2, 1 when a rule matches word 6; the first match ends the work on this chunk.
      for (TAMR_U16 t = g; t > first && !fired; --t) {
        if (s->words[t].prm != kMainAccent || s->words[t - 1].prm != kAccented) continue;
        hlp_Log(d->rsrc, "    found PRM pattern word[%d]=%s PRM=%d word[%d]=%s PRM=%d : apply rules", t - 1,
                hlp_Or(s->words[t - 1].defStrings[ort]), 1, t, hlp_Or(s->words[t].defStrings[ort]), 2);
        for (TAMR_U16 q = 0; q < d->rules.numPromRules && !fired; ++q) {
          RuleDef def{RULE_DOMAIN_SINGLEWORD, t, 0, 0};
          TAMR_U32 matched = 0;
          const TAMR_ERROR e = tts_kx_matchPANDPRULE_TRule(d, &d->rules.promRules[q], &def, &matched);
          if (e != 0) return e;
          if (matched != 1) continue;
          hlp_Log(d->rsrc, "  stress shift rule %d FIRED", q);
          s->words[t].prm = kAccented;
          s->words[t - 1].prm = kMainAccent;
          fired = true;
        }
      }
      if (!fired) hlp_Log(d->rsrc, "    no rules fire");
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_getProminence(PandPData *d) {
  TAMR_ERROR e = tts_kx_setPhraseProminences(d);
  if (e == 0) e = tts_kx_setCompoundProminences(d);
  if (e == 0) tts_kx_printAsString(d, &d->structure.level[1], "FEPHRRES: ");
  return e;
}
