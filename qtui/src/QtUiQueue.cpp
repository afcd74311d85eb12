#include "kelra/qtui/QtUiQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kelra {

void QtUiQueue::post(std::function<void()> work)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return; // the application is gone: nothing is left to update
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace kelra
