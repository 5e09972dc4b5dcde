#!/usr/bin/env python3
"""Draws the README's picture of the ROS graph: runs the demo's camera
stand-in (its floor scene), the node placing the markers on the floor and
tracking the pair, as the demo does, and the tuner, on a private master; reads the graph back from the master
(rosgraph.masterapi: getSystemState and getTopicTypes); and draws it with
Graphviz's dot, as SVG or PNG by the target's suffix.

    /usr/bin/python3 tools/screenshots/graph_picture.py build docs/graph.svg
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
NODE = "/tandrik"
TUNER = "/tandrik_tuner"
# What the picture must show before it is drawn: the camera's topics, the
# node's outputs (in the order drawn, top to bottom), and the tuner reading
# the node's reports.
CAMERA_TOPICS = ["/gscam/image_raw", "/gscam/camera_info", "/tf_static"]
NODE_OUTPUTS = ["/pos_points", "/markers", "/floor_markers", "/pair_pose", "/pair_pose_cov", "/pair_odom", "/pair_track",
                "/tf", "/diagnostics"]
# Every roscpp and rospy node has these; they say nothing about this one.
EVERY_NODES_TOPICS = ("/rosout", "/rosout_agg")
EVERY_NODES_SERVICES = ("/get_loggers", "/set_logger_level")
# A dynamic_reconfigure server's topics: drawn as one edge, "live tuning",
# from each client to the server.
TUNING_TOPICS = ("/parameter_descriptions", "/parameter_updates")

STYLE = """digraph ros_graph {
  graph [rankdir=LR, ordering=out, fontname="DejaVu Sans", fontsize=11, nodesep=0.18, ranksep=0.5,
         bgcolor=white, pad=0.2];
  node [fontname="DejaVu Sans", fontsize=11];
  edge [fontname="DejaVu Sans", fontsize=9, color="#555555", arrowsize=0.7];
"""
ROS_NODE = 'shape=ellipse, style=filled, fillcolor="#cfe3f7", color="#2b6cb0", penwidth=1.4'
THIS_NODE = 'shape=ellipse, style=filled, fillcolor="#2b6cb0", fontcolor=white, color="#1a4a80", penwidth=1.6'
TOPIC = 'shape=box, style="rounded,filled", fillcolor="#f7f7f7", color="#888888"'


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Pieces:
    """A private master and the processes started on it, each with its log;
    all stopped at the end of a with block, the master last."""

    def __init__(self, build):
        self.children = []
        self.log_dir = tempfile.mkdtemp(prefix="tandrik-graph-")
        port = free_port()
        # The package's messages, from the build that holds the node.
        messages = os.path.join(os.path.abspath(build), "devel", "lib", "python3", "dist-packages")
        self.env = dict(os.environ, ROS_MASTER_URI=f"http://127.0.0.1:{port}", ROS_IP="127.0.0.1",
                        ROS_HOME=self.log_dir,
                        PYTHONPATH=os.pathsep.join(filter(None, [messages, os.environ.get("PYTHONPATH")])))
        self.env.pop("DISPLAY", None)
        os.environ["ROS_MASTER_URI"] = self.env["ROS_MASTER_URI"]
        self.start("rosmaster", ["rosmaster", "--core", "-p", str(port)])

    def start(self, name, command):
        with open(os.path.join(self.log_dir, name + ".log"), "wb") as log:
            self.children.append((name, subprocess.Popen(command, env=self.env, stdout=log,
                                                         stderr=subprocess.STDOUT)))

    def check_running(self):
        for name, child in self.children:
            if child.poll() is not None:
                sys.exit(f"graph_picture: {name} ended (status {child.returncode}); "
                         f"see {self.log_dir}/{name}.log")

    def __enter__(self):
        return self

    def __exit__(self, failure, *_):
        for _, child in reversed(self.children):
            child.send_signal(signal.SIGINT)
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        # The logs are kept only when they are what a failure points to.
        if failure is None:
            shutil.rmtree(self.log_dir, ignore_errors=True)


def system_state(pieces, timeout=60):
    """The master's (publishers, subscribers, services) and topic types,
    once the camera and the node publish what the picture shows and the
    tuner reads the node's reports."""
    import rosgraph.masterapi
    master = rosgraph.masterapi.Master("/graph_picture")
    deadline = time.monotonic() + timeout
    while True:
        pieces.check_running()
        try:
            publishers, subscribers, services = master.getSystemState()
            types = dict(master.getTopicTypes())
        except (OSError, rosgraph.masterapi.Error):
            publishers = subscribers = services = []
            types = {}
        published = {topic for topic, nodes in publishers if nodes}
        missing = [t for t in CAMERA_TOPICS if t not in published]
        missing += [t for t in NODE_OUTPUTS if not any(topic == t and NODE in nodes for topic, nodes in publishers)]
        if not any(topic == "/markers" and TUNER in nodes for topic, nodes in subscribers):
            missing.append(TUNER)
        if not missing:
            return publishers, subscribers, services, types
        if time.monotonic() > deadline:
            sys.exit("graph_picture: the graph did not come up; missing: " + ", ".join(missing))
        time.sleep(0.2)


def without_anonymous_ends(state):
    """Topics and their nodes, each node named without the _PID_MILLISECONDS
    that rospy adds to an anonymous name, so that the picture is the same
    from run to run."""
    return [(topic, [re.sub(r"_\d+_\d+$", "", node) for node in nodes]) for topic, nodes in state]


def node_label(name):
    return name.lstrip("/")


def quoted(text):
    return '"' + text.replace('"', '\\"') + '"'


def topic_order(topic):
    """The camera's topics first, then the node's outputs as listed, then
    the rest by name."""
    listed = CAMERA_TOPICS + NODE_OUTPUTS
    return (listed.index(topic) if topic in listed else len(listed), topic)


def dot_source(publishers, subscribers, services, types):
    """The graph in dot's language, as rqt_graph draws one: ROS nodes as
    ellipses, topics as boxes with their types, an edge for each
    publication and subscription. The node's own services are named in its
    ellipse, and a dynamic_reconfigure client's topics are one dashed edge
    to the node it tunes."""
    publishers, subscribers = without_anonymous_ends(publishers), without_anonymous_ends(subscribers)
    tuned = {}   # client -> the node it tunes
    for topic, names in subscribers:
        for suffix in TUNING_TOPICS:
            if topic.endswith(suffix):
                tuned.update({client: topic[:-len(suffix)] for client in names})
    drawn = lambda topic: topic not in EVERY_NODES_TOPICS and not topic.endswith(TUNING_TOPICS)

    edges, topics, nodes = [], set(), set()
    for topic, names in publishers:
        if drawn(topic):
            edges += [(node, topic) for node in names]
            topics.add(topic)
            nodes.update(names)
    for topic, names in subscribers:
        publishing = next((p for t, p in publishers if t == topic), [])
        # A node reading what it publishes itself (tf's listener) adds
        # nothing to the picture, and a loop back would fold it.
        readers = [node for node in names if node not in publishing]
        if drawn(topic) and readers:
            edges += [(topic, node) for node in readers]
            topics.add(topic)
            nodes.update(readers)
    nodes.discard("/rosout")

    served = sorted(service[len(NODE) + 1:] for service, providers in services
                    if NODE in providers and service.startswith(NODE + "/")
                    and not service.endswith(EVERY_NODES_SERVICES))
    lines = [STYLE]
    for node in sorted(nodes):
        if node == NODE:
            label = (f'<{node_label(node)}<br/><font point-size="9">serves '
                     f'{", ".join(served)}</font>>')
            lines.append(f"  {quoted(node)} [label={label}, {THIS_NODE}];")
        else:
            lines.append(f"  {quoted(node)} [label={quoted(node_label(node))}, {ROS_NODE}];")
    for topic in sorted(topics, key=topic_order):
        label = f"{topic}\\n{types.get(topic, '?')}"   # a new line, in dot's escape
        lines.append(f"  {quoted(topic)} [label={quoted(label)}, {TOPIC}];")
    for tail, head in sorted(edges, key=lambda edge: [topic_order(end) for end in edge]):
        lines.append(f"  {quoted(tail)} -> {quoted(head)};")
    for client, server in sorted(tuned.items()):
        if client in nodes and server in nodes:
            lines.append(f"  {quoted(client)} -> {quoted(server)} "
                         '[style=dashed, constraint=false, '
                         # Beside the tuner, not midway along the long way round.
                         'taillabel="live tuning", labelangle=-70, labeldistance=4.5];')
    lines.append("}\n")
    return "\n".join(lines)


def main(build, target):
    devel = os.path.join(os.path.abspath(build), "devel", "lib", "tandrik")
    with Pieces(build) as pieces:
        pieces.start("tandrik", [os.path.join(devel, "tandrik"), "_show_windows:=false",
                                 "_console_lines:=false", "_floor_frame:=base_footprint",
                                 "_pair_frame:=marker_pair", "_track:=true"])
        pieces.start("camera_standin", [sys.executable, os.path.join(REPO, "scripts", "camera_standin.py"),
                                        "--floor", "--rate", "10"])
        pieces.start("tandrik_tuner", [os.path.join(devel, "tandrik_tuner"), f"_port:={free_port()}"])
        source = dot_source(*system_state(pieces))
    picture_format = os.path.splitext(target)[1].lstrip(".") or "svg"
    subprocess.run(["dot", "-T" + picture_format, "-o", target], input=source.encode(), check=True)
    print(f"wrote {target}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
