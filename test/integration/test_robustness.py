"""Whatever arrives on the camera topic, the node answers each frame with
exactly one report or exactly one error record, and goes on."""
import os
import queue
import time

import numpy as np
import pytest

from conftest import SENTINEL, Node, expected_report, image_message, scene, wait_until

ERROR = "cv_bridge exception"
GOOD_MARKERS = dict(green=(100, 200, 40), red=(400, 100, 30))

# Encodings that cameras and bags carry: channels and bytes per channel.
ENCODINGS = {
    "bgr8": (3, 1), "rgb8": (3, 1), "bgra8": (4, 1), "rgba8": (4, 1),
    "mono8": (1, 1), "mono16": (1, 2), "bgr16": (3, 2), "rgb16": (3, 2), "rgba16": (4, 2),
    "yuv422": (2, 1), "bayer_rggb8": (1, 1), "bayer_bggr8": (1, 1),
    "bayer_gbrg8": (1, 1), "bayer_grbg8": (1, 1), "8UC3": (3, 1), "8UC1": (1, 1),
    "16UC1": (1, 2), "32FC1": (1, 4), "64FC1": (1, 8), "8SC3": (3, 1),
    "no_such_encoding": (3, 1),
}


class Session:
    """One node and one camera for a table of frames."""

    def __init__(self, node, camera):
        self.node, self.camera = node, camera

    def errors(self):
        return sum(ERROR in line for line in self.node.lines())

    def outcome(self, msg, timeout=20):
        """Sends one message; "report" with its data, or "error"."""
        errors = self.errors()
        self.camera.send_message(msg)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                report = self.camera.reports.get(timeout=0.05)
                result = ("report", list(report.data))
                break
            except queue.Empty:
                pass
            if self.errors() > errors:
                result = ("error", None)
                break
        else:
            pytest.fail(f"neither a report nor an error for {msg.encoding} "
                        f"{msg.height}x{msg.width}\n{self.node.output()[-2000:]}")
        # Never both, never more than one of either.
        self.camera.no_report(0.3)
        assert self.errors() == errors + (result[0] == "error")
        return result

    def answers_a_good_frame(self):
        kind, data = self.outcome(image_message(scene(**GOOD_MARKERS)))
        assert (kind, data) == ("report", expected_report(**GOOD_MARKERS))
        assert self.node.proc.poll() is None


@pytest.fixture(scope="module")
def session(ros_env, workdir):
    from conftest import Camera
    node = Node(ros_env, workdir)
    camera = Camera()
    camera.wait_connected()
    yield Session(node, camera)
    camera.close()
    assert node.stop() == 0, node.output()[-3000:]


def raw_message(height, width, encoding, step=None, data=None, bigendian=0):
    from sensor_msgs.msg import Image
    channels, size = ENCODINGS.get(encoding, (3, 1))
    msg = Image(height=height, width=width, encoding=encoding, is_bigendian=bigendian)
    msg.step = width * channels * size if step is None else step
    if data is None:
        rng = np.random.default_rng(height * 7919 + width)
        data = rng.integers(0, 256, height * msg.step, dtype=np.uint8).tobytes()
    msg.data = data
    return msg


# Generic content encodings carry no colour order: cv_bridge refuses to make
# "bgr8" of them, as it refuses names it does not know.
NOT_CONVERTIBLE = {"8UC3", "8UC1", "16UC1", "32FC1", "64FC1", "8SC3", "no_such_encoding"}


@pytest.mark.parametrize("encoding", sorted(ENCODINGS))
def test_every_encoding_gives_a_report_or_one_error(session, encoding):
    kind, data = session.outcome(raw_message(48, 64, encoding))
    assert kind == ("error" if encoding in NOT_CONVERTIBLE else "report")
    if kind == "report":
        assert len(data) == 6
    session.answers_a_good_frame()


def test_colour_encodings_report_the_markers(session):
    bgr = scene(**GOOD_MARKERS)
    for encoding, pixels in (("bgr8", bgr), ("rgb8", bgr[:, :, ::-1]),
                             ("bgra8", np.dstack([bgr, np.full(bgr.shape[:2], 255, np.uint8)])),
                             ("bgr16", bgr.astype(np.uint16) * 257)):
        assert session.outcome(image_message(pixels, encoding)) == (
            "report", expected_report(**GOOD_MARKERS)), encoding
    # Sixteen bits in network byte order, as some cameras send them.
    msg = image_message((bgr.astype(np.uint16) * 257).astype(">u2"), "bgr16")
    msg.is_bigendian = 1
    assert session.outcome(msg) == ("report", expected_report(**GOOD_MARKERS))


MALFORMED = {
    "data shorter than height * step": dict(height=48, width=64, encoding="bgr8", data=bytes(100)),
    "data longer than height * step": dict(height=48, width=64, encoding="bgr8",
                                           data=bytes(48 * 64 * 3 + 5)),
    "no data at all": dict(height=48, width=64, encoding="bgr8", data=b""),
    "step smaller than a row": dict(height=48, width=64, encoding="bgr8", step=64,
                                    data=bytes(48 * 64)),
    # 65536 * 65536 is 0 in 32 bits: cv_bridge's own size check passes.
    "height * step wrapping to 0 in 32 bits": dict(height=65536, width=21845, encoding="bgr8",
                                                   step=65536, data=b""),
    # 65537 * 65536 is 65536 in 32 bits: 64 KiB would be read as 4 GiB.
    "height * step wrapping to the data size": dict(height=65537, width=21845, encoding="bgr8",
                                                    step=65536, data=bytes(65536)),
    "encoding with a negative channel count": dict(height=4, width=4, encoding="8UC-3",
                                                   step=12, data=bytes(48)),
}


@pytest.mark.parametrize("case", sorted(MALFORMED))
def test_malformed_frame_gives_one_error(session, case):
    assert session.outcome(raw_message(**MALFORMED[case]))[0] == "error"
    session.answers_a_good_frame()


@pytest.mark.parametrize("height,width,encoding,bigendian", [
    (1, 1, "bgr8", 0), (1, 700, "bgr8", 0), (700, 1, "bgr8", 0), (0, 64, "bgr8", 0),
    (48, 64, "bgr8", 1), (48, 64, "mono16", 1), (48, 64, "bgr16", 1), (48, 64, "rgba16", 1),
    (1, 1, "bayer_rggb8", 0),
    (1, 1, "yuv422", 0), (1, 3, "yuv422", 0),
])
def test_odd_sizes_and_byte_orders_are_reported(session, height, width, encoding, bigendian):
    kind, data = session.outcome(raw_message(height, width, encoding, bigendian=bigendian))
    if encoding in ("bgr8", "mono16", "bgr16", "rgba16"):
        assert kind == "report", session.node.lines()[-2:]
    if height * width <= 1:
        assert (kind, data) in (("report", SENTINEL), ("error", None))
    session.answers_a_good_frame()


def test_large_frame(session):
    markers = dict(green=(3000, 3500, 60), red=(100, 4000, 50))
    frame = scene(4096, 4096, **markers)
    assert session.outcome(image_message(frame), timeout=60) == ("report", expected_report(**markers))
    session.answers_a_good_frame()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def test_soak_every_frame_answered_and_memory_flat(start_node, camera):
    """3000 frames of mixed sizes and content, bad ones among them, in
    batches that the node's queue of 10 holds."""
    node = start_node()
    cam = camera()
    cam.wait_connected()
    rng = np.random.default_rng(3000)
    sizes = [(64, 48), (160, 120), (320, 240), (640, 480)]
    frames, expected = [], []
    for i in range(3000):
        w, h = sizes[rng.integers(len(sizes))]
        if i % 50 == 49:
            frames.append(image_message(np.zeros((h, w, 3), np.uint8), "no_such_encoding"))
            expected.append(None)
            continue
        markers = {}
        for name, side in (("green", 40), ("red", 30)):
            if rng.random() < 0.7 and w > side * 2:
                markers[name] = (int(rng.integers(0, w - side)), int(rng.integers(0, h - side)), side)
        if "green" in markers and "red" in markers:
            gx, gy, _ = markers["green"]
            rx, ry, _ = markers["red"]
            if abs(gx - rx) < 45 and abs(gy - ry) < 45:
                del markers["red"]
        frames.append(image_message(scene(w, h, **markers)))
        expected.append(expected_report(**markers))

    baseline = None
    batch = 8
    for start in range(0, len(frames), batch):
        errors_before = sum(ERROR in line for line in node.lines())
        for msg in frames[start:start + batch]:
            cam.send_message(msg)
        for want in expected[start:start + batch]:
            if want is not None:
                assert list(cam.next_report(20).data) == want, start
        bad = sum(e is None for e in expected[start:start + batch])
        assert wait_until(lambda: sum(ERROR in line for line in node.lines()) == errors_before + bad, 10)
        if start == 400:
            baseline = rss_kib(node.proc.pid)
    cam.no_report()
    grown = rss_kib(node.proc.pid) - baseline
    # A sanitizer's allocator keeps freed memory for a while; its leak
    # checker covers that build instead.
    margin = 64 * 1024 if os.environ.get("TANDRIK_SANITIZED") else 8 * 1024
    assert grown < margin, f"resident memory grew by {grown} KiB"


def test_burst_of_200_frames(start_node, camera):
    node = start_node()
    cam = camera()
    cam.wait_connected()
    markers = [dict(green=(10 + 5 * (i % 100), 10 + 100 * (i // 100), 40)) for i in range(200)]
    index = {tuple(expected_report(**m)): i for i, m in enumerate(markers)}
    for m in markers:
        cam.send(scene(**m))
    received = []
    while True:
        try:
            received.append(index[tuple(cam.next_report(3).data)])
        except queue.Empty:
            break
    assert 10 <= len(received) <= 200
    assert received == sorted(set(received)), "reports out of frame order"
    assert received[-1] == 199
    assert node.proc.poll() is None
    cam.send(scene(**GOOD_MARKERS))
    assert list(cam.next_report().data) == expected_report(**GOOD_MARKERS)
