#pragma once

#include "driver/DriverWireUnit.h"

#include <QDialog>
#include <vector>

class QLineEdit;
class QPushButton;

namespace tavrel {

class TDriverHost;

// The settings a driver module declares, one line each (its label and its
// value, the default while the desk has set none), saved into the module's
// section of Option.ini: the Options command of a kind run by a module.
class TDriverOptionForm : public QDialog {
public:
    TDriverOptionForm(QWidget* owner, TDriverHost& host, const TDriverInfo& info);

    // One edit per declared setting, named after it.
    std::vector<QLineEdit*> Edits;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    void OKBtnClick();

    TDriverHost& host_;
    std::vector<TDriverSetting> settings_;
};

// Shows the module's settings modally; says so in a note when the module
// declares none or cannot be used (the log has why). A module whose settings
// were saved is started afresh with them at its next operation.
void ShowDriverOptionForm(QWidget* owner, TDriverHost& host);

} // namespace tavrel
