#pragma once
#include "base/Failure.h"

#include <QStringList>

// Failures as a list instead of boxes.
class RecordingSink : public ErrorSink {
public:
    QStringList shown;
    QStringList details; // one entry per shown text, empty where it had none

protected:
    void show(const QString &text) override { showDetailed(text, QString()); }
    void showDetailed(const QString &text, const QString &more) override
    {
        shown.append(text);
        details.append(more);
    }
};
