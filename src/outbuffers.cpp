// Allocation of the service's output buffers.
#include "outbuffers.h"

#include <new>

// Obtains both buffers or neither, so the capacities are nonzero exactly when there is memory
// behind them.
bool OutputBuffers::Allocate(size_t pcmBytes) {
  // Frees the old buffers before new ones are asked for.
  Release();
  if (pcmBytes == 0) pcmBytes = 1;
  pcm_.reset(new (std::nothrow) unsigned char[pcmBytes]);
  marks_.reset(new (std::nothrow) unsigned char[kMarkBufferBytes]);
  if (!pcm_ || !marks_) {
    Release();
    return false;
  }
  pcmBytes_ = pcmBytes;
  return true;
}

void OutputBuffers::Release() {
  pcm_.reset();
  marks_.reset();
  pcmBytes_ = 0;
}
