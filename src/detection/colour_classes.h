// Named colour classes: each a name and a box in the 8-bit HSV space of the
// library's BGR to HSV conversion, and the check that a list of them is one
// the detection can use.
#ifndef TANDRIK_COLOUR_CLASSES_H
#define TANDRIK_COLOUR_CLASSES_H

#include <cstddef>
#include <string>
#include <vector>

namespace tandrik {

// Ranges in cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV)'s 8-bit HSV, both ends
// included: hue 0..179, saturation and value 0..255. A hue range whose MIN
// lies above its MAX wraps through 0 (red: 172..8 is 172..179 and 0..8).
struct HsvClass
{
  std::string name;
  int hueMin = 0, hueMax = 179;
  int saturationMin = 0, saturationMax = 255;
  int valueMin = 0, valueMax = 255;
};

inline constexpr std::size_t MAX_COLOUR_CLASSES = 16;
// The longest name a class takes, in bytes: the annotated frame writes it.
inline constexpr std::size_t LONGEST_COLOUR_NAME = 32;

// `text` for a line of a refusal: in double quotes, with '"', '\\' and
// control bytes escaped (\n, \t, \r, else \xNN), and the characters that
// break a line or turn its direction round (C1 controls, U+2028, U+2029,
// the bidirectional controls) as \uNNNN; cut after `longest` bytes of it
// with "..." inside the quotes. So it never breaks the line.
std::string quotedText(const std::string& text, std::size_t longest);

// Whether `text` holds no control byte (below 0x20, or 0x7f) and none of
// the characters quotedText writes as \uNNNN: a refusal's line can show it
// as it is.
bool isPrintable(const std::string& text);

// How a refusal names the class `name`: "colour NAME" when the name is
// printable and at most LONGEST_COLOUR_NAME bytes, else "colour " and the
// name as quotedText gives it.
std::string colourLabel(const std::string& name);

// Whether a pixel of this hue, saturation and value belongs to the class.
bool inColourClass(const HsvClass& colour, int hue, int saturation, int value);

// What is wrong with a list of classes, as one short line naming the class
// and the field ("colour red: saturation MIN 200 is above MAX 100"; one
// without a name by its place from 1, "colour #2: no name"), or ""
// when the detection can use it: a name is a letter, then letters, digits or
// '_', at most LONGEST_COLOUR_NAME bytes, no name twice, at most MAX_COLOUR_CLASSES classes, hue within 0..179,
// saturation and value within 0..255 with MIN <= MAX.
std::string colourClassesError(const std::vector<HsvClass>& classes);

// A list of classes that has passed the check.
class ColourClasses
{
public:
  // The classes, or, when `classes` fails the check, none and the reason in
  // `error` (which is cleared on success).
  static ColourClasses checked(std::vector<HsvClass> classes, std::string& error);

  ColourClasses() = default;
  const std::vector<HsvClass>& list() const { return classes_; }
  std::size_t size() const { return classes_.size(); }
  const HsvClass& operator[](std::size_t i) const { return classes_[i]; }

private:
  explicit ColourClasses(std::vector<HsvClass> classes) : classes_(std::move(classes)) {}
  std::vector<HsvClass> classes_;
};

}  // namespace tandrik

#endif  // TANDRIK_COLOUR_CLASSES_H
