// Reading private parameters with their types checked (see parameters.h).
#include "settings/parameters.h"

#include <XmlRpcValue.h>
#include <ros/exceptions.h>

#include "detection/colour_classes.h"

namespace tandrik {

// Turns entries of the ROS parameter server into typed values, or stops with a one-line refusal. A
// reader fetches the raw XmlRpcValue, returns when the name is unset, tests the type tag, and only
// then casts and assigns. A wrong type goes through readerValueText to refuseParameter, whose line
// parameterProblem composes, so a refusal leaves the target as it was too. Only types are tested
// here; ranges are left to the callers.
std::string parameterValueText(const XmlRpc::XmlRpcValue& value)
{
  std::ostringstream text;
  switch (value.getType())
  {
  case XmlRpc::XmlRpcValue::TypeString:
    text << quotedText(static_cast<const std::string&>(value), LONGEST_STRING_TEXT) << " (a string)";
    break;
  case XmlRpc::XmlRpcValue::TypeBoolean:
    text << (static_cast<const bool&>(value) ? "true" : "false") << " (a bool)";
    break;
  case XmlRpc::XmlRpcValue::TypeInt:
    text << static_cast<const int&>(value) << " (an int)";
    break;
  case XmlRpc::XmlRpcValue::TypeDouble:
    text << static_cast<const double&>(value) << " (a double)";
    break;
  case XmlRpc::XmlRpcValue::TypeArray:
    text << "a list";
    break;
  case XmlRpc::XmlRpcValue::TypeStruct:
    text << "a dictionary";
    break;
  default:
    text << "a value of another type";
    break;
  }
  return text.str();
}

namespace {

// The readers below have said of an int where a bool or a string belongs
// only what it is not, and so they go on saying.
std::string readerValueText(const XmlRpc::XmlRpcValue& value)
{
  return value.getType() == XmlRpc::XmlRpcValue::TypeInt ? "a value of another type" : parameterValueText(value);
}

}  // namespace

std::string parameterProblem(const std::string& name, const std::string& value, const std::string& allowed)
{
  // The name comes without its tilde, which is added here: "rate", "0" and "a finite number" give
  // "parameter ~rate is 0: allowed a finite number".
  return "parameter ~" + name + " is " + value + ": allowed " + allowed;
}

void refuseParameter(const std::string& name, const std::string& value, const std::string& allowed)
{
  throw ros::InvalidParameterException(parameterProblem(name, value, allowed));
}

void readIntParameter(const ros::NodeHandle& node, const std::string& name, int& target, const std::string& allowed)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  // No rounding is done for the user: 3.0 is a double on the server and is refused here, although
  // its value is whole.
  if (value.getType() != XmlRpc::XmlRpcValue::TypeInt)
    refuseParameter(name, readerValueText(value), allowed);
  target = static_cast<int>(value);
}

void readDoubleParameter(const ros::NodeHandle& node, const std::string& name, double& target,
                const std::string& allowed)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  // The int must be taken out as an int and widened by the assignment, since XmlRpcValue's
  // conversions demand the exact type and throw on another.
  if (value.getType() == XmlRpc::XmlRpcValue::TypeInt)
    target = static_cast<int>(value);
  else if (value.getType() == XmlRpc::XmlRpcValue::TypeDouble)
    target = static_cast<double>(value);
  else
    refuseParameter(name, readerValueText(value), allowed);
}

void readBoolParameter(const ros::NodeHandle& node, const std::string& name, bool& target)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  // The numbers 0 and 1 are ints, not bools, and are refused.
  if (value.getType() != XmlRpc::XmlRpcValue::TypeBoolean)
    refuseParameter(name, readerValueText(value), "true or false");
  target = static_cast<bool>(value);
}

void readStringParameter(const ros::NodeHandle& node, const std::string& name, std::string& target,
                         const std::string& allowed)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  // Text that YAML reads as a number or a bool arrives with that type, so a name such as 5 has to
  // be quoted to pass.
  if (value.getType() != XmlRpc::XmlRpcValue::TypeString)
    refuseParameter(name, readerValueText(value), allowed);
  target = static_cast<std::string>(value);
}
}  // namespace tandrik
