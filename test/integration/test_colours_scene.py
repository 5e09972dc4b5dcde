"""The camera stand-in's colour scene against config/colours.yaml, read as
OpenCV reads a frame: each class finds exactly the markers of its colour,
where the stand-in says it drew them. The demo's way to it (demo.launch,
demo.py), the report printer's blobs line, the doc's HSV commands; and the
stand-in's synthetic scene as it was."""
import os
import re
import signal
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


@pytest.mark.python_only
def test_demo_launch_colours_gives_the_node_the_classes_and_plays_the_colour_scene(ros_env):
    """As roslaunch would start it (--dump-params, --args: nothing runs),
    and without colours:=true as before: no classes, the synthetic scene."""
    env = build_tree_env(ros_env)

    def roslaunch(*args):
        run = subprocess.run(["roslaunch", *args, "tandrik", "demo.launch", *launch_args], env=env,
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, run
        return run.stdout

    for launch_args, colours in ((["colours:=true"], config("colours.yaml")["colours"]), ([], None)):
        assert yaml.safe_load(roslaunch("--dump-params")).get("/tandrik/colours") == colours
        assert ("--colours" in roslaunch("--args", "/camera_standin")) == bool(colours)
        assert ("--blobs" in roslaunch("--args", "/report_printer")) == bool(colours)


def test_the_demo_with_colours_gives_the_node_the_classes_while_it_runs(ros_env, tmp_path):
    """tools/demo/demo.py --colours on a master that was running before it:
    the node's ~colours are the file's while the demo runs, and gone after
    its Ctrl-C, so that a node started later on that master has none."""
    import rospy
    from sensor_msgs.msg import Image
    frames = []
    sub = rospy.Subscriber("/gscam/image_raw", Image, frames.append, queue_size=1)
    demo = subprocess.Popen([sys.executable, os.path.join(REPO, "tools", "demo", "demo.py"), "--colours",
                             "--node", os.environ["TANDRIK_NODE"], "--log-dir", str(tmp_path / "demo")],
                            env=dict(ros_env, DISPLAY=""), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        assert wait_until(lambda: frames or demo.poll() is not None, 60), demo.poll()
        assert demo.poll() is None, demo.communicate()[0]
        # The colour scene: a marker of every class.
        frame = frames[0]
        hsv = cv2.cvtColor(np.frombuffer(frame.data, np.uint8).reshape(frame.height, frame.width, 3),
                           cv2.COLOR_BGR2HSV)
        assert all(outer_blobs(class_plane(hsv, colour), 50, 20000) for colour in config("colours.yaml")["colours"])
        assert rospy.get_param("/tandrik/colours") == config("colours.yaml")["colours"]
        os.killpg(demo.pid, signal.SIGINT)
        out = demo.communicate(timeout=30)[0].decode(errors="replace")
    finally:
        sub.unregister()
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait()
    assert demo.returncode == 0, out
    assert "The colour scene, with the colour classes of " + os.path.join(REPO, "config", "colours.yaml") in out
    assert not rospy.has_param("/tandrik/colours")


@pytest.mark.python_only
def test_the_docs_ways_of_reading_a_pixels_hsv_print_what_they_say():
    from test_docs import doc_command
    with open(os.path.join(REPO, "docs", "colours.md"), encoding="utf-8") as f:
        said = re.findall(r"^prints `([^`]*)`", f.read(), re.MULTILINE)
    commands = [doc_command("docs/colours.md", "/usr/bin/python3 -c", holding)
                for holding in ("numpy.uint8", "markers.png")]
    printed = [subprocess.run(["bash", "-c", command], cwd=REPO, capture_output=True, text=True, timeout=60).stdout
               for command in commands]
    assert [text.strip() for text in printed] == said


@pytest.mark.python_only
def test_the_blobs_line_gathers_each_class_in_the_order_the_blobs_come():
    import report_printer
    from types import SimpleNamespace as Blob
    blobs = [Blob(colour="green", column=168.4, row=75.6), Blob(colour="green", column=360, row=891),
             Blob(colour="red", column=610, row=201), Blob(colour="blue", column=677, row=35)]
    assert report_printer.describe_blobs(blobs) == "green (168, 76) (360, 891)  red (610, 201)  blue (677, 35)"
    assert report_printer.describe_blobs([]) == "no blobs"
