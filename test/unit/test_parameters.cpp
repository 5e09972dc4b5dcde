// A parameter's value as the refusals' lines show it: one line whatever the
// value holds, each kind with its type.
#include <string>

#include <gtest/gtest.h>

#include "settings/parameters.h"

namespace tandrik {
namespace {

TEST(ParameterValueText, EachKindWithItsTypeAndAStringOnOneLine)
{
  XmlRpc::XmlRpcValue list;
  list[0] = 1;
  XmlRpc::XmlRpcValue dictionary;
  dictionary["a"] = 1;
  const struct
  {
    XmlRpc::XmlRpcValue value;
    std::string text;
  } cases[] = {
      {XmlRpc::XmlRpcValue(7), "7 (an int)"},
      {XmlRpc::XmlRpcValue(true), "true (a bool)"},
      {XmlRpc::XmlRpcValue(2.5), "2.5 (a double)"},
      {XmlRpc::XmlRpcValue(std::string("usb_cam")), "\"usb_cam\" (a string)"},
      {XmlRpc::XmlRpcValue(std::string("a\nb\t\"c\\")), "\"a\\nb\\t\\\"c\\\\\" (a string)"},
      {XmlRpc::XmlRpcValue(std::string(201, 'x')), "\"" + std::string(200, 'x') + "...\" (a string)"},
      {list, "a list"},
      {dictionary, "a dictionary"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parameterValueText(c.value), c.text);
}

}  // namespace
}  // namespace tandrik
