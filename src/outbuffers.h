// The PCM and mark buffers the service lends the engine on every buffer
// request, allocated once at start-up.
#ifndef KX_SERVICE_OUTBUFFERS_H
#define KX_SERVICE_OUTBUFFERS_H

#include <cstddef>
#include <memory>

// Room for 1,280 marks of 64 bytes.
inline constexpr size_t kMarkBufferBytes = 81920;

class OutputBuffers {
 public:
  // Allocates a PCM buffer of `pcmBytes` (at least 1) and the mark buffer;
  // false when memory is short, leaving no buffer.
  bool Allocate(size_t pcmBytes);
  void Release();

  void *Pcm() const { return pcm_.get(); }
  void *Marks() const { return marks_.get(); }
  size_t PcmCapacity() const { return pcmBytes_; }
  size_t MarkCapacity() const { return marks_ ? kMarkBufferBytes : 0; }

  // Bytes to announce for a request of `requestedBytes`: never more than
  // the PCM buffer holds, whatever the configuration asks for later.
  size_t Announce(size_t requestedBytes) const { return requestedBytes < pcmBytes_ ? requestedBytes : pcmBytes_; }

 private:
  std::unique_ptr<unsigned char[]> pcm_;
  std::unique_ptr<unsigned char[]> marks_;
  size_t pcmBytes_ = 0;
};

#endif
