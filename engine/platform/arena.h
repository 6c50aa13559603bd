// A sentence arena: a heap object that hands out memory from a few large
// blocks of a parent heap. Frees are kept only for the newest block, and a
// reset drops everything at once while keeping the memory for the next
// round, so a component that builds and drops many small records per
// sentence calls the parent heap only while its arena grows.
#ifndef KX_PLATFORM_ARENA_H
#define KX_PLATFORM_ARENA_H

#include <stddef.h>

#include "heap.h"
#include "rsrc.h"

struct KxArenaBlock;

struct KxArena {
  KxHeap heap;  // allocate through this object
  KxHeapTable table;
  KxHeap *parent;
  KxArenaBlock *blocks;  // newest first
  size_t blockSize;      // the least a new block holds
};

// `blockSize` is the size of the first block; later ones grow.
void tts_kx_arena_Init(KxArena *arena, KxHeap *parent, size_t blockSize);
// Every block handed out becomes invalid. The memory is kept: several
// blocks are merged into one of their total size (when the parent heap
// grants it).
void tts_kx_arena_Reset(KxArena *arena);
// The record a component hands on while it processes one sentence: `copy`
// becomes `rsrc` with the arena as its heap (the arena is set up over
// rsrc's heap on first use with blocks of `blockSize`). Whatever is
// allocated through it must be gone by the next reset.
RsrcRecord *tts_kx_arena_Rsrc(KxArena *arena, const RsrcRecord *rsrc, RsrcRecord *copy, size_t blockSize);
// Gives all memory back to the parent; the arena may be used again.
void tts_kx_arena_Release(KxArena *arena);

#endif
