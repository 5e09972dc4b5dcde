"""The node on a real ROS graph: start-up, topics, reports, console lines,
conversion errors, windows and shutdown."""
import signal
import struct
import subprocess

import numpy as np
import pytest

from conftest import SENTINEL, expected_report, scene, wait_until

STARTUP = "Starting tandrik routine ..."
RECEIVED = "Image received ..."
NO_RED = "Oopsy! No red point found"
NO_GREEN = "Oopsy! No green point found"

GREEN_MARKER = (100, 200, 40)
RED_MARKER = (400, 100, 30)


def console(node):
    """The node's own console lines, without the client library's log lines."""
    return [line for line in node.lines() if not line.startswith("[")]


def graph_state():
    import rosgraph
    return rosgraph.Master("/tandrik_test").getSystemState()


def topic_types():
    import rosgraph
    return dict(rosgraph.Master("/tandrik_test").getTopicTypes())


def test_starts_under_its_name_with_its_topics_and_idles(start_node, camera):
    node = start_node()
    assert wait_until(lambda: STARTUP in node.lines())
    cam = camera()
    cam.wait_connected()
    publishers, subscribers, _ = graph_state()
    assert ["/pos_points", ["/tandrik"]] in [[t, n] for t, n in publishers if t == "/pos_points"]
    assert "/tandrik" in dict(subscribers)["/gscam/image_raw"]
    types = topic_types()
    assert types["/pos_points"] == "std_msgs/Float32MultiArray"
    assert types["/gscam/image_raw"] == "sensor_msgs/Image"
    cam.no_report(1.0)
    assert console(node) == [STARTUP]


def test_remapping_and_namespace_move_the_topics(start_node, camera):
    node = start_node("__ns:=/cam1", "__name:=finder", "gscam/image_raw:=/left/image_raw",
                      "pos_points:=points")
    cam = camera("/left/image_raw", "/cam1/points")
    cam.wait_connected()
    publishers, subscribers, _ = graph_state()
    assert "/cam1/finder" in dict(publishers)["/cam1/points"]
    assert "/cam1/finder" in dict(subscribers)["/left/image_raw"]
    cam.send(scene(green=GREEN_MARKER))
    assert list(cam.next_report().data) == expected_report(green=GREEN_MARKER)
    assert console(node)[0] == STARTUP


def test_one_report_per_frame_in_order_and_nothing_leaks(start_node, camera):
    node = start_node()
    cam = camera()
    cam.wait_connected()
    frames = [
        dict(green=GREEN_MARKER, red=RED_MARKER),
        dict(green=GREEN_MARKER),
        dict(red=RED_MARKER),
        dict(),
        dict(green=(600, 440, 40), red=(0, 0, 30)),   # in the corners
        dict(),
    ]
    expected_console = [STARTUP]
    for markers in frames:
        cam.send(scene(**markers))
        report = cam.next_report()
        assert list(report.data) == expected_report(**markers), markers
        assert report.layout.dim == [] and report.layout.data_offset == 0
        expected_console.append(RECEIVED)
        if "red" not in markers:
            expected_console.append(NO_RED)
        if "green" not in markers:
            expected_console.append(NO_GREEN)
        expected_console.append("")
    assert expected_report() == SENTINEL
    cam.no_report()
    assert wait_until(lambda: console(node) == expected_console, 5), console(node)


def test_frames_queued_together_are_all_reported_in_order(start_node, camera):
    start_node()
    cam = camera()
    cam.wait_connected()
    positions = [(20 * i, 10 * i, 40) for i in range(8)]
    for green in positions:
        cam.send(scene(green=green))
    for green in positions:
        assert list(cam.next_report().data) == expected_report(green=green)


def test_frame_that_cannot_become_bgr8_gives_one_error_record(start_node, camera):
    node = start_node()
    cam = camera()
    cam.wait_connected()
    cam.send(np.zeros((48, 64, 3), np.uint8), encoding="no_such_encoding")
    assert wait_until(lambda: any("cv_bridge exception" in line for line in node.lines()))
    cam.no_report()
    errors = [line for line in node.lines() if "cv_bridge exception" in line]
    assert len(errors) == 1
    assert errors[0].startswith("[ERROR] [ros.tandrik]: cv_bridge exception: ")
    assert console(node) == [STARTUP, RECEIVED]

    cam.send(scene(red=RED_MARKER))
    assert list(cam.next_report().data) == expected_report(red=RED_MARKER)


@pytest.mark.parametrize("height,width", [(0, 0), (0, 5), (5, 0)])
def test_frame_without_pixels_reports_no_markers(start_node, camera, height, width):
    node = start_node()
    cam = camera()
    cam.wait_connected()
    cam.send(np.zeros((height, width, 3), np.uint8))
    assert list(cam.next_report().data) == SENTINEL
    cam.send(scene(green=GREEN_MARKER))
    assert list(cam.next_report().data) == expected_report(green=GREEN_MARKER)
    assert wait_until(lambda: console(node)[:5] == [STARTUP, RECEIVED, NO_RED, NO_GREEN, ""], 5)
    assert node.proc.poll() is None


def test_headless_node_warns_once_and_keeps_reporting(start_node, camera):
    node = start_node()
    cam = camera()
    cam.wait_connected()
    for _ in range(3):
        cam.send(scene(green=GREEN_MARKER, red=RED_MARKER))
        assert list(cam.next_report().data) == expected_report(green=GREEN_MARKER, red=RED_MARKER)
    warnings = [line for line in node.lines() if line.startswith("[ WARN]")]
    assert len(warnings) == 1 and "No display" in warnings[0], node.output()


def test_display_that_cannot_be_opened_runs_headless(start_node, camera):
    node = start_node(display=":4242")
    cam = camera()
    cam.wait_connected()
    cam.send(scene(red=RED_MARKER))
    assert list(cam.next_report().data) == expected_report(red=RED_MARKER)
    assert any('"' + ":4242" + '" cannot be opened' in line for line in node.lines())


def screenshot(display):
    """The root window of `display` as an RGB array, read from xwd's dump."""
    raw = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                         check=True, capture_output=True).stdout
    fields = struct.unpack(">25I", raw[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    depth = bits_per_pixel // 8
    assert depth in (3, 4)
    start = header_size + 12 * ncolors
    pixels = np.frombuffer(raw, np.uint8, bytes_per_line * height, start)
    pixels = pixels.reshape(height, bytes_per_line)[:, :width * depth].reshape(height, width, depth)
    if byte_order != 0:
        pixels = pixels[:, :, ::-1]
    return pixels[:, :, [2, 1, 0]]


def window_names(display):
    tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", display],
                          check=True, capture_output=True, text=True).stdout
    return tree


def frame_on_screen(display):
    """The screen as integers, and where the 640x480 frame lies on it (row,
    column of its top-left pixel), told by the frame's grey background; None
    while no such grey rectangle is shown. (Single grey pixels in the
    window's text do not count.)"""
    shot = screenshot(display).astype(int)
    grey = np.all(shot == (128, 128, 128), axis=2)
    rows = np.flatnonzero(grey.sum(axis=1) >= 400)
    cols = np.flatnonzero(grey.sum(axis=0) >= 300)
    if not (len(rows) and len(cols)) or (rows[-1] - rows[0], cols[-1] - cols[0]) != (479, 639):
        return None
    return shot, np.array([rows[0], cols[0]])


def test_windows_show_the_annotated_frame(start_node, camera, xdisplay):
    node = start_node(display=xdisplay)
    cam = camera()
    cam.wait_connected()
    green, red = (380, 300, 40), (120, 120, 30)

    def shown():
        """One more frame; whether the screen shows the whole frame yet."""
        cam.send(scene(green=green, red=red))
        assert list(cam.next_report().data) == expected_report(green=green, red=red)
        return frame_on_screen(xdisplay) is not None

    # The window system maps and paints the windows in its own time.
    assert wait_until(shown, 20, 0.1), node.output()
    assert wait_until(lambda: '"Image window"' in window_names(xdisplay)
                      and '"ColorFilter"' in window_names(xdisplay))
    shot, offset = frame_on_screen(xdisplay)

    def colour_at(point):
        r, c = np.round(point + offset).astype(int)
        return tuple(shot[r, c])

    red_centre = np.array([red[1] + 14, red[0] + 14])           # row, column
    green_centre = np.array([green[1] + 19, green[0] + 19])
    along = (green_centre - red_centre) / np.hypot(*(green_centre - red_centre))
    across = np.array([-along[1], along[0]])
    for centre, ring in ((red_centre, (255, 0, 0)), (green_centre, (0, 255, 0))):
        # Radius 20, thickness 10: ring colour from 16 to 24 pixels out, away
        # from the line; the marker's own colour inside, the background outside.
        for side in (across, -across):
            assert colour_at(centre + 17 * side) == ring
            assert colour_at(centre + 23 * side) == ring
            assert colour_at(centre + 28 * side) == (128, 128, 128)
    # The black line joins the centres, over the circles.
    for t in np.linspace(0, 1, 9):
        assert colour_at(red_centre + t * (green_centre - red_centre)) == (0, 0, 0), t
    assert not [line for line in node.lines() if line.startswith("[ WARN]")]


def test_interrupt_ends_the_node_with_status_zero(ros_env, start_node, camera):
    node = start_node()
    cam = camera()
    cam.wait_connected()
    cam.send(scene())
    cam.next_report()
    assert node.stop(signal.SIGINT) == 0
