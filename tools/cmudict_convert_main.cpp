// Command-line front end of the lexicon converter:
//   cmudict_convert LEXICON PHONE-TABLE HAND-WRITTEN-SOURCE OUTPUT
// writes the dictionary source that tools/dctcompile compiles, its
// transcriptions in the voice codes of the phone table;
//   cmudict_convert --phmp PHONE-TABLE PHMP-SOURCE OUTPUT
// writes the phoneme-map source with the [VOIC] and [LANG] maps of the same
// table added.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "tools/cmudict.h"
#include "tools/source_text.h"

namespace {

int Usage(const char *self) {
  std::fprintf(stderr,
               "usage: %s LEXICON PHONE-TABLE HAND-WRITTEN-SOURCE OUTPUT\n"
               "       %s --phmp PHONE-TABLE PHMP-SOURCE OUTPUT\n",
               self, self);
  return 2;
}

bool ReadAll(const char *self, std::initializer_list<std::pair<const char *, std::string *>> files) {
  for (auto [path, out] : files) {
    if (!kxtools::ReadWholeFile(path, out)) {
      std::fprintf(stderr, "%s: cannot read %s\n", self, path);
      return false;
    }
  }
  return true;
}

int Write(const char *self, const char *path, const std::string &text) {
  if (kxtools::WriteWholeFile(path, text)) return 0;
  std::fprintf(stderr, "%s: cannot write %s\n", self, path);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) return Usage(argv[0]);
  std::string error;
  std::map<std::string, char> codes;
  if (std::strcmp(argv[1], "--phmp") == 0) {
    std::string tableText, head;
    if (!ReadAll(argv[0], {{argv[2], &tableText}, {argv[3], &head}})) return 1;
    if (!kxtools::ParseVoiceCodes(tableText, &codes, &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
      return 1;
    }
    return Write(argv[0], argv[4], kxtools::PhmpSourceWithVoiceCodes(head, codes));
  }
  std::string lexicon, tableText, head, source;
  if (!ReadAll(argv[0], {{argv[1], &lexicon}, {argv[2], &tableText}, {argv[3], &head}})) return 1;
  std::map<std::string, std::string> table;
  kxtools::CmuConvertStats stats;
  if (!kxtools::ParseArpabetTable(tableText, &table, &error) || !kxtools::ParseVoiceCodes(tableText, &codes, &error) ||
      !kxtools::ConvertCmuLexicon(lexicon, table, head, &source, &error, &stats, &codes)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  if (const int failed = Write(argv[0], argv[4], source)) return failed;
  std::printf("lexicon: %zu entries, %zu written, %zu repeats merged, %zu left to the hand-written source\n",
              stats.entries, stats.written, stats.merged, stats.overridden);
  return 0;
}
