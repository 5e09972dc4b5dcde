// The names that a user gives a colour class or a robot: each becomes a
// part of a ROS name (a robot's NAME/pair_odom) or a word on the annotated
// frame, so both are held to the rule that ROS names a name's parts by.
#ifndef TANDRIK_NAMES_H
#define TANDRIK_NAMES_H

#include <algorithm>
#include <string>

namespace tandrik {

inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A letter, then letters, digits or '_'.
inline bool isName(const std::string& name)
{
  if (name.empty() || !isAsciiLetter(name[0]))
    return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; });
}

}  // namespace tandrik

#endif  // TANDRIK_NAMES_H
