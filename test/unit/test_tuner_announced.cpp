// The finder's colour classes as the tuner holds them: announcements on
// its topic and changes it answered as taken, in whatever order they
// arrive, never undo a newer change.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "tuner/announced_classes.h"

namespace tandrik {

namespace {

// What the tuner hears of the finder's classes, step by step: an
// announcement on its topic or a change it answered as taken, each at a
// moment in milliseconds.
enum class Heard
{
  Announced,
  Taken
};
struct HeardStep
{
  Heard how;
  char list;  // one of classesHeard's lists
  int atMs;
};

std::vector<ClassRanges> classesHeard(char list)
{
  const ClassRanges blue{"blue", {100, 130}, {100, 255}, {60, 255}};
  const ClassRanges red{"red", {170, 10}, {100, 255}, {60, 255}};
  switch (list)
  {
    case 'O':  // as the finder started
      return {blue, red};
    case 'A':  // blue's saturation changed
      return {ClassRanges{"blue", {100, 130}, {90, 250}, {60, 255}}, red};
    case 'a':  // red's saturation as a whole range, as [0, 255] is announced
      return {blue, ClassRanges{"red", {170, 10}, {}, {60, 255}}};
    case 'W':  // red's saturation [0, 255] written out
      return {blue, ClassRanges{"red", {170, 10}, {0, 255}, {60, 255}}};
    default:  // 'B': red's value changed
      return {blue, ClassRanges{"red", {170, 10}, {100, 255}, {70, 250}}};
  }
}

TEST(TunerAnnouncedClasses, AnAnnouncementSentBeforeAChangeArrivingAfterItsAnswerDoesNotUndoIt)
{
  const struct
  {
    const char* what;
    std::vector<HeardStep> steps;
    char inForce;  // at the last step, or `laterMs`
    int laterMs = 0;
  } cases[] = {
      {"the classes before the change, announced after its answer",
       {{Heard::Announced, 'O', 0}, {Heard::Taken, 'A', 10}, {Heard::Announced, 'O', 11}},
       'A'},
      {"its own announcement after the stale one, then another client's change",
       {{Heard::Announced, 'O', 0}, {Heard::Taken, 'A', 10}, {Heard::Announced, 'O', 11}, {Heard::Announced, 'A', 12},
        {Heard::Announced, 'B', 20}},
       'B'},
      {"its own announcement before its answer: what comes next is newer",
       {{Heard::Announced, 'O', 0}, {Heard::Announced, 'A', 9}, {Heard::Taken, 'A', 10}, {Heard::Announced, 'B', 20}},
       'B'},
      {"two changes taken before either is announced",
       {{Heard::Announced, 'O', 0}, {Heard::Taken, 'A', 10}, {Heard::Taken, 'B', 20}, {Heard::Announced, 'A', 21}},
       'B'},
      {"a whole range taken empty and announced written out is the same",
       {{Heard::Announced, 'O', 0}, {Heard::Taken, 'a', 10}, {Heard::Announced, 'W', 11}, {Heard::Announced, 'B', 20}},
       'B'},
      {"its announcement never comes: the newest passed over, once patience is out",
       {{Heard::Announced, 'O', 0}, {Heard::Taken, 'A', 10}, {Heard::Announced, 'B', 11}, {Heard::Announced, 'B', 1011}},
       'B'},
      {"the newest passed over, once patience is out without an announcement after it",
       {{Heard::Announced, 'O', 0}, {Heard::Taken, 'A', 10}, {Heard::Announced, 'B', 11}},
       'B',
       1011},
      {"nothing passed over: the change taken stays",
       {{Heard::Announced, 'O', 0}, {Heard::Taken, 'A', 10}},
       'A',
       5000},
  };
  using Clock = AnnouncedClasses::Clock;
  const Clock::time_point start = Clock::now();
  for (const auto& c : cases)
  {
    AnnouncedClasses classes(std::chrono::seconds(1));
    for (const HeardStep& step : c.steps)
    {
      const Clock::time_point at = start + std::chrono::milliseconds(step.atMs);
      if (step.how == Heard::Announced)
        classes.announced(classesHeard(step.list), at);
      else
        classes.taken(classesHeard(step.list), at);
    }
    std::vector<ClassRanges> held;
    const int queryMs = c.laterMs != 0 ? c.laterMs : c.steps.back().atMs;
    ASSERT_TRUE(classes.inForce(held, start + std::chrono::milliseconds(queryMs))) << c.what;
    EXPECT_TRUE(sameClasses(held, classesHeard(c.inForce))) << c.what;
  }
}

}  // namespace
}  // namespace tandrik
