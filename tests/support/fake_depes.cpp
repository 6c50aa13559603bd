// The rewrite-grammar service's stand-in with C++ modules.
#include "fake_depes.h"

namespace kxtest {

// Keeps text layers, marker bytes and two values in memory and runs C++ callables in place of
// grammar modules. A component writes layers through the table, Exec passes the fake to the named
// module, which changes the layers directly, and the component reads the result back. Each table
// function first checks its handle through Self(). Calls through the table leave traces in
// executed_ and sets_, whereas a module's own SetLayer calls do not.
FakeDepes::FakeDepes() {
  table_.pfExistModule = &FakeDepes::Exists;
  table_.pfExecModule = &FakeDepes::Exec;
  table_.pfSetMarker = &FakeDepes::SetMarker;
  table_.pfGetMarker = &FakeDepes::GetMarker;
  table_.pfSetcbInsMrk = &FakeDepes::SetValue;
  table_.pfGetcbInsMrk = &FakeDepes::GetValue;
  table_.pfSetLayerUtf8 = &FakeDepes::SetLayer8;
  table_.pfGetLayerUtf8 = &FakeDepes::GetLayer8;
  // Both ways of setting a layer end in the same function, so they blank and record alike.
  table_.pfSetLayerExUtf8 = &FakeDepes::SetLayer8;
  table_.pfGetNrLayers = &FakeDepes::Count;
}

FakeDepes *FakeDepes::Self(KX_HSAFE h) {
  if (h.u32Check != KX_DEPES_CHECK || h.pHandleData == nullptr) return nullptr;
  return static_cast<FakeDepes *>(h.pHandleData);
}

TAMR_ERROR FakeDepes::SetLayer8(KX_HSAFE h, TAMR_U16 layer, const char *text, TAMR_U32 length) {
  FakeDepes *self = Self(h);
  if (self == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (layer >= kLayers || text == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  // Writing layer 0 blanks the others, as the service does.
  if (layer == 0)
    for (std::string &l : self->layers_) l.clear();
  // Copies by length, so the text needs no terminator. Text obtained from GetLayer8 may be passed
  // straight back, because it lives in handedOut_ and survives the blanking above.
  self->layers_[layer].assign(text, length);
  self->sets_.push_back(std::to_string(layer) + ":" + self->layers_[layer]);
  return 0;
}

TAMR_ERROR FakeDepes::GetLayer8(KX_HSAFE h, TAMR_U16 layer, char **text, TAMR_S16 *length) {
  FakeDepes *self = Self(h);
  if (self == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (layer >= kLayers || text == nullptr || length == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  // A buffer that is not terminated at the length, like the service's.
  self->handedOut_[layer] = self->layers_[layer] + "~~~~";
  *text = self->handedOut_[layer].data();
  *length = (TAMR_S16)self->layers_[layer].size();
  return 0;
}

TAMR_S32 FakeDepes::Exists(KX_HSAFE h, const char *module) {
  FakeDepes *self = Self(h);
  if (self == nullptr || module == nullptr) return 0;
  // A bad handle or null name gives the same 0 as a module that was never added.
  return self->modules_.count(module) != 0 ? 2 : 0;
}

TAMR_ERROR FakeDepes::Exec(KX_HSAFE h, const char *module) {
  FakeDepes *self = Self(h);
  if (self == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (module == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  // Recorded ahead of the failure and the search, so a test also sees modules that were refused or
  // missing.
  self->executed_.push_back(module);
  if (self->execFailure_ != 0) return self->execFailure_;
  auto it = self->modules_.find(module);
  if (it == self->modules_.end()) return KX_DEPES_ERR_NOT_FOUND;
  // The module works on this same fake, and its code goes back to the caller unchanged. Layers it
  // changed before failing stay changed.
  return it->second(*self);
}

TAMR_ERROR FakeDepes::SetMarker(KX_HSAFE h, const uint8_t *bytes, TAMR_U32 length) {
  FakeDepes *self = Self(h);
  if (self == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  // The limit also keeps the size within the signed 16-bit length that GetMarker reports.
  if (bytes == nullptr || length > 10000) return KX_DEPES_ERR_INVALID_ARG;
  // Replaces the earlier bytes, and with them any pointer GetMarker gave out, since that one leads
  // into markers_ itself and not to a copy.
  self->markers_.assign(bytes, bytes + length);
  return 0;
}

TAMR_ERROR FakeDepes::GetMarker(KX_HSAFE h, uint8_t **bytes, TAMR_S16 *length) {
  FakeDepes *self = Self(h);
  if (self == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (bytes == nullptr || length == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  *bytes = self->markers_.data();
  *length = (TAMR_S16)self->markers_.size();
  return 0;
}

TAMR_ERROR FakeDepes::SetValue(KX_HSAFE h, TAMR_U32 value, TAMR_U32 selector) {
  FakeDepes *self = Self(h);
  if (self == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  // The argument order turns round here: the service takes the value first, the fake's own method
  // the selector.
  self->SetValue(selector, value);
  return 0;
}

TAMR_ERROR FakeDepes::GetValue(KX_HSAFE h, TAMR_U32 *value, TAMR_U32 selector) {
  FakeDepes *self = Self(h);
  if (self == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (value == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  *value = self->Value(selector);
  return 0;
}

TAMR_ERROR FakeDepes::Count(KX_HSAFE h, TAMR_S16 *count) {
  // The count is the same for every fake, but a bad handle must still be refused as in the other
  // calls.
  if (Self(h) == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (count == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  *count = kLayers;
  return 0;
}

}  // namespace kxtest
