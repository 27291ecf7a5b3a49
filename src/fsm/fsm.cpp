/*
 * Runs a state machine whose changes all pass through request() and carryOut(). carryOut checks
 * the request, runs the old state's exit action, switches the state and runs the new entry action.
 * A request made inside an action is parked in pending_ and picked up by the loop of the outer
 * request(). Most refused requests print an error and go to Off through fail().
 */
#include "fsm/fsm.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace fzw {

FSM::FSM() : diagnostics_(&std::cout) {
  for (char c = 'a'; c <= 'z'; ++c) validStateCharacters_.insert(c);
  for (char c = 'A'; c <= 'Z'; ++c) validStateCharacters_.insert(c);
  validStateCharacters_.insert('_');
  // The lambda calls enterOff() virtually at entry time, so a subclass's override takes effect
  // although the state is bound here.
  defineState("Off", [this](const Args&) { enterOff(); });
}

void FSM::defineState(const std::string& name, EnterAction enter, ExitAction exit) {
  states_[name] = StateActions{std::move(enter), std::move(exit)};
}

void FSM::enterOff() {
  std::cout.flush();
  std::exit(1);
}

void FSM::print(const std::string& line) {
  *diagnostics_ << line << '\n' << std::flush;
}

void FSM::request(const Value& state, Args args) {
  // There is one slot: a later request from the same action replaces the earlier one.
  if (inAction_) {
    // An entry action's request is its last act: carry it out once the action has returned.
    pending_ = Pending{state, std::move(args)};
    return;
  }
  carryOut(state, args);
  while (pending_) {
    // Moved out and cleared before it runs, because the entry action may park the next request in
    // the same slot.
    Pending next = std::move(*pending_);
    pending_.reset();
    carryOut(next.state, next.args);
  }
}

void FSM::fail() {
  request("Off");
}

void FSM::carryOut(const Value& requested, const Args& args) {
  if (halted_ && halted_()) return;
  const auto* name = std::get_if<std::string>(&requested);
  const bool isOff = name && *name == "Off";
  if (!isOff && !transitions_) {
    print("Error: No transitions defined!");
    return fail();
  }
  if (!name) {
    print("Error: State " + valueToText(requested) + " is not a string!");
    return fail();
  }
  for (char c : *name) {
    if (!validStateCharacters_.count(c)) {
      print("Error: State " + *name + " has invalid characters.");
      return fail();
    }
  }
  auto target = states_.find(*name);
  if (target == states_.end() || !target->second.enter) {
    print("Error: State " + *name + " does not exist.");
    return fail();
  }
  // Ends here without fail(), and applies to Off too: a machine still in Off that gets a bad
  // request prints this second error and does not run enterOff().
  if (*name == state_) {
    print("Error: Already in State " + *name + ".");
    return;
  }
  if (!isOff) {
    static const std::vector<std::string> none;
    auto row = transitions_->find(state_);
    const auto& allowed = row == transitions_->end() ? none : row->second;
    if (std::find(allowed.begin(), allowed.end(), *name) == allowed.end()) {
      print("Error: Cannot transition from " + state_ + " to " + *name + ".");
      return fail();
    }
  }

  struct ActionScope {
    bool& flag;
    explicit ActionScope(bool& f) : flag(f) { flag = true; }
    ~ActionScope() { flag = false; }
  };
  {
    auto current = states_.find(state_);
    if (current != states_.end() && current->second.exit) {
      ActionScope scope(inAction_);
      current->second.exit();
    }
  }
  // Set between the two actions: exit still sees the old name in state(), entry sees the new one.
  state_ = *name;
  ActionScope scope(inAction_);
  target->second.enter(args);
}

}  // namespace fzw
