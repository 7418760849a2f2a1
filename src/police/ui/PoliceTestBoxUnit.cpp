/*
 * Reads one card through the Police slot and shows the outcome in a modal box, holding the caller
 * until the box is closed.
 */
#include "police/ui/PoliceTestBoxUnit.h"

#include "police/BasePoliceUnit.h"
#include "settings/LogFileUnit.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

namespace tavrel {

void ShowPoliceTestBox(QWidget* owner) {
    if (!Police)
        return;
    std::unique_ptr<TGuest> guest =
        Police->Exclusive([](TBasePolice& reader) { return reader.ReadCard(); });
    // A null guest can mean either case, so the text names both.
    std::string text =
        guest ? GuestToXml(*guest, WriteLog) : "未读到身份证：读卡器上没有卡，或读卡失败。";
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QString::fromStdString(text), QMessageBox::Ok, owner);
    box.exec();
}

} // namespace tavrel
