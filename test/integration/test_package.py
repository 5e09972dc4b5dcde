"""The Debian packages `make deb` builds: the host's unpacked into a fresh
folder runs the node, the nodelet and a launch file from there alone, on a
real master; the arm64 one holds arm64 files. Run by `make test-deb`, which
names the packages in TANDRIK_DEB and TANDRIK_DEB_ARM64; skipped elsewhere."""
import os
import shutil
import signal
import subprocess

import pytest

from conftest import expected_report, scene, wait_until

DEB = os.environ.get("TANDRIK_DEB", "")
DEB_ARM64 = os.environ.get("TANDRIK_DEB_ARM64", "")

pytestmark = pytest.mark.skipif(not DEB, reason="make test-deb builds and names the packages")

GREEN, RED = (100, 80, 40), (420, 300, 30)


@pytest.fixture(scope="module")
def unpacked(tmp_path_factory):
    root = tmp_path_factory.mktemp("tandrik-deb")
    subprocess.run(["dpkg-deb", "-x", DEB, str(root)], check=True)
    return root


def package_env(ros_env, root):
    """ROS finds the package in the unpacked folder and nowhere else of this
    project: no build tree, no source tree on any path. Installed, the
    package's folders are /usr's, where ROS looks anyway; unpacked elsewhere,
    the folder is made a workspace as catkin would make one: its marker file,
    and a prefix whose lib is the folder's multiarch library folder (where
    the nodelet is, and where ROS looks only under /usr)."""
    usr = os.path.join(root, "usr")
    open(os.path.join(usr, ".catkin"), "w").close()
    multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                               text=True, check=True).stdout.strip()
    libraries = os.path.join(root, "libraries")
    os.makedirs(libraries, exist_ok=True)
    if not os.path.exists(os.path.join(libraries, "lib")):
        os.symlink(os.path.join(usr, "lib", multiarch), os.path.join(libraries, "lib"))
    env = {k: v for k, v in ros_env.items() if k not in ("ROS_PACKAGE_PATH", "CMAKE_PREFIX_PATH",
                                                         "LD_LIBRARY_PATH", "PYTHONPATH", "DISPLAY")}
    env.update(ROS_PACKAGE_PATH=os.path.join(usr, "share") + ":/usr/share",
               CMAKE_PREFIX_PATH=usr + ":" + libraries,
               PYTHONPATH=os.path.join(usr, "lib", "python3", "dist-packages"))
    return env


@pytest.mark.parametrize("how", ["node", "nodelet", "launch"])
def test_the_unpacked_package_runs_and_reports(ros_env, unpacked, camera, how):
    env = package_env(ros_env, unpacked)
    port = ros_env["ROS_MASTER_URI"].rsplit(":", 1)[1]
    command = {
        # The README's first command.
        "node": ["rosrun", "tandrik", "tandrik", "_show_windows:=false"],
        "nodelet": ["rosrun", "nodelet", "nodelet", "standalone", "tandrik/tandrik"],
        "launch": ["roslaunch", "-p", port, "tandrik", "tandrik.launch", "on_arrival:=true"],
    }[how]
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    echo = None
    try:
        cam = camera()
        cam.wait_connected(60)
        cam.send(scene(green=GREEN, red=RED))
        assert cam.next_report(30).data == pytest.approx(expected_report(green=GREEN, red=RED))
        if how == "node":
            # The README's way to see the reports: frames until it prints one.
            echo = subprocess.Popen(["rostopic", "echo", "-n", "1", "/pos_points"], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            assert wait_until(lambda: cam.send(scene(green=GREEN, red=RED)) or echo.poll() is not None,
                              60, interval=0.5)
            printed = echo.communicate(timeout=30)[0]
            assert echo.returncode == 0 and "data: [" in printed, printed
    finally:
        if echo is not None and echo.poll() is None:
            echo.kill()
        os.killpg(proc.pid, signal.SIGINT)
        out, _ = proc.communicate(timeout=30)
    assert proc.returncode == 0, out.decode(errors="replace")


def test_the_package_depends_on_what_runs_the_readmes_commands():
    """Installed with apt, the package brings rosrun, roslaunch and rostopic."""
    depends = subprocess.run(["dpkg-deb", "-f", DEB, "Depends"], capture_output=True, text=True,
                             check=True).stdout
    names = {d.strip().split(" ")[0] for d in depends.split(",")}
    for command in ("rosrun", "roslaunch", "rostopic"):
        owner = subprocess.run(["dpkg", "-S", os.path.realpath(shutil.which(command))], capture_output=True,
                               text=True, check=True).stdout.split(":")[0]
        assert owner in names, f"{command} comes with {owner}, which the package does not depend on"


def test_the_package_installs_every_python_program_under_debians_python(unpacked):
    """The Python programs users' launch files name, beside the node, each
    run by the Python that sees the ROS modules; the camera stand-in finds
    its scenes' module beside it."""
    scripts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
    names = sorted(name for name in os.listdir(scripts)
                   if name.endswith(".py") and os.access(os.path.join(scripts, name), os.X_OK))
    assert names == ["calibration_to_ros.py", "camera_mount.py", "camera_standin.py", "floor_view.py",
                     "report_printer.py"]
    for name in names:
        path = unpacked / "usr" / "lib" / "tandrik" / name
        assert os.access(path, os.X_OK), name
        with open(path) as program:
            assert program.readline() == "#!/usr/bin/python3\n", name
    standin = subprocess.run([str(unpacked / "usr" / "lib" / "tandrik" / "camera_standin.py"), "--help"],
                             capture_output=True, text=True, timeout=60)
    assert standin.returncode == 0 and "--floor" in standin.stdout, standin.stderr


@pytest.mark.skipif(not DEB_ARM64, reason="no arm64 package named")
def test_the_arm64_package_holds_arm64_files(tmp_path):
    assert subprocess.run(["dpkg-deb", "-f", DEB_ARM64, "Architecture"], capture_output=True, text=True,
                          check=True).stdout.strip() == "arm64"
    listing = subprocess.run(["dpkg-deb", "-c", DEB_ARM64], capture_output=True, text=True, check=True).stdout
    assert "./usr/lib/aarch64-linux-gnu/libtandrik_nodelet.so" in listing
    subprocess.run(["dpkg-deb", "-x", DEB_ARM64, str(tmp_path)], check=True)
    for binary in ("usr/lib/tandrik/tandrik", "usr/lib/tandrik/tandrik_windows", "usr/lib/tandrik/tandrik_tuner",
                   "usr/lib/aarch64-linux-gnu/libtandrik_nodelet.so"):
        kind = subprocess.run(["file", "-b", str(tmp_path / binary)], capture_output=True, text=True).stdout
        assert "ARM aarch64" in kind, (binary, kind)
