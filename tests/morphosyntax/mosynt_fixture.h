// Surroundings of the morpho-syntax tests: the front-end environment (broker
// over in-memory files, parameters, log capture, the dictionary service
// with a "fecfg" source) and a context on its resource.
#ifndef KX_TESTS_MORPHOSYNTAX_MOSYNT_FIXTURE_H
#define KX_TESTS_MORPHOSYNTAX_MOSYNT_FIXTURE_H

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "mosynt_env.h"
#include "test_heap.h"

namespace mstest {

class Env {
 public:
  Env() : env(heap, 3) {}
  // The dictionaries with this "fecfg" source, the phoneme map, the
  // default parameters and `params`; the context gets the resource.
  TAMR_ERROR Open(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {});
  MosyntContext *Context() { return &context; }
  // The text lines the trace writer sent to the log (module "FE_MOSYNT").
  std::vector<std::string> Lines() const;

  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env;
  MosyntContext context{};
};

}  // namespace mstest

#endif
