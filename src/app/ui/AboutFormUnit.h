/*
 * Declares the About dialog and the function that shows it modally over an owner window; its
 * widgets are public members.
 */
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavrel {

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* owner);

    QLabel* lblAppTitle;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QLabel* lblCompany;
    QPlainTextEdit* Memo;
    QPushButton* btnOK;
};

void ShowAboutForm(QWidget* owner);

} // namespace tavrel
