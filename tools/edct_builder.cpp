// Editable user-dictionary builder over the engine's Dictionary object.
#include "tools/edct_builder.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "frontend/dictionaries/dictionary.h"

namespace kxtools {

namespace {

struct Sink {
  std::vector<uint8_t> bytes;
  size_t pos = 0;

  static size_t Write(const void *buffer, size_t size, size_t count, void *inst) {
    auto *s = static_cast<Sink *>(inst);
    const size_t n = size * count;
    if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
    if (n) std::memcpy(s->bytes.data() + s->pos, buffer, n);
    s->pos += n;
    // Like fwrite, the result is the number of items, not of bytes.
    return count;
  }
  static int Seek(void *inst, long offset, int origin) {
    // Only absolute positions are accepted. A position past the end is allowed, and the next
    // non-empty write fills the gap with zeros.
    if (origin != 0 || offset < 0) return -1;
    static_cast<Sink *>(inst)->pos = (size_t)offset;
    return 0;
  }
  static int Error(void *) { return 0; }
};

void *MallocFn(void *, size_t n) { return std::malloc(n); }
void *CallocFn(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *ReallocFn(void *, void *p, size_t n) { return std::realloc(p, n); }
void FreeFn(void *, void *p) { std::free(p); }

// Keeps empty fields: "a", two tabs and "b" give three fields, so n tabs yield n + 1. The parser
// can thus tell an empty field from a missing one.
std::vector<std::string> SplitTabs(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Throws, so callers must release the engine objects they hold before calling it.
[[noreturn]] void Fail(const std::string &what, int code) {
  std::ostringstream msg;
  msg << what << " (code " << code << ")";
  throw std::runtime_error(msg.str());
}

}  // namespace

std::vector<EdctSourceEntry> ParseEdctSource(const std::string &text) {
  std::vector<EdctSourceEntry> entries;
  std::istringstream in(text);
  std::string line;
  // The number advances for skipped lines too, so messages match the line shown in an editor.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = SplitTabs(line);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (f.size() != 4) throw std::runtime_error(where + "expected key, type, text and language separated by tabs");
    EdctSourceEntry e;
    e.key = f[0];
    if (f[1] == "phonetic") {
      // These numbers go to the engine unchanged as the item type, and the builder also tests for
      // 1 when it sizes the text.
      e.type = 1;
    } else if (f[1] == "orthographic") {
      e.type = 4;
    } else {
      throw std::runtime_error(where + "unknown entry type \"" + f[1] + "\"");
    }
    e.text = f[2];
    e.language = f[3];
    e.line = number;
    if (e.key.empty() || e.text.empty() || e.language.empty()) throw std::runtime_error(where + "empty field");
    entries.push_back(std::move(e));
  }
  return entries;
}

// Creates a dictionary, adds the entries in source order, then archives it into a Sink. Each
// engine call reports through code, where nonzero means failure and ends in an exception.
std::vector<uint8_t> BuildEdctArchive(const std::vector<EdctSourceEntry> &entries, bool scramble) {
  OOCAllocator alloc = {MallocFn, CallocFn, ReallocFn, FreeFn, nullptr};
  // The language of the first entry describes the whole dictionary; with no entries a null spec is
  // passed instead. The pointer borrows the entry's string, so entries must stay unchanged
  // meanwhile.
  TranscriptionSpec spec{entries.empty() ? nullptr : entries.front().language.c_str(), nullptr, nullptr};
  Dictionary *dct = nullptr;
  int code = tts_kx_PNEW_Dictionary_Con(&alloc, spec.szLangInfo ? &spec : nullptr, nullptr, nullptr, nullptr, 0,
                                        &dct);
  if (code != 0) Fail("the dictionary could not be made", code);
  for (const EdctSourceEntry &e : entries) {
    // Phonetic text is sized with its terminating NUL, orthographic text without: "abc" gives 4
    // for type 1 and 3 for type 4.
    TranscriptionItem item{e.type, const_cast<char *>(e.text.c_str()), e.text.size() + (e.type == 1 ? 1 : 0)};
    TranscriptionSpec entrySpec{e.language.c_str(), nullptr, nullptr};
    code = tts_kx_Dictionary_AddWord(dct, e.key.c_str(), &item, &entrySpec);
    if (code != 0) {
      tts_kx_RefCounted_DecRefCount(dct);
      Fail("line " + std::to_string(e.line) + ": the engine refused \"" + e.key + "\"", code);
    }
  }
  static const BinBlockStreamWriterCallbacks callbacks = {Sink::Write, Sink::Seek, Sink::Error, nullptr};
  Sink sink;
  BinBlockStreamWriter *writer = nullptr;
  code = tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(&alloc, &alloc, &callbacks, &sink, nullptr, &writer);
  // Each step runs only if the one before succeeded, while the releases below run either way,
  // before Fail can throw.
  if (code == 0) code = tts_kx_Dictionary_ArchiveEx(dct, writer, scramble ? 1 : 0);
  if (code == 0) code = tts_kx_BinBlockStreamWriter_Close(writer);
  if (writer) tts_kx_RefCounted_DecRefCount(writer);
  tts_kx_RefCounted_DecRefCount(dct);
  if (code != 0) Fail("the archive could not be written", code);
  return sink.bytes;
}

}  // namespace kxtools
