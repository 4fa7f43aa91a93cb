#!/bin/sh
# Makes the Ogg seeds of fuzz_stream_check (its MPEG seeds are the MP3
# fixtures of tests/tags): streams of several pages, and two streams chained.
# Run in this folder; needs sox, oggenc and opusenc (Debian 12). The fuzzer
# reads the files; the build and the tests do not run this.
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -D -n -r 8000 -c 1 -b 16 "$tmp/src.wav" synth 0.6 sine 300-3000 vol 0.5
oggenc -Q -q 0 --serial 1 -o vorbis.ogg "$tmp/src.wav"
opusenc --quiet --bitrate 12 --max-delay 40 --serial 2 "$tmp/src.wav" pages.opus
sox -D -n -r 8000 -c 1 -b 16 "$tmp/short.wav" synth 0.1 sine 440 vol 0.5
opusenc --quiet --bitrate 12 --serial 3 "$tmp/short.wav" "$tmp/a.opus"
opusenc --quiet --bitrate 12 --serial 4 "$tmp/short.wav" "$tmp/b.opus"
cat "$tmp/a.opus" "$tmp/b.opus" > chained.opus
