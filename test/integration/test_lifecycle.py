"""Start-up before the master, shutdown by the graph, bad names, and a
clock beyond what ROS time holds."""
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import Node, free_port, stop_process, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


def test_node_started_before_the_master_connects_when_it_appears(ros_env, workdir):
    port = free_port()
    env = dict(ros_env, ROS_MASTER_URI=f"http://127.0.0.1:{port}")
    node = Node(env, workdir)
    # Started, and waiting for its master.
    assert wait_until(lambda: "Starting tandrik routine ..." in node.output(), 30), node.output()
    assert node.proc.poll() is None
    master = subprocess.Popen(["rosmaster", "--core", "-p", str(port)], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        import rosgraph
        graph = rosgraph.Master("/lifecycle_test", master_uri=env["ROS_MASTER_URI"])

        def registered():
            try:
                return "/tandrik" in dict(graph.getSystemState()[1]).get("/gscam/image_raw", [])
            except Exception:
                return False
        assert wait_until(registered, 30), node.output()
        # A camera on that master gets its report.
        client = subprocess.run([sys.executable, os.path.join(HERE, "frame_client.py"), "--frames", "3"],
                                env=env, capture_output=True, text=True, timeout=60)
        assert client.returncode == 0, client.stderr
        assert client.stdout.splitlines() == ["[-5000.0, -5000.0, 0.0, -521.0, 581.0, 0.0]"] * 3
        assert node.stop() == 0
    finally:
        node.stop()
        stop_process(master)


def test_rosnode_kill_ends_the_node_with_status_zero(ros_env, start_node, camera):
    node = start_node("__name:=to_be_killed")
    cam = camera()
    cam.wait_connected()
    subprocess.run(["rosnode", "kill", "/to_be_killed"], env=ros_env, check=True,
                   capture_output=True, timeout=30)
    assert node.proc.wait(15) == 0


@pytest.mark.parametrize("rate", ["0.05", "1e9"], ids=["asleep", "always behind"])
def test_a_slow_loop_still_reports_its_health_and_stops_at_once_on_ctrl_c(ros_env, start_node, rate):
    """At one cycle in 20 s the loop is asleep almost all the time; at a
    billion a second every cycle has overrun, with no time left to wait in.
    Either way the statuses come a period apart, and Ctrl-C ends the node
    within moments, not at its next cycle."""
    import queue as queues
    import rospy
    from diagnostic_msgs.msg import DiagnosticArray
    arrivals = queues.Queue()

    def take(array):
        if any(status.name == "tandrik: frames" and status.message != "Node starting up"
               for status in array.status):
            arrivals.put(time.monotonic())
    sub = rospy.Subscriber("/diagnostics", DiagnosticArray, take, queue_size=50)
    try:
        node = start_node(f"_rate:={rate}", "_show_windows:=false", "_diagnostic_period:=0.5")
        times = [arrivals.get(timeout=20) for _ in range(4)]
        gaps = [b - a for a, b in zip(times, times[1:])]
        assert all(0.3 < gap < 0.9 for gap in gaps), gaps
        assert node.proc.poll() is None, node.output()
        asked = time.monotonic()
        node.proc.send_signal(signal.SIGINT)
        code = node.proc.wait(30)
        took = time.monotonic() - asked
        assert code == 0 and took < 3.0, (code, took, node.output())
        assert "Starting tandrik routine ..." in node.output()
        assert "tandrik: stopped" not in node.output() and "terminate called" not in node.output()
    finally:
        sub.unregister()


# A simulated clock that runs from 1 s, 50 ticks a wall second, and jumps
# 3e9 s on once the node is in its loop (it subscribes to its camera last,
# as its start-up ends), and runs on from there.
JUMPING_CLOCK = """
import time
import rosgraph
import rospy
from rosgraph_msgs.msg import Clock
rospy.init_node("jumping_clock", anonymous=True)
pub = rospy.Publisher("/clock", Clock, queue_size=1)
master = rosgraph.Master("/jumping_clock")
now, jumped = 1.0, False
while not rospy.is_shutdown():
    if not jumped:
        subscribers = dict(master.getSystemState()[1])
        jumped = "/tandrik" in subscribers.get("/gscam/image_raw", [])
    pub.publish(Clock(clock=rospy.Time.from_sec(now + (3e9 if jumped else 0.0))))
    now += 0.02
    time.sleep(0.02)
"""


def test_a_clock_beyond_ros_time_ends_the_node_with_one_line_and_failure(ros_env, workdir):
    """After the jump, ros::Rate's next wait is a ros::Duration beyond 32
    bits, which the client library throws for. On a master of its own, for
    /use_sim_time."""
    port = free_port()
    env = dict(ros_env, ROS_MASTER_URI=f"http://127.0.0.1:{port}")
    master = subprocess.Popen(["rosmaster", "--core", "-p", str(port)], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clock = node = None
    try:
        import rosgraph
        assert wait_until(lambda: rosgraph.is_master_online(env["ROS_MASTER_URI"]), 20)
        rosgraph.Master("/lifecycle_test", master_uri=env["ROS_MASTER_URI"]).setParam("/use_sim_time", True)
        node = Node(env, workdir)
        clock = subprocess.Popen([sys.executable, "-c", JUMPING_CLOCK], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            code = node.proc.wait(60)
        except subprocess.TimeoutExpired:
            pytest.fail("the node kept running: " + node.output())
        stopped = [line for line in node.lines() if line.startswith("tandrik: stopped: ")]
        assert code == 1 and len(stopped) == 1, (code, node.output())
        assert "terminate called" not in node.output()
    finally:
        if clock:
            stop_process(clock, signal.SIGTERM)
        if node:
            node.stop()
        stop_process(master)


@pytest.mark.parametrize("argument", ["__name:=9lives", "__name:=a/b", "__ns:=bad-ns",
                                      "pos_points:=not valid"])
def test_invalid_name_ends_with_one_clear_line_and_failure(ros_env, workdir, argument):
    env = dict(ros_env)
    env.pop("DISPLAY", None)
    proc = subprocess.run([os.environ["TANDRIK_NODE"], argument], env=env, capture_output=True,
                          text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert proc.returncode > 0, (proc.returncode, proc.stderr)   # an exit, not a signal
    lines = proc.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("tandrik: "), proc.stderr
    assert "Starting tandrik routine" not in proc.stdout or argument.startswith("pos_points")
