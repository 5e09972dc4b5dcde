"""The node built for arm64, run under qemu-user beside the host's build on
one master: both answer the same frames with the same reports, `markers` and
image topics. Run by `make test-arm`, which cross-builds the package and
names it in TANDRIK_ARM64_NODE; skipped elsewhere."""
import os
import queue
import subprocess
import time

import numpy as np
import pytest

from conftest import image_message, scene, wait_until

ARM64_NODE = os.environ.get("TANDRIK_ARM64_NODE", "")
RUN_ARM64 = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "arm", "run-arm64")

pytestmark = pytest.mark.skipif(not ARM64_NODE, reason="make test-arm runs the arm64 node")


def frames():
    """A short stream: markers moving, one missing, one of another size, noise."""
    stream = [scene(green=(40 + 30 * i, 60, 24), red=(400, 300 - 20 * i, 30)) for i in range(5)]
    stream.append(scene(green=(100, 100, 40)))
    stream.append(scene(width=320, height=240, green=(10, 10, 16), red=(200, 150, 20)))
    rng = np.random.default_rng(5)
    stream.append(rng.integers(0, 256, (480, 640, 3), dtype=np.uint8))
    return stream


class Listener:
    """Everything one finder sends, by the stamp of the frame it answers."""

    def __init__(self, namespace, name):
        import rospy
        from sensor_msgs.msg import Image
        from std_msgs.msg import Float32MultiArray
        from tandrik.msg import MarkerPair
        self.pos_points = queue.Queue()
        self.markers = {}
        self.images = {topic: {} for topic in ("annotated", "green_mask", "red_mask")}
        self.subs = [rospy.Subscriber(f"{namespace}/pos_points", Float32MultiArray,
                                      lambda m: self.pos_points.put(list(m.data)), queue_size=100),
                     rospy.Subscriber(f"{namespace}/markers", MarkerPair,
                                      lambda m: self.markers.__setitem__(m.header.stamp.to_nsec(), m),
                                      queue_size=100)]
        for topic, received in self.images.items():
            self.subs.append(rospy.Subscriber(
                f"/{name}/{topic}", Image,
                lambda m, received=received: received.__setitem__(m.header.stamp.to_nsec(), bytes(m.data)),
                queue_size=100))

    def connected(self):
        return all(sub.get_num_connections() > 0 for sub in self.subs)

    def close(self):
        for sub in self.subs:
            sub.unregister()


def test_the_arm64_node_answers_as_the_host_node(ros_env, start_node):
    import rospy
    from sensor_msgs.msg import Image
    start_node("_on_arrival:=true", "_show_windows:=false")
    arm_env = dict(ros_env, ROSCONSOLE_FORMAT="[${severity}] [${logger}]: ${message}")
    arm_log = open(os.path.join(ros_env["ROS_HOME"], "arm64-node.log"), "wb")
    arm = subprocess.Popen([RUN_ARM64, ARM64_NODE, "__name:=tandrik_arm64", "__ns:=/arm64",
                            "gscam/image_raw:=/gscam/image_raw", "_on_arrival:=true", "_show_windows:=false"],
                           env=arm_env, stdout=arm_log, stderr=subprocess.STDOUT)
    host, emulated = Listener("", "tandrik"), Listener("/arm64", "arm64/tandrik_arm64")
    camera = rospy.Publisher("/gscam/image_raw", Image, queue_size=100)
    try:
        assert wait_until(lambda: host.connected() and emulated.connected() and camera.get_num_connections() >= 2,
                          60), "the nodes did not connect"
        stream = frames()
        for i, pixels in enumerate(stream):
            msg = image_message(pixels)
            msg.header.stamp = rospy.Time(100 + i)
            camera.publish(msg)
            time.sleep(0.3)
        for finder in (host, emulated):
            assert wait_until(lambda: len(finder.markers) == len(stream)
                              and all(len(r) == len(stream) for r in finder.images.values()), 120), \
                (len(finder.markers), {t: len(r) for t, r in finder.images.items()})
        host_reports = [host.pos_points.get(timeout=5) for _ in stream]
        arm_reports = [emulated.pos_points.get(timeout=5) for _ in stream]
        assert arm_reports == host_reports
        assert any(r[0] != -5000.0 for r in host_reports) and any(r[0] == -5000.0 for r in host_reports)
        for stamp, pair in host.markers.items():
            other = emulated.markers[stamp]
            assert (other.red, other.green) == (pair.red, pair.green), stamp
        for topic, received in host.images.items():
            assert emulated.images[topic] == received, topic
    finally:
        host.close()
        emulated.close()
        camera.unregister()
        arm.send_signal(2)
        assert arm.wait(30) == 0
        arm_log.close()
