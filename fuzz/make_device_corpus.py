#!/usr/bin/env python3
"""Writes the seed corpora of the targets that take what the card produces: capture_record_fuzz
(capture records), read_block_fuzz (the bytes of a stream read) and loop_file_fuzz (the simulated
card's encoder loop file), laid out as the simulated card lays them out around real media: H.264
that libx264 encodes (through ffmpeg) and G.726 at 24 kbit/s from a tone, 40 ms of it per frame
(make_decoder_corpus.py makes both). Needs ffmpeg with libx264; the output is the same on every
run of the same ffmpeg."""
import os
import struct
import sys

from make_decoder_corpus import g726_packets, h264_units

RECORD_FIXED = 160
SKIP_CHANNEL = 0xFFFFFFFF
KIND_I, KIND_P = 0, 2
TICKS_PER_FRAME = 32768 / 25  # the device clock runs at 32768 Hz


def tick(frame):
    """A frame's device time, one second after the board started."""
    return 32768 + round(frame * TICKS_PER_FRAME)


def motion_bitmap(frame):
    """22 x 18 cells: a 4 x 3 block that moves one cell right per frame, as the pattern does."""
    rows = [0] * 18
    for row in range(6, 9):
        rows[row] = 0xF << (frame % 18)
    return struct.pack('<18I', *rows)


def capture_record(frame, video=b'', kind=KIND_I, audio=b'', channel=0, motion=False):
    """One record as the board's driver lays it out: the 160-byte fixed part, the video at 160,
    the audio behind it, the length padded to whole words."""
    length = (RECORD_FIXED + len(video) + len(audio) + 3) // 4 * 4
    fixed = bytearray(RECORD_FIXED)
    struct.pack_into('<I', fixed, 4, length)
    struct.pack_into('<I', fixed, 8, frame)  # the board's frame number
    fixed[12] = kind if video else 0
    struct.pack_into('<III', fixed, 16, tick(frame), len(video), len(audio))
    struct.pack_into('<III', fixed, 32, RECORD_FIXED if video else 0,
                     RECORD_FIXED + len(video) if audio else 0, channel)
    fixed[44:48] = bytes([1, 1 if motion else 0, 1 if video else 0, 1 if audio else 0])
    struct.pack_into('<I', fixed, 48, 1)  # the signal word
    struct.pack_into('<I', fixed, 56, tick(frame))
    if motion:
        fixed[88:160] = motion_bitmap(frame)
    record = bytes(fixed) + video + audio
    return record + bytes(length - len(record))


def skip_record():
    """The record that stands for a channel with nothing to deliver."""
    fixed = bytearray(RECORD_FIXED)
    struct.pack_into('<I', fixed, 4, RECORD_FIXED)
    struct.pack_into('<I', fixed, 40, SKIP_CHANNEL)
    return bytes(fixed)


def capture_record_seeds():
    # Byte 0: the stream type (& 7: 1 video, 2 audio, 3 both) and motion detection (8); byte 1:
    # the records' size, 160 + 16 x byte; the records follow, each padded to that size.
    units = h264_units(96, 64, 6, 4, sei=False)
    audio = g726_packets(6)

    def seed(control, records):
        cut_byte = (max(len(r) for r in records) - RECORD_FIXED + 15) // 16
        assert cut_byte < 256
        cut = RECORD_FIXED + 16 * cut_byte
        return bytes([control, cut_byte]) + b''.join(r + bytes(cut - len(r)) for r in records)

    def frames(with_video, with_audio, motion=False, count=6):
        return [capture_record(f, unit if with_video else b'', KIND_I if key else KIND_P,
                               audio[f] if with_audio else b'', motion=motion)
                for f, (unit, key) in enumerate(units[:count])]

    return {
        'video_and_audio.bin': seed(0x03, frames(True, True)),
        'video_only.bin': seed(0x01, frames(True, False, count=4)),
        'audio_only.bin': seed(0x02, frames(False, True)),
        'motion.bin': seed(0x0B, frames(True, True, motion=True, count=4)),
    }


def read_block(counter, flags, records):
    return struct.pack('<II', counter, flags) + b''.join(records)


def preview_flags(slots):
    """The preview-ready flags: per board channel k, 3 bits at 3k, (slot << 1) | 1, or 0."""
    flags = 0
    for k, slot in enumerate(slots):
        if slot is not None:
            flags |= ((slot << 1) | 1) << (3 * k)
    return flags


def read_block_seeds():
    # The bytes a stream read returns: a block counter, the preview-ready flags, then four
    # records back to back (a channel's frame or a skip record).
    units = h264_units(96, 64, 4, 4, sei=False)
    audio = g726_packets(4)

    def frame(f, channel):
        unit, key = units[f]
        return capture_record(f, unit, KIND_I if key else KIND_P, audio[f], channel)

    return {
        'four_channels.bin': read_block(7, preview_flags([0, 1, 2, 0]),
                                        [frame(0, 0), frame(1, 1), frame(2, 2), frame(3, 3)]),
        'one_channel.bin': read_block(8, preview_flags([None, 2, None, None]),
                                      [skip_record(), frame(1, 1), skip_record(), skip_record()]),
        'audio_only.bin': read_block(9, 0, [capture_record(f, b'', KIND_P, audio[f], f)
                                            for f in range(4)]),
        # A read cut short (as a fault makes it): the head and one fixed part.
        'short_read.bin': read_block(10, 0, [frame(0, 0)])[:8 + RECORD_FIXED],
    }


def loop_file_seeds():
    # The target's loop: 176 x 144, 4 frames, a key frame every 2. Its input: the file's counts
    # (u32 gop, u32 units, u64 bytes), then per unit (u64 offset, u64 size, u8 key), then the
    # bytes (the harness puts the magic, the format and the identity in place).
    units = h264_units(176, 144, 4, 2, sei=False)
    data = b''.join(unit for unit, _ in units)

    def seed(gop, table, data_bytes=data):
        return struct.pack('<IIQ', gop, len(table), len(data_bytes)) + \
            b''.join(struct.pack('<QQB', *entry) for entry in table) + data_bytes

    table, at = [], 0
    for unit, key in units:
        table.append((at, len(unit), 1 if key else 0))
        at += len(unit)
    return {
        'loop.bin': seed(2, table),
        # A unit that reaches past the bytes, and a table that names the wrong key frames.
        'unit_outside.bin': seed(2, table[:3] + [(table[3][0], table[3][1] + 1, 0)]),
        'wrong_keys.bin': seed(2, [(o, s, 1 - k) for o, s, k in table]),
    }


def main(root):
    for target, seeds in (('capture_record_fuzz', capture_record_seeds()),
                          ('read_block_fuzz', read_block_seeds()),
                          ('loop_file_fuzz', loop_file_seeds())):
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus'))
