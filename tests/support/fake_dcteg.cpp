// The scripted user-dictionary engine.
#include "fake_dcteg.h"

#include <algorithm>
#include <cstring>

namespace kxtest {

// Plays the user-dictionary engine from maps that a test fills, and keeps a record of what it was
// asked. The constructor puts static functions in the table; each one recovers the object from the
// handle through Self() and then reads the public maps and settings. Requests are recorded before
// a scripted failure or a missing key is reported, so a test can check them in either case. Loaded
// dictionaries are only noted and do not feed the lookups.
FakeDcteg::FakeDcteg() {
  table_.LoadDictionary = &FakeDcteg::LoadDictionary;
  table_.UnloadDictionary = &FakeDcteg::UnloadDictionary;
  table_.IsDictActive = &FakeDcteg::IsDictActive;
  table_.Lookup_Utf8 = &FakeDcteg::Lookup;
  table_.LookupMultiWordLengths = &FakeDcteg::MultiWord;
}

void FakeDcteg::AddMultiWord(const std::string &word, const std::vector<unsigned> &counts) {
  // A second call for the same word replaces its counts.
  multiWords[word] = counts;
}

FakeDcteg *FakeDcteg::Self(KX_HSAFE h) {
  if (h.u32Check != KX_DCTEG_CHECK || h.pHandleData == nullptr) return nullptr;
  return static_cast<FakeDcteg *>(h.pHandleData);
}

TAMR_ERROR FakeDcteg::LoadDictionary(KX_HSAFE h, const UDctLoadRequest *request, KX_HSAFE *phDct) {
  FakeDcteg *self = Self(h);
  if (self == nullptr) return KX_DCTEG_ERR_INVALID_HANDLE;
  // Cleared first, so a failed load leaves an empty handle behind.
  if (phDct != nullptr) *phDct = KX_HSAFE{};
  // The request is copied, so the record does not depend on the caller's memory. hasUri and
  // hasName keep a null apart from an empty string.
  Load l;
  l.hasUri = request->uri != nullptr;
  l.uri = request->uri ? request->uri : "";
  l.hasName = request->name != nullptr;
  l.name = request->name ? request->name : "";
  l.contentType = request->contentType ? request->contentType : "";
  // Taken by size and not as a C string, so zero bytes inside the data survive.
  if (request->data != nullptr) l.data.assign(static_cast<const char *>(request->data), request->size);
  l.size = request->size;
  l.passThrough = request->fetchProperties;
  self->loads.push_back(l);
  if (self->loadResult != 0) return self->loadResult;
  // All loads share one pointer and differ in the check value: the first gets the base plus 1, the
  // second plus 2. Failed loads count as well.
  if (phDct != nullptr) *phDct = KX_HSAFE{&self->handles_, KX_DCTEG_DCT_CHECK + (TAMR_U32)self->loads.size()};
  return 0;
}

TAMR_ERROR FakeDcteg::UnloadDictionary(KX_HSAFE h, KX_HSAFE hDct) {
  FakeDcteg *self = Self(h);
  if (self == nullptr) return KX_DCTEG_ERR_INVALID_HANDLE;
  // Only the pointer is compared, so a handle from any load of this fake is accepted, and unloads
  // tells how many there were but not which.
  if (hDct.pHandleData != &self->handles_) return KX_DCTEG_ERR_INVALID_HANDLE;
  self->unloads.push_back(hDct.pHandleData);
  return 0;
}

TAMR_U32 FakeDcteg::IsDictActive(KX_HSAFE h) {
  FakeDcteg *self = Self(h);
  return self != nullptr ? self->active : 0;
}

TAMR_ERROR FakeDcteg::Lookup(KX_HSAFE h, const char *key, TAMR_U16 *length, char *output, TAMR_U32 *type,
                             const char **language, const char **uri, TAMR_S32 trace) {
  FakeDcteg *self = Self(h);
  if (self == nullptr) return KX_DCTEG_ERR_INVALID_HANDLE;
  if (key == nullptr || key[0] == 0 || length == nullptr || output == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  // The three lists grow together, so the same index in each describes one lookup.
  self->asked.push_back(key);
  self->traces.push_back(trace);
  self->languages.push_back(language != nullptr && *language != nullptr ? *language : "-");
  if (self->lookupFailure != 0) return self->lookupFailure;
  auto it = self->entries.find(key);
  if (it == self->entries.end()) return KX_DCTEG_ERR_NOT_FOUND;
  const Entry &e = it->second;
  // On entry the length is the buffer's capacity and must cover the terminator; on success it
  // becomes the text length without it. "ab" needs 3 and reports 2. Too small a buffer is left
  // untouched.
  if (e.text.size() + 1 > *length) return KX_DCTEG_ERR_BUFFER_TOO_SMALL;
  std::memcpy(output, e.text.c_str(), e.text.size() + 1);
  *length = (TAMR_U16)e.text.size();
  if (type != nullptr) *type = e.type;
  if (language != nullptr) {
    // The language comes in as the word's own and goes out only if the entry differs: for a word
    // in "eng", an "eng" entry gives null and a "fra" entry gives "fra".
    const char *word = *language;
    *language = e.language.empty() || (word != nullptr && e.language == word) ? nullptr : e.language.c_str();
  }
  // Points into the stored entry, so it holds until that entry is replaced or removed.
  if (uri != nullptr) *uri = e.uri.c_str();
  return 0;
}

TAMR_ERROR FakeDcteg::MultiWord(KX_HSAFE h, const char *word, TAMR_U16 *length, char *buffer, TAMR_U16 *maximum) {
  FakeDcteg *self = Self(h);
  if (self == nullptr) return KX_DCTEG_ERR_INVALID_HANDLE;
  if (word == nullptr || length == nullptr || buffer == nullptr || maximum == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  self->askedMultiWord.push_back(word);
  auto it = self->multiWords.find(word);
  if (it == self->multiWords.end()) {
    *length = 0;
    return KX_DCTEG_ERR_NOT_FOUND;
  }
  // The leading space puts a space on both sides of each number: counts 2 and 3 give " 2 3 ",
  // length 5, which needs a buffer of 6.
  std::string text = " ";
  // The maximum is only ever raised, so a caller can carry it across words: 1 becomes 3 for counts
  // 2 and 3, while 4 stays 4. This happens even if the buffer then proves too small.
  for (unsigned c : it->second) {
    text += std::to_string(c) + " ";
    *maximum = (TAMR_U16)std::max<unsigned>(*maximum, c);
  }
  if (text.size() + 1 > *length) return KX_DCTEG_ERR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = (TAMR_U16)text.size();
  return 0;
}

}  // namespace kxtest
