// Colour classes as JSON and as the detection core's, and a pick's click (see
// colour_json.h).
#include "tuner/colour_json.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tandrik {

namespace {

// Turns colour classes between JSON, plain ranges and the detection core's class, and reads a
// pick's click. Reading is strict: each number goes through one whole-number check, and a failure
// returns false, with a line for the user where the function takes one. The functions share no
// state. An empty saturation or value means the full span; it stays empty when read and is widened
// only when written as JSON or made into a detection class.
constexpr std::int32_t LEVEL_TOP = 255;

std::vector<std::int32_t> orWhole(const std::vector<std::int32_t>& range)
{
  return range.empty() ? std::vector<std::int32_t>{0, LEVEL_TOP} : range;
}

// Checks the numbers but not how many there are: [5] passes here, and detectionClass later refuses
// it. On failure `values` keeps those read so far.
bool rangeFromJson(const nlohmann::json& range, std::vector<std::int32_t>& values)
{
  if (!range.is_array())
    return false;
  values.clear();
  for (const nlohmann::json& number : range)
  {
    std::int32_t value = 0;
    if (!wholeNumber(number, value))
      return false;
    values.push_back(value);
  }
  return true;
}

bool classFromJson(const nlohmann::json& item, std::size_t index, ClassRanges& colour, std::string& why)
{
  // Counted from 1 for the reader, and used until the class's own name is known.
  const std::string which = "colour class " + std::to_string(index + 1);
  if (!item.is_object())
  {
    why = which + " is not an object of a name and ranges";
    return false;
  }
  // Refusing unknown keys matters because saturation and value are optional: a misspelt
  // "saturaton" would otherwise count as left out and widen the class to [0, 255].
  for (const auto& entry : item.items())
    if (entry.key() != "name" && entry.key() != "hue" && entry.key() != "saturation" && entry.key() != "value")
    {
      why = which + ": unknown key \"" + entry.key() + "\": a class is {\"name\", \"hue\", \"saturation\", \"value\"}";
      return false;
    }
  const nlohmann::json name = item.value("name", nlohmann::json());
  if (!name.is_string())
  {
    why = which + ": name must be a string";
    return false;
  }
  colour.name = name.get<std::string>();
  const std::pair<const char*, std::vector<std::int32_t>*> ranges[] = {
      {"hue", &colour.hue}, {"saturation", &colour.saturation}, {"value", &colour.value}};
  for (const auto& range : ranges)
  {
    range.second->clear();
    const bool given = item.contains(range.first);
    // Only hue must be there. A missing saturation stays empty, but one given as null is refused,
    // as it is not a list.
    if ((given || std::string(range.first) == "hue") &&
        !(given && rangeFromJson(item.at(range.first), *range.second)))
    {
      why = "colour " + colour.name + ": " + range.first + " must be [MIN, MAX], two whole numbers";
      return false;
    }
  }
  return true;
}

}  // namespace

bool wholeNumber(const nlohmann::json& number, std::int32_t& value)
{
  // Tested first because is_number_integer also holds for unsigned numbers: 18446744073709551615
  // read as a long long would turn into -1 and pass the range check below.
  if (number.is_number_unsigned())
  {
    if (number.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<std::int32_t>::max()))
      return false;
    value = static_cast<std::int32_t>(number.get<unsigned long long>());
    return true;
  }
  if (number.is_number_integer())
  {
    const long long wide = number.get<long long>();
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
      return false;
    value = static_cast<std::int32_t>(wide);
    return true;
  }
  if (!number.is_number_float())
    return false;
  // A double without a fraction, as the finder reads YAML's 40.0.
  const double d = number.get<double>();
  // The range is checked before the cast, which is undefined for a double no int32 holds. The
  // negated form also turns NaN away. 40.0 passes, 40.5 does not.
  if (!(d >= std::numeric_limits<std::int32_t>::min() && d <= std::numeric_limits<std::int32_t>::max()) ||
      std::floor(d) != d)
    return false;
  value = static_cast<std::int32_t>(d);
  return true;
}

// `body` must already be an object, since value() throws on anything else. A missing key reads as
// null and is refused.
bool clickFromJson(const nlohmann::json& body, int& column, int& row, std::string& why)
{
  const nlohmann::json given[] = {body.value("column", nlohmann::json()), body.value("row", nlohmann::json())};
  std::int32_t read[2] = {0, 0};
  for (int i = 0; i < 2; ++i)
    if (!wholeNumber(given[i], read[i]))
    {
      // Judges the first number that failed: 3000000000 is whole and gets the frame message, 12.5
      // does not.
      const bool whole = given[i].is_number_integer() ||
                         (given[i].is_number_float() && std::floor(given[i].get<double>()) == given[i].get<double>());
      // Echoed as given: a whole number too large for an int lies outside every frame.
      why = whole ? "column " + given[0].dump() + ", row " + given[1].dump() + " is outside the camera frame"
                  : "column and row must be whole numbers";
      return false;
    }
  column = read[0];
  row = read[1];
  return true;
}

nlohmann::json classesJson(const std::vector<ClassRanges>& classes)
{
  nlohmann::json list = nlohmann::json::array();
  for (const ClassRanges& colour : classes)
    list.push_back({{"name", colour.name},
                    {"hue", colour.hue},
                    {"saturation", orWhole(colour.saturation)},
                    {"value", orWhole(colour.value)}});
  return list;
}

bool classesFromJson(const nlohmann::json& list, std::vector<ClassRanges>& classes, std::string& why)
{
  if (!list.is_array())
  {
    why = "colours must be a list of classes, each {\"name\", \"hue\", \"saturation\", \"value\"}";
    return false;
  }
  // Read into a list apart, so `classes` is unchanged when a later class fails.
  std::vector<ClassRanges> read(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!classFromJson(list[i], i, read[i], why))
      return false;
  classes = std::move(read);
  return true;
}

bool detectionClass(const ClassRanges& ranges, HsvClass& colour)
{
  // Hue is not widened, so an empty one fails the size check, before `colour` is touched.
  const std::vector<std::int32_t> saturation = orWhole(ranges.saturation);
  const std::vector<std::int32_t> value = orWhole(ranges.value);
  if (ranges.hue.size() != 2 || saturation.size() != 2 || value.size() != 2)
    return false;
  colour.name = ranges.name;
  colour.hueMin = ranges.hue[0];
  colour.hueMax = ranges.hue[1];
  colour.saturationMin = saturation[0];
  colour.saturationMax = saturation[1];
  colour.valueMin = value[0];
  colour.valueMax = value[1];
  return true;
}

ClassRanges rangesOf(const HsvClass& colour)
{
  return ClassRanges{colour.name,
                     {colour.hueMin, colour.hueMax},
                     {colour.saturationMin, colour.saturationMax},
                     {colour.valueMin, colour.valueMax}};
}

}  // namespace tandrik
