#!/usr/bin/env python3
"""End-to-end benchmark: streams 1280x960 "bgr8" frames at 30 frames a second
over loopback to the running node for a while, and reports frames sent,
reports received, frames dropped, the node's CPU per frame (from /proc), the
delay from publishing a frame to receiving its report (median and 99th
percentile) and the node's peak resident memory. The node runs headless,
with windows on Xvfb, with a viewer on its ~annotated topic, and with its
loop at 30 Hz; --baseline-node runs another build of it (an earlier
version) on the same stream. The same stream then goes through the
opencv_apps chain that does this job today (hsv_color_filter feeding
contour_moments, with a subscriber on its output), whose CPU per frame is
reported beside the node's.

    /usr/bin/python3 bench/e2e.py --node build/devel/lib/tandrik/tandrik [--seconds 60]
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
TICKS = os.sysconf("SC_CLK_TCK")
OPENCV_APPS = "/usr/lib/opencv_apps"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def textured_frames(count=30):
    from camera_standin import SyntheticScene
    scene = SyntheticScene(1280, 960, seed=4)
    return [scene.frame(k * 7) for k in range(count)]


def dark_noisy_frames(count=4):
    rng = np.random.default_rng(5)
    return [np.clip(rng.normal(30, 12, (960, 1280, 3)), 0, 255).astype(np.uint8) for _ in range(count)]


def image_messages(frames):
    from sensor_msgs.msg import Image
    return [Image(height=f.shape[0], width=f.shape[1], encoding="bgr8", step=f.shape[1] * 3,
                  data=f.tobytes()) for f in frames]


def peak_resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


class Counter:
    """Counts the reports and notes when each arrived."""

    def __init__(self):
        self.arrivals = []
        self.lock = threading.Lock()

    def __call__(self, _msg):
        with self.lock:
            self.arrivals.append(time.monotonic())

    @property
    def count(self):
        with self.lock:
            return len(self.arrivals)


def stream(messages, seconds, rate, pub):
    """Publishes at `rate` for `seconds`; returns when each frame went out."""
    period = 1.0 / rate
    start = time.monotonic()
    published = []
    while time.monotonic() - start < seconds:
        published.append(time.monotonic())
        pub.publish(messages[len(published) % len(messages)])
        delay = start + len(published) * period - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    return published


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def run(label, messages, processes, output_topic, args, env, viewer_topic=None):
    """Starts `processes`, streams, and measures."""
    import rospy
    from sensor_msgs.msg import Image
    counter = Counter()
    sub = rospy.Subscriber(output_topic, rospy.AnyMsg, counter, queue_size=1000)
    viewer = rospy.Subscriber(viewer_topic, rospy.AnyMsg, lambda _m: None, queue_size=1) if viewer_topic else None
    pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)
    procs = [subprocess.Popen(cmd, env=dict(env, **extra), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for cmd, extra in processes]
    try:
        deadline = time.monotonic() + 30
        while pub.get_num_connections() == 0 or sub.get_num_connections() == 0 or (
                viewer is not None and viewer.get_num_connections() == 0):
            if time.monotonic() > deadline:
                raise RuntimeError(f"{label}: the pipeline did not connect")
            time.sleep(0.1)
        time.sleep(1.0)
        cpu_before = sum(cpu_seconds(p.pid) for p in procs)
        before = counter.count
        published = stream(messages, args.seconds, args.rate, pub)
        time.sleep(1.5)   # what is still in flight
        cpu = sum(cpu_seconds(p.pid) for p in procs) - cpu_before
        arrivals = counter.arrivals[before:]
        peak = max(peak_resident_mib(p.pid) for p in procs)
    finally:
        for p in procs:
            p.send_signal(signal.SIGINT)
        for p in procs:
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                p.kill()
        sub.unregister()
        pub.unregister()
        # The node's private parameters stay on the master: the next run
        # starts from the defaults.
        if rospy.has_param("/tandrik"):
            rospy.delete_param("/tandrik")
        if viewer is not None:
            viewer.unregister()
    sent, received = len(published), len(arrivals)
    # Reports come in frame order: with none dropped, the n-th answers the
    # n-th frame.
    delays = [1000 * (a - p) for p, a in zip(published, arrivals)] if received == sent else []
    return dict(label=label, sent=sent, received=received, dropped=max(0, sent - received),
                cpu_per_frame_ms=1000 * cpu / max(sent, 1),
                delay_median_ms=percentile(delays, 0.5) if delays else None,
                delay_p99_ms=percentile(delays, 0.99) if delays else None,
                peak_mib=peak)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--node", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rate", type=float, default=30)
    parser.add_argument("--no-opencv-apps", action="store_true")
    parser.add_argument("--baseline-node",
                        help="another build of the node, run headless and with windows on the same streams")
    parser.add_argument("--scenes", default="textured,dark noisy", help="comma-separated: textured, dark noisy")
    args = parser.parse_args()

    port = free_port()
    env = dict(os.environ, ROS_MASTER_URI=f"http://127.0.0.1:{port}", ROS_IP="127.0.0.1",
               ROS_HOME=tempfile.mkdtemp(prefix="tandrik-e2e-"))
    env.pop("DISPLAY", None)
    os.environ.update({k: env[k] for k in ("ROS_MASTER_URI", "ROS_IP", "ROS_HOME")})
    services = [subprocess.Popen(["rosmaster", "--core", "-p", str(port)], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    read_fd, write_fd = os.pipe()
    services.append(subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24",
                                      "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL))
    os.close(write_fd)
    display = ":" + os.fdopen(read_fd).readline().strip()
    results = []
    try:
        import rosgraph
        while not rosgraph.is_master_online(env["ROS_MASTER_URI"]):
            time.sleep(0.1)
        import rospy
        rospy.init_node("e2e_bench", anonymous=True, disable_signals=True)
        makers = {"textured": textured_frames, "dark noisy": dark_noisy_frames}
        scenes = {name: image_messages(makers[name]()) for name in args.scenes.split(",")}
        node = [args.node]
        # The nodelets are found through the package's plugin description.
        plugins = {"ROS_PACKAGE_PATH": "/usr/share"}
        chain = [([f"{OPENCV_APPS}/hsv_color_filter", "__name:=hsv_color_filter", "image:=/gscam/image_raw",
                   "_use_camera_info:=false",
                   "_debug_view:=false", "_h_limit_min:=102", "_h_limit_max:=300"], plugins),
                 ([f"{OPENCV_APPS}/contour_moments", "__name:=contour_moments", "image:=/hsv_color_filter/image",
                   "_use_camera_info:=false", "_debug_view:=false"], plugins)]
        for scene, messages in scenes.items():
            if args.baseline_node:
                results.append(run(f"earlier build, headless, {scene}", messages, [([args.baseline_node], {})],
                                   "/pos_points", args, env))
                print(results[-1], flush=True)
                results.append(run(f"earlier build, windows on Xvfb, {scene}", messages,
                                   [([args.baseline_node], {"DISPLAY": display})], "/pos_points", args, env))
                print(results[-1], flush=True)
            results.append(run(f"tandrik, headless, {scene}", messages, [(node, {})], "/pos_points", args, env))
            print(results[-1], flush=True)
            results.append(run(f"tandrik, headless, viewer on ~annotated, {scene}", messages, [(node, {})],
                               "/pos_points", args, env, viewer_topic="/tandrik/annotated"))
            print(results[-1], flush=True)
            results.append(run(f"tandrik, headless, loop at 30 Hz, {scene}", messages,
                               [(node + ["_rate:=30"], {})], "/pos_points", args, env))
            print(results[-1], flush=True)
            results.append(run(f"tandrik, windows on Xvfb, {scene}", messages, [(node, {"DISPLAY": display})],
                               "/pos_points", args, env))
            print(results[-1], flush=True)
            if not args.no_opencv_apps:
                results.append(run(f"opencv_apps hsv_color_filter + contour_moments, {scene}", messages,
                                   chain, "/contour_moments/moments", args, env))
                print(results[-1], flush=True)
    finally:
        for s in services:
            s.terminate()
            s.wait(10)

    print(f"\n{args.seconds:.0f} s at {args.rate:.0f} frames a second, 1280x960 bgr8, on "
          f"{os.cpu_count()} CPUs\n")
    def ms(value):
        return "n/a" if value is None else f"{value:.0f}"

    print("| pipeline | frames sent | reports | dropped | CPU ms per frame | delay median ms | delay p99 ms "
          "| peak memory MiB |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        print(f"| {r['label']} | {r['sent']} | {r['received']} | {r['dropped']} | {r['cpu_per_frame_ms']:.1f} "
              f"| {ms(r['delay_median_ms'])} | {ms(r['delay_p99_ms'])} | {r['peak_mib']:.0f} |")


if __name__ == "__main__":
    main()
