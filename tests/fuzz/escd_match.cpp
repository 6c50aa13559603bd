// Fuzz target: escape-sequence definitions read from any bytes, and the
// compiled patterns of every form that loads executed on text. A form is
// refused or its patterns run inside their bytes and the glue's bounds;
// recognised sequences stay inside the text, and every allocation is
// returned.
//
// Input: byte 0 the length n of a text; bytes 1 .. n the text (matched as
// it is, and once more after an escape byte); the rest a RIFF form holding
// the ESCD chunk, or nothing for the standard definitions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_heap.h"
#include "platform/heap.h"
#include "platform/pcreglue.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"
#include "streams/escseqm.h"
#include "tools/escd_builder.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Texts every loaded form is tried on, besides the input's own.
const char *const kTexts[] = {
    "\x1b\\rate=50\\", "\x1b\\toi=spell:alpha\\", "\x1b/+", "\x1b\\readmode=w\\", "\x1b\\mrk=\"a\\\"b\"\\",
    "\x1b\\vol=\\",    "\x1b\\mw\\",               "\x1b\\lang=ger\\x"};

class Defs {
 public:
  bool Open() {
    if (tts_kx_rsrc_Open(&heap_, nullptr, nullptr, nullptr, &h_) != 0) return false;
    if (tts_kx_tamrek_pcre_ObjOpen(h_, &pcre_) != 0) return false;
    pcreOpen_ = true;
    return tts_kx_tamrek_pcre_Init(pcre_, 30, 50) == 0 && tts_kx_escseqm_ObjOpen(h_, pcre_, &defs_, nullptr) == 0;
  }

  // True when the form's ESCD chunk loaded.
  bool Load(const void *form, size_t size) {
    char type[8] = {0};
    zmitriff_reader *reader = nullptr;
    if (tts_kx_zmitriff_reader_ObjOpenEx(h_, KX_RIFF_SOURCE_MEMORY, "escd", form, (TAMR_U32)size, type, 0x00020306,
                                         &reader) != 0)
      return false;
    TAMR_U32 chunkSize = 0;
    const void *data = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_FindChunk(reader, "ESCD", KX_RIFF_FIND_FROM_FIRST, &chunkSize, &data);
    if (e == 0) e = tts_kx_getESCDefs(defs_, reader, chunkSize, data);
    tts_kx_zmitriff_reader_ObjClose(reader);
    Check(e == 0 || defs_->loaded == 0);  // refused data keeps nothing
    return e == 0 && defs_->loaded != 0;
  }

  void Match(const char *text, size_t length) {
    if (length == 0 || length > 0xFFFF) return;
    IntMarkerT m{};
    TAMR_U32 isString = 0;
    const TAMR_ERROR rc = tts_kx_escseqm_MatchEx(defs_, text, (TAMR_U16)length, &m, &isString);
    if (rc == 0) {
      Check((uint64_t)m.refPos + m.refLen <= length);
      if (isString) tts_kx_heap_Free(&heap_, m.arg.str);
      tts_kx_heap_Free(&heap_, m.ext);
    }
  }

  void Defaults() {
    IntMarkerT *d = nullptr;
    if (tts_kx_escseqm_GetDefaults(defs_, &d) == 0) tts_kx_escseqm_FreeDefaults(defs_, d);
  }

  void Unload() { tts_kx_freeESCDefs(defs_); }

  ~Defs() {
    if (defs_) tts_kx_escseqm_ObjClose(defs_);
    if (pcreOpen_) tts_kx_tamrek_pcre_ObjClose(pcre_);
    if (h_.pHandleData != nullptr) tts_kx_rsrc_Close(h_);
  }

 private:
  KxHeap heap_{&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE h_{};
  KX_HPCRE pcre_{};
  bool pcreOpen_ = false;
  escseqm *defs_ = nullptr;
};

const std::string &StandardForm() {
  static const std::string form = kxtools::EscdBuilder::Standard().Form();
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  const size_t n = data[0];
  if (size < 1 + n) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 1), n);
  // The form in a heap block of its own size, so that a read past it is caught.
  const size_t formSize = size - 1 - n;
  const std::string &standard = StandardForm();
  const uint8_t *formBytes = formSize > 0 ? data + 1 + n : reinterpret_cast<const uint8_t *>(standard.data());
  const size_t formLength = formSize > 0 ? formSize : standard.size();
  uint8_t *form = static_cast<uint8_t *>(std::malloc(formLength));
  Check(form != nullptr);
  std::memcpy(form, formBytes, formLength);
  kxfuzz::g_live = 0;
  {
    Defs d;
    Check(d.Open());
    if (d.Load(form, formLength)) {
      d.Match(text.data(), text.size());
      const std::string escaped = "\x1b" + text;
      d.Match(escaped.data(), escaped.size());
      for (const char *t : kTexts) d.Match(t, std::strlen(t));
      d.Defaults();
      d.Unload();
    }
  }
  std::free(form);
  Check(kxfuzz::g_live == 0);
  return 0;
}
