/* The format 3 decoder of the LzmaStub: freestanding C, built for the console by
 * tools/gen-console and for the host by the tests. */
#ifndef ZIMLO_CONSOLE_LZMA_UNPACK_H
#define ZIMLO_CONSOLE_LZMA_UNPACK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes the format 3 stream at stream (8-byte header, then the range coder's bytes) into
 * dest and undoes the branch filter there; probs is the work area (1846 + 768 << (lc + lp)
 * 16-bit probabilities, 2-byte aligned). Returns the unpacked size. Checks nothing but never
 * writes outside [dest, dest + unpacked size) and the work area. */
uint32_t lzmaUnpack(uint8_t* dest, const uint8_t* stream, uint16_t* probs);

#ifdef __cplusplus
}
#endif

#endif
