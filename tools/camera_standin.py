#!/usr/bin/env python3
"""tandrik's camera stand-in: publishes sensor_msgs/Image frames ("bgr8") on
gscam/image_raw from a synthetic scene, a folder of images, a video file or a
V4L2 camera, so that the node can be tried without a camera driver.

The synthetic scene is a warm textured background with a green and a red
marker moving on smooth paths (each now and then leaving the frame) and some
distractors that the node must ignore: pastel patches, small blue dots and
saturated specks. It is the same for the same seed.
"""
import argparse
import glob
import math
import os
import sys
import time

import numpy as np

GREEN_BGR = (40, 200, 40)
RED_BGR = (40, 40, 220)
IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".ppm", ".pgm", ".webp")


class SyntheticScene:
    """Frame k of the scene, and where its markers are."""

    def __init__(self, width=1280, height=960, seed=1, rate=30.0, speed=1.0):
        import cv2
        self.cv2 = cv2
        self.width, self.height, self.rate, self.speed = width, height, rate, speed
        rng = np.random.default_rng(seed)
        # Warm tones only (red >= green >= blue, saturation near 64): the
        # background lies outside the green hue band and below the red
        # saturation threshold.
        light = rng.uniform(0, 1, (height // 8 + 1, width // 8 + 1)).astype(np.float32)
        light = cv2.resize(cv2.GaussianBlur(light, (0, 0), 2.0), (width, height))
        light = 90 + 110 * (light - light.min()) / max(float(np.ptp(light)), 1e-6)
        self.background = np.dstack([light * 0.75, light * 0.9, light]).astype(np.uint8)
        scale = min(width, height) / 960
        for _ in range(6):   # pastel warm patches
            centre = (int(rng.integers(0, width)), int(rng.integers(0, height)))
            axes = (int(rng.integers(40, 160) * scale), int(rng.integers(30, 120) * scale))
            level = int(rng.integers(120, 230))
            cv2.ellipse(self.background, centre, axes, float(rng.uniform(0, 180)), 0, 360,
                        (int(level * 0.7), int(level * 0.85), level), -1)
        for _ in range(12):  # small blue dots: green hue band, far smaller than the marker
            centre = (int(rng.integers(0, width)), int(rng.integers(0, height)))
            cv2.circle(self.background, centre, 3, (200, 120, 90), -1)
        for _ in range(40):  # saturated specks, too small to be a marker
            centre = (int(rng.integers(0, width)), int(rng.integers(0, height)))
            cv2.circle(self.background, centre, 2, (0, 0, 255), -1)
        self.green_radius = max(6, int(round(30 * scale)))
        self.red_radius = max(5, int(round(26 * scale)))
        # Both markers start in view, near the middle of their paths.
        self.phase = rng.uniform(-0.3, 0.3, 4)

    def positions(self, k):
        """Centres (column, row) of the green and the red marker in frame k."""
        t = k * self.speed / self.rate
        w, h = self.width, self.height
        green = (w * (0.50 + 0.53 * math.sin(0.50 * t + self.phase[0])),
                 h * (0.30 + 0.18 * math.sin(0.85 * t + self.phase[1])))
        red = (w * (0.50 + 0.53 * math.sin(0.37 * t + self.phase[2])),
               h * (0.72 + 0.16 * math.sin(0.61 * t + self.phase[3])))
        return (int(round(green[0])), int(round(green[1]))), (int(round(red[0])), int(round(red[1])))

    def frame(self, k):
        image = self.background.copy()
        green, red = self.positions(k)
        self.cv2.circle(image, green, self.green_radius, GREEN_BGR, -1)
        self.cv2.circle(image, red, self.red_radius, RED_BGR, -1)
        return image

    def inside(self, centre, radius):
        x, y = centre
        return radius <= x < self.width - radius and radius <= y < self.height - radius

    def outside(self, centre, radius):
        x, y = centre
        return x < -radius or y < -radius or x >= self.width + radius or y >= self.height + radius

    def expected_report(self, k):
        """The position report for frame k, or None for a marker partly in
        view (its visible part decides the centre). Centres may be off by one
        pixel: the node truncates."""
        report = []
        for centre, radius in zip(self.positions(k)[::-1], (self.red_radius, self.green_radius)):
            if self.inside(centre, radius):
                report += [float(centre[0] - 640), float(800 - centre[1]), 0.0]
            elif self.outside(centre, radius):
                report += [-5000.0, -5000.0, 0.0]
            else:
                report += [None, None, 0.0]
        return report


def image_files(folder):
    files = sorted(f for f in glob.glob(os.path.join(folder, "*"))
                   if f.lower().endswith(IMAGE_SUFFIXES))
    if not files:
        sys.exit(f"camera_standin: no images ({', '.join(IMAGE_SUFFIXES)}) in {folder}")
    return files


def folder_frames(folder, size):
    import cv2
    files = image_files(folder)
    while True:
        for path in files:
            image = cv2.imread(path, cv2.IMREAD_COLOR)
            if image is None:
                print(f"camera_standin: skipping {path}: not an image", file=sys.stderr)
                continue
            yield cv2.resize(image, size) if size else image


def capture_frames(source, size, loop):
    import cv2
    capture = cv2.VideoCapture(source)
    if not capture.isOpened():
        sys.exit(f"camera_standin: cannot open {source}")
    while True:
        ok, image = capture.read()
        if not ok:
            if not loop:
                sys.exit(f"camera_standin: {source} gave no frame")
            capture.set(cv2.CAP_PROP_POS_FRAMES, 0)
            ok, image = capture.read()
            if not ok:
                sys.exit(f"camera_standin: {source} has no frames")
        yield cv2.resize(image, size) if size else image


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--images", metavar="FOLDER", help="play the images of FOLDER in a loop")
    source.add_argument("--video", metavar="FILE", help="play a video file in a loop")
    source.add_argument("--device", metavar="/dev/videoN", help="a V4L2 camera")
    parser.add_argument("--rate", type=float, default=30.0, help="frames a second (default 30)")
    parser.add_argument("--width", type=int, default=1280, help="frame width (default 1280)")
    parser.add_argument("--height", type=int, default=960, help="frame height (default 960)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the synthetic scene")
    parser.add_argument("--speed", type=float, default=1.0,
                        help="how fast the synthetic markers move (default 1)")
    parser.add_argument("--frames", type=int, default=0, help="stop after this many frames (0: never)")
    parser.add_argument("--topic", default="gscam/image_raw", help="image topic (default gscam/image_raw)")
    parser.add_argument("--truth", action="store_true",
                        help="also publish the synthetic scene's expected report for each frame "
                             "on camera_standin/expected (None as NaN)")
    args = parser.parse_args(argv)
    if args.rate <= 0:
        parser.error("--rate must be above 0")
    if args.width <= 0 or args.height <= 0:
        parser.error("--width and --height must be above 0")
    if args.images and not os.path.isdir(args.images):
        parser.error(f"no such folder: {args.images}")
    if args.video and not os.path.isfile(args.video):
        parser.error(f"no such file: {args.video}")
    if args.device and not os.path.exists(args.device):
        parser.error(f"no such device: {args.device}")
    return args


def main(argv=None):
    import rospy
    args = parse_args(rospy.myargv(argv if argv is not None else sys.argv)[1:])
    from sensor_msgs.msg import Image
    from std_msgs.msg import Float32MultiArray

    size = (args.width, args.height)
    scene = None
    if args.images:
        frames = folder_frames(args.images, size)
    elif args.video:
        frames = capture_frames(args.video, size, loop=True)
    elif args.device:
        frames = capture_frames(args.device, size, loop=False)
    else:
        scene = SyntheticScene(args.width, args.height, args.seed, args.rate, args.speed)
        frames = (scene.frame(k) for k in range(2 ** 62))

    rospy.init_node("camera_standin", anonymous=True)
    pub = rospy.Publisher(args.topic, Image, queue_size=10)
    truth = rospy.Publisher("camera_standin/expected", Float32MultiArray, queue_size=100) \
        if args.truth and scene else None
    # The scene starts when someone watches: frames published before a
    # subscriber connects would be lost.
    rospy.loginfo("camera_standin: waiting for a subscriber on %s", pub.resolved_name)
    while not rospy.is_shutdown() and (pub.get_num_connections() == 0 or
                                       (truth and truth.get_num_connections() == 0)):
        time.sleep(0.05)
    time.sleep(0.2)
    period = 1.0 / args.rate
    next_time = time.monotonic()
    for k, image in enumerate(frames):
        if rospy.is_shutdown() or (args.frames and k >= args.frames):
            break
        msg = Image(height=image.shape[0], width=image.shape[1], encoding="bgr8",
                    is_bigendian=0, step=image.shape[1] * 3, data=image.tobytes())
        msg.header.seq = k
        msg.header.stamp = rospy.Time.now()
        msg.header.frame_id = "camera_standin"
        pub.publish(msg)
        if truth:
            expected = [float("nan") if v is None else v for v in scene.expected_report(k)]
            truth.publish(Float32MultiArray(data=expected))
        next_time += period
        delay = next_time - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        else:
            next_time = time.monotonic()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
