#!/usr/bin/env bash
# Draws the skin pictures of the pages with ImageMagick and cuts them into the slices the pages
# name, once at their own size and once at twice the size for screens with twice the pixels
# (name_2x.jpg), and the tab icon. The pictures are committed; run this again only to change the
# skin.
#   res/skin/make_skin.sh            (writes into res/skin/ and res/desktop/favicon.png)
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

FONT=DejaVu-Sans
BOLD=DejaVu-Sans-Bold
# The palette: a deep indigo night, a violet accent, cyan highlights, pale text.
DEEP='#0d1030'
NIGHT='#1c2160'
VIOLET='#5b45c4'
VIOLET_LIGHT='#8f7dff'
CYAN='#53d6ff'
PALE='#e9ecff'
MUTED='#a3a9d9'
QUALITY=(-quality 93 -sampling-factor 1x1)

# Every size, place and point size below is given at 1x; px scales the numbers of its text by S.
S=1
px() { perl -pe "s/(\d+(?:\.\d+)?)/\$1 * $S/ge" <<< "$1"; }
# The file a picture is written to at the current scale.
out() { if [ "$S" = 1 ]; then echo "$1"; else echo "${1%.jpg}_${S}x.jpg"; fi; }

# A background of the given size: a vertical gradient with a faint diagonal sheen.
backdrop() { # w h out
    convert -size "$(px "$1x$2")" gradient:"$NIGHT"-"$DEEP" \
        \( -size "$(px "$1x$2")" xc:none -fill 'rgba(255,255,255,0.035)' \
           -draw "$(px "polygon 0,0 $(( $1 / 2 )),0 0,$(( $2 * 2 ))")" \) -composite "$3"
}

# A button face: rounded violet panel with a glyph at the left and two lines of text.
button() { # w h title subtitle glyph out
    local w=$1 h=$2
    convert -size "$(px "${w}x${h}")" xc:none \
        -fill "$VIOLET" -stroke "$VIOLET_LIGHT" -strokewidth "$(px 1)" \
        -draw "$(px "roundrectangle 1,1 $(( w - 2 )),$(( h - 2 )) 7,7")" \
        \( -size "$(px "$(( w - 4 ))x$(( h / 2 ))")" gradient:'rgba(255,255,255,0.28)'-'rgba(255,255,255,0.02)' \) \
        -geometry "$(px +2+2)" -compose over -composite \
        -fill "$DEEP" -stroke "$CYAN" -strokewidth "$(px 1.4)" \
        -draw "$(px "circle 18,$(( h / 2 )) 18,$(( h / 2 - 11 ))")" \
        -stroke none -fill "$CYAN" -font "$BOLD" -pointsize "$(px 13)" -gravity West \
        -annotate "$(px +12+0)" "$5" \
        -fill "$PALE" -font "$BOLD" -pointsize "$(px 12)" -gravity NorthWest -annotate "$(px +36+3)" "$3" \
        -fill "$MUTED" -font "$FONT" -pointsize "$(px 8.5)" -annotate "$(px +36+20)" "$4" \
        "$6"
}

logo() { # canvas-in x y size out
    convert "$1" -font "$BOLD" -pointsize "$(px "$4")" \
        \( +clone -alpha transparent -fill "$VIOLET_LIGHT" -annotate "$(px "+$2+$3")" 'Zimlo' \
           -blur "0x$(px 4)" \) \
        -composite -fill "$PALE" -annotate "$(px "+$2+$3")" 'Zimlo' \
        -fill "$CYAN" -pointsize "$(px $(( $4 * 6 / 10 )))" \
        -annotate "$(px "+$(( $2 + $4 * 34 / 10 ))+$3")" '2.0' "$5"
}

crop() { convert "$1" -crop "$(px "$2")" +repage "${QUALITY[@]}" "$(out "$3")"; }

draw_skin() {
# ---- main page: 425 x 199, a 5 x 6 grid of slices over bg_01 ----
backdrop 425 199 "$work/main.png"
convert "$work/main.png" "${QUALITY[@]}" "$(out bg_01.jpg)"
logo "$work/main.png" 18 32 26 "$work/main.png"
convert "$work/main.png" -fill "$MUTED" -font "$FONT" -pointsize "$(px 10)" -gravity NorthEast \
    -annotate "$(px +18+12)" 'GameCube homebrew toolkit' \
    -stroke "$VIOLET" -strokewidth "$(px 1)" -draw "$(px "line 15,41 410,41")" -stroke none \
    -fill "$CYAN" -draw "$(px "rectangle 15,40 60,41")" "$work/main.png"
button 175 34 'Compress DOL' 'Smaller, self-unpacking DOLs' 'Z' "$work/b1.png"
button 175 34 'Convert Image' 'Pictures become DOLs' 'P' "$work/b2.png"
button 175 34 'Send DOL' 'Stream a DOL to your GC' '>' "$work/b3.png"
button 175 34 'Quit' 'Close Zimlo' 'X' "$work/b4.png"
convert "$work/main.png" \
    "$work/b1.png" -geometry "$(px +15+45)" -composite "$work/b2.png" -geometry "$(px +15+81)" -composite \
    "$work/b3.png" -geometry "$(px +15+117)" -composite "$work/b4.png" -geometry "$(px +15+153)" -composite \
    "$work/main.png"
# The options panel in the fourth column: heading, two rows of boxes, the home-page link.
convert "$work/main.png" \
    -fill 'rgba(10,12,40,0.55)' -stroke "$VIOLET" -strokewidth "$(px 1)" \
    -draw "$(px "roundrectangle 211,46 408,186 8,8")" -stroke none \
    -fill "$CYAN" -font "$BOLD" -pointsize "$(px 11)" -annotate "$(px +224+66)" 'OPTIONS' \
    -fill "$MUTED" -font "$FONT" -pointsize "$(px 8.5)" -annotate "$(px +286+66)" 'applied to every file' \
    -stroke "$VIOLET" -strokewidth "$(px 1)" -draw "$(px "line 222,74 398,74")" \
    -draw "$(px "line 222,154 398,154")" -stroke none \
    -fill "$DEEP" -draw "$(px "rectangle 0,188 425,199")" \
    -fill "$VIOLET" -draw "$(px "rectangle 0,188 425,188")" \
    -fill "$MUTED" -font "$FONT" -pointsize "$(px 7)" -annotate "$(px +18+197)" 'Compress  *  Convert  *  Send' \
    "$work/main.png"
cols=(0 15 190 210 410 425)
rows=(0 44 80 116 152 188 199)
n=1
for r in 0 1 2 3 4 5; do
    for c in 0 1 2 3 4; do
        w=$(( cols[c + 1] - cols[c] )); h=$(( rows[r + 1] - rows[r] ))
        crop "$work/main.png" "${w}x${h}+${cols[c]}+${rows[r]}" "$(printf 'main_%02d.jpg' "$n")"
        n=$(( n + 1 ))
    done
done

# ---- secondary pages: 425 x 199, two columns (160 | 265), rows 70 | 60 | 69 ----
backdrop 425 199 "$work/side.png"
logo "$work/side.png" 16 44 28 "$work/side.png"
convert "$work/side.png" -fill "$MUTED" -font "$FONT" -pointsize "$(px 10)" -gravity NorthEast \
    -annotate "$(px +18+22)" 'GameCube homebrew toolkit' -gravity NorthWest \
    -stroke "$VIOLET" -strokewidth "$(px 1)" -draw "$(px "line 15,64 410,64")" -stroke none \
    -fill "$CYAN" -draw "$(px "rectangle 15,63 60,64")" "$work/side.png"
# The left column's middle cell: a small cube.
convert "$work/side.png" -stroke "$CYAN" -strokewidth "$(px 2)" -fill "$VIOLET" \
    -draw "$(px "polygon 60,84 84,76 108,84 84,92")" -fill "$NIGHT" \
    -draw "$(px "polygon 60,84 84,92 84,120 60,112")" -fill "$DEEP" \
    -draw "$(px "polygon 108,84 84,92 84,120 108,112")" "$work/side.png"
# Each page draws the frame of its child window: the status panel at (170, 130) 240 x 64, the
# progress bar at (20, 140) 388 x 20, the IP field at (140, 140) 140 x 20; the windows keep
# their places, the frames are drawn around them.
framed() { # x0 y0 x1 y1 out
    convert "$work/side.png" -fill 'rgba(10,12,40,0.55)' -stroke "$VIOLET" -strokewidth "$(px 1)" \
        -draw "$(px "roundrectangle $1,$2 $3,$4 6,6")" -stroke none "$5"
}
framed 165 125 415 198 "$work/side_panel.png"
framed 16 136 412 164 "$work/side_bar.png"
framed 136 136 284 164 "$work/side_ip.png"
crop "$work/side.png" 160x70+0+0 sending_dol_01.jpg
crop "$work/side.png" 265x70+160+0 sending_dol_02.jpg
crop "$work/side.png" 160x60+0+70 sending_dol_03.jpg
crop "$work/side.png" 160x69+0+130 sending_dol_05.jpg
crop "$work/side_panel.png" 265x69+160+130 panel_06.jpg
crop "$work/side_bar.png" 160x69+0+130 bar_05.jpg
crop "$work/side_bar.png" 265x69+160+130 bar_06.jpg
crop "$work/side_ip.png" 160x69+0+130 ip_05.jpg
crop "$work/side_ip.png" 265x69+160+130 ip_06.jpg
activity() { # title hint out [canvas]
    convert "${4:-$work/side.png}" -crop "$(px 265x60+160+70)" +repage \
        -fill "$PALE" -font "$BOLD" -pointsize "$(px 15)" -annotate "$(px +8+26)" "$1" \
        -fill "$MUTED" -font "$FONT" -pointsize "$(px 9)" -annotate "$(px +8+44)" "$2" \
        "${QUALITY[@]}" "$(out "$3")"
}
activity 'Sending DOL ...' 'Keep the loader on your GameCube running.' sending_04.jpg
activity 'DOL sent' 'Back returns to the main screen.' sending_done_04.jpg
activity 'Sending failed' 'The error window said why. Back returns.' sending_failed_04.jpg
activity 'Transfer cancelled' 'Nothing more is sent. Back returns.' sending_cancelled_04.jpg
activity 'IP Configuration' "Your GameCube's address, for Send DOL:" sending_dol_04.jpg
activity 'Compressing DOL files ...' 'Each output is written beside its input.' compress_04.jpg \
    "$work/side_panel.png"
activity 'Compression finished' 'The results are in the panel below.' compress_done_04.jpg \
    "$work/side_panel.png"
activity 'Converting images ...' 'Pictures become self-contained viewer DOLs.' converting_04.jpg \
    "$work/side_panel.png"
activity 'Conversion finished' 'The results are in the panel below.' converting_done_04.jpg \
    "$work/side_panel.png"
small() { # label glyph out x
    convert -size "$(px 80x34)" xc:none -fill "$VIOLET" -stroke "$VIOLET_LIGHT" -strokewidth "$(px 1)" \
        -draw "$(px "roundrectangle 4,4 75,29 7,7")" \
        \( -size "$(px 70x12)" gradient:'rgba(255,255,255,0.28)'-'rgba(255,255,255,0.02)' \) \
        -geometry "$(px +5+5)" -composite \
        -fill "$CYAN" -font "$BOLD" -pointsize "$(px 11)" -annotate "$(px +12+21)" "$2" \
        -fill "$PALE" -annotate "$(px +28+21)" "$1" "$work/small.png"
    convert "$work/side.png" -crop "$(px "80x34+$4+165")" +repage "$work/small.png" -composite \
        "${QUALITY[@]}" "$(out "$3")"
}
small 'Quit' 'X' quit__07.jpg 0
small 'Back' '<' back_08.jpg 80

# ---- help bar, error and about windows ----
convert -size "$(px 440x24)" gradient:"$VIOLET"-"$NIGHT" \
    -fill "$CYAN" -draw "$(px "rectangle 0,22 440,23")" "${QUALITY[@]}" "$(out bg.jpg)"
convert -size "$(px 285x120)" gradient:'#fbf9ff'-'#e4e0fa' \
    -fill '#c0392b' -draw "$(px "rectangle 0,0 285,5")" \
    \( -size "$(px 285x120)" xc:none -fill 'rgba(192,57,43,0.10)' -stroke 'rgba(192,57,43,0.18)' \
       -strokewidth "$(px 3)" -draw "$(px "polygon 34,14 64,66 4,66")" -stroke none \
       -fill 'rgba(192,57,43,0.22)' -font "$BOLD" -pointsize "$(px 34)" -annotate "$(px +26+60)" '!' \) \
    -composite "${QUALITY[@]}" "$(out error.jpg)"
backdrop 252 120 "$work/about.png"
logo "$work/about.png" 66 34 25 "$work/about.png"
convert "$work/about.png" -fill "$MUTED" -font "$FONT" -pointsize "$(px 9)" -gravity North \
    -annotate "$(px +0+42)" 'GameCube homebrew toolkit' \
    -annotate "$(px +0+54)" 'Made by the Zimlo developers.' \
    -fill "$PALE" -annotate "$(px +0+66)" 'Blame us for the bugs, not your GameCube.' \
    "${QUALITY[@]}" "$(out about.jpg)"
}

S=1 draw_skin
S=2 draw_skin

# ---- the tab icon: the cube of the secondary pages on the night backdrop, 32 x 32 ----
convert -size 32x32 xc:"$DEEP" -stroke "$CYAN" -strokewidth 2 -fill "$VIOLET" \
    -draw "polygon 4,10 16,5 28,10 16,15" -fill "$NIGHT" -draw "polygon 4,10 16,15 16,29 4,24" \
    -fill "$DEEP" -draw "polygon 28,10 16,15 16,29 28,24" ../desktop/favicon.png
echo "skin written to $(pwd)"
