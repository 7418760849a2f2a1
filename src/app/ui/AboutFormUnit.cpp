/*
 * Builds the about box in code and runs it modally. The constructor makes the widgets as children
 * of the dialog, then arranges them in nested layouts, and ShowAboutForm keeps the dialog on the
 * stack while it is open.
 */
#include "app/ui/AboutFormUnit.h"

#include "app/InterfaceUnit.h"
#include "common/Version.h"
#include "common/ui/DialogLayoutUnit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tavrel {

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner) {
    // Read from InterfaceKind at each opening; RunKindInterface sets it before it makes the main
    // window.
    QString title = QString::fromStdString(KindTitle(InterfaceKind));
    MakeFixedDialog(*this, QStringLiteral("关于 ") + title);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgLogo"));
    picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);

    lblAppTitle = new QLabel(title, this);
    lblAppTitle->setObjectName(QStringLiteral("lblAppTitle"));
    lblVersion = new QLabel(QStringLiteral("版本 ") + QString::fromLatin1(ProgramVersion), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblCopyright =
        new QLabel(QStringLiteral("版权所有 © 2026 Tavrel 开发组。保留所有权利。"), this);
    lblCopyright->setObjectName(QStringLiteral("lblCopyright"));
    lblCompany = new QLabel(QStringLiteral("Tavrel 酒店管理系统开发组"), this);
    lblCompany->setObjectName(QStringLiteral("lblCompany"));

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    // Disabled rather than read-only, so the box takes no keyboard focus either.
    Memo->setEnabled(false);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setFixedSize(300, 80);

    btnOK = new QPushButton(QStringLiteral("确定(&O)"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    // Made without a parent: addLayout below hands this layout and the button row to the outer
    // one, which the dialog owns.
    auto* labels = new QVBoxLayout;
    labels->addWidget(lblAppTitle);
    labels->addWidget(lblVersion);
    labels->addWidget(lblCopyright);
    labels->addWidget(lblCompany);
    labels->addWidget(Memo);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    labels->addLayout(buttons);

    auto* top = new QHBoxLayout(this);
    top->addWidget(picture);
    top->addLayout(labels);
    // Holds the dialog at its size hint, so a longer title widens it and the operator cannot
    // resize it.
    top->setSizeConstraint(QLayout::SetFixedSize);
}

void ShowAboutForm(QWidget* owner) {
    TAboutForm form(owner);
    // Blocks in a nested event loop until the dialog ends, by the button or by ForceClose
    // rejecting it; only then is the form destroyed, which also takes it off its owner's list of
    // children.
    form.exec();
}

} // namespace tavrel
