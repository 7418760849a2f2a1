/*
 * Shows a module's declared settings as a dialog and stores what the desk enters.
 * ShowDriverOptionForm first asks the host whether the module can be used and has settings, and
 * only then opens the form. The constructor fills one edit per setting from the settings file, and
 * OKBtnClick writes the edits back and restarts the host. Cancel closes the dialog without
 * writing.
 */
#include "driver/ui/DriverOptionFormUnit.h"

#include "common/IniFile.h"
#include "common/ui/DialogLayoutUnit.h"
#include "common/ui/ErrorBoxUnit.h"
#include "driver/DriverHostUnit.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrel {

// The settings are copied, so info may go after construction, but the host is held by reference
// and must outlive the dialog.
TDriverOptionForm::TDriverOptionForm(QWidget* owner, TDriverHost& host, const TDriverInfo& info)
    : QDialog(owner), host_(host), settings_(info.Settings) {
    MakeFixedDialog(*this, QStringLiteral("驱动模块设置"));
    auto* layout = new QVBoxLayout(this);
    auto* title =
        new QLabel(QString::fromStdString(info.Name + "（" + host.Options().Library + "）"));
    title->setObjectName(QStringLiteral("ModuleLbl"));
    layout->addWidget(title);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const TDriverHostOptions& options = host.Options();
    TIniFile ini(options.SettingsFile);
    for (const TDriverSetting& setting : settings_) {
        auto* edit = new QLineEdit(QString::fromStdString(
            ini.ReadString(options.SettingsSection, setting.Name, setting.Default)));
        edit->setObjectName(QString::fromStdString(setting.Name));
        form->addRow(QString::fromStdString(setting.Label), edit);
        // Edits and settings_ grow in the same order, and OKBtnClick pairs them by index.
        Edits.push_back(edit);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    OKBtn = buttons->button(QDialogButtonBox::Ok);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = buttons->button(QDialogButtonBox::Cancel);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    layout->addWidget(buttons);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TDriverOptionForm::OKBtnClick() {
    GuardedByErrorBox(this, [&] {
        // The file as it is now: only the module's own keys change.
        const TDriverHostOptions& options = host_.Options();
        TIniFile ini(options.SettingsFile);
        for (size_t i = 0; i < settings_.size(); ++i)
            ini.WriteString(options.SettingsSection, settings_[i].Name,
                            Edits[i]->text().toStdString());
        // The file is updated before Restart so that the fresh start finds the new values. accept
        // comes last: an exception from an earlier step skips it, and the dialog does not report
        // success.
        ini.UpdateFile();
        host_.Restart();
        accept();
    });
}

void ShowDriverOptionForm(QWidget* owner, TDriverHost& host) {
    std::optional<TDriverInfo> info = host.Usable();
    if (!info) {
        ShowNote(owner, "驱动模块 " + host.Options().Library + " 无法使用，原因见日志。",
                 TNoteIcon::Error);
        return;
    }
    if (info->Settings.empty()) {
        ShowNote(owner, info->Name + "（驱动模块 " + host.Options().Library + "）没有可设置的项。",
                 TNoteIcon::Information);
        return;
    }
    // exec blocks until the dialog closes, so the form can live on the stack.
    TDriverOptionForm form(owner, host, *info);
    form.exec();
}

} // namespace tavrel
