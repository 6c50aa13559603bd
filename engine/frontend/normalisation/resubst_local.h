// The substitution's matching loop with the subject's length given, shared by
// the four entry points (and by the tests of the subject-length limit).
#ifndef KX_FRONTEND_NORMALISATION_RESUBST_LOCAL_H
#define KX_FRONTEND_NORMALISATION_RESUBST_LOCAL_H

#include "frontend/normalisation/resubst.h"

// `length` is the subject's length without its NUL; the subject is not read
// when it is KX_SUB_MAX_SUBJECT or more. Arguments as checked by the callers.
TAMR_ERROR resubst_loc_Substitute(SubObject *o, const pcre *code, const char *translation,
                                  const char *subject, uint64_t length, bool global, char **output);

#endif
