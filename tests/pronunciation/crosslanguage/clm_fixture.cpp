// Shared pieces of the cross-language converter's tests.
#include "clm_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/riffreader.h"
#include "test_broker.h"
#include "test_datastream.h"

namespace clmtest {

// Opens the cross-language converter over a test resource and runs it on buffers laid out so that
// stray reads and writes show. Env::Open has to succeed before Load, Convert or Remove, since
// these call through the table and handle it fills in. Load keeps the settings bytes alive for the
// converter, and the destructor unloads before it closes. Apart from Env, the code builds a small
// standard set of settings and fetches the demo's settings from its data by walking the chunks
// until one lists the wanted language.
std::string DemoSettings(const std::string &language) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("clm", ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/clm.dat"));
  kxtest::TestBroker broker(heap, files);
  EXPECT_EQ(broker.rc(), 0u);
  char type[8] = "CLMP";
  zmitriff_reader *reader = nullptr;
  EXPECT_EQ(tts_kx_zmitriff_reader_ObjOpen(broker.Handle(), KX_RIFF_SOURCE_BROKER, "clm", type, 0x00020306, &reader),
            0u);
  if (reader == nullptr) return "";
  std::string settings;
  char id[8];
  TAMR_U32 size = 0;
  const void *data = nullptr;
  while (settings.empty() && tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, &data) == 0) {
    char list[256];
    // Goes in as the room in list and comes back as the length of the string read, which fixes
    // where the settings begin.
    TAMR_U32 length = sizeof list;
    if (tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, 0, list, &length) == 0 &&
        std::strstr(list, language.c_str()) != nullptr) {
      // Rounds up to a multiple of 4: a length of 9 gives 12, and 12 stays 12.
      const TAMR_U32 start = (length + 3) & ~3u;
      // Copied while the chunk is still open, because data belongs to the reader.
      settings.assign(static_cast<const char *>(data) + start, size - start);
    }
    tts_kx_zmitriff_reader_CloseChunk(reader);
  }
  tts_kx_zmitriff_reader_ObjClose(reader);
  return settings;
}

const char kUntouched[] = "untouched";

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

kxtools::ClmpSettings StandardSettings() {
  kxtools::ClmpSettings s("nat");
  s.Map("src", "x", "k").Map("src", "t&s", "ts").Map("src", "a:", "A").Map("src", "9", "@`");
  std::vector<std::string> nat, src;
  for (char c = 'a'; c <= 'z'; ++c) {
    src.push_back(std::string(1, c));
    // x is left out of the native inventory, so it reaches the output only by way of its map to k.
    if (c != 'x') nat.push_back(std::string(1, c));
  }
  nat.insert(nat.end(), {"A", "@`", "#"});
  src.insert(src.end(), {"a:", "t&s", "9", "#"});
  s.Inventory("nat", nat).Inventory("src", src);
  return s;
}

Env::Env(kxtest::TestHeap &heap, TAMR_U32 logLevel) : log(logLevel), resource(heap) {}

Env::~Env() {
  // The handle is empty when the open failed or when a test closed the converter itself and reset
  // it.
  if (h.pHandleData != nullptr) {
    EXPECT_EQ(t->pfUnloadSettings(h), 0u);
    EXPECT_EQ(t->pfObjClose(h), 0u);
  }
}

TAMR_ERROR Env::Open() {
  TAMR_ERROR e = resource.Open();
  if (e == 0) e = resource.OpenLog(&log);
  const void *table = nullptr;
  if (e == 0) e = tts_kx_CLM_GetInterface(1, &table);
  if (e != 0) return e;
  t = static_cast<const ICLM *>(table);
  return t->pfObjOpen(KX_HSAFE{}, resource.Handle(), &h);
}

TAMR_ERROR Env::Load(const std::string &settings) {
  // The converter may still point into the old copy until it unloads.
  std::vector<char> old;
  // old lives until this function returns, so the previous bytes outlast the load that replaces
  // them.
  old.swap(settings_);
  settings_.assign(settings.begin(), settings.end());
  return t->pfLoadSettings(h, settings_.empty() ? nullptr : settings_.data(), (TAMR_U32)settings_.size());
}

std::string Env::Convert(const std::string &language, const std::string &text, TAMR_ERROR *rc, TAMR_U32 size) {
  // One byte more than the converter is told of; 0x7f there must survive the call.
  std::vector<char> out(size + 1, '\x7f');
  if (size != 0) {
    // Keeps room for the NUL: size 8 takes 7 letters, "untouch", and large sizes take all 9.
    const size_t n = std::min<size_t>(size - 1, sizeof kUntouched - 1);
    std::memcpy(out.data(), kUntouched, n);
    out[n] = 0;
  }
  *rc = t->pfConvertTranscription(h, language.c_str(), text.c_str(), (TAMR_U32)text.size() + 1, out.data(), size);
  EXPECT_EQ(out[size], '\x7f') << "written past the output size";
  // Ends the string even if the converter wrote no NUL, and makes size 0 return an empty string.
  out[size] = 0;
  return std::string(out.data());
}

std::string Env::Remove(const std::string &language, const std::string &text, TAMR_ERROR *rc) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back(0);
  *rc = t->pfRemoveInvalidPhonemes(h, language.c_str(), copy.data(), (TAMR_U32)copy.size());
  return std::string(copy.data());
}

}  // namespace clmtest
