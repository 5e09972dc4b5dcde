// When the finder's next status on /diagnostics is due: a period after the
// last one, on the clock the statuses are stamped by. No ROS here, so that
// the rule can be tested with times of the test's choosing; in plain
// seconds, so that no period the settings allow, added to any time, can
// leave what a ros::Time or ros::Duration holds and throw.
#ifndef TANDRIK_STATUS_SCHEDULE_H
#define TANDRIK_STATUS_SCHEDULE_H

namespace tandrik {

class StatusSchedule
{
public:
  enum class Tick
  {
    NOT_YET,    // no status due
    DUE,        // a status is due now; the next one a period later
    RESTARTED,  // the clock went back: the next status a period from now
  };

  // The first status is due a period after `start`.
  StatusSchedule(double periodSeconds, double start)
      : period_(periodSeconds), next_(start + periodSeconds), last_(start)
  {
  }

  // What is due at `now`. A clock that went back (a recording played again
  // with its clock, a simulation reset) would otherwise leave the next
  // status due at a time of its last run, which the new run may never
  // reach: the schedule starts again from it instead.
  Tick at(double now)
  {
    if (now < last_)
    {
      last_ = now;
      next_ = now + period_;
      return Tick::RESTARTED;
    }
    last_ = now;
    if (now < next_)
      return Tick::NOT_YET;
    next_ = now + period_;
    return Tick::DUE;
  }

private:
  double period_;
  double next_;
  double last_;
};

}  // namespace tandrik

#endif  // TANDRIK_STATUS_SCHEDULE_H
