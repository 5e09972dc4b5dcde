// The live change of the colour classes, in the terms of the ~colours
// parameter's value. The package's message tandrik/ColourClass is in C++ a
// typedef of the name that the detection's ColourClass has in this
// namespace, so that no unit can include both headers: the unit of the
// service, which needs the messages, reaches the classes through this
// header, which names neither.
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
