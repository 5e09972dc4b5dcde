// The check of a list of robots (see robot_config.h).
#include "floor/robot_config.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace tandrik {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A name as the colour classes' are: it becomes a namespace of topics
// (NAME/pair_odom), whose parts ROS names alike.
bool isName(const std::string& name)
{
  if (name.empty() || !isLetter(name[0]))
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isLetter(c) || isDigit(c) || c == '_'; });
}

// A tf frame's name: parts of letters, digits, '_' and '-' between single
// '/'s. tf2 refuses one that leads with '/', and an empty part or a space
// is no frame anyone can look up.
bool isFrameName(const std::string& frame)
{
  if (frame.empty() || frame.front() == '/' || frame.back() == '/' || frame.find("//") != std::string::npos)
    return false;
  return std::all_of(frame.begin(), frame.end(),
                     [](char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-' || c == '/'; });
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string namesList(const std::vector<std::string>& names)
{
  std::string list;
  for (const std::string& name : names)
    list += (list.empty() ? "" : ", ") + name;
  return list;
}

bool isColour(const std::vector<std::string>& colourNames, const std::string& name)
{
  return std::find(colourNames.begin(), colourNames.end(), name) != colourNames.end();
}

// The first fault of one robot alone, or "".
std::string robotError(const RobotConfig& robot, const std::vector<std::string>& colourNames,
                       const std::string& floorFrame)
{
  if (robot.name.empty())
    return "no name";
  if (!isName(robot.name))
    return "name must be a letter, then letters, digits or _";
  for (const auto& [end, colour] : {std::pair<const char*, const std::string&>{"front", robot.front},
                                    std::pair<const char*, const std::string&>{"back", robot.back}})
    if (!isColour(colourNames, colour))
      return std::string(end) + " colour " + quoted(colour) + " is not one of the colour classes (" +
             namesList(colourNames) + ")";
  if (robot.front == robot.back)
    return "front and back are both " + quoted(robot.front) + ": they must be two different colours";
  if (!std::isfinite(robot.spacing) || robot.spacing < 0.0)
  {
    std::ostringstream spacing;
    spacing << robot.spacing;
    return "spacing " + spacing.str() + " must be a finite distance in metres, 0 or more (0: unknown)";
  }
  if (!isFrameName(robot.frameName()))
    return "frame " + quoted(robot.frameName()) +
           " is not a tf frame's name (letters, digits, _ and -, parts between single /, none leading)";
  if (!floorFrame.empty() && robot.frameName() == floorFrame)
    return "frame " + quoted(robot.frameName()) + " is the floor frame itself";
  return "";
}

}  // namespace

std::string robotsError(const std::vector<RobotConfig>& robots, const std::vector<std::string>& colourNames,
                        const std::string& floorFrame)
{
  std::set<std::string> names, frames;
  for (std::size_t i = 0; i < robots.size(); ++i)
  {
    const RobotConfig& robot = robots[i];
    // A robot without a name is named by its place in the list.
    const std::string who = "robot " + (robot.name.empty() ? "#" + std::to_string(i + 1) : robot.name) + ": ";
    const std::string fault = robotError(robot, colourNames, floorFrame);
    if (!fault.empty())
      return who + fault;
    if (!names.insert(robot.name).second)
      return who + "name given twice";
    if (!frames.insert(robot.frameName()).second)
      return who + "frame " + quoted(robot.frameName()) + " is another robot's";
  }
  return "";
}

bool sameColourSet(const std::string& a, const std::string& b, const std::string& c, const std::string& d)
{
  return (a == c && b == d) || (a == d && b == c);
}

}  // namespace tandrik
