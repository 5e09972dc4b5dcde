// The robots on one camera as configured: each a name, the colour classes of
// its front and back markers, their spacing and its tf frame; and the check
// that a list of them is one that can be followed with the colour classes
// in force.
#ifndef TANDRIK_ROBOT_CONFIG_H
#define TANDRIK_ROBOT_CONFIG_H

#include <cstddef>
#include <string>
#include <vector>

namespace tandrik {

struct RobotConfig
{
  std::string name;      // a letter, then letters, digits or '_': also its topics' namespace
  std::string front;     // colour class of the front marker
  std::string back;      // colour class of the back marker
  double spacing = 0.0;  // the markers' distance apart (m); 0: unknown
  std::string frame;     // its tf frame; empty: its name

  const std::string& frameName() const { return frame.empty() ? name : frame; }
};

// What is wrong with `robots`, as one line naming the first robot at fault
// ("robot alpha: front colour \"blue\" is not one of the colour classes
// (green, red)"), or "" when they can be followed: every name a letter, then
// letters, digits or '_', none twice; front and back two different classes
// of `colourNames`; a spacing finite and not negative; every frame a tf
// frame's name (letters, digits, '_', '-' and '/' between parts, nothing
// leading with '/'), none twice, and none `floorFrame` (when given).
std::string robotsError(const std::vector<RobotConfig>& robots, const std::vector<std::string>& colourNames,
                        const std::string& floorFrame = "");

// The line naming the first of `robots` whose frame is `frame`, a frame
// that another object takes on tf (`whose` says which, as "the pair's
// frame"): "robot alpha: frame \"marker_pair\" is the pair's frame"; or ""
// when none is, or `frame` is empty. One frame of two objects would jump
// between their poses.
std::string robotFrameTakenError(const std::vector<RobotConfig>& robots, const std::string& frame,
                                 const std::string& whose);

// How a refusal names the robot `name` at `place` (from 0) in the list:
// "robot NAME" when the name is printable and at most LONGEST_COLOUR_NAME
// bytes, else "robot " and the name as quotedText gives it (so that the line
// stays one); "robot #N" (from 1) for a robot without a name.
std::string robotLabel(const std::string& name, std::size_t place);

// Whether a robot of front `a` and back `b` and one of `c` and `d` wear the
// same two colours, whichever way round: such twins are told apart by
// tracking alone.
bool sameColourSet(const std::string& a, const std::string& b, const std::string& c, const std::string& d);

}  // namespace tandrik

#endif  // TANDRIK_ROBOT_CONFIG_H
