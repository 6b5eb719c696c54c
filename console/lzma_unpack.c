/* The format 3 decoder: a raw LZMA1 stream into memory, the memory being its own dictionary,
 * then the PowerPC branch filter undone. Freestanding: no globals, no constant tables and no
 * library calls, so the code runs wherever it is loaded. Every bit decoder is inlined so that the
 * range coder's state stays in registers. */
#include "lzma_unpack.h"

/* Rebuilds an image from a range-coded stream in which each step yields a literal byte, a match at
   a new distance or a repeat of one of the last four distances. The bit decoders share one
   RangeDecoder and adapt the 16-bit probabilities in the work area, so bits must be decoded in
   exactly the encoder's order. Earlier output serves as the match history, which is why the branch
   filter is undone only after the last byte is unpacked. */
#define INLINE static inline __attribute__((always_inline))

enum {
    kTop = 1u << 24,
    kModelBits = 11,
    kMoveBits = 5,
    kProbInit = 1024,
    kStates = 12,
    kLiteralStates = 7, /* states below this follow a literal */
    kMinMatch = 2,

    /* Where each model starts in the work area (16-bit probabilities). */
    kIsMatch = 0, /* 12 states x 16 position states */
    kIsRep = kIsMatch + (kStates << 4),
    kIsRepG0 = kIsRep + kStates,
    kIsRepG1 = kIsRepG0 + kStates,
    kIsRepG2 = kIsRepG1 + kStates,
    kIsRep0Long = kIsRepG2 + kStates,        /* 12 x 16 */
    kPosSlot = kIsRep0Long + (kStates << 4), /* 4 length states x 64 */
    kShortDistance = kPosSlot + (4 << 6),    /* 114: distances 4..127 */
    kAlign = kShortDistance + 114,           /* 16 */
    kLenCoder = kAlign + 16,
    kRepLenCoder = kLenCoder + 514,
    kLiteral = kRepLenCoder + 514, /* 0x300 per literal state */

    /* Inside a length coder. */
    kChoice = 0,
    kChoice2 = 1,
    kLenLow = 2, /* 16 position states x 8 */
    kLenMid = kLenLow + 128,
    kLenHigh = kLenMid + 128, /* 256 */
};

/* Between bits, range stays at or above kTop; in points at the next unread byte. */
typedef struct {
    uint32_t range;
    uint32_t code;
    const uint8_t* in;
} RangeDecoder;

/* Splits range in proportion to the probability of a 0, counted in 2048ths, and moves that
   probability 1/32 of the way towards the bit seen: from 1024 a 0 gives 1056, a 1 gives 992.
   Rounding holds it between 31 and 2017, so neither part of the split is ever empty. */
INLINE uint32_t decodeBit(RangeDecoder* rc, uint16_t* p) {
    uint32_t prob = *p;
    uint32_t bound = (rc->range >> kModelBits) * prob;
    uint32_t bit;
    if (rc->code < bound) {
        rc->range = bound;
        *p = (uint16_t)(prob + (((1u << kModelBits) - prob) >> kMoveBits));
        bit = 0;
    } else {
        rc->range -= bound;
        rc->code -= bound;
        *p = (uint16_t)(prob - (prob >> kMoveBits));
        bit = 1;
    }
    /* One byte is enough: even the smallest part left by the split is back above kTop after a
       shift by 8. */
    if (rc->range < kTop) {
        rc->range <<= 8;
        rc->code = (rc->code << 8) | *rc->in++;
    }
    return bit;
}

/* count bits, most significant first, through a tree of probabilities starting at index 1. */
INLINE uint32_t decodeTree(RangeDecoder* rc, uint16_t* probs, uint32_t count) {
    /* The leading 1 makes m a distinct index for each prefix. Bits 1, 0, 1 take m through 3, 6 and
       13, and 13 - 8 gives 5. */
    uint32_t m = 1;
    uint32_t i;
    for (i = 0; i < count; ++i)
        m = (m << 1) | decodeBit(rc, probs + m);
    return m - (1u << count);
}

/* count bits, least significant first. */
INLINE uint32_t decodeReverseTree(RangeDecoder* rc, uint16_t* probs, uint32_t count) {
    uint32_t m = 1;
    uint32_t symbol = 0;
    uint32_t i;
    for (i = 0; i < count; ++i) {
        uint32_t bit = decodeBit(rc, probs + m);
        /* m still follows the bits in arrival order to choose the model; only symbol is assembled
           from the low end. */
        m = (m << 1) | bit;
        symbol |= bit << i;
    }
    return symbol;
}

/* count bits of equal probability. */
INLINE uint32_t decodeDirect(RangeDecoder* rc, uint32_t count) {
    uint32_t result = 0;
    /* Runs at least once, so count must not be 0; the caller passes 2 or more. */
    do {
        rc->range >>= 1;
        uint32_t bit = rc->code >= rc->range;
        if (bit)
            rc->code -= rc->range;
        result = (result << 1) | bit;
        if (rc->range < kTop) {
            rc->range <<= 8;
            rc->code = (rc->code << 8) | *rc->in++;
        }
    } while (--count != 0);
    return result;
}

/* Relative "bl" fields back from the absolute form the encoder's filter left. */
static void undoBranchFilter(uint8_t* image, uint32_t size) {
    uint32_t i;
    /* Stepping by 4 visits aligned instruction words only; a tail shorter than a word stays as it
       is. */
    for (i = 0; i + 4 <= size; i += 4) {
        uint8_t* p = image + i;
        /* Takes only branches with the link bit set and the absolute bit clear. */
        if ((p[0] & 0xFC) != 0x48 || (p[3] & 3) != 1)
            continue;
        uint32_t field = ((uint32_t)(p[0] & 3) << 24) | ((uint32_t)p[1] << 16) |
                         ((uint32_t)p[2] << 8) | (p[3] & 0xFC);
        /* The stored target counts from the start of the image: at offset 0x100 a field of 0x180
           becomes 0x80. Backward branches wrap, and the masks below keep the low 26 bits. */
        field -= i;
        p[0] = (uint8_t)(0x48 | ((field >> 24) & 3));
        p[1] = (uint8_t)(field >> 16);
        p[2] = (uint8_t)(field >> 8);
        p[3] = (uint8_t)((field & 0xFC) | 1);
    }
}

uint32_t lzmaUnpack(uint8_t* dest, const uint8_t* stream, uint16_t* probs) {
    const uint32_t size = ((uint32_t)stream[0] << 24) | ((uint32_t)stream[1] << 16) |
                          ((uint32_t)stream[2] << 8) | stream[3];
    const uint32_t properties = stream[4];
    /* The byte packs (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2, hence 1846 + 6144 =
       7990 probabilities. */
    const uint32_t lc = properties % 9;
    const uint32_t lp = properties / 9 % 5;
    const uint32_t pb = properties / 45;
    const uint32_t lpMask = (1u << lp) - 1;
    const uint32_t pbMask = (1u << pb) - 1;
    const uint32_t probCount = kLiteral + (0x300u << (lc + lp));
    uint32_t i;
    for (i = 0; i < probCount; ++i)
        probs[i] = kProbInit;

    RangeDecoder rc;
    rc.range = 0xFFFFFFFFu;
    rc.code = 0;
    /* The range coder's bytes start after the 8-byte header. Five are loaded into 32 bits, so the
       first one is shifted out again. */
    rc.in = stream + 8;
    for (i = 0; i < 5; ++i)
        rc.code = (rc.code << 8) | *rc.in++;

    uint32_t state = 0;
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    uint32_t pos = 0;
    while (pos < size) {
        const uint32_t posState = pos & pbMask;
        if (!decodeBit(&rc, probs + kIsMatch + (state << 4) + posState)) {
            /* The first byte has no predecessor, so 0 stands in for it. */
            const uint32_t previous = pos != 0 ? dest[pos - 1] : 0;
            /* The model set is picked by the low lp bits of the position and the high lc bits of
               the previous byte. With lc 3 and lp 0, a previous byte of 0x41 selects set 2. */
            uint16_t* literal =
                probs + kLiteral + 0x300u * (((pos & lpMask) << lc) + (previous >> (8 - lc)));
            uint32_t symbol = 1;
            /* After a match, the byte at the last distance is a likely guess, so its bits help
               choose the models until the first one that differs. */
            if (state >= kLiteralStates) {
                uint32_t match = dest[pos - rep0 - 1];
                do {
                    const uint32_t matchBit = (match >> 7) & 1;
                    match <<= 1;
                    const uint32_t bit = decodeBit(&rc, literal + ((1 + matchBit) << 8) + symbol);
                    symbol = (symbol << 1) | bit;
                    if (bit != matchBit)
                        break;
                } while (symbol < 0x100);
            }
            while (symbol < 0x100)
                symbol = (symbol << 1) | decodeBit(&rc, literal + symbol);
            dest[pos++] = (uint8_t)symbol;
            /* Steps back towards the plain literal states: 7 goes to 4, then 1, then 0. */
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }

        uint16_t* lengths;
        uint32_t isMatch = 0;
        if (!decodeBit(&rc, probs + kIsRep + state)) {
            /* A new distance pushes the older ones down; rep0 is filled in further below, once the
               length is known. */
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            lengths = probs + kLenCoder;
            state = state < kLiteralStates ? 7 : 10;
            isMatch = 1;
        } else {
            if (!decodeBit(&rc, probs + kIsRepG0 + state)) {
                if (!decodeBit(&rc, probs + kIsRep0Long + (state << 4) + posState)) {
                    state = state < kLiteralStates ? 9 : 11;
                    /* The shortest repeat: one byte from the last distance, with no length coded. */
                    dest[pos] = dest[pos - rep0 - 1];
                    ++pos;
                    continue;
                }
            } else {
                uint32_t distance;
                if (!decodeBit(&rc, probs + kIsRepG1 + state)) {
                    distance = rep1;
                } else {
                    if (!decodeBit(&rc, probs + kIsRepG2 + state)) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        /* The chosen distance moves to the front and only those ahead of it shift
                           down, so rep3 is left alone unless it was the one picked. */
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            lengths = probs + kRepLenCoder;
            state = state < kLiteralStates ? 8 : 11;
        }

        uint32_t len;
        uint16_t* tree;
        uint32_t bits = 3;
        /* Two choice bits select the range: 0 to 7, 8 to 15, or 16 to 271, all before kMinMatch is
           added. */
        if (!decodeBit(&rc, lengths + kChoice)) {
            tree = lengths + kLenLow + (posState << 3);
            len = 0;
        } else if (!decodeBit(&rc, lengths + kChoice2)) {
            tree = lengths + kLenMid + (posState << 3);
            len = 8;
        } else {
            tree = lengths + kLenHigh;
            bits = 8;
            len = 16;
        }
        len += decodeTree(&rc, tree, bits);

        if (isMatch) {
            /* Uses the length before kMinMatch is added, so that addition has to stay below this
               block. */
            const uint32_t lenState = len < 3 ? len : 3;
            const uint32_t slot = decodeTree(&rc, probs + kPosSlot + (lenState << 6), 6);
            if (slot < 4) {
                rep0 = slot;
            } else {
                /* The slot gives the top two bits of the distance and how many bits follow. Slot 4
                   starts at 4 with 1 more bit, slot 14 at 128 with 6. */
                const uint32_t direct = (slot >> 1) - 1;
                uint32_t distance = (2 | (slot & 1)) << direct;
                if (slot < 14) {
                    /* Packs the trees of slots 4 to 13 without gaps. As tree indexes start at 1,
                       slot 4 begins at entry 0 and slot 13 ends at entry 113. */
                    distance += decodeReverseTree(&rc, probs + kShortDistance + distance - slot - 1,
                                                  direct);
                } else {
                    /* Long distances carry their middle bits unmodelled; only the lowest four go
                       through the align tree. */
                    distance += decodeDirect(&rc, direct - 4) << 4;
                    distance += decodeReverseTree(&rc, probs + kAlign, 4);
                }
                rep0 = distance;
            }
        }

        len += kMinMatch;
        /* Cuts a match that would run past the unpacked size. At least one byte is left here, so
           the copy loop below never starts with 0. */
        if (len > size - pos)
            len = size - pos;
        const uint8_t* from = dest + pos - rep0 - 1;
        uint8_t* to = dest + pos;
        pos += len;
        /* Must go forward one byte at a time, because source and target may overlap: with rep0 at
           0 it repeats the last byte len times. */
        do {
            *to++ = *from++;
        } while (--len != 0);
    }
    undoBranchFilter(dest, size);
    return size;
}
