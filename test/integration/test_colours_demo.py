"""The colour demo as a user starts it, `roslaunch tandrik demo.launch
colours:=true`, with the camera stand-in's truth turned on: what a listener
of blobs and of pos_points gets, frame by frame, against where the stand-in
drew each marker, and the report printer's line of the blobs."""
import math
import os
import signal
import threading

import cv2
import numpy as np
import pytest
import yaml

from conftest import REPO, start_launch, wait_until

FRAMES = 30


def config(name):
    with open(os.path.join(REPO, "config", name), encoding="utf-8") as f:
        return yaml.safe_load(f)


class Listener:
    """Everything the graph publishes on one topic, in the order it came."""

    def __init__(self, topic, kind):
        import rospy
        self.messages = []
        self.sub = rospy.Subscriber(topic, kind, self.messages.append)

    def connected(self):
        return self.sub.get_num_connections() > 0


@pytest.fixture(scope="module")
def colour_demo(ros_env):
    """The demo's graph, started once, until the node has answered FRAMES
    frames. The listeners of blobs and pos_points are connected before the
    truth's, for which the stand-in waits to play its first frame: so the
    i-th report and the i-th list of blobs are of one frame. Yields the
    first FRAMES lists and reports, the truths by stamp and what roslaunch
    prints; the master's parameters are left as they were found."""
    import rosparam
    import rospy
    from std_msgs.msg import Float32MultiArray
    from tandrik.msg import BlobArray
    parameters_before = set(rosparam.list_params("/"))
    blobs = Listener("/blobs", BlobArray)
    reports = Listener("/pos_points", Float32MultiArray)
    launch = start_launch(ros_env, "demo.launch", "colours:=true", "standin_args:=--truth --speed 10")
    printed = bytearray()
    reader = threading.Thread(target=lambda: [printed.extend(chunk) for chunk in iter(
        lambda: launch.stdout.read1(65536), b"")], daemon=True)
    reader.start()
    truths = {}
    truth = None
    try:
        assert wait_until(lambda: blobs.connected() and reports.connected() or launch.poll() is not None, 60), \
            bytes(printed).decode(errors="replace")
        assert launch.poll() is None, bytes(printed).decode(errors="replace")
        truth = rospy.Subscriber("/camera_standin/colour_truth", BlobArray,
                                 lambda m: truths.__setitem__(m.header.stamp, m))

        def answered():
            lists = blobs.messages[:FRAMES]
            return (len(lists) == FRAMES and len(reports.messages) >= FRAMES
                    and all(m.header.stamp in truths for m in lists))

        assert wait_until(lambda: answered() or launch.poll() is not None, 120), \
            (len(blobs.messages), len(reports.messages), len(truths), bytes(printed).decode(errors="replace")[-4000:])
        yield dict(blobs=blobs.messages[:FRAMES], reports=reports.messages[:FRAMES], truths=truths,
                   printed=printed)
    finally:
        for listener in (blobs, reports):
            listener.sub.unregister()
        if truth:
            truth.unregister()
        os.killpg(launch.pid, signal.SIGINT)
        launch.wait(60)
        reader.join(30)
        for name in set(rosparam.list_params("/")) - parameters_before:
            rosparam.delete_param(name)


def disc_area(radius):
    """The contour area of a disc as the stand-in draws it (cv2.circle,
    filled): the same wherever it lies."""
    canvas = np.zeros((2 * radius + 5, 2 * radius + 5), np.uint8)
    cv2.circle(canvas, (radius + 2, radius + 2), radius, 255, -1)
    contours, _ = cv2.findContours(canvas, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    return cv2.contourArea(contours[0])


def expected_blobs(truth, names):
    """The frame's markers as the node lists them: the classes in the
    config's order, each class's largest first (the stand-in's radii differ
    within a class)."""
    return sorted(truth.blobs, key=lambda b: (names.index(b.colour), -b.width))


def test_every_blob_of_every_class_is_a_marker_where_the_standin_drew_it(colour_demo):
    """Matched to the truth by stamp, for every frame: one blob per marker,
    of its class, at its centre, with its box and its disc's area, and
    nothing else. The noise (6 a channel at most) moves no pixel across a
    class's bounds: the markers' saturation stays near 200 and above, the
    grey's and the faded patches' near 100 and below, against the classes'
    120. So each blob is the drawn disc, whose outline is symmetric about
    its whole-pixel centre: the centroid is that centre but for the doubles'
    rounding, hence 1e-6 pixels."""
    names = [c["name"] for c in config("colours.yaml")["colours"]]
    for message in colour_demo["blobs"]:
        truth = colour_demo["truths"][message.header.stamp]
        expected = expected_blobs(truth, names)
        assert [(b.colour, b.x, b.y, b.width, b.height) for b in message.blobs] == \
            [(b.colour, b.x, b.y, b.width, b.height) for b in expected], message.header.stamp
        for blob, marker in zip(message.blobs, expected):
            assert math.hypot(blob.column - marker.column, blob.row - marker.row) < 1e-6, (blob, marker)
            assert blob.area == disc_area((marker.width - 1) // 2), (blob, marker)


def test_pos_points_reports_the_largest_green_and_red_classes_blobs(colour_demo):
    """The report of each frame is of its largest green and largest red
    marker, in the output frame of config/tandrik.yaml's origin."""
    settings = config("tandrik.yaml")

    def place(marker):
        return [marker.column - settings["origin_column"], settings["origin_row"] - marker.row, 0.0]

    for message, report in zip(colour_demo["blobs"], colour_demo["reports"]):
        truth = colour_demo["truths"][message.header.stamp]

        def largest(name):
            return max((b for b in truth.blobs if b.colour == name), key=lambda b: b.width)

        assert list(report.data) == place(largest("red")) + place(largest("green")), message.header.stamp


def test_the_report_printer_lists_a_frames_blobs_by_class(colour_demo):
    """A line of the demo's terminal is a frame's markers, class by class in
    the config's order, each centre rounded to the pixel."""
    names = [c["name"] for c in config("colours.yaml")["colours"]]

    def line(blobs):
        return "  ".join(name + " " + " ".join(f"({b.column:.0f}, {b.row:.0f})" for b in blobs if b.colour == name)
                         for name in names)

    def a_frame_printed():
        frames = {line(expected_blobs(t, names)) for t in list(colour_demo["truths"].values())}
        text = bytes(colour_demo["printed"]).decode(errors="replace")
        return frames & {printed.strip() for printed in text.splitlines()}

    assert wait_until(a_frame_printed, 30), bytes(colour_demo["printed"]).decode(errors="replace")[-4000:]
