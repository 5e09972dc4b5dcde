"""The robots as a user sees them: the report printer's line a robot, from
what it hears on robots; and the arena demo as a user starts it,
`roslaunch tandrik demo.launch robots:=true`, with the camera stand-in's
truth turned on."""
import math
import os
import queue
import signal
import subprocess
import sys
import threading

import pytest

from conftest import SCRIPTS, build_tree_env, wait_until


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
    finally:
        publisher.unregister()
        printer.send_signal(signal.SIGINT)
        printer.wait(30)
    assert lines == [
        "alpha    track 3           x   0.52 m  y   1.10 m  heading  -90.0°  speed 0.23 m/s  turn  -12.5°/s",
        "foxtrot  track 12 coasting  x  -1.23 m  y   0.50 m  heading  150.0°  speed 0.50 m/s  turn   28.6°/s",
        "delta    lost",
    ]
