#!/bin/sh
# Makes the seeds of fuzz_source_tags (and the Ogg ones of fuzz_stream_check):
# small tagged files of each kind the source-tag reader knows, two of them
# above the reader's 64 KiB head buffer (a 160x160 noise PNG as picture).
# Run in this folder; needs sox, flac, metaflac, oggenc, opusenc, ffmpeg
# (with libmp3lame) and python3 (Debian 12). The fuzzer reads the files; the
# build and the tests do not run this.
set -e
cover=../../../fixtures/cover-16x12.jpg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -D -n -r 8000 -c 1 -b 16 "$tmp/src.wav" synth 0.2 sine 440 vol 0.5
python3 - "$tmp/noise.png" <<'PY'
import random, struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
rnd = random.Random(1)
rows = b''.join(b'\0' + bytes(rnd.randrange(256) for _ in range(160 * 3)) for _ in range(160))
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 160, 160, 8, 2, 0, 0, 0))
                              + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))
PY

flac -s -f --no-padding -o tagged.flac "$tmp/src.wav"
metaflac --set-tag="ARTIST=Seed Artist" --set-tag="ARTIST=Second Artist" --set-tag="TITLE=Seed Title" \
  --set-tag="DATE=2004" --set-tag="TRACKNUMBER=3" --set-tag="TRACKTOTAL=12" --set-tag="GENRE=(17)" \
  --import-picture-from="3||front||$cover" tagged.flac
flac -s -f --no-padding -o big-picture.flac "$tmp/src.wav"
metaflac --set-tag="TITLE=Big Picture" --import-picture-from="4||back||$cover" \
  --import-picture-from="3||front||$tmp/noise.png" big-picture.flac

oggenc -Q -q 0 --serial 5 -a "Seed Artist" -l "Seed Album" -t "Seed Title" -d 2004 -N 3 -G Jazz -c "COMMENT=ünïcode" \
  -o tagged.ogg "$tmp/src.wav"
opusenc --quiet --bitrate 16 --serial 6 --artist "Seed Artist" --album "Seed Album" --title "Seed Title" --date 2004 \
  --tracknumber 3 --genre Rock --picture "3||front||$cover" "$tmp/src.wav" tagged.opus

ffmpeg -v error -i "$tmp/src.wav" -i "$cover" -map 0 -map 1 -c:a libmp3lame -b:a 16k -c:v copy -id3v2_version 3 \
  -write_id3v1 1 -metadata artist="Seed Artist" -metadata album="Seed Album" -metadata title="Seed Title" \
  -metadata date=2004 -metadata track=3/12 -metadata genre=Rock -metadata:s:v comment="Cover (front)" \
  -bitexact -y tagged.mp3
ffmpeg -v error -i "$tmp/src.wav" -i "$tmp/noise.png" -map 0 -map 1 -c:a libmp3lame -b:a 16k -c:v copy \
  -id3v2_version 4 -metadata title="Big Picture" -metadata:s:v comment="Cover (front)" -bitexact -y big-picture.mp3

# A WAV file with a LIST/INFO chunk (ffmpeg) and an "id3 " chunk holding the
# MP3 seed's ID3v2 tag.
ffmpeg -v error -i "$tmp/src.wav" -metadata artist="Info Artist" -metadata title="Info Title" \
  -metadata date=1999 -metadata genre=Blues -bitexact -y "$tmp/info.wav"
python3 - "$tmp/info.wav" tagged.mp3 tagged.wav <<'PY'
import struct, sys
wav = open(sys.argv[1], 'rb').read()
mp3 = open(sys.argv[2], 'rb').read()
size = ((mp3[6] & 0x7f) << 21 | (mp3[7] & 0x7f) << 14 | (mp3[8] & 0x7f) << 7 | (mp3[9] & 0x7f)) + 10
tag = mp3[:size] + (b'\0' if size % 2 else b'')
body = wav[12:] + b'id3 ' + struct.pack('<I', size) + tag
open(sys.argv[3], 'wb').write(b'RIFF' + struct.pack('<I', 4 + len(body)) + b'WAVE' + body)
PY
ffmpeg -v error -i "$tmp/src.wav" -write_id3v2 1 -metadata artist="Aiff Artist" -metadata title="Aiff Title" \
  -bitexact -y tagged.aiff
