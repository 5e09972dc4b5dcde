#!/usr/bin/env python3
"""make demo: the node finding markers in the camera stand-in's synthetic
scene, with each position report printed as it arrives; with --floor, in its
floor scene, each report with the markers' places on the floor in metres, the
pair's heading, and the tracked pair's speed and turn rate; with --colours,
in its colour scene, markers of five colours found by the colour classes of
config/colours.yaml, each frame's blobs printed; with --robots, in its
arena, six robots placed, named and tracked by config/robots.yaml, a line a
robot printed. Starts a ROS master when none answers at ROS_MASTER_URI,
and stops everything it started on Ctrl-C."""
import argparse
import ctypes
import os
import signal
import subprocess
import sys
import threading
import time
from urllib.parse import urlparse

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
COLOUR_CLASSES = os.path.normpath(os.path.join(HERE, "..", "..", "config", "colours.yaml"))
ROBOTS = os.path.normpath(os.path.join(HERE, "..", "..", "config", "robots.yaml"))


def master_online(uri):
    import rosgraph
    return rosgraph.is_master_online(uri)


def running_nodes(uri, names):
    """Those of the node names `names` that the master at `uri` has."""
    import rosgraph
    state = rosgraph.Master("/tandrik_demo", master_uri=uri).getSystemState()
    registered = {node for _, nodes in state[0] + state[1] + state[2] for node in nodes}
    return [name for name in names if name in registered]


def give_node_parameters(uri, path):
    """Sets the node's private parameters from a YAML file (a `colours`
    list, say), as roslaunch's rosparam load does (rosparam.load_file,
    upload_params); returns how to put the master's parameters back as they
    were: a key the demo set is given its value from before again, or, when
    it had none, deleted. A master that was running before the demo outlives
    it, with the user's own settings on it."""
    import rosgraph
    import rosparam
    master = rosgraph.Master("/tandrik_demo", master_uri=uri)
    before = {}  # each key the demo sets: its value from before, or None when it had none
    for params, namespace in rosparam.load_file(path, default_namespace="/tandrik/"):
        for key in params:
            name = namespace + key
            if name not in before:
                before[name] = master.getParam(name) if master.hasParam(name) else None
        rosparam.upload_params(namespace, params)

    def take_off():
        for name, value in before.items():
            try:
                if value is None:
                    master.deleteParam(name)
                else:
                    master.setParam(name, value)
            except (rosgraph.MasterError, OSError):
                pass  # gone with the master, or never set
    return take_off


def display_opens(name):
    """Whether the X display `name` accepts a connection, as the node's
    windows will ask for one: XOpenDisplay of libX11, which the node links
    too, so that no X client program (x11-utils) need be installed."""
    try:
        x11 = ctypes.CDLL("libX11.so.6")
    except OSError:
        return False
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(name.encode())
    if not display:
        return False
    x11.XCloseDisplay(display)
    return True


def display_available():
    name = os.environ.get("DISPLAY")
    if not name:
        return False
    if not display_opens(name):
        print(f"The display {name} does not open")
        return False
    return True


def copy_output(source, log, terminal):
    """Copies a child's output, as it comes, to its log and to the terminal."""
    with source, log:
        for chunk in iter(lambda: os.read(source.fileno(), 65536), b""):
            log.write(chunk)
            log.flush()
            terminal.write(chunk)
            terminal.flush()


class Supervisor:
    def __init__(self, log_dir):
        self.children = []
        self.copiers = {}
        self.log_dir = log_dir
        os.makedirs(log_dir, exist_ok=True)

    def start(self, name, command, shown=False):
        """Starts `command` with its output in LOG_DIR/NAME.log; `shown`, on
        the terminal as well."""
        log = open(os.path.join(self.log_dir, name + ".log"), "wb")
        if not shown:
            proc = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            log.close()
        else:
            # Unbuffered, so that each line shows as it is printed.
            env = dict(os.environ, PYTHONUNBUFFERED="1")
            proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, env=env)
            copier = threading.Thread(target=copy_output, args=(proc.stdout, log, sys.stdout.buffer),
                                      daemon=True)
            copier.start()
            self.copiers[name] = copier
        self.children.append((name, proc))
        return proc

    def output_done(self, name, timeout=5):
        """Waits until an ended child's output is all in its log."""
        if name in self.copiers:
            self.copiers[name].join(timeout)

    def stop_all(self):
        for _, proc in reversed(self.children):
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
        deadline = time.monotonic() + 10
        for name, proc in reversed(self.children):
            try:
                proc.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            self.output_done(name)


def take_terminal():
    """Puts this process group in the terminal's foreground, so that Ctrl-C
    reaches the demo and not the make that started it. Returns how to give
    the terminal back."""
    try:
        tty = os.open("/dev/tty", os.O_RDWR)
    except OSError:
        return lambda: None
    previous = os.tcgetpgrp(tty)
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(tty, os.getpgrp())

    def give_back():
        try:
            os.tcsetpgrp(tty, previous)
        except OSError:
            pass
        os.close(tty)
    return give_back


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--node", required=True, help="the built tandrik binary")
    parser.add_argument("--log-dir", default="build/demo", help="where the pieces' output goes")
    parser.add_argument("--rate", type=float, default=30.0)
    parser.add_argument("--tuner", help="the built tandrik_tuner binary, to start beside the node")
    parser.add_argument("--tuner-port", type=int, default=8080)
    parser.add_argument("--floor", action="store_true",
                        help="the floor scene, with places in metres, the heading, and the tracked speed and turn rate")
    parser.add_argument("--colours", action="store_true",
                        help="the colour scene, found by the colour classes of --colour-classes, every blob printed")
    parser.add_argument("--colour-classes", default=COLOUR_CLASSES, metavar="YAML",
                        help="with --colours: the node's colour classes, a file with a colours list "
                             "(default config/colours.yaml)")
    parser.add_argument("--robots", action="store_true",
                        help="the arena, six robots placed, named and tracked by config/robots.yaml, "
                             "a line a robot printed")
    args, standin_args = parser.parse_known_args()
    # Frames from elsewhere have no floor the stand-in knows.
    if args.floor and ({"--images", "--video", "--device"} & set(standin_args) or args.colours or args.robots):
        args.floor = False
    if args.colours and not os.path.isfile(args.colour_classes):
        parser.error(f"no such file: {args.colour_classes}")

    give_back = take_terminal()
    stop = []
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))

    # The package's messages, from the build that holds the node.
    messages = os.path.join(os.path.dirname(os.path.abspath(args.node)), "..", "python3", "dist-packages")
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.normpath(messages),
                                                            os.environ.get("PYTHONPATH")]))
    uri = os.environ.setdefault("ROS_MASTER_URI", "http://localhost:11311")
    supervisor = Supervisor(args.log_dir)
    take_off_parameters = None
    try:
        if master_online(uri):
            # A node registered under a name in use ends the one there: a
            # second demo would silently end the first's node and camera.
            taken = running_nodes(uri, ["/tandrik", "/tandrik_tuner"])
            if taken:
                sys.exit(f"The ROS master at {uri} already runs {', '.join(taken)} (another demo?): "
                         "stop it, or give this demo a master of its own (ROS_MASTER_URI=http://localhost:11312)")
            print(f"Using the ROS master at {uri}")
        else:
            url = urlparse(uri)
            if url.hostname not in ("localhost", "127.0.0.1", "::1", os.uname().nodename):
                sys.exit(f"No ROS master answers at {uri}, and it is not on this machine")
            print(f"Starting a ROS master at {uri}")
            supervisor.start("rosmaster", ["rosmaster", "--core", "-p", str(url.port or 11311)])
            deadline = time.monotonic() + 20
            while not master_online(uri):
                if time.monotonic() > deadline or stop:
                    sys.exit("The ROS master did not come up; see " + args.log_dir + "/rosmaster.log")
                time.sleep(0.1)

        if display_available():
            print("Showing the annotated frames in the window \"Image window\"")
        else:
            print("No display: the node runs headless (no windows); reports below")
        floor_node_args = ["_floor_frame:=base_footprint", "_pair_frame:=marker_pair",
                           "_track:=true"] if args.floor else []
        floor_args = ["--floor"] if args.floor else []
        scene_args, printer_args = floor_args, [*floor_args, *(["--track"] if args.floor else [])]
        if args.robots:
            take_off_parameters = give_node_parameters(uri, ROBOTS)
            print(f"The arena, with the colour classes and robots of {ROBOTS}")
            scene_args, printer_args = ["--robots", "--floor-frame", "arena"], ["--robots"]
        elif args.colours:
            take_off_parameters = give_node_parameters(uri, args.colour_classes)
            print(f"The colour scene, with the colour classes of {args.colour_classes}")
            scene_args, printer_args = ["--colours"], ["--blobs"]
        supervisor.start("tandrik", [args.node, *floor_node_args])
        supervisor.start("camera_standin", [sys.executable, os.path.join(SCRIPTS, "camera_standin.py"),
                                            "--rate", str(args.rate), *scene_args, *standin_args])
        supervisor.start("report_printer", [sys.executable, os.path.join(SCRIPTS, "report_printer.py"),
                                            *printer_args], shown=True)
        if args.tuner:
            supervisor.start("tandrik_tuner", [args.tuner, f"_port:={args.tuner_port}"])
            print(f"Tune it in a browser: http://127.0.0.1:{args.tuner_port}/")
        print(f"Node output in {args.log_dir}/tandrik.log. Ctrl-C stops the demo.\n", flush=True)
        while not stop:
            for name, proc in list(supervisor.children):
                if proc.poll() is not None and name == "tandrik_tuner":
                    # A port in use ends only the tuner; the demo goes on.
                    print(f"The tuner ended (status {proc.returncode}); see {args.log_dir}/{name}.log",
                          flush=True)
                    supervisor.children.remove((name, proc))
                elif proc.poll() is not None:
                    supervisor.output_done(name)
                    sys.exit(f"{name} ended unexpectedly (status {proc.returncode}); "
                             f"see {args.log_dir}/{name}.log")
            time.sleep(0.2)
        print("\nStopping the demo ...")
    finally:
        supervisor.stop_all()
        if take_off_parameters:
            take_off_parameters()
        give_back()
    return 0


if __name__ == "__main__":
    sys.exit(main())
