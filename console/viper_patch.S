# ViperPatch: the environment a program expects when it starts on a console with the Viper
# modchip: processor set-up, low-memory globals, exception vectors, video and expansion interface;
# then it jumps to the program's own entry point.
#
# Linked at 0x80003100 and relocated by the host: every absolute address of the patch itself is
# a lis/ori (type 0) or lis/addi (type 1) pair made by the loadAddr/loadAddrHa macros, which put
# the labels rel_<n>_or_hi/_lo or rel_<n>_add_hi/_lo on the two instructions and the linked
# address in rel_<n>_addr; tools/gen-console turns them into the relocation table. All branches
# are relative.
#
# Memory use (addresses as relocated; viperBase = where the patch runs)
#   viperBase                 the patch, patchEnd - _start bytes
#   zeroArea (= patchEnd)     328 bytes right after the patch, inside the zeroed room the host
#                             reserves behind it: the processor-interface handler table (32 words,
#                             +0x000) and the expansion-interface callback table (+0x100..+0x147)
#   0x816FFFF0                stack pointer (also stored at 0x80000034); nothing is pushed
#   0x80000000..0x800000FF    low-memory globals; 0x800030E0 (16-bit)
#   0x80000100..0x80001800    the 15 exception vectors, finally a bare rfi each
#   0x80003000..0x8000303B    exception handler table (4 bytes per vector number)
#   hardware                  0xCC003004 (PI mask), 0xCC002000..0xCC00207C (video),
#                             0xCC006800 and 0xCC006814 (EXI channels 0 and 1), read 0xCC00302C
#
# Register contract
#   entry       nothing expected; r0 and r3..r31 are cleared, r1 = 0x816FFFF0, r2 and r13 the
#               small-data anchors
#   r31         the jump target (from jumpSlotHigh/Low, placeholder 0x88887777) from step 3 on
#   exit        bctr to the jump target with external interrupts off, FP and RI on
#
# Slots
#   jumpSlotHigh/Low  lis/ori  the address jumped to when done
#   rel_<n>_*         relocation rows (see above)

        .globl  stackTop, stackStart, stackEnd, zeroAreaBytes
        .set    stackTop, 0x816FFFF0
        .set    kStackTop, stackTop
        # The patch pushes nothing itself; an interrupt would take the dispatcher's 32-byte
        # frame and the common exception code's 64 bytes.
        .set    stackStart, stackTop - 96
        .set    stackEnd, stackTop + 8
        .set    kHandlerTable, 0x80003000   # exception handler per vector number
        .set    zeroAreaBytes, 0x148
        .set    kZeroAreaBytes, zeroAreaBytes
        .set    kVectorCount, 15

        # loadAddr reg, address: lis/ori pair, relocation type 0.
        .macro  loadAddr reg, addr
        .globl  rel_\@_or_hi, rel_\@_or_lo, rel_\@_addr
rel_\@_or_hi:
        lis     \reg, (\addr)@h
rel_\@_or_lo:
        ori     \reg, \reg, (\addr)@l
        .set    rel_\@_addr, \addr
        .endm

        # loadAddrHa reg, address: lis/addi pair, relocation type 1.
        .macro  loadAddrHa reg, addr
        .globl  rel_\@_add_hi, rel_\@_add_lo, rel_\@_addr
rel_\@_add_hi:
        lis     \reg, (\addr)@ha
rel_\@_add_lo:
        addi    \reg, \reg, (\addr)@l
        .set    rel_\@_addr, \addr
        .endm

        # Constants that are no addresses of the patch (not relocated).
        .macro  loadConst reg, value
        lis     \reg, (\value)@h
        ori     \reg, \reg, (\value)@l
        .endm

        .text
        .globl  _start
_start:
        # 1. Processor start.
        li      r0, 0
        .irp    n, 3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        li      r\n, 0
        .endr
        loadConst r1, kStackTop
        lis     r3, 0x8000
        stw     r1, 0x34(r3)
        loadAddr r2, _start + 0x8000            # small-data anchors
        loadAddr r13, zeroArea + 0x8000
        mfspr   r3, 920                         # HID2: paired singles, quantized load/store
        oris    r3, r3, 0xA000
        mtspr   920, r3
        mfspr   r3, 1008                        # HID0 |= 0x800
        ori     r3, r3, 0x800
        mtspr   1008, r3
        li      r3, 0                           # GQR0..GQR7
        .irp    n, 912,913,914,915,916,917,918,919
        mtspr   \n, r3
        .endr
        mfmsr   r3                              # floating point on
        ori     r3, r3, 0x2000
        mtmsr   r3
        isync
        loadAddr r3, fpStartValue
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        lfd     f\n, 0(r3)
        .endr
        mtfsf   0xFF, f0
        mfspr   r3, 1008                        # instruction and data caches on where off
        andi.   r4, r3, 0x8000
        bne     1f
        ori     r3, r3, 0x8000
        isync
        mtspr   1008, r3
1:      andi.   r4, r3, 0x4000
        bne     1f
        ori     r3, r3, 0x4000
        sync
        mtspr   1008, r3
1:      mfspr   r3, 1017                        # L2 cache: invalidate, then enable, where off
        andis.  r4, r3, 0x8000
        bne     2f
        oris    r3, r3, 0x0020                  # L2I
        mtspr   1017, r3
1:      mfspr   r4, 1017                        # wait for L2IP to clear
        andi.   r4, r4, 1
        bne     1b
        rlwinm  r3, r3, 0, 11, 9                # L2I off
        oris    r3, r3, 0x8000                  # L2E
        mtspr   1017, r3
2:      mfmsr   r3                              # EE and IP off
        rlwinm  r3, r3, 0, 17, 15
        rlwinm  r3, r3, 0, 26, 24
        mtmsr   r3
        isync
        li      r3, 0                           # performance monitor
        .irp    n, 952,953,954,956,957,958
        mtspr   \n, r3
        .endr
        mfspr   r3, 1008                        # HID0 |= 0x200
        ori     r3, r3, 0x200
        mtspr   1008, r3
        mtfsb1  29                              # FPSCR non-IEEE mode
        mfspr   r3, 920                         # HID2 write gather off
        rlwinm  r3, r3, 0, 2, 0
        mtspr   920, r3

        # 2. The zero area.
        loadAddr r3, zeroArea - 4
        loadAddr r4, zeroArea + kZeroAreaBytes - 4
        li      r0, 0
1:      stwu    r0, 4(r3)
        cmplw   r3, r4
        blt     1b

        # 3.1 Interrupts masked, data cache written back, jump target.
        lis     r3, 0xCC00
        li      r0, 0
        stw     r0, 0x3004(r3)
        bl      storeAllCache
        .globl  jumpSlotHigh, jumpSlotLow
jumpSlotHigh:
        lis     r31, 0x8888
jumpSlotLow:
        ori     r31, r31, 0x7777

        # 3.2 Exception vectors: the entry code at each, its number in the index instruction.
        li      r20, 0                          # vector number
        loadAddrHa r21, vectorOffsets
3:      slwi    r3, r20, 2
        lwzx    r22, r21, r3                    # vector's cached address
        loadAddrHa r4, exceptionEntry - 4
        addi    r6, r22, -4
        li      r0, (exceptionEntryEnd - exceptionEntry) / 4
        mtctr   r0
1:      lwzu    r0, 4(r4)
        stwu    r0, 4(r6)
        bdnz    1b
        loadAddrHa r4, exceptionIndex           # number into "li r3, n"
        loadAddrHa r5, exceptionEntry
        subf    r4, r5, r4
        add     r4, r4, r22
        sth     r20, 2(r4)
        mr      r3, r22
        li      r4, exceptionEntryEnd - exceptionEntry
        bl      flushCode
        lis     r3, kHandlerTable@h             # handler: the endless loop
        ori     r3, r3, kHandlerTable@l
        slwi    r4, r20, 2
        loadAddr r5, endlessLoop
        stwx    r5, r3, r4
        addi    r20, r20, 1
        cmplwi  r20, kVectorCount
        blt     3b
        lis     r3, kHandlerTable@h
        ori     r3, r3, kHandlerTable@l
        loadAddrHa r4, decrementerHandler
        stw     r4, 8 * 4(r3)                   # 0x900
        loadAddrHa r4, systemCallHandler
        stw     r4, 9 * 4(r3)                   # 0xC00
        loadAddrHa r4, externalDispatcher
        stw     r4, 4 * 4(r3)                   # 0x500
        lis     r3, 0x8000                      # context pointers
        lis     r4, 0x8000
        ori     r4, r4, 0x2000
        stw     r4, 0xD4(r3)
        li      r4, 0x2000
        stw     r4, 0xC0(r3)

        # 3.3 Low-memory globals.
        lis     r3, 0x8000
        li      r0, 0
        li      r4, 256 / 4
        mtctr   r4
        addi    r4, r3, -4
1:      stwu    r0, 4(r4)
        bdnz    1b
        loadConst r4, 0x47424F50                # "GBOP"
        stw     r4, 0x00(r3)
        li      r4, 0x3850                      # "8P"
        sth     r4, 0x04(r3)
        li      r4, 1
        stw     r4, 0x08(r3)
        loadConst r4, 0xC2339F3D
        stw     r4, 0x1C(r3)
        loadConst r4, 0x0D15EA5E
        stw     r4, 0x20(r3)
        li      r4, 1
        stw     r4, 0x24(r3)
        lis     r4, 0x0180
        stw     r4, 0x28(r3)
        lis     r5, 0xCC00
        lwz     r4, 0x302C(r5)
        srwi    r4, r4, 28
        addi    r4, r4, 1
        stw     r4, 0x2C(r3)
        stw     r0, 0x30(r3)
        loadConst r4, kStackTop
        stw     r4, 0x34(r3)
        stw     r0, 0x38(r3)
        stw     r0, 0x3C(r3)
        lis     r4, 0x8180
        stw     r4, 0xEC(r3)
        lis     r4, 0x0180
        stw     r4, 0xF0(r3)
        stw     r0, 0xF4(r3)
        loadConst r4, 0x09A7EC80                # bus clock, 162 MHz
        stw     r4, 0xF8(r3)
        loadConst r4, 0x1CF7C580                # processor clock, 486 MHz
        stw     r4, 0xFC(r3)
        li      r4, 6
        sth     r4, 0x30E0(r3)
        li      r4, 256
        bl      storeRange
        lis     r3, 0x8000
        ori     r3, r3, 0x30E0
        li      r4, 2
        bl      storeRange

        # 3.4 Video: the 32 table words to 0xCC002000 onward.
        loadAddrHa r3, videoTable - 4
        lis     r4, 0xCC00
        ori     r4, r4, 0x2000 - 4
        li      r0, 32
        mtctr   r0
1:      lwzu    r5, 4(r3)
        stwu    r5, 4(r4)
        bdnz    1b

        # 3.5 Expansion interface.
        lis     r3, 0xCC00
        lwz     r4, 0x6800(r3)
        ori     r4, r4, 0x2000
        stw     r4, 0x6800(r3)
        li      r3, 27                          # PI interrupt 27 (EXI, mask bit 0x10)
        loadAddrHa r4, exiHandler
        bl      registerInterrupt
        lis     r3, 0xCC00
        lwz     r4, 0x6814(r3)
        ori     r4, r4, 0xC00
        stw     r4, 0x6814(r3)

        # 3.6 External interrupts off, all caches written back and invalidated.
        mfmsr   r3
        rlwinm  r3, r3, 0, 17, 15
        mtmsr   r3
        lis     r3, 0x8000
        lis     r4, 0x0180
        bl      flushCode

        # 3.7 Every vector a bare rfi; FP and RI on, EE stays off.
        li      r20, 0
        loadAddrHa r21, vectorOffsets
        loadConst r23, 0x4C000064
1:      slwi    r3, r20, 2
        lwzx    r3, r21, r3
        stw     r23, 0(r3)
        li      r4, 4
        bl      flushCode
        addi    r20, r20, 1
        cmplwi  r20, kVectorCount
        blt     1b
        mfmsr   r3
        ori     r3, r3, 0x2002
        mtmsr   r3
        isync

        # 3.8 On to the program.
        mtctr   r31
        bctr

# storeAllCache: data-cache block store over all of main memory.
storeAllCache:
        lis     r3, 0x8000
        lis     r4, 0x0180
# storeRange(r3 = start, r4 = length): data-cache block store, 32 bytes at a time.
storeRange:
        add     r4, r3, r4
1:      dcbst   0, r3
        addi    r3, r3, 32
        cmplw   r3, r4
        blt     1b
        sync
        blr

# flushCode(r3 = start, r4 = length): store data and invalidate instruction cache blocks.
flushCode:
        add     r4, r3, r4
1:      dcbst   0, r3
        sync
        icbi    0, r3
        addi    r3, r3, 32
        cmplw   r3, r4
        blt     1b
        sync
        isync
        blr

# registerInterrupt(r3 = PI interrupt number, r4 = handler): table entry and mask bit
# 0x80000000 >> number in 0xCC003004.
registerInterrupt:
        loadAddr r5, piHandlers
        slwi    r6, r3, 2
        stwx    r4, r5, r6
        lis     r5, 0x8000
        srw     r5, r5, r3
        lis     r6, 0xCC00
        lwz     r7, 0x3004(r6)
        or      r7, r7, r5
        stw     r7, 0x3004(r6)
        blr

# Handlers, called by the common exception code with r3 = vector number, r4 = saved context.
        .globl  endlessLoop, decrementerHandler, systemCallHandler, externalDispatcher, exiHandler
endlessLoop:
        b       endlessLoop

decrementerHandler:                             # one tick a second of the 40.5 MHz time base
        loadAddrHa r5, tickCounter
        lwz     r6, 0(r5)
        addi    r6, r6, 1
        stw     r6, 0(r5)
        loadConst r6, 0x0269FB20
        mtdec   r6
        blr

systemCallHandler:                              # a full memory barrier for the caller
        mfspr   r5, 1008
        ori     r6, r5, 0x8
        mtspr   1008, r6
        isync
        sync
        mtspr   1008, r5
        blr

externalDispatcher:                             # every pending, unmasked PI interrupt
        mflr    r0
        stwu    r1, -32(r1)
        stw     r0, 36(r1)
        stw     r30, 8(r1)
        stw     r31, 12(r1)
        lis     r5, 0xCC00
        lwz     r30, 0x3000(r5)
        lwz     r6, 0x3004(r5)
        and     r31, r30, r6
1:      cntlzw. r3, r31
        cmplwi  r3, 32
        beq     3f
        lis     r6, 0x8000
        srw     r6, r6, r3
        andc    r31, r31, r6
        loadAddrHa r5, piHandlers
        slwi    r6, r3, 2
        lwzx    r6, r5, r6
        cmpwi   r6, 0
        beq     1b
        mtctr   r6
        bctrl
        b       1b
3:      lis     r5, 0xCC00
        stw     r30, 0x3000(r5)
        lwz     r30, 8(r1)
        lwz     r31, 12(r1)
        lwz     r0, 36(r1)
        mtlr    r0
        addi    r1, r1, 32
        blr

exiHandler:                                     # acknowledge channel 0 and run its callback
        lis     r5, 0xCC00
        lwz     r6, 0x6800(r5)
        stw     r6, 0x6800(r5)
        loadAddrHa r5, exiCallbacks
        lwz     r6, 0(r5)
        cmpwi   r6, 0
        beqlr
        mtctr   r6
        bctr

# The exception entry code, copied to every vector; "li r3, n" gets the vector's number.
# It saves r3, r4 and the link register in SPRG1..3, then goes on in exceptionCommon.
        .balign 4
        .globl  exceptionEntry, exceptionIndex, exceptionEntryEnd, exceptionCommon, tickCounter
exceptionEntry:
        mtspr   273, r3
        mtspr   274, r4
        mflr    r3
        mtspr   275, r3
exceptionIndex:
        li      r3, 0
        loadAddr r4, exceptionCommon
        mtlr    r4
        blr
exceptionEntryEnd:

# exceptionCommon: r3 = vector number. Saves the interrupted state in the context at
# 0x80002000, calls the vector's handler from the table at 0x80003000, restores and returns.
exceptionCommon:
        lis     r4, 0x8000
        ori     r4, r4, 0x2000
        stw     r0, 0(r4)
        stw     r1, 4(r4)
        stw     r2, 8(r4)
        stmw    r5, 20(r4)
        mfspr   r0, 273
        stw     r0, 12(r4)
        mfspr   r0, 274
        stw     r0, 16(r4)
        mfcr    r0
        stw     r0, 128(r4)
        mfspr   r0, 275
        stw     r0, 132(r4)
        mfctr   r0
        stw     r0, 136(r4)
        mfxer   r0
        stw     r0, 140(r4)
        mfsrr0  r0
        stw     r0, 144(r4)
        mfsrr1  r0
        stw     r0, 148(r4)
        stwu    r1, -64(r1)
        lis     r5, kHandlerTable@h
        ori     r5, r5, kHandlerTable@l
        slwi    r6, r3, 2
        lwzx    r6, r5, r6
        mtctr   r6
        bctrl
        lis     r4, 0x8000
        ori     r4, r4, 0x2000
        lwz     r0, 144(r4)
        mtsrr0  r0
        lwz     r0, 148(r4)
        mtsrr1  r0
        lwz     r0, 140(r4)
        mtxer   r0
        lwz     r0, 136(r4)
        mtctr   r0
        lwz     r0, 132(r4)
        mtlr    r0
        lwz     r0, 128(r4)
        mtcr    r0
        lmw     r5, 20(r4)
        lwz     r0, 0(r4)
        lwz     r1, 4(r4)
        lwz     r2, 8(r4)
        lwz     r3, 12(r4)
        lwz     r4, 16(r4)
        rfi

        .balign 4
vectorOffsets:                                  # cached addresses of vectors 0..14
        .long   0x80000100, 0x80000200, 0x80000300, 0x80000400, 0x80000500
        .long   0x80000600, 0x80000700, 0x80000800, 0x80000900, 0x80000C00
        .long   0x80000D00, 0x80000F00, 0x80001300, 0x80001400, 0x80001700
tickCounter:
        .long   0
        .balign 8
fpStartValue:
        .double 0.0
videoTable:                                     # interlaced NTSC, 640 pixels
        .long   0x0F060001, 0x476901AD, 0x02EA5140, 0x00030018
        .long   0x00020019, 0x410C410C, 0x40ED40ED, 0x00435A4E
        .long   0x00000000, 0x00435A4E, 0x00000000, 0x00000000
        .long   0x110701AE, 0x10010001, 0x00010001, 0x00010001
        .long   0x00000000, 0x00000000, 0x28500100, 0x1AE771F0
        .long   0x0DB4A574, 0x00C1188E, 0xC4C0CBE2, 0xFCECDECF
        .long   0x13130F08, 0x00080C0F, 0x00FF0000, 0x00000000
        .long   0x02800000, 0x000000FF, 0x00FF00FF, 0x00FF00FF
        .balign 8
        .globl  patchEnd, zeroArea
patchEnd:
        .set    zeroArea, patchEnd
        .set    piHandlers, zeroArea
        .set    exiCallbacks, zeroArea + 0x100
