"""The markers on the floor through a calibrated camera and tf at each
frame's stamp, on a real graph: placed as worked out here, on the camera
stand-in's rendered floor as accurately as promised, a camera remapped
elsewhere, and a missing transform holding up no frame."""
import math
import os
import queue
import statistics
import time

import numpy as np
import pytest

from conftest import image_message, wait_until
from floor_helpers import GREEN, HOMOGRAPHY, RED, broadcast, centroid, expected_place, looking_down, point
from floor_helpers import floor_feed  # noqa: F401  (a fixture)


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
