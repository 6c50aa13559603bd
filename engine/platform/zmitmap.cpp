// Ordered map over a red-black tree with a shared sentinel/header node.
#include "platform/zmitmap.h"

#include "platform/cstdlib.h"

namespace {

// ---- tree ----

inline zmitmap_node *nil_of(zmitmap_dict *d) { return &d->nil; }
// In an empty tree nil links to itself, so this gives nil; callers compare with nil, not with
// null. Read it again after a rotation, which may have changed the root.
inline zmitmap_node *root_of(zmitmap_dict *d) { return d->nil.left; }

// The searched key is the first argument, so a negative result means it belongs left of the node.
int dict_compare(const zmitmap_dict *d, const void *key, const zmitmap_node *n) {
  return d->context->elem.pfCompareKeys(key, n->key);
}

void tts_kx_dict_init(zmitmap_dict *d, const zmitmap *context, KxHeap *heap) {
  // Nodes store the address of this embedded nil, so a dict must stay where it was initialised; a
  // copy of its bytes would still refer to the old sentinel.
  d->nil.left = d->nil.right = d->nil.parent = &d->nil;
  d->nil.red = 0;
  d->nil.key = d->nil.value = nullptr;
  d->count = 0;
  d->context = context;
  d->heap = heap;
  d->dupes = 0;
}

void tts_kx_dict_allow_dupes(zmitmap_dict *d) { d->dupes = 1; }

// The root hangs on nil.left, so a node is a left child exactly when its
// parent's left link names it; nil.right is never written.
void dict_rotate_left(zmitmap_dict *d, zmitmap_node *x) {
  zmitmap_node *nil = nil_of(d);
  // x must have a real right child, which takes its place; the middle subtree moves over to x, so
  // the key order is kept.
  zmitmap_node *y = x->right;
  x->right = y->left;
  // The check keeps nil.parent untouched, since a delete fix-up may be relying on it at this
  // moment.
  if (y->left != nil) y->left->parent = x;
  y->parent = x->parent;
  if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->left = x;
  x->parent = y;
}

// Mirror image of dict_rotate_left: x must have a real left child.
void dict_rotate_right(zmitmap_dict *d, zmitmap_node *x) {
  zmitmap_node *nil = nil_of(d);
  zmitmap_node *y = x->left;
  x->left = y->right;
  if (y->right != nil) y->right->parent = x;
  y->parent = x->parent;
  if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->right = x;
  x->parent = y;
}

zmitmap_node *tts_kx_dict_first(zmitmap_dict *d) {
  zmitmap_node *nil = nil_of(d);
  zmitmap_node *n = root_of(d);
  if (n == nil) return nil;
  while (n->left != nil) n = n->left;
  return n;
}

zmitmap_node *tts_kx_dict_next(zmitmap_dict *d, zmitmap_node *n) {
  zmitmap_node *nil = nil_of(d);
  if (n->right != nil) {
    n = n->right;
    while (n->left != nil) n = n->left;
    return n;
  }
  // Climb until the step up comes from a left child. With 2 above 1 and 3, node 1 leads to 2,
  // while node 3 climbs past 2 to nil, which marks the end.
  zmitmap_node *p = n->parent;
  while (p != nil && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p;
}

// The leftmost (earliest inserted) node whose key equals `key`, or nil.
zmitmap_node *tts_kx_dict_lookup(zmitmap_dict *d, const void *key) {
  zmitmap_node *nil = nil_of(d);
  zmitmap_node *found = nil;
  zmitmap_node *n = root_of(d);
  while (n != nil) {
    int c = dict_compare(d, key, n);
    if (c < 0) {
      n = n->left;
    } else if (c > 0) {
      n = n->right;
    } else {
      found = n;
      // With duplicates, equal keys can lie on both sides after rotations, so the search keeps
      // going left to reach the first of them.
      if (!d->dupes) break;
      n = n->left;
    }
  }
  return found;
}

// The leftmost node whose key is not below `key`, or nil.
zmitmap_node *tts_kx_dict_lower_bound(zmitmap_dict *d, const void *key) {
  zmitmap_node *nil = nil_of(d);
  zmitmap_node *found = nil;
  zmitmap_node *n = root_of(d);
  while (n != nil) {
    // Each node that is not below the key is the best answer so far, and anything better lies to
    // its left. With 20 above 10 and 30, key 15 records 20, goes to 10, finds nothing to its right
    // and returns 20.
    if (dict_compare(d, key, n) <= 0) {
      found = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  return found;
}

void dict_insert_fixup(zmitmap_dict *d, zmitmap_node *z) {
  // The only rule that can be broken here is that a red node has no red parent. The loop ends at
  // the root because nil is black, and a red parent is not the root, so g is a real node.
  while (z->parent->red) {
    zmitmap_node *p = z->parent;
    zmitmap_node *g = p->parent;
    if (p == g->left) {
      zmitmap_node *u = g->right;
      // With a red uncle, recolouring keeps the black count of each path and moves the possible
      // conflict two levels up.
      if (u->red) {
        p->red = 0;
        u->red = 0;
        g->red = 1;
        z = g;
      } else {
        // An inner grandchild is first rotated to the outside, because the rotation at g only
        // repairs an outer one.
        if (z == p->right) {
          z = p;
          dict_rotate_left(d, z);
          p = z->parent;
        }
        p->red = 0;
        g->red = 1;
        dict_rotate_right(d, g);
      }
    } else {
      zmitmap_node *u = g->left;
      if (u->red) {
        p->red = 0;
        u->red = 0;
        g->red = 1;
        z = g;
      } else {
        if (z == p->left) {
          z = p;
          dict_rotate_right(d, z);
          p = z->parent;
        }
        // Inserting 1, 2, 3 ends up here with p = 2 and g = 1: 2 turns black, 1 turns red, and the
        // left rotation makes 2 the root above 1 and 3.
        p->red = 0;
        g->red = 1;
        dict_rotate_left(d, g);
      }
    }
  }
  // Recolouring may have made the root red; turning it black adds one black node to each path
  // alike.
  root_of(d)->red = 0;
}

// Links `node` (value already stored) under `key`: equal keys go right, so
// they stay in insertion order. The key copy is made only once the place is
// known; on any failure the tree is untouched and the node's key stays null.
TAMR_ERROR tts_kx_dict_insert(zmitmap_dict *d, zmitmap_node *node, const void *key) {
  zmitmap_node *nil = nil_of(d);
  zmitmap_node *parent = nil;
  zmitmap_node *n = root_of(d);
  int goLeft = 1;
  while (n != nil) {
    int c = dict_compare(d, key, n);
    // Refused before the key is copied, so there is no key to release.
    if (c == 0 && !d->dupes) return KX_ZMITMAP_ERR_DUPLICATE;
    parent = n;
    goLeft = c < 0;
    n = goLeft ? n->left : n->right;
  }
  // The count has 32 bits and would wrap to 0 with one more node.
  if (d->count == 0xffffffffu) return KX_ZMITMAP_ERR_NO_MEMORY;
  void *storedKey = nullptr;
  TAMR_ERROR e = d->context->elem.pfCopyKey(key, d->heap, &storedKey);
  if (e != 0) return e;
  node->key = storedKey;
  node->left = node->right = nil;
  node->parent = parent;
  // A red node leaves the black counts equal, so the fix-up only has to deal with a red parent.
  node->red = 1;
  if (parent == nil || goLeft) {
    parent->left = node;  // parent == nil: the new root
  } else {
    parent->right = node;
  }
  ++d->count;
  dict_insert_fixup(d, node);
  return 0;
}

TAMR_ERROR tts_kx_dict_alloc_insert(zmitmap_dict *d, const void *key, const void *value) {
  zmitmap_node *node = tts_kx_heap_New<zmitmap_node>(d->heap);
  if (node == nullptr) return KX_ZMITMAP_ERR_NO_MEMORY;
  const IElem &el = d->context->elem;
  // The value is stored before the tree is searched, so a refused duplicate costs a value copy
  // that is released again below.
  TAMR_ERROR e = el.pfCopyValue(value, d->heap, &node->value);
  if (e != 0) {
    tts_kx_heap_Free(d->heap, node);
    return e;
  }
  e = tts_kx_dict_insert(d, node, key);
  if (e != 0) {
    // No key is released here, because a failed insert has stored none.
    el.pfFreeValue(node->value, d->heap);
    tts_kx_heap_Free(d->heap, node);
  }
  return e;
}

// Puts v in u's place under u's parent.
void dict_transplant(zmitmap_node *u, zmitmap_node *v) {
  if (u == u->parent->left) {
    u->parent->left = v;
  } else {
    u->parent->right = v;
  }
  v->parent = u->parent;  // may write nil.parent, which the fix-up reads
}

void dict_delete_fixup(zmitmap_dict *d, zmitmap_node *x) {
  // x stands for a position whose paths are one black node short. A red x is simply turned black
  // after the loop, and at the root the shortage affects all paths equally and disappears.
  while (x != root_of(d) && !x->red) {
    zmitmap_node *p = x->parent;
    if (x == p->left) {
      // The sibling w is a real node: its side holds one more black node than the side of x, so it
      // cannot be nil.
      zmitmap_node *w = p->right;
      // Rotating a red sibling up gives x a black sibling, which the cases below require.
      if (w->red) {
        w->red = 0;
        p->red = 1;
        dict_rotate_left(d, p);
        w = p->right;
      }
      if (!w->left->red && !w->right->red) {
        // Making w red takes one black node from its side too, so the shortage now belongs to p.
        w->red = 1;
        x = p;
      } else {
        // The final rotation needs a red child on the outer side of w, so a red inner child is
        // turned outwards first.
        if (!w->right->red) {
          w->left->red = 0;
          w->red = 1;
          dict_rotate_right(d, w);
          w = p->right;
        }
        w->red = p->red;
        p->red = 0;
        w->right->red = 0;
        dict_rotate_left(d, p);
        // The rotation has supplied the missing black node; setting x to the root ends the loop.
        x = root_of(d);
      }
    } else {
      // Mirror image of the branch above, with left and right exchanged.
      zmitmap_node *w = p->left;
      if (w->red) {
        w->red = 0;
        p->red = 1;
        dict_rotate_right(d, p);
        w = p->left;
      }
      if (!w->right->red && !w->left->red) {
        w->red = 1;
        x = p;
      } else {
        if (!w->left->red) {
          w->right->red = 0;
          w->red = 1;
          dict_rotate_left(d, w);
          w = p->left;
        }
        w->red = p->red;
        p->red = 0;
        w->left->red = 0;
        dict_rotate_right(d, p);
        x = root_of(d);
      }
    }
  }
  x->red = 0;
}

// Unlinks `z`; a node with two children trades places with its in-order
// successor first, so every other node keeps its identity (iterators that
// point at the successor stay valid).
void tts_kx_dict_delete(zmitmap_dict *d, zmitmap_node *z) {
  zmitmap_node *nil = nil_of(d);
  zmitmap_node *y = z;
  // The colour that matters is the one that disappears from its position: that of z, or that of
  // the successor when z has two children.
  int yWasRed = y->red;
  zmitmap_node *x;
  if (z->left == nil) {
    x = z->right;
    dict_transplant(z, z->right);
  } else if (z->right == nil) {
    x = z->left;
    dict_transplant(z, z->left);
  } else {
    y = z->right;
    while (y->left != nil) y = y->left;
    yWasRed = y->red;
    x = y->right;
    if (y->parent == z) {
      // x may be nil, whose parent link is not set by the tree, and the fix-up starts from that
      // link.
      x->parent = y;
    } else {
      dict_transplant(y, y->right);
      y->right = z->right;
      y->right->parent = y;
    }
    dict_transplant(z, y);
    y->left = z->left;
    y->left->parent = y;
    // The successor takes over the colour of z, so nothing changes at that position and only its
    // old place can lack a black node.
    y->red = z->red;
  }
  --d->count;
  // Taking out a red node shortens no black path, so no repair is needed.
  if (!yWasRed) dict_delete_fixup(d, x);
  // nil.parent was only borrowed to tell the fix-up where it stood; the sentinel returns to the
  // state set by tts_kx_dict_init.
  nil->parent = nil;
  nil->red = 0;
}

void dict_free_node(zmitmap_dict *d, zmitmap_node *n) {
  const IElem &el = d->context->elem;
  el.pfFreeKey(n->key, d->heap);
  el.pfFreeValue(n->value, d->heap);
  tts_kx_heap_Free(d->heap, n);
}

void tts_kx_dict_delete_free(zmitmap_dict *d, zmitmap_node *n) {
  // Unlinking comes first because it reads the links of the node that is then freed.
  tts_kx_dict_delete(d, n);
  dict_free_node(d, n);
}

// Post-order; the depth of a red-black tree stays below 2 log2(count + 1).
void dict_free_subtree(zmitmap_dict *d, zmitmap_node *n) {
  if (n == nil_of(d)) return;
  dict_free_subtree(d, n->left);
  dict_free_subtree(d, n->right);
  dict_free_node(d, n);
}

void tts_kx_dict_free_nodes(zmitmap_dict *d) {
  dict_free_subtree(d, root_of(d));
  // Back to the empty state, so the map can take insertions again after a Clear.
  d->nil.left = d->nil.right = d->nil.parent = &d->nil;
  d->count = 0;
}

int elem_complete(const IElem &e) {
  // All five are required, since the tree calls them without testing for null.
  return e.pfCopyKey && e.pfFreeKey && e.pfCompareKeys && e.pfCopyValue && e.pfFreeValue;
}

size_t wstr_len(const TAMR_U16 *s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

// ---- ready-made element operations ----

TAMR_ERROR tts_kx_zmitmap_ElemCopyString(const void *s, KxHeap *heap, void **stored) {
  if (s == nullptr || stored == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  // Size in bytes with the terminator: "abc" takes 4.
  size_t n = tts_kx_cstdlib_strlen(static_cast<const char *>(s)) + 1;
  void *c = tts_kx_heap_Alloc(heap, n);
  if (c == nullptr) return KX_ZMITMAP_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(c, s, n);
  *stored = c;
  return 0;
}

// The map passes the element first and the heap second, the reverse of tts_kx_heap_Free.
void tts_kx_zmitmap_ElemFreeString(void *s, KxHeap *heap) { tts_kx_heap_Free(heap, s); }

int tts_kx_zmitmap_ElemCompareKeysString(const void *a, const void *b) {
  // Null orders before any string and equals only null, which keeps the ordering consistent.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return tts_kx_cstdlib_strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

TAMR_ERROR tts_kx_zmitmap_ElemCopyWString(const void *s, KxHeap *heap, void **stored) {
  if (s == nullptr || stored == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  // Units with the terminator, times the unit size: three characters of one unit each take (3 + 1)
  // * 2 = 8 bytes.
  size_t n = (wstr_len(static_cast<const TAMR_U16 *>(s)) + 1) * sizeof(TAMR_U16);
  void *c = tts_kx_heap_Alloc(heap, n);
  if (c == nullptr) return KX_ZMITMAP_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(c, s, n);
  *stored = c;
  return 0;
}

void tts_kx_zmitmap_ElemFreeWString(void *s, KxHeap *heap) { tts_kx_heap_Free(heap, s); }

int tts_kx_zmitmap_ElemCompareKeysWString(const void *a, const void *b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  const TAMR_U16 *x = static_cast<const TAMR_U16 *>(a);
  const TAMR_U16 *y = static_cast<const TAMR_U16 *>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  // The loop stops at the first difference or at a common end, so a prefix orders first: its 0 is
  // compared with a nonzero unit. The order is by unit value, not by language.
  return (int)*x - (int)*y;
}

// ---- map ----

TAMR_ERROR tts_kx_zmitmap_ObjOpen(KxHeap *heap, int duplicates, zmitmap **map, IElem elem) {
  if (map == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  *map = nullptr;
  if (!elem_complete(elem)) return KX_ZMITMAP_ERR_INVALID_ARG;
  zmitmap *m = tts_kx_heap_New<zmitmap>(heap);
  if (m == nullptr) return KX_ZMITMAP_ERR_NO_MEMORY;
  m->elem = elem;
  m->heap = heap;
  // The dict keeps a pointer to m for its element operations, so it is bound to this map object.
  tts_kx_dict_init(&m->dict, m, heap);
  // Exactly 1 turns duplicates on; any other value, 2 for instance, leaves keys unique.
  if (duplicates == 1) tts_kx_dict_allow_dupes(&m->dict);
  *map = m;
  return 0;
}

TAMR_ERROR tts_kx_zmitmap_ObjClone(const zmitmap *map, zmitmap **clone) {
  if (clone == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  *clone = nullptr;
  if (map == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  zmitmap *c = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_ObjOpen(map->heap, map->dict.dupes, &c, map->elem);
  if (e != 0) return e;
  zmitmap_dict *src = const_cast<zmitmap_dict *>(&map->dict);
  // Walking in key order while equal keys are inserted to the right keeps duplicates in the same
  // order in the clone.
  for (zmitmap_node *n = tts_kx_dict_first(src); n != nil_of(src); n = tts_kx_dict_next(src, n)) {
    e = tts_kx_dict_alloc_insert(&c->dict, n->key, n->value);
    if (e != 0) {
      // A partial copy is of no use to anyone: release it here.
      tts_kx_zmitmap_ObjClose(c);
      return e;
    }
  }
  *clone = c;
  return 0;
}

TAMR_ERROR tts_kx_zmitmap_ObjClose(zmitmap *map) {
  if (map == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  tts_kx_dict_free_nodes(&map->dict);
  tts_kx_heap_Free(map->heap, map);
  return 0;
}

TAMR_ERROR tts_kx_zmitmap_Insert(zmitmap *map, const void *key, const void *value) {
  if (map == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  return tts_kx_dict_alloc_insert(&map->dict, key, value);
}

TAMR_ERROR tts_kx_zmitmap_Find(zmitmap *map, const void *key, void **value) {
  return tts_kx_zmitmap_FindReadOnly(map, key, value);
}

TAMR_ERROR tts_kx_zmitmap_FindReadOnly(const zmitmap *map, const void *key, void **value) {
  if (value == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  *value = nullptr;
  if (map == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  // The tree functions take a non-const dict, but a lookup writes nothing to it.
  zmitmap_dict *d = const_cast<zmitmap_dict *>(&map->dict);
  zmitmap_node *n = tts_kx_dict_lookup(d, key);
  if (n == nil_of(d)) return KX_ZMITMAP_ERR_NOT_FOUND;
  *value = n->value;
  return 0;
}

// With duplicates, one call removes only the earliest inserted entry of that key.
TAMR_ERROR tts_kx_zmitmap_Remove(zmitmap *map, const void *key) {
  if (map == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  zmitmap_node *n = tts_kx_dict_lookup(&map->dict, key);
  if (n == nil_of(&map->dict)) return KX_ZMITMAP_ERR_NOT_FOUND;
  tts_kx_dict_delete_free(&map->dict, n);
  return 0;
}

TAMR_U32 tts_kx_zmitmap_GetSize(const zmitmap *map) { return map == nullptr ? 0 : map->dict.count; }

TAMR_ERROR tts_kx_zmitmap_Clear(zmitmap *map) {
  if (map == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  tts_kx_dict_free_nodes(&map->dict);
  return 0;
}

// The iterator keeps plain node pointers, so the map must not be cleared or closed while it is in
// use, nor may the node it would return next be removed by key.
TAMR_ERROR tts_kx_zmitmap_IteratorOpen(zmitmap *map, const void *key, int exact, zmitmap_iterator **iterator) {
  if (iterator == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  *iterator = nullptr;
  if (map == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  zmitmap_dict *d = &map->dict;
  zmitmap_node *start;
  if (key == nullptr) {
    start = tts_kx_dict_first(d);
  } else {
    start = exact ? tts_kx_dict_lookup(d, key) : tts_kx_dict_lower_bound(d, key);
    // Only a search with a key fails here. Without a key, an empty map still gives an iterator,
    // whose first step returns KX_ZMITMAP_ERR_END.
    if (start == nil_of(d)) return KX_ZMITMAP_ERR_NOT_FOUND;
  }
  zmitmap_iterator *it = tts_kx_heap_New<zmitmap_iterator>(map->heap);
  if (it == nullptr) return KX_ZMITMAP_ERR_NO_MEMORY;
  it->map = map;
  it->last = nullptr;
  it->next = start;
  *iterator = it;
  return 0;
}

TAMR_ERROR tts_kx_zmitmap_IteratorNext(zmitmap_iterator *iterator, void **key, void **value) {
  if (key != nullptr) *key = nullptr;
  if (value != nullptr) *value = nullptr;
  if (iterator == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  zmitmap_dict *d = &iterator->map->dict;
  zmitmap_node *n = iterator->next;
  // At the end `last` is kept, so the final entry can still be removed after this result.
  if (n == nil_of(d)) return KX_ZMITMAP_ERR_END;
  if (key != nullptr) *key = n->key;
  if (value != nullptr) *value = n->value;
  iterator->last = n;
  // The successor is found now, while n is still linked, so the loop can go on after
  // tts_kx_zmitmap_IteratorRemove has freed n.
  iterator->next = tts_kx_dict_next(d, n);
  return 0;
}

TAMR_ERROR tts_kx_zmitmap_IteratorRemove(zmitmap_iterator *iterator) {
  if (iterator == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  // Nothing has been returned yet, or the last entry is already removed; each removal needs its
  // own successful IteratorNext before it.
  if (iterator->last == nullptr) return KX_ZMITMAP_ERR_FAILED;
  tts_kx_dict_delete_free(&iterator->map->dict, iterator->last);
  iterator->last = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_zmitmap_IteratorClose(zmitmap_iterator *iterator) {
  if (iterator == nullptr) return KX_ZMITMAP_ERR_INVALID_ARG;
  // The heap is reached through the map, so iterators must be closed before their map.
  tts_kx_heap_Free(iterator->map->heap, iterator);
  return 0;
}
