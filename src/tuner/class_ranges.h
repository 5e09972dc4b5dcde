// A colour class as the finder's messages carry it: a name and its ranges,
// each [MIN, MAX] or, for saturation and value, empty for [0, 255]. Kept
// apart from the detection core's class, whose name the generated message
// types share: a unit that speaks to the finder sees only this one.
#ifndef TANDRIK_TUNER_CLASS_RANGES_H
#define TANDRIK_TUNER_CLASS_RANGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tandrik {

struct ClassRanges
{
  std::string name;
  std::vector<std::int32_t> hue, saturation, value;
};

}  // namespace tandrik

#endif  // TANDRIK_TUNER_CLASS_RANGES_H
