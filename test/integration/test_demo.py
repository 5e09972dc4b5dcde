"""The newcomer's path: the camera stand-in, the report printer, the launch
files, two cameras at once, and `make demo` from start to Ctrl-C."""
import math
import os
import queue
import re
import shutil
import signal
import subprocess
import sys

import pytest

import report_printer
from conftest import (SCRIPTS, Terminal, both_placed, demo_env, expected_report, kill_demo, processes_with,
                      scene, start_launch, stop_demo, wait_until)
from test_node import window_names

REPO = os.path.dirname(SCRIPTS)


def standin(*args):
    return [sys.executable, os.path.join(SCRIPTS, "camera_standin.py"), *args]


@pytest.mark.python_only
def test_report_printer_format():
    assert report_printer.describe([60, 500, 0, -540, 10, 0]) == "red (60, 500)  green (-540, 10)"
    assert report_printer.describe([-5000, -5000, 0, 0, 0, 0]) == "red not found  green (0, 0)"
    assert report_printer.describe([-5000] * 2 + [0] + [-5000] * 2 + [0]) == \
        "red not found  green not found"


@pytest.mark.python_only
def test_the_floor_printer_writes_a_frames_line_once_all_its_messages_are_in():
    """Each topic has its own thread: a frame's messages come in any order."""
    from types import SimpleNamespace as Msg
    stamp = 7
    marker = Msg(found=True, x=60, y=500)
    place = Msg(found=True, point=Msg(x=1.234, y=-0.31), why_not="")
    messages = {
        "markers": Msg(header=Msg(stamp=stamp), red=marker, green=marker),
        "floor": Msg(header=Msg(stamp=stamp), red=place, green=place, pose_found=True, pose=Msg(theta=math.pi / 2)),
        "track": Msg(header=Msg(stamp=stamp), track_id=3, coasting=True),
        "odom": Msg(header=Msg(stamp=stamp), twist=Msg(twist=Msg(linear=Msg(x=0.3, y=-0.4), angular=Msg(z=-0.5)))),
    }
    line = ("red (60, 500) at (1.23, -0.31) m  green (60, 500) at (1.23, -0.31) m  heading 90.0°  "
            "speed 0.50 m/s  turn -28.6°/s (coasting)")
    for order in (["markers", "floor", "track", "odom"], ["odom", "track", "floor", "markers"]):
        lines = []
        printer = report_printer.FloorPrinter(lines.append, track=True)
        for kind in order:
            assert not lines
            getattr(printer, "on_" + kind)(messages[kind])
        assert lines == [line]
    # No track: no odometry comes, and the line says so.
    lines = []
    printer = report_printer.FloorPrinter(lines.append, track=True)
    for kind in ("floor", "markers"):
        getattr(printer, "on_" + kind)(messages[kind])
    printer.on_track(Msg(header=Msg(stamp=stamp), track_id=0, coasting=False))
    assert lines == [line.split("  speed")[0] + "  not tracked"]


@pytest.mark.python_only
@pytest.mark.parametrize("args,message", [
    (["--video", "/no/such/file.avi"], "no such file"),
    (["--images", "/no/such/folder"], "no such folder"),
    (["--device", "/dev/video_none"], "no such device"),
    (["--rate", "0"], "--rate must be above 0"),
    (["--heading", "180"], "the floor scene's (--floor)"),
    (["--floor", "--heading", "nan"], "not a finite number: nan"),
    (["--rate", "inf"], "not a finite number: inf"),
])
def test_standin_says_clearly_what_is_wrong(ros_env, args, message):
    proc = subprocess.run(standin(*args), env=ros_env, capture_output=True, text=True, timeout=30)
    assert proc.returncode != 0 and message in proc.stderr


@pytest.mark.python_only
def test_standin_help(ros_env):
    proc = subprocess.run(standin("--help"), env=ros_env, capture_output=True, text=True, timeout=30)
    assert proc.returncode == 0
    for option in ("--images", "--video", "--device", "--rate"):
        assert option in proc.stdout


def test_standin_plays_a_folder_of_images(ros_env, start_node, camera, tmp_path):
    markers = dict(green=(100, 200, 40), red=(400, 100, 30))
    frame = scene(**markers)
    # A binary PPM (RGB), which OpenCV reads.
    (tmp_path / "frame.ppm").write_bytes(b"P6 640 480 255\n" + frame[:, :, ::-1].tobytes())
    start_node()
    cam = camera()
    proc = subprocess.Popen(standin("--images", str(tmp_path), "--width", "640", "--height", "480",
                                    "--rate", "5", "--frames", "3"), env=ros_env)
    try:
        assert list(cam.next_report(30).data) == expected_report(**markers)
    finally:
        proc.wait(30)


def test_reports_follow_the_synthetic_markers(ros_env, start_node, camera):
    """The stand-in says where it drew each marker; the reports agree, to
    the pixel that the node's truncation may take off, and give the sentinel
    while a marker is out of the frame."""
    from std_msgs.msg import Float32MultiArray
    import rospy
    start_node()
    cam = camera()
    cam.wait_connected()
    truths = queue.Queue()
    truth_sub = rospy.Subscriber("/camera_standin/expected", Float32MultiArray, truths.put)
    proc = subprocess.Popen(standin("--truth", "--width", "640", "--height", "480", "--rate", "15",
                                    "--speed", "4", "--frames", "160", "--seed", "3"),
                            env=ros_env, stdout=subprocess.DEVNULL)
    seen = set()
    try:
        for k in range(160):
            truth = list(truths.get(timeout=30).data)
            report = list(cam.next_report(30).data)
            for i, marker in ((0, "red"), (3, "green")):
                x, y = truth[i], truth[i + 1]
                if math.isnan(x):
                    continue
                if x == -5000:
                    assert report[i:i + 2] == [-5000, -5000], (k, marker, report)
                    seen.add(marker + " out")
                else:
                    assert abs(report[i] - x) <= 1 and abs(report[i + 1] - y) <= 1, (k, marker, report, truth)
                    seen.add(marker + " in")
    finally:
        truth_sub.unregister()
        proc.wait(30)
    assert seen == {"red in", "red out", "green in", "green out"}


def test_two_cameras_two_nodes(start_node, camera):
    start_node("__ns:=/left")
    start_node("__ns:=/right")
    left = camera("/left/gscam/image_raw", "/left/pos_points")
    right = camera("/right/gscam/image_raw", "/right/pos_points")
    left.wait_connected()
    right.wait_connected()
    left_markers, right_markers = dict(green=(100, 200, 40)), dict(red=(300, 300, 30))
    left.send(scene(**left_markers))
    right.send(scene(**right_markers))
    assert list(left.next_report().data) == expected_report(**left_markers)
    assert list(right.next_report().data) == expected_report(**right_markers)
    left.no_report(0.3)
    right.no_report(0.3)


def test_launch_file_starts_the_node_in_a_namespace_on_a_remapped_topic(ros_env, camera):
    launch = start_launch(ros_env, "tandrik.launch", "ns:=cam9", "image_topic:=/front/image_raw")
    try:
        cam = camera("/front/image_raw", "/cam9/pos_points")
        cam.wait_connected(60)
        markers = dict(green=(100, 200, 40))
        cam.send(scene(**markers))
        assert list(cam.next_report().data) == expected_report(**markers)
    finally:
        os.killpg(launch.pid, signal.SIGINT)
        out = launch.communicate(timeout=30)[0].decode(errors="replace")
    assert "Starting tandrik routine ..." in out


def test_make_demo_runs_until_ctrl_c_and_cleans_up(ros_env):
    """`make demo` in a terminal, headless, with no master running: reports
    placing both markers appear, and Ctrl-C ends it with status 0 and
    nothing left behind."""
    env = demo_env(ros_env)
    marker = "TANDRIK_DEMO_MARKER=" + env["TANDRIK_DEMO_MARKER"]
    terminal = Terminal(["make", "--no-print-directory", "-C", REPO, "demo",
                         "BUILD=" + os.environ["TANDRIK_BUILD_DIR"]], env)
    try:
        assert terminal.read_for(120, lambda o: both_placed(o) >= 5), terminal.text()
        assert b"No display" in terminal.output
        # The tracked pair's speed and turn rate end the lines.
        assert terminal.read_for(60, lambda o: re.search(
            rb"heading -?\d+\.\d\xc2\xb0  speed \d+\.\d\d m/s  turn -?\d+\.\d\xc2\xb0/s", o)), terminal.text()
        stop_demo(terminal, marker)
    finally:
        kill_demo(terminal, marker)


def start_demo(env, *args):
    """tools/demo/demo.py with `args`, its output in a pipe; in its own session,
    which has no terminal for it to take."""
    return subprocess.Popen([sys.executable, os.path.join(REPO, "tools", "demo", "demo.py"), *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)


def test_a_helper_that_fails_is_shown_and_has_its_log_where_the_demo_says(ros_env, tmp_path):
    """A build without the package's Python messages: the report printer
    cannot import them, shows why on the terminal, and its log, where the
    demo's last line points, holds it too."""
    node = tmp_path / "devel" / "lib" / "tandrik" / "tandrik"
    node.parent.mkdir(parents=True)
    node.symlink_to(os.path.abspath(os.environ["TANDRIK_NODE"]))
    env = demo_env(ros_env)
    marker = "TANDRIK_DEMO_MARKER=" + env["TANDRIK_DEMO_MARKER"]
    demo = start_demo(env, "--node", str(node), "--floor", "--log-dir", str(tmp_path / "demo"))
    try:
        out, err = (text.decode(errors="replace") for text in demo.communicate(timeout=120))
    finally:
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
    log = tmp_path / "demo" / "report_printer.log"
    assert demo.returncode == 1
    assert err.endswith(f"report_printer ended unexpectedly (status 1); see {log}\n"), err
    # The traceback's line of the import that failed.
    assert "from tandrik.msg import FloorMarkerPair" in log.read_text(), log.read_text()
    assert "from tandrik.msg import FloorMarkerPair" in out, out
    assert wait_until(lambda: not processes_with(marker), 10), processes_with(marker)


def test_the_demo_opens_its_windows_without_x11_utils(ros_env, xdisplay, tmp_path):
    """A desktop without x11-utils: of the programs on the PATH, the demo
    has only the ROS master; it opens the node's windows all the same."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "rosmaster").symlink_to(shutil.which("rosmaster"))
    env = dict(demo_env(ros_env), DISPLAY=xdisplay, PATH=str(bin_dir))
    marker = "TANDRIK_DEMO_MARKER=" + env["TANDRIK_DEMO_MARKER"]
    demo = start_demo(env, "--node", os.environ["TANDRIK_NODE"], "--log-dir", str(tmp_path / "demo"))
    try:
        wait_until(lambda: demo.poll() is not None or '"Image window"' in window_names(xdisplay), 60)
        windows = window_names(xdisplay)
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGINT)
        out, err = (text.decode(errors="replace") for text in demo.communicate(timeout=30))
    finally:
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
    assert '"Image window"' in windows, out + err
    assert "Showing the annotated frames in the window \"Image window\"" in out, out + err
    assert demo.returncode == 0, out + err
    assert wait_until(lambda: not processes_with(marker), 10), processes_with(marker)


def test_the_floor_scene_through_the_launch_file_is_placed_where_it_stands(ros_env):
    """demo.launch floor:=true: the stand-in's calibration and mounting
    reach the node through the launch file's remaps, and each frame's places
    on the floor and heading agree with where the stand-in put the markers;
    the printer shows them."""
    import rospy
    from geometry_msgs.msg import PolygonStamped
    from tandrik.msg import FloorMarkerPair
    # A node started earlier as /tandrik leaves its private parameters on the
    # master (a floor homography among them), which the launch file's node
    # would read as its own.
    if rospy.has_param("/tandrik"):
        rospy.delete_param("/tandrik")
    reports, truths = {}, {}
    subs = [rospy.Subscriber("/floor_markers", FloorMarkerPair,
                             lambda m: reports.__setitem__(m.header.stamp, m), queue_size=100),
            rospy.Subscriber("/camera_standin/floor_truth", PolygonStamped,
                             lambda m: truths.__setitem__(m.header.stamp, m), queue_size=100)]
    launch = start_launch(ros_env, "demo.launch", "floor:=true", "rate:=10", "standin_args:=--truth --speed 4")
    try:
        assert wait_until(lambda: len(set(reports) & set(truths)) >= 20, 90), (len(reports), len(truths))
    finally:
        for sub in subs:
            sub.unregister()
        os.killpg(launch.pid, signal.SIGINT)
        out = launch.communicate(timeout=30)[0].decode(errors="replace")
        # The launch file's floor frame would stay on the master for the next node.
        if rospy.has_param("/tandrik"):
            rospy.delete_param("/tandrik")
    placed = 0
    for stamp in set(reports) & set(truths):
        report, truth = reports[stamp], truths[stamp].polygon.points
        for marker, place in ((report.red, truth[0]), (report.green, truth[1])):
            if marker.found:
                placed += 1
                assert math.hypot(marker.point.x - place.x, marker.point.y - place.y) < 0.02, (marker, place)
        if report.pose_found:
            heading = math.atan2(truth[1].y - truth[0].y, truth[1].x - truth[0].x)
            assert abs(math.remainder(report.pose.theta - heading, 2 * math.pi)) < math.radians(2)
    assert placed >= 20
    assert re.search(r"red \(-?\d+, -?\d+\) at \(-?\d+\.\d\d, -?\d+\.\d\d\) m .* heading -?\d+\.\d°", out), out
