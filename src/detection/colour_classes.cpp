// Named colour classes: membership of one pixel and the check of a list
// (see colour_classes.h).
#include "detection/colour_classes.h"

#include <set>
#include <sstream>
#include <utility>

namespace tandrik {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isName(const std::string& name)
{
  if (name.empty() || !isLetter(name[0]))
    return false;
  for (const char c : name)
    if (!isLetter(c) && !isDigit(c) && c != '_')
      return false;
  return true;
}

// The first fault of one range, or "".
std::string rangeError(const char* field, int min, int max, int top, bool wraps)
{
  std::ostringstream out;
  if (min < 0 || min > top || max < 0 || max > top)
    out << field << " [" << min << ", " << max << "] lies outside 0.." << top;
  else if (!wraps && min > max)
    out << field << " MIN " << min << " is above MAX " << max;
  return out.str();
}

// The first fault of one class; a class without a name is named by its
// place in the list, from 1.
std::string classError(const HsvClass& c, std::size_t place)
{
  if (c.name.empty())
    return "colour #" + std::to_string(place) + ": no name";
  if (!isName(c.name))
    return "colour " + c.name + ": name must be a letter, then letters, digits or _";
  for (const std::string& fault : {rangeError("hue", c.hueMin, c.hueMax, 179, true),
                                   rangeError("saturation", c.saturationMin, c.saturationMax, 255, false),
                                   rangeError("value", c.valueMin, c.valueMax, 255, false)})
    if (!fault.empty())
      return "colour " + c.name + ": " + fault;
  return "";
}

bool inRange(int x, int min, int max) { return x >= min && x <= max; }

}  // namespace

bool inColourClass(const HsvClass& colour, int hue, int saturation, int value)
{
  const bool hueIn = colour.hueMin <= colour.hueMax ? inRange(hue, colour.hueMin, colour.hueMax)
                                                    : (hue >= colour.hueMin || hue <= colour.hueMax);
  return hueIn && inRange(saturation, colour.saturationMin, colour.saturationMax) &&
         inRange(value, colour.valueMin, colour.valueMax);
}

std::string colourClassesError(const std::vector<HsvClass>& classes)
{
  if (classes.size() > MAX_COLOUR_CLASSES)
    return std::to_string(classes.size()) + " colour classes, at most " +
           std::to_string(MAX_COLOUR_CLASSES);
  std::set<std::string> names;
  for (std::size_t i = 0; i < classes.size(); ++i)
  {
    const HsvClass& c = classes[i];
    const std::string fault = classError(c, i + 1);
    if (!fault.empty())
      return fault;
    if (!names.insert(c.name).second)
      return "colour " + c.name + ": name given twice";
  }
  return "";
}

ColourClasses ColourClasses::checked(std::vector<HsvClass> classes, std::string& error)
{
  error = colourClassesError(classes);
  if (!error.empty())
    return ColourClasses();
  return ColourClasses(std::move(classes));
}

}  // namespace tandrik
