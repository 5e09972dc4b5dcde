# The warnings every target of the project is built with: each is a defect.
set(TANDRIK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                     # A macro tested in #if must be defined: an undefined
                     # CV_SIMD128 silently picks the slow branch.
                     -Wundef)
