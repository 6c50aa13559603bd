// Pieces shared by the files of the voice loader: the walk state, the
// heap copies of tables and the rule lists.
#ifndef KX_BACKEND_UNITSELECTION_USELVOICE_LOCAL_H
#define KX_BACKEND_UNITSELECTION_USELVOICE_LOCAL_H

#include "backend/unitselection/uselvoice.h"

// State of one load: the reader, the voice and the chunk path of the walk.
struct UselParse {
  KxHeap *heap;
  KxLog *log;
  zmitriff_reader *reader;
  UselVoice *voice;
  char *path;  // "/" before each level's id
  size_t pathSize;
  TAMR_S32 vbopSize;   // bytes of VBOP, -1 before one is read
  TAMR_U32 preselRoom;  // FEAT entries PREF announced (at most 68)
  TAMR_U32 transRoom;   // FEAT entries TRAF announced
  TAMR_U32 transNext;   // the slot counter of TRAF
};

// Walks the chunks of one level and fills the voice. `level` 0 is the form,
// 1 the inside of a nested chunk, 2 the inside of a CTXT. Inside a detached
// chunk `data` is its detached copy and `basePos` the file position of its
// first byte; otherwise `data` is null. `listIndex` is the index of the
// entry being read (the CTXT number). End of the level counts as success.
TAMR_ERROR uselect_ParseRiff(UselParse *p, int level, const char *parent, const uint8_t *data, TAMR_U32 basePos,
                             TAMR_U32 listIndex);

// GENF of `size` bytes at `data` into the voice's generic-feature tables
// (u16 count, per feature: z-string name, u16 k, k z-strings, k codes); a
// voice holds one such table. The parametric voice shares the layout.
TAMR_ERROR uselect_LoadGenericFeatures(UselParse *p, const uint8_t *data, TAMR_U32 size);

// Heap copies on the voice's heap.
char *uselect_strdup(KxHeap *heap, const char *text);
// A string table of `size` bytes at `data` (u16 count, then per entry a u16
// length and its bytes).
TAMR_ERROR uselect_LoadRiffStringTable(UselParse *p, const uint8_t *data, TAMR_U32 size, UselStringTable *table);
void uselect_FreeRiffStringTable(KxHeap *heap, UselStringTable *table);
// u16 rows, u16 columns, rows × columns bytes.
TAMR_ERROR uselect_LoadRiffMatrix2D_U8(KxHeap *heap, const uint8_t *data, TAMR_U32 size, UselMatrix2D *matrix);
void uselect_FreeRiffMatrix2D_U8(KxHeap *heap, UselMatrix2D *matrix);

// Empty entries appended at the end of the voice's rule list, or of the
// last rule's lists. Null when memory runs out (or there is no rule).
UselGcRule *uselect_AddGenericContextRule(KxHeap *heap, UselVoice *voice);
UselGcrCondition *uselect_AddGCRCondition(KxHeap *heap, UselGcRule *rule);
UselGcrAction *uselect_AddGCRAction(KxHeap *heap, UselGcRule *rule);
void uselect_FreeRules(KxHeap *heap, UselVoice *voice);

// Checks of the record as a whole, once every chunk is read; the failing
// chunk's path goes to p->path.
TAMR_ERROR uselect_loc_CheckVoice(UselParse *p);
// The rules of the four matrices and the feature-need table.
TAMR_ERROR uselect_loc_DeriveRules(UselParse *p);
void uselect_loc_FillFeatureNeed(UselVoice *voice);

// Public message without arguments, and one with a key/value format.
void uselect_loc_Public(KxLog *log, TAMR_U32 id, const char *format, ...);
void uselect_loc_Text(KxLog *log, TAMR_U32 level, const char *format, ...);

#endif
