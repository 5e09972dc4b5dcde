#!/usr/bin/env python3
"""The tuner listening on 0.0.0.0, asked through 127.0.0.1: run by
test_tuner.py inside a network namespace of its own (unshare -rn), where the
only interface is a loopback that nothing else shares; a master, the tuner
and the requests all live there. Prints one JSON object of what it saw.

    tuner_token_check.py TUNER WORKDIR
"""
import json
import os
import re
import stat
import subprocess
import sys
import urllib.error
import urllib.request

# The tests' own helpers: conftest sits beside this script, on its path.
from conftest import free_port, wait_until


def ask(port, query="", cookie=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/settings/limits{query}")
    if cookie is not None:
        request.add_header("Cookie", cookie)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.headers.get("Set-Cookie")
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Set-Cookie")


def start_tuner(tuner, env, port, *args):
    """The tuner, and the token of the address it prints."""
    proc = subprocess.Popen([tuner, "_address:=0.0.0.0", f"_port:={port}", *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = proc.stdout.readline()
    found = re.search(r"\?token=([0-9a-f]+)$", line.strip())
    return proc, found.group(1) if found else None, line


def stop(proc):
    proc.terminate()
    proc.wait(10)


def main(tuner, workdir):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
    master_port = free_port()
    env = dict(os.environ, ROS_MASTER_URI=f"http://127.0.0.1:{master_port}", ROS_IP="127.0.0.1",
               ROS_HOME=workdir)
    os.environ.update({k: env[k] for k in ("ROS_MASTER_URI", "ROS_IP", "ROS_HOME")})
    master = subprocess.Popen(["rosmaster", "--core", "-p", str(master_port)], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = {}
    try:
        import rosgraph
        assert wait_until(rosgraph.is_master_online, 20), "the master did not start"
        import rospy
        from rosgraph_msgs.msg import Log
        logged = []
        rospy.init_node("token_check", anonymous=True, disable_signals=True)
        rosout = rospy.Subscriber("/rosout", Log, lambda m: logged.append(m.msg))

        port = free_port()
        proc, token, line = start_tuner(tuner, env, port)
        seen["start_line"] = line
        try:
            # It listens before it prints its address.
            seen["no token"] = ask(port)[0]
            seen["wrong token in the query"] = ask(port, "?token=" + "0" * 64)[0]
            seen["wrong token in the cookie"] = ask(port, cookie="tandrik_token=" + "0" * 64)[0]
            status, cookie = ask(port, "?token=" + token)
            seen["right token in the query"] = status
            seen["cookie set"] = cookie
            seen["right token in the cookie"] = ask(port, cookie="a=b; tandrik_token=" + token)[0]
            # The tuner's log reaches this node once it is connected to it
            # (beside this node's own).
            assert wait_until(lambda: rosout.get_num_connections() >= 2, 20), "the tuner's log did not connect"
            seen["token on rosout"] = any(token in message for message in logged)
        finally:
            stop(proc)

        token_file = os.path.join(workdir, "tuner.token")
        first, first_token, _ = start_tuner(tuner, env, port, f"_token_file:={token_file}")
        stop(first)
        seen["token file mode"] = oct(stat.S_IMODE(os.stat(token_file).st_mode))
        with open(token_file) as f:
            seen["token file holds the token"] = f.read().strip() == first_token
        second, second_token, _ = start_tuner(tuner, env, port, f"_token_file:={token_file}")
        stop(second)
        seen["token kept across starts"] = bool(first_token) and first_token == second_token
    finally:
        master.terminate()
        master.wait(10)
    print(json.dumps(seen))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
