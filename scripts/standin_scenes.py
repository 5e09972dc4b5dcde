"""The camera stand-in's scenes (camera_standin.py), each frame k of one
drawn the same for the same settings and seed: the synthetic scene, the
colour scene and the floor scene, with what is true of each frame (the
markers' places, the blobs, the pair's pose and velocity) as the ROS
messages the stand-in publishes with --truth. The floor scene's camera
(FloorCamera) draws the robots scene too, in standin_robots.py."""
import argparse
import math

import numpy as np

# camera_mount.py lies beside this file, which camera_standin.py puts first
# on the path before importing it.
import camera_mount

GREEN_BGR = (40, 200, 40)
RED_BGR = (40, 40, 220)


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


def pose_and_rates(pose, k, rate):
    """A pose (x, y, heading) of frame k by `pose(frame)`, and its velocity
    (forward, left, yaw rate) in its own frame, in metres, radians and
    seconds; the rates by central differences over a thousandth of a frame."""
    step = 1e-3
    x, y, heading = pose(k)
    ahead, behind = pose(k + step), pose(k - step)
    seconds = 2 * step / rate
    vx, vy = (ahead[0] - behind[0]) / seconds, (ahead[1] - behind[1]) / seconds
    turn = math.remainder(ahead[2] - behind[2], 2 * math.pi) / seconds
    forward = math.cos(heading) * vx + math.sin(heading) * vy
    left = -math.sin(heading) * vx + math.cos(heading) * vy
    return (x, y, heading), (forward, left, turn)


class FloorCamera:
    """A calibrated camera mounted above a tiled floor: its calibration, its
    mounting on tf, the floor as it sees it, and discs lying on it drawn
    into its frames, each disc's centre shaken in the image by the noise."""

    BODY_FRAME = "camera_standin_link"
    OPTICAL_FRAME = "camera_standin"
    # The lens at 1280x960 (a wide one: straight lines bend near the edges).
    K_1280 = np.array([[900.0, 0.0, 641.5], [0.0, 905.0, 478.0], [0.0, 0.0, 1.0]])
    DISTORTION = np.array([-0.25, 0.08, 0.0005, -0.0003, 0.0])

    def __init__(self, width, height, floor_frame, position, yaw, pitch, distortion=True, marker_noise=0.0, seed=1):
        """position: (x, y, z) of the camera in the floor frame; yaw, pitch:
        its body's turn about z and tilt down (radians), as camera_mount.py
        takes them; marker_noise: the standard deviation (px, each image
        axis) of each disc's centre in the image."""
        import cv2
        self.cv2 = cv2
        self.width, self.height, self.floor_frame = width, height, floor_frame
        self.yaw, self.pitch, self.marker_noise, self.seed = yaw, pitch, marker_noise, seed
        scale = np.diag([width / 1280.0, height / 960.0, 1.0])
        self.K = scale @ self.K_1280
        self.D = self.DISTORTION.copy() if distortion else np.zeros(5)
        body = rotation_matrix(camera_mount.quaternion(yaw, pitch, 0.0))
        self.rotation = body @ rotation_matrix(camera_mount.OPTICAL_IN_BODY)   # optical in floor
        self.origin = np.array(position, dtype=np.float64)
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

    def _projected(self, places):
        """The pixels (column, row) of floor places [(x, y)] through the lens
        (cv2.projectPoints); None when one lies behind the camera or near it."""
        in_camera = (np.array([[x, y, 0.0] for x, y in places]) - self.origin) @ self.rotation
        if (in_camera[:, 2] <= 0.05).any():
            return None
        pixels, _ = self.cv2.projectPoints(in_camera, np.zeros(3), np.zeros(3), self.K, self.D)
        return pixels.reshape(-1, 2)

    def _ring(self, centre, radius, points):
        return [(centre[0] + radius * math.cos(a), centre[1] + radius * math.sin(a))
                for a in np.linspace(0, 2 * math.pi, points, endpoint=False)]

    def _disc_window(self, centre, radius):
        """The rows and columns a disc on the floor can cover, or None."""
        pixels = self._projected(self._ring(centre, radius * 1.5, 12))
        if pixels is None:
            return None
        left, top = np.floor(pixels.min(axis=0)).astype(int) - 2
        right, bottom = np.ceil(pixels.max(axis=0)).astype(int) + 3
        left, top = max(left, 0), max(top, 0)
        right, bottom = min(right, self.width), min(bottom, self.height)
        return (slice(top, bottom), slice(left, right)) if left < right and top < bottom else None

    def wholly_in_view(self, centre, radius):
        """Whether a disc's outline lies within the frame's outermost pixels' centres."""
        pixels = self._projected(self._ring(centre, radius, 48))
        return pixels is not None and (pixels >= 0).all() and (pixels[:, 0] <= self.width - 1).all() \
            and (pixels[:, 1] <= self.height - 1).all()

    def _pixel(self, place):
        pixels = self._projected([place])
        return None if pixels is None else pixels[0]

    def _floor(self, pixel):
        """Where the ray through a pixel meets the floor (None above the horizon)."""
        normalized = self.cv2.undistortPointsIter(
            np.array([[pixel]], dtype=np.float64), self.K, self.D, np.eye(3), np.eye(3),
            (self.cv2.TERM_CRITERIA_COUNT | self.cv2.TERM_CRITERIA_EPS, 50, 1e-12)).reshape(2)
        ray = self.rotation @ np.array([normalized[0], normalized[1], 1.0])
        t = -self.origin[2] / ray[2] if ray[2] < 0 else None
        return None if t is None else tuple(self.origin[:2] + t * ray[:2])

    def _shaken(self, place, random):
        """The place whose image is the disc's centre moved by the noise."""
        pixel = self._pixel(place)
        if self.marker_noise <= 0 or pixel is None:
            return place
        moved = self._floor(pixel + random.normal(0.0, self.marker_noise, 2))
        return place if moved is None else moved

    def disc_pixels(self, centre, radius):
        """The window a disc on the floor covers and, within it, the pixels
        whose centre sees the disc; None when it covers none."""
        window = self._disc_window(centre, radius)
        if window is None:
            return None
        hits = self.hits[window]
        with np.errstate(invalid="ignore"):
            inside = (hits[:, :, 0] - centre[0]) ** 2 + (hits[:, :, 1] - centre[1]) ** 2 < radius ** 2
        return window, inside

    def draw(self, discs):
        """The floor with discs ((x, y), radius, bgr) lying on it."""
        image = self.background.copy()
        for centre, radius, bgr in discs:
            covered = self.disc_pixels(centre, radius)
            if covered is not None:
                window, inside = covered
                image[window][inside] = bgr
        return image

    def camera_info(self, header):
        from sensor_msgs.msg import CameraInfo
        P = np.hstack([self.K, np.zeros((3, 1))])
        return CameraInfo(header=header, width=self.width, height=self.height, distortion_model="plumb_bob",
                          D=list(self.D), K=list(self.K.ravel()), R=list(np.eye(3).ravel()), P=list(P.ravel()))

    def mounting(self, stamp=None):
        """The camera on tf: floor -> body -> optical frame."""
        x, y, z = (float(v) for v in self.origin)
        args = argparse.Namespace(x=x, y=y, z=z, yaw=self.yaw, pitch=self.pitch, roll=0.0,
                                  parent=self.floor_frame, frame=self.BODY_FRAME,
                                  optical_frame=self.OPTICAL_FRAME)
        return camera_mount.mounting(args, stamp)


class FloorScene(FloorCamera):
    """Frame k of a floor seen through a calibrated camera, and where its
    markers stand on the floor, in metres."""

    def __init__(self, width=1280, height=960, rate=30.0, speed=1.0, floor_frame="base_footprint",
                 camera_height=0.5, pitch=math.radians(30), distortion=True, marker_radius=0.05,
                 marker_noise=0.0, hidden=(), distractors=(), seed=1, heading=math.pi / 2):
        """marker_noise: the standard deviation (px, each image axis) of each
        marker's centre in the image; hidden: (colour, first, last) frames in
        which that marker ("red" or "green") is not drawn; distractors:
        (colour, first, last, (x, y), radius) discs of a marker's colour;
        heading: the pair's mean heading (radians), about which it turns."""
        super().__init__(width, height, floor_frame, (0.0, 0.0, camera_height), 0.0, pitch, distortion,
                         marker_noise, seed)
        self.heading = heading
        self.hidden, self.distractors = list(hidden), list(distractors)
        self.rate, self.speed = rate, speed
        self.camera_height = camera_height
        self.radius = marker_radius

    def places(self, k):
        """(x, y) in metres of the green and the red marker in frame k: a
        pair 0.4 m apart that wanders ahead of the camera and turns."""
        t = k * self.speed / self.rate
        mid_x = 1.3 + 0.5 * math.sin(0.31 * t)
        mid_y = 0.3 * math.sin(0.23 * t + 0.4)
        heading = self.heading + 1.1 * math.sin(0.17 * t)
        half = (0.2 * math.cos(heading), 0.2 * math.sin(heading))
        return (mid_x + half[0], mid_y + half[1]), (mid_x - half[0], mid_y - half[1])

    def pair_truth(self, k):
        """The pair in frame k: its midpoint (x, y), heading from red to green,
        and its velocity (forward, left, yaw rate) in its own frame, in
        metres, radians and seconds."""
        def pose(frame):
            green, red = self.places(frame)
            return ((green[0] + red[0]) / 2, (green[1] + red[1]) / 2,
                    math.atan2(green[1] - red[1], green[0] - red[0]))
        return pose_and_rates(pose, k, self.rate)

    def discs(self, k, moment=None):
        """Frame k's discs: the markers not hidden, shaken, then the
        distractors; the markers where they are at `moment` (in frames,
        fractional: the frame's stamp; k when None), the noise, the hidden
        markers and the distractors frame k's."""
        random = np.random.default_rng([self.seed, k])
        green, red = self.places(k if moment is None else moment)
        drawn = []
        for colour, place, bgr in (("green", green, GREEN_BGR), ("red", red, RED_BGR)):
            shaken = self._shaken(place, random)
            if not any(c == colour and first <= k <= last for c, first, last in self.hidden):
                drawn.append((shaken, self.radius, bgr))
        for colour, first, last, place, radius in self.distractors:
            if first <= k <= last:
                drawn.append((place, radius, GREEN_BGR if colour == "green" else RED_BGR))
        return drawn

    def frame(self, k, moment=None):
        return self.draw(self.discs(k, moment))

    def truth(self, k, header):
        """The markers' places in frame k (which may be fractional: a
        moment as discs() takes it), red then green, in metres on the
        floor, stamped as the frame (geometry_msgs/PolygonStamped)."""
        from geometry_msgs.msg import Point32, Polygon, PolygonStamped
        from std_msgs.msg import Header
        green, red = self.places(k)
        return PolygonStamped(header=Header(stamp=header.stamp, frame_id=self.floor_frame),
                              polygon=Polygon([Point32(red[0], red[1], 0.0), Point32(green[0], green[1], 0.0)]))


def pair_odometry(floor, k, header):
    """The pair's true pose and velocity in frame k, which may be fractional
    (nav_msgs/Odometry), the velocity in the pair's own frame."""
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
