#pragma once

class QWidget;

namespace tavrel {

// The police kind's Test command: one card read on the reader in the Police
// slot, its guest XML shown in a plain message box (or a note that nothing
// was read). Does nothing when the slot is empty.
void ShowPoliceTestBox(QWidget* owner);

} // namespace tavrel
