// A stand-in for the rewrite-grammar service "FE_DEPES": its layers,
// marker bytes and two stored values behave as the service's do, and its
// rule modules are C++ callables that read and write the layers, so that a
// component's use of the grammar can be tested without grammar files.
#ifndef KX_TESTS_FAKE_DEPES_H
#define KX_TESTS_FAKE_DEPES_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frontend/rules/depes.h"
#include "kx_tts.h"
#include "platform/objc.h"

namespace kxtest {

class FakeDepes {
 public:
  static constexpr unsigned kLayers = 8;
  // A module: reads and writes the layers through the fake; a failure code
  // is what ExecModule returns.
  using Module = std::function<TAMR_ERROR(FakeDepes &)>;

  FakeDepes();
  FakeDepes(const FakeDepes &) = delete;
  FakeDepes &operator=(const FakeDepes &) = delete;

  void AddModule(const std::string &name, Module module) { modules_[name] = std::move(module); }
  // Every call of the named operation fails with `code` (0: none fails).
  void FailExec(TAMR_ERROR code) { execFailure_ = code; }

  // Layer texts as a module or a test sees them.
  const std::string &Layer(unsigned layer) const { return layers_[layer]; }
  void SetLayer(unsigned layer, const std::string &text) { layers_[layer] = text; }
  const std::vector<uint8_t> &Markers() const { return markers_; }
  // The two values of Get/SetcbInsMrk: selector 1 the first, any other the second.
  TAMR_U32 Value(TAMR_U32 selector) const { return selector == 1 ? first_ : second_; }
  void SetValue(TAMR_U32 selector, TAMR_U32 value) { (selector == 1 ? first_ : second_) = value; }

  // Modules run, in order (also those that did not exist).
  const std::vector<std::string> &Executed() const { return executed_; }
  // Layer texts set, as "layer:text", in order.
  const std::vector<std::string> &Sets() const { return sets_; }

  const IFeDepes *Table() const { return &table_; }
  KX_HSAFE Handle() { return KX_HSAFE{this, KX_DEPES_CHECK}; }
  // The registry record of the service.
  KxObjcObject Object() { return KxObjcObject{KX_OBJC_KIND_INTERFACE, &table_, Handle(), 0}; }

 private:
  static FakeDepes *Self(KX_HSAFE h);
  static TAMR_ERROR SetLayer8(KX_HSAFE h, TAMR_U16 layer, const char *text, TAMR_U32 length);
  static TAMR_ERROR GetLayer8(KX_HSAFE h, TAMR_U16 layer, char **text, TAMR_S16 *length);
  static TAMR_S32 Exists(KX_HSAFE h, const char *module);
  static TAMR_ERROR Exec(KX_HSAFE h, const char *module);
  static TAMR_ERROR SetMarker(KX_HSAFE h, const uint8_t *bytes, TAMR_U32 length);
  static TAMR_ERROR GetMarker(KX_HSAFE h, uint8_t **bytes, TAMR_S16 *length);
  static TAMR_ERROR SetValue(KX_HSAFE h, TAMR_U32 value, TAMR_U32 selector);
  static TAMR_ERROR GetValue(KX_HSAFE h, TAMR_U32 *value, TAMR_U32 selector);
  static TAMR_ERROR Count(KX_HSAFE h, TAMR_S16 *count);

  IFeDepes table_{};
  std::map<std::string, Module> modules_;
  std::string layers_[kLayers];
  std::string handedOut_[kLayers];  // what GetLayerUtf8 pointed at
  std::vector<uint8_t> markers_;
  TAMR_U32 first_ = 0, second_ = 0;
  TAMR_ERROR execFailure_ = 0;
  std::vector<std::string> executed_, sets_;
};

}  // namespace kxtest

#endif
