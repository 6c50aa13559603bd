// A scripted stand-in for the user-dictionary engine "DCTEG": answers from
// a table of keys, multiword lengths of first words, a settable failure,
// and a record of every key it was asked and every load request, so that
// the key variants and the user word-list component can be tested without
// dictionary data.
#ifndef KX_TESTS_FAKE_DCTEG_H
#define KX_TESTS_FAKE_DCTEG_H

#include <map>
#include <string>
#include <vector>

#include "frontend/dictionaries/dcteg.h"
#include "kx_tts.h"
#include "platform/objc.h"

namespace kxtest {

class FakeDcteg {
 public:
  struct Entry {
    TAMR_U32 type = 1;      // 1 phonetic, 4 orthographic
    std::string text;       // transcriptions joined by 0x12, or the replacement
    std::string language;   // empty: the word's own
    std::string uri = "mem:user";
  };
  struct Load {
    std::string uri, name, contentType;
    bool hasUri = false, hasName = false;
    std::string data;
    TAMR_U32 size = 0;
    KX_HSAFE passThrough{};
  };

  FakeDcteg();
  FakeDcteg(const FakeDcteg &) = delete;
  FakeDcteg &operator=(const FakeDcteg &) = delete;

  void Add(const std::string &key, TAMR_U32 type, const std::string &text, const std::string &language = "") {
    entries[key] = Entry{type, text, language, "mem:user"};
  }
  // " 2 3 " style answer for a first word; the largest count is computed.
  void AddMultiWord(const std::string &word, const std::vector<unsigned> &counts);

  std::map<std::string, Entry> entries;
  std::map<std::string, std::vector<unsigned>> multiWords;
  // Keys in the order asked, by Lookup_Utf8 and LookupMultiWordLengths.
  std::vector<std::string> asked, askedMultiWord;
  std::vector<TAMR_S32> traces;          // the trace mode of each lookup
  std::vector<std::string> languages;    // the word language of each lookup ("-" for none)
  std::vector<Load> loads;
  std::vector<void *> unloads;
  TAMR_ERROR lookupFailure = 0;  // returned by every lookup when set
  TAMR_ERROR loadResult = 0;
  TAMR_U32 active = 1;           // IsDictActive

  const IDcteg *Table() const { return &table_; }
  KX_HSAFE Handle() { return KX_HSAFE{this, KX_DCTEG_CHECK}; }
  KxObjcObject Object() { return KxObjcObject{KX_OBJC_KIND_INTERFACE, &table_, Handle(), 0}; }

 private:
  static FakeDcteg *Self(KX_HSAFE h);
  static TAMR_ERROR LoadDictionary(KX_HSAFE h, const UDctLoadRequest *request, KX_HSAFE *phDct);
  static TAMR_ERROR UnloadDictionary(KX_HSAFE h, KX_HSAFE hDct);
  static TAMR_U32 IsDictActive(KX_HSAFE h);
  static TAMR_ERROR Lookup(KX_HSAFE h, const char *key, TAMR_U16 *length, char *output, TAMR_U32 *type,
                           const char **language, const char **uri, TAMR_S32 trace);
  static TAMR_ERROR MultiWord(KX_HSAFE h, const char *word, TAMR_U16 *length, char *buffer, TAMR_U16 *maximum);

  IDcteg table_{};
  int handles_ = 0;
};

}  // namespace kxtest

#endif
