#!/bin/sh
# Makes the seeds of fuzz_inplace_tags: this program's own small outputs of
# each format that takes values in place (the room its writers leave), one
# with a cover, each named by the byte the fuzz target reads its format from.
# Run in this folder with the build's vantle-encode as $1; needs sox (Debian
# 12). The fuzzer reads the files; the build and the tests do not run this.
set -e
encode=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -D -n -r 8000 -c 1 -b 16 "$tmp/seed.wav" synth 0.2 sine 440 vol 0.5
cp ../../../fixtures/cover-16x12.jpg "$tmp/cover.jpg"
n=0
for format in flac mp3 vorbis opus alac; do
  "$encode" --format "$format" --replaygain track --album Seed -o "$tmp/out" "$tmp/seed.wav" >/dev/null
  out=$(ls "$tmp/out"/seed.*)
  # The first byte chooses the format: the file itself follows it.
  { printf "\\$(printf '%03o' $n)"; cat "$out"; } >"$n-$format.seed"
  rm -f "$out"
  n=$((n + 1))
done
