#!/bin/sh
# Writes the hostile picture fixtures into this folder. Each one took the picture library down
# when it decoded inside the program.
#   crash.png  an XPM (the decoder goes by content, not by the name) that declares 8 rows but
#              holds one.
#   wide.gif   a GIF whose image is 16384 pixels wide, one row of two colours.
set -eu
cd "$(dirname "$0")"
printf '/* XPM */\nstatic char*x[]={\n"8 8 1 1",\n"a c #f00",\n"a"};\n' >crash.png
# Header, logical screen 16384x1 with a two-colour table, the image descriptor 16384x1, LZW
# minimum code size 2 and one data block (clear, 0, end), trailer.
printf 'GIF89a\000\100\001\000\200\000\000\000\000\000\377\377\377' >wide.gif
printf ',\000\000\000\000\000\100\001\000\000\002\002\104\001\000;' >>wide.gif
