/*
 * Applies window flags, a caption and a pixel-sized font to widgets the caller owns. Setting the
 * flags replaces earlier ones and hides a visible window, so MakeFixedDialog belongs before the
 * dialog is shown.
 */
#include "common/ui/DialogLayoutUnit.h"

#include <QFont>

namespace tavrel {

void MakeFixedDialog(QDialog& dialog, const QString& caption) {
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(caption);
}

void UseFormFont(QWidget& widget) {
    QFont font(QStringLiteral("MS Sans Serif"));
    // Pixels, not points, keep the text in step with fixed geometries whatever the screen's
    // resolution.
    font.setPixelSize(11);
    widget.setFont(font);
}

} // namespace tavrel
