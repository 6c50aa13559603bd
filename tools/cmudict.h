// The CMU lexicon as Debian's festlex-cmu package writes it (one Scheme
// list an entry: word, part of speech, syllables of ARPAbet phones with a
// stress digit), the ARPAbet to W&Z+ table of the demo language, and the
// conversion of the lexicon into the dictionary source tools/dctcompile
// reads. The tree trainer reads the lexicon through the same functions.
#ifndef KX_TOOLS_CMUDICT_H
#define KX_TOOLS_CMUDICT_H

#include <map>
#include <string>
#include <vector>

namespace kxtools {

struct CmuSyllable {
  std::vector<std::string> phones;  // lower-case ARPAbet, no digits
  int stress = 0;                   // 0 none, 1 primary, 2 secondary
};

struct CmuEntry {
  std::string word;  // as the lexicon writes it (may hold capitals)
  std::string pos;   // "nil" when the lexicon gives none
  std::vector<CmuSyllable> syllables;
};

// One line: ("word" pos (((ph ph) 1) ((ph) 0) ...)). False for a line
// that is not an entry (the "MNCL" header, blank lines) or is malformed.
bool ParseCmuLine(const std::string &line, CmuEntry *entry);

// Every entry of the lexicon text, in file order. Lines that are not
// entries are counted in *skipped (when given).
std::vector<CmuEntry> ParseCmuLexicon(const std::string &text, size_t *skipped = nullptr);

// The table "ARPABET <TAB> W&Z+ [<TAB> CODE [<TAB> example]]" (blank lines,
// '#' comments and the "mark" lines ignored); keys are folded to lower
// case. False with *error naming the line for a line without a symbol.
bool ParseArpabetTable(const std::string &text, std::map<std::string, std::string> *table, std::string *error);

// The voice codes of the same table: W&Z+ symbol -> the voice's one-byte
// phone code, and from the lines "mark W&Z+ CHARACTER" the W&Z+ stress and
// syllable marks -> the voice's annotation characters. False with *error
// for a line without a one-byte code, or a symbol given two codes.
bool ParseVoiceCodes(const std::string &text, std::map<std::string, char> *codes, std::string *error);

// A W&Z+ transcription (symbols separated by blanks) in the voice codes,
// one byte per symbol ("h @ . ' l o&U" -> "hx-'lo"). False with *error for
// a symbol the codes lack.
bool WzpToVoiceCodes(const std::string &wzp, const std::map<std::string, char> &codes, std::string *out,
                     std::string *error);

// The [VOIC] and [LANG] sections of a phoneme-map source over the codes
// (both W&Z+ -> code; the marks only in [LANG], the map transcriptions go
// through), written after `head`, the rest of the source.
std::string PhmpSourceWithVoiceCodes(const std::string &head, const std::map<std::string, char> &codes);

// The W&Z+ symbol of a phone with the stress of its syllable (the key with
// the digit first, then without it); empty when the table has neither.
std::string ArpabetToWzp(const std::map<std::string, std::string> &table, const std::string &phone, int stress);

// The transcription of an entry: symbols separated by blanks, "." between
// syllables, "'" (primary) or '"' (secondary) at the start of a stressed
// syllable. False with *error for a phone the table lacks.
bool CmuToWzp(const CmuEntry &entry, const std::map<std::string, std::string> &table, std::string *wzp,
              std::string *error);

// The comment lines every file made from the lexicon begins with: where it
// comes from, that it is modified, and its copyright.
extern const char kCmuNotice[];

struct CmuConvertStats {
  size_t entries = 0;      // lexicon entries read
  size_t written = 0;      // g2p entries written from the lexicon
  size_t merged = 0;       // entries dropped as a repeat of one already written
  size_t overridden = 0;   // entries dropped because the hand-written source has the key
};

// The dictionary source: the notice, the hand-written source `head` as it stands
// (configuration, abbreviations, the letters and the words the lexicon
// lacks), then its "[g2p]" section grown by every lexicon entry whose
// lower-cased key the head's g2p section does not hold. An entry is
// "TRANSCRIPTION" or, with a part of speech, "TRANSCRIPTION|||POS". The
// head must have a "[g2p]" section. With `codes`, every transcription is
// written in the voice codes: the lexicon's, and those of the head's g2p
// section that name no language (a foreign word keeps its W&Z+, which the
// cross-language conversion reads).
bool ConvertCmuLexicon(const std::string &lexicon, const std::map<std::string, std::string> &table,
                       const std::string &head, std::string *source, std::string *error,
                       CmuConvertStats *stats = nullptr, const std::map<std::string, char> *codes = nullptr);

}  // namespace kxtools

#endif
