// Named colour classes: membership of one pixel and the check of a list
// (see colour_classes.h).
#include "detection/colour_classes.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#include "detection/names.h"

namespace tandrik {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

void appendEscaped(char c, std::string& out)
{
  static const char HEX[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  if (c == '"' || c == '\\')
    out += {'\\', c};
  else if (c == '\n')
    out += "\\n";
  else if (c == '\t')
    out += "\\t";
  else if (c == '\r')
    out += "\\r";
  else if (isControl(byte))
    out += {'\\', 'x', HEX[byte >> 4], HEX[byte & 0xf]};
  else
    out += c;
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
  if (c.name.size() > LONGEST_COLOUR_NAME)
    return colourLabel(c.name) + ": name longer than " + std::to_string(LONGEST_COLOUR_NAME) + " characters";
  if (!isName(c.name))
    return colourLabel(c.name) + ": name must be a letter, then letters, digits or _";
  for (const std::string& fault : {rangeError("hue", c.hueMin, c.hueMax, 179, true),
                                   rangeError("saturation", c.saturationMin, c.saturationMax, 255, false),
                                   rangeError("value", c.valueMin, c.valueMax, 255, false)})
    if (!fault.empty())
      return colourLabel(c.name) + ": " + fault;
  return "";
}

bool inRange(int x, int min, int max) { return x >= min && x <= max; }

}  // namespace

std::string quotedText(const std::string& text, std::size_t longest)
{
  std::size_t shown = std::min(text.size(), longest);
  // Never half a UTF-8 character: back off over its continuation bytes.
  while (shown < text.size() && shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xc0) == 0x80)
    --shown;
  std::string out = "\"";
  for (std::size_t i = 0; i < shown; ++i)
    appendEscaped(text[i], out);
  if (shown < text.size())
    out += "...";
  return out + '"';
}

bool isPrintable(const std::string& text)
{
  return std::none_of(text.begin(), text.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

std::string colourLabel(const std::string& name)
{
  if (name.size() <= LONGEST_COLOUR_NAME && isPrintable(name))
    return "colour " + name;
  return "colour " + quotedText(name, LONGEST_COLOUR_NAME);
}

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
      return colourLabel(c.name) + ": name given twice";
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
