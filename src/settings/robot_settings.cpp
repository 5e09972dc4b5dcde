// Reading `~robots` into the robots to follow (see robot_settings.h).
#include "settings/robot_settings.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <ros/exceptions.h>

#include "detection/colour_classes.h"
#include "settings/flow_yaml.h"
#include "settings/parameters.h"

namespace tandrik {

namespace {

// Builds the list of robots from the raw `~robots` value, in two stages. The first is about form:
// robotList turns a command line's text into a list, and robotFromValue takes each entry apart
// through textOf, colourOf and spacingOf, refusing wrong types, unknown keys and missing colours.
// The second, robotsError, judges the finished robots together against the colour names and the
// floor frame. The first fault throws, so a caller gets the whole list or none of it.
const char ROBOTS_ALLOWED[] = "a list of robots, each {name, front, back, spacing, frame}";
// What a refusal's line takes of a key.
constexpr std::size_t LONGEST_KEY_TEXT = 60;
// The keys isRobotKey accepts. The refusal texts spell the same five out by hand, so a new key has
// to be added there as well as read in robotFromValue.
const std::array<const char*, 5> ROBOT_KEYS = {"name", "front", "back", "spacing", "frame"};


// `who` as robotLabel names the robot.
[[noreturn]] void refuseRobot(const std::string& who, const std::string& fault)
{
  throw ros::InvalidParameterException(who + ": " + fault);
}

std::string colourChoice(const std::vector<std::string>& colourNames)
{
  // The separator goes before a name once the list holds something, so "green" and "red" give "the
  // name of a colour class (green, red)".
  std::string list;
  for (const std::string& name : colourNames)
    list += (list.empty() ? "" : ", ") + name;
  return "the name of a colour class (" + list + ")";
}

bool isRobotKey(const std::string& key)
{
  // The comparison is std::string against const char*, so it goes by the characters and not by the
  // pointers.
  return std::find(ROBOT_KEYS.begin(), ROBOT_KEYS.end(), key) != ROBOT_KEYS.end();
}

// A key's text: "" when absent.
std::string textOf(const XmlRpc::XmlRpcValue& robot, const std::string& who, const std::string& key,
                   const std::string& allowed)
{
  // An absent key and one set to an empty string both come back as "", so a caller that must tell
  // them apart asks hasMember itself, as colourOf does.
  if (!robot.hasMember(key))
    return "";
  const XmlRpc::XmlRpcValue& value = robot[key];
  if (value.getType() != XmlRpc::XmlRpcValue::TypeString)
    refuseRobot(who, key + " is " + parameterValueText(value) + ": allowed " + allowed);
  return static_cast<const std::string&>(value);
}

std::string colourOf(const XmlRpc::XmlRpcValue& robot, const std::string& who, const std::string& end,
                     const std::vector<std::string>& colourNames)
{
  // Both colours are required. Only presence and type are settled here; whether the text is one of
  // colourNames is not compared at this point.
  if (!robot.hasMember(end))
    refuseRobot(who, "no " + end + " colour: allowed " + colourChoice(colourNames));
  return textOf(robot, who, end, colourChoice(colourNames));
}

// A whole number is a distance too: "spacing: 1" means 1.0.
double spacingOf(const XmlRpc::XmlRpcValue& robot, const std::string& who)
{
  // Absent means the same as an explicit 0: the spacing is unknown.
  if (!robot.hasMember("spacing"))
    return 0.0;
  const XmlRpc::XmlRpcValue& value = robot["spacing"];
  if (value.getType() == XmlRpc::XmlRpcValue::TypeInt)
    return static_cast<const int&>(value);
  if (value.getType() == XmlRpc::XmlRpcValue::TypeDouble)
    return static_cast<const double&>(value);
  // Reached only by a value that is neither int nor double. A number's range is not tested here:
  // -1 is returned like any other and goes on to robotsError with the finished robot.
  refuseRobot(who, "spacing is " + parameterValueText(value) + ": allowed a distance in metres, 0 or more (0: unknown)");
}

// The robot at `place` (from 0), named as robotsError names it.
RobotConfig robotFromValue(const XmlRpc::XmlRpcValue& robot, std::size_t place,
                         const std::vector<std::string>& colourNames)
{
  // Until the name has been read, the robot can be told apart only by its place in the list, so
  // the label starts with an empty name.
  std::string who = robotLabel("", place);
  if (robot.getType() != XmlRpc::XmlRpcValue::TypeStruct)
    refuseRobot(who, "is " + parameterValueText(robot) + ": allowed a dictionary {name, front, back, spacing, frame}");
  RobotConfig config;
  config.name = textOf(robot, who, "name", "a name: a letter, then letters, digits or _");
  // Before anything else is checked: every other fault names the robot.
  if (config.name.empty())
    refuseRobot(who, "no name");
  who = robotLabel(config.name, place);
  // A misspelt key would leave its setting at its default unnoticed.
  for (const auto& entry : robot)
    if (!isRobotKey(entry.first))
      refuseRobot(who, "unknown key " + quotedText(entry.first, LONGEST_KEY_TEXT) +
                           ": allowed name, front, back, spacing, frame");
  // From here on `who` carries the robot's name, so the faults of these four keys are reported
  // under it.
  config.front = colourOf(robot, who, "front", colourNames);
  config.back = colourOf(robot, who, "back", colourNames);
  config.spacing = spacingOf(robot, who);
  // An absent frame stays an empty string in the config; it is not replaced by the name here.
  config.frame = textOf(robot, who, "frame", "a tf frame's name");
  return config;
}

// The list itself: read from its text when a command line left it as one.
XmlRpc::XmlRpcValue robotList(const XmlRpc::XmlRpcValue& value)
{
  // A value that is not a string passes through untouched, whatever its type, and robotsFromValue
  // then judges it.
  if (value.getType() != XmlRpc::XmlRpcValue::TypeString)
    return value;
  XmlRpc::XmlRpcValue list;
  if (!parseFlowYaml(static_cast<const std::string&>(value), list))
    refuseParameter("robots", parameterValueText(value) + ", not YAML", ROBOTS_ALLOWED);
  return list;
}

}  // namespace

std::vector<std::string> colourNamesInForce(const std::vector<HsvClass>& colours)
{
  // Has to name the built-in classes, since a robot's colours are checked against this list even
  // when ~colours is unset.
  if (colours.empty())
    return {"green", "red"};
  std::vector<std::string> names;
  names.reserve(colours.size());
  for (const HsvClass& colour : colours)
    names.push_back(colour.name);
  return names;
}

std::vector<RobotConfig> robotsFromValue(const XmlRpc::XmlRpcValue& value, const std::vector<std::string>& colourNames,
                                       const std::string& floorFrame)
{
  const XmlRpc::XmlRpcValue list = robotList(value);
  // Named as read: a command line's "{name: a}" is a dictionary too.
  if (list.getType() != XmlRpc::XmlRpcValue::TypeArray)
    refuseParameter("robots", parameterValueText(list), ROBOTS_ALLOWED);
  // Tested before the floor frame, so an explicit empty list is accepted in a setup that has no
  // ~floor_frame.
  if (list.size() == 0)
    return {};
  if (floorFrame.empty())
    refuseParameter("robots", "given without ~floor_frame", "only with ~floor_frame, the frame the robots are placed in");
  std::vector<RobotConfig> robots;
  // The index is the place counted from 0 that robotLabel uses while a robot has no name yet.
  for (int i = 0; i < list.size(); ++i)
    robots.push_back(robotFromValue(list[i], static_cast<std::size_t>(i), colourNames));
  // Runs once the list is complete, since it takes all the robots at once. Its text is thrown as
  // it stands, without refuseRobot's label in front.
  const std::string fault = robotsError(robots, colourNames, floorFrame);
  if (!fault.empty())
    throw ros::InvalidParameterException(fault);
  return robots;
}

std::vector<RobotConfig> readRobots(const ros::NodeHandle& privateNode, const std::vector<std::string>& colourNames,
                                  const std::string& floorFrame)
{
  XmlRpc::XmlRpcValue value;
  if (!privateNode.getParam("robots", value))
    return {};
  return robotsFromValue(value, colourNames, floorFrame);
}

}  // namespace tandrik
