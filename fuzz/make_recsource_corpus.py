#!/usr/bin/env python3
"""Writes the seed corpus of recsource_fuzz: small recording files (stream header, optionally
behind a 40-byte prefix, then packets with key_offset and sequence set as the recording store
writes them)."""
import os
import struct
import sys

FRAME_MAGIC = 0x00004720
I, P, AUDIO = 1, 2, 8


def header(has_video=1, has_audio=1):
    info = struct.pack('<IIHIIIIHH', 352, 288, 12, 0x34363248, 0, 3000, 1500, 1, 16)
    return b'VEXA' + struct.pack('<III', 907, has_video, has_audio) + info + bytes(32)


def recording(frames, key_interval, video_size, audio_size, prefix=False, tail=0):
    out = bytearray(bytes(range(40)) if prefix else b'')
    out += header()
    head = len(out)
    key_position, pending, sequence = head, None, 1
    for f in range(frames):
        packets = [(I if f % key_interval == 0 else P, video_size)]
        if audio_size:
            packets.append((AUDIO, audio_size))
        if pending is not None:
            key_position, pending = pending, None
        for kind, size in packets:
            at = len(out)
            payload = bytes((f * 7 + i * 13) % 251 + 1 for i in range(size))
            out += struct.pack('<IQIQQQIHH', FRAME_MAGIC, at - key_position, kind, f * 400000,
                               f, sequence, size, 352 if kind != AUDIO else 0,
                               288 if kind != AUDIO else 0)
            out += payload
            sequence += 1
            if kind == I:
                pending = at
    return bytes(out[:len(out) - tail] if tail else out)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        'plain.vexa': recording(8, 4, 40, 12),
        'prefixed.vexa': recording(6, 3, 30, 10, prefix=True),
        'cut_tail.vexa': recording(6, 2, 50, 0, tail=17),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                            'corpus', 'recsource_fuzz'))
