"""The finder's health on /diagnostics, on a real graph: OK while the camera
sends and every frame is answered, ERROR within a few seconds of the camera
stopping, OK again when it comes back; frames that cannot be converted
counted and named."""
import queue
import threading
import time

import numpy as np
import pytest

from conftest import image_message, scene, wait_until

STATUS = "tandrik: frames"


class Statuses:
    """The finder's statuses as they arrive on /diagnostics."""

    def __init__(self):
        import rospy
        from diagnostic_msgs.msg import DiagnosticArray
        self.received = queue.Queue()
        self.sub = rospy.Subscriber("/diagnostics", DiagnosticArray, self._take)

    def _take(self, array):
        for status in array.status:
            if status.name == STATUS:
                self.received.put(status)

    def wait_for(self, level, timeout, where=lambda status: True):
        """The first status at `level` (any, if None) for which `where`
        holds, within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            try:
                status = self.received.get(timeout=max(0.0, deadline - time.monotonic()))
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


def values(status):
    return {kv.key: kv.value for kv in status.values}


def test_health_follows_the_camera(start_node, camera):
    from diagnostic_msgs.msg import DiagnosticStatus
    start_node("_on_arrival:=true", "_diagnostic_period:=0.5", "_diagnostic_stall_timeout:=1.5")
    statuses = Statuses()
    cam = camera()
    cam.wait_connected()
    assert wait_until(lambda: statuses.sub.get_num_connections() > 0)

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
    assert wait_until(lambda: statuses.sub.get_num_connections() > 0)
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
