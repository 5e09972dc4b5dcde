// A topic of the finder's received only while it is asked for: the first
// ask subscribes, and a few seconds without one unsubscribe again, so that
// the finder sends nothing to the tuner while no page shows it.
#ifndef TANDRIK_TUNER_TOPIC_ON_DEMAND_H
#define TANDRIK_TUNER_TOPIC_ON_DEMAND_H

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include <ros/node_handle.h>
#include <ros/subscriber.h>
#include <ros/wall_timer.h>

namespace tandrik {

template <typename Message>
class TopicOnDemand
{
public:
  using Clock = std::chrono::steady_clock;
  using MessagePtr = typename Message::ConstPtr;

  // `topic` is resolved. A message is newest() for `fresh` after it came;
  // the topic is let go `idle` after the last ask.
  TopicOnDemand(ros::NodeHandle& node, std::string topic, Clock::duration fresh, Clock::duration idle)
      : node_(node), topic_(std::move(topic)), fresh_(fresh), idle_(idle)
  {
  }
  // A timer's stop waits for a callback of it that is running: it reads the
  // members that go before it.
  ~TopicOnDemand() { idleCheck_.stop(); }
  TopicOnDemand(const TopicOnDemand&) = delete;
  TopicOnDemand& operator=(const TopicOnDemand&) = delete;

  // The newest message, if one came within `fresh`; else null. Subscribes
  // when not subscribed.
  MessagePtr newest()
  {
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    asked_ = now;
    if (!subscriber_)
      subscribe();
    if (!newest_ || now - arrived_ > fresh_)
      return nullptr;
    return newest_;
  }

private:
  // With mutex_ held.
  void subscribe()
  {
    subscriber_ = node_.subscribe<Message>(topic_, 1, [this](const MessagePtr& message) {
      const std::lock_guard<std::mutex> arrived(mutex_);
      newest_ = message;
      arrived_ = Clock::now();
    });
    idleCheck_ = node_.createWallTimer(ros::WallDuration(1.0), [this](const ros::WallTimerEvent&) { letGoIfIdle(); });
  }

  void letGoIfIdle()
  {
    ros::Subscriber idle;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (Clock::now() - asked_ <= idle_)
        return;
      std::swap(idle, subscriber_);
      idleCheck_.stop();
      newest_.reset();
    }
    // Outside the lock: unsubscribing waits for a message being taken, which takes it.
    idle.shutdown();
  }

  ros::NodeHandle& node_;
  const std::string topic_;
  const Clock::duration fresh_;
  const Clock::duration idle_;
  std::mutex mutex_;  // guards all below
  Clock::time_point asked_;
  Clock::time_point arrived_;
  MessagePtr newest_;
  ros::Subscriber subscriber_;
  ros::WallTimer idleCheck_;
};

}  // namespace tandrik

#endif  // TANDRIK_TUNER_TOPIC_ON_DEMAND_H
