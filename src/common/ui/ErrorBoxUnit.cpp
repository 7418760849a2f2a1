/*
 * Shows modal message boxes whose texts are taken as UTF-8. Each call blocks in exec until the box
 * is closed, so it needs a QApplication and belongs on its thread.
 */
#include "common/ui/ErrorBoxUnit.h"

#include <QApplication>
#include <QMessageBox>

namespace tavrel {

void ShowErrorBox(QWidget* parent, const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                    QString::fromStdString(message), QMessageBox::Ok, parent);
    box.exec();
}

void ShowNote(QWidget* parent, const std::string& text, TNoteIcon icon) {
    // An error note carries the same icon as ShowErrorBox, but keeps the fixed caption.
    QMessageBox::Icon boxIcon = icon == TNoteIcon::Information ? QMessageBox::Information
                                : icon == TNoteIcon::Error     ? QMessageBox::Critical
                                                               : QMessageBox::NoIcon;
    QMessageBox box(boxIcon, QStringLiteral("提示"), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.exec();
}

} // namespace tavrel
