// Test environment of the escape-sequence modules: services, PCRE handle,
// definitions or processor loaded from an in-memory ESCD form, and the
// text parser's four blocks with helpers to feed and read them. Header-only,
// since the programs that use it link the engine libraries after the kit.
#ifndef KX_TESTS_TEST_ESCSEQ_H
#define KX_TESTS_TEST_ESCSEQ_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/pcreglue.h"
#include "platform/riffreader.h"
#include "streams/escseqm.h"
#include "streams/escseqs.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/escd_builder.h"

namespace kxtest {

// Text with '~' standing for the escape byte.
inline std::string Esc(const std::string &text);

class EscSeqEnv {
 public:
  // Nothing is allocated before the first Open call, so that a fault
  // sweep can build the environment inside its body.
  explicit EscSeqEnv(TestHeap &heap, TestLog *log = nullptr);
  ~EscSeqEnv();
  EscSeqEnv(const EscSeqEnv &) = delete;
  EscSeqEnv &operator=(const EscSeqEnv &) = delete;

  // Resource record with parameters, registry and log; PCRE handle with a
  // frame pool of 30 blocks of 50 frames.
  TAMR_ERROR OpenServices();
  // Definitions alone, or the processor (with its definitions); the
  // registry is not used (`extdata` null).
  TAMR_ERROR OpenDefs();
  TAMR_ERROR OpenProcessor();
  // Hands the ESCD chunk of `form` to the loader through a reader over
  // memory. The bytes are kept as long as the environment.
  TAMR_ERROR Load(const std::string &form);
  // Services, processor (or definitions) and the standard definitions.
  TAMR_ERROR OpenAll(const kxtools::EscdBuilder &defs, bool processor = true);

  // Blocks 1000, 1010, 1011 and 1012 with the text parser's quanta, each
  // with a buffer.
  TAMR_ERROR OpenBlocks();
  // Appends to block 1000 and sets its end flag.
  TAMR_ERROR Feed(const std::string &text, bool end = false);
  TAMR_ERROR Process();
  // Empties blocks 1010 and 1011 (freeing marker extensions) as the text
  // parser does between calls; the pool stays.
  void ClearOutput();

  std::string Input();
  std::string Text();
  std::vector<IntMarkerT> Markers();
  // The pool string at `offset`; "<none>" for the no-string offset and
  // "<bad>" outside the pool.
  std::string Pool(TAMR_U32 offset);
  TAMR_U32 Pooled();  // bytes in the pool
  TAMR_U32 UserWord(TAMR_U16 block);

  RsrcRecord *Record() const { return res_.Record(); }
  KxParamc *Params() const { return res_.Paramc(); }
  KX_HRESOURCE Handle() const { return res_.Handle(); }
  KX_HPCRE Pcre() const { return pcre_; }
  escseqm *Defs() const { return proc_ ? proc_->defs : defs_; }
  escseqs *Proc() const { return proc_; }
  datac *Container() const { return container_; }
  DatacBlockView *Block(TAMR_U16 id);

  void Close();

 private:
  TestHeap &heap_;
  TestLog *log_;
  TestResource res_;
  KX_HPCRE pcre_{};
  bool pcreOpen_ = false;
  escseqm *defs_ = nullptr;
  escseqs *proc_ = nullptr;
  datac *container_ = nullptr;
  std::string form_;
};


// ---- Implementation (header-only: programs link the engine libraries
// themselves, after the test kit) ----


inline EscSeqEnv::EscSeqEnv(TestHeap &heap, TestLog *log) : heap_(heap), log_(log), res_(heap) {}

inline EscSeqEnv::~EscSeqEnv() { Close(); }

inline void EscSeqEnv::Close() {
  if (container_ != nullptr) {
    ClearOutput();
    tts_kx_datac_ObjClose(container_);
    container_ = nullptr;
  }
  if (proc_ != nullptr) {
    EXPECT_EQ(tts_kx_escseqs_ObjClose(proc_), 0u);
    proc_ = nullptr;
  }
  if (defs_ != nullptr) {
    EXPECT_EQ(tts_kx_escseqm_ObjClose(defs_), 0u);
    defs_ = nullptr;
  }
  if (pcreOpen_) {
    EXPECT_EQ(tts_kx_tamrek_pcre_ObjClose(pcre_), 0u);
    pcreOpen_ = false;
  }
  res_.Close();
}

inline TAMR_ERROR EscSeqEnv::OpenServices() {
  TAMR_ERROR e = res_.OpenAll(log_);
  if (e == 0) e = tts_kx_tamrek_pcre_ObjOpen(res_.Handle(), &pcre_);
  if (e != 0) return e;
  pcreOpen_ = true;
  return tts_kx_tamrek_pcre_Init(pcre_, 30, 50);
}

inline TAMR_ERROR EscSeqEnv::OpenDefs() { return tts_kx_escseqm_ObjOpen(res_.Handle(), pcre_, &defs_, nullptr); }

inline TAMR_ERROR EscSeqEnv::OpenProcessor() { return tts_kx_escseqs_ObjOpen(res_.Handle(), pcre_, &proc_, nullptr); }

inline TAMR_ERROR EscSeqEnv::Load(const std::string &form) {
  form_ = form;
  char type[8] = {0};
  zmitriff_reader *reader = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_ObjOpenEx(res_.Handle(), KX_RIFF_SOURCE_MEMORY, "escd", form_.data(),
                                                  (TAMR_U32)form_.size(), type, 0x00020306, &reader);
  if (e != 0) return e;
  TAMR_U32 size = 0;
  const void *data = nullptr;
  e = tts_kx_zmitriff_reader_FindChunk(reader, "ESCD", KX_RIFF_FIND_FROM_FIRST, &size, &data);
  if (e == 0) {
    e = tts_kx_getESCDefs(Defs(), reader, size, data);
    tts_kx_zmitriff_reader_CloseChunk(reader);
  }
  tts_kx_zmitriff_reader_ObjClose(reader);
  return e;
}

inline TAMR_ERROR EscSeqEnv::OpenAll(const kxtools::EscdBuilder &defs, bool processor) {
  TAMR_ERROR e = OpenServices();
  if (e == 0) e = processor ? OpenProcessor() : OpenDefs();
  if (e == 0) e = Load(defs.Form());
  return e;
}

inline TAMR_ERROR EscSeqEnv::OpenBlocks() {
  TAMR_ERROR e = tts_kx_datac_ObjOpen(res_.Handle(), &container_, 211);
  if (e == 0) e = tts_kx_datac_RegisterBlock(container_, KX_ESCSEQS_BLOCK_IN, 1, 64);
  if (e == 0) e = tts_kx_datac_RegisterBlock(container_, KX_ESCSEQS_BLOCK_TEXT, 1, 64);
  if (e == 0) e = tts_kx_datac_RegisterBlock(container_, KX_ESCSEQS_BLOCK_MARKERS, sizeof(IntMarkerT), 8);
  if (e == 0) e = tts_kx_datac_RegisterBlock(container_, KX_ESCSEQS_BLOCK_POOL, 1, 16);
  // Buffers now, so that reading the blocks later allocates nothing.
  for (TAMR_U16 id : {KX_ESCSEQS_BLOCK_IN, KX_ESCSEQS_BLOCK_TEXT, KX_ESCSEQS_BLOCK_MARKERS, KX_ESCSEQS_BLOCK_POOL}) {
    DatacBlockView *v = nullptr;
    if (e == 0) e = tts_kx_datac_RequestBlock(container_, id, 1, &v);
  }
  return e;
}

inline DatacBlockView *EscSeqEnv::Block(TAMR_U16 id) {
  DatacBlockView *v = nullptr;
  if (tts_kx_datac_RequestBlock(container_, id, 1, &v) != 0) return nullptr;
  return v;
}

inline TAMR_ERROR EscSeqEnv::Feed(const std::string &text, bool end) {
  DatacBlockView *v = Block(KX_ESCSEQS_BLOCK_IN);
  if (v == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  const size_t total = v->u16Length + text.size();
  if (total >= 0xFFFF - 64) return KX_ESCSEQ_ERR_OUT_OF_RANGE;
  TAMR_ERROR e = tts_kx_datac_RequestBlock(container_, KX_ESCSEQS_BLOCK_IN, (TAMR_U16)(total + 1), &v);
  if (e != 0) return e;
  std::memcpy(static_cast<char *>(v->pBuffer) + v->u16Length, text.data(), text.size());
  v->u16Length = (TAMR_U16)total;
  v->u32User = end ? 1 : 0;
  return 0;
}

inline TAMR_ERROR EscSeqEnv::Process() { return tts_kx_escseqs_Process(proc_, container_); }

inline void EscSeqEnv::ClearOutput() {
  DatacBlockView *m = Block(KX_ESCSEQS_BLOCK_MARKERS);
  if (m != nullptr) {
    IntMarkerT *ms = static_cast<IntMarkerT *>(m->pBuffer);
    for (TAMR_U32 i = 0; i < m->u16Length; ++i) {
      tts_kx_heap_Free(heap_.Engine(), ms[i].ext);
      ms[i].ext = nullptr;
    }
    m->u16Length = 0;
  }
  DatacBlockView *t = Block(KX_ESCSEQS_BLOCK_TEXT);
  if (t != nullptr) t->u16Length = 0;
}

inline std::string EscSeqEnv::Input() {
  DatacBlockView *v = Block(KX_ESCSEQS_BLOCK_IN);
  return v ? std::string(static_cast<const char *>(v->pBuffer), v->u16Length) : "";
}

inline std::string EscSeqEnv::Text() {
  DatacBlockView *v = Block(KX_ESCSEQS_BLOCK_TEXT);
  return v ? std::string(static_cast<const char *>(v->pBuffer), v->u16Length) : "";
}

inline std::vector<IntMarkerT> EscSeqEnv::Markers() {
  DatacBlockView *v = Block(KX_ESCSEQS_BLOCK_MARKERS);
  if (v == nullptr) return {};
  const IntMarkerT *m = static_cast<const IntMarkerT *>(v->pBuffer);
  return std::vector<IntMarkerT>(m, m + v->u16Length);
}

inline std::string EscSeqEnv::Pool(TAMR_U32 offset) {
  if (offset == 0xFFFFFFFFu) return "<none>";
  DatacBlockView *v = Block(KX_ESCSEQS_BLOCK_POOL);
  if (v == nullptr || offset >= v->u16Length) return "<bad>";
  const char *p = static_cast<const char *>(v->pBuffer) + offset;
  const void *nul = std::memchr(p, 0, v->u16Length - offset);
  return nul ? std::string(p) : "<bad>";
}

inline TAMR_U32 EscSeqEnv::Pooled() {
  DatacBlockView *v = Block(KX_ESCSEQS_BLOCK_POOL);
  return v ? v->u16Length : 0;
}

inline TAMR_U32 EscSeqEnv::UserWord(TAMR_U16 block) {
  DatacBlockView *v = Block(block);
  return v ? v->u32User : 0;
}

inline std::string Esc(const std::string &text) {
  std::string s = text;
  for (char &c : s)
    if (c == '~') c = '\x1b';
  return s;
}

}  // namespace kxtest

#endif
