// The programs' one command-line option of their own: --help (or -h)
// anywhere among the arguments prints the usage, and the program then ends
// with status 0, having started nothing. ROS's own arguments (NAME:=VALUE,
// __name:=NAME) never take that form.
#ifndef TANDRIK_HELP_OPTION_H
#define TANDRIK_HELP_OPTION_H

#include <cstring>
#include <iostream>

namespace tandrik {

// Prints `usage` to standard output when the arguments ask for help, and
// says whether they did.
inline bool printedUsageIfAsked(int argc, char** argv, const char* usage)
{
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
    {
      std::cout << usage;
      return true;
    }
  return false;
}

}  // namespace tandrik

#endif  // TANDRIK_HELP_OPTION_H
