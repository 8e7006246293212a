#!/usr/bin/env python3
"""Writes the seed corpora of the targets that take the packet stream, its pieces or the media in
it (framegate_handle_fuzz, h264filter_fuzz, stream_input_fuzz, vidunit_fuzz, g726_fuzz,
framering_fuzz, packet_reader_fuzz, netfeed_push_fuzz, livefeed_push_fuzz,
streaming_frame_fuzz) from real packets: H.264 that libx264 encodes (through ffmpeg) at each
target's picture size, one access unit per video packet, and G.726 at 24 kbit/s that ffmpeg
encodes from a tone, 40 ms per audio packet, laid out in each target's input form. Needs ffmpeg
with libx264 (scripts/setup installs both); the output is the same on every run of the same
ffmpeg."""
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


def h264_units(width, height, frames, gop, sei=True):
    """Access units of libx264's stream, each behind its delimiter, and whether each is a key.
    Without `sei` the encoder's SEI message (its settings as text, some 600 bytes) is left out of
    the first unit, which keeps small seeds small."""
    units_filter = ['-bsf:v', 'filter_units=remove_types=6'] if not sei else []
    stream = ffmpeg('-f', 'lavfi', '-i', f'testsrc2=size={width}x{height}:rate=25',
                    '-frames:v', str(frames), '-c:v', 'libx264', '-preset', 'veryfast', '-bf', '0',
                    '-g', str(gop), '-crf', '38', '-pix_fmt', 'yuv420p', '-x264-params', 'aud=1',
                    *units_filter, '-f', 'h264')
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


def padded(units):
    """The units one behind another, each padded with zero bytes (which a stream may carry after
    a unit) to the longest one's length, for targets that cut their input into equal pieces."""
    length = max(len(unit) for unit in units)
    return b''.join(unit + bytes(length - len(unit)) for unit in units)


def vidunit_seeds():
    # Byte 0: the rest cut into 1 + byte 0 % 4 equal pieces, one access unit each; the channel's
    # buffer holds CIF.
    units = [unit for unit, _ in h264_units(176, 144, 4, 4, sei=False)]
    return {
        'key_unit.bin': bytes([0x00]) + units[0],
        'key_and_p.bin': bytes([0x01]) + padded(units[0:2]),
        'four_units.bin': bytes([0x03]) + padded(units[0:4]),
    }


def g726_seeds():
    # Steps of a control byte (length % 64, 0x80 a capacity one byte short, 0x40 the carry
    # cleared after the call) and that many bytes of G.726.
    audio = b''.join(g726_packets(6))

    def steps(lengths, flags=lambda k: 0):
        out = bytearray()
        at, k = 0, 0
        while at < len(audio):
            n = min(lengths[k % len(lengths)], len(audio) - at)
            out.append(n | flags(k))
            out += audio[at:at + n]
            at, k = at + n, k + 1
        return bytes(out)

    return {
        # 40 ms packets in two calls each.
        'packets.bin': steps([60]),
        # Lengths that leave 1 or 2 bytes of a 3-byte group carried, and empty calls.
        'odd_steps.bin': steps([7, 13, 29, 0, 1, 2, 35]),
        'short_and_cleared.bin': steps([16, 31, 45], lambda k: (0x80 if k % 4 == 1 else 0) |
                                                               (0x40 if k % 5 == 2 else 0)),
    }


def framering_seeds():
    # Byte 0: capacity 48 + 4 x byte (255: 1068 bytes); byte 1: start mode byte % 3, start count
    # 1 + byte % 16, no resynchronisation with 0x80. Then steps: an odd byte writes the next
    # byte / 2 bytes (at most 127), an even one reads.
    units = h264_units(96, 64, 8, 4, sei=False)
    audio = g726_packets(8)
    packets = []
    for f, (unit, key) in enumerate(units):
        packets.append(packet(I if key else P, f * FRAME_TIME, 2 * f + 1, unit, 96, 64))
        packets.append(packet(AUDIO, f * FRAME_TIME, 2 * f + 2, audio[f], 96, 64))
    assert max(len(p) for p in packets) <= 1068

    def write(data, most=127):
        out = bytearray()
        for at in range(0, len(data), most):
            piece = data[at:at + most]
            out.append(2 * len(piece) + 1)
            out += piece
        return bytes(out)

    def read():
        return b'\x00'

    # Bytes without the sync word, stepped over when the ring resynchronises.
    garbage = bytes(range(1, 40))
    return {
        # Each packet written in pieces, then read.
        'packets.bin': bytes([255, 0x02]) + b''.join(write(p) + read() for p in packets),
        # The ring fills to its start level before the first read; garbage between packets.
        'resync.bin': bytes([255, 0x00]) + write(packets[1] + packets[2]) +
                      b''.join(write(garbage) + write(p, 50) + read() + read() for p in packets[3:9]),
        # Start at a count of writes; no resynchronisation, so garbage stops the reads.
        'no_resync.bin': bytes([255, 0x83]) + b''.join(write(p, 100) + read() for p in packets[:6]) +
                         write(garbage) + read() + read(),
    }


def packet_reader_seeds():
    units = h264_units(96, 64, 8, 4, sei=False)
    audio = g726_packets(8)
    stream = packet_stream(units, audio, 96, 64)
    cut = len(stream) * 2 // 3
    half = len(stream) // 2
    # The reader resynchronises byte by byte: garbage without the sync word between packets.
    between = packet_stream(units[:3], audio[:3], 96, 64) + bytes(range(1, 60)) + \
        packet_stream(units[3:6], audio[3:6], 96, 64)
    return {
        'stream.bin': header(96, 64) + stream,
        'prefixed.bin': bytes(range(40)) + header(96, 64) + stream[:half],
        'garbage_between.bin': header(96, 64) + between,
        'cut.bin': header(96, 64) + stream[:cut],
        'no_head.bin': stream[:half],
    }


def netfeed_push_seeds():
    # Byte 0: the head's length, then the head; then pushes: a control byte (% 3: 0 video, 1
    # audio, 2 either through InputData; 0x80 a stop and run first), a 16-bit length, a packet.
    units = h264_units(176, 144, 6, 3, sei=False)
    audio = g726_packets(6)
    head = header(176, 144)

    def push(control, data):
        return struct.pack('<BH', control, len(data)) + data

    def frames(video_control, audio_control, restart_at=None):
        out = bytearray([len(head)]) + head
        for f, (unit, key) in enumerate(units):
            restart = 0x80 if f == restart_at else 0
            out += push(video_control | restart,
                        packet(I if key else P, f * FRAME_TIME, 2 * f + 1, unit, 176, 144))
            out += push(audio_control, packet(AUDIO, f * FRAME_TIME, 2 * f + 2, audio[f], 176, 144))
        return bytes(out)

    return {
        'video_and_audio.bin': frames(0, 1),
        'mixed.bin': frames(2, 2),
        # A stop and run before a P picture: the video waits for the next key frame.
        'restart.bin': frames(0, 1, restart_at=1),
    }


def livefeed_push_seeds():
    # Frames of a media byte (% 4: 0 video, 1 audio, 2 and 3 none), a kind byte (% 6: 0 I, 1 P,
    # 2 B, 3 audio, 4 and 5 none), a 16-bit length, a 32-bit time in ms, then the payload.
    units = h264_units(176, 144, 6, 3, sei=False)
    audio = g726_packets(6)

    def frame(media, kind, time_ms, payload):
        return struct.pack('<BBHI', media, kind, len(payload), time_ms) + payload

    video_and_audio = b''.join(
        frame(0, 0 if key else 1, 40 * f, unit) + frame(1, 3, 40 * f, audio[f])
        for f, (unit, key) in enumerate(units))
    return {
        'video_and_audio.bin': video_and_audio,
        'video_only.bin': b''.join(frame(0, 0 if key else 1, 40 * f, unit)
                                   for f, (unit, key) in enumerate(units)),
        # P pictures before the first key frame, a frame of no known media, the time wrapping.
        'late_key.bin': frame(0, 1, 0xFFFFFFB0, units[1][0]) + frame(2, 0, 0, units[2][0]) +
                        frame(0, 0, 0xFFFFFFD8, units[3][0]) + frame(1, 3, 0x10, audio[0]) +
                        frame(0, 1, 0x10, units[4][0]),
    }


def streaming_frame_seeds():
    # Byte 0: the type (% 9 into 0, 1, 2, 4, 8, 16, 128, 3, -1); byte 1: how many bytes (% 64)
    # the length claims fewer than the packet has.
    units = h264_units(96, 64, 2, 2, sei=False)
    audio = g726_packets(1)
    key = packet(I, 0, 1, units[0][0], 96, 64)
    return {
        'key_frame.bin': bytes([1, 0]) + key,
        'p_frame.bin': bytes([2, 0]) + packet(P, FRAME_TIME, 3, units[1][0], 96, 64),
        'audio.bin': bytes([4, 0]) + packet(AUDIO, 0, 2, audio[0], 96, 64),
        'short_length.bin': bytes([1, 40]) + key[:300],
        'stream_head.bin': bytes([6, 0]) + header(96, 64),
    }


def main(root):
    for target, seeds in (('framegate_handle_fuzz', framegate_seeds()),
                          ('h264filter_fuzz', h264filter_seeds()),
                          ('stream_input_fuzz', stream_input_seeds()),
                          ('vidunit_fuzz', vidunit_seeds()),
                          ('g726_fuzz', g726_seeds()),
                          ('framering_fuzz', framering_seeds()),
                          ('packet_reader_fuzz', packet_reader_seeds()),
                          ('netfeed_push_fuzz', netfeed_push_seeds()),
                          ('livefeed_push_fuzz', livefeed_push_seeds()),
                          ('streaming_frame_fuzz', streaming_frame_seeds())):
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus'))
