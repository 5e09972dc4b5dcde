"""The tuner's Save: the file it writes, read back by rosparam and by the
node started from it, from a node's finder and from a nodelet's."""
import math
import os
import signal
import subprocess

import pytest

# The fixture by name, as pytest finds it in the module.
from tuner_helpers import Tuner, finder_parameters_restored  # noqa: F401


def saved_parameters(path, namespace="/tandrik"):
    """The saved file as `rosparam load` reads it, with its own YAML loader."""
    import rosparam
    [(params, _)] = rosparam.load_file(path, default_namespace=namespace)
    return params


def test_a_saved_infinity_and_a_string_yaml_would_read_otherwise_start_the_node_again(ros_env, workdir, start_node):
    """area_max inf and floor_frame "on" in force: Save, then the node started
    from the saved file as a user starts it, with the same values."""
    import rospy
    from dynamic_reconfigure.client import Client
    rospy.set_param("/tandrik/area_max", float("inf"))
    rospy.set_param("/tandrik/floor_frame", "on")
    finder = start_node("_show_windows:=false")
    tuner = Tuner(ros_env, workdir)
    try:
        settings = tuner.json("GET", "/settings")[1]
        assert settings["area_max"] == "inf", settings
        # What GET gives, a page sends back.
        status, answer = tuner.json("POST", "/settings", {"area_max": settings["area_max"], "area_min": 60.0})
        assert status == 200 and answer["area_max"] == "inf" and answer["area_min"] == 60.0, answer
        assert tuner.json("POST", "/save", {})[0] == 200
        assert finder.stop() == 0
        subprocess.run(["rosparam", "delete", "/tandrik"], env=ros_env, capture_output=True)
        subprocess.run(["rosparam", "load", tuner.save_to, "/tandrik"], env=ros_env, check=True)
        again = start_node()
        in_force = Client("/tandrik", timeout=30).get_configuration(timeout=10)
        assert again.proc.poll() is None, again.output()
        assert (in_force["area_max"], in_force["area_min"]) == (math.inf, 60.0)
        assert rospy.get_param("/tandrik/floor_frame") == "on"
        assert rospy.get_param("/tandrik/show_windows") is False
    finally:
        assert tuner.stop()[0] == 0


AWKWARD = ["on", "yes", "No", "OFF", "y", "null", "~", "1e3", "0x1F", "1:30", ".inf", "-.5", "2027-01-02",
           ": ", "a: b", "#", "a #b", "'", '"', 'say "hi"', "back\\slash", "- item", "[a]", "{a: 1}", "&anchor",
           "*alias", "!tag", "%x", "@x", "`x", "|", ">", "<<", "=", " lead", "trail ", "tab\there",
           "line\nbreak", "é ü", "\u0085next", "\u0080c1", "\ufeffbom", "line\u2028separator", "\u2029", "/robot1/base_link"]


def test_strings_yaml_would_read_otherwise_come_back_from_the_saved_file_as_they_were(ros_env, workdir,
                                                                                      start_node):
    """Each string a finder runs with as floor_frame or pair_frame, saved
    and read back by rosparam: the same string."""
    import rospy
    cases = list(zip(AWKWARD[0::2], AWKWARD[1::2] + ["base_link"]))
    tuner = None
    try:
        for floor_frame, pair_frame in cases:
            rospy.set_param("/tandrik/floor_frame", floor_frame)
            rospy.set_param("/tandrik/pair_frame", pair_frame)
            finder = start_node("_show_windows:=false")
            rospy.wait_for_service("/tandrik/set_parameters", 30)
            tuner = tuner or Tuner(ros_env, workdir)
            assert tuner.request("POST", "/save", "")[0] == 200
            saved = saved_parameters(tuner.save_to)
            assert (saved["floor_frame"], saved["pair_frame"]) == (floor_frame, pair_frame)
            assert finder.stop() == 0, finder.output()
    finally:
        if tuner:
            assert tuner.stop()[0] == 0


def nodelet_host(ros_env, *args):
    """A nodelet process (a manager, or a nodelet standalone) of this build,
    with the sanitizers' runtime loaded first where the build has them."""
    from conftest import build_tree_env
    env = build_tree_env(ros_env)
    if os.environ.get("TANDRIK_SANITIZED"):
        asan = subprocess.run(["g++", "-print-file-name=libasan.so"], capture_output=True, text=True,
                              check=True).stdout.strip()
        env.update(LD_PRELOAD=asan, ASAN_OPTIONS="detect_leaks=0")
    return subprocess.Popen(["/usr/lib/nodelet/nodelet", *args], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


@pytest.mark.parametrize("how", ["in a manager", "standalone"])
def test_save_from_a_nodelets_finder_writes_the_nodelets_own_defaults(ros_env, workdir, how):
    """Loaded with no parameters, the nodelet runs without windows and
    console lines: Save writes that, not the node's defaults."""
    import rospy
    processes = []
    tuner = None
    try:
        if how == "in a manager":
            processes.append(nodelet_host(ros_env, "manager", "__name:=tuner_test_manager"))
            processes.append(nodelet_host(ros_env, "load", "tandrik/tandrik", "/tuner_test_manager",
                                          "__name:=tandrik"))
        else:
            processes.append(nodelet_host(ros_env, "standalone", "tandrik/tandrik", "__name:=tandrik"))
        rospy.wait_for_service("/tandrik/set_parameters", 60)
        tuner = Tuner(ros_env, workdir)
        assert tuner.request("POST", "/save", "")[0] == 200
        saved = saved_parameters(tuner.save_to)
        assert (saved["show_windows"], saved["console_lines"]) == (False, False), saved
        assert saved["image_transport"] == "raw" and saved["rate"] == 10.0
    finally:
        if tuner:
            assert tuner.stop()[0] == 0
        for process in reversed(processes):
            process.send_signal(signal.SIGINT)
            process.communicate(timeout=30)
