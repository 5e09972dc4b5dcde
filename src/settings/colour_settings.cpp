// The colour classes from ~colours's value and back, and their live change
// in its terms (see colour_settings.h and colour_change.h).
#include "settings/colour_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include <ros/exceptions.h>

#include "settings/flow_yaml.h"
#include "settings/parameters.h"
#include "settings/settings.h"
#include "settings/settings_table.h"

namespace tandrik {

namespace {

using Value = XmlRpc::XmlRpcValue;

const char LIST_ALLOWED[] =
    "a list of {name: NAME, hue: [MIN, MAX], saturation: [MIN, MAX], value: [MIN, MAX]}";
const char CLASS_ALLOWED[] = "{name: NAME, hue: [MIN, MAX], saturation: [MIN, MAX], value: [MIN, MAX]}";
const char FIELDS_ALLOWED[] = "name, hue, saturation, value";
const char NAME_ALLOWED[] = "a letter, then letters, digits or _";
const char RANGE_ALLOWED[] = "[MIN, MAX], two whole numbers";
// What a value's text may take of a refusal's line.
const std::size_t LONGEST_VALUE_TEXT = 60;

std::string parameterLine(const std::string& fault)
{
  return "parameter ~" + std::string(COLOURS_PARAMETER) + ": " + fault;
}

// A key as it is, or quoted where it would not stay on the line.
std::string keyText(const std::string& key)
{
  const bool plain = isPrintable(key) && key.find_first_of("\"\\") == std::string::npos;
  return plain && key.size() <= LONGEST_VALUE_TEXT ? key : quotedText(key, LONGEST_VALUE_TEXT);
}

// A value in YAML's flow style, appended to `text`.
void appendText(const Value& value, std::string& text)
{
  switch (value.getType())
  {
  case Value::TypeInt:
    text += std::to_string(static_cast<const int&>(value));
    break;
  case Value::TypeDouble:
    text += settingText(SettingValue(static_cast<const double&>(value)));
    break;
  case Value::TypeBoolean:
    text += static_cast<const bool&>(value) ? "true" : "false";
    break;
  case Value::TypeString:
    text += quotedText(static_cast<const std::string&>(value), LONGEST_VALUE_TEXT);
    break;
  case Value::TypeArray:
    text += '[';
    for (int i = 0; i < value.size(); ++i)
    {
      text += i > 0 ? ", " : "";
      appendText(value[i], text);
    }
    text += ']';
    break;
  case Value::TypeStruct:
  {
    text += '{';
    bool first = true;
    for (auto field = value.begin(); field != value.end(); ++field)
    {
      text += (first ? "" : ", ") + keyText(field->first) + ": ";
      appendText(field->second, text);
      first = false;
    }
    text += '}';
    break;
  }
  default:
    text += "a value of another type";
    break;
  }
}

// A value as YAML would write it, cut short to keep the line short.
std::string valueText(const Value& value)
{
  std::string text;
  appendText(value, text);
  if (text.size() > LONGEST_VALUE_TEXT)
    text = text.substr(0, LONGEST_VALUE_TEXT - 3) + "...";
  return text;
}

// How a refusal names a class: by its name, or by its place from 1 when it
// has none, as colourClassesError does.
std::string classLabel(const std::string& name, std::size_t place)
{
  return name.empty() ? "colour #" + std::to_string(place) : colourLabel(name);
}

// A whole number an int holds: an int, or a double without a fraction (as
// YAML reads "40.0").
bool wholeNumber(const Value& value, int& number)
{
  if (value.getType() == Value::TypeInt)
  {
    number = static_cast<const int&>(value);
    return true;
  }
  if (value.getType() != Value::TypeDouble)
    return false;
  const double d = static_cast<const double&>(value);
  if (!(d >= INT_MIN && d <= INT_MAX) || std::floor(d) != d)
    return false;
  number = static_cast<int>(d);
  return true;
}

// Reads the range `field` of `entry`, if it has one; the fault, or "".
std::string readRange(const Value& entry, const char* field, int& min, int& max)
{
  if (!entry.hasMember(field))
    return "";
  const Value& range = entry[field];
  int low = 0, high = 0;
  if (range.getType() != Value::TypeArray || range.size() != 2 || !wholeNumber(range[0], low) ||
      !wholeNumber(range[1], high))
    return std::string(field) + " is " + valueText(range) + ": allowed " + RANGE_ALLOWED;
  min = low;
  max = high;
  return "";
}

// The first field of `entry` that a class has not, or "".
std::string unknownField(const Value& entry)
{
  for (auto field = entry.begin(); field != entry.end(); ++field)
    if (field->first != "name" && field->first != "hue" && field->first != "saturation" && field->first != "value")
      return field->first;
  return "";
}

// One entry of the list into `c`; the fault, naming the class, or "".
std::string classFromValue(const Value& entry, std::size_t place, HsvClass& c)
{
  if (entry.getType() != Value::TypeStruct)
    return classLabel("", place) + " is " + valueText(entry) + ": allowed " + CLASS_ALLOWED;
  const bool named = entry.hasMember("name") && entry["name"].getType() == Value::TypeString;
  c.name = named ? static_cast<const std::string&>(entry["name"]) : "";
  const std::string label = classLabel(c.name, place);
  const std::string unknown = unknownField(entry);
  if (!unknown.empty())
    return label + ": unknown field " + quotedText(unknown, LONGEST_COLOUR_NAME) + ": allowed " + FIELDS_ALLOWED;
  if (!named && entry.hasMember("name"))
    return label + ": name is " + valueText(entry["name"]) + ": allowed " + NAME_ALLOWED;
  if (!entry.hasMember("hue"))
    return label + ": no hue: allowed " + RANGE_ALLOWED;
  for (const std::string& fault : {readRange(entry, "hue", c.hueMin, c.hueMax),
                                   readRange(entry, "saturation", c.saturationMin, c.saturationMax),
                                   readRange(entry, "value", c.valueMin, c.valueMax)})
    if (!fault.empty())
      return label + ": " + fault;
  return "";
}

// The list that a command line's text stands for; false when it is none.
bool listFromText(const Value& value, Value& list)
{
  return value.getType() == Value::TypeString &&
         parseFlowYaml(static_cast<const std::string&>(value), list) && list.getType() == Value::TypeArray;
}

Value rangeValue(int min, int max)
{
  Value range;
  range[0] = min;
  range[1] = max;
  return range;
}

}  // namespace

std::string colourClassesFromValue(const Value& list, std::vector<HsvClass>& classes)
{
  std::vector<HsvClass> read(static_cast<std::size_t>(list.size()));
  for (std::size_t i = 0; i < read.size(); ++i)
  {
    const std::string fault = classFromValue(list[static_cast<int>(i)], i + 1, read[i]);
    if (!fault.empty())
      return fault;
  }
  const std::string why = colourClassesError(read);
  if (why.empty())
    classes = std::move(read);
  return why;
}

std::string coloursFromParameter(const Value& value, std::vector<HsvClass>& classes)
{
  Value fromText;
  const bool text = listFromText(value, fromText);
  const Value& list = text ? fromText : value;
  if (list.getType() != Value::TypeArray)
    return parameterProblem(COLOURS_PARAMETER, valueText(value), LIST_ALLOWED);
  const std::string why = colourClassesFromValue(list, classes);
  return why.empty() ? why : parameterLine(why);
}

void readColours(const ros::NodeHandle& privateNode, std::vector<HsvClass>& classes)
{
  Value value;
  if (!privateNode.getParam(COLOURS_PARAMETER, value))
    return;
  const std::string why = coloursFromParameter(value, classes);
  if (!why.empty())
    throw ros::InvalidParameterException(why);
}

std::string coloursProblem(const std::vector<HsvClass>& classes)
{
  const std::string why = colourClassesError(classes);
  return why.empty() ? why : parameterLine(why);
}

Value coloursParameter(const std::vector<HsvClass>& classes)
{
  Value list;
  list.setSize(static_cast<int>(classes.size()));
  for (std::size_t i = 0; i < classes.size(); ++i)
  {
    const HsvClass& c = classes[i];
    Value& entry = list[static_cast<int>(i)];
    entry["name"] = c.name;
    entry["hue"] = rangeValue(c.hueMin, c.hueMax);
    entry["saturation"] = rangeValue(c.saturationMin, c.saturationMax);
    entry["value"] = rangeValue(c.valueMin, c.valueMax);
  }
  return list;
}

std::string changeColours(NodeSettings& settings, const Value& asked)
{
  if (asked.getType() != Value::TypeArray)
    return "colours are " + valueText(asked) + ": allowed " + LIST_ALLOWED;
  return colourClassesFromValue(asked, settings.colours);
}

Value coloursInForce(const NodeSettings& settings)
{
  return coloursParameter(settings.colours);
}

}  // namespace tandrik
