# LzmaStub: unpacks a format 3 (LZMA) stream into memory and starts the program.
#
# Linked at 0x80003100; runs at any 256-aligned loadAddr once its slots are filled: every branch
# is relative, and the decoder (lzmaUnpack, console/lzma_unpack.c) uses no globals and no
# constant tables. The only absolute addresses are the stack top, the hardware registers and the
# flushed range.
#
# Memory use
#   stub code       loadAddr, kLength bytes; executed
#   tag and stream  sourceSlot: 4-byte tag (skipped), then the stream (8-byte header, range coder)
#   destination     destSlot upward, the header's unpacked size
#   work area       (workAreaSlot + 3) & ~3: the decoder's probabilities, 2 * (1846 + 768 <<
#                   (lc + lp)) bytes, set up before decoding
#   stack           frames below 0x817F0000 (at most stackTop - stackStart bytes, the decoder's
#                   included) and the link-register save word at 0x817F0004
#   hardware        0xCC003004 and the DVD interface 0xCC006000..0xCC00601C (stopDriveMotor)
#
# Slots (byte offset of a 16-bit immediate = label offset + 2)
#   sourceSlotHigh/Low    lis/ori   dataAddr (the tag's address)
#   destSlotHigh/Low      lis/ori   base, where the image goes
#   workAreaSlotHigh/Low  lis/ori   start of the work area
#   entrySlotHigh/Low     lis/ori   the image's entry point
#   driveStopSlot         the whole "bl stopDriveMotor" word; 0x60000000 leaves the drive running
#
# The byte at offset 0x20 must not be 0x41 (a widespread loader rewrites that value there).

        .include "stub_common.inc"
        # The decoder's frame (96 bytes at -Os) and mainLoop's, with room to spare.
        stubEntry 0x817F0000, 512

        stubStopDriveMotor

# mainLoop: stop the drive, decode the stream into the destination, flush, jump.
        .globl  mainLoop
mainLoop:
        stwu    r1, -32(r1)
        mflr    r0
        stw     r0, 36(r1)
        .globl  driveStopSlot
driveStopSlot:
        bl      stopDriveMotor
        .globl  sourceSlotHigh, sourceSlotLow, destSlotHigh, destSlotLow
        .globl  workAreaSlotHigh, workAreaSlotLow
destSlotHigh:
        lis     r3, 0x8888
destSlotLow:
        ori     r3, r3, 0x7777
sourceSlotHigh:
        lis     r4, 0x8888
sourceSlotLow:
        ori     r4, r4, 0x7777
        addi    r4, r4, 4               # past the tag
workAreaSlotHigh:
        lis     r5, 0x8888
workAreaSlotLow:
        ori     r5, r5, 0x7777
        addi    r5, r5, 3               # the work area starts at a multiple of 4
        clrrwi  r5, r5, 2
        bl      lzmaUnpack
        stubFlushAndStart
