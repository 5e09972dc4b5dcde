"""The markers on the floor through a homography, on a real graph: placed
as worked out here, set while running, a camera tilted up, a new
homography's new track, the pair's transform once a stamp, the tuner's
spots; and nothing more on the graph while no floor frame is named."""
import math
import queue
import time

import numpy as np
import pytest

from conftest import image_message, scene, wait_until
from floor_helpers import GREEN, HOMOGRAPHY, K, RED, centroid, expected_place, point
from floor_helpers import floor_feed  # noqa: F401  (a fixture)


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
