"""The node's colour classes: ~colours from a parameters file and from a
command line, refused on one line when wrong; their live change through
~set_colours, with ~colour_classes and the ~colours parameter following."""
import os
import queue
import shlex
import subprocess

import pytest

from conftest import wait_until

# As the tuner's Save writes them, with a class that leaves out saturation
# and value.
PARAMETERS = """\
colours:
  - {name: green, hue: [40, 80], saturation: [60, 255], value: [40, 255]}
  - {name: red, hue: [172, 8], saturation: [120, 255], value: [60, 255]}
  - {name: blue, hue: [100, 130]}
max_blobs: 5
"""
# The same classes, every range written out, as (name, hue, saturation, value).
IN_FORCE = [("green", [40, 80], [60, 255], [40, 255]), ("red", [172, 8], [120, 255], [60, 255]),
            ("blue", [100, 130], [0, 255], [0, 255])]


def load_parameters(ros_env, workdir, node_name, text):
    """`rosparam load` of a parameters file into the node's namespace, as a
    user starts a node from one."""
    path = os.path.join(workdir, node_name + ".yaml")
    with open(path, "w") as f:
        f.write(text)
    subprocess.run(["rosparam", "load", path, "/" + node_name], env=ros_env, check=True, timeout=60)


class ColourClasses:
    """A listener of a node's latched ~colour_classes."""

    def __init__(self, node_name):
        import rospy
        from tandrik.msg import ColourClassArray
        self.received = queue.Queue()
        self.sub = rospy.Subscriber(f"/{node_name}/colour_classes", ColourClassArray, self.received.put)

    def next(self, timeout=20):
        message = self.received.get(timeout=timeout)
        return [(c.name, list(c.hue), list(c.saturation), list(c.value)) for c in message.colours]


@pytest.fixture
def colour_classes():
    listeners = []

    def listen(node_name):
        listeners.append(ColourClasses(node_name))
        return listeners[-1]

    yield listen
    for listener in listeners:
        listener.sub.unregister()


def colours_parameter(node_name):
    """~colours on the master, as (name, hue, saturation, value); None when unset."""
    import rospy
    name = f"/{node_name}/colours"
    if not rospy.has_param(name):
        return None
    return [(c["name"], c["hue"], c["saturation"], c["value"]) for c in rospy.get_param(name)]


def test_a_parameters_file_starts_the_node_with_its_classes(ros_env, workdir, start_node, colour_classes):
    load_parameters(ros_env, workdir, "coloured", PARAMETERS)
    node = start_node("__name:=coloured")
    assert colour_classes("coloured").next() == IN_FORCE, node.output()
    assert colours_parameter("coloured") == IN_FORCE
    import rospy
    assert wait_until(lambda: rospy.has_param("/coloured/startup_settings"), 20), node.output()
    assert rospy.get_param("/coloured/startup_settings")["max_blobs"] == 5


def test_without_colours_the_classes_are_the_built_in_pair(start_node, colour_classes):
    node = start_node("__name:=built_in")
    assert colour_classes("built_in").next() == [], node.output()
    assert colours_parameter("built_in") is None


def test_a_command_lines_list_is_read_as_yaml(start_node, colour_classes):
    node = start_node("__name:=command_line", "_colours:=[{name: g, hue: [40, 80.0]}, {name: b, hue: [100, 130]}]")
    expected = [("g", [40, 80], [0, 255], [0, 255]), ("b", [100, 130], [0, 255], [0, 255])]
    assert colour_classes("command_line").next() == expected, node.output()
    # The master holds the list, no longer its text.
    assert colours_parameter("command_line") == expected


def test_a_command_line_and_a_parameters_file_type_the_numbers_alike(ros_env, workdir, start_node, colour_classes):
    text = "[{name: g, hue: [010, 0x10], saturation: [0b11, 1_0], value: [1:20, +200]}]"
    # As PyYAML's safe_load (rosparam) reads them: octal, hexadecimal,
    # binary, a digit separator, base 60.
    expected = [("g", [8, 16], [3, 10], [80, 200])]
    load_parameters(ros_env, workdir, "from_file", "colours: " + text)
    from_file = start_node("__name:=from_file")
    assert colour_classes("from_file").next() == expected, from_file.output()
    from_line = start_node("__name:=from_line", "_colours:=" + text)
    assert colour_classes("from_line").next() == expected, from_line.output()


def many_classes(count):
    return "colours:\n" + "".join(f"  - {{name: c{i}, hue: [0, 179]}}\n" for i in range(count))


REFUSED = [
    ("colours: [{name: green, hue: [40, 180]}]", "parameter ~colours: colour green: hue [40, 180] lies outside 0..179"),
    ("colours: [{name: green, hue: [40, 80, 90]}]",
     "parameter ~colours: colour green: hue is [40, 80, 90]: allowed [MIN, MAX], two whole numbers"),
    ("colours: [{name: green, hue: [40.5, 80]}]",
     "parameter ~colours: colour green: hue is [40.5, 80]: allowed [MIN, MAX], two whole numbers"),
    ("colours: [{name: green, hue: ['40', '80']}]",
     "parameter ~colours: colour green: hue is [\"40\", \"80\"]: allowed [MIN, MAX], two whole numbers"),
    ("colours: [{name: pale, hue: [0, 179], saturation: [200, 100]}]",
     "parameter ~colours: colour pale: saturation MIN 200 is above MAX 100"),
    ("colours: [{name: g, hue: [1, 2]}, {name: g, hue: [3, 4]}]", "parameter ~colours: colour g: name given twice"),
    ("colours: [{name: g, hue: [1, 2]}, {hue: [3, 4]}]", "parameter ~colours: colour #2: no name"),
    ("colours: [{name: g, hues: [1, 2]}]",
     "parameter ~colours: colour g: unknown field \"hues\": allowed name, hue, saturation, value"),
    ("colours: {name: g, hue: [1, 2]}",
     "parameter ~colours is {hue: [1, 2], name: \"g\"}: allowed a list of {name: NAME, hue: [MIN, MAX], "
     "saturation: [MIN, MAX], value: [MIN, MAX]}"),
    (many_classes(17), "parameter ~colours: 17 colour classes, at most 16"),
    # Text that would break the line is quoted and escaped, a long name cut.
    ('colours: [{name: "a\\nb", hue: [1, 2]}]',
     'parameter ~colours: colour "a\\nb": name must be a letter, then letters, digits or _'),
    ('colours: [{name: g, "hu\\te": [1, 2]}]',
     'parameter ~colours: colour g: unknown field "hu\\te": allowed name, hue, saturation, value'),
    (f"colours: [{{name: {'a' * 100000}, hue: [1, 2]}}]",
     f'parameter ~colours: colour "{"a" * 32}...": name longer than 32 characters'),
    ("max_blobs: 0", "parameter ~max_blobs is 0: allowed a whole number from 1 (blobs of each colour class)"),
]


@pytest.mark.parametrize("text,line", REFUSED, ids=[f"case{i}" for i in range(len(REFUSED))])
def test_a_bad_parameters_file_ends_the_node_with_one_line(ros_env, workdir, start_node, text, line):
    # A name of its own for each case: parameters stay on the master.
    node_name = f"bad_colours_{REFUSED.index((text, line))}"
    load_parameters(ros_env, workdir, node_name, text)
    node = start_node(f"__name:={node_name}", expected_status=1)
    try:
        code = node.proc.wait(20)
    except subprocess.TimeoutExpired:
        pytest.fail("the node kept running: " + node.output())
    assert code == 1 and node.lines() == ["Starting tandrik routine ...", "tandrik: cannot start: " + line]


def set_colours(node_name, classes):
    import rospy
    from tandrik.msg import ColourClass
    from tandrik.srv import SetColours
    name = f"/{node_name}/set_colours"
    rospy.wait_for_service(name, 20)
    messages = [ColourClass(name=n, hue=h, saturation=s, value=v) for n, h, s, v in classes]
    return rospy.ServiceProxy(name, SetColours)(messages)


def test_set_colours_changes_the_classes_and_refuses_a_bad_change(ros_env, workdir, start_node, colour_classes):
    load_parameters(ros_env, workdir, "tuned_colours", PARAMETERS)
    node = start_node("__name:=tuned_colours")
    classes = colour_classes("tuned_colours")
    assert classes.next() == IN_FORCE, node.output()

    # Saturation and value left empty are [0, 255].
    answer = set_colours("tuned_colours", [("yellow", [20, 35], [], []), ("red", [170, 10], [100, 255], [50, 255])])
    changed = [("yellow", [20, 35], [0, 255], [0, 255]), ("red", [170, 10], [100, 255], [50, 255])]
    assert (answer.success, answer.message) == (True, "2 colour classes in force")
    assert classes.next() == changed
    assert colours_parameter("tuned_colours") == changed

    refusals = [
        ([("yellow", [20, 35, 40], [], [])], "colour yellow: hue is [20, 35, 40]: allowed [MIN, MAX], two whole numbers"),
        ([("yellow", [], [], [])], "colour yellow: no hue: allowed [MIN, MAX], two whole numbers"),
        ([("yellow", [20, 180], [], [])], "colour yellow: hue [20, 180] lies outside 0..179"),
        ([("dim", [0, 179], [], [9, 8])], "colour dim: value MIN 9 is above MAX 8"),
        ([("dim", [0, 179], [], []), ("", [0, 179], [], [])], "colour #2: no name"),
        ([("light blue", [100, 130], [], [])], "colour light blue: name must be a letter, then letters, digits or _"),
        ([(f"c{i}", [0, 179], [], []) for i in range(17)], "17 colour classes, at most 16"),
        ([("a\nb", [0, 179], [], [])], 'colour "a\\nb": name must be a letter, then letters, digits or _'),
        ([("a" * 100000, [0, 179], [], [])], f'colour "{"a" * 32}...": name longer than 32 characters'),
    ]
    for asked, line in refusals:
        answer = set_colours("tuned_colours", asked)
        assert (answer.success, answer.message) == (False, line)
    assert colours_parameter("tuned_colours") == changed
    warnings = [line for line in node.lines() if "Refused a change of the colour classes" in line]
    # One warning every 5 s: the first refusal's.
    assert [w.split("(", 1)[1].rsplit(")", 1)[0] for w in warnings] == [refusals[0][1]], node.output()

    # Back to the built-in pair: nothing was published for the refusals in
    # between, and ~colours is unset, as before a node started without it.
    answer = set_colours("tuned_colours", [])
    assert (answer.success, answer.message) == (True, "the built-in green and red in force")
    assert classes.next() == []
    assert colours_parameter("tuned_colours") is None


def test_the_readmes_colour_lines_run_as_documented(ros_env, start_node, colour_classes):
    from conftest import build_tree_env
    from test_docs import code_lines
    lines = code_lines("README.md")
    [at] = [i for i, line in enumerate(lines) if line.startswith("rosrun tandrik tandrik '_colours:=")]
    refused = start_node("__name:=readme_colours", *shlex.split(lines[at])[3:], expected_status=1)
    assert refused.proc.wait(20) == 1
    assert refused.lines() == lines[at + 1:at + 3]

    [call] = [line for line in lines if line.startswith("rosservice call /tandrik/set_colours")]
    node = start_node()
    classes = colour_classes("tandrik")
    assert classes.next() == [], node.output()
    import rospy
    rospy.wait_for_service("/tandrik/set_colours", 20)
    answer = subprocess.run(["bash", "-c", call], env=build_tree_env(ros_env), capture_output=True, text=True,
                            timeout=60)
    assert answer.returncode == 0 and "success: True" in answer.stdout, answer
    assert classes.next() == [("green", [40, 80], [0, 255], [0, 255]), ("red", [172, 8], [120, 255], [0, 255])]
