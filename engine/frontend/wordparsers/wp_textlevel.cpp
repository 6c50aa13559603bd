// The call of a sentence-level text component without sentence text.
#include "frontend/wordparsers/wp_textlevel.h"

#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "streams/marker.h"

namespace {

// A missing parameter store, a failed query and an empty string all count as not set.
bool hlp_PipelineMode(RsrcRecord *rsrc) {
  const char *mode = nullptr;
  if (rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(rsrc->pParamc, "clcpppipelinemode", &mode) != 0 ||
      mode == nullptr)
    return false;
  // Read before the release, after which the string must no longer be used.
  const bool set = mode[0] != 0;
  tts_kx_paramc_ParamRelease(rsrc->pParamc, mode);
  return set;
}

}  // namespace

TAMR_ERROR tts_kx_wordparsers_PollSentence(RsrcRecord *rsrc, const ISynthStream *ss, SynStrmOpener *opener,
                                           KX_HSAFE inText, KX_HSAFE inMarkers, KX_HSAFE outMarkers,
                                           TAMR_U32 *result, TAMR_U32 *sentence) {
  constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
  *sentence = 0;
  TAMR_U32 textBytes = 0, markerBytes = 0, textEnded = 0, markersEnded = 0;
  TAMR_ERROR e = ss->GetRemaining(inText, &textBytes, &textEnded);
  if (e == 0) e = ss->GetRemaining(inMarkers, &markerBytes, &markersEnded);
  if (e != 0) return e;
  // Nothing has been consumed yet, so the caller finds text and markers untouched.
  if (textBytes != 0) {
    *sentence = 1;
    return 0;
  }
  if (markerBytes >= kMarkerSize) {
    void *data = nullptr;
    TAMR_U32 bytes = 0;
    e = ss->ReadDirectStart(inMarkers, &data, &bytes);
    // Rounds down to whole markers. The bytes of a partly arrived one are not consumed and stay
    // for a later call.
    const TAMR_U32 whole = bytes - bytes % kMarkerSize;
    if (e == 0 && whole != 0) e = ss->Write(outMarkers, data, whole);
    if (e == 0) e = ss->ReadDirectEnd(inMarkers, whole);
    if (e != 0) return e;
  }
  // Comes after the copy so that the last markers are written before the output closes.
  if (markersEnded != 0 || textEnded != 0) return tts_kx_synstrmaux_CloseOutStreamsOnly(opener, ss);
  // `markerBytes` was taken before the copy, so a call that forwarded markers does not ask for
  // more input.
  if (markerBytes < kMarkerSize && !hlp_PipelineMode(rsrc)) *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
  return 0;
}
