#!/usr/bin/env bash
# Renders the program's icons from the product icon of the web interface. The results are kept
# in the repository; run this again only when the product icon changes. Needs rsvg-convert,
# png2icns and icotool (Debian: librsvg2-bin, icnsutils, icoutils).
set -euo pipefail
cd "$(dirname "$0")"

source=../../ui/public/harvoke-icon.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --format png --output "$work/$size.png" "$source"
done
cp "$work/512.png" icon.png
png2icns icon.icns "$work"/{16,32,128,256,512}.png >/dev/null
icotool --create --output icon.ico "$work"/{16,24,32,48,64}.png --raw="$work/256.png"
