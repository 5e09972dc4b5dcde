"""The newcomer's path: `make demo` in a fresh clone of the committed HEAD,
where nothing is built but what the demo's own recipe builds, run headless
on a terminal until both markers are placed on the floor; then Ctrl-C.
Then, in the same clone, the README's `source` line and every `rosrun
tandrik` and `roslaunch tandrik` of the docs; and the README's catkin
workspace, built with another python3 first on the PATH."""
import glob
import os
import re
import shlex
import subprocess
import tempfile

import pytest

from conftest import REPO, Terminal, both_placed, demo_env, free_port, kill_demo, scene, stop_demo
from test_docs import DOCS, code_blocks, code_lines, doc_command, shell, stop

# Installing what is missing and a whole build of the package: with ccache
# the build's objects mostly come from the release build's.
BUILD_SECONDS = 1200


def git(*args, cwd=REPO):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


def clone_of_head(folder):
    head = git("rev-parse", "HEAD")
    clone = os.path.join(folder, "tandrik")
    git("clone", "--quiet", "--no-checkout", REPO, clone)
    git("checkout", "--quiet", "--detach", head, cwd=clone)
    return clone


@pytest.fixture(scope="module")
def fresh_clone():
    """A clone of the commit checked out here, in a folder removed afterwards:
    one for the file, which the demo's test (the first) builds."""
    with tempfile.TemporaryDirectory(prefix="tandrik-clone-") as folder:
        yield clone_of_head(folder)


@pytest.fixture(scope="module")
def sourced(ros_env, fresh_clone, tmp_path_factory):
    """The clone built as `make demo` builds it (nothing left to do after the
    demo's test), and the environment of a shell that then ran the
    README's `source` line in the clone; a home folder of its own."""
    subprocess.run(["make", "--no-print-directory", "node"], cwd=fresh_clone, env=demo_env(ros_env), check=True,
                   stdout=subprocess.DEVNULL, timeout=BUILD_SECONDS)
    source = doc_command("README.md", "source build/")
    home = tmp_path_factory.mktemp("home")
    printed = subprocess.run(["bash", "-c", f"{source} && env -0"], cwd=fresh_clone, env=dict(ros_env, HOME=str(home)),
                             check=True, capture_output=True).stdout
    env = dict(item.split("=", 1) for item in printed.decode().split("\0") if "=" in item)
    env.pop("DISPLAY", None)
    return env


@pytest.mark.python_only
def test_make_demo_in_a_fresh_clone_places_both_markers_until_ctrl_c(ros_env, fresh_clone):
    assert not os.path.exists(os.path.join(fresh_clone, "build"))
    env = demo_env(ros_env)
    marker = "TANDRIK_DEMO_MARKER=" + env["TANDRIK_DEMO_MARKER"]
    terminal = Terminal(["make", "--no-print-directory", "demo"], env, cwd=fresh_clone)
    try:
        assert terminal.read_for(BUILD_SECONDS, lambda o: both_placed(o) >= 1), terminal.text(8000)
        # Placed lines go on coming for three seconds and more.
        terminal.read_for(3)
        after_three_seconds = both_placed(terminal.output)
        assert terminal.read_for(10, lambda o: both_placed(o) > after_three_seconds), terminal.text(8000)
        assert b"No display" in terminal.output
        stop_demo(terminal, marker)
    finally:
        kill_demo(terminal, marker)
    # The demo wrote nothing into the clone but what its .gitignore names.
    assert git("status", "--porcelain", cwd=fresh_clone) == ""


def documented(start):
    """Every command line of the README and docs/ that begins with `start`."""
    return sorted({line for doc in DOCS for line in code_lines(doc) if line.startswith(start)})


def program_of(clone):
    return os.path.join(clone, "build", ".install", "lib", "tandrik") + "/"


@pytest.mark.python_only
def test_after_the_source_line_every_documented_rosrun_finds_one_program(sourced, fresh_clone, workdir):
    lines = documented("rosrun tandrik ")
    assert len(lines) >= 8, lines
    for line in lines:
        # rosrun's --prefix runs echo in the program's place: the program
        # rosrun chose, and nothing started. Where it finds two, it asks
        # which on its input, here at its end.
        resolved = subprocess.run(["bash", "-c", line.replace("rosrun ", "rosrun --prefix 'echo RUNS' ", 1)],
                                  cwd=workdir, env=sourced, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=60)
        program = line.split()[2]
        assert resolved.returncode == 0 and resolved.stdout.split()[:2] == ["RUNS", program_of(fresh_clone) + program], \
            (line, resolved)


@pytest.mark.python_only
def test_after_the_source_line_every_node_of_the_documented_launches_is_found(sourced, fresh_clone, workdir):
    home = sourced["HOME"]
    # The README's own copy of the parameter file, and the robots' page's.
    for copy in ("my_robot.yaml", "arena.yaml"):
        subprocess.run(["cp", os.path.join(fresh_clone, "config", "tandrik.yaml"), os.path.join(home, copy)],
                       check=True)
    lines = documented("roslaunch tandrik ")
    assert len(lines) >= 8, lines
    rviz_installed = subprocess.run(["rospack", "find", "rviz"], env=sourced, capture_output=True).returncode == 0
    own = set(os.listdir(program_of(fresh_clone)))
    for line in lines:
        words = shlex.split(os.path.expandvars(line.replace("$HOME", home)))
        launch = words[1:]
        nodes = subprocess.run(["roslaunch", "--nodes", *launch], env=sourced, capture_output=True, text=True,
                               timeout=60)
        assert nodes.returncode == 0 and nodes.stdout.split(), (line, nodes)
        for node in nodes.stdout.split():
            command = subprocess.run(["roslaunch", "--args", node, *launch], env=sourced, capture_output=True,
                                     text=True, timeout=60)
            if node.endswith("/rviz") and not rviz_installed:
                continue  # rviz comes with make tools
            assert command.returncode == 0, (line, node, command)
            executable = command.stdout.split()[0]
            if os.path.basename(executable) in own:
                assert executable.startswith(program_of(fresh_clone)), (line, node, executable)


@pytest.mark.python_only
def test_the_readme_rosrun_with_a_camera_remapped_answers_its_frames(sourced, workdir, camera):
    line = doc_command("README.md", "rosrun tandrik tandrik gscam/image_raw:=")
    topic = line.split("gscam/image_raw:=")[1].split()[0]
    node = shell("exec " + line, sourced, workdir)
    cam = camera(image_topic=topic)
    try:
        cam.wait_connected(30)
        cam.send(scene(green=(100, 100, 20)))
        assert list(cam.next_report(20).data)[3:5] == [100 + 9 - 640, 800 - 109]
    finally:
        said = stop(node)
    assert "Starting tandrik routine" in said


@pytest.mark.python_only
def test_the_documented_nodelet_launch_loads_the_nodelet_of_the_install_space(sourced, workdir, camera, ros_env):
    line = "roslaunch tandrik tandrik_nodelet.launch"   # with a manager of its own
    assert line in code_lines("docs/deployment.md")
    port = ros_env["ROS_MASTER_URI"].rsplit(":", 1)[1]
    launch = shell("exec " + line.replace("roslaunch ", f"roslaunch -p {port} ", 1), sourced, workdir)
    cam = camera()
    try:
        cam.wait_connected(30)
        cam.send(scene(red=(200, 300, 20)))
        assert list(cam.next_report(20).data)[0:2] == [200 + 9 - 640, 800 - 309]
    finally:
        stop(launch)


@pytest.mark.python_only
def test_every_installed_program_prints_its_usage_for_help_and_starts_nothing(sourced, fresh_clone):
    programs = sorted(os.path.basename(p) for p in glob.glob(program_of(fresh_clone) + "*") if os.access(p, os.X_OK))
    assert {"tandrik", "tandrik_tuner", "tandrik_windows", "floor_view.py", "camera_standin.py", "camera_mount.py",
            "calibration_to_ros.py", "report_printer.py"} <= set(programs), programs
    # No master answers there: a program that started its node would wait.
    env = dict(sourced, ROS_MASTER_URI=f"http://127.0.0.1:{free_port()}")
    for program in programs:
        run = subprocess.run(["rosrun", "tandrik", program, "--help"], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=30)
        assert run.returncode == 0 and run.stdout.lower().startswith("usage"), (program, run)


@pytest.mark.python_only
def test_the_readme_catkin_workspace_builds_and_runs_the_demo_with_another_python3_first(ros_env, tmp_path):
    block = next(text for language, text in code_blocks("README.md") if "catkin_make" in text)
    commands = code_lines_of(block)
    assert commands[-1].startswith("roslaunch tandrik demo.launch"), commands
    workspace = tmp_path / "ws"
    (workspace / "src").mkdir(parents=True)
    clone_of_head(str(workspace / "src"))
    # A python3 first on the PATH that lacks Debian's ROS modules, as a
    # pyenv's or a venv's does.
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", str(tmp_path / "venv")], check=True)
    uri = f"http://127.0.0.1:{free_port()}"
    env = dict(ros_env, PATH=f"{tmp_path / 'venv' / 'bin'}:{ros_env['PATH']}", ROS_MASTER_URI=uri)
    for name in ("DISPLAY", "MAKEFLAGS", "MFLAGS", "MAKELEVEL", "ROS_PACKAGE_PATH", "CMAKE_PREFIX_PATH",
                 "PYTHONPATH"):
        env.pop(name, None)
    script = " && ".join(commands[:-1]) + " && exec " + commands[-1]
    demo = Terminal(["bash", "-c", script], env, cwd=str(workspace))
    try:
        assert demo.read_for(BUILD_SECONDS, lambda o: re.search(rb"red \(-?\d+, -?\d+\)  green \(-?\d+, -?\d+\)", o)),\
            demo.text(8000)
        demo.ctrl_c()
        assert demo.proc.wait(60) == 0, demo.text(4000)
    finally:
        demo.close()


def code_lines_of(block):
    return [line.split("  #")[0].strip() for line in block.splitlines() if line.strip()]
