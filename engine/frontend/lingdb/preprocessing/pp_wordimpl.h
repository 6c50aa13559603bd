// The operation table of a language's word-parser implementation, found
// through the broker by the name the word parser's data gives. The word
// parser only opens and closes the implementation; the region normaliser of
// the segmenting word parsers calls the other operations, whose argument
// lists belong to that code.
#ifndef KX_FRONTEND_LINGDB_PP_WORDIMPL_H
#define KX_FRONTEND_LINGDB_PP_WORDIMPL_H

#include "kx_tts.h"

// The first seven slots are those of the pipeline-module layout (the broker
// opens the class through the third when it hands the table out); the
// implementation's own operations follow.
struct IWparserImpl {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  TAMR_ERROR (*ClassOpen)(KX_HRESOURCE hRsrc, KX_HSAFE *phClass);
  TAMR_ERROR (*ClassClose)(KX_HSAFE hClass);
  // Creates the implementation object: the class value that came with the
  // table from the broker, the word parser's resource handle, the object.
  TAMR_ERROR (*ObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phImpl);
  TAMR_ERROR (*ObjClose)(KX_HSAFE hImpl);
  void (*ObjReopen)(void);
  void (*Init)(void);
  void (*Normalize)(void);
  void (*Spell)(void);
  void (*Latin)(void);
  void (*End)(void);
  void (*ProcessStart)(void);
  void (*ProcessEnd)(void);
};

#endif
