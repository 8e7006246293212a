#!/usr/bin/env python3
"""Writes the seed corpora of framegate_handle_fuzz, h264filter_fuzz and stream_input_fuzz from
real packets: H.264 that libx264 encodes (through ffmpeg) at each target's picture size, one
access unit per video packet, and G.726 at 24 kbit/s that ffmpeg encodes from a tone, 40 ms per
audio packet, laid out in each target's input form. Needs ffmpeg with libx264 (scripts/setup
installs both); the output is the same on every run of the same ffmpeg."""
import os
import random
import struct
import subprocess
import sys

FRAME_MAGIC = 0x00004720
I, P, AUDIO = 1, 2, 8
FRAME_TIME = 400000  # 40 ms in 100-ns units
DELIMITER = 9


def ffmpeg(*args):
    return subprocess.run(['ffmpeg', '-hide_banner', '-v', 'error', *args, '-'], check=True,
                          stdout=subprocess.PIPE).stdout


def h264_units(width, height, frames, gop):
    """Access units of libx264's stream, each behind its delimiter, and whether each is a key."""
    stream = ffmpeg('-f', 'lavfi', '-i', f'testsrc2=size={width}x{height}:rate=25',
                    '-frames:v', str(frames), '-c:v', 'libx264', '-preset', 'veryfast', '-bf', '0',
                    '-g', str(gop), '-crf', '38', '-pix_fmt', 'yuv420p', '-x264-params', 'aud=1',
                    '-f', 'h264')
    starts = []
    i = 0
    while True:
        i = stream.find(b'\x00\x00\x01', i)
        if i < 0 or i + 3 >= len(stream):
            break
        if stream[i + 3] & 0x1F == DELIMITER:
            starts.append(i - 1 if i > 0 and stream[i - 1] == 0 else i)
        i += 3
    units = [stream[a:b] for a, b in zip(starts, starts[1:] + [len(stream)])]
    return [(unit, b'\x00\x00\x01\x65' in unit or b'\x00\x00\x01\x25' in unit) for unit in units]


def g726_packets(count):
    """40 ms packets (120 bytes) of G.726 at 24 kbit/s of a 440 Hz tone."""
    audio = ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=8000',
                   '-t', str(count * 0.04 + 0.1), '-c:a', 'g726le', '-b:a', '24k', '-f', 'g726le')
    return [audio[k * 120:(k + 1) * 120] for k in range(count)]


def header(width, height):
    info = struct.pack('<IIHIIIIHH', width, height, 12, 0x34363248, 0, 3000, 1500, 1, 16)
    return b'VEXA' + struct.pack('<III', 907, 1, 1) + info + bytes(32)


def packet(kind, time, sequence, payload, width, height):
    video = kind != AUDIO
    return struct.pack('<IQIQQQIHH', FRAME_MAGIC, 0, kind, time, sequence, sequence, len(payload),
                       width if video else 0, height if video else 0) + payload


def packet_stream(units, audio, width, height):
    """Per frame its video packet, then its audio packet (when there is audio for it)."""
    out = bytearray()
    sequence = 1
    for f, (unit, key) in enumerate(units):
        out += packet(I if key else P, f * FRAME_TIME, sequence, unit, width, height)
        sequence += 1
        if f < len(audio):
            out += packet(AUDIO, f * FRAME_TIME, sequence, audio[f], width, height)
            sequence += 1
    return bytes(out)


def framegate_seeds():
    # The target's handle is 176 x 144; its inputs are at most 16384 bytes.
    units = h264_units(176, 144, 8, 4)
    audio = g726_packets(8)
    packets = packet_stream(units, audio, 176, 144)
    block = header(176, 144) + packets
    assert len(block) + 2 <= 16384, len(block)
    # Byte 0: the form (modulo 3) and decoded audio (0x80); byte 1: the chunk size.
    return {
        'block.bin': bytes([0x00, 0x00]) + block,
        'block_audio.bin': bytes([0x81, 0x00]) + block,
        'chunks.bin': bytes([0x01, 0x02]) + packets,
        'chunks_audio.bin': bytes([0x82, 0x00]) + packets,
        'video_only.bin': bytes([0x01, 0x10]) + packet_stream(units, [], 176, 144),
        'damage.bin': bytes([0x02, 0x01]) + bytes(range(1, 33)),
    }


def h264filter_seeds():
    # The target announces 96 x 64; byte 0 even: the rest cut into 1 + byte 1 % 4 equal pieces,
    # so that units are padded with trailing zero bytes (which a stream may carry) to one length.
    units = [unit for unit, _ in h264_units(96, 64, 8, 4)]

    def pieces(chosen):
        length = max(len(unit) for unit in chosen)
        return b''.join(unit + bytes(length - len(unit)) for unit in chosen)

    return {
        'key_unit.bin': bytes([0x00, 0x00]) + units[0],
        'key_and_p.bin': bytes([0x02, 0x01]) + pieces(units[0:2]),
        'four_units.bin': bytes([0x04, 0x03]) + pieces(units[4:8]),
        # Byte 0 odd: 4-byte groups of damage (unit, position, value, how) to the target's stream.
        'damage.bin': bytes([0x01, 5, 17, 0x40, 0, 2, 90, 0, 1, 7, 3, 0xFF, 2]),
    }


def stream_input_seeds():
    units = h264_units(176, 144, 6, 3)
    audio = g726_packets(6)
    stream = packet_stream(units, audio, 176, 144)

    def chunked(control, most, seed):
        # Each chunk: a length byte n, then n + 1 bytes.
        rng = random.Random(seed)
        out = bytearray([control])
        at = 0
        while at < len(stream):
            n = min(rng.randrange(0, most), len(stream) - at - 1)
            out.append(n)
            out += stream[at:at + n + 1]
            at += n + 1
        return bytes(out)

    # Control: bit 0 no video feeder, bit 1 no audio feeder, bit 2 muted, bit 3 reset on 0xA5.
    return {
        'small_chunks.bin': chunked(0x00, 48, 1),
        'large_chunks.bin': chunked(0x00, 256, 2),
        'muted.bin': chunked(0x04, 200, 3),
        'resets.bin': chunked(0x08, 120, 4),
    }


def main(root):
    for target, seeds in (('framegate_handle_fuzz', framegate_seeds()),
                          ('h264filter_fuzz', h264filter_seeds()),
                          ('stream_input_fuzz', stream_input_seeds())):
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus'))
