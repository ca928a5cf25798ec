#pragma once
// The runs of a record to open, chosen in a dialog: each run with its
// number, label (the group or student), start, counter, counting time,
// outcome and value, read from messungen.csv alone (its polls stay unread
// until the runs chosen are opened). A run is ticked with a click on its box
// or with Space; "Add to the runs shown" adds them to the session shown
// instead of opening them as a session of their own.
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QTreeWidget;

// A run of the record as the dialog lists it.
struct RecordedRunRow {
    qint64 run = 0;
    QString label;
    QDateTime start;
    QString counter;
    double minutes = 0;
    QString outcome;
    QString value; // the quantity varied and its value, "thickness/mm 4"; empty without
};

// The runs of a record in the order of its rows; none with the reason in
// error when it cannot be read or is no record.
std::optional<QList<RecordedRunRow>> recordedRunRows(const QString &runsPath, QString &error);

class RunChooser : public QDialog {
    Q_OBJECT

public:
    // canAdd: a session is shown that the runs may be added to.
    RunChooser(const QString &record, const QList<RecordedRunRow> &rows, bool canAdd, QWidget *parent = nullptr);

    // The runs ticked, in the record's order.
    QList<qint64> chosen() const;
    // Whether every run of the record is ticked.
    bool all() const;
    bool adding() const;

private:
    void ticksChanged();

    QTreeWidget *list_ = nullptr;
    QCheckBox *add_ = nullptr;
    QDialogButtonBox *buttons_ = nullptr;
};
