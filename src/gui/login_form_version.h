#pragma once

namespace fzw {

// Counts the changes of the account box and of the password box that a later answer of the
// saved logins store must not undo: the player's typing and picks, and the launcher's clearing
// of the password. A call into the store takes a Stamp when it is asked; its answer may write a
// box only while that box has not changed since.
class LoginFormVersion {
 public:
  struct Stamp {
    unsigned name = 0;
    unsigned password = 0;
  };

  Stamp stamp() const { return {name_, password_}; }
  void nameChanged() { ++name_; }
  void passwordChanged() { ++password_; }

  bool nameUnchangedSince(const Stamp& asked) const { return asked.name == name_; }
  bool passwordUnchangedSince(const Stamp& asked) const { return asked.password == password_; }
  // A cookie belongs to a name: it may fill the password box only while neither box changed.
  bool unchangedSince(const Stamp& asked) const {
    return nameUnchangedSince(asked) && passwordUnchangedSince(asked);
  }

 private:
  unsigned name_ = 0;
  unsigned password_ = 0;
};

}  // namespace fzw
