"""A real ROS graph on loopback for the node's integration tests: a rosmaster
on a free port, an Xvfb display, the built node as a process, and rospy as the
camera and as the consumer of the position reports."""
import contextlib
import fcntl
import os
import pty
import queue
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time

import numpy as np
import pytest

NODE = os.environ.get("TANDRIK_NODE", "")
BUILD = os.environ.get("TANDRIK_BUILD_DIR", "")
# The package's own messages, as the build generated them.
if BUILD:
    sys.path.insert(0, os.path.join(BUILD, "devel", "lib", "python3", "dist-packages"))
# The Python programs (the camera stand-in, the report printer), as modules.
SCRIPTS = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
sys.path.insert(0, SCRIPTS)
ANSI = re.compile(r"\x1b\[[0-9;]*m")
SENTINEL = [-5000.0, -5000.0, 0.0, -5000.0, -5000.0, 0.0]

# Colours as the camera gives them (BGR): both markers are saturated, as
# vivid markers are, and the background is grey.
GREY = (128, 128, 128)
GREEN = (40, 200, 40)
RED = (40, 40, 200)


def pytest_configure(config):
    config.addinivalue_line("markers", "python_only: runs none of the tested build's programs (Python "
                            "alone, or a build of its own); the sanitizer build's run leaves it out")


def pytest_collection_modifyitems(config, items):
    """Under the sanitizers only what runs the sanitized programs: the rest
    would repeat the release build's run."""
    if not os.environ.get("TANDRIK_SANITIZED"):
        return
    left_out = [item for item in items if item.get_closest_marker("python_only")]
    if left_out:
        config.hook.pytest_deselected(items=left_out)
        items[:] = [item for item in items if not item.get_closest_marker("python_only")]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=10.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def stop_process(proc, sig=signal.SIGINT, timeout=30):
    """Asks a helper process (a master, a clock) to end, and ends it if it
    has not within `timeout` seconds: how long one takes to go on a busy
    machine is not what a test tests."""
    if proc.poll() is None:
        proc.send_signal(sig)
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


@pytest.fixture(scope="session")
def workdir():
    with tempfile.TemporaryDirectory(prefix="tandrik-it-") as d:
        yield d


@pytest.fixture(scope="session")
def ros_env(workdir):
    """Starts a private rosmaster and points this process (rospy) at it."""
    if not NODE or not os.access(NODE, os.X_OK):
        pytest.fail("TANDRIK_NODE must name the built node")
    port = free_port()
    env = dict(os.environ)
    env.update(ROS_MASTER_URI=f"http://127.0.0.1:{port}", ROS_IP="127.0.0.1",
               ROS_HOME=workdir, ROS_LOG_DIR=os.path.join(workdir, "log"))
    env.pop("ROS_HOSTNAME", None)
    env.pop("ROS_NAMESPACE", None)
    master = subprocess.Popen(["rosmaster", "--core", "-p", str(port)], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ.update({k: env[k] for k in ("ROS_MASTER_URI", "ROS_IP", "ROS_HOME", "ROS_LOG_DIR")})
    os.environ.pop("ROS_HOSTNAME", None)
    import rosgraph
    if not wait_until(lambda: rosgraph.is_master_online(env["ROS_MASTER_URI"]), 20):
        master.kill()
        pytest.fail("rosmaster did not come up")
    import rospy
    rospy.init_node("tandrik_test", anonymous=True, disable_signals=True)
    yield env
    rospy.signal_shutdown("tests done")
    master.send_signal(signal.SIGINT)
    try:
        master.wait(10)
    except subprocess.TimeoutExpired:
        master.kill()


# What the master itself holds (rosmaster --core sets no other parameter).
MASTERS_OWN_PARAMETERS = ("/run_id", "/rosdistro", "/rosversion")


@pytest.fixture(autouse=True)
def master_left_clean(request):
    """Every test on the session's master starts without the parameters the
    tests before it left: a node's `_name:=value` arguments stay on the
    master after it ends, as they do for a user's rosrun, and would reach
    the next node of the same name."""
    yield
    if "ros_env" not in request.fixturenames:
        return
    import rosnode
    import rosparam
    # A module's node still running keeps its own (its ~startup_settings,
    # live tuning's values).
    running = tuple(node + "/" for node in rosnode.get_node_names())
    for name in rosparam.list_params("/"):
        if name in MASTERS_OWN_PARAMETERS or name.startswith(("/roslaunch/",) + running):
            continue
        with contextlib.suppress(Exception):
            rosparam.delete_param(name)


def start_xvfb():
    """A private Xvfb display: the process and its name, as ":N".

    Without -noreset the server resets when its last client goes, and for a
    moment refuses the next connection: a test that looks at the windows
    right after killing the node would see no display at all."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        pytest.fail("Xvfb did not start")
    return xvfb, ":" + number


@pytest.fixture(scope="session")
def xdisplay():
    xvfb, display = start_xvfb()
    yield display
    xvfb.terminate()
    xvfb.wait(10)


REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def build_tree_env(ros_env):
    """The environment in which ROS tools find this package, its node, its
    nodelet and its messages in this build, as after sourcing its setup;
    absolute, for roslaunch starts its nodes in ROS_HOME."""
    devel = os.path.abspath(os.path.join(BUILD, "devel"))
    python = os.path.join(devel, "lib", "python3", "dist-packages")
    return dict(ros_env, ROS_PACKAGE_PATH=REPO + ":" + ros_env.get("ROS_PACKAGE_PATH", ""),
                CMAKE_PREFIX_PATH=devel, LD_LIBRARY_PATH=os.path.join(devel, "lib"),
                PYTHONPATH=python + ":" + ros_env.get("PYTHONPATH", ""))


def start_launch(ros_env, *args):
    """roslaunch of this package's launch files on the test master, headless,
    with the node from this build; in its own session, for killpg."""
    env = build_tree_env(ros_env)
    env.pop("DISPLAY", None)
    port = ros_env["ROS_MASTER_URI"].rsplit(":", 1)[1]
    return subprocess.Popen(["roslaunch", "-p", port, "tandrik", *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)


class Node:
    """The node under test, its stdout and stderr merged in one file so that
    the order of their lines is kept."""

    def __init__(self, env, workdir, args=(), display=None, log_format=True):
        env = dict(env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        if log_format:
            env["ROSCONSOLE_FORMAT"] = "[${severity}] [${logger}]: ${message}"
        self.output_path = tempfile.mktemp(prefix="node-", suffix=".log", dir=workdir)
        self._output = open(self.output_path, "wb")
        self.proc = subprocess.Popen([NODE, *args], env=env, stdout=self._output,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def lines(self):
        """The output's lines, without the colour codes of the log lines."""
        return [ANSI.sub("", line) for line in self.output().splitlines()]

    def stop(self, sig=signal.SIGINT, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self._output.close()
        return code


@pytest.fixture
def start_node(ros_env, workdir):
    nodes = []

    def start(*args, display=None, expected_status=0, **kw):
        node = Node(ros_env, workdir, args, display, **kw)
        nodes.append((node, expected_status))
        return node

    yield start
    for node, expected_status in nodes:
        assert node.stop() == expected_status, node.output()


def image_message(pixels, encoding="bgr8"):
    from sensor_msgs.msg import Image
    pixels = np.ascontiguousarray(pixels)
    msg = Image()
    msg.height, msg.width = pixels.shape[:2]
    msg.encoding = encoding
    msg.is_bigendian = 0
    msg.step = pixels.strides[0] if pixels.size else pixels.itemsize * (
        pixels.shape[2] if pixels.ndim == 3 else 1) * msg.width
    msg.data = pixels.tobytes()
    return msg


def write_recording(path, frames, start, frame_id=""):
    """A bag of the BGR `frames` on /gscam/image_raw, 15 a second from
    `start` seconds, each stamped with its time; returns the stamps."""
    import rosbag
    import rospy
    stamps = [rospy.Time(start) + rospy.Duration(i / 15.0) for i in range(len(frames))]
    with rosbag.Bag(path, "w") as bag:
        for pixels, stamp in zip(frames, stamps):
            msg = image_message(pixels)
            msg.header.stamp = stamp
            msg.header.frame_id = frame_id
            bag.write("/gscam/image_raw", msg, stamp)
    return stamps


@contextlib.contextmanager
def play_recording(ros_env, path):
    """rosbag plays the recording once its subscriber is there, and stays up
    (--keep-alive) until the block ends: a rosbag that ends right after its
    last message can take that message with it unsent on a busy machine."""
    play = subprocess.Popen(["rosbag", "play", "-q", "--wait-for-subscribers", "--keep-alive", path],
                            env=ros_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        yield
        assert play.poll() is None, "rosbag play ended: " + play.stderr.read()
    finally:
        play.send_signal(signal.SIGINT)
        try:
            play.wait(15)
        except subprocess.TimeoutExpired:
            play.kill()
            play.wait()
        play.stderr.close()


def scene(width=640, height=480, green=None, red=None, background=GREY):
    """A BGR frame with square markers: `green` and `red` are (x, y, side) of
    the top-left pixel and the side. A square's centre as the node computes it
    is (x + (side - 1) // 2, y + (side - 1) // 2) for an even side."""
    frame = np.empty((height, width, 3), np.uint8)
    frame[:] = background
    for marker, colour in ((green, GREEN), (red, RED)):
        if marker:
            x, y, side = marker
            frame[y:y + side, x:x + side] = colour
    return frame


def expected_report(green=None, red=None):
    def position(marker):
        if not marker:
            return [-5000.0, -5000.0]
        x, y, side = marker
        return [float(x + (side - 1) // 2 - 640), float(800 - (y + (side - 1) // 2))]
    return position(red) + [0.0] + position(green) + [0.0]


class Camera:
    """A camera publisher and a report subscriber, both connected to the node."""

    def __init__(self, image_topic="/gscam/image_raw", report_topic="/pos_points"):
        import rospy
        from sensor_msgs.msg import Image
        from std_msgs.msg import Float32MultiArray
        self.reports = queue.Queue()
        self.pub = rospy.Publisher(image_topic, Image, queue_size=1000)
        self.sub = rospy.Subscriber(report_topic, Float32MultiArray, self.reports.put)

    def wait_connected(self, timeout=20):
        assert wait_until(lambda: self.pub.get_num_connections() > 0
                          and self.sub.get_num_connections() > 0, timeout), "node did not connect"

    def send(self, pixels, encoding="bgr8"):
        self.send_message(image_message(pixels, encoding))

    def send_message(self, msg):
        self.pub.publish(msg)

    def next_report(self, timeout=10):
        return self.reports.get(timeout=timeout)

    def no_report(self, wait=0.6):
        try:
            extra = self.reports.get(timeout=wait)
        except queue.Empty:
            return True
        pytest.fail(f"unexpected report {list(extra.data)}")

    def close(self):
        self.pub.unregister()
        self.sub.unregister()


@pytest.fixture
def camera():
    cams = []

    def make(*args, **kw):
        cam = Camera(*args, **kw)
        cams.append(cam)
        return cam

    yield make
    for cam in cams:
        cam.close()


# A line of the demo's report printer with both markers placed on the floor:
# "red (60, 500) at (1.23, -0.31) m  green (-540, 10) at (1.40, 0.05) m  heading 64.3°".
BOTH_PLACED = re.compile(r"red \(-?\d+, -?\d+\) at \(-?\d+\.\d\d, -?\d+\.\d\d\) m  "
                         r"green \(-?\d+, -?\d+\) at \(-?\d+\.\d\d, -?\d+\.\d\d\) m  "
                         r"heading -?\d+\.\d°")


def both_placed(output):
    """How many lines of `output` (bytes) place both markers on the floor."""
    return len(BOTH_PLACED.findall(output.decode(errors="replace")))


def processes_with(marker):
    """The processes whose environment holds `marker`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def demo_env(ros_env):
    """The environment of a user's `make demo`: no master yet at its
    ROS_MASTER_URI, no display, no make above it, and a marker by which its
    processes are found; the tuner on a free port, beside other tests."""
    uri = f"http://127.0.0.1:{free_port()}"
    env = dict(ros_env, ROS_MASTER_URI=uri, TANDRIK_DEMO_MARKER=uri, DEMO_TUNER_PORT=str(free_port()))
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "MAKEFLAGS", "MFLAGS", "MAKELEVEL", "BUILD"):
        env.pop(name, None)
    return env


class Terminal:
    """A command on a terminal of its own, as a user's shell starts it: the
    terminal is its controlling terminal, so Ctrl-C typed there reaches it."""

    def __init__(self, command, env, cwd=None):
        self.master_fd, slave_fd = pty.openpty()
        self.proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=slave_fd, stdout=slave_fd,
                                     stderr=slave_fd, start_new_session=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave_fd)
        self.output = b""

    def read_for(self, seconds, until=None):
        """Reads what the command prints for `seconds`, or until `until`
        holds of all it printed (True) or the terminal closes (False)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.master_fd], [], [], 0.2)
            if ready:
                try:
                    self.output += os.read(self.master_fd, 65536)
                except OSError:
                    return False
            if until and until(self.output):
                return True
        return False

    def ctrl_c(self):
        os.write(self.master_fd, b"\x03")

    def text(self, tail=None):
        return self.output[-tail if tail else 0:].decode(errors="replace")

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        os.close(self.master_fd)


def stop_demo(terminal, marker):
    """Ctrl-C on the demo's terminal: make ends with status 0 and nothing of
    the demo is left running."""
    terminal.ctrl_c()
    assert terminal.proc.wait(30) == 0, terminal.text(8000)
    terminal.read_for(0.5)
    assert wait_until(lambda: not processes_with(marker), 10), processes_with(marker)


def kill_demo(terminal, marker):
    """Whatever of the demo is still running, ended at once."""
    terminal.close()
    for pid in processes_with(marker):
        try:
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass
