"""Fitting the node to a robot: private parameters and their checks, live
tuning with dynparam, the image topics, recordings played with rosbag,
image_publisher as the camera, and the launch file with a parameter file."""
import ast
import os
import shutil
import signal
import subprocess
import sys

import cv2
import numpy as np
import pytest

from conftest import (GREY, REPO, image_message, play_recording, start_launch, wait_until,
                      write_recording)
NOT_FOUND = [-5000.0, -5000.0]


def hsv_colour(hue, saturation, value=200):
    """The BGR colour of an HSV triple, as the camera would send it."""
    pixel = np.uint8([[[hue, saturation, value]]])
    return tuple(int(c) for c in cv2.cvtColor(pixel, cv2.COLOR_HSV2BGR)[0, 0])


GREEN = hsv_colour(60, 204)
RED = hsv_colour(0, 204)


def frame(*squares, width=640, height=480):
    """Grey, with squares (x, y, side, bgr) whose top-left pixel is (x, y)."""
    pixels = np.empty((height, width, 3), np.uint8)
    pixels[:] = GREY
    for x, y, side, colour in squares:
        pixels[y:y + side, x:x + side] = colour
    return pixels


def position(square, origin=(640, 800)):
    """A square's report entries: its centre as the node truncates it, in
    the output frame whose origin lies at column, row `origin`."""
    if square is None:
        return NOT_FOUND
    x, y, side = square[:3]
    return [float(x + (side - 1) // 2 - origin[0]), float(origin[1] - (y + (side - 1) // 2))]


def report(red=None, green=None, origin=(640, 800)):
    return position(red, origin) + [0.0] + position(green, origin) + [0.0]


# Each parameter moves the report of one scene. The squares' geometry and
# colours give the expected values: a square of side s has contour area
# (s - 1) squared.
GREEN_SQUARE = (100, 200, 40, GREEN)
RED_SQUARE = (400, 100, 30, RED)
YELLOWISH = (150, 150, 40, hsv_colour(40, 120))    # hue 40: below the green band; pale
PURPLE = (150, 150, 40, hsv_colour(165, 100))      # hue 165: above it, saturation 100
PALE_RED = (300, 250, 30, hsv_colour(0, 120))      # saturation 120: below the red threshold
SMALL_GREEN = (50, 60, 7, GREEN)                    # area 36
BIG_GREEN = (200, 100, 150, GREEN)                  # area 149 * 149 = 22201
PARAMETER_CASES = [
    # id, parameters, squares, report with defaults, report with the parameters
    ("green_hue_min", {"green_hue_min": 35}, [YELLOWISH],
     report(), report(green=YELLOWISH)),
    ("green_hue_max", {"green_hue_max": 170}, [PURPLE],
     report(), report(green=PURPLE)),
    ("green_hue_band_narrowed", {"green_hue_min": 61, "green_hue_max": 150}, [GREEN_SQUARE, RED_SQUARE],
     report(red=RED_SQUARE, green=GREEN_SQUARE), report(red=GREEN_SQUARE)),
    ("red_saturation_min", {"red_saturation_min": 100}, [PALE_RED],
     report(), report(red=PALE_RED)),
    ("area_min", {"area_min": 30}, [SMALL_GREEN],
     report(), report(green=SMALL_GREEN)),
    ("area_max", {"area_max": 23000.5}, [BIG_GREEN, GREEN_SQUARE],
     report(), report(red=GREEN_SQUARE, green=BIG_GREEN)),
    ("origin", {"origin_column": 0, "origin_row": 0}, [GREEN_SQUARE, RED_SQUARE],
     report(red=RED_SQUARE, green=GREEN_SQUARE), report(red=RED_SQUARE, green=GREEN_SQUARE, origin=(0, 0))),
]

DEFAULTS = {"green_hue_min": 51, "green_hue_max": 150, "red_saturation_min": 151,
            "area_min": 50.0, "area_max": 20000.0, "origin_column": 640, "origin_row": 800,
            "rate": 10.0, "show_windows": True, "pair_tf": True, "pixel_sigma": 0.5, "floor_sigma": 0.0,
            "track": False, "track_accel_sigma": 0.5, "track_yaw_accel_sigma": 2.0, "track_gate": 11.34,
            "track_coast": 0.5, "marker_spacing": 0.0}


def param_args(params):
    def text(value):
        return str(value).lower() if isinstance(value, bool) else str(value)
    return [f"_{name}:={text(value)}" for name, value in params.items()]


def reports_for(start_node, camera, name, params, scenes):
    """One node under its own name (parameters stay on the master after a
    node ends), one report for each scene."""
    node = start_node(f"__name:={name}", *param_args(params))
    cam = camera()
    cam.wait_connected()
    got = []
    for squares in scenes:
        cam.send(frame(*squares))
        got.append(list(cam.next_report().data))
    assert node.stop() == 0, node.output()
    return got


def test_explicit_defaults_give_todays_reports(start_node, camera):
    scenes = [case[2] for case in PARAMETER_CASES]
    expected = [case[3] for case in PARAMETER_CASES]
    assert reports_for(start_node, camera, "defaults_implicit", {}, scenes) == expected
    assert reports_for(start_node, camera, "defaults_explicit", DEFAULTS, scenes) == expected


@pytest.mark.parametrize("name,params,squares,expected",
                         [(c[0], c[1], c[2], c[4]) for c in PARAMETER_CASES],
                         ids=[c[0] for c in PARAMETER_CASES])
def test_each_parameter_moves_the_report(start_node, camera, name, params, squares, expected):
    assert reports_for(start_node, camera, "param_" + name, params, [squares]) == [expected]


BAD_VALUES = [
    ({"green_hue_min": 180}, "green_hue_min", "180"),
    ({"green_hue_max": -1}, "green_hue_max", "-1"),
    ({"green_hue_min": 100, "green_hue_max": 90}, "green_hue_min", "100"),
    ({"green_hue_min": "green"}, "green_hue_min", "green"),
    ({"green_hue_max": 150.0}, "green_hue_max", "150"),
    ({"red_saturation_min": 256}, "red_saturation_min", "256"),
    ({"area_min": -1}, "area_min", "-1"),
    ({"area_min": 500, "area_max": 500}, "area_max", "500"),
    ({"area_max": "big"}, "area_max", "big"),
    ({"origin_column": 1.5}, "origin_column", "1.5"),
    ({"rate": 0}, "rate", "0"),
    ({"rate": -2.5}, "rate", "-2.5"),
    ({"show_windows": "no"}, "show_windows", "no"),
    ({"image_transport": "nonesuch"}, "image_transport", "Unable to load plugin for transport 'nonesuch'"),
    ({"diagnostic_rate_tolerance": 1.5}, "diagnostic_rate_tolerance", "1.5"),
    ({"diagnostic_stall_timeout": 0}, "diagnostic_stall_timeout", "0"),
    ({"floor_frame": "base_footprint", "floor_homography": [1, 0, 0, 0, 1, 0]}, "floor_homography", "[1, 0, 0, 0, 1, 0]"),
    ({"floor_frame": "base_footprint", "floor_homography": [1, 2, 3, 2, 4, 6, 0, 0, 1]}, "floor_homography",
     "[1, 2, 3, 2, 4, 6, 0, 0, 1]"),
    ({"floor_homography": [1, 0, 0, 0, 1, 0, 0, 0, 1]}, "floor_homography", "without ~floor_frame"),
    ({"pair_frame": "pair"}, "pair_frame", "without ~floor_frame"),
    ({"floor_frame": "base_footprint", "tf_timeout": -1}, "tf_timeout", "-1"),
    ({"floor_frame": "base_footprint", "track": True}, "track", "without ~pair_frame"),
    ({"pixel_sigma": -0.5}, "pixel_sigma", "-0.5"),
]


@pytest.mark.parametrize("params,name,value", BAD_VALUES, ids=[f"{n}={v}" for _, n, v in BAD_VALUES])
def test_a_bad_value_ends_the_node_before_it_subscribes(start_node, camera, params, name, value):
    # A name of its own for each case: parameters stay on the master.
    node_name = f"bad_{name}_{BAD_VALUES.index((params, name, value))}"
    node = start_node(f"__name:={node_name}", *param_args(params), expected_status=1)
    cam = camera()
    try:
        code = node.proc.wait(20)
    except subprocess.TimeoutExpired:
        pytest.fail("the node kept running: " + node.output())
    errors = [line for line in node.lines() if "~" + name in line]
    assert code == 1 and len(errors) == 1, node.output()
    assert value in errors[0] and "allowed" in errors[0]
    assert "Image received ..." not in node.output()
    import rosgraph
    publishers, subscribers, _ = rosgraph.Master("/tandrik_test").getSystemState()
    assert not any("/" + node_name in nodes for _, nodes in publishers + subscribers)
    cam.no_report(0.3)


# Values far out of every setting's range, and 2^32, one beyond what 32 bits
# hold, as a command line gives them.
EXTREMES = ["1e-300", "1e300", "-1e300", "nan", "inf", "-inf", "4294967296"]
# Of the extremes, those each number setting takes. Each is a double on the
# command line: no whole-number setting takes one.
TAKEN_EXTREMES = {
    "green_hue_min": [], "green_hue_max": [], "red_saturation_min": [],
    "origin_column": [], "origin_row": [],
    "area_min": ["1e-300"],
    "area_max": ["1e300", "inf", "4294967296"],
    "rate": ["1e300", "4294967296"],
    "diagnostic_period": ["1e-300"],
    "diagnostic_rate_tolerance": ["1e-300"],
    "diagnostic_stall_timeout": ["1e-300", "1e300", "4294967296"],
    "marker_height": ["1e-300", "1e300", "-1e300", "4294967296"],
    "tf_timeout": ["1e-300"],
    "pixel_sigma": ["1e-300"], "floor_sigma": ["1e-300"],
    "track_accel_sigma": ["1e-300"], "track_yaw_accel_sigma": ["1e-300"],
    "track_gate": ["1e-300", "1e300", "inf", "4294967296"],
    "track_coast": ["1e-300", "1e300", "4294967296"],
    "marker_spacing": ["1e-300", "1e300", "4294967296"],
}
EXTREME_CASES = [(name, value) for name in TAKEN_EXTREMES for value in EXTREMES]


@pytest.mark.parametrize("name,value", EXTREME_CASES, ids=[f"{n}={v}" for n, v in EXTREME_CASES])
def test_an_extreme_value_is_refused_on_one_line_or_taken_never_an_abort(start_node, name, value):
    # A name of its own for each case: parameters stay on the master.
    node_name = f"extreme_{EXTREME_CASES.index((name, value))}"
    taken = value in TAKEN_EXTREMES[name]
    node = start_node(f"__name:={node_name}", f"_{name}:={value}", expected_status=0 if taken else 1)
    if taken:
        import rosgraph
        graph = rosgraph.Master("/tandrik_test")
        assert wait_until(lambda: "/" + node_name in dict(graph.getSystemState()[1]).get(
            "/gscam/image_raw", []), 20), node.output()
        assert node.stop() == 0, node.output()
        return
    try:
        code = node.proc.wait(20)
    except subprocess.TimeoutExpired:
        pytest.fail("the node kept running: " + node.output())
    refusals = [line for line in node.lines() if line.startswith("tandrik: cannot start: parameter ~")]
    assert code == 1 and len(refusals) == 1 and ": allowed " in refusals[0], node.output()
    assert "terminate called" not in node.output()


def dynparam(*args):
    """The real client, under the Python that sees the ROS modules."""
    script = shutil.which("dynparam") or "/usr/lib/dynamic_reconfigure/dynparam"
    result = subprocess.run([sys.executable, script, *args], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def values_in_force(node):
    return ast.literal_eval(dynparam("get", node))


def test_dynparam_changes_detection_live_and_a_refused_change_keeps_the_old_values(start_node, camera):
    node = start_node("__name:=tuned")
    cam = camera()
    cam.wait_connected()
    scene = [YELLOWISH, RED_SQUARE]
    cam.send(frame(*scene))
    assert list(cam.next_report().data) == report(red=RED_SQUARE)

    dynparam("set", "/tuned", "{'green_hue_min': 35, 'origin_row': 700}")
    assert values_in_force("/tuned")["green_hue_min"] == 35
    cam.send(frame(*scene))
    assert list(cam.next_report().data) == report(red=RED_SQUARE, green=YELLOWISH, origin=(640, 700))

    dynparam("set", "/tuned", "{'green_hue_min': 160}")
    values = values_in_force("/tuned")
    assert values["green_hue_min"] == 35 and values["origin_row"] == 700
    cam.send(frame(*scene))
    assert list(cam.next_report().data) == report(red=RED_SQUARE, green=YELLOWISH, origin=(640, 700))
    warnings = [line for line in node.lines() if "Refused" in line]
    assert len(warnings) == 1 and "green_hue_min" in warnings[0], node.output()


def image_subscriber(topic):
    import queue
    import rospy
    from sensor_msgs.msg import Image
    received = queue.Queue()
    return received, rospy.Subscriber(topic, Image, received.put)


def as_array(msg):
    channels = 3 if msg.encoding == "bgr8" else 1
    return np.frombuffer(msg.data, np.uint8).reshape(msg.height, msg.step)[:, :msg.width * channels] \
        .reshape(msg.height, msg.width, channels).squeeze()


@pytest.mark.parametrize("windows", [False, True], ids=["headless", "windows"])
def test_image_topics_carry_the_window_picture_and_the_marker_planes(start_node, camera, xdisplay, windows):
    import rospy
    start_node("__name:=viewer", display=xdisplay if windows else None)
    topics = {name: image_subscriber("/viewer/" + name) for name in ("annotated", "green_mask", "red_mask")}
    cam = camera()
    cam.wait_connected()
    assert wait_until(lambda: all(sub.get_num_connections() for _, sub in topics.values()), 20)

    # A saturated green disc (in the red plane too, where it is cut out with
    # its margin) and a red disc.
    pixels = frame()
    cv2.circle(pixels, (200, 150), 25, GREEN, -1)
    cv2.circle(pixels, (450, 300), 20, RED, -1)
    msg = image_message(pixels)
    msg.header.stamp = rospy.Time(1234, 5678)
    msg.header.frame_id = "front_camera"
    cam.send_message(msg)
    data = list(cam.next_report().data)

    hsv = cv2.cvtColor(pixels, cv2.COLOR_BGR2HSV)
    green_plane = np.where((hsv[..., 0] >= 51) & (hsv[..., 0] <= 150), 255, 0).astype(np.uint8)
    cut_out = cv2.dilate(green_plane, np.ones((5, 5), np.uint8))
    red_plane = np.where((hsv[..., 1] >= 151) & (cut_out == 0), 255, 0).astype(np.uint8)
    annotated = pixels.copy()
    red_centre = (int(data[0]) + 640, 800 - int(data[1]))
    green_centre = (int(data[3]) + 640, 800 - int(data[4]))
    cv2.circle(annotated, red_centre, 20, (0, 0, 255), 10)
    cv2.circle(annotated, green_centre, 20, (0, 255, 0), 10)
    cv2.line(annotated, red_centre, green_centre, (0, 0, 0), 10)
    expected = {"annotated": ("bgr8", annotated), "green_mask": ("mono8", green_plane),
                "red_mask": ("mono8", red_plane)}
    assert (red_plane != (hsv[..., 1] >= 151) * 255).any(), "the scene must show the cut-out"

    for name, (received, sub) in topics.items():
        got = received.get(timeout=10)
        encoding, pixels_expected = expected[name]
        assert got.encoding == encoding, name
        assert got.header.stamp == msg.header.stamp and got.header.frame_id == "front_camera", name
        assert np.array_equal(as_array(got), pixels_expected), name
        sub.unregister()


def test_a_recording_played_with_rosbag_gives_one_report_per_frame(start_node, camera, workdir, ros_env):
    path = os.path.join(workdir, "markers.bag")
    squares = [(40 + 12 * i, 300 - 7 * i, 30, GREEN) for i in range(25)]
    write_recording(path, [frame(square, RED_SQUARE) for square in squares], 100)
    start_node("__name:=replay")
    cam = camera()
    cam.wait_connected()
    cam.pub.unregister()  # only rosbag plays frames
    with play_recording(ros_env, path):
        got = [list(cam.next_report().data) for _ in squares]
        assert got == [report(red=RED_SQUARE, green=square) for square in squares]
        cam.no_report(0.5)


def test_image_publisher_publishing_a_photo_is_a_camera(start_node, camera, workdir, ros_env):
    path = os.path.join(workdir, "markers.png")
    cv2.imwrite(path, frame(GREEN_SQUARE, RED_SQUARE))
    start_node("__name:=photo_viewer")
    cam = camera()
    cam.pub.unregister()
    env = dict(ros_env, ROS_PACKAGE_PATH="/usr/share")
    publisher = subprocess.Popen(["/usr/lib/image_publisher/image_publisher", path, "__name:=gscam",
                                  "_publish_rate:=5"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        assert list(cam.next_report(timeout=30).data) == report(red=RED_SQUARE, green=GREEN_SQUARE)
    finally:
        publisher.terminate()
        out = publisher.communicate(timeout=20)[0]
    assert publisher.returncode in (0, -15), out


def test_roslaunch_with_a_changed_parameter_file(ros_env, camera, workdir):
    with open(os.path.join(REPO, "config", "tandrik.yaml")) as f:
        config = f.read()
    assert "origin_column: 640 " in config
    path = os.path.join(workdir, "my_robot.yaml")
    with open(path, "w") as f:
        f.write(config.replace("origin_column: 640 ", "origin_column: 100 "))
    launch = start_launch(ros_env, "tandrik.launch", "ns:=robot7", f"config:={path}")
    try:
        cam = camera("/robot7/gscam/image_raw", "/robot7/pos_points")
        cam.wait_connected(60)
        cam.send(frame(GREEN_SQUARE, RED_SQUARE))
        assert list(cam.next_report().data) == report(red=RED_SQUARE, green=GREEN_SQUARE, origin=(100, 800))
    finally:
        os.killpg(launch.pid, signal.SIGINT)
        launch.communicate(timeout=30)


def test_show_windows_false_opens_no_window_even_with_a_display(start_node, camera, xdisplay):
    node = start_node("__name:=no_windows", "_show_windows:=false", display=xdisplay)
    cam = camera()
    cam.wait_connected()
    cam.send(frame(GREEN_SQUARE, RED_SQUARE))
    assert list(cam.next_report().data) == report(red=RED_SQUARE, green=GREEN_SQUARE)
    tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", xdisplay],
                          check=True, capture_output=True, text=True).stdout
    assert "Image window" not in tree and "ColorFilter" not in tree
    assert not [line for line in node.lines() if "WARN" in line], node.output()


def test_the_readmes_viewer_shows_the_annotated_frame(start_node, camera, xdisplay, ros_env):
    from conftest import build_tree_env
    from test_node import screenshot, window_names
    start_node("__name:=watched", "_show_windows:=false")
    env = dict(build_tree_env(ros_env), DISPLAY=xdisplay)
    viewer = subprocess.Popen(["rosrun", "image_view", "image_view", "image:=/watched/annotated"],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              start_new_session=True)
    try:
        cam = camera()
        cam.wait_connected()

        # The window shows the frame, scaled to fit: mostly its grey.
        def shows_a_frame():
            cam.send(frame(GREEN_SQUARE, RED_SQUARE))
            cam.next_report()
            shot = screenshot(xdisplay)
            return '"/watched/annotated"' in window_names(xdisplay) and np.all(shot == GREY, axis=2).sum() > 100 * 100
        assert wait_until(shows_a_frame, 30, 0.3)
    finally:
        os.killpg(viewer.pid, signal.SIGINT)
        out = viewer.communicate(timeout=30)[0].decode(errors="replace")
    assert "Failed to load nodelet" not in out, out
