# The warnings every target of the project is built with: each is a defect.
set(TANDRIK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
