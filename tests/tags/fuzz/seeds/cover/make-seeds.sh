#!/bin/sh
# Makes the seeds of fuzz_cover_check beside the two cover fixtures (copied
# from tests/tags/fixtures): a PNG of each colour type and a greyscale JPEG.
# Run in this folder; needs ffmpeg (Debian 12). The fuzzer reads the files;
# the build and the tests do not run this.
set -e
cp ../../../fixtures/cover-16x12.jpg ../../../fixtures/cover-64x64.png .
for format in gray pal8 rgba; do
  ffmpeg -v error -f lavfi -i testsrc=s=8x8 -frames:v 1 -pix_fmt $format -y $format-8x8.png
done
ffmpeg -v error -f lavfi -i testsrc=s=8x6 -frames:v 1 -pix_fmt gray -q:v 20 -y gray-8x6.jpg
