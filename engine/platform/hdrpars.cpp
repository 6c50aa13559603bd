// Header-file parser. The parser works on a private copy of the text and
// writes terminators into it; names, values and texts are cut in place and
// copied into the maps.
#include "platform/hdrpars.h"

#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/rsrc.h"

namespace {

// ---- tag records --------------------------------------------------------

// Moves a record: one block holding the record and its text takes over the
// source's maps, whose links are cleared.
TAMR_ERROR hlp_TagCopy(const void *value, KxHeap *heap, void **stored) {
  // On any error return the source still holds its maps, so the caller keeps the duty to close
  // them.
  if (value == nullptr || stored == nullptr) return KX_HDRPARS_ERR_INVALID_ARG;
  auto *src = const_cast<HdrTag *>(static_cast<const HdrTag *>(value));
  const char *text = src->text ? src->text : "";
  size_t n = tts_kx_cstdlib_strlen(text);
  // Record and text share one block, so hlp_TagFree releases both with a single free. The extra
  // byte holds the terminator.
  auto *block = static_cast<unsigned char *>(tts_kx_heap_Alloc(heap, sizeof(HdrTag) + n + 1));
  if (block == nullptr) return KX_HDRPARS_ERR_NO_MEMORY;
  auto *rec = reinterpret_cast<HdrTag *>(block);
  char *t = reinterpret_cast<char *>(block + sizeof(HdrTag));
  tts_kx_cstdlib_memcpy(t, text, n + 1);
  rec->text = t;
  rec->attributes = src->attributes;
  rec->children = src->children;
  // Clearing the links leaves one owner for each map. Without it, the Fail call that follows an
  // insert in Element would close maps that the stored record now uses.
  src->attributes = nullptr;
  src->children = nullptr;
  *stored = rec;
  return 0;
}

// Counterpart of hlp_TagCopy. The maps must be closed before the block is freed, because their
// pointers live in that block. Child maps use the same element functions, so nested records are
// released through here too.
void hlp_TagFree(void *stored, KxHeap *heap) {
  auto *rec = static_cast<HdrTag *>(stored);
  if (rec == nullptr) return;
  if (rec->attributes) tts_kx_zmitmap_ObjClose(rec->attributes);
  if (rec->children) tts_kx_zmitmap_ObjClose(rec->children);
  tts_kx_heap_Free(heap, rec);
}

TAMR_ERROR hlp_OpenTagMap(KxHeap *heap, zmitmap **map) {
  return tts_kx_zmitmap_ObjOpen(heap, 1, map, HDRPARS_TAG_MAP_IELEM);
}

TAMR_ERROR hlp_OpenAttrMap(KxHeap *heap, zmitmap **map) {
  return tts_kx_zmitmap_ObjOpen(heap, 0, map, tts_kx_HDRPARS_ATTR_MAP_IELEM);
}

// ---- parser -------------------------------------------------------------

enum Phase { kExpectRoot, kExpectVersion, kExpectHeader, kInsideHeader };

bool hlp_IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool hlp_IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hlp_IsNameChar(char c) {
  return hlp_IsAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
}
// Stricter than hlp_IsNameChar: an attribute name may not begin with a digit, '-' or '.'. Element
// names get no such first-character test, only a check that they are not empty.
bool hlp_IsAttrStart(char c) { return hlp_IsAlpha(c) || c == '_' || c == ':'; }

// A shorter s ends the comparison at its terminator, which differs from the prefix character
// there, so nothing past the end of s is read.
bool hlp_StartsWith(const char *s, const char *prefix) {
  while (*prefix)
    if (*s++ != *prefix++) return false;
  return true;
}

// Resolves the five entities in place; any other '&' is a format error.
bool hlp_UnescapeStrict(char *s) {
  static const struct {
    const char *name;
    char ch;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  // The write position cannot overtake the read position, since each entity is longer than the one
  // character it becomes. Output is not scanned again: "&amp;lt;" yields "&lt;", not "<".
  char *w = s;
  for (char *r = s; *r;) {
    if (*r != '&') {
      *w++ = *r++;
      continue;
    }
    bool ok = false;
    for (const auto &e : kEntities) {
      if (hlp_StartsWith(r, e.name)) {
        *w++ = e.ch;
        r += tts_kx_cstdlib_strlen(e.name);
        ok = true;
        break;
      }
    }
    // Numeric references such as "&#65;" end here too.
    if (!ok) return false;
  }
  *w = 0;
  return true;
}

// Recursive-descent parser over a terminated, writable buffer that it does not own. Element and
// Content call each other for nested tags, and all of them advance the one cursor p. Names and
// values stay pointers into the buffer until a map insert.
struct Parser {
  KxHeap *heap;
  char *p;
  // Decides which element name is accepted next. Element saves it on entry and restores it after
  // the content, so siblings are judged by the same phase unless a case moves it on.
  Phase phase;
  zmitmap *rootChildren;  // tag map handed up by the last HEADER of the current root
  TAMR_U32 depth;         // elements open around the cursor

  // Counts one element level for the lifetime of an Element call.
  struct Level {
    // Being tied to scope, the count is also restored on every early error return of Element.
    explicit Level(TAMR_U32 &d) : depth(d) { ++depth; }
    ~Level() { --depth; }
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;
    TAMR_U32 &depth;
  };

  void SkipWs() {
    while (hlp_IsWs(*p)) ++p;
  }

  // Skips one comment at the cursor; false on an unclosed comment or one
  // whose "-->" is preceded by '-'.
  bool SkipComment() {
    // Starting after "<!--" keeps the opening dashes from serving as the closing ones, so "<!-->"
    // counts as unclosed.
    char *q = p + 4;
    for (; *q; ++q) {
      if (q[0] == '-' && q[1] == '-' && q[2] == '>') {
        // The position test lets the empty comment "<!---->" through, while "<!-- a --->" fails.
        // The cursor stays put on failure.
        if (q > p + 4 && q[-1] == '-') return false;
        p = q + 3;
        return true;
      }
    }
    return false;
  }

  bool AtComment() const { return hlp_StartsWith(p, "<!--"); }

  TAMR_ERROR SkipWsAndComments() {
    for (;;) {
      SkipWs();
      if (!AtComment()) return 0;
      if (!SkipComment()) return KX_HDRPARS_ERR_FORMAT;
    }
  }

  // Optional "<?xml" prolog at the cursor.
  TAMR_ERROR Prolog() {
    // The prolog is optional, but it must start exactly at the cursor: whitespace before the first
    // one makes the parse fail later in Element, at the '?'.
    if (!hlp_StartsWith(p, "<?xml")) return 0;
    if (!hlp_IsWs(p[5])) return KX_HDRPARS_ERR_FORMAT;
    char *q = p + 6;
    // Shortcut for the two commonest spellings; the literal is 15 characters long, hence the step.
    if (hlp_StartsWith(q, "version=\"1.0\"?>")) {
      p = q + 15;
      return 0;
    }
    if (hlp_StartsWith(q, "version='1.0'?>")) {
      p = q + 15;
      return 0;
    }
    // General form: an attribute list closed by "?>" with version "1.0".
    p = q;
    bool versionOk = false;
    // Attributes other than version are parsed and dropped, so version="1.0" encoding="UTF-8"
    // passes. At the end of the text Attribute fails, which ends the loop.
    for (;;) {
      SkipWs();
      if (hlp_StartsWith(p, "?>")) {
        p += 2;
        return versionOk ? 0 : KX_HDRPARS_ERR_FORMAT;
      }
      char *name = nullptr, *value = nullptr;
      TAMR_ERROR e = Attribute(&name, &value);
      if (e) return e;
      if (tts_kx_cstdlib_strcmp(name, "version") == 0) {
        if (tts_kx_cstdlib_strcmp(value, "1.0") != 0) return KX_HDRPARS_ERR_FORMAT;
        versionOk = true;
      }
    }
  }

  // name ws? '=' ws? quoted value. Cuts name and value in place and
  // unescapes the value.
  TAMR_ERROR Attribute(char **name, char **value) {
    if (!hlp_IsAttrStart(*p)) return KX_HDRPARS_ERR_FORMAT;
    char *n = p;
    while (hlp_IsNameChar(*p)) ++p;
    // The name's end is only remembered here. Writing the terminator now would erase the '=' in
    // a="1" before it is checked.
    char *nameEnd = p;
    SkipWs();
    if (*p != '=') return KX_HDRPARS_ERR_FORMAT;
    ++p;
    SkipWs();
    char quote = *p;
    if (quote != '"' && quote != '\'') return KX_HDRPARS_ERR_FORMAT;
    char *v = ++p;
    while (*p && *p != quote) {
      // A raw '<' is refused inside a value; it has to be written as "&lt;".
      if (*p == '<') return KX_HDRPARS_ERR_FORMAT;
      ++p;
    }
    if (*p == 0) return KX_HDRPARS_ERR_FORMAT;
    *p++ = 0;
    *nameEnd = 0;
    // Unescaping runs up to a terminator, so it has to follow the cut at the closing quote.
    if (!hlp_UnescapeStrict(v)) return KX_HDRPARS_ERR_FORMAT;
    *name = n;
    *value = v;
    return 0;
  }

  // Parses one element and files it according to the phase it was entered with.
  TAMR_ERROR Element(zmitmap **parentChildren) {
    const Level level(depth);
    // The root counts as level 1 and HEADER as level 2. Each level costs one Element and one
    // Content call, so this limit also bounds the recursion on the stack.
    if (depth > KX_HDRPARS_MAX_DEPTH) return KX_HDRPARS_ERR_FORMAT;
    TAMR_ERROR e = SkipWsAndComments();
    if (e) return e;
    if (*p != '<') return KX_HDRPARS_ERR_FORMAT;
    ++p;
    char *name = p;
    while (hlp_IsNameChar(*p)) ++p;
    if (p == name) return KX_HDRPARS_ERR_FORMAT;
    // The name cannot be terminated yet, as the next character may be the '>' or '/' that the loop
    // below must still see.
    size_t nameLen = (size_t)(p - name);

    // From here on this local record owns any map opened for it, so error returns go through Fail.
    HdrTag tag{"", nullptr, nullptr};
    bool empty = false;
    // Start tag and attributes. An attribute cannot follow the name
    // directly (the name would have swallowed it), but may follow the
    // previous attribute's closing quote.
    for (;;) {
      if (*p == '>') {
        ++p;
        break;
      }
      if (p[0] == '/' && p[1] == '>') {
        p += 2;
        empty = true;
        break;
      }
      if (hlp_IsWs(*p)) {
        SkipWs();
        continue;
      }
      char *an = nullptr, *av = nullptr;
      e = Attribute(&an, &av);
      if (e) return Fail(tag, e);
      // Opened only for the first attribute, so a null map means "no attributes", which the phase
      // checks below rely on.
      if (tag.attributes == nullptr) {
        e = hlp_OpenAttrMap(heap, &tag.attributes);
        if (e) return Fail(tag, e);
      }
      e = tts_kx_zmitmap_Insert(tag.attributes, an, av);
      if (e) return Fail(tag, e);
    }
    // The cursor has passed the whole start tag, so the character overwritten here is no longer
    // needed.
    name[nameLen] = 0;

    // Phase rules.
    const Phase entered = phase;
    // Checks the name before the content is read and sets the phase for the child elements. Inside
    // a HEADER any name is allowed.
    switch (entered) {
      case kExpectRoot:
        if (tts_kx_cstdlib_strcmp(name, "DORIVANT") != 0 && tts_kx_cstdlib_strcmp(name, "TAMREK") != 0)
          return Fail(tag, KX_HDRPARS_ERR_FORMAT);
        // The first child of a root must be VERSION; that element then moves the phase on to
        // kExpectHeader for its siblings.
        phase = kExpectVersion;
        rootChildren = nullptr;
        break;
      case kExpectVersion:
        if (tts_kx_cstdlib_strcmp(name, "VERSION") != 0) return Fail(tag, KX_HDRPARS_ERR_FORMAT);
        break;
      case kExpectHeader:
        if (tts_kx_cstdlib_strcmp(name, "HEADER") != 0) return Fail(tag, KX_HDRPARS_ERR_FORMAT);
        phase = kInsideHeader;
        break;
      case kInsideHeader:
        break;
    }

    char *text = nullptr;
    if (!empty) {
      e = Content(name, nameLen, &tag, &text);
      if (e) return Fail(tag, e);
    }
    // Undoes phase changes made by the children. After a HEADER this brings back kExpectHeader, so
    // further HEADER elements may follow.
    phase = entered;

    switch (entered) {
      case kExpectRoot: {
        bool hadText = text != nullptr && *text != 0;
        // VERSION and HEADER do not insert themselves into the root's record, so a missing HEADER
        // shows up as a null rootChildren.
        if (tag.attributes || hadText || rootChildren == nullptr) {
          if (rootChildren) tts_kx_zmitmap_ObjClose(rootChildren);
          // Cleared so that hlp_ParseBuffer does not close the same map again on the error path.
          rootChildren = nullptr;
          return Fail(tag, KX_HDRPARS_ERR_FORMAT);
        }
        // The root's map is rootChildren; the caller takes it.
        return 0;
      }
      case kExpectVersion: {
        // Content has already trimmed the text, so whitespace around the version string does not
        // matter.
        bool ok = tag.attributes == nullptr && tag.children == nullptr && text != nullptr &&
                  (tts_kx_cstdlib_strcmp(text, "ZMIT_1.0") == 0 || tts_kx_cstdlib_strcmp(text, "TAMR_1.0") == 0);
        if (!ok) return Fail(tag, KX_HDRPARS_ERR_FORMAT);
        // Set after the restore above, so it lasts for the next sibling: a HEADER is now required
        // and a second VERSION is refused.
        phase = kExpectHeader;
        return 0;
      }
      case kExpectHeader: {
        if (tag.attributes != nullptr || tag.children == nullptr) return Fail(tag, KX_HDRPARS_ERR_FORMAT);
        // A later HEADER replaces the earlier one; their entries are not merged.
        if (rootChildren) tts_kx_zmitmap_ObjClose(rootChildren);
        rootChildren = tag.children;
        // The map now belongs to the parser, and hlp_ParseBuffer collects it or closes it on
        // failure.
        tag.children = nullptr;
        return 0;
      }
      case kInsideHeader: {
        // Empty elements, whitespace-only ones and those with children are stored with an empty
        // text, not a null one.
        tag.text = (tag.children == nullptr && text != nullptr) ? text : "";
        // Only this phase dereferences parentChildren. The root call passes null, but this phase
        // is reached only from Content, which passes the address of the enclosing record's link.
        if (*parentChildren == nullptr) {
          e = hlp_OpenTagMap(heap, parentChildren);
          if (e) return Fail(tag, e);
        }
        e = tts_kx_zmitmap_Insert(*parentChildren, name, &tag);
        // A successful insert moved the maps into the stored record.
        return Fail(tag, e);
      }
    }
    return Fail(tag, KX_HDRPARS_ERR_FORMAT);
  }

  // Content up to and including the end tag: either text or child elements.
  TAMR_ERROR Content(const char *name, size_t nameLen, HdrTag *tag, char **textOut) {
    TAMR_ERROR e = SkipWsAndComments();
    if (e) return e;
    char *textStart = nullptr;
    char *textEnd = nullptr;
    bool sawChild = false;
    for (;;) {
      if (*p == 0) return KX_HDRPARS_ERR_FORMAT;
      // Must be tested before the plain '<' below, or an end tag would be taken for a child
      // element.
      if (p[0] == '<' && p[1] == '/') break;
      if (AtComment()) {
        if (!SkipComment()) return KX_HDRPARS_ERR_FORMAT;
        continue;
      }
      if (*p == '<') {
        // Mixed content is refused in both orders: a child after text here, text after a child
        // further down.
        if (textStart != nullptr) return KX_HDRPARS_ERR_FORMAT;
        sawChild = true;
        e = Element(&tag->children);
        // Children already filed stay in the enclosing tag, whose Element call closes them through
        // Fail.
        if (e) return e;
        continue;
      }
      if (hlp_IsWs(*p)) {
        ++p;
        continue;
      }
      if (sawChild) return KX_HDRPARS_ERR_FORMAT;
      if (textStart == nullptr) textStart = p;
      ++p;
      // One past the last non-blank character seen so far. Whitespace does not move it, so "  a b
      // " gives "a b".
      textEnd = p;
    }
    // End tag: "</" name ws? ">".
    char *q = p + 2;
    // A text that ends early mismatches at its terminator, so the comparison stops there.
    for (size_t i = 0; i < nameLen; ++i)
      if (q[i] != name[i]) return KX_HDRPARS_ERR_FORMAT;
    q += nameLen;
    // Rejects a longer end tag, such as "</abc>" for an element named "ab".
    if (hlp_IsNameChar(*q)) return KX_HDRPARS_ERR_FORMAT;
    while (hlp_IsWs(*q)) ++q;
    if (*q != '>') return KX_HDRPARS_ERR_FORMAT;
    p = q + 1;
    // The cut waits until the end tag has been checked, because in "<a>x</a>" the terminator lands
    // on the '<' of "</a>".
    if (textStart != nullptr) {
      *textEnd = 0;
      if (!hlp_UnescapeStrict(textStart)) return KX_HDRPARS_ERR_FORMAT;
      *textOut = textStart;
    }
    return 0;
  }

  // Releases what a record that was not stored still owns; returns e.
  TAMR_ERROR Fail(HdrTag &tag, TAMR_ERROR e) {
    // Also serves the success path with e = 0: after a moving insert both links are null and
    // nothing is closed.
    if (tag.attributes) tts_kx_zmitmap_ObjClose(tag.attributes);
    if (tag.children) tts_kx_zmitmap_ObjClose(tag.children);
    tag.attributes = tag.children = nullptr;
    return e;
  }
};

TAMR_ERROR hlp_AddHdrFile(zmitmap *map, const char *fileName) {
  // The name is only borrowed here; hlp_TagCopy duplicates it during the insert.
  HdrTag tag{fileName, nullptr, nullptr};
  return tts_kx_zmitmap_Insert(map, "HDRFILE", &tag);
}

void hlp_FreeResults(zmitmap *first, vector *all) {
  // The first map is owned either by `first` or by the vector, not both, so no map is closed
  // twice.
  if (all != nullptr) {
    TAMR_U32 n = tts_kx_vector_GetSize(all);
    for (TAMR_U32 i = 0; i < n; ++i) {
      void *slot = nullptr;
      // The vector hands out the address of its stored pointer, hence the extra dereference.
      if (tts_kx_vector_GetElemAt(all, i, &slot)) tts_kx_hdrpars_FreeHeader(*static_cast<zmitmap **>(slot));
    }
    tts_kx_vector_ObjClose(all);
  }
  // Not yet in the vector when the vector could not take it.
  if (first != nullptr) tts_kx_hdrpars_FreeHeader(first);
}

// Parses the private buffer `buf` (terminated, owned by the caller).
TAMR_ERROR hlp_ParseBuffer(KxHeap *heap, char *buf, const char *fileName, zmitmap **tagMap, vector **tagMaps) {
  Parser ps{heap, buf, kExpectRoot, nullptr, 0};
  zmitmap *first = nullptr;
  vector *all = nullptr;
  TAMR_U32 count = 0;
  TAMR_ERROR e = 0;
  // The count test forces one pass, so a buffer without any root gives a format error. Anything
  // but whitespace after a root starts another round, which needs a complete root of its own.
  while (count == 0 || *ps.p != 0) {
    e = ps.Prolog();
    if (e) break;
    ps.phase = kExpectRoot;
    ps.rootChildren = nullptr;
    e = ps.Element(nullptr);
    if (e) {
      // A failure after a HEADER leaves its map with the parser.
      if (ps.rootChildren) tts_kx_zmitmap_ObjClose(ps.rootChildren);
      ps.rootChildren = nullptr;
      break;
    }
    zmitmap *map = ps.rootChildren;
    ps.rootChildren = nullptr;
    if (map == nullptr || tts_kx_zmitmap_GetSize(map) == 0) {
      if (map) tts_kx_zmitmap_ObjClose(map);
      e = KX_HDRPARS_ERR_FORMAT;
      break;
    }
    ps.SkipWs();
    // Added to the map of every root in the file. Callers that parse plain text pass null and get
    // no such entry.
    if (fileName != nullptr) {
      e = hlp_AddHdrFile(map, fileName);
      if (e) {
        tts_kx_zmitmap_ObjClose(map);
        break;
      }
    }
    if (count == 0) {
      first = map;
    } else {
      // The vector appears only with the second root. For roots A, B and C, A waits in `first`,
      // B's round adds A and B, and C's adds C. The caller then gets a null tagMap and three maps
      // in tagMaps; a single root gives the reverse, a map and no vector.
      if (all == nullptr) {
        VectorElemDesc desc{sizeof(zmitmap *), nullptr, nullptr};
        if (!tts_kx_vector_ObjOpen(heap, 4, &all, desc) || !tts_kx_vector_Add(all, &first)) {
          tts_kx_zmitmap_ObjClose(map);
          e = KX_HDRPARS_ERR_NO_MEMORY;
          break;
        }
        // Ownership of the first map has passed to the vector.
        first = nullptr;
      }
      if (!tts_kx_vector_Add(all, &map)) {
        tts_kx_zmitmap_ObjClose(map);
        e = KX_HDRPARS_ERR_NO_MEMORY;
        break;
      }
    }
    ++count;
  }
  // One bad root discards the maps of all earlier ones. The outputs are not written, so they keep
  // the nulls set by the public functions.
  if (e) {
    hlp_FreeResults(first, all);
    return e;
  }
  *tagMap = first;
  *tagMaps = all;
  return 0;
}

}  // namespace

// Values go through hlp_TagCopy, so inserting a record into a tag map takes its attribute and
// child maps away from the caller's copy.
const IElem HDRPARS_TAG_MAP_IELEM = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                                     tts_kx_zmitmap_ElemCompareKeysString, hlp_TagCopy, hlp_TagFree};
const IElem tts_kx_HDRPARS_ATTR_MAP_IELEM = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                                             tts_kx_zmitmap_ElemCompareKeysString, tts_kx_zmitmap_ElemCopyString,
                                             tts_kx_zmitmap_ElemFreeString};

TAMR_ERROR tts_kx_hdrpars_ReadHeaderText(KxHeap *heap, const char *text, zmitmap **tagMap, vector **tagMaps) {
  // Cleared before the argument check, so a caller finds null results after any failure.
  if (tagMap) *tagMap = nullptr;
  if (tagMaps) *tagMaps = nullptr;
  if (tagMap == nullptr || tagMaps == nullptr || text == nullptr || text[0] == 0) return KX_HDRPARS_ERR_INVALID_ARG;
  size_t n = tts_kx_cstdlib_strlen(text);
  auto *buf = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (buf == nullptr) return KX_HDRPARS_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(buf, text, n + 1);
  TAMR_ERROR e = hlp_ParseBuffer(heap, buf, nullptr, tagMap, tagMaps);
  // Results hold copies of the text, so they outlive this buffer.
  tts_kx_heap_Free(heap, buf);
  return e;
}

TAMR_ERROR tts_kx_hdrpars_ReadHeader(KX_HRESOURCE rsrc, const char *fileName, const char *text, zmitmap **tagMap,
                                     vector **tagMaps) {
  if (tagMap) *tagMap = nullptr;
  if (tagMaps) *tagMaps = nullptr;
  bool haveFile = fileName != nullptr && fileName[0] != 0;
  bool haveText = text != nullptr && text[0] != 0;
  if ((!haveFile && !haveText) || tagMap == nullptr || tagMaps == nullptr) return KX_HDRPARS_ERR_INVALID_ARG;
  RsrcRecord *rec = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(rsrc, &rec);
  if (e) return e;
  // A file name takes precedence: the text is ignored even when the file cannot be opened or
  // parsed.
  if (haveFile) {
    KxFile *file = nullptr;
    if (tts_kx_filespi_fopen(rec->pDataClass, rec->pHeap, fileName, "rb", &file) != 0 || file == nullptr)
      return KX_HDRPARS_ERR_FILE_OPEN;
    size_t size = tts_kx_filespi_GetFileSize(file);
    // An unknown size must be caught before it is used for the allocation below.
    if (size == 0 || size == KX_FILESPI_NO_SIZE) {
      tts_kx_filespi_fclose(file);
      return KX_HDRPARS_ERR_FORMAT;
    }
    auto *buf = static_cast<char *>(tts_kx_heap_Alloc(rec->pHeap, size + 1));
    if (buf == nullptr) {
      tts_kx_filespi_fclose(file);
      return KX_HDRPARS_ERR_NO_MEMORY;
    }
    size_t got = tts_kx_filespi_fread(buf, 1, size, file);
    tts_kx_filespi_fclose(file);
    if (got == 0) {
      tts_kx_heap_Free(rec->pHeap, buf);
      return KX_HDRPARS_ERR_FORMAT;
    }
    // Terminates after the bytes actually read, so a short read is parsed as far as it goes. A
    // zero byte within the data ends the parse there.
    buf[got] = 0;
    e = hlp_ParseBuffer(rec->pHeap, buf, fileName, tagMap, tagMaps);
    tts_kx_heap_Free(rec->pHeap, buf);
    return e;
  }
  return tts_kx_hdrpars_ReadHeaderText(rec->pHeap, text, tagMap, tagMaps);
}

TAMR_ERROR tts_kx_hdrpars_FreeHeader(zmitmap *tagMap) {
  // Closes one map and accepts null. When a vector was returned, its maps and the vector itself
  // have to be released separately.
  if (tagMap) tts_kx_zmitmap_ObjClose(tagMap);
  return 0;
}

TAMR_ERROR tts_kx_hdrpars_CreateSurrogateTagMap(KxHeap *heap, const char *brokerString, const char *fileName,
                                                zmitmap **tagMap) {
  if (tagMap) *tagMap = nullptr;
  if (tagMap == nullptr || brokerString == nullptr || fileName == nullptr) return KX_HDRPARS_ERR_INVALID_ARG;
  zmitmap *map = nullptr;
  TAMR_ERROR e = hlp_OpenTagMap(heap, &map);
  if (e) return e;
  // Builds the map without parsing. Both records sit on the stack with null maps, so the insert
  // only has to duplicate their text.
  HdrTag bs{brokerString, nullptr, nullptr};
  HdrTag fp{fileName, nullptr, nullptr};
  e = tts_kx_zmitmap_Insert(map, "BROKERSTRING", &bs);
  // Skipped after a failed first insert, so the first error is the one returned.
  if (e == 0) e = tts_kx_zmitmap_Insert(map, "FULLPATHCOMPONENT", &fp);
  if (e) {
    // Also drops the first entry if only the second insert failed; the caller's pointer stays
    // null.
    tts_kx_zmitmap_ObjClose(map);
    return e;
  }
  *tagMap = map;
  return 0;
}
