#!/usr/bin/env python3
"""Writes the seed corpora of stream_relay_fuzz (an output size, then a capture sample: the
48-byte head with the video and audio bytes at its offsets) and recording_store_fuzz (a host
byte, then records of a flags byte, a 16-bit length and a sample in the stream relay's form)."""
import os
import struct
import sys

FRAME_MAGIC = 0x00004720
I, P, B, AUDIO = 1, 2, 4, 8
KIND_I, KIND_P = 0, 2


def payload(seed, n):
    return bytes((seed * 31 + i * 7 + 3) & 0xFF for i in range(n))


def capture_sample(channel, time, kind, status, video, audio, audio_first=False):
    head_size = 48
    if audio_first:
        audio_offset, video_offset = head_size, head_size + len(audio)
        body = audio + video
    else:
        video_offset, audio_offset = head_size, head_size + len(video)
        body = video + audio
    head = struct.pack('<IIIIQBBB5xIIII', head_size, channel, 1, 0, time, kind, 0, status,
                       len(video), len(audio), video_offset, audio_offset)
    assert len(head) == 48
    return head + body


def relay_seed(room, sample):
    return struct.pack('<I', room) + sample


def channel_header(channel, frame_type, time, record, length):
    return struct.pack('<IQIQQQIHHI', FRAME_MAGIC, 0, frame_type, time, record, 0, length, 0, 0,
                       channel)


def relay_sample(channel, frame_type, time, video_length, audio_length, record=1):
    return (channel_header(channel, frame_type, time, record, video_length) +
            payload(time + frame_type, video_length) +
            channel_header(channel, AUDIO, time, record, audio_length) +
            payload(time + AUDIO, audio_length))


def store_seed(host, records):
    out = bytearray([host])
    for flags, sample in records:
        out += struct.pack('<BH', flags, len(sample)) + sample
    return bytes(out)


def main(folder):
    relay = os.path.join(folder, 'stream_relay_fuzz')
    store = os.path.join(folder, 'recording_store_fuzz')
    os.makedirs(relay, exist_ok=True)
    os.makedirs(store, exist_ok=True)
    relay_seeds = {
        'key_frame.bin': relay_seed(
            4000, capture_sample(1, 1000, KIND_I, 1, payload(1, 1000), payload(2, 120))),
        'no_audio.bin': relay_seed(
            1000, capture_sample(3, 2000, KIND_P, 0, payload(3, 300), b'')),
        'audio_first.bin': relay_seed(
            900, capture_sample(0, 3000, 5, 0, payload(4, 200), payload(5, 240), True)),
        'too_big.bin': relay_seed(
            500, capture_sample(2, 4000, KIND_I, 1, payload(6, 600), payload(7, 120))),
    }
    store_seeds = {
        'key_then_p.bin': store_seed(0, [
            (0, relay_sample(0, I, 100, 300, 120)),
            (0, relay_sample(0, P, 200, 100, 120)),
            (0, relay_sample(0, P, 300, 100, 480)),
            (0, relay_sample(0, I, 400, 300, 300)),
        ]),
        'switch.bin': store_seed(0, [
            (0, relay_sample(2, P, 100, 80, 120)),
            (1, relay_sample(2, P, 200, 80, 120)),
            (0, relay_sample(2, I, 300, 200, 120)),
            (0, relay_sample(1, I, 300, 200, 0)),
        ]),
        'no_relay.bin': store_seed(1, [
            (0, relay_sample(3, I, 100, 50, 120)),
            (0, relay_sample(3, B, 150, 0, 0)),
        ]),
    }
    for folder_path, seeds in ((relay, relay_seeds), (store, store_seeds)):
        for name, data in seeds.items():
            with open(os.path.join(folder_path, name), 'wb') as out:
                out.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus'))
