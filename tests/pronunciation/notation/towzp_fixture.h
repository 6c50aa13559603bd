// Shared pieces of the phonetic-text rewriter tests: a portion in a data
// container laid out as the word parser's (text, markers, argument
// strings), the dictionaries the rewriter reads, and the environment with
// the dictionary service registered as "FE_DCTLKP".
#ifndef KX_TESTS_PRONUNCIATION_TOWZP_FIXTURE_H
#define KX_TESTS_PRONUNCIATION_TOWZP_FIXTURE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/pronunciation/notation/towzp.h"
#include "platform/datac.h"
#include "pp_env.h"
#include "test_heap.h"

namespace twtest {

// One marker of the portion: type, current span, a number or (for
// SET_LANG) a string argument, and an extension with its subtype.
struct Mk {
  Mk(TAMR_U32 t = 0, TAMR_U32 p = 0, TAMR_U32 l = 0, uint64_t n = 0) : type(t), pos(p), len(l), number(n) {}
  TAMR_U32 type = 0;
  TAMR_U32 pos = 0;
  TAMR_U32 len = 0;
  uint64_t number = 0;
  bool hasString = false;
  std::string text;
  std::string ext;  // empty: no extension
  TAMR_U32 extValue = 0;
};

Mk Sync(TAMR_U32 base, TAMR_U32 length);
Mk Word(TAMR_U32 pos, TAMR_U32 length);
Mk Toi(TAMR_U32 pos, TAMR_U32 argument);
// SET_TYPE_OF_INPUT 43 with the orthography "orth" and a subtype.
Mk ToiExt(TAMR_U32 pos, TAMR_U32 subtype);
Mk Lang(TAMR_U32 pos, const std::string &language);
// A SET_LANG marker whose argument is this raw pool offset.
Mk LangAt(TAMR_U32 pos, uint64_t offset);
Mk Ref(TAMR_U32 pos);

// "S@100:10 T@102=70 W@103:4 L@5='deu' R@7 T@3=43[2]", markers joined by
// blanks; S SYNC, T SET_TYPE_OF_INPUT, W WORD, L SET_LANG, R REF, other
// types by number. The length is shown for SYNC and WORD markers only.
std::string Describe(const std::vector<Mk> &markers);

// The system dictionary of the tests ("sysdct"):
//   nts_enu  sh->S  s->s  h->h  o->O  a->A  k->k  blank->_
//            abcdefghij->Z (ten bytes)  abcdefghijk->Q (eleven: never matched)
//   nts_deu  a->Y  o->o
//   ipa_enu  ʃ->S  i->i  iː->i:  p->p  t->t  blank->_
//   ipa_deu  ʃ->SS
//   ipa_fra  ʃ->Sf  (and no nts_fra)
// and in the main dictionary ("sysdct/enu") nts_enu with x->X only.
std::string SystemSource();
std::string MainSource();

// A data container with the word parser's five blocks.
class Portion {
 public:
  explicit Portion(KX_HRESOURCE hRsrc) : hRsrc_(hRsrc) {}
  ~Portion();
  Portion(const Portion &) = delete;
  Portion &operator=(const Portion &) = delete;

  // Opens the container (first call) and fills text, markers and strings.
  TAMR_ERROR Fill(const std::string &text, const std::vector<Mk> &markers);
  datac *Container() const { return container_; }
  std::string Text() const;
  std::vector<Mk> Markers() const;
  std::string MarkersText() const { return Describe(Markers()); }

 private:
  void FreeExtensions();
  KX_HRESOURCE hRsrc_;
  datac *container_ = nullptr;
  std::vector<char *> extensions_;
};

// Parameters ("langcode" "enu"), broker over the dictionaries, the
// dictionary service and, on request, the rewriter. Close() releases in
// reverse order; the destructor calls it.
class Env {
 public:
  explicit Env(kxtest::TestHeap &heap) : pp(heap) {}
  ~Env() { Close(); }
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

  // Dictionaries from the sources (the tests' own when left out; none when
  // both are empty, for a test that adds its own files), the environment
  // and the service; `withService` false leaves "FE_DCTLKP" out.
  TAMR_ERROR Open(const std::string &system = SystemSource(), const std::string &main = MainSource(),
                  bool withService = true);
  TAMR_ERROR OpenRewriter() { return tts_kx_towzp_ObjOpen(pp.Handle(), &rewriter); }
  TAMR_ERROR Close();

  // towzp_RewriteNts (or towzp_RewriteIpa) of `text` as the rewriter calls
  // it: for the size, then, when there is a result, into a buffer of it.
  std::string Convert(const std::string &text, bool ipa = false);
  // Fills a portion and rewrites it; the text and the markers afterwards.
  TAMR_ERROR Rewrite(const std::string &text, const std::vector<Mk> &markers, std::string *outText,
                     std::string *outMarkers);

  kxtest::PpEnv pp;
  kxtest::DctLkpShared service;
  towzp *rewriter = nullptr;
  std::unique_ptr<Portion> portion;
};

}  // namespace twtest

#endif
