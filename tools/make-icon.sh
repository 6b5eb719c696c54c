#!/usr/bin/env bash
# Draws the application icon in the colours of the skin (res/skin/make_skin.sh): the SVG is the
# drawing, the PNGs at the sizes desktops look for are rendered from it. The files are committed;
# run this again only to change the icon. Needs rsvg-convert (librsvg2-bin).
#   tools/make-icon.sh            (writes into packaging/icons/)
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"

DEEP='#0d1030'
NIGHT='#1c2160'
VIOLET='#5b45c4'
VIOLET_LIGHT='#8f7dff'
CYAN='#53d6ff'
PALE='#e9ecff'

# A rounded indigo tile; a broad "Z" running from cyan to violet; below it three blocks that
# shrink from left to right, the bytes of a program packed smaller.
cat >zimlo.svg <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="$NIGHT"/>
      <stop offset="1" stop-color="$DEEP"/>
    </linearGradient>
    <linearGradient id="letter" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="$CYAN"/>
      <stop offset="1" stop-color="$VIOLET_LIGHT"/>
    </linearGradient>
  </defs>
  <rect x="10" y="10" width="236" height="236" rx="46" fill="url(#tile)" stroke="$VIOLET" stroke-width="8"/>
  <path d="M14 120 L14 56 Q14 14 56 14 L150 14 Z" fill="$PALE" fill-opacity="0.06"/>
  <path d="M62 48 H194 V80 L110 160 H194 V190 H62 V158 L146 78 H62 Z" fill="url(#letter)"
        stroke="$PALE" stroke-width="4" stroke-linejoin="round"/>
  <rect x="62" y="204" width="56" height="20" rx="5" fill="$CYAN"/>
  <rect x="130" y="204" width="36" height="20" rx="5" fill="$VIOLET_LIGHT"/>
  <rect x="178" y="204" width="16" height="20" rx="4" fill="$PALE"/>
</svg>
SVG

for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" -o "zimlo-$size.png" zimlo.svg
done
