"""The newcomer's path: `make demo` in a fresh clone of the committed HEAD,
where nothing is built but what the demo's own recipe builds, run headless
on a terminal until both markers are placed on the floor; then Ctrl-C."""
import os
import subprocess
import tempfile

import pytest

from conftest import REPO, Terminal, both_placed, demo_env, kill_demo, stop_demo

# Installing what is missing and a whole build of the package: with ccache
# the build's objects mostly come from the release build's.
BUILD_SECONDS = 1200


def git(*args, cwd=REPO):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


@pytest.fixture
def fresh_clone():
    """A clone of the commit checked out here, in a folder removed afterwards."""
    head = git("rev-parse", "HEAD")
    with tempfile.TemporaryDirectory(prefix="tandrik-clone-") as folder:
        clone = os.path.join(folder, "tandrik")
        git("clone", "--quiet", "--no-checkout", REPO, clone)
        git("checkout", "--quiet", "--detach", head, cwd=clone)
        yield clone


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
