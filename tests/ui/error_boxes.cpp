/*
 * An application-wide event filter notices each message box as it is shown and hands it to Handle,
 * which either records and accepts it or fails the running test. The two sides meet in one
 * pointer, set by CloseNextBox and cleared by the first box handled.
 */
#include "error_boxes.h"

#include <QAbstractButton>
#include <QEvent>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <utility>

#include <gtest/gtest.h>

namespace {

TSeenBox* expected = nullptr;

// Handles a box once its own event loop runs.
void Handle(QMessageBox* box)
{
    if (TSeenBox* seen = std::exchange(expected, nullptr)) {
        seen->seen = true;
        seen->text = box->text().toStdString();
        seen->title = box->windowTitle().toStdString();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            QTest::mouseClick(ok, Qt::LeftButton);
            return;
        }
    } else {
        ADD_FAILURE() << "unexpected error box: " << box->text().toStdString();
    }
    // Also reached by an expected box that has no OK button.
    box->done(QMessageBox::Ok);
}

class TBoxWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            // The box is the timer's context, so a box destroyed first is never handled.
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                QTimer::singleShot(0, box, [box] { Handle(box); });
        }
        return false;
    }
};

} // namespace

void WatchErrorBoxes(QApplication& application)
{
    application.installEventFilter(new TBoxWatcher(&application));
}

void CloseNextBox(TSeenBox& seen)
{
    // Only the pointer is kept, so `seen` must outlive the box.
    expected = &seen;
}
