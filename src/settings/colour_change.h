// The live change of the colour classes, in the terms of the ~colours
// parameter's value: the service's request is turned into that value
// (settings/colour_messages.h) and checked here exactly as ~colours is at
// start-up, by the one reader of it.
#ifndef TANDRIK_COLOUR_CHANGE_H
#define TANDRIK_COLOUR_CHANGE_H

#include <string>

#include <XmlRpcValue.h>

namespace tandrik {

struct NodeSettings;

inline constexpr char COLOURS_PARAMETER[] = "colours";

// The classes that `asked` (a list, as ~colours holds them) stands for,
// into settings.colours; or, with `settings` left alone, what is wrong with
// them, as one line naming the class and the field. Checked as ~colours is
// at start-up.
std::string changeColours(NodeSettings& settings, const XmlRpc::XmlRpcValue& asked);

// settings.colours as the ~colours parameter that starts a finder with
// them, every range written out.
XmlRpc::XmlRpcValue coloursInForce(const NodeSettings& settings);

}  // namespace tandrik

#endif  // TANDRIK_COLOUR_CHANGE_H
