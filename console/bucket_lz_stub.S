# BucketLzStub: unpacks a format 2 (BucketLz) stream into memory and starts the program.
#
# Linked at 0x80003100; runs at any 256-aligned loadAddr once its slots are filled: every branch
# is relative and the only absolute addresses are the stack top, the hardware registers and the
# flushed range. Exactly 1328 bytes: code, zero bytes, the dictSentinel copy at 1308 and two zero
# bytes.
#
# Memory use
#   stub code       loadAddr, 1328 bytes; executed, and the dictSentinel copy is read
#   tag and stream  sourceSlot: 4-byte tag (skipped), then block records (4-byte BE length, block)
#   destination     destSlot upward, as many bytes as the blocks decode to
#   Dictionary      (workAreaSlot + 3) & ~3, 16384 bytes: 4096 32-bit addresses, bucket-major
#                   (bucket b, slot s at entry b * 16 + s); filled with the sentinel address at
#                   the start of every coded block
#   stack           one 32-byte frame below 0x817F0000 and the link-register save word at
#                   0x817F0004: bytes 0x817EFFE0 to 0x817F0007
#   hardware        0xCC003004 and the DVD interface 0xCC006000..0xCC00601C (stopDriveMotor)
#
# Register contract
#   entry       nothing expected in any register
#   mainLoop    r31 = read cursor in the stream, r30 = write cursor (destSlot + total),
#               r29 = decoded, r28 = Dictionary, r27 = sentinel address, r26 = L,
#               r23 = 40543 (the hash multiplier)
#   decodeBlock r3 = block, r4 = L, r5 = output; returns r3 = bytes decoded; reads r23, r27, r28;
#               uses r0, r3..r12, r14..r18 and ctr, keeps cr7 as "this control word is fast"
#   byteCopy    r3 = destination, r4 = source, r5 = count; uses r0, r3, r4 and ctr
#   flushRange  r3 = start, r4 = length; uses r0, r3, r4
#   stopDriveMotor uses r0, r3, r4
#   exit        blrl to the entry point; r1 points into the stub's frame
#
# Slots (byte offset of a 16-bit immediate = label offset + 2)
#   sourceSlotHigh/Low    lis/ori   dataAddr (the tag's address)
#   destSlotHigh/Low      lis/ori   base, where the first block goes
#   workAreaSlotHigh/Low  lis/ori   start of the Dictionary work area
#   sentinelSlotHigh/Low  lis/addi  loadAddr + offset of dictSentinel (low half sign-extended);
#                                   linked value dictSentinel
#   entrySlotHigh/Low     lis/ori   the image's entry point
#   driveStopSlot         the whole "bl stopDriveMotor" word; 0x60000000 leaves the drive running
#
# The byte at offset 0x20 must not be 0x41 (a widespread loader rewrites that value there).

        .include "stub_common.inc"
        stubEntry 0x817F0000

        stubStopDriveMotor

# mainLoop: decode block records until one decodes to fewer than 524288 bytes, flush, jump.
        .globl  mainLoop
mainLoop:
        stwu    r1, -32(r1)
        mflr    r0
        stw     r0, 36(r1)
        .globl  driveStopSlot
driveStopSlot:
        bl      stopDriveMotor
        .globl  sourceSlotHigh, sourceSlotLow, destSlotHigh, destSlotLow
        .globl  workAreaSlotHigh, workAreaSlotLow, sentinelSlotHigh, sentinelSlotLow
sourceSlotHigh:
        lis     r31, 0x8888
sourceSlotLow:
        ori     r31, r31, 0x7777
destSlotHigh:
        lis     r30, 0x8888
destSlotLow:
        ori     r30, r30, 0x7777
workAreaSlotHigh:
        lis     r28, 0x8888
workAreaSlotLow:
        ori     r28, r28, 0x7777
        addi    r28, r28, 3             # the Dictionary starts at a multiple of 4
        clrrwi  r28, r28, 2
sentinelSlotHigh:
        lis     r27, dictSentinel@ha
sentinelSlotLow:
        addi    r27, r27, dictSentinel@l
        li      r23, 0
        ori     r23, r23, 40543
        addi    r31, r31, 4             # past the tag
nextBlock:
        lbz     r26, 0(r31)             # L, big-endian, byte by byte (any alignment)
        lbz     r0, 1(r31)
        rlwimi  r0, r26, 8, 16, 23
        lbz     r26, 2(r31)
        slwi    r0, r0, 8
        or      r0, r0, r26
        lbz     r26, 3(r31)
        slwi    r0, r0, 8
        or      r26, r0, r26
        addi    r31, r31, 4
        mr      r3, r31
        mr      r4, r26
        mr      r5, r30
        bl      decodeBlock
        mr      r29, r3                 # decoded
        add     r31, r31, r26
        add     r30, r30, r29
        lis     r0, 0x0008              # 524288
        cmplw   r29, r0
        beq     nextBlock
        stubFlushAndStart

# byteCopy(r3 = destination, r4 = source, r5 = count), one byte at a time.
        .globl  byteCopy
byteCopy:
        cmpwi   r5, 0
        beqlr
        mtctr   r5
        addi    r3, r3, -1
        addi    r4, r4, -1
1:      lbzu    r0, 1(r4)
        stbu    r0, 1(r3)
        bdnz    1b
        blr

# insertHashed pos: Dictionary[bucketHash(pos[0], pos[1], pos[2]) * 16 + nextSlot] = pos and
# nextSlot advances. r7 = nextSlot * 4; uses r0 and r11.
        .macro  insertHashed pos
        lbz     r11, 0(\pos)
        lbz     r0, 1(\pos)
        slwi    r11, r11, 4
        xor     r11, r11, r0
        lbz     r0, 2(\pos)
        slwi    r11, r11, 4
        xor     r11, r11, r0
        mullw   r11, r11, r23
        rlwinm  r11, r11, 2, 18, 25     # ((h * 40543) >> 4) & 0xFF, times 64 bytes per bucket
        or      r11, r11, r7
        stwx    \pos, r28, r11
        addi    r7, r7, 4
        clrlwi  r7, r7, 26
        .endm

# literal fast|slow: copy one byte and apply the literal insertion rule (r8 = pending).
        .macro  literal next
        lbzu    r0, 1(r9)
        stbu    r0, 1(r5)
        cmpwi   r8, 2
        beq     1f
        addi    r8, r8, 1
        b       \next
1:      addi    r18, r5, -2
        insertHashed r18
        b       \next
        .endm

# decodeBlock(r3 = block, r4 = L, r5 = output) -> r3 = bytes decoded.
# r9 and r5 run one byte behind (lbzu/stbu); r10 = block + L - 1, so "i = L" is "r9 = r10";
# r14 = block + L - 33, so "i <= L - 32" after a control word is "r9 <= r14".
# r12 holds the control bits above a marker bit: it is 1 when the word is used up.
        .globl  decodeBlock
decodeBlock:
        lbz     r0, 0(r3)
        cmpwi   r0, 1
        bne     coded
        addi    r6, r4, -4              # stored: L - 4 bytes from block + 4
        addi    r4, r3, 4
        mr      r3, r5
        mr      r5, r6
        mflr    r12
        bl      byteCopy
        mtlr    r12
        mr      r3, r6
        blr
coded:
        li      r0, 256                 # 256 passes of 16 stores
        mtctr   r0
        mr      r6, r28
1:      stw     r27, 0(r6)
        stw     r27, 4(r6)
        stw     r27, 8(r6)
        stw     r27, 12(r6)
        stw     r27, 16(r6)
        stw     r27, 20(r6)
        stw     r27, 24(r6)
        stw     r27, 28(r6)
        stw     r27, 32(r6)
        stw     r27, 36(r6)
        stw     r27, 40(r6)
        stw     r27, 44(r6)
        stw     r27, 48(r6)
        stw     r27, 52(r6)
        stw     r27, 56(r6)
        stw     r27, 60(r6)
        addi    r6, r6, 64
        bdnz    1b
        addi    r6, r5, -1              # one before the block's first output byte
        mr      r5, r6
        li      r7, 0                   # nextSlot * 4
        li      r8, 0                   # pending
        add     r10, r3, r4
        addi    r14, r10, -33
        addi    r10, r10, -1
        addi    r9, r3, 3
nextWord:
        cmplw   r9, r10
        beq     blockDone
        lbz     r12, 1(r9)              # control word, little-endian
        lbzu    r0, 2(r9)
        rlwimi  r12, r0, 8, 16, 23
        oris    r12, r12, 1             # marker above the 16 bits
        cmplw   cr7, r9, r14
        bgt     cr7, slowItem
fastItem:
        andi.   r0, r12, 1
        srwi    r12, r12, 1
        bne     match
        literal fastNext
fastNext:
        cmplwi  r12, 1
        bne     fastItem
        b       nextWord
slowItem:
        andi.   r0, r12, 1
        srwi    r12, r12, 1
        bne     match
        literal slowNext
slowNext:
        cmplw   r9, r10
        beq     blockDone
        cmplwi  r12, 1
        bne     slowItem
        b       nextWord
match:
        lbzu    r15, 1(r9)              # c: reference bits 11..8, length - 3
        lbzu    r0, 1(r9)               # d: reference bits 7..0
        rlwinm  r11, r15, 6, 18, 21     # ((c & 0xF0) << 4) * 4
        rlwimi  r11, r0, 2, 22, 29      # | d * 4: byte offset of the entry
        rlwinm  r17, r11, 0, 18, 25     # the match's bucket * 64
        lwzx    r16, r28, r11           # the place the entry names
        andi.   r4, r15, 15
        addi    r4, r4, 3
        mtctr   r4
        addi    r16, r16, -1
        addi    r15, r5, 1              # p: where the match begins
1:      lbzu    r0, 1(r16)
        stbu    r0, 1(r5)
        bdnz    1b
        cmpwi   r8, 0                   # insertion rule 2
        beq     3f
        subf    r18, r8, r15            # p - pending
        insertHashed r18
        cmpwi   r8, 2
        bne     3f
        addi    r18, r15, -1            # p - 1
        insertHashed r18
3:      or      r11, r17, r7            # p into the match's bucket
        stwx    r15, r28, r11
        addi    r7, r7, 4
        clrlwi  r7, r7, 26
        li      r8, 0
        ble     cr7, fastNext
        b       slowNext
blockDone:
        subf    r3, r6, r5
        blr

        .org    1308
        .globl  dictSentinel
dictSentinel:
        .ascii  "*Quilbrenmosvatek!"
        .byte   0, 0
