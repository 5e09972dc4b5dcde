"""The markers on the floor, on a real graph: through a homography, and
through a calibrated camera and tf at each frame's stamp, also a camera
remapped elsewhere; every report checked against places worked out here;
the faults each with its word, none of them holding up the frame's other
reports; and nothing more on the graph while no floor frame is named."""
import math
import os
import queue
import statistics
import time

import numpy as np
import pytest

from conftest import image_message, scene, wait_until

GREEN = (100, 200, 40)     # squares: top-left column, row, side
RED = (400, 100, 30)
K = [800.0, 0.0, 320.0, 0.0, 800.0, 240.0, 0.0, 0.0, 1.0]
# 1 cm a pixel from the image's top-left corner, x along the columns.
HOMOGRAPHY = [0.01, 0.0, 0.0, 0.0, 0.01, 0.0, 0.0, 0.0, 1.0]


def centroid(square):
    """A filled square's contour centroid, in pixels."""
    x, y, side = square
    return (x + (side - 1) / 2.0, y + (side - 1) / 2.0)


class FloorFeed:
    """A camera with its calibration, and the node's floor reports."""

    def __init__(self, image_topic="/gscam/image_raw", info_topic="/gscam/camera_info", ns=""):
        import rospy
        from geometry_msgs.msg import PoseStamped
        from sensor_msgs.msg import CameraInfo, Image
        from tandrik.msg import FloorMarkerPair
        self.floor, self.poses = queue.Queue(), queue.Queue()
        self.image_pub = rospy.Publisher(image_topic, Image, queue_size=100)
        self.info_pub = rospy.Publisher(info_topic, CameraInfo, queue_size=10, latch=True)
        self.subs = [rospy.Subscriber(ns + "/floor_markers", FloorMarkerPair, self.floor.put, queue_size=100),
                     rospy.Subscriber(ns + "/pair_pose", PoseStamped, self.poses.put, queue_size=100)]

    def wait_connected(self, timeout=30):
        assert wait_until(lambda: self.image_pub.get_num_connections() > 0
                          and all(s.get_num_connections() > 0 for s in self.subs), timeout)

    def send_info(self, k=K, width=640, height=480):
        from sensor_msgs.msg import CameraInfo
        info = CameraInfo(width=width, height=height, distortion_model="plumb_bob", D=[0.0] * 5, K=k)
        self.info_pub.publish(info)

    def publish(self, stamp, green=GREEN, red=RED, frame_id="camera_optical"):
        import rospy
        msg = image_message(scene(green=green, red=red))
        msg.header.stamp = rospy.Time(stamp)
        msg.header.frame_id = frame_id
        self.image_pub.publish(msg)

    def send(self, stamp, **frame):
        self.publish(stamp, **frame)
        return self.floor.get(timeout=10)

    def until(self, stamp, predicate, timeout=10, before=lambda: None):
        """Frames of `stamp`, one report at a time, each after `before()`,
        until a report meets `predicate` (what was sent has come) or
        `timeout` s are up: that report, or the last."""
        deadline = time.monotonic() + timeout
        before()
        pair = self.send(stamp)
        while not predicate(pair) and time.monotonic() < deadline:
            before()
            pair = self.send(stamp)
        return pair

    def close(self):
        self.image_pub.unregister()
        self.info_pub.unregister()
        for s in self.subs:
            s.unregister()


@pytest.fixture
def floor_feed():
    feeds = []

    def make(**topics):
        feeds.append(FloorFeed(**topics))
        feeds[-1].wait_connected()
        return feeds[-1]
    yield make
    for f in feeds:
        f.close()


def looking_down(height, yaw=0.0):
    """The camera's optical frame in the floor frame: `height` metres above
    its origin, looking straight down, the image's columns along the floor's
    -y turned by `yaw` and its rows along -x."""
    c, s = math.cos(yaw), math.sin(yaw)
    # Columns of R: the optical x, y, z axes in floor coordinates.
    x_axis = np.array([s, -c, 0.0])
    y_axis = np.array([-c, -s, 0.0])
    z_axis = np.array([0.0, 0.0, -1.0])
    return np.array([0.0, 0.0, height]), np.column_stack([x_axis, y_axis, z_axis])


def expected_place(pixel, origin, rotation, height=0.0):
    ray = rotation @ np.array([(pixel[0] - K[2]) / K[0], (pixel[1] - K[5]) / K[4], 1.0])
    t = (height - origin[2]) / ray[2]
    return origin + t * ray


def broadcast(frame_pose, stamp, child="camera_optical", parent="base_footprint"):
    """A transform of the camera's optical frame at `stamp`."""
    import rospy
    from geometry_msgs.msg import TransformStamped
    origin, rotation = frame_pose
    t = TransformStamped()
    t.header.stamp = rospy.Time(stamp)
    t.header.frame_id = parent
    t.child_frame_id = child
    t.transform.translation.x, t.transform.translation.y, t.transform.translation.z = origin
    w = math.sqrt(max(0.0, 1.0 + rotation[0, 0] + rotation[1, 1] + rotation[2, 2])) / 2.0
    if w > 1e-6:
        x = (rotation[2, 1] - rotation[1, 2]) / (4 * w)
        y = (rotation[0, 2] - rotation[2, 0]) / (4 * w)
        z = (rotation[1, 0] - rotation[0, 1]) / (4 * w)
    else:
        # A half turn: the axis from the largest diagonal entry.
        i = int(np.argmax(np.diag(rotation)))
        j, k = (i + 1) % 3, (i + 2) % 3
        q = [0.0, 0.0, 0.0]
        q[i] = math.sqrt(max(0.0, 1.0 + rotation[i, i] - rotation[j, j] - rotation[k, k])) / 2.0
        q[j] = (rotation[j, i] + rotation[i, j]) / (4 * q[i])
        q[k] = (rotation[k, i] + rotation[i, k]) / (4 * q[i])
        w = (rotation[k, j] - rotation[j, k]) / (4 * q[i])
        x, y, z = q
    t.transform.rotation.x, t.transform.rotation.y, t.transform.rotation.z, t.transform.rotation.w = x, y, z, w
    return t


def point(marker):
    return np.array([marker.point.x, marker.point.y, marker.point.z])


def test_nothing_more_on_the_graph_without_a_floor_frame(start_node, floor_feed):
    start_node("_on_arrival:=true")
    import rosgraph
    from sensor_msgs.msg import Image
    import rospy
    pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=1)
    assert wait_until(lambda: pub.get_num_connections() > 0, 30)
    publishers, subscribers, _ = rosgraph.Master("/tandrik_test").getSystemState()
    assert not [t for t, n in publishers if t in ("/floor_markers", "/pair_pose") and "/tandrik" in n]
    assert not [t for t, n in subscribers if t == "/gscam/camera_info" and "/tandrik" in n]
    assert not [t for t, n in subscribers if t in ("/tf", "/tf_static") and "/tandrik" in n]
    pub.unregister()


@pytest.mark.parametrize("scale", [1.0, -250.0], ids=["as written", "times -250"])
def test_a_homography_places_both_markers_and_the_pair(start_node, floor_feed, ros_env, scale):
    # Any non-zero multiple of a homography is the same homography.
    start_node("_on_arrival:=true", "_floor_frame:=base_footprint", "_pair_frame:=marker_pair",
               f"_floor_homography:={[scale * h for h in HOMOGRAPHY]}", "_marker_height:=0.1")
    import rospy
    import tf2_ros
    buffer = tf2_ros.Buffer()
    listener = tf2_ros.TransformListener(buffer)
    feed = floor_feed()
    assert wait_until(lambda: listener.tf_sub.get_num_connections() > 0, 30)
    pair = feed.send(7)
    assert pair.header.frame_id == "base_footprint" and pair.header.stamp == rospy.Time(7)
    for marker, square in ((pair.green, GREEN), (pair.red, RED)):
        u, v = centroid(square)
        assert marker.found and marker.why_not == ""
        assert np.allclose(point(marker), [u / 100, v / 100, 0.1], atol=1e-9), marker
    # Green at (1.195, 2.195), red at (4.145, 1.145): the midpoint between
    # them, and the heading from red to green, 1.05 m left for 2.95 m back.
    heading = math.pi - math.atan(1.05 / 2.95)
    assert pair.pose_found
    assert (pair.pose.x, pair.pose.y, pair.pose.theta) == pytest.approx((2.67, 1.67, heading), abs=1e-9)
    pose = feed.poses.get(timeout=5)
    assert pose.header.stamp == rospy.Time(7)
    assert (pose.pose.position.x, pose.pose.position.y, pose.pose.position.z) == pytest.approx((2.67, 1.67, 0.1))
    assert 2 * math.atan2(pose.pose.orientation.z, pose.pose.orientation.w) == pytest.approx(heading)
    transform = buffer.lookup_transform("base_footprint", "marker_pair", rospy.Time(7), rospy.Duration(5))
    assert (transform.transform.translation.x, transform.transform.translation.y) == pytest.approx((2.67, 1.67))

    # One marker gone: it is not seen, and there is no pair: the next pose
    # is the next frame's with both.
    pair = feed.send(8, red=None)
    assert not pair.red.found and pair.red.why_not == "not seen" and pair.green.found
    assert not pair.pose_found
    assert feed.send(9).pose_found
    assert feed.poses.get(timeout=5).header.stamp == rospy.Time(9)


def test_a_calibrated_camera_places_the_markers_by_tf_at_each_frames_stamp(start_node, floor_feed):
    import tf2_ros
    # A name of its own: the homography of another test stays on the master.
    start_node("__name:=floor_by_camera", "_on_arrival:=true", "_floor_frame:=base_footprint", "_tf_timeout:=0.5")
    feed = floor_feed()

    # No calibration yet; then, each after a good one so that its coming is
    # seen, one for frames of another size and one of all zeros.
    assert feed.send(1).red.why_not == "no camera calibration"
    for bad in (dict(width=1280, height=960), dict(k=[0.0] * 9)):
        feed.send_info()
        assert feed.until(2, lambda p: p.green.why_not == "no transform").green.why_not == "no transform"
        feed.send_info(**bad)
        assert feed.until(3, lambda p: p.green.why_not != "no transform").green.why_not == "no camera calibration"

    # Calibrated, but no transform yet.
    feed.send_info()
    pair = feed.until(4, lambda p: p.red.why_not != "no camera calibration")
    assert pair.red.why_not == "no transform" and pair.green.why_not == "no transform"

    # The camera moves: 1 m up at t = 10, 2 m up and turned at t = 20. A
    # transform is sent again until a frame of its stamp finds it: the first
    # ones on a new connection may be lost.
    broadcaster = tf2_ros.TransformBroadcaster()
    assert wait_until(lambda: broadcaster.pub_tf.get_num_connections() > 0, 30)
    poses = {10: looking_down(1.0), 20: looking_down(2.0, yaw=0.5)}
    for stamp, (origin, rotation) in poses.items():
        pair = feed.until(stamp, lambda p: p.green.why_not != "no transform",
                          before=lambda: broadcaster.sendTransform(broadcast(poses[stamp], stamp)))
        for marker, square in ((pair.green, GREEN), (pair.red, RED)):
            assert marker.found, marker
            assert np.allclose(point(marker), expected_place(centroid(square), origin, rotation),
                               atol=1e-6), (stamp, marker)
        assert pair.pose_found

    # Looking level: the markers in the upper half of the image are above the horizon.
    level = (np.array([0.0, 0.0, 1.0]),
             np.column_stack([[0.0, -1.0, 0.0], [0.0, 0.0, -1.0], [1.0, 0.0, 0.0]]))
    broadcaster.sendTransform(broadcast(level, 30))
    pair = feed.send(30, green=(100, 100, 20), red=(400, 400, 20))
    assert pair.green.why_not == "above the horizon"
    assert pair.red.found

    # A camera level 1e308 m up: a marker below the horizon meets the floor
    # beyond the largest double, 1e308 / 0.212 m ahead; no place.
    broadcaster.sendTransform(broadcast((np.array([0.0, 0.0, 1e308]), level[1]), 35))
    pair = feed.send(35, green=(100, 100, 20), red=(400, 400, 20))
    assert pair.red.why_not == "no finite place" and not pair.red.found and not pair.pose_found

    # A transform that comes while the frame waits for it (~tf_timeout is
    # 0.5 s) is used, sent once the frame is answered on pos_points; one that
    # comes after it is not, and the next frame of that stamp finds it.
    import rospy
    from std_msgs.msg import Float32MultiArray
    answered = queue.Queue()
    answers = rospy.Subscriber("/pos_points", Float32MultiArray, answered.put)
    assert wait_until(lambda: answers.get_num_connections() > 0, 30)
    feed.publish(40)
    answered.get(timeout=10)
    answers.unregister()
    broadcaster.sendTransform(broadcast(poses[10], 40))
    assert feed.floor.get(timeout=10).green.found
    started = time.monotonic()
    assert feed.send(50).green.why_not == "no transform"
    assert time.monotonic() - started >= 0.45
    broadcaster.sendTransform(broadcast(poses[10], 50))
    assert feed.send(50).green.found


def floor_scene():
    """The camera stand-in's floor: a camera 0.5 m above it, tilted 30
    degrees down, looking along x, through a wide lens that bends straight
    lines; 1280x960."""
    import camera_standin
    return camera_standin.FloorScene()


# That camera written out here: its lens, and its optical axes (columns x
# right, y down, z ahead) and place in the floor frame.
SCENE_K = np.array([[900.0, 0.0, 641.5], [0.0, 905.0, 478.0], [0.0, 0.0, 1.0]])
SCENE_D = np.array([-0.25, 0.08, 0.0005, -0.0003, 0.0])
SCENE_AXES = np.column_stack([[0.0, -1.0, 0.0], [-0.5, 0.0, -math.sqrt(3) / 2], [math.sqrt(3) / 2, 0.0, -0.5]])
SCENE_ORIGIN = np.array([0.0, 0.0, 0.5])


def rotation_of(q):
    """The rotation matrix of the unit quaternion q (x, y, z, w)."""
    x, y, z, w = q.x, q.y, q.z, q.w
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def check_rendered(floor, image, discs):
    """The scene as stated is the camera written out above, and each disc
    ((x, y), bgr) is drawn where that camera sees it: its pixels' centroid
    within 0.4 px of its centre's image, as OpenCV projects it."""
    import cv2
    from std_msgs.msg import Header
    info = floor.camera_info(Header())
    assert np.allclose(np.reshape(info.K, (3, 3)), SCENE_K) and np.allclose(info.D, SCENE_D)
    body, optical = floor.mounting()
    assert (body.header.frame_id, body.child_frame_id, optical.child_frame_id) == (
        "base_footprint", floor.BODY_FRAME, floor.OPTICAL_FRAME)
    t, zero = body.transform.translation, optical.transform.translation
    assert np.allclose([t.x, t.y, t.z], SCENE_ORIGIN) and [zero.x, zero.y, zero.z] == [0.0, 0.0, 0.0]
    axes = rotation_of(body.transform.rotation) @ rotation_of(optical.transform.rotation)
    assert np.allclose(axes, SCENE_AXES, atol=1e-12), axes
    for place, bgr in discs:
        mask = np.all(image == np.array(bgr, np.uint8), axis=2).astype(np.uint8)
        moments = cv2.moments(mask, True)
        seen = np.array([moments["m10"], moments["m01"]]) / moments["m00"]
        in_camera = (np.array([place[0], place[1], 0.0]) - SCENE_ORIGIN) @ SCENE_AXES
        centre, _ = cv2.projectPoints(in_camera.reshape(1, 3), np.zeros(3), np.zeros(3), SCENE_K, SCENE_D)
        assert np.hypot(*(seen - centre.ravel())) < 0.4, (place, seen, centre)


@pytest.mark.parametrize("green,red,radius,tolerance", [
    ((1.2, 0.3), (0.9, -0.2), 0.03, "1 cm"),
    ((1.9, -0.5), (1.6, 0.1), 0.04, "1 cm"),
    ((3.8, 0.4), (3.5, -0.5), 0.12, "1 %"),
], ids=["near", "2 m", "4 m"])
def test_markers_on_a_rendered_floor_are_placed_as_accurately_as_promised(start_node, green, red, radius,
                                                                          tolerance):
    import rospy
    import tf2_ros
    from sensor_msgs.msg import CameraInfo, Image
    from std_msgs.msg import Header
    from tandrik.msg import FloorMarkerPair
    name = "floor_render_" + str(int(green[0] * 10))
    start_node(f"__name:={name}", "_on_arrival:=true", "_floor_frame:=base_footprint", "_tf_timeout:=1.0")
    floor = floor_scene()
    static = tf2_ros.StaticTransformBroadcaster()
    static.sendTransform(floor.mounting(rospy.Time(0)))
    info_pub = rospy.Publisher("/gscam/camera_info", CameraInfo, queue_size=1, latch=True)
    info_pub.publish(floor.camera_info(Header(frame_id=floor.OPTICAL_FRAME)))
    reports = queue.Queue()
    image_pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=1)
    sub = rospy.Subscriber("/floor_markers", FloorMarkerPair, reports.put)
    try:
        assert wait_until(lambda: image_pub.get_num_connections() > 0 and sub.get_num_connections() > 0
                          and info_pub.get_num_connections() > 0, 30)
        image = floor.draw([(green, radius, (0, 200, 0)), (red, radius, (0, 0, 230))])
        check_rendered(floor, image, [(green, (0, 200, 0)), (red, (0, 0, 230))])
        msg = image_message(image)
        msg.header.frame_id = floor.OPTICAL_FRAME

        def report():
            msg.header.stamp = rospy.Time.now()
            image_pub.publish(msg)
            return reports.get(timeout=20)
        # Again until the latched calibration has come (a frame never waits
        # for one; it does wait up to ~tf_timeout for the mounting).
        pair = report()
        deadline = time.monotonic() + 20
        while pair.green.why_not == "no camera calibration" and time.monotonic() < deadline:
            pair = report()
    finally:
        image_pub.unregister()
        sub.unregister()
        info_pub.unregister()
    for marker, truth in ((pair.green, green), (pair.red, red)):
        assert marker.found, marker
        error = math.hypot(marker.point.x - truth[0], marker.point.y - truth[1])
        allowed = 0.01 if tolerance == "1 cm" else 0.01 * math.hypot(*truth)
        assert error <= allowed, f"{truth}: placed at ({marker.point.x:.4f}, {marker.point.y:.4f}), {error * 100:.2f} cm off"
    if math.dist(green, red) >= 0.3 and tolerance == "1 cm":
        heading = math.atan2(green[1] - red[1], green[0] - red[0])
        assert abs(pair.pose.theta - heading) <= math.radians(1.0), (pair.pose.theta, heading)


def test_a_homography_set_while_running_places_the_next_frames(start_node, floor_feed):
    """~set_floor_homography: refused whole when it is not a homography or
    names no floor frame; taken from the next frame on, turning the floor
    output on when it was off."""
    import rospy
    from tandrik.srv import SetFloorHomography
    start_node("__name:=floor_live", "_on_arrival:=true")
    rospy.wait_for_service("/floor_live/set_floor_homography", 30)
    use = rospy.ServiceProxy("/floor_live/set_floor_homography", SetFloorHomography)
    for homography, frame, why in (([0.01] * 8, "base_footprint", "nine numbers"),
                                   ([1, 2, 3, 2, 4, 6, 0, 0, 1], "base_footprint", "floor_homography"),
                                   ([float("nan")] + HOMOGRAPHY[1:], "base_footprint", "floor_homography"),
                                   (HOMOGRAPHY, "", "floor_frame")):
        answer = use(homography, frame)
        assert not answer.ok and why in answer.why, (homography, frame, answer)

    assert use(HOMOGRAPHY, "base_footprint").ok
    feed = floor_feed()
    pair = feed.send(60)
    u, v = centroid(GREEN)
    assert pair.header.frame_id == "base_footprint"
    assert np.allclose(point(pair.green), [u / 100, v / 100, 0.0], atol=1e-9)

    # Twice the scale, from the next frame.
    assert use([2 * h for h in HOMOGRAPHY[:8]] + [1.0], "").ok
    assert np.allclose(point(feed.send(61).green), [u / 50, v / 50, 0.0], atol=1e-9)

    # Any non-zero multiple of a homography is the same homography; a
    # singular one is refused at every scale.
    for scale in (-1.0, -250.0, 1e-6, 1e6):
        assert use([scale * h for h in HOMOGRAPHY], "").ok, scale
        assert np.allclose(point(feed.send(62).green), [u / 100, v / 100, 0.0], atol=1e-9), scale
        answer = use([scale * h for h in (1, 2, 3, 2, 4, 6, 0, 0, 1)], "")
        assert not answer.ok and "floor_homography" in answer.why, (scale, answer)


def pitched_up(degrees, height=0.5):
    """A camera `height` m above the floor's origin looking along x, pitched
    up by `degrees`, through K: the homography from its pixels to the
    floor, the inverse of K [r1 r2 t] (w = 1 / depth, positive on the
    floor), and its optical axes in the floor frame (columns x, y, z)."""
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    f, cx, cy = K[0], K[2], K[5]
    floor_to_image = np.array([[cx * c, -f, -cx * height * s],
                               [f * s + cy * c, 0.0, height * (f * c - cy * s)],
                               [c, 0.0, -height * s]])
    axes = np.column_stack([[0.0, -1.0, 0.0], [s, 0.0, -c], [c, 0.0, s]])
    return np.linalg.inv(floor_to_image), (np.array([0.0, 0.0, height]), axes)


@pytest.mark.parametrize("sign", [1.0, -1.0], ids=["as a fit gives it", "its negative"])
def test_a_camera_tilted_up_places_what_its_lower_rows_see(start_node, floor_feed, sign):
    """3 degrees up, the horizon crosses the frame at row 240 + 800 tan 3° =
    281.9: the frame's centre sees the sky, the markers below it the floor."""
    homography, camera = pitched_up(3.0)
    homography = sign * homography / abs(homography[2, 2])
    start_node("__name:=floor_tilted_up", "_on_arrival:=true", "_floor_frame:=base_footprint",
               f"_floor_homography:={[float(h) for h in homography.ravel()]}")
    feed = floor_feed()
    green, red = (300, 380, 21), (150, 430, 21)
    pair = feed.send(3, green=green, red=red)
    for marker, square in ((pair.green, green), (pair.red, red)):
        assert marker.found, marker
        assert np.allclose(point(marker), expected_place(centroid(square), *camera), atol=1e-6), marker
    pair = feed.send(4, green=(300, 200, 21), red=red)
    assert pair.green.why_not == "above the horizon" and pair.red.found


def test_a_new_homography_begins_a_new_track_at_its_place(start_node, floor_feed):
    """The same floor through another homography (the floor 1 m on): the
    next frame's track is a new one, at the new place; the same homography
    again, or any non-zero multiple of it (the same map), keeps the track."""
    import rospy
    from nav_msgs.msg import Odometry
    from tandrik.msg import PairTrack
    from tandrik.srv import SetFloorHomography
    start_node("__name:=floor_new_track", "_on_arrival:=true", "_floor_frame:=base_footprint",
               "_pair_frame:=marker_pair", "_track:=true", f"_floor_homography:={HOMOGRAPHY}")
    odometry, tracks = queue.Queue(), queue.Queue()
    subs = [rospy.Subscriber("/pair_odom", Odometry, odometry.put), rospy.Subscriber("/pair_track", PairTrack, tracks.put)]
    try:
        assert wait_until(lambda: all(sub.get_num_connections() > 0 for sub in subs), 30)
        feed = floor_feed()

        def frame(stamp):
            """The track's account and odometry of the frame of `stamp`."""
            feed.send(stamp)
            track = tracks.get(timeout=10)
            odom = odometry.get(timeout=10)
            assert track.header.stamp == odom.header.stamp == rospy.Time(stamp)
            return track, (odom.pose.pose.position.x, odom.pose.pose.position.y)
        # A camera's pace, well within the track's coasting time.
        for stamp in (1.0, 1.125):
            first, place = frame(stamp)
            assert place == pytest.approx((2.67, 1.67), abs=1e-6)
        use = rospy.ServiceProxy("/floor_new_track/set_floor_homography", SetFloorHomography)
        moved = HOMOGRAPHY[:2] + [1.0] + HOMOGRAPHY[3:]
        assert use(moved, "").ok
        track, place = frame(1.25)
        assert track.track_id == first.track_id + 1 and not track.rejected and track.age == 0
        assert place == pytest.approx((3.67, 1.67), abs=1e-6)
        for stamp, scale in ((1.375, 1.0), (1.5, -1.0), (1.625, 3.0), (1.75, -0.1)):
            assert use([scale * h for h in moved], "").ok
            again, place = frame(stamp)
            assert again.track_id == track.track_id and not again.rejected, (scale, again)
            assert place == pytest.approx((3.67, 1.67), abs=1e-6), scale
    finally:
        for sub in subs:
            sub.unregister()


def test_the_pairs_transform_goes_out_once_a_stamp(start_node, floor_feed):
    """A camera that stamps its frames 0, then one that stamps two frames
    alike: every frame on floor_markers, the pair on tf once a stamp, each
    after the last, as a tf2 listener takes them."""
    import rospy
    from tf2_msgs.msg import TFMessage
    start_node("__name:=floor_tf_stamps", "_on_arrival:=true", "_floor_frame:=base_footprint",
               "_pair_frame:=marker_pair", f"_floor_homography:={HOMOGRAPHY}")
    sent = queue.Queue()
    sub = rospy.Subscriber("/tf", TFMessage, lambda m: [sent.put(t) for t in m.transforms
                                                        if t.child_frame_id == "marker_pair"])
    try:
        assert wait_until(lambda: sub.get_num_connections() > 0, 30)
        feed = floor_feed()
        # Green at (1.195, 2.195) throughout; red at (4.145, 1.145), then
        # from the second frame of each stamp at (2.145, 1.145).
        for stamp, red in ((0, RED), (0, (200, 100, 30)), (0, (200, 100, 30)),
                           (1, RED), (1, (200, 100, 30)), (2, RED)):
            assert feed.send(stamp, red=red).pose_found
        got = [sent.get(timeout=10) for _ in range(3)]
        assert [t.header.stamp for t in got] == [rospy.Time(0), rospy.Time(1), rospy.Time(2)]
        assert all(t.transform.translation.x == pytest.approx(2.67) for t in got)
        assert feed.send(3, red=(200, 100, 30)).pose_found
        last = sent.get(timeout=10)
        assert last.header.stamp == rospy.Time(3) and last.transform.translation.x == pytest.approx(1.67)
    finally:
        sub.unregister()


def test_the_tuners_spots_place_a_marker_where_it_was_taped(ros_env, workdir, start_node):
    """Four spots measured through the tuner with a marker centred on a
    pixel each, 1 cm a pixel: the fit the node then places by puts a marker
    where its place says, to a micrometre."""
    import threading
    import rospy
    from sensor_msgs.msg import Image
    from tandrik.msg import FloorMarkerPair, MarkerPair
    from test_tuner import Tuner
    start_node("__name:=floor_spots", "_on_arrival:=true", "_show_windows:=false")
    tuner = Tuner(ros_env, workdir, "_finder:=/floor_spots")
    shown, running = [(100, 100, 21)], [True]
    pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)

    def camera():
        while running[0]:
            pub.publish(image_message(scene(green=shown[0])))
            time.sleep(1 / 30)   # a camera's pace
    thread = threading.Thread(target=camera, daemon=True)
    thread.start()
    reports, seen = queue.Queue(), []
    subs = [rospy.Subscriber("/floor_markers", FloorMarkerPair, reports.put),
            rospy.Subscriber("/markers", MarkerPair, lambda m: seen.append(m.green))]
    try:
        # Squares of 21 pixels: each centred on the pixel 10 on from its
        # corner, measured once the finder sees it there.
        for square in ((100, 100, 21), (500, 120, 21), (120, 380, 21), (480, 400, 21)):
            shown[0] = square
            u, v = square[0] + 10, square[1] + 10
            assert wait_until(lambda: seen and (seen[-1].column, seen[-1].row) == (u, v), 10)
            status, answer = tuner.json("POST", "/floor/spots", {"marker": "green", "x": u / 100, "y": v / 100})
            assert status == 200, answer
        status, answer = tuner.json("POST", "/floor/use", {"floor_frame": "base_footprint"})
        assert status == 200, answer
        shown[0] = (300, 250, 21)
        green = reports.get(timeout=10).green
        while not (green.found and abs(green.point.x - 3.1) < 0.1):   # a frame of the new square
            green = reports.get(timeout=10).green
        assert (green.point.x, green.point.y) == pytest.approx((3.1, 2.6), abs=1e-6)
    finally:
        running[0] = False
        thread.join(5)
        for sub in subs:
            sub.unregister()
        pub.unregister()
        assert tuner.stop()[0] == 0


def test_a_remapped_camera_is_calibrated_on_its_own_info_topic(start_node, floor_feed):
    """The README's `rosrun tandrik tandrik gscam/image_raw:=/usb_cam/image_raw`:
    the calibration is the one beside the image topic, /usb_cam/camera_info."""
    import tf2_ros
    start_node("__name:=floor_usb_cam", "gscam/image_raw:=/usb_cam/image_raw", "_on_arrival:=true",
               "_floor_frame:=base_footprint", "_tf_timeout:=0.5")
    feed = floor_feed(image_topic="/usb_cam/image_raw", info_topic="/usb_cam/camera_info")
    broadcaster = tf2_ros.TransformBroadcaster()
    assert wait_until(lambda: broadcaster.pub_tf.get_num_connections() > 0, 30)
    origin, rotation = looking_down(1.0)
    feed.send_info()
    pair = feed.until(5, lambda p: p.green.found, timeout=5,
                      before=lambda: broadcaster.sendTransform(broadcast((origin, rotation), 5)))
    for marker, square in ((pair.green, GREEN), (pair.red, RED)):
        assert marker.found, marker
        assert np.allclose(point(marker), expected_place(centroid(square), origin, rotation), atol=1e-6), marker


@pytest.mark.parametrize("tf_timeout,floor_reports", [("0.05", True), ("1e9", False)],
                         ids=["the default wait", "a wait for ever"])
def test_a_missing_transform_holds_up_no_frame(start_node, floor_feed, tf_timeout, floor_reports):
    """A calibrated camera without its transform, at 30 frames a second:
    every frame is answered on pos_points at once, whatever the floor's wait
    for the transform; the floor reports each frame once its wait is up."""
    import rospy
    from std_msgs.msg import Float32MultiArray
    start_node(f"__name:=floor_no_tf_{tf_timeout.replace('.', '_')}", "_on_arrival:=true",
               "_console_lines:=false", "_floor_frame:=base_footprint", f"_tf_timeout:={tf_timeout}")
    answered = []
    sub = rospy.Subscriber("/pos_points", Float32MultiArray, lambda _: answered.append(time.monotonic()))
    feed = floor_feed()
    try:
        assert wait_until(lambda: sub.get_num_connections() > 0, 30)
        feed.send_info()
        if floor_reports:
            assert feed.until(1, lambda p: p.green.why_not == "no transform").green.why_not == "no transform"
        del answered[:]
        while not feed.floor.empty():
            feed.floor.get()
        sent = []
        start = time.monotonic()
        for i in range(60):
            # A camera's pace: frame i at i / 30 s.
            time.sleep(max(0.0, start + i / 30 - time.monotonic()))
            sent.append(time.monotonic())
            feed.publish(100 + i)
        if os.environ.get("TANDRIK_SANITIZED"):
            # The sanitized node falls behind a camera's pace by itself, more
            # or less as the machine is loaded (37 to 53 of 60 seen), and drops
            # what it cannot take, so answers no longer pair with frames. A
            # frame path held up by the floor answered 1 of 60 with the long
            # wait; with the default wait it answered 49, which this count
            # cannot tell from a sound path here: the release build's can.
            assert wait_until(lambda: len(answered) >= 60, 10) or len(answered) >= 20, len(answered)
        else:
            assert wait_until(lambda: len(answered) >= 60, 10) or len(answered) >= 58, len(answered)
            delays = [a - s for a, s in zip(answered, sent)]
            assert statistics.median(delays) < 0.2, delays
        if floor_reports:
            assert wait_until(lambda: feed.floor.qsize() >= len(answered), 10), feed.floor.qsize()
            assert all(feed.floor.get().green.why_not == "no transform" for _ in range(len(answered)))
        else:
            # The first frame after the calibration came waits still.
            assert feed.floor.qsize() < 60
        # A new homography is taken at once, whatever a frame waits for, and
        # the frames after it are answered as before.
        from tandrik.srv import SetFloorHomography
        name = f"/floor_no_tf_{tf_timeout.replace('.', '_')}/set_floor_homography"
        rospy.wait_for_service(name, 10)
        asked = time.monotonic()
        assert rospy.ServiceProxy(name, SetFloorHomography)(HOMOGRAPHY, "").ok
        assert time.monotonic() - asked < 1.0
        before = len(answered)
        feed.publish(200)
        assert wait_until(lambda: len(answered) > before, 5), len(answered)
    finally:
        sub.unregister()


def test_the_floor_scene_shakes_hides_and_distracts_as_asked():
    """--marker-noise moves each marker's centre in the image by that many
    pixels' standard deviation; --hide leaves a marker out; --distractor
    draws a larger disc of its colour where asked; the pair's true velocity
    is the change of its places from one frame to the next."""
    import cv2
    import camera_standin
    plain = camera_standin.FloorScene(640, 480)
    scene = camera_standin.FloorScene(640, 480, marker_noise=1.0, hidden=[("green", 3, 4)],
                                      distractors=[("red", 5, 6, (1.0, -0.4), 0.08)])

    def pixels(image, bgr):
        mask = np.all(image == np.array(bgr, np.uint8), axis=2).astype(np.uint8)
        moments = cv2.moments(mask, True)
        centre = (moments["m10"] / moments["m00"], moments["m01"] / moments["m00"]) if moments["m00"] else None
        return centre, int(mask.sum())

    moved = [np.subtract(pixels(scene.frame(k), camera_standin.RED_BGR)[0],
                         pixels(plain.frame(k), camera_standin.RED_BGR)[0]) for k in range(7, 207)]
    # 200 frames: the standard deviation within about 10 % of 1 px.
    assert np.all(np.abs(np.std(moved, axis=0) - 1.0) < 0.2), np.std(moved, axis=0)
    assert pixels(scene.frame(3), camera_standin.GREEN_BGR)[1] == 0
    assert pixels(scene.frame(2), camera_standin.GREEN_BGR)[1] > 100
    marker_area = pixels(plain.frame(5), camera_standin.RED_BGR)[1]
    assert pixels(scene.frame(5), camera_standin.RED_BGR)[1] > 2 * marker_area

    (x, y, heading), (forward, left, turn) = scene.pair_truth(10)
    (green, red), (green_next, red_next) = plain.places(10.0), plain.places(10.01)
    seconds = 0.01 / scene.rate
    vx = ((green_next[0] + red_next[0]) - (green[0] + red[0])) / 2 / seconds
    vy = ((green_next[1] + red_next[1]) - (green[1] + red[1])) / 2 / seconds
    assert forward == pytest.approx(math.cos(heading) * vx + math.sin(heading) * vy, abs=1e-3)
    assert left == pytest.approx(-math.sin(heading) * vx + math.cos(heading) * vy, abs=1e-3)
    heading_next = math.atan2(green_next[1] - red_next[1], green_next[0] - red_next[0])
    assert turn == pytest.approx((heading_next - heading) / seconds, abs=1e-3)
