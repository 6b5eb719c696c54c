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

        .globl  stackTop, stackStart, stackEnd
        .set    stackTop, 0x817F0000
        .set    stackStart, stackTop - 512
        .set    stackEnd, stackTop + 8

        .text
        .globl  _start
_start:
        lis     r1, stackTop@h
        mfspr   r3, 920                 # HID2 |= load/store-quantized and paired-single enable
        oris    r3, r3, 0xA000
        mtspr   920, r3
        mfspr   r3, 1008                # HID0 |= 0xC8000000
        oris    r3, r3, 0xC800
        mtspr   1008, r3
        sync
        li      r0, 0                   # offset 0x20
        .irp    n, 3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        li      r\n, 0
        .endr
        bl      mainLoop

# flushRange(r3 = start, r4 = length): for a = start step 32 (one cache block) up to and including
# start + length, write the data-cache block back, sync and invalidate the instruction-cache block.
        .globl  flushRange
flushRange:
        add     r4, r3, r4
1:      dcbst   0, r3
        sync
        icbi    0, r3
        addi    r3, r3, 32
        cmplw   r3, r4
        ble     1b
        isync
        blr

# stopDriveMotor: mask every processor-interface interrupt, then send the DVD drive the
# immediate command 0xE3000000 (stop motor) and wait until the control register's bit 0 clears.
        .globl  stopDriveMotor
stopDriveMotor:
        lis     r3, 0xCC00
        li      r0, 0
        stw     r0, 0x3004(r3)          # PI interrupt mask: all sources masked
        ori     r3, r3, 0x6000          # DVD interface
        stw     r0, 0x00(r3)            # status
        stw     r0, 0x04(r3)            # cover
        lis     r4, 0xE300
        stw     r4, 0x08(r3)            # command buffer 0: stop the motor
        stw     r0, 0x0C(r3)            # command buffer 1
        stw     r0, 0x10(r3)            # command buffer 2
        stw     r0, 0x14(r3)            # DMA address
        stw     r0, 0x18(r3)            # DMA length
        li      r4, 1
        stw     r4, 0x1C(r3)            # control: start an immediate command
1:      lwz     r4, 0x1C(r3)
        andi.   r4, r4, 1
        bne     1b
        blr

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
        lis     r3, 0x8000
        lis     r4, 0x0180
        bl      flushRange
        .globl  entrySlotHigh, entrySlotLow
entrySlotHigh:
        lis     r3, 0x8888
entrySlotLow:
        ori     r3, r3, 0x7777
        mtlr    r3
        blrl
