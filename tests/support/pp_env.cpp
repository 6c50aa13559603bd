// The preprocessing test environment.
#include "pp_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "frontend/lingdb/preprocessing/pp_sent_parser.h"
#include "frontend/lingdb/preprocessing/pp_text_parser.h"
#include "frontend/lingdb/preprocessing/pp_utoi.h"
#include "frontend/lingdb/preprocessing/pp_word_parser.h"
#include "platform/brkcalls.h"
#include "platform/broker.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "tools/brkd_builder.h"
#include "tools/eosd_builder.h"
#include "tools/escd_builder.h"

namespace kxtest {

// Formats markers by their current positions alone, for short expectations: a sync marker at 3 of
// length 5 gives "S3:5" and a word marker at 8 gives "W8". Types without a letter here fall back
// to the bare number, as in "77@8". The reference positions are dropped, so this form cannot be
// parsed back.
std::string PpMarkersShort(const std::vector<PpMarker> &markers) {
  std::ostringstream out;
  for (const auto &m : markers) {
    if (out.tellp() > 0) out << " ";
    switch (m.type) {
      case MARKER_SYNC:
        out << "S" << m.curPos << ":" << m.curLen;
        break;
      case MARKER_WORD:
        out << "W" << m.curPos;
        break;
      case MARKER_SET_PHON:
        out << "P" << m.curPos << "'" << m.text << "'";
        break;
      case MARKER_SET_TN:
        out << "T" << m.curPos << "'" << m.text << "'";
        break;
      case MARKER_SET_LANG:
        out << "L" << m.curPos << "'" << m.text << "'";
        break;
      case MARKER_SET_TYPE_OF_INPUT:
        out << "I" << m.curPos << "=" << m.number;
        break;
      case MARKER_MULTIWORD:
        out << "M" << m.curPos << "=" << m.number;
        break;
      default:
        out << m.type << "@" << m.curPos;
        break;
    }
  }
  return out.str();
}

// Writes the full form that PpParseMarkers reads: type, "i" if internal, then
// @refPos+refLen>curPos, followed by the optional parts :curLen, ='text' or =number, and
// [ext/value]. A zero length or number is left out, so a string-type marker without a string shows
// no argument at all.
std::string PpMarkersText(const std::vector<PpMarker> &markers) {
  std::ostringstream s;
  for (const PpMarker &m : markers) {
    if (s.tellp() > 0) s << " ";
    s << m.type << (m.internal ? "i" : "") << "@" << m.refPos << "+" << m.refLen << ">" << m.curPos;
    if (m.curLen != 0) s << ":" << m.curLen;
    if (m.hasString)
      s << "='" << m.text << "'";
    else if (m.number != 0 && !tts_kx_marker_HasStringArg(m.type))
      s << "=" << m.number;
    if (!m.ext.empty()) s << "[" << m.ext << "/" << m.extValue << "]";
  }
  return s.str();
}

// Reads blank-separated markers in the notation of PpMarkersText. For example "34i@5+2>7:2='a
// b'[x/1]" is internal type 34, reference 5 length 2, current 7 length 2, text "a b", extension
// "x" with value 1. A malformed item fails the running test but does not stop the parse; it is
// left out of the result.
std::vector<PpMarker> PpParseMarkers(const std::string &text) {
  std::vector<PpMarker> out;
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    // A quoted argument or an extension may hold blanks: read on to the
    // closing quote or bracket.
    const size_t quote = item.find("='");
    // The size test tells an opening quote from a closing one: in "1@0+0>0='" the pair ='  starts
    // at 7 and the size is 9, less than 10, so the last quote is the opening one and reading goes
    // on. Pieces are rejoined with a single blank, so longer runs of blanks in a text are not
    // kept. A bracket ends this loop because the extension loop below then takes over.
    while (quote != std::string::npos && item.find('[') == std::string::npos &&
           (item.size() < quote + 3 || item.back() != '\'')) {
      std::string more;
      if (!(in >> more)) break;
      item += " " + more;
    }
    while (item.find('[') != std::string::npos && item.back() != ']') {
      std::string more;
      if (!(in >> more)) break;
      item += " " + more;
    }
    PpMarker m;
    const size_t bracket = item.find('[');
    if (bracket != std::string::npos) {
      const std::string x = item.substr(bracket + 1, item.size() - bracket - 2);
      // Searching from the right lets the extension itself hold slashes: "[a/b/3]" gives "a/b"
      // with value 3.
      const size_t slash = x.rfind('/');
      EXPECT_TRUE(slash != std::string::npos && item.back() == ']') << "malformed extension \"" << item << "\"";
      if (slash != std::string::npos) {
        m.ext = x.substr(0, slash);
        m.extValue = (TAMR_U32)std::strtoul(x.c_str() + slash + 1, nullptr, 10);
      }
      // The extension is cut off before the rest is parsed, so the final check for the end of the
      // string sees the marker alone.
      item.erase(bracket);
    }
    char *end = nullptr;
    const char *p = item.c_str();
    m.type = (TAMR_U32)std::strtoul(p, &end, 10);
    if (*end == 'i') {
      m.internal = 1;
      ++end;
    }
    // From here `end` walks over the separators. Once one is missing, `ok` stays false and later
    // fields are not read, so the item is rejected as a whole.
    bool ok = *end == '@';
    if (ok) m.refPos = (TAMR_U32)std::strtoul(end + 1, &end, 10);
    ok = ok && *end == '+';
    if (ok) m.refLen = (TAMR_U32)std::strtoul(end + 1, &end, 10);
    ok = ok && *end == '>';
    if (ok) m.curPos = (TAMR_U32)std::strtoul(end + 1, &end, 10);
    if (ok && *end == ':') m.curLen = (TAMR_U32)std::strtoul(end + 1, &end, 10);
    if (ok && end[0] == '=' && end[1] == '\'') {
      const std::string rest(end + 2);
      ok = !rest.empty() && rest.back() == '\'';
      m.hasString = true;
      m.text = rest.substr(0, rest.size() - 1);
      // The quoted text is taken whole, so `end` jumps to the terminator to satisfy the check that
      // nothing is left over.
      end += std::strlen(end);
    } else if (ok && *end == '=') {
      m.number = std::strtoull(end + 1, &end, 10);
    }
    ok = ok && *end == 0;
    EXPECT_TRUE(ok) << "malformed marker \"" << item << "\"";
    if (ok) out.push_back(m);
  }
  return out;
}

// Lays out text, markers and string pool as container blocks; PpTextBlock and PpMarkerBlock read
// them back. The text and pool lengths count bytes, the marker length counts records. All are
// narrowed to 16 bits, with one extra element requested, so text, pool and marker count must each
// stay below 65535.
TAMR_ERROR PpFillBlocks(datac *container, TAMR_U16 textBlock, TAMR_U16 markerBlock, TAMR_U16 poolBlock,
                        const std::string &text, const std::vector<PpMarker> &markers, KxHeap *heap) {
  DatacBlockView *t = nullptr, *m = nullptr, *pool = nullptr;
  TAMR_ERROR e = tts_kx_datac_RequestBlock(container, textBlock, (TAMR_U16)(text.size() + 1), &t);
  if (e == 0) e = tts_kx_datac_RequestBlock(container, markerBlock, (TAMR_U16)(markers.size() + 1), &m);
  if (e != 0) return e;
  std::memcpy(t->pBuffer, text.data(), text.size());
  static_cast<char *>(t->pBuffer)[text.size()] = 0;
  t->u16Length = (TAMR_U16)text.size();
  std::string strings;
  std::vector<IntMarkerT> records;
  for (const PpMarker &x : markers) {
    IntMarkerT r{};
    r.internal = x.internal;
    r.type = x.type;
    r.refPos = x.refPos;
    r.refLen = x.refLen;
    r.curPos = x.curPos;
    r.curLen = x.curLen;
    if (tts_kx_marker_HasStringArg(x.type)) {
      // In a block, a string argument is an offset into the pool, not a pointer. Texts "ab" and
      // "c" get offsets 0 and 3 and leave a pool of 5 bytes, terminators included. All ones means
      // no string, which no 16-bit pool length can reach.
      r.arg.number = 0xFFFFFFFFu;
      if (x.hasString) {
        r.arg.number = strings.size();
        strings += x.text;
        strings.push_back('\0');
      }
    } else {
      r.arg.number = x.number;
    }
    r.extValue = x.extValue;
    // Without a heap the extension text is dropped and the pointer stays null, though extValue is
    // still stored. With one, the record carries a heap copy that outlives this function.
    if (heap != nullptr && !x.ext.empty()) {
      r.ext = static_cast<char *>(tts_kx_heap_Alloc(heap, x.ext.size() + 1));
      if (r.ext == nullptr) return 0x8000000a;
      std::memcpy(r.ext, x.ext.c_str(), x.ext.size() + 1);
    }
    records.push_back(r);
  }
  e = tts_kx_datac_RequestBlock(container, poolBlock, (TAMR_U16)(strings.size() + 1), &pool);
  if (e != 0) return e;
  std::memcpy(pool->pBuffer, strings.data(), strings.size());
  pool->u16Length = (TAMR_U16)strings.size();
  // The marker view is requested again after the pool request, and the records are copied through
  // this newer view rather than the one obtained at the top.
  e = tts_kx_datac_RequestBlock(container, markerBlock, (TAMR_U16)(markers.size() + 1), &m);
  if (e != 0) return e;
  if (!records.empty()) std::memcpy(m->pBuffer, records.data(), records.size() * sizeof(IntMarkerT));
  m->u16Length = (TAMR_U16)records.size();
  return 0;
}

// The length comes from the view, so zero bytes inside the text survive. A failed request yields a
// visible marker string that differs from an empty block.
std::string PpTextBlock(datac *container, TAMR_U16 textBlock) {
  DatacBlockView *t = nullptr;
  if (tts_kx_datac_RequestBlock(container, textBlock, 1, &t) != 0) return "<no block>";
  return std::string(static_cast<const char *>(t->pBuffer), t->u16Length);
}

std::vector<PpMarker> PpMarkerBlock(datac *container, TAMR_U16 markerBlock, TAMR_U16 poolBlock) {
  std::vector<PpMarker> out;
  DatacBlockView *m = nullptr, *pool = nullptr;
  if (tts_kx_datac_RequestBlock(container, markerBlock, 1, &m) != 0 ||
      tts_kx_datac_RequestBlock(container, poolBlock, 1, &pool) != 0)
    return out;
  const auto *r = static_cast<const IntMarkerT *>(m->pBuffer);
  const char *strings = static_cast<const char *>(pool->pBuffer);
  for (TAMR_U32 i = 0; i < m->u16Length; ++i) {
    PpMarker x;
    x.internal = r[i].internal;
    x.type = r[i].type;
    x.refPos = r[i].refPos;
    x.refLen = r[i].refLen;
    x.curPos = r[i].curPos;
    x.curLen = r[i].curLen;
    if (tts_kx_marker_HasStringArg(r[i].type)) {
      // The low 32 bits are the pool offset. The no-string value 0xFFFFFFFF fails the range test
      // below, so such a marker comes back with hasString false instead of reading outside the
      // pool.
      const uint64_t at = r[i].arg.number & 0xFFFFFFFFu;
      x.hasString = at < pool->u16Length;
      if (x.hasString) x.text = strings + at;
    } else {
      x.number = r[i].arg.number;
    }
    if (r[i].ext != nullptr) x.ext = r[i].ext;
    x.extValue = r[i].extValue;
    out.push_back(x);
  }
  return out;
}

// Without an external stream store the environment uses its own; with one, several environments
// can share the same files.
PpEnv::PpEnv(TestHeap &heap, TAMR_U32 logLevel, TestDataStreams *external)
    : files(external ? *external : ownFiles_), log(logLevel), heap_(heap) {}

// Covers tests that return early. After an explicit Close the chain, readers and stream handles
// are already cleared, so nothing is closed twice.
PpEnv::~PpEnv() { Close(); }

std::string PpEnv::StandardPpte() { return kxtools::EscdBuilder::Standard().Form("PPTE"); }

std::string PpEnv::StandardPpse() { return kxtools::EosdBuilder::Standard().Form("PPSE"); }

std::string PpEnv::StandardPpwo() { return kxtools::BrkdBuilder{}.Form("PPWO"); }

// Builds the services in dependency order: the broker supplies the record and handle, the object
// and parameter containers go into that record, then come the log, the language parameter and the
// stream interface. SetParam needs the parameter container, and registration needs the object
// container. The first error skips the remaining steps and leaves a partial setup, which Close can
// take down since it tests each part.
TAMR_ERROR PpEnv::Open() {
  broker_ = std::make_unique<TestBroker>(heap_, files);
  TAMR_ERROR e = broker_->rc();
  if (e != 0) return e;
  RsrcRecord *rec = broker_->Record();
  KX_HRESOURCE h = broker_->Handle();
  e = tts_kx_objc_ObjOpen(nullptr, h, &rec->pObjc);
  if (e == 0) e = tts_kx_paramc_ObjOpen(nullptr, h, &rec->pParamc);
  if (e == 0) e = tts_kx_log_ClassOpen(h, nullptr, &logClass_);
  if (e == 0) e = tts_kx_log_ObjOpen(logClass_, &rec->pLog);
  if (e == 0) e = tts_kx_log_SubscriberAdd(rec->pLog, log.Object(), TestLog::Subscriber());
  if (e == 0) e = SetParam("langcode", "enu");
  if (e == 0) e = tts_kx_synthstream_GetInterface(1, &ss_);
  if (e == 0) {
    KxObjcObject o{KX_OBJC_KIND_INTERFACE, ss_, KX_HSAFE{}, 0};
    e = tts_kx_objc_RegisterObject(rec->pObjc, "SYNTHSTREAM", &o);
    // The flag is set on success alone, so Close does not try to unregister something that was
    // never registered.
    registered_ = e == 0;
  }
  return e;
}

// An empty argument selects the standard data, so a truly empty file has to be added through
// `files` directly. The files are in place before the services open.
TAMR_ERROR PpEnv::OpenWithData(const std::string &ppte, const std::string &ppse, const std::string &ppwo) {
  files.Add(kPpteName, ppte.empty() ? StandardPpte() : ppte);
  files.Add(kPpseName, ppse.empty() ? StandardPpse() : ppse);
  files.Add(kPpwoName, ppwo.empty() ? StandardPpwo() : ppwo);
  return Open();
}

// Open must have created the object container first; otherwise this returns 0x80000007. The
// registered object refers to the environment's own dictionary double, and Close withdraws it.
TAMR_ERROR PpEnv::RegisterDictionary() {
  RsrcRecord *rec = Record();
  if (rec == nullptr || rec->pObjc == nullptr) return 0x80000007;
  KxObjcObject o{KX_OBJC_KIND_INTERFACE, dictionary.Table(), dictionary.Handle(), 0};
  TAMR_ERROR e = tts_kx_objc_RegisterObject(rec->pObjc, "FE_DCTLKP", &o);
  dictionaryRegistered_ = e == 0;
  return e;
}

// ---- Scripted word-parser implementation ----

ScriptedWparserImpl *ScriptedWparserImpl::current = nullptr;

namespace {

int g_implClassTag = 0;

// Accepts a handle only if it points to the current double and carries the expected check number.
// Once the double is destroyed, `current` is null and old handles are refused rather than
// followed.
ScriptedWparserImpl *ImplOf(KX_HSAFE h) {
  auto *s = ScriptedWparserImpl::current;
  return s != nullptr && h.pHandleData == s && h.u32Check == 87652 ? s : nullptr;
}
TAMR_ERROR ImplClassOpen(KX_HRESOURCE, KX_HSAFE *cls) {
  if (ScriptedWparserImpl::current != nullptr) ++ScriptedWparserImpl::current->classOpens;
  *cls = KX_HSAFE{&g_implClassTag, 55};
  return 0;
}
// There is no object handle yet, so the double is found through `current`. The attempt is counted
// and its arguments recorded even when a failure is scripted. A nonzero result that does not count
// as failed still hands out a handle, which lets tests exercise warnings.
TAMR_ERROR ImplObjOpen(KX_HSAFE cls, KX_HRESOURCE rsrc, KX_HSAFE *obj) {
  auto *s = ScriptedWparserImpl::current;
  if (s == nullptr) return 0x80000008;
  ++s->opens;
  s->lastClass = cls;
  s->lastRsrc = rsrc;
  if (tts_kx_err_Failed(s->objOpenResult)) return s->objOpenResult;
  *obj = s->Handle();
  return s->objOpenResult;
}
// An unknown handle is not counted but still gets 0, so tests detect a wrong close through the
// counter and not the result.
TAMR_ERROR ImplObjClose(KX_HSAFE obj) {
  if (auto *s = ImplOf(obj)) ++s->closes;
  return 0;
}
TAMR_ERROR ImplInit(KX_HSAFE h, const WparserDictRecord *dict, const char *translit, const char *transcoder,
                    TAMR_S32 domains, const char *extension) {
  auto *s = ImplOf(h);
  if (s == nullptr) return 0x81706008;
  ++s->inits;
  s->dict = *dict;
  s->translitDef = translit;
  s->transcoder = transcoder;
  s->extension = extension;
  s->useDomains = domains;
  return s->initResult;
}
TAMR_ERROR ImplEnd(KX_HSAFE h) {
  auto *s = ImplOf(h);
  if (s == nullptr) return 0x81706008;
  ++s->ends;
  return s->endResult;
}
TAMR_ERROR ImplStart(KX_HSAFE h) {
  auto *s = ImplOf(h);
  if (s == nullptr) return 0x81706008;
  ++s->starts;
  return s->startResult;
}
TAMR_ERROR ImplStop(KX_HSAFE h) {
  auto *s = ImplOf(h);
  if (s == nullptr) return 0x81706008;
  ++s->stops;
  return s->endProcessResult;
}
// The whole block of an editor replaced by `bytes`.
TAMR_ERROR ImplSetBlock(bed *editor, const std::string &bytes) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = tts_kx_bed_GetpBlock(editor, &v);
  if (e != 0) return e;
  // The old content goes first and the cursor is put at 0 before inserting. Empty `bytes`
  // therefore leaves an empty block without an insert call.
  if (v->u16Length > 0) e = tts_kx_bed_Remove(editor, 0, v->u16Length);
  if (e == 0 && !bytes.empty()) e = tts_kx_bed_Goto(editor, 0);
  if (e == 0 && !bytes.empty()) e = tts_kx_bed_Insert(editor, bytes.data(), (TAMR_U16)bytes.size());
  return e;
}
// Stands in for word segmentation. It splits the text, wraps each word in 0x10 and 0x11, appends
// the words to the string pool, fills the alignment list and lets the real region-replace helper
// update the text and marker editors. A scripted error returns after the call is recorded but
// before any block or list is touched.
TAMR_ERROR ImplNormalize(KX_HSAFE h, const char *text, TAMR_U16 length, TAMR_U16, bed *textEditor,
                         bed *markerEditor, bed *replacement, datac *container, DatacBlockView *, TAMR_U16 poolId,
                         TAMR_U16 *inserted, TAMR_U32 wordMode, TAMR_U16 **posList, WordAlignList *words) {
  auto *s = ImplOf(h);
  if (s == nullptr) return 0x81706008;
  const std::string in(text, length);
  s->normalizeCalls.push_back({in, wordMode});
  if (s->normalizeResult != 0) return s->normalizeResult;
  std::vector<std::string> list;
  auto it = s->segments.find(in);
  if (it != s->segments.end()) {
    list = it->second;
  } else {
    // Without a scripted segmentation each UTF-8 character becomes a word. Bytes of the form
    // 10xxxxxx continue the character before them, so 61 C3 A9 splits into one word of 1 byte and
    // one of 2.
    for (size_t i = 0; i < in.size();) {
      size_t l = 1;
      while (i + l < in.size() && ((unsigned char)in[i + l] & 0xC0) == 0x80) ++l;
      list.push_back(in.substr(i, l));
      i += l;
    }
  }
  // Growing may move the array, so both the pointer and the capacity in the caller's list are
  // updated. A caller that kept the old entries pointer would read freed memory.
  if (s->growWordsTo > words->capacity) {
    void *p = tts_kx_heap_Realloc(s->heap, words->entries, s->growWordsTo * sizeof(WordAlignEntry));
    if (p == nullptr) return 0x8d50200a;
    words->entries = static_cast<WordAlignEntry *>(p);
    words->capacity = s->growWordsTo;
  }
  std::string out, strings;
  size_t from = 0;
  words->count = 0;
  for (const std::string &w : list) {
    // Searching from the end of the last match maps repeated words to successive places: "a b a"
    // split into a, b, a gives source positions 0, 2, 4 and replacement offsets 0, 3, 6. A
    // scripted word absent from the text takes the current search position. The entry is made
    // before the word is appended, so it holds the offset of its opening 0x10.
    const size_t at = in.find(w, from);
    if (s->fillWords && words->count < words->capacity)
      words->entries[words->count++] = WordAlignEntry{(TAMR_U16)(at == std::string::npos ? from : at), 0, 0,
                                                       (TAMR_U16)out.size(), 0};
    if (at != std::string::npos) from = at + w.size();
    out += "\x10" + w + "\x11";
    strings += w;
    strings.push_back(0);
  }
  words->unaligned = s->perCharacter;
  DatacBlockView *pool = nullptr;
  TAMR_ERROR e = tts_kx_datac_RequestBlock(container, poolId, 1, &pool);
  // The first request learns the used length, the second makes room behind it. Appending keeps
  // pool offsets already held by markers valid.
  const TAMR_U16 old = e == 0 ? pool->u16Length : 0;
  if (e == 0) e = tts_kx_datac_RequestBlock(container, poolId, (TAMR_U16)(old + strings.size() + 1), &pool);
  if (e != 0) return e;
  std::memcpy(static_cast<char *>(pool->pBuffer) + old, strings.data(), strings.size());
  pool->u16Length = (TAMR_U16)(old + strings.size());
  if (s->givePos) {
    // The list starts with its own count, so positions 4 and 9 are passed as 2, 4, 9. The caller
    // gets a pointer into this double's vector, which stays valid until the next call that gives
    // positions or the double's end, and must not be freed.
    s->posStore.assign(1, (TAMR_U16)s->pos.size());
    s->posStore.insert(s->posStore.end(), s->pos.begin(), s->pos.end());
    *posList = s->posStore.data();
  }
  e = ImplSetBlock(replacement, out);
  if (e != 0) return e;
  *inserted = (TAMR_U16)out.size();
  // This comes last because the helper needs the finished replacement block and the word list to
  // carry marker positions over.
  return tts_kx_utoin_IncrReplaceCurrentRegion(textEditor, markerEditor, replacement, 0, words);
}
TAMR_ERROR ImplSpell(KX_HSAFE h, const char *text, TAMR_U16 length, TAMR_U16, bed *replacement, datac *,
                     DatacBlockView *, TAMR_U16, TAMR_U16 *inserted, TAMR_U32 alphanumeric) {
  auto *s = ImplOf(h);
  if (s == nullptr) return 0x81706008;
  const std::string in(text, length);
  s->spellCalls.push_back({in, alphanumeric});
  if (s->spellResult != 0) return s->spellResult;
  // The brackets reveal the mode in the output: "ab" becomes "{ab}" when alphanumeric is set and
  // "[ab]" when it is not.
  const std::string out = (alphanumeric ? "{" : "[") + in + (alphanumeric ? "}" : "]");
  *inserted = (TAMR_U16)out.size();
  return ImplSetBlock(replacement, out);
}
// The result is cleared first, so both a scripted error and an unlisted character leave null; the
// latter still returns 0. A found text is copied to the scripted heap and not remembered here, so
// releasing it is up to the receiver.
TAMR_ERROR ImplLatin(KX_HSAFE h, const char *character, TAMR_U32 length, char **result) {
  auto *s = ImplOf(h);
  if (s == nullptr) return 0x81706008;
  *result = nullptr;
  const std::string in(character, length);
  s->latinCalls.push_back(in);
  if (s->latinResult != 0) return s->latinResult;
  auto it = s->latin.find(in);
  if (it == s->latin.end()) return 0;
  auto *c = static_cast<char *>(tts_kx_heap_Alloc(s->heap, it->second.size() + 1));
  if (c == nullptr) return 0x8d50200a;
  std::memcpy(c, it->second.c_str(), it->second.size() + 1);
  *result = c;
  return 0;
}
// The table is filled by position, so the order must follow IWparserImpl. Close, end, start and
// stop share one signature, and swapping them would still compile. Null slots are operations this
// double does not provide.
const IWparserImpl kScriptedImpl = {nullptr,  nullptr,       ImplClassOpen, nullptr,   ImplObjOpen,
                                    ImplObjClose, nullptr,   ImplInit,      ImplNormalize, ImplSpell,
                                    ImplLatin, ImplEnd,     ImplStart,     ImplStop};
// Versions 0 and 1 get the table; a higher one gets null and an error, so the output is set either
// way.
TAMR_ERROR ImplGetInterface(TAMR_U32 version, const void **table) {
  *table = version <= 1 ? &kScriptedImpl : nullptr;
  return version <= 1 ? 0 : 0x8c202001;
}
// No row count is passed along with this table, so the all-null row marks its end.
const KxBrkInterfaceRow kScriptedRows[] = {{ScriptedWparserImpl::kBrokerString, &ImplGetInterface, "x.so", "x"},
                                           {nullptr, nullptr, nullptr, nullptr}};

}  // namespace

const KxBrkInterfaceRow *ScriptedWparserImpl::Rows() { return kScriptedRows; }

// The newest double becomes the current one. The destructor clears `current` only if it still
// refers to itself, so destroying an older double does not disconnect a newer one; an older double
// is not reinstated either.
ScriptedWparserImpl::ScriptedWparserImpl() { current = this; }
ScriptedWparserImpl::~ScriptedWparserImpl() {
  if (current == this) current = nullptr;
}
const IWparserImpl *ScriptedWparserImpl::Table() const { return &kScriptedImpl; }

// Null selects the scripted rows. The broker must already be open, because the rows are attached
// to its class.
TAMR_ERROR PpEnv::AddImplementationRows(const KxBrkInterfaceRow *rows) {
  if (Record() == nullptr) return 0x80000007;
  KxBrokerClass *cls = nullptr;
  TAMR_ERROR e = tts_kx_brk_ObjGetClass(Record()->pBroker, &cls);
  return e != 0 ? e : tts_kx_brkhlp_SetExtraComponents(cls, rows != nullptr ? rows : kScriptedRows);
}

// ---- Scripted user dictionaries ----

namespace {
ScriptedUdwl *g_udwl = nullptr;
IFeUdwl g_udwlTable{};
}  // namespace

// The callbacks carry no state of their own: the table is shared and a handle is accepted only
// while it points to the latest double, as with the word-parser double above.
ScriptedUdwl::ScriptedUdwl() {
  g_udwl = this;
  g_udwlTable.IsUDictAvailable = &ScriptedUdwl::Available;
  g_udwlTable.MatchUDctWord = &ScriptedUdwl::Match;
}
ScriptedUdwl::~ScriptedUdwl() {
  if (g_udwl == this) g_udwl = nullptr;
}
const IFeUdwl *ScriptedUdwl::Table() const { return &g_udwlTable; }

TAMR_ERROR ScriptedUdwl::Available(KX_HSAFE h, TAMR_S32 *available) {
  auto *s = static_cast<ScriptedUdwl *>(h.pHandleData);
  if (s == nullptr || s != g_udwl) return KX_UDWL_ERR_INVALID_HANDLE;
  *available = s->available;
  return s->availableResult;
}

// Looks up the first entry equal to the word. On entry *length is the longest text accepted,
// without its terminator, so the buffer needs one byte more: a limit of 4 admits "abcd" and writes
// 5 bytes. On success it becomes the text's length. A first match that is too long ends the search
// with an error, and no match gives 0x80000014.
TAMR_ERROR ScriptedUdwl::Match(KX_HSAFE h, TAMR_U32 variants, const char *word, TAMR_U32 *type, char *returned,
                               TAMR_U16 *length, const char **language, const char **uri) {
  auto *s = static_cast<ScriptedUdwl *>(h.pHandleData);
  if (s == nullptr || s != g_udwl) return KX_UDWL_ERR_INVALID_HANDLE;
  // The call is logged with the incoming limit before any scripted error, so failed lookups can be
  // checked too.
  s->calls.push_back({word, variants, *length});
  if (uri != nullptr) *uri = nullptr;
  if (s->matchResult != 0) return s->matchResult;
  for (const Entry &e : s->entries_) {
    if (e.word != word) continue;
    if (e.result.size() > *length) return KX_UDWL_ERR_INVALID_ARG;
    std::memcpy(returned, e.result.data(), e.result.size());
    returned[e.result.size()] = 0;
    *length = (TAMR_U16)e.result.size();
    *type = e.contentType;
    *language = e.language.empty() ? nullptr : e.language.c_str();
    return 0;
  }
  return 0x80000014;
}

TAMR_ERROR PpEnv::RegisterInet(FakeInet &inet) {
  RsrcRecord *rec = Record();
  if (rec == nullptr || rec->pObjc == nullptr) return 0x80000007;
  KxObjcObject o{KX_OBJC_KIND_INTERFACE, inet.Table(), inet.Handle(), 0};
  TAMR_ERROR e = tts_kx_objc_RegisterObject(rec->pObjc, "INET", &o);
  inetRegistered_ = e == 0;
  return e;
}

TAMR_ERROR PpEnv::SetParam(const std::string &name, const std::string &value) {
  RsrcRecord *rec = Record();
  if (rec == nullptr || rec->pParamc == nullptr) return 0x80000007;
  return tts_kx_paramc_ParamSetStr(rec->pParamc, name.c_str(), value.c_str());
}

TAMR_ERROR PpEnv::RemoveParam(const std::string &name) {
  RsrcRecord *rec = Record();
  if (rec == nullptr || rec->pParamc == nullptr) return 0x80000007;
  return tts_kx_paramc_ParamRemove(rec->pParamc, name.c_str());
}

// The text "<missing>" keeps an absent parameter apart from one set to the empty string.
std::string PpEnv::Param(const std::string &name) {
  RsrcRecord *rec = Record();
  const char *v = nullptr;
  if (rec == nullptr || rec->pParamc == nullptr ||
      tts_kx_paramc_ParamGetStr(rec->pParamc, name.c_str(), &v) != 0 || v == nullptr)
    return "<missing>";
  return v;
}

// Components run in the order they are added, which also fixes their pipeline positions in Start.
// A component joins the chain only after its object opened, so CloseComponents never closes one
// that failed to open.
TAMR_ERROR PpEnv::AddComponent(KxGetInterfaceFn getInterface, KX_HSAFE hClass) {
  Link l;
  TAMR_ERROR e = getInterface(1, reinterpret_cast<const void **>(&l.table));
  if (e != 0) return e;
  e = l.table->pfObjOpen(hClass, Handle(), &l.object);
  if (e != 0) return e;
  chain_.push_back(l);
  return 0;
}

TAMR_ERROR PpEnv::AddTextParser() { return AddComponent(&tts_kx_pp_text_parser_GetInterface); }

TAMR_ERROR PpEnv::AddSentenceParser() { return AddComponent(&tts_kx_pp_sent_parser_GetInterface); }

TAMR_ERROR PpEnv::AddWordParser() { return AddComponent(&tts_kx_pp_word_parser_GetInterface); }

// Opens the stream set and writers for the inputs, starts the components at positions 1, 2 and so
// on, then opens the readers one position after the last. With two components the readers sit at
// 3. A failed component start does not stop the others; each result is kept in its link and the
// first error is returned.
TAMR_ERROR PpEnv::Start(const std::vector<std::string> &outputs, const char *inputType) {
  TAMR_ERROR e = ss_->ObjOpen(KX_HSAFE{}, Handle(), &set_);
  if (e != 0) {
    set_ = KX_HSAFE{};
    return e;
  }
  e = ss_->StreamOpen(set_, 1, inputType, nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL, &input_);
  if (e != 0) {
    input_ = KX_HSAFE{};
    return e;
  }
  for (Extra &x : extraInputs_) {
    e = ss_->StreamOpen(set_, 1, x.type.c_str(), nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL, &x.writer);
    if (e != 0) {
      x.writer = KX_HSAFE{};
      return e;
    }
  }
  TAMR_ERROR first = 0;
  for (size_t i = 0; i < chain_.size(); ++i) {
    e = ss_->SetPipelinePos(set_, (TAMR_U16)(i + 1));
    // Positions count from 1 while the chain counts from 0. These writers are opened before the
    // component at the same position starts, so it meets streams that already exist.
    for (Occupied &o : occupied_)
      if (e == 0 && o.position == i + 1)
        e = ss_->StreamOpen(set_, 1, o.type.c_str(), nullptr, KX_SYNTHSTREAM_WRITE, &o.writer);
    if (e == 0) e = chain_[i].table->pfProcessStart(chain_[i].object, set_);
    chain_[i].startResult = e;
    // Set even after a failed start, so EndSynthesis also calls the end function of a component
    // whose start went wrong.
    chain_[i].started = true;
    if (first == 0) first = e;
  }
  e = ss_->SetPipelinePos(set_, (TAMR_U16)(chain_.size() + 1));
  if (e != 0) return e;
  for (const std::string &type : outputs) {
    KX_HSAFE r{};
    // A failed open still adds an empty handle, which keeps reader k matched to outputs[k].
    if (ss_->StreamOpen(set_, 1, type.c_str(), nullptr, KX_SYNTHSTREAM_READ, &r) != 0) r = KX_HSAFE{};
    readers_.push_back(r);
  }
  return first;
}

TAMR_ERROR PpEnv::Feed(const std::string &bytes) {
  return bytes.empty() ? 0 : ss_->Write(input_, bytes.data(), (TAMR_U32)bytes.size());
}

// Clearing the handle makes a repeated call return 0, so a test may end the input itself before
// EndSynthesis does.
TAMR_ERROR PpEnv::EndInput() {
  TAMR_ERROR e = 0;
  if (input_.pHandleData != nullptr) e = ss_->StreamClose(input_);
  input_ = KX_HSAFE{};
  return e;
}

TAMR_ERROR PpEnv::FeedInput(size_t k, const void *data, TAMR_U32 size) {
  if (k >= extraInputs_.size() || extraInputs_[k].writer.pHandleData == nullptr) return 0x80000007;
  return size == 0 ? 0 : ss_->Write(extraInputs_[k].writer, data, size);
}

// Unlike FeedInput, an unknown or already closed input is no error here, because EndSynthesis
// calls this for all extra inputs.
TAMR_ERROR PpEnv::EndExtraInput(size_t k) {
  if (k >= extraInputs_.size() || extraInputs_[k].writer.pHandleData == nullptr) return 0;
  const TAMR_ERROR e = ss_->StreamClose(extraInputs_[k].writer);
  extraInputs_[k].writer = KX_HSAFE{};
  return e;
}

// The 99 exposes a component that returns without setting its result. The index is not checked and
// must be below the chain length.
TAMR_ERROR PpEnv::Process(size_t i, TAMR_U32 *result) {
  *result = 99;
  return chain_[i].table->pfProcess(chain_[i].object, db_, result);
}

// Repeats one component until it fails, fills its output or wants more input. The count includes
// that last call. Reaching the limit returns 0 as well, so callers that care must compare the
// count with the limit.
TAMR_ERROR PpEnv::RunToEnd(size_t i, TAMR_U32 *calls, TAMR_U32 limit) {
  TAMR_U32 n = 0, result = 0;
  TAMR_ERROR e = 0;
  while (n < limit) {
    ++n;
    e = Process(i, &result);
    if (e != 0 || result == KX_RESULTS_FULL || result == KX_RESULTS_NONE_NEED_MORE_INPUT) break;
  }
  if (calls != nullptr) *calls = n;
  return e;
}

// Runs the chain until onCall returns false, which gives true; hitting the limit or having no
// components gives false. Errors are left to onCall to judge, as they do not stop the loop.
bool PpEnv::Schedule(const std::function<bool(size_t, TAMR_ERROR, TAMR_U32)> &onCall, long limit) {
  std::vector<TAMR_U32> results(chain_.size(), 0);
  // This wraps around for an empty chain, but the loop condition then keeps it from being used.
  const size_t last = chain_.size() - 1;
  size_t i = 0;
  for (long call = 0; call < limit && !chain_.empty(); ++call) {
    TAMR_U32 r = 0;
    const TAMR_ERROR e = Process(i, &r);
    results[i] = r;
    if (!onCall(i, e, r)) return true;
    bool back = r == KX_RESULTS_NONE_NEED_MORE_INPUT;
    if (!back && i < last) {
      ++i;
      continue;
    }
    // The last component repeats while its result is partial; otherwise control goes back to the
    // nearest earlier component whose last result was partial, or to the first. With results
    // partial, full, need-more for components 0, 1, 2, it passes over 1 and runs 0 next. The first
    // one has nothing before it and is simply called again.
    if (i == last && r != KX_RESULTS_PARTIAL) back = true;
    while (back && i != 0) {
      --i;
      if (results[i] == KX_RESULTS_PARTIAL) break;
    }
  }
  return false;
}

std::string PpEnv::TakeBytes(size_t k) {
  if (k >= readers_.size() || readers_[k].pHandleData == nullptr) return {};
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (ss_->ReadDirectStart(readers_[k], &p, &n) != 0) return "<read failed>";
  // The bytes are copied before ReadDirectEnd reports all n as consumed, since the pointer belongs
  // to the stream.
  std::string out(static_cast<const char *>(p), n);
  ss_->ReadDirectEnd(readers_[k], n);
  return out;
}

// The fields both marker records share; a string argument is owned when it
// is a live heap block of exactly its length.
template <typename Rec>
PpMarker PpEnv::Common(const Rec &m) const {
  PpMarker x;
  x.type = m.type;
  x.refPos = m.refPos;
  x.refLen = m.refLen;
  x.curPos = m.curPos;
  x.curLen = m.curLen;
  // Unlike the block records read by PpMarkerBlock, stream records hold a real pointer here. The
  // text is copied at once, so the result does not depend on the marker's memory afterwards.
  if (tts_kx_marker_HasStringArg(m.type)) {
    x.hasString = m.arg.str != nullptr;
    if (x.hasString) {
      x.text = m.arg.str;
      // The size is asked only of a live block, and must equal the text plus its terminator. A
      // pointer into a larger buffer or static text is thus reported as not owned.
      x.owned = heap_.IsLive(m.arg.str) && heap_.SizeOf(m.arg.str) == x.text.size() + 1;
    }
  } else {
    x.number = m.arg.number;
  }
  return x;
}

// Every whole record of output k, read and consumed.
template <typename Rec>
std::vector<Rec> PpEnv::TakeRecords(size_t k) {
  std::vector<Rec> out;
  if (k >= readers_.size() || readers_[k].pHandleData == nullptr) return out;
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (ss_->ReadDirectStart(readers_[k], &p, &n) != 0) return out;
  // A trailing piece of a record is neither copied nor consumed. With 40-byte records and 100
  // bytes waiting, two are taken, 80 bytes are consumed and 20 stay for the next read.
  const TAMR_U32 count = n / (TAMR_U32)sizeof(Rec);
  out.resize(count);
  if (count > 0) std::memcpy(out.data(), p, (size_t)count * sizeof(Rec));
  ss_->ReadDirectEnd(readers_[k], count * (TAMR_U32)sizeof(Rec));
  return out;
}

std::vector<PpMarker> PpEnv::TakeMarkers(size_t k) {
  std::vector<PpMarker> out;
  for (const IntMarkerT &m : TakeRecords<IntMarkerT>(k)) {
    PpMarker x = Common(m);
    x.internal = m.internal;
    if (m.ext != nullptr) x.ext = m.ext;
    x.extValue = m.extValue;
    out.push_back(x);
  }
  return out;
}

std::vector<PpMarker> PpEnv::TakeMarkerTs(size_t k) {
  std::vector<PpMarker> out;
  for (const MarkerT &m : TakeRecords<MarkerT>(k)) out.push_back(Common(m));
  return out;
}

// 99 means no reader or a failed query, which keeps those cases apart from the stream's own end
// flag.
TAMR_U32 PpEnv::OutputEnded(size_t k) {
  if (k >= readers_.size() || readers_[k].pHandleData == nullptr) return 99;
  TAMR_U32 rem = 0, eos = 0;
  if (ss_->GetRemaining(readers_[k], &rem, &eos) != 0) return 99;
  return eos;
}

// Ends the components first, while their streams are still open, then closes inputs, occupied
// writers and readers, and the set last because the others belong to it. Errors do not cut this
// short; the first one is returned. Cleared handles make a second call do nothing.
TAMR_ERROR PpEnv::EndSynthesis() {
  TAMR_ERROR first = 0;
  auto keep = [&first](TAMR_ERROR e) {
    if (first == 0) first = e;
  };
  for (Link &l : chain_) {
    if (l.started && set_.pHandleData != nullptr) keep(l.table->pfProcessEnd(l.object));
    l.started = false;
  }
  keep(EndInput());
  for (size_t k = 0; k < extraInputs_.size(); ++k) keep(EndExtraInput(k));
  for (Occupied &o : occupied_) {
    if (o.writer.pHandleData != nullptr) keep(ss_->StreamClose(o.writer));
    o.writer = KX_HSAFE{};
  }
  for (KX_HSAFE &r : readers_)
    if (r.pHandleData != nullptr) keep(ss_->StreamClose(r));
  readers_.clear();
  if (set_.pHandleData != nullptr) keep(ss_->ObjClose(set_));
  set_ = KX_HSAFE{};
  return first;
}

TAMR_ERROR PpEnv::CloseComponents() {
  TAMR_ERROR first = EndSynthesis();
  // Objects close in the reverse order of opening, after synthesis has ended for the whole chain.
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    const TAMR_ERROR e = it->table->pfObjClose(it->object);
    if (first == 0) first = e;
  }
  chain_.clear();
  return first;
}

// Undoes Open from the top down: components, registrations, log, parameters, object container,
// broker. The registrations must go while the object container exists, and the log object before
// its class. Failures of these service steps are reported as test failures; the return value
// covers the components and streams only.
TAMR_ERROR PpEnv::Close() {
  TAMR_ERROR first = CloseComponents();
  RsrcRecord *rec = Record();
  if (rec != nullptr) {
    if (registered_) {
      EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, "SYNTHSTREAM"), 0u);
      registered_ = false;
    }
    if (dictionaryRegistered_) {
      EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, "FE_DCTLKP"), 0u);
      dictionaryRegistered_ = false;
    }
    if (inetRegistered_) {
      EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, "INET"), 0u);
      inetRegistered_ = false;
    }
    if (rec->pLog != nullptr) {
      EXPECT_EQ(tts_kx_log_ObjClose(rec->pLog), 0u);
      rec->pLog = nullptr;
    }
    if (logClass_ != nullptr) {
      EXPECT_EQ(tts_kx_log_ClassClose(logClass_), 0u);
      logClass_ = nullptr;
    }
    if (rec->pParamc != nullptr) {
      EXPECT_EQ(tts_kx_paramc_ObjClose(rec->pParamc), 0u);
      rec->pParamc = nullptr;
    }
    if (rec->pObjc != nullptr) {
      EXPECT_EQ(tts_kx_objc_ObjClose(rec->pObjc), 0u);
      rec->pObjc = nullptr;
    }
  }
  broker_.reset();
  return first;
}

}  // namespace kxtest
