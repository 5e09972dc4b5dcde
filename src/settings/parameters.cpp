// Reading private parameters with their types checked (see parameters.h).
#include "settings/parameters.h"

#include <XmlRpcValue.h>
#include <ros/exceptions.h>

namespace tandrik {

namespace {

// Words a refused value for the error line, with its type beside it, so that the string "5" cannot
// be mistaken for the number 5. A whole number has no case of its own and falls to the default.
std::string describe(XmlRpc::XmlRpcValue& value)
{
  std::ostringstream text;
  switch (value.getType())
  {
  case XmlRpc::XmlRpcValue::TypeString:
    text << '"' << static_cast<std::string&>(value) << "\" (a string)";
    break;
  case XmlRpc::XmlRpcValue::TypeBoolean:
    text << (static_cast<bool>(value) ? "true" : "false") << " (a bool)";
    break;
  case XmlRpc::XmlRpcValue::TypeDouble:
    text << static_cast<double>(value) << " (a double)";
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

}  // namespace

std::string parameterProblem(const std::string& name, const std::string& value, const std::string& allowed)
{
  return "parameter ~" + name + " is " + value + ": allowed " + allowed;
}

void refuseParameter(const std::string& name, const std::string& value, const std::string& allowed)
{
  throw ros::InvalidParameterException(parameterProblem(name, value, allowed));
}

void readIntParameter(const ros::NodeHandle& node, const std::string& name, int& target, const std::string& allowed)
{
  XmlRpc::XmlRpcValue value;
  // An XmlRpcValue takes a parameter of any type, so a false return here means unset. The getParam
  // overload for an int also returns false on a wrong type, which would silently keep the default.
  if (!node.getParam(name, value))
    return;
  // refuseParameter never returns, so the assignment below is reached with an int alone: 50.0 is
  // refused, not narrowed.
  if (value.getType() != XmlRpc::XmlRpcValue::TypeInt)
    refuseParameter(name, describe(value), allowed);
  target = static_cast<int>(value);
}

void readDoubleParameter(const ros::NodeHandle& node, const std::string& name, double& target,
                const std::string& allowed)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  // The stored type picks the cast, because XmlRpcValue does not convert between its number types:
  // 50 is read as an int, then widened to 50.0.
  if (value.getType() == XmlRpc::XmlRpcValue::TypeInt)
    target = static_cast<int>(value);
  else if (value.getType() == XmlRpc::XmlRpcValue::TypeDouble)
    target = static_cast<double>(value);
  else
    refuseParameter(name, describe(value), allowed);
}

void readBoolParameter(const ros::NodeHandle& node, const std::string& name, bool& target)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  // No number stands in for a bool: 1 and 0 are refused.
  if (value.getType() != XmlRpc::XmlRpcValue::TypeBoolean)
    refuseParameter(name, describe(value), "true or false");
  target = static_cast<bool>(value);
}

void readStringParameter(const ros::NodeHandle& node, const std::string& name, std::string& target,
                         const std::string& allowed)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  if (value.getType() != XmlRpc::XmlRpcValue::TypeString)
    refuseParameter(name, describe(value), allowed);
  target = static_cast<std::string>(value);
}
}  // namespace tandrik
