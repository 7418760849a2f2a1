#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <utility>

namespace tavrel {

// A dialog window that cannot be resized, minimised or maximised.
void MakeFixedDialog(QDialog& dialog, const QString& caption);

// The font the settings and test dialogs were laid out for: "MS Sans Serif",
// 11 pixels high (a similar one where it is not installed).
void UseFormFont(QWidget& widget);

// Makes a control at a fixed place, named for the tests and tools that find
// it by name.
template <typename Control, typename... Args>
Control* Place(QWidget* parent, const char* name, QRect geometry, Args&&... args) {
    auto* control = new Control(std::forward<Args>(args)..., parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
}

} // namespace tavrel
