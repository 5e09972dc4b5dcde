"""What the floor's tests share: the two squares' scene and its camera,
the feed of frames and calibration with the node's floor reports, and
the camera's pose as tf gives it."""
import math
import queue
import time

import numpy as np
import pytest

from conftest import image_message, scene, wait_until

GREEN = (100, 200, 40)     # squares: top-left column, row, side
RED = (400, 100, 30)
K = [800.0, 0.0, 320.0, 0.0, 800.0, 240.0, 0.0, 0.0, 1.0]
# 1 cm a pixel from the image's top-left corner, x along the columns.
HOMOGRAPHY = [0.01, 0.0, 0.0, 0.0, 0.01, 0.0, 0.0, 0.0, 1.0]


def centroid(square):
    """A filled square's contour centroid, in pixels."""
    x, y, side = square
    return (x + (side - 1) / 2.0, y + (side - 1) / 2.0)


class FloorFeed:
    """A camera with its calibration, and the node's floor reports."""

    def __init__(self, image_topic="/gscam/image_raw", info_topic="/gscam/camera_info", ns=""):
        import rospy
        from geometry_msgs.msg import PoseStamped
        from sensor_msgs.msg import CameraInfo, Image
        from tandrik.msg import FloorMarkerPair
        self.floor, self.poses = queue.Queue(), queue.Queue()
        self.image_pub = rospy.Publisher(image_topic, Image, queue_size=100)
        self.info_pub = rospy.Publisher(info_topic, CameraInfo, queue_size=10, latch=True)
        self.subs = [rospy.Subscriber(ns + "/floor_markers", FloorMarkerPair, self.floor.put, queue_size=100),
                     rospy.Subscriber(ns + "/pair_pose", PoseStamped, self.poses.put, queue_size=100)]

    def wait_connected(self, timeout=30):
        assert wait_until(lambda: self.image_pub.get_num_connections() > 0
                          and all(s.get_num_connections() > 0 for s in self.subs), timeout)

    def send_info(self, k=K, width=640, height=480):
        from sensor_msgs.msg import CameraInfo
        info = CameraInfo(width=width, height=height, distortion_model="plumb_bob", D=[0.0] * 5, K=k)
        self.info_pub.publish(info)

    def publish(self, stamp, green=GREEN, red=RED, frame_id="camera_optical"):
        import rospy
        msg = image_message(scene(green=green, red=red))
        msg.header.stamp = rospy.Time(stamp)
        msg.header.frame_id = frame_id
        self.image_pub.publish(msg)

    def send(self, stamp, **frame):
        self.publish(stamp, **frame)
        return self.floor.get(timeout=10)

    def until(self, stamp, predicate, timeout=10, before=lambda: None):
        """Frames of `stamp`, one report at a time, each after `before()`,
        until a report meets `predicate` (what was sent has come) or
        `timeout` s are up: that report, or the last."""
        deadline = time.monotonic() + timeout
        before()
        pair = self.send(stamp)
        while not predicate(pair) and time.monotonic() < deadline:
            before()
            pair = self.send(stamp)
        return pair

    def close(self):
        self.image_pub.unregister()
        self.info_pub.unregister()
        for s in self.subs:
            s.unregister()


@pytest.fixture
def floor_feed():
    feeds = []

    def make(**topics):
        feeds.append(FloorFeed(**topics))
        feeds[-1].wait_connected()
        return feeds[-1]
    yield make
    for f in feeds:
        f.close()


def looking_down(height, yaw=0.0):
    """The camera's optical frame in the floor frame: `height` metres above
    its origin, looking straight down, the image's columns along the floor's
    -y turned by `yaw` and its rows along -x."""
    c, s = math.cos(yaw), math.sin(yaw)
    # Columns of R: the optical x, y, z axes in floor coordinates.
    x_axis = np.array([s, -c, 0.0])
    y_axis = np.array([-c, -s, 0.0])
    z_axis = np.array([0.0, 0.0, -1.0])
    return np.array([0.0, 0.0, height]), np.column_stack([x_axis, y_axis, z_axis])


def expected_place(pixel, origin, rotation, height=0.0):
    ray = rotation @ np.array([(pixel[0] - K[2]) / K[0], (pixel[1] - K[5]) / K[4], 1.0])
    t = (height - origin[2]) / ray[2]
    return origin + t * ray


def broadcast(frame_pose, stamp, child="camera_optical", parent="base_footprint"):
    """A transform of the camera's optical frame at `stamp`."""
    import rospy
    from geometry_msgs.msg import TransformStamped
    origin, rotation = frame_pose
    t = TransformStamped()
    t.header.stamp = rospy.Time(stamp)
    t.header.frame_id = parent
    t.child_frame_id = child
    t.transform.translation.x, t.transform.translation.y, t.transform.translation.z = origin
    w = math.sqrt(max(0.0, 1.0 + rotation[0, 0] + rotation[1, 1] + rotation[2, 2])) / 2.0
    if w > 1e-6:
        x = (rotation[2, 1] - rotation[1, 2]) / (4 * w)
        y = (rotation[0, 2] - rotation[2, 0]) / (4 * w)
        z = (rotation[1, 0] - rotation[0, 1]) / (4 * w)
    else:
        # A half turn: the axis from the largest diagonal entry.
        i = int(np.argmax(np.diag(rotation)))
        j, k = (i + 1) % 3, (i + 2) % 3
        q = [0.0, 0.0, 0.0]
        q[i] = math.sqrt(max(0.0, 1.0 + rotation[i, i] - rotation[j, j] - rotation[k, k])) / 2.0
        q[j] = (rotation[j, i] + rotation[i, j]) / (4 * q[i])
        q[k] = (rotation[k, i] + rotation[i, k]) / (4 * q[i])
        w = (rotation[k, j] - rotation[j, k]) / (4 * q[i])
        x, y, z = q
    t.transform.rotation.x, t.transform.rotation.y, t.transform.rotation.z, t.transform.rotation.w = x, y, z, w
    return t


def point(marker):
    return np.array([marker.point.x, marker.point.y, marker.point.z])
