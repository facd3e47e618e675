// Error boxes in the window tests. A box a test waits for is closed with its OK button and what it
// showed is kept. Any other box fails the running test with its text and is closed at once, so a
// test that meets an unexpected error ends in seconds instead of waiting out its time limit.
#pragma once

#include <QApplication>
#include <QMessageBox>

#include <string>

struct TSeenBox {
    bool seen = false;
    std::string text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Watches every box the application shows from now on.
void WatchErrorBoxes(QApplication& application);
// The next box is expected: it is recorded in `seen` and closed.
void CloseNextBox(TSeenBox& seen);
