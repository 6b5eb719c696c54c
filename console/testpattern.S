# testpattern: the sample program of samples/testpattern.dol. Shows eight vertical colour bars
# on a 640x480 interlaced NTSC screen and waits; button B on the first controller calls the
# loader's re-entry point 0x80001800.
#
# Built by tools/gen-console into a DOL with one text section (this code, at 0x80003100), one
# data section (the video table and the bar colours) and a BSS (the line buffer and a scratch
# area that stays zero), so the sample has all three kinds of section for the compressor.
#
# Memory use
#   .text, .data, .bss   as linked (see the DOL header)
#   0xC0F00000           frame buffer, 320 words per line, 480 lines, written uncached
#   stack                r1 = 0x81600000, nothing pushed
#   hardware             0xCC002000..0xCC00207C (video), reads 0xCC00202C, 0xCC006404
#
# Register contract: nothing expected at entry; r2 and r13 are not used.

        .set    kFrameBuffer, 0xC0F00000
        .set    kLineWords, 320
        .set    kLines, 480
        .set    kBarWords, 40           # 80 pixels per bar

        .text
        .globl  _start
_start:
        lis     r1, 0x8160
        # Video interface from the table in .data.
        lis     r3, (videoTable - 4)@ha
        addi    r3, r3, (videoTable - 4)@l
        lis     r4, 0xCC00
        ori     r4, r4, 0x2000 - 4
        li      r0, 32
        mtctr   r0
1:      lwzu    r5, 4(r3)
        stwu    r5, 4(r4)
        bdnz    1b

        # One line of bars into the line buffer (BSS).
        lis     r3, (barColours - 4)@ha
        addi    r3, r3, (barColours - 4)@l
        lis     r4, (lineBuffer - 4)@ha
        addi    r4, r4, (lineBuffer - 4)@l
        li      r6, 8
2:      lwzu    r5, 4(r3)
        li      r0, kBarWords
        mtctr   r0
1:      stwu    r5, 4(r4)
        bdnz    1b
        addic.  r6, r6, -1
        bne     2b

        # The line into every line of the frame buffer.
        lis     r7, (kFrameBuffer - 4)@ha
        addi    r7, r7, (kFrameBuffer - 4)@l
        li      r6, kLines
2:      lis     r3, (lineBuffer - 4)@ha
        addi    r3, r3, (lineBuffer - 4)@l
        li      r0, kLineWords
        mtctr   r0
1:      lwzu    r5, 4(r3)
        stwu    r5, 4(r7)
        bdnz    1b
        addic.  r6, r6, -1
        bne     2b

        # Even lines in the top field, odd lines in the bottom field.
        lis     r4, 0xCC00
        lis     r5, kFrameBuffer@h
        stw     r5, 0x201C(r4)
        addi    r5, r5, 0x500
        stw     r5, 0x2024(r4)

        # Count the frames in the BSS and poll button B once per frame.
wait:   lis     r4, 0xCC00
1:      lhz     r0, 0x202C(r4)
        cmplwi  r0, 199
        bgt     1b
2:      lhz     r0, 0x202C(r4)
        cmplwi  r0, 199
        ble     2b
        lis     r3, frameCount@ha
        lwz     r5, frameCount@l(r3)
        addi    r5, r5, 1
        stw     r5, frameCount@l(r3)
        lwz     r0, 0x6404(r4)
        andis.  r0, r0, 0x0200
        beq     wait
        lis     r0, 0x8000
        ori     r0, r0, 0x1800
        mtctr   r0
        bctrl
        b       wait

        .data
        .balign 4
videoTable:                             # interlaced NTSC, 640 pixels
        .long   0x0F060001, 0x476901AD, 0x02EA5140, 0x00030018
        .long   0x00020019, 0x410C410C, 0x40ED40ED, 0x00435A4E
        .long   0x00000000, 0x00435A4E, 0x00000000, 0x00000000
        .long   0x110701AE, 0x10010001, 0x00010001, 0x00010001
        .long   0x00000000, 0x00000000, 0x28500100, 0x1AE771F0
        .long   0x0DB4A574, 0x00C1188E, 0xC4C0CBE2, 0xFCECDECF
        .long   0x13130F08, 0x00080C0F, 0x00FF0000, 0x00000000
        .long   0x02800000, 0x000000FF, 0x00FF00FF, 0x00FF00FF
barColours:                             # Y Cb Y Cr: white, yellow, cyan, green, magenta, red,
        .long   0xEB80EB80, 0xD210D292, 0xAAA6AA10, 0x91369122   # blue, black
        .long   0x6ACA6ADE, 0x515A51F0, 0x29F0296E, 0x10801080
        .asciz  "Zimlo test pattern"

        .bss
        .balign 32
        .globl  lineBuffer, frameCount
lineBuffer:
        .space  kLineWords * 4
frameCount:
        .space  4
scratch:
        .space  28672
