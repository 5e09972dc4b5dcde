// Reading private parameters with their types checked: each reader leaves
// its target alone when the parameter is not set, and refuses a value of the
// wrong type with one line naming the parameter, its value and what is
// allowed. Shared by the finder's settings and the package's tools.
#ifndef TANDRIK_PARAMETERS_H
#define TANDRIK_PARAMETERS_H

#include <cstddef>
#include <sstream>
#include <string>

#include <XmlRpcValue.h>
#include <ros/node_handle.h>

namespace tandrik {

// "parameter ~name is value: allowed ...".
std::string parameterProblem(const std::string& name, const std::string& value, const std::string& allowed);

// The longest part of a string value a refusal's line shows, in bytes.
inline constexpr std::size_t LONGEST_STRING_TEXT = 200;

// A value of the parameter server as a refusal's line shows it: a string in
// quotes, its control bytes escaped so that it never breaks the line
// (quotedText); a number or a bool with its type; a list or a dictionary
// by its kind.
std::string parameterValueText(const XmlRpc::XmlRpcValue& value);

// Throws ros::InvalidParameterException with that line.
[[noreturn]] void refuseParameter(const std::string& name, const std::string& value,
                                  const std::string& allowed);

// A value as the line shows it.
template <typename T>
std::string parameterText(T value)
{
  std::ostringstream out;
  out << value;
  return out.str();
}

void readIntParameter(const ros::NodeHandle& node, const std::string& name, int& target,
                      const std::string& allowed);
// A whole number is a number too: "area_min: 50" means 50.0.
void readDoubleParameter(const ros::NodeHandle& node, const std::string& name, double& target,
                         const std::string& allowed);
void readBoolParameter(const ros::NodeHandle& node, const std::string& name, bool& target);
void readStringParameter(const ros::NodeHandle& node, const std::string& name, std::string& target,
                         const std::string& allowed);

}  // namespace tandrik

#endif  // TANDRIK_PARAMETERS_H
