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

// The length in UTF-8 of the character at `text[i]` when it is one a line
// would not show as written, and its code point in `codePoint`; else 0.
// Those are the C1 controls (U+0080 to U+009F, NEL U+0085 among them), the
// line and paragraph separators U+2028 and U+2029, which a terminal or log
// viewer may take for a new line, and the bidirectional controls U+202A to
// U+202E and U+2066 to U+2069, which turn the text after them round.
std::size_t hiddenCharacterLength(const std::string& text, std::size_t i, unsigned& codePoint)
{
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  if (i + 1 < text.size() && byte(i) == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f)
  {
    codePoint = byte(i + 1);
    return 2;
  }
  if (i + 2 >= text.size() || byte(i) != 0xe2)
    return 0;
  const unsigned third = byte(i + 2);
  if (byte(i + 1) == 0x80 && third >= 0xa8 && third <= 0xae)
    codePoint = 0x2000 + (third & 0x3f);
  else if (byte(i + 1) == 0x81 && third >= 0xa6 && third <= 0xa9)
    codePoint = 0x2040 + (third & 0x3f);
  else
    return 0;
  return 3;
}

void appendCodePoint(unsigned codePoint, std::string& out)
{
  static const char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += HEX[(codePoint >> shift) & 0xf];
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
  for (std::size_t i = 0; i < shown;)
  {
    unsigned codePoint = 0;
    const std::size_t hidden = hiddenCharacterLength(text, i, codePoint);
    if (hidden > 0)
    {
      appendCodePoint(codePoint, out);
      i += hidden;
    }
    else
      appendEscaped(text[i++], out);
  }
  if (shown < text.size())
    out += "...";
  return out + '"';
}

bool isPrintable(const std::string& text)
{
  unsigned codePoint = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (isControl(static_cast<unsigned char>(text[i])) || hiddenCharacterLength(text, i, codePoint) > 0)
      return false;
  return true;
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
