# WindowLzStub: unpacks a format 1 (WindowLz) stream into memory and starts the program.
#
# Linked at 0x80003100; runs at any 256-aligned loadAddr once its slots are filled: every branch
# is relative and the only absolute addresses are the stack top, the hardware registers and the
# flushed range. Exactly 1020 bytes (code, then zero bytes up to 1020).
#
# Memory use
#   stub code       loadAddr, 1020 bytes, executed only (no data is read from the stub)
#   tag and stream  sourceSlot: 4-byte tag (skipped), then block records (2-byte LE length, body)
#   destination     destSlot upward, as many bytes as the blocks decode to
#   stack           one 32-byte frame below 0x81600000 and the link-register save word at
#                   0x81600004: bytes 0x815FFFE0 to 0x81600007
#   registers only  no variable area: destBase, srcBase, blockLen and lastOutLen live in r30,
#                   r31, r28 and r29, so the stub has no relocation rows
#   hardware        0xCC003004 and the DVD interface 0xCC006000..0xCC00601C (stopDriveMotor)
#
# Register contract
#   entry       nothing expected in any register
#   mainLoop    r31 = read cursor in the stream (srcBase + offset), r30 = write cursor
#               (destBase + total), r29 = lastOutLen, r28 = blockLen
#   decodeBlock r3 = body, r4 = L, r5 = output; returns r3 = decoded bytes (16 bits);
#               uses r0, r3..r12 and ctr
#   flushRange  r3 = start, r4 = length; uses r0, r3, r4
#   stopDriveMotor uses r0, r3, r4
#   exit        blrl to the entry point; r1 points into the stub's frame
#
# Slots (byte offset of a 16-bit immediate = label offset + 2)
#   sourceSlotHigh/Low  lis/ori  dataAddr (the tag's address)
#   destSlotHigh/Low    lis/ori  base, where the first block goes
#   entrySlotHigh/Low   lis/ori  the image's entry point
#   driveStopSlot       the whole "bl stopDriveMotor" word; 0x60000000 leaves the drive running
#
# The byte at offset 0x20 must not be 0x41 (a widespread loader rewrites that value there).

        .include "stub_common.inc"
        stubEntry 0x81600000

# decodeBlock(r3 = body, r4 = L, r5 = output) -> r3 = bytes decoded.
# r3 and r5 run one byte behind (lbzu/stbu); r7 = body + L - 1, so "i < L" is "r3 < r7".
# r9 holds the flag word shifted so that one "add." moves the next flag bit into the sign bit;
# r10 counts the bits left in it.
        .globl  decodeBlock
decodeBlock:
        addi    r6, r5, -1              # r6: one before the block's first output byte
        mr      r5, r6
        add     r7, r3, r4
        addi    r7, r7, -1
        lbz     r0, 0(r3)
        cmpwi   r0, 0x80
        bne     coded
        addic.  r4, r4, -1              # stored: copy L - 1 bytes from body + 1
        beq     blockDone
        mtctr   r4
1:      lbzu    r0, 1(r3)
        stbu    r0, 1(r5)
        bdnz    1b
        b       blockDone
coded:
        lbz     r9, 1(r3)               # first flag word, big-endian
        lbzu    r0, 2(r3)
        rlwimi  r0, r9, 8, 16, 23
        slwi    r9, r0, 15
        li      r10, 16
        cmplw   r3, r7
        bge     blockDone
item:
        addic.  r10, r10, -1
        blt     newFlags
haveFlags:
        add.    r9, r9, r9              # the item's flag bit is now the sign bit
        blt     matchOrRun
        lbzu    r0, 1(r3)               # literal
        stbu    r0, 1(r5)
        cmplw   r3, r7
        blt     item
        b       blockDone
newFlags:
        lbz     r9, 1(r3)
        lbzu    r0, 2(r3)
        rlwimi  r0, r9, 8, 16, 23
        slwi    r9, r0, 15
        li      r10, 15
        b       haveFlags
matchOrRun:
        lbz     r11, 1(r3)              # b0
        lbz     r12, 2(r3)              # b1
        slwi    r8, r11, 4
        srwi    r0, r12, 4
        or.     r8, r8, r0              # distance = (b0 << 4) + (b1 >> 4)
        beq     run
        andi.   r4, r12, 15             # length = (b1 & 15) + 3
        addi    r4, r4, 3
        mtctr   r4
        addi    r3, r3, 2
        subf    r8, r8, r5              # one before the first source byte
1:      lbzu    r0, 1(r8)
        stbu    r0, 1(r5)
        bdnz    1b
        cmplw   r3, r7
        blt     item
        b       blockDone
run:
        lbz     r4, 3(r3)               # count = ((b1 << 8) + byte 2) + 16
        rlwimi  r4, r12, 8, 16, 23
        addi    r4, r4, 16
        mtctr   r4
        lbzu    r0, 4(r3)               # the byte to repeat
1:      stbu    r0, 1(r5)
        bdnz    1b
        cmplw   r3, r7
        blt     item
blockDone:
        subf    r3, r6, r5
        clrlwi  r3, r3, 16
        blr

        stubStopDriveMotor

# mainLoop: decode block records until one decodes to fewer than 16384 bytes, flush, jump.
        .globl  mainLoop
mainLoop:
        stwu    r1, -32(r1)
        mflr    r0
        stw     r0, 36(r1)
        .globl  sourceSlotHigh, sourceSlotLow, destSlotHigh, destSlotLow, driveStopSlot
sourceSlotHigh:
        lis     r31, 0x8888
sourceSlotLow:
        ori     r31, r31, 0x7777
destSlotHigh:
        lis     r30, 0x8888
destSlotLow:
        ori     r30, r30, 0x7777
driveStopSlot:
        bl      stopDriveMotor
        addi    r31, r31, 4             # past the tag
nextBlock:
        lbz     r28, 0(r31)             # blockLen, little-endian
        lbz     r0, 1(r31)
        rlwimi  r28, r0, 8, 16, 23
        addi    r31, r31, 2
        cmpwi   r28, 0
        beq     checkLast
        mr      r3, r31
        mr      r4, r28
        mr      r5, r30
        bl      decodeBlock
        mr      r29, r3                 # lastOutLen
        add     r31, r31, r28
        add     r30, r30, r29
checkLast:
        cmplwi  r29, 0x4000
        beq     nextBlock
        stubFlushAndStart

        .org    1020
