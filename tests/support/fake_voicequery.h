// A voice query for the voice-switch components' tests: the shared object
// "COMPQUERY" with FindVoice and FindVoiceEx over a list of voices, each
// call's request recorded.
#ifndef KX_TESTS_FAKE_VOICEQUERY_H
#define KX_TESTS_FAKE_VOICEQUERY_H

#include <string>
#include <vector>

#include "core/compquery.h"
#include "platform/objc.h"
#include "platform/rsrc.h"

namespace kxtest {

class FakeVoiceQuery {
 public:
  struct Voice {
    std::string name, language, gender;
  };
  // A call as the component made it.
  struct Call {
    bool ex;
    KxCompQueryRequest request;
  };
  std::vector<Voice> voices;
  std::vector<Call> calls;

  // A voice matches when every field the request sets agrees: language code (or
  // the group, its first two letters and "x"), gender, and with Ex the voice.
  TAMR_ERROR Find(KxCompQueryRequest *r, bool ex) {
    calls.push_back({ex, *r});
    for (const Voice &v : voices) {
      const std::string group = v.language.substr(0, 2) + "x";
      if (r->szLanguageCode[0] != 0 && v.language != r->szLanguageCode) continue;
      if (r->szLanguageGroup[0] != 0 && group != r->szLanguageGroup) continue;
      if (r->szGender[0] != 0 && v.gender != r->szGender) continue;
      if (ex && r->szVoice[0] != 0 && v.name != r->szVoice) continue;
      snprintf(r->szVoice, sizeof r->szVoice, "%s", v.name.c_str());
      return 0;
    }
    return KX_COMPQUERY_ERR_NO_VOICE;
  }

  TAMR_ERROR Register(RsrcRecord *r) {
    KxObjcObject o{KX_OBJC_KIND_INTERFACE, &table_, KX_HSAFE{this, 0}, 0};
    return tts_kx_objc_RegisterObject(r->pObjc, "COMPQUERY", &o);
  }
  static TAMR_ERROR Unregister(RsrcRecord *r) { return tts_kx_objc_UnregisterObject(r->pObjc, "COMPQUERY"); }

 private:
  static TAMR_ERROR FindVoice(KX_HSAFE h, KxBroker *, KxParamc *, KxCompQueryRequest *r) {
    return static_cast<FakeVoiceQuery *>(h.pHandleData)->Find(r, false);
  }
  static TAMR_ERROR FindVoiceEx(KX_HSAFE h, KxBroker *, KxParamc *, KxCompQueryRequest *r) {
    return static_cast<FakeVoiceQuery *>(h.pHandleData)->Find(r, true);
  }
  static ICompQuery MakeTable() {
    ICompQuery t{};
    t.pfFindVoice = &FindVoice;
    t.pfFindVoiceEx = &FindVoiceEx;
    return t;
  }
  ICompQuery table_ = MakeTable();
};

}  // namespace kxtest

#endif
