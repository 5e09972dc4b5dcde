"""What the camera sees of the floor, as the tuner's plan shows it, for a
finder that places the markers through the camera's calibration and tf (as
the demo's floor scene does): the outline the tuner's floor route answers,
and the page drawing it."""
import math
import threading
import time

import numpy as np
import pytest

from conftest import image_message, scene, wait_until
from floor_helpers import broadcast
from test_tuner import browser  # noqa: F401  (a fixture)
from tuner_helpers import Tuner, finder_parameters_restored, subscribers  # noqa: F401

WIDTH, HEIGHT = 640, 480
F, CX, CY = 500.0, 319.5, 239.5
CAMERA_FRAME = "outline_camera"
# The outer edge of the border: a pixel's centre is at its column and row.
LEFT, TOP, RIGHT, BOTTOM = -0.5, -0.5, WIDTH - 0.5, HEIGHT - 0.5
# The tuner walks each edge of the border in 16 steps: the bottom edge is
# 16 points and the bottom-left corner, where the left edge begins.
OUTLINE_STEPS = 16


def pitched_down(origin, pitch):
    """The optical frame in the floor frame: at `origin`, looking along +x
    tilted down by `pitch`; the image's columns run along -y."""
    s, c = math.sin(pitch), math.cos(pitch)
    x_axis = [0.0, -1.0, 0.0]          # the image's right
    y_axis = [-s, 0.0, -c]             # its down: z cross x
    z_axis = [c, 0.0, -s]              # the optical axis
    return np.array(origin, float), np.column_stack([x_axis, y_axis, z_axis])


class CalibratedCamera:
    """Grey frames and their camera_info on /gscam, 15 a second, and the
    camera's mounting on tf_static; both changed by set()."""

    def __init__(self):
        import rospy
        import tf2_ros
        from sensor_msgs.msg import CameraInfo, Image
        self.mount = tf2_ros.StaticTransformBroadcaster()
        self.images = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)
        self.infos = rospy.Publisher("/gscam/camera_info", CameraInfo, queue_size=2)
        self.info = CameraInfo()
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)

    def set(self, pose, distortion):
        from sensor_msgs.msg import CameraInfo
        info = CameraInfo(width=WIDTH, height=HEIGHT, distortion_model="plumb_bob", D=list(distortion),
                          K=[F, 0, CX, 0, F, CY, 0, 0, 1], R=[1, 0, 0, 0, 1, 0, 0, 0, 1],
                          P=[F, 0, CX, 0, 0, F, CY, 0, 0, 0, 1, 0])
        info.header.frame_id = CAMERA_FRAME
        with self.lock:
            self.info = info
        self.mount.sendTransform(broadcast(pose, 0, child=CAMERA_FRAME))
        if not self.thread.is_alive():
            self.thread.start()

    def run(self):
        import rospy
        frame = scene(WIDTH, HEIGHT)
        while self.running:
            image = image_message(frame)
            with self.lock:
                info = self.info
            image.header.stamp = info.header.stamp = rospy.Time.now()
            image.header.frame_id = CAMERA_FRAME
            self.infos.publish(info)
            self.images.publish(image)
            time.sleep(1 / 15)

    def close(self):
        self.running = False
        if self.thread.is_alive():
            self.thread.join(5)
        self.images.unregister()
        self.infos.unregister()


@pytest.fixture
def calibrated_graph(ros_env, workdir, start_node):
    """The camera above, a finder placing through it on base_footprint, and
    a tuner beside them."""
    camera = CalibratedCamera()
    start_node("_on_arrival:=true", "_show_windows:=false", "_floor_frame:=base_footprint")
    tuner = Tuner(ros_env, workdir)
    yield tuner, camera
    camera.close()
    assert tuner.stop()[0] == 0


def project(point, pose, distortion):
    """A floor point (x, y, 0) to its pixel, written out: into the optical
    frame, the pinhole's division, plumb_bob's radial and tangential terms,
    then K. None behind the camera."""
    origin, rotation = pose
    X, Y, Z = rotation.T @ (np.array([point[0], point[1], 0.0]) - origin)
    if Z <= 0:
        return None
    x, y = X / Z, Y / Z
    k1, k2, p1, p2, k3 = distortion
    r2 = x * x + y * y
    radial = 1 + k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3
    xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x)
    yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y
    return F * xd + CX, F * yd + CY


def off_the_border(outline, pose, distortion, tolerance=0.5):
    """The outline's points whose pixels are not on the image's border."""
    wrong = []
    for point in outline:
        pixel = project(point, pose, distortion)
        if pixel is None:
            wrong.append((point, "behind the camera"))
            continue
        u, v = pixel
        inside = LEFT - tolerance <= u <= RIGHT + tolerance and TOP - tolerance <= v <= BOTTOM + tolerance
        to_edge = min(abs(u - LEFT), abs(u - RIGHT), abs(v - TOP), abs(v - BOTTOM))
        if not inside or to_edge > tolerance:
            wrong.append((point, pixel))
    return wrong


def has_point(outline, expected, tolerance=1e-6):
    return any(math.hypot(p[0] - expected[0], p[1] - expected[1]) < tolerance for p in outline)


# Looking down by 45 degrees from 1 m, the pinhole alone. A border pixel at
# a = (u - CX) / F, b = (v - CY) / F has the ray a x + b y + z =
# (c - b s, -a, -(s + b c)) with s = c = sin 45; it meets the floor at
# t = 1 / (s (1 + b)): x = (1 - b) / (1 + b), y = -a / (s (1 + b)), plus the
# camera's place (0.2, -0.1). The corners have a = -+0.64, b = -+0.48:
#   top:    x = 1.48 / 0.52 = 2.846154, y = +-0.64 / (0.707107 * 0.52) = +-1.740571
#   bottom: x = 0.52 / 1.48 = 0.351351, y = +-0.64 / (0.707107 * 1.48) = +-0.611552
DOWN_45 = pitched_down((0.2, -0.1, 1.0), math.radians(45))
CORNERS_45 = [(0.2 + 2.846154, -0.1 + 1.740571), (0.2 + 2.846154, -0.1 - 1.740571),
              (0.2 + 0.351351, -0.1 - 0.611552), (0.2 + 0.351351, -0.1 + 0.611552)]
# Tilted down by 20 degrees only, the image's top rows see the sky: the
# horizon, where s + b c = 0, is at b = -tan 20 (row 239.5 - 181.98 = 57.52).
# The bottom corners (b = 0.48) meet the floor at t = 1 / (s + 0.48 c) =
# 1.260919 (s = 0.342020, c = 0.939693): x = t (c - 0.48 s) = 0.977871,
# y = -+0.64 t = -+0.806988.
DOWN_20 = pitched_down((0.0, 0.0, 1.0), math.radians(20))
HORIZON_ROW_20 = CY - F * math.tan(math.radians(20))
BOTTOM_CORNERS_20 = [(0.977871, -0.806988), (0.977871, 0.806988)]
PINHOLE = (0.0, 0.0, 0.0, 0.0, 0.0)
# A wide lens: its border pixels' rays bend, so that a straight edge of the
# image is a curve on the floor.
LENS = (-0.1, 0.01, 0.001, -0.0005, 0.0)


def corners_at_45(outline):
    return [corner for corner in CORNERS_45 if not has_point(outline, corner, 1e-5)]


def above_the_horizon(outline):
    """Each problem with the outline of the camera tilted by 20 degrees."""
    problems = [corner for corner in BOTTOM_CORNERS_20 if not has_point(outline, corner, 1e-5)]
    pixels = [project(p, DOWN_20, PINHOLE) for p in outline]
    rows = [v for _, v in filter(None, pixels)]
    # Every point seen is below the horizon; the sides reach it within the
    # walk's step (a sixteenth of the height), which is 30 rows.
    if not rows or min(rows) <= HORIZON_ROW_20 or min(rows) > HORIZON_ROW_20 + HEIGHT / OUTLINE_STEPS:
        problems.append(("the highest row reached", min(rows) if rows else None))
    return problems


def bent_by_the_lens(outline):
    """The lens's bottom edge is no straight line on the floor: its middle
    lies off the chord between its corners by more than a centimetre."""
    bottom = sorted((p for p in outline if abs(project(p, DOWN_45, LENS)[1] - BOTTOM) < 0.5), key=lambda p: p[1])
    if len(bottom) != OUTLINE_STEPS + 1:
        return [("the bottom edge's points", bottom)]
    (x0, y0), (x1, y1) = bottom[0], bottom[-1]
    bulge = max(abs((x1 - x0) * (y - y0) - (y1 - y0) * (x - x0)) / math.hypot(x1 - x0, y1 - y0) for x, y in bottom)
    return [] if bulge > 0.01 else [("the bottom edge's bulge", bulge)]


CASES = [
    ("looking down by 45 degrees", DOWN_45, PINHOLE, corners_at_45),
    ("the top rows above the horizon", DOWN_20, PINHOLE, above_the_horizon),
    ("a lens that bends the border", DOWN_45, LENS, bent_by_the_lens),
]


def test_the_floor_route_casts_the_image_border_through_the_calibration_and_tf(calibrated_graph):
    tuner, camera = calibrated_graph
    for name, pose, distortion, problems in CASES:
        camera.set(pose, distortion)

        def outline():
            status, floor = tuner.json("GET", f"/floor?width={WIDTH}&height={HEIGHT}")
            return floor.get("outline", []) if status == 200 and floor.get("on") else []

        def wrong(points):
            return off_the_border(points, pose, distortion) + problems(points) if len(points) > 2 else ["none"]

        # The tuner follows the newest calibration and tf: until it has them
        # the outline is the last case's, or none.
        wait_until(lambda: not wrong(outline()), 20)
        points = outline()
        assert wrong(points) == [], (name, points)
    # The calibration and tf are taken only while asked for.
    for topic in ("/gscam/camera_info", "/tf_static"):
        assert any("tandrik_tuner" in node for node in subscribers(topic)), topic
    assert wait_until(lambda: not any("tandrik_tuner" in node for topic in ("/gscam/camera_info", "/tf", "/tf_static")
                                      for node in subscribers(topic)), 15)


FILLED = """
const g = document.getElementById('plan').getContext('2d');
const d = g.getImageData(0, 0, g.canvas.width, g.canvas.height).data;
let filled = 0;
for (let i = 0; i < d.length; i += 4)
  if (d[i + 3] > 0 && d[i + 3] < 80 && d[i + 2] > d[i]) filled++;
return filled / (d.length / 4);
"""


def test_the_page_draws_what_the_calibrated_camera_sees(calibrated_graph, browser):  # noqa: F811
    tuner, camera = calibrated_graph
    camera.set(DOWN_45, PINHOLE)
    browser.get(tuner.url)
    # The trapezoid of 1.2 to 3.5 m across fills a good part of the plan.
    assert wait_until(lambda: browser.execute_script(FILLED) > 0.2, 20), browser.execute_script(FILLED)
