#pragma once

#include <QByteArray>

namespace fzw {

// Environment variables that the toolkit reads only while the application object is made.
// The launcher sets some of them for its own window; every one is put back afterwards, so that
// the programs the launcher starts (the game engine) inherit the player's environment, not the
// launcher's window settings.
class ToolkitEnvironment {
 public:
  // Sets `name` to `value`, remembering what it held the first time it is changed. Before other
  // threads start (it writes the environment).
  static void set(const char* name, const QByteArray& value);
  // Sets `name` to `value` only where the player has not set it.
  static void setUnlessSet(const char* name, const QByteArray& value);
  // Puts every variable changed since the last call back as it was, removing those that were
  // unset. After the application object is made, before other threads start.
  static void restore();
};

}  // namespace fzw
