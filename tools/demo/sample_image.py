#!/usr/bin/env python3
"""Writes the sample image that the package ships for trying a camera
without one (config/markers.png): the camera stand-in's synthetic scene,
640x480, its first frame, both markers whole in view.

    sample_image.py [FILE]      (default config/markers.png)

Prints where its markers are: the green and the red marker's centres
(column, row)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))

from camera_standin import SyntheticScene  # noqa: E402

SIZE = (640, 480)


def main(argv):
    import cv2
    path = argv[0] if argv else os.path.join(HERE, "..", "..", "config", "markers.png")
    scene = SyntheticScene(*SIZE)
    # The most a PNG's deflate can take off: the file is in the repository.
    if not cv2.imwrite(path, scene.frame(0), [cv2.IMWRITE_PNG_COMPRESSION, 9]):
        sys.exit(f"sample_image: cannot write {path}")
    green, red = scene.positions(0)
    print(f"{path}: green at {green}, red at {red}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
