#pragma once
#include <QCoreApplication>

// One T for the whole program, made at the first call and deleted when the
// application ends (pixmaps and icons must go before the application does).
template <typename T>
T &keptUntilExit()
{
    static T *kept = nullptr;
    if (!kept) {
        kept = new T;
        qAddPostRoutine([] {
            delete kept;
            kept = nullptr;
        });
    }
    return *kept;
}
