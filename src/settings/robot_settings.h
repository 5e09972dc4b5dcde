// The robots of `~robots`: a list of dictionaries {name, front, back,
// spacing, frame}, as a parameters file or a command line gives it, read
// into the robots to follow and checked against the colour classes in
// force. Each fault is refused with one line, naming the robot where there
// is one.
#ifndef TANDRIK_ROBOT_SETTINGS_H
#define TANDRIK_ROBOT_SETTINGS_H

#include <string>
#include <vector>

#include <XmlRpcValue.h>
#include <ros/node_handle.h>

#include "detection/colour_classes.h"
#include "floor/robot_config.h"

namespace tandrik {

// The names of the colour classes that `colours` puts in force, in their
// order: theirs, or without any the built-in "green" and "red".
std::vector<std::string> colourNamesInForce(const std::vector<HsvClass>& colours);

// The robots `value` lists: a list of dictionaries, or the text of one in
// YAML's flow form (a C++ node's command line leaves it as a string). Every
// key is one of name, front, back, spacing (metres, 0 or absent: unknown)
// and frame (absent: the name); `colourNames` are the classes' names in
// force, `floorFrame` the frame the robots are placed in. An empty list is
// no robots. Throws ros::InvalidParameterException with one line: a
// robot's "robot NAME: ..." (robotsError's for what it covers), or the
// parameter's for a value that is no list or a list without `floorFrame`.
std::vector<RobotConfig> robotsFromValue(const XmlRpc::XmlRpcValue& value, const std::vector<std::string>& colourNames,
                                       const std::string& floorFrame);

// `~robots` of `privateNode` through robotsFromValue; no robots when unset.
std::vector<RobotConfig> readRobots(const ros::NodeHandle& privateNode, const std::vector<std::string>& colourNames,
                                  const std::string& floorFrame);

}  // namespace tandrik

#endif  // TANDRIK_ROBOT_SETTINGS_H
