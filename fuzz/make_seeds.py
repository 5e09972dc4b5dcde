#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_frame: a few well-formed frames in the
fuzz target's input layout, and a few that lie about their size."""
import os
import struct
import sys

ENCODINGS = ["bgr8", "rgb8", "bgra8", "rgba8", "mono8", "mono16", "bgr16", "rgb16", "bgra16",
             "rgba16", "yuv422", "bayer_rggb8", "bayer_bggr8", "bayer_gbrg8", "bayer_grbg8",
             "bayer_rggb16", "8UC1", "8UC2", "8UC3", "8UC4", "8SC3", "16UC1", "16SC1", "32SC1",
             "32FC1", "32FC3", "64FC1", "8UC", "", "no_such_encoding"]


def seed(height, width, encoding, pixel_bytes, pixels, bigendian=0, step_mode=None,
         step_value=0, data_mode=1):
    if step_mode is None:
        step_mode = (pixel_bytes << 2) | 1
    return (struct.pack(">HHBBBIB", height, width, ENCODINGS.index(encoding), bigendian,
                        step_mode, step_value, data_mode) + pixels)


def scene(width, height):
    """BGR: grey, a green square and a red one of side 12."""
    rows = []
    for y in range(height):
        for x in range(width):
            if 5 <= x < 17 and 5 <= y < 17:
                rows.append(bytes((40, 200, 40)))
            elif 30 <= x < 42 and 20 <= y < 32:
                rows.append(bytes((40, 40, 200)))
            else:
                rows.append(bytes((128, 128, 128)))
    return b"".join(rows)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "bgr8_scene": seed(48, 64, "bgr8", 3, scene(64, 48)),
        "rgb8_scene": seed(48, 64, "rgb8", 3, scene(64, 48)),
        "mono8_ramp": seed(16, 16, "mono8", 1, bytes(range(256))),
        "mono16_bigendian": seed(8, 8, "mono16", 2, bytes(range(128)), bigendian=1),
        "yuv422": seed(10, 10, "yuv422", 2, bytes(range(200))),
        "bayer": seed(9, 7, "bayer_grbg8", 1, bytes(range(63))),
        "float": seed(4, 4, "32FC1", 4, struct.pack("<16f", *[i / 3 for i in range(16)])),
        "zero_rows": seed(0, 5, "bgr8", 3, b""),
        "step_lies": seed(65535, 1000, "bgr8", 0, b"\x01\x02\x03", step_mode=0,
                          step_value=0xFFFFFFFF, data_mode=0),
        "unknown": seed(4, 4, "no_such_encoding", 3, bytes(48)),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus"))
