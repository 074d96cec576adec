// The password prompt: asked before a run when the archive holds encrypted
// entries; the password typed is kept in s.password for the decryption.
#pragma once

#include <cstddef>

#include "core/state.h"

namespace sfx {

class DialogView;
class MainDialogView;

constexpr size_t kPasswordTemplateBuffer = 600;
// %d: kPasswordMaxChars.
constexpr char kPasswordTooLongText[] = "The password is too long (at most %d characters): please type it again.";

// The prompt's dialog procedure; the view it is given is the prompt's window.
class PasswordPrompt {
 public:
  explicit PasswordPrompt(Sfx& s) : s_(s) {}

  // Font and centring; the platform then focuses the password field.
  bool OnInitDialog(DialogView& view);
  // Only the password field gets the code-page font.
  void OnSetFont(DialogView& view);
  // A command by its whole value (id with notification 0); true when handled.
  bool OnCommand(DialogView& view, unsigned command);

 private:
  Sfx& s_;
};

// True when the run may go on, false when the user cancelled. Does not
// return (AbortRun) when the template buffer cannot be had.
bool AskPassword(Sfx& s, MainDialogView& owner);

// Replaces s.password by a copy of the whole text; false when no memory
// could be had, which leaves s.password null.
bool StorePassword(Sfx& s, const char* text);

}  // namespace sfx
