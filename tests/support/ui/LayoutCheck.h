#pragma once

#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

namespace tavrel::test {

// What an operator would notice of a dialog's layout, whatever the exact
// pixels: every control is shown whole inside the dialog, and no two cover
// each other (beyond a shared border pixel, which nobody sees).
inline void ExpectLaidOut(const QWidget& dialog, const std::vector<QWidget*>& controls) {
    QRect inside(QPoint(0, 0), dialog.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        const QWidget& control = *controls[i];
        QRect place(control.mapTo(&dialog, QPoint(0, 0)), control.size());
        std::string name = control.objectName().toStdString();
        EXPECT_FALSE(place.isEmpty()) << name;
        EXPECT_TRUE(inside.contains(place)) << name << " reaches out of the dialog";
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const QWidget& other = *controls[j];
            QRect otherPlace(other.mapTo(&dialog, QPoint(0, 0)), other.size());
            EXPECT_FALSE(place.adjusted(1, 1, -1, -1).intersects(otherPlace.adjusted(1, 1, -1, -1)))
                << name << " covers " << other.objectName().toStdString();
        }
    }
}

} // namespace tavrel::test
