"""The finder as a nodelet: from its launch file, beside a camera in one
manager (image_publisher, and the package's still camera stand-in), two
instances that share nothing (nor their warnings), a remapped camera's
calibration, unloading, and a refused load."""
import os
import signal
import subprocess
import sys

import cv2
import pytest

from conftest import SCRIPTS, build_tree_env, expected_report, scene, start_launch, wait_until
from test_feed import FRAMES, Feed, check_pair
from floor_helpers import GREEN, RED, FloorFeed, broadcast, centroid, expected_place, looking_down, point

NODELET = "/usr/lib/nodelet/nodelet"


def manager_prefix():
    """A sanitized nodelet must have its runtime loaded first in the manager."""
    if not os.environ.get("TANDRIK_SANITIZED"):
        return []
    asan = subprocess.run(["g++", "-print-file-name=libasan.so"], capture_output=True,
                          text=True, check=True).stdout.strip()
    return [f"manager_prefix:=env LD_PRELOAD={asan} ASAN_OPTIONS=detect_leaks=0"]


@pytest.fixture
def robot(ros_env):
    """The launch file in namespace /robot1: a manager and the nodelet."""
    launch = start_launch(ros_env, "tandrik_nodelet.launch", "ns:=/robot1", *manager_prefix())
    feeds, loaders = [], []

    def feed(ns):
        feeds.append(Feed(ns))
        feeds[-1].wait_connected(60)
        return feeds[-1]

    def load(name, *args, ns="/robot1", kind="tandrik/tandrik"):
        """Another nodelet into the launch file's manager, by the nodelet tool."""
        loaders.append(subprocess.Popen(
            [NODELET, "load", kind, "/robot1/tandrik_manager", f"__name:={name}", f"__ns:={ns}", *args],
            env=build_tree_env(ros_env), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
        return loaders[-1]

    class Robot:
        pass
    r = Robot()
    r.feed, r.load, r.launch = feed, load, launch
    yield r
    for f in feeds:
        f.close()
    for loader in loaders:
        if loader.poll() is None:
            loader.send_signal(signal.SIGINT)
        loader.communicate(timeout=30)
    if launch.poll() is None:
        os.killpg(launch.pid, signal.SIGINT)
        launch.communicate(timeout=60)


def manager_running():
    import rosnode
    return "/robot1/tandrik_manager" in rosnode.get_node_names()


def test_the_nodelet_gives_the_nodes_reports(robot):
    cam = robot.feed("/robot1")
    for i, (name, green, red) in enumerate(FRAMES):
        cam.send(scene(green=green, red=red), stamp=(10, i), frame_id=name)
        report, pair = cam.next()
        check_pair(report, pair, green, red, (10, i), name)
    cam.send(scene(green=(1, 1, 5)), encoding="no_such_encoding")
    cam.nothing_more()
    # The manager's console is the robot's: no lines for each frame in it.
    os.killpg(robot.launch.pid, signal.SIGINT)
    console = robot.launch.communicate(timeout=60)[0].decode(errors="replace")
    assert "Image received ..." not in console and "Oopsy!" not in console, console


def test_two_instances_share_nothing_and_one_goes_on_when_the_other_is_unloaded(robot):
    first = robot.feed("/robot1")
    other_loader = robot.load("tandrik", "_origin_column:=100", ns="/robot2")
    other = robot.feed("/robot2")
    frame = dict(green=(100, 200, 40), red=(400, 100, 30))
    for cam, origin in ((first, 640), (other, 100)):
        cam.send(scene(**frame))
        report, _ = cam.next()
        shift = 640 - origin
        expected = expected_report(**frame)
        assert report == [expected[0] + shift, expected[1], 0.0, expected[3] + shift, expected[4], 0.0]
    # Each answers only its own camera.
    first.nothing_more(0.3)

    other_loader.send_signal(signal.SIGINT)       # unloads the nodelet
    other_loader.communicate(timeout=30)
    import rosgraph
    assert wait_until(lambda: "/robot2/pos_points" not in dict(
        rosgraph.Master("/t").getSystemState()[0]), 20)
    first.send(scene(**frame))
    assert first.next()[0] == expected_report(**frame)
    assert manager_running()


def test_two_floor_nodelets_each_take_their_own_cameras_calibration_and_warn_of_it(robot):
    """Each on a camera remapped to a topic of its own: each warns that the
    calibration beside its image topic is missing (one's warning does not
    silence the other's), then places its markers by that calibration."""
    import numpy as np
    import tf2_ros
    for n in (2, 3):
        robot.load("tandrik", f"gscam/image_raw:=/cam{n}/image_raw", "_floor_frame:=base_footprint",
                   "_tf_timeout:=0.5", ns=f"/robot{n}")
    feeds = [FloorFeed(f"/cam{n}/image_raw", f"/cam{n}/camera_info", ns=f"/robot{n}") for n in (2, 3)]
    try:
        for feed in feeds:
            feed.wait_connected(60)
        for feed in feeds:
            assert feed.send(1).green.why_not == "no camera calibration"
        broadcaster = tf2_ros.TransformBroadcaster()
        assert wait_until(lambda: broadcaster.pub_tf.get_num_connections() > 0, 30)
        origin, rotation = looking_down(1.0)
        for feed in feeds:
            feed.send_info()
            pair = feed.until(5, lambda p: p.green.found,
                              before=lambda: broadcaster.sendTransform(broadcast((origin, rotation), 5)))
            for marker, square in ((pair.green, GREEN), (pair.red, RED)):
                assert marker.found, marker
                assert np.allclose(point(marker), expected_place(centroid(square), origin, rotation), atol=1e-6)
    finally:
        for feed in feeds:
            feed.close()
    os.killpg(robot.launch.pid, signal.SIGINT)
    console = robot.launch.communicate(timeout=60)[0].decode(errors="replace")
    for n in (2, 3):
        assert f"No place on the floor: no CameraInfo received on /cam{n}/camera_info" in console, console


def test_a_bad_parameter_refuses_only_that_load(robot):
    cam = robot.feed("/robot1")
    bad = robot.load("bad", "_green_hue_min:=200")
    bad.communicate(timeout=60)
    assert bad.returncode != 0
    assert manager_running()
    cam.send(scene(red=(400, 100, 30)))
    assert cam.next()[0] == expected_report(red=(400, 100, 30))

    os.killpg(robot.launch.pid, signal.SIGINT)
    output = robot.launch.communicate(timeout=60)[0].decode(errors="replace")
    problem = [line for line in output.splitlines() if "tandrik: cannot start:" in line]
    assert len(problem) == 1, output
    assert "parameter ~green_hue_min is 200: allowed" in problem[0]


@pytest.mark.parametrize("camera", ["image_publisher/image_publisher", "tandrik/still_camera"])
def test_a_camera_in_the_same_manager_is_the_camera(robot, workdir, camera):
    """image_publisher publishes by reference, the still camera by shared
    pointer: the nodelet answers both."""
    path = os.path.join(workdir, "nodelet_markers.png")
    green, red = (100, 200, 40), (400, 100, 30)
    cv2.imwrite(path, scene(green=green, red=red))
    cam = robot.feed("/robot1")
    cam.pub.unregister()
    robot.load("gscam", f"_filename:={path}", "_publish_rate:=5", kind=camera)
    report, pair = cam.next(timeout=60)
    assert report == expected_report(green=green, red=red)
    assert pair.header.stamp.to_sec() > 0


def write_calibration(path, width=640, height=480):
    """A calibration as opencv_interactive-calibration saves it, turned by
    calibration_to_ros.py into the YAML camera drivers read; its URL."""
    opencv_file = path + ".xml"
    with open(opencv_file, "w") as f:
        f.write(f"""<?xml version="1.0"?>
<opencv_storage>
<framesCount>29</framesCount>
<cameraResolution>
  {width} {height}</cameraResolution>
<cameraMatrix type_id="opencv-matrix">
  <rows>3</rows>
  <cols>3</cols>
  <dt>d</dt>
  <data>
    800. 0. 320. 0. 800. 240. 0. 0. 1.</data></cameraMatrix>
<dist_coeffs type_id="opencv-matrix">
  <rows>1</rows>
  <cols>5</cols>
  <dt>d</dt>
  <data>
    -0.1 0.01 0. 0. 0.</data></dist_coeffs>
<avg_reprojection_error>8.3852794454111201e-02</avg_reprojection_error>
</opencv_storage>
""")
    subprocess.run([sys.executable, os.path.join(SCRIPTS, "calibration_to_ros.py"), opencv_file, path,
                    "--name", "still_camera"], check=True)
    return "file://" + path


def test_the_still_camera_publishes_its_calibration_beside_each_frame(robot, workdir):
    import queue
    import rospy
    from sensor_msgs.msg import CameraInfo, Image
    path = os.path.join(workdir, "still_calibrated.png")
    cv2.imwrite(path, scene())
    frames, infos = queue.Queue(), queue.Queue()
    subs = [rospy.Subscriber("/robot1/gscam/image_raw", Image, frames.put),
            rospy.Subscriber("/robot1/gscam/camera_info", CameraInfo, infos.put)]
    try:
        robot.load("gscam", f"_filename:={path}", "_publish_rate:=5",
                   "_camera_info_url:=" + write_calibration(os.path.join(workdir, "still.yaml")),
                   kind="tandrik/still_camera")
        info, frame = infos.get(timeout=60), frames.get(timeout=10)
    finally:
        for sub in subs:
            sub.unregister()
    assert info.header == frame.header
    assert (info.width, info.height, list(info.K), list(info.D)) == \
        (640, 480, [800, 0, 320, 0, 800, 240, 0, 0, 1], [-0.1, 0.01, 0, 0, 0])


# Parameters stay on the master from one row to the next: each row sets its own.
@pytest.mark.parametrize("args, why", [
    (["_filename:=/no/such/photo.png"], 'cannot read an image from ~filename "/no/such/photo.png"'),
    (["_filename:=PHOTO", "_publish_rate:=-2"], "~publish_rate is -2: must be above 0"),
    (["_filename:=PHOTO", "_publish_rate:=5", "_camera_info_url:=file:///no/such.yaml"],
     'cannot read a camera calibration from ~camera_info_url "file:///no/such.yaml"'),
    (["_filename:=PHOTO", "_publish_rate:=5", "_camera_info_url:=CALIBRATION"],
     'the calibration of ~camera_info_url "CALIBRATION" is for 1280x960 frames, the image is 640x480'),
], ids=["no image", "rate", "no calibration", "calibration of another size"])
def test_the_still_camera_refuses_a_load_it_cannot_serve(robot, workdir, args, why):
    path = os.path.join(workdir, "still.png")
    cv2.imwrite(path, scene())
    calibration = write_calibration(os.path.join(workdir, "big.yaml"), 1280, 960)
    why = why.replace("CALIBRATION", calibration)
    args = [a.replace("PHOTO", path).replace("CALIBRATION", calibration) for a in args]
    bad = robot.load("gscam", *args, kind="tandrik/still_camera")
    bad.communicate(timeout=60)
    assert bad.returncode != 0
    assert manager_running()
    os.killpg(robot.launch.pid, signal.SIGINT)
    output = robot.launch.communicate(timeout=60)[0].decode(errors="replace")
    assert f"still_camera: cannot start: {why}" in output, output
