// The colour classes' messages (tandrik/ColourClass), each into the value
// of the ~colours parameter and back: the live change is checked as that
// parameter is (see colour_change.h for why this goes through its value).
#ifndef TANDRIK_COLOUR_MESSAGES_H
#define TANDRIK_COLOUR_MESSAGES_H

#include <vector>

#include <XmlRpcValue.h>

#include "tandrik/ColourClass.h"

namespace tandrik {

// The classes as ~colours would list them. A range is taken as it comes,
// for the check to refuse one of anything but two numbers; one left empty
// is left out (saturation and value: [0, 255]).
XmlRpc::XmlRpcValue coloursValue(const std::vector<tandrik::ColourClass>& messages);

// The classes of a value that has passed the check (coloursInForce's), as
// messages.
std::vector<tandrik::ColourClass> colourMessages(const XmlRpc::XmlRpcValue& colours);

}  // namespace tandrik

#endif  // TANDRIK_COLOUR_MESSAGES_H
