// The input of one block and its unit list: the unit streams of one phrase
// linked and checked (phonemes, unit ids split into voice parts, pitch
// factors, marker counts, plosive classes, pauses), the block's markers
// merged with the pauses and phoneme markers the synthesiser adds, and the
// half-phones turned into units (recording-adjacent half-phones joined) and
// subunits that carry the markers.
//
// Half-phones: of the 2P half-phones of a block of P phonemes the first
// half of the first phoneme and the second half of the last are dropped;
// half-phone u (0 ... 2P - 3) is half-phone u + 1 as received, of phoneme
// u / 2 + u % 2, its left half when u is odd.
#include "backend/uniselection_unused.h"
