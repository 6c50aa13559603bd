// Loading the language's decision trees: one LexDT per chunk of the "DETR"
// data, reachable under each text-normalisation tag the chunk names; the
// unloading that destroys each of them once; and the one-word parameters
// handed to every tree.
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

namespace {

// Fills a map from tag names to decision-tree entries, hands settings to the loaded lexica and
// takes everything down again. Each chunk becomes one entry that owns the detached chunk data and
// a lexicon reading its tree straight from that data. The map stores bare entry pointers, so
// several names can share an entry and clearing the map destroys none of them. Unloading therefore
// gathers the distinct entries first, and both sides rely on the limit KX_DT_MAX_TREES. Settings
// are applied to what the map holds at that moment, so they have to follow the loading.
constexpr TAMR_U32 kDetrVersion = 0x00020306;  // 6.3.2
// Room for 255 characters of names and the NUL; the path buffers in tts_kx_dt_LoadTrees use the
// same size.
constexpr TAMR_U32 kNameListSize = 256;

// Keeps the pointer itself, which lets names share an entry and lets dtd_loc_InsertNames recognise
// its own entry by comparing pointers.
TAMR_ERROR stringmap_loc_ElemCopyPtr(const void *value, KxHeap *, void **stored) {
  *stored = const_cast<void *>(value);
  return 0;
}

// Removing a name must not destroy an entry that other names may still reach; dtd_loc_FreeEntry
// does that.
void stringmap_loc_ElemFreeNoOp(void *, KxHeap *) {}

void dtd_loc_Trace(const ModInfo *module, RsrcRecord *rsrc, const char *format, const char *text) {
  tts_kx_log_OutText(rsrc->pLog, module, 5, 0, format, text);
}

TAMR_ERROR dtd_loc_Ooc(RsrcRecord *rsrc, const ModInfo *module, int code) {
  tts_kx_log_OutPublic(rsrc->pLog, module, KX_DT_MSG_OBJECT_MODEL, nullptr);
  return tts_kx_dt_OocError(code);
}

// Also takes an entry that is only partly built. The lexicon goes before the chunk because its
// tree lies in the chunk data.
void dtd_loc_FreeEntry(DTEntry *entry, OOCAllocator *alloc, KxHeap *heap) {
  if (entry == nullptr) return;
  tts_kx_OOC_PlacementDeleteObject(alloc, entry->lexicon);
  if (entry->chunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(entry->chunk);
  tts_kx_heap_Free(heap, entry);
}

// Inserts every name of the list under the entry. A name already taken by
// an earlier chunk keeps that chunk's tree. `*inserted` counts the names
// that went in; on failure those are taken out again.
TAMR_ERROR dtd_loc_InsertNames(zmitmap *map, char *names, DTEntry *entry, TAMR_U32 *inserted, RsrcRecord *rsrc,
                               const ModInfo *module) {
  *inserted = 0;
  TAMR_ERROR e = 0;
  // The list is cut in place: a comma becomes a NUL while the name before it is used, then is put
  // back.
  char *name = names;
  for (char *p = names;; ++p) {
    if (*p != ',' && *p != 0) continue;
    // Has to be noted before the separator is overwritten, or the last name could not be told from
    // the others.
    const bool end = *p == 0;
    *p = 0;
    // Empty names are passed over, so "a,,b" gives two insertions.
    if (name[0] != 0) {
      e = tts_kx_zmitmap_Insert(map, name, entry);
      if (e == KX_ZMITMAP_ERR_DUPLICATE) {
        dtd_loc_Trace(module, rsrc, "Decision tree for %s already loaded", name);
        e = 0;
      } else if (e != 0) {
        // The NUL written behind the failing name stays, and it ends the scan below at that name,
        // since later ones were never inserted.
        break;
      } else {
        ++*inserted;
      }
    }
    if (end) break;
    *p = ',';
    name = p + 1;
  }
  if (e == 0) return 0;
  // Take out the names of this entry that did go in (they are the ones
  // whose value is this entry).
  for (char *p = names, *start = names;; ++p) {
    if (*p != ',' && *p != 0) continue;
    const char kept = *p;
    *p = 0;
    void *value = nullptr;
    // A name that an earlier chunk holds has another entry as its value and stays in the map.
    if (start[0] != 0 && tts_kx_zmitmap_Find(map, start, &value) == 0 && value == entry) tts_kx_zmitmap_Remove(map, start);
    *p = kept;
    if (kept == 0) break;
    start = p + 1;
  }
  *inserted = 0;
  return e;
}

// One chunk at the reader's position: its entry built and inserted.
TAMR_ERROR dtd_loc_LoadChunk(zmitriff_reader *reader, TAMR_U32 size, RsrcRecord *rsrc, const ModInfo *module,
                             OOCAllocator *alloc, zmitmap *map) {
  const void *head = nullptr;
  // A chunk may be shorter than the name buffer, so no more than its own size is mapped.
  const TAMR_U32 mapped = size < kNameListSize ? size : kNameListSize;
  TAMR_ERROR e = mapped == 0 ? KX_RIFF_ERR_DATA : tts_kx_zmitriff_reader_GetChunkData(reader, mapped, &head);
  char names[kNameListSize];
  // Goes in as the size of the buffer and is then used as the number of bytes the names take.
  TAMR_U32 length = sizeof names;
  if (e == 0) e = tts_kx_zmitriff_reader_ReadStringZ(reader, head, mapped, 0, names, &length);
  if (e != 0) return e;

  // The zeroed entry has no chunk and no lexicon yet, so dtd_loc_FreeEntry can take it after any
  // later failure.
  auto *entry = static_cast<DTEntry *>(tts_kx_heap_Calloc(rsrc->pHeap, 1, sizeof(DTEntry)));
  if (entry == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, module, KX_DT_MSG_NO_MEMORY, nullptr);
    return KX_DT_ERR_NO_MEMORY;
  }
  // Detaching moves the data from the reader to the entry, since the tree is read long after the
  // reader is closed.
  e = tts_kx_zmitriff_reader_DetachChunkData(reader, &entry->chunk, &entry->data);
  if (e != 0) {
    entry->chunk = nullptr;
    dtd_loc_FreeEntry(entry, alloc, rsrc->pHeap);
    return e;
  }
  // The tree starts at the next multiple of 4 after the names; its header
  // and the size it gives must lie within the chunk.
  const uint64_t offset = ((uint64_t)length + 3) & ~(uint64_t)3;
  const uint8_t *tree = static_cast<const uint8_t *>(entry->data) + offset;
  // The header must fit before its size field is read, and this also keeps the subtraction from
  // wrapping. With 1000 bytes and names taking 14, the offset is 16 and the tree may claim up to
  // 984.
  if (offset + KX_DT_HEADER_SIZE > size || tts_kx_dt_U32(tree + KX_DT_HDR_SIZE) > size - offset) {
    dtd_loc_Trace(module, rsrc, "Decision tree for %s is cut short", names);
    dtd_loc_FreeEntry(entry, alloc, rsrc->pHeap);
    return dtd_loc_Ooc(rsrc, module, KX_OOC_DATA);
  }
  // No buffer owner is given: the tree is a part of the chunk data, which the entry releases.
  int code = tts_kx_PNEW_LexDT_Con(alloc, alloc, nullptr, tree, nullptr, &entry->lexicon);
  if (code != KX_OOC_OK) {
    dtd_loc_Trace(module, rsrc, "Decision tree for %s refused", names);
    dtd_loc_FreeEntry(entry, alloc, rsrc->pHeap);
    return dtd_loc_Ooc(rsrc, module, code);
  }
  TAMR_U32 inserted = 0;
  e = dtd_loc_InsertNames(map, names, entry, &inserted, rsrc, module);
  // An entry under no name would be unreachable and never unloaded.
  if (e != 0 || inserted == 0) dtd_loc_FreeEntry(entry, alloc, rsrc->pHeap);
  if (e != 0 && tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) {
    tts_kx_log_OutPublic(rsrc->pLog, module, KX_DT_MSG_NO_MEMORY, nullptr);
    return KX_DT_ERR_NO_MEMORY;
  }
  // A chunk whose names were all taken ends here with 0, its entry already freed.
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_dt_OpenMap(KxHeap *heap, zmitmap **map) {
  const IElem elem{tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                   tts_kx_zmitmap_ElemCompareKeysString, stringmap_loc_ElemCopyPtr, stringmap_loc_ElemFreeNoOp};
  return tts_kx_zmitmap_ObjOpen(heap, 0, map, elem);
}

TAMR_ERROR tts_kx_dt_LoadTrees(KX_HRESOURCE hOwner, RsrcRecord *rsrc, const ModInfo *module, OOCAllocator *alloc,
                               zmitmap *map) {
  const char *language = nullptr, *config = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "langcode", &language);
  if (e != 0) return e;
  // A missing "langcode" is an error, but a missing "fecfg" just means there is nothing to load.
  if (tts_kx_paramc_ParamGetStr(rsrc->pParamc, "fecfg", &config) != 0 || config == nullptr) {
    dtd_loc_Trace(module, rsrc, "No decision trees for %s: no fecfg", language);
    return 0;
  }
  char item[kNameListSize], name[kNameListSize];
  item[0] = 0;
  tts_kx_auxil_strlcat(item, "dt/", sizeof item);
  tts_kx_auxil_strlcat(item, language, sizeof item);
  tts_kx_auxil_strlcat(item, "/", sizeof item);
  // The result is the length the joined path would need, so 256 or more means that the
  // configuration name was cut.
  if (tts_kx_auxil_strlcat(item, config, sizeof item) >= sizeof item) return tts_kx_dt_Code(KX_ERR_BUFFER_TOO_SMALL);
  e = tts_kx_brokeraux_ComposeBrokerString(rsrc, item, 0, 1, language, nullptr, nullptr, name, sizeof name);
  if (e != 0) return tts_kx_dt_Code(tts_kx_err_Cause(e));

  zmitriff_reader *reader = nullptr;
  char form[8] = "DETR";
  e = tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER_QUIET, name, form, kDetrVersion, &reader);
  if (e != 0) {
    // Only lack of memory counts as a failure; data that cannot be opened for another reason is
    // treated as absent.
    if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) return e;
    dtd_loc_Trace(module, rsrc, "No decision trees in %s", name);
    return 0;
  }
  TAMR_U32 trees = 0;
  for (;;) {
    char id[5] = {0};
    TAMR_U32 size = 0;
    // A chunk that does not open is taken as the end of the data, and this is the loop's regular
    // way out.
    if (tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr) != 0) return tts_kx_zmitriff_reader_ObjClose(reader);
    // Tested after a chunk was opened, so exactly 100 chunks load and the 101st gives the error.
    if (trees == KX_DT_MAX_TREES) {
      dtd_loc_Trace(module, rsrc, "More decision trees than can be kept in %s", name);
      e = KX_DT_ERR_TOO_MANY_TREES;
    } else {
      e = dtd_loc_LoadChunk(reader, size, rsrc, module, alloc, map);
    }
    if (e != 0) break;
    ++trees;
    if ((e = tts_kx_zmitriff_reader_CloseChunk(reader)) != 0) break;
  }
  // The trees loaded before the failure stay in the map for tts_kx_dt_UnloadTrees. The result of
  // closing is dropped in favour of the first error.
  tts_kx_zmitriff_reader_ObjClose(reader);
  return e;
}

void tts_kx_dt_UnloadTrees(zmitmap *map, OOCAllocator *alloc, KxHeap *heap) {
  if (map == nullptr) return;
  DTEntry *entries[KX_DT_MAX_TREES];
  TAMR_U32 n = 0;
  auto collect = [&](void *value) {
    auto *entry = static_cast<DTEntry *>(value);
    // An entry under three names turns up three times but may be freed just once.
    for (TAMR_U32 k = 0; k < n; ++k)
      if (entries[k] == entry) return;
    if (n < KX_DT_MAX_TREES) entries[n++] = entry;
  };
  zmitmap_iterator *it = nullptr;
  if (tts_kx_zmitmap_IteratorOpen(map, nullptr, 0, &it) == 0) {
    void *value = nullptr;
    while (tts_kx_zmitmap_IteratorNext(it, nullptr, &value) == 0) collect(value);
    tts_kx_zmitmap_IteratorClose(it);
  } else {
    // Without memory for an iterator the tree is walked through its parent
    // links, so that unloading never leaves an entry behind.
    const zmitmap_node *nil = &map->dict.nil;
    // The root hangs to the left of the nil node, and the walk ends on coming back to nil.
    const zmitmap_node *node = nil->left, *from = nil;
    while (node != nil) {
      const zmitmap_node *next;
      // Coming from the parent means a first visit, so the value is taken here. With two leaves
      // the order is root, left, right, and the later returns to the root only move on.
      if (from == node->parent) {
        collect(node->value);
        next = node->left != nil ? node->left : node->right != nil ? node->right : node->parent;
      } else if (from == node->left && node->right != nil) {
        next = node->right;
      } else {
        next = node->parent;
      }
      from = node;
      node = next;
    }
  }
  // The map is emptied first, so that it never holds pointers to freed entries.
  tts_kx_zmitmap_Clear(map);
  for (TAMR_U32 k = 0; k < n; ++k) dtd_loc_FreeEntry(entries[k], alloc, heap);
}

TAMR_ERROR tts_kx_dt_ApplyParams(zmitmap *map, RsrcRecord *rsrc, const ModInfo *module) {
  if (map == nullptr || tts_kx_zmitmap_GetSize(map) == 0) return 0;
  static const struct {
    const char *name;
    TAMR_U32 id;
  } params[] = {
      {"decisiontreescorepruning", KX_DT_PARAM_SCORE_PRUNING},
      {"decisiontreehistogrampruning", KX_DT_PARAM_HIST_LIMIT},
      {"decisiontreevariantpruning", KX_DT_PARAM_VARIANT_THRESHOLD},
      {"numberoutputtranscriptions", KX_DT_PARAM_OUTPUT_COUNT},
  };
  // One place for each row of the table above; a new row needs a larger array.
  LexParamItem items[4];
  TAMR_U16 count = 0;
  for (const auto &p : params) {
    const char *text = nullptr;
    // A parameter that is not set is left out, so the lexicon keeps its present value.
    if (tts_kx_paramc_ParamGetStr(rsrc->pParamc, p.name, &text) == 0 && text != nullptr)
      items[count++] = {p.id, (TAMR_U32)tts_kx_cstdlib_atoi(text)};
  }
  if (count == 0) return 0;
  zmitmap_iterator *it = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_IteratorOpen(map, nullptr, 0, &it);
  if (e != 0) {
    tts_kx_log_OutPublic(rsrc->pLog, module, KX_DT_MSG_NO_MEMORY, nullptr);
    return KX_DT_ERR_NO_MEMORY;
  }
  void *value = nullptr;
  while (e == 0 && tts_kx_zmitmap_IteratorNext(it, nullptr, &value) == 0) {
    // A lexicon under several names is visited once for each, which only sets the same values
    // again.
    LexDT *lex = static_cast<DTEntry *>(value)->lexicon;
    for (TAMR_U16 k = 0; k < count; ++k) {
      int code = tts_kx_LexDT_SetParamList(lex, &items[k], 1);
      if (code != KX_OOC_OK) {
        e = dtd_loc_Ooc(rsrc, module, code);
        break;
      }
    }
  }
  tts_kx_zmitmap_IteratorClose(it);
  return e;
}
