// One call of a finder's service, waited for a while at most, on the
// tuner's TimedCalls: what every request that asks the finder goes through.
#ifndef TANDRIK_TUNER_TIMED_SERVICE_CALL_H
#define TANDRIK_TUNER_TIMED_SERVICE_CALL_H

#include <chrono>
#include <memory>
#include <string>

#include <ros/service.h>

#include "tuner/timed_calls.h"

namespace tandrik {

// ros::service::call of `service` with `call`, waited for `timeout`. Done:
// `call` holds the answer, and `answered` whether a finder gave one. The
// call and its outcome are shared with its thread, which may outlast the
// request that made it.
template <typename Service>
TimedCalls::Outcome timedServiceCall(TimedCalls& calls, const std::string& service, Service& call, bool& answered,
                                     std::chrono::milliseconds timeout)
{
  const auto shared = std::make_shared<Service>(call);
  const auto took = std::make_shared<bool>(false);
  const TimedCalls::Outcome outcome =
      calls.run([shared, took, service] { *took = ros::service::call(service, *shared); }, timeout);
  if (outcome == TimedCalls::Outcome::Done)
  {
    // Its thread has ended: what it wrote is there to read.
    call = *shared;
    answered = *took;
  }
  return outcome;
}

}  // namespace tandrik

#endif  // TANDRIK_TUNER_TIMED_SERVICE_CALL_H
