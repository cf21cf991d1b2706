// The program's icon is given to the application once a window has drawn its first frame.

#include "application_icon.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

TEST(ApplicationIconTest, IsGivenOnceTheWindowHasDrawnItsFirstFrame) {
    QApplication::setWindowIcon(QIcon());
    QWidget window;
    window.resize(120, 80);
    SetApplicationIconAfterFirstFrame(window);
    EXPECT_TRUE(QApplication::windowIcon().isNull());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::windowIcon().isNull(); }, 5000));
    EXPECT_EQ(QApplication::windowIcon().availableSizes(),
              (QList<QSize>{QSize(48, 48), QSize(128, 128)}));
}
