/*
 * Keeps a queue of windows waiting to close and at most one window being asked, and answers each
 * event with the step to carry out. stayed() and closed() for the asked window free that slot, and
 * next() fills it from the queue unless staying cancelled a quit. A request made while a window is
 * being asked only queues.
 */
#include "core/quit.h"

#include <algorithm>

namespace kivo {

namespace {

bool contains(const std::deque<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

}  // namespace

CloseStep Closing::close_window(std::string label) {
  if (quitting_ || asking_ == label || contains(pending_, label)) return {};
  pending_.push_back(std::move(label));
  return asking_ ? CloseStep{} : next();
}

CloseStep Closing::quit(std::vector<std::string> labels) {
  if (quitting_) return {};
  quitting_ = true;
  // Windows already asked or queued are skipped, so each is asked once. With A asked and B queued,
  // a quit of A, B, C leaves B, C in the queue.
  for (std::string& label : labels) {
    if (asking_ != label && !contains(pending_, label)) pending_.push_back(std::move(label));
  }
  return asking_ ? CloseStep{} : next();
}

void Closing::page_objected(std::string_view label) {
  if (asking_ == label) objected_ = true;
}

CloseStep Closing::stayed(std::string_view label) {
  if (asking_ != label) return {};
  asking_.reset();
  objected_ = false;
  if (quitting_) {
    // Staying on one page cancels the quit: nothing else closes.
    quitting_ = false;
    pending_.clear();
    return {};
  }
  return next();
}

CloseStep Closing::closed(std::string_view label) {
  if (asking_ != label) {
    std::erase(pending_, label);
    // A quit whose remaining windows all went by themselves is over too.
    if (!asking_ && quitting_ && pending_.empty()) return next();
    return {};
  }
  asking_.reset();
  objected_ = false;
  return next();
}

CloseStep Closing::timed_out(std::string_view label) {
  if (asking_ != label || objected_) return {};
  // asking_ stays set here: the queue moves on only when closed() reports this window gone.
  return {CloseStep::Kind::Force, *asking_};
}

CloseStep Closing::next() {
  if (!pending_.empty()) {
    asking_ = std::move(pending_.front());
    pending_.pop_front();
    objected_ = false;
    return {CloseStep::Kind::Ask, *asking_};
  }
  // quitting_ stays true, so later close and quit requests get an empty step.
  if (quitting_) return {CloseStep::Kind::Quit, {}};
  return {};
}

}  // namespace kivo
