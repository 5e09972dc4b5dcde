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
// `value`: a plain scalar becomes an int, a double, a bool or a string, as
// YAML 1.1 types it (PyYAML's safe_load, which rosparam uses: 010 is 8, 1:20
// is 80, yes is true, 1e3 a string); a whole number beyond an int a double;
// a quoted one a string, a double-quoted one's escapes ("\n", "\x41",
// "\u00e9") read as YAML reads them. False, with `value` left alone, when the
// text is no such YAML, holds more after it, holds an escape YAML has not,
// or holds a null ("~", "null", a key without a value), which XML-RPC cannot
// carry. Unlike YAML, which a command line's one-line values never need: a
// line break inside quotes is kept, not folded into a space; a '\' before a
// line break, and a "\u" of half a surrogate pair, are refused.
bool parseFlowYaml(const std::string& text, XmlRpc::XmlRpcValue& value);

}  // namespace tandrik

#endif  // TANDRIK_FLOW_YAML_H
