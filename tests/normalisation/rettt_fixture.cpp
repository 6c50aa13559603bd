// Shared pieces of the substitution and rule-set tests.
#include "rettt_fixture.h"

#include <cstring>
#include <memory>

#include "platform/heap.h"

namespace rettttest {

// Members are destroyed in reverse order of declaration, so resource goes before log, whose
// address Open() gave it.
Env::Env(kxtest::TestHeap &h) : heap(h), resource(h) {}

// The rule set was opened on sub, so it is closed first. The two conditions also cover an Open()
// that stopped halfway.
Env::~Env() {
  if (setOpen) {
    EXPECT_EQ(tts_kx_ruleset_ObjClose(&set), 0u);
  }
  if (sub != nullptr) {
    EXPECT_EQ(tts_kx_sub_ObjClose(sub), 0u);
  }
}

TAMR_ERROR Env::Open() {
  TAMR_ERROR e = resource.Open();
  if (e == 0) e = resource.OpenParamc();
  if (e == 0) e = resource.OpenLog(&log);
  if (e == 0) e = tts_kx_sub_ObjOpen(resource.Handle(), &sub);
  if (e == 0) e = tts_kx_ruleset_ObjOpen(resource.Handle(), sub, &set);
  setOpen = e == 0;
  return e;
}

TAMR_ERROR Env::LoadText(const std::string &text, const char *name) {
  // No terminating zero is copied, so the size passed is what tells the loader where the text
  // ends.
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  return tts_kx_ruleset_LoadRules(&set, name, nullptr, "text/plain", copy.get(), (TAMR_U32)text.size());
}

TAMR_ERROR Env::LoadBinary(const std::vector<uint8_t> &form, const char *name, const char *contentType) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[form.size() + 1]);
  std::memcpy(copy.get(), form.data(), form.size());
  return tts_kx_ruleset_LoadRules(&set, name, nullptr, contentType, copy.get(), (TAMR_U32)form.size());
}

// Keep i below RuleCount(): a failed lookup is reported, but EXPECT_TRUE does not return and p is
// still dereferenced.
const RulesetRule &Env::Rule(TAMR_U32 i) const {
  void *p = nullptr;
  EXPECT_TRUE(tts_kx_vector_GetElemAt(set.rules, i, &p));
  return *static_cast<const RulesetRule *>(p);
}

std::string Env::Run(const std::string &text, TAMR_ERROR *rc) {
  // Taken from the resource's heap, because the first swap turns this buffer into the output
  // buffer of the next rule and Free() returns it there.
  char *current = static_cast<char *>(tts_kx_heap_Alloc(resource.Record()->pHeap, text.size() + 1));
  std::memcpy(current, text.c_str(), text.size() + 1);
  char *spare = nullptr;
  *rc = 0;
  for (TAMR_U32 i = 0; i < RuleCount() && *rc == 0; ++i) {
    *rc = tts_kx_sub_GsubCompiledRe(sub, Rule(i).code, Rule(i).translation, current, &spare);
    std::swap(current, spare);
  }
  // The swap also follows a failed substitution, so current is null if the first rule gave no
  // output.
  std::string out = current != nullptr ? current : "";
  Free(current);
  Free(spare);
  return out;
}

std::string Env::Sub(const std::string &expression, const std::string &translation, const std::string &subject,
                     TAMR_ERROR *rc, bool global) {
  char *out = nullptr;
  *rc = global ? tts_kx_sub_GsubStringRe(sub, expression.c_str(), translation.c_str(), subject.c_str(), &out)
               : tts_kx_sub_SubStringRe(sub, expression.c_str(), translation.c_str(), subject.c_str(), &out);
  std::string result;
  // A null output reads as an empty string too, so callers tell a failure by rc.
  if (out != nullptr) result = out;
  Free(out);
  return result;
}

void Env::Free(char *text) {
  if (text != nullptr) tts_kx_heap_Free(resource.Record()->pHeap, text);
}

std::vector<TAMR_U32> Env::Messages() const {
  std::vector<TAMR_U32> ids;
  for (const auto &p : log.Publics()) ids.push_back(p.id);
  return ids;
}

std::string TextRules(const std::string &language, const std::vector<std::string> &rules) {
  std::string text = "[header]\nlanguage = " + language + "\n[data]\n";
  for (const std::string &r : rules) text += r + "\n";
  return text;
}

}  // namespace rettttest
