// The text of a YAML flow collection, "[{name: green, hue: [40, 80]}]", read
// into the value that rosparam or roslaunch would have set from it. A
// command line's _name:=value leaves every value that is not a number or a
// bool a string, which a list parameter then reads through this.
#ifndef TANDRIK_FLOW_YAML_H
#define TANDRIK_FLOW_YAML_H

#include <string>

#include <XmlRpcValue.h>

namespace tandrik {

// Reads `text` (a list, a mapping or a scalar, nested at most 32 deep) into
// `value`: a plain scalar becomes an int, a double, a bool (true or false)
// or a string, as YAML types it; a quoted one a string. False, with
// `value` left alone, when the text is no such YAML or holds more after it.
bool parseFlowYaml(const std::string& text, XmlRpc::XmlRpcValue& value);

}  // namespace tandrik

#endif  // TANDRIK_FLOW_YAML_H
