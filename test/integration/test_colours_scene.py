"""The camera stand-in's colour scene against config/colours.yaml, read as
OpenCV reads a frame: each class finds exactly the markers of its colour,
where the stand-in says it drew them; and the stand-in's other scenes are
as they were."""
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest
import yaml

from conftest import REPO, SCRIPTS, build_tree_env, wait_until

FRAMES = 30


def config(name):
    with open(os.path.join(REPO, "config", name), encoding="utf-8") as f:
        return yaml.safe_load(f)


def class_plane(hsv, colour):
    """The pixels of a class: its hue range, one that wraps through 0 as two
    ranges, and its saturation and value ranges (all of 0..255 when left
    out), by cv2.inRange."""
    low, high = colour["hue"]
    saturation = colour.get("saturation", [0, 255])
    value = colour.get("value", [0, 255])
    hues = [(low, high)] if low <= high else [(low, 179), (0, high)]
    plane = np.zeros(hsv.shape[:2], np.uint8)
    for first, last in hues:
        plane |= cv2.inRange(hsv, (first, saturation[0], value[0]), (last, saturation[1], value[1]))
    return plane


def outer_blobs(plane, area_min, area_max):
    """[((column, row), (x, y, width, height))] of a plane's outermost blobs
    whose contour area lies strictly between the bounds."""
    contours, _ = cv2.findContours(plane, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    blobs = []
    for contour in contours:
        if area_min < cv2.contourArea(contour) < area_max:
            m = cv2.moments(contour)
            blobs.append(((m["m10"] / m["m00"], m["m01"] / m["m00"]), cv2.boundingRect(contour)))
    return blobs


@pytest.mark.python_only
def test_each_class_of_the_config_finds_exactly_the_markers_of_its_colour(ros_env):
    """Frames and truth as the running stand-in publishes them, matched by
    stamp. A marker is a whole disc at a whole pixel, which its centroid
    gives back to a hundredth of a pixel whatever the noise."""
    import rospy
    from sensor_msgs.msg import Image
    from tandrik.msg import BlobArray
    classes = config("colours.yaml")["colours"]
    defaults = config("tandrik.yaml")
    frames, truths = {}, {}
    subs = [rospy.Subscriber("/gscam/image_raw", Image, lambda m: frames.__setitem__(m.header.stamp, m),
                             queue_size=100),
            rospy.Subscriber("/camera_standin/colour_truth", BlobArray,
                             lambda m: truths.__setitem__(m.header.stamp, m), queue_size=100)]
    standin = subprocess.Popen([sys.executable, os.path.join(SCRIPTS, "camera_standin.py"), "--colours", "--truth",
                                "--speed", "10", "--frames", str(FRAMES)], env=build_tree_env(ros_env),
                               stdout=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: standin.poll() is not None and len(set(frames) & set(truths)) == FRAMES, 60), \
            (standin.poll(), len(frames), len(truths))
    finally:
        for sub in subs:
            sub.unregister()
        if standin.poll() is None:
            standin.kill()
        standin.wait(30)
    assert {blob.colour for truth in truths.values() for blob in truth.blobs} == {c["name"] for c in classes}
    for stamp, msg in frames.items():
        image = np.frombuffer(msg.data, np.uint8).reshape(msg.height, msg.width, 3)
        hsv = cv2.cvtColor(image, cv2.COLOR_BGR2HSV)
        for colour in classes:
            found = outer_blobs(class_plane(hsv, colour), defaults["area_min"], defaults["area_max"])
            drawn = [b for b in truths[stamp].blobs if b.colour == colour["name"]]
            assert len(found) == len(drawn), (colour["name"], found, drawn)
            for marker in drawn:
                match = [box for centre, box in found
                         if np.hypot(centre[0] - marker.column, centre[1] - marker.row) < 0.01]
                assert match == [(marker.x, marker.y, marker.width, marker.height)], (colour["name"], found, marker)


@pytest.mark.python_only
def test_the_synthetic_scene_is_the_sample_image_it_made():
    """config/markers.png is the synthetic scene's first frame at 640x480,
    as the stand-in drew it when the file was made."""
    import camera_standin
    sample = cv2.imread(os.path.join(REPO, "config", "markers.png"), cv2.IMREAD_COLOR)
    assert np.array_equal(camera_standin.SyntheticScene(640, 480).frame(0), sample)
