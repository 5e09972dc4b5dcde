"""The camera stand-in's robots scene as it runs, against config/robots.yaml
and its frames read as OpenCV reads them: each robot's markers drawn where
its truth says, of its classes, within the node's blob areas; the truth's
pixels the projection of its poses through the published calibration and
tf, shaken by the noise asked for; its twist that of its poses over the
frames' stamps in each robot's own frame, also when the stand-in cannot
keep its pace."""
import math
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

from conftest import SCRIPTS, build_tree_env, wait_until
from test_colours_scene import class_plane, config, outer_blobs

FRAMES = 45
SPEED = 7.0    # 45 frames at 30 a second, over 10.5 s of the scene
NOISE = 0.3
# A pace no stand-in keeps: a frame a millisecond, each drawn in several.
UNKEPT_RATE = 1000.0


def yaw(pose):
    return 2 * math.atan2(pose.orientation.z, pose.orientation.w)


def quaternion_matrix(q):
    x, y, z, w = q.x, q.y, q.z, q.w
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def play(ros_env, *options, every_frame=True):
    """Frames, truths and calibration as the running stand-in publishes
    them with `options`, and its camera on tf; the truths in the order they
    came (frame k is the k-th). `every_frame`: wait for every truth's frame
    too (a stand-in racing its pace may outrun the frames' subscriber)."""
    import rospy
    import tf2_ros
    from sensor_msgs.msg import CameraInfo, Image
    from tandrik.msg import RobotArray
    frames, truths, infos = {}, [], []
    buffer = tf2_ros.Buffer()
    listener = tf2_ros.TransformListener(buffer)
    subs = [rospy.Subscriber("/gscam/image_raw", Image, lambda m: frames.__setitem__(m.header.stamp, m),
                             queue_size=100),
            rospy.Subscriber("/gscam/camera_info", CameraInfo, infos.append, queue_size=100),
            rospy.Subscriber("/camera_standin/robot_truth", RobotArray, truths.append, queue_size=100)]
    standin = subprocess.Popen([sys.executable, os.path.join(SCRIPTS, "camera_standin.py"), "--robots",
                                "--floor-frame", "arena", "--truth", "--marker-noise", str(NOISE),
                                "--frames", str(FRAMES), *options],
                               env=build_tree_env(ros_env), stdout=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: standin.poll() is not None and len(truths) == FRAMES
                          and (not every_frame or set(frames) >= {t.header.stamp for t in truths}), 60), \
            (standin.poll(), len(frames), len(truths))
        camera = buffer.lookup_transform("arena", "camera_standin", rospy.Time(0), rospy.Duration(10)).transform
    finally:
        for sub in subs:
            sub.unregister()
        listener.unregister()
        if standin.poll() is None:
            standin.kill()
        standin.wait(30)
    return frames, truths, infos[-1], camera


@pytest.fixture(scope="module")
def played(ros_env):
    return play(ros_env, "--speed", str(SPEED))


@pytest.fixture(scope="module")
def unpaced(ros_env):
    """The stand-in at a pace it cannot keep."""
    return play(ros_env, "--speed", str(SPEED), "--rate", str(UNKEPT_RATE), every_frame=False)


@pytest.mark.python_only
def test_every_marker_is_drawn_where_the_truth_says_of_its_robots_classes(played):
    """A marker wholly in view is one blob of its class at the truth's
    centre, box and area (the discs' rendering moves a centroid by at most
    0.17 px); one only partly in view touches the frame's edge."""
    frames, truths, _, _ = played
    file = config("robots.yaml")
    classes = {c["name"]: c for c in file["colours"]}
    defaults = config("tandrik.yaml")
    assert file["colours"] == config("colours.yaml")["colours"]
    assert file["floor_frame"] == "arena"
    for truth in truths:
        assert truth.header.frame_id == "arena"
        assert [r.name for r in truth.robots] == [r["name"] for r in file["robots"]]
        for robot, configured in zip(truth.robots, file["robots"]):
            assert robot.front.colour in ("", configured["front"]) and robot.back.colour in ("", configured["back"])
    for truth in truths:
        message = frames[truth.header.stamp]
        image = np.frombuffer(message.data, np.uint8).reshape(message.height, message.width, 3)
        hsv = cv2.cvtColor(image, cv2.COLOR_BGR2HSV)
        for name, colour in classes.items():
            plane = class_plane(hsv, colour)
            found = outer_blobs(plane, defaults["area_min"], defaults["area_max"])
            drawn = [m for r in truth.robots for m in (r.front, r.back) if m.colour == name]
            for marker in drawn:
                match = [box for centre, box in found
                         if np.hypot(centre[0] - marker.column, centre[1] - marker.row) < 0.25]
                assert match == [(marker.x, marker.y, marker.width, marker.height)], (name, found, marker)
                assert marker.area == cv2.countNonZero(
                    plane[marker.y:marker.y + marker.height, marker.x:marker.x + marker.width])
            cut = [box for _, box in found if box not in [(m.x, m.y, m.width, m.height) for m in drawn]]
            assert all(x == 0 or y == 0 or x + w == message.width or y + h == message.height
                       for x, y, w, h in cut), (name, cut)
    for truth in truths:
        for robot in truth.robots:
            assert robot.measured == bool(robot.front.colour and robot.back.colour)
            assert robot.track_id == 0 and robot.age == 0 and not robot.coasting
            assert not any(robot.pose.covariance) and not any(robot.twist.covariance)
    # Every robot wholly in view in some frame, and delta out of it in some.
    assert all(any(t.robots[i].measured for t in truths) for i in range(len(file["robots"])))
    assert not all(t.robots[3].measured for t in truths)


@pytest.mark.python_only
def test_the_truths_pixels_are_its_poses_through_the_calibration_and_tf_shaken_by_the_noise(played):
    """Each robot's markers, its spacing from config/robots.yaml either side
    of its midpoint along its heading, projected through the stand-in's
    CameraInfo and its camera on tf by cv2.projectPoints: the truth's
    centres lie about them by the noise, 0.3 px on each axis (about 500
    markers: their RMS within 10 %, 3 of its standard errors)."""
    _, truths, info, camera = played
    spacing = {r["name"]: r["spacing"] for r in config("robots.yaml")["robots"]}
    rotation = quaternion_matrix(camera.rotation)
    origin = np.array([camera.translation.x, camera.translation.y, camera.translation.z])
    K, D = np.array(info.K).reshape(3, 3), np.array(info.D)
    offsets = []
    for truth in truths:
        for robot in truth.robots:
            x, y, heading = robot.pose.pose.position.x, robot.pose.pose.position.y, yaw(robot.pose.pose)
            half = spacing[robot.name] / 2 * np.array([math.cos(heading), math.sin(heading)])
            for marker, place in ((robot.front, (x, y) + half), (robot.back, (x, y) - half)):
                if marker.colour:
                    in_camera = (np.array([place[0], place[1], 0.0]) - origin) @ rotation
                    pixel, _ = cv2.projectPoints(in_camera.reshape(1, 3), np.zeros(3), np.zeros(3), K, D)
                    offsets.append(np.array([marker.column, marker.row]) - pixel.reshape(2))
    offsets = np.array(offsets)
    rms, mean = np.sqrt(np.mean(np.square(offsets), axis=0)), np.mean(offsets, axis=0)
    print(f"\n{len(offsets)} markers: offset RMS {rms} px, mean {mean} px")
    assert len(offsets) > 400
    assert (abs(rms - NOISE) < 0.1 * NOISE).all() and (abs(mean) < 0.05).all() and (abs(offsets) < 5 * NOISE).all()


def slope(before, now, after, value):
    """d value / dt at `now` by the parabola through the three messages'
    values at their stamps (central differences, for uneven gaps too)."""
    early, late = (now.header.stamp - before.header.stamp).to_sec(), (after.header.stamp - now.header.stamp).to_sec()
    return ((value(now) - value(before)) / early * late + (value(after) - value(now)) / late * early) / (early + late)


@pytest.mark.python_only
@pytest.mark.parametrize("run", ("played", "unpaced"))
def test_the_truths_twist_is_its_poses_motion_over_the_stamps_in_each_robots_own_frame(request, run):
    """By differences of the poses of the frames either side, over their
    stamps: a twin turning at up to 11 rad/s (at 7 times the pace, frames
    1/30 s apart) moves along a chord 2.3 % shorter than its path, 3 % is
    allowed; as a twin halts, its turn rate goes as the square of the time,
    which the parabola through three frames misses by up to 0.014 rad/s,
    0.02 is allowed. The same when the stand-in misses its pace: the scene
    moves by the stamps, not by the frames."""
    _, truths, _, _ = request.getfixturevalue(run)
    gaps = [(b.header.stamp - a.header.stamp).to_sec() for a, b in zip(truths, truths[1:])]
    if run == "unpaced":
        assert np.median(gaps) > 3 / UNKEPT_RATE, gaps
    for before, truth, after in zip(truths, truths[1:], truths[2:]):
        for i, robot in enumerate(truth.robots):
            heading = yaw(robot.pose.pose)
            dx, dy, turn = (slope(before, truth, after, lambda m: m.robots[i].pose.pose.position.x),
                            slope(before, truth, after, lambda m: m.robots[i].pose.pose.position.y),
                            # The heading's turn since this frame, through +-pi.
                            slope(before, truth, after, lambda m: math.remainder(
                                yaw(m.robots[i].pose.pose) - heading, 2 * math.pi)))
            expected = (math.cos(heading) * dx + math.sin(heading) * dy,
                        -math.sin(heading) * dx + math.cos(heading) * dy, turn)
            twist = robot.twist.twist
            got = (twist.linear.x, twist.linear.y, twist.angular.z)
            speed = math.hypot(dx, dy)
            assert got == pytest.approx(expected, abs=0.03 * max(speed, abs(turn)) + 0.02), (robot.name, got, expected)
    # Some drive forwards only, charlie sideways too.
    lefts = {r.name: max(abs(t.robots[i].twist.twist.linear.y) for t in truths)
             for i, r in enumerate(truths[0].robots)}
    assert lefts["charlie"] > 0.2 and lefts["alpha"] < 1e-6
