// Rewrite-grammar layers around the transcriptions of a sentence, shared
// by the components that adapt transcriptions just before the back end:
// the layer plan, the clean-up of what a grammar wrote into layer 0 (with
// question marking) and the write-back of its tokens into the word
// records. Logs under "GLOBALBEADAPT".
#ifndef KX_FRONTEND_PROSODY_GLOBALBEADAPT_H
#define KX_FRONTEND_PROSODY_GLOBALBEADAPT_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/depes.h"
#include "frontend/rules/depes_layerset.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/rsrc.h"

constexpr TAMR_U16 KX_MOD_GLOBALBEADAPT = 0x1b1;
extern const ModInfo tts_kx_modInfoGlobalBeAdapt;  // "GLOBALBEADAPT", "5.0", 0x1b1

constexpr TAMR_ERROR tts_kx_globalbeadapt_Code(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_GLOBALBEADAPT, 1, cause);
}
constexpr TAMR_ERROR KX_GLOBALBEADAPT_ERR_INVALID_ARG = tts_kx_globalbeadapt_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_GLOBALBEADAPT_ERR_NO_MEMORY = tts_kx_globalbeadapt_Code(KX_ERR_NO_MEMORY);
static_assert(KX_GLOBALBEADAPT_ERR_NO_MEMORY == 0x9b10200au);
constexpr TAMR_U32 KX_GLOBALBEADAPT_MSG_NO_MEMORY = 66000;

// Bytes a question mark may add to a transcription: the long form.
constexpr TAMR_U32 KX_GLOBALBEADAPT_QUESTION_ROOM = 11;

// The leading part of the object of every component that calls these
// operations, in this order.
struct GlobalBeAdaptObject {
  RsrcRecord *rsrc;
  const iLingDB *ld;
  KX_HSAFE hDepes;
  const IFeDepes *depes;
  KX_HSAFE hDct;
  const IFeDctLkp *dct;
  TAMR_U32 mosynt;  // back-translated POS, PRM layer, "_" deletes a word
  DepesLayerSet layers;
  TAMR_U16 layerPhon, layerOrth, layerPos, layerCgn, layerLng, layerPrm, layerClass, layerHexa, layerTn;
  TAMR_U32 globalOnly;
  TAMR_U32 usetntag, docclassmap, mapAd, prmigexists;
  TAMR_U32 question;
  KX_HSAFE hResource;
  // The cleaned layer 0: our own copy, with room for the question mark
  // (the service's buffer has none). Freed by FreePostText.
  char *postText;
  TAMR_U32 postCapacity;
  // Room for one word's transcription on its way into the database, kept
  // from word to word and sentence to sentence. Freed by FreePostText.
  char *scratch;
  TAMR_U32 scratchCapacity;
};

// Layer indexes and the number of layers in use, from the PRM switch
// (morpho-syntax flag or "prmigexists") and `usetntag`.
void tts_kx_globalbeadapt_SetLayerPlan(GlobalBeAdaptObject *o, bool prmLayer);

// Fills the layers in use from the sentence's word records (transcription,
// orthography with its separators, POS, CGN, language, PRM, class, HEXA;
// phrase marks and user and prompt runs) and hands them to the grammar
// service. With `pre` the transcriptions lose their tone escapes, set the
// question flag when they hold "\TQ\" and are stored as UTF-8.
TAMR_ERROR tts_kx_globalbeadapt_SetupDepesInput(GlobalBeAdaptObject *o, KX_HSAFE hDb, TAMR_U16 sentence,
                                                const char *grammar, bool pre);

// One TN span into the TN layer: "X" name '~'... "Y" name of exactly
// `width` characters when it fits, else "X" name "Y" name with every layer
// padded by `fill` (the name is the tag without its first and last byte).
TAMR_ERROR tts_kx_globalbeadapt_AddTnTag(GlobalBeAdaptObject *o, TAMR_U32 width, const char *tag, const char *fill);

// In place over `text` (NUL-terminated, `capacity` bytes): deletes every
// '~' and every span from 0x1E through the next 0x1F; with `mapAd` turns
// 0xAD into '~'; with `markQuestion` and no "\TQ\" in the text, marks the
// question at the end of its last phrase (the text needs
// KX_GLOBALBEADAPT_QUESTION_ROOM bytes of room beyond its terminator).
// KX_GLOBALBEADAPT_ERR_INVALID_ARG when that room is missing.
TAMR_ERROR tts_kx_globalbeadapt_CleanText(char *text, TAMR_U32 capacity, bool mapAd, bool markQuestion);

// Layer 0 of the grammar's result, cleaned, in *out (the object's own
// buffer, valid until the next call or FreePostText). With `post` it is
// converted back to the depes code page and questions are marked.
TAMR_ERROR tts_kx_globalbeadapt_DoPostprocessing(GlobalBeAdaptObject *o, const char *sentenceText, char **out,
                                                 bool post);
void tts_kx_globalbeadapt_FreePostText(GlobalBeAdaptObject *o);
// The shared objects of both components, from the object cache in this
// order: the linguistic database, the rewrite-grammar service and the
// dictionaries. `*held` gains a bit for each one got (a failure returns
// with the earlier ones held); ReleaseShared gives back those of `held`.
TAMR_ERROR tts_kx_globalbeadapt_GetShared(GlobalBeAdaptObject *o, TAMR_U32 *held, TAMR_ERROR invalidArg);
void tts_kx_globalbeadapt_ReleaseShared(GlobalBeAdaptObject *o, TAMR_U32 held);
// Room for `size` bytes in the object's scratch buffer (grown by doubling,
// kept until FreePostText); null when the heap has none.
char *tts_kx_globalbeadapt_Scratch(GlobalBeAdaptObject *o, TAMR_U32 size);

// Distributes the blank- or '#'-separated tokens of `text` over the
// transcribed words of the sentence (a word left without a token keeps its
// transcription). `sentenceText` is the sentence's own text, changed in
// place where a "-*" transcription turns its hyphens into '_'.
TAMR_ERROR tts_kx_globalbeadapt_OutputToLingDB(GlobalBeAdaptObject *o, KX_HSAFE hDb, TAMR_U16 sentence,
                                               char *sentenceText, const char *text);

#endif
