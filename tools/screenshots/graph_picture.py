#!/usr/bin/env python3
"""Draws the README's picture of the ROS graph: runs the demo's camera
stand-in (its floor scene), the node placing the markers on the floor, and
the tuner, on a private master; reads the graph back from the master
(rosgraph.masterapi: getSystemState and getTopicTypes); and draws it with
Graphviz's dot, as SVG or PNG by the target's suffix.

    /usr/bin/python3 tools/screenshots/graph_picture.py build docs/graph.svg
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
NODE = "/tandrik"
TUNER = "/tandrik_tuner"
# What the picture must show before it is drawn: the node's outputs, and
# the tuner reading its reports.
NODE_OUTPUTS = ["/pos_points", "/markers", "/floor_markers", "/pair_pose", "/tf", "/diagnostics"]
# Every roscpp and rospy node has these; they say nothing about this one.
EVERY_NODES = {"/rosout", "/rosout_agg"}
EVERY_NODES_SERVICES = ("/get_loggers", "/set_logger_level")
# A dynamic_reconfigure server's topics and its set service: one edge,
# "live tuning", from each client to the server.
TUNING_TOPICS = ("/parameter_descriptions", "/parameter_updates")
TUNING_SERVICE = "/set_parameters"

STYLE = """digraph ros_graph {
  graph [rankdir=LR, fontname="DejaVu Sans", fontsize=11, nodesep=0.25, ranksep=0.55, bgcolor=white, pad=0.2];
  node [fontname="DejaVu Sans", fontsize=11];
  edge [fontname="DejaVu Sans", fontsize=9, color="#555555", arrowsize=0.7];
"""
ROS_NODE = 'shape=ellipse, style=filled, fillcolor="#cfe3f7", color="#2b6cb0", penwidth=1.4'
THIS_NODE = 'shape=ellipse, style=filled, fillcolor="#2b6cb0", fontcolor=white, color="#1a4a80", penwidth=1.6'
TOPIC = 'shape=box, style="rounded,filled", fillcolor="#f7f7f7", color="#888888"'
SERVICE = 'shape=box, style="rounded,dashed", color="#888888"'


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Pieces:
    """A private master and the processes started on it; all stopped at the
    end of a with block, the master last."""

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
        log = open(os.path.join(self.log_dir, name + ".log"), "wb")
        self.children.append((name, subprocess.Popen(command, env=self.env, stdout=log,
                                                     stderr=subprocess.STDOUT)))

    def check_running(self):
        for name, child in self.children:
            if child.poll() is not None:
                sys.exit(f"graph_picture: {name} ended (status {child.returncode}); "
                         f"see {self.log_dir}/{name}.log")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for _, child in reversed(self.children):
            child.send_signal(signal.SIGINT)
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


def system_state(pieces, timeout=60):
    """The master's (publishers, subscribers, services) and topic types,
    once the node publishes every output and the tuner reads its reports."""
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
        published = {topic for topic, nodes in publishers if NODE in nodes}
        tuner_reads = any(topic == "/markers" and TUNER in nodes for topic, nodes in subscribers)
        if published.issuperset(NODE_OUTPUTS) and tuner_reads:
            return publishers, subscribers, services, types
        if time.monotonic() > deadline:
            sys.exit("graph_picture: the graph did not come up; missing: "
                     + ", ".join(sorted(set(NODE_OUTPUTS) - published) + ([] if tuner_reads else ["tuner"])))
        time.sleep(0.2)


def node_label(name):
    # rospy's anonymous names end in _PID_MILLISECONDS.
    return re.sub(r"_\d+_\d+$", "", name).lstrip("/")


def quoted(text):
    return '"' + text.replace('"', '\\"') + '"'


def dot_source(publishers, subscribers, services, types):
    """The graph in dot's language: ROS nodes as ellipses, topics as boxes
    with their types, an edge for each publication and subscription."""
    tuning_clients = {}   # client node -> server node
    for topic, nodes in subscribers:
        for suffix in TUNING_TOPICS:
            if topic.endswith(suffix):
                for node in nodes:
                    tuning_clients[node] = topic[:-len(suffix)]
    hidden = lambda topic: topic in ("/rosout", "/rosout_agg") or topic.endswith(TUNING_TOPICS)

    edges, topics, nodes = [], set(), set()
    publishing = {}
    for topic, names in publishers:
        if hidden(topic):
            continue
        for node in names:
            if node in EVERY_NODES:
                continue
            edges.append((node, topic, ""))
            topics.add(topic)
            nodes.add(node)
            publishing.setdefault(topic, set()).add(node)
    for topic, names in subscribers:
        if hidden(topic):
            continue
        for node in names:
            # A node reading what it publishes itself (tf's listener) adds
            # nothing to the picture, and a loop back would fold it.
            if node in EVERY_NODES or node in publishing.get(topic, ()):
                continue
            edges.append((topic, node, ""))
            topics.add(topic)
            nodes.add(node)

    own_services = sorted(service for service, providers in services
                          if NODE in providers and not service.endswith(EVERY_NODES_SERVICES))
    lines = [STYLE]
    for node in sorted(nodes):
        lines.append(f"  {quoted(node)} [label={quoted(node_label(node))}, "
                     f"{THIS_NODE if node == NODE else ROS_NODE}];")
    for topic in sorted(topics):
        label = f"{topic}\\n{types.get(topic, '?')}"   # a new line, in dot's escape
        lines.append(f"  {quoted(topic)} [label={quoted(label)}, {TOPIC}];")
    for service in own_services:
        lines.append(f"  {quoted(service)} [label={quoted(service + ' (service)')}, {SERVICE}];")
        edges.append((NODE, service, ""))
    for client, server in sorted(tuning_clients.items()):
        if server + TUNING_SERVICE in own_services:
            edges.append((client, server + TUNING_SERVICE, "live tuning"))
    for tail, head, label in edges:
        attributes = []
        if tail in own_services or head in own_services:
            attributes.append("style=dashed")
        if label:
            attributes.append(f"label={quoted(label)}")
        listed = f" [{', '.join(attributes)}]" if attributes else ""
        lines.append(f"  {quoted(tail)} -> {quoted(head)}{listed};")
    lines.append("}\n")
    return "\n".join(lines)


def main(build, target):
    devel = os.path.join(os.path.abspath(build), "devel", "lib", "tandrik")
    with Pieces(build) as pieces:
        pieces.start("tandrik", [os.path.join(devel, "tandrik"), "_show_windows:=false",
                                 "_console_lines:=false", "_floor_frame:=base_footprint",
                                 "_pair_frame:=marker_pair"])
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
