"""The robots as a user sees them: the report printer's line a robot, from
what it hears on robots; and the arena demo as a user starts it,
`roslaunch tandrik demo.launch robots:=true`, with the camera stand-in's
truth turned on."""
import importlib.util
import math
import os
import queue
import re
import signal
import subprocess
import sys
import threading

import pytest

from conftest import SCRIPTS, build_tree_env, image_message, start_launch, wait_until

NAMES = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot"]


def heading_of(pose):
    q = pose.orientation
    return math.atan2(2 * (q.w * q.z + q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z))


def angle_between(a, b):
    return abs(math.remainder(a - b, 2 * math.pi))


def distance(a, b):
    return math.hypot(a.position.x - b.position.x, a.position.y - b.position.y)


def lines_of(stream):
    """A queue of a child's output lines, read as they come."""
    lines = queue.Queue()

    def read():
        for line in iter(stream.readline, b""):
            lines.put(line.decode(errors="replace").rstrip("\n"))
    threading.Thread(target=read, daemon=True).start()
    return lines


def robot(name, track_id=0, coasting=False, x=0.0, y=0.0, heading_degrees=0.0, forward=0.0, left=0.0,
          turn=0.0):
    """A tandrik/Robot on the floor, its heading a rotation about z."""
    from tandrik.msg import Robot
    entry = Robot(name=name, track_id=track_id, coasting=coasting)
    entry.pose.pose.position.x, entry.pose.pose.position.y = x, y
    half = math.radians(heading_degrees) / 2
    entry.pose.pose.orientation.z, entry.pose.pose.orientation.w = math.sin(half), math.cos(half)
    entry.twist.twist.linear.x, entry.twist.twist.linear.y = forward, left
    entry.twist.twist.angular.z = turn
    return entry


@pytest.mark.python_only
def test_the_printer_gives_each_robot_of_a_frame_a_line_in_steady_columns(ros_env):
    """A frame of three robots, published as the node would: one tracked,
    one coasting, one lost. Speed is the twist's length (0.3, -0.4: 0.5
    m/s), the turn its yaw rate in degrees (0.5 rad/s: 28.6°/s)."""
    import rospy
    from tandrik.msg import RobotArray
    frame = RobotArray(robots=[
        robot("alpha", 3, x=0.52, y=1.1, heading_degrees=-90, forward=0.23, turn=-0.218),
        robot("foxtrot", 12, coasting=True, x=-1.234, y=0.5, heading_degrees=150, forward=0.3, left=-0.4,
              turn=0.5),
        robot("delta", 0),
    ])
    frame.header.frame_id = "arena"
    # Names that would break the line, colour the terminal, turn the text
    # round or widen every line, and numbers wider than their columns.
    odd = RobotArray(robots=[robot("a\nb\x1b[31m\u2028\u202e", 1, x=1e300, y=-2.5, forward=1e20, turn=1e300),
                             robot("x" * 100000, 0)])
    publisher = rospy.Publisher("/robots", RobotArray, queue_size=10)
    printer = subprocess.Popen([sys.executable, os.path.join(SCRIPTS, "report_printer.py"), "--robots"],
                               env=dict(build_tree_env(ros_env), PYTHONUNBUFFERED="1"),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    printed = lines_of(printer.stdout)
    try:
        assert wait_until(lambda: publisher.get_num_connections() > 0 or printer.poll() is not None, 30)
        assert printer.poll() is None, list(printed.queue)
        publisher.publish(frame)
        lines = [printed.get(timeout=20) for _ in range(3)]
        publisher.publish(odd)
        odd_lines = [printed.get(timeout=20) for _ in range(2)]
    finally:
        publisher.unregister()
        printer.send_signal(signal.SIGINT)
        printer.wait(30)
    assert lines == [
        "alpha    track 3             x   0.52 m  y   1.10 m  heading  -90.0°  speed 0.23 m/s  turn  -12.5°/s",
        "foxtrot  track 12 coasting   x  -1.23 m  y   0.50 m  heading  150.0°  speed 0.50 m/s  turn   28.6°/s",
        "delta    lost",
    ]
    assert odd_lines == [
        "a\\nb\\x1b[31m\\u2028\\u202e" + " " * 8 + "  track 1             x 1.0e+300 m  y  -2.50 m  heading    0.0°  "
        "speed 1.0e+20 m/s  turn 5.7e+301°/s",
        "x" * 31 + "…  lost",
    ]


# BGR colours inside config/colours.yaml's classes: hue 60, 0, 120, 30 and
# 150 at saturation 204 and value 200.
CLASS_COLOURS = {"green": (40, 200, 40), "red": (40, 40, 200), "blue": (200, 40, 40), "yellow": (40, 200, 200),
                 "magenta": (200, 40, 200)}
# Where the worked arena's robots stand: (x, y) of the front and the back
# marker in metres, each on a whole pixel of the page's homography, which
# takes (column, row) to (1.2 - 0.0025 row, 1.6 - 0.0025 column): a robot's
# place is their midpoint, its heading from back to front.
ARENA = {"alpha": ((0.56, 0.5), (0.44, 0.5)), "bravo": ((0.5, -0.44), (0.5, -0.56)),
         "charlie": ((-0.56, -0.5), (-0.44, -0.5)), "delta": ((-0.5, 0.44), (-0.5, 0.56)),
         "echo": ((0.05, 1.0), (-0.05, 1.0)), "foxtrot": ((0.0, -0.95), (0.0, -1.05))}


def arena_frame(robots):
    """A 1280x960 frame of the arena: each marker a 21-pixel square, whose
    centroid is its middle pixel, at the pixel the page's homography takes
    to its place."""
    import numpy as np
    frame = np.full((960, 1280, 3), 128, np.uint8)
    for entry in robots:
        for (x, y), colour in zip(ARENA[entry["name"]], (entry["front"], entry["back"])):
            column, row = round((1.6 - y) / 0.0025), round((1.2 - x) / 0.0025)
            frame[row - 10:row + 11, column - 10:column + 11] = CLASS_COLOURS[colour]
    return frame


def test_the_worked_arena_started_as_documented_places_and_names_every_robot(ros_env, tmp_path):
    """The page's arena file, saved as it says, and its roslaunch line run
    as written: one frame of the six robots, and each is on robots where it
    stands, delta's pair_odom in its own frame. The twins are named when
    first seen, so their two places may come either way round."""
    import rospy
    import yaml
    from nav_msgs.msg import Odometry
    from sensor_msgs.msg import Image
    from tandrik.msg import RobotArray
    from test_docs import code_blocks, doc_command
    worked = [text for language, text in code_blocks("docs/robots.md") if language == "yaml" and "robots:" in text]
    assert len(worked) == 1, worked
    (tmp_path / "arena.yaml").write_text(worked[0])
    robots = yaml.safe_load(worked[0])["robots"]
    line = doc_command("docs/robots.md", "roslaunch tandrik tandrik.launch config:=$HOME/arena.yaml")
    port = ros_env["ROS_MASTER_URI"].rsplit(":", 1)[1]
    env = dict(build_tree_env(ros_env), HOME=str(tmp_path))
    env.pop("DISPLAY", None)
    launch = subprocess.Popen(["bash", "-c", "exec " + line.replace("roslaunch ", f"roslaunch -p {port} ", 1)],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    said = lines_of(launch.stdout)
    answers, delta = queue.Queue(), queue.Queue()
    subs = [rospy.Subscriber("/robots", RobotArray, answers.put),
            rospy.Subscriber("/delta/pair_odom", Odometry, delta.put)]
    camera = rospy.Publisher(line.split("image_topic:=")[1].split()[0], Image, queue_size=10)
    try:
        assert wait_until(lambda: camera.get_num_connections() > 0 and all(s.get_num_connections() for s in subs)
                          or launch.poll() is not None, 60), list(said.queue)
        assert launch.poll() is None, list(said.queue)
        message = image_message(arena_frame(robots))
        message.header.stamp = rospy.Time.now()
        camera.publish(message)
        answer, odometry = answers.get(timeout=30), delta.get(timeout=30)
    finally:
        for sub in subs:
            sub.unregister()
        camera.unregister()
        os.killpg(launch.pid, signal.SIGINT)
        launch.wait(60)
    assert answer.header.stamp == odometry.header.stamp == message.header.stamp
    assert answer.header.frame_id == "arena" and [r.name for r in answer.robots] == NAMES
    assert odometry.header.frame_id == "arena" and odometry.child_frame_id == "delta/base_link"

    def stands(front, back):
        return ((front[0] + back[0]) / 2, (front[1] + back[1]) / 2,
                math.atan2(front[1] - back[1], front[0] - back[0]))

    def placed(entry):
        at = entry.pose.pose
        return at.position.x, at.position.y, heading_of(at)

    def near(a, b):
        return math.hypot(a[0] - b[0], a[1] - b[1]) < 0.001 and angle_between(a[2], b[2]) < math.radians(0.5)

    for entry in answer.robots:
        assert entry.measured, entry
        places = [stands(*ARENA[entry.name])]
        if entry.name in ("echo", "foxtrot"):
            places.append(stands(*ARENA["foxtrot" if entry.name == "echo" else "echo"]))
        assert any(near(placed(entry), place) for place in places), (entry.name, placed(entry), places)
    assert not near(placed(answer.robots[4]), placed(answer.robots[5]))


FRAMES = 60
# A printed line of a robot with a live track: its name, id, place and heading.
TRACKED = re.compile(r"^(\w+) +track (\d+)( coasting)? +x +(-?\d+\.\d\d) m  y +(-?\d+\.\d\d) m  "
                     r"heading +(-?\d+\.\d)°  speed \d+\.\d\d m/s  turn +-?\d+\.\d°/s$")


def truth_index(frames, truths):
    """Which robot of the stand-in's truth each name is. Nothing tells
    twins apart when they are first seen, so the node may name echo the
    stand-in's foxtrot: the twins' names are taken from the first frame
    that measures both, and must then stay with their robots."""
    index = {name: i for i, name in enumerate(NAMES)}
    echo, foxtrot = index["echo"], index["foxtrot"]
    for frame in frames:
        truth = truths[frame.header.stamp]
        if all(frame.robots[i].measured and truth.robots[i].measured for i in (echo, foxtrot)):
            named = frame.robots[echo].pose.pose
            if distance(named, truth.robots[foxtrot].pose.pose) < distance(named, truth.robots[echo].pose.pose):
                index["echo"], index["foxtrot"] = foxtrot, echo
            return index
    pytest.fail("no frame measures both twins")


@pytest.fixture(scope="module")
def robots_demo(ros_env):
    """The arena's demo, started once, until the node has answered FRAMES
    frames that the stand-in's truth is in. The truth's listener is
    connected from the start, so every frame's truth comes. Yields the
    first FRAMES of robots, the truths by stamp and what roslaunch prints;
    the master's parameters are left as they were found."""
    import rosparam
    import rospy
    from tandrik.msg import RobotArray
    parameters_before = set(rosparam.list_params("/"))
    frames, truths = [], {}
    subs = [rospy.Subscriber("/robots", RobotArray, frames.append),
            rospy.Subscriber("/camera_standin/robot_truth", RobotArray,
                             lambda m: truths.__setitem__(m.header.stamp, m))]
    launch = start_launch(ros_env, "demo.launch", "robots:=true", "standin_args:=--truth")
    printed = bytearray()
    reader = threading.Thread(target=lambda: [printed.extend(chunk) for chunk in iter(
        lambda: launch.stdout.read1(65536), b"")], daemon=True)
    reader.start()
    try:
        def answered():
            return len(frames) >= FRAMES and all(m.header.stamp in truths for m in frames[:FRAMES])

        assert wait_until(lambda: answered() or launch.poll() is not None, 120), \
            (len(frames), len(truths), bytes(printed).decode(errors="replace")[-4000:])
        yield dict(frames=frames[:FRAMES], truths=truths, printed=printed,
                   truth_index=truth_index(frames[:FRAMES], truths))
    finally:
        for sub in subs:
            sub.unregister()
        os.killpg(launch.pid, signal.SIGINT)
        launch.wait(60)
        reader.join(30)
        for name in set(rosparam.list_params("/")) - parameters_before:
            rosparam.delete_param(name)


def test_robots_lists_the_arenas_robots_where_the_standin_drives_them(robots_demo):
    """Each frame, in the arena's frame, the six robots of config/robots.yaml
    in its order; a robot measured where the stand-in shows both its
    markers lies within 2 cm and 2° of where it truly is (the twins, of
    whichever the node named first), and every robot is measured in some
    frame."""
    measured = set()
    for frame in robots_demo["frames"]:
        truth = robots_demo["truths"][frame.header.stamp]
        assert frame.header.frame_id == "arena"
        assert [r.name for r in frame.robots] == NAMES
        for placed in frame.robots:
            true = truth.robots[robots_demo["truth_index"][placed.name]]
            if not (placed.measured and true.measured):
                continue
            measured.add(placed.name)
            at, there = placed.pose.pose, true.pose.pose
            assert distance(at, there) < 0.02, (frame.header.stamp, placed.name, at, there)
            assert angle_between(heading_of(at), heading_of(there)) < math.radians(2), \
                (frame.header.stamp, placed.name, at, there)
    assert measured == set(NAMES)


def test_the_printer_gives_every_robot_a_line_at_its_place(robots_demo):
    """The demo's terminal: each of the six robots has a line of its live
    track, measured this frame (not coasting), and every such line's place
    and heading, rounded as printed, are where that robot truly was in a
    frame: within 3 cm and 3°. A name on another robot's place, twins
    swapped among them, would be far from its own robot."""
    def true_places(name):
        index = robots_demo["truth_index"][name]
        return [truth.robots[index].pose.pose for truth in list(robots_demo["truths"].values())
                if truth.robots[index].measured]

    def lines():
        text = bytes(robots_demo["printed"]).decode(errors="replace")
        return [m for m in map(TRACKED.match, text.splitlines()) if m and not m.group(3)]

    assert wait_until(lambda: {m.group(1) for m in lines()} >= set(NAMES), 30), \
        bytes(robots_demo["printed"]).decode(errors="replace")[-4000:]
    for line in lines():
        x, y, heading = float(line.group(4)), float(line.group(5)), math.radians(float(line.group(6)))
        assert any(math.hypot(x - p.position.x, y - p.position.y) < 0.03
                   and angle_between(heading, heading_of(p)) < math.radians(3)
                   for p in true_places(line.group(1))), line.group(0)


def test_the_demo_puts_back_the_parameters_it_found_on_a_running_master(ros_env):
    """A master running before the demo outlives it with the user's own
    settings: each key the demo set has its value from before again, and
    only the keys it added are gone."""
    import rosparam
    source = importlib.util.spec_from_file_location("demo", os.path.join(SCRIPTS, "..", "tools", "demo", "demo.py"))
    demo = importlib.util.module_from_spec(source)
    source.loader.exec_module(demo)
    # The node's namespace holds the user's two settings alone; what the
    # tests before left there is put back after.
    left_before = rosparam.get_param("/tandrik") if rosparam.list_params("/tandrik") else None
    if left_before is not None:
        rosparam.delete_param("/tandrik")
    users = {"/tandrik/floor_frame": "my_floor", "/tandrik/pixel_sigma": 0.7}
    for name, value in users.items():
        rosparam.set_param_raw(name, value)
    try:
        take_off = demo.give_node_parameters(ros_env["ROS_MASTER_URI"], demo.ROBOTS)
        assert (rosparam.get_param("/tandrik/floor_frame"), rosparam.get_param("/tandrik/pixel_sigma")) == (
            "arena", 0.3)
        take_off()
        assert sorted(rosparam.list_params("/tandrik")) == sorted(users)
        assert {name: rosparam.get_param(name) for name in users} == users
    finally:
        rosparam.delete_param("/tandrik")
        if left_before is not None:
            rosparam.set_param_raw("/tandrik", left_before)
