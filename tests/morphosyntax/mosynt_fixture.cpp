// Surroundings of the morpho-syntax tests.
#include "mosynt_fixture.h"

#include "dctlkp_env.h"

namespace mstest {

TAMR_ERROR Env::Open(const std::string &fecfg, const kxtest::FrontEndEnv::Params &params) {
  // The files go in before env.Open, and `params` follows the defaults in one list.
  kxtest::AddDctLkpFiles(env.files, "[ntscfg]\nnts_enu\tx\n", fecfg);
  env.files.Add("phonmap/enu/anna", kxtest::FrontEndEnv::PhonemeMap());
  kxtest::FrontEndEnv::Params all = kxtest::FrontEndEnv::DefaultParams();
  all.insert(all.end(), params.begin(), params.end());
  const TAMR_ERROR e = env.Open(all);
  // The handle is stored even when env.Open returned an error, so a caller must check the returned
  // code before it uses the context.
  context.hOwner = env.Handle();
  return e;
}

std::vector<std::string> Env::Lines() const {
  std::vector<std::string> lines;
  for (const auto &t : env.log.Texts())
    if (t.module == "FE_MOSYNT") lines.push_back(t.text);
  return lines;
}

}  // namespace mstest
