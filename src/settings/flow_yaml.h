// YAML's flow form of lists and dictionaries read into XmlRpc values, typed
// as rosparam types them. roscpp sets a command line's `_name:=text` as a
// string unless it is a number or a bool, so `_robots:='[{name: a}]'`
// reaches a C++ node as text; read here, it is the list a parameters file
// would have given.
#ifndef TANDRIK_FLOW_YAML_H
#define TANDRIK_FLOW_YAML_H

#include <string>

#include <XmlRpcValue.h>

namespace tandrik {

// `text` as one value: `[a, b]` a list, `{key: value}` a dictionary, a
// quoted scalar a string, a plain one an int, a double (`.inf`, `.nan`
// too), a bool (true, false) or else a string. Throws std::invalid_argument
// naming the character where the text stops being such a value.
XmlRpc::XmlRpcValue flowYamlValue(const std::string& text);

}  // namespace tandrik

#endif  // TANDRIK_FLOW_YAML_H
