// The window tests' start: a QApplication for the whole run, made only when tests actually run,
// so that listing them needs no display. Every error box is watched (error_boxes.h).
#include "error_boxes.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    QApplication application(argc, argv);
    WatchErrorBoxes(application);
    return RUN_ALL_TESTS();
}
