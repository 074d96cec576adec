/*
 * Runs the password prompt. AskPassword acts only when a password is wanted: it unpacks the
 * prompt's dialog template into a heap block, runs it modally through the owner view, and frees
 * the block whether the prompt returns or throws. PasswordPrompt handles the prompt's messages,
 * and its OK button stores the typed text through StorePassword, which replaces s.password with a
 * heap copy.
 */
#include "ui/password.h"

#include <cstring>

#include "resources/catalogue.h"
#include "resources/resources_data.h"
#include "core/fatal.h"
#include "ui/dialog_view.h"

namespace sfx {

bool PasswordPrompt::OnInitDialog(DialogView& view) {
  if (s_.useDialogFont && view.HasDialogFont()) view.SendDialogFont();
  view.Centre();
  return true;
}

void PasswordPrompt::OnSetFont(DialogView& view) {
  if (!s_.useDialogFont || !view.HasDialogFont()) return;
  if (view.Exists(kIdcPassword)) view.GiveDialogFont(kIdcPassword);
}

bool PasswordPrompt::OnCommand(DialogView& view, unsigned command) {
  if (command == static_cast<unsigned>(kIdcUnzip)) {  // OK
    // One character more than is held tells a password that would be cut.
    char typed[kPasswordMaxChars + 2] = {};
    // An empty field is ignored, and the prompt stays open.
    if (view.GetText(kIdcPassword, typed, sizeof typed) == 0 || typed[0] == '\0') return true;
    if (std::strlen(typed) > kPasswordMaxChars) {
      s_.platform.ShowBox(view.Handle(), FormatMessage(s_, kPasswordTooLongText, static_cast<int>(kPasswordMaxChars)),
                          kProgramTitle, kBoxError);
      return true;
    }
    // If the copy cannot be stored, the prompt stays open for another try.
    if (StorePassword(s_, typed)) view.End(1);
    return true;
  }
  if (command == static_cast<unsigned>(kIdcClose)) {  // Cancel
    view.End(0);
    return true;
  }
  return false;
}

bool StorePassword(Sfx& s, const char* text) {
  size_t length = std::strlen(text);
  // The old password is freed first, so a failed allocation leaves no password at all.
  if (s.password != nullptr) s.platform.Free(s.password);
  s.password = static_cast<char*>(s.platform.Alloc(length + 1));
  if (s.password == nullptr) return false;
  std::memcpy(s.password, text, length);
  s.password[length] = '\0';
  return true;
}

bool AskPassword(Sfx& s, MainDialogView& owner) {
  if (!s.passwordWanted) return true;
  uint8_t* block = static_cast<uint8_t*>(s.platform.Alloc(kPasswordTemplateBuffer));
  // FatalError does not return, so block is never null below.
  if (block == nullptr) FatalError(s, kNoResourcesText);
  // The decoder's result is not needed: the view refuses a template it cannot use.
  InflateToMemory(s, kPasswordTemplateBlock, kPasswordTemplateBlockSize, block,
                  static_cast<uint32_t>(kPasswordTemplateBuffer));
  PasswordPrompt prompt(s);
  int outcome;
  try {
    outcome = owner.RunPasswordPrompt(block, static_cast<uint32_t>(kPasswordTemplateBuffer), prompt);
  } catch (...) {
    // An exception leaving the prompt still frees the block before it goes on.
    s.platform.Free(block);
    throw;
  }
  s.platform.Free(block);
  // The low byte decides: OK (1) and "not created" (-1) go on, Cancel (0) stops.
  return (outcome & 0xFF) != 0;
}

}  // namespace sfx
