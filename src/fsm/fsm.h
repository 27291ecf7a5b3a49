#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/value.h"

namespace fzw {

// A small state machine with named states. A state is an entry action (required, taking the
// request's arguments) and an optional exit action. `request` validates a change and carries it
// out. Entry actions end with their request; that request is recorded and carried out after the
// action returns, so the call depth never grows however many states follow one another.
class FSM {
 public:
  using Args = std::vector<Value>;
  using EnterAction = std::function<void(const Args&)>;
  using ExitAction = std::function<void()>;
  using TransitionTable = std::map<std::string, std::vector<std::string>>;

  FSM();
  virtual ~FSM() = default;
  FSM(const FSM&) = delete;
  FSM& operator=(const FSM&) = delete;

  // Asks for a change to `state` (any value: a non-text one is refused as the rules say).
  void request(const Value& state, Args args = {});
  void request(const char* state, Args args = {}) { request(Value(std::string(state)), args); }
  void request(const std::string& state, Args args = {}) { request(Value(state), args); }

  const std::string& state() const { return state_; }

  // Where the request errors are printed, one line each; standard output by default.
  void setDiagnosticStream(std::ostream& out) { diagnostics_ = &out; }

 protected:
  // Binds a state name to its actions ("enter" + name and "exit" + name).
  void defineState(const std::string& name, EnterAction enter, ExitAction exit = nullptr);
  void setTransitions(TransitionTable table) { transitions_ = std::move(table); }
  const std::optional<TransitionTable>& transitions() const { return transitions_; }
  // Off's entry action of the bare machine ends the process with status 1.
  virtual void enterOff();
  // Once `halted` answers true, no request is carried out any more: neither a state's exit nor
  // the next state's entry runs, and the machine's run ends where it stands.
  void setHaltCondition(std::function<bool()> halted) { halted_ = std::move(halted); }

 private:
  struct Pending {
    Value state;
    Args args;
  };
  struct StateActions {
    EnterAction enter;
    ExitAction exit;
  };

  void carryOut(const Value& state, const Args& args);
  void fail();
  void print(const std::string& line);

  std::string state_ = "Off";
  std::set<char> validStateCharacters_;
  std::optional<TransitionTable> transitions_;
  std::map<std::string, StateActions> states_;
  std::ostream* diagnostics_;
  bool inAction_ = false;
  std::optional<Pending> pending_;
  std::function<bool()> halted_;
};

}  // namespace fzw
