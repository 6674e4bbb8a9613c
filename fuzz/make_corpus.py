#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/*.bin).

Each seed is a small program in the targets' byte code (effect_fuzzer.cpp):
an operation byte (its value modulo 12) and its arguments. The seeds do not
depend on the effect: parameters are chosen by index modulo the effect's
count. Run it after changing the byte code: python3 fuzz/make_corpus.py
"""
import os
import struct

SET_NUMBER, SET_STRING, READ, BLOB_WORDS, BLOB_SIZE, GET_STATE, GOOD_BLOB, INIT, PROCESS, _, SYNC, TOGGLE = range(12)
# Process signal kinds, in the order of qorhost::Signal.
PROGRAMME, SILENCE, NAN, PLUS_INF, MINUS_INF, ALT_INF, DENORMAL, SQUARE_1K, SQUARE_NYQ, DC_PLUS, DC_MINUS, NOISE = range(12)
# Numeric picks: minimum, maximum, default, one below, one above, INT32_MIN, INT32_MAX, a raw word, in range.
MINIMUM, MAXIMUM, DEFAULT, BELOW, ABOVE, INT_MIN, INT_MAX, RAW, IN_RANGE = range(9)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def process(frames=480, shape=0, kind=PROGRAMME, calls=4, whole=1):
    # whole % 4 != 0: an effect with a fixed call size gets that size instead.
    return bytes([PROCESS]) + u16(frames) + bytes([whole, shape, kind, calls - 1])


def init(channels, rate_index):
    return bytes([INIT, channels, rate_index])


SEEDS = {
    "process-stereo": process() + process(kind=NOISE),
    "every-parameter-maximum": b"".join(bytes([SET_NUMBER, i, MAXIMUM]) for i in range(32)) + process(),
    "every-parameter-minimum": b"".join(bytes([SET_NUMBER, i, MINIMUM]) for i in range(32)) + process(),
    "parameters-beyond-range": b"".join(bytes([SET_NUMBER, i, ABOVE + i % 4]) for i in range(32))
    + process()
    + b"".join(bytes([SET_NUMBER, i, DEFAULT]) for i in range(32))
    + process(calls=4),
    "value-strings-and-junk": b"".join(bytes([SET_STRING, i, v]) for i in range(12) for v in (0, 1, 200, 255))
    + process(),
    "hostile-then-clean": process(kind=NAN, calls=1) + process(kind=ALT_INF, calls=1) + process(calls=4)
    + process(calls=4) + process(kind=DENORMAL) + process(kind=SQUARE_NYQ) + process(kind=DC_PLUS),
    "blob-words": bytes([BLOB_WORDS, 3]) + u16(0) + bytes([2]) + u16(7) + bytes([3]) + u16(40) + bytes([4]) + u32(0xDEADBEEF)
    + bytes([BLOB_WORDS, 0]) + u16(1) + bytes([1]) + init(2, 0) + process() + bytes([GOOD_BLOB]) + process(),
    "blob-sizes": bytes([BLOB_SIZE]) + u16(3) + b"\x01\x02\x03" + bytes([BLOB_SIZE]) + u16(0) + bytes([GET_STATE, 1])
    + u16(2) + bytes([GET_STATE, 0x0C]) + process(),
    "init-reconfigure": init(6, 1) + process() + init(1, 2) + process() + init(8, 4) + process() + init(0, 0)
    + process() + init(9, 9) + process() + init(2, 0) + process(),
    "block-sizes": process(frames=1, calls=4, whole=0) + process(frames=16, whole=0) + process(frames=17, whole=0)
    + process(frames=256, whole=0) + process(frames=4096, calls=1, whole=0) + process(frames=0, calls=1, whole=0),
    "odd-lists": b"".join(process(shape=s, calls=2) for s in range(10))
    + process(shape=7) + bytes([0xFF, 0x81]),
    "sync-and-reads": b"".join(bytes([SYNC, k]) + process(calls=1) for k in range(11))
    + b"".join(bytes([READ, k]) for k in (0, 1, 2, 3, 0x80, 0x83)) + bytes([TOGGLE, 1, 1]) + process(),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(here, name + ".bin"), "wb") as f:
        f.write(data)
