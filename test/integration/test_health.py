"""The finder's health on /diagnostics, on a real graph: OK while the camera
sends and every frame is answered, ERROR within a few seconds of the camera
stopping, OK again when it comes back; frames that cannot be converted
counted and named; frame numbers that leap or go back, a clock that goes
back, and a period set while the node runs."""
import contextlib
import os
import queue
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

from conftest import image_message, play_recording, scene, wait_until

STATUS = "tandrik: frames"


class Statuses:
    """The statuses named `name` as they arrive on /diagnostics, each with
    its array's stamp."""

    def __init__(self, name=STATUS):
        import rospy
        from diagnostic_msgs.msg import DiagnosticArray
        self.name = name
        self.received = queue.Queue()
        self.sub = rospy.Subscriber("/diagnostics", DiagnosticArray, self._take, queue_size=100)

    def _take(self, array):
        for status in array.status:
            if status.name == self.name:
                self.received.put((array.header.stamp, status))

    def wait_connected(self):
        assert wait_until(lambda: self.sub.get_num_connections() > 0, 30), "no publisher of /diagnostics"

    def next_stamped(self, timeout):
        """The next status and its stamp, within `timeout` seconds."""
        try:
            return self.received.get(timeout=timeout)
        except queue.Empty:
            pytest.fail(f"no status within {timeout} s")

    def wait_for(self, level, timeout, where=lambda status: True):
        """The first status at `level` (any, if None) for which `where`
        holds, within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            try:
                _, status = self.received.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            seen.append((status.level, status.message, values(status)))
            if level in (None, status.level) and where(status):
                return status
        pytest.fail(f"no such status at level {level} within {timeout} s; seen {seen}")


class Streaming:
    """The camera sending frames at `rate` a second until stopped."""

    def __init__(self, cam, rate):
        self.cam, self.rate = cam, rate
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        import rospy
        msg = image_message(scene(green=(100, 100, 20)))
        while not self.stopped.wait(1.0 / self.rate):
            msg.header.stamp = rospy.Time.now()
            self.cam.send_message(msg)

    def stop(self):
        self.stopped.set()
        self.thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def values(status):
    return {kv.key: kv.value for kv in status.values}


def test_health_follows_the_camera(start_node, camera):
    from diagnostic_msgs.msg import DiagnosticStatus
    start_node("_on_arrival:=true", "_diagnostic_period:=0.5", "_diagnostic_stall_timeout:=1.5")
    statuses = Statuses()
    cam = camera()
    cam.wait_connected()
    statuses.wait_connected()

    streams = []
    try:
        streams.append(Streaming(cam, 15))
        # The first period may hold the start; the next ones the stream alone.
        statuses.wait_for(DiagnosticStatus.OK, 10)
        ok = statuses.wait_for(DiagnosticStatus.OK, 5)
        v = values(ok)
        assert 10 <= float(v["frames answered a second"]) <= 20, v
        assert float(v["frames dropped"]) == 0, v
        assert float(v["share of frames with the green marker found"]) == 1.0, v
        assert float(v["share of frames with the red marker found"]) == 0.0, v
        assert 0 <= float(v["newest answer's age at publication (ms)"]) < 1000, v

        streams[-1].stop()
        stopped_at = time.monotonic()
        error = statuses.wait_for(DiagnosticStatus.ERROR, 6)
        assert time.monotonic() - stopped_at < 4.5, "ERROR came late"
        assert "stalled" in error.message

        streams.append(Streaming(cam, 15))
        statuses.wait_for(DiagnosticStatus.OK, 6)
    finally:
        for stream in streams:
            stream.stop()
        statuses.sub.unregister()


def test_refused_frames_are_counted_and_named(start_node, camera):
    from diagnostic_msgs.msg import DiagnosticStatus
    node = start_node("_on_arrival:=true", "_diagnostic_period:=0.5")
    statuses = Statuses()
    cam = camera()
    cam.wait_connected()
    statuses.wait_connected()
    try:
        for _ in range(3):
            cam.send(np.zeros((48, 64), np.uint8), encoding="bayer_nonesuch8")
        status = statuses.wait_for(None, 10, lambda s: values(s).get("frames refused") == "3")
        assert status.level in (DiagnosticStatus.WARN, DiagnosticStatus.ERROR), status
        assert "refused" in status.message and "bayer_nonesuch8" in status.message, status
        assert "bayer_nonesuch8" in values(status)["last refusal"], status
        # Each refused frame keeps its one error line.
        errors = [line for line in node.lines() if "cv_bridge exception" in line]
        assert len(errors) == 3 and all(
            line.startswith("[ERROR] [ros.tandrik]: cv_bridge exception: ") for line in errors), errors
    finally:
        statuses.sub.unregister()


def write_numbered_recording(path, seqs, start):
    """A bag of frames on /gscam/image_raw, 15 a second from `start`
    seconds, the k-th numbered seqs[k] (a bag keeps the numbers its frames
    were written with); returns the stamps."""
    import rosbag
    import rospy
    stamps = [rospy.Time(start) + rospy.Duration(k / 15.0) for k in range(len(seqs))]
    with rosbag.Bag(path, "w") as bag:
        for seq, stamp in zip(seqs, stamps):
            msg = image_message(scene(width=160, height=120, green=(50, 50, 20)))
            msg.header.seq, msg.header.stamp = seq, stamp
            bag.write("/gscam/image_raw", msg, stamp)
    return stamps


class Answers:
    """The stamps of the frames the node answers, from its markers."""

    def __init__(self):
        import rospy
        from tandrik.msg import MarkerPair
        self.stamps = queue.Queue()
        self.sub = rospy.Subscriber("/markers", MarkerPair, lambda pair: self.stamps.put(pair.header.stamp),
                                    queue_size=1000)

    def wait_for(self, stamp, timeout=30):
        """Until the frame stamped `stamp` is answered."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.stamps.get(timeout=max(0.0, deadline - time.monotonic())) == stamp:
                    return
            except queue.Empty:
                break
        pytest.fail(f"frame {stamp} not answered within {timeout} s")


def test_frame_numbers_that_leap_or_go_back_are_not_losses(start_node, workdir, ros_env):
    """Frames 1 to 5, then numbered from 3e9, then from 7 again: every frame
    comes, so every status tells none dropped and the camera's rate as the
    answered one."""
    seqs = [1, 2, 3, 4, 5] + [3000000000 + k for k in range(20)] + [7 + k for k in range(20)]
    path = os.path.join(workdir, "numbered.bag")
    stamps = write_numbered_recording(path, seqs, 300)
    start_node("__name:=numbered", "_diagnostic_period:=0.5")
    statuses, answers = Statuses("numbered: frames"), Answers()
    try:
        statuses.wait_connected()
        assert wait_until(lambda: answers.sub.get_num_connections() > 0, 30)
        with play_recording(ros_env, path):
            answers.wait_for(stamps[-1])
        # The statuses of the periods with answers, until one without.
        counted, answering = [], []
        while not answering or float(counted[-1]["frames answered a second"]) > 0:
            _, status = statuses.next_stamped(10)
            if status.values:
                counted.append(values(status))
                if float(counted[-1]["frames answered a second"]) > 0:
                    answering.append(counted[-1])
        assert len(answering) >= 2, counted
        for v in answering:
            assert v["frames dropped"] == "0" and v["camera frames a second"] == v["frames answered a second"], counted
    finally:
        statuses.sub.unregister()
        answers.sub.unregister()


@contextlib.contextmanager
def simulated_time(ros_env):
    """/use_sim_time on the test's master while the block runs: nodes
    started in it take their time from /clock."""
    import rosgraph
    master = rosgraph.Master("/health_test", master_uri=ros_env["ROS_MASTER_URI"])
    master.setParam("/use_sim_time", True)
    try:
        yield
    finally:
        master.deleteParam("/use_sim_time")


def test_statuses_go_on_through_a_recording_played_in_a_loop_with_its_clock(start_node, workdir, ros_env):
    """rosbag play --loop --clock: time goes back 2 s at each loop. Each run
    of the clock has its statuses, healthy and a period apart."""
    from diagnostic_msgs.msg import DiagnosticStatus
    path = os.path.join(workdir, "looped.bag")
    write_numbered_recording(path, list(range(1, 31)), 100)
    with simulated_time(ros_env):
        start_node("__name:=looped", "_diagnostic_period:=0.5")
        statuses = Statuses("looped: frames")
        statuses.wait_connected()
        play = subprocess.Popen(["rosbag", "play", "-q", "--loop", "--clock", "--wait-for-subscribers", path],
                                env=ros_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The runs of the clock: a status stamped before the one before
            # it begins the next.
            runs, last = [[]], None
            while len(runs) < 3 or len(runs[2]) < 3:
                stamp, status = statuses.next_stamped(10)
                if not status.values:
                    continue  # the first word, before any clock
                if last is not None and stamp < last:
                    runs.append([])
                runs[-1].append((stamp.to_sec(), status.level, values(status)))
                last = stamp
        finally:
            play.send_signal(signal.SIGINT)
            play.wait(15)
            statuses.sub.unregister()
    for run in runs[1:3]:
        assert all(level == DiagnosticStatus.OK and 10 <= float(v["frames answered a second"]) <= 20
                   for _, level, v in run[1:]), runs
        gaps = [b[0] - a[0] for a, b in zip(run, run[1:])]
        assert all(0.45 <= gap <= 1.2 for gap in gaps), runs


def test_a_period_set_while_the_node_runs_is_not_taken_up(start_node, camera, ros_env):
    """~diagnostic_period is read at start-up and checked there: one set on
    the parameter server later, even beyond what a ROS duration holds,
    changes nothing."""
    import rosgraph
    from diagnostic_msgs.msg import DiagnosticStatus
    start_node("__name:=repaced", "_on_arrival:=true", "_diagnostic_period:=0.5")
    statuses = Statuses("repaced: frames")
    cam = camera()
    cam.wait_connected()
    statuses.wait_connected()
    try:
        with Streaming(cam, 15):
            statuses.wait_for(DiagnosticStatus.OK, 10)
            rosgraph.Master("/health_test").setParam("/repaced/diagnostic_period", 3e9)
            stamps = [statuses.next_stamped(5)[0].to_sec() for _ in range(5)]
    finally:
        statuses.sub.unregister()
    assert all(gap < 1.5 for gap in np.diff(stamps)), stamps
