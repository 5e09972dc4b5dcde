// `~robots` as a parameters file and a command line give it: the robots read
// from it, and each fault refused with its one line.
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <XmlRpcValue.h>
#include <gtest/gtest.h>
#include <ros/exceptions.h>

#include "settings/flow_yaml.h"
#include "settings/robot_settings.h"

namespace tandrik {

namespace {

// Gives robotsFromValue the robots both as a ready list and as text in YAML's flow form, and
// checks either the robots it returns or the message of the exception it throws. parseFlowYaml is
// first tested alone, then used to read the example arena out of the documentation, which must be
// accepted as it stands. refusal() turns a throw into a string so that faults can be tabled, and
// sameRobots() compares results field by field. COLOURS serves every test but the last, which
// takes its classes from the document.
const std::vector<std::string> COLOURS = {"green", "red", "blue"};

// The line robotsFromValue refuses `value` with; "" when it takes it.
std::string refusal(const XmlRpc::XmlRpcValue& value, const std::string& floorFrame = "map")
{
  try
  {
    // The robots returned are dropped, as only a throw matters here. An exception of another type
    // is not caught below and fails the test that called.
    robotsFromValue(value, COLOURS, floorFrame);
  }
  catch (const ros::InvalidParameterException& refused)
  {
    return refused.what();
  }
  return "";
}

// Leaves out spacing and frame, the two optional keys, so that a caller can add them or test their
// defaults.
XmlRpc::XmlRpcValue robotValue(const std::string& name, const std::string& front, const std::string& back)
{
  XmlRpc::XmlRpcValue robot;
  robot["name"] = name;
  robot["front"] = front;
  robot["back"] = back;
  return robot;
}

bool sameRobots(const std::vector<RobotConfig>& got, const std::vector<RobotConfig>& expected)
{
  // Comes first because the loop indexes both lists by the length of one.
  if (got.size() != expected.size())
    return false;
  // Spacing is compared exactly, without a tolerance: the expected value must be the very double
  // that was read, and a NaN would never match.
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].name != expected[i].name || got[i].front != expected[i].front || got[i].back != expected[i].back ||
        got[i].spacing != expected[i].spacing || got[i].frame != expected[i].frame)
      return false;
  return true;
}

TEST(RobotSettings, ACommandLinesTextIsReadAsYamlsFlowFormTypesIt)
{
  // Assigning by index turns the undefined value into an array and lengthens it. The types count
  // in the comparison below: a quoted 7 must stay a string while a bare 1 is an int, and a:b, with
  // no space after its colon, is a string and not a dictionary.
  XmlRpc::XmlRpcValue scalars;
  scalars[0] = 1;
  scalars[1] = -2.5;
  scalars[2] = true;
  scalars[3] = "7";
  scalars[4] = "it's";
  scalars[5] = "a:b";
  scalars[6] = INFINITY;
  XmlRpc::XmlRpcValue read;
  ASSERT_TRUE(parseFlowYaml("[1, -2.5, true, \"7\", 'it''s', a:b, .inf]", read));
  EXPECT_EQ(read, scalars);

  XmlRpc::XmlRpcValue nested;
  // Sizing to 0 makes an empty array, and begin() on the next line an empty struct; without these
  // calls both values would be undefined and equal to neither.
  nested["k"].setSize(0);
  nested["m"].begin();
  nested["n"][0]["x"] = "y z";
  // Reads into the value that still holds the scalars, so the old contents must be replaced. The
  // space inside "y z" is kept, the one before the brace dropped.
  ASSERT_TRUE(parseFlowYaml(" {k: [], m: {}, n: [{x: y z }]} ", read));
  EXPECT_EQ(read, nested);
  EXPECT_EQ(read["k"].getType(), XmlRpc::XmlRpcValue::TypeArray);
  EXPECT_EQ(read["m"].getType(), XmlRpc::XmlRpcValue::TypeStruct);

  // In turn: a list left open, an entry without a colon, text after the end, a quote left open,
  // and nothing at all.
  for (const char* broken : {"[1, 2", "{a 1}", "[1] x", "['a, b]", ""})
    EXPECT_FALSE(parseFlowYaml(broken, read)) << broken;
}

TEST(RobotSettings, TheRobotsAreReadFromAListAsAParametersFileAndACommandLineGiveIt)
{
  // As rosparam loads a parameters file: a list of dictionaries, a whole
  // number where the file wrote one.
  XmlRpc::XmlRpcValue list;
  list[0] = robotValue("alpha", "green", "red");
  list[0]["spacing"] = 0.12;
  list[0]["frame"] = "alpha/base_link";
  list[1] = robotValue("bravo", "blue", "green");
  // An int, where RobotConfig holds a double: it must come out as 1.0.
  list[1]["spacing"] = 1;
  // With neither spacing nor frame given, 0.0 and an empty frame are expected.
  list[2] = robotValue("charlie", "red", "green");
  const std::vector<RobotConfig> expected = {{"alpha", "green", "red", 0.12, "alpha/base_link"},
                                           {"bravo", "blue", "green", 1.0, ""},
                                           {"charlie", "red", "green", 0.0, ""}};
  EXPECT_TRUE(sameRobots(robotsFromValue(list, COLOURS, "map"), expected));

  // As roscpp leaves `_robots:='...'`: the same list as text.
  const XmlRpc::XmlRpcValue text(std::string("[{name: alpha, front: green, back: red, spacing: 0.12, "
                                             "frame: alpha/base_link},\n {name: bravo, front: blue, back: green, "
                                             "spacing: 1}, {name: 'charlie', \"front\": \"red\", back: green}]"));
  // The text also has a line break between entries and quotes round some keys and values, none of
  // which may change the result.
  EXPECT_TRUE(sameRobots(robotsFromValue(text, COLOURS, "map"), expected));

  // An empty list is no robots, and needs no floor frame.
  XmlRpc::XmlRpcValue empty;
  empty.setSize(0);
  EXPECT_TRUE(robotsFromValue(empty, COLOURS, "").empty());
  EXPECT_TRUE(robotsFromValue(XmlRpc::XmlRpcValue(std::string(" [ ] ")), COLOURS, "").empty());
}

TEST(RobotSettings, EachFaultIsRefusedWithOneLine)
{
  // The endings shared by several rows. A spacing that is a number out of range ends with
  // spacingLine; one of the wrong type, even the string "0.1", is told its type instead.
  const std::string listAllowed = ": allowed a list of robots, each {name, front, back, spacing, frame}";
  const std::string colourAllowed = "allowed the name of a colour class (green, red, blue)";
  const std::string spacingLine = " must be a finite distance in metres, 0 or more (0: unknown)";
  const struct
  {
    std::string robots;  // as a command line gives them
    std::string line;
  } cases[] = {
      {"{name: a, front: green, back: red}",
       "parameter ~robots is a dictionary" + listAllowed},
      {"green", "parameter ~robots is \"green\" (a string)" + listAllowed},
      {"[{name: a, front: green, back: red}",
       "parameter ~robots is \"[{name: a, front: green, back: red}\" (a string), not YAML" + listAllowed},
      {"[{name: a, front: purple, back: red}]",
       "robot a: front colour \"purple\" is not one of the colour classes (green, red, blue)"},
      {"[{name: a, front: green, back: Red}]",
       "robot a: back colour \"Red\" is not one of the colour classes (green, red, blue)"},
      {"[{name: a, front: red, back: red}]", "robot a: front and back are both \"red\": they must be two different colours"},
      {"[{name: a, front: green, back: red}, {name: a, front: blue, back: red}]", "robot a: name given twice"},
      {"[{name: a, front: green, back: red, spacing: -0.1}]", "robot a: spacing -0.1" + spacingLine},
      {"[{name: a, front: green, back: red, spacing: .inf}]", "robot a: spacing inf" + spacingLine},
      {"[{name: a, front: green, back: red, spacing: .nan}]", "robot a: spacing nan" + spacingLine},
      {"[{name: a, front: green, back: red, spaceing: 0.1}]",
       "robot a: unknown key \"spaceing\": allowed name, front, back, spacing, frame"},
      {"[{name: a, front: green, back: red, spacing: \"0.1\"}]",
       "robot a: spacing is \"0.1\" (a string): allowed a distance in metres, 0 or more (0: unknown)"},
      {"[{name: a, front: green, back: red, spacing: true}]",
       "robot a: spacing is true (a bool): allowed a distance in metres, 0 or more (0: unknown)"},
      {"[{name: a, back: red}]", "robot a: no front colour: " + colourAllowed},
      {"[{name: a, front: [green], back: red}]", "robot a: front is a list: " + colourAllowed},
      {"[{name: a, front: green, back: red}, blue]",
       "robot #2: is \"blue\" (a string): allowed a dictionary {name, front, back, spacing, frame}"},
      {"[{name: 7, front: green, back: red}]",
       "robot #1: name is 7 (an int): allowed a name: a letter, then letters, digits or _"},
      {"[{front: green, back: red}]", "robot #1: no name"},
      {"[{}]", "robot #1: no name"},
      {"[{name: a, front: green, back: red}, {name: '', spaceing: 1}]", "robot #2: no name"},
      // Characters that would break the line or turn it round, escaped.
      {"[{name: \"a\\Nb\\u2028c\", front: green, back: red}]",
       "robot \"a\\u0085b\\u2028c\": name must be a letter, then letters, digits or _"},
      {"[{name: a, front: \"gr\\u202Eeen\", back: red}]",
       "robot a: front colour \"gr\\u202eeen\" is not one of the colour classes (green, red, blue)"},
      {"[{name: a, front: green, back: red, \"k\\u2029\\u2066\": 1}]",
       "robot a: unknown key \"k\\u2029\\u2066\": allowed name, front, back, spacing, frame"},
      {"[{name: a, front: green, back: red, frame: \"a\\u2069\\u0085\"}]",
       "robot a: frame \"a\\u2069\\u0085\" is not a tf frame's name (letters, digits, _ and -, parts between "
       "single /, none leading)"},
  };
  for (const auto& c : cases)
  {
    const std::string line = refusal(XmlRpc::XmlRpcValue(c.robots));
    EXPECT_EQ(line, c.line) << c.robots;
    // Looks for the newline alone; other line breakers, such as U+2028, are covered by the exact
    // comparison above.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

TEST(RobotSettings, AListThatIsNoneOrHasNoFloorFrameIsRefused)
{
  // The dictionary comes as a value here, not as text, and gets the same line as the text form in
  // the table above.
  const std::string line = refusal(robotValue("a", "green", "red"));
  EXPECT_EQ(line, "parameter ~robots is a dictionary: allowed a list of robots, each {name, front, back, spacing, "
                  "frame}");
  XmlRpc::XmlRpcValue list;
  // The robot itself is sound, so the empty floor frame is the only fault.
  list[0] = robotValue("a", "green", "red");
  EXPECT_EQ(refusal(list, ""), "parameter ~robots is given without ~floor_frame: allowed only with ~floor_frame, "
                               "the frame the robots are placed in");
}

// The dictionaries listed as "  - {...}" under `key:` in the YAML block of
// `doc`, each read in YAML's flow form.
XmlRpc::XmlRpcValue listedInDoc(const std::string& doc, const std::string& key)
{
  std::ifstream file(std::string(TANDRIK_SOURCE_DIR) + "/" + doc);
  XmlRpc::XmlRpcValue list;
  // Makes the value an array at once, so that size() works before the first entry and a document
  // without the key gives an empty list.
  list.setSize(0);
  bool inBlock = false, inList = false;
  for (std::string line; std::getline(file, line);)
  {
    // A fence reading exactly ```yaml opens a block and any other closes it. Inside, a line that
    // is not an entry decides whether the entries after it count, so even a blank line or a remark
    // between two entries ends the list.
    if (line.rfind("```", 0) == 0)
      inBlock = line == "```yaml";
    else if (inBlock && line.rfind("  - {", 0) != 0)
      inList = line == key + ":";
    else if (inBlock && inList)
    {
      XmlRpc::XmlRpcValue robot;
      // Takes from the brace at index 4 up to and including the first closing one. In "  - {a: 1}
      // # x" that one is at 9, and 9 - 3 = 6 characters give "{a: 1}"; a remark after it is
      // dropped. An ASSERT cannot stand here, since the function returns a value.
      EXPECT_TRUE(parseFlowYaml(line.substr(4, line.find('}') - 3), robot)) << line;
      list[list.size()] = robot;
    }
  }
  return list;
}

TEST(RobotSettings, TheDocsArenaIsTakenWhole)
{
  const XmlRpc::XmlRpcValue colours = listedInDoc("docs/robots.md", "colours");
  std::vector<std::string> colourNames;
  for (int i = 0; i < colours.size(); ++i)
    colourNames.push_back(colours[i]["name"]);
  EXPECT_EQ(colourNames, (std::vector<std::string>{"green", "red", "blue", "yellow", "magenta"}));
  const XmlRpc::XmlRpcValue robots = listedInDoc("docs/robots.md", "robots");
  // Must stop the test on failure, as entries 4 and 5 are indexed below.
  ASSERT_EQ(robots.size(), 6);
  const std::vector<RobotConfig> read = robotsFromValue(robots, colourNames, "arena");
  EXPECT_EQ(read.size(), 6u);
  // The fifth and sixth robots wear the same two colours, so this also shows that such twins are
  // accepted.
  EXPECT_TRUE(sameColourSet(read[4].front, read[4].back, read[5].front, read[5].back));
}

}  // namespace

}  // namespace tandrik
