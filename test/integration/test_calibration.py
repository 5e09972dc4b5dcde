"""The camera's calibration on a real graph, as drivers send it: one that
cannot be used named on every frame's floor_markers, once in the log and as
a WARN on /diagnostics, with nothing else lost; K alone as a pinhole; a
binned or cropped stream placed where the sensor's geometry says; and a
missing transform waited for from each frame's arrival, never further and
further behind."""
import math
import queue
import re
import time

import pytest

from conftest import image_message, scene, wait_until

# The sensor: 1280x960, 800 px focal length, centred.
SENSOR_K = [800.0, 0.0, 640.0, 0.0, 800.0, 480.0, 0.0, 0.0, 1.0]
# Straight down from 1 m above (0.3, -0.1): the optical x along the floor's
# -y, the optical y along -x. A half turn about (1, -1, 0) / sqrt(2).
MOUNT_ORIGIN = (0.3, -0.1, 1.0)
MOUNT_ROTATION = (1 / math.sqrt(2), -1 / math.sqrt(2), 0.0, 0.0)   # x, y, z, w
MOUNTED = "calibrated_optical"     # the camera's optical frame, on tf
UNMOUNTED = "unmounted_optical"    # one that tf never has


def centroid(square):
    x, y, side = square
    return (x + (side - 1) / 2.0, y + (side - 1) / 2.0)


def below_the_mount(sensor_pixel):
    """Where the ray through a pixel of the full sensor meets the floor,
    by the pinhole written out: (ox - oz * y_n, oy - oz * x_n)."""
    x_n = (sensor_pixel[0] - SENSOR_K[2]) / SENSOR_K[0]
    y_n = (sensor_pixel[1] - SENSOR_K[5]) / SENSOR_K[4]
    ox, oy, oz = MOUNT_ORIGIN
    return (ox - oz * y_n, oy - oz * x_n)


class CalibratedCamera:
    """A camera sending frames with its CameraInfo beside each, as a driver
    does, and what the node says of them."""

    def __init__(self, node_name):
        import rospy
        from diagnostic_msgs.msg import DiagnosticArray
        from sensor_msgs.msg import CameraInfo, Image
        from std_msgs.msg import Float32MultiArray
        from tandrik.msg import FloorMarkerPair, MarkerPair
        self.floor, self.markers, self.points = queue.Queue(), queue.Queue(), queue.Queue()
        self.statuses = queue.Queue()
        self.floor_times = {}
        status_name = node_name + ": frames"

        def floor_report(pair):
            self.floor_times[pair.header.stamp.to_sec()] = time.monotonic()
            self.floor.put(pair)

        def statuses(array):
            for status in array.status:
                if status.name == status_name:
                    self.statuses.put(status)
        self.image_pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=100)
        self.info_pub = rospy.Publisher("/gscam/camera_info", CameraInfo, queue_size=100, latch=True)
        self.subs = [rospy.Subscriber("/floor_markers", FloorMarkerPair, floor_report, queue_size=200),
                     rospy.Subscriber("/markers", MarkerPair, self.markers.put, queue_size=200),
                     rospy.Subscriber("/pos_points", Float32MultiArray, self.points.put, queue_size=200),
                     rospy.Subscriber("/diagnostics", DiagnosticArray, statuses, queue_size=50)]
        self.info = None
        assert wait_until(lambda: self.image_pub.get_num_connections() > 0
                          and self.info_pub.get_num_connections() > 0
                          and all(s.get_num_connections() > 0 for s in self.subs), 30)

    def calibrate(self, **fields):
        from sensor_msgs.msg import CameraInfo
        info = dict(width=1280, height=960, distortion_model="plumb_bob", D=[0.0] * 5, K=SENSOR_K)
        info.update(fields)
        roi = info.pop("roi", None)
        self.info = CameraInfo(**info)
        if roi:
            self.info.roi.x_offset, self.info.roi.y_offset, self.info.roi.width, self.info.roi.height = roi
        self.info_pub.publish(self.info)

    def publish(self, stamp, width=640, height=480, green=(100, 200, 40), red=(400, 100, 30), frame_id=MOUNTED):
        import rospy
        msg = image_message(scene(width=width, height=height, green=green, red=red))
        msg.header.stamp = rospy.Time(stamp)
        msg.header.frame_id = frame_id
        self.info.header = msg.header
        self.info_pub.publish(self.info)
        self.image_pub.publish(msg)

    def send(self, stamp, **frame):
        self.publish(stamp, **frame)
        return self.floor.get(timeout=10)

    def until(self, stamp, predicate, timeout=10, **frame):
        """Frames of `stamp` until a report meets `predicate` (what was sent
        has come) or `timeout` s are up: that report, or the last."""
        deadline = time.monotonic() + timeout
        pair = self.send(stamp, **frame)
        while not predicate(pair) and time.monotonic() < deadline:
            pair = self.send(stamp, **frame)
        return pair

    def status(self, predicate, timeout=10):
        """The first status on /diagnostics that meets `predicate`."""
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            try:
                status = self.statuses.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            seen.append((status.level, status.message))
            if predicate(status):
                return status
        pytest.fail(f"no such status within {timeout} s; seen {seen}")

    def close(self):
        for endpoint in [self.image_pub, self.info_pub] + self.subs:
            endpoint.unregister()


@pytest.fixture
def calibrated_camera():
    cameras = []

    def make(node_name):
        cameras.append(CalibratedCamera(node_name))
        return cameras[-1]
    yield make
    for c in cameras:
        c.close()


@pytest.fixture
def mounted():
    """The camera's mounting on tf_static, for any stamp, while the test runs."""
    import rospy
    import tf2_ros
    from geometry_msgs.msg import TransformStamped
    static = tf2_ros.StaticTransformBroadcaster()
    t = TransformStamped()
    t.header.stamp = rospy.Time(0)
    t.header.frame_id = "base_footprint"
    t.child_frame_id = MOUNTED
    t.transform.translation.x, t.transform.translation.y, t.transform.translation.z = MOUNT_ORIGIN
    q = t.transform.rotation
    q.x, q.y, q.z, q.w = MOUNT_ROTATION
    static.sendTransform(t)
    yield
    static.pub_tf.unregister()


def logged(lines, severity, words):
    return [line for line in lines if re.match(r"\[\s*" + severity + r"\]", line) and words in line]


@pytest.mark.parametrize("model,D,K,named", [
    ("fisheye", [0.1, 0.01, 0.0, 0.0], None, 'the distortion model "fisheye"'),
    ("plumb_bob", [-0.3, 0.1, 0.001], None, "a plumb_bob lens with 3 coefficients"),
    ("", [-0.3, 0.1, 0.001, -0.002, 0.0], None, "no distortion model named for its 5 coefficients"),
    ("plumb_bob", [0.0] * 5, SENSOR_K[:6] + [1.0, 1.0, 1.0],
     "a K that is not upper-triangular with (0, 0, 1) as its bottom row"),
], ids=["an unknown model", "plumb_bob with three coefficients", "coefficients without a model",
        "a K whose bottom row is not (0, 0, 1)"])
def test_a_calibration_that_cannot_be_used_is_named_and_nothing_else_is_lost(start_node, calibrated_camera, mounted,
                                                                             model, D, K, named):
    from diagnostic_msgs.msg import DiagnosticStatus
    import rospy
    from tandrik.msg import PairTrack
    name = "calibration_" + (model or "none") + ("_k" if K else "")
    node = start_node(f"__name:={name}", "_on_arrival:=true", "_floor_frame:=base_footprint",
                      "_diagnostic_period:=0.5", "_track:=true", "_pair_frame:=marker_pair")
    camera = calibrated_camera(name)
    tracked = queue.Queue()
    track_sub = rospy.Subscriber("/pair_track", PairTrack, lambda t: tracked.put(t.header.stamp.to_sec()))
    assert wait_until(lambda: track_sub.get_num_connections() > 0, 30)
    camera.calibrate(width=640, height=480, distortion_model=model, D=D, **({"K": K} if K else {}))
    why = "camera calibration unusable: " + named
    # Once the calibration has come, every frame says what is wrong with it.
    assert camera.until(1, lambda p: p.red.why_not != "no camera calibration").red.why_not.startswith(why)
    points_before = camera.points.qsize()
    for stamp in range(2, 22):
        pair = camera.send(stamp)
        assert pair.red.why_not.startswith(why) and pair.green.why_not.startswith(why), pair
        assert not pair.pose_found
    # The frames' other reports, every one of them.
    markers = {}

    def markers_of_the_twenty():
        while not camera.markers.empty():
            m = camera.markers.get()
            markers[m.header.stamp.to_sec()] = m
        return all(float(stamp) in markers for stamp in range(2, 22))
    assert wait_until(markers_of_the_twenty), sorted(markers)
    assert all(markers[float(stamp)].green.found for stamp in range(2, 22))
    assert wait_until(lambda: camera.points.qsize() >= points_before + 20), camera.points.qsize()
    # The track's account of each frame: nothing to measure, but still told.
    stamps = set()

    def tracked_the_twenty():
        while not tracked.empty():
            stamps.add(tracked.get())
        return all(float(stamp) in stamps for stamp in range(2, 22))
    assert wait_until(tracked_the_twenty), sorted(stamps)
    track_sub.unregister()

    status = camera.status(lambda s: s.level == DiagnosticStatus.WARN)
    assert why in status.message, status
    assert {kv.key: kv.value for kv in status.values}["camera calibration"].startswith(named)
    # Twenty-one calibrations came in a few seconds: said once, and no error.
    lines = node.lines()
    assert len(logged(lines, "WARN", "cannot be used")) == 1, lines
    assert not logged(lines, "ERROR", ""), lines

    # A calibration that can be used ends it.
    camera.calibrate(width=640, height=480)
    assert camera.until(30, lambda p: p.red.found).pose_found
    status = camera.status(lambda s: "camera calibration" not in {kv.key for kv in s.values})
    assert "calibration" not in status.message, status


@pytest.mark.parametrize("model,D", [("", []), ("plumb_bob", []), ("rational_polynomial", [0.0] * 8)],
                         ids=["K alone", "no coefficients", "all zero"])
def test_a_calibration_without_a_lens_places_through_the_pinhole(start_node, calibrated_camera, mounted, model, D):
    name = "pinhole_" + (model or "k_alone") + str(len(D))
    start_node(f"__name:={name}", "_on_arrival:=true", "_floor_frame:=base_footprint", "_tf_timeout:=1.0")
    camera = calibrated_camera(name)
    # The sensor's full frames.
    camera.calibrate(distortion_model=model, D=D)
    green, red = (500, 300, 40), (900, 700, 30)
    pair = camera.until(1, lambda p: p.green.found, width=1280, height=960, green=green, red=red)
    for marker, square in ((pair.green, green), (pair.red, red)):
        assert marker.found, marker
        assert (marker.point.x, marker.point.y) == pytest.approx(below_the_mount(centroid(square)), abs=1e-6)


@pytest.mark.parametrize("binning,roi,size,green,red", [
    ((2, 2), None, (640, 480), (100, 200, 40), (400, 100, 30)),
    ((1, 1), (320, 240, 640, 480), (640, 480), (100, 200, 40), (400, 100, 30)),
    ((2, 2), (100, 50, 800, 600), (400, 300), (50, 150, 20), (300, 60, 16)),
    ((4, 2), None, (320, 480), (50, 300, 20), (250, 60, 20)),
], ids=["binned 2x2", "cropped 640x480", "cropped 800x600 and binned 2x2", "binned 4x2"])
def test_a_binned_or_cropped_stream_is_placed_as_the_sensor_sees(start_node, calibrated_camera, mounted, binning,
                                                                  roi, size, green, red):
    name = f"binned_{binning[0]}x{binning[1]}_" + ("cropped" if roi else "whole")
    start_node(f"__name:={name}", "_on_arrival:=true", "_floor_frame:=base_footprint", "_tf_timeout:=1.0")
    camera = calibrated_camera(name)
    camera.calibrate(binning_x=binning[0], binning_y=binning[1], roi=roi)
    pair = camera.until(1, lambda p: p.green.found, width=size[0], height=size[1], green=green, red=red)
    # A frame's pixel is the sensor's (offset + binning * pixel), as
    # image_geometry reads a binned and cropped frame.
    offset = roi[:2] if roi else (0, 0)
    for marker, square in ((pair.green, green), (pair.red, red)):
        u, v = centroid(square)
        on_sensor = (offset[0] + binning[0] * u, offset[1] + binning[1] * v)
        assert marker.found, marker
        assert (marker.point.x, marker.point.y) == pytest.approx(below_the_mount(on_sensor), abs=1e-6)
    # A frame of the sensor's full size is not what this camera streams.
    assert camera.send(2, width=1280, height=960).green.why_not == "no camera calibration"


def test_a_missing_transform_is_waited_for_from_each_frames_arrival(start_node, calibrated_camera):
    """A calibrated camera at 30 frames a second and no transform: each
    frame's floor_markers comes within about ~tf_timeout of the frame, the
    frames' waits overlapping, not the floor output falling further behind
    with every frame."""
    tf_timeout = 0.1
    start_node("__name:=waits_from_arrival", "_on_arrival:=true", "_console_lines:=false",
               "_floor_frame:=base_footprint", f"_tf_timeout:={tf_timeout}")
    camera = calibrated_camera("waits_from_arrival")
    # Small frames: the frame path keeps a camera's pace, also sanitized.
    camera.calibrate(width=320, height=240, K=[200.0, 0.0, 160.0, 0.0, 200.0, 120.0, 0.0, 0.0, 1.0])
    frame = dict(width=320, height=240, green=(50, 100, 20), red=(200, 50, 16), frame_id=UNMOUNTED)
    assert camera.until(1, lambda p: p.green.why_not == "no transform", **frame).green.why_not == "no transform"
    while not camera.floor.empty():
        camera.floor.get()
    sent = {}
    start = time.monotonic()
    for i in range(90):
        # A camera's pace: frame i at i / 30 s. (Its stimulus, not a wait.)
        time.sleep(max(0.0, start + i / 30 - time.monotonic()))
        sent[100.0 + i] = time.monotonic()
        camera.publish(100 + i, **frame)
    # Every frame waits ~tf_timeout at most from its arrival: the last one's
    # answer is due 0.1 s after it was sent. Falling 67 ms further behind
    # with each frame, the last ones would come 6 s late.
    wait_until(lambda: max(sent) in camera.floor_times, 5)
    answered = {stamp: camera.floor_times[stamp] - at for stamp, at in sent.items() if stamp in camera.floor_times}
    assert len(answered) >= 30, len(answered)
    late = {stamp: round(lag, 3) for stamp, lag in answered.items() if lag > tf_timeout + 0.4}
    assert not late, late
