// The colour classes as the finder's users give them: the ~colours parameter,
// a list of {name: NAME, hue: [MIN, MAX], saturation: [MIN, MAX],
// value: [MIN, MAX]}, read with every rule of colourClassesError checked and
// refused with one line naming the class and the field; and back.
#ifndef TANDRIK_COLOUR_SETTINGS_H
#define TANDRIK_COLOUR_SETTINGS_H

#include <string>
#include <vector>

#include <XmlRpcValue.h>
#include <ros/node_handle.h>

#include "detection/colour_classes.h"
#include "settings/colour_change.h"

namespace tandrik {

// A list of classes into `classes`, or, with `classes` left alone, its
// first fault ("colour green: hue is [40.5, 80]: allowed [MIN, MAX], two
// whole numbers"). Besides colourClassesError's rules: each class a
// dictionary with a name and a hue and no field but name, hue, saturation
// and value; each range two whole numbers (40 or 40.0, never 40.5).
// Saturation and value left out are [0, 255]. An empty list is the
// built-in pair.
std::string colourClassesFromValue(const XmlRpc::XmlRpcValue& list, std::vector<HsvClass>& classes);

// ~colours's value into `classes`, or, with `classes` left alone, the
// fault as "parameter ~colours ...": a list, or a list's text (what a
// command line's _colours:=[...] leaves), as colourClassesFromValue takes
// it.
std::string coloursFromParameter(const XmlRpc::XmlRpcValue& value, std::vector<HsvClass>& classes);

// ~colours of `privateNode`, if it is set, into `classes`; a fault throws
// ros::InvalidParameterException with its line.
void readColours(const ros::NodeHandle& privateNode, std::vector<HsvClass>& classes);

// "parameter ~colours: " and colourClassesError's line, or "".
std::string coloursProblem(const std::vector<HsvClass>& classes);

// The classes as ~colours would hold them, every range written out.
XmlRpc::XmlRpcValue coloursParameter(const std::vector<HsvClass>& classes);

}  // namespace tandrik

#endif  // TANDRIK_COLOUR_SETTINGS_H
