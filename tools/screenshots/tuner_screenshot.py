#!/usr/bin/env python3
"""Makes the README's picture of the tuner's page: runs a master, the node
placing the markers on base_footprint through a homography, the camera
stand-in's floor scene (a lens without distortion) and the tuner, opens the
page in headless Chromium and saves it as a PNG.

    /usr/bin/python3 tools/screenshots/tuner_screenshot.py build docs/tuner.png
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
sys.path.insert(0, HERE)
sys.path.insert(0, SCRIPTS)
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))

from screenshot import PrivateGraph, free_port  # noqa: E402


def main(build, target):
    devel = os.path.join(os.path.abspath(build), "devel")
    sys.path.insert(0, os.path.join(devel, "lib", "python3", "dist-packages"))
    import e2e
    from camera_standin import FloorScene
    with PrivateGraph() as graph:
        floor = FloorScene(1280, 960, distortion=False)
        graph.start([os.path.join(devel, "lib", "tandrik", "tandrik"), "_show_windows:=false", "_rate:=15",
                     "_floor_frame:=base_footprint", f"_floor_homography:={e2e.floor_homography(floor)}"])
        graph.start([sys.executable, os.path.join(SCRIPTS, "camera_standin.py"), "--floor", "--no-distortion",
                     "--rate", "15", "--speed", "0"])
        port = free_port()
        graph.start([os.path.join(devel, "lib", "tandrik", "tandrik_tuner"), f"_port:={port}"])
        time.sleep(3)
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
        options = Options()
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1500",
                         "--disable-background-networking", "--disable-component-update", "--no-first-run"):
            options.add_argument(argument)
        options.binary_location = "/usr/bin/chromium"
        browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            browser.get(f"http://127.0.0.1:{port}/")
            time.sleep(6)
            browser.save_screenshot(target)
        finally:
            browser.quit()
        print(f"wrote {target}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
