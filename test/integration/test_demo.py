"""The newcomer's path: the camera stand-in, the report printer, the launch
files, two cameras at once, and `make demo` from start to Ctrl-C."""
import fcntl
import math
import os
import pty
import queue
import re
import select
import signal
import subprocess
import sys
import termios
import time

import pytest

import report_printer
from conftest import SCRIPTS, expected_report, free_port, scene, start_launch, wait_until

REPO = os.path.dirname(SCRIPTS)


def standin(*args):
    return [sys.executable, os.path.join(SCRIPTS, "camera_standin.py"), *args]


def test_report_printer_format():
    assert report_printer.describe([60, 500, 0, -540, 10, 0]) == "red (60, 500)  green (-540, 10)"
    assert report_printer.describe([-5000, -5000, 0, 0, 0, 0]) == "red not found  green (0, 0)"
    assert report_printer.describe([-5000] * 2 + [0] + [-5000] * 2 + [0]) == \
        "red not found  green not found"


@pytest.mark.parametrize("args,message", [
    (["--video", "/no/such/file.avi"], "no such file"),
    (["--images", "/no/such/folder"], "no such folder"),
    (["--device", "/dev/video_none"], "no such device"),
    (["--rate", "0"], "--rate must be above 0"),
])
def test_standin_says_clearly_what_is_wrong(ros_env, args, message):
    proc = subprocess.run(standin(*args), env=ros_env, capture_output=True, text=True, timeout=30)
    assert proc.returncode != 0 and message in proc.stderr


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


def processes_with(marker):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def test_make_demo_runs_until_ctrl_c_and_cleans_up(ros_env):
    """`make demo` in a terminal, headless, with no master running: reports
    appear, and Ctrl-C ends it with status 0 and nothing left behind."""
    uri = f"http://127.0.0.1:{free_port()}"
    env = dict(ros_env, ROS_MASTER_URI=uri, TANDRIK_DEMO_MARKER=uri)
    for name in ("DISPLAY", "MAKEFLAGS", "MFLAGS", "MAKELEVEL"):
        env.pop(name, None)
    master_fd, slave_fd = pty.openpty()
    make = subprocess.Popen(["make", "--no-print-directory", "-C", REPO, "demo",
                             "BUILD=" + os.environ["TANDRIK_BUILD_DIR"]],
                            env=env, stdin=slave_fd, stdout=slave_fd, stderr=slave_fd,
                            start_new_session=True,
                            # The terminal becomes make's controlling terminal.
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave_fd)
    output = b""

    def read_for(seconds, until=None):
        nonlocal output
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master_fd], [], [], 0.2)
            if ready:
                try:
                    output += os.read(master_fd, 65536)
                except OSError:
                    return False
            if until and until(output):
                return True
        return False

    try:
        assert read_for(120, lambda o: o.count(b"red ") >= 5), output.decode(errors="replace")
        assert b"No display" in output
        os.write(master_fd, b"\x03")    # Ctrl-C
        assert make.wait(30) == 0, output.decode(errors="replace")
        read_for(0.5)
        assert wait_until(lambda: not processes_with("TANDRIK_DEMO_MARKER=" + uri), 10), \
            processes_with("TANDRIK_DEMO_MARKER=" + uri)
    finally:
        if make.poll() is None:
            os.killpg(make.pid, signal.SIGKILL)
        for pid in processes_with("TANDRIK_DEMO_MARKER=" + uri):
            os.kill(int(pid), signal.SIGKILL)
        os.close(master_fd)


def test_the_floor_scene_through_the_launch_file_is_placed_where_it_stands(ros_env):
    """demo.launch floor:=true: the stand-in's calibration and mounting
    reach the node through the launch file's remaps, and each frame's places
    on the floor and heading agree with where the stand-in put the markers;
    the printer shows them."""
    import rospy
    from geometry_msgs.msg import PolygonStamped
    from tandrik.msg import FloorMarkerPair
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
