#pragma once

#include <QObject>
#include <QWidget>

// A control of a window found by its object name, as a user finds it by its place; a name that
// no control has ends the test run with that name.
template <typename T = QWidget> T* Control(const QObject& root, const char* name)
{
    T* found = root.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no control named %s", name);
    return found;
}
