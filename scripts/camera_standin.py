#!/usr/bin/python3
"""tandrik's camera stand-in: publishes sensor_msgs/Image frames ("bgr8") on
gscam/image_raw from a synthetic scene, a floor scene, a folder of images, a
video file or a V4L2 camera, so that the node can be tried without a camera
driver.

The synthetic scene is a warm textured background with a green and a red
marker moving on smooth paths (each now and then leaving the frame) and some
distractors that the node must ignore: pastel patches, small blue dots and
saturated specks. It is the same for the same seed.

The floor scene (--floor) is a tiled floor seen from a camera 0.5 m above
it, tilted 30 degrees down, through a lens that bends straight lines, with
the two markers as discs lying on it, moving at known places in metres. It
publishes the camera's calibration on gscam/camera_info with each frame and
the camera's mounting on tf (the floor frame, base_footprint by default ->
camera_standin_link -> camera_standin, the frames' optical frame), so that
the node can place the markers on the floor. For the pair's tracker it can
shake each marker's centre in the image by Gaussian noise (--marker-noise),
hide a marker for chosen frames (--hide) and add a larger disc of a
marker's colour elsewhere (--distractor).

The colour scene (--colours) holds markers of five colours, for colour
classes such as config/colours.yaml's: two green, two red (one of hue near
175, one near 3 in OpenCV's 8-bit HSV: red wraps through hue 0), one blue,
two yellow and one magenta, each of its own size, each moving in a cell of
its own and never leaving the frame, on a grey background with faded
patches of the same hues; every pixel shaken by a little noise.
"""
import argparse
import glob
import math
import os
import sys
import time

import numpy as np

# camera_mount.py lies beside this file; in a devel space this file runs
# through catkin's relay, from another folder.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import camera_mount  # noqa: E402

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


class ColourScene:
    """Frame k of the colour scene, and where its markers are. The frame is
    divided into a 4x2 grid of cells, a marker in each, so that no two ever
    touch."""

    # (class name, BGR, radius at 960 rows) of each cell's marker, row by row.
    MARKERS = (("green", GREEN_BGR, 30), ("red", (60, 30, 220), 27), ("blue", (220, 90, 30), 26),
               ("yellow", (30, 210, 230), 24), ("magenta", (200, 40, 210), 28), ("green", GREEN_BGR, 22),
               ("red", (30, 50, 220), 24), ("yellow", (30, 210, 230), 20))
    COLUMNS, ROWS = 4, 2
    NOISE = 6   # the most each channel of a pixel is moved, up or down
    NOISE_FIELDS = 4

    def __init__(self, width=1280, height=960, seed=1, rate=30.0, speed=1.0):
        import cv2
        self.cv2 = cv2
        self.width, self.height, self.rate, self.speed = width, height, rate, speed
        rng = np.random.default_rng(seed)
        scale = min(width, height) / 960
        light = rng.uniform(0, 1, (height // 8 + 1, width // 8 + 1)).astype(np.float32)
        light = cv2.resize(cv2.GaussianBlur(light, (0, 0), 2.0), (width, height))
        grey = (90 + 100 * (light - light.min()) / max(float(np.ptp(light)), 1e-6)).astype(np.uint8)
        self.background = np.dstack([grey, grey, grey])
        # Faded patches of the markers' hues: a class's lowest saturation
        # must leave them out.
        for _, bgr, _ in self.MARKERS[:5]:
            centre = (int(rng.integers(0, width)), int(rng.integers(0, height)))
            axes = (int(rng.integers(40, 120) * scale), int(rng.integers(30, 90) * scale))
            faded = tuple(int(0.3 * c + 0.7 * 150) for c in bgr)
            cv2.ellipse(self.background, centre, axes, float(rng.uniform(0, 180)), 0, 360, faded, -1)
        self.radii = [max(6, int(round(radius * scale))) for _, _, radius in self.MARKERS]
        self.phase = rng.uniform(0, 2 * math.pi, (len(self.MARKERS), 2))
        self.pace = rng.uniform(0.4, 0.9, (len(self.MARKERS), 2))
        # Noise, as the two saturating steps cv2.add and cv2.subtract take,
        # made once: a few fields, taken in turn.
        shake = rng.integers(-self.NOISE, self.NOISE + 1, (self.NOISE_FIELDS, height, width, 3), dtype=np.int16)
        self.noise_up = np.clip(shake, 0, None).astype(np.uint8)
        self.noise_down = np.clip(-shake, 0, None).astype(np.uint8)

    def markers(self, k):
        """[(class name, (column, row), radius)] of frame k's markers."""
        t = k * self.speed / self.rate
        cell_width, cell_height = self.width / self.COLUMNS, self.height / self.ROWS
        found = []
        for i, ((name, _, _), radius) in enumerate(zip(self.MARKERS, self.radii)):
            row, column = divmod(i, self.COLUMNS)
            # The disc stays in its cell, two pixels and more from its edge.
            reach_x = max(0.0, cell_width / 2 - radius - 2)
            reach_y = max(0.0, cell_height / 2 - radius - 2)
            x = (column + 0.5) * cell_width + reach_x * math.sin(self.pace[i, 0] * t + self.phase[i, 0])
            y = (row + 0.5) * cell_height + reach_y * math.sin(self.pace[i, 1] * t + self.phase[i, 1])
            found.append((name, (int(round(x)), int(round(y))), radius))
        return found

    def frame(self, k):
        image = self.background.copy()
        for (_, bgr, _), (_, centre, radius) in zip(self.MARKERS, self.markers(k)):
            self.cv2.circle(image, centre, radius, bgr, -1)
        field = k % self.NOISE_FIELDS
        self.cv2.add(image, self.noise_up[field], dst=image)
        self.cv2.subtract(image, self.noise_down[field], dst=image)
        return image

    def truth(self, k, header):
        """Frame k's markers as a tandrik/BlobArray stamped as the frame: each
        one's class, centre and box, and its disc's area (pi r^2)."""
        from tandrik.msg import Blob, BlobArray
        blobs = [Blob(colour=name, column=float(x), row=float(y), area=math.pi * radius ** 2,
                      x=x - radius, y=y - radius, width=2 * radius + 1, height=2 * radius + 1)
                 for name, (x, y), radius in self.markers(k)]
        return BlobArray(header=header, blobs=blobs)


def rotation_matrix(q):
    """The 3x3 rotation of a quaternion (x, y, z, w)."""
    x, y, z, w = q
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


class FloorScene:
    """Frame k of a floor seen through a calibrated camera, and where its
    markers stand on the floor, in metres."""

    BODY_FRAME = "camera_standin_link"
    OPTICAL_FRAME = "camera_standin"
    # The lens at 1280x960 (a wide one: straight lines bend near the edges).
    K_1280 = np.array([[900.0, 0.0, 641.5], [0.0, 905.0, 478.0], [0.0, 0.0, 1.0]])
    DISTORTION = np.array([-0.25, 0.08, 0.0005, -0.0003, 0.0])

    def __init__(self, width=1280, height=960, rate=30.0, speed=1.0, floor_frame="base_footprint",
                 camera_height=0.5, pitch=math.radians(30), distortion=True, marker_radius=0.05,
                 marker_noise=0.0, hidden=(), distractors=(), seed=1, heading=math.pi / 2):
        """marker_noise: the standard deviation (px, each image axis) of each
        marker's centre in the image; hidden: (colour, first, last) frames in
        which that marker ("red" or "green") is not drawn; distractors:
        (colour, first, last, (x, y), radius) discs of a marker's colour;
        heading: the pair's mean heading (radians), about which it turns."""
        import cv2
        self.cv2 = cv2
        self.marker_noise, self.seed, self.heading = marker_noise, seed, heading
        self.hidden, self.distractors = list(hidden), list(distractors)
        self.width, self.height, self.rate, self.speed = width, height, rate, speed
        self.floor_frame, self.camera_height, self.pitch = floor_frame, camera_height, pitch
        self.radius = marker_radius
        scale = np.diag([width / 1280.0, height / 960.0, 1.0])
        self.K = scale @ self.K_1280
        self.D = self.DISTORTION.copy() if distortion else np.zeros(5)
        body = rotation_matrix(camera_mount.quaternion(0.0, pitch, 0.0))
        self.rotation = body @ rotation_matrix(camera_mount.OPTICAL_IN_BODY)   # optical in floor
        self.origin = np.array([0.0, 0.0, camera_height])
        self.hits = self._floor_under_pixels()
        self.background = self._tiled_floor()

    def _floor_under_pixels(self):
        """Where each pixel's ray meets the floor, the lens undone (NaN
        where it does not)."""
        cv2 = self.cv2
        u, v = np.meshgrid(np.arange(self.width, dtype=np.float64), np.arange(self.height, dtype=np.float64))
        pixels = np.stack([u.ravel(), v.ravel()], axis=1).reshape(-1, 1, 2)
        normalized = cv2.undistortPointsIter(pixels, self.K, self.D, np.eye(3), np.eye(3),
                                             (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 50, 1e-12))
        rays = np.concatenate([normalized.reshape(-1, 2), np.ones((u.size, 1))], axis=1) @ self.rotation.T
        with np.errstate(divide="ignore", invalid="ignore"):
            t = -self.origin[2] / rays[:, 2]
        hits = self.origin[:2] + t[:, None] * rays[:, :2]
        hits[~(t > 0)] = np.nan
        return hits.reshape(self.height, self.width, 2).astype(np.float32)

    def _tiled_floor(self):
        """Grey tiles of 0.5 m, with no colour a marker could be taken for,
        fading to one grey far away, where they would shimmer."""
        x, y = self.hits[:, :, 0], self.hits[:, :, 1]
        with np.errstate(invalid="ignore"):
            tiles = (np.floor(x / 0.5) + np.floor(y / 0.5)) % 2
            far = np.clip((np.hypot(x, y) - 4.0) / 4.0, 0.0, 1.0)
        grey = np.where(tiles == 0, 120.0, 150.0) * (1 - far) + 135.0 * far
        grey = np.where(np.isnan(tiles), 200, grey).astype(np.uint8)
        return np.dstack([grey, grey, grey])

    def places(self, k):
        """(x, y) in metres of the green and the red marker in frame k: a
        pair 0.4 m apart that wanders ahead of the camera and turns."""
        t = k * self.speed / self.rate
        mid_x = 1.3 + 0.5 * math.sin(0.31 * t)
        mid_y = 0.3 * math.sin(0.23 * t + 0.4)
        heading = self.heading + 1.1 * math.sin(0.17 * t)
        half = (0.2 * math.cos(heading), 0.2 * math.sin(heading))
        return (mid_x + half[0], mid_y + half[1]), (mid_x - half[0], mid_y - half[1])

    def _disc_window(self, centre, radius):
        """The rows and columns a disc on the floor can cover, or None."""
        ring = [(centre[0] + radius * 1.5 * math.cos(a), centre[1] + radius * 1.5 * math.sin(a), 0.0)
                for a in np.linspace(0, 2 * math.pi, 12, endpoint=False)]
        in_camera = (np.array(ring) - self.origin) @ self.rotation
        if (in_camera[:, 2] <= 0.05).any():
            return None
        pixels, _ = self.cv2.projectPoints(in_camera, np.zeros(3), np.zeros(3), self.K, self.D)
        pixels = pixels.reshape(-1, 2)
        left, top = np.floor(pixels.min(axis=0)).astype(int) - 2
        right, bottom = np.ceil(pixels.max(axis=0)).astype(int) + 3
        left, top = max(left, 0), max(top, 0)
        right, bottom = min(right, self.width), min(bottom, self.height)
        return (slice(top, bottom), slice(left, right)) if left < right and top < bottom else None

    def pair_truth(self, k):
        """The pair in frame k: its midpoint (x, y), heading from red to green,
        and its velocity (forward, left, yaw rate) in its own frame, in
        metres, radians and seconds; the rates by central differences."""
        def pose(frame):
            green, red = self.places(frame)
            return ((green[0] + red[0]) / 2, (green[1] + red[1]) / 2,
                    math.atan2(green[1] - red[1], green[0] - red[0]))
        step = 1e-3   # of a frame
        x, y, heading = pose(k)
        ahead, behind = pose(k + step), pose(k - step)
        seconds = 2 * step / self.rate
        vx, vy = (ahead[0] - behind[0]) / seconds, (ahead[1] - behind[1]) / seconds
        turn = math.remainder(ahead[2] - behind[2], 2 * math.pi) / seconds
        forward = math.cos(heading) * vx + math.sin(heading) * vy
        left = -math.sin(heading) * vx + math.cos(heading) * vy
        return (x, y, heading), (forward, left, turn)

    def _pixel(self, place):
        pixels, _ = self.cv2.projectPoints((np.array([[place[0], place[1], 0.0]]) - self.origin) @ self.rotation,
                                           np.zeros(3), np.zeros(3), self.K, self.D)
        return pixels.reshape(2)

    def _floor(self, pixel):
        """Where the ray through a pixel meets the floor (None above the horizon)."""
        normalized = self.cv2.undistortPointsIter(
            np.array([[pixel]], dtype=np.float64), self.K, self.D, np.eye(3), np.eye(3),
            (self.cv2.TERM_CRITERIA_COUNT | self.cv2.TERM_CRITERIA_EPS, 50, 1e-12)).reshape(2)
        ray = self.rotation @ np.array([normalized[0], normalized[1], 1.0])
        t = -self.origin[2] / ray[2] if ray[2] < 0 else None
        return None if t is None else tuple(self.origin[:2] + t * ray[:2])

    def _shaken(self, place, random):
        """The place whose image is the marker's centre moved by the noise."""
        if self.marker_noise <= 0:
            return place
        moved = self._floor(self._pixel(place) + random.normal(0.0, self.marker_noise, 2))
        return place if moved is None else moved

    def discs(self, k):
        """Frame k's discs: the markers not hidden, shaken, then the distractors."""
        random = np.random.default_rng([self.seed, k])
        green, red = self.places(k)
        drawn = []
        for colour, place, bgr in (("green", green, GREEN_BGR), ("red", red, RED_BGR)):
            shaken = self._shaken(place, random)
            if not any(c == colour and first <= k <= last for c, first, last in self.hidden):
                drawn.append((shaken, self.radius, bgr))
        for colour, first, last, place, radius in self.distractors:
            if first <= k <= last:
                drawn.append((place, radius, GREEN_BGR if colour == "green" else RED_BGR))
        return drawn

    def frame(self, k):
        return self.draw(self.discs(k))

    def draw(self, discs):
        """The floor with discs ((x, y), radius, bgr) lying on it."""
        image = self.background.copy()
        for (x, y), radius, bgr in discs:
            window = self._disc_window((x, y), radius)
            if window is None:
                continue
            hits = self.hits[window]
            with np.errstate(invalid="ignore"):
                inside = (hits[:, :, 0] - x) ** 2 + (hits[:, :, 1] - y) ** 2 < radius ** 2
            image[window][inside] = bgr
        return image

    def camera_info(self, header):
        from sensor_msgs.msg import CameraInfo
        P = np.hstack([self.K, np.zeros((3, 1))])
        return CameraInfo(header=header, width=self.width, height=self.height, distortion_model="plumb_bob",
                          D=list(self.D), K=list(self.K.ravel()), R=list(np.eye(3).ravel()), P=list(P.ravel()))

    def mounting(self, stamp=None):
        """The camera on tf: floor -> body -> optical frame."""
        args = argparse.Namespace(x=0.0, y=0.0, z=self.camera_height, yaw=0.0, pitch=self.pitch, roll=0.0,
                                  parent=self.floor_frame, frame=self.BODY_FRAME,
                                  optical_frame=self.OPTICAL_FRAME)
        return camera_mount.mounting(args, stamp)

    def truth(self, k, header):
        """The markers' places in frame k, red then green, in metres on the
        floor, stamped as the frame (geometry_msgs/PolygonStamped)."""
        from geometry_msgs.msg import Point32, Polygon, PolygonStamped
        from std_msgs.msg import Header
        green, red = self.places(k)
        return PolygonStamped(header=Header(stamp=header.stamp, frame_id=self.floor_frame),
                              polygon=Polygon([Point32(red[0], red[1], 0.0), Point32(green[0], green[1], 0.0)]))


def pair_odometry(floor, k, header):
    """The pair's true pose and velocity in frame k (nav_msgs/Odometry), the
    velocity in the pair's own frame."""
    from nav_msgs.msg import Odometry
    from std_msgs.msg import Header
    (x, y, heading), (forward, left, turn) = floor.pair_truth(k)
    odometry = Odometry(header=Header(stamp=header.stamp, frame_id=floor.floor_frame),
                        child_frame_id="camera_standin_pair")
    odometry.pose.pose.position.x, odometry.pose.pose.position.y = x, y
    odometry.pose.pose.orientation.z = math.sin(heading / 2)
    odometry.pose.pose.orientation.w = math.cos(heading / 2)
    odometry.twist.twist.linear.x, odometry.twist.twist.linear.y = forward, left
    odometry.twist.twist.angular.z = turn
    return odometry


def frame_span(text):
    """"FIRST-LAST" (frames, both included) as (first, last)."""
    first, _, last = text.partition("-")
    first, last = int(first), int(last or first)
    if first < 0 or last < first:
        raise ValueError(f"not a span of frames: {text}")
    return first, last


def marker_colour(text):
    if text not in ("red", "green"):
        raise ValueError(f"a marker's colour is red or green, not {text}")
    return text


def finite(text):
    """A number for argparse that is a number: not nan, not infinite."""
    value = float(text)
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text}")
    return value


def hidden_span(text):
    """"COLOUR:FIRST-LAST" as (colour, first, last)."""
    colour, _, span = text.partition(":")
    return (marker_colour(colour), *frame_span(span))


def distractor(text):
    """"COLOUR:FIRST-LAST:X,Y[,RADIUS]" as (colour, first, last, (x, y), radius)."""
    colour, span, place = text.split(":")
    numbers = [float(v) for v in place.split(",")]
    if len(numbers) not in (2, 3):
        raise ValueError(f"a distractor's place is X,Y or X,Y,RADIUS, not {place}")
    radius = numbers[2] if len(numbers) == 3 else 0.08
    return (marker_colour(colour), *frame_span(span), (numbers[0], numbers[1]), radius)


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
    source.add_argument("--floor", action="store_true",
                        help="the floor scene: markers on a floor through a calibrated camera, with its "
                             "calibration on gscam/camera_info and its mounting on tf")
    source.add_argument("--colours", action="store_true",
                        help="the colour scene: markers of five colours (green, red, blue, yellow, magenta), "
                             "for colour classes such as config/colours.yaml's")
    parser.add_argument("--floor-frame", default="base_footprint",
                        help="the floor scene's floor frame (default base_footprint)")
    parser.add_argument("--marker-noise", type=finite, default=0.0, metavar="PX",
                        help="the floor scene: Gaussian noise on each marker's centre in the image, its "
                             "standard deviation in pixels on each axis (default 0)")
    parser.add_argument("--hide", type=hidden_span, action="append", default=[], metavar="COLOUR:FIRST-LAST",
                        help="the floor scene: leave the red or green marker out of frames FIRST to LAST "
                             "(repeatable)")
    parser.add_argument("--distractor", type=distractor, action="append", default=[],
                        metavar="COLOUR:FIRST-LAST:X,Y[,RADIUS]",
                        help="the floor scene: a disc of the red or green marker's colour at (X, Y) on the "
                             "floor, RADIUS metres (default 0.08, larger than a marker's 0.05), in frames "
                             "FIRST to LAST (repeatable)")
    parser.add_argument("--heading", type=finite, default=90.0, metavar="DEG",
                        help="the floor scene: the pair's mean heading, about which it turns by 63 degrees "
                             "either way (default 90: across the view; 180 turns it through +-180)")
    parser.add_argument("--no-distortion", action="store_true",
                        help="the floor scene through a lens that does not bend lines")
    parser.add_argument("--rate", type=finite, default=30.0, help="frames a second (default 30)")
    parser.add_argument("--width", type=int, default=1280, help="frame width (default 1280)")
    parser.add_argument("--height", type=int, default=960, help="frame height (default 960)")
    parser.add_argument("--seed", type=int, default=1,
                        help="seed of the synthetic and the colour scene and of the floor scene's noise")
    parser.add_argument("--speed", type=finite, default=1.0,
                        help="how fast the synthetic and the colour scene's markers move (default 1)")
    parser.add_argument("--frames", type=int, default=0, help="stop after this many frames (0: never)")
    parser.add_argument("--topic", default="gscam/image_raw", help="image topic (default gscam/image_raw)")
    parser.add_argument("--truth", action="store_true",
                        help="also publish the synthetic scene's expected report for each frame "
                             "on camera_standin/expected (None as NaN), or the floor scene's places "
                             "(red then green, in metres, stamped as the frame) on camera_standin/floor_truth "
                             "and the pair's pose and velocity on camera_standin/pair_truth (nav_msgs/Odometry), "
                             "or the colour scene's markers (class, centre and box, stamped as the frame) "
                             "on camera_standin/colour_truth (tandrik/BlobArray)")
    args = parser.parse_args(argv)
    if args.rate <= 0:
        parser.error("--rate must be above 0")
    if (args.marker_noise or args.hide or args.distractor or args.heading != 90.0) and not args.floor:
        parser.error("--marker-noise, --hide, --distractor and --heading are the floor scene's (--floor)")
    if args.marker_noise < 0:
        parser.error("--marker-noise must be 0 or above")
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
    scene = floor = colours = None
    if args.images:
        frames = folder_frames(args.images, size)
    elif args.video:
        frames = capture_frames(args.video, size, loop=True)
    elif args.device:
        frames = capture_frames(args.device, size, loop=False)
    elif args.floor:
        floor = FloorScene(args.width, args.height, args.rate, args.speed, args.floor_frame,
                           distortion=not args.no_distortion, marker_noise=args.marker_noise,
                           hidden=args.hide, distractors=args.distractor, seed=args.seed,
                           heading=math.radians(args.heading))
        frames = (floor.frame(k) for k in range(2 ** 62))
    elif args.colours:
        colours = ColourScene(args.width, args.height, args.seed, args.rate, args.speed)
        frames = (colours.frame(k) for k in range(2 ** 62))
    else:
        scene = SyntheticScene(args.width, args.height, args.seed, args.rate, args.speed)
        frames = (scene.frame(k) for k in range(2 ** 62))

    rospy.init_node("camera_standin", anonymous=True)
    pub = rospy.Publisher(args.topic, Image, queue_size=10)
    truth = rospy.Publisher("camera_standin/expected", Float32MultiArray, queue_size=100) \
        if args.truth and scene else None
    if colours and args.truth:
        from tandrik.msg import BlobArray
        truth = rospy.Publisher("camera_standin/colour_truth", BlobArray, queue_size=100)
    info = None
    frame_id = "camera_standin"
    if floor:
        import tf2_ros
        from sensor_msgs.msg import CameraInfo
        # Beside the image topic, as a camera driver publishes it.
        info = rospy.Publisher(args.topic.rsplit("/", 1)[0] + "/camera_info" if "/" in args.topic
                               else "camera_info", CameraInfo, queue_size=10)
        mount = tf2_ros.StaticTransformBroadcaster()
        mount.sendTransform(floor.mounting(rospy.Time.now()))
        from geometry_msgs.msg import PolygonStamped
        truth = rospy.Publisher("camera_standin/floor_truth", PolygonStamped, queue_size=100) \
            if args.truth else None
        from nav_msgs.msg import Odometry
        pair_truth = rospy.Publisher("camera_standin/pair_truth", Odometry, queue_size=100) \
            if args.truth else None
        frame_id = FloorScene.OPTICAL_FRAME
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
        msg.header.frame_id = frame_id
        if info:
            info.publish(floor.camera_info(msg.header))
        pub.publish(msg)
        if truth and floor:
            truth.publish(floor.truth(k, msg.header))
            pair_truth.publish(pair_odometry(floor, k, msg.header))
        elif truth and colours:
            truth.publish(colours.truth(k, msg.header))
        elif truth:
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
