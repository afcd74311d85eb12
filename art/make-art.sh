#!/usr/bin/env bash
# Regenerates every picture of the shaped windows and the launcher skin from nothing but
# ImageMagick's `convert` and the DejaVu fonts. Run from anywhere; the pictures are written
# beside this script and committed, so the build never needs ImageMagick.
#
#   art/updater/  background.png (300x284, alpha: the window's outline)
#                 logo.gif       (180x100, 38 frames, loops for ever)
#                 caption.png    (109x18, alpha)
#   art/splash/   the same three, plus close.png (18x15, alpha)
#   art/launcher/ skin.png       (1202x703, alpha)
#   art/icons/    launcher.ico, updater.ico, update-cli.ico (256, 48, 32, 24, 16 pixels: the
#                 Windows programs' icons)
#   art/desktop/  launcher-<size>.png (16 to 256 pixels: the launcher's icon in the Linux
#                 desktop's icon theme, from the same drawing as launcher.ico)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bold=DejaVu-Sans-Bold
font=DejaVu-Sans

# PNGs without time stamps, so a rerun writes the same bytes.
save_png() { # save_png <in> <out>
  convert "$1" -strip -define png:exclude-chunks=date,time -define png:format=png32 "PNG32:$2"
}

# --- the emblem behind the updater and the splash ------------------------------------------
# A rounded panel with a warm dark gradient, a gold rim and a soft shadow rim whose alpha
# fades out: with a compositor the edge blends, without one the mask cuts it at half alpha.
make_emblem() { # make_emblem <out.png> <top colour> <bottom colour>
  local out=$1 top=$2 bottom=$3
  convert -size 300x284 xc:none -fill white -draw "roundrectangle 8,8 291,275 42,42" \
    -channel A -blur 0x1 +channel "$work/shape.png"
  convert -size 300x284 xc:none -fill 'rgba(0,0,0,0.55)' \
    -draw "roundrectangle 3,4 296,281 46,46" -channel A -blur 0x3 +channel "$work/shadow.png"
  convert -size 300x284 gradient:"$top"-"$bottom" "$work/shape.png" \
    -compose CopyOpacity -composite "$work/body.png"
  convert "$work/shadow.png" "$work/body.png" -compose Over -composite \
    -fill none -stroke '#c9a35a' -strokewidth 3 -draw "roundrectangle 10,10 289,273 40,40" \
    -stroke 'rgba(255,230,170,0.35)' -strokewidth 1 -draw "roundrectangle 16,16 283,267 35,35" \
    -stroke 'rgba(201,163,90,0.55)' -strokewidth 1 -draw "line 40,196 260,196" \
    "$work/emblem.png"
  save_png "$work/emblem.png" "$out"
}

# --- the animated logo ---------------------------------------------------------------------
# The game's word mark with a light sweeping across it and a ring of sparks turning behind,
# drawn over the exact patch of the emblem it covers (at 60,56), so the GIF needs no
# transparency and its edges stay smooth.
make_logo() { # make_logo <emblem.png> <out.gif> <word>
  local emblem=$1 out=$2 word=$3
  convert "$emblem" -crop 180x100+60+56 +repage "$work/patch.png"
  convert -size 180x100 xc:none -font "$bold" -pointsize 34 -gravity center \
    -fill '#2a1a0a' -annotate +2+2 "$word" \
    -fill '#d9b266' -stroke '#8a6326' -strokewidth 1 -annotate +0+0 "$word" "$work/word.png"
  convert "$work/word.png" -alpha extract "$work/wordmask.png"
  local i frames=()
  for i in $(seq 0 37); do
    local f
    f=$(printf '%s/frame%02d.png' "$work" "$i")
    # The sweep: a soft vertical band of light moving from left to right over the letters.
    local x=$(( -40 + i * 260 / 37 ))
    convert -size 180x100 xc:black -fill white -draw "polygon $((x)),0 $((x + 24)),0 $((x + 4)),100 $((x - 20)),100" \
      -blur 0x6 "$work/band.png"
    convert "$work/band.png" "$work/wordmask.png" -compose Multiply -composite "$work/bandmask.png"
    convert -size 180x100 xc:'#fff4d0' "$work/bandmask.png" -alpha off -compose CopyOpacity -composite \
      "$work/light.png"
    # Sparks on an ellipse around the word, turning a step per frame.
    local sparks="" k
    for k in 0 1 2 3 4 5; do
      local angle
      angle=$(awk -v i="$i" -v k="$k" 'BEGIN { printf "%.4f", (i / 38.0 + k / 6.0) * 6.2831853 }')
      local sx sy
      sx=$(awk -v a="$angle" 'BEGIN { printf "%d", 90 + 78 * cos(a) }')
      sy=$(awk -v a="$angle" 'BEGIN { printf "%d", 50 + 38 * sin(a) }')
      sparks+=" circle $sx,$sy $((sx + 2)),$sy"
    done
    convert "$work/patch.png" \
      \( -size 180x100 xc:none -fill 'rgba(255,214,130,0.85)' -draw "$sparks" -blur 0x1 \) \
      -compose Over -composite "$work/word.png" -compose Over -composite \
      "$work/light.png" -compose Over -composite -alpha off "$f"
    frames+=("$f")
  done
  # One palette for every frame keeps the colours still while the light moves.
  convert "${frames[@]}" -append +dither -colors 255 -unique-colors "$work/palette.gif"
  convert -delay 5 -loop 0 "${frames[@]}" +dither -remap "$work/palette.gif" "$out"
}

# --- the caption under the logo ------------------------------------------------------------
make_caption() { # make_caption <out.png> <text>
  convert -size 109x18 xc:none -font "$font" -pointsize 10 -kerning 2.5 -gravity center \
    -fill 'rgba(0,0,0,0.6)' -annotate +1+1 "$2" \
    -fill '#e6cf9a' -annotate +0+0 "$2" "$work/caption.png"
  save_png "$work/caption.png" "$1"
}

# --- the splash's close button -------------------------------------------------------------
make_close() { # make_close <out.png>
  convert -size 18x15 xc:none -fill 'rgba(60,20,10,0.85)' -stroke '#c9a35a' -strokewidth 1 \
    -draw "roundrectangle 0,0 17,14 4,4" -stroke '#f2dfb0' -strokewidth 2 \
    -draw "line 5,3 12,11" -draw "line 12,3 5,11" "$work/close.png"
  save_png "$work/close.png" "$1"
}

# --- the launcher's skin -------------------------------------------------------------------
# A frame around the page (the page is painted at 13,16 over 1176x671); the rounded corners
# outside it are fully transparent.
make_skin() { # make_skin <out.png>
  convert -size 1202x703 xc:none -fill white -draw "roundrectangle 0,0 1201,702 22,22" \
    "$work/skinshape.png"
  convert -size 1202x703 gradient:'#3b2818'-'#0f0b08' "$work/skinshape.png" \
    -compose CopyOpacity -composite \
    -fill none -stroke '#c9a35a' -strokewidth 2 -draw "roundrectangle 1,1 1200,701 21,21" \
    -stroke 'rgba(255,230,170,0.3)' -strokewidth 1 -draw "roundrectangle 6,6 1195,696 17,17" \
    -fill '#000000' -stroke '#6b5230' -strokewidth 1 -draw "rectangle 12,15 1189,687" \
    "$work/skin.png"
  save_png "$work/skin.png" "$1"
}

# --- the Windows programs' icons -----------------------------------------------------------
# The emblem's panel and rim with the word mark's initials; each program its own colours and
# mark. The small sizes are drawn from the large one; 256 is kept as PNG inside the icon.
make_icon() { # make_icon <out.ico> <top colour> <bottom colour> <mark> <mark colour>
  local out=$1 top=$2 bottom=$3 mark=$4 ink=$5 size
  convert -size 256x256 xc:none -fill white -draw "roundrectangle 6,6 249,249 52,52" \
    "$work/iconshape.png"
  convert -size 256x256 gradient:"$top"-"$bottom" "$work/iconshape.png" \
    -compose CopyOpacity -composite \
    -fill none -stroke '#c9a35a' -strokewidth 10 -draw "roundrectangle 12,12 243,243 46,46" \
    -font "$bold" -pointsize 132 -gravity center -fill '#2a1a0a' -stroke none \
    -annotate +5+7 "$mark" -fill "$ink" -stroke '#8a6326' -strokewidth 3 -annotate +0+0 "$mark" \
    "$work/icon256.png"
  local parts=("$work/icon256.png")
  for size in 48 32 24 16; do
    convert "$work/icon256.png" -filter Lanczos -resize "${size}x${size}" \
      -define png:exclude-chunks=date,time "$work/icon$size.png"
    parts+=("$work/icon$size.png")
  done
  convert "${parts[@]}" -strip -depth 8 -define png:exclude-chunks=date,time "ICO:$out"
}

# The last icon drawn, at the sizes of the freedesktop icon theme's hicolor folders.
make_theme_icons() { # make_theme_icons <out prefix>
  local size
  for size in 16 24 32 48 64 128 256; do
    convert "$work/icon256.png" -filter Lanczos -resize "${size}x${size}" "$work/theme.png"
    save_png "$work/theme.png" "$1-$size.png"
  done
}

mkdir -p "$here/updater" "$here/splash" "$here/launcher" "$here/icons" "$here/desktop"

make_emblem "$here/updater/background.png" '#3e2b1b' '#100c09'
make_logo "$here/updater/background.png" "$here/updater/logo.gif" 'VARDO 2'
make_caption "$here/updater/caption.png" 'UPDATER'

make_emblem "$here/splash/background.png" '#2f2a22' '#0c0b0a'
make_logo "$here/splash/background.png" "$here/splash/logo.gif" 'VARDO 2'
make_caption "$here/splash/caption.png" 'LAUNCHER'
make_close "$here/splash/close.png"

make_skin "$here/launcher/skin.png"

make_icon "$here/icons/launcher.ico" '#4a3420' '#140e09' 'V2' '#d9b266'
make_theme_icons "$here/desktop/launcher"
make_icon "$here/icons/updater.ico" '#3e2b1b' '#100c09' 'Z' '#d9b266'
make_icon "$here/icons/update-cli.ico" '#2c3038' '#0d0f12' 'U' '#cfd6e0'

echo "make-art.sh: pictures written under $here"
