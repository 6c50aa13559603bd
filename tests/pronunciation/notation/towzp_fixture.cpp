// Portions, dictionaries and environment of the phonetic-text rewriter tests.
#include "towzp_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "platform/heap.h"
#include "platform/rsrc.h"
#include "streams/marker.h"

namespace twtest {

Mk Sync(TAMR_U32 base, TAMR_U32 length) { return Mk{MARKER_SYNC, base, length}; }
Mk Word(TAMR_U32 pos, TAMR_U32 length) { return Mk{MARKER_WORD, pos, length}; }
Mk Toi(TAMR_U32 pos, TAMR_U32 argument) { return Mk{MARKER_SET_TYPE_OF_INPUT, pos, 0, argument}; }
Mk ToiExt(TAMR_U32 pos, TAMR_U32 subtype) {
  Mk m = Toi(pos, 43);
  // A non-empty ext makes Fill attach an extension and Describe print the subtype in brackets,
  // even when it is 0, as in "T@4=43[0]".
  m.ext = "orth";
  m.extValue = subtype;
  return m;
}
Mk Lang(TAMR_U32 pos, const std::string &language) {
  Mk m{MARKER_SET_LANG, pos};
  m.hasString = true;
  m.text = language;
  return m;
}
// hasString stays false, so Fill stores the offset as given and adds nothing to the pool. If it
// lies past the pool, Markers leaves it a number and Describe prints only the position.
Mk LangAt(TAMR_U32 pos, uint64_t offset) { return Mk{MARKER_SET_LANG, pos, 0, offset}; }
Mk Ref(TAMR_U32 pos) { return Mk{MARKER_REF, pos}; }

std::string Describe(const std::vector<Mk> &markers) {
  std::ostringstream s;
  for (const Mk &m : markers) {
    if (s.tellp() > 0) s << " ";
    switch (m.type) {
      case MARKER_SYNC: s << "S"; break;
      case MARKER_SET_TYPE_OF_INPUT: s << "T"; break;
      case MARKER_WORD: s << "W"; break;
      case MARKER_SET_LANG: s << "L"; break;
      case MARKER_REF: s << "R"; break;
      default: s << m.type;
    }
    s << "@" << m.pos;
    if (m.type == MARKER_SYNC || m.type == MARKER_WORD) s << ":" << m.len;
    if (m.hasString)
      s << "='" << m.text << "'";
    else if (m.type == MARKER_SET_TYPE_OF_INPUT)
      s << "=" << m.number;
    if (!m.ext.empty()) s << "[" << m.extValue << "]";
  }
  return s.str();
}

std::string SystemSource() {
  return "[nts_enu]\n"
         "sh\tS\ns\ts\nh\th\no\tO\na\tA\nk\tk\n\\x11\t_\n"
         "abcdefghij\tZ\nabcdefghijk\tQ\n"
         "[nts_deu]\n"
         "a\tY\no\to\n"
         "[ipa_enu]\n"
         "\xca\x83\tS\ni\ti\ni\xcb\x90\ti:\np\tp\nt\tt\n\\x11\t_\n"
         "[ipa_deu]\n"
         "\xca\x83\tSS\n"
         "[ipa_fra]\n"
         "\xca\x83\tSf\n";
}

std::string MainSource() { return "[nts_enu]\nx\tX\n"; }

// The container goes while the resource handle still works, so a Portion must be destroyed before
// its environment closes; Env::Close resets it first for that reason.
Portion::~Portion() {
  FreeExtensions();
  if (container_ != nullptr) {
    EXPECT_EQ(tts_kx_datac_ObjClose(container_), 0u);
  }
}

void Portion::FreeExtensions() {
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc_, &r) != 0) return;
  for (char *p : extensions_) tts_kx_heap_Free(r->pHeap, p);
  extensions_.clear();
}

TAMR_ERROR Portion::Fill(const std::string &text, const std::vector<Mk> &markers) {
  TAMR_ERROR e = 0;
  if (container_ == nullptr) {
    e = tts_kx_datac_ObjOpen(hRsrc_, &container_, KX_TOWZP_MODULE);
    // Each triple starts with the block id and the element size. The 64 for block 1021 has to
    // match sizeof(IntMarkerT), because put copies count times the element size out of an
    // IntMarkerT array.
    const TAMR_U16 blocks[][3] = {{1012, 1, 16}, {1013, 1, 16}, {1020, 1, 64}, {1021, 64, 8}, {1029, 1, 64}};
    for (const auto &b : blocks)
      if (e == 0) e = tts_kx_datac_RegisterBlock(container_, b[0], b[1], b[2]);
    if (e != 0) return e;
  }
  FreeExtensions();
  RsrcRecord *r = nullptr;
  tts_kx_InitRsrcFunction(hRsrc_, &r);
  std::string pool;
  std::vector<IntMarkerT> ims;
  for (const Mk &m : markers) {
    IntMarkerT im{};
    im.type = m.type;
    im.curPos = m.pos;
    im.curLen = m.len;
    if (m.hasString) {
      // The argument is the string's offset in the pool, taken before the string is added. "de"
      // followed by "deut" gives offsets 0 and 3, since each string keeps its NUL.
      im.arg.number = pool.size();
      pool += m.text;
      pool.push_back('\0');
    } else {
      im.arg.number = m.number;
    }
    if (!m.ext.empty()) {
      im.ext = static_cast<char *>(tts_kx_heap_Alloc(r->pHeap, m.ext.size() + 1));
      if (im.ext == nullptr) return KX_TOWZP_ERR_NO_MEMORY;
      std::memcpy(im.ext, m.ext.c_str(), m.ext.size() + 1);
      // Recorded at once, so that the extension is freed by the next Fill or the destructor even
      // if a later step returns early.
      extensions_.push_back(im.ext);
    }
    im.extValue = m.extValue;
    ims.push_back(im);
  }
  DatacBlockView *v = nullptr;
  // Asks for one element more than the data, so that an empty block still requests a nonzero
  // count. The copy is skipped for count 0, when data may be null, and the length is then set by
  // hand to the real count.
  const auto put = [&](TAMR_U16 id, const void *data, size_t count) -> TAMR_ERROR {
    TAMR_ERROR rc = tts_kx_datac_RequestBlock(container_, id, (TAMR_U16)(count + 1), &v);
    if (rc != 0) return rc;
    if (count != 0) std::memcpy(v->pBuffer, data, count * v->u16ElemSize);
    v->u16Length = (TAMR_U16)count;
    return 0;
  };
  if ((e = put(1020, text.data(), text.size())) != 0) return e;
  if ((e = put(1021, ims.data(), ims.size())) != 0) return e;
  return put(1012, pool.data(), pool.size());
}

std::string Portion::Text() const {
  DatacBlockView *v = nullptr;
  if (tts_kx_datac_RequestBlock(container_, 1020, 1, &v) != 0) return "<no text>";
  // The length comes from the block and not from a NUL, so a NUL inside the text survives the
  // round trip.
  return std::string(static_cast<const char *>(v->pBuffer), v->u16Length);
}

std::vector<Mk> Portion::Markers() const {
  std::vector<Mk> out;
  DatacBlockView *v = nullptr, *pool = nullptr;
  if (tts_kx_datac_RequestBlock(container_, 1021, 1, &v) != 0) return out;
  if (tts_kx_datac_RequestBlock(container_, 1012, 1, &pool) != 0) pool = nullptr;
  for (TAMR_U16 i = 0; i < v->u16Length; ++i) {
    const IntMarkerT &im = static_cast<const IntMarkerT *>(v->pBuffer)[i];
    Mk m{im.type, im.curPos, im.curLen, im.arg.number};
    // Only SET_LANG arguments are offsets, and only those inside the pool are followed; reading
    // stops at the string's NUL.
    if (im.type == MARKER_SET_LANG && pool != nullptr && im.arg.number < pool->u16Length) {
      m.hasString = true;
      m.text = static_cast<const char *>(pool->pBuffer) + im.arg.number;
    }
    if (im.ext != nullptr) m.ext = im.ext;
    m.extValue = im.extValue;
    out.push_back(m);
  }
  return out;
}

TAMR_ERROR Env::Open(const std::string &system, const std::string &main, bool withService) {
  if (!system.empty() || !main.empty()) kxtest::AddDctLkpFiles(pp.files, system, main);
  TAMR_ERROR e = pp.Open();
  if (e == 0 && withService) e = service.Open(pp.Handle());
  return e;
}

std::string Env::Convert(const std::string &text, bool ipa) {
  std::string copy = text;
  TAMR_U32 size = 0;
  auto rewrite = ipa ? &towzp_RewriteIpa : &towzp_RewriteNts;
  EXPECT_EQ(rewrite(rewriter, copy.data(), nullptr, &size), 0u) << text;
  if (size == 0) return "";
  // The first call, without a buffer, only gives the size; one more byte leaves room for the NUL.
  // For "SOS" the size is 3 and the room 4. The '#' filler would show up in the result if the NUL
  // were not written.
  std::string out(size + 1, '#');
  TAMR_U32 room = size + 1;
  EXPECT_EQ(rewrite(rewriter, copy.data(), out.data(), &room), 0u) << text;
  return out.c_str();
}

TAMR_ERROR Env::Rewrite(const std::string &text, const std::vector<Mk> &markers, std::string *outText,
                        std::string *outMarkers) {
  if (!portion) portion = std::make_unique<Portion>(pp.Handle());
  TAMR_ERROR e = portion->Fill(text, markers);
  if (e == 0) e = tts_kx_towzp_RewritePhonTextInWzp(rewriter, portion->Container());
  // Read back even after an error, so that a test can check what a refused rewrite left in the
  // portion.
  if (outText != nullptr) *outText = portion->Text();
  if (outMarkers != nullptr) *outMarkers = portion->MarkersText();
  return e;
}

// Every step runs even after a failure, and the first error is the one returned. The destructor
// calls this again after an explicit Close, so the portion and the rewriter are cleared here to
// keep them from being released twice.
TAMR_ERROR Env::Close() {
  TAMR_ERROR first = 0;
  portion.reset();
  if (rewriter != nullptr) first = tts_kx_towzp_ObjClose(rewriter);
  rewriter = nullptr;
  const TAMR_ERROR s = service.Close();
  if (first == 0) first = s;
  const TAMR_ERROR p = pp.Close();
  if (first == 0) first = p;
  return first;
}

}  // namespace twtest
