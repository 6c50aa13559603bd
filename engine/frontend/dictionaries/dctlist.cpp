// The priority list of the user-dictionary engine: loaded dictionaries in
// the order lookups consult them, numbered priorities first (ascending,
// compared unsigned), then the nodes without one.
#include "frontend/dictionaries/dcteg.h"

namespace {

// Takes the record's node out without freeing it: tts_kx_dctlist_Remove frees it,
// tts_kx_dctlist_Move puts it back elsewhere. Null if no node holds the record.
DctListNode *hlp_Unlink(DctList *list, UDctRecord *record) {
  DctListNode *prev = nullptr;
  for (DctListNode *n = list->head; n != nullptr; prev = n, n = n->next) {
    if (n->record != record) continue;
    if (prev == nullptr) list->head = n->next;
    else prev->next = n->next;
    // Removing the last node makes its predecessor the tail, or null when the list becomes empty.
    if (list->tail == n) list->tail = prev;
    n->next = nullptr;
    return n;
  }
  return nullptr;
}

// A null `after` means the front of the list. A node that ends up without a successor becomes the
// tail, which also covers the empty list.
void hlp_InsertAfter(DctList *list, DctListNode *after, DctListNode *n) {
  if (after == nullptr) {
    n->next = list->head;
    list->head = n;
  } else {
    n->next = after->next;
    after->next = n;
  }
  if (n->next == nullptr) list->tail = n;
}

}  // namespace

TAMR_ERROR tts_kx_dctlist_ObjOpen(DctList *list, KxHeap *heap) {
  if (list == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  *list = DctList{heap, nullptr, nullptr};
  return 0;
}

// Because numbered nodes come first, an unnumbered head means that no node has a number. Loading A
// and then B gives B, A; with A already numbered, loading B and then C gives A, B, C.
TAMR_ERROR tts_kx_dctlist_Add(DctList *list, UDctRecord *record) {
  if (list == nullptr || record == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  auto *n = tts_kx_heap_New<DctListNode>(list->heap);
  if (n == nullptr) return KX_DCTEG_ERR_NO_MEMORY;
  n->priority = KX_DCTEG_NO_PRIORITY;
  n->record = record;
  // While nothing has a priority the latest load answers first.
  if (list->head == nullptr || list->head->priority == KX_DCTEG_NO_PRIORITY) hlp_InsertAfter(list, nullptr, n);
  else hlp_InsertAfter(list, list->tail, n);
  return 0;
}

TAMR_ERROR tts_kx_dctlist_Remove(DctList *list, UDctRecord *record) {
  if (list == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  DctListNode *n = hlp_Unlink(list, record);
  if (n == nullptr) return KX_DCTEG_ERR_NOT_FOUND;
  tts_kx_heap_Free(list->heap, n);
  return 0;
}

DctListNode *tts_kx_dctlist_Find(const DctList *list, const UDctRecord *record) {
  if (list == nullptr) return nullptr;
  for (DctListNode *n = list->head; n != nullptr; n = n->next) {
    if (n->record == record) return n;
  }
  return nullptr;
}

// Refusals are decided before the node is unlinked, so they leave the list unchanged. Numbers are
// unique, but any count of nodes may be without one.
TAMR_ERROR tts_kx_dctlist_Move(DctList *list, UDctRecord *record, TAMR_U32 priority) {
  if (list == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  if (list->head == nullptr) return KX_DCTEG_ERR_NOT_FOUND;
  DctListNode *self = tts_kx_dctlist_Find(list, record);
  if (self == nullptr) return KX_DCTEG_ERR_NOT_FOUND;
  if (priority != KX_DCTEG_NO_PRIORITY) {
    for (DctListNode *n = list->head; n != nullptr; n = n->next) {
      if (n != self && n->priority == priority) return KX_DCTEG_ERR_PRIORITY_TAKEN;
    }
  }
  if (self->priority == priority) return 0;
  hlp_Unlink(list, record);
  self->priority = priority;
  if (priority == KX_DCTEG_NO_PRIORITY) {
    hlp_InsertAfter(list, list->tail, self);
    return 0;
  }
  // Finds the last node that does not rank behind the new number: among 1, 4 and an unnumbered
  // node, 3 goes after 1. This relies on KX_DCTEG_NO_PRIORITY comparing above the numbers in use.
  DctListNode *after = nullptr;
  for (DctListNode *n = list->head; n != nullptr; n = n->next) {
    if (n->priority <= priority) after = n;
  }
  hlp_InsertAfter(list, after, self);
  return 0;
}

// The cursor is the node returned last, so that node must stay in the list during the walk. At the
// end the cursor becomes null, and a further call starts again at the head.
UDctRecord *tts_kx_dctlist_GetNext(const DctList *list, DctListNode **cursor) {
  if (list == nullptr || cursor == nullptr) return nullptr;
  DctListNode *n = *cursor == nullptr ? list->head : (*cursor)->next;
  *cursor = n;
  return n != nullptr ? n->record : nullptr;
}

TAMR_ERROR tts_kx_dctlist_ObjClose(DctList *list) {
  if (list == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  DctListNode *n = list->head;
  while (n != nullptr) {
    // The successor is read before the node is freed. The records themselves are left alone.
    DctListNode *next = n->next;
    tts_kx_heap_Free(list->heap, n);
    n = next;
  }
  list->head = list->tail = nullptr;
  return 0;
}
