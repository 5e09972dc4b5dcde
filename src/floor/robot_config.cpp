// The check of a list of robots (see robot_config.h).
#include "floor/robot_config.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "detection/colour_classes.h"
#include "detection/names.h"

namespace tandrik {

namespace {

// A tf frame's name: parts of letters, digits, '_' and '-' between single
// '/'s. tf2 refuses one that leads with '/', and an empty part or a space
// is no frame anyone can look up.
bool isFrameName(const std::string& frame)
{
  if (frame.empty() || frame.front() == '/' || frame.back() == '/' || frame.find("//") != std::string::npos)
    return false;
  return std::all_of(frame.begin(), frame.end(),
                     [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '-' || c == '/'; });
}

// What a refusal's line takes of a frame's name; a colour's is cut where a
// colour class's name may end.
constexpr std::size_t LONGEST_FRAME_TEXT = 60;

// Text from the user, quoted and escaped (quotedText) so that the line stays
// one.
std::string quotedColour(const std::string& colour) { return quotedText(colour, LONGEST_COLOUR_NAME); }
std::string quotedFrame(const std::string& frame) { return quotedText(frame, LONGEST_FRAME_TEXT); }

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
      return std::string(end) + " colour " + quotedColour(colour) + " is not one of the colour classes (" +
             namesList(colourNames) + ")";
  if (robot.front == robot.back)
    return "front and back are both " + quotedColour(robot.front) + ": they must be two different colours";
  if (!std::isfinite(robot.spacing) || robot.spacing < 0.0)
  {
    std::ostringstream spacing;
    spacing << robot.spacing;
    return "spacing " + spacing.str() + " must be a finite distance in metres, 0 or more (0: unknown)";
  }
  if (!isFrameName(robot.frameName()))
    return "frame " + quotedFrame(robot.frameName()) +
           " is not a tf frame's name (letters, digits, _ and -, parts between single /, none leading)";
  if (!floorFrame.empty() && robot.frameName() == floorFrame)
    return "frame " + quotedFrame(robot.frameName()) + " is the floor frame itself";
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
    const std::string who = robotLabel(robot.name, i) + ": ";
    const std::string fault = robotError(robot, colourNames, floorFrame);
    if (!fault.empty())
      return who + fault;
    if (!names.insert(robot.name).second)
      return who + "name given twice";
    if (!frames.insert(robot.frameName()).second)
      return who + "frame " + quotedFrame(robot.frameName()) + " is another robot's";
  }
  return "";
}

std::string robotFrameTakenError(const std::vector<RobotConfig>& robots, const std::string& frame,
                                 const std::string& whose)
{
  if (frame.empty())
    return "";
  for (std::size_t i = 0; i < robots.size(); ++i)
    if (robots[i].frameName() == frame)
      return robotLabel(robots[i].name, i) + ": frame " + quotedFrame(frame) + " is " + whose;
  return "";
}

std::string robotLabel(const std::string& name, std::size_t place)
{
  if (name.empty())
    return "robot #" + std::to_string(place + 1);
  const bool plain = name.size() <= LONGEST_COLOUR_NAME && isPrintable(name);
  return "robot " + (plain ? name : quotedText(name, LONGEST_COLOUR_NAME));
}

bool sameColourSet(const std::string& a, const std::string& b, const std::string& c, const std::string& d)
{
  return (a == c && b == d) || (a == d && b == c);
}

}  // namespace tandrik
