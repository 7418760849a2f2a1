#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrel {

class TDateTime;

// Tries the door-lock encoder by hand. Writing a card keeps the record
// database exactly as a PMS request does, without the minute moves.
class TDoorlockTestForm : public QDialog {
    Q_OBJECT
public:
    // `now` is the moment the default check-in and check-out times count from.
    TDoorlockTestForm(QWidget* owner, const TDateTime& now);

    QPushButton* OpenPortBtn;
    QPushButton* beepBtn;
    QPushButton* ClosePortBtn;
    QLabel* Label2;
    QLineEdit* RoomBuildingCodeTxt;
    QLabel* Label3;
    QLineEdit* RoomFloorCodeTxt;
    QLabel* Label4;
    QLineEdit* RoomNoTxt;
    QLabel* Label7;
    QLineEdit* CheckInDateTimeTxt;
    QLabel* Label8;
    QLineEdit* CheckOutDateTimeTxt;
    QPushButton* WriteCardBtn;
    QCheckBox* IsCopyCheckBox;
    QLabel* Label1;
    QLineEdit* CardNoTxt;
    QPushButton* ReadCardBtn;
    QPushButton* EraseCardBtn;

private:
    void WriteCardBtnClick();
    void ReadCardBtnClick();
};

void ShowDoorlockTestForm(QWidget* owner);

} // namespace tavrel
