"""The tuner's faults and robustness beside a finder on a private master:
bodies too large to keep, bad parameters and a port in use, frames whose
sizes wrap, a stalled finder, stamps far from now."""
import os
import signal
import subprocess
import threading
import time
import urllib.request

import numpy as np
import pytest

from conftest import image_message, wait_until
# The fixtures by name, as pytest finds them in the module.
from test_tuner import browser  # noqa: F401
from test_tuner_colours import CLASSES, colour_finder, colour_graph, node_offers_colours  # noqa: F401
from tuner_helpers import TUNER, Tuner, finder_parameters_restored, graph  # noqa: F401


def peak_memory_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))


def post_raw(port, head, body_parts):
    """Sends a request as it comes, part by part, and gives the status line
    of the answer: the tuner may stop reading, and close, before its end."""
    import socket
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        try:
            connection.sendall(head.encode())
            for part in body_parts:
                connection.sendall(part)
        except OSError:
            pass
        answer = b""
        try:
            while b"\r\n" not in answer:
                received = connection.recv(4096)
                if not received:
                    break
                answer += received
        except OSError:
            pass
        return answer.split(b"\r\n")[0]


@pytest.mark.parametrize("method,framing,status", [
    ("POST", "Content-Length: 314572800", b"413"),
    ("POST", "Transfer-Encoding: chunked", b"413"),
    # No route of a GET reads a body: a chunked one is refused unread.
    ("GET", "Transfer-Encoding: chunked", b"400"),
])
def test_a_body_of_300_megabytes_is_refused_without_being_kept(graph, method, framing, status):
    tuner, _ = graph
    before = peak_memory_kb(tuner.proc.pid)
    megabyte = b"x" * (1 << 20)
    if framing.startswith("Transfer-Encoding"):
        parts = [b"100000\r\n" + megabyte + b"\r\n"] * 300 + [b"0\r\n\r\n"]
    else:
        parts = [megabyte] * 300
    head = f"{method} /settings HTTP/1.1\r\nHost: 127.0.0.1:{tuner.port}\r\nContent-Type: application/json\r\n{framing}\r\n\r\n"
    assert post_raw(tuner.port, head, parts).startswith(b"HTTP/1.1 " + status)
    assert peak_memory_kb(tuner.proc.pid) - before < 64 * 1024
    assert tuner.request("GET", "/status")[0] == 200


@pytest.mark.parametrize("args, named", [
    (("_stream_rate:=0",), "stream_rate"),
    (("_port:=70000",), "port"),
    (("_finder:=7bad",), "finder"),
])
def test_a_bad_parameter_stops_it_with_one_line(ros_env, args, named):
    # Named apart: private parameters stay on the master after the process.
    proc = subprocess.run([TUNER, f"__name:=tuner_{named}", *args], env=ros_env, capture_output=True,
                          text=True, timeout=20)
    assert proc.returncode == 1
    assert proc.stderr.startswith("tandrik_tuner: cannot start:") and named in proc.stderr, proc.stderr


def test_a_port_in_use_stops_it_with_one_line(ros_env):
    import socket
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        proc = subprocess.run([TUNER, "__name:=tuner_port_in_use", f"_port:={port}"], env=ros_env, capture_output=True, text=True,
                              timeout=20)
    assert proc.returncode == 1
    assert f"port {port}" in proc.stderr and "cannot start" in proc.stderr, proc.stderr


def next_part(stream):
    """Reads a multipart stream up to its next JPEG's head."""
    while True:
        line = stream.readline()
        if not line:
            return False
        if line.startswith(b"Content-Type: image/jpeg"):
            return True


@pytest.mark.parametrize("topic, encoding", [("annotated", "bgr8"), ("green_mask", "mono8")])
def test_a_frame_whose_sizes_wrap_in_32_bits_is_refused_and_the_stream_goes_on(ros_env, workdir, topic, encoding):
    """A publisher on a topic a page streams sends 16 rows of step 268435457
    over 16 bytes: rows times step wraps 32 bits to the data's length, which
    cv_bridge's own check compares. Each such frame is refused, and the good
    frames sent after it are shown (one publisher's frames come in order, so
    a good frame shown after the bad ones means they were taken first)."""
    import rospy
    from sensor_msgs.msg import Image
    # At the highest stream rate no frame that comes a millisecond after
    # another is skipped.
    tuner = Tuner(ros_env, workdir, "_stream_rate:=1000", ready="/status")
    publisher = rospy.Publisher(f"/tandrik/{topic}", Image, queue_size=10)
    pixels = np.full((48, 64, 3) if encoding == "bgr8" else (48, 64), 200, np.uint8)
    good = image_message(pixels, encoding)
    bad = Image(height=16, width=16, encoding=encoding, step=268435457, data=bytes(16))
    shown = threading.Event()

    def send_until_shown(first):
        """`first`, then good frames until the page has one."""
        publisher.publish(first)
        while not shown.wait(0.1):
            publisher.publish(good)

    try:
        with urllib.request.urlopen(f"{tuner.url}/stream/{topic}", timeout=5) as stream:
            assert wait_until(lambda: publisher.get_num_connections() > 0, 10)
            for first in (good, bad, bad):
                shown.clear()
                sender = threading.Thread(target=send_until_shown, args=(first,))
                sender.start()
                try:
                    part = next_part(stream)
                finally:
                    shown.set()
                    sender.join(5)
                assert tuner.proc.poll() is None, f"the tuner ended with {tuner.proc.returncode}"
                assert part
    finally:
        publisher.unregister()
        assert tuner.stop()[0] == 0


def test_a_stalled_finder_fails_each_change_within_a_second_and_nothing_else_waits(graph):
    """The finder stopped (SIGSTOP) while pages ask more changes than the
    tuner has threads: each is answered 503 within about a second, and the
    page, the status and the settings still answer meanwhile. The tuner
    leaves 4 calls unanswered at most: those time out, saying that the
    change may still be made, which the finder does once it goes on; each
    change asked while they run is not asked of the finder at all, which
    its answer says rather than a timeout."""
    from concurrent.futures import ThreadPoolExecutor
    tuner, _ = graph
    assert wait_until(lambda: tuner.request("GET", "/report")[0] == 200, 10)
    pid = tuner.finder.proc.pid
    os.kill(pid, signal.SIGSTOP)
    try:
        with ThreadPoolExecutor(24) as pool:
            started = time.monotonic()
            changes = [pool.submit(tuner.request, "POST", "/settings", '{"green_hue_min": 45}') for _ in range(24)]
            for path in ("/", "/status", "/settings", "/report", "/floor/spots"):
                assert tuner.request("GET", path)[0] == 200, path
            answers = [change.result() for change in changes]
            elapsed = time.monotonic() - started
        timed_out = [body for status, body in answers if status == 503 and
                     b"did not answer within a second; the change may still be made when it does" in body]
        not_asked = [body for status, body in answers
                     if status == 503 and b"has not answered 4 earlier calls; try again when it does" in body]
        assert len(timed_out) + len(not_asked) == len(answers), answers
        assert 1 <= len(timed_out) <= 4 and not_asked, (len(timed_out), len(not_asked))
        assert elapsed < 8, elapsed
        assert tuner.json("GET", "/status")[1]["present"]
    finally:
        os.kill(pid, signal.SIGCONT)
    # Back: the calls given up on end, their change made, and a change is made again.
    assert wait_until(lambda: tuner.json("GET", "/settings")[1]["green_hue_min"] == 45, 15)
    assert wait_until(lambda: tuner.request("POST", "/settings", '{"green_hue_min": 41}')[0] == 200, 15)
    assert tuner.json("GET", "/settings")[1]["green_hue_min"] == 41


def test_a_stalled_finder_asked_many_colour_changes_is_asked_one_and_nothing_else_waits(
        colour_finder, colour_graph):  # noqa: F811
    """The finder stopped (SIGSTOP) while pages ask more changes of a class
    than the tuner has threads: one is asked of the finder and times out,
    saying that it may still be made; a few wait for it and the rest do not,
    each saying that it was not asked. Meanwhile every GET answers at once,
    as none waits for a thread; once the finder goes on, it makes the one."""
    from concurrent.futures import ThreadPoolExecutor
    tuner, announced = colour_graph
    if not node_offers_colours():
        pytest.skip("the node offers no colour classes of its own to stop")
    blue = dict(CLASSES[0], saturation=[90, 250])
    pid = colour_finder.proc.pid
    slowest = 0.0
    os.kill(pid, signal.SIGSTOP)
    try:
        with ThreadPoolExecutor(24) as pool:
            changes = [pool.submit(tuner.json, "POST", "/colours", {"colour": blue}) for _ in range(24)]
            while not all(change.done() for change in changes):
                for path in ("/", "/status", "/colours", "/settings", "/floor/spots"):
                    started = time.monotonic()
                    assert tuner.request("GET", path)[0] == 200, path
                    slowest = max(slowest, time.monotonic() - started)
            answers = [change.result() for change in changes]
    finally:
        os.kill(pid, signal.SIGCONT)
    assert all(status == 503 for status, _ in answers), answers
    errors = [answer["error"] for _, answer in answers]
    asked = [why for why in errors if "may still be made when it does" in why]
    not_asked = [why for why in errors if "this one was not asked" in why]
    assert (len(asked), len(not_asked)) == (1, 23), errors
    assert slowest < 0.5, slowest
    announced.next_where(lambda classes: blue in classes)
    red = dict(CLASSES[1], value=[70, 250])
    assert wait_until(lambda: tuner.json("POST", "/colours", {"colour": red})[0] == 200, 15)
    held = tuner.json("GET", "/colours")[1]["colours"]
    assert blue in held and red in held, held


def test_the_page_shows_a_setting_a_stalled_finder_leaves_unanswered_as_maybe_made(graph, browser):  # noqa: F811
    """A setting sent from the page while the finder is stopped: the page
    says it may still be made, not that it was refused, and shows it once
    the finder goes on and makes it."""
    from test_tuner import SET_CONTROL
    tuner, _ = graph
    browser.get(tuner.url)
    state = browser.find_element("id", "finder-state")
    assert wait_until(lambda: state.text.startswith("finder"), 15), state.text
    area_min = browser.find_element("css selector", "input[name=area_min]")
    assert wait_until(lambda: area_min.get_attribute("value") not in ("", "300"), 10)
    pid = tuner.finder.proc.pid
    os.kill(pid, signal.SIGSTOP)
    try:
        browser.execute_script(SET_CONTROL, "area_min", "300")
        error = browser.find_element("id", "settings-error")
        assert wait_until(lambda: "may still be made when it does" in error.text, 10), error.text
        assert "Refused" not in error.text, error.text
    finally:
        os.kill(pid, signal.SIGCONT)
    assert wait_until(lambda: area_min.get_attribute("value") == "300", 15), area_min.get_attribute("value")


def test_stamps_further_from_now_than_a_duration_holds_give_ages(ros_env, workdir):
    """Reports stamped 70 years ahead: their ages are numbers, not errors."""
    import rospy
    from tandrik.msg import FloorMarkerPair, MarkerPair
    tuner = Tuner(ros_env, workdir, "__name:=tandrik_tuner", ready="/status")
    markers = rospy.Publisher("/markers", MarkerPair, queue_size=1)
    floor = rospy.Publisher("/floor_markers", FloorMarkerPair, queue_size=1)
    ahead = rospy.Time(4000000000)
    try:
        assert tuner.json("GET", "/floor")[1] == {"on": False}     # subscribes
        assert wait_until(lambda: markers.get_num_connections() > 0 and floor.get_num_connections() > 0, 10)
        for publisher, message in ((markers, MarkerPair()), (floor, FloorMarkerPair())):
            message.header.stamp = ahead
            message.header.frame_id = "far"
            publisher.publish(message)
        expected_ms = 1000.0 * (time.time() - ahead.to_sec())
        for path in ("/report", "/floor"):
            assert wait_until(lambda: tuner.request("GET", path)[0] == 200
                              and tuner.json("GET", path)[1].get("frame_id") == "far", 10), tuner.request("GET", path)
            age = tuner.json("GET", path)[1]["age_ms"]
            assert abs(age - expected_ms) < 60000, (path, age, expected_ms)
    finally:
        markers.unregister()
        floor.unregister()
        assert tuner.stop()[0] == 0
