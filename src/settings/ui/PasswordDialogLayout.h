#pragma once

#include <QString>
#include <utility>
#include <vector>

class QDialog;
class QLineEdit;
class QPushButton;

namespace tavrel {

// The common frame of the two password dialogs: a picture on the left, one
// labelled masked entry per row, "确定" (default) and "取消" (cancel) at the
// bottom right, fixed size. Returns the entries in order and the two buttons.
struct TPasswordDialogParts {
    std::vector<QLineEdit*> entries;
    QPushButton* ok;
    QPushButton* cancel;
};
TPasswordDialogParts BuildPasswordDialog(QDialog& dialog, const QString& caption,
                                         const std::vector<QString>& labels);

// The entry's text without blanks and control characters at either end.
std::string TrimmedText(const QLineEdit& entry);

} // namespace tavrel
