#!/usr/bin/env python3
"""End-to-end benchmark: streams 1280x960 "bgr8" frames at 30 frames a second
over loopback to the running node for a while, and reports frames sent,
reports received, frames dropped, the node's CPU per frame (from /proc), the
delay from each frame's stamp to the arrival of its report on markers
(median and 99th percentile) and the node's peak resident memory. The node
runs headless, with windows on Xvfb, with a viewer on its ~annotated topic,
with its loop at 30 Hz and answering on arrival; --baseline-node runs
another build of it (an earlier version) on the same stream. The same stream then goes through the
opencv_apps chain that does this job today (hsv_color_filter feeding
contour_moments, with a subscriber on its output), whose CPU per frame is
reported beside the node's, and a subscriber that does nothing but receive
each frame and answer with an empty stamped report (bench/
do_nothing_subscriber.cpp, built beside the node), the yardstick of a
frame's whole cost. Last, beside a camera: a nodelet manager holding a
camera that publishes a textured 1280x960 photo at 30 Hz alone, with the
finder as a nodelet, and with the node as a process of its own, for the CPU
a frame that each adds to the camera's. Two cameras: image_publisher, which
publishes by reference (the client library serializes each frame and
deserializes it again for a nodelet beside it), and the package's
tandrik/still_camera, which hands each frame over by shared pointer as a
driver's nodelet does. With the tuner (tandrik_tuner beside the node's
build): the node and the tuner with no page open, and with one page
streaming ~annotated (a client reading the stream as a page's image does),
for the CPU of each a frame and the frames a second the page gets. The
floor output: the camera stand-in's floor scene, answered on arrival by
four nodes side by side, with the floor output off, placing the markers by
a homography, placing them by the camera's calibration and tf, and the same
tracking the pair, in four rounds that give each node each place among the
subscribers once (--floor-only: those alone; --pin: those alone, each of
the four on a core of its own and the rest of the benchmark off them).
--instructions: each kind of floor node alone under callgrind, for the
instructions a frame of the whole node and of its floor output.

    /usr/bin/python3 bench/e2e.py --node build/devel/lib/tandrik/tandrik [--seconds 60]
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

from processor_cores import processor_cores

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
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


def children(pid):
    """The processes `pid` started (the node's window helper)."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(child) for child in f.read().split()]
    return found


def peak_resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


class Counter:
    """Counts the reports and notes when each arrived; for stamped reports,
    the delay from the frame's stamp to the arrival."""

    def __init__(self):
        self.arrivals = []
        self.delays = []
        self.lock = threading.Lock()

    def __call__(self, msg):
        now = time.time()
        with self.lock:
            self.arrivals.append(time.monotonic())
            header = getattr(msg, "header", None)
            if header is not None:
                self.delays.append(1000 * (now - header.stamp.to_sec()))

    @property
    def count(self):
        with self.lock:
            return len(self.arrivals)

    def delays_since(self, count):
        with self.lock:
            return list(self.delays[count:])


def stream(messages, seconds, rate, pub):
    """Publishes at `rate` for `seconds`, each frame stamped with the time it
    goes out; returns when each frame went out."""
    import rospy
    period = 1.0 / rate
    start = time.monotonic()
    published = []
    while time.monotonic() - start < seconds:
        published.append(time.monotonic())
        msg = messages[len(published) % len(messages)]
        msg.header.stamp = rospy.Time.from_sec(time.time())
        pub.publish(msg)
        delay = start + len(published) * period - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    return published


def stop(*procs, timeout=15):
    """Ends `procs` as Ctrl-C would, all at once; any not ended within
    `timeout` seconds is killed."""
    for p in procs:
        p.send_signal(signal.SIGINT)
    for p in procs:
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def wait_for(ready, failure, timeout=30):
    """Waits until `ready()`, then a second more for the pipeline to settle."""
    deadline = time.monotonic() + timeout
    while not ready():
        if time.monotonic() > deadline:
            raise RuntimeError(failure)
        time.sleep(0.1)
    time.sleep(1.0)


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def run(label, messages, processes, output_topic, args, env, viewer_topic=None):
    """Starts `processes`, streams, and measures. On the node's markers
    topic the delay comes from each report's stamp; elsewhere only where no
    frame was dropped, the n-th report answering the n-th frame."""
    import rospy
    from sensor_msgs.msg import Image
    counter = Counter()
    message_type = rospy.AnyMsg
    if output_topic.endswith("/markers"):
        from tandrik.msg import MarkerPair
        message_type = MarkerPair
    sub = rospy.Subscriber(output_topic, message_type, counter, queue_size=1000)
    viewer = rospy.Subscriber(viewer_topic, rospy.AnyMsg, lambda _m: None, queue_size=1) if viewer_topic else None
    pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)
    procs = [subprocess.Popen(cmd, env=dict(env, **extra), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for cmd, extra in processes]
    try:
        wait_for(lambda: pub.get_num_connections() and sub.get_num_connections() and (
            viewer is None or viewer.get_num_connections()), f"{label}: the pipeline did not connect")
        cpu_before = sum(cpu_seconds(p.pid) for p in procs)
        before = counter.count
        published = stream(messages, args.seconds, args.rate, pub)
        time.sleep(1.5)   # what is still in flight
        cpu = sum(cpu_seconds(p.pid) for p in procs) - cpu_before
        arrivals = counter.arrivals[before:]
        stamped_delays = counter.delays_since(before)
        peak = max(peak_resident_mib(p.pid) for p in procs)
        # Started with the first frame: all its CPU is the stream's.
        helpers = [child for p in procs for child in children(p.pid)]
        helper_cpu = sum(cpu_seconds(h) for h in helpers)
        helper_peak = max((peak_resident_mib(h) for h in helpers), default=None)
    finally:
        stop(*procs)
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
    delays = stamped_delays or (
        [1000 * (a - p) for p, a in zip(published, arrivals)] if received == sent else [])
    return dict(label=label, sent=sent, received=received, dropped=max(0, sent - received),
                cpu_per_frame_ms=1000 * cpu / max(sent, 1),
                delay_median_ms=percentile(delays, 0.5) if delays else None,
                delay_p99_ms=percentile(delays, 0.99) if delays else None,
                peak_mib=peak,
                helper_cpu_per_frame_ms=1000 * helper_cpu / max(sent, 1) if helpers else None,
                helper_peak_mib=helper_peak)


class StreamReader(threading.Thread):
    """A page watching a stream of the tuner: reads the multipart JPEG stream
    and notes when each frame arrived."""

    def __init__(self, url):
        super().__init__(daemon=True)
        self.url = url
        self.arrivals = []
        self.running = True

    def run(self):
        import urllib.request
        with urllib.request.urlopen(self.url, timeout=30) as stream:
            while self.running:
                line = stream.readline()
                if not line:
                    return
                if line.lower().startswith(b"content-length:"):
                    stream.readline()
                    stream.read(int(line.split(b":")[1]))
                    self.arrivals.append(time.monotonic())


def run_with_tuner(label, messages, args, env, page):
    """The node at its defaults and the tuner beside it, with no page or with
    one page streaming ~annotated: the CPU of each, a frame."""
    import rospy
    from sensor_msgs.msg import Image
    from tandrik.msg import MarkerPair
    port = free_port()
    counter = Counter()
    sub = rospy.Subscriber("/markers", MarkerPair, counter, queue_size=1000)
    pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)
    node = subprocess.Popen([args.node], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tuner = subprocess.Popen([args.tuner, f"_port:={port}"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    reader = StreamReader(f"http://127.0.0.1:{port}/stream/annotated") if page else None
    try:
        wait_for(lambda: pub.get_num_connections() and sub.get_num_connections(), f"{label}: no connection")
        if reader:
            # The page is open before the frames come, as a user's would be.
            reader.start()
            time.sleep(1.0)
        node_before, tuner_before = cpu_seconds(node.pid), cpu_seconds(tuner.pid)
        shown_before = len(reader.arrivals) if reader else 0
        start = time.monotonic()
        published = stream(messages, args.seconds, args.rate, pub)
        elapsed = time.monotonic() - start
        node_cpu = cpu_seconds(node.pid) - node_before
        tuner_cpu = cpu_seconds(tuner.pid) - tuner_before
        shown = (len(reader.arrivals) - shown_before) if reader else 0
    finally:
        if reader:
            reader.running = False
        for p in (tuner, node):
            stop(p)
        sub.unregister()
        pub.unregister()
        if rospy.has_param("/tandrik"):
            rospy.delete_param("/tandrik")
    sent = len(published)
    return dict(label=label, sent=sent, node_cpu_per_frame_ms=1000 * node_cpu / max(sent, 1),
                tuner_cpu_per_frame_ms=1000 * tuner_cpu / max(sent, 1), shown=shown,
                shown_per_second=shown / elapsed,
                tuner_cpu_per_shown_ms=1000 * tuner_cpu / shown if shown else None)


NODELET = "/usr/lib/nodelet/nodelet"


def run_beside_camera(label, camera, finder, args, env, photo):
    """A nodelet manager publishing `photo` through the nodelet `camera` at
    the stream's rate, with the finder: None, "nodelet" (in the manager) or
    "node" (a process of its own). Measures the CPU of the manager and the
    node together, and the delay from each frame's stamp to its report."""
    import rospy
    from tandrik.msg import MarkerPair
    manager = subprocess.Popen([NODELET, "manager", "__name:=camera_manager"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    loads = [[NODELET, "load", camera, "camera_manager", "__name:=gscam",
              f"_filename:={photo}", f"_publish_rate:={args.rate}"]]
    if finder == "nodelet":
        loads.append([NODELET, "load", "tandrik/tandrik", "camera_manager", "__name:=tandrik"])
    procs = [subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for cmd in loads]
    measured = [manager]
    if finder == "node":
        measured.append(subprocess.Popen([args.node, "_on_arrival:=true"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    counter = Counter()
    sub = rospy.Subscriber("/markers", MarkerPair, counter, queue_size=1000) if finder else None
    try:
        wait_for(lambda: sub is None or counter.count, f"{label}: no reports")
        cpu_before = sum(cpu_seconds(p.pid) for p in measured)
        before = counter.count
        time.sleep(args.seconds)
        cpu = sum(cpu_seconds(p.pid) for p in measured) - cpu_before
        received = counter.count - before
        delays = counter.delays_since(before)
    finally:
        for p in procs + measured[1:] + [manager]:
            stop(p)
        if sub is not None:
            sub.unregister()
    frames = args.seconds * args.rate
    return dict(label=label, camera=camera, finder=finder, frames=int(frames), received=received,
                cpu_per_frame_ms=1000 * cpu / frames,
                delay_median_ms=percentile(delays, 0.5) if delays else None,
                delay_p99_ms=percentile(delays, 0.99) if delays else None)


# Each camera's nodelet, its name in the rows, and how it hands frames over.
CAMERAS = (("image_publisher/image_publisher", "image_publisher", "frames by reference"),
           ("tandrik/still_camera", "still_camera", "frames by shared pointer"))


def floor_homography(floor):
    """A homography from the floor scene's pixels to its floor (the lens
    left out: its cost, not its accuracy, is measured here)."""
    import cv2
    places = np.array([(x, y, 0.0) for x in (0.8, 1.5, 2.5) for y in (-0.4, 0.0, 0.4)])
    in_camera = (places - floor.origin) @ floor.rotation
    pixels, _ = cv2.projectPoints(in_camera, np.zeros(3), np.zeros(3), floor.K, np.zeros(5))
    homography, _ = cv2.findHomography(pixels.reshape(-1, 2), places[:, :2])
    return [float(v) for v in homography.ravel()]


def own_processors(count):
    """A core of its own for each of `count` nodes, and this process (and
    all it starts later: its threads, the master, Xvfb) on the others.
    Called before any of those start, since an affinity holds for the
    thread that sets it and what it starts afterwards. The nodes' processors,
    or None where the machine has too few cores."""
    cores = processor_cores()
    if len(cores) < count + 1:
        print(f"--pin: {len(cores)} cores, {count + 1} needed; the nodes share them", flush=True)
        return None
    os.sched_setaffinity(0, {cpu for core in cores[count:] for cpu in core})
    return [core[0] for core in cores[:count]]


def floor_round(order, kinds, messages, args, env, processors=None):
    """One round of the floor runs: the nodes of `order` side by side; the
    CPU a frame of each."""
    import rospy
    from sensor_msgs.msg import Image
    from tandrik.msg import MarkerPair
    pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)
    procs, counters, subs = {}, {}, []
    try:
        for index, label in enumerate(order):
            ns = f"/floor{index}"
            pinned = ["taskset", "-c", str(processors[index])] if processors else []
            procs[label] = subprocess.Popen(
                [*pinned, args.node, f"__ns:={ns}", "_on_arrival:=true", "gscam/image_raw:=/gscam/image_raw",
                 "gscam/camera_info:=/gscam/camera_info", *kinds[label]],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            counters[label] = Counter()
            subs.append(rospy.Subscriber(f"{ns}/markers", MarkerPair, counters[label], queue_size=1000))
        wait_for(lambda: pub.get_num_connections() == len(order) and all(s.get_num_connections() for s in subs),
                 "the floor runs did not connect")
        before = {label: cpu_seconds(p.pid) for label, p in procs.items()}
        published = stream(messages, args.seconds, args.rate, pub)
        time.sleep(1.5)
        cpu = {label: 1000 * (cpu_seconds(p.pid) - before[label]) / max(len(published), 1)
               for label, p in procs.items()}
    finally:
        stop(*procs.values())
        for sub in subs:
            sub.unregister()
        pub.unregister()
        for index in range(len(order)):
            if rospy.has_param(f"/floor{index}"):
                rospy.delete_param(f"/floor{index}")
    for label in order:
        print({"label": f"floor scene, on_arrival, {label}", "sent": len(published),
               "received": counters[label].count, "cpu_per_frame_ms": cpu[label]}, flush=True)
    return cpu


# The kinds of floor node, by their arguments (HOMOGRAPHY: the scene's).
FLOOR_KINDS = {"floor output off": [],
               "floor by homography": ["_floor_frame:=base_footprint", "HOMOGRAPHY"],
               "floor by camera and tf": ["_floor_frame:=base_footprint"],
               "floor by camera and tf, tracked": ["_floor_frame:=base_footprint", "_pair_frame:=marker_pair",
                                                   "_track:=true"]}


def floor_scene(args):
    """The floor scene's frames, its camera's calibration (latched) and
    mounting (static tf), and the four kinds of floor node, each by its
    arguments; then what ends the scene's publishers."""
    import rospy
    import tf2_ros
    from camera_standin import FloorScene
    from sensor_msgs.msg import CameraInfo
    from std_msgs.msg import Header
    floor = FloorScene(1280, 960)
    messages = image_messages([floor.frame(k * 7) for k in range(30)])
    for msg in messages:
        msg.header.frame_id = floor.OPTICAL_FRAME
    info_pub = rospy.Publisher("/gscam/camera_info", CameraInfo, queue_size=1, latch=True)
    info_pub.publish(floor.camera_info(Header(frame_id=floor.OPTICAL_FRAME)))
    mount = tf2_ros.StaticTransformBroadcaster()
    mount.sendTransform(floor.mounting(rospy.Time(0)))
    homography = f"_floor_homography:={floor_homography(floor)}"
    kinds = {label: [homography if arg == "HOMOGRAPHY" else arg for arg in args_]
             for label, args_ in FLOOR_KINDS.items()}
    return messages, kinds, info_pub.unregister


def floor_runs(args, env):
    """Four nodes on the floor scene at once, each in its own namespace,
    answering the same frames on arrival: the floor output off, placing the
    markers by a homography, by the camera's calibration and tf, and the
    same tracking the pair. Side by side they share the machine's load; but
    the publisher writes each frame to one subscriber after another, and the
    later ones pay up to 0.2 ms a frame more for receiving it. Each takes
    each place once, in four rounds; the mean of each is its CPU a frame."""
    messages, kinds, end_scene = floor_scene(args)
    labels = list(kinds)
    total = dict.fromkeys(labels, 0.0)
    for turn in range(len(labels)):
        for label, cpu in floor_round(labels[turn:] + labels[:turn], kinds, messages, args, env,
                                      args.node_processors).items():
            total[label] += cpu / len(labels)
    end_scene()
    return total


# What the floor output does for a frame on its own thread.
FLOOR_OUTPUT_WORK = ("tandrik::FloorOutput::waitForTransform(", "tandrik::FloorOutput::place(")


def callgrind_counts(path):
    """From a callgrind dump: the instructions it counted in all (its
    "totals:" line), and those of the floor output's work for a frame,
    FloorOutput::waitForTransform and FloorOutput::place with all they call
    (callgrind_annotate --inclusive), None where neither ran."""
    total = None
    with open(path) as f:
        for line in f:
            if line.startswith(("totals:", "summary:")):
                total = int(line.split()[1])
    if total is None:
        raise RuntimeError(f"{path}: no totals")
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                               capture_output=True, text=True, check=True).stdout
    # The floor output's thread, a frame: the wait for its transform, then
    # its placing and all that follows.
    found = {}
    for line in annotated.splitlines():
        for name in FLOOR_OUTPUT_WORK:
            if name in line and name not in found:
                found[name] = int(line.split()[0].replace(",", ""))
    return total, sum(found.values()) if found else None


def callgrind_control(*args):
    """callgrind_control, whose status is 0 and which says "OK." whatever
    became of the command: what it prints is all there is to check."""
    done = subprocess.run(["callgrind_control", *args], capture_output=True, text=True)
    return done.stdout + done.stderr


def instrumentation_on(pid):
    """Counting turned on in the node under callgrind, and seen to be on."""
    callgrind_control("-i", "on", str(pid))
    status = callgrind_control("-s", str(pid))
    if "Events collected" not in status:
        raise RuntimeError(f"callgrind's counting did not turn on in {pid}: {status}")


def count_instructions(label, kind, index, messages, folder, args, env):
    """One node of a kind under callgrind: its instructions a frame in all,
    and in the floor output's work (None with the floor output off)."""
    import rospy
    from nav_msgs.msg import Odometry
    from sensor_msgs.msg import Image
    from tandrik.msg import FloorMarkerPair, MarkerPair
    ns = f"/counted{index}"
    out = os.path.join(folder, f"node{index}.out")
    # A publisher of its own: rospy keeps a connection to an ended node
    # until a write to it fails, so a shared one would count the last
    # node's as this one's.
    pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)
    topics = [("markers", MarkerPair)]
    if kind:
        topics.append(("floor_markers", FloorMarkerPair))
    if "_track:=true" in kind:
        topics.append(("pair_odom", Odometry))
    counters = [Counter() for _ in topics]
    subs = []
    proc = subprocess.Popen(
        ["valgrind", "--tool=callgrind", "--instr-atstart=no", f"--callgrind-out-file={out}",
         args.node, f"__ns:={ns}", "_on_arrival:=true", "gscam/image_raw:=/gscam/image_raw",
         "gscam/camera_info:=/gscam/camera_info", *kind],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subs = [rospy.Subscriber(f"{ns}/{topic}", kind_, counter, queue_size=100)
                for (topic, kind_), counter in zip(topics, counters)]
        wait_for(lambda: pub.get_num_connections() == 1 and all(s.get_num_connections() for s in subs),
                 f"{label}: the node under valgrind did not connect", timeout=120)

        def feed(frames):
            """One frame every half second, each answered on every topic."""
            start = time.monotonic()
            for k in range(frames):
                expected = [c.count + 1 for c in counters]
                msg = messages[k % len(messages)]
                msg.header.stamp = rospy.Time.from_sec(time.time())
                pub.publish(msg)
                deadline = time.monotonic() + 60
                while any(c.count < e for c, e in zip(counters, expected)):
                    if time.monotonic() > deadline or proc.poll() is not None:
                        raise RuntimeError(f"{label}: frame {k} not answered")
                    time.sleep(0.005)
                time.sleep(max(0.0, start + (k + 1) * 0.5 - time.monotonic()))
        feed(10)
        instrumentation_on(proc.pid)
        feed(args.instruction_frames)
        callgrind_control("-d", str(proc.pid))
        if not os.path.exists(out + ".1"):
            raise RuntimeError(f"{label}: callgrind wrote no dump {out}.1")
        total, place = callgrind_counts(out + ".1")
        if not total or (kind and place is None):
            raise RuntimeError(f"{label}: {out}.1 counted {total} instructions, the floor output's {place}")
    finally:
        stop(proc, timeout=60)
        for sub in subs:
            sub.unregister()
        pub.unregister()
    frames = args.instruction_frames
    return total / frames, None if place is None else place / frames


def floor_instructions(args, env):
    """The instructions each kind of floor node executes a frame, counted by
    callgrind, which counts the same for the same work however busy the
    machine is. One node at a time under valgrind, its instrumentation
    turned on after ten frames, then fed `--instruction-frames` frames one
    every half second, each waited for on markers (and on floor_markers and
    pair_odom where it publishes them). The whole node's count takes in
    every thread, and moves by tens of thousands a frame with where its
    memory lies (glibc's memcpy of each received frame takes another path
    for another alignment); its floor output's thread, by a few hundred."""
    messages, kinds, end_scene = floor_scene(args)
    folder = tempfile.mkdtemp(prefix="tandrik-callgrind-")
    counted = {}
    try:
        for index, (label, kind) in enumerate(kinds.items()):
            counted[label] = count_instructions(label, kind, index, messages, folder, args, env)
            print({"label": f"floor scene, counted, {label}", "instructions_per_frame": counted[label][0],
                   "floor_output_per_frame": counted[label][1]}, flush=True)
    finally:
        end_scene()
        print(f"callgrind's dumps, for callgrind_annotate --inclusive=yes: {folder}", flush=True)
    return counted


def beside_camera(args, env):
    """The three runs beside each camera, and what the finder adds in each."""
    import cv2
    devel = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(args.node))))
    env = dict(env, CMAKE_PREFIX_PATH=devel + ":" + env.get("CMAKE_PREFIX_PATH", ""),
               ROS_PACKAGE_PATH=os.path.join(HERE, "..") + ":/usr/share")
    photo = os.path.join(env["ROS_HOME"], "textured.png")
    cv2.imwrite(photo, textured_frames(1)[0])
    rows = []
    for camera, name, handover in CAMERAS:
        alone = run_beside_camera(f"camera alone ({name}, {handover}, in a manager)", camera, None, args, env,
                                  photo)
        print(alone, flush=True)
        rows.append(alone)
        for finder, label in (("nodelet", "camera + tandrik as a nodelet in its manager"),
                              ("node", "camera + tandrik as a node, on_arrival")):
            rows.append(run_beside_camera(f"{label} ({name})", camera, finder, args, env, photo))
            rows[-1]["added_ms"] = rows[-1]["cpu_per_frame_ms"] - alone["cpu_per_frame_ms"]
            print(rows[-1], flush=True)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--node", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rate", type=float, default=30)
    parser.add_argument("--no-opencv-apps", action="store_true")
    parser.add_argument("--baseline-node",
                        help="another build of the node, run headless and with windows on the same streams")
    parser.add_argument("--scenes", default="textured,dark noisy", help="comma-separated: textured, dark noisy; empty for none")
    parser.add_argument("--no-camera", action="store_true", help="leave out the runs beside a camera")
    parser.add_argument("--tuner", help="the tuner (default: tandrik_tuner beside the node); 'none' leaves it out")
    parser.add_argument("--floor-only", action="store_true", help="only the runs of the floor output")
    parser.add_argument("--pin", action="store_true",
                        help="only the floor runs, each node on a core of its own where there are enough")
    parser.add_argument("--instructions", action="store_true",
                        help="only the floor nodes' instructions a frame, counted by valgrind's callgrind, "
                             "one node at a time")
    parser.add_argument("--instruction-frames", type=int, default=100,
                        help="frames counted for each node with --instructions")
    args = parser.parse_args()
    if args.instructions:
        missing = [tool for tool in ("valgrind", "callgrind_control", "callgrind_annotate") if not shutil.which(tool)]
        if missing:
            parser.error(f"--instructions needs valgrind ({', '.join(missing)} not found)")
        if args.instruction_frames < 1:
            parser.error("--instruction-frames must be 1 or more")
        if args.pin:
            parser.error("--pin is for the floor runs' CPU time; --instructions counts what no load changes")
    # Pinned before anything starts, so that this process's threads, the
    # master and Xvfb keep off the nodes' processors.
    args.node_processors = own_processors(len(FLOOR_KINDS)) if args.pin else None
    if args.floor_only or args.instructions or args.pin:
        args.scenes, args.no_camera, args.tuner = "", True, "none"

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
    camera_rows = []
    tuner_rows = []
    floor_cpu = {}
    floor_counted = {}
    if not args.tuner:
        args.tuner = os.path.join(os.path.dirname(os.path.abspath(args.node)), "tandrik_tuner")
    scenes = {}
    # The package's messages, from the build that holds the node.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(args.node)), "..", "python3",
                                    "dist-packages"))
    try:
        import rosgraph
        while not rosgraph.is_master_online(env["ROS_MASTER_URI"]):
            time.sleep(0.1)
        import rospy
        rospy.init_node("e2e_bench", anonymous=True, disable_signals=True)
        makers = {"textured": textured_frames, "dark noisy": dark_noisy_frames}
        scenes = {name: image_messages(makers[name]()) for name in args.scenes.split(",") if name}
        node = [args.node]
        # The nodelets are found through the package's plugin description.
        plugins = {"ROS_PACKAGE_PATH": "/usr/share"}
        chain = [([f"{OPENCV_APPS}/hsv_color_filter", "__name:=hsv_color_filter", "image:=/gscam/image_raw",
                   "_use_camera_info:=false",
                   "_debug_view:=false", "_h_limit_min:=102", "_h_limit_max:=300"], plugins),
                 ([f"{OPENCV_APPS}/contour_moments", "__name:=contour_moments", "image:=/hsv_color_filter/image",
                   "_use_camera_info:=false", "_debug_view:=false"], plugins)]
        do_nothing = [os.path.join(os.path.dirname(os.path.abspath(args.node)), "tandrik_do_nothing_subscriber")]
        for scene, messages in scenes.items():
            results.append(run(f"do-nothing subscriber, {scene}", messages, [(do_nothing, {})], "/markers",
                               args, env))
            print(results[-1], flush=True)
            if args.baseline_node:
                results.append(run(f"earlier build, headless, {scene}", messages, [([args.baseline_node], {})],
                                   "/pos_points", args, env))
                print(results[-1], flush=True)
                results.append(run(f"earlier build, windows on Xvfb, {scene}", messages,
                                   [([args.baseline_node], {"DISPLAY": display})], "/pos_points", args, env))
                print(results[-1], flush=True)
            results.append(run(f"tandrik, headless, {scene}", messages, [(node, {})], "/markers", args, env))
            print(results[-1], flush=True)
            results.append(run(f"tandrik, headless, on_arrival, {scene}", messages,
                               [(node + ["_on_arrival:=true"], {})], "/markers", args, env))
            print(results[-1], flush=True)
            results.append(run(f"tandrik, headless, viewer on ~annotated, {scene}", messages, [(node, {})],
                               "/markers", args, env, viewer_topic="/tandrik/annotated"))
            print(results[-1], flush=True)
            results.append(run(f"tandrik, headless, loop at 30 Hz, {scene}", messages,
                               [(node + ["_rate:=30"], {})], "/markers", args, env))
            print(results[-1], flush=True)
            results.append(run(f"tandrik, windows on Xvfb, {scene}", messages, [(node, {"DISPLAY": display})],
                               "/markers", args, env))
            print(results[-1], flush=True)
            if not args.no_opencv_apps:
                results.append(run(f"opencv_apps hsv_color_filter + contour_moments, {scene}", messages,
                                   chain, "/contour_moments/moments", args, env))
                print(results[-1], flush=True)
        if args.tuner != "none" and "textured" in scenes:
            for page, label in ((False, "tandrik + tuner, no page open, textured"),
                                (True, "tandrik + tuner, one page streaming ~annotated, textured")):
                tuner_rows.append(run_with_tuner(label, scenes["textured"], args, env, page))
                print(tuner_rows[-1], flush=True)
        if args.instructions:
            floor_counted = floor_instructions(args, env)
        else:
            floor_cpu = floor_runs(args, env)
        if not args.no_camera:
            camera_rows = beside_camera(args, env)
    finally:
        for s in services:
            s.terminate()
            s.wait(10)

    print(f"\n{args.seconds:.0f} s at {args.rate:.0f} frames a second, 1280x960 bgr8, on "
          f"{os.cpu_count()} CPUs\n")
    def ms(value):
        return "n/a" if value is None else f"{value:.0f}"

    def helper(value, digits):
        return "" if value is None else f"{value:.{digits}f}"

    print("| pipeline | frames sent | reports | dropped | CPU ms per frame | delay median ms | delay p99 ms "
          "| peak memory MiB | window helper CPU ms per frame | window helper peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        print(f"| {r['label']} | {r['sent']} | {r['received']} | {r['dropped']} | {r['cpu_per_frame_ms']:.1f} "
              f"| {ms(r['delay_median_ms'])} | {ms(r['delay_p99_ms'])} | {r['peak_mib']:.0f} "
              f"| {helper(r['helper_cpu_per_frame_ms'], 1)} | {helper(r['helper_peak_mib'], 0)} |")
    by_label = {r["label"]: r for r in results}
    print()
    for scene in scenes:
        yardstick = by_label.get(f"do-nothing subscriber, {scene}")
        for row in (f"tandrik, headless, {scene}", f"tandrik, headless, on_arrival, {scene}"):
            if yardstick and row in by_label:
                print(f"{row}: {by_label[row]['cpu_per_frame_ms'] / yardstick['cpu_per_frame_ms']:.2f} "
                      "times the do-nothing subscriber's CPU a frame")
    textured = by_label.get("tandrik, headless, textured")
    dark = by_label.get("tandrik, headless, dark noisy")
    if textured and dark:
        print(f"dark noisy against textured, headless: {dark['cpu_per_frame_ms'] / textured['cpu_per_frame_ms']:.2f}")
    if tuner_rows:
        print("\n| with the tuner | frames sent | node CPU ms per frame | tuner CPU ms per camera frame "
              "| frames shown a second | tuner CPU ms per frame shown |")
        print("|---|---|---|---|---|---|")
        for r in tuner_rows:
            per_shown = "" if r["tuner_cpu_per_shown_ms"] is None else f"{r['tuner_cpu_per_shown_ms']:.1f}"
            print(f"| {r['label']} | {r['sent']} | {r['node_cpu_per_frame_ms']:.2f} | {r['tuner_cpu_per_frame_ms']:.2f} "
                  f"| {r['shown_per_second']:.1f} | {per_shown} |")
    if camera_rows:
        print("\n| beside a camera | frames | reports | CPU ms per frame | added by tandrik ms "
              "| delay median ms | delay p99 ms |")
        print("|---|---|---|---|---|---|---|")
        for r in camera_rows:
            added = f"{r['added_ms']:.2f}" if "added_ms" in r else ""
            print(f"| {r['label']} | {r['frames']} | {r['received']} | {r['cpu_per_frame_ms']:.2f} | {added} "
                  f"| {ms(r['delay_median_ms'])} | {ms(r['delay_p99_ms'])} |")
        yardstick = by_label.get("do-nothing subscriber, textured")
        print()
        for camera, name, handover in CAMERAS:
            added = {r["finder"]: r["added_ms"] for r in camera_rows if r["camera"] == camera and r["finder"]}
            line = f"Beside {name}, {handover}: the nodelet adds {added['nodelet']:.2f} ms a frame"
            if added["node"] > 0:
                line += f", {added['nodelet'] / added['node']:.2f} of what the node adds"
            if yardstick:
                line += (f"; the do-nothing subscriber spends {yardstick['cpu_per_frame_ms']:.2f} ms "
                         "on each textured frame")
            print(line + ".")
    if floor_cpu:
        off = floor_cpu["floor output off"]
        where = (f"pinned to processors {', '.join(map(str, args.node_processors))}" if args.node_processors
                 else "not pinned")
        print(f"\nThe floor scene, {len(floor_cpu)} nodes side by side on arrival ({where}), each in each place once: "
              f"{off:.2f} ms "
              "a frame with the floor output off; " + "; ".join(f"{label}: {cpu:.2f} ms ({cpu - off:+.3f})"
                                                for label, cpu in floor_cpu.items() if label != "floor output off"))
    if floor_counted:
        def millions(count):
            return "" if count is None else f"{count / 1e6:.4f}"
        print(f"\n| floor scene, one node at a time under callgrind, {args.instruction_frames} frames "
              "| whole node, millions of instructions a frame | floor output's thread, millions a frame |")
        print("|---|---|---|")
        for label, (whole, place) in floor_counted.items():
            print(f"| {label} | {millions(whole)} | {millions(place)} |")
        untracked = floor_counted["floor by camera and tf"]
        tracked = floor_counted["floor by camera and tf, tracked"]
        print(f"\nTracking by camera and tf adds {(tracked[1] - untracked[1]) / 1e3:.1f} thousand instructions "
              f"a frame to the floor output's thread ({100 * (tracked[1] - untracked[1]) / untracked[0]:.2f} % of "
              f"the untracked node's), and {(tracked[0] - untracked[0]) / 1e3:.0f} thousand to the whole node's.")
    print("\nThese tables go in docs/performance.md, their headline figures in its \"In short\".")


if __name__ == "__main__":
    main()

