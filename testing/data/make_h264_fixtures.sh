#!/bin/sh
# Writes the H.264 fixtures of the tests, each one access unit delimiter in front of every access
# unit (libx264's aud=1), so that the tests split them into units at the delimiters:
#   aud_cif.h264      60 pictures of ffmpeg's test pattern, 352 x 288, no B-frames, a key frame
#                     every 30; the tests also take its delimiters out and compare.
#   bframes_qcif.h264 30 pictures, 176 x 144, two B-frames between references, a key frame
#                     every 12: a decoder holds pictures back until the end of the stream.
# Run from anywhere; needs ffmpeg with libx264 (scripts/setup installs both).
set -eu
here=$(dirname "$0")
encode() {
    size=$1 frames=$2 bframes=$3 gop=$4 out=$5
    ffmpeg -hide_banner -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
        -c:v libx264 -preset veryfast -bf "$bframes" -g "$gop" -b:v 120k -pix_fmt yuv420p \
        -x264-params aud=1 -f h264 -y "$here/$out"
}
encode 352x288 60 0 30 aud_cif.h264
encode 176x144 30 2 12 bframes_qcif.h264
