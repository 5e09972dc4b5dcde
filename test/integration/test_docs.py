"""The docs' commands as a user types them, taken from the README and docs/:
the package's programs through rosrun and roslaunch, with the install space
the build leaves (`source build/setup.bash`); the tuner on a port in
use and a second demo on one master; parameters a rosrun left on the master;
a recording and its replay; the calibration's conversion; the controller's
example; the sample image."""
import os
import queue
import re
import shlex
import signal
import subprocess
import sys

import pytest

from conftest import BUILD, NODE, REPO, SCRIPTS, Camera, Node, free_port, scene, wait_until

DOCS = ["README.md"] + [os.path.join("docs", name) for name in sorted(os.listdir(os.path.join(REPO, "docs")))
                        if name.endswith(".md")]
TOOLS = os.path.join(REPO, "tools")


def code_blocks(doc):
    """[(language, text)] of a doc's fenced code blocks."""
    with open(os.path.join(REPO, doc), encoding="utf-8") as f:
        lines = f.read().splitlines()
    blocks, language, body = [], None, []
    for line in lines:
        if line.startswith("```"):
            if language is None:
                language, body = line[3:].strip(), []
            else:
                blocks.append((language, "\n".join(body) + "\n"))
                language = None
        elif language is not None:
            body.append(line)
    return blocks


def code_lines(doc, comments=False):
    """The command lines of a doc's shell blocks: continuations joined, a
    shell prompt ("$ ") and a trailing comment left out (unless asked)."""
    lines = []
    for language, block in code_blocks(doc):
        if language not in ("", "sh"):
            continue
        for line in block.replace("\\\n", " ").splitlines():
            line = line.strip() if comments else re.sub(r"\s+#\s.*$", "", line.strip())
            lines.append(line[2:] if line.startswith("$ ") else line)
    return lines


def doc_command(doc, start, containing=""):
    """The one command line of `doc` that begins with `start` and holds
    `containing`."""
    found = [line for line in code_lines(doc) if line.startswith(start) and containing in line]
    assert len(found) == 1, f"{doc}: {len(found)} lines begin with {start!r} and hold {containing!r}: {found}"
    return found[0]


def python_block(doc, holding):
    found = [text for language, text in code_blocks(doc) if language == "python" and holding in text]
    assert len(found) == 1, found
    return found[0]


@pytest.fixture(scope="module")
def installed(ros_env):
    """The build's install space, as `make` leaves it, and an environment in
    which a shell has sourced its setup.bash (as the README says)."""
    subprocess.run(["make", "--no-print-directory", "-C", REPO, "install-space", f"BUILD={BUILD}"],
                   check=True, capture_output=True)
    setup = os.path.join(BUILD, "setup.bash")
    printed = subprocess.run(["bash", "-c", f"source {shlex.quote(setup)} && env -0"], env=ros_env,
                             check=True, capture_output=True).stdout
    env = dict(item.split("=", 1) for item in printed.decode().split("\0") if "=" in item)
    env.pop("DISPLAY", None)
    return env


def shell(command, env, workdir, **kw):
    """A documented command in bash, as a user's shell runs it, in its own
    session (so that it and its children end together)."""
    log = open(os.path.join(workdir, f"cmd-{abs(hash(command))}.log"), "wb+")
    proc = subprocess.Popen(["bash", "-c", command], env=env, cwd=kw.pop("cwd", workdir), stdout=log,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True, **kw)
    proc.log = log
    return proc


def output(proc):
    proc.log.seek(0)
    return proc.log.read().decode(errors="replace")


def stop(proc, sig=signal.SIGINT):
    if proc.poll() is None:
        os.killpg(proc.pid, sig)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    return output(proc)


def test_a_second_tuner_on_a_port_in_use_ends_with_one_line_and_status_1(ros_env, workdir):
    tuner = os.path.join(BUILD, "devel", "lib", "tandrik", "tandrik_tuner")
    port = free_port()
    first = shell(f"exec {tuner} _port:={port} __name:=first_tuner", ros_env, workdir)
    try:
        assert wait_until(lambda: "tuning /tandrik" in output(first), 20), output(first)
        second = subprocess.run([tuner, f"_port:={port}", "__name:=second_tuner"], env=ros_env, timeout=30,
                                capture_output=True, text=True)
        assert second.returncode == 1, second
        assert second.stderr.strip().splitlines() == [
            f"tandrik_tuner: cannot start: cannot listen on 127.0.0.1 port {port} "
            "(in use, or not an address of this machine)"]
        assert first.poll() is None
    finally:
        stop(first)


def test_a_second_demo_on_a_master_that_runs_the_node_refuses_and_leaves_it_running(ros_env, workdir,
                                                                                    start_node):
    node = start_node("_show_windows:=false")
    import rosnode
    assert wait_until(lambda: "/tandrik" in rosnode.get_node_names(), 20)
    demo = subprocess.run([sys.executable, os.path.join(TOOLS, "demo", "demo.py"), "--node", NODE,
                           "--log-dir", os.path.join(workdir, "second-demo")],
                          env=ros_env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert demo.returncode == 1, demo
    assert f"The ROS master at {ros_env['ROS_MASTER_URI']} already runs /tandrik" in demo.stderr
    assert node.proc.poll() is None, node.output()


def test_a_launch_file_starts_its_node_clean_of_what_a_refused_rosrun_left(ros_env, installed, workdir):
    # The README's refused value, as rosrun leaves it on the master; and
    # one the launch file's parameter file does not set again.
    refused = doc_command("README.md", "rosrun tandrik tandrik _green_hue_min:=")
    for command, why in ((refused, "parameter ~green_hue_min is 200"),
                         ("rosrun tandrik tandrik _floor_homography:=[1.0]", "parameter ~floor_homography")):
        run = subprocess.run(["bash", "-c", command], env=installed, capture_output=True, text=True, timeout=60)
        assert run.returncode == 1 and "cannot start: " + why in run.stderr, run
        for left in ("rosrun tandrik tandrik", "rosrun tandrik tandrik _show_windows:=false"):
            # rosrun's parameters stay: the next plain start fails alike.
            again = subprocess.run(["bash", "-c", left], env=installed, capture_output=True, text=True, timeout=60)
            assert again.returncode == 1 and why in again.stderr, again
        launch = shell("exec roslaunch -p {} tandrik tandrik.launch".format(ros_env["ROS_MASTER_URI"].rsplit(":", 1)[1]),
                       installed, workdir)
        cam = Camera()
        try:
            cam.wait_connected(30)
            cam.send(scene(green=(100, 100, 20)))
            assert cam.next_report(20).data[3:5] == (100 + 9 - 640, 800 - 109)
        finally:
            cam.close()
            stop(launch)


def test_a_floor_recording_made_and_played_as_documented_places_every_frame(ros_env, installed, workdir):
    record = doc_command("docs/deployment.md", "rosbag record", "floor.bag")
    play = doc_command("docs/deployment.md", "rosbag play").replace("markers.bag", "floor.bag")
    bag = os.path.join(workdir, "floor.bag")
    if os.path.exists(bag):
        os.remove(bag)
    standin = shell(f"exec {sys.executable} {SCRIPTS}/camera_standin.py --floor --rate 10", installed, workdir)
    recorder = shell("exec " + record, installed, workdir)
    import rospy
    from sensor_msgs.msg import Image
    frames = queue.Queue()
    watch = rospy.Subscriber("/gscam/image_raw", Image, frames.put)
    try:
        # Once the recorder subscribes, twenty more frames.
        assert wait_until(recorder_listens, 30), output(recorder)
        for _ in range(20):
            frames.get(timeout=20)
    finally:
        watch.unregister()
        stop(recorder)
        stop(standin)
    import rosbag
    with rosbag.Bag(bag) as recording:
        topics = recording.get_type_and_topic_info().topics
        recorded = topics["/gscam/image_raw"].message_count
        # The recorder subscribes to its topics one by one: on a busy
        # machine the first frames may come into the bag before its first
        # calibration, and are rightly not placed when it plays.
        uncalibrated = 0
        for topic, _, _ in recording.read_messages(topics=["/gscam/image_raw", "/gscam/camera_info"]):
            if topic == "/gscam/camera_info":
                break
            uncalibrated += 1
    assert recorded - uncalibrated >= 10 and "/gscam/camera_info" in topics and "/tf_static" in topics, topics

    from tandrik.msg import FloorMarkerPair
    reports = queue.Queue()
    sub = rospy.Subscriber("/floor_markers", FloorMarkerPair, reports.put)
    node = Node(installed, workdir, ["_show_windows:=false", "_floor_frame:=base_footprint"])
    player = shell(f"exec {play}", installed, os.path.dirname(bag))
    try:
        answered = [reports.get(timeout=30) for _ in range(recorded)]
        # Those may meet the calibration played after them or not: each
        # topic comes on a connection of its own.
        assert {(p.red.why_not, p.green.why_not) for p in answered[:uncalibrated]} <= \
            {("", ""), ("no camera calibration",) * 2}
        assert all(not p.red.why_not and not p.green.why_not for p in answered[uncalibrated:]), \
            {p.red.why_not or p.green.why_not for p in answered[uncalibrated:]}
        assert player.poll() is None, output(player)
    finally:
        sub.unregister()
        stop(player)
        assert node.stop() == 0, node.output()


def recorder_listens():
    """Whether a rosbag recorder subscribes to the camera."""
    import rosgraph
    state = rosgraph.Master("/docs_test").getSystemState()
    return any(topic == "/gscam/image_raw" and any(n.startswith("/record") for n in nodes)
               for topic, nodes in state[1])


def write_opencv_calibration(path):
    """A calibration as opencv_interactive-calibration saves it."""
    with open(path, "w") as f:
        f.write("""<?xml version="1.0"?>
<opencv_storage>
<cameraResolution>
  640 480</cameraResolution>
<cameraMatrix type_id="opencv-matrix">
  <rows>3</rows>
  <cols>3</cols>
  <dt>d</dt>
  <data>
    520. 0. 320.5 0. 521. 240.5 0. 0. 1.</data></cameraMatrix>
<dist_coeffs type_id="opencv-matrix">
  <rows>1</rows>
  <cols>5</cols>
  <dt>d</dt>
  <data>
    -0.2 0.05 0.001 -0.002 0.</data></dist_coeffs>
</opencv_storage>
""")


def test_the_documented_calibration_conversion_writes_a_new_folder_the_still_camera_reads(
        ros_env, installed, workdir, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    write_opencv_calibration(str(tmp_path / "cameraParameters.xml"))
    convert = doc_command("docs/floor.md", "rosrun tandrik calibration_to_ros.py")
    env = dict(installed, HOME=str(home))
    run = subprocess.run(["bash", "-c", convert], env=env, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run
    assert "camera_name: gscam" in (home / ".ros" / "camera_info" / "gscam.yaml").read_text()

    # The still camera's name, as floor.md gives it, into another new folder.
    still = home / "calibrations" / "still.yaml"
    run = subprocess.run(["bash", "-c", f"{convert.split(' ~/')[0]} {still} --name still_camera"], env=env,
                         cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run
    import rospy
    from sensor_msgs.msg import CameraInfo
    infos = queue.Queue()
    sub = rospy.Subscriber("/gscam/camera_info", CameraInfo, infos.put)
    image = tmp_path / "frame.png"
    import cv2
    cv2.imwrite(str(image), scene())
    # Under the sanitizers, nodelet's own program loads an instrumented
    # library: their runtime first.
    sanitized = ""
    if os.environ.get("TANDRIK_SANITIZED"):
        asan = subprocess.run(["g++", "-print-file-name=libasan.so"], capture_output=True, text=True).stdout.strip()
        sanitized = f"LD_PRELOAD={asan} ASAN_OPTIONS=detect_leaks=0 "
    camera = shell(f"{sanitized}exec rosrun nodelet nodelet standalone tandrik/still_camera __name:=gscam "
                   f"_filename:={image} _camera_info_url:=file://{still} _publish_rate:=10", env, workdir)
    try:
        info = infos.get(timeout=30)
        assert (info.width, info.height) == (640, 480)
        assert list(info.K) == [520.0, 0, 320.5, 0, 521.0, 240.5, 0, 0, 1]
        assert list(info.D) == [-0.2, 0.05, 0.001, -0.002, 0.0]
    finally:
        sub.unregister()
        said = stop(camera)
    assert "does not match" not in said, said


@pytest.mark.python_only
@pytest.mark.parametrize("name", ["my-camera", "my camera", ""])
def test_a_camera_name_camera_info_manager_refuses_is_refused_before_writing(tmp_path, name):
    write_opencv_calibration(str(tmp_path / "cameraParameters.xml"))
    out = tmp_path / "out" / "camera.yaml"
    run = subprocess.run(["/usr/bin/python3", os.path.join(SCRIPTS, "calibration_to_ros.py"),
                          str(tmp_path / "cameraParameters.xml"), str(out), "--name", name],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 1 and "letters, digits and underscores" in run.stderr, run
    assert not out.exists()


@pytest.mark.python_only
def test_the_docs_apt_get_lines_name_packages_debian_has():
    names = apt_get_names()
    assert "ros-camera-calibration" in names
    policy = subprocess.run(["apt-cache", "policy", *names], capture_output=True, text=True).stdout
    known = {section.split(":")[0] for section in re.split(r"\n(?=\S)", policy)
             if re.search(r"Candidate: (?!\(none\))", section)}
    assert set(names) <= known, set(names) - known


def test_the_controller_example_runs_as_documented(ros_env, installed, workdir, start_node, camera):
    with open(os.path.join(workdir, "controller.py"), "w") as f:
        f.write(python_block("docs/deployment.md", "rospy.init_node"))
    with open(os.path.join(REPO, "docs", "deployment.md"), encoding="utf-8") as f:
        run_as = re.search(r"run as `([^`]*controller\.py)`", f.read())
    assert run_as, "deployment.md says how to run controller.py"
    controller = shell(f"exec {run_as.group(1)}", installed, workdir)
    node = start_node("_show_windows:=false")
    cam = camera()
    try:
        # Frames reach both the node and the controller, and the node's
        # markers the controller.
        import rosgraph
        assert wait_until(lambda: cam.pub.get_num_connections() == 2 and cam.sub.get_num_connections() == 1
                          and any(t == "/markers" and any(n.startswith("/controller") for n in nodes)
                                  for t, nodes in rosgraph.Master("/docs_test").getSystemState()[1]), 30), \
            output(controller)
        frame = scene(red=(300, 200, 20))
        for _ in range(50):
            if "red at" in output(controller) or controller.poll() is not None:
                break
            cam.send(frame)
            try:
                cam.next_report()
            except queue.Empty:
                pytest.fail(node.output() + output(controller))
        else:
            pytest.fail(output(controller))
        assert "red at (309, 209) in a 640x480 frame" in output(controller), output(controller)
    finally:
        stop(controller)


def test_the_sample_image_played_by_image_publisher_gives_the_documented_report(ros_env, installed, workdir,
                                                                                camera):
    publisher = doc_command("docs/deployment.md", "rosrun image_publisher", "config/markers.png")
    node_line = doc_command("docs/deployment.md", "rosrun tandrik tandrik _origin_column:=320")
    with open(os.path.join(REPO, "docs", "deployment.md"), encoding="utf-8") as f:
        said = re.search(re.escape(node_line) + r"\s+# .*reports \[([^\]]*)\]", f.read())
    expected = [float(v) for v in said.group(1).split(",")]
    cam = camera()
    node = shell(f"exec {node_line} _show_windows:=false", installed, workdir)
    images = shell(f"exec {publisher}", installed, workdir)
    try:
        report = list(cam.next_report(30).data)
        assert report == pytest.approx(expected, abs=1), report
    finally:
        stop(images)
        stop(node)


def apt_get_names():
    names = []
    for doc in DOCS:
        for line in code_lines(doc):
            words = line.split()
            if words[:3] in (["sudo", "apt-get", "install"], ["sudo", "apt", "install"]):
                names += [w for w in words[3:] if not w.startswith(("-", "./"))]
    return names


@pytest.mark.python_only
def test_every_ros_tool_the_docs_run_comes_with_make_tools_the_package_or_a_line_of_the_docs():
    sys.path.insert(0, os.path.join(TOOLS, "packaging"))
    import package_deps
    provided = set(package_deps.TOOLS) | set(package_deps.declared()["run"]) | {"tandrik"}
    used = set()
    for doc in DOCS:
        for line in code_lines(doc, comments=True):
            if "(not in Debian)" in line:
                continue  # said so beside it
            words = line.split()
            if words[:1] in (["rosbag"], ["rosservice"]):
                used.add(words[0])
            elif words[:1] == ["rosrun"]:
                used.add(words[1])
            elif words[:1] == ["roslaunch"] and "rviz:=true" in words:
                used.add("rviz")
    assert {"rosbag", "rosservice", "image_view", "image_publisher", "rviz"} <= used, used
    apt = apt_get_names()
    assert {tool for tool in used if tool not in provided and "ros-" + tool.replace("_", "-") not in apt} == set()


def test_the_readme_service_call_gives_the_node_a_homography(installed, start_node):
    call = doc_command("README.md", "rosservice call /tandrik/set_floor_homography")
    start_node("_show_windows:=false", "_floor_frame:=base_footprint")
    import rosservice
    assert wait_until(lambda: "/tandrik/set_floor_homography" in (rosservice.get_service_list() or []), 20)
    answer = subprocess.run(["bash", "-c", call], env=installed, capture_output=True, text=True, timeout=60)
    assert answer.returncode == 0 and "ok: True" in answer.stdout, answer
