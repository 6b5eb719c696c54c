# PictureViewer: shows the PictureRecord at 0x80010000 centred on a black 640x480 screen and
# hands control to the loader's re-entry point 0x80001800 while button B is held.
#
# Linked at and placed unchanged at 0x80003100 (position-dependent: it reads its own video table
# through an absolute address). No slots, no relocation rows.
#
# Memory use
#   0x80003100      the viewer itself: code and the 32-word video register table
#   0x80010000      PictureRecord: width, height (signed 32-bit), then one Y Cb Y Cr word per two
#                   pixels, read through this cached address
#   0xC0F00000      frame buffer, 640 x 480 pixels, 320 words per line, written only through this
#                   uncached address (physical 0x00F00000), 153600 words and nothing beyond
#   stack           r1 = 0x81600000; the viewer itself pushes nothing, a callee at 0x80001800 may
#   nothing is written below 0x80003100
#   hardware        writes 0xCC002000..0xCC00207C (video), reads 0xCC00202C (16-bit line
#                   counter) and 0xCC006404 (controller 0 buttons; 0x02000000 is B)
#
# Register contract
#   entry       nothing expected; r2 is left as found, every other register but r1 is cleared
#   waitLine200 waits until the line counter is 199 or less, then until it is above 199;
#               uses r0, r4
#   the call to 0x80001800 may change any register; the loop reloads what it needs

        .set    kFrameBuffer, 0xC0F00000
        .set    kFrameWords, 153600
        .set    kRecord, 0x80010000
        .set    kBlackPair, 0x00800080  # Y 0, Cb 128, Y 0, Cr 128
        .set    kReentry, 0x80001800

        # The stack: the viewer pushes nothing itself.
        .globl  stackTop, stackStart, stackEnd
        .set    stackTop, 0x81600000
        .set    stackStart, stackTop
        .set    stackEnd, stackTop

        .text
        .globl  _start
_start:
        lis     r1, stackTop@h
        mfspr   r3, 920                 # HID2 |= 0xA0000000
        oris    r3, r3, 0xA000
        mtspr   920, r3
        mfspr   r3, 1008                # HID0 |= 0xC8000000
        oris    r3, r3, 0xC800
        mtspr   1008, r3
        sync
        li      r0, 0
        .irp    n, 3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        li      r\n, 0
        .endr

        # Video interface: the 32 table words to 0xCC002000 onward, in order.
        lis     r3, (videoTable - 4)@ha
        addi    r3, r3, (videoTable - 4)@l
        lis     r4, 0xCC00
        ori     r4, r4, 0x2000 - 4
        li      r0, 32
        mtctr   r0
1:      lwzu    r5, 4(r3)
        stwu    r5, 4(r4)
        bdnz    1b

        # Frame buffer: black pairs in all 153600 words.
        lis     r3, (kFrameBuffer - 4)@ha
        addi    r3, r3, (kFrameBuffer - 4)@l
        lis     r5, kBlackPair@h
        ori     r5, r5, kBlackPair@l
        lis     r0, kFrameWords@h
        ori     r0, r0, kFrameWords@l
        mtctr   r0
1:      stwu    r5, 4(r3)
        bdnz    1b

        # Both fields from the top of the buffer while drawing.
        lis     r4, 0xCC00
        lis     r5, kFrameBuffer@h
        stw     r5, 0x201C(r4)
        stw     r5, 0x2024(r4)
        bl      waitLine200

        # The picture: W >> 1 words per line, H lines, at line T = (480 - H) >> 1 and word
        # L = (640 - W) >> 2; the pair words follow the record's two size words.
        lis     r6, kRecord@h
        lwz     r7, 0(r6)               # W
        lwz     r8, 4(r6)               # H
        subfic  r9, r7, 640
        srawi   r9, r9, 2               # L
        subfic  r10, r8, 480
        srawi   r10, r10, 1             # T
        srawi.  r11, r7, 1              # words per line
        ble     show
        cmpwi   r8, 0
        ble     show
        mulli   r12, r10, 320
        add     r12, r12, r9
        slwi    r12, r12, 2
        addis   r12, r12, kFrameBuffer@h
        addi    r12, r12, -4            # one word before the first word of line T
        addi    r6, r6, 4               # one word before the first pair
2:      mtctr   r11
        mr      r3, r12
1:      lwzu    r0, 4(r6)
        stwu    r0, 4(r3)
        bdnz    1b
        addi    r12, r12, 1280
        addic.  r8, r8, -1
        bne     2b

show:   # Top field from line 0, bottom field from line 1.
        lis     r4, 0xCC00
        lis     r5, kFrameBuffer@h
        stw     r5, 0x201C(r4)
        addi    r5, r5, 0x500
        stw     r5, 0x2024(r4)

        .globl  buttonLoop
buttonLoop:
        lis     r4, 0xCC00
        lwz     r0, 0x6404(r4)          # controller 0, input buffer high word
        andis.  r0, r0, 0x0200          # button B
        beq     1f
        lis     r0, kReentry@h
        ori     r0, r0, kReentry@l
        mtctr   r0
        bctrl
1:      bl      waitLine200
        b       buttonLoop

        .globl  waitLine200
waitLine200:
        lis     r4, 0xCC00
1:      lhz     r0, 0x202C(r4)
        cmplwi  r0, 199
        bgt     1b
2:      lhz     r0, 0x202C(r4)
        cmplwi  r0, 199
        ble     2b
        blr

        .balign 4
        .globl  videoTable
videoTable:     # interlaced NTSC, 640 pixels, 240 active lines per field
        .long   0x0F060001, 0x476901AD, 0x02EA5140, 0x00030018
        .long   0x00020019, 0x410C410C, 0x40ED40ED, 0x00435A4E
        .long   0x00000000, 0x00435A4E, 0x00000000, 0x00000000
        .long   0x110701AE, 0x10010001, 0x00010001, 0x00010001
        .long   0x00000000, 0x00000000, 0x28500100, 0x1AE771F0
        .long   0x0DB4A574, 0x00C1188E, 0xC4C0CBE2, 0xFCECDECF
        .long   0x13130F08, 0x00080C0F, 0x00FF0000, 0x00000000
        .long   0x02800000, 0x000000FF, 0x00FF00FF, 0x00FF00FF
        .globl  viewerEnd
viewerEnd:
