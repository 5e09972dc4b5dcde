"""The feed a controller acts on: the stamped report on markers beside
pos_points, frames answered on arrival, and recordings replayed with their
stamps."""
import os
import queue
import signal
import time

import numpy as np
import pytest

from conftest import (SENTINEL, expected_report, image_message, play_recording, scene,
                      wait_until, write_recording)

GREEN_MARKER = (100, 200, 40)
RED_MARKER = (400, 100, 30)


class Feed:
    """A camera and both reports of the node in namespace `ns`."""

    def __init__(self, ns="", report_topic="pos_points", markers_topic="markers"):
        import rospy
        from sensor_msgs.msg import Image
        from std_msgs.msg import Float32MultiArray
        from tandrik.msg import MarkerPair
        self.reports, self.markers = queue.Queue(), queue.Queue()
        self.pub = rospy.Publisher(ns + "/gscam/image_raw", Image, queue_size=1000)
        self.subs = [rospy.Subscriber(f"{ns}/{report_topic}", Float32MultiArray, self.reports.put),
                     rospy.Subscriber(f"{ns}/{markers_topic}", MarkerPair, self.markers.put,
                                      queue_size=1000)]

    def wait_connected(self, timeout=30):
        assert wait_until(lambda: self.pub.get_num_connections() > 0
                          and all(s.get_num_connections() > 0 for s in self.subs), timeout), \
            "node did not connect"

    def send(self, pixels, stamp=(0, 0), frame_id="", encoding="bgr8"):
        import rospy
        msg = image_message(pixels, encoding)
        msg.header.stamp = rospy.Time(*stamp)
        msg.header.frame_id = frame_id
        self.pub.publish(msg)

    def next(self, timeout=10):
        """The next pos_points report and the next markers message."""
        return list(self.reports.get(timeout=timeout).data), self.markers.get(timeout=timeout)

    def nothing_more(self, wait=0.6):
        """No report for `wait` seconds. A frame sent after, whose reports
        must come next (next_is), tells the same without the pause."""
        time.sleep(wait)
        assert self.reports.empty() and self.markers.empty()

    def next_is(self, pixels, stamp, frame_id=""):
        """Sends a frame and checks that the next reports are its own: none
        came for the frames before it that were not to be answered."""
        self.send(pixels, stamp=stamp, frame_id=frame_id)
        report, pair = self.next()
        assert (pair.header.stamp.secs, pair.header.stamp.nsecs) == stamp and pair.header.frame_id == frame_id
        return report, pair

    def close(self):
        self.pub.unregister()
        for sub in self.subs:
            sub.unregister()


@pytest.fixture
def feed():
    feeds = []

    def make(*args):
        feeds.append(Feed(*args))
        return feeds[-1]

    yield make
    for f in feeds:
        f.close()


def marker_fields(marker):
    return (marker.found, marker.x, marker.y, marker.column, marker.row, marker.area)


def expected_marker(square):
    """A square of side s (top-left x, y) is found at its truncated centre,
    with contour area (s - 1) squared; a missing one is all sentinel and 0."""
    if square is None:
        return (False, -5000.0, -5000.0, 0, 0, 0.0)
    x, y, side = square
    column, row = x + (side - 1) // 2, y + (side - 1) // 2
    return (True, float(column - 640), float(800 - row), column, row, float((side - 1) ** 2))


FRAMES = [
    # id, green square, red square
    ("both", GREEN_MARKER, RED_MARKER),
    ("green only", GREEN_MARKER, None),
    ("red only", None, RED_MARKER),
    ("none", None, None),
    ("in the corners", (600, 440, 40), (0, 0, 30)),
]


def check_pair(report, pair, green, red, stamp, frame_id):
    assert report == expected_report(green=green, red=red)
    assert (pair.header.stamp.secs, pair.header.stamp.nsecs) == stamp
    assert pair.header.frame_id == frame_id
    assert marker_fields(pair.red) == expected_marker(red)
    assert marker_fields(pair.green) == expected_marker(green)
    # Field for field what pos_points says of the same frame.
    assert [pair.red.x, pair.red.y, 0.0, pair.green.x, pair.green.y, 0.0] == report


def test_markers_carry_each_frames_header_and_agree_with_pos_points(start_node, feed):
    start_node("__name:=stamped")
    cam = feed()
    cam.wait_connected()
    for i, (name, green, red) in enumerate(FRAMES):
        stamp = (1700000000 + i, 123456789 * i % 1000000000)
        cam.send(scene(green=green, red=red), stamp=stamp, frame_id="camera_" + name)
        report, pair = cam.next()
        check_pair(report, pair, green, red, stamp, "camera_" + name)

    # A frame that cannot be converted gets neither report; the next one both.
    cam.send(np.zeros((48, 64, 3), np.uint8), stamp=(5, 0), encoding="no_such_encoding")
    report, pair = cam.next_is(np.zeros((0, 0, 3), np.uint8), (6, 0), "empty")
    assert report == SENTINEL
    assert not pair.red.found and not pair.green.found
    # Both reports of the frame after are its own: neither topic had one
    # more for the refused frame.
    report, pair = cam.next_is(scene(green=GREEN_MARKER), (7, 0), "after")
    check_pair(report, pair, GREEN_MARKER, None, (7, 0), "after")


def test_namespace_and_remapping_move_markers_with_pos_points(start_node, feed):
    start_node("__ns:=/cam2", "__name:=finder", "markers:=stamped", "pos_points:=points")
    cam = feed("/cam2", "points", "stamped")
    cam.wait_connected()
    cam.send(scene(green=GREEN_MARKER), stamp=(42, 7), frame_id="left")
    report, pair = cam.next()
    check_pair(report, pair, GREEN_MARKER, None, (42, 7), "left")


def test_a_replayed_recording_gives_markers_in_order_with_the_recorded_stamps(
        start_node, feed, workdir, ros_env):
    import rospy
    from sensor_msgs.msg import Image
    path = os.path.join(workdir, "stamped.bag")
    greens = [(40 + 12 * i, 300 - 7 * i, 30) for i in range(20)]
    stamps = write_recording(path, [scene(green=green, red=RED_MARKER) for green in greens], 200,
                             "recorded")
    start_node("__name:=replayed")
    cam = feed()
    cam.wait_connected()
    cam.pub.unregister()  # only rosbag plays frames
    with play_recording(ros_env, path):
        for green, stamp in zip(greens, stamps):
            report, pair = cam.next()
            check_pair(report, pair, green, RED_MARKER, (stamp.secs, stamp.nsecs), "recorded")
    # Nothing more: the next reports are those of a frame sent after.
    cam.pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=1000)
    cam.wait_connected()
    report, pair = cam.next_is(scene(green=GREEN_MARKER), (999, 0), "after")
    assert report == expected_report(green=GREEN_MARKER)


def test_on_arrival_answers_every_frame_of_a_burst_in_order_and_stops_at_once(start_node, feed):
    node = start_node("__name:=prompt", "_on_arrival:=true")
    cam = feed()
    cam.wait_connected()
    cam.send(scene(width=160, height=120))   # the first frame sets everything up
    cam.next()
    # Thirty frames 5 ms apart, a camera at 200 a second: a loop at 10 Hz
    # would find twenty waiting in its queue of 10, and drop some.
    greens = [(5 + 4 * i, 5 + 3 * i, 10) for i in range(30)]
    for i, green in enumerate(greens):
        cam.send(scene(width=160, height=120, green=green), stamp=(300, i))
        time.sleep(0.005)
    for i, green in enumerate(greens):
        report, pair = cam.next()
        assert pair.header.stamp.nsecs == i
        assert report == expected_report(green=green)
    cam.next_is(scene(width=160, height=120), (301, 0))

    started = time.monotonic()
    node.proc.send_signal(signal.SIGINT)
    assert node.proc.wait(10) == 0
    assert time.monotonic() - started < 1.5 * (3 if os.environ.get("TANDRIK_SANITIZED") else 1)


def test_a_full_queue_lets_its_oldest_frames_go(start_node, feed):
    """At a loop rate, frames wait for the loop's next cycle in the
    subscription's queue of 10. Fifteen that come within one cycle leave
    the newest ten to be answered, in order: a controller acts on the
    latest view."""
    start_node("__name:=queued", "_rate:=1.0")
    cam = feed()
    cam.wait_connected()
    # Answered in a cycle: the next is a second away.
    cam.send(scene(width=160, height=120), stamp=(500, 0))
    cam.next(timeout=20)
    greens = [(5 + 4 * i, 5 + 3 * i, 10) for i in range(15)]
    for i, green in enumerate(greens):
        cam.send(scene(width=160, height=120, green=green), stamp=(501, i))
    for i, green in list(enumerate(greens))[5:]:
        report, pair = cam.next()
        assert (pair.header.stamp.secs, pair.header.stamp.nsecs) == (501, i)
        assert report == expected_report(green=green)
    cam.next_is(scene(width=160, height=120), (502, 0))
