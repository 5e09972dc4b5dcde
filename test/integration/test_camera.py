"""The package's own camera, run as a user runs it (rosrun after sourcing
the build's setup, and the nodelet in the finder's manager), on video files
made here with cv2.VideoWriter and on images: a video's markers placed on the floor by the node through the
camera's calibration and tf; a file looped or played to its end; an image
at its own size and rate; what a file does not take said in one line each;
a source that is lost tried again once a second, and back; the refusals;
--help."""
import math
import os
import queue
import re
import shlex
import signal
import subprocess
import tempfile
import time

import cv2
import numpy as np
import pytest

from conftest import ANSI, BUILD, GREEN, GREY, RED, build_tree_env, free_port, wait_until
from test_docs import installed  # noqa: F401  (a fixture)
from floor_helpers import broadcast, looking_down, point
from test_nodelet import robot  # noqa: F401  (a fixture)

# The floor scene: a camera 1 m above base_footprint looking straight down,
# K = [800 0 320; 0 800 240; 0 0 1], no distortion. In its optical frame a
# floor point (x, y) lies at X = -y, Y = -x, Z = 1, so at pixel
# (320 + 800 X, 240 + 800 Y): green at (0.10, -0.15) m is pixel (440, 160),
# red at (-0.05, 0.20) m is pixel (160, 280).
GREEN_PLACE, GREEN_PIXEL = (0.10, -0.15), (440, 160)
RED_PLACE, RED_PIXEL = (-0.05, 0.20), (160, 280)
DISC_RADIUS = 15
# The program rosrun runs from the build's install space, started by its
# path where how it is found is not what a test is about: rosrun's look-up
# costs a fifth of a second a start.
PROGRAM = os.path.join(BUILD, "devel", "lib", "tandrik", "tandrik_camera")
CALIBRATION = """image_width: {width}
image_height: {height}
camera_name: {name}
camera_matrix:
  rows: 3
  cols: 3
  data: [800, 0, 320, 0, 800, 240, 0, 0, 1]
distortion_model: plumb_bob
distortion_coefficients:
  rows: 1
  cols: 5
  data: [0, 0, 0, 0, 0]
rectification_matrix:
  rows: 3
  cols: 3
  data: [1, 0, 0, 0, 1, 0, 0, 0, 1]
projection_matrix:
  rows: 3
  cols: 4
  data: [800, 0, 320, 0, 0, 800, 240, 0, 0, 0, 1, 0]
"""


def write_video(path, frames, fps=15.0):
    """An MJPG .avi of the BGR `frames`, as Debian's OpenCV writes one."""
    height, width = frames[0].shape[:2]
    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"MJPG"), fps, (width, height))
    assert writer.isOpened()
    for frame in frames:
        writer.write(frame)
    writer.release()
    return path


def marker_frame():
    frame = np.full((480, 640, 3), GREY, np.uint8)
    cv2.circle(frame, GREEN_PIXEL, DISC_RADIUS, GREEN, -1)
    cv2.circle(frame, RED_PIXEL, DISC_RADIUS, RED, -1)
    return frame


def numbered_frames(count, size=(160, 120)):
    """Flat frames whose grey level tells their number k: 20 + 5 k."""
    return [np.full((size[1], size[0], 3), 20 + 5 * k, np.uint8) for k in range(count)]


def frame_number(image):
    level = float(np.frombuffer(image.data, np.uint8).mean())
    return int(round((level - 20) / 5))


def write_calibration(path, name="gscam", width=640, height=480):
    with open(path, "w") as f:
        f.write(CALIBRATION.format(name=name, width=width, height=height))
    return "file://" + path


class Camera:
    """The camera program with ARGS, or `command_line` in bash, its console
    in one file."""

    def __init__(self, ros_env, workdir, *args, env=None, command_line=None):
        env = dict(env or build_tree_env(ros_env))
        env.setdefault("ROSCONSOLE_FORMAT", "[${severity}] [${walltime}]: ${message}")
        self.output_path = tempfile.mktemp(prefix="camera-", suffix=".log", dir=workdir)
        self._output = open(self.output_path, "wb")
        command = ["bash", "-c", command_line] if command_line else [PROGRAM, *args]
        self.proc = subprocess.Popen(command, env=env,
                                     stdout=self._output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True)

    def lines(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return [ANSI.sub("", line) for line in f.read().splitlines()]

    def says(self, text):
        return any(text in line for line in self.lines())

    def wait_for(self, text, timeout=30):
        assert wait_until(lambda: self.says(text), timeout), "\n".join(self.lines())

    def stop(self, timeout=20):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGINT)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            code = self.proc.wait()
        self._output.close()
        return code


@pytest.fixture
def start_camera(ros_env, workdir):
    cameras = []

    def start(*args, expected_status=0, **kw):
        cameras.append((Camera(ros_env, workdir, *args, **kw), expected_status))
        return cameras[-1][0]
    yield start
    # A sanitizer's finding ends the program with another status.
    for cam, expected_status in cameras:
        assert cam.stop() == expected_status, "\n".join(cam.lines())


class Listener:
    """Every message of `topic` as it comes; `slow`, taking 30 ms over each,
    as one that prints them does (rostopic echo): the publisher's queue
    holds what its socket cannot take yet."""

    def __init__(self, topic, kind, slow=False):
        import rospy
        self.messages = queue.Queue()
        self.sub = rospy.Subscriber(topic, kind, self._take_slowly if slow else self.messages.put, queue_size=1000)

    def _take_slowly(self, message):
        time.sleep(0.03)
        self.messages.put(message)

    def next(self, timeout=30):
        return self.messages.get(timeout=timeout)

    def close(self):
        self.sub.unregister()


@pytest.fixture
def listen():
    listeners = []

    def make(topic, kind, **kw):
        listeners.append(Listener(topic, kind, **kw))
        return listeners[-1]
    yield make
    for listener in listeners:
        listener.close()


def test_a_video_named_gscam_feeds_the_node_which_places_its_markers_on_the_floor(
        start_camera, start_node, listen, workdir, installed):  # noqa: F811
    import rospy
    import tf2_ros
    from sensor_msgs.msg import CameraInfo, Image
    from tandrik.msg import FloorMarkerPair
    video = write_video(os.path.join(workdir, "markers.avi"), [marker_frame()] * 10)
    url = write_calibration(os.path.join(workdir, "gscam.yaml"))
    mount = tf2_ros.StaticTransformBroadcaster()
    mount.sendTransform(broadcast(looking_down(1.0), 0, child="camera_F"))
    frames, infos = listen("/gscam/image_raw", Image), listen("/gscam/camera_info", CameraInfo)
    floor = listen("/floor_markers", FloorMarkerPair)
    start_node("__name:=tandrik_on_camera", "_on_arrival:=true", "_floor_frame:=base_footprint",
               "_tf_timeout:=0.5")
    # As a user types it, after `source build/setup.bash`.
    cam = start_camera(env=installed, command_line="rosrun tandrik tandrik_camera __name:=gscam "
                       f"_device:={shlex.quote(video)} _frame_id:=camera_F _camera_info_url:={shlex.quote(url)}")

    frame, info = frames.next(), infos.next()
    assert (frame.width, frame.height, frame.encoding, frame.header.frame_id) == (640, 480, "bgr8", "camera_F")
    assert abs((rospy.Time.now() - frame.header.stamp).to_sec()) < 5
    assert info.header.frame_id == "camera_F"
    assert (info.width, info.height, list(info.K), list(info.D)) == \
        (640, 480, [800, 0, 320, 0, 800, 240, 0, 0, 1], [0, 0, 0, 0, 0])

    deadline = time.monotonic() + 60
    pair = floor.next()
    while not (pair.green.found and pair.red.found) and time.monotonic() < deadline:
        pair = floor.next()
    assert pair.header.frame_id == "base_footprint"
    for marker, place in ((pair.green, GREEN_PLACE), (pair.red, RED_PLACE)):
        assert marker.found, marker
        # Half a pixel of MJPG's blur at the discs' edges is 0.6 mm here.
        assert np.allclose(point(marker), [place[0], place[1], 0.0], atol=2e-3), marker
    assert not [line for line in cam.lines() if "does not take" in line or "ERROR" in line], cam.lines()


def frames_until(listener, enough, timeout=30):
    """The frame numbers received until `enough(numbers)` holds."""
    numbers = []
    deadline = time.monotonic() + timeout
    while not enough(numbers) and time.monotonic() < deadline:
        numbers.append(frame_number(listener.next()))
    return numbers


def test_a_video_loops_by_default_and_plays_to_its_end_once_with_loop_false(start_camera, listen, workdir):
    from sensor_msgs.msg import Image
    video = write_video(os.path.join(workdir, "numbered.avi"), numbered_frames(40))
    looped = listen("/looping/image_raw", Image)
    start_camera("__name:=looping", f"_device:={video}", "_rate:=40")
    # A frame may be dropped on a busy machine (the camera's queue holds
    # one, as a camera driver's does), but none comes twice or out of order.
    numbers = frames_until(looped, lambda n: len(n) > 2 and n[-1] < n[-2])
    assert numbers[-1] < numbers[-2] and numbers[-1] < 10, numbers
    assert numbers[:-1] == sorted(set(numbers[:-1])), numbers

    once = listen("/once/image_raw", Image)
    cam = start_camera("__name:=once", f"_device:={video}", "_rate:=40", "_loop:=false")
    numbers = frames_until(once, lambda n: n and n[-1] == 39)
    assert numbers[-1] == 39 and numbers == sorted(set(numbers)), numbers
    assert cam.proc.wait(30) == 0, cam.lines()
    assert cam.says(f"tandrik_camera: {video} played to its end")
    with pytest.raises(queue.Empty):
        once.next(timeout=0.5)


def test_a_video_played_once_fast_delivers_its_last_frames_before_the_node_ends(start_camera, listen, workdir):
    from sensor_msgs.msg import Image
    count = 15
    video = write_video(os.path.join(workdir, "fast.avi"), numbered_frames(count, (1280, 960)))
    frames = listen("/fast/image_raw", Image, slow=True)
    cam = start_camera("__name:=fast", f"_device:={video}", "_rate:=100", "_loop:=false")
    assert cam.proc.wait(30) == 0, cam.lines()
    received = []
    while True:
        try:
            received.append(frames.next(timeout=2))
        except queue.Empty:
            break
    # The subscriber may connect after the first frames; from the first it
    # gets, every one to the file's last comes, in order.
    numbers = [frame_number(f) for f in received]
    assert numbers and numbers == list(range(numbers[0], count)), numbers


def test_the_fastest_rate_taken_publishes_and_stops_on_sigint(start_camera, workdir):
    path = os.path.join(workdir, "tiny.png")
    cv2.imwrite(path, np.full((8, 8, 3), 90, np.uint8))
    cam = start_camera("__name:=fastest", f"_device:={path}", "_rate:=1e9")
    cam.wait_for(f"tandrik_camera: {path}, 8x8 frames at 1e+09 a second")
    started = time.monotonic()
    assert cam.stop() == 0, cam.lines()
    assert time.monotonic() - started < 10


def test_an_image_is_published_again_and_again_at_its_own_size_and_at_the_rate(start_camera, listen, workdir):
    from sensor_msgs.msg import Image
    pixels = np.random.default_rng(3).integers(0, 256, (200, 320, 3), dtype=np.uint8)
    path = os.path.join(workdir, "still.png")
    cv2.imwrite(path, pixels)
    frames = listen("/still/image_raw", Image)
    start_camera("__name:=still", f"_device:={path}", "_rate:=20", "_width:=640", "_height:=480")
    received = [frames.next() for _ in range(11)]
    for frame in received:
        assert (frame.width, frame.height, frame.encoding) == (320, 200, "bgr8")
        assert np.array_equal(np.frombuffer(frame.data, np.uint8).reshape(200, 320, 3), pixels)
    stamps = [f.header.stamp.to_sec() for f in received]
    assert all(b > a for a, b in zip(stamps, stamps[1:])), stamps
    assert (stamps[-1] - stamps[0]) / 10 == pytest.approx(1 / 20, abs=0.02), stamps


def test_what_a_file_does_not_take_is_one_line_each_and_it_plays_on(start_camera, listen, workdir):
    from sensor_msgs.msg import Image
    video = write_video(os.path.join(workdir, "settings.avi"), numbered_frames(5))
    frames = listen("/settings/image_raw", Image)
    cam = start_camera("__name:=settings", f"_device:={video}", "_exposure:=100", "_gain:=2",
                       "_auto_white_balance:=false", "_white_balance:=4000", "_width:=800")
    frame = frames.next()
    assert (frame.width, frame.height) == (160, 120)
    said = [line for line in cam.lines() if "does not take" in line]
    assert sorted(line.split("]: ", 1)[1] for line in said) == sorted(
        f"tandrik_camera: {video} does not take {what}" for what in (
            "~auto_white_balance false: it stays as it is", "~exposure 100: it stays as it is",
            "~gain 2: it stays as it is", "~white_balance 4000: it stays as it is",
            "~width 800: its frames keep their own size")), said


def wall_times(cam, text):
    """The ${walltime} of each line of `cam` that holds `text`."""
    return [float(re.search(r"\[(\d+\.\d+)\]", line).group(1)) for line in cam.lines() if text in line]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_a_device_that_is_not_there_is_tried_again_once_a_second_without_spinning(
        start_camera, ros_env, workdir):
    if os.path.exists("/dev/video97"):
        pytest.skip("this machine has a /dev/video97")
    config = os.path.join(workdir, "camera_debug.config")
    with open(config, "w") as f:
        f.write("log4j.logger.ros=INFO\nlog4j.logger.ros.tandrik=DEBUG\n")
    cam = start_camera("__name:=unplugged", "_device:=97",
                       env=dict(build_tree_env(ros_env), ROSCONSOLE_CONFIG_FILE=config))
    cam.wait_for("trying /dev/video97 again")
    cpu_before = cpu_seconds(cam.proc.pid)
    assert wait_until(lambda: len(wall_times(cam, "trying /dev/video97 again")) >= 4, 30), cam.lines()
    tries = wall_times(cam, "trying /dev/video97 again")
    assert all(0.9 < b - a < 1.6 for a, b in zip(tries, tries[1:])), tries
    assert cpu_seconds(cam.proc.pid) - cpu_before < 0.5
    assert [line.split("]: ", 1)[1] for line in cam.lines() if "ERROR" in line] == \
        ["tandrik_camera: cannot open /dev/video97: trying again every 1 s"]
    assert cam.stop() == 0


def test_a_video_that_goes_away_is_tried_again_and_plays_when_it_is_back(start_camera, listen, workdir):
    from sensor_msgs.msg import Image
    video = write_video(os.path.join(workdir, "moved.avi"), numbered_frames(20))
    frames = listen("/moved/image_raw", Image)
    cam = start_camera("__name:=moved", f"_device:={video}", "_rate:=40")
    frames.next()
    os.rename(video, video + ".away")
    cam.wait_for(f"tandrik_camera: cannot read {video} again: trying again every 1 s")
    os.rename(video + ".away", video)
    cam.wait_for(f"tandrik_camera: {video} is back")
    while not frames.messages.empty():
        frames.next()
    assert frame_number(frames.next()) in range(20)
    assert cam.proc.poll() is None


RATE_BOUNDS = "must be from 1/2147483647 to 1e9 frames a second, so that a frame lasts from 1 ns to 2147483647 s"


@pytest.mark.parametrize("args, why", [
    (["_device:=/no/such/video.avi"],
     '~device "/no/such/video.avi": no such file (a device is /dev/videoN or its index N)'),
    (["_device:=VIDEO", "_rate:=0"], f"parameter ~rate is 0: {RATE_BOUNDS}"),
    # A period below a nanosecond, and one beyond 2^63 ns.
    (["_device:=VIDEO", "_rate:=1e10"], f"parameter ~rate is 1e+10: {RATE_BOUNDS}"),
    (["_device:=VIDEO", "_rate:=1e-300"], f"parameter ~rate is 1e-300: {RATE_BOUNDS}"),
    (["_device:=VIDEO", "_rate:=fast"], "parameter ~rate must be a number"),
    (["_device:=VIDEO", "_width:=-1"], "parameter ~width must be a whole number of pixels, 0 or above"),
    (["_device:=VIDEO", "_exposure:=10", "_auto_exposure:=true"],
     "parameter ~exposure fixes the exposure, and ~auto_exposure is true"),
    (["_device:=VIDEO", "_camera_info_url:=file:///no/such.yaml"],
     'cannot read a camera calibration from ~camera_info_url "file:///no/such.yaml"'),
    (["_device:=VIDEO", "_camera_info_url:=CALIBRATION"],
     'the calibration of ~camera_info_url "CALIBRATION" is for 1280x960 frames, VIDEO gives 640x480'),
    (["_device:=TEXTFILE"], 'cannot read a frame from ~device "TEXTFILE"'),
], ids=["no such file", "rate 0", "rate above 1e9", "rate below 1/2147483647", "rate not a number", "width", "exposure and auto", "no calibration",
        "calibration of another size", "not a video"])
def test_the_camera_refuses_to_start_with_one_line(start_camera, workdir, args, why):
    video = write_video(os.path.join(workdir, "refused.avi"), [marker_frame()] * 2)
    calibration = write_calibration(os.path.join(workdir, "big.yaml"), width=1280, height=960)
    not_a_video = os.path.join(workdir, "notes.avi")
    with open(not_a_video, "w") as f:
        f.write("not a video\n")
    names = {"VIDEO": video, "CALIBRATION": calibration, "TEXTFILE": not_a_video}
    for key, value in names.items():
        why = why.replace(key, value)
        args = [a.replace(key, value) for a in args]
    # A name of its own: rosrun's parameters stay on the master.
    cam = start_camera(f"__name:=refused_{free_port()}", *args, expected_status=1)
    assert cam.proc.wait(30) == 1, cam.lines()
    assert cam.lines()[-1].startswith(f"tandrik_camera: cannot start: {why}"), cam.lines()


def test_help_prints_the_usage_and_starts_nothing(ros_env):
    # No master at this address: a camera that started would wait for one.
    env = dict(build_tree_env(ros_env), ROS_MASTER_URI=f"http://127.0.0.1:{free_port()}")
    done = subprocess.run([PROGRAM, "--help"], env=env, capture_output=True,
                          text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("Usage: rosrun tandrik tandrik_camera")
    for parameter in ("~device", "~width", "~rate", "~loop", "~frame_id", "~camera_info_url", "~exposure",
                      "~gain", "~white_balance"):
        assert parameter in done.stdout


def test_the_nodelet_in_the_finders_manager_is_its_camera(robot, workdir):  # noqa: F811
    video = write_video(os.path.join(workdir, "nodelet.avi"), [marker_frame()] * 5)
    feed = robot.feed("/robot1")
    feed.pub.unregister()
    robot.load("gscam", f"_device:={video}", "_frame_id:=camera_F", "_rate:=10", kind="tandrik/camera")
    report, pair = feed.next(timeout=60)
    # The node's centres, whole pixels, within a pixel of the discs' own.
    assert np.allclose(report, [RED_PIXEL[0] - 640, 800 - RED_PIXEL[1], 0,
                                GREEN_PIXEL[0] - 640, 800 - GREEN_PIXEL[1], 0], atol=1), report
    assert pair.header.frame_id == "camera_F"


def test_the_launch_file_places_a_cameras_markers_on_the_floor_where_it_is_mounted(ros_env, listen, workdir):
    """camera.launch as the README gives it, on a video: the camera 1 m
    above the floor pitched down a quarter turn looks straight down, as
    the floor scene above has it."""
    from conftest import start_launch
    from tandrik.msg import FloorMarkerPair
    video = write_video(os.path.join(workdir, "launched.avi"), [marker_frame()] * 10)
    url = write_calibration(os.path.join(workdir, "launched.yaml"))
    floor = listen("/floor_markers", FloorMarkerPair)
    launch = start_launch(ros_env, "camera.launch", f"device:={video}", f"camera_info_url:={url}",
                          "floor_frame:=base_footprint", f"mount:=0 0 1 0 {math.pi / 2} 0")
    try:
        deadline = time.monotonic() + 60
        pair = floor.next(60)
        while not (pair.green.found and pair.red.found) and time.monotonic() < deadline:
            pair = floor.next()
        for marker, place in ((pair.green, GREEN_PLACE), (pair.red, RED_PLACE)):
            assert np.allclose(point(marker), [place[0], place[1], 0.0], atol=2e-3), marker
    finally:
        os.killpg(launch.pid, signal.SIGINT)
        output = launch.communicate(timeout=60)[0].decode(errors="replace")
    assert "tandrik_camera: cannot start" not in output, output
