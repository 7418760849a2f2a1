#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrel {

// The settings dialog of the CVR-100 reader.
class TOptionForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionForm(QWidget* owner);

    QLabel* Label2;
    QComboBox* PortNameCmb;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QCheckBox* IsSavePhotoChk;
    QLineEdit* PhotoSavePathEdit;
    QPushButton* Button1;

private:
    void FormCreate();
    void OKBtnClick();
    void Button1Click();
};

// Creates the dialog, shows it modally and destroys it.
void ShowReaderOptionDialog(QWidget* owner);

} // namespace tavrel
