/*
 * Shows the reader's port and photo settings in a fixed-size modal dialog and writes them back on
 * OK. The constructor builds the widgets, connects the buttons and then fills the fields from a
 * snapshot of PoliceOption. OK takes a new snapshot, changes the three values shown, assigns it
 * back and then saves it; Cancel closes the dialog without touching the settings. The folder
 * button changes only the path field, so a chosen folder counts once OK is pressed.
 */
#include "police/ui/OptionFormUnit.h"

#include "common/ui/DialogLayoutUnit.h"
#include "common/ui/ErrorBoxUnit.h"
#include "police/OptionUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tavrel {

TOptionForm::TOptionForm(QWidget* owner) : QDialog(owner) {
    MakeFixedDialog(*this, QStringLiteral("华视CVR100-U扫描仪接口配置"));
    UseFormFont(*this);
    setFixedSize(318, 233);

    Label2 = new QLabel(QStringLiteral("端    口："), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(36, 35, 48, 13);

    PortNameCmb = new QComboBox(this);
    PortNameCmb->setObjectName(QStringLiteral("PortNameCmb"));
    PortNameCmb->setGeometry(96, 31, 177, 21);
    PortNameCmb->setEditable(false);
    // The setting holds an item's text, not its index: items may be reordered freely, but a
    // renamed one no longer matches a stored value.
    for (const char* name : {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "USB1", "USB2", "USB3",
                             "USB4", "USB5", "USB6", "Auto"})
        PortNameCmb->addItem(QString::fromLatin1(name));

    OKBtn = new QPushButton(QStringLiteral("确定"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(74, 180, 73, 23);
    OKBtn->setDefault(true);

    CancelBtn = new QPushButton(QStringLiteral("取消"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(194, 180, 73, 23);
    // Push buttons in a QDialog become the default while they have the focus; switching this off
    // keeps the Enter key on OK.
    CancelBtn->setAutoDefault(false);

    IsSavePhotoChk = new QCheckBox(QStringLiteral("将照片存储到以下位置"), this);
    IsSavePhotoChk->setObjectName(QStringLiteral("IsSavePhotoChk"));
    IsSavePhotoChk->setGeometry(40, 96, 209, 17);

    PhotoSavePathEdit = new QLineEdit(this);
    PhotoSavePathEdit->setObjectName(QStringLiteral("PhotoSavePathEdit"));
    PhotoSavePathEdit->setGeometry(40, 120, 169, 21);

    Button1 = new QPushButton(QStringLiteral("选择..."), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(208, 120, 65, 25);
    Button1->setAutoDefault(false);

    // Each call puts its second widget right after its first, so the pairs have to follow the
    // chain from its start.
    setTabOrder(PortNameCmb, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, IsSavePhotoChk);
    setTabOrder(IsSavePhotoChk, PhotoSavePathEdit);
    setTabOrder(PhotoSavePathEdit, Button1);

    connect(OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button1, &QPushButton::clicked, this, &TOptionForm::Button1Click);
    // Comes last, since it writes into the widgets created above.
    FormCreate();
}

// Finds the stored port by its text, ignoring case: "usb1" selects USB1 at index 6. A name that is
// not in the list, or an empty one, leaves -1, which shows the box with nothing selected.
void TOptionForm::FormCreate() {
    TOption::TValues values = PoliceOption->Snapshot();
    int found = -1;
    for (int i = 0; i < PortNameCmb->count(); ++i) {
        if (PortNameCmb->itemText(i).compare(QString::fromStdString(values.PortName),
                                             Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    PortNameCmb->setCurrentIndex(found);
    IsSavePhotoChk->setChecked(values.IsSavePhoto);
    PhotoSavePathEdit->setText(QString::fromStdString(values.PhotoSavePath));
}

void TOptionForm::OKBtnClick() {
    // The dialog closes with OK whatever happens below, as its button says.
    setResult(QDialog::Accepted);
    // Settings the dialog does not show keep their values.
    TOption::TValues values = PoliceOption->Snapshot();
    // No selection is stored as an empty name, which FormCreate turns back into no selection.
    values.PortName =
        PortNameCmb->currentIndex() < 0 ? std::string() : PortNameCmb->currentText().toStdString();
    values.IsSavePhoto = IsSavePhotoChk->isChecked();
    values.PhotoSavePath = PhotoSavePathEdit->text().toStdString();
    // In force for the next card read at once, saved or not.
    PoliceOption->Assign(values);
    // An exception must not leave a slot that Qt calls, so a failed save ends here as an error
    // box, and the restart note appears only after a save that worked.
    try {
        PoliceOption->Save();
        ShowNote(this, "请重新启动程序,以启用设置的参数！", TNoteIcon::Information);
    } catch (const std::exception& e) {
        ShowErrorBox(this, e.what());
    }
    accept();
}

void TOptionForm::Button1Click() {
    // The browser opens at the root, whatever path the field holds.
    QFileDialog browser(parentWidget() ? parentWidget() : this,
                        QStringLiteral("选择照片文件保存的路径"), QStringLiteral("/"));
    browser.setFileMode(QFileDialog::Directory);
    // Folders only, the whole tree from the top, no button that makes folders.
    browser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                       QFileDialog::ReadOnly);
    // A cancelled browser leaves the path field as it was.
    if (browser.exec() == QDialog::Accepted && !browser.selectedFiles().isEmpty())
        PhotoSavePathEdit->setText(browser.selectedFiles().first());
}

void ShowReaderOptionDialog(QWidget* owner) {
    // The result of exec is not needed, because OK has already stored the values by the time it
    // returns.
    TOptionForm form(owner);
    form.exec();
}

} // namespace tavrel
